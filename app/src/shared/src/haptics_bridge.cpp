/*
 * Maps a banner kind to at most one haptic call; as the switch has no default, a kind without a
 * case plays nothing.
 */
#include "haptics_bridge.hpp"

#include <tess/app/ui_kit/utils/app_haptics.hpp>

namespace tess::app::shared_detail {

void playBannerHaptic(BannerKind kind) {
  switch (kind) {
    case BannerKind::error: AppHaptics::error(); break;
    case BannerKind::success: AppHaptics::success(); break;
    case BannerKind::warning: AppHaptics::warning(); break;
    case BannerKind::info:
    case BannerKind::importing: break;
  }
}

}  // namespace tess::app::shared_detail
