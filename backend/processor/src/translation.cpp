/*
 * Translates lists of texts by running a separate program for each request: Apertium where it has
 * a mode for the pair, else the neural translator if its model lists the pair. Both go through
 * runTranslator, which puts the request in a memory file, starts the program on it and watches for
 * cancellation, the deadline and the size of the answer. Results are matched to texts by position
 * alone, so an answer with too few lines is an error. The transcript and Markdown functions
 * prepare their texts and then call translate.
 */
#include "translation.hpp"

#include "child_program.hpp"
#include "extractive.hpp"
#include "run_program.hpp"

#include <tess/backend/neural/safetensors.hpp>
#include <tess/backend/translator/neural_translator.hpp>

#include <nlohmann/json.hpp>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

namespace tess::backend::translation {

// Case is folded before the comparison, so "AUTO" gives an empty string as "auto" does.
std::string primaryLanguage(const std::string& tag) {
  std::string out;
  for (char c : tag) {
    if (c == '-' || c == '_') break;
    out += char(std::tolower(static_cast<unsigned char>(c)));
  }
  if (out == "auto" || out == "unknown") return {};
  return out;
}

// Region and case do not matter: "en_US" with "es-MX" gives "eng-spa". A pair such as English to
// French has no mode here and is left to the neural model.
std::optional<std::string> modeFor(const std::string& from, const std::string& to) {
  static const std::map<std::pair<std::string, std::string>, std::string> modes{
      {{"en", "es"}, "eng-spa"}, {{"es", "en"}, "spa-eng"}, {{"en", "ca"}, "eng-cat"}, {{"ca", "en"}, "cat-eng"},
      {{"en", "gl"}, "en-gl"},   {{"gl", "en"}, "gl-en"},   {{"fr", "es"}, "fr-es"},   {{"es", "fr"}, "es-fr"},
      {{"es", "pt"}, "es-pt"},   {{"pt", "es"}, "pt-es"},
  };
  auto it = modes.find({primaryLanguage(from), primaryLanguage(to)});
  if (it == modes.end()) return std::nullopt;
  return it->second;
}

namespace {

// The neural model's folder, none when it is not in the cache.
std::optional<std::filesystem::path> neuralModel() {
  // A variable set to nothing counts as unset.
  const char* named = std::getenv(kTranslationModelVariable);
  try {
    return neural::resolveHubModel(named && *named ? named : kDefaultTranslationModel);
  } catch (const std::exception&) {
    // A model that cannot be resolved makes its pairs unsupported instead of raising an error, so
    // callers can ask about a pair freely.
    return std::nullopt;
  }
}

std::string translatorProgram() {
#ifdef TESS_TRANSLATOR_BIN
  return TESS_TRANSLATOR_BIN;
#else
  return "tessivane-translator";
#endif
}

// What one request of the neural translator may cost: its process's memory, its threads, and its
// time (the wall clock here, the processor time in the program). A long transcript is asked for
// in slices, each a request of its own.
constexpr int kNeuralThreads = 2;
constexpr int kNeuralMemoryMb = 3072;
constexpr double kNeuralSeconds = 900;
// 64 MiB, for the answers of both translators; runTranslator reports a longer one as a failed run.
constexpr std::size_t kMaxAnswerBytes = std::size_t(64) << 20;

// A program named without a folder, found on the PATH as a shell would find it.
std::string onPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  // The bound takes in dirs.size() so that an empty last entry counts: "/usr/bin:" gives /usr/bin
  // and then the current folder, which an empty entry stands for.
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t colon = dirs.find(':', at);
    if (colon == std::string::npos) colon = dirs.size();
    const std::filesystem::path candidate = std::filesystem::path(colon > at ? dirs.substr(at, colon - at) : ".") / program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = colon + 1;
  }
  return program;
}

struct Ran {
  int exitCode = -1;  // -1: killed or ended by a signal
  std::string output;
};

