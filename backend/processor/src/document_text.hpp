#pragma once
// The text of an uploaded document or image: PDF pages through Poppler, Word documents through
// libzip and pugixml, photos through Tesseract OCR, and plain text as it is. Every reader parses
// with limits (pages, pixels, the decompressed size of a Word document's parts) and fails with
// the processing-error type the note shows.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tess::backend::documents {

// A file that cannot be read as the document it claims to be. `errorType` is one of the note
// model's processing-error types: "unsupported_format", "corrupted_file", "password_protected",
// "file_empty", "file_too_large", "no_readable_text_found", "file_access_denied".
struct ReadFailure : std::runtime_error {
  ReadFailure(std::string type, const std::string& message) : std::runtime_error(message), errorType(std::move(type)) {}
  std::string errorType;
};

struct ReaderLimits {
  int maxPdfPages = 2000;
  // What a PDF's compressed streams may hold once decompressed, counted before it is read.
  std::uint64_t maxPdfInflatedBytes = 128ull << 20;
  // The decompressed bytes read from a Word document's parts, and how much larger than its
  // compressed size one part may claim to be.
  std::uint64_t maxDocxPartBytes = 64ull << 20;
  std::uint64_t maxDocxRatio = 200;
  // How deep a Word document's elements may nest (real documents stay far below it).
  std::size_t maxDocxDepth = 256;
  // The text gathered from one document: a note stores its text in one document of at most 1 MiB
  // beside its summary.
  std::size_t maxTextBytes = 400'000;
  // Pixels of one image (width times height).
  std::uint64_t maxImagePixels = 60'000'000;
  std::uint64_t maxPlainTextBytes = 16ull << 20;
  // The longest side of what text recognition gets: a page of about 300 dots per inch; larger
  // photos are scaled down first.
  int maxRecognitionSide = 3500;
  // Images in one note.
  std::size_t maxImages = 20;
};

enum class DocumentKind { pdf, docx, image, text, unknown };

// What a file is, by its first bytes, then by the content type and name the app gave it.
DocumentKind documentKind(const std::filesystem::path& file, const std::string& contentType, const std::string& fileName);

std::string readPdfText(const std::filesystem::path& file, const ReaderLimits& limits = {});
std::string readDocxText(const std::filesystem::path& file, const ReaderLimits& limits = {});
// Text recognition started once (its English model loaded: about a fifth of what reading a page
// costs) for any number of images read after it, one at a time.
class ImageReader {
 public:
  ImageReader();
  ~ImageReader();
  ImageReader(const ImageReader&) = delete;
  ImageReader& operator=(const ImageReader&) = delete;
  // The text of one image, scaled to what recognition needs.
  std::string read(const std::filesystem::path& file, const ReaderLimits& limits = {});

 private:
  struct Engine;
  std::unique_ptr<Engine> engine_;
};

// The text of several images, one after the other (a note of several photos).
std::string readImagesText(const std::vector<std::filesystem::path>& files, const ReaderLimits& limits = {});
// The same with recognition already started.
std::string readImagesText(ImageReader& reader, const std::vector<std::filesystem::path>& files, const ReaderLimits& limits = {});
std::string readPlainText(const std::filesystem::path& file, const ReaderLimits& limits = {});

// The text of one uploaded file of any kind above; fails with "no_readable_text_found" when the
// file holds no words.
std::string readDocumentText(const std::filesystem::path& file, const std::string& contentType,
                             const std::string& fileName, const ReaderLimits& limits = {});

}  // namespace tess::backend::documents
