#include "document_fixtures.hpp"
#include "document_reader.hpp"
#include "document_text.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace tess::backend::test {
namespace {

namespace fs = std::filesystem;
using documents::ReaderLimits;
using documents::ReadFailure;

class DocumentTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tess-doctext-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file(const std::string& name, const std::string& bytes) {
    fs::path f = dir_ / name;
    writeFile(f, bytes);
    return f;
  }
  // The processing-error type a read fails with, or "" when it succeeds.
  static std::string failureOf(const std::function<void()>& read) {
    try {
      read();
    } catch (const ReadFailure& f) {
      return f.errorType;
    }
    return "";
  }

  fs::path dir_;
};

TEST_F(DocumentTextTest, ReadsEveryPageOfAPdfAndEveryParagraphOfAWordDocument) {
  fs::path pdf = file("minutes.pdf", textPdf({{"The budget review moved to Thursday.", "Finance wants the (draft) forecast."},
                                              {"Second page: the venue is booked."}}));
  const std::string text = documents::readDocumentText(pdf, "application/pdf", "minutes.pdf");
  EXPECT_NE(text.find("budget review moved to Thursday"), std::string::npos) << text;
  EXPECT_NE(text.find("(draft) forecast"), std::string::npos) << text;
  EXPECT_NE(text.find("venue is booked"), std::string::npos) << text;

  fs::path docx = dir_ / "plan.docx";
  writeDocx(docx, {"Launch plan for the spring campaign.", "Ask Sarah &amp; Tom about the workshop."});
  const std::string word = documents::readDocumentText(docx, "", "plan.docx");
  EXPECT_EQ(word, "Launch plan for the spring campaign.\nAsk Sarah & Tom about the workshop.\n");
  // The content type may be wrong: the bytes decide.
  EXPECT_EQ(documents::documentKind(docx, "application/pdf", "plan.pdf"), documents::DocumentKind::docx);
  EXPECT_EQ(documents::readDocumentText(file("a.txt", "Plain words here."), "text/plain", "a.txt"), "Plain words here.");
}

TEST_F(DocumentTextTest, ReadsPrintedTextInPhotosOneAfterTheOther) {
  fs::path first = dir_ / "board1.png", second = dir_ / "board2.png";
  ASSERT_TRUE(renderTextPng(first, {"The quarterly budget review", "was moved to Thursday."}));
  ASSERT_TRUE(renderTextPng(second, {"Marketing books the venue."}));
  const std::string one = documents::readDocumentText(first, "image/png", "board1.png");
  EXPECT_NE(one.find("budget review"), std::string::npos) << one;
  const std::string both = documents::readImagesText({first, second});
  EXPECT_LT(both.find("Thursday"), both.find("venue")) << both;
}

