/*
 * Builds the recording interface: the full-screen sheet, the bottom recorder with its mini player,
 * the live transcript, the level strip and the warning listener. The widgets watch providers for
 * session and transcript state and pass taps on to controllers and ports read from those
 * providers, so what they keep themselves is view state such as drag offset, scroll following and
 * busy flags. Work that must wait for layout or for a future runs in a later callback, which
 * checks a shared flag, cleared on teardown, before it touches the state object. The sheet and the
 * mini player watch a copy of the recording state with its level zeroed, while the strip watches
 * the full state.
 */
#include "tess/app/features/recording/views/recording_views.hpp"

#include "recording_style.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/navigator.hpp>
#include <tess/toolkit/render_view.hpp>
#include <tess/toolkit/scroll.hpp>

#include "tess/app/core/logging/events/live_transcript_events.hpp"
#include "tess/app/core/logging/events/output_language_events.hpp"
#include "tess/app/core/logging/events/recording_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/recording/recording_actions.hpp"
#include "tess/app/features/recording/recording_controller.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/features/recording/recording_warnings.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/ui_kit/theme/design_units.hpp"

namespace tess::app::recording {

// The default is a value-initialised picker, which pickLanguage tests before calling. Without an
// override a tap on the language pill logs the opening and ends there.
const Provider<RecordingLanguagePicker> recordingLanguagePickerProvider([](Ref&) { return RecordingLanguagePicker(); },
                                                                        {.name = "recordingLanguagePickerProvider"});

using namespace tess::ui;
using namespace std::chrono_literals;

namespace {

using namespace style;

// A radius of 100 is more than half the height of such a short row, which gives the pill fully
// round ends. The same builder serves the language, trash and mini player pause buttons, so a
// change to the padding moves them together.
WidgetPtr pill(WidgetPtr child, Color fill, Color border, std::function<void()> onTap, Key key = {}) {
  return GestureDetector({.key = std::move(key),
                          .onTap = std::move(onTap),
                          .child = Container({.padding = EdgeInsets::symmetric(14, 8),
                                              .decoration = BoxDecoration{.color = fill,
                                                                          .border = Border::all(1, border),
                                                                          .borderRadius = BorderRadius::circular(100)},
                                              .child = child})});
}

// While busy, the spinner replaces both icon and label, and the tap handler is swapped for an
// empty function. The caller needs just one flag to show progress and to stop further taps once
// the button has been rebuilt.
WidgetPtr filledButton(const std::string& label, IconData ic, std::function<void()> onTap, bool busy, Key key) {
  WidgetList row;
  if (busy) {
    row.push_back(SizedBox({.width = 18, .height = 18, .child = CircularProgressIndicator({.color = Colors::white, .strokeWidth = 2})}));
  } else {
    row.push_back(Icon(ic, {.size = 20, .color = Colors::white}));
    row.push_back(Text(label, {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600, .color = Colors::white}}));
  }
  return GestureDetector(
      {.key = std::move(key),
       .onTap = busy ? std::function<void()>() : std::move(onTap),
       .child = Container({.padding = EdgeInsets::symmetric(20, 14),
                           .decoration = BoxDecoration{.color = kBrand, .borderRadius = BorderRadius::circular(28)},
                           .child = Row({.mainAxisAlignment = MainAxisAlignment::center, .spacing = 8, .children = row})})});
}

// Unlike filledButton this one has no busy state, so a caller that must refuse taps for a while
// has to check for that inside onTap, as the full-screen pause button does.
WidgetPtr secondaryButton(const std::string& label, IconData ic, std::function<void()> onTap, Key key) {
  return GestureDetector(
      {.key = std::move(key),
       .onTap = std::move(onTap),
       .child = Container({.padding = EdgeInsets::symmetric(20, 14),
                           .decoration = BoxDecoration{.color = kSurface, .border = Border::all(1, kBorder),
                                                       .borderRadius = BorderRadius::circular(28)},
                           .child = Row({.mainAxisAlignment = MainAxisAlignment::center,
                                         .spacing = 8,
                                         .children = {Icon(ic, {.size = 20, .color = kSecondaryText}),
                                                      Text(label, {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600,
                                                                                      .color = kSecondaryText}})}})})});
}

WidgetPtr dragHandle() {
  return Container({.decoration = BoxDecoration{.color = kNeutralGrey, .borderRadius = BorderRadius::circular(3)},
                    .width = 40, .height = 5, .margin = EdgeInsets::symmetric(0, 8)});
}

// A state without the level, so that level updates do not rebuild whole screens.
struct ScreenState {
  // A default-constructed ScreenState reads as loading, which screenStateOf relies on when it
  // finds neither a settled error nor a value.
  enum Kind { loading, error, value } kind = loading;
  RecordingState state;
  // The selecting watch compares the old and new result with this operator, so a field added to
  // RecordingState that changes often will rebuild the screens unless screenStateOf resets it too.
  bool operator==(const ScreenState&) const = default;
};
// The order of the tests decides what a retry looks like. An error that is being reloaded does not
// count as an error: if an earlier value is still there the screen goes on showing it, otherwise
// it shows loading. A settled error wins even over an older value.
ScreenState screenStateOf(const AsyncValue<RecordingState>& v) {
  ScreenState s;
  if (v.hasError() && !v.isLoading()) {
    s.kind = ScreenState::error;
  } else if (const auto* st = v.valueOrNull()) {
    s.kind = ScreenState::value;
    s.state = *st;
    // Two states that differ just in level, say 0.2 and 0.7, become equal here. Code that needs
    // the real level must watch the controller itself, as the level strip does.
    s.state.currentAmplitude = 0;
  }
  return s;
}

}  // namespace

