#pragma once
// What the user tells about themselves: the name and photo of their sign-in identity, the
// company, LinkedIn name and role kept in the profile map of their user document, the answers to
// the profile questions, the writes with their limits and events, and the profile page
// ("/profile").

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/state/async_provider.hpp"
#include "tess/state/notifier.hpp"
#include "tess/state/provider.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::cloud {
class DocumentStore;
class Storage;
}

namespace tess::app {

class AppLocalizations;

struct UserProfile {
  std::optional<std::string> linkedinUsername;
  std::optional<std::string> companyName;
  std::optional<std::string> roleDescription;

  // The user document's data (null for a missing document); a "profile" that is not a map reads
  // as the empty profile; a field that is not text throws.
  static UserProfile fromUserDoc(const nlohmann::json& data);
  nlohmann::json toMap() const;
  std::string toString() const;
  bool operator==(const UserProfile&) const = default;
};

// The "profile" map of the user documents: read live, and written one field at a time by a merge
// that leaves the document's other members as they are.
class ProfileRepository {
 public:
  explicit ProfileRepository(std::shared_ptr<cloud::DocumentStore> store) : store_(std::move(store)) {}

  static std::string documentPath(const std::string& uid) { return "users/" + uid; }
  // One profile per snapshot of the user's document; a field that is not text fails the stream.
  Stream<UserProfile> watch(const std::string& uid) const;
  // The value trimmed, with the server's time as "updated_at"; completes when acknowledged.
  Future<void> saveField(const std::string& uid, const std::string& field, const std::string& value) const;

 private:
  std::shared_ptr<cloud::DocumentStore> store_;
};
extern const Provider<std::shared_ptr<const ProfileRepository>> profileRepositoryProvider;

// The signed-in user's stored profile (one empty profile while nobody is signed in).
extern const StreamProvider<UserProfile> userProfileProvider;

// The signed-in user's profile answers (answer key -> answer), read from their onboarding
// document; one empty map while nobody is signed in.
extern const StreamProvider<std::map<std::string, std::string>> profileAnswersProvider;

// The display name and photo address of the signed-in identity, trimmed; empty ones are absent.
struct ProfileIdentityValue {
  std::optional<std::string> displayName;
  std::optional<std::string> photoUrl;
  bool operator==(const ProfileIdentityValue&) const = default;
};

class ProfileIdentity : public Notifier<ProfileIdentityValue> {
 public:
  ProfileIdentityValue build() override;
  // Reads the sign-in service's current user again (after a name or photo change).
  void refresh();

 private:
  ProfileIdentityValue current();
};
extern const NotifierProvider<ProfileIdentity> profileIdentityProvider;

// The five profile questions, in the page's order.
enum class ProfileQuestion { mainGoal, usecases, meetingFormat, struggles, occupation };

struct ProfileQuestions {
  static const std::vector<ProfileQuestion>& all();
  // The key of the question in the answers map ("main_goal", "usecases", ...).
  static std::string answerKey(ProfileQuestion q);
  static std::string question(ProfileQuestion q, const AppLocalizations& l);
  static std::string rowLabel(ProfileQuestion q, const AppLocalizations& l);
  static const std::vector<std::string>& optionTokens(ProfileQuestion q);
  // The label of a stored answer: none for an absent or empty answer and for "skipped", the known
  // label of a known token, else the prettified token.
  static std::optional<std::string> labelForToken(const AppLocalizations& l, const std::optional<std::string>& answer);
  // "weekly_sync" -> "Weekly sync"; a token of only underscores stays as it is.
  static std::string prettifyToken(const std::string& token);
  static std::optional<std::string> knownTokenLabel(const AppLocalizations& l, const std::string& token);
};

// The first `limit` UTF-16 code units of `text`; a cut that would split a surrogate pair stops
// before the pair, so the result is always valid text.
std::string cutToUtf16Units(std::string_view text, std::size_t limit);
std::size_t utf16Length(std::string_view text);

enum class PhotoSource { camera, gallery };
std::string analyticsName(PhotoSource source);  // "camera" or "gallery"

struct ProfilePhotoUpload {
  std::int64_t bytes = 0;
  std::string downloadUrl;
};

// Picks a photo (at most 1024 by 1024, JPEG quality 85) and uploads it to
// "profile-photos/<uid>/avatar_<ms>.jpg".
class ProfilePhotoService {
 public:
  // The device's photo picker: the picked file, or none when the user cancelled; a refusal (such
  // as the camera permission) fails.
  using Picker = std::function<Future<std::optional<std::filesystem::path>>(PhotoSource source)>;
  ProfilePhotoService(Picker picker, std::shared_ptr<cloud::Storage> storage, std::function<std::int64_t()> nowMs = {});

  Future<std::optional<std::filesystem::path>> pick(PhotoSource source);
  Future<ProfilePhotoUpload> upload(std::filesystem::path file, std::string uid);

  // The picker of the device page.
  static Picker devicePicker();

 private:
  Picker picker_;
  std::shared_ptr<cloud::Storage> storage_;
  std::function<std::int64_t()> nowMs_;
};
// By default a service whose uploads fail (no storage); the host installs the real one.
extern const Provider<std::shared_ptr<ProfilePhotoService>> profilePhotoServiceProvider;

// The profile's writes. Each completes when its writes are done and fails when one fails.
class ProfileController : public Notifier<bool> {
 public:
  bool build() override { return false; }
  // "company_name", "linkedin_username" or "role_description": trimmed and cut to 500 units (the
  // role) or 100; nothing without a signed-in user.
  Future<void> saveProfileField(std::string field, std::string text);
  Future<void> saveDisplayName(std::string text);
  Future<void> savePreference(ProfileQuestion question, std::string token);
  // True when a new photo was set; false without a user or when the picker was cancelled.
  Future<bool> changePhoto(PhotoSource source);

 private:
  void refreshIdentityMirror(const std::string& label);
};
extern const NotifierProvider<ProfileController> profileControllerProvider;

// Shorthand of ProfileController::saveProfileField on a container.
Future<void> saveProfileField(ProviderContainer* container, std::string field, std::string text);

ui::WidgetPtr ProfilePage();

}  // namespace tess::app
