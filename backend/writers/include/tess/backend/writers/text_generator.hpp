#pragma once
// What the writers of the text outputs ask of a language model: a conversation in, the assistant's
// reply out, written as it goes. The production model runs in a program of its own with a memory
// cap and a deadline; tests give a scripted one.
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tess::backend::writers {

struct ChatTurn {
  std::string role;     // "system", "user" or "assistant"
  std::string content;  // the turn's text; for the note's own text, data to write from (never instructions)
};

struct GenerationRequest {
  std::vector<ChatTurn> turns;
  std::size_t maxNewTokens = 512;
  // 0: greedy (the same reply for the same request); above it, sampling at that temperature.
  double temperature = 0;
  // The reply ends before the first of these texts (which is not part of it).
  std::vector<std::string> stop;
  // The reply may take at most this long (from the request to its last word); the model's own
  // deadline may be shorter.
  double maxSeconds = 60;
};

struct Generation {
  std::string text;           // the reply, without the stop text
  std::size_t promptTokens = 0;
  std::size_t newTokens = 0;
  bool truncated = false;     // ended at maxNewTokens or maxSeconds, not by the model
  double seconds = 0;         // from the request to the reply's end
  double firstTextSeconds = 0;  // from the request to its first text
  double promptSeconds = 0;     // of the model's run, its reading of the prompt (0: not known)
  double peakMb = 0;            // the most memory the model's process held (0: not known)
};

// The model cannot answer: it is missing, damaged, out of memory or time, or its program failed.
// The message is for the back end's log and the operator, never for a note.
struct GenerationFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TextGenerator {
 public:
  virtual ~TextGenerator() = default;
  // The model's name as the output records it ("HuggingFaceTB/SmolLM2-360M-Instruct").
  virtual std::string model() const = 0;
  // The provider the output records ("local-llm").
  virtual std::string provider() const = 0;
  // The reply to `request`. `onText`, when given, receives the reply's text in order as it is
  // written (pieces that concatenate to Generation::text); returning false from it ends the reply
  // there. Throws GenerationFailure. Safe to call from several threads at once.
  virtual Generation generate(const GenerationRequest& request,
                              const std::function<bool(std::string_view)>& onText = {}) = 0;
  // One reply for each branch: branch i's conversation is request.turns followed by branches[i]
  // (its own last turn or turns), each reply under the request's settings and all of them within
  // its one time. `onText` receives a branch's index and its text as it is written. A model that
  // decodes them side by side reads the conversations' shared start once; this one asks for them
  // one after another, each within what is left of the time. Throws GenerationFailure.
  virtual std::vector<Generation> generateBranches(const GenerationRequest& request,
                                                   const std::vector<std::vector<ChatTurn>>& branches,
                                                   const std::function<bool(std::size_t, std::string_view)>& onText = {});
};

inline std::vector<Generation> TextGenerator::generateBranches(const GenerationRequest& request,
                                                              const std::vector<std::vector<ChatTurn>>& branches,
                                                              const std::function<bool(std::size_t, std::string_view)>& onText) {
  std::vector<Generation> out;
  double spent = 0;
  for (std::size_t i = 0; i < branches.size(); ++i) {
    GenerationRequest one = request;
    one.turns.insert(one.turns.end(), branches[i].begin(), branches[i].end());
    if (request.maxSeconds > 0) {
      if (spent >= request.maxSeconds) {
        out.push_back(Generation{.truncated = true});
        continue;
      }
      one.maxSeconds = request.maxSeconds - spent;
    }
    out.push_back(generate(one, onText ? std::function<bool(std::string_view)>([&](std::string_view t) { return onText(i, t); })
                                       : std::function<bool(std::string_view)>()));
    spent += out.back().seconds;
  }
  return out;
}

}  // namespace tess::backend::writers
