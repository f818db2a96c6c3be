// Page layout of export blocks with Pango (shaping, bidi, font fallback, line breaking) on a
// Cairo PDF surface. Blocks become fragments (a line of text, a table row, a rule...) that flow
// over pages; boxes (code backgrounds, quote rules) are drawn per page around their fragments, so
// long code blocks, quotes, lists and tables continue on the next page.
#include <cairo-pdf.h>
#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include "pdf_blocks.hpp"

namespace tess::app::pdf {

namespace {

// Turns a list of blocks into the bytes of a PDF in three passes. addBlock walks the block tree
// and appends fragments to one flat list, with no notion of pages and with horizontal positions
// measured from the start edge. paginate then gives fragment indexes a page and a vertical
// position, and paint draws each page's boxes followed by its fragments' paint closures. Boxes,
// table headers and placements refer to one another by index, so both lists may only grow during
// layout. write runs the passes in this order and appends to the writer's state, so a writer
// serves one call.
constexpr double kPdfMm = 72.0 / 25.4;
constexpr std::uint32_t kPdfRuleGrey = 0xBDBDBD;
constexpr std::uint32_t kPdfHeaderBackground = 0xEEEEEE;
constexpr std::uint32_t kPdfCodeBoxBackground = 0xEEEEEE;
constexpr const char* kPdfMonospaceFamily = "monospace";

// Lets a shared_ptr own a GObject reference, so paint closures can share a layout and the last one
// to go releases it.
struct PdfGObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
using PdfLayoutPtr = std::shared_ptr<PangoLayout>;

void pdfSetColor(cairo_t* cr, std::uint32_t rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

struct PdfPaintContext {
  cairo_t* cr = nullptr;
  double left = 0;  // page margin
  double top = 0;
  double contentWidth = 0;
  bool rtl = false;
  // Physical x of a band given from the start edge.
  double x(double start, double width) const { return rtl ? left + contentWidth - start - width : left + start; }
};

struct PdfFragment {
  double height = 0;
  // Distance from the start edge of the content area, which is the right edge on a right-to-left
  // page. PdfPaintContext::x turns it into a physical position at paint time.
  double start = 0;
  double width = 0;
  std::function<void(const PdfPaintContext&, double y)> paint;  // y: the fragment's top on the page
  // Indexes into boxes_ of every box around this fragment, outermost first. paint derives a box's
  // extent on a page from the fragments that name it.
  std::vector<int> boxes;
  bool spacer = false;  // dropped at the top of a page
  // Table id used as the key into tableHeaders_, or -1 for a fragment outside tables.
  int table = -1;
  bool tableHeader = false;
  // Stays at -1 for tables, rules and spacing; addListItem tests for that before aligning a
  // marker.
  double baseline = -1;  // of a line of text, from the fragment's top
};

enum class PdfBoxKind { codeBackground, quoteRule };
struct PdfBox {
  PdfBoxKind kind;
  double start;
  double width;
};

// How far a nested block may move in: deep nesting stops indenting once the text would have less
// than this width left.
constexpr double kPdfMinTextWidth = 96;
// With a width of 500 an inset of 12 is kept whole. With a width of 100 only 100 - 96 = 4 is
// granted, and at 90 the difference is negative, so the result is 0 and the text keeps its width.
double pdfInset(double width, double amount) { return std::max(0.0, std::min(amount, width - kPdfMinTextWidth)); }

// Cairo reads tag attributes as a string with values in single quotes, so a quote or backslash in
// a link address needs a backslash before it. Without it, an address such as a'b would end the
// value after the a.
std::string pdfEscapeTagValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Keeps a reference to the job rather than a copy, so the job must outlive the writer.
class PdfPageWriter {
 public:
  explicit PdfPageWriter(const PdfPageJob& job) : job_(job) {
    fontMap_ = pango_cairo_font_map_new();
    context_ = pango_font_map_create_context(fontMap_);
    // At 72 dots per inch one Pango device unit equals one PDF point, so layout sizes and page
    // sizes share a unit.
    pango_cairo_context_set_resolution(context_, 72);
    cairo_font_options_t* options = cairo_font_options_create();
    // Hinting would round glyph shapes and advances to a pixel grid that a PDF page does not have,
    // so line widths would no longer scale exactly.
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context_, options);
    cairo_font_options_destroy(options);
    pango_context_set_base_dir(context_, job.rightToLeft ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_LTR);
    if (job.languageCode && !job.languageCode->empty()) {
      pango_context_set_language(context_, pango_language_from_string(job.languageCode->c_str()));
    }
  }
  ~PdfPageWriter() {
    // Destroys the paint closures, and with them the layouts they hold, before the writer gives up
    // its own references to the context and font map.
    fragments_.clear();
    g_object_unref(context_);
    g_object_unref(fontMap_);
  }
  // The two raw GObject pointers are released in the destructor, so a copy would release the same
  // references twice.
  PdfPageWriter(const PdfPageWriter&) = delete;
  PdfPageWriter& operator=(const PdfPageWriter&) = delete;

  std::string write() {
    // Runs before any layout, so a missing font ends the export with an error instead of pages set
    // in a substitute.
    checkFont(job_.regularFamily);
    // An A4 page of 595.28 by 841.89 with a margin of 32 leaves 531.28 by 777.89 for content.
    const double contentWidth = job_.pageWidth - 2 * job_.margin;
    const double usableHeight = job_.pageHeight - 2 * job_.margin;
    if (contentWidth <= 0 || usableHeight <= 0) throw std::runtime_error("PDF: the page format leaves no room");
    for (const PdfBlock& block : job_.blocks) addBlock(block, 0, contentWidth, {});
    const auto pages = paginate(usableHeight);
    return paint(pages, contentWidth);
  }

 private:
  const PdfPageJob& job_;
  PangoFontMap* fontMap_ = nullptr;
  PangoContext* context_ = nullptr;
  // Holds the whole document in reading order. Placements store indexes into it, and a table
  // header can be placed on several pages from its single entry here.
  std::vector<PdfFragment> fragments_;
  std::vector<PdfBox> boxes_;
  std::map<int, std::size_t> tableHeaders_;  // table id -> header fragment
  int tableCount_ = 0;

  // Pango answers a request for an unknown family with a substitute, so a successful load proves
  // nothing. The family of the font actually loaded is therefore compared with the wanted name,
  // ignoring ASCII case. If nothing loads, found stays empty and the comparison fails as well.
  void checkFont(const std::string& family) {
    PangoFontDescription* desc = pango_font_description_from_string(family.c_str());
    PangoFont* font = pango_font_map_load_font(fontMap_, context_, desc);
    pango_font_description_free(desc);
    std::string found;
    if (font) {
      PangoFontDescription* actual = pango_font_describe(font);
      if (const char* f = pango_font_description_get_family(actual)) found = f;
      pango_font_description_free(actual);
      g_object_unref(font);
    }
    auto lower = [](std::string s) {
      std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return s;
    };
    // Only the first name of a comma-separated list counts: "Noto Sans, serif" is checked as "Noto
    // Sans".
    const std::string wanted = family.substr(0, family.find(','));
    if (lower(found) != lower(wanted)) throw std::runtime_error("PDF: the font \"" + wanted + "\" is not installed");
  }

  // The caller owns the returned description and must free it. Pango copies it when it is set on a
  // layout or wrapped in an attribute, so it can be freed straight after use.
  PangoFontDescription* fontFor(double size, bool bold, bool italic, bool monospace) const {
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, monospace ? kPdfMonospaceFamily : job_.regularFamily.c_str());
    pango_font_description_set_weight(desc, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // An absolute size is in device units, so it does not go through the resolution again; 11 here
    // means 11 points on the page.
    pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);
    return desc;
  }

