/*
 * Sends app links through the dispatcher and compares the analytics outcome, the navigation calls,
 * the opened sheets and the opened URLs with what is expected. The fixture registers routes,
 * sheets and a fake URL channel, and its run helper condenses one dispatch into a single string.
 * The last two tests call the link utilities and ActionParams directly, without the fixture.
 */
#include "tess/app/core/platform/app_actions.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform_test_support.hpp"

namespace tess::app {
namespace {

using testing::CoreFixture;
using testing::FakeRootNavigation;

class AppActionTest : public ::testing::Test, public CoreFixture {
 protected:
  void SetUp() override {
    // The last value names the parameter a route needs, which is why a quiz link without an id
    // fails. The welcome route is registered on purpose: it shows that a known but blocked route
    // fails, while an unregistered one is reported as unknown.
    actionHost->routes = {
        {"home", "home", "/home", std::nullopt},
        {"noteDetail", "note-detail", "note/:id", std::string(":id")},
        {"quiz", "quiz", "/quiz", std::string(":id")},
        {"sharedNoteViewer", "shared-note-viewer", "/shared-note/:noteId", std::string(":noteId")},
        {"welcome", "welcome", "/welcome", std::nullopt},
        {"account", "account", "/account", std::nullopt},
    };
    actionHost->selectHomeTab = [this](const std::string& tab) { tabs.push_back(tab); };
    // Records the url parameter along with the sheet name, so a test can see the value after
    // decoding.
    actionHost->sheets["meeting-link"] = [this](ui::BuildContext&, ActionParams& p) {
      sheetsOpened.push_back("meeting-link:" + p.getString("url").value_or(""));
      return Future<void>::value();
    };
    actionHost->sheets["import-options"] = [this](ui::BuildContext&, ActionParams&) {
      sheetsOpened.push_back("import-options");
      return Future<void>::value();
    };
    // Added during setup, before a test body first reads the dispatcher from the container.
    extraOverrides.push_back(appActionHostProvider.overrideWithValue(actionHost));
    // Answers true, as for a URL that was opened, and records the URL and its mode as "url mode".
    messenger.setMockMethodCallHandler("tessivane/url", [this](const std::string&, const nlohmann::json& a) {
      opened.push_back(a["url"].get<std::string>() + " " + a["mode"].get<std::string>());
      return nlohmann::json(true);
    });
    // Sheets and the dismiss action need a context, so tests start with one and clear it to
    // provoke the failure.
    navigation->context = FakeRootNavigation::someContext();
  }
  // The one outcome event of the last dispatch: "name|reason-or-branch|cta".
  std::string run(const std::string& link, AppActionSource source = AppActionSource::pushNotification) {
    // Drops events of earlier dispatches, so the count below covers this link alone.
    analytics->events.clear();
    settle(container().read(appActionDispatcherProvider)->dispatch(link, source));
    // A dispatch must log exactly two events, the trigger and then the outcome. Another count is
    // returned as text such as "events: 1", which fails the caller's comparison and shows the
    // number.
    if (analytics->events.size() != 2) return "events: " + std::to_string(analytics->events.size());
    const auto& first = analytics->events[0].parametersOrEmpty();
    EXPECT_EQ(analytics->events[0].name(), "app_action_triggered");
    EXPECT_EQ(first.value("source", ""), std::string(toString(source)));
    const auto& p = analytics->events[1].parametersOrEmpty();
    std::string detail = p.contains("reason") ? p.value("reason", "") : p.value("branch", "-");
    if (p.contains("branch") && p["branch"].is_null()) detail = "-";
    // Tolerates a cta_id that is absent or null, printing "-" for both.
    std::string cta = p.contains("cta_id") && p["cta_id"].is_string() ? p["cta_id"].get<std::string>() : "-";
    return analytics->events[1].name() + "|" + detail + "|" + cta;
  }

