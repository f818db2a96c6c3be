/*
 * Drives the app's root navigator for code that holds no BuildContext, and binds the providers of
 * core services and features to the shell. Navigation calls look up the root router or navigator
 * at the moment they run; with none mounted they do nothing or give an empty result. Typed routes
 * pass through the route table, and sheets and dialogs hand back whatever value they were popped
 * with. The lower half builds host objects out of callbacks that hold a copy of Ref and mostly
 * read their providers when called, so they see the current user, list and tab.
 * shellNavigationOverrides gathers these bindings in one list.
 */
#include "tess/app/presentation/navigation_service.hpp"
#include "tess/app/core/platform/port_slots.hpp"
#include "tess/app/core/network/firebase_function_response.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/features/intake/deeplink_listener_service.hpp"
#include "tess/app/features/intake/web_handoff_service.hpp"

#include "tess/app/features/calendar/views/calendar_sheets.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/runtime/uri.hpp"
#include "tess/app/features/imports/links/meeting_link_sheet.hpp"
#include "tess/app/features/imports/links/video_link_sheets.hpp"
#include "tess/app/features/imports/files/import_sheets.hpp"
#include "tess/app/core/analytics/device_info_service.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/utils/mail_links.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/shared/widgets/adaptive_dialog.hpp"
#include "tess/app/shared/widgets/question_dialogs.hpp"
#include "tess/app/presentation/home_port_binding.hpp"
#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/logging/logging_event.hpp"

#include "tess/app/core/platform/app_actions.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/features/notes/share/share_with_others.hpp"
#include "tess/app/features/settings/account_linking.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/feature_intro/feature_intro_controller.hpp"
#include "tess/app/features/notes/detail/app_rating.hpp"
#include "tess/app/features/notes/detail/note_detail_page.hpp"
#include "tess/app/features/notes/transcript/speakers_page.hpp"
#include "tess/app/presentation/home/home_page.hpp"
#include "tess/app/features/notes/detail/note_error_actions.hpp"
#include "tess/app/features/notes/detail/note_detail_views.hpp"
#include "tess/app/features/recording/upload/upload_pipeline.hpp"
#include "tess/app/features/recording/upload/upload_progress.hpp"
#include "tess/app/presentation/app_router.hpp"
#include "tess/app/presentation/shell_navigation.hpp"
#include "tess/toolkit/render_view.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/app/features/notes/share/export_actions.hpp"
#include "tess/app/application/update_prompts.hpp"
#include "tess/toolkit/router.hpp"
#include "tess/toolkit/channels.hpp"
#include <algorithm>
#include <nlohmann/json.hpp>

