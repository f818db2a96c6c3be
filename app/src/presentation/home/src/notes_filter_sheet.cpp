// The sort and filter sheet of the notes search: pending categories, date filter and sort order,
// applied together; and the custom date sheet with its day pickers.
#include <set>

#include <fmt/format.h>

#include <tess/app/core/logging/events/note_search_events.hpp>
#include <tess/app/l10n/app_localizations.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/scroll.hpp>

#include "home_sheets.hpp"
#include "home_support.hpp"
#include "tess/app/presentation/home/home_model.hpp"
#include "tess/app/presentation/home/home_page.hpp"

namespace tess::app {

using namespace tess::ui;

namespace {

using L10n = std::shared_ptr<const AppLocalizations>;

// A calendar day.
struct CivilDay {
  // The defaults stand if the text read in of() doesn't start with a date.
  int year = 2020, month = 1, day = 1;
  // Converts to local time first, so the day is the one on the user's calendar. A moment late in
  // the evening in UTC can fall on the next day further east.
  static CivilDay of(DateTime t) {
    CivilDay d;
    // Reads just the leading date of the ISO text and ignores the time: "2024-03-05T22:10:00"
    // gives 2024, 3 and 5.
    std::sscanf(t.toLocal().toIso8601String().c_str(), "%d-%d-%d", &d.year, &d.month, &d.day);
    return d;
  }
  // Zero padding matters here: the parser gets "2024-03-05", not "2024-3-5".
  DateTime toDateTime() const { return parseIso8601(fmt::format("{:04}-{:02}-{:02}", year, month, day)); }
  // One number that sorts like the calendar: 5 March 2024 is 20240305 and 1 April 2024 is
  // 20240401. It is good for comparing days, but the difference of two keys is not a number of
  // days.
  int key() const { return year * 10000 + month * 100 + day; }
};

// The month has to be 1 to 12, as it indexes the table directly. DayPickerState::shift keeps it in
// that range.
int daysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Centuries are leap years only when divisible by 400: February has 29 days in 2000 and 2024,
  // but 28 in 1900 and 2023.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// 0 for Monday.
int weekdayOf(int year, int month, int day) {
  static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as part of the year before, so that a leap day, which comes after
  // them, doesn't shift their weekday.
  if (month < 3) year -= 1;
  // For 1 March 2024 the sum is 2024 + 506 - 20 + 5 + 2 + 1 = 2518, and 2518 % 7 = 5, which is
  // Friday when Sunday is 0.
  const int sunday0 = (year + year / 4 - year / 100 + year / 400 + t[month - 1] + day) % 7;
  // Turns the count so that Monday is 0 and Sunday is 6. Friday goes from 5 to (5 + 6) % 7 = 4.
  return (sunday0 + 6) % 7;
}

// The day in the interface language's abbreviated month-day-year form, or a dash.
std::string dayLabel(std::optional<DateTime> day, const AppLocalizations& l) {
  if (!day) return "\xE2\x80\x94";
  const CivilDay d = CivilDay::of(*day);
  return localizedDayText(d.year, d.month, d.day, "yMMMd", l.localeName());
}

// Draws a chip from the selected flag alone and keeps no state. The sheet's state works out the
// flag in each build, and onTap has to change that state for the chip to look different.
WidgetPtr filterChip(const std::string& key, const std::string& label, const std::string& icon, bool selected,
                     std::function<void()> onTap) {
  const auto& p = homePalette();
  const Color fg = selected ? p.onAccent : p.textPrimary;
  return GestureDetector({.onTap = std::move(onTap),
                          .child = Container({.key = ValueKey(key),
                                              .padding = EdgeInsets::symmetric(12, 8),
                                              .decoration = BoxDecoration{.color = selected ? p.accent : p.surface,
                                                                          .border = Border::all(1, selected ? p.accent : p.border),
                                                                          .borderRadius = BorderRadius::circular(18)},
                                              .child = Row({.mainAxisSize = MainAxisSize::min,
                                                            .spacing = 6,
                                                            .children = {SvgPicture::asset(icon, {.width = 14, .height = 14, .color = fg}),
                                                                         Flexible(Text(label, {.style = TextStyle{.fontSize = 14, .color = fg},
                                                                                               .maxLines = 1,
                                                                                               .overflow = TextOverflow::ellipsis}))}})})});
}

// Chips side by side at their own widths, going on to the next line where the width runs out.
WidgetPtr chipGrid(WidgetList chips) {
  return Wrap({.spacing = 8, .runSpacing = 8, .children = std::move(chips)});
}

WidgetPtr sectionTitle(const std::string& text) {
  const auto& p = homePalette();
  return Text(text, {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = p.textPrimary}});
}

// ---- the month grid of a day picker ----
class DayPicker : public StatefulWidget {
 public:
  // The picker reports a tapped day through onPicked and doesn't remember it. The highlighted day
  // is bounds.initial, so a new choice shows only when the owner rebuilds it with new bounds.
  DayPicker(DayBounds bounds, std::function<void(DateTime)> onPicked, Key key)
      : StatefulWidget(std::move(key)), bounds(bounds), onPicked(std::move(onPicked)) {}
  std::unique_ptr<StateBase> createState() const override;
  DayBounds bounds;
  std::function<void(DateTime)> onPicked;
};

class DayPickerState : public State<DayPicker> {
 public:
  // The month on view starts at the initial day and is read once. Later builds keep the month the
  // user has paged to, even if they bring other bounds.
  void initState() override {
    const CivilDay d = CivilDay::of(widget().bounds.initial);
    year_ = d.year;
    month_ = d.month;
  }
  WidgetPtr build(BuildContext& context) override {
    const auto& p = homePalette();
    const std::string locale = homeL10n(context).localeName();
    // The bounds and the chosen day are compared as day keys, so a time of day in them can't shut
    // out the first or the last day.
    const int first = CivilDay::of(widget().bounds.first).key();
    const int last = CivilDay::of(widget().bounds.last).key();
    const int chosen = CivilDay::of(widget().bounds.initial).key();
    // The arrows change the month on view and are not limited by the bounds. Months outside them
    // can be looked at, but their days don't react.
    auto arrow = [&](const std::string& key, const std::string& icon, int delta) {
      return GestureDetector({.onTap = [this, delta] { shift(delta); },
                              .child = Container({.key = ValueKey(key), .padding = EdgeInsets::all(8),
                                                  .child = SvgPicture::asset(icon, {.width = 16, .height = 16, .color = p.textPrimary})})});
    };
    WidgetList rows{Row({.children = {arrow("picker-previous", "assets/icons/phosphor/regular/caret-left.svg", -1),
                                      Expanded(Center(Text(localizedDayText(year_, month_, 1, "yMMMM", locale),
                                                           {.key = ValueKey("picker-month"),
                                                            .style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600,
                                                                               .color = p.textPrimary}}))),
                                      arrow("picker-next", "assets/icons/phosphor/regular/caret-right.svg", 1)}})};
    WidgetList week;
    // Empty cells before the first day put it under its weekday: 1 March 2024 is a Friday, so 4
    // cells come first.
    const int lead = weekdayOf(year_, month_, 1);
    for (int i = 0; i < lead; ++i) week.push_back(Expanded(SizedBox({.height = 36})));
    for (int day = 1; day <= daysInMonth(year_, month_); ++day) {
      const CivilDay d{year_, month_, day};
      // Both ends are included: with bounds of 5 and 10 March, the days 5 to 10 can be picked and
      // 4 and 11 can't.
      const bool enabled = d.key() >= first && d.key() <= last;
      const bool selected = d.key() == chosen;
      // Each day is Expanded, so the seven cells of a row share its width evenly and the columns
      // line up from week to week.
      week.push_back(Expanded(GestureDetector(
          {.onTap = enabled ? std::function<void()>([this, d] { widget().onPicked(d.toDateTime()); }) : std::function<void()>([] {}),
           .child = Container({.key = ValueKey(fmt::format("day-{:04}-{:02}-{:02}", d.year, d.month, d.day)),
                               .alignment = Alignment::center(),
                               .decoration = selected ? BoxDecoration{.color = p.accent, .shape = BoxShape::circle} : BoxDecoration{},
                               .height = 36,
                               .child = Text(std::to_string(day),
                                             {.style = TextStyle{.fontSize = 14,
                                                                 .color = selected ? p.onAccent : enabled ? p.textPrimary : p.border}})})})));
      // A row is finished after seven cells, empty ones included. March 2024 has 4 + 31 = 35
      // cells, which is five full rows with nothing left to fill.
      if (week.size() == 7) {
        rows.push_back(Row({.children = std::move(week)}));
        // The list was moved into the row. Clearing it brings it back to a known empty state for
        // the next week.
        week.clear();
      }
    }
    // Fills the last row to seven cells, as fewer Expanded cells would grow wider than the days
    // above. February 2024 has 3 + 29 = 32 cells, so its last row holds 4 days and gets 3 empty
    // cells.
    if (!week.empty()) {
      while (week.size() < 7) week.push_back(Expanded(SizedBox({.height = 36})));
      rows.push_back(Row({.children = std::move(week)}));
    }
    return Column({.key = ValueKey("day-picker"), .crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 4, .children = rows});
  }

