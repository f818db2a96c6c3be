/*
 * Applies speaker edits to a note and sends them to the back end, and separately tests whether an
 * original recording can still be reached. Each edit first changes the local copy, then goes
 * through one shared send step that reports failures and has the note reloaded after any answer.
 * The reachability test asks for the status of the URL and says no only on a clear sign that the
 * file is gone.
 */
#include "tess/app/features/notes/providers/speaker_edits.hpp"

#include <cctype>
#include <stdexcept>

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"

namespace tess::app {

SpeakerEdits::SpeakerEdits(std::shared_ptr<SingleNote> note, std::shared_ptr<const FirebaseFunctionsService> functions)
    : note_(std::move(note)), functions_(std::move(functions)) {}

// Runs the call and turns its outcome into true or false; a refused or failed call does not reach
// the caller as an exception.
template <class Call>
Future<bool> SpeakerEdits::send(const EditReport& report, Call call) const {
  // Nothing is sent for a sample note or without a service: the local edit stands and counts as
  // done. The calls passed in use functions_ unchecked and rely on this test.
  if (isSampleNoteId(note_->id()) || !functions_) return Future<bool>::value(true);
  // The handlers hold the note themselves, so they can finish after this object has gone.
  auto note = note_;
  // Reported twice: as the edit's own failure (with its arguments) and as the screen's.
  auto reportFailure = [note, report](std::exception_ptr error) {
    recordError(error, StackTrace{}, report.context, report.data);
    recordError(error, StackTrace{}, report.screenContext, nlohmann::ordered_json{{"noteId", note->id()}});
  };
  // Must run before send returns: the callers' lambdas capture their arguments by reference.
  return call()
      .then([note, report, reportFailure](const NoteOperationResponse& response) {
        if (!response.success) {
          // An empty error text is treated like a missing one, so the report always uses the
          // fallback then.
          const std::string message = response.error && !response.error->empty() ? *response.error : report.fallback;
          reportFailure(std::make_exception_ptr(std::runtime_error(message)));
        }
        // Accepted: the store's version; refused: the note as it was.
        note->invalidateSelf();
        return response.success;
      })
      .catchError([note, reportFailure](std::exception_ptr error) {
        reportFailure(error);
        // Loads the note afresh, which takes back the optimistic edit the failed call left behind.
        note->invalidateSelf();
        return false;
      });
}

// Differs from renameSpeakerOfEveryLine only in the text of the screen's report; both change all
// segments of the speaker.
Future<bool> SpeakerEdits::renameSpeaker(const std::string& speakerId, const std::string& name) const {
  return renameSpeakerReportedAs(speakerId, name, "Speaker rename failed in UI");
}

Future<bool> SpeakerEdits::renameSpeakerOfEveryLine(const std::string& speakerId, const std::string& name) const {
  return renameSpeakerReportedAs(speakerId, name, "Speaker rename (all segments) failed in UI");
}

Future<bool> SpeakerEdits::renameSpeakerReportedAs(const std::string& speakerId, const std::string& name,
                                                   std::string uiContext) const {
  // Shown before the request goes out, so the new name appears without waiting for the back end.
  note_->updateSpeakerNameOptimistically(speakerId, name);
  return send({"Speaker name update failed",
               {{"noteId", note_->id()}, {"speakerId", speakerId}, {"speakerName", name}, {"operation", "updateSpeakerName"}},
               "Failed to update speaker name", std::move(uiContext)},
              [&] { return functions_->updateSpeakerName(note_->id(), speakerId, name); });
}

// Moves all listed speakers to the target id in one request.
Future<bool> SpeakerEdits::mergeSpeakers(const std::vector<std::string>& speakerIds, const std::string& targetSpeakerId,
                                         const std::optional<std::string>& name) const {
  note_->mergeSpeakersOptimistically(speakerIds, targetSpeakerId, name);
  std::string joined;
  // Used in the failure report only: ids a and b become "a,b". The service gets the list itself.
  for (const auto& id : speakerIds) joined += (joined.empty() ? "" : ",") + id;
  return send({"Speaker merge failed",
               {{"noteId", note_->id()}, {"speakerIdsToMerge", joined}, {"targetSpeakerId", targetSpeakerId},
                {"operation", "mergeSpeakers"}},
               "Failed to merge speakers", "Speaker auto-merge (rename) failed in UI"},
              [&] { return functions_->mergeSpeakers(name, note_->id(), speakerIds, targetSpeakerId); });
}

// The segment is named by its position in the list, so the index has to come from the same segment
// order that the back end holds.
Future<bool> SpeakerEdits::reassignSegmentSpeaker(std::int64_t segmentIndex, const std::string& newSpeakerId) const {
  note_->reassignSegmentSpeakerOptimistically(segmentIndex, newSpeakerId);
  return send({"Segment speaker reassign failed",
               {{"noteId", note_->id()}, {"segmentIndex", segmentIndex}, {"newSpeakerId", newSpeakerId},
                {"operation", "reassignSegmentSpeaker"}},
               "Failed to reassign segment speaker", "Segment speaker reassign failed in UI"},
              [&] { return functions_->reassignSegmentSpeaker(newSpeakerId, note_->id(), segmentIndex); });
}

// The local step may invent a new speaker id for the segment. That id is not sent; the reload
// after the answer brings the one the store has.
Future<bool> SpeakerEdits::renameSegmentSpeaker(std::int64_t segmentIndex, const std::string& name) const {
  note_->updateSegmentSpeakerNameOptimistically(segmentIndex, name);
  return send({"Segment speaker name update failed",
               {{"noteId", note_->id()}, {"segmentIndex", segmentIndex}, {"speakerName", name},
                {"operation", "updateSegmentSpeakerName"}},
               "Failed to update segment speaker name", "Segment speaker rename failed in UI"},
              [&] { return functions_->updateSegmentSpeakerName(note_->id(), segmentIndex, name); });
}

// This request fails on each call, and originalAudioReachable turns such a failure into
// "reachable".
const Provider<OriginalHeadRequest> noteOriginalHeadRequestProvider(
    [](Ref&) -> OriginalHeadRequest {
      return [](std::string url, std::chrono::milliseconds) {
        return Future<int>::error(std::make_exception_ptr(std::runtime_error("no HTTP client for " + url)));
      };
    },
    {.name = "noteOriginalHeadRequestProvider"});

const Provider<std::string> noteOriginalStorageOriginProvider([](Ref&) { return std::string(); },
                                                               {.name = "noteOriginalStorageOriginProvider"});

namespace {
// Under `origin` exactly: the origin itself, or followed by a path, a query or a fragment.
bool onOrigin(const std::string& url, const std::string& origin) {
  // A matching start is not enough: with origin "ab", "ab/c" belongs to it but "abc" does not. An
  // empty origin is refused because it would be a prefix of every URL.
  if (origin.empty() || url.size() <= origin.size() || url.compare(0, origin.size(), origin) != 0) return false;
  const char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}
}  // namespace

Future<bool> originalAudioReachable(const std::string& url, const OriginalHeadRequest& head,
                                    const std::string& storageOrigin) {
  // Schemes are case-insensitive; anything but https is taken as reachable without a request.
  std::string scheme;
  const auto colon = url.find(':');
  // Without a colon the scheme stays empty and cannot match below.
  if (colon != std::string::npos) {
    for (char c : url.substr(0, colon)) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // The scheme test comes first, so colon is a real position when it is used. For https the colon
  // is at 5 and the URL must be longer than 8 characters, meaning something has to follow the two
  // slashes.
  const bool checked = (scheme == "https" && url.compare(colon + 1, 2, "//") == 0 && url.size() > colon + 3) ||
                       onOrigin(url, storageOrigin);
  // When there is nothing to ask, or no way to ask it, the audio is taken as reachable.
  if (url.empty() || !checked || !head) return Future<bool>::value(true);
  // Covers a head function that throws at once instead of returning a failed future. In both cases
  // the answer is true; only status 404 or 410 gives false, so a network fault does not hide a
  // recording.
  try {
    // The client is given the time-out, and a late answer is not waited for either way.
    return head(url, std::chrono::seconds(3))
        .timeout(std::chrono::seconds(3))
        .then([](int status) { return status != 404 && status != 410; })
        .catchError([](std::exception_ptr) { return true; });
  } catch (const std::exception&) {
    return Future<bool>::value(true);
  }
}

// One result per URL, as the URL is the key of the family.
const ProviderFamily<FutureProvider<bool>, std::string> noteOriginalReachableProvider =
    FutureProvider<bool>::autoDisposeFamily<std::string>(
        [](Ref ref, const std::string& url) -> Future<bool> {
          return originalAudioReachable(url, ref.read(noteOriginalHeadRequestProvider),
                                        ref.read(noteOriginalStorageOriginProvider));
        },
        {.name = "noteOriginalReachableProvider"});

}  // namespace tess::app
