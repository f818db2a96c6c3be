// save_to_tessivane: shares files, a text or a link with the app, as the share sheet's
// "Save to Tessivane" does. Usage:
//   save_to_tessivane --group DIR [--text TEXT] [--link URL] [FILE...]
// Prints the link that opens the app; exits 1 when something was refused.
#include <cstring>
#include <iostream>

#include "tess/companions/share_extension.hpp"

int main(int argc, char** argv) {
  tess::share::SharedInput input;
  std::filesystem::path group;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "save_to_tessivane: " << name << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--group") group = value("--group");
    else if (arg == "--text") input.text = value("--text");
    else if (arg == "--link") input.link = value("--link");
    else if (arg == "--help") {
      std::cout << "usage: save_to_tessivane --group DIR [--text TEXT] [--link URL] [FILE...]\n";
      return 0;
    } else input.files.emplace_back(std::filesystem::absolute(arg));
  }
  if (group.empty()) {
    std::cerr << "save_to_tessivane: --group names the app group's container\n";
    return 2;
  }
  try {
    auto outcome = tess::share::saveToContainer(group, input);
    for (const auto& line : outcome.refused) std::cerr << "save_to_tessivane: refused " << line << "\n";
    std::cout << tess::share::kShareLink << "\n";
    return outcome.refused.empty() ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "save_to_tessivane: " << e.what() << "\n";
    return 1;
  }
}
