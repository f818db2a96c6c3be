/*
 * Turns locations into pages: it holds the route table, the redirect rules and the provider that
 * builds the router from them. On a navigation the global redirect runs first and may send the
 * user to welcome, onboarding or home; then the matched route builds its page from path
 * parameters, query and the typed extra. Building the table also installs the hosts through which
 * settings, templates and the help centre navigate, so it has to happen before their pages are
 * shown. Callbacks handed to pages reach the navigator through one global key and look it up when
 * called. Changes of sign-in or onboarding state re-run the redirect without replacing the router.
 */
#include "tess/app/presentation/app_router.hpp"
#include "tess/app/features/settings/account_linking.hpp"
#include "tess/app/features/intake/web_handoff_service.hpp"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "tess/app/application/neighbour_services.hpp"
#include "tess/app/core/analytics/analytics_route_observer.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/views/welcome_page.hpp"
#include "tess/app/features/notes/share/share_with_others.hpp"
#include "tess/app/features/notes/detail/note_audio_player.hpp"
#include "tess/app/features/notes/detail/note_detail_page.hpp"
#include "tess/app/features/notes/detail/note_detail_widgets.hpp"
#include "tess/app/features/notes/detail/next_note_kind.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/features/notes/detail/shared_note_viewer_page.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/features/notes/editors/note_editors.hpp"
#include "tess/app/features/notes/transcript/speakers_page.hpp"
#include "tess/app/features/notes/transcript/transcript_editor.hpp"
#include "tess/app/features/recording/views/recording_views.hpp"
#include "tess/app/features/recording/recording_controller.hpp"
#include "tess/app/features/recording/upload/upload_pipeline.hpp"
#include "tess/app/features/recording/upload/upload_recovery.hpp"
#include "tess/app/features/imports/links/video_link_sheets.hpp"
#include "tess/app/core/platform/permission_coordinator.hpp"
#include "tess/app/features/profile/profile.hpp"
#include "tess/app/features/feature_intro/second_note_funnel.hpp"
#include "tess/app/features/tutorials/story_tutorials.hpp"
#include "tess/app/features/support/help_centre.hpp"
#include "tess/app/features/tutorials/step_tutorials.hpp"
#include "tess/app/features/templates/summary_templates_pages.hpp"
#include "tess/app/features/notes/transcript/translation_flows.hpp"
#include "tess/app/features/settings/settings_page.hpp"
#include "tess/app/features/settings/community.hpp"
#include "tess/app/application/update_prompts.hpp"
#include "tess/app/features/tools/learning.hpp"
#include "tess/app/features/tools/note_tools.hpp"
#include "tess/app/features/tools/output_pages.hpp"
#include "tess/app/features/tools/todolist.hpp"
#include "tess/app/core/utils/mail_links.hpp"
#include "tess/app/features/recordings/views/recordings_views.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/features/chat/views/chat_pages.hpp"
#include "tess/app/presentation/home/home_page.hpp"
#include "tess/app/features/notes/options/note_options.hpp"
#include "tess/app/features/onboarding/onboarding.hpp"
#include "tess/app/application/app_initialization.hpp"
#include "tess/app/presentation/bootstrapper.hpp"
#include "tess/app/presentation/home_port_binding.hpp"
#include "tess/app/presentation/navigation_service.hpp"
#include "tess/app/presentation/route_args.hpp"
#include "tess/app/presentation/routes.hpp"
#include "tess/app/presentation/shell_widgets.hpp"
#include "tess/app/presentation/shell_texts.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/zone.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/app/features/notes/share/share_menu.hpp"

