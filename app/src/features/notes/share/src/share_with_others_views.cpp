// The share-with-others sheet's two pages (who may open the note; inviting by address) and the
// web app's invitation dialog.
#include <chrono>
#include <memory>

#include <nlohmann/json.hpp>

#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/logging/events/settings_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/feature_intro/feature_intro_controller.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/features/notes/outputs/live_notes.hpp"
#include "tess/app/features/notes/providers/shared_notes.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/intake/web_handoff_service.hpp"
#include "tess/app/features/notes/share/export_actions.hpp"
#include "tess/app/features/notes/share/share_with_others.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/utils/app_haptics.hpp"
#include "tess/app/ui_kit/components/sheet_header.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/app/ui_kit/theme/page_palette.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/toolkit/animated_size.hpp"
#include "tess/toolkit/animation.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;

namespace {

// The sheet and the dialog are drawn on the page palette, light or dark as the page under them;
// the approve button keeps the brand fill under its white text.
const page_palette::ThemedColor& kOthersInk = page_palette::ink;
const page_palette::ThemedColor& kOthersMuted = page_palette::muted;
const page_palette::ThemedColor& kOthersBorder = page_palette::line;
const page_palette::ThemedColor& kOthersAccent = page_palette::accent;
const page_palette::ThemedColor& kOthersCard = page_palette::card;
// The palette constants above are references, so they stay tied to the shared page palette. The
// tint is a value of its own, built here from a pair of colours, so a change to the palette
// doesn't reach it.
const page_palette::ThemedColor kOthersTint{Color(0xFFEFEDFD), Color(0xFF2D2A4A)};
const Color kOthersAccentFill(0xFF4B3FD8);

using L10nPtr = std::shared_ptr<const AppLocalizations>;

// Copies the localizations found for the context into shared ownership, so callers such as the
// controller can keep the texts without depending on the widget tree. Where the tree provides
// none, the English texts are looked up instead, and the result is non-null as long as that lookup
// succeeds.
L10nPtr shareOthersText(BuildContext& context) {
  if (const auto* l = Localizations::of<AppLocalizations>(context)) return std::make_shared<const AppLocalizations>(*l);
  // release() gives up the lookup's ownership and the new shared_ptr takes it over, so the object
  // is freed with the last holder.
  return std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(LocaleTag("en")).release());
}

// Builds the asset path from the weight and the bare icon name: "x" with bold set becomes
// assets/icons/phosphor/bold/x.svg, and without it assets/icons/phosphor/regular/x.svg. The name
// is used as given, so it must match an asset file in the chosen folder.
WidgetPtr shareIcon(const std::string& name, Color color, double size = 16, bool bold = false) {
  return Icon(IconData{std::string("assets/icons/phosphor/") + (bold ? "bold/" : "regular/") + name + ".svg"},
              {.size = size, .color = color});
}

// The box fixes both sides, so a spinner can stand in for a button or radio mark of about the same
// size with little movement in the row around it.
WidgetPtr spinner(double size) {
  return SizedBox({.width = size, .height = size, .child = CircularProgressIndicator({.color = kOthersAccent, .strokeWidth = 2})});
}

// Both branches of each colour choice go through value(), which yields a plain Color at build
// time. The circle therefore carries the colours current when it was built, and a brightness
// change shows only after a rebuild.
WidgetPtr leadingCircle(const std::string& icon, bool highlighted) {
  return Container({.alignment = Alignment::center(),
                    .decoration = BoxDecoration{.color = highlighted ? kOthersTint.value() : kOthersCard.value(),
                                                .border = Border::all(1, highlighted ? kOthersAccent.value() : kOthersBorder.value()),
                                                .shape = BoxShape::circle},
                    .width = 36,
                    .height = 36,
                    .child = shareIcon(icon, highlighted ? kOthersAccent.value() : kOthersInk.withOpacity(0.8))});
}

WidgetPtr sectionTitle(const std::string& text) {
  return Padding(EdgeInsets::fromLTRB(0, 20, 0, 8),
                 Text(text, {.style = TextStyle{.fontSize = 14, .fontWeight = FontWeight::w600, .color = kOthersMuted}}));
}

// The column takes only the height of its rows, so a short list gives a low box. Past maxHeight
// the box stops growing and the rows scroll inside it, separately from the page's own scrolling.
WidgetPtr borderedGroup(WidgetList rows, double maxHeight, Key key = {}) {
  return Container({.key = std::move(key),
                    .decoration = BoxDecoration{.border = Border::all(1, kOthersBorder), .borderRadius = BorderRadius::circular(12)},
                    .maxHeight = maxHeight,
                    .child = SingleChildScrollView(Column({.mainAxisSize = MainAxisSize::min,
                                                           .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                           .children = std::move(rows)}))});
}

WidgetPtr divider() { return Container({.color = kOthersBorder, .height = 1}); }

// A page of the sheet: its header, the scrolling body and the buttons kept below it.
WidgetPtr sharePage(WidgetPtr header, WidgetList body, WidgetPtr bottom, ScrollController* scroll = nullptr) {
  // Only the body is flexible: when the sheet runs out of height the body shrinks and scrolls,
  // while header and bottom buttons keep their size and stay in view. The minimum main-axis size
  // lets a short page make a short sheet. A null scroll means the body scrolls without a
  // controller of ours.
  return Column({.mainAxisSize = MainAxisSize::min,
                 .crossAxisAlignment = CrossAxisAlignment::stretch,
                 .children = {std::move(header),
                              Flexible(SingleChildScrollView(ScrollViewArgs{.controller = scroll},
                                                             Padding(EdgeInsets::symmetric(20, 12),
                                                                     Column({.mainAxisSize = MainAxisSize::min,
                                                                             .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                             .children = std::move(body)})))),
                              Padding(EdgeInsets::fromLTRB(20, 8, 20, 12), std::move(bottom))}});
}

