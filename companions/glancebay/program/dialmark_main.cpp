// dialmark: the watch face's recording complication, as the watch asks for it.
//   dialmark [--family FAMILY]     its configuration, timeline and view of the family
#include "tess/glancebay/glancebay.hpp"

#include <iostream>

using namespace tess::widgets;
using json = nlohmann::json;

int main(int argc, char** argv) {
    std::string family = "accessoryRectangular";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--family" && i + 1 < argc) family = argv[++i];
        else if (arg == "--help") {
            std::cout << "usage: dialmark [--family FAMILY]\n";
            return 0;
        }
    }
    const auto now = std::chrono::system_clock::now();
    const Timeline t = complicationTimeline(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.entries.front().date.time_since_epoch()).count();
    json out = complicationView(family);
    out["configuration"] = complicationConfiguration();
    out["timeline"] = {{"entries", json::array({{{"dateMs", ms}}})}, {"policy", t.policy}};
    std::cout << out.dump() << std::endl;
    return 0;
}
