// The Delete swipe action of note cards: drag the card toward the leading edge to reveal it.
#include <tess/app/core/logging/events/note_events.hpp>
#include <tess/app/l10n/app_localizations.hpp>
#include <tess/toolkit/basic.hpp>

#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "home_support.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/presentation/home/home_page.hpp"

namespace tess::app {

using namespace tess::ui;

std::string noteOutputsSummary(const Note& note) {
  std::string out;
  for (int i = 0; i < static_cast<int>(NoteOutputType::unknown); ++i) {
    const auto type = static_cast<NoteOutputType>(i);
    const BaseOutputData* o = note.outputFor(type);
    if (!o) continue;
    const std::string_view kind = memberName(type);
    std::string state(wireString(o->state));
    for (auto& c : state) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (kind.empty() || state.empty()) continue;
    if (!out.empty()) out += ",";
    out += std::string(kind) + ":" + state;
  }
  return out;
}

namespace {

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

std::optional<std::string> deleteErrorType(const Note& n) {
  if (hasProcessingError(n)) {
    auto t = effectiveProcessingErrorType(n);
    if (!t) return std::string("unknown");
    nlohmann::ordered_json j = n.toJson();
    auto it = j.find("processing_error_type");
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string("unknown");
  }
  if (isTranscriptTooShort(n)) return std::string("transcript_too_short");
  return std::nullopt;
}

class SlidableNoteCardState : public ConsumerState<SlidableNoteCard> {
 public:
  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = homeL10n(context);
    const auto& p = homePalette();
    const Note& n = widget().note;
    const HomeUser user = ref().watch(homeUserProvider);
    // A note whose upload runs has no swipe action.
    const std::optional<UploadProgress> upload = ref().watch(homeUploadProgressProvider).entry(n.id);
    const bool uploadRunning = upload && upload->state == UploadState::running;
    const bool swipeable = !isReadOnlyFor(n, user.uid) && !n.isSampleNote && !uploadRunning;
    WidgetPtr card = NoteCard(n, ValueKey("note-card-" + n.id));
    if (!swipeable) return card;
    const bool contentFailure = hasProcessingError(n) || isTranscriptTooShort(n);
    WidgetList row{Expanded(card)};
    if (open_) {
      row.push_back(GestureDetector(
          {.onTap = [this] { onDeletePressed().ignore(); },
           .child = Container({.key = ValueKey("swipe-delete-" + n.id),
                               .alignment = Alignment::center(),
                               .decoration = BoxDecoration{.color = p.error,
                                                           .borderRadius = BorderRadius::circular(16)},
                               .width = contentFailure ? 140.0 : 88.0,
                               .child = Column({.mainAxisSize = MainAxisSize::min,
                                                .spacing = 4,
                                                .children = {SvgPicture::asset("assets/icons/phosphor/regular/trash.svg",
                                                                               {.width = 20, .height = 20,
                                                                                .color = Colors::white}),
                                                             Text(l.noteOptions_delete(),
                                                                  {.style = TextStyle{.fontSize = 13,
                                                                                      .fontWeight = FontWeight::w600,
                                                                                      .color = Colors::white}})}})})}));
    }
    return GestureDetector({.onHorizontalDragStart = [this](const DragStartDetails&) { drag_ = 0; },
                            .onHorizontalDragUpdate = [this](const DragUpdateDetails& d) { drag_ += d.primaryDelta; },
                            .onHorizontalDragEnd =
                                [this, contentFailure](const DragEndDetails&) {
                                  // A content failure goes at once on a swipe past three quarters of the card.
                                  if (contentFailure && width_ > 0 && -drag_ > 0.75 * width_) {
                                    onDeletePressed().ignore();
                                    return;
                                  }
                                  const bool open = drag_ < -24;
                                  if (open != open_) setState([this, open] { open_ = open; });
                                },
                            .child = LayoutListener([this](Size size) { width_ = size.width; },
                                                    Row({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 8,
                                                         .children = row}))});
  }

 private:
  Future<void> onDeletePressed() {
    setState([this] { open_ = false; });
    const auto* scope = context().getInheritedWidgetOfExactType<HomePortScope>();
    if (!scope || !scope->port) co_return;
    std::shared_ptr<HomePort> port = scope->port;
    const auto& l = homeL10n(context());
    const Note n = widget().note;
    const std::string type(n.input.type());
    auto& notes = ref().read(typedPaginatedNotesProvider.notifier());
    std::shared_ptr<NotesController> controller = ref().read(notesControllerProvider);
    const std::int64_t index = notes.indexOf(n.id);
    const bool confirm = !(hasProcessingError(n) || isTranscriptTooShort(n));
    const std::string failedText = l.note_somethingWentWrong();
    port->logEvent(NoteEvents::noteDeleteInitiated(n.id, type, stateName(n.state), "swipe", confirm));
    if (confirm) {
      const std::string content = n.title && !n.title->empty() ? "\"" + *n.title + "\"" : l.noteOptions_deleteConfirmMessage();
      const bool yes = co_await port->confirmDestructive(l.noteOptions_deleteConfirmTitle(), content, l.noteOptions_delete(),
                                                         l.noteOptions_cancel());
      if (!yes) {
        port->logEvent(NoteEvents::noteDeleteCancelled(n.id, type, "swipe"));
        co_return;
      }
    }
    notes.removeNoteOptimistically(n);
    // The controller cancels the note's uploads first, removes its local copy and shows the
    // recently-deleted feedback.
    const RepositoryResponse r = co_await controller->archiveNote(n, {.showRecentlyDeletedFeedback = true});
    if (r.success) {
      port->logEvent(NoteEvents::noteDelete(n.id, type, "note_card", stateName(n.state), noteOutputsSummary(n), "swipe",
                                            deleteErrorType(n)));
    } else {
      if (index >= 0) notes.restoreNoteOptimistically(n, index);
      port->showBanner(false, failedText);
    }
  }

  bool open_ = false;
  double drag_ = 0;
  double width_ = 0;
};

}  // namespace

std::unique_ptr<StateBase> SlidableNoteCard::createState() const { return std::make_unique<SlidableNoteCardState>(); }

}  // namespace tess::app