  std::shared_ptr<AppActionHost> actionHost = std::make_shared<AppActionHost>();
  std::vector<std::string> tabs;
  std::vector<std::string> sheetsOpened;
  std::vector<std::string> opened;
};

TEST_F(AppActionTest, OutcomesAndExactFailureTexts) {
  struct Case {
    std::string link;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"tessivane://navigate?route=note-detail&id=abc&cta_id=c1", "app_action_succeeded|-|c1"},
      {"tessivane://navigate?route=home&tab=todo", "app_action_succeeded|home:todo|-"},
      {"tessivane://navigate?route=home&tab=Todo", "app_action_succeeded|home|-"},
      {"tessivane://navigate", "app_action_failed|navigate requires a \"route\" param|-"},
      {"tessivane://navigate?route=welcome", "app_action_failed|Route \"welcome\" is not remotely addressable|-"},
      {"tessivane://navigate?route=nothing-here", "app_action_unknown|Unknown route \"nothing-here\"|-"},
      {"tessivane://navigate?route=quiz", "app_action_failed|Route \"quiz\" requires param \"id\"|-"},
      {"tessivane://sheet/", "app_action_failed|sheet requires a name: tessivane://sheet/<name>|-"},
      {"tessivane://sheet/nope", "app_action_unknown|Unknown sheet \"nope\"|-"},
      {"tessivane://action/", "app_action_failed|action requires a name: tessivane://action/<name>|-"},
      {"tessivane://action/nope", "app_action_unknown|Unknown action \"nope\"|-"},
      {"tessivane://action/open_url?url=ftp://x.test/a",
       "app_action_failed|open_url requires an http(s) url, got \"ftp://x.test/a\"|-"},
      {"tessivane://action/open_url", "app_action_failed|Missing required param \"url\"|-"},
      {"tessivane://action/open_web_app?path=//x",
       "app_action_failed|open_web_app requires a rooted path (e.g. /settings/team), got \"//x\"|-"},
      {"tessivane://action/import_file?type=pdf",
       "app_action_failed|Unknown import_file type \"pdf\" \xE2\x80\x94 use document|audio|video|image|-"},
      {"tessivane://action/import_file?type=image", "app_action_succeeded|fallback_import_options|-"},
      {"tessivane://action/dismiss?cta_id=z", "app_action_succeeded|-|z"},
      {"tessivane://open?x=1", "app_action_unknown|Unknown verb \"open\"|-"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.link), c.expected) << c.link;
  EXPECT_EQ(tabs, std::vector<std::string>{"todo"});
  // The sheet comes from the import_file link with type image, which falls back to the import
  // options here. The refused sheet links added nothing.
  EXPECT_EQ(sheetsOpened, std::vector<std::string>{"import-options"});
}

TEST_F(AppActionTest, NavigatePushesWithPathAndQueryParameters) {
  // Uses another source than the default, which run compares with the one in the trigger event.
  EXPECT_EQ(run("tessivane://navigate?route=note-detail&id=abc&cta_id=c1", AppActionSource::handoff),
            "app_action_succeeded|-|c1");
  EXPECT_EQ(run("tessivane://navigate?route=shared-note-viewer&noteId=n&src=push"), "app_action_succeeded|-|-");
  // A generic id is accepted for a route whose own parameter is noteId. Both spellings must lead
  // to the same push, as the loop below checks.
  EXPECT_EQ(run("tessivane://navigate?route=shared-note-viewer&id=n&src=push"), "app_action_succeeded|-|-");
  // Stops the test before the indexing below if a push is missing.
  ASSERT_EQ(navigation->pushes.size(), 3u);
  EXPECT_EQ(navigation->pushes[0].route, "note-detail");
  EXPECT_EQ(navigation->pushes[0].path, (std::map<std::string, std::string>{{"id", "abc"}}));
  // The route and cta_id parameters are consumed by the dispatcher and not handed on as query
  // parameters.
  EXPECT_TRUE(navigation->pushes[0].query.empty());
  for (int i : {1, 2}) {
    EXPECT_EQ(navigation->pushes[i].path, (std::map<std::string, std::string>{{"noteId", "n"}}));
    // Parameters the dispatcher doesn't use itself, such as src, do reach the screen.
    EXPECT_EQ(navigation->pushes[i].query, (std::map<std::string, std::string>{{"src", "push"}}));
  }
  // Home isn't pushed: the stack is popped to its root and home is shown, once each.
  EXPECT_EQ(run("tessivane://navigate?route=home"), "app_action_succeeded|home|-");
  EXPECT_EQ(navigation->popsToRoot, 1);
  EXPECT_EQ(navigation->homes, 1);
}

TEST_F(AppActionTest, SheetsAndActionsNeedANavigator) {
  EXPECT_EQ(run("tessivane://sheet/meeting-link?url=https%3A%2F%2Fmeet.test%2Fabc"), "app_action_succeeded|-|-");
  EXPECT_EQ(sheetsOpened, std::vector<std::string>{"meeting-link:https://meet.test/abc"});
  // The same sheet link worked a moment ago, so the failures below come from the missing context
  // alone.
  navigation->context = nullptr;
  EXPECT_EQ(run("tessivane://sheet/meeting-link"), "app_action_failed|No navigator context available|-");
  EXPECT_EQ(run("tessivane://action/dismiss"), "app_action_failed|No navigator context available|-");
}

TEST_F(AppActionTest, OpenUrlAndClipboard) {
  EXPECT_EQ(run("tessivane://action/open_url?url=https://x.test/a&in_app=1"), "app_action_succeeded|-|-");
  EXPECT_EQ(run("tessivane://action/open_url?url=http://x.test/b"), "app_action_succeeded|-|-");
  EXPECT_EQ(run("tessivane://action/open_url?url=http://x.test/c&in_app=true"), "app_action_succeeded|-|-");
  // The in-app mode was used for the https link that asked for it. The plain http link opens
  // externally even with in_app=true.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://x.test/a inApp", "http://x.test/b external",
                                              "http://x.test/c external"}));

  std::vector<std::string> clipboard;
  // Captures locals by reference, which holds because run settles the dispatch while they are
  // still in scope.
  messenger.setMockMethodCallHandler("tessivane/clipboard", [&](const std::string&, const nlohmann::json& a) {
    clipboard.push_back(a["text"].get<std::string>());
    return nlohmann::json();
  });
  std::vector<std::string> banners;
  actionHost->showCopiedBanner = [&](const std::string& text) {
    banners.push_back(text);
    return Future<void>::value();
  };
  EXPECT_EQ(run("tessivane://action/copy_to_clipboard?text=hello+there"), "app_action_succeeded|-|-");
  // A plus sign in the query is decoded as a space.
  EXPECT_EQ(clipboard, std::vector<std::string>{"hello there"});
  EXPECT_EQ(banners, std::vector<std::string>{"Copied"});
}

