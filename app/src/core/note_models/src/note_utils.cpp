/*
 * Classifies a note by its input and document content type, derives icons, audio sources and
 * durations from it, and builds the text used as chat context. The helpers ask the note's input
 * for one alternative at a time through a pointer that is null when the note holds another kind,
 * so a kind with no branch falls through to the final return. Error and length checks come from
 * the note predicates.
 */
#include "tess/app/core/note_models/note_utils.hpp"

#include <nlohmann/json.hpp>

#include "tess/app/core/records/json_fields.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"
#include "text_utils.hpp"

namespace tess::app {

namespace {

constexpr std::string_view kPdf = "application/pdf";
constexpr std::string_view kTxt = "text/plain";
constexpr std::string_view kDocx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

constexpr EnumTable<NoteExportType, 7> kExportNames{{
    {NoteExportType::audio, "audio"},
    {NoteExportType::docx, "docx"},
    {NoteExportType::email, "email"},
    {NoteExportType::emailToSelf, "emailToSelf"},
    {NoteExportType::markdown, "markdown"},
    {NoteExportType::pdf, "pdf"},
    {NoteExportType::text, "text"},
}};

std::optional<std::string> documentContentType(const Note& note) {
  if (const auto* d = note.input.as<NoteInput::Document>()) return d->contentType;
  return std::nullopt;
}

// Compares the whole string, so a content type with a parameter, such as "text/plain;
// charset=utf-8", doesn't match kTxt.
bool hasContentType(const Note& note, std::string_view type) {
  auto contentType = documentContentType(note);
  return contentType && *contentType == type;
}

}  // namespace

std::string_view memberName(NoteExportType value) { return kExportNames.toWire(value); }

bool NoteUtils::isDocumentNote(const Note& note) { return note.input.as<NoteInput::Document>() != nullptr; }
bool NoteUtils::isTextNote(const Note& note) { return note.input.as<NoteInput::Text>() != nullptr; }
bool NoteUtils::isImageNote(const Note& note) {
  auto contentType = documentContentType(note);
  // rfind with position 0 can match only at the start, which makes this a prefix test: image/png
  // passes.
  return contentType && contentType->rfind("image/", 0) == 0;
}
bool NoteUtils::isPdfNote(const Note& note) { return hasContentType(note, kPdf); }
bool NoteUtils::isTxtNote(const Note& note) { return hasContentType(note, kTxt); }
bool NoteUtils::isDocxNote(const Note& note) { return hasContentType(note, kDocx); }
bool NoteUtils::isTextExtractableDocument(const Note& note) {
  return isPdfNote(note) || isTxtNote(note) || isDocxNote(note);
}

// A document whose content type is none of the excluded ones can pass, because
// isTranscriptTooShort returns false for documents. So can a note still in progress that already
// has some text.
bool NoteUtils::hasTranslatableTranscript(const Note& note) {
  return hasExtractedText(note) && !isTextExtractableDocument(note) && !isImageNote(note) && !isTextNote(note) &&
         !hasProcessingError(note) && !isTranscriptTooShort(note);
}

std::optional<std::string> NoteUtils::getExternalPath(const Note& note) {
  if (const auto* d = note.input.as<NoteInput::Document>()) return d->externalPath;
  return std::nullopt;
}

// The returned views point to string literals, so they stay valid for the life of the program. An
// unrecognised type gets the file-text icon.
std::string_view NoteUtils::iconForNoteType(std::string_view noteType) {
  if (noteType == "audio_recording") return "assets/icons/phosphor/regular/microphone.svg";
  if (noteType == "youtube_video_link") return "assets/icons/phosphor/fill/play.svg";
  if (noteType == "document") return "assets/icons/phosphor/regular/article.svg";
  if (noteType == "podcast_episode") return "assets/icons/phosphor/regular/headphones.svg";
  if (noteType == "meeting_recording") return "assets/icons/phosphor/regular/video-camera.svg";
  return "assets/icons/phosphor/regular/file-text.svg";
}

// An empty stored address becomes nullopt, so callers need test only for a value. YoutubeVideoLink
// and VideoLink inputs have no branch and give nullopt, which makes isDiarizationEnabledForInput
// false for them.
std::optional<std::string> audioSourceUrl(const Note& note) {
  if (const auto* a = note.input.as<NoteInput::AudioRecording>()) {
    return a->externalPath && !a->externalPath->empty() ? a->externalPath : std::nullopt;
  }
  if (const auto* p = note.input.as<NoteInput::PodcastEpisode>()) {
    return p->audioUrl.empty() ? std::nullopt : std::optional(p->audioUrl);
  }
  if (const auto* m = note.input.as<NoteInput::MeetingRecording>()) {
    return m->audioUrl.empty() ? std::nullopt : std::optional(m->audioUrl);
  }
  return std::nullopt;
}

bool isDiarizationEnabledForInput(const Note& note) { return audioSourceUrl(note).has_value(); }

// An unknown duration is not short: 119 gives true, while 120 or a missing value gives false.
bool isShortAudio(const Note& note) {
  if (const auto* a = note.input.as<NoteInput::AudioRecording>()) return a->durationSeconds && *a->durationSeconds < 120;
  if (const auto* p = note.input.as<NoteInput::PodcastEpisode>()) return p->duration && p->duration->count() < 120;
  if (const auto* m = note.input.as<NoteInput::MeetingRecording>()) return m->duration && m->duration->count() < 120;
  return false;
}

// Zero stands for a missing duration as well as for an input without audio, so callers can't take
// it as a measured length.
double noteAudioDurationSecs(const Note& note) {
  if (const auto* a = note.input.as<NoteInput::AudioRecording>()) return static_cast<double>(a->durationSeconds.value_or(0));
  if (const auto* y = note.input.as<NoteInput::YoutubeVideoLink>()) return static_cast<double>(y->durationSeconds.value_or(0));
  if (const auto* v = note.input.as<NoteInput::VideoLink>()) return static_cast<double>(v->durationSeconds.value_or(0));
  if (const auto* p = note.input.as<NoteInput::PodcastEpisode>()) return p->duration ? static_cast<double>(p->duration->count()) : 0.0;
  if (const auto* m = note.input.as<NoteInput::MeetingRecording>()) return m->duration ? static_cast<double>(m->duration->count()) : 0.0;
  return 0.0;
}

// Uses only outputs in the completed state, so a failed or unfinished summary or transcript is
// left out, and with neither the result is empty. Summary A with segments x and y gives a
// "Summary:" heading, A, a blank line, then a "Transcript:" heading with x and y on separate
// lines.
std::string getChatContext(const Note& note) {
  std::optional<std::string> summary;
  if (const auto* envelope = note.outputFor(NoteOutputType::summary); envelope && envelope->state == NoteOutputState::completed) {
    if (auto data = summaryData(*envelope)) summary = data->summary;
  }
  std::optional<std::string> transcript;
  if (const auto* envelope = note.outputFor(NoteOutputType::transcript); envelope && envelope->state == NoteOutputState::completed) {
    if (auto data = transcriptionData(*envelope); data && !data->segments.empty()) {
      std::string joined;
      for (std::size_t i = 0; i < data->segments.size(); ++i) {
        if (i > 0) joined += " \n";
        joined += data->segments[i].text;
      }
      transcript = std::move(joined);
    }
  }
  std::string text;
  if (summary && !summary->empty()) text += "Summary:\n" + *summary + "\n\n";
  if (transcript && !transcript->empty()) text += "Transcript:\n" + *transcript + "\n";
  // Removes the newlines that end each section, so the text has no trailing blank line whichever
  // section came last.
  return std::string(notes_text::trim(text));
}

}  // namespace tess::app
