/*
 * Draws the audio player under a transcript and handles its three sizes: a bare handle, the
 * controls, and the controls with a settings panel. Size and settings live in providers, so the
 * bar, taps outside it and other widgets act on the same values; the bar watches them and
 * rebuilds. Each size change goes through one function that stores the size and then logs it.
 * Playback goes to the controller of the bar's input, and the user's seeks first pause the
 * transcript's auto-follow.
 */
#include "tess/app/features/notes/transcript/transcript_player_bar.hpp"

#include <nlohmann/json.hpp>

#include "transcript_support.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/events/transcript_playback_events.hpp"
#include "tess/app/features/recording/playback_controller.hpp"
#include "tess/app/features/recording/views/playback_controls.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/toolkit/animated_size.hpp"
#include "tess/toolkit/animation.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/scroll.hpp"
#include "tess/app/features/notes/transcript/transcript_logic.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace transcript_style;
using recording::PlaybackState;
using recording::playbackControllerProvider;

// These strings go into the logged size events.
const char* playerSizeName(PlayerSize size) {
  switch (size) {
    case PlayerSize::minimized: return "minimized";
    case PlayerSize::collapsed: return "collapsed";
    case PlayerSize::expanded: return "expanded";
  }
  return "collapsed";
}

// Upward velocity is negative. A fling must be faster than 200 and moves one step: 350 takes
// expanded to collapsed, not on to minimized. At exactly 200, or when the bar is already at that
// end, nothing is returned and the size stays.
std::optional<PlayerSize> playerSizeAfterFling(PlayerSize size, double velocityY) {
  if (velocityY < -200) {
    if (size == PlayerSize::minimized) return PlayerSize::collapsed;
    if (size == PlayerSize::collapsed) return PlayerSize::expanded;
  } else if (velocityY > 200) {
    if (size == PlayerSize::expanded) return PlayerSize::collapsed;
    if (size == PlayerSize::collapsed) return PlayerSize::minimized;
  }
  return std::nullopt;
}

// An empty argument keeps the present value, so copyWith(std::nullopt, false, std::nullopt) turns
// off the highlight and nothing else.
TranscriptPlaybackSettings TranscriptPlaybackSettings::copyWith(std::optional<bool> autoScroll,
                                                                std::optional<bool> highlight,
                                                                std::optional<bool> timestamps) const {
  return TranscriptPlaybackSettings{autoScroll.value_or(autoScrollEnabled), highlight.value_or(highlightEnabled),
                                    timestamps.value_or(showTimestamps)};
}

// Not keyed by note, so the bars of one container share these settings.
const StateProvider<TranscriptPlaybackSettings> transcriptPlaybackSettingsProvider =
    StateProvider<TranscriptPlaybackSettings>::autoDispose([](Ref&) { return TranscriptPlaybackSettings{}; },
                                                           {.name = "transcriptPlaybackSettingsProvider"});

// Keyed by note id and surface, so the same note shown on two surfaces keeps a size for each.
// Every key starts out collapsed.
const ProviderFamily<StateProvider<PlayerSize>, std::pair<std::string, std::string>> transcriptPlayerSizeProvider =
    StateProvider<PlayerSize>::family<std::pair<std::string, std::string>>(
        [](Ref&, const std::pair<std::string, std::string>&) { return PlayerSize::collapsed; },
        {.name = "transcriptPlayerSizeProvider", .autoDispose = true});

// Wraps the handler already in the arguments and calls it after the pause. Call this once the
// list's own handler is set, since assigning one afterwards would replace the wrapper and lose the
// pause.
void listenForAutoFollowPause(ScrollViewArgs& list) {
  list.onUserScrollStart = [outer = std::move(list.onUserScrollStart)] {
    transcriptAutoFollowPause().suppress();
    if (outer) outer();
  };
}

