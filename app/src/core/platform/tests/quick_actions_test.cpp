/*
 * Tests how home screen shortcuts are registered and carried out. The manager sends its items over
 * a channel and gets the chosen one back on the same channel, or straight through handle in the
 * tests. The host callbacks append to calls, so each test can compare what was started with the
 * analytics events and the log. Recording and uploading depend on a navigator context and the
 * ready flag, while feedback runs without either.
 */
#include "tess/app/core/platform/quick_actions_manager.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform_test_support.hpp"
#include "tess/runtime/dev_log.hpp"

namespace tess::app {
namespace {

using namespace std::chrono_literals;
using testing::CoreFixture;
using testing::FakeRootNavigation;

class QuickActionsTest : public ::testing::Test, public CoreFixture {
 protected:
  void SetUp() override {
    // Reads the member at call time, so a test can change ready after SetUp.
    quickHost->isReady = [this] { return ready; };
    quickHost->startRecording = [this](const std::string& source) {
      calls.push_back("record:" + source);
      return Future<void>::value();
    };
    quickHost->showImportSheet = [this](ui::BuildContext&) {
      calls.push_back("import");
      return Future<void>::value();
    };
    quickHost->sendSupportEmail = [this](const std::string& intro) {
      calls.push_back("mail:" + intro);
      return Future<void>::value();
    };
    // Pushed in SetUp, ahead of the first manager() call, which builds the container.
    extraOverrides.push_back(quickActionHostProvider.overrideWithValue(quickHost));
    messenger.setMockMethodCallHandler("tessivane/quick_actions", [this](const std::string& m, const nlohmann::json& a) {
      registered.push_back(m + " " + a.dump());
      return nlohmann::json();
    });
  }
  std::shared_ptr<QuickActionsManager> manager() { return container().read(quickActionsManagerProvider); }

  std::shared_ptr<QuickActionHost> quickHost = std::make_shared<QuickActionHost>();
  bool ready = true;
  std::vector<std::string> calls;
  std::vector<std::string> registered;
};

TEST_F(QuickActionsTest, RegistersThreeItemsAndHandlesLaunches) {
  navigation->context = FakeRootNavigation::someContext();
  settle(manager()->initializeQuickActions());
  // All the items travel in a single call. The expected text has its keys in alphabetical order
  // because nlohmann::json sorts object keys when it dumps.
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0],
            R"(setItems {"items":[{"icon":"ic_quick_record","localizedTitle":"Start Recording","type":"record"},)"
            R"({"icon":"ic_quick_upload","localizedTitle":"Upload Files","type":"upload_files"},)"
            R"({"icon":"ic_quick_feedback","localizedTitle":"Something wrong?","type":"feedback"}]})");
  // The device reports a chosen shortcut on the same channel.
  settle(messenger.handlePlatformCall("tessivane/quick_actions", "launch", {{"type", "upload_files"}}));
  EXPECT_EQ(calls, std::vector<std::string>{"import"});
  EXPECT_EQ(analytics->names(), std::vector<std::string>{"quick_action_upload_files_clicked"});
}

TEST_F(QuickActionsTest, RecordWaitsForTheNavigator) {
  auto run = manager()->handle("record");
  loop.runPending();
  loop.elapse(2s);
  // Two seconds without a navigator start nothing, but the request is kept waiting and not
  // dropped.
  EXPECT_TRUE(calls.empty());
  navigation->context = FakeRootNavigation::someContext();
  // The new context is noticed within 100 ms, and the recording starts with "quick_action" as its
  // source.
  loop.elapse(100ms);
  ASSERT_TRUE(run.isCompleted());
  EXPECT_EQ(calls, std::vector<std::string>{"record:quick_action"});
  EXPECT_EQ(analytics->names(), std::vector<std::string>{"quick_action_record_clicked"});
}

TEST_F(QuickActionsTest, NotReadyOnlyOpensTheAppAndFeedbackNeedsNothing) {
  ready = false;
  auto capture = DevLog::capture();
  auto record = manager()->handle("record");
  loop.runPending();
  // Long enough for the wait for a navigator to run out, since no context is set.
  loop.elapse(5100ms);
  ASSERT_TRUE(record.isCompleted());
  EXPECT_TRUE(capture.contains("QuickAction: not ready for record \xE2\x80\x94 opening app only"));
  navigation->context = FakeRootNavigation::someContext();
  // With a context there is nothing to wait for, so settle is enough and ready alone decides the
  // outcome.
  settle(manager()->handle("upload_files"));
  EXPECT_TRUE(capture.contains("QuickAction: not ready for upload \xE2\x80\x94 opening app only"));
  EXPECT_TRUE(calls.empty());
  // Taking the context away again proves the point: feedback that waited for one would make settle
  // throw.
  navigation->context = nullptr;
  settle(manager()->handle("feedback"));
  EXPECT_EQ(calls, std::vector<std::string>{"mail:Describe your issue here:"});
  // An unknown type is logged but adds no analytics event, hence three names for four calls.
  settle(manager()->handle("bogus"));
  EXPECT_TRUE(capture.contains("Unknown shortcut type: bogus"));
  EXPECT_EQ(analytics->names(), (std::vector<std::string>{"quick_action_record_clicked",
                                                          "quick_action_upload_files_clicked",
                                                          "quick_action_feedback_clicked"}));
}

}  // namespace
}  // namespace tess::app
