/*
 * Checks how errors are sorted into expected and unexpected, cleaned of personal data, and routed
 * to the crash reporter or to product analytics. The fixture installs recording fakes through
 * global setters before a test and clears them afterwards. Tests that report an error run the
 * event loop before they read what the fakes recorded. The last test stands apart: it feeds
 * hand-built events to the exception filter and needs no fixture.
 */
#include "tess/app/core/utils/error_reporting.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tess/app/core/records/record_errors.hpp"
#include "tess/app/core/utils/exception_event_filter.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app {
namespace {

using nlohmann::ordered_json;

// One recorded call. The reason stays optional so that tests can tell an absent reason from an
// empty one.
struct NonFatal {
  ReportedError error;
  StackTrace stack;
  std::optional<std::string> reason;
  std::vector<std::string> information;
};
// ordered_json keeps insertion order, so comparing dump() output checks the order of the keys as
// well as their values.
struct Captured {
  std::string event;
  ordered_json properties;
};
struct CapturedException {
  ReportedError error;
  ordered_json properties;
  StackTrace stack;
};

// Fails by throwing straight from the call, whereas the analytics fake fails through its returned
// future. Between them the tests cover both ways a send can go wrong.
class FakeCrashReporter : public CrashReporterPort {
 public:
  Future<void> recordNonFatal(const ReportedError& error, const StackTrace& stack, std::optional<std::string> reason,
                              std::vector<std::string> information) override {
    // Thrown before anything is stored, so a failed call leaves no entry in reports.
    if (throwOnRecord) throw std::runtime_error("reporter offline");
    reports.push_back({error, stack, std::move(reason), std::move(information)});
    return Future<void>::value();
  }
  Future<void> setUserIdentifier(const std::string& userId) override {
    userIds.push_back(userId);
    return Future<void>::value();
  }
  std::vector<NonFatal> reports;
  std::vector<std::string> userIds;
  bool throwOnRecord = false;
};

// Keeps events and exceptions in separate lists, so a test can prove that an error took one route
// and not the other.
class FakeProductAnalytics : public ProductAnalyticsPort {
 public:
  Future<void> capture(const std::string& event, ordered_json properties) override {
    events.push_back({event, std::move(properties)});
    return Future<void>::value();
  }
  Future<void> captureException(const ReportedError& error, ordered_json properties, const StackTrace& stack) override {
    // Refuses only exceptions; plain events are still recorded while this flag is set.
    if (failCaptures) return Future<void>::error(std::runtime_error("capture refused"));
    exceptions.push_back({error, std::move(properties), stack});
    return Future<void>::value();
  }
  std::vector<Captured> events;
  std::vector<CapturedException> exceptions;
  bool failCaptures = false;
};

// A cloud SDK error as the cloud layer would raise it.
class FakeCloudError : public std::runtime_error {
 public:
  // The base class is built before info, so message is copied into runtime_error first and only
  // then moved into the info record. The auth flag is set just for the firebase_auth cases.
  FakeCloudError(std::string plugin, std::string code, std::string message, bool auth = false)
      : std::runtime_error(message), info{std::move(plugin), std::move(code), std::move(message), auth} {}
  CloudErrorInfo info;
};

// Brings its own reason through ExpectedFailure, so the table can test an error that names its
// reason itself instead of being matched by code or text.
class MergeInterrupted : public std::runtime_error, public ExpectedFailure {
 public:
  MergeInterrupted() : std::runtime_error("merge interrupted") {}
  std::string expectedReason() const override { return "audio_merge_interrupted"; }
};

// Builds "#0 tag", "#1 tag" and so on. The tag stands for the call site: traces with different
// tags count as different signatures in the cap test.
StackTrace frames(int n, const std::string& tag) {
  StackTrace s;
  for (int i = 0; i < n; ++i) {
    std::string line = "#";
    line.append(std::to_string(i)).append(" ").append(tag);
    s.lines.push_back(line);
  }
  return s;
}

// Takes the concrete type by value, because make_exception_ptr stores the static type; passing a
// base reference would slice off the derived part.
template <class E>
std::exception_ptr err(E e) {
  return std::make_exception_ptr(std::move(e));
}

// The fixture keeps its own shared pointers to the fakes it installs, so a test can read and
// reconfigure them while the reporting code uses the same objects.
class ErrorReportingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setCrashReporter(crash);
    setProductAnalytics(analytics);
    setAppVersionReader([] { return std::string("3.4.5"); });
    // An exception_ptr can only be inspected by rethrowing it. Anything but a FakeCloudError, even
    // a thrown int, yields nullopt, which says the error did not come from the cloud layer.
    setCloudErrorDescriber([](std::exception_ptr e) -> std::optional<CloudErrorInfo> {
      try {
        std::rethrow_exception(e);
      } catch (const FakeCloudError& c) {
        return c.info;
      } catch (...) {
        return std::nullopt;
      }
    });
  }
  // The setters outlive a test, so they are reset here. This includes the signed-in check and the
  // record reporter, which single tests install themselves; one such check captures a local
  // variable by reference and must not be called after its test ends.
  void TearDown() override {
    setCrashReporter(nullptr);
    setProductAnalytics(nullptr);
    setAppVersionReader({});
    setCloudErrorDescriber({});
    setSignedInCheck({});
    setRecordErrorReporter({});
  }

  FakeEventLoop loop;
  std::shared_ptr<FakeCrashReporter> crash = std::make_shared<FakeCrashReporter>();
  std::shared_ptr<FakeProductAnalytics> analytics = std::make_shared<FakeProductAnalytics>();
};

