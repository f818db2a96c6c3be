/*
 * Runs the shell's router, app frame, navigation service, update prompts and bootstrapper as
 * widget tests over fake cloud services and in-memory preferences. RouterHarness mounts just the
 * router's widget, for tests that go by location; FrameHarness mounts the whole App on a view
 * whose device settings a test can change. Both settle the sign-in state before they mount
 * anything, and unmount the tree before they dispose of the container it reads. Work started by a
 * call finishes during a later pump, so checks follow a pump or settle. The default messenger and
 * the haptics switch are process-wide, so tests that change them set them again at the end.
 */
#include "tess/app/presentation/home/home_page.hpp"
#include <gtest/gtest.h>

#include "../../features/notes/detail/tests/note_detail_fixture.hpp"

#include "tess/app/ui_kit/utils/app_haptics.hpp"

#include "tess/app/features/notes/editors/note_editors.hpp"

#include <map>
#include <optional>

#include "tess/app/application/app_initialization.hpp"
#include "tess/app/application/neighbour_services.hpp"
#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/features/auth/views/welcome_page.hpp"
#include "tess/app/presentation/app_frame.hpp"
#include "tess/app/application/update_prompts.hpp"
#include "tess/app/core/platform/app_actions.hpp"
#include "tess/app/features/intake/deeplink_listener_service.hpp"
#include "tess/app/features/recording/recording_controller.hpp"
#include "tess/app/features/recording/upload/upload_progress.hpp"
#include "tess/app/features/settings/settings_page.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/shared/widgets/adaptive_dialog.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/app/presentation/app_router.hpp"
#include "tess/app/presentation/bootstrapper.hpp"
#include "tess/app/features/feature_intro/feature_intro_controller.hpp"
#include "tess/app/presentation/navigation_service.hpp"
#include "tess/app/presentation/shell_navigation.hpp"
#include "tess/app/presentation/route_args.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/tester.hpp"

using namespace tess;
using namespace tess::app;
using namespace tess::ui;
using namespace std::chrono_literals;
namespace nb = tess::app::neighbours;

namespace {

// A signed-in or signed-out app reduced to its router, with one note in the store. Members are
// destroyed in reverse order, so the tester and the fakes outlive the container that uses them.
struct RouterHarness {
  WidgetTester t;
  std::shared_ptr<cloud::FakeAuth> auth = std::make_shared<cloud::FakeAuth>();
  std::shared_ptr<cloud::FakeDocumentStore> documents = std::make_shared<cloud::FakeDocumentStore>();
  std::unique_ptr<ProviderContainer> c;
  // Holds goRouterProvider under subscription for as long as the harness lives, so the router kept
  // below stays the one in use.
  ProviderSubscription<std::shared_ptr<Router>> keep;
  std::shared_ptr<Router> router;

  explicit RouterHarness(bool signedIn = true, std::vector<Override> more = {}) {
    std::vector<Override> overrides{
        firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth)),
        sharedPrefsServiceProvider.overrideWithValue(
            std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current())),
        notesDocumentStoreProvider.overrideWithValue(std::static_pointer_cast<cloud::DocumentStore>(documents)),
        callableFunctionsProvider.overrideWithValue(std::make_shared<cloud::FakeFunctions>()),
        // The note page's handoff activity, doing nothing.
        noteActivityHooksProvider.overrideWithValue(detail_testing::fakeNoteActivityHooks()),
    };
    // A test's own overrides are added to the same list before the container is built, since the
    // container takes the whole list at construction.
    for (auto& o : more) overrides.push_back(std::move(o));
    c = std::make_unique<ProviderContainer>(std::move(overrides));
    // The note the note routes open.
    documents->set("notes/abc", nlohmann::json{{"id", "abc"}, {"user_id", "u1"}, {"state", "COMPLETED"},
                                               {"title", "Budget review"}, {"input", {{"type", "text"}, {"content", "x"}}},
                                               {"outputs", {{"SUMMARY", {{"state", "COMPLETED"}, {"data", {{"summary", "The budget was agreed."}}}}},
                                                            {"TRANSCRIPT", {{"state", "COMPLETED"},
                                                                            {"data", {{"segments", {{{"start", 0}, {"end", 4},
                                                                                                     {"text", "We agreed on the budget for the year."}}}}}}}}}}})
        .ignore();
    // The user is set before initialize() runs, so the notifier's first state is already the
    // signed-in one. Without a user the router starts out signed out and goes to "/welcome".
    if (signedIn) auth->setUser(cloud::User{.uid = "u1"});
    // Initialisation is settled before the router is first read, so its first redirect works from
    // a finished sign-in state and not from a loading one.
    c->read(authNotifierProvider.notifier()).initialize().ignore();
    t.pumpAndSettle();
    // The listener does nothing with a change; the subscription itself is what is wanted.
    keep = c->listen(goRouterProvider, [](const std::shared_ptr<Router>*, const std::shared_ptr<Router>&) {});
    router = c->read(goRouterProvider);
    // The app frame's design theme, which the tool pages read.
    t.pumpWidget(ProviderScope::withContainer(*c, ThemeProvider(AppTheme::lightTheme(), router->widget())));
    t.pumpAndSettle();
  }
  ~RouterHarness() {
    // Replacing the tree with an empty box unmounts the pages first, so no widget is left reading
    // from the container when it is disposed of.
    t.pumpWidget(SizedBox::shrink());
    keep.close();
    c->dispose();
  }
  // Goes through another page first, so the target page is built afresh with its arguments.
  void go(const std::string& location, std::any extra = {}) {
    router->go("/profile");
    t.pumpAndSettle();
    router->go(location, std::move(extra));
    t.pumpAndSettle();
  }
  bool shows(const std::string& text) { return t.any(find::text(text)); }
};

