#pragma once
// The four speaker edits of one note: each is laid over the live note at once, then sent to the
// back end. A refused or failed call is reported and the live note is read again, so the
// optimistic edit disappears; an accepted one reads the note again too, so the store's version
// takes over. Edits of the sample note stay on this device.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <chrono>
#include <functional>

#include <nlohmann/json.hpp>

#include "tess/runtime/future.hpp"
#include "tess/state/async_provider.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

class SingleNote;
class FirebaseFunctionsService;

class SpeakerEdits {
 public:
  SpeakerEdits(std::shared_ptr<SingleNote> note, std::shared_ptr<const FirebaseFunctionsService> functions);

  // Each completes with true when the back end accepted the edit (or for the sample note).
  Future<bool> renameSpeaker(const std::string& speakerId, const std::string& name) const;
  // The same rename asked from one line's sheet for all of that speaker's lines: its failure is
  // reported as that sheet's.
  Future<bool> renameSpeakerOfEveryLine(const std::string& speakerId, const std::string& name) const;
  Future<bool> mergeSpeakers(const std::vector<std::string>& speakerIds, const std::string& targetSpeakerId,
                             const std::optional<std::string>& name) const;
  Future<bool> reassignSegmentSpeaker(std::int64_t segmentIndex, const std::string& newSpeakerId) const;
  Future<bool> renameSegmentSpeaker(std::int64_t segmentIndex, const std::string& name) const;

 private:
  Future<bool> renameSpeakerReportedAs(const std::string& speakerId, const std::string& name, std::string uiContext) const;
  struct EditReport {
    std::string context;
    nlohmann::ordered_json data;
    std::string fallback;  // the failure's text when a refusal gives none
    std::string screenContext;
  };
  template <class Call>
  Future<bool> send(const EditReport& report, Call call) const;
  std::shared_ptr<SingleNote> note_;
  std::shared_ptr<const FirebaseFunctionsService> functions_;
};

// A HEAD request to an address: its status, or a failure (the app binds the device's HTTP
// client; without one every check fails, so the audio counts as reachable).
using OriginalHeadRequest = std::function<Future<int>(std::string url, std::chrono::milliseconds timeout)>;
extern const Provider<OriginalHeadRequest> noteOriginalHeadRequestProvider;

// The origin ("http://127.0.0.1:PORT") of the app's own file storage, whose download addresses
// are plain http on this machine: they are checked as an https address is. Empty: none.
extern const Provider<std::string> noteOriginalStorageOriginProvider;

// Whether a note's original audio is still there: only an https address (or one of the storage
// origin) that answers 404 or 410 is gone; an empty or other address, a failed or late answer,
// and any other status count as reachable.
Future<bool> originalAudioReachable(const std::string& url, const OriginalHeadRequest& head,
                                    const std::string& storageOrigin = {});
extern const ProviderFamily<FutureProvider<bool>, std::string> noteOriginalReachableProvider;

}  // namespace tess::app