// The one place that writes the size. The new size is stored before anything is logged, and a
// change to the current size does neither.
void changeTranscriptPlayerSize(ProviderContainer& container, const std::string& noteId, const std::string& surface,
                                PlayerSize to, const char* trigger) {
  const auto provider = transcriptPlayerSizeProvider({noteId, surface});
  const PlayerSize from = container.read(provider);
  if (from == to) return;
  container.read(provider.notifier()).setState(to);
  const auto& log = container.read(transcriptEventSinkProvider);
  log(TranscriptPlaybackEvents::playerSizeChanged(noteId, playerSizeName(from), playerSizeName(to), trigger));
  // The settings panel is part of the expanded size alone, so reaching that size from collapsed
  // also counts as opening the settings.
  if (from == PlayerSize::collapsed && to == PlayerSize::expanded)
    log(TranscriptPlaybackEvents::playerSettingsOpened(noteId, trigger));
}

// Only an expanded player reacts, so taps on the transcript leave the other two sizes alone and
// log nothing.
void collapseTranscriptPlayerOnTap(ProviderContainer& container, const std::string& noteId, const std::string& surface) {
  if (container.read(transcriptPlayerSizeProvider({noteId, surface})) == PlayerSize::expanded)
    changeTranscriptPlayerSize(container, noteId, surface, PlayerSize::collapsed, "tap");
}

WidgetPtr TranscriptPlayerTapOutside(std::string noteId, std::string surface, WidgetPtr child) {
  return Builder([noteId = std::move(noteId), surface = std::move(surface), child = std::move(child)](BuildContext& context) {
    // Looked up at build time, because the tap handler runs later and gets no context of its own.
    ProviderContainer* c = &ProviderScope::containerOf(context);
    return WidgetPtr(GestureDetector({.onTap = [c, noteId, surface] { collapseTranscriptPlayerOnTap(*c, noteId, surface); },
                                      .child = child}));
  });
}

namespace {

const auto& kLine = line;
const Color kInfo(0xFF2F6FD6);
const Color kPlayerError(0xFFD93A3A);
const Gradient kBrandGradient = Gradient::linear({Color(0xFF6A5CF5), accent});

// The weight picks the folder and the name the file: "play" with "fill" loads
// assets/icons/phosphor/fill/play.svg.
WidgetPtr icon(const std::string& name, double size, Color color, const char* weight = "regular") {
  return Icon(IconData{std::string("assets/icons/phosphor/") + weight + "/" + name + ".svg"}, {.size = size, .color = color});
}

WidgetPtr pill() {
  return Center(Container({.decoration = BoxDecoration{.color = Color(0xFFD0CFD8), .borderRadius = BorderRadius::circular(2)},
                           .width = 36,
                           .height = 4}));
}

// The size is that of the tap area, not of the icon, which sits centred in it with its own size.
WidgetPtr tapIcon(const std::string& key, WidgetPtr child, std::function<void()> onTap, double size = 44) {
  return GestureDetector({.onTap = std::move(onTap),
                          .child = SizedBox({.key = ValueKey(key), .width = size, .height = size, .child = Center(std::move(child))})});
}

// A 44 by 24 switch: the brand gradient fades in over the grey fill and the knob slides to the
// right when on, both over 200 ms; the row it sits in takes the taps.
constexpr Duration kToggleAnimation = std::chrono::milliseconds(200);

WidgetPtr gradientToggle(const std::string& key, bool on) {
  // The fill is present in both states and only its opacity changes, which gives the transition a
  // value to move between. Adding and removing it would make it jump.
  WidgetPtr fill = TransitionDecorator(
      kToggleAnimation, Curves::linear, {"opacity"},
      Opacity(on ? 1.0 : 0.0, Container({.key = ValueKey(key + "_fill"),
                                         .decoration = BoxDecoration{.borderRadius = BorderRadius::circular(12),
                                                                       .gradient = kBrandGradient},
                                         .width = 44,
                                         .height = 24})));
  // The travel follows from the sizes: 44 wide, less 2 of padding on each side and the 20 wide
  // knob, leaves 20 pixels.
  WidgetPtr knob = TransitionDecorator(
      kToggleAnimation, Curves::linear, {"transform"},
      Transform(on ? "translateX(20px)" : "translateX(0px)",
                Container({.key = ValueKey(key + "_knob"),
                           .decoration = BoxDecoration{.color = page_palette::card, .shape = BoxShape::circle},
                           .width = 20,
                           .height = 20})));
  return Container({.key = ValueKey(key),
                    .decoration = BoxDecoration{.color = Color(0x4D9E9EA8), .borderRadius = BorderRadius::circular(12)},
                    .width = 44,
                    .height = 24,
                    .child = Stack({.alignment = Alignment::centerLeft(),
                                    .children = {fill, Padding(EdgeInsets::all(2), knob)}})});
}

// The tap handler is on the whole row, so the control needs none. The label takes the free width,
// which pushes the control to the right edge.
WidgetPtr settingRow(const std::string& key, const std::string& label, WidgetPtr control, std::function<void()> onTap) {
  return GestureDetector(
      {.onTap = std::move(onTap),
       .child = Container({.key = ValueKey(key),
                           .padding = EdgeInsets::symmetric(14, 10),
                           .decoration = BoxDecoration{.color = page_palette::card,
                                                       .border = Border::all(1, kLine),
                                                       .borderRadius = BorderRadius::circular(16)},
                           .child = Row({.crossAxisAlignment = CrossAxisAlignment::center,
                                         .children = {Expanded(Text(label, {.style = TextStyle{.fontSize = 15, .color = ink}})),
                                                      std::move(control)}})})});
}

// Picks one body for the size and the state of the audio, then wraps it in the shared frame with
// its gestures. It keeps only what belongs to this bar on screen: the slider drag, a dismissed
// notice and the key of the download button.
class TranscriptAudioPlayerBarState : public ConsumerState<TranscriptAudioPlayerBar> {
 public:
  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& a = widget().args;
    const auto& value = ref().watch(playbackControllerProvider(a.input));
    const PlayerSize size = ref().watch(sizeProvider());
    recording::listenPlaybackEvents(ref(), a.input, a.surface, a.noteId);

