#pragma once
// The eight colours a folder can carry. A folder stores the hue's key ("tomato"...) in "color".

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <tess/toolkit/style.hpp>

namespace tess::ui {
class BuildContext;
}

namespace tess::app {

class FolderHue {
 public:
  static const FolderHue tomato, amber, grass, teal, blue, violet, plum, pink;
  // All eight in index order.
  static const std::array<FolderHue, 8>& values();

  // The hue whose key equals `key` exactly (case-sensitive); nothing for an absent or unknown key.
  static std::optional<FolderHue> fromKey(std::string_view key);
  static std::optional<FolderHue> fromKey(const char* key) { return fromKey(std::string_view(key ? key : "")); }
  static std::optional<FolderHue> fromKey(const std::string& key) { return fromKey(std::string_view(key)); }
  static std::optional<FolderHue> fromKey(const std::optional<std::string>& key);

  int index() const { return index_; }
  std::string_view key() const;
  ui::Color lightForeground() const;
  ui::Color darkForeground() const;
  // The dark foreground when the toolkit theme at `context` is dark, else the light one.
  ui::Color foreground(ui::BuildContext& context) const;
  ui::Color foreground(ui::Brightness brightness) const;
  // "FolderHue.<key>".
  std::string toString() const;

  constexpr bool operator==(const FolderHue&) const = default;

 private:
  constexpr explicit FolderHue(int index) : index_(index) {}
  int index_;
};

}  // namespace tess::app
