/*
 * Builds the audio player shown for a note's recording, together with its download button and
 * error notices. noteRecordingPlayer picks the input and wraps it in a NoteDetailAudioPlayer,
 * whose state watches the playback provider for that input and draws controls, a spinner or an
 * error row. Taps go to the controller behind the same provider, and the resulting playback state
 * comes back through the watch. Only the drag position and the dismissed notice are kept locally.
 */
#include "tess/app/features/notes/share/export_actions.hpp"
#include "tess/app/features/notes/detail/note_audio_player.hpp"



#include "detail_support.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/features/recording/playback_controller.hpp"
#include "tess/app/features/recording/views/playback_controls.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace detail_style;
using PlaybackInput = recording::AudioRecordingInput;
using recording::PlaybackState;
using recording::PlaybackStatus;
using recording::playbackControllerProvider;

// An audio recording yields an input whatever its paths hold, while a meeting needs a non-empty
// audioUrl and gets an empty local path, so it can only play from the address. Other kinds of note
// give nullopt.
std::optional<recording::AudioRecordingInput> noteRecordingInput(const Note& note) {
  if (const auto* audio = note.input.as<NoteInput::AudioRecording>()) return PlaybackInput{audio->localPath, audio->externalPath};
  if (const auto* meeting = note.input.as<NoteInput::MeetingRecording>(); meeting && !meeting->audioUrl.empty())
    return PlaybackInput{"", meeting->audioUrl};
  return std::nullopt;
}

// The download button of the recording: a copy of the device's file when it has one, else of the
// downloaded address, through the share sheet, with its progress and its "Retry".
PlayerDownloadButton noteAudioDownload(const recording::AudioRecordingInput& input, const std::string& title) {
  const std::string localPath = input.localPath;
  const std::string url = input.externalPath.value_or("");
  // An untitled note passes nullopt, not an empty string, so the button can tell a missing name
  // from a real one.
  const std::optional<std::string> named = title.empty() ? std::nullopt : std::optional<std::string>(title);
  // The strings are captured by value, so the returned callbacks remain usable after input and
  // title are gone. Both callbacks take the key from the caller, which links start to a button
  // built with the same key.
  return {.button = [localPath, url, named](const GlobalKeyBase& key) -> WidgetPtr {
            return DownloadButton(localPath, url, named, ink, 20, key);
          },
          .start = [](const GlobalKeyBase& key) { startDownloadAndShare(key); }};
}

namespace {

const auto& border = line;

// For example, phosphor("pause", true) gives "assets/icons/phosphor/fill/pause.svg", and
// phosphor("x") gives "assets/icons/phosphor/regular/x.svg".
std::string phosphor(const std::string& name, bool fill = false) {
  return std::string("assets/icons/phosphor/") + (fill ? "fill/" : "regular/") + name + ".svg";
}

// size affects only the drawing. The box around it is 36 high and width wide, so a 16 px icon
// still has a larger area to tap.
WidgetPtr tapIcon(const char* key, const std::string& asset, double size, Color color, std::function<void()> onTap,
                  double width = 36) {
  return GestureDetector({.key = ValueKey(key),
                          .onTap = std::move(onTap),
                          .child = SizedBox({.width = width, .height = 36, .child = Center(detailIcon(asset, size, color))})});
}

class NoteDetailAudioPlayerState : public ConsumerState<NoteDetailAudioPlayer> {
 public:
  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& w = widget();
    // The input is the provider's key. controller() and the retry action build theirs from the
    // same widget input, otherwise they would reach a different player from the one being watched.
    const auto provider = playbackControllerProvider(w.input);
    recording::listenPlaybackEvents(ref(), w.input, w.sourceLabel, w.noteId);
    const auto& value = ref().watch(provider);
    WidgetPtr content;
    // An error that is being reloaded doesn't count as one: after a retry, the old message gives
    // way to the last known state or the spinner. That branch also resets dismissed_.
    if (value.hasError() && !value.isLoading()) {
      content = errorContent(context, value.error());
    } else {
      dismissed_ = false;  // a closed notice shows again when its error comes back
      // Two checks are needed: maybe is null when there is no value yet, and *maybe can itself be
      // empty. Both cases show the spinner.
      const auto* maybe = value.valueOrNull();
      content = maybe && *maybe ? controls(**maybe)
                                : Center(SizedBox({.key = ValueKey("note_audio_player_loading"), .width = 28, .height = 28,
                                                   .child = CircularProgressIndicator({.color = accent, .strokeWidth = 2.5})}));
    }
    return Container({.key = ValueKey("note_audio_player"),
                      .padding = EdgeInsets::all(16),
                      .decoration = BoxDecoration{.color = page_palette::card,
                                                  .border = Border::all(1, border),
                                                  .borderRadius = BorderRadius::circular(16),
                                                  .boxShadow = {BoxShadow{.color = Color(0x0F000000), .dy = 2, .blur = 8}}},
                      .margin = EdgeInsets::symmetric(w.horizontalMargin, 8),
                      .child = content});
  }

