// Document and photo notes on the path the processor takes: every file read by the document
// reader program, one process per file, as the processor starts it (documents::readInReader and
// readImagesInReader with the processor's default budget).
//
// - A 50-page PDF through the reader beside the `pdftotext` program on the same file.
// - A photo import of 8 pages (the pages side by side, each in a single-threaded process forked
//   from one reader that starts recognition once) beside the
//   one-thread `tesseract` program (OMP_THREAD_LIMIT=1) run on each page in turn, as a command
//   reads them, and, for reference, run on as many pages at a time as the reader runs. The two are
//   run in turn within each iteration; the processor time is every process's (the benchmark's own
//   and its children's, from getrusage), the wall time from start to the last page's text.
// - A note made of a one-page PDF, of a photo of the same four lines, and of the 8 pages' photos,
//   through the processor as the back end ships it: from the stored upload (what the upload
//   listener is told) to the job's start (its first write, the transcript "PROCESSING") and to the
//   note "COMPLETED", each stored while the workers are idle.
//
// The whole import's figures beside one-thread `tesseract` and the notes' figures are what
// bench/targets.py holds to their targets.
#include "document_fixtures.hpp"
#include "document_reader.hpp"
#include "run_program.hpp"
#include "tess/backend/document_db.hpp"
#include "tess/backend/object_store.hpp"
#include "tess/backend/processor/note_job_processor.hpp"
#include "tess/backend/server.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using namespace tess::backend;
namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const char* kSentences[] = {
    "The marketing budget for the spring campaign is almost spent.",
    "We need to send the revised budget to finance by Friday.",
    "The spring campaign brought many new customers to the online store.",
    "Sarah should book the venue for the customer workshop.",
    "Please update the sales dashboard before the next meeting.",
    "The warehouse in Leeds ships every order within two days.",
    "Daniel will call the printer about the new catalogue on Monday.",
    "Our support team answered four hundred questions last week.",
    "The board meets again on the third of June to approve the plan.",
    "Remember to renew the parking permits before the end of the month.",
    "The new website loads twice as fast as the old one.",
    "Maria is collecting the feedback from the pilot customers.",
    "We expect the first shipment of the blue chairs in April.",
};
constexpr int kPhotoPages = 8;
constexpr int kLinesPerPage = 12;

struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("tess-document-bench-" + std::to_string(::getpid()));
  fs::path pdf = dir / "report.pdf";
  fs::path shortPdf = dir / "minutes.pdf";
  fs::path notePhoto = dir / "minutes.png";  // the PDF's lines, photographed
  std::vector<fs::path> pages;              // a photographed document, one PNG per page
  Fixture() {
    fs::create_directories(dir);
    std::vector<std::vector<std::string>> report;
    for (int p = 0; p < 50; ++p) {
      std::vector<std::string> lines;
      for (int l = 0; l < 40; ++l) lines.push_back("Page " + std::to_string(p + 1) + ": " + kSentences[(p + l) % 5]);
      report.push_back(std::move(lines));
    }
    test::writeFile(pdf, test::textPdf(report));
    const std::vector<std::string> minutes{kSentences[0], kSentences[1], kSentences[3], kSentences[6]};
    test::writeFile(shortPdf, test::textPdf({minutes}));
    if (!test::renderTextPng(notePhoto, minutes)) throw std::runtime_error("ImageMagick's convert is needed to render the photos");
    constexpr int n = sizeof kSentences / sizeof *kSentences;
    for (int p = 0; p < kPhotoPages; ++p) {
      std::vector<std::string> lines;
      for (int l = 0; l < kLinesPerPage; ++l) lines.push_back(kSentences[(p * 5 + l) % n]);
      fs::path png = dir / ("page" + std::to_string(p + 1) + ".png");
      if (!test::renderTextPng(png, lines)) throw std::runtime_error("ImageMagick's convert is needed to render the photos");
      pages.push_back(png);
    }
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// Processor time spent so far by this process and by the children it has waited for.
double cpuSoFar() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

std::size_t wordCount(const std::string& text) {
  std::istringstream in(text);
  std::size_t n = 0;
  for (std::string w; in >> w;) ++n;
  return n;
}

double ownCpuSoFar() {
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  return seconds(self.ru_utime) + seconds(self.ru_stime);
}

struct Cost {
  double cpu = 0, wall = 0, own = 0;
  std::size_t words = 0;
  template <class F>
  void add(F&& read) {
    const double cpu0 = cpuSoFar(), own0 = ownCpuSoFar();
    const auto t0 = Clock::now();
    words = wordCount(read());
    wall += std::chrono::duration<double>(Clock::now() - t0).count();
    cpu += cpuSoFar() - cpu0;
    own += ownCpuSoFar() - own0;
  }
};

// As many pages at a time as readImagesInReader reads with the processor's budget: half the
// cores, at most four, within four times one reader's memory.
std::size_t readersSideBySide(std::size_t pages) {
  const documents::ReaderBudget budget;
  std::size_t n = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
  n = std::min(n, budget.importMemoryMb / budget.memoryMb);
  return std::max<std::size_t>(1, std::min(n, pages));
}

std::string tesseractOneThread(const fs::path& page) {
  const ProgramResult r = runProgram({"env", "OMP_THREAD_LIMIT=1", "tesseract", page.string(), "-"}, "");
  if (r.exitCode != 0) throw std::runtime_error("tesseract failed on " + page.string());
  return r.output;
}

// The pages in order, `parallel` commands at a time.
std::string tesseractPages(const std::vector<fs::path>& pages, std::size_t parallel) {
  std::vector<std::string> texts(pages.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next++) < pages.size();) texts[i] = tesseractOneThread(pages[i]);
  };
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < parallel; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  std::string all;
  for (const auto& t : texts) all += t;
  return all;
}

