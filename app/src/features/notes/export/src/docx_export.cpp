/*
 * Turns Markdown into the bytes of a DOCX file, which is a ZIP archive of XML parts. The parsed
 * Markdown tree is walked recursively, block nodes first and inline nodes inside them, and every
 * step appends WordprocessingML to one growing string. On the way each linked piece of text
 * registers a relationship, so the body has to be complete before the relationships part is
 * written. The parts are then packed in memory, without a temporary file. Each conversion uses its
 * own service object, either on the calling loop or in a worker, so conversions share no mutable
 * state.
 */
#include "tess/app/features/notes/export/docx_export.hpp"

#include <zip.h>

#include <ctime>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "export_markdown_tree.hpp"
#include "tess/app/core/utils/unicode_text.hpp"
#include "tess/runtime/worker.hpp"

namespace tess::app {

namespace {

using exportdoc::MdNode;

// XML namespaces are names compared character by character, not locations to be fetched. A change
// in one letter makes the elements unknown to a word processor.
constexpr const char* kDocxMainNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* kDocxRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kDocxPackageRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kDocxContentTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";
// The type of a relationship tells the reader what its target is: the main document of the
// package, a link, or the list definitions.
constexpr const char* kDocxOfficeDocumentType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr const char* kDocxHyperlinkType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
constexpr const char* kDocxNumberingType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering";
// Hyperlinks take "rId1", "rId2", …; the numbering's id stays clear of them.
constexpr const char* kDocxNumberingRelId = "rIdNumbering";
// Measured in bytes, not characters. The comparison is strict, so a text of exactly 32768 bytes is
// still converted on the calling loop.
constexpr std::size_t kDocxLoopLimitBytes = 32 * 1024;
// An XML declaration is valid only at the very start of a part, so every part begins with this
// string and adds its line break afterwards.
constexpr const char* kDocxDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not one XML allows.
std::size_t docxUtf8SequenceLength(const std::string& s, std::size_t i) {
  char32_t cp = 0;
  const std::size_t len = unicode_text::wellFormedSequenceAt(s, i, cp);
  // The bytes EF BF BF, for example, are well-formed UTF-8 for U+FFFF, but the length 3 is turned
  // into 0 here so that docxEscape replaces them.
  if (cp == 0xFFFE || cp == 0xFFFF) return 0;  // not allowed in XML
  return len;
}

// Escapes XML's special characters (the ampersand first). Characters that XML cannot hold at all
// (control characters other than tab and line breaks) are dropped and invalid UTF-8 becomes U+FFFD,
// so no text can make the document unreadable.
std::string docxEscape(const std::string& text, bool apostropheEntity = true) {
  // One pass over the input writes to a separate string, so an ampersand that belongs to an
  // inserted entity is not escaped a second time: a<b & c becomes a&lt;b &amp; c.
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Plain char may be signed, and a byte from 0x80 up would then be negative and pass the ASCII
    // test below.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += apostropheEntity ? "&apos;" : "'"; break;
        default:
          if (u >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += c;
          break;
      }
      ++i;
      continue;
    }
    const std::size_t len = docxUtf8SequenceLength(text, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Moves on by a single byte, so that a valid character right after a damaged one is still
      // found. A broken sequence can thus give several replacement characters, one for each byte
      // that starts nothing valid.
      ++i;
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
  return out;
}

std::string docxBoldPiece(bool bold) { return bold ? "<w:b/>" : ""; }

std::string docxShadingPiece(const std::optional<std::string>& fill) {
  // The fill is a hexadecimal RGB value without a leading hash sign. "clear" means no pattern over
  // it, so the fill colour alone is seen. Without a fill nothing is written.
  return fill ? "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"" + *fill + "\"/>" : "";
}

// Flags of the runs written for inline nodes.
struct DocxInlineStyle {
  bool bold = false;
  std::optional<std::string> color;
  // Sizes are in half-points, so "24" is 12 pt.
  std::string fontSize = "24";
  bool italic = false;
  // When set, text inside is written as a hyperlink instead of a plain run.
  std::optional<std::string> link;
  bool strike = false;
};

// One conversion: the hyperlink relationships found so far, in order.
class DocxService {
 public:
  std::string markdownToDocx(const std::string& markdown, const std::optional<std::string>& title) {
    // Both are reset together, so a service used again starts its ids at rId1 and carries over no
    // links from the previous text.
    relationships_.clear();
    relationshipCount_ = 0;
    // Must come before createDocxArchive: the conversion fills relationships_, and the archive
    // writes them out. In the other order the hyperlinks in the body would refer to ids that the
    // relationships part does not hold.
    const std::string body = convertMarkdownToXml(markdown, title);
    const std::string document = std::string(kDocxDeclaration) + "\n<w:document xmlns:w=\"" + kDocxMainNs +
                                 "\"\n            xmlns:r=\"" + kDocxRelNs + "\">\n  <w:body>\n    " + body +
                                 "\n  </w:body>\n</w:document>";
    return createDocxArchive(document);
  }

