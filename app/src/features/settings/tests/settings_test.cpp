// The settings rules that do not need a screen: the vocabulary's normalisation, its change applied
// to a stored copy, two saves at once and its grouping, the shortened user id, the theme mode's stored names and the
// footer's version line; and the rows drawn flat inside a section. The output-language picker's
// choice is logged with the screen it was opened from.
#include <gtest/gtest.h>

#include <stdexcept>

#include "../../../core/analytics/tests/analytics_test_support.hpp"
#include "flags_test_support.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/flags/flag_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/app/features/settings/settings_page.hpp"
#include "tess/app/features/settings/settings_widgets.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

using Terms = std::vector<std::string>;

// Trimming comes before the other checks, so a text of three spaces counts as empty. Of two
// spellings that differ only in case the first one stays: Acme is kept and acme dropped.
TEST(CustomVocabulary, NormalizeTrimsDropsEmptyLongAndCaseCopiesAndStopsAtOneHundred) {
  EXPECT_EQ(CustomVocabulary::normalize({"  Kubernetes ", "", "   ", "Acme", "acme", "Beta"}), (Terms{"Kubernetes", "Acme", "Beta"}));
  // A term of exactly fifty characters still passes, while the one with a 51st adds nothing to the
  // list.
  const std::string fifty(50, 'x');
  EXPECT_EQ(CustomVocabulary::normalize({fifty, fifty + "y"}), Terms{fifty});
  // 50 two-byte letters are 50 characters, not 100.
  std::string accented;
  for (int i = 0; i < 50; ++i) accented += "é";
  // A limit that counted bytes would drop this term and leave the list empty.
  EXPECT_EQ(CustomVocabulary::normalize({accented}).size(), 1u);
  Terms many;
  // The terms t0 to t119 all differ, so only the cap on the list decides what goes: the first
  // hundred stay in their order and t99 is the last of them.
  for (int i = 0; i < 120; ++i) many.push_back("t" + std::to_string(i));
  const Terms kept = CustomVocabulary::normalize(many);
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept.back(), "t99");
}

// The arguments are the stored list, the list the edit started from and the list it ended with.
// What was added goes in front, then come the stored terms that were not removed, in their stored
// order.
TEST(CustomVocabulary, AChangeKeepsWhatAnotherDeviceAddedToTheStoredCopy) {
  // The page knew Acme and Beta; it removes Beta and adds Gamma, while the stored copy also holds
  // Delta from elsewhere.
  EXPECT_EQ(CustomVocabulary::applyDelta({"Acme", "Beta", "Delta"}, {"Acme", "Beta"}, {"Acme", "Gamma"}),
            (Terms{"Gamma", "Acme", "Delta"}));
  // A term added again in another case is not doubled; removing the last term empties it.
  EXPECT_EQ(CustomVocabulary::applyDelta({"acme"}, {}, {"Acme"}), Terms{"Acme"});
  EXPECT_EQ(CustomVocabulary::applyDelta({"Acme"}, {"Acme"}, {}), Terms{});
}

// The fake store, but each read waits until the test lets it through, so that two saves can read
// the same stored lists before either writes.
class HeldReadsStore : public cloud::DocumentStore {
 public:
  // The caller gets a future that stays open until releaseReads() answers it. Path and source are
  // kept because the real read is made only then.
  Future<cloud::DocumentSnapshot> get(const std::string& path, cloud::Source source) override {
    held_.push_back({path, source, {}});
    return held_.back().reply.future();
  }
  // Answers the reads waiting now from what the store holds at this moment.
  void releaseReads() {
    // The waiting reads are moved out before they are answered, so a read that begins in the
    // meantime goes into the emptied held_ and waits for the next release.
    auto waiting = std::move(held_);
    held_.clear();
    // The fake is asked here and not when the read was made, so a write that landed while the read
    // was held is seen by it.
    for (auto& r : waiting) r.reply.complete(fake->get(r.path, r.source));
  }
  std::size_t heldReads() const { return held_.size(); }
  // Only get() is held. Queries, writes and watches go straight to the fake, so a save stops at
  // its reads and nowhere else.
  Future<cloud::QuerySnapshot> getQuery(const cloud::Query& q, cloud::Source s) override { return fake->getQuery(q, s); }
  Future<std::int64_t> count(const cloud::Query& q) override { return fake->count(q); }
  Future<void> set(const std::string& p, const nlohmann::json& d, bool m) override { return fake->set(p, d, m); }
  Future<void> update(const std::string& p, const nlohmann::json& f) override { return fake->update(p, f); }
  Future<void> remove(const std::string& p) override { return fake->remove(p); }
  Future<void> commit(const cloud::WriteBatch& b) override { return fake->commit(b); }
  Stream<cloud::DocumentSnapshot> watchDocument(const std::string& p) override { return fake->watchDocument(p); }
  Stream<cloud::QuerySnapshot> watchQuery(const cloud::Query& q) override { return fake->watchQuery(q); }

