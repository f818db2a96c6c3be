/*
 * Tests the chat function mostly from outside: a fixture registers it on the test server, writes
 * notes straight into the document store, posts questions over HTTP and reads the reply as a list
 * of server-sent events. Variants of the fixture plug in a scripted language model or slow the
 * answer down, to reach the model path and the case of a client that leaves. Tests that depend on
 * timing or on connections use raw sockets, because the usual helper hands back only a finished
 * response. A few tests call the question splitting, vocabulary, directive and earlier-question
 * helpers directly. Stored conversations are checked through the session calls, and once by
 * opening the chat database itself.
 */
#include "tess/backend/chat/chat_function.hpp"

#include "chat_answerer.hpp"
#include "chat_store.hpp"
#include "tess/backend/document_db.hpp"
#include "wire_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace tess::backend::test {
namespace {

using nlohmann::json;

class ChatFunctionTest : public BackendTest {
 protected:
  // The base SetUp comes first because registration needs its server_ and dir_. A zero piece delay
  // keeps a streamed answer from slowing the tests.
  void SetUp() override {
    BackendTest::SetUp();
    ChatOptions options;
    options.dataDir = dir_;
    options.pieceDelay = std::chrono::milliseconds(0);
    registerChatFunctions(*server_, options);
  }

  // Writes a finished note for the user and returns its id. The transcript is cut at each '|' into
  // segments of 30.125 seconds placed end to end, so three pieces start at 0, 30.125 and 60.25. A
  // newline inside a piece stays in that segment's text, which the photo test uses. The input type
  // is "text", so the note does not count as heard until a test changes it.
  std::string addNote(const Session& s, const std::string& id, const std::string& title, const std::string& transcript) {
    json segments = json::array();
    // The step of 30.125 has an exact binary form, so the sums carry no rounding error and a link
    // can be compared digit for digit.
    double at = 0;
    std::istringstream lines(transcript);
    for (std::string line; std::getline(lines, line, '|');) {
      segments.push_back(json{{"start", at}, {"end", at + 30.125}, {"text", line}});
      at += 30.125;
    }
    DocumentWrite w;
    w.path = "notes/" + id;
    w.data = json{{"id", id},
                  {"user_id", s.uid},
                  {"title", title},
                  {"state", "COMPLETED"},
                  {"input", {{"type", "text"}}},
                  {"outputs", {{"TRANSCRIPT", {{"data", {{"segments", segments}}}}}}}};
    // The note goes directly into the server's document store, with no request made for it.
    server_->documents().commit("velmoro", {w});
    return id;
  }

  // Three notes on unrelated subjects, so a question about one should draw nothing from the
  // others. The start of the uid goes into each id so that tests with two users can store a set
  // for each of them.
  void threeNotes(const Session& s) {
    addNote(s, "garden" + s.uid.substr(0, 4), "Garden plans",
            "We will plant tomatoes and basil in the spring.|The compost needs turning every week.|"
            "Watering the tomatoes early in the morning keeps them healthy.");
    addNote(s, "budget" + s.uid.substr(0, 4), "Quarterly budget",
            "The marketing budget grows by ten percent next quarter.|Travel costs must stay under the limit.");
    addNote(s, "trip" + s.uid.substr(0, 4), "Trip to Lisbon",
            "The flight to Lisbon leaves on Friday evening.|We booked a hotel near the river.");
  }

  // Posts one question and returns the whole response once it has ended; tests that must look at a
  // reply still in progress write to a socket of their own.
  WireResponse chat(const json& body, const std::string& token) {
    return wire_->request("POST", kChatFunctionPath, body.dump(),
                          {{"Authorization", "Bearer " + token},
                           {"Accept", "text/event-stream"},
                           {"Content-Type", "application/json"}});
  }

  // Collects the JSON of each "data: " line in order of arrival and skips the other lines of the
  // stream. The 6 is the length of that prefix. A data line that is not valid JSON throws and
  // fails the test.
  static std::vector<json> eventsOf(const WireResponse& r) {
    std::vector<json> out;
    std::istringstream lines(r.body);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("data: ", 0) == 0) out.push_back(json::parse(line.substr(6)));
    }
    return out;
  }
  // Keeps the order of the stream, so the first match is also the first one sent.
  static std::vector<json> ofType(const std::vector<json>& events, const std::string& type) {
    std::vector<json> out;
    for (auto& e : events) {
      if (e["type"] == type) out.push_back(e);
    }
    return out;
  }
  // Joins the text deltas as a client would. Tests compare the result with the content of the
  // final "done" event, so that what was shown and what was settled on cannot drift apart.
  static std::string streamedText(const std::vector<json>& events) {
    std::string t;
    for (auto& e : ofType(events, "text")) t += e["delta"].get<std::string>();
    return t;
  }
};

