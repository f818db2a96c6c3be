/*
 * Turns one batch of shared items into files in a container directory and a JSON manifest that
 * lists them. runShare drives the run: it checks the configuration, hands the attachments one by
 * one to Intake, appends text and link, writes the manifest and builds the link. Intake has three
 * routes: plain files are typed by libmagic from their content, images are decoded and re-encoded
 * by Leptonica, and raw data is typed by the identifiers that came with it. An item that cannot be
 * taken leaves a line in the shared outcome and the run goes on. The manifest comes last, so it
 * names only files already stored.
 */
#include "tess/companions/share_extension.hpp"

#include <tess/runtime/clock.hpp>

#include <fcntl.h>
#include <leptonica/allheaders.h>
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

// The unsigned char parameter matters: std::tolower is undefined for negative values, which bytes
// above 0x7F have where char is signed.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// "Photo.JPG" gives "jpg"; a name without an extension, such as "notes", gives an empty string,
// which is in none of the lists it is compared with.
std::string extensionOf(const fs::path& file) {
  std::string e = file.extension().string();
  if (!e.empty()) e.erase(0, 1);
  return lower(e);
}

// With start position 0, rfind can match only at the beginning, so the rest of the string is not
// searched.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// An upper-case version-4 UUID.
std::string newUuid() {
  std::string id = Uuid::v4();
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return id;
}

// Writes `text` to `file` through a temporary file and a rename.
void writeAtomically(const fs::path& file, const std::string& text) {
  // The temporary file lies beside the target, so the rename stays in one directory and replaces
  // the old file in one step: a reader finds either the old text or the new one.
  fs::path temp = file;
  temp += ".tmp";
  {
    // The enclosing block ends the stream's life, so the file is closed before it is renamed.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing before the check brings out errors that buffering would hide, such as a full disk.
    // The throw comes before the rename, so the previous file stays as it was.
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + temp.string());
  }
  fs::rename(temp, file);
}

}  // namespace

fs::path manifestFile(const fs::path& container) { return container / kShareKey; }

// Each call opens its own libmagic cookie and loads the default database (the null path). The
// unique_ptr closes the cookie on every return and does nothing when magic_open gave null.
std::string contentMimeType(const fs::path& file) {
  std::unique_ptr<std::remove_pointer_t<magic_t>, decltype(&magic_close)> cookie(magic_open(MAGIC_MIME_TYPE), &magic_close);
  if (!cookie || magic_load(cookie.get(), nullptr) != 0) return "application/octet-stream";
  const char* type = magic_file(cookie.get(), file.c_str());
  // The text belongs to the cookie, so it is copied into a string before the cookie is closed.
  return type ? std::string(type) : "application/octet-stream";
}

// Only the extension and the broad family are compared. "song.mp3" holding text/plain is refused,
// "photo.png" holding image/jpeg passes, and so does "clip.mp4" holding audio/mp4, because audio
// and video count as one family.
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

// Audio has no manifest type of its own: "audio/mpeg" gives "file", in line with the entry for
// "public.audio" in supportedTypes.
std::string manifestType(const std::string& mimeType) {
  if (startsWith(mimeType, "video/")) return "video";
  if (startsWith(mimeType, "image/")) return "image";
  if (mimeType == "application/pdf") return "pdf";
  return "file";
}

// Null or unparsable JSON is not an object and gives an empty configuration, which runShare then
// turns down. A value that is not a string counts as missing, so get is never called on the wrong
// type.
ExtensionConfig readConfig(const json& info) {
  ExtensionConfig config;
  if (!info.is_object()) return config;
  if (auto it = info.find("AppGroupId"); it != info.end() && it->is_string()) config.appGroupId = it->get<std::string>();
  if (auto it = info.find("CFBundleIdentifier"); it != info.end() && it->is_string())
    config.hostAppBundleIdentifier = hostAppBundleIdentifier(it->get<std::string>());
  return config;
}

std::optional<std::string> hostAppBundleIdentifier(const std::string& id) {
  const auto dot = id.rfind('.');
  if (id.empty() || dot == std::string::npos) return std::nullopt;
  return id.substr(0, dot);
}

