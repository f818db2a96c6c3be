#pragma once
// What the seeding tools accept on their command lines.

#include <cctype>
#include <string>

namespace tess::tools {

// A user id as the back end stores it: letters, digits, '-' and '_', at most 128 of them.
inline bool plainId(const std::string& text) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  }
  return true;
}

}  // namespace tess::tools
