#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tess {

// A captured call stack, as text lines. Capture is best-effort: frames are
// whatever the platform's backtrace facility can name.
struct StackTrace {
    std::vector<std::string> lines;

    static StackTrace current(int skipFrames = 0);
    bool empty() const { return lines.empty(); }
    std::string toString() const;
    bool operator==(const StackTrace&) const = default;
};

// The text of an exception held in an exception_ptr: what() for
// std::exception, "Unknown error" for anything else, "" for a null pointer.
std::string exceptionMessage(std::exception_ptr error);

// An error zone. Every task, timer, microtask and continuation runs in the
// zone it was scheduled from; a failure that nothing handled goes to the
// nearest zone with an error handler. The root zone prints the failure to
// standard error and the loop keeps running.
class Zone : public std::enable_shared_from_this<Zone> {
public:
    using ErrorHandler = std::function<void(std::exception_ptr, const StackTrace&)>;

    Zone(std::shared_ptr<Zone> parent, ErrorHandler handler);
    Zone(const Zone&) = delete;
    Zone& operator=(const Zone&) = delete;

    static Zone& current();
    static std::shared_ptr<Zone> currentPtr();
    static Zone& root();
    static std::shared_ptr<Zone> rootPtr();

    const std::shared_ptr<Zone>& parent() const { return parent_; }
    bool isRoot() const { return parent_ == nullptr; }

    // Sends an uncaught failure to this zone's handler (or the nearest
    // ancestor's). A handler that throws passes its own failure upward.
    void handleUncaughtError(std::exception_ptr error, const StackTrace& stack = StackTrace{});

    // Runs f with this zone current. A failure escaping f is handled as
    // uncaught in this zone; run itself never throws.
    void run(const std::function<void()>& f);

    // Makes a zone current for the lifetime of the scope.
    class Scope {
    public:
        explicit Scope(Zone* zone);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Zone* previous_;
    };

private:
    std::shared_ptr<Zone> parent_;
    ErrorHandler handler_;
};

// Runs body in a new child zone whose uncaught failures go to onError. A
// failure thrown by body itself also goes to onError.
void runZonedGuarded(std::function<void()> body,
                     std::function<void(std::exception_ptr, const StackTrace&)> onError);

// Reports a failure that nothing handled to the current zone's handler.
void reportUnhandled(std::exception_ptr error, const StackTrace& stack = StackTrace{});

}  // namespace tess