// Turns a language code into its display form: "auto" gives "Auto", while "pt_br" has its
// underscore replaced and its letters raised, giving "PT-BR". An empty code gives an empty label.
std::string recordingLanguageLabel(const std::string& code) {
  if (code == "auto") return "Auto";
  std::string out = code;
  // The cast to unsigned char is required: toupper has undefined behaviour for negative values,
  // which bytes above 127 become where char is signed.
  for (auto& ch : out) ch = ch == '_' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

// Maps a slot of the strip to its level. The first count slots are flat and the recent levels
// follow them. With count 3 and recent {0.2, 0.8}, items 0 to 2 give 0, item 3 gives 0.2, item 4
// gives 0.8, and item 5 gives 0 again because it lies past the data.
double amplitudeBarLevel(const std::vector<double>& recent, int count, int item) {
  int index = item - count;
  if (index < 0 || index >= static_cast<int>(recent.size())) return 0;
  return recent[static_cast<std::size_t>(index)];
}

// Placeholder value for when no override is given: a default view, from which the full-screen
// sheet takes its choice of layout.
const Provider<LiveTranscriptView> liveTranscriptViewProvider([](Ref&) { return LiveTranscriptView{}; },
                                                              {.name = "liveTranscriptViewProvider"});
// Defaults to not held, so buttons that obey the cooldown stay usable unless an override says
// otherwise.
const Provider<bool> recoveryLimitCooldownHeldProvider([](Ref&) { return false; }, {.name = "recoveryLimitCooldownHeldProvider"});
// An empty function means there is no import sheet; BottomRecorder tests for that and leaves the
// import button out.
const Provider<std::function<void()>> importSheetOpenerProvider([](Ref&) -> std::function<void()> { return {}; },
                                                                {.name = "importSheetOpenerProvider"});

// ---- live transcript ----

namespace {
// Shows the transcript and keeps the newest text in view until the user scrolls away. follow_ says
// whether new text should pull the list to its end, and userScrolled_ tells the user's own
// scrolling apart from position reports caused by the list growing.
class LiveTranscriptPanelState : public State<LiveTranscriptPanel> {
 public:
  WidgetPtr build(BuildContext&) override {
    const auto& v = widget().view;
    auto l = textsOf(context());
    WidgetList column;
    // The banner goes into the column before the empty check, so it shows above the hint as well
    // as above the list.
    if (v.reconnecting) {
      column.push_back(Container({.padding = EdgeInsets::symmetric(12, 8),
                                  .decoration = BoxDecoration{.color = Color(0xFFF3F3F7), .borderRadius = BorderRadius::circular(12)},
                                  .margin = EdgeInsets::symmetric(16, 6),
                                  .child = Row({.mainAxisAlignment = MainAxisAlignment::center,
                                                .spacing = 8,
                                                .children = {SizedBox({.width = 14, .height = 14,
                                                                       .child = CircularProgressIndicator({.strokeWidth = 2})}),
                                                             Text(l->recording_live_transcript_reconnecting(), {.style = TextStyle{.color = kText}})}})}));
    }
    if (v.finals.empty() && v.partial.empty()) {
      column.push_back(Expanded(Center(Text(l->recording_live_transcript_empty_hint(),
                                            {.style = TextStyle{.fontSize = 15, .color = kMuted}, .textAlign = TextAlign::center}))));
      return Column({.children = column});
    }
    WidgetList items;
    // Speakers are counted from 0 in the view and from 1 on screen, so speaker 0 is passed to the
    // label as 1. The partial text below follows the same rule.
    for (const auto& f : v.finals) {
      items.push_back(Padding(EdgeInsets::symmetric(16, 6),
                              Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                      .spacing = 2,
                                      .children = {Text(formatDurationPadded(f.start), {.style = TextStyle{.fontSize = 12, .color = kMuted}}),
                                                   Text(l->recording_live_transcript_speaker_label(f.speaker + 1) + ": " + f.text,
                                                        {.style = TextStyle{.fontSize = 16, .color = kText}})}})));
    }
    if (!v.partial.empty()) {
      // The speaker of unfinished text may not be known yet; the text then appears without a
      // prefix instead of under a wrong speaker.
      std::string prefix = v.partialSpeaker ? l->recording_live_transcript_speaker_label(*v.partialSpeaker + 1) + ": " : "";
      items.push_back(Padding(EdgeInsets::symmetric(16, 6),
                              Text(prefix + v.partial, {.style = TextStyle{.fontSize = 16, .fontStyle = FontStyle::italic, .color = kSecondaryText}})));
    }
    // build also runs for changes that bring no text, such as a reconnect. Comparing with what was
    // last seen keeps those rebuilds from starting another scroll.
    if (v.finals.size() != lastFinals_ || v.partial != lastPartial_) {
      lastFinals_ = v.finals.size();
      lastPartial_ = v.partial;
      if (follow_) {
        // The new rows have no size until this frame is laid out, so the scroll waits for it. The
        // flag is captured by value and stays readable after the state is gone, which is why it is
        // tested before controller_ is used.
        afterFrame([this, alive = alive_] {
          // The target lies far beyond the content, so the list's length need not be measured
          // here; the scroll ends at the list's own end.
          if (*alive) controller_.animateTo(1e7, 200);
        });
      }
    }
    column.push_back(Expanded(ListView(
        ScrollViewArgs{.key = ValueKey("live-transcript-list"),
                       .controller = &controller_,
                       .onScroll =
                           [this](const ScrollPosition& p) {
                             // New text grows the list under a reader at its end, and the page
                             // reports the longer list before the scroll to its new end lands:
                             // only the user's own scrolling takes the list away from its end.
                             const bool atEnd = p.pixels >= p.maxScrollExtent - 16;
                             // With an extent of 1000, an offset of 990 counts as the end, since
                             // the limit is 984. If text then lengthens the list to 1100, the
                             // offset is no longer at the end, but without a user scroll follow_
                             // keeps its value. Had the user dragged to 500, follow_ would turn
                             // false, and it would turn true again on reaching 1084.
                             if (userScrolled_ || atEnd) follow_ = atEnd;
                             // Back at the end, the earlier drag is forgotten; otherwise the next
                             // growth of the list would be taken for the user leaving the end.
                             if (atEnd) userScrolled_ = false;
                           },
                       .onUserScrollStart = [this] { userScrolled_ = true; }},
        items)));
    return Column({.children = column});
  }
  void dispose() override { *alive_ = false; }

 private:
  ScrollController controller_;
  // Starts true so that the first text to arrive is followed before any scrolling has happened.
  bool follow_ = true;
  bool userScrolled_ = false;  // the user scrolled since the list was last at its end
  // Together with lastPartial_ this records the text for which the last scroll decision was made.
  std::size_t lastFinals_ = 0;
  std::string lastPartial_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
}  // namespace

