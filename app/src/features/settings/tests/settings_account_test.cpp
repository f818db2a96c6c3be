// Account rules that read the signed-in user and the document store: whether a profile holds notes
// of its own when a link collides with another account, and the offers-and-tips consent that
// follows the user's document and puts a failed change back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tess/app/core/services/preferences_store.hpp"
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
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

class SettingsAccountTest : public ::testing::Test {
 protected:
  void start(std::optional<cloud::User> user) {
    auth->setUser(std::move(user));
    container = std::make_unique<ProviderContainer>(std::vector<Override>{
        firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth)),
        notesDocumentStoreProvider.overrideWithValue(std::static_pointer_cast<cloud::DocumentStore>(store)),
        notesRepositoryProvider.overrideWithValue(std::shared_ptr<const NotesRepository>(
            std::make_shared<NotesRepository>(std::static_pointer_cast<cloud::DocumentStore>(store), nullptr))),
        sharedPrefsServiceProvider.overrideWithValue(std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current()))});
    container->read(authNotifierProvider.notifier()).initialize().ignore();
    t.pump();
  }
  void note(const std::string& id, bool sample) {
    store->set("notes/" + id, {{"user_id", "u1"}, {"is_sample_note", sample}}).ignore();
    t.pump();
  }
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

  ui::WidgetTester t;
  std::shared_ptr<cloud::FakeAuth> auth = std::make_shared<cloud::FakeAuth>();
  std::shared_ptr<cloud::FakeDocumentStore> store = std::make_shared<cloud::FakeDocumentStore>();
  std::unique_ptr<ProviderContainer> container;
};

TEST_F(SettingsAccountTest, OnlyAProfileWithNothingButSampleNotesMayBeGivenUp) {
  start(std::nullopt);
  EXPECT_TRUE(hasOwnNotes());  // nobody signed in: treated as holding notes
  container.reset();

  start(cloud::User{.uid = "u1", .isAnonymous = true});
  note("sample", true);
  EXPECT_FALSE(hasOwnNotes());
  // A failed count never offers to give up a profile that might hold notes.
  store->failNext("unavailable");
  EXPECT_TRUE(hasOwnNotes());
  note("mine", false);
  EXPECT_TRUE(hasOwnNotes());
}

TEST_F(SettingsAccountTest, OffersConsentFollowsTheDocumentAndAFailedChangeIsPutBack) {
  start(cloud::User{.uid = "u1", .isAnonymous = true});
  auto sub = container->listen(promoPushConsentControllerProvider, [](const AsyncValue<bool>*, const AsyncValue<bool>&) {});
  t.pump();
  auto consent = [&] { return container->read(promoPushConsentControllerProvider).value(); };
  EXPECT_TRUE(consent());  // no document: on

  // Without a user document the update fails: the switch goes back on.
  container->read(promoPushConsentControllerProvider.notifier()).toggle().ignore();
  t.pump();
  EXPECT_TRUE(consent());

  store->set("users/u1", {{"plan", "free"}}).ignore();
  t.pump();
  container->read(promoPushConsentControllerProvider.notifier()).toggle().ignore();
  t.pump();
  EXPECT_FALSE(consent());
  EXPECT_EQ(userDoc()["promoPushOptIn"], false);
  EXPECT_TRUE(userDoc().contains("promoPushOptInUpdatedAt"));
  EXPECT_EQ(userDoc()["plan"], "free");

  // A change written elsewhere reaches the switch.
  store->set("users/u1", {{"promoPushOptIn", true}}, true).ignore();
  t.pump();
  EXPECT_TRUE(consent());
  sub.close();
}

TEST_F(SettingsAccountTest, VocabularyIsLiveAndKeepsItsEditingRules) {
  start(cloud::User{.uid = "u1", .isAnonymous = true});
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
  EXPECT_EQ(words(), (Terms{"Acme", "beta"}));

  EXPECT_FALSE(add("   "));
  EXPECT_FALSE(add("ACME"));  // a duplicate without regard to case
  EXPECT_FALSE(add(std::string(51, 'x')));
  EXPECT_TRUE(add("  Gamma "));
  EXPECT_EQ(userDoc()["customVocabulary"], (nlohmann::json{"Gamma", "Acme"}));

  // A word written elsewhere reaches the list.
  store->set("users/u1/preferences/jargon", {{"terms", {"Delta", "beta", "acme", "Gamma"}}}).ignore();
  t.pump();
  EXPECT_EQ(words(), (Terms{"Gamma", "Acme", "Delta", "beta"}));

  // A failed save puts the word back.
  store->failNext("unavailable");
  controller.removeWord("Gamma").ignore();
  t.pump();
  EXPECT_EQ(words().front(), "Gamma");
  sub.close();
}

}  // namespace
}  // namespace tess::app
