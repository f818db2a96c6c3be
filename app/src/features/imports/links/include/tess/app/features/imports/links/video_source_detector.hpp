#pragma once
// What a pasted or shared text is: a YouTube link, a video link of a supported platform, a direct
// link to a media file, or nothing usable; the link cut out of surrounding text (redirects of the
// social sites' outbound-link pages unwrapped), and the form of a link that analytics may receive.
#include <optional>
#include <string>
#include <string_view>

#include "tess/app/core/note_models/note_input.hpp"

namespace tess::app {

bool isYoutubeUrl(std::string_view text);
std::optional<VideoSourcePlatform> detectVideoSource(std::string_view text);
bool isVideoLinkUrl(std::string_view text);
// The first http(s) address in the text without trailing punctuation, or the trimmed text with
// "https://" in front; an outbound-link redirect gives its target.
std::string extractSupportedUrl(std::string_view text);
// "youtube:<id>" for a YouTube link with an 11-character id; else scheme://host/path; "unknown"
// when the text does not parse.
std::string sanitizeUrlForAnalytics(std::string_view text);

// The name of the link's platform for events: "youtube", a platform's wire name, or "unknown".
std::string videoLinkPlatformName(std::string_view link);
// The link's host in lower case ("https://" put in front unless it starts with "http"), or "unknown".
std::string videoLinkHost(std::string_view link);
// Whether a text without white space has a host with a dot.
bool looksLikeUrl(std::string_view text);

}  // namespace tess::app