TEST_F(AppActionTest, UnexpectedErrorsAreReportedAsFailures) {
  // Replaces the handler from SetUp for this channel, so opening the URL throws inside the action.
  messenger.setMockMethodCallHandler("tessivane/url", [](const std::string&, const nlohmann::json&) -> nlohmann::json {
    throw ui::PlatformException("device-disconnected", std::string("gone"));
  });
  const std::string outcome = run("tessivane://action/open_url?url=https://x.test/a");
  // Checks the prefix only, leaving the wording of the reason open. The exception must still
  // produce the usual pair of events, or run would return a count instead.
  EXPECT_EQ(outcome.rfind("app_action_failed|", 0), 0u) << outcome;
}

TEST(AppLinkUtilities, BlockedRoutesMeetingLinksAndQueries) {
  EXPECT_EQ(blockedRouteForPath("/onboarding"), std::optional<std::string>("onboarding"));
  // A trailing slash doesn't hide a blocked path, and the result is the camel case route name, not
  // the path.
  EXPECT_EQ(blockedRouteForPath("/sample-note-quiz/"), std::optional<std::string>("sampleNoteQuiz"));
  EXPECT_EQ(blockedRouteForPath("/home"), std::nullopt);
  // The same last segment is blocked at the top level but not beneath a note, so the whole path
  // counts and not just its ending.
  EXPECT_EQ(blockedRouteForPath("/home/note/abc/markdown-editor"), std::nullopt);
  EXPECT_EQ(blockedRouteForPath("/markdown-editor"), std::optional<std::string>("markdownEditor"));

  // Two absent links match each other, but an absent one doesn't match a present one.
  EXPECT_TRUE(meetingUrlsMatch(std::nullopt, std::nullopt));
  EXPECT_FALSE(meetingUrlsMatch(std::string("https://m.test/a"), std::nullopt));
  // Query and fragment are ignored, so a link with a password still matches the bare meeting link.
  EXPECT_TRUE(meetingUrlsMatch(std::string("https://m.test/a?pwd=1"), std::string("https://m.test/a#x")));
  EXPECT_FALSE(meetingUrlsMatch(std::string("https://m.test/a"), std::string("https://m.test/b")));
  EXPECT_FALSE(meetingUrlsMatch(std::string("not a url"), std::string("https://m.test/a")));

  EXPECT_EQ(UriX::appendQueryParameter("/home/recording?action=start", "noteTitle", "My note"),
            "/home/recording?action=start&noteTitle=My%20note");
  // An existing key is replaced, not doubled: eventId=1 is dropped and eventId=2 goes to the end.
  EXPECT_EQ(UriX::appendQueryParameter("/r?eventId=1&a=b", "eventId", "2"), "/r?a=b&eventId=2");
  // Without a trailing slash, the origin can be joined to a rooted path without doubling the
  // slash.
  EXPECT_EQ(webAppOrigin().back() == '/', false);
}

TEST(ActionParamsTest, ReadsAndTakes) {
  // Covers surrounding spaces, a value of spaces alone, and several spellings of a flag. "TRUE"
  // and "1" read as true, whereas "yes" and an absent key read as false.
  ActionParams p({{"a", "  x "}, {"blank", "  "}, {"in_app", "TRUE"}, {"one", "1"}, {"no", "yes"}});
  EXPECT_EQ(p.getString("a"), std::optional<std::string>("x"));
  EXPECT_EQ(p.getString("blank"), std::nullopt);
  EXPECT_TRUE(p.getBool("in_app"));
  EXPECT_TRUE(p.getBool("one"));
  EXPECT_FALSE(p.getBool("no"));
  EXPECT_FALSE(p.getBool("absent"));
  EXPECT_EQ(p.take("a"), std::optional<std::string>("x"));
  // take removes the entry as well as returning it, so a consumed parameter isn't among the
  // remaining ones.
  EXPECT_EQ(p.remaining().count("a"), 0u);
  // A blank value is refused like a missing one.
  EXPECT_THROW(p.requireString("blank"), AppActionException);
}

}  // namespace
}  // namespace tess::app
