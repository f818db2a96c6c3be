#include "extractive.hpp"
#include "test_support.hpp"

#include "tess/app/features/notes/models/learning_payloads.hpp"
#include "tess/app/features/notes/models/note_output.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tess::backend::extractive {
namespace {

using nlohmann::json;

// A transcript as the recogniser writes it: lower case, no punctuation, one segment per stretch
// of speech.
const std::vector<std::string> kTranscript{
    "good morning everyone thanks for joining the budget meeting",
    "the marketing budget for the spring campaign is almost spent",
    "we need to send the revised budget to finance by friday",
    "the spring campaign brought many new customers to the online store",
    "sarah should book the venue for the customer workshop",
    "the online store had record sales in march",
    "please update the sales dashboard before the next meeting",
    "finance asked for a forecast of the campaign costs",
    "i think the workshop will help customers use the store",
    "that is all for today thank you",
};

app::BaseOutputData envelope(const json& data) {
  return app::BaseOutputData::fromJson(test::appForm(json{{"state", "COMPLETED"}, {"data", data}}));
}

TEST(Extractive, RankingPutsCentralSentencesFirstAndSummaryLengthGrows) {
  auto sentences = rankSentences(kTranscript);
  ASSERT_EQ(sentences.size(), kTranscript.size());
  EXPECT_EQ(sentences[2].text, "We need to send the revised budget to finance by Friday.");
  // The closing pleasantry shares no content with the rest and ranks last.
  auto best = topSentences(sentences, sentences.size() - 1);
  for (const auto& s : best) EXPECT_NE(s.text, "That is all for today thank you.");
  std::size_t previous = 0;
  for (const char* length : {"short", "medium", "long"}) {
    const std::string md = summaryMarkdown(sentences, length);
    std::size_t n = 0;
    for (const auto& s : sentences) n += md.find(s.text) != std::string::npos;
    EXPECT_GT(n, previous) << length;
    previous = n;
    EXPECT_EQ(md.rfind("## Overview", 0), 0u);
    auto read = app::summaryData(envelope(json{{"summary", md}, {"language", "en"}}));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->summary, md);
  }
  const std::string t = title(sentences);
  EXPECT_FALSE(t.empty());
  EXPECT_LE(words(t).size(), 8u);
  EXPECT_TRUE(rankSentences({}).empty());
  EXPECT_EQ(title({}), "Untitled note");
}

TEST(Extractive, LearningAndActionPayloadsReadBackWithAppsReaders) {
  auto sentences = rankSentences(kTranscript);

  auto todo = app::todolistData(envelope(todolistPayload(sentences)));
  ASSERT_TRUE(todo);
  std::set<std::string> tasks;
  for (const auto& item : todo->items) {
    tasks.insert(item.task);
    EXPECT_FALSE(item.completed);
    EXPECT_FALSE(item.id.empty());
  }
  EXPECT_TRUE(tasks.count("Send the revised budget to finance by Friday."));
  EXPECT_TRUE(tasks.count("Update the sales dashboard before the next meeting."));
  EXPECT_TRUE(tasks.count("Sarah to book the venue for the customer workshop."));

  auto email = app::emailData(envelope(emailPayload(sentences, {"ana@example.com"})));
  ASSERT_TRUE(email);
  EXPECT_EQ(email->recipients, std::vector<std::string>{"ana@example.com"});
  EXPECT_EQ(email->subject.rfind("Summary: ", 0), 0u);
  EXPECT_NE(email->body.find("Next steps"), std::string::npos);

  auto quiz = app::quizData(envelope(json{{"quiz_questions", quizQuestions(sentences, 5, nullptr)}}));
  ASSERT_TRUE(quiz);
  ASSERT_EQ(quiz->quizQuestions.size(), 5u);
  std::set<std::string> answers;
  for (const auto& q : quiz->quizQuestions) {
    // A cloze: the answer is blanked out of its sentence and is one of four distinct options.
    EXPECT_NE(q.question.find("_____"), std::string::npos);
    EXPECT_EQ(std::set<std::string>(q.options.begin(), q.options.end()).size(), 4u);
    EXPECT_NE(std::find(q.options.begin(), q.options.end(), q.correctAnswer), q.options.end());
    const auto questionWords = words(q.question);
    EXPECT_EQ(std::find(questionWords.begin(), questionWords.end(), q.correctAnswer), questionWords.end());
    answers.insert(q.correctAnswer);
  }
  EXPECT_EQ(answers.size(), 5u);
  // More questions repeat none of the first ones.
  json first = quizQuestions(sentences, 5, nullptr);
  for (const auto& q : quizQuestions(sentences, 3, first))
    for (const auto& f : first) EXPECT_NE(q["question"], f["question"]);

  auto cards = app::flashcardData(envelope(json{{"flashcards", flashcards(sentences, 6, nullptr)}}));
  ASSERT_TRUE(cards);
  EXPECT_EQ(cards->flashcards.size(), 6u);
  for (const auto& c : cards->flashcards) EXPECT_FALSE(c.back.empty());

  auto keynotes = app::keynotesData(envelope(json{{"content", keynotesMarkdown(sentences)}}));
  ASSERT_TRUE(keynotes);
  EXPECT_NE(keynotes->content.find("## Key terms"), std::string::npos);
}