TEST_F(ErrorReportingTest, ExpectedReasonsFollowTheRuleTable) {
  using ui::PlatformException;
  namespace fs = std::filesystem;
  // The generic category reads the code as a POSIX errno, for example 2 for a missing file and 28
  // for a full device.
  auto fsError = [](int code) {
    return err(fs::filesystem_error("op", fs::path("/x"), std::error_code(code, std::generic_category())));
  };
  // The name only labels a failing row. A nullopt reason means that the error counts as
  // unexpected.
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::optional<std::string> reason;
  };
  // Near misses sit beside the hits to pin down the edges of the rules. "Session activation
  // failed" counts under the code "record" but not under "player", and backend codes -1009 and
  // -13020 mean network while -200 does not. "Connection Reset by peer" shows that phrases match
  // in any letter case.
  const std::vector<Case> cases = {
      {"own reason", err(MergeInterrupted()), "audio_merge_interrupted"},
      {"fs not found", fsError(2), "file_not_found"},
      {"fs not permitted", fsError(1), "file_not_deletable"},
      {"fs access", fsError(13), "file_not_readable"},
      {"fs full", fsError(28), "device_storage_full"},
      {"fs other", fsError(5), std::nullopt},
      {"session activation", err(PlatformException("record", "Session activation failed")), "audio_session_unavailable"},
      {"session code in details", err(PlatformException("record", std::nullopt, "OSStatus 561210739")),
       "audio_session_unavailable"},
      {"activation text other code", err(PlatformException("player", "Session activation failed")), std::nullopt},
      {"helper app", err(PlatformException("x", "Couldn't communicate with a helper application.")),
       "os_service_unavailable"},
      {"4097", err(PlatformException("Error 4097")), "os_service_unavailable"},
      {"2003", err(PlatformException("Error 2003")), "notifications_not_allowed"},
      {"channel", err(PlatformException("channel-error", "Unable to establish connection")),
       "platform_channel_unavailable"},
      {"functions unavailable", err(FakeCloudError("firebase_functions", "unavailable", "x")), "network"},
      {"functions internal", err(FakeCloudError("firebase_functions", "internal", "x")), std::nullopt},
      {"storage retry", err(FakeCloudError("firebase_storage", "retry-limit-exceeded", "x")), "network"},
      {"storage backend", err(FakeCloudError("firebase_storage", "unknown", "Unexpected -1009 code from backend")),
       "network"},
      {"storage backend 13020", err(FakeCloudError("firebase_storage", "unknown", "Unexpected -13020 code from backend")),
       "network"},
      {"storage other", err(FakeCloudError("firebase_storage", "unknown", "Unexpected -200 code from backend")),
       std::nullopt},
      {"firestore deadline", err(FakeCloudError("cloud_firestore", "deadline-exceeded", "x")), "network"},
      {"firestore denied", err(FakeCloudError("cloud_firestore", "permission-denied", "x")), std::nullopt},
      {"timeout", err(TimeoutException("Firebase initialization timed out after 10 seconds")), "network"},
      {"messaging", err(FakeCloudError("firebase_messaging", "unknown", "x")), "network"},
      {"collision", err(FakeCloudError("firebase_auth", "credential-already-in-use", "x", true)),
       "auth_account_collision"},
      {"action code", err(FakeCloudError("firebase_auth", "expired-action-code", "x", true)), "auth_action_code_invalid"},
      {"errno text", err(std::runtime_error("Cannot open file, path = 'a' (OS Error: No such file or directory, errno = 2)")),
       "file_not_found"},
      {"liveness", err(std::runtime_error("Upload liveness timeout after 45s")), "upload_stalled"},
      {"network phrase", err(std::runtime_error("Connection Reset by peer")), "network"},
      {"functions text", err(std::runtime_error("[firebase_functions/unavailable] gone")), "network"},
      {"plain", err(std::runtime_error("something broke")), std::nullopt},
      {"non-standard", std::make_exception_ptr(42), std::nullopt},
  };
  // EXPECT rather than ASSERT lets the loop go on, so one run shows every row that fails.
  for (const auto& c : cases) EXPECT_EQ(expectedErrorReason(c.error), c.reason) << c.name;
}

