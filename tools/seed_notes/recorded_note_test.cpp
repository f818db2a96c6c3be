// A recording's note made from a known transcript reads as App reads a processed recording, keeps
// the transcript and speakers it was given, and its summary's length follows the transcript's.
#include "recorded_note.hpp"

#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>

namespace tess::bench {
// Named, not anonymous: the seed tests share their unity batch.
namespace recorded_note_test {

using nlohmann::json;
using nlohmann::ordered_json;

// The store's timestamps as the readers see them: {"seconds", "nanos"}.
ordered_json storedAsRead(const json& value) {
  // A map that merely contains "$ts" among other keys is not a timestamp and is copied key by key
  // below.
  if (value.is_object() && value.size() == 1 && value.contains("$ts")) return ordered_json::parse(value["$ts"].dump());
  if (value.is_object()) {
    ordered_json out = ordered_json::object();
    for (const auto& [k, v] : value.items()) out[k] = storedAsRead(v);
    return out;
  }
  if (value.is_array()) {
    ordered_json out = ordered_json::array();
    for (const auto& v : value) out.push_back(storedAsRead(v));
    return out;
  }
  return ordered_json::parse(value.dump());
}

// Counts runs of letters and digits, so Markdown signs add nothing: "## Key points" is two words.
// An apostrophe ends a run, which makes "don't" count as two.
int words(const std::string& text) {
  int n = 0;
  bool in = false;
  for (char c : text) {
    const bool letter = std::isalnum(static_cast<unsigned char>(c)) != 0;
    if (letter && !in) ++n;
    in = letter;
  }
  return n;
}

// Fills every field but summaryLength, which stays at its default "medium"; a test that wants
// another length sets it afterwards.
RecordedNoteOptions noteOf(std::vector<RecordedSegment> segments, double seconds) {
  RecordedNoteOptions o;
  o.uid = "guest-uid-1";
  o.noteId = "note-1";
  o.segments = std::move(segments);
  o.audioSeconds = seconds;
  o.externalPath = "raw-audio-uploads/guest-uid-1/note-1/recording_1.m4a";
  o.audioUrl = "http://127.0.0.1:1/storage/v0/b/r2-uploads/o/x";
  o.localPath = "recording_1.m4a";
  o.createdMicros = 1'780'000'000LL * 1'000'000;
  return o;
}

// Six words in all, with blank speakers to exercise the fallback voice. The last segment ends at
// 5.1, inside the 6.0 seconds the tests pass with it.
const std::vector<RecordedSegment> kShort{{0.2, 2.5, "Hello world.", ""}, {3.0, 5.1, "The garden needs water.", ""}};

// Six segments of 5.5 seconds, each followed by a second of silence. They start at 0.5, 7.0 and so
// on up to 33.0, so the last ends at 38.5, within the 40.0 seconds used by the tests. A further
// line would start at 39.5, end at 45.0 and be refused.
std::vector<RecordedSegment> longTranscript() {
  const char* lines[] = {
      "The garden committee met on Monday to plan the spring planting of the vegetable beds.",
      "Tomatoes and peppers go into the south beds because they need the most sun during the day.",
      "The watering schedule changes to early mornings so that the soil stays damp through the afternoon.",
      "Compost from the kitchen scraps will be turned every week and spread on the beds in April.",
      "Volunteers sign up for the Saturday work days on the board beside the tool shed.",
      "The committee agreed to buy two new rain barrels before the summer heat arrives.",
  };
  std::vector<RecordedSegment> out;
  double at = 0.5;
  int i = 0;
  for (const char* line : lines) {
    // Voices alternate: even positions get SPEAKER_00 and odd ones SPEAKER_01, which is the order
    // the first test expects.
    out.push_back({at, at + 5.5, line, i++ % 2 ? "SPEAKER_01" : "SPEAKER_00"});
    at += 6.5;
  }
  return out;
}

TEST(RecordedNote, ReadsAsAProcessedRecordingWithTheGivenTranscriptAndSpeakers) {
  // Each case pairs a transcript with its audio length and the speakers expected back. The short
  // one is given no speakers and must still come back with SPEAKER_00 twice.
  for (const auto& [segments, seconds, speakers] :
       {std::tuple{kShort, 6.0, std::vector<std::string>{"SPEAKER_00", "SPEAKER_00"}},
        std::tuple{longTranscript(), 40.0,
                   std::vector<std::string>{"SPEAKER_00", "SPEAKER_01", "SPEAKER_00", "SPEAKER_01", "SPEAKER_00", "SPEAKER_01"}}}) {
    SCOPED_TRACE(segments.size());
    const json stored = recordedNote(noteOf(segments, seconds));
    app::Note note = app::Note::fromMap(storedAsRead(stored));
    EXPECT_EQ(note.id, "note-1");
    EXPECT_EQ(note.userId, "guest-uid-1");
    EXPECT_EQ(note.state, app::NoteState::completed);
    EXPECT_FALSE(note.isProcessingError);
    EXPECT_EQ(note.input.type(), "audio_recording");
    EXPECT_EQ(stored["input"]["external_path"], "raw-audio-uploads/guest-uid-1/note-1/recording_1.m4a");
    ASSERT_TRUE(note.title);
    EXPECT_FALSE(note.title->empty());
    EXPECT_NE(*note.title, "Untitled note");

    const auto* transcript = note.outputFor(app::NoteOutputType::transcript);
    ASSERT_NE(transcript, nullptr);
    auto heard = app::transcriptionData(*transcript);
    ASSERT_TRUE(heard);
    // The sizes must agree before the loop indexes both lists with the same i.
    ASSERT_EQ(heard->segments.size(), segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
      EXPECT_EQ(heard->segments[i].text, segments[i].text);
      // Exact equality holds because the given starts have at most two decimals, so rounding to
      // hundredths hands back the same value. A start such as 0.123 would fail here.
      EXPECT_DOUBLE_EQ(heard->segments[i].start.toDouble(), segments[i].start);
    }
    EXPECT_EQ(transcript->data->get()["audio_duration_seconds"], seconds);

    const auto* diarization = note.outputFor(app::NoteOutputType::diarization);
    ASSERT_NE(diarization, nullptr);
    auto byVoice = app::diarizationData(*diarization);
    ASSERT_TRUE(byVoice);
    std::vector<std::string> found;
    for (const auto& s : byVoice->segments) found.push_back(s.speaker);
    // Compares whole lists, so the order of the voices counts as well as their names.
    EXPECT_EQ(found, speakers);
  }
}

// The note page opens a recording on its transcript when the summary is under 20 words: the
// two transcripts give one of each.
TEST(RecordedNote, TheSummaryIsShortForAFewWordsAndLongForATalk) {
  // Reads the summary straight from the stored form, without going through the app's note model.
  const auto summary = [](const json& note) { return note["outputs"]["SUMMARY"]["data"]["summary"].get<std::string>(); };
  EXPECT_LT(words(summary(recordedNote(noteOf(kShort, 6.0)))), 20);
  auto talk = noteOf(longTranscript(), 40.0);
  EXPECT_GE(words(summary(recordedNote(talk))), 20);
  // Only the length setting changes between this note and the medium one below, so any difference
  // in words comes from that setting.
  talk.summaryLength = "short";
  const json shortOfTalk = recordedNote(talk);
  EXPECT_EQ(shortOfTalk["summary_length"], "short");
  EXPECT_LT(words(summary(shortOfTalk)), words(summary(recordedNote(noteOf(longTranscript(), 40.0)))));
}

TEST(RecordedNote, ATranscriptWithoutWordsOrOutOfOrderIsRefused) {
  // The times are valid here, so the empty text passes the order check and is refused for yielding
  // no sentences. The empty list in the next case ends at the same check.
  EXPECT_THROW(recordedNote(noteOf({{0, 1, "", ""}}, 2.0)), std::invalid_argument);
  EXPECT_THROW(recordedNote(noteOf({}, 2.0)), std::invalid_argument);
  // The second segment starts at 0, before the first one's end at 3.
  EXPECT_THROW(recordedNote(noteOf({{2, 3, "Later words.", ""}, {0, 1, "Earlier words.", ""}}, 4.0)), std::invalid_argument);
  // An end at 9 is beyond the 4.0 seconds of audio even with the half second of tolerance.
  EXPECT_THROW(recordedNote(noteOf({{0, 9, "Past the end of the audio.", ""}}, 4.0)), std::invalid_argument);
  EXPECT_THROW(recordedSegments(json::array({json{{"text", "no times"}}})), std::invalid_argument);
  // A whole-number start such as 0 is accepted next to a fractional end, since any JSON number
  // will do.
  EXPECT_EQ(recordedSegments(json::array({json{{"start", 0}, {"end", 1.5}, {"text", "Hi there."}, {"speaker", "SPEAKER_01"}}}))
                .front()
                .speaker,
            "SPEAKER_01");
}

}  // namespace recorded_note_test
}  // namespace tess::bench
