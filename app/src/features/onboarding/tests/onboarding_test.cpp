/*
 * Checks the onboarding from its page configuration to the record of a finished run on the
 * account. The first tests call plain functions for the configuration, timings, answer texts and
 * account age. The fixture then wires a provider container to a fake sign-in service, a fake
 * document store and in-memory preferences, which its tests share. A finish goes through the
 * persistence object either to the user's document or to the preferences buffer, and a later
 * sign-in moves the buffer to the document. Nothing asynchronous completes until the fake event
 * loop runs, so the fixture's helpers run it before they return.
 */
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/onboarding/onboarding.hpp"
#include "tess/app/features/profile/onboarding_answers.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/state/provider_container.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace tess;
using namespace tess::app;
using nlohmann::json;
using OJson = nlohmann::ordered_json;

// Two payloads compete: an entry named "ios_" plus the landing page in the second one wins over
// the first, except that "default" uses the first even when "ios_default" exists. Absent or empty
// pages give the fallback, while a value of the wrong type, such as an index of "2" as text, gives
// the error configuration.
TEST(OnboardingConfigChoice, FlagPayloadsChooseThePage) {
  // Shared by the first three cases; the second ignores its id and index altogether, because a
  // landing page's own entry is taken whole and its absent id becomes "fallback".
  const json page = json::parse(R"({"pages":["https://onb.example/flow.html"],"onboarding_id":"v7","att_page_index":2})");
  struct Case {
    const char* what;
    std::string landing;
    std::optional<json> defaults, cpp;
    OnboardingConfig expected;
  };
  const std::vector<Case> cases{
      {"the default payload", "default", page, json::parse(R"({"ios_default":{"pages":["x"]}})"),
       {{"https://onb.example/flow.html"}, "v7", 2}},
      {"a landing page's own entry", "meeting", page, json::parse(R"({"ios_meeting":{"pages":["https://onb.example/m.html"]}})"),
       {{"https://onb.example/m.html"}, "fallback", std::nullopt}},
      {"a landing page without an entry", "other", page, json::parse(R"({"ios_meeting":{"pages":["m"]}})"),
       {{"https://onb.example/flow.html"}, "v7", 2}},
      {"no payload", "default", std::nullopt, std::nullopt, OnboardingConfig::fallback()},
      {"no pages", "default", json::parse(R"({"pages":[]})"), std::nullopt, OnboardingConfig::fallback()},
      {"an index given as text", "default", json::parse(R"({"pages":["a"],"att_page_index":"2"})"), std::nullopt,
       OnboardingConfig::error()},
      {"two pages", "default", json::parse(R"({"pages":["a","b"]})"), std::nullopt, {{"a", "b"}, "fallback", std::nullopt}},
      {"a page that is not text", "default", json::parse(R"({"pages":[3]})"), std::nullopt, OnboardingConfig::error()},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseOnboardingConfig(c.landing, c.defaults, c.cpp), c.expected) << c.what;
  // The error configuration still carries a page to show, a bundled asset instead of a web
  // address.
  EXPECT_EQ(OnboardingConfig::error().urls.front(), "assets/onboarding/tessivane-fallback-14.3.html");
}

// Whole seconds are rounded, not cut: 2500 ms gives 3 and 2499 ms gives 2.
TEST(OnboardingTiming, DerivedValues) {
  const WallTime start{};
  OnboardingData data;
  data.startTime = start;
  data.endTime = start + std::chrono::milliseconds(2500);
  EXPECT_EQ(data.totalTimeSeconds(), 3);
  data.endTime = start + std::chrono::milliseconds(2499);
  EXPECT_EQ(data.totalTimeSeconds(), 2);
  // The three pages add up to 1200 + 1800 + 500 = 3500 ms, so the average is about 1166.67 and is
  // compared with a tolerance.
  data.pageTimings = {{0, 1200, start, start}, {1, 1800, start, start}, {2, 500, start, start}};
  EXPECT_NEAR(data.averagePageTimeMs(), 3500.0 / 3, 1e-9);
  EXPECT_EQ(data.timeOnFirstPageMs(), 1200);
  EXPECT_EQ(data.pagesViewed(), 3);
  // Without a start and an end the total is 0, not an error.
  EXPECT_EQ(OnboardingData{}.totalTimeMs(), 0);
  // Ten minutes on one page counts as 300000 ms, the upper limit of five minutes; the next line
  // shows the lower limit, where a page that ends before it started counts as 0.
  EXPECT_EQ(timeOnPreviousPageMs(start, start + std::chrono::minutes(10)), 300000);
  EXPECT_EQ(timeOnPreviousPageMs(start + std::chrono::seconds(1), start), 0);
}

// A list yields its first entry and an object its "value". A bare number yields nothing here,
// unlike in flattenValue, which turns numbers into text.
TEST(OnboardingAnswers, FirstAnswerOfEachShape) {
  EXPECT_EQ(extractFirstOnboardingAnswer(OJson::parse(R"([{"value":"student","copy":"A student"},{"value":"x"}])")), "student");
  EXPECT_EQ(extractFirstOnboardingAnswer(OJson("sales")), "sales");
  EXPECT_EQ(extractFirstOnboardingAnswer(OJson::array()), std::nullopt);
  EXPECT_EQ(extractFirstOnboardingAnswer(OJson::parse(R"({"value":null})")), std::nullopt);
  EXPECT_EQ(extractFirstOnboardingAnswer(OJson(3)), std::nullopt);
}

TEST(OnboardingAnswers, NormalisedFilteredAndBuffered) {
  // Ordered JSON keeps the keys in the order written, which the expected map below depends on
  // because AnswersMap is a vector and compares by position.
  const OJson data = OJson::parse(
      R"({"user_type":"student","occupation":["sales","",null,3],"goal":{"value":"notes","label":"Notes"},"flag":true,"empty":"","none":[null],"nv":{"label":"x"},"ratio":3.0,"big":1e21})");
  const AnswersMap normalised = OnboardingAnswersPersistence::normalizeUserData(data);
  // The occupation list loses its empty and null entries and joins the rest as "sales,3". "empty",
  // "none" and "nv" vanish, the last because an object without "value" has no text. 3.0 keeps its
  // ".0", and 1e21 is the first size written with an exponent.
  EXPECT_EQ(normalised, (AnswersMap{{"user_type", "student"}, {"occupation", "sales,3"}, {"goal", "notes"}, {"flag", "true"},
                                    {"ratio", "3.0"}, {"big", "1e+21"}}));
  // Blank answers are judged after trimming, but the skip marker is compared with the untrimmed
  // text: "skipped" goes, while " skipped " stays and comes out trimmed.
  EXPECT_EQ(OnboardingAnswersRepository::filterRealAnswers({{"a", "  x  "}, {"b", "   "}, {"c", "skipped"}, {"d", " skipped "}}),
            (AnswersMap{{"a", "x"}, {"d", "skipped"}}));
  // "z" before "a" proves that the buffer keeps the given order; a sorting JSON object would swap
  // them.
  const std::string buffer = OnboardingAnswersPersistence::encodeBuffer({{"z", "1"}, {"a", "2"}}, "uid-1");
  EXPECT_EQ(buffer, R"({"answers":{"z":"1","a":"2"},"uid":"uid-1"})");
  auto parsed = OnboardingAnswersPersistence::parseBuffer(buffer);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->first, (AnswersMap{{"z", "1"}, {"a", "2"}}));
  EXPECT_EQ(parsed->second, "uid-1");
  // Text that is not JSON and "answers" that is not an object both give no result, which differs
  // from a valid buffer with an empty answers object.
  EXPECT_FALSE(OnboardingAnswersPersistence::parseBuffer("not json"));
  EXPECT_FALSE(OnboardingAnswersPersistence::parseBuffer(R"({"answers":3})"));
}

TEST(OnboardingRerun, AccountAgeFromTheUserDocument) {
  // The fixed "now" lies 400 days after the clock's zero, so the account dates below stay
  // positive.
  const WallTime now = WallTime{} + std::chrono::hours(24 * 400);
  // Three days and five minutes ago: days are cut to 3, and minutes come to 3 * 1440 + 5 = 4325.
  const WallTime created = now - std::chrono::hours(24 * 3) - std::chrono::minutes(5);
  const json doc{{"created_at", cloud::Timestamp::fromTimePoint(created).toValue()}, {"last_sign_in_at", "yesterday"}};
  const AccountTimes times = accountTimesFromUserDoc(doc);
  EXPECT_EQ(daysSince(times.created, now), 3);
  EXPECT_EQ(minutesSince(times.created, now), 3 * 24 * 60 + 5);
  EXPECT_EQ(daysSince(times.lastSignIn, now), -1) << "not a time: unknown";
  EXPECT_EQ(daysSince(now - std::chrono::hours(1), now), 0) << "younger than a day";
  EXPECT_EQ(daysSince(now + std::chrono::hours(30), now), 0) << "a clock ahead of the device";
  // A null document has no creation time, and -1 stands for unknown, kept apart from 0 for an
  // account younger than a day.
  EXPECT_EQ(daysSince(accountTimesFromUserDoc(nullptr).created, now), -1);
}

// A finished onboarding as the account keeps it: the device's preferences, the signed-in user and
// the account's onboarding document.
class FinishedOnboarding : public ::testing::Test {
 protected:
  FinishedOnboarding() {
    // The overrides replace the sign-in service, the store and the preferences; the providers
    // built on them are the real ones.
    container = std::make_unique<ProviderContainer>(std::vector<Override>{
        firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth)),
        notesDocumentStoreProvider.overrideWithValue(std::static_pointer_cast<cloud::DocumentStore>(store)),
        sharedPrefsServiceProvider.overrideWithValue(prefs)});
    // The auth state is settled before the persistence is read, because reading it starts the
    // listener that reacts to sign-ins.
    container->read(authNotifierProvider.notifier()).initialize().ignore();
    loop.runPending();
    persistence = container->read(onboardingAnswersPersistenceProvider);
  }
  ~FinishedOnboarding() override {
    // The container goes first, so that work queued by its disposal still runs in the last loop
    // run while the fakes are alive.
    container.reset();
    loop.runPending();
  }
  // No uid means sign-out. The loop run also completes what the sign-in sets off, the buffer's
  // flush and the consent's restore, so a test can check the results right after the call.
  void signIn(const std::optional<std::string>& uid) {
    auth->setUser(uid ? std::optional(cloud::User{.uid = *uid}) : std::nullopt);
    loop.runPending();
  }
  void finish(const char* userData) {
    // The future can be ignored because persistCompletedOnboarding reports its failures instead of
    // passing them on.
    persistence->persistCompletedOnboarding(OJson::parse(userData)).ignore();
    loop.runPending();
  }
  // Gives null JSON when the user has no document. The loop must run between asking and get(),
  // since the fake store's answer arrives through it.
  json document(const std::string& uid) {
    auto reading = store->get(OnboardingAnswersRepository::documentPath(uid));
    loop.runPending();
    return reading.get().exists ? reading.get().data() : json();
  }
  // What the onboarding page asks before sending a signed-in user through the onboarding.
  bool finishedOnAccount(const std::string& uid) {
    auto asking = container->read(onboardingAnswersRepositoryProvider)->hasCompletedOnboarding(uid);
    loop.runPending();
    return asking.get();
  }
  std::optional<std::string> buffer() const { return prefs->getString(OnboardingAnswersPersistence::bufferKey); }

  // Declared first, so it is built before the other members and destroyed after them.
  FakeEventLoop loop;
  std::shared_ptr<cloud::FakeAuth> auth = std::make_shared<cloud::FakeAuth>();
  std::shared_ptr<cloud::FakeDocumentStore> store = std::make_shared<cloud::FakeDocumentStore>();
  std::shared_ptr<SharedPrefsService> prefs = std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current());
  std::unique_ptr<ProviderContainer> container;
  // Kept in step with the container by hand: a test that invalidates the provider has to read it
  // again.
  std::shared_ptr<OnboardingAnswersPersistence> persistence;
};

