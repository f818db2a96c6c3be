/*
 * Drives the folder and note-search callables through the wire and checks both their replies and
 * the documents they leave in the notes database. Each test signs in anonymous users, builds its
 * data through the same callables a client would use, then asserts on the reply, the error status
 * or the stored document. Steps within a test depend on each other: ids returned by early calls
 * feed later ones, and expected totals count the notes created, archived or deleted before them.
 */
#include "tess/backend/functions/folder_functions.hpp"

#include "tess/backend/document_db.hpp"
#include "tess/backend/functions/note_functions.hpp"
#include "wire_client.hpp"

#include <chrono>

namespace tess::backend::test {
namespace {

using nlohmann::json;

// Registers the note functions beside the folder ones, because these tests create, move, archive
// and delete notes as well as folders.
class FolderFunctionsTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    registerNoteFunctions(*server_);
    registerFolderFunctions(*server_);
  }
  // Reads storage directly, bypassing the callables. A missing document comes back as null JSON,
  // so a field comparison on it fails as an ordinary expectation.
  json doc(const std::string& path) {
    auto d = server_->documents().get(kNotesDatabase, path);
    return d ? d->data : json();
  }
  // An error reply has no result, so this gives null: comparing its "success" with true then
  // fails, while converting its missing id to a string throws.
  json result(const std::string& f, const json& d, const Session& s) { return call(f, d, s.idToken)["result"]; }
  // Meant for calls expected to fail: value() needs an object, so a reply without an error throws
  // here instead of giving an empty status.
  std::string status(const std::string& f, const json& d, const Session& s) {
    return call(f, d, s.idToken)["error"].value("status", "");
  }
  std::string textNote(const Session& s, const std::string& content, const std::string& title) {
    return result("createNote", json{{"type", "text"}, {"content", content}, {"noteTitle", title}}, s)["noteId"];
  }
};

TEST_F(FolderFunctionsTest, FolderLifecycle) {
  Session s = anonymous();
  // The spaces around the name are there to be trimmed: "  Work " is stored as "Work".
  json created = result("createFolder", json{{"folderName", "  Work "}, {"color", "teal"}}, s);
  ASSERT_EQ(created["success"], true);
  std::string id = created["folderId"];
  json folder = doc("folders/" + id);
  EXPECT_EQ(folder["name"], "Work");
  EXPECT_EQ(folder["color"], "teal");
  EXPECT_EQ(folder["user_id"], s.uid);
  // A stored null, which a query for folders not deleted matches (a missing field would not).
  ASSERT_TRUE(folder.contains("deleted_at"));
  EXPECT_TRUE(folder["deleted_at"].is_null());

  // Names are unique per user, whatever their case; another user may reuse them.
  EXPECT_EQ(status("createFolder", json{{"folderName", "work"}, {"color", "blue"}}, s), "ALREADY_EXISTS");
  EXPECT_EQ(result("createFolder", json{{"folderName", "Work"}}, anonymous())["success"], true);
  // One case per rule: a name that is blank once trimmed, a name one character too long, and a
  // colour that is not accepted.
  for (const json& bad : {json{{"folderName", "   "}}, json{{"folderName", std::string(102, 'x')}}, json{{"folderName", "A"}, {"color", "red"}}}) {
    EXPECT_EQ(status("createFolder", bad, s), "INVALID_ARGUMENT") << bad.dump();
  }
  // The longest accepted name is 101 characters; the 102 above is the first length refused.
  EXPECT_EQ(result("createFolder", json{{"folderName", std::string(101, 'x')}}, s)["success"], true);

  EXPECT_EQ(result("updateFolderName", json{{"folderId", id}, {"name", "Projects"}}, s)["success"], true);
  EXPECT_EQ(doc("folders/" + id)["name"], "Projects");
  // The order is stored as given: "a" and "b" are not ids of existing notes.
  EXPECT_EQ(result("setFolderNoteOrder", json{{"folderId", id}, {"noteOrder", json::array({"b", "a"})}}, s)["success"], true);
  EXPECT_EQ(doc("folders/" + id)["note_order"], json::array({"b", "a"}));

  // Deleting marks the folder and files its notes back out.
  std::string note = textNote(s, "x", "t");
  result("moveNoteToFolder", json{{"noteId", note}, {"folderId", id}}, s);
  // Shows the note really was in the folder, so that the null after the deletion means something.
  EXPECT_EQ(doc("notes/" + note)["folder_id"], id);
  EXPECT_EQ(result("deleteFolder", json{{"folderId", id}}, s)["success"], true);
  EXPECT_TRUE(doc("folders/" + id)["deleted_at"].contains("$ts"));
  EXPECT_TRUE(doc("notes/" + note)["folder_id"].is_null());
  // The document is still stored, but a folder marked deleted answers as if it did not exist.
  EXPECT_EQ(status("updateFolderName", json{{"folderId", id}, {"name", "Again"}}, s), "NOT_FOUND");
  // The deleted folder's name is free again.
  EXPECT_EQ(result("createFolder", json{{"folderName", "Projects"}}, s)["success"], true);
}