  // Public so that a test can seed the store, look into it or make it fail without passing through
  // the held reads.
  std::shared_ptr<cloud::FakeDocumentStore> fake = std::make_shared<cloud::FakeDocumentStore>();

 private:
  struct Held {
    std::string path;
    cloud::Source source;
    Completer<cloud::DocumentSnapshot> reply;
  };
  std::vector<Held> held_;
};

TEST(CustomVocabulary, TwoSavesAtOnceKeepBothTermsInBothCopies) {
  FakeEventLoop loop;
  auto store = std::make_shared<HeldReadsStore>();
  // Only the user's document is seeded. The preferences copy starts without Acme, which is why the
  // two lists checked at the end differ.
  store->fake->set("users/u1", {{"customVocabulary", {"Acme"}}}).ignore();
  // Reads one stored list through the fake, past the hold. The callback fills a local by
  // reference, so the loop has to run before the list is returned.
  const auto terms = [&](const std::string& path, const std::string& field) {
    Terms out;
    store->fake->get(path).then([&](const cloud::DocumentSnapshot& d) {
      for (const auto& t : d.get(field)) out.push_back(t.get<std::string>());
    }).ignore();
    loop.runPending();
    return out;
  };
  // Two edits made from the same list, as two devices (or a second add before the first is
  // saved) would: each save reads both copies before either writes.
  bool firstDone = false, secondDone = false;
  // The first save is taken past its first read before the second save starts, so that their reads
  // and writes interleave instead of running one after the other.
  CustomVocabulary::save(store, "u1", {"Acme"}, {"Acme", "Nguyen"}).then([&] { firstDone = true; }).ignore();
  loop.runPending();
  store->releaseReads();  // the first save's read of the user's document
  loop.runPending();
  CustomVocabulary::save(store, "u1", {"Acme"}, {"Acme", "EBITDA"}).then([&] { secondDone = true; }).ignore();
  loop.runPending();
  // Each round lets through whatever both saves are waiting for, including the reads of a new
  // attempt. The limit of eight rounds makes a save that never ends fail the assertion below
  // instead of hanging the test.
  for (int i = 0; i < 8 && !(firstDone && secondDone); ++i) {
    store->releaseReads();
    loop.runPending();
  }
  ASSERT_TRUE(firstDone && secondDone);
  // The later save applies its own change to what the first one stored: EBITDA goes in front of
  // Nguyen and Acme. Writing its edited list as it stood would have lost Nguyen.
  EXPECT_EQ(terms("users/u1", "customVocabulary"), (Terms{"EBITDA", "Nguyen", "Acme"}));
  // The change is applied to each copy separately. Acme was in both the old and the new list, so
  // it is not an addition and is not brought into this copy.
  EXPECT_EQ(terms("users/u1/preferences/jargon", "terms"), (Terms{"EBITDA", "Nguyen"}));
}

