#include "extractive.hpp"
#include "test_support.hpp"

#include "tess/app/core/note_models/learning_payloads.hpp"
#include "tess/app/core/note_models/note_output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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
  EXPECT_TRUE(tasks.count("Sarah: book the venue for the customer workshop."));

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
  // A lecture is titled by what its opening sentence names.
  const std::string lecture = title(rankSentences(transcripts[2]));
  EXPECT_TRUE(lecture.find("hotosynthesis") != std::string::npos || lecture.find("lants") != std::string::npos) << lecture;
}

TEST(Extractive, ToDoItemsComeFromActionSentencesWithAPersonOrADate) {
  struct Case {
    const char* said;
    const char* task;  // empty: no task
  };
  const std::vector<Case> cases{
      {"we need to send the report to finance by friday", "Send the report to finance by Friday."},
      {"david can you book the meeting room for thursday", "David: book the meeting room for Thursday."},
      {"i will call the supplier about the invoice on monday", "Call the supplier about the invoice on Monday."},
      {"Then Peter will prepare the contract by Wednesday.", "Peter: prepare the contract by Wednesday."},
      {"please update the sales dashboard", "Update the sales dashboard."},
      {"sarah should book the venue for the workshop", "Sarah: book the venue for the workshop."},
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
  const std::string rambling =
      "the team reviewed the budget for the spring campaign with finance on monday, the designers showed the new "
      "posters for the summer sale on tuesday, the shop managers asked for more staff in the busy weeks before the "
      "holidays, and everyone agreed";
  const auto pieces = rankSentences({rambling});
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].text.substr(pieces[0].text.size() - 8), "Tuesday.") << pieces[0].text;
  // Each summary bullet is one whole sentence on one line.
  for (const char* length : {"short", "medium", "long"}) {
    const std::string md = summaryMarkdown(sentences, length);
    EXPECT_EQ(md.find("- -"), std::string::npos) << md;
    EXPECT_EQ(md.find("- \n"), std::string::npos) << md;
    EXPECT_EQ(md.find(":\n-"), std::string::npos) << md;
  }
}

// A poster's printed lines as the photo's reader gives them: each line wrapped where the print ran
// out of width, and a blank line wherever the reader saw a new paragraph.
const char* kPosterPhoto = "Harbour Museum Open Day\n\nThe museum opens its new lighthouse hall on\n"
                           "Saturday 14 June from 10 a.m. to 6 p.m.\nTickets cost 12 euros for adults\n\n"
                           "and 7 euros for students.\n\nGuided tours of the lantern room start at the\n"
                           "main entrance every hour.\n\nChildren under six enter free.\n";

TEST(Extractive, APhotosAndAPdfsWrappedLinesAreJoinedIntoTheirSentences) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> sentences;
  };
  const std::vector<Case> cases{
      {"a poster", kPosterPhoto,
       {"Harbour Museum Open Day.", "The museum opens its new lighthouse hall on Saturday 14 June from 10 a.m. to 6 p.m.",
        "Tickets cost 12 euros for adults and 7 euros for students.",
        "Guided tours of the lantern room start at the main entrance every hour.", "Children under six enter free."}},
      {"a narrow column of a PDF",
       "Lighthouse renovation\nThe harbour committee approved\nthe renovation budget of\n85,000 euros on Monday.\n"
       "Work on the lantern room\nstarts in April and ends in\nSeptember, before the storms.\n",
       {"Lighthouse renovation.", "The harbour committee approved the renovation budget of 85,000 euros on Monday.",
        "Work on the lantern room starts in April and ends in September, before the storms."}},
      // Lines that start with a capital, list items and the lines of an all lower-case memo stay apart.
      {"memo lines", "Call the dentist\nPick up the dry cleaning\n- buy milk\n- fresh eggs\nrenew the passport\nbook a table",
       {"Call the dentist.", "Pick up the dry cleaning.", "Buy milk.", "Fresh eggs.", "Renew the passport.", "Book a table."}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> texts;
    for (const auto& s : rankSentences({c.text})) texts.push_back(s.text);
    EXPECT_EQ(texts, c.sentences) << c.name;
  }
  // The chat reads the same sentences, as written.
  const auto written = writtenSentences(kPosterPhoto);
  EXPECT_NE(std::find(written.begin(), written.end(), "Tickets cost 12 euros for adults and 7 euros for students."), written.end());
  // A poster's summary is made of its sentences, never of its heading or of half a line.
  for (const char* length : {"short", "medium", "long"}) {
    const std::string md = summaryMarkdown(rankSentences({kPosterPhoto}), length);
    EXPECT_EQ(md.find("- Harbour Museum Open Day"), std::string::npos) << md;
    EXPECT_EQ(md.find("And 7 euros"), std::string::npos) << md;
  }
}

// A short text's short summary picks one sentence: it is said once. A document opens with what it is
// about: its opening sentence leads the summary rather than a closing line with a date.
TEST(Extractive, AShortSummarySaysItsSentenceOnceAndADocumentOpensWithItsOpeningSentence) {
  const auto pdf = rankSentences({"The harbour committee approved the lighthouse renovation budget.\n"
                                  "Volunteers will repaint the lighthouse before the summer festival.\n"
                                  "The committee meets again in September to review the lighthouse costs.\n"});
  ASSERT_EQ(pdf.size(), 3u);
  for (const char* length : {"short", "medium", "long"}) {
    const std::string md = summaryMarkdown(pdf, length);
    EXPECT_EQ(md.rfind("## Overview\n\nThe harbour committee approved the lighthouse renovation budget.", 0), 0u) << length << "\n" << md;
    for (const auto& s : pdf) {
      const auto first = md.find(s.text);
      EXPECT_TRUE(first == std::string::npos || md.find(s.text, first + 1) == std::string::npos) << s.text << "\n" << md;
    }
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
       {"Lena: fix the crash on the login page by Friday."}},
      {"Tom to send the release notes to support by Wednesday.", {"Tom: send the release notes to support by Wednesday."}},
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
  const std::vector<std::string> expected{"Lena: fix the crash on iOS 15 by Friday.",
                                          "Tom: send the release notes to support by Wednesday.",
                                          "Priya: book the launch review with the leadership team for next Monday.",
                                          "Lena: update the crash dashboard before the review."};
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

namespace tess::backend::extractive {
namespace {

// The lines of a Markdown text under a heading ("## Key points"), without list marks.
std::vector<std::string> linesUnder(const std::string& md, const std::string& heading) {
  std::vector<std::string> out;
  bool inside = false;
  std::size_t at = 0;
  while (at < md.size()) {
    std::size_t nl = md.find('\n', at);
    if (nl == std::string::npos) nl = md.size();
    const std::string line = md.substr(at, nl - at);
    at = nl + 1;
    if (line.rfind("#", 0) == 0) inside = line == "## " + heading;
    else if (inside && line.rfind("- ", 0) == 0) out.push_back(line.substr(2));
  }
  return out;
}

// Whether two texts share 80 % of their words (counted on the longer one).
bool nearlyTheSame(const std::string& a, const std::string& b) {
  const auto wa = words(a), wb = words(b);
  const std::set<std::string> sa(wa.begin(), wa.end()), sb(wb.begin(), wb.end());
  std::size_t shared = 0;
  for (const auto& w : sa) shared += sb.count(w);
  return sa.size() >= 3 && sb.size() >= 3 && double(shared) >= 0.8 * double(std::max(sa.size(), sb.size()));
}

// A report of four pages, each with a heading, its own facts, the same tagline and a footer.
std::string reportPages() {
  const std::vector<std::vector<std::string>> pages{
      {"Harbour Lighthouse Restoration Report", "The restoration has a budget of 85,000 dollars.",
       "The project is led by Claire Dubois, the heritage officer."},
      {"History of the lighthouse", "The lighthouse was built in 1862 to guide fishing boats into the harbour.",
       "Its lamp burned oil until 1925."},
      {"Action items", "Claire Dubois will send the building survey to the council by March 10.",
       "Mark Ellis should order the new glass for the lantern room before April."},
      {"Visitors", "About 12,000 visitors are expected in the first year.", "Tickets will cost 5 dollars for adults."},
  };
  std::string text;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    for (const auto& line : pages[p]) text += line + "\n";
    text += "The keeper's cottage will become a small museum about the lives of the keepers.\n";
    text += "Harbour Lighthouse Trust, restoration report, page " + std::to_string(p + 1) + " of 4\n\n";
  }
  return text;
}

TEST(Extractive, ADocumentIsSummedUpFromEachPageWithoutRepeatsAndTitledByItsHeading) {
  const auto sentences = rankSentences({reportPages()});
  for (const auto& s : sentences) {
    EXPECT_EQ(s.text.find("keeper's cottage"), std::string::npos) << "a line of every page is no page's own";
    EXPECT_EQ(s.text.find("page 2 of 4"), std::string::npos) << "nor is a footer";
  }
  EXPECT_EQ(title(sentences), "Harbour Lighthouse Restoration Report");
  const std::string md = summaryMarkdown(sentences, "medium");
  // Each page gives a sentence of its own.
  const std::vector<std::pair<const char*, const char*>> pageFacts{
      {"85,000 dollars", "led by Claire"}, {"built in 1862", "burned oil"}, {"building survey", "lantern room"},
      {"12,000 visitors", "Tickets will cost"}};
  for (const auto& [one, other] : pageFacts)
    EXPECT_TRUE(md.find(one) != std::string::npos || md.find(other) != std::string::npos) << one << "\n" << md;
  std::vector<std::string> lines = linesUnder(md, "Key points");
  for (std::size_t i = 0; i < lines.size(); ++i)
    for (std::size_t j = i + 1; j < lines.size(); ++j) EXPECT_FALSE(nearlyTheSame(lines[i], lines[j])) << lines[i];
  // Both action items are key points and to-do items.
  const auto points = linesUnder(md, "Key points");
  for (const char* task : {"building survey", "lantern room"}) {
    EXPECT_TRUE(std::any_of(points.begin(), points.end(), [&](const std::string& l) { return l.find(task) != std::string::npos; }))
        << task << "\n" << md;
  }
  const auto tasks = actionItems(sentences);
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].task, "Claire Dubois: send the building survey to the council by March 10.");
  // A first name that only ever opens a sentence is still the owner's.
  EXPECT_EQ(tasks[1].task, "Mark Ellis: order the new glass for the lantern room before April.");
  // A sentence said twice in speech is one sentence.
  const auto spoken = rankSentences({"the budget is twelve thousand dollars", "we spent it on online advertising",
                                     "so the budget is twelve thousand dollars"});
  EXPECT_EQ(spoken.size(), 2u);
}

