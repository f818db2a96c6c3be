// The language model's time and memory beside the extractive outputs', on one 5-minute meeting
// (turns of the quality corpus's meetings spoken by espeak-ng in two voices): the whole note job
// (transcript, title and summary) over the audio's length and the part of it after the
// transcript, an output made on request (the to-do list, a quiz), the chat's first words and
// whole answer over the note, and the most memory the recogniser's, the writer's and this
// process held. Run on 4 cores and on 2 (the last ones this process may use: under
// `taskset -c 9-12` those are 9-12 and 11,12), each with no model ("none", the extractive outputs)
// and with the default model (TESS_LANGUAGE_MODEL names another), printed side by side; each
// figure that has a target is printed as "target: FIGURE | MEASURED | TARGET | met" for
// bench/targets.py.
#include "bench_http.hpp"
#include "speech_synthesis.hpp"
#include "tess/backend/chat/chat_function.hpp"
#include "tess/backend/document_db.hpp"
#include "tess/backend/object_store.hpp"
#include "tess/backend/processor/note_job_processor.hpp"
#include "tess/backend/server.hpp"
#include "tess/backend/language_model/local_language_model.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace lm = tess::backend::language_model;
namespace writers = tess::backend::writers;
using namespace tess::backend;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// ---- the meeting ----

// Meetings of the quality corpus, one after another until five minutes are spoken.
synthesis::Pcm meeting(const json& corpus) {
  synthesis::Pcm pcm;
  for (const char* name : {"website_meeting", "school_fair_meeting", "budget_meeting", "hiring_meeting", "clinic_meeting"}) {
    for (const auto& item : corpus.at("items")) {
      if (item.value("name", "") != name) continue;
      for (const auto& t : item.at("turns")) {
        const bool low = t.value("speaker", "") == "low";
        auto turn = synthesis::speak(t.at("text").get<std::string>(), low ? "en-us+klatt2" : "en-gb+klatt4", 150, low ? 40 : 60);
        if (pcm.samples.empty()) pcm = std::move(turn);
        else synthesis::append(pcm, turn, 0.5);
      }
    }
    if (pcm.seconds() >= 300) break;
  }
  return pcm;
}

// ---- the model, its requests recorded ----

struct Request {
  double seconds = 0, firstText = 0, prompt = 0, peakMb = 0;
  std::size_t promptTokens = 0, newTokens = 0;
  bool truncated = false;  // ended by its token cap or its time, not by the model
  std::size_t branches = 0;  // replies decoded side by side (0: one request of one reply)
};

class Recorded final : public writers::TextGenerator {
 public:
  explicit Recorded(std::shared_ptr<writers::TextGenerator> model) : model_(std::move(model)) {}
  std::string model() const override { return model_->model(); }
  std::string provider() const override { return model_->provider(); }
  writers::Generation generate(const writers::GenerationRequest& request,
                               const std::function<bool(std::string_view)>& onText) override {
    auto g = model_->generate(request, onText);
    std::lock_guard lock(mutex_);
    requests_.push_back({g.seconds, g.firstTextSeconds, g.promptSeconds, g.peakMb, g.promptTokens, g.newTokens, g.truncated});
    return g;
  }
  // One request for all the branches: its longest prompt, the tokens of all replies; cut short
  // when its time ended it (a reply at its token cap is the writer's to drop).
  std::vector<writers::Generation> generateBranches(const writers::GenerationRequest& request,
                                                    const std::vector<std::vector<writers::ChatTurn>>& branches,
                                                    const std::function<bool(std::size_t, std::string_view)>& onText) override {
    auto replies = model_->generateBranches(request, branches, onText);
    Request r{};
    r.branches = replies.size();
    for (const auto& g : replies) {
      r.seconds = std::max(r.seconds, g.seconds);
      r.firstText = g.firstTextSeconds, r.prompt = g.promptSeconds, r.peakMb = std::max(r.peakMb, g.peakMb);
      r.promptTokens = std::max(r.promptTokens, g.promptTokens);
      r.newTokens += g.newTokens;
    }
    r.truncated = r.seconds >= request.maxSeconds;
    std::lock_guard lock(mutex_);
    requests_.push_back(r);
    return replies;
  }
  std::vector<Request> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(requests_, {});
  }

 private:
  std::shared_ptr<writers::TextGenerator> model_;
  std::mutex mutex_;
  std::vector<Request> requests_;
};

// ---- HTTP to the chat function ----

using tess::bench::bodyOf;
using tess::bench::httpExchange;
using tess::bench::httpPost;

// ---- one run: a core count and a model ----

