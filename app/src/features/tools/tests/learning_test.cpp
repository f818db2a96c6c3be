// The quiz and flashcards: scoring, the players' answering, rating and results, and the pages'
// generate, processing and sample-note paths.
#include <gtest/gtest.h>

#include <algorithm>

#include "tools_test_support.hpp"
#include "tess/app/features/tools/learning.hpp"
#include "tess/toolkit/animation.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;
using namespace tools_test;
using LearningJson = nlohmann::json;

// The options are fixed, so index 0 is A, 1 is B and 2 is C, but the right answer is passed in
// unchecked. A value outside the list, such as "Z", makes a question that no tap can answer
// correctly.
QuizQuestion quizQuestion(std::string text, std::string right, std::optional<std::string> hint = std::nullopt) {
  return QuizQuestion{.question = std::move(text), .options = {"A", "B", "C"}, .correctAnswer = std::move(right),
                      .explanation = "Because.", .hint = std::move(hint)};
}

TEST(LearningScoreTest, PercentagesAndUnansweredQuestions) {
  // 2 of 3 is 66.67, which rounds to the nearest whole percent, 67.
  EXPECT_EQ(scorePercent(2, 3), 67);
  EXPECT_EQ(scorePercent(1, 8), 13);  // 12.5 rounds up
  // An empty quiz scores 0, so the zero total must be caught before the division.
  EXPECT_EQ(scorePercent(0, 0), 0);
  std::vector<QuizQuestion> ten(10, quizQuestion("Q", "A"));
  // Each entry starts empty, which stands for a skipped question. Only the first six are filled
  // below.
  std::vector<std::optional<std::string>> answers(10);
  for (int i = 0; i < 3; ++i) answers[i] = "A";
  for (int i = 3; i < 6; ++i) answers[i] = "B";
  // Indices 0 to 2 are right, 3 to 5 are wrong and 6 to 9 are empty, so wrong is 3 + 4 = 7 and
  // correct plus wrong still adds up to the total.
  const QuizScore s = quizScore(ten, answers);  // 4 skipped count as wrong
  EXPECT_EQ(s, (QuizScore{.total = 10, .correct = 3, .wrong = 7, .perfect = false}));
  EXPECT_EQ(scorePercent(s.correct, s.total), 30);

  // Rated cards only; a card rated again keeps its first place.
  const FlashcardScore f = flashcardScore({{0, true}, {1, false}, {2, true}}, 3);
  // Cards 0 and 2 were known and card 1 was not, so two of three rated cards give 67 percent, and
  // the missed list holds the card's index rather than a count.
  EXPECT_EQ(f.gotIt, 2);
  EXPECT_EQ(f.missed, (std::vector<int>{1}));
  EXPECT_EQ(scorePercent(f.gotIt, f.rated), 67);
  // Nothing was missed here, but only one of three cards was rated. A perfect deck needs all its
  // cards rated and known, as in the deck of one below.
  EXPECT_FALSE(flashcardScore({{2, true}}, 3).perfect);
  EXPECT_TRUE(flashcardScore({{0, true}}, 1).perfect);
}

// Runs one QuizView inside the harness and drives it by widget keys. The index callback of the
// view is collected in relayed, so a test can check which question the player reported as well as
// what is on screen.
class QuizPlayerTest : public ::testing::Test {
 protected:
  // The builder holds its own copies of the questions and the id, because it can run again on a
  // rebuild after this call has returned. The id matters too: one like "sample_note_id_1" changes
  // the links on the results.
  void play(std::vector<QuizQuestion> questions, std::string noteId = "n1") {
    h.show([questions, noteId, this](BuildContext&) {
      return QuizView(questions, noteId, std::nullopt, [this](std::optional<int> i) { relayed.push_back(i); });
    });
  }
  // Taps an option by its index and draws one frame, so that the checks after it see the new
  // state. It does not check that the tap counted, which lets tests also use it for taps that must
  // be ignored.
  void answer(int option) {
    h.t.tap(find::byKey(ValueKey("quiz_option_" + std::to_string(option))));
    h.t.pump();
  }
  // Needs the next button on screen. A quiz of a single question has none, so such a test goes
  // straight to quiz_complete.
  void next() {
    h.t.tap(find::byKey(ValueKey("quiz_next")));
    h.t.pump();
  }
  ToolsHarness h;
  std::vector<std::optional<int>> relayed;
};

