/*
 * Builds small safetensors files and model cache folders under a temporary directory, then checks
 * what SafetensorsFile and resolveHubModel return or which ModelFileError they throw. The fixtures
 * own that directory and the environment variables, and put both back after each test, so tests
 * share nothing on disk. Failures are compared by fragments of their message: errorOf turns the
 * exception into text and the test searches it.
 */
#include "tess/backend/neural/safetensors.hpp"

#include <ATen/ATen.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

namespace tess::backend::neural {
namespace {

namespace fs = std::filesystem;

class NeuralFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folder.
    // Tests within one process reuse the path, which works because TearDown removes it.
    dir_ = fs::temp_directory_path() / ("tess-neural-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A file of the given header text and data bytes (the length prefix as given, or the header's).
  fs::path write(const std::string& name, const std::string& header, const std::string& data,
                 std::optional<std::uint64_t> length = std::nullopt) {
    fs::path file = dir_ / name;
    std::ofstream out(file, std::ios::binary);
    // A given length overrides the true one, so a file can claim a header longer than it holds.
    std::uint64_t n = length.value_or(header.size());
    // The prefix is written in the machine's own byte order; the format wants little-endian, so
    // these tests assume such a host.
    out.write(reinterpret_cast<const char*>(&n), 8);
    out << header << data;
    return file;
  }
  fs::path dir_;
};

// The explicit length keeps zero bytes, which a conversion from a C string would stop at.
std::string bytesOf(const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); }

template <typename Call>
std::string errorOf(Call&& call) {
  // Only ModelFileError is caught, so an exception of another type escapes and fails the test.
  // When nothing is thrown the returned text holds none of the expected fragments.
  try {
    call();
  } catch (const ModelFileError& e) {
    return e.what();
  }
  return "no error";
}

TEST_F(NeuralFilesTest, ReadsFloatHalfAndBfloatTensorsByName) {
  float f32[6] = {1.5f, -2, 0.25f, 3, 4, -0.125f};
  std::uint16_t f16[2] = {0x3C00, 0xC000};   // 1, -2
  // A BF16 value is the upper half of a float's bits: 1.5f is 0x3FC00000, stored as 0x3FC0.
  std::uint16_t bf16[2] = {0x3FC0, 0x4040};  // 1.5, 3
  std::string data = bytesOf(f32, sizeof f32) + bytesOf(f16, sizeof f16) + bytesOf(bf16, sizeof bf16);
  // Offsets count from the first byte after the header: six floats take 0 to 24, then two pairs of
  // 16-bit values take 24 to 28 and 28 to 32. The empty I64 entry must not stop the file from
  // opening; its type is refused only when the tensor is asked for.
  nlohmann::json header = {
      {"__metadata__", {{"format", "pt"}}},
      {"w", {{"dtype", "F32"}, {"shape", {2, 3}}, {"data_offsets", {0, 24}}}},
      {"h", {{"dtype", "F16"}, {"shape", {2}}, {"data_offsets", {24, 28}}}},
      {"b", {{"dtype", "BF16"}, {"shape", {2}}, {"data_offsets", {28, 32}}}},
      {"ids", {{"dtype", "I64"}, {"shape", {0}}, {"data_offsets", {32, 32}}}}};
  std::string text = header.dump();
  // The outer remainder makes an aligned header gain nothing: 61 characters get 3 spaces, 64 get 0
  // rather than 8.
  text.append((8 - text.size() % 8) % 8, ' ');  // the data starts aligned, as writers pad it
  SafetensorsFile file(write("ok.safetensors", text, data));
  EXPECT_EQ(file.metadata().at("format"), "pt");
  // The metadata entry is not counted as a tensor, but the unreadable I64 one is.
  EXPECT_EQ(file.tensors().size(), 4u);

  at::Tensor w = file.tensor("w", {2, 3});
  ASSERT_EQ(w.scalar_type(), at::kFloat);
  EXPECT_TRUE(at::equal(w, at::tensor({1.5f, -2.f, 0.25f, 3.f, 4.f, -0.125f}).view({2, 3})));
  w.mul_(2);  // the mapping is private: writing a tensor leaves the file as it was
  EXPECT_FLOAT_EQ(SafetensorsFile(file.path()).tensor("w")[0][0].item<float>(), 1.5f);
  // at::equal needs matching element types, so both 16-bit forms have to come back widened to
  // float.
  EXPECT_TRUE(at::equal(file.tensor("h"), at::tensor({1.f, -2.f})));
  EXPECT_TRUE(at::equal(file.tensor("b"), at::tensor({1.5f, 3.f})));

  // A tensor outlives its file object (it keeps the mapping).
  at::Tensor kept;
  {
    SafetensorsFile again(file.path());
    kept = again.tensor("w");
  }
  EXPECT_FLOAT_EQ(kept[1][2].item<float>(), -0.125f);

  EXPECT_NE(errorOf([&] { file.tensor("missing"); }).find("has no tensor missing"), std::string::npos);
  EXPECT_NE(errorOf([&] { file.tensor("ids"); }).find("ids is I64"), std::string::npos);
  // Both shapes hold six elements, so this passes only if the dimensions themselves are compared.
  EXPECT_NE(errorOf([&] { file.tensor("w", {3, 2}); }).find("is [2, 3], not [3, 2]"), std::string::npos);
}

TEST_F(NeuralFilesTest, DamagedFilesGiveAnErrorNamingTheFileAndTheFault) {
  // Signed parameters let a case state a negative dimension or a range that ends before it begins.
  auto entry = [](const char* dtype, std::vector<int> shape, int begin, int end) {
    return nlohmann::json{{"dtype", dtype}, {"shape", shape}, {"data_offsets", {begin, end}}};
  };
  std::string eight(8, '\0');
  struct Case {
    const char* name;
    std::string header;
    std::string data;
    std::optional<std::uint64_t> length;
    const char* expected;
  };
  // Each header breaks one rule. In wrong-size, three floats need 12 bytes but the range has 8; in
  // overlap, each entry fits its own range, and only comparing the two shows that bytes 4 to 8 are
  // used twice.
  std::vector<Case> cases = {
      {"long-header", "{}", "", std::uint64_t{1} << 40, "header of 1099511627776 bytes in a file of"},
      {"beyond-file", "{}", "", 64, "header of 64 bytes"},
      {"not-json", "{\"w\": [1, 2", "", std::nullopt, "header is not JSON"},
      {"not-object", "[1, 2]", "", std::nullopt, "header is not a JSON object"},
      {"no-offsets", nlohmann::json{{"w", {{"dtype", "F32"}, {"shape", {2}}}}}.dump(), eight, std::nullopt,
       "tensor w has no dtype, shape and data_offsets"},
      {"outside", nlohmann::json{{"w", entry("F32", {4}, 0, 16)}}.dump(), eight, std::nullopt,
       "tensor w lies outside the file (bytes 0 to 16 of 8)"},
      {"wrong-size", nlohmann::json{{"w", entry("F32", {3}, 0, 8)}}.dump(), eight, std::nullopt,
       "tensor w has 8 bytes for F32 [3]"},
      {"reversed", nlohmann::json{{"w", entry("F32", {0}, 8, 4)}}.dump(), eight, std::nullopt, "lies outside"},
      {"overlap", nlohmann::json{{"a", entry("F32", {2}, 0, 8)}, {"b", entry("F16", {2}, 4, 8)}}.dump(), eight,
       std::nullopt, "two tensors share bytes"},
      {"negative", nlohmann::json{{"w", entry("F32", {-2}, 0, 8)}}.dump(), eight, std::nullopt,
       "dimension that is not a count"},
  };
  for (const auto& c : cases) {
    fs::path file = write(std::string(c.name) + ".safetensors", c.header, c.data, c.length);
    // Constructing the object must already throw; no tensor is asked for.
    std::string error = errorOf([&] { SafetensorsFile f(file); });
    EXPECT_NE(error.find(file.string()), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
  }
  // Three bytes cannot hold the 8-byte length. The unnamed stream closes at the end of the
  // statement, so the bytes are on file before the next line opens it.
  std::ofstream(dir_ / "short.safetensors", std::ios::binary) << "abc";
  EXPECT_NE(errorOf([&] { SafetensorsFile f(dir_ / "short.safetensors"); }).find("shorter than its header length"),
            std::string::npos);
  EXPECT_NE(errorOf([&] { SafetensorsFile f(dir_ / "absent.safetensors"); }).find("absent.safetensors: No such file"),
            std::string::npos);
}

// Environment variables belong to the whole process, so the three that steer the cache lookup are
// saved before each test and restored after it.
class HubCacheTest : public NeuralFilesTest {
 protected:
  void SetUp() override {
    NeuralFilesTest::SetUp();
    // A variable that was not set gets no entry, which is how TearDown knows to unset it instead
    // of making it empty.
    for (const char* name : {"HF_HUB_CACHE", "HF_HOME", "HOME"})
      if (const char* v = std::getenv(name)) saved_[name] = v;
  }
  void TearDown() override {
    for (const char* name : {"HF_HUB_CACHE", "HF_HOME", "HOME"}) {
      if (saved_.count(name)) ::setenv(name, saved_[name].c_str(), 1);
      else ::unsetenv(name);
    }
    NeuralFilesTest::TearDown();
  }
  // Lays out one revision as the hub's cache does, with a config.json so that it counts as a model
  // folder.
  fs::path snapshot(const fs::path& cache, const std::string& repo, const std::string& revision) {
    fs::path folder = cache / repo / "snapshots" / revision;
    fs::create_directories(folder);
    std::ofstream(folder / "config.json") << "{}";
    return folder;
  }
  std::map<std::string, std::string> saved_;
};

TEST_F(HubCacheTest, FindsAModelByNameInTheCacheTheVariablesNameOrAFolder) {
  fs::path cache = dir_ / "hub";
  snapshot(cache, "models--org--tiny", "aaa");
  fs::path main = snapshot(cache, "models--org--tiny", "bbb");
  fs::create_directories(cache / "models--org--tiny" / "refs");
  // refs/main holds the name of the snapshot to use, here bbb out of two.
  std::ofstream(cache / "models--org--tiny" / "refs" / "main") << "bbb";
  fs::path only = snapshot(cache, "models--bare", "ccc");

  ::setenv("HF_HUB_CACHE", cache.c_str(), 1);
  EXPECT_EQ(resolveHubModel("org/tiny"), main);
  EXPECT_EQ(resolveHubModel("bare"), only);  // no refs/main: the newest snapshot
  ::unsetenv("HF_HUB_CACHE");
  ::setenv("HF_HOME", dir_.c_str(), 1);
  EXPECT_EQ(resolveHubModel("org/tiny"), main);
  ::unsetenv("HF_HOME");
  fs::create_directories(dir_ / ".cache" / "huggingface");
  // The cache moves to where it is looked for under HOME when neither other variable is set. The
  // paths kept earlier no longer exist, so the check below compares only the folder's name.
  fs::rename(cache, dir_ / ".cache" / "huggingface" / "hub");
  ::setenv("HOME", dir_.c_str(), 1);
  EXPECT_EQ(resolveHubModel("org/tiny").filename(), "bbb");

  // A folder with config.json is taken as it is.
  fs::path own = dir_ / "mine";
  fs::create_directories(own);
  std::ofstream(own / "config.json") << "{}";
  EXPECT_EQ(resolveHubModel(own.string()), own);

  std::string missing = errorOf([] { resolveHubModel("org/absent"); });
  EXPECT_NE(missing.find("model org/absent is not in the model cache"), std::string::npos) << missing;
  EXPECT_NE(missing.find("hf download org/absent"), std::string::npos) << missing;
  fs::create_directories(dir_ / "empty");
  EXPECT_NE(errorOf([&] { resolveHubModel((dir_ / "empty").string()); }).find("holds no config.json"), std::string::npos);
  EXPECT_NE(errorOf([&] { resolveHubModel((dir_ / "nowhere").string()); }).find("does not exist"), std::string::npos);
  // A name with a leading .. is answered as a missing folder, not looked up as a model in the
  // cache.
  EXPECT_NE(errorOf([] { resolveHubModel("../escape"); }).find("does not exist"), std::string::npos);
}

}  // namespace
}  // namespace tess::backend::neural
