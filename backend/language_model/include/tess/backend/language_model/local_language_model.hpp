#pragma once
// The language model the text outputs and chat answers are written by, run in the writer program
// (tessivane-writer), one process per request: the operating system bounds its memory and
// processor time, the request's deadline bounds its life, and a model that breaks, runs out of
// memory or hangs ends only that process (and the request it served). The back end never loads
// the tensor library itself.
//
// The request reaches the program on its standard input: one line of JSON, {"turns": [{"role",
// "content"}, …], "maxNewTokens", "temperature", "stop": […], "seconds"} and, when not the
// program's own (1.1), "repetitionPenalty". The program answers lines
// of JSON on its standard output: {"loaded": true, "loadSeconds"} once the model is loaded,
// {"text": "…"} for each piece of the reply as it is written (whole characters), and last
// {"done": true, "promptTokens", "newTokens", "truncated", "peakMb"}; or {"error": "…"} when it
// cannot go on. A request with "branches": [{"turns": […]}, …] asks for one reply for each branch
// (its conversation the request's turns and then the branch's own), decoded side by side: each
// text line names its "branch" (its index), and the last line is {"done": true, "branches":
// [{"promptTokens", "newTokens", "truncated"}, …], "peakMb"}.
//
//   auto opened = openLanguageModel(languageModelChoice(option));
//   if (!opened.model) log(languageModelAdvice("tessivane-backend", choice, opened.problem));
//   else opened.model->checkInBackground([](const std::string& problem) { log(problem); });
#include "tess/backend/writers/text_generator.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tess::backend::language_model {

// The model the back end uses when neither its option nor this variable names one.
inline constexpr const char* kLanguageModelVariable = "TESS_LANGUAGE_MODEL";
inline constexpr const char* kDefaultLanguageModel = "HuggingFaceTB/SmolLM2-1.7B-Instruct";
// The choice that means no model: the outputs are the extractive ones.
inline constexpr const char* kNoLanguageModel = "none";
// The provider the outputs it writes record.
inline constexpr const char* kLanguageModelProvider = "local-llm";
// The variable in which the writer is told the id of the process that started it.
inline constexpr const char* kWriterParentVariable = "TESS_WRITER_PARENT";

struct WriterBudget {
  std::string program;          // the writer program; empty: the one built with the back end
  std::filesystem::path folder; // the model's folder
  std::string name;             // the model as it was named (the outputs record it)
  std::size_t memoryMb = 0;     // address space of a writer; 0: from the size of the model's weights
  int threads = 0;              // of the network; 0: the cores this process may use, at most 4
  // A writer that has said nothing this long after its start is stuck loading its model.
  double startSeconds = 60;
  // The longest a request may take, whatever it asks for.
  double maxSeconds = 300;
};

class LocalLanguageModel final : public writers::TextGenerator {
 public:
  explicit LocalLanguageModel(WriterBudget budget);

  std::string model() const override { return budget_.name; }
  std::string provider() const override { return kLanguageModelProvider; }
  // Runs a writer for the request. Throws writers::GenerationFailure saying why it failed: the
  // model failed its check at start, could not be loaded, ran out of memory or time, or crashed.
  // Ended by its deadline, the reply so far is returned, marked truncated.
  writers::Generation generate(const writers::GenerationRequest& request,
                               const std::function<bool(std::string_view)>& onText = {}) override;
  // One writer for all the branches, decoded side by side (the shared start read once).
  std::vector<writers::Generation> generateBranches(const writers::GenerationRequest& request,
                                                    const std::vector<std::vector<writers::ChatTurn>>& branches,
                                                    const std::function<bool(std::size_t, std::string_view)>& onText = {}) override;

  // Whether a writer loads the model and its first logits are finite: "" when it does, else why
  // not. Bounded by `seconds`.
  std::string check(double seconds = 120) const;
  // Runs check() on a thread of its own, which nothing waits for (a back end that stops meanwhile
  // takes its writer with it); when it fails, `report` is told why and every request fails at once
  // from then on (the outputs are then the extractive ones).
  void checkInBackground(std::function<void(const std::string&)> report);
  // The reason requests fail at once ("" while they are tried).
  std::string unusable() const;

  const WriterBudget& budget() const { return budget_; }

 private:
  std::vector<writers::Generation> run(const writers::GenerationRequest& request,
                                       const std::vector<std::vector<writers::ChatTurn>>* branches,
                                       const std::function<bool(std::size_t, std::string_view)>& onText);
  struct State {
    std::mutex mutex;
    std::string unusable;
  };
  WriterBudget budget_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The model asked for: `option` when given, else $TESS_LANGUAGE_MODEL, else the default.
std::string languageModelChoice(const std::string& option);

struct OpenedLanguageModel {
  std::shared_ptr<LocalLanguageModel> model;  // none when there is a problem, or none was asked for
  std::string problem;                        // why there is no model ("" when none was asked for)
};

// The model `choice` names (a hub name found in the hub's cache, or a folder of its layout), its
// files looked at without loading it: config.json of a Llama model, tokenizer.json and
// model.safetensors with a readable header. "none" (or "") asks for no model.
OpenedLanguageModel openLanguageModel(const std::string& choice, WriterBudget budget = {});

// What a program tells its user when the model cannot serve: the problem, that the outputs are the
// extractive ones, and how to fetch the model or name another.
std::string languageModelAdvice(const std::string& program, const std::string& choice, const std::string& problem);

}  // namespace tess::backend::language_model