// A recogniser's transcript of a meeting: lower case, no punctuation, a few words misheard; the names
// are the user's vocabulary, written as the user spells them.
const std::vector<std::string> kHeardMeeting{
    "good morning Emma let us start with the budget",
    "the total budget for the new library website is twelve thousand dollars",
    "the launch of the website is planned for may fifteenth",
    "Emma please book the reading room for the launch party by friday",
    "i will book it on friday",
    "Oliver can you send the invitations to the guests next monday",
    "the group meets on the first tuesday of every month",
    "i will call her today and Peter will prepare the contract by wednesday",
    "great recently though test the results on thursday",
    "thank you emma that was a useful meeting",
};

TEST(Extractive, HeardActionItemsAreKeyPointsAndToDoItemsAndLittleElseIs) {
  const auto sentences = rankSentences(kHeardMeeting);
  std::vector<std::string> tasks;
  for (const auto& t : actionItems(sentences)) tasks.push_back(t.task);
  const std::vector<std::string> expected{
      "Emma: book the reading room for the launch party by Friday.",  // the answer "I will book it" is the same task
      "Oliver: send the invitations to the guests next Monday.",
      "Call her today.",  // two duties in one sentence are two tasks
      "Peter: prepare the contract by Wednesday.",
      "Recently though test the results on Thursday.",  // a task by a day, its request misheard
  };
  EXPECT_EQ(tasks, expected);
  const auto points = linesUnder(summaryMarkdown(sentences, "medium"), "Key points");
  for (const char* said : {"reading room", "invitations", "contract", "results on Thursday"})
    EXPECT_TRUE(std::any_of(points.begin(), points.end(), [&](const std::string& l) { return l.find(said) != std::string::npos; }))
        << said;
}

// Two recordings of the same meeting as the recogniser heard them ("please book the reading room for
// the launch party by friday" and "i will send the invitations next monday" among the lines said).
const std::vector<std::vector<std::string>> kMisheardMeetings{
    {"go to war in human", "little is a limit on it a new library website",
     "it i only learned that number i think when you're firm and er and and not on t v on link the thief",
     "you please book the reading room for that article or be by friday",
     "we'll look the online they are minute commute far he think it's an ethnic food or me",
     "yes i will say i'm the priesthood of margaret"},
    {"go to war in human", "let us learn the launch of a new library website",
     "good morning or in a number i think when you're thorough month or this and that on t for me the thief",
     "you leave book the reading room for the large party by friday",
     "we'll an a on her in a burning that can withstand the heat and a new thing and learn me",
     "yes i will say i'm the creation myth monday"},
};

