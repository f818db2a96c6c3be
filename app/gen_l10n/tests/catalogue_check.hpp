#pragma once

// Checks the catalogue files against the English template: every key, the same
// arguments, and the plural forms each locale needs.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tess::app::l10n_check {

using Json = nlohmann::ordered_json;
using CatalogueFiles = std::map<std::string, Json>;  // locale name -> file

// Reads every *.json of a folder; a file that does not parse is a problem.
CatalogueFiles loadCatalogueFiles(const std::filesystem::path& folder,
                                  std::vector<std::string>& problems);

// The problems of one locale's file, measured against files.at("en").
std::vector<std::string> checkCatalogue(const CatalogueFiles& files, const std::string& locale);

}  // namespace tess::app::l10n_check
