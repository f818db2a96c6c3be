/*
 * Keeps a short list of recently recorded notes as JSON text and finds the newest one for a key.
 * The functions hold no state: a caller parses the stored text, passes the entries to record or
 * newestFor, and stores what serialise returns.
 */
#include "tess/app/core/utils/recent_note_ledger.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tess::app {

std::vector<RecentNoteLedger::Entry> RecentNoteLedger::parse(const std::optional<std::string>& stored) {
  std::vector<Entry> out;
  // Text over 65536 bytes is treated as an empty ledger without being parsed.
  if (!stored || stored->size() > 64 * 1024) return out;
  // With exceptions turned off, bad JSON yields a discarded value, which the array test then
  // rejects.
  const auto list = nlohmann::json::parse(*stored, nullptr, false);
  if (!list.is_array()) return out;
  for (const auto& e : list) {
    // Malformed entries are skipped one by one, so the others survive.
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
  // An entry dated after now (the clock was set back) has a negative age and stays live.
  std::erase_if(entries, [nowMs](const Entry& e) { return nowMs - e.ts > windowMs; });
  entries.push_back({key, noteId, nowMs});
  // Trimming follows the append and cuts from the front, so the oldest go and the new entry stays.
  if (entries.size() > maxEntries) entries.erase(entries.begin(), entries.end() - maxEntries);
  return entries;
}

// Age is tested again because entries may have expired since the last record call.
std::optional<std::string> RecentNoteLedger::newestFor(const std::vector<Entry>& entries, const std::string& key, std::int64_t nowMs) {
  // Entries are stored oldest first: the last live one with the key is the newest.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (it->key == key && nowMs - it->ts <= windowMs) return it->noteId;
  return std::nullopt;
}

}  // namespace tess::app