// Covers the whole path for an answer without a language model: the order of events, the single
// citation, the text in pieces and the link into the recording.
TEST_F(ChatFunctionTest, CrossNoteQuestionStreamsAnAnswerCitingTheNoteAboutIt) {
  Session s = anonymous();
  threeNotes(s);
  WireResponse r = chat(json{{"message", "When should I water the tomatoes?"}}, s.idToken);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers["Content-Type"], "text/event-stream");
  auto events = eventsOf(r);
  ASSERT_FALSE(events.empty());
  // The session event has to come first, since a client learns the id to continue with from it,
  // and "done" has to close the stream.
  EXPECT_EQ(events.front()["type"], "session");
  EXPECT_EQ(events.back()["type"], "done");
  const std::string garden = "garden" + s.uid.substr(0, 4);
  auto citations = ofType(events, "citation_ready");
  // Only the garden note speaks of tomatoes, so a second citation would mean an unrelated note was
  // drawn in.
  ASSERT_EQ(citations.size(), 1u);
  EXPECT_EQ(citations[0]["corpusId"], "notes");
  EXPECT_EQ(citations[0]["itemId"], garden);
  EXPECT_NE(citations[0]["snippet"].get<std::string>().find("Watering the tomatoes"), std::string::npos);
  // The answer arrives in several pieces that make up the final text, with a link to the moment.
  EXPECT_GT(ofType(events, "text").size(), 3u);
  const std::string content = events.back()["content"];
  EXPECT_EQ(streamedText(events), content);
  // The moment is the segment's own start, to the last digit (60.25 s, not 60.2).
  EXPECT_NE(content.find("](note:" + garden + "?chunk=seg-2&t=60.25)"), std::string::npos) << content;
  EXPECT_EQ(content.find("budget"), std::string::npos);
  EXPECT_EQ(ofType(events, "tool_call")[0]["args"]["query"], "water tomatoes");
}

// A language model that answers from the passages it is given: for each note title it was told
// about, the sentence it says, cited with the number the prompt gave that note's passage. It can
// fail instead, or hold after its first sentence until the test lets it go on.
class PassageAnswerer : public writers::TextGenerator {
 public:
  // The order of the pairs is the order of the sentences in the answer, whatever order the prompt
  // lists the notes in.
  explicit PassageAnswerer(std::vector<std::pair<std::string, std::string>> said) : said_(std::move(said)) {}
  std::string model() const override { return "test/passage-answerer"; }
  std::string provider() const override { return "local-llm"; }
  // Goes through the scripted pairs, skips titles the prompt does not mention, and hands each
  // sentence to onText as it is made while collecting the same text in the result. A title the
  // search did not bring up therefore adds nothing.
  writers::Generation generate(const writers::GenerationRequest& request,
                               const std::function<bool(std::string_view)>& onText) override {
    // Thrown before any text is handed over, so the caller has sent nothing of the model's that it
    // would have to take back.
    if (fail) throw writers::GenerationFailure("the model's program ended");
    const std::string prompt = request.turns.back().content;
    writers::Generation g;
    bool first = true;
    for (const auto& [title, sentence] : said_) {
      // Looks for the end of a passage's label, such as "] (Garden plans)", so that a title merely
      // mentioned elsewhere in the prompt does not match.
      const auto at = prompt.find("] (" + title + ")");
      if (at == std::string::npos) continue;
      // Takes the digits between the brackets. In "[2] (Trip to Lisbon)" the ']' is at 2 and the
      // '[' at 0, so one character from position 1 is taken: "2". The number is read from the
      // prompt because it depends on how the passages were ordered.
      const std::string number = prompt.substr(prompt.rfind('[', at) + 1, at - prompt.rfind('[', at) - 1);
      const std::string piece = (first ? "" : " ") + sentence + " [" + number + "].";
      g.text += piece;
      // A false from onText asks the generator to stop; the text made so far is returned.
      if (onText && !onText(piece)) return g;
      if (first && hold) {
        std::unique_lock lock(mutex_);
        held_ = true;
        wake_.notify_all();
        // The predicate covers a release that comes before the wait starts. The limit of 60
        // seconds lets the generation go on if a failed test never calls release.
        wake_.wait_for(lock, std::chrono::seconds(60), [&] { return released_; });
      }
      first = false;
    }
    return g;
  }
  // Called from the test's thread while generate waits in another; the flag is changed under the
  // same mutex, so the wake-up cannot be lost.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    wake_.notify_all();
  }
  // Plain flags without a lock: a test sets them before it sends the request that will read them.
  bool fail = false;
  bool hold = false;

 private:
  std::vector<std::pair<std::string, std::string>> said_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool held_ = false, released_ = false;
};

// The same notes and helpers, with the scripted model registered as the language model.
class ModelChatFunctionTest : public ChatFunctionTest {
 protected:
  // Calls BackendTest::SetUp and skips the direct parent's, which would already register the chat
  // functions without a model.
  void SetUp() override {
    BackendTest::SetUp();
    // The first two sentences are found in their notes. The garden sentence is not, so it stands
    // for a claim the model made up.
    model_ = std::make_shared<PassageAnswerer>(std::vector<std::pair<std::string, std::string>>{
        {"Trip to Lisbon", "The flight to Lisbon leaves on Friday evening"},
        {"Quarterly budget", "The marketing budget grows by ten percent next quarter"},
        {"Garden plans", "Your garden has a purple elephant in Madrid"}});
    ChatOptions options;
    options.dataDir = dir_;
    options.pieceDelay = std::chrono::milliseconds(0);
    options.languageModel = model_;
    registerChatFunctions(*server_, options);
  }
  std::shared_ptr<PassageAnswerer> model_;
};

