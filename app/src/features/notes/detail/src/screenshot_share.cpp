// The offer to share a note instead of a screenshot of it.
#include "detail_support.hpp"
#include "tess/app/features/notes/detail/note_detail_logic.hpp"
#include "tess/app/features/notes/detail/note_detail_widgets.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/ui_kit/buttons/icon_button_container.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"

#include <nlohmann/json.hpp>

namespace tess::app {

using namespace tess::ui;
using namespace detail_style;

// Holds the stream controller behind impl_, so the class's users need not see it. taken() feeds it
// and screenshots() exposes its stream.
struct ScreenshotSignals::Impl {
  StreamController<bool> signals{true};
};

ScreenshotSignals::ScreenshotSignals() : impl_(std::make_unique<Impl>()) {}
// Defaulted here rather than in the class because unique_ptr needs the complete Impl to delete it.
ScreenshotSignals::~ScreenshotSignals() = default;
Stream<bool> ScreenshotSignals::screenshots() const { return impl_->signals.stream(); }
// The value is always true; the event itself is the message, so listeners learn nothing from the
// bool.
void ScreenshotSignals::taken() { impl_->signals.add(true); }

// Connects the platform channel to the shared signals object: a "taken" call on the channel
// becomes one event on the stream. The object is returned whether or not the handler could be
// registered, so readers always get a usable stream.
const Provider<std::shared_ptr<ScreenshotSignals>> screenshotSignalsProvider(
    [](Ref&) -> std::shared_ptr<ScreenshotSignals> {
      auto signals = std::make_shared<ScreenshotSignals>();
      // The handler holds only a weak reference, so registering it does not keep the signals
      // alive. A call that arrives after the last owner has let go fails the lock and does
      // nothing.
      std::weak_ptr<ScreenshotSignals> weak = signals;
      // Without a platform (screens tested on their own) no screenshot ever arrives.
      try {
        MethodChannel("tessivane/screenshot").setMethodCallHandler([weak](const std::string& method, const nlohmann::json&) {
          if (method == "taken")
            if (auto s = weak.lock()) s->taken();
          // Every method gets a null reply, including names other than "taken", which are
          // otherwise ignored.
          return Future<nlohmann::json>::value(nullptr);
        });
      } catch (const std::exception&) {
      }
      return signals;
    },
    {.name = "screenshotSignalsProvider"});

// Pure check over the note and the inputs: it changes nothing, so counting dismissals and marking
// the prompt as shown are left to the caller. Every condition must hold, and the first one that
// fails ends the check.
bool screenshotPromptDue(const Note& note, const ScreenshotPromptInputs& in) {
  if (!in.flagOn || note.isSampleNote) return false;
  if (isReadOnlyFor(note, in.userId)) return false;
  if (hasProcessingError(note) || isTranscriptTooShort(note)) return false;
  // The transcript tab never leads to the offer, even when the transcript itself is complete.
  if (in.activeOutput == NoteOutputType::transcript) return false;
  const BaseOutputData* shown = note.outputFor(in.activeOutput);
  // The output on screen must exist and be finished. The null test comes first because outputFor
  // may have nothing for the active type, and one still being generated is refused by its state.
  if (!shown || shown->state != NoteOutputState::completed) return false;
  // Counts 0, 1 and 2 still allow the prompt; from 3 dismissals on it stays away. alreadyShown
  // blocks it whatever the count, so a count of 1 with alreadyShown true gives false.
  return in.dismissCount < 3 && !in.alreadyShown;
}

// Builds the sheet and reports the choice through close: true from the share button, false from
// the close button or the dismiss text. The sheet neither shares nor removes itself, so the
// caller's close must do both, and it must not be empty because the taps call it unchecked.
WidgetPtr ScreenshotShareSheet(std::string noteTitle, std::string outputLabel, std::string icon,
                               std::function<void(bool)> close) {
  // Captured by value, since the builder runs after this function has returned and its parameters
  // are gone.
  return Builder([noteTitle, outputLabel, icon, close](BuildContext& context) -> WidgetPtr {
    const auto& l = detailText(context);
    const MediaQueryData* mq = MediaQuery::maybeOf(context);
    // Card standing for what would be shared: icon, note title and output label. Expanded gives
    // the texts a bounded width beside the fixed 44 by 44 icon box, so a long title is cut with an
    // ellipsis after two lines and the label after one, instead of overflowing the row.
    WidgetPtr preview = Container(
        {.padding = EdgeInsets::all(12),
         .decoration = BoxDecoration{.color = page_palette::card, .border = Border::all(1, line),
                                     .borderRadius = BorderRadius::circular(14)},
         .child = Row({.spacing = 12,
                       .children = {Container({.alignment = Alignment::center(),
                                               .decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(10)},
                                               .width = 44,
                                               .height = 44,
                                               .child = detailIcon(icon, 24, accent)}),
                                    Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                     .spacing = 2,
                                                     .children = {Text(noteTitle, {.style = TextStyle{.fontSize = 15,
                                                                                                      .fontWeight = FontWeight::w600,
                                                                                                      .color = ink},
                                                                                   .maxLines = 2,
                                                                                   .overflow = TextOverflow::ellipsis}),
                                                                  Text(outputLabel, {.style = TextStyle{.fontSize = 13, .color = muted},
                                                                                     .maxLines = 1,
                                                                                     .overflow = TextOverflow::ellipsis})}}))}})});
    // Top to bottom: heading with the close button, preview card, share button, dismiss text. The
    // ValueKeys give the sheet and its controls stable names to be found by, so renaming one
    // breaks whatever looks it up.
    WidgetList column{
        Row({.crossAxisAlignment = CrossAxisAlignment::start,
             .children = {Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                           .spacing = 4,
                                           .children = {Text(l.note_detail_screenshot_share_prompt(),
                                                             {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700, .color = ink}}),
                                                        Text(l.note_detail_screenshot_share_subtitle(),
                                                             {.style = TextStyle{.fontSize = 14, .color = muted}})}})),
                          ReusableCloseButton([close] { close(false); }, ValueKey("screenshot_share_close"))}}),
        preview,
        ReusableElevatedButton({.key = ValueKey("screenshot_share_action"),
                                .onPressed = [close] { close(true); },
                                .label = l.note_detail_screenshot_share_action(),
                                .icon = detailIcon("assets/icons/phosphor/regular/share-network.svg", 18, Colors::white),
                                .isExpanded = true}),
        Center(GestureDetector({.onTap = [close] { close(false); },
                                .child = Padding(EdgeInsets::all(8),
                                                 Text(l.note_detail_screenshot_share_dismiss(),
                                                      {.key = ValueKey("screenshot_share_dismiss"),
                                                       .style = TextStyle{.fontSize = 15, .color = muted}}))}))};
    // Fills the screen width when a MediaQuery is present; without one the width is left unset and
    // the parent's constraints decide. The minimum main axis size keeps the sheet as tall as its
    // content, and SafeArea skips the top inset because only the lower edge needs to clear the
    // system area.
    return Container({.key = ValueKey("screenshot_share_sheet"),
                      .padding = EdgeInsets::fromLTRB(20, 20, 20, 24),
                      .decoration = BoxDecoration{.color = page_palette::card, .borderRadius = BorderRadius::vertical(20, 0)},
                      .width = mq ? std::optional<double>(mq->size.width) : std::nullopt,
                      .child = SafeArea({.top = false,
                                         .child = Column({.mainAxisSize = MainAxisSize::min,
                                                          .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                          .spacing = 16,
                                                          .children = column})})});
  });
}

}  // namespace tess::app
