/*
 * Shared base for the tests of core services. CoreFixture owns the fakes, makes its messenger the
 * default one and builds a provider container from them on first use; FakeRootNavigation records
 * navigation and answers dialogs from a script. Tests fill the fakes and overrides first, then
 * read providers and pass the futures to settle.
 */
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "locale_test_support.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app::testing {

// A root navigator that records what it was asked and answers dialogs from a script.
class FakeRootNavigation : public RootNavigation {
 public:
  struct Push {
    std::string route;
    std::map<std::string, std::string> path;
    std::map<std::string, std::string> query;
  };
  // Null plays an app whose navigator does not exist yet; a test may set it midway.
  ui::BuildContext* context = nullptr;
  std::optional<std::string> path;
  // One answer is used per dialog. An empty entry, or an empty script, means the dialog was closed
  // without a choice.
  std::deque<std::optional<bool>> dialogAnswers;
  std::vector<GenericDialogRequest> dialogs;
  std::vector<Push> pushes;
  int popsToRoot = 0;
  int homes = 0;

  ui::BuildContext* rootContext() override { return context; }
  std::optional<std::string> currentPath() override { return path; }
  Future<std::optional<bool>> showGenericDialog(GenericDialogRequest request) override {
    dialogs.push_back(std::move(request));
    std::optional<bool> answer;
    if (!dialogAnswers.empty()) {
      answer = dialogAnswers.front();
      dialogAnswers.pop_front();
    }
    return Future<std::optional<bool>>::value(answer);
  }
  void pushNamed(const std::string& route, std::map<std::string, std::string> p,
                 std::map<std::string, std::string> q) override {
    pushes.push_back({route, std::move(p), std::move(q)});
  }
  void popToRoot() override { ++popsToRoot; }
  void goHome() override { ++homes; }
  // Completes at once, so code waiting for a frame needs no real frame in a test.
  Future<void> endOfFrame() override { return Future<void>::value(); }

  // A non-null context for tests that need "a navigator exists" (never dereferenced here).
  static ui::BuildContext* someContext() { return reinterpret_cast<ui::BuildContext*>(&marker_); }

 private:
  // Gives someContext a stable non-null address; its value is not used.
  static inline int marker_ = 0;
};

// The container, loop, preferences and fakes most core-service tests need.
class CoreFixture {
 public:
  CoreFixture() { ui::setDefaultMessenger(&messenger); }
  ~CoreFixture() {
    // The container goes first, while the default messenger is still set, and the pointer is
    // cleared before the messenger member is destroyed.
    container_.reset();
    ui::setDefaultMessenger(nullptr);
  }

  // Built once and then reused. Entries pushed to extraOverrides after the first call have no
  // effect on it.
  ProviderContainer& container() {
    if (!container_) {
      std::vector<Override> all = {
          sharedPrefsServiceProvider.overrideWithValue(prefs),
          localePlatformProvider.overrideWithValue(platform),
          coreAnalyticsProvider.overrideWithValue(analytics),
          rootNavigationProvider.overrideWithValue(navigation),
      };
      for (auto& o : extraOverrides) all.push_back(o);
      container_ = std::make_unique<ProviderContainer>(std::move(all));
    }
    return *container_;
  }

  template <class T>
  T settle(Future<T> f) {
    Future<T>(f).ignore();
    loop.runPending();
    if (!f.isCompleted()) throw std::runtime_error("future did not complete");
    return f.get();
  }
  void settle(Future<void> f) {
    Future<void>(f).ignore();
    loop.runPending();
    if (!f.isCompleted()) throw std::runtime_error("future did not complete");
    f.get();
  }

  ui::WidgetTester tester;
  // A reference into tester, which therefore has to be declared before it.
  FakeEventLoop& loop = tester.loop();
  FakeClock clock;
  ui::FakeMessenger messenger;
  std::shared_ptr<PreferencesStore> store = PreferencesStore::inMemory();
  // Built from store and clock, so both must stay above this member.
  std::shared_ptr<SharedPrefsService> prefs = std::make_shared<SharedPrefsService>(store, clock);
  std::shared_ptr<FakeLocalePlatform> platform = std::make_shared<FakeLocalePlatform>();
  std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
  std::shared_ptr<FakeRootNavigation> navigation = std::make_shared<FakeRootNavigation>();
  std::vector<Override> extraOverrides;

 private:
  // Declared last, so it is also the first member to be destroyed, ahead of the fakes it was
  // given.
  std::unique_ptr<ProviderContainer> container_;
};

}  // namespace tess::app::testing
