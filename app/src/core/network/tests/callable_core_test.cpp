/*
 * Checks the shared path of callable operations against a fake client and a loop whose time the
 * tests move by hand. A test sets what an operation gives with answer or fail, runs a call through
 * service_, and then looks at what was sent, what came back and what was reported. A set answer or
 * failure stays in force until the next one for that operation. The reports and the fake's list of
 * calls grow within a test, so tests clear the reports or count the calls from a known start.
 */
#include <gtest/gtest.h>

#include "network_test_support.hpp"
#include "tess/app/core/network/callable_converters.hpp"
#include "tess/app/core/records/date_time.hpp"

namespace tess::app::test {
namespace {

using namespace std::chrono_literals;

class CallableCoreTest : public FunctionsFixture {};

TEST_F(CallableCoreTest, CommonParametersFollowAndReplaceTheCallersEntries) {
  answer("anything", Json{{"success", true}});
  // The caller's platform has to be overwritten by the service, while noteId has to survive.
  Json params = Json::object();
  params["platform"] = "android";
  params["noteId"] = "n1";
  settle(service_.callFunction<NoteOperationResponse>("anything", params));
  EXPECT_EQ(lastCall().data["platform"], "ios");
  EXPECT_EQ(lastCall().data["noteId"], "n1");
  EXPECT_EQ(lastCall().data["app_version"], "2.4.1");
  EXPECT_EQ(lastCall().data["language_code"], "id") << "the deprecated code is replaced";
  // No timeout was given, so the default one is expected.
  EXPECT_EQ(lastCall().timeout, Duration(30s));

  // The version is looked up on every call; an operation without arguments sends only the three.
  appVersion_ = "2.5.0";
  answer("emptyRecentlyDeleted", Json{{"success", true}});
  settle(service_.emptyRecentlyDeleted());
  // The keys are compared in the order they were added, so this also fixes the order of the common
  // entries.
  EXPECT_EQ(keysOf(lastCall().data), (std::vector<std::string>{"platform", "app_version", "language_code"}));
  EXPECT_EQ(lastCall().data["app_version"], "2.5.0");
  EXPECT_TRUE(reports_.empty());
}

TEST_F(CallableCoreTest, LanguageCodesAreCanonical) {
  // "drw" and "tnf" share one replacement; "de" is not in the table and comes back as given.
  for (auto [given, sent] : std::vector<std::pair<std::string, std::string>>{
           {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}, {"drw", "prs"}, {"tnf", "prs"}, {"de", "de"}}) {
    EXPECT_EQ(canonicalLanguageCode(given), sent);
  }
}

TEST_F(CallableCoreTest, SuccessDecoding) {
  // Absent and null success both read as true. The null and list replies fail the map check in
  // invokeForRecordImpl, while "yes" sits in a map, passes that check and fails when the record is
  // decoded. These three give the same general text, no error code and one report.
  struct Case {
    Json reply;
    bool success;
    std::optional<std::string> error;
    bool reported;
  } cases[] = {
      {Json::object(), true, std::nullopt, false},
      {Json{{"success", nullptr}}, true, std::nullopt, false},
      {Json{{"success", false}, {"error", "Note is locked"}}, false, "Note is locked", false},
      {nullptr, false, "An unexpected error occurred", true},
      {Json{{"success", "yes"}}, false, "An unexpected error occurred", true},
      {Json::array({1, 2}), false, "An unexpected error occurred", true},
  };
  for (const auto& c : cases) {
    // Cleared for each case, since the count below is meant for one call.
    reports_.clear();
    answer("archiveNote", c.reply);
    NoteOperationResponse r = settle(service_.archiveNote("n1"));
    EXPECT_EQ(r.success, c.success) << c.reply.dump();
    EXPECT_EQ(r.error, c.error) << c.reply.dump();
    EXPECT_FALSE(r.errorCode);
    EXPECT_EQ(reports_.size(), c.reported ? 1u : 0u) << c.reply.dump();
  }
  reports_.clear();
  answer("archiveNote", nullptr);
  settle(service_.archiveNote("n1"));
  ASSERT_EQ(reports_.size(), 1u);
  // The caller gets only the general text; the report keeps the exception's own message, which
  // names the reply type. This is no FunctionsException, so the report has no Code, Message or
  // Details.
  EXPECT_EQ(reports_[0].error, "Invalid response format for NoteOperationResponse");
  EXPECT_EQ(reports_[0].context, "Unexpected error in Firebase function: archiveNote");
  EXPECT_EQ(keysOf(reports_[0].data), (std::vector<std::string>{"Function", "Params"}));
}

TEST_F(CallableCoreTest, UnavailableIsRetriedTwiceAfterOneAndTwoSeconds) {
  int attempts = 0;
  // Fails twice and succeeds on the third call.
  fake_->on("archiveNote", [&](const Json&) -> Json {
    if (++attempts < 3) throw cloud::FunctionsException("unavailable", "Backend down");
    return Json{{"success", true}};
  });
  auto f = service_.archiveNote("n1");
  loop_.runPending();
  EXPECT_EQ(attempts, 1);
  // The waits are checked to the millisecond: the second call starts at 1 s and not at 999 ms, and
  // the third starts 2 s later, at 3 s in all.
  loop_.elapse(999ms);
  EXPECT_EQ(attempts, 1);
  loop_.elapse(1ms);
  EXPECT_EQ(attempts, 2);
  loop_.elapse(1999ms);
  EXPECT_FALSE(f.isCompleted());
  loop_.elapse(1ms);
  ASSERT_TRUE(f.isCompleted());
  EXPECT_TRUE(f.get().success);
  // Failures that a retry overcomes are not reported.
  EXPECT_TRUE(reports_.empty());

  // Three failures: the typed failure with the last message, reported once.
  attempts = 0;
  fail("archiveNote", "unavailable", "Backend down");
  auto g = service_.archiveNote("n1");
  // 3 s cover both waits, 1 s and 2 s.
  loop_.elapse(3s);
  ASSERT_TRUE(g.isCompleted());
  // Three calls come from the first half of the test and three from this one.
  EXPECT_EQ(fake_->calls().size(), 6u);
  EXPECT_EQ(g.get(), (NoteOperationResponse{false, "Backend down", "unavailable", std::nullopt, std::nullopt, std::nullopt}));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].context, "Firebase Functions error: archiveNote");
}