struct Figures {
  bool ran = false;
  std::string problem;
  double audio = 0, job = 0, recognition = 0, recogniserPeakMb = 0;
  double todo = 0, quiz = 0, chatFirst = -1, chatEnd = 0;
  double writerPeakMb = 0, backendPeakMb = 0;
  std::vector<Request> jobRequests, quizRequests, chatRequests, todoRequests;
  std::string title, summaryBy, quizBy, chatAnswer, todoBy;
  std::size_t quizQuestions = 0, quizModelQuestions = 0;  // of them the model's (not filled up by the extractive quiz)
  std::vector<std::string> quizLines;                     // each question and its right answer
};

double ownPeakMb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

double peakOf(const std::vector<Request>& requests) {
  double most = 0;
  for (const auto& r : requests) most = std::max(most, r.peakMb);
  return most;
}

const char* kQuestion = "What was decided about the website, and who will do it?";

Figures runOnce(const fs::path& dir, const std::string& wav, double audioSeconds, int cores,
                const std::shared_ptr<lm::LocalLanguageModel>& model) {
  Figures f;
  f.audio = audioSeconds;
  std::shared_ptr<Recorded> recorded = model ? std::make_shared<Recorded>(model) : nullptr;
  Server server;
  ChatOptions chat;
  chat.dataDir = dir / "chat";
  chat.pieceDelay = std::chrono::milliseconds(0);
  chat.languageModel = recorded;
  registerChatFunctions(server, chat);
  const std::uint16_t port = server.start(dir / "backend", 0);
  NoteJobProcessorOptions options;
  options.workers = 1;
  options.recogniserThreads = cores;
  options.languageModel = recorded;
  NoteJobProcessor processor(options);
  processor.start(server, dir / "backend");
  const json signIn = bodyOf(httpExchange(port, httpPost("/auth/anonymous", "{}", "")));
  const std::string token = signIn.value("idToken", "");
  const std::string uid = signIn.value("user", json::object()).value("uid", "");
  if (token.empty() || uid.empty()) {
    f.problem = "no anonymous sign-in";
    return f;
  }
  const std::string id = "meeting";
  auto stored = [&] { return server.documents().get("velmoro", "notes/" + id)->data; };

  // The whole job, from the stored upload to the completed note.
  DocumentWrite w;
  w.path = "notes/" + id;
  w.data = json{{"id", id}, {"user_id", uid}, {"state", "UPLOADING"}, {"outputs", json::object()},
                {"input", json{{"type", "audio_recording"}, {"local_path", "/meeting.wav"}}}};
  server.documents().commit("velmoro", {w});
  auto t = Clock::now();
  processor.objectStored(server.objects().put("r2-uploads", "raw-audio-uploads/" + uid + "/" + id + "/meeting.wav", wav,
                                              "audio/wav", json::object()));
  processor.waitIdle(3600);
  f.job = since(t);
  const json note = stored();
  if (note.value("state", "") != "COMPLETED") {
    f.problem = "the note did not complete: " + note.value("error", json()).dump();
    processor.stop();
    server.stop();
    return f;
  }
  const auto cost = processor.lastRecognitionCost();
  f.recognition = cost.seconds;
  f.recogniserPeakMb = cost.peakMb;
  f.title = note.value("title", "");
  f.summaryBy = note["outputs"]["SUMMARY"]["data"].value("llm_provider", "");
  if (recorded) f.jobRequests = recorded->take();

  // Outputs made on request.
  Caller owner;
  owner.uid = uid;
  auto onRequest = [&](const char* key) {
    OutputRequest request;
    request.noteId = id;
    request.outputKey = key;
    const auto t0 = Clock::now();
    processor.outputRequested(owner, request);
    processor.waitIdle(600);
    return since(t0);
  };
  f.todo = onRequest("TODOLIST");
  f.todoBy = stored()["outputs"]["TODOLIST"]["data"].value("llm_provider", "");
  if (recorded) f.todoRequests = recorded->take();
  f.quiz = onRequest("QUIZ");
  const json quiz = stored()["outputs"]["QUIZ"]["data"];
  f.quizBy = quiz.value("llm_provider", "");
  f.quizQuestions = quiz.value("quiz_questions", json::array()).size();
  for (const auto& q : quiz.value("quiz_questions", json::array())) {
    const std::string question = q.value("question", "");
    // The extractive quiz's questions are cloze sentences.
    const bool extractive = question.rfind("Fill in the blank: ", 0) == 0;
    if (!extractive) ++f.quizModelQuestions;
    f.quizLines.push_back((extractive ? "[extractive] " : "[model] ") + question + " -> " + q.value("correct_answer", ""));
  }
  if (recorded) f.quizRequests = recorded->take();

  // The chat over the note: its first words and its whole answer.
  t = Clock::now();
  const std::string reply =
      httpExchange(port, httpPost(kChatFunctionPath, json{{"message", kQuestion}}.dump(), token), [&](const std::string& all) {
        if (f.chatFirst < 0 && all.find("\"type\":\"text\"") != std::string::npos) f.chatFirst = since(t);
      });
  f.chatEnd = since(t);
  for (std::size_t at = reply.find("data: "); at != std::string::npos; at = reply.find("data: ", at + 1)) {
    const json e = json::parse(reply.substr(at + 6, reply.find('\n', at) - at - 6), nullptr, false);
    if (e.is_object() && e.value("type", "") == "done") f.chatAnswer = e.value("content", "");
  }
  if (recorded) f.chatRequests = recorded->take();
  f.writerPeakMb = std::max({peakOf(f.jobRequests), peakOf(f.quizRequests), peakOf(f.chatRequests)});
  f.backendPeakMb = ownPeakMb();
  processor.stop();
  server.stop();
  f.ran = true;
  return f;
}

