/*
 * Turns a generation request into a single run of the writer program and its output lines back
 * into replies. A call to generate or generateBranches goes through run, which fixes the time and
 * memory limits, has runWriter start the child and read its lines while it works, lets
 * throwIfFailed judge how it ended, and then assembles the text and token counts by branch. The
 * startup check shares that path without a request. Its failure is kept in a mutex-guarded state,
 * which run consults before starting a process. openLanguageModel inspects the model's files
 * first, so common problems surface without loading anything.
 */
#include "tess/backend/language_model/local_language_model.hpp"

#include "child_program.hpp"
#include "run_program.hpp"
#include "tess/backend/neural/safetensors.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <thread>

namespace tess::backend::language_model {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using writers::GenerationFailure;

namespace {

// A reply is a few pages at most; anything past this is not a reply.
constexpr std::size_t kMaxAnswerBytes = 8u << 20;
// A writer ended by the request's deadline answers within this much more; one that does not is killed.
constexpr double kGraceSeconds = 10;

// A program named in the budget wins over the path compiled in as TESS_WRITER_BIN; a build without
// that macro falls back to the bare program name.
std::string programOf(const WriterBudget& budget) {
  if (!budget.program.empty()) return budget.program;
#ifdef TESS_WRITER_BIN
  return TESS_WRITER_BIN;
#else
  return "tessivane-writer";
#endif
}

// The cores this process may run on, at most 4, unless the budget names its threads.
int threadsOf(const WriterBudget& budget) { return budget.threads > 0 ? budget.threads : usableCores(4); }

// The weights are mapped, not read (bfloat16 as published); beside them the tensor library, its
// threads' stacks and heaps, the key/value cache and the activations of a long prompt.
std::size_t memoryOf(const WriterBudget& budget) {
  // An explicit budget is taken as it is. Otherwise the weights count twice plus 3072 MB: a 3 GiB
  // file gives 3072 * 2 + 3072 = 9216 MB. When the size cannot be read, 1024 MB of weights are
  // assumed, giving 5120 MB, and the missing file is left for the writer to report.
  if (budget.memoryMb > 0) return budget.memoryMb;
  std::error_code ec;
  const auto bytes = fs::file_size(budget.folder / "model.safetensors", ec);
  const std::size_t weightsMb = ec ? 1024 : std::size_t(bytes >> 20);
  return weightsMb * 2 + 3072;
}

// The request in a file of its own that no path names, open for reading.
int requestFile(const std::string& line) {
  // mkostemp writes the chosen name into this buffer, so it must be a mutable string. Unlinking
  // right after opening leaves the data reachable through the descriptor alone, and the system
  // frees it once the last copy is closed, even if this process dies. The caller owns the returned
  // descriptor.
  std::string name = (fs::temp_directory_path() / "tess-writer-XXXXXX").string();
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw GenerationFailure("The language model's request cannot be written: " + std::string(std::strerror(errno)));
  unlink(name.c_str());
  const char* data = line.data();
  std::size_t size = line.size();
  while (size > 0) {
    // A write may take fewer bytes than asked or be interrupted by a signal, so the loop advances
    // by what was taken and retries on EINTR.
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved first because close may overwrite it before the message is built.
      const int e = errno;
      close(fd);
      throw GenerationFailure("The language model's request cannot be written: " + std::string(std::strerror(e)));
    }
    data += n, size -= std::size_t(n);
  }
  // The writes left the offset at the end; without the rewind the writer would read an empty
  // request.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Whole seconds for the command line, rounded up and at least 1: 0.2 becomes "1" and 40.1 becomes
// "41", so rounding never shortens a limit.
std::string secondsText(double s) { return std::to_string(static_cast<long long>(std::ceil(std::max(1.0, s)))); }

// What one writer run left behind. The lines hold the JSON objects in order of arrival;
// callerEnded and silent record why this side stopped the child, which its exit status alone
// cannot tell. A firstTextSeconds of 0 means no text has come yet.
struct Run {
  std::vector<json> lines;
  ChildEnd end;
  bool callerEnded = false, silent = false;
  double firstTextSeconds = 0;
};

// Starts a writer with `args` and the request line, handing each piece of text to `onText` as it
// comes; killed at `until`, when silent past the start bound, or when `onText` ends the reply.
// A text line's branch ("branch", 0 when it names none) is handed on with its text.
using OnBranchText = std::function<bool(std::size_t, std::string_view)>;

// A missing, negative or non-integer branch counts as 0, so the lines of a single reply, which
// carry no branch, land in the first one. The index is not checked against the number of branches
// here.
std::size_t branchOf(const json& line) {
  return line.contains("branch") && line["branch"].is_number_unsigned() ? line["branch"].get<std::size_t>() : 0;
}

Run runWriter(const WriterBudget& budget, const std::vector<std::string>& args, const std::string& requestLine,
              Clock::time_point until, const OnBranchText& onText) {
  const auto started = Clock::now();
  // A check has no request line, and -1 then stands for no input file.
  const int input = requestLine.empty() ? -1 : requestFile(requestLine);
  const int threads = threadsOf(budget);
  ChildProcess process;
  try {
    // Each thread's own heap would reserve address space the cap counts.
    process = startChild("language model", programOf(budget), args, input,
                         {{"OMP_", "MALLOC_ARENA_MAX="},
                          {"OMP_NUM_THREADS=" + std::to_string(threads), kSleepingThreadWaits, "MALLOC_ARENA_MAX=2"},
                          kWriterParentVariable});
  } catch (const std::exception& e) {
    // The descriptor belongs to this function, so it is closed both when the start fails and,
    // below, once the child has been started.
    if (input >= 0) close(input);
    throw GenerationFailure(e.what());
  }
  if (input >= 0) close(input);
  Run run;
  const auto startBound = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(budget.startSeconds));
  std::size_t parsed = 0;
  // The callback sees the whole answer so far at each look, and `parsed` marks where the first
  // unread line begins. With {"loaded":true} and its newline followed by a partial line, parsed
  // becomes 16 and the fragment waits for a later look. Returning true ends the child.
  run.end = watchChild(process, until, kMaxAnswerBytes, std::chrono::milliseconds(100), [&](const std::string& answer) {
    for (auto nl = answer.find('\n', parsed); nl != std::string::npos; nl = answer.find('\n', parsed)) {
      json line = json::parse(answer.substr(parsed, nl - parsed), nullptr, false);
      parsed = nl + 1;
      // The parser is told not to throw, so a malformed line gives a discarded value, which is no
      // object and is skipped.
      if (!line.is_object()) continue;
      if (line.contains("text") && line["text"].is_string()) {
        if (run.firstTextSeconds == 0) run.firstTextSeconds = std::chrono::duration<double>(Clock::now() - started).count();
        if (onText && !run.callerEnded && !onText(branchOf(line), line["text"].get<std::string>())) run.callerEnded = true;
      }
      // The line is kept even when its text made the caller stop, so that piece still belongs to
      // the reply.
      run.lines.push_back(std::move(line));
      if (run.callerEnded) return true;
    }
    // Output of any kind, even part of a line, lifts the start bound; from then on only `until`
    // and the caller limit the run.
    if (answer.empty() && Clock::now() > startBound) {
      run.silent = true;
      return true;
    }
    return false;
  });
  // What came after the last look.
  for (auto nl = run.end.answer.find('\n', parsed); !run.end.oversized && !run.callerEnded && nl != std::string::npos;
       nl = run.end.answer.find('\n', parsed)) {
    json line = json::parse(run.end.answer.substr(parsed, nl - parsed), nullptr, false);
    parsed = nl + 1;
    if (!line.is_object()) continue;
    if (line.contains("text") && line["text"].is_string()) {
      if (run.firstTextSeconds == 0) run.firstTextSeconds = std::chrono::duration<double>(Clock::now() - started).count();
      if (onText && !onText(branchOf(line), line["text"].get<std::string>())) run.callerEnded = true;
    }
    run.lines.push_back(std::move(line));
  }
  return run;
}

// The failure an ended writer gives, if any.
void throwIfFailed(const Run& run, const WriterBudget& budget, std::size_t memoryMb, double seconds) {
  // A caller that stops the reply gets its child killed on purpose, so the exit status means
  // nothing and the text so far stands as the result.
  if (run.callerEnded) return;
  const auto& e = run.end;
  // The writer's own account comes first: it reports an error on a line and still exits with 0, so
  // the status would not reveal it.
  for (const auto& line : run.lines)
    if (line.contains("error"))
      throw GenerationFailure(line.value("outOfMemory", false)
                                  ? "The language model " + budget.name + " needs more memory than a request may take (" +
                                        std::to_string(memoryMb) + " MB)"
                                  : "The language model " + budget.name + " failed: " + line.value("error", std::string()));
  if (e.oversized) throw GenerationFailure("The language model's answer is larger than a reply may be");
  // This and the time limit are tested before the general signal case, because a child killed from
  // this side would otherwise be mistaken for one that ran out of memory.
  if (run.silent)
    throw GenerationFailure("The language model " + budget.name + " could not start within " +
                            std::to_string(static_cast<long long>(budget.startSeconds + 0.5)) +
                            " s (it would not load within its " + std::to_string(memoryMb) + " MB)");
  if (e.timedOut || (WIFSIGNALED(e.status) && WTERMSIG(e.status) == SIGXCPU))
    throw GenerationFailure("The language model " + budget.name + " took longer than the request's " +
                            std::to_string(static_cast<long long>(seconds + 0.5)) + " s");
  if (WIFSIGNALED(e.status)) {
    // A failed allocation can surface as any crash, so a signal is put down to memory when the
    // peak address space reached 90% of the cap, such as 8294.4 of 9216 MB. A SIGKILL not
    // explained by the cases above is read the same way.
    if (e.peakVirtualMb >= 0.9 * double(memoryMb) || WTERMSIG(e.status) == SIGKILL)
      throw GenerationFailure("The language model " + budget.name + " needs more memory than a request may take (" +
                              std::to_string(memoryMb) + " MB)");
    throw GenerationFailure("The language model " + budget.name + " crashed (" + strsignal(WTERMSIG(e.status)) + ")");
  }
  // A clean exit is not enough: the last line must be the done line, or the reply may have been
  // cut off midway.
  const bool done = !run.lines.empty() && run.lines.back().value("done", false);
  if (!WIFEXITED(e.status) || WEXITSTATUS(e.status) != 0 || !done)
    throw GenerationFailure("The language model's program failed (exit " +
                            std::to_string(WIFEXITED(e.status) ? WEXITSTATUS(e.status) : -1) + ") before it had answered");
}

// The order must match what the writer's main expects after its name: kind, folder, memory,
// processor seconds, threads. With 40 s and 4 threads the processor limit is 40 * 4 + 1 = 161 s,
// so threads busy for the whole wall time do not exhaust it early.
std::vector<std::string> argsFor(const WriterBudget& budget, const char* kind, std::size_t memoryMb, double seconds) {
  // Processor time for each of the network's threads over the whole wall time, and a second more.
  return {kind, budget.folder.string(), std::to_string(memoryMb), secondsText(seconds * threadsOf(budget) + 1),
          std::to_string(threadsOf(budget))};
}

}  // namespace

