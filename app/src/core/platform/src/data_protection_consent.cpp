/*
 * Obtains the user's data protection consent and remembers it once given. The request methods all
 * funnel into ask, which returns at once on a stored agreement and otherwise shows a sheet through
 * consentSheetPresenterProvider, logs the outcome and stores only a yes. The callers differ in
 * where the context comes from: passed in, taken from the root navigator, or polled for until the
 * app has settled on a real screen. An empty optional means no answer was obtained, which is
 * distinct from false.
 */
#include "tess/app/core/platform/data_protection_consent.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/logging/events/data_protection_events.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/runtime/duration.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

bool DataProtectionConsentService::hasStoredConsent() {
  return ref_.read(sharedPrefsServiceProvider)->getDataProtectionConsentAgreed();
}

Future<std::optional<bool>> DataProtectionConsentService::ask(ui::BuildContext& context, std::string source) {
  // Holds the service alive while the coroutine is suspended, so it must be owned by a shared_ptr,
  // as the provider below arranges.
  auto self = shared_from_this();
  auto prefs = ref_.read(sharedPrefsServiceProvider);
  if (prefs->getDataProtectionConsentAgreed()) co_return true;
  auto analytics = ref_.read(coreAnalyticsProvider);
  auto present = ref_.read(consentSheetPresenterProvider);
  analytics->logEvent(DataProtectionEvents::dataProtectionConsentShown(source)).ignore();
  // The context is used only before the await; once the sheet is up its widget may go away without
  // affecting the rest.
  if (!context.mounted()) co_return std::nullopt;
  Future<std::optional<bool>> shown = present(context, source);
  const std::optional<bool> result = co_await shown;
  // False and an empty result both take the dismissed branch, but the caller still receives them
  // as they came. Neither is stored, so a later call asks again.
  if (result == true) {
    try {
      co_await prefs->setDataProtectionConsentAgreed();
    } catch (...) {
      // The agreement stands for this answer even if it could not be stored.
    }
    analytics->logEvent(DataProtectionEvents::dataProtectionConsentAgreed(source)).ignore();
    nlohmann::ordered_json properties = {{"data_protection_consent_accepted", true}};
    analytics->setUserProperties(properties).ignore();
  } else {
    analytics->logEvent(DataProtectionEvents::dataProtectionConsentDismissed(source)).ignore();
  }
  co_return result;
}

Future<bool> DataProtectionConsentService::checkAndRequestConsent(ui::BuildContext& context, std::string source) {
  auto self = shared_from_this();
  Future<std::optional<bool>> answer = ask(context, std::move(source));
  const std::optional<bool> result = co_await answer;
  co_return result.value_or(false);
}

// Folds "could not ask" into false; callers that must tell the two apart need ask or
// requestConsentWhenAppReady.
Future<bool> DataProtectionConsentService::requestConsentOnRootNavigator(std::string source) {
  auto self = shared_from_this();
  if (hasStoredConsent()) co_return true;
  ui::BuildContext* context = ref_.read(rootNavigationProvider)->rootContext();
  if (!context || !context->mounted()) co_return false;
  Future<std::optional<bool>> answer = ask(*context, std::move(source));
  const std::optional<bool> result = co_await answer;
  co_return result.value_or(false);
}

// A path listed in transientRoutes, an unknown path or a missing root context all count as not
// ready.
bool DataProtectionConsentService::isOnAppScreen() {
  auto navigation = ref_.read(rootNavigationProvider);
  if (!navigation->rootContext()) return false;
  const std::optional<std::string> path = navigation->currentPath();
  if (!path) return false;
  for (const char* transient : transientRoutes) {
    if (*path == transient) return false;
  }
  return true;
}

Future<std::optional<bool>> DataProtectionConsentService::requestConsentWhenAppReady() {
  auto self = shared_from_this();
  if (hasStoredConsent()) co_return true;
  Duration waited{0};
  while (true) {
    if (isOnAppScreen()) {
      co_await ref_.read(rootNavigationProvider)->endOfFrame();
      // The route can change while the frame finishes, so the screen is tested again and polling
      // resumes if it has moved on.
      if (isOnAppScreen()) break;
    }
    // The comparison is strict and only the delays are counted: with a limit of 3 s and an
    // interval of 1 s, it would give up at 4 s, after the fifth look.
    if (waited > waitLimit) co_return std::nullopt;
    co_await Future<void>::delayed(pollInterval);
    waited += pollInterval;
  }
  // Read afresh after the loop, because a pointer taken before an await could be stale.
  ui::BuildContext* context = ref_.read(rootNavigationProvider)->rootContext();
  if (!context || !context->mounted()) co_return std::nullopt;
  Future<std::optional<bool>> answer = ask(*context, "apple_watch");
  co_return co_await answer;
}

// An unset or empty variable selects the built-in site. The path is appended as is, so the
// variable should hold a base without a trailing slash.
std::string dataProtectionTermsUrl() {
  const char* env = std::getenv("TESS_PRODUCT_WEBSITE");
  return std::string(env && *env ? env : "https://tessivane.app") + "/terms";
}

std::string dataProtectionPrivacyUrl() {
  const char* env = std::getenv("TESS_PRODUCT_WEBSITE");
  return std::string(env && *env ? env : "https://tessivane.app") + "/privacy";
}

// Keeps the service independent of the sheet widget. The sheet yields a plain bool, so with this
// presenter a closed sheet arrives in ask as false, not as an empty optional.
const Provider<ConsentSheetPresenter> consentSheetPresenterProvider(
    [](Ref&) -> ConsentSheetPresenter {
      return [](ui::BuildContext& context, const std::string& source) {
        return DataProtectionConsentBottomSheet::show(context, source).then(
            [](const bool& agreed) -> std::optional<bool> { return agreed; });
      };
    },
    {.name = "consentSheetPresenterProvider"});

const Provider<std::shared_ptr<DataProtectionConsentService>> dataProtectionConsentServiceProvider(
    [](Ref& ref) { return std::make_shared<DataProtectionConsentService>(ref); },
    {.name = "dataProtectionConsentServiceProvider"});

}  // namespace tess::app
