// The start controllers against a fake callable transport: the call made, the re-read, the
// declined and failed starts with their reports, the sample note and the predicates.
#include "tess/app/features/notes/outputs/output_generation.hpp"

#include <gtest/gtest.h>

#include "outputs_test_support.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

using namespace outputs_testing;
using OJson = nlohmann::ordered_json;

// Sends generation requests through a recorder's fake transport and checks what each outcome
// leaves behind. A test registers a reply under a function name, hands the recorder's hooks to a
// controller, starts it and runs the loop before it reads the future. An accepted request shows as
// a note id in `invalidated`; a declined one shows as a report, a logged event and an exception.
// The rows hold what differs between the kinds, so the same checks can run over each of them.
struct StartRowCase {
  OutputStartKind kind;
  const char* callable;
  const char* context;
  const char* operation;
  const char* toolType;
};

// The columns are not interchangeable: keynotes call "startKeynoteGeneration" but report the
// operation "startKeynotesGeneration", and flashcards log the tool type "flashcard".
const StartRowCase kRows[] = {
    {OutputStartKind::email, "startEmailGeneration", "Email generation failed", "startEmailGeneration", "email"},
    {OutputStartKind::flashcards, "startFlashcardGeneration", "Flashcard generation failed", "startFlashcardGeneration", "flashcard"},
    {OutputStartKind::keynotes, "startKeynoteGeneration", "Keynotes generation failed", "startKeynotesGeneration", "keynotes"},
    {OutputStartKind::quiz, "startQuizGeneration", "Quiz generation failed", "startQuizGeneration", "quiz"},
    {OutputStartKind::summaryPodcast, "startSummaryPodcastGeneration", "Summary podcast generation failed",
     "startSummaryPodcastGeneration", "summary_podcast"},
    {OutputStartKind::todolist, "startTodolistGeneration", "Todolist generation failed", "startTodolistGeneration", "todolist"},
};

class OutputGenerationTest : public ::testing::Test {
 protected:
  FakeEventLoop loop;
  // Shared by the whole test; loops that check exact counts make a Recorder of their own for each
  // case.
  Recorder rec;
};

TEST_F(OutputGenerationTest, AcceptedStartCallsItsFunctionAndReReadsThatNote) {
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.callable);
    Recorder r;
    r.transport->on(row.callable, [](const OJson&) { return OJson{{"success", true}}; });
    OutputStartController controller(row.kind, r.hooks());
    EXPECT_EQ(controller.callableName(), row.callable);
    auto done = controller.start("note-7");
    loop.runPending();
    ASSERT_TRUE(done.isCompleted());
    done.get();
    ASSERT_EQ(r.transport->calls().size(), 1u);
    EXPECT_EQ(r.transport->calls()[0].data["noteId"], "note-7");
    // A start waits up to 60 seconds, half of what a top-up is given.
    EXPECT_EQ(r.transport->calls()[0].timeout, std::chrono::seconds(60));
    EXPECT_EQ(r.invalidated, std::vector<std::string>{"note-7"});
    EXPECT_TRUE(r.events.empty());
    EXPECT_TRUE(r.reports.empty());
  }
}

TEST_F(OutputGenerationTest, DeclinedStartIsReportedLoggedAndRaised) {
  struct Case {
    OJson reply;
    const char* text;
  };
  // Without an "error" in the reply the exception falls back to "generation declined"; otherwise
  // it carries the back end's text.
  const Case cases[] = {
      {OJson{{"success", false}}, "GenerationDeclinedException: generation declined"},
      {OJson{{"success", false}, {"error", "Transcript not ready"}}, "GenerationDeclinedException: Transcript not ready"},
  };
  for (const auto& row : kRows) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(row.callable) + " " + c.text);
      Recorder r;
      r.transport->on(row.callable, [&](const OJson&) { return c.reply; });
      // The controller is a temporary and is gone before the loop runs, so the pending start must
      // not rely on it.
      auto done = OutputStartController(row.kind, r.hooks()).start("n1");
      loop.runPending();
      ASSERT_TRUE(done.isCompleted());
      try {
        done.get();
        FAIL() << "a declined start completes with a failure";
      } catch (const GenerationDeclinedException& e) {
        EXPECT_STREQ(e.what(), c.text);
        EXPECT_EQ(e.expectedReason(), "generation_declined");
      }
      // Nothing was started, so the note is not read again.
      EXPECT_TRUE(r.invalidated.empty());
      ASSERT_EQ(r.reports.size(), 1u);
      EXPECT_EQ(r.reports[0].context, row.context);
      EXPECT_EQ(r.reports[0].extra, (OJson{{"noteId", "n1"}, {"operation", row.operation}}));
      ASSERT_EQ(r.events.size(), 1u);
      EXPECT_EQ(r.events[0].name(), "tool_generation_failed");
      EXPECT_EQ((*r.events[0].parameters())["tool_type"], row.toolType);
      // The event carries the same text as the exception, prefix included.
      EXPECT_EQ((*r.events[0].parameters())["error"], c.text);
    }
  }
}