TEST_F(ErrorReportingTest, ExpectedErrorGoesOnlyToProductAnalyticsAsAnEvent) {
  // The error type alone makes this expected; the trace is empty and plays no part in the result.
  recordError(err(TimeoutException("Firebase initialization timed out after 10 seconds")), StackTrace{},
              std::string("App initialization failed"));
  loop.runPending();
  EXPECT_TRUE(crash->reports.empty());
  EXPECT_TRUE(analytics->exceptions.empty());
  // ASSERT stops the test here if the list is empty, since the next line indexes it.
  ASSERT_EQ(analytics->events.size(), 1u);
  EXPECT_EQ(analytics->events[0].event, "expected_error");
  const ordered_json expected = {{"reason", "network"},
                                 {"error_type", "TimeoutException"},
                                 {"context", "App initialization failed"},
                                 {"app_version", "3.4.5"},
                                 {"message", "Firebase initialization timed out after 10 seconds"}};
  EXPECT_EQ(analytics->events[0].properties.dump(), expected.dump());
}

TEST_F(ErrorReportingTest, ExpectedMessageIsCutTo300CharactersAndContextIsLeftOutWhenAbsent) {
  // The opening phrase makes the error expected. It adds 23 characters to the 400 x's, so the 423
  // in total must be cut to 300; the text is ASCII, so size() equals the character count.
  recordError(err(std::runtime_error("network is unreachable " + std::string(400, 'x'))));
  loop.runPending();
  ASSERT_EQ(analytics->events.size(), 1u);
  const auto& props = analytics->events[0].properties;
  // Without a context the key is missing altogether, not present with a null value.
  EXPECT_FALSE(props.contains("context"));
  EXPECT_EQ(props["message"].get<std::string>().size(), 300u);
}

TEST_F(ErrorReportingTest, UnexpectedErrorGoesToTheCrashReporterAndAsAnException) {
  // Capturing has to start before the error is recorded, or the log line checked at the end would
  // be missed.
  auto logs = DevLog::capture();
  recordError(err(std::runtime_error("boom")), frames(3, "unexpected_basic"), std::string("Note save failed"),
              ordered_json{{"fatal", true}, {"note_id", "n1"}});
  loop.runPending();
  ASSERT_EQ(crash->reports.size(), 1u);
  // The type name is expected without its std:: prefix.
  EXPECT_EQ(crash->reports[0].error, (ReportedError{"runtime_error", "boom"}));
  EXPECT_EQ(crash->reports[0].reason, "Note save failed");
  // Each extra entry becomes one "key: value" line in the order given. The context is not repeated
  // here because it travels as the reason.
  EXPECT_EQ(crash->reports[0].information, (std::vector<std::string>{"fatal: true", "note_id: n1"}));
  ASSERT_EQ(analytics->exceptions.size(), 1u);
  // In analytics the context is instead merged into the properties, ahead of the extra entries.
  EXPECT_EQ(analytics->exceptions[0].properties.dump(),
            (ordered_json{{"context", "Note save failed"}, {"fatal", true}, {"note_id", "n1"}}).dump());
  EXPECT_TRUE(analytics->events.empty());
  ASSERT_FALSE(logs.lines().empty());
  EXPECT_EQ(logs.lines()[0].name, "Note save failed");
  // rfind with position 0 is a prefix test, so whatever follows the message on that line does not
  // matter.
  EXPECT_EQ(logs.lines()[0].message.rfind("ERROR: boom", 0), 0u);
}