// For text of unbounded length, such as addresses and names: it is cut with an ellipsis instead of
// wrapping, which keeps row heights even.
WidgetPtr oneLine(const std::string& text, TextStyle style, Key key = {}) {
  return Text(text, {.key = std::move(key), .style = style, .maxLines = 1, .overflow = TextOverflow::ellipsis});
}

// While the removal runs, a spinner takes the place of the button, so the row offers nothing to
// tap a second time. The address is part of the key, which tells the buttons of different rows
// apart.
WidgetPtr removeButton(const std::string& email, bool removing, std::function<void()> onRemove) {
  if (removing) return spinner(20);
  return GestureDetector({.onTap = [onRemove = std::move(onRemove)] {
                            AppHaptics::tap();
                            onRemove();
                          },
                          .child = Container({.key = ValueKey("share_remove_" + email), .child = shareIcon("minus-circle", kOthersMuted, 20)})});
}

// Used by both pages, so a change here shows in the main page's access list and in the invitation
// page's boxes. The address expands and pushes the button to the right edge.
WidgetPtr inviteeRow(const std::string& email, bool removing, std::function<void()> onRemove) {
  return Padding(EdgeInsets::symmetric(14, 10),
                 Row({.spacing = 8,
                      .children = {Expanded(oneLine(email, TextStyle{.fontSize = 15, .color = kOthersInk})),
                                   removeButton(email, removing, std::move(onRemove))}}));
}

// Draws one choice as a radio-style card. The mark on the right is a 16 wide circle made of border
// alone: a 5 wide ring leaves a 6 wide centre (16 - 2 * 5) and reads as chosen, a 1.5 wide ring
// leaves 13 and reads as empty. The card keeps its tap handler while the spinner shows, so
// handling a repeated tap is up to onTap.
WidgetPtr accessOptionCard(const std::string& keyName, const std::string& icon, const std::string& title, const std::string& subtitle,
                           bool selected, bool inProgress, std::function<void()> onTap) {
  WidgetPtr trailing = inProgress ? spinner(16)
                                  : Container({.decoration = BoxDecoration{.border = Border::all(selected ? 5 : 1.5,
                                                                                                  selected ? kOthersAccent.value() : kOthersBorder.value()),
                                                                           .shape = BoxShape::circle},
                                               .width = 16,
                                               .height = 16});
  return GestureDetector(
      {.onTap = std::move(onTap),
       .child = Container({.key = ValueKey(keyName),
                           .padding = EdgeInsets::all(12),
                           .decoration = BoxDecoration{.color = selected ? kOthersTint.value() : kOthersCard.value(),
                                                       .border = Border::all(1, selected ? kOthersAccent.value() : kOthersBorder.value()),
                                                       .borderRadius = BorderRadius::circular(12)},
                           .child = Row({.spacing = 12,
                                         .children = {leadingCircle(icon, selected),
                                                      Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                                       .spacing = 2,
                                                                       .children = {oneLine(title, TextStyle{.fontSize = 15,
                                                                                                             .fontWeight = FontWeight::w600,
                                                                                                             .color = kOthersInk}),
                                                                                    Text(subtitle, {.style = TextStyle{.fontSize = 13,
                                                                                                                      .color = kOthersMuted}})}})),
                                                      trailing}})})});
}

class ShareWithOthersSheetView : public StatefulWidget {
 public:
  // The note is kept as it was when the sheet opened. Later changes don't arrive through this
  // widget but through the live note that the state watches.
  ShareWithOthersSheetView(Note note, NoteOutputType kind)
      : StatefulWidget(ValueKey("share_with_others_sheet")), note(std::move(note)), kind(kind) {}
  std::unique_ptr<StateBase> createState() const override;
  Note note;
  NoteOutputType kind;
};

