/*
 * Turns what other apps share into notes, or opens the note a link points to. initialize keeps one
 * item of the launch share in pending_; listenSharedMedia processes it and then subscribes to
 * later deliveries. Every item passes processMedia, which drops a path already in flight, and
 * classify, which settles links and waits for a user. Files and texts go on to feature for consent
 * and to dispatch, which picks the import. Without a user the share waits in stash_ until
 * replayStashedShare sends it through processMedia again.
 */
#include "tess/app/features/intake/share_extension_service.hpp"

#include <stdexcept>

#include "tess/app/core/utils/recent_note_ledger.hpp"

#include <magic.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <fstream>
#include <regex>
#include <system_error>
#include <tuple>
#include <utility>

#include "tess/app/core/logging/events/file_system_events.hpp"
#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/events/share_to_app_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/platform/app_actions.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/core/utils/media_utils.hpp"
#include "tess/app/features/notes/providers/note_creation.hpp"
#include "tess/app/features/recording/upload/upload_limits.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/uri.hpp"
#include "tess/runtime/zone.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr const char* kShareLedgerKey = "share_to_app_recent_imports";

// The extension of a path or link, lower case without the dot.
std::string extensionOf(const std::string& path) { return MediaUtils::getFileExtension(path); }

// The MIME type the media tables give a path's extension; empty when they give none.
std::string tableMime(const std::string& path) { return MediaUtils::resolveMimeType(std::nullopt, path); }
bool isMediaPath(const std::string& path) { return MediaUtils::isAudioFile(path) || MediaUtils::isVideoFile(path); }
// rfind with position 0 matches only at the start, so this is a prefix test; the same form is used
// for types and paths throughout.
bool isImagePath(const std::string& path) { return tableMime(path).rfind("image/", 0) == 0; }
// The document table's extensions (the tables know audio, video, image and documents).
bool isDocumentPath(const std::string& path) {
  const std::string t = tableMime(path);
  return !t.empty() && !isMediaPath(path) && !isImagePath(path);
}
// The type is turned into an extension and back, and both ways must agree. The "f." is there only
// because the table helpers take a path, not a bare extension. A type whose extension leads back
// to a different type is not accepted.
bool isDocumentMime(const std::string& mime) {
  auto ext = MediaUtils::extensionForMimeType(mime);
  return ext && isDocumentPath("f." + *ext) && tableMime("f." + *ext) == mime;
}
// The extension a detected MIME type is stored under, when the media tables know the type.
std::optional<std::string> extensionForMime(const std::string& mime) {
  auto ext = MediaUtils::extensionForMimeType(mime);
  // The round trip must return the same type; otherwise a file renamed to this extension would
  // later be read as some other type.
  if (!ext || tableMime("f." + *ext) != mime) return std::nullopt;
  return ext;
}

// Drops parameters and outer blanks: "audio/mp4; codecs=x" gives "audio/mp4". A missing type gives
// an empty string, which matches none of the prefix tests made on it. The letter case is kept.
std::string mainMime(const std::optional<std::string>& mime) {
  std::string m = mime.value_or("");
  if (auto cut = m.find(';'); cut != std::string::npos) m.erase(cut);
  const auto b = m.find_first_not_of(" \t");
  const auto e = m.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : m.substr(b, e - b + 1);
}


std::string fileNameOf(const std::string& path) { return fs::path(path).filename().string(); }

std::string trimmed(const std::string& text) {
  const auto b = text.find_first_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

// Whether a shared file that is not audio or video is taken as an image (else as a document):
// shared as one, named as one, or sent with an image type under a name that is no document's.
bool handledAsImage(const SharedMediaItem& item) {
  // The image test comes first, so "scan.png" shared as a PDF is still an image. The sender's type
  // is asked only when neither the kind nor the name has settled it.
  if (item.type == SharedMediaKind::image || isImagePath(item.path)) return true;
  if (item.type == SharedMediaKind::pdf || isDocumentPath(item.path)) return false;
  return MediaUtils::resolveMimeType(item.mimeType, item.path).rfind("image/", 0) == 0;
}

}  // namespace

std::string_view toString(SharedMediaKind kind) {
  // The enumerator's value is the index, so the names must stay in the enum's order, and a new
  // kind needs a name here. fromJson compares against these same names, so changing one also
  // changes what is accepted from the host.
  static constexpr std::array<std::string_view, 7> names{"image", "video", "text", "file", "pdf", "url", "mailto"};
  return names[static_cast<std::size_t>(kind)];
}

// Reads one shared entry. Path and type are required, and an unknown type name rejects the entry.
// The other fields are optional: one with the wrong JSON type is treated as missing and does not
// reject the rest.
std::optional<SharedMediaItem> SharedMediaItem::fromJson(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto text = [&entry](const char* key) -> std::optional<std::string> {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto path = text("path");
  auto type = text("type");
  if (!path || !type) return std::nullopt;
  SharedMediaItem item;
  item.path = *path;
  bool known = false;
  // The loop counts from 0 to mailto, so mailto must stay the last enumerator; a kind added after
  // it would not be recognised.
  for (int k = 0; k <= static_cast<int>(SharedMediaKind::mailto); ++k) {
    if (toString(static_cast<SharedMediaKind>(k)) == *type) {
      item.type = static_cast<SharedMediaKind>(k);
      known = true;
    }
  }
  if (!known) return std::nullopt;
  item.thumbnail = text("thumbnail");
  item.mimeType = text("mimeType");
  item.message = text("message");
  if (auto d = entry.find("duration"); d != entry.end() && d->is_number_integer()) item.duration = d->get<std::int64_t>();
  return item;
}

// For these kinds path names a file on disk. For text, url and mailto it holds the shared text or
// link itself, so file operations must not be tried on it.
bool SharedMediaItem::isFile() const {
  return type == SharedMediaKind::image || type == SharedMediaKind::video || type == SharedMediaKind::file ||
         type == SharedMediaKind::pdf;
}

// Reduces a share to one item; the others are dropped. An image, a text and a video shared
// together give the video, and within a kind the first item wins. Links are not in the list, so a
// url or mailto is returned only when no listed kind is present and it stands first.
std::optional<SharedMediaItem> prioritizeMedia(const std::vector<SharedMediaItem>& items) {
  for (SharedMediaKind kind : {SharedMediaKind::video, SharedMediaKind::file, SharedMediaKind::image, SharedMediaKind::pdf,
                               SharedMediaKind::text}) {
    for (const auto& item : items)
      if (item.type == kind) return item;
  }
  if (items.empty()) return std::nullopt;
  return items.front();
}

// Returns the note id held in a link to one of the app's notes. The text must be a single link
// with exactly two path segments: "/note/abc" on the share host gives "abc", as does "/s/abc" on a
// web-app host. "/note/abc/" has three segments and gives nothing.
std::optional<std::string> extractTessivaneId(const std::string& text, const DeeplinkHosts& hosts) {
  const auto b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::nullopt;
  const auto link = AppLink::parse(text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1));
  if (!link) return std::nullopt;
  // A trailing "/" adds an empty third segment.
  std::vector<std::string> segments;
  std::string path = link->path;
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  // An empty path still yields one empty segment, which the size test below refuses.
  for (std::size_t at = 0;;) {
    auto cut = path.find('/', at);
    segments.push_back(path.substr(at, cut == std::string::npos ? std::string::npos : cut - at));
    if (cut == std::string::npos) break;
    at = cut + 1;
  }
  if (segments.size() != 2 || segments[1].empty()) return std::nullopt;
  if (link->host == hosts.shareHost && segments[0] == "note") return segments[1];
  if (std::find(hosts.webAppHosts.begin(), hosts.webAppHosts.end(), link->host) != hosts.webAppHosts.end() &&
      segments[0] == "s")
    return segments[1];
  return std::nullopt;
}