std::unique_ptr<StateBase> LiveTranscriptPanel::createState() const { return std::make_unique<LiveTranscriptPanelState>(); }

WidgetPtr LiveTranscriptToggleRow::build(BuildContext& context, WidgetRef& ref) const {
  // The switch shows view.enabled and keeps no state of its own. A tap asks the toggle for a
  // change, and the switch moves when the watched view reports it.
  auto view = ref.watch(liveTranscriptViewProvider);
  auto l = textsOf(context);
  auto toggle = ref.read(liveTranscriptToggleProvider);
  auto logEvent = ref.read(recordingEventLoggerProvider);
  // Showing an error and clearing it are side effects that do not belong in build, so they wait
  // for the end of the frame. The callback holds copies of the ports and the reason and so does
  // not depend on this widget or its ref still being there.
  if (!view.failureReason.empty()) {
    std::string reason = view.failureReason;
    auto feedback = ref.read(recordingFeedbackProvider);
    afterFrame([feedback, toggle, reason] {
      feedback->showError(reason);
      toggle->clearFailure().ignore();
    });
  }
  // An option row across the sheet: the label takes the free width, the switch sits at the end.
  return Container(
      {.padding = EdgeInsets::symmetric(16, 10),
       .width = std::numeric_limits<double>::infinity(),
       .child = Row({.spacing = 12,
                     .children = {Container({.decoration = BoxDecoration{.color = kBrandTint, .border = Border::all(1, kBorder),
                                                                         .shape = BoxShape::circle},
                                             .width = 36, .height = 36,
                                             .child = Center(Icon(icon("closed-captioning"), {.size = 18, .color = kBrand}))}),
                                  Expanded(Text(l->recording_live_transcription_label(), {.style = TextStyle{.fontSize = 16, .color = kText}})),
                                  Switch({.key = ValueKey("live-transcript-switch"),
                                          .value = view.enabled,
                                          .onChanged = [toggle, logEvent](bool on) {
                                            logEvent(LiveTranscriptEvents::toggleTapped(on));
                                            (on ? toggle->enable() : toggle->disable()).ignore();
                                          }})}})});
}

// ---- level strip ----

double amplitudeBarScrollTarget(int items, double barWidth, double gap, double screenWidth, double endMargin) {
  // Offset that puts the last bar endMargin short of the right edge. 100 items of 4 + 6 on a 390
  // wide screen with a margin of 20 give 1000 - 390 + 20 = 630. Ten items give -270, which is
  // raised to 0, so a short strip stays at its start.
  return std::max(0.0, items * (barWidth + gap) - screenWidth + endMargin);
}

namespace {

// Draws the level bars and keeps the newest in view. It watches the unreduced recording state, so
// each new level rebuilds this small widget while the screens around it stay as they are. build
// stores the sizes and counts that the item builder and target() read afterwards.
class AmplitudeBarState : public ConsumerState<AmplitudeBar> {
 public:
  void initState() override {
    ConsumerState<AmplitudeBar>::initState();
    // recentAmplitudes and totalAmplitudeCount belong to the notifier and not to the watched
    // state, so build needs this pointer beside the value it watches.
    controller_ = &ref().read(recordingControllerProvider.notifier());
    // Once laid out, the strip starts at its end.
    afterFrame([this, alive = alive_] {
      // By the time this runs the first build has set items_ and screenWidth_, on which target()
      // depends. The strip has no clients if that build returned the empty box, and there is then
      // nothing to scroll.
      if (*alive && mounted() && scroll_.hasClients()) scroll_.jumpTo(target());
    });
  }
  void dispose() override {
    *alive_ = false;
    scroll_.dispose();
    ConsumerState<AmplitudeBar>::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& v = ref().watch(recordingControllerProvider);
    const auto* s = v.valueOrNull();
    if (!s || v.hasError()) return SizedBox();
    const MediaQueryData* mq = MediaQuery::maybeOf(context);
    screenWidth_ = mq ? mq->size.width : kDesignWidth;
    // The list builds its items lazily, after this method has returned. Copying the levels next to
    // count_ lets the item builder read levels and count from the same build.
    recent_.assign(controller_->recentAmplitudes().begin(), controller_->recentAmplitudes().end());
    count_ = controller_->totalAmplitudeCount();
    // The item count has to match the split used by amplitudeBarLevel: count_ flat slots first,
    // then one slot for each recent level.
    items_ = count_ + static_cast<int>(recent_.size());
    // Each new level while recording: the newest glides to the right edge after the frame.
    if (s->status == RecordingStatus::recording) {
      // The glide waits for layout, since the list must first know about the added item. On a
      // pause no new glide is requested, and the bars turn grey where they are.
      afterFrame([this, alive = alive_] {
        if (*alive && mounted() && scroll_.hasClients()) scroll_.glideTo(target(), 150, Curves::linear);
      });
    }
    const Color color = s->status == RecordingStatus::recording ? kBrand.value() : kMuted.value();
    // The 10 extra units leave room above a full bar. With barHeight 28 the strip is 38 high
    // before scaling, while a level of 1 gives a bar of 31 and a level of 0 still gives 3, so
    // silence shows as a row of dots.
    const double stripHeight = du::h(widget().barHeight + 10);
    const double barHeight = widget().barHeight;
    return SizedBox(
        {.height = stripHeight,
         .child = ListView::builder(
             {.key = ValueKey("amplitude-bar"),
              .scrollDirection = Axis::horizontal,
              .controller = &scroll_,
              .physics = ScrollPhysics::never,
              .padding = EdgeInsets::fromLTRB(0, 0, endMargin_, 0)},
             {.itemCount = items_,
              .itemBuilder = [this, color, barHeight, stripHeight](BuildContext&, int i) -> WidgetPtr {
                const double level = amplitudeBarLevel(recent_, count_, i);
                // Animates just the height, over the same 150 ms with the same linear curve as the
                // glide, so that a bar's growth and the strip's movement keep step.
                WidgetPtr bar = TransitionDecorator(
                    150ms, Curves::linear, {"height"},
                    Container({.key = ValueKey("amplitude-level-" + std::to_string(i)),
                               .decoration = BoxDecoration{.color = color, .borderRadius = BorderRadius::circular(2)},
                               .width = barWidth_,
                               .height = du::h(barHeight * level + 3)}));
                // The slot is exactly gap_ + barWidth_ wide, the same sum as itemExtent and the
                // one target() multiplies by. Changing one without the others would make the strip
                // stop beside its end.
                return Container({.alignment = Alignment::centerRight(),
                                  .width = gap_ + barWidth_,
                                  .height = stripHeight,
                                  .child = bar});
              },
              .itemExtent = gap_ + barWidth_,
              .initialItems = 60})});
  }

