/*
 * Lists the tests that are switched on for a route. A definition names a test and its routes, and
 * a separate table links the test name to a boolean flag, so a new test needs an entry in both
 * places. The result keeps the order of the definitions.
 */
#include "tess/app/core/flags/page_test_service.hpp"

#include <algorithm>
#include <map>

#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"

namespace tess::app {

const std::vector<TestDefinition>& ExperimentDefinitions::all() {
  static const std::vector<TestDefinition> definitions{
      {"youtube_note_enabled", {"home"}},
  };
  return definitions;
}

const FeatureFlag<bool>* PageTestService::flagForTest(const std::string& testName) {
  static const std::map<std::string, const FeatureFlag<bool>*> testNameToFlag{
      {"youtube_note_enabled", &AppFlags::youtubeNoteEnabled},
  };
  auto it = testNameToFlag.find(testName);
  // An unknown name gives null, which enabledTests treats as not enabled.
  return it == testNameToFlag.end() ? nullptr : it->second;
}

std::vector<std::string> PageTestService::getEnabledTestsForRoute(const std::string& routeName) const {
  return enabledTests(routeName, ExperimentDefinitions::all(), &PageTestService::flagForTest);
}

// Definitions and lookup are parameters, so the selection can run on other tables than the
// built-in ones.
std::vector<std::string> PageTestService::enabledTests(const std::string& routeName,
                                                       const std::vector<TestDefinition>& definitions,
                                                       FlagLookup lookup) const {
  std::vector<std::string> enabled;
  for (const auto& definition : definitions) {
    // The route is checked before the flag is read, because reading an exposure-tracked flag
    // reports an exposure; tests of other routes must not cause one.
    if (std::find(definition.routes.begin(), definition.routes.end(), routeName) == definition.routes.end()) continue;
    const FeatureFlag<bool>* flag = lookup(definition.testName);
    if (!flag) continue;
    if (readFlag(ref_, *flag)) enabled.push_back(definition.testName);
  }
  return enabled;
}

const Provider<std::shared_ptr<PageTestService>> pageTestServiceProvider =
    Provider<std::shared_ptr<PageTestService>>::autoDispose(
        [](Ref& ref) { return std::make_shared<PageTestService>(ref); }, {.name = "pageTestServiceProvider"});

}  // namespace tess::app
