#include "tess/app/core/network/firebase_function_response.hpp"

#include <cmath>

#include "record_fields.hpp"
#include "tess/app/core/network/callable_converters.hpp"

namespace tess::app {

using Json = nlohmann::ordered_json;

namespace {

using namespace record_fields;

std::optional<std::vector<R2UploadPart>> partsFrom(const Json& j) {
  const Json* v = field(j, "parts");
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<R2UploadPart> parts;
  for (const Json& e : *v) {
    if (e.is_object()) parts.push_back(R2UploadPart::fromJson(convertNestedMap(e)));
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

}  // namespace

NoteOperationResponse NoteOperationResponse::fromJson(const Json& j) {
  return {requiredBool(j, "success"), optText(j, "error"),        optText(j, "errorCode"),
          optTruncated(j, "waitMinutes"), optBool(j, "usedFallback"), optBool(j, "alreadyInTargetLanguage")};
}
Json NoteOperationResponse::toJson() const {
  Json out = successAndError(success, error);
  putOpt(out, "errorCode", errorCode);
  putOpt(out, "waitMinutes", waitMinutes);
  putOpt(out, "usedFallback", usedFallback);
  putOpt(out, "alreadyInTargetLanguage", alreadyInTargetLanguage);
  return out;
}

UpdateTranscriptionLanguageResponse UpdateTranscriptionLanguageResponse::fromJson(const Json& j) {
  return {requiredBool(j, "success"), optText(j, "error")};
}
Json UpdateTranscriptionLanguageResponse::toJson() const { return successAndError(success, error); }

NoteCreationResponse NoteCreationResponse::fromJson(const Json& j) {
  return {requiredBool(j, "success"), optText(j, "error"), optText(j, "errorCode"), optText(j, "noteId"),
          optTruncated(j, "waitMinutes")};
}
Json NoteCreationResponse::toJson() const {
  Json out = successAndError(success, error);
  putOpt(out, "errorCode", errorCode);
  putOpt(out, "noteId", noteId);
  putOpt(out, "waitMinutes", waitMinutes);
  return out;
}

GenerateMoreQuizQuestionsResponse GenerateMoreQuizQuestionsResponse::fromJson(const Json& j) {
  return {requiredBool(j, "success"), optText(j, "error"), optTruncated(j, "new_questions_count").value_or(0),
          optTruncated(j, "total_questions_count").value_or(0)};
}
Json GenerateMoreQuizQuestionsResponse::toJson() const {
  Json out = successAndError(success, error);
  out["new_questions_count"] = newQuestionsCount;
  out["total_questions_count"] = totalQuestionsCount;
  return out;
}

GenerateMoreFlashcardsResponse GenerateMoreFlashcardsResponse::fromJson(const Json& j) {
  return {requiredBool(j, "success"), optText(j, "error"), optTruncated(j, "new_flashcards_count").value_or(0),
          optTruncated(j, "total_flashcards_count").value_or(0)};
}
Json GenerateMoreFlashcardsResponse::toJson() const {
  Json out = successAndError(success, error);
  out["new_flashcards_count"] = newFlashcardsCount;
  out["total_flashcards_count"] = totalFlashcardsCount;
  return out;
}

FolderCreationResponse FolderCreationResponse::fromJson(const Json& j) {
  return {requiredBool(j, "success"), optText(j, "error"), optText(j, "errorCode"), optText(j, "folderId")};
}
Json FolderCreationResponse::toJson() const {
  Json out = successAndError(success, error);
  putOpt(out, "errorCode", errorCode);
  putOpt(out, "folderId", folderId);
  return out;
}

FolderOperationResponse FolderOperationResponse::fromJson(const Json& j) {
  return {requiredBool(j, "success"), optText(j, "error")};
}
Json FolderOperationResponse::toJson() const { return successAndError(success, error); }

SearchNotesResponse SearchNotesResponse::fromJson(const Json& j) {
  SearchNotesResponse r;
  r.success = boolOr(j, "success", false);
  r.error = optText(j, "error");
  if (const Json* notes = field(j, "notes"); notes && notes->is_array()) {
    for (const Json& e : *notes) r.notes.push_back(e.is_object() ? convertValue(e) : Json::object());
  }
  r.total = optTruncated(j, "total").value_or(0);
  r.hasMore = boolOr(j, "hasMore", false);
  return r;
}

// ---- sharing ----

SharedNoteInput SharedNoteInput::fromJson(const Json& j) {
  return {optText(j, "url"), optText(j, "image_url"), optText(j, "publish_date")};
}
Json SharedNoteInput::toJson() const {
  Json out = Json::object();
  putOpt(out, "url", url);
  putOpt(out, "image_url", imageUrl);
  putOpt(out, "publish_date", publishDate);
  return out;
}

SharedNoteOutputs SharedNoteOutputs::fromJson(const Json& j) {
  auto map = [&j](const char* key) -> std::optional<Json> {
    const Json* v = field(j, key);
    if (!v) return std::nullopt;
    if (!v->is_object()) wrongKind(key, *v, "Map");
    return *v;
  };
  return {map("summary"), map("transcript"), map("flashcards"), map("quiz")};
}
Json SharedNoteOutputs::toJson() const {
  Json out = Json::object();
  putOpt(out, "summary", summary);
  putOpt(out, "transcript", transcript);
  putOpt(out, "flashcards", flashcards);
  putOpt(out, "quiz", quiz);
  return out;
}

SharedNotePreview SharedNotePreview::fromJson(const Json& j) {
  SharedNotePreview p;
  p.id = requiredText(j, "id");
  p.title = requiredText(j, "title");
  if (const Json* v = field(j, "created_at")) p.createdAt = parseFirestoreTimestamp(*v);
  if (const Json* v = field(j, "updated_at")) p.updatedAt = parseFirestoreTimestamp(*v);
  p.sharedUrlViewCount = optTruncated(j, "shared_url_view_count");
  if (const Json* v = field(j, "input")) p.input = SharedNoteInput::fromJson(*v);
  if (const Json* v = field(j, "outputs")) p.outputs = SharedNoteOutputs::fromJson(*v);
  p.ownedByViewer = boolOr(j, "ownedByViewer", false);
  p.accessLevel = optText(j, "accessLevel").value_or("public");
  return p;
}
Json SharedNotePreview::toJson() const {
  Json out = Json::object();
  out["id"] = id;
  out["title"] = title;
  putOpt(out, "created_at", createdAt);
  putOpt(out, "updated_at", updatedAt);
  putOpt(out, "shared_url_view_count", sharedUrlViewCount);
  if (input) out["input"] = input->toJson();
  if (outputs) out["outputs"] = outputs->toJson();
  out["ownedByViewer"] = ownedByViewer;
  out["accessLevel"] = accessLevel;
  return out;
}

GetSharedNoteResponse GetSharedNoteResponse::fromJson(const Json& j) {
  GetSharedNoteResponse r;
  if (const Json* v = field(j, "data")) r.data = SharedNotePreview::fromJson(convertNestedMap(*v));
  r.success = boolOr(j, "success", false);
  r.error = optText(j, "error");
  r.errorCode = optText(j, "errorCode");
  return r;
}

NoteAccessRequestEntry NoteAccessRequestEntry::fromJson(const Json& j) {
  return {requiredText(j, "requesterUid"), requiredText(j, "requesterEmail"), optText(j, "requesterName")};
}
Json NoteAccessRequestEntry::toJson() const {
  Json out = Json::object();
  out["requesterUid"] = requesterUid;
  out["requesterEmail"] = requesterEmail;
  putOpt(out, "requesterName", requesterName);
  return out;
}

ListNoteAccessRequestsResponse ListNoteAccessRequestsResponse::fromJson(const Json& j) {
  ListNoteAccessRequestsResponse r;
  r.success = boolOr(j, "success", false);
  if (const Json* list = field(j, "requests"); list && list->is_array()) {
    for (const Json& e : *list) {
      if (e.is_object()) r.requests.push_back(NoteAccessRequestEntry::fromJson(convertNestedMap(e)));
    }
  }
  r.error = optText(j, "error");
  r.errorCode = optText(j, "errorCode");
  return r;
}

RequestNoteAccessResponse RequestNoteAccessResponse::fromJson(const Json& j) {
  return {requiredBool(j, "success"), optText(j, "status"), optText(j, "error"), optText(j, "error_code")};
}
Json RequestNoteAccessResponse::toJson() const {
  Json out = Json::object();
  out["success"] = success;
  putOpt(out, "status", status);
  putOpt(out, "error", error);
  putOpt(out, "error_code", errorCode);
  return out;
}

ResolveNoteAccessRequestResponse ResolveNoteAccessRequestResponse::fromJson(const Json& j) {
  return {requiredBool(j, "success"), optText(j, "action"), optText(j, "error"), optText(j, "error_code")};
}
Json ResolveNoteAccessRequestResponse::toJson() const {
  Json out = Json::object();
  out["success"] = success;
  putOpt(out, "action", action);
  putOpt(out, "error", error);
  putOpt(out, "error_code", errorCode);
  return out;
}

ImportSharedNoteResponse ImportSharedNoteResponse::fromJson(const Json& j) {
  return {optText(j, "note_id"), requiredBool(j, "success"), optText(j, "error"), optText(j, "error_code")};
}
Json ImportSharedNoteResponse::toJson() const {
  Json out = Json::object();
  putOpt(out, "note_id", noteId);
  out["success"] = success;
  putOpt(out, "error", error);
  putOpt(out, "error_code", errorCode);
  return out;
}

GetNoteForViewerResponse GetNoteForViewerResponse::fromMap(const Json& map) {
  const Json* note = field(map, "note");
  if (!note || !note->is_object()) throw CallableTypeError("\"note\" is a " + (note ? kindName(*note) : std::string("Null")) + ", not a Map");
  GetNoteForViewerResponse r{Note::fromMap(convertValue(*note)), false};
  std::string role = optText(map, "role").value_or("viewer");
  const Json* canEdit = field(map, "canEditContent");
  r.canEditContent = canEdit && canEdit->is_boolean() ? canEdit->get<bool>() : role == "editor";
  return r;
}

// ---- web links ----

CreateWebUrlResponse CreateWebUrlResponse::fromJson(const Json& j) {
  return {optText(j, "url"), requiredBool(j, "success"), optText(j, "error")};
}
Json CreateWebUrlResponse::toJson() const {
  Json out = Json::object();
  putOpt(out, "url", url);
  out["success"] = success;
  putOpt(out, "error", error);
  return out;
}

UpdateWebUrlActiveResponse UpdateWebUrlActiveResponse::fromJson(const Json& j) {
  return {requiredBool(j, "success"), optBool(j, "active"), optText(j, "error")};
}
Json UpdateWebUrlActiveResponse::toJson() const {
  Json out = Json::object();
  out["success"] = success;
  putOpt(out, "active", active);
  putOpt(out, "error", error);
  return out;
}

CreateWebAuthCodeResponse CreateWebAuthCodeResponse::fromJson(const Json& j) {
  return {optText(j, "code"), requiredBool(j, "success"), optText(j, "error")};
}
Json CreateWebAuthCodeResponse::toJson() const {
  Json out = Json::object();
  putOpt(out, "code", code);
  out["success"] = success;
  putOpt(out, "error", error);
  return out;
}

// ---- uploads ----

R2UploadPart R2UploadPart::fromJson(const Json& j) {
  auto number = optTruncated(j, "partNumber");
  if (!number) throw CallableTypeError("\"partNumber\" is missing");
  return {*number, requiredText(j, "uploadUrl")};
}
Json R2UploadPart::toJson() const {
  Json out = Json::object();
  out["partNumber"] = partNumber;
  out["uploadUrl"] = uploadUrl;
  return out;
}

InitiateR2MultipartUploadResponse InitiateR2MultipartUploadResponse::fromJson(const Json& j) {
  return {boolOr(j, "success", false), optText(j, "error"),        optText(j, "uploadId"), optText(j, "r2Path"),
          partsFrom(j),                optInteger(j, "partSize"), optInteger(j, "expiresIn")};
}

RefreshR2MultipartPartUrlsResponse RefreshR2MultipartPartUrlsResponse::fromJson(const Json& j) {
  return {boolOr(j, "success", false), optText(j, "error"), partsFrom(j), optInteger(j, "expiresIn")};
}

CompleteR2MultipartUploadResponse CompleteR2MultipartUploadResponse::fromJson(const Json& j) {
  return {requiredBool(j, "success"), optText(j, "error"), optText(j, "downloadUrl")};
}
Json CompleteR2MultipartUploadResponse::toJson() const {
  Json out = successAndError(success, error);
  putOpt(out, "downloadUrl", downloadUrl);
  return out;
}

AbortR2MultipartUploadResponse AbortR2MultipartUploadResponse::fromJson(const Json& j) {
  return {requiredBool(j, "success"), optText(j, "error")};
}
Json AbortR2MultipartUploadResponse::toJson() const { return successAndError(success, error); }

GetR2UploadUrlResponse GetR2UploadUrlResponse::fromJson(const Json& j) {
  return {requiredBool(j, "success"), optText(j, "error"), optText(j, "uploadUrl"), optText(j, "r2Path"),
          optTruncated(j, "expiresIn")};
}
Json GetR2UploadUrlResponse::toJson() const {
  Json out = successAndError(success, error);
  putOpt(out, "uploadUrl", uploadUrl);
  putOpt(out, "r2Path", r2Path);
  putOpt(out, "expiresIn", expiresIn);
  return out;
}

CompleteR2UploadResponse CompleteR2UploadResponse::fromJson(const Json& j) {
  return {requiredBool(j, "success"), optText(j, "error")};
}
Json CompleteR2UploadResponse::toJson() const { return successAndError(success, error); }

// ---- meeting bot, podcasts, identity, stats ----

DispatchMeetingBotResponse DispatchMeetingBotResponse::fromJson(const Json& j) {
  return {requiredBool(j, "success"), optText(j, "error"), optText(j, "errorCode"), optText(j, "botId")};
}
Json DispatchMeetingBotResponse::toJson() const {
  Json out = successAndError(success, error);
  putOpt(out, "errorCode", errorCode);
  putOpt(out, "botId", botId);
  return out;
}

namespace {

// The feed as its reader takes it: a map as it is (result maps always have text keys, so its
// episodes are left alone); anything else reads as an empty map.
Json cleanFeedJson(const Json& value) { return value.is_object() ? value : Json::object(); }

}  // namespace

PodcastFeedResponse PodcastFeedResponse::fromJson(const Json& j) {
  PodcastFeedResponse r;
  r.success = requiredBool(j, "success");
  r.error = optText(j, "error");
  if (j.is_object() && j.contains("feed")) {
    r.feed = cleanFeedJson(j["feed"]);
  }
  r.totalEpisodes = optInteger(j, "totalEpisodes");
  r.hasMore = boolOr(j, "hasMore", false);
  return r;
}

SaveUserEmailResponse SaveUserEmailResponse::fromJson(const Json& j) { return {requiredBool(j, "success"), optText(j, "error")}; }
Json SaveUserEmailResponse::toJson() const { return successAndError(success, error); }

UpdateAppsflyerUIDResponse UpdateAppsflyerUIDResponse::fromJson(const Json& j) {
  return {requiredBool(j, "success"), optText(j, "error")};
}
Json UpdateAppsflyerUIDResponse::toJson() const { return successAndError(success, error); }

UsageStatsResponse UsageStatsResponse::fromJson(const Json& j) {
  return {boolOr(j, "success", false),          optTruncated(j, "notes_created").value_or(0), realOr0(j, "content_summarized"),
          realOr0(j, "time_saved"),             optTruncated(j, "words_generated").value_or(0), optText(j, "error")};
}

}  // namespace tess::app
