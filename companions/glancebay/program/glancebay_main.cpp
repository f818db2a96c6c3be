// glancebay: the phone's recording widget, Live Activity and Control, as the system asks them.
//   glancebay --defaults FILE timeline            the widget's timeline with a view per family
//   glancebay live-activity --state JSON           the Live Activity's views of a content state
//   glancebay --defaults FILE control              runs the Control's start intent
//   glancebay bundle [--os VERSION]                the bundle's members
// FILE is the app group's shared defaults (a JSON object); prints one JSON object.
#include "tess/glancebay/glancebay.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

using namespace tess::widgets;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::int64_t ms(WallTime t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(); }

} // namespace

int main(int argc, char** argv) {
    fs::path defaultsFile;
    std::string command, state;
    double os = 18.0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--defaults" && i + 1 < argc) defaultsFile = argv[++i];
        else if (arg == "--state" && i + 1 < argc) state = argv[++i];
        else if (arg == "--os" && i + 1 < argc) os = std::stod(argv[++i]);
        else if (command.empty()) command = arg;
    }
    const auto now = std::chrono::system_clock::now();
    if (command == "timeline") {
        RecordingWidgetProvider provider;
        const Timeline t = provider.timeline(openSharedDefaults(defaultsFile), now);
        json entries = json::array();
        for (const auto& e : t.entries) {
            json families = json::object();
            for (const auto& f : kWidgetFamilies) families[f] = recordingWidgetView(e, f, now);
            entries.push_back({{"dateMs", ms(e.date)}, {"status", rawValue(e.recordingWidgetData->status)}, {"families", families}});
        }
        json out{{"kind", "RecordingWidget"}, {"entries", entries}, {"policy", t.policy}};
        std::cout << out.dump() << std::endl;
        return 0;
    }
    if (command == "live-activity") {
        auto decoded = ContentState::decode(json::parse(state, nullptr, false));
        if (!decoded) {
            std::cout << json{{"error", "the content state does not decode"}}.dump() << std::endl;
            return 1;
        }
        std::cout << liveActivityViews(*decoded).dump() << std::endl;
        return 0;
    }
    if (command == "control") {
        auto suite = openSharedDefaults(defaultsFile);
        const bool opened = suite.has_value();
        performStartRecordingIntent(suite);
        if (opened) {
            const fs::path temp = defaultsFile.string() + ".control.tmp";
            {
                std::ofstream out(temp, std::ios::binary | std::ios::trunc);
                out << suite->dump();
            }
            fs::rename(temp, defaultsFile);
        }
        std::cout << json{{"control", recordingControl()}, {"stored", opened}, {"openApp", true}}.dump() << std::endl;
        return 0;
    }
    if (command == "bundle") {
        std::cout << json{{"members", bundleMembers(os)}}.dump() << std::endl;
        return 0;
    }
    std::cerr << "usage: glancebay [--defaults FILE] timeline | live-activity --state JSON | control | bundle [--os V]\n";
    return 2;
}