TEST(AppRouter, SignedOutStartIsSentToWelcomeAndGuestSignInReachesHome) {
  RouterHarness h(/*signedIn=*/false);
  EXPECT_EQ(h.router->location(), "/welcome");
  // ASSERT is used because the taps below need the welcome page; without it they would have
  // nothing to find.
  ASSERT_TRUE(h.t.any(find::byType<WelcomePage>()));
  // The guest action asks first; going on signs in as a guest.
  h.t.tap(find::byKey(ValueKey("continue_as_guest")));
  h.t.pumpAndSettle();
  EXPECT_TRUE(h.shows("Are you sure?"));
  EXPECT_EQ(h.router->location(), "/welcome");
  // The first tap merely opened the question, and the location was still "/welcome". This one
  // signs in, and the test does no navigation itself: the change of user makes the router redirect
  // to "/home".
  h.t.tap(find::byKey(ValueKey("guest_confirm_continue")));
  h.t.pumpAndSettle();
  EXPECT_EQ(h.router->location(), "/home") << "the sign-in refreshes the router";
  EXPECT_TRUE(h.t.any(find::byType<HomePage>()));
  // A sign-out sends any location back to welcome.
  h.go("/profile");
  // The sign-out happens on "/profile", so the move to welcome comes from the redirect running
  // again and not from a button on the page.
  h.auth->signOut().ignore();
  h.t.pumpAndSettle();
  EXPECT_EQ(h.router->location(), "/welcome");
}

TEST(AppRouter, NoteRouteArguments) {
  // Builds the state a router would hand to the route, so the argument parsing can be checked
  // without a tree. Extra and query are empty unless a case sets them.
  auto state = [](std::string id, std::any extra = {}, std::map<std::string, std::string> query = {}) {
    RouterState s;
    s.pathParameters["id"] = std::move(id);
    s.extra = std::move(extra);
    s.queryParameters = std::move(query);
    return s;
  };
  // An empty id gives no arguments at all, while a bare id is enough for a plain note page with no
  // note, chunk or share panel.
  EXPECT_FALSE(noteDetailArgs(state("")).has_value());
  auto plain = noteDetailArgs(state("abc"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->id, "abc");
  EXPECT_EQ(plain->note, nullptr);
  EXPECT_FALSE(plain->openSharePanel);
  EXPECT_EQ(plain->chunkId, std::nullopt);
  EXPECT_TRUE(noteDetailArgs(state("abc", {}, {{"panel", "share"}}))->openSharePanel);
  // The chunk id may come in a map of strings or in a JSON object. An empty string and a value
  // that is not a string, such as the number 7, both read as no chunk.
  EXPECT_EQ(noteDetailArgs(state("abc", std::map<std::string, std::string>{{"chunkId", "c7"}}))->chunkId, "c7");
  EXPECT_EQ(noteDetailArgs(state("abc", std::map<std::string, std::string>{{"chunkId", ""}}))->chunkId, std::nullopt);
  EXPECT_EQ(noteDetailArgs(state("abc", nlohmann::json{{"chunkId", 7}}))->chunkId, std::nullopt);
  EXPECT_EQ(noteDetailArgs(state("abc", nlohmann::json{{"chunkId", "c8"}}))->chunkId, "c8");
  Note note;
  note.id = "abc";
  // std::any stores its own copy of the note, so the check below compares ids and not addresses.
  auto passed = noteDetailArgs(state("abc", note));
  ASSERT_NE(passed->note, nullptr);
  EXPECT_EQ(passed->note->id, "abc");
}

TEST(AppRouter, NoteRouteOpensTheNotePage) {
  RouterHarness h;
  // The path carries just the id, so the title that shows must have been loaded from the document
  // the harness stored as "notes/abc".
  h.go("/home/note/abc");
  EXPECT_TRUE(h.shows("Budget review"));
  EXPECT_FALSE(h.shows("Not available yet"));
}

TEST(AppRouter, EditorRoutesNeedTheirArgumentsAndTemplateResultAlwaysRedirects) {
  RouterHarness h;
  // Opened without its arguments, as from a bare link, the editor has no text to edit, so the
  // route falls back to the note named in the path.
  h.go("/home/note/abc/markdown-editor");
  EXPECT_EQ(h.router->location(), "/home/note/abc");
  // With an extra of the type the route expects, the location stays on the editor; the simple text
  // editor below needs its own type in the same way.
  h.go("/home/note/abc/markdown-editor", MarkdownEditorArgs{.title = "Summary \xE2\x80\xA2 Editing", .initialMarkdown = "Plan."});
  EXPECT_EQ(h.router->location(), "/home/note/abc/markdown-editor");
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("markdown_editor"))));
  h.go("/home/note/abc/simple-text-editor", SimpleTextEditorArgs{.title = "Email \xE2\x80\xA2 Editing", .initialText = "Hi"});
  EXPECT_EQ(h.router->location(), "/home/note/abc/simple-text-editor");
  h.go("/home/note/abc/template-result");
  EXPECT_EQ(h.router->location(), "/home/note/abc");
}

