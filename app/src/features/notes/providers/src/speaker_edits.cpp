#include "tess/app/features/notes/providers/speaker_edits.hpp"

#include <stdexcept>

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"

namespace tess::app {

SpeakerEdits::SpeakerEdits(std::shared_ptr<SingleNote> note, std::shared_ptr<const FirebaseFunctionsService> functions)
    : note_(std::move(note)), functions_(std::move(functions)) {}

template <class Call>
Future<bool> SpeakerEdits::send(const char* context, Call call) const {
  if (isSampleNoteId(note_->id()) || !functions_) return Future<bool>::value(true);
  auto note = note_;
  const std::string what = context;
  return call()
      .then([note, what](const NoteOperationResponse& response) {
        if (!response.success) {
          recordError(std::make_exception_ptr(std::runtime_error(response.error.value_or("refused"))), StackTrace{},
                      what, nlohmann::ordered_json{{"noteId", note->id()}});
        }
        // Accepted: the store's version; refused: the note as it was.
        note->invalidateSelf();
        return response.success;
      })
      .catchError([note, what](std::exception_ptr error) {
        recordError(error, StackTrace{}, what, nlohmann::ordered_json{{"noteId", note->id()}});
        note->invalidateSelf();
        return false;
      });
}

Future<bool> SpeakerEdits::renameSpeaker(const std::string& speakerId, const std::string& name) const {
  note_->updateSpeakerNameOptimistically(speakerId, name);
  return send("Speaker rename failed in UI",
              [&] { return functions_->updateSpeakerName(note_->id(), speakerId, name); });
}

Future<bool> SpeakerEdits::mergeSpeakers(const std::vector<std::string>& speakerIds, const std::string& targetSpeakerId,
                                         const std::optional<std::string>& name) const {
  note_->mergeSpeakersOptimistically(speakerIds, targetSpeakerId, name);
  return send("Speaker auto-merge (rename) failed in UI",
              [&] { return functions_->mergeSpeakers(name, note_->id(), speakerIds, targetSpeakerId); });
}

Future<bool> SpeakerEdits::reassignSegmentSpeaker(std::int64_t segmentIndex, const std::string& newSpeakerId) const {
  note_->reassignSegmentSpeakerOptimistically(segmentIndex, newSpeakerId);
  return send("Segment speaker reassign failed in UI",
              [&] { return functions_->reassignSegmentSpeaker(newSpeakerId, note_->id(), segmentIndex); });
}

Future<bool> SpeakerEdits::renameSegmentSpeaker(std::int64_t segmentIndex, const std::string& name) const {
  note_->updateSegmentSpeakerNameOptimistically(segmentIndex, name);
  return send("Segment speaker rename failed in UI",
              [&] { return functions_->updateSegmentSpeakerName(note_->id(), segmentIndex, name); });
}

}  // namespace tess::app