// Connects the controller to the app. The controller decides page, access mode and running
// operations; this state hands it its dependencies as callbacks, rebuilds when it reports a
// change, and reads everything it draws back from it. Two more sources trigger a rebuild: the live
// note and the list of access requests.
class ShareWithOthersSheetState : public ConsumerState<ShareWithOthersSheetView> {
 public:
  // The order matters: the live note comes first because the dependency callbacks capture it, then
  // the requests, then the text field, and the controller last because it takes over the finished
  // dependencies. The listeners registered on the way use controller_, so they count on running
  // only after it has been set.
  void initState() override {
    ConsumerState::initState();
    auto& container = ProviderScope::containerOf(context());
    ProviderContainer* c = &container;
    const Note& note = widget().note;
    // A sample note gets no live note, so live_ and unlisten_ stay empty for it. The callbacks
    // below test for that.
    if (!note.isSampleNote) {
      live_ = container.read(singleNoteFamilyProvider)->watch(note.id);
      // The callbacks capture this as a raw pointer, which may dangle once the state is gone. The
      // shared flag outlives the state, so each callback tests it before touching any member;
      // testing mounted() first would already read the state.
      auto alive = alive_;
      unlisten_ = live_->addListener([this, alive](const SingleNote::State&) {
        if (!*alive || !mounted()) return;
        // The controller hears of the new note before the rebuild is requested, because the build
        // takes its values from the controller.
        controller_->noteSeen();
        setState([] {});
      });
    }
    // Holding this handle is what keeps the request list alive: the registry behind the function
    // stores only a weak pointer. Another watcher of the same note shares the same handle.
    requests_ = watchNoteAccessRequests(context(), note);
    {
      auto alive = alive_;
      unlistenRequests_ = requests_->addListener([this, alive] {
        if (*alive && mounted()) setState([] {});
      });
    }
    auto services = container.read(noteShareServicesProvider);
    auto banners = container.read(globalNotificationManagerProvider);
    // A local copy for the closures below, so that they hold the live note themselves and need
    // neither this nor the alive flag.
    std::shared_ptr<SingleNote> live = live_;
    ShareWithOthersDeps deps;
    // Yields nothing both for a sample note and for a live note that has no value yet; the caller
    // can't tell the two apart here.
    deps.liveNote = [live]() -> std::optional<Note> {
      if (!live || !live->state().note) return std::nullopt;
      return *live->state().note;
    };
    // The refusal travels as a failed future instead of a thrown exception, so the controller
    // meets it in the same place as a failed server call.
    auto sampleRefusal = [] { return std::make_exception_ptr(std::runtime_error("Sample notes cannot be shared")); };
    // The next four operations share one pattern: with a live note they forward to it, and without
    // one, which means a sample note, they return the refusal. An operation added here needs the
    // same test, since live is null for samples.
    deps.createWebUrl = [live, sampleRefusal](std::string id) {
      return live ? live->createWebUrl(id) : Future<CreateWebUrlResponse>::error(sampleRefusal());
    };
    deps.updateWebUrlActive = [live, sampleRefusal](std::string id, bool active) {
      return live ? live->updateWebUrlActive(id, active) : Future<UpdateWebUrlActiveResponse>::error(sampleRefusal());
    };
    deps.shareNoteWithUser = [live, sampleRefusal](std::string id, std::string email) {
      return live ? live->shareNoteWithUser(id, email) : Future<NoteOperationResponse>::error(sampleRefusal());
    };
    deps.unshareNoteWithUser = [live, sampleRefusal](std::string id, std::string email) {
      return live ? live->unshareNoteWithUser(id, email) : Future<NoteOperationResponse>::error(sampleRefusal());
    };
    // Resolving goes straight to the functions service and not through the live note. The service
    // is read from the container at each call, so the container behind c has to outlive the
    // controller.
    deps.resolveAccessRequest = [c](std::string id, std::string uid, std::string action) {
      return c->read(firebaseFunctionsProvider)->resolveNoteAccessRequest(id, uid, action);
    };
    auto alive = alive_;
    // The closure owns a reference to the request handle, so the handle stays alive as long as the
    // controller's dependencies do, even after this state has let go of its own.
    deps.removeRequestEntry = [requests = requests_](const std::string& uid) { requests->removeEntry(uid); };
    // The text goes to the platform side as a "setText" call with a JSON object holding it under
    // "text". The result is ignored, so this callback reports neither success nor failure to its
    // caller.
    deps.copyText = [](const std::string& text) {
      MethodChannel("tessivane/clipboard").invokeMethod("setText", nlohmann::json{{"text", text}}).ignore();
    };
    deps.share = services->share;
    deps.recordSuccessfulShare = services->recordSuccessfulShare;
    deps.requestRatingAfterShare = services->requestRatingAfterShare;
    deps.log = services->log;
    deps.showError = [banners](const std::string& text) { banners->showError(text); };
    deps.showSuccess = [banners](const std::string& text) { banners->showSuccess(text); };
    // Read from the auth state at each call, so a change of account while the sheet is open is
    // seen. Without a signed-in user the result is empty.
    deps.userEmail = [c]() -> std::optional<std::string> {
      const AuthUser& user = c->read(authNotifierProvider);
      return user ? user->email : std::nullopt;
    };
    deps.webAppUrl = [c] { return readFlag(*c, AppFlags::tessivaneForWebUrl); };
    // The dialog is opened on the root navigator's context and not on the sheet's own, so it
    // doesn't depend on the sheet still being there when the callback runs.
    BuildContext* root = &Navigator::of(context(), true).context();
    deps.openWebAppDialog = [root] { openTessivaneForWebDialogWithAnonGuard(*root).ignore(); };
    // Writes only when the text differs. The field's listener passes its text to the controller,
    // and the controller can set the field from here; without the comparison an equal text would
    // be written again and could send the two round in a circle.
    deps.setEmailField = [this, alive](const std::string& text) {
      if (*alive && emailField_->text() != text) emailField_->setText(text);
    };
    deps.selectionHaptic = [] { AppHaptics::selection(); };
    // The controller's one way to ask for a rebuild. It may be called after an operation that
    // ended when the sheet was already closed; the two tests turn that into nothing.
    deps.changed = [this, alive] {
      if (*alive && mounted()) setState([] {});
    };
    // The field must exist before the controller is created, because setEmailField dereferences
    // it.
    emailField_ = std::make_unique<TextEditingController>("");
    controller_ = std::make_shared<ShareWithOthersController>(note, widget().kind, shareOthersText(context()), std::move(deps));
    // Typing flows this way: the field changes, the controller gets the text, and the next build
    // asks it through emailValid() whether the invite button is enabled.
    emailField_->addListener([this, alive] {
      if (*alive) controller_->setEmailText(emailField_->text());
    });
    // Lets the controller take in a note that was already loaded before the listener was added;
    // the listener reports later changes only.
    controller_->noteSeen();
  }

  // Clearing the flag comes first, so that callbacks set off by the steps below, or arriving
  // later, do nothing. The controller is ended before the listeners are removed, and the base
  // class goes last.
  void dispose() override {
    *alive_ = false;
    // A sheet whose opening failed part-way has no controller to end.
    if (controller_) controller_->dispose();
    // Empty for a sample note, which has no live note to stop listening to. Calling an empty
    // std::function would throw, hence the test.
    if (unlisten_) unlisten_();
    if (unlistenRequests_) unlistenRequests_();
    ConsumerState::dispose();
  }

