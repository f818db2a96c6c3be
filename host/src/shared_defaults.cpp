/*
 * Keeps a JSON object in memory and mirrors it to a file. The constructor loads it, and a change
 * through set or remove rewrites the whole file while mutex_ is held. get and snapshot hand out
 * copies made under the same lock. reload takes in what the file holds now, but keeps the current
 * values if that is unreadable or not an object.
 */
#include "tess/host/shared_defaults.hpp"

#include "tess/host/host_log.hpp"

#include <tess/runtime/json_input.hpp>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tess::host {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Reports the current errno, so cleanup before the call has to restore it.
[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

SharedDefaults::SharedDefaults(fs::path file) : file_(std::move(file)) {
    std::error_code ec;
    if (!fs::exists(file_, ec)) return;
    std::ifstream in(file_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    json parsed = parseJsonInput(text.str());
    if (parsed.is_object()) {
        values_ = std::move(parsed);
        return;
    }
    // Valid JSON of another kind, such as [1], is moved to the same name plus ".corrupt", so that
    // the next save does not overwrite it.
    fs::path aside = file_;
    aside += ".corrupt";
    fs::rename(file_, aside, ec);
    hostLog("shared defaults at " + file_.string() + " were not a JSON object; set aside as " + aside.string());
}

void SharedDefaults::reload() {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    json parsed;
    try {
        parsed = parseJsonInput(text.str());
    } catch (const std::exception&) {
        return;
    }
    if (!parsed.is_object()) return;
    // Reading and parsing happen before the lock, so other callers wait just for the move.
    std::lock_guard lock(mutex_);
    values_ = std::move(parsed);
}

std::optional<json> SharedDefaults::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

void SharedDefaults::set(const std::string& key, json value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
    // Saving under the lock puts the files in place in the order of the changes.
    save();
}

void SharedDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    // Removing an unknown key leaves the file alone.
    if (values_.erase(key) > 0) save();
}

json SharedDefaults::snapshot() const {
    std::lock_guard lock(mutex_);
    return values_;
}

// Takes no lock itself: the caller must hold mutex_.
void SharedDefaults::save() {
    // Compact: an indented file grows with the square of the nesting.
    writeAtomically(file_, values_.dump());
}

void SharedDefaults::writeAtomically(const fs::path& file, const std::string& text) {
    unsigned int salt = 0;
    if (getrandom(&salt, sizeof salt, 0) != ssize_t(sizeof salt)) salt = unsigned(getpid());
    // The temporary file shares the target's folder because rename cannot cross file systems. With
    // salt 7, a.json uses ".a.json.tmp-7".
    const fs::path temp = file.parent_path() / ("." + file.filename().string() + ".tmp-" + std::to_string(salt));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot create " + temp.string());
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int saved = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            errno = saved;
            fail("cannot write " + temp.string());
        }
        // write may accept part of the text; the next round goes on with the rest.
        p += n;
        left -= size_t(n);
    }
    // The data is flushed before the rename, so a crash should not leave the final name on an
    // incomplete file.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        fail("cannot write " + temp.string());
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        fail("cannot replace " + file.string());
    }
    // Flushing the folder makes the rename itself durable. Failure is ignored, as the new file is
    // already in place.
    int dir = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace tess::host
