#pragma once

#include "tess/app/shared/notifications/global_notification_manager.hpp"

namespace tess::app::shared_detail {

// The app haptic of a banner kind: error, success and warning patterns; none for the others.
void playBannerHaptic(BannerKind kind);

}  // namespace tess::app::shared_detail
