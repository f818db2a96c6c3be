#pragma once
// The settings sheet's outward rows: the community sub-sheet, the follow-us links, the feature
// tutorials, the update banner, the page that shares the app, and the two forms (the creator
// application and the feature request with its thank-you page).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tess/runtime/future.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess {
class ProviderContainer;
}
namespace tess::ui {
class WidgetRef;
}

namespace tess::app {

// ---- Follow us: the services in display order with the usable links of the remote map.
struct FollowUsLink {
  std::string key;   // "instagram", "tiktok", "x", "youtube", "bluesky"
  std::string link;  // trimmed
};
// A value is usable when it is a text that is not blank once trimmed; the table's order holds,
// whatever the map's.
std::vector<FollowUsLink> usableFollowUsLinks(const nlohmann::json& links);

struct FollowUsSection {
  static bool hasLinks(ui::WidgetRef& ref);
  static ui::WidgetPtr build(ui::BuildContext& context, ui::WidgetRef& ref);
};

struct CommunitySheet {
  static Future<void> show(ui::BuildContext& context);
};

// The tutorial rows (gated by their flags and the phone-call region).
struct FeatureTutorialsSection {
  static ui::WidgetPtr build(ui::BuildContext& context, ui::WidgetRef& ref);
};
struct FeatureTutorialsSheet {
  static Future<void> show(ui::BuildContext& context);
};

// Where the update banner learns whether the store has a newer version; the app binds it (the
// recommended-update notifier lives above this feature). Unbound, no banner is shown.
struct SettingsUpdateSource {
  std::function<std::optional<bool>(ui::WidgetRef&)> recommended;  // none while loading or failed
  std::function<void(ProviderContainer&)> openStore;
  std::function<void(ProviderContainer&)> logShown;
};
void setSettingsUpdateSource(SettingsUpdateSource source);
ui::WidgetPtr SettingsUpdateBanner();

// The install link that sharing the app hands on (a setting of the product).
std::string appInstallLink();

// Shares the install link once, shows its QR code while the share sheet is up, and closes itself
// when the sheet is dismissed.
class ShareTessivanePage : public ui::StatefulWidget {
 public:
  explicit ShareTessivanePage(ui::Key key = {}) : StatefulWidget(std::move(key)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
};

// ---- Forms.
// The trimmed address matches the usual mailbox form (letters, digits and ._%+- before the @, a
// dotted domain with a top level of two letters or more).
bool isValidFormEmail(const std::string& email);
inline constexpr std::size_t featureRequestMinLength = 20;
// Characters as typed (UTF-8 code points), spaces included.
std::size_t typedLength(const std::string& text);
// What a feature request counts towards its twenty characters: the characters between its first
// and last that are not blank, so that a request of spaces alone is never sent empty.
std::size_t featureRequestLength(const std::string& text);

class CreatorApplicationPage : public ui::StatefulWidget {
 public:
  explicit CreatorApplicationPage(ui::Key key = {}) : StatefulWidget(std::move(key)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
};

// `source` says where it was opened: "settings" or "support_faq".
class RequestFeaturePage : public ui::StatefulWidget {
 public:
  explicit RequestFeaturePage(std::string source = "settings", ui::Key key = {})
      : StatefulWidget(std::move(key)), source(std::move(source)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  std::string source;
};

class FeatureRequestThankYouPage : public ui::StatefulWidget {
 public:
  explicit FeatureRequestThankYouPage(ui::Key key = {}) : StatefulWidget(std::move(key)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
};

}  // namespace tess::app