// A file that is not what it claims, or that would take more than its limits to read, ends with
// the error type the note shows.
TEST_F(DocumentTextTest, RefusesDamagedEmptyProtectedAndOversizedFilesWithTheirErrorType) {
  ReaderLimits small;
  small.maxPdfPages = 3;
  small.maxDocxPartBytes = 1 << 20;
  small.maxImagePixels = 4'000'000;

  fs::path bomb = dir_ / "bomb.docx";
  writeZip(bomb, {{"word/document.xml", "<w:document>" + std::string(8 << 20, ' ') + "</w:document>"}});
  fs::path noBody = dir_ / "nobody.docx";
  writeZip(noBody, {{"word/other.xml", "<x/>"}});
  fs::path badXml = dir_ / "bad.docx";
  writeZip(badXml, {{"word/document.xml", "<w:document><w:p>unclosed"}});
  fs::path blankPdf = file("blank.pdf", textPdf({{}}));
  fs::path longPdf = file("long.pdf", textPdf({{"a"}, {"b"}, {"c"}, {"d"}}));
  // A PNG header that claims 100000 x 100000 pixels: refused before anything is decoded.
  std::string hugePng("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x02\0\0\0", 29);
  hugePng += std::string(24, '\0');

  struct Case {
    const char* name;
    fs::path path;
    const char* contentType;
    std::string type;
  };
  const std::vector<Case> cases{
      {"a pdf that is not a pdf", file("fake.pdf", "this is plain text, not a PDF"), "application/pdf", "unsupported_format"},
      {"a damaged pdf", file("broken.pdf", "%PDF-1.7\n1 0 obj << /Type /Catalog >>\ngarbage"), "application/pdf", "corrupted_file"},
      {"a truncated pdf", file("cut.pdf", textPdf({{"Some words"}}).substr(0, 120)), "application/pdf", "corrupted_file"},
      {"a pdf without text", blankPdf, "application/pdf", "no_readable_text_found"},
      {"too many pages", longPdf, "application/pdf", "file_too_large"},
      {"an empty file", file("empty.pdf", ""), "application/pdf", "file_empty"},
      {"an encrypted word document", file("secret.docx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0')),
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "password_protected"},
      {"a zip bomb", bomb, "", "file_too_large"},
      {"a zip without a document", noBody, "", "unsupported_format"},
      {"broken xml", badXml, "", "corrupted_file"},
      {"an image that does not decode", file("photo.png", std::string("\x89PNG\r\n\x1a\n", 8) + "not an image"), "image/png",
       "unsupported_format"},
      {"an image of too many pixels", file("huge.png", hugePng), "image/png", "file_too_large"},
      {"an unknown format", file("data.bin", std::string("\x01\x02\x03 binary", 10)), "application/octet-stream",
       "unsupported_format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureOf([&] { documents::readDocumentText(c.path, c.contentType, c.path.filename().string(), small); }), c.type);
  }
}

// Nesting is bounded and walked without recursion: a package of stored (uncompressed) parts that
// nests a million elements is refused on the reader's own thread, and text nested a hundred deep
// (inside the bound) is read.
TEST_F(DocumentTextTest, DeeplyNestedWordDocumentsAreRefusedWithoutExhaustingTheStack) {
  auto nested = [](std::size_t depth, const std::string& inner) {
    std::string xml = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    xml.reserve(xml.size() + depth * 7 + inner.size() + 40);
    for (std::size_t i = 0; i < depth; ++i) xml += "<w:x>";
    xml += inner;
    for (std::size_t i = 0; i < depth; ++i) xml += "</w:x>";
    return xml + "</w:body></w:document>";
  };
  fs::path deep = dir_ / "deep.docx";
  writeZip(deep, {{"word/document.xml", nested(1'000'000, "")}}, true);
  EXPECT_GT(fs::file_size(deep), 6u << 20);
  EXPECT_EQ(failureOf([&] { documents::readDocxText(deep); }), "corrupted_file");

  fs::path fine = dir_ / "fine.docx";
  writeZip(fine, {{"word/document.xml", nested(100, "<w:p><w:r><w:t>Deep but fine.</w:t></w:r></w:p>")}}, true);
  EXPECT_EQ(documents::readDocxText(fine), "Deep but fine.\n");

  // The text gathered is bounded too.
  ReaderLimits small;
  small.maxTextBytes = 1000;
  fs::path wordy = dir_ / "wordy.docx";
  writeDocx(wordy, std::vector<std::string>(200, "Twenty words or so of text in one paragraph."));
  EXPECT_EQ(failureOf([&] { documents::readDocxText(wordy, small); }), "file_too_large");
}

// Each file is read in a process of its own within bounds of memory (768 MB of address space, or
// less where a case says) and time (here 8 s): a hostile file ends with "file_too_large" (or its
// reader's own error) within them, never by taking its reader's caller down. Photos are scaled to
// what recognition needs first, so a large one costs little. The figures of each read are printed.
TEST_F(DocumentTextTest, HostileFilesAreReadWithinTheBoundsOfTheirOwnProcess) {
  documents::ReaderBudget budget;
  budget.seconds = 8;
  // 2,000 pages drawing one shared stream of 2 MB of lines: about 4 GB of drawing.
  fs::path shared = file("shared.pdf", sharedContentPdf(2000, repeatedContent("10 10 m 500 800 l S\n", 2'000'000 / 20)));
  // One page whose 256 MB of drawing is stored in a few hundred KB.
  fs::path inflating = file("inflating.pdf", sharedContentPdf(1, repeatedContent("10 10 m 500 800 l S\n", 256'000'000 / 20)));
  // 500 pages of 1 KB of text each: more text than a note holds.
  std::vector<std::vector<std::string>> pages(500, std::vector<std::string>(20, std::string(50, 'w')));
  fs::path wordy = file("wordy.pdf", textPdf(pages));
  // Ten million empty elements in a stored part of 40 MB: a tree far larger than its file.
  fs::path crowded = dir_ / "crowded.docx";
  writeZip(crowded, {{"word/document.xml", "<w:document>" + repeatedContent("<a/>", 10'000'000) + "</w:document>"}}, true);
  fs::path nested = dir_ / "nested.docx";
  writeZip(nested, {{"word/document.xml", "<w:document>" + repeatedContent("<w:x>", 1'000'000)}}, true);
  fs::path squares = file("squares.png", squaresPng(7700, 7700, 50));
  fs::path board = dir_ / "board.png", bigBoard = dir_ / "big-board.png";
  ASSERT_TRUE(renderTextPng(board, {"The quarterly budget review", "was moved to Thursday."}));
  ASSERT_EQ(runProgram({"convert", board.string(), "-resize", "400%", bigBoard.string()}, "", 120).exitCode, 0);

  struct Case {
    const char* name;
    fs::path path;
    bool image;
    std::string failure;  // "": read
    double maxPeakMb;
    std::size_t memoryMb = 768;
  };
  const std::vector<Case> cases{
      {"2,000 pages drawing one shared 2 MB stream", shared, false, "file_too_large", 768},
      {"a page of 256 MB of drawing, compressed", inflating, false, "file_too_large", 768},
      {"500 pages of 1 KB of text", wordy, false, "file_too_large", 768},
      {"a Word document of ten million elements, in 256 MB", crowded, false, "file_too_large", 300, 256},
      {"a Word document nested a million deep", nested, false, "corrupted_file", 768},
      {"a 7,700 x 7,700 photo of squares", squares, true, "", 512},
      {"a 6,400 px wide photo of text", bigBoard, true, "", 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    budget.memoryMb = c.memoryMb;
    documents::ReaderRun run;
    std::string failure, text;
    std::vector<documents::ReaderRun> runs;
    try {
      if (c.image) {
        text = documents::readImagesInReader(budget, {c.path}, {}, &runs);
        run = runs.at(0);
      } else {
        text = documents::readInReader(budget, c.path, "", c.path.filename().string(), &run);
      }
    } catch (const ReadFailure& f) {
      failure = f.errorType;
    }
    std::printf("%s (%.0f KB): %s in %.1f s, %.1f s of processor time, peak memory %.0f MB\n", c.name,
                double(fs::file_size(c.path)) / 1024, failure.empty() ? "read" : failure.c_str(), run.seconds, run.cpuSeconds,
                run.peakMb);
    EXPECT_EQ(failure, c.failure);
    EXPECT_LT(run.seconds, budget.seconds + 2);
    EXPECT_LT(run.peakMb, c.maxPeakMb);
    if (c.path == bigBoard) {
      EXPECT_NE(text.find("budget review"), std::string::npos) << text;
    }
  }
}

// The photos of a note are read by processes forked from one reader that started recognition
// once: the note's text is what a reader of each photo alone gives, in the photos' order, and a
// photo that cannot be read fails the note with its own error type once the others have ended.
TEST_F(DocumentTextTest, PhotosOfOneNoteReadAsEachPhotoAloneAndFailAsTheirWorstPhoto) {
  std::vector<fs::path> photos;
  for (int i = 0; i < 3; ++i) {
    photos.push_back(dir_ / ("note" + std::to_string(i) + ".png"));
    ASSERT_TRUE(renderTextPng(photos.back(), {"Photo " + std::to_string(i + 1) + " of the garden plan.", "Plant the beans in May."}));
  }
  documents::ReaderBudget budget;
  budget.parallel = 2;
  std::string alone;
  for (const auto& p : photos) alone += documents::readImagesInReader(budget, {p});
  std::vector<documents::ReaderRun> runs;
  EXPECT_EQ(documents::readImagesInReader(budget, photos, {}, &runs), alone);
  ASSERT_EQ(runs.size(), photos.size());
  for (const auto& r : runs) EXPECT_GT(r.cpuSeconds, 0);

  std::string hugePng("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x02\0\0\0", 29);
  hugePng += std::string(24, '\0');
  const std::vector<std::pair<fs::path, std::string>> cases{
      {file("torn.png", std::string("\x89PNG\r\n\x1a\n", 8) + "not an image"), "unsupported_format"},
      {file("vast.png", hugePng), "file_too_large"},
  };
  for (const auto& [bad, type] : cases) {
    SCOPED_TRACE(bad.filename().string());
    EXPECT_EQ(failureOf([&] { documents::readImagesInReader(budget, {photos[0], bad, photos[1]}); }), type);
  }
}

// The photos of one note are read side by side, one process of one thread each: no more
// processor time than the one-thread recognition program takes for them one after the other,
// and no more wall time.
TEST_F(DocumentTextTest, PhotosOfOneNoteAreReadSideBySideOnOneThreadEach) {
  std::vector<fs::path> photos;
  for (int i = 0; i < 4; ++i) {
    photos.push_back(dir_ / ("page" + std::to_string(i) + ".png"));
    ASSERT_TRUE(renderTextPng(photos.back(), {"Page " + std::to_string(i + 1) + " of the board minutes.",
                                              "The venue is booked for the launch party.", "Invitations go out next Monday."}));
  }
  auto childCpu = [] {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  const double cpu0 = childCpu();
  auto start = std::chrono::steady_clock::now();
  for (const auto& p : photos) {
    ProgramResult r = runProgram({"env", "OMP_THREAD_LIMIT=1", "tesseract", p.string(), "-", "-l", "eng"}, "", 120);
    ASSERT_EQ(r.exitCode, 0);
  }
  const double toolWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double toolCpu = childCpu() - cpu0;

  documents::ReaderBudget budget;
  budget.parallel = 4;
  std::vector<documents::ReaderRun> runs;
  // Every process of ours counted, the one that starts recognition with those of the photos.
  const double ourCpu0 = childCpu();
  start = std::chrono::steady_clock::now();
  const std::string text = documents::readImagesInReader(budget, photos, {}, &runs);
  const double ourWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double ourCpu = childCpu() - ourCpu0;
  double peak = 0;
  for (const auto& r : runs) peak = std::max(peak, r.peakMb);
  std::printf("4 photos: one-thread tesseract %.2f s wall, %.2f s processor; ours %.2f s wall, %.2f s processor, "
              "peak %.0f MB per page\n", toolWall, toolCpu, ourWall, ourCpu, peak);
  EXPECT_LT(text.find("Page 1"), text.find("Page 4")) << text;
  // Within what the machine's other load makes of side-by-side runs; OpenMP's spinning threads cost 2.7 times.
  EXPECT_LE(ourCpu, toolCpu * 1.5);
  EXPECT_LE(ourWall, toolWall);
}

}  // namespace
}  // namespace tess::backend::test
