/*
 * Sorts notes into the date sections of a list and decides which notes go there. notesToGroup
 * picks the notes for the chosen filter, merging shared ones into the full list, and
 * groupIntoBuckets splits them by local calendar days. Times are microseconds since the epoch,
 * while day limits come from the C library in local time.
 */
#include "tess/app/features/notes/providers/note_buckets.hpp"

#include <algorithm>
#include <ctime>
#include <set>

#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"

namespace tess::app {

namespace {

constexpr std::int64_t kSecond = 1'000'000;

std::tm local(std::int64_t micros) {
  // Rounds down for times before 1970, where integer division rounds towards zero: -1,500,000
  // microseconds gives -1 - 1 = -2 seconds.
  std::time_t secs = static_cast<std::time_t>(micros / kSecond - (micros < 0 && micros % kSecond ? 1 : 0));
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

std::int64_t localMidnight(int year, int month0, int day) {
  std::tm tm{};
  tm.tm_year = year;
  tm.tm_mon = month0;
  tm.tm_mday = day;  // mktime carries a day below 1 back into the previous month
  // Lets mktime work out whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm)) * kSecond;
}

void newestFirst(std::vector<Note>& notes) {
  std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
    return a.createdAt.microsecondsSinceEpoch > b.createdAt.microsecondsSinceEpoch;
  });
}

}  // namespace

std::string filterTypeText(FilterType type) {
  switch (type) {
    case FilterType::favorites: return "FAVORITES";
    case FilterType::folder: return "FOLDER";
    case FilterType::shared: return "SHARED";
    default: return "ALL";
  }
}

void NotesFilterController::choose(NotesFilterState next) {
  // The state is set first, so both the log entry and the listener see the new filter.
  state_ = std::move(next);
  if (logEvent_) {
    const LoggingEvent changed = NoteEvents::noteListFilterChanged(filterTypeText(state_.type), state_.folderId.has_value());
    logEvent_(changed.name(), changed.parametersOrEmpty());
  }
  if (listener_) listener_(state_);
}

// Joins the sections in display order, or returns the flat list when sections are not in use.
std::vector<Note> NoteBuckets::allNotes() const {
  if (!useBuckets) return flatList;
  std::vector<Note> out;
  for (const auto* b : {&today, &thisWeek, &pastWeek, &thisMonth, &older}) out.insert(out.end(), b->begin(), b->end());
  return out;
}

std::size_t NoteBuckets::successfulCount() const {
  auto all = allNotes();
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [](const Note& n) { return n.state == NoteState::completed && !isNoteError(n); }));
}

// The first matching test wins. On Wednesday the 17th the week starts on the 15th; without a clock
// change, pastWeek covers the 10th to the 14th and thisMonth the 1st to the 9th.
NoteBuckets groupIntoBuckets(const std::vector<Note>& notes, DateTime now) {
  NoteBuckets b;
  const std::tm t = local(now.microsecondsSinceEpoch);
  // tm_wday counts Sunday as 0; here Sunday becomes 7, so that weeks begin on Monday.
  const int weekday = t.tm_wday == 0 ? 7 : t.tm_wday;
  const std::int64_t todayStart = localMidnight(t.tm_year, t.tm_mon, t.tm_mday);
  const std::int64_t weekStart = localMidnight(t.tm_year, t.tm_mon, t.tm_mday - weekday + 1);
  const std::int64_t monthStart = localMidnight(t.tm_year, t.tm_mon, 1);
  for (const auto& n : notes) {
    const std::int64_t at = n.createdAt.microsecondsSinceEpoch;
    const std::tm c = local(at);
    if (c.tm_year == t.tm_year && c.tm_mon == t.tm_mon && c.tm_mday == t.tm_mday) {
      b.today.push_back(n);
    } else if (weekday != 1 && at >= weekStart && at < todayStart) {
      b.thisWeek.push_back(n);
    } else if (at >= todayStart - 604'800 * kSecond && at < weekStart) {
      b.pastWeek.push_back(n);
    } else if (at < monthStart) {
      b.older.push_back(n);
    } else if (at < weekStart) {
      b.thisMonth.push_back(n);
    } else {
      b.older.push_back(n);
    }
  }
  return b;
}

std::optional<std::vector<Note>> notesToGroup(const NotesFilterState& filter, const std::optional<std::vector<Note>>& listed,
                                              const std::vector<Note>& shared) {
  if (filter.isShared()) {
    auto out = shared;
    newestFirst(out);
    return out;
  }
  // Not loaded yet stays distinct from an empty list. The shared filter above does not need the
  // listed notes.
  if (!listed) return std::nullopt;
  if (!filter.isAll() || shared.empty()) return *listed;
  std::set<std::string> ids;
  for (const auto& n : *listed) ids.insert(n.id);
  auto out = *listed;
  for (const auto& s : shared) {
    // A note present in both lists is kept in its listed form.
    if (!ids.count(s.id)) out.push_back(s);
  }
  newestFirst(out);
  return out;
}

}  // namespace tess::app
