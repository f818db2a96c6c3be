// The text outputs written by a language model (a scripted one here): the note's title and
// summary and the outputs on request are the model's where what it wrote holds, and the
// extractive ones, recorded as such, where it fails or writes what does not parse.
#include "scripted_generator.hpp"
#include "test_support.hpp"

#include "tess/app/core/note_models/learning_payloads.hpp"
#include "tess/backend/document_db.hpp"
#include "tess/backend/functions/all_functions.hpp"
#include "tess/backend/processor/note_job_processor.hpp"
#include "wire_client.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tess::backend::test {
namespace {

using nlohmann::json;
using writers::test::ScriptedGenerator;

constexpr const char* kTripMeeting =
    "Tom, could you book the coach for the school trip by Friday? I will send the permission letters to the "
    "parents tomorrow. The museum tickets cost twelve euros per child.";

class WrittenOutputsTest : public BackendTest {
 protected:
  void start(std::vector<std::string> replies) {
    model_ = std::make_shared<ScriptedGenerator>(std::move(replies));
    NoteJobProcessorOptions options;
    options.whisperModel = kTestWhisperModel;
    options.languageModel = model_;
    processor_ = std::make_shared<NoteJobProcessor>(options);
    registerBackendFunctions(*server_, processor_, processor_);
    processor_->start(*server_, dir_ / "processor");
  }
  void TearDown() override {
    if (processor_) processor_->stop();
    BackendTest::TearDown();
  }
  json stored(const std::string& id) { return server_->documents().get("velmoro", "notes/" + id)->data; }
  json result(const std::string& f, const json& d, const Session& s) { return call(f, d, s.idToken)["result"]; }
  json data(const std::string& id, const char* key) { return stored(id)["outputs"][key]["data"]; }

