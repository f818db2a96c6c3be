#pragma once
// What the settings screens share inside this feature: colours, icons, the catalogue and the
// analytics call that never reaches the screen when it fails.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/ui_kit/theme/app_icons.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::cloud {
class DocumentStore;
}

namespace tess::app {
class AppLocalizations;
struct AppThemeColorScheme;
}

namespace tess::app::settings_ui {

inline const ui::Color ink{0xFF14121A};
inline const ui::Color muted{0xFF6E6A78};
inline const ui::Color line{0xFFE6E3EC};
inline const ui::Color accent{0xFF6D4AFF};

ui::WidgetPtr icon(const std::string& name, double size, std::optional<ui::Color> color = std::nullopt,
                   PhosphorWeight weight = PhosphorWeight::regular);
ui::WidgetPtr tappable(std::function<void()> onTap, ui::WidgetPtr child, std::optional<std::string> label = std::nullopt);
void logEvent(Ref& ref, const LoggingEvent& event);
void logEvent(ProviderContainer& container, const LoggingEvent& event);
const AppLocalizations& text(ui::BuildContext& context);
// The palette of the theme in force (the light one where no theme is set).
const AppThemeColorScheme& palette(ui::BuildContext& context);
// The signed-in user's id (empty with nobody signed in) and the document store holding the
// user's document (null when it cannot be had).
struct UserDocumentAccess {
  std::string uid;
  std::shared_ptr<cloud::DocumentStore> store;
};
UserDocumentAccess userDocumentAccess(ProviderContainer& container);
// Without the spaces, tabs and line breaks at either end.
std::string trimmed(const std::string& text);
// Takes the keyboard focus away (a field of a closed sheet keeps no keyboard up).
void clearFocus();

}  // namespace tess::app::settings_ui