// The "context" entry in the extra data reaches only the analytics properties. The crash reason
// and the log name follow the context argument, which is absent here, so they are nullopt and
// "Error".
TEST_F(ErrorReportingTest, AdditionalContextEntryReplacesTheContextAndNoContextLogsUnderError) {
  auto logs = DevLog::capture();
  recordError(err(std::runtime_error("x")), frames(1, "context_override"), std::nullopt,
              ordered_json{{"context", "from data"}, {"n", 2}});
  loop.runPending();
  ASSERT_EQ(analytics->exceptions.size(), 1u);
  EXPECT_EQ(analytics->exceptions[0].properties.dump(), (ordered_json{{"context", "from data"}, {"n", 2}}).dump());
  EXPECT_EQ(crash->reports[0].reason, std::nullopt);
  EXPECT_EQ(logs.lines()[0].name, "Error");
}

TEST_F(ErrorReportingTest, StackOverflowTraceIsCutToFiftyFrames) {
  // Three traces separate the conditions: an overflow above the limit, an overflow exactly at it,
  // and a long trace from another kind of error, which must stay whole.
  recordError(err(StackOverflowError()), frames(120, "deep"));
  recordError(err(StackOverflowError()), frames(50, "exact"));
  recordError(err(std::runtime_error("not an overflow")), frames(120, "long"));
  loop.runPending();
  ASSERT_EQ(crash->reports.size(), 3u);
  const auto& cut = crash->reports[0].stack.lines;
  // Fifty frames, #0 to #49, plus the marker line make 51.
  ASSERT_EQ(cut.size(), 51u);
  EXPECT_EQ(cut[49], "#49 deep");
  EXPECT_EQ(cut[50], "... (truncated at 50 frames)");
  EXPECT_EQ(crash->reports[1].stack.lines.size(), 50u);
  EXPECT_EQ(crash->reports[2].stack.lines.size(), 120u);
}

TEST_F(ErrorReportingTest, ExceptionsAreCappedPerSignatureButCrashReportsAreNot) {
  for (int i = 0; i < 7; ++i) recordError(err(std::runtime_error("same")), frames(2, "per_signature_site"));
  // Same type and message as before, so only the trace can make this a new signature.
  recordError(err(std::runtime_error("same")), frames(2, "other_site"));
  loop.runPending();
  // All 7 + 1 reports arrive, which shows that the cap applies to analytics alone.
  EXPECT_EQ(crash->reports.size(), 8u);
  EXPECT_EQ(analytics->exceptions.size(), 6u);  // 5 of the first signature, 1 of the second
}

TEST_F(ErrorReportingTest, EmailsAndCredentialsAreBlankedInEverythingSent) {
  // The address has a plus sign and a two-part ending to test the whole pattern. In the link only
  // the value of code is replaced, while state stays, so the message remains useful for diagnosis.
  recordError(err(std::runtime_error("link for jane.doe+x@example.co.uk failed: https://a.b/cb?code=abc123&state=s1")),
              frames(1, "redaction"), std::string("Sign-in"),
              ordered_json{{"email", "bob@example.com"}, {"auth", "Bearer abc.def-ghi"}});
  // The network phrase sends this one down the expected route, so the event message is tested for
  // blanking too.
  recordError(err(std::runtime_error("offline: network is unreachable for ann@example.org")));
  loop.runPending();
  ASSERT_EQ(crash->reports.size(), 1u);
  EXPECT_EQ(crash->reports[0].error.message, "link for <email> failed: https://a.b/cb?code=<redacted>&state=s1");
  // The word Bearer is kept and only the token after it is replaced.
  EXPECT_EQ(crash->reports[0].information,
            (std::vector<std::string>{"email: <email>", "auth: Bearer <redacted>"}));
  EXPECT_EQ(analytics->exceptions[0].properties["email"], "<email>");
  ASSERT_EQ(analytics->events.size(), 1u);
  EXPECT_EQ(analytics->events[0].properties["message"], "offline: network is unreachable for <email>");
}

