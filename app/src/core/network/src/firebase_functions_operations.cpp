// The operations of FirebaseFunctionsService: one per callable function of the back end.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "tess/app/core/network/callable_converters.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"

namespace tess::app {

namespace {

using namespace std::chrono_literals;

// Returns a copy without leading and trailing whitespace; inner spaces stay, so "  a b " becomes
// "a b". The backward search yields a reverse iterator, and its base() is the position just past
// the last non-space character. For blank or empty text the forward search stops at end() and the
// backward one at begin(), so begin < end fails and an empty string is returned instead of a
// string built from a reversed range.
std::string trimmed(const std::string& text) {
  // The parameter is unsigned char because std::isspace has undefined behaviour for negative
  // values, which plain char can hold for the bytes of non-ASCII UTF-8 text.
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  auto begin = std::find_if(text.begin(), text.end(), notSpace);
  auto end = std::find_if(text.rbegin(), text.rend(), notSpace).base();
  return begin < end ? std::string(begin, end) : std::string();
}

// Turns an unset optional into an explicit JSON null, so the key still appears in the payload. Use
// it where the key should be present without a value; the methods that leave a key out altogether
// test the optional with an if instead. T has to be something Json can be built from directly, so
// optional enums go through wireString first.
template <class T>
Json orNull(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Starts the payload for calls about one note. Callers either send the object as it is or add
// further keys to it before moving it into the call. The id is not checked, so an empty string is
// sent as an empty string.
Json noteIdOnly(const std::string& noteId) {
  Json m = Json::object();
  m["noteId"] = noteId;
  return m;
}

}  // namespace

// ---- note lifecycle ----

Future<NoteCreationResponse> FirebaseFunctionsService::createNote(std::optional<std::string> noteTitle, NoteType type,
                                                                  const CreateNoteInputs& in) const {
  // Argument errors are delivered as an already failed future rather than thrown, so a caller
  // handles them in the same place as a failed call. Returning it leaves the method before
  // callFunction is reached, and the half-built payload is dropped.
  auto missing = [](const char* message) {
    return Future<NoteCreationResponse>::error(std::make_exception_ptr(CallableArgumentError(message)));
  };
  Json m = Json::object();
  // Enums travel as the text that wireString gives for them, not as their numeric values, so
  // reordering the enumerators does not change what is sent.
  m["type"] = std::string(wireString(type));
  // Each case builds the key set for its own note type, and inputs that the type does not use are
  // ignored without an error. There is no default, so a new NoteType needs a case here; without
  // one its payload would hold nothing but the type.
  switch (type) {
    case NoteType::audioRecording:
      // The required input is tested before it is dereferenced, since reading an empty optional is
      // undefined behaviour. The other cases follow the same pattern with their own required
      // field. A path that is set but empty passes this test.
      if (!in.localPath) return missing("Local path is required for audio recording notes");
      m["localPath"] = *in.localPath;
      // From here on the optional inputs go out as null when unset, so an audio recording payload
      // has the same keys whatever the caller filled in.
      m["lang"] = orNull(in.lang);
      m["langSource"] = orNull(in.langSource);
      m["sttLanguage"] = orNull(in.sttLanguage);
      m["noteTitle"] = orNull(noteTitle);
      m["isMeetingRecording"] = orNull(in.isMeetingRecording);
      m["durationSeconds"] = orNull(in.durationSeconds);
      m["isRecording"] = orNull(in.isRecording);
      m["source"] = orNull(in.source);
      break;
    case NoteType::youtubeVideoLink:
      if (!in.videoUrl) return missing("Video URL is required for YouTube video links");
      m["videoUrl"] = *in.videoUrl;
      m["useAudioOnlyStreams"] = orNull(in.useAudioOnlyStreams);
      m["lang"] = orNull(in.lang);
      m["langSource"] = orNull(in.langSource);
      m["noteTitle"] = orNull(noteTitle);
      m["isMeetingRecording"] = orNull(in.isMeetingRecording);
      m["durationSeconds"] = orNull(in.durationSeconds);
      break;
    case NoteType::videoLink:
      // Video links take sourceUrl, while the YouTube case above takes videoUrl. They are separate
      // inputs, and filling in the wrong one ends in the argument error.
      if (!in.sourceUrl) return missing("sourceUrl is required for video link notes");
      m["sourceUrl"] = *in.sourceUrl;
      // sourcePlatform is an optional enum, so it is converted with wireString here instead of
      // being passed to orNull. Both branches are wrapped in Json to give the conditional a single
      // type.
      m["sourcePlatform"] = in.sourcePlatform ? Json(std::string(wireString(*in.sourcePlatform))) : Json(nullptr);
      m["lang"] = orNull(in.lang);
      m["langSource"] = orNull(in.langSource);
      m["noteTitle"] = orNull(noteTitle);
      m["durationSeconds"] = orNull(in.durationSeconds);
      break;
    case NoteType::document:
      // Documents share the localPath input with audio recordings but add the content type, file
      // name and size of the file.
      if (!in.localPath) return missing("Local path is required for document notes");
      m["localPath"] = *in.localPath;
      m["contentType"] = orNull(in.contentType);
      m["fileName"] = orNull(in.fileName);
      m["size"] = orNull(in.size);
      m["lang"] = orNull(in.lang);
      m["langSource"] = orNull(in.langSource);
      m["noteTitle"] = orNull(noteTitle);
      m["isMeetingRecording"] = orNull(in.isMeetingRecording);
      break;
    case NoteType::text:
      if (!in.content) return missing("Content is required for text notes");
      m["content"] = *in.content;
      m["lang"] = orNull(in.lang);
      m["langSource"] = orNull(in.langSource);
      m["noteTitle"] = orNull(noteTitle);
      m["isMeetingRecording"] = orNull(in.isMeetingRecording);
      break;
    case NoteType::podcastEpisode:
      if (!in.audioUrl) return missing("Audio URL is required for podcast episode notes");
      m["audioUrl"] = *in.audioUrl;
      m["noteTitle"] = orNull(noteTitle);
      m["description"] = orNull(in.description);
      m["podcastTitle"] = orNull(in.podcastTitle);
      // CreateNoteInputs is not consulted for the author: the key is sent as null for podcast
      // episodes, even when the other podcast details are set.
      m["author"] = nullptr;
      // The duration is sent as a whole number in its own unit with any fraction dropped, so a
      // count of 61.9 goes out as 61 and not 62. The cast to a 64-bit integer makes the JSON value
      // an integer rather than a floating-point number.
      m["duration"] = in.duration ? Json(static_cast<std::int64_t>(std::trunc(in.duration->count()))) : Json(nullptr);
      m["imageUrl"] = orNull(in.imageUrl);
      m["publishDate"] = orNull(in.publishDate);
      m["lang"] = orNull(in.lang);
      m["langSource"] = orNull(in.langSource);
      m["isMeetingRecording"] = orNull(in.isMeetingRecording);
      break;
    case NoteType::meetingRecording:
      // A meeting recording is created from an audioUrl, as a podcast episode is, and not from a
      // localPath as an audio recording is.
      if (!in.audioUrl) return missing("Audio URL is required for meeting recording notes");
      m["audioUrl"] = *in.audioUrl;
      m["noteTitle"] = orNull(noteTitle);
      m["meetingUrl"] = nullptr;
      m["duration"] = in.duration ? Json(static_cast<std::int64_t>(std::trunc(in.duration->count()))) : Json(nullptr);
      m["lang"] = orNull(in.lang);
      m["langSource"] = orNull(in.langSource);
      // Fixed to true for this type, so whatever the caller put in in.isMeetingRecording has no
      // effect here. The other types that send this key pass the caller's value or null.
      m["isMeetingRecording"] = true;
      break;
  }
  // Reached when the required input of the chosen type was present. The payload is moved because
  // it is not used again.
  return callFunction<NoteCreationResponse>("createNote", std::move(m));
}

Future<NoteOperationResponse> FirebaseFunctionsService::updateNoteState(const std::string& noteId, NoteState state,
                                                                        std::optional<std::string> error,
                                                                        std::optional<ProcessingErrorType> type) const {
  // The two optional arguments are treated differently: error is sent as null when unset, while
  // processingErrorType is left out of the payload. Keep that difference when changing this
  // method, because a null key and an absent key are distinct on the wire.
  Json m = noteIdOnly(noteId);
  m["state"] = std::string(wireString(state));
  m["error"] = orNull(error);
  if (type) m["processingErrorType"] = std::string(wireString(*type));
  return callFunction<NoteOperationResponse>("updateNoteState", std::move(m));
}

Future<NoteOperationResponse> FirebaseFunctionsService::archiveNote(const std::string& noteId) const {
  // The note id is the whole payload here. The string names the back end function to call and is
  // not derived from the method name, so renaming the method must not change it.
  return callFunction<NoteOperationResponse>("archiveNote", noteIdOnly(noteId));
}
Future<NoteOperationResponse> FirebaseFunctionsService::restoreNote(const std::string& noteId) const {
  return callFunction<NoteOperationResponse>("restoreNote", noteIdOnly(noteId));
}
Future<NoteOperationResponse> FirebaseFunctionsService::permanentlyDeleteNote(const std::string& noteId) const {
  return callFunction<NoteOperationResponse>("permanentlyDeleteNote", noteIdOnly(noteId));
}
Future<NoteOperationResponse> FirebaseFunctionsService::emptyRecentlyDeleted() const {
  // Takes no note id and passes no payload of its own, so the request does not say which notes it
  // concerns.
  return callFunction<NoteOperationResponse>("emptyRecentlyDeleted");
}
Future<NoteOperationResponse> FirebaseFunctionsService::setNoteFavoriteStatus(const std::string& noteId, bool isFavorite) const {
  Json m = noteIdOnly(noteId);
  m["isFavorite"] = isFavorite;
  return callFunction<NoteOperationResponse>("setNoteFavoriteStatus", std::move(m));
}
Future<NoteOperationResponse> FirebaseFunctionsService::updateNoteTitle(const std::string& noteId, const std::string& title) const {
  Json m = noteIdOnly(noteId);
  // Surrounding whitespace is removed before sending. A title made up of blanks becomes an empty
  // string, and the call is still made with it.
  m["title"] = trimmed(title);
  return callFunction<NoteOperationResponse>("updateNoteTitle", std::move(m));
}
Future<NoteOperationResponse> FirebaseFunctionsService::moveNoteToFolder(const std::string& noteId, const std::string& folderId) const {
  Json m = noteIdOnly(noteId);
  // A note is moved by naming the target folder; the folder it is in now is not part of the
  // request. Taking a note out of its folder goes through removeNoteFromFolder, which needs the
  // note id alone.
  m["folderId"] = folderId;
  return callFunction<NoteOperationResponse>("moveNoteToFolder", std::move(m));
}

// ---- outputs ----

Future<NoteOperationResponse> FirebaseFunctionsService::startDiarizationGeneration(const std::string& noteId) const {
  // The start...Generation calls pass 60s explicitly, where calls such as archiveNote leave that
  // parameter at callFunction's default. They return a NoteOperationResponse, the same general
  // reply as the simple note operations, and not the generated content itself.
  return callFunction<NoteOperationResponse>("startDiarizationGeneration", noteIdOnly(noteId), 60s);
}
Future<NoteOperationResponse> FirebaseFunctionsService::startEmailGeneration(const std::string& noteId) const {
  return callFunction<NoteOperationResponse>("startEmailGeneration", noteIdOnly(noteId), 60s);
}
Future<NoteOperationResponse> FirebaseFunctionsService::startFlashcardGeneration(const std::string& noteId) const {
  return callFunction<NoteOperationResponse>("startFlashcardGeneration", noteIdOnly(noteId), 60s);
}
Future<NoteOperationResponse> FirebaseFunctionsService::startKeynotesGeneration(const std::string& noteId) const {
  // The function name on the wire has the singular "Keynote" although the method says "Keynotes".
  // updateNoteKeynotes differs in the same way. The string has to keep the back end's spelling.
  return callFunction<NoteOperationResponse>("startKeynoteGeneration", noteIdOnly(noteId), 60s);
}
Future<NoteOperationResponse> FirebaseFunctionsService::startQuizGeneration(const std::string& noteId) const {
  return callFunction<NoteOperationResponse>("startQuizGeneration", noteIdOnly(noteId), 60s);
}
Future<NoteOperationResponse> FirebaseFunctionsService::startTodolistGeneration(const std::string& noteId) const {
  return callFunction<NoteOperationResponse>("startTodolistGeneration", noteIdOnly(noteId), 60s);
}

Future<NoteOperationResponse> FirebaseFunctionsService::customizeSummary(const std::string& noteId, SummaryLength length) const {
  Json m = noteIdOnly(noteId);
  // The length goes under "summaryLength" here but under "length" in requestTemplateSummaryV2, so
  // the two payloads are not interchangeable.
  m["summaryLength"] = std::string(wireString(length));
  return callFunction<NoteOperationResponse>("customizeSummary", std::move(m));
}

Future<NoteOperationResponse> FirebaseFunctionsService::requestTemplateSummaryV2(
    const std::string& templateId, std::optional<std::vector<std::string>> enabledSectionKeys, SummaryLength length,
    const std::string& noteId) const {
  // This function takes snake_case keys next to the camelCase noteId that noteIdOnly supplies. The
  // order of the parameters also differs from most methods on notes: templateId comes first and
  // noteId last, and since both are strings the compiler will not notice a swap.
  Json m = noteIdOnly(noteId);
  m["applied_template_id"] = templateId;
  m["length"] = std::string(wireString(length));
  // With no value the key is left out, which is different from sending a list. Callers that do not
  // want to say anything about sections should pass an unset optional.
  if (enabledSectionKeys) m["enabled_section_keys"] = *enabledSectionKeys;
  return callFunction<NoteOperationResponse>("requestTemplateSummaryV2", std::move(m));
}

Future<Json> FirebaseFunctionsService::getSummaryTemplatesV2(const std::string& locale) const {
  // Goes through callDirect, so the platform, language and app version are put into the payload by
  // hand. The locale argument is independent of language_code, which comes from the service's own
  // languageCode().
  Json m = Json::object();
  m["locale"] = locale;
  m["platform"] = "ios";
  m["language_code"] = languageCode();
  m["app_version"] = callableAppVersion();
  // The reply is not parsed into a response type. It goes through convertToStringDynamicMap and is
  // handed over as Json, so callers have to check for the keys they need.
  return callDirect("getSummaryTemplatesV2", std::move(m)).then([](const Json& data) { return convertToStringDynamicMap(data); });
}

Future<NoteOperationResponse> FirebaseFunctionsService::updateTranscriptionLanguage(const std::string& noteId,
                                                                                    const std::string& language) const {
  Json m = noteIdOnly(noteId);
  // The language is forwarded as given, with no check or normalisation here.
  m["language"] = language;
  return callFunction<NoteOperationResponse>("updateTranscriptionLanguage", std::move(m));
}

namespace {
// Shared by the transcript and diarization translations so that both send the same keys. This
// reopens the file's unnamed namespace, which is why noteIdOnly can be used without qualification.
Json translationArgs(const std::string& noteId, const std::string& language, bool force) {
  Json m = noteIdOnly(noteId);
  m["language"] = language;
  // The flag is present when forcing and absent otherwise; false is not sent.
  if (force) m["forceTranslate"] = true;
  return m;
}
}  // namespace

Future<NoteOperationResponse> FirebaseFunctionsService::translateTranscript(const std::string& noteId, const std::string& language,
                                                                            bool forceTranslate) const {
  // Translations pass 300s, the largest explicit duration among the calls here and five times the
  // 60s of the generation calls.
  return callFunction<NoteOperationResponse>("translateTranscript", translationArgs(noteId, language, forceTranslate), 300s);
}
Future<NoteOperationResponse> FirebaseFunctionsService::translateDiarization(const std::string& noteId, const std::string& language,
                                                                             bool forceTranslate) const {
  return callFunction<NoteOperationResponse>("translateDiarization", translationArgs(noteId, language, forceTranslate), 300s);
}

Future<NoteOperationResponse> FirebaseFunctionsService::updateNoteSummary(const std::string& noteId, const std::string& summary) const {
  Json m = noteIdOnly(noteId);
  // Trims the outer whitespace, as updateNoteTitle does. Blank lines and indentation inside the
  // summary are kept, but indentation at the very start of the first line is lost.
  m["summary"] = trimmed(summary);
  return callFunction<NoteOperationResponse>("updateNoteSummary", std::move(m), 60s);
}

Future<NoteOperationResponse> FirebaseFunctionsService::updateNoteTranscript(const std::string& noteId,
                                                                             const std::vector<TranscriptionSegment>& segments) const {
  Json m = noteIdOnly(noteId);
  // Starting from an array rather than a default Json matters for empty input: no segments then
  // gives [] and not null. The segments keep the caller's order. The diarization and to-do updates
  // build their lists in the same way.
  Json list = Json::array();
  for (const auto& s : segments) list.push_back(s.toJson());
  m["segments"] = std::move(list);
  return callFunction<NoteOperationResponse>("updateNoteTranscript", std::move(m));
}

Future<NoteOperationResponse> FirebaseFunctionsService::updateNoteDiarization(const std::string& noteId,
                                                                              const std::vector<DiarizationSegment>& segments) const {
  Json m = noteIdOnly(noteId);
  Json list = Json::array();
  // Uses the same "segments" key as updateNoteTranscript, but the elements are DiarizationSegment
  // objects in their own JSON form, so the function name is what tells the two payloads apart.
  for (const auto& s : segments) list.push_back(s.toJson());
  m["segments"] = std::move(list);
  return callFunction<NoteOperationResponse>("updateNoteDiarization", std::move(m));
}

Future<NoteOperationResponse> FirebaseFunctionsService::updateNoteTodolist(const std::vector<TodolistItem>& items,
                                                                           const std::string& noteId) const {
  Json m = noteIdOnly(noteId);
  Json list = Json::array();
  for (const auto& i : items) list.push_back(i.toJson());
  // The list key is snake_case while noteId beside it is camelCase; both spellings are part of the
  // request format.
  m["todo_items"] = std::move(list);
  return callFunction<NoteOperationResponse>("updateNoteTodolist", std::move(m));
}

Future<NoteOperationResponse> FirebaseFunctionsService::updateNoteKeynotes(const std::string& content, const std::string& noteId) const {
  Json m = noteIdOnly(noteId);
  // The content is sent exactly as given, unlike titles and summaries, which are trimmed. The
  // content parameter comes before noteId, and both are strings, so check the order at the call
  // site.
  m["content"] = content;
  return callFunction<NoteOperationResponse>("updateNoteKeynote", std::move(m));
}

Future<NoteOperationResponse> FirebaseFunctionsService::updateNoteEmail(const std::string& body, const std::string& noteId,
                                                                        const std::vector<std::string>& recipients,
                                                                        const std::string& subject) const {
  // Body, subject and recipients are sent together on each call, so a caller changing one of them
  // has to pass the current values of the other two as well.
  Json m = noteIdOnly(noteId);
  m["body"] = body;
  m["subject"] = subject;
  m["recipients"] = recipients;
  return callFunction<NoteOperationResponse>("updateNoteEmail", std::move(m), 60s);
}

Future<NoteOperationResponse> FirebaseFunctionsService::updateSpeakerName(const std::string& noteId, const std::string& speakerId,
                                                                          const std::string& speakerName) const {
  Json m = noteIdOnly(noteId);
  // Addresses a speaker by id. updateSegmentSpeakerName takes a segment index instead and names
  // the speaker of that one segment.
  m["speakerId"] = speakerId;
  m["speakerName"] = speakerName;
  return callFunction<NoteOperationResponse>("updateSpeakerName", std::move(m));
}

Future<NoteOperationResponse> FirebaseFunctionsService::mergeSpeakers(std::optional<std::string> newSpeakerName,
                                                                      const std::string& noteId,
                                                                      const std::vector<std::string>& speakerIdsToMerge,
                                                                      const std::string& targetSpeakerId) const {
  // Sends the ids to merge separately from the id of the target speaker. Nothing here checks that
  // the list is non-empty or whether the target also appears in it.
  Json m = noteIdOnly(noteId);
  m["speakerIdsToMerge"] = speakerIdsToMerge;
  m["targetSpeakerId"] = targetSpeakerId;
  // Sent as null when no new name is given, so the key is present either way.
  m["newSpeakerName"] = orNull(newSpeakerName);
  return callFunction<NoteOperationResponse>("mergeSpeakers", std::move(m));
}

Future<NoteOperationResponse> FirebaseFunctionsService::reassignSegmentSpeaker(const std::string& newSpeakerId,
                                                                               const std::string& noteId,
                                                                               std::int64_t segmentIndex) const {
  Json m = noteIdOnly(noteId);
  // The index is sent unchecked and unshifted. It has to refer to the segment list as the back end
  // holds it, so an index taken before that list changed may point at another segment.
  m["segmentIndex"] = segmentIndex;
  m["newSpeakerId"] = newSpeakerId;
  return callFunction<NoteOperationResponse>("reassignSegmentSpeaker", std::move(m));
}

Future<NoteOperationResponse> FirebaseFunctionsService::updateSegmentSpeakerName(const std::string& noteId,
                                                                                 std::int64_t segmentIndex,
                                                                                 const std::string& speakerName) const {
  Json m = noteIdOnly(noteId);
  m["segmentIndex"] = segmentIndex;
  m["speakerName"] = speakerName;
  return callFunction<NoteOperationResponse>("updateSegmentSpeakerName", std::move(m));
}

Future<NoteOperationResponse> FirebaseFunctionsService::requestReadAloud(const std::string& noteId,
                                                                         std::optional<std::string> voiceId) const {
  Json m = noteIdOnly(noteId);
  // The source is fixed to the summary, so callers choose the note and optionally a voice, but not
  // which output is read.
  m["sourceOutputType"] = "SUMMARY";
  // Without a voice the key is left out rather than sent as null.
  if (voiceId) m["voiceId"] = *voiceId;
  return callFunction<NoteOperationResponse>("requestReadAloud", std::move(m));
}

Future<GenerateMoreQuizQuestionsResponse> FirebaseFunctionsService::generateMoreQuizQuestions(const std::string& noteId) const {
  Json m = noteIdOnly(noteId);
  // The batch size is fixed at 5 and is not a parameter; a caller that wants more has to call
  // again. generateMoreFlashcards uses the same number, and both pass 120s.
  m["count"] = 5;
  return callFunction<GenerateMoreQuizQuestionsResponse>("generateMoreQuizQuestions", std::move(m), 120s);
}

Future<GenerateMoreFlashcardsResponse> FirebaseFunctionsService::generateMoreFlashcards(const std::string& noteId) const {
  Json m = noteIdOnly(noteId);
  m["count"] = 5;
  return callFunction<GenerateMoreFlashcardsResponse>("generateMoreFlashcards", std::move(m), 120s);
}

// ---- folders and search ----

Future<FolderCreationResponse> FirebaseFunctionsService::createFolder(const std::string& folderName, const std::string& color) const {
  // Folder calls build their object from scratch because noteIdOnly would add a noteId key that
  // does not belong here.
  Json m = Json::object();
  m["folderName"] = folderName;
  m["color"] = color;
  return callFunction<FolderCreationResponse>("createFolder", std::move(m));
}

Future<FolderOperationResponse> FirebaseFunctionsService::deleteFolder(const std::string& folderId) const {
  Json m = Json::object();
  m["folderId"] = folderId;
  return callFunction<FolderOperationResponse>("deleteFolder", std::move(m));
}

Future<FolderOperationResponse> FirebaseFunctionsService::updateFolderName(const std::string& folderId, const std::string& name) const {
  Json m = Json::object();
  m["folderId"] = folderId;
  m["name"] = name;
  return callFunction<FolderOperationResponse>("updateFolderName", std::move(m));
}

Future<FolderOperationResponse> FirebaseFunctionsService::setFolderNoteOrder(const std::string& folderId,
                                                                             const std::vector<std::string>& noteOrder) const {
  Json m = Json::object();
  m["folderId"] = folderId;
  // An empty order is written as an explicit empty array, so the back end receives [] for a folder
  // with no notes. The list carries note ids in the wanted order.
  m["noteOrder"] = noteOrder.empty() ? Json::array() : Json(noteOrder);
  return callFunction<FolderOperationResponse>("setFolderNoteOrder", std::move(m));
}

Future<NoteOperationResponse> FirebaseFunctionsService::removeNoteFromFolder(const std::string& noteId) const {
  // The folder is not named in the request; the note id alone is sent.
  return callFunction<NoteOperationResponse>("removeNoteFromFolder", noteIdOnly(noteId));
}

Future<SearchNotesResponse> FirebaseFunctionsService::searchNotes(const SearchNotesRequest& request) const {
  Json m = Json::object();
  m["query"] = request.query;
  // There are three cases: unset leaves the key out, an empty list sends [], and a filled list
  // sends its values. This keeps "no filter given" distinct from "an empty filter given".
  if (request.types) m["types"] = request.types->empty() ? Json::array() : Json(*request.types);
  // The page size is fixed at 20 here, and the caller moves through the results with
  // request.offset.
  m["limit"] = 20;
  m["offset"] = request.offset;
  // Converted to UTC before formatting, so a start of 09:00 in a zone two hours ahead of UTC is
  // sent as 07:00 UTC. Without the conversion the same moment could be written differently
  // depending on the device's zone. Either bound may be missing, and its key is then left out.
  if (request.startDate) m["startDate"] = request.startDate->toUtc().toIso8601String();
  if (request.endDate) m["endDate"] = request.endDate->toUtc().toIso8601String();
  m["sortBy"] = request.sortBy;
  return callFunction<SearchNotesResponse>("searchNotes", std::move(m));
}

// ---- sharing ----

Future<GetSharedNoteResponse> FirebaseFunctionsService::getSharedNote(std::optional<std::string> noteId, std::optional<std::string> src,
                                                                      std::optional<std::string> videoId) const {
  // A shared note can be looked up by note id or by video id. Both keys are sent, with null for
  // the one that is unset, and the case where neither is set is not rejected here.
  Json m = Json::object();
  m["noteId"] = orNull(noteId);
  m["videoId"] = orNull(videoId);
  // An empty src counts as unset, so the key appears only with a non-empty value.
  if (src && !src->empty()) m["src"] = *src;
  return callFunction<GetSharedNoteResponse>("getNote", std::move(m));
}

Future<ImportSharedNoteResponse> FirebaseFunctionsService::importSharedNote(const std::string& videoId) const {
  Json m = Json::object();
  // Importing goes by video id, yet the noteId key is still sent as an explicit null, which gives
  // the request the same pair of id keys as getSharedNote.
  m["noteId"] = nullptr;
  m["videoId"] = videoId;
  return callFunction<ImportSharedNoteResponse>("importNote", std::move(m));
}

Future<RequestNoteAccessResponse> FirebaseFunctionsService::requestNoteAccess(const std::string& noteId) const {
  return callFunction<RequestNoteAccessResponse>("requestNoteAccess", noteIdOnly(noteId));
}

Future<ListNoteAccessRequestsResponse> FirebaseFunctionsService::listNoteAccessRequests(const std::string& noteId) const {
  return callFunction<ListNoteAccessRequestsResponse>("listNoteAccessRequests", noteIdOnly(noteId));
}

Future<ResolveNoteAccessRequestResponse> FirebaseFunctionsService::resolveNoteAccessRequest(const std::string& noteId,
                                                                                            const std::string& requesterUid,
                                                                                            const std::string& action) const {
  Json m = noteIdOnly(noteId);
  m["requesterUid"] = requesterUid;
  // The decision is a plain string passed through unchanged, so an unknown value is not caught on
  // this side.
  m["action"] = action;
  return callFunction<ResolveNoteAccessRequestResponse>("resolveNoteAccessRequest", std::move(m));
}

Future<NoteOperationResponse> FirebaseFunctionsService::shareNoteWithUser(const std::string& noteId, const std::string& email) const {
  Json m = noteIdOnly(noteId);
  // The email is sent exactly as given, without trimming, so stray spaces from an input field
  // reach the back end. unshareNoteWithUser sends it the same way.
  m["email"] = email;
  return callFunction<NoteOperationResponse>("shareNoteWithUser", std::move(m));
}

Future<NoteOperationResponse> FirebaseFunctionsService::unshareNoteWithUser(const std::string& noteId, const std::string& email) const {
  Json m = noteIdOnly(noteId);
  m["email"] = email;
  return callFunction<NoteOperationResponse>("unshareNoteWithUser", std::move(m));
}

Future<NoteOperationResponse> FirebaseFunctionsService::leaveSharedNote(const std::string& noteId) const {
  return callFunction<NoteOperationResponse>("leaveSharedNote", noteIdOnly(noteId));
}

Future<ListSharedNotesResponse> FirebaseFunctionsService::listSharedNotes() const {
  Json m = Json::object();
  // Asks for at most 50 entries and sends no offset, so this method offers no way to request a
  // further page.
  m["limit"] = 50;
  // Uses the raw call and builds the response in the continuation, because the conversion is
  // chosen here instead of inside callFunction. getNoteForViewer does the same with fromMap.
  return callFunctionRaw("listSharedNotes", std::move(m)).then([](const Json& map) { return ListSharedNotesResponse::fromJson(map); });
}

Future<GetNoteForViewerResponse> FirebaseFunctionsService::getNoteForViewer(const std::string& noteId) const {
  return callFunctionRaw("getNoteForViewer", noteIdOnly(noteId)).then([](const Json& map) {
    return GetNoteForViewerResponse::fromMap(map);
  });
}

Future<std::vector<std::pair<std::string, std::string>>> FirebaseFunctionsService::resolveSharedNoteOwners() const {
  Json m = Json::object();
  m["platform"] = "ios";
  m["language_code"] = languageCode();
  m["app_version"] = callableAppVersion();
  using Owners = std::vector<std::pair<std::string, std::string>>;
  // Merges two maps of the reply, labels and emails, into one list of key and text pairs in which
  // the email wins. For labels {a: "Ann", b: "Bo"} and emails {b: "E2", c: "E3"} the result is (a,
  // "Ann"), (b, "E2"), (c, "E3").
  return callDirect("resolveSharedNoteOwners", std::move(m)).then([](const Json& data) -> Owners {
    Json reply = convertToStringDynamicMap(data);
    Owners out;
    // Without a labels object the result is empty, even if emails are present. The contains test
    // has to come first, because operator[] on a non-const Json object would insert a missing key
    // as null.
    if (!reply.contains("labels") || !reply["labels"].is_object()) return out;
    // Strings are taken by value because dump() would wrap them in quotes. Other values fall back
    // to their JSON text, so the number 42 becomes "42" rather than raising a type error.
    auto text = [](const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); };
    const Json& labels = reply["labels"];
    // A missing or malformed emails entry is replaced by an empty object, so the loops below need
    // no special case for it and the labels are used alone.
    Json emails = reply.contains("emails") && reply["emails"].is_object() ? reply["emails"] : Json::object();
    for (auto it = labels.begin(); it != labels.end(); ++it) {
      out.emplace_back(it.key(), emails.contains(it.key()) ? text(emails[it.key()]) : text(it.value()));
    }
    // Adds the keys that occur in emails but not in labels, placing them after the labelled ones.
    // The search through out keeps a single pair per key; it is linear for each email, so the cost
    // grows with the product of the two sizes.
    for (auto it = emails.begin(); it != emails.end(); ++it) {
      auto existing = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == it.key(); });
      if (existing != out.end()) {
        existing->second = text(it.value());
      } else {
        out.emplace_back(it.key(), text(it.value()));
      }
    }
    return out;
  });
}