 private:
  // The delta is -1 or 1, so one step over the year's end is all there is to correct: December
  // 2024 plus one is month 13, which becomes January 2025, and January minus one is month 0, which
  // becomes December of the year before.
  void shift(int delta) {
    setState([&] {
      month_ += delta;
      if (month_ < 1) month_ = 12, --year_;
      if (month_ > 12) month_ = 1, ++year_;
    });
  }
  int year_ = 2020, month_ = 1;
};

std::unique_ptr<StateBase> DayPicker::createState() const { return std::make_unique<DayPickerState>(); }

// ---- the custom date sheet ----
class CustomDateSheet : public StatefulWidget {
 public:
  // The start and end given here only fill the fields at first. The sheet works on its own copies
  // and reports once through done: a full pair on save, or nullopt on close.
  CustomDateSheet(L10n l, std::shared_ptr<HomePort> port, std::optional<DateTime> start, std::optional<DateTime> end,
                  std::function<void(std::optional<std::pair<DateTime, DateTime>>)> done)
      : l(std::move(l)), port(std::move(port)), start(start), end(end), done(std::move(done)) {}
  std::unique_ptr<StateBase> createState() const override;
  // The texts come as a shared pointer and not from the build context, which build here doesn't
  // use.
  L10n l;
  std::shared_ptr<HomePort> port;
  std::optional<DateTime> start, end;
  std::function<void(std::optional<std::pair<DateTime, DateTime>>)> done;
};

