#pragma once
// Pretrained network weights: a safetensors file read by tensor name, and the model folders of the
// Hugging Face hub's local cache.
//
//   auto folder = resolveHubModel("openai/whisper-tiny");        // throws ModelFileError
//   SafetensorsFile weights(folder / "model.safetensors");       // maps the file, checks its header
//   at::Tensor w = weights.tensor("model.encoder.conv1.weight"); // float32, CPU
//
// The file is memory-mapped: float32 tensors alias the mapping (copy-on-write, kept alive by the
// tensors), float16 and bfloat16 ones are converted to new float32 tensors. This header stays free
// of the tensor library's headers: the few sources that use tensors include <ATen/ATen.h>.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace at {
class Tensor;
}

namespace tess::backend::neural {

// A model file that is missing, unreadable or damaged, or a model that is not in the cache: the
// message names the file (or the model) and says what is wrong.
struct ModelFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct TensorInfo {
  std::string dtype;                 // as the file gives it: "F32", "F16", "BF16", "I64", ...
  std::vector<std::int64_t> shape;
  std::size_t begin = 0;             // byte offsets into the data that follows the header
  std::size_t end = 0;
};

class SafetensorsFile {
 public:
  // Maps the file and checks its header: its length within the file, valid JSON, and every
  // tensor's offsets inside the data, its size matching its shape and type, no two overlapping.
  explicit SafetensorsFile(const std::filesystem::path& file);
  ~SafetensorsFile();
  SafetensorsFile(const SafetensorsFile&) = delete;
  SafetensorsFile& operator=(const SafetensorsFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool contains(const std::string& name) const { return tensors_.count(name) != 0; }
  // The tensor's entry; throws ModelFileError naming the file when it has no such tensor.
  const TensorInfo& info(const std::string& name) const;
  const std::map<std::string, TensorInfo>& tensors() const { return tensors_; }
  // The string pairs of the header's "__metadata__" entry.
  const std::map<std::string, std::string>& metadata() const { return metadata_; }

  // The tensor as float32 on the CPU. Throws ModelFileError for a missing name, a type that is not
  // F32, F16 or BF16, or (when given) a shape other than the expected one.
  at::Tensor tensor(const std::string& name) const;
  at::Tensor tensor(const std::string& name, const std::vector<std::int64_t>& expectedShape) const;
  // The tensor in the type the file stores it in (F32, F16 or BF16), aliasing the mapping where its
  // bytes are aligned for that type (a copy otherwise). Throws as tensor() does.
  at::Tensor stored(const std::string& name, const std::vector<std::int64_t>& expectedShape) const;

 private:
  struct Mapping;
  std::filesystem::path path_;
  std::shared_ptr<Mapping> mapping_;
  const std::byte* data_ = nullptr;  // the first byte after the header
  std::size_t dataSize_ = 0;
  std::map<std::string, TensorInfo> tensors_;
  std::map<std::string, std::string> metadata_;
};

// The local folder of a model a user names. A folder that holds config.json is taken as it is;
// otherwise a hub name ("openai/whisper-tiny") is looked up in the hub's standard cache
// ($HF_HUB_CACHE, else $HF_HOME/hub, else ~/.cache/huggingface/hub): models--openai--whisper-tiny/
// snapshots/<the revision refs/main names, else the newest snapshot>. Throws ModelFileError, saying
// where it looked and how to fetch the model (`hf download NAME`), when it is not there.
std::filesystem::path resolveHubModel(const std::string& nameOrFolder);

// The hub's cache folder as the variables above say.
std::filesystem::path hubCacheFolder();

}  // namespace tess::backend::neural
