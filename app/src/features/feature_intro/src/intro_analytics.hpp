#pragma once
#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/logging/logging_event.hpp"

namespace tess::app {

// Analytics is best effort: neither a missing pipeline nor a failed send stops a prompt.
template <class R>
void logIntroEvent(R& ref, const LoggingEvent& event) {
  try {
    if (auto analytics = ref.read(coreAnalyticsProvider))
      analytics->logEvent(event).catchError([](std::exception_ptr) {}).ignore();
  } catch (const std::exception&) {
  }
}

}  // namespace tess::app
