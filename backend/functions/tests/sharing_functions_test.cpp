#include "tess/backend/functions/sharing_functions.hpp"

#include <fstream>
#include <vector>

#include "tess/backend/document_db.hpp"
#include "tess/backend/functions/note_functions.hpp"
#include "wire_client.hpp"

namespace tess::backend::test {
namespace {

using nlohmann::json;

class SharingFunctionsTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    registerNoteFunctions(*server_);
    registerSharingFunctions(*server_);
  }
  json note(const std::string& id) {
    auto d = server_->documents().get(kNotesDatabase, "notes/" + id);
    return d ? d->data : json();
  }
  json result(const std::string& f, const json& d, const Session& s) { return call(f, d, s.idToken)["result"]; }
  std::string status(const std::string& f, const json& d, const Session& s) {
    return call(f, d, s.idToken)["error"].value("status", "");
  }
  std::vector<json> sharingOutbox() {
    std::vector<json> out;
    std::ifstream in(dir_ / "outbox.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  std::string completedNote(const Session& s, json input = json{{"type", "text"}, {"content", "Agenda"}}) {
    input["noteTitle"] = "Weekly";
    std::string id = result("createNote", input, s)["noteId"];
    DocumentWrite w{DocumentWrite::Kind::update, "notes/" + id,
                    json{{"state", "COMPLETED"}, {"outputs.SUMMARY", json{{"state", "COMPLETED"}, {"data", json{{"summary", "Short"}}}}}}};
    server_->documents().commit(kNotesDatabase, {w});
    return id;
  }
};

TEST_F(SharingFunctionsTest, InvitedViewerSeesTheNoteOthersDoNot) {
  Session owner = signInWith("google.com", "owner@example.com");
  Session invited = signInWith("google.com", "Bea@Example.com");
  Session stranger = signInWith("google.com", "cy@example.com");
  std::string id = completedNote(owner);

  EXPECT_EQ(status("shareNoteWithUser", json{{"noteId", id}, {"email", "not an address"}}, owner), "INVALID_ARGUMENT");
  EXPECT_TRUE(sharingOutbox().empty());
  EXPECT_EQ(status("shareNoteWithUser", json{{"noteId", id}, {"email", "bea@example.com"}}, stranger), "PERMISSION_DENIED");
  EXPECT_EQ(result("shareNoteWithUser", json{{"noteId", id}, {"email", "BEA@example.com"}}, owner)["success"], true);
  EXPECT_EQ(note(id)["shared_with_emails"], json::array({"bea@example.com"}));
  // The invitation goes out once, to the address as stored, with the note's link.
  EXPECT_EQ(result("shareNoteWithUser", json{{"noteId", id}, {"email", "bea@example.com"}}, owner)["success"], true);
  std::vector<json> mails = sharingOutbox();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0]["to"], "bea@example.com");
  EXPECT_NE(mails[0]["text"].get<std::string>().find("\"Weekly\""), std::string::npos);
  EXPECT_NE(mails[0]["link"].get<std::string>().find("/web/notes/" + id), std::string::npos);

  json cards = result("listSharedNotes", json{{"limit", 50}}, invited)["cards"];
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]["id"], id);
  EXPECT_EQ(cards[0]["role"], "viewer");
  EXPECT_EQ(cards[0]["input_type"], "text");
  json viewer = result("getNoteForViewer", json{{"noteId", id}}, invited);
  EXPECT_EQ(viewer["note"]["outputs"]["SUMMARY"]["data"]["summary"], "Short");
  EXPECT_TRUE(viewer["note"]["created_at"].contains("_seconds"));
  EXPECT_EQ(viewer["canEditContent"], false);
  json owners = result("resolveSharedNoteOwners", json::object(), invited);
  EXPECT_TRUE(owners["labels"].contains(owner.uid));

  EXPECT_EQ(status("getNoteForViewer", json{{"noteId", id}}, stranger), "PERMISSION_DENIED");
  EXPECT_EQ(status("getNote", json{{"noteId", id}, {"videoId", nullptr}}, stranger), "NOT_FOUND");
  EXPECT_TRUE(result("listSharedNotes", json{{"limit", 50}}, stranger)["cards"].empty());

  EXPECT_EQ(result("leaveSharedNote", json{{"noteId", id}}, invited)["success"], true);
  EXPECT_EQ(note(id)["shared_with_emails"], json::array());
  EXPECT_EQ(status("leaveSharedNote", json{{"noteId", id}}, invited), "NOT_FOUND");
}

