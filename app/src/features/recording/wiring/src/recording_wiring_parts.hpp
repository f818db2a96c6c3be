#pragma once
#include <vector>

#include "tess/state/provider.hpp"

namespace tess::app::recording {

// Note creation through the upload pipeline and the note-limit pre-check.
std::vector<Override> noteCreationOverrides();

}  // namespace tess::app::recording
