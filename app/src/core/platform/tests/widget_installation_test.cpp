/*
 * Tests the widget check, which asks the device what is installed, compares that with a flag in
 * the preferences and reports a change to analytics. The answer member is the device's next reply,
 * and check runs one full pass. The stored flag is what keeps a repeated answer from being
 * reported again.
 */
#include "tess/app/core/platform/widget_installation_service.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform_test_support.hpp"
#include "tess/runtime/dev_log.hpp"

namespace tess::app {
namespace {

using testing::CoreFixture;
using WidgetJson = nlohmann::json;

class WidgetInstallationTest : public ::testing::Test, public CoreFixture {
 protected:
  void SetUp() override {
    messenger.setMockMethodCallHandler(WidgetInstallationService::channelName,
                                       [this](const std::string& method, const WidgetJson&) {
                                         // Another method name raises an error, so a wrong call
                                         // cannot pass for a widget answer.
                                         if (method != "getInstalledWidgets") throw std::runtime_error("unexpected " + method);
                                         return answer;
                                       });
  }
  void check() { settle(container().read(widgetInstallationServiceProvider)->checkWidgetInstallation()); }
  // Starts as JSON null, which stands for no answer.
  WidgetJson answer;
};

TEST_F(WidgetInstallationTest, AFoundWidgetIsLoggedOnceUntilItIsRemovedAndAddedAgain) {
  answer = {{"is_installed", true}, {"installed_families", "systemSmall"}, {"widget_count", 1}};
  check();
  // The first pass stored the flag as true, so the same answer adds no second event.
  check();
  EXPECT_EQ(analytics->names(), std::vector<std::string>{"widget_installed_detected"});
  // ordered_json compares key order as well, so the properties must be written in this sequence.
  EXPECT_EQ(analytics->properties.back(),
            nlohmann::ordered_json({{"widget_installed", true}, {"widget_families", "systemSmall"}, {"widget_count", 1}}));
  EXPECT_EQ(store->getBool("widget_installed_local"), true);

  // Removed (absent fields read as nothing installed), then placed again.
  answer = WidgetJson::object();
  check();
  EXPECT_EQ(store->getBool("widget_installed_local"), false);
  // A removal updates the flag and the properties but logs no event; the count of 2 further down
  // is made up of the two installations.
  EXPECT_EQ(analytics->properties.back(),
            nlohmann::ordered_json({{"widget_installed", false}, {"widget_families", ""}, {"widget_count", 0}}));
  // The stored flag is false again, so this counts as a new installation, even with the families
  // left out.
  answer = {{"is_installed", true}, {"widget_count", 2}};
  check();
  EXPECT_EQ(analytics->names().size(), 2u);
  const auto* params = analytics->events.back().parameters();
  // parameters returns a pointer, so it is asserted before the lookups below dereference it.
  ASSERT_NE(params, nullptr);
  EXPECT_EQ((*params)["source"], "app_resume_check");
  EXPECT_EQ((*params)["widget_count"], 2);
}

TEST_F(WidgetInstallationTest, NoAnswerOrAMalformedOneChangesNothingAndNeverFails) {
  // Starting from true makes a mistake visible: an answer misread as "not installed" would turn
  // the flag to false and write properties.
  store->setBool("widget_installed_local", true).ignore();
  auto capture = DevLog::capture();
  answer = nullptr;
  check();
  // Text where a boolean belongs is an error that gets logged, whereas a missing field counts as
  // not installed.
  answer = {{"is_installed", "yes"}};
  check();
  EXPECT_TRUE(analytics->properties.empty());
  EXPECT_TRUE(analytics->events.empty());
  EXPECT_EQ(store->getBool("widget_installed_local"), true);
  EXPECT_TRUE(capture.contains("[WidgetInstallation] checkWidgetInstallation error: "));
}

}  // namespace
}  // namespace tess::app
