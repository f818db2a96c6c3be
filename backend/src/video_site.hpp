#pragma once
// The video site's files in the data folder, as the stand-in serves them and the processor reads
// them: a video's record "<id>.json", its thumbnail "<id>.jpg" and its audio streams.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tess::backend {

// Letters, digits, '-' and '_', at most 64.
bool isPlainVideoId(const std::string& id);

// One audio-only stream of a video: a file of the folder.
struct VideoSiteAudioStream {
  std::string fileName;   // "<name>.<ext>", a single plain component
  std::string container;  // the extension, lower case ("m4a", "mp3", ...)
  std::int64_t bitrate = 0;
  std::optional<bool> defaultTrack;
};

// The audio streams of video `id` whose record is `record`: the record's "audio_streams"
// ([{"file", "bitrate", "default_track"}], each file a plain name with an audio extension that
// exists in `folder`), or, without that list, the first "<id>.<ext>" audio file of the folder.
// Entries that are not such files are left out.
std::vector<VideoSiteAudioStream> videoSiteAudioStreams(const std::filesystem::path& folder, const std::string& id,
                                                        const nlohmann::json& record);

// A regular file of `folder` by a plain name with an audio extension; none for anything else
// (a link, a folder, a name with a path).
std::optional<std::filesystem::path> videoSiteAudioFile(const std::filesystem::path& folder, const std::string& fileName);

// The MIME type of an audio file name's extension.
std::string videoSiteAudioContentType(const std::string& fileName);

// The video id a video-site link names: "watch?v=<id>", "/shorts/<id>", "/live/<id>", a short
// link "<host>/<id>", or the path "/video-site/videos/<id>"; none when it names no plain id.
std::optional<std::string> videoIdOfLink(const std::string& link);

// The video id a link to a post on another site names, or a direct link to a media file: the
// query value "v" when there is one ("/watch/?v=<id>"), else the last path segment with a media
// file's extension taken off ("/@club/video/<id>", "/reel/<id>/", "/status/<id>",
// "<short host>/<id>", "/media/<id>.mp4"); none when that is no plain id.
std::optional<std::string> videoIdOfPostLink(const std::string& link);

// The record "<id>.json" of the folder; none when the id is not plain, the file is missing or
// does not hold a JSON object.
std::optional<nlohmann::json> videoSiteRecord(const std::filesystem::path& folder, const std::string& id);

}  // namespace tess::backend
