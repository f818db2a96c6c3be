// What the calendar's screens reach of the home screen: its notes tab, the meeting-link sheet and
// the meetings the bot recorded among the notes the home list loaded.
#include <memory>
#include <vector>

#include "tess/app/features/calendar/views/calendar_sheets.hpp"
#include "tess/app/features/imports/links/meeting_link_sheet.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/presentation/home/home_page.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

// The extern is needed: a const object at namespace scope otherwise has internal linkage and would
// be a separate provider here.
extern const Provider<std::shared_ptr<meeting_link::MeetingLinkHost>> meetingLinkHostProvider;

namespace {

using namespace tess::ui;

// Falls back to English when no localizations are found above the context. The fallback is created
// on first use and kept for the process, so the returned reference stays valid.
const AppLocalizations& recordingsText(BuildContext& context) {
  if (const auto* l = Localizations::of<AppLocalizations>(context)) return *l;
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  return *english;
}

// The meeting recordings among the loaded notes of the home list, in its order. A scroll of the
// list by the user closes an open swipe panel.
class CalendarRecordingsList : public StatefulWidget {
 public:
  explicit CalendarRecordingsList(Key key = {}) : StatefulWidget(std::move(key)) {}
  std::unique_ptr<StateBase> createState() const override;
};

// Watches the home list's own provider instead of loading anything itself, so it shows recordings
// only from the pages that list has loaded so far.
class CalendarRecordingsListState : public ConsumerState<CalendarRecordingsList> {
 public:
  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = recordingsText(context);
    const HomeNotesState& notes = ref().watch(typedPaginatedNotesProvider);
    // The error page is for a failure with nothing to show. When data is there beside an error,
    // the cards stay on screen.
    if (notes.value.error && !notes.value.data)
      return CalendarEmptyState(l.calendarTab_recordingsLoadErrorTitle(), l.calendarTab_recordingsLoadErrorBody(), ValueKey("calendar-recordings-error"));
    if (!notes.value.data) return Center(CircularProgressIndicator());
    WidgetList cards;
    // Filters by the exact input type and keeps the list's order. Each card's key comes from the
    // note id, so a card keeps its state when others are added or removed around it.
    for (const Note& n : notes.value.data->notes)
      if (n.input.type() == "meeting_recording") cards.push_back(Padding(EdgeInsets::fromLTRB(0, 0, 0, 12), SlidableNoteCard(n, ValueKey("recording-" + n.id))));
    // Tested after the filter: twenty loaded notes without a recording among them still lead to
    // the empty page.
    if (cards.empty())
      return CalendarEmptyState(l.calendarTab_noRecordingsTitle(), l.calendarTab_noRecordingsBody(), ValueKey("calendar-recordings-empty"));
    return NoteSwipeCloseScope(swipes_, ListView(ScrollViewArgs{.key = ValueKey("calendar-recordings-list"),
                                                                .onUserScrollStart = [swipes = swipes_] { swipes->notifyListeners(); }},
                                                 std::move(cards)));
  }

 private:
  // Created once per state rather than per build, so cards and scroll handler keep sharing one
  // notifier across rebuilds.
  std::shared_ptr<ChangeNotifier> swipes_ = std::make_shared<ChangeNotifier>();
};

std::unique_ptr<StateBase> CalendarRecordingsList::createState() const { return std::make_unique<CalendarRecordingsListState>(); }

}  // namespace

// Registers what the calendar may ask of the home screen. Each action gets its container at the
// time of the call, so the hooks hold no container themselves.
void installCalendarHomeHooks() {
  CalendarHomeHooks hooks;
  hooks.showNotesTab = [](ProviderContainer& container) { container.read(homeTabControllerProvider.notifier()).select(HomeTab::notes); };
  hooks.recordingsList = [] { return CalendarRecordingsList(ValueKey("calendar-recordings-list-holder")); };
  hooks.openMeetingLinkSheet = [](ProviderContainer& container) {
    // False says that there is no sheet to return to, and the sheet's outcome is dropped.
    meeting_link::showMeetingLinkBottomSheet(container.read(meetingLinkHostProvider), false).ignore();
  };
  hooks.openOnlineMeetingTutorial = [](ProviderContainer& container, std::optional<int> page) {
    // Does nothing when there is no host or the host has no tutorial; an empty function must not
    // be called.
    if (auto host = container.read(meetingLinkHostProvider); host && host->openTutorial) host->openTutorial(page);
  };
  setCalendarHomeHooks(std::move(hooks));
}

}  // namespace tess::app
