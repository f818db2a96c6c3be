/*
 * Turns a note output into text that can be shared, and converts between Markdown and plain text.
 * shareTextOf and shareLanguageCodeOf are the guarded entry points: they reject a missing payload,
 * hand over to a switch on the output kind, and turn an exception into an empty result. Transcript
 * and diarization text is built line by line with the time and speaker formatters. The functions
 * keep no changing state between calls, so they can be called in any order.
 */
#include "tess/app/features/notes/share/share_texts.hpp"

#include <cctype>

#include <cmath>
#include <cstdlib>
#include "tess/runtime/markdown_budget.hpp"
#include "tess/runtime/regex.hpp"

#include <cmark-gfm.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/records/json_fields.hpp"
#include "tess/app/core/note_models/audio_payloads.hpp"
#include "tess/app/core/note_models/learning_payloads.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"
#include "tess/app/l10n/app_localizations.hpp"

namespace tess::app {

namespace {

// Strips ASCII whitespace at both ends. The npos check must come first, since substr would throw
// on text that is blank throughout.
std::string shareTextTrim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

std::string joinShareLines(const std::vector<std::string>& lines, const char* separator) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += separator;
    out += lines[i];
  }
  return out;
}

// Appends one code point as UTF-8, with the lead byte telling the length and six bits in each
// following byte. For example 0x20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, unsigned long cp) {
  // Zero, surrogates and values past the Unicode range have no usable encoding here, so they
  // become the replacement character U+FFFD.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// The renderer writes only these references (and decodes every other one itself).
std::string decodeHtmlReferences(const std::string& in) {
  // The input is read once and decoded output is not scanned again, so "&amp;lt;" gives the text
  // "&lt;" and not "<".
  static const std::pair<const char*, const char*> named[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&nbsp;", "\xC2\xA0"}};
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    if (in[i] != '&') {
      out += in[i++];
      continue;
    }
    bool done = false;
    for (const auto& [ref, text] : named) {
      if (in.compare(i, std::char_traits<char>::length(ref), ref) == 0) {
        out += text;
        i += std::char_traits<char>::length(ref);
        done = true;
        break;
      }
    }
    if (!done && i + 2 < in.size() && in[i + 1] == '#') {
      const auto semi = in.find(';', i);
      // The length limit leaves at most eight characters between "#" and ";", so the number cannot
      // overflow unsigned long, even where that has 32 bits.
      if (semi != std::string::npos && semi - i <= 10) {
        const bool hex = in[i + 2] == 'x' || in[i + 2] == 'X';
        const std::string digits = in.substr(i + (hex ? 3 : 2), semi - i - (hex ? 3 : 2));
        char* end = nullptr;
        const unsigned long cp = digits.empty() ? 0 : std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
        // The conversion has to consume every character up to the semicolon. "&#12a;" stops at the
        // "a" and stays in the text as written.
        if (!digits.empty() && end && *end == '\0') {
          appendUtf8(out, cp);
          i = semi + 1;
          done = true;
        }
      }
    }
    // An ampersand that starts no known reference is copied as it is, and scanning goes on with
    // the next character.
    if (!done) out += in[i++];
  }
  return out;
}

std::string transcriptLine(const TranscriptionSegment& s, bool hideTimestamps) {
  if (hideTimestamps) return s.text;
  return "[" + formatShareTime(s.start.toDouble()) + "] " + s.text;
}

}  // namespace

