#pragma once
// The frame every page is shown in once the start-up succeeded: themes, locale, text-scale cap,
// the update prompts, the offline banner and the page's message host around the router's page.

#include <functional>
#include <string>
#include <vector>

#include "tess/runtime/future.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::ui {
struct Locale;
}

namespace tess::app {

class LocaleTag;

// The locale the frame shows its pages in for an interface locale, among the supported interface
// locales: the one equal to it, else the first with its language, else the first of all (English).
ui::Locale frameLocale(const LocaleTag& interfaceLocale);
// `child` under a localisation scope with the message catalogue of frameLocale(interfaceLocale).
ui::WidgetPtr withInterfaceLocale(const LocaleTag& interfaceLocale, ui::WidgetPtr child);

// The text scale the frame applies: the device's, up to 1.3.
double clampedTextScale(double deviceScale);
// The theme mode the frame applies: the user's when "dark_mode_store" is on, else light.
std::string effectiveThemeMode(const std::string& userMode, bool darkModeStore);

class App : public ui::ConsumerWidget {
 public:
  ui::WidgetPtr build(ui::BuildContext& context, ui::WidgetRef& ref) const override;
};

// The offline card: the palette's warning colours (light or dark with the frame), a border, the
// title and, in the secondary text colour, the message; its close button plays the tap haptic and
// then runs `onDismiss`.
class OfflineBanner : public ui::StatelessWidget {
 public:
  explicit OfflineBanner(std::function<void()> onDismiss) : onDismiss(std::move(onDismiss)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  std::function<void()> onDismiss;
};

// Shows the offline banner above `child` while the flag is on and the device is offline, sliding
// it in and out over 240 ms.
class OfflineBannerHost : public ui::ConsumerWidget {
 public:
  explicit OfflineBannerHost(ui::WidgetPtr child) : child(std::move(child)) {}
  ui::WidgetPtr build(ui::BuildContext& context, ui::WidgetRef& ref) const override;
  ui::WidgetPtr child;
};

// The hard and soft update prompts around a page.
class ForceUpdateWrapper : public ui::ConsumerWidget {
 public:
  explicit ForceUpdateWrapper(ui::WidgetPtr child) : child(std::move(child)) {}
  ui::WidgetPtr build(ui::BuildContext& context, ui::WidgetRef& ref) const override;
  ui::WidgetPtr child;
};

}  // namespace tess::app
