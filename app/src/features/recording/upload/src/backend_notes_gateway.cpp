/*
 * Creates notes and reads them back for the upload feature. Creation goes through the notes
 * controller when one can be had and otherwise straight to the backend function; both routes end
 * in the same result type. Reads go to the server source of the document store, and each document
 * passes through a JSON conversion before the note model parses it. The search for stuck uploads
 * combines a server query with device-side filters that the query doesn't express.
 */
#include "tess/app/features/recording/upload/backend_notes_gateway.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/runtime/dev_log.hpp"

namespace tess::app {

namespace {
// Stored timestamps ({"$ts": {"seconds", "nanos"}}) in the form the note model reads.
nlohmann::ordered_json noteData(const nlohmann::json& value) {
  if (value.is_object()) {
    // A map counts as a timestamp only when "$ts" is its sole key and holds an object, so a user
    // map that merely contains "$ts" beside other keys is copied as an ordinary object. {"$ts":
    // {"seconds": 1700, "nanos": 5}} becomes {"_seconds": 1700, "_nanoseconds": 5}; a missing part
    // reads as 0.
    if (value.size() == 1 && value.contains("$ts") && value["$ts"].is_object()) {
      return nlohmann::ordered_json{{"_seconds", value["$ts"].value("seconds", 0)}, {"_nanoseconds", value["$ts"].value("nanos", 0)}};
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // The recursion converts timestamps at every depth, including those inside arrays.
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = noteData(it.value());
    return out;
  }
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& v : value) out.push_back(noteData(v));
    return out;
  }
  // Scalars cross from one JSON type to the other by way of their text form.
  return nlohmann::ordered_json::parse(value.dump());
}
}  // namespace

BackendNotesGateway::BackendNotesGateway(std::shared_ptr<FirebaseFunctionsService> functions,
                                         std::shared_ptr<cloud::DocumentStore> store, std::function<std::string()> userId)
    : functions_(std::move(functions)), store_(std::move(store)), userId_(std::move(userId)) {}

Future<NoteCreationResult> BackendNotesGateway::createAudioRecordingNote(const UploadNoteRequest& request) {
  // The request arrives by reference, and the coroutine still needs it after its first suspension,
  // when the caller's object may be gone; hence the copy.
  const UploadNoteRequest r = request;
  // A missing controller callback and one that returns null lead to the same place: the direct
  // backend call below.
  if (auto notes = controller ? controller() : nullptr) {
    AudioNoteRequest a;
    a.localPath = r.localPath;
    // The note keeps the bare file name: the documents folder may move between runs.
    a.storedLocalPath = std::filesystem::path(r.localPath).filename().string();
    a.durationSeconds = r.durationSeconds;
    a.folderId = r.folderId;
    a.folderSource = r.folderSource;
    a.isMeetingRecording = r.isMeetingRecording;
    a.isRecording = r.isRecording;
    a.noteTitle = r.noteTitle;
    a.outputLanguageCode = r.outputLanguageCode;
    a.sttLanguage = r.sttLanguage;
    a.createSource = r.createSource;
    a.savePendingOnFailure = r.keepPendingOnFailure;
    auto creating = notes->createAudioRecordingNote(a);
    RepositoryResponse reply = co_await creating;
    // Success alone is not enough here: without a non-empty note id the recording hook stays
    // silent, though the reply is still passed on as it came.
    const bool created = reply.success && reply.noteId && !reply.noteId->empty();
    if (created && r.isRecording && afterRecordingCreated) afterRecordingCreated();
    co_return NoteCreationResult{reply.success, reply.noteId, reply.error, reply.errorCode, reply.waitMinutes};
  }
  CreateNoteInputs in;
  // The note keeps the bare file name: the documents folder may move between runs.
  in.localPath = std::filesystem::path(r.localPath).filename().string();
  in.durationSeconds = r.durationSeconds;
  in.isMeetingRecording = r.isMeetingRecording;
  in.isRecording = r.isRecording;
  in.lang = r.outputLanguageCode;
  in.sttLanguage = r.sttLanguage;
  in.source = r.createSource;
  // Tells the backend where the language came from: a code in the request counts as the user's
  // pick, an absent one as the device's locale.
  in.langSource = r.outputLanguageCode ? "user_picked" : "device_locale";
  auto awaited = functions_->createNote(r.noteTitle, NoteType::audioRecording, in);
  NoteCreationResponse reply = co_await awaited;
  // This hook belongs to the direct route only, and unlike the recording hook below it needs no
  // note id.
  if (reply.success && afterCreation) afterCreation();
  if (reply.success && reply.noteId && !reply.noteId->empty() && r.isRecording && afterRecordingCreated) afterRecordingCreated();
  co_return NoteCreationResult{reply.success, reply.noteId, reply.error, reply.errorCode, reply.waitMinutes};
}

