// Account rules that read the signed-in user and the document store: whether a profile holds notes
// of its own when a link collides with another account, and the offers-and-tips consent that
// follows the user's document and puts a failed change back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/settings/account_linking.hpp"
#include "tess/app/features/settings/settings_page.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/tester.hpp"
#include "settings_test_navigation.hpp"

namespace tess::app {
namespace {

// Runs account rules against fakes for sign-in, the document store and navigation, wired into a
// real provider container. The usual path is start(), which signs a user in and builds the
// container, then documents written straight to the fake store, then a read through a provider or
// a tap-ready screen. Calls return futures, so a pump has to run before a result or a changed
// state is checked. The store and auth fakes outlive a container, so what a test wrote stays when
// start() runs a second time.
class SettingsAccountTest : public ::testing::Test {
 protected:
  // The user is set before the container exists, so initialize() finds that user in the auth fake.
  // Both document store consumers, the provider and the notes repository, get the same fake, which
  // lets a document written by a test reach them all. Preferences live in memory and start empty
  // with every call.
  void start(std::optional<cloud::User> user) {
    auth->setUser(std::move(user));
    container = std::make_unique<ProviderContainer>(std::vector<Override>{
        firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth)),
        notesDocumentStoreProvider.overrideWithValue(std::static_pointer_cast<cloud::DocumentStore>(store)),
        rootNavigationProvider.overrideWithValue(std::static_pointer_cast<RootNavigation>(navigation)),
        notesRepositoryProvider.overrideWithValue(std::shared_ptr<const NotesRepository>(
            std::make_shared<NotesRepository>(std::static_pointer_cast<cloud::DocumentStore>(store), nullptr, nullptr, nullptr))),
        sharedPrefsServiceProvider.overrideWithValue(std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current()))});
    container->read(authNotifierProvider.notifier()).initialize().ignore();
    t.pump();
  }
  // The owner is fixed to "u1", so the note belongs to the signed-in user only in tests that start
  // with that uid. Reusing an id writes to the same document.
  void note(const std::string& id, bool sample) {
    store->set("notes/" + id, {{"user_id", "u1"}, {"is_sample_note", sample}}).ignore();
    t.pump();
  }
  // The pump sits between the call and get() so that the queued store work can finish before the
  // answer is taken.
  bool hasOwnNotes() {
    auto answer = signedInUserHasOwnNotes(*container);
    t.pump();
    return answer.get();
  }
  nlohmann::json userDoc() {
    auto snap = store->get("users/u1");
    t.pump();
    return snap.get().data();
  }

  // Mounts a bare page and hands its build context to the navigation fake. Tests that open a sheet
  // with nothing but the container call this first, after start(). The fake keeps a plain pointer,
  // so the context is good only while that page is mounted.
  void showScreen() {
    t.pumpWidget(ui::ProviderScope::withContainer(
        *container, ui::Theme(AppTheme::lightTheme().themeData(),
                              ThemeProvider(AppTheme::lightTheme(), ui::Navigator({.initialRoute = [this] {
                                              return std::make_shared<ui::PageRoute>([this](ui::BuildContext& context) -> ui::WidgetPtr {
                                                navigation->context = &context;
                                                return ui::Text("home");
                                              });
                                            }})))));
    t.pumpAndSettle();
  }
  bool shows(const std::string& text) { return t.any(ui::find::text(text)); }

  ui::WidgetTester t;
  std::shared_ptr<SettingsTestNavigation> navigation = std::make_shared<SettingsTestNavigation>();
  std::shared_ptr<cloud::FakeAuth> auth = std::make_shared<cloud::FakeAuth>();
  std::shared_ptr<cloud::FakeDocumentStore> store = std::make_shared<cloud::FakeDocumentStore>();
  // Null until start() has run, and hasOwnNotes() and showScreen() dereference it without a check.
  std::unique_ptr<ProviderContainer> container;
};

TEST_F(SettingsAccountTest, OnlyAProfileWithNothingButSampleNotesMayBeGivenUp) {
  start(std::nullopt);
  EXPECT_TRUE(hasOwnNotes());  // nobody signed in: treated as holding notes
  // start() changes the auth user before it replaces the container, so dropping the old one here
  // keeps it from seeing the switch to "u1".
  container.reset();

  start(cloud::User{.uid = "u1", .isAnonymous = true});
  note("sample", true);
  EXPECT_FALSE(hasOwnNotes());
  // A failed count never offers to give up a profile that might hold notes.
  store->failNext("unavailable");
  // The store still holds just the sample note, which gave false a moment ago, so this true comes
  // from the failure alone.
  EXPECT_TRUE(hasOwnNotes());
  note("mine", false);
  EXPECT_TRUE(hasOwnNotes());
}