 private:
  // Uses the values stored by the latest build, so it is meant for callbacks that run after one.
  double target() const { return amplitudeBarScrollTarget(items_, barWidth_, gap_, screenWidth_, endMargin_); }

  RecordingController* controller_ = nullptr;
  ScrollController scroll_;
  // Fixed when the strip is made, in design widths scaled to the screen.
  const double barWidth_ = du::w(4);
  const double gap_ = du::w(6);
  const double endMargin_ = du::w(20);
  // Design width until the first build replaces it with the real screen width.
  double screenWidth_ = kDesignWidth;
  std::vector<double> recent_;
  int count_ = 0;
  int items_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<StateBase> AmplitudeBar::createState() const { return std::make_unique<AmplitudeBarState>(); }

// ---- full-screen view ----

namespace {

// The full-screen recorder as a sheet that can be dragged down. build picks the content from the
// reduced recording state, sheet() wraps it with the drag handling, and both a long drag and a
// finished stop or discard leave through navigateBack(). stopping_ blocks dismissal, pausing and
// discarding while a stop is being carried out.
class RecordingFullScreenViewState : public ConsumerState<RecordingFullScreenView> {
 public:
  WidgetPtr buildWithRef(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    auto view = ref().watch(recordingControllerProvider.select(&screenStateOf));
    // Watched for the subscription alone; the tap handlers read the controller again when they
    // need it.
    ref().watch(recordingActionsControllerProvider);
    // The provider yields a function that is called on each build, so a changed flag shows at the
    // next rebuild but does not cause one.
    auto flags = ref().read(recordingFlagsProvider)();
    auto l = textsOf(context);
    if (view.kind == ScreenState::loading) return sheet(Center(CircularProgressIndicator()));
    if (view.kind == ScreenState::error) return sheet(Center(Text(l->note_somethingWentWrong(), {.style = TextStyle{.color = kText}})));
    const auto& s = view.state;
    bool active = s.isSessionLive();
    bool paused = s.status == RecordingStatus::paused;
    bool stopped = s.status == RecordingStatus::stopped;
    // Remembered for dispose, which has to know whether a live recording was on screen but has no
    // watched state at hand.
    wasActive_ = active;
    auto transcript = ref().watch(liveTranscriptViewProvider);

    WidgetList column{header(s, active, paused, flags)};
    // The switch row needs both platform support and the flag, whereas the panel below depends on
    // transcript.enabled alone.
    if (transcript.featureSupported && flags.liveTranscriptEnabled) {
      column.push_back(LiveTranscriptToggleRow());
      column.push_back(Container({.color = kBorder, .height = 1}));
    }
    // With the transcript on, the panel takes the free height and the strip shrinks to 28.
    // Otherwise the spacers share the free height 2 to 1, which places the strip below the middle.
    if (transcript.enabled) {
      column.push_back(Expanded(LiveTranscriptPanel(transcript)));
      column.push_back(AmplitudeBar(28));
    } else {
      column.push_back(Spacer(2));
      column.push_back(AmplitudeBar());
      column.push_back(Spacer(1));
    }
    if (active || stopped) {
      // With pausing enabled, summarizing is offered once the recording is paused or stopped;
      // without it there is no pause to wait for, so the button shows from the start. While hidden
      // it keeps its place at zero opacity and ignores touches, so the pause button below does not
      // jump.
      bool summarizeVisible = !flags.pauseEnabled || paused || stopped;
      WidgetList actions;
      actions.push_back(AnimatedOpacity(summarizeVisible ? 1.0 : 0.0, ImplicitArgs{.duration = 150ms},
                                        IgnorePointer(filledButton(l->recording_summarize(), icon("article"), [this] { stop(); },
                                                                   stopping_, ValueKey("recording-summarize")),
                                                      !summarizeVisible)));
      auto& c = ref().read(recordingControllerProvider.notifier());
      // Past the maximum duration there is nothing left to resume, so the button goes. A paused
      // recording gets it even with the pause flag off, because it could not be resumed from this
      // screen otherwise.
      if (!c.isMaxRecordingDurationReached() && (paused || flags.pauseEnabled)) {
        actions.push_back(secondaryButton(paused ? l->recording_resumeAction() : l->recording_pauseAction(),
                                          icon(paused ? "play" : "pause", true),
                                          [this] {
                                            // The button stays on screen during a stop, so the tap
                                            // itself has to be refused.
                                            if (stopping_) return;
                                            ref().read(recordingActionsControllerProvider)
                                                ->handleTogglePauseRecording(std::string("full_screen_button"))
                                                .ignore();
                                          },
                                          ValueKey("recording-pause")));
      }
      column.push_back(Padding(EdgeInsets::fromLTRB(20, 12, 20, 24), Column({.spacing = 12, .children = actions})));
    }
    return sheet(Column({.children = column}));
  }