std::string handOverLink(const std::string& host) { return "ShareMedia-" + host + ":share"; }

namespace {

// What is known of a type identifier: the supported family it belongs to ("public.movie",
// "public.image", "com.adobe.pdf", "public.audio"; empty for other data), its MIME type and its
// file-name extension.
struct TypeInfo {
  // Must never be null, because conformsTo compares it with a std::string; types outside the
  // supported families use "" instead.
  const char* family;
  // Null for the family entries such as "public.movie", which name no concrete format; users must
  // check this and the extension before reading them.
  const char* mime;
  const char* extension;
};

// Built once, on the first call, and constant afterwards. typeInfo hands out pointers into this
// table, so it must not be changed or rebuilt at run time.
const std::vector<std::pair<std::string, TypeInfo>>& knownTypes() {
  static const std::vector<std::pair<std::string, TypeInfo>> types{
      {"public.movie", {"public.movie", nullptr, nullptr}},
      {"public.mpeg-4", {"public.movie", "video/mp4", "mp4"}},
      {"com.apple.quicktime-movie", {"public.movie", "video/quicktime", "mov"}},
      {"public.image", {"public.image", nullptr, nullptr}},
      {"public.jpeg", {"public.image", "image/jpeg", "jpeg"}},
      {"public.png", {"public.image", "image/png", "png"}},
      {"public.heic", {"public.image", "image/heic", "heic"}},
      {"com.compuserve.gif", {"public.image", "image/gif", "gif"}},
      {"com.adobe.pdf", {"com.adobe.pdf", "application/pdf", "pdf"}},
      {"public.audio", {"public.audio", nullptr, nullptr}},
      {"public.mp3", {"public.audio", "audio/mpeg", "mp3"}},
      {"public.mpeg-4-audio", {"public.audio", "audio/mp4", "m4a"}},
      {"com.apple.m4a-audio", {"public.audio", "audio/mp4", "m4a"}},
      {"com.microsoft.waveform-audio", {"public.audio", "audio/wav", "wav"}},
      {"public.aiff-audio", {"public.audio", "audio/aiff", "aiff"}},
      {"public.plain-text", {"", "text/plain", "txt"}},
      {"public.utf8-plain-text", {"", "text/plain", "txt"}},
      {"public.json", {"", "application/json", "json"}},
      {"org.openxmlformats.wordprocessingml.document",
       {"", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"}},
  };
  return types;
}

// The pointer stays valid as long as the table does; null means that the identifier is not listed.
const TypeInfo* typeInfo(const std::string& id) {
  for (const auto& [name, info] : knownTypes())
    if (name == id) return &info;
  return nullptr;
}

bool isGeneric(const std::string& id) { return id == "public.data" || id == "public.item" || id == "public.content"; }

// The supported types in the order they are tried, with their manifest types.
const std::vector<std::pair<std::string, std::string>>& supportedTypes() {
  // The order decides which type wins. "public.data" has to stay last, because it accepts nearly
  // every identifier and would otherwise hide the more specific types.
  static const std::vector<std::pair<std::string, std::string>> types{
      {"public.movie", "video"}, {"public.image", "image"},   {"com.adobe.pdf", "pdf"},
      {"public.audio", "file"},  {"public.file-url", "file"}, {"public.data", "file"},
  };
  return types;
}

// Equality is tested first, then the catch-all, then the table. "public.jpeg" conforms to
// "public.image" through its family, while the unlisted "com.example.thing" conforms only to
// "public.data". "public.item" and "public.content" match nothing.
bool conformsTo(const std::string& id, const std::string& supported) {
  if (id == supported) return true;
  if (supported == "public.data") return id != "public.item" && id != "public.content" && id != "public.file-url";
  const TypeInfo* info = typeInfo(id);
  return info && supported == info->family;
}

// Expects an identifier from supportedTypes, as matchedTypeIdentifier returns it: "public.image"
// gives "image", but the concrete "public.jpeg" would fall through to "file".
std::string manifestTypeOfIdentifier(const std::string& uti) {
  for (const auto& [id, type] : supportedTypes())
    if (id == uti) return type;
  return "file";
}

// Flushes a written file to the disk.
void syncFile(const fs::path& file) {
  // A read-only descriptor is enough, since fsync works on the file and not on what this
  // descriptor wrote. A file that cannot be opened is passed over without an error.
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// The supported types form the outer loop, so their order counts and not the order of
// registration. The result is the supported identifier, not the registered one that conformed to
// it.
std::optional<std::string> matchedTypeIdentifier(const std::vector<std::string>& registered) {
  for (const auto& [supported, manifest] : supportedTypes())
    for (const auto& id : registered)
      if (conformsTo(id, supported)) return supported;
  return std::nullopt;
}

// `matched` comes back only when every registered type is generic, or none is registered.
std::string bestTypeIdentifier(const std::string& matched, const std::vector<std::string>& registered) {
  for (const auto& id : registered)
    if (!isGeneric(id)) return id;
  return matched;
}

// Replacing "/" keeps the name a single path component, so the file stays in the container's root.
// With uuid "U", the suggestion "a/b:c.txt" becomes "U_a_b_c.txt".
std::string rawDataFileName(const std::string& uuid, const std::optional<std::string>& suggested, const std::string& best) {
  if (suggested && suggested->find('.') != std::string::npos) {
    std::string name = *suggested;
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), ':', '_');
    return uuid + "_" + name;
  }
  // A listed family such as "public.image" has no extension and falls through to ".bin", like an
  // unknown type.
  if (const TypeInfo* info = typeInfo(best); info && info->extension) return uuid + "." + info->extension;
  return uuid + ".bin";
}

namespace {

// Stores one attachment per call. Each method returns the manifest entry, or nothing after adding
// a line to the outcome. Both members are references, so an Intake must not outlive the container
// path and the outcome it was built with.
struct Intake {
  const fs::path& container;
  ShareOutcome& outcome;

  // All checks come before the copy, so a file refused for its kind or its content leaves nothing
  // in the container.
  std::optional<json> file(const fs::path& source) {
    std::error_code ec;
    // The error_code overload makes a missing or unreachable path a plain false instead of an
    // exception; directories are refused here too.
    if (!fs::is_regular_file(source, ec)) {
      outcome.refused.push_back(source.string() + ": not a readable file");
      return std::nullopt;
    }
    const std::string mime = contentMimeType(source);
    if (auto why = contentMismatch(source, mime)) {
      outcome.refused.push_back(*why);
      return std::nullopt;
    }
    // The fresh prefix keeps two sources with the same file name apart.
    const fs::path destination = container / (newUuid() + "_" + source.filename().string());
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      fs::remove(destination, ec);
      outcome.refused.push_back("Failed to copy file from " + source.string() + ": " + ec.message());
      return std::nullopt;
    }
    return entry(destination, mime, manifestType(mime));
  }

  // Any image the reader knows, stored as PNG; one it cannot read is not a payload it takes.
  std::optional<json> image(const fs::path& source) {
    // The decoded picture is owned here and must be released by pixDestroy, whether or not the
    // write succeeds.
    PIX* pix = pixRead(source.c_str());
    if (!pix) {
      outcome.refused.push_back("Unsupported item payload type");
      return std::nullopt;
    }
    const fs::path destination = container / (newUuid() + ".png");
    // pixWrite returns 0 on success. The result is kept so that the picture can be released before
    // the early return.
    const bool failed = pixWrite(destination.c_str(), pix, IFF_PNG) != 0;
    pixDestroy(&pix);
    if (failed) {
      outcome.refused.push_back("Failed to write image data: cannot write " + destination.filename().string());
      return std::nullopt;
    }
    return entry(destination, "image/png", "image");
  }

  // Two identifiers are at work: the matched one sets the manifest type, the best one sets MIME
  // type and extension. For "public.data" and "public.mpeg-4-audio", the match "public.audio"
  // gives "file", and the best type gives "audio/mp4" and ".m4a".
  std::optional<json> data(const Attachment& a) {
    const auto matched = matchedTypeIdentifier(a.registeredTypes);
    if (!matched) {
      // This goes to the notes and not to the refusals, so on its own it does not make the
      // command's exit status 1.
      outcome.notes.push_back("Provider has no supported type identifiers");
      return std::nullopt;
    }
    std::error_code ec;
    if (!fs::is_regular_file(a.source, ec)) {
      outcome.refused.push_back("Unsupported item payload type");
      return std::nullopt;
    }
    const std::string best = bestTypeIdentifier(*matched, a.registeredTypes);
    const TypeInfo* info = typeInfo(best);
    const std::optional<std::string> mime = info && info->mime ? std::optional<std::string>(info->mime) : std::nullopt;
    const std::string name = rawDataFileName(newUuid(), a.suggestedName, best);
    const fs::path destination = container / name;
    fs::copy_file(a.source, destination, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      outcome.refused.push_back("Failed to write raw data: " + ec.message());
      return std::nullopt;
    }
    outcome.notes.push_back("Data payload routed: bestUTI=" + best + " mime=" + mime.value_or("nil") + " filename=" + name);
    return entry(destination, mime, manifestTypeOfIdentifier(*matched));
  }

  static json entry(const fs::path& destination, const std::optional<std::string>& mime, const std::string& type) {
    json e = json::object();
    e["path"] = "file://" + destination.string();
    if (mime) e["mimeType"] = *mime;
    e["type"] = type;
    return e;
  }
};

}  // namespace

// A failed attachment does not stop the run; only an incomplete configuration does, before
// anything on disk is touched.
ShareOutcome runShare(const ExtensionConfig& config, const fs::path& container, const SharedInput& input) {
  ShareOutcome outcome;
  if (!config.appGroupId || !config.hostAppBundleIdentifier) {
    outcome.refused.push_back("Missing appGroupId or hostAppBundleIdentifier \u2014 aborting");
    return outcome;
  }
  // The decoder's own messages would read as refusals.
  setMsgSeverity(L_SEVERITY_NONE);
  // An existing directory is fine. A failure throws out of runShare, since this lies outside the
  // try blocks below.
  fs::create_directories(container);
  if (input.attachments.empty()) outcome.notes.push_back("No attachments on inputItems \u2014 writing empty manifest");
  Intake intake{container, outcome};
  for (const Attachment& a : input.attachments) {
    std::optional<json> e;
    switch (a.kind) {
      case Attachment::Kind::file: e = intake.file(a.source); break;
      case Attachment::Kind::image: e = intake.image(a.source); break;
      case Attachment::Kind::data: e = intake.data(a); break;
    }
    // Skipped attachments leave no gap, so an entry's index can be lower than its attachment's.
    if (e) outcome.manifest.push_back(std::move(*e));
  }
  if (input.text) outcome.manifest.push_back(json{{"path", *input.text}, {"type", "text"}});
  if (input.link) outcome.manifest.push_back(json{{"path", *input.link}, {"type", "url"}});
  std::optional<std::string> text;
  // dump throws on strings that are not valid UTF-8, which can come from the shared text or link,
  // or from a file name.
  try {
    text = outcome.manifest.dump();
  } catch (const json::exception& e) {
    // Text that is not UTF-8: the previous manifest stays.
    outcome.refused.push_back(std::string("Failed to encode manifest: ") + e.what());
  }
  if (text) {
    try {
      writeAtomically(manifestFile(container), *text);
      syncFile(manifestFile(container));
      // Reached only when the write and the rename went through without an exception.
      outcome.manifestWritten = true;
    } catch (const std::exception& e) {
      outcome.refused.push_back(std::string("Failed to write manifest: ") + e.what());
    }
  }
  // The link is set even when the manifest could not be encoded or written; callers tell the cases
  // apart by manifestWritten.
  outcome.link = handOverLink(*config.hostAppBundleIdentifier);
  return outcome;
}

}  // namespace tess::share
