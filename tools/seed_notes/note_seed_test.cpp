// The seeded library reads as App reads stored notes, looks like a real user's, and lands in the
// back end in full.
#include "note_seed.hpp"

#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"
#include "tess/backend/document_db.hpp"
#include "tess/backend/server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>

namespace tess::bench {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Fixed rather than read from the clock, so every run seeds the same dates: 1'780'000'000 seconds
// times 1'000'000.
constexpr std::int64_t kNow = 1'780'000'000LL * 1'000'000;  // microseconds
constexpr std::int64_t kDay = 24LL * 3600 * 1'000'000;

// The store's timestamps as the readers see them: {"seconds", "nanos"}.
ordered_json asRead(const json& value) {
  // Only an object whose sole key is "$ts" is unwrapped; one with further keys is walked as an
  // ordinary map. Going through dump and parse carries the value from json, which sorts its keys,
  // into ordered_json.
  if (value.is_object() && value.size() == 1 && value.contains("$ts")) return ordered_json::parse(value["$ts"].dump());
  if (value.is_object()) {
    ordered_json out = ordered_json::object();
    for (const auto& [k, v] : value.items()) out[k] = asRead(v);
    return out;
  }
  if (value.is_array()) {
    ordered_json out = ordered_json::array();
    for (const auto& v : value) out.push_back(asRead(v));
    return out;
  }
  return ordered_json::parse(value.dump());
}

// Joins the two parts of a stored time into microseconds: 5 seconds and 250'000'000 nanos give
// 5'250'000. Anything finer than a microsecond is dropped by the integer division.
std::int64_t micros(const json& stored) {
  return stored["$ts"]["seconds"].get<std::int64_t>() * 1'000'000 + stored["$ts"]["nanos"].get<std::int64_t>() / 1000;
}

// Leaves folders at its default of 6 and the marker off; the tests' counts of six folders rest on
// that default.
SeedOptions options(int notes = 1000, std::uint64_t seed = 7) {
  SeedOptions o;
  o.uid = "guest-uid-1";
  o.notes = notes;
  o.seed = seed;
  o.nowMicros = kNow;
  return o;
}

TEST(NoteSeed, EveryNoteReadsAsAppReadsStoredNotes) {
  const auto docs = makeSeedDocuments(options());
  std::set<std::string> folderIds, noteIds, kinds;
  // Starting at kNow makes the first note prove that it lies before "now"; from then on each note
  // must be strictly older than the one before it, so equal times fail too.
  std::int64_t previous = kNow;
  int notes = 0, failed = 0;
  double words = 0, heardSeconds = 0;
  for (const auto& doc : docs) {
    if (doc.path.rfind("folders/", 0) == 0) {
      // Folders come first in the list, so this set is complete before the first note's folder id
      // is looked up in it.
      folderIds.insert(doc.data["id"].get<std::string>());
      continue;
    }
    ++notes;
    SCOPED_TRACE(doc.path);
    app::Note note = app::Note::fromMap(asRead(doc.data));
    EXPECT_EQ(doc.path, "notes/" + note.id);
    // insert reports false for an id already present, so a duplicate note id fails here.
    EXPECT_TRUE(noteIds.insert(note.id).second);
    EXPECT_EQ(note.userId, "guest-uid-1");
    kinds.insert(std::string(note.input.type()));
    if (note.folderId) {
      EXPECT_TRUE(folderIds.count(*note.folderId));
    }
    // Newest first, none in the future.
    const std::int64_t created = micros(doc.data["created_at"]);
    EXPECT_LT(created, previous);
    previous = created;
    // A failed note has no outputs, so it leaves the loop before the transcript checks and adds
    // nothing to the word or time totals.
    if (note.state == app::NoteState::error) {
      ++failed;
      EXPECT_TRUE(note.isProcessingError);
      EXPECT_TRUE(note.outputs.empty());
      continue;
    }
    ASSERT_EQ(note.state, app::NoteState::completed);
    const auto* transcript = note.outputFor(app::NoteOutputType::transcript);
    // ASSERT rather than EXPECT, because the next lines dereference the pointer and going on with
    // null would crash the test.
    ASSERT_NE(transcript, nullptr);
    auto data = app::transcriptionData(*transcript);
    ASSERT_TRUE(data);
    ASSERT_FALSE(data->segments.empty());
    const auto* summary = note.outputFor(app::NoteOutputType::summary);
    ASSERT_NE(summary, nullptr);
    EXPECT_GT(summary->data->get()["summary"].get<std::string>().size(), 200u);
    // Words are counted as spaces plus one for each segment: "we met today" has two spaces and
    // gives three.
    for (const auto& s : data->segments) words += static_cast<double>(std::count(s.text.begin(), s.text.end(), ' ') + 1);
    heardSeconds += transcript->data->get()["audio_duration_seconds"].get<double>();
  }
  EXPECT_EQ(notes, 1000);
  EXPECT_EQ(folderIds.size(), 6u);
  EXPECT_EQ(kinds, (std::set<std::string>{"audio_recording", "meeting_recording", "youtube_video_link", "document", "text",
                                          "podcast_episode"}));
  EXPECT_GT(failed, 0);
  EXPECT_LT(failed, 100);
  // Transcripts as long as speech: about 140 words a minute.
  EXPECT_NEAR(words / (heardSeconds / 60), 140, 20);
  // A thousand notes over roughly two years.
  EXPECT_GT(kNow - previous, 365 * kDay);
  EXPECT_LT(kNow - previous, 3 * 365 * kDay);
}

TEST(NoteSeed, TheSameSeedGivesTheSameLibrary) {
  const auto a = makeSeedDocuments(options(50, 3));
  const auto b = makeSeedDocuments(options(50, 3));
  const auto c = makeSeedDocuments(options(50, 4));
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].path, b[i].path);
    EXPECT_EQ(a[i].data, b[i].data);
  }
  // The last document is a note, since notes follow folders, so this shows that another seed
  // changes the note ids.
  EXPECT_NE(a.back().path, c.back().path);
}

TEST(NoteSeed, TheWholeLibraryLandsInTheBackEnd) {
  std::random_device rd;
  // The random suffix keeps runs that share the temporary folder out of each other's database.
  const auto dir = std::filesystem::temp_directory_path() / ("tess-seed-test-" + std::to_string(rd()));
  backend::Server server;
  server.start(dir, 0);
  const auto docs = makeSeedDocuments(options(1200));  // more than two commits' worth
  // 1200 notes and 6 folders: the count returned has to be 1206, not just the number of notes.
  EXPECT_EQ(writeSeedDocuments(server.documents(), docs), static_cast<int>(docs.size()));
  json mine{{"collection", "notes"}, {"where", json::array({json{{"field", "user_id"}, {"op", "=="}, {"value", "guest-uid-1"}}})}};
  EXPECT_EQ(server.documents().query("velmoro", mine).size(), 1200u);
  mine["collection"] = "folders";
  EXPECT_EQ(server.documents().query("velmoro", mine).size(), 6u);
  // The last document belongs to the final batch, so finding it unchanged shows that the remainder
  // after the full batches was written as well.
  auto stored = server.documents().get("velmoro", docs.back().path);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->data, docs.back().data);
  // The server is stopped before its folder is deleted. The error code overload keeps a failed
  // clean-up from throwing and failing the test.
  server.stop();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace tess::bench
