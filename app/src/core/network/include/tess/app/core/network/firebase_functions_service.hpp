#pragma once
// The app's one client of the back end's callable functions: one operation per function. Every
// call through the shared invocation carries "platform", "app_version" and "language_code",
// retries "unavailable" twice (1 s, then 2 s) and completes with a typed response record: a
// failure is reported and becomes a record whose success is false. The raw path and the
// direct calls let their failures through.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/network/calendar_responses.hpp"
#include "tess/app/core/network/firebase_function_response.hpp"
#include "tess/app/core/note_models/audio_payloads.hpp"
#include "tess/app/core/note_models/learning_payloads.hpp"
#include "tess/app/core/note_models/note_input.hpp"
#include "tess/app/core/note_models/shared_note_card.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"

namespace tess::cloud {
class Functions;
}

namespace tess::app {

using Json = nlohmann::ordered_json;

// The interface locale whose language the calls send.
struct FunctionsLocale {
  std::string languageCode;  // "en", "pt"
  std::string countryCode;   // "BR", or empty
  bool operator==(const FunctionsLocale&) const = default;
};

// The language subtag with a deprecated code replaced by its preferred value ("in" -> "id",
// "iw" -> "he", "drw" -> "prs"...).
std::string canonicalLanguageCode(std::string_view languageCode);

// A required input of an operation is missing; nothing was sent.
class CallableArgumentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The plain result types of the shared invocation.
enum class PlainType { text, flag, integer, real, list, map };

// The failure-report sink: error, context, additional data. By default recordError.
using CallableErrorReporter =
    std::function<void(std::exception_ptr error, const std::string& context, Json additionalData)>;

// The named inputs of createNote (all optional; each kind reads those of its row).
struct CreateNoteInputs {
  std::optional<std::string> audioUrl;
  std::optional<std::string> content;
  std::optional<std::string> contentType;
  std::optional<std::string> description;
  std::optional<std::chrono::duration<double>> duration;
  std::optional<std::int64_t> durationSeconds;
  std::optional<std::string> fileName;
  std::optional<std::string> imageUrl;
  std::optional<bool> isMeetingRecording;
  std::optional<bool> isRecording;
  std::optional<std::string> lang;
  std::optional<std::string> langSource;
  std::optional<std::string> localPath;
  std::optional<std::string> podcastTitle;
  std::optional<std::string> publishDate;
  std::optional<std::int64_t> size;
  std::optional<std::string> source;
  std::optional<VideoSourcePlatform> sourcePlatform;
  std::optional<std::string> sourceUrl;
  std::optional<std::string> sttLanguage;
  std::optional<bool> useAudioOnlyStreams;
  std::optional<std::string> videoUrl;
};

struct R2CompletedPart {
  std::int64_t partNumber = 0;
  std::string etag;
};

struct SearchNotesRequest {
  std::string query;
  std::optional<std::vector<std::string>> types;
  std::int64_t offset = 0;
  std::optional<DateTime> startDate;
  std::optional<DateTime> endDate;
  std::string sortBy = "date_desc";
};

struct FirebaseFunctionsServiceImpl;

class FirebaseFunctionsService {
 public:
  static constexpr Duration defaultTimeout = std::chrono::seconds(30);

  FirebaseFunctionsService(std::shared_ptr<cloud::Functions> functions, FunctionsLocale locale,
                           std::function<std::string()> appVersion = {}, CallableErrorReporter reporter = {});

  const FunctionsLocale& locale() const;
  // "language_code" of every call.
  std::string languageCode() const;
  // "app_version" of every call: the marketing version, asked for anew each time.
  std::string callableAppVersion() const;

  // ---- the shared invocation ----
  // Common parameters, retry, and a typed record in every case.
  template <TypedResponse T>
  Future<T> callFunction(std::string name, Json params = Json::object(), std::optional<Duration> timeout = {}) const;
  // The same for a plain result: the value, or the type's default (failure details of that type
  // on a callable failure).
  Future<Json> callFunctionPlain(std::string name, PlainType type, Json params = Json::object(),
                                 std::optional<Duration> timeout = {}) const;
  // Common parameters and retry; the reply as a map; failures reach the caller.
  Future<Json> callFunctionRaw(std::string name, Json params = Json::object()) const;
  // One call with the caller's whole map, 30 s, no retry; failures reach the caller.
  Future<Json> callDirect(std::string name, Json args) const;

