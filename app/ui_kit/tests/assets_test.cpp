// Every asset path the screens name resolves: the app's own files under app/assets, and the
// package files (icons, font, animation player) through app/assets/package_assets.json.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <tess/app/ui_kit/theme/app_icons.hpp>

namespace tess::app {
namespace {

namespace fs = std::filesystem;

// The source root comes from the build as a macro, so the test does not depend on the directory it
// is run from.
const fs::path kRepo = TESS_SOURCE_ROOT;
const fs::path kAssets = kRepo / "app" / "assets";
const fs::path kModules = kRepo / "node_modules";

// The file an "assets/..." path names, the way the host serves it.
std::optional<fs::path> resolveAsset(const nlohmann::json& map, const std::string& assetPath) {
  // Drops the first seven characters without checking them, so callers must pass a path that
  // starts with "assets/".
  const std::string rel = assetPath.substr(std::string("assets/").size());
  // The app's own file wins over a package entry of the same path.
  if (fs::is_regular_file(kAssets / rel)) return kAssets / rel;
  // Exact entries come before folder rules, so a single file can be mapped differently from the
  // rest of its folder. The result is not checked for existence here; the test does that.
  for (const auto& f : map["files"])
    if (f["path"] == rel) return kModules / f["package"].get<std::string>() / f["file"].get<std::string>();
  for (const auto& m : map["folders"]) {
    const std::string prefix = m["prefix"];
    // rfind with position 0 matches only at the start of the path, not further in.
    if (rel.rfind(prefix, 0) != 0) continue;
    const std::string name = rel.substr(prefix.size());
    const auto dot = name.rfind('.');
    // The suffix goes between the name and its extension: star.svg with a suffix of -fill would
    // become star-fill.svg. The name must contain a dot, since substr throws on npos.
    const std::string mapped = name.substr(0, dot) + m["suffix"].get<std::string>() + name.substr(dot);
    return kModules / m["package"].get<std::string>() / m["dir"].get<std::string>() / mapped;
  }
  return std::nullopt;
}

// Splits on whitespace. The lists below are adjacent literals joined by the compiler, so each line
// but the last needs its trailing space, or two names would run together.
std::vector<std::string> wordList(const char* list) {
  std::istringstream in(list);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

TEST(AssetsTest, EveryNamedAssetResolves) {
  // Checked before the map is read: without the installed packages the icon paths could not
  // resolve, so the test is skipped rather than failed.
  if (!fs::is_directory(kModules / "@phosphor-icons" / "core")) GTEST_SKIP() << "npm packages not installed (scripts/setup)";
  std::ifstream in(kAssets / "package_assets.json");
  const nlohmann::json map = nlohmann::json::parse(in);

  std::vector<std::string> paths;
  const char* regular =
      "arrow-circle-up arrow-clockwise arrow-counter-clockwise arrow-down arrow-left arrow-right arrow-square-out "
      "arrow-up arrows-clockwise article bell book bookmark brain briefcase broadcast calendar-blank calendar-check "
      "calendar-dots calendar-plus calendar-x camera caret-down caret-left caret-right caret-up chart-bar "
      "chart-line-up chat-circle-slash chats check-circle church clipboard clock clock-counter-clockwise "
      "closed-captioning cloud-check code coin copy credit-card cross desktop-tower devices dots-six-vertical "
      "download-simple envelope exam export file file-pdf file-text film-strip first-aid-kit folder folder-plus "
      "folders funnel gavel gear gift globe graduation-cap handshake headphones heart house image info lightbulb "
      "lightning link link-break list-checks lock lock-key magic-wand magnifying-glass megaphone microphone "
      "microphone-stage minus-circle monitor-play music-note note note-pencil notebook palette paper-plane-tilt "
      "pencil-simple phone plus-circle presentation-chart printer question robot rocket-launch ruler scales scroll "
      "share-network shield sign-out sliders-horizontal sparkle speaker-high squares-four star stethoscope sun "
      "text-aa text-t thumbs-down thumbs-up timer translate trash trend-up upload-simple user users vibrate "
      "video-camera warning warning-circle watch waveform wrench x-circle";
  const char* fill =
      "bookmark camera check-circle clock envelope file file-text film-strip flame folder heart image info microphone "
      "pause play push-pin push-pin-slash radio-button sparkle star stop trophy user users warning";
  const char* bold = "check dots-three dots-three-vertical minus plus x";
  for (const auto& n : wordList(regular)) paths.push_back(phosphorAsset(PhosphorWeight::regular, n));
  for (const auto& n : wordList(fill)) paths.push_back(phosphorAsset(PhosphorWeight::fill, n));
  for (const auto& n : wordList(bold)) paths.push_back(phosphorAsset(PhosphorWeight::bold, n));
  // Guards the lists themselves: a lost space would merge two names and bring the total below 161.
  // It stands before the fixed paths are added, so those seven are not counted.
  ASSERT_EQ(paths.size(), 129u + 26u + 6u);
  for (const char* p : {"assets/app_icons/welcome_page_logo_v2.png", "assets/svg_icons/icon-apple.svg",
                        "assets/svg_icons/icon-microsoft.svg", "assets/icons/google_sign_in.png",
                        "assets/fonts/gabarito/gabarito-latin-400-normal.woff2",
                        "assets/fonts/gabarito/gabarito-latin-600-normal.woff2",
                        "assets/vendor/lottie/lottie.min.js"})
    paths.emplace_back(p);

  for (const auto& p : paths) {
    const auto file = resolveAsset(map, p);
    // An expectation rather than an assertion, so one run reports every missing path. The optional
    // is tested first because an unmapped path has no file to look at.
    EXPECT_TRUE(file && fs::is_regular_file(*file)) << p;
  }
}

}  // namespace
}  // namespace tess::app
