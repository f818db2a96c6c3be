#pragma once

#include <string>

#include "tess/runtime/future.hpp"

namespace tess {
class ProviderContainer;
}

namespace tess::app::recording {

// The recording links of the widget, the Control and the Live Activity:
// "tessivanewidget://app/home/recording", optionally with "?action=" and "start", "pause" or
// "resume" (and "noteTitle", "eventId"). Any link whose path holds "/home/recording" is one.
bool isRecordingLink(const std::string& url);

// Acts on a recording link: "start" resumes a paused recording or starts one; "pause" and
// "resume" toggle the pause (or start) when pausing is on, and do nothing when it is off; then
// the recording screen is shown. A failure shows the microphone-in-use banner instead.
Future<void> handleRecordingLink(ProviderContainer& container, std::string url);

}  // namespace tess::app::recording