// A question in two parts whose parts are in two notes: each part answered by the model from its
// own note, cited to it; a sentence the passages do not hold never reaches the user.
TEST_F(ModelChatFunctionTest, TheModelsAnswerIsStreamedWithCitationsToTheRightNotes) {
  Session s = anonymous();
  threeNotes(s);
  const std::string trip = "trip" + s.uid.substr(0, 4), budget = "budget" + s.uid.substr(0, 4);
  WireResponse r = chat(json{{"message", "When does the flight to Lisbon leave, and how much does the marketing budget grow?"}},
                        s.idToken);
  ASSERT_EQ(r.status, 200) << r.body;
  auto events = eventsOf(r);
  ASSERT_EQ(events.back()["type"], "done");
  const std::string content = events.back()["content"];
  EXPECT_EQ(streamedText(events), content);
  // The model writes its number before the full stop, as in "evening [1].", and the reader gets
  // the sentence closed first and a link to the note after it. Both sentences come from the first
  // segment of their note, hence seg-0 and 0:00.
  EXPECT_EQ(content,
            "The flight to Lisbon leaves on Friday evening. [Trip to Lisbon, 0:00](note:" + trip +
                "?chunk=seg-0&t=0) The marketing budget grows by ten percent next quarter. [Quarterly budget, 0:00](note:" +
                budget + "?chunk=seg-0&t=0)");
  // A set, because this check is about which notes are cited and not how many citation events
  // there are.
  std::set<std::string> cited;
  for (const auto& c : ofType(events, "citation_ready")) cited.insert(c["itemId"].get<std::string>());
  EXPECT_EQ(cited, (std::set<std::string>{trip, budget}));
  // Each note's citation comes before the text that cites it.
  std::size_t budgetCitation = 0, budgetText = 0;
  // Records the last budget citation and the first text that mentions the budget. Index 0 can mean
  // "not found" because the session event holds that place; if no such text came, budgetText stays
  // 0 and the comparison below fails.
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i]["type"] == "citation_ready" && events[i]["itemId"] == budget) budgetCitation = i;
    if (events[i]["type"] == "text" && events[i]["delta"].get<std::string>().find("budget") != std::string::npos && !budgetText)
      budgetText = i;
  }
  EXPECT_LT(budgetCitation, budgetText);
  const std::string sid = events.front()["sessionId"];
  // The stored conversation is the question and the answer, and the answer is kept with its links,
  // exactly as it was streamed.
  json got = call("getCrossNoteChatSession", json{{"sessionId", sid}}, s.idToken)["result"];
  ASSERT_EQ(got["messages"].size(), 2u);
  EXPECT_EQ(got["messages"][1]["content"], content);
}

// Runs the same question through both ways the model can let the chat down: an exception, then a
// sentence the note does not support. Both must end in the answer that quotes the notes.
TEST_F(ModelChatFunctionTest, AFailingModelOrAnAnswerThatDoesNotHoldGivesTheQuotedAnswer) {
  Session s = anonymous();
  threeNotes(s);
  for (const bool fail : {true, false}) {
    model_->fail = fail;
    // The model's only sentence about the garden names what the note does not hold.
    WireResponse r = chat(json{{"message", "When should I water the tomatoes?"}}, s.idToken);
    ASSERT_EQ(r.status, 200);
    auto events = eventsOf(r);
    const std::string content = events.back()["content"];
    // rfind with position 0 is a test for the beginning of the string, so no part of the rejected
    // model text may stand before the quoted answer.
    EXPECT_EQ(content.rfind("Here is what your notes say:\n\n- Watering the tomatoes", 0), 0u) << content;
    EXPECT_EQ(streamedText(events), content);
    EXPECT_EQ(ofType(events, "citation_ready").size(), 1u);
  }
}

