/*
 * Turns a query and filters into paged note searches and keeps the visible search state. Changes
 * to that state go through publish, which stores the new state and tells the listener. search and
 * applyFilters fetch a first page and replace the results, while loadMore appends to them. A
 * shared generation counter, raised for each new first page, lets an answer that arrives too late
 * be recognised and dropped. The free functions translate filters into backend types and local
 * calendar days into time ranges.
 */
#include "tess/app/features/notes/providers/notes_search.hpp"

#include "tess/app/core/logging/events/note_search_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"

#include <algorithm>
#include <ctime>

namespace tess::app {

namespace {

// These durations are in microseconds, the unit of microsecondsSinceEpoch.
constexpr std::int64_t kSearchSecond = 1'000'000;
constexpr std::int64_t kDay = 86'400 * kSearchSecond;
constexpr std::int64_t kMillisecond = 1'000;

// Blanks inside the text stay: "  a b " becomes "a b". Text of blanks alone becomes empty, which
// the callers treat as no query.
std::string trimmed(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::tm localParts(DateTime t) {
  std::time_t secs = static_cast<std::time_t>(t.microsecondsSinceEpoch / kSearchSecond);
  // Division rounds toward zero, so a time before 1970 with a fraction would land a second late:
  // -1,500,000 gives -1 and is corrected to -2.
  if (t.microsecondsSinceEpoch < 0 && t.microsecondsSinceEpoch % kSearchSecond) --secs;
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

DateTime localDate(int year, int month, int day, int h = 0, int m = 0, int s = 0, int millis = 0) {
  std::tm tm{};
  // The parameters are calendar values, while tm counts years from 1900 and months from 0.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  // A negative value makes mktime work out whether daylight saving applies on that date; 0 would
  // force standard time.
  tm.tm_isdst = -1;
  return DateTime::fromMicrosecondsSinceEpoch(static_cast<std::int64_t>(std::mktime(&tm)) * kSearchSecond + millis * 1000, false);
}

DateTime midnightOf(DateTime t) {
  std::tm tm = localParts(t);
  return localDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

DateTime endOfDay(DateTime t) {
  std::tm tm = localParts(t);
  return localDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, 23, 59, 59, 999);
}

DateTime minus(DateTime t, std::int64_t micros) { return DateTime::fromMicrosecondsSinceEpoch(t.microsecondsSinceEpoch - micros, false); }

}  // namespace

std::string sortKey(SearchSortMode mode) {
  switch (mode) {
    case SearchSortMode::oldestFirst: return "date_asc";
    case SearchSortMode::alphabetical: return "alphabetical";
    // Covers newestFirst and any value not listed above.
    default: return "date_desc";
  }
}

std::vector<std::string> resolvedBackendTypes(FilterCategory c) {
  switch (c) {
    case FilterCategory::audioRecording: return {"audio_recording"};
    // One category can stand for several backend types, which is why a list is returned.
    case FilterCategory::youtubeVideoLink: return {"youtube_video_link", "video_link"};
    case FilterCategory::text: return {"text"};
    case FilterCategory::podcastEpisode: return {"podcast_episode"};
    case FilterCategory::image: return {"image"};
    case FilterCategory::audioVideo: return {"audio_video"};
    case FilterCategory::document: return {"document"};
    case FilterCategory::meeting: return {"meeting_recording"};
  }
  return {};
}

const std::vector<std::string>& allBackendTypes() {
  // Must hold each type that resolvedBackendTypes can return, so a new category has to be added in
  // both places.
  static const std::vector<std::string> all{"audio_recording", "youtube_video_link", "video_link", "text", "podcast_episode",
                                            "image", "audio_video", "document", "meeting_recording"};
  return all;
}

// No value means no date limit; that is the answer for allTime and for a custom range with either
// end missing. Open periods such as thisWeek end at now.
std::optional<DateRange> dateRangeFor(DateFilter filter, DateTime now, std::optional<DateTime> customStart,
                                      std::optional<DateTime> customEnd) {
  const DateTime today = midnightOf(now);
  const std::tm parts = localParts(now);
  // tm_wday has Sunday as 0; making it 7 lets weeks start on Monday. On a Wednesday weekday is 3,
  // so weekStart lies two days before today.
  const int weekday = parts.tm_wday == 0 ? 7 : parts.tm_wday;
  const DateTime weekStart = minus(today, (weekday - 1) * kDay);
  const DateTime monthStart = localDate(parts.tm_year + 1900, parts.tm_mon + 1, 1);
  switch (filter) {
    case DateFilter::allTime: return std::nullopt;
    case DateFilter::today: return DateRange{today, now};
    case DateFilter::yesterday: {
      DateTime start = minus(today, kDay);
      return DateRange{start, endOfDay(start)};
    }
    case DateFilter::thisWeek: return DateRange{weekStart, now};
    // Closed periods end on their last millisecond (as yesterday and custom days do), so a note
    // of the period's final second is not lost between two ranges.
    case DateFilter::lastWeek: return DateRange{minus(weekStart, 7 * kDay), minus(weekStart, kMillisecond)};
    case DateFilter::thisMonth: return DateRange{monthStart, now};
    case DateFilter::lastMonth: {
      // Stepping back from the first of this month lands in the previous one whatever its length.
      // In March 2024 the end is 29 February 23:59:59.999 and the start 1 February; in January the
      // step also changes the year.
      DateTime end = minus(monthStart, kMillisecond);
      std::tm e = localParts(end);
      return DateRange{localDate(e.tm_year + 1900, e.tm_mon + 1, 1), end};
    }
    case DateFilter::lastYear:
      return DateRange{localDate(parts.tm_year + 1900 - 1, 1, 1), minus(localDate(parts.tm_year + 1900, 1, 1), kMillisecond)};
    case DateFilter::custom:
      if (!customStart || !customEnd) return std::nullopt;
      // The last day counts in full, up to its final millisecond, while the start is used exactly
      // as given.
      return DateRange{*customStart, endOfDay(*customEnd)};
  }
  return std::nullopt;
}

NotesSearchController::NotesSearchController(Dependencies deps) : deps_(std::move(deps)) {
  if (!deps_.now) deps_.now = [] { return DateTime::now(); };
  if (deps_.readRecentSearches) state_.recentSearches = deps_.readRecentSearches();
}

void NotesSearchController::publish(NotesSearchState next) {
  // The state is replaced before the listener runs, so a listener that calls back into the
  // controller meets the new state.
  state_ = std::move(next);
  if (listener_) listener_(state_);
}

SearchNotesArgs NotesSearchController::request(const std::string& query, std::int64_t offset, TypesRule rule) const {
  SearchNotesArgs args;
  args.query = query;
  args.sortBy = sortKey(state_.sortMode);
  args.offset = offset;
  // Chosen categories win under either rule. With none chosen, all types are listed only for
  // filtersOrMore with an empty query; otherwise types stays unset.
  if (!state_.selectedCategories.empty()) {
    std::vector<std::string> types;
    for (FilterCategory c : state_.selectedCategories) {
      for (auto& t : resolvedBackendTypes(c)) types.push_back(std::move(t));
    }
    args.types = std::move(types);
  } else if (rule == TypesRule::filtersOrMore && state_.searchQuery.empty()) {
    args.types = allBackendTypes();
  }
  if (auto range = dateRangeFor(state_.dateFilter, deps_.now(), state_.customStartDate, state_.customEndDate)) {
    args.startDate = range->start;
    args.endDate = range->end;
  }
  return args;
}

Future<void> NotesSearchController::firstPage(std::string query, TypesRule rule, bool record) {
  const SearchNotesArgs args = request(query, 0, rule);
  // If search 4 is waiting when search 5 starts, the counter reads 5 when the answer to 4 arrives,
  // and that answer is dropped.
  const std::uint64_t generation = ++*generation_;
  // Held weakly, so a waiting request does not keep the counter alive. If the lock fails, the
  // counter has gone along with the controller, and no member may be touched.
  std::weak_ptr<std::uint64_t> gen = generation_;
  SearchNotesResult result = co_await deps_.repository()->searchNotes(args);
  auto g = gen.lock();
  if (!g || *g != generation) co_return;
  // Copied after the wait, not before, so that changes made to the filters meanwhile are not
  // overwritten.
  NotesSearchState next = state_;
  next.isSearching = false;
  if (result.error) {
    if (deps_.logEvent) {
      const LoggingEvent failed = NoteSearchEvents::searchFailed(*result.error);
      deps_.logEvent(failed.name(), failed.parametersOrEmpty());
    }
    // Earlier results stay in place on an error.
    next.error = result.error;
    publish(std::move(next));
    co_return;
  }
  if (deps_.logEvent) {
    const LoggingEvent completed = NoteSearchEvents::searchCompleted(static_cast<std::int64_t>(result.notes.size()), result.total,
                                                                     state_.hasActiveFilters());
    deps_.logEvent(completed.name(), completed.parametersOrEmpty());
  }
  next.searchResults = std::move(result.notes);
  next.hasMore = result.hasMore;
  next.total = result.total;
  publish(std::move(next));
  // Only a search that succeeded reaches this point, so failed queries do not enter the recent
  // list.
  if (record) recordRecent(query);
}

Future<void> NotesSearchController::search(const std::string& query) {
  const std::string q = trimmed(query);
  // Blank text clears the search only when no filter is active; with one, an empty query is still
  // sent.
  if (q.empty() && !state_.hasActiveFilters()) {
    clearSearch();
    return Future<void>::value();
  }
  NotesSearchState next = state_;
  next.searchQuery = q;
  next.isSearching = true;
  next.error.reset();
  // Published before the request goes out, so the listener can show progress at once.
  publish(std::move(next));
  return firstPage(q, TypesRule::search, true);
}

Future<void> NotesSearchController::applyFilters() {
  if (state_.selectedCategories.empty() && state_.searchQuery.empty() && state_.dateFilter == DateFilter::allTime &&
      state_.sortMode == SearchSortMode::newestFirst) {
    // Makes a pending answer stale; otherwise it would refill the list that is cleared here.
    ++*generation_;
    NotesSearchState next = state_;
    next.searchResults.clear();
    next.hasMore = false;
    next.total = 0;
    next.error.reset();
    publish(std::move(next));
    return Future<void>::value();
  }
  NotesSearchState next = state_;
  next.isSearching = true;
  next.error.reset();
  publish(std::move(next));
  // Passes false because changing a filter should not reorder the recent searches.
  return firstPage(state_.searchQuery, TypesRule::filtersOrMore, false);
}

Future<void> NotesSearchController::loadMore() {
  // isSearching also acts as a lock: a second call during a fetch would ask for the same offset
  // and append the same notes twice.
  if (state_.isSearching || !state_.hasMore || !state_.isSearchActive()) co_return;
  const SearchNotesArgs args =
      request(state_.searchQuery, static_cast<std::int64_t>(state_.searchResults.size()), TypesRule::filtersOrMore);
  NotesSearchState loading = state_;
  loading.isSearching = true;
  publish(std::move(loading));
  // Read but not raised, because a further page belongs to the current search. A new first page
  // raises it and so makes this answer stale.
  const std::uint64_t generation = *generation_;
  std::weak_ptr<std::uint64_t> gen = generation_;
  SearchNotesResult result = co_await deps_.repository()->searchNotes(args);
  auto g = gen.lock();
  if (!g || *g != generation) co_return;
  NotesSearchState next = state_;
  next.isSearching = false;
  if (result.error) {
    next.error = result.error;
  } else {
    for (auto& n : result.notes) next.searchResults.push_back(std::move(n));
    next.hasMore = result.hasMore;
  }
  publish(std::move(next));
}

void NotesSearchController::setCategories(std::set<FilterCategory> categories) {
  // The filter setters only change the state; applyFilters has to be called to fetch matching
  // notes.
  NotesSearchState next = state_;
  next.selectedCategories = std::move(categories);
  publish(std::move(next));
}

void NotesSearchController::setSortMode(SearchSortMode mode) {
  NotesSearchState next = state_;
  next.sortMode = mode;
  publish(std::move(next));
}

void NotesSearchController::setDateFilter(DateFilter filter, std::optional<DateTime> customStart,
                                          std::optional<DateTime> customEnd) {
  NotesSearchState next = state_;
  next.dateFilter = filter;
  // Custom dates are dropped for other filters, so old ones cannot return later.
  next.customStartDate = filter == DateFilter::custom ? customStart : std::nullopt;
  next.customEndDate = filter == DateFilter::custom ? customEnd : std::nullopt;
  publish(std::move(next));
}

void NotesSearchController::clearAllFilters() {
  // The query and the results stay as they are; only categories, order and dates go back to their
  // defaults.
  NotesSearchState next = state_;
  next.selectedCategories.clear();
  next.sortMode = SearchSortMode::newestFirst;
  next.dateFilter = DateFilter::allTime;
  next.customStartDate.reset();
  next.customEndDate.reset();
  publish(std::move(next));
}

void NotesSearchController::clearSearch() {
  // Raised first, so that a pending answer cannot bring the old results back. The state then
  // starts afresh, with the recent searches alone carried over.
  ++*generation_;
  NotesSearchState next;
  next.recentSearches = state_.recentSearches;
  publish(std::move(next));
}

void NotesSearchController::clearSearchQuery() {
  NotesSearchState next = state_;
  next.searchQuery.clear();
  next.searchResults.clear();
  next.hasMore = false;
  next.total = 0;
  next.error.reset();
  publish(std::move(next));
}

void NotesSearchController::removeRecentSearch(const std::string& query) {
  NotesSearchState next = state_;
  std::erase(next.recentSearches, query);
  // Copied before next is moved into publish, since the list is still needed for storing.
  auto list = next.recentSearches;
  publish(std::move(next));
  if (deps_.storeRecentSearches) deps_.storeRecentSearches(std::move(list));
}

void NotesSearchController::recordRecent(const std::string& query) {
  const std::string q = trimmed(query);
  if (q.empty()) return;
  // The newest query goes first and an older copy of it is skipped: recording a over b, a, c gives
  // a, b, c. Once maxRecentSearches is reached, the oldest entries fall off.
  std::vector<std::string> list{q};
  for (const auto& s : state_.recentSearches) {
    if (s != q && list.size() < maxRecentSearches) list.push_back(s);
  }
  NotesSearchState next = state_;
  next.recentSearches = list;
  publish(std::move(next));
  if (deps_.storeRecentSearches) deps_.storeRecentSearches(std::move(list));
}

}  // namespace tess::app
