/*
 * Checks the PDF export at three depths: finished files read back with poppler-utils, the
 * service's routing and text clean-up, and the block lists built from Markdown or plain text
 * before any page is drawn. For finished files, markdownPdf and textPdf produce the bytes and
 * PdfReadBack stores them in a temporary file, on which it runs pdfinfo, pdftotext and pdffonts.
 * Positions are in points, with a left margin of 32. Numbered words such as p12x are used to prove
 * that nothing is lost, repeated or reordered at a page break.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include "tess/runtime/regex.hpp"
#include <string>
#include <vector>

#include "export_test_support.hpp"
#include "pdf_blocks.hpp"
#include "tess/app/features/notes/export/pdf_service.hpp"

namespace tess::app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::awaitBytes;
using testing::quoted;
using testing::runCommand;
using testing::TempFile;

// ---- reading a PDF back with poppler-utils ----

struct PdfWord {
  // The word's box in points as pdftotext reports it, measured from the top left corner of the
  // page, so a smaller yMin is higher up.
  double xMin, yMin, xMax, yMax;
  std::string text;
};

// A PDF on disk together with what pdfinfo says about it. The constructor runs pdfinfo once; text,
// fonts and words start their tool anew on each call, so a test that needs a result several times
// should keep it.
struct PdfReadBack {
  explicit PdfReadBack(const std::string& bytes) : file(bytes, ".pdf") {
    int status = -1;
    // Error messages are merged into info, so the failure text below can show them.
    info = runCommand("pdfinfo " + quoted(file.path()) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << "pdfinfo (poppler-utils) could not read the file:\n" << info;
  }
  int pages() const {
    std::smatch m;
    // Gives 0 when the line is missing, for example because pdfinfo failed; expectations on the
    // page count then fail without an exception from stoi.
    return std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : 0;
  }
  std::string pageSize() const {
    std::smatch m;
    return std::regex_search(info, m, std::regex("Page size:\\s+([0-9.]+ x [0-9.]+) pts")) ? m[1].str() : "";
  }
  // The text of one page (1-based), or of all pages for 0.
  std::string text(int page = 0) const {
    // Setting the first and the last page to the same number selects one page; without either
    // option pdftotext reads the whole file.
    const std::string range = page > 0 ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
    return runCommand("pdftotext -enc UTF-8" + range + " " + quoted(file.path()) + " -");
  }
  std::string fonts() const { return runCommand("pdffonts " + quoted(file.path())); }
  // Reads the boxes of one page (1-based) from the XHTML that pdftotext writes with -bbox.
  std::vector<PdfWord> words(int page) const {
    const std::string html = runCommand("pdftotext -enc UTF-8 -bbox -f " + std::to_string(page) + " -l " +
                                        std::to_string(page) + " " + quoted(file.path()) + " -");
    // The four numbers and the text are captured in the order of the fields in PdfWord, which the
    // push_back below relies on.
    static const std::regex word(
        "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>");
    std::vector<PdfWord> out;
    for (std::sregex_iterator it(html.begin(), html.end(), word), end; it != end; ++it) {
      out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]), (*it)[5]});
    }
    return out;
  }
  // Finds the first word on the page with exactly this text, or returns nullptr. The pointer leads
  // into a list shared by all calls on the thread, and the next call replaces that list. Copy what
  // you need from one result before asking for another.
  const PdfWord* word(int page, const std::string& text) const {
    static thread_local std::vector<PdfWord> found;
    found = words(page);
    for (const PdfWord& w : found) {
      if (w.text == text) return &w;
    }
    return nullptr;
  }

  // The temporary file lives as long as this object and cannot be copied, so neither can a
  // PdfReadBack.
  TempFile file;
  std::string info;
};

// Converts Markdown and waits for the bytes. The language defaults to English, so a test states it
// only when it matters.
std::string markdownPdf(const std::string& markdown, std::optional<std::string> title = std::nullopt,
                        std::optional<std::string> language = std::string("en")) {
  FakeEventLoop loop;
  return awaitBytes(loop, PdfService::markdownToPdf(std::move(language), markdown, std::move(title)));
}

// The same for plain text, which also takes the page format.
std::string textPdf(const std::string& text, std::optional<std::string> title = std::nullopt,
                    std::optional<std::string> language = std::string("en"),
                    PdfPageFormat format = PdfPageFormat::a4) {
  FakeEventLoop loop;
  return awaitBytes(loop, PdfService::textToPdf(std::move(language), text, std::move(title), format));
}

// Positions of each needle in the text, in order; -1 for a needle that is missing.
std::vector<std::size_t> occurrences(const std::string& text, const std::string& needle) {
  // A needle that does not occur gives an empty list. The search moves on by one character, so
  // overlapping hits count too.
  std::vector<std::size_t> at;
  for (std::size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) at.push_back(p);
  return at;
}

// ---- documents ----

TEST(PdfExportTest, ALongTextFlowsOverFullA4PagesWithoutLosingOrRepeatingAParagraph) {
  constexpr int kParagraphs = 300;
  std::string text;
  // The x behind the number ends it: "p1x " is not found inside "p150x ", whereas "p1" would be.
  for (int i = 1; i <= kParagraphs; ++i) text += "Paragraph p" + std::to_string(i) + "x of the weekly review.\n\n";
  const PdfReadBack pdf(textPdf(text, "Quarterly review"));
  EXPECT_EQ(pdf.pageSize(), "595.276 x 841.89");
  const int pages = pdf.pages();
  // Fatal on purpose: the checks below use perPage[1], which exists only from two pages on.
  ASSERT_GT(pages, 1);
  EXPECT_EQ(pdf.text(1).rfind("Quarterly review", 0), 0u) << "the title opens the first page";

  // Every paragraph once, in order; every page but the last holds the same number of paragraphs.
  std::vector<int> perPage;
  int next = 1;
  for (int page = 1; page <= pages; ++page) {
    const std::string pageText = pdf.text(page);
    int here = 0;
    // Takes the paragraphs strictly in order. If one is missing, next stops there for good, and
    // the check after the loop names it instead of 301.
    while (next <= kParagraphs && pageText.find("p" + std::to_string(next) + "x ") != std::string::npos) {
      ++next;
      ++here;
    }
    perPage.push_back(here);
  }
  EXPECT_EQ(next, kParagraphs + 1) << "paragraph p" << next << "x is missing or out of order";
  const std::string all = pdf.text();
  for (int i : {1, 2, 150, 299, 300}) EXPECT_EQ(occurrences(all, "p" + std::to_string(i) + "x ").size(), 1u) << i;
  // The second page serves as the measure. The first is left out because the title takes room on
  // it, and the last because it holds whatever remains.
  for (int page = 2; page + 1 <= pages; ++page) EXPECT_EQ(perPage[static_cast<std::size_t>(page - 1)], perPage[1]);
  // One first page plus the remaining paragraphs divided by those of a full page, rounded up. With
  // 25 on the first page and 27 on the others, for instance, (300 - 25 + 26) / 27 is 11, so 12
  // pages.
  EXPECT_EQ(pages, 1 + (kParagraphs - perPage[0] + perPage[1] - 1) / perPage[1]);

  // Text keeps the 32-point margins.
  const auto words = pdf.words(2);
  ASSERT_FALSE(words.empty());
  // The start values lie outside the page, so the first word replaces them and the loop ends with
  // the outer edges of all words.
  double left = 1e9, right = 0, top = 1e9;
  for (const PdfWord& w : words) {
    left = std::min(left, w.xMin);
    right = std::max(right, w.xMax);
    top = std::min(top, w.yMin);
  }
  EXPECT_NEAR(left, 32, 1.5);
  // The right margin lies at 595.276 - 32 = 563.276 points. Lines may end before it, so this is an
  // upper bound, while the left edge has to be hit.
  EXPECT_LE(right, 595.276 - 32 + 0.5);
  EXPECT_GE(top, 32 - 0.5);
  // Together with the check before, the first line must begin between 31.5 and 40 points: page two
  // starts at the margin, without a spacer or an empty line on top.
  EXPECT_LE(top, 40);
}

TEST(PdfExportTest, MarkdownHeadingsListsTablesLinksAndCodeAreLaidOut) {
  const std::string markdown =
      "# Main heading\n\nSome **strong words** and *leaning words* and ~~old~~ and `inline`.\n\n"
      "- outer item\n  - nested item\n- second outer\n\n"
      "3. three\n4. four\n\n"
      "| Speaker | Minutes |\n|---|---|\n| Ana | 12 |\n| Bo | 7 | spare |\n\n"
      "See [the docs](https://example.org/docs) now.\n\n"
      "> quoted remark\n\n"
      "```\nlet total = 42;\n```\n";
  // The bytes are kept beside the read-back because the link check searches the file itself. A
  // link's address is an annotation and does not show in the extracted text.
  const std::string bytes = markdownPdf(markdown, "Sync notes");
  const PdfReadBack pdf(bytes);
  EXPECT_EQ(pdf.pages(), 1);
  const std::string text = pdf.text();
  for (const char* expected : {"Sync notes", "Main heading", "strong words", "leaning words", "old", "inline",
                               "\xE2\x80\xA2", "outer item", "nested item", "3.", "4.", "three", "Speaker",
                               "Minutes", "Ana", "12", "Bo", "the docs", "quoted remark", "let total = 42;"}) {
    EXPECT_THAT(text, HasSubstr(expected));
  }
  EXPECT_THAT(text, Not(HasSubstr("spare"))) << "a row's extra cells are cut to the header's columns";
  EXPECT_THAT(text, Not(HasSubstr("**")));
  EXPECT_THAT(bytes, HasSubstr("/URI (https://example.org/docs)")) << "the link text opens its address";
  // Bold, leaning and code text must each bring in a font of its own; a style that was dropped
  // would leave its font out of this list.
  const std::string fonts = pdf.fonts();
  EXPECT_THAT(fonts, HasSubstr("NotoSans-Regular"));
  EXPECT_THAT(fonts, HasSubstr("NotoSans-Bold"));
  EXPECT_THAT(fonts, HasSubstr("Italic"));
  EXPECT_THAT(fonts, HasSubstr("Mono"));

  const PdfWord* outer = pdf.word(1, "outer");
  ASSERT_NE(outer, nullptr);
  // Copied now, because the next call of word replaces the list that outer points into.
  const double outerX = outer->xMin;
  const PdfWord* nested = pdf.word(1, "nested");
  ASSERT_NE(nested, nullptr);
  // outerX - 32 is the room the bullet takes between margin and text. The nested item needs that
  // room again plus its indent of 16: if "outer" starts at 46, "nested" is expected at 46 + 16 +
  // 14 = 76.
  EXPECT_NEAR(nested->xMin - outerX, 16 + (outerX - 32), 2.0) << "a nested list sits 16 points further in";
}

TEST(PdfExportTest, LongTablesRepeatTheirHeaderAndLongCodeBlocksContinueOnTheNextPage) {
  std::string table = "| Speaker | Topic |\n|---|---|\n";
  for (int i = 1; i <= 120; ++i) table += "| person r" + std::to_string(i) + "x | topic |\n";
  const PdfReadBack tablePdf(markdownPdf(table));
  ASSERT_GE(tablePdf.pages(), 2);
  for (int page = 1; page <= tablePdf.pages(); ++page) EXPECT_THAT(tablePdf.text(page), HasSubstr("Speaker")) << page;
  const std::string tableText = tablePdf.text();
  // Each page was just shown to contain the header, so a total equal to the number of pages means
  // exactly one header per page.
  EXPECT_EQ(occurrences(tableText, "Speaker").size(), static_cast<std::size_t>(tablePdf.pages()));
  for (int i : {1, 60, 120}) EXPECT_EQ(occurrences(tableText, "r" + std::to_string(i) + "x").size(), 1u) << i;

  std::string code = "```\n";
  for (int i = 1; i <= 150; ++i) code += "code line c" + std::to_string(i) + "x\n";
  code += "```\n";
  const PdfReadBack codePdf(markdownPdf(code));
  ASSERT_GE(codePdf.pages(), 2);
  const std::string codeText = codePdf.text();
  std::size_t last = 0;
  for (int i = 1; i <= 150; ++i) {
    const auto at = occurrences(codeText, "c" + std::to_string(i) + "x");
    // Exactly one hit per line rules out both a line lost at the page break and one printed on
    // both pages.
    ASSERT_EQ(at.size(), 1u) << "code line " << i;
    // Positions must rise, so the lines keep their order across pages. Starting from 0 works
    // because "code line " stands before the first marker.
    EXPECT_GT(at[0], last);
    last = at[0];
  }
}

// One language with a sample word, the font expected for it and the side its text starts from.
struct ScriptCase {
  std::string language;
  std::string word;  // as pdftotext gives it back
  std::string font;  // a font the page must use (any font of the fallback for an empty one)
  bool rightToLeft;
};

TEST(PdfExportTest, EveryScriptIsShapedWithAFontThatHasItAndRightToLeftLanguagesAlignRight) {
  const std::vector<ScriptCase> cases = {
      {"ar", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", "NotoSansArabic", true},     // مرحبا
      {"he", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "", true},                            // שלום
      {"fa", "\xD9\x85\xD8\xB1\xD8\xB3\xDB\x8C", "", true},                            // مرسی
      {"hi", "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87", "Devanagari", false},
      {"zh", "\xE4\xBC\x9A\xE8\xAE\xAE", "CJK", false},                                // 会议
      {"th", "\xE0\xB8\x9B\xE0\xB8\xA3\xE0\xB8\xB0\xE0\xB8\x8A\xE0\xB8\xB8\xE0\xB8\xA1", "Thai", false},
      {"en", "Meeting", "NotoSans-Regular", false},
  };
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.language);
    // The word appears twice with a space between, so the line contains a word boundary in the
    // script under test.
    const PdfReadBack pdf(textPdf(c.word + " " + c.word, std::nullopt, c.language));
    EXPECT_THAT(pdf.fonts(), HasSubstr(c.font));
    // pdftotext marks right-to-left runs with embedding marks and may split a word at a joining letter.
    const std::string text = std::regex_replace(pdf.text(), std::regex("\xE2\x80[\xAB\xAC]| "), "");
    // The clean-up above removes the spaces along with the marks U+202B and U+202C, so the two
    // words are expected without a gap.
    EXPECT_THAT(text, HasSubstr(c.word + c.word));
    const auto words = pdf.words(1);
    ASSERT_FALSE(words.empty());
    double left = 1e9, right = 0;
    for (const PdfWord& w : words) {
      left = std::min(left, w.xMin);
      right = std::max(right, w.xMax);
    }
    if (c.rightToLeft) {
      EXPECT_NEAR(right, 595.276 - 32, 1.5) << "right-to-left text starts at the right margin";
      // Half of the page width is about 298 points, so this short line must lie entirely in the
      // right half and not merely stretch to the right margin.
      EXPECT_GT(left, 300);
    } else {
      EXPECT_NEAR(left, 32, 1.5);
    }
  }
}

TEST(PdfExportTest, PageFormatsEmptyInputsAndDoneMarks) {
  const PdfReadBack letter(textPdf("Hello", std::nullopt, std::nullopt, PdfPageFormat::letter));
  // Letter paper is 8.5 by 11 inches, which is 612 by 792 points at 72 to the inch.
  EXPECT_EQ(letter.pageSize(), "612 x 792");

  // An empty note still gives a readable PDF with one page, and a blank text does not push its
  // title onto a second one.
  const PdfReadBack empty(markdownPdf(""));
  EXPECT_EQ(empty.pages(), 1);
  const PdfReadBack blank(textPdf("  \n\n", "Only the title"));
  EXPECT_EQ(blank.pages(), 1);
  EXPECT_THAT(blank.text(), HasSubstr("Only the title"));

  // A to-do list keeps the marks of done items; emoji and typographic characters are simplified.
  const PdfReadBack todo(textPdf("\xE2\x9C\x93 Ship the build\n\n\xE2\x97\x8B Write notes \xE2\x9C\x85 today"));
  const std::string text = todo.text();
  EXPECT_THAT(text, HasSubstr("\xE2\x9C\x93 Ship the build"));
  // Taking out the emoji leaves a space on either side of the gap; a single space is expected, so
  // the two are merged.
  EXPECT_THAT(text, HasSubstr("Write notes today"));
}

TEST(PdfExportTest, AConversionFailsWhenItsFontIsNotInstalled) {
  // Fills the page job by hand, below the service, since the font family can be set here directly.
  pdf::PdfPageJob job;
  job.blocks = pdf::plainTextPdfBlocks("Hello");
  job.pageWidth = 595;
  job.pageHeight = 842;
  job.regularFamily = "No Such Family For Exports";
  // A missing family must raise an error in the call itself and not be replaced silently by some
  // other font.
  EXPECT_THROW(pdf::writePdfPages(job), std::runtime_error);
}

// ---- routing and text clean-up ----

TEST(PdfServiceTest, ScriptsThatOnceNeededTheHtmlRouteAreStillReported) {
  struct Case {
    std::string content;
    std::optional<std::string> title;
    std::string method;
  };
  // Arabic and Cyrillic stay on the "widget" route, while a single character of the other listed
  // scripts is enough to switch. The case with an ideograph in the title and a plain body shows
  // that the title counts as well.
  const std::vector<Case> cases = {
      {"Plain English", std::nullopt, "widget"},
      {"Arabic \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 is laid out directly", std::nullopt, "widget"},
      {"Cyrillic \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", std::nullopt, "widget"},
      {"One ideograph \xE4\xBC\x9A", std::nullopt, "html_fallback"},
      {"Hebrew \xD7\xA9", std::nullopt, "html_fallback"},
      {"Thai \xE0\xB8\x9B", std::nullopt, "html_fallback"},
      {"Hindi \xE0\xA4\xA8", std::nullopt, "html_fallback"},
      {"Korean \xEA\xB0\x80", std::nullopt, "html_fallback"},
      {"Kana \xE3\x81\x82", std::nullopt, "html_fallback"},
      {"Georgian \xE1\x83\x90", std::nullopt, "html_fallback"},
      {"Plain body", std::string("\xE4\xBC\x9A title"), "html_fallback"},
      {"Plain body", std::string("Plain title"), "widget"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PdfService::getPreferredRenderingMethod(c.content, c.title), c.method) << c.content;
    // This function sees the content alone. For a plain body under a title with an ideograph the
    // route is "html_fallback" but the content has nothing unsupported, so cases with a title
    // expect false.
    EXPECT_EQ(PdfService::hasUnsupportedCharacters(c.content), c.method == "html_fallback" && !c.title) << c.content;
  }
}

TEST(PdfServiceTest, SanitizeReplacesTypographyAndDropsEmoji) {
  // Some literals are split because a hex escape takes in all hex digits that follow: without the
  // break, the b after \x93 would become part of the escape. Among the rules shown, a backslash
  // goes before punctuation but stays in "c\d", runs of spaces shrink to one, and an invalid byte
  // turns into U+FFFD.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\xE2\x80\x9CQuoted\xE2\x80\x9D \xE2\x80\x98single\xE2\x80\x99", "\"Quoted\" 'single'"},
      {"a\xE2\x80\x93" "b\xE2\x80\x94" "c\xE2\x80\x91" "d\xE2\x88\x92" "e", "a-b-c-d-e"},
      {"wait\xE2\x80\xA6", "wait..."},
      {"\xE2\x80\xA2 item", "- item"},
      {"no\xC2\xA0" "break soft\xC2\xADhyphen zero\xE2\x80\x8Bwidth", "no break softhyphen zerowidth"},
      {"a\\-b \\(x\\) \\# c\\d", "a-b (x) # c\\d"},
      {"Done \xE2\x9C\x85 now", "Done now"},
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD  two spaces", " two spaces"},
      {"\xE2\x9C\x93 done item", "\xE2\x9C\x93 done item"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(PdfService::sanitizeUnicode(in), out) << in;
}

// ---- Markdown as page blocks ----

using pdf::PdfBlock;
using pdf::PdfBlockKind;

// Reduces blocks to their kinds, so a whole layout can be compared in one expectation. Children
// are not included; tests pass them in separately.
std::vector<PdfBlockKind> kinds(const std::vector<PdfBlock>& blocks) {
  std::vector<PdfBlockKind> out;
  for (const PdfBlock& b : blocks) out.push_back(b.kind);
  return out;
}

TEST(PdfMarkdownLayoutTest, BlocksAreSeparatedBySpacesByKindWithoutATrailingOne) {
  EXPECT_TRUE(pdf::markdownPdfBlocks("").empty());
  EXPECT_TRUE(pdf::markdownPdfBlocks("\n\n\n").empty());

  const auto lines = pdf::markdownPdfBlocks("First line\nsecond line");
  ASSERT_EQ(lines.size(), 1u);
  // A line break inside a paragraph is a span of its own between the two lines, not a new block.
  ASSERT_EQ(lines[0].spans.size(), 3u);
  EXPECT_EQ(lines[0].spans[1].text, "\n");

  const auto blocks = pdf::markdownPdfBlocks("# Title\n\nFirst\n\n---\n\n- a\n\nSecond");
  // Content and spacers alternate, so the spacers have the odd indices used below, and nothing
  // follows the last paragraph.
  EXPECT_EQ(kinds(blocks), (std::vector<PdfBlockKind>{PdfBlockKind::heading, PdfBlockKind::spacer,
                                                      PdfBlockKind::richText, PdfBlockKind::spacer,
                                                      PdfBlockKind::divider, PdfBlockKind::spacer,
                                                      PdfBlockKind::column, PdfBlockKind::spacer,
                                                      PdfBlockKind::richText}));
  // The gaps differ by what they separate: 12 between heading and paragraph, 6 between paragraph
  // and divider, 10 between divider and list, 4 between list and paragraph.
  EXPECT_EQ(blocks[1].height, 12);
  EXPECT_EQ(blocks[3].height, 6);
  EXPECT_EQ(blocks[5].height, 10);
  EXPECT_EQ(blocks[7].height, 4);
  // Levels count from 0: one # gives 0 and six give 5, with font sizes from 24 down to 12.
  EXPECT_EQ(blocks[0].level, 0);
  EXPECT_EQ(blocks[0].spans[0].fontSize, 24);
  EXPECT_TRUE(blocks[0].spans[0].bold);
  EXPECT_EQ(pdf::markdownPdfBlocks("###### Small")[0].level, 5);
  EXPECT_EQ(pdf::markdownPdfBlocks("###### Small")[0].spans[0].fontSize, 12);

  const auto quote = pdf::markdownPdfBlocks("> one\n>\n> two");
  // The line with a bare > splits the quote into two paragraphs but does not end it, so there is
  // one block with its own spacer inside.
  ASSERT_EQ(quote.size(), 1u);
  EXPECT_EQ(kinds(quote[0].children), (std::vector<PdfBlockKind>{PdfBlockKind::richText, PdfBlockKind::spacer,
                                                                 PdfBlockKind::richText}));
}

TEST(PdfMarkdownLayoutTest, InlineStylesBecomeSpans) {
  const auto heading = pdf::markdownPdfBlocks("# A `x` heading");
  ASSERT_EQ(heading[0].spans.size(), 3u);
  // Code does not take over the size of the heading, which is 24 here: it gets 12 in a heading and
  // 11 in a paragraph.
  EXPECT_EQ(heading[0].spans[1].fontSize, 12);
  EXPECT_TRUE(heading[0].spans[1].monospace);
  EXPECT_EQ(pdf::markdownPdfBlocks("A `x` word")[0].spans[1].fontSize, 11);

  // auto without a reference copies the spans; the list of blocks they come from is a temporary
  // that is gone after this statement.
  const auto spans = pdf::markdownPdfBlocks("[docs](page.html) ~~old~~ ***both*** ![a chart](c.png) ![](d.png)")[0].spans;
  // The four visible texts have the even indices 0 to 6 and the spaces between them the odd ones.
  // The last image has no alternative text and adds no span, so its space at index 7 ends the
  // list.
  ASSERT_EQ(spans.size(), 8u);  // the space before the image without text stays
  EXPECT_EQ(spans[0].text, "docs");
  EXPECT_EQ(spans[0].link, std::optional<std::string>("page.html"));
  EXPECT_EQ(spans[0].color, std::optional<std::uint32_t>(0x2196F3));
  EXPECT_TRUE(spans[0].underline);
  EXPECT_TRUE(spans[2].strike);
  EXPECT_TRUE(spans[4].bold && spans[4].italic);
  EXPECT_EQ(spans[6].text, "a chart");
  // An image is replaced by its alternative text, and its address must not turn that text into a
  // link.
  EXPECT_FALSE(spans[6].link.has_value());
}

TEST(PdfMarkdownLayoutTest, ListsNumberFromTheirStartAndNestInsideTheirItem) {
  const auto ordered = pdf::markdownPdfBlocks("3. three\n4. four");
  ASSERT_EQ(ordered.size(), 1u);
  // The list is a column whose items are separated by spacers, so the second item has index 2.
  const auto& items = ordered[0].children;
  ASSERT_EQ(kinds(items), (std::vector<PdfBlockKind>{PdfBlockKind::listItem, PdfBlockKind::spacer,
                                                     PdfBlockKind::listItem}));
  // Numbering continues from the first number in the source, 3, rather than from 1.
  EXPECT_EQ(items[0].marker, "3.");
  EXPECT_EQ(items[2].marker, "4.");
  EXPECT_EQ(ordered[0].indent, 0);

  const auto nested = pdf::markdownPdfBlocks("- outer\n  - inner");
  const PdfBlock& outer = nested[0].children[0];
  EXPECT_EQ(outer.marker, "\xE2\x80\xA2");
  // The nested list follows the text inside the item, with no spacer between the two.
  ASSERT_EQ(kinds(outer.children), (std::vector<PdfBlockKind>{PdfBlockKind::richText, PdfBlockKind::column}));
  // The same 16 points that the layout test above measures on the finished page; a top-level list
  // has an indent of 0.
  EXPECT_EQ(outer.children[1].indent, 16);

  // The outer item has no text of its own, so it must hold the inner list alone, without an empty
  // text block in front.
  const auto onlyNested = pdf::markdownPdfBlocks("- - inner");
  ASSERT_EQ(onlyNested[0].children[0].children.size(), 1u);
  EXPECT_EQ(onlyNested[0].children[0].children[0].kind, PdfBlockKind::column);
}

TEST(PdfMarkdownLayoutTest, TablesTakeTheirHeaderAndFitTheirRowsToIt) {
  const auto table = pdf::markdownPdfBlocks("| A | B |\n|---|---|\n| 1 | **2** |\n| 3 |\n| 4 | 5 | 6 |");
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].header, (std::vector<std::string>{"A", "B"}));
  // The header sets the width: the row with one cell is filled up with an empty one and the third
  // cell of the last row is dropped. Cells are plain strings, so the bold 2 arrives without its
  // asterisks.
  EXPECT_EQ(table[0].rows, (std::vector<std::vector<std::string>>{{"1", "2"}, {"3", ""}, {"4", "5"}}));
}

TEST(PdfMarkdownLayoutTest, DeeplyNestedQuotesKeepTheirTextAndLayOut) {
  // Takes 5000 quote levels through the whole export, so both the building of the nested blocks
  // and their layout on the page have to cope with the depth.
  const PdfReadBack pdf(markdownPdf(std::string(5000, '>') + " deep end"));
  EXPECT_THAT(pdf.text(), HasSubstr("deep end"));
}

TEST(PdfMarkdownLayoutTest, PlainTextSplitsAtBlankLines) {
  // The four line breaks after "a" count as one separation, while the single one between b and c
  // stays inside its block. The blank rest adds no text, but the spacer after "b\nc" remains, so
  // unlike Markdown blocks this list can end with a spacer.
  const auto blocks = pdf::plainTextPdfBlocks("a\n\n\n\nb\nc\n\n  \n\n");
  ASSERT_EQ(kinds(blocks), (std::vector<PdfBlockKind>{PdfBlockKind::richText, PdfBlockKind::spacer,
                                                      PdfBlockKind::richText, PdfBlockKind::spacer}));
  EXPECT_EQ(blocks[2].spans[0].text, "b\nc");
  EXPECT_TRUE(blocks[0].justify);
  EXPECT_EQ(blocks[0].spans[0].fontSize, 14);
  // Text made of nothing but blanks gives no blocks at all, not even a spacer.
  EXPECT_TRUE(pdf::plainTextPdfBlocks("  \n\n").empty());
}

}  // namespace
}  // namespace tess::app
