/*
 * Checks how the payloads of note outputs are read, written and reported, and how speaker labels
 * and read-aloud state are derived. withData wraps a JSON text as an output; the tests pass it to
 * a reader and compare the value, the written JSON and the reports list that comes with the
 * fixtures. The exact JSON strings fix key order and number form as well as content, so a change
 * in either breaks a test.
 */
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/note_models/audio_payloads.hpp"
#include "tess/app/core/note_models/learning_payloads.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"
#include "test_support.hpp"

namespace tess::app {
namespace {

using testing::Json;
using testing::NotesModelTest;

// The text must be valid JSON, since Json::parse throws on anything else. Payloads that are meant
// to be bad are therefore well formed but have wrong or missing fields.
BaseOutputData withData(const char* data, NoteOutputState state = NoteOutputState::completed) {
  BaseOutputData e;
  e.data = SharedJson(Json::parse(data));
  e.state = state;
  return e;
}

// Adds one step to the shared fixture: the segment report, made once per process, becomes
// available again before each test.
class PayloadTest : public NotesModelTest {
 protected:
  void SetUp() override {
    NotesModelTest::SetUp();
    // Without this, an earlier test could use up the single report, and a later one that expects
    // it would count none.
    TranscriptionSegmentConverter::resetReportedForTesting();
  }
};

// What each reader does with a payload it cannot read.
TEST_F(PayloadTest, UnreadablePayloadsAreReportedIgnoredOrThrownPerReader) {
  // The three ways a reader may answer bad data: nullopt with a report, nullopt in silence, or a
  // RecordReadError that reaches the caller.
  enum class Outcome { reportAndNone, silentNone, throws };
  struct Case {
    const char* name;
    std::function<bool(const BaseOutputData&)> read;  // true when a value came back
    const char* badData;
    Outcome outcome;
    // Compared just for reportAndNone; the other rows have no report to match.
    const char* context;
  };
  // Each payload breaks its reader's rules in one place. The transcript has a string for its
  // segment list, the diarization lacks its language, the to-do item has "yes" instead of a
  // boolean and the email lacks its recipients.
  const Case cases[] = {
      {"summary", [](const auto& e) { return summaryData(e).has_value(); }, R"({"audio_duration_seconds":"long"})",
       Outcome::reportAndNone, "SummaryData.fromJson failed"},
      {"transcript", [](const auto& e) { return transcriptionData(e).has_value(); }, R"({"segments":"x"})",
       Outcome::reportAndNone, "TranscriptionData.fromJson failed"},
      {"diarization", [](const auto& e) { return diarizationData(e).has_value(); }, R"({"segments":[]})",
       Outcome::silentNone, ""},
      {"read aloud", [](const auto& e) { return readAloudData(e).has_value(); }, R"({"source_output_type":"NOTES"})",
       Outcome::reportAndNone, "ReadAloudData.fromJson failed"},
      {"podcast", [](const auto& e) { return summaryPodcastData(e).has_value(); }, R"({"script":"s"})",
       Outcome::silentNone, ""},
      {"quiz", [](const auto& e) { return quizData(e).has_value(); }, R"({"language":"en"})", Outcome::throws, ""},
      {"flashcards", [](const auto& e) { return flashcardData(e).has_value(); }, R"({"flashcards":[{"front":"f"}]})",
       Outcome::throws, ""},
      {"todolist", [](const auto& e) { return todolistData(e).has_value(); },
       R"({"todo_items":[{"id":"1","task":"t","completed":"yes"}]})", Outcome::throws, ""},
      {"email", [](const auto& e) { return emailData(e).has_value(); }, R"({"subject":"s","body":"b"})",
       Outcome::throws, ""},
      {"keynotes", [](const auto& e) { return keynotesData(e).has_value(); }, R"({"content":5})", Outcome::throws, ""},
  };
  for (const auto& c : cases) {
    // Adds the name of the row to failure messages, which would otherwise point to the same line
    // for every reader.
    SCOPED_TRACE(c.name);
    // The list is shared by the rows of this loop, so it is emptied for the counts below to start
    // at 0.
    reports.clear();
    // No data map: none, from every reader, without a report.
    EXPECT_FALSE(c.read(BaseOutputData{}));
    EXPECT_TRUE(reports.empty());
    BaseOutputData bad = withData(c.badData);
    switch (c.outcome) {
      case Outcome::reportAndNone:
        EXPECT_FALSE(c.read(bad));
        // An ASSERT, because the next line reads reports[0]. If it fails, the remaining rows are
        // not run.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].context, c.context);
        // Each read reports again.
        EXPECT_FALSE(c.read(bad));
        EXPECT_EQ(reports.size(), 2u);
        break;
      case Outcome::silentNone:
        EXPECT_FALSE(c.read(bad));
        EXPECT_TRUE(reports.empty());
        break;
      case Outcome::throws:
        // The exact type matters: another exception type would fail the test too.
        EXPECT_THROW(c.read(bad), RecordReadError);
        break;
    }
  }
}

// A null summary reads as an empty text rather than failing. The whole number 62 is held as a
// double and so is written as 62.0.
TEST_F(PayloadTest, SummaryDefaults) {
  auto s = summaryData(withData(R"({"summary":null,"audio_duration_seconds":62})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->summary, "");
  EXPECT_EQ(s->audioDurationSeconds, 62.0);
  EXPECT_EQ(s->toJson().dump(), R"({"summary":"","audio_duration_seconds":62.0})");
}

TEST_F(PayloadTest, TranscriptSegmentsWithMissingFieldsReportOncePerRunWithoutTheirText) {
  // Two of the three segments lack fields, yet all three are kept and one report is made. The
  // first incomplete one holds the text that must stay out of that report.
  auto t = transcriptionData(withData(R"({"segments":[{"text":"my secret words"},{"start":1},{"start":2,"end":3,"text":"ok"}]})"));
  ASSERT_TRUE(t);
  ASSERT_EQ(t->segments.size(), 3u);
  // The absent start and end read as 0.
  EXPECT_EQ(t->segments[0], (TranscriptionSegment{JsonNumber(0), JsonNumber(0), "my secret words"}));
  EXPECT_EQ(t->segments[1].text, "");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].context, "TranscriptionSegment.fromJson");
  EXPECT_EQ(reports[0].message, "TranscriptionSegment received null fields");
  ASSERT_TRUE(reports[0].extra.contains("json"));
  // The report describes the segment, but with the length of its text in place of the words.
  EXPECT_EQ(reports[0].extra["json"].get<std::string>().find("secret"), std::string::npos);
  // Later in the same run: no further report.
  transcriptionData(withData(R"({"segments":[{"text":"again"}]})"));
  EXPECT_EQ(reports.size(), 1u);
}

// Covers defaults for absent lists, the form in which numbers are written, and the choice between
// original and translated segments.
TEST_F(PayloadTest, TranscriptAndDiarizationWriting) {
  auto t = transcriptionData(withData(R"({"language":"en","audio_duration_seconds":62})"));
  ASSERT_TRUE(t);
  // An absent list of segments reads as empty, while an absent translation stays unset.
  EXPECT_TRUE(t->segments.empty());
  EXPECT_FALSE(t->translatedSegments);
  EXPECT_EQ(t->audioDurationSeconds, 62.0);
  // Numbers of a transcript segment are written as held.
  auto held = TranscriptionSegment::fromJson(Json::parse(R"({"start":3,"end":4.5,"text":"x"})"));
  EXPECT_EQ(held.toJson().dump(), R"({"start":3,"end":4.5,"text":"x"})");
  EXPECT_EQ(plainTextTranscriptSegment("all").toJson().dump(), R"({"start":0,"end":0,"text":"all"})");

  auto d = diarizationData(withData(R"({"segments":[{"speaker":"SPEAKER_1","text":"t","start":3,"end":4}],"language":"en","translated_segments":[]})"));
  ASSERT_TRUE(d);
  // The counterpart of the transcript case above: diarization times are doubles, so 3 comes out as
  // 3.0.
  EXPECT_EQ(d->segments[0].toJson().dump(), R"({"speaker":"SPEAKER_1","text":"t","start":3.0,"end":4.0})");
  // A translated list that is present but empty does not count as a translation.
  EXPECT_FALSE(d->hasTranslation());
  // Comparing addresses shows that the original vector itself is returned by reference, not a copy
  // with equal content.
  EXPECT_EQ(&d->displaySegments(true), &d->segments);
  // Changes a copy, so the same data can be checked with a real translation; the flag now decides
  // which list is shown.
  DiarizationData translated = *d;
  translated.translatedSegments = std::vector{DiarizationSegment{"SPEAKER_1", "Ann", "tr", 3, 4}};
  EXPECT_EQ(translated.displaySegments(true)[0].text, "tr");
  EXPECT_EQ(translated.displaySegments(false)[0].text, "t");
  EXPECT_FALSE(diarizationData(withData(R"({"segments":[]})")));  // no language
}

// Uses plain TEST, as these functions need neither the fixture nor the reports.
TEST(SpeakerIds, NumbersLabelsAndNewIds) {
  EXPECT_EQ(speakerNumber("SPEAKER_7"), 7);
  EXPECT_EQ(speakerNumber("GUEST"), 0);
  EXPECT_EQ(speakerNumber("SPEAKER_x"), 0);
  EXPECT_EQ(speakerDisplayName("SPEAKER_7", std::nullopt, "Speaker"), "Speaker 8");
  // A name of spaces falls back to the numbered label, and an id without a number counts as 0,
  // hence "Speaker 1".
  EXPECT_EQ(speakerDisplayName("GUEST", std::string("  "), "Speaker"), "Speaker 1");
  EXPECT_EQ(speakerDisplayName("SPEAKER_0", std::string(" Ann "), "Speaker"), "Ann");
  // The highest number is 2, so the new id is 3, padded to two digits.
  EXPECT_EQ(nextSpeakerId({"SPEAKER_0", "SPEAKER_1", "SPEAKER_2"}), "SPEAKER_03");
  EXPECT_EQ(nextSpeakerId({"SPEAKER_0", "SPEAKER_1"}), "SPEAKER_02");
  EXPECT_EQ(nextSpeakerId({"SPEAKER_0", "SPEAKER_99"}), "SPEAKER_100");
  // The largest signed 64-bit number still has a successor, because the sum is done in the
  // unsigned type.
  EXPECT_EQ(nextSpeakerId({"SPEAKER_9223372036854775807"}), "SPEAKER_9223372036854775808");
}

TEST_F(PayloadTest, LearningPayloadsWriteOptionalKeysOnlyWhenPresent) {
  auto quiz = quizData(withData(R"({"quiz_questions":[{"question":"q","options":["a"],"correct_answer":"a","explanation":"e"}],"language":"ar"})"));
  ASSERT_TRUE(quiz);
  // A missing hint stays unset and its key is left out again, rather than being written as null.
  EXPECT_FALSE(quiz->quizQuestions[0].hint);
  EXPECT_FALSE(quiz->quizQuestions[0].toJson().contains("hint"));
  // An empty list of questions is readable; the failing quiz row in the table above has no list at
  // all.
  EXPECT_EQ(quizData(withData(R"({"quiz_questions":[],"language":"ar"})"))->language, "ar");
  auto todo = todolistData(withData(R"({"todo_items":[{"id":"1","task":"t","completed":false}]})"));
  EXPECT_EQ(todo->toJson().dump(), R"({"todo_items":[{"id":"1","task":"t","completed":false}]})");
  // Recipients may be empty but not absent, as the email row in the table above shows.
  EXPECT_TRUE(emailData(withData(R"({"subject":"s","body":"b","recipients":[]})"))->recipients.empty());
  EXPECT_EQ(keynotesData(withData(R"({"content":"k"})"))->content, "k");
}

class ReadAloudTest : public NotesModelTest {
 protected:
  // Builds a note that has just the given outputs and is otherwise default.
  Note noteWith(std::initializer_list<std::pair<NoteOutputType, BaseOutputData>> outputs) {
    Note n;
    for (const auto& [k, v] : outputs) n.outputs.set(k, v);
    return n;
  }
};

TEST_F(ReadAloudTest, AudioUrlFallsBackToTheSummary) {
  auto summary = withData(R"({"summary":"s","audio_url":"https://a/summary.mp3"})");
  // "OTHER" is not an accepted source type, so the read-aloud payload is unreadable and reported.
  // Its own audio URL is ignored and that of the summary is used.
  EXPECT_EQ(readAloudAudioUrl(noteWith({{NoteOutputType::readAloud, withData(R"({"source_output_type":"OTHER","audio_url":"x"})")},
                                         {NoteOutputType::summary, summary}})),
            "https://a/summary.mp3");
  EXPECT_EQ(reports.size(), 1u);
  // Here the read-aloud payload is readable but has no audio URL, which leads to the same
  // fallback.
  EXPECT_EQ(readAloudAudioUrl(noteWith({{NoteOutputType::readAloud, withData(R"({"source_output_type":"SUMMARY"})")},
                                         {NoteOutputType::summary, summary}})),
            "https://a/summary.mp3");
  // A URL in the read-aloud payload is enough without a summary.
  EXPECT_EQ(readAloudAudioUrl(noteWith({{NoteOutputType::readAloud,
                                         withData(R"({"source_output_type":"TRANSCRIPT","audio_url":"https://a/r.mp3","duration_seconds":90})")}})),
            "https://a/r.mp3");
  EXPECT_FALSE(hasReadAloudAudio(noteWith({{NoteOutputType::summary, withData(R"({"audio_url":""})")}})));
  EXPECT_FALSE(readAloudAudioUrl(Note{}));
  // Whole-number durations are accepted and held as doubles, for read-aloud and podcast data
  // alike.
  EXPECT_EQ(ReadAloudData::fromJson(Json::parse(R"({"source_output_type":"SUMMARY","duration_seconds":90})")).durationSeconds, 90.0);
  EXPECT_EQ(SummaryPodcastData::fromJson(Json::parse(R"({"audio_url":"a","duration_seconds":90})")).durationSeconds, 90.0);
}

TEST_F(ReadAloudTest, GeneratingOnlyWhileRecentlyUpdated) {
  struct Case {
    NoteOutputState state;
    int minutesAgo;
    bool generating;
  };
  // Both processing and initial count as generating while the update is recent. The rows at 9 and
  // 11 minutes enclose the time limit without fixing its exact value.
  const Case cases[] = {
      {NoteOutputState::processing, 9, true},   {NoteOutputState::processing, 11, false},
      {NoteOutputState::initial, 0, true},      {NoteOutputState::completed, 0, false},
      {NoteOutputState::error, 1, false},
  };
  for (const auto& c : cases) {
    BaseOutputData e;
    e.state = c.state;
    // Times are in microseconds: 9 minutes ago is 540,000,000 below the fixture's current time.
    e.updatedAt = DateTime{kNowMicros - c.minutesAgo * 60LL * 1'000'000, false};
    EXPECT_EQ(isReadAloudDocGenerating(noteWith({{NoteOutputType::readAloud, e}}), now()), c.generating)
        << static_cast<int>(c.state) << " " << c.minutesAgo;
  }
  // A note without a read-aloud output is not generating.
  EXPECT_FALSE(isReadAloudDocGenerating(Note{}, now()));
  EXPECT_EQ(wireString(SummaryLength::medium), "medium");
  // The enumerator ends in an underscore because long is a C++ keyword; the wire text has none.
  EXPECT_EQ(summaryLengthFromWire("long"), SummaryLength::long_);
}

}  // namespace
}  // namespace tess::app
