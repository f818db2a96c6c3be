// Stuck uploads and recent transcript languages.
#include "notes_test_support.hpp"

#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/features/notes/providers/note_lookups.hpp"

namespace tess::app::test {
namespace {

// Runs two note lookups, stuckUploads and recentNoteLanguages, against the fixture's store. Each
// test writes notes with putNote, settles the lookup's future and compares the complete ordered
// result. The number passed to noteDoc after the state sets that order: notes with higher numbers
// come first.
class NoteLookupsTest : public NotesFixture {};

TEST_F(NoteLookupsTest, StuckUploadsFollowTheFlagAndSkipForeignPaths) {
  auto audio = [](const std::string& path) {
    return nlohmann::json{{"input", {{"type", "audio_recording"}, {"local_path", path}}}};
  };
  putNote("up", noteDoc("u1", "UPLOADING", 5, audio("recording_1.m4a")));
  putNote("foreign", noteDoc("u1", "UPLOADING", 6, audio("/other-device/recording_2.m4a")));
  auto net = audio("recording_3.m4a");
  // This message makes an ERROR note count as stuck when the flag is on; the "file is empty" error
  // below does not.
  net["error"] = "The network connection was lost.";
  putNote("net", noteDoc("u1", "ERROR", 7, net));
  auto empty = audio("recording_4.m4a");
  empty["error"] = "file is empty";
  putNote("empty", noteDoc("u1", "ERROR", 8, empty));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  auto isForeign = [](const std::string& p) { return p.rfind("/other-device/", 0) == 0; };
  // Joining the ids in result order lets one string comparison check both membership and order.
  auto ids = [](const std::vector<Note>& ns) {
    std::string out;
    for (const auto& n : ns) out += n.id + " ";
    return out;
  };
  // "net" (7) precedes "up" (5); "foreign" drops out although it is still UPLOADING.
  EXPECT_EQ(ids(settle(stuckUploads(std::string("u1"), *repo_, true, isForeign))), "net up ");
  EXPECT_EQ(ids(settle(stuckUploads(std::string("u1"), *repo_, false, isForeign))), "up ");
  EXPECT_TRUE(settle(stuckUploads(std::nullopt, *repo_, true, isForeign)).empty());
}

TEST_F(NoteLookupsTest, RecentLanguagesAreSupportedDistinctAndCachedSixHours) {
  auto withLanguage = [](const std::string& lang) {
    return nlohmann::json{{"outputs", {{"TRANSCRIPT", {{"state", "COMPLETED"}, {"data", {{"language", lang}, {"segments", nlohmann::json::array()}}}}}}}};
  };
  putNote("a", noteDoc("u1", "COMPLETED", 4, withLanguage("de")));
  putNote("b", noteDoc("u1", "COMPLETED", 3, withLanguage("xx-unknown")));
  putNote("c", noteDoc("u1", "COMPLETED", 2, withLanguage("de")));
  putNote("d", noteDoc("u1", "COMPLETED", 1, withLanguage("fr")));
  auto prefs = PreferencesStore::inMemory();
  const DateTime now = DateTime::fromMillisecondsSinceEpoch(1'800'000'000'000, true);
  // "de" occurs at 4 and 2 but is listed once, and the unsupported code at 3 is skipped.
  EXPECT_EQ(settle(recentNoteLanguages(std::string("u1"), *repo_, prefs, now)), (std::vector<std::string>{"de", "fr"}));
  putNote("e", noteDoc("u1", "COMPLETED", 9, withLanguage("es")));
  // 21,599 seconds is one second short of six hours, so the cached list still hides the newer "es"
  // note.
  const DateTime later = DateTime::fromMillisecondsSinceEpoch(1'800'000'000'000 + 21'599'000, true);
  EXPECT_EQ(settle(recentNoteLanguages(std::string("u1"), *repo_, prefs, later)), (std::vector<std::string>{"de", "fr"}));
  const DateTime stale = DateTime::fromMillisecondsSinceEpoch(1'800'000'000'000 + 21'600'000, true);
  // At exactly 21,600 seconds the cache has expired, and the notes are read again.
  EXPECT_EQ(settle(recentNoteLanguages(std::string("u1"), *repo_, prefs, stale)), (std::vector<std::string>{"es", "de", "fr"}));
}

}  // namespace
}  // namespace tess::app::test
