/*
 * Publishes three app shortcuts to the platform and carries out the one the user launches.
 * Initialization sends the items first and then installs the channel handler, which passes a
 * launch to handle. From there the work goes through analytics, the root navigation and the
 * optional callbacks of QuickActionHost. The type strings tie the list to the branches in handle,
 * so both have to change together.
 */
#include "tess/app/core/platform/quick_actions_manager.hpp"

#include <nlohmann/json.hpp>

#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/logging/events/quick_action_events.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app {

std::vector<QuickActionItem> QuickActionsManager::items() {
  // Titles use the locale at the time of the call. After a language change they stay as sent until
  // setQuickActionItems runs again.
  auto l = lookupAppLocalizations(ref_.read(localeNotifierProvider).appLocale);
  return {
      {"record", l->quickAction_record_title(), "ic_quick_record"},
      {"upload_files", l->quickAction_uploadFiles_title(), "ic_quick_upload"},
      {"feedback", l->quickAction_feedback_title(), "ic_quick_feedback"},
  };
}

Future<void> QuickActionsManager::setQuickActionItems() {
  nlohmann::json list = nlohmann::json::array();
  for (const QuickActionItem& item : items()) {
    list.push_back({{"type", item.type}, {"localizedTitle", item.localizedTitle}, {"icon", item.icon}});
  }
  nlohmann::json args = {{"items", std::move(list)}};
  return ui::MethodChannel(channelName, messenger_).invokeMethod("setItems", args).then([](const nlohmann::json&) {});
}

Future<void> QuickActionsManager::initializeQuickActions() {
  // Keeps the manager alive while the coroutine is suspended. It requires the manager to be owned
  // by a shared_ptr.
  auto self = shared_from_this();
  co_await setQuickActionItems();
  // The handler holds a weak pointer so that the channel doesn't prolong the manager's life. Once
  // the manager is gone, a launch is answered with null.
  std::weak_ptr<QuickActionsManager> weak = self;
  ui::MethodChannel(channelName, messenger_)
      .setMethodCallHandler([weak](const std::string& method, const nlohmann::json& args) -> Future<nlohmann::json> {
        auto manager = weak.lock();
        if (!manager || method != "launch") return Future<nlohmann::json>::value(nullptr);
        // Arguments that aren't an object give an empty type, which handle logs as unknown.
        const std::string type = args.is_object() ? args.value("type", "") : "";
        return manager->handle(type).then([]() { return nlohmann::json(nullptr); });
      });
}

// Takes the type by value because the coroutine reads it again after its caller may have returned.
Future<void> QuickActionsManager::handle(std::string type) {
  auto self = shared_from_this();
  devLog("Launched from quick action: " + type);
  auto analytics = ref_.read(coreAnalyticsProvider);
  auto host = ref_.read(quickActionHostProvider);
  auto navigation = ref_.read(rootNavigationProvider);
  // An unset isReady callback counts as not ready.
  auto ready = [&host] { return host->isReady && host->isReady(); };
  if (type == "record") {
    co_await analytics->logEvent(QuickActionEvents::recordClick());
    // The result is ignored: recording needs no context, so readiness alone decides after the
    // wait.
    co_await waitForRootContext(navigation);
    if (!ready()) {
      devLog("QuickAction: not ready for record \xE2\x80\x94 opening app only");
      co_return;
    }
    if (host->startRecording) co_await host->startRecording("quick_action");
  } else if (type == "upload_files") {
    co_await analytics->logEvent(QuickActionEvents::uploadFilesClick());
    const bool hasContext = co_await waitForRootContext(navigation);
    if (!ready()) {
      devLog("QuickAction: not ready for upload \xE2\x80\x94 opening app only");
      co_return;
    }
    // The context is read afresh after the waits, as the earlier check returned just a flag, and
    // is tested for null before use.
    ui::BuildContext* context = navigation->rootContext();
    if (hasContext && context && host->showImportSheet) co_await host->showImportSheet(*context);
  } else if (type == "feedback") {
    // Feedback neither waits for a context nor checks readiness.
    co_await analytics->logEvent(QuickActionEvents::feedbackClick());
    auto l = lookupAppLocalizations(ref_.read(localeNotifierProvider).appLocale);
    if (host->sendSupportEmail) co_await host->sendSupportEmail(l->quickAction_feedback_emailPlaceholder());
  } else {
    devLog("Unknown shortcut type: " + type);
  }
}

const Provider<std::shared_ptr<QuickActionHost>> quickActionHostProvider(
    [](Ref&) { return std::make_shared<QuickActionHost>(); }, {.name = "quickActionHostProvider"});

const Provider<std::shared_ptr<QuickActionsManager>> quickActionsManagerProvider(
    [](Ref& ref) { return std::make_shared<QuickActionsManager>(ref); }, {.name = "quickActionsManagerProvider"});

}  // namespace tess::app
