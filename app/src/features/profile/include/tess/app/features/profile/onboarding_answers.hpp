#pragma once
// The onboarding's answers: flattened to texts, kept in a preferences buffer while nobody is
// signed in, and stored under the signed-in user (users/{uid}/preferences/onboarding).

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/state/async_provider.hpp"
#include "tess/state/provider.hpp"

namespace tess::cloud {
class DocumentStore;
}

namespace tess::app {

// Answer key to answer text, in the order of the source.
using AnswersMap = std::vector<std::pair<std::string, std::string>>;

class OnboardingAnswersRepository {
 public:
  explicit OnboardingAnswersRepository(std::shared_ptr<cloud::DocumentStore> store) : store_(std::move(store)) {}

  static std::string documentPath(const std::string& uid) { return "users/" + uid + "/preferences/onboarding"; }
  Stream<AnswersMap> watch(const std::string& uid) const;
  // The entries whose value is text.
  static AnswersMap stringMapFrom(const nlohmann::json& map);
  Future<void> saveAnswer(const std::string& uid, const std::string& key, const std::string& answer) const;
  // A finished onboarding: "completed" with the server's time, and the real answers when any.
  Future<void> saveOnboardingAnswers(const std::string& uid, const AnswersMap& answers) const;
  // Whether the user's document says that the onboarding was completed on this account.
  Future<bool> hasCompletedOnboarding(const std::string& uid) const;
  // The answers of the user's document as they stand (empty without a document).
  Future<AnswersMap> read(const std::string& uid) const;
  // Trimmed answers, without blank ones and without the exact text "skipped".
  static AnswersMap filterRealAnswers(const AnswersMap& answers);

 private:
  std::shared_ptr<cloud::DocumentStore> store_;
};
extern const Provider<std::shared_ptr<const OnboardingAnswersRepository>> onboardingAnswersRepositoryProvider;

class OnboardingAnswersPersistence : public std::enable_shared_from_this<OnboardingAnswersPersistence> {
 public:
  static constexpr const char* bufferKey = "pending_onboarding_answers";
  // The onboarding page's answer that the user agrees to the processing of their recordings: the
  // agreement the data-protection consent asks for, kept with the other answers.
  static constexpr const char* processingConsentKey = "processing_consent";
  static bool agreesToProcessing(const AnswersMap& answers);

  explicit OnboardingAnswersPersistence(Ref ref) : ref_(std::move(ref)) {}
  // Starts following the signed-in user and flushes a buffer for the one signed in now.
  void start();

  static AnswersMap normalizeUserData(const nlohmann::ordered_json& userData);
  // A value flattened to text; none for nothing.
  static std::optional<std::string> flattenValue(const nlohmann::ordered_json& value);
  // Written or buffered; never fails.
  Future<void> persistCompletedOnboarding(nlohmann::ordered_json userData);
  static std::string encodeBuffer(const AnswersMap& answers, std::optional<std::string> boundUid = std::nullopt);
  static std::optional<std::pair<AnswersMap, std::optional<std::string>>> parseBuffer(const std::string& text);
  Future<void> flushPendingAnswers(std::string uid);
  // Stores the data-protection consent on the device when the user's onboarding answers hold it
  // (the device forgets it at sign-out, the account keeps it); never fails.
  Future<void> restoreProcessingConsent(std::string uid);

 private:
  Ref ref_;
};
extern const Provider<std::shared_ptr<OnboardingAnswersPersistence>> onboardingAnswersPersistenceProvider;

// The signed-in user's answers; empty when signed out.
extern const StreamProvider<AnswersMap> onboardingAnswersProvider;

}  // namespace tess::app
