// Reading stored notes: JSON text -> Note records, beside parsing the same bytes alone.
//
// The fixture is made here: stored notes with every output kind (a long transcript, speaker
// segments, summary, quiz, flashcards, to-dos, e-mail, key notes, podcast, read-aloud, two
// template outputs), about 50 KB of JSON text each. One pass reads 10,000 notes, cycling over
// a set of distinct texts so that the fixture stays small in memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/note_models/note.hpp"

namespace {

using Json = nlohmann::ordered_json;
using tess::app::Note;

// Compares three costs over the same stored notes: parsing JSON text alone, parsing it and
// building Note records, and building records from maps parsed beforehand. sentence() and
// envelope() supply the parts from which makeStoredNote() assembles a note's text, with results
// that depend only on their arguments. Fixture holds the texts and the byte count of a pass, and
// fixture() shares one instance among the benchmarks. They all walk the texts with the same modulo
// index, so their throughput figures refer to the same input.
constexpr int kNotesPerPass = 10'000;
// 10,000 is 156 * 64 + 16, so a pass reads texts 0 to 15 157 times and the others 156 times.
constexpr int kDistinctTexts = 64;

// Picks words by stepping 13 places through the 21-word table from seed * 7, and always ends with
// a full stop. For example, sentence(1, 3) takes indexes 7, 20 and 33 % 21 = 12, giving "quarter
// review were.". As 13 and 21 share no factor, a word comes back only after 21 steps. The accented
// words put non-ASCII text into the JSON.
std::string sentence(int seed, int words) {
  static const char* kWords[] = {"the",     "meeting", "covered", "budget", "planning", "for",   "next",
                                 "quarter", "and",     "several", "action", "items",    "were",  "agreed",
                                 "café",    "über",    "naïve",   "résumé", "data",     "model", "review"};
  std::string out;
  for (int i = 0; i < words; ++i) {
    if (i) out += ' ';
    out += kWords[(seed * 7 + i * 13) % (sizeof(kWords) / sizeof(kWords[0]))];
  }
  return out + ".";
}

Json envelope(Json data, const char* state, int seed) {
  Json e = Json::object();
  e["data"] = std::move(data);
  e["state"] = state;
  // The remainder keeps the day between 1 and 9, so the literal "0" before it always gives two
  // digits: seed 63 yields 2024-03-01. The two timestamps differ in form on purpose of coverage:
  // this one ends in Z, the next has no zone.
  e["created_at"] = "2024-03-0" + std::to_string(1 + seed % 9) + "T09:00:00.000Z";
  e["updated_at"] = "2024-03-0" + std::to_string(1 + seed % 9) + "T09:05:00.250";
  return e;
}

std::string makeStoredNote(int seed) {
  Json segments = Json::array();
  Json speakers = Json::array();
  for (int i = 0; i < 135; ++i) {
    Json s = Json::object();
    s["start"] = i * 4.25;
    s["end"] = i * 4.25 + 4.0;
    s["text"] = sentence(seed + i, 18);
    segments.push_back(s);
    // Even indexes only, so 68 speaker entries stand beside 135 transcript segments. They start
    // 8.5 apart and last 8.0, hence never overlap.
    if (i % 2 == 0) {
      Json d = Json::object();
      d["speaker"] = "SPEAKER_" + std::to_string(i % 3);
      // The same remainder picks the label, so the name appears on SPEAKER_0 entries and the field
      // is absent on the others.
      if (i % 3 == 0) d["speakerName"] = "Ann";
      d["text"] = sentence(seed + i, 14);
      d["start"] = i * 4.25;
      d["end"] = i * 4.25 + 8.0;
      speakers.push_back(d);
    }
  }
  Json transcript = Json::object();
  transcript["language"] = "en";
  transcript["segments"] = segments;
  transcript["audio_url"] = "https://storage.local/audio/" + std::to_string(seed) + ".m4a";
  transcript["audio_duration_seconds"] = 680.5;
  transcript["stt_provider"] = "stt";
  transcript["stt_model"] = "large";
  transcript["was_fallback"] = false;

  std::string summaryText;
  // This text is reused as the body of the e-mail, key notes, podcast script and one template, so
  // changing its length shifts the note's size several times over.
  for (int i = 0; i < 20; ++i) summaryText += "- " + sentence(seed * 3 + i, 16) + "\n";
  Json summary = Json::object();
  summary["language"] = "en";
  summary["summary"] = summaryText;
  summary["audio_url"] = "https://storage.local/summary/" + std::to_string(seed) + ".mp3";
  summary["llm_provider"] = "llm";
  summary["llm_model"] = "m1";

  Json quiz = Json::array();
  for (int i = 0; i < 10; ++i) {
    // A braced list becomes a JSON object here because its elements are all pairs that begin with
    // a string; an element of another shape would turn the whole into an array.
    quiz.push_back(Json{{"question", sentence(seed + i, 12)},
                        {"options", Json::array({sentence(i, 4), sentence(i + 1, 4), sentence(i + 2, 4), sentence(i + 3, 4)})},
                        {"correct_answer", sentence(i, 4)},
                        {"explanation", sentence(seed + i, 20)},
                        {"hint", sentence(i, 6)}});
  }
  Json cards = Json::array();
  for (int i = 0; i < 15; ++i) {
    cards.push_back(Json{{"front", sentence(seed + i, 8)}, {"back", sentence(seed + i + 1, 16)}, {"topic", "planning"}});
  }
  Json todos = Json::array();
  for (int i = 0; i < 10; ++i) {
    todos.push_back(Json{{"id", "todo-" + std::to_string(i)}, {"task", sentence(seed + i, 10)}, {"completed", i % 3 == 0},
                         {"priority", "medium"}});
  }

  Json outputs = Json::object();
  outputs["SUMMARY"] = envelope(summary, "COMPLETED", seed);
  outputs["TRANSCRIPT"] = envelope(transcript, "COMPLETED", seed);
  outputs["DIARIZATION"] = envelope(Json{{"segments", speakers}, {"language", "en"}}, "COMPLETED", seed);
  outputs["QUIZ"] = envelope(Json{{"quiz_questions", quiz}, {"language", "en"}}, "COMPLETED", seed);
  outputs["FLASHCARDS"] = envelope(Json{{"flashcards", cards}, {"language", "en"}}, "COMPLETED", seed);
  outputs["TODOLIST"] = envelope(Json{{"todo_items", todos}, {"language", "en"}}, "COMPLETED", seed);
  outputs["EMAIL"] = envelope(Json{{"subject", sentence(seed, 6)}, {"body", summaryText}, {"recipients", Json::array({"a@example.com"})}},
                              "COMPLETED", seed);
  outputs["KEYNOTE"] = envelope(Json{{"content", summaryText}, {"language", "en"}}, "COMPLETED", seed);
  outputs["SUMMARY_PODCAST"] = envelope(Json{{"audio_url", "https://storage.local/podcast.mp3"}, {"duration_seconds", 300}, {"script", summaryText}},
                                        "COMPLETED", seed);
  outputs["READ_ALOUD"] = envelope(Json{{"audio_url", "https://storage.local/read.mp3"}, {"source_output_type", "SUMMARY"}, {"voice", "v1"}},
                                   "PROCESSING", seed);
  // Templates sit one level deeper than the other outputs: a plain map by name, whose entries
  // carry their own envelopes. One is left in PROCESSING so that both states occur here.
  outputs["TEMPLATES"] = Json{{"meeting", envelope(Json{{"summary", summaryText}}, "COMPLETED", seed)},
                              {"lecture", envelope(Json{{"summary", sentence(seed, 40)}}, "PROCESSING", seed)}};

  Json note = Json::object();
  note["id"] = "note-" + std::to_string(seed);
  note["user_id"] = "user-1";
  note["state"] = "COMPLETED";
  note["title"] = sentence(seed, 5);
  note["input"] = Json{{"local_path", "rec_" + std::to_string(seed) + ".m4a"},
                       {"external_path", "users/user-1/rec.m4a"},
                       {"duration_seconds", 680},
                       {"is_recording", true},
                       {"type", "audio_recording"}};
  // Creation time is a map of seconds and nanoseconds while the update time is a string with
  // microseconds, so reading a note meets both shapes.
  note["created_at"] = Json{{"_seconds", 1'709'280'000 + seed}, {"_nanoseconds", 123'456'789}};
  note["updated_at"] = "2024-03-01T09:30:00.123456Z";
  note["outputs"] = outputs;
  note["lang"] = "en";
  note["is_favorite"] = seed % 2 == 0;
  note["folder_id"] = "folder-1";
  note["is_processing_error"] = false;
  note["shared_with_emails"] = Json::array({"b@example.com"});
  note["summary_length"] = "medium";
  note["is_sample_note"] = false;
  // dump() without an indent writes compact JSON, so the byte counts include no layout whitespace.
  return note.dump();
}

struct Fixture {
  std::vector<std::string> texts;
  std::size_t bytesPerPass = 0;

  Fixture() {
    for (int i = 0; i < kDistinctTexts; ++i) texts.push_back(makeStoredNote(i));
    // Sums the texts in the order the benchmarks read them, since their lengths can differ and
    // 10,000 is no multiple of 64. Keep this index in step with the loops below.
    for (int i = 0; i < kNotesPerPass; ++i) bytesPerPass += texts[i % kDistinctTexts].size();
    // Goes to stderr, apart from the results that the benchmark library prints to stdout. KB here
    // means 1024 bytes, MB a million.
    std::fprintf(stderr, "fixture: %d notes per pass, %.1f KB per note on average, %.1f MB per pass\n", kNotesPerPass,
                 static_cast<double>(bytesPerPass) / kNotesPerPass / 1024.0, static_cast<double>(bytesPerPass) / 1e6);
  }
};

const Fixture& fixture() {
  // Built on the first call and then reused. The benchmarks call fixture() before their timed
  // loops, so building it is never measured.
  static const Fixture f;
  return f;
}

// The baseline: its time subtracted from that of BM_ParseIntoNotes estimates what building the
// records adds. Freeing the parsed tree falls inside the timed loop as well.
void BM_ParseJsonOnly(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    for (int i = 0; i < kNotesPerPass; ++i) {
      Json json = Json::parse(f.texts[i % kDistinctTexts]);
      benchmark::DoNotOptimize(json);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytesPerPass));
  state.SetItemsProcessed(state.iterations() * kNotesPerPass);
}

void BM_ParseIntoNotes(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    for (int i = 0; i < kNotesPerPass; ++i) {
      // The parsed map is a temporary, so its destruction is part of the measured time.
      Note note = Note::fromMap(Json::parse(f.texts[i % kDistinctTexts]));
      benchmark::DoNotOptimize(note);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytesPerPass));
  state.SetItemsProcessed(state.iterations() * kNotesPerPass);
}

// The record-building share alone: notes read from already parsed maps (copying payloads).
void BM_NotesFromParsedMaps(benchmark::State& state) {
  const auto& f = fixture();
  std::vector<Json> parsed;
  // Parsed ahead of the timed loop, one map per distinct text, which leaves only record building
  // to measure.
  for (const auto& t : f.texts) parsed.push_back(Json::parse(t));
  for (auto _ : state) {
    for (int i = 0; i < kNotesPerPass; ++i) {
      // The maps serve again within a pass and in later iterations, so they must not be moved
      // from.
      Note note = Note::fromMap(parsed[i % kDistinctTexts]);
      benchmark::DoNotOptimize(note);
    }
  }
  // No text is parsed in this loop; the byte count is that of the source texts, which keeps the
  // rate comparable with the other two.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytesPerPass));
  state.SetItemsProcessed(state.iterations() * kNotesPerPass);
}

// One iteration is a whole pass of 10,000 notes, so the two-second minimum lets more passes enter
// the average.
BENCHMARK(BM_ParseJsonOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseIntoNotes)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NotesFromParsedMaps)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