// ---- web links and e-mails ----

Future<CreateWebUrlResponse> FirebaseFunctionsService::createWebUrl(const std::string& noteId, const std::string& userId) const {
  // Two things differ between method and wire: the function is called "webUrlCreate", and the user
  // id is sent beside the note id. updateWebUrlActive needs no user id.
  Json m = Json::object();
  m["userId"] = userId;
  m["noteId"] = noteId;
  return callFunction<CreateWebUrlResponse>("webUrlCreate", std::move(m));
}

Future<UpdateWebUrlActiveResponse> FirebaseFunctionsService::updateWebUrlActive(const std::string& noteId, bool active) const {
  Json m = noteIdOnly(noteId);
  // Switches the link by flag, so the same method turns it on and off.
  m["active"] = active;
  return callFunction<UpdateWebUrlActiveResponse>("webUrlUpdateActive", std::move(m));
}

Future<CreateWebAuthCodeResponse> FirebaseFunctionsService::createWebAuthCode() const {
  // The empty object is passed explicitly so that the third argument can be given. At 5s it is the
  // shortest explicit duration used here.
  return callFunction<CreateWebAuthCodeResponse>("createWebAuthCode", Json::object(), 5s);
}

Future<void> FirebaseFunctionsService::sendDesktopLinkEmail(const std::string& email) const {
  Json m = Json::object();
  m["email"] = email;
  // Builds a language tag from the app locale: language "pt" with country "BR" gives "pt-BR".
  // Without a country the hyphen is left out too, giving "pt" and not "pt-".
  std::string tag = locale().languageCode;
  if (!locale().countryCode.empty()) tag += "-" + locale().countryCode;
  m["locale"] = tag;
  m["source"] = "tessivane_mobile_onboarding";
  // The empty continuation discards the reply and turns the Json future into a Future<void>, so
  // callers learn that the call completed but not what it returned.
  return callDirect("sendDesktopLinkEmail", std::move(m)).then([](const Json&) {});
}

