/*
 * Checks who may see a note, through the sharing functions and through the public web pages,
 * against a server that runs inside the test process. The first tests follow an invitation, an
 * access request and a web link from being given to being withdrawn, reading the note document
 * after the steps that change it. The later ones fetch the web page itself: what it escapes, what
 * it refuses to render for its cost, and whether slow pages hold up other requests. For the last,
 * a page maker is held on a gate that the test opens, so the order of events does not hang on how
 * fast the machine is.
 */
#include "tess/backend/functions/sharing_functions.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "tess/backend/document_db.hpp"
#include "tess/backend/functions/note_functions.hpp"
#include "wire_client.hpp"

namespace tess::backend::test {
namespace {

using nlohmann::json;

class SharingFunctionsTest : public BackendTest {
 protected:
  // The note functions are needed too: completedNote goes through createNote.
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
  // The outbox has one JSON object on each line. While no mail was sent the file may not exist;
  // reading it then ends at once and gives an empty list, which is what the checks for "no mail"
  // need.
  std::vector<json> sharingOutbox() {
    std::vector<json> out;
    std::ifstream in(dir_ / "outbox.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  // The input can be replaced to make a video note, but the title is "Weekly" either way; the mail
  // and the page heading are checked against it. The summary is written straight to the store, as
  // nothing here processes notes.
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
  // Signed in with capitals, while the note will hold the address in small letters: the invitation
  // has to be found without regard to case.
  Session invited = signInWith("google.com", "Bea@Example.com");
  Session stranger = signInWith("google.com", "cy@example.com");
  std::string id = completedNote(owner);

  // A bad address must be refused before anything is sent, hence the look at the outbox next.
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
  // A link in the form the app opens: "/s/<id>" on the back end's own host.
  EXPECT_EQ(mails[0]["link"], server_->url() + "/s/" + id);

  json cards = result("listSharedNotes", json{{"limit", 50}}, invited)["cards"];
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]["id"], id);
  EXPECT_EQ(cards[0]["role"], "viewer");
  EXPECT_EQ(cards[0]["input_type"], "text");
  json viewer = result("getNoteForViewer", json{{"noteId", id}}, invited);
  EXPECT_EQ(viewer["note"]["outputs"]["SUMMARY"]["data"]["summary"], "Short");
  // Times come out as an object with a _seconds field, not as a plain number or text.
  EXPECT_TRUE(viewer["note"]["created_at"].contains("_seconds"));
  EXPECT_EQ(viewer["canEditContent"], false);
  json owners = result("resolveSharedNoteOwners", json::object(), invited);
  EXPECT_TRUE(owners["labels"].contains(owner.uid));

  // The same stranger gets two different refusals: getNoteForViewer says that access is denied,
  // while getNote, which also serves public links, acts as if the note did not exist, as no link
  // is on.
  EXPECT_EQ(status("getNoteForViewer", json{{"noteId", id}}, stranger), "PERMISSION_DENIED");
  EXPECT_EQ(status("getNote", json{{"noteId", id}, {"videoId", nullptr}}, stranger), "NOT_FOUND");
  EXPECT_TRUE(result("listSharedNotes", json{{"limit", 50}}, stranger)["cards"].empty());

