/*
 * Tests when the widget tutorial prompt appears after a recording, what it stores and logs, and
 * how it shares a run with the intros. Each run is built over the fixture's store, so counts and
 * flags outlast a run while the interrupt state belongs to the run. The tests record, open a note
 * page, then check the dialogs, the stored keys and the events.
 */
#include <gtest/gtest.h>

#include "intro_test_support.hpp"

namespace tess::app {
namespace {

using namespace intro_testing;
using Events = std::vector<std::string>;

class WidgetTutorialPromptTest : public ::testing::Test, public IntroTestBase {
 protected:
  void record(IntroRun& r, int times) {
    // Settles each recording before the next, so every count builds on the one before.
    for (int i = 0; i < times; ++i) settle(r.prompt().recordSuccessfulRecording());
  }
  // One note page of a finished recording: true when it showed the dialog.
  bool openRecordingPage(IntroRun& r, bool mounted = true) {
    // Compares sizes because the dialog list keeps growing across pages and runs; an earlier
    // dialog must not count as this page's.
    const std::size_t before = navigation->dialogs.size();
    settle(r.prompt().showPromptIfEligible([mounted] { return mounted; }));
    return navigation->dialogs.size() > before;
  }
};

TEST_F(WidgetTutorialPromptTest, TheThirdRecordingPromptsOnceAndTheCountStopsAtThree) {
  {
    auto r = run();
    record(*r, 1);
    EXPECT_FALSE(openRecordingPage(*r));
    record(*r, 1);
    EXPECT_FALSE(openRecordingPage(*r));
    record(*r, 1);
    EXPECT_TRUE(openRecordingPage(*r));
    // Another page in the same run, and another recording: nothing more.
    EXPECT_FALSE(openRecordingPage(*r));
    // Makes five recordings in all, yet the stored count below stays at 3.
    record(*r, 2);
  }
  EXPECT_EQ(store->getInt("widget_prompt_recording_count"), 3);
  EXPECT_EQ(store->getBool("widget_prompt_shown"), true);
  const GenericDialogRequest& d = navigation->dialogs.front();
  EXPECT_EQ(d.title, "Record from your Home Screen?");
  EXPECT_EQ(d.content, "Add the Tessivane widget to start a recording in one tap.");
  EXPECT_EQ(d.actionText, "Show me how");
  EXPECT_TRUE(d.secondaryActionText.has_value());
  EXPECT_FALSE(d.isDestructive);
  // Closed without an answer: declined, and it never returns, even in later runs.
  EXPECT_EQ(analytics->events, (Events{"widget_tutorial_prompt_shown recording_count=3 has_completed_tutorial=false widget_installed=false",
                                       "widget_tutorial_prompt_dismissed"}));
  auto later = run();
  record(*later, 1);
  EXPECT_FALSE(openRecordingPage(*later));
  EXPECT_TRUE(navigation->pushes.empty());
}

TEST_F(WidgetTutorialPromptTest, AcceptingOpensTheWidgetTutorial) {
  // Seeding the count makes the page eligible without any recording in this run.
  store->setInt("widget_prompt_recording_count", 3).ignore();
  navigation->dialogAnswer = true;
  auto r = run();
  EXPECT_TRUE(openRecordingPage(*r));
  EXPECT_EQ(analytics->events.back(), "widget_tutorial_prompt_accepted");
  EXPECT_EQ(navigation->pushes, Events{"widget-tutorial"});
}

TEST_F(WidgetTutorialPromptTest, ACompletedTutorialAnInstalledWidgetOrALeftPageSuppressIt) {
  // A null `key` stores no flag, which leaves the unmounted page as the sole reason for that row.
  struct Case {
    const char* what;
    const char* key;
    bool mounted;
  } cases[] = {{"tutorial completed", "widget_prompt_tutorial_completed", true},
               {"widget installed", "widget_installed_local", true},
               {"page left", nullptr, false}};
  for (const auto& c : cases) {
    // A fresh store for each row, put in place before `run()`, keeps one row's flag from
    // suppressing the next.
    store = PreferencesStore::inMemory();
    if (c.key) store->setBool(c.key, true).ignore();
    auto r = run();
    record(*r, 3);
    EXPECT_FALSE(openRecordingPage(*r, c.mounted)) << c.what;
    EXPECT_EQ(store->getInt("widget_prompt_recording_count"), 3) << c.what;
    // The key must be absent, not false: a suppressed prompt does not use up its one showing, nor
    // the run's interrupt.
    EXPECT_FALSE(store->getBool("widget_prompt_shown").has_value()) << c.what;
    EXPECT_FALSE(r->interruptTaken()) << c.what;
  }
  // Finishing the tutorial stores it.
  store = PreferencesStore::inMemory();
  settle(run()->prompt().markTutorialCompleted());
  EXPECT_EQ(store->getBool("widget_prompt_tutorial_completed"), true);
}

TEST_F(WidgetTutorialPromptTest, ItShowsAfterAnIntroAndNoIntroShowsAfterIt) {
  store->setInt("widget_prompt_recording_count", 3).ignore();
  auto r = run();
  // The intro's sheet does not hold back the prompt that follows in the same run.
  settle(r->intros().maybeShowCustomVocabularyIntro({}));
  EXPECT_EQ(scripted.sheets, 1);
  EXPECT_TRUE(openRecordingPage(*r));

  auto next = run();
  // The first run stored the shown flag, which would otherwise keep this run from prompting.
  store->remove("widget_prompt_shown").ignore();
  EXPECT_TRUE(openRecordingPage(*next));
  EXPECT_TRUE(next->interruptTaken());
  settle(next->intros().maybeShowNoteToolsIntro(false, "n1"));
  // Still the one sheet from the first run: the prompt took this run's interrupt, so the note
  // tools intro stayed away.
  EXPECT_EQ(scripted.sheets, 1);
}

}  // namespace
}  // namespace tess::app