// Each case uses its own uid, so each one starts from an account without a document.
TEST_F(FinishedOnboarding, ASignedInFinishIsOnTheAccountWhateverWasSkipped) {
  struct Case {
    const char* uid;
    const char* userData;
    json answers;  // null: none written
  };
  // In the first case the list flattens to "skipped" and the goal trims to nothing, so no answer
  // is left. In the last, only "student" survives, because the object's "value" counts and its
  // "copy" does not.
  const std::vector<Case> cases{
      {"all-skipped", R"({"user_type":"skipped","occupation":[{"value":"skipped"}],"goal":"  "})", nullptr},
      {"nothing-asked", "{}", nullptr},
      {"one-answer", R"({"user_type":[{"value":"student","copy":"Student"}],"occupation":"skipped"})", {{"user_type", "student"}}},
  };
  for (const auto& c : cases) {
    signIn(c.uid);
    EXPECT_FALSE(finishedOnAccount(c.uid)) << c.uid;
    finish(c.userData);
    const json doc = document(c.uid);
    EXPECT_EQ(doc.value("completed", false), true) << c.uid;
    EXPECT_FALSE(doc.value("completed_at", json()).is_null()) << c.uid;
    // A document without an "answers" member reads as null here, so a null expectation means the
    // member was not written at all, not that it is empty.
    EXPECT_EQ(doc.value("answers", json()), c.answers) << c.uid;
    EXPECT_TRUE(finishedOnAccount(c.uid)) << c.uid;
    EXPECT_FALSE(buffer()) << c.uid;
  }

  // A later finish that skipped everything keeps the answers given before (the profile's included).
  store->set(OnboardingAnswersRepository::documentPath("one-answer"), {{"answers", {{"main_goal", "stay_present"}}}}, true).ignore();
  // The uid is the one already signed in, so no new flush starts; the loop run completes the merge
  // queued above.
  signIn("one-answer");
  finish(R"({"user_type":"skipped"})");
  // The skipped finish writes no "answers" member, and the merge therefore leaves both earlier
  // answers in place.
  EXPECT_EQ(document("one-answer")["answers"], (json{{"user_type", "student"}, {"main_goal", "stay_present"}}));
}

