// The chat's answers over the quality corpus's notes (one note per spoken item, its transcript the
// item's script): a fixed set of questions, some in two parts whose parts are in two notes, each
// part with the note it must be answered from and the words its answer holds. A part counts as
// answered when a stretch of the answer that cites that note (the text before its citation link)
// holds those words. Printed per question and summed, for the quoted answers (no model) and, when
// the back end has a language model (TESS_LANGUAGE_MODEL, else the default, when it is in the
// hub's cache), for the model's answers beside them, with the time to the first words and to the
// end of each answer; then the same for a held-out set of questions.
#include "bench_http.hpp"
#include "tess/backend/chat/chat_function.hpp"
#include "tess/backend/document_db.hpp"
#include "tess/backend/server.hpp"

#ifdef TESS_BENCH_LANGUAGE_MODEL
#include "tess/backend/language_model/local_language_model.hpp"
#endif

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

namespace net = boost::asio;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

using tess::bench::bodyOf;
using tess::bench::httpExchange;
using tess::bench::httpPost;

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes of non-ASCII text can be where char is signed.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The words have to be written in lower case, as the answer is lowered before the comparison and
// they are not. The note must name a corpus item that has turns; any other name makes the lookup
// in ask() throw.
struct Part {
  std::string note;                // the corpus item it is answered from
  std::vector<std::string> words;  // what its answer holds
};
// Two parts may name the same note, as the start date and the salary from hiring_meeting do; each
// is still judged by itself.
struct Question {
  std::string text;
  std::vector<Part> parts;
};

const std::vector<Question>& questions() {
  // Built once and returned by reference. The size of this list is also the denominator in the
  // closing table, so a question added here needs no change there.
  static const std::vector<Question> list{
      {"How much do the flights to the conference in Lisbon cost?", {{"travel_call", {"four hundred"}}}},
      {"When can the new engineer start, and what salary did she ask for?",
       {{"hiring_meeting", {"june"}}, {"hiring_meeting", {"ninety thousand"}}}},
      {"When does the printer paper arrive, and when is the choir concert?",
       {{"supplier_call", {"tuesday"}}, {"choir_concert_call", {"may"}}}},
      {"How much did we spend on the marketing budget in February?", {{"budget_meeting", {"twelve thousand"}}}},
      {"When is the new clinic building ready, and how many people does the warehouse stock count need?",
       {{"clinic_meeting", {"july"}}, {"warehouse_call", {"six"}}}},
      {"Who will call the plumber about the broken boiler?", {{"plumbing_repair_call", {"martin"}}}},
      {"What does the bus company need for the museum trip, and what does the garden club need for the spring?",
       {{"school_trip_phone_call", {"number of children"}}, {"garden_club_call", {"seeds"}}}},
      {"How much do the hotel rooms near the river cost a night?", {{"travel_call", {"ninety dollars"}}}},
      {"Who prints the tickets for the choir concert?", {{"choir_concert_call", {"adam"}}}},
      {"When will the letter to the patients be written, and who orders the new scanners for the stock count?",
       {{"clinic_meeting", {"monday"}}, {"warehouse_call", {"martin"}}}},
  };
  return list;
}

// Questions of the same kinds written after the answerer's last change and never used to tune it:
// their figure beside the set's says whether a change holds beyond the questions it was made on.
const std::vector<Question>& heldOutQuestions() {
  static const std::vector<Question> list{
      {"When does the conference in Lisbon start?", {{"travel_call", {"may twelfth"}}}},
      {"Who books the church hall for the choir concert, and when is the sports day?",
       {{"choir_concert_call", {"frank"}}, {"sports_day_call", {"june"}}}},
      {"How much does the boiler service cost?", {{"boiler_service_call", {"eighty five"}}}},
      {"When does the roofer come to look at the leak, and how much does the inspection cost?",
       {{"roof_leak_call", {"thursday"}}, {"roof_leak_call", {"sixty"}}}},
      {"Who packs the history books for the library move, and who orders the seeds for the garden club?",
       {{"library_move_meeting", {"ben"}}, {"garden_club_call", {"tony"}}}},
      {"When is the launch of the new mobile app?", {{"launch_call", {"april"}}}},
      {"How many customers are testing the beta, and how much did the raffle make at the school fair last year?",
       {{"launch_call", {"two hundred"}}, {"school_fair_meeting", {"nine hundred"}}}},
  };
  return list;
}

