#pragma once
// A note's Markdown as a rich-text document and back. Reading is CommonMark: headings 1–3, lists,
// quotes, code blocks, emphasis, strong emphasis, code spans, links, thematic breaks (a "divider"
// embed) and images (an "image" embed with the source). Tables and raw HTML blocks are not
// edited: each becomes a "markdown" embed holding its source, written back exactly as it was.
#include <optional>
#include <string>
#include <string_view>

#include "tess/toolkit/rich_text.hpp"

namespace tess::app {

ui::RichTextDocument markdownToDocument(std::string_view markdown);
// The document's operations as Markdown (object replacement characters removed).
std::string _deltaToMarkdown(const nlohmann::json& operations);
std::string documentToMarkdown(const ui::RichTextDocument& document);
std::string _stripObjectReplacementChar(std::string_view text);

// Pasted plain text without object replacement characters; none when it had none.
std::optional<std::string> sanitizePastedText(const std::string& text);
// A pasted fragment whose text inserts lose their object replacement characters (inserts left
// empty dropped, everything else as it was); none when no insert held one.
std::optional<nlohmann::json> sanitizePastedDelta(const nlohmann::json& fragment);

}  // namespace tess::app