  // A half-open range of byte offsets into the layout's UTF-8 text, matching the indexes Pango
  // uses for lines and attributes.
  struct PdfLinkRange {
    int begin;
    int end;
    std::string address;
  };

  // One Pango layout of styled spans at the given width.
  PdfLayoutPtr makeLayout(const std::vector<PdfSpan>& spans, double width, double baseSize, bool baseBold,
                          PangoAlignment alignment, bool justify, std::vector<PdfLinkRange>* links) {
    PdfLayoutPtr layout(pango_layout_new(context_), PdfGObjectUnref{});
    PangoLayout* l = layout.get();
    // Direction comes from the context's base direction and not from the first strong character of
    // each paragraph, so an English paragraph in an Arabic document still starts at the right.
    pango_layout_set_auto_dir(l, FALSE);
    // The floor of 1 matters in narrow nesting, where callers subtract padding from the width:
    // Pango takes -1 as "do not wrap", and a line could then run off the page.
    pango_layout_set_width(l, static_cast<int>(std::max(1.0, width) * PANGO_SCALE));
    // Breaks between words where possible and inside a word that is too long for the line, such as
    // a long address.
    pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
    // Without automatic direction Pango does not mirror the alignment: the start of a right-to-left
    // page is its right edge.
    if (job_.rightToLeft && alignment == PANGO_ALIGN_LEFT) alignment = PANGO_ALIGN_RIGHT;
    pango_layout_set_alignment(l, alignment);
    pango_layout_set_justify(l, justify);
    // The base font sets the line height when there are no spans or only empty ones, since no font
    // attribute is added then.
    PangoFontDescription* base = fontFor(baseSize, baseBold, false, false);
    pango_layout_set_font_description(l, base);
    pango_font_description_free(base);
    std::string text;
    PangoAttrList* attrs = pango_attr_list_new();
    // Offsets count bytes, not characters. The list takes ownership of the attribute, so it must
    // not be freed here.
    auto add = [&](PangoAttribute* attr, std::size_t begin, std::size_t end) {
      attr->start_index = static_cast<guint>(begin);
      attr->end_index = static_cast<guint>(end);
      pango_attr_list_insert(attrs, attr);
    };
    for (const PdfSpan& span : spans) {
      const std::size_t begin = text.size();
      text += span.text;
      const std::size_t end = text.size();
      if (begin == end) continue;
      PangoFontDescription* desc = fontFor(span.fontSize, span.bold, span.italic, span.monospace);
      add(pango_attr_font_desc_new(desc), begin, end);
      pango_font_description_free(desc);
      const std::uint32_t color = span.color.value_or(0x000000);
      // Pango colour channels have 16 bits. Multiplying by 257 maps 0 to 0 and 255 to 65535
      // exactly; 0xBD (189) becomes 48573.
      add(pango_attr_foreground_new(static_cast<guint16>(((color >> 16) & 0xFF) * 257),
                                    static_cast<guint16>(((color >> 8) & 0xFF) * 257),
                                    static_cast<guint16>((color & 0xFF) * 257)),
          begin, end);
      if (span.background) {
        const std::uint32_t bg = *span.background;
        add(pango_attr_background_new(static_cast<guint16>(((bg >> 16) & 0xFF) * 257),
                                      static_cast<guint16>(((bg >> 8) & 0xFF) * 257),
                                      static_cast<guint16>((bg & 0xFF) * 257)),
            begin, end);
      }
      if (span.underline) add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), begin, end);
      if (span.strike) add(pango_attr_strikethrough_new(TRUE), begin, end);
      // Code boxes, list markers and table cells pass a null list, so no links are recorded for
      // them.
      if (span.link && links) links->push_back({static_cast<int>(begin), static_cast<int>(end), *span.link});
    }
    pango_layout_set_text(l, text.data(), static_cast<int>(text.size()));
    pango_layout_set_attributes(l, attrs);
    pango_attr_list_unref(attrs);
    return layout;
  }

  // Lines of a layout as fragments placed at start/width.
  void addLayoutLines(const PdfLayoutPtr& layout, std::vector<PdfLinkRange> links, double start, double width,
                      const std::vector<int>& boxes) {
    // Each line becomes a fragment of its own, which is what lets a paragraph break across pages
    // between two lines. Pango gives even an empty text one line, so the loop body runs at least
    // once and an empty paragraph keeps its line height.
    PangoLayoutIter* iter = pango_layout_get_iter(layout.get());
    auto sharedLinks = std::make_shared<std::vector<PdfLinkRange>>(std::move(links));
    do {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(iter, nullptr, &logical);
      const double lineTop = logical.y / double(PANGO_SCALE);
      // Pango measures both values from the top of the layout; the difference is the baseline
      // within the fragment. A line at 20 with its baseline at 31 gets 11, wherever the line lands
      // later.
      const double baseline = pango_layout_iter_get_baseline(iter) / double(PANGO_SCALE) - lineTop;
      // Includes the offset from alignment, so centred and right-aligned lines need no further
      // handling when painted.
      const double lineX = logical.x / double(PANGO_SCALE);
      PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
      // The iterator only lends the line. The extra reference keeps it past the iterator's end,
      // and the closure also captures the layout because the line depends on it when drawn.
      pango_layout_line_ref(line);
      auto linePtr = std::shared_ptr<PangoLayoutLine>(line, [](PangoLayoutLine* l) { pango_layout_line_unref(l); });
      PdfFragment fragment;
      fragment.height = logical.height / double(PANGO_SCALE);
      fragment.start = start;
      fragment.width = width;
      fragment.boxes = boxes;
      fragment.baseline = baseline;
      fragment.paint = [layout, linePtr, lineX, baseline, start, width, sharedLinks](const PdfPaintContext& pc,
                                                                                   double y) {
        const double x0 = pc.x(start, width);
        cairo_move_to(pc.cr, x0 + lineX, y + baseline);
        pango_cairo_show_layout_line(pc.cr, linePtr.get());
        PangoLayoutLine* l = linePtr.get();
        for (const PdfLinkRange& link : *sharedLinks) {
          // Cuts the link to the part on this line. For a link over bytes 5 to 40 and a line of 20
          // bytes starting at 30, the part is 30 to 40; the earlier lines paint the rest, so a
          // wrapped link has an area on each of its lines.
          const int begin = std::max(link.begin, l->start_index);
          const int end = std::min(link.end, l->start_index + l->length);
          if (begin >= end) continue;
          int* ranges = nullptr;
          int count = 0;
          // Mixed text directions can split one byte range into several visual pieces, hence a
          // loop over pairs. The positions count from the layout's left edge, so x0 is added but
          // lineX is not.
          pango_layout_line_get_x_ranges(l, begin, end, &ranges, &count);
          PangoRectangle lineLogical;
          pango_layout_line_get_extents(l, nullptr, &lineLogical);
          for (int i = 0; i < count; ++i) {
            const double rx = x0 + ranges[2 * i] / double(PANGO_SCALE);
            const double rw = (ranges[2 * i + 1] - ranges[2 * i]) / double(PANGO_SCALE);
            // Line extents are relative to the baseline, so the y value is normally negative and
            // leads back up to the top of the line.
            const double ry = y + baseline + lineLogical.y / double(PANGO_SCALE);
            const double rh = lineLogical.height / double(PANGO_SCALE);
            const std::string attributes = "rect=[" + std::to_string(rx) + " " + std::to_string(ry) + " " +
                                           std::to_string(rw) + " " + std::to_string(rh) + "] uri='" +
                                           pdfEscapeTagValue(link.address) + "'";
            // The rect attribute defines the clickable area by itself, so nothing is drawn between
            // begin and end.
            cairo_tag_begin(pc.cr, CAIRO_TAG_LINK, attributes.c_str());
            cairo_tag_end(pc.cr, CAIRO_TAG_LINK);
          }
          g_free(ranges);
        }
      };
      fragments_.push_back(std::move(fragment));
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
  }

  void addSpacer(double height, double start, double width, const std::vector<int>& boxes, bool droppable = true) {
    if (height <= 0) return;
    PdfFragment fragment;
    fragment.height = height;
    fragment.start = start;
    fragment.width = width;
    fragment.boxes = boxes;
    // Spacing inside a box is kept even at the top of a page, because the box is only as tall as
    // its fragments and would lose its padding otherwise.
    fragment.spacer = droppable && boxes.empty();
    fragments_.push_back(std::move(fragment));
  }

  // lineY is the middle of the line, counted from the fragment's top, while height is the space
  // reserved in the flow. A divider with height 16, lineWidth 1 and lineY 8 fills 7.5 to 8.5.
  void addRule(double height, double lineWidth, double lineY, std::uint32_t color, double start, double width,
               const std::vector<int>& boxes) {
    PdfFragment fragment;
    fragment.height = height;
    fragment.start = start;
    fragment.width = width;
    fragment.boxes = boxes;
    fragment.paint = [=](const PdfPaintContext& pc, double y) {
      pdfSetColor(pc.cr, color);
      cairo_rectangle(pc.cr, pc.x(start, width), y + lineY - lineWidth / 2, width, lineWidth);
      cairo_fill(pc.cr);
    };
    fragments_.push_back(std::move(fragment));
  }

  // Recurses through nested blocks, narrowing the band from start to start + width and passing
  // down the enclosing boxes. Fragments are appended in reading order, which paginate relies on.
  void addBlock(const PdfBlock& block, double start, double width, const std::vector<int>& boxes) {
    switch (block.kind) {
      case PdfBlockKind::empty:
        return;
      case PdfBlockKind::spacer:
        addSpacer(block.height, start, width, boxes);
        return;
      case PdfBlockKind::richText: {
        std::vector<PdfLinkRange> links;
        auto layout = makeLayout(block.spans, width, block.fontSize, block.bold, PANGO_ALIGN_LEFT, block.justify, &links);
        addLayoutLines(layout, std::move(links), start, width, boxes);
        addSpacer(block.marginBottom, start, width, boxes);
        return;
      }
      case PdfBlockKind::heading: {
        if (block.level == 1) addSpacer(3 * kPdfMm, start, width, boxes);
        if (block.level >= 2) addSpacer(2 * kPdfMm, start, width, boxes);
        std::vector<PdfLinkRange> links;
        auto layout = makeLayout(block.spans, width, block.fontSize, true, PANGO_ALIGN_LEFT, false, &links);
        addLayoutLines(layout, std::move(links), start, width, boxes);
        // Levels 0 and 1 get a line below the text, 1 point and 0.2 points thick, with its upper
        // edge 1 mm under the last line. Deeper levels get space only.
        if (block.level <= 1) {
          const double line = block.level == 0 ? 1.0 : 0.2;
          addRule(1 * kPdfMm + line, line, 1 * kPdfMm + line / 2, 0x000000, start, width, boxes);
          addSpacer(5 * kPdfMm, start, width, boxes);
        } else {
          addSpacer(4 * kPdfMm, start, width, boxes);
        }
        return;
      }
      case PdfBlockKind::divider:
        addRule(16, 1, 8, 0x000000, start, width, boxes);
        return;
      case PdfBlockKind::codeBox: {
        // The id is the index the next push takes, so it must be read before the push.
        const int id = static_cast<int>(boxes_.size());
        boxes_.push_back({PdfBoxKind::codeBackground, start, width});
        std::vector<int> inner = boxes;
        inner.push_back(id);
        addSpacer(8, start, width, inner, false);
        PdfSpan span;
        span.text = block.text;
        span.fontSize = 11;
        span.monospace = true;
        // 16 less than the box leaves 8 on both sides, matching the start + 8 below and the 8
        // point spacers above and below the text.
        auto layout = makeLayout({span}, width - 16, 11, false, PANGO_ALIGN_LEFT, false, nullptr);
        addLayoutLines(layout, {}, start + 8, width - 16, inner);
        addSpacer(8, start, width, inner, false);
        return;
      }
      case PdfBlockKind::quoteBox: {
        // The id is taken before the children are added, so a nested box has a higher one. paint
        // visits boxes in id order and relies on this to draw an inner background over the outer
        // box.
        const int id = static_cast<int>(boxes_.size());
        boxes_.push_back({PdfBoxKind::quoteRule, start, width});
        std::vector<int> inner = boxes;
        inner.push_back(id);
        addSpacer(4, start, width, inner, false);
        const double inset = pdfInset(width, 12);
        for (const PdfBlock& child : block.children) addBlock(child, start + inset, width - inset, inner);
        addSpacer(4, start, width, inner, false);
        return;
      }
      case PdfBlockKind::column: {
        const double inset = pdfInset(width, block.indent);
        for (const PdfBlock& child : block.children) addBlock(child, start + inset, width - inset, boxes);
        return;
      }
      case PdfBlockKind::listItem:
        addListItem(block, start, width, boxes);
        return;
      case PdfBlockKind::table:
        addTable(block, start, width, boxes);
        return;
    }
  }

  // Lays out the item's children first, indented by the marker's width, and then hooks the marker
  // onto one of the fragments they produced. The marker thus moves to the next page together with
  // that fragment.
  void addListItem(const PdfBlock& block, double start, double width, const std::vector<int>& boxes) {
    PdfSpan markerSpan;
    markerSpan.text = block.marker + " ";
    auto marker = makeLayout({markerSpan}, width, 12, false, PANGO_ALIGN_LEFT, false, nullptr);
    // Removes the wrap width so that the marker is measured at its natural width on a single line.
    pango_layout_set_width(marker.get(), -1);
    PangoRectangle markerRect;
    pango_layout_get_extents(marker.get(), nullptr, &markerRect);
    const double markerWidth = pdfInset(width, markerRect.width / double(PANGO_SCALE));
    const double markerHeight = markerRect.height / double(PANGO_SCALE);
    const std::size_t first = fragments_.size();
    for (const PdfBlock& child : block.children) addBlock(child, start + markerWidth, width - markerWidth, boxes);
    // The marker goes with the item's first visible fragment (an empty space when there is none).
    std::size_t at = first;
    while (at < fragments_.size() && fragments_[at].spacer) ++at;
    // An item with no content, or with droppable spacing only, still needs a fragment to carry its
    // marker; this one must not be droppable, or the marker would vanish at the top of a page.
    if (at == fragments_.size()) {
      addSpacer(markerHeight, start + markerWidth, width - markerWidth, boxes, false);
      at = fragments_.size() - 1;
      if (fragments_[at].height < markerHeight) fragments_[at].height = markerHeight;
    }
    // No fragment may be appended while this reference is in use, since growth of the vector would
    // invalidate it.
    PdfFragment& holder = fragments_[at];
    PangoLayoutLine* line = pango_layout_get_line_readonly(marker.get(), 0);
    const double markerBaseline = pango_layout_get_baseline(marker.get()) / double(PANGO_SCALE);
    // The marker sits on the baseline of the item's first line.
    const double baseline = holder.baseline >= 0 ? std::max(holder.baseline, markerBaseline) : markerBaseline;
    // With a line baseline at 14 and a marker 15 high with its baseline at 11, the marker starts 3
    // lower and needs 3 + 15 = 18, so a shorter holder grows to 18. Without this the next fragment
    // could overlap the marker.
    holder.height = std::max(holder.height, baseline - markerBaseline + markerHeight);
    // The existing closure is wrapped, not replaced. When an item begins with a nested item, the
    // holder already paints the inner marker, and the outer one is added to it.
    auto inner = holder.paint;
    // line is borrowed from the marker layout, so the closure must capture marker as well to keep
    // it alive.
    holder.paint = [inner, marker, line, baseline, start, markerWidth](const PdfPaintContext& pc, double y) {
      if (inner) inner(pc, y);
      cairo_move_to(pc.cr, pc.x(start, markerWidth), y + baseline);
      pango_cairo_show_layout_line(pc.cr, line);
    };
  }

  // The header fixes the number of columns, all equally wide. A row with fewer cells is filled up
  // with empty ones, and cells beyond the header's count are not drawn.
  void addTable(const PdfBlock& block, double start, double width, const std::vector<int>& boxes) {
    const int id = tableCount_++;
    const std::size_t columns = block.header.size();
    const double columnWidth = width / static_cast<double>(columns);
    // Makes a row one fragment, as tall as its tallest cell plus padding, so a row is never split
    // between pages.
    auto rowFragment = [&](const std::vector<std::string>& cells, bool header) {
      std::vector<PdfLayoutPtr> layouts;
      double height = 0;
      for (std::size_t c = 0; c < columns; ++c) {
        PdfSpan span;
        span.text = c < cells.size() ? cells[c] : std::string();
        span.fontSize = 11;
        span.bold = header;
        // The 10 subtracted here and the 10 added to the height are 5 points of padding on each
        // side, matching the + 5 offsets at paint time.
        auto layout = makeLayout({span}, columnWidth - 10, 11, header, header ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT,
                                 false, nullptr);
        PangoRectangle rect;
        pango_layout_get_extents(layout.get(), nullptr, &rect);
        height = std::max(height, rect.height / double(PANGO_SCALE));
        layouts.push_back(std::move(layout));
      }
      height += 10;
      PdfFragment fragment;
      fragment.height = height;
      fragment.start = start;
      fragment.width = width;
      fragment.boxes = boxes;
      fragment.table = id;
      fragment.tableHeader = header;
      fragment.paint = [layouts, header, height, start, width, columnWidth](const PdfPaintContext& pc, double y) {
        const double x = pc.x(start, width);
        if (header) {
          pdfSetColor(pc.cr, kPdfHeaderBackground);
          cairo_rectangle(pc.cr, x, y, width, height);
          cairo_fill(pc.cr);
        }
        for (std::size_t c = 0; c < layouts.size(); ++c) {
          const double cellStart = columnWidth * static_cast<double>(c);
          // Each cell is mirrored on its own, so on a right-to-left page the first column is at
          // the right.
          cairo_move_to(pc.cr, pc.x(start + cellStart, columnWidth) + 5, y + 5);
          pango_cairo_show_layout(pc.cr, layouts[c].get());
        }
        pdfSetColor(pc.cr, kPdfRuleGrey);
        cairo_set_line_width(pc.cr, 0.5);
        cairo_rectangle(pc.cr, x, y, width, height);
        for (std::size_t c = 1; c < layouts.size(); ++c) {
          // Physical positions are enough for the separators: with equal columns they fall in the
          // same places in both directions.
          const double cx = x + columnWidth * static_cast<double>(c);
          cairo_move_to(pc.cr, cx, y);
          cairo_line_to(pc.cr, cx, y + height);
        }
        cairo_stroke(pc.cr);
      };
      return fragment;
    };
    // Records the index the header is about to take, so it must come before the push.
    tableHeaders_[id] = fragments_.size();
    fragments_.push_back(rowFragment(block.header, true));
    for (const auto& row : block.rows) fragments_.push_back(rowFragment(row, false));
  }

  // y counts from the top of the content area; paint adds the margin.
  struct PdfPlaced {
    std::size_t fragment;
    double y;
  };

  // Fills pages greedily in order and never moves a fragment back. The result has at least one
  // page, so a job without blocks gives a single empty page.
  std::vector<std::vector<PdfPlaced>> paginate(double usableHeight) {
    std::vector<std::vector<PdfPlaced>> pages(1);
    double y = 0;
    for (std::size_t i = 0; i < fragments_.size(); ++i) {
      const PdfFragment& f = fragments_[i];
      if (f.spacer && pages.back().empty()) continue;
      // The tolerance of 0.01 absorbs rounding from adding up many heights, so content that fits
      // exactly does not spill over.
      if (f.height > usableHeight + 0.01) {
        if (f.spacer) continue;
        throw std::runtime_error("PDF: a block is taller than the page");
      }
      if (y + f.height > usableHeight + 0.01 && !pages.back().empty()) {
        pages.emplace_back();
        y = 0;
        if (f.spacer) continue;
        // Table rows after a break repeat the header by placing the same fragment index again, so
        // a paint closure may run more than once and must not use up its state.
        if (f.table >= 0 && !f.tableHeader) {
          const std::size_t header = tableHeaders_.at(f.table);
          pages.back().push_back({header, 0});
          y = fragments_[header].height;
          // The row has to fit under the repeated header: with 777.89 usable, a header of 30 and a
          // row of 760 raise this error although the row alone would fit.
          if (y + f.height > usableHeight + 0.01) throw std::runtime_error("PDF: a table row is taller than the page");
        }
      }
      pages.back().push_back({i, y});
      y += f.height;
    }
    return pages;
  }

  std::string paint(const std::vector<std::vector<PdfPlaced>>& pages, double contentWidth) {
    std::string bytes;
    // Cairo hands over the PDF in pieces through the callback, which appends them to bytes; the
    // string must therefore stay in place until the surface is finished.
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
        [](void* closure, const unsigned char* data, unsigned int length) -> cairo_status_t {
          static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
          return CAIRO_STATUS_SUCCESS;
        },
        &bytes, job_.pageWidth, job_.pageHeight);
    cairo_t* cr = cairo_create(surface);
    pango_cairo_update_context(cr, context_);
    PdfPaintContext pc{cr, job_.margin, job_.margin, contentWidth, job_.rightToLeft};
    for (const auto& page : pages) {
      // Boxes first (outer ones before inner ones), over the extent of their fragments on this page.
      std::map<int, std::pair<double, double>> extents;
      for (const PdfPlaced& placed : page) {
        const PdfFragment& f = fragments_[placed.fragment];
        for (int box : f.boxes) {
          // The first fragment sets the box's top and bottom and later ones widen them. Fragments
          // at 100-108, 108-122 and 122-130 give a box from 100 to 130. Each page starts with an
          // empty map, so a box that continues gets a fresh extent there.
          auto [it, inserted] = extents.try_emplace(box, placed.y, placed.y + f.height);
          if (!inserted) {
            it->second.first = std::min(it->second.first, placed.y);
            it->second.second = std::max(it->second.second, placed.y + f.height);
          }
        }
      }
      for (const auto& [id, extent] : extents) {
        const PdfBox& box = boxes_[static_cast<std::size_t>(id)];
        const double top = job_.margin + extent.first;
        const double height = extent.second - extent.first;
        const double x = pc.x(box.start, box.width);
        if (box.kind == PdfBoxKind::codeBackground) {
          // The corner radius shrinks with very low boxes so that the arcs do not overlap: a
          // height of 6 gives 3.
          const double r = std::min(4.0, height / 2);
          // Starts without a current point; otherwise Cairo would join the first arc to the
          // previous one with a line.
          cairo_new_sub_path(cr);
          cairo_arc(cr, x + box.width - r, top + r, r, -G_PI / 2, 0);
          cairo_arc(cr, x + box.width - r, top + height - r, r, 0, G_PI / 2);
          cairo_arc(cr, x + r, top + height - r, r, G_PI / 2, G_PI);
          cairo_arc(cr, x + r, top + r, r, G_PI, 3 * G_PI / 2);
          cairo_close_path(cr);
          pdfSetColor(cr, kPdfCodeBoxBackground);
          cairo_fill(cr);
        } else {
          pdfSetColor(cr, kPdfRuleGrey);
          // The bar is 3 wide and sits on the start edge, so it moves to the right of the box in
          // right-to-left documents.
          cairo_rectangle(cr, job_.rightToLeft ? x + box.width - 3 : x, top, 3, height);
          cairo_fill(cr);
        }
      }
      for (const PdfPlaced& placed : page) {
        const PdfFragment& f = fragments_[placed.fragment];
        if (!f.paint) continue;
        // Keeps colour and line width set by one closure from reaching the next. Black is set
        // first because markers and base text rely on the current colour.
        cairo_save(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        f.paint(pc, job_.margin + placed.y);
        cairo_restore(cr);
      }
      cairo_show_page(cr);
    }
    // The context's status must be read before the context is destroyed. Finishing the surface
    // writes the remaining output through the callback, so bytes is complete, and the surface
    // status final, only after that.
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const cairo_status_t surfaceStatus = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    // Both Cairo objects are already released here, so throwing leaks neither. An error from the
    // context takes precedence over one from the surface.
    if (status != CAIRO_STATUS_SUCCESS || surfaceStatus != CAIRO_STATUS_SUCCESS) {
      throw std::runtime_error(std::string("PDF: ") +
                               cairo_status_to_string(status != CAIRO_STATUS_SUCCESS ? status : surfaceStatus));
    }
    return bytes;
  }
};

}  // namespace

// The job is needed only during this call. Layout problems, a missing font and Cairo errors
// surface as std::runtime_error.
std::string writePdfPages(const PdfPageJob& job) {
  PdfPageWriter writer(job);
  return writer.write();
}

}  // namespace tess::app::pdf