TEST(Extractive, MisheardLinesAreNoTasksWhileHeardRequestsStillAre) {
  struct Case {
    const char* said;
    const char* task;  // empty: no task
  };
  const std::vector<Case> cases{
      // Garbled lines with a cue heard in them: no verb and object after it, or clauses run together.
      {"we'll look the online they are minute commute far he think it's an ethnic food or me", ""},
      {"yes i will say i'm the priesthood of margaret", ""},
      {"yes i will say i'm the creation myth monday", ""},
      {"little slammed on to do like really website", ""},
      {"we'll an a on her in a burning that can withstand the heat and a new thing and learn me", ""},
      {"we need to order the chairs they sent it's the wrong size he said for friday", ""},
      // Requests and commitments, as heard or as said.
      {"you please book the reading room for that article or be by friday",
       "Book the reading room for that article or be by Friday."},
      {"you please look the reading room for large party by friday", "Look the reading room for large party by Friday."},
      {"you leave book the reading room for the large party by friday",
       "Leave book the reading room for the large party by Friday."},
      {"please book the reading room for the launch party by friday",
       "Book the reading room for the launch party by Friday."},
      {"Oliver can you send the invitations to the guests next monday",
       "Oliver: send the invitations to the guests next Monday."},
      {"yes i will send the invitations next monday", "Send the invitations next Monday."},
      {"i will look into the invoice on friday", "Look into the invoice on Friday."},
      {"we need to check they have the keys by friday", "Check they have the keys by Friday."},
      {"we need to send the report they asked for by friday", "Send the report they asked for by Friday."},
      // A verb said alone before a question asks nothing to be done; one with its object does.
      {"And read, what prizes do we have for the raffle?", ""},
      {"Listen, where are the keys for the hall on Friday?", ""},
      {"Check what prizes we have for the raffle by Friday.", "Check what prizes we have for the raffle by Friday."},
      // A day said before the task goes with it; a time gone by does not.
      {"On Friday we need to send the report.", "Send the report on Friday."},
      {"It sold best last year, so we should keep the raffle near the entrance.", "Keep the raffle near the entrance."},
      {"A week ago it rained, so we need to bring the tents.", "Bring the tents."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    std::vector<std::string> tasks;
    for (const auto& t : actionItems(rankSentences({c.said}))) tasks.push_back(t.task);
    EXPECT_EQ(tasks, *c.task ? std::vector<std::string>{c.task} : std::vector<std::string>{});
  }
  // Each whole recording gives its one heard request and nothing else.
  const std::vector<std::string> expected{"Book the reading room for that article or be by Friday.",
                                          "Leave book the reading room for the large party by Friday."};
  for (std::size_t i = 0; i < kMisheardMeetings.size(); ++i) {
    std::vector<std::string> tasks;
    for (const auto& t : actionItems(rankSentences(kMisheardMeetings[i]))) tasks.push_back(t.task);
    EXPECT_EQ(tasks, std::vector<std::string>{expected[i]});
  }
}

TEST(Extractive, ProfanitiesTheRecogniserHeardReachNoOutput) {
  const std::vector<std::string> heard{
      "good morning everyone let us look at the design of the library website",
      "thank god damn it the design team sends the new pages by friday",
      "the stupid search page is too slow on older phones",
      "the design team needs to fix the search page before the launch",
      "the launch of the library website is on may fifteenth",
  };
  const auto sentences = rankSentences(heard);
  std::vector<std::string> outputs{title(sentences), summaryMarkdown(sentences, "long"), keynotesMarkdown(sentences),
                                   quizQuestions(sentences, 10, nullptr).dump(), flashcards(sentences, 10, nullptr).dump(),
                                   todolistPayload(sentences).dump()};
  for (const auto& t : keyTerms(sentences, 20)) outputs.push_back(t);
  for (const auto& out : outputs) {
    const auto ws = words(out);
    for (const char* bad : {"damn", "stupid", "god"}) EXPECT_EQ(std::find(ws.begin(), ws.end(), bad), ws.end()) << bad << ": " << out;
  }
  // The rest of what was said stays.
  EXPECT_NE(summaryMarkdown(sentences, "long").find("Thank the design team sends the new pages by Friday."), std::string::npos);
}

TEST(Extractive, TitlesAreShortStatementsNeverFragments) {
  struct Case {
    std::vector<std::string> said;
    const char* title;
  };
  const std::vector<Case> cases{
      // The top phrase with the phrase its sentence joins it to.
      {kHeardMeeting, ""},
      {{"the total budget for the new library website is twelve thousand dollars", "the library website launches in may",
        "the library website needs new pages"},
       "Total budget for the new library website"},
      {{"the marketing budget for the spring campaign is almost spent", "the marketing budget needs a review",
        "the campaign brought new customers"},
       "Marketing budget for the spring campaign"},
      // No join: the top phrase alone, not two phrases tied with "and".
      {{"design team library website design team", "the library website is slow", "the design team will fix it"},
       ""},
      // A misread word of a photo never titles it.
      {{"Garden 9roup meeting\nThe 9roup meets on Saturday in the garden.\nThe garden needs new tools and seeds."}, ""},
  };
  for (const auto& c : cases) {
    const std::string t = title(rankSentences(c.said));
    SCOPED_TRACE(t);
    if (*c.title) {
      EXPECT_EQ(t, c.title);
    }
    const auto ws = words(t);
    ASSERT_FALSE(ws.empty());
    EXPECT_NE(ws.back(), "and");
    EXPECT_EQ(std::find(ws.begin(), ws.end(), "and"), ws.end());
    EXPECT_EQ(t.find("9roup"), std::string::npos);
    EXPECT_LE(ws.size(), 8u);
  }
}

// A meeting as the recogniser and the diarizer give it: each segment's text and its speaker.
struct Turn {
  const char* speaker;
  const char* said;
};
std::vector<Sentence> heard(const std::vector<Turn>& turns, const std::map<std::string, std::string>& renamed = {}) {
  std::vector<std::string> texts;
  std::vector<SegmentSpeaker> speakers;
  for (const auto& t : turns) {
    texts.push_back(t.said);
    auto name = renamed.find(t.speaker);
    speakers.push_back({t.speaker, name == renamed.end() ? "" : name->second});
  }
  return rankSentences(texts, speakers);
}

std::vector<std::string> taskTexts(const std::vector<Sentence>& sentences) {
  std::vector<std::string> out;
  for (const auto& t : actionItems(sentences)) out.push_back(t.task);
  return out;
}

TEST(Extractive, ATaskAskedAgreedAndRecappedIsOneToDoWithItsOwnerAndDeadline) {
  // Asked by name, taken on in the first person by the other speaker, recapped in the third person.
  const std::vector<Turn> fireExits{
      {"SPEAKER_00", "good morning everyone let us plan the warehouse safety week"},
      {"SPEAKER_00", "priya can you check the fire exits by friday"},
      {"SPEAKER_01", "yes i'll check every exit on the ground floor"},
      {"SPEAKER_00", "tomas please book the coach for the training day"},
      {"SPEAKER_02", "i will book the coach tomorrow"},
      {"SPEAKER_00", "so priya checks the exits and tomas books the coach"},
  };
  EXPECT_EQ(taskTexts(heard(fireExits)), (std::vector<std::string>{"Priya: check the fire exits by Friday.",
                                                                   "Tomas: book the coach for the training day tomorrow."}));
  // A commitment said in the first person is the speaker's, by the name the user gave them; and a
  // later one of the same speaker stays theirs.
  const std::vector<Turn> orders{
      {"SPEAKER_00", "the extinguisher supply runs out in june"},
      {"SPEAKER_01", "i will place the order for new extinguishers on monday"},
      {"SPEAKER_00", "the loading dock needs new lights as well"},
      {"SPEAKER_01", "i will call the electrician next week"},
  };
  EXPECT_EQ(taskTexts(heard(orders, {{"SPEAKER_01", "Ines"}})),
            (std::vector<std::string>{"Ines: place the order for new extinguishers on Monday.",
                                      "Ines: call the electrician next week."}));
  // Without a name the speaker who takes it on owns it by their label; two owners' tasks of one
  // kind stay two.
  EXPECT_EQ(taskTexts(heard(orders)), (std::vector<std::string>{"Speaker 2: place the order for new extinguishers on Monday.",
                                                                "Speaker 2: call the electrician next week."}));
  const std::vector<Turn> twoOwners{
      {"SPEAKER_00", "anna please send the invoice to the client by monday"},
      {"SPEAKER_00", "peter please send the contract to the lawyer by monday"},
  };
  EXPECT_EQ(taskTexts(heard(twoOwners)), (std::vector<std::string>{"Anna: send the invoice to the client by Monday.",
                                                                   "Peter: send the contract to the lawyer by Monday."}));
  // A name said once before a duty, and never to anyone, owns nothing (a recogniser's guess at a
  // word); heard where someone is addressed, it does.
  const std::vector<Turn> guessed{
      {"SPEAKER_00", "the invoice for march is still missing"},
      {"SPEAKER_00", "the Oliver will send the invoice on friday"},
      {"SPEAKER_01", "that is good news"},
  };
  EXPECT_EQ(taskTexts(heard(guessed)), (std::vector<std::string>{"Send the invoice on Friday."}));
  auto greeted = guessed;
  greeted[2].said = "thanks Oliver";
  EXPECT_EQ(taskTexts(heard(greeted)), (std::vector<std::string>{"Oliver: send the invoice on Friday."}));
  // The items carry owner, deadline and every line of the task.
  const auto tasks = actionItems(heard(fireExits));
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].owner, "Priya");
  EXPECT_EQ(tasks[0].deadline, "by Friday");
  EXPECT_EQ(tasks[0].sentences, (std::vector<std::size_t>{1, 2}));  // the recap names no duty of its own
}

