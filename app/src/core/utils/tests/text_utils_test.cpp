#include "tess/app/core/utils/text_utils.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tess/app/core/records/date_time.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

using namespace std::chrono_literals;

TEST(FileNameUtilsTest, SanitizeFileName) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "note"},
      {std::string("   "), "note"},
      {std::string("\\/:*?\"<>|"), "note"},
      {std::string("Meeting: Notes / 2024"), "Meeting__Notes___2024"},
      {std::string("  Weekly sync  "), "Weekly_sync"},
      {std::string("tab\there\x01"), "tabhere"},  // control characters (the tab too) go first
      {std::string("Caf\xC3\xA9 r\xC3\xA9sum\xC3\xA9"), "Caf\xC3\xA9_r\xC3\xA9sum\xC3\xA9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(FileNameUtils::sanitizeFileName(in), out) << in.value_or("<none>");
  EXPECT_EQ(FileNameUtils::sanitizeFileName(std::string("???"), "export"), "export");

  // 99 letters, a space, then more: the cut lands right after the underscore, which is removed.
  const std::string longName = std::string(99, 'a') + " " + std::string(50, 'b');
  EXPECT_EQ(FileNameUtils::sanitizeFileName(longName), std::string(99, 'a'));
  EXPECT_EQ(FileNameUtils::sanitizeFileName(std::string(150, 'c')).size(), 100u);
}

TEST(FileNameUtilsTest, ExtractExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/docs/report.pdf", ".pdf"}, {"/a/b/c.tar.gz", ".gz"}, {".hidden", ".m4a"},
      {"name.", ".m4a"},           {"noext", ".m4a"},        {"C:\\Users\\me\\talk.wav", ".wav"},
      {"dir.v2/file", ".m4a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(FileNameUtils::extractExtension(in), out) << in;
}

TEST(TextUtilsTest, CountWordsCountsCjkCharactersAsWords) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"", 0},
      {"   \n ", 0},
      {"hello world", 2},
      {"\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C", 4},  // four ideographs
      {"abc\xE4\xB8\xAD" "def", 3},                             // Latin, ideograph, Latin
      {"one\xE3\x80\x81two", 2},                                // ideographic comma separates
      {"\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 ok", 4},          // three Hangul syllables and a word
      {"tab\tand\u00A0nbsp", 3},
  };
  for (const auto& [in, n] : cases) EXPECT_EQ(countWords(in), n) << in;
}

TEST(TextUtilsTest, RightToLeftLanguages) {
  EXPECT_TRUE(RtlUtils::isRtlLanguage(std::string("AR")));
  EXPECT_TRUE(RtlUtils::isRtlLanguage(std::string("ur")));
  EXPECT_FALSE(RtlUtils::isRtlLanguage(std::string("ar_SA")));
  EXPECT_FALSE(RtlUtils::isRtlLanguage(std::nullopt));
  EXPECT_EQ(RtlUtils::getTextDirection(std::string("he")), TextDirection::rtl);
  EXPECT_EQ(RtlUtils::getTextDirection(std::string("en")), TextDirection::ltr);
}