    WidgetPtr body;
    // Size is checked first, so a minimized bar shows its handle whether the audio is loading,
    // failed or ready. The box of 44 around the 4 high pill makes it easy to hit.
    if (size == PlayerSize::minimized) {
      // An error counts only while nothing is loading, so a reload that still carries the old
      // error falls through to the spinner. So does a value that holds no player state.
      body = Container({.key = ValueKey("transcript_player_handle"), .height = 44, .child = pill()});
    } else if (value.hasError() && !value.isLoading()) {
      body = errorBar(context, value.error());
    } else if (const auto* s = value.valueOrNull(); s && *s && !value.isLoading()) {
      body = player(context, **s, size);
    } else {
      body = Container({.key = ValueKey("transcript_player_loading"),
                        .height = 56,
                        .child = Center(SizedBox({.width = 24, .height = 24,
                                                  .child = CircularProgressIndicator({.color = accent, .strokeWidth = 2})}))});
    }
    // The inset is added to the padding inside the decorated container, so the card colour reaches
    // down behind it.
    const double bottom = a.bottomSafeArea ? MediaQuery::of(context).padding.bottom : 0;
    const bool expanded = size == PlayerSize::expanded;
    return GestureDetector(
        {.onTap = size == PlayerSize::minimized ? std::function<void()>([this] { changeSize(PlayerSize::collapsed, "tap"); })
                                                : std::function<void()>(),
         .onVerticalDragEnd = [this](const DragEndDetails& d) {
           // Falls back to the vertical part of the full velocity when the primary one is zero.
           const double v = d.primaryVelocity != 0 ? d.primaryVelocity : d.velocity.pixelsPerSecond.dy;
           // The size is read when the drag ends rather than taken from the build, so two quick
           // flings each step from the size then in force.
           if (auto next = playerSizeAfterFling(ref().read(sizeProvider()), v)) changeSize(*next, "swipe");
         },
         .child = Container({.key = ValueKey("transcript_player_bar"),
                             .padding = EdgeInsets::fromLTRB(16, 0, 16, bottom),
                             .decoration = BoxDecoration{.color = page_palette::card,
                                                         .border = Border{.top = BorderSide{1, kLine}},
                                                         .borderRadius = expanded ? BorderRadius::vertical(24, 0)
                                                                                  : BorderRadius()},
                             // Every change of size eases over 250 ms, the bar's bottom staying put.
                             .child = AnimatedSize({.key = ValueKey("transcript_player_size"),
                                                    .duration = std::chrono::milliseconds(250),
                                                    .curve = Curves::easeInOut,
                                                    .alignment = Alignment::bottomCenter(),
                                                    .child = body})})});
  }

