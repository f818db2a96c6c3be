/*
 * Defines a fixed set of eight folder hues. A hue is only an index into one constant table, from
 * which its key and its light and dark colours are read.
 */
#include <tess/app/ui_kit/theme/folder_hues.hpp>

#include <tess/toolkit/media_query.hpp>

namespace tess::app {

namespace {
struct HueRow {
  std::string_view key;
  std::uint32_t light;
  std::uint32_t dark;
};
// Index order is the order new folders take their hue in (count mod 8).
constexpr std::array<HueRow, 8> kHues{{
    {"tomato", 0xFFD13415, 0xFFFF977D},
    {"amber", 0xFFAB6400, 0xFFFFCA16},
    {"grass", 0xFF2A7E3B, 0xFF71D083},
    {"teal", 0xFF008573, 0xFF0BD8B6},
    {"blue", 0xFF0D74CE, 0xFF70B8FF},
    {"violet", 0xFF6550B9, 0xFFBAA7FF},
    {"plum", 0xFF953EA3, 0xFFE796F3},
    {"pink", 0xFFC2298A, 0xFFFF8DCC},
}};
}  // namespace

// These indices repeat the row order of the table, so moving a row means renumbering here, or a
// name would show another hue's colour.
const FolderHue FolderHue::tomato{0}, FolderHue::amber{1}, FolderHue::grass{2}, FolderHue::teal{3},
    FolderHue::blue{4}, FolderHue::violet{5}, FolderHue::plum{6}, FolderHue::pink{7};

// Built from plain indices rather than the constants above, so a call made while another file's
// statics are being initialised does not depend on those being ready.
const std::array<FolderHue, 8>& FolderHue::values() {
  static const std::array<FolderHue, 8> all{FolderHue(0), FolderHue(1), FolderHue(2), FolderHue(3),
                                            FolderHue(4), FolderHue(5), FolderHue(6), FolderHue(7)};
  return all;
}

// The match is exact and case-sensitive: "teal" gives index 3, while "Teal" gives nullopt and
// leaves the fallback to the caller.
std::optional<FolderHue> FolderHue::fromKey(std::string_view key) {
  for (std::size_t i = 0; i < kHues.size(); ++i)
    if (kHues[i].key == key) return FolderHue(int(i));
  return std::nullopt;
}

std::optional<FolderHue> FolderHue::fromKey(const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  return fromKey(std::string_view(*key));
}

// The index is not checked here, so it must lie between 0 and 7.
std::string_view FolderHue::key() const { return kHues[std::size_t(index_)].key; }
ui::Color FolderHue::lightForeground() const { return ui::Color(kHues[std::size_t(index_)].light); }
ui::Color FolderHue::darkForeground() const { return ui::Color(kHues[std::size_t(index_)].dark); }

ui::Color FolderHue::foreground(ui::Brightness brightness) const {
  return brightness == ui::Brightness::dark ? darkForeground() : lightForeground();
}

ui::Color FolderHue::foreground(ui::BuildContext& context) const {
  return foreground(ui::Theme::of(context).brightness);
}

std::string FolderHue::toString() const { return "FolderHue." + std::string(key()); }

}  // namespace tess::app