// The onboarding's "I agree" is the data-protection consent: stored on the device at the finish,
// and again at each sign-in of an account whose answers hold it (sign-out erases it on the device).
// A broken answers stream is reported under its context with the user's id, and the profile
// reading it still gets the error.
TEST_F(FinishedOnboarding, ABrokenAnswersStreamIsReportedAndPassedOn) {
  // Keeps each report's reason and information lines, so that the test can compare the whole list
  // and would notice a second report.
  struct Reporter : CrashReporterPort {
    Future<void> recordNonFatal(const ReportedError&, const StackTrace&, std::optional<std::string> reason,
                                std::vector<std::string> information) override {
      reports.emplace_back(reason.value_or(""), std::move(information));
      return Future<void>::value();
    }
    Future<void> setUserIdentifier(const std::string&) override { return Future<void>::value(); }
    std::vector<std::pair<std::string, std::vector<std::string>>> reports;
  };
  auto crash = std::make_shared<Reporter>();
  setCrashReporter(crash);
  signIn("u7");
  // The provider disposes itself when nobody listens, so this listener keeps the stream open until
  // it is broken.
  auto answers = container->listen(onboardingAnswersProvider, [](const auto*, const auto&) {});
  loop.runPending();
  ASSERT_TRUE(container->read(onboardingAnswersProvider).hasValue());
  // The user is still signed in, so the error does not count as a listener outliving a sign-out
  // and has to be reported.
  store->breakListeners("unavailable");
  loop.runPending();
  // The reporter is set for the whole process, so it is taken out again before other tests run.
  setCrashReporter(nullptr);
  EXPECT_TRUE(container->read(onboardingAnswersProvider).hasError());
  using Report = std::pair<std::string, std::vector<std::string>>;
  EXPECT_EQ(crash->reports, (std::vector<Report>{{"OnboardingAnswersRepository.watch", {"User ID: u7"}}}));
}

