#pragma once
// What analytics reads from outside: the cloud layer's clients (installed by the app's entry
// through overrides) and the signed-in user as analytics follows it.

#include <memory>
#include <optional>
#include <string>

#include "tess/state/notifier.hpp"
#include "tess/state/provider.hpp"

namespace tess::cloud {
class Analytics;
class Attribution;
class ProductAnalytics;
}  // namespace tess::cloud

namespace tess::app {

// The clients. Reading one that was not installed fails with a state error.
extern const Provider<std::shared_ptr<cloud::Analytics>> firebaseAnalyticsClientProvider;
extern const Provider<std::shared_ptr<cloud::ProductAnalytics>> productAnalyticsClientProvider;
extern const Provider<std::shared_ptr<cloud::Attribution>> attributionClientProvider;

// The signed-in user as the analytics services see it.
struct AnalyticsUser {
  std::string uid;
  std::optional<std::string> displayName;
  std::optional<std::string> email;
  bool operator==(const AnalyticsUser&) const = default;
};

// The signed-in user, none when signed out. The sign-in notifier mirrors each change of its
// state here (read(analyticsUserProvider.notifier()).setState(user)); the pipeline and the
// product-analytics service listen to it with the previous and the next user.
extern const StateProvider<std::optional<AnalyticsUser>> analyticsUserProvider;

}  // namespace tess::app