  void dispose() override {
    *alive_ = false;
    // Leaving the screen: the interrupted recordings are read again, and a live recording goes on
    // in the mini player.
    try {
      // The catch-all below keeps a throwing port or logger from escaping the teardown and
      // skipping the base class's dispose.
      auto& container = ref().container();
      container.read(savedRecordingsPortProvider)->invalidateInterruptedRecordings();
      if (wasActive_) container.read(recordingEventLoggerProvider)(RecordingEvents::recordingViewToMiniPlayer());
    } catch (...) {
    }
    ConsumerState<RecordingFullScreenView>::dispose();
  }

 private:
  // Wraps loading, error and normal content alike, so the sheet can be pulled away in each of
  // these states. The transform's duration is zero during a drag and 200 ms when springBack_ is
  // set.
  WidgetPtr sheet(WidgetPtr content) {
    return GestureDetector(
        {.onVerticalDragUpdate =
             [this](const DragUpdateDetails& d) {
               setState([&] {
                 // Without this reset, a new drag begun after a spring back would trail the finger
                 // by the length of the animation.
                 springBack_ = false;
                 // The sheet cannot be pulled above its place: at an offset of 5, a move of -12
                 // gives 0 and not -7.
                 dragOffset_ = std::max(0.0, dragOffset_ + d.delta.dy);
               });
             },
         .onVerticalDragEnd = [this](const DragEndDetails& d) { onDragEnd(d.primaryVelocity); },
         // The sheet starts below the status bar and runs to the screen's foot: its controls stay
         // above the home indicator's strip, which shows the sheet, not the page under it.
         // While the finger moves the sheet follows it; released short of a dismissal it returns
         // to its place over 200 ms, easing out.
         .child = SafeArea({.bottom = false,
                            .child = TransitionDecorator(
                                springBack_ ? Duration(kSpringBack) : Duration::zero(), Curves::easeOut, {"transform"},
                                Transform::translate(
                                    Offset{0, dragOffset_},
                                    Container({.key = ValueKey("recording-full-screen"),
                                               .padding = EdgeInsets::fromLTRB(0, 0, 0, MediaQuery::of(context()).padding.bottom),
                                               .decoration = BoxDecoration{.color = kSurface,
                                                                           .borderRadius = BorderRadius::vertical(16, 0)},
                                               .child = content})))})});
  }

  void onDragEnd(double velocity) {
    // Either distance or speed is enough. A slow pull of 160 dismisses, and so does a pull of 40
    // released at 800, while 40 at 300 springs back. Downward speed is positive, so an upward
    // flick does not count. During a stop the sheet returns to its place whatever the pull.
    if (!stopping_ && (dragOffset_ > 150 || velocity > 700)) {
      navigateBack();
      return;
    }
    setState([&] {
      // Must come before the offset is zeroed, since it asks whether there is any distance to
      // travel back.
      springBack_ = dragOffset_ > 0;
      dragOffset_ = 0;
    });
  }

  // Leaves the recording screen after the current frame. A page opened over it meanwhile (the new
  // note's page, say) stays: the screen is taken out from under it instead of popping that page.
  void navigateBack() {
    afterFrame([this, alive = alive_] {
      // The flag comes first because mounted() is a call on this object, which may be gone by the
      // time the frame ends.
      if (!*alive || !mounted()) return;
      auto* nav = Navigator::maybeOf(context(), true);
      if (!nav) return;
      Route* own = ModalRoute::of(context());
      // Active but not current means that another page lies on top. A plain pop would close that
      // page and leave the recorder open beneath it.
      if (own && own->isActive() && !own->isCurrent()) {
        nav->removeRoute(*own);
        return;
      }
      // With nothing beneath this page a pop would have nowhere to go, so the screen then stays.
      if (nav->canPop()) nav->pop();
    });
  }

  WidgetPtr header(const RecordingState& s, bool active, bool paused, const RecordingFlagValues& flags) {
    WidgetList row;
    if (flags.outputLanguageEnabled) {
      // A recording without a chosen language is treated as "auto", both in the label and in the
      // code handed to the picker as the current choice.
      std::string code = s.outputLanguageCode.value_or("auto");
      row.push_back(Expanded(Align(Alignment::centerLeft(), pill(Row({.mainAxisSize = MainAxisSize::min, .spacing = 6,
                                                       .children = {Icon(icon("globe"), {.size = 16, .color = kSecondaryText}),
                                                                    Text(recordingLanguageLabel(code), {.style = TextStyle{.color = kText}})}}),
                                                  kSurface, kBorder, [this, code] { pickLanguage(code); }, ValueKey("recording-language")))));
    } else {
      // The empty side still takes its share of the width; without it the clock would slide to the
      // left edge.
      row.push_back(Expanded(SizedBox()));
    }
    if (active) {
      WidgetList elapsed{Container({.decoration = BoxDecoration{.color = paused ? kSecondaryText : kError, .shape = BoxShape::circle},
                                    .width = 8, .height = 8}),
                         Text(formatDurationForDisplay(s.elapsedTime), {.key = ValueKey("recording-elapsed"),
                                                                         .style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600, .color = kText}})};
      // The limit appears beside the clock in the last ten minutes. With a maximum of 3600 s it is
      // absent at 3000 s, where exactly 600 s remain, and shows from the next second on.
      if (s.maxRecordingDuration - s.elapsedTime < 600s)
        elapsed.push_back(Text("| " + formatDurationForDisplay(s.maxRecordingDuration), {.style = TextStyle{.fontSize = 15, .color = kMuted}}));
      row.push_back(Row({.mainAxisSize = MainAxisSize::min, .spacing = 6, .children = elapsed}));
    }
    row.push_back(Expanded(Align(Alignment::centerRight(),
                                 Semantics(textsOf(context())->general_discard(),
                                           pill(Icon(icon("trash"), {.size = 18, .color = kError}), kLightError,
                                                kError.withOpacity(0.25), [this] { trash(); }, ValueKey("recording-trash"))))));
    // The header takes the sheet's full width, so that the row's two flexible sides keep the
    // clock in the middle and the trash button at the right edge.
    return SizedBox({.width = std::numeric_limits<double>::infinity(),
                     .child = Padding(EdgeInsets::fromLTRB(16, 0, 16, 8),
                                      Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                              .children = {Center(dragHandle()), Row({.children = row})}}))});
  }