  // Builds the page the controller is on, wraps it in the page transition and the height
  // animation, and keeps the whole above the keyboard. Both pages come from the same controller,
  // so what was done on one shows on the other.
  WidgetPtr buildWithRef(BuildContext& context) override {
    // Has to run before any colour is read: the helpers resolve the palette to plain colours while
    // building.
    page_palette::followPageBrightness(context);
    const L10nPtr l = shareOthersText(context);
    const auto* mq = MediaQuery::maybeOf(context);
    const double keyboard = mq ? mq->viewInsets.bottom : 0;
    // The sheet may use nine tenths of the space the keyboard leaves free, and the keyboard's
    // height is added back because it is part of the container as bottom padding. On an 800 high
    // screen with a 300 high keyboard that is (800 - 300) * 0.9 + 300 = 750, of which 450 remain
    // for the page. Without screen data the limit is a fixed 800.
    const double maxHeight = mq ? (mq->size.height - keyboard) * 0.9 + keyboard : 800;
    // The flag picks the page and also the key of the container around it. A rebuild on the same
    // page keeps its key, and only a page change brings a new one, which separates a mere update
    // from a transition.
    const bool main = controller_->page() == SharePage::main;
    // Back on the main page: its scroll view is new, and takes the place the user left it at.
    if (main && !wasMain_) mainScroll_.jumpTo(mainScroll_.offset());
    // Remembered for the next build, so the jump above happens once on each return to the main
    // page and not on every rebuild, where it would interfere with the user's scrolling.
    wasMain_ = main;
    // A page change cross-fades while the new page slides in from 15% of its width (from the
    // right towards the invitation page, from the left back).
    WidgetPtr pages = TransitionSwitcher(
                                       {.key = ValueKey("share_sheet_pages"),
                                        .duration = std::chrono::milliseconds(250),
                                        .switchInCurve = Curves::easeOutCubic,
                                        .switchOutCurve = Curves::easeInCubic,
                                        .alignment = Alignment::topCenter(),
                                        .pose = slideFadePose(controller_->pageDirection() > 0, 0.15),
                                        .child = Container({.key = ValueKey(main ? "share_main_page" : "share_invite_page"),
                                                            .width = mq ? std::optional<double>(mq->size.width) : std::nullopt,
                                                            .child = main ? mainPage(context, *l) : invitePage(context, *l)})});
    // The sheet's height follows the new page.
    WidgetPtr page = AnimatedSize({.key = ValueKey("share_sheet_height"),
                                   .duration = std::chrono::milliseconds(250),
                                   .curve = Curves::easeInOutCubic,
                                   .alignment = Alignment::topCenter(),
                                   .child = pages});
    // The bottom padding equals the keyboard's height and lifts the buttons above it. Only the top
    // corners are rounded, since the sheet sits on the lower edge of the screen, and the safe area
    // leaves out the top for the same reason.
    return Container({.padding = EdgeInsets::fromLTRB(0, 0, 0, keyboard),
                      .decoration = BoxDecoration{.color = kOthersCard, .borderRadius = BorderRadius::vertical(20, 0)},
                      .width = mq ? std::optional<double>(mq->size.width) : std::nullopt,
                      .maxHeight = maxHeight,
                      .child = SafeArea({.top = false, .child = page})});
  }

 private:
  // Does nothing once the sheet is out of the tree, where its context could no longer lead to the
  // navigator.
  void close() {
    if (mounted()) Navigator::pop(context());
  }

  // The invitation page; its e-mail field takes the focus (and the keyboard rises) once the page
  // has slid in, if the sheet is still on it.
  void openInvitePage() {
    controller_->goToInvitePage();
    // The delay of 260 ms is just longer than the 250 ms page transition; keep it above that
    // duration if the transition changes. The timer isn't cancelled on leaving, so the callback
    // tests for itself that the state lives and that the user hasn't gone back in the meantime.
    Timer::run(std::chrono::milliseconds(260), [this, alive = alive_] {
      if (*alive && mounted() && controller_->page() == SharePage::invite) emailFocus_.requestFocus();
    });
  }

  // Gives up the focus before changing the page, so the keyboard isn't left up for a field that is
  // sliding away.
  void backToMainPage() {
    emailFocus_.unfocus();
    controller_->goBackToMainPage();
  }

