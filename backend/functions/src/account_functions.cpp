/*
 * Answers the account callables (mail to oneself or an attendee, web sign-in code, usage numbers,
 * calendar, podcast and video lookups) and erases a user's data once the account is deleted. A
 * call brings a Caller and JSON arguments, which are checked before anything is read or written,
 * and ends in a JSON answer or an ApiError. The two note mails read finished outputs from the
 * stored note through completedData, and the mail callables pass a SendThrottle last, just before
 * sending. Podcast and video lookups read folders under the server's data directory.
 * deleteUserData runs from the server's user-deleted hook and works in order: documents, search
 * text, pending counts, files.
 */
#include "tess/backend/functions/account_functions.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <openssl/rand.h>
#include <openssl/sha.h>

#include "function_support.hpp"
#include "podcast_directory.hpp"
#include "video_site.hpp"
#include "tess/backend/api_error.hpp"
#include "tess/backend/document_db.hpp"
#include "tess/backend/object_store.hpp"
#include "tess/backend/functions/note_functions.hpp"
#include "tess/backend/server.hpp"

namespace tess::backend {

namespace {

using namespace fn;

// Whole seconds are enough for the throttle; stored times are built from nowMicros directly.
std::int64_t nowSeconds() { return nowMicros() / 1'000'000; }

// The parameter is unsigned char because std::tolower is undefined for negative values, which the
// bytes of UTF-8 text would be where char is signed.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool plausibleEmail(const std::string& email) {
  auto at = email.find('@');
  return email.size() <= 254 && at != std::string::npos && at > 0 && email.find('.', at) != std::string::npos &&
         email.back() != '.' && email.find_first_of(" \t\r\n,;<>\"") == std::string::npos;
}

// One sending per key and interval; a second one within it is "resource-exhausted" with the wait.
class SendThrottle {
 public:
  // The interval is in seconds, like the times kept in last_.
  explicit SendThrottle(std::int64_t intervalSeconds) : interval_(intervalSeconds) {}
  // Looking up and recording happen under one lock, so two calls with the same key at the same
  // moment cannot both pass. With an interval of 60 and a sending at 1000, a call at 1045 is
  // refused with retryAfterSeconds 15, and one at 1060 passes. A refused call leaves the recorded
  // time alone, so retrying does not lengthen the wait.
  void check(const std::string& key) {
    std::lock_guard lock(mutex_);
    const std::int64_t now = nowSeconds();
    auto it = last_.find(key);
    if (it != last_.end() && now - it->second < interval_) {
      throw ApiError("resource-exhausted", "Too many e-mails; try again later", json{{"retryAfterSeconds", interval_ - (now - it->second)}});
    }
    // Recorded before the caller sends, so callers run this check after all their other ones: a
    // call refused for another reason then does not use up the interval.
    last_[key] = now;
  }