// The stretches of an answer and the note each cites: the text before each citation link
// ("[Title, m:ss](note:<id>?…)") since the last one.
std::vector<std::pair<std::string, std::string>> citedStretches(const std::string& content) {
  std::vector<std::pair<std::string, std::string>> out;
  // Where the current stretch begins: the start of the answer, then just behind the last link
  // taken.
  std::size_t from = 0;
  for (std::size_t at = content.find("](note:"); at != std::string::npos; at = content.find("](note:", at + 1)) {
    const std::size_t open = content.rfind('[', at);
    // Skips the 7 characters of "](note:". In "It costs four hundred. [Travel call,
    // 0:05](note:corpus3?t=5)" the id runs up to the "?", giving "corpus3", and the stretch is "It
    // costs four hundred. ", up to the "[".
    const std::size_t idStart = at + 7;
    const std::size_t idEnd = content.find_first_of("?)", idStart);
    // A link without an opening bracket or an end to its id is passed over, and from stays put, so
    // the text before it falls to the next complete link.
    if (open == std::string::npos || idEnd == std::string::npos) continue;
    // Of two links in a row, the first gets the text before them and the second just what stands
    // between. The comparison yields an empty stretch when the bracket is not past from, where the
    // unsigned subtraction could wrap round.
    out.push_back({content.substr(idStart, idEnd - idStart), content.substr(from, open > from ? open - from : 0)});
    from = content.find(')', idEnd) + 1;
  }
  return out;
}

// Sums over one set of questions: parts and answered count parts, whole counts questions with all
// their parts answered, and first and end hold one time in seconds per question.
struct Run {
  std::size_t parts = 0, answered = 0, whole = 0;
  std::vector<double> first, end;
};

// Asks the questions one after another, so no answer competes with another for the machine, and
// scores each from its finished text. The printed lines show which part failed; the returned sums
// feed the closing table.
Run ask(const std::string& label, const std::vector<Question>& asked, std::uint16_t port, const std::string& token,
        const std::map<std::string, std::string>& noteIds) {
  Run run;
  std::printf("\n== %s\n", label.c_str());
  for (const auto& q : asked) {
    const auto start = Clock::now();
    double firstSeconds = -1;
    const std::string reply =
        httpExchange(port, httpPost(tess::backend::kChatFunctionPath, json{{"message", q.text}}.dump(), token), [&](const std::string& all) {
          if (firstSeconds < 0 && all.find("\"type\":\"text\"") != std::string::npos)
            firstSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        });
    const double endSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::string content;
    // Each event is the JSON between "data: " and the end of its line. Parsing without exceptions
    // turns a malformed line into a discarded value, which is_object() then drops. The score rests
    // on the content of the done event, not on the streamed pieces; without that event content
    // stays empty and no part counts as answered.
    for (std::size_t at = reply.find("data: "); at != std::string::npos; at = reply.find("data: ", at + 1)) {
      const json e = json::parse(reply.substr(at + 6, reply.find('\n', at) - at - 6), nullptr, false);
      if (e.is_object() && e.value("type", "") == "done") content = e.value("content", "");
    }
    const auto stretches = citedStretches(content);
    std::size_t ok = 0;
    std::string marks;
    for (const auto& p : q.parts) {
      const std::string id = noteIds.at(p.note);
      // One single stretch has to cite the right note and hold all the words of the part. Words
      // spread over two stretches, or standing before a link to another note, do not count.
      const bool answered = std::any_of(stretches.begin(), stretches.end(), [&](const auto& s) {
        return s.first == id && std::all_of(p.words.begin(), p.words.end(), [&](const std::string& w) {
                 return lower(s.second).find(w) != std::string::npos;
               });
      });
      ok += answered;
      marks += std::string(marks.empty() ? "" : ", ") + p.note + " " + (answered ? "yes" : "NO");
    }
    run.parts += q.parts.size();
    run.answered += ok;
    // A two-part question with one part right adds 2 to parts, 1 to answered and nothing to whole.
    run.whole += ok == q.parts.size();
    run.first.push_back(firstSeconds);
    run.end.push_back(endSeconds);
    std::printf("  Q: %s\n     parts: %s   first words %.2f s, end %.2f s\n     A: %s\n", q.text.c_str(), marks.c_str(),
                firstSeconds, endSeconds, content.c_str());
  }
  return run;
}