 private:
  std::vector<std::pair<std::string, std::string>> relationships_;  // id -> address, in order
  // Equals the size of relationships_ at all times, since both change only together.
  int relationshipCount_ = 0;

  std::string convertMarkdownToXml(const std::string& markdown, const std::optional<std::string>& title) {
    std::string out;
    // The title is taken as plain text, not as Markdown, so an asterisk in it stays visible. It is
    // set bold at 16 pt with an empty paragraph below; an absent or empty title leaves no gap.
    if (title && !title->empty()) {
      out += createParagraphXml(*title, "32", std::nullopt, true, "Arial");
      out += "<w:p/>";
    }
    for (const MdNode& node : exportdoc::parseMarkdownTree(exportdoc::hardenSingleLineBreaks(markdown))) {
      emitBlock(node, out);
    }
    return out;
  }

  // Chooses the output by tag and appends to out. Containers without a rule of their own are
  // opened up and their children handled as blocks, so unknown wrappers do not lose their content.
  void emitBlock(const MdNode& node, std::string& out) {
    if (node.isText) {
      // Text that is only white space between blocks would otherwise show up as an empty
      // paragraph.
      if (!exportdoc::trimText(node.text).empty()) out += formattedParagraph({node}, DocxInlineStyle{});
      return;
    }
    const std::string& tag = node.tag;
    // The range check on the second character also keeps "hr" out, which has the same length and
    // first letter and is handled below.
    if (tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6') {
      static const char* const sizes[] = {"32", "28", "24", "22", "21", "20"};
      DocxInlineStyle style;
      style.bold = true;
      // The check above limits the index to 0 to 5. h1 gives "32", which is 16 pt, and h3 gives
      // "24", the size of body text, from which it differs by being bold.
      style.fontSize = sizes[tag[1] - '1'];
      out += formattedParagraph(node.children, style);
    } else if (tag == "p") {
      out += formattedParagraph(node.children, DocxInlineStyle{});
    } else if (tag == "hr") {
      // The line is the bottom border of a paragraph without text. Border widths count in eighths
      // of a point, so 6 is 0.75 pt.
      out +=
          "<w:p><w:pPr><w:pBdr><w:bottom w:val=\"single\" w:sz=\"6\" w:space=\"1\" w:color=\"999999\"/></w:pBdr>"
          "<w:spacing w:after=\"200\"/></w:pPr></w:p>";
    } else if (tag == "blockquote") {
      emitBlockquote(node, out);
    } else if (tag == "pre") {
      out += createParagraphXml(exportdoc::trimTextEnd(node.textContent()), "20", std::string("F0F0F0"), false,
                                "Courier New");
    } else if (tag == "ul" || tag == "ol") {
      emitList(node, 0, out);
    } else if (tag == "table") {
      emitTable(node, out);
    } else if (!node.children.empty()) {
      for (const MdNode& child : node.children) emitBlock(child, out);
    } else {
      // A childless node is passed on as inline content, so an image standing alone still gives
      // its description. A tag that emitInline does not know ends as an empty paragraph.
      out += formattedParagraph({node}, DocxInlineStyle{});
    }
  }

  std::string formattedParagraph(const std::vector<MdNode>& nodes, const DocxInlineStyle& style,
                                 const std::optional<std::string>& indentLeft = std::nullopt) {
    // Distances are in twentieths of a point: 200 leaves 10 pt below the paragraph. The properties
    // have to be the first child of w:p, before any run.
    std::string out = "<w:p><w:pPr><w:spacing w:after=\"200\"/>";
    if (indentLeft) out += "<w:ind w:left=\"" + *indentLeft + "\"/>";
    out += "</w:pPr>";
    emitInline(nodes, style, out);
    out += "</w:p>";
    return out;
  }