LocalLanguageModel::LocalLanguageModel(WriterBudget budget) : budget_(std::move(budget)) {
  // The parameter has been moved from by now, so the body must read budget_. The folder's path
  // stands in as the recorded name when none was given.
  if (budget_.name.empty()) budget_.name = budget_.folder.string();
}

namespace {

json turnsJson(const std::vector<writers::ChatTurn>& turns) {
  json out = json::array();
  for (const auto& t : turns) out.push_back({{"role", t.role}, {"content", t.content}});
  return out;
}

}  // namespace

writers::Generation LocalLanguageModel::generate(const writers::GenerationRequest& request,
                                                 const std::function<bool(std::string_view)>& onText) {
  // The adapter drops the branch index. An absent onText is passed on as an empty function, which
  // runWriter tests for, rather than as a wrapper that would call nothing. Without branches run
  // returns exactly one reply, so at(0) holds.
  auto replies = run(request, nullptr, onText ? OnBranchText([&](std::size_t, std::string_view t) { return onText(t); }) : OnBranchText());
  return std::move(replies.at(0));
}

std::vector<writers::Generation> LocalLanguageModel::generateBranches(const writers::GenerationRequest& request,
                                                                      const std::vector<std::vector<writers::ChatTurn>>& branches,
                                                                      const std::function<bool(std::size_t, std::string_view)>& onText) {
  // The writer refuses an empty list of branches, so the answer is given here without starting
  // one.
  if (branches.empty()) return {};
  return run(request, &branches, onText);
}