TEST(AppRouter, ExtrasOfOtherTypesReadAsAbsent) {
  RouterHarness h;
  // The meeting tutorial plays on by itself: its start page is looked at before the first turn.
  auto meetingTutorialAt = [&h](std::any extra) {
    // Leaving for another page first makes the tutorial start anew with the next extra, instead of
    // staying on the page the last case had reached.
    h.go("/profile");
    h.router->go("/online-meeting-tutorial", std::move(extra));
    // A fixed 400 ms is pumped in place of a settle, which would let the tutorial play past the
    // page under test.
    h.t.pump(std::chrono::milliseconds(400));
  };
  // A number outside the pages is brought into range: 7 ends on page 4 and -3 on page 0.
  meetingTutorialAt(7);
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("story_page_4"))));
  meetingTutorialAt(-3);
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("story_page_0"))));
  // The string "2" is not converted to a number; it counts as no extra, so the tutorial starts on
  // page 0 and not on page 2.
  meetingTutorialAt(std::string("2"));
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("story_page_0"))));
  h.go("/summary-template-preview");
  EXPECT_TRUE(h.shows("Summary Templates"));
  h.go("/sample-note-quiz");
  EXPECT_TRUE(h.shows("Quiz"));
  // With neither an id nor a note the quiz page still opens and says what is wrong.
  EXPECT_TRUE(h.shows("Invalid note ID"));
}

// The introductions see the home screen's folders list (once loaded) and select its tabs.
TEST(AppRouter, IntroductionsReachTheFoldersListAndTheHomeTabs) {
  RouterHarness h(true, shellNavigationOverrides());
  auto host = h.c->read(featureIntroHostProvider);
  // The question is asked before the folders list has loaded; the future waits for it, which is
  // why completion is checked after the settle.
  auto none = host->hasFolders();
  h.t.pumpAndSettle();
  ASSERT_TRUE(none.isCompleted());
  EXPECT_FALSE(none.get());
  // The folder belongs to u1, the signed-in user of the harness, and has no deletion time, so it
  // counts as one of the user's folders.
  h.documents->set("folders/f1", {{"id", "f1"}, {"user_id", "u1"}, {"name", "Work"}, {"deleted_at", nullptr},
                                  {"created_at", {{"$ts", {{"seconds", 100}, {"nanos", 0}}}}},
                                  {"updated_at", {{"$ts", {{"seconds", 100}, {"nanos", 0}}}}}})
      .ignore();
  h.t.pumpAndSettle();
  // A second question gets a new answer: the first result, false, is not kept once the list has
  // changed.
  auto some = host->hasFolders();
  h.t.pumpAndSettle();
  ASSERT_TRUE(some.isCompleted());
  EXPECT_TRUE(some.get());
  host->selectCalendarTab();
  // No pump is needed in between, as the tab is changed within the call itself.
  EXPECT_EQ(h.c->read(homeTabControllerProvider), HomeTab::calendar);
}

// The remote app actions through the shell's own action host: a home tab by its name, the
// recording link handed to the deep-link listener, the store listing, and the support mail.
class RemoteActionAnalytics : public CoreAnalytics {
 public:
  // Keeps each event's name and parameters in the order of arrival and completes at once, so
  // reporting never holds up an action.
  Future<void> logEvent(const LoggingEvent& event) override {
    events.emplace_back(event.name(), event.parametersOrEmpty());
    return Future<void>::value();
  }
  Future<void> setUserProperties(const nlohmann::ordered_json&) override { return Future<void>::value(); }
  // "name|reason-or-branch" of the last outcome event.
  std::string lastOutcome() const {
    // Searches from the newest event backwards and passes over "app_action_triggered", which marks
    // a start and not a result.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->first == "app_action_triggered") continue;
      const auto& p = it->second;
      const std::string detail = p.contains("reason") ? p.value("reason", "")
                                 : p.contains("branch") && p["branch"].is_string() ? p["branch"].get<std::string>()
                                                                                   : "-";
      return it->first + "|" + detail;
    }
    // Returned when no outcome has been logged, so a dispatch without any result fails the
    // comparison with a readable value.
    return "none";
  }
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
};

TEST(AppRouter, RemoteActionsReachTheHomeTabsTheRecordingLinkTheStoreAndTheSupportMail) {
  FakeMessenger messenger;
  // The default messenger is set by address to a local object, so it must be cleared before this
  // function returns.
  setDefaultMessenger(&messenger);
  std::vector<std::string> opened;
  // Records the address instead of opening it and answers true, as a launch that worked.
  messenger.setMockMethodCallHandler("tessivane/url", [&](const std::string&, const nlohmann::json& a) {
    opened.push_back(a.value("url", ""));
    return nlohmann::json(true);
  });
  auto analytics = std::make_shared<RemoteActionAnalytics>();
  auto deeplinks = std::make_shared<DeeplinkListenerService>(DeeplinkPorts{}, DeeplinkHosts::configured());
  std::vector<std::string> links;
  // The entry takes the place of the normal handling of a link, so the test sees the exact address
  // the action passes on.
  deeplinks->setEntry([&](std::string url) {
    links.push_back(std::move(url));
    return Future<void>::value();
  });
  int storeOpens = 0;
  // The opener below captures this by reference, so one override can first succeed and later fail.
  bool storeOpenWorks = true;
  std::vector<Override> overrides = shellNavigationOverrides();
  overrides.push_back(coreAnalyticsProvider.overrideWithValue(std::static_pointer_cast<CoreAnalytics>(analytics)));
  overrides.push_back(deeplinkListenerServiceProvider.overrideWithValue(deeplinks));
  overrides.push_back(storeOpenerProvider.overrideWithValue(StoreOpener([&] {
    ++storeOpens;
    return Future<bool>::value(storeOpenWorks);
  })));
  {
    // The inner block ends the harness, and with it the mounted app, while the fake messenger is
    // still installed.
    RouterHarness h(true, std::move(overrides));
    // Dispatches one link, lets it finish and returns the newest outcome, so each expectation
    // speaks of the link just sent.
    auto run = [&](const std::string& link) {
      h.c->read(appActionDispatcherProvider)->dispatch(link, AppActionSource::pushNotification).ignore();
      h.t.pumpAndSettle();
      return analytics->lastOutcome();
    };
    EXPECT_EQ(run("tessivane://navigate?route=home&tab=todo"), "app_action_succeeded|home:todo");
    EXPECT_EQ(h.c->read(homeTabControllerProvider), HomeTab::todo);

    EXPECT_EQ(run("tessivane://action/start_recording?note_title=Team%20sync"), "app_action_succeeded|-");
    // The action is rewritten as a recording link: note_title becomes noteTitle, action=start is
    // added, and the title stays percent-encoded as "Team%20sync".
    EXPECT_EQ(links, std::vector<std::string>{"tessivane:///home/recording?action=start&noteTitle=Team%20sync"});

    EXPECT_EQ(run("tessivane://action/update_app"), "app_action_succeeded|-");
    // The count shows that the opener was really called, which the success event alone would not
    // prove.
    EXPECT_EQ(storeOpens, 1);
    storeOpenWorks = false;
    EXPECT_EQ(run("tessivane://action/update_app"), "app_action_failed|Could not open the store listing");

    // Earlier addresses are dropped, so the size of 1 below counts the support mail alone.
    opened.clear();
    EXPECT_EQ(run("tessivane://action/contact_support"), "app_action_succeeded|-");
    ASSERT_EQ(opened.size(), 1u);
    // rfind with start position 0 can match just at the beginning, so this tests for the prefix
    // "mailto:".
    EXPECT_EQ(opened[0].rfind("mailto:", 0), 0u) << opened[0];
  }
  setDefaultMessenger(nullptr);
}

