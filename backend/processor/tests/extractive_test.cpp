#include "extractive.hpp"
#include "test_support.hpp"

#include "tess/app/core/note_models/learning_payloads.hpp"
#include "tess/app/core/note_models/note_output.hpp"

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

// Typed notes: a text note's content is its transcript, with its own lines, lists and marks.
const char* kTypedMeeting = R"(Weekly product sync, 14 March.

Attendees: Priya Shah, Tom Becker, Lena Ortiz.

Priya opened with the launch date. We agreed to move the mobile launch to April 22 because the payment provider needs 2.5 more weeks for certification. Tom said the Android build is stable, but the iOS build still crashes on older phones. Lena will fix the crash on iOS 15 by Friday.

Decisions:
- Launch moves to April 22.
- No paid search until Q3.

Action items:
- Tom to send the release notes to support by Wednesday.
- Priya will book the launch review with the leadership team for next Monday.
- Lena needs to update the crash dashboard before the review.

Next meeting on Thursday at 10 a.m.)";
const char* kTypedMemo =
    "Note to self: call the dentist tomorrow to move my appointment to the 3rd. Pick up the dry cleaning before "
    "Saturday. I should renew my passport soon, it expires in June. Mum's birthday is on the 12th, so buy a card and "
    "book a table at Luigi's.";

TEST(Extractive, TypedTextSplitsAtLinesListItemsAndRealFullStops) {
  const auto sentences = rankSentences({kTypedMeeting});
  std::vector<std::string> texts;
  for (const auto& s : sentences) texts.push_back(s.text);
  // Headings are no sentences, list items are, and "2.5" and "a.m." end none.
  const std::vector<std::string> expected{
      "Weekly product sync, 14 March.",
      "Attendees: Priya Shah, Tom Becker, Lena Ortiz.",
      "Priya opened with the launch date.",
      "We agreed to move the mobile launch to April 22 because the payment provider needs 2.5 more weeks for certification.",
      "Tom said the Android build is stable, but the iOS build still crashes on older phones.",
      "Lena will fix the crash on iOS 15 by Friday.",
      "Launch moves to April 22.",
      "No paid search until Q3.",
      "Tom to send the release notes to support by Wednesday.",
      "Priya will book the launch review with the leadership team for next Monday.",
      "Lena needs to update the crash dashboard before the review.",
      "Next meeting on Thursday at 10 a.m.",
  };
  EXPECT_EQ(texts, expected);
  const auto lecture = rankSentences({"Some stress the ideas of the Enlightenment, e.g. the writings of Rousseau. Dr. Lee agrees."});
  ASSERT_EQ(lecture.size(), 2u);
  EXPECT_EQ(lecture[0].text, "Some stress the ideas of the Enlightenment, e.g. the writings of Rousseau.");
  // A long sentence without a mark is cut where a clause ends, not in the middle of one.
  std::string rambling;
  for (int i = 0; i < 3; ++i) rambling += "the team reviewed the budget for the spring campaign with finance on monday, ";
  rambling += "and everyone agreed";
  const auto pieces = rankSentences({rambling});
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].text.substr(pieces[0].text.size() - 7), "Monday.") << pieces[0].text;
  // Each summary bullet is one whole sentence on one line.
  for (const char* length : {"short", "medium", "long"}) {
    const std::string md = summaryMarkdown(sentences, length);
    EXPECT_EQ(md.find("- -"), std::string::npos) << md;
    EXPECT_EQ(md.find("- \n"), std::string::npos) << md;
    EXPECT_EQ(md.find(":\n-"), std::string::npos) << md;
  }
}

TEST(Extractive, KeyPhrasesStopAtPunctuationAndAtVerbs) {
  const auto meeting = rankSentences({kTypedMeeting});
  for (const auto& term : keyTerms(meeting, 40)) {
    // A list of names gives one phrase per name.
    EXPECT_EQ(term.find("Shah Tom"), std::string::npos) << term;
    EXPECT_EQ(term.find("Becker Lena"), std::string::npos) << term;
  }
  const auto lecture = rankSentences(
      {"In August the Assembly abolished feudal privileges and adopted the Declaration of the Rights of Man.",
       "The Assembly wanted to end feudal privileges in France.",
       "The tax system exempted the nobility and the clergy from most taxes."});
  const auto memo = rankSentences({kTypedMemo});
  for (const auto* sentences : {&lecture, &memo}) {
    for (const auto& term : keyTerms(*sentences, 40))
      for (const auto& w : words(term))
        for (const char* verb : {"abolished", "exempted", "book", "buy", "renew", "expires", "move"}) EXPECT_NE(w, verb) << term;
    for (const auto& w : words(title(*sentences)))
      for (const char* verb : {"abolished", "exempted", "book", "buy", "renew", "expires", "move"}) EXPECT_NE(w, verb);
  }
  const auto terms = keyTerms(lecture, 40);
  EXPECT_NE(std::find(terms.begin(), terms.end(), "feudal privileges"), terms.end());
}

