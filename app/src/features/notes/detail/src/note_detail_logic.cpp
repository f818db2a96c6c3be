/*
 * Turns a note and a few page inputs into plain decisions: which tab opens, which face is drawn,
 * which texts, icons and event strings go with it. Nothing is remembered between calls, so the
 * page keeps the state (whether the opening tab was chosen, whether the rating check is done) and
 * asks again as snapshots arrive. The page picks a face first and then, for a note it shows, the
 * output on screen and its summary part. Error titles, warnings and logged error strings share one
 * classification of the failure, which keeps them talking about the same cause. Retry labels and
 * icons likewise start from one mapping of the note's input.
 */
#include "tess/app/features/notes/detail/note_detail_logic.hpp"

#include <algorithm>
#include <cctype>
#include <random>

#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/core/note_models/note_utils.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"
#include "tess/app/l10n/app_localizations.hpp"

namespace tess::app {

// ---- opening ----

namespace {

bool isAsciiWordChar(unsigned char c) { return std::isalnum(c) || c == '_'; }

// Counts runs of ASCII letters, digits and underscores, so any other byte ends a word: "don't
// stop" gives don, t, stop, which is 3.
int asciiWordCount(std::string_view text) {
  int words = 0;
  bool inWord = false;
  for (unsigned char c : text) {
    // The range test comes first so that bytes of multi-byte UTF-8 characters end a word whatever
    // the C locale says about them: "café au" counts caf and au, 2.
    const bool word = c < 0x80 && isAsciiWordChar(c);
    if (word && !inWord) ++words;
    inWord = word;
  }
  return words;
}

bool isRecordingLike(const Note& note) {
  return note.input.type() == "audio_recording" || note.input.type() == "meeting_recording";
}

// Empty optional when the note has no summary output or its data does not read as a summary. A
// summary that exists but is blank still comes back as a string, and counts as zero words further
// on.
std::optional<std::string> summaryText(const Note& note) {
  const BaseOutputData* out = note.outputFor(NoteOutputType::summary);
  if (!out) return std::nullopt;
  auto data = summaryData(*out);
  if (!data) return std::nullopt;
  return data->summary;
}

}  // namespace

// Words as an ASCII word pattern counts them; text in other scripts (which that pattern does not
// see) is counted by the app's word count, so a Greek or Japanese summary is not "short".
int summaryWordCount(std::string_view text) {
  const int ascii = asciiWordCount(text);
  // One byte outside ASCII is enough, even a curly quote in an otherwise English summary. Taking
  // the larger count means the second counter can raise the result but not lower it.
  const bool other = std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  return other ? std::max(ascii, countWords(text)) : ascii;
}

// The bound is exclusive: 19 words are short, 20 are not.
bool isShortSummary(std::string_view summary) { return summaryWordCount(summary) < 20; }

// The page also asks this of the live note when the opening choice did not settle on the
// transcript, so it must hold for a note that is still being made: without a summary there is
// nothing to judge yet and the answer is no.
bool shouldAutoSwitchToTranscript(const Note& note) {
  auto summary = summaryText(note);
  if (!summary) return false;
  // A failed or too-short note stays on the first tab, where the page draws its error view.
  if (hasProcessingError(note) || isTranscriptTooShort(note) || note.isSampleNote) return false;
  if (!isRecordingLike(note)) return false;
  return isShortSummary(*summary);
}

// Precedence runs from a deep target, through an explicit tab request, down to what the passed
// note suggests. Without any of them the default of InitialTab stands.
InitialTab chooseInitialTab(const InitialTabInputs& in) {
  InitialTab out;
  // An empty chunk id is no target, but a requested time of 0.0 is one, because only its presence
  // is tested.
  const bool deepTarget = (in.chunkId && !in.chunkId->empty()) || in.requestedTimeSec.has_value();
  if (deepTarget) {
    out.tab = 1;
  } else if (in.passedNote) {
    const Note& n = *in.passedNote;
    // In the transcript variant a healthy recording opens on its transcript however long the
    // summary is, even with no summary at all. Recordings that fail these tests go on to the
    // branch below.
    if (in.variant == NoteDetailTabVariant::transcript && isRecordingLike(n) && !hasProcessingError(n) &&
        !isTranscriptTooShort(n) && !n.isSampleNote) {
      out.tab = 1;
    } else if (shouldAutoSwitchToTranscript(n) ||
               (NoteUtils::isTextNote(n) && isTranscriptTooShort(n) && !hasProcessingError(n))) {
      // A typed note with a too-short transcript needs its own condition, since
      // shouldAutoSwitchToTranscript turns down both too-short notes and inputs that are not
      // recordings.
      out.tab = 1;
    }
  }
  // Recorded before a request can change the tab: if the passed note led to tab 1 and the request
  // asks for 0, the flag stays true. The page then skips its later automatic switch, which would
  // otherwise pull the user back to the transcript.
  out.transcriptChosenAtStart = out.tab == 1;
  // With a deep target the request is neither applied nor marked for clearing, so it stays pending
  // in its provider.
  if (in.requestedTab && !deepTarget) {
    out.tab = *in.requestedTab;
    if (out.tab == 1) out.transcriptChosenAtStart = true;
    out.clearRequestedTab = true;
  }
  return out;
}

// ---- faces ----

NoteDetailFace resolveNoteDetailFace(const FaceInputs& in) {
  // Nothing live has arrived, so the passed note, if there is one, chooses between the two loading
  // faces. The interstitial is returned here only with a passed note, and the page relies on that
  // when it dereferences it.
  if (in.isLoading && !in.live) {
    if (in.passed && in.interstitialEnabled && isNoteInProgress(*in.passed) && !isNoteError(*in.passed))
      return NoteDetailFace::interstitial;
    return NoteDetailFace::plainLoading;
  }
  // A failure wins even when a live note is present. Past this line the live pointer is not null,
  // which the page counts on when it draws the note face.
  if (in.failed || !in.live) return NoteDetailFace::leave;
  const Note& n = *in.live;
  // Deleting from the page sets selfArchiving before it navigates home and archives. Without that
  // exception the archived snapshot would ask the page to leave a second time.
  if (n.state == NoteState::archived && !in.selfArchiving) return NoteDetailFace::leave;
  if (in.interstitialEnabled && isNoteInProgress(n) && !isNoteError(n)) return NoteDetailFace::interstitial;
  return NoteDetailFace::note;
}

// ---- loading view ----

LoadingStage resolveLoadingStage(const Note& note, bool uploadRunning) {
  // A running upload outranks the stored state, which may already say something else.
  if (uploadRunning || note.state == NoteState::uploading) return LoadingStage::uploading;
  if (note.state == NoteState::processing) return LoadingStage::processing;
  // The remaining states, finished ones included, land here, so callers should ask only about
  // notes they mean to show as loading.
  return LoadingStage::creating;
}

// Only the processing stage depends on the input type: it breaks out of the switch and picks the
// title below.
std::string loadingTitle(LoadingStage stage, const Note& note, const AppLocalizations& l) {
  switch (stage) {
    case LoadingStage::uploading:
      return l.noteLoading_title_uploading();
    case LoadingStage::creating:
      return l.noteLoading_title_creating();
    case LoadingStage::processing:
      break;
  }
  const std::string_view type = note.input.type();
  if (type == "audio_recording" || type == "podcast_episode") return l.noteLoading_title_processingAudio();
  if (type == "meeting_recording") return l.noteLoading_title_processingMeeting();
  if (type == "document")
    return NoteUtils::isImageNote(note) ? l.noteLoading_title_processingImage() : l.noteLoading_title_processingFile();
  if (type == "text") return l.noteLoading_title_processingText();
  // Covers video links and also any type string not named above.
  return l.noteLoading_title_processingVideo();
}

// An empty string means there is no subtitle. While creating, overshoot is tested before the
// remaining time, so a leftover positive estimate does not show once the work has run over, and an
// estimate of zero or less shows nothing.
std::string loadingSubtitle(LoadingStage stage, bool isOvershoot, std::optional<std::int64_t> remaining,
                            const AppLocalizations& l) {
  switch (stage) {
    case LoadingStage::uploading:
      return l.noteLoading_subtitle_uploading();
    case LoadingStage::processing:
      return "";
    case LoadingStage::creating:
      if (isOvershoot) return l.noteLoading_subtitle_almostDone();
      if (remaining && *remaining > 0) return l.noteLoading_subtitle_timeRemaining(*remaining);
      return "";
  }
  return "";
}

// Both sizes are formatted as given: there is no clamping or percentage, so a total of zero causes
// no division.
std::string uploadByteLine(std::int64_t sentBytes, std::int64_t totalBytes) {
  return formatFileSize(sentBytes) + " / " + formatFileSize(totalBytes);
}

// The order of each list is the order shown. Texts within a list need to differ, because
// nextRotatingMessage finds its place by text: with A, B, A, C it would go A, B, A, B and never
// reach C.
std::vector<std::string> outputProcessingMessages(NoteOutputType kind, const AppLocalizations& l) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point at a
  // new kind. The kinds without texts of their own break to the generic pair.
  switch (kind) {
    case NoteOutputType::transcript:
      return {l.noteOutput_transcribingContent(), l.noteOutput_convertingContentToText(), l.noteOutput_processingContent(),
              l.noteOutput_almostThere()};
    case NoteOutputType::summary:
      return {l.noteOutput_analyzingContent(), l.noteOutput_generatingSummary(), l.noteOutput_extractingKeyPoints(),
              l.noteOutput_almostThere()};
    case NoteOutputType::flashcards:
      return {l.noteOutput_creatingFlashcards(), l.noteOutput_generatingQuestions(), l.noteOutput_almostThere()};
    case NoteOutputType::quiz:
      return {l.noteOutput_creatingQuiz(), l.noteOutput_generatingQuestions(), l.noteOutput_almostThere()};
    case NoteOutputType::email:
      return {l.noteOutput_creaingEmail(), l.noteOutput_composingEmail(), l.noteOutput_almostThere()};
    case NoteOutputType::diarization:
      return {l.noteOutput_creatingDiarization(), l.noteOutput_identifyingSpeakers(), l.noteOutput_processingAudio(),
              l.noteOutput_almostThere()};
    case NoteOutputType::keynotes:
      return {l.noteOutput_creatingKeynotes(), l.noteOutput_generatingImportantPoints(), l.noteOutput_almostThere()};
    case NoteOutputType::todolist:
      return {l.noteOutput_creatingTodolist(), l.noteOutput_generatingTasks(), l.noteOutput_almostThere()};
    case NoteOutputType::summaryPodcast:
      return {l.summaryPodcast_generating(), l.noteOutput_processingContent(), l.noteOutput_almostThere()};
    case NoteOutputType::templates:
      return {l.template_auto_format_loading(), l.noteOutput_almostThere()};
    case NoteOutputType::readAloud:
      return {l.tts_generating_audio(), l.noteOutput_almostThere()};
    case NoteOutputType::speakerId:
    case NoteOutputType::unknown:
      break;
  }
  return {l.noteOutput_processingContent(), l.noteOutput_almostThere()};
}