// The shared-video page is never a dead end: its back button returns to the page below, or home
// when a link opened it directly.
TEST(AppRouter, TheSharedVideoPageLeadsBackToThePageBelowOrHome) {
  RouterHarness h;
  h.go("/home/import-tube/abc");
  h.t.pumpAndSettle();
  // The page was opened with go(), as from a link, so there is nothing below it to return to. Back
  // leads to "/home", although the harness had passed through "/profile" on the way.
  h.t.tap(find::byKey(ValueKey("import-tube-back")));
  h.t.pumpAndSettle();
  EXPECT_EQ(h.router->location(), "/home");

  // This time the page is pushed on top of "/home", so the same button has a page below and pops
  // back to it.
  h.router->push("/home/import-tube/abc").ignore();
  h.t.pumpAndSettle();
  EXPECT_EQ(h.router->location(), "/home/import-tube/abc");
  h.t.tap(find::byKey(ValueKey("import-tube-back")));
  h.t.pumpAndSettle();
  EXPECT_EQ(h.router->location(), "/home");
  EXPECT_FALSE(h.shows("Not available yet"));
}

TEST(AppRouter, UnknownLocationShowsTheErrorPageWhoseButtonGoesHome) {
  RouterHarness h;
  // No page belongs to "/", so a signed-in user gets the error page there and not a redirect.
  h.go("/");
  EXPECT_TRUE(h.shows("Page Not Found"));
  EXPECT_TRUE(h.shows("The page you are looking for does not exist."));
  h.t.tap(find::text("Go Home"));
  h.t.pumpAndSettle();
  EXPECT_EQ(h.router->location(), "/home");
}

TEST(NavigationService, NamedNavigationAndNoOpWithoutNavigator) {
  {
    // This block ends its own tester before the harness below creates another.
    WidgetTester t;
    NavigationService nav;
    nav.go(Routes::home);  // no navigator yet: nothing happens
    EXPECT_FALSE(nav.canPop());
    nav.pop();
  }
  RouterHarness h;
  // The service is not given a router: a new instance finds the mounted navigator by itself, and
  // the dialog actions below rely on the same thing when they create their own.
  NavigationService nav;
  Note note;
  note.id = "abc";
  // The path is filled in from the route's name and its parameters, so id "abc" gives
  // "/home/note/abc/quiz"; the note travels as the extra.
  nav.push(Routes::quiz, {{"id", "abc"}}, note);
  h.t.pumpAndSettle();
  EXPECT_EQ(h.router->location(), "/home/note/abc/quiz");
  EXPECT_TRUE(h.shows("No Quiz Available"));
  nav.go(Routes::home);
  h.t.pumpAndSettle();
  // go() leaves home as the single page, so there is nothing to pop and the call below must change
  // nothing.
  EXPECT_FALSE(nav.canPop());
  nav.pop();  // the first page: nothing
  h.t.pumpAndSettle();
  EXPECT_EQ(h.router->location(), "/home");

  // The design system's alert: its title, content and actions; the action's value is the result.
  std::optional<std::optional<bool>> answer;
  // Each action closes the dialog itself by popping with a value, and that value completes the
  // future returned here. The handler stores it in answer, which stays empty until the dialog has
  // closed.
  nav.showAdaptiveAlertDialog<bool>({AdaptiveDialogAction{.label = "Later", .onPressed = [] { NavigationService().pop(false); }},
                                     AdaptiveDialogAction{.label = "Update", .onPressed = [] { NavigationService().pop(true); }}},
                                    Text("A new version is ready."), "Update available")
      .then([&](std::optional<bool> v) { answer = v; })
      .ignore();
  h.t.pumpAndSettle();
  EXPECT_TRUE(h.shows("Update available"));
  EXPECT_TRUE(h.shows("A new version is ready."));
  h.t.tap(find::text("Update"));
  h.t.pumpAndSettle();
  ASSERT_TRUE(answer.has_value());
  // The outer optional tells that the future has completed, the inner one holds the dialog's
  // value. Update popped true; Later would have given false.
  EXPECT_EQ(*answer, std::optional<bool>(true));
  EXPECT_FALSE(h.shows("Update available"));
}

