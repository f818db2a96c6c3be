/*
 * Creates notes from YouTube and other video links, whether entered fresh, shared with the app or
 * retried after a failure. Both controllers describe their note in a LinkCreation and pass it to
 * createLinkNote, which creates, files and opens it, or keeps it as pending. The share import
 * checks a link first and then calls a controller; the retry functions rebuild a request from a
 * stored note and do the same. Coroutines hold the shared ports in their own frame, so references
 * into them stay valid across each wait. Most ports are optional and are tested before use.
 */
#include "tess/app/features/imports/links/link_note_controllers.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/events/note_creation_events.hpp"
#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/events/share_to_app_events.hpp"
#include "tess/app/core/logging/events/youtube_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/imports/links/video_source_detector.hpp"
#include "tess/app/features/imports/links/youtube_download_repository.hpp"
#include "tess/app/features/imports/youtube/video_site_client.hpp"
#include "tess/app/features/imports/youtube/youtube_validator.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/features/notes/providers/note_creation.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/errors.hpp"

namespace tess::app {

namespace {

// Gets the text by rethrowing, the one way to look inside an exception_ptr. The pointer must not
// be null. A thrown value that is not a std::exception gives "unknown error".
std::string failureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void logWith(const LinkNotePorts& p, const LoggingEvent& e) {
  if (p.logEvent) p.logEvent(e);
}

// One link note's creation as both controllers run it.
struct LinkCreation {
  NoteType type = NoteType::videoLink;
  std::string eventType;   // "youtube", "video_link"
  std::string autoReason;  // the filing reason of a fresh creation
  CreateNoteOptions options;
  std::optional<std::string> lang;
  // True files the note in the folder open at the start and ignores folderId; false uses folderId,
  // which may be none. The flag also picks the filing reason: autoReason or "pending_retry".
  bool captureCurrentFolder = true;
  std::optional<std::string> folderId;
  // False for a retry of a note that is already pending, which would otherwise be stored a second
  // time.
  bool savePendingOnFailure = true;
  // What a later retry reads back to build its request again.
  PendingNoteInput pendingInput;
  std::optional<std::string> title;
  // Called once the note is filed and opened, before the creation returns its response.
  std::function<void(const std::string& noteId)> created;  // the success event and what follows
};

// Stores the failed creation for a later retry. It takes the language and folder that
// createLinkNote worked out, not those of the request, so the record keeps the folder that was
// open at the time. Without an id source the id is empty.
void keepPending(const LinkNotePorts& p, const LinkCreation& c, const std::string& lang, const std::optional<std::string>& folder,
                 std::optional<std::string> error) {
  if (!p.addPendingNote) return;
  PendingNote note{};
  note.id = p.newPendingId ? p.newPendingId() : std::string();
  note.input = c.pendingInput;
  note.createdAt = p.now ? p.now() : DateTime::now();
  note.errorMessage = std::move(error);
  note.lang = lang;
  note.noteTitle = c.title;
  note.folderId = folder;
  p.addPendingNote(std::move(note));
}

Future<RepositoryResponse> createLinkNote(std::shared_ptr<const LinkNotePorts> ports, LinkCreation c) {
  // Stays valid over the wait because the `ports` parameter lives in the coroutine's frame.
  const LinkNotePorts& p = *ports;
  // Read before the wait: the user may open another folder while the note is being created, and it
  // belongs in the one where the user started.
  const std::optional<std::string> folder =
      c.captureCurrentFolder ? (p.currentFolderId ? p.currentFolderId() : std::nullopt) : c.folderId;
  // The request's language comes first, then the app's output language, then "en".
  const std::string lang = c.lang.value_or(p.outputLocaleCode ? p.outputLocaleCode() : std::string("en"));
  RepositoryResponse r;
  try {
    auto creating = p.createNote(c.type, lang, c.options);
    r = co_await creating;
    // A success without a note id enters neither branch: nothing is filed, opened or kept, and the
    // response goes back as it is.
    if (r.success && r.noteId) {
      const std::string noteId = *r.noteId;
      // Filing comes before navigation, so the note's folder has been asked for by the time its
      // page opens.
      if (p.fileNote) p.fileNote(folder, noteId, c.captureCurrentFolder ? c.autoReason : "pending_retry");
      if (p.navigateToNewNote) p.navigateToNewNote(noteId);
      if (c.created) c.created(noteId);
      if (p.afterCreation) p.afterCreation();
    } else if (!r.success) {
      logWith(p, NoteCreationEvents::createFailure(NoteCreationErrorClassifier::classify(r.errorCode, r.error), c.eventType, r.error));
      // A limit error is logged and returned but not kept as pending. Other refusals are kept with
      // the server's text.
      if (c.savePendingOnFailure && !NoteCreationErrorClassifier::isLimitError(r.errorCode)) keepPending(p, c, lang, folder, r.error);
    }
  } catch (...) {
    // A thrown failure is kept whatever its kind, with its own text as the message, and then
    // passed on, so the caller still sees it.
    if (c.savePendingOnFailure) keepPending(p, c, lang, folder, failureText(std::current_exception()));
    throw;
  }
  co_return r;
}

}  // namespace

// ---- YouTube ----

Future<RepositoryResponse> YouTubeController::createYoutubeVideoLinkNote(YoutubeNoteRequest request) {
  auto ports = ports_;
  const LinkNotePorts& p = *ports;
  // An id given by the caller is used as it is; the link is searched only when there is none.
  const std::optional<std::string> videoId = request.videoId ? request.videoId : YouTubeValidator::extractVideoId(request.link);
  // Returns a refusal before anything is created. No pending note is kept either, since a retry
  // would find the same link without an id.
  if (!videoId) {
    logWith(p, NoteCreationEvents::createFailure("invalid_youtube_url", "youtube", std::string("no_extractable_video_id"),
                                                 std::nullopt, std::string("youtube_controller_guard")));
    co_return RepositoryResponse{.success = false, .error = "No extractable YouTube video id", .errorCode = "invalid_youtube_url"};
  }
  bool audioOnly = false;
  // Audio-only needs the device setting, a downloader and a manifest that lists such a stream. If
  // one is lacking, or the question fails, the note is still created, with the flag off and no
  // upload from this device.
  if (p.audioDownloadOnDevice && p.audioDownloadOnDevice() && p.downloads) {
    try {
      auto asking = p.downloads->hasAudioOnlyStreams(*videoId);
      audioOnly = co_await asking;
    } catch (...) {
      audioOnly = false;
    }
  }
  LinkCreation c;
  c.type = NoteType::youtubeVideoLink;
  c.eventType = "youtube";
  c.autoReason = "auto_youtube";
  c.options.videoUrl = request.link;
  c.options.useAudioOnlyStreams = audioOnly;
  c.options.durationSeconds = request.durationSeconds;
  c.lang = request.lang;
  c.captureCurrentFolder = request.captureCurrentFolder;
  c.folderId = request.folderId;
  c.savePendingOnFailure = request.savePendingOnFailure;
  // The audio-only answer is stored too, but retryPendingLinkNote takes just the link and length
  // from this record, so the streams are asked for afresh on a retry.
  c.pendingInput = PendingNoteInput(PendingNoteInput::YoutubeVideoLink{request.link, audioOnly, request.durationSeconds});
  c.title = request.title;
  const std::string vid = *videoId;
  // Holds copies of all it needs, including the controller itself, so it does not depend on the
  // controller that made it.
  c.created = [ports, request, vid, audioOnly, self = *this](const std::string& noteId) mutable {
    const LinkNotePorts& p = *ports;
    // The ledger is read, extended and written back as a whole, so both ports are needed.
    // findRecentDuplicate looks the video up in it later.
    if (p.readPref && p.writePref) {
      const std::int64_t now = (p.now ? p.now() : DateTime::now()).millisecondsSinceEpoch();
      // A ledger that cannot be written is reported; the note it remembers stands.
      auto record = p.recordError;
      p.writePref(kYoutubeRecentCreatesKey,
                  RecentNoteLedger::serialise(RecentNoteLedger::record(RecentNoteLedger::parse(p.readPref(kYoutubeRecentCreatesKey)),
                                                                       vid, noteId, now)))
          .catchError([record](std::exception_ptr e) {
            // `record` is a copy of the port, because the write may fail after this callback has
            // returned.
            if (record) record(e, std::string("recent_note_ledger_record_failed:") + kYoutubeRecentCreatesKey);
          })
          .ignore();
    }
    std::optional<std::chrono::microseconds> duration;
    // Converts to the finer unit without loss: 90 seconds become 90,000,000 microseconds.
    if (request.durationSeconds) duration = std::chrono::seconds(*request.durationSeconds);
    logWith(p, NoteCreationEvents::createYouTubeNote(noteId, request.link, request.videoId, request.title, duration));
    // The upload runs on without being waited for, so the creation returns while the audio is
    // still on its way. tryUploadYoutubeAudio deals with a failed upload itself.
    if (audioOnly && p.currentUserId)
      if (auto uid = p.currentUserId(); uid && !uid->empty()) self.tryUploadYoutubeAudio(noteId, *uid, vid).ignore();
  };
  auto creating = createLinkNote(ports, std::move(c));
  co_return co_await creating;
}

// Looks for a note this device made from the same video a short while ago. The ledger gives the
// id, and the note itself is then read to see whether it still counts. Each doubt ends in none, so
// a failed check does not stop a new note from being made.
Future<std::optional<Note>> YouTubeController::findRecentDuplicate(std::string source, std::string videoId) {
  auto ports = ports_;
  const LinkNotePorts& p = *ports;
  const auto uid = p.currentUserId ? p.currentUserId() : std::nullopt;
  if (!uid || uid->empty() || !p.readPref || !p.getNote) co_return std::nullopt;
  const std::int64_t now = (p.now ? p.now() : DateTime::now()).millisecondsSinceEpoch();
  const auto noteId = RecentNoteLedger::newestFor(RecentNoteLedger::parse(p.readPref(kYoutubeRecentCreatesKey)), videoId, now);
  if (!noteId) co_return std::nullopt;
  std::optional<Note> note;
  try {
    // The timeout makes a slow read count as no duplicate, so the user does not wait on it for
    // long.
    auto reading = p.getNote(*noteId).timeout(duplicateReadTimeout);
    note = co_await reading;
  } catch (...) {
    co_return std::nullopt;
  }
  // A note in error does not count, so a video whose first note failed can be summarised again.
  if (!note || !isLiveFor(*note, *uid) || isNoteError(*note)) co_return std::nullopt;
  const std::int64_t age = now - note->createdAt.millisecondsSinceEpoch();
  // The age is kept from going below zero, as the note's creation time may be ahead of this clock:
  // now 1000 and created 1500 would give -500 and are logged as 0.
  logWith(p, NoteCreationEvents::youtubeDuplicatePrevented(note->id, videoId, std::max<std::int64_t>(age, 0), source,
                                                           isNoteInProgress(*note)));
  co_return note;
}

// A note still in progress has nothing to open yet, so a message is shown and the user stays where
// they are. A finished one is logged as an arrival and opened.
void YouTubeController::presentRecentDuplicate(const Note& note) {
  const LinkNotePorts& p = *ports_;
  if (isNoteInProgress(note)) {
    if (p.showInfo) p.showInfo(p.duplicateInProgressText ? p.duplicateInProgressText() : "This video is already being summarized.");
    return;
  }
  logWith(p, NoteEvents::noteDetailArrived(note.id, NoteDetailArrivalSource::youtubeDuplicate));
  if (p.openNote) p.openNote(note.id);
}

// Tries three steps in turn: upload the audio, else have the note transcribed from its URL, else
// put the note into an error state. A step that succeeds ends the method, or is the last one.
// Failures of the steps are reported and not thrown, which suits the caller, who ignores the
// future.
Future<void> YouTubeController::tryUploadYoutubeAudio(std::string noteId, std::string userId, std::string videoId) {
  auto ports = ports_;
  const LinkNotePorts& p = *ports;
  logWith(p, NoteEvents::noteUploadingYoutube(noteId, userId, videoId));
  std::string firstError;
  try {
    // Thrown inside the try, so a missing downloader takes the same way to the fallback as a
    // failed upload.
    if (!p.downloads) throw StateError("no YouTube download on this device");
    auto uploading = p.downloads->uploadYoutubeAudioAndWait(userId, noteId, videoId);
    co_await uploading;
    co_return;
  } catch (...) {
    // Kept beyond the handler because the last step quotes it, and because C++ allows no co_await
    // inside a handler; each further step therefore stands after the block.
    firstError = failureText(std::current_exception());
  }
  logWith(p, YoutubeEvents::audioUploadFallbackTriggered(noteId, videoId, firstError));
  auto report = [&p](const std::string& text, const std::string& context) {
    if (p.recordError) p.recordError(std::make_exception_ptr(std::runtime_error(text)), context);
  };
  report("YouTube audio upload failed, falling back to URL transcription: " + firstError, "YouTubeController.tryUploadYoutubeAudio");
  try {
    if (!p.fallbackToUrlTranscription) throw StateError("no fallback");
    auto falling = p.fallbackToUrlTranscription(noteId);
    co_await falling;
    co_return;
  } catch (...) {
    report("YouTube fallback to URL transcription failed: " + failureText(std::current_exception()),
           "YouTubeController.tryUploadYoutubeAudio.fallback");
  }
  try {
    if (!p.setNoteError) throw StateError("no error state");
    // The note shows the upload's error, the first cause. The fallback's own error goes to the
    // report above.
    auto marking = p.setNoteError("Failed to process YouTube video. Original error: " + firstError, noteId);
    co_await marking;
  } catch (...) {
    report("Failed to set error state for YouTube note: " + failureText(std::current_exception()),
           "YouTubeController.tryUploadYoutubeAudio.setErrorState");
  }
}

// ---- other video links ----

Future<RepositoryResponse> VideoLinkController::createVideoLinkNote(VideoLinkNoteRequest request) {
  // Fills the same description as the YouTube path, but with no id to find and no audio to upload,
  // so `created` has just an event to log.
  auto ports = ports_;
  LinkCreation c;
  c.type = NoteType::videoLink;
  c.eventType = "video_link";
  c.autoReason = "auto_video_link";
  c.options.sourceUrl = request.link;
  c.options.sourcePlatform = request.platform;
  c.options.durationSeconds = request.durationSeconds;
  // The title goes into the creation options here and, further down, into c.title, which
  // keepPending copies for a retry.
  c.options.noteTitle = request.title;
  c.lang = request.lang;
  c.captureCurrentFolder = request.captureCurrentFolder;
  c.folderId = request.folderId;
  c.savePendingOnFailure = request.savePendingOnFailure;
  c.pendingInput = PendingNoteInput(PendingNoteInput::VideoLink{request.link, request.platform, request.durationSeconds});
  c.title = request.title;
  c.created = [ports, request](const std::string& noteId) {
    // The event gets the link's analytics form: a direct media link may carry a signed query.
    logWith(*ports, NoteCreationEvents::createVideoLinkNote(noteId, sanitizeUrlForAnalytics(request.link),
                                                            std::string(wireString(request.platform)), request.title));
  };
  auto creating = createLinkNote(ports, std::move(c));
  co_return co_await creating;
}

// ---- video links shared with the app ----

namespace {

// Why the video site gave no record of a shared video.
enum class LookupFailure { none, unavailable, other };

// Gives the app's current texts, or English when there are none. The caller shares ownership, so
// the texts stay valid over a wait even if the app changes its language meanwhile.
std::shared_ptr<const AppLocalizations> sharedTexts(const SharedVideoLinkPorts& p) {
  if (p.l10n)
    if (auto l = p.l10n()) return l;
  static const std::shared_ptr<const AppLocalizations> english(lookupAppLocalizations(LocaleTag("en")));
  return english;
}

void showCreationFailure(const SharedVideoLinkPorts& p, const RepositoryResponse& r) {
  if (p.showError) p.showError(NoteCreationErrorClassifier::localizedMessageFor(NoteCreationMessages(sharedTexts(p)), r.errorCode, r.error));
}

}  // namespace

std::optional<std::string> SharedVideoLinkImport::youtubeVideoId(const std::string& text) {
  return YouTubeValidator::extractVideoId(extractSupportedUrl(text));
}

// Asks the same two questions as importLink, so a text accepted here is one that importLink
// recognises.
bool SharedVideoLinkImport::importable(const std::string& text) {
  return youtubeVideoId(text).has_value() || detectVideoSource(extractSupportedUrl(text)).has_value();
}

// True means that the earlier note has been opened or its progress announced. False means that
// there is none to show, or no YouTube controller to ask.
Future<bool> SharedVideoLinkImport::openRecentNote(std::string videoId) {
  auto ports = ports_;
  if (!ports->youtube) co_return false;
  auto looking = ports->youtube->findRecentDuplicate("share_extension", videoId);
  const std::optional<Note> earlier = co_await looking;
  if (!earlier) co_return false;
  ports->youtube->presentRecentDuplicate(*earlier);
  co_return true;
}

// The result tells whether the text held a supported link, not whether a note was made: a live
// stream is refused with a message inside importYoutube and still gives true.
Future<bool> SharedVideoLinkImport::importLink(std::string text) {
  // The link itself, cut out of a text that holds one.
  const std::string link = extractSupportedUrl(text);
  // YouTube is tested first, because its links take the path with the live, length and
  // availability checks.
  if (const auto videoId = YouTubeValidator::extractVideoId(link)) {
    auto importing = importYoutube(link, *videoId);
    co_await importing;
    co_return true;
  }
  const auto platform = detectVideoSource(link);
  if (!platform) co_return false;
  auto importing = importVideoLink(*platform, link);
  co_await importing;
  co_return true;
}

Future<void> SharedVideoLinkImport::importYoutube(std::string link, std::string videoId) {
  auto ports = ports_;
  const SharedVideoLinkPorts& p = *ports;
  const auto l = sharedTexts(p);
  auto tell = [&p](const LoggingEvent& e) {
    if (p.logEvent) p.logEvent(e);
  };
  std::optional<std::int64_t> duration;
  LookupFailure failure = LookupFailure::none;
  std::optional<VideoSiteVideo> video;
  try {
    // Caught below as an ordinary lookup failure, so without a video site the import goes on with
    // no known length.
    if (!p.getVideo) throw StateError("no video site");
    auto looking = p.getVideo(link);
    video = co_await looking;
  } catch (const VideoUnavailableException&) {
    failure = LookupFailure::unavailable;
  } catch (...) {
    failure = LookupFailure::other;
  }
  if (video) {
    if (video->isLive) {
      if (p.showError) p.showError(l->youtube_liveStreamNotSupported());
      tell(ShareToAppEvents::shareToAppYoutubeValidationFailed(videoId, "video_is_live"));
      co_return;
    }
    duration = video->durationSeconds;
    // The limit comes from the port when it gives one, else from the default. A video exactly as
    // long as the limit passes, and one of unknown length is not compared.
    const std::int64_t limit = (p.maxDurationSeconds ? p.maxDurationSeconds() : std::nullopt).value_or(defaultMaxDurationSeconds);
    if (duration && *duration > limit) {
      tell(ShareToAppEvents::shareToAppYoutubeValidationFailed(videoId, "duration_exceeds_limit"));
      // Whole minutes, rounded down: 7290 seconds against a limit of 7200 are shown as 121 and
      // 120.
      if (p.showError) p.showError(l->youtube_durationExceedsProLimit(*duration / 60, limit / 60));
      co_return;
    }
  } else if (failure == LookupFailure::unavailable) {
    // The site may refuse the record of a video that still plays: its oEmbed answer decides.
    bool exists = false;
    // All three conditions are needed to ask; otherwise the video counts as not found and the
    // import ends here.
    if (p.oembedFallbackEnabled && p.oembedFallbackEnabled() && p.videoExistsViaOEmbed) {
      auto asking = p.videoExistsViaOEmbed(videoId);
      exists = co_await asking;
    }
    if (!exists) {
      if (p.showError) p.showError(l->youtube_videoNotFound());
      co_return;
    }
    // The import goes on, but `duration` stays unset, as the site gave no record to take it from.
    tell(ShareToAppEvents::shareToAppYoutubeValidationFailed(videoId, "video_unavailable_oembed_recovered"));
  } else {
    // A passing failure does not stop the import: the note is made without the length.
    tell(ShareToAppEvents::shareToAppYoutubeValidationFailed(videoId, "transient_error"));
  }
  if (p.showSuccess) p.showSuccess(l->youtube_summarizing());
  if (!p.youtube) throw StateError("no YouTube note creation");
  // The id found in the link is passed along, so the controller does not search for it again.
  auto creating = p.youtube->createYoutubeVideoLinkNote(YoutubeNoteRequest{.durationSeconds = duration, .link = link, .videoId = videoId});
  const RepositoryResponse r = co_await creating;
  // A success without an id is neither logged nor shown as a failure.
  if (r.success && r.noteId) tell(ShareToAppEvents::shareToAppYoutubeNoteCreatedFromText(*r.noteId, videoId, link));
  else if (!r.success) showCreationFailure(p, r);
}

Future<void> SharedVideoLinkImport::importVideoLink(VideoSourcePlatform platform, std::string link) {
  auto ports = ports_;
  const SharedVideoLinkPorts& p = *ports;
  // The message comes before the creation, so the user has an answer while it runs; a refusal is
  // shown after it.
  if (p.showSuccess) p.showSuccess(sharedTexts(p)->videoLink_summarizing());
  if (!p.videoLinks) throw StateError("no video link note creation");
  auto creating = p.videoLinks->createVideoLinkNote(VideoLinkNoteRequest{.platform = platform, .link = link});
  const RepositoryResponse r = co_await creating;
  if (!r.success) showCreationFailure(p, r);
}

// ---- the replacement of a failed note ----

namespace {

using RetryCreation = std::function<Future<RepositoryResponse>()>;

// Works in two stages: this future prepares the request, and the function it yields creates the
// note when called. Whatever makes a replacement impossible therefore fails before anything new
// exists. `note` is taken by value, since the coroutine reads it over several steps.
Future<RetryCreation> prepareRetryReplacement(std::shared_ptr<const NoteRetryReplacementPorts> ports, Note note) {
  if (const auto* text = note.input.as<NoteInput::Text>()) {
    if (!ports->createTextNote) throw StateError("no text note creation");
    TextNoteRequest request{.content = text->content, .source = "error_retry"};
    // Ports and request are captured by value, so the function can be called after this coroutine
    // has finished.
    co_return RetryCreation([ports, request] { return ports->createTextNote(request); });
  }
  if (const auto* yt = note.input.as<NoteInput::YoutubeVideoLink>()) {
    if (!ports->youtube || !ports->getVideo) throw StateError("no YouTube note creation");
    // Asks the site again, so the new note gets a fresh length and title. If the lookup fails, the
    // preparation fails with it.
    auto reading = ports->getVideo(yt->videoUrl);
    const VideoSiteVideo video = co_await reading;
    YoutubeNoteRequest request;
    request.durationSeconds = video.durationSeconds;
    request.link = yt->videoUrl;
    // Falls back to the id in the stored link when the record has none.
    request.videoId = video.id.empty() ? YouTubeValidator::extractVideoId(yt->videoUrl) : std::optional<std::string>(video.id);
    if (!video.title.empty()) request.title = video.title;
    co_return RetryCreation([ports, request] { return ports->youtube->createYoutubeVideoLinkNote(request); });
  }
  if (const auto* link = note.input.as<NoteInput::VideoLink>()) {
    if (!ports->videoLinks) throw StateError("no video link note creation");
    // Uses the stored length and platform; this kind needs no lookup.
    VideoLinkNoteRequest request{.platform = link->sourcePlatform, .link = link->sourceUrl, .durationSeconds = link->durationSeconds};
    co_return RetryCreation([ports, request] { return ports->videoLinks->createVideoLinkNote(request); });
  }
  throw StateError("not a text or link note");
}

}  // namespace

// Binds the ports once and shares them among the calls. The returned function takes the note by
// reference, but the coroutine behind it makes its own copy, so the caller's note need not outlast
// the call.
std::function<Future<std::function<Future<RepositoryResponse>()>>(const Note&)> noteRetryReplacement(NoteRetryReplacementPorts ports) {
  auto shared = std::make_shared<const NoteRetryReplacementPorts>(std::move(ports));
  return [shared](const Note& note) { return prepareRetryReplacement(shared, note); };
}

// A retried pending link note: made again into the folder it was meant for, in its language and
// with its title, and kept as pending no second time.
template <class Request>
void asPendingRetry(Request& request, const PendingNote& note, const std::string& lang) {
  request.lang = lang;
  // This is what makes createLinkNote use folderId and file the note under "pending_retry".
  request.captureCurrentFolder = false;
  request.folderId = note.folderId;
  request.savePendingOnFailure = false;
  request.title = note.noteTitle;
}

// Rebuilds the request from the stored input and sends it through the matching controller. A
// refusal comes back in the result, while an exception from the creation passes through to the
// caller.
Future<PendingRetryResult> retryPendingLinkNote(std::shared_ptr<YouTubeController> youtube,
                                                std::shared_ptr<VideoLinkController> videoLinks, PendingNote note,
                                                std::string lang) {
  RepositoryResponse r;
  // Input kind and controller are tested together: a YouTube note without its controller matches
  // neither branch and ends in "Imports are not available".
  if (const auto* link = note.input.as<PendingNoteInput::YoutubeVideoLink>(); link && youtube) {
    YoutubeNoteRequest request;
    // No video id is set, so the controller takes it from the link.
    request.link = link->videoUrl;
    request.durationSeconds = link->durationSeconds;
    asPendingRetry(request, note, lang);
    auto creating = youtube->createYoutubeVideoLinkNote(std::move(request));
    r = co_await creating;
  } else if (const auto* video = note.input.as<PendingNoteInput::VideoLink>(); video && videoLinks) {
    VideoLinkNoteRequest request;
    request.platform = video->sourcePlatform;
    request.link = video->sourceUrl;
    request.durationSeconds = video->durationSeconds;
    asPendingRetry(request, note, lang);
    auto creating = videoLinks->createVideoLinkNote(std::move(request));
    r = co_await creating;
  } else {
    co_return PendingRetryResult{std::nullopt, std::string("Imports are not available"), false};
  }
  co_return PendingRetryResult{r.errorCode, r.error, r.success};
}

}  // namespace tess::app
