/*
 * Checks the routing decisions that need no widget tree: where a location is redirected, how the
 * onboarding-first setting is read, what the route table holds and when an editor may open. The
 * functions are called directly with plain values, so each expectation shows a rule by its input
 * and result. Redirects and editor actions are tested apart from the router that applies them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tess/app/presentation/app_router.hpp"
#include "tess/app/presentation/routes.hpp"

using namespace tess::app;

namespace {

TEST(GlobalRedirect, FollowsTheGatesInBothOrders) {
  struct Case {
    const char* name;
    RedirectInputs in;
    // No value means that the user stays at the location; a string is the location to go to
    // instead.
    std::optional<std::string> expected;
  };
  // The flags follow the order signed in, onboarded, post-sign-in work running, onboarding first.
  // So in("/home", true, true, true, true) is a signed-in, onboarded user in the onboarding-first
  // order whose initialisation still runs, and the expected answer is "/welcome".
  auto in = [](std::string loc, bool signedIn, bool onboarded, bool postAuth = false, bool onboardingFirst = false) {
    return RedirectInputs{std::move(loc), signedIn, onboarded, postAuth, onboardingFirst};
  };
  // In the sign-in-first order a signed-out user goes to welcome whether onboarded or not. In the
  // onboarding-first order the onboarding gate is looked at before sign-in, so a signed-out user
  // who is not onboarded goes to "/onboarding". Locations are compared whole: "/welcome?x=1" does
  // not count as "/welcome" and is redirected there.
  const std::vector<Case> cases = {
      {"sign-in first, signed out, note page", in("/home/note/abc", false, true), "/welcome"},
      {"sign-in first, signed out, already at welcome", in("/welcome", false, false), std::nullopt},
      {"sign-in first, signed out, welcome with a query is not welcome", in("/welcome?x=1", false, true), "/welcome"},
      {"sign-in first, signed in, not onboarded, welcome", in("/welcome", true, false), "/onboarding"},
      {"sign-in first, signed in, not onboarded, elsewhere", in("/saved-recordings", true, false), "/onboarding"},
      {"sign-in first, signed in, not onboarded, at onboarding", in("/onboarding", true, false), std::nullopt},
      {"sign-in first, signed in, onboarded, welcome", in("/welcome", true, true), "/home"},
      {"sign-in first, signed in, onboarded, onboarding", in("/onboarding", true, true), "/home"},
      {"sign-in first, signed in, onboarded, profile", in("/profile", true, true), std::nullopt},
      {"sign-in first ignores the post-sign-in flag", in("/home", true, true, true), std::nullopt},
      {"onboarding first, signed out, not onboarded, welcome", in("/welcome", false, false, false, true), "/onboarding"},
      {"onboarding first, signed out, onboarded, home", in("/home", false, true, false, true), "/welcome"},
      {"onboarding first, signed in, onboarded, initialising, home", in("/home", true, true, true, true), "/welcome"},
      {"onboarding first, signed in, onboarded, initialising, welcome", in("/welcome", true, true, true, true), std::nullopt},
      {"onboarding first, initialisation over, welcome", in("/welcome", true, true, false, true), "/home"},
      {"onboarding first, initialisation over, onboarding", in("/onboarding", true, true, false, true), "/home"},
      {"onboarding first, signed in, onboarded, elsewhere", in("/profile", true, true, false, true), std::nullopt},
      {"onboarding first, signed in, not onboarded", in("/home", true, false, false, true), "/onboarding"},
  };
  // EXPECT lets the remaining cases run after a failure, and the name tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(globalRedirect(c.in), c.expected) << c.name;
}

TEST(GlobalRedirect, OnlyABooleanTrueSelectsOnboardingFirst) {
  EXPECT_TRUE(onboardingFirstEnabled(nlohmann::json{{"enabled", true}, {"welcome_page_enabled", false}}));
  // The string "true" and the number 1 are not converted to a boolean, and a null config reads as
  // off, so a malformed setting leaves the sign-in-first order in force.
  EXPECT_FALSE(onboardingFirstEnabled(nlohmann::json{{"enabled", "true"}}));
  EXPECT_FALSE(onboardingFirstEnabled(nlohmann::json{{"enabled", 1}}));
  EXPECT_FALSE(onboardingFirstEnabled(nlohmann::json{{"enabled", false}}));
  EXPECT_FALSE(onboardingFirstEnabled(nlohmann::json(nullptr)));
}

TEST(Routes, TableNamesAndParams) {
  EXPECT_EQ(allRoutes().size(), 52u);
  // Each entry's enum value must equal its position, so an entry added out of step with the enum
  // fails here even when the total on the line above has been adjusted.
  for (std::size_t i = 0; i < allRoutes().size(); ++i) EXPECT_EQ(static_cast<std::size_t>(allRoutes()[i].value), i);
  EXPECT_EQ(toString(Routes::noteDetail), "Routes.noteDetail");
  EXPECT_EQ(routeName(Routes::noteDetail), "note-detail");
  EXPECT_EQ(routePath(Routes::sharedNoteViewer), "/shared-note/:noteId");
  EXPECT_EQ(routeInfo(Routes::importTube).params, RouteParams::noteDetail(":videoId"));
  EXPECT_EQ(RouteParams::none().toString(), "RouteParams.none()");
  EXPECT_EQ(RouteParams::noteDetail(":id").toString(), "RouteParams.noteDetail(id: :id, extra: null)");

  using M = std::map<std::string, std::string>;
  // The result holds the parameters the route itself declares: "x" is dropped because diarization
  // knows just "id".
  EXPECT_EQ(createParams(Routes::diarization, M{{"id", "abc"}, {"x", "y"}}), (M{{"id", "abc"}}));
  // A declared parameter that was not given falls back to its placeholder ":id", while a route
  // without parameters, such as account below, gives an empty map.
  EXPECT_EQ(createParams(Routes::diarization, M{}), (M{{"id", ":id"}}));
  EXPECT_EQ(createParams(Routes::account, M{{"id", "abc"}}), M{});
}

TEST(EditorRedirect, ProceedsOnlyWithTheTypedArguments) {
  // With the typed arguments present the editor opens even without an id. Without them the id
  // decides: a usable one leads to its note, and an empty one counts the same as none and leads
  // home.
  EXPECT_EQ(editorRouteAction(true, std::nullopt), EditorRouteAction::proceed);
  EXPECT_EQ(editorRouteAction(false, std::string("abc")), EditorRouteAction::redirectToNote);
  EXPECT_EQ(editorRouteAction(false, std::string("")), EditorRouteAction::redirectHome);
  EXPECT_EQ(editorRouteAction(false, std::nullopt), EditorRouteAction::redirectHome);
}

}  // namespace
