// The chat controller on a scripted stream: a turn's events, its three ends, the note actions it
// hands over, trimming and resetting the conversation, and restoring stored conversations.
#include "chat_test_support.hpp"
#include "tess/cloud/cloud_error.hpp"

namespace tess::app {
namespace {

using namespace chat_testing;
using OJson = nlohmann::ordered_json;

class ChatSessionTest : public ChatFixture {};

TEST_F(ChatSessionTest, ATurnAppliesItsEventsAndEndsWithDone) {
  // state() returns a copy, so st shows the moment it was taken and has to be read again after
  // further events.
  auto& s = session(std::string("n1"));
  ASSERT_TRUE(send(s, "  What was decided?  "));
  ASSERT_EQ(requests.size(), 1u);
  // The question is trimmed before it is sent, and "sessionId" is left out because the server has
  // not named a session yet.
  EXPECT_EQ(requests[0]->request.body, R"({"message":"What was decided?","scopeNoteId":"n1","clientTools":"mobileV1"})");
  auto st = state("n1");
  ASSERT_EQ(st.messages.size(), 1u);
  EXPECT_EQ(st.messages[0].content, "What was decided?");
  // While the turn runs, the answer is kept apart from the list: messages holds just the question
  // until "done" moves the answer in.
  ASSERT_TRUE(st.streamingMessage);
  EXPECT_TRUE(st.isStreaming);

  event({{"type", "session"}, {"sessionId", "s1"}});
  // A query of 61 characters is left out of the label, which falls back to the general wording;
  // the short " budget " below is trimmed and quoted. The escaped bytes are the UTF-8 ellipsis.
  event({{"type", "tool_call"}, {"name", "searchNotes"}, {"args", {{"query", std::string(61, 'q')}}}});
  EXPECT_EQ(state("n1").activeToolActivity->displayLabel, "Searching your notes\xE2\x80\xA6");
  event({{"type", "tool_call"}, {"name", "searchNotes"}, {"args", {{"query", " budget "}}}});
  EXPECT_EQ(state("n1").activeToolActivity->displayLabel, "Searching your notes for \"budget\"\xE2\x80\xA6");
  event({{"type", "tool_result"}, {"resultSummary", "2 notes"}});
  EXPECT_EQ(state("n1").activeToolActivity->resultSummary, "2 notes");
  event({{"type", "status"}, {"phase", "answering"}, {"label", "Writing"}});
  event({{"type", "citation_ready"}, {"corpusId", "notes"}, {"itemId", "n1"}, {"snippet", "We agreed."}});
  event({{"type", "text"}, {"delta", "We "}});
  EXPECT_FALSE(state("n1").activeToolActivity);
  // Terms are trimmed, and blank or non-string entries dropped, but repeats stay: " Acme ", "", 3,
  // "Acme" becomes "Acme", "Acme".
  event({{"type", "side_effect"}, {"kind", "vocabulary_suggested"}, {"payload", {{"terms", {" Acme ", "", 3, "Acme"}}}}});
  event({{"type", "error"}, {"message", "slow model"}});
  event({{"type", "text"}, {"delta", "agreed."}});
  // The three results take different paths. Navigate and generate are both handed to the runner as
  // directives, saveSummary goes in its own argument, and navigate alone leaves a tool action in
  // the state.
  event({{"type", "tool_call_result"}, {"toolName", "noteActions.navigate"}, {"outputs", {{"directive", "navigate"}, {"destination", "quiz"}}}});
  event({{"type", "tool_call_result"}, {"toolName", "noteActions.generate"}, {"outputs", {{"directive", "generate"}, {"outputType", "quiz"}}}});
  event({{"type", "tool_call_result"}, {"toolName", "noteActions.rewrite"}, {"outputs", {{"directive", "saveSummary"}}}});
  // The content of "done" replaces the streamed text, "We " plus "agreed.", in the stored message.
  event({{"type", "done"}, {"content", "We agreed on the budget."}});

  st = state("n1");
  EXPECT_FALSE(st.isStreaming);
  EXPECT_FALSE(st.streamingMessage);
  EXPECT_FALSE(st.phaseStatus);
  EXPECT_EQ(st.sessionId, "s1");
  EXPECT_EQ(st.lastError, "slow model");  // an error event does not end the turn
  ASSERT_EQ(st.messages.size(), 2u);
  EXPECT_EQ(st.messages[1].content, "We agreed on the budget.");
  EXPECT_FALSE(st.messages[1].isStreaming);
  EXPECT_EQ(st.messages[1].vocabularySuggestions, (std::vector<std::string>{"Acme", "Acme"}));
  EXPECT_EQ(st.citationCache.at("notes:n1").snippet, "We agreed.");
  ASSERT_EQ(st.toolActions.size(), 1u);  // generate leaves no record
  EXPECT_EQ(st.toolActions[0]->functionName, "navigateToPage");
  // The action points at the answer it came with: the question is message 0, the answer message 1.
  EXPECT_EQ(st.toolActions[0]->messageIndex, 1);
  // The directives of a turn are gathered and handed over in one run, not one run per result.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].directives.size(), 2u);
  EXPECT_TRUE(runs[0].confirm);
  EXPECT_TRUE(runs[0].saveSummary);
  EXPECT_EQ(runs[0].rewrittenSummaryText, "We agreed.");  // what streamed, not the replacement

  // The next turn continues the session.
  ASSERT_TRUE(send(s, "And then?"));
  EXPECT_EQ(requests[1]->request.body, R"({"message":"And then?","sessionId":"s1","scopeNoteId":"n1","clientTools":"mobileV1"})");
}

TEST_F(ChatSessionTest, AStreamThatEndsEarlyOrFailsEndsTheTurn) {
  auto& s = session(std::string("n1"));
  // No event at all: the fallback answer.
  ASSERT_TRUE(send(s, "one"));
  // Closing the body without any event still has to produce an answer, so the conversation does
  // not end on an unanswered question.
  end();
  auto st = state("n1");
  ASSERT_EQ(st.messages.size(), 2u);
  EXPECT_EQ(st.messages[1].content, "Stream ended unexpectedly.");

  // Text but no "done": the text stays, and an answer cut short is never offered as the summary.
  ASSERT_TRUE(send(s, "two"));
  event({{"type", "status"}, {"phase", "p"}, {"label", "l"}});
  event({{"type", "text"}, {"delta", "Half an ans"}});
  event({{"type", "tool_call_result"}, {"toolName", "noteActions.rewrite"}, {"outputs", {{"directive", "saveSummary"}}}});
  event({{"type", "tool_call_result"}, {"toolName", "noteActions.faq"}, {"outputs", {{"directive", "openFaq"}}}});
  end();
  st = state("n1");
  EXPECT_EQ(st.messages.back().content, "Half an ans");
  EXPECT_TRUE(st.phaseStatus);  // only "done" clears the phase
  // The first turn ran nothing, so this is the second turn's run. Of its two results openFaq is
  // still carried out, while saveSummary is held back because the text may be incomplete.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].directives.size(), 1u);
  EXPECT_FALSE(runs[0].saveSummary);
  EXPECT_FALSE(runs[0].rewrittenSummaryText);

  // A failure: the partial answer is dropped and the error shown.
  ASSERT_TRUE(send(s, "three"));
  event({{"type", "text"}, {"delta", "partial"}});
  requests.back()->body->addError(cloud::HttpException(cloud::HttpException::Kind::connectionError, "The connection was lost"));
  loop.runPending();
  st = state("n1");
  EXPECT_FALSE(st.isStreaming);
  EXPECT_FALSE(st.streamingMessage);
  // The last message is the question itself, which shows that "partial" was not kept as an answer,
  // unlike the text of the stream that merely closed early.
  EXPECT_EQ(st.messages.back().content, "three");
  ASSERT_TRUE(st.lastError);
  // The message is searched for rather than compared, so the error text may carry more around it.
  EXPECT_NE(st.lastError->find("The connection was lost"), std::string::npos);
  // The next turn clears the error and works.
  ASSERT_TRUE(send(s, "four"));
  // Checked before any event arrives: sending clears the old error, not the answer.
  EXPECT_FALSE(state("n1").lastError);
  event({{"type", "done"}, {"content", "ok"}});
  EXPECT_EQ(state("n1").messages.back().content, "ok");
}

TEST_F(ChatSessionTest, TurnsThatDoNotStart) {
  auto& s = session(std::nullopt);
  // A blank message and a refused consent stop the turn before anything happens: no request goes
  // out and the question is not added to the conversation.
  EXPECT_FALSE(send(s, "   "));
  // The gate reads this flag when it is asked, so changing it takes effect on a session that
  // already exists.
  consent = false;
  EXPECT_FALSE(send(s, "hello"));
  EXPECT_TRUE(requests.empty());
  EXPECT_TRUE(state(std::nullopt).messages.empty());
  consent = true;
  ASSERT_TRUE(send(s, "hello"));
  EXPECT_FALSE(send(s, "again"));  // one turn at a time
  EXPECT_EQ(requests.size(), 1u);
  // With no note as scope, both "scopeNoteId" and "clientTools" are missing from the body.
  EXPECT_EQ(requests[0]->request.body, R"({"message":"hello"})");
  // The cross-note surface runs no note actions and keeps no records.
  event({{"type", "tool_call_result"}, {"toolName", "noteActions.navigate"}, {"outputs", {{"directive", "navigate"}, {"destination", "quiz"}}}});
  event({{"type", "done"}, {"content", "x"}});
  EXPECT_TRUE(runs.empty());
  EXPECT_TRUE(state(std::nullopt).toolActions.empty());
}

TEST_F(ChatSessionTest, PopEditAndReset) {
  auto& s = session(std::string("n1"));
  // With an empty conversation there is no turn to take back, and the result is empty rather than
  // an error.
  EXPECT_FALSE(s.popLastTurn());
  // Two full turns give four messages: questions at 0 and 2, answers at 1 and 3, with one navigate
  // action on each answer.
  for (const char* q : {"first", "second"}) {
    ASSERT_TRUE(send(s, q));
    event({{"type", "session"}, {"sessionId", "s9"}});
    event({{"type", "tool_call_result"}, {"toolName", "noteActions.nav"}, {"outputs", {{"directive", "navigate"}, {"destination", "quiz"}}}});
    event({{"type", "done"}, {"content", std::string("answer to ") + q}});
  }
  ASSERT_EQ(state("n1").toolActions.size(), 2u);
  // Taking back the last turn returns its question and removes messages 2 and 3 together with the
  // action at index 3. The action at index 1 and the session id stay.
  EXPECT_EQ(s.popLastTurn(), "second");
  auto st = state("n1");
  EXPECT_EQ(st.messages.size(), 2u);
  ASSERT_EQ(st.toolActions.size(), 1u);
  EXPECT_EQ(st.toolActions[0]->messageIndex, 1);
  EXPECT_EQ(st.sessionId, "s9");

  // Two messages are left, so index 2 is one past the end; the call changes nothing and does not
  // throw. The edit of index 1 is trimmed like a sent question.
  s.editMessageAt(2, "out of range");
  s.editMessageAt(1, "  edited  ");
  EXPECT_EQ(state("n1").messages[1].content, "edited");

  // A failed turn leaves the user's message last: nothing to take back.
  ASSERT_TRUE(send(s, "third"));
  requests.back()->body->addError(std::runtime_error("down"));
  loop.runPending();
  EXPECT_FALSE(s.popLastTurn());

  // Read before the reset, because the test is that resetting raises the number, whatever its
  // value was.
  const int generation = s.hydrationGeneration();
  s.resetSession();
  st = state("n1");
  EXPECT_TRUE(st.messages.empty());
  EXPECT_FALSE(st.sessionId);
  EXPECT_EQ(st.scopeNoteId(), "n1");
  EXPECT_GT(s.hydrationGeneration(), generation);
  // The id of the dropped session is written to the preferences under the note, so it is still
  // known after the state has been emptied.
  EXPECT_EQ(prefs->getNoteChatClearedSessionId("n1"), "s9");
}

TEST_F(ChatSessionTest, ChoosingTheSessionToResume) {
  // For "n1" the entries fall out one by one: not an object, wrong surface (twice, even with the
  // right note), empty id, other note. That leaves "b" and "old", and the earlier in the list
  // wins.
  auto sessions = OJson::parse(R"([
    "not an object",
    {"sessionId":"c1","surface":"cross_note"},
    {"sessionId":"x","surface":"cross_note","scopeNoteId":"n1"},
    {"sessionId":"","surface":"note","scopeNoteId":"n1"},
    {"sessionId":"a","surface":"note","scopeNoteId":"n2"},
    {"sessionId":"b","surface":"note","scopeNoteId":"n1"},
    {"sessionId":"old","surface":"note","scopeNoteId":"n1"}])");
  EXPECT_EQ(selectResumableSessionId(std::nullopt, "n1", sessions), "b");
  // When the first match is the cleared session, the search does not move on to "old"; an older
  // conversation must not appear in place of the one the user cleared.
  EXPECT_EQ(selectResumableSessionId(std::string("b"), "n1", sessions), std::nullopt);  // cleared: opens empty
  EXPECT_EQ(selectResumableSessionId(std::nullopt, "n3", sessions), std::nullopt);
  // An entry that is no object is passed over, but an object whose id has the wrong type makes the
  // whole call throw.
  EXPECT_THROW(selectResumableSessionId(std::nullopt, "n1", OJson::parse(R"([{"sessionId":5}])")), std::invalid_argument);
}

// A stored reply with three messages, of which the system one is not shown, so a restored
// conversation has two. The id is echoed from the request, which lets a test see which session was
// asked for.
OJson storedSession(const std::string& id) {
  return OJson{{"sessionId", id},
               {"messages",
                {{{"role", "user"}, {"content", "q"}, {"createdAt", "2026-01-02T03:04:05.000Z"}},
                 {{"role", "system"}, {"content", "skipped"}},
                 {{"role", "assistant"}, {"content", "a"}}}}};
}

TEST_F(ChatSessionTest, HydrationRestoresTheNotesLatestConversation) {
  // The restore takes two calls: the list, with scoped sessions included, and then the chosen
  // session by its id. Both have ready answers here, so one run of the loop finishes it.
  functions->answers["listCrossNoteChatSessions"] = [](const OJson& data) {
    EXPECT_EQ(data, (OJson{{"includeScoped", true}}));
    return OJson{{"sessions", {{{"sessionId", "s1"}, {"surface", "note"}, {"scopeNoteId", "n1"}}}}};
  };
  functions->answers["getCrossNoteChatSession"] = [](const OJson& data) { return storedSession(data.value("sessionId", "")); };
  auto& s = session(std::string("n1"));
  auto done = s.hydrateLatestSession();
  loop.runPending();
  ASSERT_TRUE(done.isCompleted());
  auto st = state("n1");
  EXPECT_FALSE(st.isHydrating);
  EXPECT_EQ(st.sessionId, "s1");
  ASSERT_EQ(st.messages.size(), 2u);
  EXPECT_EQ(st.messages[0].createdAt.microsecondsSinceEpoch, parseIso8601("2026-01-02T03:04:05.000Z").microsecondsSinceEpoch);
  EXPECT_EQ(st.messages[1].role, "assistant");
}

TEST_F(ChatSessionTest, AHydrationOvertakenBySendingOrTimeRestoresNothing) {
  // The user sends while the list call is out: the turn stays, the restore is dropped.
  functions->answers["getCrossNoteChatSession"] = [](const OJson& data) { return storedSession(data.value("sessionId", "")); };
  auto& s = session(std::string("n1"));
  // The list call has no ready answer, so HeldFunctions keeps it open and the restore stays under
  // way until the test replies.
  s.hydrateLatestSession().ignore();
  loop.runPending();
  EXPECT_TRUE(state("n1").isHydrating);
  ASSERT_TRUE(send(s, "new question"));
  EXPECT_FALSE(state("n1").isHydrating);
  // This reply names a session that fits the note, and fetching it would succeed, so the single
  // message below shows that the late reply was ignored.
  functions->held.back()->reply.complete(OJson{{"sessions", {{{"sessionId", "s1"}, {"surface", "note"}, {"scopeNoteId", "n1"}}}}});
  loop.runPending();
  auto st = state("n1");
  ASSERT_EQ(st.messages.size(), 1u);
  EXPECT_EQ(st.messages[0].content, "new question");

  // A reply after 11 s: the chat starts empty.
  auto& other = session(std::string("n2"));
  auto done = other.hydrateLatestSession();
  // No reply has been given yet, but the future completes: the wait for the list ends by itself
  // within these 11 seconds, and the late reply must change nothing.
  loop.elapse(std::chrono::seconds(11));
  ASSERT_TRUE(done.isCompleted());
  EXPECT_FALSE(state("n2").isHydrating);
  functions->held.back()->reply.complete(OJson{{"sessions", {{{"sessionId", "s2"}, {"surface", "note"}, {"scopeNoteId", "n2"}}}}});
  loop.runPending();
  EXPECT_TRUE(state("n2").messages.empty());
}

TEST_F(ChatSessionTest, LoadingASessionReplacesTheConversationAndNeverLeavesATurnStreaming) {
  auto& s = session(std::nullopt);
  ASSERT_TRUE(send(s, "question"));
  // Fills the citation cache, so that finding it empty after the successful load means something.
  event({{"type", "citation_ready"}, {"corpusId", "notes"}, {"itemId", "n1"}});
  // Loading during the turn: the fetch fails, the turn ends as failed.
  auto load = s.loadSession("s-old");
  loop.runPending();
  // Loading cancels the running stream at once, before the fetch has an answer. After that no
  // event can end the turn, so a failed fetch has to end it, or it would stay streaming forever.
  EXPECT_TRUE(requests.back()->cancelled);
  functions->held.back()->reply.completeError(std::make_exception_ptr(cloud::FunctionsException("unavailable", "down")));
  loop.runPending();
  auto st = state(std::nullopt);
  EXPECT_FALSE(st.isStreaming);
  EXPECT_FALSE(st.streamingMessage);
  EXPECT_TRUE(st.lastError);
  // The question survives the failed load; the state is replaced only once the session has been
  // fetched.
  EXPECT_EQ(st.messages.size(), 1u);
  // A load that finds the session replaces everything.
  functions->answers["getCrossNoteChatSession"] = [](const OJson& data) { return storedSession(data.value("sessionId", "")); };
  s.loadSession("s-old").ignore();
  loop.runPending();
  st = state(std::nullopt);
  EXPECT_EQ(st.sessionId, "s-old");
  // These are the stored question and answer. Had the load added to the conversation, there would
  // be three.
  EXPECT_EQ(st.messages.size(), 2u);
  EXPECT_TRUE(st.citationCache.empty());
  EXPECT_FALSE(st.lastError);
}

}  // namespace
}  // namespace tess::app
