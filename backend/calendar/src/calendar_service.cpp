/*
 * Serves the calendar callables and the browser pages from request handlers, while one clock
 * thread moves meeting bots, joins events and writes briefs in rounds. The two sides meet in the
 * document database: a callable writes a bot's document or sets a flag on it, and a later round
 * reads it and acts. Events live in one iCalendar file per integration and are handed out as
 * immutable snapshots, so a reader needs the file's lock just while fetching one. A connection
 * starts with a short-lived flow in memory, which the consent form turns into an integration
 * document, a calendar file and a session cookie. The service must be owned by a shared pointer
 * before its handlers are registered, and the clock starts after that.
 */
#include "tess/backend/calendar/calendar_service.hpp"

#include "crypto.hpp"
#include "function_support.hpp"
#include "ics_calendar.hpp"
#include "speech_synthesis.hpp"
#include "tess/backend/api_error.hpp"
#include "tess/backend/document_db.hpp"
#include "tess/backend/functions/note_functions.hpp"
#include "tess/backend/object_store.hpp"
#include "tess/backend/server.hpp"
#include "tess/runtime/user_storage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace tess::backend {

namespace {

using nlohmann::json;
using calendar::IcsAttendee;
using calendar::IcsEvent;

constexpr const char* kDb = kNotesDatabase;
constexpr const char* kIntegrations = "calendar_integrations";
constexpr const char* kEventSettings = "calendar_event_settings";
constexpr const char* kBots = "meeting_bots";
constexpr const char* kBriefs = "meeting_briefs";
constexpr const char* kSessionCookie = "tess_calendar_session";
constexpr const char* kAudioBucket = "tessivane-local.appspot.com";
// Fifteen minutes, or 900,000,000 microseconds, from calendarAuthInitiate to the answer on the
// consent page.
constexpr std::int64_t kFlowLifetimeMicros = 15 * 60 * 1'000'000LL;
constexpr std::int64_t kRecordingTimeoutSeconds = 3600;
// Statuses that moveBots still has work for. A bot outside this list, such as "finished" or
// "failed", is not picked up by a round again.
const std::vector<std::string> kLiveStatuses{"dispatching", "booting", "joining", "in_waiting_room",
                                             "recording",   "stopping", "processing"};
// Statuses that block a second bot of the same user in the same meeting. "stopping" and
// "processing" are left out, so a new bot can be sent while the last one's recording is still
// being saved.
const std::vector<std::string> kActiveStatuses{"dispatching", "booting", "joining", "in_waiting_room", "recording"};

// What the provider's page lets one calendar hold: every change rewrites its file whole.
constexpr std::size_t kMaxEvents = 500;
// Counted in bytes, while the form's maxlength counts characters, so a text with accented letters
// can pass the browser's limit and still be refused by calendarChange.
constexpr std::size_t kMaxDescriptionBytes = 4000;
// Checked when an event is added, against the text that would be written. Renames and deletes are
// not held to it, so a full calendar can still be reduced.
constexpr std::size_t kMaxCalendarBytes = 1024 * 1024;  // the calendar's file

// A version of a file: a file written again (in place, or renamed over it) has another.
struct FileVersion {
  // Device and inode tell a file renamed into place from the one it replaced, even when both have
  // the same size and times.
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modifiedNanos = 0;
  // The status change time also moves when a file is edited and its modification time is then set
  // back, a case that size and modifiedNanos alone would miss.
  std::int64_t changedNanos = 0;
  bool operator==(const FileVersion&) const = default;
};

// None for a missing file.
std::optional<FileVersion> fileVersion(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  auto nanos = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return FileVersion{st.st_dev, st.st_ino, st.st_size, nanos(st.st_mtim), nanos(st.st_ctim)};
}

// The key is what the app sends and what is stored in the flow and in the integration's "provider"
// field; refusal is put into the app's return link when the user denies access.
struct ProviderInfo {
  const char* key;
  const char* displayName;
  const char* refusal;  // the failure reason of a refused consent
};
constexpr ProviderInfo kProviders[] = {{"google", "Google Calendar", "permissions_not_granted"},
                                       {"microsoft", "Outlook Calendar", "auth_rejected"}};

// Returns a pointer into the constant table, so it stays valid for the whole run. Null means an
// unknown key, which calendarAuthInitiate refuses before a flow is stored.
const ProviderInfo* providerOf(const std::string& key) {
  for (const auto& p : kProviders)
    if (key == p.key) return &p;
  return nullptr;
}

// ---- small helpers ----

std::string isoUtc(std::int64_t micros) {
  // Whole seconds go through gmtime_r and the remainder becomes milliseconds, cut and not rounded:
  // 1,500,999 microseconds gives "1970-01-01T00:00:01.500Z".
  std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec, static_cast<int>((micros % 1'000'000) / 1000));
}

// "YYYY-MM-DDTHH:MM[:SS[.fff]]" with "Z" or an offset (none is UTC); none when unreadable.
std::optional<std::int64_t> parseIsoMicros(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, consumed = 0;
  // The %n records how many characters were read and does not add to sscanf's result, so a full
  // match is 5. Parsing of the optional seconds and zone goes on from that position.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d%n", &y, &mo, &d, &h, &mi, &consumed) != 5) return std::nullopt;
  std::size_t pos = static_cast<std::size_t>(consumed);
  double sec = 0;
  if (pos < text.size() && text[pos] == ':') {
    std::size_t end = pos + 1;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
    sec = std::atof(text.substr(pos + 1, end - pos - 1).c_str());
    pos = end;
  }
  std::int64_t offset = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh = 0, om = 0;
    if (std::sscanf(text.c_str() + pos + 1, "%2d:%2d", &oh, &om) < 1) return std::nullopt;
    // The offset is the local time's lead over UTC in seconds, and is subtracted below.
    // "2026-01-31T09:00+02:00" has offset 7200 and becomes 07:00 UTC. A bare "+02" works too,
    // since the minutes then stay 0.
    offset = (text[pos] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  } else if (pos < text.size() && text[pos] != 'Z') {
    return std::nullopt;
  }
  // Seconds may reach 60 and a fraction, which leaves room for a leap second.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec < 0 || sec >= 61) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  // timegm reads the fields as UTC whatever the machine's time zone is; mktime would shift the
  // result by the local offset.
  const std::int64_t base = static_cast<std::int64_t>(timegm(&tm)) - offset;
  return base * 1'000'000 + static_cast<std::int64_t>(sec * 1'000'000);
}

// Covers both quote characters as well, so the result can stand inside a quoted attribute as well
// as in running text.
std::string htmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A missing field reads as empty text, so callers can't tell the two apart and treat them alike.
std::string formValue(const PageRequest& r, const char* key) {
  auto it = r.form.find(key);
  return it == r.form.end() ? std::string() : it->second;
}
std::string queryValue(const PageRequest& r, const char* key) {
  auto it = r.query.find(key);
  return it == r.query.end() ? std::string() : it->second;
}

// The title is escaped here but the body is taken as finished HTML: callers must escape each value
// they build into it.
PageReply htmlPage(const std::string& title, const std::string& body, int status = 200) {
  PageReply r;
  r.status = status;
  r.body = "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\">"
           "<title>" + htmlEscape(title) + "</title><style>body{font-family:sans-serif;max-width:40em;margin:1.5em auto;padding:0 1em}"
           "label{display:block;margin:.5em 0}input,textarea{font-size:1em}button{font-size:1em;padding:.4em 1em;margin:.3em}"
           ".event{border:1px solid #ccc;border-radius:8px;padding:.6em;margin:.6em 0}</style></head><body>" + body + "</body></html>";
  return r;
}

// Status 303 makes the browser fetch the new location with GET, so reloading the page after a
// change does not send the form again.
PageReply redirect(const std::string& location) {
  PageReply r;
  r.status = 303;
  r.location = location;
  return r;
}

// A stable, document-id-safe id for an event of an integration.
std::string eventIdOf(const std::string& integrationId, const std::string& uid) {
  // FNV-1a over the uid's bytes, in 64 bits. Uids may hold characters such as "@" that don't suit
  // a document id, and the hash gives a fixed 16 hex digits. Auto-join settings, bots and briefs
  // store these ids, so a change to this formula would cut them off from their events.
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : uid) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return fmt::format("{}_{:016x}", integrationId, h);
}

