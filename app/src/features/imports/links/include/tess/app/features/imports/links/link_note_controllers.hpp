#pragma once
// Notes made from links: a YouTube video (with the recent-creation ledger that keeps one video
// from being imported twice within ten minutes, and the on-device audio download with its
// fallbacks) and a video on another platform. A failed creation is kept as a pending note.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/app/core/utils/recent_note_ledger.hpp"
#include "tess/app/features/imports/youtube/video_site_client.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/pending_note.hpp"
#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "tess/app/features/notes/providers/pending_notes_controller.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/notes/repositories/repository_response.hpp"
#include "tess/runtime/future.hpp"

namespace tess::app {

class AppLocalizations;
class LoggingEvent;
class YoutubeDownloadRepository;

// What the link controllers read and call outside themselves.
struct LinkNotePorts {
  std::function<Future<RepositoryResponse>(NoteType type, std::string lang, CreateNoteOptions options)> createNote;
  std::function<std::string()> outputLocaleCode;
  std::function<std::optional<std::string>()> currentFolderId;
  std::function<void(std::optional<std::string> folderId, std::string noteId, std::string reason)> fileNote;
  std::function<void(std::string noteId)> navigateToNewNote;
  std::function<void()> afterCreation;  // the notes controller's post-creation step
  std::function<void(PendingNote)> addPendingNote;
  std::function<std::string()> newPendingId;
  std::function<std::optional<std::string>()> currentUserId;
  std::function<void(const LoggingEvent&)> logEvent;
  std::function<void(std::exception_ptr, const std::string& context)> recordError;
  std::function<DateTime()> now;
  // YouTube only.
  std::function<bool()> audioDownloadOnDevice;  // "enable_youtube_audio_download_on_device"
  std::shared_ptr<YoutubeDownloadRepository> downloads;
  std::function<Future<RepositoryResponse>(std::string noteId)> fallbackToUrlTranscription;
  std::function<Future<RepositoryResponse>(std::string error, std::string noteId)> setNoteError;
  std::function<Future<std::optional<Note>>(std::string noteId)> getNote;
  std::function<std::optional<std::string>(const std::string& key)> readPref;
  std::function<Future<void>(const std::string& key, const std::string& value)> writePref;  // fails when the store does
  std::function<void(const std::string& message)> showInfo;
  std::function<void(std::string noteId)> openNote;  // pushes the note page
  std::function<std::string()> duplicateInProgressText;  // "This video is already being summarized."
};

// The notes made lately from each video (see `RecentNoteLedger`).
inline constexpr const char* kYoutubeRecentCreatesKey = "youtube_recent_creates";

struct YoutubeNoteRequest {
  std::optional<std::int64_t> durationSeconds;
  std::string link;
  bool captureCurrentFolder = true;
  std::optional<std::string> folderId;
  std::optional<std::string> lang;
  bool savePendingOnFailure = true;
  std::optional<std::string> title;
  std::optional<std::string> videoId;
};

struct VideoLinkNoteRequest {
  VideoSourcePlatform platform = VideoSourcePlatform::directUrl;
  std::string link;
  bool captureCurrentFolder = true;
  std::optional<std::int64_t> durationSeconds;
  std::optional<std::string> folderId;
  std::optional<std::string> lang;
  bool savePendingOnFailure = true;
  std::optional<std::string> title;
};

class YouTubeController {
 public:
  static constexpr std::chrono::seconds duplicateReadTimeout{15};
  explicit YouTubeController(std::shared_ptr<const LinkNotePorts> ports) : ports_(std::move(ports)) {}

  Future<RepositoryResponse> createYoutubeVideoLinkNote(YoutubeNoteRequest request);
  Future<std::optional<Note>> findRecentDuplicate(std::string source, std::string videoId);
  void presentRecentDuplicate(const Note& note);
  // Never fails: upload, then transcription from the link, then the note marked failed.
  Future<void> tryUploadYoutubeAudio(std::string noteId, std::string userId, std::string videoId);