Future<void> FirebaseFunctionsService::sendNoteSummaryEmail(const std::string& noteId, const std::string& recipientEmail) const {
  // The recipient is chosen by the caller. In sendNoteContentToMyEmail no address is sent, so
  // there the recipient is not decided by this payload.
  Json m = noteIdOnly(noteId);
  m["recipientEmail"] = recipientEmail;
  m["platform"] = "ios";
  m["language_code"] = languageCode();
  return callDirect("sendNoteSummaryEmail", std::move(m)).then([](const Json&) {});
}

Future<void> FirebaseFunctionsService::sendNoteContentToMyEmail(const std::string& noteId, bool transcriptSelected) const {
  Json m = noteIdOnly(noteId);
  // The flag selects between two fixed strings. The function is called "sendSummaryToMyEmail" in
  // both cases, so outputType is what makes it a transcript.
  m["outputType"] = transcriptSelected ? "transcript" : "summary";
  m["platform"] = "ios";
  m["language_code"] = languageCode();
  return callDirect("sendSummaryToMyEmail", std::move(m)).then([](const Json&) {});
}

// ---- uploads ----

Future<InitiateR2MultipartUploadResponse> FirebaseFunctionsService::initiateR2MultipartUpload(
    const std::string& noteId, const std::string& fileName, const std::string& contentType, std::int64_t fileSize,
    bool isYoutubeUpload) const {
  // First step of a multipart upload. It describes the file as a whole, while the refresh,
  // complete and abort calls identify the running upload by noteId, r2Path and uploadId and must
  // be given the same three values throughout.
  Json m = noteIdOnly(noteId);
  m["fileName"] = fileName;
  m["contentType"] = contentType;
  m["fileSize"] = fileSize;
  m["isYoutubeUpload"] = isYoutubeUpload;
  return callFunction<InitiateR2MultipartUploadResponse>("initiateR2MultipartUpload", std::move(m));
}