// Splits at each character that is not a letter or digit, lowers the case, and keeps distinct
// words of four or more characters that are not in the common list. "Weekly Budget review with
// Tom" gives "budget" and "review": "weekly" and "with" are common, and "tom" is too short.
std::vector<std::string> lowerWords(const std::string& text) {
  static const std::set<std::string> common{"with", "about", "from", "this", "that", "meeting", "call", "sync", "weekly", "daily", "the", "and", "for"};
  std::vector<std::string> words;
  std::string w;
  auto flush = [&] {
    if (w.size() >= 4 && !common.count(w) && std::find(words.begin(), words.end(), w) == words.end()) words.push_back(w);
    w.clear();
  };
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      w += static_cast<char>(std::tolower(c));
    } else {
      flush();
    }
  }
  // The last word has no separator after it, so it is flushed here; without this call it would be
  // lost.
  flush();
  return words;
}

// ---- the service ----

struct Flow {
  // The account that asked for the link. The consent page is opened in a browser without the app's
  // sign-in, so this is how the new integration finds its owner.
  std::string uid;
  std::string provider;
  std::int64_t expiresMicros = 0;
};

// Locks and what they cover: clockMutex_ the stopping flag, roundMutex_ one whole round with
// autoJoined_ and briefed_, flowMutex_ the pending sign-ins, filesMutex_ the map of calendar
// files, settingsMutex_ and dispatchMutex_ a read followed by a write in the database. A round
// takes dispatchMutex_ while it holds roundMutex_, so code under dispatchMutex_ must not start a
// round. filesMutex_ and a calendar's own mutex are not held together.
class CalendarServiceImpl : public CalendarService, public std::enable_shared_from_this<CalendarServiceImpl> {
 public:
  CalendarServiceImpl(Server& server, CalendarOptions options) : server_(server), options_(std::move(options)) {}
  ~CalendarServiceImpl() override { stop(); }

  void start() {
    // The thread holds a plain pointer and does not keep the service alive; the destructor calls
    // stop, which joins it before the members go away.
    thread_ = std::thread([self = this] { self->clockLoop(); });
  }

  void stop() override {
    {
      std::lock_guard lock(clockMutex_);
      // A second call returns at once, so the explicit stop and the one in the destructor don't
      // both try to join the thread.
      if (stopping_) return;
      stopping_ = true;
    }
    wake_.notify_all();
    // Waits for a round in progress to end. The mutex has been released by now, which the clock
    // thread needs in order to see the flag and leave its loop.
    if (thread_.joinable()) thread_.join();
  }

  void runOnce() override {
    // Keeps a direct call and the clock thread from running rounds at the same time; otherwise
    // both could move the same bot and make two notes of one meeting.
    std::lock_guard lock(roundMutex_);
    if (!server_.running()) return;
    try {
      moveBots();
      autoJoin();
      writeBriefs();
    } catch (const std::exception& e) {
      // An exception ends this round but not the thread, where it would otherwise terminate the
      // process. Work that was skipped is looked at again on the next tick.
      std::cerr << "tessivane-backend: calendar round failed: " << e.what() << "\n";
    }
  }

  void registerAll() {
    // Needs an existing shared pointer to this object, so it can't be called from the constructor.
    // Each handler keeps its own copy, and the service therefore lives as long as any of them is
    // registered.
    auto self = shared_from_this();
    auto add = [&](const char* name, json (CalendarServiceImpl::*fn)(const Caller&, const json&)) {
      server_.registerCallable(name, [self, fn](const Caller& c, const json& d) { return ((*self).*fn)(c, d); });
    };
    add("getSupportedProviders", &CalendarServiceImpl::getSupportedProviders);
    add("calendarAuthInitiate", &CalendarServiceImpl::calendarAuthInitiate);
    add("getAllIntegrations", &CalendarServiceImpl::getAllIntegrations);
    add("getCalendarEvents", &CalendarServiceImpl::getCalendarEvents);
    add("getCalendarEventDetails", &CalendarServiceImpl::getCalendarEventDetails);
    add("setCalendarEventAutoJoin", &CalendarServiceImpl::setCalendarEventAutoJoin);
    add("disconnectIntegration", &CalendarServiceImpl::disconnectIntegration);
    add("dispatchMeetingBot", &CalendarServiceImpl::dispatchMeetingBot);
    add("stopMeetingBot", &CalendarServiceImpl::stopMeetingBot);
    add("dismissMeetingBot", &CalendarServiceImpl::dismissMeetingBot);
    server_.registerPages("calendar-provider", [self](const PageRequest& r) { return self->guardedPage(r, &CalendarServiceImpl::providerPage); });
    server_.registerPages("meeting-room", [self](const PageRequest& r) { return self->guardedPage(r, &CalendarServiceImpl::roomPage); });
    server_.onUserDeleted([self](const std::string& uid) { self->deleteUser(uid); });
  }

 private:
  // ---- documents ----

  DocumentDb& docs() { return server_.documents(); }

  // The write replaces the document unless merge is passed, so callers of the plain form must
  // supply each field that is to remain.
  void set(const std::string& path, json data, bool merge = false) {
    DocumentWrite w;
    w.kind = DocumentWrite::Kind::set;
    w.path = path;
    w.data = std::move(data);
    w.merge = merge;
    docs().commit(kDb, {w});
  }

  void update(const std::string& path, json fields) {
    DocumentWrite w;
    w.kind = DocumentWrite::Kind::update;
    w.path = path;
    w.data = std::move(fields);
    docs().commit(kDb, {w});
  }

  std::vector<Document> where(const char* collection, json conditions) {
    return docs().query(kDb, json{{"collection", collection}, {"where", std::move(conditions)}});
  }

  static json eq(const char* field, json value) { return json{{"field", field}, {"op", "=="}, {"value", std::move(value)}}; }

  // The caller's own integration, else "not-found" (another user's is not told apart).
  Document ownedIntegration(const Caller& caller, const std::string& id) {
    // The id becomes part of a document path and later of a file name, so its form is checked
    // before it is used in either.
    if (!fn::isDocumentId(id)) throw ApiError("not-found", "No such calendar");
    auto d = docs().get(kDb, std::string(kIntegrations) + "/" + id);
    if (!d || fn::textField(d->data, "owner_uid") != caller.uid) throw ApiError("not-found", "No such calendar");
    return *d;
  }

  // The userId field is optional: absent, it passes, and the caller's own uid is what the methods
  // go on to use.
  void requireSelf(const Caller& caller, const json& data) {
    json userId = fn::optionalText(data, "userId");
    if (!userId.is_null() && userId.get<std::string>() != caller.uid) throw ApiError("permission-denied", "Not your account");
  }

  // Puts the id into the file name unchanged. Callers pass ids that were generated here, read from
  // integration documents or checked by ownedIntegration.
  std::filesystem::path icsFile(const std::string& integrationId) const {
    return options_.dataDir / "calendars" / (integrationId + ".ics");
  }

  // One calendar's file: its own lock, under which it is read and written (one user's calendar
  // never waits for another's), and its events as last read, kept while the file is unchanged.
  struct CalendarFile {
    std::mutex mutex;
    std::optional<FileVersion> version;
    std::shared_ptr<const std::vector<IcsEvent>> events;
  };

  // The entry is made on first use and shared, so a thread that already holds it can finish with
  // it even after removeIntegration has dropped it from the map.
  std::shared_ptr<CalendarFile> calendarFile(const std::string& integrationId) {
    std::lock_guard lock(filesMutex_);
    auto& file = files_[integrationId];
    if (!file) file = std::make_shared<CalendarFile>();
    return file;
  }

  // The events of a calendar, read again only when its file changed (a file may be put there by hand).
  static std::shared_ptr<const std::vector<IcsEvent>> readLocked(CalendarFile& file, const std::filesystem::path& path) {
    // The version is taken before the file is read. If the file changes in between, the older
    // version is stored, the next call sees a difference and reads again; the other order could
    // keep stale events.
    const std::optional<FileVersion> version = fileVersion(path);
    // Two missing versions compare equal, so a calendar without a file is also served from memory,
    // as an empty list. The pointer test covers the first read and the state after a failed write.
    if (file.events && version == file.version) return file.events;
    file.events = std::make_shared<const std::vector<IcsEvent>>(version ? calendar::readIcsFile(path) : std::vector<IcsEvent>{});
    file.version = version;
    return file.events;
  }