 private:
  // Built from the widget's current arguments, so if the bar is given another note it follows that
  // note's size.
  StateProvider<PlayerSize> sizeProvider() const {
    return transcriptPlayerSizeProvider({widget().args.noteId, widget().args.surface});
  }

  void log(const LoggingEvent& event) { ref().read(transcriptEventSinkProvider)(event); }

  void changeSize(PlayerSize to, const char* trigger) {
    changeTranscriptPlayerSize(ProviderScope::containerOf(context()), widget().args.noteId, widget().args.surface, to,
                               trigger);
  }

  recording::PlaybackController& controller() {
    return ref().read(playbackControllerProvider(widget().args.input).notifier());
  }

  // The callback is optional. The slider, back and forward call this before they seek, so the
  // transcript doesn't scroll away from the reader; play and speed leave auto-follow alone.
  void suppress() {
    if (widget().args.suppressAutoFollow) widget().args.suppressAutoFollow();
  }

  WidgetPtr player(BuildContext& context, const PlaybackState& s, PlayerSize size) {
    // The times and the slider are given the same drag state, so during a drag both can go by the
    // dragged position instead of the player's.
    const auto p = recording::playbackProgress(s, drag_.dragging, drag_.value);
    auto time = [](std::string text, const char* key) {
      return Text(std::move(text), {.key = ValueKey(key), .style = TextStyle{.fontSize = 12, .color = muted}, .maxLines = 1});
    };
    WidgetPtr slider = recording::playbackSeekSlider(
        ValueKey("transcript_player_slider"), s, drag_, [this] { setState(); },
        [this](Duration to) {
          suppress();
          // The seek's result isn't awaited, here or for the other buttons; the bar redraws when
          // the watched playback state changes.
          controller().seek(to).ignore();
        },
        accent);
    const bool expanded = size == PlayerSize::expanded;
    // One button for both actions: the controller decides which way to toggle, while the icon
    // follows the state of this build.
    WidgetPtr play = GestureDetector(
        {.onTap = [this] { controller().togglePlayback().ignore(); },
         .child = Container({.key = ValueKey("transcript_player_play"),
                             .decoration = BoxDecoration{.gradient = kBrandGradient, .shape = BoxShape::circle},
                             .width = 44,
                             .height = 44,
                             .child = Center(icon(s.isPlaying() ? "pause" : "play", 20, Colors::white, "fill"))})});
    WidgetList column{SizedBox({.height = 8}), pill(), SizedBox({.height = 8})};
    // The settings open and close with a size animation of their own.
    column.push_back(AnimatedSize({.key = ValueKey("transcript_player_settings_size"),
                                   .duration = std::chrono::milliseconds(250),
                                   .child = expanded ? settingsPanel(context, s) : WidgetPtr(SizedBox({.height = 0}))}));
    column.push_back(Row({.crossAxisAlignment = CrossAxisAlignment::center,
                          .spacing = 8,
                          .children = {time(p.elapsedText, "transcript_player_elapsed"), Expanded(slider),
                                       time(p.totalText, "transcript_player_total")}}));
    // The empty box of 44 at the start matches the caret's 44 at the end. With equal spacers
    // between them and the three buttons, play stays in the middle of the bar.
    column.push_back(SizedBox(
        {.height = 44,
         .child = Row({.crossAxisAlignment = CrossAxisAlignment::center,
                       .children = {SizedBox({.width = 44}), Spacer(),
                                    tapIcon("transcript_player_back", icon("arrow-counter-clockwise", 24, ink),
                                            [this] {
                                              suppress();
                                              controller().backward().ignore();
                                            }),
                                    SizedBox({.width = 16}), play, SizedBox({.width = 16}),
                                    tapIcon("transcript_player_forward", icon("arrow-clockwise", 24, ink),
                                            [this] {
                                              suppress();
                                              controller().forward().ignore();
                                            }),
                                    Spacer(),
                                    tapIcon("transcript_player_caret", icon(expanded ? "caret-down" : "caret-up", 22, ink),
                                            [this, expanded] {
                                              // The caret moves only between collapsed and
                                              // expanded. Minimizing is left to a downward fling.
                                              changeSize(expanded ? PlayerSize::collapsed : PlayerSize::expanded, "button");
                                            })}})}));
    column.push_back(SizedBox({.height = 8}));
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = std::move(column)});
  }

  // Built only while the bar is expanded, so the settings provider is watched only then. Each row
  // acts on the player or the store first and logs afterwards.
  WidgetPtr settingsPanel(BuildContext& context, const PlaybackState& s) {
    const auto& l = transcriptText(context);
    const TranscriptPlaybackSettings settings = ref().watch(transcriptPlaybackSettingsProvider);
    const std::string id = widget().args.noteId;
    // Replaces the whole settings value, so the rows pass a copy in which just their own field
    // differs.
    auto store = [this](const TranscriptPlaybackSettings& next) {
      ref().read(transcriptPlaybackSettingsProvider.notifier()).setState(next);
    };
    WidgetList rows;
    rows.push_back(settingRow(
        "player_setting_speed", l.noteDetail_playbackSpeed(),
        Container({.key = ValueKey("transcript_player_speed"),
                   .padding = EdgeInsets::symmetric(8, 2),
                   .decoration = BoxDecoration{.border = Border::all(1, kLine), .borderRadius = BorderRadius::circular(6)},
                   .child = Text(recording::playbackSpeedLabel(s.speed),
                                 {.style = TextStyle{.fontSize = 13, .fontWeight = FontWeight::w600, .color = ink}})}),
        [this, id, next = recording::nextPlaybackSpeed(s.speed)] {
          // The next speed was worked out from the one shown in this build, so a tap gives the
          // step that follows the label the user saw. It is logged twice, as a speed change and as
          // a general settings change, both with the numeric rate.
          controller().setSpeed(next).ignore();
          const double rate = recording::playbackSpeedRate(next);
          log(TranscriptPlaybackEvents::playbackSpeedChanged(id, rate));
          log(TranscriptPlaybackEvents::settingsChanged(id, "playback_speed", rate));
        }));
    rows.push_back(settingRow("player_setting_auto_scroll", l.noteDetail_autoScroll(),
                              gradientToggle("player_toggle_auto_scroll", settings.autoScrollEnabled),
                              [this, id, settings, store] {
                                // settings is the copy captured at build time; storing the new
                                // value makes the watching bar rebuild, and the next tap then
                                // works from fresh values.
                                const bool on = !settings.autoScrollEnabled;
                                store(settings.copyWith(on, std::nullopt, std::nullopt));
                                log(TranscriptPlaybackEvents::autoScrollToggled(id, on));
                                log(TranscriptPlaybackEvents::settingsChanged(id, "auto_scroll", on));
                              }));
    rows.push_back(settingRow("player_setting_highlight", l.noteDetail_highlightTranscript(),
                              gradientToggle("player_toggle_highlight", settings.highlightEnabled),
                              [this, id, settings, store] {
                                const bool on = !settings.highlightEnabled;
                                store(settings.copyWith(std::nullopt, on, std::nullopt));
                                log(TranscriptPlaybackEvents::highlightToggled(id, on));
                                log(TranscriptPlaybackEvents::settingsChanged(id, "highlight", on));
                              }));
    // Some hosts of the bar don't offer this choice; the stored showTimestamps value is left
    // untouched then.
    if (widget().args.timestampsSetting) {
      rows.push_back(settingRow("player_setting_timestamps", l.noteDetail_showTimestamps(),
                                gradientToggle("player_toggle_timestamps", settings.showTimestamps),
                                [this, id, settings, store] {
                                  const bool on = !settings.showTimestamps;
                                  store(settings.copyWith(std::nullopt, std::nullopt, on));
                                  log(TranscriptPlaybackEvents::timestampsToggled(id, on));
                                  log(TranscriptPlaybackEvents::settingsChanged(id, "show_timestamps", on));
                                }));
    }
    // The row ends in the recording's download button (its progress and its "Retry" show there); a
    // tap anywhere on the row starts the button's operation.
    const PlayerDownloadButton& download = widget().args.download;
    // Without a download button from the host, the row still appears with a plain icon, and a tap
    // on it does nothing.
    rows.push_back(settingRow("player_setting_download", l.noteDetail_downloadRecording(),
                              download ? download.button(downloadKey_) : icon("download-simple", 20, ink), [this] {
                                // The button is read from the widget again at tap time, since the
                                // reference above belongs to the widget of this build, which may
                                // have been replaced by then.
                                if (const PlayerDownloadButton& d = widget().args.download) d.start(downloadKey_);
                              }));
    return Padding(EdgeInsets::fromLTRB(0, 0, 0, 12),
                   Column({.key = ValueKey("transcript_player_settings"),
                           .crossAxisAlignment = CrossAxisAlignment::stretch,
                           .spacing = 8,
                           .children = std::move(rows)}));
  }

  // Missing audio is a notice the user may close; any other failure offers a retry that makes the
  // player anew.
  WidgetPtr errorBar(BuildContext& context, std::exception_ptr error) {
    const auto& l = transcriptText(context);
    const bool noSource = recording::isNoSourceFailure(error);
    // The dismissal hides only the notice for missing audio, so a different failure still shows,
    // with its retry. The box of zero height keeps the bar's frame in place.
    if (noSource && dismissed_) return SizedBox({.key = ValueKey("transcript_player_dismissed"), .height = 0});
    // Failures without a message of their own get the general text for audio that failed to load.
    const std::string message = recording::getPlaybackErrorMessage(error, l).value_or(l.audio_failedToLoad());
    const Color tone = noSource ? kInfo : kPlayerError;
    WidgetList row{icon(noSource ? "info" : "warning-circle", 20, tone), SizedBox({.width = 8}),
                   Expanded(Text(message, {.key = ValueKey("transcript_player_error"),
                                           .style = TextStyle{.fontSize = 14, .color = tone}}))};
    if (noSource) {
      row.push_back(tapIcon("transcript_player_dismiss", icon("x", 16, ink, "bold"),
                            [this] { setState([&] { dismissed_ = true; }); }, 32));
    } else {
      const auto provider = playbackControllerProvider(widget().args.input);
      // Retry is offered for the failures a new attempt might cure; missing audio gets a close
      // button instead.
      row.push_back(GestureDetector({.onTap = [this, provider] { ref().invalidate(provider); },
                                     .child = Padding(EdgeInsets::all(8),
                                                      Text(l.download_retry(), {.key = ValueKey("transcript_player_retry"),
                                                                                .style = TextStyle{.fontSize = 14,
                                                                                                   .fontWeight = FontWeight::w600,
                                                                                                   .color = accent}}))}));
    }
    return Padding(EdgeInsets::symmetric(0, 12), Row({.crossAxisAlignment = CrossAxisAlignment::center, .children = row}));
  }

  // Kept in the state object because it must outlast the rebuilds that each move of the slider
  // causes.
  recording::SeekDrag drag_;
  // Never set back to false, so once closed, the notice stays closed for as long as this state
  // object lives.
  bool dismissed_ = false;
  // Handed both to the button when it is built and to its start call, which is how a tap elsewhere
  // on the row is tied to that same button.
  ui::GlobalKey<> downloadKey_;
};

}  // namespace

std::unique_ptr<StateBase> TranscriptAudioPlayerBar::createState() const {
  return std::make_unique<TranscriptAudioPlayerBarState>();
}

}  // namespace tess::app
