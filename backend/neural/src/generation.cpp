// Decoding a reply: the next token chosen from the logits (the likeliest, or sampled at a
// temperature), its text handed on in whole characters, held back while it may be the start of a
// stop text, up to the end of the turn, a stop text, the most tokens or the deadline.
#include "tess/backend/neural/causal_lm.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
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

// One reply as it is decoded: each step's logits in, the next token to run out, until it ends.
class Decoding {
 public:
  Decoding(const BpeTokenizer& tokenizer, const GenerationSettings& settings, std::size_t promptTokens, std::size_t context,
           std::uint64_t seed, std::function<bool(std::string_view)> onText)
      : settings_(settings), random_(seed), decoder_(tokenizer), onText_(std::move(onText)) {
    reply_.promptTokens = promptTokens;
    most_ = std::min(settings.maxNewTokens, context - promptTokens);
    for (const auto& s : settings.stopTexts)
      if (!s.empty()) stops_.push_back(s);
    reply_.reason = StopReason::maxTokens;
  }

  bool ended() const { return ended_; }

  // The token chosen after `logits`, to be run next; none when the reply has ended.
  std::optional<std::int32_t> step(std::vector<float> logits) {
    if (ended_) return std::nullopt;
    if (reply_.newTokens >= most_) return end();
    if (!finite(logits)) {
      reply_.finiteLogits = false;
      reply_.reason = StopReason::endOfTurn;
      return end();
    }
    if (settings_.repetitionPenalty > 1)
      for (auto id : written_) {
        float& l = logits[std::size_t(id)];
        l = l > 0 ? float(l / settings_.repetitionPenalty) : float(l * settings_.repetitionPenalty);
      }
    const std::int32_t token = choose(logits, settings_.temperature, random_);
    if (std::find(settings_.endTokens.begin(), settings_.endTokens.end(), token) != settings_.endTokens.end()) {
      reply_.reason = StopReason::endOfTurn;
      return end();
    }
    ++reply_.newTokens;
    reply_.tokens.push_back(token);
    if (settings_.repetitionPenalty > 1 && std::size_t(token) < logits.size()) written_.insert(token);
    const std::size_t before = text_.size();
    text_ += decoder_.add(token);
    if (!stops_.empty()) {
      // A stop text may begin in what was held back.
      std::size_t from = before;
      for (const auto& s : stops_) from = std::min(from, before >= s.size() ? before - s.size() + 1 : 0);
      std::size_t found = std::string::npos;
      for (const auto& s : stops_)
        if (auto at = text_.find(s, from); at != std::string::npos) found = std::min(found, at);
      if (found != std::string::npos) {
        text_.resize(found);
        handOn(text_.size());
        reply_.reason = StopReason::stopText;
        stopped_ = true;
        return end();
      }
    }
    handOn(text_.size() - startOfStop(text_, stops_));
    if (callerEnded_) {
      text_.resize(handed_);
      reply_.reason = StopReason::caller;
      stopped_ = true;
      return end();
    }
    if (Clock::now() >= settings_.deadline) {
      reply_.reason = StopReason::deadline;
      return end();
    }
    if (reply_.newTokens >= most_) return end();
    return token;
  }

  // The reply, its end written out (an unfinished character cut off).
  GeneratedReply finish(double promptSeconds, double generationSeconds) {
    if (!stopped_) {
      text_ += decoder_.finish();
      dropUnfinished(text_);
      handOn(text_.size());
      if (callerEnded_) text_.resize(handed_);
    }
    reply_.text = std::move(text_);
    reply_.promptSeconds = promptSeconds;
    reply_.generationSeconds = generationSeconds;
    return std::move(reply_);
  }

 private:
  std::nullopt_t end() {
    ended_ = true;
    return std::nullopt;
  }

  void handOn(std::size_t upTo) {
    if (upTo <= handed_) return;
    if (onText_ && !onText_(std::string_view(text_).substr(handed_, upTo - handed_))) callerEnded_ = true;
    handed_ = upTo;
  }

