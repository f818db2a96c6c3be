/*
 * Checks the Word export by converting Markdown to a package in memory, unpacking it again and
 * comparing the raw XML inside. Most tests go through convert, which waits for the future, unzips
 * the bytes and picks out the document and its relationships; xmllint then judges well-formedness
 * where a test asks for it. The expected strings include line breaks and indentation, so a change
 * in the writer's whitespace breaks them even when the document means the same. The last test
 * hands a package to LibreOffice and reads the resulting PDF back as text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "tess/runtime/regex.hpp"
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "export_test_support.hpp"
#include "tess/app/features/notes/export/docx_export.hpp"

namespace tess::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::quoted;
using testing::runCommand;
using testing::TempFile;

// The entries of a ZIP archive, in their order, with their contents.
std::vector<std::pair<std::string, std::string>> unzip(const std::string& bytes) {
  // Stays empty when the archive cannot be opened, so a lookup by name afterwards reports a
  // failure of its own instead of reading bad data.
  std::vector<std::pair<std::string, std::string>> entries;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads straight from bytes, which must
  // therefore outlive the archive. It does, since the archive is closed before this function
  // returns.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  // ZIP_CHECKCONS makes libzip compare the archive's headers with each other and refuse it on a
  // mismatch. A successful open hands the source over to the archive, which is why only the
  // failure path below frees it.
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (!archive) {
    ADD_FAILURE() << "not a ZIP archive: " << zip_error_strerror(&error);
    if (source) zip_source_free(source);
    return entries;
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_index(archive, index, 0, &stat);
    // Pins the compression as well: an entry that is merely stored would still unpack correctly
    // but fail here.
    EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE) << stat.name;
    // stat.size is the uncompressed length, and zip_fread delivers uncompressed bytes, so one read
    // into a string of this size must return exactly that count.
    std::string content(static_cast<std::size_t>(stat.size), '\0');
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    EXPECT_EQ(zip_fread(file, content.data(), stat.size), static_cast<zip_int64_t>(stat.size));
    zip_fclose(file);
    // stat.name points into memory of the archive. The pair takes its own copy of the name here,
    // before zip_close releases it.
    entries.emplace_back(stat.name, std::move(content));
  }
  zip_close(archive);
  return entries;
}

// Returns the content of the first entry with this name. A missing entry is a non-fatal failure
// and yields an empty string, so the test runs on and its later expectations fail too.
std::string docxEntry(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& name) {
  for (const auto& [n, content] : entries) {
    if (n == name) return content;
  }
  ADD_FAILURE() << "no entry " << name;
  return {};
}

// Whether a text is well-formed XML (read by xmllint).
void expectWellFormed(const std::string& xml, const std::string& what) {
  // The file exists until this function returns, which covers the whole xmllint run.
  TempFile file(xml, ".xml");
  int status = -1;
  // --noout suppresses the printed document, so the output consists of the error messages alone.
  // They go to standard error, which runCommand does not capture without the redirection.
  const std::string errors = runCommand("xmllint --noout " + quoted(file.path()) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << what << " is not well-formed XML:\n" << errors;
}

// An unpacked export: all entries in archive order, plus copies of the two parts that the tests
// look into most.
struct Docx {
  std::vector<std::pair<std::string, std::string>> entries;
  std::string document;
  std::string relationships;
};

// Runs one export from Markdown to unpacked parts. A nullopt title stands for a note without one.
Docx convert(const std::string& markdown, std::optional<std::string> title = std::nullopt) {
  FakeEventLoop loop;
  Future<std::string> future = markdownToDocx(markdown, std::move(title));
  // Up to and including 32768 bytes the future must be complete as soon as the call returns. For
  // longer texts nothing is expected at this point, and awaitBytes does the waiting.
  if (markdown.size() <= 32 * 1024) {
    EXPECT_TRUE(future.isCompleted()) << "a short text is written on the calling loop";
  }
  Docx docx;
  docx.entries = unzip(testing::awaitBytes(loop, future));
  docx.document = docxEntry(docx.entries, "word/document.xml");
  docx.relationships = docxEntry(docx.entries, "word/_rels/document.xml.rels");
  return docx;
}

// The texts of all runs, one after the other.
std::string runTexts(const std::string& document) {
  // The captured text is still escaped, so expectations on it have to say &amp;amp; rather than a
  // bare ampersand. [^<] also matches line breaks, which keeps multi-line code in one match.
  static const std::regex textElement("<w:t xml:space=\"preserve\">([^<]*)</w:t>");
  std::string out;
  for (std::sregex_iterator it(document.begin(), document.end(), textElement), end; it != end; ++it) out += (*it)[1];
  return out;
}

// Counts matches that do not overlap, as the search resumes behind each hit. The needle must not
// be empty, because the position would then not advance.
std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// The sample holds a heading, bold text, a list, a link and a title, so that the numbering and
// relationship parts are checked with real use behind them.
TEST(DocxExportTest, APackageOfFiveWellFormedPartsInTheirOrder) {
  const Docx docx = convert("# Plan\n\nSome **bold** text.\n\n- one\n- two\n\n[site](https://example.org)", "Weekly");
  std::vector<std::string> names;
  for (const auto& [name, content] : docx.entries) {
    names.push_back(name);
    expectWellFormed(content, name);
  }
  // ElementsAre fixes both the number and the order of the entries; an additional part would fail
  // the test just like a missing one.
  EXPECT_THAT(names, ElementsAre("[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                 "word/_rels/document.xml.rels", "word/numbering.xml"));
  const std::string types = docxEntry(docx.entries, "[Content_Types].xml");
  EXPECT_THAT(types, HasSubstr("<Override PartName=\"/word/document.xml\" "
                               "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document."
                               "main+xml\"/>"));
  EXPECT_THAT(types, HasSubstr("<Override PartName=\"/word/numbering.xml\""));
  EXPECT_THAT(docxEntry(docx.entries, "_rels/.rels"),
              HasSubstr("<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships/officeDocument\" Target=\"word/document.xml\"/>"));
  const std::string numbering = docxEntry(docx.entries, "word/numbering.xml");
  // %4 stands for the counter of the fourth list level, so this proves that the definitions reach
  // at least that deep. Its indent of 2880 twips is two inches, at 1440 twips to the inch.
  EXPECT_THAT(numbering, HasSubstr("<w:lvlText w:val=\"%4.\"/>"));
  EXPECT_THAT(numbering, HasSubstr("<w:ind w:left=\"2880\" w:hanging=\"360\"/>"));
  // Ties numId 2 to the abstract definition 1. Numbered list items refer to numId 2, so they would
  // lose their numbers if this pairing changed.
  EXPECT_THAT(numbering, HasSubstr("<w:num w:numId=\"2\">\n    <w:abstractNumId w:val=\"1\"/>"));
  // rfind with position 0 can match only at the very start, which makes this a "starts with"
  // check. XML allows nothing, not even a space, before its declaration.
  EXPECT_EQ(docx.document.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document", 0), 0u);
}

TEST(DocxExportTest, TheTitleIsABold16PointParagraphFollowedByAnEmptyOne) {
  // w:sz counts half points, so 32 means 16 points. The blank lines in the expected text are
  // properties that are not set and still leave their line behind.
  const Docx titled = convert("Body", "Weekly sync");
  EXPECT_THAT(titled.document, HasSubstr("<w:sz w:val=\"32\"/>\n            <w:b/>\n            \n            \n"
                                         "          </w:rPr>\n          <w:t xml:space=\"preserve\">Weekly sync</w:t>"));
  // The two comparisons together give the order: title, empty paragraph, body.
  EXPECT_LT(titled.document.find("Weekly sync"), titled.document.find("<w:p/>"));
  EXPECT_LT(titled.document.find("<w:p/>"), titled.document.find(">Body<"));
  // A missing title and an empty one must give the same result: neither the large run nor the
  // empty paragraph that separates it from the body.
  for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const Docx untitled = convert("Body", none);
    EXPECT_THAT(untitled.document, Not(HasSubstr("<w:p/>")));
    EXPECT_THAT(untitled.document, Not(HasSubstr("w:val=\"32\"")));
  }
}

TEST(DocxExportTest, InlineFormattingBecomesRunProperties) {
  const Docx docx = convert("Plain **bold** *italic* ~~gone~~ `code`");
  const std::string& d = docx.document;
  // The run properties after the size fill five lines in a fixed order, and an unset one stays
  // blank. Bold is the first, with four blanks behind it; italic is the second, strike the third
  // and the shading the fifth, so inline code shows four blanks before its w:shd.
  EXPECT_THAT(d, HasSubstr("<w:sz w:val=\"24\"/>\n          <w:b/>\n          \n          \n          \n          \n"
                           "        </w:rPr>\n        <w:t xml:space=\"preserve\">bold</w:t>"));
  EXPECT_THAT(d, HasSubstr("<w:i/>\n          \n          \n          \n        </w:rPr>\n"
                           "        <w:t xml:space=\"preserve\">italic</w:t>"));
  EXPECT_THAT(d, HasSubstr("<w:strike/>\n          \n          \n        </w:rPr>\n"
                           "        <w:t xml:space=\"preserve\">gone</w:t>"));
  EXPECT_THAT(d, HasSubstr("<w:rFonts w:ascii=\"Courier New\" w:hAnsi=\"Courier New\"/>\n          <w:sz w:val=\"24\"/>"
                           "\n          \n          \n          \n          \n          <w:shd w:val=\"clear\" "
                           "w:color=\"auto\" w:fill=\"F0F0F0\"/>\n        </w:rPr>\n"
                           "        <w:t xml:space=\"preserve\">code</w:t>"));
  // The sample has one bold word, so a second w:b would mean that bold carried over into a
  // neighbouring run.
  EXPECT_EQ(count(d, "<w:b/>"), 1u);
}

TEST(DocxExportTest, HeadingsQuotesRulesAndCodeBlocks) {
  const Docx docx = convert("# One\n\n### Three\n\n> quoted\n\n---\n\n```\nline 1\nline 2\n```\n");
  const std::string& d = docx.document;
  // A first-level heading has 32 half points, 16 points, and a third-level one 24, which is 12
  // points and the size of body text. Only the bold then sets the smaller heading apart.
  EXPECT_THAT(d, HasSubstr("<w:sz w:val=\"32\"/>\n          <w:b/>\n          \n          \n          \n          \n"
                           "        </w:rPr>\n        <w:t xml:space=\"preserve\">One</w:t>"));
  EXPECT_THAT(d, HasSubstr("<w:sz w:val=\"24\"/>\n          <w:b/>"));
  // The quote is recognised by its paragraph indent of 720 twips, half an inch, and by its grey
  // text. The rule has no text and is drawn as the bottom border of a paragraph.
  EXPECT_THAT(d, HasSubstr("<w:p><w:pPr><w:spacing w:after=\"200\"/><w:ind w:left=\"720\"/></w:pPr>"));
  EXPECT_THAT(d, HasSubstr("<w:color w:val=\"555555\"/>"));
  EXPECT_THAT(d, HasSubstr("<w:pBdr><w:bottom w:val=\"single\" w:sz=\"6\" w:space=\"1\" w:color=\"999999\"/></w:pBdr>"));
  // The code block is one 10-point Courier paragraph on grey, its lines in one text element.
  EXPECT_THAT(d, HasSubstr("<w:rFonts w:ascii=\"Courier New\" w:hAnsi=\"Courier New\"/>\n            <w:sz w:val=\"20\"/>"
                           "\n            \n            \n            <w:shd w:val=\"clear\" w:color=\"auto\" "
                           "w:fill=\"F0F0F0\"/>"));
  // The match runs from the opening bracket to </w:t>, so both lines must share one text element.
  // The two spaces before the line break come from the export; the source line has none.
  EXPECT_THAT(d, HasSubstr(">line 1  \nline 2</w:t>"));
}

TEST(DocxExportTest, ListsUseTheBulletAndNumberDefinitionsByDepth) {
  const Docx docx = convert("1. a\n2. b\n\npara\n\n1. c\n\n- x\n  - y\n");
  const std::string& d = docx.document;
  // The items a, b and c make three at level 0 of numId 2: the second numbered list uses the same
  // definition as the first, although a paragraph stands between them.
  EXPECT_EQ(count(d, "<w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/>"), 3u);
  // Bullets use numId 1. Depth is expressed by w:ilvl alone, so x has level 0 and the nested y
  // level 1 under the same numId.
  EXPECT_EQ(count(d, "<w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/>"), 1u);
  EXPECT_EQ(count(d, "<w:ilvl w:val=\"1\"/><w:numId w:val=\"1\"/>"), 1u);
  // The level-1 marking must come after the text of x and before that of y, so the nested item is
  // a paragraph of its own that follows its parent.
  EXPECT_LT(d.find(">x</w:t>"), d.find("<w:ilvl w:val=\"1\"/>"));
  EXPECT_LT(d.find("<w:ilvl w:val=\"1\"/>"), d.find(">y</w:t>"));
  // Three numbered and two bulleted items make five list paragraphs; the plain "para" must not get
  // this style.
  EXPECT_EQ(count(d, "<w:pStyle w:val=\"ListParagraph\"/>"), 5u);
}

TEST(DocxExportTest, TablesKeepTheirRowsWithABoldShadedHeader) {
  const Docx docx = convert("| Name | Role |\n|---|---|\n| Ana | Lead |\n| Bo |\n");
  const std::string& d = docx.document;
  EXPECT_THAT(d, HasSubstr("<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblBorders><w:top w:val=\"single\" "
                           "w:sz=\"4\" w:space=\"0\" w:color=\"999999\"/>"));
  EXPECT_THAT(d, HasSubstr("<w:insideV w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"999999\"/></w:tblBorders>"));
  // One header row and two body rows; the delimiter line of the Markdown table produces none.
  EXPECT_EQ(count(d, "<w:tr>"), 3u);
  EXPECT_EQ(count(d, "<w:tc>"), 6u);  // the short row is filled up by the parser's table rules
  // The closing </w:pPr> limits the count to shading set on a paragraph, and the result of two to
  // the header cells. Shading on a run ends in </w:rPr> and would not be counted.
  EXPECT_EQ(count(d, "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F0F0F0\"/></w:pPr>"), 2u);
  EXPECT_THAT(d, HasSubstr("<w:b/>\n          \n          \n          \n          \n        </w:rPr>\n"
                           "        <w:t xml:space=\"preserve\">Name</w:t>"));
  // An empty paragraph has to follow the table directly, even when the table is the last thing in
  // the note.
  EXPECT_THAT(d, HasSubstr("</w:tbl><w:p/>"));
  expectWellFormed(d, "document");
}

TEST(DocxExportTest, EveryLinkRunGetsItsOwnRelationship) {
  // The first link consists of two runs, "a " and the bold "b", and the second of one. That gives
  // three ids, with rId1 and rId2 both pointing to x.
  const Docx docx = convert("[a **b**](x) and [c](https://example.org/?q=1&r=\"2\")");
  const std::string& d = docx.document;
  EXPECT_THAT(d, HasSubstr("<w:hyperlink r:id=\"rId1\">"));
  EXPECT_THAT(d, HasSubstr("<w:hyperlink r:id=\"rId2\">"));
  EXPECT_THAT(d, HasSubstr("<w:hyperlink r:id=\"rId3\">"));
  EXPECT_THAT(d, HasSubstr("<w:u w:val=\"single\"/>\n            <w:b/>\n          </w:rPr>\n"
                           "          <w:t xml:space=\"preserve\">b</w:t>"));
  EXPECT_THAT(d, HasSubstr("<w:color w:val=\"0000FF\"/>"));
  const std::string& r = docx.relationships;
  EXPECT_THAT(r, HasSubstr("<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                           "relationships/hyperlink\" Target=\"x\" TargetMode=\"External\"/>"));
  EXPECT_THAT(r, HasSubstr("Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                           "hyperlink\" Target=\"x\""));
  // The address lands in an XML attribute, where a bare ampersand or double quote would break the
  // part, so both must arrive escaped.
  EXPECT_THAT(r, HasSubstr("Target=\"https://example.org/?q=1&amp;r=&quot;2&quot;\""));
  expectWellFormed(r, "relationships");

  // Without links only the numbering is related, so list items keep their bullets and numbers.
  const Docx plain = convert("No links here");
  // Compares the whole part, so a stray relationship would show. The numbering has an id without a
  // number and cannot collide with the counted ids of the links.
  EXPECT_EQ(plain.relationships,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">  <Relationship Id=\"rIdNumbering\" "
            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering\" "
            "Target=\"numbering.xml\"/></Relationships>");
  EXPECT_THAT(r, HasSubstr("Id=\"rIdNumbering\""));
}

TEST(DocxExportTest, SpecialCharactersAreEscapedAndTheXmlStaysReadable) {
  // The two control characters are not allowed in XML 1.0 in any form, escaped or not, so they
  // have to vanish. The spaces around them stay, which is why two spaces are expected before
  // "bell".
  const std::string text = "Tom & \"Jerry\" <b>not bold</b> it's 5 > 3 \x01\x0b bell";
  // Sends special characters through four places: a paragraph, inline code, table cells and the
  // title.
  const Docx docx = convert(text + "\n\n`a<b&c`\n\n| <h> | & |\n|---|---|\n| \"q\" | 'a' |", "R&D <\"Q4\">");
  const std::string& d = docx.document;
  expectWellFormed(d, "document");
  EXPECT_THAT(runTexts(d), HasSubstr("Tom &amp; &quot;Jerry&quot; &lt;b&gt;not bold&lt;/b&gt; it&apos;s 5 &gt; 3  bell"));
  EXPECT_THAT(d, HasSubstr(">a&lt;b&amp;c</w:t>"));
  EXPECT_THAT(d, HasSubstr(">R&amp;D &lt;&quot;Q4&quot;&gt;</w:t>"));
  // Would appear if a text were escaped twice, for example once by the parser and once more by the
  // writer.
  EXPECT_THAT(d, Not(HasSubstr("&amp;amp;")));
}

TEST(DocxExportTest, ALongTranscriptIsWrittenInTheBackgroundWithAllItsText) {
  std::string text;
  // Each segment takes at least 33 bytes, so the text has more than 99000 and lies well above the
  // 32 KiB limit in convert. The x after the number keeps s1x from matching inside s1500x.
  for (int i = 1; i <= 3000; ++i) text += "0:" + std::to_string(i % 60) + " Speaker 1\nSegment s" + std::to_string(i) + "x said.\n\n";
  const Docx docx = convert(text, "Long call");
  const std::string texts = runTexts(docx.document);
  for (int i : {1, 1500, 3000}) EXPECT_THAT(texts, HasSubstr("Segment s" + std::to_string(i) + "x said.")) << i;
  // Every segment has one line break inside its paragraph, between the speaker line and the
  // sentence, hence one w:br for each of the 3000.
  EXPECT_EQ(count(docx.document, "<w:br/>"), 3000u);
  expectWellFormed(docx.document, "document");
}

TEST(DocxExportTest, DeeplyNestedQuotesAndListsKeepTheirText) {
  // Two kinds of nesting: 5000 quote marks on one line, and 600 list items that each sit two
  // spaces further in, up to 1198. The quotes stay below 32 KiB and must finish on the calling
  // loop, while the list text is over 360000 bytes long.
  for (const std::string& prefix : {std::string(5000, '>'), [] {
         std::string lists;
         for (int i = 0; i < 600; ++i) lists += std::string(static_cast<std::size_t>(i) * 2, ' ') + "- level\n";
         return lists;
       }()}) {
    const Docx docx = convert(prefix + " deep end");
    EXPECT_THAT(runTexts(docx.document), HasSubstr("deep end"));
    expectWellFormed(docx.document, "document");
  }
}

// A word processor opens the package as it is: converted headless to PDF, every kind of element
// reads back. Without LibreOffice (Debian's libreoffice-writer-nogui) the test says so and skips.
TEST(DocxExportTest, AWordProcessorOpensThePackageWithoutRepair) {
  // command -v prints the path of a program it finds and nothing otherwise, so empty output means
  // that soffice is missing.
  if (runCommand("command -v soffice").empty()) GTEST_SKIP() << "soffice is not installed (libreoffice-writer-nogui): not converted";
  const std::string markdown =
      "# Weekly sync\n\nWe agreed on **three goals** and a *new* ~~old~~ plan with `code` and a [link](https://example.com).\n\n"
      "## Owners\n\n- Anna: release notes\n  - nested: store text\n- [x] Budget review done\n\n1. First step\n2. Second step\n\n"
      "> A quoted remark\n\n```\nlet x = 1;\n```\n\n| Owner | Task |\n| --- | --- |\n| Ben | Budget |\n\n---\n\nUmlaute: \u00e4\u00f6\u00fc \u00df";
  FakeEventLoop loop;
  const std::string bytes = testing::awaitBytes(loop, markdownToDocx(markdown, std::string("Weekly sync")));
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("docx_office_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // The stream is a temporary that is closed at the end of this statement, so the file is
    // complete before soffice opens it.
    std::ofstream(dir / "note.docx", std::ios::binary) << bytes;
  }
  // Receives the status of the whole command chain. A failed cd or a run stopped by timeout after
  // 120 seconds gives a nonzero value as well.
  int status = -1;
  // A profile folder of its own, so that a desktop session of the same user does not take the job.
  const std::string log = runCommand("cd " + quoted(dir.string()) + " && timeout 120 soffice -env:UserInstallation=file://" +
                                         dir.string() + "/profile --headless --norestore --convert-to pdf note.docx 2>&1",
                                     &status);
  ASSERT_EQ(status, 0) << log;
  ASSERT_TRUE(std::filesystem::exists(dir / "note.pdf")) << "no PDF: the package was refused\n" << log;
  // The final dash sends the text to standard output, where runCommand collects it.
  const std::string text = runCommand("pdftotext -enc UTF-8 " + quoted((dir / "note.pdf").string()) + " -");
  for (const char* expected : {"Weekly sync", "three goals", "release notes", "nested: store text", "Budget review done",
                               "Second step", "A quoted remark", "let x = 1;", "Owner", "Budget", "link",
                               "Umlaute: \u00e4\u00f6\u00fc \u00df"}) {
    EXPECT_THAT(text, HasSubstr(expected));
  }
  // Reached only when both ASSERT checks held, since a fatal failure leaves the test before this
  // line.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tess::app