TEST(CustomVocabulary, ASaveThatKeepsMeetingChangesFailsAndOneThatCannotWriteFailsAtOnce) {
  FakeEventLoop loop;
  auto store = std::make_shared<HeldReadsStore>();
  // Every time the save has read, another writer changes the user's document first.
  bool failed = false;
  std::string code;
  CustomVocabulary::save(store, "u1", {}, {"Nguyen"}).then([] {}).catchError([&](std::exception_ptr e) {
    failed = true;
    try {
      // Only a CloudException fills `code`. An error of another type is not caught here, so the
      // handler would not end normally.
      std::rethrow_exception(e);
    } catch (const cloud::CloudException& c) {
      code = c.code();
    }
  }).ignore();
  int reads = 0;
  // The limit of 40 rounds ends the loop even if the save never gives up. A round with no read
  // waiting only lets the loop run on.
  for (int i = 0; i < 40 && !failed; ++i) {
    loop.runPending();
    if (store->heldReads() == 0) continue;
    reads += static_cast<int>(store->heldReads());
    store->releaseReads();
    // An even count means that both reads of an attempt were let through. The other writer's
    // change goes in before the loop lets the save continue, so the save meets a changed document.
    // The value is 2, then 4 and so on up to 10, so each write really changes something, and the
    // merge leaves the other fields alone.
    if (reads % 2 == 0) store->fake->set("users/u1", {{"other", reads}}, true).ignore();
    loop.runPending();
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(code, "aborted");
  EXPECT_EQ(reads, 10) << "five attempts, two reads each";

  // A refused write is not tried again.
  failed = false;
  CustomVocabulary::save(store, "u1", {}, {"Adyen"}).then([] {}).catchError([&](std::exception_ptr) { failed = true; }).ignore();
  loop.runPending();
  store->releaseReads();  // the user's document
  loop.runPending();
  store->releaseReads();  // the preferences
  // Set only after both reads have been passed to the fake, so that the failure meets the write
  // and not a read.
  store->fake->failNext("permission-denied");
  loop.runPending();
  EXPECT_TRUE(failed);
  // A new attempt would begin by reading again and would show up here as a held read.
  EXPECT_EQ(store->heldReads(), 0u);
}

TEST(CustomVocabulary, GroupsByFirstLetterWithOthersLast) {
  // The groups come out in alphabetical order whatever the order of the terms, and beta and zeta
  // are filed under capitals. Only A to Z have groups of their own here: the É of Élan puts it
  // under # with the number.
  const auto groups = groupVocabulary({"zeta", "Alpha", "42", "Élan", "beta"});
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0], (std::pair<std::string, Terms>{"A", {"Alpha"}}));
  EXPECT_EQ(groups[1], (std::pair<std::string, Terms>{"B", {"beta"}}));
  EXPECT_EQ(groups[2], (std::pair<std::string, Terms>{"Z", {"zeta"}}));
  EXPECT_EQ(groups[3], (std::pair<std::string, Terms>{"#", {"42", "Élan"}}));
}

TEST(Settings, UserIdThemeNamesAndVersionLine) {
  // Eight characters are shown whole. With ten, the first four and the last two remain around
  // three dots, so abcdefghij becomes abcd...ij.
  EXPECT_EQ(truncateUserId("abcdefgh"), "abcdefgh");
  EXPECT_EQ(truncateUserId("abcdefghij"), "abcd...ij");
  // Stored names are compared with their case, so "Dark" is as unknown as "sepia", and both fall
  // back to the system's mode, as does a missing name.
  for (const auto& [stored, mode] : std::vector<std::pair<std::optional<std::string>, ThemeMode>>{
           {"dark", ThemeMode::dark}, {"light", ThemeMode::light}, {"Dark", ThemeMode::system}, {"sepia", ThemeMode::system},
           {std::nullopt, ThemeMode::system}}) {
    EXPECT_EQ(themeModeFromName(stored), mode) << stored.value_or("(none)");
  }
  EXPECT_EQ(themeModeName(ThemeMode::dark), "dark");
  EXPECT_EQ(settingsVersionLine("Version", "2.4.1", "311"), "Version 2.4.1 (311)");
  // Version and build number are each replaced by three dots while they are not known, so the line
  // keeps its shape.
  EXPECT_EQ(settingsVersionLine("Version", std::nullopt, std::nullopt), "Version ... (...)");
  // The survey stores its own text for a reason, with an underscore, and not the enumerator's
  // spelling.
  EXPECT_EQ(storedValue(DeleteAccountSurveyReason::technicalIssues), "technical_issues");
}

