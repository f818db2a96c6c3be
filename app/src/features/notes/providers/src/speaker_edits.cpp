#include "tess/app/features/notes/providers/speaker_edits.hpp"

#include <cctype>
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

const Provider<OriginalHeadRequest> noteOriginalHeadRequestProvider(
    [](Ref&) -> OriginalHeadRequest {
      return [](std::string url, std::chrono::milliseconds) {
        return Future<int>::error(std::make_exception_ptr(std::runtime_error("no HTTP client for " + url)));
      };
    },
    {.name = "noteOriginalHeadRequestProvider"});

Future<bool> originalAudioReachable(const std::string& url, const OriginalHeadRequest& head) {
  // Schemes are case-insensitive; anything but https is taken as reachable without a request.
  std::string scheme;
  const auto colon = url.find(':');
  if (colon != std::string::npos) {
    for (char c : url.substr(0, colon)) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (url.empty() || scheme != "https" || url.compare(colon + 1, 2, "//") != 0 || url.size() <= colon + 3 || !head)
    return Future<bool>::value(true);
  try {
    return head(url, std::chrono::seconds(3))
        .then([](int status) { return status != 404 && status != 410; })
        .catchError([](std::exception_ptr) { return true; });
  } catch (const std::exception&) {
    return Future<bool>::value(true);
  }
}

const ProviderFamily<FutureProvider<bool>, std::string> noteOriginalReachableProvider =
    FutureProvider<bool>::autoDisposeFamily<std::string>(
        [](Ref ref, const std::string& url) -> Future<bool> {
          return originalAudioReachable(url, ref.read(noteOriginalHeadRequestProvider));
        },
        {.name = "noteOriginalReachableProvider"});

}  // namespace tess::app
