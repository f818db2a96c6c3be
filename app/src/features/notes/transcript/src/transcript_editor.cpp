// The transcript editor: one field per segment with its time (and speaker), "Done" saves through
// the opener's handler, leaving with unsaved changes asks first. With the note's audio, a tap on a
// time plays from there and the segment played is highlighted and followed.
#include "tess/app/features/notes/transcript/transcript_editor.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include <nlohmann/json.hpp>

#include "speakers_support.hpp"
#include "transcript_support.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/events/settings_events.hpp"
#include "tess/app/core/logging/events/transcript_playback_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/notes/transcript/speakers_page.hpp"
#include "tess/app/features/notes/transcript/transcript_logic.hpp"
#include "tess/app/features/notes/transcript/transcript_player_bar.hpp"
#include "tess/app/features/notes/transcript/transcript_tab.hpp"
#include "tess/app/features/settings/settings_page.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace transcript_style;

// Pairs fields with segments by position, stopping at the shorter list. A field whose trimmed text
// is empty drops its segment, so fields {" a ", ""} over two segments give one block with the text
// "a". Everything else in a block, such as its start and speaker, is carried over from the
// original segment.
std::vector<TranscriptEditorBlock> updatedEditorSegments(const std::vector<TranscriptEditorBlock>& segments,
                                                         const std::vector<std::string>& fields) {
  std::vector<TranscriptEditorBlock> out;
  for (std::size_t i = 0; i < fields.size() && i < segments.size(); ++i) {
    std::string text = trimWhite(fields[i]);
    if (text.empty()) continue;
    // Copied whole so that only the text differs from what the editor was opened with; the input
    // segments stay untouched.
    TranscriptEditorBlock block = segments[i];
    block.text = std::move(text);
    out.push_back(std::move(block));
  }
  return out;
}

namespace {

// Counts UTF-8 code points by skipping continuation bytes, which have the form 10xxxxxx. "é" takes
// two bytes but counts as one.
std::size_t characterCount(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char holding a non-ASCII byte may have.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

// Picks the word to offer for the vocabulary after a save, or nothing. The word has to come out of
// the comparison of fields with originals, and the checks below then drop words that are too long,
// already listed or beyond the vocabulary's size limit.
std::optional<std::string> vocabularyHintWord(const std::vector<std::string>& fields,
                                              const std::vector<std::string>& originals,
                                              const std::vector<std::string>& vocabulary) {
  auto word = detectSingleTokenReplacement(fields, originals);
  // The limits are inclusive for the word and exclusive for the list: a word of 50 characters
  // passes and one of 51 does not, while a vocabulary of 99 terms still gets a hint and one of 100
  // does not.
  if (!word || characterCount(*word) > 50 || vocabulary.size() >= 100) return std::nullopt;
  const std::string lower = asciiLower(*word);
  // Case is ignored in this comparison, so "Tess" gives no hint when "tess" is already a term. The
  // word returned keeps the case the user typed.
  for (const auto& term : vocabulary)
    if (asciiLower(term) == lower) return std::nullopt;
  return word;
}

namespace {

std::int64_t nowMs() { return DateTime::now().millisecondsSinceEpoch(); }

// The lines a segment's text takes in its field on a phone-wide page (about 34 characters each).
int estimatedLines(std::string_view text) {
  // Starts at one so that an empty text still gets a line of its own.
  int lines = 1;
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++lines;
      run = 0;
    } else if ((text[i] & 0xC0) != 0x80 && ++run > 34) {
      // The character that overflows is the first of the next line, hence the run restarts at 1
      // and not 0. With 34 to a line, 35 characters give two lines, 68 still give two and 69 give
      // three. Continuation bytes fail the first test and never advance the run.
      ++lines;
      run = 1;
    }
  }
  return lines;
}

// Holds the page's state from opening to leaving. Field listeners set dirty_, which brings up the
// Done button; saveChanges() and back() set the exit reason and pop the page, and dispose()
// reports the session from what they left behind. Playback runs beside this: playbackMoved()
// updates the active index, and the next build highlights that segment.
class TranscriptEditorState : public ConsumerState<TranscriptEditor> {
 public:
  void initState() override {
    ConsumerState::initState();
    auto& container = ProviderScope::containerOf(context());
    // The sink is kept in a member so that dispose() and the callbacks of a save can log without
    // going back to the provider container.
    log_ = container.read(transcriptEventSinkProvider);
    openedAt_ = nowMs();
    for (const auto& s : widget().args.segments) {
      // The field starts with the trimmed text and is compared with the same trimmed text, so
      // white space around a stored segment does not by itself mark the page as changed.
      const std::string original = trimWhite(s.text);
      startChars_ += static_cast<std::int64_t>(original.size());
      auto field = std::make_unique<TextEditingController>(original);
      // This pointer stays valid after the move into fields_ below, since moving the unique_ptr
      // does not move the controller it owns.
      TextEditingController* raw = field.get();
      // Once changed, the page stays changed, even when the text is typed back as it was.
      const std::size_t index = fields_.size();
      // Has to come before the listener is attached, because the listener reads lines_[index].
      lines_.push_back(estimatedLines(original));
      listeners_.emplace_back(*raw, [this, raw, original, index] {
        if (!dirty_ && raw->text() != original) setState([&] { dirty_ = true; });
        // The field grows (and shrinks) with its text.
        if (const int lines = estimatedLines(raw->text()); lines != lines_[index]) setState([&] { lines_[index] = lines; });
      });
      fields_.push_back(std::move(field));
    }
    const bool toggles = readFlag(container, AppFlags::isTranscriptPlaybackTogglesEnabled);
    // Without a playback port the toggles count as off, so neither following nor highlighting can
    // start.
    toggles_ = toggles && widget().args.playback;
    log(NoteEvents::noteEditSessionStarted(widget().args.noteId, widget().args.surface));
    listenToPlayback();
  }

