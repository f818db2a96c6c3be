#pragma once
// The audio of a YouTube video fetched on the device and handed to the upload pipeline as the
// audio of a note already created: the lowest-bitrate audio-only stream (of the default track
// when one is marked), streamed into a file and uploaded to "youtube-downloads".
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/app/features/recording/upload/audio_file_notifier.hpp"
#include "tess/runtime/future.hpp"

namespace tess::app {

class LoggingEvent;

// One audio-only stream of a video's manifest.
struct VideoAudioStream {
  std::string url;        // where its bytes are
  std::string container;  // "m4a", "webm", ...
  std::int64_t bitrate = 0;
  std::optional<bool> isDefaultTrack;  // none: the stream has no audio track record
  bool operator==(const VideoAudioStream&) const = default;
};

struct YoutubeDownloadPorts {
  // The video's audio-only streams; fails when the manifest cannot be read.
  std::function<Future<std::vector<VideoAudioStream>>(std::string videoId)> audioOnlyStreams;
  // Streams the address into the file; fails on any failure (the file may be partly written).
  std::function<Future<void>(std::string url, std::filesystem::path file)> download;
  // The upload pipeline's upload of a YouTube audio file for a note.
  std::function<Future<UploadResult>(std::string path, std::string noteId, std::string userId)> upload;
  // Where the audio files are written (inside the app's documents folder, so that the upload
  // pipeline's later retries can read a kept file).
  std::function<std::filesystem::path()> folder;
  std::function<void(const LoggingEvent&)> logEvent;
  std::function<void(std::exception_ptr, const std::string& context)> recordError;
};

class YoutubeDownloadRepository {
 public:
  explicit YoutubeDownloadRepository(YoutubeDownloadPorts ports) : ports_(std::move(ports)) {}

  // True when the manifest lists an audio-only stream; false on any failure (logged, reported).
  Future<bool> hasAudioOnlyStreams(std::string videoId);
  // Downloads the chosen stream and uploads it; fails when any step fails (after removing the file).
  Future<void> uploadYoutubeAudioAndWait(std::string userId, std::string noteId, std::string videoId);

  // The stream to fetch: among the default-track streams when any is marked, else among all, the
  // lowest bitrate. Fails with "No audio streams available for video <id>" when there is none.
  static VideoAudioStream chooseAudioStream(const std::vector<VideoAudioStream>& streams, const std::string& videoId);
  // "youtube_<videoId>_<noteId>.<container, lower case>"
  static std::string audioFileName(const std::string& videoId, const std::string& noteId, const std::string& container);
  // Whether the upload pipeline may still read the file after this outcome (it retries later).
  static bool keepsFileAfter(UploadResult result);

 private:
  void log(const LoggingEvent& event);
  void removeFile(const std::filesystem::path& file);

  YoutubeDownloadPorts ports_;
};

}  // namespace tess::app
