#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tess {

// The named values a developer log line carries, in the order given.
using DevLogParams = std::vector<std::pair<std::string, std::string>>;

// Developer log: one line per call, "[name] message" (or just the message)
// on standard error, followed by " {key: value, ...}" when it carries values.
// While a DevLog::Capture is alive the lines are kept in it instead, for tests
// to read.
void devLog(std::string_view message, std::string_view name = "");
void devLog(std::string_view message, std::string_view name, DevLogParams params);

class DevLog {
public:
    struct Line {
        std::string name;
        std::string message;
        DevLogParams params;
        bool operator==(const Line&) const = default;
    };

    class Capture {
    public:
        Capture();
        ~Capture();
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;

        std::vector<Line> lines() const;
        std::vector<std::string> messages() const;
        bool contains(std::string_view messageFragment) const;
        void clear();

        struct Impl;

    private:
        std::shared_ptr<Impl> impl_;
    };

    // auto capture = DevLog::capture();  (lines are captured until it dies)
    static Capture capture();
};

}  // namespace tess
