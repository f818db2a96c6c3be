#pragma once
#include "tess/app/features/calendar/views/calendar_analytics.hpp"
// What the calendar's screen parts share: their texts, the providers' and services' badges,
// banners, consent, the root navigator, and following the calendar's state holders.
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tess/app/core/note_models/note_input.hpp"
#include "tess/runtime/future.hpp"
#include "tess/toolkit/style.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess {
class ProviderContainer;
}

namespace tess::app {

class CalendarController;

class AppLocalizations;
class GlobalNotificationManager;

namespace calendar_views {

const AppLocalizations& texts(ui::BuildContext& context);
// The messages of the app's interface language, for work that has no screen.
std::shared_ptr<const AppLocalizations> appTexts(ProviderContainer& container);

std::string phosphor(const std::string& name, bool fill = false);

// The auto-join switch: a 44 x 24 pill whose round thumb carries a microphone; on, the track shows
// the brand gradient and the thumb sits right; off, a neutral track with a light shadow and the
// thumb left; both move over 200 ms, eased in and out. Without `onTap` it is drawn at half opacity
// and ignores taps. Read out as a button, toggled as its value, with `label`.
ui::WidgetPtr AutoJoinToggle(bool value, std::function<void()> onTap, const std::string& label = {}, ui::Key key = {});

// The calendar provider's image ("google", "microsoft", "apple"; the video camera otherwise).
std::string calendarProviderIconAsset(const std::optional<std::string>& provider);
// A circular badge with that image.
ui::WidgetPtr CalendarProviderBadge(const std::optional<std::string>& provider, double size = 36);
// The meeting service's icon; none for an unknown one.
std::optional<std::string> meetingServiceIconAsset(MeetingProvider service);

std::shared_ptr<GlobalNotificationManager> banners(ProviderContainer& container);
void showSuccessBanner(ProviderContainer& container, const std::string& message);
void showWarningBanner(ProviderContainer& container, const std::string& message);
void showErrorBanner(ProviderContainer& container, const std::string& message);

// Data-protection consent for a feature key, asked over the root navigator (given when the app
// has no consent service).
Future<bool> requestConsent(ProviderContainer& container, const std::string& featureKey);

// The root navigator's context, none before it is mounted.
ui::BuildContext* rootContext(ProviderContainer& container);
// Pushes a named route of the app (its path parameters as given).
void pushRoute(ProviderContainer& container, const std::string& name, std::map<std::string, std::string> params = {});
// Pops the root navigator back to the home route.
void popToHome(ProviderContainer& container);
// A modal sheet over the root navigator, as wide as the screen; completes with what it was closed
// with.
Future<std::any> showRootSheet(ProviderContainer& container, std::function<ui::WidgetPtr(ui::BuildContext&)> builder,
                               bool scrollControlled = true);

// The user's output-language code.
std::string outputLanguage(ProviderContainer& container);

// Reloads the calendar's state from the back end; `failed` runs if the reload fails.
void refreshCalendarState(const std::shared_ptr<CalendarController>& controller, std::function<void()> failed);

// A small spinner.
ui::WidgetPtr SmallSpinner(double size = 18);
// A bordered card with corner radius 16.
ui::WidgetPtr BorderedCard(ui::BuildContext& context, ui::WidgetPtr child, ui::Key key = {}, double borderWidth = 1,
                           std::optional<ui::Color> borderColor = std::nullopt);

// Follows one state holder (anything with addListener/removeListener) while a screen part shows
// it: `follow` moves to another holder, and the listener runs on each of its changes.
template <class T>
class Following {
 public:
  ~Following() { stop(); }
  void follow(const std::shared_ptr<T>& holder, std::function<void()> onChange) {
    if (holder == holder_) return;
    stop();
    holder_ = holder;
    if (holder_) token_ = holder_->addListener(std::move(onChange));
  }
  void stop() {
    if (holder_) holder_->removeListener(token_);
    holder_.reset();
  }
  T* get() const { return holder_.get(); }

 private:
  std::shared_ptr<T> holder_;
  int token_ = 0;
};

}  // namespace calendar_views
}  // namespace tess::app