namespace tess::app {

using namespace tess::ui;
namespace nb = neighbours;

extern const Provider<std::shared_ptr<LinkImportHost>> linkImportHostProvider;

// The shared-video import page (link_import_binding.cpp).
ui::WidgetPtr importTubePage(ui::BuildContext& context, const std::string& videoId);

// Created on first use and kept for the life of the process, so the address given to the router
// config stays valid. Its context and state are null while no navigator is mounted, which is why
// callers test them.
ui::GlobalKey<ui::NavigatorState>& rootNavigatorKey() {
  static ui::GlobalKey<ui::NavigatorState> key;
  return key;
}

// ---- global redirect ----

bool onboardingFirstEnabled(const nlohmann::json& payload) {
  // Anything but a JSON true counts as off: {"enabled": true} gives true, while {"enabled":
  // "true"}, {"enabled": 1} and an empty object give false.
  if (!payload.is_object()) return false;
  auto it = payload.find("enabled");
  return it != payload.end() && it->is_boolean() && it->get<bool>();
}

// Works from its inputs alone and returns nothing when the user may stay. With unchanged inputs,
// the target of each rule is a place where the function returns nothing, so a redirect settles
// after one step. A new rule has to keep this, or the router runs into its redirect limit.
std::optional<std::string> globalRedirect(const RedirectInputs& in) {
  const std::string& loc = in.location;
  const bool atWelcome = loc == "/welcome";
  const bool atOnboarding = loc == "/onboarding";
  if (in.onboardingFirst) {
    // Must come before the next rule, which would match the same user and send them home. While
    // the work after sign-in is running the user waits on the welcome page; when it ends the
    // refresh notifier runs the redirect again.
    if (in.signedIn && in.onboardingComplete && in.postAuthInitializing)
      return atWelcome ? std::nullopt : std::optional<std::string>("/welcome");
    // Only the two entry pages lead home from here. Another location, such as "/home/note/42", is
    // left alone, so a link opened by a signed-in user keeps its target.
    if (in.signedIn && in.onboardingComplete)
      return (atWelcome || atOnboarding) ? std::optional<std::string>("/home") : std::nullopt;
    // In this order of steps onboarding comes before sign-in, so the rule applies whether or not
    // the user is signed in.
    if (!in.onboardingComplete) return atOnboarding ? std::nullopt : std::optional<std::string>("/onboarding");
    return atWelcome ? std::nullopt : std::optional<std::string>("/welcome");  // signed out, onboarding done
  }
  // From here on sign-in comes first and onboarding second. A signed-out user goes to the welcome
  // page even when the onboarding is still open, and postAuthInitializing plays no part.
  if (!in.signedIn) return atWelcome ? std::nullopt : std::optional<std::string>("/welcome");
  if (atWelcome) return std::string(in.onboardingComplete ? "/home" : "/onboarding");
  // For example a signed-in user with open onboarding who asks for "/home" lands on "/onboarding".
  // Once there the test is false, which ends the chain.
  if (!in.onboardingComplete && !atOnboarding) return std::string("/onboarding");
  if (in.onboardingComplete && atOnboarding) return std::string("/home");
  return std::nullopt;
}

// The extra decides first, then the id. Without a fitting extra, id "42" leads to that note, and a
// missing or empty id leads home.
EditorRouteAction editorRouteAction(bool extraHasExpectedType, const std::optional<std::string>& noteId) {
  if (extraHasExpectedType) return EditorRouteAction::proceed;
  if (noteId && !noteId->empty()) return EditorRouteAction::redirectToNote;
  return EditorRouteAction::redirectHome;
}

namespace {

// Keeps a missing parameter apart from an empty one. Callers that need a usable id therefore test
// for both.
std::optional<std::string> param(const RouterState& s, const std::string& name) {
  auto it = s.pathParameters.find(name);
  if (it == s.pathParameters.end()) return std::nullopt;
  return it->second;
}

std::string noteLocation(const std::string& id) { return "/home/note/" + id; }

// Guards an editor route by the type of its extra. An editor works on content handed over in
// memory, which a plain link cannot carry, so a visit without a `T` ends on the note the editor
// belongs to.
template <class T>
RedirectFn editorRedirect() {
  return [](const RouterState& s) -> std::optional<std::string> {
    auto id = param(s, "id");
    switch (editorRouteAction(s.extraAs<T>() != nullptr, id)) {
      case EditorRouteAction::proceed:
        return std::nullopt;
      case EditorRouteAction::redirectToNote:
        // Dereferencing is sound here, because editorRouteAction chooses this case for a present
        // and non-empty id alone.
        return noteLocation(*id);
      case EditorRouteAction::redirectHome:
        return std::string("/home");
    }
    return std::nullopt;
  };
}

// The pointer refers to the value inside the router state, so it may be used while that state
// lives. noteValue copies the note for pages that keep it.
const Note* noteExtra(const RouterState& s) { return s.extraAs<Note>(); }
std::optional<Note> noteValue(const RouterState& s) {
  if (const Note* n = noteExtra(s)) return *n;
  return std::nullopt;
}

// The builder receives the router state and must cope with missing parameters and extras. An empty
// redirect means that the route adds no rule of its own to the global one.
RouteDef page(std::string path, std::string name, std::function<WidgetPtr(BuildContext&, const RouterState&)> builder,
              RedirectFn redirect = nullptr) {
  RouteDef def;
  def.path = std::move(path);
  def.name = std::move(name);
  def.builder = std::move(builder);
  def.redirect = std::move(redirect);
  return def;
}

// Takes no context, so route builders that have none at hand can return it. The inner Builder
// supplies one below the frame, where the catalogue can be found.
WidgetPtr invalidNotePage() {
  return Builder([](BuildContext& context) -> WidgetPtr {
  return Container({.color = Colors::white,
                    .child = Center(Column({.mainAxisSize = MainAxisSize::min,
                                            .children = {
                                                Icon(shell_icons::warningCircle(), {.size = 64, .color = Color(0xFFB3261E)}),
                                                SizedBox({.height = 16}),
                                                Text(shellText(context).error_invalidNoteId()),
                                                SizedBox({.height = 16}),
                                                ShellFilledButton(shellText(context).action_goHome(),
                                                                  [] { NavigationService().go(Routes::home); },
                                                                  shell_icons::house()),
                                            }}))});
  });
}

}  // namespace

// Gives the note page its ways out to the rest of the app. Hooks that need a context fetch it at
// the time of the call, because the table may be made before the navigator is mounted and may be
// kept longer than one page. Without a navigator they return quietly with an empty, false or
// completed result.
NoteDetailHooks noteDetailHooks() {
  NoteDetailHooks hooks;
  hooks.pushNoteRoute = [](const std::string& routeName, const std::string& noteId, const Note* note) {
    BuildContext* context = rootNavigatorKey().currentContext();
    if (!context) return;
    // A null note becomes an empty extra. The target route then finds no `Note` and has to work
    // from the id alone.
    Router::of(*context).pushNamed(routeName, {{"id", noteId}}, {}, note ? std::any(*note) : std::any()).ignore();
  };
  hooks.showSheet = [](std::function<WidgetPtr(BuildContext&)> builder) {
    BottomSheetOptions options;
    options.isScrollControlled = true;
    // Fully transparent, so the widget from the builder has to draw its own surface.
    options.backgroundColor = Color(0x00000000);
    return NavigationService().showBottomSheet(std::move(builder), options);
  };
  hooks.openSummaryTemplates = [](const Note& note) {
    // The operation is tested before use, since the table starts out empty until
    // installSummaryTemplatesNavigator fills it. The note is copied into shared ownership, so the
    // templates page does not depend on the caller's object.
    if (const auto& open = summaryTemplatesNavigator().openTemplates) {
      open({SummaryTemplatesEntry::summaryTab, std::make_shared<const Note>(note)});
    }
  };
  hooks.openShareSheet = [](const Note& note, NoteOutputType selected) -> Future<void> {
    BuildContext* context = rootNavigatorKey().currentContext();
    if (!context) return Future<void>::value();
    return openNoteShareSheet(*context, note, selected);
  };
  // An empty optional means that the list is not loaded; a loaded list without notes comes back as
  // an empty vector. The state is read once, so the caller gets a snapshot and no later updates.
  hooks.notesList = []() -> std::optional<std::vector<Note>> {
    BuildContext* context = rootNavigatorKey().currentContext();
    if (!context) return std::nullopt;
    const auto& state = ProviderScope::containerOf(*context).read(typedPaginatedNotesProvider).value;
    if (!state.data) return std::nullopt;
    return state.data->notes;
  };
  // Returns nothing both while the folders are not loaded and when no folder has this id.
  hooks.folder = [](const std::string& folderId) -> std::optional<Folder> {
    BuildContext* context = rootNavigatorKey().currentContext();
    if (!context) return std::nullopt;
    const auto& folders = ProviderScope::containerOf(*context).read(foldersProvider).value;
    if (!folders.data) return std::nullopt;
    for (const Folder& f : *folders.data)
      if (f.id == folderId) return f;
    return std::nullopt;
  };
  hooks.openFolder = [](const std::string& folderId) {
    BuildContext* context = rootNavigatorKey().currentContext();
    if (!context) return;
    // The filter is set before the navigation, so the home page already finds the chosen folder
    // when it is shown.
    ProviderScope::containerOf(*context).read(notesFilterControllerProvider.notifier()).fetchFolder(folderId);
    NavigationService().go(Routes::home);
  };
  hooks.moveToFolder = [](const std::string& noteId, const std::string& source) {
    BuildContext* context = rootNavigatorKey().currentContext();
    if (!context) return;
    showMoveToFolderSheet(appHomePort(*context), ProviderScope::containerOf(*context), std::nullopt, noteId, source,
                          shellText(*context))
        .ignore();
  };
  // The parameter hides the outer `hooks`: the sheet works with the table it is given. Capturing
  // the outer one would place a copy of the table inside itself.
  hooks.toolsSheet = [](const std::string& noteId, const NoteDetailHooks& hooks) { return NoteToolsBottomSheet(noteId, hooks); };
  hooks.listOptionsHooks = []() -> NoteOptionsHooks {
    BuildContext* context = rootNavigatorKey().currentContext();
    if (!context) return NoteOptionsHooks{};
    return noteCardOptionsHooks(appHomePort(*context), ProviderScope::containerOf(*context), shellText(*context));
  };
  // A failed note's "Try Again".
  hooks.retryUploadFromLocalFile = [](const Note& note) -> Future<void> {
    BuildContext* context = rootNavigatorKey().currentContext();
    if (!context) return Future<void>::value();
    auto pipeline = ProviderScope::containerOf(*context).read(uploadPipelineProvider);
    // Both the pipeline and its `stuck` part may be absent. The future then completes at once and
    // no upload is started.
    if (!pipeline || !pipeline->stuck) return Future<void>::value();
    return pipeline->stuck->retryUploadFromLocalFile(note);
  };
  // Without a context the answer is false, so the caller treats the microphone as not granted and
  // does not go on to record.
  hooks.requestMicrophoneAccess = []() -> Future<bool> {
    BuildContext* context = rootNavigatorKey().currentContext();
    if (!context) return Future<bool>::value(false);
    return ProviderScope::containerOf(*context).read(microphonePermissionHandlerProvider.notifier()).requestMicrophoneAccess();
  };
  hooks.startRecording = [](const std::string& source) -> Future<bool> {
    BuildContext* context = rootNavigatorKey().currentContext();
    if (!context) return Future<bool>::value(false);
    return ProviderScope::containerOf(*context).read(recording::recordingControllerProvider.notifier()).startRecording(source);
  };
  // Picks the flow by the word the failed note supplies: recording opens as a route, a video link
  // as a sheet, and the other two through the home port. An unknown word does nothing.
  hooks.openRetryFollowUp = [](const std::string& followUp) {
    BuildContext* context = rootNavigatorKey().currentContext();
    if (!context) return;
    if (followUp == "recording") {
      NavigationService().push(Routes::recording);
    } else if (followUp == "video_link") {
      showVideoLinkBottomSheet(ProviderScope::containerOf(*context).read(linkImportHostProvider)).ignore();
    } else if (followUp == "podcast_search") {
      appHomePort(*context)->openImportFlow("podcast", nullptr);
    } else if (followUp == "text_note") {
      appHomePort(*context)->openImportFlow("text", nullptr);
    }
  };
  hooks.createFirstNote = [] {
    NavigationService().go(Routes::home);
    // Waits for the frame after the navigation, so that the sheet opens over the home page and not
    // over the page being left. The context is fetched inside the callback, because the one from
    // before the navigation may no longer be the right one.
    WidgetsBinding::instance().addPostFrameCallback([](Duration) {
      BuildContext* context = rootNavigatorKey().currentContext();
      if (context) appHomePort(*context)->openImportFlow("import_sheet", nullptr);
    });
  };
  hooks.startNote = [](const std::string& kind, const std::string& source) {
    BuildContext* context = rootNavigatorKey().currentContext();
    if (!context) return;
    auto port = appHomePort(*context);
    // A kind with an import flow opens that flow; a kind without one starts a recording. `source`
    // is passed on in the recording case alone.
    if (auto flow = importFlowOf(kind)) {
      port->openImportFlow(*flow, nullptr);
    } else {
      port->startRecording(source).ignore();
    }
  };
  return hooks;
}

// Translates a router state into the note page's arguments, or returns nothing when the id is
// missing or empty, which the route answers with invalidNotePage. The extra may be a whole note or
// a small record naming a chunk; an extra of any other type is ignored and the page works from the
// id.
std::optional<NoteDetailPage::Args> noteDetailArgs(const RouterState& s) {
  auto id = param(s, "id");
  if (!id || id->empty()) return std::nullopt;
  NoteDetailPage::Args args;
  args.id = *id;
  // The branches exclude one another: a note in the extra spares the page a first load, and the
  // two forms below carry a chunk id without a note.
  if (const Note* n = noteExtra(s)) {
    args.note = std::make_shared<const Note>(*n);
  } else if (auto* map = s.extraAs<std::map<std::string, std::string>>()) {
    auto it = map->find("chunkId");
    if (it != map->end() && !it->second.empty()) args.chunkId = it->second;
  } else if (auto* json = s.extraAs<nlohmann::json>()) {
    // The order of the tests matters: indexing needs an object that holds the key, and
    // get<std::string> throws on a value of another type. A numeric or empty chunk id is dropped
    // here.
    if (json->is_object() && json->contains("chunkId") && (*json)["chunkId"].is_string() &&
        !(*json)["chunkId"].get<std::string>().empty())
      args.chunkId = (*json)["chunkId"].get<std::string>();
  }
  auto panel = s.queryParameters.find("panel");
  // Only the exact value opens the panel: "/home/note/42?panel=share" does, while "?panel=" or
  // another word does not.
  args.openSharePanel = panel != s.queryParameters.end() && panel->second == "share";
  // NavigationService has no data members, so the callbacks create one on the spot instead of
  // keeping one alive.
  args.navigation = {.canPop = [] { return NavigationService().canPop(); },
                     .pop = [] { NavigationService().pop(); },
                     .goHome = [] { NavigationService().go(Routes::home); },
                     .confirm =
                         [](const std::string& action, const std::string& title, const std::string& content,
                            const std::string& secondary) {
                           // The two flags mark the main action as destructive and the secondary
                           // one as harmless. The texts change places on the way, because the
                           // dialog takes the action before the title.
                           return NavigationService().showGenericDialog(action, title, content, true, false, secondary);
                         },
                     .hooks = noteDetailHooks()};
  return args;
}

// The feedback row of the speakers page; a thumbs-down asks what went wrong in the feedback sheet.
static WidgetPtr diarizationFeedback(BuildContext& context, const Note& note, std::function<void()> afterThumbsUp) {
  ContentFeedbackArgs f;
  f.note = std::make_shared<const Note>(note);
  f.outputType = NoteOutputType::diarization;
  f.prompt = shellText(context).noteDetail_everythingGood();
  f.afterThumbsUp = std::move(afterThumbsUp);
  f.thumbsDown = [] {
    // Goes through the showSheet hook so that the feedback sheet gets the same scroll setting and
    // transparent background as the note page's other sheets.
    return noteDetailHooks()
        .showSheet([](BuildContext& context) -> WidgetPtr {
          // Points to the sheet's own context, so the pop below closes the sheet and not the page
          // under it. The pointer is used while the sheet is still shown.
          BuildContext* sheet = &context;
          return FeedbackBottomSheet(false, false, [sheet](std::optional<FeedbackResult> result) {
            Navigator::pop(*sheet, result ? std::any(*result) : std::any());
          });
        })
        .then([](const std::any& value) -> std::optional<FeedbackResult> {
          // The pointer form of any_cast gives null instead of throwing. A sheet that was dragged
          // away completes with an empty value and ends up as "no feedback".
          if (const auto* r = std::any_cast<FeedbackResult>(&value)) return *r;
          return std::nullopt;
        });
  };
  return ContentFeedbackSection(std::move(f));
}

// The tools and editors are children of the note route, so they share its ":id" parameter and
// closing one leads back to the note. Pages that can load by id take the note in the extra as an
// optional head start, while the editors insist on a typed extra.
std::vector<RouteDef> getNoteRoutes() {
  RouteDef note = page(routePath(Routes::noteDetail), routeName(Routes::noteDetail),
                       [](BuildContext&, const RouterState& s) -> WidgetPtr {
                         auto args = noteDetailArgs(s);
                         if (!args) return invalidNotePage();
                         return NoteDetailPage(std::move(*args));
                       });
  note.routes = {
      page("/chat", "chat",
           [](BuildContext&, const RouterState& s) -> WidgetPtr {
             // Without a note the title, the type and the summary state stay unset, meaning
             // unknown. With a note whose summary is missing or unfinished the last value is a
             // definite false.
             const Note* n = noteExtra(s);
             const BaseOutputData* summary = n ? n->outputFor(NoteOutputType::summary) : nullptr;
             return NoteChatPage(param(s, "id").value_or(""), n ? n->title : std::nullopt,
                                 n ? std::optional<std::string>(n->input.typeText()) : std::nullopt,
                                 n ? std::optional<bool>(summary && summary->state == NoteOutputState::completed) : std::nullopt);
           }),
      page("/email", "email",
           [](BuildContext&, const RouterState& s) -> WidgetPtr { return NoteEmailPage(param(s, "id").value_or("")); }),
      page("/quiz", "quiz",
           [](BuildContext&, const RouterState& s) -> WidgetPtr { return NoteQuizPage(param(s, "id").value_or(""), noteValue(s)); }),
      page("/flashcards", "flashcards",
           [](BuildContext&, const RouterState& s) -> WidgetPtr {
             return NoteFlashcardsPage(param(s, "id").value_or(""), noteValue(s));
           }),
      page("/markdown-editor", "markdown-editor",
           [](BuildContext&, const RouterState& s) -> WidgetPtr {
             // The redirect below tests for the same type, so a normal visit arrives here with its
             // arguments. The fallback page keeps the builder from dereferencing null if it runs
             // without them.
             if (const auto* args = s.extraAs<MarkdownEditorArgs>()) return MarkdownEditor(*args);
             return invalidNotePage();
           },
           editorRedirect<MarkdownEditorArgs>()),
      page("/simple-text-editor", "simple-text-editor",
           [](BuildContext&, const RouterState& s) -> WidgetPtr {
             if (const auto* args = s.extraAs<SimpleTextEditorArgs>()) return SimpleTextEditorPage(*args);
             return invalidNotePage();
           },
           editorRedirect<SimpleTextEditorArgs>()),
      page("/keynotes", "keynotes",
           [](BuildContext&, const RouterState& s) -> WidgetPtr { return NoteKeynotesPage(param(s, "id").value_or("")); }),
      page("/todolist", "todolist",
           [](BuildContext&, const RouterState& s) -> WidgetPtr { return NoteTodolistPage(param(s, "id").value_or("")); }),
      page("/diarization", "diarization",
           [](BuildContext&, const RouterState& s) -> WidgetPtr {
             auto id = param(s, "id");
             // Tested here because this page gets the id without a fallback, whereas the sibling
             // routes pass an empty string on and leave the case to their page.
             if (!id || id->empty()) return invalidNotePage();
             // Sharing is handed in as two callbacks with the output type fixed to diarization, so
             // the share panel starts on the speakers' output and the page needs no knowledge of
             // the share feature.
             NoteDiarizationPage::Sharing sharing;
             sharing.button = [](const Note& note) { return NoteShareButton(note, NoteOutputType::diarization); };
             sharing.open = [](BuildContext& context, const Note& note) {
               openNoteShareSheet(context, note, NoteOutputType::diarization).ignore();
             };
             return NoteDiarizationPage(*id, noteAudioDownload, diarizationFeedback, Key(), std::move(sharing));
           }),
      page("/transcript-editor", "transcript-editor",
           [](BuildContext&, const RouterState& s) -> WidgetPtr {
             if (const auto* args = s.extraAs<TranscriptEditorArgs>()) return TranscriptEditor(*args);
             return invalidNotePage();
           },
           editorRedirect<TranscriptEditorArgs>()),
      page("/summary-podcast", "summary-podcast",
           [](BuildContext&, const RouterState& s) -> WidgetPtr {
             return SummaryPodcastPage(param(s, "id").value_or(""), noteValue(s));
           }),
      // No navigation hands a template config over: every visit ends on the note (or home).
      page("/template-result", "template-result",
           [](BuildContext&, const RouterState&) -> WidgetPtr { return SizedBox::shrink(); },
           editorRedirect<nb::TemplateConfig>()),
  };
  // Returned as a list so that appRouteTable can assign it straight to the children of the home
  // route and then append further ones.
  return {note};
}

namespace {

// Slides the recording view up over the page it was opened from. The route's name goes into the
// settings, so this custom route can still be recognised by name on the navigator.
std::shared_ptr<Route> recordingTransition(const RouterState& s, std::function<WidgetPtr(BuildContext&)> child) {
  PageRouteBuilder::Args a;
  a.settings = RouteSettings{s.name, {}};
  a.pageBuilder = std::move(child);
  a.transitionsBuilder = [](BuildContext&, double t, AnimationStatus status, WidgetPtr c) -> WidgetPtr {
    // Opening and closing use different curves: the page slows down as it arrives, and on the way
    // out it follows the easing-in curve while t runs from 1 back to 0.
    double eased = status == AnimationStatus::reverse ? Curves::easeInCubic.transform(t) : Curves::easeOutCubic.transform(t);
    // At t = 0 the vertical offset is 1, which places the view fully below its position; at t = 1
    // it is 0 and the view is in place.
    return SlideTransition(Offset{0, 1 - eased}, std::move(c));
  };
  a.transitionDuration = std::chrono::milliseconds(280);
  a.reverseTransitionDuration = std::chrono::milliseconds(220);
  // Not opaque, so the page beneath goes on being drawn and shows through the barrier during the
  // slide.
  a.opaque = false;
  // A tap beside the view must not close it, since that could take the user away from a running
  // recording by accident.
  a.barrierDismissible = false;
  a.barrierColor = Color::fromARGB(64, 0, 0, 0);
  return std::make_shared<PageRouteBuilder>(std::move(a));
}

// The share page fades in place, in 220 ms and out in 180 ms. Unlike the recording view it can be
// closed by tapping the barrier, which is a lighter black at 51 of 255, or 20 percent.
std::shared_ptr<Route> shareTransition(const RouterState& s, std::function<WidgetPtr(BuildContext&)> child) {
  PageRouteBuilder::Args a;
  a.settings = RouteSettings{s.name, {}};
  a.pageBuilder = std::move(child);
  a.transitionsBuilder = [](BuildContext&, double t, AnimationStatus, WidgetPtr c) -> WidgetPtr {
    return FadeTransition(t, std::move(c));
  };
  a.transitionDuration = std::chrono::milliseconds(220);
  a.reverseTransitionDuration = std::chrono::milliseconds(180);
  a.opaque = false;
  a.barrierDismissible = true;
  a.barrierColor = Color::fromARGB(51, 0, 0, 0);
  return std::make_shared<PageRouteBuilder>(std::move(a));
}


// Null when the extra is absent or holds another type. The match is exact, so the pushing side has
// to wrap the very type that the route asks for.
template <class T>
const T* extraOf(const RouterState& s) {
  return s.extraAs<T>();
}

}  // namespace

// The template screens reach the app's navigation through this table of operations.
void installSummaryTemplatesNavigator() {
  SummaryTemplatesNavigator n;
  // The arguments are wrapped as this namespace's SummaryTemplatesArgs, the type that the
  // summary-templates route reads back. The record of the same name in `neighbours` is a different
  // type and would not be recognised.
  n.openTemplates = [](SummaryTemplatesArgs a) { NavigationService().push(Routes::summaryTemplates, {}, std::any(std::move(a))); };
  n.openPreview = [](SummaryTemplatePreviewArgs a) {
    NavigationService().push(Routes::summaryTemplatePreview, {}, std::any(std::move(a)));
  };
  n.openEditor = [](std::optional<SummaryTemplate> t) {
    // No template gives an empty extra, which the route turns into an editor without a template to
    // start from.
    NavigationService().push(Routes::createSummaryTemplate, {}, t ? std::any(std::move(*t)) : std::any());
  };
  n.pop = [](std::any result) { NavigationService().pop(std::move(result)); };
  n.popUntil = [](const std::string& name) { NavigationService().popUntil(name); };
  n.confirm = [](const std::string& title, const std::string& content, const std::string& action, const std::string& cancel,
                 bool destructive) {
    // The order of the texts differs between the two sides: this callback takes title, content,
    // action and cancel, while the dialog wants the action first and the cancel text last.
    return NavigationService().showGenericDialog(action, title, content, destructive, false, cancel);
  };
  n.showSheet = [](std::function<WidgetPtr(BuildContext&)> builder, bool dismissible) {
    // One switch covers both ways of closing, the drag and the tap outside, so a sheet that must
    // stay open cannot be left through the other.
    return NavigationService().showBottomSheet(std::move(builder), BottomSheetOptions{.enableDrag = dismissible,
                                                                                      .isDismissible = dismissible,
                                                                                      .isScrollControlled = true,
                                                                                      .useSafeArea = true});
  };
  n.showProgressOverlay = [] {
    auto* nav = rootNavigatorKey().currentState();
    if (!nav) return;
    DialogArgs args;
    // The user cannot tap the overlay away. Whoever shows it has to close it with a pop when the
    // work has ended.
    args.barrierDismissible = false;
    args.barrierColor = Color::fromARGB(64, 0, 0, 0);
    nav->push(std::make_shared<DialogRoute>(
                  [](BuildContext&) -> WidgetPtr {
                    return Center(SizedBox({.width = 40,
                                            .height = 40,
                                            .child = CircularProgressIndicator({.color = Color(0xFF4B3FD8)})}));
                  },
                  std::move(args)))
        .ignore();
  };
  // The device opens the mail link in its mail app; true when one took it.
  n.launchUrl = [](const std::string& url) {
    return MethodChannel("tessivane/url")
        .invokeMethod("open", nlohmann::json{{"url", url}, {"mode", "external"}})
        .then([](const nlohmann::json& r) { return r.is_boolean() && r.get<bool>(); });
  };
  n.supportEmail = supportEmailAddress();
  setSummaryTemplatesNavigator(std::move(n));
}

// The help centre reaches the app's navigation, the device and the neighbouring sheets through this.
void installHelpCentreHost() {
  SupportHost h;
  auto byName = [](const std::string& name) -> std::optional<Routes> {
    // Goes through the enum by number, so ds020Gallery has to remain the last enumerator; one
    // added after it would not be found. The names compared are route names such as "note-detail",
    // not value names such as "noteDetail".
    for (int i = 0; i <= static_cast<int>(Routes::ds020Gallery); ++i)
      if (routeName(static_cast<Routes>(i)) == name) return static_cast<Routes>(i);
    return std::nullopt;
  };
  h.push = [byName](const std::string& name, std::map<std::string, std::string> params, std::any extra) {
    // An unknown name is ignored, so a help article that refers to a page this app does not have
    // leaves the user where they are.
    if (auto r = byName(name)) NavigationService().push(*r, params, std::move(extra));
  };
  h.pushReplacement = [byName](const std::string& name, std::map<std::string, std::string> params) {
    if (auto r = byName(name)) NavigationService().pushReplacement(*r, params);
  };
  h.pop = [](std::any result) { NavigationService().pop(std::move(result)); };
  h.showSheet = [](std::function<WidgetPtr(BuildContext&)> builder) {
    return NavigationService().showBottomSheet(std::move(builder), BottomSheetOptions{.isScrollControlled = true});
  };
  h.launchUrl = [](const std::string& url) {
    return MethodChannel("tessivane/url")
        .invokeMethod("open", nlohmann::json{{"url", url}, {"mode", "external"}})
        .then([](const nlohmann::json& r) { return r.is_boolean() && r.get<bool>(); });
  };
  h.setClipboard = [](const std::string& text) {
    // The trailing empty step drops the device's reply and leaves a future that tells only when
    // the copying is done.
    return MethodChannel("tessivane/clipboard").invokeMethod("setText", nlohmann::json{{"text", text}}).then([](const nlohmann::json&) {});
  };
  // The web app opens in the browser at the article's link, the user signed in on the way.
  h.openWeb = [launch = h.launchUrl](const std::string& campaign, const std::string& target) {
    if (BuildContext* context = rootNavigatorKey().currentContext()) {
      ProviderScope::containerOf(*context).read(webHandoffServiceProvider)->openWeb(campaign, target).ignore();
      return;
    }
    // Without a mounted navigator there is no container to read the handoff service from, so the
    // link opens directly and the user is not signed in on the way.
    launch(target).ignore();
  };
  h.openWebAppDialog = [] {
    if (BuildContext* context = rootNavigatorKey().currentContext()) openTessivaneForWebDialogWithAnonGuard(*context).ignore();
  };
  // The "Link your account" tutorial row opens the link-account sheet.
  h.showLinkAccount = [] {
    if (BuildContext* context = rootNavigatorKey().currentContext()) LinkAccountBottomSheet::show(*context).ignore();
  };
  installSupportHost(std::move(h));
}

// Installs the navigation hosts and openers first and then returns the routes. It runs each time
// the router provider is built; the new callbacks can take the place of the old ones because they
// look up the navigator when called.
std::vector<RouteDef> appRouteTable() {
  installSummaryTemplatesNavigator();
  // Takes a full location instead of a route name, so settings can open a page with its query.
  // Without a navigator the future completes at once with an empty value.
  setSettingsRouteOpener([](const std::string& location) -> Future<std::any> {
    BuildContext* context = rootNavigatorKey().currentContext();
    if (!context) return Future<std::any>::value(std::any());
    return Router::of(*context).push(location);
  });
  setSummaryLanguagePickerOpener([](BuildContext& context) {
    showOutputLanguagePickerSheet(context, ProviderScope::containerOf(context), "translate_sheet").ignore();
  });
  installHelpCentreHost();
  setSettingsUpdateSource({.recommended = [](WidgetRef& ref) -> std::optional<bool> {
                             // Watched, so the settings page rebuilds when the answer arrives. An
                             // empty result means not known yet, which differs from a known false.
                             const AsyncValue<bool>& v = ref.watch(recommendedUpdateNotifierProvider);
                             return v.hasValue() ? std::optional(v.value()) : std::nullopt;
                           },
                           .openStore = [](ProviderContainer& c) { c.read(recommendedUpdateNotifierProvider.notifier()).openStore().ignore(); },
                           .logShown = [](ProviderContainer& c) { c.read(recommendedUpdateNotifierProvider.notifier()).logShown(); }});
  auto home = page("/home", "home", [](BuildContext& context, const RouterState&) -> WidgetPtr { return HomePage(appHomePort(context)); });
  // Nested under "/home", so that the home page lies beneath these pages and a location such as
  // "/home/note/42", as built by noteLocation, finds its route.
  home.routes = getNoteRoutes();
  RouteDef recording = page("recording", "recording",
                            [](BuildContext&, const RouterState&) -> WidgetPtr { return recording::RecordingFullScreenView(); });
  // The page builder replaces the standard page transition; the widget itself still comes from the
  // route's builder and is passed in as the child.
  recording.pageBuilder = recordingTransition;
  home.routes.push_back(recording);
  home.routes.push_back(page("/shared-note/:noteId", "shared-note-viewer", [](BuildContext&, const RouterState& s) -> WidgetPtr {
    auto src = s.queryParameters.find("src");
    SharedNoteViewerPage::Args args;
    args.noteId = param(s, "noteId").value_or("");
    // Set only when the query has it, so a link without "src" leaves the default of the page's
    // arguments in place.
    if (src != s.queryParameters.end()) args.src = src->second;
    args.navigation = {.canPop = [] { return NavigationService().canPop(); },
                       .pop = [] { NavigationService().pop(); },
                       .goHome = [] { NavigationService().go(Routes::home); },
                       .openNote = [](const std::string& id) { NavigationService().go(Routes::noteDetail, {{"id", id}}); }};
    return SharedNoteViewerPage(std::move(args));
  }));
  home.routes.push_back(page("/import-tube/:videoId", "import-tube", [](BuildContext& context, const RouterState& s) {
    return importTubePage(context, param(s, "videoId").value_or(""));
  }));

  RouteDef share = page(routePath(Routes::shareTessivane), routeName(Routes::shareTessivane),
                        [](BuildContext&, const RouterState&) -> WidgetPtr { return ShareTessivanePage(); });
  share.pageBuilder = shareTransition;

  // The sample note's quiz and flashcards are built from the note the route is given.
  auto sampleQuiz = [](BuildContext& context, const RouterState& s) -> WidgetPtr {
    if (const Note* n = s.extraAs<Note>()) return NoteQuizPage(n->id, *n);
    return NoteToolLoadingScaffold(shellText(context).quiz(), true);
  };
  auto sampleFlashcards = [](BuildContext& context, const RouterState& s) -> WidgetPtr {
    if (const Note* n = s.extraAs<Note>()) return NoteFlashcardsPage(n->id, *n);
    return NoteToolLoadingScaffold(shellText(context).flashcards(), true);
  };

  // These routes are siblings of the home route and not its children, apart from `home` itself,
  // which brings its own. Where a page needs an extra, the builder gives a fallback, because a
  // visit by location arrives without one.
  return {
      page("/welcome", "welcome", [](BuildContext&, const RouterState&) -> WidgetPtr { return WelcomePage(); }),
      page(routePath(Routes::onboarding), routeName(Routes::onboarding),
           [](BuildContext&, const RouterState&) -> WidgetPtr {
             // The onboarding shows over the start-up splash.
             return OnboardingPage([](BuildContext&) -> WidgetPtr {
               return Consumer([](BuildContext&, WidgetRef& ref, const WidgetPtr&) -> WidgetPtr {
                 // Watched inside a Consumer, so progress during start-up rebuilds the splash
                 // alone and not the onboarding page above it.
                 return SplashView(ref.watch(appInitializationProgressProvider));
               });
             });
           }),
      home,
      page(routePath(Routes::savedRecordings), routeName(Routes::savedRecordings),
           [](BuildContext&, const RouterState&) -> WidgetPtr { return recordings::SavedRecordingsPage(); }),
      page(routePath(Routes::account), routeName(Routes::account),
           [](BuildContext&, const RouterState&) -> WidgetPtr { return AccountPage(); }),
      page(routePath(Routes::profile), routeName(Routes::profile), [](BuildContext&, const RouterState&) { return ProfilePage(); }),
      share,
      page("/recently-deleted", "recently-deleted",
           [](BuildContext& context, const RouterState&) -> WidgetPtr { return RecentlyDeletedPage(appHomePort(context)); }),
      page(routePath(Routes::customVocabulary), routeName(Routes::customVocabulary),
           [](BuildContext&, const RouterState&) -> WidgetPtr { return CustomVocabularyPage(); }),
      page("/summary-templates", "summary-templates",
           [](BuildContext&, const RouterState& s) -> WidgetPtr {
             if (auto* args = extraOf<SummaryTemplatesArgs>(s)) return SummaryTemplatesPage(*args);
             return SummaryTemplatesPage(SummaryTemplatesArgs{});
           }),
      page("/summary-template-preview", "summary-template-preview",
           [](BuildContext&, const RouterState& s) -> WidgetPtr {
             if (auto* args = extraOf<SummaryTemplatePreviewArgs>(s)) return SummaryTemplatePreviewPage(*args);
             // Without a template there is nothing to preview, so the visit shows the template
             // list with default arguments.
             return SummaryTemplatesPage(SummaryTemplatesArgs{});
           }),
      page("/create-summary-template", "create-summary-template",
           [](BuildContext&, const RouterState& s) -> WidgetPtr {
             auto* t = extraOf<SummaryTemplate>(s);
             return CreateSummaryTemplatePage(t ? std::optional<SummaryTemplate>(*t) : std::nullopt);
           }),
      page("/cross-note-chat", "cross-note-chat",
           [](BuildContext&, const RouterState& s) {
             // The opening question is optional. It has to be wrapped as std::string, since a
             // string literal in the extra would have another type and be taken for absent.
             auto* q = extraOf<std::string>(s);
             return CrossNoteChatPage(q ? std::optional<std::string>(*q) : std::nullopt);
           }),
      page("/cross-note-chat-history", "cross-note-chat-history",
           [](BuildContext&, const RouterState&) -> WidgetPtr { return CrossNoteChatHistoryPage(); }),
      page(routePath(Routes::phoneCallTutorial), routeName(Routes::phoneCallTutorial),
           [](BuildContext&, const RouterState&) { return PhoneCallTutorialView(); }),
      page("/online-meeting-tutorial", "online-meeting-tutorial",
           [](BuildContext&, const RouterState& s) {
             int step = 0;
             // Keeps the starting step within 0 to 4, whatever the caller sends: 7 becomes 4 and
             // -1 becomes 0. Without an extra the tutorial starts at step 0.
             if (auto* i = extraOf<int>(s)) step = std::clamp(*i, 0, 4);
             return OnlineMeetingTutorialView(step);
           }),
      page(routePath(Routes::voiceMemoTutorial), routeName(Routes::voiceMemoTutorial),
           [](BuildContext&, const RouterState&) { return VoiceMemoTutorialPage(); }),
      page("/share-from-whatsapp-tutorial", "share-from-whatsapp-tutorial",
           [](BuildContext&, const RouterState&) { return ShareTutorialPage(ShareTutorialApp::whatsApp); }),
      page("/share-from-telegram-tutorial", "share-from-telegram-tutorial",
           [](BuildContext&, const RouterState&) { return ShareTutorialPage(ShareTutorialApp::telegram); }),
      page("/sample-note-quiz", "sample-note-quiz", sampleQuiz),
      page("/sample-note-flashcards", "sample-note-flashcards", sampleFlashcards),
      page(routePath(Routes::supportFaq), routeName(Routes::supportFaq),
           [](BuildContext&, const RouterState&) { return SupportFaqPage(); }),
      // Support from the settings sheet enters the help centre at its start page.
      page(routePath(Routes::supportTriage), routeName(Routes::supportTriage),
           [](BuildContext&, const RouterState&) { return SupportFaqPage(); }),
      page("/support-faq/section/:id", "support-faq-section",
           [](BuildContext&, const RouterState& s) { return FaqSectionPage(param(s, "id").value_or("")); }),
      page("/support-faq/article/:id", "support-faq-article",
           [](BuildContext&, const RouterState& s) { return FaqArticlePage(param(s, "id").value_or("")); }),
      page("/request-feature", "request-feature",
           [](BuildContext&, const RouterState& s) {
             auto* entry = extraOf<std::string>(s);
             // The extra names the place the user came from; a visit without one is counted as
             // coming from the settings.
             return RequestFeaturePage(entry ? *entry : "settings");
           }),
      page(routePath(Routes::featureRequestThankYou), routeName(Routes::featureRequestThankYou),
           [](BuildContext&, const RouterState&) -> WidgetPtr { return FeatureRequestThankYouPage(); }),
      page(routePath(Routes::creatorApplication), routeName(Routes::creatorApplication),
           [](BuildContext&, const RouterState&) -> WidgetPtr { return CreatorApplicationPage(); }),
      page(routePath(Routes::deleteAccountSurvey), routeName(Routes::deleteAccountSurvey),
           [](BuildContext&, const RouterState&) -> WidgetPtr { return DeleteAccountSurveyPage(); }),
      page(routePath(Routes::widgetTutorial), routeName(Routes::widgetTutorial),
           [](BuildContext&, const RouterState&) {
             return WidgetTutorialPage([](WidgetTutorialTab tab) {
               // Cast to the `neighbours` enum because the steps route looks for that type in its
               // extra. The cast goes by number, so both enums have to keep their values in the
               // same order.
               NavigationService().push(Routes::widgetTutorialSteps, {}, static_cast<nb::WidgetTutorialTab>(tab));
             });
           }),
      page("/widget-tutorial-steps", "widget-tutorial-steps",
           [](BuildContext&, const RouterState& s) {
             auto tab = nb::WidgetTutorialTab::homeScreen;
             // A visit without a tab starts on the home-screen tab. The cast below turns the value
             // back into the type of the page and relies on the same order of values.
             if (auto* t = extraOf<nb::WidgetTutorialTab>(s)) tab = *t;
             return WidgetTutorialStepsPage(static_cast<WidgetTutorialTab>(tab));
           }),
      page(routePath(Routes::appleWatchTutorial), routeName(Routes::appleWatchTutorial),
           [](BuildContext&, const RouterState&) { return AppleWatchTutorialPage(); }),
      page(routePath(Routes::secondNoteFunnel), routeName(Routes::secondNoteFunnel),
           [](BuildContext&, const RouterState&) { return SecondNoteFunnelPage(); }),
  };
}

// Builds the page from finished texts and needs no context of its own. The button's label is
// looked up in a Builder, so it follows the frame's locale.
ui::WidgetPtr ErrorView(std::string title, std::string message, bool showHomeButton) {
  WidgetList body = {Icon(shell_icons::warningCircle(), {.size = 64, .color = Color(0xFFB3261E)}), SizedBox({.height = 16}),
                     Text(std::move(message), {.textAlign = TextAlign::center})};
  // The column is extended only on request, so a caller can show the error without offering a way
  // home.
  if (showHomeButton) {
    body.push_back(SizedBox({.height = 24}));
    body.push_back(Builder([](BuildContext& context) {
      return ShellFilledButton(shellText(context).action_goHome(), [] { NavigationService().go(Routes::home); },
                               shell_icons::house());
    }));
  }
  return ShellPage(std::move(title), Center(Column({.mainAxisSize = MainAxisSize::min, .children = body})));
}

namespace {

// Re-runs the global redirect whenever the sign-in, onboarding or post-sign-in state changes.
// Its subscriptions belong to the router's provider and close with it.
class RouterRefreshNotifier : public ChangeNotifier {
 public:
  // The three listeners ignore the values they get and just notify. The redirect reads the current
  // state itself, so it sees all three values together and not only the one that changed.
  explicit RouterRefreshNotifier(Ref& ref) {
    auto alive = alive_;
    auto notify = [this, alive] {
      // The flag is a shared pointer held by the callback, so it can be read even when this object
      // is gone. It is tested before `this` is touched.
      if (*alive) notifyListeners();
    };
    ref.listen(authNotifierProvider, [notify](const AuthUser*, const AuthUser&) { notify(); });
    ref.listen(nb::onboardingStatusProvider, [notify](const bool*, const bool&) { notify(); });
    ref.listen(postAuthInitializingProvider, [notify](const bool*, const bool&) { notify(); });
  }
  void dispose() override {
    *alive_ = false;
    // The flag is cleared first, so a change arriving during or after the base class's teardown no
    // longer notifies.
    ChangeNotifier::dispose();
  }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

// Builds the router once for as long as something watches it. The state for the redirect is read
// and not watched here, because a watch would build a new router on each change of sign-in and
// lose the open pages.
const Provider<std::shared_ptr<ui::Router>> goRouterProvider = Provider<std::shared_ptr<ui::Router>>::autoDispose(
    [](Ref& ref) -> std::shared_ptr<ui::Router> {
      auto refresh = std::make_shared<RouterRefreshNotifier>(ref);
      RouterConfig config;
      config.routes = appRouteTable();
      config.initialLocation = "/home";
      // The config takes raw pointers to the notifier and the observers. The dispose callback
      // further down captures their shared pointers, which keeps them alive as long as the router
      // may use them.
      config.refreshListenable = refresh.get();
      // Ample for the rules here: with unchanged state the global redirect settles in one step,
      // and an editor redirect adds one more. A longer chain points to rules that send the user in
      // a circle.
      config.redirectLimit = 5;
      config.navigatorKey = &rootNavigatorKey();
      // The screen-view analytics; without it the router still runs.
      std::shared_ptr<ui::NavigatorObserver> analyticsObserver;
      // Both the read and the registration are covered, so a failure while creating the observer
      // is logged and the configuration goes on without it.
      try {
        analyticsObserver = ref.read(analyticsRouteObserverProvider);
        if (analyticsObserver) config.observers.push_back(analyticsObserver.get());
      } catch (...) {
        devLog("Could not add analytics route observer: " + exceptionMessage(std::current_exception()));
      }
      // Banners float above the note page's bar of tools only while that page is on top.
      auto notifications = ref.read(globalNotificationManagerProvider);
      config.observers.push_back(&notifications->routeChanges());
      // Runs on navigation and on a notification from `refresh`. The ref is captured by value
      // because the closure outlives this function, and the lambda is mutable because reading
      // through the ref needs a non-const one.
      config.redirect = [ref](const RouterState& s) mutable -> std::optional<std::string> {
        RedirectInputs in;
        in.location = s.uri;
        auto user = ref.read(authNotifierProvider);
        in.signedIn = user.has_value();
        in.onboardingComplete = ref.read(nb::onboardingStatusProvider);
        in.postAuthInitializing = ref.read(postAuthInitializingProvider);
        in.onboardingFirst = onboardingFirstEnabled(readFlag(ref, AppFlags::onboardingBeforeAuthStore));
        // A signed-in user about to be sent through the onboarding again: the facts of why.
        if (user && !in.onboardingComplete) {
          // A failing diagnostic must not stop the navigation, so errors are swallowed here and
          // the redirect is still computed below.
          try {
            ref.read(onboardingRerunDiagnosticProvider)->onRerunCondition(in.onboardingFirst, in.location, *user);
          } catch (...) {
          }
        }
        return globalRedirect(in);
      };
      config.errorBuilder = [](BuildContext&, const RouterState&) -> WidgetPtr {
        // The Builder looks the texts up when the page is built, so the error page follows the
        // frame's locale.
        return Builder([](BuildContext& context) {
          return ErrorView(shellText(context).error_pageNotFound(), shellText(context).error_pageNotFoundMessage());
        });
      };
      auto router = std::make_shared<ui::Router>(std::move(config));
      // Only the notifier is disposed actively. The other captures are there for their lifetime:
      // they are released together with this callback, after the router's last use by the
      // provider.
      ref.onDispose([refresh, router, analyticsObserver, notifications] { refresh->dispose(); });
      return router;
    },
    {.name = "goRouterProvider"});

// Provides a function and not a value, so callers learn the location at the moment they ask and
// are not rebuilt on each navigation.
const Provider<std::function<bool()>> isOnHomeRouteProvider(
    [](Ref& ref) -> std::function<bool()> {
      return [ref]() mutable {
        auto router = ref.read(goRouterProvider);
        std::string loc = router->location();
        // Cuts the query and the fragment off before comparing: "/home?tab=1" counts as home,
        // "/home/note/42" does not. When neither sign occurs the position is npos, and substr
        // returns the whole location.
        auto q = loc.find_first_of("?#");
        return loc.substr(0, q) == "/home";
      };
    },
    {.name = "isOnHomeRouteProvider"});

}  // namespace tess::app
