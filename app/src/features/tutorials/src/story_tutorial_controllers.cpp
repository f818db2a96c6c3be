/*
 * Holds the page tables of the story tutorials and the state moves that walk through them. A
 * controller picks its table, fills it from the catalogue of the interface language and moves by
 * copying its state, changing the copy and passing it to setState. The bounds rules sit in three
 * templates shared by both kinds of state, so the controllers differ only in where their pages
 * come from and in the extra tab and steps mode of the widget tutorial. Stepping past the last
 * page does not move the index; it marks the tutorial completed, which the screen reads when it
 * closes.
 */
#include <memory>
#include <string>
#include <vector>

#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/features/tutorials/story_tutorials.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/locale_tag.hpp"

namespace tess::app {

using tutorial_models::StoryPage;

namespace tutorial_models {
// The caller passes the type name, so one function can print the same page data under different
// names.
std::string toString(const StoryPage& page, const std::string& typeName) {
  // Keeps the three cases apart: an unset flag prints "null", not "false".
  auto flag = [](const std::optional<bool>& b) -> std::string { return b ? (*b ? "true" : "false") : "null"; };
  return typeName + "(title: " + page.title + ", imagePath: " + page.imagePath + ", isLastPage: " + flag(page.isLastPage) +
         ", isFirstPage: " + flag(page.isFirstPage) + ")";
}
}  // namespace tutorial_models

// These strings end up in the widget tutorial's events, so changing one changes what is logged.
// homeScreen leaves the switch and shares the final return, which also covers a value outside the
// enum.
std::string tabName(WidgetTutorialTab tab) {
  switch (tab) {
    case WidgetTutorialTab::lockScreen: return "lockScreen";
    case WidgetTutorialTab::shortcut: return "shortcut";
    case WidgetTutorialTab::homeScreen: break;
  }
  return "homeScreen";
}

namespace {

constexpr const char* kStoryPictures = "assets/images/tutorial/";

// A storyTable of titles and picture names; the first page and the last are flagged.
std::vector<StoryPage> storyTable(std::vector<std::pair<std::string, std::string>> rows, bool flagFirst = true) {
  std::vector<StoryPage> pages;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Joins folder, name and extension: "widget_home_step_1" becomes
    // "assets/images/tutorial/widget_home_step_1.png". Both flags start unset and stay so on the
    // middle pages.
    StoryPage page{rows[i].first, std::string(kStoryPictures) + rows[i].second + ".png", std::nullopt, std::nullopt};
    if (i == 0 && flagFirst) page.isFirstPage = true;
    // Written as i + 1 == size, so no subtraction from an unsigned size is needed. A table with a
    // single row gets both flags.
    if (i + 1 == rows.size()) page.isLastPage = true;
    pages.push_back(std::move(page));
  }
  return pages;
}

// The storyCatalogue of the interface language; English when none can be read.
std::unique_ptr<AppLocalizations> storyCatalogue(Ref ref) {
  // Reading the notifier and asking it for the texts are both inside the try, so a std::exception
  // from either leads to English.
  try {
    return ref.read(localeNotifierProvider.notifier()).getAppLocalizations();
  } catch (const std::exception&) {
    return lookupAppLocalizations(LocaleTag("en"));
  }
}

// The page moves shared by both kinds of state.
template <class S>
S storyNextOf(S s, int count) {
  // With 5 pages, index 3 moves to 4; at index 4 the index stays and isCompleted is set. With no
  // pages the test is 0 < -1, so the tutorial counts as completed at once.
  if (s.currentPageIndex < count - 1) ++s.currentPageIndex;
  else s.isCompleted = true;
  return s;
}
template <class S>
S storyPreviousOf(S s) {
  if (s.currentPageIndex > 0) --s.currentPageIndex;
  return s;
}
template <class S>
S storyPageOf(S s, int index, int count) {
  // An index outside the table leaves the state as it is instead of being clamped to the nearest
  // page.
  if (index >= 0 && index < count) s.currentPageIndex = index;
  return s;
}

}  // namespace

std::vector<StoryPage> WidgetTutorialPages::homeScreenPages(const AppLocalizations& l) {
  return storyTable({{l.widget_tutorial_home_step_1(), "widget_home_step_1"},
                {l.widget_tutorial_home_step_2(), "widget_home_step_2"},
                {l.widget_tutorial_home_step_3(), "widget_home_step_3"},
                {l.widget_tutorial_home_step_4(), "widget_home_step_4"},
                {l.widget_tutorial_home_step_5(), "widget_home_step_5"}});
}

std::vector<StoryPage> WidgetTutorialPages::lockScreenPages(const AppLocalizations& l) {
  return storyTable({{l.widget_tutorial_lock_step_1(), "widget_lock_step_1"},
                {l.widget_tutorial_lock_step_2(), "widget_lock_step_2"},
                {l.widget_tutorial_lock_step_3(), "widget_lock_step_3"},
                {l.widget_tutorial_lock_step_4(), "widget_lock_step_4"},
                {l.widget_tutorial_lock_step_5(), "widget_lock_step_5"},
                {l.widget_tutorial_lock_step_6(), "widget_lock_step_6"}});
}

