/*
 * Runs one tool screen against fake back ends, so a test can change a note and watch how the
 * screen reacts. Notes go in through the document store, and requests come out through the
 * callables, which answer at once unless their name is held. The provider overrides connect both
 * sides to the screen and gather its events and reports in plain vectors. A test usually stores a
 * note, shows a page, then taps or stores again; storing and showing pump the tester, while a tap
 * may need a pump of its own.
 */
#pragma once
// A live note for the tool screens' tests: a fake document store, callables that answer at once
// or when released, feature flags by name, and the events, reports and routes the screens produce.
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/flags/flag_service.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/notes/editors/note_editors.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/notes/detail/note_detail_widgets.hpp"
#include "tess/app/features/notes/outputs/live_notes.hpp"
#include "tess/app/features/notes/outputs/output_generation.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/tester.hpp"
#include "flags_test_support.hpp"

namespace tess::app::tools_test {

// Callables that answer from handlers, or wait for `release` when their name is held.
class HeldFunctions : public cloud::Functions {
 public:
  using Handler = std::function<nlohmann::ordered_json(const nlohmann::ordered_json&)>;
  // Records the call first, so held and failing calls are counted too. A held name wins over a
  // handler for the same name, and a name with neither gets {"success": true}.
  Future<nlohmann::ordered_json> call(const std::string& name, const nlohmann::ordered_json& data,
                                      cloud::CallableOptions = {}) override {
    calls.push_back({name, data});
    if (held.count(name)) {
      waiting.emplace_back();
      return waiting.back().future();
    }
    auto it = handlers.find(name);
    if (it == handlers.end()) return Future<nlohmann::ordered_json>::value(nlohmann::ordered_json{{"success", true}});
    // An exception from a handler becomes a failed future, so the caller meets it as a failed
    // request and not as a throw out of call().
    try {
      return Future<nlohmann::ordered_json>::value(it->second(data));
    } catch (...) {
      return Future<nlohmann::ordered_json>::error(std::current_exception());
    }
  }
  // Answers the oldest held call.
  void release(nlohmann::ordered_json answer) {
    // Needs at least one waiting call. The entry leaves the queue before it is completed, so code
    // run by the answer already sees the next one in front. Names play no part: with two held
    // names, the older call is answered.
    Completer<nlohmann::ordered_json> next = waiting.front();
    waiting.pop_front();
    next.complete(std::move(answer));
  }
  std::size_t count(const std::string& name) const {
    std::size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& c : calls) n += c.first == name;
    return n;
  }
  std::vector<std::pair<std::string, nlohmann::ordered_json>> calls;
  std::map<std::string, Handler> handlers;
  // Consulted when a call arrives; erasing a name later does not answer calls already waiting.
  std::set<std::string> held;
  std::deque<Completer<nlohmann::ordered_json>> waiting;
};

// The overrides capture this, so a harness must stay where it was built and not be copied or
// moved.
struct ToolsHarness {
  explicit ToolsHarness(std::set<std::string> flags = {}, std::vector<Override> extra = {})
      : flagService(std::make_shared<testing::FakeFlags>(flags)), extraOverrides(std::move(extra)) {
    // The user is set before the notifier initialises, so the screens start signed in as the owner
    // of the test notes.
    auth->setUser(cloud::User{.uid = "u1"});
    c.read(authNotifierProvider.notifier()).initialize().ignore();
    c.read(featureFlagCacheProvider);
    t.pump();
  }
  ~ToolsHarness() {
    // Unmounts the page before the container is disposed, since mounted widgets still depend on
    // its providers.
    t.pumpWidget(ui::SizedBox::shrink());
    c.dispose();
  }
  // Writing to an id again replaces the note, and the pump lets an open page follow the change.
  void store(const nlohmann::json& note, const std::string& id = "n1") {
    documents->set("notes/" + id, note).ignore();
    t.pump();
  }
  void show(std::function<ui::WidgetPtr(ui::BuildContext&)> page) {
    t.pumpWidget(ui::ProviderScope::withContainer(
        c, ThemeProvider(AppTheme::lightTheme(),
                         ui::Navigator({.initialRoute = [page] { return std::make_shared<ui::PageRoute>(page); }}))));
    // The first turn handles what mounting started, the second what those results set off in turn.
    t.pump();
    t.pump();
  }
  std::vector<std::string> eventNames() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name());
    return out;
  }

  ui::WidgetTester t;
  std::shared_ptr<cloud::FakeDocumentStore> documents = std::make_shared<cloud::FakeDocumentStore>();
  std::shared_ptr<cloud::FakeAuth> auth = std::make_shared<cloud::FakeAuth>();
  std::shared_ptr<HeldFunctions> functions = std::make_shared<HeldFunctions>();
  std::shared_ptr<testing::FakeFlags> flagService;
  std::vector<LoggingEvent> events;
  std::vector<std::string> reports;
  std::vector<Override> extraOverrides;
  // Must stay below the fakes and extraOverrides: members are initialised in declaration order,
  // and this initialiser reads them.
  ProviderContainer c{withExtra(std::vector<Override>{
      firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth)),
      sharedPrefsServiceProvider.overrideWithValue(
          std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current())),
      notesDocumentStoreProvider.overrideWithValue(std::static_pointer_cast<cloud::DocumentStore>(documents)),
      callableFunctionsProvider.overrideWithValue(std::static_pointer_cast<cloud::Functions>(functions)),
      flagAnalyticsServiceProvider.overrideWith(
          [this](Ref&) { return std::static_pointer_cast<FlagAnalyticsService>(flagService); }),
      noteDetailEventSinkProvider.overrideWithValue(
          std::function<void(const LoggingEvent&)>([this](const LoggingEvent& e) { events.push_back(e); })),
      noteEditorsEventSinkProvider.overrideWithValue(
          std::function<void(const LoggingEvent&)>([this](const LoggingEvent& e) { events.push_back(e); })),
      outputGenerationHooksProvider.overrideWith([this](Ref& ref) {
        OutputGenerationHooks hooks;
        // The hooks outlive this callback, so they keep their own copies of ref.
        hooks.functions = [ref]() mutable { return ref.read(firebaseFunctionsProvider); };
        hooks.invalidateNote = [ref](const std::string& id) mutable {
          // A note that no one has opened has no entry, and nothing happens.
          if (auto handle = ref.read(singleNoteFamilyProvider)->find(id)) handle->invalidateSelf();
        };
        // Shares one vector with the page and editor sinks, which keeps the order across all
        // three.
        hooks.logEvent = [this](const LoggingEvent& e) { events.push_back(e); };
        hooks.report = [this](std::exception_ptr, const std::string& context, const nlohmann::ordered_json&) {
          // Keeps the context text alone; the exception and its details are dropped.
          reports.push_back(context);
        };
        return hooks;
      }),
  })};

 private:
  std::vector<Override> withExtra(std::vector<Override> base) {
    for (auto& o : extraOverrides) base.push_back(o);
    return base;
  }
};

}  // namespace tess::app::tools_test