TEST_F(FolderFunctionsTest, AnotherUsersFolderIsRefused) {
  Session owner = anonymous();
  Session stranger = anonymous();
  std::string id = result("createFolder", json{{"folderName", "Mine"}}, owner)["folderId"];
  EXPECT_EQ(status("updateFolderName", json{{"folderId", id}, {"name", "Ours"}}, stranger), "PERMISSION_DENIED");
  EXPECT_EQ(status("deleteFolder", json{{"folderId", id}}, stranger), "PERMISSION_DENIED");
  EXPECT_EQ(status("setFolderNoteOrder", json{{"folderId", id}, {"noteOrder", json::array()}}, stranger), "PERMISSION_DENIED");
  // Sent by the owner, so that the refusal comes from the malformed note id and not from
  // ownership.
  EXPECT_EQ(status("setFolderNoteOrder", json{{"folderId", id}, {"noteOrder", json::array({"../x"})}}, owner), "INVALID_ARGUMENT");
  EXPECT_EQ(doc("folders/" + id)["name"], "Mine");
}

TEST_F(FolderFunctionsTest, SearchMatchesTheCallersNotesPageByPage) {
  Session s = anonymous();
  Session other = anonymous();
  std::vector<std::string> ids;
  // Numbering from 100 keeps every title at three digits, so alphabetical order is also numeric
  // order: "Note 100" to "Note 124".
  for (int i = 0; i < 25; ++i) ids.push_back(textNote(s, "Buy MILK number " + std::to_string(i), "Note " + std::to_string(100 + i)));
  textNote(s, "nothing here", "Zeta");
  textNote(other, "milk too", "Other's");
  // Takes "Note 100" out of the results: 25 milk notes become 24.
  result("archiveNote", json{{"noteId", ids[0]}}, s);

  json first = result("searchNotes", json{{"query", "milk"}, {"limit", 20}, {"offset", 0}, {"sortBy", "date_desc"}}, s);
  EXPECT_EQ(first["total"], 24);
  EXPECT_EQ(first["hasMore"], true);
  ASSERT_EQ(first["notes"].size(), 20u);
  // Stored times leave in the callable form.
  EXPECT_TRUE(first["notes"][0]["created_at"].contains("_seconds"));
  // Offset 20 of 24 leaves 4, and 20 + 4 reaches the total, so nothing more follows.
  json second = result("searchNotes", json{{"query", "milk"}, {"limit", 20}, {"offset", 20}, {"sortBy", "date_desc"}}, s);
  EXPECT_EQ(second["notes"].size(), 4u);
  EXPECT_EQ(second["hasMore"], false);

  // An empty query matches all the caller's unarchived notes: 24 with milk plus "Zeta" make 25.
  // "Note 100" is archived, so "Note 101" comes first.
  json alpha = result("searchNotes", json{{"query", ""}, {"limit", 3}, {"offset", 0}, {"sortBy", "alphabetical"}}, s);
  EXPECT_EQ(alpha["total"], 25);
  EXPECT_EQ(alpha["notes"][0]["title"], "Note 101");
  json typed = result("searchNotes", json{{"query", "milk"}, {"types", json::array({"audio_recording"})}, {"sortBy", "date_asc"}}, s);
  EXPECT_EQ(typed["total"], 0);
  json future = result("searchNotes", json{{"query", "milk"}, {"startDate", "2999-01-01T00:00:00.000Z"}, {"sortBy", "date_asc"}}, s);
  EXPECT_EQ(future["total"], 0);
  EXPECT_EQ(status("searchNotes", json{{"query", "milk"}, {"sortBy", "random"}}, s), "INVALID_ARGUMENT");
}