// A start that never reached the back end (the device offline, the call timed out) is told apart
// from one that the back end refused or that failed there: the tools say the first as such.
TEST_F(OutputGenerationTest, AStartThatCouldNotGoOutIsToldApart) {
  struct Case {
    const char* code;
    bool unreached;
  };
  const Case cases[] = {{"unavailable", true}, {"deadline-exceeded", true}, {"internal", false}, {"resource-exhausted", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Recorder r;
    // The return type is spelled out because the body only throws and would otherwise be deduced
    // as void.
    r.transport->on("startQuizGeneration", [&](const OJson&) -> OJson { throw cloud::FunctionsException(c.code, "no answer"); });
    auto done = OutputStartController(OutputStartKind::quiz, r.hooks()).start("n1");
    // Moves fake time on instead of only running pending work, as a failing call may need time to
    // settle. Five steps of two seconds give it 10 seconds at most.
    for (int i = 0; i < 5 && !done.isCompleted(); ++i) loop.elapse(std::chrono::seconds(2));
    ASSERT_TRUE(done.isCompleted());
    // Reads the stored failure without throwing it.
    EXPECT_EQ(isUnreachedStart(done.errorOrNull()), c.unreached);
  }
  EXPECT_FALSE(isUnreachedStart(std::make_exception_ptr(GenerationDeclinedException("Transcript not ready"))));
  // The word "unavailable" in the text is not enough: the code of a FunctionsException decides.
  EXPECT_FALSE(isUnreachedStart(std::make_exception_ptr(std::runtime_error("unavailable"))));
}

TEST_F(OutputGenerationTest, SampleNotesNeverReachTheBackEnd) {
  // An id counts as a sample by how it begins, so suffixes are accepted, while "my_sample_note_id"
  // below is not a sample.
  for (const char* id : {"sample_note_id", "sample_note_id_2", "sampleNoteId-x"}) {
    SCOPED_TRACE(id);
    auto started = QuizGenerationController(rec.hooks()).startQuizGeneration(id);
    auto more = QuizGenerationController(rec.hooks()).generateMoreQuestions(id);
    auto cards = FlashcardGenerationController(rec.hooks()).generateMoreFlashcards(id);
    loop.runPending();
    // The start completes normally, so a caller sees a sample note as a success and not as a
    // refusal.
    started.get();
    EXPECT_EQ(more.get(), 0);
    EXPECT_EQ(cards.get(), 0);
  }
  EXPECT_TRUE(rec.transport->calls().empty());
  EXPECT_TRUE(rec.reports.empty());
  EXPECT_FALSE(isSampleOutputNoteId("my_sample_note_id"));
}

TEST_F(OutputGenerationTest, PredicatesFollowTheOutputState) {
  struct Case {
    // Empty means that the note has no keynotes output at all.
    std::optional<NoteOutputState> state;
    bool generating, needs, ready;
  };
  // A missing or failed output needs generation, and one in its initial state already counts as
  // generating. The unknown state answers false to all three, so it neither shows progress nor
  // invites a new start.
  const Case cases[] = {
      {std::nullopt, false, true, false},
      {NoteOutputState::initial, true, false, false},
      {NoteOutputState::processing, true, false, false},
      {NoteOutputState::completed, false, false, true},
      {NoteOutputState::error, false, true, false},
      {NoteOutputState::unknown, false, false, false},
  };
  KeynotesGenerationController keynotes(rec.hooks());
  for (const auto& c : cases) {
    // The note without keynotes carries a completed quiz, so a predicate that looked at the wrong
    // output would be caught.
    Note n = c.state ? noteWith({{NoteOutputType::keynotes, *c.state}}) : noteWith({{NoteOutputType::quiz, NoteOutputState::completed}});
    EXPECT_EQ(keynotes.isGeneratingKeynotes(n), c.generating);
    EXPECT_EQ(keynotes.needsKeynotesGeneration(n), c.needs);
    EXPECT_EQ(keynotes.isKeynotesReady(n), c.ready);
  }
}

TEST_F(OutputGenerationTest, TopUpsCountTheNewItems) {
  // Only the total is given, and it must not stand in for the new items: the result is 0, not 9.
  rec.transport->on("generateMoreQuizQuestions", [](const OJson&) { return OJson{{"success", true}, {"total_questions_count", 9}}; });
  rec.transport->on("generateMoreFlashcards",
                    [](const OJson&) { return OJson{{"success", true}, {"new_flashcards_count", 5}, {"total_flashcards_count", 15}}; });
  auto questions = QuizGenerationController(rec.hooks()).generateMoreQuestions("n1");
  auto cards = FlashcardGenerationController(rec.hooks()).generateMoreFlashcards("n1");
  loop.runPending();
  EXPECT_EQ(questions.get(), 0);  // "new_questions_count" missing
  EXPECT_EQ(cards.get(), 5);
  ASSERT_EQ(rec.transport->calls().size(), 2u);
  EXPECT_EQ(rec.transport->calls()[0].data["count"], 5);
  EXPECT_EQ(rec.transport->calls()[0].timeout, std::chrono::seconds(120));
  // Each accepted top-up reads the note again, even the quiz one that counted 0 new questions.
  EXPECT_EQ(rec.invalidated, (std::vector<std::string>{"n1", "n1"}));
}

TEST_F(OutputGenerationTest, DeclinedTopUpsReportTheirOwnContext) {
  rec.transport->on("generateMoreQuizQuestions", [](const OJson&) { return OJson{{"success", false}, {"error", "limit"}}; });
  rec.transport->on("generateMoreFlashcards", [](const OJson&) { return OJson{{"success", false}}; });
  auto questions = QuizGenerationController(rec.hooks()).generateMoreQuestions("n1");
  auto cards = FlashcardGenerationController(rec.hooks()).generateMoreFlashcards("n1");
  loop.runPending();
  EXPECT_THROW(questions.get(), GenerationDeclinedException);
  EXPECT_THROW(cards.get(), GenerationDeclinedException);
  // Both requests were begun before the loop ran, and their reports arrive in that order, which
  // the indexes below rely on.
  ASSERT_EQ(rec.reports.size(), 2u);
  EXPECT_EQ(rec.reports[0].context, "Generate more quiz questions failed");
  EXPECT_EQ(rec.reports[0].extra, (OJson{{"noteId", "n1"}, {"count", 5}}));
  EXPECT_EQ(rec.reports[1].context, "Generate more flashcards failed");
  // The flashcard report names its operation, while the quiz report above has only the note and
  // the count.
  EXPECT_EQ(rec.reports[1].extra, (OJson{{"noteId", "n1"}, {"count", 5}, {"operation", "generateMoreFlashcards"}}));
  EXPECT_EQ((*rec.events[0].parameters())["tool_type"], "quiz");
  EXPECT_EQ((*rec.events[1].parameters())["tool_type"], "flashcard");
}

TEST_F(OutputGenerationTest, StartGenerationByOutputType) {
  // Just three functions are registered. The other types must be answered without a call, which
  // the list of called names confirms at the end.
  rec.transport->on("startQuizGeneration", [](const OJson&) { return OJson{{"success", true}}; });
  rec.transport->on("startEmailGeneration", [](const OJson&) { return OJson{{"success", false}}; });
  rec.transport->on("startTodolistGeneration", [](const OJson&) -> OJson { throw cloud::FunctionsException("internal", "boom"); });
  // A copy, so diarization can be replaced while the other hooks still lead to the recorder. The
  // controller is built only after the replacement.
  auto hooks = rec.hooks();
  std::vector<std::string> diarized;
  hooks.startDiarization = [&](const std::string& id) {
    diarized.push_back(id);
    // An empty result means that diarization started; a text is the reason it did not, so "bad"
    // gives false.
    return Future<std::optional<std::string>>::value(id == "bad" ? std::optional<std::string>("source_unreachable") : std::nullopt);
  };
  NoteOutputGenerationController controller(hooks);
  struct Case {
    const char* id;
    NoteOutputType type;
    bool started;
  };
  // The declined email and the throwing to-do list both end as false. The sample note's flashcards
  // give true although nothing is sent.
  const Case cases[] = {
      {"n1", NoteOutputType::quiz, true},         {"n1", NoteOutputType::email, false},
      {"n1", NoteOutputType::todolist, false},    {"n1", NoteOutputType::summaryPodcast, false},
      {"n1", NoteOutputType::summary, false},     {"n1", NoteOutputType::readAloud, false},
      {"n1", NoteOutputType::diarization, true},  {"bad", NoteOutputType::diarization, false},
      {"sample_note_id", NoteOutputType::flashcards, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + std::string(memberName(c.type)));
    auto answer = controller.startGeneration(c.id, c.type);
    loop.runPending();
    // get() must not throw for any row: this controller turns a failed start into a plain false.
    EXPECT_EQ(answer.get(), c.started);
  }
  std::vector<std::string> called;
  for (const auto& call : rec.transport->calls()) called.push_back(call.name);
  // Summary podcast, summary, read-aloud and the sample's flashcards are absent, so their answers
  // came without the back end.
  EXPECT_EQ(called, (std::vector<std::string>{"startQuizGeneration", "startEmailGeneration", "startTodolistGeneration"}));
  EXPECT_EQ(diarized, (std::vector<std::string>{"n1", "bad"}));
}

}  // namespace
}  // namespace tess::app
