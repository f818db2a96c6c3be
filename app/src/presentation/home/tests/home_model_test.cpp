/*
 * Checks the plain functions behind the home screen by passing values in and comparing results,
 * without building a widget. They cover tabs and bars, date sections, card titles, load errors,
 * time texts, filter periods and folder rows. The helper at gives fixed instants in February and
 * March 2025, and note turns JSON into a Note through Note::fromJson, so a table names only what
 * differs from a completed text note. Tests that use at run under the HomeModel fixture, which
 * holds the local time zone at offset zero while they run.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/features/notes/providers/notes_search.hpp"
#include "tess/app/presentation/home/home_model.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/runtime/errors.hpp"

namespace tess::app {
namespace {

// The texts are looked up on the first call and kept in a static, so the returned reference stays
// valid for later tests.
const AppLocalizations& homeEn() {
  static auto l = lookupAppLocalizations(LocaleTag("en"));
  return *l;
}

// 2025-03-05 (a Wednesday) at the given UTC hour; the tests run in UTC.
DateTime at(int day, int hour, int minute = 0, int month = 3) {
  static const std::int64_t feb1 = 1738368000;  // 2025-02-01T00:00:00Z
  // Month 3 adds the 28 days of February 2025; any other month value is counted as February. For
  // at(5, 12) this gives 28 + 5 - 1 = 32 days after 1 February, which is 5 March.
  std::int64_t days = (month == 3 ? 28 : 0) + day - 1;
  return DateTime::fromMillisecondsSinceEpoch((feb1 + days * 86400 + hour * 3600 + minute * 60) * 1000);
}

// Builds a completed text note whose creation and update times are equal. The stored times are in
// microseconds, hence the factor of 1000 on the milliseconds.
Note note(const std::string& id, DateTime created, nlohmann::ordered_json extra = nlohmann::ordered_json::object()) {
  nlohmann::ordered_json m{{"id", id},
                           {"user_id", "u1"},
                           {"state", "COMPLETED"},
                           {"title", "Note " + id},
                           {"input", {{"type", "text"}, {"content", "x"}}},
                           {"outputs", nlohmann::ordered_json::object()},
                           {"created_at", created.millisecondsSinceEpoch() * 1000},
                           {"updated_at", created.millisecondsSinceEpoch() * 1000}};
  // Keys in extra replace the defaults whole, without merging nested objects, so passing an input
  // or outputs object must give all of it.
  m.update(extra);
  return Note::fromJson(m);
}

// The local time zone is shared by the whole process, so it is set before each test and cleared
// after it. Day and week boundaries would otherwise move with the machine's zone.
class HomeModel : public ::testing::Test {
 protected:
  void SetUp() override { setLocalTimeZone(fixedOffsetTimeZone(0)); }
  void TearDown() override { setLocalTimeZone(nullptr); }
};

TEST_F(HomeModel, TabListSelectionAndPageMoves) {
  // The notes tab needs no flag and is present even with all three off.
  EXPECT_EQ(enabledHomeTabs({false, false, false}), std::vector<HomeTab>{HomeTab::notes});
  EXPECT_EQ(enabledHomeTabs({true, true, true}),
            (std::vector<HomeTab>{HomeTab::notes, HomeTab::todo, HomeTab::calendar, HomeTab::smartChat}));
  // The flags stand for to-do, calendar and chat in that order, and the remaining tabs close up
  // without a gap.
  EXPECT_EQ(enabledHomeTabs({false, false, true}), (std::vector<HomeTab>{HomeTab::notes, HomeTab::smartChat}));
  // A selected tab that is not enabled acts as the notes tab.
  EXPECT_EQ(effectiveHomeTab(HomeTab::calendar, enabledHomeTabs({true, false, false})), HomeTab::notes);
  // Neighbouring pages animate in either direction; a move across two pages jumps, and staying put
  // does nothing.
  EXPECT_EQ(pageMoveFor(0, 1), PageMove::animate);
  EXPECT_EQ(pageMoveFor(2, 1), PageMove::animate);
  EXPECT_EQ(pageMoveFor(0, 2), PageMove::jump);
  EXPECT_EQ(pageMoveFor(1, 1), PageMove::none);
  // Titles: the product name while the first-use state is due.
  EXPECT_EQ(homeAppBarTitle(homeEn(), HomeTab::notes, true), "Tessivane");
  EXPECT_EQ(homeAppBarTitle(homeEn(), HomeTab::notes, false), "Notes");
  EXPECT_EQ(homeAppBarTitle(homeEn(), HomeTab::calendar, false), "Calendar");
}

TEST_F(HomeModel, BottomBarHidesOnChatAndDuringFirstUse) {
  struct Case {
    BottomBarInputs in;
    bool hidden;
  };
  // The chat hides the bar by itself. First use hides it too, unless the user came by a landing
  // page under the control variant, a meeting bot is active or a recording session is running; any
  // one of these brings it back.
  for (const auto& c : std::vector<Case>{
           {{.selected = HomeTab::smartChat}, true},
           {{.selected = HomeTab::notes}, false},
           {{.firstUseDue = true}, true},
           {{.firstUseDue = true, .controlVariantLandingUser = true}, false},
           {{.firstUseDue = true, .meetingBotActive = true}, false},
           {{.firstUseDue = true, .recordingSessionActive = true}, false},
       }) {
    EXPECT_EQ(homeBottomBarHidden(c.in), c.hidden);
  }
}

TEST_F(HomeModel, FirstUseIsDueOnlyForAllNotesWithoutOwnNotes) {
  Note sample = note("s", at(5, 9), {{"is_sample_note", true}});
  Note own = note("o", at(5, 9));
  // The empty filter stands for all notes. A sample note does not count as the user's own, while
  // one own note beside it ends the first-use state.
  EXPECT_TRUE(firstUseDue(true, {}, {}));
  EXPECT_TRUE(firstUseDue(true, {}, {sample}));
  EXPECT_FALSE(firstUseDue(true, {}, {sample, own}));
  // With the first argument false the state is not due, even though the list holds nothing but a
  // sample.
  EXPECT_FALSE(firstUseDue(false, {}, {sample}));
  // An empty favorites list says nothing about whether the user has notes, so the first-use state
  // stays away.
  EXPECT_FALSE(firstUseDue(true, {NotesFilterType::favorites, std::nullopt}, {}));
}

TEST_F(HomeModel, NotesFallIntoDateSectionsNewestFirst) {
  const DateTime wednesday = at(5, 12);
  // The notes go in unordered, so the results also show the sorting. Seen from Wednesday 5 March,
  // this week begins on Monday the 3rd and last week runs from 24 February to 2 March.
  auto b = bucketNotes({note("feb20", at(20, 10, 0, 2)), note("mon", at(3, 8)), note("today1", at(5, 1)),
                        note("sun", at(2, 23)), note("feb27", at(27, 10, 0, 2)), note("today2", at(5, 11))},
                       wednesday);
  auto ids = [](const std::vector<Note>& v) {
    std::vector<std::string> out;
    for (const auto& n : v) out.push_back(n.id);
    return out;
  };
  EXPECT_EQ(ids(b.today), (std::vector<std::string>{"today2", "today1"}));
  EXPECT_EQ(ids(b.thisWeek), std::vector<std::string>{"mon"});
  // The week takes precedence over the month: 27 February and 2 March share a section although
  // they lie in different months.
  EXPECT_EQ(ids(b.pastWeek), (std::vector<std::string>{"sun", "feb27"}));
  // The only March days before this week, the 1st and 2nd, belong to last week, so nothing is left
  // for the month.
  EXPECT_TRUE(b.thisMonth.empty());
  EXPECT_EQ(ids(b.older), std::vector<std::string>{"feb20"});

  // On a Monday nothing is "this week"; earlier days of the month before last week are "this month".
  const DateTime monday = at(24, 12);
  // From Monday 24 March, last week is the 17th to the 23rd, and the 10th falls to the month. The
  // note at midnight sits exactly on the start of today and is counted in it.
  b = bucketNotes({note("sun", at(23, 9)), note("mar10", at(10, 9)), note("mar24", at(24, 0))}, monday);
  EXPECT_EQ(ids(b.today), std::vector<std::string>{"mar24"});
  EXPECT_TRUE(b.thisWeek.empty());
  EXPECT_EQ(ids(b.pastWeek), std::vector<std::string>{"sun"});
  EXPECT_EQ(ids(b.thisMonth), std::vector<std::string>{"mar10"});
}

TEST_F(HomeModel, DateLabelShowsTheTimeAloneForTodayAndTheMonthInTheInterfaceLanguage) {
  // The second argument is the current time; only a note of the same day drops its date.
  EXPECT_EQ(noteDateLabel(at(5, 14, 5), at(5, 20), homeEn()), "14:05");
  EXPECT_EQ(noteDateLabel(at(3, 14, 5), at(5, 20), homeEn()), "3 Mar 2025, 14:05");
  const auto de = lookupAppLocalizations(LocaleTag("de"));
  // The two escaped bytes are the UTF-8 form of the a with umlaut in the German month name.
  EXPECT_EQ(noteDateLabel(at(3, 14, 5), at(5, 20), *de), "3 M\xC3\xA4r 2025, 14:05");
  EXPECT_EQ(noteDateLabel(at(5, 9, 0), at(5, 20), *de), "09:00");
}

// Takes year, month and day as numbers, so it needs no time zone and runs outside the fixture. The
// pattern chooses the parts, and yMMMM leaves the day out; the locale chooses their order and
// punctuation.
TEST(LocalizedDayText, FollowsTheLocalesOwnOrderAndMonthNames) {
  EXPECT_EQ(localizedDayText(2025, 1, 5, "yMMMd", "en"), "Jan 5, 2025");
  EXPECT_EQ(localizedDayText(2025, 1, 5, "yMMMd", "de"), "5. Jan. 2025");
  EXPECT_EQ(localizedDayText(2025, 3, 1, "yMMMM", "en"), "March 2025");
  EXPECT_EQ(localizedDayText(2025, 3, 1, "yMMMM", "de"), "M\xC3\xA4rz 2025");
}

TEST_F(HomeModel, ScrollPagesAt80PercentAndLogsAfterAWholeExtent) {
  struct Case {
    // The scroll position, the full scroll extent and the position of the last logged scroll, in
    // that order.
    double p, max, last;
    bool loadMore, log;
  };
  // The two answers are independent: 800 of 1000 loads more but logs nothing, and 1000 of 1000
  // does both. In the last row 1000 of 2000 is only 50 percent, and the position has not moved
  // since the last log. An extent of zero still loads more.
  for (const auto& c : std::vector<Case>{{0, 0, 0, true, false},       // shorter than the screen
                                         {700, 1000, 0, false, false},  // below 80 %
                                         {800, 1000, 0, true, false},
                                         {990, 1000, 0, true, false},   // 99 is not enough
                                         {1000, 1000, 0, true, true},
                                         {1000, 2000, 1000, false, false}}) {
    auto d = notesScrollDecision(c.p, c.max, c.last);
    EXPECT_EQ(d.loadMore, c.loadMore) << c.p << "/" << c.max;
    EXPECT_EQ(d.logScroll, c.log) << c.p << "/" << c.max;
  }
}

TEST_F(HomeModel, CardTitlesFollowTheNoteState) {
  const DateTime now = at(5, 12);
  // Exactly 180 seconds old still counts as uploading; one second more, in longerAgo, counts as
  // interrupted.
  const DateTime threeMinutesAgo = DateTime::fromMillisecondsSinceEpoch(now.millisecondsSinceEpoch() - 180'000);
  const DateTime longerAgo = DateTime::fromMillisecondsSinceEpoch(now.millisecondsSinceEpoch() - 181'000);
  struct Case {
    Note note;
    std::string title;
    NoteCardLayout layout;
    NoteCardTone border;
  };
  // Of the two errors, one message is recognised as a network problem and gets its own advice,
  // while an empty message falls back to a general title. Both use the compact layout with the
  // error border.
  for (const auto& c : std::vector<Case>{
           {note("u1", threeMinutesAgo, {{"state", "UPLOADING"}}), "Please do not close the app while uploading",
            NoteCardLayout::progress, NoteCardTone::neutral},
           {note("u2", longerAgo, {{"state", "UPLOADING"}}), "Upload interrupted — retrying", NoteCardLayout::progress,
            NoteCardTone::neutral},
           {note("p", now, {{"state", "PROCESSING"}}), "Processing note...", NoteCardLayout::progress,
            NoteCardTone::neutral},
           {note("n", now, {{"state", "ERROR"}, {"error", "Connection reset by peer"}}),
            "Network issue. Try disabling VPN or switching networks.", NoteCardLayout::compact, NoteCardTone::error},
           {note("e", now, {{"state", "ERROR"}, {"error", ""}}), "Temporary Issue", NoteCardLayout::compact,
            NoteCardTone::error},
       }) {
    // No upload entry is passed here, so the uploading rows are judged by the note's age alone.
    auto v = noteCardView(c.note, homeEn(), now);
    EXPECT_EQ(v.title, c.title) << c.note.id;
    EXPECT_EQ(v.layout, c.layout) << c.note.id;
    EXPECT_EQ(v.border, c.border) << c.note.id;
  }
  // A transient failure does not open on tap; the interrupted upload offers "Retry now".
  EXPECT_FALSE(noteCardView(note("e", now, {{"state", "ERROR"}}), homeEn(), now).opensOnTap);
  EXPECT_EQ(noteCardView(note("u2", longerAgo, {{"state", "UPLOADING"}}), homeEn(), now).subtitle, NoteCardSubtitle::retryNow);
  // A running upload entry keeps the uploading title, whatever the stored state.
  EXPECT_EQ(noteCardView(note("p", now, {{"state", "PROCESSING"}}), homeEn(), now, {.uploadRunning = true, .uploadEntry = true}).title,
            "Please do not close the app while uploading");
  EXPECT_EQ(processingErrorTitle(homeEn(), ProcessingErrorType::videoTooLong), "Video Too Long");
  // Without a known error type the general title is used.
  EXPECT_EQ(processingErrorTitle(homeEn(), std::nullopt), "Unable to Process");
}

TEST_F(HomeModel, LoadErrorsAreClassifiedAndCut) {
  // The reason follows the exception's type, and for a Firestore error its code; an unrecognised
  // exception ends up as stream_error.
  EXPECT_EQ(classifyNotesLoadError(std::make_exception_ptr(TimeoutException("t"))), "auth_null_timeout");
  EXPECT_EQ(classifyNotesLoadError(std::make_exception_ptr(cloud::FirestoreException("permission-denied", "no"))),
            "permission_denied");
  EXPECT_EQ(classifyNotesLoadError(std::make_exception_ptr(std::runtime_error("x"))), "stream_error");
  // The text is cut to 300 characters: 301 lose one, and exactly 300 pass unchanged.
  EXPECT_EQ(notesLoadErrorText(std::make_exception_ptr(std::runtime_error(std::string(301, 'a')))).size(), 300u);
  EXPECT_EQ(notesLoadErrorText(std::make_exception_ptr(std::runtime_error(std::string(300, 'a')))).size(), 300u);
}

// The card's upload line from the bytes left and the measured speed, and a meeting's length.
TEST(NoteCardLines, UploadTimeLeftAndMeetingLength) {
  auto l = lookupAppLocalizations(LocaleTag("en"));
  // At 1000 bytes per second the bytes left are the wanted seconds times 1000. For 56 seconds,
  // 9,944,000 of 10,000,000 bytes are sent and 56,000 remain. A dash stands for no text.
  auto left = [&](double seconds, std::optional<double> speed = 1000.0) {
    UploadProgress p;
    p.totalBytes = 10'000'000;
    p.bytesTransferred = p.totalBytes - static_cast<std::int64_t>(seconds * 1000);
    p.uploadSpeedBytesPerSecond = speed;
    return uploadTimeLeftText(*l, p).value_or("-");
  };
  EXPECT_EQ(left(1), "Less than 5 seconds remaining");
  // Below a minute the time is rounded up to a step, here from 56 to 60.
  EXPECT_EQ(left(56), "Less than 60 seconds remaining");
  EXPECT_EQ(left(61), "About a minute remaining");
  EXPECT_EQ(left(90), "About a minute remaining");
  // Minutes are rounded to a near value, not up: 90 seconds is still about a minute and 91 is
  // about two.
  EXPECT_EQ(left(91), "About 2 minutes remaining");
  // Past an hour no estimate is given, just as with an unknown speed or nothing left to send.
  EXPECT_EQ(left(3600.5), "-");
  EXPECT_EQ(left(30, std::nullopt), "-");
  EXPECT_EQ(left(0), "-");

  using std::chrono::seconds;
  // Leftover seconds are dropped, so 59 minutes 40 seconds is 59 minutes, but a meeting of 30
  // seconds still shows one minute.
  EXPECT_EQ(meetingDurationText(*l, seconds(59 * 60 + 40)).value_or("-"), "59 min");
  EXPECT_EQ(meetingDurationText(*l, seconds(30)).value_or("-"), "1 min");
  EXPECT_EQ(meetingDurationText(*l, seconds(7200)).value_or("-"), "2 hr");
  // 7500 seconds is two hours and 300 seconds, hence 5 minutes; a whole number of hours omits the
  // minutes.
  EXPECT_EQ(meetingDurationText(*l, seconds(7500)).value_or("-"), "2 hr 5 min");
  EXPECT_EQ(meetingDurationText(*l, seconds(0)).value_or("-"), "-");
}

}  // namespace
}  // namespace tess::app

namespace tess::app {
namespace {

// The closed periods of the search's date filter meet the next period without a gap.
TEST_F(HomeModel, DateFilterPeriodsEndOnTheirLastMillisecond) {
  const DateTime wednesday = at(5, 12);  // 2025-03-05
  struct Case {
    DateFilter filter;
    DateTime nextStart;
  };
  for (const auto& c : std::vector<Case>{{DateFilter::lastWeek, at(3, 0)},     // this week's Monday
                                         {DateFilter::lastMonth, at(1, 0)},    // 1 March
                                         {DateFilter::yesterday, at(5, 0)}}) {  // today
    auto range = dateRangeFor(c.filter, wednesday);
    ASSERT_TRUE(range);
    // The end is inclusive, so it lies one millisecond before the next period. For last week the
    // next start is 1740960000000 and the end 1740959999999. A larger difference would be a gap,
    // and zero or less an overlap.
    EXPECT_EQ(c.nextStart.millisecondsSinceEpoch() - range->end.millisecondsSinceEpoch(), 1) << static_cast<int>(c.filter);
  }
  // Checked apart from the table because at() reaches only February and March.
  auto lastYear = dateRangeFor(DateFilter::lastYear, wednesday);
  ASSERT_TRUE(lastYear);
  EXPECT_EQ(lastYear->end.millisecondsSinceEpoch(), 1735689600000 - 1);  // 2025-01-01T00:00:00Z
}

Folder folder(const std::string& id, const std::string& name) {
  Folder f;
  f.id = id;
  f.name = name;
  return f;
}

// Writes each row as its variant, then the folder name, the count in brackets, a star if selected
// and an m if it has a menu. A blank follows each row, so the expected strings end with one.
std::string describeRows(const std::vector<FolderSheetRow>& rows) {
  // Indexed by the numeric value of the variant, so the order and number of names must match that
  // enum.
  static const char* names[] = {"all", "favorites", "shared", "pinned", "folder", "deleted"};
  std::string out;
  for (const auto& r : rows) {
    out += names[static_cast<int>(r.variant)];
    if (r.folder) out += ":" + r.folder->name;
    // A missing count prints nothing, while a count of zero prints (0); the expectations below
    // depend on this difference.
    if (r.count) out += "(" + std::to_string(*r.count) + ")";
    if (r.selected) out += "*";
    if (r.hasMenu()) out += "m";
    out += " ";
  }
  return out;
}

TEST_F(HomeModel, FolderSheetRowsOrderCountAndSelectPerMode) {
  FolderSheetInputs in;
  // The folders are given out of order, and New has an empty id, which leaves its row without a
  // menu. New sorts after beta, where a plain byte comparison would put its capital letter first.
  in.folders = {folder("f1", "beta"), folder("f2", "Alpha"), folder("f3", "zeta"), folder("", "New")};
  in.pinnedIds = {"f3"};
  in.filter = {NotesFilterType::folder, std::string("f2")};
  // Counts absent: no count on All and Favorites, 0 on every folder.
  EXPECT_EQ(describeRows(folderSheetRows(in)),
            "all pinned:zeta(0)m favorites folder:Alpha(0)*m folder:beta(0)m folder:New(0) deleted ");
  in.allCount = 7;
  in.favoritesCount = 2;
  in.folderCounts = {{"f1", 3}};
  // The count brings in the shared row, which was absent from the list before.
  in.sharedCount = 1;
  in.recentlyDeletedEnabled = false;
  // An empty filter means all notes, so the star moves from Alpha to the first row.
  in.filter = {};
  EXPECT_EQ(describeRows(folderSheetRows(in)),
            "all(7)* pinned:zeta(0)m favorites(2) shared(1) folder:Alpha(0)m folder:beta(3)m folder:New(0) ");
  // Move mode: only All and the folders; the note's folder is the selected one.
  in.mode = FoldersSheetMode::move;
  // In move mode the filter no longer decides the selection: this id puts the star on beta.
  // Favorites and shared disappear although their counts are still set.
  in.currentFolderId = "f1";
  EXPECT_EQ(describeRows(folderSheetRows(in)), "all(7) pinned:zeta(0)m folder:Alpha(0)m folder:beta(3)*m folder:New(0) ");
  in.currentFolderId.reset();
  EXPECT_TRUE(folderSheetRows(in).front().selected);
}

TEST_F(HomeModel, FilterCountCustomDayBoundsAndTodoOrder) {
  EXPECT_EQ(activeFilterCount(0, false, false), 0);
  // Two filters counted by number, plus one for each of the two flags.
  EXPECT_EQ(activeFilterCount(2, true, true), 4);
  const DateTime today = at(5, 15);
  const DateTime first = DateTime::fromMillisecondsSinceEpoch(1577836800000);  // 2020-01-01
  // Nothing set: the start picker offers 2020-01-01 .. today and opens at today.
  DayBounds start = startDayBounds(std::nullopt, std::nullopt, today);
  EXPECT_EQ(start.first, first);
  // Today was given as 15:00, but the bounds are whole days and start at midnight.
  EXPECT_EQ(start.last, at(5, 0));
  EXPECT_EQ(start.initial, at(5, 0));
  // An end day bounds the start picker; a start day bounds the end picker.
  start = startDayBounds(std::nullopt, at(2, 9), today);
  EXPECT_EQ(start.last, at(2, 0));
  // The opening day is pulled back from today to the end day, since it must not lie past the last
  // day on offer.
  EXPECT_EQ(start.initial, at(2, 0));
  DayBounds end = endDayBounds(at(1, 9), std::nullopt, today);
  EXPECT_EQ(end.first, at(1, 0));
  EXPECT_EQ(end.last, at(5, 0));

  auto item = [](std::string id, bool done) { return TodolistItem{std::move(id), "t", done, std::nullopt}; };
  std::string ids;
  for (const auto& i : todoDisplayOrder({item("a", false), item("b", true), item("c", false), item("d", true)})) ids += i.id;
  // Open items come first and done ones after them, and each group keeps its incoming order: a and
  // c, then b and d.
  EXPECT_EQ(ids, "acbd");
}

}  // namespace
}  // namespace tess::app
