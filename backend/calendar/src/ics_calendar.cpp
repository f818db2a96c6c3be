/*
 * Converts between iCalendar text and plain IcsEvent values, using libical for the parsing and
 * printing. Reading goes from file to text to a libical component tree, and each VEVENT found
 * there is copied into an IcsEvent before the tree is freed. Writing builds a VCALENDAR tree from
 * the events, prints it and replaces the target file through a temporary one. Times cross this
 * boundary as microseconds since the Unix epoch, though libical works here in whole seconds. The
 * functions share no state, so the text and file forms can be used independently.
 */
#include "ics_calendar.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <libical/ical.h>

namespace tess::backend::calendar {

namespace {

// Constructing std::string from a null pointer is undefined, so an absent property becomes an
// empty string here.
std::string text(const char* value) { return value ? std::string(value) : std::string(); }

// A null time maps to 0, which is also the value of the epoch itself, so callers that must tell
// them apart test for null first.
std::int64_t microsOf(icaltimetype t) {
  if (icaltime_is_null_time(t)) return 0;
  const icaltimezone* zone = icaltime_get_timezone(t);
  if (!zone) zone = icaltimezone_get_utc_timezone();  // floating times are taken as UTC
  return static_cast<std::int64_t>(icaltime_as_timet_with_zone(t, zone)) * 1'000'000;
}

// Integer division drops the fraction of a second: 1'500'000 becomes second 1.
icaltimetype utcTime(std::int64_t micros) {
  return icaltime_from_timet_with_zone(static_cast<time_t>(micros / 1'000'000), 0, icaltimezone_get_utc_timezone());
}

std::string withoutMailto(std::string value) {
  if (value.size() >= 7) {
    std::string head = value.substr(0, 7);
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head == "mailto:") value = value.substr(7);
  }
  return value;
}

std::string partStatus(icalproperty* p) {
  icalparameter* param = icalproperty_get_first_parameter(p, ICAL_PARTSTAT_PARAMETER);
  if (!param) return "needsAction";
  switch (icalparameter_get_partstat(param)) {
    case ICAL_PARTSTAT_ACCEPTED: return "accepted";
    case ICAL_PARTSTAT_DECLINED: return "declined";
    case ICAL_PARTSTAT_TENTATIVE: return "tentative";
    // Other participation states, such as delegated, collapse into this value and are written back
    // as needs-action.
    default: return "needsAction";
  }
}

std::string commonName(icalproperty* p) {
  icalparameter* cn = icalproperty_get_first_parameter(p, ICAL_CN_PARAMETER);
  return cn ? text(icalparameter_get_cn(cn)) : std::string();
}

IcsEvent eventOf(icalcomponent* ev) {
  IcsEvent e;
  e.uid = text(icalcomponent_get_uid(ev));
  e.summary = text(icalcomponent_get_summary(ev));
  icaltimetype start = icalcomponent_get_dtstart(ev);
  e.allDay = start.is_date != 0;
  e.startMicros = microsOf(start);
  icaltimetype end = icalcomponent_get_dtend(ev);
  // Without an end the event gets zero length, rather than an end of 0 that would lie before most
  // starts.
  e.endMicros = icaltime_is_null_time(end) ? e.startMicros : microsOf(end);
  e.description = text(icalcomponent_get_description(ev));
  e.location = text(icalcomponent_get_location(ev));
  if (icalproperty* url = icalcomponent_get_first_property(ev, ICAL_URL_PROPERTY)) e.url = text(icalproperty_get_url(url));
  if (icalproperty* org = icalcomponent_get_first_property(ev, ICAL_ORGANIZER_PROPERTY)) {
    e.organizerEmail = withoutMailto(text(icalproperty_get_organizer(org)));
    e.organizerName = commonName(org);
  }
  // The component holds the iteration cursor, so the loop must not start another property search
  // on ev. The helpers called in the body only look up parameters of p.
  for (icalproperty* p = icalcomponent_get_first_property(ev, ICAL_ATTENDEE_PROPERTY); p;
       p = icalcomponent_get_next_property(ev, ICAL_ATTENDEE_PROPERTY)) {
    e.attendees.push_back(IcsAttendee{withoutMailto(text(icalproperty_get_attendee(p))), commonName(p), partStatus(p)});
  }
  return e;
}

// Inverse of partStatus; an unknown or empty status falls back to needs-action.
icalparameter_partstat partStatOf(const std::string& status) {
  if (status == "accepted") return ICAL_PARTSTAT_ACCEPTED;
  if (status == "declined") return ICAL_PARTSTAT_DECLINED;
  if (status == "tentative") return ICAL_PARTSTAT_TENTATIVE;
  return ICAL_PARTSTAT_NEEDSACTION;
}

}  // namespace