std::vector<writers::Generation> LocalLanguageModel::run(const writers::GenerationRequest& request,
                                                         const std::vector<std::vector<writers::ChatTurn>>* branches,
                                                         const std::function<bool(std::size_t, std::string_view)>& onText) {
  if (auto why = unusable(); !why.empty()) throw GenerationFailure(why);
  const auto started = Clock::now();
  // A request may shorten the budget's limit but not extend it: with a budget of 300, asking for
  // 20 gives 20, asking for 500 gives 300, and 0 or less means 300.
  const double seconds = std::min(request.maxSeconds > 0 ? request.maxSeconds : budget_.maxSeconds, budget_.maxSeconds);
  json line = {{"turns", turnsJson(request.turns)},
               {"maxNewTokens", request.maxNewTokens},
               {"temperature", request.temperature},
               {"stop", request.stop},
               {"seconds", seconds}};
  const std::size_t count = branches ? branches->size() : 1;
  if (branches) {
    line["branches"] = json::array();
    for (const auto& b : *branches) line["branches"].push_back({{"turns", turnsJson(b)}});
  }
  const std::size_t memoryMb = memoryOf(budget_);
  // The writer is told `seconds` and ends its reply itself at that point, marked truncated. This
  // side waits the grace period longer, so a request of 20 s is killed at 30 s, and a partial
  // reply normally arrives instead of a failure.
  const auto until = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds + kGraceSeconds));
  const Run run = runWriter(budget_, argsFor(budget_, "generate", memoryMb, seconds + kGraceSeconds),
                            line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n", until, onText);
  throwIfFailed(run, budget_, memoryMb, seconds);
  std::vector<writers::Generation> out(count);
  for (const auto& l : run.lines) {
    if (l.contains("text") && l["text"].is_string()) {
      const std::size_t b = branchOf(l);
      // An index beyond the branches asked for is ignored, since it comes from another process and
      // would write outside `out`.
      if (b < count) {
        out[b].text += l["text"].get<std::string>();
      }
    }
    if (l.value("done", false)) {
      // The done line of a single reply carries its counts directly, so it is wrapped as a list of
      // one and read like the branched form. When the caller ended the reply early there is no
      // such line, and these fields stay as constructed.
      const json each = l.value("branches", json::array({l}));
      for (std::size_t b = 0; b < count && b < each.size(); ++b) {
        out[b].promptTokens = each[b].value("promptTokens", std::size_t(0));
        out[b].newTokens = each[b].value("newTokens", std::size_t(0));
        out[b].truncated = each[b].value("truncated", false);
      }
      // Prompt time and peak memory belong to the whole process, so the branches share the same
      // figures.
      for (auto& g : out) {
        g.promptSeconds = l.value("promptSeconds", 0.0);
        g.peakMb = l.value("peakMb", 0.0);
      }
    }
  }
  const double total = std::chrono::duration<double>(Clock::now() - started).count();
  for (auto& g : out) {
    g.seconds = total;
    g.firstTextSeconds = run.firstTextSeconds;
  }
  return out;
}

