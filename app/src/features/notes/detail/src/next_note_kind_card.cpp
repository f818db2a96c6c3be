// The next-note-kind card under a note's summary.
#include "detail_support.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/services/session_flags.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/notes/detail/next_note_kind.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace detail_style;

// The store is null when there is no preferences service, and computeEligibleKind dereferences it,
// so the card checks for that service before asking. The callback looks up the logging service for
// each event instead of keeping the one present at creation.
const Provider<std::shared_ptr<NextNoteKindController>> nextNoteKindControllerProvider(
    [](Ref& ref) -> std::shared_ptr<NextNoteKindController> {
      auto prefs = ref.read(sharedPrefsServiceProvider);
      return std::make_shared<NextNoteKindController>(
          prefs ? prefs->storePtr() : nullptr, [ref](const LoggingEvent& event) mutable {
            // Logging failures stop here, whether thrown at once or delivered by the future.
            // markCtaTapped logs inside the chain that the card's start callback waits on, so an
            // exception escaping from here would keep the flow from starting.
            try {
              if (auto logging = ref.read(loggingServiceProvider))
                logging->logEvent(event).catchError([](std::exception_ptr) {}).ignore();
            } catch (const std::exception&) {
            }
          });
    },
    {.name = "nextNoteKindControllerProvider"});

namespace {

// icon is a path fragment such as "regular/microphone"; the build adds the phosphor folder before
// it and ".svg" after it.
struct KindTexts {
  std::string icon, title, body, cta;
};

KindTexts textsOf(TeachableNoteKind kind, const AppLocalizations& l) {
  switch (kind) {
    case TeachableNoteKind::record:
      return {"regular/microphone", l.next_note_kind_record_title(), l.next_note_kind_record_body(), l.next_note_kind_record_cta()};
    case TeachableNoteKind::document:
      return {"regular/file-text", l.next_note_kind_document_title(), l.next_note_kind_document_body(),
              l.next_note_kind_document_cta()};
    case TeachableNoteKind::meetingBot:
      return {"regular/video-camera", l.next_note_kind_meeting_title(), l.next_note_kind_meeting_body(),
              l.next_note_kind_meeting_cta()};
    case TeachableNoteKind::text:
      return {"regular/text-aa", l.next_note_kind_text_title(), l.next_note_kind_text_body(), l.next_note_kind_text_cta()};
    case TeachableNoteKind::video:
      return {"fill/play-fill", l.next_note_kind_video_title(), l.next_note_kind_video_body(), l.next_note_kind_video_cta()};
    case TeachableNoteKind::podcast:
      return {"regular/broadcast", l.next_note_kind_podcast_title(), l.next_note_kind_podcast_body(),
              l.next_note_kind_podcast_cta()};
  }
  // Reached only by a value without a case above. It yields empty texts and an empty icon name, so
  // a new kind needs its own case.
  return {};
}

class NextNoteKindCardWidget : public StatefulWidget {
 public:
  // The base class is initialised before args, so the note id is read for the key before a is
  // moved from. a.note must not be null.
  explicit NextNoteKindCardWidget(NextNoteKindCardArgs a)
      : StatefulWidget(ValueKey("next_note_kind_card_" + a.note->id)), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  NextNoteKindCardArgs args;
};

// Decides once whether a card is due, then shows or hides it on each build. The decision and the
// dismissal live in the memo instead of this state, so a caller that passes the same memo again
// gets the same answer after the state is recreated.
class NextNoteKindCardState : public ConsumerState<NextNoteKindCardWidget> {
 public:
  void initState() override {
    ConsumerState::initState();
    memo_ = widget().args.memo;
    auto& container = ProviderScope::containerOf(context());
    controller_ = container.read(nextNoteKindControllerProvider);
    // Without a memo from the caller, the decision lasts only as long as this state. After this
    // line memo_ is not null, which the build and the tap handlers rely on.
    if (!memo_) memo_ = std::make_shared<NextNoteKindCardMemo>();
    // asked is set only once the controller and the preferences service are both there. If either
    // is missing, a later state with the same memo can still ask.
    if (memo_->asked || !controller_ || !container.read(sharedPrefsServiceProvider)) return;
    memo_->asked = true;
    NextNoteKindController::Inputs in;
    in.enabled = readFlag(container, AppFlags::isNextNoteKindCardEnabled);
    // Read once, not watched: an interruption already showing now leaves the memo without a kind,
    // and since asked is set, the card stays away for the life of that memo. One that begins later
    // is handled by the watch in buildWithRef.
    in.interruptionShown = container.read(sessionInterruptShownProvider);
    in.podcastsEnabled = readFlag(container, AppFlags::podcastsEnabled);
    in.meetingBotEnabled = readFlag(container, AppFlags::adhocMeetingBotStore);
    // The callback is optional. Without it computeEligibleKind still counts the type of the note
    // itself, so the card doesn't suggest the kind the user is looking at.
    if (widget().args.loadedInputTypes) in.loadedInputTypes = widget().args.loadedInputTypes();
    memo_->kind = controller_->computeEligibleKind(*widget().args.note, in);
  }

