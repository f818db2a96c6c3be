#pragma once
// The share extension's hand-over. Each shared attachment is put into the root of the app group's
// container under a fresh name: a file is copied (typed by its content), an image is stored as
// PNG, raw data is written under its suggested name or its best type's extension. The manifest of
// what was stored, in the attachments' order, is written (compact JSON bytes, flushed to disk)
// under "ShareKey" in the group's container, which the host app reads; a shared text or link is
// listed as it is after the attachments. The host app is then opened with the hand-over link.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tess::share {

inline constexpr const char* kShareKey = "ShareKey";

// What the extension reads from its information list: the app group it shares with the host app,
// and the host app's identifier.
struct ExtensionConfig {
  std::optional<std::string> appGroupId;
  std::optional<std::string> hostAppBundleIdentifier;
};
// "AppGroupId" when it is a text; the host identifier from "CFBundleIdentifier".
ExtensionConfig readConfig(const nlohmann::json& infoList);
// The extension's identifier without its last component ("a.b.c.Ext" gives "a.b.c"); none for an
// identifier of one component.
std::optional<std::string> hostAppBundleIdentifier(const std::string& extensionBundleIdentifier);
// "ShareMedia-" + the host identifier + ":share".
std::string handOverLink(const std::string& hostAppBundleIdentifier);

// The file that holds the manifest in the app group's container.
std::filesystem::path manifestFile(const std::filesystem::path& container);

// The MIME type of a file by its content ("application/octet-stream" when unknown).
std::string contentMimeType(const std::filesystem::path& file);
// Why a file is refused: its name promises a kind of content (audio, video, image, PDF) that its
// content is not. Nothing when the name and the content agree or the name promises nothing.
std::optional<std::string> contentMismatch(const std::filesystem::path& file, const std::string& mimeType);
// The manifest type of a MIME type: "video", "image", "pdf" or "file".
std::string manifestType(const std::string& mimeType);

// Type identifiers of raw data. The supported one a provider with these registered types matches
// first (movie, image, PDF, audio, then any data), none when it matches none.
std::optional<std::string> matchedTypeIdentifier(const std::vector<std::string>& registeredTypes);
// The first registered type that is not a generic one ("public.data", "public.item",
// "public.content"), else `matched`.
std::string bestTypeIdentifier(const std::string& matched, const std::vector<std::string>& registeredTypes);
// The name raw data is written under, after `uuid`: the suggested name (with "/" and ":" made "_")
// when it has a ".", else the best type's extension, else ".bin".
std::string rawDataFileName(const std::string& uuid, const std::optional<std::string>& suggestedName,
                            const std::string& bestType);

// One shared attachment, as the sharing app hands it over.
struct Attachment {
  enum class Kind { file, image, data };
  Kind kind = Kind::file;
  std::filesystem::path source;               // the file; or the bytes of the image or the data
  std::vector<std::string> registeredTypes;   // data: the sharing app's type identifiers
  std::optional<std::string> suggestedName;   // data: the sharing app's name for it
};

struct SharedInput {
  std::vector<Attachment> attachments;
  std::optional<std::string> text;
  std::optional<std::string> link;
};

struct ShareOutcome {
  nlohmann::json manifest = nlohmann::json::array();
  bool manifestWritten = false;
  // The hand-over link, none when the run gave up.
  std::optional<std::string> link;
  // One line per attachment that was refused or failed, and the reason a run gave up.
  std::vector<std::string> refused;
  // What the run noted on its way.
  std::vector<std::string> notes;
};

// Stores and lists what was shared, writes the manifest (replacing the previous one) and names the
// hand-over link. Without an app group or a host identifier nothing is written or opened.
ShareOutcome runShare(const ExtensionConfig& config, const std::filesystem::path& container, const SharedInput& input);

}  // namespace tess::share
