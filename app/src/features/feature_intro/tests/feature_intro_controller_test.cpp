/*
 * Checks when feature introductions may appear, what they log and store, and what their calls to
 * action open. A test scripts the host's answers, starts a run, calls one of the maybeShow methods
 * and drains the event loop, then compares sheet counts, opened targets, events and preferences.
 * Replacing the store before a run gives a new installation, while calling run again on the same
 * store gives a later launch. The scripted host and the analytics sink are shared by the runs of a
 * test, so counts and events add up unless a test resets them.
 */
#include <gtest/gtest.h>

#include "intro_test_support.hpp"

namespace tess::app {
namespace {

using namespace intro_testing;
using Events = std::vector<std::string>;
using R = FeatureIntroResult;

// GoogleTest builds a new fixture for each test, so nothing scripted, stored or logged carries
// over from one test to the next.
class FeatureIntroControllerTest : public ::testing::Test, public IntroTestBase {};

TEST_F(FeatureIntroControllerTest, NoteToolsIntroDecisions) {
  struct Case {
    const char* what;
    std::function<void(FeatureIntroControllerTest&)> given;
    bool sample;
    bool shown;
  } cases[] = {
      {"fresh installation", [](auto&) {}, false, true},
      {"sample note", [](auto&) {}, true, false},
      {"flag off", [](auto& t) { t.scripted.flags[FeatureIntroFlag::noteTools] = false; }, false, false},
      {"already seen", [](auto& t) { t.store->setBool("feature_intro_note_tools_seen", true).ignore(); }, false, false},
  };
  for (const auto& c : cases) {
    store = PreferencesStore::inMemory();
    // An unlisted flag reads as on, so clearing the map undoes the flag-off case for the row after
    // it.
    scripted.flags.clear();
    scripted.sheets = 0;
    c.given(*this);
    // Started after the case is set up, because a run takes the store that the fixture holds at
    // that moment.
    auto r = run();
    settle(r->intros().maybeShowNoteToolsIntro(c.sample, "n1"));
    EXPECT_EQ(scripted.sheets, c.shown ? 1 : 0) << c.what;
    EXPECT_EQ(r->interruptTaken(), c.shown) << c.what;
    if (c.shown) {
      EXPECT_EQ(store->getBool("feature_intro_note_tools_seen"), true) << c.what;
    }
  }
}

TEST_F(FeatureIntroControllerTest, TheRunsOneInterruptionIsClaimedFirstAndNothingIsWrittenWithoutIt) {
  auto r = run();
  r->container.read(sessionInterruptShownProvider.notifier()).markShown();
  settle(r->intros().maybeShowNoteToolsIntro(false, "n1"));
  settle(r->intros().maybeShowCustomVocabularyIntro({}));
  // Both attempts find the slot taken: there is no sheet and no event, and note tools leaves its
  // seen flag unset, so it can still appear in a later run.
  EXPECT_EQ(scripted.sheets, 0);
  EXPECT_FALSE(store->getBool("feature_intro_note_tools_seen").has_value());
  EXPECT_TRUE(analytics->events.empty());
  // The recently deleted intro says so, and the caller shows its own notice.
  EXPECT_FALSE(settle(r->intros().maybeShowRecentlyDeletedIntro()));
}

TEST_F(FeatureIntroControllerTest, ATappedCallToActionLogsInOrderAndOpensTheNoteTools) {
  // One answer is enough for the whole block, since the second attempt opens no sheet and takes
  // nothing from the script.
  scripted.sheetAnswers = {R::ctaTapped};
  {
    auto r = run();
    settle(r->intros().maybeShowNoteToolsIntro(false, "n7"));
    // Twice in one run: the second attempt is a no-op.
    settle(r->intros().maybeShowNoteToolsIntro(false, "n8"));
  }
  // A sheet reports the tap through the value it closes with, and the dismissal is logged ahead of
  // the tap.
  EXPECT_EQ(analytics->events, (Events{"feature_intro_shown intro_key=note_tools",
                                       "feature_intro_dismissed intro_key=note_tools dismissed_via=cta_tap",
                                       "feature_intro_cta_tapped intro_key=note_tools"}));
  EXPECT_EQ(scripted.opened, Events{"note tools n7"});
  // A later run of the same installation never shows it again.
  auto next = run();
  settle(next->intros().maybeShowNoteToolsIntro(false, "n9"));
  // The counter was not reset, so 1 is the first run's sheet alone.
  EXPECT_EQ(scripted.sheets, 1);

  // A page that brings its own tools sheet gets it opened instead.
  store = PreferencesStore::inMemory();
  scripted.sheetAnswers = {R::ctaTapped};
  std::string openedByPage;
  auto page = run();
  settle(page->intros().maybeShowNoteToolsIntro(false, "n3", [&](const std::string& id) {
    openedByPage = id;
    return Future<void>::value();
  }));
  EXPECT_EQ(openedByPage, "n3");
}

TEST_F(FeatureIntroControllerTest, ClosingWithTheCloseButtonOrBySwipingRunsNoCallToAction) {
  int actions = 0;
  auto action = [&] {
    ++actions;
    return Future<void>::value();
  };
  scripted.sheetAnswers = {R::dismissed};
  // The temporary run lives until the end of the full expression, so its container is still there
  // while settle drains the loop.
  settle(run()->intros().maybeShowCustomVocabularyIntro(action));
  store = PreferencesStore::inMemory();
  scripted.sheetAnswers = {std::nullopt};
  settle(run()->intros().maybeShowCustomVocabularyIntro(action));
  EXPECT_EQ(actions, 0);
  // Each closed sheet logs two events, shown and then dismissed, so indexes 1 and 3 are the
  // dismissals of the first and second run. The close button and the swipe both report drag.
  EXPECT_EQ(analytics->events[1], "feature_intro_dismissed intro_key=custom_vocabulary dismissed_via=drag");
  EXPECT_EQ(analytics->events[3], "feature_intro_dismissed intro_key=custom_vocabulary dismissed_via=drag");

  store = PreferencesStore::inMemory();
  scripted.sheetAnswers = {R::ctaTapped};
  settle(run()->intros().maybeShowCustomVocabularyIntro(action));
  EXPECT_EQ(actions, 1);
}

TEST_F(FeatureIntroControllerTest, WebAccessEventOrderAndItsOneAttemptPerRun) {
  // The scripted drawer reports the tap before it returns its future, so cta_tapped comes before
  // dismissed here, the reverse of the order for sheets.
  scripted.drawerCta = true;
  {
    auto r = run();
    // A sample note neither shows it nor uses up the run's attempt.
    settle(r->intros().maybeShowWebAccessIntro(true, "share_button"));
    EXPECT_EQ(scripted.sheets, 0);
    settle(r->intros().maybeShowWebAccessIntro(false, "share_button"));
  }
  EXPECT_EQ(analytics->events,
            (Events{"feature_intro_shown intro_key=web_access source=share_button",
                    "screen_view screen_name=mac_app_drawer source=webAccessIntro",
                    "feature_intro_cta_tapped intro_key=web_access source=share_button",
                    "feature_intro_dismissed intro_key=web_access dismissed_via=cta_tap"}));
  EXPECT_EQ(store->getBool("feature_intro_web_access_seen"), true);

  // An attempt that found the slot taken still uses up the run.
  store = PreferencesStore::inMemory();
  auto r = run();
  r->container.read(sessionInterruptShownProvider.notifier()).markShown();
  settle(r->intros().maybeShowWebAccessIntro(false, "options_menu"));
  // Frees the interruption slot within the same run, so that a taken slot can't be what stops the
  // second call.
  r->container.invalidate(sessionInterruptShownProvider);
  settle(r->intros().maybeShowWebAccessIntro(false, "options_menu"));
  // This 1 is the drawer opened in the first block; neither call of the second run added to it.
  EXPECT_EQ(scripted.sheets, 1);
}

TEST_F(FeatureIntroControllerTest, WebAccessWaitsForTheForegroundAndIsNotSpentInTheBackground) {
  scripted.foreground = false;
  // The scripted wait flips foreground to true, so the intro finds the app resumed afterwards and
  // opens the drawer.
  scripted.resumesDuringWait = true;
  settle(run()->intros().maybeShowWebAccessIntro(false, "summary_actions"));
  EXPECT_EQ(scripted.opened, Events{"web drawer"});

  // Still in the background when the wait gives up: nothing is shown, and the intro stays due.
  store = PreferencesStore::inMemory();
  scripted.foreground = false;
  scripted.resumesDuringWait = false;
  auto r = run();
  settle(r->intros().maybeShowWebAccessIntro(false, "summary_actions"));
  // The single entry is the drawer from the first run.
  EXPECT_EQ(scripted.opened.size(), 1u);
  EXPECT_FALSE(store->getBool("feature_intro_web_access_seen").has_value());
  EXPECT_FALSE(r->interruptTaken());
}

TEST_F(FeatureIntroControllerTest, RecentlyDeletedHasOneAttemptPerRun) {
  scripted.sheetAnswers = {R::ctaTapped};
  auto r = run();
  EXPECT_TRUE(settle(r->intros().maybeShowRecentlyDeletedIntro()));
  EXPECT_EQ(scripted.opened, Events{"route recently-deleted"});
  store = PreferencesStore::inMemory();
  r->container.invalidate(sessionInterruptShownProvider);
  EXPECT_FALSE(settle(r->intros().maybeShowRecentlyDeletedIntro()));
}

TEST_F(FeatureIntroControllerTest, FolderIntroDecisions) {
  struct Case {
    const char* what;
    std::int64_t notes;
    bool folders;
    bool statsFail;
    bool shown;
  } cases[] = {
      {"10 notes and no folder", 10, false, false, true},
      {"9 notes", 9, false, false, false},
      {"10 notes and a folder", 10, true, false, false},
      {"statistics unreadable", 10, false, true, false},
  };
  // Ten notes without a folder is the threshold: 10 shows the sheet and 9 does not. In the last
  // row the note count throws, and settle would rethrow an error that the intro let through, so a
  // quiet end is part of what is checked.
  for (const auto& c : cases) {
    store = PreferencesStore::inMemory();
    scripted.sheets = 0;
    scripted.notesCreated = c.notes;
    scripted.hasFolders = c.folders;
    scripted.statsFail = c.statsFail;
    auto r = run();
    settle(r->intros().maybeShowFolderIntro({}));
    EXPECT_EQ(scripted.sheets, c.shown ? 1 : 0) << c.what;
  }
  // Shown once, never again.
  scripted.statsFail = false;
  // The store is still that of the unreadable row, which left the intro unseen, so the sheet
  // appears as soon as the count can be read.
  settle(run()->intros().maybeShowFolderIntro({}));
  EXPECT_EQ(scripted.sheets, 1);
  // Events are not cleared between rows, so the front one belongs to the first row.
  EXPECT_EQ(analytics->events.front(), "feature_intro_shown intro_key=folder source=home_load");
}

TEST_F(FeatureIntroControllerTest, AccountLinkingDecisions) {
  const std::int64_t day = 86'400'000;
  struct Case {
    const char* what;
    std::int64_t launches;
    // True is a guest, false an account with a provider, and no value means signed out; only a
    // guest is asked.
    std::optional<bool> anonymous;
    // Keys missing from the payload fall back to defaults, which the rows pin down: one launch is
    // too few and two suffice, 6 days are too soon and 7 are enough.
    nlohmann::json payload;
    std::optional<std::int64_t> lastShownDaysAgo;
    bool shown;
  } cases[] = {
      {"first launch", 1, true, nlohmann::json::object(), std::nullopt, false},
      {"second launch of a guest", 2, true, nlohmann::json::object(), std::nullopt, true},
      {"signed in with a provider", 5, false, nlohmann::json::object(), std::nullopt, false},
      {"signed out", 5, std::nullopt, nlohmann::json::object(), std::nullopt, false},
      {"switched off", 5, true, {{"enabled", false}}, std::nullopt, false},
      {"6 days after", 5, true, nlohmann::json::object(), 6, false},
      {"7 days after", 5, true, nlohmann::json::object(), 7, true},
      {"a shorter cooldown", 5, true, {{"cooldown_days", 3}}, 3, true},
      {"more sessions needed", 3, true, {{"min_sessions", 4}}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    store = PreferencesStore::inMemory();
    scripted.sheets = 0;
    scripted.launches = c.launches;
    scripted.anonymous = c.anonymous;
    scripted.linkingStore = c.payload;
    // Days become milliseconds before the current time: 6 days back is 518'400'000 ms earlier,
    // still inside the seven-day cooldown.
    if (c.lastShownDaysAgo)
      store->setInt("feature_intro_account_linking_last_shown_at", scripted.nowMs - *c.lastShownDaysAgo * day).ignore();
    settle(run()->intros().maybeShowAccountLinkingIntro());
    EXPECT_EQ(scripted.sheets, c.shown ? 1 : 0) << c.what;
    if (c.shown) {
      // Showing stamps the current time, which restarts the cooldown and, in the rows with an
      // earlier date, replaces that date.
      EXPECT_EQ(store->getInt("feature_intro_account_linking_last_shown_at"), scripted.nowMs) << c.what;
    }
  }

  // A mistyped payload is the caller's failure, and nothing is shown.
  store = PreferencesStore::inMemory();
  scripted.sheets = 0;
  scripted.anonymous = true;
  scripted.linkingStore = {{"cooldown_days", "seven"}};
  auto r = run();
  auto attempt = r->intros().maybeShowAccountLinkingIntro();
  // The loop is drained without settle, because settle would rethrow the error outside the
  // assertion that expects it.
  loop.runPending();
  EXPECT_THROW(attempt.get(), std::invalid_argument);
  EXPECT_EQ(scripted.sheets, 0);
}

TEST_F(FeatureIntroControllerTest, AccountLinkingCooldownBoundaries) {
  const std::int64_t now = 1'000'000'000'000, day = 86'400'000;
  // Without an earlier showing there is no cooldown, whatever its length.
  EXPECT_FALSE(FeatureIntroController::isAccountLinkingIntroOnCooldown(7, std::nullopt, now));
  // Seven days are 604'800'000 ms. One millisecond less has passed in this call, so the cooldown
  // holds; at exactly seven days, in the next call, it is over.
  EXPECT_TRUE(FeatureIntroController::isAccountLinkingIntroOnCooldown(7, now - 7 * day + 1, now));
  EXPECT_FALSE(FeatureIntroController::isAccountLinkingIntroOnCooldown(7, now - 7 * day, now));
  // A last showing in the future, as after the clock was set back, counts as on cooldown: the
  // elapsed time is minus one day, which is below the limit.
  EXPECT_TRUE(FeatureIntroController::isAccountLinkingIntroOnCooldown(7, now + day, now));
}

TEST_F(FeatureIntroControllerTest, CalendarAutoJoinGivesWayToABusyCalendarOnly) {
  struct Case {
    // A missing answer does not hold the intro back; only a definite true does.
    std::optional<bool> busy;
    bool shown;
  } cases[] = {{std::nullopt, true}, {false, true}, {true, false}};
  for (const auto& c : cases) {
    store = PreferencesStore::inMemory();
    scripted.sheets = 0;
    scripted.calendarBusy = c.busy;
    // Assigned anew for each row, because a shown sheet takes its answer out of the script.
    scripted.sheetAnswers = {R::ctaTapped};
    settle(run()->intros().maybeShowCalendarAutoJoinIntro());
    EXPECT_EQ(scripted.sheets, c.shown ? 1 : 0);
  }
  // The entries collect over the three rows: the two shown ones each opened the calendar tab and
  // the busy one opened nothing.
  EXPECT_EQ(scripted.opened, (Events{"calendar tab", "calendar tab"}));
}

}  // namespace
}  // namespace tess::app