TEST_F(SharingFunctionsTest, AccessRequestsWaitForTheOwner) {
  Session owner = signInWith("google.com", "owner@example.com");
  Session asker = signInWith("google.com", "asker@example.com");
  std::string id = completedNote(owner);
  EXPECT_EQ(result("requestNoteAccess", json{{"noteId", id}}, owner)["status"], "already_has_access");
  EXPECT_EQ(result("requestNoteAccess", json{{"noteId", id}}, asker)["status"], "pending");
  EXPECT_EQ(result("requestNoteAccess", json{{"noteId", id}}, asker)["status"], "pending") << "asking again is one request";
  EXPECT_EQ(note(id)["pending_access_request_count"], 1);
  // A guest without an address cannot ask.
  EXPECT_EQ(status("requestNoteAccess", json{{"noteId", id}}, anonymous()), "FAILED_PRECONDITION");

  EXPECT_EQ(status("listNoteAccessRequests", json{{"noteId", id}}, asker), "PERMISSION_DENIED");
  json requests = result("listNoteAccessRequests", json{{"noteId", id}}, owner)["requests"];
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["requesterEmail"], "asker@example.com");

  EXPECT_EQ(status("resolveNoteAccessRequest", json{{"noteId", id}, {"requesterUid", asker.uid}, {"action", "grant"}}, owner), "INVALID_ARGUMENT");
  EXPECT_EQ(result("resolveNoteAccessRequest", json{{"noteId", id}, {"requesterUid", asker.uid}, {"action", "approve"}}, owner)["action"], "approve");
  EXPECT_EQ(note(id)["shared_with_emails"], json::array({"asker@example.com"}));
  EXPECT_EQ(note(id)["pending_access_request_count"], 0);
  EXPECT_TRUE(result("listNoteAccessRequests", json{{"noteId", id}}, owner)["requests"].empty());
  EXPECT_EQ(status("resolveNoteAccessRequest", json{{"noteId", id}, {"requesterUid", asker.uid}, {"action", "dismiss"}}, owner), "NOT_FOUND");
  EXPECT_EQ(result("requestNoteAccess", json{{"noteId", id}}, asker)["status"], "already_has_access");
}

TEST_F(SharingFunctionsTest, WebLinkMakesThePreviewPublicAndVideoNotesImportable) {
  Session owner = signInWith("google.com", "owner@example.com");
  Session guest = anonymous();
  std::string id = completedNote(owner, json{{"type", "youtube_video_link"}, {"videoUrl", "https://www.youtube.com/watch?v=abc123XYZ_-&t=3"}});
  EXPECT_EQ(status("webUrlUpdateActive", json{{"noteId", id}, {"active", true}}, owner), "FAILED_PRECONDITION");

  json link = result("webUrlCreate", json{{"userId", owner.uid}, {"noteId", id}}, owner);
  EXPECT_EQ(link["success"], true);
  EXPECT_EQ(note(id)["shared_url"], link["url"]);
  json preview = result("getNote", json{{"noteId", id}, {"videoId", nullptr}, {"src", "mail"}}, guest)["data"];
  EXPECT_EQ(preview["accessLevel"], "public");
  EXPECT_EQ(preview["ownedByViewer"], false);
  EXPECT_EQ(preview["input"]["url"], "https://www.youtube.com/watch?v=abc123XYZ_-&t=3");
  EXPECT_EQ(preview["outputs"]["summary"]["summary"], "Short");
  EXPECT_EQ(note(id)["shared_url_view_count"], 1);
  EXPECT_EQ(result("getNote", json{{"noteId", id}, {"videoId", nullptr}}, owner)["data"]["accessLevel"], "owner");
  EXPECT_EQ(note(id)["shared_url_view_count"], 1) << "the owner's views are not counted";

  json imported = result("importNote", json{{"noteId", nullptr}, {"videoId", "abc123XYZ_-"}}, guest);
  ASSERT_EQ(imported["success"], true);
  json copy = note(imported["note_id"]);
  EXPECT_EQ(copy["user_id"], guest.uid);
  EXPECT_EQ(copy["state"], "COMPLETED");
  EXPECT_EQ(copy["outputs"]["SUMMARY"]["data"]["summary"], "Short");

  EXPECT_EQ(result("webUrlUpdateActive", json{{"noteId", id}, {"active", false}}, owner)["active"], false);
  EXPECT_EQ(status("getNote", json{{"noteId", id}, {"videoId", nullptr}}, guest), "NOT_FOUND");
  EXPECT_EQ(status("importNote", json{{"noteId", nullptr}, {"videoId", "abc123XYZ_-"}}, guest), "NOT_FOUND");
}

