#pragma once
// The signed-in user's usage counts from the back end, fetched once per run (and again after an
// invalidation or a change of user), and the card and sheet that show them.

#include <memory>
#include <string>
#include <utility>

#include "tess/app/core/network/firebase_function_response.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/async_provider.hpp"
#include "tess/state/provider.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

class AppLocalizations;
class FirebaseFunctionsService;

// The back end's usage counts of a user: the response when it reports success, else a failure
// carrying its "error".
class StatsRepository {
 public:
  explicit StatsRepository(std::shared_ptr<const FirebaseFunctionsService> functions) : functions_(std::move(functions)) {}
  Future<UsageStatsResponse> getUsageStats(const std::string& userId) const;

 private:
  std::shared_ptr<const FirebaseFunctionsService> functions_;
};
extern const Provider<std::shared_ptr<const StatsRepository>> statsRepositoryProvider;

// The counts of the signed-in user; an error without one ("User not authenticated") or when the
// back end answers without success (its "error").
extern const FutureProvider<UsageStatsResponse> cachedUsageStatsProvider;

// 1.3 → "1h30m", 0.45 → "45m", 2.0 → "2h" (the fraction is read as hundredths).
std::string formatTimeSaved(const AppLocalizations& l, double timeSaved);

// The card: a spinner while loading, a small gap after a failure, the empty hero or the counts.
ui::WidgetPtr UsageStats();

// The stats sheet opened from the settings: logs, refreshes the counts and shows the card.
Future<void> showStatsFromSettings(ProviderContainer& container);

}  // namespace tess::app