// The first sentence reaches the client while the model is still writing the next.
TEST_F(ModelChatFunctionTest, TheFirstSentenceIsSentBeforeTheModelHasWrittenTheRest) {
  Session s = anonymous();
  threeNotes(s);
  // Must be set before the request is written, as the model looks at it while generating.
  model_->hold = true;
  namespace net = boost::asio;
  net::io_context io;
  net::ip::tcp::socket socket(io);
  socket.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->port()));
  const std::string body = json{{"message", "When does the flight to Lisbon leave, and how much does the marketing budget grow?"}}.dump();
  const std::string request = "POST " + std::string(kChatFunctionPath) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer " +
                              s.idToken + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  net::write(socket, net::buffer(request));
  net::streambuf in;
  // Returns as soon as the first sentence has arrived. A server that waited for the whole answer
  // would send nothing here until the model's hold ran out, and the checks below would then find
  // the second sentence or leave it to chance no longer than that hold.
  net::read_until(socket, in, "Friday evening.");
  // read_until may take in more than it was asked for, so the buffer is emptied whole: everything
  // received so far is checked, not just the part up to the match.
  std::string first((std::istreambuf_iterator<char>(&in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(first.find("marketing budget grows"), std::string::npos);
  EXPECT_EQ(first.find("\"done\""), std::string::npos);
  model_->release();
  boost::system::error_code ec;
  // Uses an error code because the server may close the connection at the end of the answer, which
  // would otherwise throw.
  net::read_until(socket, in, "\"done\"", ec);
  std::string rest((std::istreambuf_iterator<char>(&in)), std::istreambuf_iterator<char>());
  EXPECT_NE(rest.find("marketing budget grows"), std::string::npos);
}

// A photo's printed lines are read as its sentences: the answer quotes the whole sentence, not the
// line the print wrapped it on.
TEST_F(ChatFunctionTest, APhotosWrappedLinesAreQuotedAsTheirWholeSentence) {
  Session s = anonymous();
  const std::string id = addNote(s, "poster" + s.uid.substr(0, 4), "Harbour Museum Open Day",
                                 "Harbour Museum Open Day\n\nTickets cost 12 euros for adults\n\nand 7 euros for students.\n\n"
                                 "Children under six enter free.\n");
  auto citations = ofType(eventsOf(chat(json{{"message", "What do students pay?"}, {"scopeNoteId", id}}, s.idToken)), "citation_ready");
  ASSERT_FALSE(citations.empty());
  EXPECT_EQ(citations[0]["snippet"], "Tickets cost 12 euros for adults and 7 euros for students.") << citations[0].dump();
}

// Needs no server, as the splitter works on the text alone. Each part comes back as a question of
// its own, with a capital and a question mark.
TEST(ChatQuestionPartsTest, AQuestionIsSplitWhereANewQuestionBegins) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"When does the paper arrive, and when is the concert?", {"When does the paper arrive?", "When is the concert?"}},
      {"Who orders the scanners and how many people does the count need?",
       {"Who orders the scanners?", "How many people does the count need?"}},
      {"When does the flight leave? Who books the hotel?", {"When does the flight leave?", "Who books the hotel?"}},
      {"Where is the hotel, who books it, and what does it cost a night?",
       {"Where is the hotel?", "Who books it?", "What does it cost a night?"}},
      // One question: its "and" joins two things asked about at once, or the part after it has no word of its own.
      {"What do the bus company and the garden club need?", {"What do the bus company and the garden club need?"}},
      {"Who calls the plumber, and when?", {"Who calls the plumber, and when?"}},
      {"What did we decide about the budget?", {"What did we decide about the budget?"}},
  };
  // The question is printed on failure, since the loop gives no other sign of which case it was.
  for (const auto& [question, parts] : cases) EXPECT_EQ(chatQuestionParts(question), parts) << question;
}

// Each part of a question is searched for on its own: the note one part is about reaches the model
// even where the other part's notes match more of the question's words, and a question the note
// asks comes with the reply that follows it.
TEST_F(ChatFunctionTest, EachPartOfAQuestionFindsItsOwnNote) {
  Session s = anonymous();
  for (const char* id : {"rome", "paris", "oslo"})
    addNote(s, id + s.uid.substr(0, 4), std::string("Trip to ") + id,
            "The flight to Lisbon leaves on Friday evening.|The flight to Lisbon leaves from gate four.");
  addNote(s, "hiring" + s.uid.substr(0, 4), "Hiring meeting",
          "We met three candidates last week.|What salary did she ask for?|She asked for ninety thousand dollars.");
  const std::string hiring = "hiring" + s.uid.substr(0, 4);
  // Calls the answerer directly, because the split into parts and the passages chosen for each are
  // not visible in the event stream.
  ChatAnswer a = answerChatQuestion(server_->documents(), s.uid, "When does the flight to Lisbon leave, and what salary did she ask for?", "");
  ASSERT_EQ(a.parts.size(), 2u);
  std::vector<std::string> second;
  // A part holds indexes into the answer's shared context list, not passages; at() fails the test
  // on an index out of range.
  for (std::size_t k : a.parts[1].context) second.push_back(a.context.at(k).text);
  // The reply "She asked for ninety thousand dollars." does not contain the word "salary", so it
  // has to come in through the question that stands before it.
  EXPECT_EQ(second, (std::vector<std::string>{"What salary did she ask for?", "She asked for ninety thousand dollars."}));
  // The separation must hold the other way too: the flight part may not pick up the hiring note.
  for (std::size_t k : a.parts[0].context) EXPECT_NE(a.context.at(k).noteId, hiring);
  // The quoted answer holds the reply as well.
  EXPECT_NE(a.content.find("She asked for ninety thousand dollars."), std::string::npos) << a.content;
}

// A line edited in the speaker view is what the chat finds and quotes, in one note and across notes.
TEST_F(ChatFunctionTest, TheChatQuotesTheTranscriptAsEdited) {
  Session s = anonymous();
  threeNotes(s);
  const std::string id = addNote(s, "rota" + s.uid.substr(0, 4), "Orchard rota", "The pickers meat at the gait.");
  // The edit is stored under outputs.DIARIZATION, while addNote put the original under
  // outputs.TRANSCRIPT.
  server_->documents().commit("velmoro", {DocumentWrite{DocumentWrite::Kind::update, "notes/" + id,
      json{{"outputs.DIARIZATION", json{{"data", json{{"segments", json::array({json{{"speaker", "SPEAKER_0"}, {"speakerName", "Ann"},
          {"text", "The pickers meet at the orchard gate at dawn."}, {"start", 4.5}, {"end", 9}}})}}}}}}}});
  // The first request is limited to the note, the second goes across the user's notes and so
  // competes with the other three.
  for (const json& ask : {json{{"message", "Where do the pickers meet?"}, {"scopeNoteId", id}},
                          json{{"message", "Where do the pickers meet at the orchard?"}}}) {
    auto citations = ofType(eventsOf(chat(ask, s.idToken)), "citation_ready");
    ASSERT_FALSE(citations.empty()) << ask.dump();
    EXPECT_EQ(citations[0]["itemId"], id);
    EXPECT_NE(citations[0]["snippet"].get<std::string>().find("orchard gate at dawn"), std::string::npos) << citations[0].dump();
  }
}

