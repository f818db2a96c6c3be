#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tess::host {

// The file under `root` that the URL path `target` (query and fragment ignored, percent-escapes
// decoded) names; "/" and folder paths give their "index.html". Nothing for a path that leaves
// `root` (by "..", by a link, by an encoded slash or a NUL), for a missing file and for any
// target that is not a plain absolute path. A file missing under `root` is looked up through the
// root's `package_assets.json`, which maps asset paths to files of installed npm packages.
std::optional<std::filesystem::path> resolveStaticFile(const std::filesystem::path& root, std::string_view target);

// The npm packages that `root`'s `package_assets.json` maps asset paths to but that are not
// installed in the node_modules folder two levels above `root`, each named once, in map order.
std::vector<std::string> missingAssetPackages(const std::filesystem::path& root);

// The Content-Type for a file, by its extension ("application/octet-stream" when unknown).
std::string mimeTypeFor(const std::filesystem::path& file);

// The value of `name` in the query of `target`, percent-decoded; nothing when absent.
std::optional<std::string> queryParameter(std::string_view target, std::string_view name);

// The value of cookie `name` in a Cookie header.
std::optional<std::string> cookieValue(std::string_view header, std::string_view name);

// A "Range" request header against a file of `size` bytes. Only one "bytes=" range is honoured
// ("first-last", "first-" or "-suffix"); anything else is `ignore` (the whole file is sent).
struct ByteRange {
    enum Kind { ignore, satisfiable, unsatisfiable } kind = ignore;
    std::uint64_t first = 0;
    std::uint64_t last = 0; // inclusive
};
ByteRange parseByteRange(std::string_view header, std::uint64_t size);

} // namespace tess::host