TEST(AccountDeletion, AFailureIsLoggedWithTheReauthenticationsMethodAndThePlainTypeName) {
  // Google comes first in this list, yet apple.com is the provider expected below, so the order of
  // the linked providers does not decide which one is logged.
  const cloud::User apple{.uid = "u1", .email = "kim@example.com",
                          .providerData = {{.providerId = "google.com", .uid = "g"}, {.providerId = "apple.com", .uid = "a"}}};
  const cloud::User byEmail{.uid = "u2", .email = "dee@example.com", .providerData = {{.providerId = "password", .uid = "p"}}};
  const cloud::User guest{.uid = "u3", .isAnonymous = true};
  // An ordered_json object keeps its entries in the order they were added and compares them in
  // that order, so the order of the parameters is part of what each case expects.
  struct Case {
    std::exception_ptr failure;
    std::optional<cloud::User> user;
    std::string name;
    nlohmann::ordered_json parameters;  // without "timestamp"
  } cases[] = {
      {std::make_exception_ptr(cloud::AuthException("user-cancelled", "closed")), apple, "delete_account_cancelled",
       {{"provider", "apple.com"}}},
      {std::make_exception_ptr(cloud::AuthException("user-mismatch", "another account")), byEmail, "delete_account_failed",
       {{"is_cancellation", false}, {"error_code", "user-mismatch"}, {"error_type", "AuthException"}, {"provider", "password"}}},
      {std::make_exception_ptr(std::runtime_error("offline")), guest, "delete_account_failed",
       {{"is_cancellation", false}, {"error_type", "runtime_error"}}},
  };
  for (const Case& c : cases) {
    // A cancellation has an event name of its own and carries just the provider. A failure adds
    // the flag and the type, the code only when the exception has one, and the provider only when
    // the user has one: the guest's runtime_error has neither.
    const LoggingEvent e = deleteAccountFailureEvent(c.failure, c.user);
    EXPECT_EQ(e.name(), c.name);
    nlohmann::ordered_json p = e.parametersOrEmpty();
    // The time differs from run to run, so it is checked for presence and then taken out before
    // the exact comparison.
    EXPECT_TRUE(p.contains("timestamp"));
    p.erase("timestamp");
    EXPECT_EQ(p, c.parameters) << c.name;
  }
}

TEST(LanguagePicker, OnlyTheBrazilianRowIsMarkedForBrazilianPortuguese) {
  // The first argument is the picker's row, the second the locale in use. A row without a region
  // stands for the whole language, as en does for en-DE, except that pt leaves pt-BR to the row of
  // its own.
  const LocaleTag pt("pt"), ptBR("pt", "BR"), en("en");
  EXPECT_TRUE(isCurrentInterfaceLocale(ptBR, ptBR));
  EXPECT_FALSE(isCurrentInterfaceLocale(pt, ptBR));
  EXPECT_TRUE(isCurrentInterfaceLocale(pt, LocaleTag("pt", "PT")));
  EXPECT_FALSE(isCurrentInterfaceLocale(ptBR, LocaleTag("pt", "PT")));
  EXPECT_TRUE(isCurrentInterfaceLocale(en, LocaleTag("en", "DE")));
  EXPECT_FALSE(isCurrentInterfaceLocale(en, pt));
}

TEST(LanguagePicker, SearchFindsRowsByLabelOrCodeInAnyScriptAndCase) {
  // An empty search keeps the row. "port" is found in the label, while "ZH" can only match the
  // code, as that label does not contain it.
  EXPECT_TRUE(languagePickerMatches("", "English", "en"));
  EXPECT_TRUE(languagePickerMatches("port", "Portugu\xC3\xAAs (Brasil)", "pt"));
  EXPECT_TRUE(languagePickerMatches("ZH", "\xE4\xB8\xAD\xE6\x96\x87 (Chinese)", "zh"));
  // Upper-case Greek and Cyrillic find their lower-case names.
  EXPECT_TRUE(languagePickerMatches("\xCE\x95\xCE\xBB\xCE\xBB", "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC", "el"));
  EXPECT_TRUE(languagePickerMatches("\xD0\xA0\xD0\xA3\xD0\xA1", "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9 (Russian)", "ru"));
  EXPECT_FALSE(languagePickerMatches("xyz", "English", "en"));
}

TEST(SettingsSection, DrawsNothingWhenEmptyAndTheRowsFlatInsideOneCard) {
  ui::WidgetTester t;
  int taps = 0;
  // The empty section stands beside a filled one, so the texts and the tap below also show that it
  // does not get in the way of its neighbour.
  t.pumpWidget(ui::Column({.children = {SettingsSection({}),
                                         SettingsSection({SettingsTile({.title = "One", .onTap = [&] { ++taps; }}),
                                                          SettingsTile({.title = "Two", .trailing = SettingsValueTrailing("Value")})})}}));
  EXPECT_TRUE(t.any(ui::find::text("One")));
  EXPECT_TRUE(t.any(ui::find::text("Value")));
  t.tap(ui::find::text("One"));
  EXPECT_EQ(taps, 1);
  EXPECT_THROW(t.tap(ui::find::text("Two")), std::exception);  // a row without an action takes no tap
}