// The last `count` of the cores this process may use; none when it may use fewer.
std::vector<int> lastCores(const cpu_set_t& allowed, int count) {
  std::vector<int> cores;
  for (int c = CPU_SETSIZE - 1; c >= 0 && int(cores.size()) < count; --c)
    if (CPU_ISSET(c, &allowed)) cores.insert(cores.begin(), c);
  if (int(cores.size()) < count) cores.clear();
  return cores;
}

std::string listOf(const std::vector<int>& cores) {
  std::string out;
  for (int c : cores) {
    if (!out.empty()) out += ',';
    out += std::to_string(c);
  }
  return out;
}

std::string requestsText(const std::vector<Request>& requests) {
  std::string out;
  char buf[160];
  for (const auto& r : requests) {
    std::snprintf(buf, sizeof buf, "%s%s%zu+%zu tokens %.1f s (prompt %.1f s)%s", out.empty() ? "" : "; ",
                  r.branches ? (std::to_string(r.branches) + " replies side by side: ").c_str() : "", r.promptTokens, r.newTokens,
                  r.seconds, r.prompt, r.truncated ? ", cut short" : "");
    out += buf;
  }
  return out.empty() ? "-" : out;
}

}  // namespace

int main() {
  std::ifstream in(TESS_PROCESSOR_CORPUS_FILE);
  const json corpus = json::parse(in);
  const auto dir = fs::temp_directory_path() / ("tess-language-model-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto pcm = meeting(corpus);
  const std::string wav = synthesis::encodeWav(pcm);
  std::printf("meeting: %.1f s of speech in two voices\n", pcm.seconds());

  const std::string choice = lm::languageModelChoice("");
  auto opened = lm::openLanguageModel(choice);
  std::vector<std::pair<std::string, std::shared_ptr<lm::LocalLanguageModel>>> models{{"none", nullptr}};
  if (opened.model) {
    models.push_back({choice, opened.model});
  } else {
    std::printf("%s", lm::languageModelAdvice("language_model_bench", choice, opened.problem).c_str());
  }

  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  struct Column {
    int cores;
    std::string model;
    Figures figures;
  };
  std::vector<Column> columns;
  for (int cores : {4, 2}) {
    const auto set = lastCores(allowed, cores);
    if (set.empty()) {
      std::printf("%d cores: this process may use fewer; not measured\n", cores);
      continue;
    }
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    for (int c : set) CPU_SET(c, &pinned);
    sched_setaffinity(0, sizeof pinned, &pinned);
    for (const auto& [name, model] : models) {
      std::shared_ptr<lm::LocalLanguageModel> sized;
      if (model) {
        lm::WriterBudget budget = model->budget();
        budget.threads = cores;
        sized = std::make_shared<lm::LocalLanguageModel>(budget);
        if (const auto problem = sized->check(); !problem.empty()) {
          std::printf("language model %s cannot serve: %s\n", name.c_str(), problem.c_str());
          continue;
        }
      }
      std::printf("\n== %d cores (%s), text outputs by %s\n", cores, listOf(set).c_str(), name.c_str());
      std::fflush(stdout);
      Figures f = runOnce(dir / (std::to_string(cores) + name.substr(0, 4)), wav, pcm.seconds(), cores, sized);
      if (!f.ran) {
        std::printf("  failed: %s\n", f.problem.c_str());
        continue;
      }
      std::printf("  title: %s\n  summary by %s, quiz of %zu questions by %s, to-do list by %s\n  job's requests: %s\n  to-do's: %s\n"
                  "  quiz's: %s\n  chat's: %s\n  chat: %s\n",
                  f.title.c_str(), f.summaryBy.c_str(), f.quizQuestions, f.quizBy.c_str(), f.todoBy.c_str(),
                  requestsText(f.jobRequests).c_str(), requestsText(f.todoRequests).c_str(), requestsText(f.quizRequests).c_str(),
                  requestsText(f.chatRequests).c_str(), f.chatAnswer.c_str());
      for (const auto& q : f.quizLines) std::printf("    %s\n", q.c_str());
      std::fflush(stdout);
      columns.push_back({cores, name, std::move(f)});
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);

  std::printf("\n%-52s", "figure");
  for (const auto& c : columns) std::printf(" %16s", (std::to_string(c.cores) + " cores, " + (c.model == "none" ? "none" : "model")).c_str());
  std::printf("\n");
  auto row = [&](const char* what, const std::function<double(const Figures&)>& value, const char* format = "%16.2f") {
    std::printf("%-52s", what);
    for (const auto& c : columns) {
      std::printf(" ");
      std::printf(format, value(c.figures));
    }
    std::printf("\n");
  };
  row("whole job / audio length", [](const Figures& f) { return f.job / f.audio; });
  row("whole job (s)", [](const Figures& f) { return f.job; });
  row("  transcript: the recogniser (s)", [](const Figures& f) { return f.recognition; });
  row("  after it: title, summary, the note written (s)", [](const Figures& f) { return f.job - f.recognition; });
  row("to-do list on request (s)", [](const Figures& f) { return f.todo; });
  row("quiz on request (s)", [](const Figures& f) { return f.quiz; });
  row("  its questions", [](const Figures& f) { return double(f.quizQuestions); }, "%16.0f");
  row("  of them the model's", [](const Figures& f) { return double(f.quizModelQuestions); }, "%16.0f");
  row("chat: first words (s)", [](const Figures& f) { return f.chatFirst; });
  row("chat: whole answer (s)", [](const Figures& f) { return f.chatEnd; });
  row("peak memory: recogniser (MB)", [](const Figures& f) { return f.recogniserPeakMb; }, "%16.0f");
  row("peak memory: writer (MB)", [](const Figures& f) { return f.writerPeakMb; }, "%16.0f");
  row("peak memory: this process, the back end's part (MB)", [](const Figures& f) { return f.backendPeakMb; }, "%16.0f");
  row("peak memory: the three together (MB)",
      [](const Figures& f) { return f.recogniserPeakMb + f.writerPeakMb + f.backendPeakMb; }, "%16.0f");

  // The targets, for the default model's columns.
  auto target = [](const std::string& figure, double measured, const char* words, bool met) {
    std::printf("target: %s | %.2f | %s | %s\n", figure.c_str(), measured, words, met ? "met" : "MISSED");
  };
  std::printf("\n");
  for (const auto& c : columns) {
    if (c.model == "none") continue;
    const Figures& f = c.figures;
    const std::string on = std::to_string(c.cores) + " cores";
    // A figure counts only for outputs the model wrote whole: a summary that fell back to the
    // extractive one, or a quiz cut short by its request's time, was not made in that time.
    const bool modelSummary = f.summaryBy == lm::kLanguageModelProvider;
    // (A quiz the model wrote short is filled up from the extractive one: five questions by the
    // model's provider are not the model's five unless none of them is the extractive quiz's and
    // its request ran to its end.)
    const bool wholeQuiz = f.quizBy == lm::kLanguageModelProvider && f.quizModelQuestions >= 5 && !f.quizRequests.empty() &&
                           std::none_of(f.quizRequests.begin(), f.quizRequests.end(), [](const Request& r) { return r.truncated; });
    target("language model, 5-minute meeting, whole job / audio length, " + on, f.job / f.audio,
           "<= 1.0x, the model's summary", f.job <= f.audio && modelSummary);
    target("language model, quiz of 5 on request (s), " + on, f.quiz, "<= 45 s, the model's 5 questions", f.quiz <= 45 && wholeQuiz);
    // The to-do list counts as the model's when its request ran to its end.
    const bool wholeTodo = f.todoBy == lm::kLanguageModelProvider && !f.todoRequests.empty() &&
                           std::none_of(f.todoRequests.begin(), f.todoRequests.end(), [](const Request& r) { return r.truncated; });
    target("language model, to-do list on request (s), " + on, f.todo, "<= 45 s, the model's list", f.todo <= 45 && wholeTodo);
    target("language model, chat's first words (s), " + on, f.chatFirst, "<= 8 s", f.chatFirst >= 0 && f.chatFirst <= 8);
    if (c.cores == 4) {
      // The recogniser and the writer run one after the other; both beside the back end.
      const double peak = std::max(f.recogniserPeakMb, f.writerPeakMb) + f.backendPeakMb;
      target("language model, peak memory: the larger child and the back end (MB)", peak, "<= 7168 MB (8 GB machine)",
             peak <= 7168);
    }
  }
  return 0;
}