TEST(Splash, PercentIsTruncated) {
  // One ninth is 11.1 percent, which would be 11 by rounding too. The next two cases tell the
  // methods apart: 55.6 gives 55 and not 56, and 88.9 gives 88 and not 89.
  EXPECT_EQ(splashPercentText(1.0 / 9), "11%");
  EXPECT_EQ(splashPercentText(5.0 / 9), "55%");
  EXPECT_EQ(splashPercentText(8.0 / 9), "88%");
  EXPECT_EQ(splashPercentText(1.0), "100%");
}

TEST(AppFrame, TextScaleAndThemeMode) {
  // A scale above the upper limit is cut to 1.3, so 2.0 becomes 1.3; one below it, such as 1.2,
  // passes unchanged.
  EXPECT_DOUBLE_EQ(clampedTextScale(2.0), 1.3);
  EXPECT_DOUBLE_EQ(clampedTextScale(1.2), 1.2);
  // A choice of "dark" takes effect just when the second argument is true; otherwise the frame
  // stays light.
  EXPECT_EQ(effectiveThemeMode("dark", false), "light");
  EXPECT_EQ(effectiveThemeMode("dark", true), "dark");
}

TEST(AppFrame, InterfaceLocaleResolvesToASupportedOne) {
  struct Case {
    LocaleTag interfaceLocale;
    Locale shown;
  };
  // A catalogue for the exact language and region wins, as for pt-BR. Otherwise the language alone
  // decides: pt-PT shows pt, and de-AT shows de. A language without a catalogue, such as nb or xx,
  // falls back to English.
  const std::vector<Case> cases = {
      {LocaleTag("en"), {"en", ""}},       {LocaleTag("en", "US"), {"en", ""}}, {LocaleTag("pt", "BR"), {"pt", "BR"}},
      {LocaleTag("pt"), {"pt", ""}},       {LocaleTag("pt", "PT"), {"pt", ""}}, {LocaleTag("de", "AT"), {"de", ""}},
      {LocaleTag("fr", "NO"), {"fr", ""}}, {LocaleTag("sr"), {"sr", ""}},       {LocaleTag("zh", "TW"), {"zh", ""}},
      {LocaleTag("nb", "NO"), {"en", ""}}, {LocaleTag("xx"), {"en", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frameLocale(c.interfaceLocale), c.shown) << c.interfaceLocale.toString();
  }
}

// Discards events and completes at once, for frame tests that do not look at analytics.
class NoAnalytics : public CoreAnalytics {
 public:
  Future<void> logEvent(const LoggingEvent&) override { return Future<void>::value(); }
  Future<void> setUserProperties(const nlohmann::ordered_json&) override { return Future<void>::value(); }
};

// The frame on the tester's view, whose device metrics play the phone's settings.
struct FrameHarness {
  // The tester is built with the device's locale before anything is mounted, so the very first
  // frame is already in that language.
  WidgetTester t;
  std::shared_ptr<cloud::FakeAuth> auth = std::make_shared<cloud::FakeAuth>();
  std::shared_ptr<SharedPrefsService> prefs =
      std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current());
  std::unique_ptr<ProviderContainer> c;

  // The stored choices stand for what the user set in an earlier run; when they are left out, the
  // app starts with nothing stored.
  FrameHarness(const std::string& deviceLocale, bool signedIn, std::optional<std::string> storedChoice = {},
               std::map<std::string, bool> storedSwitches = {})
      : t(DeviceMetrics{.locale = deviceLocale}) {
    // Preferences are written and settled before the container exists, so the app reads them at
    // start-up and not as a later change.
    if (storedChoice) prefs->setString("selected_locale", *storedChoice).ignore();
    for (const auto& [key, value] : storedSwitches) prefs->setBool(key, value).ignore();
    t.pumpAndSettle();
    c = std::make_unique<ProviderContainer>(std::vector<Override>{
        firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth)),
        sharedPrefsServiceProvider.overrideWithValue(prefs),
        coreAnalyticsProvider.overrideWithValue(std::shared_ptr<CoreAnalytics>(std::make_shared<NoAnalytics>())),
    });
    // The sign-in state is complete before App is mounted, so the first page shown is the right
    // one: welcome for a guest-to-be, home for a signed-in user.
    if (signedIn) auth->setUser(cloud::User{.uid = "u1"});
    c->read(authNotifierProvider.notifier()).initialize().ignore();
    t.pumpAndSettle();
    t.pumpWidget(ProviderScope::withContainer(*c, App()));
    t.pumpAndSettle();
  }
  ~FrameHarness() {
    // The tree goes first, because its widgets read from the container that is disposed of next.
    t.pumpWidget(SizedBox::shrink());
    c->dispose();
  }
  void switchDevice(const std::string& locale) {
    // Changes the locale in a copy of the current metrics, so the size, brightness and other
    // settings stay as they were, then waits until the pages have been rebuilt.
    DeviceMetrics m = t.view().deviceMetrics();
    m.locale = locale;
    t.view().setDeviceMetrics(m);
    t.pumpAndSettle();
  }
  bool shows(const std::string& text) { return t.any(find::text(text)); }
};

