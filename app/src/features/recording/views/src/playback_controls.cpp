#include "tess/app/features/recording/views/playback_controls.hpp"

#include "recording_style.hpp"

#include <algorithm>
#include <cmath>

#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/consumer.hpp>
#include <tess/toolkit/input.hpp>

#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/features/recording/playback_controller.hpp"

namespace tess::app::recording {

using namespace tess::ui;
using namespace style;

PlaybackProgress playbackProgress(const PlaybackState& s, bool dragging, double dragValue) {
  PlaybackProgress p;
  const bool known = s.duration.has_value();
  if (dragging) {
    p.fraction = dragValue;
  } else if (known && *s.duration >= std::chrono::milliseconds(1)) {
    p.fraction = double(std::chrono::duration_cast<std::chrono::milliseconds>(s.position).count()) /
                 double(std::chrono::duration_cast<std::chrono::milliseconds>(*s.duration).count());
  }
  p.fraction = std::clamp(p.fraction, 0.0, 1.0);
  p.hours = known && *s.duration >= std::chrono::hours(1);
  p.elapsed = dragging && known ? playbackDragTarget(*s.duration, dragValue) : s.position;
  p.elapsedText = formatDuration(p.elapsed, p.hours);
  p.totalText = known ? formatDuration(*s.duration, p.hours) : "--:--";
  return p;
}

Duration playbackDragTarget(Duration duration, double fraction) {
  const double ms = double(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) * fraction;
  return std::chrono::milliseconds(std::llround(ms));
}

WidgetPtr playbackSeekSlider(Key key, const PlaybackState& state, SeekDrag& drag, std::function<void()> changed,
                             std::function<void(Duration)> seek, Color color) {
  const std::optional<Duration> duration = state.duration;
  SeekDrag* held = &drag;
  return Slider({.key = std::move(key),
                 .value = playbackProgress(state, drag.dragging, drag.value).fraction,
                 .onChanged = [held, changed](double v) {
                   held->dragging = true;
                   held->value = v;
                   if (changed) changed();
                 },
                 .onChangeEnd = [held, changed, seek, duration](double v) {
                   if (duration && seek) seek(playbackDragTarget(*duration, v));
                   held->dragging = false;
                   if (changed) changed();
                 },
                 .activeColor = color,
                 .inactiveColor = color.withOpacity(0.2)});
}

namespace {

WidgetPtr iconButton(Key key, IconData ic, Color color, double size, std::function<void()> onTap) {
  return GestureDetector({.key = std::move(key),
                          .onTap = std::move(onTap),
                          .child = Container({.padding = EdgeInsets::all(6), .child = Icon(std::move(ic), {.size = size, .color = color})})});
}

class PlaybackControlsState : public ConsumerState<PlaybackControls> {
 public:
  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto provider = playbackControllerProvider(widget().input);
    const auto& value = ref().watch(provider);
    if (value.hasError() && !value.isLoading()) return errorFace(context, value.error());
    const auto* maybe = value.valueOrNull();
    if (!maybe || !*maybe) {
      return Center(SizedBox({.key = ValueKey("playback_controls_loading"), .width = 24, .height = 24,
                              .child = CircularProgressIndicator({.color = kBrand, .strokeWidth = 2})}));
    }
    const PlaybackState& s = **maybe;
    if (!autoPlayScheduled_ && widget().autoPlay) {
      autoPlayScheduled_ = true;
      auto alive = alive_;
      afterFrame([this, alive, provider] {
        if (!*alive || !mounted()) return;
        ref().read(provider.notifier()).ensurePlaying().ignore();
      });
    }
    const PlaybackProgress p = playbackProgress(s, drag_.dragging, drag_.value);
    const double labelWidth = p.hours ? 64 : 44;
    auto label = [&](std::string text, const char* key) {
      return SizedBox({.width = labelWidth,
                       .child = Text(std::move(text), {.key = ValueKey(key),
                                                       .style = TextStyle{.fontSize = 12, .color = kSecondaryText},
                                                       .textAlign = TextAlign::center,
                                                       .maxLines = 1})});
    };
    return Row({.key = ValueKey("playback_controls"),
                .children = {iconButton(ValueKey("playback_controls_toggle"), icon(s.isPlaying() ? "pause" : "play", true), kBrand, 24,
                                        [this, provider] { ref().read(provider.notifier()).togglePlayback().ignore(); }),
                             label(p.elapsedText, "playback_controls_elapsed"),
                             Expanded(playbackSeekSlider(
                                 ValueKey("playback_controls_slider"), s, drag_, [this] { setState(); },
                                 [this, provider](Duration to) { ref().read(provider.notifier()).seek(to).ignore(); }, kBrand)),
                             label(p.totalText, "playback_controls_total")}});
  }

  void dispose() override {
    *alive_ = false;
    ConsumerState::dispose();
  }

 private:
  WidgetPtr errorFace(BuildContext& context, std::exception_ptr error) {
    const auto texts = textsOf(context);
    const auto message = getPlaybackErrorMessage(error, *texts.l);
    if (!message) return SizedBox({.height = 0});
    const auto style = [](Color c) { return TextStyle{.fontSize = 13, .color = c}; };
    if (isNoSourceFailure(error)) {
      if (errorDismissed_) return SizedBox({.height = 0});
      return Row({.key = ValueKey("playback_controls_unavailable"),
                  .children = {Expanded(SelectableText(*message, {.style = style(kWarning)})),
                               iconButton(ValueKey("playback_controls_dismiss"), icon("x"), kWarning, 18,
                                          [this] { setState([&] { errorDismissed_ = true; }); })}});
    }
    const auto provider = playbackControllerProvider(widget().input);
    return Row({.key = ValueKey("playback_controls_error"),
                .children = {iconButton(ValueKey("playback_controls_retry"), icon("arrow-clockwise"), kError, 20,
                                        [this, provider] { ref().invalidate(provider); }),
                             Expanded(SelectableText(*message, {.style = style(kError)}))}});
  }

  SeekDrag drag_;
  bool errorDismissed_ = false;
  bool autoPlayScheduled_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<StateBase> PlaybackControls::createState() const { return std::make_unique<PlaybackControlsState>(); }

}  // namespace tess::app::recording
