// The language model through its writer program: a reply streamed as written, a model that is not
// there or whose weights are damaged, a deadline, a writer that crashes. Tests that run the model
// use the smallest SmolLM2 and skip with a message when it is not in the hub's cache.
#include "tess/backend/language_model/local_language_model.hpp"
#include "tess/backend/neural/safetensors.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

namespace tess::backend::language_model {
namespace {

namespace fs = std::filesystem;
constexpr const char* kSmallest = "HuggingFaceTB/SmolLM2-135M-Instruct";

std::optional<fs::path> smallestModel() {
  try {
    return neural::resolveHubModel(kSmallest);
  } catch (const neural::ModelFileError&) {
    return std::nullopt;
  }
}

#define NEED_MODEL(folder)                                                                                     \
  const auto folder##Found = smallestModel();                                                                  \
  if (!folder##Found) GTEST_SKIP() << kSmallest << " is not in the model cache (scripts/setup fetches it)"; \
  const fs::path folder = *folder##Found

struct TempDir {
  fs::path path;
  TempDir() {
    std::string name = (fs::temp_directory_path() / "tess-llm-test-XXXXXX").string();
    path = mkdtemp(name.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// A copy of the model's folder (its files linked, not copied) with its own model.safetensors.
fs::path copyOfModel(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(from))
    if (e.path().filename() != "model.safetensors") fs::create_symlink(fs::canonical(e.path()), to / e.path().filename());
  fs::copy_file(fs::canonical(from / "model.safetensors"), to / "model.safetensors");
  return to;
}

writers::GenerationRequest ask(const std::string& question, std::size_t maxTokens = 40) {
  writers::GenerationRequest r;
  r.turns = {{"user", question}};
  r.maxNewTokens = maxTokens;
  r.maxSeconds = 120;
  return r;
}

TEST(LocalLanguageModel, WritesTheReplyAsItGoesInAWriterProgram) {
  NEED_MODEL(folder);
  auto opened = openLanguageModel(kSmallest, {.threads = 2});
  ASSERT_TRUE(opened.model) << opened.problem;
  EXPECT_EQ(opened.model->model(), kSmallest);
  EXPECT_EQ(opened.model->provider(), "local-llm");
  EXPECT_EQ(opened.model->check(), "");
  std::vector<std::string> pieces;
  const auto reply = opened.model->generate(ask("What is the capital of France? Answer in one word."), [&](std::string_view t) {
    pieces.emplace_back(t);
    return true;
  });
  EXPECT_NE(reply.text.find("Paris"), std::string::npos) << reply.text;
  std::string joined;
  for (const auto& p : pieces) joined += p;
  EXPECT_EQ(joined, reply.text);
  EXPECT_GT(reply.promptTokens, 10u);
  EXPECT_GT(reply.newTokens, 0u);
  // What the writer reports of its run reaches the caller (the benchmarks print it).
  EXPECT_GT(reply.promptSeconds, 0);
  EXPECT_GT(reply.peakMb, 100);
  EXPECT_FALSE(reply.truncated);
  // The same request, the same reply (greedy); the caller may end it after its first piece.
  EXPECT_EQ(opened.model->generate(ask("What is the capital of France? Answer in one word.")).text, reply.text);
  // Requests from several threads at once, each in a writer of its own.
  std::string other;
  std::thread beside([&] { other = opened.model->generate(ask("What is the capital of France? Answer in one word.")).text; });
  const auto here = opened.model->generate(ask("What is the capital of France? Answer in one word."));
  beside.join();
  EXPECT_EQ(other, reply.text);
  EXPECT_EQ(here.text, reply.text);
  std::size_t calls = 0;
  const auto ended = opened.model->generate(ask("Write a long story about a dragon.", 400), [&](std::string_view) {
    ++calls;
    return false;
  });
  EXPECT_EQ(calls, 1u);
  EXPECT_FALSE(ended.text.empty());
}

TEST(LocalLanguageModel, AnswersARequestWithBranchesOneReplyEach) {
  NEED_MODEL(folder);
  auto opened = openLanguageModel(kSmallest, {.threads = 2});
  ASSERT_TRUE(opened.model) << opened.problem;
  writers::GenerationRequest shared = ask("", 24);
  shared.turns = {{"system", "You answer questions on this text: Tom keeps bees. His honey is sold at the market in May."}};
  const std::vector<std::string> questions = {"What does Tom keep? One word.", "When is the honey sold?", "Tell me a story."};
  std::vector<std::vector<writers::ChatTurn>> branches;
  for (const auto& q : questions) branches.push_back({{"user", q}});
  std::vector<std::string> streamed(branches.size());
  const auto replies = opened.model->generateBranches(shared, branches, [&](std::size_t i, std::string_view t) {
    streamed.at(i) += t;
    return true;
  });
  ASSERT_EQ(replies.size(), branches.size());
  for (std::size_t i = 0; i < replies.size(); ++i) {
    EXPECT_FALSE(replies[i].text.empty()) << i;
    EXPECT_EQ(streamed[i], replies[i].text) << i;
    EXPECT_GT(replies[i].promptTokens, 20u);
    EXPECT_GT(replies[i].newTokens, 0u);
    EXPECT_GT(replies[i].peakMb, 100);
  }
  EXPECT_NE(replies[0].text.find("ee"), std::string::npos) << replies[0].text;
  EXPECT_TRUE(replies[2].truncated);  // the story runs to the most tokens
  EXPECT_NE(replies[0].text, replies[1].text);
  // A request of one branch and one without branches ask the same of the model.
  writers::GenerationRequest whole = shared;
  whole.turns.push_back(branches[1][0]);
  const auto one = opened.model->generateBranches(shared, {branches[1]});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].promptTokens, opened.model->generate(whole).promptTokens);
}

TEST(LocalLanguageModel, AModelThatIsNotThereOrIsDamagedIsToldAtStart) {
  // Not in the cache: the fetch command is in the problem.
  const char* cache = std::getenv("HF_HUB_CACHE");
  TempDir empty;
  setenv("HF_HUB_CACHE", empty.path.c_str(), 1);
  auto missing = openLanguageModel("HuggingFaceTB/SmolLM2-135M-Instruct");
  if (cache) setenv("HF_HUB_CACHE", cache, 1);
  else unsetenv("HF_HUB_CACHE");
  EXPECT_FALSE(missing.model);
  EXPECT_NE(missing.problem.find("hf download HuggingFaceTB/SmolLM2-135M-Instruct"), std::string::npos) << missing.problem;
  // A folder of another kind of model, and one whose weights are cut short.
  TempDir dir;
  std::ofstream(dir.path / "config.json") << R"({"model_type": "t5"})";
  EXPECT_NE(openLanguageModel(dir.path.string()).problem.find("not a model this back end runs"), std::string::npos);
  std::ofstream(dir.path / "config.json") << R"({"model_type": "llama"})";
  std::ofstream(dir.path / "tokenizer.json") << "{}";
  std::ofstream(dir.path / "model.safetensors") << "\xff\xff\xff\x7f";
  EXPECT_NE(openLanguageModel(dir.path.string()).problem.find("damaged"), std::string::npos);
  // None asked for: no model and no problem.
  EXPECT_FALSE(openLanguageModel("none").model);
  EXPECT_EQ(openLanguageModel("none").problem, "");
  EXPECT_NE(languageModelAdvice("tessivane", "x/y", "missing").find("--language-model"), std::string::npos);
}

TEST(LocalLanguageModel, DamagedWeightsFailTheCheckAndThenEveryRequest) {
  NEED_MODEL(folder);
  TempDir dir;
  const fs::path copy = copyOfModel(folder, dir.path / "model");
  {
    // The final norm's weights made NaN (bfloat16 0xFFFF): every logit is then NaN.
    const neural::SafetensorsFile file(copy / "model.safetensors");
    const auto& info = file.info("model.norm.weight");
    std::uint64_t header = 0;
    std::ifstream(copy / "model.safetensors", std::ios::binary).read(reinterpret_cast<char*>(&header), 8);
    std::fstream out(copy / "model.safetensors", std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(std::streamoff(8 + header + info.begin));
    const std::string nan(info.end - info.begin, '\xff');
    out.write(nan.data(), std::streamsize(nan.size()));
  }
  auto opened = openLanguageModel(copy.string(), {.threads = 2});
  ASSERT_TRUE(opened.model) << opened.problem;
  const std::string problem = opened.model->check();
  EXPECT_NE(problem.find("not finite"), std::string::npos) << problem;
  // Checked in the background: once it has failed, requests fail at once with its reason.
  std::promise<std::string> reported;
  opened.model->checkInBackground([&](const std::string& p) { reported.set_value(p); });
  EXPECT_EQ(reported.get_future().get(), problem);
  EXPECT_EQ(opened.model->unusable(), problem);
  EXPECT_THROW(opened.model->generate(ask("Hello")), writers::GenerationFailure);
}

TEST(LocalLanguageModel, EndsAtItsDeadlineWithTheReplySoFar) {
  NEED_MODEL(folder);
  auto opened = openLanguageModel(kSmallest, {.threads = 2});
  ASSERT_TRUE(opened.model) << opened.problem;
  auto request = ask("Write a very long story about a dragon who learns to cook, with many chapters.", 100000);
  request.maxSeconds = 4;
  const auto reply = opened.model->generate(request);
  EXPECT_TRUE(reply.truncated);
  EXPECT_LT(reply.newTokens, 100000u);
}

TEST(LocalLanguageModel, AWriterPastItsMemoryCapFailsClearly) {
  NEED_MODEL(folder);
  // Too little address space for the tensor library and the model: the writer says it is out of
  // memory, or cannot start its threads and is ended as stuck.
  LocalLanguageModel model({.folder = folder, .name = kSmallest, .memoryMb = 1000, .threads = 2, .startSeconds = 20});
  try {
    model.generate(ask("Hello"));
    FAIL() << "a writer past its memory cap gave a reply";
  } catch (const writers::GenerationFailure& e) {
    EXPECT_NE(std::string(e.what()).find("1000 MB"), std::string::npos) << e.what();
  }
}

TEST(LocalLanguageModel, AWriterThatCrashesEndsOnlyItsRequest) {
  TempDir dir;
  const fs::path crashing = dir.path / "crashing-writer";
  std::ofstream(crashing) << "#!/bin/sh\nkill -SEGV $$\n";
  chmod(crashing.c_str(), 0755);
  std::ofstream(dir.path / "config.json") << R"({"model_type": "llama"})";
  LocalLanguageModel model({.program = crashing.string(), .folder = dir.path, .name = "test/model"});
  try {
    model.generate(ask("Hello"));
    FAIL() << "a crashed writer gave a reply";
  } catch (const writers::GenerationFailure& e) {
    EXPECT_NE(std::string(e.what()).find("crashed"), std::string::npos) << e.what();
  }
  // The next request runs a writer of its own.
  if (const auto folder = smallestModel()) {
    LocalLanguageModel real({.folder = *folder, .name = kSmallest, .threads = 2});
    EXPECT_NE(real.generate(ask("What is the capital of France? Answer in one word.")).text.find("Paris"), std::string::npos);
  }
}

}  // namespace
}  // namespace tess::backend::language_model
