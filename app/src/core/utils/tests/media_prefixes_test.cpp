#include <gtest/gtest.h>

#include <vector>

#include "tess/app/core/utils/firestore_utils.hpp"
#include "tess/app/core/utils/media_utils.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

TEST(MediaUtilsTest, ExtensionsAndKinds) {
  const std::vector<std::pair<std::string, std::string>> ext = {
      {"https://cdn.example.com/v/clip.MP4?token=1", "mp4"},
      {"https://cdn.example.com/v/", ""},
      {"https://cdn.example.com", "com"},  // no path: the text's own base name
      {"/docs/.hidden", ""},
      {"archive.tar.gz", "gz"},
      {"/var/a/Talk.M4A", "m4a"},
  };
  for (const auto& [in, out] : ext) EXPECT_EQ(MediaUtils::getFileExtension(in), out) << in;

  EXPECT_TRUE(MediaUtils::isVideoFile(std::string("https://cdn.example.com/v/clip.MP4?x=1")));
  EXPECT_FALSE(MediaUtils::isVideoFile(std::nullopt));
  EXPECT_FALSE(MediaUtils::isVideoFile(std::string("")));
  EXPECT_TRUE(MediaUtils::isAudioFile("a.m4b"));
  EXPECT_FALSE(MediaUtils::isAudioFile("a.x-m4a"));  // in the type table, not in the audio list
  EXPECT_FALSE(MediaUtils::isAudioFile("a.mp4"));
}

TEST(MediaUtilsTest, MimeTypes) {
  EXPECT_EQ(MediaUtils::getContentType("song.flac"), "audio/flac");
  EXPECT_EQ(MediaUtils::getContentType("clip.mov"), "video/quicktime");
  EXPECT_EQ(MediaUtils::getContentType("photo.png"), "application/octet-stream");

  struct Case {
    std::optional<std::string> type;
    std::string name, out;
  };
  const std::vector<Case> resolve = {
      {std::string("application/octet-stream"), "a.m4a", "audio/mp4"},
      {std::string("audio/x-caf"), "a.bin", "audio/x-caf"},
      {std::nullopt, "a.bin", ""},
      {std::nullopt, "noext", ""},
      {std::string("text/x-weird"), "noext", "text/x-weird"},
      {std::string(""), "scan.HEIC", "image/heic"},
      {std::string("application/octet-stream"), "deck.pptx",
       "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
  };
  for (const auto& c : resolve) EXPECT_EQ(MediaUtils::resolveMimeType(c.type, c.name), c.out) << c.name;

  EXPECT_EQ(MediaUtils::extensionForMimeType("audio/mp4"), "m4a");
  EXPECT_EQ(MediaUtils::extensionForMimeType("audio/aiff"), "aiff");
  EXPECT_EQ(MediaUtils::extensionForMimeType("image/jpeg"), "jpg");
  EXPECT_EQ(MediaUtils::extensionForMimeType("video/3gpp"), "3gp");
  EXPECT_EQ(MediaUtils::extensionForMimeType("application/x-not-a-real-type"), std::nullopt);
}

TEST(MediaUtilsTest, TimestampedNamesAndSizes) {
  FakeEventLoop loop;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      Clock::current().nowUtc().time_since_epoch())
                      .count();
  EXPECT_EQ(MediaUtils::generateTimestampedFilename("/x/in.WAV"), "recording_" + std::to_string(ms) + ".wav");
  EXPECT_EQ(MediaUtils::generateTimestampedFilename("noext"), "recording_" + std::to_string(ms) + ".");
  EXPECT_EQ(MediaUtils::formatFileSizeMB(0), "0.0");
  EXPECT_EQ(MediaUtils::formatFileSizeMB(1572864), "1.5");
}

TEST(DocumentsFilePrefixesTest, OnlyTheBaseNameCounts) {
  EXPECT_EQ(DocumentsFilePrefixes::prefixOf("/docs/shared_anything.pdf"), "shared_");
  EXPECT_EQ(DocumentsFilePrefixes::prefixOf("imported_1b2c.m4a"), "imported_");
  EXPECT_EQ(DocumentsFilePrefixes::prefixOf("/docs/extracted_audio_1700000000000.m4a"), "extracted_audio_");
  EXPECT_EQ(DocumentsFilePrefixes::prefixOf("/docs/watch_/recording_1.m4a"), std::nullopt);
  EXPECT_FALSE(DocumentsFilePrefixes::matches("/docs/watch_/recording_1.m4a"));
  EXPECT_TRUE(DocumentsFilePrefixes::matches("/docs/watch_rec.m4a"));
  EXPECT_FALSE(DocumentsFilePrefixes::matches("/docs/notes.txt"));
}

TEST(FirestoreUtilsTest, NamesAndRetryLimits) {
  EXPECT_EQ(FirestoreUtils::databaseId, "velmoro");
  EXPECT_EQ(FirestoreUtils::storageRetryLimits.maxUploadRetryTime, std::chrono::minutes(30));
  EXPECT_EQ(FirestoreUtils::storageRetryLimits.maxDownloadRetryTime, std::chrono::minutes(30));
  EXPECT_EQ(FirestoreUtils::storageRetryLimits.maxOperationRetryTime, std::chrono::minutes(10));
  EXPECT_EQ(FirestoreUtils::storageBucket().rfind("gs://", 0), 0u);
}

}  // namespace
}  // namespace tess::app