TEST_F(QuizPlayerTest, StreakHintFlingsAndResults) {
  // Q1 to Q3 can be answered correctly with option 0, which builds a streak of three. Q4 expects
  // "Z", so whatever is tapped there is wrong and the final score is fixed at 3 of 4.
  play({quizQuestion("Q1", "A", "Think"), quizQuestion("Q2", "A"), quizQuestion("Q3", "A"), quizQuestion("Q4", "Z")});
  EXPECT_TRUE(h.t.any(find::text("Question 1/4")));
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("quiz_hint"))));
  answer(0);
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("quiz_hint"))));  // gone once answered
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("quiz_explanation"))));
  next();
  answer(0);
  next();
  answer(0);
  EXPECT_TRUE(h.t.any(find::text("3 in a row!")));
  // Told on the answer that made it, not on an earlier question looked at again.
  h.t.tap(find::byKey(ValueKey("quiz_prev")));
  h.t.pump();
  // Q3 made the streak and Q2 is on screen now, so the message must be tied to its question and
  // not just to the current count.
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("quiz_streak"))));
  next();
  EXPECT_TRUE(h.t.any(find::text("3 in a row!")));
  next();
  answer(0);  // no option equals the right answer: wrong, streak reset
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("quiz_streak"))));
  // A fling to the left on the last question wraps to the first.
  h.t.fling(find::byKey(ValueKey("quiz_card")), Offset{-200, 0}, 1000);
  h.t.pump();
  EXPECT_TRUE(h.t.any(find::text("Question 1/4")));
  h.t.fling(find::byKey(ValueKey("quiz_card")), Offset{200, 0}, 1000);
  h.t.pump();
  EXPECT_TRUE(h.t.any(find::text("Question 4/4")));  // from the first back to the last, still answered
  answer(1);  // ignored: the first answer stands
  h.t.tap(find::byKey(ValueKey("quiz_complete")));
  h.t.pump();
  EXPECT_TRUE(h.t.any(find::text("Quiz Complete!")));
  // Three right of four is 75 percent. The one incorrect answer is Q4, and the late tap on it has
  // not added a second.
  EXPECT_TRUE(h.t.any(find::text("75%")));
  EXPECT_TRUE(h.t.any(find::text("1 Incorrect")));
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("learning_perfect_score"))));
  EXPECT_EQ(relayed.back(), std::nullopt);  // the results: no item on screen
  h.t.tap(find::byKey(ValueKey("quiz_restart")));
  h.t.pump();
  EXPECT_TRUE(h.t.any(find::text("Question 1/4")));
  // The relayed index starts at zero, while the title on screen counts from one.
  EXPECT_EQ(relayed.back(), std::optional<int>(0));
}

// Back on a question answered before, it shows as it was left; one not answered yet can be.
TEST_F(QuizPlayerTest, PrevShowsAnAnsweredQuestionAsItWasLeft) {
  // Q1 and Q2 carry hints, so a missing "Show Hint" on the way back proves that the answered state
  // was kept. Q3 has none and is left open until the end.
  play({quizQuestion("Q1", "A", "Think of letters"), quizQuestion("Q2", "A", "The first"), quizQuestion("Q3", "A")});
  // Reads the marking of an option from the decoration of its first AnimatedContainer: a border
  // means marked, none means left plain. The decoration is used without a check, so the option has
  // to have one.
  const auto border = [this](int option) {
    return h.t.widget<AnimatedContainer>(find::byKey(ValueKey("quiz_option_" + std::to_string(option))).first()).box.decoration->border.has_value();
  };
  answer(1);  // wrong: B marked wrong, A marked right
  // A second choice on the same question must not count. The missing border on option 2 further
  // down confirms it.
  answer(2);
  next();
  answer(0);
  next();
  ASSERT_TRUE(h.t.any(find::text("Question 3/3")));
  h.t.tap(find::byKey(ValueKey("quiz_prev")));
  h.t.pump();
  ASSERT_TRUE(h.t.any(find::text("Question 2/3")));
  EXPECT_FALSE(h.t.any(find::text("Show Hint")));
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("quiz_explanation"))));
  // Q2 was answered correctly, so the right answer and the choice are the same option and just one
  // border shows.
  EXPECT_TRUE(border(0));
  EXPECT_FALSE(border(1));
  h.t.tap(find::byKey(ValueKey("quiz_prev")));
  h.t.pump();
  ASSERT_TRUE(h.t.any(find::text("Question 1/3")));
  EXPECT_FALSE(h.t.any(find::text("Show Hint")));
  EXPECT_TRUE(border(0) && border(1)) << "the right answer and the wrong choice";
  EXPECT_FALSE(border(2));
  // Had this tap replaced the earlier choice, B would lose its wrong mark and the score at the end
  // would be 100 percent instead of 67.
  answer(0);  // the first answer stands
  EXPECT_TRUE(border(1));
  next();
  next();
  ASSERT_TRUE(h.t.any(find::text("Question 3/3")));
  // Q3 has been on screen before but was never answered. Visiting a question must not lock it, so
  // there is no explanation yet and the next tap still counts.
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("quiz_explanation"))));
  answer(0);
  h.t.tap(find::byKey(ValueKey("quiz_complete")));
  h.t.pump();
  // Q1 stays wrong while Q2 and Q3 are right: 2 of 3 rounds to 67.
  EXPECT_TRUE(h.t.any(find::text("67%")));
}

