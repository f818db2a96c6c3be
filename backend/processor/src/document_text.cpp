#include "document_text.hpp"

#include <leptonica/allheaders.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <pugixml.hpp>
#include <tesseract/baseapi.h>
#include <omp.h>
#include <png.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace tess::backend::documents {

namespace {

std::string firstBytes(const std::filesystem::path& file, std::size_t n) {
  std::ifstream in(file, std::ios::binary);
  std::string out(n, '\0');
  in.read(out.data(), static_cast<std::streamsize>(n));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string extensionOf(const std::string& fileName) {
  auto dot = fileName.rfind('.');
  return dot == std::string::npos ? std::string() : lower(fileName.substr(dot + 1));
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

const std::string kOleMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

bool hasWords(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) || c >= 0x80; });
}

void requireNonEmpty(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) throw ReadFailure("file_access_denied", "The document cannot be read");
  if (size == 0) throw ReadFailure("file_empty", "The uploaded file is empty");
}

// Poppler reports damaged objects on stderr; a server log needs none of them.
void quietPoppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

}  // namespace

DocumentKind documentKind(const std::filesystem::path& file, const std::string& contentType, const std::string& fileName) {
  const std::string head = firstBytes(file, 16);
  if (startsWith(head, "%PDF-")) return DocumentKind::pdf;
  if (startsWith(head, "PK\x03\x04")) return DocumentKind::docx;
  if (startsWith(head, "\x89PNG") || startsWith(head, "\xFF\xD8\xFF") || startsWith(head, "GIF8") ||
      startsWith(head, "II*") || startsWith(head, "MM\x00*") || (startsWith(head, "RIFF") && head.size() >= 12 && head.compare(8, 4, "WEBP") == 0) ||
      startsWith(head, "BM"))
    return DocumentKind::image;
  // Without a known signature the claim decides, so that a damaged file reaches the reader of
  // its kind and fails there with that reader's message.
  const std::string type = lower(contentType), ext = extensionOf(fileName);
  if (type == "application/pdf" || ext == "pdf") return DocumentKind::pdf;
  if (type.find("wordprocessingml") != std::string::npos || ext == "docx") return DocumentKind::docx;
  if (startsWith(type, "image/") || ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "heic" || ext == "heif")
    return DocumentKind::image;
  if (startsWith(type, "text/") || ext == "txt" || ext == "csv" || ext == "md") return DocumentKind::text;
  return DocumentKind::unknown;
}

namespace {

// The bytes the file's compressed (Flate) streams hold once decompressed, counted up to `limit`
// without keeping them: a small file may inflate a thousandfold.
std::uint64_t inflatedPdfBytes(const std::filesystem::path& file, std::uint64_t limit) {
  std::ifstream in(file, std::ios::binary);
  const std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::uint64_t total = 0;
  std::vector<unsigned char> sink(1 << 16);
  for (std::size_t at = pdf.find("stream"); at != std::string::npos && total <= limit; at = pdf.find("stream", at + 6)) {
    if (at >= 3 && pdf.compare(at - 3, 3, "end") == 0) continue;
    // The stream's dictionary is the text since the previous "obj".
    const std::size_t obj = pdf.rfind("obj", at);
    if (obj == std::string::npos || pdf.find("/FlateDecode", obj) > at) continue;
    std::size_t data = at + 6;
    if (data < pdf.size() && pdf[data] == '\r') ++data;
    if (data < pdf.size() && pdf[data] == '\n') ++data;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) continue;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pdf.data() + data));
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(pdf.size() - data, 1u << 30));
    for (int rc = Z_OK; rc == Z_OK && total <= limit;) {
      z.next_out = sink.data();
      z.avail_out = static_cast<uInt>(sink.size());
      rc = inflate(&z, Z_NO_FLUSH);
      total += sink.size() - z.avail_out;
      if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    inflateEnd(&z);
  }
  return total;
}

}  // namespace

