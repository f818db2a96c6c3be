// The inline questions of the note chat and the executor of an answer's note actions.
#include "chat_test_support.hpp"
#include "tess/app/features/chat/note_chat_actions.hpp"

namespace tess::app {
namespace {

using OJson = nlohmann::ordered_json;

// Fixture for one note, "n1". The app side of the note actions is replaced by lambdas that write
// what they were asked to do into `shown`, `saved` and `banners`, so a test reads the effect of a
// directive as a list of strings. The lambdas capture `this` and read the flags when they are
// called, so a test may flip `translateWorks`, `generationStarts` or `inputType` between two runs.
class NoteChatActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NoteChatActions actions;
    actions.showNote = [this](const std::string& id, const std::string& dest) { shown.push_back(id + ":" + dest); };
    actions.openFaq = [this] { shown.push_back("faq"); };
    actions.translate = [this](std::string id, std::string lang, bool only) {
      shown.push_back(id + ":translate:" + lang + (only ? ":transcript" : ":note"));
      return Future<bool>::value(translateWorks);
    };
    actions.saveSummary = [this](std::string id, std::string text) {
      saved.push_back(id + ":" + text);
      return Future<bool>::value(true);
    };
    actions.startGeneration = [this](std::string id, std::string kind) {
      shown.push_back(id + ":generate:" + kind);
      return Future<bool>::value(generationStarts);
    };
    actions.shareOutput = [this](const std::string& id, const std::string& kind) { shown.push_back(id + ":share:" + kind); };
    actions.noteInputType = [this](const std::string&) { return inputType; };
    actions.languageName = [](const std::string& code) { return code == "es" ? std::string("Spanish") : code; };
    actions.banner = [this](const std::string& text, bool error) { banners.push_back((error ? "error:" : "ok:") + text); };
    container = std::make_unique<ProviderContainer>(std::vector<Override>{noteChatActionsProvider.overrideWithValue(actions)});
    // The callback is empty because the listening itself matters: the subscription stands for an
    // open chat page, and closing it is how a test leaves the chat.
    watch = container->listen(chatPendingConfirmationControllerProvider("n1"),
                              [](const ChatPendingConfirmationPtr*, const ChatPendingConfirmationPtr&) {});
  }
  ChatPendingConfirmationController& questions() {
    return container->read(chatPendingConfirmationControllerProvider("n1").notifier());
  }
  ChatPendingConfirmationPtr open() { return container->read(chatPendingConfirmationControllerProvider("n1")); }
  // Starts the executor for "n1" and drains the event loop once, which brings the run to its first
  // question or, when nothing is asked, to its action. The returned future may therefore still be
  // pending; answer through `questions().resolve` and drain the loop again to move it on.
  Future<void> run(std::vector<NoteChatDirective> d, bool confirm, std::optional<NoteChatDirective> save = std::nullopt,
                   std::optional<std::string> text = std::nullopt) {
    auto factory = container->read(noteChatDirectiveExecutorFactoryProvider);
    auto& holder = container->read(chatPendingConfirmationControllerProvider("n1").notifier());
    auto runner = factory(holder.ref(), "n1");
    auto f = runner->run(std::move(d), confirm, std::move(save), std::move(text));
    loop.runPending();
    return f;
  }
  // `outputs` must parse to a directive, since the optional is dereferenced at once; outputs that
  // yield none are tested through `fromToolResult` directly.
  static NoteChatDirective directive(const OJson& outputs) {
    return *NoteChatDirective::fromToolResult(std::string("noteActions.any"), outputs);
  }

  // Members are destroyed in reverse order: the subscription goes before the container it listens
  // to, and the loop outlives both.
  FakeEventLoop loop;
  std::unique_ptr<ProviderContainer> container;
  ProviderSubscription<ChatPendingConfirmationPtr> watch;
  std::vector<std::string> shown, saved, banners;
  bool translateWorks = true;
  bool generationStarts = true;
  std::optional<std::string> inputType = std::string("audio_recording");
};

