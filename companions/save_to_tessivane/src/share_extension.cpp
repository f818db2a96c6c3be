#include "tess/companions/share_extension.hpp"

#include <tess/runtime/clock.hpp>

#include <fcntl.h>
#include <magic.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <system_error>

namespace tess::share {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

std::string extensionOf(const fs::path& file) {
  std::string e = file.extension().string();
  if (!e.empty()) e.erase(0, 1);
  return lower(e);
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// An upper-case version-4 UUID.
std::string newUuid() {
  std::string id = Uuid::v4();
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return id;
}

// Writes `text` to `file` through a temporary file and a rename.
void writeAtomically(const fs::path& file, const std::string& text) {
  fs::path temp = file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + temp.string());
  }
  fs::rename(temp, file);
}

}  // namespace

fs::path manifestFile(const fs::path& container) { return container / kShareKey; }

std::string contentMimeType(const fs::path& file) {
  std::unique_ptr<std::remove_pointer_t<magic_t>, decltype(&magic_close)> cookie(magic_open(MAGIC_MIME_TYPE), &magic_close);
  if (!cookie || magic_load(cookie.get(), nullptr) != 0) return "application/octet-stream";
  const char* type = magic_file(cookie.get(), file.c_str());
  return type ? std::string(type) : "application/octet-stream";
}

std::optional<std::string> contentMismatch(const fs::path& file, const std::string& mimeType) {
  static const std::vector<std::string> audio{"m4a", "wav", "mp3", "aac", "opus", "ogg", "amr", "qta",
                                              "flac", "aiff", "aif", "caf", "wma", "m4b"};
  static const std::vector<std::string> video{"mp4", "mov", "m4v", "avi", "mkv", "webm", "3gp"};
  static const std::vector<std::string> image{"jpg", "jpeg", "png", "heic", "heif"};
  const std::string ext = extensionOf(file);
  auto in = [&ext](const std::vector<std::string>& list) { return std::find(list.begin(), list.end(), ext) != list.end(); };
  // Audio and video share containers (an .m4a may read as video/mp4, an .ogg as application/ogg).
  const bool media = startsWith(mimeType, "audio/") || startsWith(mimeType, "video/") || mimeType == "application/ogg";
  std::string promised;
  if ((in(audio) || in(video)) && !media) promised = "audio or video";
  else if (in(image) && !startsWith(mimeType, "image/")) promised = "an image";
  else if (ext == "pdf" && mimeType != "application/pdf") promised = "a PDF";
  if (promised.empty()) return std::nullopt;
  return file.filename().string() + " is named as " + promised + " but holds " + mimeType;
}

std::string manifestType(const std::string& mimeType) {
  if (startsWith(mimeType, "video/")) return "video";
  if (startsWith(mimeType, "image/")) return "image";
  if (mimeType == "application/pdf") return "pdf";
  return "file";
}

ShareOutcome saveToContainer(const fs::path& container, const SharedInput& input) {
  ShareOutcome outcome;
  fs::create_directories(container);
  for (const fs::path& source : input.files) {
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) {
      outcome.refused.push_back(source.string() + ": not a readable file");
      continue;
    }
    const std::string mime = contentMimeType(source);
    if (auto why = contentMismatch(source, mime)) {
      outcome.refused.push_back(*why);
      continue;
    }
    const fs::path destination = container / (newUuid() + "_" + source.filename().string());
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      fs::remove(destination, ec);
      outcome.refused.push_back("Failed to copy file from " + source.string() + ": " + ec.message());
      continue;
    }
    json entry = json::object();
    entry["path"] = "file://" + destination.string();
    entry["mimeType"] = mime;
    entry["type"] = manifestType(mime);
    outcome.manifest.push_back(std::move(entry));
  }
  if (input.text) outcome.manifest.push_back(json{{"path", *input.text}, {"type", "text"}});
  if (input.link) outcome.manifest.push_back(json{{"path", *input.link}, {"type", "url"}});
  writeAtomically(manifestFile(container), outcome.manifest.dump());
  return outcome;
}

}  // namespace tess::share