 private:
  // Looked up for each call instead of stored, so a tap after the provider was invalidated or the
  // input changed reaches the current controller.
  recording::PlaybackController& controller() { return ref().read(playbackControllerProvider(widget().input).notifier()); }

  // Called before seeking and before the back and forward jumps, which move the position, but not
  // for play or speed changes. The callback is optional.
  void suppress() {
    if (widget().suppressAutoFollow) widget().suppressAutoFollow();
  }

  // s is a reference that belongs to this build. The tap callbacks don't capture it; what they
  // need from it is copied, as next is for the speed button.
  WidgetPtr controls(const PlaybackState& s) {
    // The time texts and the slider both receive drag_, so they work from the same drag position
    // while the user moves the thumb.
    const auto p = recording::playbackProgress(s, drag_.dragging, drag_.value);
    auto time = [](std::string text, const char* key) {
      return Text(std::move(text), {.key = ValueKey(key), .style = TextStyle{.fontSize = 12, .color = muted}, .maxLines = 1});
    };
    WidgetPtr slider = recording::playbackSeekSlider(
        ValueKey("note_audio_slider"), s, drag_, [this] { setState(); },
        [this](Duration to) {
          suppress();
          controller().seek(to).ignore();
        },
        accent);
    WidgetPtr speed = GestureDetector(
        {.key = ValueKey("note_audio_speed"),
         .onTap = [this, next = recording::nextPlaybackSpeed(s.speed)] { controller().setSpeed(next).ignore(); },
         .child = Container({.padding = EdgeInsets::symmetric(8, 2),
                             .decoration = BoxDecoration{.border = Border::all(1, border), .borderRadius = BorderRadius::circular(6)},
                             .height = 24,
                             .child = Center(Text(recording::playbackSpeedLabel(s.speed),
                                                  {.style = TextStyle{.fontSize = 12, .fontWeight = FontWeight::w600, .color = ink}}))})});
    WidgetPtr play = GestureDetector(
        {.key = ValueKey("note_audio_play"),
         .onTap = [this] { controller().togglePlayback().ignore(); },
         .child = Container({.decoration = BoxDecoration{.gradient = Gradient::linear({Color(0xFF6A5CF5), accent}),
                                                         .shape = BoxShape::circle},
                             .width = 44,
                             .height = 44,
                             .child = Center(detailIcon(phosphor(s.isPlaying() ? "pause" : "play", true), 20, Colors::white))})});
    return Column(
        {.crossAxisAlignment = CrossAxisAlignment::stretch,
         .children = {slider,
                      Row({.children = {time(p.elapsedText, "note_audio_elapsed"), Spacer(), time(p.totalText, "note_audio_total")}}),
                      SizedBox({.height = 8}),
                      Row({.crossAxisAlignment = CrossAxisAlignment::center,
                           .children = {speed, Spacer(),
                                        tapIcon("note_audio_back", phosphor("arrow-counter-clockwise"), 24, ink,
                                                [this] {
                                                  // Auto-follow is suppressed before the jump, so the
                                                  // callback has already run when the new position
                                                  // arrives.
                                                  suppress();
                                                  controller().backward().ignore();
                                                }),
                                        SizedBox({.width = 12}), play, SizedBox({.width = 12}),
                                        tapIcon("note_audio_forward", phosphor("arrow-clockwise"), 24, ink,
                                                [this] {
                                                  suppress();
                                                  controller().forward().ignore();
                                                }),
                                        Spacer(),
                                        DownloadButton(widget().input.localPath, widget().input.externalPath.value_or(""),
                                                       widget().title.empty() ? std::nullopt
                                                                              : std::optional<std::string>(widget().title),
                                                       ink, 20, ValueKey("note_audio_download"))}})}});
  }