TEST_F(ErrorReportingTest, FailingSendsAreLoggedAndGoNoFurther) {
  auto logs = DevLog::capture();
  // Both targets fail for the first report; the second report below leaves only analytics failing.
  analytics->failCaptures = true;
  crash->throwOnRecord = true;
  // Collects errors that escape into the zone. It must stay empty, because a failed send that
  // surfaced as an uncaught error could itself be reported and fail again.
  std::vector<std::string> zoneErrors;
  runZonedGuarded(
      [&] { recordError(err(std::runtime_error("first")), frames(1, "failing_sends")); },
      [&](std::exception_ptr e, const StackTrace&) { zoneErrors.push_back(exceptionMessage(e)); });
  loop.runPending();
  EXPECT_TRUE(logs.contains("Failed to record error to Crashlytics: reporter offline"));
  // With the crash reporter working again, the next report shows that a refused capture is logged
  // on its own account.
  crash->throwOnRecord = false;
  runZonedGuarded(
      [&] { recordError(err(std::runtime_error("second")), frames(1, "failing_sends_2")); },
      [&](std::exception_ptr e, const StackTrace&) { zoneErrors.push_back(exceptionMessage(e)); });
  loop.runPending();
  EXPECT_TRUE(logs.contains("Failed to record error to PostHog: capture refused"));
  EXPECT_TRUE(zoneErrors.empty());
}

TEST_F(ErrorReportingTest, SignOutRaceErrorsAreDroppedOnlyWhileNobodyIsSignedIn) {
  bool signedIn = false;
  // Captures signedIn by reference, so changing the variable later in the test changes the answer
  // of the installed check.
  setSignedInCheck([&] { return signedIn; });
  const auto denied = err(FakeCloudError("cloud_firestore", "permission-denied", "Missing or insufficient permissions."));
  EXPECT_TRUE(isFirestoreSignOutRaceError(denied));
  // A platform exception with the code "unauthenticated" counts as well, not just the cloud error
  // type.
  EXPECT_TRUE(isFirestoreSignOutRaceError(err(ui::PlatformException("unauthenticated"))));
  // Being signed out is not enough: a not-found error is still a real one.
  EXPECT_FALSE(isFirestoreSignOutRaceError(err(FakeCloudError("cloud_firestore", "not-found", "x"))));
  recordStreamErrorUnlessSignOutRace(denied, frames(1, "race"), std::string("NotesRepository.watch"));
  loop.runPending();
  EXPECT_TRUE(crash->reports.empty());
  signedIn = true;
  EXPECT_FALSE(isFirestoreSignOutRaceError(denied));
  // The very same error and trace as before, so the sign-in state is the only difference. The
  // single report counted below comes from this call.
  recordStreamErrorUnlessSignOutRace(denied, frames(1, "race"), std::string("NotesRepository.watch"));
  loop.runPending();
  EXPECT_EQ(crash->reports.size(), 1u);
}

TEST_F(ErrorReportingTest, UploadErrorsAreCategorised) {
  // Absent and empty text both give unknown. The mixed-case rows show that letter case is ignored,
  // and the HTTP 500 row that a server's error reply does not count as a network failure.
  const std::vector<std::pair<std::optional<std::string>, UploadErrorCategory>> cases = {
      {std::nullopt, UploadErrorCategory::unknown},
      {std::string(""), UploadErrorCategory::unknown},
      {std::string("CONNECTION RESET while sending"), UploadErrorCategory::network},
      {std::string("NSURLErrorDomain -1009"), UploadErrorCategory::network},
      {std::string("HandshakeException: bad"), UploadErrorCategory::network},
      {std::string("DioException [sendTimeout]"), UploadErrorCategory::network},
      {std::string("HTTP 500 from storage"), UploadErrorCategory::unknown},
  };
  for (const auto& [text, expected] : cases) {
    // The string_view points into the string held by cases, which outlives the call. Absent text
    // is passed as nullopt rather than as an empty view, so both forms are tested.
    EXPECT_EQ(categorizeUploadError(text ? std::optional<std::string_view>(*text) : std::nullopt), expected)
        << text.value_or("<none>");
  }
}

