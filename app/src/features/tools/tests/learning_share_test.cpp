// Sharing a quiz or flashcards: the Markdown of a deck or one item, the PDF's share (title and file
// name fallbacks, a sheet closed meanwhile, a failed conversion), and the sheet on the quiz page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "tools_test_support.hpp"
#include "tess/app/features/notes/share/export_actions.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/features/tools/learning.hpp"
#include "tess/app/features/tools/learning_share.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;
using namespace tools_test;
using ShareJson = nlohmann::json;

// English is fixed here because the expected strings in these tests are the English ones.
std::shared_ptr<const AppLocalizations> learningShareText() {
  return std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(LocaleTag("en")));
}

// Checks the exact Markdown, blank lines and separators included, so a change in the layout of
// either formatter shows up here.
TEST(LearningMarkdownTest, DecksAndSingleItems) {
  const auto l = learningShareText();
  // The topics come in the order Cells, Energy, Cells, so the deck has to be regrouped: Nucleus,
  // third in the list, is expected second, under the one Cells heading. The hint of three spaces
  // must count as no hint.
  const std::vector<Flashcard> cards{{.front = "Cell", .back = "Unit of life", .topic = "Cells"},
                                     {.front = "ATP", .back = "Energy carrier", .topic = "Energy", .hint = "   "},
                                     {.front = "Nucleus", .back = "Holds DNA", .topic = "Cells", .hint = "Centre"}};
  EXPECT_EQ(FlashcardMarkdownFormatter::formatDeck(cards, *l),
            "*Flashcards · 3 cards*\n\n---\n\n"
            "## Cells\n\n**Front:** Cell\n\n**Back:** Unit of life\n\n---\n\n"
            "**Front:** Nucleus\n\n**Back:** Holds DNA\n\n*Hint:* Centre\n\n---\n\n"
            "## Energy\n\n**Front:** ATP\n\n**Back:** Energy carrier");
  // A blank topic gives no heading, and the count uses the singular.
  EXPECT_EQ(FlashcardMarkdownFormatter::formatSingleCard({.front = "F", .back = "B", .topic = " "}, *l),
            "*Flashcards · 1 card*\n\n---\n\n**Front:** F\n\n**Back:** B");

  const std::vector<QuizQuestion> questions{{.question = "Pick one", .options = {"A", "B"}, .correctAnswer = "A",
                                             .explanation = "First.", .hint = "Early"},
                                            {.question = "Again", .options = {"C"}, .correctAnswer = "C", .explanation = "Only."}};
  // With `false` the answers and explanations are left out, but the hint stays. The second
  // question has no hint and so gets no hint line.
  EXPECT_EQ(QuizMarkdownFormatter::formatDeck(false, *l, questions),
            "*Quiz · 2 questions*\n\n---\n\n**Question 1.** Pick one\n\n- A\n- B\n\n*Hint:* Early\n\n---\n\n"
            "**Question 2.** Again\n\n- C");
  // A single question loses its "Question 1." label, and `true` adds the answer and the
  // explanation ahead of the hint.
  EXPECT_EQ(QuizMarkdownFormatter::formatSingleQuestion(true, *l, questions[0]),
            "*Quiz · 1 question*\n\n---\n\nPick one\n\n- A\n- B\n\n**Answer:** A\n\n**Explanation:** First.\n\n*Hint:* Early");
}

// Builds the note from JSON, so it passes through Note::fromJson. It holds ten flashcards, F0 to
// F9, without a topic, and one quiz question. Just the quiz data names a language, "de".
Note shareableLearningNote(std::optional<std::string> title) {
  ShareJson cards = ShareJson::array();
  for (int i = 0; i < 10; ++i) cards.push_back({{"front", "F" + std::to_string(i)}, {"back", "B"}, {"topic", ""}});
  ShareJson doc{{"id", "n1"},
                {"user_id", "u1"},
                {"state", "COMPLETED"},
                {"input", {{"type", "text"}, {"content", "x"}}},
                {"outputs",
                 {{"QUIZ", {{"state", "COMPLETED"},
                            {"data", {{"quiz_questions", ShareJson::array({{{"question", "Q1"}, {"options", {"A", "B"}},
                                                                             {"correct_answer", "A"}, {"explanation", "E"}}})},
                                      {"language", "de"}}}}},
                  {"FLASHCARDS", {{"state", "COMPLETED"}, {"data", {{"flashcards", cards}}}}}}}};
  // Without a title the key is left out altogether, not set to null.
  if (title) doc["title"] = *title;
  // fromJson is given an ordered_json, a different type from the plain json built above, so the
  // document goes through text.
  return Note::fromJson(nlohmann::ordered_json::parse(doc.dump()));
}

