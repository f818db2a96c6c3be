/*
 * Maps the target of an HTTP request to a file on disk, and reads query parameters, cookies and
 * byte ranges from request text. resolveStaticFile decodes the path and looks below the root; if
 * nothing fits there, it hands the same relative path to the package map in package_assets.json.
 * Both routes end in a canonical path tested by isWithin, so links are resolved before the folder
 * test. missingAssetPackages reads the same map to report packages that are not installed.
 */
#include "tess/host/static_files.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>

#include <nlohmann/json.hpp>

namespace tess::host {

namespace fs = std::filesystem;

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in one pass, so "%2541" gives "%41" and not "A". One broken escape fails the whole text.
// Paths are decoded without plusIsSpace and keep their plus signs.
std::optional<std::string> percentDecode(std::string_view in, bool plusIsSpace) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%') {
            // Both digits must be there: "%4" has length 2 and i + 2 is 2, so it is refused before
            // in[i + 2] reads past the end.
            if (i + 2 >= in.size()) return std::nullopt;
            const int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += char(hi * 16 + lo);
            i += 2;
        } else if (plusIsSpace && in[i] == '+') {
            out += ' ';
        } else {
            out += in[i];
        }
    }
    return out;
}

// Compares whole components, so /srv/app2 is not within /srv/app, though the text starts the same.
// It resolves neither links nor "..", so both paths must be canonical. The root counts as within
// itself.
bool isWithin(const fs::path& root, const fs::path& p) {
    auto r = root.begin(), q = p.begin();
    for (; r != root.end(); ++r, ++q) {
        if (r->empty()) continue; // a trailing separator
        if (q == p.end() || *r != *q) return false;
    }
    return true;
}

// A path below `root` that is missing may be a file of an npm package the app's assets refer to:
// "package_assets.json" in `root` maps folders and single files to packages in the node_modules
// folder two levels above `root` (the repository's, for app/assets). Only the map's own names
// choose the package file; the request only supplies a plain file name inside a mapped folder,
// and the result must lie inside that node_modules folder.
std::optional<fs::path> resolvePackageAsset(const fs::path& base, const std::string& relative) {
    std::error_code ec;
    const fs::path mapFile = base / "package_assets.json";
    if (relative.empty() || !fs::is_regular_file(mapFile, ec)) return std::nullopt;
    std::ifstream in(mapFile);
    const nlohmann::json map = nlohmann::json::parse(in, nullptr, false);
    if (!map.is_object()) return std::nullopt;
    // Made canonical because inside() compares it with canonical file paths; a missing folder ends
    // the search.
    const fs::path modules = fs::canonical(base / ".." / ".." / "node_modules", ec);
    if (ec) return std::nullopt;

    // A missing or non-text key reads as empty, which safeRelative refuses for package, file and
    // dir. An empty suffix is allowed.
    auto text = [](const nlohmann::json& entry, const char* key) {
        const auto it = entry.find(key);
        return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto safeRelative = [](const std::string& p) {
        if (p.empty() || p.front() == '/' || p.find('\\') != std::string::npos) return false;
        for (const auto& part : fs::path(p))
            if (part == "..") return false;
        return true;
    };
    // The real path is tested, so a package link that leads out of node_modules is refused.
    auto inside = [&](const fs::path& candidate) -> std::optional<fs::path> {
        std::error_code e;
        const fs::path real = fs::canonical(candidate, e);
        if (e || !fs::is_regular_file(real, e) || !isWithin(modules, real)) return std::nullopt;
        return real;
    };

    if (const auto files = map.find("files"); files != map.end() && files->is_array()) {
        for (const auto& entry : *files) {
            if (!entry.is_object() || text(entry, "path") != relative) continue;
            const std::string package = text(entry, "package"), file = text(entry, "file");
            // The first entry for this path decides: if it is unusable, neither later entries nor
            // the folders are tried.
            if (!safeRelative(package) || !safeRelative(file)) return std::nullopt;
            return inside(modules / package / file);
        }
    }
    if (const auto folders = map.find("folders"); folders != map.end() && folders->is_array()) {
        for (const auto& entry : *folders) {
            if (!entry.is_object()) continue;
            const std::string prefix = text(entry, "prefix");
            // The prefix is plain text and need not end at a slash: with "icons/ic_", the request
            // "icons/ic_home.svg" leaves the name "home.svg".
            if (prefix.empty() || relative.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string name = relative.substr(prefix.size());
            if (name.empty() || name.find('/') != std::string::npos) continue;
            const std::string package = text(entry, "package"), dir = text(entry, "dir"), suffix = text(entry, "suffix");
            if (!safeRelative(package) || !safeRelative(dir) || suffix.find_first_of("/\\") != std::string::npos) continue;
            const size_t dot = name.rfind('.');
            // The suffix goes before the last extension: "home.svg" with "-bold" becomes
            // "home-bold.svg". A name without a dot, or with its only dot in front, gets it at the
            // end.
            const std::string mapped = dot == std::string::npos || dot == 0
                                           ? name + suffix
                                           : name.substr(0, dot) + suffix + name.substr(dot);
            if (auto found = inside(modules / package / dir / mapped)) return found;
        }
    }
    return std::nullopt;
}

} // namespace

// Gives each package name once, those of the folders first. A map that is absent or unreadable
// gives an empty list, the same as when nothing is missing.
std::vector<std::string> missingAssetPackages(const fs::path& root) {
    std::vector<std::string> missing;
    std::error_code ec;
    const fs::path mapFile = root / "package_assets.json";
    if (!fs::is_regular_file(mapFile, ec)) return missing;
    std::ifstream in(mapFile);
    const nlohmann::json map = nlohmann::json::parse(in, nullptr, false);
    if (!map.is_object()) return missing;
    // Not made canonical, since that would fail on a missing folder; this way a missing
    // node_modules reports the packages instead.
    const fs::path modules = root / ".." / ".." / "node_modules";
    for (const char* section : {"folders", "files"}) {
        const auto list = map.find(section);
        if (list == map.end() || !list->is_array()) continue;
        for (const auto& entry : *list) {
            const auto package = entry.is_object() ? entry.find("package") : entry.end();
            if (package == entry.end() || !package->is_string()) continue;
            const std::string name = package->get<std::string>();
            if (std::find(missing.begin(), missing.end(), name) != missing.end()) continue;
            if (!fs::is_regular_file(modules / name / "package.json", ec)) missing.push_back(name);
        }
    }
    return missing;
}

// Rebuilds the path segment by segment: "/a//b%20c?v=1" becomes "a/b c". Empty segments are
// dropped, so "/" leaves relative empty and means the root. A refused segment ends the search
// without trying the package map.
std::optional<fs::path> resolveStaticFile(const fs::path& root, std::string_view target) {
    const std::string_view path = target.substr(0, target.find_first_of("?#"));
    if (path.empty() || path.front() != '/') return std::nullopt;
    // Segments are checked before decoding joins them: "%2F" and "%5C" never make a separator.
    std::string relative;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::optional<std::string> segment = percentDecode(path.substr(start, end - start), false);
        if (!segment) return std::nullopt;
        if (*segment == "." || *segment == "..") return std::nullopt;
        // The length 3 is given because the set holds a NUL, which would otherwise end the
        // literal.
        if (segment->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) return std::nullopt;
        if (!segment->empty()) {
            if (!relative.empty()) relative += '/';
            relative += *segment;
        }
        start = end + 1;
    }
    std::error_code ec;
    const fs::path base = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    fs::path candidate = base / relative;
    if (fs::is_directory(candidate, ec)) candidate /= "index.html";
    const fs::path real = fs::canonical(candidate, ec); // resolves links
    if (ec || !fs::is_regular_file(real, ec) || !isWithin(base, real)) return resolvePackageAsset(base, relative);
    return real;
}