  // Carries the style down the tree and writes a run wherever it reaches text. For **a _b_** c the
  // first run is bold, the second bold and italic, and the third plain.
  void emitInline(const std::vector<MdNode>& nodes, const DocxInlineStyle& style, std::string& out) {
    for (const MdNode& node : nodes) {
      if (node.isText) {
        if (node.text.empty()) continue;
        if (style.link) {
          // Every piece of text inside a link becomes a hyperlink with an id of its own. A link
          // around "a **b**" gives two, rId1 and rId2, with the same address.
          out += createHyperlinkXml(node.text, *style.link, style.bold, style.fontSize);
        } else {
          out += createRunXml(node.text, style.bold, style.color, style.fontSize, std::nullopt, "Arial", style.italic,
                              style.strike);
        }
        continue;
      }
      const std::string& tag = node.tag;
      // A copy for each node, so a style set for its children does not leak into the siblings that
      // follow.
      DocxInlineStyle inner = style;
      if (tag == "strong") {
        inner.bold = true;
      } else if (tag == "em") {
        inner.italic = true;
      } else if (tag == "del") {
        inner.strike = true;
      } else if (tag == "a") {
        // Without an href the link stays as it was outside, so the text of such an anchor is
        // written like its surroundings.
        if (const std::string* href = node.attribute("href")) inner.link = *href;
      } else if (tag == "code") {
        // The text of all descendants is joined into one shaded run. The continue below keeps the
        // recursion from writing the same text again.
        std::string text;
        for (const MdNode& child : node.children) text += child.textContent();
        out += createRunXml(text, style.bold, style.color, style.fontSize, std::string("F0F0F0"), "Courier New");
        continue;
      } else if (tag == "br") {
        // A break may stand only inside a run, so it gets one to itself.
        out += "<w:r><w:br/></w:r>";
        continue;
      } else if (tag == "img") {
        // The description stands in for the picture, whose data is not put in the archive. An
        // image without a description leaves nothing behind.
        const std::string* alt = node.attribute("alt");
        if (alt && !alt->empty()) {
          out += createRunXml(*alt, style.bold, style.color, style.fontSize, std::nullopt, "Arial", style.italic,
                              style.strike);
        }
        continue;
      }
      emitInline(node.children, inner, out);
    }
  }

  void emitList(const MdNode& list, int depth, std::string& out) {
    // These numbers have to match the w:num entries at the end of buildNumberingXml: 1 leads to
    // bullets, 2 to decimal numbers.
    const int numId = list.tag == "ol" ? 2 : 1;
    for (const MdNode& item : list.children) {
      if (item.isText || item.tag != "li") continue;
      emitListItem(item, depth, numId, out);
    }
  }

  void emitListItem(const MdNode& item, int depth, int numId, std::string& out) {
    // Sorts the children first, because a paragraph cannot contain another one: inline content
    // goes into the item's own paragraph, and nested lists follow it as paragraphs one level
    // deeper. A "p" is unwrapped for the same reason. The pointers in nested refer into
    // item.children, which does not change during the call.
    std::vector<MdNode> inlines;
    std::vector<const MdNode*> nested;
    for (const MdNode& child : item.children) {
      if (!child.isText && (child.tag == "ul" || child.tag == "ol")) {
        nested.push_back(&child);
      } else if (!child.isText && child.tag == "p") {
        inlines.insert(inlines.end(), child.children.begin(), child.children.end());
      } else {
        inlines.push_back(child);
      }
    }
    out += "<w:p><w:pPr><w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"" + std::to_string(depth) +
           "\"/><w:numId w:val=\"" + std::to_string(numId) + "\"/></w:numPr></w:pPr>";
    emitInline(inlines, DocxInlineStyle{}, out);
    out += "</w:p>";
    for (const MdNode* list : nested) emitList(*list, depth + 1, out);
  }

  void emitBlockquote(const MdNode& quote, std::string& out) {
    DocxInlineStyle style;
    style.color = "555555";
    for (const MdNode& child : quote.children) {
      if (!child.isText && child.tag == "p") {
        // 720 twentieths of a point are half an inch.
        out += formattedParagraph(child.children, style, std::string("720"));
      } else if (child.isText) {
        if (!exportdoc::trimText(child.text).empty()) out += formattedParagraph({child}, style, std::string("720"));
      } else {
        // Lists, code blocks and other blocks inside a quote take their usual form, without the
        // quote's colour and indent.
        emitBlock(child, out);
      }
    }
  }