// Requests, yeses and recaps as a recogniser runs them together and mishears them: each task once,
// with its owner and the day its answer gave.
TEST(Extractive, MisheardRequestsAnswersAndRecapsStayOneTaskEach) {
  // A request by name inside a longer line, a yes whose doing was misheard, and a recap whose "so"
  // was misheard too.
  const std::vector<Turn> books{
      {"SPEAKER_00", "hello everyone Ian can you hear me on the phone"},
      {"SPEAKER_01", "hello Clara i can hear you well"},
      {"SPEAKER_00", "we need to move the old books to the new shelves Ben can you pack the history books by thursday"},
      {"SPEAKER_02", "yes i will pack the history books on thursday"},
      {"SPEAKER_00", "Ian please order twenty new boxes for the move"},
      {"SPEAKER_01", "okay i will lord of the bulk of tomorrow"},
      {"SPEAKER_00", "seven packs the books on thursday and Ian orders the boxes tomorrow and thank you Ben"},
  };
  EXPECT_EQ(taskTexts(heard(books)), (std::vector<std::string>{"Move the old books to the new shelves.",
                                                               "Ben: pack the history books by Thursday.",
                                                               "Ian: order twenty new boxes for the move tomorrow."}));
  // "Hi" heard as "i" still names the one greeted, who then owns their first-person task; a recap
  // opening with "so" after a word of agreement adds nothing.
  const std::vector<Turn> seeds{
      {"SPEAKER_00", "i Tony thanks for joining how are you"},
      {"SPEAKER_01", "i Nadia i am well lovely weather today"},
      {"SPEAKER_00", "Tony can you order the seeds by monday"},
      {"SPEAKER_01", "yes i will order the seeds on monday"},
      {"SPEAKER_00", "and i'll print the flyers for the plant sale tomorrow"},
      {"SPEAKER_01", "great so i order the seeds on monday and you print the flyers tomorrow"},
  };
  EXPECT_EQ(taskTexts(heard(seeds)), (std::vector<std::string>{"Tony: order the seeds by Monday.",
                                                               "Nadia: print the flyers for the plant sale tomorrow."}));
  // A yes to a request of someone else, or one that comes later, is not taken for it.
  const std::vector<Turn> later{
      {"SPEAKER_00", "Ian please order twenty new boxes for the move"},
      {"SPEAKER_01", "the lift is out of order again"},
      {"SPEAKER_00", "the van comes at nine"},
      {"SPEAKER_01", "okay i will call the porter tomorrow"},
  };
  EXPECT_EQ(taskTexts(heard(later)).size(), 2u);
}

// A request to someone by name can be a plain imperative ("Omar, go and book the hall"; the
// recogniser drops the comma): it is that person's task, and their yes joins it with its day, even
// when a greeting among three gave the one who answers another name.
TEST(Extractive, AnImperativeToSomeoneByNameIsTheirTask) {
  struct Case {
    const char* request;
    const char* answerer;
    const char* yes;
    const char* task;
    const char* owner;
    const char* deadline;
  };
  const Case cases[] = {
      {"Omar go and book the town hall for the evening", "SPEAKER_02", "yes i will book the hall on monday",
       "Omar: book the town hall for the evening on Monday.", "Omar", "on Monday"},
      {"Leon print the posters for the concert", "SPEAKER_01", "sure i will print the posters on thursday",
       "Leon: print the posters for the concert on Thursday.", "Leon", "on Thursday"},
      {"Leon go to order the tables from the school", "SPEAKER_01", "okay i will order the tables on tuesday",
       "Leon: order the tables from the school on Tuesday.", "Leon", "on Tuesday"},
  };
  for (const auto& c : cases) {
    const std::vector<Turn> meeting{
        {"SPEAKER_00", "good morning Omar hi Leon how are you today"},
        {"SPEAKER_01", "i am fine thanks nice to see you both"},
        {"SPEAKER_02", "morning Rosa it is raining again here"},  // said to the first voice, after the second
        {"SPEAKER_00", c.request},
        {c.answerer, c.yes},
        {"SPEAKER_00", "so Omar books the hall and Leon prints the posters"},
    };
    const auto tasks = actionItems(heard(meeting));
    ASSERT_EQ(tasks.size(), 1u) << c.request << ": " << (tasks.empty() ? "" : tasks.back().task);
    EXPECT_EQ(tasks[0].task, c.task) << c.request;
    EXPECT_EQ(tasks[0].owner, c.owner) << c.request;
    EXPECT_EQ(tasks[0].deadline, c.deadline) << c.request;
  }
  // A name before a verb that asks for nothing is spoken of.
  for (const char* said : {"Anna said the hall is free on monday", "Derek went to the museum on friday",
                           "Anna books the hall every week", "Derek go and see if the museum is open"}) {
    const std::vector<Turn> talk{{"SPEAKER_00", "hello Anna hello Derek"}, {"SPEAKER_01", said}};
    EXPECT_EQ(taskTexts(heard(talk)), std::vector<std::string>{}) << said;
  }
}

// A recogniser that punctuates writes the pause after a name as a full stop: the name said alone
// right before an imperative calls the one it asks ("Oscar. Go and collect the prizes").
TEST(Extractive, ANameSaidAloneBeforeAnImperativeOwnsTheRequest) {
  const std::vector<Turn> quiz{
      {"SPEAKER_00", "Good evening, Nina. Hi Oscar, thanks for coming."},
      {"SPEAKER_01", "Hello Laura. Nice to see you."},
      {"SPEAKER_00", "The quiz night is next month. Oscar. Go and collect the prizes from the shop."},
      {"SPEAKER_02", "Yes, I will collect the prizes on Thursday."},
  };
  const auto tasks = actionItems(heard(quiz));
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].owner, "Oscar");
  EXPECT_EQ(tasks[0].deadline, "on Thursday");
  EXPECT_NE(tasks[0].task.find("collect the prizes from the shop"), std::string::npos) << tasks[0].task;
  // A name that ends the line before is no call: "Thanks, Oscar." is said to him, not asked of him.
  const std::vector<Turn> thanked{
      {"SPEAKER_00", "Hi Oscar, hello Nina."},
      {"SPEAKER_01", "The shop has the prizes. Thanks, Oscar. Nina, print the tickets for the quiz."},
  };
  for (const auto& t : actionItems(heard(thanked))) EXPECT_NE(t.owner, "Oscar") << t.task;
}

// A duty put on "you" right after the name of the one spoken to is theirs ("Sam, you should…"); a
// "you" with no name before it stays the one spoken to, whoever that is.
TEST(Extractive, ADutyPutOnYouAfterANameIsThatPersonsTask) {
  struct Case {
    const char* said;
    const char* owner;
  };
  const Case cases[] = {
      {"Sam, you should send the invoice to the client by Monday.", "Sam"},
      {"Rita, you need to order the paint for the hall tomorrow.", "Rita"},
      {"That is settled. Sam, you have to check the van before Friday.", "Sam"},
      {"Honestly, you should order the paint for the hall tomorrow.", ""},
  };
  for (const auto& c : cases) {
    const std::vector<Turn> talk{{"SPEAKER_00", "Good morning, Rita. Hello, Sam."}, {"SPEAKER_01", "Morning. Nice to see you."},
                                 {"SPEAKER_00", c.said}};
    const auto tasks = actionItems(heard(talk));
    ASSERT_EQ(tasks.size(), 1u) << c.said;
    EXPECT_EQ(tasks[0].owner, c.owner) << c.said << " -> " << tasks[0].task;
  }
}