  // Lists the two access modes, the row that leads to the invitation page, the open access
  // requests and the people with access; the last two sections appear only when they have
  // something to show. The button callbacks capture the controller by shared pointer, so a tap
  // works on a live object whatever happens to this state.
  WidgetPtr mainPage(BuildContext& context, const AppLocalizations& l) {
    auto c = controller_;
    const ShareAccessMode mode = c->effectiveMode();
    // A mode change is under way while a pending mode is set. The spinner then goes to the card
    // that effectiveMode() names, and the other card keeps its plain mark.
    const bool busy = c->pendingMode().has_value();
    WidgetList body{
        accessOptionCard("share_mode_anyone", "link", l.shareOthers_publicLinkAnyone(), l.shareOthers_viewOnly(),
                         mode == ShareAccessMode::anyoneWithLink, busy && mode == ShareAccessMode::anyoneWithLink,
                         [c] { c->selectAccessMode(ShareAccessMode::anyoneWithLink); }),
        SizedBox({.height = 12}),
        accessOptionCard("share_mode_only_you", "lock", l.shareOthers_onlyYou(), l.shareOthers_onlyYouSubtitle(),
                         mode == ShareAccessMode::onlyYou, busy && mode == ShareAccessMode::onlyYou,
                         [c] { c->selectAccessMode(ShareAccessMode::onlyYou); }),
        Padding(EdgeInsets::symmetric(0, 16), divider()),
        sectionTitle(l.shareOthers_inviteLabel()),
        GestureDetector({.onTap =
                             [this] {
                               AppHaptics::tap();
                               openInvitePage();
                             },
                         .child = Container({.key = ValueKey("share_add_email_row"),
                                             .padding = EdgeInsets::all(12),
                                             .decoration = BoxDecoration{.border = Border::all(1, kOthersBorder),
                                                                         .borderRadius = BorderRadius::circular(12)},
                                             .child = Row({.spacing = 12,
                                                           .children = {leadingCircle("envelope", false),
                                                                        Expanded(oneLine(l.shareOthers_emailHint(),
                                                                                         TextStyle{.fontSize = 15, .color = kOthersInk})),
                                                                        shareIcon("caret-right", kOthersMuted)}})})})};
    // An empty optional means the list hasn't been loaded; a list without entries means it has
    // been loaded and there are no requests. The difference matters for the placeholders below.
    const auto& loaded = requests_->requests();
    // The controller is told whether loading is still going on and decides how many placeholder
    // rows to draw. With zero rows and no requests the whole section, title included, is left out.
    const int skeletons = c->skeletonCount(!loaded.has_value());
    const std::vector<NoteAccessRequestEntry> requests = loaded.value_or(std::vector<NoteAccessRequestEntry>{});
    if (!requests.empty() || skeletons > 0) {
      body.push_back(sectionTitle(l.shareOthers_accessRequests()));
      WidgetList rows;
      // Real requests win over placeholders: as soon as one entry is there, the skeleton branch is
      // skipped even if the count is above zero.
      if (requests.empty()) {
        for (int i = 0; i < skeletons; ++i) {
          if (i > 0) rows.push_back(divider());
          // A grey bar in place of a line of text. Two of them, 120 and 180 wide, stand for name
          // and address, and the 72 by 28 box after them for the buttons.
          auto bar = [](double w, double h) {
            return Container({.decoration = BoxDecoration{.color = kOthersBorder, .borderRadius = BorderRadius::circular(8)},
                              .width = w,
                              .height = h});
          };
          rows.push_back(Padding(EdgeInsets::all(14),
                                 Row({.children = {Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                                    .spacing = 6,
                                                                    .children = {bar(120, 12), bar(180, 10)}})),
                                                   Container({.decoration = BoxDecoration{.color = kOthersBorder,
                                                                                          .borderRadius = BorderRadius::circular(14)},
                                                              .width = 72,
                                                              .height = 28})}})));
        }
        body.push_back(borderedGroup(std::move(rows), 200, ValueKey("share_requests_skeleton")));
      } else {
        for (std::size_t i = 0; i < requests.size(); ++i) {
          const NoteAccessRequestEntry& r = requests[i];
          if (i > 0) rows.push_back(divider());
          // Tracked per requester, so answering one request leaves the buttons of the others
          // usable.
          const bool resolving = c->resolvingRequesterUids().count(r.requesterUid) > 0;
          // Copied because the tap handlers run after this build has ended, when the local list
          // that r refers to no longer exists.
          const std::string uid = r.requesterUid;
          // The spinner replaces approve and dismiss together, so a request that is being answered
          // can't be given a second, contrary answer from this row. Both buttons use the same
          // controller call and differ in the action text.
          WidgetPtr trailing =
              resolving ? spinner(20)
                        : Row({.mainAxisSize = MainAxisSize::min,
                               .spacing = 4,
                               .children = {GestureDetector({.onTap = [c, uid] { c->resolveAccessRequest(uid, "approve").ignore(); },
                                                             .child = Container({.key = ValueKey("share_approve_" + uid),
                                                                                 .padding = EdgeInsets::symmetric(14, 6),
                                                                                 .decoration = BoxDecoration{.color = kOthersAccentFill,
                                                                                                             .borderRadius = BorderRadius::circular(16)},
                                                                                 .child = Text(l.shareOthers_approveRequest(),
                                                                                               {.style = TextStyle{.fontSize = 14,
                                                                                                                   .fontWeight = FontWeight::w600,
                                                                                                                   .color = Colors::white}})})}),
                                            GestureDetector({.onTap = [c, uid] { c->resolveAccessRequest(uid, "dismiss").ignore(); },
                                                             .child = Semantics(l.shareOthers_dismissRequest(),
                                                                                Container({.key = ValueKey("share_dismiss_" + uid),
                                                                                           .padding = EdgeInsets::all(6),
                                                                                           .child = shareIcon("x", kOthersMuted, 16, true)}))})}});
          // A requester without a name is shown by address, so the address then stands on both
          // lines of the row.
          rows.push_back(Padding(EdgeInsets::symmetric(14, 10),
                                 Row({.spacing = 8,
                                      .children = {Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                                    .spacing = 2,
                                                                    .children = {oneLine(r.requesterName.value_or(r.requesterEmail),
                                                                                         TextStyle{.fontSize = 15,
                                                                                                   .fontWeight = FontWeight::w600,
                                                                                                   .color = kOthersInk}),
                                                                                 oneLine(r.requesterEmail,
                                                                                         TextStyle{.fontSize = 13, .color = kOthersMuted})}})),
                                                   trailing}})));
        }
        // The key differs from the skeleton's, which marks the loaded list as a different box and
        // not as an update of the placeholders.
        body.push_back(borderedGroup(std::move(rows), 200, ValueKey("share_requests")));
      }
    }
    const std::vector<std::string> invitees = c->invitees();
    // The list of people appears only once somebody has been invited. A note shared with nobody
    // doesn't show the owner alone.
    if (!invitees.empty()) {
      body.push_back(sectionTitle(l.shareOthers_whoHasAccess()));
      // The owner's row is always first and has no remove button. Because of it each invitee can
      // be preceded by a divider without a test for the first row, unlike in the request list.
      WidgetList rows{Padding(EdgeInsets::symmetric(14, 12),
                              Row({.children = {Expanded(Text(l.shareOthers_you(), {.style = TextStyle{.fontSize = 15, .color = kOthersInk}})),
                                                Text(l.shareOthers_ownerBadge(), {.style = TextStyle{.fontSize = 13, .color = kOthersMuted}})}}))};
      for (const std::string& email : invitees) {
        rows.push_back(divider());
        // The address is captured by value, since the handler outlives both the loop and the local
        // list. Whether the row shows a spinner is looked up per address, so several removals can
        // be shown at once.
        rows.push_back(inviteeRow(email, c->removingEmails().count(email) > 0, [c, email] { c->removePerson(email).ignore(); }));
      }
      body.push_back(borderedGroup(std::move(rows), 260, ValueKey("share_who_has_access")));
    }
    // The share button shows a loading state while the controller creates the link; the round copy
    // button beside it has none. The scroll controller is passed in because this page's position
    // has to survive a visit to the invitation page.
    return sharePage(SheetHeader({.title = l.shareOthers_title(),
                                  .subtitle = l.shareOthers_subtitle(),
                                  .onClose = [this] { close(); },
                                  .showDragHandle = true}),
                     std::move(body),
                     Row({.spacing = 12,
                                   .children = {Expanded(ReusableElevatedButton({.key = ValueKey("share_link_button"),
                                                                                 .onPressed = [c] { c->shareLink().ignore(); },
                                                                                 .label = l.shareOthers_shareButton(),
                                                                                 .icon = shareIcon("share-network", Colors::white, 18),
                                                                                 .isLoading = c->isCreatingLink(),
                                                                                 .isExpanded = true})),
                                                GestureDetector({.onTap =
                                                                     [c] {
                                                                       AppHaptics::tap();
                                                                       c->copyLink().ignore();
                                                                     },
                                                                 .child = Semantics(l.shareOthers_copyLink(),
                                                                                    Container({.key = ValueKey("share_copy_link"),
                                                                                               .alignment = Alignment::center(),
                                                                                               .decoration = BoxDecoration{.color = kOthersCard,
                                                                                                                           .border = Border::all(1, kOthersBorder),
                                                                                                                           .boxShadow = color(context).containerBoxShadow(),
                                                                                                                           .shape = BoxShape::circle},
                                                                                               .width = 56,
                                                                                               .height = 56,
                                                                                               .child = shareIcon("copy", kOthersInk, 24)}))})}}),
                     &mainScroll_);
  }

  // Shows the people already invited above the address field, so an address that was just added
  // turns up on the same page. No scroll controller is passed, so this state doesn't keep the
  // page's position.
  WidgetPtr invitePage(BuildContext&, const AppLocalizations& l) {
    auto c = controller_;
    WidgetList body;
    const std::vector<std::string> invitees = c->invitees();
    if (!invitees.empty()) {
      body.push_back(Padding(EdgeInsets::fromLTRB(0, 0, 0, 8),
                             Text(l.shareOthers_invitees(), {.style = TextStyle{.fontSize = 14, .color = kOthersMuted}})));
      // Here each person gets a separate box in the page's own scrolling, where the main page puts
      // them all into one box of limited height.
      for (const std::string& email : invitees)
        body.push_back(Padding(EdgeInsets::fromLTRB(0, 0, 0, 8),
                               Container({.decoration = BoxDecoration{.border = Border::all(1, kOthersBorder),
                                                                      .borderRadius = BorderRadius::circular(12)},
                                          .child = inviteeRow(email, c->removingEmails().count(email) > 0,
                                                              [c, email] { c->removePerson(email).ignore(); })})));
      body.push_back(Padding(EdgeInsets::symmetric(0, 8), divider()));
    }
    // Taken once per build and used twice: it enables the button below and guards the keyboard's
    // done key, so both ways of sending follow the same rule. The done handler holds the value of
    // the build it came from, and depends on a rebuild after each change of validity.
    const bool valid = c->emailValid();
    // The field receives plain pointers to the text controller and the focus node. Both are
    // members of this state and not locals, so they stay valid across rebuilds and page changes.
    body.push_back(Container({.padding = EdgeInsets::symmetric(14, 4),
                              .decoration = BoxDecoration{.border = Border::all(1, kOthersBorder), .borderRadius = BorderRadius::circular(12)},
                              .child = TextField({.key = ValueKey("share_invite_email"),
                                                  .controller = emailField_.get(),
                                                  .focusNode = &emailFocus_,
                                                  .decoration = {.hintText = l.shareOthers_emailHint(),
                                                                 .hintStyle = TextStyle{.color = page_palette::fieldHint}},
                                                  .style = TextStyle{.color = page_palette::fieldInk},
                                                  .keyboardType = TextInputType::emailAddress,
                                                  .textInputAction = TextInputAction::done,
                                                  .onSubmitted = [c, valid](const std::string&) {
                                                    // An invalid address is passed over without a
                                                    // message; the text stays in the field to be
                                                    // corrected.
                                                    if (valid) c->inviteEmail().ignore();
                                                  }})}));
    // Unlike the main page's header this one has a back action. Back returns to the main page and
    // leaves the sheet open, close ends the whole sheet.
    return sharePage(SheetHeader({.title = l.shareOthers_inviteLabel(),
                                  .onBack = [this] { backToMainPage(); },
                                  .onClose = [this] { close(); },
                                  .showDragHandle = true}),
                     std::move(body),
                     ReusableElevatedButton({.key = ValueKey("share_invite_button"),
                                             .onPressed = [c] { c->inviteEmail().ignore(); },
                                             .label = l.shareOthers_inviteButton(),
                                             .isEnabled = valid,
                                             .isLoading = c->isInviting(),
                                             .isExpanded = true}));
  }

  // Shared because the tap handlers of built widgets hold copies. It can therefore outlive this
  // state, which is why dispose() ends it explicitly and doesn't just drop the pointer.
  std::shared_ptr<ShareWithOthersController> controller_;
  std::unique_ptr<TextEditingController> emailField_;
  FocusNode emailFocus_;
  // Null for a sample note, and otherwise held for as long as the sheet is open.
  std::shared_ptr<SingleNote> live_;
  std::function<void()> unlisten_;
  // The sheet's strong reference to the request list. Where no other holder remains, releasing it
  // ends the watch on the note's request count.
  std::shared_ptr<NoteAccessRequests> requests_;
  std::function<void()> unlistenRequests_;
  // Lives in the state and not in the page, so the offset is still known when the main page is
  // built again after the invitation page.
  ScrollController mainScroll_;
  // Starts as true so that the first build, which has no earlier position to return to, doesn't
  // jump.
  bool wasMain_ = true;
  // True until dispose(). Callbacks hold copies of the pointer, not of the value, so one write
  // reaches them all.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> ShareWithOthersSheetView::createState() const { return std::make_unique<ShareWithOthersSheetState>(); }