// Runs the PDF share against service stubs that record what they are given. The lists keep growing
// within one test, so the second share's entries are at index 1.
class LearningShareTest : public ::testing::Test {
 protected:
  LearningShareTest() {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir = std::filesystem::temp_directory_path() / ("tess_learning_share_" + std::to_string(::getpid()));
    s->temporaryDirectory = [this] { return dir; };
    s->nowMillis = [] { return std::int64_t{7}; };
    s->markdownToPdf = [this](std::optional<std::string> language, std::string markdown, std::optional<std::string> title,
                              PdfPageFormat) {
      // A missing language or title is recorded as "-", which tells it apart from an empty one.
      converted.push_back({language.value_or("-"), markdown, title.value_or("-")});
      // The exception's text turns up again as `error_message` in the logged failure event.
      if (failConversion) return Future<std::string>::error(std::make_exception_ptr(std::runtime_error("no fonts")));
      return Future<std::string>::value(std::string("%PDF"));
    };
    s->renderingMethod = [](const std::string&, const std::optional<std::string>&) { return std::string("widget"); };
    s->share = [this](ShareRequest r) {
      shared.push_back(r);
      // The share itself succeeds whenever it is reached, so the failure tested below comes from
      // the conversion.
      return Future<ShareOutcome>::value(ShareOutcome::success);
    };
    s->log = [this](const LoggingEvent& e) { events.push_back(e); };
    s->showError = [this](const std::string& m) { errors.push_back(m); };
    s->showSuccess = [](const std::string&) {};
    s->recordSuccessfulShare = [this] {
      ++recorded;
      return Future<void>::value();
    };
    s->requestRatingAfterShare = [this](std::string source) { ratingSources.push_back(source); };
  }
  ~LearningShareTest() override {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, which matters in a
    // destructor, where an escaping exception would end the program.
    std::filesystem::remove_all(dir, ec);
  }
  void share(LearningShareRequest r, LearningShareHooks hooks = {}) {
    // The returned future is dropped: the tests judge a share by the recorded lists and hook
    // counters, read after the pump.
    shareLearningContentPdf(std::move(r), learningShareText(), s, std::move(hooks)).ignore();
    t.pump();
  }

  WidgetTester t;
  std::filesystem::path dir;
  std::shared_ptr<NoteShareServices> s = std::make_shared<NoteShareServices>();
  // One entry for each conversion: language, Markdown, title.
  std::vector<std::array<std::string, 3>> converted;
  std::vector<ShareRequest> shared;
  std::vector<LoggingEvent> events;
  std::vector<std::string> errors, ratingSources;
  int recorded = 0;
  // Read when the conversion is called, so a test can switch it between two shares.
  bool failConversion = false;
};

TEST_F(LearningShareTest, AnItemBeyondTheDeckIsItsLastAndANoteWithoutTitleHasTheKindsName) {
  // Index 12 lies beyond the ten cards, so the last one, F9, is expected instead of an error or an
  // empty page.
  share({.note = shareableLearningNote(std::nullopt), .kind = NoteOutputType::flashcards, .scope = LearningShareScope::item, .index = 12});
  ASSERT_EQ(converted.size(), 1u);
  EXPECT_NE(converted[0][1].find("**Front:** F9"), std::string::npos);
  EXPECT_EQ(converted[0][2], "Flashcards");
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(std::filesystem::path(shared[0].files[0].path).filename(), "flashcards.pdf");
  EXPECT_EQ(shared[0].files[0].mimeType, "application/pdf");
  // The click is expected as the first event and the success as the last, so their order is part
  // of the check.
  const auto& click = events.front();
  EXPECT_EQ(click.name(), "note_detail_action_share_click");
  EXPECT_EQ(click.parametersOrEmpty()["share_scope"], "item");
  EXPECT_FALSE(click.parametersOrEmpty().contains("with_answers"));  // flashcards never carry it
  EXPECT_EQ(events.back().name(), "note_detail_action_share_success");
  EXPECT_EQ(recorded, 1);
  EXPECT_EQ(ratingSources, std::vector<std::string>{"learning_content_share"});

  // A quiz without answers: its language and the switch's value go with the event.
  share({.note = shareableLearningNote("Biology"), .kind = NoteOutputType::quiz, .scope = LearningShareScope::deck, .includeAnswers = false});
  // The language comes from the quiz output's own data, not from the texts, which are English
  // here.
  EXPECT_EQ(converted[1][0], "de");
  EXPECT_EQ(converted[1][1].find("**Answer:**"), std::string::npos);
  EXPECT_EQ(std::filesystem::path(shared[1].files[0].path).filename(), "Biology.pdf");
  // Starts as true so that the check fails if no click event carries the parameter. The flashcard
  // click is still in the list, and the loop passes over it because it lacks the key.
  bool withAnswers = true;
  for (const auto& e : events)
    if (e.name() == "note_detail_action_share_click" && e.parametersOrEmpty().contains("with_answers"))
      withAnswers = e.parametersOrEmpty()["with_answers"].get<bool>();
  EXPECT_FALSE(withAnswers);
}

