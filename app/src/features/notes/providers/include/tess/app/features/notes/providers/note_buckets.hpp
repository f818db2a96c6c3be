#pragma once
// The home list's filter (all, favourites, shared, one folder) and the grouping of the listed
// notes into five local-time date buckets.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/note_models/note.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"

namespace tess::app {

enum class FilterType { all, favorites, folder, shared };
// "ALL", "FAVORITES", "FOLDER", "SHARED"
std::string filterTypeText(FilterType type);

struct NotesFilterState {
  FilterType type = FilterType::all;
  std::optional<std::string> folderId;
  SortMode sortMode = SortMode::recent;
  bool isAll() const { return type == FilterType::all; }
  bool isFavorites() const { return type == FilterType::favorites; }
  bool isShared() const { return type == FilterType::shared; }
  bool isSingleFolder() const { return type == FilterType::folder && folderId.has_value(); }
};

// Every call publishes a new state, so listeners hear a repeated choice too.
class NotesFilterController {
 public:
  explicit NotesFilterController(std::function<void(const std::string&, nlohmann::ordered_json)> logEvent = {})
      : logEvent_(std::move(logEvent)) {}
  const NotesFilterState& state() const { return state_; }
  void onChange(std::function<void(const NotesFilterState&)> listener) { listener_ = std::move(listener); }
  void fetchAll() { choose({FilterType::all, std::nullopt}); }
  void fetchFavorites() { choose({FilterType::favorites, std::nullopt}); }
  void fetchShared() { choose({FilterType::shared, std::nullopt}); }
  void fetchFolder(const std::string& folderId) { choose({FilterType::folder, folderId}); }

 private:
  void choose(NotesFilterState next);
  NotesFilterState state_;
  std::function<void(const NotesFilterState&)> listener_;
  std::function<void(const std::string&, nlohmann::ordered_json)> logEvent_;
};

struct NoteBuckets {
  std::vector<Note> today, thisWeek, pastWeek, thisMonth, older;
  std::vector<Note> flatList;
  bool useBuckets = true;
  std::vector<Note> allNotes() const;
  std::size_t successfulCount() const;
  bool operator==(const NoteBuckets&) const = default;
};

// Groups notes by their creation time in local time at `now`; input order is kept per bucket.
NoteBuckets groupIntoBuckets(const std::vector<Note>& notes, DateTime now);

// The notes the buckets show for a filter: the shared notes newest first for `shared`; for
// `all` the list followed by the shared notes it does not hold (newest first when any); else
// the list as it stands. None while the list has no data.
std::optional<std::vector<Note>> notesToGroup(const NotesFilterState& filter, const std::optional<std::vector<Note>>& listed,
                                              const std::vector<Note>& shared);

}  // namespace tess::app