TEST(TextUtilsTest, NumberAndDurationFormats) {
  const std::vector<std::pair<std::int64_t, std::string>> sizes = {
      {0, "0.0 KB"},     {1536, "1.5 KB"},           {256, "0.3 KB"},  // a tie rounds up
      {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {1073741824, "1.0 GB"}, {1610612736, "1.5 GB"},
  };
  for (const auto& [b, text] : sizes) EXPECT_EQ(formatFileSize(b), text) << b;

  const std::vector<std::pair<std::int64_t, std::string>> compact = {
      {0, "0"},           {999, "999"},         {1000, "1K"},       {1500, "1.5K"},
      {999999, "1000.0K"}, {1000000, "1M"},      {2500000, "2.5M"},  {-5, "-5"},
  };
  for (const auto& [n, text] : compact) EXPECT_EQ(toCompact(n), text) << n;

  EXPECT_EQ(fracPart(3.14159), 14);
  EXPECT_EQ(fracPart(3.999), 100);
  EXPECT_EQ(fracPart(2.005), 0);  // 2.005 - 2 is 0.00499... in binary

  EXPECT_EQ(formatDuration(3909s), "01:05:09");
  EXPECT_EQ(formatDuration(309s), "05:09");
  EXPECT_EQ(formatDuration(309s, true), "00:05:09");
  EXPECT_EQ(formatDuration(0s), "00:00");

  EXPECT_EQ(capitalize(""), "");
  EXPECT_EQ(capitalize("hello world"), "Hello world");
  EXPECT_EQ(capitalize("\xC3\xA9t\xC3\xA9"), "\xC3\x89t\xC3\xA9");
}

TEST(TextUtilsTest, DateFormatsUseTheDefaultLocale) {
  const DateTime t = DateTime::fromMillisecondsSinceEpoch(1700000000000, true);  // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(timeFormat(t), "22:13");
  EXPECT_EQ(format(t, "yyyy-MM-dd HH:mm:ss"), "2023-11-14 22:13:20");
  EXPECT_EQ(format(t, "MMM d, yyyy"), "Nov 14, 2023");
  setDefaultDateLocale("de_DE");
  EXPECT_EQ(format(t, "d. MMMM yyyy"), "14. November 2023");
  setDefaultDateLocale("en_US");
}

class FakeProbe : public AudioFileProbe {
 public:
  Future<std::optional<Duration>> load(const std::string& path) override {
    loads.push_back(path);
    if (error) return Future<std::optional<Duration>>::error(*error);
    return Future<std::optional<Duration>>::value(duration);
  }
  std::vector<std::string> loads;
  std::optional<Duration> duration;
  std::optional<std::exception_ptr> error;
};

TEST(TextUtilsTest, AudioProbesNeverFail) {
  FakeEventLoop loop;
  auto probe = std::make_shared<FakeProbe>();
  setAudioFileProbe(probe);
  auto run = [&](auto future) {
    loop.runPending();
    return future.get();
  };

  probe->duration = 90s;
  EXPECT_EQ(run(getAudioDuration("/a.m4a")), std::optional<Duration>(90s));
  EXPECT_EQ(run(probeVideoAudioTrack("/v.mp4")), (VideoAudioProbe{90s, std::nullopt, VideoAudioProbeResult::hasAudio}));

  probe->duration = 0s;
  EXPECT_EQ(run(probeVideoAudioTrack("/v.mp4")),
            (VideoAudioProbe{std::nullopt, std::string("null_or_zero_duration"), VideoAudioProbeResult::unknown}));

  probe->error = std::make_exception_ptr(AudioLoadError(std::string("Source has No Audio Track at all")));
  EXPECT_EQ(run(probeVideoAudioTrack("/v.mp4")),
            (VideoAudioProbe{std::nullopt, std::string("source has no audio track at all"),
                             VideoAudioProbeResult::noAudioDetected}));
  probe->error = std::make_exception_ptr(AudioLoadError(std::string(100, 'E')));
  EXPECT_EQ(run(probeVideoAudioTrack("/v.mp4")),
            (VideoAudioProbe{std::nullopt, std::string(80, 'e'), VideoAudioProbeResult::unknown}));
  probe->error = std::make_exception_ptr(std::runtime_error("decoder crashed"));
  EXPECT_EQ(run(probeVideoAudioTrack("/v.mp4")),
            (VideoAudioProbe{std::nullopt, std::string("decoder crashed"), VideoAudioProbeResult::unknown}));

  auto logs = DevLog::capture();
  EXPECT_EQ(run(getAudioDuration("/gone.m4a")), std::nullopt);
  EXPECT_TRUE(logs.contains("Error getting audio duration: decoder crashed"));
  setAudioFileProbe(nullptr);
}

}  // namespace
}  // namespace tess::app