 private:
  std::int64_t interval_;
  std::mutex mutex_;
  // Time of the last permitted sending for each key, guarded by mutex_. It lives in memory only,
  // so a restart starts with no waits.
  std::map<std::string, std::int64_t> last_;
};

// Gives the "data" object of one output of a note, or null when the output is missing, malformed
// or in a state other than COMPLETED. Callers test is_object() on the result instead of handling
// an error. The type is tested at each level because value() falls back to the default only for a
// missing key: a stored null comes back as null, and calling value() on that would throw.
json completedData(const json& note, const char* key) {
  const json outputs = note.value("outputs", json::object());
  if (!outputs.is_object()) return nullptr;
  const json envelope = outputs.value(key, json::object());
  if (!envelope.is_object() || textField(envelope, "state") != "COMPLETED") return nullptr;
  const json data = envelope.value("data", json());
  return data.is_object() ? data : json();
}

// Joins the segment texts with line breaks and leaves out empty ones, so "Hi", "" and "Bye" become
// two lines with no blank one between them. An empty result tells the caller that there is nothing
// to send.
std::string transcriptText(const json& data) {
  std::string text;
  const json segments = data.value("segments", json::array());
  if (!segments.is_array()) return text;
  for (const json& s : segments) {
    std::string line = textField(s, "text");
    if (line.empty()) continue;
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

// Used as the mail subject, which therefore is not empty for an untitled note.
std::string noteTitle(const json& note) {
  std::string title = textField(note, "title");
  return title.empty() ? "Your note" : title;
}

// The throttle key is the user alone, not the address, so typing a different address does not get
// round the wait.
json sendDesktopLinkEmail(Server& server, SendThrottle& throttle, const Caller& caller, const json& data) {
  std::string email = lower(requiredText(data, "email", "email is required"));
  if (!plausibleEmail(email)) throw ApiError("invalid-argument", "The e-mail address is not valid");
  throttle.check(caller.uid);
  server.sendMail(json{{"to", email}, {"subject", "Tessivane on your computer"},
                       {"text", "Open this link on your computer to use Tessivane there."}, {"link", server.url() + "/web/"}});
  return ok();
}

// The sending is kept on the attendee it went to ("shares": [{"sent_at", "source"}]), so the
// attendees sheet shows it as shared.
void recordAttendeeShare(Server& server, const std::string& noteId, const json& input, const std::string& recipient) {
  // This is a copy of the stored list. It is changed here and written back whole, and only when an
  // attendee matched, so a recipient who is not on the list causes no write.
  json attendees = input.value("attendees", json());
  if (!attendees.is_array()) return;
  bool found = false;
  for (json& a : attendees) {
    // The recipient arrives in lower case from sendNoteSummaryEmail, so only the stored address
    // has to be lowered. The loop goes on after a match, so an address listed twice is marked on
    // both entries.
    if (!a.is_object() || lower(textField(a, "email")) != recipient) continue;
    // push_back needs an array: a missing or malformed "shares" is replaced by an empty one first.
    if (!a.contains("shares") || !a["shares"].is_array()) a["shares"] = json::array();
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // gmtime_r fills a local tm, whereas gmtime would use a buffer shared between threads. The
    // trailing Z of the stamp holds because the fields are in UTC.
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    a["shares"].push_back(json{{"sent_at", stamp}, {"source", "manual"}});
    found = true;
  }
  if (found) updateNote(server.documents(), noteId, json{{"input.attendees", attendees}});
}

// The details "noCalendarEvent" and "summaryNotReady" tell apart two refusals that carry the same
// code, failed-precondition.
json sendNoteSummaryEmail(Server& server, SendThrottle& throttle, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  std::string recipient = lower(requiredText(data, "recipientEmail", "recipientEmail is required"));
  if (!plausibleEmail(recipient)) throw ApiError("invalid-argument", "The e-mail address is not valid");
  Document note = ownedNote(server.documents(), caller, noteId);
  const json input = note.data.value("input", json::object());
  if (textField(input, "calendar_event_id").empty()) {
    throw ApiError("failed-precondition", "The note is not linked to a calendar event", json{{"reason", "noCalendarEvent"}});
  }
  const json summary = completedData(note.data, "SUMMARY");
  if (!summary.is_object() || textField(summary, "summary").empty()) {
    throw ApiError("failed-precondition", "The summary is not ready yet", json{{"reason", "summaryNotReady"}});
  }
  // The key joins user, note and recipient, so sending one summary to several attendees in a row
  // is not held up, while repeating it to the same one is.
  throttle.check(caller.uid + "/" + noteId + "/" + recipient);
  server.sendMail(json{{"to", recipient}, {"subject", noteTitle(note.data)}, {"text", textField(summary, "summary")}});
  // Comes after sendMail, so a sending that throws is not shown as shared.
  recordAttendeeShare(server, noteId, input, recipient);
  return ok();
}

// Only the exact text "transcript" selects the transcript; an absent or different outputType means
// the summary. The recipient is the caller's account address and cannot be chosen in the call.
json sendSummaryToMyEmail(Server& server, SendThrottle& throttle, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  json kind = optionalText(data, "outputType");
  const bool transcript = kind.is_string() && kind.get<std::string>() == "transcript";
  if (caller.email.empty()) throw ApiError("failed-precondition", "Your account has no e-mail address");
  Document note = ownedNote(server.documents(), caller, noteId);
  const json payload = completedData(note.data, transcript ? "TRANSCRIPT" : "SUMMARY");
  // A missing output and a finished one without text both end as an empty string, so the single
  // test below covers them.
  const std::string text = payload.is_object() ? (transcript ? transcriptText(payload) : textField(payload, "summary")) : "";
  if (text.empty()) throw ApiError("failed-precondition", transcript ? "The transcript is not ready yet" : "The summary is not ready yet");
  // One key for all notes and both kinds: after mailing a summary, the same user also waits before
  // mailing a transcript.
  throttle.check(caller.uid + "/self");
  server.sendMail(json{{"to", lower(caller.email)}, {"subject", noteTitle(note.data)}, {"text", text}});
  return ok();
}

// A one-time code, valid for five minutes; only its SHA-256 is stored.
json createWebAuthCode(Server& server, const Caller& caller) {
  // 24 random bytes become a code of 48 hex characters, two per byte: 0xA7 gives 'a' from the high
  // four bits and '7' from the low four.
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw ApiError("internal", "No randomness");
  static constexpr char hex[] = "0123456789abcdef";
  std::string code;
  for (unsigned char b : bytes) {
    code += hex[b >> 4];
    code += hex[b & 15];
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // The digest is taken over the hex text of the code, not over the raw bytes, so whoever looks up
  // a code has to hash the text as it was handed out.
  SHA256(reinterpret_cast<const unsigned char*>(code.data()), code.size(), digest);
  std::string hash;
  for (unsigned char b : digest) {
    hash += hex[b >> 4];
    hash += hex[b & 15];
  }
  // The hash is the document id, so a presented code is found by hashing it, without a search. The
  // user_id field also lets deleteUserData find codes that were never used.
  server.documents().commit("velmoro", {DocumentWrite{DocumentWrite::Kind::set, "web_auth_codes/" + hash,
                                                      json{{"user_id", caller.uid}, {"expires_at", timestampValue(nowMicros() + 300'000'000)}}}});
  // The only place the plain code leaves the function; it cannot be recovered from the stored hash
  // later.
  return json{{"code", code}, {"success", true}};
}

json updateAppsflyerUid(Server& server, const Caller& caller, const json& data) {
  std::string uid = requiredText(data, "appsflyerUID", "appsflyerUID is required");
  if (uid.size() > 128) throw ApiError("invalid-argument", "appsflyerUID is too long");
  server.documents().commit("velmoro", {DocumentWrite{DocumentWrite::Kind::set, "users/" + caller.uid,
                                                      json{{"appsflyer_uid", uid}, {"updated_at", serverTimestamp()}}, true}});
  return ok();
}

// A word is a run of characters between whitespace, so "well-known fact" counts as two and an
// empty text as zero.
std::int64_t wordsIn(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  std::int64_t n = 0;
  while (in >> word) ++n;
  return n;
}

// Counted from the caller's notes: minutes of content (recordings by their length, text by
// reading speed), the time saved (half of it, as hours with the minutes as hundredths) and the
// words of the summaries and other written outputs.
json getUsageStats(Server& server, const Caller& caller) {
  json query{{"collection", kNotesCollection}, {"where", json::array({json{{"field", "user_id"}, {"op", "=="}, {"value", caller.uid}}})}};
  std::int64_t notes = 0;
  std::int64_t words = 0;
  double minutes = 0;
  for (const Document& d : server.documents().query(kNotesDatabase, query)) {
    // Archived notes count towards nothing, neither the number of notes nor their minutes or
    // words.
    if (textField(d.data, "user_id") != caller.uid || textField(d.data, "state") == "ARCHIVED") continue;
    ++notes;
    const json input = d.data.value("input", json::object());
    // The first of the two keys that holds a number wins, and the break keeps a note carrying both
    // from being counted twice.
    for (const char* key : {"duration_seconds", "duration"}) {
      if (input.is_object() && input.value(key, json()).is_number()) {
        minutes += input[key].get<double>() / 60.0;
        break;
      }
    }
    // Text is taken at 200 words a minute, so 1000 words add 5 minutes. This comes on top of any
    // duration the same note has.
    if (input.is_object() && input.value("content", json()).is_string()) minutes += static_cast<double>(wordsIn(input["content"])) / 200.0;
    const json summary = completedData(d.data, "SUMMARY");
    if (summary.is_object()) words += wordsIn(textField(summary, "summary"));
    for (const char* key : {"EMAIL", "KEYNOTE"}) {
      const json out = completedData(d.data, key);
      // The blank between the fields keeps the last word of the body and the first word of the
      // content from merging into one.
      if (out.is_object()) words += wordsIn(textField(out, "body") + " " + textField(out, "content"));
    }
  }
  // For example, 150 minutes of content save 75, which is 1 hour and 15 minutes and is answered as
  // 1.15. The fraction is minutes, not a decimal part of an hour, so such values must not be added
  // up or multiplied.
  const auto savedMinutes = static_cast<std::int64_t>(std::llround(minutes / 2));
  const double timeSaved = static_cast<double>(savedMinutes / 60) + static_cast<double>(savedMinutes % 60) / 100.0;
  return json{{"success", true}, {"notes_created", notes}, {"content_summarized", std::round(minutes * 100) / 100},
              {"time_saved", timeSaved}, {"words_generated", words}};
}

// ---- calendar and meeting bot ----

json supportedProviders() {
  return json{{"success", true},
              {"providers", json::array({json{{"id", "google"}, {"name", "Google Calendar"}}, json{{"id", "microsoft"}, {"name", "Outlook Calendar"}}})}};
}

// Accepts the two ids that supportedProviders lists, so a provider added there has to be added
// here too. An unknown provider is an error, while a known one gets a normal answer with success
// false.
json calendarAuthInitiate(const json& data) {
  std::string provider = requiredText(data, "provider", "provider is required");
  if (provider != "google" && provider != "microsoft") throw ApiError("invalid-argument", "Unsupported calendar provider");
  return json{{"success", false}, {"error", "Calendar connections are not available on this server"}};
}

json meetingUrlRequired(const json& data) {
  std::string url = requiredText(data, "meetingUrl", "meetingUrl is required");
  if (url.rfind("https://", 0) != 0) throw ApiError("invalid-argument", "meetingUrl must be an https address");
  optionalText(data, "meetingTitle");
  return json{{"success", false}, {"error", "Meeting bots are not available on this server"}, {"errorCode", "unavailable"}};
}

json botOnly(Server& server, const Caller& caller, const json& data) {
  std::string botId = requiredId(data, "botId");
  auto bot = server.documents().get(kNotesDatabase, "meeting_bots/" + botId);
  if (!bot) throw ApiError("not-found", "Meeting bot not found");
  if (textField(bot->data, "user_id") != caller.uid) throw ApiError("permission-denied", "You do not have access to this meeting bot");
  return ok();
}

// ---- podcasts and video links ----

json searchPodcasts(Server& server, const json& data) {
  json term = optionalText(data, "searchTerm");
  return searchPodcastDirectory(server.dataDir() / "podcasts", server.url(),
                                term.is_null() ? std::nullopt : std::optional<std::string>(term.get<std::string>()));
}

// Without arguments the first 50 episodes are asked for: offset 0, limit 50. A missing searchQuery
// is passed on as no filter, which is kept distinct from an empty text.
json fetchPodcastFeed(Server& server, const json& data) {
  const std::string feedUrl = requiredText(data, "feedUrl", "feedUrl is required");
  json offset = optionalInteger(data, "offset");
  json limit = optionalInteger(data, "limit");
  json query = optionalText(data, "searchQuery");
  return podcastDirectoryFeed(server.dataDir() / "podcasts", server.url(), feedUrl, offset.is_null() ? 0 : offset.get<std::int64_t>(),
                              limit.is_null() ? 50 : limit.get<std::int64_t>(),
                              query.is_null() ? std::nullopt : std::optional<std::string>(query.get<std::string>()));
}

// A link to a video posted on another site, or a direct link to a media file, resolved against
// the video site's files: the post's record and its audio. A link that names no record, or a
// record without audio to transcribe, is "not-found".
json videoLinkMetadata(Server& server, const json& data) {
  const std::string url = requiredText(data, "url", "url is required");
  const std::filesystem::path folder = server.dataDir() / "video_site";
  const auto id = videoIdOfPostLink(url);
  const auto record = id ? videoSiteRecord(folder, *id) : std::nullopt;
  // A record exists only when the link gave an id, so this one test also makes every later use of
  // *id valid.
  if (!record) throw ApiError("not-found", "The video is missing or private");
  auto streams = videoSiteAudioStreams(folder, *id, *record);
  if (streams.empty()) throw ApiError("not-found", "The video is missing or private");
  // Lowest bitrate first: front() is then the smallest stream, and its file is the one sizeBytes
  // reports.
  std::sort(streams.begin(), streams.end(), [](const auto& a, const auto& b) { return a.bitrate < b.bitrate; });
  json answer{{"success", true}, {"url", url}};
  // Copies a field only when the record holds it as text, so a missing one is absent from the
  // answer and not null.
  auto copyText = [&](const char* from, const char* to) {
    if (auto it = record->find(from); it != record->end() && it->is_string()) answer[to] = *it;
  };
  copyText("title", "title");
  copyText("description", "description");
  copyText("author", "authorDisplayName");
  copyText("author_username", "authorUsername");
  if (auto it = record->find("duration_seconds"); it != record->end() && it->is_number()) answer["durationSec"] = *it;
  std::string thumbnail = *id;
  // The id from the record becomes part of a file path and of a URL, so it is used only when it
  // has the plain form of a video id; otherwise the video's own id stays.
  if (auto it = record->find("thumbnail_video_id"); it != record->end() && it->is_string() && isPlainVideoId(it->get<std::string>()))
    thumbnail = it->get<std::string>();
  // With an error_code the file checks report trouble through ec and do not throw, so a missing
  // thumbnail or size only leaves its field out.
  std::error_code ec;
  if (std::filesystem::is_regular_file(folder / (thumbnail + ".jpg"), ec))
    answer["thumbnailUrl"] = server.url() + "/video-site/vi/" + thumbnail + "/hqdefault.jpg";
  if (auto file = videoSiteAudioFile(folder, streams.front().fileName)) {
    const auto size = std::filesystem::file_size(*file, ec);
    if (!ec) answer["sizeBytes"] = static_cast<std::int64_t>(size);
  }
  return answer;
}

}  // namespace

// Returns what was removed: plain paths for the notes database, "database:path" for the other one,
// "bucket/path" for files. An empty uid removes nothing; without that early return, the queries
// below would look for records whose owner is an empty text.
std::vector<std::string> deleteUserData(Server& server, const std::string& uid) {
  std::vector<std::string> removed;
  if (uid.empty()) return removed;
  DocumentDb& docs = server.documents();
  // Everything the access rules let the user write, in every database: its own tree (its
  // preferences, push token, vocabulary, templates and every sub-collection) and every document
  // that carries its id in any collection (notes with their outputs, folders, meeting bots, the web
  // sign-in codes it asked for, whatever it wrote elsewhere), each with what lies below it, except
  // what another user owns there (a document carrying another user's id, with all below it). The
  // notes' search rows go with their notes.
  std::set<std::string> askedNotes;
  for (const std::string database : {kNotesDatabase, "(default)"}) {
    std::vector<std::string> roots{"users/" + uid};
    for (std::string& path : docs.pathsOwnedBy(database, uid)) roots.push_back(std::move(path));
    auto owned = [&](const char* collection, const char* field) {
      json query{{"collection", collection}, {"where", json::array({json{{"field", field}, {"op", "=="}, {"value", uid}}})}};
      return docs.query(database, query);
    };
    // Access requests to the user's notes, and the user's own requests to other people's notes
    // (their address and name); the notes asked about keep a true count of what still waits.
    for (const Document& d : owned("note_access_requests", "owner_id")) roots.push_back(d.path);
    for (const Document& d : owned("note_access_requests", "requesterUid")) {
      roots.push_back(d.path);
      // Only requests still pending are part of a note's waiting count, so only their notes need a
      // new count.
      if (database == kNotesDatabase && textField(d.data, "status") == "pending") askedNotes.insert(textField(d.data, "note_id"));
    }
    std::set<std::string> seen;
    std::vector<DocumentWrite> writes;
    const std::string ownTree = "users/" + uid;
    for (const std::string& root : roots) {
      std::vector<std::string> tree = docs.documentTree(database, root);
      std::vector<std::string> others;
      // Everything below users/<uid> goes, whatever user_id it carries. Under the other roots,
      // documents of other people can lie among the user's own and have to be found first.
      if (root != ownTree) {
        for (const std::string& path : tree) {
          const auto d = docs.get(database, path);
          const json owner = d ? d->data.value("user_id", json()) : json();
          // A document without a user_id belongs to the tree it lies in and goes with it. The
          // slash at the end marks a full path segment for the prefix test below.
          if (!owner.is_null() && owner != uid) others.push_back(path + "/");
        }
      }
      // With "notes/a/" in the list, "notes/a" matches as the document itself and "notes/a/x/1" as
      // something below it, while "notes/ab" does not match.
      auto othersOwn = [&](const std::string& path) {
        return std::any_of(others.begin(), others.end(), [&](const std::string& below) {
          return path + "/" == below || path.compare(0, below.size(), below) == 0;
        });
      };
      for (std::string& path : tree) {
        // Roots can overlap, as when a document carrying the user's id lies below another one, and
        // seen keeps each path to one removal. Spared paths are not entered in seen, so a document
        // of the user's below somebody else's is still removed when its own root comes up.
        if (othersOwn(path) || !seen.insert(path).second) continue;
        // The write takes its copy of the path before the next line moves it away, so these two
        // lines must keep their order.
        writes.push_back(DocumentWrite{DocumentWrite::Kind::remove, path});
        removed.push_back(database == kNotesDatabase ? std::move(path) : database + ":" + path);
      }
    }
    // One commit per slice keeps each transaction short; every slice only removes, so a kill
    // between two leaves a part of the data, never a broken document.
    constexpr std::size_t slice = 200;
    // 450 removals go out as 200, 200 and 50; std::min keeps the last slice within the list.
    for (std::size_t i = 0; i < writes.size(); i += slice) {
      std::vector<DocumentWrite> part(writes.begin() + static_cast<std::ptrdiff_t>(i),
                                      writes.begin() + static_cast<std::ptrdiff_t>(std::min(writes.size(), i + slice)));
      docs.commit(database, part);
    }
  }
  // The notes' words stay in the search index's segments until they are merged.
  docs.purgeRemovedText();
  // Counted afresh after the commits above, so the user's own requests are no longer among the
  // results. Counting instead of subtracting also gives the right number when a user had several
  // requests for one note.
  for (const std::string& noteId : askedNotes) {
    if (noteId.empty()) continue;
    json query{{"collection", "note_access_requests"},
               {"where", json::array({json{{"field", "note_id"}, {"op", "=="}, {"value", noteId}},
                                      json{{"field", "status"}, {"op", "=="}, {"value", "pending"}}})}};
    const auto pending = static_cast<std::int64_t>(docs.query(kNotesDatabase, query).size());
    try {
      docs.commit(kNotesDatabase, {DocumentWrite{DocumentWrite::Kind::update, notePath(noteId),
                                                 json{{"pending_access_request_count", pending}}, false, true}});
    } catch (const ApiError&) {
      // The note itself is gone meanwhile: nothing to count on.
    }
  }
  // The files: uploads, generated audio and anything else stored under the user's id.
  for (const auto& [bucket, path] : server.objects().objectsOfUser(uid)) {
    server.objects().remove(bucket, path);
    removed.push_back(bucket + "/" + path);
  }
  return removed;
}

// Each mail callable has its own throttle, so they do not hold each other up. The lambdas share
// ownership of it, which keeps the recorded times from one call to the next after this function
// returns. They hold the server as a plain pointer, so it has to outlive them.
void registerAccountFunctions(Server& server) {
  Server* s = &server;
  auto desktop = std::make_shared<SendThrottle>(60);
  auto attendee = std::make_shared<SendThrottle>(60);
  auto self = std::make_shared<SendThrottle>(30);
  server.onUserDeleted([s](const std::string& uid) { deleteUserData(*s, uid); });
  server.registerCallable("sendDesktopLinkEmail", [s, desktop](const Caller& c, const json& d) { return sendDesktopLinkEmail(*s, *desktop, c, d); });
  server.registerCallable("sendNoteSummaryEmail", [s, attendee](const Caller& c, const json& d) { return sendNoteSummaryEmail(*s, *attendee, c, d); });
  server.registerCallable("sendSummaryToMyEmail", [s, self](const Caller& c, const json& d) { return sendSummaryToMyEmail(*s, *self, c, d); });
  server.registerCallable("createWebAuthCode", [s](const Caller& c, const json&) { return createWebAuthCode(*s, c); });
  server.registerCallable("updateAppsflyerUID", [s](const Caller& c, const json& d) { return updateAppsflyerUid(*s, c, d); });
  server.registerCallable("getUsageStats", [s](const Caller& c, const json&) { return getUsageStats(*s, c); });

  server.registerCallable("getSupportedProviders", [](const Caller&, const json&) { return supportedProviders(); });
  server.registerCallable("calendarAuthInitiate", [](const Caller&, const json& d) { return calendarAuthInitiate(d); });
  server.registerCallable("getAllIntegrations", [](const Caller&, const json&) { return json{{"success", true}, {"integrations", json::array()}}; });
  // The list of integrations above is empty, so no id can match one: the argument is checked and
  // the answer is not-found. The explicit json return type is needed because a body that only
  // throws would be deduced as void.
  server.registerCallable("getCalendarEvents", [](const Caller&, const json& d) -> json {
    requiredText(d, "integrationId", "integrationId is required");
    throw ApiError("not-found", "Calendar integration not found");
  });
  server.registerCallable("getCalendarEventDetails", [](const Caller&, const json& d) -> json {
    requiredText(d, "eventId", "eventId is required");
    throw ApiError("not-found", "Calendar event not found");
  });
  server.registerCallable("setCalendarEventAutoJoin", [](const Caller&, const json& d) -> json {
    requiredText(d, "eventId", "eventId is required");
    throw ApiError("not-found", "Calendar event not found");
  });
  server.registerCallable("disconnectIntegration", [](const Caller&, const json& d) -> json {
    requiredText(d, "integrationId", "integrationId is required");
    throw ApiError("not-found", "Calendar integration not found");
  });
  server.registerCallable("dispatchMeetingBot", [](const Caller&, const json& d) { return meetingUrlRequired(d); });
  server.registerCallable("stopMeetingBot", [s](const Caller& c, const json& d) { return botOnly(*s, c, d); });
  server.registerCallable("dismissMeetingBot", [s](const Caller& c, const json& d) { return botOnly(*s, c, d); });

  server.registerCallable("searchPodcasts", [s](const Caller&, const json& d) { return searchPodcasts(*s, d); });
  server.registerCallable("fetchPodcastFeed", [s](const Caller&, const json& d) { return fetchPodcastFeed(*s, d); });
  server.registerCallable("getVideoLinkMetadata", [s](const Caller&, const json& d) { return videoLinkMetadata(*s, d); });
}

}  // namespace tess::backend
