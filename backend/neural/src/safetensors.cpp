/*
 * Reads a safetensors file by mapping it into memory. The constructor checks the whole header, so
 * that the lookups later can turn a tensor's offsets into pointers without checking bounds again.
 * Tensors are then handed out by name, either as float32 or in the type they are stored in. Where
 * type and alignment allow, they alias the mapping instead of copying, and they share its
 * ownership, so they may outlive the file object.
 */
#include "tess/backend/neural/safetensors.hpp"

#include <ATen/ATen.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <numeric>

// The header length and the tensor bytes are copied or aliased with no byte swapping.
static_assert(std::endian::native == std::endian::little, "safetensors data is little-endian");

namespace tess::backend::neural {

namespace {

// A header larger than this is taken for damage rather than a table of tensors.
constexpr std::uint64_t kMaxHeaderBytes = 100u * 1024 * 1024;

// Gives 0 for an unknown type. The constructor then skips the size check, so the file still opens,
// and only asking for that tensor's data fails.
std::size_t dtypeSize(const std::string& dtype) {
  static const std::map<std::string, std::size_t> sizes = {
      {"F64", 8}, {"F32", 4}, {"F16", 2}, {"BF16", 2}, {"I64", 8}, {"I32", 4}, {"I16", 2},
      {"I8", 1},  {"U64", 8}, {"U32", 4}, {"U16", 2},  {"U8", 1},  {"BOOL", 1}, {"F8_E4M3", 1},
      {"F8_E5M2", 1}};
  auto it = sizes.find(dtype);
  return it == sizes.end() ? 0 : it->second;
}

std::string describeShape(const std::vector<std::int64_t>& shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

}  // namespace

// Held through a shared_ptr by the file object and by the tensors that alias it; the last holder
// unmaps it. A failed mmap leaves MAP_FAILED, which is not null, so both values are tested.
struct SafetensorsFile::Mapping {
  void* address = nullptr;
  std::size_t size = 0;
  ~Mapping() {
    if (address != nullptr && address != MAP_FAILED) ::munmap(address, size);
  }
};

SafetensorsFile::SafetensorsFile(const std::filesystem::path& file) : path_(file) {
  auto fail = [&](const std::string& why) -> ModelFileError {
    return ModelFileError(path_.string() + ": " + why);
  };
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw fail("not a regular file");
  }
  auto fileSize = static_cast<std::uint64_t>(st.st_size);
  if (fileSize < 8) {
    ::close(fd);
    throw fail("damaged safetensors file: " + std::to_string(fileSize) + " bytes, shorter than its header length");
  }
  mapping_ = std::make_shared<Mapping>();
  mapping_->size = static_cast<std::size_t>(fileSize);
  // Private and writable: tensors that alias the file may be written without touching it.
  mapping_->address = ::mmap(nullptr, mapping_->size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  // Saved at once because close may overwrite errno. The mapping itself stays valid after the
  // descriptor is closed.
  int mapErrno = errno;
  ::close(fd);
  if (mapping_->address == MAP_FAILED) throw fail(std::string("cannot map: ") + std::strerror(mapErrno));
  const auto* bytes = static_cast<const std::byte*>(mapping_->address);

  std::uint64_t headerSize = 0;
  std::memcpy(&headerSize, bytes, 8);
  // The size is known to be at least 8, so the subtraction cannot wrap: a file of 100 bytes allows
  // a header of at most 92.
  if (headerSize > fileSize - 8 || headerSize > kMaxHeaderBytes)
    throw fail("damaged safetensors file: header of " + std::to_string(headerSize) + " bytes in a file of " +
               std::to_string(fileSize));
  const char* headerText = reinterpret_cast<const char*>(bytes + 8);
  nlohmann::json header;
  try {
    header = nlohmann::json::parse(headerText, headerText + headerSize);
  } catch (const nlohmann::json::exception& e) {
    throw fail(std::string("damaged safetensors file: its header is not JSON (") + e.what() + ")");
  }
  if (!header.is_object()) throw fail("damaged safetensors file: its header is not a JSON object");
  // Tensor offsets count from here, not from the start of the file. With a header of 60 bytes in a
  // file of 100, the data starts at byte 68 and is 32 bytes long.
  data_ = bytes + 8 + headerSize;
  dataSize_ = static_cast<std::size_t>(fileSize - 8 - headerSize);

  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (const auto& [name, entry] : header.items()) {
    if (name == "__metadata__") {
      if (entry.is_object())
        for (const auto& [key, value] : entry.items())
          if (value.is_string()) metadata_[key] = value.get<std::string>();
      continue;
    }
    auto bad = [&](const std::string& why) { return fail("damaged safetensors file: tensor " + name + " " + why); };
    if (!entry.is_object() || !entry.contains("dtype") || !entry["dtype"].is_string() || !entry.contains("shape") ||
        !entry["shape"].is_array() || !entry.contains("data_offsets") || !entry["data_offsets"].is_array() ||
        entry["data_offsets"].size() != 2)
      throw bad("has no dtype, shape and data_offsets");
    TensorInfo info;
    info.dtype = entry["dtype"].get<std::string>();
    // Starting at 1 makes an empty shape a scalar with one element.
    std::uint64_t elements = 1;
    for (const auto& d : entry["shape"]) {
      if (!d.is_number_unsigned()) throw bad("has a dimension that is not a count");
      auto n = d.get<std::uint64_t>();
      // Dividing the limit by n tests the product before it is formed, as unsigned overflow would
      // wrap silently. A dimension of 0 is allowed and must not reach the division.
      if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
          (n != 0 && elements > std::numeric_limits<std::uint64_t>::max() / n))
        throw bad("has a shape too large");
      elements *= n;
      info.shape.push_back(static_cast<std::int64_t>(n));
    }
    const auto& offsets = entry["data_offsets"];
    if (!offsets[0].is_number_unsigned() || !offsets[1].is_number_unsigned()) throw bad("has offsets that are not counts");
    auto begin = offsets[0].get<std::uint64_t>();
    auto end = offsets[1].get<std::uint64_t>();
    if (begin > end || end > dataSize_)
      throw bad("lies outside the file (bytes " + std::to_string(begin) + " to " + std::to_string(end) + " of " +
                std::to_string(dataSize_) + ")");
    std::size_t width = dtypeSize(info.dtype);
    // An F32 tensor of shape [2, 3] must span exactly 6 * 4 = 24 bytes. Later copies and views
    // rely on this match between shape and range.
    if (width != 0 && (elements > std::numeric_limits<std::uint64_t>::max() / width || elements * width != end - begin))
      throw bad("has " + std::to_string(end - begin) + " bytes for " + info.dtype + " " + describeShape(info.shape));
    info.begin = static_cast<std::size_t>(begin);
    info.end = static_cast<std::size_t>(end);
    // Empty tensors occupy no bytes, so they are left out of the overlap check.
    if (info.end > info.begin) ranges.emplace_back(info.begin, info.end);
    tensors_.emplace(name, std::move(info));
  }
  std::sort(ranges.begin(), ranges.end());
  // After sorting by start, comparing neighbours is enough. (0, 16) and (16, 24) only touch and
  // pass; (0, 16) and (12, 20) are refused.
  for (std::size_t i = 1; i < ranges.size(); ++i)
    if (ranges[i].first < ranges[i - 1].second) throw fail("damaged safetensors file: two tensors share bytes");
}

SafetensorsFile::~SafetensorsFile() = default;

// The reference points into this object and must not outlive it.
const TensorInfo& SafetensorsFile::info(const std::string& name) const {
  auto it = tensors_.find(name);
  if (it == tensors_.end()) throw ModelFileError(path_.string() + ": has no tensor " + name);
  return it->second;
}

// The result is float32 whatever the stored type. F16 and BF16 are converted into memory of their
// own, while aligned F32 data is a view of the mapping, so a write through one such view shows in
// others of the same tensor.
at::Tensor SafetensorsFile::tensor(const std::string& name) const {
  const TensorInfo& entry = info(name);
  const std::byte* start = data_ + entry.begin;
  std::size_t bytes = entry.end - entry.begin;
  auto copyAs = [&](at::ScalarType type) {
    at::Tensor t = at::empty(entry.shape, at::TensorOptions().dtype(type));
    if (bytes) std::memcpy(t.data_ptr(), start, bytes);
    return t;
  };
  if (entry.dtype == "F32") {
    // The mapping starts on a page boundary, but the header's length can shift the data: a header
    // of 61 bytes puts offset 0 at byte 69, which is no multiple of 4.
    if (reinterpret_cast<std::uintptr_t>(start) % alignof(float) != 0) return copyAs(at::kFloat);
    // The deleter does nothing when called; the shared_ptr it captures keeps the mapping alive as
    // long as the tensor's storage.
    auto keep = mapping_;
    return at::from_blob(const_cast<std::byte*>(start), entry.shape, [keep](void*) {},
                         at::TensorOptions().dtype(at::kFloat));
  }
  if (entry.dtype == "F16") return copyAs(at::kHalf).to(at::kFloat);
  if (entry.dtype == "BF16") return copyAs(at::kBFloat16).to(at::kFloat);
  throw ModelFileError(path_.string() + ": tensor " + name + " is " + entry.dtype + ", not F32, F16 or BF16");
}

at::Tensor SafetensorsFile::tensor(const std::string& name, const std::vector<std::int64_t>& expectedShape) const {
  const TensorInfo& entry = info(name);
  if (entry.shape != expectedShape)
    throw ModelFileError(path_.string() + ": tensor " + name + " is " + describeShape(entry.shape) + ", not " +
                         describeShape(expectedShape));
  return tensor(name);
}

// Unlike tensor(), this keeps F16 and BF16 as they are, so aligned half-width data can be aliased
// too, without conversion.
at::Tensor SafetensorsFile::stored(const std::string& name, const std::vector<std::int64_t>& expectedShape) const {
  const TensorInfo& entry = info(name);
  if (entry.shape != expectedShape)
    throw ModelFileError(path_.string() + ": tensor " + name + " is " + describeShape(entry.shape) + ", not " +
                         describeShape(expectedShape));
  at::ScalarType type = at::kFloat;
  std::size_t width = 4;
  if (entry.dtype == "F16") type = at::kHalf, width = 2;
  else if (entry.dtype == "BF16") type = at::kBFloat16, width = 2;
  else if (entry.dtype != "F32")
    throw ModelFileError(path_.string() + ": tensor " + name + " is " + entry.dtype + ", not F32, F16 or BF16");
  const std::byte* start = data_ + entry.begin;
  // Alignment is judged by the element's width: byte 70 suits a 2-byte type but would force a copy
  // for F32.
  if (reinterpret_cast<std::uintptr_t>(start) % width != 0) {
    at::Tensor t = at::empty(entry.shape, at::TensorOptions().dtype(type));
    if (entry.end > entry.begin) std::memcpy(t.data_ptr(), start, entry.end - entry.begin);
    return t;
  }
  auto keep = mapping_;
  return at::from_blob(const_cast<std::byte*>(start), entry.shape, [keep](void*) {}, at::TensorOptions().dtype(type));
}

}  // namespace tess::backend::neural
