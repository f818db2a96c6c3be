#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tess::host {

// The device page's port unless `--port` says otherwise.
inline constexpr std::uint16_t kDefaultPort = 7761;

struct HostOptions {
    std::filesystem::path dataDir;     // --data; default: <user data dir>/tessivane
    std::uint16_t port = kDefaultPort; // --port; 0 picks a free one
    bool headless = false;             // --headless: for tests and scripts
    std::filesystem::path webDir;      // --web; the device page's files
    std::string backendUrl;            // --backend; empty: the in-process back end
    std::string storefront = "US";     // --storefront; the store's country code
    std::string onboardingOrigin;      // --onboarding-origin; where onboarding pages may come from
    std::string launchLink;            // --link; the link the app is opened with (empty: none)
    std::string whisperModel;          // --whisper-model; the in-process back end's speech model (empty: its default)
    std::string liveModel;             // --live-model; its live transcript's model (empty: its default; "none": PocketSphinx)
    std::string languageModel;         // --language-model; its language model (empty: its default; "none": no model)
};

struct ParsedCommandLine {
    std::optional<HostOptions> options; // none: stop with `exitCode` after printing `text`
    int exitCode = 0;
    std::string text;
};

// `defaultWebDir` is where the page's files are found when `--web` is not given; `defaultModel`,
// the in-process back end's speech model when neither `--whisper-model` nor $TESS_WHISPER_MODEL
// names one, and `defaultLanguageModel` its language model when neither `--language-model` nor
// $TESS_LANGUAGE_MODEL names one (for the help).
ParsedCommandLine parseCommandLine(int argc, const char* const argv[], const std::filesystem::path& defaultWebDir,
                                   const std::string& defaultModel = {}, const std::string& defaultLanguageModel = {});

// $XDG_DATA_HOME/tessivane, else $HOME/.local/share/tessivane.
std::filesystem::path defaultDataDir();

// The folders App and the host keep their files in, under the data folder.
class DataFolder {
public:
    // Creates the folders (owner-only access) when they are missing.
    explicit DataFolder(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path documentsDir() const { return root_ / "documents"; }
    std::filesystem::path appGroupDir() const { return root_ / "app_group"; }
    std::filesystem::path sharedDefaultsFile() const { return appGroupDir() / "shared_defaults.json"; }
    std::filesystem::path backendDir() const { return root_ / "backend"; }

private:
    std::filesystem::path root_;
};

} // namespace tess::host
