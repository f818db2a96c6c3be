// A two-hour transcript (1,500 segments, about 20,000 words) as the share text gives it (time,
// speaker, text; a blank line between segments) exported to PDF (plain text and Markdown) and to
// DOCX: wall time per export, file size and PDF page count; beside them, LibreOffice (headless)
// converting the same DOCX to PDF.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tess/app/features/notes/export/docx_export.hpp"
#include "tess/app/features/notes/export/pdf_service.hpp"
#include "tess/runtime/event_loop.hpp"

namespace {

using namespace tess;
using namespace tess::app;

constexpr int kSegments = 1500;
const char* const kWords[] = {"budget", "roadmap", "customer", "review", "launch", "team", "design", "quarter",
                              "pricing", "security", "hiring", "timeline", "feedback"};

std::string transcriptText() {
  std::string text;
  int word = 0;
  for (int s = 0; s < kSegments; ++s) {
    const int seconds = s * 48 / 10;
    text += std::to_string(seconds / 60) + ":" + (seconds % 60 < 10 ? "0" : "") + std::to_string(seconds % 60) +
            " Speaker " + std::to_string(s % 2 + 1) + "\n";
    const int words = s % 3 == 0 ? 14 : 13;
    for (int w = 0; w < words; ++w, ++word) text += std::string(w ? " " : "") + kWords[(word * 7) % 13];
    text += ".\n\n";
  }
  return text;
}

// Page objects: "/Type /Page" or "/Type/Page", not "/Pages".
int pageCount(const std::string& pdf) {
  int pages = 0;
  for (std::size_t at = pdf.find("/Type"); at != std::string::npos; at = pdf.find("/Type", at + 1)) {
    std::size_t p = at + 5;
    while (p < pdf.size() && pdf[p] == ' ') ++p;
    if (pdf.compare(p, 5, "/Page") == 0 && (p + 5 >= pdf.size() || pdf[p + 5] != 's')) ++pages;
  }
  return pages;
}

std::string await(FakeEventLoop& loop, const Future<std::string>& future) {
  loop.runUntil([&] { return future.isCompleted(); }, std::chrono::minutes(5));
  return future.get();
}

void BM_TranscriptTextToPdf(benchmark::State& state) {
  FakeEventLoop loop;
  const std::string text = transcriptText();
  std::string bytes;
  for (auto _ : state) bytes = await(loop, PdfService::textToPdf(std::string("en"), text, std::string("Weekly sync")));
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["pages"] = pageCount(bytes);
}
BENCHMARK(BM_TranscriptTextToPdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_TranscriptMarkdownToPdf(benchmark::State& state) {
  FakeEventLoop loop;
  const std::string text = transcriptText();
  std::string bytes;
  for (auto _ : state) {
    bytes = await(loop, PdfService::markdownToPdf(std::string("en"), text, std::string("Weekly sync")));
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["pages"] = pageCount(bytes);
}
BENCHMARK(BM_TranscriptMarkdownToPdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A text this long is written in a background worker; the CPU column is the loop's share.
void BM_TranscriptToDocx(benchmark::State& state) {
  FakeEventLoop loop;
  const std::string text = transcriptText();
  std::string bytes;
  for (auto _ : state) bytes = await(loop, markdownToDocx(text, std::string("Weekly sync")));
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_TranscriptToDocx)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same DOCX converted by LibreOffice: the whole run of `soffice --headless --convert-to pdf`,
// start-up included, as a user converting the shared file would see it.
void BM_LibreOfficeConvertsTheDocx(benchmark::State& state) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) {
    state.SkipWithError("soffice is not installed (libreoffice-writer-nogui)");
    return;
  }
  FakeEventLoop loop;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tess_export_bench_office";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    std::ofstream(dir / "transcript.docx", std::ios::binary) << await(loop, markdownToDocx(transcriptText(), std::string("Weekly sync")));
  }
  const std::string command = "cd '" + dir.string() + "' && soffice -env:UserInstallation=file://" + dir.string() +
                              "/profile --headless --norestore --convert-to pdf transcript.docx >/dev/null 2>&1";
  // A first run makes the profile, which a user's installation already has.
  if (std::system(command.c_str()) != 0) {
    state.SkipWithError("soffice could not convert the file");
    return;
  }
  for (auto _ : state) {
    std::filesystem::remove(dir / "transcript.pdf");
    if (std::system(command.c_str()) != 0) state.SkipWithError("soffice could not convert the file");
  }
  std::ifstream pdf(dir / "transcript.pdf", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(pdf)), {});
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["pages"] = pageCount(bytes);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LibreOfficeConvertsTheDocx)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
