#pragma once
// Video links: the id a link names, the video's record (fetched once per id for the app's run),
// whether the site knows a video at all, and the validation of a link while the user types it
// (a state holder: idle, loading, valid or one of the errors).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tess/app/features/imports/youtube/video_site_client.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/state/notifier.hpp"

namespace tess::app {

class LoggingEvent;

enum class YouTubeValidationError {
  invalidUrl,
  nonYoutubeUrl,
  videoDurationExceedsLimit,
  videoNotFound,
  videoPrivacyUnlisted,
  videoIsLiveStream,
  rateLimited,
  temporaryError,
};

struct YouTubeValidationState {
  bool isLoading = false;
  bool isValid = false;
  std::optional<YouTubeValidationError> error;
  std::optional<std::int64_t> durationSeconds;
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> thumbnailUrl;
  std::optional<std::string> url;
  std::optional<std::string> videoId;
  bool operator==(const YouTubeValidationState&) const = default;
  static YouTubeValidationState idle() { return {}; }
  static YouTubeValidationState loading() { return {.isLoading = true}; }
};

// What a validator reads and reports outside itself (the provider binds the feature flags and
// the logging service; tests bind their own).
struct YouTubeValidatorPorts {
  // The "youtube_max_duration" payload's "pro_user_duration_sec", watched (none: not set).
  std::function<std::optional<std::int64_t>(Ref&)> maxDurationSeconds;
  // "youtube_oembed_fallback_enabled", read when a failure is classified.
  std::function<bool(Ref&)> oembedFallbackEnabled;
  std::function<void(Ref&, const LoggingEvent&)> logEvent;
};

class YouTubeValidator : public Notifier<YouTubeValidationState> {
 public:
  static constexpr Duration debounce = std::chrono::milliseconds(500);
  static constexpr Duration retryDelay = std::chrono::milliseconds(400);
  static constexpr std::int64_t defaultMaxDurationSeconds = 14400;

  explicit YouTubeValidator(YouTubeValidatorPorts ports);
  ~YouTubeValidator() override;
  YouTubeValidationState build() override;

  // Validates `link` once the user pauses typing for 500 ms (an empty link is idle at once).
  void validateUrl(const std::string& link);
  void reset();
  std::int64_t maxDurationSeconds() const { return maxDuration_; }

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

 private:
  // A new client of the configured site (fails when none is configured).
  static std::shared_ptr<VideoSiteClient> newSiteClient();
  // The video through a client of its own, closed whatever the outcome.
  static Future<VideoSiteVideo> fetchWithOwnClient(std::string videoId);
  void log(const LoggingEvent& event);
  Future<void> validate(std::string link);
  Future<VideoSiteVideo> fetchVideoWithRetry(std::string videoId);
  Future<void> failed(std::string link, std::string prefixed, std::string videoId, std::exception_ptr failure);
  bool stale(const std::string& link) const { return disposed_ || !urlUnderValidation_ || *urlUnderValidation_ != link; }

  YouTubeValidatorPorts ports_;
  std::shared_ptr<VideoSiteClient> yt_;
  Timer debounceTimer_;
  std::int64_t maxDuration_ = defaultMaxDurationSeconds;
  bool disposed_ = false;
  std::optional<std::string> urlUnderValidation_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The validator of the video-link sheet; disposed when no view watches it.
extern const NotifierProvider<YouTubeValidator> youTubeValidatorProvider;

}  // namespace tess::app
