// Opening a long note from the home page: a two-hour transcript (about 20,000 words) and a long
// summary, beside a short note. The whole app runs (frame, router, home page) and the user taps the
// note's card; the figure is the time from the tap to the first frame of the note page, with the
// bytes of that frame's render message and of the frame after the live note's first snapshot. A
// second figure is the tap on the transcript tab of the open note to its first frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "../../app/src/features/intake/tests/intake_test_ports.hpp"
#include "../../app/src/features/notes/detail/tests/note_detail_fixture.hpp"
#include "../../app/src/features/notifications/tests/push_test_ports.hpp"
#include "tess/app/features/notes/share/export_actions.hpp"
#include "bench_documents_folder.hpp"
#include "tess/app/application/analytics_wiring.hpp"
#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/analytics/analytics_clients.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/auth/local_data_cleanup.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/presentation/app_frame.hpp"
#include "tess/app/presentation/app_router.hpp"
#include "tess/cloud/analytics.hpp"
#include "tess/cloud/attribution.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/product_analytics.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/element.hpp"
#include "tess/toolkit/render_view.hpp"
#include "tess/toolkit/router.hpp"
#include "tess/toolkit/tester.hpp"

namespace {

using namespace tess;
using namespace tess::app;
using namespace tess::ui;
using Json = nlohmann::json;
using Clock_ = std::chrono::steady_clock;

const char* const kWords[] = {"budget", "roadmap", "customer", "review", "launch", "team", "design", "quarter",
                              "pricing", "security"};

// `segments` segments of 10 words, 3.6 s apart (2,000 make two hours), and a summary of 12
// sections of 8 items.
Json noteDoc(int segmentCount) {
  Json segments = Json::array();
  int word = 0;
  for (int s = 0; s < segmentCount; ++s) {
    std::string text;
    for (int w = 0; w < 10; ++w, ++word) text += std::string(w ? " " : "") + kWords[word % 10];
    segments.push_back(Json{{"start", s * 3.6}, {"end", s * 3.6 + 3.5}, {"text", text + "."}});
  }
  std::string summary;
  for (int section = 0; section < 12; ++section) {
    summary += "## Section " + std::to_string(section + 1) + "\n\n";
    for (int item = 0; item < 8; ++item) {
      summary += "- The " + std::string(kWords[item % 10]) + " item " + std::to_string(item) +
                 " was discussed with the team and agreed for the next quarter, with **owners** named.\n";
    }
    summary += "\n";
  }
  return Json{{"user_id", "u1"},
              {"state", "COMPLETED"},
              {"title", "Planning meeting"},
              {"input", {{"type", "audio_recording"}, {"local_path", "a.m4a"}, {"is_recording", true},
                         {"duration_seconds", segmentCount * 3.6}}},
              {"outputs",
               {{"SUMMARY", {{"state", "COMPLETED"}, {"data", {{"summary", summary}}}}},
                {"TRANSCRIPT", {{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", segments}}}}}}},
              {"created_at", {{"$ts", {{"seconds", 1'700'000'000}, {"nanos", 0}}}}},
              {"updated_at", {{"$ts", {{"seconds", 1'700'000'000}, {"nanos", 0}}}}}};
}

class NoAnalytics : public CoreAnalytics {
 public:
  Future<void> logEvent(const LoggingEvent&) override { return Future<void>::value(); }
  Future<void> setUserProperties(const nlohmann::ordered_json&) override { return Future<void>::value(); }
};

// The app signed in, on its home page, with one note in the store.
struct AppOnHome {
  explicit AppOnHome(int segments) {
    documents->set("notes/n1", noteDoc(segments)).ignore();
    auth->setUser(cloud::User{.uid = "u1"});
    // What the app installs at start: its analytics clients and the services around them
    // (attribution, the share intake, quick actions, the lifecycle), and its documents folder.
    std::vector<Override> overrides =
        analyticsOverrides({std::make_shared<cloud::FakeAnalytics>(), std::make_shared<cloud::FakeProductAnalytics>(),
                            cloud::makeFakeAttribution()});
    overrides.insert(overrides.end(), {
        firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth)),
        sharedPrefsServiceProvider.overrideWithValue(
            std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current())),
        notesDocumentStoreProvider.overrideWithValue(std::static_pointer_cast<cloud::DocumentStore>(documents)),
        callableFunctionsProvider.overrideWithValue(std::make_shared<cloud::FakeFunctions>()),
        coreAnalyticsProvider.overrideWithValue(std::shared_ptr<CoreAnalytics>(std::make_shared<NoAnalytics>())),
        appDocumentsDirectoryProvider.overrideWithValue(benchDocumentsFolder()),
        noteActivityHooksProvider.overrideWithValue(detail_testing::fakeNoteActivityHooks()),
        shareRatingHooksProvider.overrideWithValue(ShareRatingHooks{.recordSuccessfulShare = [] { return Future<void>::value(); },
                                                                    .requestRatingAfterShare = [](std::string) {}}),
        push_testing::fakePushService(),
    });
    // The intake services the app binds at start, on ports that do nothing.
    for (auto& o : intake_testing::fakeIntakeServices()) overrides.push_back(std::move(o));
    c = std::make_unique<ProviderContainer>(std::move(overrides));
    c->read(authNotifierProvider.notifier()).initialize().ignore();
    t.pumpAndSettle();
    t.pumpWidget(ProviderScope::withContainer(*c, App()));
    t.pumpAndSettle();
    t.view().setOnFrame([this](const std::string& message) {
      if (bytes) *bytes += message.size();
    });
  }
  ~AppOnHome() {
    t.view().setOnFrame(nullptr);
    t.pumpWidget(SizedBox::shrink());
    c->dispose();
  }
  void home() {
    c->read(goRouterProvider)->go("/home");
    t.pumpAndSettle();
  }
  // A tap as the page sends it, on the node found before the clock starts: it goes to the
  // nearest node at or above that takes it.
  void tap(int node) {
    const Json at{{"x", 1}, {"y", 1}};
    for (RenderElement* n = t.view().findNode(node); n; n = n->nearestRenderAncestor())
      if (t.view().dispatchEvent(n->id(), "tap", at)) return;
  }

  WidgetTester t;
  std::shared_ptr<cloud::FakeAuth> auth = std::make_shared<cloud::FakeAuth>();
  std::shared_ptr<cloud::FakeDocumentStore> documents = std::make_shared<cloud::FakeDocumentStore>();
  std::unique_ptr<ProviderContainer> c;
  std::size_t* bytes = nullptr;
};

// Tap on the home card → first frame of the note page (on its summary).
void BM_OpenNoteFromHome(benchmark::State& state) {
  AppOnHome app(static_cast<int>(state.range(0)));
  std::size_t firstPatch = 0, snapshotPatch = 0;
  double firstFrame = 0;
  for (auto _ : state) {
    state.PauseTiming();
    app.bytes = nullptr;
    app.home();
    const int card = app.t.nodeId(find::byKey(ValueKey("note-card-n1")));
    firstPatch = snapshotPatch = 0;
    app.bytes = &firstPatch;
    state.ResumeTiming();

    const auto start = Clock_::now();
    app.tap(card);
    app.t.pump();
    firstFrame += std::chrono::duration<double>(Clock_::now() - start).count();

    state.PauseTiming();
    app.bytes = &snapshotPatch;
    app.t.pump();  // the live note's first snapshot
    app.bytes = nullptr;
    if (!app.t.any(find::byKey(ValueKey("note_detail_page")))) {
      state.SkipWithError("the note page did not open");
      break;
    }
    app.t.pumpAndSettle();
    state.ResumeTiming();
  }
  state.counters["first_frame_ms"] = benchmark::Counter(firstFrame * 1000, benchmark::Counter::kAvgIterations);
  state.counters["first_patch_bytes"] = static_cast<double>(firstPatch);
  state.counters["snapshot_patch_bytes"] = static_cast<double>(snapshotPatch);
}
// Five runs, each on an app of its own, and their median stands for the benchmark: on a machine
// doing other work, one run's figure for the same work (the same instructions) came out anywhere
// between 30 and 58 ms.
BENCHMARK(BM_OpenNoteFromHome)
    ->Arg(20)
    ->Arg(2000)
    ->ArgName("segments")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);

// Tap on the transcript tab of the open note → its first frame.
void BM_OpenTranscriptTab(benchmark::State& state) {
  AppOnHome app(static_cast<int>(state.range(0)));
  std::size_t patch = 0;
  double firstFrame = 0;
  for (auto _ : state) {
    state.PauseTiming();
    app.bytes = nullptr;
    app.home();
    app.t.tap(find::byKey(ValueKey("note-card-n1")));
    app.t.pumpAndSettle();
    const int tab = app.t.nodeId(find::byKey(ValueKey("note_tab_transcript")));
    patch = 0;
    app.bytes = &patch;
    state.ResumeTiming();

    const auto start = Clock_::now();
    app.tap(tab);
    app.t.pump();
    firstFrame += std::chrono::duration<double>(Clock_::now() - start).count();

    state.PauseTiming();
    app.bytes = nullptr;
    if (!app.t.any(find::byKey(ValueKey("transcript_tab")))) {
      state.SkipWithError("the transcript tab did not open");
      break;
    }
    app.t.pumpAndSettle();
    state.ResumeTiming();
  }
  state.counters["first_frame_ms"] = benchmark::Counter(firstFrame * 1000, benchmark::Counter::kAvgIterations);
  state.counters["first_patch_bytes"] = static_cast<double>(patch);
}
BENCHMARK(BM_OpenTranscriptTab)->Arg(20)->Arg(2000)->ArgName("segments")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