std::vector<StoryPage> WidgetTutorialPages::shortcutPages(const AppLocalizations& l) {
  return storyTable({{l.widget_tutorial_shortcut_step_1(), "widget_shortcut_step_1"},
                {l.widget_tutorial_shortcut_step_2(), "widget_shortcut_step_2"},
                {l.widget_tutorial_shortcut_step_3(), "widget_shortcut_step_3"},
                {l.widget_tutorial_shortcut_step_4(), "widget_shortcut_step_4"},
                {l.widget_tutorial_shortcut_step_5(), "widget_shortcut_step_5"}});
}

// The order home, lock, shortcut must match the numeric values of WidgetTutorialTab, because the
// steps screen casts that enum to this index. A negative index gives the home pages and one above
// 2 the shortcut pages.
std::vector<StoryPage> WidgetTutorialPages::pagesForTab(int tabIndex, const AppLocalizations& l) {
  if (tabIndex > 1) return shortcutPages(l);
  if (tabIndex > 0) return lockScreenPages(l);
  return homeScreenPages(l);
}

// The first row is an introduction, so picture numbers trail the titles by one: the second title
// goes with phone_call_step_1. The first-page flag matters here, as the view draws a different
// layout for it.
std::vector<StoryPage> PhoneCallTutorialPages::pages(const AppLocalizations& l) {
  return storyTable({{l.phone_call_tutorial_first_title(), "phone_call_intro"},
                {l.phone_call_tutorial_second_title(), "phone_call_step_1"},
                {l.phone_call_tutorial_third_title(), "phone_call_step_2"},
                {l.phone_call_tutorial_forth_title(), "phone_call_step_3"},
                {l.phone_call_tutorial_fifth_title(), "phone_call_step_4"},
                {l.phone_call_tutorial_sixth_title(), "phone_call_step_5"}});
}

// Passes false because this tutorial has no introduction; its first page keeps an unset flag and
// looks like the rest.
std::vector<StoryPage> OnlineMeetingTutorialPages::pages(const AppLocalizations& l) {
  return storyTable({{l.online_meeting_tutorial_first_title(), "online_meeting_step_1"},
                {l.online_meeting_tutorial_second_title(), "online_meeting_step_2"},
                {l.online_meeting_tutorial_third_title(), "online_meeting_step_3"},
                {l.online_meeting_tutorial_forth_title(), "online_meeting_step_4"},
                {l.online_meeting_tutorial_fifth_title(), "online_meeting_step_5"}},
               false);
}

// ---- phone call and online meeting ----

const NotifierProvider<StoryTutorialController> phoneCallTutorialControllerProvider =
    NotifierProvider<StoryTutorialController>::autoDispose(
        [] { return std::make_shared<StoryTutorialController>(&PhoneCallTutorialPages::pages); },
        {.name = "phoneCallTutorialControllerProvider"});
const NotifierProvider<StoryTutorialController> onlineMeetingTutorialControllerProvider =
    NotifierProvider<StoryTutorialController>::autoDispose(
        [] { return std::make_shared<StoryTutorialController>(&OnlineMeetingTutorialPages::pages); },
        {.name = "onlineMeetingTutorialControllerProvider"});

// The const_cast is there because ref() is reached from a const method. The catalogue is a
// temporary that lives until the table call has finished, and the pages hold their own strings, so
// nothing points into it afterwards. The table is built anew on each call.
std::vector<StoryPage> StoryTutorialController::pages() const { return table_(*storyCatalogue(const_cast<StoryTutorialController*>(this)->ref())); }

void StoryTutorialController::nextPage() { setState(storyNextOf(state(), pageCount())); }

void StoryTutorialController::previousPage() { setState(storyPreviousOf(state())); }

void StoryTutorialController::goToPage(int index) { setState(storyPageOf(state(), index, pageCount())); }

// ---- widget tutorial ----

const NotifierProvider<WidgetTutorialController> widgetTutorialControllerProvider =
    NotifierProvider<WidgetTutorialController>::autoDispose({.name = "widgetTutorialControllerProvider"});

std::vector<StoryPage> WidgetTutorialController::pages() const {
  return WidgetTutorialPages::pagesForTab(state().currentTabIndex, *storyCatalogue(const_cast<WidgetTutorialController*>(this)->ref()));
}

// An index outside 0 to 2 changes nothing. The page goes back to 0 together with the tab because
// the tables differ in length: index 5 exists among the six lock screen pages but not among the
// five home pages. One setState keeps listeners from seeing the new tab with the old page.
void WidgetTutorialController::selectTab(int index) {
  if (index < 0 || index > 2) return;
  auto s = state();
  s.currentTabIndex = index;
  s.currentPageIndex = 0;
  setState(s);
}

// Leaves isCompleted as it was; exitSteps is the method that clears it.
void WidgetTutorialController::startSteps() {
  auto s = state();
  s.isInStepsMode = true;
  s.currentPageIndex = 0;
  setState(s);
}

// Clears completion too, so the next run starts as unfinished. A caller that needs to know whether
// the run was completed must read the flag before this call.
void WidgetTutorialController::exitSteps() {
  auto s = state();
  s.isInStepsMode = false;
  s.currentPageIndex = 0;
  s.isCompleted = false;
  setState(s);
}

// The page count is that of the selected tab, so completion comes after five or six pages
// depending on the tab.
void WidgetTutorialController::nextPage() { setState(storyNextOf(state(), pageCount())); }

void WidgetTutorialController::previousPage() { setState(storyPreviousOf(state())); }

void WidgetTutorialController::goToPage(int index) { setState(storyPageOf(state(), index, pageCount())); }

}  // namespace tess::app
