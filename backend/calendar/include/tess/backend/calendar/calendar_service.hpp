#pragma once
// The calendar provider and meeting bots of the local back end.
//
// The provider: "/calendar-provider/authorize" is its consent page (opened by the link that
// "calendarAuthInitiate" answers), which returns to the app by its link with the outcome;
// "/calendar-provider/calendar" is the provider's own page where the signed-in account adds, edits
// and deletes events. Each connected account ("integration") keeps its events as an iCalendar file
// in the data folder (calendars/<integration id>.ics), which may also be put there by hand.
//
// The meeting bots: "dispatchMeetingBot" sends a bot to a meeting room of this back end
// ("/meeting-room/<room>", a page that plays a spoken meeting). The bot's "meeting_bots" document
// moves through its statuses on the back end's clock; after the meeting the bot makes a note of
// kind "meeting_recording" with the room's audio, which the note processor finishes. Auto-join
// sends bots to the events about to start, by the user's setting, and meeting briefs are written
// for upcoming events from the user's earlier notes.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace tess::backend {

class Server;
class NoteProcessor;

struct CalendarOptions {
  std::filesystem::path dataDir;
  // Finishes the meeting notes; none leaves them "PROCESSING".
  std::shared_ptr<NoteProcessor> notes;
  // How long a bot stays in each status before and after the recording.
  double stepSeconds = 4;
  // Auto-join sends its bot this long before the event starts.
  double autoJoinLeadSeconds = 120;
  // Briefs are written for events that start within this time.
  double briefLeadSeconds = 24 * 3600;
  // How often the bots, auto-join and briefs are looked at.
  std::chrono::milliseconds tick{500};
  // The app's link that the consent page returns to.
  std::string returnLink = "tessivane://calendar";
  // The options with dataDir and, when set, TESS_MEETING_BOT_STEP_SECONDS.
  static CalendarOptions fromEnvironment(std::filesystem::path dataDir);
};

class CalendarService {
 public:
  virtual ~CalendarService() = default;
  // Runs one round of the bots, auto-join and briefs now (the clock thread runs them too).
  virtual void runOnce() = 0;
  // Ends the clock thread; the callables then answer without moving any bot.
  virtual void stop() = 0;
};

// Registers the calendar and meeting-bot callables and pages, and starts the clock thread.
std::shared_ptr<CalendarService> registerCalendarFunctions(Server& server, CalendarOptions options);

}  // namespace tess::backend