TEST(AppFrame, PagesFollowTheDeviceLanguageUntilTheUserChooses) {
  // Signed out, the app stops at the welcome page, whose guest button has a different text in each
  // language and so shows which catalogue is in use.
  FrameHarness h("de-DE", /*signedIn=*/false);
  ASSERT_TRUE(h.t.any(find::byType<WelcomePage>()));
  EXPECT_TRUE(h.shows("Als Gast fortfahren"));
  EXPECT_FALSE(h.shows("Continue as Guest"));

  // The phone's language changes while the app runs: the page changes with it.
  // Brazilian Portuguese has its own wording of the legal line; the rest comes from Portuguese.
  h.switchDevice("pt-BR");
  EXPECT_TRUE(h.shows("Continuar como convidado"));
  EXPECT_TRUE(h.t.any(find::textContaining("Ao continuar, você concorda com nossos")));
  // The region has no catalogue of its own, so this shows the general Portuguese text. The
  // Brazilian wording must be gone, which the check for "você" proves.
  h.switchDevice("pt-PT");
  EXPECT_TRUE(h.t.any(find::textContaining("Ao continuar, concorda com os nossos")));
  EXPECT_FALSE(h.t.any(find::textContaining("você")));
  h.switchDevice("nb-NO");
  EXPECT_TRUE(h.shows("Continue as Guest")) << "a language the app lacks shows English";
  // Croatian is taken over by the Serbian catalogue instead of falling back to English; the check
  // reads the resolved locale and not a text on the page.
  h.switchDevice("hr-HR");
  EXPECT_EQ(h.c->read(localeNotifierProvider).appLocale.toString(), "sr");

  // Once the user chooses, the device's language no longer decides.
  h.switchDevice("es-ES");
  EXPECT_TRUE(h.shows("Continuar como invitado"));
  // The future is kept here, not ignored, so that the test can see the change has been carried out
  // before it looks at the page.
  auto chosen = h.c->read(localeNotifierProvider.notifier()).changeAppLocale(LocaleTag("fr"));
  h.t.pumpAndSettle();
  ASSERT_TRUE(chosen.isCompleted());
  EXPECT_TRUE(h.shows("Continuer en tant qu'invité"));
  // Before the choice this switch would have changed the page; now the French text stays and the
  // Italian one does not appear.
  h.switchDevice("it-IT");
  EXPECT_TRUE(h.shows("Continuer en tant qu'invité"));
  EXPECT_FALSE(h.shows("Continua come ospite"));
}

TEST(AppFrame, AStoredChoiceWinsOverTheDeviceFromTheStart) {
  // Device and stored choice differ, German against Italian, so the first page shows which one
  // decided. A later change of the device must not undo it.
  FrameHarness h("de-DE", /*signedIn=*/false, "it");
  EXPECT_TRUE(h.shows("Continua come ospite"));
  h.switchDevice("es-ES");
  EXPECT_TRUE(h.shows("Continua come ospite"));
}

// Haptics switched off in an earlier run stay off from the first screen on.
TEST(AppFrame, TheStoredHapticsSwitchAppliesAtStart) {
  // The switch is on beforehand, so when it is found off after the start, the stored value must
  // have been applied.
  AppHaptics::setEnabled(true);
  {
    FrameHarness h("en-US", /*signedIn=*/false, std::nullopt, {{"haptics_enabled", false}});
    EXPECT_FALSE(AppHaptics::enabled());
  }
  // The switch belongs to the whole process, so it is turned on again for the tests that follow.
  AppHaptics::setEnabled(true);
}

// The shell's own pages read the frame's catalogue, so a page already shown changes language too.
TEST(AppFrame, ShellPagesChangeLanguageWithTheFrame) {
  // Signed in, so that "/" reaches the error page; a signed-out user would be redirected to
  // welcome.
  FrameHarness h("en-US", /*signedIn=*/true);
  h.c->read(goRouterProvider)->go("/");
  h.t.pumpAndSettle();
  EXPECT_TRUE(h.shows("Page Not Found"));
  EXPECT_TRUE(h.shows("Go Home"));
  // Nothing navigates here: the page on screen is rebuilt in German, since de-CH resolves to the
  // de catalogue.
  h.switchDevice("de-CH");
  EXPECT_TRUE(h.shows("Seite nicht gefunden"));
  EXPECT_TRUE(h.shows("Zur Startseite"));
}

// The app frame mounts the shared banner messenger: a banner asked for anywhere shows over the
// current route.
TEST(AppFrame, SharedBannersShowOverTheRoutes) {
  // The app is put together by hand because the notification manager has to be used before App is
  // mounted, while FrameHarness mounts it in its constructor.
  WidgetTester t;
  auto auth = std::make_shared<cloud::FakeAuth>();
  auth->setUser(cloud::User{.uid = "u1"});
  ProviderContainer c({firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth)),
                       sharedPrefsServiceProvider.overrideWithValue(
                           std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current()))});
  c.read(authNotifierProvider.notifier()).initialize().ignore();
  t.pumpAndSettle();
  auto manager = c.read(globalNotificationManagerProvider);
  manager->showError("Something broke");  // no messenger yet: nothing happens
  t.pumpWidget(ProviderScope::withContainer(c, App()));
  t.pumpAndSettle();
  ASSERT_TRUE(t.any(find::byType<HomePage>()));
  // The early message was dropped and not queued, so it does not turn up once the messenger is
  // mounted.
  EXPECT_FALSE(t.any(find::text("Something broke")));
  manager->showError("Upload failed");
  // A fixed 300 ms brings the banner in, and the check looks at it then instead of waiting for
  // everything to settle.
  t.pump(300ms);
  EXPECT_TRUE(t.any(find::text("Upload failed")));
  t.pumpWidget(SizedBox::shrink());
  c.dispose();
}

