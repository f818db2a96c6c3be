#pragma once

// The text tables that tools/l10n/gen_l10n.py generates from app/l10n/*.json.

#include <cstddef>
#include <string_view>

namespace tess::app::l10n_detail {

// One locale file's texts, indexed like the message keys. Plain messages are stored
// as they are shown; messages with arguments in the message syntax, arguments by index.
struct CatalogueTable {
  std::string_view localeName;
  const std::string_view* texts;
};

extern const std::size_t kKeyCount;
extern const std::string_view* const kKeyNames;
extern const CatalogueTable kCatalogueTables[];
extern const std::size_t kCatalogueTableCount;

}  // namespace tess::app::l10n_detail
