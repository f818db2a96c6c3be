#pragma once
// The tutorials played like a story, one instruction and one picture per page: the widget
// tutorial's steps, the phone-call tutorial and the online-meeting tutorial. Pages advance by
// themselves every five seconds; a tap on the right half goes forward, on the left half back, and
// a held touch pauses.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tess/state/notifier.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

class AppLocalizations;

// ---- models ----

namespace tutorial_models {
// One page of a story tutorial. An absent flag reads as false.
struct StoryPage {
  std::string title;
  std::string imagePath;
  std::optional<bool> isLastPage;
  std::optional<bool> isFirstPage;
  bool operator==(const StoryPage&) const = default;
};
std::string toString(const StoryPage& page, const std::string& typeName);

using WidgetTutorialPage = StoryPage;
using PhoneCallTutorialPage = StoryPage;
using OnlineMeetingTutorialPage = StoryPage;
}  // namespace tutorial_models

enum class WidgetTutorialTab { homeScreen, lockScreen, shortcut };
// "homeScreen", "lockScreen", "shortcut".
std::string tabName(WidgetTutorialTab tab);

struct WidgetTutorialPages {
  static std::vector<tutorial_models::WidgetTutorialPage> homeScreenPages(const AppLocalizations& l);
  static std::vector<tutorial_models::WidgetTutorialPage> lockScreenPages(const AppLocalizations& l);
  static std::vector<tutorial_models::WidgetTutorialPage> shortcutPages(const AppLocalizations& l);
  // The shortcut table above index 1, the lock-screen table above 0, else the home-screen one.
  static std::vector<tutorial_models::WidgetTutorialPage> pagesForTab(int tabIndex, const AppLocalizations& l);
};
struct PhoneCallTutorialPages {
  static std::vector<tutorial_models::PhoneCallTutorialPage> pages(const AppLocalizations& l);
};
struct OnlineMeetingTutorialPages {
  static std::vector<tutorial_models::OnlineMeetingTutorialPage> pages(const AppLocalizations& l);
};

// ---- state holders ----

struct StoryTutorialState {
  int currentPageIndex = 0;
  bool isCompleted = false;
  bool operator==(const StoryTutorialState&) const = default;
};
using PhoneCallTutorialState = StoryTutorialState;
using OnlineMeetingTutorialState = StoryTutorialState;

struct WidgetTutorialState {
  int currentTabIndex = 0;
  int currentPageIndex = 0;
  bool isCompleted = false;
  bool isInStepsMode = false;
  bool operator==(const WidgetTutorialState&) const = default;
};

// What the story screen needs of a tutorial's state holder.
class StoryPager {
 public:
  virtual ~StoryPager() = default;
  virtual std::vector<tutorial_models::StoryPage> pages() const = 0;
  virtual int currentPageIndex() const = 0;
  virtual bool isCompleted() const = 0;
  // Below the last page: one page on; on the last page: completed, the page stays.
  virtual void nextPage() = 0;
  virtual void previousPage() = 0;
  // Ignored out of range.
  virtual void goToPage(int index) = 0;

  int pageCount() const { return static_cast<int>(pages().size()); }
  bool isLastPage() const { return currentPageIndex() + 1 == pageCount(); }
  bool canGoNext() const { return currentPageIndex() < pageCount() - 1; }
  bool canGoPrevious() const { return currentPageIndex() >= 1; }
};

// Phone-call and online-meeting tutorials: a page and whether the last page was passed.
class StoryTutorialController : public Notifier<StoryTutorialState>, public StoryPager {
 public:
  using Pages = std::function<std::vector<tutorial_models::StoryPage>(const AppLocalizations&)>;
  explicit StoryTutorialController(Pages table) : table_(std::move(table)) {}
  StoryTutorialState build() override { return {}; }
  std::vector<tutorial_models::StoryPage> pages() const override;
  int currentPageIndex() const override { return state().currentPageIndex; }
  bool isCompleted() const override { return state().isCompleted; }
  void nextPage() override;
  void previousPage() override;
  void goToPage(int index) override;

 private:
  Pages table_;
};
using PhoneCallTutorialController = StoryTutorialController;
using OnlineMeetingTutorialController = StoryTutorialController;
extern const NotifierProvider<StoryTutorialController> phoneCallTutorialControllerProvider;
extern const NotifierProvider<StoryTutorialController> onlineMeetingTutorialControllerProvider;

// The widget tutorial's steps: the tab, the page, completion and whether the steps are playing.
class WidgetTutorialController : public Notifier<WidgetTutorialState>, public StoryPager {
 public:
  WidgetTutorialState build() override { return {}; }
  WidgetTutorialTab currentTab() const { return static_cast<WidgetTutorialTab>(state().currentTabIndex); }
  std::vector<tutorial_models::StoryPage> pages() const override;
  int currentPageIndex() const override { return state().currentPageIndex; }
  bool isCompleted() const override { return state().isCompleted; }
  void selectTab(int index);
  void startSteps();
  void exitSteps();
  void nextPage() override;
  void previousPage() override;
  void goToPage(int index) override;
};
extern const NotifierProvider<WidgetTutorialController> widgetTutorialControllerProvider;

// ---- screens ----

constexpr int kStoryPageMillis = 5000;

// The widget tutorial's overview: three tabs, the chosen placement's picture and the button that
// opens the steps; `openSteps` pushes the steps screen for the chosen tab.
ui::WidgetPtr WidgetTutorialPage(std::function<void(WidgetTutorialTab)> openSteps);
ui::WidgetPtr WidgetTutorialStepsPage(WidgetTutorialTab tab);
ui::WidgetPtr PhoneCallTutorialView();
// `startPage` is clamped to 0..4.
ui::WidgetPtr OnlineMeetingTutorialView(int startPage);

}  // namespace tess::app
