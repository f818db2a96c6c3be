#pragma once

#include <optional>
#include <string>

#include "tess/runtime/future.hpp"

namespace tess::app {

// Markdown as a Word document; runs on the calling loop. Bytes of the DOCX file.
Future<std::string> markdownToDocx(std::string markdown, std::optional<std::string> title);

}  // namespace tess::app
