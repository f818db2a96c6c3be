// Text past the Markdown bounds, as a shared or generated summary may be: the summary view's first
// layout of it (a note page has 100 ms to its first frame) and the editor's reading of it, in ms.
#include <benchmark/benchmark.h>

#include <string>

#include "tess/app/core/markdown/markdown_body_widget.hpp"
#include "tess/app/features/notes/editors/markdown_document.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/tester.hpp"

namespace {

using namespace tess::app;
using namespace tess::ui;

// Reserves the final size up front, so building the large inputs takes a single allocation. n must
// not be negative, since the cast would turn it into a huge size.
std::string repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * std::size_t(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A header of 1,000 columns over 8,000 rows of one cell each: about 28 KB with CRLF, yet 8 million
// cells if every short row is filled up to the header's width.
std::string wideTable(const std::string& eol) {
  return repeat("|a", 1000) + "|" + eol + repeat("|-", 1000) + "|" + eol + repeat("x" + eol, 8000);
}

// The texts are built once, on the first call, which the benchmark makes before its timed loop.
// The index is not checked and must be 0 to 5.
const std::string& hostile(int which) {
  static const std::string texts[] = {
      wideTable("\r\n"),
      wideTable("\r"),
      repeat("> ", 40000) + "a\n" + repeat("b\n", 80000),
      repeat("- ", 20000) + "a\n" + repeat("b\n", 40000),
      "|a|\n|-|\n" + std::string(64000, '|'),
      "|a|\n|-|\n" + repeat(std::string(4000, '|') + "\n", 4),
  };
  return texts[which];
}

// Labels by the same index as the texts in hostile(); a new case needs an entry in both, and a
// wider DenseRange.
const char* const kNames[] = {"wide_table_crlf", "wide_table_cr", "nested_quotes", "nested_list_items", "pipe_row", "pipe_rows"};

void BM_SummaryViewHostile(benchmark::State& state) {
  const std::string& text = hostile(int(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
  for (auto _ : state) {
    // A fresh tester per iteration makes every pass a first layout, with nothing kept from the one
    // before.
    WidgetTester t;
    t.pumpWidget(Theme(AppTheme::lightTheme().themeData(),
                       ThemeProvider(AppTheme::lightTheme(), MarkdownBodyWidget({.data = text}))));
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_SummaryViewHostile)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

void BM_EditorReadsNestedQuotes(benchmark::State& state) {
  const std::string text = repeat("> ", 40000) + "a\r\n" + repeat("b\r\n", 80000);
  for (auto _ : state) benchmark::DoNotOptimize(markdownToDocument(text));
}
BENCHMARK(BM_EditorReadsNestedQuotes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
