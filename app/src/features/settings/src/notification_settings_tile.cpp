#include "tess/app/features/settings/notification_settings_tile.hpp"

#include "settings_support.hpp"
#include "tess/app/core/platform/permission_coordinator.hpp"
#include "tess/app/features/notifications/notification_permission_notifier.hpp"
#include "tess/app/features/settings/settings_widgets.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/zone.hpp"
#include "tess/toolkit/basic.hpp"

namespace tess::app {

using namespace tess::ui;

namespace {

// The notification switch of the permission flow (it reports the change and sets the notifier's
// state), then the subtitle reads the device again.
void toggleNotifications(ProviderContainer* c) {
  c->read(notificationPermissionNotifierProvider.notifier())
      .toggleNotifications()
      .then([c] { c->invalidate(notificationDevicePermissionStatusProvider); })
      .ignore();
}

}  // namespace

// The row follows the permission notifier, which reads the device again at every return to the
// foreground: once notifications are allowed the row is gone.
WidgetPtr NotificationSettingsTile::build(BuildContext& context, WidgetRef& ref) const {
  const auto& l = su::text(context);
  const auto state = ref.watch(notificationPermissionNotifierProvider);
  const bool* granted = state.valueOrNull();
  if (granted && *granted && !state.isLoading()) return SizedBox::shrink();
  auto* c = &ProviderScope::containerOf(context);
  SettingsTile::Args row{.title = l.settings_enableNotifications(),
                         .leadingIcon = "bell",
                         .iconVariant = SettingsTileIconVariant::warning};
  if (state.hasError() && !granted) {
    row.subtitle = l.settings_error(exceptionMessage(state.error()));
    return SettingsTile(std::move(row));
  }
  if (!granted) {
    row.subtitle = l.settings_notificationsSubtitle();
    row.trailing = SizedBox({.width = 18, .height = 18, .child = CircularProgressIndicator()});
    return SettingsTile(std::move(row));
  }
  // Not allowed: the device's own answer tells whether only its settings can change it (the
  // usual subtitle while that is read).
  const auto device = ref.watch(notificationDevicePermissionStatusProvider);
  const PermissionStatus* status = device.valueOrNull();
  const bool refused = status && (*status == PermissionStatus::denied || *status == PermissionStatus::permanentlyDenied);
  row.subtitle = refused ? l.settings_notificationsSystemHint() : l.settings_notificationsSubtitle();
  row.onTap = [c] { toggleNotifications(c); };
  row.trailing = SettingsToggle(false, [c](bool) { toggleNotifications(c); });
  return SettingsTile(std::move(row));
}

}  // namespace tess::app