TEST_F(CallableCoreTest, OtherFailuresAreNotRetried) {
  // "deadline-exceeded" is among them because a call that timed out is not sent again either.
  for (const char* code : {"deadline-exceeded", "not-found", "permission-denied", "internal"}) {
    // The list of calls grows over the loop, so each code is counted from its own start.
    std::size_t before = fake_->calls().size();
    fail("archiveNote", code, "no");
    NoteOperationResponse r = settle(service_.archiveNote("n1"));
    EXPECT_EQ(fake_->calls().size(), before + 1) << code;
    EXPECT_EQ(r.errorCode, code);
  }
}

TEST_F(CallableCoreTest, FailureDetailsGiveCodeAndWaitMinutes) {
  // An error_code in the details wins over the exception's code, which is used when the details
  // are no map or hold null there. A wait of 12.7 is cut to 12, "soon" gives none, and an empty
  // message gets a general text. A report is expected only where the resulting code is no quota
  // code, so "failed-precondition" is silent with daily_limit and reported without it.
  struct Case {
    std::string code;
    std::string message;
    nlohmann::json details;
    std::optional<std::string> error;
    std::optional<std::string> errorCode;
    std::optional<std::int64_t> waitMinutes;
    bool reported;
  } cases[] = {
      {"resource-exhausted", "Slow down", {{"error_code", "rate_limit"}, {"wait_minutes", 12.7}}, "Slow down", "rate_limit", 12, false},
      {"resource-exhausted", "Slow down", "not a map", "Slow down", "resource-exhausted", std::nullopt, false},
      {"failed-precondition", "Limit", {{"error_code", "daily_limit"}, {"wait_minutes", 60}}, "Limit", "daily_limit", 60, false},
      {"failed-precondition", "", {{"wait_minutes", "soon"}}, "Unknown Firebase error", "failed-precondition", std::nullopt, true},
      {"invalid-argument", "Bad", {{"error_code", nullptr}}, "Bad", "invalid-argument", std::nullopt, true},
  };
  for (const auto& c : cases) {
    reports_.clear();
    fail("createNote", c.code, c.message, c.details);
    CreateNoteInputs in;
    in.content = "hello";
    NoteCreationResponse r = settle(service_.createNote(std::nullopt, NoteType::text, in));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, c.error) << c.code;
    EXPECT_EQ(r.errorCode, c.errorCode) << c.code;
    EXPECT_EQ(r.waitMinutes, c.waitMinutes) << c.code;
    EXPECT_FALSE(r.noteId);
    EXPECT_EQ(reports_.size(), c.reported ? 1u : 0u) << c.code;
  }
}