TEST_F(SettingsAccountTest, OffersConsentFollowsTheDocumentAndAFailedChangeIsPutBack) {
  start(cloud::User{.uid = "u1", .isAnonymous = true});
  // The callback does nothing; the open subscription keeps the controller listened to while
  // consent() reads its state.
  auto sub = container->listen(promoPushConsentControllerProvider, [](const AsyncValue<bool>*, const AsyncValue<bool>&) {});
  t.pump();
  auto consent = [&] { return container->read(promoPushConsentControllerProvider).value(); };
  EXPECT_TRUE(consent());  // no document: on

  // Without a user document the update fails: the switch goes back on.
  container->read(promoPushConsentControllerProvider.notifier()).toggle().ignore();
  t.pump();
  // This would also hold if toggle() did nothing at all. The second toggle below, with a document
  // in place, shows that the switch really moves.
  EXPECT_TRUE(consent());

  // The new document has no consent field, which still counts as on, so the next toggle goes from
  // true to false.
  store->set("users/u1", {{"plan", "free"}}).ignore();
  t.pump();
  container->read(promoPushConsentControllerProvider.notifier()).toggle().ignore();
  t.pump();
  EXPECT_FALSE(consent());
  EXPECT_EQ(userDoc()["promoPushOptIn"], false);
  EXPECT_TRUE(userDoc().contains("promoPushOptInUpdatedAt"));
  // The consent is written beside the existing fields; a write that replaced the whole document
  // would lose the plan.
  EXPECT_EQ(userDoc()["plan"], "free");

  // A change written elsewhere reaches the switch.
  store->set("users/u1", {{"promoPushOptIn", true}}, true).ignore();
  t.pump();
  EXPECT_TRUE(consent());
  sub.close();
}

// Keeps the reason and the information lines of each report and drops the error and stack trace. A
// report without a reason is stored with an empty string, so the two cases look alike here.
class EmailCrashReporter : public CrashReporterPort {
 public:
  Future<void> recordNonFatal(const ReportedError&, const StackTrace&, std::optional<std::string> reason,
                              std::vector<std::string> information) override {
    reports.emplace_back(reason.value_or(""), std::move(information));
    return Future<void>::value();
  }
  Future<void> setUserIdentifier(const std::string&) override { return Future<void>::value(); }
  std::vector<std::pair<std::string, std::vector<std::string>>> reports;
};

TEST_F(SettingsAccountTest, TheStoredEmailFollowsTheDocumentAndAFailedStreamIsReportedAndPassedOn) {
  auto crash = std::make_shared<EmailCrashReporter>();
  // The reporter is set outside the container, so it is installed before start() and taken out
  // again at the end, or later tests would still report into it.
  setCrashReporter(crash);
  start(cloud::User{.uid = "u1", .isAnonymous = true});
  // Declared before the subscription whose callback captures it by reference, so it outlives that
  // callback.
  std::vector<AsyncValue<UserEmail>> seen;
  auto sub = container->listen(userEmailProvider, [&](const AsyncValue<UserEmail>*, const AsyncValue<UserEmail>& v) { seen.push_back(v); });
  t.pump();
  EXPECT_EQ(container->read(userEmailProvider).value(), UserEmail{});  // no document: no e-mail
  store->set("users/u1", {{"email", "kim@example.com"}}).ignore();
  t.pump();
  EXPECT_EQ(container->read(userEmailProvider).value().email, "kim@example.com");

  // Hits the watch that is already open, unlike failNext(), which the other tests arm just before
  // a single request.
  store->breakListeners("unavailable");
  t.pump();
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.back().hasError());  // the listeners hear of the failure
  // One broken stream gives exactly one report, although the error is also passed on to the
  // listener.
  ASSERT_EQ(crash->reports.size(), 1u);
  EXPECT_EQ(crash->reports[0].first, "UserEmailRepository.watchUserEmail");
  // Searches the whole list, so the order and number of the other information lines may change
  // freely.
  EXPECT_NE(std::find(crash->reports[0].second.begin(), crash->reports[0].second.end(), "User ID: u1"), crash->reports[0].second.end());
  sub.close();
  setCrashReporter(nullptr);
}

