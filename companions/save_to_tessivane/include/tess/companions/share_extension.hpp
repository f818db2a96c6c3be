#pragma once
// The share extension's hand-over: each shared file is copied into the root of the app group's
// container under a fresh name, typed by its content, and listed in the manifest that the host
// reads under "ShareKey"; a shared text or link is listed as it is. The app is then opened with
// the hand-over link.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tess::share {

inline constexpr const char* kShareKey = "ShareKey";
// The link that opens the app after a share ("ShareMedia-" + the app's identifier + ":share").
inline constexpr const char* kShareLink = "ShareMedia-com.dozireri.velmoro:share";

// The file that holds the manifest in the app group's container.
std::filesystem::path manifestFile(const std::filesystem::path& container);

// The MIME type of a file by its content ("application/octet-stream" when unknown).
std::string contentMimeType(const std::filesystem::path& file);
// Why a file is refused: its name promises a kind of content (audio, video, image, PDF) that its
// content is not. Nothing when the name and the content agree or the name promises nothing.
std::optional<std::string> contentMismatch(const std::filesystem::path& file, const std::string& mimeType);
// The manifest type of a MIME type: "video", "image", "pdf" or "file".
std::string manifestType(const std::string& mimeType);

struct SharedInput {
  std::vector<std::filesystem::path> files;
  std::optional<std::string> text;
  std::optional<std::string> link;
};

struct ShareOutcome {
  nlohmann::json manifest = nlohmann::json::array();
  // One line per refused or failed file.
  std::vector<std::string> refused;
};

// Copies and lists what was shared, then writes the manifest (replacing the previous one).
ShareOutcome saveToContainer(const std::filesystem::path& container, const SharedInput& input);

}  // namespace tess::share