  // A missing source is shown as muted information that can be closed, with no retry offered. Any
  // other failure is shown in the danger colour with a retry action and can't be closed.
  WidgetPtr errorContent(BuildContext& context, std::exception_ptr error) {
    const auto& l = detailText(context);
    const bool noSource = recording::isNoSourceFailure(error);
    // dismissed_ is tested together with noSource, so closing that notice doesn't hide a different
    // error that follows it.
    if (noSource && dismissed_) return SizedBox({.key = ValueKey("note_audio_dismissed"), .height = 0});
    // Errors without a specific message fall back to the general loading text, so the row isn't
    // left blank.
    const std::string message = recording::getPlaybackErrorMessage(error, l).value_or(l.audio_failedToLoad());
    const Color tone = noSource ? muted : danger;
    WidgetList row{detailIcon(phosphor(noSource ? "info" : "warning-circle"), 20, tone), SizedBox({.width = 8}),
                   Expanded(Text(message, {.key = ValueKey("note_audio_error"), .style = TextStyle{.fontSize = 14, .color = tone}}))};
    if (noSource) {
      row.push_back(tapIcon("note_audio_dismiss", phosphor("x"), 16, muted, [this] { setState([&] { dismissed_ = true; }); }, 28));
    } else {
      const auto provider = playbackControllerProvider(widget().input);
      row.push_back(SizedBox({.width = 8}));
      // Retry invalidates the provider instead of calling the controller, so loading begins again
      // from the provider. The lambda holds a copy of provider and so targets the one whose error
      // this row shows.
      row.push_back(GestureDetector({.key = ValueKey("note_audio_retry"),
                                     .onTap = [this, provider] { ref().invalidate(provider); },
                                     .child = Text(l.download_retry(), {.style = TextStyle{.fontSize = 14,
                                                                                           .fontWeight = FontWeight::w600,
                                                                                           .color = accent}})}));
    }
    return Row({.crossAxisAlignment = CrossAxisAlignment::center, .children = row});
  }

  // Kept in the state, not in the widget, so a drag in progress survives the rebuilds that
  // playback updates cause.
  recording::SeekDrag drag_;
  bool dismissed_ = false;
};

}  // namespace

std::unique_ptr<StateBase> NoteDetailAudioPlayer::createState() const { return std::make_unique<NoteDetailAudioPlayerState>(); }

WidgetPtr noteRecordingPlayer(const Note& note, bool transcriptBarPresent, double horizontalMargin) {
  // Only an in-app recording has a player here; a meeting's is in the transcript's bar alone.
  auto input = note.input.as<NoteInput::AudioRecording>() ? noteRecordingInput(note) : std::nullopt;
  // Returns an empty box, not a null widget, so callers can place the result in a layout without
  // checking it. This test also guards the dereference of input below.
  if (transcriptBarPresent || !input) return SizedBox({.height = 0});
  NoteDetailAudioPlayer player(std::move(*input), note.title.value_or(""), "recording", note.id);
  // Set on the local object before the return converts it into a WidgetPtr.
  player.horizontalMargin = horizontalMargin;
  return player;
}

}  // namespace tess::app