// Formats seconds as minutes and two-digit seconds, rounding down: 125.7 gives "2:05". There is no
// hour field, so 3725 gives "62:05". Negative, infinite and NaN input all give "0:00".
std::string formatShareTime(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  const auto minutes = static_cast<long long>(std::floor(seconds / 60));
  const auto rest = static_cast<int>(std::floor(std::fmod(seconds, 60.0)));
  return std::to_string(minutes) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

// A name that is not blank wins. Otherwise a numbered id becomes the localized prefix and a count
// from one, so "SPEAKER_00" ends in " 1". Other ids are returned unchanged.
std::string formatSpeakerName(const AppLocalizations& l10n, const std::string& speakerId,
                              const std::optional<std::string>& speakerName) {
  if (speakerName) {
    std::string trimmed = shareTextTrim(*speakerName);
    if (!trimmed.empty()) return trimmed;
  }
  static const std::string prefix = "SPEAKER_";
  if (speakerId.rfind(prefix, 0) == 0) {
    const std::string rest = speakerId.substr(prefix.size());
    // The whole rest must be a number, because stoll alone would accept "3abc" and drop the
    // letters.
    static const std::regex whole("^[+-]?[0-9]+$");
    if (std::regex_match(rest, whole)) {
      // stoll throws when the digits exceed long long; the raw id is then used instead.
      try {
        return l10n.diarization_speakerPrefix() + " " + std::to_string(std::stoll(rest) + 1);
      } catch (const std::exception&) {
      }
    }
  }
  return speakerId;
}

// With nothing hidden the line reads like "Ann: Hello (0:05 - 0:09)". Each flag removes only its
// own part.
std::string formatDiarizationLine(const AppLocalizations& l10n, const DiarizationSegment& segment, bool hideSpeakers,
                                  bool hideTimestamps) {
  std::string line;
  if (!hideSpeakers) line = formatSpeakerName(l10n, segment.speaker, segment.speakerName) + ": ";
  line += segment.text;
  if (!hideTimestamps) line += " (" + formatShareTime(segment.start) + " - " + formatShareTime(segment.end) + ")";
  return line;
}

namespace {

// Expects output and its data to be non-null, which shareTextOf checks beforehand. Kinds without a
// case here have no shareable text and give nullopt.
std::optional<std::string> readShareText(const BaseOutputData* output, NoteOutputType kind, const AppLocalizations& l10n,
                                         const ShareTextOptions& options) {
  switch (kind) {
    case NoteOutputType::summary: {
      auto d = summaryData(*output);
      return d ? std::optional(d->summary) : std::nullopt;
    }
    case NoteOutputType::transcript: {
      std::optional<TranscriptionData> d;
      // Segments passed in the options replace the stored ones, and the payload is then not parsed
      // at all, so it cannot make the call fail.
      if (!options.transcriptSegments) {
        d = transcriptionData(*output);
        if (!d) return std::nullopt;
      }
      // This reference may point into d, which is why d is declared outside the if block and must
      // live until the lines are built. An empty list gives an empty string, not nullopt.
      const auto& segments = options.transcriptSegments ? *options.transcriptSegments : d->segments;
      std::vector<std::string> lines;
      for (const auto& s : segments) lines.push_back(transcriptLine(s, options.hideTimestamps));
      return joinShareLines(lines, "\n\n");
    }
    case NoteOutputType::diarization: {
      std::optional<DiarizationData> d;
      if (!options.diarizationSegments) {
        d = diarizationData(*output);
        if (!d) return std::nullopt;
      }
      const auto& segments = options.diarizationSegments ? *options.diarizationSegments : d->segments;
      std::vector<std::string> lines;
      for (const auto& s : segments)
        lines.push_back(formatDiarizationLine(l10n, s, options.hideSpeakers, options.hideTimestamps));
      return joinShareLines(lines, "\n\n");
    }
    case NoteOutputType::todolist: {
      auto d = todolistData(*output);
      if (!d) return std::nullopt;
      std::vector<std::string> lines;
      for (const auto& item : d->items) lines.push_back(std::string(item.completed ? "\xE2\x9C\x93" : "\xE2\x97\x8B") + " " + item.task);
      return joinShareLines(lines, "\n");
    }
    case NoteOutputType::email: {
      auto d = emailData(*output);
      return d ? std::optional(d->body) : std::nullopt;
    }
    case NoteOutputType::keynotes: {
      auto d = keynotesData(*output);
      return d ? std::optional(d->content) : std::nullopt;
    }
    case NoteOutputType::templates: {
      const auto& map = output->data->get();
      // The key is checked before it is read, because operator[] on a const JSON object must not
      // be used with a missing key.
      if (map.is_object() && map.contains("summary") && map["summary"].is_string()) return map["summary"].get<std::string>();
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

// Covers more kinds than readShareText: flashcards, quizzes and podcasts have a language but no
// text there. Segments from the share options play no part here, so the stored payload must be
// readable.
std::optional<std::string> readShareLanguage(const BaseOutputData* output, NoteOutputType kind) {
  switch (kind) {
    case NoteOutputType::summary: {
      auto d = summaryData(*output);
      return d ? d->language : std::nullopt;
    }
    case NoteOutputType::transcript: {
      auto d = transcriptionData(*output);
      return d ? d->language : std::nullopt;
    }
    case NoteOutputType::flashcards: {
      auto d = flashcardData(*output);
      return d ? d->language : std::nullopt;
    }
    case NoteOutputType::quiz: {
      auto d = quizData(*output);
      return d ? d->language : std::nullopt;
    }
    case NoteOutputType::email: {
      auto d = emailData(*output);
      return d ? d->language : std::nullopt;
    }
    case NoteOutputType::keynotes: {
      auto d = keynotesData(*output);
      return d ? d->language : std::nullopt;
    }
    case NoteOutputType::todolist: {
      auto d = todolistData(*output);
      return d ? d->language : std::nullopt;
    }
    case NoteOutputType::diarization: {
      auto d = diarizationData(*output);
      return d ? std::optional(d->language) : std::nullopt;
    }
    case NoteOutputType::summaryPodcast: {
      auto d = summaryPodcastData(*output);
      return d ? d->language : std::nullopt;
    }
    case NoteOutputType::templates: {
      const auto& map = output->data->get();
      if (map.is_object() && map.contains("language") && map["language"].is_string()) return map["language"].get<std::string>();
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

// A payload that cannot be read gives no text (and no language).
std::optional<std::string> shareTextOf(const BaseOutputData* output, NoteOutputType kind, const AppLocalizations& l10n,
                                       const ShareTextOptions& options) {
  // The readers dereference both pointers without checking, so this test has to stay ahead of
  // them.
  if (!output || !output->data) return std::nullopt;
  try {
    return readShareText(output, kind, l10n, options);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> shareLanguageCodeOf(const BaseOutputData* output, NoteOutputType kind) {
  if (!output || !output->data) return std::nullopt;
  try {
    return readShareLanguage(output, kind);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Renders to HTML, removes the tags and then decodes the references. Decoding first would turn an
// escaped "&lt;b&gt;" into "<b>", which the tag pattern would then delete. The newlines the
// renderer puts after blocks stay in the result.
std::string markdownToPlainText(const std::string& markdown) {
  // Text past the Markdown bounds is plain text already.
  const CheckedMarkdown checked = checkMarkdown(markdown);
  if (checked.limit) return checked.text;
  char* html = cmark_markdown_to_html(checked.text.data(), checked.text.size(), CMARK_OPT_DEFAULT);
  // The buffer is copied before it is freed; it belongs to the caller once cmark returns it. A
  // null result becomes empty text.
  std::string rendered = html ? html : "";
  std::free(html);
  static const std::regex tags("<[^>]*>");
  return decodeHtmlReferences(std::regex_replace(rendered, tags, ""));
}

// Escapes text so that a Markdown renderer shows it literally. "a*b", a newline and " c" become
// "a\*b", a backslash with the newline, and "&#32;c".
std::string plainTextAsMarkdown(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  bool lineStart = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Dropping carriage returns makes CRLF input behave like LF.
    if (c == '\r') continue;
    if (c == '\n') {
      // A break inside a paragraph is a hard break; an empty line still ends the paragraph.
      const bool nextBlank = i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r');
      const bool lineEmpty = lineStart;
      // The backslash form is used only between two lines with content. Before a blank line or at
      // the end of the text there is nothing to continue, and the backslash would show up as a
      // character.
      out += (nextBlank || lineEmpty || i + 1 == text.size()) ? "\n" : "\\\n";
      lineStart = true;
      continue;
    }
    // lineStart stays true here, so the whole indent is encoded, and a line of nothing but blanks
    // still counts as empty at its newline. A tab also becomes one space.
    if (lineStart && (c == ' ' || c == '\t')) {
      out += "&#32;";  // indentation would turn the line into code
      continue;
    }
    lineStart = false;
    // ispunct needs a non-negative value, hence the cast. Bytes from 0x80 up belong to UTF-8
    // sequences and must not be split by a backslash.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && std::ispunct(u)) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace tess::app
