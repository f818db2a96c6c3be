#include "tess/app/features/notes/export/pdf_service.hpp"

#include <stdexcept>

namespace tess::app {

// Placeholder until the PDF writer lands: every conversion fails, so callers report a failed share.
Future<std::string> PdfService::markdownToPdf(std::optional<std::string>, std::string, std::optional<std::string>,
                                              PdfPageFormat) {
  return Future<std::string>::error(std::make_exception_ptr(std::runtime_error("PDF export is not available")));
}

Future<std::string> PdfService::textToPdf(std::optional<std::string>, std::string, std::optional<std::string>,
                                          PdfPageFormat) {
  return Future<std::string>::error(std::make_exception_ptr(std::runtime_error("PDF export is not available")));
}

std::string PdfService::getPreferredRenderingMethod(const std::string&, const std::optional<std::string>&) {
  return "widget";
}

bool PdfService::hasUnsupportedCharacters(const std::string&) { return false; }

std::string PdfService::sanitizeUnicode(const std::string& text) { return text; }

}  // namespace tess::app
