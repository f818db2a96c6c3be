// Decoding a reply: the next token chosen from the logits (the likeliest, or sampled at a
// temperature), its text handed on in whole characters, held back while it may be the start of a
// stop text, up to the end of the turn, a stop text, the most tokens or the deadline.
#include "tess/backend/neural/causal_lm.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <stdexcept>

namespace tess::backend::neural {

namespace {

using Clock = std::chrono::steady_clock;

std::int32_t choose(const std::vector<float>& logits, double temperature, std::mt19937_64& random) {
  const auto best = std::max_element(logits.begin(), logits.end());
  if (temperature <= 0) return std::int32_t(best - logits.begin());
  std::vector<double> weights(logits.size());
  for (std::size_t i = 0; i < logits.size(); ++i) weights[i] = std::exp((double(logits[i]) - double(*best)) / temperature);
  std::discrete_distribution<std::int32_t> pick(weights.begin(), weights.end());
  return pick(random);
}

bool finite(const std::vector<float>& logits) {
  return std::all_of(logits.begin(), logits.end(), [](float v) { return std::isfinite(v); });
}

// The length of the longest end of `text` that begins one of the stop texts (and is not all of it).
std::size_t startOfStop(const std::string& text, const std::vector<std::string>& stops) {
  std::size_t longest = 0;
  for (const auto& s : stops)
    for (std::size_t n = std::min(s.size() - 1, text.size()); n > longest; --n)
      if (text.compare(text.size() - n, n, s, 0, n) == 0) {
        longest = n;
        break;
      }
  return longest;
}

// The end of an unfinished character at the end of `text` cut off.
void dropUnfinished(std::string& text) {
  for (std::size_t back = 1; back <= std::min<std::size_t>(4, text.size()); ++back) {
    const auto b = static_cast<unsigned char>(text[text.size() - back]);
    if ((b & 0xC0) == 0x80) continue;
    const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (need > back) text.resize(text.size() - back);
    return;
  }
}

}  // namespace

GeneratedReply generateReply(CausalLanguageModel& model, const BpeTokenizer& tokenizer, const std::vector<std::int32_t>& prompt,
                             const GenerationSettings& settings, const std::function<bool(std::string_view)>& onText) {
  GeneratedReply reply;
  reply.promptTokens = prompt.size();
  const auto context = std::size_t(model.config().maxPositions);
  if (prompt.empty()) throw std::invalid_argument("The prompt is empty");
  if (prompt.size() >= context)
    throw std::length_error("The prompt's " + std::to_string(prompt.size()) + " tokens leave no room in the model's context of " +
                            std::to_string(context));
  const std::size_t most = std::min(settings.maxNewTokens, context - prompt.size());
  std::vector<std::string> stops;
  for (const auto& s : settings.stopTexts)
    if (!s.empty()) stops.push_back(s);
  std::mt19937_64 random(settings.seed);
  StreamingDecoder decoder(tokenizer);
  std::string text;         // decoded so far
  std::size_t handed = 0;   // of it, handed on
  bool callerEnded = false;
  auto handOn = [&](std::size_t upTo) {
    if (upTo <= handed) return;
    if (onText && !onText(std::string_view(text).substr(handed, upTo - handed))) callerEnded = true;
    handed = upTo;
  };

  const auto started = Clock::now();
  model.reset();
  std::vector<float> logits = model.feed(prompt);
  const auto prompted = Clock::now();
  reply.promptSeconds = std::chrono::duration<double>(prompted - started).count();
  reply.reason = StopReason::maxTokens;
  bool stopped = false;
  std::set<std::int32_t> written;  // the reply's tokens, for the repetition penalty
  while (reply.newTokens < most) {
    if (!finite(logits)) {
      reply.finiteLogits = false;
      reply.reason = StopReason::endOfTurn;
      break;
    }
    if (settings.repetitionPenalty > 1)
      for (auto id : written) {
        float& l = logits[std::size_t(id)];
        l = l > 0 ? float(l / settings.repetitionPenalty) : float(l * settings.repetitionPenalty);
      }
    const std::int32_t token = choose(logits, settings.temperature, random);
    if (std::find(settings.endTokens.begin(), settings.endTokens.end(), token) != settings.endTokens.end()) {
      reply.reason = StopReason::endOfTurn;
      break;
    }
    ++reply.newTokens;
    reply.tokens.push_back(token);
    if (settings.repetitionPenalty > 1 && std::size_t(token) < logits.size()) written.insert(token);
    const std::size_t before = text.size();
    text += decoder.add(token);
    if (!stops.empty()) {
      // A stop text may begin in what was held back.
      std::size_t from = before;
      for (const auto& s : stops) from = std::min(from, before >= s.size() ? before - s.size() + 1 : 0);
      std::size_t found = std::string::npos;
      for (const auto& s : stops)
        if (auto at = text.find(s, from); at != std::string::npos) found = std::min(found, at);
      if (found != std::string::npos) {
        text.resize(found);
        handOn(text.size());
        reply.reason = StopReason::stopText;
        stopped = true;
        break;
      }
    }
    handOn(text.size() - startOfStop(text, stops));
    if (callerEnded) {
      text.resize(handed);
      reply.reason = StopReason::caller;
      stopped = true;
      break;
    }
    if (Clock::now() >= settings.deadline) {
      reply.reason = StopReason::deadline;
      break;
    }
    if (reply.newTokens >= most) break;
    logits = model.feed({token});
  }
  if (!stopped) {
    text += decoder.finish();
    dropUnfinished(text);
    handOn(text.size());
    if (callerEnded) text.resize(handed);
  }
  reply.text = std::move(text);
  reply.generationSeconds = std::chrono::duration<double>(Clock::now() - prompted).count();
  return reply;
}

}  // namespace tess::backend::neural