  void dispose() override {
    *alive_ = false;
    if (unlisten_) unlisten_();
    std::int64_t chars = 0;
    // Measured in bytes of trimmed text, the same way as startChars_, so the difference logged
    // below is zero for unchanged text and 3 when a text of 10 bytes grows to 13.
    for (const auto& f : fields_) chars += static_cast<std::int64_t>(trimWhite(f->text()).size());
    // A successful save clears dirty_, so savedEdit_ is what still marks that session as edited. A
    // discarded one is marked by dirty_, which back() leaves set.
    log(NoteEvents::noteEditSessionEnded(widget().args.noteId, widget().args.surface, exitReason_, nowMs() - openedAt_,
                                         chars - startChars_, 0, savedEdit_ || dirty_));
    for (auto& l : listeners_) l.remove();
    ConsumerState::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    // The user's vocabulary is kept loaded while the editor is open: the hint after a save
    // consults it.
    if (readFlag(ProviderScope::containerOf(context), AppFlags::isVocabTeachToastEnabled))
      ref().watch(customVocabularyControllerProvider);
    const auto& l = transcriptText(context);
    const auto& segments = widget().args.segments;
    // With nothing changed, an empty box stands in for Done. Its width of 40 matches the back
    // button, a 24 icon with 8 of padding on either side, which keeps the title centred.
    WidgetPtr done = SizedBox({.width = 40});
    if (dirty_) {
      WidgetPtr inner = saving_ ? WidgetPtr(SizedBox({.width = 16, .height = 16,
                                                      .child = CircularProgressIndicator({.color = Colors::white,
                                                                                          .strokeWidth = 2})}))
                                : WidgetPtr(Row({.mainAxisSize = MainAxisSize::min,
                                                 .spacing = 6,
                                                 .children = {transcriptIcon("pencil-simple", 16, Colors::white),
                                                              Text(l.general_done(),
                                                                   {.style = TextStyle{.fontSize = 14,
                                                                                       .fontWeight = FontWeight::w600,
                                                                                       .color = Colors::white}})}}));
      // The tap handler is empty while a save runs, so the spinner cannot start a second one.
      done = GestureDetector({.onTap = saving_ ? std::function<void()>() : [this] { saveChanges(); },
                              .child = Container({.key = ValueKey("transcript_editor_done"),
                                                  .padding = EdgeInsets::symmetric(14, 8),
                                                  .decoration = BoxDecoration{.color = ink,
                                                                              .borderRadius = BorderRadius::circular(20)},
                                                  .child = inner})});
    }
    auto bar = Container(
        {.padding = EdgeInsets::symmetric(8, 8),
         .child = Row({.spacing = 8,
                       .children = {GestureDetector({.onTap = [this] { back(); },
                                                     .child = Container({.key = ValueKey("transcript_editor_back"),
                                                                         .padding = EdgeInsets::all(8),
                                                                         .child = transcriptIcon("caret-left", 24, ink)})}),
                                    Expanded(Text(widget().args.title, {.style = TextStyle{.fontSize = 17,
                                                                                           .fontWeight = FontWeight::w600,
                                                                                           .color = ink},
                                                                        .textAlign = TextAlign::center,
                                                                        .maxLines = 1,
                                                                        .overflow = TextOverflow::ellipsis})),
                                    done}})});
    // The inset is the height covered by the keyboard. Added to the list's bottom padding, it lets
    // the last fields scroll clear of it.
    const double bottom = MediaQuery::maybeOf(context) ? MediaQuery::of(context).viewInsets.bottom : 0.0;
    // The player bar's settings, while the playback toggles are on.
    const TranscriptPlaybackSettings settings = ref().watch(transcriptPlaybackSettingsProvider);
    // Both flags are refreshed on each build and start out false, so playbackMoved() does nothing
    // until the first build has read the settings.
    follow_ = toggles_ && settings.autoScrollEnabled;
    highlight_ = toggles_ && settings.highlightEnabled;
    // An index of -1 matches no tile. activeIndex_ itself may still move while only following is
    // on.
    const int active = highlight_ ? activeIndex_ : -1;
    // Only the start of the user's own scroll pauses following; the editor's own scrolls do not.
    ScrollViewArgs listArgs{.key = ValueKey("transcript_editor_list"),
                            .controller = &scroll_,
                            .padding = EdgeInsets::fromLTRB(16, 16, 16, 16 + bottom)};
    listenForAutoFollowPause(listArgs);
    // The tiles get the active index by value, so a new highlight shows only after a rebuild,
    // which playbackMoved() triggers through setState.
    auto list = ListView::builder(
        std::move(listArgs),
        ListBuilderArgs{.itemCount = static_cast<int>(segments.size()),
                        .itemBuilder = [this, active](BuildContext&, int i) { return segmentTile(i, i == active); }});
    // The note's audio under the fields, when the note has some.
    WidgetPtr player;
    WidgetList column{bar};
    const auto& a = widget().args;
    if (a.audio) {
      player = TranscriptAudioPlayerBar({.key = ValueKey("transcript_editor_player"),
                                         .input = *a.audio,
                                         .noteId = a.noteId,
                                         .title = a.title,
                                         .bottomSafeArea = true,
                                         .timestampsSetting = false,
                                         .surface = a.surface,
                                         .download = a.downloadAudio,
                                         .suppressAutoFollow = [] { transcriptAutoFollowPause().suppress(); }});
      column.push_back(Expanded(TranscriptPlayerTapOutside(a.noteId, a.surface, list)));
      column.push_back(player);
    } else {
      column.push_back(Expanded(list));
    }
    // Popping is blocked here so that a system back gesture goes through back() and its question.
    // When the page has been popped by the editor's own code, didPop is true and back() is not run
    // again.
    return PopScope({.canPop = false,
                     .onPopInvoked = [this](bool didPop) {
                       if (!didPop) back();
                     },
                     .child = Container({.key = ValueKey("transcript_editor_page"),
                                         .color = page_palette::page,
                                         .child = SafeArea({.bottom = !player,
                                                            .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                             .children = std::move(column)})})})});
  }

 private:
  // Builds one row of the list. The index i is shared by the segments, fields_ and lines_, which
  // stay parallel because initState() fills them in one loop and nothing is added or removed
  // later.
  WidgetPtr segmentTile(int i, bool highlighted) {
    const TranscriptEditorBlock& s = widget().args.segments[i];
    WidgetList column;
    if (s.speaker)
      column.push_back(Padding(EdgeInsets::fromLTRB(0, 0, 0, 4),
                               Text(s.speaker->displayName,
                                    {.style = TextStyle{.fontSize = 13, .fontWeight = FontWeight::w600,
                                                        .color = Color(SpeakerColors::getColor(s.speaker->id))}})));
    WidgetPtr chip = Container({.key = ValueKey("transcript_editor_time_" + std::to_string(i)),
                                .padding = EdgeInsets::symmetric(6, 3),
                                .decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(4)},
                                .child = Text(timeLabel(s.start),
                                              {.style = TextStyle{.fontSize = 12, .fontWeight = FontWeight::w600,
                                                                  .color = highlighted ? accent : muted}})});
    // Without a playback port the time is a plain label that takes no taps.
    if (widget().args.playback) chip = GestureDetector({.onTap = [this, i] { seekTo(i); }, .child = chip});
    column.push_back(Row({.crossAxisAlignment = CrossAxisAlignment::start,
                          .spacing = 12,
                          .children = {chip, Expanded(TextField({.key = ValueKey("transcript_editor_field_" + std::to_string(i)),
                                                                 .controller = fields_[i].get(),
                                                                 .maxLines = 0,
                                                                 .minLines = lines_[i],
                                                                 .keyboardType = TextInputType::multiline,
                                                                 .textInputAction = TextInputAction::newline}))}}));
    return Container({.key = ValueKey("transcript_editor_segment_" + std::to_string(i)),
                      .padding = EdgeInsets::all(highlighted ? 8 : 0),
                      .decoration = highlighted ? std::optional(BoxDecoration{.color = accent.withOpacity(0.1),
                                                                              .borderRadius = BorderRadius::circular(16)})
                                                : std::nullopt,
                      .margin = EdgeInsets::fromLTRB(0, 0, 0, 20),
                      .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = std::move(column)})});
  }

  // A segment's time as the view the editor was opened from shows it, so that one line reads the
  // same time on both pages: the speaker view writes whole seconds cut down (00:01 for 1.6 s),
  // the plain transcript rounds them (00:02).
  std::string timeLabel(double start) const {
    return widget().args.surface == "diarization" ? formatSpeakerTime(start) : formatTranscriptTimestamp(start);
  }

  // Does nothing when the sink is empty.
  void log(const LoggingEvent& event) {
    if (log_) log_(event);
  }

  // ---- playback ----

  void listenToPlayback() {
    // The guard holds its own copy of the shared flag and tests it before mounted(), as mounted()
    // needs a live state. The function returned ends the subscription and is called in dispose().
    unlisten_ = listenToPlaybackPort(
        widget().args.playback, [this, alive = alive_] { return *alive && mounted(); }, [this] { playbackMoved(); });
  }

  // Runs on playback changes: finds the segment for the current position, rebuilds if it is a
  // different one, then scrolls to it if following is on and not paused.
  void playbackMoved() {
    const auto& port = widget().args.playback;
    const auto& segments = widget().args.segments;
    if (!port || !port->positionSeconds || (!follow_ && !highlight_) || segments.empty()) return;
    // The previous index is handed in along with the position, and the lambda tells the search
    // where a block keeps its start time.
    const int next = activeSegmentIndex(segments, port->positionSeconds(), activeIndex_,
                                        [](const TranscriptEditorBlock& b) { return b.start; });
    // Position updates within the same segment cause no rebuild.
    if (next != activeIndex_) setState([&] { activeIndex_ = next; });
    // While a drag or a seek pauses following, the index is not taken, so following catches up.
    if (follow_ && next >= 0 && next != lastFollowed_ && !transcriptAutoFollowPause().isSuppressed()) {
      // Kept apart from activeIndex_ for the catching up. If playback goes from segment 4 to 5
      // during a pause, activeIndex_ becomes 5 and lastFollowed_ stays 4, so the first update
      // after the pause still sees a difference and scrolls.
      lastFollowed_ = next;
      const ScrollPosition& p = scroll_.position();
      // The target is estimated from the segment's index and the list's current scroll metrics,
      // not from a measured tile. No result means no scroll.
      auto target = estimatedScrollTarget(next, static_cast<int>(segments.size()), p.pixels, p.maxScrollExtent,
                                          p.viewportDimension, true);
      if (target) scroll_.animateTo(*target, 300);
    }
  }

  void seekTo(int i) {
    const auto& port = widget().args.playback;
    if (!port || !port->seekAndPlay) return;
    const double start = widget().args.segments[i].start;
    // Following is paused before the seek, so that the position change it causes does not scroll
    // the list away from the line just tapped.
    transcriptAutoFollowPause().suppress();
    log(TranscriptPlaybackEvents::seekFromTap(widget().args.noteId, start, widget().args.surface, "timestamp"));
    port->seekAndPlay(start);
  }

  // ---- leaving and saving ----

  std::vector<std::string> fieldTexts() const {
    // Gives the raw texts in segment order; trimming is left to updatedEditorSegments().
    std::vector<std::string> out;
    for (const auto& f : fields_) out.push_back(f->text());
    return out;
  }

  // Works out the vocabulary hint, hands the edited segments to onSave, then closes the page on
  // success or keeps it open with an error banner on failure.
  void saveChanges() {
    if (saving_) return;
    auto& container = ProviderScope::containerOf(context());
    const auto& l = transcriptText(context());
    const auto& args = widget().args;
    // The hint and its texts are prepared before saving, because they need the fields and the
    // context, and the page may be gone when the save completes.
    std::optional<std::string> hint;
    if (readFlag(container, AppFlags::isVocabTeachToastEnabled)) {
      std::vector<std::string> originals;
      for (const auto& s : args.segments) originals.push_back(s.text);
      // A vocabulary not loaded yet counts as empty.
      const AsyncValue<std::vector<std::string>> vocabulary = container.read(customVocabularyControllerProvider);
      hint = vocabularyHintWord(fieldTexts(), originals,
                                vocabulary.hasValue() ? *vocabulary.valueOrNull() : std::vector<std::string>{});
    }
    setState([&] { saving_ = true; });
    auto banners = container.read(globalNotificationManagerProvider);
    const std::string failed = l.general_error();
    std::string hintText, hintAction;
    if (hint) {
      hintText = l.vocabTeachToast_message(*hint);
      hintAction = l.vocabTeachToast_action();
    }
    // From here on, what the callbacks need is copied into locals. They may run after the state is
    // disposed, when its members can no longer be read.
    auto alive = alive_;
    auto logging = log_;
    const std::string noteId = args.noteId, surface = args.surface;
    // The page the editor leaves to: "Teach it" opens the vocabulary's add sheet over it.
    NavigatorState* root = Navigator::maybeOf(context(), true);
    args.onSave(updatedEditorSegments(args.segments, fieldTexts()))
        .then([this, alive, banners, hint, hintText, hintAction, logging, noteId, surface, root] {
          if (*alive && mounted()) {
            // These have to be set before the pop, since dispose() reads them for the session's
            // closing event. savedEdit_ takes over the value of dirty_ before that is cleared.
            if (dirty_) savedEdit_ = true;
            dirty_ = false;
            exitReason_ = "saved";
            saving_ = false;
            // The route's result tells the two ways out apart: true after a save, false from
            // back().
            Navigator::of(context()).pop(true);
          }
          // The toast is outside the check above, so it appears even if the user left the page
          // while the save was running.
          if (!hint) return;
          if (logging) logging(SettingsEvents::vocabTeachToastShown(noteId, static_cast<std::int64_t>(characterCount(*hint)), surface));
          banners->showInfo(hintText, {.actionLabel = hintAction, .onAction = [logging, noteId, surface, root, word = *hint] {
                                         if (logging) logging(SettingsEvents::vocabTeachToastTapped(noteId, surface));
                                         // The tap can come long after the editor has closed, so
                                         // the sheet opens from the navigator's context and only
                                         // while that navigator is mounted.
                                         if (root && root->mounted()) CustomVocabularyAddSheet::show(root->context(), word).ignore();
                                       }});
        })
        .catchError([this, alive, banners, failed](std::exception_ptr) {
          banners->showError(failed);
          // dirty_ stays set, so Done comes back with the edits still in the fields and the user
          // can try again.
          if (*alive && mounted()) setState([&] { saving_ = false; });
        })
        .ignore();
  }

  // Serves both the back button and the system back gesture. An unchanged page closes at once and
  // keeps the initial exit reason; a changed one closes only if the user confirms.
  void back() {
    if (!dirty_) {
      Navigator::of(context()).pop(false);
      return;
    }
    const auto& l = transcriptText(context());
    auto alive = alive_;
    askTranscriptQuestion(context(), l.note_summary_edit_back_dialog_title(), l.note_summary_edit_back_dialog_subtitle(),
                          l.general_discard(), true)
        .then([this, alive](bool discard) {
          // The page may have gone while the question was open, for instance when a running save
          // finished, so the state is checked before it is used.
          if (!discard || !*alive || !mounted()) return;
          exitReason_ = "discarded";
          Navigator::of(context()).pop(false);
        })
        .ignore();
  }

  std::function<void(const LoggingEvent&)> log_;
  std::vector<std::unique_ptr<TextEditingController>> fields_;
  std::vector<ListenerHandle> listeners_;
  // Estimated line count of each field, kept so that a listener rebuilds only when the number
  // changes, not on each keystroke.
  std::vector<int> lines_;
  ScrollController scroll_;
  bool dirty_ = false;
  bool saving_ = false;
  bool toggles_ = false;
  bool follow_ = false;
  bool highlight_ = false;
  int activeIndex_ = -1;
  // The last segment the list was scrolled to, or -1 before the first such scroll.
  int lastFollowed_ = -1;
  std::function<void()> unlisten_;
  std::int64_t openedAt_ = 0;
  std::int64_t startChars_ = 0;
  // Holds unless a save or a confirmed discard replaces it before the pop.
  std::string exitReason_ = "back_no_changes";
  bool savedEdit_ = false;
  // Shared with callbacks that can outlive the state. They hold a copy of the pointer and test the
  // value before touching any member.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<StateBase> TranscriptEditor::createState() const { return std::make_unique<TranscriptEditorState>(); }

void openTranscriptEditor(BuildContext& context, TranscriptEditorArgs args) {
  auto nav = ProviderScope::containerOf(context).read(transcriptNavigationProvider);
  // Copied out first because args is moved into the route's payload in the next statement.
  const std::string noteId = args.noteId;
  // Without a route handler the call does nothing.
  if (nav.pushNoteRoute) nav.pushNoteRoute(context, "transcript-editor", noteId, std::any(std::move(args))).ignore();
}

}  // namespace tess::app