Future<RefreshR2MultipartPartUrlsResponse> FirebaseFunctionsService::refreshR2MultipartPartUrls(
    const std::string& noteId, const std::vector<std::int64_t>& partNumbers, const std::string& r2Path,
    const std::string& uploadId) const {
  Json m = noteIdOnly(noteId);
  m["uploadId"] = uploadId;
  m["r2Path"] = r2Path;
  // An empty list is sent as [], the same treatment as the note order of a folder. The numbers
  // name the parts whose URLs are to be renewed.
  m["partNumbers"] = partNumbers.empty() ? Json::array() : Json(partNumbers);
  return callFunction<RefreshR2MultipartPartUrlsResponse>("refreshR2MultipartPartUrls", std::move(m));
}

Future<CompleteR2MultipartUploadResponse> FirebaseFunctionsService::completeR2MultipartUpload(
    const std::string& contentType, std::int64_t fileSize, bool isYoutubeUpload, const std::string& noteId,
    const std::vector<R2CompletedPart>& parts, const std::string& r2Path, const std::string& uploadId) const {
  Json m = noteIdOnly(noteId);
  m["r2Path"] = r2Path;
  m["uploadId"] = uploadId;
  Json list = Json::array();
  // Pairs the number of each part with its etag, the tag the storage returns for an uploaded part.
  // The parts go out in the caller's order, and nothing here sorts them or checks for gaps.
  for (const auto& p : parts) {
    Json part = Json::object();
    part["partNumber"] = p.partNumber;
    part["etag"] = p.etag;
    list.push_back(std::move(part));
  }
  m["parts"] = std::move(list);
  // File size, content type and the YouTube flag are sent again although initiateR2MultipartUpload
  // already sent them; pass the same values to both calls.
  m["fileSize"] = fileSize;
  m["contentType"] = contentType;
  m["isYoutubeUpload"] = isYoutubeUpload;
  return callFunction<CompleteR2MultipartUploadResponse>("completeR2MultipartUpload", std::move(m));
}

