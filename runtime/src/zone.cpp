/*
 * Keeps a per-thread current zone and sends uncaught errors up the chain of parent zones until a
 * handler takes them. Zone::Scope swaps the current zone and restores it on exit, and Zone::run
 * uses it to execute a function and catch what it throws. An error that no handler takes is
 * printed to stderr with a stack trace.
 */
#include "tess/runtime/zone.hpp"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "loop_internal.hpp"

namespace tess {

namespace {

// Null stands for the root zone, so a new thread starts in root without any setup.
thread_local Zone* tCurrentZone = nullptr;

std::string demangleFrame(const char* symbol) {
    // Frames look like "binary(mangled+0x1f) [0x...]".
    std::string line(symbol);
    auto open = line.find('(');
    auto plus = line.find('+', open == std::string::npos ? 0 : open);
    // Frames without a symbol name, such as "app(+0x1f)", are returned unchanged.
    // "app(_Z3foov+0x1f)" becomes "app(foo()+0x1f)".
    if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) return line;
    std::string mangled = line.substr(open + 1, plus - open - 1);
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    if (status != 0 || demangled == nullptr) return line;
    std::string result = line.substr(0, open + 1);
    result.append(demangled).append(line, plus, std::string::npos);
    std::free(demangled);
    return result;
}

}  // namespace

StackTrace StackTrace::current(int skipFrames) {
    constexpr int kMaxFrames = 64;
    void* frames[kMaxFrames];
    int count = ::backtrace(frames, kMaxFrames);
    StackTrace trace;
    char** symbols = ::backtrace_symbols(frames, count);
    if (!symbols) return trace;
    // Index 0 is this function itself, so skipFrames counts from its caller.
    for (int i = 1 + skipFrames; i < count; ++i) trace.lines.push_back(demangleFrame(symbols[i]));
    // backtrace_symbols returns one block that also holds the strings, so a single free releases
    // them all.
    std::free(symbols);
    return trace;
}

std::string StackTrace::toString() const {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out.append("#").append(std::to_string(i)).append("  ").append(lines[i]).append("\n");
    }
    return out;
}

std::string exceptionMessage(std::exception_ptr error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

Zone::Zone(std::shared_ptr<Zone> parent, ErrorHandler handler)
    : parent_(std::move(parent)), handler_(std::move(handler)) {}

std::shared_ptr<Zone> Zone::rootPtr() {
    static const std::shared_ptr<Zone> root = std::make_shared<Zone>(nullptr, nullptr);
    return root;
}

Zone& Zone::root() {
    static Zone* root = rootPtr().get();
    return *root;
}

Zone& Zone::current() { return tCurrentZone ? *tCurrentZone : root(); }

// Relies on every zone made current being owned by a shared_ptr, since shared_from_this needs one.
std::shared_ptr<Zone> Zone::currentPtr() { return tCurrentZone ? tCurrentZone->shared_from_this() : rootPtr(); }

void Zone::handleUncaughtError(std::exception_ptr error, const StackTrace& stack) {
    // Skips one more frame, so the trace begins at the caller of this function.
    const StackTrace trace = stack.empty() ? StackTrace::current(1) : stack;
    for (Zone* zone = this; zone != nullptr; zone = zone->parent_.get()) {
        if (!zone->handler_) continue;
        try {
            // The handler runs in the parent zone, so its own failure goes up.
            Scope scope(zone->parent_ ? zone->parent_.get() : &root());
            zone->handler_(error, trace);
            return;
        } catch (...) {
            // The failing handler's exception replaces the original and goes to the next zone up;
            // the trace stays that of the first error.
            error = std::current_exception();
        }
    }
    std::string text = "Uncaught error: ";
    text.append(exceptionMessage(error)).append("\n").append(trace.toString());
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

void Zone::run(const std::function<void()>& f) {
    Scope scope(this);
    try {
        f();
    } catch (...) {
        handleUncaughtError(std::current_exception());
    }
}

Zone::Scope::Scope(Zone* zone) : previous_(tCurrentZone) { tCurrentZone = zone; }

// Scopes must end in reverse order of creation, or a stale zone would be put back.
Zone::Scope::~Scope() { tCurrentZone = previous_; }

namespace detail {

// Gives no owner for root, which the static pointer in rootPtr() already holds.
std::shared_ptr<Zone> ownerOfCurrentZone() { return tCurrentZone && !tCurrentZone->isRoot() ? tCurrentZone->shared_from_this() : nullptr; }

}  // namespace detail

void runZonedGuarded(std::function<void()> body,
                     std::function<void(std::exception_ptr, const StackTrace&)> onError) {
    // The new zone is a child of the current one, so a throw from onError reaches the caller's
    // handlers. Work that outlives this call must hold its own reference to the zone, as timers
    // and subscriptions do.
    auto zone = std::make_shared<Zone>(Zone::currentPtr(), std::move(onError));
    zone->run(body);
}

void reportUnhandled(std::exception_ptr error, const StackTrace& stack) {
    Zone::current().handleUncaughtError(std::move(error), stack);
}

}  // namespace tess
