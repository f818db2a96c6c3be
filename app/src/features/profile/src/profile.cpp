#include "tess/app/features/profile/profile.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/cloud/document_store.hpp"

namespace tess::app {

namespace {

std::optional<std::string> textMember(const nlohmann::json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument(std::string("profile: \"") + key + "\" is not text");
  return it->get<std::string>();
}

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::optional<std::string> signedInUid(ProviderContainer& c) {
  const AuthUser user = c.read(authNotifierProvider);
  if (!user) return std::nullopt;
  return user->uid;
}

nlohmann::ordered_json fieldSavedParameters(const std::string& field, std::size_t length) {
  return {{"field", field}, {"value_length", length}};
}

}  // namespace

UserProfile UserProfile::fromUserDoc(const nlohmann::json& data) {
  if (!data.is_object()) return {};
  auto it = data.find("profile");
  if (it == data.end() || !it->is_object()) return {};
  return {textMember(*it, "linkedin_username"), textMember(*it, "company_name"), textMember(*it, "role_description")};
}

nlohmann::json UserProfile::toMap() const {
  nlohmann::json j = nlohmann::json::object();
  if (linkedinUsername) j["linkedin_username"] = *linkedinUsername;
  if (companyName) j["company_name"] = *companyName;
  if (roleDescription) j["role_description"] = *roleDescription;
  return j;
}

std::string UserProfile::toString() const {
  return "UserProfile(linkedinUsername: " + linkedinUsername.value_or("null") + ", companyName: " + companyName.value_or("null") +
         ", roleDescription: " + roleDescription.value_or("null") + ")";
}

std::string cutToUtf16Units(std::string_view text, std::size_t limit) {
  std::size_t units = 0, i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const std::size_t width = len == 4 ? 2 : 1;  // a pair of surrogates beyond the basic plane
    if (units + width > limit) break;
    units += width;
    i += std::min(len, text.size() - i);
  }
  return std::string(text.substr(0, i));
}

const StreamProvider<UserProfile> userProfileProvider = StreamProvider<UserProfile>::autoDispose(
    [](Ref ref) -> Stream<UserProfile> {
      const std::optional<std::string> uid =
          ref.watch(authNotifierProvider.select([](const AuthUser& u) { return u ? std::optional(u->uid) : std::nullopt; }));
      if (!uid) return Stream<UserProfile>::value(UserProfile{});
      auto store = ref.read(notesDocumentStoreProvider);
      return store->watchDocument("users/" + *uid).map([](const cloud::DocumentSnapshot& s) {
        return UserProfile::fromUserDoc(s.exists ? s.data() : nlohmann::json());
      });
    },
    {.name = "userProfileProvider"});

Future<void> saveProfileField(ProviderContainer* container, std::string field, std::string text) {
  const auto uid = signedInUid(*container);
  if (!uid) co_return;
  const std::string value = cutToUtf16Units(trim(text), field == "role_description" ? 500 : 100);
  auto store = container->read(notesDocumentStoreProvider);
  nlohmann::json profile = nlohmann::json::object();
  profile[field] = value;
  profile["updated_at"] = cloud::serverTimestamp();
  nlohmann::json write = nlohmann::json::object();
  write["profile"] = std::move(profile);
  co_await store->set("users/" + *uid, write, true);
  std::size_t units = 0;
  for (unsigned char c : value) units += (c & 0xC0) != 0x80 ? ((c >= 0xF0) ? 2 : 1) : 0;
  try {
    if (auto analytics = container->read(coreAnalyticsProvider))
      analytics->logEvent(LoggingEvent("profile_field_saved", fieldSavedParameters(field, units)))
          .catchError([](std::exception_ptr) {})
          .ignore();
  } catch (const std::exception&) {
  }
}

}  // namespace tess::app