Future<AbortR2MultipartUploadResponse> FirebaseFunctionsService::abortR2MultipartUpload(const std::string& noteId,
                                                                                      const std::string& r2Path,
                                                                                      const std::string& uploadId) const {
  // Gives up an upload instead of completing it, so no part list is needed. r2Path and uploadId
  // are both strings and easy to swap at the call site.
  Json m = noteIdOnly(noteId);
  m["r2Path"] = r2Path;
  m["uploadId"] = uploadId;
  return callFunction<AbortR2MultipartUploadResponse>("abortR2MultipartUpload", std::move(m));
}

// ---- calendar ----

Future<CalendarAuthInitiateResponse> FirebaseFunctionsService::calendarAuthInitiate(const std::string& provider,
                                                                                    const std::string& userId) const {
  Json m = Json::object();
  m["userId"] = userId;
  m["provider"] = provider;
  // Replaced by the common "platform" when the call is made.
  m["platform"] = "mobile";
  return callFunction<CalendarAuthInitiateResponse>("calendarAuthInitiate", std::move(m));
}

Future<GetSupportedProvidersResponse> FirebaseFunctionsService::getSupportedProviders() const {
  return callFunction<GetSupportedProvidersResponse>("getSupportedProviders");
}

Future<AllIntegrationsResponse> FirebaseFunctionsService::getAllIntegrations(const std::string& userId) const {
  Json m = Json::object();
  m["userId"] = userId;
  return callFunction<AllIntegrationsResponse>("getAllIntegrations", std::move(m));
}

