#pragma once
// How the servers answer with a file someone else chose (an upload, a stored object), so that it
// never runs as a page of the server's origin: inert types shown inline, every other type as an
// attachment, with `Content-Security-Policy: sandbox` and `X-Content-Type-Options: nosniff`.

#include <string>
#include <string_view>

namespace tess {

// The media type of a Content-Type value ("Text/HTML; charset=utf-8" → "text/html"), lowercase;
// empty when it is not a type and a subtype of token characters.
std::string mediaTypeEssence(std::string_view contentType);

// Types a browser shows without running anything of the file's: audio, video, raster images (not
// SVG), PDF and plain text.
bool isInertMediaType(std::string_view contentType);

// The Content-Type to send for a type someone else chose: as given when it is a well-formed type
// in printable characters, its essence when only the parameters are not, else
// "application/octet-stream".
std::string servedContentType(std::string_view contentType);

// "inline" for an inert type, else `attachment; filename="…"; filename*=UTF-8''…` for the file's
// name (the plain form with anything but printable ASCII, quotes and backslashes replaced by "_").
std::string servedDisposition(std::string_view contentType, std::string_view fileName);

inline constexpr std::string_view kServedFilePolicy = "sandbox";

} // namespace tess