TEST_F(FinishedOnboarding, TheProcessingConsentOfTheOnboardingIsTheDevicesAgreement) {
  const auto agreed = [this] { return prefs->getDataProtectionConsentAgreed(); };
  // The fake sign-out only changes the user; removing the stored agreement by hand plays the part
  // of the device's clean-up.
  const auto signOut = [this] {
    signIn(std::nullopt);
    prefs->remove("data_protection_consent_agreed").ignore();
    loop.runPending();
  };
  signIn("ann");
  finish(R"({"user_type":"student"})");
  EXPECT_FALSE(agreed()) << "no consent among the answers";
  // The boolean flattens to the text "true", the one value that counts as agreement.
  finish(R"({"user_type":"student","processing_consent":true})");
  EXPECT_TRUE(agreed());

  signOut();
  EXPECT_FALSE(agreed());
  // The sign-in finds no buffer to flush and then reads the account's document, where the earlier
  // finish left the consent.
  signIn("ann");
  EXPECT_TRUE(agreed()) << "the account's answers give it back";

  signOut();
  signIn("bo");
  EXPECT_FALSE(agreed()) << "another account's answers hold no consent";

  // Before sign-in too: the finish itself stores it.
  signOut();
  finish(R"({"processing_consent":true})");
  EXPECT_TRUE(agreed());
}