Future<GetCalendarEventsResponse> FirebaseFunctionsService::getCalendarEvents(DateTime start, DateTime end,
                                                                              const std::string& integrationId,
                                                                              const std::string& userId) const {
  Json m = Json::object();
  m["userId"] = userId;
  // Both ends of the range are converted to UTC, as in searchNotes, but here they are required.
  // The order of start and end is not checked.
  m["startDate"] = start.toUtc().toIso8601String();
  m["endDate"] = end.toUtc().toIso8601String();
  m["integrationId"] = integrationId;
  // These three keys are sent as null because the method has no parameters for them, so a caller
  // cannot narrow the request to one calendar or page through it.
  m["calendarId"] = nullptr;
  m["limit"] = nullptr;
  m["offset"] = nullptr;
  return callFunction<GetCalendarEventsResponse>("getCalendarEvents", std::move(m));
}

Future<GetCalendarEventDetailsResponse> FirebaseFunctionsService::getCalendarEventDetails(const std::string& eventId) const {
  Json m = Json::object();
  m["eventId"] = eventId;
  return callFunction<GetCalendarEventDetailsResponse>("getCalendarEventDetails", std::move(m));
}

Future<SetCalendarEventAutoJoinResponse> FirebaseFunctionsService::setCalendarEventAutoJoin(const std::string& eventId,
                                                                                            bool autoJoinMeetingBot) const {
  Json m = Json::object();
  m["eventId"] = eventId;
  // The flag is sent for true and false alike, so one method both enables and disables joining.
  m["autoJoinMeetingBot"] = autoJoinMeetingBot;
  return callFunction<SetCalendarEventAutoJoinResponse>("setCalendarEventAutoJoin", std::move(m));
}