  void emitTable(const MdNode& table, std::string& out) {
    // A width of 0 with type "auto" leaves the column widths to the word processor. The borders
    // are half a point wide, and insideH and insideV are the lines between the cells.
    out += "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblBorders>";
    for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
      out += std::string("<w:") + side + " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"999999\"/>";
    }
    out += "</w:tblBorders></w:tblPr>";
    for (const MdNode& section : table.children) {
      if (section.isText) continue;
      // Rows lie one level down, inside a section. Only those in the "thead" section get the bold
      // text and grey fill.
      const bool head = section.tag == "thead";
      for (const MdNode& row : section.children) {
        if (row.isText || row.tag != "tr") continue;
        out += "<w:tr>";
        for (const MdNode& cell : row.children) {
          if (cell.isText) continue;
          // Each cell must hold at least one paragraph, so an empty cell gets one too. The spacing
          // of 0 replaces the 10 pt that other paragraphs have below, which keeps rows compact.
          out += "<w:tc><w:tcPr/><w:p><w:pPr><w:spacing w:after=\"0\"/>";
          if (head) out += "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F0F0F0\"/>";
          out += "</w:pPr>";
          DocxInlineStyle style;
          style.bold = head;
          emitInline(cell.children, style, out);
          out += "</w:p></w:tc>";
        }
        out += "</w:tr>";
      }
    }
    // The empty paragraph keeps two tables in a row apart, which Word would otherwise show as one.
    out += "</w:tbl><w:p/>";
  }

  static std::string createParagraphXml(const std::string& text, const std::string& size,
                                        const std::optional<std::string>& backgroundColor, bool bold,
                                        const std::string& fontFamily) {
    // Only the text is escaped. Size, font and fill go into the XML as they are, so callers must
    // pass fixed values and never parts of the note.
    return "      <w:p>\n        <w:pPr>\n          <w:spacing w:after=\"200\"/>\n        </w:pPr>\n        <w:r>\n"
           "          <w:rPr>\n            <w:rFonts w:ascii=\"" +
           fontFamily + "\" w:hAnsi=\"" + fontFamily + "\"/>\n            <w:sz w:val=\"" + size +
           "\"/>\n            " + docxBoldPiece(bold) + "\n            \n            " +
           docxShadingPiece(backgroundColor) + "\n          </w:rPr>\n          <w:t xml:space=\"preserve\">" +
           docxEscape(text) + "</w:t>\n        </w:r>\n      </w:p>\n    ";
  }

  static std::string createRunXml(const std::string& text, bool bold, const std::optional<std::string>& color,
                                  const std::string& size, const std::optional<std::string>& backgroundColor,
                                  const std::string& fontFamily, bool italic = false, bool strikethrough = false) {
    // xml:space="preserve" keeps spaces at the edges of a run. For "a **b**" the first run is "a "
    // with a trailing space, and without the attribute the words could close up.
    return "      <w:r>\n        <w:rPr>\n          <w:rFonts w:ascii=\"" + fontFamily + "\" w:hAnsi=\"" + fontFamily +
           "\"/>\n          <w:sz w:val=\"" + size + "\"/>\n          " + docxBoldPiece(bold) + "\n          " +
           (italic ? "<w:i/>" : "") + "\n          " + (strikethrough ? "<w:strike/>" : "") + "\n          " +
           (color ? "<w:color w:val=\"" + *color + "\"/>" : std::string()) + "\n          " +
           docxShadingPiece(backgroundColor) + "\n        </w:rPr>\n        <w:t xml:space=\"preserve\">" +
           docxEscape(text) + "</w:t>\n      </w:r>\n    ";
  }

  std::string createHyperlinkXml(const std::string& text, const std::string& address, bool bold,
                                 const std::string& size) {
    // The count is raised before use, so the first id is rId1. The body holds only this id, while
    // the address goes into the relationships part, where buildRelationshipsXml escapes it.
    const std::string id = "rId" + std::to_string(++relationshipCount_);
    relationships_.emplace_back(id, address);
    return "      <w:hyperlink r:id=\"" + id +
           "\">\n        <w:r>\n          <w:rPr>\n            <w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\"/>\n"
           "            <w:sz w:val=\"" +
           size + "\"/>\n            <w:color w:val=\"0000FF\"/>\n            <w:u w:val=\"single\"/>\n            " +
           docxBoldPiece(bold) + "\n          </w:rPr>\n          <w:t xml:space=\"preserve\">" + docxEscape(text) +
           "</w:t>\n        </w:r>\n      </w:hyperlink>\n    ";
  }

