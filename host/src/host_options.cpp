/*
 * Turns the command line into checked HostOptions and prepares the data folder the program writes
 * to. parseCommandLine returns either options, or a text and exit code for the caller to print and
 * leave with, so it neither prints nor exits itself. The data folder falls back from the option to
 * the environment and then to the working directory. DataFolder then creates the directories and
 * limits the newly made ones to their owner.
 */
#include "tess/host/host_options.hpp"

#include <boost/program_options.hpp>

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace tess::host {

namespace fs = std::filesystem;
namespace po = boost::program_options;

// Unset and empty variables are treated alike. A relative XDG_DATA_HOME is ignored and HOME is
// tried next; without either, the result depends on the directory the program was started in.
fs::path defaultDataDir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
        return fs::path(xdg) / "tessivane";
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".local/share/tessivane";
    return fs::current_path() / ".tessivane";
}

// An unset result.options tells the caller to print the text and stop. Wrong input sets exit code
// 2, while help leaves the code at its default.
ParsedCommandLine parseCommandLine(int argc, const char* const argv[], const fs::path& defaultWebDir,
                                   const std::string& defaultModel, const std::string& defaultLanguageModel) {
    std::string data, web, backend, storefront = "US", onboardingOrigin, link, whisperModel, liveModel, languageModel;
    unsigned port = kDefaultPort;
    // The default is named only when the caller supplied one: the text ends in
    // "$TESS_WHISPER_MODEL)" or in "$TESS_WHISPER_MODEL, else NAME)". The conditional yields a
    // std::string, which is what allows appending to the literal.
    const std::string modelHelp =
        "NAME|DIR: the speech model the in-process back end transcribes recordings by: a name on the Hugging Face "
        "hub, found in its cache (fetch it with `hf download NAME`), or a folder of the hub's layout (default: "
        "$TESS_WHISPER_MODEL" + (defaultModel.empty() ? std::string(")") : ", else " + defaultModel + ")");
    const std::string liveModelHelp =
        "NAME|DIR|none: the speech model the in-process back end hears the recording screen's live transcript by, "
        "found as --whisper-model's; none: PocketSphinx, which hears English only (default: $TESS_LIVE_MODEL, else "
        "openai/whisper-base where it is in the hub's cache, else the --whisper-model one, else PocketSphinx)";
    const std::string languageModelHelp =
        "NAME|DIR|none: the language model the in-process back end writes titles, summaries, to-dos, quizzes and chat "
        "answers by: a name on the Hugging Face hub, found in its cache (fetch it with `hf download NAME`), or a folder "
        "of the hub's layout; none: the extractive outputs (default: $TESS_LANGUAGE_MODEL" +
        (defaultLanguageModel.empty() ? std::string(")") : ", else " + defaultLanguageModel + ")");
    po::options_description desc(
        "Usage: tessivane [options]\n\n"
        "Starts App with its local back end and serves the device page on 127.0.0.1.\n"
        "Open the printed address in a browser; it carries the session's secret token.\n\nOptions");
    desc.add_options()                                                                             //
        ("help,h", "print this help and exit")                                                     //
        ("data", po::value(&data), "data folder (default: $XDG_DATA_HOME/tessivane or ~/.local/share/tessivane)")
        ("port", po::value(&port)->default_value(kDefaultPort), "port of the device page on 127.0.0.1; 0 picks a free one")
        ("headless", "run for tests and scripts: print the page's address as one line and open nothing")
        ("backend", po::value(&backend), "URL of a back end to use instead of the in-process one")
        ("storefront", po::value(&storefront)->default_value("US"), "the store's country code the app is told")
        ("web", po::value(&web), "folder of the device page's files (default: the installed page)")
        ("onboarding-origin", po::value(&onboardingOrigin),
         "origin (http(s)://host[:port]) the onboarding web view may show besides the packaged fallback page")
        ("link", po::value(&link), "a link that opens the app at launch, as tapping it on the phone would")
        ("whisper-model", po::value(&whisperModel), modelHelp.c_str())
        ("live-model", po::value(&liveModel), liveModelHelp.c_str())
        ("language-model", po::value(&languageModel), languageModelHelp.c_str());

    ParsedCommandLine result;
    po::variables_map vm;
    try {
        po::store(po::command_line_parser(argc, argv).options(desc).run(), vm);
        // The bound variables are filled here, not by store, so the checks below must follow it.
        // Options that were not given and have no default leave their strings empty.
        po::notify(vm);
    } catch (const po::error& e) {
        std::ostringstream s;
        s << "tessivane: " << e.what() << "\n\n" << desc;
        result.exitCode = 2;
        result.text = s.str();
        return result;
    }
    // Help comes before the range checks, so --help together with --port 70000 still prints the
    // help. An option that cannot be parsed has already returned an error above.
    if (vm.count("help")) {
        std::ostringstream s;
        s << desc;
        result.text = s.str();
        return result;
    }
    // port is wider than 16 bits so that a value too large is seen before the cast below, which
    // would turn 70000 into 4464.
    if (port > 65535) {
        result.exitCode = 2;
        result.text = "tessivane: --port must be between 0 and 65535\n";
        return result;
    }
    // isalpha needs the cast because a negative char is outside its valid range. The size test
    // comes first and guards both indexes.
    if (storefront.size() != 2 || !std::isalpha((unsigned char)storefront[0]) || !std::isalpha((unsigned char)storefront[1])) {
        result.exitCode = 2;
        result.text = "tessivane: --storefront takes a two-letter country code\n";
        return result;
    }
    if (!onboardingOrigin.empty()) {
        while (!onboardingOrigin.empty() && onboardingOrigin.back() == '/') onboardingOrigin.pop_back();
        const auto scheme = onboardingOrigin.find("://");
        const bool web = onboardingOrigin.rfind("http://", 0) == 0 || onboardingOrigin.rfind("https://", 0) == 0;
        // The scheme test must come first, since scheme is a valid position only when it holds.
        // For https, scheme is 5 and the search starts at 8, just after "://", so a path, query,
        // fragment, user part or space is refused.
        if (!web || onboardingOrigin.find_first_of("/?#@ ", scheme + 3) != std::string::npos ||
            onboardingOrigin.size() == scheme + 3) {
            result.exitCode = 2;
            result.text = "tessivane: --onboarding-origin takes an origin such as https://onboarding.example.com\n";
            return result;
        }
    }
    HostOptions o;
    // Relative folders are fixed against the working directory now, so a later change of directory
    // does not move them. An empty value counts as not given.
    o.dataDir = data.empty() ? defaultDataDir() : fs::absolute(data);
    o.port = std::uint16_t(port);
    o.headless = vm.count("headless") > 0;
    o.webDir = web.empty() ? defaultWebDir : fs::absolute(web);
    o.backendUrl = backend;
    // The code is stored in capitals, so "us" and "US" give the same storefront.
    for (char& c : storefront) c = char(std::toupper((unsigned char)c));
    o.storefront = storefront;
    o.onboardingOrigin = onboardingOrigin;
    o.launchLink = link;
    o.whisperModel = whisperModel;
    o.liveModel = liveModel;
    o.languageModel = languageModel;
    result.options = std::move(o);
    return result;
}

// A directory that cannot be created makes the constructor throw, so a DataFolder that exists has
// its four directories.
DataFolder::DataFolder(fs::path root) : root_(std::move(root)) {
    // root_ comes first because create_directories also makes missing parents. Were a subfolder
    // made first, root_ would already exist at its own turn and would miss the permission change.
    for (const fs::path& dir : {root_, documentsDir(), appGroupDir(), backendDir()}) {
        // create_directories returns true only when it made the directory, so the permissions of
        // an existing folder are left as its owner set them.
        if (fs::create_directories(dir)) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    }
}

} // namespace tess::host
