#include "tess/app/core/utils/recent_note_ledger.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tess::app {

std::vector<RecentNoteLedger::Entry> RecentNoteLedger::parse(const std::optional<std::string>& stored) {
  std::vector<Entry> out;
  if (!stored || stored->size() > 64 * 1024) return out;
  const auto list = nlohmann::json::parse(*stored, nullptr, false);
  if (!list.is_array()) return out;
  for (const auto& e : list) {
    if (!e.is_object() || !e.contains("key") || !e["key"].is_string() || !e.contains("note_id") || !e["note_id"].is_string() ||
        !e.contains("ts") || !e["ts"].is_number_integer())
      continue;
    out.push_back({e["key"].get<std::string>(), e["note_id"].get<std::string>(), e["ts"].get<std::int64_t>()});
  }
  return out;
}

std::string RecentNoteLedger::serialise(const std::vector<Entry>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : entries) list.push_back({{"key", e.key}, {"note_id", e.noteId}, {"ts", e.ts}});
  return list.dump();
}

std::vector<RecentNoteLedger::Entry> RecentNoteLedger::record(std::vector<Entry> entries, const std::string& key,
                                                              const std::string& noteId, std::int64_t nowMs) {
  std::erase_if(entries, [nowMs](const Entry& e) { return nowMs - e.ts > windowMs || e.ts > nowMs; });
  entries.push_back({key, noteId, nowMs});
  if (entries.size() > maxEntries) entries.erase(entries.begin(), entries.end() - maxEntries);
  return entries;
}

std::optional<std::string> RecentNoteLedger::newestFor(const std::vector<Entry>& entries, const std::string& key, std::int64_t nowMs) {
  const Entry* best = nullptr;
  for (const auto& e : entries) {
    if (e.key != key || nowMs - e.ts > windowMs || e.ts > nowMs) continue;
    if (!best || e.ts >= best->ts) best = &e;
  }
  if (!best) return std::nullopt;
  return best->noteId;
}

}  // namespace tess::app