// Text that libical cannot parse yields an empty list, not an exception.
std::vector<IcsEvent> parseIcs(const std::string& textValue) {
  std::vector<IcsEvent> events;
  icalcomponent* root = icalparser_parse_string(textValue.c_str());
  if (!root) return events;
  auto add = [&](icalcomponent* ev) {
    // Without this check a missing start would turn into 0 and place the event in 1970.
    if (icaltime_is_null_time(icalcomponent_get_dtstart(ev))) return;
    events.push_back(eventOf(ev));
  };
  // The component search looks only at children of root, so a bare VEVENT without a surrounding
  // calendar has to be added directly.
  if (icalcomponent_isa(root) == ICAL_VEVENT_COMPONENT) {
    add(root);
  } else {
    for (icalcomponent* ev = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); ev;
         ev = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT)) {
      add(ev);
    }
  }
  // Safe only after the loop, because the VEVENT pointers belong to root. The collected events
  // hold their own string copies.
  icalcomponent_free(root);
  return events;
}

// A file that cannot be opened gives the same empty result as one without events.
std::vector<IcsEvent> readIcsFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream all;
  all << in.rdbuf();
  return parseIcs(all.str());
}

std::string formatIcs(const std::vector<IcsEvent>& events) {
  icalcomponent* cal = icalcomponent_new(ICAL_VCALENDAR_COMPONENT);
  icalcomponent_add_property(cal, icalproperty_new_version("2.0"));
  icalcomponent_add_property(cal, icalproperty_new_prodid("-//Tessivane//Local calendar//EN"));
  for (const auto& e : events) {
    icalcomponent* ev = icalcomponent_new_vevent();
    icalcomponent_set_uid(ev, e.uid.c_str());
    icalcomponent_set_summary(ev, e.summary.c_str());
    // The stamp is taken from the start rather than the clock, so it depends only on the event.
    icalcomponent_set_dtstamp(ev, utcTime(e.startMicros));
    icalcomponent_set_dtstart(ev, utcTime(e.startMicros));
    icalcomponent_set_dtend(ev, utcTime(e.endMicros));
    // Empty optional fields are left out, and text() turns their absence back into empty strings
    // on reading.
    if (!e.description.empty()) icalcomponent_set_description(ev, e.description.c_str());
    if (!e.location.empty()) icalcomponent_set_location(ev, e.location.c_str());
    if (!e.url.empty()) icalcomponent_add_property(ev, icalproperty_new_url(e.url.c_str()));
    if (!e.organizerEmail.empty()) {
      // Puts back the prefix that withoutMailto removes on reading.
      icalproperty* org = icalproperty_new_organizer(("mailto:" + e.organizerEmail).c_str());
      if (!e.organizerName.empty()) icalproperty_add_parameter(org, icalparameter_new_cn(e.organizerName.c_str()));
      icalcomponent_add_property(ev, org);
    }
    for (const auto& a : e.attendees) {
      icalproperty* p = icalproperty_new_attendee(("mailto:" + a.email).c_str());
      if (!a.name.empty()) icalproperty_add_parameter(p, icalparameter_new_cn(a.name.c_str()));
      icalproperty_add_parameter(p, icalparameter_new_partstat(partStatOf(a.status)));
      icalcomponent_add_property(ev, p);
    }
    // Ownership of ev passes to cal, as that of each property passed to its component, so one free
    // of cal releases the whole tree.
    icalcomponent_add_component(cal, ev);
  }
  // The _r variant returns a buffer the caller owns, so it is copied into out and then released
  // separately from cal.
  char* raw = icalcomponent_as_ical_string_r(cal);
  std::string out = raw ? raw : "";
  std::free(raw);
  icalcomponent_free(cal);
  return out;
}

void writeIcsFile(const std::filesystem::path& file, const std::vector<IcsEvent>& events) { writeIcsText(file, formatIcs(events)); }

void writeIcsText(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  // The temporary sits beside the target, which keeps the rename within one directory.
  const auto temporary = file.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing brings buffered write errors to light before the rename; on failure the exception
    // leaves the existing target untouched. The inner scope then closes the stream before the file
    // is moved.
    if (!out.flush()) throw std::runtime_error("The calendar file could not be written");
  }
  std::filesystem::rename(temporary, file);
}

}  // namespace tess::backend::calendar
