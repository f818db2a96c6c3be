/*
 * Runs the typed service operations against fake cloud functions and checks both directions: the
 * name, key order, time-out and values that go out, and the typed response built from what comes
 * back. A step registers an answer or a failure under a function name, calls the operation, lets
 * the loop run, often through settle() or failureOf(), and then looks at the last recorded call or
 * at the response. A registered answer serves later calls of that function until another one
 * replaces it, so the order of steps within a test matters.
 */
#include <gtest/gtest.h>

#include <functional>

#include "network_test_support.hpp"
#include "tess/app/core/network/callable_converters.hpp"
#include "tess/runtime/dev_log.hpp"

namespace tess::app::test {
namespace {

using namespace std::chrono_literals;
using Keys = std::vector<std::string>;

// gtest builds a new fixture for each test, so the recorded calls and reports_ start empty. The
// tests that expect no calls or no reports at their end depend on that.
class OperationsTest : public FunctionsFixture {};

// Every typed operation: the function it calls, the keys it sends before the common
// parameters, and its time-out.
TEST_F(OperationsTest, EachOperationSendsItsFunctionKeysAndTimeOut) {
  using S = FirebaseFunctionsService;
  // One operation with fixed arguments and the request it must produce. The lambda drops the
  // returned future with ignore(), since this table is about what is sent and not about the typed
  // reply.
  struct Row {
    std::function<void(const S&)> call;
    // The cloud function's name, which can differ from the method's: startKeynotesGeneration()
    // calls "startKeynoteGeneration", getSharedNote() calls "getNote" and createWebUrl() calls
    // "webUrlCreate".
    std::string function;
    // Listed in sending order, which need not be the order of the C++ arguments:
    // refreshR2MultipartPartUrls() takes the part numbers second but sends them last of its own
    // keys.
    Keys keys;
    int timeoutSeconds;
  };
  // Repeated functions show what an optional argument does to the keys. translateTranscript()
  // sends "forceTranslate" when it is passed true and leaves the key out otherwise, and
  // getSharedNote() leaves out "src" for an empty string as well as for no value. Other operations
  // keep the key even without a value: mergeSpeakers() is given no new name here and still sends
  // "newSpeakerName". A new operation needs a row for each such variant.
  const std::vector<Row> rows = {
      {[](const S& s) { s.updateNoteState("n", NoteState::error).ignore(); }, "updateNoteState", {"noteId", "state", "error"}, 30},
      {[](const S& s) { s.archiveNote("n").ignore(); }, "archiveNote", {"noteId"}, 30},
      {[](const S& s) { s.restoreNote("n").ignore(); }, "restoreNote", {"noteId"}, 30},
      {[](const S& s) { s.permanentlyDeleteNote("n").ignore(); }, "permanentlyDeleteNote", {"noteId"}, 30},
      {[](const S& s) { s.emptyRecentlyDeleted().ignore(); }, "emptyRecentlyDeleted", {}, 30},
      {[](const S& s) { s.setNoteFavoriteStatus("n", true).ignore(); }, "setNoteFavoriteStatus", {"noteId", "isFavorite"}, 30},
      {[](const S& s) { s.updateNoteTitle("n", "t").ignore(); }, "updateNoteTitle", {"noteId", "title"}, 30},
      {[](const S& s) { s.moveNoteToFolder("n", "f").ignore(); }, "moveNoteToFolder", {"noteId", "folderId"}, 30},
      {[](const S& s) { s.startDiarizationGeneration("n").ignore(); }, "startDiarizationGeneration", {"noteId"}, 60},
      {[](const S& s) { s.startEmailGeneration("n").ignore(); }, "startEmailGeneration", {"noteId"}, 60},
      {[](const S& s) { s.startFlashcardGeneration("n").ignore(); }, "startFlashcardGeneration", {"noteId"}, 60},
      {[](const S& s) { s.startKeynotesGeneration("n").ignore(); }, "startKeynoteGeneration", {"noteId"}, 60},
      {[](const S& s) { s.startQuizGeneration("n").ignore(); }, "startQuizGeneration", {"noteId"}, 60},
      {[](const S& s) { s.startTodolistGeneration("n").ignore(); }, "startTodolistGeneration", {"noteId"}, 60},
      {[](const S& s) { s.customizeSummary("n", SummaryLength::long_).ignore(); }, "customizeSummary", {"noteId", "summaryLength"}, 30},
      {[](const S& s) { s.requestTemplateSummaryV2("t", std::nullopt, SummaryLength::short_, "n").ignore(); },
       "requestTemplateSummaryV2", {"noteId", "applied_template_id", "length"}, 30},
      {[](const S& s) { s.requestTemplateSummaryV2("t", Keys{"a"}, SummaryLength::short_, "n").ignore(); },
       "requestTemplateSummaryV2", {"noteId", "applied_template_id", "length", "enabled_section_keys"}, 30},
      {[](const S& s) { s.updateTranscriptionLanguage("n", "de").ignore(); }, "updateTranscriptionLanguage", {"noteId", "language"}, 30},
      {[](const S& s) { s.translateTranscript("n", "de").ignore(); }, "translateTranscript", {"noteId", "language"}, 300},
      {[](const S& s) { s.translateTranscript("n", "de", true).ignore(); }, "translateTranscript", {"noteId", "language", "forceTranslate"}, 300},
      {[](const S& s) { s.translateDiarization("n", "de").ignore(); }, "translateDiarization", {"noteId", "language"}, 300},
      {[](const S& s) { s.updateNoteSummary("n", "x").ignore(); }, "updateNoteSummary", {"noteId", "summary"}, 60},
      {[](const S& s) { s.updateNoteTranscript("n", {}).ignore(); }, "updateNoteTranscript", {"noteId", "segments"}, 30},
      {[](const S& s) { s.updateNoteDiarization("n", {}).ignore(); }, "updateNoteDiarization", {"noteId", "segments"}, 30},
      {[](const S& s) { s.updateNoteTodolist({}, "n").ignore(); }, "updateNoteTodolist", {"noteId", "todo_items"}, 30},
      {[](const S& s) { s.updateNoteKeynotes("c", "n").ignore(); }, "updateNoteKeynote", {"noteId", "content"}, 30},
      {[](const S& s) { s.updateNoteEmail("b", "n", {"a@x.io"}, "s").ignore(); }, "updateNoteEmail", {"noteId", "body", "subject", "recipients"}, 60},
      {[](const S& s) { s.updateSpeakerName("n", "SPEAKER_01", "Ana").ignore(); }, "updateSpeakerName", {"noteId", "speakerId", "speakerName"}, 30},
      {[](const S& s) { s.mergeSpeakers(std::nullopt, "n", {"SPEAKER_01"}, "SPEAKER_02").ignore(); },
       "mergeSpeakers", {"noteId", "speakerIdsToMerge", "targetSpeakerId", "newSpeakerName"}, 30},
      {[](const S& s) { s.reassignSegmentSpeaker("SPEAKER_02", "n", 3).ignore(); }, "reassignSegmentSpeaker", {"noteId", "segmentIndex", "newSpeakerId"}, 30},
      {[](const S& s) { s.updateSegmentSpeakerName("n", 3, "Bo").ignore(); }, "updateSegmentSpeakerName", {"noteId", "segmentIndex", "speakerName"}, 30},
      {[](const S& s) { s.requestReadAloud("n").ignore(); }, "requestReadAloud", {"noteId", "sourceOutputType"}, 30},
      {[](const S& s) { s.requestReadAloud("n", "v1").ignore(); }, "requestReadAloud", {"noteId", "sourceOutputType", "voiceId"}, 30},
      {[](const S& s) { s.generateMoreQuizQuestions("n").ignore(); }, "generateMoreQuizQuestions", {"noteId", "count"}, 120},
      {[](const S& s) { s.generateMoreFlashcards("n").ignore(); }, "generateMoreFlashcards", {"noteId", "count"}, 120},
      {[](const S& s) { s.createFolder("Work", "blue").ignore(); }, "createFolder", {"folderName", "color"}, 30},
      {[](const S& s) { s.deleteFolder("f").ignore(); }, "deleteFolder", {"folderId"}, 30},
      {[](const S& s) { s.updateFolderName("f", "x").ignore(); }, "updateFolderName", {"folderId", "name"}, 30},
      {[](const S& s) { s.setFolderNoteOrder("f", {}).ignore(); }, "setFolderNoteOrder", {"folderId", "noteOrder"}, 30},
      {[](const S& s) { s.removeNoteFromFolder("n").ignore(); }, "removeNoteFromFolder", {"noteId"}, 30},
      {[](const S& s) { s.searchNotes({"q"}).ignore(); }, "searchNotes", {"query", "limit", "offset", "sortBy"}, 30},
      {[](const S& s) { s.getSharedNote(std::nullopt, std::nullopt, "v").ignore(); }, "getNote", {"noteId", "videoId"}, 30},
      {[](const S& s) { s.getSharedNote("n", "", std::nullopt).ignore(); }, "getNote", {"noteId", "videoId"}, 30},
      {[](const S& s) { s.getSharedNote("n", "mail", std::nullopt).ignore(); }, "getNote", {"noteId", "videoId", "src"}, 30},
      {[](const S& s) { s.importSharedNote("v").ignore(); }, "importNote", {"noteId", "videoId"}, 30},
      {[](const S& s) { s.requestNoteAccess("n").ignore(); }, "requestNoteAccess", {"noteId"}, 30},
      {[](const S& s) { s.listNoteAccessRequests("n").ignore(); }, "listNoteAccessRequests", {"noteId"}, 30},
      {[](const S& s) { s.resolveNoteAccessRequest("n", "u", "approve").ignore(); }, "resolveNoteAccessRequest", {"noteId", "requesterUid", "action"}, 30},
      {[](const S& s) { s.shareNoteWithUser("n", "a@x.io").ignore(); }, "shareNoteWithUser", {"noteId", "email"}, 30},
      {[](const S& s) { s.unshareNoteWithUser("n", "a@x.io").ignore(); }, "unshareNoteWithUser", {"noteId", "email"}, 30},
      {[](const S& s) { s.leaveSharedNote("n").ignore(); }, "leaveSharedNote", {"noteId"}, 30},
      {[](const S& s) { s.createWebUrl("n", "u").ignore(); }, "webUrlCreate", {"userId", "noteId"}, 30},
      {[](const S& s) { s.updateWebUrlActive("n", false).ignore(); }, "webUrlUpdateActive", {"noteId", "active"}, 30},
      {[](const S& s) { s.createWebAuthCode().ignore(); }, "createWebAuthCode", {}, 5},
      {[](const S& s) { s.initiateR2MultipartUpload("n", "a.m4a", "audio/mp4", 5'000'000'000, false).ignore(); },
       "initiateR2MultipartUpload", {"noteId", "fileName", "contentType", "fileSize", "isYoutubeUpload"}, 30},
      {[](const S& s) { s.refreshR2MultipartPartUrls("n", {2, 3}, "p", "u").ignore(); }, "refreshR2MultipartPartUrls", {"noteId", "uploadId", "r2Path", "partNumbers"}, 30},
      {[](const S& s) { s.completeR2MultipartUpload("audio/mp4", 10, false, "n", {{1, "e1"}}, "p", "u").ignore(); },
       "completeR2MultipartUpload", {"noteId", "r2Path", "uploadId", "parts", "fileSize", "contentType", "isYoutubeUpload"}, 30},
      {[](const S& s) { s.abortR2MultipartUpload("n", "p", "u").ignore(); }, "abortR2MultipartUpload", {"noteId", "r2Path", "uploadId"}, 30},
      {[](const S& s) { s.dispatchMeetingBot("https://meet.example/x", "Sync").ignore(); }, "dispatchMeetingBot", {"meetingUrl", "meetingTitle"}, 90},
      {[](const S& s) { s.dispatchMeetingBot("https://meet.example/x", "Sync", "e1", "de", true).ignore(); },
       "dispatchMeetingBot", {"meetingUrl", "meetingTitle", "calendarEventId", "lang", "force"}, 90},
      {[](const S& s) { s.stopMeetingBot("b").ignore(); }, "stopMeetingBot", {"botId"}, 30},
      {[](const S& s) { s.dismissMeetingBot("b").ignore(); }, "dismissMeetingBot", {"botId"}, 30},
      {[](const S& s) { s.fetchPodcastFeed("https://feed", 0).ignore(); }, "fetchPodcastFeed", {"feedUrl", "limit", "offset"}, 30},
      {[](const S& s) { s.fetchPodcastFeed("https://feed", 50, "ai").ignore(); }, "fetchPodcastFeed", {"feedUrl", "limit", "offset", "searchQuery"}, 30},
      {[](const S& s) { s.startSummaryPodcastGeneration("n").ignore(); }, "startSummaryPodcastGeneration", {"noteId"}, 60},
      {[](const S& s) { s.syncUserIdentity().ignore(); }, "syncUserIdentity", {}, 30},
      {[](const S& s) { s.updateAppsflyerUID("af").ignore(); }, "updateAppsflyerUID", {"appsflyerUID"}, 30},
      {[](const S& s) { s.getUsageStats("u").ignore(); }, "getUsageStats", {"userId"}, 30},
      {[](const S& s) { s.searchPodcasts(std::nullopt).ignore(); }, "searchPodcasts", {"searchTerm"}, 30},
      {[](const S& s) { s.getSupportedProviders().ignore(); }, "getSupportedProviders", {}, 30},
      {[](const S& s) { s.getAllIntegrations("u").ignore(); }, "getAllIntegrations", {"userId"}, 30},
      {[](const S& s) { s.getCalendarEvents(DateTime::fromMillisecondsSinceEpoch(0, true), DateTime::fromMillisecondsSinceEpoch(86'400'000, true), "i", "u").ignore(); },
       "getCalendarEvents", {"userId", "startDate", "endDate", "integrationId", "calendarId", "limit", "offset"}, 30},
      {[](const S& s) { s.getCalendarEventDetails("e").ignore(); }, "getCalendarEventDetails", {"eventId"}, 30},
      {[](const S& s) { s.setCalendarEventAutoJoin("e", true).ignore(); }, "setCalendarEventAutoJoin", {"eventId", "autoJoinMeetingBot"}, 30},
      {[](const S& s) { s.disconnectCalendarIntegration("i", "u").ignore(); }, "disconnectIntegration", {"integrationId", "userId"}, 30},
  };
  for (const auto& row : rows) {
    // The answer has to be in place before the call. The same bare success reply serves every row,
    // whatever response type the operation builds from it.
    answer(row.function, Json{{"success", true}});
    row.call(service_);
    loop_.runPending();
    // lastCall() takes back() of the recorded calls, which is undefined on an empty list, so the
    // test stops here if nothing has been sent.
    ASSERT_FALSE(fake_->calls().empty());
    const auto& call = lastCall();
    EXPECT_EQ(call.name, row.function);
    Keys expected = row.keys;
    // The common parameters follow the operation's own keys in this fixed order. archiveNote()
    // therefore sends noteId, platform, app_version, language_code, and an operation with an empty
    // key list, such as syncUserIdentity(), sends just the three.
    for (const char* common : {"platform", "app_version", "language_code"}) expected.push_back(common);
    // Compares two vectors, so a key in the wrong place fails just as a missing or extra one does.
    EXPECT_EQ(keysOf(call.data), expected) << row.function;
    EXPECT_EQ(call.timeout, Duration(std::chrono::seconds(row.timeoutSeconds))) << row.function;
  }
  // A reply that holds nothing but the success flag must not make any of these operations report a
  // failure.
  EXPECT_TRUE(reports_.empty());
}

TEST_F(OperationsTest, CreateNoteSendsExactlyTheRowOfItsKind) {
  answer("createNote", Json{{"success", true}, {"noteId", "n1"}});
  // Filled with inputs for several kinds at once, so that a value leaking into the wrong kind
  // shows up as an extra key. The content, for example, is set for every call but may appear in
  // the text row alone.
  CreateNoteInputs all;
  all.audioUrl = "https://cdn/a.mp3";
  all.content = "Buy milk";
  all.localPath = "rec.m4a";
  all.videoUrl = "https://youtu.be/x";
  all.sourceUrl = "https://tiktok.com/x";
  all.sourcePlatform = VideoSourcePlatform::directUrl;
  // Set to false on purpose: the true expected for a meeting recording further down can then come
  // from the note type and not from this input.
  all.isMeetingRecording = false;
  all.duration = std::chrono::duration<double>(90.9);
  // The exact keys for each kind, again in sending order. Some have no input set above, such as
  // "sttLanguage" or "podcastTitle", and are still expected, because a kind sends its whole row
  // and not just the values it was given. The length also has two names: "durationSeconds" in some
  // rows and "duration" in others.
  struct Row {
    NoteType type;
    Keys keys;
  } rows[] = {
      {NoteType::audioRecording, {"type", "localPath", "lang", "langSource", "sttLanguage", "noteTitle", "isMeetingRecording", "durationSeconds", "isRecording", "source"}},
      {NoteType::youtubeVideoLink, {"type", "videoUrl", "useAudioOnlyStreams", "lang", "langSource", "noteTitle", "isMeetingRecording", "durationSeconds"}},
      {NoteType::videoLink, {"type", "sourceUrl", "sourcePlatform", "lang", "langSource", "noteTitle", "durationSeconds"}},
      {NoteType::document, {"type", "localPath", "contentType", "fileName", "size", "lang", "langSource", "noteTitle", "isMeetingRecording"}},
      {NoteType::text, {"type", "content", "lang", "langSource", "noteTitle", "isMeetingRecording"}},
      {NoteType::podcastEpisode, {"type", "audioUrl", "noteTitle", "description", "podcastTitle", "author", "duration", "imageUrl", "publishDate", "lang", "langSource", "isMeetingRecording"}},
      {NoteType::meetingRecording, {"type", "audioUrl", "noteTitle", "meetingUrl", "duration", "lang", "langSource", "isMeetingRecording"}},
  };
  for (const auto& row : rows) {
    // No title is passed, yet "noteTitle" stands in every row.
    NoteCreationResponse r = settle(service_.createNote(std::nullopt, row.type, all));
    EXPECT_EQ(r.noteId, "n1");
    Keys expected = row.keys;
    for (const char* common : {"platform", "app_version", "language_code"}) expected.push_back(common);
    EXPECT_EQ(keysOf(lastCall().data), expected) << wireString(row.type);
    EXPECT_EQ(lastCall().data["type"], std::string(wireString(row.type)));
  }
  // The values that are not simply the input.
  settle(service_.createNote(std::nullopt, NoteType::podcastEpisode, all));
  // The fraction is cut off, not rounded: 90.9 seconds go out as 90, where rounding would give 91.
  EXPECT_EQ(lastCall().data["duration"], 90);
  // No author was given; the key is sent with null, as the podcast row above requires.
  EXPECT_TRUE(lastCall().data["author"].is_null());
  settle(service_.createNote(std::nullopt, NoteType::meetingRecording, all));
  // The note type overrides the input, which says false.
  EXPECT_EQ(lastCall().data["isMeetingRecording"], true);
  EXPECT_TRUE(lastCall().data["meetingUrl"].is_null());
  settle(service_.createNote(std::nullopt, NoteType::videoLink, all));
  // The enum travels as its wire string, not as a number.
  EXPECT_EQ(lastCall().data["sourcePlatform"], "direct_url");

  // Text with content only: nulls for the rest.
  CreateNoteInputs text;
  text.content = "Buy milk";
  settle(service_.createNote(std::nullopt, NoteType::text, text));
  EXPECT_EQ(lastCall().data["content"], "Buy milk");
  // Inputs left unset become null under their keys instead of dropping out of the map.
  for (const char* key : {"lang", "langSource", "noteTitle", "isMeetingRecording"}) EXPECT_TRUE(lastCall().data[key].is_null()) << key;
}

// Each kind has one input it cannot do without. With empty inputs createNote() must fail before
// anything reaches the cloud function, with a message that names the missing input.
TEST_F(OperationsTest, CreateNoteWithoutItsNeededInputSendsNothing) {
  struct Row {
    NoteType type;
    const char* message;
  } rows[] = {
      {NoteType::audioRecording, "Local path is required for audio recording notes"},
      {NoteType::youtubeVideoLink, "Video URL is required for YouTube video links"},
      {NoteType::videoLink, "sourceUrl is required for video link notes"},
      {NoteType::document, "Local path is required for document notes"},
      {NoteType::text, "Content is required for text notes"},
      {NoteType::podcastEpisode, "Audio URL is required for podcast episode notes"},
      {NoteType::meetingRecording, "Audio URL is required for meeting recording notes"},
  };
  for (const auto& row : rows) {
    // A title alone does not satisfy any kind. The call stands outside the try block because the
    // error is expected in the returned future, not as an exception thrown by createNote() itself.
    auto f = service_.createNote(std::string("Title"), row.type, {});
    try {
      // rethrow_exception() needs a non-null pointer, so this step relies on the future having
      // failed.
      std::rethrow_exception(failureOf(f));
    } catch (const CallableArgumentError& e) {
      // Compares the text; EXPECT_EQ on two char pointers would compare addresses.
      EXPECT_STREQ(e.what(), row.message);
    }
  }
  // Checked after all the rows, so a request sent by any one of them fails the test.
  EXPECT_TRUE(fake_->calls().empty());
}

// Covers how arguments change on their way out: enums to wire strings, text trimmed, times to ISO
// strings, and missing values to null or to a default.
TEST_F(OperationsTest, ArgumentValues) {
  answer("updateNoteState", Json::object());
  settle(service_.updateNoteState("n", NoteState::uploading));
  EXPECT_EQ(lastCall().data["state"], "UPLOADING");
  EXPECT_TRUE(lastCall().data["error"].is_null());
  settle(service_.updateNoteState("n", NoteState::error, "boom", ProcessingErrorType::audioTooShort));
  // The key appears once the fourth argument is given; the table in the first test shows the same
  // operation without it.
  EXPECT_EQ(lastCall().data["processingErrorType"], std::string(wireString(ProcessingErrorType::audioTooShort)));

  answer("updateNoteTitle", Json::object());
  settle(service_.updateNoteTitle("n", "  Weekly sync \n"));
  // Whitespace goes from both ends, including the newline, while the space between the words
  // stays.
  EXPECT_EQ(lastCall().data["title"], "Weekly sync");
  answer("updateNoteSummary", Json::object());
  settle(service_.updateNoteSummary("n", "  \t "));
  // A summary of nothing but blanks is trimmed to an empty string and still sent, not refused.
  EXPECT_EQ(lastCall().data["summary"], "");

  answer("searchNotes", Json::object());
  SearchNotesRequest search{"milk"};
  search.startDate = DateTime::fromMillisecondsSinceEpoch(1'700'000'000'123, false);
  search.types = Keys{"text"};
  settle(service_.searchNotes(search));
  // 1'700'000'000'123 milliseconds after the epoch is 22:13:20.123 UTC on 14 November 2023. The
  // text must keep the milliseconds and end in Z.
  EXPECT_EQ(lastCall().data["startDate"], "2023-11-14T22:13:20.123Z");
  // The request sets no limit, so this is the default.
  EXPECT_EQ(lastCall().data["limit"], 20);
  // The filter is not appended at the end: it takes index 1, where "limit" stands in a search
  // without filters.
  EXPECT_EQ(keysOf(lastCall().data)[1], "types");

  answer("searchPodcasts", Json::object());
  settle(service_.searchPodcasts(std::nullopt));
  // Tells a key sent with null from a key left out, which matters here because the search term is
  // optional.
  EXPECT_TRUE(lastCall().data.contains("searchTerm"));
  EXPECT_TRUE(lastCall().data["searchTerm"].is_null());

  answer("getCalendarEvents", Json::object());
  settle(service_.getCalendarEvents(DateTime::fromMillisecondsSinceEpoch(1'700'000'000'000, false),
                                    DateTime::fromMillisecondsSinceEpoch(1'700'086'400'000, false), "i", "u"));
  // The milliseconds are written even when they are zero.
  EXPECT_EQ(lastCall().data["startDate"], "2023-11-14T22:13:20.000Z");
  // Unlike searchNotes(), which fills in a limit of 20, this operation sends null for paging
  // values it was not given.
  for (const char* key : {"calendarId", "limit", "offset"}) EXPECT_TRUE(lastCall().data[key].is_null()) << key;

  // The provider flow's own "platform" is overwritten in place by the common one.
  answer("calendarAuthInitiate", Json{{"success", true}});
  settle(service_.calendarAuthInitiate("google", "u"));
  EXPECT_EQ(keysOf(lastCall().data), (Keys{"userId", "provider", "platform", "app_version", "language_code"}));
  EXPECT_EQ(lastCall().data["platform"], "ios");

  answer("completeR2MultipartUpload", Json::object());
  settle(service_.completeR2MultipartUpload("audio/mp4", 5'000'000'000, true, "n", {{2, "b"}, {1, "a"}}, "p", "u"));
  // The parts go out in the caller's order: part 2 was passed first and stays first, with no
  // sorting by number.
  EXPECT_EQ(lastCall().data["parts"], Json::parse(R"([{"partNumber":2,"etag":"b"},{"partNumber":1,"etag":"a"}])"));
  // 5'000'000'000 is above 4'294'967'295, the largest unsigned 32-bit value, so the size has to
  // stay 64 bits wide all the way.
  EXPECT_EQ(lastCall().data["fileSize"], 5'000'000'000);
}

// Feeds incomplete, mistyped and failing replies to the operations. In each case settle() must
// still give a value: gaps take defaults, and a failed call or an unusable reply shows up in the
// response's own fields instead of failing the future.
TEST_F(OperationsTest, TypedReplies) {
  answer("generateMoreFlashcards", Json{{"success", true}});
  // Counts missing from the reply read as 0, and the error stays empty.
  EXPECT_EQ(settle(service_.generateMoreFlashcards("n")), (GenerateMoreFlashcardsResponse{true, std::nullopt, 0, 0}));
  answer("generateMoreFlashcards", Json{{"new_flashcards_count", 5.0}, {"total_flashcards_count", 12}});
  // The number arrives as the floating value 5.0 and must still be accepted as the integer 5.
  EXPECT_EQ(settle(service_.generateMoreFlashcards("n")).newFlashcardsCount, 5);

  answer("searchNotes", Json{{"notes", Json::array({Json{{"id", "a"}}, 3})}});
  SearchNotesResponse search = settle(service_.searchNotes({"q"}));
  // The reply has no success flag; its absence reads as success.
  EXPECT_TRUE(search.success);
  ASSERT_EQ(search.notes.size(), 2u);
  // The second entry was the number 3. It becomes an empty object instead of being dropped, so the
  // list keeps its length and positions.
  EXPECT_EQ(search.notes[1], Json::object());
  EXPECT_EQ(search.total, 0);
  EXPECT_FALSE(search.hasMore);

  fail("deleteFolder", "failed-precondition", "Not empty", {{"error_code", "folder_not_empty"}});
  // The failure's message becomes the response's error text, and the future still completes with a
  // value.
  EXPECT_EQ(settle(service_.deleteFolder("f")), (FolderOperationResponse{false, "Not empty"}));

  answer("getNote", Json{{"data", Json{{"id", "n"}, {"title", "T"}, {"created_at", Json{{"_seconds", 0}}}}}});
  GetSharedNoteResponse shared = settle(service_.getSharedNote("n"));
  ASSERT_TRUE(shared.data);
  // The reply names neither an access level nor an owner, so the defaults are public and not owned
  // by the viewer.
  EXPECT_EQ(shared.data->accessLevel, "public");
  EXPECT_FALSE(shared.data->ownedByViewer);
  // The timestamp object with _seconds 0 means the epoch. The expected text is built with DateTime
  // too, so the check does not depend on how that class prints the time.
  EXPECT_EQ(shared.data->createdAt, DateTime::fromMillisecondsSinceEpoch(0).toIso8601String());
  answer("getNote", Json{{"data", Json{{"title", "no id"}}}});
  // A note without an id cannot be used, so the whole reply turns into the general error text.
  EXPECT_EQ(settle(service_.getSharedNote("n")).error, "An unexpected error occurred");

  answer("listNoteAccessRequests",
         Json{{"requests", Json::array({"x", Json{{"requesterUid", "u"}, {"requesterEmail", "e@x.io"}}, nullptr})}});
  // Of the three entries, the string and the null are dropped and the one object remains. This
  // differs from the notes of a search, where a bad entry is kept as an empty object.
  EXPECT_EQ(settle(service_.listNoteAccessRequests("n")).requests.size(), 1u);

  // The sharing records that read "error_code" lose the failure's code.
  fail("importNote", "not-found", "Missing");
  ImportSharedNoteResponse imported = settle(service_.importSharedNote("v"));
  EXPECT_EQ(imported.error, "Missing");
  EXPECT_FALSE(imported.errorCode);

  answer("dispatchMeetingBot", Json{{"success", true}});
  // The success flag alone is not enough: without a botId the dispatch does not count as
  // succeeded, and the next reply shows that adding one makes the difference.
  EXPECT_FALSE(settle(service_.dispatchMeetingBot("u", "t")).succeeded());
  answer("dispatchMeetingBot", Json{{"success", true}, {"botId", "b1"}});
  EXPECT_TRUE(settle(service_.dispatchMeetingBot("u", "t")).succeeded());

  answer("initiateR2MultipartUpload", Json{{"uploadId", "u"}, {"parts", Json::array({Json{{"partNumber", 3.0}, {"uploadUrl", "https://p/3"}}, 7})}});
  auto started = settle(service_.initiateR2MultipartUpload("n", "a", "b", 1, false));
  ASSERT_TRUE(started.parts);
  // The part number 3.0 reads as 3, and the stray 7 after this part does not spoil the reply.
  EXPECT_EQ(started.parts->at(0), (R2UploadPart{3, "https://p/3"}));
  answer("initiateR2MultipartUpload", Json{{"parts", Json::array({Json{{"partNumber", 1}}})}});
  // This reply has no uploadId, and its part has no uploadUrl. Such gaps are not filled with
  // defaults; the response carries the general error text.
  EXPECT_EQ(settle(service_.initiateR2MultipartUpload("n", "a", "b", 1, false)).error, "An unexpected error occurred");

  answer("fetchPodcastFeed", Json{{"feed", "text"}, {"totalEpisodes", 12}});
  PodcastFeedResponse feed = settle(service_.fetchPodcastFeed("f", 0));
  // A feed of the wrong type becomes an empty object, while the episode count beside it is still
  // read.
  EXPECT_EQ(feed.feed, Json::object());
  EXPECT_EQ(feed.totalEpisodes, 12);
  EXPECT_FALSE(feed.hasMore);

  {
    // Capturing has to begin before the call, because the log line is written while the reply is
    // converted. The capture object lives just for this block.
    auto capture = DevLog::capture();
    answer("getAllIntegrations", Json{{"integrations", Json::array({Json{{"integrationId", "g1"}, {"provider", "google"}}, 5,
                                                                   Json{{"provider", "microsoft"}}})},
                                      {"success", true}});
    AllIntegrationsResponse integrations = settle(service_.getAllIntegrations("u"));
    // Three rows come in: one complete, the number 5, and one without an integrationId. One
    // survives, and the test stops here if none does, since the next check reads index 0.
    ASSERT_EQ(integrations.integrations.size(), 1u);
    EXPECT_EQ(integrations.integrations[0].integrationId, "g1");
    // The number is left out silently; only the row without an id is logged.
    EXPECT_EQ(capture.lines().size(), 1u);
    EXPECT_TRUE(capture.contains("Integration.fromJson failed, skipping row: "));
  }
  answer("getCalendarEventDetails", Json{{"title", nullptr}, {"organizer", "x"}, {"attendees", Json::array({Json{{"email", "a@x.io"}}, "b"})}});
  GetCalendarEventDetailsResponse details = settle(service_.getCalendarEventDetails("e"));
  EXPECT_TRUE(details.success);
  // A null title reads as empty text, the organizer given as a string counts as absent, and the
  // attendee that is not an object is dropped. None of this makes the response unsuccessful.
  EXPECT_EQ(details.title, "");
  EXPECT_FALSE(details.organizer);
  EXPECT_EQ(details.attendees.size(), 1u);
  fail("getSupportedProviders", "internal", "Down");
  EXPECT_EQ(settle(service_.getSupportedProviders()), (GetSupportedProvidersResponse{{}, "Down", false}));
  answer("getCalendarEvents", Json{{"events", "nope"}});
  // Where a list is required, a string fails the whole reply. Compare the podcast feed above,
  // where the wrong type is replaced by an empty object.
  EXPECT_EQ(settle(service_.getCalendarEvents(DateTime::now(), DateTime::now(), "i", "u")).error, "An unexpected error occurred");
  answer("searchPodcasts", Json{{"results", Json::array({Json{{"title", "AI"}, {"popularityScore", 3}, {"relevanceScore", 0.5}}})}});
  PodcastSearchResponse podcasts = settle(service_.searchPodcasts("ai"));
  ASSERT_TRUE(podcasts.results);
  EXPECT_EQ(podcasts.results->at(0).title, "AI");
  // The result has no feed address, which reads as empty text and does not remove the result from
  // the list.
  EXPECT_EQ(podcasts.results->at(0).feedUrl, "");
  EXPECT_DOUBLE_EQ(*podcasts.results->at(0).relevanceScore, 0.5);

  answer("getUsageStats", Json{{"notes_created", 4.9}, {"time_saved", 1.5}});
  UsageStatsResponse stats = settle(service_.getUsageStats("u"));
  // Counts are cut to whole numbers, so 4.9 gives 4, while the time saved keeps its fraction.
  EXPECT_EQ(stats.notesCreated, 4);
  EXPECT_DOUBLE_EQ(stats.timeSaved, 1.5);

  answer("getNoteForViewer", Json{{"note", Json{{"id", "n"}, {"user_id", "o"}, {"state", "COMPLETED"}, {"input", Json{{"content", "x"}, {"type", "text"}}}}}, {"role", "editor"}});
  GetNoteForViewerResponse viewer = settle(service_.getNoteForViewer("n"));
  // The reply holds no edit flag of its own; with the role "editor" the response must allow
  // editing.
  EXPECT_TRUE(viewer.canEditContent);
  EXPECT_EQ(viewer.note.id, "n");
}

// These operations do not go through the pattern of the first test. Each builds its own map, which
// may lack some or all of the common parameters, and a failure reaches the caller as an exception
// instead of an error field.
TEST_F(OperationsTest, DirectCallsSendTheirOwnMapOnceAndLetFailuresThrough) {
  // A second service on the same fake, so lastCall() sees its requests too. Its report callback
  // discards everything, which means the check of reports_ at the end says nothing about this
  // service.
  FirebaseFunctionsService brazil(fake_, FunctionsLocale{"pt", "BR"}, [] { return "3.0.0"; }, [](auto, auto, auto) {});
  answer("sendDesktopLinkEmail", nullptr);
  settle(brazil.sendDesktopLinkEmail("ana@example.com"));
  // Compares the whole map: the language and region are joined as pt-BR, and neither the platform
  // nor the version 3.0.0 is sent.
  EXPECT_EQ(lastCall().data, (Json{{"email", "ana@example.com"}, {"locale", "pt-BR"}, {"source", "tessivane_mobile_onboarding"}}));
  EXPECT_EQ(lastCall().timeout, Duration(30s));

  answer("sendSummaryToMyEmail", nullptr);
  settle(service_.sendNoteContentToMyEmail("n", true));
  // This map carries platform and language_code but no app_version.
  EXPECT_EQ(keysOf(lastCall().data), (Keys{"noteId", "outputType", "platform", "language_code"}));
  // The flag picks the output: true sends "transcript", and false, just below, sends "summary".
  EXPECT_EQ(lastCall().data["outputType"], "transcript");
  settle(service_.sendNoteContentToMyEmail("n", false));
  EXPECT_EQ(lastCall().data["outputType"], "summary");

  fail("sendNoteSummaryEmail", "resource-exhausted", "Too many", {{"retryAfterSeconds", 30}});
  try {
    std::rethrow_exception(failureOf(service_.sendNoteSummaryEmail("n", "bob@example.com")));
  } catch (const cloud::FunctionsException& e) {
    // The code and the details arrive unchanged, so a caller can read the 30 seconds to wait from
    // the exception.
    EXPECT_EQ(e.code(), "resource-exhausted");
    EXPECT_EQ(e.details()["retryAfterSeconds"], 30);
  }

  // The fake has already recorded earlier calls, so the check compares against this count; exactly
  // one more means a single attempt.
  std::size_t before = fake_->calls().size();
  fail("getSummaryTemplatesV2", "unavailable", "down");
  EXPECT_TRUE(failureOf(service_.getSummaryTemplatesV2("en")));
  EXPECT_EQ(fake_->calls().size(), before + 1) << "no retry";
  // The same three common names appear here, but app_version comes last, not between the other
  // two.
  EXPECT_EQ(keysOf(lastCall().data), (Keys{"locale", "platform", "language_code", "app_version"}));
  answer("getSummaryTemplatesV2", Json::array());
  try {
    std::rethrow_exception(failureOf(service_.getSummaryTemplatesV2("en")));
  } catch (const CallableFormatException& e) {
    // An array where a map is required fails the future with a format error that names both
    // shapes.
    EXPECT_STREQ(e.what(), "Expected Map but got List");
  }

  answer("resolveSharedNoteOwners",
         Json{{"labels", Json{{"one", "Label 1"}, {"two", "Label 2"}}}, {"emails", Json{{"two", "two@x.io"}, {"three", "three@x.io"}}}});
  auto owners = settle(service_.resolveSharedNoteOwners());
  // Labels come first, then owners known by email alone. "two" has both, so its email replaces the
  // label but it keeps its place; "three" has no label and is added at the end.
  EXPECT_EQ(owners, (std::vector<std::pair<std::string, std::string>>{{"one", "Label 1"}, {"two", "two@x.io"}, {"three", "three@x.io"}}));
  answer("resolveSharedNoteOwners", Json{{"emails", Json{{"two", "two@x.io"}}}});
  // Without a labels map the result is empty, even though an email is there.
  EXPECT_TRUE(settle(service_.resolveSharedNoteOwners()).empty());
  // The failures provoked on service_ above went to the caller and must not be reported as well.
  EXPECT_TRUE(reports_.empty());
}

}  // namespace
}  // namespace tess::app::test