void BM_PhotoImport8Pages(benchmark::State& state) {
  auto& f = fixture();
  const std::size_t parallel = readersSideBySide(f.pages.size());
  Cost reader, tesseract, tesseractSideBySide;
  int round = 0;
  for (auto _ : state) {
    auto viaReader = [&] {
      const double wall0 = reader.wall;
      reader.add([&] { return documents::readImagesInReader(documents::ReaderBudget{}, f.pages); });
      state.SetIterationTime(reader.wall - wall0);
    };
    auto viaTesseract = [&] { tesseract.add([&] { return tesseractPages(f.pages, 1); }); };
    // Turn about, so that a change in the machine's load falls on both alike.
    if (round++ % 2 == 0) {
      viaReader();
      viaTesseract();
    } else {
      viaTesseract();
      viaReader();
    }
    tesseractSideBySide.add([&] { return tesseractPages(f.pages, parallel); });
  }
  const double n = double(state.iterations());
  state.counters["pages"] = double(f.pages.size());
  state.counters["side_by_side"] = double(parallel);
  state.counters["reader_cpu_s"] = reader.cpu / n;
  state.counters["reader_wall_s"] = reader.wall / n;
  state.counters["tess_cpu_s"] = tesseract.cpu / n;
  state.counters["tess_wall_s"] = tesseract.wall / n;
  state.counters["cpu_ratio"] = reader.cpu / tesseract.cpu;
  state.counters["wall_ratio"] = reader.wall / tesseract.wall;
  state.counters["tess_side_cpu_s"] = tesseractSideBySide.cpu / n;
  state.counters["tess_side_wall_s"] = tesseractSideBySide.wall / n;
  state.counters["reader_words"] = double(reader.words);
  state.counters["reader_own_cpu_s"] = reader.own / n;
  state.counters["tess_own_cpu_s"] = tesseract.own / n;
  state.counters["tess_words"] = double(tesseract.words);
  std::printf(
      "photo import of %zu pages, %zu side by side: reader CPU %.2f s wall %.2f s; one-thread tesseract page after page "
      "CPU %.2f s wall %.2f s; CPU %.2fx, wall %.2fx; tesseract %zu at a time: CPU %.2f s wall %.2f s (reader wall "
      "%.2fx); words %zu and %zu\n",
      f.pages.size(), parallel, reader.cpu / n, reader.wall / n, tesseract.cpu / n, tesseract.wall / n,
      reader.cpu / tesseract.cpu, reader.wall / tesseract.wall, parallel, tesseractSideBySide.cpu / n,
      tesseractSideBySide.wall / n, reader.wall / tesseractSideBySide.wall, reader.words, tesseract.words);
}
BENCHMARK(BM_PhotoImport8Pages)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_Pdf50Pages_Reader(benchmark::State& state) {
  auto& f = fixture();
  Cost cost;
  std::size_t chars = 0;
  for (auto _ : state)
    cost.add([&] {
      std::string text = documents::readInReader(documents::ReaderBudget{}, f.pdf, "application/pdf", "report.pdf");
      chars = text.size();
      return text;
    });
  state.counters["pages"] = 50;
  state.counters["text_kB"] = double(chars) / 1024;
  state.counters["cpu_s"] = cost.cpu / double(state.iterations());
}
BENCHMARK(BM_Pdf50Pages_Reader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pdf50Pages_PdftotextCommand(benchmark::State& state) {
  auto& f = fixture();
  Cost cost;
  std::size_t chars = 0;
  for (auto _ : state)
    cost.add([&] {
      std::string text = runProgram({"pdftotext", f.pdf.string(), "-"}, "").output;
      chars = text.size();
      return text;
    });
  state.counters["pages"] = 50;
  state.counters["text_kB"] = double(chars) / 1024;
  state.counters["cpu_s"] = cost.cpu / double(state.iterations());
}
BENCHMARK(BM_Pdf50Pages_PdftotextCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A document note through the processor as the back end ships it: from the stored upload to the
// job's start and to the note's completion.
void BM_NoteReady(benchmark::State& state, const char* what) {
  auto& f = fixture();
  const std::string kind = what;
  std::vector<fs::path> files = kind == "pdf" ? std::vector<fs::path>{f.shortPdf}
                                : kind == "photo" ? std::vector<fs::path>{f.notePhoto}
                                                  : f.pages;
  const std::string contentType = kind == "pdf" ? "application/pdf" : "image/png";
  std::vector<std::string> bytes;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    bytes.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  const fs::path data = f.dir / ("backend-" + kind);
  Server server;
  server.start(data, 0);
  NoteJobProcessor processor;
  processor.start(server, data);
  std::vector<double> starts, readies;
  int n = 0;
  for (auto _ : state) {
    // The workers have looked at the empty queue and wait, for 120 to 480 ms: a worker that looked
    // again only now and then would start each note at another point of its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(120 + 40 * (n % 10)));
    const std::string id = kind + std::to_string(n++);
    json paths = json::array();
    std::vector<StoredObject> stored;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string path = "document-uploads/u1/" + id + "/" + files[i].filename().string();
      paths.push_back(path);
      stored.push_back(server.objects().put("r2-uploads", path, bytes[i], contentType, json::object()));
    }
    json input{{"type", "document"}, {"local_path", "/" + files.front().filename().string()}, {"contentType", contentType},
               {"fileName", files.front().filename().string()}};
    if (files.size() > 1) input["external_paths"] = paths;
    DocumentWrite w;
    w.path = "notes/" + id;
    w.data = json{{"id", id}, {"user_id", "u1"}, {"state", "UPLOADING"}, {"outputs", json::object()}, {"input", input}};
    server.documents().commit("velmoro", {w});

    const auto stored0 = Clock::now();
    processor.objectStored(stored.back());
    std::optional<Clock::time_point> started;
    std::string noteState;
    while (Clock::now() - stored0 < std::chrono::seconds(120)) {
      const auto note = server.documents().get("velmoro", "notes/" + id);
      if (!note) break;
      const json& doc = note->data;
      if (!started && doc.contains("outputs") && doc["outputs"].contains("TRANSCRIPT")) started = Clock::now();
      noteState = doc.value("state", "");
      if (noteState == "COMPLETED" || noteState == "ERROR") break;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const auto ready = Clock::now();
    if (noteState != "COMPLETED") {
      state.SkipWithError(("the note ended " + noteState).c_str());
      break;
    }
    if (!started) started = ready;  // done between two looks
    starts.push_back(std::chrono::duration<double, std::milli>(*started - stored0).count());
    readies.push_back(std::chrono::duration<double>(ready - stored0).count());
    state.SetIterationTime(readies.back());
  }
  processor.stop();
  server.stop();
  if (starts.empty()) return;
  state.counters["files"] = double(files.size());
  state.counters["start_ms"] = median(starts);
  state.counters["start_max_ms"] = *std::max_element(starts.begin(), starts.end());
  state.counters["ready_s"] = median(readies);
  state.counters["ready_max_s"] = *std::max_element(readies.begin(), readies.end());
}
BENCHMARK_CAPTURE(BM_NoteReady, pdf, "pdf")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK_CAPTURE(BM_NoteReady, photo, "photo")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK_CAPTURE(BM_NoteReady, photos8, "photos8")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