namespace {

// Returns the failure as text instead of throwing, which lets the detached thread use it without
// an exception escaping. The time given is the whole limit, with no grace added.
std::string checkWriter(const WriterBudget& budget, double seconds) {
  try {
    const std::size_t memoryMb = memoryOf(budget);
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const Run run = runWriter(budget, argsFor(budget, "check", memoryMb, seconds), {}, until, {});
    throwIfFailed(run, budget, memoryMb, seconds);
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace

std::string LocalLanguageModel::check(double seconds) const { return checkWriter(budget_, seconds); }

void LocalLanguageModel::checkInBackground(std::function<void(const std::string&)> report) {
  // The thread captures copies of the budget and of the shared state pointer, never `this`, so the
  // model object may be destroyed while the check still runs. Whatever `report` refers to must
  // outlive the check as well.
  std::thread([budget = budget_, state = state_, report = std::move(report)] {
    if (auto problem = checkWriter(budget, 120); !problem.empty()) {
      {
        // The lock is released before `report` runs, so the callback may call unusable() without
        // deadlocking, and it already finds the reason there.
        std::lock_guard lock(state->mutex);
        state->unusable = problem;
      }
      if (report) report(problem);
    }
  }).detach();
}

std::string LocalLanguageModel::unusable() const {
  // The reason is copied out under the lock, because the background check may be writing it at the
  // same moment.
  std::lock_guard lock(state_->mutex);
  return state_->unusable;
}

std::string languageModelChoice(const std::string& option) {
  if (!option.empty()) return option;
  // A variable that is set but empty counts as unset and leads to the default; "none" passes
  // through and is recognised by openLanguageModel.
  if (const char* v = std::getenv(kLanguageModelVariable); v && *v) return v;
  return kDefaultLanguageModel;
}

OpenedLanguageModel openLanguageModel(const std::string& choice, WriterBudget budget) {
  OpenedLanguageModel out;
  // Leaving both model and problem empty is how a caller tells that no model was asked for from
  // one that could not be opened.
  if (choice.empty() || choice == kNoLanguageModel) return out;
  try {
    budget.folder = neural::resolveHubModel(choice);
  } catch (const std::exception& e) {
    out.problem = e.what();
    return out;
  }
  const fs::path config = budget.folder / "config.json";
  std::ifstream in(config);
  const json j = json::parse(in, nullptr, false);
  // A config.json that cannot be opened parses to nothing and ends here too.
  if (!j.is_object()) {
    out.problem = config.string() + ": damaged, not JSON";
    return out;
  }
  if (j.value("model_type", std::string()) != "llama") {
    out.problem = config.string() + ": not a model this back end runs (a Llama model, such as SmolLM2's)";
    return out;
  }
  std::error_code ec;
  for (const char* file : {"tokenizer.json", "model.safetensors"})
    if (!fs::is_regular_file(budget.folder / file, ec)) {
      out.problem = (budget.folder / file).string() + ": missing";
      return out;
    }
  // The weights' header: its length within the file (a file cut short fails here).
  std::ifstream weights(budget.folder / "model.safetensors", std::ios::binary);
  std::uint64_t headerBytes = 0;
  const auto size = fs::file_size(budget.folder / "model.safetensors", ec);
  // A safetensors file begins with 8 bytes giving its header's length. In a file of 1000 bytes a
  // length of 1200 is refused, as 1208 exceeds the size. The separate cap of 100 MiB also catches
  // lengths so large that adding 8 wraps around to a small number.
  if (!weights.read(reinterpret_cast<char*>(&headerBytes), 8) || ec || headerBytes + 8 > size || headerBytes > (100u << 20)) {
    out.problem = (budget.folder / "model.safetensors").string() + ": damaged safetensors file";
    return out;
  }
  // Set before construction, so outputs record the name the user gave and not the resolved folder.
  if (budget.name.empty()) budget.name = choice;
  out.model = std::make_shared<LocalLanguageModel>(std::move(budget));
  return out;
}

std::string languageModelAdvice(const std::string& program, const std::string& choice, const std::string& problem) {
  std::error_code ec;
  // Hub names contain a slash as well, so only a path that exists counts as a folder.
  const bool folder = choice.find('/') != std::string::npos && fs::exists(choice, ec);
  std::string out = program + ": the language model cannot write the text outputs (they will be the extractive ones): " +
                    problem + "\n";
  // The fetch hint is left out for a local folder, which no download would repair, and when the
  // problem's text already contains the command.
  if (!folder && problem.find("hf download") == std::string::npos)
    out += program + ": fetch it again with `hf download " + choice + "` (scripts/setup fetches the default),\n";
  out += program + ": or name another with --language-model NAME|DIR or " + kLanguageModelVariable + " (" +
         kNoLanguageModel + ": no model)\n";
  return out;
}

}  // namespace tess::backend::language_model
