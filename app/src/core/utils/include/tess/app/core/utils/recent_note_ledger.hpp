// The notes made lately from one source (a video, a shared file), kept under a preference as a
// JSON list of {"key", "note_id", "ts" (ms)}: ten minutes of them, at most 20.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tess::app {

class RecentNoteLedger {
 public:
  static constexpr std::int64_t windowMs = 600'000;
  static constexpr std::size_t maxEntries = 20;
  struct Entry {
    std::string key;
    std::string noteId;
    std::int64_t ts = 0;
    bool operator==(const Entry&) const = default;
  };
  // The well-formed entries of a stored list; none for anything else.
  static std::vector<Entry> parse(const std::optional<std::string>& stored);
  static std::string serialise(const std::vector<Entry>& entries);
  // The entries after recording `noteId` for `key` at `nowMs` (stale ones dropped, newest kept).
  static std::vector<Entry> record(std::vector<Entry> entries, const std::string& key, const std::string& noteId, std::int64_t nowMs);
  // The newest note id for `key` within the window.
  static std::optional<std::string> newestFor(const std::vector<Entry>& entries, const std::string& key, std::int64_t nowMs);
};

}  // namespace tess::app
