#pragma once
// The validation of a link to a video on another platform while the user types it: its platform,
// then its metadata from the back end (which also fills the sheet's preview).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tess/app/core/note_models/note_input.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/state/notifier.hpp"

namespace tess::app {

class LoggingEvent;

enum class VideoLinkValidationError { unsupportedPlatform, metadataFetchFailed, notFoundOrPrivate };

struct VideoLinkValidationState {
  bool isLoading = false;
  bool isValid = false;
  std::optional<VideoLinkValidationError> error;
  std::optional<VideoSourcePlatform> sourcePlatform;
  std::optional<std::string> url;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> thumbnailUrl;
  std::optional<std::string> authorDisplayName;
  std::optional<std::string> authorUsername;
  std::optional<std::int64_t> durationSec;
  std::optional<std::int64_t> sizeBytes;
  bool operator==(const VideoLinkValidationState&) const = default;
  static VideoLinkValidationState idle() { return {}; }
  static VideoLinkValidationState loading() { return {.isLoading = true}; }
  // The valid state of a metadata answer (texts and whole numbers; absent or mistyped keys none).
  static VideoLinkValidationState fromMetadata(const nlohmann::json& answer, VideoSourcePlatform platform, std::string url);
};

struct VideoLinkValidatorPorts {
  // "getVideoLinkMetadata" with the link (30 s at most).
  std::function<Future<nlohmann::json>(Ref&, std::string url)> fetchMetadata;
  std::function<void(Ref&, const LoggingEvent&)> logEvent;
};

class VideoLinkValidator : public Notifier<VideoLinkValidationState> {
 public:
  static constexpr Duration debounce = std::chrono::milliseconds(500);

  explicit VideoLinkValidator(VideoLinkValidatorPorts ports) : ports_(std::move(ports)) {}
  ~VideoLinkValidator() override { *alive_ = false; }
  VideoLinkValidationState build() override;

  void validateUrl(const std::string& link, const std::string& inputSource);
  void reset();

 private:
  Future<void> validate(std::string link);

  VideoLinkValidatorPorts ports_;
  Timer debounceTimer_;
  bool disposed_ = false;
  std::optional<std::string> urlUnderValidation_;
  std::string inputSource_ = "unknown";
  std::optional<std::string> lastFailedUrl_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

extern const NotifierProvider<VideoLinkValidator> videoLinkValidatorProvider;

}  // namespace tess::app