  // ---- note lifecycle ----
  Future<NoteCreationResponse> createNote(std::optional<std::string> noteTitle, NoteType type,
                                          const CreateNoteInputs& inputs = {}) const;
  Future<NoteOperationResponse> updateNoteState(const std::string& noteId, NoteState state,
                                                std::optional<std::string> error = std::nullopt,
                                                std::optional<ProcessingErrorType> processingErrorType = std::nullopt) const;
  Future<NoteOperationResponse> archiveNote(const std::string& noteId) const;
  Future<NoteOperationResponse> restoreNote(const std::string& noteId) const;
  Future<NoteOperationResponse> permanentlyDeleteNote(const std::string& noteId) const;
  Future<NoteOperationResponse> emptyRecentlyDeleted() const;
  Future<NoteOperationResponse> setNoteFavoriteStatus(const std::string& noteId, bool isFavorite) const;
  Future<NoteOperationResponse> updateNoteTitle(const std::string& noteId, const std::string& title) const;
  Future<NoteOperationResponse> moveNoteToFolder(const std::string& noteId, const std::string& folderId) const;

  // ---- outputs ----
  Future<NoteOperationResponse> startDiarizationGeneration(const std::string& noteId) const;
  Future<NoteOperationResponse> startEmailGeneration(const std::string& noteId) const;
  Future<NoteOperationResponse> startFlashcardGeneration(const std::string& noteId) const;
  Future<NoteOperationResponse> startKeynotesGeneration(const std::string& noteId) const;
  Future<NoteOperationResponse> startQuizGeneration(const std::string& noteId) const;
  Future<NoteOperationResponse> startTodolistGeneration(const std::string& noteId) const;
  Future<NoteOperationResponse> customizeSummary(const std::string& noteId, SummaryLength length) const;
  Future<NoteOperationResponse> requestTemplateSummaryV2(const std::string& templateId,
                                                         std::optional<std::vector<std::string>> enabledSectionKeys,
                                                         SummaryLength length, const std::string& noteId) const;
  Future<Json> getSummaryTemplatesV2(const std::string& locale) const;
  Future<NoteOperationResponse> updateTranscriptionLanguage(const std::string& noteId, const std::string& language) const;
  Future<NoteOperationResponse> translateTranscript(const std::string& noteId, const std::string& language,
                                                    bool forceTranslate = false) const;
  Future<NoteOperationResponse> translateDiarization(const std::string& noteId, const std::string& language,
                                                     bool forceTranslate = false) const;
  Future<NoteOperationResponse> updateNoteSummary(const std::string& noteId, const std::string& summary) const;
  Future<NoteOperationResponse> updateNoteTranscript(const std::string& noteId,
                                                     const std::vector<TranscriptionSegment>& segments) const;
  Future<NoteOperationResponse> updateNoteDiarization(const std::string& noteId,
                                                      const std::vector<DiarizationSegment>& segments) const;
  Future<NoteOperationResponse> updateNoteTodolist(const std::vector<TodolistItem>& items, const std::string& noteId) const;
  Future<NoteOperationResponse> updateNoteKeynotes(const std::string& content, const std::string& noteId) const;
  Future<NoteOperationResponse> updateNoteEmail(const std::string& body, const std::string& noteId,
                                                const std::vector<std::string>& recipients, const std::string& subject) const;
  Future<NoteOperationResponse> updateSpeakerName(const std::string& noteId, const std::string& speakerId,
                                                  const std::string& speakerName) const;
  Future<NoteOperationResponse> mergeSpeakers(std::optional<std::string> newSpeakerName, const std::string& noteId,
                                              const std::vector<std::string>& speakerIdsToMerge,
                                              const std::string& targetSpeakerId) const;
  Future<NoteOperationResponse> reassignSegmentSpeaker(const std::string& newSpeakerId, const std::string& noteId,
                                                       std::int64_t segmentIndex) const;
  Future<NoteOperationResponse> updateSegmentSpeakerName(const std::string& noteId, std::int64_t segmentIndex,
                                                         const std::string& speakerName) const;
  Future<NoteOperationResponse> requestReadAloud(const std::string& noteId,
                                                 std::optional<std::string> voiceId = std::nullopt) const;
  Future<GenerateMoreQuizQuestionsResponse> generateMoreQuizQuestions(const std::string& noteId) const;
  Future<GenerateMoreFlashcardsResponse> generateMoreFlashcards(const std::string& noteId) const;

