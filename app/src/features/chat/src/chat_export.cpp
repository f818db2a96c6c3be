/*
 * Turns a list of chat messages into export text and gathers small pure helpers the chat screens
 * need around it. Both text formats read the calendar fields of the export time through one helper
 * and label messages "You" or "AI" by role. The Markdown and PDF exports share a single builder
 * and differ only in the bold marks. The remaining functions order prompt suggestions, join an
 * answer to a summary, decide whether a transcript may be replaced, and find the quote behind a
 * cited moment. That last one prefers transcript or speaker segments depending on what the
 * citation points at.
 */
#include "tess/app/features/chat/chat_export.hpp"
#include "tess/app/features/chat/chat_citations.hpp"

#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_utils.hpp"

#include <cctype>
#include <map>
#include <memory>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/l10n/app_localizations.hpp"

namespace tess::app {

namespace {

struct ChatExportDate {
  int year = 0, month = 1, day = 1, hour = 0, minute = 0;
};

// The calendar fields of a local time, from its wall-clock text.
ChatExportDate chatExportDateOf(const DateTime& now) {
  // The fields are cut at fixed offsets, so this relies on a four-digit year and zero-padded
  // parts: "2024-03-07T14:05:09.000" gives month 3 from offset 5 and hour 14 from offset 11.
  // std::stoi throws if a slice holds no digits.
  const std::string iso = now.toLocal().toIso8601String();  // "YYYY-MM-DDTHH:MM:SS.mmm"
  ChatExportDate d;
  d.year = std::stoi(iso.substr(0, 4));
  d.month = std::stoi(iso.substr(5, 2));
  d.day = std::stoi(iso.substr(8, 2));
  d.hour = std::stoi(iso.substr(11, 2));
  d.minute = std::stoi(iso.substr(14, 2));
  return d;
}

const char* const kChatMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

std::string chatExportTrimmed(const std::string& text) { return chatTrim(text); }

std::string markdownExport(const std::vector<CrossNoteChatMessageView>& messages, const std::optional<std::string>& title,
                           const DateTime& now, bool bold) {
  // A chat without messages exports as an empty string rather than as a lone header, so callers
  // can test the result for emptiness.
  if (messages.empty()) return "";
  const ChatExportDate d = chatExportDateOf(now);
  std::string out = (title ? "# Chat: " + *title : std::string("# Chat Export")) + "\n\n";
  // Months count from 1 and the name table from 0, hence the minus one: month 3 reads index 2,
  // "March".
  out += "*Exported on " + std::string(kChatMonths[d.month - 1]) + " " + std::to_string(d.day) + ", " + std::to_string(d.year) + "*\n";
  out += "\n---\n\n";
  for (const auto& m : messages) {
    // Every role other than "user" is labelled as the AI.
    const std::string label = m.role == "user" ? "You" : "AI";
    out += "### " + (bold ? "**" + label + "**" : label) + "\n\n" + m.content + "\n\n";
  }
  // Each message ends with a blank line; trimming drops the one after the last message, along with
  // blanks at the end of that message.
  return chatExportTrimmed(out);
}

}  // namespace

// Asks ICU for the locale's own arrangement of the fields named in the skeleton, then formats with
// that pattern. If ICU reports a failure at either step, the date falls back to the fixed form
// yyyy-MM-dd.
std::string chatLocaleDateText(const DateTime& time, const std::string& skeleton) {
  UErrorCode status = U_ZERO_ERROR;
  const std::string localeName = defaultDateLocale();
  const icu::Locale locale(localeName.c_str());
  std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
  icu::UnicodeString best;
  // The generator may be null after a failed createInstance, so it is used only on success; the
  // failed status then carries on to the check below.
  if (U_SUCCESS(status)) best = generator->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
  if (U_FAILURE(status)) return format(time, "yyyy-MM-dd");
  std::string pattern;
  best.toUTF8String(pattern);
  return format(time, pattern);
}

const char* chatExportFormatName(ChatExportFormat format) {
  switch (format) {
    case ChatExportFormat::plainText: return "plainText";
    case ChatExportFormat::markdown: return "markdown";
    case ChatExportFormat::pdf: return "pdf";
  }
  // Reached only by a value outside the enumerators, for instance one cast from an integer.
  return "plainText";
}

std::string exportChatAsPlainText(const std::vector<CrossNoteChatMessageView>& messages,
                                  const std::optional<std::string>& title, const DateTime& now) {
  if (messages.empty()) return "";
  const ChatExportDate d = chatExportDateOf(now);
  // Converts to a 12-hour clock in which 0 and 12 both show as 12: hour 0 is 12 AM, 12 is 12 PM
  // and 13 is 1 PM.
  const int hour12 = d.hour % 12 == 0 ? 12 : d.hour % 12;
  const std::string minute = (d.minute < 10 ? "0" : "") + std::to_string(d.minute);
  std::string out = (title ? "Chat: " + *title : std::string("Chat Export")) + "\n";
  out += "Exported: " + std::string(kChatMonths[d.month - 1]).substr(0, 3) + " " + std::to_string(d.day) + ", " +
         std::to_string(d.year) + " " + std::to_string(hour12) + ":" + minute + " " + (d.hour < 12 ? "AM" : "PM") + "\n";
  out += std::string(40, '=') + "\n\n";
  for (const auto& m : messages) out += "[" + std::string(m.role == "user" ? "You" : "AI") + "]:\n" + m.content + "\n\n";
  return chatExportTrimmed(out);
}

std::string exportChatAsMarkdown(const std::vector<CrossNoteChatMessageView>& messages,
                                 const std::optional<std::string>& title, const DateTime& now) {
  return markdownExport(messages, title, now, true);
}

std::string exportChatForPdf(const std::vector<CrossNoteChatMessageView>& messages, const std::optional<std::string>& title,
                             const DateTime& now) {
  return markdownExport(messages, title, now, false);
}

std::vector<std::string> orderedNoteChatSuggestions(const AppLocalizations& l, const std::optional<std::string>& inputKind) {
  // Keys are local shorthand that the order lists below refer to. Each list must name all nine
  // keys once, because a missing key silently drops a suggestion and an unknown one makes texts.at
  // throw.
  const std::map<std::string, std::string> texts{
      {"T", l.chat_suggestion_v2_todoList()},       {"K", l.chat_suggestion_v2_keyPoints()},
      {"SS", l.chat_suggestion_v2_summaryShort()},  {"SL", l.chat_suggestion_v2_summaryLong()},
      {"MM", l.chat_suggestion_v2_meetingMinutes()}, {"SO", l.chat_suggestion_v2_soap()},
      {"D", l.chat_suggestion_v2_deadlines()},      {"Q", l.chat_suggestion_v2_quizMe()},
      {"F", l.chat_suggestion_v2_flashcards()}};
  const std::string kind = inputKind.value_or("");
  // This order stands when the input kind is absent or matches none of the cases below.
  std::vector<const char*> order{"K", "T", "Q", "SS", "SL", "F", "MM", "SO", "D"};
  if (kind == "meeting_recording") order = {"T", "MM", "D", "K", "SS", "SL", "SO", "Q", "F"};
  if (kind == "audio_recording") order = {"Q", "F", "K", "SS", "SL", "T", "MM", "SO", "D"};
  if (kind == "document") order = {"K", "SS", "MM", "SL", "T", "Q", "F", "SO", "D"};
  if (kind == "youtube_video_link" || kind == "video_link") order = {"K", "SS", "Q", "SL", "F", "T", "MM", "SO", "D"};
  if (kind == "podcast_episode") order = {"K", "Q", "F", "SS", "SL", "T", "MM", "SO", "D"};
  std::vector<std::string> out;
  for (const char* k : order) out.push_back(texts.at(k));
  return out;
}

std::string summaryWithAnswer(const std::string& summary, const std::string& answer) {
  std::string head = summary;
  // For a summary made only of blanks, find_last_not_of returns npos, and npos + 1 wraps to 0, so
  // the whole string is erased. Leading blanks of a real summary are kept.
  head.erase(head.find_last_not_of(" \t\r\n\f\v") + 1);
  if (head.find_first_not_of(" \t\r\n\f\v") == std::string::npos) return chatTrim(answer);
  return head + "\n\n" + chatTrim(answer);
}

// A completed transcript is required. With speaker view in use, completed speaker data that holds
// at least one segment blocks the replacement.
bool noteChatCanReplaceTranscript(const Note* note, bool speakerFlag) {
  if (!note) return false;
  const BaseOutputData* transcript = note->outputFor(NoteOutputType::transcript);
  if (!transcript || transcript->state != NoteOutputState::completed) return false;
  if (speakerFlag && isDiarizationEnabledForInput(*note)) {
    const BaseOutputData* speakers = note->outputFor(NoteOutputType::diarization);
    if (speakers && speakers->state == NoteOutputState::completed && speakers->data) {
      const auto& data = speakers->data->get();
      if (data.is_object() && data.contains("segments") && data["segments"].is_array()) return data["segments"].empty();
    }
  }
  // Speaker data that is absent, unfinished or without a "segments" array does not block the
  // replacement.
  return true;
}

std::optional<CitationQuote> resolveQuoteForNote(const Note& note, bool speakerFlag, double timeSec, bool citesChunk) {
  // Yields the JSON of an output only when it is completed and has data, otherwise nullptr. The
  // pointer is borrowed and is used only within this call.
  auto completed = [&note](NoteOutputType type) -> const nlohmann::ordered_json* {
    const BaseOutputData* out = note.outputFor(type);
    return out && out->state == NoteOutputState::completed && out->data ? &out->data->get() : nullptr;
  };
  const nlohmann::ordered_json* speakers =
      speakerFlag && isDiarizationEnabledForInput(note) ? completed(NoteOutputType::diarization) : nullptr;
  const nlohmann::ordered_json* transcript = completed(NoteOutputType::transcript);
  // The chunk was cut from the transcript: the speaker view's segments are cut elsewhere, and the
  // one around the moment starts earlier with other words.
  if (citesChunk && transcript) {
    if (auto quote = resolveCitationQuote(timeSec, nullptr, transcript)) {
      // The speaker is looked up at the start of the quote found, not at the cited time, so the
      // name belongs to the words shown. Only the speaker fields are copied; text and times stay
      // those of the transcript.
      if (speakers)
        if (auto said = resolveCitationQuote(quote->startSec, speakers, nullptr)) {
          quote->speaker = said->speaker;
          quote->speakerName = said->speakerName;
        }
      return quote;
    }
  }
  // Also reached when a chunk citation found no quote in the transcript. Speaker segments are
  // tried first here, and the transcript is the last resort.
  if (speakers)
    if (auto quote = resolveCitationQuote(timeSec, speakers, nullptr)) return quote;
  if (transcript) return resolveCitationQuote(timeSec, nullptr, transcript);
  return std::nullopt;
}

std::string chatExportFileName(const std::optional<std::string>& title, std::int64_t millis) {
  std::string name = "chat_" + title.value_or("export") + "_" + std::to_string(millis) + ".pdf";
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Replacement works byte by byte, so title "Q&A 1" with millis 5 becomes "chat_Q_A_1_5.pdf",
    // and a two-byte UTF-8 letter becomes two underscores. The unsigned value matters because
    // std::isalnum is undefined for negative arguments, and the 0x80 bound keeps the result ASCII
    // in any C locale.
    if (!(u < 0x80 && (std::isalnum(u) || c == '_' || c == '-' || c == '.'))) c = '_';
  }
  return name;
}

}  // namespace tess::app
