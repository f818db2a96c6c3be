// Document and image notes: reading a 50-page PDF with Poppler beside the `pdftotext` program on
// the same file, and the OCR of a 10-image note beside the `tesseract` program run on each image
// (both programs started once per iteration, as a command would be; `tesseract` with one OpenMP
// thread, as the processor reads on a busy machine).
#include "document_fixtures.hpp"
#include "document_text.hpp"
#include "run_program.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace {

using namespace tess::backend;
namespace fs = std::filesystem;

const char* kSentences[] = {
    "The marketing budget for the spring campaign is almost spent.",
    "We need to send the revised budget to finance by Friday.",
    "The spring campaign brought many new customers to the online store.",
    "Sarah should book the venue for the customer workshop.",
    "Please update the sales dashboard before the next meeting.",
};

struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("tess-document-bench-" + std::to_string(::getpid()));
  fs::path pdf = dir / "report.pdf";
  std::vector<fs::path> images;
  std::size_t pdfBytes = 0;
  Fixture() {
    fs::create_directories(dir);
    std::vector<std::vector<std::string>> pages;
    for (int p = 0; p < 50; ++p) {
      std::vector<std::string> lines;
      for (int l = 0; l < 40; ++l) lines.push_back("Page " + std::to_string(p + 1) + ": " + kSentences[(p + l) % 5]);
      pages.push_back(std::move(lines));
    }
    const std::string bytes = test::textPdf(pages);
    pdfBytes = bytes.size();
    test::writeFile(pdf, bytes);
    for (int i = 0; i < 10; ++i) {
      fs::path png = dir / ("photo" + std::to_string(i) + ".png");
      if (!test::renderTextPng(png, {kSentences[i % 5], kSentences[(i + 1) % 5], kSentences[(i + 2) % 5]}))
        throw std::runtime_error("ImageMagick's convert is needed to render the photos");
      images.push_back(png);
    }
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Pdf50Pages_Poppler(benchmark::State& state) {
  auto& f = fixture();
  std::size_t chars = 0;
  for (auto _ : state) chars = documents::readPdfText(f.pdf).size();
  state.counters["pages"] = 50;
  state.counters["text_kB"] = double(chars) / 1024;
}
BENCHMARK(BM_Pdf50Pages_Poppler)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pdf50Pages_PdftotextCommand(benchmark::State& state) {
  auto& f = fixture();
  std::size_t chars = 0;
  for (auto _ : state) chars = runProgram({"pdftotext", f.pdf.string(), "-"}, "").output.size();
  state.counters["pages"] = 50;
  state.counters["text_kB"] = double(chars) / 1024;
}
BENCHMARK(BM_Pdf50Pages_PdftotextCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TenImages_Ocr(benchmark::State& state) {
  auto& f = fixture();
  std::size_t chars = 0;
  for (auto _ : state) chars = documents::readImagesText(f.images).size();
  state.counters["images"] = 10;
  state.counters["text_chars"] = double(chars);
}
BENCHMARK(BM_TenImages_Ocr)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_TenImages_TesseractCommand(benchmark::State& state) {
  auto& f = fixture();
  std::size_t chars = 0;
  for (auto _ : state) {
    chars = 0;
    for (const auto& img : f.images) chars += runProgram({"env", "OMP_THREAD_LIMIT=1", "tesseract", img.string(), "-"}, "").output.size();
  }
  state.counters["images"] = 10;
  state.counters["text_chars"] = double(chars);
}
BENCHMARK(BM_TenImages_TesseractCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