TEST_F(QuizPlayerTest, CompleteWaitsForTheAnswerAndGeneratingMoreBlocksLeaving) {
  // A held function stays pending until release is called. This has to be set before the tap that
  // sends the request, or the generating state could not be seen.
  h.functions->held.insert("generateMoreQuizQuestions");
  play({quizQuestion("Q1", "A")});
  // With one question there is nowhere to go, so the next button is left out and only completing
  // remains.
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("quiz_next"))));
  h.t.tap(find::byKey(ValueKey("quiz_complete")));  // not answered yet: disabled
  h.t.pump();
  EXPECT_FALSE(h.t.any(find::text("Quiz Complete!")));
  answer(0);
  h.t.tap(find::byKey(ValueKey("quiz_complete")));
  h.t.pump();
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("learning_perfect_score"))));
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("learning_confetti"))));
  h.t.tap(find::byKey(ValueKey("quiz_generate_more")));
  h.t.pump();
  EXPECT_TRUE(h.t.any(find::text("Generating more questions...")));
  // The failed answer must end the generating state and keep the finished results, so that the
  // user can try again without losing the score.
  h.functions->release(nlohmann::ordered_json{{"success", false}, {"error", "nope"}});
  h.t.pump();
  h.t.pump();
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("quiz_generate_more"))));  // the links come back
  EXPECT_TRUE(h.t.any(find::text("Quiz Complete!")));
}

// Once answered, an explanation below the visible end is pointed at; the pill glides there.
TEST_F(QuizPlayerTest, TheScrollHintGlidesToTheExplanation) {
  play({quizQuestion("Q1", "A"), quizQuestion("Q2", "A")});
  // Looks for the scroll view inside the question screen only, so that another Scrollable
  // elsewhere in the tree cannot be picked by mistake.
  const Finder scroll = find::descendant(find::byKey(ValueKey("quiz_question_screen")), find::byType<Scrollable>());
  answer(0);
  // Reports the view as being at offset 0 with its end at 400, so the explanation counts as still
  // lying below.
  h.t.scrollTo(scroll, 0, 400, 600);
  h.t.pump();
  ASSERT_TRUE(h.t.any(find::text("Scroll for explanation")));
  h.t.tap(find::byKey(ValueKey("quiz_scroll_hint")));
  h.t.pump();
  // The glide is checked through the properties given to the scroll node, not by a finished
  // movement. The target is 400, the end reported above, and the full set is printed if a check
  // fails.
  const auto p = nlohmann::json::parse(h.t.nodeProps(scroll));
  EXPECT_DOUBLE_EQ(p["offset"].get<double>(), 400) << p.dump();
  EXPECT_EQ(p["transition"]["duration"], 300) << p.dump();
  EXPECT_EQ(p["transition"]["curve"], Curves::easeInOut.css()) << p.dump();
  EXPECT_EQ(p["glide"], true) << "the page moves the view there frame by frame";
  // At the end, or on the next question, the pill is gone.
  h.t.scrollTo(scroll, 400, 400, 600);
  h.t.pump();
  EXPECT_FALSE(h.t.any(find::text("Scroll for explanation")));
  // Scrolling back up brings the pill back, so it follows the current position and is not
  // dismissed for good.
  h.t.scrollTo(scroll, 0, 400, 600);
  h.t.pump();
  EXPECT_TRUE(h.t.any(find::text("Scroll for explanation")));
  // Q2 has not been answered, so there is no explanation for the pill to point at.
  next();
  EXPECT_FALSE(h.t.any(find::text("Scroll for explanation")));
  // Only the empty space below it beyond the end: the explanation is all on screen, no pill.
  answer(0);
  // With 100 left to scroll the pill stays away and with 130 it shows, so the limit lies between
  // these two values. A change to the space below the explanation may need both numbers moved.
  h.t.scrollTo(scroll, 0, 100, 600);
  h.t.pump();
  EXPECT_FALSE(h.t.any(find::text("Scroll for explanation")));
  h.t.scrollTo(scroll, 0, 130, 600);
  h.t.pump();
  EXPECT_TRUE(h.t.any(find::text("Scroll for explanation")));
}

