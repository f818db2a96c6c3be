// tessivane-document-reader: reads the text of one uploaded document or image in a process of its
// own, so that the limits of the operating system bound what a file may cost (memory, processor
// time) and a file that breaks a reader takes down only this process.
//
//   tessivane-document-reader <kind> <file> <content type> <file name> <memory MB> <cpu seconds>
//   tessivane-document-reader images <memory MB> <cpu seconds> <side by side> <seconds> <file>...
//
// <kind> is "document" (any kind, by its bytes) or "image". Answers one JSON object on standard
// output: {"text"} or {"errorType", "message"}, with "peakMb", the most memory it held.
//
// "images" reads the photos of one note: it starts text recognition once (starting it is about a
// fifth of what a page costs) and reads each photo in a process of its own forked from it, with
// the bounds of one file each (<memory MB> of address space, <cpu seconds> of processor and of wall
// time), <side by side> at a time, all within <seconds>. Answers {"text"} (the photos' texts in
// their order), {"errorType", "message"} (the first photo that failed) or {"error"} (the reader
// failed), with "runs": what each photo's process cost.
#include "child_program_main.hpp"
#include "document_reader.hpp"
#include "document_text.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace {

using nlohmann::json;
namespace documents = tess::backend::documents;

// The answer for one file: its text, or why it cannot be read.
template <class Read>
json answerOf(Read&& read) {
  json answer;
  try {
    answer["text"] = read();
  } catch (const documents::ReadFailure& f) {
    answer = json{{"errorType", f.errorType}, {"message", f.what()}};
  } catch (const std::bad_alloc&) {
    answer = json{{"errorType", "file_too_large"}, {"message", "Reading the file needs more memory than one file may take"}};
  } catch (const std::exception& e) {
    answer = json{{"errorType", "corrupted_file"}, {"message", std::string("The file cannot be read: ") + e.what()}};
  }
  answer["peakMb"] = tess::backend::ownPeakMb();
  return answer;
}

int readImages(int argc, char** argv) {
  if (argc < 7) {
    std::cerr << "usage: tessivane-document-reader images <memory MB> <cpu seconds> <side by side> <seconds> <file>...\n";
    return 2;
  }
  const rlim_t cpu = static_cast<rlim_t>(std::strtoull(argv[3], nullptr, 10));
  tess::backend::limitChild(std::strtoull(argv[2], nullptr, 10), cpu);
  // The threads that watch the photos' processes need little stack, and what they reserve stays
  // in the address space of every process forked beside them.
  pthread_attr_t small;
  pthread_attr_init(&small);
  pthread_attr_setstacksize(&small, 512 << 10);
  pthread_setattr_default_np(&small);
  pthread_attr_destroy(&small);
  const std::size_t parallel = std::strtoull(argv[4], nullptr, 10);
  documents::ReaderBudget budget;
  budget.seconds = double(cpu);
  budget.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::strtoll(argv[5], nullptr, 10));
  std::vector<std::filesystem::path> files(argv + 6, argv + argc);
  std::vector<documents::ReaderRun> runs;
  json answer;
  std::unique_ptr<documents::ImageReader> started;
  // Without an engine no photo can be read, as a reader of one photo would answer.
  answer = answerOf([&] {
    started = std::make_unique<documents::ImageReader>();
    return std::string();
  });
  if (started) try {
    documents::ImageReader& reader = *started;
    const pid_t self = getpid();
    std::mutex forking;
    answer["text"] = documents::readEachInProcess(budget, files.size(), parallel, {}, &runs, [&](std::size_t i, double seconds) {
      // No other photo's process may hold this one's pipe open, or its end would go unseen.
      std::lock_guard lock(forking);
      int out[2];
      if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("The photo's reader cannot be started");
      const pid_t pid = fork();
      if (pid == 0) {
        // Ends with this reader, whatever ends it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != self) _exit(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        tess::backend::limit(RLIMIT_CPU, static_cast<rlim_t>(std::ceil(seconds)));
        const std::string bytes =
            answerOf([&] { return documents::readImagesText(reader, {files[i]}); }).dump(-1, ' ', false, json::error_handler_t::replace);
        for (std::size_t at = 0; at < bytes.size();) {
          const ssize_t n = write(out[1], bytes.data() + at, bytes.size() - at);
          if (n <= 0) _exit(1);
          at += std::size_t(n);
        }
        _exit(0);
      }
      close(out[1]);
      if (pid < 0) {
        close(out[0]);
        throw std::runtime_error("The photo's reader cannot be started");
      }
      return documents::ReaderProcess{pid, out[0]};
    });
  } catch (const documents::ReadFailure& f) {
    answer = json{{"errorType", f.errorType}, {"message", f.what()}};
  } catch (const std::bad_alloc&) {
    answer = json{{"errorType", "file_too_large"}, {"message", "Reading the file needs more memory than one file may take"}};
  } catch (const std::exception& e) {
    answer = json{{"error", e.what()}};
  }
  json costs = json::array();
  for (const auto& r : runs) costs.push_back(json{{"seconds", r.seconds}, {"cpuSeconds", r.cpuSeconds}, {"peakMb", r.peakMb}});
  answer["runs"] = costs;
  answer["peakMb"] = tess::backend::ownPeakMb();
  std::cout << answer.dump(-1, ' ', false, json::error_handler_t::replace);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!tess::backend::keepWithParent(documents::kReaderParentVariable)) return 1;
  if (argc >= 2 && std::string(argv[1]) == "images") return readImages(argc, argv);
  if (argc != 7) {
    std::cerr << "usage: tessivane-document-reader <document|image> <file> <content type> <file name> <memory MB> <cpu seconds>\n";
    return 2;
  }
  const std::string kind = argv[1];
  tess::backend::limitChild(std::strtoull(argv[5], nullptr, 10), std::strtoull(argv[6], nullptr, 10));
  const json answer = answerOf(
      [&] { return kind == "image" ? documents::readImagesText({argv[2]}) : documents::readDocumentText(argv[2], argv[3], argv[4]); });
  std::cout << answer.dump(-1, ' ', false, json::error_handler_t::replace);
  return 0;
}
