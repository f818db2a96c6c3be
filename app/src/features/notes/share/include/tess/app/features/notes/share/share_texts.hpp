#pragma once
// The text each note output is shared as: transcript and speaker lines with their times, to-do
// marks, the language that goes with it, and Markdown turned into plain text.
#include <optional>
#include <string>
#include <vector>

namespace tess::app {

class AppLocalizations;
struct BaseOutputData;
struct TranscriptionSegment;
struct DiarizationSegment;
enum class NoteOutputType;

// What shapes a shared text besides the output itself.
struct ShareTextOptions {
  bool hideTimestamps = false;
  bool hideSpeakers = false;
  // Replace the output's own segments (a translation on screen) when given.
  std::optional<std::vector<TranscriptionSegment>> transcriptSegments;
  std::optional<std::vector<DiarizationSegment>> diarizationSegments;
};

// Whole minutes and two-digit seconds ("62:05"); no hour part.
std::string formatShareTime(double seconds);

// The trimmed name when it is not blank; "SPEAKER_<n>" becomes "Speaker <n+1>"; else the id.
std::string formatSpeakerName(const AppLocalizations& l10n, const std::string& speakerId,
                              const std::optional<std::string>& speakerName);

// "Name: text (0:00 - 0:05)" without the parts the options hide.
std::string formatDiarizationLine(const AppLocalizations& l10n, const DiarizationSegment& segment, bool hideSpeakers,
                                  bool hideTimestamps);

// The text of one output kind; none for kinds without a text, a missing envelope or payload.
std::optional<std::string> shareTextOf(const BaseOutputData* output, NoteOutputType kind, const AppLocalizations& l10n,
                                       const ShareTextOptions& options);

// The language code of the output's payload, or none.
std::optional<std::string> shareLanguageCodeOf(const BaseOutputData* output, NoteOutputType kind);

// CommonMark rendered, tags removed and character references decoded: the line breaks the
// renderer writes between blocks stay.
std::string markdownToPlainText(const std::string& markdown);

// Plain text written as Markdown that reads back as the same text: every ASCII punctuation mark is
// escaped, a line break inside a paragraph stays a line break, and leading spaces are kept.
std::string plainTextAsMarkdown(const std::string& text);

}  // namespace tess::app
