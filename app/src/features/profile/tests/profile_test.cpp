/*
 * Tests the profile feature from its plain data functions up to the full page. The data tests call
 * static functions directly, while the page tests share a fixture that puts in-memory fakes for
 * sign-in, documents, callable functions, storage and flags behind one provider container. A test
 * shows the page, taps and types through the tester, then reads the result back from the fakes and
 * the event log. Work on the fakes finishes only as the tester pumps, so a pump comes between
 * starting an operation and checking its result.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/flags/flag_service.hpp"
#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/profile/profile.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "tess/app/ui_kit/buttons/icon_button_container.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/cloud/storage.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/tester.hpp"
#include "flags_test_support.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;

// No answer, an empty one and "skipped" give no label, so a caller can fall back to the question.
// Known tokens get their localized text. Other text is prettified: underscores become spaces, runs
// collapse, the ends are trimmed and the first letter is raised, also outside ASCII, so
// "_élan__vital_" becomes "Élan vital". A comma is kept as it stands. "___" would leave nothing,
// so it comes back unchanged.
TEST(ProfileData, AnswerLabelsAndPrettifiedTokens) {
  auto l = lookupAppLocalizations(LocaleTag("en"));
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"skipped", std::nullopt},
      {"apple_watch", "Out and about, hands-free"},
      {"other", "Other"},
      {"my_own_answer", "My own answer"},
      {"weekly_sync", "Weekly sync"},
      {"personal,client_calls", "Personal,client calls"},
      {"___", "___"},
      {"_élan__vital_", "Élan vital"},
      {"ärzte", "Ärzte"},
  };
  for (const auto& [answer, label] : cases) EXPECT_EQ(ProfileQuestions::labelForToken(*l, answer), label) << answer.value_or("(none)");
  EXPECT_EQ(ProfileQuestions::rowLabel(ProfileQuestion::meetingFormat, *l), ProfileQuestions::question(ProfileQuestion::meetingFormat, *l));
  EXPECT_EQ(ProfileQuestions::optionTokens(ProfileQuestion::occupation).back(), "other");
  EXPECT_EQ(ProfileQuestions::answerKey(ProfileQuestion::meetingFormat), "meeting_format");
}

// The limit counts UTF-16 units, not bytes or code points. The emoji takes two units: after 99
// letters it would end at 101, so it is dropped whole and 99 units remain; after 98 it ends at
// exactly 100 and stays, and the "b" is cut.
TEST(ProfileData, CutsCountUtf16UnitsAndNeverSplitAPair) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // two units
  EXPECT_EQ(cutToUtf16Units(std::string(150, 'a'), 100), std::string(100, 'a'));
  EXPECT_EQ(cutToUtf16Units(std::string(99, 'a') + emoji, 100), std::string(99, 'a'));  // the pair would be split
  EXPECT_EQ(cutToUtf16Units(std::string(98, 'a') + emoji + "b", 100), std::string(98, 'a') + emoji);
  // "é" is two bytes in UTF-8 but one UTF-16 unit, so a limit of 1 keeps it.
  EXPECT_EQ(cutToUtf16Units("é", 1), "é");
}

// A missing document or a "profile" that is not a map reads as an empty profile, but a member of
// the wrong type inside the map throws. The repository test at the end meets the same case as a
// stream error.
TEST(ProfileData, ReadsTheProfileMapOfTheUserDocument) {
  EXPECT_EQ(UserProfile::fromUserDoc(nullptr), UserProfile{});
  EXPECT_EQ(UserProfile::fromUserDoc({{"profile", "x"}}), UserProfile{});
  // The parentheses around the braced value are needed: the preprocessor would otherwise take its
  // commas as separators between macro arguments.
  EXPECT_EQ(UserProfile::fromUserDoc({{"profile", {{"company_name", "Acme"}}}}), (UserProfile{std::nullopt, "Acme", std::nullopt}));
  EXPECT_THROW(UserProfile::fromUserDoc({{"profile", {{"company_name", 3}}}}), std::invalid_argument);
  EXPECT_EQ((UserProfile{"jo", std::nullopt, "PM"}).toString(), "UserProfile(linkedinUsername: jo, companyName: null, roleDescription: PM)");
}

// Stands in for the analytics service and keeps what it is given in order of arrival. Both
// overrides return completed futures, so logging never holds up the code under test.
class ProfileEventLog : public CoreAnalytics {
 public:
  Future<void> logEvent(const LoggingEvent& e) override {
    nlohmann::json params = nlohmann::json::object();
    // An event may have no parameters, which is kept as an empty object. "timestamp" is left out
    // because it would differ between runs and spoil the exact comparisons in the tests.
    if (const auto* p = e.parameters())
      for (auto it = p->begin(); it != p->end(); ++it)
        if (it.key() != "timestamp") params[it.key()] = it.value();
    events.push_back({e.name(), params});
    return Future<void>::value();
  }
  Future<void> setUserProperties(const nlohmann::ordered_json& p) override {
    properties.push_back(nlohmann::json(p));
    return Future<void>::value();
  }
  // Searches from the newest event back, so a repeated name gives its latest parameters. Without a
  // match the result is empty, which makes a comparison with expected parameters fail instead of
  // reading past the list.
  std::optional<nlohmann::json> last(const std::string& name) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->first == name) return it->second;
    return std::nullopt;
  }
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<nlohmann::json> properties;
};

// Sets up a signed-in user "u1" whose stored document has a company name and a "plan" outside the
// profile map. It does not show the page: a test calls show() itself or drives the controller
// directly.
class ProfilePageTest : public ::testing::Test {
 protected:
  ProfilePageTest() {
    auth->setUser(cloud::User{.uid = "u1", .displayName = "Ada"});
    storage->autoComplete = true;
    // Counts the identity syncs. Tests compare against a count taken just before their own action,
    // so syncs made during setup do not matter.
    functions->on("syncUserIdentity", [this](const nlohmann::ordered_json&) {
      ++mirrors;
      return nlohmann::ordered_json{{"success", true}};
    });
    // Records the source before deciding the outcome, so `picked` also shows requests that fail or
    // are cancelled. It reads the fixture's members at call time, which lets a test change
    // `pickFile` between two picks.
    auto picker = [this](PhotoSource source) -> Future<std::optional<std::filesystem::path>> {
      picked.push_back(source);
      if (pickerFails) return Future<std::optional<std::filesystem::path>>::error(std::make_exception_ptr(std::runtime_error("camera_access_denied")));
      if (!pickFile) return Future<std::optional<std::filesystem::path>>::value(std::nullopt);
      return Future<std::optional<std::filesystem::path>>::value(*pickFile);
    };
    // A clock that moves on by one millisecond at each reading: the first gives 1700000000000, the
    // next 1700000000001. The photo's object name contains this number, so names are both
    // predictable and distinct. The shared pointer keeps the counter alive after the constructor
    // returns, as the lambda goes on using it.
    auto clockMs = std::make_shared<std::int64_t>(1700000000000);
    container = std::make_unique<ProviderContainer>(std::vector<Override>{
        firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth)),
        notesDocumentStoreProvider.overrideWithValue(std::static_pointer_cast<cloud::DocumentStore>(store)),
        callableFunctionsProvider.overrideWithValue(std::static_pointer_cast<cloud::Functions>(functions)),
        coreAnalyticsProvider.overrideWithValue(std::static_pointer_cast<CoreAnalytics>(log)),
        flagAnalyticsServiceProvider.overrideWithValue(std::static_pointer_cast<FlagAnalyticsService>(flags)),
        profilePhotoServiceProvider.overrideWithValue(
            std::make_shared<ProfilePhotoService>(picker, storage, [clockMs] { return (*clockMs)++; })),
        sharedPrefsServiceProvider.overrideWithValue(std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current()))});
    container->read(authNotifierProvider.notifier()).initialize().ignore();
    t.pump();
    store->set("users/u1", {{"profile", {{"company_name", "Acme"}}}, {"plan", "pro"}}).ignore();
    t.pump();
  }
  // With false, the page is replaced by a plain text under the same container, which is how a test
  // closes the page while the providers and their data live on.
  void show(bool withProfile = true) {
    t.pumpWidget(ProviderScope::withContainer(
        *container, Theme(AppTheme::lightTheme().themeData(),
                          ThemeProvider(AppTheme::lightTheme(), Navigator({.initialRoute = [withProfile] {
                                          return std::make_shared<PageRoute>([withProfile](BuildContext&) -> WidgetPtr {
                                            return withProfile ? ProfilePage() : WidgetPtr(Text("settings"));
                                          });
                                        }})))));
    t.pumpAndSettle();
  }
  // Reads the stored document rather than any page state, so it proves that a write arrived. It
  // pumps once, which also lets pending work run.
  nlohmann::json profileMap() {
    auto snap = store->get("users/u1");
    t.pump();
    return snap.get().data()["profile"];
  }
  bool shows(const std::string& text) { return t.any(find::text(text)); }

  // Gives a null JSON value when no onboarding document exists, so callers can test is_object()
  // for "nothing written".
  nlohmann::json answers() {
    auto snap = store->get("users/u1/preferences/onboarding");
    t.pump();
    return snap.get().exists ? snap.get().data()["answers"] : nlohmann::json();
  }
  ProfileController& profile() { return container->read(profileControllerProvider.notifier()); }
  // The input inside the text sheet's field.
  static Finder sheetField() { return find::descendant(find::byKey(ValueKey("profile_sheet_field")), find::byType<TextField>()); }
  // Needs an open sheet, since it reads the enabled state from the save button's own widget.
  bool saveEnabled() { return t.widget<ReusableElevatedButton>(find::byKey(ValueKey("profile_sheet_save"))).args.isEnabled; }

  WidgetTester t;
  std::shared_ptr<cloud::FakeAuth> auth = std::make_shared<cloud::FakeAuth>();
  std::shared_ptr<cloud::FakeDocumentStore> store = std::make_shared<cloud::FakeDocumentStore>();
  std::shared_ptr<cloud::FakeFunctions> functions = std::make_shared<cloud::FakeFunctions>();
  std::shared_ptr<cloud::FakeStorage> storage = std::make_shared<cloud::FakeStorage>();
  std::shared_ptr<ProfileEventLog> log = std::make_shared<ProfileEventLog>();
  std::shared_ptr<testing::FakeFlags> flags = std::make_shared<testing::FakeFlags>();
  std::unique_ptr<ProviderContainer> container;
  std::vector<PhotoSource> picked;
  // Empty stands for a pick the user cancelled.
  std::optional<std::filesystem::path> pickFile;
  bool pickerFails = false;
  int mirrors = 0;
};

TEST_F(ProfilePageTest, SheetsSaveTrimmedFieldsAndKeepTheRestOfTheDocument) {
  show();
  EXPECT_TRUE(shows("Ada"));
  EXPECT_TRUE(shows("Acme"));
  EXPECT_TRUE(shows("linkedin.com/in/"));
  t.tap(find::byKey(ValueKey("profile_row_company")));
  t.pumpAndSettle();
  t.enterText(sheetField(), "  Acme  ");
  t.pump();
  EXPECT_FALSE(t.widget<ReusableElevatedButton>(find::byKey(ValueKey("profile_sheet_save"))).args.isEnabled);  // unchanged
  t.enterText(sheetField(), "  Globex " + std::string(120, 'x'));
  t.pump();
  t.tap(find::byKey(ValueKey("profile_sheet_save")));
  t.pumpAndSettle();
  EXPECT_FALSE(t.any(find::byKey(ValueKey("profile_sheet_field"))));
  // The cut comes before the trim. The typed text is 9 characters ("  Globex ") plus 120, cut to
  // 100, which leaves 91 of the x's; trimming then removes the two leading spaces, so 98
  // characters are stored. Trimming first would have kept 93 x's.
  EXPECT_EQ(profileMap()["company_name"], "Globex " + std::string(91, 'x'));  // the field takes 100 characters
  EXPECT_TRUE(profileMap().contains("updated_at"));
  auto doc = store->get("users/u1");
  t.pump();
  // "plan" lies beside the profile map, so a save that replaced the document instead of merging
  // would lose it.
  EXPECT_EQ(doc.get().data()["plan"], "pro");

  // A failed write keeps the sheet open.
  t.tap(find::byKey(ValueKey("profile_row_linkedin")));
  t.pumpAndSettle();
  t.enterText(sheetField(), "ada-l");
  t.pump();
  // Makes one operation fail. The second tap therefore succeeds with the text still in the field,
  // without typing it again.
  store->failNext("unavailable");
  t.tap(find::byKey(ValueKey("profile_sheet_save")));
  t.pumpAndSettle();
  EXPECT_TRUE(t.any(find::byKey(ValueKey("profile_sheet_field"))));
  t.tap(find::byKey(ValueKey("profile_sheet_save")));
  t.pumpAndSettle();
  EXPECT_EQ(profileMap()["linkedin_username"], "ada-l");
  EXPECT_TRUE(shows("ada-l"));
}

// The text sheets use the design system's field: a count of the characters against the 100 it
// takes, a clear button that empties it (and so disables saving), and the LinkedIn prefix inside.
TEST_F(ProfilePageTest, TextSheetsCountTheirCharactersAndClear) {
  show();
  t.tap(find::byKey(ValueKey("profile_row_company")));
  t.pumpAndSettle();
  EXPECT_TRUE(shows("4/100"));  // "Acme"
  // "Globex é" is 8 characters and the x's bring it to 128, so the field cuts it to 100 and the
  // counter stands at its limit. A full field can still be saved.
  t.enterText(sheetField(), "Globex \xC3\xA9" + std::string(120, 'x'));
  t.pump();
  EXPECT_TRUE(shows("100/100"));
  EXPECT_TRUE(saveEnabled());
  // The clear button has no key here, so it is found by the end of its icon's path, and the search
  // is limited to the field's descendants.
  const auto clear = find::byWidgetPredicate([](const Widget& w) {
    auto* icon = dynamic_cast<const Icon*>(&w);
    return icon && icon->icon.src.find("/x.svg") != std::string::npos;
  });
  t.tap(find::descendant(find::byKey(ValueKey("profile_sheet_field")), clear));
  t.pump();
  EXPECT_TRUE(shows("0/100"));
  // The empty text differs from the stored name, yet it cannot be saved: being changed is not
  // enough.
  EXPECT_FALSE(saveEnabled());
  t.tap(find::byType<ReusableCloseButton>());
  t.pumpAndSettle();

  t.tap(find::byKey(ValueKey("profile_row_linkedin")));
  t.pumpAndSettle();
  EXPECT_TRUE(t.any(find::descendant(find::byKey(ValueKey("profile_sheet_field")), find::text("linkedin.com/in/"))));
  // The prefix is drawn inside the field but is not part of its text, so the count starts at 0.
  EXPECT_TRUE(shows("0/100"));
}

// Dragging the page's column takes the focus from the role editor, which then saves at once.
TEST_F(ProfilePageTest, DraggingThePageDropsTheFocus) {
  show();
  t.enterText(find::byKey(ValueKey("profile_role_field")), "I run product");
  t.pump();
  t.userScroll(find::byType<Scrollable>().first(), 40);
  t.pump();
  // No pump in this test is given a duration, so it is the lost focus that saves, not the wait
  // after typing that the next test covers.
  EXPECT_EQ(profileMap()["role_description"], "I run product");
}

TEST_F(ProfilePageTest, RoleSavesAfterTheUserPausesAndWhenThePageCloses) {
  show();
  t.enterText(find::byKey(ValueKey("profile_role_field")), "I run product");
  // Each edit restarts the wait. At the first check 2000 ms have passed since the first text but
  // only 1000 ms since the second, and nothing is stored. Another 300 ms brings the save, so the
  // wait is longer than 1000 ms and at most 1300 ms.
  t.pump(std::chrono::milliseconds(1000));
  t.enterText(find::byKey(ValueKey("profile_role_field")), "I run product for a startup");
  t.pump(std::chrono::milliseconds(1000));
  EXPECT_FALSE(profileMap().contains("role_description"));  // the wait restarted
  t.pump(std::chrono::milliseconds(300));
  EXPECT_EQ(profileMap()["role_description"], "I run product for a startup");

  // Typed just before leaving: saved, not dropped.
  t.enterText(find::byKey(ValueKey("profile_role_field")), "Head of research");
  // 200 ms is well short of the wait, so the text is still unsaved when the page is replaced and
  // closing has to write it.
  t.pump(std::chrono::milliseconds(200));
  show(false);
  t.pump();
  EXPECT_EQ(profileMap()["role_description"], "Head of research");
}

TEST_F(ProfilePageTest, NameAndAnswersAreSavedWithTheirEvents) {
  show();
  // The name: spaces only, or the same name padded, cannot be saved.
  t.tap(find::byKey(ValueKey("profile_row_name")));
  t.pumpAndSettle();
  EXPECT_TRUE(shows("What is your name?"));
  t.enterText(sheetField(), "   ");
  t.pump();
  EXPECT_FALSE(saveEnabled());
  t.enterText(sheetField(), "  Ada ");
  t.pump();
  EXPECT_FALSE(saveEnabled());
  t.enterText(sheetField(), " Ada Lovelace ");
  t.pump();
  const int mirrorsBefore = mirrors;
  t.tap(find::byKey(ValueKey("profile_sheet_save")));
  t.pumpAndSettle();
  EXPECT_EQ(auth->currentUser()->displayName, "Ada Lovelace");
  EXPECT_TRUE(shows("Ada Lovelace"));
  // The event carries the length of the trimmed name (12 with its inner space, 14 as typed), not
  // the name itself.
  EXPECT_EQ(log->last("profile_field_saved"), (nlohmann::json{{"field", "name"}, {"value_length", 12}}));
  EXPECT_EQ(mirrors, mirrorsBefore + 1);

  // A stored "skipped" occupation shows the question and opens the picker with nothing chosen.
  store->set("users/u1/preferences/onboarding", {{"answers", {{"occupation", "skipped"}, {"main_goal", "stay_present"}}}}, true).ignore();
  // The page is already open, so the new answers must reach its rows through the live document.
  t.pumpAndSettle();
  EXPECT_TRUE(shows("What is your occupation?"));
  EXPECT_TRUE(shows("Stay present in conversations"));
  t.tap(find::byKey(ValueKey("profile_row_occupation")));
  t.pumpAndSettle();
  EXPECT_FALSE(saveEnabled());
  t.tap(find::byKey(ValueKey("profile_option_student")));
  t.pump();
  t.tap(find::byKey(ValueKey("profile_sheet_save")));
  t.pumpAndSettle();
  EXPECT_EQ(answers()["occupation"], "student");
  EXPECT_EQ(answers()["main_goal"], "stay_present");  // the other answers stay
  // The previous value is the stored token, so "skipped" is reported as such although the page
  // treats it as no choice.
  EXPECT_EQ(log->last("profile_preference_saved"),
            (nlohmann::json{{"datapoint", "occupation"}, {"value", "student"}, {"previous_value", "skipped"}}));
  // Only the answer that changed is sent as a user property; the untouched main goal is not
  // repeated.
  EXPECT_EQ(log->properties.back(), (nlohmann::json{{"occupation", "student"}}));
  EXPECT_TRUE(shows("Student"));

  // The stored main goal is chosen when the picker opens; saving waits for another choice.
  t.tap(find::byKey(ValueKey("profile_row_main_goal")));
  t.pumpAndSettle();
  EXPECT_TRUE(shows("What is your main goal with Tessivane?"));
  EXPECT_FALSE(saveEnabled());
  t.tap(find::byKey(ValueKey("profile_option_ask_ai")));
  t.pump();
  EXPECT_TRUE(saveEnabled());
}

TEST_F(ProfilePageTest, WithoutAUserNothingIsWrittenAndNoPhotoIsTaken) {
  auth->setUser(std::nullopt);
  t.pump();
  auto saving = profile().saveProfileField("company_name", "Acme");
  auto preference = profile().savePreference(ProfileQuestion::mainGoal, "ask_ai");
  auto photo = profile().changePhoto(PhotoSource::camera);
  t.pump();
  // The results are read with get() further down, so the test stops here if the future has not
  // completed.
  ASSERT_TRUE(photo.isCompleted());
  EXPECT_TRUE(saving.isCompleted());
  EXPECT_TRUE(preference.isCompleted());
  EXPECT_FALSE(photo.get());
  // The user is checked before the picker is opened: signed out, the call gives false without
  // asking for a photo.
  EXPECT_TRUE(picked.empty());
  EXPECT_FALSE(answers().is_object());
  EXPECT_TRUE(log->events.empty());
}

TEST_F(ProfilePageTest, PhotoChangesUploadANewObjectEachTimeAndAFailureKeepsTheOldPhoto) {
  const auto file = std::filesystem::temp_directory_path() / "profile_test_photo.jpg";
  { std::ofstream(file) << std::string(1234, 'j'); }
  pickFile = file;
  show();
  EXPECT_TRUE(shows("Upload profile picture"));
  const int mirrorsBefore = mirrors;
  // Cancelling the sheet ends the flow after its event.
  t.tap(find::byKey(ValueKey("profile_avatar")));
  t.pumpAndSettle();
  EXPECT_EQ(log->last("profile_photo_sheet_opened"), (nlohmann::json{{"has_existing_photo", false}}));
  t.tap(find::text("Take photo"));
  t.pumpAndSettle();
  EXPECT_EQ(picked, std::vector<PhotoSource>{PhotoSource::camera});
  EXPECT_TRUE(shows("Edit profile picture"));
  // The next line dereferences begin(), so the test must stop if nothing was uploaded.
  ASSERT_EQ(storage->objects.size(), 1u);
  const std::string first = storage->objects.begin()->first;
  EXPECT_EQ(first, "profile-photos/u1/avatar_1700000000000.jpg");
  EXPECT_EQ(storage->objects.begin()->second.first.contentType, "image/jpeg");
  EXPECT_EQ(auth->currentUser()->photoURL, "https://storage.invalid/" + first);
  auto succeeded = log->last("profile_photo_upload_succeeded");
  ASSERT_TRUE(succeeded);
  EXPECT_EQ((*succeeded)["source"], "camera");
  EXPECT_EQ((*succeeded)["bytes"], 1234);
  EXPECT_EQ(mirrors, mirrorsBefore + 1);

  // Calls the controller directly, without the sheet. The clock's next reading names the object,
  // so the upload adds one ending in 001 rather than overwriting the first.
  auto second = profile().changePhoto(PhotoSource::gallery);
  t.pumpAndSettle();
  EXPECT_TRUE(second.get());
  EXPECT_EQ(storage->objects.size(), 2u);  // the older object stays
  EXPECT_EQ(auth->currentUser()->photoURL, "https://storage.invalid/profile-photos/u1/avatar_1700000000001.jpg");

  // A failed upload: its event and an error, the photo stays the newer one.
  storage->autoComplete = false;
  auto failing = profile().changePhoto(PhotoSource::gallery);
  t.pump();
  // The pump before this line lets the upload start, so that the newest task is the one to fail.
  // Automatic completion was turned off for the same reason.
  storage->tasks.back()->fail("unauthorized", "A profile photo must be an image.");
  t.pump();
  EXPECT_THROW(failing.get(), std::exception);
  auto failed = log->last("profile_photo_upload_failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["source"], "gallery");
  EXPECT_EQ((*failed)["stage"], "upload");
  EXPECT_NE((*failed)["error"].get<std::string>().find("A profile photo must be an image."), std::string::npos);
  // The photo address changes only after a finished upload, so it still names the second object.
  EXPECT_EQ(auth->currentUser()->photoURL, "https://storage.invalid/profile-photos/u1/avatar_1700000000001.jpg");
  // A cancelled pick is no change and no failure.
  pickFile.reset();
  auto cancelled = profile().changePhoto(PhotoSource::camera);
  t.pump();
  // A cancelled pick completes with false, while a failed upload completes with an error; callers
  // can tell the two apart.
  EXPECT_FALSE(cancelled.get());
  std::filesystem::remove(file);
}

TEST_F(ProfilePageTest, FlagsHideThePageOrItsPreferences) {
  show();
  EXPECT_TRUE(shows("Preferences"));
  EXPECT_TRUE(shows("I struggle the most with..."));
  flags->values["is_profile_preferences_enabled"] = false;
  // Changing the fake's value is followed by dropping the cached flags, so the open page rebuilds
  // with the new value.
  container->invalidate(featureFlagCacheProvider);
  t.pumpAndSettle();
  EXPECT_FALSE(shows("Preferences"));
  EXPECT_TRUE(shows("Describe your role"));
  flags->values["is_profile_screen_enabled"] = false;
  container->invalidate(featureFlagCacheProvider);
  t.pumpAndSettle();
  EXPECT_FALSE(shows("Your Profile"));
  // With the page's content hidden, the back button stays, so the user can still leave.
  EXPECT_TRUE(t.any(find::byKey(ValueKey("profile_back"))));
  // Rebuilds do not log the opening again.
  EXPECT_EQ(std::count_if(log->events.begin(), log->events.end(), [](const auto& e) { return e.first == "profile_opened"; }), 1);
}

// Uses the repository alone, without a container or page, to check its contract: the watch first
// gives the current profile, then follows later writes.
TEST(ProfileRepositoryTest, SavesOneTrimmedFieldByMergeAndReadsTheProfileLive) {
  WidgetTester t;
  auto store = std::make_shared<cloud::FakeDocumentStore>();
  ProfileRepository repository(store);
  store->set("users/u1", {{"profile", {{"company_name", "Acme"}}}, {"plan", "pro"}}).ignore();
  t.pump();
  std::vector<UserProfile> seen;
  int errors = 0;
  auto subscription = repository.watch("u1").listen([&](UserProfile p) { seen.push_back(p); },
                                                    [&](std::exception_ptr) { ++errors; });
  t.pump();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen.back(), (UserProfile{std::nullopt, "Acme", std::nullopt}));

  // Trimming takes the newline as well as the spaces. The merge adds the field beside the stored
  // company name, and the open watch delivers both together.
  auto saving = repository.saveField("u1", "linkedin_username", "  ada-l \n");
  t.pump();
  EXPECT_FALSE(saving.hasError());
  auto doc = store->get("users/u1");
  t.pump();
  const nlohmann::json data = doc.get().data();
  EXPECT_EQ(data["plan"], "pro");
  EXPECT_EQ(data["profile"]["company_name"], "Acme");
  EXPECT_EQ(data["profile"]["linkedin_username"], "ada-l");
  EXPECT_TRUE(data["profile"].contains("updated_at"));
  EXPECT_EQ(seen.back(), (UserProfile{"ada-l", "Acme", std::nullopt}));

  // A member that is not text is an error of the stream; a failed write fails the save.
  store->set("users/u1", {{"profile", {{"role_description", 3}}}}, true).ignore();
  t.pump();
  // The number 3 cannot be read as text, so the listener's error callback runs and no half-read
  // profile is delivered.
  EXPECT_EQ(errors, 1);
  store->failNext("unavailable");
  bool failed = false;
  repository.saveField("u1", "company_name", "Globex").catchError([&](std::exception_ptr) { failed = true; }).ignore();
  t.pump();
  EXPECT_TRUE(failed);
  // The listener's callbacks hold `seen` and `errors` by reference, so the subscription ends
  // before those locals do.
  subscription.cancel().ignore();
}

}  // namespace
}  // namespace tess::app
