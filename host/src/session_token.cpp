/*
 * Makes, stores and checks a token of 16 random bytes written as 32 lowercase hex digits.
 * loadOrCreate returns the token already on disk if the file and its text pass the checks;
 * otherwise it takes one from generate and stores it before returning. matches compares a
 * candidate with the held value.
 */
#include "tess/host/session_token.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tess::host {

SessionToken SessionToken::generate() {
    unsigned char bytes[16];
    size_t got = 0;
    // getrandom may be interrupted by a signal or return fewer bytes than asked for, so the loop
    // goes on from got until all 16 are filled.
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no source of randomness for the session token");
        }
        got += size_t(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string s;
    s.reserve(32);
    for (unsigned char b : bytes) {
        // High half first: byte 0x3f becomes "3f".
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return SessionToken(std::move(s));
}

namespace {

bool isToken(const std::string& text) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

} // namespace

SessionToken SessionToken::loadOrCreate(const std::filesystem::path& file) {
    // O_NOFOLLOW makes a symbolic link fail to open; the rename further down then replaces the
    // link, not its target.
    if (int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); fd >= 0) {
        struct stat st {};
        char buf[64];
        ssize_t n = 0;
        // Mode 0600 passes, while 0640 leaves 040 after the mask and is refused. fstat asks about
        // the opened file, the same one that is read.
        const bool privateFile = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0;
        if (privateFile) n = ::read(fd, buf, sizeof buf);
        ::close(fd);
        std::string text = n > 0 ? std::string(buf, size_t(n)) : std::string();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (privateFile && isToken(text)) return SessionToken(std::move(text));
    }
    SessionToken token = generate();
    // Written beside the file and renamed over it, created with the owner's rights only.
    const std::filesystem::path temp = file.string() + ".tmp";
    ::unlink(temp.c_str());
    // O_EXCL fails if the name exists again after the unlink, so the 0600 mode applies to a newly
    // made file.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::runtime_error("cannot write the page token to " + temp.string());
    const std::string line = token.value() + "\n";
    // A short write counts as failure, which leaves the previous file untouched.
    const bool written = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
    ::close(fd);
    if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw std::runtime_error("cannot write the page token to " + file.string());
    }
    return token;
}

bool SessionToken::matches(std::string_view candidate) const {
    // An empty token matches nothing, not even an empty candidate.
    if (value_.empty() || candidate.size() != value_.size()) return false; // the length is no secret
    // Differences gather over the full length with no early exit, so the time taken doesn't tell
    // where the first wrong character is.
    volatile unsigned char diff = 0;
    for (size_t i = 0; i < value_.size(); ++i)
        diff = diff | (static_cast<unsigned char>(value_[i]) ^ static_cast<unsigned char>(candidate[i]));
    return diff == 0;
}

} // namespace tess::host
