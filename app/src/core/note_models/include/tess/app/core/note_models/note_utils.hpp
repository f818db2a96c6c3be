#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tess/app/core/note_models/note.hpp"

namespace tess::app {

// The kinds of export and sending offered for a note; the member names are what analytics carry.
enum class NoteExportType { audio, docx, email, emailToSelf, markdown, pdf, text };
std::string_view memberName(NoteExportType value);

// Facts that follow from a note's input kind.
struct NoteUtils {
  static bool isDocumentNote(const Note& note);
  static bool isTextNote(const Note& note);
  static bool isImageNote(const Note& note);
  static bool isPdfNote(const Note& note);
  static bool isTxtNote(const Note& note);
  static bool isDocxNote(const Note& note);
  static bool isTextExtractableDocument(const Note& note);
  static bool hasTranslatableTranscript(const Note& note);
  static std::optional<std::string> getExternalPath(const Note& note);
  // The icon asset of an input kind's wire string.
  static std::string_view iconForNoteType(std::string_view noteType);
};

// Where the note's audio can be fetched, or none.
std::optional<std::string> audioSourceUrl(const Note& note);
// Speaker separation is offered only for notes with fetchable audio.
bool isDiarizationEnabledForInput(const Note& note);
// The note's audio is known to last under 120 seconds.
bool isShortAudio(const Note& note);
// The text a chat about the note starts from: "Summary:" and "Transcript:" sections, trimmed.
std::string getChatContext(const Note& note);
// The length of the note's audio in seconds (0 when unknown or without audio).
double noteAudioDurationSecs(const Note& note);

}  // namespace tess::app