// ---- the web app's dialog ----

class WebAppDialogView : public StatefulWidget {
 public:
  WebAppDialogView() : StatefulWidget(ValueKey("tessivane_for_web_dialog")) {}
  std::unique_ptr<StateBase> createState() const override;
};

// The dialog has two buttons, and each logs its own event before popping: the cross logs a
// dismissal, the main button a continue with the web address. Leaving the dialog in another way
// logs nothing here.
class WebAppDialogState : public ConsumerState<WebAppDialogView> {
 public:
  void initState() override {
    ConsumerState::initState();
    // Logged on creation and not in the build, so that one opening counts once however often the
    // dialog is rebuilt.
    log(SettingsEvents::tessivaneForWebDialogShownEvent());
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const L10nPtr l = shareOthersText(context);
    // The button handlers run after the build and pop the dialog through this pointer, so it has
    // to be the dialog's own context.
    BuildContext* dialog = &context;
    return Center(Container(
        {.padding = EdgeInsets::all(20),
         .decoration = BoxDecoration{.color = kOthersCard, .borderRadius = BorderRadius::circular(20)},
         .width = 340,
         .child = Column(
             {.mainAxisSize = MainAxisSize::min,
              .spacing = 16,
              .children = {Align(Alignment::centerRight(),
                                  GestureDetector({.onTap =
                                                                [this, dialog] {
                                                                  log(SettingsEvents::tessivaneForWebDialogDismissedEvent());
                                                                  Navigator::pop(*dialog);
                                                                },
                                                            .child = Container({.key = ValueKey("tessivane_for_web_close"),
                                                                                .child = shareIcon("x", kOthersInk, 20, true)})})),
                           Container({.alignment = Alignment::center(),
                                      .decoration = BoxDecoration{.color = kOthersTint, .shape = BoxShape::circle},
                                      .width = 64,
                                      .height = 64,
                                      .child = shareIcon("desktop-tower", kOthersAccent, 28)}),
                           Text(l->tessivaneForWeb_dialogTitle(),
                                {.style = TextStyle{.fontSize = 22, .fontWeight = FontWeight::w700, .color = kOthersInk},
                                 .textAlign = TextAlign::center}),
                           Container({.padding = EdgeInsets::all(12),
                                      .decoration = BoxDecoration{.border = Border::all(1, kOthersBorder),
                                                                  .borderRadius = BorderRadius::circular(12)},
                                      .child = Row({.spacing = 12,
                                                    .children = {Container({.alignment = Alignment::center(),
                                                                            .decoration = BoxDecoration{.color = kOthersTint,
                                                                                                        .borderRadius = BorderRadius::circular(8)},
                                                                            .width = 36,
                                                                            .height = 36,
                                                                            .child = shareIcon("rocket-launch", kOthersAccent, 18)}),
                                                                 Expanded(Text(l->tessivaneForWeb_dialogBenefit(),
                                                                               {.style = TextStyle{.fontSize = 14, .color = kOthersInk}}))}})}),
                           ReusableElevatedButton({.key = ValueKey("tessivane_for_web_cta"),
                                                   .onPressed = [this, dialog] { continueTapped(*dialog); },
                                                   .label = l->tessivaneForWeb_cta(),
                                                   .isExpanded = true})}})}));
  }

