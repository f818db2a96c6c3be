// The container's only contact with the event loop: later microtasks and error reports.

#include "container_impl.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/zone.hpp"

namespace tess::state_detail {

void scheduleMicrotask(std::function<void()> fn) { EventLoop::current().scheduleMicrotask(std::move(fn)); }

void reportError(std::exception_ptr error) { reportUnhandled(std::move(error)); }

}  // namespace tess::state_detail