// For an even count this is the upper of the two middle values: the ten questions of the main set
// give index 5, the sixth fastest. An empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
  // A corpus that can't be read or parsed makes json::parse throw here, before a server is
  // started.
  std::ifstream in(TESS_PROCESSOR_CORPUS_FILE);
  const json corpus = json::parse(in);
  // The generator goes into ChatOptions::languageModel as it is; the null one stands for the
  // quoted answers, which are therefore always measured, and first.
  std::vector<std::pair<const char*, std::shared_ptr<tess::backend::writers::TextGenerator>>> modes{{"quoted passages (no model)", nullptr}};
#ifdef TESS_BENCH_LANGUAGE_MODEL
  namespace lm = tess::backend::language_model;
  const std::string choice = lm::languageModelChoice("");
  auto opened = lm::openLanguageModel(choice);
  // modes keeps a bare pointer into this string, so it has to outlive the loop over the modes and
  // stay unchanged once it is added.
  std::string modelLabel = "language model " + choice;
  if (opened.model) {
    // check() returns an empty string when the model can serve. Otherwise the problem is printed
    // and the mode is left out, while the quoted answers still run.
    if (const std::string problem = opened.model->check(); !problem.empty()) {
      std::printf("language model %s cannot serve: %s\n", choice.c_str(), problem.c_str());
    } else {
      modes.push_back({modelLabel.c_str(), opened.model});
    }
  } else {
    std::printf("%s", lm::languageModelAdvice("chat_quality_bench", choice, opened.problem).c_str());
  }
#else
  std::printf("this build has no language model: the quoted answers alone\n");