TEST_F(CallableCoreTest, FailureReportsCarryNoNoteTextsOrAddresses) {
  // The address sits in the message, which redactSensitiveText handles, while the title and
  // content below sit in the parameters, which redactParamsForReport replaces. The test covers
  // both ways into a report.
  fail("createNote", "internal", "Could not save note for ana@example.com", {{"error_code", "storage"}});
  CreateNoteInputs in;
  in.content = "My diagnosis is private";
  in.lang = "en";
  settle(service_.createNote(std::string("Doctor visit"), NoteType::text, in));
  fail("shareNoteWithUser", "internal", "no");
  settle(service_.shareNoteWithUser("n1", "bob@example.com"));
  ASSERT_EQ(reports_.size(), 2u);
  const Json& data = reports_[0].data;
  EXPECT_EQ(keysOf(data), (std::vector<std::string>{"Code", "Message", "Details", "Function", "Params"}));
  EXPECT_EQ(data["Code"], "internal");
  EXPECT_EQ(data["Details"]["error_code"], "storage");
  EXPECT_EQ(data["Function"], "createNote");
  EXPECT_EQ(data["Params"]["type"], "text");
  EXPECT_EQ(data["Params"]["lang"], "en");
  EXPECT_EQ(data["Params"]["platform"], "ios");
  // Searching the dumped text of both reports finds a leak under whatever key it sits.
  std::string all = reports_[0].data.dump() + reports_[1].data.dump();
  for (const char* secret : {"diagnosis", "Doctor visit", "ana@example.com", "bob@example.com"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(reports_[1].data["Params"]["noteId"], "n1");
}

TEST_F(CallableCoreTest, PlainResultsFallBackToTheirDefaults) {
  answer("count", Json(7));
  EXPECT_EQ(settle(service_.callFunctionPlain("count", PlainType::integer)), 7);
  // Text does not fit an integer, so the reply is dropped and the default 0 comes back.
  answer("count", Json("seven"));
  EXPECT_EQ(settle(service_.callFunctionPlain("count", PlainType::integer)), 0);
  answer("count", Json{{"a", 1}});
  EXPECT_EQ(settle(service_.callFunctionPlain("count", PlainType::map)), (Json{{"a", 1}}));
  // This failure serves the three calls below. Its details are a map, so they become the result
  // for PlainType::map; they fit neither text nor list, and those calls get their defaults.
  fail("count", "not-found", "gone", {{"why", "x"}});
  EXPECT_EQ(settle(service_.callFunctionPlain("count", PlainType::map)), (Json{{"why", "x"}}));
  EXPECT_EQ(settle(service_.callFunctionPlain("count", PlainType::text)), "");
  EXPECT_EQ(settle(service_.callFunctionPlain("count", PlainType::list)), Json::array());
}

TEST_F(CallableCoreTest, RawPathLetsFailuresThrough) {
  fail("getNoteForViewer", "not-found", "Gone");
  auto f = service_.getNoteForViewer("n1");
  auto error = failureOf(f);
  // Rethrowing a null exception_ptr is undefined, so the test stops here if the call did not fail.
  ASSERT_TRUE(error);
  try {
    std::rethrow_exception(error);
  } catch (const cloud::FunctionsException& e) {
    EXPECT_EQ(e.code(), "not-found");
  }
  EXPECT_EQ(fake_->calls().size(), 1u);
  EXPECT_EQ(lastCall().data["platform"], "ios");

  fail("listSharedNotes", "unavailable", "down");
  auto g = service_.listSharedNotes();
  g.ignore();
  // Raw calls are retried as well: three calls within 3 s, on top of the single one above, make
  // four.
  loop_.elapse(3s);
  EXPECT_TRUE(g.hasError());
  EXPECT_EQ(fake_->calls().size(), 4u);

  // The call itself succeeds here, but the raw path accepts only maps and throws its own
  // exception.
  answer("listSharedNotes", Json::array());
  auto h = service_.listSharedNotes();
  try {
    std::rethrow_exception(failureOf(h));
  } catch (const CallableFormatException& e) {
    EXPECT_STREQ(e.what(), "Unexpected callable response for listSharedNotes: List");
  }
  EXPECT_TRUE(reports_.empty()) << "the raw path reports nothing";
}

TEST_F(CallableCoreTest, Converters) {
  // The inner handler checks the text and throws on, so that EXPECT_THROW still sees the
  // exception's type.
  EXPECT_THROW(
      {
        try {
          convertToStringDynamicMap(Json::array());
        } catch (const CallableFormatException& e) {
          EXPECT_STREQ(e.what(), "Expected Map but got List");
          throw;
        }
      },
      CallableFormatException);
  // Where convertToStringDynamicMap throws for a list, this converter gives an empty map.
  EXPECT_EQ(convertNestedMap(Json::array({1})), Json::object());
  EXPECT_EQ(parseFirestoreTimestamp(nullptr), std::nullopt);
  EXPECT_EQ(parseFirestoreTimestamp(Json("2024-01-01")), "2024-01-01");
  EXPECT_EQ(parseFirestoreTimestamp(Json{{"_seconds", 0}}), DateTime::fromMillisecondsSinceEpoch(0).toIso8601String());
  // The text has no Z, so the time is not marked as UTC.
  EXPECT_EQ(parseFirestoreTimestamp(Json{{"_seconds", 0}})->find('Z'), std::string::npos);
  EXPECT_EQ(parseFirestoreTimestamp(Json{{"_seconds", nullptr}}), std::nullopt);
  EXPECT_EQ(parseFirestoreTimestamp(Json(5)), std::nullopt);
  // Text in _seconds is an error, while null there just means no timestamp.
  EXPECT_THROW(parseFirestoreTimestamp(Json{{"_seconds", "0"}}), CallableTypeError);
}

}  // namespace
}  // namespace tess::app::test
