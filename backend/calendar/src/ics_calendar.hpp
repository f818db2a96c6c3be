#pragma once
// One calendar account's events as an iCalendar file (libical): read, and written whole.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tess::backend::calendar {

struct IcsAttendee {
  std::string email;
  std::string name;
  std::string status;  // "accepted", "declined", "tentative" or "needsAction"
};

struct IcsEvent {
  std::string uid;
  std::string summary;
  std::int64_t startMicros = 0;  // UTC
  std::int64_t endMicros = 0;
  bool allDay = false;
  std::string description;
  std::string location;
  std::string url;  // the online meeting's link
  std::string organizerEmail;
  std::string organizerName;
  std::vector<IcsAttendee> attendees;
};

// The events of the file, in the file's order; a missing file has none. A file that is not an
// iCalendar text, or events without a start, are left out.
std::vector<IcsEvent> readIcsFile(const std::filesystem::path& file);
std::vector<IcsEvent> parseIcs(const std::string& text);
// The text of a calendar holding the events.
std::string formatIcs(const std::vector<IcsEvent>& events);
// Writes the file whole (a temporary file renamed over it).
void writeIcsFile(const std::filesystem::path& file, const std::vector<IcsEvent>& events);
// Writes a calendar's text the same way.
void writeIcsText(const std::filesystem::path& file, const std::string& text);

}  // namespace tess::backend::calendar
