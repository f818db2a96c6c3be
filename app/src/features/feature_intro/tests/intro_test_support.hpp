/*
 * Replaces the surroundings of the introductions, so a test can decide what the app reports and
 * read back what was opened, logged and stored. ScriptedHost fills in the host's callbacks,
 * IntroRun puts that host and the other replacements into a container, and IntroTestBase keeps the
 * pieces that outlast a run. The scripted callbacks finish at once, so draining the event loop is
 * meant to carry an attempt to its end. A test sets the script's fields before the call that reads
 * them.
 */
#pragma once
// One app run of the introductions against in-memory preferences, a recording analytics sink, a
// scripted host and a scripted root navigator. A new container is a new run.
#include <any>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/session_flags.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/feature_intro/feature_intro_controller.hpp"
#include "tess/app/features/feature_intro/widget_tutorial_prompt_controller.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/state/provider_container.hpp"

namespace tess::app::intro_testing {

// Events as "name" or "name key=value ..." (timestamps left out).
class IntroAnalytics : public CoreAnalytics {
 public:
  // Strings are written bare and other values as JSON, in the order of the parameters: intro_key
  // "folder" and source "home_load" give "feature_intro_shown intro_key=folder source=home_load".
  // An event without parameters is its name alone.
  Future<void> logEvent(const LoggingEvent& event) override {
    std::string line = event.name();
    if (const auto* p = event.parameters())
      for (auto it = p->begin(); it != p->end(); ++it)
        if (it.key() != "timestamp") line += " " + it.key() + "=" + (it->is_string() ? it->get<std::string>() : it->dump());
    events.push_back(line);
    return Future<void>::value();
  }
  Future<void> setUserProperties(const nlohmann::ordered_json& p) override {
    properties.push_back(p);
    return Future<void>::value();
  }
  std::vector<std::string> events;
  std::vector<nlohmann::ordered_json> properties;
};

// Answers dialogs at once from dialogAnswer and records the requests and route names. Left unset,
// the answer is empty, which the prompt controller treats as a decline.
class ScriptedNavigation : public RootNavigation {
 public:
  ui::BuildContext* rootContext() override { return nullptr; }
  std::optional<std::string> currentPath() override { return std::nullopt; }
  Future<std::optional<bool>> showGenericDialog(GenericDialogRequest request) override {
    dialogs.push_back(request);
    std::optional<bool> answer = dialogAnswer;
    return Future<std::optional<bool>>::value(answer);
  }
  void pushNamed(const std::string& name, std::map<std::string, std::string>, std::map<std::string, std::string>) override {
    pushes.push_back(name);
  }
  void popToRoot() override {}
  void goHome() override {}
  Future<void> endOfFrame() override { return Future<void>::value(); }
  std::optional<bool> dialogAnswer;
  std::vector<GenericDialogRequest> dialogs;
  std::vector<std::string> pushes;
};

// A host whose sheets answer from a script (none: swiped away) and which records what it opened.
struct ScriptedHost {
  std::shared_ptr<FeatureIntroHost> host = std::make_shared<FeatureIntroHost>();
  std::deque<std::optional<FeatureIntroResult>> sheetAnswers;
  // Counts the drawer as well as the sheets, although the drawer has its own callback.
  int sheets = 0;
  std::vector<std::string> opened;  // routes and sheets of other features
  // Holds only the exceptions: a flag without an entry is on.
  std::map<FeatureIntroFlag, bool> flags;
  nlohmann::json linkingStore = nlohmann::json::object();
  bool foreground = true;
  bool resumesDuringWait = false;
  std::optional<bool> calendarBusy;
  std::int64_t notesCreated = 10;
  bool statsFail = false;
  bool hasFolders = false;
  std::optional<bool> anonymous = true;
  std::int64_t launches = 2;
  // A fixed time, so that cooldowns and stored dates can be compared exactly.
  std::int64_t nowMs = 1'700'000'000'000;
  bool drawerCta = false;