  std::string buildRelationshipsXml() const {
    // The numbering part is found only through this relationship: without it a word processor
    // shows every list item as a plain paragraph.
    std::string out = std::string(kDocxDeclaration) + "\n<Relationships xmlns=\"" + kDocxPackageRelNs + "\">" +
                      "  <Relationship Id=\"" + kDocxNumberingRelId + "\" Type=\"" + kDocxNumberingType +
                      "\" Target=\"numbering.xml\"/>";
    for (const auto& [id, address] : relationships_) {
      // Without the "External" mode the address would be looked up as a part inside the package.
      // Escaping matters here because an ampersand is common in query strings and would break the
      // XML.
      out += "  <Relationship Id=\"" + id + "\" Type=\"" + kDocxHyperlinkType + "\" Target=\"" + docxEscape(address) +
             "\" TargetMode=\"External\"/>";
    }
    out += "</Relationships>";
    return out;
  }

  static std::string buildNumberingXml() {
    std::string out = std::string(kDocxDeclaration) + "\n<w:numbering xmlns:w=\"" + kDocxMainNs + "\">";
    // Two definitions, 0 for bullets and 1 for decimal numbers, each with the four levels 0 to 3.
    for (int abstractId = 0; abstractId < 2; ++abstractId) {
      out += "\n  <w:abstractNum w:abstractNumId=\"" + std::to_string(abstractId) +
             "\">\n    <w:multiLevelType w:val=\"hybridMultilevel\"/>";
      for (int level = 0; level < 4; ++level) {
        const std::string format = abstractId == 0 ? "bullet" : "decimal";
        // The placeholder names a level counted from 1, so level 0 gets "%1." and level 1 gets
        // "%2.", each showing the number of its own level.
        const std::string text = abstractId == 0 ? "\xE2\x80\xA2" : "%" + std::to_string(level + 1) + ".";
        // The indent grows by half an inch per level, from 720 at level 0 to 2880 at level 3. The
        // hanging 360 places the marker a quarter of an inch to the left of the text.
        out += "    <w:lvl w:ilvl=\"" + std::to_string(level) +
               "\">\n      <w:start w:val=\"1\"/>\n      <w:numFmt w:val=\"" + format +
               "\"/>\n      <w:lvlText w:val=\"" + text +
               "\"/>\n      <w:lvlJc w:val=\"left\"/>\n      <w:pPr>\n        <w:ind w:left=\"" +
               std::to_string(720 * (level + 1)) + "\" w:hanging=\"360\"/>\n      </w:pPr>\n    </w:lvl>";
      }
      out += "\n  </w:abstractNum>";
    }
    // The w:num entries have to follow all the abstract definitions. They are the numbers list
    // paragraphs refer to: 1 points to definition 0, and 2 to definition 1.
    out +=
        "\n  <w:num w:numId=\"1\">\n    <w:abstractNumId w:val=\"0\"/>\n  </w:num>\n  <w:num w:numId=\"2\">\n"
        "    <w:abstractNumId w:val=\"1\"/>\n  </w:num>\n</w:numbering>";
    return out;
  }

  std::string createDocxArchive(const std::string& document) const {
    // Defaults go by file extension. The two overrides give the document and the numbering their
    // specific types, without which they would count as plain XML.
    const std::string contentTypes =
        std::string(kDocxDeclaration) + "\n<Types xmlns=\"" + kDocxContentTypesNs +
        "\">\n  <Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "\n  <Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "\n  <Override PartName=\"/word/document.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
        "\n  <Override PartName=\"/word/numbering.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>"
        "\n</Types>";
    // Readers start from this part to find the main document. Its rId1 does not clash with the
    // first hyperlink's, because ids are unique only within one relationships part.
    const std::string packageRels = std::string(kDocxDeclaration) + "\n<Relationships xmlns=\"" + kDocxPackageRelNs +
                                    "\">\n  <Relationship Id=\"rId1\" Type=\"" + kDocxOfficeDocumentType +
                                    "\" Target=\"word/document.xml\"/>\n</Relationships>";
    // The names and folders are fixed by the package format: the relationships of
    // word/document.xml must lie in the _rels folder beside it, under the document's name plus
    // ".rels".
    const std::vector<std::pair<const char*, std::string>> entries = {
        {"[Content_Types].xml", contentTypes},
        {"_rels/.rels", packageRels},
        {"word/document.xml", document},
        {"word/_rels/document.xml.rels", buildRelationshipsXml()},
        {"word/numbering.xml", buildNumberingXml()},
    };
    return docxZip(entries);
  }

