// The stand-ins for outside services that App reaches without a token: the IP-to-country lookup,
// the event logger's intake and the video site.
#include "wire_client.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tess::backend::test {
namespace {

using nlohmann::json;

// The tests drive the back end over HTTP through wire_ and plant or read files in its data folder
// dir_, so each expected reply is tied to a file's content. Files change between requests with no
// restart, and the next reply has to follow them. One helper replaces the country setting and the
// other parses the event log back.
class DeviceLookupsTest : public BackendTest {
 protected:
  // Opening the stream truncates the file, so the new text replaces the old, and the stream closes
  // on return, before the next request reads it.
  void writeCountry(const std::string& text) {
    std::ofstream out(dir_ / "ip_country.json");
    out << text;
  }
  // A log that does not exist yet gives an empty list. A line that is not one whole JSON value
  // makes the parse throw, so an event spread over several lines fails the test.
  std::vector<json> eventLines() {
    std::vector<json> lines;
    std::ifstream in(dir_ / "events.jsonl");
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }
};

TEST_F(DeviceLookupsTest, IpCountryAnswersTheEditableSettingAndNaWithoutOne) {
  // Only a text of two letters counts, and it is answered in upper case: "de" gives "DE". Three
  // letters, a digit, a number or broken JSON give "NA", still with status 200.
  struct Case {
    const char* file;  // nullptr: no file
    const char* expected;
  } cases[] = {
      {nullptr, "NA"},
      {R"({"countryCode": "de"})", "DE"},
      {R"({"countryCode": "GBR"})", "NA"},
      {R"({"countryCode": "1A"})", "NA"},
      {R"({"countryCode": 49})", "NA"},
      {"{ half an edit", "NA"},
  };
  for (const auto& c : cases) {
    // Clears the previous case's file, so that the nullptr case really runs without one; removing
    // a missing file is no error.
    std::filesystem::remove(dir_ / "ip_country.json");
    if (c.file) writeCountry(c.file);
    auto reply = wire_->get("/ip-country");
    EXPECT_EQ(reply.status, 200) << (c.file ? c.file : "no file");
    EXPECT_EQ(reply.json()["countryCode"], c.expected) << (c.file ? c.file : "no file");
  }
}

TEST_F(DeviceLookupsTest, EventLoggerKeepsEachEventAsOneLineWithoutTheKey) {
  auto first = wire_->request("POST", "/events?appname=tessivane", R"({"event_name":"app_start","properties":{"a":1}})",
                              {{"Content-Type", "application/json"}, {"X-API-Key", "secret-key"}});
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(wire_->post("/events?appname=tessivane", json{{"event_name", "screen_view"}}).status, 200);
  // Not an object: refused, nothing written.
  auto bad = wire_->request("POST", "/events?appname=tessivane", "[1,2]", {{"Content-Type", "application/json"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.errorCode(), "invalid-argument");

  auto lines = eventLines();
  // Stops here on a wrong count, since the lines are indexed below. Three posts leave two lines
  // because the refused one is not logged.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["appname"], "tessivane");
  EXPECT_EQ(lines[0]["event"]["event_name"], "app_start");
  EXPECT_EQ(lines[0]["event"]["properties"]["a"], 1);
  EXPECT_TRUE(lines[0]["time"].is_number_integer());
  EXPECT_EQ(lines[1]["event"]["event_name"], "screen_view");
  // The raw text is searched, so the key would be found in any field, also in one the checks above
  // do not look at.
  std::ifstream in(dir_ / "events.jsonl");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all.find("secret-key"), std::string::npos);
}

TEST_F(DeviceLookupsTest, VideoSiteAnswersItsRecordsThumbnailsAndExistenceChecks) {
  std::filesystem::create_directories(dir_ / "video_site");
  std::ofstream(dir_ / "video_site" / "abcDEF12_-Z.json") << R"({"title": "Launch talk", "author": "Orbit Channel"})";
  std::ofstream(dir_ / "video_site" / "abcDEF12_-Z.jpg") << "JPEGDATA";
  std::ofstream(dir_ / "video_site" / "broken.json") << "{ half an edit";

  auto video = wire_->get("/video-site/videos/abcDEF12_-Z");
  ASSERT_EQ(video.status, 200);
  // The record holds no id, so the reply takes it from the requested name.
  EXPECT_EQ(video.json()["id"], "abcDEF12_-Z");
  EXPECT_EQ(video.json()["title"], "Launch talk");
  auto image = wire_->get("/video-site/vi/abcDEF12_-Z/hqdefault.jpg");
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.body, "JPEGDATA");
  EXPECT_EQ(image.headers["Content-Type"], "image/jpeg");
  EXPECT_EQ(wire_->get("/video-site/oembed?url=https%3A%2F%2Fwww.youtube.com%2Fwatch%3Fv%3DabcDEF12_-Z&format=json").status, 200);

  // Audio streams: the record's list (files that exist, with audio extensions), or the video's own
  // audio file; a stream's file is served by name.
  std::ofstream(dir_ / "video_site" / "abcDEF12_-Z.m4a") << "M4ADATA";
  // This record lists no audio_streams, so the .m4a file sharing its id becomes the single stream,
  // with the extension as container.
  auto streams = wire_->get("/video-site/streams/abcDEF12_-Z");
  ASSERT_EQ(streams.status, 200);
  ASSERT_EQ(streams.json()["audio_only"].size(), 1u);
  EXPECT_EQ(streams.json()["audio_only"][0]["url"], "/video-site/audio/abcDEF12_-Z.m4a");
  EXPECT_EQ(streams.json()["audio_only"][0]["container"], "m4a");
  auto audio = wire_->get("/video-site/audio/abcDEF12_-Z.m4a");
  EXPECT_EQ(audio.body, "M4ADATA");
  EXPECT_EQ(audio.headers["Content-Type"], "audio/mp4");
  std::ofstream(dir_ / "video_site" / "multi.json")
      << R"({"audio_streams": [{"file": "low.ogg", "bitrate": 48000}, {"file": "gone.mp3", "bitrate": 1},
                               {"file": "../flags.json"}, {"file": "multi.json"}, {"file": "hi.webm", "bitrate": 160000, "default_track": true}]})";
  std::ofstream(dir_ / "video_site" / "low.ogg") << "OGG";
  std::ofstream(dir_ / "video_site" / "hi.webm") << "WEBM";
  auto listed = wire_->get("/video-site/streams/multi").json()["audio_only"];
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  EXPECT_EQ(listed[0]["bitrate"], 48000);
  // Passes for a null and for a left-out field alike, as indexing a missing key yields null.
  EXPECT_TRUE(listed[0]["is_default_track"].is_null());
  EXPECT_EQ(listed[1]["is_default_track"], true);
  std::ofstream(dir_ / "video_site" / "silent.json") << "{}";
  EXPECT_TRUE(wire_->get("/video-site/streams/silent").json()["audio_only"].empty());

  // Unknown, unreadable or path-like ids are not found; nothing outside the folder is reachable.
  for (const char* target : {"/video-site/videos/unknown", "/video-site/videos/broken", "/video-site/videos/..%2Fflags",
                             "/video-site/vi/unknown/hqdefault.jpg", "/video-site/vi/../hqdefault.jpg",
                             "/video-site/oembed?url=https%3A%2F%2Fwww.youtube.com%2Fwatch%3Fv%3Dunknown&format=json",
                             "/video-site/oembed?format=json", "/video-site/streams/unknown", "/video-site/audio/x.json",
                             "/video-site/audio/..%2Fabc.m4a", "/video-site/audio/missing.m4a"}) {
    // The broken record exists but does not parse, so it counts as not found. An encoded %2F
    // decodes to a slash, which tries to leave the folder from inside one path segment.
    EXPECT_EQ(wire_->get(target).status, 404) << target;
  }
}

}  // namespace
}  // namespace tess::backend::test