std::string mimeTypeFor(const fs::path& file) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 28> types{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".md", "text/markdown; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".wasm", "application/wasm"},
        {".m4a", "audio/mp4"},
        {".aac", "audio/aac"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
        {".mp4", "video/mp4"},
        {".pdf", "application/pdf"},
        {".webm", "video/webm"},
    }};
    std::string ext = file.extension().string();
    // Lower case lets "PHOTO.PNG" match ".png". The parameter is unsigned because tolower is
    // undefined for most negative values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const auto& [e, type] : types)
        if (e == ext) return std::string(type);
    return "application/octet-stream";
}

// The first parameter of that name wins: "?a=1&a=2" gives "1". "?a" and "?a=" give an empty text,
// while an absent name or a value with a broken escape gives nullopt.
std::optional<std::string> queryParameter(std::string_view target, std::string_view name) {
    const size_t q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(q + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const size_t eq = pair.find('=');
        if (percentDecode(pair.substr(0, eq), true) == std::string(name))
            return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// Returns the first cookie of exactly that name, without decoding it. The value starts after the
// first "=", so "t=a=b" gives "a=b".
std::optional<std::string> cookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const size_t semi = header.find(';');
        std::string_view item = header.substr(0, semi);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        const size_t eq = item.find('=');
        if (eq != std::string_view::npos && item.substr(0, eq) == name) return std::string(item.substr(eq + 1));
        if (semi == std::string_view::npos) break;
        header.remove_prefix(semi + 1);
    }
    return std::nullopt;
}

// Takes a single range. Other units, lists and malformed numbers give a default ByteRange; a
// well-formed start past the end is unsatisfiable. Both ends are inclusive: for size 1000,
// "bytes=200-" gives 200 to 999 and "bytes=900-5000" gives 900 to 999.
ByteRange parseByteRange(std::string_view header, std::uint64_t size) {
    constexpr std::string_view prefix = "bytes=";
    if (header.substr(0, prefix.size()) != prefix) return {};
    std::string_view spec = header.substr(prefix.size());
    if (spec.find(',') != spec.npos) return {};
    const auto dash = spec.find('-');
    if (dash == spec.npos) return {};
    auto number = [](std::string_view t, std::uint64_t& out) {
        // Any number of 19 digits is below 2^64, so the sum cannot overflow.
        if (t.empty() || t.size() > 19) return false;
        out = 0;
        for (char c : t) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + std::uint64_t(c - '0');
        }
        return true;
    };
    std::uint64_t a = 0, b = 0;
    const std::string_view first = spec.substr(0, dash), last = spec.substr(dash + 1);
    if (first.empty()) { // the last b bytes
        if (!number(last, b)) return {};
        if (b == 0 || size == 0) return {ByteRange::unsatisfiable};
        // For size 1000, "-200" gives 800 to 999. Asking for more than there is gives the whole
        // file: "-500" of 200 bytes is 0 to 199.
        return {ByteRange::satisfiable, size - std::min(b, size), size - 1};
    }
    if (!number(first, a)) return {};
    if (last.empty()) b = size == 0 ? 0 : size - 1;
    else if (!number(last, b) || b < a) return {};
    if (a >= size) return {ByteRange::unsatisfiable};
    // size is above a here, so it is not 0 and size - 1 cannot wrap.
    return {ByteRange::satisfiable, a, std::min(b, size - 1)};
}

} // namespace tess::host
