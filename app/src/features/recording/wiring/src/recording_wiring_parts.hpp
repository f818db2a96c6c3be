#pragma once
#include <vector>

#include "tess/state/provider.hpp"

namespace tess::app::recording {

// Note creation through the upload pipeline and the note-limit pre-check.
std::vector<Override> noteCreationOverrides();
// The Live Activity, the widget data, the notifications, the keep-awake switch and the battery
// over the device's channels.
std::vector<Override> deviceServiceOverrides();

}  // namespace tess::app::recording
