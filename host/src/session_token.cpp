#include "tess/host/session_token.hpp"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace tess::host {

SessionToken SessionToken::generate() {
    unsigned char bytes[16];
    size_t got = 0;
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
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return SessionToken(std::move(s));
}

bool SessionToken::matches(std::string_view candidate) const {
    if (value_.empty() || candidate.size() != value_.size()) return false; // the length is no secret
    volatile unsigned char diff = 0;
    for (size_t i = 0; i < value_.size(); ++i)
        diff = diff | (static_cast<unsigned char>(value_[i]) ^ static_cast<unsigned char>(candidate[i]));
    return diff == 0;
}

} // namespace tess::host
