// The notes search state: which types and dates each request sends, paging offsets, recent
// searches, and failures that keep the results.
#include "notes_test_support.hpp"

#include "tess/app/features/notes/providers/notes_search.hpp"

namespace tess::app::test {
namespace {

// Drives one NotesSearchController through searches, paging, filters and recent-search edits
// against a scripted searchNotes function. Tests read back the last request through sent(), the
// saved recent searches in stored_ and the logged event names in events_. Controller state carries
// over between the steps of a test, so their order matters. The date range test stands apart and
// calls dateRangeFor directly with a fixed current time.
class NotesSearchTest : public NotesFixture {
 protected:
  NotesSearchTest() {
    fake_->on("searchNotes", [this](const Json& d) {
      // A test that sets reply_ replaces the paged answer for later requests; while it is null,
      // the handler makes up pages of 20 from a total of 45.
      if (!reply_.is_null()) return reply_;
      const auto offset = d.value("offset", 0);
      Json notes = Json::array();
      for (int i = 0; i < 20; ++i) notes.push_back(noteMap("s" + std::to_string(offset + i), "u1", "Hit"));
      return Json{{"success", true}, {"notes", notes}, {"total", 45}, {"hasMore", offset + 20 < 45}};
    });
  }
  // Needs at least one call already made, since back() on an empty list is undefined.
  const Json& sent() const { return fake_->calls().back().data; }

  Json reply_;
  std::vector<std::string> stored_;
  std::vector<std::string> events_;
  // Declared last, so the members its callbacks write to are built before it and destroyed after
  // it.
  NotesSearchController search_{NotesSearchController::Dependencies{
      [this] { return repo_; }, [] { return std::vector<std::string>{"old"}; },
      [this](std::vector<std::string> l) { stored_ = std::move(l); },
      [this](const std::string& name, nlohmann::ordered_json) { events_.push_back(name); }, {}}};
};

TEST_F(NotesSearchTest, TypesFollowTheOperationAndPagesFollowTheResultsHeld) {
  settle(search_.search("  budget "));
  // The surrounding blanks are trimmed before the request is sent.
  EXPECT_EQ(sent()["query"], "budget");
  EXPECT_FALSE(sent().contains("types"));
  EXPECT_EQ(search_.state().searchResults.size(), 20u);
  settle(search_.loadMore());
  EXPECT_EQ(sent()["offset"], 20);
  settle(search_.loadMore());
  EXPECT_EQ(sent()["offset"], 40);
  // The page at offset 40 reports no more, because 40 + 20 is not below 45; the next loadMore must
  // then send nothing.
  EXPECT_FALSE(search_.state().hasMore);
  const auto calls = fake_->calls().size();
  settle(search_.loadMore());
  EXPECT_EQ(fake_->calls().size(), calls);

  search_.setCategories({FilterCategory::youtubeVideoLink});
  settle(search_.search("budget"));
  // One category can stand for several wire types, here two.
  EXPECT_EQ(sent()["types"], Json::array({"youtube_video_link", "video_link"}));

  // A date filter alone: applyFilters sends all nine types and the range.
  search_.clearSearch();
  search_.setDateFilter(DateFilter::lastWeek);
  settle(search_.applyFilters());
  EXPECT_EQ(sent()["types"].size(), 9u);
  EXPECT_TRUE(sent().contains("startDate") && sent().contains("endDate"));
  // Nothing at all: emptied without a request.
  search_.clearAllFilters();
  const auto before = fake_->calls().size();
  settle(search_.applyFilters());
  EXPECT_EQ(fake_->calls().size(), before);
  EXPECT_TRUE(search_.state().searchResults.empty());
}

TEST_F(NotesSearchTest, RecentSearchesAndFailures) {
  for (const char* q : {"a", "b", "a", "A"}) settle(search_.search(q));
  // Repeating "a" moves it to the front instead of adding it twice, while "A" counts as a
  // different search because case matters.
  EXPECT_EQ(search_.state().recentSearches, (std::vector<std::string>{"A", "a", "b", "old"}));
  for (const char* q : {"c", "d"}) settle(search_.search(q));
  // The saved list holds five entries: "c" fills it and "d" pushes out "old".
  EXPECT_EQ(stored_, (std::vector<std::string>{"d", "c", "A", "a", "b"}));

  reply_ = Json{{"success", false}, {"error", "index busy"}};
  settle(search_.search("e"));
  EXPECT_EQ(search_.state().error, "index busy");
  EXPECT_EQ(search_.state().searchResults.size(), 20u);  // the earlier results stay
  // The failed search for "e" is not remembered, so "d" stays in front.
  EXPECT_EQ(stored_.front(), "d");
  EXPECT_EQ(events_.back(), "note_search_failed");

  search_.removeRecentSearch("a");
  // Removal matches case too: "a" goes and "A" stays.
  EXPECT_EQ(stored_, (std::vector<std::string>{"d", "c", "A", "b"}));
  // Blanks with no filter: back to the start, keeping the recent searches.
  settle(search_.search("   "));
  EXPECT_TRUE(search_.state().searchQuery.empty());
  EXPECT_EQ(search_.state().recentSearches.size(), 4u);
}

TEST(DateRangeTest, RangesInLocalTime) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // tm counts years from 1900 and months from 0. timegm reads the fields as UTC, which equals
  // local time only because TZ was set to UTC above.
  auto at = [](int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return DateTime::fromMicrosecondsSinceEpoch(static_cast<std::int64_t>(timegm(&tm)) * 1'000'000, false);
  };
  // A closed period ends on its last millisecond, leaving no gap before the next one.
  auto lastMillisecondOf = [&](int y, int mo, int d) {
    return DateTime::fromMicrosecondsSinceEpoch(at(y, mo, d, 23, 59, 59).microsecondsSinceEpoch + 999'000, false);
  };
  const DateTime monday = at(2026, 1, 5, 15, 30);  // a Monday in January
  // On a Monday the week starts that same day at midnight, not seven days earlier.
  EXPECT_EQ(dateRangeFor(DateFilter::thisWeek, monday)->start, at(2026, 1, 5));
  auto lastMonth = *dateRangeFor(DateFilter::lastMonth, monday);
  // Going back a month from January must also step back a year.
  EXPECT_EQ(lastMonth.start, at(2025, 12, 1));
  EXPECT_EQ(lastMonth.end, lastMillisecondOf(2025, 12, 31));
  auto lastYear = *dateRangeFor(DateFilter::lastYear, monday);
  EXPECT_EQ(lastYear.start, at(2025, 1, 1));
  EXPECT_EQ(lastYear.end, lastMillisecondOf(2025, 12, 31));
  auto yesterday = *dateRangeFor(DateFilter::yesterday, monday);
  EXPECT_EQ(yesterday.start, at(2026, 1, 4));
  EXPECT_EQ(yesterday.end.microsecondsSinceEpoch, at(2026, 1, 4, 23, 59, 59).microsecondsSinceEpoch + 999'000);
  // A custom filter with a start but no end gives no range.
  EXPECT_FALSE(dateRangeFor(DateFilter::custom, monday, monday, std::nullopt));
  EXPECT_FALSE(dateRangeFor(DateFilter::allTime, monday));
}

}  // namespace
}  // namespace tess::app::test