// A plain request by name can come in the middle of a line the recogniser ran together; the yes of
// the one asked joins it, and a later yes of a third voice is not given to them.
TEST(Extractive, APlainRequestByNameInsideARunTogetherLineIsItsOwnLine) {
  const std::vector<Turn> said{
      {"SPEAKER_00", "good morning Peter hello Daniel how are you"},
      {"SPEAKER_01", "hi Nora i am well thank you"},
      {"SPEAKER_00", "let us plan the summer picnic Peter go to buy the food for the picnic"},
      {"SPEAKER_01", "yes i will buy the food on wednesday"},
      {"SPEAKER_00", "Daniel go and book the bus for the trip"},
      {"SPEAKER_02", "sure i will book the bus on friday"},
  };
  EXPECT_EQ(taskTexts(heard(said)), (std::vector<std::string>{"Peter: buy the food for the picnic on Wednesday.",
                                                               "Daniel: book the bus for the trip on Friday."}));
  // As heard: Daniel's request past telling, so his yes is the third voice's, not Peter's.
  const std::vector<Turn> misheard{
      {"SPEAKER_00", "the mining Peter hello Daniel how are you"},
      {"SPEAKER_01", "hi Nora i am oil for a few"},
      {"SPEAKER_02", "morning Nora it is so the blast"},
      {"SPEAKER_00", "let us an summer picnic Peter go to buy the fear and for the picnic"},
      {"SPEAKER_01", "yes i will buy the food dom lives to"},
      {"SPEAKER_00", "Daniel bell end of the best for the trade"},
      {"SPEAKER_02", "sure i will be published on friday"},
      {"SPEAKER_00", "self Peter buys the fear and on wednesday and Daniel that said us on friday thanks bad"},
      {"SPEAKER_02", "by Nora see you soon"},
  };
  const auto tasks = actionItems(heard(misheard));
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].owner, "Peter");
  EXPECT_EQ(tasks[1].owner, "Speaker 3");
  // "Go to" inside a line asks nothing of a name before it.
  EXPECT_EQ(taskTexts(heard({{"SPEAKER_00", "hello Anna"}, {"SPEAKER_01", "last year Anna go to the museum every week"}})),
            std::vector<std::string>{});
}

// A yes taken for a task answers the line just before it, however that request was heard: the key
// points keep that line (it tells the task), and the overview takes other lines; no line twice.
TEST(Extractive, TheLineAYesAnswersStaysAKeyPoint) {
  const std::vector<Turn> meeting{
      {"SPEAKER_00", "the mining Omar kelly on yeah you get a"},
      {"SPEAKER_01", "by Rosa i am fine to it's nice to see you both"},
      {"SPEAKER_02", "morning Rosa it is raining again here"},
      {"SPEAKER_00", "let us plan a charity concert for the spring bill maher billion but the town hall for the evening"},
      {"SPEAKER_02", "yes i will be the goal on monday"},
      {"SPEAKER_00", "Leon print the posters for the concert"},
      {"SPEAKER_01", "sure i will print the posters on thursday"},
      {"SPEAKER_00", "so i Omar bucks the hell Leon money and Leon friends that posters on thursday thanks and good bye"},
      {"SPEAKER_02", "by Rosa see you soon"},
  };
  const std::string md = summaryMarkdown(heard(meeting), "medium");
  const std::string asked = "Let us plan a charity concert for the spring bill maher billion but the town hall for the evening.";
  const auto points = linesUnder(md, "Key points");
  EXPECT_NE(std::find(points.begin(), points.end(), asked), points.end()) << md;
  const std::string overview = md.substr(0, md.find("## Key points"));
  EXPECT_EQ(overview.find("town hall"), std::string::npos) << md;
  for (const auto& p : points) EXPECT_EQ(overview.find(p), std::string::npos) << p;
  EXPECT_EQ(std::set<std::string>(points.begin(), points.end()).size(), points.size()) << md;
}

// A call between two: each greets the other by name, so a request to "you" is the other speaker's
// task, and their answer for the same day is the same task however its doing was heard.
TEST(Extractive, OnACallOfTwoTheOneSpokenToOwnsTheRequest) {
  const std::vector<Turn> call{
      {"SPEAKER_00", "hello Daniel thanks for calling back about the paper order"},
      {"SPEAKER_01", "hello Frank the printer paper arrives on tuesday"},
      {"SPEAKER_00", "can you send me the new delivery date for the envelopes by friday"},
      {"SPEAKER_01", "yes i will have to bet on friday"},
  };
  EXPECT_EQ(taskTexts(heard(call)),
            (std::vector<std::string>{"Daniel: send Frank the new delivery date for the envelopes by Friday."}));
  // The name the user gave the speaker comes first.
  EXPECT_EQ(taskTexts(heard(call, {{"SPEAKER_01", "Dan"}})),
            (std::vector<std::string>{"Dan: send Frank the new delivery date for the envelopes by Friday."}));
  // With a third voice the one spoken to is not known; nor when both are greeted by one name.
  auto three = call;
  three.push_back({"SPEAKER_02", "the invoice is still missing as well"});
  EXPECT_EQ(taskTexts(heard(three))[0], "Send me the new delivery date for the envelopes by Friday.");
  auto same = call;
  same[1].said = "hello Daniel the printer paper arrives on tuesday";
  EXPECT_EQ(taskTexts(heard(same))[0], "Send me the new delivery date for the envelopes by Friday.");

  // "hi will" is the recogniser's "I will": the speaker's own task. A name before "let us" is the
  // one greeted, not the one who does it.
  const std::vector<Turn> warehouse{
      {"SPEAKER_00", "good morning Martin let us plan the stock count at the warehouse next week"},
      {"SPEAKER_01", "good morning Laura the count takes two days"},
      {"SPEAKER_00", "good hi will calm the security company about the alarm tomorrow"},
  };
  EXPECT_EQ(taskTexts(heard(warehouse)),
            (std::vector<std::string>{"Plan the stock count at the warehouse next week.",
                                      "Laura: calm the security company about the alarm tomorrow."}));
}

// The greeting word itself is often misheard; a short line ending in a name still says it to the
// one spoken to: at a turn's opening (among three, the speaker of the turn before) and, taking leave,
// as the call's last line. A name spoken of is no address.
TEST(Extractive, AShortLineEndingInANameAddressesTheOneSpokenTo) {
  const std::vector<Turn> call{{"SPEAKER_00", "what are they Maria"},
                               {"SPEAKER_00", "the revised budget is almost ready"},
                               {"SPEAKER_01", "i will send the revised budget to finance on friday"},
                               {"SPEAKER_00", "that is great"}};
  const std::vector<Turn> leaving{{"SPEAKER_00", "the bus company needs the number of children"},
                                  {"SPEAKER_01", "i will send the parents a note about lunch tomorrow"},
                                  {"SPEAKER_00", "so that is settled"},
                                  {"SPEAKER_00", "like Mark"}};
  const std::vector<Turn> three{{"SPEAKER_00", "hello everyone today we plan the summer fair"},
                                {"SPEAKER_01", "and it's Grace"},
                                {"SPEAKER_01", "last year the fair raised three thousand dollars"},
                                {"SPEAKER_02", "the parents offered to bake cakes"},
                                {"SPEAKER_00", "i will write to the parents about the cake stand tomorrow"}};
  EXPECT_EQ(taskTexts(heard(call)), (std::vector<std::string>{"Maria: send the revised budget to finance on Friday."}));
  EXPECT_EQ(taskTexts(heard(leaving)), (std::vector<std::string>{"Mark: send the parents a note about lunch tomorrow."}));
  EXPECT_EQ(taskTexts(heard(three)), (std::vector<std::string>{"Grace: write to the parents about the cake stand tomorrow."}));
  // Spoken of, not to: after a preposition, beside the speaker's own "I", or beside a second name.
  for (const char* said : {"i agree with Grace", "talk to Grace", "the Oliver martin Grace"}) {
    auto spokenOf = three;
    spokenOf[1].said = said;
    EXPECT_EQ(taskTexts(heard(spokenOf)), (std::vector<std::string>{"Speaker 1: write to the parents about the cake stand tomorrow."}))
        << said;
  }
  // A short line inside a turn says nothing of who is who.
  const std::vector<Turn> inside{leaving[0], leaving[3], leaving[1], leaving[2]};
  EXPECT_EQ(taskTexts(heard(inside)), (std::vector<std::string>{"Speaker 2: send the parents a note about lunch tomorrow."}));
}

