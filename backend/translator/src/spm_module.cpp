// The SentencePiece vocabulary behind a plain C interface, built as a module of its own.
//
// Debian's libsentencepiece carries its own copy of the protocol-buffer runtime (3.14, exported),
// while libtorch loads the system's (3.21): in one symbol scope each calls into the other and the
// process crashes at start. The tokenizer therefore loads this module with RTLD_DEEPBIND and
// RTLD_LOCAL, so SentencePiece binds to its own copy and nothing else sees it. Only plain types
// cross the interface.
#include <sentencepiece_processor.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

void copyError(const std::string& message, char* error, std::size_t capacity) {
  if (!error || capacity == 0) return;
  const std::size_t n = std::min(capacity - 1, message.size());
  std::memcpy(error, message.data(), n);
  error[n] = '\0';
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* tess_spm_load(const char* path, char* error, std::size_t capacity) {
  auto* sp = new sentencepiece::SentencePieceProcessor();
  const auto status = sp->Load(path);
  if (!status.ok()) {
    copyError(status.ToString(), error, capacity);
    delete sp;
    return nullptr;
  }
  return sp;
}

__attribute__((visibility("default"))) void tess_spm_free(void* handle) {
  delete static_cast<sentencepiece::SentencePieceProcessor*>(handle);
}

__attribute__((visibility("default"))) int tess_spm_size(void* handle) {
  return static_cast<sentencepiece::SentencePieceProcessor*>(handle)->GetPieceSize();
}

// 1 when the id is a control or unknown piece.
__attribute__((visibility("default"))) int tess_spm_special(void* handle, int id) {
  auto* sp = static_cast<sentencepiece::SentencePieceProcessor*>(handle);
  return sp->IsControl(id) || sp->IsUnknown(id) ? 1 : 0;
}

// The ids of a text: their count (at most capacity are written), or -1 with the error.
__attribute__((visibility("default"))) long tess_spm_encode(void* handle, const char* text, std::size_t length, int* ids,
                                                            std::size_t capacity, char* error, std::size_t errorCapacity) {
  std::vector<int> pieces;
  const auto status = static_cast<sentencepiece::SentencePieceProcessor*>(handle)->Encode(std::string(text, length), &pieces);
  if (!status.ok()) {
    copyError(status.ToString(), error, errorCapacity);
    return -1;
  }
  for (std::size_t i = 0; i < pieces.size() && i < capacity; ++i) ids[i] = pieces[i];
  return long(pieces.size());
}

// The text of ids: its length in bytes (at most capacity are written), or -1 with the error.
__attribute__((visibility("default"))) long tess_spm_decode(void* handle, const int* ids, std::size_t count, char* text,
                                                            std::size_t capacity, char* error, std::size_t errorCapacity) {
  std::string out;
  const auto status =
      static_cast<sentencepiece::SentencePieceProcessor*>(handle)->Decode(std::vector<int>(ids, ids + count), &out);
  if (!status.ok()) {
    copyError(status.ToString(), error, errorCapacity);
    return -1;
  }
  std::memcpy(text, out.data(), std::min(capacity, out.size()));
  return long(out.size());
}

}  // extern "C"