// A title whose longest word would not fit beside the trailing value keeps its words whole: the
// value goes under it. Short words stay on one row with their value, at any text size.
TEST(SettingsTile, ATitleWithAWordTooWideForTheRowTakesTheValueUnderIt) {
  struct Case {
    const char* title;
    double scale;
    bool under;
  };
  // The longest word decides, not the whole title: "Summary Language" has 16 characters and stays
  // beside its value at 1.3, while the 15 of "Yhteenvetokieli" are a single word and send the
  // value below.
  for (const Case& c : {Case{"Zusammenfassungssprache", 1.3, true}, Case{"Zusammenfassungssprache", 1.0, true},
                        Case{"Yhteenvetokieli", 1.3, true}, Case{"Summary Language", 1.3, false},
                        Case{"\xD0\xAF\xD0\xB7\xD1\x8B\xD0\xBA \xD1\x80\xD0\xB5\xD0\xB7\xD1\x8E\xD0\xBC\xD0\xB5", 1.3, false},
                        Case{"Language", 1.0, false}}) {
    // Each case gets a fresh tester, so nothing drawn for one title can be found while the next is
    // checked.
    ui::WidgetTester t;
    ui::MediaQueryData media;
    media.textScaleFactor = c.scale;
    t.pumpWidget(ui::MediaQuery(media, SettingsTile({.title = c.title,
                                                     .onTap = [] {},
                                                     .trailing = SettingsValueTrailing("Deutsch"),
                                                     .leadingIcon = "globe"})));
    // The row that holds the title tells the two layouts apart: the value is inside it when both
    // share a line and outside it when the value goes under. The last check makes sure that a
    // value outside the row is still drawn.
    const auto titleRow = ui::find::ancestor(ui::find::text(c.title), ui::find::byType<ui::Row>());
    ASSERT_TRUE(t.any(titleRow)) << c.title;
    EXPECT_EQ(t.any(ui::find::descendant(titleRow, ui::find::text("Deutsch"))), !c.under) << c.title << " at " << c.scale;
    EXPECT_TRUE(t.any(ui::find::text("Deutsch"))) << c.title;
  }
}

TEST(OutputLanguagePicker, AChosenLanguageIsLoggedWithTheScreenItWasOpenedFrom) {
  ui::WidgetTester t;
  testing::PipelineFixture pipeline;
  auto logging = pipeline.make();
  logging->initialize().ignore();
  ProviderContainer container(std::vector<Override>{
      loggingServiceProvider.overrideWithValue(logging),
      flagAnalyticsServiceProvider.overrideWithValue(
          std::static_pointer_cast<FlagAnalyticsService>(std::make_shared<testing::FakeFlags>())),
      sharedPrefsServiceProvider.overrideWithValue(std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current()))});
  // Filled in when the navigator builds its first page, so it can be used only after the tree has
  // settled. The sheet needs a context below the navigator, the theme and the provider scope.
  ui::BuildContext* at = nullptr;
  t.pumpWidget(ui::ProviderScope::withContainer(
      container, ui::Theme(AppTheme::lightTheme().themeData(),
                           ThemeProvider(AppTheme::lightTheme(), ui::Navigator({.initialRoute = [&at] {
                                           return std::make_shared<ui::PageRoute>([&at](ui::BuildContext& context) -> ui::WidgetPtr {
                                             at = &context;
                                             return ui::SizedBox::shrink();
                                           });
                                         }})))));
  t.pumpAndSettle();
  ASSERT_NE(at, nullptr);
  showOutputLanguagePickerSheet(*at, container, "settings").ignore();
  t.pumpAndSettle();
  // The row is found by the language's name, while the event carries its code, "af".
  t.tap(ui::find::text("Afrikaans"));
  t.pumpAndSettle();

  // Points into the sink's own list, which must not grow while the pointer is in use. With several
  // matching events the last one would be checked.
  const LoggingEvent* changed = nullptr;
  for (const auto& e : pipeline.sink->events)
    if (e.name() == "output_language_changed") changed = &e;
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->parametersOrEmpty()["output_language"], "af");
  EXPECT_EQ(changed->parametersOrEmpty()["source"], "settings");
  EXPECT_TRUE(changed->parametersOrEmpty().contains("timestamp"));
}

}  // namespace
}  // namespace tess::app
