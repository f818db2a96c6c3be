// tessivane-writer: a language model's reply to one request in a process of its own, so that the
// limits of the operating system bound what a request may cost (memory, processor time) and a
// model that breaks takes down only this process.
//
//   tessivane-writer generate <model folder> <memory MB> <cpu seconds> <threads>
//   tessivane-writer check <model folder> <memory MB> <cpu seconds> <threads>
//
// "generate" reads its request from standard input (one line of JSON) and answers lines of JSON on
// standard output (local_language_model.hpp); a request with "branches" is answered one reply
// for each branch, decoded side by side. "check" loads the model, runs a short reply and
// answers {"done": true} when its logits are finite, else {"error"}.
#include "child_program_main.hpp"
#include "tess/backend/language_model/local_language_model.hpp"
#include "tess/backend/neural/causal_lm.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <new>
#include <string>

namespace {

using nlohmann::json;
namespace neural = tess::backend::neural;
using Clock = std::chrono::steady_clock;

// What the reply's own tokens are held back by unless the request says otherwise: enough that a
// small model's greedy list does not say one line over and over, too little to keep it from
// naming a person or a day twice.
constexpr double kRepetitionPenalty = 1.1;

void answer(const json& line) {
  std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
}

json failureOf(const std::string& what) {
  const bool memory = what.find("alloc") != std::string::npos || what.find("memory") != std::string::npos;
  return memory ? json{{"error", "out of memory"}, {"outOfMemory", true}} : json{{"error", what}};
}

int run(const std::string& kind, const std::string& folder, int threads, Clock::time_point started) {
  auto model = neural::CausalLanguageModel::load(folder, {threads, neural::WeightForm::bfloat16});
  const auto tokenizer = neural::BpeTokenizer::load(folder);
  const auto chat = neural::ChatTemplate::load(folder);
  const double loadSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  answer({{"loaded", true}, {"loadSeconds", loadSeconds}});
  neural::GenerationSettings settings;
  settings.endTokens = neural::endOfTurnTokens(folder, tokenizer, chat);
  std::vector<neural::ChatMessage> turns;
  // A request with branches: one reply for each, its conversation the turns and then its own.
  std::vector<std::vector<neural::ChatMessage>> branches;
  auto turnsOf = [](const json& list, std::vector<neural::ChatMessage>& into) {
    if (!list.is_array()) return;
    for (const auto& t : list)
      if (t.is_object() && t.value("role", json()).is_string() && t.value("content", json()).is_string())
        into.push_back({t["role"].get<std::string>(), t["content"].get<std::string>()});
  };
  if (kind == "check") {
    // A short reply: damaged weights give logits that are not finite.
    turns.push_back({"user", "Say hello."});
    settings.maxNewTokens = 4;
  } else {
    std::string line;
    if (!std::getline(std::cin, line)) throw std::invalid_argument("The request has no line");
    const json request = json::parse(line, nullptr, false);
    if (!request.is_object() || !request.value("turns", json()).is_array())
      throw std::invalid_argument("The request is not an object with turns");
    turnsOf(request["turns"], turns);
    if (request.value("branches", json()).is_array()) {
      for (const auto& b : request["branches"]) {
        branches.push_back(turns);
        if (b.is_object()) turnsOf(b.value("turns", json()), branches.back());
        if (branches.back().empty()) throw std::invalid_argument("A branch of the request has no turns");
      }
      if (branches.empty()) throw std::invalid_argument("The request's branches are none");
    } else if (turns.empty()) {
      throw std::invalid_argument("The request has no turns");
    }
    settings.maxNewTokens = request.value("maxNewTokens", std::size_t(512));
    settings.temperature = request.value("temperature", 0.0);
    settings.repetitionPenalty = request.value("repetitionPenalty", kRepetitionPenalty);
    settings.seed = std::uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
    if (request.value("stop", json()).is_array())
      for (const auto& s : request["stop"])
        if (s.is_string()) settings.stopTexts.push_back(s.get<std::string>());
    const double seconds = request.value("seconds", 60.0);
    settings.deadline = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }
  const auto truncated = [](const neural::GeneratedReply& r) {
    return r.reason == neural::StopReason::maxTokens || r.reason == neural::StopReason::deadline;
  };
  const std::string damaged = "its logits are not finite numbers (the weights in " + folder + "/model.safetensors are damaged)";
  if (!branches.empty()) {
    std::vector<std::vector<std::int32_t>> prompts;
    for (const auto& b : branches) prompts.push_back(chat.encode(tokenizer, b));
    const auto replies = neural::generateReplies(*model, tokenizer, prompts, settings, [&](std::size_t i, std::string_view text) {
      answer({{"text", std::string(text)}, {"branch", i}});
      return true;
    });
    json each = json::array();
    for (const auto& r : replies) {
      if (!r.finiteLogits) {
        answer({{"error", damaged}});
        return 0;
      }
      each.push_back({{"promptTokens", r.promptTokens}, {"newTokens", r.newTokens}, {"truncated", truncated(r)}});
    }
    answer({{"done", true},
            {"branches", each},
            {"promptSeconds", replies.empty() ? 0.0 : replies[0].promptSeconds},
            {"generationSeconds", replies.empty() ? 0.0 : replies[0].generationSeconds},
            {"peakMb", tess::backend::ownPeakMb()}});
    return 0;
  }
  const auto prompt = chat.encode(tokenizer, turns);
  const auto reply = neural::generateReply(*model, tokenizer, prompt, settings, [&](std::string_view text) {
    if (kind != "check") answer({{"text", std::string(text)}});
    return true;
  });
  if (!reply.finiteLogits) {
    answer({{"error", damaged}});
    return 0;
  }
  answer({{"done", true},
          {"promptTokens", reply.promptTokens},
          {"newTokens", reply.newTokens},
          {"truncated", truncated(reply)},
          {"promptSeconds", reply.promptSeconds},
          {"generationSeconds", reply.generationSeconds},
          {"peakMb", tess::backend::ownPeakMb()}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = Clock::now();
  if (!tess::backend::keepWithParent(tess::backend::language_model::kWriterParentVariable)) return 1;
  if (argc != 6 || (std::string(argv[1]) != "generate" && std::string(argv[1]) != "check")) {
    std::cerr << "usage: tessivane-writer <generate|check> <model folder> <memory MB> <cpu seconds> <threads>\n";
    return 2;
  }
  tess::backend::limitChild(std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
  try {
    return run(argv[1], argv[2], std::atoi(argv[5]), started);
  } catch (const std::bad_alloc&) {
    answer(failureOf("alloc"));
  } catch (const std::exception& e) {
    answer(failureOf(e.what()));
  }
  return 0;
}