  EXPECT_EQ(result("leaveSharedNote", json{{"noteId", id}}, invited)["success"], true);
  // Leaving takes the address off the note's list and keeps the empty list; the second attempt
  // finds nobody to remove.
  EXPECT_EQ(note(id)["shared_with_emails"], json::array());
  EXPECT_EQ(status("leaveSharedNote", json{{"noteId", id}}, invited), "NOT_FOUND");
}

TEST_F(SharingFunctionsTest, AccessRequestsWaitForTheOwner) {
  Session owner = signInWith("google.com", "owner@example.com");
  Session asker = signInWith("google.com", "asker@example.com");
  std::string id = completedNote(owner);
  // An owner needs no request, so none is made; the count of 1 below is the asker's alone.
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

  // Only a known action may settle a request. The refusal has to leave it pending, or the approval
  // on the next line would find nothing.
  EXPECT_EQ(status("resolveNoteAccessRequest", json{{"noteId", id}, {"requesterUid", asker.uid}, {"action", "grant"}}, owner), "INVALID_ARGUMENT");
  EXPECT_EQ(result("resolveNoteAccessRequest", json{{"noteId", id}, {"requesterUid", asker.uid}, {"action", "approve"}}, owner)["action"], "approve");
  EXPECT_EQ(note(id)["shared_with_emails"], json::array({"asker@example.com"}));
  // Approving does three things together: the address joins the shared list, the count returns to
  // 0 and the request leaves the list.
  EXPECT_EQ(note(id)["pending_access_request_count"], 0);
  EXPECT_TRUE(result("listNoteAccessRequests", json{{"noteId", id}}, owner)["requests"].empty());
  // The request is settled and gone, so it cannot be dismissed afterwards.
  EXPECT_EQ(status("resolveNoteAccessRequest", json{{"noteId", id}, {"requesterUid", asker.uid}, {"action", "dismiss"}}, owner), "NOT_FOUND");
  EXPECT_EQ(result("requestNoteAccess", json{{"noteId", id}}, asker)["status"], "already_has_access");
}

TEST_F(SharingFunctionsTest, WebLinkMakesThePreviewPublicAndVideoNotesImportable) {
  Session owner = signInWith("google.com", "owner@example.com");
  Session guest = anonymous();
  // The address has a second parameter after the video id, so the import by "abc123XYZ_-" below
  // works only if the id alone was taken from it.
  std::string id = completedNote(owner, json{{"type", "youtube_video_link"}, {"videoUrl", "https://www.youtube.com/watch?v=abc123XYZ_-&t=3"}});
  // A link must be created before it can be switched on or off.
  EXPECT_EQ(status("webUrlUpdateActive", json{{"noteId", id}, {"active", true}}, owner), "FAILED_PRECONDITION");

  json link = result("webUrlCreate", json{{"userId", owner.uid}, {"noteId", id}}, owner);
  EXPECT_EQ(link["success"], true);
  EXPECT_EQ(note(id)["shared_url"], link["url"]);
  // The guest was never invited: the link alone opens the note, and the access level says so.
  json preview = result("getNote", json{{"noteId", id}, {"videoId", nullptr}, {"src", "mail"}}, guest)["data"];
  EXPECT_EQ(preview["accessLevel"], "public");
  EXPECT_EQ(preview["ownedByViewer"], false);
  EXPECT_EQ(preview["input"]["url"], "https://www.youtube.com/watch?v=abc123XYZ_-&t=3");
  // The preview has its own shape: the output's name is in small letters and its content sits
  // directly beneath, without the state and data of the stored note.
  EXPECT_EQ(preview["outputs"]["summary"]["summary"], "Short");
  EXPECT_EQ(note(id)["shared_url_view_count"], 1);
  EXPECT_EQ(result("getNote", json{{"noteId", id}, {"videoId", nullptr}}, owner)["data"]["accessLevel"], "owner");
  EXPECT_EQ(note(id)["shared_url_view_count"], 1) << "the owner's views are not counted";

  // No note id is given: the note is found by its video, which works only while its link is on, as
  // the last check of this test shows.
  json imported = result("importNote", json{{"noteId", nullptr}, {"videoId", "abc123XYZ_-"}}, guest);
  ASSERT_EQ(imported["success"], true);
  // The import is a separate note that belongs to the guest and arrives completed, with the
  // outputs copied, so it needs no processing of its own.
  json copy = note(imported["note_id"]);
  EXPECT_EQ(copy["user_id"], guest.uid);
  EXPECT_EQ(copy["state"], "COMPLETED");
  EXPECT_EQ(copy["outputs"]["SUMMARY"]["data"]["summary"], "Short");

  // Switching the link off closes both ways in at once, the preview and the import by video.
  EXPECT_EQ(result("webUrlUpdateActive", json{{"noteId", id}, {"active", false}}, owner)["active"], false);
  EXPECT_EQ(status("getNote", json{{"noteId", id}, {"videoId", nullptr}}, guest), "NOT_FOUND");
  EXPECT_EQ(status("importNote", json{{"noteId", nullptr}, {"videoId", "abc123XYZ_-"}}, guest), "NOT_FOUND");
}

TEST_F(SharingFunctionsTest, WebPageShowsANoteOnlyWhileItsLinkIsOn) {
  Session owner = signInWith("google.com", "owner@example.com");
  std::string id = completedNote(owner);
  // The texts mix Markdown that must be rendered with HTML and a script link that must not come
  // through, in the title as well as in the summary.
  DocumentWrite w{DocumentWrite::Kind::update, "notes/" + id,
                  json{{"title", "Plan <script>x</script>"},
                       {"outputs.SUMMARY.data.summary", "## Goals\n\n| Owner | Task |\n| --- | --- |\n| Ann | **Budget** |\n\n<script>alert(1)</script>\n\n[x](javascript:alert(1))"},
                       {"outputs.TRANSCRIPT", json{{"state", "COMPLETED"},
                                                   {"data", json{{"segments", json::array({json{{"text", "We met & agreed."}}})}}}}}}};
  server_->documents().commit(kNotesDatabase, {w});
  const std::string page = "/web/notes/" + id;
  // Looks for the transcript line in its escaped form, "&amp;" for "&", so it is true only if the
  // note's text is on the page and was escaped.
  auto shows = [&](const WireResponse& r) { return r.body.find("We met &amp; agreed.") != std::string::npos; };

  WireResponse before = wire_->get(page);
  EXPECT_EQ(before.status, 404) << "a note never shared";
  EXPECT_FALSE(shows(before));
  // The link handed out is the app's form and opens the page; links of the older form still do.
  EXPECT_EQ(result("webUrlCreate", json{{"noteId", id}}, owner)["url"], server_->url() + "/s/" + id);
  EXPECT_TRUE(shows(wire_->get("/s/" + id)));
  EXPECT_EQ(wire_->get("/s/nosuchnote").status, 404);
  WireResponse on = wire_->get(page);
  EXPECT_EQ(on.status, 200);
  EXPECT_TRUE(shows(on));
  EXPECT_NE(on.body.find("<h2>Goals</h2>"), std::string::npos) << "the summary's Markdown is rendered";
  EXPECT_NE(on.body.find("<td><strong>Budget</strong></td>"), std::string::npos);
  EXPECT_EQ(on.body.find("alert(1)</script>"), std::string::npos) << "raw HTML is not passed through";
  // The Markdown link with a script address must lose its target; the text "javascript:" may not
  // be anywhere on the page.
  EXPECT_EQ(on.body.find("javascript:"), std::string::npos);
  EXPECT_NE(on.body.find("Plan &lt;script&gt;x&lt;/script&gt;"), std::string::npos);
  // Searched over the whole body, so this also holds for the title and for the page's own frame.
  EXPECT_EQ(on.body.find("<script>"), std::string::npos);
  EXPECT_EQ(on.headers["Content-Type"], "text/html; charset=utf-8");

  result("webUrlUpdateActive", json{{"noteId", id}, {"active", false}}, owner);
  WireResponse off = wire_->get(page);
  EXPECT_EQ(off.status, 404);
  EXPECT_FALSE(shows(off));
  EXPECT_EQ(off.body.find("Plan"), std::string::npos) << "not even the title";
  // The two bodies must be equal to the byte: any difference would tell a visitor that the note
  // exists.
  EXPECT_EQ(off.body, wire_->get("/web/notes/nosuchnote").body) << "a switched-off link looks like a missing note";
  // The encoded slashes must not turn into a path; the name is just one of no note.
  EXPECT_EQ(wire_->get("/web/notes/..%2F..%2Fetc").status, 404);
  EXPECT_EQ(wire_->get("/web/other/" + id).status, 404);

  // Switched on again, the same address works as before, so the 404 that follows is due to the
  // state alone and not to the link.
  result("webUrlUpdateActive", json{{"noteId", id}, {"active", true}}, owner);
  EXPECT_TRUE(shows(wire_->get(page)));
  server_->documents().commit(kNotesDatabase, {DocumentWrite{DocumentWrite::Kind::update, "notes/" + id, json{{"state", "ARCHIVED"}}}});
  EXPECT_EQ(wire_->get(page).status, 404) << "a deleted note";
}

// A note split by speaker shows its transcript as the note does: the edited lines with their
// speakers' names (escaped); the first recognition's lines are not on the page.
TEST_F(SharingFunctionsTest, WebPageTranscriptFollowsTheSpeakerLinesAsEdited) {
  Session owner = signInWith("google.com", "owner@example.com");
  std::string id = completedNote(owner);
  // The misspelt "Helo as heard." stands only in TRANSCRIPT, so finding it would show that the
  // page read the wrong output.
  DocumentWrite w{DocumentWrite::Kind::update, "notes/" + id,
                  json{{"outputs.TRANSCRIPT", json{{"state", "COMPLETED"}, {"data", json{{"segments", json::array({json{{"text", "Helo as heard."}}})}}}}},
                       {"outputs.DIARIZATION", json{{"state", "COMPLETED"},
                                                    {"data", json{{"segments", json::array({json{{"speaker", "SPEAKER_0"}, {"speakerName", " Ann <A> "}, {"text", "Hello, as edited."}},
                                                                                           json{{"speaker", "SPEAKER_1"}, {"text", "Bye."}}})}}}}}}};
  server_->documents().commit(kNotesDatabase, {w});
  result("webUrlCreate", json{{"noteId", id}}, owner);
  const std::string body = wire_->get("/s/" + id).body;
  // The stored name " Ann <A> " loses its outer blanks and has its brackets escaped.
  EXPECT_NE(body.find("<p><strong>Ann &lt;A&gt;</strong>: Hello, as edited.</p>"), std::string::npos) << body;
  // A speaker without a name is shown with a number counted from 1: SPEAKER_1 becomes "Speaker 2".
  EXPECT_NE(body.find("<p><strong>Speaker 2</strong>: Bye.</p>"), std::string::npos);
  EXPECT_EQ(body.find("Helo as heard."), std::string::npos);
}

// The peak resident memory of this process so far, in MB.
double peakResidentMb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// The cost of a page is reckoned from the summary's text before anything renders: a table whose
// header is far wider than its rows (padded by the renderer to millions of cells), or link
// references used many times, give a page that names the limit instead, at the cost of a small page.
TEST_F(SharingFunctionsTest, AWebPageBoundsWhatOneVisitMayCostAndNamesTheLimit) {
  Session owner = signInWith("google.com", "owner@example.com");
  // Makes a new note for each text, shares it and gives the path of its page. A new note also
  // means that no page kept for another case can answer.
  auto sharedWith = [&](const std::string& summary) {
    std::string id = completedNote(owner);
    server_->documents().commit(kNotesDatabase, {DocumentWrite{DocumentWrite::Kind::update, "notes/" + id,
                                                               json{{"outputs.SUMMARY.data.summary", summary}}}});
    result("webUrlCreate", json{{"noteId", id}}, owner);
    return "/web/notes/" + id;
  };
  // 1,000 columns over 8,000 rows of one letter: some 24 KB of text that would become 8 million
  // cells once each row is padded to the header's width.
  std::string wide = "|", delimiter = "|";
  for (int c = 0; c < 1000; ++c) wide += " h |", delimiter += "---|";
  wide += "\n" + delimiter + "\n";
  for (int r = 0; r < 8000; ++r) wide += "w\n";
  // The link's target is a little over 2,000 bytes and is used 20,000 times in three bytes each,
  // so about 62 KB of text would grow to some 40 MB of page.
  std::string references = "[a]: https://example.com/" + std::string(2000, 'x') + "\n\n";
  for (int i = 0; i < 20000; ++i) references += "[a]";
  // The widest page still shown: 99 columns over 198 rows, under 20,000 cells.
  std::string atBound = "|", atBoundDelimiter = "|";
  for (int c = 0; c < 99; ++c) atBound += " h |", atBoundDelimiter += "---|";
  atBound += "\n" + atBoundDelimiter + "\n";
  // Each row has 99 pipes, close to the full width. 99 x 198 is 19,602 cells, or 19,701 with the
  // header: just under the limit.
  for (int r = 0; r < 198; ++r) atBound += std::string("| Budget ") + std::string(98, '|') + "\n";
  // Two columns over 15,000 rows are 30,000 cells. The table stands inside a list inside a quote,
  // so the count has to see through both marks.
  std::string quoted = "> - | a | b |\n>   | - | - |\n";
  for (int r = 0; r < 15000; ++r) quoted += ">   | c | d |\n";
  // Rows of pipes: the renderer splits each row at every pipe, at a cost of the square of its pipes.
  auto pipeRows = [](int rows, int pipes) {
    std::string text;
    for (int r = 0; r < rows; ++r) text += std::string(pipes, '|') + "\n";
    return text;
  };
  auto repeated = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // The wide table again, its lines ended as the renderer also ends them.
  auto wideEndedBy = [](const std::string& eol) {
    std::string table;
    for (int c = 0; c < 1000; ++c) table += "|a";
    table += "|" + eol;
    for (int c = 0; c < 1000; ++c) table += "|-";
    table += "|" + eol;
    for (int r = 0; r < 8000; ++r) table += "x" + eol;
    return table;
  };
  // Thousands of quotes (or list items) one inside the other, continued by lazy lines: each line
  // is matched against every level open.
  auto nested = [](const std::string& mark, int depth, int lines) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += mark;
    text += "a\n";
    for (int i = 0; i < lines; ++i) text += "b\n";
    return text;
  };