  // ---- folders and search ----
  Future<FolderCreationResponse> createFolder(const std::string& folderName, const std::string& color) const;
  Future<FolderOperationResponse> deleteFolder(const std::string& folderId) const;
  Future<FolderOperationResponse> updateFolderName(const std::string& folderId, const std::string& name) const;
  Future<FolderOperationResponse> setFolderNoteOrder(const std::string& folderId, const std::vector<std::string>& noteOrder) const;
  Future<NoteOperationResponse> removeNoteFromFolder(const std::string& noteId) const;
  Future<SearchNotesResponse> searchNotes(const SearchNotesRequest& request) const;

  // ---- sharing ----
  Future<GetSharedNoteResponse> getSharedNote(std::optional<std::string> noteId = std::nullopt,
                                              std::optional<std::string> src = std::nullopt,
                                              std::optional<std::string> videoId = std::nullopt) const;
  Future<ImportSharedNoteResponse> importSharedNote(const std::string& videoId) const;
  Future<RequestNoteAccessResponse> requestNoteAccess(const std::string& noteId) const;
  Future<ListNoteAccessRequestsResponse> listNoteAccessRequests(const std::string& noteId) const;
  Future<ResolveNoteAccessRequestResponse> resolveNoteAccessRequest(const std::string& noteId,
                                                                    const std::string& requesterUid,
                                                                    const std::string& action) const;
  Future<NoteOperationResponse> shareNoteWithUser(const std::string& noteId, const std::string& email) const;
  Future<NoteOperationResponse> unshareNoteWithUser(const std::string& noteId, const std::string& email) const;
  Future<NoteOperationResponse> leaveSharedNote(const std::string& noteId) const;
  Future<ListSharedNotesResponse> listSharedNotes() const;
  Future<GetNoteForViewerResponse> getNoteForViewer(const std::string& noteId) const;
  // Owner uid -> the text shown as the person who shared (the e-mail address wins over the label).
  Future<std::vector<std::pair<std::string, std::string>>> resolveSharedNoteOwners() const;

  // ---- web links and e-mails ----
  Future<CreateWebUrlResponse> createWebUrl(const std::string& noteId, const std::string& userId) const;
  Future<UpdateWebUrlActiveResponse> updateWebUrlActive(const std::string& noteId, bool active) const;
  Future<CreateWebAuthCodeResponse> createWebAuthCode() const;
  Future<void> sendDesktopLinkEmail(const std::string& email) const;
  Future<void> sendNoteSummaryEmail(const std::string& noteId, const std::string& recipientEmail) const;
  Future<void> sendNoteContentToMyEmail(const std::string& noteId, bool transcriptSelected) const;

  // ---- uploads ----
  Future<InitiateR2MultipartUploadResponse> initiateR2MultipartUpload(const std::string& noteId, const std::string& fileName,
                                                                      const std::string& contentType, std::int64_t fileSize,
                                                                      bool isYoutubeUpload) const;
  Future<RefreshR2MultipartPartUrlsResponse> refreshR2MultipartPartUrls(const std::string& noteId,
                                                                        const std::vector<std::int64_t>& partNumbers,
                                                                        const std::string& r2Path,
                                                                        const std::string& uploadId) const;
  Future<CompleteR2MultipartUploadResponse> completeR2MultipartUpload(const std::string& contentType, std::int64_t fileSize,
                                                                      bool isYoutubeUpload, const std::string& noteId,
                                                                      const std::vector<R2CompletedPart>& parts,
                                                                      const std::string& r2Path,
                                                                      const std::string& uploadId) const;
  Future<AbortR2MultipartUploadResponse> abortR2MultipartUpload(const std::string& noteId, const std::string& r2Path,
                                                                const std::string& uploadId) const;

