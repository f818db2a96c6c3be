/*
 * Looks up each service key by name in the process environment on every call and falls back to the
 * value compiled into this file.
 */
#include "tess/app/core/utils/env.hpp"

#include <cstdlib>

// The build configuration passes the values to this file only.
#ifndef TESS_POSTHOG_API_KEY
#define TESS_POSTHOG_API_KEY ""
#endif
#ifndef TESS_APPSFLYER_DEV_KEY
#define TESS_APPSFLYER_DEV_KEY ""
#endif
#ifndef TESS_EVENT_SERVICE_API_KEY
#define TESS_EVENT_SERVICE_API_KEY ""
#endif

namespace tess::app {

namespace {
std::string setting(const char* name, const char* built) {
  // A variable that is set but empty counts as unset. The text is copied into the result, so later
  // environment changes leave it intact.
  if (const char* value = std::getenv(name); value && *value) return value;
  return built;
}
}  // namespace

std::string Env::posthogApiKey() { return setting("TESS_POSTHOG_API_KEY", TESS_POSTHOG_API_KEY); }
std::string Env::appsflyerDevKey() { return setting("TESS_APPSFLYER_DEV_KEY", TESS_APPSFLYER_DEV_KEY); }
std::string Env::orviEventServiceApiKey() {
  return setting("TESS_EVENT_SERVICE_API_KEY", TESS_EVENT_SERVICE_API_KEY);
}

}  // namespace tess::app
