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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// ---- what a PDF's streams hold once their filters are applied ----
//
// The file is read forwards as PDF's tokens (so a string or a comment that holds "obj" or
// "stream" is not taken for one), each stream's filters are read from its dictionary as the PDF
// reader reads them (names with their #xx escapes, abbreviations, arrays of filters, a filter named
// by an indirect object) and its data is decoded through the expanding filters, only counted.

struct PdfToken {
  enum class Kind { name, arrayOpen, arrayClose, dictOpen, dictClose, string, word, end };
  Kind kind = Kind::end;
  std::string text;  // a name without its slash and with its escapes decoded; a word as written
  std::size_t at = 0;
};

bool pdfSpace(unsigned char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool pdfDelimiter(unsigned char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' || c == '%';
}
int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class PdfLexer {
 public:
  PdfLexer(std::string_view pdf, std::size_t at) : pdf_(pdf), at_(at) {}
  std::size_t position() const { return at_; }
  void seek(std::size_t at) { at_ = std::min(at, pdf_.size()); }

  PdfToken next() {
    skipSpaceAndComments();
    PdfToken t;
    t.at = at_;
    if (at_ >= pdf_.size()) return t;
    const unsigned char c = static_cast<unsigned char>(pdf_[at_]);
    if (c == '/') {
      t.kind = PdfToken::Kind::name;
      for (++at_; at_ < pdf_.size() && !pdfSpace(pdf_[at_]) && !pdfDelimiter(pdf_[at_]); ++at_) {
        if (pdf_[at_] == '#' && at_ + 2 < pdf_.size() && hexValue(pdf_[at_ + 1]) >= 0 && hexValue(pdf_[at_ + 2]) >= 0) {
          t.text += static_cast<char>(hexValue(pdf_[at_ + 1]) * 16 + hexValue(pdf_[at_ + 2]));
          at_ += 2;
        } else {
          t.text += pdf_[at_];
        }
      }
    } else if (c == '[' || c == ']' || c == '{' || c == '}') {
      t.kind = c == '[' ? PdfToken::Kind::arrayOpen : c == ']' ? PdfToken::Kind::arrayClose : PdfToken::Kind::word;
      t.text = std::string(1, static_cast<char>(c));
      ++at_;
    } else if (c == '<' && at_ + 1 < pdf_.size() && pdf_[at_ + 1] == '<') {
      t.kind = PdfToken::Kind::dictOpen;
      at_ += 2;
    } else if (c == '>' && at_ + 1 < pdf_.size() && pdf_[at_ + 1] == '>') {
      t.kind = PdfToken::Kind::dictClose;
      at_ += 2;
    } else if (c == '<') {
      t.kind = PdfToken::Kind::string;
      const auto close = pdf_.find('>', at_);
      at_ = close == std::string_view::npos ? pdf_.size() : close + 1;
    } else if (c == '(') {
      t.kind = PdfToken::Kind::string;
      int depth = 0;
      for (; at_ < pdf_.size(); ++at_) {
        if (pdf_[at_] == '\\') {
          ++at_;
        } else if (pdf_[at_] == '(') {
          ++depth;
        } else if (pdf_[at_] == ')' && --depth == 0) {
          ++at_;
          break;
        }
      }
    } else if (c == ')' || c == '>') {
      t.kind = PdfToken::Kind::word;
      t.text = std::string(1, static_cast<char>(c));
      ++at_;
    } else {
      t.kind = PdfToken::Kind::word;
      const std::size_t start = at_;
      while (at_ < pdf_.size() && !pdfSpace(pdf_[at_]) && !pdfDelimiter(pdf_[at_])) ++at_;
      t.text = std::string(pdf_.substr(start, at_ - start));
    }
    return t;
  }

 private:
  void skipSpaceAndComments() {
    while (at_ < pdf_.size()) {
      if (pdfSpace(pdf_[at_])) {
        ++at_;
      } else if (pdf_[at_] == '%') {
        while (at_ < pdf_.size() && pdf_[at_] != '\n' && pdf_[at_] != '\r') ++at_;
      } else {
        break;
      }
    }
  }

  std::string_view pdf_;
  std::size_t at_;
};

bool isInteger(const PdfToken& t) {
  return t.kind == PdfToken::Kind::word && !t.text.empty() && t.text.find_first_not_of("0123456789") == std::string::npos &&
         t.text.size() < 10;
}

// The index after the value that starts at tokens[i] (a dictionary, an array, a reference "n g R"
// or one token).
std::size_t skipPdfValue(const std::vector<PdfToken>& tokens, std::size_t i) {
  if (i >= tokens.size()) return i;
  const auto kind = tokens[i].kind;
  if (kind == PdfToken::Kind::dictOpen || kind == PdfToken::Kind::arrayOpen) {
    const auto close = kind == PdfToken::Kind::dictOpen ? PdfToken::Kind::dictClose : PdfToken::Kind::arrayClose;
    for (++i; i < tokens.size() && tokens[i].kind != close;) i = skipPdfValue(tokens, i);
    return std::min(i + 1, tokens.size());
  }
  if (isInteger(tokens[i]) && i + 2 < tokens.size() && isInteger(tokens[i + 1]) && tokens[i + 2].text == "R" &&
      tokens[i + 2].kind == PdfToken::Kind::word)
    return i + 3;
  return i + 1;
}

// The tokens of one value read from the lexer: a dictionary or an array whole (bounded in size
// and depth, as a stream's dictionary is small and flat), else one token.
std::vector<PdfToken> readPdfValue(PdfLexer& lexer, PdfToken first) {
  std::vector<PdfToken> tokens{first};
  if (first.kind != PdfToken::Kind::dictOpen && first.kind != PdfToken::Kind::arrayOpen) return tokens;
  int depth = 1;
  while (depth > 0 && depth <= 64 && tokens.size() < 100'000) {
    PdfToken t = lexer.next();
    if (t.kind == PdfToken::Kind::end) break;
    if (t.kind == PdfToken::Kind::dictOpen || t.kind == PdfToken::Kind::arrayOpen) ++depth;
    if (t.kind == PdfToken::Kind::dictClose || t.kind == PdfToken::Kind::arrayClose) --depth;
    tokens.push_back(std::move(t));
  }
  return tokens;
}

// A filter's value: the names of a name or an array of names, or the number of the object that
// holds them ("n g R").
struct PdfFilters {
  std::vector<std::string> names;
  std::optional<long> reference;
};

PdfFilters filtersIn(const std::vector<PdfToken>& tokens, std::size_t from, std::size_t to) {
  PdfFilters f;
  if (to - from == 3 && to <= tokens.size() && isInteger(tokens[from]) && isInteger(tokens[from + 1]) &&
      tokens[from + 2].text == "R") {
    f.reference = std::stol(tokens[from].text);
    return f;
  }
  for (std::size_t i = from; i < to; ++i)
    if (tokens[i].kind == PdfToken::Kind::name) f.names.push_back(tokens[i].text);
  return f;
}

enum class PdfFilter { flate, lzw, asciiHex, ascii85, runLength, other };

PdfFilter filterNamed(const std::string& name) {
  if (name == "FlateDecode" || name == "Fl") return PdfFilter::flate;
  if (name == "LZWDecode" || name == "LZW") return PdfFilter::lzw;
  if (name == "ASCIIHexDecode" || name == "AHx") return PdfFilter::asciiHex;
  if (name == "ASCII85Decode" || name == "A85") return PdfFilter::ascii85;
  if (name == "RunLengthDecode" || name == "RL") return PdfFilter::runLength;
  return PdfFilter::other;
}

// Where a decoder's bytes go: kept for the next filter, or only counted; false once more than
// `cap` bytes came.
struct DecodedBytes {
  std::string* kept = nullptr;
  std::uint64_t count = 0;
  std::uint64_t cap = 0;
  bool put(const char* bytes, std::size_t n) {
    count += n;
    if (count > cap) return false;
    if (kept) kept->append(bytes, n);
    return true;
  }
  bool put(char c) { return put(&c, 1); }
};

void inflateInto(std::string_view in, DecodedBytes& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return;
  std::vector<char> sink(1 << 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), 1u << 30));
  for (int rc = Z_OK; rc == Z_OK;) {
    z.next_out = reinterpret_cast<Bytef*>(sink.data());
    z.avail_out = static_cast<uInt>(sink.size());
    rc = inflate(&z, Z_NO_FLUSH);
    if (!out.put(sink.data(), sink.size() - z.avail_out)) break;
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
}