TEST(Extractive, TemplateSummaryHasOneSectionPerKeyAndActionsUnderActionSections) {
  auto sentences = rankSentences(kTranscript);
  const std::string md = templateMarkdown(sentences, {"decisions", "action_items", "open_questions"}, "medium");
  EXPECT_NE(md.find("## Decisions\n"), std::string::npos);
  EXPECT_NE(md.find("## Action items\n"), std::string::npos);
  EXPECT_NE(md.find("## Open questions\n"), std::string::npos);
  const auto actions = md.substr(md.find("## Action items"), md.find("## Open questions") - md.find("## Action items"));
  EXPECT_NE(actions.find("- [ ] Update the sales dashboard"), std::string::npos);
  EXPECT_EQ(templateMarkdown(sentences, std::vector<std::string>{}, "short").rfind("## Overview", 0), 0u);
}

// Whether a term names something: at least one of its words is no stop word or filler.
bool namesSomething(const std::string& term) {
  const auto ws = words(term);
  return std::any_of(ws.begin(), ws.end(), [](const std::string& w) { return !isStopWord(w); });
}

TEST(Extractive, KeyTermsTitlesAndQuizAnswersAreNeverStopWordsOrFillers) {
  const std::vector<std::vector<std::string>> transcripts{
      kTranscript,
      // A recogniser's rough transcript of a short meeting, full of fillers and pleasantries.
      {"yes great thanks aren't we all", "okay so um the budget for the spring campaign is twelve thousand dollars",
       "great thanks that is a little more than we planned", "we really need to cut the printing costs",
       "thanks everyone that's great", "right so the printing costs and the budget go to finance"},
      // A lecture.
      {"today we look at photosynthesis the process that plants use to make their food",
       "plants take water from the soil and carbon dioxide from the air",
       "a green pigment called chlorophyll captures the energy of sunlight",
       "the plant turns water and carbon dioxide into glucose a simple sugar",
       "oxygen is released into the air as a waste product"},
      // Nothing but fillers.
      {"yeah um okay", "right well you know", "thanks great awesome"},
  };
  for (std::size_t i = 0; i < transcripts.size(); ++i) {
    SCOPED_TRACE("transcript " + std::to_string(i));
    const auto sentences = rankSentences(transcripts[i]);
    const std::string t = title(sentences);
    EXPECT_TRUE(t == "Untitled note" || namesSomething(t)) << t;
    for (const auto& term : keyTerms(sentences, 10)) EXPECT_TRUE(namesSomething(term)) << term;
    for (const auto& q : quizQuestions(sentences, 10, nullptr)) {
      EXPECT_TRUE(namesSomething(q["correct_answer"])) << q["correct_answer"];
      for (const auto& o : q["options"]) EXPECT_TRUE(namesSomething(o)) << o;
    }
    for (const auto& c : flashcards(sentences, 10, nullptr)) {
      const std::string front = c["front"];
      EXPECT_TRUE(namesSomething(front.substr(front.find(' ')))) << front;
    }
  }
  for (const char* word : {"aren't", "great", "thanks", "little", "um", "that's", "we'll", "okay", "tonight"})
    EXPECT_TRUE(isStopWord(word)) << word;
  for (const char* word : {"budget", "photosynthesis", "maria's", "campaign"}) EXPECT_FALSE(isStopWord(word)) << word;

  // Key phrases keep figures and topics together; the title is built from them.
  const auto meeting = rankSentences(transcripts[1]);
  const auto terms = keyTerms(meeting, 10);
  EXPECT_NE(std::find(terms.begin(), terms.end(), "printing costs"), terms.end());
  EXPECT_NE(std::find(terms.begin(), terms.end(), "twelve thousand dollars"), terms.end());
  EXPECT_TRUE(namesSomething(title(meeting)));
  EXPECT_EQ(title(rankSentences(transcripts[3])), "Untitled note");
  const std::string lecture = title(rankSentences(transcripts[2]));
  EXPECT_NE(lecture.find("arbon dioxide"), std::string::npos) << lecture;
}

TEST(Extractive, ToDoItemsComeFromActionSentencesWithAPersonOrADate) {
  struct Case {
    const char* said;
    const char* task;  // empty: no task
  };
  const std::vector<Case> cases{
      {"we need to send the report to finance by friday", "Send the report to finance by Friday."},
      {"david can you book the meeting room for thursday", "David to book the meeting room for Thursday."},
      {"i will call the supplier about the invoice on monday", "Call the supplier about the invoice on Monday."},
      {"Then Peter will prepare the contract by Wednesday.", "Peter to prepare the contract by Wednesday."},
      {"please update the sales dashboard", "Update the sales dashboard."},
      {"sarah should book the venue for the workshop", "Sarah to book the venue for the workshop."},
      {"the weather will be nice", ""},
      {"it should arrive soon", ""},
      {"the conference will be very long", ""},
      {"thanks everyone that is great", ""},
      {"we will see", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    const auto tasks = actionItems(rankSentences({c.said}));
    if (*c.task == 0) {
      EXPECT_TRUE(tasks.empty()) << tasks.front().task;
    } else {
      ASSERT_EQ(tasks.size(), 1u);
      EXPECT_EQ(tasks.front().task, c.task);
    }
  }
  // A date makes a task more urgent.
  EXPECT_EQ(actionItems(rankSentences({"we need to send the report today"})).front().priority, "high");
  EXPECT_EQ(actionItems(rankSentences({"we need to send the report on friday"})).front().priority, "medium");
}

TEST(Extractive, TooLittleTextGivesNoQuizRatherThanBrokenQuestions) {
  auto sentences = rankSentences({"hello there"});
  EXPECT_TRUE(quizQuestions(sentences, 5, nullptr).empty());
  EXPECT_TRUE(todolistPayload(sentences)["todo_items"].empty());
}

}  // namespace
}  // namespace tess::backend::extractive
