#pragma once
// The video site as the app reads it: a video's record by id, through a client that is closed
// when its user is done with it. The site's addresses are a setting (the local set-up points them
// at the back end's "/video-site" routes).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "tess/runtime/duration.hpp"
#include "tess/runtime/future.hpp"

namespace tess::app {

// What the app reads of a video.
struct VideoSiteVideo {
  std::string id;
  std::string title;
  std::string author;  // the channel's name
  std::optional<std::int64_t> durationSeconds;
  bool isLive = false;
  std::optional<std::chrono::year_month_day> uploadDate;
  std::string thumbnailVideoId;  // the id its thumbnail set is filed under
  // The watch page's initial player response, as JSON text (empty when the site gave none).
  std::string initialPlayerResponse;
  bool operator==(const VideoSiteVideo&) const = default;
};

// The site refused for the moment: too many requests.
class VideoSiteRequestLimitException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A passing failure: the site or the network did not answer properly.
class VideoSiteTransientException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The client was used after it was closed.
class VideoSiteClientClosedException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The site has no such video (or will not show it).
class VideoUnavailableException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class VideoSiteClient {
 public:
  virtual ~VideoSiteClient() = default;
  virtual Future<VideoSiteVideo> getVideo(const std::string& videoId) = 0;
  virtual void close() = 0;
};

// Where the site answers: its records (GET <apiUrl>/videos/<id>), its images
// (<imageHost>/vi/<id>/hqdefault.jpg) and its web pages (<webHost>/watch?v=<id>, <webHost>/oembed).
struct VideoSiteEndpoints {
  std::string apiUrl;
  std::string imageHost;
  std::string webHost;
  bool operator==(const VideoSiteEndpoints&) const = default;
};

struct VideoSiteHttpResponse {
  int status = 0;
  std::string body;
};
// One GET with a time-out (fails with TimeoutException when it runs out).
using VideoSiteHttpGet = std::function<Future<VideoSiteHttpResponse>(const std::string& url, Duration timeout)>;

// A client of the site's records over `get`: 200 gives the record; 404 and other refusals
// VideoUnavailableException; 429 VideoSiteRequestLimitException; 5xx, a malformed answer or a
// failed connection VideoSiteTransientException; a time-out passes as it is.
std::unique_ptr<VideoSiteClient> makeHttpVideoSiteClient(VideoSiteHttpGet get, std::string apiUrl);

// The record a site answer holds (throws VideoSiteTransientException when it is not one).
VideoSiteVideo videoSiteVideoFromJson(const std::string& body);

}  // namespace tess::app