TEST_F(ErrorReportingTest, RecordReportsReachRecordError) {
  // Connects the record layer's reporter hook to recordError; TearDown removes the connection
  // again.
  installRecordErrorReporter();
  reportRecordError(err(std::runtime_error("bad note record")), "NotesRepository.parse", nlohmann::json{{"id", "n9"}});
  loop.runPending();
  ASSERT_EQ(crash->reports.size(), 1u);
  // The location given by the record layer arrives as the reason, and its JSON data as "key:
  // value" lines with no quotes round strings.
  EXPECT_EQ(crash->reports[0].reason, "NotesRepository.parse");
  EXPECT_EQ(crash->reports[0].information, std::vector<std::string>{"id: n9"});
}

TEST(ExceptionEventFilterTest, NoiseAndCapsDecideWhichEventsAreKept) {
  // A fresh filter starts with nothing counted, and the checks below build on each other's counts,
  // so their order matters.
  ExceptionEventFilter filter;
  // Builds the smallest event the filter reads. A nullopt value leaves out the "value" key, and an
  // empty module leaves out the stack trace.
  auto event = [](const std::string& type, const std::optional<std::string>& value, const std::string& module) {
    ordered_json first = {{"type", type}};
    if (value) first["value"] = *value;
    if (!module.empty()) first["stacktrace"] = {{"frames", {{{"module", module}, {"function", "run"}}}}};
    return ordered_json{{"$exception_list", {first}}};
  };
  using D = ExceptionEventDecision;
  EXPECT_EQ(filter.evaluate(event("StateError", "SOCKETEXCEPTION: reset", "a")), D::drop);
  // "Source error" is noise only together with this type; the next line keeps the same text under
  // another one.
  EXPECT_EQ(filter.evaluate(event("PlaybackException", "Source error", "a")), D::drop);
  EXPECT_EQ(filter.evaluate(event("OtherException", "Source error", "a")), D::keep);
  EXPECT_EQ(filter.evaluate(event(std::string(ExceptionEventFilter::editorLocalizationsMissingType), std::nullopt, "")),
            D::drop);
  EXPECT_EQ(filter.evaluate(event("E", "PlatformException(channel-error, gone)", "a")), D::drop);
  // Events dropped as noise do not use up the allowance: of the five so far only OtherException
  // counts.
  EXPECT_EQ(filter.keptCount(), 1);

  // Five events of one signature are kept and the sixth is dropped.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(filter.evaluate(event("StateError", "bad", "m")), D::keep);
  EXPECT_EQ(filter.evaluate(event("StateError", "bad", "m")), D::drop);
  // The count is 6, not 5, so the event dropped by the cap is counted too. The earlier StateError
  // had module "a" and does not belong to this signature.
  EXPECT_EQ(filter.countFor("StateError|m:run"), 6);
  // Without frames the signature is the type and "|".
  EXPECT_EQ(filter.evaluate(event("NoStack", "x", "")), D::keep);
  EXPECT_EQ(filter.countFor("NoStack|"), 1);
  // An event with no exception list is kept and counted under the default type "Error".
  EXPECT_EQ(filter.evaluate(ordered_json{{"other", 1}}), D::keep);
  EXPECT_EQ(filter.countFor("Error|"), 1);

  // Eight are kept by now: 1 + 5 + 1 + 1. The loop adds 42 more, each with a new type so that the
  // cap per signature cannot interfere.
  int kept = filter.keptCount();
  for (int i = 0; kept < ExceptionEventFilter::maxKept; ++i) {
    ASSERT_EQ(filter.evaluate(event(std::string("T") + std::to_string(i), "x", "m")), D::keep);
    ++kept;
  }
  // This signature has not been seen before, so only the overall limit can explain the drop.
  EXPECT_EQ(filter.evaluate(event("Fresh", "x", "m")), D::drop);
  EXPECT_EQ(filter.keptCount(), 50);
}

}  // namespace
}  // namespace tess::app
