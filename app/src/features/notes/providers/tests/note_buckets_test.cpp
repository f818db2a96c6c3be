// Date buckets in local time and the notes each filter groups.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "tess/app/features/notes/providers/note_buckets.hpp"

namespace tess::app::test {
namespace {

// Builds a time from local calendar fields with a month counted from 1. mktime reads the process
// time zone, so the zone has to be set before this is called. The -1 lets mktime work out whether
// daylight saving applies on that date; a fixed value could shift summer dates by an hour. The
// default of noon keeps a case away from midnight.
DateTime at(int y, int mo, int d, int h = 12) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_isdst = -1;
  return DateTime::fromMicrosecondsSinceEpoch(static_cast<std::int64_t>(std::mktime(&tm)) * 1'000'000, false);
}

Note note(const std::string& id, DateTime created, NoteState state = NoteState::completed) {
  Note n;
  n.id = id;
  n.createdAt = created;
  n.state = state;
  return n;
}

// Names the first bucket that holds the note, or "-" when none does.
std::string where(const NoteBuckets& b, const std::string& id) {
  const std::pair<const char*, const std::vector<Note>*> named[] = {
      {"today", &b.today}, {"thisWeek", &b.thisWeek}, {"pastWeek", &b.pastWeek}, {"thisMonth", &b.thisMonth}, {"older", &b.older}};
  for (const auto& [name, list] : named) {
    for (const auto& n : *list) {
      if (n.id == id) return name;
    }
  }
  return "-";
}

TEST(NoteBucketsTest, BucketsFollowTheLocalCalendar) {
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  struct Case {
    DateTime now;
    DateTime created;
    std::string bucket;
  } cases[] = {
      {at(2026, 5, 20), at(2026, 5, 20, 1), "today"},       // Wednesday the 20th
      {at(2026, 5, 20), at(2026, 5, 18), "thisWeek"},       // its Monday
      {at(2026, 5, 20), at(2026, 5, 14), "pastWeek"},
      {at(2026, 5, 20), at(2026, 5, 1), "thisMonth"},
      {at(2026, 5, 20), at(2026, 4, 28), "older"},
      {at(2026, 5, 18), at(2026, 5, 11, 0), "pastWeek"},    // on a Monday: last Monday 00:00
      {at(2026, 5, 18), at(2026, 5, 17, 23), "pastWeek"},
      {at(2026, 7, 3), at(2026, 6, 30), "thisWeek"},        // Friday the 3rd, Tuesday before
      {at(2026, 7, 2), at(2026, 6, 25), "pastWeek"},        // Thursday the 2nd, previous Thursday
      {at(2026, 5, 20), at(2026, 5, 22), "older"},          // after the current day
  };
  for (const auto& c : cases) {
    // For Wednesday 20 May the week starts on Monday the 18th and the past week covers the 11th to
    // the 17th. The 1st is earlier but in the same month; 28 April is neither. Weeks win over
    // months: on 3 July the week began on 29 June, so 30 June is "thisWeek".
    EXPECT_EQ(where(groupIntoBuckets({note("x", c.created)}, c.now), "x"), c.bucket)
        << c.now.toIso8601String() << " / " << c.created.toIso8601String();
  }
  NoteBuckets b = groupIntoBuckets({note("a", at(2026, 5, 20)), note("u", at(2026, 5, 20), NoteState::uploading)}, at(2026, 5, 20));
  // The uploading note doesn't count as successful.
  EXPECT_EQ(b.successfulCount(), 1u);
}

TEST(NoteBucketsTest, FiltersChooseTheNotesAndLogTheirType) {
  std::vector<Note> listed{note("a", at(2026, 5, 3)), note("b", at(2026, 5, 1))};
  std::vector<Note> shared{note("s", at(2026, 5, 2)), note("a", at(2026, 5, 3))};
  NotesFilterState all;
  auto ids = [](const std::optional<std::vector<Note>>& ns) {
    std::string out;
    for (const auto& n : *ns) out += n.id;
    return out;
  };
  // With no shared notes the listed ones come back as they are.
  EXPECT_EQ(ids(notesToGroup(all, listed, {})), "ab");
  // "a" is in both lists and appears once. The merged result runs newest first: the 3rd, the 2nd,
  // the 1st.
  EXPECT_EQ(ids(notesToGroup(all, listed, shared)), "asb");
  // Until the user's own notes are there the unfiltered list has no result, even with shared notes
  // at hand.
  EXPECT_FALSE(notesToGroup(all, std::nullopt, shared));
  // The shared filter doesn't need the user's own notes and sorts what it gets.
  EXPECT_EQ(ids(notesToGroup(NotesFilterState{FilterType::shared}, std::nullopt, shared)), "as");

  std::vector<std::string> logged;
  int published = 0;
  NotesFilterController filter([&](const std::string& name, nlohmann::ordered_json p) {
    logged.push_back(name + " " + p["filter_type"].get<std::string>() + (p["has_folder"].get<bool>() ? " folder" : ""));
  });
  filter.onChange([&](const NotesFilterState&) { ++published; });
  filter.fetchFolder("f1");
  filter.fetchFavorites();
  filter.fetchFavorites();
  // Choosing favourites twice publishes and logs twice; an unchanged filter isn't skipped.
  EXPECT_EQ(published, 3);
  EXPECT_TRUE(filter.state().isFavorites());
  EXPECT_EQ(logged, (std::vector<std::string>{"note_list_filter_changed FOLDER folder", "note_list_filter_changed FAVORITES",
                                              "note_list_filter_changed FAVORITES"}));
}

}  // namespace
}  // namespace tess::app::test