Future<DisconnectCalendarResponse> FirebaseFunctionsService::disconnectCalendarIntegration(
    const std::string& integrationId, const std::string& userId) const {
  Json m = Json::object();
  m["integrationId"] = integrationId;
  m["userId"] = userId;
  // The function name on the wire is "disconnectIntegration", without the word calendar that the
  // method name has.
  return callFunction<DisconnectCalendarResponse>("disconnectIntegration", std::move(m));
}

// ---- meeting bot ----

Future<DispatchMeetingBotResponse> FirebaseFunctionsService::dispatchMeetingBot(const std::string& meetingUrl,
                                                                                const std::string& meetingTitle,
                                                                                std::optional<std::string> calendarEventId,
                                                                                std::optional<std::string> lang, bool force) const {
  Json m = Json::object();
  m["meetingUrl"] = meetingUrl;
  m["meetingTitle"] = meetingTitle;
  // Event id, language and force are added only when they carry something, so a plain dispatch
  // sends just the URL and the title. force is left out when false, as with forceTranslate. The
  // call passes 90s.
  if (calendarEventId) m["calendarEventId"] = *calendarEventId;
  if (lang) m["lang"] = *lang;
  if (force) m["force"] = true;
  return callFunction<DispatchMeetingBotResponse>("dispatchMeetingBot", std::move(m), 90s);
}

