/*
 * Checks a link to a video platform other than YouTube and publishes the outcome as a state that
 * widgets watch. validateUrl shows loading at once and waits out a debounce; validate then detects
 * the platform and fetches the metadata. The link under validation is remembered, so an answer
 * that arrives after the text changed or after a reset is dropped. The provider at the end wires
 * in the cloud call and the logging.
 */
#include "tess/app/features/imports/links/video_link_validator.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/events/note_creation_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/features/imports/links/video_source_detector.hpp"
#include "tess/cloud/cloud_error.hpp"

namespace tess::app {

namespace {

// Absent keys, wrong types and answers that are not objects all give nullopt, so an incomplete
// answer costs a field and does not throw.
std::optional<std::string> textAt(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> wholeAt(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  // Up to 9e15 a double still holds whole numbers exactly and the cast below is defined. Fractions
  // are cut: 12.9 becomes 12.
  if (!std::isfinite(v) || std::fabs(v) > 9e15) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(v));
}

std::string trimmedLink(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\n\r");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\n\r") - first + 1);
}

}  // namespace

VideoLinkValidationState VideoLinkValidationState::fromMetadata(const nlohmann::json& answer, VideoSourcePlatform platform,
                                                                std::string url) {
  VideoLinkValidationState s;
  s.isValid = true;
  s.sourcePlatform = platform;
  s.url = std::move(url);
  s.title = textAt(answer, "title");
  s.description = textAt(answer, "description");
  s.thumbnailUrl = textAt(answer, "thumbnailUrl");
  s.authorDisplayName = textAt(answer, "authorDisplayName");
  s.authorUsername = textAt(answer, "authorUsername");
  s.durationSec = wholeAt(answer, "durationSec");
  s.sizeBytes = wholeAt(answer, "sizeBytes");
  return s;
}

VideoLinkValidationState VideoLinkValidator::build() {
  // Set again on each build, because the same notifier can be rebuilt after a dispose.
  disposed_ = false;
  auto alive = alive_;
  ref().onDispose([this, alive] {
    if (!*alive) return;
    disposed_ = true;
    debounceTimer_.cancel();
  });
  return VideoLinkValidationState::idle();
}

void VideoLinkValidator::validateUrl(const std::string& link, const std::string& inputSource) {
  debounceTimer_.cancel();
  urlUnderValidation_ = link;
  inputSource_ = inputSource;
  if (trimmedLink(link).empty()) {
    setState(VideoLinkValidationState::idle());
    return;
  }
  // Loading is shown before the debounce ends, so the result for the previous link disappears with
  // the first keystroke.
  setState(VideoLinkValidationState::loading());
  auto alive = alive_;
  debounceTimer_ = Timer::run(debounce, [this, alive, link] {
    if (*alive) validate(link).ignore();
  });
}

void VideoLinkValidator::reset() {
  debounceTimer_.cancel();
  // Makes a fetch already under way stale, as cancelling the timer cannot stop it.
  urlUnderValidation_.reset();
  setState(VideoLinkValidationState::idle());
}

Future<void> VideoLinkValidator::validate(std::string link) {
  auto alive = alive_;
  // The alive flag comes first, since the members may not be read once the notifier is gone. The
  // comparison uses the untrimmed link, exactly as validateUrl stored it.
  auto stale = [this, alive, link] { return !*alive || !urlUnderValidation_ || *urlUnderValidation_ != link; };
  if (stale()) co_return;
  std::string u = trimmedLink(link);
  if (u.rfind("http://", 0) != 0 && u.rfind("https://", 0) != 0) u = "https://" + u;
  const auto platform = detectVideoSource(u);
  if (!platform) {
    setState(VideoLinkValidationState{.error = VideoLinkValidationError::unsupportedPlatform});
    co_return;
  }
  std::exception_ptr failure;
  nlohmann::json answer;
  try {
    auto fetching = ports_.fetchMetadata(ref(), u);
    answer = co_await fetching;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  if (!failure) {
    if (!disposed_ && !stale()) setState(VideoLinkValidationState::fromMetadata(answer, *platform, u));
    co_return;
  }
  if (stale()) co_return;
  std::string code = "unknown";
  // Rethrown just to learn its type: a FunctionsException supplies its code, and everything else,
  // a timeout included, stays "unknown".
  try {
    std::rethrow_exception(failure);
  } catch (const cloud::FunctionsException& e) {
    code = e.code();
  } catch (...) {
  }
  // Repeated failures of one address are logged once in a row; failing on A, B and A again gives
  // three events.
  if (!lastFailedUrl_ || *lastFailedUrl_ != u) {
    lastFailedUrl_ = u;
    if (ports_.logEvent)
      ports_.logEvent(ref(), NoteCreationEvents::videoLinkMetadataFail(sanitizeUrlForAnalytics(u), std::string(wireString(*platform)),
                                                                       code, inputSource_));
  }
  if (disposed_) co_return;
  setState(VideoLinkValidationState{
      .error = code == "not-found" ? VideoLinkValidationError::notFoundOrPrivate : VideoLinkValidationError::metadataFetchFailed,
      .sourcePlatform = platform});
}

const NotifierProvider<VideoLinkValidator> videoLinkValidatorProvider = NotifierProvider<VideoLinkValidator>::autoDispose(
    [] {
      VideoLinkValidatorPorts ports;
      ports.fetchMetadata = [](Ref& ref, std::string url) -> Future<nlohmann::json> {
        auto functions = ref.read(firebaseFunctionsProvider);
        // A missing service becomes a failed future, so it ends as metadataFetchFailed like other
        // fetch errors.
        if (!functions) return Future<nlohmann::json>::error(std::make_exception_ptr(std::runtime_error("no back end")));
        return functions->fetchVideoLinkMetadata(url).timeout(std::chrono::seconds(30)).then([](const nlohmann::ordered_json& answer) {
          // Converts ordered JSON to the plain type through text. With exceptions off, a parse
          // failure gives a discarded value, from which textAt and wholeAt read nothing.
          return nlohmann::json::parse(answer.dump(), nullptr, false);
        });
      };
      ports.logEvent = [](Ref& ref, const LoggingEvent& event) {
        if (auto logging = ref.read(loggingServiceProvider)) logging->logEvent(event).ignore();
      };
      return std::make_shared<VideoLinkValidator>(std::move(ports));
    },
    {.name = "videoLinkValidatorProvider"});

}  // namespace tess::app
