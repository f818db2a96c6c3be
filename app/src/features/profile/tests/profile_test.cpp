#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/profile/profile.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;

TEST(ProfileData, CutsCountUtf16UnitsAndNeverSplitAPair) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // two units
  EXPECT_EQ(cutToUtf16Units(std::string(150, 'a'), 100), std::string(100, 'a'));
  EXPECT_EQ(cutToUtf16Units(std::string(99, 'a') + emoji, 100), std::string(99, 'a'));  // the pair would be split
  EXPECT_EQ(cutToUtf16Units(std::string(98, 'a') + emoji + "b", 100), std::string(98, 'a') + emoji);
  EXPECT_EQ(cutToUtf16Units("é", 1), "é");
}

TEST(ProfileData, ReadsTheProfileMapOfTheUserDocument) {
  EXPECT_EQ(UserProfile::fromUserDoc(nullptr), UserProfile{});
  EXPECT_EQ(UserProfile::fromUserDoc({{"profile", "x"}}), UserProfile{});
  EXPECT_EQ(UserProfile::fromUserDoc({{"profile", {{"company_name", "Acme"}}}}), (UserProfile{std::nullopt, "Acme", std::nullopt}));
  EXPECT_THROW(UserProfile::fromUserDoc({{"profile", {{"company_name", 3}}}}), std::invalid_argument);
  EXPECT_EQ((UserProfile{"jo", std::nullopt, "PM"}).toString(), "UserProfile(linkedinUsername: jo, companyName: null, roleDescription: PM)");
}

class ProfilePageTest : public ::testing::Test {
 protected:
  ProfilePageTest() {
    auth->setUser(cloud::User{.uid = "u1", .displayName = "Ada"});
    container = std::make_unique<ProviderContainer>(std::vector<Override>{
        firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth)),
        notesDocumentStoreProvider.overrideWithValue(std::static_pointer_cast<cloud::DocumentStore>(store)),
        sharedPrefsServiceProvider.overrideWithValue(std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current()))});
    container->read(authNotifierProvider.notifier()).initialize().ignore();
    t.pump();
    store->set("users/u1", {{"profile", {{"company_name", "Acme"}}}, {"plan", "pro"}}).ignore();
    t.pump();
  }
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
  nlohmann::json profileMap() {
    auto snap = store->get("users/u1");
    t.pump();
    return snap.get().data()["profile"];
  }
  bool shows(const std::string& text) { return t.any(find::text(text)); }

  WidgetTester t;
  std::shared_ptr<cloud::FakeAuth> auth = std::make_shared<cloud::FakeAuth>();
  std::shared_ptr<cloud::FakeDocumentStore> store = std::make_shared<cloud::FakeDocumentStore>();
  std::unique_ptr<ProviderContainer> container;
};

TEST_F(ProfilePageTest, SheetsSaveTrimmedFieldsAndKeepTheRestOfTheDocument) {
  show();
  EXPECT_TRUE(shows("Ada"));
  EXPECT_TRUE(shows("Acme"));
  EXPECT_TRUE(shows("linkedin.com/in/"));
  t.tap(find::byKey(ValueKey("profile_row_company")));
  t.pumpAndSettle();
  t.enterText(find::byKey(ValueKey("profile_sheet_field")), "  Acme  ");
  t.pump();
  EXPECT_FALSE(t.widget<ReusableElevatedButton>(find::byKey(ValueKey("profile_sheet_save"))).args.isEnabled);  // unchanged
  t.enterText(find::byKey(ValueKey("profile_sheet_field")), "  Globex " + std::string(120, 'x'));
  t.pump();
  t.tap(find::byKey(ValueKey("profile_sheet_save")));
  t.pumpAndSettle();
  EXPECT_FALSE(t.any(find::byKey(ValueKey("profile_sheet_field"))));
  EXPECT_EQ(profileMap()["company_name"], "Globex " + std::string(91, 'x'));  // the field takes 100 characters
  EXPECT_TRUE(profileMap().contains("updated_at"));
  auto doc = store->get("users/u1");
  t.pump();
  EXPECT_EQ(doc.get().data()["plan"], "pro");

  // A failed write keeps the sheet open.
  t.tap(find::byKey(ValueKey("profile_row_linkedin")));
  t.pumpAndSettle();
  t.enterText(find::byKey(ValueKey("profile_sheet_field")), "ada-l");
  t.pump();
  store->failNext("unavailable");
  t.tap(find::byKey(ValueKey("profile_sheet_save")));
  t.pumpAndSettle();
  EXPECT_TRUE(t.any(find::byKey(ValueKey("profile_sheet_field"))));
  t.tap(find::byKey(ValueKey("profile_sheet_save")));
  t.pumpAndSettle();
  EXPECT_EQ(profileMap()["linkedin_username"], "ada-l");
  EXPECT_TRUE(shows("ada-l"));
}

TEST_F(ProfilePageTest, RoleSavesAfterTheUserPausesAndWhenThePageCloses) {
  show();
  t.enterText(find::byKey(ValueKey("profile_role_field")), "I run product");
  t.pump(std::chrono::milliseconds(1000));
  t.enterText(find::byKey(ValueKey("profile_role_field")), "I run product for a startup");
  t.pump(std::chrono::milliseconds(1000));
  EXPECT_FALSE(profileMap().contains("role_description"));  // the wait restarted
  t.pump(std::chrono::milliseconds(300));
  EXPECT_EQ(profileMap()["role_description"], "I run product for a startup");

  // Typed just before leaving: saved, not dropped.
  t.enterText(find::byKey(ValueKey("profile_role_field")), "Head of research");
  t.pump(std::chrono::milliseconds(200));
  show(false);
  t.pump();
  EXPECT_EQ(profileMap()["role_description"], "Head of research");
}

}  // namespace
}  // namespace tess::app
