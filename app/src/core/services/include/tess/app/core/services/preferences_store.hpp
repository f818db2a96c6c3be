#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "tess/runtime/future.hpp"

namespace tess::app {

// The device's key-value preferences: strings, booleans, 64-bit integers, reals and string
// lists under string keys, kept in one JSON file in the data folder. The file is read into
// memory when the store opens, so reads are synchronous; a write changes the in-memory copy at
// once and its future completes when the file has been replaced (written to a temporary file,
// flushed to disk, renamed over the old one), with false when that failed. A file that cannot be
// read is kept aside under a ".corrupt-<ms>" name and the store starts empty (reported, never
// fatal).
class PreferencesStore : public std::enable_shared_from_this<PreferencesStore> {
 public:
  using StringList = std::vector<std::string>;
  using Value = std::variant<std::string, bool, std::int64_t, double, StringList>;

  static constexpr const char* defaultFileName = "shared_preferences.json";

  // Opens (or creates on first write) the store kept in `file`.
  static Future<std::shared_ptr<PreferencesStore>> open(std::filesystem::path file);
  // A store that lives only in memory (tests, previews).
  static std::shared_ptr<PreferencesStore> inMemory(std::map<std::string, Value> initial = {});

  std::optional<Value> get(const std::string& key) const;
  // Typed reads: nothing when the key is absent or holds another type.
  std::optional<std::string> getString(const std::string& key) const;
  std::optional<bool> getBool(const std::string& key) const;
  std::optional<std::int64_t> getInt(const std::string& key) const;
  std::optional<double> getDouble(const std::string& key) const;
  std::optional<StringList> getStringList(const std::string& key) const;
  bool containsKey(const std::string& key) const;
  std::set<std::string> getKeys() const;

  Future<bool> set(const std::string& key, Value value);
  Future<bool> setString(const std::string& key, std::string value);
  Future<bool> setBool(const std::string& key, bool value);
  Future<bool> setInt(const std::string& key, std::int64_t value);
  Future<bool> setDouble(const std::string& key, double value);
  Future<bool> setStringList(const std::string& key, StringList value);
  Future<bool> remove(const std::string& key);
  Future<bool> clear();

  const std::optional<std::filesystem::path>& file() const { return file_; }

  PreferencesStore(std::optional<std::filesystem::path> file, std::map<std::string, Value> values);
  ~PreferencesStore();

 private:
  Future<bool> persist();
  void startFlush();

  std::optional<std::filesystem::path> file_;
  std::map<std::string, Value> values_;
  struct Flush;
  std::unique_ptr<Flush> flush_;
};

}  // namespace tess::app
