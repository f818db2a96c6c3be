// The flags a new data folder starts with: App's start-up finds its onboarding configuration at
// once, and no served flag differs from the value App would use without it.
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

TEST_F(DefaultFlagsTest, EveryServedFlagIsAnAppFlagAtItsDefault) {
  std::ifstream in(TESS_APP_FLAGS_TABLE);
  json table = json::parse(in);
  json served = wire_->get("/flags").json();
  std::set<std::string> known;
  int compared = 0;
  for (const json& flag : table["flags"]) {
    const std::string key = flag["key"], kind = flag["kind"];
    known.insert(key);
    if (!served["flags"].contains(key)) continue;
    SCOPED_TRACE(key);
    if (kind == "boolean" || kind == "variant") {
      EXPECT_EQ(served["flags"][key], flag["default"]);
    } else if (kind == "booleanPayload" || kind == "integerPayload" || kind == "payloadMap") {
      EXPECT_EQ(served["payloads"][key], flag["default"]);
    } else if (kind == "payloadInt") {
      EXPECT_EQ(served["payloads"][key], (json{{flag["member"].get<std::string>(), flag["default"]}}));
    } else if (key == "cross_note_chat") {
      EXPECT_EQ(served["payloads"][key], false);
    } else {
      // Only the onboarding configuration may carry a value App has no default for.
      EXPECT_EQ(key, "ios_default_onboarding_config");
      continue;
    }
    ++compared;
  }
  EXPECT_GT(compared, 100);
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
