/*
 * Converts Markdown or plain text, with an optional title, to PDF bytes off the calling thread.
 * Both public conversions gather their input in one self-contained job, with font and direction
 * chosen from the language code, and hand it to a background worker. The worker cleans the text,
 * parses it into blocks, sets the page geometry and calls the page writer. Cleaning comes before
 * parsing, so the parser sees the replaced characters. The script checks only answer queries and
 * do not influence the conversion.
 */
#include "tess/app/features/notes/export/pdf_service.hpp"

#include <stdexcept>
#include <utility>

#include "tess/app/core/utils/concurrent_future.hpp"
#include "tess/app/core/utils/unicode_text.hpp"
#include "pdf_blocks.hpp"

namespace tess::app {

namespace {

// The fonts of a language (fonts-noto families; bold text uses the family's bold face).
std::string pdfServiceFontFamily(const std::optional<std::string>& languageCode) {
  // Codes are compared whole, so "ar" selects the Arabic family while "ar-EG" gets the default.
  // The page writer refuses a family that is not installed, so each name returned here must exist
  // on the machine.
  if (!languageCode) return "Noto Sans";
  const std::string& code = *languageCode;
  if (code == "ar") return "Noto Sans Arabic";
  if (code == "hi") return "Noto Sans Devanagari";
  if (code == "te") return "Noto Sans Telugu";
  return "Noto Sans";  // Latin, Cyrillic, Greek, Vietnamese and every other code
}

// Covers more codes than the font choice: "he", "fa" and "ur" are laid out from the right but keep
// the default family.
bool pdfServiceIsRightToLeft(const std::optional<std::string>& languageCode) {
  return languageCode && (*languageCode == "ar" || *languageCode == "he" || *languageCode == "fa" ||
                          *languageCode == "ur");
}

// Decodes UTF-8; an invalid sequence reads as U+FFFD.
std::u32string pdfServiceDecode(const std::string& text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = unicode_text::wellFormedSequenceAt(text, i, cp);
    out.push_back(len == 0 ? 0xFFFD : cp);
    // An invalid sequence advances by one byte, so the loop always ends and picks up again at the
    // next valid character: the bytes 61 FF 62 decode to a, U+FFFD, b.
    i += len == 0 ? 1 : len;
  }
  return out;
}

// The first range ends at U+05FF, so Hebrew counts as unsupported here but Arabic does not.
bool pdfServiceIsUnsupportedScript(char32_t c) {
  return (c >= 0x0590 && c <= 0x05FF) || (c >= 0x0900 && c <= 0x0DFF) || (c >= 0x0E00 && c <= 0x0E7F) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x3040 && c <= 0x309F) || (c >= 0x30A0 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0x1000 && c <= 0x109F) ||
         (c >= 0x1780 && c <= 0x17FF) || (c >= 0x0E80 && c <= 0x0EFF) || (c >= 0x0F00 && c <= 0x0FFF) ||
         (c >= 0x10A0 && c <= 0x10FF) || (c >= 0x0530 && c <= 0x058F) || (c >= 0x1200 && c <= 0x137F);
}

// Pictographs and symbols dropped from exported text. The check mark (U+2713) stays: it is the
// mark of a done to-do item.
bool pdfServiceIsEmoji(char32_t c) {
  // Must come first, because U+2713 lies inside the range 0x2600 to 0x27BF tested below.
  if (c == 0x2713) return false;
  return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) ||
         (c >= 0x2300 && c <= 0x23FF) || (c >= 0xFE00 && c <= 0xFE0F);
}

// Characters such as *, _, ` and [ are absent, so their escapes reach the Markdown parser intact
// and do not turn into formatting.
bool pdfServiceIsUnescapedAfterBackslash(char32_t c) {
  switch (c) {
    case '.': case ',': case '\'': case '"': case '(': case ')': case '-': case '!': case '?': case ':':
    case ';': case '@': case '#': case '/': case '<': case '>': case '=': case '+': case '{': case '}':
    case '|':
      return true;
    default:
      return false;
  }
}

// Owns all of its strings, so the worker holds no references to the caller's data.
struct PdfServiceJob {
  bool markdown = true;
  std::string text;
  std::optional<std::string> title;
  std::string fontFamily;
  bool rightToLeft = false;
  std::optional<std::string> languageCode;
  PdfPageFormat pageFormat = PdfPageFormat::a4;
};

// The document builder; runs in the background worker.
std::string pdfServiceBuild(PdfServiceJob job) {
  pdf::PdfPageJob pages;
  // The title goes through the same cleaning as the body, and its blocks come first.
  if (job.title) pages.blocks = pdf::titlePdfBlocks(PdfService::sanitizeUnicode(*job.title));
  const std::string text = PdfService::sanitizeUnicode(job.text);
  auto body = job.markdown ? pdf::markdownPdfBlocks(text) : pdf::plainTextPdfBlocks(text);
  pages.blocks.insert(pages.blocks.end(), std::make_move_iterator(body.begin()), std::make_move_iterator(body.end()));
  // Sizes are in points: letter is 8.5 by 11 inches times 72, and the other branch is 210 by 297
  // mm times 72 / 25.4. Every format other than letter gets the A4 size.
  if (job.pageFormat == PdfPageFormat::letter) {
    pages.pageWidth = 612;
    pages.pageHeight = 792;
  } else {
    pages.pageWidth = 595.275590551181;
    pages.pageHeight = 841.8897637795275;
  }
  pages.margin = 32;
  pages.rightToLeft = job.rightToLeft;
  pages.regularFamily = job.fontFamily;
  pages.languageCode = job.languageCode;
  return pdf::writePdfPages(pages);
}

