/*
 * Converts between text and token ids by calling SentencePiece through function pointers taken
 * from a shared library. The first tokenizer built loads the library and resolves its functions;
 * later ones share that table, while each owns a vocabulary handle of its own. encode and decode
 * pass plain buffers across the interface and turn its negative results into exceptions carrying
 * the module's message.
 */
#include "t5_tokenizer.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace tess::backend::translator {

std::filesystem::path sentencePieceModule() {
  // A non-empty variable wins without a check that the file exists; a wrong path shows up as the
  // load error in loadModule, which names it.
  if (const char* named = std::getenv("TESS_SPM_MODULE"); named && *named) return named;
#ifdef TESS_SPM_MODULE
  if (std::filesystem::exists(TESS_SPM_MODULE)) return TESS_SPM_MODULE;
#endif
  std::error_code ec;
  // If the link cannot be read, the error code keeps this from throwing and only the bare file
  // name is left.
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "libtess_spm.so";
}

// These signatures must match the extern "C" functions of spm_module.cpp exactly. The symbols are
// looked up by name, so neither the compiler nor the linker notices a difference.
struct T5Tokenizer::Module {
  void* library = nullptr;
  void* (*load)(const char*, char*, std::size_t) = nullptr;
  void (*release)(void*) = nullptr;
  int (*size)(void*) = nullptr;
  int (*special)(void*, int) = nullptr;
  long (*encode)(void*, const char*, std::size_t, int*, std::size_t, char*, std::size_t) = nullptr;
  long (*decode)(void*, const int*, std::size_t, char*, std::size_t, char*, std::size_t) = nullptr;
};

namespace {

// F is deduced from the field, which gives the untyped symbol its signature.
template <typename F>
void bind(void* library, const char* name, F& to) {
  void* symbol = dlsym(library, name);
  if (!symbol) throw std::runtime_error(std::string("The SentencePiece module lacks ") + name);
  to = reinterpret_cast<F>(symbol);
}

// Loaded once for the process and never unloaded.
std::shared_ptr<const T5Tokenizer::Module> loadModule() {
  static std::mutex mutex;
  static std::shared_ptr<const T5Tokenizer::Module> loaded;
  // Held through the whole load, so tokenizers built at once on several threads load the module
  // once.
  std::lock_guard lock(mutex);
  if (loaded) return loaded;
  const auto file = sentencePieceModule();
  // RTLD_NOW resolves the functions at this point, so a missing dependency fails here and not in
  // the middle of a call.
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
  if (!library) throw std::runtime_error("The SentencePiece module " + file.string() + " cannot be loaded: " + dlerror());
  auto m = std::make_shared<T5Tokenizer::Module>();
  m->library = library;
  bind(library, "tess_spm_load", m->load);
  bind(library, "tess_spm_free", m->release);
  bind(library, "tess_spm_size", m->size);
  bind(library, "tess_spm_special", m->special);
  bind(library, "tess_spm_encode", m->encode);
  bind(library, "tess_spm_decode", m->decode);
  // Set only after every function is bound. If something above throws, it stays empty and the next
  // tokenizer tries again.
  loaded = m;
  return loaded;
}

}  // namespace

T5Tokenizer::T5Tokenizer(const std::filesystem::path& spieceModel, std::int64_t eosId) : module_(loadModule()), eos_(eosId) {
  char error[512] = {};
  handle_ = module_->load(spieceModel.c_str(), error, sizeof error);
  if (!handle_) throw std::runtime_error("The vocabulary " + spieceModel.string() + " cannot be read: " + error);
}

T5Tokenizer::~T5Tokenizer() {
  // The handle goes back to the module that allocated it, as its runtime is separate. module_ is
  // still alive here, since members are destroyed after this body.
  if (handle_) module_->release(handle_);
}

std::vector<std::int64_t> T5Tokenizer::encode(const std::string& text, std::int64_t maxTokens) const {
  std::vector<int> pieces(text.size() + 1);
  char error[512] = {};
  // n counts all the ids found, even those that did not fit, so the loop below is bounded by the
  // buffer as well. With maxTokens 3 and 5 ids found, the result is 3 ids and the end id.
  const long n = module_->encode(handle_, text.data(), text.size(), pieces.data(), pieces.size(), error, sizeof error);
  if (n < 0) throw std::runtime_error(std::string("The text cannot be tokenised: ") + error);
  std::vector<std::int64_t> ids;
  for (long i = 0; i < n && i < long(pieces.size()) && std::int64_t(ids.size()) < maxTokens; ++i) ids.push_back(pieces[std::size_t(i)]);
  ids.push_back(eos_);
  return ids;
}

std::string T5Tokenizer::decode(const std::vector<std::int64_t>& ids) const {
  std::vector<int> kept;
  const std::int64_t count = size();
  for (auto id : ids) {
    // The range is tested first, so the narrowing to int loses nothing and the module is asked
    // only about ids it has.
    if (id < 0 || id >= count || id == eos_ || module_->special(handle_, int(id))) continue;
    kept.push_back(int(id));
  }
  char error[512] = {};
  // A first guess of 16 bytes per id, so 10 ids get 176. The module returns the full length even
  // when it wrote less, and a longer text is decoded again into a buffer of exactly that size.
  std::string text(kept.size() * 16 + 16, '\0');
  long n = module_->decode(handle_, kept.data(), kept.size(), text.data(), text.size(), error, sizeof error);
  if (n < 0) throw std::runtime_error(std::string("The answer cannot be read: ") + error);
  if (std::size_t(n) > text.size()) {
    text.assign(std::size_t(n), '\0');
    n = module_->decode(handle_, kept.data(), kept.size(), text.data(), text.size(), error, sizeof error);
    if (n < 0) throw std::runtime_error(std::string("The answer cannot be read: ") + error);
  }
  // Drops the unused zero bytes after the text.
  text.resize(std::size_t(n));
  return text;
}

std::int64_t T5Tokenizer::size() const { return module_->size(handle_); }

}  // namespace tess::backend::translator