class CustomDateSheetState : public State<CustomDateSheet> {
 public:
  // Copies the days into the state, so changes stay in this sheet until they are saved.
  void initState() override {
    start_ = widget().start;
    end_ = widget().end;
  }
  WidgetPtr build(BuildContext&) override {
    const AppLocalizations& l = *widget().l;
    const auto& p = homePalette();
    // Builds one labelled date box. The number in which ties the box to picking_: it gives the box
    // the accent border and tells the tap which picker to open.
    auto field = [&](const std::string& key, const std::string& label, std::optional<DateTime> day, int which) {
      return Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                     .spacing = 6,
                     .children = {sectionTitle(label),
                                  GestureDetector({.onTap =
                                                       [this, which] {
                                                         widget().port->haptic(HomeHaptic::tap);
                                                         // A tap on the box whose picker is open closes it,
                                                         // and a tap on the other box switches over. As
                                                         // picking_ holds a single number, two pickers can't
                                                         // be open together.
                                                         setState([&] { picking_ = picking_ == which ? 0 : which; });
                                                       },
                                                   .child = Container({.key = ValueKey(key),
                                                                       .padding = EdgeInsets::symmetric(14, 12),
                                                                       .decoration = BoxDecoration{.border = Border::all(1, picking_ == which ? p.accent : p.border),
                                                                                                   .borderRadius = BorderRadius::circular(12)},
                                                                       .child = Row({.children = {Expanded(Text(dayLabel(day, l))),
                                                                                                  SvgPicture::asset("assets/icons/phosphor/regular/calendar-blank.svg",
                                                                                                                    {.width = 18, .height = 18, .color = p.textSecondary})}})})})}});
    };
    // The column is put together step by step, because an open picker has to sit right below the
    // box it belongs to.
    WidgetList column{sheetHeader(l.search_filter_customDate(), [this] { widget().done(std::nullopt); }),
                      field("custom-start", l.search_filter_startDate(), start_, 1)};
    // Read in each build and used for the bounds of both pickers.
    const DateTime today = DateTime::now();
    // The bounds are worked out from both chosen days and today in each build, so a new start day
    // can change what the end picker offers. Picking a day stores it and closes the picker in one
    // setState.
    if (picking_ == 1)
      column.push_back(DayPicker(startDayBounds(start_, end_, today), [this](DateTime d) { setState([&] { start_ = d; picking_ = 0; }); },
                                 ValueKey("start-picker")));
    column.push_back(field("custom-end", l.search_filter_endDate(), end_, 2));
    if (picking_ == 2)
      column.push_back(DayPicker(endDayBounds(start_, end_, today), [this](DateTime d) { setState([&] { end_ = d; picking_ = 0; }); },
                                 ValueKey("end-picker")));
    // Both days are needed. The disabled button drops its callback, so the optionals are read in
    // it only when both are set, and nothing in this state empties them again.
    const bool ready = start_ && end_;
    column.push_back(primaryButton("custom-save", l.search_filter_save(), ready, [this] {
      widget().port->haptic(HomeHaptic::tap);
      widget().done(std::make_pair(*start_, *end_));
    }));
    return Padding(EdgeInsets::fromLTRB(20, 8, 20, 20),
                   Column({.key = ValueKey("custom-date-sheet"),
                           .mainAxisSize = MainAxisSize::min,
                           .crossAxisAlignment = CrossAxisAlignment::stretch,
                           .spacing = 14,
                           .children = column}));
  }

 private:
  // Empty until the user picks a day or the caller passes one in. An empty day shows as a dash.
  std::optional<DateTime> start_, end_;
  int picking_ = 0;  // 1: the start day, 2: the end day
};

