// The home page over a user's notes: the first frame with the first page of cards, with 10,000
// stored notes beside none; and scrolling the notes list through 500 cards (pages loaded as the
// list reaches 80 %): frames drawn per second and the largest render message of a frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/presentation/home/home_page.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/render_view.hpp"
#include "tess/toolkit/tester.hpp"

#include "home_port_defaults.hpp"

namespace {

using namespace tess;
using namespace tess::app;
using namespace tess::ui;
using Json = nlohmann::json;

// The page's actions end here without effect, and the futures it gets back are already completed,
// so waiting on the host adds nothing to a measured frame.
class BenchPort : public testing::HomePortDefaults {
 public:
  void logEvent(const LoggingEvent&) override {}
  void haptic(HomeHaptic) override {}
  void openNote(const Note&) override {}
  void openSettings() override {}
  void openCrossNoteChat(const std::string&) override {}
  Future<void> startRecording(const std::string&) override { return Future<void>::value(); }
  void openImport(const std::string&) override {}
  Future<bool> refreshIdToken() override { return Future<bool>::value(true); }
  Future<bool> confirmDestructive(const std::string&, const std::string&, const std::string&, const std::string&) override {
    return Future<bool>::value(false);
  }
  void showBanner(bool, const std::string&) override {}
  Future<void> showSheet(std::function<WidgetPtr(BuildContext&)>) override { return Future<void>::value(); }
  void closeSheet() override {}
  void goBack() override {}
  void showRecentlyDeletedFeedback() override {}
};

// The id has to equal the user_id that noteDoc writes into each note; change one and the other
// must follow, or the notes belong to somebody other than the signed-in user.
const Provider<HomeUser> benchUser([](Ref&) { return HomeUser{"u1", false}; });

// A realistic completed note: a title, a summary and the first transcript segments.
Json noteDoc(int i) {
  // Notes lie ten minutes apart, so each has its own timestamp and a higher index is a newer note:
  // note 0 is at 1,700,000,000 and note 3 at 1,700,001,800.
  const std::int64_t seconds = 1'700'000'000 + static_cast<std::int64_t>(i) * 600;
  Json segments = Json::array();
  // Five segments of 3.5 s with half a second between them: 0 to 3.5, 4 to 7.5, and so on up to 16
  // to 19.5.
  for (int s = 0; s < 5; ++s) segments.push_back(Json{{"start", s * 4.0}, {"end", s * 4.0 + 3.5}, {"text", "We agreed on the plan."}});
  return Json{{"user_id", "u1"},
              {"state", "COMPLETED"},
              {"title", "Weekly planning " + std::to_string(i)},
              {"input", {{"type", "text"}, {"content", "The team met to plan the week."}}},
              {"outputs",
               {{"SUMMARY", {{"state", "COMPLETED"}, {"data", {{"summary", "## Summary\n- The plan was agreed.\n"}}}}},
                {"TRANSCRIPT", {{"state", "COMPLETED"}, {"data", {{"segments", segments}}}}}}},
              {"is_favorite", i % 7 == 0},
              {"folder_id", nullptr},
              {"created_at", {{"$ts", {{"seconds", seconds}, {"nanos", 0}}}}},
              {"updated_at", {{"$ts", {{"seconds", seconds}, {"nanos", 0}}}}}};
}

// One store, one provider container and one tester, shared by all iterations of a benchmark run.
// The container's overrides put the in-memory store, preferences and functions behind the page, so
// a run touches no network. Members are destroyed in reverse order, the container before the store
// and the tester.
struct Home {
  explicit Home(int notes) {
    documents = std::make_shared<cloud::FakeDocumentStore>();
    for (int i = 0; i < notes; ++i) documents->set("notes/n" + std::to_string(i), noteDoc(i)).ignore();
    container = std::make_unique<ProviderContainer>(std::vector<Override>{
        sharedPrefsServiceProvider.overrideWithValue(
            std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current())),
        notesDocumentStoreProvider.overrideWithValue(std::static_pointer_cast<cloud::DocumentStore>(documents)),
        callableFunctionsProvider.overrideWithValue(std::make_shared<cloud::FakeFunctions>()),
        homeUserProvider.overrideWith([](Ref& r) { return r.watch(benchUser); }),
    });
    t.pump();
  }
  // The order matters: the mounted scope works on this container by reference, so the page is
  // taken down and pumped out before the container is disposed.
  ~Home() {
    t.pumpWidget(SizedBox::shrink());
    t.pump();
    container->dispose();
  }
  // True once the provider holds data that is not loading. It does not look at how many notes
  // there are, so an empty list counts as shown too, which the run with no notes relies on to
  // leave its pump loop early.
  bool cardsShown() {
    const auto& s = container->read(typedPaginatedNotesProvider);
    return s.value.data && !s.value.data->isLoading;
  }
  WidgetTester t;
  std::shared_ptr<cloud::FakeDocumentStore> documents;
  std::unique_ptr<ProviderContainer> container;
  std::shared_ptr<HomePort> port = std::make_shared<BenchPort>();
};

