#pragma once
// Items shared with the app through the share extension (and files opened with it): the items
// waiting at start-up and those delivered later, one item kept per delivery, one processing per
// path at a time, a link to one of the app's notes opened (the user's own on its page, any other in
// the shared-note viewer), the app's other links left to the deep-link listener, partial downloads refused,
// files staged in the documents folder, typed by their content when the name says nothing, a
// document or image shared again within ten minutes opened instead of imported twice, a share made
// while nobody is signed in kept and finished after sign-in.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/flags/limits_config.hpp"
#include "tess/app/features/intake/deeplink_listener_service.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

class AppLocalizations;
class LoggingEvent;

enum class SharedMediaKind { image, video, text, file, pdf, url, mailto };
std::string_view toString(SharedMediaKind kind);

struct SharedMediaItem {
  std::string path;
  std::optional<std::string> thumbnail;
  std::optional<std::int64_t> duration;
  SharedMediaKind type = SharedMediaKind::file;
  std::optional<std::string> mimeType;
  std::optional<std::string> message;

  bool operator==(const SharedMediaItem&) const = default;
  // From one manifest entry; none for an entry without a text path or with an unknown type.
  static std::optional<SharedMediaItem> fromJson(const nlohmann::json& entry);
  bool isFile() const;
};

// The item kept of a delivery: the first video, else file, image, pdf, text, else the first item.
std::optional<SharedMediaItem> prioritizeMedia(const std::vector<SharedMediaItem>& items);
// The note id of a link to one of the app's own notes ("/note/<id>" on the share host, "/s/<id>"
// on a web-app host; exactly two segments).
std::optional<std::string> extractTessivaneId(const std::string& text, const DeeplinkHosts& hosts);
// The duplicate ledger's key of a shared file: its name without a leading "<uuid>_", "|", its size.
std::string shareDuplicateKey(const std::string& fileName, std::uintmax_t size);
// "caff" and "ftyp" with an M4A/M4B brand, else the content's MIME type; none for a missing file.
std::optional<std::string> sniffMimeFromHeader(const std::filesystem::path& file);

// The recent imports kept under one preference (the list of `RecentNoteLedger`).
class ShareImportLedger {
 public:
  using Clock = std::chrono::system_clock;
  ShareImportLedger(std::function<std::optional<std::string>()> read, std::function<Future<void>(std::string)> write)
      : read_(std::move(read)), write_(std::move(write)) {}
  std::optional<std::string> findRecent(const std::string& key, Clock::time_point now) const;
  Future<void> record(std::string key, std::string noteId, Clock::time_point now);

 private:
  std::function<std::optional<std::string>()> read_;
  std::function<Future<void>(std::string)> write_;
};

// What the creation of a shared text's note answered.
struct SharedTextNote {
  bool success = false;
  std::optional<std::string> noteId;
  std::optional<std::string> errorCode;
  std::optional<std::string> error;
};

// What the service needs of the host and the rest of the app; the app shell fills it.
struct ShareIntakePorts {
  // The share-payload reader.
  std::function<Future<nlohmann::json>()> initialMedia;
  std::function<Stream<nlohmann::json>()> deliveries;
  std::function<void()> reset;
  // The signed-in user's id, waited for at most 20 s; none when nobody signs in.
  std::function<Future<std::optional<std::string>>()> awaitUser;
  // Whether a share kept while signed out may go on now: a user is signed in and onboarding is
  // complete.
  std::function<bool()> readyToReplay;
  std::function<std::filesystem::path()> documentsDir;
  // Whether a shared source may be deleted once staged (only the hand-over folders' files).
  std::function<bool(const std::filesystem::path&)> mayDeleteSource;
  std::function<void(const LoggingEvent&)> logEvent;
  std::function<std::shared_ptr<const AppLocalizations>()> l10n;
  std::function<void(const std::string&)> showError, showWarning, showInfo, showSuccess;
  // The importing banner (with its spinner) while a shared file is being made into a note.
  std::function<void(const std::string&)> showImporting;
  std::function<void()> dismissImporting;
  // The file-size limits that apply to the signed-in user.
  std::function<TierLimits()> fileSizeLimits;
  std::function<Future<bool>()> consent;
  // Makes the note of a staged file (media or document), opens it and starts its upload;
  // answers the new note's id. A document whose upload fails for good says so
  // (`shareToApp_uploadFailed`).
  std::function<Future<std::optional<std::string>>(std::string path, bool media)> importFile;
  // Makes a text note of a shared text (source "share_extension"); the intake opens it.
  std::function<Future<SharedTextNote>(std::string text)> importText;
  // Whether a link (or a text holding one) names something the link imports take: a YouTube
  // video or a video of a supported platform.
  std::function<bool(const std::string& text)> importableLink;
  // Imports the video a link (or a text holding one) names, through the video-link import's
  // checks and controllers; answers false when no import takes it.
  std::function<Future<bool>(std::string url)> importLink;
  // The YouTube video a link (or a text holding one) names.
  std::function<std::optional<std::string>(const std::string& text)> youtubeVideoId;
  // True when the video was made into a note within the last ten minutes: that note has been
  // opened (or the user told it is still being made) and nothing is to be made again.
  std::function<Future<bool>(std::string videoId)> openRecentVideoNote;
  // Whether the note-creation limit is reached now (asked afresh; a failure reads as no).
  std::function<Future<bool>()> noteLimitReached;
  std::function<void(const std::string& noteId)> openNote;
  // Whether a note is still there for the user: theirs and not archived (a failure reads as no).
  std::function<Future<bool>(std::string noteId, std::string userId)> noteLiveFor;
  // Links the deep-link listener handles (the app's web-app pages).
  std::function<Future<void>(std::string url)> openLink;
  // A link to one of the app's notes: the note's owner (none when it is missing or cannot be
  // read); the note page of one of the user's notes; the shared-note viewer of any other.
  std::function<Future<std::optional<std::string>>(std::string noteId)> noteOwner;
  std::function<void(const std::string& noteId)> openNotePage;
  std::function<void(const std::string& noteId)> openSharedNote;
  std::function<std::optional<std::string>(const std::string& key)> readPreference;
  std::function<Future<void>(std::string key, std::string value)> writePreference;
  std::function<bool()> duplicateDetectionEnabled;
  std::function<std::chrono::system_clock::time_point()> now;
};

