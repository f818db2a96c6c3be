// tess-llm-generate: a language model's reply to a prompt, with the time it took and the memory.
//
//   tess-llm-generate [--model NAME|DIR] [--threads N] [--weights bf16|f32|mixed] [--max-tokens N]
//                     [--temperature T] [--repetition-penalty P] [--system TEXT] [--repeat N] [--branches N] [PROMPT | -]
//
// The prompt is the user's turn (from standard input with "-" or none given). The reply goes to
// standard output as it is written; the figures to standard error: the load time, the prompt's
// tokens and their time, the reply's tokens per second and the peak resident memory. --branches N
// decodes N replies side by side, the prompt's with " (reply I of N)" after it, and gives their
// steps per second beside their tokens per second.
#include "tess/backend/neural/causal_lm.hpp"
#include "tess/backend/neural/safetensors.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

// Reads the kernel's high-water mark of resident memory. The line gives kilobytes after a
// 6-character label, and strtod skips the blanks and stops at the unit: 2048 kB gives 2.0. Where
// there is no such file or line the result is 0.
double peakMb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

}  // namespace

// Returns 2 for a bad command line, 1 when loading or generating throws, and 0 otherwise.
int main(int argc, char** argv) {
  namespace neural = tess::backend::neural;
  std::string model = "HuggingFaceTB/SmolLM2-360M-Instruct", prompt, system, weights = "bf16";
  // Zero branches means the option was not given and selects the streaming loop at the end. The
  // option itself is raised to at least 1, so --branches 0 still takes the side-by-side path with
  // one reply.
  int threads = 4, repeat = 1, branches = 0;
  std::size_t maxTokens = 256;
  double temperature = 0, repetitionPenalty = 1;
  bool fromInput = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Captures i by reference, so taking a value also moves the loop past it. The value is not
    // examined: a following word that looks like an option is consumed as the value.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "tess-llm-generate: " << a << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--model") model = next();
    else if (a == "--threads") threads = std::atoi(next().c_str());
    else if (a == "--weights") weights = next();
    else if (a == "--max-tokens") maxTokens = std::strtoull(next().c_str(), nullptr, 10);
    else if (a == "--temperature") temperature = std::strtod(next().c_str(), nullptr);
    else if (a == "--repetition-penalty") repetitionPenalty = std::strtod(next().c_str(), nullptr);
    else if (a == "--system") system = next();
    else if (a == "--repeat") repeat = std::max(1, std::atoi(next().c_str()));
    else if (a == "--branches") branches = std::max(1, std::atoi(next().c_str()));
    else if (a == "--help" || a == "-h") {
      std::cout << "usage: tess-llm-generate [--model NAME|DIR] [--threads N] [--weights bf16|f32|mixed] [--max-tokens N]\n"
                   "                         [--temperature T] [--repetition-penalty P] [--system TEXT] [--repeat N] [--branches N] [PROMPT | -]\n";
      return 0;
    } else if (a == "-") fromInput = true;
    else {
      // A later bare argument replaces an earlier one, so a prompt of several words has to be
      // quoted.
      prompt = a;
      fromInput = false;
    }
  }
  // Takes all of the input up to its end, line breaks included. A "-" after a prompt on the
  // command line wins, because the prompt is overwritten here.
  if (fromInput) prompt.assign(std::istreambuf_iterator<char>(std::cin), {});
  // Must come before loading: the choice below treats any other word as bf16.
  if (weights != "bf16" && weights != "f32" && weights != "mixed") {
    std::cerr << "tess-llm-generate: --weights is bf16, f32 or mixed\n";
    return 2;
  }
  try {
    const auto folder = neural::resolveHubModel(model);
    // The clock starts after the folder is found, so the load time covers the weights, tokenizer
    // and chat template but not the lookup.
    const auto t0 = std::chrono::steady_clock::now();
    auto lm = neural::CausalLanguageModel::load(
        folder, {threads, weights == "f32"     ? neural::WeightForm::float32
                         : weights == "mixed" ? neural::WeightForm::mixed
                                              : neural::WeightForm::bfloat16});
    const auto tokenizer = neural::BpeTokenizer::load(folder);
    const auto chat = neural::ChatTemplate::load(folder);
    const double loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::vector<neural::ChatMessage> turns;
    if (!system.empty()) turns.push_back({"system", system});
    // The user's turn has to stay last, since the branches below extend the final turn.
    turns.push_back({"user", prompt});
    const auto ids = chat.encode(tokenizer, turns);
    neural::GenerationSettings settings;
    settings.maxNewTokens = maxTokens;
    settings.temperature = temperature;
    settings.repetitionPenalty = repetitionPenalty;
    settings.endTokens = neural::endOfTurnTokens(folder, tokenizer, chat);
    // This loop and the next exclude each other through their conditions on branches; one model
    // load serves every repeat.
    for (int r = 0; r < repeat && branches > 0; ++r) {
      std::vector<std::vector<std::int32_t>> prompts;
      for (int b = 0; b < branches; ++b) {
        // Each branch works on its own copy, so suffixes do not pile up: with three branches the
        // first prompt ends in " (reply 1 of 3)", and the system turn stays the same.
        auto each = turns;
        each.back().content += " (reply " + std::to_string(b + 1) + " of " + std::to_string(branches) + ")";
        prompts.push_back(chat.encode(tokenizer, each));
      }
      const auto replies = neural::generateReplies(*lm, tokenizer, prompts, settings);
      std::size_t tokens = 0, steps = 0;
      for (const auto& reply : replies) {
        // Text is printed for the first repeat only; later ones add just their figures.
        if (r == 0) std::cout << reply.text << "\n--\n";
        // Tokens are summed while steps take the longest reply: replies of 10, 40 and 25 tokens
        // give 75 tokens in 40 steps.
        tokens += reply.newTokens, steps = std::max(steps, reply.newTokens);
      }
      // The first reply's times stand for the whole group; indexing it is valid because at least
      // one branch was asked for.
      const double seconds = replies[0].generationSeconds;
      // The prompt count is that of the first branch alone. The tiny lower bound on the time keeps
      // a zero duration from dividing by zero.
      std::fprintf(stderr,
                   "model %s, %s weights, %d threads, %d replies side by side: load %.2f s; prompts %zu tokens in %.2f s; replies "
                   "%zu tokens in %zu steps in %.2f s (%.1f tokens/s, %.2f steps/s); peak memory %.0f MB\n",
                   model.c_str(), weights.c_str(), threads, branches, loadSeconds, prompts[0].size(), replies[0].promptSeconds, tokens,
                   steps, seconds, double(tokens) / std::max(1e-9, seconds), double(steps) / std::max(1e-9, seconds), peakMb());
    }
    for (int r = 0; r < repeat && branches == 0; ++r) {
      // Pieces are flushed as they arrive so the reply shows while it is being generated. The
      // callback returns true on silent repeats too, so they run under the same settings as the
      // first.
      const auto reply = neural::generateReply(*lm, tokenizer, ids, settings, [&](std::string_view text) {
        if (r == 0) std::cout << text << std::flush;
        return true;
      });
      if (r == 0) std::cout << "\n";
      // Peak memory belongs to the process, not the repeat, so it can only stay or grow from one
      // line to the next.
      std::fprintf(stderr,
                   "model %s, %s weights, %d threads: load %.2f s; prompt %zu tokens in %.2f s (%.0f tokens/s); reply %zu "
                   "tokens in %.2f s (%.1f tokens/s)%s; peak memory %.0f MB\n",
                   model.c_str(), weights.c_str(), threads, loadSeconds, reply.promptTokens, reply.promptSeconds,
                   double(reply.promptTokens) / std::max(1e-9, reply.promptSeconds), reply.newTokens, reply.generationSeconds,
                   double(reply.newTokens) / std::max(1e-9, reply.generationSeconds),
                   reply.finiteLogits ? "" : ", logits not finite", peakMb());
    }
  } catch (const std::exception& e) {
    // An error ends the remaining repeats, but replies and figures already written stay.
    std::cerr << "tess-llm-generate: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
