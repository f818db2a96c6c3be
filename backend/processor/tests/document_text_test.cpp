#include "document_fixtures.hpp"
#include "document_reader.hpp"
#include "document_text.hpp"
#include "extractive.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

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
  // The printed lines are one sentence.
  const auto sentences = extractive::writtenSentences(one);
  ASSERT_FALSE(sentences.empty()) << one;
  EXPECT_EQ(sentences[0], "The quarterly budget review was moved to Thursday.") << one;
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

// Encodings of a PDF stream's filters, written here so that the files are made as a producer
// makes them.
std::string deflated(const std::string& in) {
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.data()), static_cast<uLong>(in.size()), 9);
  out.resize(size);
  return out;
}
std::string asciiHex(const std::string& in) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : in) out += {digits[c >> 4], digits[c & 15]};
  return out + ">";
}
std::string ascii85(const std::string& in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 4) {
    const std::size_t n = std::min<std::size_t>(4, in.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) group = group << 8 | (k < n ? static_cast<unsigned char>(in[i + k]) : 0u);
    if (group == 0 && n == 4) {
      out += 'z';
      continue;
    }
    char five[5];
    for (int k = 4; k >= 0; --k, group /= 85) five[k] = static_cast<char>('!' + group % 85);
    out.append(five, n + 1);
  }
  return out + "~>";
}
std::string runLength(const std::string& in) {
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    std::size_t run = 1;
    while (i + run < in.size() && run < 128 && in[i + run] == in[i]) ++run;
    if (run > 1) {
      out += {static_cast<char>(257 - run), in[i]};
      i += run;
      continue;
    }
    std::size_t literal = 1;
    while (i + literal < in.size() && literal < 128 && in[i + literal] != in[i + literal - 1]) ++literal;
    out += static_cast<char>(literal - 1);
    out.append(in, i, literal);
    i += literal;
  }
  return out + static_cast<char>(128);
}
std::string lzw(const std::string& in) {
  std::string out;
  std::uint64_t bits = 0;
  int held = 0;
  std::map<std::string, int> codes;
  int size = 258;
  auto reset = [&] {
    codes.clear();
    for (int c = 0; c < 256; ++c) codes[std::string(1, static_cast<char>(c))] = c;
    size = 258;
  };
  auto emit = [&](int code) {
    const int width = size >= 2048 ? 12 : size >= 1024 ? 11 : size >= 512 ? 10 : 9;
    bits = bits << width | static_cast<std::uint64_t>(code);
    for (held += width; held >= 8; held -= 8) out += static_cast<char>((bits >> (held - 8)) & 0xFF);
  };
  reset();
  emit(256);
  std::string w;
  for (char c : in) {
    if (codes.count(w + c)) {
      w += c;
      continue;
    }
    emit(codes[w]);
    codes[w + c] = size++;
    w = std::string(1, c);
    if (size >= 4000) {
      emit(256);
      reset();
    }
  }
  if (!w.empty()) emit(codes[w]), ++size;
  emit(257);
  if (held > 0) out += static_cast<char>((bits << (8 - held)) & 0xFF);
  return out;
}

// One page whose content stream is stored through `filter` (the dictionary's entries as written),
// with `extra` objects after it.
std::string filteredPdf(const std::string& filter, const std::string& data, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >>"
                                   " /Contents 4 0 R >>",
                                   "<< /Length " + std::to_string(data.size()) + " " + filter + " >>\nstream\n" + data + "\nendstream",
                                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  objects.insert(objects.end(), extra.begin(), extra.end());
  return assembledPdf(objects);
}

// A PDF's content is counted once decoded however its filters are written: a name with escapes,
// an abbreviation, a chain of filters, filters named by another object, and every filter that
// expands. Each file is read within the default bound (so the reader decodes it as written) and
// refused within a bound below its content.
TEST_F(DocumentTextTest, APdfsContentIsCountedThroughItsFiltersHoweverTheyAreWritten) {
  const std::string content = "BT /F1 12 Tf 50 780 Td (Quarterly budget) Tj ET\n" +
                              repeatedContent("10 10 m 500 800 l S" + std::string(80, ' ') + "\n", (2 << 20) / 100);
  const std::string flate = deflated(content);
  struct Case {
    const char* name;
    std::string filter, data;
    std::vector<std::string> extra;
  };
  const std::vector<Case> cases{
      {"written plainly", "/Filter /FlateDecode", flate, {}},
      {"a name with an escape", "/Filter /Flat#65Decode", flate, {}},
      {"an escaped key", "/Fil#74er /FlateDecode", flate, {}},
      {"an abbreviation", "/Filter /Fl", flate, {}},
      {"an array of one", "/Filter [/FlateDecode]", flate, {}},
      {"hexadecimal, then compressed", "/Filter [/ASCIIHexDecode /FlateDecode]", asciiHex(flate), {}},
      {"ASCII85, then compressed", "/Filter [/A85 /Fl]", ascii85(flate), {}},
      {"named by another object", "/Filter 6 0 R", flate, {"[/FlateDecode]"}},
      {"LZW", "/Filter /LZWDecode", lzw(content), {}},
      {"run lengths", "/Filter /RunLengthDecode", runLength(content), {}},
      {"a string that reads (obj) first", "/Note (1 0 obj) /Filter /FlateDecode", flate, {}},
  };
  ReaderLimits small;
  small.maxPdfInflatedBytes = 1 << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path pdf = file("filtered.pdf", filteredPdf(c.filter, c.data, c.extra));
    std::string text;
    EXPECT_EQ(failureOf([&] { text = documents::readPdfText(pdf); }), "");
    EXPECT_NE(text.find("Quarterly budget"), std::string::npos);
    EXPECT_EQ(failureOf([&] { documents::readPdfText(pdf, small); }), "file_too_large");
  }
}

// The state and parent of a process ('\0' once it is gone), from /proc.
std::pair<char, pid_t> readerProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return {'\0', 0};
  return {stat[close + 2], static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10))};
}

// A reader busy with a slow file (2,000 pages drawing one shared stream) outlives no back end:
// once the process that started it is killed, it is gone within 2 s.
TEST_F(DocumentTextTest, AReaderEndsWithTheProcessThatStartedIt) {
  const fs::path slow = file("slow.pdf", sharedContentPdf(2000, repeatedContent("10 10 m 500 800 l S\n", 2'000'000 / 20)));
  const pid_t backEnd = fork();
  ASSERT_GE(backEnd, 0);
  if (backEnd == 0) {
    documents::ReaderBudget budget;
    budget.seconds = 30;
    try {
      documents::readInReader(budget, slow, "application/pdf", "slow.pdf");
    } catch (...) {
    }
    _exit(0);
  }
  pid_t reader = -1;
  for (int i = 0; i < 200 && reader < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      if (readerProcessState(pid).second == backEnd) reader = pid;
    }
  }
  ASSERT_GT(reader, 0) << "no reader started";
  // Given time to start reading, then its back end dies.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(backEnd, SIGKILL);
  waitpid(backEnd, nullptr, 0);
  const auto killed = std::chrono::steady_clock::now();
  auto alive = [&] {
    const char state = readerProcessState(reader).first;
    return state != '\0' && state != 'Z' && state != 'X';
  };
  while (alive() && std::chrono::steady_clock::now() - killed < std::chrono::seconds(2))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const bool outlived = alive();
  if (outlived) kill(reader, SIGKILL);
  EXPECT_FALSE(outlived) << "the reader ran on after its back end died";
}

}  // namespace
}  // namespace tess::backend::test
