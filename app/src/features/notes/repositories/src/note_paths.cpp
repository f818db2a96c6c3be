/*
 * Checks ids before they go into a document path, and re-roots a stored file by its name under the
 * current documents folder.
 */
#include "tess/app/features/notes/repositories/note_paths.hpp"

namespace tess::app {

bool isSafeDocumentId(std::string_view id) {
  return !id.empty() && id.find('/') == std::string_view::npos && id.find("..") == std::string_view::npos;
}

std::filesystem::path reRootStoredPath(const std::filesystem::path& documentsDir, std::string_view stored) {
  // "/old/docs/a.m4a/" gives documentsDir/a.m4a; "/" leaves no name and gives an empty path.
  std::string_view name = stored;
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  return documentsDir / std::string(name);
}

}  // namespace tess::app
