#pragma once
// Whether the user has put the app's recording widget on the home screen: asked of the device,
// recorded as analytics user properties and in "widget_installed_local", and logged the moment a
// widget is first found.

#include <memory>

#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"
#include "tess/state/ref.hpp"

namespace tess::ui {
class BinaryMessenger;
}

namespace tess::app {

class WidgetInstallationService : public std::enable_shared_from_this<WidgetInstallationService> {
 public:
  static constexpr const char* channelName = "com.velmoro/widget_installation";

  explicit WidgetInstallationService(Ref ref, ui::BinaryMessenger* messenger = nullptr)
      : ref_(std::move(ref)), messenger_(messenger) {}

  // Never fails: any failure is logged and ends the check.
  Future<void> checkWidgetInstallation();

 private:
  Future<void> check();
  Ref ref_;
  ui::BinaryMessenger* messenger_;
};

extern const Provider<std::shared_ptr<WidgetInstallationService>> widgetInstallationServiceProvider;

}  // namespace tess::app