// Builds the ledger key from name and size; the content is not read. A leading UUID and underscore
// are cut off, so a file handed over under a fresh prefix each time keeps its key:
// "550e8400-e29b-41d4-a716-446655440000_report.pdf" with 2048 bytes gives "report.pdf|2048".
std::string shareDuplicateKey(const std::string& fileName, std::uintmax_t size) {
  static const std::regex prefix("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}_");
  return std::regex_replace(fileName, prefix, "", std::regex_constants::format_first_only) + "|" + std::to_string(size);
}

// Tells a file's type from its content, whatever its name says. An empty result means "not known":
// the path is no regular file, libmagic could not be opened or loaded, or something threw.
// importFile lets such a file pass, while dispatch refuses it when name and sent type have not
// helped either.
std::optional<std::string> sniffMimeFromHeader(const fs::path& file) {
  try {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    std::array<char, 16> header{};
    std::ifstream in(file, std::ios::binary);
    in.read(header.data(), header.size());
    // A file shorter than the buffer makes the read fail, but gcount still tells how many bytes
    // arrived. The tests on n below keep the comparisons within them.
    const auto n = static_cast<std::size_t>(in.gcount());
    const std::string h(header.data(), n);
    if (n >= 4 && h.compare(0, 4, "caff") == 0) return "audio/x-caf";
    // In an MP4 family file bytes 4 to 7 hold "ftyp" and bytes 8 to 11 the major brand. The M4A
    // and M4B brands mean audio only, so these are settled here; other brands are left to
    // libmagic.
    if (n >= 12 && h.compare(4, 4, "ftyp") == 0 && (h.compare(8, 4, "M4A ") == 0 || h.compare(8, 4, "M4B ") == 0))
      return "audio/mp4";
    magic_t cookie = magic_open(MAGIC_MIME_TYPE);
    if (!cookie) return std::nullopt;
    std::optional<std::string> out;
    if (magic_load(cookie, nullptr) == 0) {
      // The string belongs to the cookie, so it is copied into out before magic_close frees it.
      // The null passed to magic_load selects the default database.
      if (const char* type = magic_file(cookie, file.c_str())) out = type;
    }
    magic_close(cookie);
    // extensionForMime accepts a type only on an exact match, so the "x-" spellings are folded
    // into the plain ones before anything compares them.
    if (out == "audio/x-wav") out = "audio/wav";
    if (out == "audio/x-flac") out = "audio/flac";
    if (out == "audio/x-aiff") out = "audio/aiff";
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

namespace {
std::int64_t msOf(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
}  // namespace

// The ledger holds no entries of its own: each call reads and parses the stored text again, so
// separate ledger objects over the same preference see the same imports.
std::optional<std::string> ShareImportLedger::findRecent(const std::string& key, Clock::time_point now) const {
  return RecentNoteLedger::newestFor(RecentNoteLedger::parse(read_ ? read_() : std::nullopt), key, msOf(now));
}

// Adds the entry to what is stored now and writes the whole list back. Without a writer the result
// is an already completed future, so callers can await it either way.
Future<void> ShareImportLedger::record(std::string key, std::string noteId, Clock::time_point now) {
  const auto entries = RecentNoteLedger::record(RecentNoteLedger::parse(read_ ? read_() : std::nullopt), key, noteId, msOf(now));
  if (!write_) return Future<void>::value();
  return write_(RecentNoteLedger::serialise(entries));
}

ShareExtensionService::ShareExtensionService(ShareIntakePorts ports, DeeplinkHosts hosts)
    : ports_(std::move(ports)), hosts_(std::move(hosts)) {}

ShareExtensionService::~ShareExtensionService() {
  if (subscription_) subscription_->cancel().ignore();
}

void ShareExtensionService::log(const LoggingEvent& event) {
  if (ports_.logEvent) ports_.logEvent(event);
}

const AppLocalizations& ShareExtensionService::text() {
  // The port is asked until it gives a value; that value, or the English fallback, then stays in
  // l10n_ and later calls do not ask again. The returned reference is therefore good for as long
  // as the service lives.
  if (!l10n_ && ports_.l10n) l10n_ = ports_.l10n();
  if (!l10n_) l10n_ = std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(LocaleTag("en")));
  return *l10n_;
}

ShareImportLedger ShareExtensionService::ledger() {
  // The two ports are copied into the lambdas, so the ledger does not refer back to the service
  // and can be used as a temporary.
  auto read = ports_.readPreference;
  auto write = ports_.writePreference;
  return ShareImportLedger([read] { return read ? read(kShareLedgerKey) : std::nullopt; },
                          [write](std::string value) { return write ? write(kShareLedgerKey, std::move(value)) : Future<void>::value(); });
}

// Reads the share the app was launched with and keeps it for listenSharedMedia, so it has to
// finish before listening starts for that share to be picked up there. A failed read is logged and
// counts as an empty share.
Future<void> ShareExtensionService::initialize() {
  // The local pointer lives in the coroutine's frame and keeps the service alive across each
  // co_await. The other coroutines here do the same.
  auto self = shared_from_this();
  json items = json::array();
  try {
    if (self->ports_.initialMedia) {
      auto reading = self->ports_.initialMedia();
      items = co_await reading;
    }
  } catch (...) {
    self->log(ShareToAppEvents::shareToAppInitialMediaParseFailed(exceptionMessage(std::current_exception())));
  }
  std::vector<SharedMediaItem> parsed;
  if (items.is_array())
    for (const json& e : items)
      if (auto item = SharedMediaItem::fromJson(e)) parsed.push_back(*item);
  self->log(ShareToAppEvents::shareToAppInitializeCalled(static_cast<int>(parsed.size()), !parsed.empty()));
  if (auto kept = prioritizeMedia(parsed)) self->pending_.push_back(*kept);
  // Called only once the chosen item is held in pending_, and also when nothing was read.
  if (self->ports_.reset) self->ports_.reset();
}

void ShareExtensionService::listenSharedMedia() {
  // Guards against a second subscription, which would process each delivery twice.
  if (subscription_) return;
  log(ShareToAppEvents::shareToAppListenerStarted(static_cast<int>(pending_.size())));
  if (!pending_.empty()) {
    log(ShareToAppEvents::shareToAppPendingMediaFound(static_cast<int>(pending_.size())));
    // The exchange empties pending_ before the first item starts, so nothing is processed twice
    // and the loop runs over its own list. The items are not awaited: a slow import does not hold
    // up the subscription below.
    for (auto& item : std::exchange(pending_, {})) processMedia(item).ignore();
  }
  if (!ports_.deliveries) return;
  // The service owns the subscription, so a strong pointer in the callback would form a cycle, and
  // the destructor that cancels the subscription would never run.
  std::weak_ptr<ShareExtensionService> weak = weak_from_this();
  subscription_ = ports_.deliveries().listen(
      [weak](json delivery) {
        auto self = weak.lock();
        if (!self) return;
        if (self->ports_.reset) self->ports_.reset();
        std::vector<SharedMediaItem> items;
        if (delivery.is_array())
          for (const json& e : delivery)
            if (auto item = SharedMediaItem::fromJson(e)) items.push_back(*item);
        auto kept = prioritizeMedia(items);
        // A delivery without a readable item is told to the user, who has just shared something;
        // initialize stays silent in the same case, since an ordinary launch brings no share.
        if (!kept) {
          self->log(ShareToAppEvents::shareToAppExtensionNoMedia());
          if (self->ports_.showError) self->ports_.showError(self->text().shareToApp_extensionFailedToProcess());
          return;
        }
        self->log(ShareToAppEvents::shareToAppStreamMediaReceived(kept->mimeType.value_or(""), std::string(toString(kept->type))));
        self->processMedia(*kept).ignore();
      },
      // A failing delivery is reported; the subscription stays for the next one.
      [](std::exception_ptr e) { recordError(e, StackTrace{}, "share_extension_media_stream_error"); });
}

Future<void> ShareExtensionService::processMedia(SharedMediaItem item) {
  auto self = shared_from_this();
  // insert reports false when the path is already there, so the same share delivered twice while
  // the first is running is skipped. Once the first has ended, the path may be shared again.
  if (!self->inFlight_.insert(item.path).second) {
    self->log(ShareToAppEvents::shareToAppDuplicateSkipped(item.path, std::string(toString(item.type))));
    co_return;
  }
  std::exception_ptr failure;
  try {
    auto classifying = self->classify(item);
    co_await classifying;
  } catch (...) {
    failure = std::current_exception();
  }
  // Runs on success and failure alike, which is why the exception is held until afterwards; a path
  // left in the set would be skipped from then on. The later steps rename only their own copy of
  // the item, so the key here is still the one inserted.
  self->inFlight_.erase(item.path);
  if (failure) std::rethrow_exception(failure);
}

// Settles links completely and passes files and texts on to feature. What can be refused without a
// user is refused before the wait for sign-in. Failures of the link import and of feature are
// logged, reported and end here, so they do not reach processMedia.
Future<void> ShareExtensionService::classify(SharedMediaItem item) {
  auto self = shared_from_this();
  const std::string kind(toString(item.type));
  if (item.path.rfind("tessivane://", 0) == 0) {
    self->log(ShareToAppEvents::shareToAppDeeplinkSkipped(item.path));
    co_return;
  }
  if (item.type == SharedMediaKind::url || item.type == SharedMediaKind::mailto) {
    // A link to one of the app's notes opens that note, once somebody is signed in.
    if (const auto noteId = extractTessivaneId(item.path, self->hosts_)) {
      // With no awaitUser port the answer is "no user", so the share is kept for sign-in.
      auto waiting = self->ports_.awaitUser ? self->ports_.awaitUser() : Future<std::optional<std::string>>::value(std::nullopt);
      const auto user = co_await waiting;
      if (!user) {
        auto keeping = self->keepForSignIn(item);
        co_await keeping;
        co_return;
      }
      auto opening = self->openAppNoteLink(kind, *noteId, item.path, *user);
      co_await opening;
      co_return;
    }
    // The app's other links (its web domain, web-app pages, attribution links) are not imported:
    // the web-app pages and share-host links go to the deep-link listener, which opens them;
    // the rest (the product's web site, attribution links) are left alone.
    const auto link = AppLink::parse(trimmed(item.path));
    if (link && self->hosts_.isOwnHost(link->host)) {
      self->log(ShareToAppEvents::shareToAppDeeplinkSkipped(item.path));
      const bool appPage = link->host == self->hosts_.shareHost ||
                           std::find(self->hosts_.webAppHosts.begin(), self->hosts_.webAppHosts.end(), link->host) !=
                               self->hosts_.webAppHosts.end();
      if (!appPage) co_return;
      if (self->ports_.openLink) {
        auto opening = self->ports_.openLink(item.path);
        co_await opening;
      }
      co_return;
    }
    // A file behind a content link: the file itself has to be shared.
    if (item.path.rfind("content://", 0) == 0) {
      // The address is decoded first because the file name inside it may be escaped. The sender's
      // type counts too, since many content links carry no file name.
      const std::string ext = extensionOf(percentDecode(item.path, false));
      const std::string mime = mainMime(item.mimeType);
      // An empty extension must not count as known, whatever the table answers for a bare "f.".
      const bool knownExt = !tableMime("f." + ext).empty() && !ext.empty();
      const bool knownMime = mime.rfind("audio/", 0) == 0 || mime.rfind("video/", 0) == 0 || mime.rfind("image/", 0) == 0 ||
                             isDocumentMime(mime);
      if (knownExt || knownMime) {
        self->log(ShareToAppEvents::shareToAppContentUriFileDetected(item.path, knownExt ? ext : mime));
        if (self->ports_.showWarning) self->ports_.showWarning(self->text().shareToApp_downloadFileFirst());
        co_return;
      }
    }
    // A link no import takes is refused at once: nothing is asked and nothing is made.
    if (self->ports_.importableLink && !self->ports_.importableLink(item.path)) {
      self->log(ShareToAppEvents::shareToAppUrlTypeRejected(item.path));
      // A Drive link stands for a file the user can fetch, so the warning says to download it
      // first; for other links it says they are not supported.
      const bool drive = link && link->host == "drive.google.com";
      if (self->ports_.showWarning)
        self->ports_.showWarning(drive ? self->text().shareToApp_downloadFileFirst() : self->text().shareToApp_urlNotSupported());
      co_return;
    }
    const auto videoId = self->ports_.youtubeVideoId ? self->ports_.youtubeVideoId(item.path) : std::nullopt;
    if (videoId) self->log(ShareToAppEvents::shareToAppYoutubeUrlDetectedInText(*videoId, item.path));
    auto waiting = self->ports_.awaitUser ? self->ports_.awaitUser() : Future<std::optional<std::string>>::value(std::nullopt);
    const auto user = co_await waiting;
    if (!user) {
      auto keeping = self->keepForSignIn(item);
      co_await keeping;
      co_return;
    }
    // Stays false when there is no importLink port, so the user is then told that the link is not
    // supported. A refusal by mayCreateNote or by the consent question returns earlier and skips
    // that message.
    bool taken = false;
    try {
      // The video made into a note lately and the note limit are told before consent is asked.
      auto checking = self->mayCreateNote(videoId);
      const bool allowed = co_await checking;
      if (!allowed) co_return;
      if (self->ports_.consent) {
        auto asking = self->ports_.consent();
        const bool agreed = co_await asking;
        if (!agreed) co_return;
      }
      if (self->ports_.importLink) {
        auto importing = self->ports_.importLink(item.path);
        taken = co_await importing;
      }
    } catch (...) {
      const auto failure = std::current_exception();
      self->log(ShareToAppEvents::shareToAppFailed(exceptionMessage(failure), kind, item.path));
      recordError(failure, StackTrace{}, videoId ? "share_to_app_youtube_url_failed" : "share_to_app_video_link_failed");
      co_return;
    }
    if (!taken) {
      self->log(ShareToAppEvents::shareToAppUrlTypeRejected(item.path));
      if (self->ports_.showWarning) self->ports_.showWarning(self->text().shareToApp_urlNotSupported());
    }
    co_return;
  }
  const std::string ext = extensionOf(item.path);
  // These endings mark files that are still being downloaded or have not yet been fetched from the
  // cloud, as in "report.pdf.crdownload". They are refused before sign-in, so that no incomplete
  // file is copied into the stash.
  if (ext == "download" || ext == "crdownload" || ext == "part" || ext == "icloud") {
    self->log(ShareToAppEvents::shareToAppPartialDownloadRejected(item.mimeType.value_or(""), item.path, ext));
    if (self->ports_.showError) self->ports_.showError(self->text().general_error_fileStillDownloading());
    co_return;
  }
  self->log(ShareToAppEvents::shareToAppProcessStarted(item.mimeType.value_or(""), kind, item.path));
  auto waiting = self->ports_.awaitUser ? self->ports_.awaitUser() : Future<std::optional<std::string>>::value(std::nullopt);
  const auto user = co_await waiting;
  if (!user) {
    auto keeping = self->keepForSignIn(item);
    co_await keeping;
    co_return;
  }
  self->log(ShareToAppEvents::shareToApp(item.mimeType.value_or(""), item.path));
  try {
    auto running = self->feature(item, *user);
    co_await running;
  } catch (...) {
    const auto failure = std::current_exception();
    // feature has already reported failures of its dispatch step; this handler also covers those
    // before it, such as a failing consent question, and ends the exception here.
    self->log(ShareToAppEvents::shareToAppFailed(exceptionMessage(failure), kind, item.path));
    recordError(failure, StackTrace{}, "share_to_app_wrap_feature_failed");
  }
}

// Opens a note from a link and imports nothing. The strings are taken by value because the
// coroutine needs them after its first co_await, when a caller's references might be gone.
Future<void> ShareExtensionService::openAppNoteLink(std::string kind, std::string noteId, std::string url,
                                                    std::string userId) {
  auto self = shared_from_this();
  self->log(ShareToAppEvents::shareToAppTessivaneUrlDetected(noteId, url, kind));
  // The user's own note (archived too) opens on its page; any other, or a note that cannot be
  // read, opens in the shared-note viewer.
  try {
    std::optional<std::string> owner;
    // Both ports are required: without openNotePage the lookup would be useless, because the
    // branch below calls it without a further test. A missing port leaves owner empty and leads to
    // the shared-note viewer.
    if (self->ports_.noteOwner && self->ports_.openNotePage) {
      auto looking = self->ports_.noteOwner(noteId);
      owner = co_await looking;
    }
    if (owner && *owner == userId) {
      self->log(ShareToAppEvents::shareToAppTessivaneOwnNote(noteId));
      self->log(NoteEvents::noteDetailArrived(noteId, NoteDetailArrivalSource::shareExtension));
      self->ports_.openNotePage(noteId);
      co_return;
    }
  } catch (...) {
  }
  self->log(ShareToAppEvents::shareToAppTessivaneImport(noteId));
  if (self->ports_.openSharedNote) self->ports_.openSharedNote(noteId);
}

// Asks for consent, shows the banner and runs dispatch. A text that is only a link to one of the
// app's notes skips the question, because it opens a note and takes in no content.
Future<void> ShareExtensionService::feature(SharedMediaItem item, std::string userId) {
  auto self = shared_from_this();
  const std::string kind(toString(item.type));
  // Copied because item is moved into dispatch, while the failure log below still needs the path.
  const std::string path = item.path;
  self->log(ShareToAppEvents::shareToAppFeatureStarted(kind));
  const auto ownNoteId = item.type == SharedMediaKind::text ? extractTessivaneId(item.path, self->hosts_) : std::nullopt;
  const bool ownNoteText = ownNoteId.has_value();
  if (!ownNoteText && self->ports_.consent) {
    auto asking = self->ports_.consent();
    if (!co_await asking) {
      // Refused: a copy staged for this share (a replayed one) goes too.
      self->deleteStagedCopy(item.path);
      co_return;
    }
  }
  // A file is being imported under the importing banner, which goes when the step ends.
  const bool fileKind = item.isFile();
  if (fileKind && self->ports_.showImporting) self->ports_.showImporting(self->text().shareToApp_importing());
  std::exception_ptr failure;
  try {
    auto dispatching = self->dispatch(std::move(item), userId, ownNoteId);
    co_await dispatching;
  } catch (...) {
    failure = std::current_exception();
  }
  if (fileKind && self->ports_.dismissImporting) self->ports_.dismissImporting();
  if (failure) {
    // Reported here, then passed on to the share's own handler.
    self->log(ShareToAppEvents::shareToAppFailed(exceptionMessage(failure), kind, path));
    recordError(failure, StackTrace{}, "share_to_app_feature_callback_failed");
    std::rethrow_exception(failure);
  }
  // Means that dispatch ended without an exception. It is also logged when the share was refused
  // with a message and no note was made.
  self->log(ShareToAppEvents::shareToAppFeatureCompleted(kind));
}

// Picks the import by kind. ownNoteId is set only for texts. Each refusal leaves the switch
// normally after its message; only exceptions reach feature as failures.
Future<void> ShareExtensionService::dispatch(SharedMediaItem item, std::string userId, std::optional<std::string> ownNoteId) {
  auto self = shared_from_this();
  const std::string kind(toString(item.type));
  switch (item.type) {
    case SharedMediaKind::text: {
      // The untrimmed text is kept for the log, while the import works on the trimmed one.
      const std::string shared = item.path;
      const auto b = item.path.find_first_not_of(" \t\r\n");
      if (b == std::string::npos) break;  // blanks only: nothing to make
      item.path = item.path.substr(b, item.path.find_last_not_of(" \t\r\n") - b + 1);
      if (ownNoteId) {
        auto opening = self->openAppNoteLink(kind, *ownNoteId, item.path, userId);
        co_await opening;
        break;
      }
      const auto videoId = self->ports_.youtubeVideoId ? self->ports_.youtubeVideoId(item.path) : std::nullopt;
      auto checking = self->mayCreateNote(videoId);
      const bool allowed = co_await checking;
      if (!allowed) break;
      if (videoId) self->log(ShareToAppEvents::shareToAppYoutubeUrlDetectedInText(*videoId, item.path));
      // Without an importLink port even a video link falls through to importText and is made into
      // a text note.
      if (self->ports_.importLink && (videoId || (self->ports_.importableLink && self->ports_.importableLink(item.path)))) {
        // A text holding a video link makes the video's note.
        auto importing = self->ports_.importLink(item.path);
        co_await importing;
      } else if (self->ports_.importText) {
        auto importing = self->ports_.importText(item.path);
        const SharedTextNote made = co_await importing;
        self->textNoteMade(made, item.mimeType.value_or(""), shared);
      }
      break;
    }
    case SharedMediaKind::video: {
      auto importing = self->importFile(item, true, userId);
      co_await importing;
      break;
    }
    case SharedMediaKind::image:
    case SharedMediaKind::pdf: {
      auto importing = self->importFile(item, false, userId);
      co_await importing;
      break;
    }
    case SharedMediaKind::file: {
      const std::string ext = extensionOf(item.path);
      const std::string mime = mainMime(item.mimeType);
      // Refused by name before any other test, so that neither the sender's type nor the content
      // can route these files to an import.
      if (ext == "pages" || ext == "key" || ext == "numbers") {
        self->log(ShareToAppEvents::shareToAppUnsupportedAppleFormat(ext, mime));
        if (self->ports_.showWarning) self->ports_.showWarning(self->text().shareToApp_applePages_unsupported());
        break;
      }
      // Stays empty until the file is known to be media or not. The name outranks the sender's
      // type, so "a.pdf" sent as "audio/mpeg" is a document. A file named "clip" sent as
      // "video/mp4; codecs=x" is routed by its type, and the content is read only when both say
      // nothing.
      std::optional<bool> media;
      // Told by the name, else by the type the sender gave.
      auto routedByType = [&](bool isMedia, const char* handler) {
        self->log(ShareToAppEvents::shareToAppMimeTypeFallbackRouted(mime, item.path, handler));
        media = isMedia;
      };
      if (isDocumentPath(item.path) || isImagePath(item.path)) media = false;
      else if (isMediaPath(item.path)) media = true;
      else if (mime.rfind("audio/", 0) == 0 || mime.rfind("video/", 0) == 0) routedByType(true, "handleAudioAndVideo");
      else if (mime.rfind("image/", 0) == 0) routedByType(false, "handleImage");
      else if (isDocumentMime(mime)) routedByType(false, "handlePdf");
      if (!media) {
        // Told by the content: the file is renamed to the extension of what it holds.
        const auto detected = sniffMimeFromHeader(item.path);
        std::optional<std::string> detectedExt = detected ? extensionForMime(*detected) : std::nullopt;
        // A type that was detected but has no extension in the media tables is refused as well,
        // since the file could not be given a usable name.
        if (!detected || !detectedExt) {
          self->log(ShareToAppEvents::shareToAppContentTypeMismatch(mime, item.path));
          if (self->ports_.showError) self->ports_.showError(self->text().processingError_unsupportedFormat_description());
          break;
        }
        media = detected->rfind("audio/", 0) == 0 || detected->rfind("video/", 0) == 0;
        const char* routedTo = *media ? "handleAudioAndVideo" : detected->rfind("image/", 0) == 0 ? "handleImage" : "handlePdf";
        self->log(ShareToAppEvents::shareToAppMagicByteFallbackRouted(*detected, item.path, routedTo));
        if (extensionOf(item.path) != *detectedExt) {
          // The extension is appended, not swapped: "memo.bin" found to be wav becomes
          // "memo.bin.wav". An existing file of that name is not overwritten. If the rename is
          // skipped or fails, the import goes on under the old name with the detected type.
          const std::string renamed = item.path + "." + *detectedExt;
          std::error_code ec;
          if (!fs::exists(renamed, ec)) {
            fs::rename(item.path, renamed, ec);
            if (!ec) item.path = renamed;
          }
        }
        // The sender's type has proved of no use, and the later limit and format checks read this
        // field when the name does not help.
        item.mimeType = *detected;
      }
      auto importing = self->importFile(item, *media, userId);
      co_await importing;
      break;
    }
    // classify settles links and never sends them here; the cases are listed so that the switch
    // covers every kind.
    case SharedMediaKind::url:
    case SharedMediaKind::mailto:
      break;
  }
}

// A note counts as made only when success comes with an id. Success without an id gets a message
// of its own, because there is nothing to open; other failures are worded from the error code and
// text.
void ShareExtensionService::textNoteMade(const SharedTextNote& made, const std::string& mimeType, const std::string& shared) {
  if (made.success && made.noteId) {
    if (ports_.showSuccess) ports_.showSuccess(text().shareToApp_noteAdded());
    if (ports_.openNote) ports_.openNote(*made.noteId);
    log(ShareToAppEvents::shareToAppNoteCreated(*made.noteId, mimeType, shared));
    return;
  }
  if (!ports_.showError) return;
  if (made.success) ports_.showError(text().general_error_noNoteId());
  else ports_.showError(NoteCreationErrorClassifier::localizedMessageFor(NoteCreationMessages(text()), made.errorCode, made.error));
}

// Imports one file. The checks run from cheap to costly: existence, content, size and format,
// recent duplicate, note limit. Only then is the file copied and handed to the import port, so a
// share refused by a check is not copied here. media chooses the audio and video rules over those
// for documents and images.
Future<void> ShareExtensionService::importFile(SharedMediaItem item, bool media, std::string userId) {
  auto self = shared_from_this();
  std::error_code ec;
  if (!fs::is_regular_file(item.path, ec)) {
    self->log(ShareToAppEvents::shareToAppFailed("file_not_found", std::string(toString(item.type)), item.path));
    if (self->ports_.showError) self->ports_.showError(self->text().fileNotFound());
    co_return;
  }
  // A name that promises a kind of content the file does not hold is refused.
  if (const auto held = sniffMimeFromHeader(item.path)) {
    // An Ogg file can be reported under the plain container type, which has neither prefix, so it
    // is named here; otherwise sound files in that format would be refused.
    const bool mediaHeld = held->rfind("audio/", 0) == 0 || held->rfind("video/", 0) == 0 || *held == "application/ogg";
    // "photo.png" holding a PDF is refused, and so is "report.pdf" holding an image. Document
    // names other than pdf are not compared with their content.
    const bool lies = (isMediaPath(item.path) && !mediaHeld) || (isImagePath(item.path) && held->rfind("image/", 0) != 0) ||
                      (extensionOf(item.path) == "pdf" && *held != "application/pdf");
    if (lies) {
      self->log(ShareToAppEvents::shareToAppContentTypeMismatch(*held, item.path));
      if (self->ports_.showError) self->ports_.showError(self->text().processingError_unsupportedFormat_description());
      co_return;
    }
  }
  // Name and size are taken now because the source may be deleted once it is staged. If the size
  // cannot be read, file_size returns the largest possible value, which the limit checks then
  // refuse.
  const std::uintmax_t size = fs::file_size(item.path, ec);
  const std::string name = fileNameOf(item.path);
  // Audio and video are held to their limit and format here, before the file is staged and its
  // audio extracted; documents and images to theirs.
  if (media) {
    if (!self->mayImportMedia(item, size)) co_return;
  } else {
    auto checking = self->mayImportDocument(item, handledAsImage(item), size);
    if (!co_await checking) co_return;
  }
  // Audio and video are never looked up or recorded in the ledger. Without the port, detection is
  // on.
  const bool dedupe = !media && (!self->ports_.duplicateDetectionEnabled || self->ports_.duplicateDetectionEnabled());
  // One time serves both the lookup and the later record, so an entry is dated from the start of
  // the import and not from its end.
  const auto now = self->ports_.now ? self->ports_.now() : std::chrono::system_clock::now();
  if (dedupe) {
    if (auto existing = self->ledger().findRecent(shareDuplicateKey(name, size), now)) {
      // The same file within ten minutes opens its note again, while that note is still the
      // user's; an archived or vanished note lets the share make a new one.
      bool live = false;
      // Without this port, or when the lookup fails, the note does not count as live and the share
      // makes a new one.
      if (self->ports_.noteLiveFor) {
        try {
          auto looking = self->ports_.noteLiveFor(*existing, userId);
          live = co_await looking;
        } catch (...) {
          live = false;
        }
      }
      if (live) {
        self->log(ShareToAppEvents::shareToAppDuplicateOpened(*existing, static_cast<int>(size)));
        devLog("Shared file already imported as note " + *existing + ": opened again", "ShareExtensionService");
        if (self->ports_.openNote) self->ports_.openNote(*existing);
        co_return;
      }
    }
  }
  // Checked after the duplicate lookup, so that a user at the limit can still reopen a note that
  // already exists.
  if (self->ports_.noteLimitReached) {
    auto checking = self->ports_.noteLimitReached();
    if (co_await checking) {
      if (self->ports_.showError) self->ports_.showError(self->text().noteLimit_reached_message());
      co_return;
    }
  }
  // From here on only *staged may be used, since the copy can remove the source.
  auto staged = self->copyToStablePath(item.path);
  if (!staged) {
    if (self->ports_.showError) self->ports_.showError(self->text().general_error_createNote());
    co_return;
  }
  std::optional<std::string> noteId;
  if (self->ports_.importFile) {
    auto importing = self->ports_.importFile(*staged, media);
    noteId = co_await importing;
  }
  // No id means that no note was made, so there is no success message and no ledger entry, and the
  // same file can be shared again as new.
  if (!noteId) co_return;
  if (self->ports_.showSuccess) self->ports_.showSuccess(self->text().shareToApp_noteAdded());
  self->log(ShareToAppEvents::shareToAppNoteCreated(*noteId, item.mimeType.value_or(""), *staged));
  // The key uses the original name, because the staged copy has a fresh UUID in its name and would
  // never match again. The write is not awaited, so it does not delay the end of the share.
  if (dedupe) self->recordImport(shareDuplicateKey(name, size), *noteId, now).ignore();
}

// A ledger that cannot be written is reported; the import it remembers stands.
Future<void> ShareExtensionService::recordImport(std::string key, std::string noteId, std::chrono::system_clock::time_point now) {
  auto self = shared_from_this();
  try {
    auto recording = self->ledger().record(std::move(key), std::move(noteId), now);
    co_await recording;
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, std::string("recent_note_ledger_record_failed:") + kShareLedgerKey);
  }
}

// Runs to its end before returning and hands back a finished future, so the item reference is used
// only while the caller still holds it. A refusal shows its own message; the caller just stops.
Future<bool> ShareExtensionService::mayImportDocument(const SharedMediaItem& item, bool image, std::uintmax_t size) {
  const TierLimits tier = ports_.fileSizeLimits ? ports_.fileSizeLimits() : TierLimits::builtIn();
  const ResolvedFileSizeLimits limits{tier};
  const double sizeMb = static_cast<double>(size) / static_cast<double>(kMiB);
  if (image) {
    if (size > static_cast<std::uintmax_t>(limits.maxImageSizeBytes())) {
      // Rounded to one decimal for the log: 10.26 becomes 102.6, then 103, then 10.3. The
      // comparison above uses exact bytes, and a file exactly at the limit passes.
      log(FileSystemEvents::fileSizeExceeded("image", std::round(sizeMb * 10) / 10, double(tier.maxImageSizeMb), item.path));
      if (ports_.showError) ports_.showError(text().general_error_imageFileTooLarge(std::to_string(tier.maxImageSizeMb)));
      return Future<bool>::value(false);
    }
    if (MediaUtils::resolveMimeType(item.mimeType, item.path).rfind("image/", 0) != 0) {
      log(ShareToAppEvents::shareToAppContentTypeMismatch(item.mimeType.value_or(""), item.path));
      if (ports_.showError) ports_.showError(text().general_error_unsupportedImageFormat());
      return Future<bool>::value(false);
    }
    return Future<bool>::value(true);
  }
  // Each kind of document has its own limit (a text file's is smaller than a PDF's).
  const auto [limitBytes, limitMb] = limits.documentLimitForExtension(extensionOf(item.path));
  if (size > static_cast<std::uintmax_t>(limitBytes)) {
    log(FileSystemEvents::fileSizeExceeded("document", sizeMb, double(limitMb), item.path));
    if (ports_.showError) ports_.showError(text().general_error_documentFileTooLarge(std::to_string(limitMb)));
    return Future<bool>::value(false);
  }
  return Future<bool>::value(true);
}

// Checks size first and format second, and shows the message for a refusal itself. Whether the
// item counts as video or audio decides the limit, the accepted types and the wording.
bool ShareExtensionService::mayImportMedia(const SharedMediaItem& item, std::uintmax_t size) {
  const TierLimits tier = ports_.fileSizeLimits ? ports_.fileSizeLimits() : TierLimits::builtIn();
  // A video by its name, else audio by its name, else by the type it was shared with.
  const bool video = MediaUtils::isVideoFile(item.path) ||
                     (!MediaUtils::isAudioFile(item.path) && mainMime(item.mimeType).rfind("video/", 0) == 0);
  const std::int64_t limitMb = video ? tier.maxVideoSizeMb : tier.maxAudioSizeMb;
  if (size > static_cast<std::uintmax_t>(limitMb) * kMiB) {
    const double sizeMb = static_cast<double>(size) / static_cast<double>(kMiB);
    log(FileSystemEvents::fileSizeExceeded(video ? "video" : "audio", std::round(sizeMb * 10) / 10, double(limitMb), item.path));
    const std::string shown = MediaUtils::formatFileSizeMB(static_cast<std::int64_t>(size));
    const std::string limit = std::to_string(limitMb);
    if (ports_.showError)
      ports_.showError(video ? text().general_error_videoFileTooLarge(shown, limit) : text().general_error_audioFileTooLarge(shown, limit));
    return false;
  }
  const std::string resolved = MediaUtils::resolveMimeType(item.mimeType, item.path);
  // One of the video (audio) table's types, or any type of that family.
  const auto ext = extensionForMime(resolved);
  // The table lookup lets in types that do not start with "video/" or "audio/" but whose extension
  // the tables count as that family.
  const bool inTable = ext && (video ? MediaUtils::isVideoFile("f." + *ext) : MediaUtils::isAudioFile("f." + *ext));
  if (!inTable && resolved.rfind(video ? "video/" : "audio/", 0) != 0) {
    log(ShareToAppEvents::shareToAppContentTypeMismatch(item.mimeType.value_or(""), item.path));
    if (ports_.showError) ports_.showError(video ? text().general_error_unsupportedVideoFormat() : text().general_error_unsupportedAudioFormat());
    return false;
  }
  return true;
}

// False means that the matter is already settled: either the recent note was opened or the limit
// message was shown, so callers stop without a message of their own. The recent note comes first
// because opening it needs no room under the limit. With neither port set the answer is true.
Future<bool> ShareExtensionService::mayCreateNote(std::optional<std::string> videoId) {
  auto self = shared_from_this();
  if (videoId && self->ports_.openRecentVideoNote) {
    auto looking = self->ports_.openRecentVideoNote(*videoId);
    const bool opened = co_await looking;
    if (opened) co_return false;
  }
  if (self->ports_.noteLimitReached) {
    auto checking = self->ports_.noteLimitReached();
    const bool reached = co_await checking;
    if (reached) {
      if (self->ports_.showError) self->ports_.showError(self->text().noteLimit_reached_message());
      co_return false;
    }
  }
  co_return true;
}

// Stores the share and tells the user to sign in to finish it. If the file could not be copied,
// the message only says that sign-in is required, because nothing is waiting to be continued.
Future<void> ShareExtensionService::keepForSignIn(SharedMediaItem item) {
  auto self = shared_from_this();
  self->log(ShareToAppEvents::shareToAppUserNull(true));
  auto stashing = self->stashUnauthenticatedShare(item);
  const bool kept = co_await stashing;
  if (kept) {
    if (self->ports_.showInfo) self->ports_.showInfo(self->text().shareToApp_signInToFinishImport());
  } else if (self->ports_.showError) {
    self->ports_.showError(self->text().shareToApp_signInRequired());
  }
}

// Keeps a single share; a newer one replaces it. A file is copied first, because the sender's file
// may be gone by the time somebody signs in, and without a copy nothing is stashed.
Future<bool> ShareExtensionService::stashUnauthenticatedShare(SharedMediaItem item) {
  SharedMediaItem kept = item;
  if (item.isFile()) {
    auto staged = copyToStablePath(item.path);
    if (!staged) return Future<bool>::value(false);
    kept.path = *staged;
  }
  // The replaced share's copy would otherwise stay on disk with nothing pointing to it. When the
  // same staged file is stashed again the paths are equal and it must be kept.
  if (stash_ && stash_->path != kept.path) deleteStagedCopy(stash_->path);
  stash_ = kept;
  // This can empty stash_ at once, so the log below reads from kept.
  replayStashedShare();
  log(ShareToAppEvents::shareToAppShareStashed(std::string(toString(kept.type)), kept.isFile()));
  return Future<bool>::value(true);
}

// Leaves the stash untouched until the port says that a replay can go ahead; without the port
// nothing is replayed.
void ShareExtensionService::replayStashedShare() {
  if (!stash_ || !ports_.readyToReplay || !ports_.readyToReplay()) return;
  // The slot is cleared before processing starts, because a replay that still finds no user puts
  // the share back into it.
  const SharedMediaItem item = *std::exchange(stash_, std::nullopt);
  log(ShareToAppEvents::shareToAppStashReplayed(std::string(toString(item.type))));
  processMedia(item).ignore();
}

// Removes a file only if it lies directly in the documents folder and its name starts with
// "shared_", the form copyToStablePath gives. Original files and shared texts fail that test and
// are left alone. A failed removal is reported and does not stop the caller.
void ShareExtensionService::deleteStagedCopy(const std::string& path) {
  const fs::path file(path);
  const fs::path documents = ports_.documentsDir ? ports_.documentsDir() : fs::path();
  std::error_code ec;
  if (documents.empty() || file.parent_path() != documents || file.filename().string().rfind("shared_", 0) != 0 ||
      !fs::exists(file, ec))
    return;
  fs::remove(file, ec);
  if (ec)
    recordError(std::make_exception_ptr(fs::filesystem_error("remove", file, ec)), StackTrace{},
                "ShareExtension delete staged copy after consent decline");
}

// Copies a shared file into the documents folder and returns the new path, or nothing if that
// failed. The copy is written as "staging_" plus a UUID and renamed to "shared_" plus the same
// UUID when complete, so a file with the "shared_" prefix is not a half-written one.
std::optional<std::string> ShareExtensionService::copyToStablePath(const std::string& path) {
  const fs::path source(path);
  const fs::path documents = ports_.documentsDir ? ports_.documentsDir() : fs::path();
  std::error_code ec;
  if (!fs::exists(source, ec)) {
    log(ShareToAppEvents::shareToAppFileCopySkipped(path, "source_missing"));
    return std::nullopt;
  }
  // A stashed share that is replayed is already staged, so it keeps its path and is not copied
  // again.
  if (source.parent_path() == documents && source.filename().string().rfind("shared_", 0) == 0) return path;
  const std::string uuid = Uuid::v4();
  const std::string ext = source.extension().string();
  const fs::path staging = documents / ("staging_" + uuid + ext);
  const fs::path stable = documents / ("shared_" + uuid + ext);
  auto copyFailed = [&](const char* step, const fs::path& at, std::error_code failure) {
    std::error_code ignored;
    // The clean-up has an error code of its own, so the report below carries the failure of the
    // step and not that of the removal.
    fs::remove(staging, ignored);
    recordError(std::make_exception_ptr(fs::filesystem_error(step, at, failure)), StackTrace{}, "share_to_app_file_copy_failed");
  };
  fs::copy_file(source, staging, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::error_code gone;
    // The sender may withdraw the file during the copy. That is logged as a skip and not reported
    // as an error; a copy that fails with the source still there is reported.
    if (!fs::exists(source, gone)) {
      fs::remove(staging, gone);
      log(ShareToAppEvents::shareToAppFileCopySkipped(path, "source_vanished"));
    } else {
      copyFailed("copy", source, ec);
    }
    return std::nullopt;
  }
  // Dates the copy from now and not from the source file's age. A failure is reported, but the
  // copy is still used.
  fs::last_write_time(staging, fs::file_time_type::clock::now(), ec);
  if (ec)
    recordError(std::make_exception_ptr(fs::filesystem_error("last_write_time", staging, ec)), StackTrace{},
                "share_to_app_reset_mtime_failed");
  // Both names lie in the same folder, so the rename moves no data.
  fs::rename(staging, stable, ec);
  if (ec) {
    copyFailed("rename", staging, ec);
    return std::nullopt;
  }
  log(ShareToAppEvents::shareToAppFileCopied(path, stable.string(), static_cast<int>(fs::file_size(stable, ec))));
  // Only the hand-over folders' files are removed; a path from elsewhere is left alone.
  if (ports_.mayDeleteSource && ports_.mayDeleteSource(source)) fs::remove(source, ec);
  return stable.string();
}

// Turns an "open with" call from the host into a shared item. An unknown method, a missing path or
// a file that does not exist gives nothing; arguments of the wrong shape throw. Audio and video
// are passed as plain files, so dispatch still judges them by name, type and content.
std::optional<SharedMediaItem> openedFileItem(const std::string& method, const json& args) {
  static const std::vector<std::tuple<std::string, SharedMediaKind, std::string>> methods{
      {"onAudioFileOpened", SharedMediaKind::file, "audio/mpeg"},
      {"onVideoFileOpened", SharedMediaKind::file, "video/mp4"},
      {"onPdfFileOpened", SharedMediaKind::pdf, "application/pdf"},
      {"onDocumentFileOpened", SharedMediaKind::file, "application/octet-stream"}};
  auto it = std::find_if(methods.begin(), methods.end(), [&method](const auto& m) { return std::get<0>(m) == method; });
  if (it == methods.end()) return std::nullopt;
  if (!args.is_object()) throw ui::PlatformException("invalid-argument", "The arguments must be a map");
  auto path = args.find("path");
  auto mime = args.find("mimeType");
  // A null counts as absent, while a number or an object is refused.
  if ((path != args.end() && !path->is_string() && !path->is_null()) ||
      (mime != args.end() && !mime->is_string() && !mime->is_null()))
    throw ui::PlatformException("invalid-argument", "path and mimeType must be texts");
  if (path == args.end() || !path->is_string()) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(path->get<std::string>(), ec)) return std::nullopt;
  SharedMediaItem item;
  item.path = path->get<std::string>();
  item.type = std::get<1>(*it);
  // A PDF is always a PDF, whatever the host said.
  item.mimeType = item.type == SharedMediaKind::pdf || mime == args.end() || !mime->is_string() ? std::get<2>(*it)
                                                                                                  : mime->get<std::string>();
  return item;
}

// The handler holds the service weakly, so the channel does not keep it alive. Calls that yield no
// item, or that come after the service is gone, are answered with null. Otherwise the answer waits
// until the share has been processed.
void installOpenWith(std::weak_ptr<ShareExtensionService> service) {
  ui::MethodChannel(kOpenWithChannel).setMethodCallHandler([service](const std::string& method, const json& args) -> Future<json> {
    auto item = openedFileItem(method, args);
    auto intake = service.lock();
    if (item && intake) {
      auto processing = intake->processMedia(*item);
      co_await processing;
    }
    co_return json(nullptr);
  });
}

// The app builds the service with its ports; a container that does not fails here.
const Provider<std::shared_ptr<ShareExtensionService>> shareExtensionServiceProvider(
    [](Ref&) -> std::shared_ptr<ShareExtensionService> { throw std::logic_error("shareExtensionServiceProvider has no binding in this container"); },
    {.name = "shareExtensionServiceProvider"});

}  // namespace tess::app
