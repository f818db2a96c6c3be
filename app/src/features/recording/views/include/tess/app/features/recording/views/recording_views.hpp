#pragma once
// The recording screens: the full-screen recording view, the live-transcript toggle and panel, the
// level strip, the bottom recorder with its mini player, the language pill, the action button and
// the dialogs of the recording actions.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tess/toolkit/consumer.hpp>
#include <tess/toolkit/widget.hpp>

#include "tess/runtime/duration.hpp"
#include "tess/state/provider.hpp"

namespace tess::app::recording {

class RecordingDialogs;

// Opens the language list over the recording screen: `current` is the recording's language code,
// `chosen` gets the code the user picks. The app binds it to the transcript views' language
// selector; unbound, the pill only logs its tap.
using RecordingLanguagePicker =
    std::function<void(ui::BuildContext&, const std::string& current, std::function<void(const std::string&)> chosen)>;
extern const Provider<RecordingLanguagePicker> recordingLanguagePickerProvider;

// One final line of the live transcript as the panel shows it.
struct LiveTranscriptLine {
  std::string text;
  int speaker = 0;  // index from 0
  Duration start{0};
  bool operator==(const LiveTranscriptLine&) const = default;
};

// The live transcript as screens see it (filled by the live-transcript controller).
struct LiveTranscriptView {
  bool featureSupported = false;
  bool enabled = false;
  std::vector<LiveTranscriptLine> finals;
  std::string partial;
  std::optional<int> partialSpeaker;
  bool reconnecting = false;
  std::string failureReason;  // non-empty once per failure
  bool operator==(const LiveTranscriptView&) const = default;
};
// The live transcript's state; by default off and unsupported. The app binds it to the live
// transcript controller.
extern const Provider<LiveTranscriptView> liveTranscriptViewProvider;

// The scrolling transcript: finals with their time and speaker, then the partial in italics.
class LiveTranscriptPanel : public ui::StatefulWidget {
 public:
  explicit LiveTranscriptPanel(LiveTranscriptView view) : view(std::move(view)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  LiveTranscriptView view;
};

// The row with the live-transcription switch.
class LiveTranscriptToggleRow : public ui::ConsumerWidget {
 public:
  ui::WidgetPtr build(ui::BuildContext& context, ui::WidgetRef& ref) const override;
};

// The level strip: a list of bars that the user cannot scroll, one per level taken (flat for
// those older than the latest 100); while recording it glides so that the newest stays at the
// right edge. A bar's height changes over 150 ms, linearly.
class AmplitudeBar : public ui::StatefulWidget {
 public:
  explicit AmplitudeBar(double barHeight = 200) : barHeight(barHeight) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  double barHeight;
};
// Where the strip scrolls to: the items' full width less the screen's, plus the end margin; never
// below 0.
double amplitudeBarScrollTarget(int items, double barWidth, double gap, double screenWidth, double endMargin);
// Item i of a strip of count + 100 items: the level at index i − count of the recent levels, or 0.
double amplitudeBarLevel(const std::vector<double>& recent, int count, int item);

class RecordingFullScreenView : public ui::StatefulWidget {
 public:
  std::unique_ptr<ui::StateBase> createState() const override;
};

class BottomRecorder : public ui::ConsumerWidget {
 public:
  ui::WidgetPtr build(ui::BuildContext& context, ui::WidgetRef& ref) const override;
};

// The bar of a running or paused recording at the foot of the home screen; its microphone icon
// pulses while the recording runs.
class RecordingMiniPlayer : public ui::StatefulWidget {
 public:
  std::unique_ptr<ui::StateBase> createState() const override;
};

// "Auto" for "auto", else the code upper-cased with "_" as "-" (pt_BR gives PT-BR).
std::string recordingLanguageLabel(const std::string& code);

class RecordingActionButton : public ui::ConsumerWidget {
 public:
  struct Args {
    std::function<void()> onTap;  // none: disabled
    std::string label;
    bool primary = true;
    bool loading = false;
    bool destructive = false;
    bool obeysRecoveryCooldown = false;
  };
  explicit RecordingActionButton(Args a) : args(std::move(a)) {}
  ui::WidgetPtr build(ui::BuildContext& context, ui::WidgetRef& ref) const override;
  Args args;
};
// Whether recoveries are held after a rate limit (the saved-recordings feature provides it).
extern const Provider<bool> recoveryLimitCooldownHeldProvider;

// The record and import buttons of the idle bottom recorder (the home screen may replace them).
extern const Provider<std::function<void()>> importSheetOpenerProvider;

// Placed once around the app's content: turns the time-limit and low-battery warnings into banners
// or a notification; shows its child unchanged.
class RecordingWarningListener : public ui::StatefulWidget {
 public:
  explicit RecordingWarningListener(ui::WidgetPtr child) : child(std::move(child)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  ui::WidgetPtr child;
};

// The dialogs and navigation of the recording flows on the app's root navigator.
std::shared_ptr<RecordingDialogs> makeWidgetRecordingDialogs(Ref ref);

}  // namespace tess::app::recording