// Two rules of the chat in one note: it does not reach for other notes even when they would answer
// better, and it returns actions only to a client that says it can carry them out.
TEST_F(ChatFunctionTest, NoteChatAnswersFromItsNoteOnlyAndCarriesNoteActionsForTheClientTools) {
  Session s = anonymous();
  threeNotes(s);
  const std::string trip = "trip" + s.uid.substr(0, 4);
  // The question is about the garden note but is asked in the trip note. The loop also passes with
  // no citations, which is a fair result here.
  auto events = eventsOf(chat(json{{"message", "What about the tomatoes?"}, {"scopeNoteId", trip}}, s.idToken));
  for (auto& c : ofType(events, "citation_ready")) EXPECT_EQ(c["itemId"], trip);
  EXPECT_EQ(events.back()["content"].get<std::string>().find("garden"), std::string::npos);

  // An action asked of the note: a directive, only for a client that offers the note tools.
  json ask{{"message", "Please translate the transcript into Spanish"}, {"scopeNoteId", trip}};
  // The same request is sent twice and differs only in clientTools, so that field alone accounts
  // for the directive.
  EXPECT_TRUE(ofType(eventsOf(chat(ask, s.idToken)), "tool_call_result").empty());
  ask["clientTools"] = "mobileV1";
  auto results = ofType(eventsOf(chat(ask, s.idToken)), "tool_call_result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["toolName"], "noteActions.translate");
  // The language is given as a code, "es" for the Spanish of the question, and the wording "the
  // transcript" narrows the target to the transcript.
  EXPECT_EQ(results[0]["outputs"], (json{{"directive", "translate"}, {"language", "es"}, {"target", "transcript_only"}}));
}

// Checks the selection of names on hand-made passages first, then the same rules over the wire
// with a note's input type and the user's vocabulary changing between requests.
TEST_F(ChatFunctionTest, NamesInTheCitedPassagesAreSuggestedUntilTheVocabularyHoldsThem) {
  // Only the text and the heard flag vary here; the other fields are fillers that the expected
  // result does not depend on.
  auto passage = [](std::string text, bool heard = true) {
    return ChatPassage{"n", "t", std::move(text), "seg-0", 0.0, 0, heard};
  };
  // Sentence-initial words, days, short words and words already known (any case) are left out,
  // and so is every word of a note that was not heard (a photo's or a document's text).
  EXPECT_EQ(chatVocabularySuggestions({passage("Friday we fly to Lisbon on Sunday with Ana and the Kubernetes team. Then Belem."),
                                       passage("Opening hours of the Museum and the Gallery", false),
                                       passage("We visit LISBON, Sintra and Cascais.")},
                                      {"kubernetes"}),
            (std::vector<std::string>{"Lisbon", "Belem", "Sintra"}));

  Session s = anonymous();
  threeNotes(s);
  json ask{{"message", "When does the flight leave?"}};
  // The trip note as typed text: nothing of it was heard, nothing is suggested.
  EXPECT_TRUE(ofType(eventsOf(chat(ask, s.idToken)), "side_effect").empty());
  // The same note recorded: its names may be misheard.
  server_->documents().commit("velmoro", {DocumentWrite{DocumentWrite::Kind::update, "notes/trip" + s.uid.substr(0, 4),
                                                        json{{"input.type", "audio_recording"}}}});
  auto suggested = ofType(eventsOf(chat(ask, s.idToken)), "side_effect");
  ASSERT_EQ(suggested.size(), 1u);
  EXPECT_EQ(suggested[0]["kind"], "vocabulary_suggested");
  // Friday stands in the same sentence but is a day, so Lisbon is the single term. The braces make
  // this a JSON array with one element.
  EXPECT_EQ(suggested[0]["payload"]["terms"], (json{"Lisbon"}));
  // The vocabulary holds the term in lower case, so the comparison must ignore case for the
  // suggestion to stop.
  DocumentWrite w;
  w.path = "users/" + s.uid + "/preferences/jargon";
  w.data = json{{"terms", {"lisbon"}}};
  server_->documents().commit("velmoro", {w});
  EXPECT_TRUE(ofType(eventsOf(chat(ask, s.idToken)), "side_effect").empty());
}

// Tests the matching and the wording of the link on a fixed list, then the whole path with two
// conversations of one user.
TEST_F(ChatFunctionTest, AQuestionAskedInAnEarlierConversationIsCitedAsThatTurn) {
  const std::vector<ChatEarlierQuestion> earlier{{"s2", 0, "What is the budget for travel?"},
                                                 {"s1", 2, "When should I water the tomatoes?"},
                                                 {"s1", 4, "Which [hotel] did we book\nin Lisbon?"}};
  // Shares "water" and "tomatoes" with the second entry although the rest of the wording differs.
  auto like = chatEarlierQuestionLike("When do I water my tomatoes in the morning?", earlier);
  ASSERT_TRUE(like);
  EXPECT_EQ(like->sessionId, "s1");
  EXPECT_EQ(like->turn, 2);
  // One shared word is not enough, nor a few of many.
  EXPECT_FALSE(chatEarlierQuestionLike("Tomatoes?", earlier));
  // Overlaps with several entries, but with only a small share of its many words, so a count of
  // shared words alone would not do.
  EXPECT_FALSE(chatEarlierQuestionLike("Which hotel budget travel plans garden compost basil spring?", earlier));
  // The brackets are removed and the line break becomes a space, as either could break the
  // Markdown link the question is placed in.
  EXPECT_EQ(chatEarlierQuestionCitation(earlier[2]),
            "You asked about this before: [Which hotel did we book in Lisbon?](chat:s1?turn=4)");

  // Over the wire: the second conversation's answer links the first conversation's question.
  Session s = anonymous();
  threeNotes(s);
  auto first = eventsOf(chat(json{{"message", "When should I water the tomatoes?"}}, s.idToken));
  const std::string firstSession = first.front()["sessionId"];
  // The first conversation has nothing before it to refer to, so a link here would mean the
  // question had matched itself.
  EXPECT_EQ(first.back()["content"].get<std::string>().find("chat:"), std::string::npos);
  auto second = eventsOf(chat(json{{"message", "Water the tomatoes when?"}}, s.idToken));
  // The turn counts from 0, while the store numbers messages from 1; the opening question is
  // therefore turn 0.
  EXPECT_NE(second.back()["content"].get<std::string>().find("(chat:" + firstSession + "?turn=0)"), std::string::npos)
      << second.back()["content"];
  // Asked again in the same conversation, it does not cite itself.
  auto again = eventsOf(chat(json{{"message", "Water the tomatoes when?"}, {"sessionId", firstSession}}, s.idToken));
  // Looks for this session's id and not for "chat:" alone: the second conversation now holds the
  // same question and may rightly be linked.
  EXPECT_EQ(again.back()["content"].get<std::string>().find("(chat:" + firstSession), std::string::npos);
}

// Each question must give exactly one directive. The French case names both a language change and
// a translation, and still has to come out as one.
TEST_F(ChatFunctionTest, DirectivesFollowTheQuestion) {
  struct Case {
    const char* question;
    json directive;
  } cases[] = {
      {"Open the flashcards", json{{"directive", "navigate"}, {"destination", "flashcards"}}},
      {"Can you generate a quiz?", json{{"directive", "generate"}, {"outputType", "quiz"}}},
      {"Export the summary as a PDF", json{{"directive", "export"}, {"content", "summary"}}},
      {"Change the note language to French, translate it", json{{"directive", "translate"}, {"language", "fr"}, {"target", "note"}}},
      {"Rewrite the summary shorter", json{{"directive", "saveSummary"}}},
      {"Where is the FAQ?", json{{"directive", "openFaq"}}},
  };
  for (auto& c : cases) {
    auto d = chatDirectivesFor(c.question);
    ASSERT_EQ(d.size(), 1u) << c.question;
    EXPECT_EQ(d[0], c.directive) << c.question;
  }
  // An ordinary question about the notes must not set off an action in the client.
  EXPECT_TRUE(chatDirectivesFor("What did we decide about travel costs?").empty());
}

// Builds one conversation of two questions across notes and one in a single note, then checks what
// is stored, how it is listed and that the two kinds do not mix.
TEST_F(ChatFunctionTest, SessionsKeepTheConversationAndListByScope) {
  Session s = anonymous();
  threeNotes(s);
  auto first = eventsOf(chat(json{{"message", "Where does the flight go?"}}, s.idToken));
  const std::string sid = first.front()["sessionId"];
  // Sending the sessionId back continues the conversation, and the reply must name the same
  // session, not a new one.
  auto second = eventsOf(chat(json{{"message", "And the hotel?"}, {"sessionId", sid}}, s.idToken));
  EXPECT_EQ(second.front()["sessionId"], sid);
  const std::string trip = "trip" + s.uid.substr(0, 4);
  auto scoped = eventsOf(chat(json{{"message", "When do we leave?"}, {"scopeNoteId", trip}}, s.idToken));
  const std::string noteSid = scoped.front()["sessionId"];

  json got = call("getCrossNoteChatSession", json{{"sessionId", sid}}, s.idToken)["result"];
  ASSERT_EQ(got["sessionId"], sid);
  // Two questions with their answers make four messages, oldest first, so index 3 is the second
  // answer.
  ASSERT_EQ(got["messages"].size(), 4u);
  EXPECT_EQ(got["messages"][0]["role"], "user");
  EXPECT_EQ(got["messages"][0]["content"], "Where does the flight go?");
  EXPECT_EQ(got["messages"][3]["role"], "assistant");
  EXPECT_EQ(got["messages"][3]["content"], second.back()["content"]);

  // Without includeScoped the note's session is left out, though it is the more recent one.
  json history = call("listCrossNoteChatSessions", json(), s.idToken)["result"]["sessions"];
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["sessionId"], sid);
  EXPECT_EQ(history[0]["messageCount"], 4);
  // The title comes from the first question and is not changed by the later one.
  EXPECT_EQ(history[0]["title"], "Where does the flight go?");
  json all = call("listCrossNoteChatSessions", json{{"includeScoped", true}}, s.idToken)["result"]["sessions"];
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["sessionId"], noteSid);  // the latest change first
  EXPECT_EQ(all[0]["surface"], "note");
  EXPECT_EQ(all[0]["scopeNoteId"], trip);
  // A session continues only in its own scope.
  EXPECT_EQ(chat(json{{"message", "More?"}, {"sessionId", noteSid}}, s.idToken).status, 400);
}

