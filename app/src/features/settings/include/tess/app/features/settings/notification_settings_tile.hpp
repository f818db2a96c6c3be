#pragma once
// The settings row that offers to turn notifications on: hidden once they are allowed; while the
// device refuses them it points to the device settings; a tap (or its switch) asks for them.

#include "tess/toolkit/consumer.hpp"

namespace tess::app {

class NotificationSettingsTile : public ui::ConsumerWidget {
 public:
  NotificationSettingsTile() : ConsumerWidget(ui::ValueKey("notification-settings-tile")) {}
  ui::WidgetPtr build(ui::BuildContext& context, ui::WidgetRef& ref) const override;
};

}  // namespace tess::app
