/*
 * Exercises the account functions over HTTP against a server with note, account and onboarding
 * handlers registered: outgoing mail, shares kept on attendees, account deletion, usage stats and
 * sign-in codes. Tests build their state through the functions or by direct commits, act through
 * the wire, and then inspect the documents, the outbox file or the storage. The deletion tests
 * also open the SQLite file and walk the storage folders themselves, so that leftovers the server
 * would not report still show. Several of them set up a second user whose data must survive, which
 * catches a deletion that takes too much.
 */
#include "tess/backend/functions/account_functions.hpp"
#include "tess/backend/functions/onboarding_pages.hpp"

#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "tess/backend/api_error.hpp"
#include "tess/backend/document_db.hpp"
#include "tess/backend/object_store.hpp"
#include "tess/backend/functions/note_functions.hpp"
#include "tess/runtime/user_storage.hpp"
#include "wire_client.hpp"

namespace tess::backend::test {
namespace {

using nlohmann::json;

class AccountFunctionsTest : public BackendTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, since the registrations below dereference server_.
    BackendTest::SetUp();
    registerNoteFunctions(*server_);
    registerAccountFunctions(*server_);
    registerOnboardingPages(*server_);
  }
  // A test picks result or error by the outcome it expects, and then reads on inside that part of
  // the reply.
  json result(const std::string& f, const json& d, const Session& s) { return call(f, d, s.idToken)["result"]; }
  json error(const std::string& f, const json& d, const Session& s) { return call(f, d, s.idToken)["error"]; }
  // Parses one JSON object per line, in file order, so an index into the result is the order of
  // sending. A file that does not exist gives an empty list.
  std::vector<json> outbox() {
    std::vector<json> lines;
    std::ifstream in(dir_ / "outbox.jsonl");
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }
  // Creates a note through the function and then commits the finished state directly, so no
  // summary job has to run. The summary "Decisions made" and the title "Sync" are fixed values
  // that the mail and stats tests compare against.
  std::string completedNote(const Session& s, json inputExtra = json::object()) {
    std::string id = result("createNote", json{{"type", "text"}, {"content", "one two three four"}, {"noteTitle", "Sync"}}, s)["noteId"];
    json fields{{"state", "COMPLETED"}, {"outputs.SUMMARY", json{{"state", "COMPLETED"}, {"data", json{{"summary", "Decisions made"}}}}}};
    // Keys are dotted paths: "input.attendees" is read back later as data["input"]["attendees"].
    for (auto it = inputExtra.begin(); it != inputExtra.end(); ++it) fields["input." + it.key()] = it.value();
    server_->documents().commit(kNotesDatabase, {DocumentWrite{DocumentWrite::Kind::update, "notes/" + id, fields}});
    return id;
  }

