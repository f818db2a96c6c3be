/*
 * Renders a response as one line of text, with absent optional fields written as null.
 */
#include "tess/app/features/notes/repositories/repository_response.hpp"

namespace tess::app {

namespace {
template <class T>
std::string shown(const std::optional<T>& v) {
  if (!v) return "null";
  // The branches must be constexpr, since std::to_string takes no string. Bool is handled before
  // it because to_string would print 1 or 0.
  if constexpr (std::is_same_v<T, std::string>) {
    return *v;
  } else if constexpr (std::is_same_v<T, bool>) {
    return *v ? "true" : "false";
  } else {
    return std::to_string(*v);
  }
}
}  // namespace

std::string RepositoryResponse::toString() const {
  return "RepositoryResponse(success: " + std::string(success ? "true" : "false") + ", error: " + shown(error) +
         ", errorCode: " + shown(errorCode) + ", noteId: " + shown(noteId) + ", waitMinutes: " + shown(waitMinutes) +
         ", usedFallback: " + shown(usedFallback) + ", alreadyInTargetLanguage: " + shown(alreadyInTargetLanguage) + ")";
}

}  // namespace tess::app
