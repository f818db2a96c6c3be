// The introductions' default reach into the app: the root navigator, the remote flags, the app's
// lifecycle, the signed-in user and the preferences. Screens of features that are not part of the
// app yet (the note tools sheet outside a note page)
// open a stand-in sheet that says so.
#include "tess/app/features/calendar/calendar_controller.hpp"
#include "tess/app/features/calendar/views/calendar_tab_view.hpp"
#include <nlohmann/json.hpp>

#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/stats/usage_stats.hpp"
#include "tess/app/features/settings/account_linking.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/app/features/feature_intro/feature_intro_controller.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/render_view.hpp"

namespace tess::app {

using namespace tess::ui;

namespace {

Future<std::any> showRootSheet(std::shared_ptr<RootNavigation> navigation, std::function<WidgetPtr(BuildContext&)> builder) {
  BuildContext* context = navigation ? navigation->rootContext() : nullptr;
  NavigatorState* navigator = context ? Navigator::maybeOf(*context, true) : nullptr;
  if (!navigator) return Future<std::any>::value(std::any());
  SheetArgs args;
  args.isScrollControlled = true;
  args.backgroundColor = Colors::transparent;
  return navigator->push(std::make_shared<ModalBottomSheetRoute>(std::move(builder), std::move(args)));
}

// Completes at the next resume of the app or after `limit`, whichever comes first.
class ResumeWaiter final : public WidgetsBindingObserver, public std::enable_shared_from_this<ResumeWaiter> {
 public:
  Future<void> start(std::chrono::milliseconds limit) {
    RenderView* view = RenderView::maybeInstance();
    if (!view) return Future<void>::value();
    view_ = view;
    view->addObserver(this);
    self_ = shared_from_this();
    timer_ = Timer::run(limit, [this] { finish(); });
    return done_.future();
  }
  void didChangeAppLifecycleState(AppLifecycleState state) override {
    if (state == AppLifecycleState::resumed) finish();
  }

 private:
  void finish() {
    if (done_.isCompleted()) return;
    timer_.cancel();
    if (view_) view_->removeObserver(this);
    done_.complete();
    auto keep = std::move(self_);  // released last
  }
  RenderView* view_ = nullptr;
  Timer timer_;
  Completer<void> done_;
  std::shared_ptr<ResumeWaiter> self_;
};

}  // namespace

std::shared_ptr<FeatureIntroHost> makeFeatureIntroHost(Ref ref) {
  auto host = std::make_shared<FeatureIntroHost>();
  Ref r = ref;
  host->showSheet = [r](std::function<WidgetPtr(BuildContext&)> builder) mutable {
    return showRootSheet(r.read(rootNavigationProvider), std::move(builder));
  };
  host->pushRoute = [r](const std::string& name) mutable { r.read(rootNavigationProvider)->pushNamed(name, {}, {}); };
  host->flagOn = [r](FeatureIntroFlag flag) mutable {
    switch (flag) {
      case FeatureIntroFlag::webAccess: return readFlag(r, AppFlags::isWebAccessIntroEnabled);
      case FeatureIntroFlag::calendarAutoJoin: return readFlag(r, AppFlags::isCalendarAutoJoinIntroEnabled);
      case FeatureIntroFlag::customVocabulary: return readFlag(r, AppFlags::isCustomVocabularyIntroEnabled);
      case FeatureIntroFlag::noteTools: return readFlag(r, AppFlags::isNoteToolsIntroEnabled);
    }
    return false;
  };
  host->accountLinkingStore = [r]() mutable { return nlohmann::json(readFlag(r, AppFlags::accountLinkingIntroStore)); };
  host->isForeground = [] {
    RenderView* view = RenderView::maybeInstance();
    return !view || view->lifecycleState() == AppLifecycleState::resumed;
  };
  host->waitForResume = [](std::chrono::milliseconds limit) { return std::make_shared<ResumeWaiter>()->start(limit); };
  host->delay = [](std::chrono::milliseconds d) { return Future<void>::delayed(d); };
  // None until the calendar state has loaded once. The home tab and the folders list are bound
  // by the app shell.
  host->calendarActiveOrProcessing = [r]() mutable -> std::optional<bool> {
    const auto& state = r.read(calendarControllerProvider)->state();
    if (!state) return std::nullopt;
    return state->status == CalendarIntegrationStatus::active || state->status == CalendarIntegrationStatus::processing;
  };
  host->selectCalendarTab = [] { devLog("calendar tab: no home screen to select it on", "FeatureIntro"); };
  host->notesCreated = [r]() mutable -> Future<std::int64_t> {
    return r.read(cachedUsageStatsProvider.future()).then([](UsageStatsResponse s) { return s.notesCreated; });
  };
  host->hasFolders = []() -> Future<bool> { throw std::runtime_error("folders: no folders list outside the app shell"); };
  host->signedInAnonymous = [r]() mutable -> std::optional<bool> {
    const AuthUser& user = r.read(authNotifierProvider);
    if (!user) return std::nullopt;
    return user->isAnonymous;
  };
  host->appLaunchCount = [r]() mutable { return r.read(sharedPrefsServiceProvider)->getAppLaunchCount(); };
  host->nowMs = [] { return DateTime::now().millisecondsSinceEpoch(); };
  host->showLinkAccount = [r]() mutable -> Future<void> {
    BuildContext* context = r.read(rootNavigationProvider)->rootContext();
    if (!context) return Future<void>::value();
    return LinkAccountBottomSheet::showWith(*context, LinkAccountSheetSource::accountLinkingIntro);
  };
  host->showLinkAccountForWeb = [r]() mutable -> Future<void> {
    BuildContext* context = r.read(rootNavigationProvider)->rootContext();
    if (!context) return Future<void>::value();
    return LinkAccountBottomSheet::showWith(*context, LinkAccountSheetSource::tessivaneForWeb);
  };
  host->showMacAppDrawer = [r](std::function<void()> onCta) mutable -> Future<void> {
    BuildContext* context = r.read(rootNavigationProvider)->rootContext();
    if (!context) return Future<void>::value();
    // The controller has logged the drawer's screen view just before.
    return MacAppDrawerSheet::open(ProviderScope::containerOf(*context), std::move(onCta));
  };
  return host;
}

const Provider<std::shared_ptr<FeatureIntroHost>> featureIntroHostProvider([](Ref& ref) { return makeFeatureIntroHost(ref); },
                                                                           {.name = "featureIntroHostProvider"});

}  // namespace tess::app