  static void writeLocked(CalendarFile& file, const std::filesystem::path& path, std::vector<IcsEvent> events,
                          const std::optional<std::string>& text = std::nullopt) {
    // The kept events are dropped first: if formatting or writing throws, the next reader goes
    // back to the file instead of trusting a list that may not match it.
    file.events.reset();
    calendar::writeIcsText(path, text ? *text : calendar::formatIcs(events));
    // Recording the version of our own write spares the next reader a pointless re-read.
    file.version = fileVersion(path);
    file.events = std::make_shared<const std::vector<IcsEvent>>(std::move(events));
  }

  // The returned snapshot can be used after the lock is released. Later changes build a new list
  // and swap the pointer, so what a caller holds does not change under it.
  std::shared_ptr<const std::vector<IcsEvent>> eventsOf(const std::string& integrationId) {
    const auto file = calendarFile(integrationId);
    std::lock_guard lock(file->mutex);
    return readLocked(*file, icsFile(integrationId));
  }

  json eventSettings(const std::string& integrationId) {
    auto d = docs().get(kDb, std::string(kEventSettings) + "/" + integrationId);
    // Anything but a proper map is answered as an empty object, so callers can look up an event id
    // without further checks. The map goes from event id to a flag.
    if (!d || !d->data.contains("auto_join") || !d->data["auto_join"].is_object()) return json::object();
    return d->data["auto_join"];
  }

  // The integration and event of an event id of the caller's.
  std::pair<Document, IcsEvent> ownedEvent(const Caller& caller, const std::string& eventId) {
    // The hash part is made of hex digits only, so the last underscore is always the one eventIdOf
    // put in, even if the integration id held others.
    const auto cut = eventId.rfind('_');
    if (!fn::isDocumentId(eventId) || cut == std::string::npos) throw ApiError("not-found", "No such event");
    Document integration = ownedIntegration(caller, eventId.substr(0, cut));
    for (const auto& e : *eventsOf(integration.path.substr(integration.path.find('/') + 1))) {
      // The hash can't be turned back into a uid, so each event's id is computed again and
      // compared with the one asked for.
      if (eventIdOf(eventId.substr(0, cut), e.uid) == eventId) return {integration, e};
    }
    throw ApiError("not-found", "No such event");
  }

  static std::string idOf(const Document& d) { return d.path.substr(d.path.rfind('/') + 1); }

  json eventJson(const std::string& integrationId, const std::string& provider, const IcsEvent& e, const json& settings) {
    const std::string id = eventIdOf(integrationId, e.uid);
    json j{{"id", id},
           {"title", e.summary.empty() ? json(nullptr) : json(e.summary)},
           {"startTime", isoUtc(e.startMicros)},
           {"endTime", isoUtc(e.endMicros)},
           {"provider", provider},
           {"meetingUrl", e.url.empty() ? json(nullptr) : json(e.url)},
           {"autoJoinMeetingBot", settings.contains(id) && settings[id].is_boolean() ? settings[id] : json(nullptr)}};
    return j;
  }

  // ---- callables: the calendar ----

  json getSupportedProviders(const Caller&, const json&) {
    json list = json::array();
    for (const auto& p : kProviders) list.push_back(json{{"provider", p.key}, {"displayName", p.displayName}, {"isActive", true}});
    return json{{"success", true}, {"providers", std::move(list)}};
  }

  json calendarAuthInitiate(const Caller& caller, const json& data) {
    requireSelf(caller, data);
    const std::string provider = fn::requiredText(data, "provider", "provider is required");
    if (!providerOf(provider)) throw ApiError("invalid-argument", "Unsupported calendar provider");
    // The random state is the key of the flow and the link's only parameter; the consent form
    // posts it back as a hidden field.
    const std::string state = crypto::randomId(24);
    {
      std::lock_guard lock(flowMutex_);
      const auto now = fn::nowMicros();
      // Flows that were never answered are cleared here, whenever a new one starts, so no timer is
      // needed for them.
      std::erase_if(flows_, [&](const auto& f) { return f.second.expiresMicros < now; });
      flows_[state] = Flow{caller.uid, provider, now + kFlowLifetimeMicros};
    }
    return json{{"success", true}, {"authUrl", server_.url() + "/calendar-provider/authorize?state=" + state}};
  }

  json getAllIntegrations(const Caller& caller, const json& data) {
    requireSelf(caller, data);
    json list = json::array();
    for (const auto& d : where(kIntegrations, json::array({eq("owner_uid", caller.uid)}))) {
      list.push_back(json{{"integrationId", idOf(d)},
                          {"provider", d.data.value("provider", "")},
                          {"status", d.data.value("status", "failed")},
                          {"email", d.data.value("email", "")}});
    }
    return json{{"success", true}, {"integrations", std::move(list)}};
  }

  json getCalendarEvents(const Caller& caller, const json& data) {
    requireSelf(caller, data);
    const std::string integrationId = fn::requiredText(data, "integrationId", "integrationId is required");
    Document integration = ownedIntegration(caller, integrationId);
    auto start = parseIsoMicros(fn::requiredText(data, "startDate", "startDate is required"));
    auto end = parseIsoMicros(fn::requiredText(data, "endDate", "endDate is required"));
    if (!start || !end || *end < *start) throw ApiError("invalid-argument", "startDate and endDate must be ISO-8601 times in order");
    const auto all = eventsOf(integrationId);
    // Pointers into the snapshot avoid copying events. They stay valid because "all" holds the
    // snapshot until the answer has been built.
    std::vector<const IcsEvent*> events;
    for (const auto& e : *all)
      if (e.endMicros > *start && e.startMicros < *end) events.push_back(&e);
    // Events with the same start stay in the order of the file, so repeated calls give the same
    // list.
    std::stable_sort(events.begin(), events.end(), [](const IcsEvent* a, const IcsEvent* b) { return a->startMicros < b->startMicros; });
    const json settings = eventSettings(integrationId);
    const std::string provider = integration.data.value("provider", "");
    json list = json::array();
    for (const IcsEvent* e : events) list.push_back(eventJson(integrationId, provider, *e, settings));
    return json{{"success", true}, {"events", std::move(list)}};
  }

  json getCalendarEventDetails(const Caller& caller, const json& data) {
    const std::string eventId = fn::requiredText(data, "eventId", "eventId is required");
    auto [integration, e] = ownedEvent(caller, eventId);
    const std::string integrationId = idOf(integration);
    json j = eventJson(integrationId, integration.data.value("provider", ""), e, eventSettings(integrationId));
    j["success"] = true;
    // Replaces the value from eventJson: the details carry an empty title as empty text, the list
    // carries it as null.
    j["title"] = e.summary;
    j["description"] = e.description.empty() ? json(nullptr) : json(e.description);
    j["location"] = e.location.empty() ? json(nullptr) : json(e.location);
    j["isAllDay"] = e.allDay;
    j["timezone"] = "UTC";
    if (!e.url.empty()) j["conferenceData"] = json{{"type", "meeting_room"}, {"uri", e.url}, {"conferenceId", e.url.substr(e.url.rfind('/') + 1)}};
    if (!e.organizerEmail.empty()) {
      j["organizer"] = json{{"email", e.organizerEmail}};
      if (!e.organizerName.empty()) j["organizer"]["displayName"] = e.organizerName;
    }
    json attendees = json::array();
    for (const auto& a : e.attendees) {
      json entry{{"email", a.email}, {"responseStatus", a.status}};
      if (!a.name.empty()) entry["displayName"] = a.name;
      attendees.push_back(std::move(entry));
    }
    j["attendees"] = std::move(attendees);
    return j;
  }

  json setCalendarEventAutoJoin(const Caller& caller, const json& data) {
    const std::string eventId = fn::requiredText(data, "eventId", "eventId is required");
    json flag = fn::optionalBool(data, "autoJoinMeetingBot");
    // The flag may be false but not absent, since false is a setting in its own right: it keeps
    // the bot out of this event even when the user's general setting is on.
    if (flag.is_null()) throw ApiError("invalid-argument", "autoJoinMeetingBot must be a flag");
    auto [integration, e] = ownedEvent(caller, eventId);
    const std::string integrationId = idOf(integration);
    // The whole map is read, changed and written back. Without the lock, two changes made at the
    // same moment would each start from the old map and one would be lost.
    std::lock_guard lock(settingsMutex_);
    json settings = eventSettings(integrationId);
    settings[eventId] = flag;
    set(std::string(kEventSettings) + "/" + integrationId, json{{"owner_uid", caller.uid}, {"auto_join", settings}});
    return json{{"success", true}, {"eventId", eventId}, {"autoJoinMeetingBot", flag}};
  }

