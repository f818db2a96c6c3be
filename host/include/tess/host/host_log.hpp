#pragma once

#include <string_view>

namespace tess::host {

// One line of the host's own log (standard error, or the developer log's capture in tests).
void hostLog(std::string_view message);

} // namespace tess::host