std::unique_ptr<StateBase> CustomDateSheet::createState() const { return std::make_unique<CustomDateSheetState>(); }

using DayRange = std::optional<std::pair<DateTime, DateTime>>;

// Made outside the coroutine below: its captures are plain copies.
std::function<WidgetPtr(BuildContext&)> customRangeBuilder(std::shared_ptr<HomePort> port, L10n l, std::optional<DateTime> start,
                                                           std::optional<DateTime> end, std::shared_ptr<DayRange> result) {
  // Shared by every sheet widget this builder makes, so the guard below still holds when the sheet
  // is built again.
  auto closed = std::make_shared<bool>(false);
  return [port, l, start, end, result, closed](BuildContext&) -> WidgetPtr {
    return CustomDateSheet(l, port, start, end, [port, result, closed](DayRange range) {
      // The first answer wins. A second tap on save or close during the closing can neither change
      // the range nor close another sheet.
      if (*closed) return;
      *closed = true;
      *result = range;
      // The range has to be stored before this, as the continuation in askCustomRange reads it
      // once the sheet's future completes.
      port->closeSheet();
    });
  };
}

// Answers both days or nothing, never one alone. A sheet that goes away without save or its close
// button leaves the slot empty, which counts as closed.
Future<DayRange> askCustomRange(std::shared_ptr<HomePort> port, L10n l, std::optional<DateTime> start, std::optional<DateTime> end) {
  auto result = std::make_shared<DayRange>();
  return port->showSheet(customRangeBuilder(port, std::move(l), start, end, result)).then([result] { return *result; });
}