// The device draws the status bar over the app: its clock and battery follow the app's theme,
// which the user may set apart from the device's own appearance.
TEST(AppFrame, TheStatusBarFollowsTheAppsThemeNotTheDevices) {
  // The messenger in place before the test is remembered so that it can be put back at the end.
  BinaryMessenger* previous = nullptr;
  try {
    // If there is no default messenger and the call throws, previous stays null, and null is what
    // is set again at the end.
    previous = &defaultMessenger();
  } catch (...) {
  }
  FakeMessenger messenger;
  messenger.setMockMethodCallHandler("tessivane/system_chrome", [](const std::string&, const nlohmann::json&) { return nlohmann::json(); });
  setDefaultMessenger(&messenger);
  // Lists the content styles sent so far, oldest first, and leaves out calls on other channels.
  // The style names the clock and battery, not the background, so "dark" goes with a light app.
  const auto told = [&] {
    std::vector<std::string> out;
    for (const auto& call : messenger.log) {
      if (call.channel != "tessivane/system_chrome") continue;
      EXPECT_EQ(call.method, "setStatusBarStyle");
      out.push_back(call.args.value("content", ""));
    }
    return out;
  };
  {
    // The frame lives in this block, so it is unmounted while the fake messenger is still the
    // default one.
    FrameHarness h("en-US", /*signedIn=*/true);
    EXPECT_EQ(told(), std::vector<std::string>{"dark"}) << "a light app: dark clock and battery";
    // Dark chosen in the app on a light device.
    h.c->read(themeModeControllerProvider.notifier()).setThemeMode(ThemeMode::dark);
    h.t.pumpAndSettle();
    EXPECT_EQ(told(), (std::vector<std::string>{"dark", "light"}));
    // The device turning dark and light again changes nothing the app draws: nothing more is told.
    for (Brightness b : {Brightness::dark, Brightness::light}) {
      // With dark chosen in the app, the device's brightness goes to dark and back to light. The
      // number of messages stays at 2, so a style is not sent again when it has not changed.
      DeviceMetrics m = h.t.view().deviceMetrics();
      m.brightness = b;
      h.t.view().setDeviceMetrics(m);
      h.t.pumpAndSettle();
    }
    EXPECT_EQ(told().size(), 2u);
    // Following the device again: a dark device gets light content.
    h.c->read(themeModeControllerProvider.notifier()).setThemeMode(ThemeMode::system);
    h.t.pumpAndSettle();
    // The loop above left the device light, so following it brings back dark content.
    EXPECT_EQ(told().back(), "dark");
    DeviceMetrics m = h.t.view().deviceMetrics();
    m.brightness = Brightness::dark;
    h.t.view().setDeviceMetrics(m);
    h.t.pumpAndSettle();
    // Just the newest entry matters here: the dark device now decides, and the content turns
    // light.
    EXPECT_EQ(told().back(), "light");
  }
  // Must come before the local messenger goes out of scope, or the default would point to an
  // object that no longer exists.
  setDefaultMessenger(previous);
}

// A cloud that never answers: the bootstrapper shows the error screen after 10 s; once it
// answers, the restart button brings the splash back and then the app.
class SwitchableSdk : public nb::CloudSdk {
 public:
  // Reports an app after a successful initializeApp(), so a later run can tell whether that step
  // has been done.
  bool hasApp() const override { return created; }
  Future<void> initializeApp() override {
    // Nobody keeps the completer, so this future is never completed: the caller waits until its
    // own time limit. An error would be a different case.
    if (!answering) return Completer<void>().future();
    created = true;
    return Future<void>::value();
  }
  Future<void> grantAnalyticsConsent() override { return Future<void>::value(); }
  void activateAppCheck(const std::string&, const std::string&) override {}
  void setCrashlyticsCollectionEnabled(bool) override {}
  void installCrashHooks() override {}
  void setCrashUserIdentifier(const std::string&) override {}
  // Starts out silent; the test turns it on before the restart.
  bool answering = false;
  bool created = false;
};

// The store asks for an update at once: hard or soft.
class PromptingUpdate : public ForceUpdateNotifier {
 public:
  explicit PromptingUpdate(ForceUpdateState state) : state_(state) {}
  // Hands over the given state at once, so no store is asked and the prompt is due from the first
  // build.
  Future<ForceUpdateState> build() override { return Future<ForceUpdateState>::value(state_); }

 private:
  ForceUpdateState state_;
};

TEST(AppFrame, UpdatePromptsWaitForUploadsAndASoftOneForTheRecording) {
  // Each pass sets exactly one of the two flags of ForceUpdateState, hard in the first and soft in
  // the second.
  for (const bool hard : {true, false}) {
    SCOPED_TRACE(hard ? "hard" : "soft");
    WidgetTester t;
    auto uploads = std::make_shared<UploadProgressNotifier>();
    // A shared bool lets the test change the answer later. The provider reads it when it is
    // computed, so each change has to be followed by an invalidate.
    auto recording = std::make_shared<bool>(false);
    ProviderContainer c({forceUpdateNotifierProvider.overrideWith(
                             [hard] { return std::make_shared<PromptingUpdate>(ForceUpdateState{hard, !hard}); }),
                         homeUploadProgressSourceProvider.overrideWithValue(uploads),
                         recording::hasActiveRecordingSessionProvider.overrideWith([recording](Ref&) { return *recording; }),
                         sharedPrefsServiceProvider.overrideWithValue(
                             std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current()))});
    // The upload is running before the wrapper is mounted, so no dialog can slip in ahead of it.
    uploads->startUpload("n1", 1000);
    t.pumpWidget(ProviderScope::withContainer(c, ForceUpdateWrapper(Text("the page"))));
    t.pumpAndSettle();
    const bool banner = t.any(find::text("An update is required. It will be applied after your upload completes."));
    // During the upload a hard update announces itself with the banner, while a soft one shows
    // nothing yet; in both cases the page stays usable underneath.
    EXPECT_EQ(banner, hard) << "a hard update during an upload is the banner";
    EXPECT_FALSE(t.any(find::text("Update Now"))) << "no dialog while the upload runs";
    EXPECT_TRUE(t.any(find::text("the page")));

    // The upload ends: a hard prompt's dialog comes; a soft one still waits while a recording runs.
    *recording = true;
    // The recording begins before the upload ends, so there is no moment in which neither is
    // running and the soft prompt could appear too early.
    c.invalidate(recording::hasActiveRecordingSessionProvider);
    uploads->completeUpload("n1");
    t.pump(1500ms);
    t.pumpAndSettle();
    // With the upload over, the hard prompt shows its dialog even though a recording runs; the
    // soft one still holds back.
    EXPECT_EQ(t.any(find::text("Update Now")), hard);
    if (!hard) {
      *recording = false;
      // Makes the provider read the changed flag, which removes the last thing the soft prompt was
      // waiting for.
      c.invalidate(recording::hasActiveRecordingSessionProvider);
      t.pumpAndSettle();
      EXPECT_TRUE(t.any(find::text("Update Now"))) << "the soft prompt once nothing records or uploads";
    }
    t.pumpWidget(SizedBox::shrink());
    c.dispose();
  }
}