  const GenerationSettings& settings_;
  std::mt19937_64 random_;
  StreamingDecoder decoder_;
  std::function<bool(std::string_view)> onText_;
  std::vector<std::string> stops_;
  std::size_t most_ = 0;
  GeneratedReply reply_;
  std::string text_;        // decoded so far
  std::size_t handed_ = 0;  // of it, handed on
  bool callerEnded_ = false, stopped_ = false, ended_ = false;
  std::set<std::int32_t> written_;  // the reply's tokens, for the repetition penalty
};

void checkPrompt(const std::vector<std::int32_t>& prompt, std::size_t context) {
  if (prompt.empty()) throw std::invalid_argument("The prompt is empty");
  if (prompt.size() >= context)
    throw std::length_error("The prompt's " + std::to_string(prompt.size()) + " tokens leave no room in the model's context of " +
                            std::to_string(context));
}

double secondsBetween(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

}  // namespace

GeneratedReply generateReply(CausalLanguageModel& model, const BpeTokenizer& tokenizer, const std::vector<std::int32_t>& prompt,
                             const GenerationSettings& settings, const std::function<bool(std::string_view)>& onText) {
  const auto context = std::size_t(model.config().maxPositions);
  checkPrompt(prompt, context);
  Decoding decoding(tokenizer, settings, prompt.size(), context, settings.seed, onText);
  const auto started = Clock::now();
  model.reset();
  std::vector<float> logits = model.feed(prompt);
  const auto prompted = Clock::now();
  while (auto token = decoding.step(std::move(logits))) logits = model.feed({*token});
  return decoding.finish(secondsBetween(started, prompted), secondsBetween(prompted, Clock::now()));
}

std::vector<GeneratedReply> generateReplies(CausalLanguageModel& model, const BpeTokenizer& tokenizer,
                                            const std::vector<std::vector<std::int32_t>>& prompts, const GenerationSettings& settings,
                                            const std::function<bool(std::size_t, std::string_view)>& onText) {
  const auto context = std::size_t(model.config().maxPositions);
  if (prompts.empty()) return {};
  for (const auto& p : prompts) checkPrompt(p, context);
  // The tokens every prompt begins with, each prompt keeping one of its own at least.
  std::size_t shared = prompts[0].size() - 1;
  for (const auto& p : prompts) {
    shared = std::min(shared, p.size() - 1);
    shared = std::size_t(std::mismatch(p.begin(), p.begin() + std::ptrdiff_t(shared), prompts[0].begin()).first - p.begin());
  }
  std::vector<Decoding> decodings;
  decodings.reserve(prompts.size());
  for (std::size_t i = 0; i < prompts.size(); ++i)
    decodings.emplace_back(tokenizer, settings, prompts[i].size(), context, settings.seed + i,
                           onText ? std::function<bool(std::string_view)>([&onText, i](std::string_view t) { return onText(i, t); })
                                  : std::function<bool(std::string_view)>());
  const auto started = Clock::now();
  model.reset();
  if (shared > 0) model.feed(std::vector<std::int32_t>(prompts[0].begin(), prompts[0].begin() + std::ptrdiff_t(shared)));
  model.branch(prompts.size());
  std::vector<std::vector<std::int32_t>> next;
  for (const auto& p : prompts) next.emplace_back(p.begin() + std::ptrdiff_t(shared), p.end());
  std::vector<std::vector<float>> logits = model.feedBranches(next);
  const auto prompted = Clock::now();
  for (;;) {
    bool any = false;
    for (std::size_t i = 0; i < decodings.size(); ++i) {
      next[i].clear();
      if (logits[i].empty()) continue;
      if (auto token = decodings[i].step(std::move(logits[i]))) next[i].push_back(*token), any = true;
    }
    if (!any) break;
    logits = model.feedBranches(next);
  }
  const double promptSeconds = secondsBetween(started, prompted), generationSeconds = secondsBetween(prompted, Clock::now());
  std::vector<GeneratedReply> out;
  for (auto& d : decodings) out.push_back(d.finish(promptSeconds, generationSeconds));
  return out;
}

}  // namespace tess::backend::neural