// Runs a translator with `input` on its standard input, ended when `cancelled` says so (checked
// ten times a second) or past `seconds`.
Ran runTranslator(const std::string& program, const std::vector<std::string>& args, const std::string& input, double seconds,
                  const ChildEnvironment& environment, const Cancelled& cancelled) {
  if (cancelled && cancelled()) throw TranslationCancelled();
  // The request lies whole in a memory file, so nothing has to feed a pipe while the answer is
  // being read, and a long request cannot block both sides.
  const int fd = memfd_create("tess-translation", MFD_CLOEXEC);
  if (fd < 0) throw TranslationError("The translator's request cannot be written: " + std::string(std::strerror(errno)));
  for (std::size_t at = 0; at < input.size();) {
    const ssize_t n = write(fd, input.data() + at, input.size() - at);
    // A write may be interrupted or take only part of the data; the loop goes on from what was
    // written.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      throw TranslationError("The translator's request cannot be written");
    }
    at += std::size_t(n);
  }
  // The child shares this descriptor's offset; without the rewind it would start at the end and
  // read nothing.
  lseek(fd, 0, SEEK_SET);
  ChildProcess child;
  try {
    child = startChild("translator", onPath(program), args, fd, environment);
  } catch (const std::exception& e) {
    close(fd);
    throw TranslationError(e.what());
  }
  close(fd);
  // The steady clock keeps the deadline from moving when the system time is changed.
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  const ChildEnd end = watchChild(child, until, kMaxAnswerBytes, std::chrono::milliseconds(1000),
                                  [&](const std::string&) { return cancelled && cancelled(); });
  if (end.stopped) throw TranslationCancelled();
  if (end.timedOut) throw TranslationError("The translator took longer than it may take");
  Ran r;
  // An oversized answer counts as a failure even after a normal exit, so a text cut short is not
  // taken for a whole one.
  r.exitCode = !end.oversized && WIFEXITED(end.status) ? WEXITSTATUS(end.status) : -1;
  r.output = end.answer;
  return r;
}

std::vector<std::string> translateNeural(const std::filesystem::path& folder, const std::vector<std::string>& texts,
                                         const std::string& from, const std::string& to, const Cancelled& cancelled) {
  const std::string request = nlohmann::json{{"from", from}, {"to", to}, {"texts", texts}}.dump();
  const Ran r = runTranslator(translatorProgram(),
                              {folder.string(), "--threads", std::to_string(kNeuralThreads), "--memory-mb",
                               std::to_string(kNeuralMemoryMb), "--seconds", std::to_string(int(kNeuralSeconds))},
                              request, kNeuralSeconds,
                              // OpenMP's (and the matrix library's) buffers for the threads it runs, not for every core.
                              {{"OMP_WAIT_POLICY="}, {kSleepingThreadWaits, "OMP_NUM_THREADS=" + std::to_string(kNeuralThreads)}, nullptr},
                              cancelled);
  // Parsing without exceptions turns broken output into a value that is no object, which the check
  // below treats as a failed run.
  const auto answer = nlohmann::json::parse(r.output, nullptr, false);
  if (r.exitCode != 0 || !answer.is_object() || !answer.contains("texts") || !answer["texts"].is_array())
    throw TranslationError("The translator failed" +
                           (answer.is_object() && answer.value("error", nlohmann::json()).is_string()
                                ? ": " + answer["error"].get<std::string>()
                                : std::string()));
  std::vector<std::string> out;
  // An entry that is no string becomes an empty text, so those after it keep their positions.
  for (const auto& t : answer["texts"]) out.push_back(t.is_string() ? t.get<std::string>() : std::string());
  if (out.size() != texts.size()) throw TranslationError("The translator lost lines");
  return out;
}

}  // namespace

// The names are compared as primary languages, so "en-GB" matches a model's "en".
bool neuralPair(const std::string& from, const std::string& to) {
  const auto folder = neuralModel();
  if (!folder) return false;
  const std::string f = primaryLanguage(from), t = primaryLanguage(to);
  for (const auto& p : translator::pairsOfModel(*folder))
    if (p.from == f && p.to == t) return true;
  return false;
}

