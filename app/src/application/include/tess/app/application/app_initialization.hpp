#pragma once
// The start-up sequence run behind the splash: awaited steps in a fixed order, progress in ninths,
// the per-step timing record, and the work left to finish on its own once the first screen shows.

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "tess/runtime/clock.hpp"
#include "tess/runtime/duration.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/async_provider.hpp"
#include "tess/state/notifier.hpp"

namespace tess::app {

// One stopwatch per measured span. Created with the holder and never reset, so a retried run
// carries on from the earlier elapsed times.
struct AppInitializationTime {
  Stopwatch total;
  Stopwatch firebase;
  Stopwatch auth;
  Stopwatch deepLinkListener;
  Stopwatch shareExtension;
  Stopwatch appsflyer;
  Stopwatch postHog;
  Stopwatch postHogFeatureFlags;
};

// The start-up progress, 0..1, set to n/9 at fixed points of the run.
class AppInitializationProgress : public Notifier<double> {
 public:
  double build() override { return 0.0; }
  void set(double value) { setState(value); }
};

// The message of the cloud start-up time-out.
inline constexpr const char* kFirebaseTimeoutMessage = "Firebase initialization timed out after 10 seconds";
inline constexpr Duration kFirebaseInitTimeout = std::chrono::seconds(10);

class AppInitialization : public AsyncNotifier<void> {
 public:
  // The run: ends with data (done) or an error (failed).
  Future<void> build() override;
  // Runs the whole sequence again on the same holder.
  void retry();

  double progress() const { return progress_; }
  const AppInitializationTime& timing() const { return *timing_; }

 private:
  template <class T>
  Future<T> timed(Stopwatch& watch, std::function<Future<T>()> step);
  void updateProgress(int ninths);

  Future<void> initializeFirebase();
  Future<std::optional<std::string>> initializeAuth();
  Future<void> initializePostHog();
  Future<bool> cachePostHogFeatureFlags();
  Future<void> initializeDeepLinkListener();
  Future<void> initializeShareExtension();
  Future<void> initializeAppsflyer();
  Future<void> setThirdPartyIdsInPostHog();
  Future<void> initializeOnboarding();
  Future<void> initializeBackgroundServices();
  Future<void> setDisplayUserProperties();

  std::shared_ptr<AppInitializationTime> timing_ = std::make_shared<AppInitializationTime>();
  double progress_ = 0.0;
  // Subscriptions and one-shot set-ups already made in this container: a retried run does not
  // make them twice.
  std::set<std::string> doneOnce_;
};

extern const AsyncNotifierProvider<AppInitialization> appInitializationProvider;
// Recomputed on every progress update (disposed when nobody watches it).
extern const NotifierProvider<AppInitializationProgress> appInitializationProgressProvider;

}  // namespace tess::app