 private:
  // Logging is optional: with no services, or with services that have no log function, the event
  // is dropped silently and the dialog goes on working.
  void log(const LoggingEvent& event) {
    auto services = ProviderScope::containerOf(context()).read(noteShareServicesProvider);
    if (services && services->log) services->log(event);
  }
  // Collects everything it needs from the context first, then closes the dialog, then opens the
  // web app. After the pop this state may be on its way out, so nothing below that step should use
  // context().
  void continueTapped(BuildContext& dialog) {
    const std::optional<std::string> url = readFlag(ProviderScope::containerOf(context()), AppFlags::tessivaneForWebUrl);
    // The tap is logged even when no address is configured, with an empty text in its place. In
    // that case the dialog just closes and nothing is opened.
    log(SettingsEvents::tessivaneForWebDialogContinueTappedEvent(url.value_or("")));
    // Taken before the pop because the handoff service is read from it afterwards.
    ProviderContainer& container = ProviderScope::containerOf(context());
    Navigator::pop(dialog);
    // The web app opens with the user signed in there (a one-time code rides along).
    if (url) container.read(webHandoffServiceProvider)->openWeb("tessivane_for_web", *url).ignore();
  }
};

std::unique_ptr<StateBase> WebAppDialogView::createState() const { return std::make_unique<WebAppDialogState>(); }

}  // namespace

// Opens the sheet for the note and the output type selected at that moment. The sheet's own result
// is dropped, so callers learn that it has closed but not how.
Future<void> showShareWithOthersBottomSheet(BuildContext& context, Note note, NoteOutputType selectedOutputType) {
  SheetArgs args;
  // Lets the sheet be as tall as its content asks for; the limit comes from the maximum height the
  // view works out itself.
  args.isScrollControlled = true;
  // Fully transparent, so that the rounded top corners drawn by the view aren't filled in by a
  // background behind them.
  args.backgroundColor = Color(0x00000000);
  args.useRootNavigator = true;
  // The builder owns the note and gives the view a copy each time, so it can be run again without
  // finding the note moved away.
  return showModalBottomSheet<bool>(
             context,
             [note = std::move(note), selectedOutputType](BuildContext&) -> WidgetPtr {
               return ShareWithOthersSheetView(note, selectedOutputType);
             },
             args)
      .then([](const std::optional<bool>&) {});
}

