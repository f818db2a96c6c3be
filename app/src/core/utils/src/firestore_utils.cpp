/*
 * Supplies the storage bucket name set at compile time and recognises files by the prefix of their
 * name.
 */
#include "tess/app/core/utils/firestore_utils.hpp"

#ifndef TESS_STORAGE_BUCKET
#define TESS_STORAGE_BUCKET ""
#endif

namespace tess::app {

namespace {
std::string_view baseName(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
}  // namespace

std::string FirestoreUtils::storageBucket() { return TESS_STORAGE_BUCKET; }

bool DocumentsFilePrefixes::matches(std::string_view path) { return prefixOf(path).has_value(); }

// Folders are cut off first, at either kind of slash. The first match in list order wins.
std::optional<std::string> DocumentsFilePrefixes::prefixOf(std::string_view path) {
  const std::string_view name = baseName(path);
  for (auto prefix : all)
    if (name.starts_with(prefix)) return std::string(prefix);
  return std::nullopt;
}

}  // namespace tess::app
