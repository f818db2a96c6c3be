/*
 * Holds the data and the controller behind a filtered, paged search. The controller owns one state
 * value, which callers read through a const reference and change only through its methods; a
 * single listener can be registered to follow it. The state's own getters work out from the query,
 * categories, dates and sort order whether a search is in effect. Storage, clock, event log and
 * repository are passed in as functions, so the controller names no concrete source for them.
 */
#pragma once
// The search across the user's notes: the query and filters become one request of the back end's
// search per page; the state keeps the pages, the filters, the last error and the five most
// recent queries (preference "recent_searches").
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/runtime/future.hpp"

namespace tess::app {

enum class SearchSortMode { newestFirst, oldestFirst, alphabetical };
std::string sortKey(SearchSortMode mode);

enum class FilterCategory { audioRecording, youtubeVideoLink, text, podcastEpisode, image, audioVideo, document, meeting };
// The result is a list because one category can stand for several back-end type names; do not
// assume a one-to-one mapping.
std::vector<std::string> resolvedBackendTypes(FilterCategory category);
const std::vector<std::string>& allBackendTypes();

enum class DateFilter { allTime, today, yesterday, thisWeek, lastWeek, thisMonth, lastMonth, lastYear, custom };

struct DateRange {
  DateTime start;
  DateTime end;
  bool operator==(const DateRange&) const = default;
};
// The range of a date filter at `now` in local time; none for allTime or an incomplete custom range.
std::optional<DateRange> dateRangeFor(DateFilter filter, DateTime now, std::optional<DateTime> customStart = std::nullopt,
                                      std::optional<DateTime> customEnd = std::nullopt);

struct NotesSearchState {
  std::string searchQuery;
  std::set<FilterCategory> selectedCategories;
  std::vector<Note> searchResults;
  bool isSearching = false;
  bool hasMore = false;
  std::int64_t total = 0;
  std::optional<std::string> error;
  SearchSortMode sortMode = SearchSortMode::newestFirst;
  DateFilter dateFilter = DateFilter::allTime;
  std::optional<DateTime> customStartDate;
  std::optional<DateTime> customEndDate;
  std::vector<std::string> recentSearches;

  bool hasTypeFilters() const { return !selectedCategories.empty(); }
  // A changed sort order counts as a filter here, though it hides no notes. A custom date filter
  // counts as well, even with only one date set, when dateRangeFor gives no range.
  bool hasActiveFilters() const {
    return hasTypeFilters() || dateFilter != DateFilter::allTime || sortMode != SearchSortMode::newestFirst;
  }
  // An empty query can still be an active search: with no text, no categories and all time,
  // choosing alphabetical makes this true.
  bool isSearchActive() const { return !searchQuery.empty() || hasActiveFilters(); }
  // Compares the whole result list note by note, so its cost grows with the pages loaded.
  bool operator==(const NotesSearchState&) const = default;
};

class NotesSearchController {
 public:
  static constexpr std::size_t maxRecentSearches = 5;
  struct Dependencies {
    std::function<std::shared_ptr<const NotesRepository>()> repository;
    std::function<std::vector<std::string>()> readRecentSearches;
    std::function<void(std::vector<std::string>)> storeRecentSearches;
    std::function<void(const std::string& name, nlohmann::ordered_json params)> logEvent;
    std::function<DateTime()> now;
  };

  explicit NotesSearchController(Dependencies deps);
  const NotesSearchState& state() const { return state_; }
  // There is one slot: a second call replaces the first listener. The current state is not sent on
  // registration, so read state() for the starting value.
  void onChange(std::function<void(const NotesSearchState&)> listener) { listener_ = std::move(listener); }

  Future<void> search(const std::string& query);
  Future<void> applyFilters();
  Future<void> loadMore();
  // The setters return nothing to wait on, unlike search, applyFilters and loadMore.
  void setCategories(std::set<FilterCategory> categories);
  void setSortMode(SearchSortMode mode);
  void setDateFilter(DateFilter filter, std::optional<DateTime> customStart = std::nullopt,
                     std::optional<DateTime> customEnd = std::nullopt);
  void clearAllFilters();
  void clearSearch();
  void clearSearchQuery();
  void removeRecentSearch(const std::string& query);

 private:
  enum class TypesRule { search, filtersOrMore };
  SearchNotesArgs request(const std::string& query, std::int64_t offset, TypesRule rule) const;
  // The query is taken by value, so the request does not depend on the caller's string staying
  // alive.
  Future<void> firstPage(std::string query, TypesRule rule, bool recordRecent);
  void publish(NotesSearchState next);
  void recordRecent(const std::string& query);

  Dependencies deps_;
  NotesSearchState state_;
  std::function<void(const NotesSearchState&)> listener_;
  // Replies of a superseded request are dropped.
  std::shared_ptr<std::uint64_t> generation_ = std::make_shared<std::uint64_t>(0);
};

}  // namespace tess::app
