// A two-hour transcript (1,500 segments, about 20,000 words): the active-segment lookup a
// playback tick makes, a search across the transcript, and, with the transcript tab on screen, the
// bytes of the render messages it sends per playback tick (a tick that crosses into the next
// segment and one that stays within a segment) and the time of a tick that moves the highlight.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_documents_folder.hpp"
#include "tess/app/core/analytics/analytics_clients.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/auth/local_data_cleanup.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"
#include "tess/app/features/notes/providers/find_in_note.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/notes/transcript/transcript_logic.hpp"
#include "tess/app/features/notes/transcript/transcript_tab.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/cloud/analytics.hpp"
#include "tess/cloud/attribution.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/product_analytics.hpp"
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

constexpr int kSegments = 1500;
constexpr double kSegmentSeconds = 4.8;  // 1,500 × 4.8 s = two hours
const char* const kWords[] = {"budget", "roadmap", "customer", "review", "launch", "team", "design", "quarter",
                              "pricing", "security", "hiring", "timeline", "feedback"};

// 13 or 14 words a segment: about 20,000 words in all.
Json segmentsJson(bool speakers) {
  Json segments = Json::array();
  int word = 0;
  for (int s = 0; s < kSegments; ++s) {
    std::string text;
    const int words = s % 3 == 0 ? 14 : 13;
    for (int w = 0; w < words; ++w, ++word) text += std::string(w ? " " : "") + kWords[(word * 7) % 13];
    Json seg{{"start", s * kSegmentSeconds}, {"end", s * kSegmentSeconds + kSegmentSeconds - 0.2}, {"text", text + "."}};
    if (speakers) seg["speaker"] = "SPEAKER_0" + std::to_string(s % 2);
    segments.push_back(std::move(seg));
  }
  return segments;
}

std::vector<TranscriptionSegment> segments() {
  std::vector<TranscriptionSegment> out;
  for (const auto& s : segmentsJson(false)) out.push_back(TranscriptionSegment::fromJson(nlohmann::ordered_json(s)));
  return out;
}

void BM_ActiveSegmentUpdate(benchmark::State& state) {
  const auto segs = segments();
  int shown = -1;
  double position = 0;
  for (auto _ : state) {
    position += 0.25;  // one position report of the player
    if (position > kSegments * kSegmentSeconds) position = 0;
    shown = activeSegmentIndex(segs, position, shown, [](const TranscriptionSegment& s) { return s.start.toDouble(); });
    benchmark::DoNotOptimize(shown);
  }
}
BENCHMARK(BM_ActiveSegmentUpdate)->Unit(benchmark::kMicrosecond);

void BM_SearchTranscript(benchmark::State& state) {
  std::vector<std::string> texts;
  std::size_t words = 0;
  for (const auto& s : segments()) {
    texts.push_back(s.text);
    words += static_cast<std::size_t>(std::count(s.text.begin(), s.text.end(), ' ') + 1);
  }
  std::size_t found = 0;
  for (auto _ : state) {
    auto matches = findMatches(texts, "Budget");
    found = matches.size();
    benchmark::DoNotOptimize(matches);
  }
  state.counters["words"] = static_cast<double>(words);
  state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_SearchTranscript)->Unit(benchmark::kMicrosecond);

// The tab on screen with its playback port driven by hand; counts the bytes of each tick's frame.
void BM_PlaybackTickPatch(benchmark::State& state) {
  const bool speakers = state.range(0) != 0;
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
      // What the app installs at start: its documents folder and its analytics clients.
      appDocumentsDirectoryProvider.overrideWithValue(benchDocumentsFolder()),
      attributionClientProvider.overrideWithValue(cloud::makeFakeAttribution()),
      firebaseAnalyticsClientProvider.overrideWithValue(std::shared_ptr<cloud::Analytics>(std::make_shared<cloud::FakeAnalytics>())),
      productAnalyticsClientProvider.overrideWithValue(
          std::shared_ptr<cloud::ProductAnalytics>(std::make_shared<cloud::FakeProductAnalytics>())),
  });
  Json outputs{{"TRANSCRIPT", {{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", segmentsJson(false)}}}}}};
  if (speakers)
    outputs["DIARIZATION"] = {{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", segmentsJson(true)}}}};
  documents
      ->set("notes/long", Json{{"user_id", "u1"},
                               {"state", "COMPLETED"},
                               {"title", "Two-hour planning meeting"},
                               {"input", {{"type", "audio_recording"}, {"local_path", "a.m4a"}, {"is_recording", true}}},
                               {"outputs", outputs}})
      .ignore();
  t.pump();
  auto note = std::make_shared<SingleNote>(
      "long", SingleNote::Dependencies{[&c] { return c.read(notesRepositoryProvider); },
                                       []() -> std::optional<std::string> { return "u1"; }});
  note->subscribe();
  t.pump();

  double position = 0;
  std::function<void()> tick;
  auto port = std::make_shared<TranscriptPlaybackPort>();
  port->positionSeconds = [&position] { return position; };
  port->isPlaying = [] { return true; };
  port->seekAndPlay = [](double) {};
  port->listen = [&tick](std::function<void()> changed) {
    tick = std::move(changed);
    return std::function<void()>([&tick] { tick = nullptr; });
  };
  t.pumpWidget(ProviderScope::withContainer(
      c, Theme(AppTheme::lightTheme().themeData(),
               ThemeProvider(AppTheme::lightTheme(), TranscriptTab({.note = note, .playback = port})))));
  t.pump();

  std::size_t bytes = 0;
  t.view().setOnFrame([&](const std::string& message) { bytes += message.size(); });
  std::size_t crossing = 0, within = 0, crossings = 0, withins = 0;
  double crossingSeconds = 0;
  int step = 0;
  for (auto _ : state) {
    // Ticks of 0.8 s: every sixth one enters the next segment. Auto-follow stays off so the
    // figures are the highlight alone, and playback stays among the first 25 segments, the rows
    // the list has built (rows off screen are not built and cost nothing).
    transcriptAutoFollowPause().suppress();
    position = (step++ % (25 * 6)) * 0.8;
    const int before = static_cast<int>(position / kSegmentSeconds);
    const int previous = static_cast<int>((position - 0.8) / kSegmentSeconds);
    bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    if (tick) tick();
    t.pump();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (before != previous) {
      crossing += bytes;
      ++crossings;
      crossingSeconds += seconds;
    } else {
      within += bytes;
      ++withins;
    }
  }
  state.counters["bytes_per_segment_change"] = crossings ? static_cast<double>(crossing) / crossings : 0;
  state.counters["bytes_per_tick_within"] = withins ? static_cast<double>(within) / withins : 0;
  // The whole update of a tick that moves the highlight: the index, the rebuild and the frame.
  state.counters["us_per_segment_change"] = crossings ? crossingSeconds * 1e6 / crossings : 0;
  t.view().setOnFrame(nullptr);
  t.pumpWidget(SizedBox::shrink());
  note->cancel();
  c.dispose();
}
BENCHMARK(BM_PlaybackTickPatch)->Arg(0)->Arg(1)->ArgName("speakers")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