  // ---- calendar ----
  Future<CalendarAuthInitiateResponse> calendarAuthInitiate(const std::string& provider, const std::string& userId) const;
  Future<GetSupportedProvidersResponse> getSupportedProviders() const;
  Future<AllIntegrationsResponse> getAllIntegrations(const std::string& userId) const;
  // The two instants are sent as ISO-8601 texts in UTC.
  Future<GetCalendarEventsResponse> getCalendarEvents(DateTime start, DateTime end, const std::string& integrationId,
                                                      const std::string& userId) const;
  Future<GetCalendarEventDetailsResponse> getCalendarEventDetails(const std::string& eventId) const;
  Future<SetCalendarEventAutoJoinResponse> setCalendarEventAutoJoin(const std::string& eventId,
                                                                    bool autoJoinMeetingBot) const;
  Future<DisconnectCalendarResponse> disconnectCalendarIntegration(const std::string& integrationId,
                                                                   const std::string& userId) const;

  // ---- meeting bot ----
  Future<DispatchMeetingBotResponse> dispatchMeetingBot(const std::string& meetingUrl, const std::string& meetingTitle,
                                                        std::optional<std::string> calendarEventId = std::nullopt,
                                                        std::optional<std::string> lang = std::nullopt,
                                                        bool force = false) const;
  Future<NoteOperationResponse> stopMeetingBot(const std::string& botId) const;
  Future<NoteOperationResponse> dismissMeetingBot(const std::string& botId) const;

  // ---- podcasts, video links, identity, stats ----
  // No search text sends "searchTerm" null.
  Future<PodcastSearchResponse> searchPodcasts(std::optional<std::string> searchTerm) const;
  Future<PodcastFeedResponse> fetchPodcastFeed(const std::string& feedUrl, std::int64_t offset,
                                               std::optional<std::string> searchQuery = std::nullopt) const;
  Future<Json> fetchVideoLinkMetadata(const std::string& url) const;
  Future<NoteOperationResponse> startSummaryPodcastGeneration(const std::string& noteId) const;
  Future<SaveUserEmailResponse> syncUserIdentity() const;
  Future<UpdateAppsflyerUIDResponse> updateAppsflyerUID(const std::string& appsflyerUid) const;
  Future<UsageStatsResponse> getUsageStats(const std::string& userId) const;

  // ---- machinery shared with the template above ----
  struct RecordReply {
    Json record;  // the success map ("success" defaulted to true) or the failure map
    Json sent;    // the map sent, common parameters included
  };
  Future<RecordReply> invokeForRecord(std::string name, Json params, std::optional<Duration> timeout,
                                      std::string_view typeName) const;
  void reportUnexpected(const std::string& name, const Json& sent, std::exception_ptr error) const;

 private:
  std::shared_ptr<const FirebaseFunctionsServiceImpl> impl_;
};

// {"success": false, "error": error, "errorCode": code, "waitMinutes": minutes} (absent as null).
Json callableErrorMap(const std::string& error, std::optional<std::string> errorCode = std::nullopt,
                      std::optional<std::int64_t> waitMinutes = std::nullopt);

template <TypedResponse T>
Future<T> FirebaseFunctionsService::callFunction(std::string name, Json params, std::optional<Duration> timeout) const {
  FirebaseFunctionsService self = *this;
  return invokeForRecord(name, std::move(params), timeout, T::typeName).then([self, name](const RecordReply& reply) -> T {
    try {
      return T::fromJson(reply.record);
    } catch (...) {
      self.reportUnexpected(name, reply.sent, std::current_exception());
      return T::fromJson(callableErrorMap("An unexpected error occurred"));
    }
  });
}

// Retries action while isTransient holds for its failure: at most 3 attempts, waiting
// transientRetryBackoff(attempt) after failed attempt 1 and 2.
Future<Json> retryOnTransient(std::function<Future<Json>()> action, std::function<bool(std::exception_ptr)> isTransient);
Duration transientRetryBackoff(int attempt);

// ---- providers ----

// The callable transport (the cloud layer's functions client); the app root overrides it.
extern const Provider<std::shared_ptr<cloud::Functions>> callableFunctionsProvider;
// The interface locale the calls send; the locale state overrides it.
extern const Provider<FunctionsLocale> functionsLocaleProvider;
// The service, rebuilt when the locale changes; dropped when nothing uses it.
extern const Provider<std::shared_ptr<const FirebaseFunctionsService>> firebaseFunctionsProvider;

}  // namespace tess::app