Future<NoteOperationResponse> FirebaseFunctionsService::stopMeetingBot(const std::string& botId) const {
  Json m = Json::object();
  // The bot is addressed by its own id and not by a note id, although the reply has the type used
  // for note operations. dismissMeetingBot sends the same payload to a different function.
  m["botId"] = botId;
  return callFunction<NoteOperationResponse>("stopMeetingBot", std::move(m));
}

Future<NoteOperationResponse> FirebaseFunctionsService::dismissMeetingBot(const std::string& botId) const {
  Json m = Json::object();
  m["botId"] = botId;
  return callFunction<NoteOperationResponse>("dismissMeetingBot", std::move(m));
}

// ---- podcasts, video links, identity, stats ----

Future<PodcastSearchResponse> FirebaseFunctionsService::searchPodcasts(std::optional<std::string> searchTerm) const {
  Json m = Json::object();
  // The searchTerm key is present in both cases. Unset gives null, while an empty string stays an
  // empty string, so the two remain distinguishable.
  if (searchTerm) {
    m["searchTerm"] = *searchTerm;
  } else {
    m["searchTerm"] = nullptr;
  }
  return callFunction<PodcastSearchResponse>("searchPodcasts", std::move(m));
}

Future<PodcastFeedResponse> FirebaseFunctionsService::fetchPodcastFeed(const std::string& feedUrl, std::int64_t offset,
                                                                       std::optional<std::string> searchQuery) const {
  Json m = Json::object();
  m["feedUrl"] = feedUrl;
  // The page size is fixed at 50 and the caller supplies the offset. Unlike searchTerm in
  // searchPodcasts, an unset searchQuery leaves its key out.
  m["limit"] = 50;
  m["offset"] = offset;
  if (searchQuery) m["searchQuery"] = *searchQuery;
  return callFunction<PodcastFeedResponse>("fetchPodcastFeed", std::move(m));
}

Future<Json> FirebaseFunctionsService::fetchVideoLinkMetadata(const std::string& url) const {
  // Follows the pattern of getSummaryTemplatesV2: callDirect, the common keys added by hand, and a
  // reply returned as a Json map without a response type.
  Json m = Json::object();
  m["url"] = url;
  m["platform"] = "ios";
  m["language_code"] = languageCode();
  m["app_version"] = callableAppVersion();
  return callDirect("getVideoLinkMetadata", std::move(m)).then([](const Json& data) { return convertToStringDynamicMap(data); });
}

Future<NoteOperationResponse> FirebaseFunctionsService::startSummaryPodcastGeneration(const std::string& noteId) const {
  return callFunction<NoteOperationResponse>("startSummaryPodcastGeneration", noteIdOnly(noteId), 60s);
}

Future<SaveUserEmailResponse> FirebaseFunctionsService::syncUserIdentity() const {
  // Passes neither a user id nor an email, so the request itself does not say whose identity is
  // synced.
  return callFunction<SaveUserEmailResponse>("syncUserIdentity");
}

Future<UpdateAppsflyerUIDResponse> FirebaseFunctionsService::updateAppsflyerUID(const std::string& appsflyerUid) const {
  Json m = Json::object();
  // The key ends in a capital "UID" while the parameter is spelled "Uid"; JSON keys are
  // case-sensitive, so keep the spelling.
  m["appsflyerUID"] = appsflyerUid;
  return callFunction<UpdateAppsflyerUIDResponse>("updateAppsflyerUID", std::move(m));
}

Future<UsageStatsResponse> FirebaseFunctionsService::getUsageStats(const std::string& userId) const {
  Json m = Json::object();
  m["userId"] = userId;
  return callFunction<UsageStatsResponse>("getUsageStats", std::move(m));
}

}  // namespace tess::app
