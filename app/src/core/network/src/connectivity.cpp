#include "tess/app/core/network/connectivity.hpp"

#include <algorithm>

#include "tess/runtime/errors.hpp"
#include "tess/state/ref.hpp"

namespace tess::app {

bool isOfflineReport(const ConnectivityReport& report) {
  return std::all_of(report.begin(), report.end(), [](ConnectivityKind k) { return k == ConnectivityKind::none; });
}

namespace {

struct StatusForwarding {
  std::optional<StreamSubscription<ConnectivityReport>> changes;
  bool cancelled = false;
};

Future<void> forwardReports(StreamController<bool> controller, std::shared_ptr<ConnectivityService> service,
                            std::shared_ptr<StatusForwarding> state) {
  try {
    ConnectivityReport first = co_await service->checkConnectivity();
    if (state->cancelled) co_return;
    controller.add(isOfflineReport(first));
  } catch (...) {
    if (state->cancelled) co_return;
    controller.addError(std::current_exception());
  }
  if (state->cancelled) co_return;
  state->changes = service->onConnectivityChanged().listen(
      [controller](ConnectivityReport report) mutable { controller.add(isOfflineReport(report)); },
      [controller](std::exception_ptr error) mutable { controller.addError(error); },
      [controller]() mutable { controller.close().ignore(); });
}

}  // namespace

Stream<bool> connectivityStatus(std::shared_ptr<ConnectivityService> service) {
  StreamController<bool> controller;
  auto state = std::make_shared<StatusForwarding>();
  controller.onListen([controller, service, state] { forwardReports(controller, service, state).ignore(); });
  controller.onCancel([state] {
    state->cancelled = true;
    if (state->changes) return state->changes->cancel();
    return Future<void>::value();
  });
  return controller.stream();
}

const Provider<std::shared_ptr<ConnectivityService>> connectivityServiceProvider(
    [](Ref&) -> std::shared_ptr<ConnectivityService> { throw StateError("No connectivity service is installed"); },
    {.name = "connectivityServiceProvider"});

const StreamProvider<bool> connectivityStatusProvider(
    [](Ref ref) { return connectivityStatus(ref.watch(connectivityServiceProvider)); },
    {.name = "connectivityStatusProvider"});

namespace {
// Loading and failures count as online.
bool offlineOf(const AsyncValue<bool>& value) { return value.hasValue() && !value.hasError() && value.value(); }
}  // namespace

bool OfflineBannerController::build() {
  ref().listen(connectivityStatusProvider, [this](const AsyncValue<bool>*, const AsyncValue<bool>& next) {
    accept(offlineOf(next));
  });
  AsyncValue<bool> current = AsyncValue<bool>::loading();
  try {
    current = ref().read(connectivityStatusProvider);
  } catch (...) {
  }
  lastAccepted_ = offlineOf(current);
  return lastAccepted_;
}

void OfflineBannerController::accept(bool offline) {
  if (offline == lastAccepted_) return;
  lastAccepted_ = offline;
  setState(offline);
}

void OfflineBannerController::dismiss() { setState(false); }

const NotifierProvider<OfflineBannerController> offlineBannerControllerProvider({.name = "offlineBannerControllerProvider"});

}  // namespace tess::app
