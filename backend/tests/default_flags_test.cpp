// The flags a new data folder starts with: App's start-up finds its onboarding configuration at
// once, and the folder serves every feature App has.
#include "wire_client.hpp"

#include <fstream>
#include <set>

namespace tess::backend::test {
namespace {

using nlohmann::json;

class DefaultFlagsTest : public BackendTest {};

TEST_F(DefaultFlagsTest, ANewFolderServesTheOnboardingConfiguration) {
  json served = wire_->get("/flags").json();
  const json& config = served["payloads"]["ios_default_onboarding_config"];
  ASSERT_TRUE(config.is_object());
  ASSERT_TRUE(config["pages"].is_array());
  ASSERT_FALSE(config["pages"].empty());
  for (const json& page : config["pages"]) EXPECT_TRUE(page.is_string());
  EXPECT_TRUE(config["onboarding_id"].is_string());
  // The page is this back end's own (its functions serve it).
  EXPECT_EQ(config["pages"][0], server_->url() + "/onboarding/flow.html");
}

// A new folder serves the whole product: each switch of a feature is on, except the few that
// choose how the same thing runs; variants and settings (numbers, maps) stay at App's default.
TEST_F(DefaultFlagsTest, ANewFolderTurnsOnEveryFeatureAndKeepsVariantsAndSettings) {
  const std::set<std::string> keptOff = {
      "enable_native_webview_for_onboarding", "onboarding_protocol_v1_enabled", "onboarding_before_auth_store",
      "use_r2_upload", "audio_upload_progress_logging_enabled", "enable_youtube_audio_download_on_device"};
  std::ifstream in(TESS_APP_FLAGS_TABLE);
  json table = json::parse(in);
  json served = wire_->get("/flags").json();
  std::set<std::string> known;
  int switches = 0;
  for (const json& flag : table["flags"]) {
    const std::string key = flag["key"], kind = flag["kind"];
    known.insert(key);
    if (!served["flags"].contains(key)) continue;
    SCOPED_TRACE(key);
    if (kind == "boolean" || kind == "booleanPayload" || key == "cross_note_chat") {
      const json& value = kind == "boolean" ? served["flags"][key] : served["payloads"][key];
      EXPECT_EQ(value, !keptOff.count(key));
      ++switches;
    } else if (kind == "variant" || kind == "integerPayload") {
      EXPECT_EQ(kind == "variant" ? served["flags"][key] : served["payloads"][key], flag["default"]);
    } else if (kind == "payloadMap") {
      // A map that switches a feature on carries it in "enabled"; the rest are settings.
      json expected = flag["default"];
      if (expected.contains("enabled") && !keptOff.count(key)) expected["enabled"] = true;
      EXPECT_EQ(served["payloads"][key], expected);
    } else if (kind == "payloadInt") {
      EXPECT_EQ(served["payloads"][key], (json{{flag["member"].get<std::string>(), flag["default"]}}));
    } else {
      // Only the onboarding configuration may carry a value App has no default for.
      EXPECT_EQ(key, "ios_default_onboarding_config");
    }
  }
  EXPECT_GT(switches, 80);
  for (const char* key : {"is_pause_enabled", "live_transcript_enabled", "is_note_keynotes_enabled",
                                 "is_recently_deleted_enabled", "cross_note_chat", "is_share_to_web_enabled"})
    EXPECT_TRUE(served["flags"].contains(key)) << key;
  for (const auto& [key, value] : served["flags"].items()) EXPECT_TRUE(known.count(key)) << "not an App flag: " << key;
}

TEST_F(DefaultFlagsTest, AFolderWithItsOwnFlagsKeepsThem) {
  server_->stop();
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  std::ofstream(dir_ / "flags.json") << R"({"is_pause_enabled": true})";
  server_ = std::make_unique<Server>();
  wire_ = std::make_unique<Wire>(server_->start(dir_, 0));
  json served = wire_->get("/flags").json();
  EXPECT_EQ(served["flags"], (json{{"is_pause_enabled", true}}));
  EXPECT_EQ(served["payloads"], json::object());
}

}  // namespace
}  // namespace tess::backend::test