std::string readPdfText(const std::filesystem::path& file, const ReaderLimits& limits) {
  requireNonEmpty(file);
  if (!startsWith(firstBytes(file, 5), "%PDF-")) throw ReadFailure("unsupported_format", "The file is not a PDF document");
  if (inflatedPdfBytes(file, limits.maxPdfInflatedBytes) > limits.maxPdfInflatedBytes)
    throw ReadFailure("file_too_large", "The PDF document's content is more than " +
                                            std::to_string(limits.maxPdfInflatedBytes >> 20) + " MB once decompressed");
  quietPoppler();
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(file.string()));
  if (!doc) throw ReadFailure("corrupted_file", "The PDF document is damaged and cannot be read");
  if (doc->is_locked()) throw ReadFailure("password_protected", "The PDF document is protected by a password");
  const int pages = doc->pages();
  if (pages <= 0) throw ReadFailure("corrupted_file", "The PDF document has no pages");
  if (pages > limits.maxPdfPages)
    throw ReadFailure("file_too_large", "The PDF document has more than " + std::to_string(limits.maxPdfPages) + " pages");
  std::string out;
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    const auto bytes = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    std::string t(bytes.begin(), bytes.end());
    // Page breaks become line breaks.
    std::replace(t.begin(), t.end(), '\f', '\n');
    if (!t.empty()) out += t + (t.back() == '\n' ? "\n" : "\n\n");
    if (out.size() > limits.maxTextBytes) throw ReadFailure("file_too_large", "The PDF document holds too much text");
  }
  return out;
}

namespace {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// One part of the package, read whole within the limits: a part whose real size passes the
// limit, or whose claimed size is far above its compressed size, is refused before it fills memory.
std::string readZipPart(zip_t* zip, const char* name, const ReaderLimits& limits) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(zip, name, 0, &st) != 0) throw ReadFailure("corrupted_file", std::string("The Word document has no ") + name);
  if ((st.valid & ZIP_STAT_SIZE) && st.size > limits.maxDocxPartBytes)
    throw ReadFailure("file_too_large", "The Word document's text is too large");
  if ((st.valid & ZIP_STAT_SIZE) && (st.valid & ZIP_STAT_COMP_SIZE) && st.comp_size > 0 &&
      st.size / st.comp_size > limits.maxDocxRatio && st.size > (1u << 20))
    throw ReadFailure("corrupted_file", "The Word document is not a plausible package");
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    throw ReadFailure("password_protected", "The Word document is protected by a password");
  std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen(zip, name, 0));
  if (!f) throw ReadFailure("corrupted_file", "The Word document is damaged and cannot be read");
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    const zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
    if (n < 0) throw ReadFailure("corrupted_file", "The Word document is damaged and cannot be read");
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limits.maxDocxPartBytes) throw ReadFailure("file_too_large", "The Word document's text is too large");
  }
  return out;
}

// The document's reading in order: runs of text, tabs and breaks, a line after every paragraph.
// The tree is walked with a stack of its own (a package may nest elements a million deep, far
// beyond what a thread's stack holds), and the text gathered is bounded.
void collectRuns(const pugi::xml_node& root, std::string& out, const ReaderLimits& limits) {
  struct Open {
    pugi::xml_node next;  // the next child to visit
    bool paragraph;
  };
  std::vector<Open> stack{{root.first_child(), false}};
  while (!stack.empty()) {
    pugi::xml_node child = stack.back().next;
    if (!child) {
      if (stack.back().paragraph) out += '\n';
      stack.pop_back();
      continue;
    }
    stack.back().next = child.next_sibling();
    const std::string_view name = child.name();
    if (name == "w:t") {
      out += child.text().get();
    } else if (name == "w:tab") {
      out += '\t';
    } else if (name == "w:br" || name == "w:cr") {
      out += '\n';
    } else if (name == "w:instrText" || name == "w:delText") {
      // field codes and deleted text are not part of the document's reading
    } else if (child.first_child()) {
      if (stack.size() >= limits.maxDocxDepth)
        throw ReadFailure("corrupted_file", "The Word document nests its elements more than " +
                                                std::to_string(limits.maxDocxDepth) + " deep");
      stack.push_back({child.first_child(), name == "w:p"});
    } else if (name == "w:p") {
      out += '\n';
    }
    if (out.size() > limits.maxTextBytes) throw ReadFailure("file_too_large", "The Word document holds too much text");
  }
}

}  // namespace

std::string readDocxText(const std::filesystem::path& file, const ReaderLimits& limits) {
  requireNonEmpty(file);
  const std::string head = firstBytes(file, 8);
  // An encrypted Word document is an OLE compound file around the encrypted package.
  if (head == kOleMagic) throw ReadFailure("password_protected", "The Word document is protected by a password");
  if (!startsWith(head, "PK")) throw ReadFailure("unsupported_format", "The file is not a Word document");
  int err = 0;
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err));
  if (!zip) throw ReadFailure("corrupted_file", "The Word document is damaged and cannot be read");
  if (zip_name_locate(zip.get(), "word/document.xml", 0) < 0)
    throw ReadFailure("unsupported_format", "The file is not a Word document");
  const std::string xml = readZipPart(zip.get(), "word/document.xml", limits);
  pugi::xml_document doc;
  // No entity expansion beyond XML's own five: pugixml does not read document type definitions.
  const auto parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default & ~pugi::parse_eol, pugi::encoding_utf8);
  if (parsed.status == pugi::status_out_of_memory) throw ReadFailure("file_too_large", "The Word document is too large to read");
  if (!parsed) throw ReadFailure("corrupted_file", std::string("The Word document's text is damaged: ") + parsed.description());
  std::string out;
  collectRuns(doc.document_element(), out, limits);
  return out;
}