// Page built and pumped until the first page of cards is drawn.
void BM_HomeFirstFrame(benchmark::State& state) {
  Home home(static_cast<int>(state.range(0)));
  // One untimed first frame: the in-memory store orders a collection on its first query.
  home.t.pumpWidget(ProviderScope::withContainer(*home.container, HomePage(home.port)));
  // The cap of 50 pumps keeps a page that never finishes loading from hanging the benchmark.
  for (int i = 0; i < 50 && !home.cardsShown(); ++i) home.t.pump();
  std::size_t patch = 0;
  home.t.view().setOnFrame([&](const std::string& message) { patch = std::max(patch, message.size()); });
  // Each iteration must start cold. With timing paused, the old page is removed and the provider
  // invalidated, so the first page of notes is loaded again; the pump draws the removal, and patch
  // is reset after it so that frame is not counted. The timed part is then the mount plus the
  // pumps until the cards are in. The counter therefore describes the last iteration.
  for (auto _ : state) {
    state.PauseTiming();
    home.t.pumpWidget(SizedBox::shrink());
    home.container->invalidate(typedPaginatedNotesProvider);
    home.t.pump();
    patch = 0;
    state.ResumeTiming();
    home.t.pumpWidget(ProviderScope::withContainer(*home.container, HomePage(home.port)));
    for (int i = 0; i < 50 && !home.cardsShown(); ++i) home.t.pump();
  }
  state.counters["largest_patch_bytes"] = static_cast<double>(patch);
}
BENCHMARK(BM_HomeFirstFrame)->Arg(0)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Scrolling the list through 500 cards: each step reports the list at its end, which loads the
// next page, and draws the frame.
void BM_HomeScroll500(benchmark::State& state) {
  // Twice the 500 cards the loop waits for, so the store does not run out before the target.
  Home home(1'000);
  std::size_t largest = 0, frames = 0;
  home.t.view().setOnFrame([&](const std::string& message) {
    largest = std::max(largest, message.size());
    ++frames;
  });
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    home.t.pumpWidget(SizedBox::shrink());
    home.container->invalidate(typedPaginatedNotesProvider);
    home.t.pumpWidget(ProviderScope::withContainer(*home.container, HomePage(home.port)));
    for (int i = 0; i < 50 && !home.cardsShown(); ++i) home.t.pump();
    // Reset after the first page is in, so the frames of mounting do not count as scrolling.
    frames = 0;
    largest = 0;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    double offset = 0;
    // The size check comes before the scroll, so the loop stops without drawing another frame once
    // 500 notes are loaded; 200 steps is the upper limit if that never happens.
    for (int step = 0; step < 200; ++step) {
      const auto& s = home.container->read(typedPaginatedNotesProvider);
      if (s.value.data && s.value.data->notes.size() >= 500) break;
      offset += 400;
      // The extent is derived from the offset so that the position is always 85 % of it, just past
      // the 80 % at which the next page loads: offset 400 gives an extent of about 471, offset
      // 1,200 about 1,412.
      home.t.scrollTo(find::byKey(ValueKey("notes-list")), offset, offset / 0.85);
      home.t.pump();
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // frames covers one iteration while seconds adds up all of them, hence the factor; 40 frames in
  // 0.5 s over one iteration give 80.
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames) * state.iterations() / seconds);
  state.counters["largest_patch_bytes"] = static_cast<double>(largest);
  const auto& s = home.container->read(typedPaginatedNotesProvider);
  // Shows whether the scroll reached its 500 cards or ended at the step limit.
  state.counters["cards_loaded"] = s.value.data ? static_cast<double>(s.value.data->notes.size()) : 0;
}
BENCHMARK(BM_HomeScroll500)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