#endif
  std::vector<std::pair<std::string, Run>> runs, heldOut;
  for (const auto& [label, model] : modes) {
    // The name depends on the process alone, so both modes use the same directory in turn. Its
    // removal at the end of each pass is what gives the next mode an empty store.
    const auto dir = std::filesystem::temp_directory_path() / ("tess-chat-quality-" + std::to_string(::getpid()));
    tess::backend::Server server;
    tess::backend::ChatOptions options;
    options.dataDir = dir;
    options.pieceDelay = std::chrono::milliseconds(0);
    options.languageModel = model;
    tess::backend::registerChatFunctions(server, options);
    const std::uint16_t port = server.start(dir, 0);
    // Each mode has a new server, so the sign-in is repeated and the notes are written again for
    // the new uid.
    const json signIn = bodyOf(httpExchange(port, httpPost("/auth/anonymous", "{}", "")));
    const std::string token = signIn.value("idToken", "");
    const std::string uid = signIn.value("user", json::object()).value("uid", "");
    if (token.empty() || uid.empty()) {
      std::fprintf(stderr, "chat_quality_bench: no anonymous sign-in\n");
      return 1;
    }
    // One note per spoken item: its turns as the transcript's segments, 5 s apart.
    std::map<std::string, std::string> noteIds;
    std::vector<tess::backend::DocumentWrite> writes;
    for (const auto& item : corpus.at("items")) {
      // Items without turns have no transcript to answer from; they get no note and use up no id.
      if (!item.contains("turns")) continue;
      const std::string name = item.at("name");
      // "travel_call" becomes "Travel call".
      std::string title = name;
      std::replace(title.begin(), title.end(), '_', ' ');
      title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
      json segments = json::array();
      // The corpus texts are given made-up times: three turns become 0 to 5, 5 to 10 and 10 to 15
      // seconds.
      double at = 0;
      for (const auto& t : item.at("turns")) {
        segments.push_back(json{{"start", at}, {"end", at + 5}, {"text", t.at("text")}});
        at += 5;
      }
      // Numbered by the notes made so far: corpus0, corpus1 and so on. Item names must differ,
      // since a repeated name would not grow the map and the next item would get the same id
      // again.
      const std::string id = "corpus" + std::to_string(noteIds.size());
      noteIds[name] = id;
      tess::backend::DocumentWrite w;
      w.path = "notes/" + id;
      // The note is stored as already completed, with its transcript in place, so no recording has
      // to be processed. user_id must be the uid signed in above, whose token asks the questions.
      w.data = json{{"id", id},
                    {"user_id", uid},
                    {"title", title},
                    {"state", "COMPLETED"},
                    {"input", {{"type", "audio_recording"}}},
                    {"outputs", {{"TRANSCRIPT", {{"data", {{"segments", segments}, {"language", "en"}}}}}}}};
      writes.push_back(std::move(w));
    }
    // All the notes are committed before the first question, so both sets are asked over the same
    // full collection.
    server.documents().commit("velmoro", writes);
    runs.push_back({label, ask(label, questions(), port, token, noteIds)});
    heldOut.push_back({label, ask(std::string(label) + ", held-out questions", heldOutQuestions(), port, token, noteIds)});
    // The server stops before its directory is deleted.
    server.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::printf("\n%-56s", "figure");
  // The precision in %28.28s cuts a long model label to 28 characters, which keeps the columns in
  // line.
  for (const auto& [label, run] : runs) std::printf(" %28.28s", label.c_str());
  std::printf("\n");
  // Prints one line with a column per mode, calling value on each entry of runs. It does not look
  // at heldOut, so the held-out lines below are printed by loops of their own.
  auto row = [&](const char* what, const std::function<std::string(const Run&)>& value) {
    std::printf("%-56s", what);
    for (const auto& [label, run] : runs) std::printf(" %28s", value(run).c_str());
    std::printf("\n");
  };
  row("parts answered from the right note, citing it", [](const Run& r) { return std::to_string(r.answered) + "/" + std::to_string(r.parts); });
  row("questions with every part answered so", [](const Run& r) { return std::to_string(r.whole) + "/" + std::to_string(questions().size()); });
  {
    std::printf("%-56s", "held-out: parts answered from the right note, citing it");
    for (const auto& [label, run] : heldOut) std::printf(" %28s", (std::to_string(run.answered) + "/" + std::to_string(run.parts)).c_str());
    std::printf("\n%-56s", "held-out: questions with every part answered so");
    for (const auto& [label, run] : heldOut) std::printf(" %28s", (std::to_string(run.whole) + "/" + std::to_string(heldOutQuestions().size())).c_str());
    std::printf("\n");
  }
  // Shared by the two rows below; each call copies it into a string before the next one overwrites
  // it.
  char buf[64];
  row("first words, median / most (s)", [&](const Run& r) {
    // Dereferencing the maximum needs at least one time, which holds because ask() adds one per
    // question and the list is not empty. The times in the table are those of the main set.
    std::snprintf(buf, sizeof buf, "%.2f / %.2f", median(r.first), *std::max_element(r.first.begin(), r.first.end()));
    return std::string(buf);
  });
  row("whole answer, median / most (s)", [&](const Run& r) {
    std::snprintf(buf, sizeof buf, "%.2f / %.2f", median(r.end), *std::max_element(r.end.begin(), r.end.end()));
    return std::string(buf);
  });
  return 0;
}