TEST(Bootstrapper, TheErrorScreenFollowsTheSystemsLightOrDarkMode) {
  for (const Brightness system : {Brightness::light, Brightness::dark}) {
    WidgetTester t(DeviceMetrics{.brightness = system});
    // The screen is mounted without the app's theme or a container around it, so its colours must
    // come from the device's brightness alone.
    t.pumpWidget(InitializationErrorScreen(std::make_exception_ptr(std::runtime_error("no cloud")), StackTrace{}, [] {}));
    const bool dark = system == Brightness::dark;
    const std::string page = t.nodeProps(find::byKey(ValueKey("initialization_error_screen")));
    // Background and title are checked as a pair: 0xFF121212 with white text in dark mode, white
    // with black87 in light mode, so the title stays readable in both.
    EXPECT_NE(page.find((dark ? Color(0xFF121212) : Colors::white).css()), std::string::npos) << page;
    const std::string title = t.nodeProps(find::text("Something went wrong"));
    EXPECT_NE(title.find((dark ? Colors::white : Colors::black87).css()), std::string::npos) << title;
    EXPECT_TRUE(t.any(find::text("Restart App")));
  }
}

TEST(Bootstrapper, TimeoutShowsTheErrorScreenAndRestartRunsAgain) {
  WidgetTester t;
  // The test keeps its own pointer to the SDK in order to switch it to answering later on.
  auto sdk = std::make_shared<SwitchableSdk>();
  nb::NeighbourServices s;
  s.cloudSdk = sdk;
  ProviderContainer c({nb::neighbourServicesProvider.overrideWithValue(
                           std::make_shared<const nb::NeighbourServices>(nb::NeighbourServices::withPendingDefaults(s))),
                       firebaseAuthProvider.overrideWithValue(
                           std::static_pointer_cast<cloud::Auth>(std::make_shared<cloud::FakeAuth>())),
                       sharedPrefsServiceProvider.overrideWithValue(
                           std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current()))});
  // Capturing starts before the mount, so the failure report is certain to be among the lines
  // counted below.
  auto capture = DevLog::capture();
  t.pumpWidget(ProviderScope::withContainer(c, AppBootstrapper(Text("the app"))));
  t.pump(100ms);
  // Either figure is right this early: 0% before the first of nine steps counts and 11% after it,
  // since 1/9 is truncated to 11.
  EXPECT_TRUE(t.any(find::text("11%")) || t.any(find::text("0%"))) << "the splash shows its progress";
  // The card may carry either of these two titles, so finding one of them is enough.
  auto tipShown = [&] { return t.any(find::text("Did you know?")) || t.any(find::text("Quality tip")); };
  EXPECT_FALSE(tipShown()) << "no tip card in the first 3 s";
  // This brings the time to 5.1 s, past the 3 s at which the tip appears but short of the 10 s
  // limit, so there is no error yet.
  t.pump(5s);
  EXPECT_FALSE(t.any(find::text("Something went wrong")));
  EXPECT_TRUE(tipShown()) << "a start-up past 3 s shows the tip card";
  // Now 11.1 s have gone by and the limit is exceeded; the further 100 ms leave time for the error
  // screen to be built.
  t.pump(6s);
  t.pump(100ms);
  EXPECT_TRUE(t.any(find::text("Something went wrong")));
  EXPECT_TRUE(t.any(find::text("Click to restart your app")));
  // Rebuilds in the same failed state report the failure once.
  c.read(appInitializationProgressProvider);
  // A new progress value causes a rebuild while the start-up is still in its failed state; the
  // report must not be written a second time.
  c.read(appInitializationProgressProvider.notifier()).set(0.5);
  t.pump();
  int reports = 0;
  for (const auto& line : capture.lines())
    if (line.name == "App initialization failed - showing error screen to user") ++reports;
  EXPECT_EQ(reports, 1);

  // Has to be set before the tap, because the restart calls initializeApp() again and would
  // otherwise hang as before.
  sdk->answering = true;
  t.tap(find::text("Restart App"));
  // One pump is enough for the error screen to go; the settle below then lets the new start-up run
  // to its end and show the app.
  t.pump();
  EXPECT_FALSE(t.any(find::text("Something went wrong")));
  t.pumpAndSettle();
  EXPECT_TRUE(t.any(find::text("the app")));
  t.pumpWidget(SizedBox::shrink());
  c.dispose();
}

}  // namespace
