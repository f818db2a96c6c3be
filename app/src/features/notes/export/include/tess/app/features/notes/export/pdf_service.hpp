#pragma once

#include <optional>
#include <string>

#include "tess/runtime/future.hpp"

namespace tess::app {

// Named page formats of an exported document.
enum class PdfPageFormat { a4, letter };

// Turns note texts into PDF documents with the fonts of their language. The conversion runs in a
// background worker; its failure fails the returned future.
class PdfService {
 public:
  // Markdown (headings, lists, tables, emphasis, links, code) laid out as pages; the title, when
  // given, is the first heading. Bytes of the PDF file.
  static Future<std::string> markdownToPdf(std::optional<std::string> languageCode, std::string markdown,
                                           std::optional<std::string> title,
                                           PdfPageFormat pageFormat = PdfPageFormat::a4);
  // Plain text: justified paragraphs split at blank lines.
  static Future<std::string> textToPdf(std::optional<std::string> languageCode, std::string text,
                                       std::optional<std::string> title,
                                       PdfPageFormat pageFormat = PdfPageFormat::a4);
  // "html_fallback" when the content or the title holds characters the fonts cannot show, else
  // "widget"; callers report it in their share and print events.
  static std::string getPreferredRenderingMethod(const std::string& content,
                                                 const std::optional<std::string>& title);
  static bool hasUnsupportedCharacters(const std::string& text);
  // Typographic characters replaced, emoji removed.
  static std::string sanitizeUnicode(const std::string& text);
};

}  // namespace tess::app