  // The callbacks capture this, so the object must stay in place while its host is in use; a copy
  // would share the host and still answer from the original's fields.
  ScriptedHost() {
    host->showSheet = [this](std::function<ui::WidgetPtr(ui::BuildContext&)>) {
      ++sheets;
      std::any value;
      // The value stays empty when the script has run out or its entry has no value, and either
      // way the sheet looks swiped away. The builder is not called, so no sheet widget is built.
      if (!sheetAnswers.empty()) {
        if (sheetAnswers.front()) value = *sheetAnswers.front();
        sheetAnswers.pop_front();
      }
      return Future<std::any>::value(value);
    };
    host->pushRoute = [this](const std::string& r) { opened.push_back("route " + r); };
    // Checked with count first, because indexing a missing flag would insert it as false.
    host->flagOn = [this](FeatureIntroFlag f) { return flags.count(f) ? flags[f] : true; };
    host->accountLinkingStore = [this] { return linkingStore; };
    host->isForeground = [this] { return foreground; };
    // The requested limit is ignored and the wait ends at once. Whether foreground has changed by
    // then is what tells a resume from a wait that ran out.
    host->waitForResume = [this](std::chrono::milliseconds) {
      if (resumesDuringWait) foreground = true;
      return Future<void>::value();
    };
    host->delay = [](std::chrono::milliseconds) { return Future<void>::value(); };
    host->calendarActiveOrProcessing = [this] { return calendarBusy; };
    host->selectCalendarTab = [this] { opened.push_back("calendar tab"); };
    host->notesCreated = [this]() -> Future<std::int64_t> {
      // Thrown from the call itself, not delivered through the returned future.
      if (statsFail) throw std::runtime_error("stats");
      return Future<std::int64_t>::value(notesCreated);
    };
    host->hasFolders = [this] { return Future<bool>::value(hasFolders); };
    host->signedInAnonymous = [this] { return anonymous; };
    host->appLaunchCount = [this] { return launches; };
    host->nowMs = [this] { return nowMs; };
    host->showLinkAccount = [this] {
      opened.push_back("link account");
      return Future<void>::value();
    };
    host->showMacAppDrawer = [this](std::function<void()> onCta) {
      ++sheets;
      opened.push_back("web drawer");
      // Called before the drawer's future is returned, so the tap is reported ahead of the
      // closing.
      if (drawerCta) onCta();
      return Future<void>::value();
    };
    host->openNoteTools = [this](const std::string& id) {
      opened.push_back("note tools " + id);
      return Future<void>::value();
    };
  }
};

class IntroRun {
 public:
  // The run keeps the store it is given: assigning another one to the fixture later affects only
  // runs started after that. The casts hand the overrides pointers to the interface types.
  IntroRun(std::shared_ptr<PreferencesStore> store, std::shared_ptr<FeatureIntroHost> host,
           std::shared_ptr<IntroAnalytics> analytics, std::shared_ptr<ScriptedNavigation> navigation)
      : container({sharedPrefsServiceProvider.overrideWithValue(std::make_shared<SharedPrefsService>(store, Clock::current())),
                   coreAnalyticsProvider.overrideWithValue(std::static_pointer_cast<CoreAnalytics>(analytics)),
                   featureIntroHostProvider.overrideWithValue(host),
                   rootNavigationProvider.overrideWithValue(std::static_pointer_cast<RootNavigation>(navigation))}) {}
  FeatureIntroController& intros() { return container.read(featureIntroControllerProvider.notifier()); }
  WidgetTutorialPromptController& prompt() { return container.read(widgetTutorialPromptControllerProvider.notifier()); }
  bool interruptTaken() { return container.read(sessionInterruptShownProvider); }
  ProviderContainer container;
};

// The shared parts of every test: one installation (its preferences) across runs.
class IntroTestBase {
 public:
  // Preferences, script, events and navigation carry over to the new run, while provider state
  // such as the interruption flag starts again.
  std::unique_ptr<IntroRun> run() { return std::make_unique<IntroRun>(store, scripted.host, analytics, navigation); }
  // Relies on the pending work being enough to complete the future, so a callback that waits for
  // something outside the loop would not fit here. A failed future rethrows its error from get.
  template <class T>
  T settle(Future<T> f) {
    loop.runPending();
    return f.get();
  }

  // Declared first, so it exists before the other members and is destroyed after them.
  FakeEventLoop loop;
  std::shared_ptr<PreferencesStore> store = PreferencesStore::inMemory();
  ScriptedHost scripted;
  std::shared_ptr<IntroAnalytics> analytics = std::make_shared<IntroAnalytics>();
  std::shared_ptr<ScriptedNavigation> navigation = std::make_shared<ScriptedNavigation>();
};

}  // namespace tess::app::intro_testing