void asciiHexInto(std::string_view in, DecodedBytes& out) {
  int high = -1;
  for (unsigned char c : in) {
    if (pdfSpace(c)) continue;
    if (c == '>') break;
    const int v = hexValue(c);
    if (v < 0) return;
    if (high < 0) {
      high = v;
    } else {
      if (!out.put(static_cast<char>(high * 16 + v))) return;
      high = -1;
    }
  }
  if (high >= 0) out.put(static_cast<char>(high * 16));
}

void ascii85Into(std::string_view in, DecodedBytes& out) {
  std::uint64_t group = 0;
  int n = 0;
  auto emit = [&](int bytes) {
    char b[4];
    for (int i = 3; i >= 0; --i, group >>= 8) b[i] = static_cast<char>(group & 0xFF);
    return out.put(b, static_cast<std::size_t>(bytes));
  };
  for (unsigned char c : in) {
    if (pdfSpace(c)) continue;
    if (c == '~') break;
    if (c == 'z' && n == 0) {
      if (!out.put("\0\0\0\0", 4)) return;
      continue;
    }
    if (c < '!' || c > 'u') return;
    group = group * 85 + (c - '!');
    if (++n == 5) {
      if (!emit(4)) return;
      group = 0;
      n = 0;
    }
  }
  if (n > 1) {
    for (int i = n; i < 5; ++i) group = group * 85 + 84;
    emit(n - 1);
  }
}