TEST(Extractive, GreetingsThanksAndSignOffsStayOutOfTheOverviewKeyNotesAndEmail) {
  const std::vector<std::string> meeting{
      "good morning maria",
      "good morning david",
      "hello everyone welcome henry and nora",
      "the marketing budget for the spring campaign is almost spent",
      "we spent twelve thousand dollars on online advertising in february",
      "the new video for the product launch cost four thousand dollars",
      "the printing costs should come down next quarter",
      "thanks that is great",
      "thank you maria see you at the staff meeting",
  };
  const auto sentences = rankSentences(meeting);
  const auto keynotes = keynotesMarkdown(sentences);
  const json email = emailPayload(sentences, {});
  for (const std::string& out : {summaryMarkdown(sentences, "short"), summaryMarkdown(sentences, "long"), keynotes,
                                 email["body"].get<std::string>()})
    for (const char* greeting : {"morning", "Hello", "Thanks", "Thank you", "See you"})
      EXPECT_EQ(out.find(greeting), std::string::npos) << greeting << "\n" << out;
  for (const char* said : {"Good morning Maria.", "Thanks, that is great.", "Agreed.", "See you at the staff meeting on Friday.",
                           "Thank you Emma that's website useful needed.",
                           // the answer to "Good evening", as a recogniser that punctuates writes it
                           "Evening, Laura, it is cold tonight."})
    EXPECT_TRUE(isPleasantry(said)) << said;
  for (const char* said : {"Thanks Grace last year the fair raised three thousand dollars for the music room.",
                           "The printing costs should come down.", "Thank you Emma, the website launch moves to April.",
                           "Evening classes at the library start on Monday and cost ten dollars."})
    EXPECT_FALSE(isPleasantry(said)) << said;
  // A text of nothing but greetings still has an overview.
  EXPECT_NE(summaryMarkdown(rankSentences({"good morning maria", "good morning david"}), "medium").find("Overview\n\nGood"),
            std::string::npos);
}

// Small talk at either end of a call (checking the line, asking after someone, taking leave) is
// no task, key point, overview line or next step, also as the recogniser mishears it.
TEST(Extractive, SmallTalkAndLineChecksAreNoTasksOrKeyPoints) {
  const std::vector<Turn> call{
      {"SPEAKER_00", "good morning Owen Victor can you hear us on the line"},
      {"SPEAKER_01", "yes i can hear you both good morning how are you"},
      {"SPEAKER_02", "fine thanks it is very cold here today"},
      {"SPEAKER_00", "Owen can you call the bakery about the cake by tuesday"},
      {"SPEAKER_02", "yes i will call the bakery on tuesday"},
      {"SPEAKER_00", "Victor could you send the guest list to the caterer by friday"},
      {"SPEAKER_01", "sure i will send the guest list on friday morning"},
      {"SPEAKER_00", "thanks everyone have a nice weekend"},
      {"SPEAKER_01", "bye i will see you on monday"},
  };
  auto misheard = call;
  misheard[0].said = "could morning oh and Victor can you here as on the line";
  misheard[1].said = "yes i can hear you both how are you";
  // A goodbye whose cue words were lost: the names alone at the close ("bye Owen, bye Victor").
  auto goodbye = call;
  goodbye.push_back({"SPEAKER_02", "Owen thought Victor"});
  for (const auto& turns : {call, misheard, goodbye}) {
    const auto sentences = heard(turns);
    const auto tasks = taskTexts(sentences);
    ASSERT_EQ(tasks.size(), 2u) << ::testing::PrintToString(tasks);
    EXPECT_NE(tasks[0].find("call the bakery"), std::string::npos) << tasks[0];
    EXPECT_NE(tasks[1].find("send the guest list"), std::string::npos) << tasks[1];
    const std::string email = emailPayload(sentences, {})["body"].get<std::string>();
    auto withoutTerms = [](std::string markdown) { return markdown.substr(0, markdown.find("**Topics")); };
    for (const std::string& out : {withoutTerms(summaryMarkdown(sentences, "short")), withoutTerms(summaryMarkdown(sentences, "long")),
                                   keynotesMarkdown(sentences).substr(0, keynotesMarkdown(sentences).find("## Key terms")), email})
      for (const char* smallTalk : {"hear", "here", "How are", "weekend", "See you", "cold", "morning oh", "thought"})
        EXPECT_EQ(out.find(smallTalk), std::string::npos) << smallTalk << "\n" << out;
  }
  for (const char* said : {"Can you hear me?", "Are you there, Simon?", "Yes, loud and clear.", "How was your holiday?",
                           "It was lovely, thank you.", "You too, bye."})
    EXPECT_TRUE(isPleasantry(said)) << said;
  // Hearing and seeing as the task itself stay tasks.
  EXPECT_EQ(taskTexts(heard({{"SPEAKER_00", "please book the hearing room for the review on friday"}})),
            (std::vector<std::string>{"Book the hearing room for the review on Friday."}));
}

TEST(Extractive, SmallTalkWithoutAGreetingWordAtTheOpeningOrCloseIsNoTaskOrKeyPoint) {
  // How are you and the answers, the weather, the weekend and taking leave, with no greeting word;
  // the weather said in the middle as a reason for a task is the meeting's business.
  const std::vector<Turn> ride{
      {"SPEAKER_00", "Peter Sam how are you both doing"},
      {"SPEAKER_01", "i am very well thank you we had a lovely sunny weekend by the lake"},
      {"SPEAKER_02", "not bad at all what a day though the rain has not stopped since dawn"},
      {"SPEAKER_00", "the club needs a plan for the summer ride Peter can you book the minibus by wednesday"},
      {"SPEAKER_01", "yes i will book the minibus on wednesday"},
      {"SPEAKER_00", "the weather forecast says rain so we move the fair indoors Tom please book the hall by friday"},
      {"SPEAKER_02", "okay i will book the hall on friday"},
      {"SPEAKER_00", "so Peter books the minibus on wednesday and Tom books the hall on friday"},
      {"SPEAKER_01", "lovely enjoy the rest of your week and take care on the roads"},
      {"SPEAKER_02", "you too have a good weekend see you all soon"},
  };
  // As misheard: a word of each phrase lost, another word in its place.
  auto misheard = ride;
  misheard[1].said = "i am very will thank you we had a lovely sunny weekend by the lake";
  misheard[2].said = "not bad at all what a day though the brain has not stopped since dawn";
  misheard[8].said = "lovely enjoy the rest of your week and take hair on the roads";
  // Plans of one's own told as small talk, with a duty's cue and a day, are no tasks.
  auto plans = ride;
  plans[1].said = "pretty good thanks i will enjoy the sunshine by the lake this weekend";
  plans[8].said = "lovely weather so i will go for a walk on sunday";
  // The weather as the reason for a task, said at the opening, is still the meeting's business.
  const std::vector<Turn> early{ride[0], ride[1], ride[5], ride[3], ride[4], ride[6], ride[7], ride[8], ride[9]};
  // As a recogniser that punctuates writes it: capitals, commas, and one turn heard as several
  // sentences, so that the small talk of the third turn is the fourth sentence or later.
  const std::vector<Turn> punctuated{
      {"SPEAKER_00", "Peter, Sam, how are you both doing?"},
      {"SPEAKER_01", "I am very well. Thank you. We had a lovely sunny weekend by the lake."},
      {"SPEAKER_02", "Not bad at all. What a day, though, the rain has not stopped since dawn."},
      {"SPEAKER_00", "The club needs a plan for the summer ride. Peter, can you book the minibus by Wednesday?"},
      {"SPEAKER_01", "Yes, I will book the minibus on Wednesday."},
      {"SPEAKER_00", "The weather forecast says rain, so we move the fair indoors. Tom, please book the hall by Friday."},
      {"SPEAKER_02", "Okay, I will book the hall on Friday."},
      {"SPEAKER_00", "So Peter books the minibus on Wednesday and Tom books the hall on Friday."},
      {"SPEAKER_01", "Lovely. Enjoy the rest of your week, and take care on the roads."},
      {"SPEAKER_02", "You too. Have a good weekend, see you all soon."},
  };
  for (const auto& turns : {ride, misheard, plans, early, punctuated}) {
    const auto sentences = heard(turns);
    const auto tasks = taskTexts(sentences);
    ASSERT_EQ(tasks.size(), 2u) << ::testing::PrintToString(tasks);
    EXPECT_TRUE(std::any_of(tasks.begin(), tasks.end(), [](const std::string& t) { return t.find("book the minibus") != std::string::npos; }))
        << ::testing::PrintToString(tasks);
    EXPECT_TRUE(std::any_of(tasks.begin(), tasks.end(), [](const std::string& t) { return t.find("book the hall") != std::string::npos; }))
        << ::testing::PrintToString(tasks);
    const std::string email = emailPayload(sentences, {})["body"].get<std::string>();
    auto withoutTerms = [](std::string markdown) { return markdown.substr(0, markdown.find("**Topics")); };
    const std::string longSummary = withoutTerms(summaryMarkdown(sentences, "long"));
    const std::string keynotes = keynotesMarkdown(sentences).substr(0, keynotesMarkdown(sentences).find("## Key terms"));
    for (const std::string& out : {withoutTerms(summaryMarkdown(sentences, "short")), longSummary, keynotes, email})
      for (const char* smallTalk : {"lake", "sunny", "sunshine", "What a day", "since dawn", "Enjoy", "take care", "take hair",
                                    "walk", "You too", "see you"})
        EXPECT_EQ(out.find(smallTalk), std::string::npos) << smallTalk << "\n" << out;
    EXPECT_NE(longSummary.find("weather forecast says rain"), std::string::npos) << longSummary;
  }
}

