#pragma once
// Video links: the id a link names, the video's record (fetched once per id for the app's run)
// and whether the site knows a video at all.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tess/app/features/imports/youtube/video_site_client.hpp"
#include "tess/runtime/future.hpp"

namespace tess::app {

class YouTubeValidator {
 public:
  // The process's way to the video site: new clients, plain GETs and the site's addresses. Set
  // once at start-up; until then every lookup fails.
  struct Site {
    std::function<std::unique_ptr<VideoSiteClient>()> newClient;
    VideoSiteHttpGet httpGet;
    VideoSiteEndpoints endpoints;
  };
  static void configure(Site site);
  static const VideoSiteEndpoints& endpoints();

  // The video id of a watch, short, live or shorts link, or of a bare 11-character id; none
  // otherwise.
  static std::optional<std::string> extractVideoId(std::string_view text);

  // The video's record for a link or an id: from the process-wide cache, or fetched with a client
  // of its own (closed afterwards) and cached. Failures pass to the caller and nothing is cached.
  static Future<VideoSiteVideo> getVideo(const std::string& linkOrId);

  // True when the site's oEmbed endpoint answers 200 for the video's watch page (5 s at most);
  // false for any other answer or failure.
  static Future<bool> videoExistsViaOEmbed(const std::string& videoId);

  // The video is unlisted: its player response says so under microformat.
  static bool isVideoUnlisted(const VideoSiteVideo& video);

  // The address of the video's thumbnail on the site's image host.
  static std::string thumbnailUrl(const VideoSiteVideo& video);

  // Forgets every cached record (tests only).
  static void clearVideoCacheForTesting();
};

}  // namespace tess::app