// ---- the filter sheet ----
struct CategoryEntry {
  FilterCategory category;
  // A pointer to the text's getter, not the text itself: the table is made once, while the
  // language is known only when the sheet is built.
  std::string (AppLocalizations::*label)() const;
  const char* icon;
};
// The chips appear in this order, after the chip for all types. A category missing here can't be
// chosen in the sheet.
const CategoryEntry kCategories[] = {
    {FilterCategory::audioRecording, &AppLocalizations::search_filterCategory_recording, "assets/icons/phosphor/fill/microphone.svg"},
    {FilterCategory::youtubeVideoLink, &AppLocalizations::search_filterCategory_youtube, "assets/icons/phosphor/regular/monitor-play.svg"},
    {FilterCategory::text, &AppLocalizations::search_filterCategory_text, "assets/icons/phosphor/regular/text-aa.svg"},
    {FilterCategory::podcastEpisode, &AppLocalizations::search_filterCategory_podcast, "assets/icons/phosphor/regular/broadcast.svg"},
    {FilterCategory::image, &AppLocalizations::search_filterCategory_image, "assets/icons/phosphor/fill/image.svg"},
    {FilterCategory::audioVideo, &AppLocalizations::search_filterCategory_audioVideo, "assets/icons/phosphor/fill/film-strip.svg"},
    {FilterCategory::document, &AppLocalizations::search_filterCategory_document, "assets/icons/phosphor/fill/file.svg"},
    {FilterCategory::meeting, &AppLocalizations::search_filterCategory_meeting, "assets/icons/phosphor/fill/user.svg"},
};
struct DateEntry {
  DateFilter filter;
  std::string (AppLocalizations::*label)() const;
  // Becomes part of the chip's widget key, as in "date-lastWeek". It isn't shown to the user.
  const char* key;
  const char* icon;
};
// The order of the date chips. All but the custom entry take effect with one tap; custom first
// asks for a range.
const DateEntry kDates[] = {
    {DateFilter::allTime, &AppLocalizations::search_filter_allTime, "allTime", "assets/icons/phosphor/fill/clock.svg"},
    {DateFilter::today, &AppLocalizations::search_filter_today, "today", "assets/icons/phosphor/regular/calendar-blank.svg"},
    {DateFilter::yesterday, &AppLocalizations::search_filter_yesterday, "yesterday", "assets/icons/phosphor/regular/arrow-left.svg"},
    {DateFilter::thisWeek, &AppLocalizations::search_filter_thisWeek, "thisWeek", "assets/icons/phosphor/regular/calendar-blank.svg"},
    {DateFilter::lastWeek, &AppLocalizations::search_filter_lastWeek, "lastWeek", "assets/icons/phosphor/regular/calendar-blank.svg"},
    {DateFilter::thisMonth, &AppLocalizations::search_filter_thisMonth, "thisMonth", "assets/icons/phosphor/regular/calendar-plus.svg"},
    {DateFilter::lastMonth, &AppLocalizations::search_filter_lastMonth, "lastMonth", "assets/icons/phosphor/regular/calendar-plus.svg"},
    {DateFilter::lastYear, &AppLocalizations::search_filter_lastYear, "lastYear", "assets/icons/phosphor/regular/calendar-plus.svg"},
    {DateFilter::custom, &AppLocalizations::search_filter_custom, "custom", "assets/icons/phosphor/regular/funnel.svg"},
};
struct SortEntry {
  SearchSortMode mode;
  std::string (AppLocalizations::*label)() const;
  // Used twice: in the chip's widget key, and as the name of the sort order in the logged event.
  // Changing it changes both.
  const char* name;
  const char* icon;
};
// The order of the sort chips. apply also searches this table for the name to log, so a mode
// without an entry would be logged with an empty name.
const SortEntry kSorts[] = {
    {SearchSortMode::newestFirst, &AppLocalizations::search_filter_newestToOldest, "newestFirst", "assets/icons/phosphor/regular/arrow-down.svg"},
    {SearchSortMode::oldestFirst, &AppLocalizations::search_filter_oldestToNewest, "oldestFirst", "assets/icons/phosphor/regular/arrow-up.svg"},
    {SearchSortMode::alphabetical, &AppLocalizations::search_filter_alphabetical, "alphabetical", "assets/icons/phosphor/regular/text-aa.svg"},
};

