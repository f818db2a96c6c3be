#include "tess/app/core/services/preferences_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/worker.hpp"

namespace tess::app {

namespace fs = std::filesystem;

namespace {

class PreferencesFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void throwErrno(const std::string& what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

void writeAll(int fd, const std::string& content, const fs::path& path) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno("Cannot write preferences", path);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

struct WriteJob {
  fs::path file;
  std::string content;
};

// Replaces the file with content: temporary file, fsync, rename, fsync of the folder.
bool writeAtomically(WriteJob job) {
  const fs::path folder = job.file.has_parent_path() ? job.file.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path temp = job.file.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throwErrno("Cannot create preferences file", temp);
  try {
    writeAll(fd, job.content, temp);
    if (::fsync(fd) != 0) throwErrno("Cannot flush preferences", temp);
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    throwErrno("Cannot close preferences file", temp);
  }
  if (::rename(temp.c_str(), job.file.c_str()) != 0) {
    ::unlink(temp.c_str());
    throwErrno("Cannot replace preferences file", job.file);
  }
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

std::optional<PreferencesStore::Value> valueFromJson(const nlohmann::json& v) {
  if (v.is_string()) return PreferencesStore::Value(v.get<std::string>());
  if (v.is_boolean()) return PreferencesStore::Value(v.get<bool>());
  if (v.is_number_integer()) return PreferencesStore::Value(v.get<std::int64_t>());
  if (v.is_number_float()) return PreferencesStore::Value(v.get<double>());
  if (v.is_array()) {
    PreferencesStore::StringList list;
    for (const auto& item : v) {
      if (!item.is_string()) return std::nullopt;
      list.push_back(item.get<std::string>());
    }
    return PreferencesStore::Value(std::move(list));
  }
  return std::nullopt;
}

nlohmann::json valueToJson(const PreferencesStore::Value& v) {
  return std::visit([](const auto& x) { return nlohmann::json(x); }, v);
}

// Moves an unreadable file aside so that nothing written later overwrites it.
void keepAside(const fs::path& file) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::error_code ec;
  fs::rename(file, fs::path(file.string() + ".corrupt-" + std::to_string(ms)), ec);
}

std::map<std::string, PreferencesStore::Value> load(const fs::path& file) {
  std::map<std::string, PreferencesStore::Value> values;
  std::error_code ec;
  if (!fs::exists(file, ec)) return values;
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw fs::filesystem_error("Cannot read preferences", file, std::make_error_code(std::errc::io_error));
    std::stringstream buffer;
    buffer << in.rdbuf();
    nlohmann::json doc;
    try {
      doc = nlohmann::json::parse(buffer.str());
    } catch (const nlohmann::json::exception& e) {
      throw PreferencesFileError(std::string("Preferences file is not valid JSON: ") + e.what());
    }
    if (!doc.is_object()) throw PreferencesFileError("Preferences file does not hold a JSON object");
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      if (auto v = valueFromJson(it.value())) values.emplace(it.key(), std::move(*v));
    }
  } catch (...) {
    const auto error = std::current_exception();
    keepAside(file);
    recordError(error, StackTrace{}, std::string("PreferencesStore.open"),
                nlohmann::ordered_json{{"file", file.filename().string()}});
    values.clear();
  }
  return values;
}

template <class T>
std::optional<T> typed(const std::optional<PreferencesStore::Value>& v) {
  if (!v) return std::nullopt;
  if (const T* p = std::get_if<T>(&*v)) return *p;
  return std::nullopt;
}

}  // namespace

struct PreferencesStore::Flush {
  bool inFlight = false;
  std::vector<Completer<bool>> waiting;
};

PreferencesStore::PreferencesStore(std::optional<fs::path> file, std::map<std::string, Value> values)
    : file_(std::move(file)), values_(std::move(values)), flush_(std::make_unique<Flush>()) {}

PreferencesStore::~PreferencesStore() = default;

Future<std::shared_ptr<PreferencesStore>> PreferencesStore::open(fs::path file) {
  return Future<std::shared_ptr<PreferencesStore>>::sync(
      [file = std::move(file)] { return std::make_shared<PreferencesStore>(file, load(file)); });
}

std::shared_ptr<PreferencesStore> PreferencesStore::inMemory(std::map<std::string, Value> initial) {
  return std::make_shared<PreferencesStore>(std::nullopt, std::move(initial));
}

std::optional<PreferencesStore::Value> PreferencesStore::get(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> PreferencesStore::getString(const std::string& key) const { return typed<std::string>(get(key)); }
std::optional<bool> PreferencesStore::getBool(const std::string& key) const { return typed<bool>(get(key)); }
std::optional<std::int64_t> PreferencesStore::getInt(const std::string& key) const {
  return typed<std::int64_t>(get(key));
}
std::optional<double> PreferencesStore::getDouble(const std::string& key) const { return typed<double>(get(key)); }
std::optional<PreferencesStore::StringList> PreferencesStore::getStringList(const std::string& key) const {
  return typed<StringList>(get(key));
}
bool PreferencesStore::containsKey(const std::string& key) const { return values_.count(key) > 0; }

std::set<std::string> PreferencesStore::getKeys() const {
  std::set<std::string> keys;
  for (const auto& [k, v] : values_) keys.insert(k);
  return keys;
}

Future<bool> PreferencesStore::set(const std::string& key, Value value) {
  if (const double* d = std::get_if<double>(&value); d && !std::isfinite(*d)) return Future<bool>::value(false);
  values_[key] = std::move(value);
  return persist();
}

Future<bool> PreferencesStore::setString(const std::string& key, std::string value) { return set(key, std::move(value)); }
Future<bool> PreferencesStore::setBool(const std::string& key, bool value) { return set(key, value); }
Future<bool> PreferencesStore::setInt(const std::string& key, std::int64_t value) { return set(key, value); }
Future<bool> PreferencesStore::setDouble(const std::string& key, double value) { return set(key, value); }
Future<bool> PreferencesStore::setStringList(const std::string& key, StringList value) {
  return set(key, std::move(value));
}

Future<bool> PreferencesStore::remove(const std::string& key) {
  values_.erase(key);
  return persist();
}

Future<bool> PreferencesStore::clear() {
  values_.clear();
  return persist();
}

Future<bool> PreferencesStore::persist() {
  if (!file_) return Future<bool>::value(true);
  Completer<bool> done;
  flush_->waiting.push_back(done);
  startFlush();
  return done.future();
}

// One write at a time; writes made meanwhile share the next one.
void PreferencesStore::startFlush() {
  if (flush_->inFlight || flush_->waiting.empty()) return;
  flush_->inFlight = true;
  std::vector<Completer<bool>> batch;
  batch.swap(flush_->waiting);
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [k, v] : values_) doc[k] = valueToJson(v);
  WriteJob job{*file_, doc.dump()};
  auto self = shared_from_this();
  runInWorker<bool, WriteJob>(std::function<bool(WriteJob)>(writeAtomically), std::move(job))
      .catchError([](std::exception_ptr error) {
        recordError(error, StackTrace{}, std::string("PreferencesStore.write"));
        return false;
      })
      .then([self, batch = std::move(batch)](bool ok) mutable {
        for (auto& c : batch) c.complete(ok);
        self->flush_->inFlight = false;
        self->startFlush();
      })
      .ignore();
}

}  // namespace tess::app
