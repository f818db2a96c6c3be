#pragma once
// The audio player docked under a transcript: a handle when minimized, the player when collapsed,
// the player with its settings panel (speed, auto-scroll, highlight, timestamps, download) when
// expanded. The settings are shared by every transcript view while one is shown.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tess/app/features/notes/transcript/player_download.hpp"
#include "tess/app/features/recording/playback_state.hpp"
#include "tess/state/notifier.hpp"
#include "tess/state/provider.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess {
class ProviderContainer;
}
namespace tess::ui {
struct ScrollViewArgs;
}

namespace tess::app {

class LoggingEvent;

// Makes a transcript's list give way to its user: a scroll started by a finger (or wheel) pauses
// following the played segment for 1.5 s, in every transcript view; scrolls made by code do not.
void listenForAutoFollowPause(ui::ScrollViewArgs& list);

enum class PlayerSize { minimized, collapsed, expanded };
const char* playerSizeName(PlayerSize size);  // "minimized", "collapsed", "expanded"
// Where a vertical fling leads (velocity in points per second, downwards positive); none when it
// is too slow or goes past either end.
std::optional<PlayerSize> playerSizeAfterFling(PlayerSize size, double velocityY);

struct TranscriptPlaybackSettings {
  bool autoScrollEnabled = true;
  bool highlightEnabled = true;
  bool showTimestamps = true;
  TranscriptPlaybackSettings copyWith(std::optional<bool> autoScroll, std::optional<bool> highlight,
                                      std::optional<bool> timestamps) const;
  bool operator==(const TranscriptPlaybackSettings&) const = default;
};

// App-wide, in memory only: back to all on once no transcript screen watches it.
extern const StateProvider<TranscriptPlaybackSettings> transcriptPlaybackSettingsProvider;
// The bar's size per (note id, surface); collapsed again once no bar of the key is shown.
extern const ProviderFamily<StateProvider<PlayerSize>, std::pair<std::string, std::string>> transcriptPlayerSizeProvider;
// Where the transcript screens' analytics events go (tests override it).
extern const Provider<std::function<void(const LoggingEvent&)>> transcriptEventSinkProvider;

// Sets the bar's size of (note, surface) and logs the change ("tap", "swipe" or "button"); a
// change from collapsed to expanded also logs the settings opened. Nothing for the same size.
void changeTranscriptPlayerSize(ProviderContainer& container, const std::string& noteId, const std::string& surface,
                                PlayerSize to, const char* trigger);
// A tap above the bar: an expanded bar collapses (trigger "tap"); nothing otherwise.
void collapseTranscriptPlayerOnTap(ProviderContainer& container, const std::string& noteId, const std::string& surface);
// Around the screen above the bar: a tap there collapses an expanded bar. Controls inside that
// take the tap keep it, except the transcript's rows, whose seek collapses it too.
ui::WidgetPtr TranscriptPlayerTapOutside(std::string noteId, std::string surface, ui::WidgetPtr child);

class TranscriptAudioPlayerBar : public ui::StatefulWidget {
 public:
  struct Args {
    ui::Key key;
    recording::AudioRecordingInput input;
    std::string noteId;
    std::string title;
    bool bottomSafeArea = false;     // keep clear of the screen's bottom inset
    bool timestampsSetting = false;  // offer the show-timestamps switch
    std::string surface;             // "transcript", "diarization", "shared_viewer"
    PlayerDownloadButton download;   // offers the recording as a file
    std::function<void()> suppressAutoFollow;  // before every hand-made position change
  };
  explicit TranscriptAudioPlayerBar(Args a) : StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  Args args;
};

}  // namespace tess::app