Future<void> showTessivaneForWebDialog(BuildContext& context) {
  return showDialog<bool>(context, [](BuildContext&) -> WidgetPtr { return WebAppDialogView(); })
      .then([](const std::optional<bool>&) {});
}

namespace {

// The access-request handles alive in the app, by note id.
struct AccessRequestHandles {
  // The pointers are weak, so being listed here doesn't keep a handle alive. An entry can thus be
  // expired and must be locked before use.
  std::map<std::string, std::weak_ptr<NoteAccessRequests>> byNote;
};

// Keeps one registry per provider container, which is what makes separate callers find each
// other's handles.
const Provider<std::shared_ptr<AccessRequestHandles>> accessRequestHandlesProvider(
    [](Ref&) { return std::make_shared<AccessRequestHandles>(); }, {.name = "noteAccessRequestsProvider"});

}  // namespace

// Returns the one handle per note that all current watchers share, creating it for the first of
// them. The caller must keep the returned pointer: when the last one goes, the handle ends, and a
// later call starts afresh with a new one.
std::shared_ptr<NoteAccessRequests> watchNoteAccessRequests(BuildContext& context, const Note& note) {
  auto& container = ProviderScope::containerOf(context);
  auto handles = container.read(accessRequestHandlesProvider);
  // An entry whose handle has expired is treated like a missing one: the code goes on and
  // overwrites it with the new handle below.
  if (auto it = handles->byNote.find(note.id); it != handles->byNote.end())
    if (auto held = it->second.lock()) return held;
  auto functions = container.read(firebaseFunctionsProvider);
  const std::string id = note.id;
  // The handle calls this to load its entries and passes the count it expects. Without a functions
  // service the load succeeds with an empty list, so the sheet shows no requests and no error. The
  // id is a copy because note is only a reference to the caller's object.
  auto requests = std::make_shared<NoteAccessRequests>([id, functions](std::int64_t count) {
    return functions ? fetchNoteAccessRequests(id, count, *functions) : Future<std::vector<NoteAccessRequestEntry>>::value({});
  });
  // Registered before the sample-note branch, so handles of sample notes are shared as well.
  handles->byNote[note.id] = requests;
  if (note.isSampleNote) {
    // With a count of zero set at once and no live note attached, a sample note's handle has no
    // source that could raise the count later.
    requests->countIs(0);
    return requests;
  }
  // The live note's count decides; the note as opened stands in until the live one has a value.
  std::shared_ptr<SingleNote> live = container.read(singleNoteFamilyProvider)->watch(note.id);
  // The listener must not own the handle. The handle's dispose callback owns the live note, and
  // the live note owns the listener; a strong pointer here would close that circle, and the handle
  // would never be released.
  std::weak_ptr<NoteAccessRequests> weak = requests;
  // A state without a note is skipped, so the last known count stands while the note is missing. A
  // note that has no count at all is taken as having zero requests.
  auto unlisten = live->addListener([weak](const SingleNote::State& state) {
    if (auto r = weak.lock(); r && state.note) r->countIs(state.note->pendingAccessRequestCount.value_or(0));
  });
  // Weak, so that a handle outliving the registry doesn't keep it in memory just for its own
  // clean-up.
  std::weak_ptr<AccessRequestHandles> registry = handles;
  // Runs when the handle ends: it stops the listener and removes the registry entry. The closure
  // also holds the live note, which keeps it watched for as long as the handle exists. The entry
  // is erased only if expired: if a new handle has already been registered for the same note, the
  // entry belongs to that one and must stay.
  requests->onDispose([live, unlisten, registry, id] {
    unlisten();
    if (auto h = registry.lock())
      if (auto it = h->byNote.find(id); it != h->byNote.end() && it->second.expired()) h->byNote.erase(it);
  });
  const Note& now = live->state().note ? *live->state().note : note;
  // Sets the starting count by hand, since the listener speaks up only on a change. It was added
  // before this read, so a change isn't lost between the two. A live note with 2 pending requests
  // gives 2 here even if the note as opened said 0.
  requests->countIs(now.pendingAccessRequestCount.value_or(0));
  return requests;
}

// Shows the dialog directly to a user with a full account and sends a guest, or somebody not
// signed in, through account linking first. Everything runs on the root navigator's context, so
// the sheet or page that called may close in the meantime.
Future<void> openTessivaneForWebDialogWithAnonGuard(BuildContext& context) {
  BuildContext* root = &Navigator::of(context, true).context();
  auto& container = ProviderScope::containerOf(*root);
  const AuthUser& user = container.read(authNotifierProvider);
  if (user && !user->isAnonymous) return showTessivaneForWebDialog(*root);
  // A guest cannot be signed in on the web: linking an account comes first.
  if (auto services = container.read(noteShareServicesProvider); services && services->log)
    services->log(SettingsEvents::tessivaneForWebLinkAccountShownEvent());
  auto host = container.read(featureIntroHostProvider);
  // Without a host, or with one that can't show the linking step, the guest gets no dialog and the
  // caller an already completed future, not an error.
  if (!host || !host->showLinkAccountForWeb) return Future<void>::value();
  // A pointer for the continuation, which runs only after the linking step has ended, when this
  // function has long returned.
  ProviderContainer* c = &container;
  return host->showLinkAccountForWeb().then([c, root] {
    // The auth state is read again because linking may have changed it. A user who gave up is
    // still anonymous and gets no dialog.
    const AuthUser& now = c->read(authNotifierProvider);
    // The dialog's future is ignored, so on this path the returned future completes when the
    // linking step is over and doesn't wait for the dialog. On the direct path above it is the
    // dialog's own future.
    if (now && !now->isAnonymous) showTessivaneForWebDialog(*root).ignore();
  });
}

}  // namespace tess::app
