#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tess::app::exportdoc {

// A Markdown document as the element tree of its HTML rendering: elements with a tag name ("p",
// "h2", "ul", "li", "table", "thead", "tr", "th", "strong", "a", "img", "br"...), attributes and
// children, and text nodes. Text holds "&", "<" and ">" as typed (no HTML escaping); raw HTML in
// the source stays text.
struct MdNode {
  bool isText = false;
  std::string tag;   // elements
  std::string text;  // text nodes
  std::map<std::string, std::string> attributes;
  std::vector<MdNode> children;

  const std::string* attribute(const std::string& name) const;
  // The concatenated text of every text node below.
  std::string textContent() const;
};

// Every single line break (no line break directly before or after it) becomes a hard break:
// two spaces and the line break.
std::string hardenSingleLineBreaks(const std::string& markdown);

// Parses GitHub-flavoured Markdown (tables, strike-through, autolinks) into its top-level nodes.
std::vector<MdNode> parseMarkdownTree(const std::string& markdown);

// Whitespace trimmed at both ends / at the end (ASCII white space).
std::string trimText(const std::string& text);
std::string trimTextEnd(const std::string& text);

}  // namespace tess::app::exportdoc
