// The help centre's state: the FAQ chain, the query, the ratings, and the actions that leave it.
#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tess/app/core/analytics/device_info_service.hpp"
#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/mail_links.hpp"
#include "tess/app/core/logging/events/settings_events.hpp"
#include "tess/app/features/support/faq_search.hpp"
#include "tess/app/features/support/help_centre.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/runtime/dev_log.hpp"

#ifndef TESS_APP_ASSETS_DIR
// A relative fallback, so it resolves against the working directory of the process when the build
// defines no directory of its own.
#define TESS_APP_ASSETS_DIR "app/assets"
#endif

namespace tess::app {

namespace {

// Works with anything that has a matching read(). Logging may fail in two ways and neither reaches
// the caller: a std::exception thrown on the spot is caught here, and a failed future is absorbed
// by catchError. The user's action therefore goes on without analytics.
template <class Access>
void logSupportEvent(Access& access, const LoggingEvent& event) {
  try {
    if (auto analytics = access.read(coreAnalyticsProvider))
      analytics->logEvent(event).catchError([](std::exception_ptr) {}).ignore();
  } catch (const std::exception&) {
  }
}

std::string lowerAscii(std::string s) {
  // std::tolower is undefined for negative values, so each char passes through unsigned char
  // first.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Scheme and host of an absolute URI ("scheme://host[:port]/…"); nothing for anything else.
std::optional<std::pair<std::string, std::string>> schemeAndHost(const std::string& uri) {
  auto colon = uri.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string scheme = uri.substr(0, colon);
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char c : uri)
    if (static_cast<unsigned char>(c) <= 0x20) return std::nullopt;
  std::string host;
  // colon + 1 is at most the string's length, so compare cannot throw even when the colon is the
  // last character.
  if (uri.compare(colon + 1, 2, "//") == 0) {
    auto start = colon + 3;
    auto end = uri.find_first_of("/?#", start);
    host = uri.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
    // A bracketed IPv6 host is left uncut, because its own colons look like port separators:
    // "[::1]" would shrink to "[:".
    if (auto port = host.rfind(':'); port != std::string::npos && host.find(']') == std::string::npos) host = host.substr(0, port);
  }
  return std::make_pair(lowerAscii(scheme), lowerAscii(host));
}

// Turns a failed read into null, so callers have one check to make. The callbacks inside may be
// empty as well and are tested separately before each call.
std::shared_ptr<SupportHost> hostOf(ProviderContainer& c) {
  try {
    return c.read(supportHostProvider);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

namespace {
// A function-local static exists from its first use, whatever the order of static initialisation.
// Until a host is installed it holds a default-constructed one.
std::shared_ptr<SupportHost>& installedHost() {
  static std::shared_ptr<SupportHost> host = std::make_shared<SupportHost>();
  return host;
}
}  // namespace

// Swaps in a new object instead of changing the old one, so whoever already holds the earlier
// pointer keeps the earlier host.
void installSupportHost(SupportHost host) { installedHost() = std::make_shared<SupportHost>(std::move(host)); }

const Provider<std::shared_ptr<SupportHost>> supportHostProvider([](Ref) { return installedHost(); },
                                                                 {.name = "supportHostProvider"});

AssetReader directoryAssetReader(std::string root) {
  return [root](const std::string& path) -> std::optional<std::string> {
    // Only the app's own asset names: no parent steps, no absolute paths.
    if (path.rfind("assets/", 0) != 0 || path.find("..") != std::string::npos) return std::nullopt;
    // The seven characters of "assets/" are dropped because root already is the assets directory:
    // "assets/faq/faq_en.json" under "app/assets" opens "app/assets/faq/faq_en.json".
    std::ifstream in(root + "/" + path.substr(7), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    // An empty file gives an empty string, which callers can tell from the nullopt of one that
    // cannot be opened.
    return out.str();
  };
}

const Provider<AssetReader> assetReaderProvider([](Ref) { return directoryAssetReader(TESS_APP_ASSETS_DIR); },
                                                {.name = "assetReaderProvider"});

const FutureProvider<FaqData> supportFaqDataProvider = FutureProvider<FaqData>::autoDispose(
    [](Ref ref) -> Future<FaqData> {
      // Watching the locale makes a language change load the FAQ again. The reader is only read,
      // so it triggers no reload.
      const LocaleNotifierState locale = ref.watch(localeNotifierProvider);
      const AssetReader read = ref.read(assetReaderProvider);
      return Future<FaqData>::value(loadFaqFor(locale.appLocale.languageCode(), [&](const std::string& path) {
        try {
          return read ? read(path) : std::nullopt;
        } catch (const std::exception&) {
          // The type is spelled out because both returns of the lambda must deduce the same one; a
          // bare nullopt would not compile. A throwing reader thus counts as a missing file, which
          // leads loadFaqFor on to its English fallback.
          return std::optional<std::string>();
        }
      }));
    },
    {.name = "supportFaqDataProvider"});

// Second link of the chain: the popular list, the lookups by id and the search all watch this one,
// so none of them sees articles of another platform, and a reload upstream passes down to them.
const FutureProvider<FaqData> platformFaqDataProvider = FutureProvider<FaqData>::autoDispose(
    [](Ref ref) -> Future<FaqData> {
      return ref.watch(supportFaqDataProvider.future()).then([](FaqData d) { return filterFaqByPlatform(d); });
    },
    {.name = "platformFaqDataProvider"});

const FutureProvider<std::vector<FaqEntry>> popularFaqItemsProvider = FutureProvider<std::vector<FaqEntry>>::autoDispose(
    [](Ref ref) -> Future<std::vector<FaqEntry>> {
      return ref.watch(platformFaqDataProvider.future()).then([](FaqData d) { return popularFaqItemsOf(d); });
    },
    {.name = "popularFaqItemsProvider"});

// One provider per id. An unknown or filtered-out id completes with nullopt and not with an error.
const ProviderFamily<FutureProvider<std::optional<FaqEntry>>, std::string> faqArticleByIdProvider =
    FutureProvider<std::optional<FaqEntry>>::autoDisposeFamily<std::string>(
        [](Ref ref, const std::string& id) -> Future<std::optional<FaqEntry>> {
          return ref.watch(platformFaqDataProvider.future()).then([id](FaqData d) { return faqArticleOf(d, id); });
        },
        {.name = "faqArticleByIdProvider"});

const ProviderFamily<FutureProvider<std::optional<FaqCategory>>, std::string> faqCategoryByIdProvider =
    FutureProvider<std::optional<FaqCategory>>::autoDisposeFamily<std::string>(
        [](Ref ref, const std::string& id) -> Future<std::optional<FaqCategory>> {
          return ref.watch(platformFaqDataProvider.future()).then([id](FaqData d) { return faqCategoryOf(d, id); });
        },
        {.name = "faqCategoryByIdProvider"});

const NotifierProvider<FaqSearchNotifier> faqSearchNotifierProvider =
    NotifierProvider<FaqSearchNotifier>::autoDispose({.name = "faqSearchNotifierProvider"});

const FutureProvider<FaqData> filteredFaqDataProvider = FutureProvider<FaqData>::autoDispose(
    [](Ref ref) -> Future<FaqData> {
      // Each new query filters the FAQ again without reading the file again. The query is captured
      // by copy because the continuation may run after this function has returned.
      const std::string query = ref.watch(faqSearchNotifierProvider);
      return ref.watch(platformFaqDataProvider.future()).then([query](FaqData d) { return filterFaqDataByQuery(d, query); });
    },
    {.name = "filteredFaqDataProvider"});

std::set<std::string> FaqFeedbackAnswered::build() {
  auto prefs = ref().read(sharedPrefsServiceProvider);
  if (!prefs) return {};
  auto ids = prefs->getFaqFeedbackAnsweredIds();
  return {ids.begin(), ids.end()};
}

// The state changes before the first suspension, so listeners see the answer without waiting for
// storage. If storing fails, the id stays marked in memory and the error goes to the caller.
// articleId is taken by value so that it survives the suspension.
Future<void> FaqFeedbackAnswered::markAnswered(std::string articleId) {
  auto next = state();
  next.insert(articleId);
  setState(std::move(next));
  auto prefs = ref().read(sharedPrefsServiceProvider);
  if (prefs) co_await prefs->markFaqFeedbackAnswered(articleId);
}

const NotifierProvider<FaqFeedbackAnswered> faqFeedbackAnsweredProvider =
    NotifierProvider<FaqFeedbackAnswered>::autoDispose({.name = "faqFeedbackAnsweredProvider"});

std::string analyticsText(FaqImproveReason reason) {
  switch (reason) {
    case FaqImproveReason::didntAnswer: return "didnt_answer_my_question";
    case FaqImproveReason::confusing: return "confusing";
    case FaqImproveReason::outOfDate: return "out_of_date";
    case FaqImproveReason::other: return "other";
  }
  // Reached only by a value outside the four enumerators.
  return "other";
}

void openFaqArticle(ProviderContainer& container, const FaqCategory& category, const FaqItem& item,
                    const std::string& source) {
  logSupportEvent(container, SettingsEvents::faqArticleViewedEvent(category.id, item.id, source));
  // Only the item's id travels with the route; the category and the source serve the event alone.
  if (auto host = hostOf(container); host && host->push) host->push("support-faq-article", {{"id", item.id}}, {});
}

void submitFaqFeedback(ProviderContainer& container, const FaqCategory& category, const FaqItem& item, bool helpful,
                       std::optional<FaqImproveResult> improve) {
  // Both stay empty for a rating without the improvement sheet, and an empty comment is left out
  // too.
  std::optional<std::string> reason, comment;
  if (improve) {
    reason = analyticsText(improve->reason);
    if (!improve->comment.empty()) comment = improve->comment;
  }
  logSupportEvent(container, SettingsEvents::faqFeedbackSubmittedEvent(category.id, item.id, helpful, reason, comment));
  container.read(faqFeedbackAnsweredProvider.notifier()).markAnswered(item.id).catchError([](std::exception_ptr) {}).ignore();
}

void handleFaqLink(const std::optional<std::string>& href, ProviderContainer& container) {
  if (!href) return;
  auto parts = schemeAndHost(*href);
  if (!parts) return;
  const auto& [scheme, host] = *parts;
  auto shell = hostOf(container);
  if (!shell) return;
  if (scheme == "tessivane") {
    if (host == "saved-recordings" && shell->push) shell->push("saved-recordings", {}, {});
    // The app's own scheme ends here even for an unknown host, so such a link never reaches the
    // browser.
    return;
  }
  if (scheme != "https" && scheme != "http") return;
  // host is already in lower case, so the entries of webAppHosts must be too. The link itself is
  // passed on as it was written.
  if (shell->webAppHosts.count(host)) {
    if (shell->openWeb) shell->openWeb("faq_article", *href);
    return;
  }
  if (shell->launchUrl) shell->launchUrl(*href).catchError([](std::exception_ptr) { return false; }).ignore();
}

Future<void> handleFaqContactSupport(std::optional<std::string> userId, ProviderContainer* container) {
  co_await sendFaqSupportEmail(std::move(userId), container);
}

// container must not be null and must outlive the whole coroutine: it is read again after the
// first await, and the event callback keeps the raw pointer.
Future<void> sendFaqSupportEmail(std::optional<std::string> userId, ProviderContainer* container) {
  logSupportEvent(*container, SettingsEvents::faqContactSupportClickedEvent());
  auto shell = hostOf(*container);
  // The device's facts are read afresh (an uninitialised service knows none of them).
  nlohmann::ordered_json parameters = nlohmann::ordered_json::object();
  std::shared_ptr<DeviceInfoService> info;
  try {
    info = container->read(deviceInfoServiceProvider);
  } catch (const std::exception&) {
  }
  if (info) {
    try {
      co_await info->initialize();
    } catch (const std::exception&) {
    }
    // Runs even when initialize() failed, so the mail carries whatever the service can tell.
    // Without a service the parameters stay an empty object.
    parameters = info->standardParameters();
  }
  const std::string body = buildSupportEmailBodyFrom(parameters, userId);
  std::unique_ptr<AppLocalizations> l10n;
  try {
    l10n = container->read(localeNotifierProvider.notifier()).getAppLocalizations();
  } catch (const std::exception&) {
  }
  // A failed locale read must not stop the mail, so the English texts stand in.
  if (!l10n) l10n = lookupAppLocalizations(LocaleTag("en"));
  std::shared_ptr<GlobalNotificationManager> banners;
  try {
    banners = container->read(globalNotificationManagerProvider);
  } catch (const std::exception&) {
  }
  SupportMailServices services;
  if (shell) {
    services.launchUrl = shell->launchUrl;
    services.setClipboard = shell->setClipboard;
  }
  ProviderContainer* c = container;
  services.logEvent = [c](const LoggingEvent& e) { logSupportEvent(*c, e); };
  services.showWarning = [banners](const std::string& m) {
    if (banners) banners->showWarning(m);
  };
  // body and *l10n live in this coroutine's frame, and awaiting here keeps them alive until the
  // mail is dealt with.
  co_await sendSupportEmail(body, *l10n, std::move(services), userId);
}

}  // namespace tess::app