class NotesFilterSheet : public StatefulWidget {
 public:
  NotesFilterSheet(L10n l, std::shared_ptr<HomePort> port) : l(std::move(l)), port(std::move(port)) {}
  std::unique_ptr<StateBase> createState() const override;
  L10n l;
  std::shared_ptr<HomePort> port;
};

// Holds a draft of the filters. Taps on the chips change the fields of this state only; the search
// controller learns of them in apply. clearAll is the exception, as it resets the draft and the
// controller together.
class NotesFilterSheetState : public ConsumerState<NotesFilterSheet> {
 public:
  void initState() override {
    // Read once and not watched: the draft starts from the filters now in force, and a later
    // change in the controller doesn't overwrite what the user has tapped since.
    const NotesSearchState& s = ref().read(notesSearchControllerProvider);
    categories_ = s.selectedCategories;
    date_ = s.dateFilter;
    sort_ = s.sortMode;
    start_ = s.customStartDate;
    end_ = s.customEndDate;
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const AppLocalizations& l = *widget().l;
    HomePort& port = *widget().port;
    // Wraps a handler so that the haptic comes first and then the action. The chips and both
    // bottom buttons go through it.
    auto tap = [&port](std::function<void()> f) {
      return [&port, f] {
        port.haptic(HomeHaptic::tap);
        f();
      };
    };
    // An empty set stands for all types. This chip is therefore selected when nothing else is, and
    // tapping it clears the set.
    WidgetList types{filterChip("type-all", l.search_filterCategory_allTypes(), "assets/icons/phosphor/regular/squares-four.svg",
                                categories_.empty(), tap([this] { setState([&] { categories_.clear(); }); }))};
    for (const CategoryEntry& c : kCategories) {
      const FilterCategory cat = c.category;
      // The key uses the number of the enum value, so reordering FilterCategory changes these
      // keys.
      types.push_back(filterChip("type-" + std::to_string(static_cast<int>(cat)), (l.*c.label)(), c.icon, categories_.count(cat) > 0,
                                 tap([this, cat] {
                                   setState([&] {
                                     // Toggles the category: erase returns 1 if it was in the set,
                                     // and the work is done; if it returns 0, the category is
                                     // added. Removing the last one leads back to all types.
                                     if (!categories_.erase(cat)) categories_.insert(cat);
                                   });
                                 })));
    }
    WidgetList dates;
    for (const DateEntry& d : kDates) {
      const DateFilter f = d.filter;
      // One date filter holds at a time, so the chip compares for equality, unlike the category
      // chips, which can be combined.
      dates.push_back(filterChip(std::string("date-") + d.key, (l.*d.label)(), d.icon, date_ == f, tap([this, f] {
                                   // Leaves before the draft is touched. The custom chip becomes
                                   // selected only after a range has come back, and closing the
                                   // date sheet keeps the former filter. A tap while custom is
                                   // selected opens the sheet again with the present range.
                                   if (f == DateFilter::custom) return pickCustom();
                                   // A fixed period has no days of its own, so the custom range is
                                   // dropped. Opening the custom sheet afterwards starts with
                                   // empty fields.
                                   setState([&] {
                                     date_ = f;
                                     start_.reset();
                                     end_.reset();
                                   });
                                 })));
    }
    WidgetList sorts;
    for (const SortEntry& e : kSorts) {
      const SearchSortMode m = e.mode;
      sorts.push_back(filterChip(std::string("sort-") + e.name, (l.*e.label)(), e.icon, sort_ == m,
                                 tap([this, m] { setState([&] { sort_ = m; }); })));
    }
    // Counts the draft, not the filters in force, so the number on the clear button follows each
    // tap. Sort and date count when they differ from newest first and all time, the same defaults
    // apply and clearAll use.
    const int count = activeFilterCount(categories_.size(), sort_ != SearchSortMode::newestFirst, date_ != DateFilter::allTime);
    const auto& p = homePalette();
    WidgetPtr clear = GestureDetector(
        {.onTap = tap([this] { clearAll(); }),
         .child = Container({.key = ValueKey("filter-clear"),
                             .alignment = Alignment::center(),
                             .padding = EdgeInsets::symmetric(16, 14),
                             .decoration = BoxDecoration{.border = Border::all(1, p.border), .borderRadius = BorderRadius::circular(24)},
                             .child = Text(count == 0 ? l.search_filter_clear() : l.search_filter_clearCount(count),
                                           {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = p.textPrimary}})})});
    // The sheet is at least 70 percent of the screen's height, so 560 on a screen 800 high. Chips
    // that need more room than there is can be scrolled.
    const double minHeight = MediaQuery::of(context).size.height * 0.7;
    return Container(
        {.minHeight = minHeight,
         .child = SingleChildScrollView(
             {.key = ValueKey("notes-filter-sheet")},
             Padding(EdgeInsets::fromLTRB(20, 8, 20, 20),
                     Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                             .spacing = 12,
                             .children = {sheetHeader(l.search_filter_title(), [this] { widget().port->closeSheet(); }),
                                          sectionTitle(l.search_filter_chooseType()), chipGrid(std::move(types)),
                                          sectionTitle(l.search_filter_dateCreated()), chipGrid(std::move(dates)),
                                          sectionTitle(l.search_filter_sort()), chipGrid(std::move(sorts)),
                                          SizedBox({.height = 8}),
                                          Row({.spacing = 12,
                                               .children = {Expanded(clear),
                                                            Expanded(primaryButton("filter-apply", l.search_filter_apply(), true,
                                                                                   tap([this] { apply(); })))}})}})))});
  }

 private:
  NotesSearchController& search() { return ref().read(notesSearchControllerProvider.notifier()).controller(); }

  // Opens the date sheet while this one stays open. The draft's days are passed along, and the
  // answer changes the draft only.
  void pickCustom() {
    // A copy of the shared flag. It can still be read after this state is destroyed, whereas a
    // look at alive_ through this could not be made then.
    auto alive = alive_;
    askCustomRange(widget().port, widget().l, start_, end_)
        .then([this, alive](std::optional<std::pair<DateTime, DateTime>> range) {
          // The flag is checked first: if the filter sheet was disposed while the dates were being
          // picked, this no longer points to a living state. No range means the date sheet was
          // closed, and the draft stays as it is.
          if (!*alive || !range) return;
          setState([&] {
            date_ = DateFilter::custom;
            start_ = range->first;
            end_ = range->second;
          });
        })
        .ignore();
  }

  // There are three ways through: filters or a query lead to a filtered search, a plain draft over
  // active filters clears the search, and a plain draft with nothing active changes nothing. The
  // sheet closes in each case.
  void apply() {
    // The controller's state as it was before the calls below change it. Both the query and the
    // active filters are judged by this copy.
    const NotesSearchState s = search().state();
    const bool defaults = categories_.empty() && date_ == DateFilter::allTime && sort_ == SearchSortMode::newestFirst;
    // A query alone is enough to go in here, even with a plain draft: the results for that query
    // then have to be fetched again without the former filters.
    if (!defaults || !s.searchQuery.empty()) {
      std::vector<std::string> types;
      // A category can stand for several backend types, and the event names just the first.
      // front() needs at least one type for each category.
      for (FilterCategory c : categories_) types.push_back(resolvedBackendTypes(c).front());
      std::string sortName;
      for (const SortEntry& e : kSorts)
        if (e.mode == sort_) sortName = e.name;
      widget().port->logEvent(NoteSearchEvents::filterApplied(types, sortName));
      // The draft is handed over in full before applyFilters starts the search, so that the search
      // runs with the new categories, order and dates together.
      search().setCategories(categories_);
      search().setSortMode(sort_);
      // The days go along only with the custom filter. For the other filters both are passed as
      // nullopt.
      search().setDateFilter(date_, date_ == DateFilter::custom ? start_ : std::nullopt,
                             date_ == DateFilter::custom ? end_ : std::nullopt);
      search().applyFilters().ignore();
    } else if (s.hasActiveFilters()) {
      // With no query and no filter left there is nothing to search for, so the search is cleared
      // instead of run with defaults.
      search().clearSearch();
    }
    // Doesn't wait for the search, whose future is ignored above, so the sheet closes while the
    // results are still loading.
    widget().port->closeSheet();
  }

  // Takes effect at once, without the apply button, and leaves the sheet open.
  void clearAll() {
    widget().port->logEvent(NoteSearchEvents::filterCleared());
    // Kept before clearAllFilters, so the search below can be run again for the same words
    // whatever that call does to the state.
    const std::string query = search().state().searchQuery;
    // Resets the draft to the same defaults apply compares with. An apply right after this counts
    // as a plain draft.
    setState([&] {
      categories_.clear();
      date_ = DateFilter::allTime;
      sort_ = SearchSortMode::newestFirst;
      start_.reset();
      end_.reset();
    });
    search().clearAllFilters();
    // With a query, its results are fetched again without filters; without one, the search is
    // cleared, as in apply.
    if (!query.empty()) search().search(query).ignore();
    else search().clearSearch();
  }

  // The flag is lowered before the base class cleans up, so an answer from the date sheet that
  // comes later leaves this state alone.
  void dispose() override {
    *alive_ = false;
    ConsumerState<NotesFilterSheet>::dispose();
  }

  // An ordered set, so the types in the logged event come in the enum's order and not in the order
  // of the taps.
  std::set<FilterCategory> categories_;
  DateFilter date_ = DateFilter::allTime;
  SearchSortMode sort_ = SearchSortMode::newestFirst;
  // Set together from one range and reset together, so in this sheet's own changes there is never
  // a start without an end.
  std::optional<DateTime> start_, end_;
  // Held by a shared pointer because pickCustom's continuation can outlive the state. It starts
  // true and turns false once, in dispose.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> NotesFilterSheet::createState() const { return std::make_unique<NotesFilterSheetState>(); }

}  // namespace

void showNotesFilterSheet(std::shared_ptr<HomePort> port, ProviderContainer&, const AppLocalizations& l10n) {
  // The builder runs after this call may have returned, so the texts are copied into a shared
  // object and the caller's reference isn't kept.
  L10n l = std::make_shared<const AppLocalizations>(l10n);
  // Nothing is answered to the caller: what the user chooses reaches the rest of the app through
  // the search controller, so the sheet's future is ignored.
  port->showSheet([port, l](BuildContext&) -> WidgetPtr { return NotesFilterSheet(l, port); }).ignore();
}

}  // namespace tess::app
