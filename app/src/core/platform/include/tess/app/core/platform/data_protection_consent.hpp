#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tess/runtime/duration.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"
#include "tess/state/ref.hpp"

namespace tess::ui {
class BuildContext;
}

namespace tess::app {

// The consent sheet: a modal bottom sheet that a tap outside or a drag cannot close. Completes
// with true when the user agrees, false when the user closes it.
class DataProtectionConsentBottomSheet {
 public:
  static Future<bool> show(ui::BuildContext& context, std::string source);
};

// The product website's legal pages the sheet links to ("TESS_PRODUCT_WEBSITE" may move them).
std::string dataProtectionTermsUrl();
std::string dataProtectionPrivacyUrl();

// How the consent sheet is shown (tests install a fake); answers nothing when it closed without
// a choice.
using ConsentSheetPresenter = std::function<Future<std::optional<bool>>(ui::BuildContext&, const std::string& source)>;
extern const Provider<ConsentSheetPresenter> consentSheetPresenterProvider;

// The single gate before user content goes to outside AI providers: the stored agreement, or the
// consent sheet.
class DataProtectionConsentService : public std::enable_shared_from_this<DataProtectionConsentService> {
 public:
  // Routes on which the app is not ready to show the sheet.
  static constexpr const char* transientRoutes[] = {"/splash", "/welcome", "/onboarding"};
  static constexpr Duration pollInterval = std::chrono::milliseconds(100);
  static constexpr Duration waitLimit = std::chrono::microseconds(29999999);

  explicit DataProtectionConsentService(Ref ref) : ref_(std::move(ref)) {}

  bool hasStoredConsent();
  // Asks over `context` when needed; no answer counts as false.
  Future<bool> checkAndRequestConsent(ui::BuildContext& context, std::string source);
  // Asks over the root navigator; false without one.
  Future<bool> requestConsentOnRootNavigator(std::string source);
  // For background work: waits (about 30 s at most) until an app screen shows, then asks with
  // the source "apple_watch". Nothing when no app screen showed or no context remains.
  Future<std::optional<bool>> requestConsentWhenAppReady();

 private:
  Future<std::optional<bool>> ask(ui::BuildContext& context, std::string source);
  bool isOnAppScreen();

  Ref ref_;
};

extern const Provider<std::shared_ptr<DataProtectionConsentService>> dataProtectionConsentServiceProvider;

}  // namespace tess::app