  static constexpr const char* kBucket = "tessivane-local.appspot.com";
  // A direct upload as the app sends one.
  WireResponse upload(const Session& s, const std::string& path, const std::string& bytes, const std::string& type) {
    // The request runs on a Wire built for it and not on wire_ itself, which the test thread uses
    // at the same time in the deletion race.
    return Wire(*wire_).request("POST", std::string("/storage/v0/b/") + kBucket + "/o?name=" + path, bytes,
                                {{"Authorization", "Bearer " + s.idToken}, {"Content-Type", type}});
  }
  // A resumable upload of 20 bytes with its first 10 sent: its id.
  std::string unfinishedUpload(const Session& s, const std::string& path) {
    // The declared size of 20 is what keeps the upload open after 10 bytes. A further PUT of 10
    // bytes at offset 10 would complete it.
    auto start = wire_->post(std::string("/storage/v0/b/") + kBucket + "/uploads", json{{"name", path}, {"size", 20}}, s.idToken);
    EXPECT_EQ(start.status, 200) << start.body;
    const std::string id = start.json().value("uploadId", "");
    EXPECT_EQ(wire_->request("PUT", "/storage/v0/uploads/" + id + "?offset=0", "0123456789", {{"Authorization", "Bearer " + s.idToken}}).status, 200);
    return id;
  }
  // A multipart upload of a 10-byte file as the app starts one for a document: the initiate result.
  json startParts(const Session& s, const std::string& note, const std::string& name, const std::string& type) {
    // The size of 10 matches the body "0123456789" that the tests send as the single part.
    return call("initiateR2MultipartUpload", json{{"noteId", note}, {"fileName", name}, {"contentType", type}, {"fileSize", 10}},
                s.idToken)["result"];
  }
  static std::string target(const std::string& url) { return url.substr(url.find('/', std::string("http://").size())); }
  // What the storage keeps of a user: rows that name it (objects, uploads, multipart uploads and
  // their parts), files of its uploads, and any stored file no row names.
  std::vector<std::string> storedTraces(const std::string& uid, const std::set<std::string>& uploadIds) {
    // Every entry starts with its kind and a colon. One test counts entries by the text before
    // that colon, so the labels are part of what it checks.
    std::vector<std::string> found;
    sqlite3* db = nullptr;
    // A separate read-only connection sees what was committed to the file and cannot alter it.
    EXPECT_EQ(sqlite3_open_v2((dir_ / "backend.sqlite3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // Runs a query with one text argument and files each row under the given label. The first
    // column must not be null, as it is turned into a string directly.
    auto rows = [&](const std::string& what, const std::string& sql, const std::string& arg) {
      sqlite3_stmt* st = nullptr;
      EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
      // SQLITE_TRANSIENT makes SQLite take its own copy of the text. One bind is enough for the
      // queries that use ?1 twice.
      sqlite3_bind_text(st, 1, arg.c_str(), -1, SQLITE_TRANSIENT);
      std::vector<std::string> out;
      while (sqlite3_step(st) == SQLITE_ROW) out.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
      sqlite3_finalize(st);
      for (const auto& r : out) found.push_back(what + ": " + r);
      return out;
    };
    // instr gives a position counted from 1, or 0 if the text is absent, so this finds the id
    // anywhere in a path and not just in the owner's place.
    rows("object", "SELECT bucket || '/' || path FROM objects WHERE instr(path, ?1) > 0", uid);
    rows("upload", "SELECT id FROM uploads WHERE uid = ?1 OR instr(path, ?1) > 0", uid);
    rows("multipart upload", "SELECT id FROM mp_uploads WHERE uid = ?1 OR instr(path, ?1) > 0", uid);
    // Parts are looked up by upload id, so the caller has to collect the ids before the account is
    // deleted.
    for (const auto& id : uploadIds) rows("part", "SELECT upload_id FROM mp_parts WHERE upload_id = ?1", id);
    // Collects the blob names of every user's objects. A file without a row cannot be tied to a
    // user, so any such file counts as a trace, whoever stored it.
    std::set<std::string> blobs;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT blob FROM objects", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) blobs.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    // Statements are finalized before the close, because sqlite3_close refuses a connection that
    // still has open ones.
    sqlite3_finalize(st);
    sqlite3_close(db);
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "objects"))
      if (!blobs.count(entry.path().filename().string())) found.push_back("file without its row: " + entry.path().string());
    // Unfinished uploads keep their bytes outside the objects folder, under the upload id, so they
    // are looked for by name.
    for (const auto& id : uploadIds)
      for (const char* folder : {"uploads", "multipart"})
        if (std::filesystem::exists(dir_ / folder / id)) found.push_back(std::string(folder) + " file: " + id);
    return found;
  }
};

// The request carries no token. The two strings searched for in the body are names the page must
// contain, and a different page name under the same path must give 404.
TEST_F(AccountFunctionsTest, TheOnboardingPageIsServedToAnyOriginWithoutSignIn) {
  auto page = wire_->get("/onboarding/flow.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("__ob3HostMessage"), std::string::npos);
  EXPECT_NE(page.body.find("onboardingChannel"), std::string::npos);
  EXPECT_EQ(wire_->get("/onboarding/other.html").status, 404);
}

// Eight sends are tried and three succeed. The order matters: the repeat limits depend on an
// earlier send, and the outbox is checked by index at the end.
TEST_F(AccountFunctionsTest, EmailsGoToTheOutboxWithTheCodesCallersDistinguish) {
  Session s = signInWith("google.com", "me@example.com");
  std::string plain = completedNote(s);
  // The calendar event id is the one difference between the two notes, and it decides whether the
  // summary may go to another person.
  std::string meeting = completedNote(s, json{{"calendar_event_id", "ev1"}});

  EXPECT_EQ(error("sendDesktopLinkEmail", json{{"email", "nope"}}, s)["status"], "INVALID_ARGUMENT");
  // Sent in mixed case here and expected in lower case in the outbox below.
  EXPECT_EQ(result("sendDesktopLinkEmail", json{{"email", "Me@Example.com"}, {"locale", "en"}, {"source", "x"}}, s)["success"], true);
  json again = error("sendDesktopLinkEmail", json{{"email", "me@example.com"}}, s);
  EXPECT_EQ(again["status"], "RESOURCE_EXHAUSTED");
  // The refusal must tell the caller how long to wait, as a positive number of seconds.
  EXPECT_GT(again["details"]["retryAfterSeconds"].get<int>(), 0);

  // The status alone is not enough here: the caller tells this case from others by the reason in
  // the details.
  json noEvent = error("sendNoteSummaryEmail", json{{"noteId", plain}, {"recipientEmail", "bo@example.com"}}, s);
  EXPECT_EQ(noEvent["details"]["reason"], "noCalendarEvent");
  EXPECT_EQ(result("sendNoteSummaryEmail", json{{"noteId", meeting}, {"recipientEmail", "bo@example.com"}}, s)["success"], true);
  EXPECT_EQ(result("sendSummaryToMyEmail", json{{"noteId", plain}, {"outputType", "summary"}}, s)["success"], true);
  // The same request as the line before, so the refusal comes from the repeat and not from the
  // arguments.
  EXPECT_EQ(error("sendSummaryToMyEmail", json{{"noteId", plain}, {"outputType", "summary"}}, s)["status"], "RESOURCE_EXHAUSTED");
  // A second account that does not own the note. Its recipient and note are the ones that worked
  // above, which leaves the caller as the reason for the refusal.
  EXPECT_EQ(error("sendNoteSummaryEmail", json{{"noteId", meeting}, {"recipientEmail", "bo@example.com"}}, signInWith("google.com", "x@example.com"))["status"],
            "PERMISSION_DENIED");

  auto mail = outbox();
  // Shows that the five refused sends left no mail, and stops the test before the indexing below
  // if the count is wrong.
  ASSERT_EQ(mail.size(), 3u);
  EXPECT_EQ(mail[0]["to"], "me@example.com");
  EXPECT_EQ(mail[1]["to"], "bo@example.com");
  EXPECT_EQ(mail[1]["text"], "Decisions made");
  EXPECT_EQ(mail[2]["subject"], "Sync");
}

TEST_F(AccountFunctionsTest, ASummarySentToAnAttendeeIsKeptOnTheAttendee) {
  Session s = signInWith("google.com", "me@example.com");
  json attendees = json::array({json{{"email", "Bo@Example.com"}, {"display_name", "Bo"}}, json{{"email", "cy@example.com"}}});
  std::string meeting = completedNote(s, json{{"calendar_event_id", "ev1"}, {"attendees", attendees}});
  EXPECT_EQ(result("sendNoteSummaryEmail", json{{"noteId", meeting}, {"recipientEmail", "bo@example.com"}}, s)["success"], true);
  auto doc = server_->documents().get(kNotesDatabase, "notes/" + meeting);
  ASSERT_TRUE(doc);
  const json stored = doc->data["input"]["attendees"];
  // An assertion and not an expectation, since the next lines read element 0.
  ASSERT_EQ(stored[0]["shares"].size(), 1u);
  EXPECT_EQ(stored[0]["shares"][0]["source"], "manual");
  EXPECT_TRUE(stored[0]["shares"][0]["sent_at"].is_string());
  // The share belongs to the matching attendee alone; the other entry must not even gain an empty
  // list.
  EXPECT_FALSE(stored[1].contains("shares"));
}

// Covers the ways a document can belong to an account: by its path, by a user_id field, by lying
// below an owned document, or by naming the user in an access request. Each kind is written first,
// then the account is deleted, and then the losses and the survivors are checked separately.
TEST_F(AccountFunctionsTest, DeletingAnAccountTakesItsDocumentsAndFilesAndNoOneElses) {
  Session gone = anonymous();
  Session stays = anonymous();
  const std::string note = completedNote(gone);
  const std::string other = completedNote(stays);
  auto& docs = server_->documents();
  // The chat message has no user_id and must go because it lies below the user's note. The
  // document whose id is the user's id plus "x" must stay, which catches a path prefix compared
  // without its closing slash. The count of 1 on the other user's note stands for the pending
  // request written just before it.
  docs.commit(kNotesDatabase, {DocumentWrite{DocumentWrite::Kind::set, "users/" + gone.uid, json{{"fcmToken", "t"}, {"customVocabulary", {"Acme"}}}},
                               DocumentWrite{DocumentWrite::Kind::set, "users/" + gone.uid + "/preferences/jargon", json{{"terms", {"Acme"}}}},
                               DocumentWrite{DocumentWrite::Kind::set, "notes/" + note + "/chat/m1", json{{"text", "hi"}}},
                               DocumentWrite{DocumentWrite::Kind::set, "folders/f1", json{{"user_id", gone.uid}}},
                               DocumentWrite{DocumentWrite::Kind::set, "meeting_bots/b1", json{{"user_id", gone.uid}}},
                               DocumentWrite{DocumentWrite::Kind::set, "users/" + gone.uid + "x", json{{"kept", true}}},
                               DocumentWrite{DocumentWrite::Kind::set, "users/" + stays.uid, json{{"fcmToken", "u"}}},
                               DocumentWrite{DocumentWrite::Kind::set, "shared_videos/v1", json{{"note_id", note}, {"user_id", gone.uid}}},
                               DocumentWrite{DocumentWrite::Kind::set, "meeting_briefs/" + gone.uid + "_e1", json{{"user_id", gone.uid}}},
                               // A request to the user's note, and the user's own pending request to another's.
                               DocumentWrite{DocumentWrite::Kind::set, "note_access_requests/" + note + "_" + stays.uid,
                                             json{{"note_id", note}, {"owner_id", gone.uid}, {"requesterUid", stays.uid}, {"status", "pending"}}},
                               DocumentWrite{DocumentWrite::Kind::set, "note_access_requests/" + other + "_" + gone.uid,
                                             json{{"note_id", other}, {"owner_id", stays.uid}, {"requesterUid", gone.uid},
                                                  {"requesterEmail", "gone@example.com"}, {"status", "pending"}}},
                               DocumentWrite{DocumentWrite::Kind::update, "notes/" + other, json{{"pending_access_request_count", 1}}}});
  // What the rules let the user write anywhere else: any collection, any depth, either database.
  docs.commit(kNotesDatabase, {DocumentWrite{DocumentWrite::Kind::set, "scratch/s1", json{{"user_id", gone.uid}}},
                               DocumentWrite{DocumentWrite::Kind::set, "notes/" + other + "/comments/c1",
                                             json{{"user_id", gone.uid}, {"text", "mine"}}},
                               DocumentWrite{DocumentWrite::Kind::set, "scratch/s2", json{{"user_id", stays.uid}}}});
  // The second database gets the same treatment. Both users have a note titled "Quarterly plan"
  // there, so the search rows have to be removed by owner and not by text.
  docs.commit("(default)", {DocumentWrite{DocumentWrite::Kind::set, "users/" + gone.uid + "/settings/app", json{{"theme", "dark"}}},
                            DocumentWrite{DocumentWrite::Kind::set, "notes/d1",
                                          json{{"user_id", gone.uid}, {"title", "Quarterly plan"}, {"state", "COMPLETED"}}},
                            DocumentWrite{DocumentWrite::Kind::set, "notes/d1/outputs/o1", json{{"text", "x"}}},
                            DocumentWrite{DocumentWrite::Kind::set, "notes/d2", json{{"user_id", stays.uid}, {"title", "Quarterly plan"}}}});
  // Leaves the query text unset, so the total covers the user's notes whatever their words are.
  auto searchRows = [&](const std::string& database, const std::string& uid) {
    NoteSearchQuery q;
    q.userId = uid;
    return docs.searchNotes(database, q).total;
  };
  // Without a row before the deletion, the zero expected afterwards would prove nothing.
  ASSERT_EQ(searchRows("(default)", gone.uid), 1);
  // Three objects: one of the deleted user, one of the other user, and one where the deleted id
  // stands a level deeper than the owner's place in the path.
  server_->objects().put("b", "raw-audio-uploads/" + gone.uid + "/" + note + "/a.m4a", "bytes", "audio/mp4", json::object());
  server_->objects().put("b", "raw-audio-uploads/" + stays.uid + "/" + other + "/a.m4a", "bytes", "audio/mp4", json::object());
  server_->objects().put("b", "raw-audio-uploads/x/" + gone.uid + "/a.m4a", "bytes", "audio/mp4", json::object());

  ASSERT_EQ(wire_->post("/auth/delete", json::object(), gone.idToken).status, 200);

  for (const std::string& path : {"users/" + gone.uid, "users/" + gone.uid + "/preferences/jargon", "notes/" + note,
                                 "notes/" + note + "/chat/m1", std::string("folders/f1"), std::string("meeting_bots/b1"),
                                 std::string("shared_videos/v1"), "meeting_briefs/" + gone.uid + "_e1",
                                 "note_access_requests/" + note + "_" + stays.uid, "note_access_requests/" + other + "_" + gone.uid})
    EXPECT_FALSE(docs.get(kNotesDatabase, path)) << path;
  for (const std::string& path : {std::string("scratch/s1"), "notes/" + other + "/comments/c1"})
    EXPECT_FALSE(docs.get(kNotesDatabase, path)) << path;
  for (const std::string& path : {"users/" + gone.uid + "/settings/app", std::string("notes/d1"), std::string("notes/d1/outputs/o1")})
    EXPECT_FALSE(docs.get("(default)", path)) << "(default) " << path;
  // The search index is checked apart from the documents, as a row could outlive the note it was
  // made from.
  EXPECT_EQ(searchRows("(default)", gone.uid), 0);
  EXPECT_EQ(searchRows(kNotesDatabase, gone.uid), 0);
  EXPECT_TRUE(docs.get(kNotesDatabase, "scratch/s2"));
  EXPECT_TRUE(docs.get("(default)", "notes/d2"));
  EXPECT_EQ(searchRows("(default)", stays.uid), 1);
  // The deleted user's own pending request is gone, so the count on the note it asked for must
  // drop from 1 to 0.
  EXPECT_EQ(docs.get(kNotesDatabase, "notes/" + other)->data["pending_access_request_count"], 0);
  EXPECT_FALSE(server_->objects().stat("b", "raw-audio-uploads/" + gone.uid + "/" + note + "/a.m4a"));
  // Another user's data, and a path that only contains the id further down, stay.
  EXPECT_TRUE(docs.get(kNotesDatabase, "notes/" + other));
  EXPECT_TRUE(docs.get(kNotesDatabase, "users/" + stays.uid));
  // Same leading characters as the deleted user's path, but a different document.
  EXPECT_TRUE(docs.get(kNotesDatabase, "users/" + gone.uid + "x"));
  EXPECT_TRUE(server_->objects().stat("b", "raw-audio-uploads/" + stays.uid + "/" + other + "/a.m4a"));
  EXPECT_TRUE(server_->objects().stat("b", "raw-audio-uploads/x/" + gone.uid + "/a.m4a"));
}

// Deletion takes only what the account owns: another user's documents below its documents stay,
// with whatever lies below them.
TEST_F(AccountFunctionsTest, DeletingAnAccountLeavesOtherUsersDocumentsBelowItsOwn) {
  // The other user's documents sit inside a tree owned by the deleted account, at two levels and
  // also under a note.
  Session gone = anonymous();
  Session stays = anonymous();
  const std::string note = completedNote(gone);
  auto& docs = server_->documents();
  // Written as the store once let them be: the other user's document first, the account's above it.
  docs.commit(kNotesDatabase, {DocumentWrite{DocumentWrite::Kind::set, "shared5/parentX/sub/childY", json{{"user_id", stays.uid}}},
                               DocumentWrite{DocumentWrite::Kind::set, "shared5/parentX/sub/childY/log/l1", json{{"text", "theirs"}}},
                               DocumentWrite{DocumentWrite::Kind::set, "shared5/parentX", json{{"user_id", gone.uid}}},
                               DocumentWrite{DocumentWrite::Kind::set, "shared5/parentX/sub/mine", json{{"user_id", gone.uid}}},
                               DocumentWrite{DocumentWrite::Kind::set, "notes/" + note + "/comments/c1", json{{"user_id", stays.uid}}},
                               DocumentWrite{DocumentWrite::Kind::set, "notes/" + note + "/chat/m1", json{{"text", "hi"}}}});
  ASSERT_EQ(wire_->post("/auth/delete", json::object(), gone.idToken).status, 200);
  // The chat message names no user and goes with the note above it.
  for (const std::string& path : {std::string("shared5/parentX"), std::string("shared5/parentX/sub/mine"), "notes/" + note,
                                 "notes/" + note + "/chat/m1"})
    EXPECT_FALSE(docs.get(kNotesDatabase, path)) << path;
  // The log entry names no user either, yet it stays, because the nearest document above it that
  // names an owner is the other user's childY. The comment c1 stays although the note it hangs
  // from is gone.
  for (const std::string& path : {std::string("shared5/parentX/sub/childY"), std::string("shared5/parentX/sub/childY/log/l1"),
                                 "notes/" + note + "/comments/c1"})
    EXPECT_TRUE(docs.get(kNotesDatabase, path)) << path;
}

// A deleted account's words leave the search index's pages and every file of the database, while
// another user's stay searchable.
TEST_F(AccountFunctionsTest, ADeletedAccountsWordsLeaveTheSearchIndexAndTheDatabaseFiles) {
  Session gone = anonymous();
  Session stays = anonymous();
  // Made-up words, so a match in the raw bytes can only come from these notes.
  const std::string word = "qxvzanzibarplan", theirs = "jkwkeepsakeword";
  for (int i = 0; i < 3; ++i)
    result("createNote", json{{"type", "text"}, {"content", word + " and more words " + std::to_string(i)}, {"noteTitle", word}}, gone);
  result("createNote", json{{"type", "text"}, {"content", theirs + " stays"}, {"noteTitle", theirs}}, stays);
  const std::filesystem::path file = dir_ / "backend.sqlite3";
  // The index's pages as one text, read on a connection of the test's own.
  auto indexPages = [&] {
    // Opened afresh on each call, so the pages are read as they stand at that moment, before or
    // after the deletion.
    sqlite3* db = nullptr;
    std::string pages;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // Two index tables are read, one of them for titles. The word was put in both the content and
    // the title of the notes.
    for (const char* table : {"note_search_fts_data", "note_search_title_fts_data"}) {
      sqlite3_stmt* st = nullptr;
      EXPECT_EQ(sqlite3_prepare_v2(db, (std::string("SELECT block FROM ") + table).c_str(), -1, &st, nullptr), SQLITE_OK);
      // Blocks are binary and may contain zero bytes, so the length comes from SQLite and not from
      // a terminator.
      while (sqlite3_step(st) == SQLITE_ROW)
        pages.append(static_cast<const char*>(sqlite3_column_blob(st, 0)), static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return pages;
  };
  auto files = [&] {
    std::string bytes;
    // The write-ahead log is read too, as it can hold pages, including older versions, that are
    // not in the main file. A file that is absent adds nothing.
    for (const char* suffix : {"", "-wal"}) {
      std::ifstream in(file.string() + suffix, std::ios::binary);
      bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return bytes;
  };
  // Both readers must find the word first. Otherwise its absence after the deletion could just
  // mean that they look in the wrong place.
  ASSERT_NE(indexPages().find(word), std::string::npos);
  ASSERT_NE(files().find(word), std::string::npos);

  ASSERT_EQ(wire_->post("/auth/delete", json::object(), gone.idToken).status, 200);

  EXPECT_EQ(indexPages().find(word), std::string::npos);
  EXPECT_EQ(files().find(word), std::string::npos);
  // The other user's word must still be in the index pages, which rules out an index that was
  // simply emptied. The search below shows that it also still works.
  EXPECT_NE(indexPages().find(theirs), std::string::npos);
  NoteSearchQuery q;
  q.userId = stays.uid;
  q.text = theirs;
  EXPECT_EQ(server_->documents().searchNotes(kNotesDatabase, q).total, 1);
}

// Deleting an account takes every file it stored, in each of the users' folders and in both
// buckets (an imported PDF and a photo of text sent in parts as the app sends them), with its
// unfinished uploads: no object, row or file of it is left, and the other user's files stay.
TEST_F(AccountFunctionsTest, DeletingAnAccountLeavesNoObjectRowOrFileOfItsUserInAnyFolder) {
  Session gone = anonymous();
  Session stays = anonymous();
  // Starts with the PNG signature, so the bytes agree with the image type declared for the profile
  // photo.
  const std::string png = "\x89PNG\r\n\x1A\n" + std::string(200, 'p');
  // Stores one object per folder, two finished multipart files, an open resumable upload and an
  // open multipart upload. It returns the four upload ids, which the trace search needs later.
  auto storeEverywhere = [&](const Session& s) {
    const std::string note = completedNote(s);
    std::set<std::string> ids;
    for (const std::string_view folder : user_storage::kFolders) {
      // The photo folder gets an image with a matching type; the other folders get plain bytes.
      const bool photo = folder == user_storage::kProfilePhotos;
      auto up = upload(s, user_storage::userObjectPath(folder, s.uid, note + (photo ? "/me.png" : "/file.bin")), photo ? png : "some bytes",
                       photo ? "image/png" : "application/octet-stream");
      EXPECT_EQ(up.status, 200) << folder << ": " << up.body;
    }
    for (const auto& [name, type] : {std::pair{"imported_a.pdf", "application/pdf"}, std::pair{"imported_b.jpg", "image/jpeg"}}) {
      json init = startParts(s, note, name, type);
      // The path chosen by the server must follow the same rule as a direct upload, with the
      // user's id in the owner's place.
      EXPECT_EQ(init["r2Path"], user_storage::userObjectPath(user_storage::kDocuments, s.uid, note + "/" + name));
      // Sent without a token: the URL handed out at the start is what admits the part.
      auto put = wire_->request("PUT", target(init["parts"][0]["uploadUrl"]), "0123456789");
      EXPECT_EQ(put.status, 200) << put.body;
      // Completion names the part by its number and by the ETag that the PUT answered with.
      json done = call("completeR2MultipartUpload",
                       json{{"noteId", note}, {"r2Path", init["r2Path"]}, {"uploadId", init["uploadId"]}, {"fileSize", 10},
                            {"parts", json::array({json{{"partNumber", 1}, {"etag", put.headers["ETag"]}}})}},
                       s.idToken);
      EXPECT_EQ(done["result"]["success"], true) << done.dump();
      // Ids of finished uploads are kept as well, so that leftover parts or files of theirs would
      // be noticed.
      ids.insert(init["uploadId"].get<std::string>());
    }
    // Unfinished: a resumable upload with half its bytes, and a multipart upload with its part sent.
    ids.insert(unfinishedUpload(s, user_storage::userObjectPath(user_storage::kRecordings, s.uid, note + "/rec.m4a")));
    json open = startParts(s, note, "imported_c.pdf", "application/pdf");
    EXPECT_EQ(wire_->request("PUT", target(open["parts"][0]["uploadUrl"]), "0123456789").status, 200);
    ids.insert(open["uploadId"].get<std::string>());
    return ids;
  };
  // Both users are filled before the deletion, so it runs while the other user's data is in the
  // same tables and folders.
  const auto goneIds = storeEverywhere(gone);
  const auto staysIds = storeEverywhere(stays);
  // One object per folder plus imported_a.pdf and imported_b.jpg. The two open uploads are not
  // objects yet.
  ASSERT_EQ(server_->objects().objectsOfUser(gone.uid).size(), user_storage::kFolders.size() + 2);

  ASSERT_EQ(wire_->post("/auth/delete", json::object(), gone.idToken).status, 200);

  // Compared with an empty list instead of by size, so that a failure prints what was left.
  EXPECT_EQ(storedTraces(gone.uid, goneIds), std::vector<std::string>{});
  std::map<std::string, int> kept;
  for (const auto& trace : storedTraces(stays.uid, staysIds)) ++kept[trace.substr(0, trace.find(':'))];
  // For the user who stays, all three multipart uploads keep a row, but just the open one still
  // has a part and a file. The open resumable upload accounts for the remaining row and file. A
  // stored file without a row would add a further label here and fail the comparison.
  EXPECT_EQ(kept, (std::map<std::string, int>{{"object", int(user_storage::kFolders.size()) + 2},
                                              {"upload", 1},
                                              {"multipart upload", 3},
                                              {"part", 1},
                                              {"uploads file", 1},
                                              {"multipart file", 1}}));
}

// What arrives while an account is deleted, or after, is not kept: a large document whose upload
// finishes as the deletion runs (sent at a few moments around it), the last bytes of an upload and
// the part and completion of a multipart upload started before, and a file the back end writes
// for the user afterwards (the audio of a read-aloud job that was still running).
TEST_F(AccountFunctionsTest, WhatArrivesWhileOrAfterAnAccountIsDeletedIsNotKept) {
  // 12 << 20 is 12,582,912 bytes, large enough for the transfer to take some time while the
  // deletion is requested.
  const std::string document = "%PDF-1.7\n" + std::string(12 << 20, 'd');
  for (int round = 0; round < 4; ++round) {
    Session s = anonymous();
    const std::string note = completedNote(s);
    // The thread uses the session, the note and the document by reference, so it has to be joined
    // before the round ends. The upload's status is not checked, because it may finish before the
    // deletion or be refused after it.
    std::thread sending([&] {
      upload(s, user_storage::userObjectPath(user_storage::kDocuments, s.uid, note + "/imported_big.pdf"), document, "application/pdf");
    });
    // The deletion starts 0, 6, 12 and 18 milliseconds after the thread is launched, to meet the
    // upload at different stages.
    std::this_thread::sleep_for(std::chrono::milliseconds(6 * round));
    ASSERT_EQ(wire_->post("/auth/delete", json::object(), s.idToken).status, 200);
    sending.join();
    // Checked after the join, when both requests have ended. Whichever came first, neither a row
    // nor a stray file may remain.
    EXPECT_EQ(storedTraces(s.uid, {}), std::vector<std::string>{}) << "round " << round;
  }

  Session gone = anonymous();
  const std::string note = completedNote(gone);
  // Both uploads are begun while the account exists, so what is tested next is the continuation
  // and not the start.
  const std::string resumable = unfinishedUpload(gone, user_storage::userObjectPath(user_storage::kRecordings, gone.uid, note + "/rec.m4a"));
  json parts = startParts(gone, note, "imported_d.pdf", "application/pdf");
  ASSERT_EQ(wire_->post("/auth/delete", json::object(), gone.idToken).status, 200);

  // These ten bytes would complete the declared 20. The test asks for a refusal without fixing
  // which status it has.
  EXPECT_NE(wire_->request("PUT", "/storage/v0/uploads/" + resumable + "?offset=10", "0123456789", {{"Authorization", "Bearer " + gone.idToken}}).status, 200);
  // The URL was handed out before the deletion and must no longer admit a part.
  auto put = wire_->request("PUT", target(parts["parts"][0]["uploadUrl"]), "0123456789");
  EXPECT_NE(put.status, 200);
  json done = call("completeR2MultipartUpload",
                   json{{"noteId", note}, {"r2Path", parts["r2Path"]}, {"uploadId", parts["uploadId"]}, {"fileSize", 10},
                        {"parts", json::array({json{{"partNumber", 1}, {"etag", put.headers["ETag"]}}})}},
                   gone.idToken);
  EXPECT_TRUE(done.contains("error")) << done.dump();
  const std::string spoken = user_storage::userObjectPath(user_storage::kGeneratedAudio, gone.uid, note + "/read_aloud_1.mp3");
  // Written straight into the store, with no request or token involved, so the refusal has to come
  // from the store itself, going by the path.
  EXPECT_THROW(server_->objects().put(kBucket, spoken, "ID3 audio", "audio/mpeg", json::object()), ApiError);
  // The ids of both interrupted uploads are passed in, so parts or partial files under them would
  // be found too.
  EXPECT_EQ(storedTraces(gone.uid, {resumable, parts["uploadId"].get<std::string>()}), std::vector<std::string>{});
}

// Groups short checks of the functions' answers, including those for services that cannot be
// reached from here. Some report this inside a normal result and others as an error, and callers
// depend on which.
TEST_F(AccountFunctionsTest, StatsCodesAndWhatThisMachineCannotReach) {
  Session s = anonymous();
  completedNote(s);
  json stats = result("getUsageStats", json{{"userId", s.uid}}, s);
  EXPECT_EQ(stats["notes_created"], 1);
  // Counts the words of the summary "Decisions made", not the four words of the note's content.
  EXPECT_EQ(stats["words_generated"], 2);
  EXPECT_EQ(error("getUsageStats", json{{"userId", "someone-else"}}, s)["status"], "PERMISSION_DENIED");

  json code = result("createWebAuthCode", json::object(), s);
  // The length is fixed at 48 characters, and a second request must give a different code.
  EXPECT_EQ(code["code"].get<std::string>().size(), 48u);
  EXPECT_NE(result("createWebAuthCode", json::object(), s)["code"], code["code"]);

  EXPECT_EQ(result("getSupportedProviders", json::object(), s)["providers"].size(), 2u);
  EXPECT_TRUE(result("getAllIntegrations", json{{"userId", s.uid}}, s)["integrations"].empty());
  // A bot that cannot be sent is a normal result with success false, while stopping an unknown bot
  // on the next line is an error.
  EXPECT_EQ(result("dispatchMeetingBot", json{{"meetingUrl", "https://meet.example/x"}, {"meetingTitle", "Sync"}}, s)["success"], false);
  EXPECT_EQ(error("stopMeetingBot", json{{"botId", "b1"}}, s)["status"], "NOT_FOUND");
  // A null search term is accepted and gives an empty list, not an error.
  EXPECT_EQ(result("searchPodcasts", json{{"searchTerm", nullptr}}, s)["results"], json::array());
  EXPECT_EQ(error("getVideoLinkMetadata", json{{"url", "https://v.example/1"}}, s)["status"], "NOT_FOUND");
}

}  // namespace
}  // namespace tess::backend::test