TEST_F(FolderFunctionsTest, SearchFoldsCaseAndAccentsFindsCjkAndFollowsEveryWrite) {
  Session s = anonymous();
  // Creation order matters: the "*" case below expects these three notes oldest first.
  std::string cafe = textNote(s, "Rendez-vous au Café de Flore", "Paris");
  std::string meeting = textNote(s, "今日の会議録を共有します", "議事");
  std::string plain = textNote(s, "groceries: milk, eggs", "Shopping");
  // Uses call() rather than result() so that a failed search prints its whole reply.
  auto ids = [&](const std::string& query) {
    std::vector<std::string> out;
    json r = call("searchNotes", json{{"query", query}, {"sortBy", "date_asc"}}, s.idToken);
    EXPECT_TRUE(r.contains("result")) << r.dump();
    for (const json& n : r["result"]["notes"]) out.push_back(n["id"]);
    return out;
  };
  // Accents, case and hyphens do not matter, and "mil" finds "milk" by its beginning. CJK
  // characters must be adjacent and in order: 会議録 is in the text, so 会議 matches, but 録議 does not
  // although both characters occur. A stray quote or "*" is plain input, not query syntax that
  // could fail.
  struct Case {
    std::string query;
    std::vector<std::string> expected;
  } cases[] = {{"cafe", {cafe}},           {"CAFÉ", {cafe}},  {"rendez vous", {cafe}}, {"会議", {meeting}},
               {"会議録", {meeting}},      {"議", {meeting}}, {"録議", {}},            {"mil", {plain}},
               {"milk \"eggs", {plain}},  {"*", {cafe, meeting, plain}}};
  for (const auto& c : cases) EXPECT_EQ(ids(c.query), c.expected) << c.query;

  // A rename and a delete reach the index with the write itself; a write that leaves the words
  // (a favourite) keeps the note found and its card current.
  result("updateNoteTitle", json{{"noteId", plain}, {"title", "Weekly errands"}}, s);
  EXPECT_EQ(ids("errands"), std::vector<std::string>{plain});
  EXPECT_TRUE(ids("shopping").empty());
  EXPECT_EQ(ids("weekly eggs"), std::vector<std::string>{plain});  // one word of the title, one of the text
  // Each word occurs in some note, but no single note has both, so nothing matches.
  EXPECT_TRUE(ids("weekly paris").empty());
  result("setNoteFavoriteStatus", json{{"noteId", plain}, {"isFavorite", true}}, s);
  json fav = result("searchNotes", json{{"query", "errands"}}, s)["notes"];
  ASSERT_EQ(fav.size(), 1u);
  EXPECT_EQ(fav[0]["is_favorite"], true);
  result("permanentlyDeleteNote", json{{"noteId", plain}}, s);
  EXPECT_TRUE(ids("milk").empty());
}

// A pasted page or a list of thousands of types is answered at once: a text of too many words is
// refused as an argument (not a server fault), repeated words count once, and types are only the
// note types, each once.
TEST_F(FolderFunctionsTest, SearchBoundsItsWordsAndTypes) {
  Session s = anonymous();
  std::string plain = textNote(s, "groceries: milk, eggs", "Shopping");
  std::string page;
  // All 1,200 words differ, so dropping repeats cannot bring the count down.
  for (int i = 0; i < 1200; ++i) page += "word" + std::to_string(i) + " ";
  int code = 0;
  json refused = call("searchNotes", json{{"query", page}}, s.idToken, &code);
  EXPECT_EQ(code, 400) << refused.dump().substr(0, 300);
  EXPECT_EQ(refused["error"].value("status", ""), "INVALID_ARGUMENT");
  std::string repeated;
  // Also 1,200 words, but only two distinct ones, and the note contains both.
  for (int i = 0; i < 1200; ++i) repeated += i % 2 ? "milk " : "eggs ";
  EXPECT_EQ(result("searchNotes", json{{"query", repeated}}, s)["total"], 1);

  json types = json::array();
  // Half the entries are "text" and the other half are 40,000 different unknown names, so both
  // repeats and unknown types are present in bulk.
  for (int i = 0; i < 80000; ++i) types.push_back(i % 2 ? "text" : "kind" + std::to_string(i));
  const auto started = std::chrono::steady_clock::now();
  json found = result("searchNotes", json{{"query", "milk"}, {"types", types}}, s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(found["total"], 1) << found.dump().substr(0, 300);
  // Dropping the unknown "kind" must not drop the filter: "image" still applies, and the only note
  // is text.
  EXPECT_EQ(result("searchNotes", json{{"query", "milk"}, {"types", json::array({"kind", "image"})}}, s)["total"], 0);
}

}  // namespace
}  // namespace tess::backend::test
