/*
 * Checks the time formatter on its own, then the usage card and its repository against in-memory
 * fakes. The fixture signs in a fake user and answers the "getUsageStats" callable from a map
 * keyed by user id, with overrides feeding both fakes into one ProviderContainer. show() mounts
 * the card on that container, so a test can change the signed-in user, the canned reply or the
 * cache and then pump to see the effect. Replies are looked up when the call arrives, so they must
 * be in place before the fetch.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/stats/usage_stats.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;

TEST(UsageStatsFormat, TimeSavedReadsTheFractionAsHundredths) {
  auto l = lookupAppLocalizations(LocaleTag("en"));
  // The digits after the point are minutes, not a share of an hour: 0.45 gives 45m rather than
  // 27m, and 1.3 counts as 1.30, giving 1h30m. A part that is zero is dropped, except that plain 0
  // still prints "0m".
  const std::pair<double, std::string> cases[] = {{0.45, "45m"}, {2.0, "2h"}, {1.05, "1h5m"}, {1.3, "1h30m"}, {0, "0m"}};
  for (const auto& [t, text] : cases) EXPECT_EQ(formatTimeSaved(*l, t), text) << t;
}

class UsageStatsTest : public ::testing::Test {
 protected:
  UsageStatsTest() {
    auth->setUser(cloud::User{.uid = "u1"});
    functions->on("getUsageStats", [this](const nlohmann::ordered_json& data) {
      ++fetches;
      // at() throws for a user id without a canned reply, so a test using a new id has to add one
      // first.
      return replies.at(data["userId"].get<std::string>());
    });
    container = std::make_unique<ProviderContainer>(std::vector<Override>{
        firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth)),
        callableFunctionsProvider.overrideWithValue(std::static_pointer_cast<cloud::Functions>(functions)),
        sharedPrefsServiceProvider.overrideWithValue(std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current()))});
    container->read(authNotifierProvider.notifier()).initialize().ignore();
    t.pump();
  }
  void show() {
    t.pumpWidget(ProviderScope::withContainer(
        *container, Theme(AppTheme::lightTheme().themeData(), ThemeProvider(AppTheme::lightTheme(), UsageStats()))));
    t.pumpAndSettle();
  }
  bool shows(const std::string& text) { return t.any(find::text(text)); }

  WidgetTester t;
  // The constructor body relies on these initialisers having run already. The container is
  // declared after the fakes, so it is destroyed before them.
  std::shared_ptr<cloud::FakeAuth> auth = std::make_shared<cloud::FakeAuth>();
  std::shared_ptr<cloud::FakeFunctions> functions = std::make_shared<cloud::FakeFunctions>();
  std::map<std::string, nlohmann::ordered_json> replies = {
      {"u1", {{"success", true}, {"notes_created", 1}, {"time_saved", 0.45}, {"words_generated", 2345678}}},
      {"u2", {{"success", true}, {"notes_created", 3}}}};
  std::unique_ptr<ProviderContainer> container;
  int fetches = 0;
};

TEST_F(UsageStatsTest, CardShowsTheCountsAndTheEmptyHeroForAnotherAccount) {
  show();
  EXPECT_TRUE(shows("1 Note Created"));
  EXPECT_TRUE(shows("45m"));
  EXPECT_TRUE(shows("2.3M"));
  EXPECT_EQ(fetches, 1);
  container->invalidate(cachedUsageStatsProvider);
  t.pumpAndSettle();
  EXPECT_EQ(fetches, 2);

  // Another account signs in: its own counts (3 notes without time or words: the empty hero),
  // never the previous account's.
  auth->setUser(cloud::User{.uid = "u2"});
  t.pumpAndSettle();
  EXPECT_FALSE(shows("1 Note Created"));
  EXPECT_TRUE(shows("Your journey begins!"));
  EXPECT_EQ(functions->calls().back().data["userId"], "u2");
}

TEST_F(UsageStatsTest, AFailedFetchLeavesOnlyAGap) {
  // Replaced before show(), because the card's first fetch already reads this reply.
  replies["u1"] = {{"success", false}, {"error", "busy"}};
  show();
  EXPECT_FALSE(shows("Your journey begins!"));
  EXPECT_FALSE(t.any(find::textContaining("Note")));
  auth->setUser(std::nullopt);
  t.pumpAndSettle();
  auto state = container->read(cachedUsageStatsProvider);
  ASSERT_TRUE(state.hasError());
}

TEST_F(UsageStatsTest, RepositoryFailsWithTheResponsesErrorUnlessItSucceeded) {
  replies["u3"] = {{"success", false}, {"error", "User not found"}};
  auto repository = container->read(statsRepositoryProvider);
  auto ok = repository->getUsageStats("u1");
  std::string error;
  // The success branch is empty, so an error text can only come from the failure path; the fake's
  // work completes at the pump below.
  repository->getUsageStats("u3")
      .then([](const UsageStatsResponse&) {})
      .catchError([&](std::exception_ptr e) {
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& x) {
          error = x.what();
        }
      })
      .ignore();
  t.pump();
  ASSERT_TRUE(ok.isCompleted());
  EXPECT_EQ(ok.get().notesCreated, 1);
  EXPECT_EQ(error, "User not found");
}

}  // namespace
}  // namespace tess::app
