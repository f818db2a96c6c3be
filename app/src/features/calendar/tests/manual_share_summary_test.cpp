/*
 * Drives ManualShareSummary against a fake functions backend and a fake event loop. share() hands
 * back a future at once, and the tests run the loop before reading its outcome. One test maps
 * backend refusals to outcomes; the other covers overlapping shares and the reload after success.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/features/calendar/manual_share_summary.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

using SummaryJson = nlohmann::ordered_json;

TEST(ManualShareSummaryTest, RefusalsBecomeOutcomes) {
  struct Case {
    std::string code;
    nlohmann::json details;
    ManualShareOutcome expected;
  };
  // A wait is taken from the details only when it is a whole number: 30 gives 30, while "soon" and
  // 12.5 both give 60. For failed-precondition the reason picks the outcome, and permission-denied
  // passes its code on in a generic error.
  const std::vector<Case> cases = {
      {"resource-exhausted", {{"retryAfterSeconds", 30}}, ManualShareThrottled{30}},
      {"resource-exhausted", {{"retryAfterSeconds", "soon"}}, ManualShareThrottled{60}},
      {"resource-exhausted", {{"retryAfterSeconds", 12.5}}, ManualShareThrottled{60}},
      {"failed-precondition", {{"reason", "summaryNotReady"}}, ManualShareSummaryNotReady{}},
      {"failed-precondition", {{"reason", "noCalendarEvent"}}, ManualShareCalendarEventMissing{}},
      {"permission-denied", nullptr, ManualShareGenericError{std::string("permission-denied"), std::nullopt}},
  };
  for (const auto& c : cases) {
    // Declared before the service and the holder, so it is destroyed after them.
    FakeEventLoop loop;
    auto fake = std::make_shared<cloud::FakeFunctions>();
    fake->on("sendNoteSummaryEmail", [&](const SummaryJson&) -> SummaryJson { throw cloud::FunctionsException(c.code, "refused", c.details); });
    std::vector<std::string> logged;
    ManualShareSummary::Dependencies d;
    d.functions = std::make_shared<const FirebaseFunctionsService>(fake, FunctionsLocale{"en", ""}, [] { return "1.0.0"; },
                                                                    [](std::exception_ptr, const std::string&, nlohmann::json) {});
    d.logEvent = [&](const LoggingEvent& e) { logged.push_back(e.name()); };
    ManualShareSummary holder(d, "n1", "a@x.org");
    auto f = holder.share();
    loop.runPending();
    EXPECT_EQ(f.get(), c.expected) << c.code << " " << c.details.dump();
    // A refusal must release the busy state too, or the holder could not share again.
    EXPECT_FALSE(holder.busy());
    // Each refused share logs two events, whichever refusal it was.
    EXPECT_EQ(logged.size(), 2u);
  }
}

TEST(ManualShareSummaryTest, OneShareAtATimeAndSuccessReloadsTheNote) {
  FakeEventLoop loop;
  auto fake = std::make_shared<cloud::FakeFunctions>();
  int calls = 0;
  fake->on("sendNoteSummaryEmail", [&](const SummaryJson& d) {
    ++calls;
    EXPECT_EQ(d["recipientEmail"], "a@x.org");
    // A null answer still counts as success; the outcome does not depend on a body.
    return SummaryJson(nullptr);
  });
  std::vector<std::string> reloaded;
  ManualShareSummary::Dependencies d;
  d.functions = std::make_shared<const FirebaseFunctionsService>(fake, FunctionsLocale{"en", ""}, [] { return "1.0.0"; },
                                                                  [](std::exception_ptr, const std::string&, nlohmann::json) {});
  d.reloadNote = [&](const std::string& id) { reloaded.push_back(id); };
  ManualShareSummary holder(d, "n1", "a@x.org");
  auto first = holder.share();
  // Called before the loop has run, so the first share is still pending. This one resolves to
  // "in_progress" and never reaches the backend, hence one call and one reload below.
  auto second = holder.share();
  EXPECT_TRUE(holder.busy());
  loop.runPending();
  EXPECT_EQ(first.get(), ManualShareOutcome(ManualShareSuccess{}));
  EXPECT_EQ(second.get(), ManualShareOutcome(ManualShareGenericError{std::nullopt, std::string("in_progress")}));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(reloaded, std::vector<std::string>{"n1"});
}

}  // namespace
}  // namespace tess::app