 private:
  std::shared_ptr<const LinkNotePorts> ports_;
};

class VideoLinkController {
 public:
  explicit VideoLinkController(std::shared_ptr<const LinkNotePorts> ports) : ports_(std::move(ports)) {}
  Future<RepositoryResponse> createVideoLinkNote(VideoLinkNoteRequest request);

 private:
  std::shared_ptr<const LinkNotePorts> ports_;
};

// Video links shared with the app (the share intake), made into notes through the same
// controllers as the video-link sheet: a YouTube video is looked up first (a live stream, a video
// over the length limit and one the site does not have are refused with their messages), a video
// made into a note within the last ten minutes opens that note instead, and the new note is filed,
// remembered and opened as a pasted link's is.
struct SharedVideoLinkPorts {
  std::shared_ptr<YouTubeController> youtube;
  std::shared_ptr<VideoLinkController> videoLinks;
  std::function<Future<VideoSiteVideo>(std::string link)> getVideo;           // the site's record, cached
  std::function<Future<bool>(std::string videoId)> videoExistsViaOEmbed;
  std::function<bool()> oembedFallbackEnabled;                                // "youtube_oembed_fallback_enabled"
  std::function<std::optional<std::int64_t>()> maxDurationSeconds;            // "youtube_max_duration"
  std::function<void(const LoggingEvent&)> logEvent;
  std::function<void(const std::string& message)> showError, showSuccess;
  std::function<std::shared_ptr<const AppLocalizations>()> l10n;              // unset: English
};

class SharedVideoLinkImport {
 public:
  // The length limit when "youtube_max_duration" gives none.
  static constexpr std::int64_t defaultMaxDurationSeconds = 14400;
  explicit SharedVideoLinkImport(SharedVideoLinkPorts ports) : ports_(std::make_shared<const SharedVideoLinkPorts>(std::move(ports))) {}

  // The YouTube video a shared link, or a text holding one, names; none for anything else.
  static std::optional<std::string> youtubeVideoId(const std::string& text);
  // Whether an import takes the link (or the text holding one): a YouTube video or a video of a
  // supported platform.
  static bool importable(const std::string& text);

  // True when the video was made into a note lately: that note opens, or the user hears that it
  // is still being made.
  Future<bool> openRecentNote(std::string videoId);
  // The link (or the text holding one) made into its video's note; false when no import takes it.
  // A failed creation shows its message; a thrown one passes to the caller.
  Future<bool> importLink(std::string text);
  Future<void> importYoutube(std::string link, std::string videoId);
  Future<void> importVideoLink(VideoSourcePlatform platform, std::string link);

 private:
  std::shared_ptr<const SharedVideoLinkPorts> ports_;
};

// The note that replaces a failed text or link note when the user retries it. The answer reads
// what the creation needs first (a YouTube video's details: a failure there fails the answer),
// then answers with the creation itself, run through the path of the note's kind: the notes
// controller for a text, the link controllers for videos. Those keep a failed creation as a
// pending note, file the new note into the shown folder and open a new link note.
struct NoteRetryReplacementPorts {
  std::shared_ptr<YouTubeController> youtube;
  std::shared_ptr<VideoLinkController> videoLinks;
  std::function<Future<RepositoryResponse>(TextNoteRequest)> createTextNote;
  std::function<Future<VideoSiteVideo>(std::string link)> getVideo;  // the video site's record of a link
};
std::function<Future<std::function<Future<RepositoryResponse>()>>(const Note&)> noteRetryReplacement(NoteRetryReplacementPorts ports);

// A pending YouTube or video-link note made again through its controller: its stored link,
// duration and folder in `lang`, nothing kept pending again on failure; the outcome as the
// pending notes read it. Any other kind of pending note fails with "Imports are not available".
Future<PendingRetryResult> retryPendingLinkNote(std::shared_ptr<YouTubeController> youtube,
                                                std::shared_ptr<VideoLinkController> videoLinks, PendingNote note,
                                                std::string lang);

}  // namespace tess::app
