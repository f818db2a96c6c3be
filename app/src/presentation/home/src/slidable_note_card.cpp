// The Delete swipe action of note cards: drag the card toward the leading edge to reveal it
// (mirrored under right to left).
#include <limits>

#include <tess/app/core/logging/events/note_events.hpp>
#include <tess/app/l10n/app_localizations.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/directionality.hpp>
#include <tess/toolkit/dismissible.hpp>

#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "home_support.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/presentation/home/home_page.hpp"

namespace tess::app {

using namespace tess::ui;

// Gives a note card its swipe-to-delete action and carries the deletion out, with the analytics
// events that go with it. SlidableNoteCardState builds the Slidable and owns its controller; the
// inner card listens to that controller to learn when the panel shows. A tap on the action or a
// full swipe leads to onDeletePressed, which removes the note from the list at once and puts it
// back if archiving fails. The function here supplies the event's output list as comma-separated
// kind:state pairs in lower-case states, or an empty string when there are none.
std::string noteOutputsSummary(const Note& note) {
  std::string out;
  // Walks the enum by number, which relies on its values running from 0 without gaps and on
  // unknown coming last; unknown itself is left out.
  for (int i = 0; i < static_cast<int>(NoteOutputType::unknown); ++i) {
    const auto type = static_cast<NoteOutputType>(i);
    const BaseOutputData* o = note.outputFor(type);
    if (!o) continue;
    const std::string_view kind = memberName(type);
    std::string state(wireString(o->state));
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold.
    for (auto& c : state) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (kind.empty() || state.empty()) continue;
    if (!out.empty()) out += ",";
    out += std::string(kind) + ":" + state;
  }
  return out;
}

namespace {

// Fixed names for the event log. A state without a case of its own is logged as unknown.
const char* stateName(NoteState s) {
  switch (s) {
    case NoteState::uploading: return "uploading";
    case NoteState::processing: return "processing";
    case NoteState::completed: return "completed";
    case NoteState::error: return "error";
    case NoteState::archived: return "archived";
    default: return "unknown";
  }
}

// A processing error wins over a transcript that is too short when both apply. A note with neither
// gives nullopt, so the event carries no error type.
std::optional<std::string> deleteErrorType(const Note& n) {
  if (hasProcessingError(n)) {
    auto t = effectiveProcessingErrorType(n);
    if (!t) return std::string("unknown");
    // The name is read from the note's JSON form, so the log uses the same spelling as the
    // serialised note. A missing or non-string field becomes unknown.
    nlohmann::ordered_json j = n.toJson();
    auto it = j.find("processing_error_type");
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string("unknown");
  }
  if (isTranscriptTooShort(n)) return std::string("transcript_too_short");
  return std::nullopt;
}

// The card inside the swipe: it follows the slide and tells the note card while the panel shows.
class SlidableAwareNoteCard : public StatefulWidget {
 public:
  explicit SlidableAwareNoteCard(Note note) : note(std::move(note)) {}
  std::unique_ptr<StateBase> createState() const override;
  Note note;
};

class SlidableAwareNoteCardState : public State<SlidableAwareNoteCard> {
 public:
  void didChangeDependencies() override {
    SlidableController* slide = Slidable::of(context());
    // Dependencies can change without the controller changing; the existing listener is then kept.
    if (slide == slide_) return;
    listener_.remove();
    slide_ = slide;
    if (slide_)
      listener_ = ListenerHandle(*slide_, [this] {
        const bool slid = slide_->isSlid();
        // Rebuilds the card when the panel opens or closes, not on each notification during a
        // drag.
        if (slid != slid_) setState([this, slid] { slid_ = slid; });
      });
    // The controller may already be slid when it is attached, and the listener reports later
    // changes only, so the current position is read once here.
    slid_ = slide_ && slide_->isSlid();
  }
  void dispose() override { listener_.remove(); }
  WidgetPtr build(BuildContext&) override {
    return NoteCard(widget().note, ValueKey("note-card-" + widget().note.id), slid_);
  }