  void pickLanguage(const std::string& code) {
    // The language list belongs to the transcript views; the picker hands its choice back here.
    auto logEvent = ref().read(recordingEventLoggerProvider);
    logEvent(OutputLanguageEvents::outputLanguagePickerOpenedFromRecording());
    const auto& picker = ref().read(recordingLanguagePickerProvider);
    if (!picker) return;
    auto alive = alive_;
    // The choice may arrive long after the tap, when the sheet has been closed. The callback then
    // drops it, so neither the change event nor the new language is recorded.
    picker(context(), code, [this, alive, logEvent](const std::string& chosen) {
      if (!*alive || !mounted()) return;
      logEvent(OutputLanguageEvents::outputLanguageChangedForRecording(chosen));
      ref().read(recordingControllerProvider.notifier()).updateRecordingOutputLanguage(chosen);
    });
  }

  void trash() {
    // A recording that is being stopped and saved must not be discarded at the same time.
    if (stopping_) return;
    auto actions = ref().read(recordingActionsControllerProvider);
    actions->handleTrashRecording()
        .then([this, alive = alive_](bool discarded) {
          // A result of false means the recording was not discarded, and the screen stays open.
          if (discarded && *alive) navigateBack();
        })
        .ignore();
  }

  void stop() {
    if (stopping_) return;
    // The coroutine reports its outcome through the screen and the haptic, so its future is
    // dropped here, including an error it rethrows.
    run().ignore();
  }

  // Asks for consent, asks whether to stop, then stops and leaves the screen. The screen may be
  // closed during any of the waits, so the ports are held in locals that live in the coroutine's
  // frame, and *alive is tested before members are touched again.
  Future<void> run() {
    auto alive = alive_;
    auto& container = ref().container();
    auto consent = container.read(recordingConsentProvider);
    auto actions = container.read(recordingActionsControllerProvider);
    auto feedback = container.read(recordingFeedbackProvider);
    auto dialogs = container.read(recordingDialogsProvider);
    const std::string source = "recording";
    auto asking = consent->checkAndRequestConsent(context(), source);
    // Declining consent does not cancel the stop. The answer is passed to handleStopRecording and
    // later decides which screen follows.
    bool agreed = co_await asking;
    if (!*alive) co_return;
    // A refusal ends here before stopping_ is set, so the screen needs nothing undone.
    if (!co_await actions->shouldStopRecording()) co_return;
    if (!*alive) co_return;
    // From here the summarize button shows its spinner, and drag dismissal, pause and trash are
    // refused until the flag falls.
    setState([&] { stopping_ = true; });
    try {
      auto awaited122 = actions->handleStopRecording(agreed);
      co_await awaited122;
      // Works on the local port, so the feedback comes even if the screen was closed during the
      // stop.
      feedback->successHaptic();
      if (*alive) {
        // Without consent the user is taken to the saved recordings; with it the recorder simply
        // closes.
        if (!agreed)
          dialogs->openSavedRecordings();
        else
          navigateBack();
      }
    } catch (...) {
      // A failed stop gives the buttons back so that the user can try again. The error then goes
      // on into the coroutine's future.
      if (*alive) setState([&] { stopping_ = false; });
      throw;
    }
    // Needed on success too: navigateBack waits for the end of the frame and may find nothing to
    // pop, and the screen would then be left with a spinning button.
    if (*alive) setState([&] { stopping_ = false; });
  }

  static constexpr auto kSpringBack = 200ms;
  bool stopping_ = false;
  bool wasActive_ = false;
  double dragOffset_ = 0;
  bool springBack_ = false;  // the sheet is returning to its place after a short pull
  // Shared with pending callbacks, which hold their own reference and can therefore read it after
  // this object is destroyed.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<StateBase> RecordingFullScreenView::createState() const { return std::make_unique<RecordingFullScreenViewState>(); }

// ---- bottom recorder ----

namespace {
// Common path for the swipe on the bottom bar and the tap on the mini player, so both are logged
// alike before the screen opens.
void openFullScreen(WidgetRef& ref) {
  ref.read(recordingEventLoggerProvider)(RecordingEvents::recordingViewToFullScreen());
  ref.read(recordingDialogsProvider)->openRecordingScreen();
}
}  // namespace

namespace {

// The bar's record button: it shows its progress while the gated start runs (the microphone
// question, the creation pre-check), and takes no second tap meanwhile.
class RecordButton : public StatefulWidget {
 public:
  // Defined further down, because it needs the complete RecordButtonState.
  std::unique_ptr<StateBase> createState() const override;
};

// starting_ spans the whole gated start. It is handed to filledButton as the busy flag, and that
// both shows the spinner and removes the tap handler.
class RecordButtonState : public ConsumerState<RecordButton> {
 public:
  WidgetPtr buildWithRef(BuildContext& context) override {
    auto l = textsOf(context);
    return filledButton(l->record_button_label(), icon("microphone", true), [this] { start(); }, starting_,
                        ValueKey("start-recording-button"));
  }
  void dispose() override {
    *alive_ = false;
    ConsumerState<RecordButton>::dispose();
  }