// Two users do the same thing and one account is deleted, so the test sees both that the deletion
// is complete and that it stops at that user.
TEST_F(ChatFunctionTest, ADeletedAccountTakesItsChatSessionsWithIt) {
  Session gone = anonymous(), stays = anonymous();
  threeNotes(gone);
  threeNotes(stays);
  ASSERT_EQ(chat(json{{"message", "Where does the flight go?"}}, gone.idToken).status, 200);
  ASSERT_EQ(chat(json{{"message", "Where does the flight go?"}}, stays.idToken).status, 200);
  ASSERT_EQ(wire_->post("/auth/delete", json::object(), gone.idToken).status, 200);
  // Opens the file a second time beside the server, because the deleted user's token can no longer
  // be relied on to ask for the list.
  ChatStore store(dir_ / "chat.sqlite3");
  EXPECT_TRUE(store.list(gone.uid, true).empty());
  // The scoped sessions are included in both lists, so a leftover of either kind would be seen.
  ASSERT_EQ(store.list(stays.uid, true).size(), 1u);
  EXPECT_EQ(store.messages(stays.uid, store.list(stays.uid, true).front().id).size(), 2u);
}

// Tries each way in with a second, valid account: the note, the session, the search, the stored
// conversation and the list.
TEST_F(ChatFunctionTest, OneUserNeverReachesAnothersNotesSessionsOrHistory) {
  Session owner = anonymous();
  Session other = anonymous();
  threeNotes(owner);
  const std::string garden = "garden" + owner.uid.substr(0, 4);
  const std::string sid = eventsOf(chat(json{{"message", "tomatoes"}}, owner.idToken)).front()["sessionId"];

  // A note of another user is answered with 403, whereas a session of another user gets 404, the
  // same as one that does not exist for this user.
  EXPECT_EQ(chat(json{{"message", "tomatoes"}, {"scopeNoteId", garden}}, other.idToken).status, 403);
  EXPECT_EQ(chat(json{{"message", "tomatoes"}, {"sessionId", sid}}, other.idToken).status, 404);
  // This user has no notes, so a citation could only come from the owner's.
  auto events = eventsOf(chat(json{{"message", "tomatoes"}}, other.idToken));
  EXPECT_TRUE(ofType(events, "citation_ready").empty());
  EXPECT_EQ(events.back()["content"].get<std::string>().find("tomatoes"), std::string::npos);
  EXPECT_EQ(call("getCrossNoteChatSession", json{{"sessionId", sid}}, other.idToken)["result"], json::object());
  // The one session is the user's own from the question that was accepted; the two refused
  // requests must not have left a session behind.
  EXPECT_EQ(call("listCrossNoteChatSessions", json(), other.idToken)["result"]["sessions"].size(), 1u);
}