  json disconnectIntegration(const Caller& caller, const json& data) {
    requireSelf(caller, data);
    const std::string integrationId = fn::requiredText(data, "integrationId", "integrationId is required");
    // Called for its exception alone: nothing is removed unless the calendar belongs to the
    // caller.
    ownedIntegration(caller, integrationId);
    removeIntegration(integrationId);
    return json{{"success", true}};
  }

  void removeIntegration(const std::string& integrationId) {
    DocumentWrite a, b;
    a.kind = b.kind = DocumentWrite::Kind::remove;
    a.path = std::string(kIntegrations) + "/" + integrationId;
    b.path = std::string(kEventSettings) + "/" + integrationId;
    // The documents go first and in one commit. From then on ownership and session lookups find
    // nothing, so new requests can't reach the calendar while its file is being deleted. Notes and
    // bots from its meetings are left in place.
    docs().commit(kDb, {a, b});
    const auto file = calendarFile(integrationId);
    {
      std::lock_guard lock(file->mutex);
      std::error_code ignored;
      // The error code form does not throw, so a file that is already gone does not stop the
      // removal.
      std::filesystem::remove(icsFile(integrationId), ignored);
      file->events.reset();
      file->version.reset();
    }
    std::lock_guard lock(filesMutex_);
    files_.erase(integrationId);
  }

  void deleteUser(const std::string& uid) {
    for (const auto& d : where(kIntegrations, json::array({eq("owner_uid", uid)}))) removeIntegration(idOf(d));
  }

  // ---- callables: the bots ----

  // The stand-in meeting service answers for the meeting links of the three services the app
  // recognises (Google Meet, Zoom with at most one sub-domain label, Teams for work and personal
  // accounts): every such link is a meeting the bot can join, and they all play this back end's
  // spoken meeting. A Google Meet code's room can also be opened here, at "/meeting-room/<code>",
  // and that page's own link counts as the same meeting. Pages of those hosts that are not
  // meetings (Meet's link generator and look-up, Zoom's launcher and recordings) are refused.
  std::string roomBase() const {
    std::string base = server_.url();
    // Swaps the nine characters of the loopback address for a name under localhost and keeps
    // scheme and port. Browsers take such names to the same machine, so the room's link shows the
    // meeting host's name. A server URL on another host is left as it is.
    if (auto at = base.find("://127.0.0.1"); at != std::string::npos) base.replace(at + 3, 9, "meet.google.com.localhost");
    return base + "/meeting-room/";
  }

