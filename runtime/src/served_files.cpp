/*
 * Works out the Content-Type and Content-Disposition values under which a file is served. Both
 * rest on mediaTypeEssence, which cuts a content type down to a lowercase type/subtype, or to an
 * empty string when it is malformed. A malformed type is served as generic bytes and as an
 * attachment; types that isInertMediaType accepts are shown inline.
 */
#include "tess/runtime/served_files.hpp"

#include "tess/runtime/uri.hpp"

#include <algorithm>
#include <array>

namespace tess {

namespace {

bool isTypeTokenChar(unsigned char c) {
    if (c <= 0x20 || c >= 0x7f) return false;
    return std::string_view("()<>@,;:\\\"/[]?={}").find(char(c)) == std::string_view::npos;
}

bool printableText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
}

std::string_view trimmedType(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

} // namespace

std::string mediaTypeEssence(std::string_view contentType) {
    const std::string_view essence = trimmedType(contentType.substr(0, contentType.find(';')));
    const size_t slash = essence.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == essence.size()) return {};
    std::string out;
    for (size_t i = 0; i < essence.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(essence[i]);
        // Only the first slash is exempt from the token check, so "a/b/c" gives an empty result.
        // "Text/HTML; charset=utf-8" gives "text/html".
        if (i != slash && !isTypeTokenChar(c)) return {};
        out += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return out;
}

bool isInertMediaType(std::string_view contentType) {
    // Types left out, such as image/svg+xml and text/html, are served as attachments. Entries must
    // be lowercase, because they are compared with the essence.
    static constexpr std::array<std::string_view, 13> images{
        "image/png", "image/jpeg", "image/jpg", "image/pjpeg", "image/gif", "image/webp", "image/avif",
        "image/bmp", "image/x-icon", "image/vnd.microsoft.icon", "image/heic", "image/heif", "image/tiff"};
    const std::string type = mediaTypeEssence(contentType);
    if (type.empty()) return false;
    if (type.rfind("audio/", 0) == 0 || type.rfind("video/", 0) == 0) return true;
    if (std::find(images.begin(), images.end(), type) != images.end()) return true;
    return type == "application/pdf" || type == "text/plain";
}

std::string servedContentType(std::string_view contentType) {
    std::string essence = mediaTypeEssence(contentType);
    if (essence.empty()) return "application/octet-stream";
    // A control or non-ASCII byte anywhere drops the parameters. The essence holds token
    // characters only, so it cannot carry a line break into the header.
    return printableText(contentType) ? std::string(trimmedType(contentType)) : essence;
}

std::string servedDisposition(std::string_view contentType, std::string_view fileName) {
    if (isInertMediaType(contentType)) return "inline";
    if (fileName.empty()) return "attachment";
    std::string plain;
    // Works byte by byte: "é.html" in UTF-8 becomes "__.html" here, while filename* keeps the
    // exact name as "%C3%A9.html".
    for (unsigned char c : fileName) plain += c >= 0x20 && c < 0x7f && c != '"' && c != '\\' ? char(c) : '_';
    return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + percentEncode(fileName);
}

} // namespace tess