TEST(Extractive, NoLineOfAnOutputSaysAgainWhatAnotherSaid) {
  // Two garbled copies of one line: different words, the same content.
  const std::vector<std::string> said{
      "the glacier valley tour starts at the north station",
      "so the glacier valley tour it starts at north station yes",
      "the bus to the glacier leaves every hour from the square",
      "lunch is served in the mountain hut near the valley",
      "tickets for the valley tour cost forty francs",
  };
  const auto sentences = rankSentences(said);
  for (const std::string& out : {summaryMarkdown(sentences, "long"), keynotesMarkdown(sentences)}) {
    EXPECT_EQ(out.find("So the glacier"), std::string::npos) << out;
    EXPECT_NE(out.find("The glacier valley tour starts"), std::string::npos) << out;
  }
}

TEST(Extractive, ATitleRepeatsNoWordAndHoldsWordsHeardMoreThanOnce) {
  const std::vector<std::vector<std::string>> notes{
      {"the glacier valley glacier walk starts early", "the glacier valley is cold in the morning",
       "bring warm boots for the glacier"},
      {"the warehouse planning meeting covers the fire exits", "the warehouse needs a new planning board",
       "the extinguisher supply for the warehouse is low", "thomas kenya tasks"},
  };
  for (const auto& said : notes) {
    const std::string t = title(rankSentences(said));
    SCOPED_TRACE(t);
    const auto ws = words(t);
    std::set<std::string> once;
    for (const auto& w : ws) EXPECT_TRUE(isStopWord(w) || once.insert(w).second) << w;
    for (const char* unheard : {"kenya", "thomas", "tasks"}) EXPECT_EQ(std::find(ws.begin(), ws.end(), unheard), ws.end());
  }
}

TEST(Extractive, AConversationIsTitledByWhatItsOpeningStatementNames) {
  // The subject is named once, after the greetings; the tasks and their days are said again and
  // again. Both as a recogniser without punctuation writes it and as one that punctuates.
  const std::vector<Turn> bare{
      {"SPEAKER_00", "good morning Omar hi Leon how are you today"},
      {"SPEAKER_01", "hi Rosa i am fine thanks"},
      {"SPEAKER_00", "let us plan the charity concert for the spring"},
      {"SPEAKER_00", "Leon print the posters by thursday"},
      {"SPEAKER_01", "sure i will print the posters on thursday"},
      {"SPEAKER_00", "Omar please book the hall on monday"},
      {"SPEAKER_02", "yes i will book the hall on monday"},
      {"SPEAKER_00", "so Leon prints the posters on thursday and Omar books the hall on monday"},
  };
  const std::vector<Turn> punctuated{
      {"SPEAKER_00", "Good morning, Omar. Hi Leon, how are you today?"},
      {"SPEAKER_01", "Hi Rosa, I am fine, thanks."},
      {"SPEAKER_00", "Let us plan the charity concert for the spring."},
      {"SPEAKER_00", "Leon, print the posters by Thursday."},
      {"SPEAKER_01", "Sure, I will print the posters on Thursday."},
      {"SPEAKER_00", "Omar, please book the hall on Monday."},
      {"SPEAKER_02", "Yes, I will book the hall on Monday."},
      {"SPEAKER_00", "So Leon prints the posters on Thursday, and Omar books the hall on Monday."},
  };
  for (const auto& turns : {bare, punctuated}) {
    const std::string t = title(heard(turns));
    EXPECT_EQ(t.rfind("Charity concert", 0), 0u) << t;
  }
  // A lecture names its subject in its first sentence.
  const std::vector<Turn> lecture{
      {"SPEAKER_00", "Today we look at photosynthesis and its history."},
      {"SPEAKER_00", "Leaves take carbon dioxide from the air, and photosynthesis needs light."},
      {"SPEAKER_00", "The leaves turn water and carbon dioxide into sugar."},
      {"SPEAKER_00", "Oxygen goes into the air, and the leaves keep the sugar."},
  };
  EXPECT_EQ(title(heard(lecture)).rfind("Photosynthesis", 0), 0u) << title(heard(lecture));
  // A day after its month stays in the title ("on June 20th", not "on June").
  const std::vector<Turn> fair{{"SPEAKER_00", "Today we plan the school summer fair on June 20th."},
                               {"SPEAKER_01", "The fair needs ten stands."}, {"SPEAKER_00", "Each stand gets a table."}};
  EXPECT_EQ(title(heard(fair)), "School summer fair on June 20th") << title(heard(fair));
}

TEST(Extractive, SmallTalkOfThreeVoicesInPunctuatedTurnsStaysOutOfEveryOutput) {
  // Three voices greet one another, check the line and talk about the weather in more than three
  // turns, each heard as sentences of their own; the business starts after.
  const std::vector<Turn> call{
      {"SPEAKER_00", "Good morning, Martin."},
      {"SPEAKER_00", "Peter, can you hear us on the line?"},
      {"SPEAKER_01", "Yes, I can hear you both. Good morning."},
      {"SPEAKER_02", "Morning, Peter. How is the weather where you are?"},
      {"SPEAKER_01", "It is raining again, but it is fine."},
      {"SPEAKER_00", "The boiler in the office is broken again."},
      {"SPEAKER_00", "Martin, can you call the plumber by Thursday?"},
      {"SPEAKER_02", "Yes, I will call the plumber on Thursday."},
      {"SPEAKER_00", "Peter, could you order the new pipes for the kitchen by Monday?"},
      {"SPEAKER_01", "Sure, I will order the new pipes on Monday."},
      {"SPEAKER_00", "So Martin calls the plumber on Thursday, and Peter orders the pipes on Monday."},
  };
  const auto sentences = heard(call);
  const std::string email = emailPayload(sentences, {})["body"].get<std::string>();
  const std::string keynotes = keynotesMarkdown(sentences);
  for (const std::string& out : {summaryMarkdown(sentences, "long"), keynotes.substr(0, keynotes.find("## Key terms")), email})
    EXPECT_EQ(out.find("raining"), std::string::npos) << out;
  // The weather said once the business has started is the business.
  auto later = call;
  std::swap(later[4], later[5]);
  const std::string summary = summaryMarkdown(heard(later), "long");
  EXPECT_NE(summary.find("The boiler in the office is broken again."), std::string::npos) << summary;
}

