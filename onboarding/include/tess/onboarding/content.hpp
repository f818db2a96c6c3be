#pragma once
// Turning a content source into something a web view loads, setting a page's language, and the
// device's record of a completed onboarding.

#include "tess/onboarding/models.hpp"

#include <tess/runtime/duration.hpp>
#include <tess/runtime/future.hpp>
#include <tess/runtime/stream.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tess::onboarding {

// The longest wait for a page's text; a server that never answers counts as a failure.
inline constexpr std::chrono::seconds kContentFetchLimit{45};

struct ContentResponse {
  int status = 0;
  std::string body;
};

// What the content service reads through; the app supplies both.
struct ContentClient {
  std::function<Future<ContentResponse>(const std::string& url)> get;
  std::function<Future<std::string>(const std::string& assetPath)> readAsset;
};

class RemoteContentService {
 public:
  explicit RemoteContentService(ContentClient client) : client_(std::move(client)) {}

  // A remote page: its address with "lang" set to the language. A packaged page: its address
  // among the app's assets (the device shows them beside the app) with the same "lang".
  Future<std::string> getContentUri(const ContentSource& source, const std::string& languageCode) const;
  // The page's HTML text.
  Future<std::string> fetchContent(const ContentSource& source) const;

 private:
  ContentClient client_;
};

// The address with its query parameter "lang" set (replacing any); none when it does not parse
// as an absolute http(s) address or a relative one.
std::optional<std::string> withLanguage(const std::string& url, const std::string& languageCode);

// The html text with the language attribute of its html start tag set.
std::string replaceHtmlLang(const std::string& html, const std::string& languageCode);

// Where the completion flag lives ("onboarding_complete" among the preferences).
struct OnboardingStatusStore {
  std::function<Future<std::optional<bool>>()> load;
  std::function<Future<void>(bool)> save;
};

class OnboardingStatusManager : public std::enable_shared_from_this<OnboardingStatusManager> {
 public:
  static constexpr const char* key = "onboarding_complete";
  using ErrorReporter = std::function<void(const std::string& context, std::exception_ptr error)>;

  // Starts loading the stored status at once; it is announced on the stream when loaded (false
  // when loading fails).
  static std::shared_ptr<OnboardingStatusManager> create(OnboardingStatusStore store, ErrorReporter reporter);

  Future<bool> hasCompletedOnboarding();
  // Stores true and announces it; a failing store is reported and passed on.
  Future<void> markOnboardingCompleted();
  // Announces that the onboarding is over for this run without storing it (the store failed):
  // the user is let through now and meets the onboarding again at the next start.
  void releaseForThisRun();
  // Broadcast, no replay.
  Stream<bool> onboardingStatusStream() const { return controller_.stream(); }

 private:
  OnboardingStatusManager(OnboardingStatusStore store, ErrorReporter reporter)
      : store_(std::move(store)), reporter_(std::move(reporter)) {}
  Future<bool> load();
  void report(const std::string& context, std::exception_ptr error) const;

  OnboardingStatusStore store_;
  ErrorReporter reporter_;
  StreamController<bool> controller_{true};
};

}  // namespace tess::onboarding
