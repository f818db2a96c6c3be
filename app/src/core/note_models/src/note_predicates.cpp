/*
 * Answers yes-or-no questions about a note: whether it failed, is still being worked on, is too
 * short, or can be retried. The answers build on each other: effectiveProcessingErrorType feeds
 * hasProcessingError, which feeds isNoteError, which isNoteInProgress checks first, so a change
 * low in that chain shifts the results above it. With the default word counter, transcript length
 * checks go through a per-thread cache of totals.
 */
#include "tess/app/core/note_models/note_predicates.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "tess/app/core/note_models/transcription_data.hpp"
#include "text_utils.hpp"

namespace tess::app {

namespace {
using Json = nlohmann::ordered_json;
}  // namespace

namespace {

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool outputInState(const Note& note, NoteOutputType type, NoteOutputState state) {
  const auto* envelope = note.outputFor(type);
  return envelope && envelope->state == state;
}

std::string summaryText(const Note& note) {
  if (const auto* envelope = note.outputFor(NoteOutputType::summary)) {
    if (auto data = summaryData(*envelope)) return data->summary;
  }
  return {};
}

std::vector<TranscriptionSegment> transcriptSegments(const Note& note) {
  if (const auto* envelope = note.outputFor(NoteOutputType::transcript)) {
    if (auto data = transcriptionData(*envelope)) return std::move(data->segments);
  }
  return {};
}

// The totals over a transcript's segments the predicates below need, kept per stored payload: a
// payload never changes, and these run on every build of each screen that shows the note (a
// two-hour transcript is some 2,000 segments), for each card of the home list (hundreds of notes).
struct TranscriptTotals {
  std::size_t units = 0;  // UTF-16 units of the trimmed texts
  long long words = 0;    // words by defaultNoteWordCount
};

TranscriptTotals transcriptTotals(const Note& note) {
  const auto* envelope = note.outputFor(NoteOutputType::transcript);
  if (!envelope || !envelope->data) return {};
  struct Entry {
    std::weak_ptr<const Json> payload;
    TranscriptTotals totals;
  };
  // Keyed by the payload's address; the weak reference tells a payload made later at the same
  // address from the one counted. Entries of payloads gone are dropped as the map grows.
  thread_local std::unordered_map<const Json*, Entry> cache;
  // Size at which expired entries are swept. After a sweep it becomes twice the number of
  // survivors but at least 256: 200 left give 400, 100 left give 256. That keeps sweeps rare when
  // many payloads stay alive.
  thread_local std::size_t pruneAt = 256;
  const std::weak_ptr<const Json> payload = envelope->data->identity();
  const Json* key = &envelope->data->get();
  if (auto it = cache.find(key); it != cache.end()) {
    const Entry& e = it->second;
    // Neither side ordering before the other means both share one control block. The weak
    // reference keeps that block allocated, so a new payload can't match an old entry even at the
    // same address.
    if (!e.payload.expired() && !e.payload.owner_before(payload) && !payload.owner_before(e.payload)) return e.totals;
  }
  TranscriptTotals totals;
  for (const auto& s : transcriptSegments(note)) {
    totals.units += notes_text::utf16Length(notes_text::trim(s.text));
    totals.words += defaultNoteWordCount(s.text);
  }
  if (cache.size() >= pruneAt) {
    std::erase_if(cache, [](const auto& item) { return item.second.payload.expired(); });
    pruneAt = std::max<std::size_t>(256, cache.size() * 2);
  }
  // Overwrites a stale entry at the same address. Totals of zero are stored as well, so a payload
  // without usable segments isn't parsed again on this thread while its entry lasts.
  cache[key] = Entry{payload, totals};
  return totals;
}

// Searched for in the summary text as it stands, without lowercasing, so capitals and accents must
// match exactly.
constexpr std::array<std::string_view, 5> kProcessingFailurePhrases = {
    "couldn't process this audio file",
    "audio file could not be processed",
    "Audiodatei konnte nicht verarbeitet werden",
    "No se pudo procesar el archivo de audio",
    "n'a pas pu être traité",
};

// Entries here and in kNetworkPhrases must be lower case, because they are matched against text
// that has gone through lowerAscii.
constexpr std::array<std::string_view, 4> kNotNetworkPhrases = {"file is empty", "file not found", "does not exist",
                                                                 "unauthorized"};

constexpr std::array<std::string_view, 15> kNetworkPhrases = {
    "network", "timeout", "connection", "ssl",         "tls",       "-1200",                 "-13020",          "retry-limit-exceeded",
    "502",     "503",     "500",        "unavailable", "deadline",  "no address associated", "host not found",
};

bool nonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

// This function's address also acts as a marker: predicates given it as countWords can use the
// cached totals, whose word counts were made by this function.
int defaultNoteWordCount(std::string_view text) { return static_cast<int>(notes_text::countWords(text)); }

// A stored type wins over the transcript's error text. The text can yield just noAudioTrack,
// fileEmpty or unsupportedFormat: "Unsupported Codec" is lowercased and gives unsupportedFormat.
// Other types, such as uploadTimeout, must have been stored on the note.
std::optional<ProcessingErrorType> effectiveProcessingErrorType(const Note& note) {
  if (note.processingErrorType) return note.processingErrorType;
  const auto* transcript = note.outputFor(NoteOutputType::transcript);
  if (transcript && transcript->error) {
    std::string error = lowerAscii(*transcript->error);
    if (contains(error, "no audio")) return ProcessingErrorType::noAudioTrack;
    if (contains(error, "empty file")) return ProcessingErrorType::fileEmpty;
    if (contains(error, "unsupported format") || contains(error, "unsupported codec")) {
      return ProcessingErrorType::unsupportedFormat;
    }
  }
  return std::nullopt;
}

bool hasProcessingError(const Note& note) {
  if (note.isProcessingError) return true;
  if (effectiveProcessingErrorType(note)) return true;
  std::string summary = summaryText(note);
  if (summary.empty()) return false;
  return std::any_of(kProcessingFailurePhrases.begin(), kProcessingFailurePhrases.end(),
                     [&](std::string_view phrase) { return contains(summary, phrase); });
}

bool isNoteError(const Note& note) {
  return note.state == NoteState::error || hasProcessingError(note) ||
         outputInState(note, NoteOutputType::summary, NoteOutputState::error) ||
         outputInState(note, NoteOutputType::transcript, NoteOutputState::error);
}

bool hasCompletedOutputs(const Note& note) {
  return outputInState(note, NoteOutputType::summary, NoteOutputState::completed) &&
         outputInState(note, NoteOutputType::transcript, NoteOutputState::completed);
}

// Errors are ruled out first, so a failed note is never in progress. A shared-list placeholder
// then goes by its state alone. Other completed notes stay in progress until both summary and
// transcript outputs are completed, and any other state counts as in progress, archived included.
bool isNoteInProgress(const Note& note) {
  if (isNoteError(note)) return false;
  if (note.isSharedListPlaceholder) return note.state != NoteState::completed;
  if (note.state == NoteState::completed) return !hasCompletedOutputs(note);
  return true;
}

bool hasTranscriptError(const Note& note) {
  return outputInState(note, NoteOutputType::transcript, NoteOutputState::error);
}

// Both limits must be undershot: under 30 UTF-16 units of trimmed text and fewer than 3 words. Two
// words totalling 11 units are too short, two words totalling 35 are not. A failed note isn't
// filtered out, and without segments its zero totals give true, so callers check for errors
// themselves.
bool isTranscriptTooShort(const Note& note, WordCounter countWords) {
  if (note.input.as<NoteInput::Document>() || note.isSharedListPlaceholder) return false;
  if (isNoteInProgress(note)) return false;
  if (countWords == defaultNoteWordCount) {
    const TranscriptTotals totals = transcriptTotals(note);
    return totals.units < 30 && totals.words < 3;
  }
  auto segments = transcriptSegments(note);
  std::size_t units = 0;
  for (const auto& s : segments) units += notes_text::utf16Length(notes_text::trim(s.text));
  if (units >= 30) return false;
  long long words = 0;
  for (const auto& s : segments) words += countWords(s.text);
  return words < 3;
}

// The text measured depends on the input: typed content, a document's summary, or otherwise the
// transcript. 49 words are too few and 50 are enough; a missing summary or transcript counts as
// zero.
bool isContentTooShortForCustomization(const Note& note, WordCounter countWords) {
  if (isNoteInProgress(note)) return false;
  long long words = 0;
  if (const auto* text = note.input.as<NoteInput::Text>()) {
    words = countWords(text->content);
  } else if (note.input.as<NoteInput::Document>()) {
    words = countWords(summaryText(note));
  } else if (countWords == defaultNoteWordCount) {
    words = transcriptTotals(note).words;
  } else {
    for (const auto& s : transcriptSegments(note)) words += countWords(s.text);
  }
  return words < 50;
}

bool hasFirstNoteFriendlyError(const Note& note, WordCounter countWords) {
  if (auto type = effectiveProcessingErrorType(note)) {
    return *type == ProcessingErrorType::audioTooShort || *type == ProcessingErrorType::noSpeechDetected;
  }
  return !hasProcessingError(note) && outputInState(note, NoteOutputType::transcript, NoteOutputState::completed) &&
         isTranscriptTooShort(note, countWords);
}

// Reads the raw JSON and stops at the first segment with non-blank text, without building the
// segment list. The string check matters because get_ref throws on a value of another type.
bool hasExtractedText(const Note& note) {
  const auto* transcript = note.outputFor(NoteOutputType::transcript);
  if (!transcript || !transcript->data) return false;
  const Json& data = transcript->data->get();
  auto segments = data.find("segments");
  if (segments == data.end() || !segments->is_array()) return false;
  return std::any_of(segments->begin(), segments->end(), [](const Json& segment) {
    if (!segment.is_object()) return false;
    auto text = segment.find("text");
    return text != segment.end() && text->is_string() &&
           !notes_text::trim(text->get_ref<const std::string&>()).empty();
  });
}

bool isLiveFor(const Note& note, std::string_view userId) {
  return note.userId == userId && note.state != NoteState::archived;
}

bool isReadOnlyFor(const Note& note, const std::optional<std::string>& viewerUserId) {
  if (!nonEmpty(viewerUserId)) return false;
  return note.userId != *viewerUserId;
}

bool isRecoverableNetworkError(const std::optional<std::string>& errorText) {
  if (!nonEmpty(errorText)) return false;
  std::string text = lowerAscii(*errorText);
  // Takes precedence over the network phrases: "connection refused: unauthorized" contains
  // "connection" but returns false.
  if (std::any_of(kNotNetworkPhrases.begin(), kNotNetworkPhrases.end(), [&](auto p) { return contains(text, p); })) {
    return false;
  }
  return std::any_of(kNetworkPhrases.begin(), kNetworkPhrases.end(), [&](auto p) { return contains(text, p); });
}

bool isNoteRetryable(const Note& note) {
  if (note.processingErrorType == ProcessingErrorType::uploadTimeout) return true;
  return isRecoverableNetworkError(note.error);
}

// Needs a transcript in the error state plus a stored remote location. A transcript error such as
// "no audio" already counts as a processing error and returns false at the first check.
bool canReprocessFromServerCopy(const Note& note) {
  if (hasProcessingError(note)) return false;
  if (!hasTranscriptError(note)) return false;
  if (const auto* a = note.input.as<NoteInput::AudioRecording>()) return nonEmpty(a->externalPath);
  if (const auto* d = note.input.as<NoteInput::Document>()) return nonEmpty(d->externalPath);
  if (const auto* p = note.input.as<NoteInput::PodcastEpisode>()) return !p->audioUrl.empty();
  if (const auto* m = note.input.as<NoteInput::MeetingRecording>()) return !m->audioUrl.empty();
  return false;
}

// Never true together with canReprocessFromServerCopy, since uploadTimeout is itself a processing
// error. It also asks for the reverse: a local path and no external one yet.
bool canRetryUploadFromLocalFile(const Note& note) {
  if (effectiveProcessingErrorType(note) != ProcessingErrorType::uploadTimeout) return false;
  if (const auto* a = note.input.as<NoteInput::AudioRecording>()) {
    return !a->localPath.empty() && !nonEmpty(a->externalPath);
  }
  if (const auto* d = note.input.as<NoteInput::Document>()) {
    return !d->localPath.empty() && !nonEmpty(d->externalPath);
  }
  return false;
}

bool retryMayArchiveNote(const Note& note) {
  auto type = effectiveProcessingErrorType(note);
  if (!type) return false;
  switch (*type) {
    case ProcessingErrorType::audioTooShort:
    case ProcessingErrorType::noSpeechDetected:
    case ProcessingErrorType::noReadableTextFound:
    case ProcessingErrorType::fileEmpty:
    case ProcessingErrorType::noAudioTrack:
      return true;
    // A type added later lands here and gives false until it is listed above.
    default:
      return false;
  }
}

}  // namespace tess::app
