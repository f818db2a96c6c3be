#pragma once

#include <optional>
#include <string>

#include "tess/runtime/future.hpp"

namespace tess::app {

// Markdown as a Word document. Bytes of the DOCX file. A short text is converted at once on the
// calling loop; a long one (over 32 KiB) in a background worker.
Future<std::string> markdownToDocx(std::string markdown, std::optional<std::string> title);

}  // namespace tess::app