  std::shared_ptr<ScriptedGenerator> model_;
  std::shared_ptr<NoteJobProcessor> processor_;
};

TEST_F(WrittenOutputsTest, TheModelWritesWhatHoldsAndTheExtractiveMethodsTheRest) {
  start({"Planning the School Trip",
         "OVERVIEW: The school trip was planned. It goes to Madrid.\nPOINTS:\n- Tom will book the coach by Friday.\n"
         "- The tickets cost 20 euros.\nTOPICS: school trip, museum tickets",
         "Tom | book the coach for the school trip | Friday\nTom | hire a guide | Monday", "!fail",
         "Here are some questions about the trip."});
  Session s = anonymous();
  const std::string id = result("createNote", json{{"type", "text"}, {"content", kTripMeeting}}, s)["noteId"];
  ASSERT_TRUE(processor_->waitIdle(120));
  json note = stored(id);
  ASSERT_EQ(note["state"], "COMPLETED") << note.dump(1);
  EXPECT_EQ(note["title"], "Planning the school trip");
  const json summary = data(id, "SUMMARY");
  EXPECT_EQ(summary["summary"],
            "## Overview\n\nThe school trip was planned.\n\n## Key points\n\n- Tom will book the coach by Friday.\n\n"
            "**Topics:** school trip, museum tickets\n");
  EXPECT_EQ(summary["llm_provider"], "local-llm");
  EXPECT_EQ(summary["llm_model"], "test/scripted-model");

  for (const char* f : {"startTodolistGeneration", "startEmailGeneration", "startQuizGeneration"}) {
    EXPECT_EQ(result(f, json{{"noteId", id}}, s)["success"], true) << f;
    ASSERT_TRUE(processor_->waitIdle(120));
  }
  EXPECT_GE(model_->asked(), 5u) << "title, summary, to-do list, e-mail and quiz are each asked of the model";
  // The note's title and summary may take longer than an output its user waits for: a long
  // meeting's transcript takes a model a while to read before it writes.
  // (The quiz's request asks for one question on each of several sentences: one of them is given
  // the last reply scripted, and the request fails for want of the others.)
  const auto requests = model_->requests();
  ASSERT_GE(requests.size(), 5u);
  EXPECT_GT(requests[0].maxSeconds, 100) << "title";
  EXPECT_GT(requests[1].maxSeconds, 100) << "summary";
  EXPECT_LE(requests[2].maxSeconds, 40) << "to-do list";
  EXPECT_LE(requests[3].maxSeconds, 40) << "e-mail";
  EXPECT_LE(requests.back().maxSeconds, 40) << "quiz";
  const app::Note read = appNote(stored(id));
  using T = app::NoteOutputType;
  // The model's to-do list holds its task that the transcript says (the guide it does not), and the
  // rules' task it left out.
  const auto todo = app::todolistData(*read.outputFor(T::todolist));
  ASSERT_TRUE(todo);
  std::vector<std::string> tasks;
  for (const auto& item : todo->items) tasks.push_back(item.task);
  ASSERT_EQ(tasks.size(), 2u) << data(id, "TODOLIST").dump(1);
  EXPECT_EQ(tasks[0], "Tom: book the coach for the school trip by Friday");
  EXPECT_EQ(tasks[1], "Send the permission letters to the parents tomorrow.");
  EXPECT_EQ(data(id, "TODOLIST")["llm_provider"], "local-llm");
  // The model failed on the e-mail and wrote no quiz: both are the extractive ones, as without a model.
  const auto email = app::emailData(*read.outputFor(T::email));
  ASSERT_TRUE(email);
  EXPECT_EQ(email->body.rfind("Hi,\n\nHere is a short summary of our conversation.", 0), 0u);
  EXPECT_EQ(data(id, "EMAIL")["llm_provider"], "extractive");
  EXPECT_EQ(data(id, "EMAIL")["llm_model"], "textrank");
  const auto quiz = app::quizData(*read.outputFor(T::quiz));
  ASSERT_TRUE(quiz);
  EXPECT_FALSE(quiz->quizQuestions.empty());
  EXPECT_EQ(quiz->quizQuestions[0].question.rfind("Fill in the blank: ", 0), 0u);
  EXPECT_EQ(data(id, "QUIZ")["llm_provider"], "extractive");
}

// A model cut short by its request's time (or whose other questions fail the checks) gives fewer
// questions than asked: the rest come from the extractive quiz, so the user gets what they asked for.
TEST_F(WrittenOutputsTest, AQuizTheModelWroteShortIsFilledUpWithExtractiveQuestions) {
  // One question a sentence of the note: the first the model's, the second cut short, the others none.
  std::vector<std::string> replies = {"Planning the School Trip", "!fail",
                                      "Q: What will Tom book for the school trip?\nA) The coach\nB) The museum\nC) The tickets\n"
                                      "D) The letters\nANSWER: A",
                                      "Q: What does the!cut"};
  replies.resize(replies.size() + 5);
  start(replies);
  Session s = anonymous();
  const std::string id = result("createNote", json{{"type", "text"}, {"content", kTripMeeting}}, s)["noteId"];
  ASSERT_TRUE(processor_->waitIdle(120));
  EXPECT_EQ(result("startQuizGeneration", json{{"noteId", id}}, s)["success"], true);
  ASSERT_TRUE(processor_->waitIdle(120));
  const json quiz = data(id, "QUIZ");
  const json& questions = quiz["quiz_questions"];
  // (Five asked for; the extractive quiz finds fewer facts in so short a note.)
  ASSERT_GE(questions.size(), 2u) << quiz.dump(1);
  ASSERT_LE(questions.size(), 5u) << quiz.dump(1);
  EXPECT_EQ(questions[0]["question"], "What will Tom book for the school trip?");
  std::set<std::string> answers;
  for (std::size_t i = 1; i < questions.size(); ++i) {
    EXPECT_EQ(questions[i]["question"].get<std::string>().rfind("Fill in the blank: ", 0), 0u) << questions[i].dump();
    answers.insert(questions[i]["correct_answer"].get<std::string>());
  }
  EXPECT_EQ(answers.size(), questions.size() - 1) << "each question asks after another fact";
  EXPECT_FALSE(answers.count("The coach"));
  EXPECT_EQ(quiz["llm_provider"], "local-llm");
}

TEST_F(WrittenOutputsTest, AModelThatFailsLeavesTheNoteAsWithoutOne) {
  start({"!fail", "!fail"});
  Session s = anonymous();
  const std::string id = result("createNote", json{{"type", "text"}, {"content", kTripMeeting}}, s)["noteId"];
  ASSERT_TRUE(processor_->waitIdle(120));
  json note = stored(id);
  ASSERT_EQ(note["state"], "COMPLETED");
  EXPECT_FALSE(note["title"].get<std::string>().empty());
  EXPECT_EQ(data(id, "SUMMARY")["llm_provider"], "extractive");
  EXPECT_EQ(data(id, "SUMMARY")["llm_model"], "textrank");
  EXPECT_EQ(data(id, "SUMMARY")["summary"].get<std::string>().rfind("## Overview\n\n", 0), 0u);
}

}  // namespace
}  // namespace tess::backend::test
