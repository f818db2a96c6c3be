#pragma once
// The connectivity state: whether the device is offline, from the platform's reports of active
// network kinds, and the holder that decides whether the offline banner is shown.
#include <memory>
#include <vector>

#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/state/async_provider.hpp"
#include "tess/state/notifier.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

enum class ConnectivityKind { wifi, mobile, ethernet, vpn, bluetooth, satellite, other, none };
using ConnectivityReport = std::vector<ConnectivityKind>;

// Offline when the report is empty or every entry is none.
bool isOfflineReport(const ConnectivityReport& report);

// The platform's connectivity service.
class ConnectivityService {
 public:
  virtual ~ConnectivityService() = default;
  virtual Future<ConnectivityReport> checkConnectivity() = 0;
  virtual Stream<ConnectivityReport> onConnectivityChanged() = 0;
};

// The platform service; the host overrides it (without one the stream fails, which reads online).
extern const Provider<std::shared_ptr<ConnectivityService>> connectivityServiceProvider;

// true = offline: the current report first, then every change (equal values not filtered).
Stream<bool> connectivityStatus(std::shared_ptr<ConnectivityService> service);
extern const StreamProvider<bool> connectivityStatusProvider;

// Whether the offline banner should be visible. After a dismissal it stays hidden until an
// online value is followed by a new offline one.
class OfflineBannerController : public Notifier<bool> {
 public:
  bool build() override;
  void dismiss();

 private:
  void accept(bool offline);
  bool lastAccepted_ = false;
};

extern const NotifierProvider<OfflineBannerController> offlineBannerControllerProvider;

}  // namespace tess::app