TEST_F(QuizPlayerTest, SampleNoteResultsOfferOnlyTheEndLink) {
  // The sample id removes the link for generating more and leaves the end link. Option 1 is B and
  // therefore wrong, which gives 0 of 1.
  play({quizQuestion("Q1", "A")}, "sample_note_id_1");
  answer(1);
  h.t.tap(find::byKey(ValueKey("quiz_complete")));
  h.t.pump();
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("quiz_generate_more"))));
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("quiz_end"))));
  EXPECT_TRUE(h.t.any(find::text("0%")));
}

TEST(FlashcardPlayerTest, RatingReviewAndNoWrap) {
  ToolsHarness h;
  std::vector<Flashcard> cards{{"F1", "B1", "t", "Hint"}, {"F2", "B2", "t", std::nullopt}, {"F3", "B3", "t", std::nullopt}};
  std::vector<std::optional<int>> relayed;
  // The builder and the callback refer to the local cards and relayed, so both must stay alive as
  // long as frames are drawn.
  h.show([&](BuildContext&) { return FlashcardView(cards, "n1", std::nullopt, [&](std::optional<int> i) { relayed.push_back(i); }); });
  EXPECT_TRUE(h.t.any(find::text("Card 1 of 3")));
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("flashcard_hint"))));
  h.t.fling(find::byKey(ValueKey("flashcard_card")), Offset{200, 0}, 1000);  // no previous card: nothing
  h.t.pump();
  EXPECT_TRUE(h.t.any(find::text("Card 1 of 3")));
  // Flips the card, waits 300 ms for the answer side, then rates it. The repeated tap comes while
  // the first rating still runs; if it counted, the card count and the score below would be off.
  // The last two pumps carry the deck to its next card or to the results.
  auto rate = [&](const char* key) {
    h.t.tap(find::byKey(ValueKey("flashcard_card")));
    h.t.pump(Duration(std::chrono::milliseconds(300)));
    EXPECT_TRUE(h.t.any(find::text("Answer")));
    h.t.tap(find::byKey(ValueKey(key)));
    h.t.pump();
    h.t.tap(find::byKey(ValueKey(key)));  // ignored while the rating runs
    h.t.pump(Duration(std::chrono::milliseconds(400)));
    h.t.pump(Duration(std::chrono::milliseconds(300)));
  };
  rate("flashcard_got_it");
  rate("flashcard_needs_practice");
  EXPECT_TRUE(h.t.any(find::text("Card 3 of 3")));
  // One known card of the two rated so far. The third card is on screen but is not part of the
  // fraction until it is rated.
  EXPECT_TRUE(h.t.any(find::text("1/2")));
  rate("flashcard_got_it");
  EXPECT_TRUE(h.t.any(find::text("Deck Complete!")));
  EXPECT_TRUE(h.t.any(find::text("67%")));
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("flashcard_review_missed"))));
  h.t.tap(find::byKey(ValueKey("flashcard_review_missed")));
  h.t.pump();
  // The review deck holds only the missed card F2, so its title counts 1 of 1. The relayed index
  // must still be 1, because the receiver knows the cards by their place in the full set.
  EXPECT_TRUE(h.t.any(find::text("Card 1 of 1")));
  EXPECT_TRUE(h.t.any(find::text("F2")));
  EXPECT_EQ(relayed.back(), std::optional<int>(1));  // its place in the whole set
}

// Builds a finished text note in which only the tool outputs vary. The note's own state stays
// COMPLETED, so what the pages show depends on the state and data of each output.
LearningJson learningNote(LearningJson outputs, std::string id = "n1") {
  return LearningJson{{"id", id}, {"user_id", "u1"}, {"state", "COMPLETED"}, {"input", {{"type", "text"}, {"content", "x"}}},
              {"outputs", outputs}};
}

