/*
 * Sends development log lines to standard error, or into the newest live Capture when there is
 * one. One global mutex guards the list of captures and the write to standard error, while each
 * capture guards its own lines. Captures nest: once the newest is destroyed, the one before it
 * receives lines again.
 */
#include "tess/runtime/dev_log.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace tess {

struct DevLog::Capture::Impl {
    mutable std::mutex mutex;
    std::vector<DevLog::Line> lines;
};

namespace {

std::mutex gLogMutex;
std::vector<std::shared_ptr<DevLog::Capture::Impl>>& captures() {
    static std::vector<std::shared_ptr<DevLog::Capture::Impl>> list;
    return list;
}

}  // namespace

void devLog(std::string_view message, std::string_view name) { devLog(message, name, {}); }

void devLog(std::string_view message, std::string_view name, DevLogParams params) {
    // Shared ownership keeps the target valid if its Capture is destroyed on another thread
    // between the two locks.
    std::shared_ptr<DevLog::Capture::Impl> target;
    {
        std::lock_guard<std::mutex> lock(gLogMutex);
        if (!captures().empty()) target = captures().back();
    }
    if (target) {
        std::lock_guard<std::mutex> lock(target->mutex);
        target->lines.push_back(DevLog::Line{std::string(name), std::string(message), std::move(params)});
        return;
    }
    // The whole line is built before locking and written in one call, so threads do not mix their
    // output. Name "net", message "up" and a parameter ms of 5 give "[net] up {ms: 5}".
    std::string text;
    if (!name.empty()) {
        text += "[";
        text += name;
        text += "] ";
    }
    text += message;
    if (!params.empty()) {
        text += " {";
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (i > 0) text += ", ";
            text += params[i].first;
            text += ": ";
            text += params[i].second;
        }
        text += "}";
    }
    text += "\n";
    std::lock_guard<std::mutex> lock(gLogMutex);
    std::fwrite(text.data(), 1, text.size(), stderr);
}

DevLog::Capture::Capture() : impl_(std::make_shared<Impl>()) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    captures().push_back(impl_);
}

DevLog::Capture::~Capture() {
    std::lock_guard<std::mutex> lock(gLogMutex);
    auto& list = captures();
    // Removed by identity and not from the back, since captures may end in any order.
    list.erase(std::remove(list.begin(), list.end(), impl_), list.end());
}

std::vector<DevLog::Line> DevLog::Capture::lines() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // A copy made under the lock, so the caller can walk it while other threads log.
    return impl_->lines;
}

std::vector<std::string> DevLog::Capture::messages() const {
    std::vector<std::string> out;
    // lines() takes the mutex itself, so it must not be held here.
    for (auto& l : lines()) out.push_back(l.message);
    return out;
}

bool DevLog::Capture::contains(std::string_view fragment) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return std::any_of(impl_->lines.begin(), impl_->lines.end(),
                       [&](const DevLog::Line& l) { return l.message.find(fragment) != std::string::npos; });
}

void DevLog::Capture::clear() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->lines.clear();
}

DevLog::Capture DevLog::capture() { return Capture(); }

}  // namespace tess