void runLengthInto(std::string_view in, DecodedBytes& out) {
  for (std::size_t i = 0; i < in.size();) {
    const unsigned char length = static_cast<unsigned char>(in[i++]);
    if (length == 128) return;
    if (length < 128) {
      const std::size_t n = std::min<std::size_t>(length + 1u, in.size() - i);
      if (!out.put(in.data() + i, n)) return;
      i += n;
    } else {
      if (i >= in.size()) return;
      const std::string run(257u - length, in[i++]);
      if (!out.put(run.data(), run.size())) return;
    }
  }
}

void lzwInto(std::string_view in, bool earlyChange, DecodedBytes& out) {
  std::vector<std::string> table;
  auto reset = [&] {
    table.assign(258, std::string());
    for (int i = 0; i < 256; ++i) table[i] = std::string(1, static_cast<char>(i));
  };
  reset();
  int width = 9;
  std::uint32_t bits = 0;
  int held = 0;
  long previous = -1;
  for (std::size_t i = 0;;) {
    while (held < width && i < in.size()) {
      bits = (bits << 8) | static_cast<unsigned char>(in[i++]);
      held += 8;
    }
    if (held < width) return;
    const long code = static_cast<long>((bits >> (held - width)) & ((1u << width) - 1));
    held -= width;
    if (code == 256) {
      reset();
      width = 9;
      previous = -1;
      continue;
    }
    if (code == 257) return;
    std::string entry;
    if (previous < 0) {
      if (code > 255) return;
      entry = table[static_cast<std::size_t>(code)];
    } else {
      if (code < static_cast<long>(table.size())) {
        entry = table[static_cast<std::size_t>(code)];
      } else if (code == static_cast<long>(table.size())) {
        entry = table[static_cast<std::size_t>(previous)] + table[static_cast<std::size_t>(previous)][0];
      } else {
        return;
      }
      if (table.size() < 4096) table.push_back(table[static_cast<std::size_t>(previous)] + entry[0]);
    }
    if (!out.put(entry.data(), entry.size())) return;
    previous = code;
    const std::size_t next = table.size() + (earlyChange ? 1 : 0);
    width = next >= 2048 ? 12 : next >= 1024 ? 11 : next >= 512 ? 10 : 9;
  }
}

// The bytes one stream's data holds once its expanding filters are applied in order (up to the
// first filter of another kind: an image's codec, whose pixels text extraction does not read),
// counted up to `cap`; an intermediate result is kept within the same cap.
std::uint64_t decodedStreamBytes(std::string_view data, const std::vector<PdfFilter>& filters, bool earlyChange, std::uint64_t cap) {
  std::string current, next;
  std::string_view in = data;
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < filters.size() && filters[i] != PdfFilter::other; ++i) {
    const bool last = i + 1 == filters.size() || filters[i + 1] == PdfFilter::other;
    next.clear();
    DecodedBytes out{last ? nullptr : &next, 0, cap};
    switch (filters[i]) {
      case PdfFilter::flate: inflateInto(in, out); break;
      case PdfFilter::lzw: lzwInto(in, earlyChange, out); break;
      case PdfFilter::asciiHex: asciiHexInto(in, out); break;
      case PdfFilter::ascii85: ascii85Into(in, out); break;
      case PdfFilter::runLength: runLengthInto(in, out); break;
      case PdfFilter::other: break;
    }
    count = out.count;
    if (count > cap) return count;
    current.swap(next);
    in = current;
  }
  return count;
}