  void dispose() override {
    *alive_ = false;
    // Withdraws the note's displayed kind, so that reading the summary after the card has gone
    // isn't counted as an impression.
    if (controller_) controller_->clearDisplayedKind(widget().args.note->id);
    ConsumerState::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    // Watching rebuilds the card when the flag changes. An interruption hides it without touching
    // the memo, so the card comes back if the flag is cleared and it wasn't dismissed.
    const bool interrupted = ref().watch(sessionInterruptShownProvider);
    const bool visible = memo_->kind && !memo_->dismissed && !interrupted;
    const std::string& noteId = widget().args.note->id;
    // The controller counts an impression only while the card is really on screen.
    if (controller_) {
      if (visible) {
        controller_->rememberDisplayedKind(noteId, *memo_->kind);
      } else {
        controller_->clearDisplayedKind(noteId);
      }
    }
    if (!visible) return SizedBox({.height = 0});
    // Dereferencing kind relies on the early return above, as visible is true only when a kind is
    // set.
    const KindTexts t = textsOf(*memo_->kind, detailText(context));
    const auto& l = detailText(context);
    return Container(
        {.key = ValueKey("next_note_kind_card"),
         .padding = EdgeInsets::all(16),
         .decoration = BoxDecoration{.color = page_palette::card, .border = Border::all(1, line),
                                     .borderRadius = BorderRadius::circular(16)},
         .margin = EdgeInsets::fromLTRB(0, 16, 0, 0),
         .child = Column(
             {.crossAxisAlignment = CrossAxisAlignment::stretch,
              .spacing = 10,
              .children = {
                  Row({.spacing = 10,
                       .children = {Container({.alignment = Alignment::center(),
                                               .decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(10)},
                                               .width = 36,
                                               .height = 36,
                                               .child = detailIcon("assets/icons/phosphor/" + t.icon + ".svg", 20, accent)}),
                                    Expanded(Text(t.title, {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = ink},
                                                            .maxLines = 2,
                                                            .overflow = TextOverflow::ellipsis})),
                                    Semantics(l.next_note_kind_dismiss_label(),
                                              GestureDetector({.onTap = [this] { dismiss(); },
                                                               .child = Container({.key = ValueKey("next_note_kind_dismiss"),
                                                                                   .padding = EdgeInsets::all(6),
                                                                                   .child = detailIcon("assets/icons/phosphor/regular/x.svg",
                                                                                                       18, muted)})}))}}),
                  Text(t.body, {.style = TextStyle{.fontSize = 14, .color = muted}}),
                  GestureDetector({.onTap = [this] { tapCta(); },
                                   .child = Container({.key = ValueKey("next_note_kind_cta"),
                                                       .alignment = Alignment::center(),
                                                       .padding = EdgeInsets::symmetric(16, 12),
                                                       .decoration = BoxDecoration{.color = accent,
                                                                                   .borderRadius = BorderRadius::circular(12)},
                                                       .child = Text(t.cta, {.style = TextStyle{.fontSize = 15,
                                                                                                .fontWeight = FontWeight::w600,
                                                                                                .color = Colors::white}})})})}})});
  }

 private:
  std::string sourceType() const { return std::string(widget().args.note->input.type()); }

  void dismiss() {
    if (!memo_->kind) return;
    // The flag goes into the memo, so the card stays hidden for later states that share it. The
    // rebuild then finds visible false and clears the displayed kind in the controller.
    setState([&] { memo_->dismissed = true; });
    controller_->markDismissed(*memo_->kind, sourceType());
  }

  // The suggestion is retired first; the flow starts only while the page is still shown.
  void tapCta() {
    // tapping_ drops further taps while the preference write is pending, so a quick double tap
    // starts the flow once. Both outcomes below reset it, which lets the user try again after a
    // failed write.
    if (!memo_->kind || tapping_) return;
    tapping_ = true;
    const TeachableNoteKind kind = *memo_->kind;
    // Copied before the asynchronous call because the continuation may run after this state is
    // disposed, when widget() can no longer be used.
    auto start = widget().args.start;
    auto mounted = widget().args.mounted;
    auto alive = alive_;
    controller_->markCtaTapped(kind, sourceType())
        .then([this, alive, start, mounted, kind] {
          // this is touched only while alive is true; the call to start below uses just the
          // captured copies. It therefore depends on mounted, not on the card: the flow can start
          // after the card has gone if the page is still there. With no mounted callback the page
          // counts as present.
          if (*alive) tapping_ = false;
          if (start && (!mounted || mounted())) start(kind);
        })
        .catchError([this, alive](std::exception_ptr) {
          if (*alive) tapping_ = false;
        })
        .ignore();
  }

  std::shared_ptr<NextNoteKindController> controller_;
  std::shared_ptr<NextNoteKindCardMemo> memo_;
  bool tapping_ = false;
  // Shared so that a pending continuation can still read it after the state is destroyed; dispose
  // sets it to false.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> NextNoteKindCardWidget::createState() const { return std::make_unique<NextNoteKindCardState>(); }

}  // namespace

WidgetPtr NextNoteKindCard(NextNoteKindCardArgs args) { return NextNoteKindCardWidget(std::move(args)); }

}  // namespace tess::app