 private:
  SlidableController* slide_ = nullptr;
  ListenerHandle listener_;
  bool slid_ = false;
};

std::unique_ptr<StateBase> SlidableAwareNoteCard::createState() const {
  return std::make_unique<SlidableAwareNoteCardState>();
}

// Decides whether the card can be swiped, and keeps the swipe panel, the list's scrolling and the
// deletion in step.
class SlidableNoteCardState : public ConsumerState<SlidableNoteCard> {
 public:
  void didChangeDependencies() override {
    ConsumerState<SlidableNoteCard>::didChangeDependencies();
    // A scroll of the list closes the open panel.
    auto scrolled = NoteSwipeCloseScope::of(context());
    if (scrolled == scrolled_) return;
    // The old listener goes before scrolled_ is replaced, because that assignment may release the
    // last reference to the old notifier.
    scrolledListener_.remove();
    scrolled_ = scrolled;
    if (scrolled_)
      scrolledListener_ = ListenerHandle(*scrolled_, [this] {
        if (slide_.isSlid()) slide_.close();
      });
  }
  void dispose() override {
    scrolledListener_.remove();
    ConsumerState<SlidableNoteCard>::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = homeL10n(context);
    const auto& p = homePalette();
    const Note& n = widget().note;
    const HomeUser user = ref().watch(homeUserProvider);
    // A note whose upload runs has no swipe action.
    const std::optional<UploadProgress> upload = ref().watch(homeUploadProgressProvider).entry(n.id);
    const bool uploadRunning = upload && upload->state == UploadState::running;
    // Read-only notes get the bare card too, with no Slidable around it.
    if (isReadOnlyFor(n, user.uid) || uploadRunning) return NoteCard(n, ValueKey("note-card-" + n.id));
    const bool contentFailure = hasProcessingError(n) || isTranscriptTooShort(n);
    // The panel at the trailing end: rounded where it ends, square where it meets the card.
    const bool rtl = Directionality::of(context) == ui::TextDirection::rtl;
    WidgetPtr action = GestureDetector(
        {.onTap =
             [this] {
               slide_.close();
               onDeletePressed().ignore();
             },
         .child = Container({.key = ValueKey("swipe-delete-" + widget().note.id),
                             .alignment = Alignment::center(),
                             .decoration = BoxDecoration{.color = p.error,
                                                         .borderRadius = rtl ? BorderRadius::horizontal(16, 0)
                                                                             : BorderRadius::horizontal(0, 16)},
                             .child = Column({.mainAxisSize = MainAxisSize::min,
                                              .spacing = 4,
                                              .children = {SvgPicture::asset("assets/icons/phosphor/regular/trash.svg",
                                                                             {.width = 20, .height = 20, .color = Colors::white}),
                                                           Text(l.noteOptions_delete(),
                                                                {.style = TextStyle{.fontSize = 13,
                                                                                    .fontWeight = FontWeight::w600,
                                                                                    .color = Colors::white},
                                                                 .maxLines = 1})}})})});
    // The ratio is a share of the card's width: on a card 360 wide the panel takes 90, or 144 for
    // a content failure.
    ActionPane pane{.extentRatio = contentFailure ? 0.4 : 0.25, .children = {action}};
    // A content failure goes at once on a swipe past three quarters of the card.
    if (contentFailure) {
      // Takes the same path as a tap on the action. onDeletePressed applies the same failure test
      // and so skips the confirmation.
      pane.onDismissed = [this] { onDeletePressed().ignore(); };
      pane.dismissThreshold = 0.75;
    }
    // The generation is part of the key, so raising it makes the framework build a new, closed
    // Slidable. Sample notes keep the wrapper but cannot be swiped.
    return Slidable({.key = ValueKey("note-swipe-" + n.id + "-" + std::to_string(generation_)),
                     // As wide as the list leaves it, not as its content.
                     .child = Container({.width = std::numeric_limits<double>::infinity(), .child = SlidableAwareNoteCard(n)}),
                     .enabled = !n.isSampleNote,
                     .endActionPane = std::move(pane),
                     .controller = &slide_});
  }

 private:
  Future<void> onDeletePressed() {
    // Without a port there is no way to ask or report, so nothing is logged or deleted.
    const auto* scope = context().getInheritedWidgetOfExactType<HomePortScope>();
    if (!scope || !scope->port) co_return;
    std::shared_ptr<HomePort> port = scope->port;
    const auto& l = homeL10n(context());
    const Note n = widget().note;
    const std::string type(n.input.type());
    auto& notes = ref().read(typedPaginatedNotesProvider.notifier());
    std::shared_ptr<NotesController> controller = ref().read(notesControllerProvider);
    // Taken before the optimistic removal, as the position is lost afterwards. A negative index
    // means the note was not in this list, and a failure then puts nothing back.
    const std::int64_t index = notes.indexOf(n.id);
    const bool confirm = !(hasProcessingError(n) || isTranscriptTooShort(n));
    const std::string failedText = l.note_somethingWentWrong();
    port->logEvent(NoteEvents::noteDeleteInitiated(n.id, type, stateName(n.state), "swipe", confirm));
    if (confirm) {
      // A titled note is named in quotes in the question; one without a title gets the general
      // message.
      const std::string content = n.title && !n.title->empty() ? "\"" + *n.title + "\"" : l.noteOptions_deleteConfirmMessage();
      const bool yes = co_await port->confirmDestructive(l.noteOptions_deleteConfirmTitle(), content, l.noteOptions_delete(),
                                                         l.noteOptions_cancel());
      if (!yes) {
        port->logEvent(NoteEvents::noteDeleteCancelled(n.id, type, "swipe"));
        co_return;
      }
    }
    // The card leaves the list before the controller answers; the failure branch below reverses
    // this.
    notes.removeNoteOptimistically(n);
    // The controller cancels the note's uploads first, removes its local copy and shows the
    // recently-deleted feedback.
    const RepositoryResponse r = co_await controller->archiveNote(n, {.showRecentlyDeletedFeedback = true});
    if (r.success) {
      // The event is filled from the copy taken at the start, so it describes the note as it was
      // before archiving.
      port->logEvent(NoteEvents::noteDelete(n.id, type, "note_card", stateName(n.state), noteOutputsSummary(n), "swipe",
                                            deleteErrorType(n)));
    } else {
      if (index >= 0) notes.restoreNoteOptimistically(n, index);
      // A card that a long swipe folded away comes back whole.
      if (mounted()) setState([this] { ++generation_; });
      port->showBanner(false, failedText);
    }
  }

  // Lives in the state, not in the widget tree, because the Slidable, the scroll listener and the
  // Delete tap share it across rebuilds.
  SlidableController slide_;
  int generation_ = 0;
  // Held by shared pointer so the notifier outlives the listener registered on it.
  std::shared_ptr<ChangeNotifier> scrolled_;
  ListenerHandle scrolledListener_;
};

}  // namespace

std::unique_ptr<StateBase> SlidableNoteCard::createState() const { return std::make_unique<SlidableNoteCardState>(); }

}  // namespace tess::app
