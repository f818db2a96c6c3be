/*
 * Builds a note from its stored map, writes it back and makes changed copies. A Firestore document
 * goes through fromFirestore, which adds the document id, then fromMap, which lifts the template
 * outputs out of the outputs map, then fromJson, which reads the scalar fields, the input and the
 * remaining outputs. Calling fromJson directly skips the middle step and leaves templateOutputs at
 * its default. The const overloads leave the caller's map untouched, while the rvalue ones move
 * outputs out of it, so that map should not be used afterwards.
 */
#include "tess/app/core/note_models/note.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tess/app/core/records/json_fields.hpp"

namespace tess::app {

namespace {
using Json = nlohmann::ordered_json;
}  // namespace

namespace {

// Serves both state and pre_archive_state. unknown has a wire string of its own, so a state that
// fell back to it loses its original text: noteStateFromWire("PAUSED") gives unknown, and
// wireString then gives "unknown".
constexpr EnumTable<NoteState, 6> kNoteStates{{
    {NoteState::processing, "PROCESSING"},
    {NoteState::uploading, "UPLOADING"},
    {NoteState::completed, "COMPLETED"},
    {NoteState::error, "ERROR"},
    {NoteState::archived, "ARCHIVED"},
    {NoteState::unknown, "unknown"},
}};

constexpr EnumTable<ProcessingErrorType, 16> kErrorTypes{{
    {ProcessingErrorType::audioTooShort, "audio_too_short"},
    {ProcessingErrorType::audioTooLong, "audio_too_long"},
    {ProcessingErrorType::fileTooLarge, "file_too_large"},
    {ProcessingErrorType::fileEmpty, "file_empty"},
    {ProcessingErrorType::noAudioTrack, "no_audio_track"},
    {ProcessingErrorType::noSpeechDetected, "no_speech_detected"},
    {ProcessingErrorType::noReadableTextFound, "no_readable_text_found"},
    {ProcessingErrorType::corruptedFile, "corrupted_file"},
    {ProcessingErrorType::unsupportedFormat, "unsupported_format"},
    {ProcessingErrorType::videoUnavailable, "video_unavailable"},
    {ProcessingErrorType::videoTooLong, "video_too_long"},
    {ProcessingErrorType::fileAccessDenied, "file_access_denied"},
    {ProcessingErrorType::passwordProtected, "password_protected"},
    {ProcessingErrorType::transcriptionFailed, "transcription_failed"},
    {ProcessingErrorType::uploadTimeout, "upload_timeout"},
    {ProcessingErrorType::unknown, "unknown"},
}};

constexpr std::string_view kClass = "Note";

// Reads every field but "input" and "outputs", which the callers read from a const or an
// owned map.
Note readScalarFields(const Json& map) {
  requireObject(map, kClass);
  Note n;
  n.id = readString(map, "id", kClass);
  n.userId = readString(map, "user_id", kClass);
  n.state = readEnum(map, "state", kClass, kNoteStates, std::optional(NoteState::unknown));
  n.title = readOptionalString(map, "title", kClass);
  n.error = readOptionalString(map, "error", kClass);
  n.createdAt = readDateField(map, "created_at", kClass);
  n.updatedAt = readDateField(map, "updated_at", kClass);
  n.summaryType = readOptionalString(map, "summary_type", kClass);
  n.lang = readOptionalString(map, "lang", kClass);
  n.isFavorite = readBoolOr(map, "is_favorite", kClass, false);
  n.folderId = readOptionalString(map, "folder_id", kClass);
  n.isProcessingError = readBoolOr(map, "is_processing_error", kClass, false);
  n.processingErrorType =
      readOptionalEnum(map, "processing_error_type", kClass, kErrorTypes, std::optional(ProcessingErrorType::unknown));
  if (const Json* d = readOptionalMap(map, "processing_error_details", kClass)) {
    n.processingErrorDetails = ProcessingErrorDetails::fromJson(*d);
  }
  n.sharedUrl = readOptionalString(map, "shared_url", kClass);
  n.sharedUrlActive = readOptionalBool(map, "shared_url_active", kClass);
  n.pendingAccessRequestCount = readOptionalInt(map, "pending_access_request_count", kClass);
  // Read raw and not through a list reader, because the helper takes a value of another type
  // without throwing, so a malformed list does not make the note unreadable.
  const Json* emails = findField(map, "shared_with_emails");
  if (emails) n.sharedWithEmails = sharedWithEmailsFromJson(*emails);
  n.summaryLength = readOptionalString(map, "summary_length", kClass);
  n.isSampleNote = readBoolOr(map, "is_sample_note", kClass, false);
  n.archivedAt = readNullableDateField(map, "archived_at", kClass);
  n.preArchiveState =
      readOptionalEnum(map, "pre_archive_state", kClass, kNoteStates, std::optional(NoteState::unknown));
  return n;
}

// Gives a null value with static lifetime, so that a reference to it stays valid after the call.
const Json& nullJson() {
  static const Json null;
  return null;
}

// Takes "TEMPLATES" out of the stored outputs map: envelopes by template id. Entries that are
// not maps or cannot be read are skipped.
TemplateOutputs takeTemplateOutputs(Json& outputs) {
  TemplateOutputs kept;
  auto it = outputs.find("TEMPLATES");
  if (it == outputs.end()) return kept;
  // The value is moved out before the erase, which destroys the entry and invalidates the
  // iterator.
  Json templates = std::move(*it);
  outputs.erase("TEMPLATES");
  // By now the key is gone from outputs, so a "TEMPLATES" value that is no object is dropped.
  if (!templates.is_object()) return kept;
  for (auto t = templates.begin(); t != templates.end(); ++t) {
    if (!t->is_object()) continue;
    try {
      kept.set(t.key(), BaseOutputData::fromJson(std::move(*t)));
    } catch (const std::exception&) {
      // An unreadable template output is left out; the note stays readable.
    }
  }
  return kept;
}

}  // namespace

std::string_view wireString(NoteState value) { return kNoteStates.toWire(value); }
std::string_view wireString(ProcessingErrorType value) { return kErrorTypes.toWire(value); }
NoteState noteStateFromWire(std::string_view wire) { return kNoteStates.fromWire(wire).value_or(NoteState::unknown); }
ProcessingErrorType processingErrorTypeFromWire(std::string_view wire) {
  return kErrorTypes.fromWire(wire).value_or(ProcessingErrorType::unknown);
}

ProcessingErrorDetails ProcessingErrorDetails::fromJson(const Json& json) {
  constexpr std::string_view cls = "ProcessingErrorDetails";
  requireObject(json, cls);
  ProcessingErrorDetails d;
  d.actualDuration = readOptionalDouble(json, "actual_duration", cls);
  d.minDuration = readOptionalDouble(json, "min_duration", cls);
  d.maxDuration = readOptionalDouble(json, "max_duration", cls);
  d.actualFileSize = readOptionalInt(json, "actual_file_size", cls);
  d.maxFileSize = readOptionalInt(json, "max_file_size", cls);
  return d;
}

Json ProcessingErrorDetails::toJson() const {
  Json out = Json::object();
  if (actualDuration) out["actual_duration"] = *actualDuration;
  if (minDuration) out["min_duration"] = *minDuration;
  if (maxDuration) out["max_duration"] = *maxDuration;
  if (actualFileSize) out["actual_file_size"] = *actualFileSize;
  if (maxFileSize) out["max_file_size"] = *maxFileSize;
  return out;
}

// Keeps the string elements in order and skips the rest: ["a", 3, "b"] gives "a" and "b". A value
// that is no array, null included, gives an empty list.
std::vector<std::string> sharedWithEmailsFromJson(const Json& stored) {
  std::vector<std::string> out;
  if (!stored.is_array()) return out;
  for (const auto& e : stored) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

Note Note::fromFirestore(std::string_view documentId, const Json* data) {
  // A missing document is an error here, whereas Folder::fromFirestore goes on with just the id.
  if (!data || data->is_null()) {
    throw std::runtime_error("Note document does not exist: " + std::string(documentId));
  }
  requireObject(*data, kClass);
  Json map = Json::object();
  map["id"] = std::string(documentId);
  // Runs after the id is set, so a stored "id" wins over the document id.
  for (auto it = data->begin(); it != data->end(); ++it) map[it.key()] = *it;
  return fromMap(std::move(map));
}

// Copies the map only when there are template outputs to take out, since removing them needs a map
// that can be changed. Otherwise the map is read in place and templateOutputs keeps its default.
Note Note::fromMap(const Json& map) {
  const Json* outputs = findField(map, "outputs");
  if (outputs && outputs->is_object() && outputs->contains("TEMPLATES")) {
    // The temporary picks the rvalue overload; passing map itself would call this function again
    // without end.
    return fromMap(Json(map));
  }
  return fromJson(map);
}

Note Note::fromMap(Json&& map) {
  TemplateOutputs templates;
  if (map.is_object()) {
    auto it = map.find("outputs");
    // Has to come before fromJson, which would otherwise hand the "TEMPLATES" entry to
    // noteOutputsFromJson together with the typed outputs.
    if (it != map.end() && it->is_object()) templates = takeTemplateOutputs(*it);
  }
  Note note = fromJson(std::move(map));
  note.templateOutputs = std::move(templates);
  return note;
}

Note Note::fromJson(const Json& map) {
  Note n = readScalarFields(map);
  n.input = NoteInput::fromJson(readMap(map, "input", kClass));
  const Json* outputs = findField(map, "outputs");
  // Missing outputs are passed on as a null value, so noteOutputsFromJson decides what they
  // become.
  n.outputs = noteOutputsFromJson(outputs ? *outputs : nullJson());
  return n;
}

Note Note::fromJson(Json&& map) {
  Note n = readScalarFields(map);
  n.input = NoteInput::fromJson(readMap(map, "input", kClass));
  auto it = map.find("outputs");
  // Comes last, as the move leaves the outputs entry of map with no dependable content. Without
  // the key, outputs keeps its default value.
  if (it != map.end()) n.outputs = noteOutputsFromJson(std::move(*it));
  return n;
}

Json Note::toJson() const {
  Json out = Json::object();
  out["id"] = id;
  out["user_id"] = userId;
  out["state"] = wireString(state);
  if (title) out["title"] = *title;
  out["input"] = input.toJson();
  if (error) out["error"] = *error;
  out["created_at"] = dateTimeToJson(createdAt);
  out["updated_at"] = dateTimeToJson(updatedAt);
  out["outputs"] = noteOutputsToJson(outputs);
  if (summaryType) out["summary_type"] = *summaryType;
  if (lang) out["lang"] = *lang;
  out["is_favorite"] = isFavorite;
  if (folderId) out["folder_id"] = *folderId;
  out["is_processing_error"] = isProcessingError;
  if (processingErrorType) out["processing_error_type"] = wireString(*processingErrorType);
  if (processingErrorDetails) out["processing_error_details"] = processingErrorDetails->toJson();
  if (sharedUrl) out["shared_url"] = *sharedUrl;
  if (sharedUrlActive) out["shared_url_active"] = *sharedUrlActive;
  if (pendingAccessRequestCount) out["pending_access_request_count"] = *pendingAccessRequestCount;
  out["shared_with_emails"] = sharedWithEmails;
  if (summaryLength) out["summary_length"] = *summaryLength;
  out["is_sample_note"] = isSampleNote;
  if (archivedAt) out["archived_at"] = dateTimeToJson(*archivedAt);
  if (preArchiveState) out["pre_archive_state"] = wireString(*preArchiveState);
  return out;
}

Json Note::toDocument(const Json& serverTimestamp) const {
  Json out = toJson();
  // Erasing first puts both dates at the end of the document, because assigning to an existing key
  // would keep its place.
  out.erase("created_at");
  out.erase("updated_at");
  out["created_at"] = serverTimestamp;
  out["updated_at"] = serverTimestamp;
  return out;
}

// Two kinds of change meet here. A plain optional replaces the field when it is set and otherwise
// leaves the copy alone. Fields that are themselves optional use applyTo, which gets the old value
// and returns the new one, since a plain optional could not tell "clear it" from "keep it". The
// dates are not touched, so updatedAt stays as it was.
Note Note::copyWith(const NoteChanges& changes) const {
  Note n = *this;
  if (changes.state) n.state = *changes.state;
  n.title = changes.title.applyTo(title);
  if (changes.outputs) n.outputs = *changes.outputs;
  if (changes.templateOutputs) n.templateOutputs = *changes.templateOutputs;
  if (changes.isFavorite) n.isFavorite = *changes.isFavorite;
  n.folderId = changes.folderId.applyTo(folderId);
  n.sharedUrl = changes.sharedUrl.applyTo(sharedUrl);
  n.sharedUrlActive = changes.sharedUrlActive.applyTo(sharedUrlActive);
  if (changes.sharedWithEmails) n.sharedWithEmails = *changes.sharedWithEmails;
  return n;
}

const BaseOutputData* Note::outputFor(NoteOutputType type) const {
  // Template outputs are held in templateOutputs, keyed by template id, so no single envelope can
  // stand for this type. Callers have to test the result for null.
  if (type == NoteOutputType::templates) return nullptr;
  return outputs.find(type);
}

}  // namespace tess::app
