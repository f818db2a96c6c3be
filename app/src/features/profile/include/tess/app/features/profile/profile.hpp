#pragma once
// What the user tells about themselves: the company, LinkedIn name and role kept in the profile
// map of their user document, the writes with their limits, and the profile page ("/profile").

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tess/runtime/future.hpp"
#include "tess/state/async_provider.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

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

// The signed-in user's stored profile (one empty profile while nobody is signed in).
extern const StreamProvider<UserProfile> userProfileProvider;

// The first `limit` UTF-16 code units of `text`; a cut that would split a surrogate pair stops
// before the pair, so the result is always valid text.
std::string cutToUtf16Units(std::string_view text, std::size_t limit);

// Saves one field of the profile map (trimmed, cut to 500 units for "role_description" and 100
// for the others) with the server's time; nothing without a signed-in user. Fails when the write
// fails.
Future<void> saveProfileField(ProviderContainer* container, std::string field, std::string text);

ui::WidgetPtr ProfilePage();

}  // namespace tess::app