// Steps through the list and wraps: with A, B, C, the text B gives C and C gives A. A text not in
// the list, such as one from another language, restarts at the first, and an empty list leaves the
// current text standing.
std::string nextRotatingMessage(const std::vector<std::string>& messages, const std::string& current) {
  if (messages.empty()) return current;
  auto it = std::find(messages.begin(), messages.end(), current);
  // The end test has to come first, since advancing an end iterator is undefined.
  if (it == messages.end() || std::next(it) == messages.end()) return messages.front();
  return *std::next(it);
}

std::string noOutputText(NoteOutputType kind, const AppLocalizations& l) {
  return l.note_noData(std::string(memberName(kind)));
}

// ---- failures ----

std::string_view memberName(ProcessingErrorType type) {
  // These strings go into logged events through getErrorTypeString and viewErrorType, so changing
  // one changes the logged value. The views point at literals and stay valid for the whole run.
  switch (type) {
    case ProcessingErrorType::audioTooShort: return "audioTooShort";
    case ProcessingErrorType::audioTooLong: return "audioTooLong";
    case ProcessingErrorType::fileTooLarge: return "fileTooLarge";
    case ProcessingErrorType::fileEmpty: return "fileEmpty";
    case ProcessingErrorType::noAudioTrack: return "noAudioTrack";
    case ProcessingErrorType::noSpeechDetected: return "noSpeechDetected";
    case ProcessingErrorType::noReadableTextFound: return "noReadableTextFound";
    case ProcessingErrorType::corruptedFile: return "corruptedFile";
    case ProcessingErrorType::unsupportedFormat: return "unsupportedFormat";
    case ProcessingErrorType::videoUnavailable: return "videoUnavailable";
    case ProcessingErrorType::videoTooLong: return "videoTooLong";
    case ProcessingErrorType::fileAccessDenied: return "fileAccessDenied";
    case ProcessingErrorType::passwordProtected: return "passwordProtected";
    case ProcessingErrorType::transcriptionFailed: return "transcriptionFailed";
    case ProcessingErrorType::uploadTimeout: return "uploadTimeout";
    case ProcessingErrorType::unknown: return "unknown";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "unknown";
}

namespace {

// Looks for a network cause in the error text, but only when the type is absent or unknown: a
// specific type is believed over the wording.
bool isNetworkFailure(const Note& note) {
  auto type = effectiveProcessingErrorType(note);
  if (type && *type != ProcessingErrorType::unknown) return false;
  std::optional<std::string_view> text;
  // The note's own error text takes precedence. When it is set the transcript's error is not
  // consulted, even if the note's text is not about the network.
  if (note.error) {
    text = *note.error;
  } else if (const BaseOutputData* t = note.outputFor(NoteOutputType::transcript); t && t->error) {
    text = *t->error;
  }
  return text && categorizeUploadError(text) == UploadErrorCategory::network;
}

// Both error checks matter, because a transcript that failed can also be short, and that should be
// reported as a failure rather than as too little speech.
bool isGenuinelyTooShort(const Note& note) {
  return !hasProcessingError(note) && !hasTranscriptError(note) && isTranscriptTooShort(note);
}

// Judges by the extension alone: "Clip.MP4" becomes mp4 and matches, while a path with no dot or
// one ending in a dot does not.
bool isVideoFile(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(path.substr(dot + 1));
  // The parameter is unsigned because passing a negative char to tolower is undefined, and path
  // bytes above 0x7F can be negative.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const char* const videos[] = {"mp4", "mov", "avi", "mkv", "m4v", "webm", "flv", "3gp"};
  return std::any_of(std::begin(videos), std::end(videos), [&](const char* v) { return ext == v; });
}

bool isVideoInput(const Note& note) {
  return note.input.type() == "youtube_video_link" || note.input.type() == "video_link";
}

}  // namespace

// Order matters: an untyped network failure would otherwise end as typed and unknown. For the
// network and tooShort kinds the type is only a filler, so read the kind before the type.
NoteFailure classifyNoteFailure(const Note& note) {
  if (isNetworkFailure(note)) return {NoteFailureKind::network, ProcessingErrorType::unknown};
  if (isGenuinelyTooShort(note)) return {NoteFailureKind::tooShort, ProcessingErrorType::unknown};
  return {NoteFailureKind::typed, effectiveProcessingErrorType(note).value_or(ProcessingErrorType::unknown)};
}

std::string NoteErrorTexts::getErrorPageTitle(const Note& note, const AppLocalizations& l) {
  const NoteFailure f = classifyNoteFailure(note);
  if (f.kind == NoteFailureKind::network) return l.noteError_title_networkError();
  if (f.kind == NoteFailureKind::tooShort) return l.noteError_title_transcriptTooShort();
  // Each case returns its own title or breaks to the unknown one; only a failed transcription is
  // worded by input type as well.
  switch (f.type) {
    case ProcessingErrorType::audioTooShort: return l.noteError_title_audioTooShort();
    case ProcessingErrorType::noSpeechDetected: return l.noteError_title_noSpeechDetected();
    case ProcessingErrorType::noReadableTextFound: return l.noteError_title_noReadableText();
    case ProcessingErrorType::transcriptionFailed:
      if (note.input.type() == "podcast_episode") return l.noteError_title_transcriptionFailed_podcast();
      if (isVideoInput(note)) return l.noteError_title_transcriptionFailed_youtube();
      return l.noteError_title_transcriptionFailed();
    case ProcessingErrorType::uploadTimeout: return l.noteError_title_uploadTimeout();
    case ProcessingErrorType::audioTooLong: return l.noteError_title_audioTooLong();
    case ProcessingErrorType::fileTooLarge: return l.noteError_title_fileTooLarge();
    case ProcessingErrorType::fileEmpty: return l.noteError_title_fileEmpty();
    case ProcessingErrorType::noAudioTrack: return l.noteError_title_noAudioTrack();
    case ProcessingErrorType::corruptedFile: return l.noteError_title_corruptedFile();
    case ProcessingErrorType::unsupportedFormat: return l.noteError_title_unsupportedFormat();
    case ProcessingErrorType::videoUnavailable: return l.noteError_title_videoUnavailable();
    case ProcessingErrorType::videoTooLong: return l.noteError_title_videoTooLong();
    case ProcessingErrorType::fileAccessDenied: return l.noteError_title_fileAccessDenied();
    case ProcessingErrorType::passwordProtected: return l.noteError_title_passwordProtected();
    case ProcessingErrorType::unknown: break;
  }
  return l.noteError_title_unknown();
}

// Branches on the same classification as getErrorPageTitle, so a new error type needs a case in
// both.
std::string NoteErrorTexts::getWarningMessage(const Note& note, const AppLocalizations& l) {
  const NoteFailure f = classifyNoteFailure(note);
  if (f.kind == NoteFailureKind::network) return l.noteError_warning_networkError();
  if (f.kind == NoteFailureKind::tooShort) return l.noteError_warning_transcriptTooShort();
  switch (f.type) {
    case ProcessingErrorType::audioTooShort: return l.noteError_warning_audioTooShort();
    case ProcessingErrorType::noSpeechDetected: {
      // Inputs that are not audio recordings give null here and get the general warning, as do
      // recordings made in the app.
      const auto* audio = note.input.as<NoteInput::AudioRecording>();
      if (!audio || audio->isRecording.value_or(false)) return l.noteError_warning_noSpeechDetected();
      // A missing isRecording flag was read as false above, so it is treated as an uploaded file:
      // "talk.mov" gets the video wording, "talk.m4a" the audio one.
      return isVideoFile(audio->localPath) ? l.noteError_warning_noSpeechDetected_video()
                                           : l.noteError_warning_noSpeechDetected_audioFile();
    }
    case ProcessingErrorType::noReadableTextFound: return l.noteError_warning_noReadableText();
    case ProcessingErrorType::transcriptionFailed:
      if (note.input.type() == "podcast_episode") return l.noteError_warning_transcriptionFailed_podcast();
      if (isVideoInput(note)) return l.noteError_warning_transcriptionFailed_youtube();
      return l.noteError_warning_transcriptionFailed();
    case ProcessingErrorType::uploadTimeout: return l.noteError_warning_uploadTimeout();
    case ProcessingErrorType::audioTooLong: return l.noteError_warning_audioTooLong();
    case ProcessingErrorType::fileTooLarge: return l.noteError_warning_fileTooLarge();
    case ProcessingErrorType::fileEmpty: return l.noteError_warning_fileEmpty();
    case ProcessingErrorType::noAudioTrack: return l.noteError_warning_noAudioTrack();
    case ProcessingErrorType::corruptedFile: return l.noteError_warning_corruptedFile();
    case ProcessingErrorType::unsupportedFormat: return l.noteError_warning_unsupportedFormat();
    case ProcessingErrorType::videoUnavailable: return l.noteError_warning_videoUnavailable();
    case ProcessingErrorType::videoTooLong: return l.noteError_warning_videoTooLong();
    case ProcessingErrorType::fileAccessDenied: return l.noteError_warning_fileAccessDenied();
    case ProcessingErrorType::passwordProtected: return l.noteError_warning_passwordProtected();
    case ProcessingErrorType::unknown: break;
  }
  return l.noteError_warning_unknown();
}

// Names the failure for retry, delete and similar events. It is not interchangeable with
// viewErrorType, which does not look for network causes: an unknown type with a network error text
// gives network_error here and unknown there.
std::string NoteErrorTexts::getErrorTypeString(const Note& note) {
  const NoteFailure f = classifyNoteFailure(note);
  if (f.kind == NoteFailureKind::network) return "network_error";
  if (f.kind == NoteFailureKind::tooShort) return "transcript_too_short";
  return std::string(memberName(f.type));
}

// The order of the tests decides overlaps: a network failure is never audio related, and a
// too-short typed note is ruled out before the too-short rule would accept it.
bool NoteErrorTexts::isAudioRelatedError(const Note& note) {
  const NoteFailure f = classifyNoteFailure(note);
  if (f.kind == NoteFailureKind::network) return false;
  if (note.input.type() == "text") return false;
  if (f.kind == NoteFailureKind::tooShort) return true;
  // A failed transcription counts for recordings, meetings and documents, but not for podcast
  // episodes or video links.
  if (f.type == ProcessingErrorType::transcriptionFailed) {
    const std::string_view t = note.input.type();
    return t == "audio_recording" || t == "document" || t == "meeting_recording";
  }
  return f.type == ProcessingErrorType::audioTooShort || f.type == ProcessingErrorType::noSpeechDetected ||
         f.type == ProcessingErrorType::uploadTimeout;
}

namespace {

enum class RetryFace { rerecord, uploadDifferent, tryAgain, differentEpisode, differentLink };

// Maps what the note was made from to the kind of retry that makes sense for it; the label and the
// icon both start from this.
RetryFace retryFaceFor(const Note& note) {
  const std::string_view t = note.input.type();
  if (const auto* audio = note.input.as<NoteInput::AudioRecording>()) {
    // Three cases: recorded in the app means record again, an uploaded file means choose another,
    // and an unset flag gives the neutral retry because the origin is unknown.
    if (!audio->isRecording) return RetryFace::tryAgain;
    return *audio->isRecording ? RetryFace::rerecord : RetryFace::uploadDifferent;
  }
  if (t == "document") return RetryFace::uploadDifferent;
  if (t == "podcast_episode") return RetryFace::differentEpisode;
  if (isVideoInput(note)) return RetryFace::differentLink;
  return RetryFace::tryAgain;  // meeting recording, text
}

constexpr const char* kIconDir = "assets/icons/phosphor/regular/";

}  // namespace

std::string NoteErrorTexts::getRetryLabel(const Note& note, bool reprocess, const AppLocalizations& l) {
  // Reprocessing outranks the rest, then a retry of the local upload; only after those does the
  // input type choose the wording.
  if (reprocess) return l.action_tryAgain();
  if (canRetryUploadFromLocalFile(note)) return l.processingError_action_retryUpload();
  switch (retryFaceFor(note)) {
    case RetryFace::rerecord: return l.processingError_action_rerecord();
    case RetryFace::uploadDifferent: return l.processingError_action_uploadDifferentFile();
    case RetryFace::differentEpisode: return l.processingError_action_tryDifferentEpisode();
    case RetryFace::differentLink: return l.processingError_action_tryDifferentLink();
    case RetryFace::tryAgain: break;
  }
  return l.action_tryAgain();
}

std::string NoteErrorTexts::getRetryIcon(const Note& note, bool reprocess) {
  // The arrow serves both reprocessing and the neutral retry, so those paths leave the name
  // untouched.
  const char* name = "arrow-clockwise.svg";
  if (!reprocess) {
    switch (retryFaceFor(note)) {
      case RetryFace::rerecord: name = "microphone.svg"; break;
      case RetryFace::uploadDifferent: name = "upload-simple.svg"; break;
      case RetryFace::differentEpisode: name = "broadcast.svg"; break;
      case RetryFace::differentLink: name = "link.svg"; break;
      case RetryFace::tryAgain: break;
    }
  }
  return std::string(kIconDir) + name;
}

// An empty result means the view is logged without an error and no error event follows. The type
// is asked for first, so unknown from the second test stands for an error that carries no type.
std::optional<std::string> viewErrorType(const Note& note) {
  if (auto type = effectiveProcessingErrorType(note)) return std::string(memberName(*type));
  if (hasProcessingError(note)) return std::string("unknown");
  if (isTranscriptTooShort(note)) return std::string("transcript_too_short");
  return std::nullopt;
}

// A too-short transcript counts as an error state here even though nothing failed. The page uses
// this to swap the summary for the error view and to hide translating, editing, sharing and the
// actions bar.
bool showsErrorState(const Note& note) { return hasProcessingError(note) || isTranscriptTooShort(note); }

// Only wait keeps the page's check open for the next snapshot; any other step ends it for as long
// as the page lives.
RatingCheckStep ratingCheckStep(const Note& note, bool promptOnNotePage, std::int64_t nowMicros) {
  if (showsErrorState(note)) {
    // Microseconds are divided down to whole hours, rounding toward zero: a note 23 h 59 min old
    // gives 23 and records the signal, one of exactly 24 h gives 24 and does not.
    const std::int64_t hours = (nowMicros - note.createdAt.microsecondsSinceEpoch) / 3'600'000'000LL;
    return hours < 24 ? RatingCheckStep::recordNegativeSignal : RatingCheckStep::end;
  }
  const BaseOutputData* summary = note.outputFor(NoteOutputType::summary);
  // The note and its summary must both be completed, since either may finish first.
  if (note.state != NoteState::completed || !summary || summary->state != NoteOutputState::completed)
    return RatingCheckStep::wait;
  return promptOnNotePage ? RatingCheckStep::requestAtMilestone : RatingCheckStep::end;
}

// Falls back to the transcript unless each condition for the speaker view holds, down to a
// finished output with at least one segment. An empty speaker result is therefore not treated as
// shown.
NoteOutputType activeOutputType(const Note& note, int tab, bool speakerFlagOn, bool speakerViewShown) {
  if (tab == 0) return NoteOutputType::summary;
  if (!speakerFlagOn || !speakerViewShown || !isDiarizationEnabledForInput(note)) return NoteOutputType::transcript;
  const BaseOutputData* out = note.outputFor(NoteOutputType::diarization);
  if (!out || out->state != NoteOutputState::completed) return NoteOutputType::transcript;
  const auto data = diarizationData(*out);
  return data && !data->segments.empty() ? NoteOutputType::diarization : NoteOutputType::transcript;
}

std::string_view activeOutputTabText(NoteOutputType active) {
  switch (active) {
    case NoteOutputType::summary: return "summary";
    case NoteOutputType::diarization: return "diarization";
    default: return "transcript";
  }
}

// The page first calls this with false to learn whether a missing original would matter, and only
// then watches the original. After a true answer it dereferences the external path, so the path
// check here must stay.
bool hidesSecondTab(const Note& note, std::optional<bool> originalReachable) {
  if (!NoteUtils::isImageNote(note) && !NoteUtils::isTextExtractableDocument(note)) return false;
  if (hasExtractedText(note)) return false;
  const auto path = NoteUtils::getExternalPath(note);
  // Comparing the optional with false is true only for a known false: while the check is still
  // unanswered the tab stays.
  return path && !path->empty() && originalReachable == false;
}

SummaryPart resolveSummaryPart(const Note& note) {
  const BaseOutputData* out = note.outputFor(NoteOutputType::summary);
  // Unreadable data counts as no output whatever the state. The page dereferences the parsed data
  // when told summary, so this test has to precede the others.
  if (!out || !summaryData(*out)) return SummaryPart::noOutput;
  if (out->state == NoteOutputState::processing || out->state == NoteOutputState::initial)
    return SummaryPart::processing;
  // Any state besides processing and initial arrives here, so readable data is shown even if the
  // output is not marked completed.
  return SummaryPart::summary;
}

}  // namespace tess::app