TEST_F(NoteChatActionsTest, ANewerQuestionAnAnswerOrLeavingAnswersTheOpenOne) {
  auto first = questions().request("A", "a", "Yes", "No");
  loop.runPending();
  ASSERT_TRUE(open());
  // Asking again completes the first question with false, as if it had been cancelled, so its
  // caller is not left waiting. The last argument asks for the input to stay visible.
  auto second = questions().request("B", "b", "Yes", "No", true);
  loop.runPending();
  ASSERT_TRUE(first.isCompleted());
  EXPECT_FALSE(first.get());
  EXPECT_EQ(open()->title, "B");
  EXPECT_TRUE(open()->keepInputVisible);
  questions().resolve(true);
  loop.runPending();
  EXPECT_TRUE(second.get());
  EXPECT_FALSE(open());
  questions().resolve(false);  // nothing open: nothing happens

  auto third = questions().request("C", "c", "Yes", "No");
  loop.runPending();
  // With the listener gone the open question counts as cancelled.
  watch.close();
  loop.runPending();
  ASSERT_TRUE(third.isCompleted());
  EXPECT_FALSE(third.get());
}

TEST_F(NoteChatActionsTest, DirectivesActAfterTheirQuestionAndOneAtATime) {
  // A tool such as `search` and an empty directive give no directive at all, while an unfamiliar
  // directive name still gives one, of kind unknown.
  EXPECT_EQ(NoteChatDirective::fromToolResult(std::string("search"), OJson{{"directive", "navigate"}}), std::nullopt);
  EXPECT_EQ(NoteChatDirective::fromToolResult(std::string("noteActions.x"), OJson{{"directive", ""}}), std::nullopt);
  EXPECT_EQ(directive({{"directive", "other"}}).kind, NoteChatDirectiveKind::unknown);

  auto done = run({directive({{"directive", "navigate"}, {"destination", "flashcards"}}),
                   directive({{"directive", "openFaq"}})},
                  true);
  ASSERT_TRUE(open());
  EXPECT_EQ(open()->title, "Open this?");
  questions().resolve(true);
  loop.runPending();
  EXPECT_EQ(shown, (std::vector<std::string>{"n1:flashcards"}));
  ASSERT_TRUE(open());  // the second question only after the first action
  // Declining skips this action and still lets the run complete.
  questions().resolve(false);
  loop.runPending();
  EXPECT_TRUE(done.isCompleted());
  EXPECT_EQ(shown.size(), 1u);

  // Replayed: no question for navigate; translate still asks.
  shown.clear();
  run({directive({{"directive", "navigate"}, {"destination", "quiz"}})}, false);
  EXPECT_EQ(shown, (std::vector<std::string>{"n1:quiz"}));
  translateWorks = false;
  auto t = run({directive({{"directive", "translate"}, {"language", "es"}, {"target", "transcript_only"}})}, false);
  ASSERT_TRUE(open());
  questions().resolve(true);
  loop.runPending();
  EXPECT_EQ(shown.back(), "n1:translate:es:transcript");
  EXPECT_TRUE(banners.empty());  // the transcript's translation tells its own outcome

  // Generating the summary is no output to generate: nothing happens.
  shown.clear();
  run({directive({{"directive", "generate"}, {"outputType", "summary"}})}, true);
  EXPECT_TRUE(shown.empty());
  EXPECT_FALSE(open());
}