TEST_F(LearningShareTest, AClosedSheetDeletesTheFileAndAFailureLeavesTheSheetReady) {
  int stopped = 0, closed = 0;
  bool open = false;
  // The sheet already counts as closed when the share starts. Nothing may reach the share service,
  // and closeSheet must not be called for a sheet that is gone.
  share({.note = shareableLearningNote("Bio"), .kind = NoteOutputType::quiz},
        {.sheetOpen = [&] { return open; }, .closeSheet = [&] { ++closed; }, .stopped = [&] { ++stopped; }});
  EXPECT_TRUE(shared.empty());
  EXPECT_EQ(closed, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "Bio.pdf"));

  // Now the sheet is open and the conversion fails. The user sees a fixed message, while the
  // exception's own text goes into the event.
  open = true;
  failConversion = true;
  share({.note = shareableLearningNote("Bio"), .kind = NoteOutputType::quiz},
        {.sheetOpen = [&] { return open; }, .closeSheet = [&] { ++closed; }, .stopped = [&] { ++stopped; }});
  // The list covers both shares, so this single entry also shows that the closed sheet led to no
  // error message.
  EXPECT_EQ(errors, std::vector<std::string>{"Failed to generate PDF"});
  EXPECT_EQ(events.back().name(), "note_detail_action_markdown_to_pdf_failed");
  EXPECT_EQ(events.back().parametersOrEmpty()["error_message"], "no fonts");
  // One call over both shares. With `closed` still at 0, the failed share has reported its stop
  // and left the sheet open.
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(closed, 0);
}

TEST(LearningSharePageTest, TheQuizPageOffersTheQuestionOnScreenOrTheWholeQuiz) {
  ToolsHarness h;
  // The quiz output is COMPLETED but has no questions, which shows that the state alone is not
  // enough for the share button.
  h.store(ShareJson{{"user_id", "u1"},
                    {"state", "COMPLETED"},
                    {"title", "Biology"},
                    {"input", {{"type", "text"}, {"content", "x"}}},
                    {"outputs", {{"QUIZ", {{"state", "COMPLETED"}, {"data", {{"quiz_questions", ShareJson::array()}}}}}}}});
  h.show([](BuildContext&) { return NoteQuizPage("n1"); });
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("learning_share_button"))));  // no questions, no share

  // Stores the note again, now with one question, while the page stays up. The button must appear
  // without a second show(), so this also covers the page following its note.
  h.store(ShareJson{{"user_id", "u1"},
                    {"state", "COMPLETED"},
                    {"title", "Biology"},
                    {"input", {{"type", "text"}, {"content", "x"}}},
                    {"outputs", {{"QUIZ", {{"state", "COMPLETED"},
                                           {"data", {{"quiz_questions", ShareJson::array({{{"question", "Q1"},
                                                                                           {"options", {"A", "B"}},
                                                                                           {"correct_answer", "A"},
                                                                                           {"explanation", "E"}}})}}}}}}}});
  h.t.pump();
  h.t.tap(find::byKey(ValueKey("learning_share_button")));
  h.t.pump();
  h.t.pump();
  // Opening the sheet logs its own event, with the page as its source, before any scope is chosen.
  EXPECT_EQ(h.eventNames().back(), "note_detail_action_share_button_pressed");
  EXPECT_EQ(h.events.back().parametersOrEmpty()["source"], "quiz_page");
  EXPECT_TRUE(h.t.any(find::text("Share quiz")));
  EXPECT_TRUE(h.t.any(find::text("This question")));
  EXPECT_TRUE(h.t.any(find::text("1 question")));
  // Choosing the whole quiz leads to a second step with the answers switch and the PDF button. The
  // back button must return to the choice of scope, recognised by the item option.
  h.t.tap(find::byKey(ValueKey("learning_share_deck")));
  h.t.pump();
  EXPECT_TRUE(h.t.any(find::text("Whole quiz · 1 question")));
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("learning_share_answers_switch"))));
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("learning_share_pdf"))));
  h.t.tap(find::byKey(ValueKey("learning_share_back")));
  h.t.pump();
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("learning_share_item"))));
}

}  // namespace
}  // namespace tess::app
