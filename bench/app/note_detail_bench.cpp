// Opening a long note: a two-hour transcript (about 20,000 words) and a long summary. Figures: the
// first frame of the note page, built from the note handed over by the tap, and the frame after
// the live note's first snapshot; the bytes of the render messages each of the two steps sends.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/notes/detail/note_detail_page.hpp"
#include "tess/app/features/notes/models/note.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/render_view.hpp"
#include "tess/toolkit/tester.hpp"

namespace {

using namespace tess;
using namespace tess::app;
using namespace tess::ui;
using Json = nlohmann::json;

const char* const kWords[] = {"budget", "roadmap", "customer", "review", "launch", "team", "design", "quarter",
                              "pricing", "security"};

Json longNote() {
  Json segments = Json::array();
  int word = 0;
  for (int s = 0; s < 2000; ++s) {  // 2,000 segments of 10 words over two hours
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
  return Json{{"id", "long"},
              {"user_id", "u1"},
              {"state", "COMPLETED"},
              {"title", "Two-hour planning meeting"},
              {"input", {{"type", "audio_recording"}, {"local_path", "a.m4a"}, {"is_recording", true}, {"duration_seconds", 7200}}},
              {"outputs",
               {{"SUMMARY", {{"state", "COMPLETED"}, {"data", {{"summary", summary}}}}},
                {"TRANSCRIPT", {{"state", "COMPLETED"}, {"data", {{"segments", segments}}}}}}}};
}

void BM_OpenLongNote(benchmark::State& state) {
  WidgetTester t;
  auto documents = std::make_shared<cloud::FakeDocumentStore>();
  auto auth = std::make_shared<cloud::FakeAuth>();
  auth->setUser(cloud::User{.uid = "u1"});
  ProviderContainer c(std::vector<Override>{
      firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth)),
      sharedPrefsServiceProvider.overrideWithValue(
          std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current())),
      notesDocumentStoreProvider.overrideWithValue(std::static_pointer_cast<cloud::DocumentStore>(documents)),
      callableFunctionsProvider.overrideWithValue(std::make_shared<cloud::FakeFunctions>()),
  });
  const Json doc = longNote();
  documents->set("notes/long", doc).ignore();
  t.pump();
  auto passed = std::make_shared<const Note>(Note::fromMap(nlohmann::ordered_json(doc)));

  std::size_t firstPatch = 0, snapshotPatch = 0;
  std::size_t* target = nullptr;
  t.view().setOnFrame([&](const std::string& message) {
    if (target) *target += message.size();
  });
  double firstFrameSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    target = nullptr;
    t.pumpWidget(SizedBox::shrink());
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    firstPatch = 0;
    snapshotPatch = 0;
    target = &firstPatch;
    NoteDetailPage::Args args;
    args.id = "long";
    args.note = passed;
    t.pumpWidget(ProviderScope::withContainer(
        c, Theme(AppTheme::lightTheme().themeData(), ThemeProvider(AppTheme::lightTheme(), NoteDetailPage(std::move(args))))));
    firstFrameSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    target = &snapshotPatch;
    t.pump();  // the live note's first snapshot
  }
  t.pumpWidget(SizedBox::shrink());
  state.counters["first_frame_ms"] =
      benchmark::Counter(firstFrameSeconds * 1000, benchmark::Counter::kAvgIterations);
  state.counters["first_patch_bytes"] = static_cast<double>(firstPatch);
  state.counters["snapshot_patch_bytes"] = static_cast<double>(snapshotPatch);
  c.dispose();
}
BENCHMARK(BM_OpenLongNote)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