TEST(Extractive, ToDoItemsKeepTheirOwnerAndDateAndComeFromInstructions) {
  struct Case {
    const char* said;
    std::vector<std::string> tasks;
  };
  const std::vector<Case> cases{
      // A name heard inside a sentence is an owner at the start of another.
      {"The review is with Lena and Tom. Lena will fix the crash on the login page by Friday.",
       {"Lena to fix the crash on the login page by Friday."}},
      {"Tom to send the release notes to support by Wednesday.", {"Tom to send the release notes to support by Wednesday."}},
      {"Note to self: call the dentist tomorrow. Pick up the dry cleaning before Saturday.",
       {"Call the dentist tomorrow.", "Pick up the dry cleaning before Saturday."}},
      {"Mum's birthday is on the 12th, so buy a card and book a table.", {"Buy a card and book a table."}},
      {"For next week, read chapter four of the textbook.", {"Read chapter four of the textbook for next week."}},
      {"on friday we need to send the report to finance", {"Send the report to finance on Friday."}},
      {"the budget should be cut by friday", {}},
      {"thanks Lisa we'll book the flights on wednesday", {"Book the flights on Wednesday."}},
      {"Remember that historians still argue about the causes.", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    std::vector<std::string> tasks;
    for (const auto& t : actionItems(rankSentences({c.said}))) tasks.push_back(t.task);
    EXPECT_EQ(tasks, c.tasks);
  }
  // The typed meeting's four action items, each with its owner.
  std::vector<std::string> tasks;
  for (const auto& t : actionItems(rankSentences({kTypedMeeting}))) tasks.push_back(t.task);
  const std::vector<std::string> expected{"Lena to fix the crash on iOS 15 by Friday.",
                                          "Tom to send the release notes to support by Wednesday.",
                                          "Priya to book the launch review with the leadership team for next Monday.",
                                          "Lena to update the crash dashboard before the review."};
  EXPECT_EQ(tasks, expected);
}

TEST(Extractive, EveryLengthOfAShortNoteSaysMoreAndNoOutputRepeatsASentence) {
  const auto memo = rankSentences({kTypedMemo});
  ASSERT_EQ(memo.size(), 4u);
  std::size_t previous = 0;
  for (const char* length : {"short", "medium", "long"}) {
    const std::string md = summaryMarkdown(memo, length);
    std::size_t n = 0;
    for (const auto& s : memo) n += md.find(s.text) != std::string::npos;
    EXPECT_GT(n, previous) << length << "\n" << md;
    previous = n;
  }
  // A template with more sections than sentences, and two action-like sections: no line twice.
  for (const auto* text : {kTypedMemo, kTypedMeeting}) {
    const std::string md = templateMarkdown(rankSentences({text}),
                                            {"summary", "decisions", "action_items", "open_questions", "next_steps"}, "short");
    std::set<std::string> lines;
    std::size_t start = 0;
    while (start < md.size()) {
      const std::size_t end = md.find('\n', start);
      const std::string line = md.substr(start, end - start);
      if (line.rfind("- ", 0) == 0) {
        EXPECT_TRUE(lines.insert(line).second) << line << "\n" << md;
      }
      start = end == std::string::npos ? md.size() : end + 1;
    }
  }
  // The e-mail does not tell a next step twice: once in its summary and again as a task.
  const auto meeting = rankSentences({kTypedMeeting});
  const std::string body = emailPayload(meeting, {})["body"];
  const std::string told = body.substr(0, body.find("Next steps"));
  for (const auto& t : actionItems(meeting))
    EXPECT_EQ(told.find("- " + meeting[t.sentence].text), std::string::npos) << meeting[t.sentence].text;
}

TEST(Extractive, QuizDistractorsDoNotGiveTheAnswerAway) {
  for (const auto* text : {kTypedMeeting, kTypedMemo}) {
    const auto sentences = rankSentences({text});
    const json quiz = quizQuestions(sentences, 5, nullptr);
    ASSERT_FALSE(quiz.empty());
    for (const auto& q : quiz) {
      const std::string answer = q["correct_answer"], question = q["question"];
      SCOPED_TRACE(question);
      const auto answerWords = words(answer);
      for (const auto& o : q["options"]) {
        if (o == answer) continue;
        // No distractor repeats a word of the answer or stands in the question already.
        for (const auto& w : words(o.get<std::string>()))
          EXPECT_EQ(std::find(answerWords.begin(), answerWords.end(), w), answerWords.end()) << o;
        EXPECT_EQ(lowerCase(question).find(lowerCase(o.get<std::string>())), std::string::npos) << o;
      }
      // The blank is never half a name ("_____ Shah").
      const std::size_t blank = question.find("_____");
      ASSERT_NE(blank, std::string::npos);
      const std::string after = question.substr(blank + 5, 2);
      EXPECT_FALSE(after.size() == 2 && after[0] == ' ' && std::isupper(static_cast<unsigned char>(after[1]))) << question;
    }
  }
}

TEST(Extractive, TooLittleTextGivesNoQuizRatherThanBrokenQuestions) {
  auto sentences = rankSentences({"hello there"});
  EXPECT_TRUE(quizQuestions(sentences, 5, nullptr).empty());
  EXPECT_TRUE(todolistPayload(sentences)["todo_items"].empty());
}

}  // namespace
}  // namespace tess::backend::extractive