TEST(Extractive, ATaskIsMadeOfARequestAfterACommaTheDayARecapConfirmsAndWhoAskedForIt) {
  // Punctuated: the day of the sale before the request by name is not the request's day.
  const std::vector<Turn> sale{
      {"SPEAKER_00", "Now, the school bake sale is on Saturday, Leo, could you collect the cake tins from the hall by Thursday?"},
      {"SPEAKER_01", "Sure, I will collect the tins on Thursday."},
      {"SPEAKER_00", "Hannah, can you make the price labels before Friday?"},
      {"SPEAKER_02", "Yes, I will make the labels tomorrow."},
      {"SPEAKER_00", "So Leo collects the tins on Thursday, and Hannah makes the labels tomorrow."},
  };
  auto tasks = taskTexts(heard(sale));
  EXPECT_EQ(tasks, (std::vector<std::string>{"Leo: collect the cake tins from the hall by Thursday.",
                                              "Hannah: make the price labels tomorrow."}))
      << ::testing::PrintToString(tasks);
  // Taken on for another day that nothing later says again: the day asked for stays.
  const std::vector<Turn> budget{
      {"SPEAKER_00", "Maria, please send the revised budget to finance by Friday."},
      {"SPEAKER_01", "I will send it on Thursday. David, can you book the meeting room for the review?"},
      {"SPEAKER_00", "Yes, I will book the room today."},
  };
  tasks = taskTexts(heard(budget));
  ASSERT_FALSE(tasks.empty());
  EXPECT_EQ(tasks.front(), "Maria: send the revised budget to finance by Friday.") << ::testing::PrintToString(tasks);
  // "me" in the request is the one who asked, by the name they are called.
  const std::vector<Turn> results{
      {"SPEAKER_00", "Hi Sophie, thanks for joining."},
      {"SPEAKER_01", "Hi Daniel. The beta is ready for the customers."},
      {"SPEAKER_00", "Great. Please send me the test results on Monday."},
  };
  tasks = taskTexts(heard(results));
  EXPECT_EQ(tasks, std::vector<std::string>{"Sophie: send Daniel the test results on Monday."}) << ::testing::PrintToString(tasks);
}

}  // namespace
}  // namespace tess::backend::extractive

namespace tess::backend::extractive {
namespace {

// A transcript in Spanish, as the neural recogniser writes it (capitals, punctuation and accents
// kept, one segment per stretch of speech or more): every text output is made from it.
// Greetings, thanks and sign-offs in the other languages a note may be spoken in are small talk as
// the English ones are, while a line of business that opens with thanks is not.
TEST(Extractive, GreetingsThanksAndSignOffsOfOtherLanguagesAreSmallTalk) {
  for (const char* said : {"Buenos días a todos.", "Hola, Marta.", "Gracias, Marta.", "Muchas gracias a todos, hasta luego.",
                           "Guten Morgen.", "Hallo zusammen.", "Danke schön, Thomas.", "Auf Wiedersehen.",
                           "Bonjour à tous.", "Merci beaucoup, Paul.", "Au revoir.", "Buongiorno a tutti.", "Ciao, Luca.",
                           "Grazie a tutti.", "Bom dia a todos.", "Olá, Ana.", "Obrigado, Ana.", "Tchau."})
    EXPECT_TRUE(isPleasantry(said)) << said;
  for (const char* said : {"Gracias, Marta, ya tenemos la sala grande de la biblioteca para el sábado.",
                           "Danke, die neuen Tische kommen am Dienstag und die Computer am Mittwoch."})
    EXPECT_FALSE(isPleasantry(said)) << said;
}

// A meeting in Spanish or German is titled by what its opening statement names, after the greeting,
// without the function words of its language at the title's edges.
TEST(Extractive, AMeetingInAnotherLanguageIsTitledByItsOpeningStatementNotItsGreeting) {
  const std::vector<Turn> spanish{
      {"SPEAKER_00", "Buenos días a todos. Hoy tenemos que hablar de la feria del libro de la escuela."},
      {"SPEAKER_01", "Gracias, Marta. Ya tenemos la sala grande de la biblioteca para el sábado por la mañana."},
      {"SPEAKER_00", "Muy bien. ¿Quién va a preparar los carteles y las invitaciones para las familias?"},
      {"SPEAKER_01", "Yo puedo hacer los carteles esta semana. Luis puede enviar las invitaciones el lunes."},
  };
  const std::vector<Turn> german{
      {"SPEAKER_00", "Guten Morgen. Heute sprechen wir über den Umzug in das neue Büro."},
      {"SPEAKER_01", "Die neuen Tische kommen am Dienstag, und die Computer kommen am Mittwoch."},
      {"SPEAKER_00", "Gut. Wer holt die Schlüssel für das neue Büro?"},
      {"SPEAKER_01", "Ich hole die Schlüssel am Montag. Thomas bestellt noch diese Woche die neuen Stühle."},
  };
  EXPECT_EQ(title(heard(spanish), "es"), "Feria del libro de la escuela");
  EXPECT_EQ(title(heard(german), "de"), "Umzug in das neue Büro");
  for (const auto& [turns, greeting] : {std::pair{spanish, "Buenos"}, std::pair{german, "Guten"}})
    EXPECT_EQ(summaryMarkdown(heard(turns), "long").find(greeting), std::string::npos) << summaryMarkdown(heard(turns), "long");
}

TEST(Extractive, ASpanishTranscriptGivesEveryTextOutput) {
  const std::vector<std::string> segments{
      "Buenos días a todos, gracias por venir a la reunión del presupuesto.",
      "El presupuesto de marketing para la campaña de primavera está casi gastado.",
      "Tenemos que enviar el presupuesto revisado a finanzas antes del viernes.",
      "La campaña de primavera trajo muchos clientes nuevos a la tienda en línea.",
      "Sara debe reservar la sala para el taller de clientes.",
      "La tienda en línea tuvo ventas récord en marzo. ¿Podemos actualizar el panel de ventas?",
      "Finanzas pidió una previsión de los costes de la campaña.",
  };
  const auto sentences = rankSentences(segments);
  ASSERT_GE(sentences.size(), segments.size());
  EXPECT_FALSE(title(sentences).empty());
  const std::string summary = summaryMarkdown(sentences, "medium");
  EXPECT_NE(summary.find("presupuesto"), std::string::npos) << summary;
  EXPECT_NE(summary.find("campaña"), std::string::npos) << summary;
  EXPECT_FALSE(keynotesMarkdown(sentences).empty());
  EXPECT_FALSE(keyTerms(sentences, 5).empty());
  EXPECT_FALSE(quizQuestions(sentences, 3, json()).empty());
  EXPECT_FALSE(flashcards(sentences, 3, json()).empty());
  EXPECT_TRUE(todolistPayload(sentences).contains("todo_items"));
  const json email = emailPayload(sentences, {});
  EXPECT_FALSE(email.value("body", "").empty());
}

}  // namespace
}  // namespace tess::backend::extractive