// A request that fails before the answer begins gets a JSON error with a status a client can act
// on, not an event stream that carries the error.
TEST_F(ChatFunctionTest, MalformedRequestsGetAnErrorReplyNotAStream) {
  Session s = anonymous();
  // 200 opening brackets make a deeply nested value that is never closed; the parser has to refuse
  // it like other malformed bodies.
  std::string deep(200, '[');
  struct Case {
    std::string body;
    std::string token;
    int status;
  } cases[] = {
      {R"({"message":"hi"})", "", 401},
      {R"({"message":"hi"})", "not-a-token", 401},
      {"not json", s.idToken, 400},
      {R"(["message"])", s.idToken, 400},
      {R"({"message":42})", s.idToken, 400},
      {R"({"message":"   "})", s.idToken, 400},
      {R"({"message":"hi","sessionId":7})", s.idToken, 400},
      {R"({"message":"hi","scopeNoteId":["a"]})", s.idToken, 400},
      {R"({"message":"hi","clientTools":{}})", s.idToken, 400},
      {R"({"message":"hi","scopeNoteId":"../x"})", s.idToken, 404},
      {R"({"message":)" + deep + "}", s.idToken, 400},
  };
  for (auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
    // An empty token means no Authorization header at all, which differs from the next case, where
    // the header is there but its token is not valid.
    if (!c.token.empty()) headers.emplace_back("Authorization", "Bearer " + c.token);
    WireResponse r = wire_->request("POST", kChatFunctionPath, c.body, headers);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.headers["Content-Type"], "application/json") << c.body;
    EXPECT_TRUE(r.json()["error"].contains("code")) << c.body;
  }
  // The function takes its question from a POST body, so even a signed-in GET is refused.
  EXPECT_EQ(wire_->request("GET", kChatFunctionPath, "", {{"Authorization", "Bearer " + s.idToken}}).status, 400);
}

