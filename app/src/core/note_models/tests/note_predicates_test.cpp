/*
 * Checks the rules that class a note as failed, running, too short, retryable or read-only, and
 * the helpers that read its media, words and chat text. Many cases start from completedNote, which
 * builds a healthy audio note, and then change one field or output so that the expected answer
 * hangs on that change. Tables probe a rule on both sides of its limit, and a trace or streamed
 * value names the row that failed. Each test builds its own notes, so none relies on edits made by
 * another.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/core/note_models/note_utils.hpp"
#include "test_support.hpp"
#include "text_utils.hpp"

namespace tess::app {
namespace {

using testing::Json;
using testing::NotesModelTest;

BaseOutputData output(NoteOutputState state, std::optional<Json> data = std::nullopt,
                      std::optional<std::string> error = std::nullopt) {
  BaseOutputData e;
  e.state = state;
  if (data) e.data = SharedJson(*data);
  e.error = std::move(error);
  return e;
}

Json transcriptOf(std::initializer_list<const char*> texts) {
  Json segments = Json::array();
  for (const char* t : texts) segments.push_back(Json{{"start", 0}, {"end", 1}, {"text", t}});
  return Json{{"segments", segments}};
}

// The baseline sets a local path but no server path, no stored error type, and both outputs
// completed. Tests lean on this: local upload retry needs the missing server path, and the error
// rules need the type unset so that the transcript's error text can decide.
Note completedNote(std::initializer_list<const char*> transcript, std::string summary = "A summary") {
  Note n;
  n.id = "n";
  n.userId = "u";
  n.state = NoteState::completed;
  n.input = NoteInput::AudioRecording{"a.m4a"};
  n.outputs.set(NoteOutputType::summary, output(NoteOutputState::completed, Json{{"summary", summary}}));
  n.outputs.set(NoteOutputType::transcript, output(NoteOutputState::completed, transcriptOf(transcript)));
  return n;
}

std::string words(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " w" : "w");
  return out;
}

class PredicatesTest : public NotesModelTest {};

TEST_F(PredicatesTest, ErrorAndProgressStates) {
  struct Case {
    const char* name;
    Note note;
    bool error;
    bool inProgress;
  };
  Note transcriptFailed = completedNote({"hello world again"});
  transcriptFailed.outputs.set(NoteOutputType::transcript, output(NoteOutputState::error));
  Note transcriptRunning = completedNote({"hello world again"});
  transcriptRunning.outputs.set(NoteOutputType::transcript, output(NoteOutputState::processing));
  Note archived = completedNote({"hello world again"});
  archived.state = NoteState::archived;
  // A placeholder has neither a summary nor a transcript, so its state decides: completed is not
  // in progress, processing is.
  Note placeholder;
  placeholder.state = NoteState::completed;
  placeholder.isSharedListPlaceholder = true;
  Note placeholderProcessing = placeholder;
  placeholderProcessing.state = NoteState::processing;
  // A failure can also be told from the summary text. The match works inside a longer sentence but
  // keeps case: lower-case "couldn't" after "Sorry, we" is found, while the same words starting
  // with a capital C pass as an ordinary summary.
  Note phrase = completedNote({"hello world again"}, "Sorry, we couldn't process this audio file.");
  Note phraseCapital = completedNote({"hello world again"}, "Couldn't process this audio file");
  Note flagged = completedNote({"hello world again"});
  flagged.isProcessingError = true;
  Note stateError = completedNote({"hello world again"});
  stateError.state = NoteState::error;
  const Case cases[] = {
      {"completed with both outputs", completedNote({"hello world again"}), false, false},
      {"transcript failed", transcriptFailed, true, false},
      {"transcript still running", transcriptRunning, false, true},
      {"archived, not failed", archived, false, true},
      {"placeholder completed", placeholder, false, false},
      {"placeholder processing", placeholderProcessing, false, true},
      {"summary failure phrase", phrase, true, false},
      {"phrase with a capital letter", phraseCapital, false, false},
      {"flag", flagged, true, false},
      {"state error", stateError, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isNoteError(c.note), c.error);
    EXPECT_EQ(isNoteInProgress(c.note), c.inProgress);
  }
}

TEST_F(PredicatesTest, EffectiveErrorTypeAndRetryRules) {
  Note n = completedNote({"hi"});
  // With no stored type, the effective type is worked out from the transcript's error text: this
  // one gives unsupportedFormat despite its capitals, and "No audio stream" below gives
  // noAudioTrack.
  n.outputs.set(NoteOutputType::transcript, output(NoteOutputState::error, std::nullopt, "UNSUPPORTED CODEC: opus"));
  EXPECT_EQ(effectiveProcessingErrorType(n), ProcessingErrorType::unsupportedFormat);
  n.outputs.set(NoteOutputType::transcript, output(NoteOutputState::error, std::nullopt, "No audio stream"));
  EXPECT_EQ(effectiveProcessingErrorType(n), ProcessingErrorType::noAudioTrack);
  EXPECT_TRUE(hasProcessingError(n));
  EXPECT_FALSE(isNoteRetryable(n));  // the stored type alone decides
  // Archiving goes by the effective type, so noAudioTrack read from the text is enough here. Once
  // uploadTimeout is stored it outranks that text, which is still on the transcript, and both this
  // answer and the retry answer flip.
  EXPECT_TRUE(retryMayArchiveNote(n));
  n.processingErrorType = ProcessingErrorType::uploadTimeout;
  EXPECT_TRUE(isNoteRetryable(n));
  EXPECT_FALSE(retryMayArchiveNote(n));

  struct ArchiveCase {
    std::optional<ProcessingErrorType> type;
    bool archives;
  };
  const ArchiveCase archiveCases[] = {
      {ProcessingErrorType::audioTooShort, true},   {ProcessingErrorType::noSpeechDetected, true},
      {ProcessingErrorType::noReadableTextFound, true}, {ProcessingErrorType::fileEmpty, true},
      {ProcessingErrorType::corruptedFile, false},  {ProcessingErrorType::unknown, false},
      {ProcessingErrorType::videoTooLong, false},   {std::nullopt, false},
  };
  for (const auto& c : archiveCases) {
    Note m = completedNote({"hi"});
    m.processingErrorType = c.type;
    EXPECT_EQ(retryMayArchiveNote(m), c.archives);
  }
}

TEST_F(PredicatesTest, RecoverableNetworkErrors) {
  struct Case {
    std::optional<std::string> text;
    bool recoverable;
  };
  // A permanent cause wins over a network one: "network error: file not found" is not recoverable
  // despite its first words. Missing and empty text are not recoverable either.
  const Case cases[] = {
      {std::nullopt, false},
      {"", false},
      {"Connection reset by peer", true},
      {"network error: file not found", false},
      {"HTTP 500 from server", true},
      {"Deadline exceeded", true},
      {"Unauthorized", false},
      {"NSURLErrorDomain -1200", true},
      {"invalid file format", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isRecoverableNetworkError(c.text), c.recoverable) << c.text.value_or("<none>");
  Note n = completedNote({"hi"});
  n.error = "socket timeout";
  EXPECT_TRUE(isNoteRetryable(n));
}

// A transcript is too short only when it has both fewer than 30 UTF-16 units and fewer than three
// words; reaching either limit is enough to pass. So "a b c" passes on words with 5 units, and the
// forty-letter word passes on length.
TEST_F(PredicatesTest, TranscriptTooShortThresholds) {
  std::string forty(40, 'a');
  std::string twentyNine = std::string(14, 'a') + " " + std::string(14, 'b');  // 29 units, 2 words
  std::string thirty = std::string(14, 'a') + " " + std::string(15, 'b');      // 30 units, 2 words
  struct Case {
    const char* name;
    std::vector<std::string> segments;
    bool tooShort;
  };
  // These rows tell ways of counting apart. Trimming gives 15 + 14 = 29 units, while keeping the
  // outer spaces would give 35. The emoji is four UTF-8 bytes, one code point and two UTF-16
  // units: with 28 letters it makes 30 and with 27 it makes 29, where bytes would give 32 and 31.
  const Case cases[] = {
      {"two-letter greeting", {"Hi."}, true},
      {"three short words", {"a b c"}, false},
      {"one forty-letter word", {forty}, false},
      {"29 units, 2 words", {twentyNine}, true},
      {"30 units, 2 words", {thirty}, false},
      {"units summed over trimmed segments", {"   " + std::string(15, 'a') + "   ", std::string(14, 'b')}, true},
      {"emoji counts two units: 30", {"\xF0\x9F\x98\x80" + std::string(28, 'x')}, false},
      {"emoji counts two units: 29", {"\xF0\x9F\x98\x80" + std::string(27, 'x')}, true},
      {"no segments", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Note n = completedNote({});
    Json segments = Json::array();
    for (const auto& s : c.segments) segments.push_back(Json{{"start", 0}, {"end", 1}, {"text", s}});
    n.outputs.set(NoteOutputType::transcript, output(NoteOutputState::completed, Json{{"segments", segments}}));
    EXPECT_EQ(isTranscriptTooShort(n), c.tooShort);
  }
  // The same "Hi." is not reported once the input is a document or the note is still processing.
  Note doc = completedNote({"Hi."});
  doc.input = NoteInput::Document{"d.pdf"};
  EXPECT_FALSE(isTranscriptTooShort(doc));
  Note running = completedNote({"Hi."});
  running.state = NoteState::processing;
  EXPECT_FALSE(isTranscriptTooShort(running));
  // A failed note without segments is too short, but not a friendly first-note error.
  Note failed = completedNote({});
  failed.state = NoteState::error;
  failed.outputs.erase(NoteOutputType::transcript);
  EXPECT_TRUE(isTranscriptTooShort(failed));
  EXPECT_FALSE(hasFirstNoteFriendlyError(failed));
  EXPECT_TRUE(hasFirstNoteFriendlyError(completedNote({"Hi."})));
  Note tooShortType = completedNote({"plenty of words in this one"});
  tooShortType.processingErrorType = ProcessingErrorType::audioTooShort;
  EXPECT_TRUE(hasFirstNoteFriendlyError(tooShortType));
}

TEST_F(PredicatesTest, TranscriptTotalsHoldAcrossManyNotesAndReplacedPayloads) {
  // A home list's worth of notes, asked in turn and again: each keeps its own answer.
  std::vector<Note> notes;
  for (int i = 0; i < 600; ++i) notes.push_back(completedNote({i % 2 ? "Hi." : "plenty of words in this one"}));
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < notes.size(); ++i) ASSERT_EQ(isTranscriptTooShort(notes[i]), i % 2 == 1) << i;
  }
  // Payloads dropped and made anew (maybe at the same addresses) are counted afresh.
  for (int i = 0; i < 50; ++i) {
    // Clearing before adding frees the old payload first, which lets the allocator reuse its
    // address. A total remembered by address alone would then give the previous note's answer, and
    // the alternating texts would expose it.
    notes.clear();
    notes.push_back(completedNote({i % 2 ? "Hi." : "plenty of words in this one"}));
    ASSERT_EQ(isTranscriptTooShort(notes[0]), i % 2 == 1) << i;
    ASSERT_EQ(isContentTooShortForCustomization(notes[0]), true) << i;
  }
}

TEST_F(PredicatesTest, CustomisationNeedsFiftyWords) {
  // Where words are counted depends on the input: the content for text, the transcript for audio,
  // the summary for a document. The audio note splits them over two segments, 39 + 10 = 49 and 40
  // + 10 = 50, so the count must be summed.
  for (int count : {49, 50}) {
    Note text = completedNote({});
    text.input = NoteInput::Text{words(count)};
    EXPECT_EQ(isContentTooShortForCustomization(text), count < 50) << count;
    Note audio = completedNote({words(count - 10).c_str(), words(10).c_str()});
    EXPECT_EQ(isContentTooShortForCustomization(audio), count < 50) << count;
    Note doc = completedNote({}, words(count));
    doc.input = NoteInput::Document{"d.pdf"};
    EXPECT_EQ(isContentTooShortForCustomization(doc), count < 50) << count;
  }
}

TEST_F(PredicatesTest, WordCounterCanBeSupplied) {
  Note n = completedNote({"Hi."});
  EXPECT_TRUE(isTranscriptTooShort(n));
  // "Hi." stays below the length limit, so the supplied count of 3 is what lifts it out of too
  // short.
  EXPECT_FALSE(isTranscriptTooShort(n, [](std::string_view) { return 3; }));
  EXPECT_FALSE(isContentTooShortForCustomization(n, [](std::string_view) { return 50; }));
}

TEST_F(PredicatesTest, OwnershipExtractedTextAndLocalRetry) {
  Note n = completedNote({"  ", "x"});
  EXPECT_TRUE(hasExtractedText(n));
  EXPECT_FALSE(hasExtractedText(completedNote({" \n "})));
  EXPECT_TRUE(isLiveFor(n, "u"));
  EXPECT_FALSE(isLiveFor(n, "v"));
  // Read-only needs a known other user. A missing or empty user id gives false, so a caller must
  // not take false to mean that the user owns the note.
  EXPECT_FALSE(isReadOnlyFor(n, std::nullopt));
  EXPECT_FALSE(isReadOnlyFor(n, std::string()));
  EXPECT_FALSE(isReadOnlyFor(n, std::string("u")));
  EXPECT_TRUE(isReadOnlyFor(n, std::string("other")));

  // A local retry fits an upload that has no server copy yet: adding a server path turns the
  // answer to false although the error type stays uploadTimeout.
  Note upload = completedNote({"hi"});
  upload.processingErrorType = ProcessingErrorType::uploadTimeout;
  EXPECT_TRUE(canRetryUploadFromLocalFile(upload));
  upload.input = NoteInput::AudioRecording{"a.m4a", std::string("users/u/a.m4a")};
  EXPECT_FALSE(canRetryUploadFromLocalFile(upload));

  Note reprocess = completedNote({"hi"});
  // Reprocessing needs the reverse: the same failed transcript qualifies only after the recording
  // gains a server path, and a text input does not qualify.
  reprocess.outputs.set(NoteOutputType::transcript, output(NoteOutputState::error, std::nullopt, "stt crashed"));
  EXPECT_FALSE(canReprocessFromServerCopy(reprocess));  // no server copy
  reprocess.input = NoteInput::AudioRecording{"a.m4a", std::string("users/u/a.m4a")};
  EXPECT_TRUE(canReprocessFromServerCopy(reprocess));
  reprocess.input = NoteInput::Text{"t"};
  EXPECT_FALSE(canReprocessFromServerCopy(reprocess));
}

TEST(WordCount, FollowsTheAppRule) {
  struct Case {
    const char* text;
    int words;
  };
  // A run of ordinary characters is one word and each CJK ideograph is a word by itself, so abc,
  // one ideograph and def make 3. Literals are split before def, b and breaking because a hex
  // escape swallows every hex digit after it, and those letters would be taken in.
  const Case cases[] = {
      {"", 0},
      {"   ", 0},
      {"one two  three", 3},
      {"tab\tand\nnew line", 4},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 3},           // three CJK ideographs
      {"abc\xE6\x97\xA5" "def", 3},                           // run, ideograph, run
      {"a\xE3\x80\x81" "b", 2},                               // ideographic comma separates
      {"non\xC2\xA0" "breaking", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(defaultNoteWordCount(c.text), c.words) << c.text;
}

class NoteUtilsTest : public NotesModelTest {};

TEST_F(NoteUtilsTest, DocumentKindsAudioAndDurations) {
  // The content type, third in the initialiser, is enough to tell the kind: the DOCX note below is
  // recognised although its path is just "f". A document without one is neither an image nor
  // text-extractable.
  Note image = completedNote({});
  image.input = NoteInput::Document{"p.png", std::nullopt, std::string("image/png")};
  EXPECT_TRUE(NoteUtils::isImageNote(image));
  EXPECT_FALSE(NoteUtils::isTextExtractableDocument(image));
  Note bare = completedNote({});
  bare.input = NoteInput::Document{"f"};
  EXPECT_FALSE(NoteUtils::isImageNote(bare));
  EXPECT_FALSE(NoteUtils::isTextExtractableDocument(bare));
  Note docx = completedNote({});
  docx.input = NoteInput::Document{"f", std::string("ext"), std::string("application/vnd.openxmlformats-officedocument.wordprocessingml.document")};
  EXPECT_TRUE(NoteUtils::isDocxNote(docx));
  EXPECT_EQ(NoteUtils::getExternalPath(docx), "ext");

  Note audio = completedNote({});
  EXPECT_FALSE(audioSourceUrl(audio));
  EXPECT_FALSE(isDiarizationEnabledForInput(audio));
  // An empty address is no address.
  audio.input = NoteInput::AudioRecording{"a.m4a", std::string(""), 30};
  EXPECT_FALSE(audioSourceUrl(audio));
  EXPECT_FALSE(isDiarizationEnabledForInput(audio));
  audio.input = NoteInput::AudioRecording{"a.m4a", std::string("https://files.example/a.wav"), 30};
  EXPECT_EQ(audioSourceUrl(audio), "https://files.example/a.wav");
  NoteInput::PodcastEpisode podcast;
  podcast.title = "t";
  audio.input = podcast;
  EXPECT_FALSE(audioSourceUrl(audio));
  EXPECT_EQ(noteAudioDurationSecs(audio), 0.0);

  for (auto [seconds, isShort] : {std::pair{119, true}, std::pair{120, false}}) {
    Note n = completedNote({});
    n.input = NoteInput::AudioRecording{"a", std::nullopt, seconds};
    EXPECT_EQ(isShortAudio(n), isShort) << seconds;
  }
  Note yt = completedNote({});
  yt.input = NoteInput::YoutubeVideoLink{"u", std::nullopt, 95};
  EXPECT_EQ(noteAudioDurationSecs(yt), 95.0);
  Note text = completedNote({});
  text.input = NoteInput::Text{"t"};
  EXPECT_EQ(noteAudioDurationSecs(text), 0.0);
  EXPECT_EQ(NoteUtils::iconForNoteType("video_link"), "assets/icons/phosphor/regular/file-text.svg");
  EXPECT_EQ(NoteUtils::iconForNoteType("podcast_episode"), "assets/icons/phosphor/regular/headphones.svg");
  EXPECT_EQ(memberName(NoteExportType::emailToSelf), "emailToSelf");
}

TEST_F(NoteUtilsTest, ChatContextAndTranslatableTranscript) {
  // Segments are joined with a space and a newline, and an empty summary drops its whole section,
  // heading included. A blank line parts the two sections when both exist.
  EXPECT_EQ(getChatContext(completedNote({"first", "second"}, "")), "Transcript:\nfirst \nsecond");
  EXPECT_EQ(getChatContext(completedNote({"only"}, "Sum")), "Summary:\nSum\n\nTranscript:\nonly");
  EXPECT_EQ(getChatContext(Note{}), "");
  EXPECT_TRUE(NoteUtils::hasTranslatableTranscript(completedNote({"a sentence long enough to translate here"})));
  EXPECT_FALSE(NoteUtils::hasTranslatableTranscript(completedNote({"Hi."})));
}

}  // namespace
}  // namespace tess::app
