/*
 * Declares the value records that carry a callable function's reply from JSON to the app.
 * FirebaseFunctionsService::callFunction picks a record as its template argument, gets a success
 * or failure map from invokeForRecord, and passes it to that record's fromJson. A record qualifies
 * through the TypedResponse concept at the end, which asks for fromJson returning exactly that
 * type and a typeName convertible to string_view; toJson is not required. The smaller structs
 * without typeName are nested parts of a reply, or are read by another route. The records hold no
 * link to the service and share no state, so each can be copied and compared on its own.
 */
#pragma once
// The typed response records of the back end's callable functions. Each is read from a result
// map by fromJson (a value of the wrong kind fails the read) and knows its own name, which the
// client uses in its messages. A failed call is read from the map
// {"success": false, "error", "errorCode", "waitMinutes"}, which every reader accepts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/note_models/note.hpp"

namespace tess::app {

// The common fields of every typed response.
struct FirebaseFunctionResponse {
  // The records below repeat these fields instead of inheriting them, so a field added here
  // reaches none of them.
  bool success = false;
  std::optional<std::string> error;
  bool operator==(const FirebaseFunctionResponse&) const = default;
};

// Shared by many operations of the service, from archiveNote to stopMeetingBot, so a new required
// key in its reader would affect all of them. Fields that only some functions answer with must
// stay optional.
struct NoteOperationResponse {
  // invokeForRecord takes this as a string_view, which does not own its characters. A string
  // literal lives for the whole program, so the view stays valid however late the call completes.
  static constexpr std::string_view typeName = "NoteOperationResponse";
  // The false here applies to a record built in code. invokeForRecord fills in "success" as true
  // when a successful reply leaves it out, so a record read from such a reply says true.
  bool success = false;
  std::optional<std::string> error;
  // Filled from the failure map, where callableErrorMap writes null when there is no code; a
  // failed call can therefore have error set and no code.
  std::optional<std::string> errorCode;
  std::optional<std::int64_t> waitMinutes;
  // Three states: absent, false and true. Testing the optional itself only asks whether a value is
  // present, so a present false would pass; use value_or(false) to ask for true.
  std::optional<bool> usedFallback;
  std::optional<bool> alreadyInTargetLanguage;
  bool operator==(const NoteOperationResponse&) const = default;
  // When this throws, callFunction reports the error and calls it again on callableErrorMap("An
  // unexpected error occurred"). For example, {"success": "yes"} has the wrong kind, so the caller
  // gets success false and that message. The second read happens inside the catch handler with no
  // further catch around it, so this function must accept a map whose errorCode and waitMinutes
  // are null.
  static NoteOperationResponse fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct UpdateTranscriptionLanguageResponse {
  static constexpr std::string_view typeName = "UpdateTranscriptionLanguageResponse";
  bool success = false;
  // The only failure detail kept: there is no field for the failure map's errorCode or
  // waitMinutes.
  std::optional<std::string> error;
  bool operator==(const UpdateTranscriptionLanguageResponse&) const = default;
  static UpdateTranscriptionLanguageResponse fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct NoteCreationResponse {
  static constexpr std::string_view typeName = "NoteCreationResponse";
  bool success = false;
  std::optional<std::string> error;
  std::optional<std::string> errorCode;
  // Optional because a failed creation has no id to give. Check that it is present before using
  // it, since the type does not tie it to success.
  std::optional<std::string> noteId;
  std::optional<std::int64_t> waitMinutes;
  bool operator==(const NoteCreationResponse&) const = default;
  static NoteCreationResponse fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct GenerateMoreQuizQuestionsResponse {
  static constexpr std::string_view typeName = "GenerateMoreQuizQuestionsResponse";
  bool success = false;
  std::optional<std::string> error;
  // Zero is also what a record without a count holds, so 0 new questions means something only when
  // success is true.
  std::int64_t newQuestionsCount = 0;
  std::int64_t totalQuestionsCount = 0;
  bool operator==(const GenerateMoreQuizQuestionsResponse&) const = default;
  static GenerateMoreQuizQuestionsResponse fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct GenerateMoreFlashcardsResponse {
  static constexpr std::string_view typeName = "GenerateMoreFlashcardsResponse";
  bool success = false;
  std::optional<std::string> error;
  // As with the quiz counts, zero cannot be told from a missing count without looking at success.
  std::int64_t newFlashcardsCount = 0;
  std::int64_t totalFlashcardsCount = 0;
  bool operator==(const GenerateMoreFlashcardsResponse&) const = default;
  static GenerateMoreFlashcardsResponse fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct FolderCreationResponse {
  static constexpr std::string_view typeName = "FolderCreationResponse";
  bool success = false;
  std::optional<std::string> error;
  std::optional<std::string> errorCode;
  // The id that moveNoteToFolder, updateFolderName and deleteFolder take as a plain string, so it
  // must be unwrapped after checking that it is present.
  std::optional<std::string> folderId;
  bool operator==(const FolderCreationResponse&) const = default;
  static FolderCreationResponse fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

// Keeps no error code.
struct FolderOperationResponse {
  static constexpr std::string_view typeName = "FolderOperationResponse";
  bool success = false;
  std::optional<std::string> error;
  bool operator==(const FolderOperationResponse&) const = default;
  static FolderOperationResponse fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

// One page of results; the request's offset selects where the page starts. A failure map has no
// notes, so an empty list means "nothing found" only together with success.
struct SearchNotesResponse {
  static constexpr std::string_view typeName = "SearchNotesResponse";
  bool success = false;
  std::optional<std::string> error;
  std::vector<nlohmann::ordered_json> notes;  // one stored note map each
  std::int64_t total = 0;
  bool hasMore = false;
  // ordered_json keeps its keys in insertion order and compares them in that order, so
  // {"a":1,"b":2} and {"b":2,"a":1} are unequal here. The same holds for the other records that
  // store raw JSON.
  bool operator==(const SearchNotesResponse&) const = default;
  static SearchNotesResponse fromJson(const nlohmann::ordered_json& json);
};

// ---- sharing ----

struct SharedNoteInput {
  std::optional<std::string> url;
  std::optional<std::string> imageUrl;
  std::optional<std::string> publishDate;
  bool operator==(const SharedNoteInput&) const = default;
  static SharedNoteInput fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

// The outputs stay as raw JSON, so their inner form is not checked by these field types. An empty
// optional and an optional holding a JSON null are different values and compare unequal.
struct SharedNoteOutputs {
  std::optional<nlohmann::ordered_json> summary;
  std::optional<nlohmann::ordered_json> transcript;
  std::optional<nlohmann::ordered_json> flashcards;
  std::optional<nlohmann::ordered_json> quiz;
  bool operator==(const SharedNoteOutputs&) const = default;
  static SharedNoteOutputs fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct SharedNotePreview {
  std::string id;
  std::string title;
  // Kept as text, so equality compares the spelling: one instant written in two ways gives two
  // unequal previews.
  std::optional<std::string> createdAt;
  std::optional<std::string> updatedAt;
  std::optional<std::int64_t> sharedUrlViewCount;
  std::optional<SharedNoteInput> input;
  std::optional<SharedNoteOutputs> outputs;
  bool ownedByViewer = false;
  // The value a preview built in code starts with; unlike the optional fields, it cannot show that
  // a level was never given.
  std::string accessLevel = "public";
  bool operator==(const SharedNotePreview&) const = default;
  static SharedNotePreview fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct GetSharedNoteResponse {
  static constexpr std::string_view typeName = "GetSharedNoteResponse";
  // Check this as well as success before reading the preview: the two are separate fields, and a
  // failure map carries no data.
  std::optional<SharedNotePreview> data;
  bool success = false;
  std::optional<std::string> error;
  std::optional<std::string> errorCode;
  bool operator==(const GetSharedNoteResponse&) const = default;
  static GetSharedNoteResponse fromJson(const nlohmann::ordered_json& json);
};

struct NoteAccessRequestEntry {
  // Identifies the request when answering it: resolveNoteAccessRequest takes this uid with the
  // note id and the chosen action.
  std::string requesterUid;
  std::string requesterEmail;
  std::optional<std::string> requesterName;
  bool operator==(const NoteAccessRequestEntry&) const = default;
  static NoteAccessRequestEntry fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct ListNoteAccessRequestsResponse {
  static constexpr std::string_view typeName = "ListNoteAccessRequestsResponse";
  bool success = false;
  // A plain list, so a failed call and a note without requests look alike here; success tells them
  // apart.
  std::vector<NoteAccessRequestEntry> requests;
  std::optional<std::string> error;
  std::optional<std::string> errorCode;
  bool operator==(const ListNoteAccessRequestsResponse&) const = default;
  static ListNoteAccessRequestsResponse fromJson(const nlohmann::ordered_json& json);
};

// The next three read their code from "error_code", which the failure map does not carry.
struct RequestNoteAccessResponse {
  static constexpr std::string_view typeName = "RequestNoteAccessResponse";
  bool success = false;
  std::optional<std::string> status;
  std::optional<std::string> error;
  // Stays empty for failures the client builds itself, because their map spells the key
  // "errorCode". Decide on success and error, not on the presence of a code.
  std::optional<std::string> errorCode;
  bool operator==(const RequestNoteAccessResponse&) const = default;
  static RequestNoteAccessResponse fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct ResolveNoteAccessRequestResponse {
  static constexpr std::string_view typeName = "ResolveNoteAccessRequestResponse";
  bool success = false;
  std::optional<std::string> action;
  std::optional<std::string> error;
  std::optional<std::string> errorCode;
  bool operator==(const ResolveNoteAccessRequestResponse&) const = default;
  static ResolveNoteAccessRequestResponse fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct ImportSharedNoteResponse {
  static constexpr std::string_view typeName = "ImportSharedNoteResponse";
  // Declared before success, unlike in most records here, so positional brace initialisation must
  // give the note id first.
  std::optional<std::string> noteId;
  bool success = false;
  std::optional<std::string> error;
  std::optional<std::string> errorCode;
  bool operator==(const ImportSharedNoteResponse&) const = default;
  static ImportSharedNoteResponse fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

// The full note for an invited viewer (read from the raw reply).
struct GetNoteForViewerResponse {
  // There is no success or error field beside it: a failure has to reach the caller as a failed
  // future, not as a record.
  Note note;
  // Starts as false, so a viewer gets editing only when it is set explicitly.
  bool canEditContent = false;
  bool operator==(const GetNoteForViewerResponse&) const = default;
  // Fails when "note" is not a map, or the note cannot be read.
  static GetNoteForViewerResponse fromMap(const nlohmann::ordered_json& map);
};

// ---- web links ----

struct CreateWebUrlResponse {
  static constexpr std::string_view typeName = "CreateWebUrlResponse";
  std::optional<std::string> url;
  bool success = false;
  std::optional<std::string> error;
  bool operator==(const CreateWebUrlResponse&) const = default;
  static CreateWebUrlResponse fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct UpdateWebUrlActiveResponse {
  static constexpr std::string_view typeName = "UpdateWebUrlActiveResponse";
  bool success = false;
  // Three states again: after switching a link off, a present false is still "true" as an
  // optional. Read the contained value, not just its presence.
  std::optional<bool> active;
  std::optional<std::string> error;
  bool operator==(const UpdateWebUrlActiveResponse&) const = default;
  static UpdateWebUrlActiveResponse fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct CreateWebAuthCodeResponse {
  static constexpr std::string_view typeName = "CreateWebAuthCodeResponse";
  std::optional<std::string> code;
  bool success = false;
  std::optional<std::string> error;
  bool operator==(const CreateWebAuthCodeResponse&) const = default;
  static CreateWebAuthCodeResponse fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

// ---- uploads ----

struct R2UploadPart {
  // Ties the pieces of an upload together: refreshR2MultipartPartUrls asks for new URLs by these
  // numbers, and completeR2MultipartUpload pairs each number with the etag of its part.
  std::int64_t partNumber = 0;
  std::string uploadUrl;
  bool operator==(const R2UploadPart&) const = default;
  static R2UploadPart fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

// The start of a multipart upload. Keep uploadId and r2Path until the end, since the refresh,
// complete and abort operations all take both.
struct InitiateR2MultipartUploadResponse {
  static constexpr std::string_view typeName = "InitiateR2MultipartUploadResponse";
  bool success = false;
  std::optional<std::string> error;
  std::optional<std::string> uploadId;
  std::optional<std::string> r2Path;
  std::optional<std::vector<R2UploadPart>> parts;  // absent when the reply lists none
  std::optional<std::int64_t> partSize;
  std::optional<std::int64_t> expiresIn;
  bool operator==(const InitiateR2MultipartUploadResponse&) const = default;
  static InitiateR2MultipartUploadResponse fromJson(const nlohmann::ordered_json& json);
};

struct RefreshR2MultipartPartUrlsResponse {
  static constexpr std::string_view typeName = "RefreshR2MultipartPartUrlsResponse";
  bool success = false;
  std::optional<std::string> error;
  // Carries only part numbers and URLs, with no upload id or path, so the values from the
  // initiating reply must still be at hand. An absent list differs from an empty one.
  std::optional<std::vector<R2UploadPart>> parts;
  std::optional<std::int64_t> expiresIn;
  bool operator==(const RefreshR2MultipartPartUrlsResponse&) const = default;
  static RefreshR2MultipartPartUrlsResponse fromJson(const nlohmann::ordered_json& json);
};

struct CompleteR2MultipartUploadResponse {
  static constexpr std::string_view typeName = "CompleteR2MultipartUploadResponse";
  bool success = false;
  std::optional<std::string> error;
  std::optional<std::string> downloadUrl;
  bool operator==(const CompleteR2MultipartUploadResponse&) const = default;
  static CompleteR2MultipartUploadResponse fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct AbortR2MultipartUploadResponse {
  static constexpr std::string_view typeName = "AbortR2MultipartUploadResponse";
  bool success = false;
  std::optional<std::string> error;
  bool operator==(const AbortR2MultipartUploadResponse&) const = default;
  static AbortR2MultipartUploadResponse fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct GetR2UploadUrlResponse {
  static constexpr std::string_view typeName = "GetR2UploadUrlResponse";
  bool success = false;
  std::optional<std::string> error;
  std::optional<std::string> uploadUrl;
  std::optional<std::string> r2Path;
  std::optional<std::int64_t> expiresIn;
  bool operator==(const GetR2UploadUrlResponse&) const = default;
  static GetR2UploadUrlResponse fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct CompleteR2UploadResponse {
  static constexpr std::string_view typeName = "CompleteR2UploadResponse";
  bool success = false;
  std::optional<std::string> error;
  bool operator==(const CompleteR2UploadResponse&) const = default;
  static CompleteR2UploadResponse fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

// ---- meeting bot, podcasts, identity, stats ----

struct DispatchMeetingBotResponse {
  static constexpr std::string_view typeName = "DispatchMeetingBotResponse";
  bool success = false;
  std::optional<std::string> error;
  std::optional<std::string> errorCode;
  // Needed later by stopMeetingBot and dismissMeetingBot. A reply with neither "success" nor an id
  // is read as success true with this empty, and succeeded() then gives false.
  std::optional<std::string> botId;
  bool operator==(const DispatchMeetingBotResponse&) const = default;
  // Success for the caller needs a bot id too.
  bool succeeded() const { return success && botId.has_value(); }
  static DispatchMeetingBotResponse fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct PodcastFeedResponse {
  static constexpr std::string_view typeName = "PodcastFeedResponse";
  bool success = false;
  std::optional<std::string> error;
  // The cleaned feed map, for the podcast import's feed reader; present whenever "feed" is.
  std::optional<nlohmann::ordered_json> feed;
  std::optional<std::int64_t> totalEpisodes;
  // Starts as false, so a loop that fetches pages while this is true stops on a record that never
  // had it set.
  bool hasMore = false;
  bool operator==(const PodcastFeedResponse&) const = default;
  static PodcastFeedResponse fromJson(const nlohmann::ordered_json& json);
};

struct SaveUserEmailResponse {
  static constexpr std::string_view typeName = "SaveUserEmailResponse";
  bool success = false;
  std::optional<std::string> error;
  bool operator==(const SaveUserEmailResponse&) const = default;
  static SaveUserEmailResponse fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct UpdateAppsflyerUIDResponse {
  static constexpr std::string_view typeName = "UpdateAppsflyerUIDResponse";
  bool success = false;
  std::optional<std::string> error;
  bool operator==(const UpdateAppsflyerUIDResponse&) const = default;
  static UpdateAppsflyerUIDResponse fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

// Every figure is a plain number starting at zero, so a failed call looks like a user with no
// activity unless success is checked. The two double fields are compared exactly, without a
// tolerance.
struct UsageStatsResponse {
  static constexpr std::string_view typeName = "UsageStatsResponse";
  bool success = false;
  std::int64_t notesCreated = 0;
  double contentSummarized = 0;
  double timeSaved = 0;
  std::int64_t wordsGenerated = 0;
  std::optional<std::string> error;
  bool operator==(const UsageStatsResponse&) const = default;
  static UsageStatsResponse fromJson(const nlohmann::ordered_json& json);
};

// A record the client can build from a result map.
template <class T>
concept TypedResponse = requires(const nlohmann::ordered_json& j) {
  { T::fromJson(j) } -> std::same_as<T>;
  { T::typeName } -> std::convertible_to<std::string_view>;
};

}  // namespace tess::app
