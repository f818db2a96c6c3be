#pragma once
// Read-aloud: the voices on offer, the estimate of how long the audio takes, the controller that
// asks the back end for a note's spoken summary, and the card under the summary that offers it,
// shows it being made and plays it.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/flags/read_aloud_voices.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/notifier.hpp"
#include "tess/state/provider.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

enum class NoteOutputState;

struct Note;
class FirebaseFunctionsService;
class GlobalNotificationManager;
class LoggingEvent;

// What the voice picker shows of a voice of the "read_aloud_voices" flag: its name (else its id),
// the name's first letter, and its sample in a language (the language's first two letters, else
// English, else the first sample). Only https samples are taken: the page's player fetches them.
std::string readAloudVoiceName(const ReadAloudVoice& voice);
std::string readAloudVoiceInitial(const ReadAloudVoice& voice);
bool readAloudVoiceIsFemale(const ReadAloudVoice& voice);
std::optional<std::string> readAloudSampleUrl(const ReadAloudVoice& voice, const std::string& languageCode);
// The voice with the id, else "ava", else the first; none when there are no voices.
std::optional<ReadAloudVoice> resolveReadAloudVoice(const std::optional<std::string>& id,
                                                    const std::vector<ReadAloudVoice>& voices);

struct ReadAloudTimeEstimator {
  static int estimateGenerationSeconds(long long textLength);
  static int remainingSecondsForDisplay(std::chrono::milliseconds elapsed, int estimatedSeconds);
};

enum class ReadAloudCardKind { nothing, offer, generating, player };
ReadAloudCardKind chooseReadAloudCard(const Note& note, bool requestInFlight, bool generating, bool readOnlyWithoutEditRights);

enum class ReadAloudTrigger { initial, voiceChange };

class ReadAloudController {
 public:
  struct Dependencies {
    std::shared_ptr<const FirebaseFunctionsService> functions;
    std::function<void(const LoggingEvent&)> logEvent;
    std::function<void(const std::string&)> showError;
    // Follows the state of a note's read-aloud output (none while the note or the output is
    // missing); the answer ends the watch.
    std::function<std::function<void()>(const std::string& noteId,
                                        std::function<void(std::optional<NoteOutputState>)> onState)>
        watchReadAloudState;
    // The id of the user's chosen voice once it has loaded, resolved in the voice catalogue, for a
    // request that names none (none: the request names no voice).
    std::function<Future<std::optional<std::string>>()> selectedVoice;
  };
  explicit ReadAloudController(Dependencies deps) : deps_(std::move(deps)) {}
  ~ReadAloudController();

  // One request per note at a time; completes when the back end has answered.
  Future<void> requestGeneration(const std::string& noteId, const std::string& failureMessage,
                                 ReadAloudTrigger trigger = ReadAloudTrigger::initial,
                                 std::optional<std::string> voiceId = std::nullopt);
  bool isGenerating(const std::string& noteId) const;
  std::optional<std::chrono::system_clock::time_point> generationStartedAt(const std::string& noteId) const;
  bool consumeAutoPlay(const std::string& noteId);
  // Listeners of every change of the requests in flight.
  int addListener(std::function<void()> listener);
  void removeListener(int token) { listeners_.erase(token); }

 private:
  static std::string keyOf(const std::string& noteId) { return noteId + "_SUMMARY"; }
  Future<void> requestReadAloud(const std::string& noteId, const std::string& failureMessage, ReadAloudTrigger trigger,
                                std::optional<std::string> voiceId);
  void failed(const std::string& noteId, std::optional<std::string> error, const std::string& message);
  // After an accepted request: "tts_generation_succeeded" once the output turns completed.
  void watchForCompletion(const std::string& noteId);
  Dependencies deps_;
  std::map<std::string, std::function<void()>> watches_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::set<std::string> inFlight_;
  std::map<std::string, std::chrono::system_clock::time_point> startedAt_;
  std::set<std::string> autoPlay_;
  std::map<int, std::function<void()>> listeners_;
  int nextToken_ = 0;
  void changed();
};

extern const Provider<std::shared_ptr<ReadAloudController>> readAloudControllerProvider;


// ---- player and voices ----

// The notes whose read-aloud player is folded (in memory, for the app's run).
extern const StateProvider<std::set<std::string>> readAloudPlayerCollapseProvider;

// The user's chosen voice id as stored in users/{uid}.read_aloud_voice (read once; none until it
// has loaded, or when none is stored).
class SelectedReadAloudVoice : public Notifier<std::optional<std::string>> {
 public:
  std::optional<std::string> build() override;
  // The chosen id once the stored choice has been read (or could not be): none when none is
  // stored.
  Future<std::optional<std::string>> chosen();
  // Shows the voice at once and stores it; a failed write puts back the previous voice (when
  // there was one) and passes the failure on.
  Future<void> setVoice(const ReadAloudVoice& voice);

 private:
  Completer<void> loaded_;
};
extern const NotifierProvider<SelectedReadAloudVoice> selectedReadAloudVoiceProvider;

// The voice the pill names: the voice of the audio, else the chosen one, else the default.
std::optional<ReadAloudVoice> shownReadAloudVoice(const std::optional<std::string>& audioVoice,
                                                  const std::optional<std::string>& selectedId,
                                                  const std::vector<ReadAloudVoice>& voices);
// "<title>_Read_Aloud.mp3" with both parts made safe for a file name.
std::string readAloudShareFileName(const std::optional<std::string>& title, const std::string& readAloudLabel);

// The player of a note's finished read-aloud audio: plays it, starts by itself once after a
// request made in this run, folds to one line, shares the audio and leads to the voice picker.
class ReadAloudPlayerCard : public ui::StatefulWidget {
 public:
  ReadAloudPlayerCard(std::shared_ptr<const Note> note, std::string url);
  std::unique_ptr<ui::StateBase> createState() const override;
  std::shared_ptr<const Note> note;
  std::string url;
};

// The sheet in which the user hears the voices' samples and asks for the audio in another voice.
class ReadAloudVoicePickerSheet : public ui::StatefulWidget {
 public:
  ReadAloudVoicePickerSheet(std::shared_ptr<const Note> note, std::string url, std::string currentVoiceId);
  std::unique_ptr<ui::StateBase> createState() const override;
  std::shared_ptr<const Note> note;
  std::string url;
  std::string currentVoiceId;
};

class ReadAloudCard : public ui::StatefulWidget {
 public:
  ReadAloudCard(const Note& note, bool readOnlyWithoutEditRights);
  std::unique_ptr<ui::StateBase> createState() const override;
  std::shared_ptr<const Note> note;
  bool readOnlyWithoutEditRights = false;
};

}  // namespace tess::app
