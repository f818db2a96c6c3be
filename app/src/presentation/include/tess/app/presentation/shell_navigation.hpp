#pragma once
// What the core services reach of the shell: the root navigation on the router's navigator and
// the remote app actions' host with the app's routes (links "tessivane://navigate?route=…").

#include <vector>

#include "tess/state/provider.hpp"

namespace tess::app {

std::vector<Override> shellNavigationOverrides();

}  // namespace tess::app