namespace {

// A large PNG, read a row at a time into grey and shrunk by a whole factor as it is read (each
// pixel the mean of a square of the file's), so the file's full size is never held. None for an
// interlaced or unreadable file (the general reader takes it).
Pix* readShrunkPng(const std::filesystem::path& file, int factor) {
  // Kept on the heap: libpng reports errors by a long jump back here, and what is set after the
  // jump point must not live in registers.
  struct Reading {
    std::FILE* in = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    Pix* out = nullptr;
    std::vector<png_byte> row;
    std::vector<l_uint32> sums;
    ~Reading() {
      if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
      if (in) std::fclose(in);
    }
  };
  auto r = std::make_unique<Reading>();
  if (!(r->in = std::fopen(file.c_str(), "rb"))) return nullptr;
  if (!(r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr))) return nullptr;
  if (!(r->info = png_create_info_struct(r->png))) return nullptr;
  if (setjmp(png_jmpbuf(r->png)) != 0) {
    pixDestroy(&r->out);
    return nullptr;
  }
  png_init_io(r->png, r->in);
  png_read_info(r->png, r->info);
  if (png_get_interlace_type(r->png, r->info) != PNG_INTERLACE_NONE) return nullptr;
  png_set_expand(r->png);
  png_set_strip_16(r->png);
  png_set_strip_alpha(r->png);
  png_set_rgb_to_gray_fixed(r->png, 1, -1, -1);
  png_read_update_info(r->png, r->info);
  if (png_get_channels(r->png, r->info) != 1) return nullptr;
  const png_uint_32 w = png_get_image_width(r->png, r->info), h = png_get_image_height(r->png, r->info);
  const l_int32 dw = std::max<l_int32>(1, l_int32(w) / factor), dh = std::max<l_int32>(1, l_int32(h) / factor);
  r->row.resize(png_get_rowbytes(r->png, r->info));
  r->sums.assign(std::size_t(dw), 0);
  if (!(r->out = pixCreate(dw, dh, 8))) return nullptr;
  l_uint32* data = pixGetData(r->out);
  const l_int32 wpl = pixGetWpl(r->out);
  for (png_uint_32 y = 0; y < h; ++y) {
    png_read_row(r->png, r->row.data(), nullptr);
    const l_int32 dy = l_int32(y) / factor;
    if (dy >= dh) continue;
    for (l_int32 dx = 0; dx < dw; ++dx)
      for (int k = 0; k < factor; ++k) r->sums[std::size_t(dx)] += r->row[std::size_t(dx * factor + k)];
    if ((y + 1) % png_uint_32(factor) != 0) continue;
    for (l_int32 dx = 0; dx < dw; ++dx) {
      SET_DATA_BYTE(data + dy * wpl, dx, r->sums[std::size_t(dx)] / l_uint32(factor * factor));
      r->sums[std::size_t(dx)] = 0;
    }
  }
  return std::exchange(r->out, nullptr);
}

// The image as text recognition needs it: grey, and no larger than a page scanned at about
// 300 dots per inch (recognition gains nothing from more pixels, and its memory grows with them).
// A large JPEG is decoded at a half, a quarter or an eighth of its size to begin with.
Pix* forRecognition(const std::filesystem::path& file, l_int32 format, l_int32 w, l_int32 h, const ReaderLimits& limits) {
  const double side = double(limits.maxRecognitionSide);
  const l_int32 longest = std::max(w, h);
  Pix* pix = nullptr;
  if (format == IFF_JFIF_JPEG && longest > 2 * limits.maxRecognitionSide) {
    l_int32 reduction = 1;
    while (reduction < 8 && double(longest) / (reduction * 2) >= side) reduction *= 2;
    pix = pixReadJpeg(file.c_str(), 0, reduction, nullptr, 0);
  }
  if (format == IFF_PNG && longest > limits.maxRecognitionSide)
    pix = readShrunkPng(file, (longest + limits.maxRecognitionSide - 1) / limits.maxRecognitionSide);
  if (!pix) pix = pixRead(file.c_str());
  if (!pix) return nullptr;
  if (pixGetDepth(pix) != 8 || pixGetColormap(pix)) {
    Pix* grey = pixConvertTo8(pix, 0);
    pixDestroy(&pix);
    pix = grey;
    if (!pix) return nullptr;
  }
  const l_int32 now = std::max(pixGetWidth(pix), pixGetHeight(pix));
  if (now > limits.maxRecognitionSide) {
    Pix* smaller = pixScaleGeneral(pix, float(side / now), float(side / now), 0.0f, 0);
    pixDestroy(&pix);
    pix = smaller;
  }
  return pix;
}

}  // namespace