TEST(LearningPagesTest, QuizPageGeneratesThenPlays) {
  ToolsHarness h;
  // A note without a QUIZ output is the starting point that offers the generate button.
  h.store(learningNote(LearningJson::object()));
  h.show([](BuildContext&) { return NoteQuizPage("n1"); });
  EXPECT_TRUE(h.t.any(find::text("No Quiz Available")));
  h.t.tap(find::byKey(ValueKey("learning_generate")));
  h.t.pump();
  EXPECT_EQ(h.functions->count("startQuizGeneration"), 1u);
  // The whole note is replaced under the same id while the page is open, so the page must follow
  // the stored note and not the one it first saw.
  h.store(learningNote(LearningJson{{"QUIZ", {{"state", "PROCESSING"}}}}));
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("quiz_processing"))));
  // A finished quiz with an empty list and a finished quiz with no data at all are separate cases
  // with separate messages. The second follows below.
  h.store(learningNote(LearningJson{{"QUIZ", {{"state", "COMPLETED"}, {"data", {{"quiz_questions", LearningJson::array()}}}}}}));
  EXPECT_TRUE(h.t.any(find::text("No quiz questions available")));
  h.store(learningNote(LearningJson{{"QUIZ", {{"state", "COMPLETED"}}}}));
  EXPECT_TRUE(h.t.any(find::text("No quiz data available")));
}

TEST(LearningPagesTest, QuizPageOfAFailedNoteWithAndWithoutTheHandedOverNote) {
  {
    // The inner block ends this harness before the next one is built, so nothing stored or shown
    // here carries over.
    ToolsHarness h;
    h.show([](BuildContext&) { return NoteQuizPage("gone"); });
    h.t.pump();
    EXPECT_TRUE(h.t.any(find::text("Invalid note ID")));
  }
  ToolsHarness h;
  // This note is given straight to the page and never stored. Finding the generate button
  // therefore shows that the page can work from the handed note alone, unlike the id "gone" above.
  Note handed = Note::fromJson(nlohmann::ordered_json(learningNote(LearningJson::object(), "sample_note_id_9")));
  h.show([handed](BuildContext&) { return NoteQuizPage(handed.id, handed); });
  EXPECT_TRUE(h.t.any(find::text("No Quiz Available")));
  h.t.tap(find::byKey(ValueKey("learning_generate")));  // the sample note never reaches the back end
  h.t.pump();
  EXPECT_EQ(h.functions->count("startQuizGeneration"), 0u);
}

TEST(LearningPagesTest, FlashcardsStartingEndsOnAnyNewStateOrAFailure) {
  ToolsHarness h;
  // Holding the call keeps it unanswered, so the processing view seen next can only come from the
  // page's own record that it started.
  h.functions->held.insert("startFlashcardGeneration");
  h.store(learningNote(LearningJson::object()));
  h.show([](BuildContext&) { return NoteFlashcardsPage("n1"); });
  h.t.tap(find::byKey(ValueKey("learning_generate")));
  h.t.pump();
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("flashcards_processing"))));  // before the back end answers
  h.functions->release(nlohmann::ordered_json{{"success", false}, {"error", "declined"}});
  h.t.pump();
  h.t.pump();
  EXPECT_TRUE(h.t.any(find::text("No Flashcards Available")));
  // Counts this one message instead of the whole list, since other reports would not matter. A
  // single failed start must be reported once.
  EXPECT_EQ(std::count(h.reports.begin(), h.reports.end(), "Flashcard generation failed from Flashcards Page"), 1);

  // Accepted, and the next snapshot already shows the cards (the processing state was skipped).
  h.t.tap(find::byKey(ValueKey("learning_generate")));
  h.t.pump();
  h.functions->release(nlohmann::ordered_json{{"success", true}});
  h.t.pump();
  // Acceptance alone does not end the processing view. The page keeps it until the note arrives
  // with a new state, otherwise the generate button would flash up in between.
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("flashcards_processing"))));
  h.store(learningNote(LearningJson{{"FLASHCARDS", {{"state", "COMPLETED"},
                                           {"data", {{"flashcards", LearningJson::array({LearningJson{{"front", "F"}, {"back", "B"},
                                                                                       {"topic", "t"}}})}}}}}}));
  h.t.pump();
  EXPECT_TRUE(h.t.any(find::text("Card 1 of 1")));
}

}  // namespace
}  // namespace tess::app