 private:
  void start() {
    // Covers a second tap that arrives before the rebuild has taken the handler away.
    if (starting_) return;
    setState([this] { starting_ = true; });
    auto alive = alive_;
    ref().read(recordingStartControllerProvider)
        ->startWithGate("home_button")
        .whenComplete([this, alive] {
          // whenComplete runs after success and failure alike, so a refused or failed start frees
          // the button again. After a successful start the mini player may already have replaced
          // it, hence the check before setState.
          if (*alive && mounted()) setState([this] { starting_ = false; });
        })
        .ignore();
  }
  bool starting_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> RecordButton::createState() const { return std::make_unique<RecordButtonState>(); }

}  // namespace

WidgetPtr BottomRecorder::build(BuildContext& context, WidgetRef& ref) const {
  page_palette::followPageBrightness(context);
  bool active = ref.watch(hasActiveRecordingSessionProvider);
  // A live session swaps the record and import buttons for the mini player, so a second recording
  // cannot be started from this bar.
  if (active) {
    return GestureDetector({.onVerticalDragEnd =
                                [&ref](const DragEndDetails& d) {
                                  // Upward speed is negative: a flick at -250 opens the full
                                  // screen, while -150 or any downward flick does nothing.
                                  if (d.primaryVelocity < -200) openFullScreen(ref);
                                },
                            .child = RecordingMiniPlayer()});
  }
  auto l = textsOf(context);
  WidgetList buttons{Expanded(RecordButton())};
  // Without an importer the record button is the one expanded child and fills the row.
  if (auto importer = ref.read(importSheetOpenerProvider))
    buttons.push_back(
        Expanded(secondaryButton(l->record_button_import_label(), icon("plus-circle"), importer, ValueKey("import-note-button"))));
  return Container({.padding = EdgeInsets::fromLTRB(16, 8, 16, 16),
                    .child = Row({.spacing = 12, .children = buttons})});
}

namespace {

// Opacity of the mini player's status icon: a running recording pulses between 1.0 and 0.3,
// 1200 ms each way; a paused one stays at 1.0.
constexpr auto kMiniPlayerPulse = 1200ms;

// The compact recorder shown during a session. build draws from the reduced state and calls
// followPause, which starts or stops the timer that swings opacity_; AnimatedOpacity turns those
// steps into a smooth pulse.
class RecordingMiniPlayerState : public ConsumerState<RecordingMiniPlayer> {
 public:
  WidgetPtr buildWithRef(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const auto v = ref().watch(recordingControllerProvider.select(&screenStateOf));
    ref().watch(recordingActionsControllerProvider);
    auto l = textsOf(context);
    if (v.kind == ScreenState::loading) return Center(CircularProgressIndicator());
    if (v.kind == ScreenState::error) return Center(Text(l->note_somethingWentWrong(), {.style = TextStyle{.color = kError}}));
    bool paused = v.state.status == RecordingStatus::paused;
    // Called in the middle of build and before opacity_ is read, so a change of pause state shows
    // in this same frame. For that reason followPause sets the field directly, leaving setState to
    // its later callbacks.
    followPause(paused);
    auto actions = ref().read(recordingActionsControllerProvider);
    // The source string travels with the toggle so that a tap on the icon can be told apart from
    // one on the button.
    auto toggle = [actions](std::string source) { actions->handleTogglePauseRecording(source).ignore(); };
    WidgetList row{
        GestureDetector({.key = ValueKey("mini-player-status"),
                         .onTap = [toggle] { toggle("mini_player_icon"); },
                         .child = AnimatedOpacity(paused ? 1.0 : opacity_,
                                                  ImplicitArgs{.duration = paused ? Duration::zero() : Duration(kMiniPlayerPulse),
                                                               .curve = Curves::easeInOut},
                                                  Icon(icon(paused ? "pause" : "microphone", true), {.size = 24, .color = paused ? kMuted : kError}),
                                                  ValueKey("mini-player-pulse"))}),
        Text(formatDurationForDisplay(v.state.elapsedTime), {.key = ValueKey("mini-player-elapsed"),
                                                             .style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600, .color = kText}}),
        Spacer()};
    if (ref().read(recordingFlagsProvider)().pauseEnabled) {
      row.push_back(pill(Row({.mainAxisSize = MainAxisSize::min, .spacing = 6,
                              .children = {Icon(icon(paused ? "play" : "pause", true), {.size = 16, .color = kSecondaryText}),
                                           Text(paused ? l->recording_resumeAction() : l->recording_pauseAction(), {.style = TextStyle{.color = kText}})}}),
                         kSurface, kBorder, [toggle] { toggle("mini_player_button"); }, ValueKey("mini-player-pause")));
    }
    WidgetRef* r = &ref();
    // The bar spans the screen less its side margins, whatever the width of its content.
    return GestureDetector(
        {.key = ValueKey("recording-mini-player"),
         .onTap = [r] { openFullScreen(*r); },
         .child = SizedBox({.width = std::numeric_limits<double>::infinity(),
                            .child = Column({.mainAxisSize = MainAxisSize::min,
                                             .crossAxisAlignment = CrossAxisAlignment::stretch,
                                             .children = {Center(dragHandle()),
                                                          Container({.padding = EdgeInsets::symmetric(16, 12),
                                                                     .decoration = BoxDecoration{.color = kSurface, .border = Border::all(1, kBorder),
                                                                                                 .borderRadius = BorderRadius::circular(20)},
                                                                     .margin = EdgeInsets::fromLTRB(16, 0, 16, 16),
                                                                     .child = Row({.spacing = 12, .children = row})})}})})});
  }

  void dispose() override {
    // A periodic timer goes on firing until it is cancelled, so it is stopped as the widget leaves
    // the tree.
    if (pulse_) pulse_->cancel();
    pulse_.reset();
    ConsumerState<RecordingMiniPlayer>::dispose();
  }