// Where an object's header "n g obj" ends, when the word "obj" at `at` ends one; its number.
std::optional<long> objectHeaderAt(const std::string& pdf, std::size_t at) {
  if (at + 3 < pdf.size() && !pdfSpace(pdf[at + 3]) && !pdfDelimiter(pdf[at + 3])) return std::nullopt;
  std::size_t i = at;
  auto digitsBefore = [&] {
    const std::size_t end = i;
    while (i > 0 && std::isdigit(static_cast<unsigned char>(pdf[i - 1]))) --i;
    return i < end && end - i < 10;
  };
  auto spaceBefore = [&] {
    const std::size_t end = i;
    while (i > 0 && pdfSpace(pdf[i - 1])) --i;
    return i < end;
  };
  if (!spaceBefore() || !digitsBefore() || !spaceBefore()) return std::nullopt;
  const std::size_t numberEnd = i;
  if (!digitsBefore()) return std::nullopt;
  if (i > 0 && !pdfSpace(pdf[i - 1]) && !pdfDelimiter(pdf[i - 1])) return std::nullopt;
  return std::stol(pdf.substr(i, numberEnd - i));
}

// The bytes the file's streams hold once decoded, counted up to `limit` without keeping them: a
// small file may inflate a thousandfold. Every object header in the file is looked at, wherever
// it stands, so that no object hides inside what another one seems to hold.
std::uint64_t inflatedPdfBytes(const std::filesystem::path& file, std::uint64_t limit) {
  std::ifstream in(file, std::ios::binary);
  const std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  struct Stream {
    std::size_t data = 0, end = 0;
    PdfFilters filters;
    bool earlyChange = true;
  };
  std::vector<Stream> referring;
  // Objects that may name a stream's filters from elsewhere: a name or an array of names.
  std::map<long, PdfFilters> namedFilters;
  std::uint64_t total = 0;
  auto count = [&](const Stream& s, const std::vector<std::string>& names) {
    std::vector<PdfFilter> filters;
    for (const auto& n : names) filters.push_back(filterNamed(n));
    const std::string_view data = std::string_view(pdf).substr(s.data, s.end - s.data);
    total += decodedStreamBytes(data, filters, s.earlyChange, limit - std::min(limit, total) + 1);
  };
  for (std::size_t at = pdf.find("obj"); at != std::string::npos && total <= limit; at = pdf.find("obj", at + 3)) {
    const std::optional<long> number = objectHeaderAt(pdf, at);
    if (!number) continue;
    PdfLexer lexer(pdf, at + 3);
    const std::vector<PdfToken> value = readPdfValue(lexer, lexer.next());
    const PdfToken after = lexer.next();
    if (value.front().kind == PdfToken::Kind::name || value.front().kind == PdfToken::Kind::arrayOpen)
      namedFilters[*number] = filtersIn(value, 0, value.size());
    if (value.front().kind != PdfToken::Kind::dictOpen || after.kind != PdfToken::Kind::word || after.text != "stream") continue;
    Stream s;
    std::size_t length = std::string::npos;
    for (std::size_t i = 1; i < value.size() && value[i].kind != PdfToken::Kind::dictClose;) {
      const std::size_t key = i;
      const std::size_t end = std::max(skipPdfValue(value, i + 1), key + 1);
      const std::string name = value[key].kind == PdfToken::Kind::name ? value[key].text : std::string();
      if (name == "Filter") s.filters = filtersIn(value, key + 1, end);
      if (name == "Length" && end == key + 2 && isInteger(value[key + 1])) length = std::stoul(value[key + 1].text);
      if (name == "DecodeParms")
        for (std::size_t j = key + 1; j + 1 < end; ++j)
          if (value[j].kind == PdfToken::Kind::name && value[j].text == "EarlyChange" && value[j + 1].text == "0")
            s.earlyChange = false;
      i = end;
    }
    s.data = after.at + 6;
    if (s.data < pdf.size() && pdf[s.data] == '\r') ++s.data;
    if (s.data < pdf.size() && pdf[s.data] == '\n') ++s.data;
    s.data = std::min(s.data, pdf.size());
    // The data runs to its stated length or to the next "endstream", whichever is further: each
    // decoder stops at its own end.
    s.end = std::min(pdf.find("endstream", s.data), pdf.size());
    if (length != std::string::npos && length <= pdf.size() - s.data) s.end = std::max(s.end, s.data + length);
    if (s.filters.reference) {
      referring.push_back(std::move(s));
    } else if (!s.filters.names.empty()) {
      count(s, s.filters.names);
    }
  }
  // Filters named by another object, once every object was seen; a reference to none that holds
  // them (one in a compressed object stream, say) is taken for the commonest expanding filter.
  for (const Stream& s : referring) {
    if (total > limit) break;
    const auto it = namedFilters.find(*s.filters.reference);
    count(s, it != namedFilters.end() && !it->second.names.empty() ? it->second.names : std::vector<std::string>{"FlateDecode"});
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
