#pragma once
// Page tests: boolean flags tied to the screens on which their effect shows, so that each
// screen-view event names the tests active for the user.

#include <string>
#include <vector>

#include "tess/state/provider.hpp"

namespace tess::app {

template <class T>
class FeatureFlag;

struct TestDefinition {
  std::string testName;  // by convention the key of the test's flag
  std::vector<std::string> routes;
};

struct ExperimentDefinitions {
  static const std::vector<TestDefinition>& all();
};

class PageTestService {
 public:
  explicit PageTestService(Ref ref) : ref_(std::move(ref)) {}
  // The enabled tests applying to a route name (exact comparison), in definition order; reads
  // flags without subscribing.
  std::vector<std::string> getEnabledTestsForRoute(const std::string& routeName) const;

  // Exposed for tests: the definitions and name-to-flag map the service uses.
  using FlagLookup = const FeatureFlag<bool>* (*)(const std::string& testName);
  std::vector<std::string> enabledTests(const std::string& routeName, const std::vector<TestDefinition>& definitions,
                                        FlagLookup lookup) const;
  static const FeatureFlag<bool>* flagForTest(const std::string& testName);

 private:
  Ref ref_;
};

// Disposed when nobody uses it.
extern const Provider<std::shared_ptr<PageTestService>> pageTestServiceProvider;

}  // namespace tess::app