TEST_F(SharingFunctionsTest, WebPageShowsANoteOnlyWhileItsLinkIsOn) {
  Session owner = signInWith("google.com", "owner@example.com");
  std::string id = completedNote(owner);
  DocumentWrite w{DocumentWrite::Kind::update, "notes/" + id,
                  json{{"title", "Plan <script>x</script>"},
                       {"outputs.SUMMARY.data.summary", "## Goals\n\n| Owner | Task |\n| --- | --- |\n| Ann | **Budget** |\n\n<script>alert(1)</script>\n\n[x](javascript:alert(1))"},
                       {"outputs.TRANSCRIPT", json{{"state", "COMPLETED"},
                                                   {"data", json{{"segments", json::array({json{{"text", "We met & agreed."}}})}}}}}}};
  server_->documents().commit(kNotesDatabase, {w});
  const std::string page = "/web/notes/" + id;
  auto shows = [&](const WireResponse& r) { return r.body.find("We met &amp; agreed.") != std::string::npos; };

  WireResponse before = wire_->get(page);
  EXPECT_EQ(before.status, 404) << "a note never shared";
  EXPECT_FALSE(shows(before));
  result("webUrlCreate", json{{"noteId", id}}, owner);
  WireResponse on = wire_->get(page);
  EXPECT_EQ(on.status, 200);
  EXPECT_TRUE(shows(on));
  EXPECT_NE(on.body.find("<h2>Goals</h2>"), std::string::npos) << "the summary's Markdown is rendered";
  EXPECT_NE(on.body.find("<td><strong>Budget</strong></td>"), std::string::npos);
  EXPECT_EQ(on.body.find("alert(1)</script>"), std::string::npos) << "raw HTML is not passed through";
  EXPECT_EQ(on.body.find("javascript:"), std::string::npos);
  EXPECT_NE(on.body.find("Plan &lt;script&gt;x&lt;/script&gt;"), std::string::npos);
  EXPECT_EQ(on.body.find("<script>"), std::string::npos);
  EXPECT_EQ(on.headers["Content-Type"], "text/html; charset=utf-8");

  result("webUrlUpdateActive", json{{"noteId", id}, {"active", false}}, owner);
  WireResponse off = wire_->get(page);
  EXPECT_EQ(off.status, 404);
  EXPECT_FALSE(shows(off));
  EXPECT_EQ(off.body.find("Plan"), std::string::npos) << "not even the title";
  EXPECT_EQ(off.body, wire_->get("/web/notes/nosuchnote").body) << "a switched-off link looks like a missing note";
  EXPECT_EQ(wire_->get("/web/notes/..%2F..%2Fetc").status, 404);
  EXPECT_EQ(wire_->get("/web/other/" + id).status, 404);

  result("webUrlUpdateActive", json{{"noteId", id}, {"active", true}}, owner);
  EXPECT_TRUE(shows(wire_->get(page)));
  server_->documents().commit(kNotesDatabase, {DocumentWrite{DocumentWrite::Kind::update, "notes/" + id, json{{"state", "ARCHIVED"}}}});
  EXPECT_EQ(wire_->get(page).status, 404) << "a deleted note";
}

}  // namespace
}  // namespace tess::backend::test
