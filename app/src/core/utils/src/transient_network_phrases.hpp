#pragma once

#include <array>
#include <string_view>

namespace tess::app::detail {

// Lower-case phrases of transient network failures. Error reporting treats a failure whose text
// holds one as expected; the exception filter drops such exceptions as noise.
inline constexpr std::array<std::string_view, 21> kTransientNetworkPhrases = {
    "network connection was lost",
    "network is unreachable",
    "unable to resolve host",
    "no address associated",
    "host not found",
    "no route to host",
    "socketexception",
    "broken pipe",
    "connection timed out",
    "connection reset",
    "internet connection appears to be offline",
    "this is a most likely a transient condition",
    "unavailable: keepalive failed",
    "a tls error caused the secure connection to fail",
    "too_many_registrations",
    "firebase_functions/unavailable",
    "firebase_functions/deadline-exceeded",
    "firebase_functions/unknown",
    "firebase_messaging/unknown",
    "firebase_messaging/unavailable",
    "service_not_available",
};

}  // namespace tess::app::detail
