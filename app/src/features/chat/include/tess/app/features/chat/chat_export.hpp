#pragma once
// The conversation with a note as text to share: plain, Markdown, or Markdown for the PDF writer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tess/app/features/chat/chat_models.hpp"

namespace tess::app {

enum class ChatExportFormat { plainText, markdown, pdf };
// "plainText", "markdown", "pdf": the value of the analytics parameter "export_format".
const char* chatExportFormatName(ChatExportFormat format);

// Each is empty for no messages; `now` is the local time written as the export's date.
std::string exportChatAsPlainText(const std::vector<CrossNoteChatMessageView>& messages,
                                  const std::optional<std::string>& title, const DateTime& now);
std::string exportChatAsMarkdown(const std::vector<CrossNoteChatMessageView>& messages,
                                 const std::optional<std::string>& title, const DateTime& now);
std::string exportChatForPdf(const std::vector<CrossNoteChatMessageView>& messages, const std::optional<std::string>& title,
                             const DateTime& now);

// A time written for a skeleton of date fields ("yMMMd", "yMMMMd", "yMMMdjm") in the order and
// punctuation of the interface locale: "Mar 3, 2025" in English, "3. März 2025" in German.
std::string chatLocaleDateText(const DateTime& time, const std::string& skeleton);

class AppLocalizations;
// The nine prompts of the chat with one note, in the order for the note's input kind ("audio_recording",
// "document", ...; none while the note has not loaded).
std::vector<std::string> orderedNoteChatSuggestions(const AppLocalizations& l, const std::optional<std::string>& inputKind);

// The note's summary with an answer appended: the summary without trailing blanks, an empty line,
// the trimmed answer; the answer alone for an empty summary.
std::string summaryWithAnswer(const std::string& summary, const std::string& answer);

// Whether an answer may replace the note's transcript: only a completed transcript, and with the
// speaker view on (`speakerFlag`) for a note with an audio source, not while its completed
// speaker transcript has segments that the plain one would no longer match.
struct Note;
bool noteChatCanReplaceTranscript(const Note* note, bool speakerFlag);

// The passage of a note at a cited moment: from its completed speaker transcript when the speaker
// view is on (`speakerFlag`) and the note has an audio source, else from its completed transcript.
// A citation that names a transcript chunk (`citesChunk`) cites the transcript's own segment:
// its words and its start, with the speaker who says them when the speaker view applies.
struct CitationQuote;
std::optional<CitationQuote> resolveQuoteForNote(const Note& note, bool speakerFlag, double timeSec, bool citesChunk = false);

// "chat_" + title (or "export") + "_" + milliseconds + ".pdf", every character but ASCII letters,
// digits, "_", "-" and "." replaced by "_".
std::string chatExportFileName(const std::optional<std::string>& title, std::int64_t millis);

}  // namespace tess::app