 private:
  // A paused recording stops the pulse at full opacity; a running one starts it again from there.
  void followPause(bool paused) {
    if (paused) {
      if (pulse_) pulse_->cancel();
      pulse_.reset();
      opacity_ = 1.0;
      return;
    }
    // Each tick of the elapsed time rebuilds the bar and comes through here. A running pulse must
    // be left alone, or it would start over with each tick and never reach its low point.
    if (pulse_) return;
    opacity_ = 1.0;
    // The first frame has to be drawn at 1.0, as the animation needs a starting value to fall
    // from. pulse_ is tested again inside because two builds may each have queued this callback
    // before the timer existed.
    afterFrame([this, alive = alive_] {
      if (!*alive || !mounted() || pulse_) return;
      // Begins the first fall at once, without waiting a full timer period. The timer then turns
      // it round: 0.3 at the start, 1.0 after 1200 ms, 0.3 again after 2400 ms, each change just
      // as the previous animation ends.
      setState([this] { opacity_ = 0.3; });
      pulse_ = Timer::periodic(kMiniPlayerPulse, [this, alive](Timer&) {
        if (!*alive || !mounted()) return;
        setState([this] { opacity_ = opacity_ < 1.0 ? 1.0 : 0.3; });
      });
    });
  }

  double opacity_ = 1.0;
  // Holds a timer while the pulse runs and is empty otherwise, which makes it the test for whether
  // a pulse is active.
  std::optional<Timer> pulse_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  // The flag falls on destruction here, not in dispose. Between the two, the callbacks are stopped
  // by their mounted() check.
  ~RecordingMiniPlayerState() override { *alive_ = false; }
};

}  // namespace

std::unique_ptr<StateBase> RecordingMiniPlayer::createState() const { return std::make_unique<RecordingMiniPlayerState>(); }

WidgetPtr RecordingActionButton::build(BuildContext& context, WidgetRef& ref) const {
  // The cooldown is watched just for buttons that obey it, since the second operand is skipped for
  // the others and they are not rebuilt when it changes.
  bool held = args.obeysRecoveryCooldown && ref.watch(recoveryLimitCooldownHeldProvider);
  // Holding a button empties its callback, and the rest follows from that: enabled turns false, a
  // primary button goes grey, and the label explains the hold.
  std::function<void()> onTap = held ? std::function<void()>() : args.onTap;
  std::string label = held ? textsOf(context)->interruptedRecording_limitHeldButton() : args.label;
  bool enabled = static_cast<bool>(onTap);
  WidgetPtr content;
  // loading has an effect on primary buttons alone; a secondary button keeps its label and its
  // tap.
  if (args.primary && args.loading)
    content = SizedBox({.width = 16, .height = 16, .child = CircularProgressIndicator({.color = Colors::white, .strokeWidth = 2})});
  else
    content = Text(label, {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                              .color = args.primary ? Colors::white : (args.destructive ? kError : kSecondaryText)},
                           .maxLines = 1, .overflow = TextOverflow::ellipsis});
  // The fill depends on there being a callback, not on loading. A loading primary button keeps the
  // brand colour behind its white spinner although its tap is switched off below.
  BoxDecoration deco = args.primary
                           ? BoxDecoration{.color = enabled ? kBrand : kNeutralGrey, .borderRadius = BorderRadius::circular(100)}
                           : BoxDecoration{.border = Border::all(1, args.destructive ? kError : kBorder),
                                           .borderRadius = BorderRadius::circular(100)};
  return GestureDetector({.onTap = (args.primary && args.loading) ? std::function<void()>() : onTap,
                          .child = Container({.padding = EdgeInsets::symmetric(16, 10), .decoration = deco, .child = Center(content)})});
}

// ---- warnings ----

namespace {
// Adds no visuals of its own: build returns the child unchanged and uses the occasion to connect
// the warning providers to the presenter. As a lifecycle observer it also tracks whether the app
// is in the background, which the battery warning needs to know.
class RecordingWarningListenerState : public ConsumerState<RecordingWarningListener>, public WidgetsBindingObserver {
 public:
  void initState() override {
    // Where no render view exists there is nothing to observe; binding_ stays null, dispose skips
    // the removal, and the app counts as being in the foreground.
    if (auto* view = RenderView::maybeInstance()) {
      view->addObserver(this);
      binding_ = view;
    }
  }
  void dispose() override {
    // The view holds a plain pointer to this observer, so it must be removed before the object
    // goes away.
    if (binding_) binding_->removeObserver(this);
    *alive_ = false;
    ConsumerState<RecordingWarningListener>::dispose();
  }
  void didChangeAppLifecycleState(AppLifecycleState s) override {
    // inactive counts as background too, so the flag may already be set before the app is fully
    // paused.
    inBackground_ = s == AppLifecycleState::paused || s == AppLifecycleState::inactive;
  }
  WidgetPtr buildWithRef(BuildContext&) override {
    auto presenter = ref().read(recordingWarningPresenterProvider);
    auto alive = alive_;
    ref().listen(recordingWarningNotifierProvider, [presenter, alive](const RecordingWarningState*, const RecordingWarningState& s) {
      // The other warning states are passed over here; the presenter hears of the time warning
      // alone.
      if (s == RecordingWarningState::timeWarning)
        afterFrame([presenter, alive] {
          if (*alive) presenter->onTimeWarning();
        });
    });
    ref().listen(lowBatteryWarningNotifierProvider, [this, presenter, alive](const LowBatteryWarningState*, const LowBatteryWarningState& s) {
      // Reads the flag when the battery event arrives. By the time the callback runs the app may
      // have changed state, and the presenter should judge the moment of the warning.
      bool background = inBackground_;
      afterFrame([presenter, alive, s, background] {
        if (*alive) presenter->onBattery(s, background);
      });
    });
    ref().listen(audioCoordinatorProvider, [presenter](const ActiveAudio*, const ActiveAudio& a) {
      // Runs at once, without waiting for the frame, whenever the reported audio owner is of any
      // type but recording.
      if (a.type != ActiveAudioType::recording) presenter->onAudioOwnerNotRecording();
    });
    return widget().child;
  }

 private:
  RenderView* binding_ = nullptr;
  bool inBackground_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
}  // namespace

std::unique_ptr<StateBase> RecordingWarningListener::createState() const { return std::make_unique<RecordingWarningListenerState>(); }

}  // namespace tess::app::recording
