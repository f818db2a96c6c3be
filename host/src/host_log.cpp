/*
 * Passes log messages to the runtime's devLog under the name "tessivane".
 */
#include "tess/host/host_log.hpp"

#include <tess/runtime/dev_log.hpp>

namespace tess::host {

void hostLog(std::string_view message) {
    devLog(message, "tessivane");
}

} // namespace tess::host
