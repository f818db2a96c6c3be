#pragma once
// Shared by the sign-in screens: the texts, the port, the colours and type sizes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tess/toolkit/style.hpp>
#include <tess/toolkit/widget.hpp>

namespace tess::app {

class AppLocalizations;
class SignInPort;

// The catalogue of the screen's locale (English when the scope has none).
const AppLocalizations& authL10n(tess::ui::BuildContext& context);
std::shared_ptr<SignInPort> signInPort(tess::ui::BuildContext& context);

struct AuthPalette {
  tess::ui::Color textPrimary;
  tess::ui::Color textSecondary;
  tess::ui::Color surface;
  tess::ui::Color background;
  tess::ui::Color border;
  tess::ui::Color accent;
  tess::ui::Color gradientStart;
  tess::ui::Color gradientEnd;
};
const AuthPalette& authPalette(tess::ui::BuildContext& context);

}  // namespace tess::app

namespace tess::app {

// The full-width primary button of the sign-in screens (the design system's elevated button), with
// a loading state.
tess::ui::WidgetPtr authPrimaryButton(tess::ui::BuildContext& context, const std::string& label,
                                      std::function<void()> onPressed, bool loading = false,
                                      const std::string& iconAsset = "", tess::ui::Key key = {});
// A plain text button.
tess::ui::WidgetPtr authTextButton(tess::ui::BuildContext& context, const std::string& label,
                                   std::function<void()> onPressed, bool underlined = false, tess::ui::Key key = {});

// The centred alert card of the sign-in dialogs: a title, a message and a row of actions.
tess::ui::WidgetPtr authAlertCard(const AuthPalette& palette, const std::string& title, const std::string& message,
                                  std::vector<tess::ui::WidgetPtr> actions);

inline constexpr const char* kEnvelopeIcon = "assets/icons/phosphor/regular/envelope-simple.svg";
inline constexpr const char* kEnvelopeFillIcon = "assets/icons/phosphor/fill/envelope-simple.svg";

}  // namespace tess::app