class ShareExtensionService : public std::enable_shared_from_this<ShareExtensionService> {
 public:
  ShareExtensionService(ShareIntakePorts ports, DeeplinkHosts hosts);
  ~ShareExtensionService();
  // The ports it was built with (the wiring test walks them).
  const ShareIntakePorts& ports() const { return ports_; }

  Future<void> initialize();
  void listenSharedMedia();
  // The one entry for an item; several may run at once, one per path.
  Future<void> processMedia(SharedMediaItem item);

  // Keeps a share that came while nobody was signed in (a file staged first) for after sign-in;
  // one slot, a later share replaces it (and its staged copy). False when the file could not be
  // staged.
  Future<bool> stashUnauthenticatedShare(SharedMediaItem item);
  // Processes the kept share once the app is ready for it; the app shell calls it whenever the
  // signed-in user or the onboarding changes.
  void replayStashedShare();
  bool hasStashedShare() const { return stash_.has_value(); }

  // The staged copy "shared_<uuid><ext>" in the documents folder; none when the copy failed.
  std::optional<std::string> copyToStablePath(const std::string& path);

 private:
  Future<void> classify(SharedMediaItem item);
  Future<void> feature(SharedMediaItem item, std::string userId);
  // A link to one of the app's notes, shared as a link or as a text.
  Future<void> openAppNoteLink(std::string kind, std::string noteId, std::string url, std::string userId);
  // The banner, note page and event of a shared text's note (`shared` as it came, untrimmed).
  void textNoteMade(const SharedTextNote& made, const std::string& mimeType, const std::string& shared);
  // The handler of the item's kind.
  Future<void> dispatch(SharedMediaItem item, std::string userId, std::optional<std::string> ownNoteId);
  Future<void> importFile(SharedMediaItem item, bool media, std::string userId);
  // The size, format and note-limit checks of a shared image or document; false (after its
  // banner) when it is refused.
  Future<bool> mayImportDocument(const SharedMediaItem& item, bool image, std::uintmax_t size);
  bool mayImportMedia(const SharedMediaItem& item, std::uintmax_t size);
  Future<void> recordImport(std::string key, std::string noteId, std::chrono::system_clock::time_point now);
  // Before a link or a text becomes a note: a video made into a note lately opens that note, and
  // the note limit is told; false when nothing is to be made.
  Future<bool> mayCreateNote(std::optional<std::string> videoId);
  void log(const LoggingEvent& event);
  Future<void> keepForSignIn(SharedMediaItem item);
  // Deletes a staged copy ("shared_…" directly in the documents folder); other paths are left.
  void deleteStagedCopy(const std::string& path);
  const AppLocalizations& text();
  ShareImportLedger ledger();

  ShareIntakePorts ports_;
  DeeplinkHosts hosts_;
  std::vector<SharedMediaItem> pending_;
  std::set<std::string> inFlight_;
  std::optional<SharedMediaItem> stash_;
  std::optional<StreamSubscription<nlohmann::json>> subscription_;
  std::shared_ptr<const AppLocalizations> l10n_;
};

extern const Provider<std::shared_ptr<ShareExtensionService>> shareExtensionServiceProvider;

// Files opened with the app ("com.dozireri.velmoro/open_with", host to App): the item an
// "on…FileOpened" call hands to the intake; none for another method, a call without a path or a
// path where no file is. Arguments of the wrong shape throw.
inline constexpr const char* kOpenWithChannel = "com.dozireri.velmoro/open_with";
std::optional<SharedMediaItem> openedFileItem(const std::string& method, const nlohmann::json& args);
// Installs the channel's handler; each call ends when the intake has processed the file.
void installOpenWith(std::weak_ptr<ShareExtensionService> service);

}  // namespace tess::app