  // `limit` is a piece of the message the page must show in place of the summary; a null pointer
  // means that the summary is rendered.
  struct Case {
    const char* name;
    std::string summary;
    const char* limit;  // none: the summary is shown
  };
  // The cases come in pairs around the limits. Four rows of 4,000 pipes hold 16,000 in all, too
  // few for the table limit, so the limit for one line has to catch them; twenty rows of exactly
  // 1,000 are still shown. 300 KB of plain letters has no table or nesting, so its size alone
  // refuses it.
  const std::vector<Case> cases{
      {"a table of 1,000 header cells over 8,000 rows", wide, "tables of at most 20000 cells"},
      {"a link reference used 20,000 times", references, "at most 4 MB"},
      {"a long table in a list in a quote", quoted, "tables of at most 20000 cells"},
      {"a summary over 256 KB", std::string(300 * 1024, 'a'), "summaries of at most 256 KB"},
      {"the wide table with CRLF line ends", wideEndedBy("\r\n"), "tables of at most 20000 cells"},
      {"the wide table with CR line ends", wideEndedBy("\r"), "tables of at most 20000 cells"},
      {"40,000 nested quotes over 80,000 lazy lines", nested("> ", 40000, 80000), "at most 32 levels of quotes and lists"},
      {"40,000 nested list items over 80,000 lazy lines", nested("- ", 40000, 80000), "at most 32 levels of quotes and lists"},
      {"32 nested quotes over 80,000 lazy lines", nested("> ", 32, 80000), nullptr},
      {"a row of 64,000 pipes under a one-column table", "|a|\n|-|\n" + std::string(64000, '|'), "tables of at most 20000 cells"},
      {"four rows of 4,000 pipes", "|a|\n|-|\n" + pipeRows(4, 4000), "at most 1000 table cells on a line"},
      {"a delimiter row of 16,000 columns", "|a|\n" + repeated("|-", 16000) + "|\n", "tables of at most 20000 cells"},
      {"twenty rows of 1,000 pipes", "|a|\n|-|\n" + pipeRows(20, 1000), nullptr},
      {"an ordinary table", "| Owner | Task |\n| --- | --- |\n| Ann | Budget |\n", nullptr},
      {"the widest table shown", atBound, nullptr},
  };
  for (const auto& c : cases) {
    // Adds the case's name to each failure below, which would otherwise give only the line.
    SCOPED_TRACE(c.name);
    const std::string page = sharedWith(c.summary);
    // Read after the note is stored and shared, so the setup is not charged to the page. The
    // server shares this process, so what it uses while rendering counts.
    const double before = peakResidentMb();
    const auto start = std::chrono::steady_clock::now();
    WireResponse r = wire_->get(page);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("web page, %s (%zu bytes of Markdown): %.1f ms, %zu bytes, peak memory +%.1f MB\n", c.name, c.summary.size(), ms,
                r.body.size(), peakResidentMb() - before);
    // A refused summary is no error: the page is still answered with 200 and says why the summary
    // is missing.
    EXPECT_EQ(r.status, 200);
    // A notice must fit in 64 KB; a rendered page may take up to 1 MB.
    EXPECT_LT(r.body.size(), c.limit ? 64u * 1024 : 1u << 20) << "a refused summary leaves a small page";
    if (c.limit) {
      EXPECT_NE(r.body.find("id=summary-limit"), std::string::npos);
      EXPECT_NE(r.body.find(c.limit), std::string::npos) << r.body.substr(0, 2000);
      // No part of a table may be there: the refusal replaces the summary and does not cut it
      // short.
      EXPECT_EQ(r.body.find("<table"), std::string::npos);
      EXPECT_NE(r.body.find("<h1>Weekly</h1>"), std::string::npos) << "the rest of the page is still shown";
      EXPECT_LT(peakResidentMb() - before, 32) << "refused from its text alone";
    } else {
      EXPECT_NE(r.body.find("id=summary>"), std::string::npos);
      // Only the texts with a "Budget" cell can show that a table really was rendered; the other
      // shown cases are checked for the summary element alone.
      if (c.summary.find("Budget") != std::string::npos) {
        EXPECT_NE(r.body.find("<td>Budget</td>"), std::string::npos);
      }
    }
  }
  // After all these pages the server must still answer.
  EXPECT_EQ(wire_->get("/health").status, 200);
}

// Whether `done` came true within `seconds`.
bool cameTrue(const std::function<bool()>& done, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A page maker held until the test lets it go (at the latest after a minute, so that a failing
// test still ends), and how many makings began.
struct HeldPage {
  std::promise<void> gate;
  // Shared, so that several makers can wait on the one gate. It is initialised from `gate` and so
  // must be declared after it.
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> made{0};
  std::atomic<bool> released{false};
  WebPage make() {
    // Counted before the wait: a test that sees made > 0 knows that a maker has started and is
    // about to be held.
    ++made;
    open.wait_for(std::chrono::seconds(60));
    return WebPage{200, "<p>held</p>"};
  }
  void release() {
    // A promise can be set only once and throws on a second try; the exchange lets just the first
    // caller set it.
    if (!released.exchange(true)) gate.set_value();
  }
};

// Waits (at most `seconds`) for `answer`, which must come while the held page is still being
// made: had the held page's visitors taken the threads `answer` needs, it would come only once
// the page is let go. Lets the page go either way.
WireResponse answeredWhileHeld(HeldPage& held, std::future<WireResponse> answer, double seconds = 30) {
  const bool inTime = answer.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
  // Does not end the function: the release below has to happen even after a failure, or get() and
  // the visitors would wait on.
  EXPECT_TRUE(inTime) << "not answered while the held page was being made";
  held.release();
  return answer.get();
}

// Pages are rendered on threads of their own: visitors of slow pages hold no request thread, and
// more of them than the page threads can queue are asked to come back.
TEST_F(SharingFunctionsTest, VisitorsOfSlowWebPagesHoldNoRequestThread) {
  HeldPage held;
  server_->registerWebPage("slow", [&held](const std::string&) { return held.make(); });
  std::vector<std::thread> visitors;
  // Each visitor writes its own element, so no lock is needed; the vector is read only after the
  // joins.
  std::vector<int> statuses(6);
  for (int i = 0; i < 6; ++i)
    visitors.emplace_back([&, i] { statuses[i] = Wire(server_->port()).get("/web/slow/x").status; });
  // Ensures that a page is being made before /health is timed; asked too early, it would be
  // answered by an idle server.
  ASSERT_TRUE(cameTrue([&] { return held.made.load() > 0; }, 30));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the other visitors reach their page threads
  const auto start = std::chrono::steady_clock::now();
  // launch::async puts the request on a thread of its own. A deferred one would not start until
  // get() and so would never be ready in time.
  WireResponse health = answeredWhileHeld(held, std::async(std::launch::async, [&] { return wire_->get("/health"); }));
  std::printf("/health beside 6 visitors of a page being made: %.1f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  EXPECT_EQ(health.status, 200);
  for (auto& v : visitors) v.join();
  // Six visitors are few enough that none is turned away; each gets the held page once it is let
  // go.
  EXPECT_EQ(statuses, std::vector<int>(6, 200));
}

// Many visitors of a page that is costly to make at once: it is made once, kept for its
// version, and another user's page is answered meanwhile.
TEST_F(SharingFunctionsTest, ManyVisitorsOfOneCostlyPageLeaveOtherPagesAnswering) {
  Session other = signInWith("google.com", "other@example.com");
  std::string otherId = completedNote(other);
  server_->documents().commit(kNotesDatabase, {DocumentWrite{DocumentWrite::Kind::update, "notes/" + otherId,
                                                             json{{"outputs.SUMMARY.data.summary", "## Plan\n\n- ship it\n"}}}});
  result("webUrlCreate", json{{"noteId", otherId}}, other);
  HeldPage held;
  // The second function gives the page's version. It is always "v1" here, so a page made once
  // stays valid for every later visit.
  server_->registerWebPage("costly", [&held](const std::string&) { return held.make(); },
                           [](const std::string&) { return std::string("v1"); });

  std::vector<std::thread> visitors;
  std::vector<int> statuses(40);
  for (int i = 0; i < 40; ++i)
    visitors.emplace_back([&, i] { statuses[i] = Wire(server_->port()).get("/web/costly/x").status; });
  ASSERT_TRUE(cameTrue([&] { return held.made.load() > 0; }, 30));
  // Gives the rest of the 40 time to join the wait for the page being made; visitors who came
  // after it was done would not test the sharing.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the other visitors are waiting too
  const auto start = std::chrono::steady_clock::now();
  WireResponse answer =
      answeredWhileHeld(held, std::async(std::launch::async, [&] { return wire_->get("/web/notes/" + otherId); }));
  std::printf("another user's page beside 40 visitors of a page being made: %.1f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("<li>ship it</li>"), std::string::npos);
  for (auto& v : visitors) v.join();
  EXPECT_EQ(statuses, std::vector<int>(40, 200));
  EXPECT_EQ(held.made.load(), 1) << "40 visitors of one page at once cost one making of it";
  // Asked on a new connection after the page was finished, so the answer can only come from the
  // kept page if the count stays at 1.
  EXPECT_EQ(Wire(server_->port()).get("/web/costly/x").status, 200);
  EXPECT_EQ(held.made.load(), 1) << "a later visitor is given the kept page";

  // The kept page is the note's current one: an edit shows at the next visit, and a link switched
  // off shows nothing though the page was kept.
  server_->documents().commit(kNotesDatabase, {DocumentWrite{DocumentWrite::Kind::update, "notes/" + otherId,
                                                             json{{"outputs.SUMMARY.data.summary", "## Plan\n\n- wait\n"}}}});
  // Both the new text and the absence of the old are checked, so a page holding the two together
  // would fail as well.
  WireResponse edited = wire_->get("/web/notes/" + otherId);
  EXPECT_NE(edited.body.find("<li>wait</li>"), std::string::npos);
  EXPECT_EQ(edited.body.find("ship it"), std::string::npos);
  result("webUrlUpdateActive", json{{"noteId", otherId}, {"active", false}}, other);
  // Whether the link is on must be asked at each visit and not be answered from the kept page.
  EXPECT_EQ(wire_->get("/web/notes/" + otherId).status, 404);
}

// Sends a GET and hangs up without reading the answer.
void getAndHangUp(std::uint16_t port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port and address go into the structure in network byte order, hence htons and htonl.
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The empty line at the end completes the request: the server gets a whole one and not a broken
  // one, so only the closed connection can keep the page from being made.
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  ::close(fd);
}

// A page whose visitor hung up before the page threads came to it is not made.
TEST_F(SharingFunctionsTest, APageWhoseVisitorLeftIsNotMade) {
  std::atomic<int> made{0};
  // 300 ms for a page is long enough that the ten requests come in while the first ones are still
  // being made.
  server_->registerWebPage("slow", [&made](const std::string&) {
    ++made;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return WebPage{200, "<p>slow</p>"};
  });
  for (int i = 0; i < 10; ++i) getAndHangUp(server_->port(), "/web/slow/x");
  // 1,800 ms have room for six makings one after another, so even a single page thread working
  // through the whole queue would go past the bound of 3.
  std::this_thread::sleep_for(std::chrono::milliseconds(1800));
  std::printf("pages made for 10 visitors who hung up: %d\n", made.load());
  EXPECT_LE(made.load(), 3) << "only those the page threads took at once";
  // Shows that the page was skipped for the visitors who left and not that it had stopped working.
  EXPECT_EQ(Wire(server_->port()).get("/web/slow/x").status, 200) << "a visitor who waits is answered";
}

}  // namespace
}  // namespace tess::backend::test