TEST_F(NoteChatActionsTest, TranslationQuestionsNameTheLanguageAndFitTheNotesSource) {
  struct Case {
    std::string language, target;
    std::optional<std::string> inputType;
    std::string title, message;
  };
  // The wording depends on the target and, for the whole note, on the input type: a podcast
  // episode keeps its transcript, while a document or a note without a type is regenerated. `xx`
  // has no name in the fixture, so its code appears in the title.
  const std::vector<Case> cases{
      {"es", "transcript_only", "text", "Translate transcript to Spanish?",
       "Only the transcript will be translated. Your summary, flashcards, and other outputs will stay as they are."},
      {"es", "note", "podcast_episode", "Change language to Spanish?",
       "This will translate the summary, flashcards, and other outputs into the new language. The transcript stays unchanged."},
      {"xx", "note", "document", "Change language to xx?",
       "This will regenerate the summary, flashcards, and other outputs in the new language. It may take a few minutes."},
      {"es", "note", std::nullopt, "Change language to Spanish?",
       "This will regenerate the summary, flashcards, and other outputs in the new language. It may take a few minutes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language + "/" + c.target + "/" + c.inputType.value_or("none"));
    // Set before the run, because the fixture's `noteInputType` reads it at the moment it is
    // asked.
    inputType = c.inputType;
    run({directive({{"directive", "translate"}, {"language", c.language}, {"target", c.target}})}, false);
    ASSERT_TRUE(open());
    EXPECT_EQ(open()->title, c.title);
    EXPECT_EQ(open()->message, c.message);
    // Cancelling closes the question, so the next case starts with none open.
    questions().resolve(false);
    loop.runPending();
  }
  EXPECT_TRUE(shown.empty());  // every one cancelled

  // A failed change of the note's language says so.
  translateWorks = false;
  run({directive({{"directive", "translate"}, {"language", "es"}, {"target", "note"}})}, false);
  questions().resolve(true);
  loop.runPending();
  EXPECT_EQ(banners, (std::vector<std::string>{"error:Something went wrong"}));
}

TEST_F(NoteChatActionsTest, GenerateStartsWithoutAskingAndExportSharesAfterShowingTheOutput) {
  run({directive({{"directive", "generate"}, {"outputType", "flashcards"}})}, true);
  EXPECT_FALSE(open());
  EXPECT_EQ(shown, (std::vector<std::string>{"n1:generate:FLASHCARDS"}));
  EXPECT_TRUE(banners.empty());
  // A generation that does not start is reported by a banner; the successful start above left
  // none.
  generationStarts = false;
  run({directive({{"directive", "generate"}, {"outputType", "keynotes"}})}, true);
  EXPECT_EQ(banners, (std::vector<std::string>{"error:Something went wrong"}));

  shown.clear();
  auto done = run({directive({{"directive", "export"}, {"content", "todolist"}})}, true);
  ASSERT_TRUE(open());
  questions().resolve(true);
  loop.runPending();
  EXPECT_EQ(shown, (std::vector<std::string>{"n1:todolist"}));
  loop.elapse(std::chrono::milliseconds(299));
  EXPECT_EQ(shown.size(), 1u);
  loop.elapse(std::chrono::milliseconds(1));
  EXPECT_EQ(shown, (std::vector<std::string>{"n1:todolist", "n1:share:TODOLIST"}));
  EXPECT_TRUE(done.isCompleted());

  // Before the note has loaded an export does nothing, not even ask.
  shown.clear();
  // An empty input type is how the fixture says that the note has not loaded.
  inputType.reset();
  run({directive({{"directive", "export"}, {"content", "summary"}})}, true);
  EXPECT_FALSE(open());
  EXPECT_TRUE(shown.empty());
}

TEST_F(NoteChatActionsTest, SavingTheAnswerAsTheSummaryAsksLastAndNeedsText) {
  auto save = directive({{"directive", "saveSummary"}});
  // Blanks count as no text, so neither of these runs asks anything.
  run({}, true, save, std::string("   "));
  EXPECT_FALSE(open());
  run({}, true, save, std::nullopt);
  EXPECT_FALSE(open());

  auto done = run({}, true, save, std::string("  The new summary.  "));
  ASSERT_TRUE(open());
  EXPECT_EQ(open()->title, "Save as note summary?");
  EXPECT_TRUE(open()->keepInputVisible);
  questions().resolve(true);
  loop.runPending();
  // The text is saved without its surrounding blanks.
  EXPECT_EQ(saved, (std::vector<std::string>{"n1:The new summary."}));
  EXPECT_EQ(banners, (std::vector<std::string>{"ok:Summary updated"}));
  EXPECT_TRUE(done.isCompleted());
}

}  // namespace
}  // namespace tess::app
