// save_to_tessivane: shares files, images, raw data, a text or a link with the app, as the share
// sheet's "Save to Tessivane" does. Usage:
//   save_to_tessivane --group DIR [--info FILE] [--text TEXT] [--link URL]
//                     [--image FILE] [--data FILE [--name NAME] [--types ID,ID...]] [FILE...]
// Attachments are taken in the order given; --name and --types describe the --data before them.
// The information list (default: the extension's own Info.json) names the app group and the
// extension's identifier. Prints the hand-over link that opens the app; each refused attachment
// is a line on the error output, and the exit status is 1 when something was refused.
#include <fstream>
#include <iostream>
#include <sstream>

#include "tess/companions/share_extension.hpp"

#ifndef TESS_SHARE_INFO_LIST
#define TESS_SHARE_INFO_LIST "Info.json"
#endif

namespace {

std::vector<std::string> splitTypes(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  for (std::string id; std::getline(in, id, ',');)
    if (!id.empty()) out.push_back(id);
  return out;
}

nlohmann::json readInfoList(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return nullptr;
  return nlohmann::json::parse(in, nullptr, false);
}

}  // namespace

int main(int argc, char** argv) {
  namespace share = tess::share;
  share::SharedInput input;
  std::filesystem::path group;
  std::filesystem::path info = TESS_SHARE_INFO_LIST;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "save_to_tessivane: " << name << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    auto lastData = [&](const char* name) -> share::Attachment& {
      if (input.attachments.empty() || input.attachments.back().kind != share::Attachment::Kind::data) {
        std::cerr << "save_to_tessivane: " << name << " follows a --data\n";
        std::exit(2);
      }
      return input.attachments.back();
    };
    if (arg == "--group") group = value("--group");
    else if (arg == "--info") info = value("--info");
    else if (arg == "--text") input.text = value("--text");
    else if (arg == "--link") input.link = value("--link");
    else if (arg == "--image")
      input.attachments.push_back({.kind = share::Attachment::Kind::image, .source = std::filesystem::absolute(value("--image"))});
    else if (arg == "--data")
      input.attachments.push_back({.kind = share::Attachment::Kind::data, .source = std::filesystem::absolute(value("--data"))});
    else if (arg == "--name") lastData("--name").suggestedName = value("--name");
    else if (arg == "--types") lastData("--types").registeredTypes = splitTypes(value("--types"));
    else if (arg == "--help") {
      std::cout << "usage: save_to_tessivane --group DIR [--info FILE] [--text TEXT] [--link URL]\n"
                   "                         [--image FILE] [--data FILE [--name NAME] [--types ID,...]] [FILE...]\n";
      return 0;
    } else input.attachments.push_back({.kind = share::Attachment::Kind::file, .source = std::filesystem::absolute(arg)});
  }
  if (group.empty()) {
    std::cerr << "save_to_tessivane: --group names the app group's container\n";
    return 2;
  }
  try {
    const auto outcome = share::runShare(share::readConfig(readInfoList(info)), group, input);
    for (const auto& line : outcome.refused) std::cerr << "save_to_tessivane: refused " << line << "\n";
    for (const auto& line : outcome.notes) std::cout << "save_to_tessivane: " << line << "\n";
    if (outcome.link) std::cout << *outcome.link << "\n";
    return outcome.refused.empty() ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "save_to_tessivane: " << e.what() << "\n";
    return 1;
  }
}