namespace tess::app {

using namespace tess::ui;

namespace {

BuildContext* rootContext() { return rootNavigatorKey().currentContext(); }

// Looks the router up again for each call, because the context exists only while the root
// navigator is mounted. Callers must handle null.
Router* rootRouter() {
  BuildContext* ctx = rootContext();
  if (!ctx) return nullptr;
  return &Router::of(*ctx);
}


}  // namespace

// Handles a request for the share panel of the note that is already on top, by setting a provider
// instead of pushing the same page twice. With note 42 on top, "note-detail" with id 42 and
// panel=share gives true; with note 7 on top it gives false and changes nothing, so the caller
// must navigate itself.
bool openSharePanelOnShownNote(const std::string& routeName, const std::map<std::string, std::string>& pathParameters,
                               const std::map<std::string, std::string>& queryParameters) {
  const auto panel = queryParameters.find("panel");
  const auto id = pathParameters.find("id");
  if (routeName != "note-detail" || panel == queryParameters.end() || panel->second != "share" ||
      id == pathParameters.end() || id->second.empty())
    return false;
  BuildContext* ctx = rootContext();
  Router* r = ctx ? &Router::of(*ctx) : nullptr;
  if (!r) return false;
  // The name is compared as well as the id, since other routes carry an "id" parameter too, such
  // as /support-faq/section/:id.
  const RouterState& top = r->state();
  const auto shown = top.pathParameters.find("id");
  if (top.name != "note-detail" || shown == top.pathParameters.end() || shown->second != id->second) return false;
  // A sheet or dialog over the page stays; the page opens its share sheet above it.
  ProviderScope::containerOf(*ctx).read(noteDetailRequestedSharePanelProvider.notifier()).setState(id->second);
  return true;
}

// The same check for a location string. "/home/note/42?panel=share" becomes id 42 with panel=share
// and goes to the overload above. An empty id ("/home/note/") or a deeper path ("/home/note/42/x")
// gives false.
bool openSharePanelOnShownNote(const std::string& location) {
  const auto query = location.find('?');
  // Without a query, find gives npos and substr takes the whole string.
  const std::string path = location.substr(0, query);
  const std::string prefix = "/home/note/";
  if (path.rfind(prefix, 0) != 0 || path.size() == prefix.size() || path.find('/', prefix.size()) != std::string::npos)
    return false;
  std::map<std::string, std::string> params;
  if (query != std::string::npos) {
    std::string rest = location.substr(query + 1);
    // A fragment would otherwise end up in the last query value: "panel=share#top" must read as
    // "share".
    rest = rest.substr(0, rest.find('#'));
    std::size_t at = 0;
    // Steps from pair to pair. For "a=1&panel=share" (15 characters) the first pair ends at 3 and
    // the next starts at 4; the second ends at 15, which moves the position to 16 and ends the
    // loop. An empty query runs once and adds nothing.
    while (at <= rest.size()) {
      const auto amp = std::min(rest.find('&', at), rest.size());
      const std::string pair = rest.substr(at, amp - at);
      const auto eq = pair.find('=');
      // The pair is split before it is decoded, so an encoded "&" or "=" stays part of its value.
      // A pair without "=" is dropped, and for a repeated key the last value wins.
      if (eq != std::string::npos) params[tess::percentDecode(pair.substr(0, eq), true)] = tess::percentDecode(pair.substr(eq + 1), true);
      at = amp + 1;
    }
  }
  // The id is decoded only after the slash check, so an encoded slash inside an id does not count
  // as a deeper path.
  return openSharePanelOnShownNote("note-detail", {{"id", tess::percentDecode(path.substr(prefix.size()), false)}}, params);
}

// createParams reduces the parameters to what the route table allows, so keys other than "id" are
// dropped, and a route without parameters gets none.
void NavigationService::go(Routes route, const Params& params) {
  if (Router* r = rootRouter()) r->goNamed(routeName(route), createParams(route, params));
}

// The future of the pushed page is ignored, so a value the page is popped with does not reach the
// caller. The empty braces are the query parameters.
void NavigationService::push(Routes route, const Params& params, std::any extra) {
  if (Router* r = rootRouter()) r->pushNamed(routeName(route), createParams(route, params), {}, std::move(extra)).ignore();
}

// The router's pushReplacement is given a location, not a name, so the name and parameters are
// first turned into one.
void NavigationService::pushReplacement(Routes route, const Params& params) {
  if (Router* r = rootRouter()) r->pushReplacement(r->namedLocation(routeName(route), createParams(route, params)));
}

// Unlike push, this hands the path parameters on as they are, so the keys must be the placeholder
// names in the route's path, for example "noteId" for /shared-note/:noteId. It is also the variant
// that carries query parameters.
void NavigationService::pushNamed(Routes route, const Params& pathParameters, const Params& queryParameters) {
  if (Router* r = rootRouter()) r->pushNamed(routeName(route), pathParameters, queryParameters).ignore();
}

void NavigationService::pop(std::any result) {
  Router* r = rootRouter();
  // The canPop check turns a pop on the last remaining page into a no-op.
  if (r && r->canPop()) r->pop(std::move(result));
}

bool NavigationService::canPop() {
  Router* r = rootRouter();
  return r && r->canPop();
}

// Works on the navigator, not the router, and closes whatever lies above the first route, sheets
// and dialogs included.
void NavigationService::popToRoot() {
  if (auto* nav = rootNavigatorKey().currentState()) nav->popUntil([](Route& route) { return route.isFirst(); });
}

// Compares the string name in each route's settings, from the top down. It takes that string and
// not a Routes value; routeName here is the parameter, which hides the function of the same name
// used above.
void NavigationService::popUntil(const std::string& routeName) {
  if (auto* nav = rootNavigatorKey().currentState())
    nav->popUntil([routeName](Route& route) { return route.settings.name == routeName; });
}

// The future completes with the value the sheet is popped with. With no navigator it completes at
// once with an empty any, which a caller can't tell from a sheet closed without a value.
Future<std::any> NavigationService::showBottomSheet(std::function<WidgetPtr(BuildContext&)> builder,
                                                    BottomSheetOptions options) {
  auto* nav = rootNavigatorKey().currentState();
  if (!nav) return Future<std::any>::value(std::any());
  SheetArgs args;
  args.isDismissible = options.isDismissible;
  args.enableDrag = options.enableDrag;
  args.isScrollControlled = options.isScrollControlled;
  args.backgroundColor = options.backgroundColor;
  args.borderRadius = options.shape;
  // Settings are replaced only when the caller gave some; otherwise the defaults of SheetArgs
  // stand.
  if (options.routeSettings) args.settings = *options.routeSettings;
  // Copied out because the builder below runs after this call has returned, when options is gone.
  bool safe = options.useSafeArea;
  // Kept clear of the status bar by its height, not by a blank band inside it: a short sheet at the
  // bottom of the screen starts at its own top edge.
  auto wrapped = [builder = std::move(builder), safe](BuildContext& c) -> WidgetPtr {
    WidgetPtr sheet = builder(c);
    if (!safe) return sheet;
    const MediaQueryData& screen = MediaQuery::of(c);
    // On a screen 844 high with a top inset of 47 the sheet may be at most 797 high. The lower
    // bound of 0 keeps the limit from going negative when the inset exceeds the height. SafeArea
    // leaves the top out because this limit already deals with it; the other sides are still
    // inset.
    return Container({.maxHeight = std::max(0.0, screen.size.height - screen.padding.top),
                      .child = SafeArea({.top = false, .child = sheet})});
  };
  return nav->push(std::make_shared<ModalBottomSheetRoute>(std::move(wrapped), std::move(args)));
}

// A tap on the barrier may close this dialog, so callers must expect an empty result as well as a
// value. The safe area is applied around the built dialog, not around the barrier.
Future<std::any> NavigationService::showAppDialog(std::function<WidgetPtr(BuildContext&)> builder, Color barrierColor,
                                                  bool useSafeArea) {
  auto* nav = rootNavigatorKey().currentState();
  if (!nav) return Future<std::any>::value(std::any());
  DialogArgs args;
  args.barrierDismissible = true;
  args.barrierColor = barrierColor;
  auto wrapped = [builder = std::move(builder), useSafeArea](BuildContext& c) -> WidgetPtr {
    WidgetPtr dialog = builder(c);
    return useSafeArea ? WidgetPtr(SafeArea({.child = dialog})) : dialog;
  };
  return nav->push(std::make_shared<DialogRoute>(std::move(wrapped), std::move(args)));
}

// There are three outcomes: true, false, and nullopt when the dialog closes without a choice or
// there is no navigator. Callers should not read nullopt as a pressed cancel button.
Future<std::optional<bool>> NavigationService::showConfirmationDialog(const std::string& cancelText,
                                                                      const std::string& confirmText,
                                                                      const std::string& message, const std::string& title,
                                                                      bool isDestructive) {
  // The design system's confirmation dialog: cancel closes it with false, confirm with true.
  auto result = showAppDialog([=](BuildContext&) -> WidgetPtr {
    return ConfirmationDialog({.title = title,
                               .message = message,
                               .confirmText = confirmText,
                               .cancelText = cancelText,
                               .isDestructive = isDestructive});
  });
  return result.then([](const std::any& v) -> std::optional<bool> {
    // The pointer form of any_cast gives null for an empty any or another type, where the
    // reference form would throw.
    if (auto* b = std::any_cast<bool>(&v)) return *b;
    return std::nullopt;
  });
}

// The barrier does not dismiss this dialog, so the built widget needs an action that pops it.
Future<std::any> NavigationService::showAppCupertinoDialog(std::function<WidgetPtr(BuildContext&)> builder) {
  auto* nav = rootNavigatorKey().currentState();
  if (!nav) return Future<std::any>::value(std::any());
  DialogArgs args;
  args.barrierDismissible = false;
  return nav->push(std::make_shared<DialogRoute>(std::move(builder), std::move(args)));
}

// Gives true for the main action and false for the secondary one. Without a navigator, or when the
// alert is popped without a bool, the result is nullopt.
Future<std::optional<bool>> NavigationService::showGenericDialog(const std::string& actionText_, const std::string& title,
                                                                 std::optional<std::string> content, bool isDestructive,
                                                                 bool isSecondaryActionDestructive,
                                                                 std::optional<std::string> secondaryActionText) {
  // The iOS-style alert: the secondary action first, as the default one (bold), the main action
  // last; each red when destructive, else blue.
  std::vector<AdaptiveDialogAction> actions;
  // Without this text the alert has a single button, and no button gives false.
  if (secondaryActionText)
    actions.push_back(AdaptiveDialogAction{.label = *secondaryActionText,
                                           .onPressed = [] { NavigationService().pop(false); },
                                           .isDestructive = isSecondaryActionDestructive,
                                           .isDefault = true});
  // Both handlers pop whatever is on top of the root router. That is the alert as long as nothing
  // has been opened above it.
  actions.push_back(AdaptiveDialogAction{
      .label = actionText_, .onPressed = [] { NavigationService().pop(true); }, .isDestructive = isDestructive});
  auto result = showAppCupertinoDialog(AdaptiveDialog::alertBuilder(title, std::move(actions), content, {}));
  return result.then([](const std::any& v) -> std::optional<bool> {
    if (auto* b = std::any_cast<bool>(&v)) return *b;
    return std::nullopt;
  });
}

// Takes a widget as content and the dialog arguments of AdaptiveDialog instead of setting its own.
// The popped value comes back as it is, not narrowed to a bool as in showGenericDialog.
Future<std::any> NavigationService::showAdaptiveAlertDialog(std::vector<AdaptiveDialogAction> actions, WidgetPtr content,
                                                            std::string title) {
  auto* nav = rootNavigatorKey().currentState();
  if (!nav) return Future<std::any>::value(std::any());
  return nav->push(std::make_shared<DialogRoute>(
      AdaptiveDialog::alertBuilder(std::move(title), std::move(actions), std::nullopt, std::move(content)),
      AdaptiveDialog::dialogArgs()));
}

// The service keeps nothing between the calls shown here, so disposing it and making another loses
// nothing; the same holds for the temporaries made in the handlers.
const Provider<std::shared_ptr<NavigationService>> navigationServiceProvider =
    Provider<std::shared_ptr<NavigationService>>::autoDispose([](Ref&) { return std::make_shared<NavigationService>(); },
                                                              {.name = "navigationServiceProvider"});

namespace {

// The core services' view of the root navigator.
class ShellRootNavigation final : public RootNavigation {
 public:
  // The qualifier is needed: a plain rootContext() would find this member first and call itself
  // without end.
  BuildContext* rootContext() override { return app::rootContext(); }
  // For "/home/note/42?panel=share" this gives "/home/note/42". An empty location counts as no
  // path, just like a missing router.
  std::optional<std::string> currentPath() override {
    Router* r = rootRouter();
    if (!r) return std::nullopt;
    const std::string location = r->location();
    if (location.empty()) return std::nullopt;
    return location.substr(0, location.find_first_of("?#"));
  }
  Future<std::optional<bool>> showGenericDialog(GenericDialogRequest request) override {
    // The two bools are neighbouring positional arguments, so swapping them would compile and mark
    // the wrong button as destructive.
    return NavigationService().showGenericDialog(request.actionText, request.title, request.content,
                                                 request.isDestructive, request.isSecondaryActionDestructive,
                                                 request.secondaryActionText);
  }
  void pushNamed(const std::string& routeName, std::map<std::string, std::string> pathParameters,
                 std::map<std::string, std::string> queryParameters) override {
    // This check must come before the push, or a share link for the note on screen would put a
    // second copy of its page on top.
    if (openSharePanelOnShownNote(routeName, pathParameters, queryParameters)) return;
    if (Router* r = rootRouter()) r->pushNamed(routeName, pathParameters, queryParameters).ignore();
  }
  void popToRoot() override { NavigationService().popToRoot(); }
  void goHome() override { NavigationService().go(Routes::home); }
  // Completes after the next frame. The frame is requested explicitly, since in an idle app the
  // callback could otherwise wait until something else causes one. The callback holds its own copy
  // of the completer, as the local one is gone by then.
  Future<void> endOfFrame() override {
    Completer<void> done;
    RenderView::instance().addPostFrameCallback([done](Duration) mutable { done.complete(); });
    RenderView::instance().scheduleFrame();
    return done.future();
  }
};

}  // namespace

// The link imports' hosts (link_import_binding.cpp).
extern const Provider<std::shared_ptr<LinkImportHost>> linkImportHostProvider;
// These declarations must stay outside the unnamed namespace, where they would name different,
// internal objects. The extern matters too, because a const at namespace scope has internal
// linkage without it.
extern const Provider<std::shared_ptr<meeting_link::MeetingLinkHost>> meetingLinkHostProvider;

namespace {

// Builds the table through which actions reach routes, sheets and services by name. The callbacks
// copy ref, because they run after this function has returned, and are mutable because they read
// through that copy.
std::shared_ptr<AppActionHost> shellActionHost(Ref& ref) {
  auto host = std::make_shared<AppActionHost>();
  for (const RouteInfo& info : allRoutes()) {
    AppRoute route{info.valueName, info.name, info.path, std::nullopt};
    // Only routes that take an id get a placeholder: ":id" for note-detail, ":noteId" for
    // shared-note-viewer. For the others it stays empty.
    if (info.params.kind == RouteParams::Kind::noteDetail) route.placeholder = info.params.id;
    host->routes.push_back(std::move(route));
  }
  // The remote sheet "link-account" is the link-account sheet for a guest.
  host->sheets["link-account"] = [](ui::BuildContext& context, ActionParams&) { return LinkAccountBottomSheet::show(context); };
  // The link sheets that remote actions open by name.
  host->sheets["video-link"] = [ref](ui::BuildContext&, ActionParams&) mutable {
    return showVideoLinkBottomSheet(ref.read(linkImportHostProvider));
  };
  // The sheet's bool result is dropped by the empty then, as the table holds futures without a
  // value; the future still completes only when the sheet's own does.
  host->sheets["meeting-link"] = [ref](ui::BuildContext&, ActionParams& params) mutable {
    return meeting_link::showMeetingLinkBottomSheet(ref.read(meetingLinkHostProvider), false, params.getString("url"))
        .then([](bool) {});
  };
  // The import sheets: the text note, every source, and each kind's options (whose back action
  // leads to the sheet of every source, as inside the import flow).
  host->sheets["text-note"] = [ref](ui::BuildContext&, ActionParams&) mutable {
    return showTextNoteBottomSheet(ref.read(importHostProvider)).then([](bool) {});
  };
  host->sheets["import-options"] = [ref](ui::BuildContext& context, ActionParams&) mutable {
    return showAppImportSheet(ref, context);
  };
  // A factory: each call makes a new back callback with its own copy of ref, so the three option
  // sheets below share no state.
  auto backToImportSheet = [ref]() mutable {
    return [ref]() mutable { showImportNoteBottomSheet(ref.read(importHostProvider)); };
  };
  host->sheets["document-options"] = [ref, backToImportSheet](ui::BuildContext&, ActionParams&) mutable {
    // The sheet's own result is not awaited. The returned future is complete at once, so an action
    // waiting on it continues while the sheet is still open; the audio and video entries do the
    // same.
    showDocumentTextOptionsBottomSheet(ref.read(importHostProvider), backToImportSheet());
    return Future<void>::value();
  };
  host->sheets["audio-options"] = [ref, backToImportSheet](ui::BuildContext&, ActionParams&) mutable {
    showAudioOptionsBottomSheet(ref.read(importHostProvider), backToImportSheet());
    return Future<void>::value();
  };
  host->sheets["video-options"] = [ref, backToImportSheet](ui::BuildContext&, ActionParams&) mutable {
    showVideoOptionsBottomSheet(ref.read(linkImportHostProvider), backToImportSheet());
    return Future<void>::value();
  };
  // "navigate?route=home&tab=…" selects the home tab by its name.
  host->selectHomeTab = [ref](const std::string& tab) mutable {
    // An unknown tab name leaves the selected tab as it is.
    if (auto selected = homeTabFromName(tab)) ref.read(homeTabControllerProvider.notifier()).select(*selected);
  };
  // "start_recording" goes through the deep-link listener, as the device's recording links do.
  host->handleDeeplink = [ref](const std::string& link) mutable {
    ref.read(deeplinkListenerServiceProvider)->handleDeeplink(link).ignore();
  };
  host->openAppStore = [ref]() mutable { return ref.read(storeOpenerProvider)(); };
  host->contactSupport = [ref]() mutable { return sendAppSupportEmail(ref, std::nullopt); };
  host->showCopiedBanner = [ref](const std::string& text) mutable {
    ref.read(globalNotificationManagerProvider)->showSuccess(text);
    return Future<void>::value();
  };
  // The remote sheet "calendar-settings" is the calendar settings sheet.
  host->sheets["calendar-settings"] = [](ui::BuildContext& context, ActionParams&) {
    return CalendarSettingsBottomSheet::show(ProviderScope::containerOf(context));
  };
  host->isAnonymousOrSignedOut = [ref]() mutable {
    const AuthUser& user = ref.read(authNotifierProvider);
    // A null user means signed out and is tested first, so the pointer is not followed when there
    // is none.
    return !user || user->isAnonymous;
  };
  host->openWebDialog = [](BuildContext& context) { return openTessivaneForWebDialogWithAnonGuard(context); };
  // "open_web_app": the web app at the path, the user signed in on the way.
  host->openWebApp = [ref](const std::string& path, const std::string& source) mutable -> Future<std::optional<std::string>> {
    auto service = ref.read(webHandoffServiceProvider);
    auto opening = service->openWeb(source, path);
    // path and source are references that may be gone once the coroutine has been suspended, so
    // they are handed over before this await and not used after it. The service is held in a local
    // and stays alive meanwhile.
    const WebHandoffOutcome outcome = co_await opening;
    // nullopt tells the caller that nothing opened; every other outcome is passed on by its name.
    if (outcome == WebHandoffOutcome::notOpened) co_return std::nullopt;
    co_return std::string(toString(outcome));
  };
  return host;
}

TESS_EVERY_SLOT_NAMED_BEGIN
std::shared_ptr<WebHandoffService> shellWebHandoff(Ref& ref) {
  // The origin and the host list are taken once, when the service is built. The sign-in check and
  // the code request are callbacks, so they follow the user who is signed in when a page is
  // opened.
  return std::make_shared<WebHandoffService>(WebHandoffPorts{
      .webOrigin = webAppOrigin(),
      .webAppHosts = DeeplinkHosts::configured().webAppHosts,
      .signedInNonGuest =
          [ref]() mutable {
            const AuthUser& user = ref.read(authNotifierProvider);
            return user && !user->isAnonymous;
          },
      .createWebAuthCode = [ref]() mutable -> Future<std::optional<std::string>> {
        auto functions = ref.read(firebaseFunctionsProvider);
        return functions->createWebAuthCode().then([](const CreateWebAuthCodeResponse& r) -> std::optional<std::string> {
          // A response without success gives nullopt, even if it carries a code.
          return r.success ? r.code : std::nullopt;
        });
      },
      .launchExternal =
          [](const std::string& url) {
            // Strict on the reply: only a boolean true counts as opened. The support mail further
            // down reads replies from the same channel more leniently.
            return MethodChannel("tessivane/url")
                .invokeMethod("open", nlohmann::json{{"url", url}, {"mode", "external"}})
                .then([](const nlohmann::json& r) { return r.is_boolean() && r.get<bool>(); });
          }});
}

// A completed share of a note counts for the rating prompt and may ask for it.
ShareRatingHooks shellShareRatingHooks(Ref& ref) {
  return ShareRatingHooks{
      .recordSuccessfulShare = [r = ref]() mutable { return r.read(simpleAppRatingControllerProvider.notifier()).recordSuccessfulShare(); },
      .requestRatingAfterShare =
          [r = ref](std::string source) mutable {
            // The prompt request is not waited for, so sharing goes on regardless of it, while the
            // future of recordSuccessfulShare goes back to the caller.
            r.read(simpleAppRatingControllerProvider.notifier()).requestRatingAfterShareIfEligible(std::move(source)).ignore();
          }};
}
TESS_EVERY_SLOT_NAMED_END

// Whether the user has a folder, from the home screen's folders list once it has loaded.
Future<bool> userHasFolders(Ref ref) {
  // Loaded data answers at once, and wins over an error held beside it. An error without data is
  // thrown to the awaiting caller. Otherwise the first later state with data or an error decides:
  // two folders give true, an empty list gives false.
  const Folders::State first = ref.read(foldersProvider).value;
  if (first.data) co_return !first.data->empty();
  if (first.error) std::rethrow_exception(first.error);
  // Shared with the listener, which runs while this coroutine is suspended.
  auto loaded = std::make_shared<Completer<bool>>();
  auto subscription = ref.listen(foldersProvider, [loaded](const HomeFoldersState*, const HomeFoldersState& s) {
    // More states can arrive before the subscription is closed, and the completer may be completed
    // only once.
    if (loaded->isCompleted()) return;
    if (s.value.data) loaded->complete(!s.value.data->empty());
    else if (s.value.error) loaded->completeError(s.value.error);
  });
  auto pending = loaded->future();
  const bool has = co_await pending;
  subscription.close();
  co_return has;
}

}  // namespace

// Completes as soon as the sheet has been requested, not when it closes.
Future<void> showAppImportSheet(Ref ref, ui::BuildContext&) {
  showImportNoteBottomSheet(ref.read(importHostProvider));
  return Future<void>::value();
}

// The parameters are taken by value because a coroutine keeps only references to reference
// parameters, and the caller's objects may be gone after the first await.
Future<void> sendAppSupportEmail(Ref ref, std::optional<std::string> introLine) {
  std::optional<std::string> userId;
  // A guest has a uid too, so the id is missing only when nobody is signed in.
  if (const AuthUser& user = ref.read(authNotifierProvider)) userId = user->uid;
  auto info = ref.read(deviceInfoServiceProvider);
  // This lambda is itself a coroutine, and info lives in the lambda object, not in the coroutine's
  // frame. The object it is called through must therefore outlive the call; making it a temporary
  // that dies early would leave info dangling.
  auto standardParameters = [info]() -> Future<nlohmann::ordered_json> {
    // The device's facts are read afresh: an uninitialised service knows none of them.
    try {
      // A failure here is swallowed so that the mail can still be written, with whatever
      // standardParameters gives in that case.
      co_await info->initialize();
    } catch (const std::exception&) {
    }
    co_return info->standardParameters();
  };
  auto building = buildSupportEmailBody(standardParameters, userId, introLine);
  const std::string body = co_await building;
  // Held in a local until the end, because sendSupportEmail works with *l10n while this coroutine
  // waits for it.
  const std::unique_ptr<AppLocalizations> l10n = ref.read(localeNotifierProvider.notifier()).getAppLocalizations();
  auto banners = ref.read(globalNotificationManagerProvider);
  auto analytics = ref.read(coreAnalyticsProvider);
  SupportMailServices services;
  services.launchUrl = [](const std::string& url) {
    // Only an explicit false counts as a failure here; a reply that is not a boolean, such as
    // null, counts as opened.
    return MethodChannel("tessivane/url")
        .invokeMethod("open", nlohmann::json{{"url", url}, {"mode", "external"}})
        .then([](const nlohmann::json& r) { return !r.is_boolean() || r.get<bool>(); });
  };
  services.setClipboard = [](const std::string& text) {
    return MethodChannel("tessivane/clipboard").invokeMethod("setText", nlohmann::json{{"text", text}}).then([](const nlohmann::json&) {});
  };
  services.logEvent = [analytics](const LoggingEvent& event) { analytics->logEvent(event).ignore(); };
  services.showWarning = [banners](const std::string& message) { banners->showWarning(message); };
  co_await sendSupportEmail(body, *l10n, std::move(services), userId);
}

// The builders capture nothing themselves and use the Ref they are handed, so the list itself is
// tied to no container.
std::vector<Override> shellNavigationOverrides() {
  return {
      rootNavigationProvider.overrideWith(
          [](Ref&) -> std::shared_ptr<RootNavigation> { return std::make_shared<ShellRootNavigation>(); }),
      appActionHostProvider.overrideWith([](Ref& ref) { return shellActionHost(ref); }),
      webHandoffServiceProvider.overrideWith([](Ref& ref) { return shellWebHandoff(ref); }),
      // The introductions reach the home screen's tabs and folders list.
      featureIntroHostProvider.overrideWith([](Ref& ref) {
        auto host = makeFeatureIntroHost(ref);
        host->selectCalendarTab = [r = ref]() mutable { r.read(homeTabControllerProvider.notifier()).select(HomeTab::calendar); };
        host->hasFolders = [r = ref]() { return userHasFolders(r); };
        return host;
      }),
      // The example note's "Create your first note" follows the home list: all notes shown, none
      // of them the user's own.
      sampleNoteCtaListStateProvider.overrideWith([](Ref& ref) -> std::optional<bool> {
        // Both providers are watched before the first return, so a change in either the filter or
        // the list recomputes the answer, whichever branch was taken last.
        const HomeNotesFilter filter = ref.watch(notesFilterControllerProvider);
        const HomeNotesState& list = ref.watch(typedPaginatedNotesProvider);
        if (!list.value.data) return std::nullopt;
        if (filter.type != NotesFilterType::all) return false;
        // nullopt means not loaded yet. One note of the user's own among the samples gives false;
        // a list of samples only gives true, and so does an empty list.
        for (const Note& n : list.value.data->notes)
          if (!n.isSampleNote) return false;
        return true;
      }),
      // The note page's loading view shows the bytes this device has sent of a note.
      noteUploadEntryProvider.overrideWith([](Ref& ref) {
        std::shared_ptr<UploadPipeline> pipeline;
        // Reading the pipeline may throw. The pointer then stays null, and the function returned
        // below answers nullopt for every note instead of failing the loading view.
        try {
          pipeline = ref.read(uploadPipelineProvider);
        } catch (const std::exception&) {
        }
        // Held weakly, so that the loading view's function does not keep the notifier alive; the
        // lock below fails once it is gone.
        std::weak_ptr<UploadProgressNotifier> progress = pipeline ? pipeline->progress : nullptr;
        return std::function<std::optional<NoteUploadEntry>(const std::string&)>(
            [progress](const std::string& noteId) -> std::optional<NoteUploadEntry> {
              auto p = progress.lock();
              if (!p) return std::nullopt;
              auto entry = p->entry(noteId);
              if (!entry) return std::nullopt;
              // The last value is true only in the running state. In other states the byte counts
              // are still reported, with false beside them.
              return NoteUploadEntry{entry->bytesTransferred, entry->totalBytes, entry->state == UploadState::running};
            });
      }),
      shareRatingHooksProvider.overrideWith([](Ref& ref) { return shellShareRatingHooks(ref); }),
      // A thumbs-up under the speakers may ask for the store's rating prompt.
      transcriptThumbsUpRatingProvider.overrideWith([](Ref& ref) -> std::function<void(std::string)> {
        return [r = ref](std::string source) mutable {
          r.read(simpleAppRatingControllerProvider.notifier()).requestRatingAfterThumbsUpIfEligible(std::move(source)).ignore();
        };
      }),
      // Shared audio and documents are fetched with the app's HTTP client.
      shareHttpGetProvider.overrideWithValue(std::function<Future<ShareHttpResponse>(std::string)>([](std::string url) {
        return loopbackHttpGet(url, std::chrono::seconds(60)).then([](const HttpGetResult& r) {
          return ShareHttpResponse{r.status, r.contentType, r.body};
        });
      })),
      // The rating prompt counts the finished notes of the home list as loaded.
      appRatingSuccessfulNotesProvider.overrideWith([](Ref& ref) -> std::function<std::int64_t()> {
        // Reads the list on each call, so the count follows it. A list that has not loaded gives
        // 0, the same as one without finished notes.
        return [r = ref]() mutable -> std::int64_t {
          const auto& state = r.read(typedPaginatedNotesProvider).value;
          if (!state.data) return 0;
          return successfulNoteCount(state.data->notes);
        };
      }),
  };
}

}  // namespace tess::app

