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

#include "tess/runtime/future.hpp"

namespace tess::app {

class SingleNote;
class FirebaseFunctionsService;

class SpeakerEdits {
 public:
  SpeakerEdits(std::shared_ptr<SingleNote> note, std::shared_ptr<const FirebaseFunctionsService> functions);

  // Each completes with true when the back end accepted the edit (or for the sample note).
  Future<bool> renameSpeaker(const std::string& speakerId, const std::string& name) const;
  Future<bool> mergeSpeakers(const std::vector<std::string>& speakerIds, const std::string& targetSpeakerId,
                             const std::optional<std::string>& name) const;
  Future<bool> reassignSegmentSpeaker(std::int64_t segmentIndex, const std::string& newSpeakerId) const;
  Future<bool> renameSegmentSpeaker(std::int64_t segmentIndex, const std::string& name) const;

 private:
  template <class Call>
  Future<bool> send(const char* context, Call call) const;
  std::shared_ptr<SingleNote> note_;
  std::shared_ptr<const FirebaseFunctionsService> functions_;
};

}  // namespace tess::app