Future<std::string> pdfServiceConvert(bool markdown, std::optional<std::string> languageCode, std::string text,
                                      std::optional<std::string> title, PdfPageFormat pageFormat) {
  PdfServiceJob job;
  job.markdown = markdown;
  job.text = std::move(text);
  job.title = std::move(title);
  // Font and direction are read from languageCode before it is moved into the job below; after the
  // move they could no longer be derived from it.
  job.fontFamily = pdfServiceFontFamily(languageCode);
  job.rightToLeft = pdfServiceIsRightToLeft(languageCode);
  job.languageCode = std::move(languageCode);
  job.pageFormat = pageFormat;
  return ConcurrentFuture{}.runInIsolate<std::string, PdfServiceJob>(std::move(job), &pdfServiceBuild);
}

}  // namespace

// Every script is laid out on our own pages: Pango shapes complex scripts and falls back to an
// installed font for characters the language's font lacks, so there is no separate HTML route.
Future<std::string> PdfService::markdownToPdf(std::optional<std::string> languageCode, std::string markdown,
                                              std::optional<std::string> title, PdfPageFormat pageFormat) {
  return pdfServiceConvert(true, std::move(languageCode), std::move(markdown), std::move(title), pageFormat);
}

Future<std::string> PdfService::textToPdf(std::optional<std::string> languageCode, std::string text,
                                          std::optional<std::string> title, PdfPageFormat pageFormat) {
  return pdfServiceConvert(false, std::move(languageCode), std::move(text), std::move(title), pageFormat);
}

std::string PdfService::getPreferredRenderingMethod(const std::string& content,
                                                    const std::optional<std::string>& title) {
  // The conditional applies to the whole test, so one unsupported character in either the content
  // or the title is enough.
  return hasUnsupportedCharacters(content) || (title && hasUnsupportedCharacters(*title)) ? "html_fallback" : "widget";
}

bool PdfService::hasUnsupportedCharacters(const std::string& text) {
  for (char32_t c : pdfServiceDecode(text)) {
    if (pdfServiceIsUnsupportedScript(c)) return true;
  }
  return false;
}

// Works in three passes whose order matters: the first removes invisible joiners, so emoji linked
// by them form one unbroken run for the second.
std::string PdfService::sanitizeUnicode(const std::string& text) {
  const std::u32string in = pdfServiceDecode(text);
  // 1. Typographic characters.
  std::u32string replaced;
  replaced.reserve(in.size());
  for (char32_t c : in) {
    switch (c) {
      // The bullet U+2022 becomes a hyphen too, so a line starting with a bullet and a space reads
      // as a Markdown list item.
      case 0x2011: case 0x2010: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2022: case 0x2212:
        replaced.push_back('-');
        break;
      case 0x00A0:
        replaced.push_back(' ');
        break;
      case 0x200B: case 0x200C: case 0x200D: case 0xFEFF: case 0x2060: case 0x00AD:
        break;
      case 0x2018: case 0x2019:
        replaced.push_back('\'');
        break;
      case 0x201C: case 0x201D:
        replaced.push_back('"');
        break;
      case 0x2026:
        replaced += U"...";
        break;
      default:
        replaced.push_back(c);
    }
  }
  // 2. Emoji runs with at most one space after them.
  std::u32string noEmoji;
  noEmoji.reserve(replaced.size());
  for (std::size_t i = 0; i < replaced.size();) {
    if (pdfServiceIsEmoji(replaced[i])) {
      while (i < replaced.size() && pdfServiceIsEmoji(replaced[i])) ++i;
      // Removes only the space after the run, since the one before it was already copied: "a",
      // space, emoji, space, "b" becomes "a b" with a single space.
      if (i < replaced.size() && replaced[i] == ' ') ++i;
      continue;
    }
    noEmoji.push_back(replaced[i++]);
  }
  // 3. Markdown escapes of punctuation.
  std::string out;
  out.reserve(noEmoji.size());
  for (std::size_t i = 0; i < noEmoji.size(); ++i) {
    // Skips only the backslash; the next round copies the character after it. "\." becomes ".",
    // while "\*" and a backslash at the very end stay as they are.
    if (noEmoji[i] == '\\' && i + 1 < noEmoji.size() && pdfServiceIsUnescapedAfterBackslash(noEmoji[i + 1])) continue;
    unicode_text::append(out, noEmoji[i]);
  }
  return out;
}

}  // namespace tess::app
