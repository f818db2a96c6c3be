// The validation of a video link while the user types it.
#include <cmath>

#include <nlohmann/json.hpp>

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/logging/events/validation_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/imports/youtube/youtube_validator.hpp"
#include "tess/runtime/errors.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {

namespace {

// The link as a web address: "https://" unless it names http or https already.
std::string withScheme(const std::string& link) {
  if (link.rfind("http://", 0) == 0 || link.rfind("https://", 0) == 0) return link;
  return "https://" + link;
}

// The host of a web address, lower case; empty when it has none.
std::string hostOf(const std::string& url) {
  const std::size_t start = url.find("://");
  if (start == std::string::npos) return {};
  std::string authority = url.substr(start + 3, url.find_first_of("/?#", start + 3) - (start + 3));
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  std::string host = authority.substr(0, authority.find(':'));
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

// What a failure shows and what it logs: `error` goes into the state, `type` into the event. Two
// types can share one error, as both "temporary_error" and "video_unavailable_oembed_recovered"
// do.
struct ValidationFailure {
  YouTubeValidationError error;
  const char* type;
};

// An exception_ptr cannot be read directly, so it is thrown again here to reach its text.
std::string messageOf(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

YouTubeValidator::YouTubeValidator(YouTubeValidatorPorts ports) : ports_(std::move(ports)) {}

// Timers, microtasks and coroutines hold their own copy of this flag and test it before they touch
// the object, which may be gone by then.
YouTubeValidator::~YouTubeValidator() { *alive_ = false; }

void YouTubeValidator::log(const LoggingEvent& event) {
  if (ports_.logEvent) ports_.logEvent(ref(), event);
}

// Runs again when the watched limit changes, so it first clears the mark that an earlier dispose
// callback left. The link in urlUnderValidation_ outlives a rebuild on purpose: it is what lets
// the validation start over.
YouTubeValidationState YouTubeValidator::build() {
  disposed_ = false;
  auto alive = alive_;
  ref().onDispose([this, alive] {
    if (!*alive) return;
    disposed_ = true;
    debounceTimer_.cancel();
    // Closing makes later calls on this client fail; dropping it as well lets fetchVideoWithRetry
    // make a new one after a rebuild.
    if (yt_) yt_->close();
    yt_.reset();
  });
  const auto max = ports_.maxDurationSeconds ? ports_.maxDurationSeconds(ref()) : std::nullopt;
  maxDuration_ = max.value_or(defaultMaxDurationSeconds);
  // validateUrl sets the state, so it waits for a microtask, after build has returned idle. The
  // link stays recorded once its verdict is out, so a finished link is checked again too, against
  // the new limit.
  if (urlUnderValidation_) {
    // Built again (its flag changed) while a link was being validated: validate it again.
    EventLoop::current().scheduleMicrotask([this, alive, link = *urlUnderValidation_] {
      if (*alive && mounted()) validateUrl(link);
    });
  }
  return YouTubeValidationState::idle();
}

void YouTubeValidator::validateUrl(const std::string& link) {
  debounceTimer_.cancel();
  // Recorded at once, not when the timer fires, so that a validation still running for the former
  // link turns stale and sets no more state.
  urlUnderValidation_ = link;
  if (link.empty()) {
    setState(YouTubeValidationState::idle());
    return;
  }
  setState(YouTubeValidationState::loading());
  auto alive = alive_;
  // Each call restarts the wait: with calls at 0 and 300 ms, only the second link is validated, at
  // 800 ms. The callback keeps a copy of the link because the caller's string may be gone by then.
  debounceTimer_ = Timer::run(debounce, [this, alive, link] {
    if (*alive) validate(link).ignore();
  });
}

void YouTubeValidator::reset() {
  debounceTimer_.cancel();
  // With no link recorded, stale() is true for every link, so a validation in flight ends without
  // overwriting idle.
  urlUnderValidation_.reset();
  setState(YouTubeValidationState::idle());
}

// Ends in one setState: valid, a refusal decided here, or an error chosen by failed(). After each
// wait `alive` is tested before stale(), since stale() reads members.
Future<void> YouTubeValidator::validate(std::string link) {
  auto alive = alive_;
  if (stale(link)) co_return;
  const std::string u = withScheme(link);
  const std::optional<std::string> id = extractVideoId(u);
  if (!id) {
    const std::string host = hostOf(u);
    // "example.com/a" is another site, while "hello" has no dot in its host and is merely invalid.
    // A youtube.com link that names no video is invalid too.
    const bool otherSite = !host.empty() && host.find('.') != std::string::npos && host.find("youtube.com") == std::string::npos &&
                           host.find("youtu.be") == std::string::npos;
    // Keeps the shortest half-typed links out of the log; the lengths include the scheme. "a.io"
    // becomes 12 characters and is not logged, "ab.io" becomes 13 and is. The state shows the
    // error either way.
    if ((otherSite && u.size() > 12) || (u.find('.') != std::string::npos && u.size() > 15)) {
      log(ValidationEvents::youtubeValidationFailed(otherSite ? "non_youtube_url" : "invalid_url", u));
    }
    setState({.error = otherSite ? YouTubeValidationError::nonYoutubeUrl : YouTubeValidationError::invalidUrl});
    co_return;
  }
  // C++ allows no co_await inside a catch handler, so the failure is kept here and handled after
  // it.
  std::exception_ptr failure;
  try {
    auto fetching = fetchVideoWithRetry(*id);
    const VideoSiteVideo video = co_await fetching;
    if (!*alive || stale(link)) co_return;
    // The first refusal that applies wins: an unlisted live stream is reported as unlisted.
    if (isVideoUnlisted(video)) {
      log(ValidationEvents::youtubeValidationFailed("video_unlisted", std::nullopt, *id));
      setState({.error = YouTubeValidationError::videoPrivacyUnlisted});
      co_return;
    }
    if (video.isLive) {
      log(ValidationEvents::youtubeValidationFailed("video_is_live", std::nullopt, *id));
      setState({.error = YouTubeValidationError::videoIsLiveStream});
      co_return;
    }
    // An unknown length counts as 0 and so passes the limit, though the state still shows it as
    // unset. A video exactly as long as the limit passes: 14400 is accepted by default, 14401 is
    // not.
    const std::int64_t seconds = video.durationSeconds.value_or(0);
    if (seconds > maxDuration_) {
      log(ValidationEvents::youtubeDurationLimitExceeded(seconds, maxDuration_, *id, video.title));
      setState({.error = YouTubeValidationError::videoDurationExceedsLimit,
                .durationSeconds = video.durationSeconds,
                .title = video.title,
                .thumbnailUrl = thumbnailUrl(video)});
      co_return;
    }
    setState({.isValid = true,
              .durationSeconds = video.durationSeconds,
              .title = video.title,
              .author = video.author,
              .thumbnailUrl = thumbnailUrl(video),
              .url = u,
              .videoId = *id});
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  auto classifying = failed(link, u, *id, failure);
  co_await classifying;
}

// Sorts a failure by its exception type, logs it and shows it. Limits, passing failures, closed
// clients and time-outs are decided at once; whatever else arrives, such as an unavailable video,
// leaves `kind` empty for the oEmbed check.
Future<void> YouTubeValidator::failed(std::string link, std::string prefixed, std::string videoId, std::exception_ptr failure) {
  auto alive = alive_;
  if (stale(link)) co_return;
  std::optional<ValidationFailure> kind;
  try {
    std::rethrow_exception(failure);
  } catch (const VideoSiteRequestLimitException&) {
    kind = ValidationFailure{YouTubeValidationError::rateLimited, "rate_limited"};
  } catch (const VideoSiteTransientException&) {
    kind = ValidationFailure{YouTubeValidationError::temporaryError, "temporary_error"};
  } catch (const VideoSiteClientClosedException&) {
    kind = ValidationFailure{YouTubeValidationError::temporaryError, "temporary_error"};
  } catch (const TimeoutException&) {
    kind = ValidationFailure{YouTubeValidationError::temporaryError, "temporary_error"};
  } catch (...) {
  }
  if (!kind) {
    bool recovered = false;
    // If the record was refused but oEmbed answers 200, the video exists, so the error becomes
    // temporary instead of not found. With the flag off it is not found without another request.
    if (ports_.oembedFallbackEnabled && ports_.oembedFallbackEnabled(ref())) {
      auto checking = videoExistsViaOEmbed(videoId);
      recovered = co_await checking;
      // The oEmbed request is one more wait, during which the user may have typed another link.
      if (!*alive || stale(link)) co_return;
    }
    kind = recovered ? ValidationFailure{YouTubeValidationError::temporaryError, "video_unavailable_oembed_recovered"}
                     : ValidationFailure{YouTubeValidationError::videoNotFound, "video_not_found"};
  }
  log(ValidationEvents::youtubeValidationFailed(kind->type, link, std::nullopt, messageOf(failure)));
  YouTubeValidationState next{.error = kind->error};
  // Only these two errors keep the address and id, so the state still names the video that could
  // not be checked.
  if (kind->error == YouTubeValidationError::rateLimited || kind->error == YouTubeValidationError::temporaryError) {
    next.url = prefixed;
    next.videoId = videoId;
  }
  setState(std::move(next));
}

// The first attempt uses the client kept across validations, made on first use. The second touches
// no member, so it can finish after the validator is gone.
Future<VideoSiteVideo> YouTubeValidator::fetchVideoWithRetry(std::string videoId) {
  if (!yt_) yt_ = newSiteClient();
  try {
    auto fetching = yt_->getVideo(videoId);
    co_return co_await fetching;
  } catch (const VideoSiteRequestLimitException&) {
    // Passed on without a second attempt, so a site that is limiting requests is not asked again.
    throw;
  } catch (...) {
    // Any other failure is tried once more below.
  }
  auto waiting = Future<void>::delayed(retryDelay);
  co_await waiting;
  // The second attempt has a client of its own.
  auto again = fetchWithOwnClient(videoId);
  co_return co_await again;
}

const NotifierProvider<YouTubeValidator> youTubeValidatorProvider = NotifierProvider<YouTubeValidator>::autoDispose(
    [] {
      YouTubeValidatorPorts ports;
      // Called from build and watched, so a changed flag builds the validator again; the fallback
      // flag below is only read when a failure needs it.
      ports.maxDurationSeconds = [](Ref& ref) -> std::optional<std::int64_t> {
        const nlohmann::json payload = watchFlag(ref, AppFlags::youtubeMaxDuration);
        auto it = payload.is_object() ? payload.find("pro_user_duration_sec") : payload.end();
        // A payload of another shape gives none, and build then falls back to the default limit.
        if (!payload.is_object() || it == payload.end() || !it->is_number()) return std::nullopt;
        return static_cast<std::int64_t>(it->get<double>());
      };
      ports.oembedFallbackEnabled = [](Ref& ref) { return readFlag(ref, AppFlags::isYoutubeOembedFallbackEnabled); };
      ports.logEvent = [](Ref& ref, const LoggingEvent& event) {
        if (auto logging = ref.read(loggingServiceProvider)) logging->logEvent(event).ignore();
      };
      return std::make_shared<YouTubeValidator>(std::move(ports));
    },
    {.name = "youTubeValidatorProvider"});

}  // namespace tess::app
