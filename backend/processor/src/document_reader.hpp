#pragma once
// Reading documents and images in the reader program (tessivane-document-reader), one process
// per file: the operating system bounds its memory and processor time, a wall-clock deadline
// bounds its life, its answer is bounded in size, and a file that breaks a reader ends only that
// process. The photos of one note are read side by side, one process of one thread each, forked
// from one reader that starts text recognition once.
#include "child_program.hpp"
#include "document_text.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tess::backend::documents {

struct ReaderBudget {
  std::string program;          // the reader program; empty: the one built with the back end
  std::size_t memoryMb = 768;         // address space of one reading process
  std::size_t importMemoryMb = 3072;  // of all the processes of one note's photos together
  double seconds = 60;                // wall and processor time of one file
  // Photos read side by side; 0: by the machine's cores, at most 4 and within importMemoryMb.
  std::size_t parallel = 0;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();  // the job's
};

// What one reading process cost, for figures.
struct ReaderRun {
  double seconds = 0;
  double cpuSeconds = 0;
  double peakMb = 0;
};

// The text of one file of any kind (documentKind), or of one photo; throws ReadFailure as the
// readers of document_text.hpp do, with "file_too_large" when the file passed a bound of the process.
std::string readInReader(const ReaderBudget& budget, const std::filesystem::path& file, const std::string& contentType,
                         const std::string& fileName, ReaderRun* run = nullptr);
// The text of several photos in their order.
std::string readImagesInReader(const ReaderBudget& budget, const std::vector<std::filesystem::path>& files,
                               const ReaderLimits& limits = {}, std::vector<ReaderRun>* runs = nullptr);

// The environment variable in which a reader is told the id of the process that started it: a
// reader (which dies with its parent) whose parent is another one at its start ends at once.
inline constexpr const char* kReaderParentVariable = "TESS_READER_PARENT";

// A reading process begun: its id (a child of the caller) and the read end of its answer's pipe.
using ReaderProcess = tess::backend::ChildProcess;
// Begins the reading of file `index` within `seconds`.
using ReaderStart = std::function<ReaderProcess(std::size_t index, double seconds)>;
// The texts of `count` files in their order, each in a process `start` begins, `parallel` at a
// time, each watched within budget.seconds (and the budget's deadline) and the answer's bound; the
// first failure stops the files not yet begun and is thrown once those running have ended.
std::string readEachInProcess(const ReaderBudget& budget, std::size_t count, std::size_t parallel, const ReaderLimits& limits,
                              std::vector<ReaderRun>* runs, const ReaderStart& start);

}  // namespace tess::backend::documents
