/*
 * Creates, changes, archives and deletes users' notes through callables registered on a server. A
 * callable that takes a note id checks its arguments, then calls ownedNote(), and only then
 * writes, so a refused call changes nothing. When createNote() or updateNoteState() puts a note
 * into "PROCESSING", the write is handed to the NoteProcessor instead of being committed directly.
 * "ARCHIVED" stands apart from the other states: archiveNote() sets it and remembers the state
 * before, and restoreNote() brings that state back.
 */
#include "tess/backend/functions/note_functions.hpp"

#include "tess/backend/api_error.hpp"
#include "tess/backend/document_db.hpp"
#include "tess/backend/server.hpp"
#include "function_support.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <random>

namespace tess::backend {

using nlohmann::json;

// Leaves the ready note as it is. registerNoteFunctions() falls back to this processor when it is
// given none.
void PendingNoteProcessor::noteReady(const Caller&, const std::string&) {}

namespace {

using namespace fn;

// The states a caller may set. "ARCHIVED" is left out on purpose of the check in
// updateNoteState(), which therefore refuses it, and restoreNote() uses the same list to judge a
// remembered state.
const std::vector<std::string>& noteStates() {
  static const std::vector<std::string> states{"UPLOADING", "PROCESSING", "COMPLETED", "ERROR"};
  return states;
}

// The stored input of a new note (the keys of the note model; "type" last) and the message of
// its required field.
json noteInput(const std::string& type, const json& data) {
  json input = json::object();
  // Leaves the key out when the optional argument was absent, so the stored input holds no nulls
  // from it.
  auto put = [&input](const char* key, json value) {
    if (!value.is_null()) input[key] = std::move(value);
  };
  if (type == "audio_recording") {
    input["local_path"] = requiredText(data, "localPath", "Local path is required for audio recording notes");
    put("duration_seconds", optionalInteger(data, "durationSeconds"));
    json recording = optionalBool(data, "isRecording");
    // The flag is stored even when the caller left it out, as false, unlike the optional values
    // that go through put().
    input["is_recording"] = recording.is_null() ? json(false) : recording;
  } else if (type == "text") {
    input["content"] = requiredText(data, "content", "Content is required for text notes");
  } else if (type == "youtube_video_link") {
    input["video_url"] = requiredText(data, "videoUrl", "Video URL is required for YouTube video links");
    json audioOnly = optionalBool(data, "useAudioOnlyStreams");
    input["use_audio_only_streams"] = audioOnly.is_null() ? json(false) : audioOnly;
    put("duration_seconds", optionalInteger(data, "durationSeconds"));
  } else if (type == "video_link") {
    input["source_url"] = requiredText(data, "sourceUrl", "sourceUrl is required for video link notes");
    json platform = optionalText(data, "sourcePlatform");
    static const std::vector<std::string> platforms{"instagram", "tiktok", "twitter", "facebook", "direct_url"};
    // The comparison is exact, so "Instagram" is refused just like an absent platform, and with
    // the same message.
    if (platform.is_null() ||
        std::find(platforms.begin(), platforms.end(), platform.get<std::string>()) == platforms.end()) {
      throw ApiError("invalid-argument", "sourcePlatform is required for video link notes");
    }
    input["source_platform"] = platform;
    put("duration_seconds", optionalInteger(data, "durationSeconds"));
  } else if (type == "document") {
    input["local_path"] = requiredText(data, "localPath", "Local path is required for document notes");
    put("contentType", optionalText(data, "contentType"));
    put("size", optionalInteger(data, "size"));
    put("fileName", optionalText(data, "fileName"));
  } else if (type == "podcast_episode") {
    // The caller's audioUrl is stored as "external_path", while uploaded files use "local_path";
    // meeting recordings do the same.
    input["external_path"] = requiredText(data, "audioUrl", "Audio URL is required for podcast episode notes");
    put("title", optionalText(data, "noteTitle"));
    put("description", optionalText(data, "description"));
    put("podcast_title", optionalText(data, "podcastTitle"));
    put("author", optionalText(data, "author"));
    put("duration", optionalInteger(data, "duration"));
    put("image_url", optionalText(data, "imageUrl"));
    put("publish_date", optionalText(data, "publishDate"));
  } else if (type == "meeting_recording") {
    input["external_path"] = requiredText(data, "audioUrl", "Audio URL is required for meeting recording notes");
    put("title", optionalText(data, "noteTitle"));
    put("meeting_url", optionalText(data, "meetingUrl"));
    put("duration", optionalInteger(data, "duration"));
  } else {
    throw ApiError("invalid-argument", "Unsupported note type");
  }
  input["type"] = type;
  return input;
}

// Notes whose file the app still has to upload start in "UPLOADING"; the others have their
// content with the back end already and go straight to processing.
// A YouTube note whose audio the app downloads itself waits for that upload too.
bool waitsForUpload(const std::string& type, const json& input) {
  // Reads the flag that noteInput() stored, so it has to run on the finished input and before
  // createNote() moves that input into the note.
  if (type == "youtube_video_link") return input.value("use_audio_only_streams", false);
  return type == "audio_recording" || type == "document";
}

// All arguments are checked before an id is drawn, so a refused call leaves no document behind.
// The starting state follows from the input: a "text" note starts in "PROCESSING", an
// "audio_recording" in "UPLOADING".
json createNote(Server& server, NoteProcessor& processor, const Caller& caller, const json& data) {
  std::string type = requiredText(data, "type", "type is required");
  json input = noteInput(type, data);
  json lang = optionalText(data, "lang");
  json langSource = optionalText(data, "langSource");
  json sttLanguage = optionalText(data, "sttLanguage");
  json title = optionalText(data, "noteTitle");
  json meeting = optionalBool(data, "isMeetingRecording");
  // This type overrides the caller's flag, even an explicit false. The flag has been read by then,
  // so a value of another kind is still refused.
  if (type == "meeting_recording") meeting = true;

  const std::string state = waitsForUpload(type, input) ? "UPLOADING" : "PROCESSING";
  json note = json::object();
  note["user_id"] = caller.uid;
  note["state"] = state;
  // An absent title or lang is stored as null, whereas "lang_source" and "stt_language" are left
  // out altogether when absent.
  note["title"] = title;
  note["input"] = std::move(input);
  note["error"] = nullptr;
  note["outputs"] = json::object();
  note["lang"] = lang;
  if (!langSource.is_null()) note["lang_source"] = langSource;
  if (!sttLanguage.is_null()) note["stt_language"] = sttLanguage;
  note["is_meeting_recording"] = meeting.is_null() ? json(false) : meeting;
  // Read through argument() rather than optionalText(), so a source of another kind is ignored and
  // does not refuse the note.
  if (const json* source = argument(data, "source"); source && source->is_string()) note["source"] = *source;
  note["is_favorite"] = false;
  note["folder_id"] = nullptr;
  note["is_processing_error"] = false;
  note["shared_with_emails"] = json::array();
  note["created_at"] = serverTimestamp();
  note["updated_at"] = serverTimestamp();

  // Anyone may write a document under an id of their choosing: an id taken so is drawn again.
  const std::string id = createWithNewId([&](const std::string& fresh) {
    // The id is also stored inside the document, so it has to be set again on every attempt;
    // otherwise a retry would store the id that was taken.
    note["id"] = fresh;
    DocumentWrite w;
    w.kind = DocumentWrite::Kind::set;
    w.path = notePath(fresh);
    w.data = note;
    // The write must fail when the path is in use. That failure, "already-exists", is what makes
    // createWithNewId() draw again; without the condition, a set could replace someone else's
    // document.
    w.exists = false;
    auto write = [&] { server.documents().commit(kNotesDatabase, {w}); };
    if (state == "PROCESSING") {
      // The processor receives the write together with the note's id. A retry for a taken id works
      // only if the error thrown by the write leaves noteReadyWith(), since createWithNewId()
      // catches it outside.
      processor.noteReadyWith(caller, fresh, write);
    } else {
      write();
    }
    return fresh;
  });
  return json{{"success", true}, {"noteId", id}};
}

// Sets a note's state on the caller's word, with one exception: for a YouTube note still waiting
// for audio, "COMPLETED" is turned into "PROCESSING". The arguments are checked before the note is
// read, and the exception is applied last because it needs the stored state and input.
json updateNoteState(Server& server, NoteProcessor& processor, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  json state = optionalText(data, "state");
  const auto& states = noteStates();
  if (state.is_null() || std::find(states.begin(), states.end(), state.get<std::string>()) == states.end()) {
    throw ApiError("invalid-argument", "state must be one of UPLOADING, PROCESSING, COMPLETED or ERROR");
  }
  json error = optionalText(data, "error");
  json errorType = optionalText(data, "processingErrorType");
  Document note = ownedNote(server.documents(), caller, noteId);
  // An archived note has to go through restoreNote(). Changing its state here would leave
  // "archived_at" and "pre_archive_state" behind on a note that is no longer archived.
  if (note.data.value("state", "") == "ARCHIVED") throw ApiError("failed-precondition", "The note is archived");
  // When the caller gives no error, null is written, which clears the message of an earlier
  // failure.
  json fields{{"state", state}, {"error", error}};
  if (!errorType.is_null()) {
    fields["processing_error_type"] = errorType;
    fields["is_processing_error"] = true;
  }
  // A YouTube note whose audio never arrived from the app, set COMPLETED by the app, is the app
  // giving up its upload: the note is transcribed from its link instead.
  const json& input = note.data.contains("input") && note.data["input"].is_object() ? note.data["input"] : json::object();
  const std::string current = note.data.value("state", "");
  // For example, a stored "UPLOADING" and a requested "COMPLETED" give "PROCESSING" here. A note
  // already in "PROCESSING" or "COMPLETED" does not match, so its completion is stored as asked.
  if (state == "COMPLETED" && input.value("type", "") == "youtube_video_link" &&
      (current == "UPLOADING" || current == "ERROR")) {
    state = "PROCESSING";
    // The fields are replaced, not extended, so an error or error type sent with this call is
    // dropped. The dotted key addresses the one flag within the input and leaves the link beside
    // it. With the flag false, the note no longer counts as waiting for the app's audio.
    fields = json{{"state", state}, {"error", nullptr}, {"is_processing_error", false}, {"input.use_audio_only_streams", false}};
  }
  // The lambda refers to local variables and moves fields out, so it may run only once and only
  // before this function returns; a second run would find the fields gone.
  auto write = [&] { updateNote(server.documents(), noteId, std::move(fields)); };
  if (state == "PROCESSING") {
    processor.noteReadyWith(caller, noteId, write);
  } else {
    write();
  }
  return ok();
}

json archiveNote(Server& server, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  Document note = ownedNote(server.documents(), caller, noteId);
  const std::string state = note.data.value("state", "");
  // Archiving again changes nothing. Without this return, "ARCHIVED" itself would be stored as the
  // state before, and the real one would be lost.
  if (state == "ARCHIVED") return ok();
  updateNote(server.documents(), noteId,
             json{{"state", "ARCHIVED"}, {"archived_at", timestampValue(nowMicros())}, {"pre_archive_state", state}});
  return ok();
}

// Undoes archiveNote(): a note archived in "ERROR" returns to "ERROR". A note that is not archived
// is left untouched, and the call still succeeds.
json restoreNote(Server& server, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  Document note = ownedNote(server.documents(), caller, noteId);
  if (note.data.value("state", "") != "ARCHIVED") return ok();
  std::string previous = note.data.contains("pre_archive_state") && note.data["pre_archive_state"].is_string()
                             ? note.data["pre_archive_state"].get<std::string>()
                             : "";
  const auto& states = noteStates();
  // A remembered state that is absent, not text or not in the list falls back to "COMPLETED". This
  // also covers the empty text archiveNote() stores for a note without a state.
  if (std::find(states.begin(), states.end(), previous) == states.end()) previous = "COMPLETED";
  updateNote(server.documents(), noteId,
             json{{"state", previous}, {"archived_at", deleteField()}, {"pre_archive_state", deleteField()}});
  return ok();
}

json permanentlyDeleteNote(Server& server, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  // Called only for its refusals; the note it returns is not needed. The state is not looked at,
  // so a note can be deleted without being archived first.
  ownedNote(server.documents(), caller, noteId);
  DocumentWrite w;
  w.kind = DocumentWrite::Kind::remove;
  w.path = notePath(noteId);
  server.documents().commit(kNotesDatabase, {w});
  return ok();
}

json emptyRecentlyDeleted(Server& server, const Caller& caller) {
  json query{{"collection", kNotesCollection},
             {"where", json::array({json{{"field", "user_id"}, {"op", "=="}, {"value", caller.uid}},
                                    json{{"field", "state"}, {"op", "=="}, {"value", "ARCHIVED"}}})}};
  std::vector<DocumentWrite> writes;
  for (const Document& d : server.documents().query(kNotesDatabase, query)) {
    // Checks the owner again on each result, so a removal never rests on the query's filter alone.
    if (d.data.value("user_id", "") != caller.uid) continue;
    DocumentWrite w;
    w.kind = DocumentWrite::Kind::remove;
    w.path = d.path;
    writes.push_back(std::move(w));
  }
  // All removals go into one commit, and no commit is made when nothing was found. The count
  // returned is then 0.
  if (!writes.empty()) server.documents().commit(kNotesDatabase, writes);
  return json{{"success", true}, {"deletedCount", writes.size()}};
}

json setNoteFavoriteStatus(Server& server, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  json favorite = optionalBool(data, "isFavorite");
  // optionalBool() lets absent and null through as null, but here there is no default to fall back
  // on.
  if (favorite.is_null()) throw ApiError("invalid-argument", "isFavorite must be a boolean");
  ownedNote(server.documents(), caller, noteId);
  updateNote(server.documents(), noteId, json{{"is_favorite", favorite}});
  return ok();
}

json updateNoteTitle(Server& server, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  json title = optionalText(data, "title");
  // Only absent and null are refused: an empty title is text and is stored.
  if (title.is_null()) throw ApiError("invalid-argument", "title must be a string");
  const Document note = ownedNote(server.documents(), caller, noteId);
  json fields{{"title", title}};
  // The e-mail drafted from the note names it at the end of its subject ("Summary: <title>"): that
  // name follows the note's; a subject written otherwise stays as it is.
  const std::string before = textField(note.data, "title");
  // Each level is checked for being an object before value() is called on it, because the JSON
  // library throws when value() is used on any other kind. A note without a draft thus ends with
  // an empty subject.
  const json outputs = note.data.value("outputs", json::object());
  const json email = outputs.is_object() ? outputs.value("EMAIL", json::object()) : json::object();
  const json draft = email.is_object() ? email.value("data", json::object()) : json::object();
  const std::string subject = textField(draft, "subject");
  // With the old title "Plan" and the subject "Summary: Plan", the first 9 of 13 characters are
  // kept, and the new title "Budget" gives "Summary: Budget". An empty old title would match the
  // end of any subject, so it is excluded. A subject that is nothing but the title is not longer
  // than it and stays.
  if (!before.empty() && subject.size() > before.size() &&
      subject.compare(subject.size() - before.size(), before.size(), before) == 0) {
    fields["outputs.EMAIL.data.subject"] = subject.substr(0, subject.size() - before.size()) + title.get<std::string>();
  }
  updateNote(server.documents(), noteId, std::move(fields));
  return ok();
}

json moveNoteToFolder(Server& server, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  std::string folderId = requiredId(data, "folderId");
  ownedNote(server.documents(), caller, noteId);
  auto folder = server.documents().get(kNotesDatabase, "folders/" + folderId);
  // Indexing a missing "deleted_at" yields null in this local copy, so a folder without the key
  // counts as not deleted. A deleted folder gets the same answer as none at all, before its owner
  // is looked at.
  if (!folder || !folder->data["deleted_at"].is_null()) throw ApiError("not-found", "Folder not found");
  if (folder->data.value("user_id", "") != caller.uid) {
    throw ApiError("permission-denied", "You do not have access to this folder");
  }
  updateNote(server.documents(), noteId, json{{"folder_id", folderId}});
  return ok();
}

}  // namespace

// The callables keep a plain pointer to the server, which therefore has to outlive them. The
// processor is held through copies of the shared pointer in the two callables that use it, so it
// lives as long as they do.
void registerNoteFunctions(Server& server, std::shared_ptr<NoteProcessor> processor) {
  if (!processor) processor = std::make_shared<PendingNoteProcessor>();
  Server* s = &server;
  server.registerCallable("createNote", [s, processor](const Caller& c, const json& d) { return createNote(*s, *processor, c, d); });
  server.registerCallable("updateNoteState",
                          [s, processor](const Caller& c, const json& d) { return updateNoteState(*s, *processor, c, d); });
  server.registerCallable("archiveNote", [s](const Caller& c, const json& d) { return archiveNote(*s, c, d); });
  server.registerCallable("restoreNote", [s](const Caller& c, const json& d) { return restoreNote(*s, c, d); });
  server.registerCallable("permanentlyDeleteNote", [s](const Caller& c, const json& d) { return permanentlyDeleteNote(*s, c, d); });
  server.registerCallable("emptyRecentlyDeleted", [s](const Caller& c, const json&) { return emptyRecentlyDeleted(*s, c); });
  server.registerCallable("setNoteFavoriteStatus", [s](const Caller& c, const json& d) { return setNoteFavoriteStatus(*s, c, d); });
  server.registerCallable("updateNoteTitle", [s](const Caller& c, const json& d) { return updateNoteTitle(*s, c, d); });
  server.registerCallable("moveNoteToFolder", [s](const Caller& c, const json& d) { return moveNoteToFolder(*s, c, d); });
}

}  // namespace tess::backend
