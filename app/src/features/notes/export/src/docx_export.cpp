#include "tess/app/features/notes/export/docx_export.hpp"

#include <stdexcept>

namespace tess::app {

// Placeholder until the DOCX writer lands.
Future<std::string> markdownToDocx(std::string, std::optional<std::string>) {
  return Future<std::string>::error(std::make_exception_ptr(std::runtime_error("DOCX export is not available")));
}

}  // namespace tess::app