TEST_F(SettingsAccountTest, VocabularyIsLiveAndKeepsItsEditingRules) {
  start(cloud::User{.uid = "u1", .isAnonymous = true});
  // The 7 is there to show that an entry that is not a string is skipped instead of breaking the
  // list.
  store->set("users/u1", {{"customVocabulary", {"Acme", 7}}}).ignore();
  store->set("users/u1/preferences/jargon", {{"terms", {"beta", "acme"}}}).ignore();
  t.pump();
  auto sub = container->listen(customVocabularyControllerProvider, [](const AsyncValue<std::vector<std::string>>*,
                                                                      const AsyncValue<std::vector<std::string>>&) {});
  t.pump();
  using Terms = std::vector<std::string>;
  auto words = [&] { return container->read(customVocabularyControllerProvider).value(); };
  auto& controller = container->read(customVocabularyControllerProvider.notifier());
  auto add = [&](std::string term) {
    auto added = controller.addWord(std::move(term));
    t.pump();
    return added.get();
  };
  // The user document's words come first, then the jargon terms not yet present, compared without
  // case. From "Acme", 7 and "beta", "acme" that leaves "Acme", "beta": the 7 is skipped and
  // "acme" is dropped in favour of the spelling already there.
  EXPECT_EQ(words(), (Terms{"Acme", "beta"}));

  // Nothing is left once the surrounding spaces are trimmed, so the word is refused.
  EXPECT_FALSE(add("   "));
  EXPECT_FALSE(add("ACME"));  // a duplicate without regard to case
  EXPECT_FALSE(add(std::string(51, 'x')));
  EXPECT_TRUE(add("  Gamma "));
  // The new word is stored trimmed and in front. Saving writes just the user's own words: the 7 is
  // gone, and "beta" stays in the jargon document without being copied over.
  EXPECT_EQ(userDoc()["customVocabulary"], (nlohmann::json{"Gamma", "Acme"}));

  // A word written elsewhere reaches the list.
  store->set("users/u1/preferences/jargon", {{"terms", {"Delta", "beta", "acme", "Gamma"}}}).ignore();
  t.pump();
  // "acme" and "Gamma" are already among the user's own words, so just "Delta" and "beta" are
  // appended, in the order the jargon document gives them.
  EXPECT_EQ(words(), (Terms{"Gamma", "Acme", "Delta", "beta"}));

  // A failed save puts the word back.
  store->failNext("unavailable");
  controller.removeWord("Gamma").ignore();
  t.pump();
  // Checking the front shows that the word returns to its old place, not merely to the list.
  EXPECT_EQ(words().front(), "Gamma");
  sub.close();
}

TEST_F(SettingsAccountTest, TheLinkGateClosesAndRunsItsActionOnceTheGuestIsLinked) {
  start(cloud::User{.uid = "u1", .isAnonymous = true});
  showScreen();
  // Counts calls instead of setting a flag, so a second run of the action would be noticed.
  int linked = 0;
  MacDrawerLinkGateSheet::showWithContainer(*container, [&] { ++linked; }).ignore();
  t.pumpAndSettle();
  ASSERT_TRUE(shows("Link Your Account to Continue"));
  EXPECT_TRUE(shows("Link with Google"));

  // The guest's refreshed user (as a link leaves it) is no link while still a guest; any method
  // linked to it is.
  auto& signIn = container->read(authNotifierProvider.notifier());
  // A changed user with the same uid is not enough: isAnonymous is still true, so the gate has to
  // stay open.
  signIn.setState(cloud::User{.uid = "u1", .displayName = "Kim", .isAnonymous = true});
  t.pumpAndSettle();
  EXPECT_TRUE(shows("Link Your Account to Continue"));
  // No longer anonymous and with one linked provider. It is a different provider from the Google
  // button checked above, so the gate cannot be waiting for that one alone.
  signIn.setState(cloud::User{.uid = "u1", .email = "kim@example.com", .providerData = {{.providerId = "microsoft.com", .uid = "m1"}}});
  t.pumpAndSettle();
  EXPECT_FALSE(shows("Link Your Account to Continue"));
  EXPECT_EQ(linked, 1);
}

TEST_F(SettingsAccountTest, AGuestWhoAsksForTheDesktopLinkIsSentThroughTheLinkGateFirst) {
  start(cloud::User{.uid = "u1", .isAnonymous = true});
  showScreen();
  // Counts what the opener is told, separately from what the sheet does next.
  int shareTaps = 0;
  MacAppDrawerSheet::showWithContainer(*container, [&] { ++shareTaps; }).ignore();
  t.pumpAndSettle();
  ASSERT_TRUE(shows("Try Tessivane for Desktop"));
  t.tap(ui::find::byKey(ui::ValueKey("mac-drawer-share")));
  t.pumpAndSettle();
  EXPECT_EQ(shareTaps, 1);  // the opener hears of the tap also when the gate comes instead
  // The drawer is gone while the gate is up; the two are not stacked.
  EXPECT_FALSE(shows("Try Tessivane for Desktop"));
  EXPECT_TRUE(shows("Link Your Account to Continue"));
  // Once linked, the gate gives way to the drawer again.
  container->read(authNotifierProvider.notifier())
      .setState(cloud::User{.uid = "u1", .email = "kim@example.com", .providerData = {{.providerId = "google.com", .uid = "g1"}}});
  t.pumpAndSettle();
  EXPECT_FALSE(shows("Link Your Account to Continue"));
  // The test does not open the drawer a second time, so its return is the work of the gate's
  // linked action.
  EXPECT_TRUE(shows("Try Tessivane for Desktop"));
}

}  // namespace
}  // namespace tess::app