// The counts in the reply and the progress stored on the user's document must agree, since a
// client can follow either.
TEST_F(ChatFunctionTest, BackfillReportsTheNotesAsIndexed) {
  Session s = anonymous();
  threeNotes(s);
  json r = call("backfillCrossNoteEmbeddings", json(), s.idToken)["result"];
  EXPECT_EQ(r["total"], 3);
  EXPECT_EQ(r["embedded"], 3);
  auto user = server_->documents().get("velmoro", "users/" + s.uid);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->data["backfillProgress"]["status"], "done");
  EXPECT_EQ(user->data["backfillProgress"]["done"], 3);
}

// The process's open sockets (files the server opens meanwhile, such as a database's log, are
// not connections and do not count).
std::size_t openSockets() {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // An entry can vanish between being listed and being read, as other threads close files
    // meanwhile. The error code lets such an entry be skipped instead of throwing.
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.native().starts_with("socket:")) ++n;
  }
  return n;
}

// A client that has its whole answer but never closes its side holds nothing of the server: the
// stream's connection ends with the answer (it used to stay open, uncounted, until the client left).
TEST_F(ChatFunctionTest, AnAnsweredStreamReleasesItsConnectionWhileTheClientStays) {
  Session s = anonymous();
  threeNotes(s);
  namespace net = boost::asio;
  net::io_context io;
  const std::string body = json{{"message", "When does the flight to Lisbon leave?"}}.dump();
  // A first answer opens the chat database's files, and a first socket the client's reactor.
  ASSERT_EQ(chat(json::parse(body), s.idToken).status, 200);
  // A temporary that is closed at once; it is opened only so that what the io_context sets up for
  // its first socket is in place before the count.
  net::ip::tcp::socket(io).open(net::ip::tcp::v4());
  // Taken after the warm-up, so that later growth comes from the eight connections below.
  const std::size_t before = openSockets();
  // Holds the client sockets open until the test ends; without it each would close after its turn
  // and hide a connection the server kept.
  std::vector<net::ip::tcp::socket> clients;
  const std::string request = "POST " + std::string(kChatFunctionPath) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer " +
                              s.idToken + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  for (int i = 0; i < 8; ++i) {
    auto& socket = clients.emplace_back(io);
    socket.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->port()));
    net::write(socket, net::buffer(request));
    net::streambuf in;
    // The chunk of size zero ends a chunked HTTP body, so the client has its complete answer at
    // this point and deliberately does not close.
    net::read_until(socket, in, "\r\n0\r\n\r\n");
  }
  // Only the clients' own sockets stay open.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The server closes its end shortly after the last bytes, so the count is polled for up to 5
  // seconds. With eight clients the limit is before + 8; if the server kept its ends too, the
  // count would be near before + 16.
  while (openSockets() > before + clients.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // (At most: a connection of the first answer may close meanwhile.)
  EXPECT_LE(openSockets(), before + clients.size());
}

// A client that leaves mid-answer ends the generation: the answer is never stored.
class SlowChatFunctionTest : public BackendTest {
 protected:
  // A second between pieces leaves time for the client to go away while the answer is still being
  // sent.
  void SetUp() override {
    BackendTest::SetUp();
    ChatOptions options;
    options.dataDir = dir_;
    options.pieceDelay = std::chrono::milliseconds(1000);
    registerChatFunctions(*server_, options);
  }
};

// Leaves right after the session event, then asks for the stored conversation by the id that event
// carried.
TEST_F(SlowChatFunctionTest, AClientThatLeavesEndsTheGeneration) {
  Session s = anonymous();
  namespace net = boost::asio;
  net::io_context io;
  net::ip::tcp::socket socket(io);
  socket.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->port()));
  const std::string body = json{{"message", "Tell me everything about my notes"}}.dump();
  const std::string request = "POST " + std::string(kChatFunctionPath) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer " +
                              s.idToken + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  net::write(socket, net::buffer(request));
  net::streambuf in;
  // The session event comes first, so the client knows the id before the answer is complete.
  net::read_until(socket, in, "\"session\"");
  std::istream text(&in);
  std::string all((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
  const auto at = all.find("\"sessionId\":\"");
  ASSERT_NE(at, std::string::npos);
  // 13 is the length of "sessionId":" with its quotes and colon, and the id is taken as the 20
  // characters after it. Both numbers depend on the compact JSON of the event and on the length of
  // session ids.
  const std::string sid = all.substr(at + 13, 20);
  socket.close();
  // Longer than the piece delay of 1000 ms, so the server has come to its next piece and met the
  // closed connection before the session is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  json got = call("getCrossNoteChatSession", json{{"sessionId", sid}}, s.idToken)["result"];
  // The question is stored before the answer is made and stays; a second message would be an
  // answer kept for a client that had left.
  ASSERT_EQ(got["messages"].size(), 1u) << got.dump();
  EXPECT_EQ(got["messages"][0]["role"], "user");
}

}  // namespace
}  // namespace tess::backend::test