  static bool roomName(const std::string& room) {
    // Letters, digits and hyphens, 64 at most. With no slash, dot or markup character allowed, the
    // name can go into a path or a page. roomOf uses the same test for a Zoom sub-domain label.
    return !room.empty() && room.size() <= 64 && std::all_of(room.begin(), room.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; });
  }

  // The room id of a room page's link of this back end (under either of its names), else none.
  std::optional<std::string> ownRoomOf(const std::string& url) {
    std::string prefix = roomBase();
    if (url.rfind(prefix, 0) != 0) prefix = server_.url() + "/meeting-room/";
    if (url.rfind(prefix, 0) != 0) return std::nullopt;
    std::string room = url.substr(prefix.size());
    // A query or fragment is cut before the name is tested: "/meeting-room/abc-defg-hij?x=1" names
    // the room "abc-defg-hij", while "/meeting-room/abc-defg-hij/audio.wav" names none because of
    // its slash.
    if (auto cut = room.find_first_of("?#"); cut != std::string::npos) room = room.substr(0, cut);
    if (!roomName(room)) return std::nullopt;
    return room;
  }

  // The meeting a link names, as one key per meeting (its query and fragment, which may carry a
  // passcode, do not count), else none when no bot can join it.
  std::optional<std::string> roomOf(const std::string& url) {
    // Room names are lowered here so that a page's own link and the Google Meet link with the same
    // code give the same key.
    if (auto own = ownRoomOf(url)) return toLower(*own);
    if (url.size() > 2048) return std::nullopt;
    const std::string lower = toLower(url);
    if (lower.rfind("https://", 0) != 0) return std::nullopt;
    const auto hostEnd = lower.find('/', 8);
    if (hostEnd == std::string::npos) return std::nullopt;
    const std::string host = lower.substr(8, hostEnd - 8);
    std::string path = lower.substr(hostEnd + 1);
    if (auto cut = path.find_first_of("?#"); cut != std::string::npos) path = path.substr(0, cut);
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) return std::nullopt;
    if (host == "meet.google.com") {
      if (path.rfind("getalink", 0) == 0 || path.rfind("lookup", 0) == 0) return std::nullopt;
      const std::string code = path.substr(0, path.find('/'));
      if (!roomName(code)) return std::nullopt;
      return code;
    }
    // Accepts the bare host or one label before ".zoom.us", which is eight characters long:
    // "us02web.zoom.us" leaves "us02web". The size test makes sure that something stands before
    // the dot.
    const bool zoom = host == "zoom.us" || (host.size() > 8 && host.compare(host.size() - 8, 8, ".zoom.us") == 0 &&
                                            roomName(host.substr(0, host.size() - 8)) &&
                                            host.substr(0, host.size() - 8).find('.') == std::string::npos);
    if (zoom) {
      if (path.rfind("launch/", 0) == 0 || path.rfind("rec/", 0) == 0) return std::nullopt;
    } else if (host != "teams.microsoft.com" && host != "teams.live.com") {
      return std::nullopt;
    }
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : host + "/" + path) {
      h ^= c;
      h *= 1099511628211ULL;
    }
    return fmt::format("{}-{:016x}", zoom ? "zoom" : "teams", h);
  }

  static std::string toLower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  // This back end's room page of a Google Meet link, else "".
  std::string standInRoom(const std::string& url) {
    const std::string prefix = "https://meet.google.com/";
    if (ownRoomOf(url)) return url;
    // The Meet host is tested before roomOf is asked, because roomOf also answers for Zoom and
    // Teams links, which have no room page here. For those the answer is empty and calendarPage
    // shows no "listen in" link.
    if (toLower(url).rfind(prefix, 0) != 0) return "";
    auto room = roomOf(url);
    return room ? "/meeting-room/" + *room : "";
  }

  // A new Google Meet code, "abc-defg-hij".
  static std::string newMeetCode() {
    const std::string hex = crypto::randomId(10);
    std::string code;
    for (std::size_t i = 0; i < 10; ++i) {
      if (i == 3 || i == 7) code += '-';
      // Each letter comes from one random byte, written as two hex digits: "1b" is 27, and 27
      // modulo 26 is 1, so the letter is "b". Hyphens go in before letters 3 and 7, counted from
      // 0.
      code += static_cast<char>('a' + std::stoi(hex.substr(2 * i, 2), nullptr, 16) % 26);
    }
    return code;
  }

  // Callers hold dispatchMutex_ from their hasActiveBot check up to this write, so two requests
  // can't both find the meeting free.
  std::string createBot(const std::string& uid, const std::string& url, const std::string& title, const json& calendarEventId,
                        const json& lang) {
    const std::string id = fn::newDocumentId();
    set(std::string(kBots) + "/" + id, json{{"id", id},
                                            {"user_id", uid},
                                            {"status", "dispatching"},
                                            {"meeting_url", url},
                                            {"meeting_title", title},
                                            {"calendar_event_id", calendarEventId},
                                            {"lang", lang},
                                            {"dismissed", false},
                                            {"error_message", nullptr},
                                            {"recording_timeout", kRecordingTimeoutSeconds},
                                            {"created_at", serverTimestamp()},
                                            {"phase_at", fn::nowMicros()},
                                            {"stop_requested", false}});
    wake_.notify_all();
    return id;
  }

  bool hasActiveBot(const std::string& uid, const std::string& room) {
    for (const auto& d : where(kBots, json::array({eq("user_id", uid)}))) {
      const std::string status = fn::textField(d.data, "status");
      if (std::find(kActiveStatuses.begin(), kActiveStatuses.end(), status) == kActiveStatuses.end()) continue;
      // Compares meeting keys, not links, so a link with a different passcode or trailing slash
      // still counts as the same meeting.
      if (roomOf(fn::textField(d.data, "meeting_url")) == room) return true;
    }
    return false;
  }

  json dispatchMeetingBot(const Caller& caller, const json& data) {
    const std::string url = fn::requiredText(data, "meetingUrl", "meetingUrl is required");
    json title = fn::optionalText(data, "meetingTitle");
    json eventId = fn::optionalText(data, "calendarEventId");
    json lang = fn::optionalText(data, "lang");
    fn::optionalBool(data, "force");
    auto room = roomOf(url);
    if (!room) throw ApiError("invalid-argument", "The link is not a meeting the bot can join");
    // A bot sent from a calendar event is named after the event.
    if (!eventId.is_null()) {
      // This also proves that the event is the caller's: an unknown event ends the call before a
      // bot is made.
      const std::string summary = ownedEvent(caller, eventId.get<std::string>()).second.summary;
      if (!summary.empty()) title = summary;
    }
    // Taken after the event lookup, so the lock covers the check and the write and not the reading
    // of a calendar file.
    std::lock_guard lock(dispatchMutex_);
    if (hasActiveBot(caller.uid, *room)) throw ApiError("already-exists", "A meeting bot is already in this meeting");
    const std::string id = createBot(caller.uid, url, title.is_null() ? std::string() : title.get<std::string>(), eventId, lang);
    return json{{"success", true}, {"botId", id}};
  }

  // Another user's bot and one that doesn't exist get the same answer, so the error does not
  // reveal which ids are in use.
  Document ownedBot(const Caller& caller, const json& data) {
    const std::string id = fn::requiredText(data, "botId", "botId is required");
    auto d = fn::isDocumentId(id) ? docs().get(kDb, std::string(kBots) + "/" + id) : std::nullopt;
    if (!d || fn::textField(d->data, "user_id") != caller.uid) throw ApiError("not-found", "No such meeting bot");
    return *d;
  }

  json stopMeetingBot(const Caller& caller, const json& data) {
    Document bot = ownedBot(caller, data);
    // Just records the wish; the status is changed by moveBots alone. For a bot that is past
    // recording the flag has no effect.
    update(bot.path, json{{"stop_requested", true}});
    wake_.notify_all();
    return json{{"success", true}};
  }

  json dismissMeetingBot(const Caller& caller, const json& data) {
    Document bot = ownedBot(caller, data);
    // Sets the flag and leaves the status alone: a dismissed bot keeps running and still makes its
    // note.
    update(bot.path, json{{"dismissed", true}});
    return json{{"success", true}};
  }

  // ---- the clock ----

  void clockLoop() {
    std::unique_lock lock(clockMutex_);
    while (!stopping_) {
      // The predicate is checked before waiting as well, so a stop that came during the last round
      // is noticed at once and not after another tick.
      wake_.wait_for(lock, options_.tick, [&] { return stopping_; });
      if (stopping_) break;
      // The round runs unlocked; otherwise stop could not set its flag until the round had ended,
      // and would block on the mutex.
      lock.unlock();
      runOnce();
      lock.lock();
    }
  }

  // The default of 4 gives 4,000,000. With 0 there is no waiting, and each round takes a bot one
  // status further.
  std::int64_t stepMicros() const { return static_cast<std::int64_t>(options_.stepSeconds * 1'000'000); }

  void moveBots() {
    json statuses = json::array();
    for (const auto& s : kLiveStatuses) statuses.push_back(s);
    // The list is read once, so a bot moves by at most one status per round. With 4-second steps
    // it passes four statuses before recording, and so starts to record roughly 16 seconds after
    // dispatch, plus the wait for the next tick each time.
    const auto bots = where(kBots, json::array({json{{"field", "status"}, {"op", "in"}, {"value", statuses}}}));
    const std::int64_t now = fn::nowMicros();
    for (const auto& bot : bots) {
      const std::string status = fn::textField(bot.data, "status");
      // A document without "phase_at" counts as waiting since 1970, so it is moved on at once and
      // does not get stuck.
      const std::int64_t since = now - bot.data.value("phase_at", std::int64_t{0});
      const bool stop = bot.data.value("stop_requested", false);
      // Status and phase time are written together, which restarts the clock for the next status;
      // extra fields go into the same update.
      auto move = [&](const char* next, json extra = json::object()) {
        extra["status"] = next;
        extra["phase_at"] = now;
        update(bot.path, std::move(extra));
      };
      if (status == "recording") {
        // Recording lasts as long as the room's audio plus one step: 20 seconds of audio with the
        // default step ends after 24. A stop request ends it at once, but the note still gets the
        // full audio.
        if (stop || since >= static_cast<std::int64_t>(roomAudio().seconds * 1'000'000) + stepMicros()) move("stopping");
      } else if (stop && status != "stopping" && status != "processing") {
        move("finished");  // left before anything was recorded
      } else if (since < stepMicros()) {
        continue;
      } else if (status == "dispatching") {
        move("booting");
      } else if (status == "booting") {
        move("joining");
      } else if (status == "joining") {
        move("in_waiting_room");
      } else if (status == "in_waiting_room") {
        move("recording", json{{"recording_started_at", serverTimestamp()}});
      } else if (status == "stopping") {
        try {
          // The note is made first because the update carries its id. An exception on the way
          // marks the bot "failed", with the text for the user, and so keeps one bad bot from
          // ending the round for the others.
          move("processing", json{{"note_id", makeMeetingNote(bot)}});
        } catch (const std::exception& e) {
          move("failed", json{{"error_message", std::string("The recording could not be saved: ") + e.what()}});
        }
      } else if (status == "processing") {
        // Follows after one more step, whether or not the note processor is done; the note has a
        // state of its own.
        move("finished");
      }
    }
  }

  // The note of a meeting: the room's audio as the owner's upload, handed to the processor.
  std::string makeMeetingNote(const Document& bot) {
    const std::string uid = fn::textField(bot.data, "user_id");
    const std::string botId = idOf(bot);
    // The name is built from the bot's id, so recordings of different bots don't collide.
    const std::string objectPath = user_storage::userObjectPath(user_storage::kRecordings, uid, "meeting-" + botId + ".wav");
    const Audio& audio = roomAudio();
    // The audio is stored before the note exists, since the note carries its download address and
    // the processor may read it as soon as the note is handed over.
    server_.objects().put(kAudioBucket, objectPath, audio.wav, "audio/wav", json::object());
    // The app plays and shares the recording from its download address, as it does an upload's;
    // the processor reads the stored object that address names.
    const std::string audioUrl = server_.objects().downloadUrl(kAudioBucket, objectPath);
    const std::string noteId = fn::newDocumentId();
    std::string title = fn::textField(bot.data, "meeting_title");
    json note{{"id", noteId},
              {"user_id", uid},
              {"state", "PROCESSING"},
              {"title", title.empty() ? json(nullptr) : json(title)},
              {"input",
               {{"type", "meeting_recording"},
                {"external_path", audioUrl},
                {"title", title.empty() ? json(nullptr) : json(title)},
                {"meeting_url", fn::textField(bot.data, "meeting_url")},
                {"duration", static_cast<std::int64_t>(audio.seconds)}}},
              {"error", nullptr},
              {"outputs", json::object()},
              {"lang", bot.data.contains("lang") ? bot.data["lang"] : json(nullptr)},
              {"is_meeting_recording", true},
              {"source", "meeting_bot"},
              {"is_favorite", false},
              {"folder_id", nullptr},
              {"is_processing_error", false},
              {"shared_with_emails", json::array()},
              {"created_at", serverTimestamp()},
              {"updated_at", serverTimestamp()}};
    if (bot.data.contains("calendar_event_id") && bot.data["calendar_event_id"].is_string()) {
      note["calendar_event_id"] = bot.data["calendar_event_id"];
      note["input"]["calendar_event_id"] = bot.data["calendar_event_id"];
      // The meeting's people, from its calendar event: the organizer (the account itself) and
      // the attendees, whom the summary can be e-mailed to.
      try {
        // There is no request behind a clock round, so a caller is made up from the bot's owner.
        // ownedEvent then applies the same ownership check as it does for a callable.
        Caller owner;
        owner.uid = uid;
        const IcsEvent e = ownedEvent(owner, bot.data["calendar_event_id"].get<std::string>()).second;
        json attendees = json::array();
        if (!e.organizerEmail.empty()) {
          // The organizer is listed first and marked as the user's own entry; the loop below skips
          // the same address so that nobody appears twice.
          json self{{"email", e.organizerEmail}, {"response_status", "accepted"}, {"self", true}};
          if (!e.organizerName.empty()) self["display_name"] = e.organizerName;
          attendees.push_back(std::move(self));
        }
        for (const auto& a : e.attendees) {
          if (a.email == e.organizerEmail) continue;
          json entry{{"email", a.email}, {"response_status", a.status.empty() ? "needsAction" : a.status}};
          if (!a.name.empty()) entry["display_name"] = a.name;
          attendees.push_back(std::move(entry));
        }
        if (!attendees.empty()) note["input"]["attendees"] = std::move(attendees);
      } catch (const ApiError&) {
        // The event is gone from the calendar: the note has no attendees.
      }
    }
    auto write = [&] {
      DocumentWrite w;
      w.kind = DocumentWrite::Kind::set;
      w.path = fn::notePath(noteId);
      w.data = note;
      w.exists = false;
      docs().commit(kDb, {w});
    };
    Caller owner;
    owner.uid = uid;
    if (options_.notes) {
      // The write is passed along as a callable, so the processor is the one that triggers it and
      // can tie its own work to it. Without a processor the note is written directly.
      options_.notes->noteReadyWith(owner, noteId, write);
    } else {
      write();
    }
    return noteId;
  }

  // The events of every connected calendar, with their owners; each event points into its
  // calendar's events as read, which the event keeps.
  struct OwnedEvent {
    std::string uid;
    std::string integrationId;
    std::shared_ptr<const std::vector<IcsEvent>> calendar;
    const IcsEvent* event = nullptr;
  };
  // Takes snapshots and releases each calendar's lock at once, so the database work that follows
  // in autoJoin and writeBriefs doesn't hold up the calendar pages.
  std::vector<OwnedEvent> activeEvents() {
    std::vector<OwnedEvent> out;
    for (const auto& d : where(kIntegrations, json::array({eq("status", "active")}))) {
      const auto events = eventsOf(idOf(d));
      for (const auto& e : *events) out.push_back(OwnedEvent{fn::textField(d.data, "owner_uid"), idOf(d), events, &e});
    }
    return out;
  }

  void autoJoin() {
    const std::int64_t now = fn::nowMicros();
    const auto lead = static_cast<std::int64_t>(options_.autoJoinLeadSeconds * 1'000'000);
    std::map<std::string, bool> userSetting;
    for (const auto& oe : activeEvents()) {
      const auto& e = *oe.event;
      // An event counts from the lead time before its start until its end. With 120 seconds, one
      // from 10:00 to 10:30 is taken from 09:58 on, and one already under way is still joined.
      if (e.url.empty() || !roomOf(e.url) || e.startMicros - lead > now || e.endMicros <= now) continue;
      const std::string eventId = eventIdOf(oe.integrationId, e.uid);
      if (autoJoined_.count(eventId)) continue;
      const json settings = eventSettings(oe.integrationId);
      bool on = false;
      if (settings.contains(eventId) && settings[eventId].is_boolean()) {
        on = settings[eventId].get<bool>();
      } else {
        // The general setting is read once per user and round, however many events that user has.
        if (!userSetting.count(oe.uid)) {
          auto user = docs().get(kDb, "users/" + oe.uid);
          userSetting[oe.uid] = user && user->data.value("auto_join_meeting_bot", false) == true;
        }
        on = userSetting[oe.uid];
      }
      // An event that is switched off is not remembered, so turning auto-join on while the event
      // is still in its window takes effect in the next round.
      if (!on) continue;
      std::lock_guard lock(dispatchMutex_);
      // From here the event is settled for this run, whether a bot is sent below or not: a bot
      // that the user stopped is not replaced by the next round.
      autoJoined_.insert(eventId);
      bool sent = false;
      // autoJoined_ is empty after a restart, so the database is asked as well. A bot of any
      // status counts, including one that the user sent from this event by hand.
      for (const auto& b : where(kBots, json::array({eq("user_id", oe.uid), eq("calendar_event_id", eventId)}))) sent = sent || !b.data.empty();
      if (sent || hasActiveBot(oe.uid, *roomOf(e.url))) continue;
      createBot(oe.uid, e.url, e.summary, eventId, nullptr);
    }
  }

  void writeBriefs() {
    const std::int64_t now = fn::nowMicros();
    const auto lead = static_cast<std::int64_t>(options_.briefLeadSeconds * 1'000'000);
    for (const auto& oe : activeEvents()) {
      const auto& e = *oe.event;
      if (e.startMicros <= now || e.startMicros - lead > now) continue;
      const std::string eventId = eventIdOf(oe.integrationId, e.uid);
      // One document per user and event, so a new brief takes the place of the earlier one.
      const std::string path = std::string(kBriefs) + "/" + oe.uid + "_" + eventId;
      // A title and a count, such as "Budget review|3". A new title or another number of attendees
      // gives a new brief, a moved start does not. The bar is always there, so the empty text of a
      // new map entry never matches.
      const std::string fingerprint = e.summary + "|" + std::to_string(e.attendees.size());
      if (briefed_[path] == fingerprint) continue;
      briefed_[path] = fingerprint;
      set(path, brief(oe.uid, eventId, e));
    }
  }

  // A brief from the user's notes that share the event's title words or its attendees' names.
  json brief(const std::string& uid, const std::string& eventId, const IcsEvent& e) {
    std::vector<std::string> terms = lowerWords(e.summary);
    for (const auto& a : e.attendees) {
      for (auto& w : lowerWords(a.name.empty() ? a.email.substr(0, a.email.find('@')) : a.name)) terms.push_back(w);
    }
    std::map<std::string, int> hits;
    std::map<std::string, json> cards;
    for (const auto& term : terms) {
      NoteSearchQuery q;
      q.userId = uid;
      q.text = term;
      q.limit = 5;
      auto result = docs().searchNotes(kDb, q);
      for (std::size_t i = 0; i < result.paths.size() && i < result.cards.size(); ++i) {
        const std::string id = result.paths[i].substr(result.paths[i].rfind('/') + 1);
        // A note scores one point for each term it was found by, so with the terms "budget" and
        // "review" a note that holds both ranks above a note that holds one.
        ++hits[id];
        cards[id] = result.cards[i];
      }
    }
    std::vector<std::pair<std::string, int>> ranked(hits.begin(), hits.end());
    // The pairs come from a map sorted by note id, and the stable sort keeps that order among
    // equal scores, so the same notes give the same brief.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (ranked.size() > 3) ranked.resize(3);
    json citations = json::array();
    std::string text = "Before \"" + (e.summary.empty() ? std::string("this meeting") : e.summary) + "\": ";
    if (ranked.empty()) {
      text += "none of your earlier notes mention this meeting or its attendees yet.";
    } else {
      text += fmt::format("{} of your earlier notes relate to it.", ranked.size());
      for (const auto& [id, count] : ranked) {
        const json& card = cards[id];
        const std::string title = fn::textField(card, "title");
        std::string date;
        // The search gives cards and not documents, so the card is wrapped to read its creation
        // time. The first ten characters of the ISO text are the date, as in "2026-01-31"; without
        // a time the date stays empty and is left out of the sentence.
        if (auto micros = fn::createdMicros(Document{fn::notePath(id), card, 0, 0}); micros > 0) date = isoUtc(micros).substr(0, 10);
        text += " " + (title.empty() ? std::string("An untitled note") : "\"" + title + "\"") + (date.empty() ? "" : " (" + date + ")") + ".";
        citations.push_back(json{{"kind", "note"}, {"noteId", id}, {"title", title}, {"date", date}});
        (void)count;
      }
    }
    return json{{"user_id", uid},
                {"event_id", eventId},
                {"narrative", {{"text", text}, {"language", "en"}}},
                {"citations", std::move(citations)},
                {"updated_at", serverTimestamp()}};
  }

  // ---- the meeting room ----

  struct Audio {
    std::string wav;
    double seconds = 0;
  };

  const Audio& roomAudio() {
    // The clock thread and page requests can both be the first to ask; call_once makes one of them
    // produce the audio while the other waits. If that throws, the standard library leaves the
    // flag open and the next call tries again. The reference returned is good for the life of the
    // service.
    std::call_once(audioOnce_, [&] {
      using synthesis::Pcm;
      const std::vector<std::pair<const char*, const char*>> lines = {
          {"en-us", "Good morning everyone, welcome to the planning meeting."},
          {"en-us+klatt2", "Thanks. The product launch moves to Friday, so the release notes must be ready on Thursday."},
          {"en-us", "Maria will write the release notes and Tom will test the calendar integration."},
          {"en-us+klatt2", "The budget review is next Tuesday. Thank you all, see you next week."}};
      Pcm all;
      for (const auto& [voice, line] : lines) {
        Pcm part = synthesis::speak(line, voice, 150);
        if (all.samples.empty()) {
          // The first part becomes the whole, which gives it its audio format; later parts are
          // appended to it.
          all = std::move(part);
        } else {
          synthesis::append(all, part, 0.6);
        }
      }
      audio_.seconds = all.seconds();
      audio_.wav = synthesis::encodeWav(all);
    });
    return audio_;
  }

  PageReply roomPage(const PageRequest& r) {
    const auto room = ownRoomOf(server_.url() + r.path);
    std::string id = r.path.substr(std::string("/meeting-room/").size());
    // Checked before the room itself, because ownRoomOf refuses a name with a slash and would turn
    // this path into a 404. The suffix is ten characters long, and what stands before it must be a
    // valid room name.
    if (id.size() > 10 && id.compare(id.size() - 10, 10, "/audio.wav") == 0) {
      if (!ownRoomOf(server_.url() + "/meeting-room/" + id.substr(0, id.size() - 10))) return htmlPage("Not found", "<p>No such meeting room.</p>", 404);
      PageReply audio;
      audio.contentType = "audio/wav";
      audio.body = roomAudio().wav;
      return audio;
    }
    if (!room) return htmlPage("Not found", "<p>No such meeting room.</p>", 404);
    // Rooms are not kept anywhere: each well-formed name opens a page, and they all play the same
    // audio.
    return htmlPage("Meeting room " + *room,
                    "<h1>Meeting room " + htmlEscape(*room) + "</h1><p>The meeting is under way.</p>"
                    "<audio id=\"meeting-audio\" controls autoplay src=\"/meeting-room/" + htmlEscape(*room) + "/audio.wav\"></audio>");
  }

  // ---- the provider's pages ----

  PageReply guardedPage(const PageRequest& r, PageReply (CalendarServiceImpl::*page)(const PageRequest&)) {
    try {
      return (this->*page)(r);
    } catch (const std::exception& e) {
      std::cerr << "tessivane-backend: calendar page failed: " << e.what() << "\n";
      // The cause goes to the log and the browser gets a general text.
      return htmlPage("Error", "<p>Something went wrong.</p>", 500);
    }
  }

  std::optional<Document> sessionIntegration(const PageRequest& r) {
    auto it = r.cookies.find(kSessionCookie);
    if (it == r.cookies.end() || it->second.empty() || it->second.size() > 128) return std::nullopt;
    // The integration holds just the hash of the session value, so the cookie is hashed and looked
    // up by that. The value itself can't be read back from the database.
    auto found = where(kIntegrations, json::array({eq("session", crypto::sha256Hex(it->second))}));
    if (found.empty()) return std::nullopt;
    return found.front();
  }

  PageReply providerPage(const PageRequest& r) {
    // For this path any method other than POST shows the form; the calendar page below answers GET
    // and POST alone.
    if (r.path == "/calendar-provider/authorize") return r.method == "POST" ? consentAnswer(r) : consentPage(r);
    if (r.path == "/calendar-provider/calendar" && r.method == "GET") return calendarPage(r);
    if (r.path == "/calendar-provider/calendar" && r.method == "POST") return calendarChange(r);
    return htmlPage("Not found", "<p>No such page.</p>", 404);
  }

  PageReply consentPage(const PageRequest& r) {
    const std::string state = queryValue(r, "state");
    std::optional<Flow> flow;
    {
      std::lock_guard lock(flowMutex_);
      // The flow is copied and left in the map, so the page can be reloaded; consentAnswer is what
      // uses it up. The copy also lets the page be built without the lock.
      if (auto it = flows_.find(state); it != flows_.end() && it->second.expiresMicros >= fn::nowMicros()) flow = it->second;
    }
    if (!flow) return htmlPage("Link expired", "<p>This sign-in link has expired. Start again from the app.</p>", 400);
    // Not null, because calendarAuthInitiate stores no flow for a provider outside the table.
    const ProviderInfo* p = providerOf(flow->provider);
    return htmlPage(p->displayName,
                    "<h1>" + std::string(p->displayName) + "</h1><p><b>Tessivane</b> wants to see the events of your calendar "
                    "and the links of your online meetings.</p><form method=\"post\" action=\"/calendar-provider/authorize\">"
                    "<input type=\"hidden\" name=\"state\" value=\"" + htmlEscape(state) + "\">"
                    "<label>Account e-mail <input name=\"email\" type=\"email\" value=\"me@" + flow->provider + ".example\" required></label>"
                    "<button name=\"decision\" value=\"allow\" id=\"allow\">Allow</button>"
                    "<button name=\"decision\" value=\"deny\" id=\"deny\">Deny</button></form>");
  }

  PageReply consentAnswer(const PageRequest& r) {
    std::optional<Flow> flow;
    {
      std::lock_guard lock(flowMutex_);
      auto it = flows_.find(formValue(r, "state"));
      if (it != flows_.end() && it->second.expiresMicros >= fn::nowMicros()) flow = it->second;
      // Looked up and erased under one lock, so of two posts with the same state just one connects
      // a calendar. An expired flow is removed here too.
      if (it != flows_.end()) flows_.erase(it);  // a flow is answered once
    }
    if (!flow) return htmlPage("Link expired", "<p>This sign-in link has expired. Start again from the app.</p>", 400);
    const ProviderInfo* p = providerOf(flow->provider);
    // Decided before the address is looked at, so a refusal goes through whatever the e-mail field
    // holds.
    if (formValue(r, "decision") != "allow") {
      return returnPage(p->displayName + std::string(" was not connected"),
                        "<p>Tessivane was not given access to this calendar.</p>",
                        options_.returnLink + "?calendar_connection_success=false&calendar_connection_reason=" + p->refusal);
    }
    std::string email = formValue(r, "email");
    if (email.size() > 200 || email.find('@') == std::string::npos || email.find_first_of("<>\"' \r\n") != std::string::npos) {
      return htmlPage("Invalid e-mail", "<p>Enter the account's e-mail address.</p>", 400);
    }
    const std::string integrationId = fn::newDocumentId();
    const std::string session = crypto::randomId(24);
    set(std::string(kIntegrations) + "/" + integrationId, json{{"owner_uid", flow->uid},
                                                               {"provider", flow->provider},
                                                               {"status", "active"},
                                                               {"email", email},
                                                               {"session", crypto::sha256Hex(session)},
                                                               {"created_at", serverTimestamp()}});
    {
      const auto file = calendarFile(integrationId);
      std::lock_guard lock(file->mutex);
      // A file that already has this name keeps its events; otherwise an empty calendar is
      // written, so the file is there from the start.
      if (!std::filesystem::exists(icsFile(integrationId))) writeLocked(*file, icsFile(integrationId), {});
    }
    PageReply back = returnPage(p->displayName + std::string(" is connected"),
                                "<p>Tessivane can now see the events of <b>" + htmlEscape(email) +
                                    "</b>. The app shows them already; you can close this page.</p>",
                                options_.returnLink + "?calendar_connection_success=true&integration_id=" + integrationId);
    // The plain session value leaves here once, in the cookie. The path limits it to the
    // provider's pages and 86400 seconds are 24 hours. When it runs out, those pages ask for a new
    // connection, while the integration stays active for the app.
    back.headers.emplace_back("Set-Cookie", std::string(kSessionCookie) + "=" + session +
                                                "; Path=/calendar-provider; HttpOnly; SameSite=Lax; Max-Age=86400");
    return back;
  }

  // The consent's answer: the outcome in words, and the app's return link, which hands the
  // outcome to the app where the browser can open the app's links.
  PageReply returnPage(const std::string& title, const std::string& body, const std::string& link) {
    return htmlPage(title, "<h1 id=\"outcome\">" + htmlEscape(title) + "</h1>" + body + "<p><a id=\"return\" href=\"" + htmlEscape(link) +
                               "\">Back to Tessivane</a></p>");
  }

  PageReply calendarPage(const PageRequest& r) {
    auto integration = sessionIntegration(r);
    if (!integration) return htmlPage("Sign in", "<p>Connect this calendar from the app first.</p>", 401);
    const std::string id = idOf(*integration);
    // A copy, because the snapshot is shared and constant and the page wants it sorted.
    std::vector<IcsEvent> events = *eventsOf(id);
    std::stable_sort(events.begin(), events.end(), [](const IcsEvent& a, const IcsEvent& b) { return a.startMicros < b.startMicros; });
    std::string body = "<h1>" + htmlEscape(integration->data.value("email", "")) + "</h1><h2>Events</h2>";
    for (const auto& e : events) {
      body += "<div class=\"event\"><b>" + htmlEscape(e.summary) + "</b><br>" + isoUtc(e.startMicros) + " – " + isoUtc(e.endMicros) +
              (e.url.empty() ? "" : "<br><a href=\"" + htmlEscape(e.url) + "\">" + htmlEscape(e.url) + "</a>") +
              (standInRoom(e.url).empty() ? "" : " (<a href=\"" + htmlEscape(standInRoom(e.url)) + "\">listen in</a>)") +
              "<form method=\"post\"><input type=\"hidden\" name=\"uid\" value=\"" + htmlEscape(e.uid) + "\">"
              "<input name=\"title\" value=\"" + htmlEscape(e.summary) + "\" aria-label=\"Title\">"
              "<button name=\"action\" value=\"edit\">Rename</button><button name=\"action\" value=\"delete\">Delete</button></form></div>";
    }
    body += "<h2>Add an event</h2><form method=\"post\" id=\"add-event\"><input type=\"hidden\" name=\"action\" value=\"add\">"
            "<label>Title <input name=\"title\" required></label>"
            "<label>Starts in (minutes) <input name=\"startsInMinutes\" type=\"number\" value=\"30\"></label>"
            "<label>Or at (ISO-8601) <input name=\"start\" placeholder=\"2026-01-31T09:00:00Z\"></label>"
            "<label>Length (minutes) <input name=\"durationMinutes\" type=\"number\" value=\"30\"></label>"
            "<label>Attendees (e-mails, comma separated) <input name=\"attendees\"></label>"
            "<label>Description <textarea name=\"description\" maxlength=\"4000\"></textarea></label>"
            "<label><input type=\"checkbox\" name=\"room\" value=\"1\" checked> Online meeting room</label>"
            "<button id=\"add\">Add</button></form>";
    return htmlPage("Calendar", body);
  }

  PageReply calendarChange(const PageRequest& r) {
    auto integration = sessionIntegration(r);
    if (!integration) return htmlPage("Sign in", "<p>Connect this calendar from the app first.</p>", 401);
    const std::string id = idOf(*integration);
    const std::string action = formValue(r, "action");
    const std::string title = formValue(r, "title").substr(0, 300);
    const auto file = calendarFile(id);
    // Held from the read to the write, so two changes to one calendar follow each other and
    // neither overwrites the other's.
    std::lock_guard lock(file->mutex);
    std::vector<IcsEvent> events = *readLocked(*file, icsFile(id));
    if (action == "add") {
      const std::string description = formValue(r, "description");
      if (description.size() > kMaxDescriptionBytes)
        return htmlPage("Description too long", "<p id=\"refused\">A description holds at most " + std::to_string(kMaxDescriptionBytes) +
                                                    " bytes of text.</p>", 400);
      // Under the lock, so two additions at the same moment can't both take the last place.
      if (events.size() >= kMaxEvents) return calendarFull();
      IcsEvent e;
      e.uid = crypto::randomId(12) + "@tessivane.local";
      e.summary = title.empty() ? "Untitled" : title;
      const auto now = fn::nowMicros();
      auto at = parseIsoMicros(formValue(r, "start"));
      const long minutes = std::strtol(formValue(r, "startsInMinutes").c_str(), nullptr, 10);
      // A readable start time wins; otherwise the minutes count from now, limited to one day back
      // and 365 days ahead (525,600 minutes). Text that is no number reads as 0 and starts the
      // event now.
      e.startMicros = at ? *at : now + std::clamp(minutes, -1440L, 525600L) * 60'000'000LL;
      // Between one minute and one day. An empty field reads as 0 and becomes 1, so an event made
      // here always ends after it starts.
      const long length = std::clamp(std::strtol(formValue(r, "durationMinutes").c_str(), nullptr, 10), 1L, 1440L);
      e.endMicros = e.startMicros + length * 60'000'000LL;
      e.description = description;
      e.organizerEmail = integration->data.value("email", "");
      std::string list = formValue(r, "attendees");
      std::size_t pos = 0;
      while (pos < list.size() && e.attendees.size() < 50) {
        auto comma = list.find(',', pos);
        std::string one = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        // On a part of spaces alone the search finds nothing, and erasing up to that result
        // empties the text; the next line then works on empty text, which is allowed.
        one.erase(0, one.find_first_not_of(' '));
        one.erase(one.find_last_not_of(' ') + 1);
        if (one.find('@') != std::string::npos && one.size() <= 200) e.attendees.push_back(IcsAttendee{one, "", "needsAction"});
        if (comma == std::string::npos) break;
        pos = comma + 1;
      }
      if (formValue(r, "room") == "1") e.url = "https://meet.google.com/" + newMeetCode();
      events.push_back(std::move(e));
    } else {
      const std::string uid = formValue(r, "uid");
      auto it = std::find_if(events.begin(), events.end(), [&](const IcsEvent& e) { return e.uid == uid; });
      if (it == events.end()) return htmlPage("Not found", "<p>No such event.</p>", 404);
      if (action == "delete") {
        events.erase(it);
      } else if (!title.empty()) {
        it->summary = title;
      }
    }
    // Formatted once and passed on to writeLocked, so the text that was measured is exactly the
    // text that is written. It must come before the events are moved away.
    const std::string text = calendar::formatIcs(events);
    if (action == "add" && text.size() > kMaxCalendarBytes) return calendarFull();
    writeLocked(*file, icsFile(id), std::move(events), text);
    return redirect("/calendar-provider/calendar");
  }

  static PageReply calendarFull() {
    return htmlPage("Calendar full", "<p id=\"refused\">A calendar holds at most " + std::to_string(kMaxEvents) + " events and " +
                                         std::to_string(kMaxCalendarBytes / 1024) +
                                         " KB of text. Delete some events to add more.</p>",
                    409);
  }

  // A plain reference: the server must outlive the clock thread, which uses it in each round.
  Server& server_;
  CalendarOptions options_;
  std::thread thread_;
  std::mutex clockMutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::mutex roundMutex_;
  std::mutex flowMutex_;
  // Kept in memory alone, by state, so a restart makes sign-in links that are still open expire.
  std::map<std::string, Flow> flows_;
  std::mutex filesMutex_;  // the map only: each calendar's file has a lock of its own
  std::map<std::string, std::shared_ptr<CalendarFile>> files_;
  std::mutex settingsMutex_;
  std::mutex dispatchMutex_;
  // Event ids already settled by autoJoin. Touched inside a round only, so roundMutex_ is its
  // lock.
  std::set<std::string> autoJoined_;
  // The fingerprint of the last brief per document path, also under roundMutex_. It starts empty,
  // so after a restart the briefs of events within the lead time are written once more.
  std::map<std::string, std::string> briefed_;
  std::once_flag audioOnce_;
  Audio audio_;
};

}  // namespace

CalendarOptions CalendarOptions::fromEnvironment(std::filesystem::path dataDir) {
  CalendarOptions o;
  o.dataDir = std::move(dataDir);
  if (const char* step = std::getenv("TESS_MEETING_BOT_STEP_SECONDS")) {
    char* end = nullptr;
    double s = std::strtod(step, &end);
    // The whole text must be a number from 0 to 600: "4s" stops at the "s" and is refused, as is
    // an empty value, where nothing was read. A refused value leaves the default in place.
    if (end != step && *end == '\0' && s >= 0 && s <= 600) o.stepSeconds = s;
  }
  return o;
}

std::shared_ptr<CalendarService> registerCalendarFunctions(Server& server, CalendarOptions options) {
  auto service = std::make_shared<CalendarServiceImpl>(server, std::move(options));
  // The order matters: the shared pointer must exist before the handlers copy it, and the handlers
  // are in place before the clock starts its rounds.
  service->registerAll();
  service->start();
  return service;
}

}  // namespace tess::backend
