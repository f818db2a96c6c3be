#pragma once
// The update prompts: hard and soft updates from the remote minimum versions, the recommended
// update from the store's public lookup, and opening the store page.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tess/runtime/duration.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/async_provider.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

// Where the app finds its store listing. The lookup address is a setting (the local set-up
// points it at the back end's "/store" route).
struct StoreConfig {
  std::string lookupBaseUrl;  // GET <lookupBaseUrl>/lookup?bundleId=<bundleId>
  std::string bundleId = "com.velmoro.tessivane";
  std::string storePageUrl = "https://apps.apple.com/app/id0000000000";
  bool operator==(const StoreConfig&) const = default;
};
extern const Provider<StoreConfig> storeConfigProvider;

// The running app's version as the platform's app information reports it.
extern const Provider<std::function<Future<std::string>()>> appVersionReaderProvider;

struct HttpGetResult {
  int status = 0;
  std::string body;
  std::string contentType;  // the "Content-Type" header; empty when absent
};
// One GET with a time-out (fails with TimeoutException when it runs out).
using HttpGet = std::function<Future<HttpGetResult>(const std::string& url, Duration timeout)>;
// Plain HTTP on this machine's event loop (the AsioEventLoop that runs the app).
Future<HttpGetResult> loopbackHttpGet(const std::string& url, Duration timeout);
// A GET whose body is streamed into `file`; fails unless the answer is 200 (the file may then hold
// part of a body).
Future<void> loopbackHttpDownload(const std::string& url, const std::filesystem::path& file, Duration timeout);
// A HEAD request: the answer's status (its body, if any, is not read); fails as the GET does.
Future<int> loopbackHttpHead(const std::string& url, Duration timeout);
extern const Provider<HttpGet> httpGetProvider;

// Opens the app's store page in the external application; false when it did not open or failed.
using StoreOpener = std::function<Future<bool>()>;
extern const Provider<StoreOpener> storeOpenerProvider;
// The app's store page through the device's URL channel.
Future<bool> openAppStore(const std::string& storePageUrl);

struct StoreUpdateCheck {
  bool updateAvailable = false;
  std::optional<std::string> latestVersion;
  bool operator==(const StoreUpdateCheck&) const = default;
};

class StoreVersionService {
 public:
  StoreVersionService(HttpGet get, StoreConfig config) : get_(std::move(get)), config_(std::move(config)) {}
  static constexpr Duration lookupTimeout = std::chrono::seconds(5);
  // The store's latest version, or none.
  Future<std::optional<std::string>> fetchIosLatestVersion();
  // Never fails: any failure gives {false, none}.
  Future<StoreUpdateCheck> check(const std::string& currentVersion);

 private:
  HttpGet get_;
  StoreConfig config_;
};
extern const Provider<std::shared_ptr<StoreVersionService>> storeVersionServiceProvider;

struct ForceUpdateState {
  bool hard = false;
  bool soft = false;
  bool operator==(const ForceUpdateState&) const = default;
};

class ForceUpdateNotifier : public AsyncNotifier<ForceUpdateState> {
 public:
  ~ForceUpdateNotifier() override;
  Future<ForceUpdateState> build() override;
  // On every return to the foreground: the soft decision again (the hard one stays).
  void refreshSoft();
  void markSoftShown();
  void logHardShown();
  void dismissSoft();
  Future<bool> openStore();

  const std::string& currentVersion() const { return currentVersion_; }

 private:
  void readThresholds();
  bool evaluateSoft() const;
  void unregister();

  std::string currentVersion_;
  std::string hardMinimum_;
  std::string softMinimum_;
  bool hardLogged_ = false;
  bool hard_ = false;
  bool softHandled_ = false;
  bool hardDecided_ = false;
  std::shared_ptr<void> observer_;
};
extern const AsyncNotifierProvider<ForceUpdateNotifier> forceUpdateNotifierProvider;

class RecommendedUpdateNotifier : public AsyncNotifier<bool> {
 public:
  Future<bool> build() override;
  void logShown();
  Future<bool> openStore();

 private:
  std::string currentVersion_;
  std::optional<std::string> latestVersion_;
  bool shownLogged_ = false;
  std::uint64_t checks_ = 0;  // builds started, so that a superseded one stops early
};
extern const AsyncNotifierProvider<RecommendedUpdateNotifier> recommendedUpdateNotifierProvider;

}  // namespace tess::app