struct ImageReader::Engine {
  tesseract::TessBaseAPI api;
};

ImageReader::ImageReader() : engine_(std::make_unique<Engine>()) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { setMsgSeverity(L_SEVERITY_NONE); });
  // Tesseract asks OpenMP for teams of four threads, whose waiting spins cost far more than they
  // give when the processor is busy: with dynamic teams OpenMP sizes them by the free cores. On one
  // thread (the reader program) there is nothing to size, and dynamic teams would still ask the
  // kernel for the load and the cores at each of the tens of thousands of parallel regions a page
  // opens (a tenth more processor time).
  if (omp_get_thread_limit() > 1) omp_set_dynamic(1);
  if (engine_->api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
    throw std::runtime_error("The OCR engine's English model is not installed");
  engine_->api.SetVariable("debug_file", "/dev/null");
}

ImageReader::~ImageReader() { engine_->api.End(); }

std::string ImageReader::read(const std::filesystem::path& file, const ReaderLimits& limits) {
  requireNonEmpty(file);
  // The header alone tells the size; an image too large to hold is refused before decoding.
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  if (pixReadHeader(file.c_str(), &format, &w, &h, &bps, &spp, &cmap) != 0 || w <= 0 || h <= 0)
    throw ReadFailure("unsupported_format", "The image cannot be decoded");
  if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > limits.maxImagePixels)
    throw ReadFailure("file_too_large", "The image has too many pixels");
  Pix* pix = forRecognition(file, format, w, h, limits);
  if (!pix) throw ReadFailure("corrupted_file", "The image is damaged and cannot be decoded");
  auto& api = engine_->api;
  api.SetImage(pix);
  if (pixGetXRes(pix) <= 0) api.SetSourceResolution(300);
  std::unique_ptr<char[]> text(api.GetUTF8Text());
  api.Clear();
  pixDestroy(&pix);
  return text ? std::string(text.get()) : std::string();
}

std::string readImagesText(const std::vector<std::filesystem::path>& files, const ReaderLimits& limits) {
  if (files.empty()) throw ReadFailure("file_empty", "The note has no image");
  if (files.size() > limits.maxImages)
    throw ReadFailure("file_too_large", "A note reads at most " + std::to_string(limits.maxImages) + " images");
  ImageReader reader;
  return readImagesText(reader, files, limits);
}

std::string readImagesText(ImageReader& reader, const std::vector<std::filesystem::path>& files, const ReaderLimits& limits) {
  std::string out;
  for (const auto& file : files) {
    const std::string text = reader.read(file, limits);
    if (!text.empty()) out += text + "\n";
    if (out.size() > limits.maxTextBytes) throw ReadFailure("file_too_large", "The images hold too much text");
  }
  return out;
}

std::string readPlainText(const std::filesystem::path& file, const ReaderLimits& limits) {
  requireNonEmpty(file);
  std::ifstream in(file, std::ios::binary);
  std::string out(limits.maxPlainTextBytes + 1, '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<std::size_t>(in.gcount()));
  if (out.size() > limits.maxPlainTextBytes) throw ReadFailure("file_too_large", "The text document is too large");
  if (out.find('\0') != std::string::npos) throw ReadFailure("unsupported_format", "The file is not a text document");
  return out;
}

std::string readDocumentText(const std::filesystem::path& file, const std::string& contentType, const std::string& fileName,
                             const ReaderLimits& limits) {
  requireNonEmpty(file);
  std::string text;
  switch (documentKind(file, contentType, fileName)) {
    case DocumentKind::pdf: text = readPdfText(file, limits); break;
    case DocumentKind::docx: text = readDocxText(file, limits); break;
    case DocumentKind::image: text = readImagesText({file}, limits); break;
    case DocumentKind::text: text = readPlainText(file, limits); break;
    case DocumentKind::unknown:
      if (firstBytes(file, 8) == kOleMagic) throw ReadFailure("unsupported_format", "Older Word and Office documents are not read");
      throw ReadFailure("unsupported_format", "This document format is not supported");
  }
  if (!hasWords(text)) throw ReadFailure("no_readable_text_found", "No readable text was found in the document");
  return text;
}

}  // namespace tess::backend::documents
