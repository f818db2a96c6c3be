#pragma once

#include <string>

namespace tess::app {

// Keys of the outside services. They come from the build configuration (CMake cache settings
// TESS_POSTHOG_API_KEY, TESS_APPSFLYER_DEV_KEY, TESS_EVENT_SERVICE_API_KEY) or, overriding
// them, from environment variables of the same names; never from source. Empty when unset.
// Never log them.
struct Env {
  static std::string posthogApiKey();
  static std::string appsflyerDevKey();
  static std::string orviEventServiceApiKey();
};

}  // namespace tess::app