  static std::string docxZip(const std::vector<std::pair<const char*, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) throw std::runtime_error("DOCX: cannot create the archive buffer");
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) {
      // The archive takes over the buffer only when opening succeeds, so after a failure it has to
      // be freed here.
      zip_source_free(buffer);
      throw std::runtime_error(std::string("DOCX: cannot open the archive: ") + zip_error_strerror(&error));
    }
    // Adds a second reference, since closing or discarding the archive releases its own. Every
    // later path must therefore free the buffer exactly once.
    zip_source_keep(buffer);  // read the bytes back after closing
    auto fail = [&](const std::string& what) {
      // The message is copied before the discard, because zip_strerror reads it from the archive.
      // The lambda always throws, so the code after a call to it does not run.
      const std::string message = "DOCX: " + what + ": " + zip_strerror(archive);
      zip_discard(archive);
      zip_source_free(buffer);
      throw std::runtime_error(message);
    };
    const time_t now = std::time(nullptr);
    for (const auto& [name, content] : entries) {
      // The last argument 0 means that libzip does not take over the memory. It reads the bytes
      // only in zip_close, so the entries must stay alive and unchanged until then.
      zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
      if (!source) fail(std::string("cannot add ") + name);
      const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8);
      if (index < 0) {
        // A source belongs to the archive only once zip_file_add succeeds, so a refused one is
        // freed here.
        zip_source_free(source);
        fail(std::string("cannot add ") + name);
      }
      const auto i = static_cast<zip_uint64_t>(index);
      // Level 0 selects the default strength of deflate, not storage without compression. The
      // upper 16 bits of the attributes hold the Unix mode, here a regular file with permissions
      // rw-r--r--.
      if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 0) < 0 ||
          zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(0100644) << 16) <
              0 ||
          zip_file_set_mtime(archive, i, now, 0) < 0) {
        fail(std::string("cannot describe ") + name);
      }
    }
    // The data is compressed and written here, so most errors appear now. A failed close leaves
    // the archive open, which is why fail may still discard it. After a successful one the archive
    // is gone, and the paths below free only the buffer.
    if (zip_close(archive) < 0) fail("cannot write the archive");
    std::string bytes;
    zip_stat_t stat;
    if (zip_source_stat(buffer, &stat) < 0 || zip_source_open(buffer) < 0) {
      zip_source_free(buffer);
      throw std::runtime_error("DOCX: cannot read the archive back");
    }
    bytes.resize(static_cast<std::size_t>(stat.size));
    const zip_int64_t read = zip_source_read(buffer, bytes.data(), stat.size);
    zip_source_close(buffer);
    zip_source_free(buffer);
    // Checked after the buffer is closed and freed, so this throw leaks nothing.
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) throw std::runtime_error("DOCX: short archive read");
    return bytes;
  }
};

}  // namespace

Future<std::string> markdownToDocx(std::string markdown, std::optional<std::string> title) {
  // A long text (a two-hour transcript keeps a loop busy for tens of milliseconds) is written in a
  // background worker; a short one at once on the calling loop.
  if (markdown.size() > kDocxLoopLimitBytes) {
    // Both strings are moved into the job, so the worker owns its input and does not depend on the
    // caller's variables.
    struct DocxJob {
      std::string markdown;
      std::optional<std::string> title;
    };
    return runInWorker<std::string, DocxJob>(
        [](DocxJob job) { return DocxService{}.markdownToDocx(job.markdown, job.title); },
        DocxJob{std::move(markdown), std::move(title)});
  }
  // Errors become a failed future instead of leaving the function as an exception, so callers
  // handle a failure in one place.
  try {
    DocxService service;
    return Future<std::string>::value(service.markdownToDocx(markdown, title));
  } catch (...) {
    return Future<std::string>::error(std::current_exception());
  }
}

}  // namespace tess::app
