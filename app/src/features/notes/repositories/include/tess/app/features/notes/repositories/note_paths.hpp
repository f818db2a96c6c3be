#pragma once
// Ids and stored paths that come from outside (links, route parameters, documents written by
// another client) before they reach a document path or a file.
#include <filesystem>
#include <string>
#include <string_view>

namespace tess::app {

// A note, folder or user id that may become one segment of a document path: not empty, no
// "/" and no "..".
bool isSafeDocumentId(std::string_view id);

// A stored file path re-rooted under the documents folder by its last component only, so a
// stale container path or a "../" in a stored value never leaves the folder. Empty when the
// value has no usable last component ("", "..", "/").
std::filesystem::path reRootStoredPath(const std::filesystem::path& documentsDir, std::string_view stored);

}  // namespace tess::app