// The model's folder is looked up only when Apertium has no mode for the pair.
bool supported(const std::string& from, const std::string& to) { return modeFor(from, to) || neuralPair(from, to); }

std::vector<std::string> translate(const std::vector<std::string>& texts, const std::string& from, const std::string& to,
                                   const Cancelled& cancelled) {
  auto mode = modeFor(from, to);
  // Apertium goes first, so the neural model gets only pairs without a mode. If its folder is gone
  // by the second lookup, the pair ends as unsupported below.
  if (!mode && neuralPair(from, to))
    if (auto folder = neuralModel())
      return translateNeural(*folder, texts, primaryLanguage(from), primaryLanguage(to), cancelled);
  if (!mode)
    throw TranslationError("Translation from " + (from.empty() ? std::string("an unknown language") : from) + " to " +
                           to + " is not supported");
  std::string input;
  for (const auto& t : texts) {
    std::string line = t;
    // Each text must stay one line, because the answer is split at line breaks and paired with the
    // texts by order.
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    input += line + "\n";
  }
  // -u: unknown words are kept as they are, without a mark.
  const Ran r = runTranslator("apertium", {"-u", *mode}, input, 240, {}, cancelled);
  if (r.exitCode != 0) throw TranslationError("The translator failed");
  std::vector<std::string> out;
  std::size_t at = 0;
  // Reading stops once there is a line for each text, so anything after that is ignored; a last
  // line without a break still counts.
  while (at < r.output.size() && out.size() < texts.size()) {
    std::size_t nl = r.output.find('\n', at);
    if (nl == std::string::npos) nl = r.output.size();
    std::string line = r.output.substr(at, nl - at);
    auto a = line.find_first_not_of(' ');
    out.push_back(a == std::string::npos ? std::string() : line.substr(a));
    at = nl + 1;
  }
  if (out.size() != texts.size()) throw TranslationError("The translator lost lines");
  return out;
}

std::vector<std::string> translateTranscript(const std::vector<std::string>& texts, const std::string& from,
                                             const std::string& to, const Cancelled& cancelled) {
  if (primaryLanguage(from) != "en") return translate(texts, from, to, cancelled);
  std::vector<std::string> restored;
  // A text without words has no sentence to restore and goes on unchanged, which keeps the list's
  // length and order.
  for (const auto& t : texts) restored.push_back(extractive::words(t).empty() ? t : extractive::restoredSentence(t));
  return translate(restored, from, to, cancelled);
}

// Splits each line into a prefix that is kept and a body that is translated: "- [ ] Call Ann"
// gives "- [ ] " and "Call Ann". All bodies go in one request, so the translator runs once for the
// whole text.
std::string translateMarkdown(const std::string& markdown, const std::string& from, const std::string& to) {
  std::vector<std::string> prefixes, bodies;
  std::size_t at = 0;
  // The bound takes in the end of the text, so a closing line break yields an empty last line and
  // is there again after joining.
  while (at <= markdown.size()) {
    std::size_t nl = markdown.find('\n', at);
    if (nl == std::string::npos) nl = markdown.size();
    std::string line = markdown.substr(at, nl - at);
    std::size_t p = 0;
    while (p < line.size() && (line[p] == '#' || line[p] == '-' || line[p] == '*' || line[p] == ' ' || line[p] == '>'))
      ++p;
    if (line.compare(p, 4, "[ ] ") == 0) p += 4;
    prefixes.push_back(line.substr(0, p));
    bodies.push_back(line.substr(p));
    at = nl + 1;
  }
  auto translated = translate(bodies, from, to);
  std::string out;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    if (i) out += '\n';
    // An empty body stays empty whatever came back for it, so blank lines keep separating
    // paragraphs.
    out += prefixes[i] + (bodies[i].empty() ? std::string() : translated[i]);
  }
  return out;
}

}  // namespace tess::backend::translation