TEST_F(FinishedOnboarding, ASignedInFinishWhoseWriteFailsIsWrittenAtTheAccountsNextSignIn) {
  signIn("cy");
  // The sign-in above has already done its own store access, so the failure hits the write of the
  // finish.
  store->failNext("unavailable");
  finish(R"({"user_type":"student","goal":{"value":"notes"}})");
  EXPECT_FALSE(finishedOnAccount("cy"));
  // The answers are kept in their flattened form and bound to "cy", so another account cannot
  // receive them.
  EXPECT_EQ(buffer(), R"({"answers":{"user_type":"student","goal":"notes"},"uid":"cy"})");
  // The sign-out's clean-up keeps them; the account's next sign-in writes them.
  signIn(std::nullopt);
  prefs->clearUserData().ignore();
  loop.runPending();
  EXPECT_TRUE(buffer());
  signIn("cy");
  EXPECT_EQ(document("cy")["answers"], (json{{"user_type", "student"}, {"goal", "notes"}}));
  EXPECT_TRUE(finishedOnAccount("cy"));
  EXPECT_FALSE(buffer());
}

TEST_F(FinishedOnboarding, AFinishBeforeSignInCountsForTheAccountThatSignsIn) {
  // Everything skipped while nobody is signed in: a buffer without answers, written on sign-in.
  finish(R"({"user_type":"skipped","occupation":""})");
  // No uid means the finish belongs to whoever signs in next. The empty answers object is still a
  // valid buffer and differs from having none.
  EXPECT_EQ(buffer(), R"({"answers":{}})");
  signIn("ann");
  EXPECT_TRUE(finishedOnAccount("ann"));
  EXPECT_FALSE(document("ann").contains("answers"));
  EXPECT_FALSE(buffer());

  // A skipped finish after an answered one keeps the earlier answers for the next account.
  signIn(std::nullopt);
  finish(R"({"user_type":"student"})");
  // This finish has no real answer and finds an unbound buffer, so it leaves "student" there
  // instead of replacing it with an empty one.
  finish(R"({"user_type":"skipped"})");
  signIn("bo");
  EXPECT_EQ(document("bo")["answers"], (json{{"user_type", "student"}}));
  EXPECT_TRUE(finishedOnAccount("bo"));
  EXPECT_FALSE(buffer());

  // A buffer bound to another account is dropped, and nothing is written for the one signing in.
  signIn(std::nullopt);
  prefs->setString(OnboardingAnswersPersistence::bufferKey, OnboardingAnswersPersistence::encodeBuffer({}, "ann")).ignore();
  signIn("cy");
  EXPECT_FALSE(finishedOnAccount("cy"));
  EXPECT_FALSE(buffer());

  // A failed write at sign-in keeps the finish, bound to that account, for the next start-up.
  signIn(std::nullopt);
  finish("{}");
  // The flush's write is the first store access of the coming sign-in and takes the failure; the
  // consent's read after it succeeds.
  store->failNext("unavailable");
  signIn("dee");
  EXPECT_FALSE(finishedOnAccount("dee"));
  // The uid is there although the write failed, because the flush binds the buffer before it tries
  // the store.
  EXPECT_EQ(buffer(), R"({"answers":{},"uid":"dee"})");
  // Stands in for a restart: the new persistence finds "dee" already signed in and flushes from
  // start(), without any change of user.
  container->invalidate(onboardingAnswersPersistenceProvider);
  persistence = container->read(onboardingAnswersPersistenceProvider);
  loop.runPending();
  EXPECT_TRUE(finishedOnAccount("dee"));
  EXPECT_FALSE(buffer());
}
