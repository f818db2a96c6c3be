/*
 * Builds the texts, icons, app bar and page frame that tool pages share, and keeps the note on
 * such a page up to date. The widget helpers take their colours from the build context. A
 * ToolNoteWatch follows one note from one of two sources, chosen by the note id: a handle from a
 * provider, or a stream from the repository. Both report through the same `changed` callback, and
 * note() then picks the value to show from what the sources and the page have left in the fields.
 * stop() silences both sources and runs at the head of every start().
 */
#include "tools_support.hpp"

#include "tess/app/core/utils/text_utils.hpp"

#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/features/notes/outputs/live_notes.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/ui_kit/buttons/icon_button_container.hpp"
#include "tess/app/ui_kit/extensions/build_context_extensions.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/render_view.hpp"

namespace tess::app::tools {

using namespace tess::ui;

const AppLocalizations& toolText(BuildContext& context) {
  if (const auto* l = Localizations::of<AppLocalizations>(context)) return *l;
  // Looked up once, on the first call that finds no localizations in the context. Being static, it
  // outlives the call, so the returned reference stays valid.
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  return *english;
}

const AppThemeColorScheme& palette(BuildContext& context) { return color(context); }

WidgetPtr toolIcon(const std::string& name, double size, Color color, const std::string& weight) {
  return SvgPicture::asset("assets/icons/phosphor/" + weight + "/" + name + ".svg",
                           {.width = size, .height = size, .color = color});
}

void afterToolFrame(std::function<void()> step) {
  if (auto* binding = WidgetsBinding::maybeInstance()) {
    binding->addPostFrameCallback([step = std::move(step)](Duration) { step(); });
  } else {
    // Here `step` runs before the function returns, so a caller must have its state ready before
    // the call.
    step();
  }
}

std::optional<NoteOutputState> outputState(const Note& note, NoteOutputType type) {
  const BaseOutputData* out = note.outputFor(type);
  return out ? std::optional(out->state) : std::nullopt;
}

bool isOutputGenerating(const Note& note, NoteOutputType type) {
  const auto state = outputState(note, type);
  // A note without this output gives an empty optional, which equals neither value, so it counts
  // as not generating.
  return state == NoteOutputState::initial || state == NoteOutputState::processing;
}

std::string shareFileStem(const std::optional<std::string>& title, const std::string& fallback) {
  std::string stem = FileNameUtils::sanitizeFileName(title, fallback);
  // A stem with a slash would put the file in another folder, and "." and ".." name directories.
  // `fallback` itself is returned unchecked, so callers must pass a plain file name.
  if (stem.empty() || stem == "." || stem == ".." || stem.find('/') != std::string::npos) stem = fallback;
  return stem;
}

WidgetPtr toolAppBar(BuildContext& context, const std::string& title, WidgetList actions, std::function<void()> onBack) {
  const auto& c = palette(context);
  // Without actions a 40 wide spacer stands opposite the back button. Otherwise the title's box
  // would reach the right edge and the centred text would sit too far right.
  WidgetPtr trailing = actions.empty() ? WidgetPtr(SizedBox({.width = 40}))
                                       : WidgetPtr(Row({.mainAxisSize = MainAxisSize::min, .spacing = 8, .children = actions}));
  return Container({.padding = EdgeInsets::symmetric(12, 8),
                    .child = Row({.spacing = 8,
                                  .children = {AppBarBackButton(std::move(onBack), ValueKey("tool_page_back")),
                                               Expanded(Text(title, {.style = TextStyle{.fontSize = 18,
                                                                                        .fontWeight = FontWeight::w600,
                                                                                        .color = c.textPrimary},
                                                                     .textAlign = TextAlign::center,
                                                                     .maxLines = 1,
                                                                     .overflow = TextOverflow::ellipsis})),
                                               trailing}})});
}

WidgetPtr toolPage(BuildContext& context, Key key, WidgetPtr appBar, WidgetPtr body, bool bottomSafeArea) {
  return Container({.key = std::move(key),
                    .color = palette(context).backgroundPrimary,
                    .child = SafeArea({.bottom = bottomSafeArea,
                                       .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                        .children = {std::move(appBar), Expanded(std::move(body))}})})});
}

WidgetPtr scrollToTopStrip(BuildContext& context, WidgetPtr page, std::function<void()> onTap) {
  const MediaQueryData* mq = MediaQuery::maybeOf(context);
  // With a top inset of 47 the strip is 57 high; without a MediaQuery it is 10.
  const double height = (mq ? mq->padding.top : 0) + 10;
  return Stack({.fit = StackFit::expand,
                .children = {std::move(page),
                             Positioned({.left = 0, .top = 0, .right = 0, .height = height,
                                         .child = GestureDetector({.key = ValueKey("tool_scroll_to_top"),
                                                                   .onTap = std::move(onTap),
                                                                   .child = SizedBox::expand()})})}});
}

// ---- the live note ----

void ToolNoteWatch::start(ProviderContainer& container, const std::string& noteId, std::optional<Note> handedOver,
                          std::function<void()> changed) {
  stop();
  // Each start gets a new flag instead of setting the old one back to true: callbacks from an
  // earlier start hold the old flag, which stays false, so they remain silent.
  alive_ = std::make_shared<bool>(true);
  handedOver_ = std::move(handedOver);
  // The callbacks capture this copy, so the flag can still be read after the watch is gone. They
  // must test it before they touch `this`.
  auto alive = alive_;
  if (!isSampleNoteId(noteId)) {
    handle_ = container.read(singleNoteFamilyProvider)->watch(noteId);
    unlisten_ = handle_->addListener([alive, changed](const SingleNote::State&) {
      if (*alive) changed();
    });
    return;
  }
  subscription_ = container.read(notesRepositoryProvider)
                      ->watchNote(noteId)
                      .listen(
                          [this, alive, changed](Note next) {
                            if (!*alive) return;
                            delivered_ = std::move(next);
                            error_ = nullptr;
                            changed();
                          },
                          [this, alive, changed](std::exception_ptr e) {
                            // A late error leaves `delivered_` alone: a page that already has a
                            // note keeps showing it, and failed() stays false.
                            if (!*alive) return;
                            error_ = e;
                            changed();
                          });
}

void ToolNoteWatch::stop() {
  *alive_ = false;
  // Safe to repeat, as the destructor calls stop() again: by then the listener is empty and the
  // subscription is reset.
  if (unlisten_) unlisten_();
  unlisten_ = nullptr;
  if (subscription_) subscription_->cancel().ignore();
  subscription_.reset();
  handle_.reset();
}

std::optional<Note> ToolNoteWatch::note() const {
  // A local change wins over everything, even over deliveries that arrive later and still fire
  // `changed`. A handle without a note yet falls through to the handed-over one.
  if (local_) return local_;
  if (handle_ && handle_->state().note) return handle_->state().note;
  if (delivered_) return delivered_;
  return handedOver_;
}

bool ToolNoteWatch::failed() const {
  // While loading there is neither note nor error, so the answer is false then too.
  if (note()) return false;
  return handle_ ? handle_->state().error != nullptr : error_ != nullptr;
}

}  // namespace tess::app::tools