Future<std::optional<Note>> BackendNotesGateway::getNote(const std::string& noteId) { return getNoteFromServer(noteId); }

Future<std::optional<Note>> BackendNotesGateway::getNoteFromServer(const std::string& noteId) {
  try {
    auto awaited = store_->get("notes/" + noteId, cloud::Source::server);
    cloud::DocumentSnapshot doc = co_await awaited;
    if (!doc.exists) co_return std::nullopt;
    nlohmann::ordered_json data = noteData(doc.data());
    co_return Note::fromFirestore(noteId, &data);
  } catch (const std::exception& e) {
    devLog(std::string("Note read failed: ") + e.what(), "BackendNotesGateway");
    co_return std::nullopt;
  }
}

Future<void> BackendNotesGateway::updateNoteState(const std::string& noteId, NoteState state, std::optional<std::string> error,
                                                  std::optional<ProcessingErrorType> type) {
  auto awaited = functions_->updateNoteState(noteId, state, std::move(error), type);
  co_await awaited;
}

// The notes whose upload may be stuck: the user's newest uploading notes and, while failed notes
// are retried, the failed ones too; of these only notes with a file of this device (not another
// client's storage path) that are uploading or failed in a way a new upload may mend.
Future<std::vector<Note>> BackendNotesGateway::stuckUploads(int limit) {
  // Nobody signed in has no uploads to look for, and the store would refuse the read.
  const std::string uid = userId_();
  if (uid.empty()) co_return std::vector<Note>{};
  // Without a callback, failed notes are included.
  const bool withErrors = errorNoteRetry ? errorNoteRetry() : true;
  nlohmann::json states = nlohmann::json::array({"UPLOADING"});
  if (withErrors) states.push_back("ERROR");
  cloud::Query q("notes");
  // The limit applies before the filters below, so with a limit of 10 and 4 notes filtered out the
  // caller gets 6, even if older matches exist.
  q.where("user_id", "==", uid).where("state", "in", states).orderBy("created_at", true).limit(limit);
  // Nothing here catches a timeout or a refused query, so unlike getNote this method passes such
  // failures to its caller.
  auto awaited = store_->getQuery(q, cloud::Source::server).timeout(std::chrono::seconds(15));
  cloud::QuerySnapshot snap = co_await awaited;
  std::vector<Note> out;
  for (const auto& d : snap.docs) {
    nlohmann::ordered_json data = noteData(d.data());
    std::optional<Note> read;
    try {
      read = Note::fromFirestore(d.id, &data);
    } catch (const std::exception&) {
      recordError(std::current_exception(), StackTrace{}, "NotesRepository: skipped unparseable note",
                  nlohmann::ordered_json{{"Note ID", d.id}});
      // One unreadable document is reported and skipped, so it can't hide the other stuck uploads.
      continue;
    }
    const Note& n = *read;
    const auto path = n.input.localFilePath();
    if (path && RecordingFiles::isForeignClientPath(*path)) continue;
    if (n.state == NoteState::uploading || (withErrors && n.state == NoteState::error && isNoteRetryable(n))) out.push_back(n);
  }
  co_return out;
}

}  // namespace tess::app
