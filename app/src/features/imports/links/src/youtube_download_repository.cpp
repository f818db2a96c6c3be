/*
 * Fetches a video's audio on the device and hands it to the upload pipeline.
 * uploadYoutubeAudioAndWait lists the streams, picks one, downloads it into the port's folder,
 * uploads it and then keeps or deletes the file by the upload's result; a failure on the way is
 * logged, recorded and thrown on to the caller. hasAudioOnlyStreams turns its failures into false
 * instead. Network work and reporting run through ports_, of which logEvent and recordError may be
 * unset.
 */
#include "tess/app/features/imports/links/youtube_download_repository.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <system_error>

#include "tess/app/core/logging/events/youtube_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"

namespace tess::app {

void YoutubeDownloadRepository::log(const LoggingEvent& event) {
  if (ports_.logEvent) ports_.logEvent(event);
}

// Streams flagged as the default track win over bitrate: with 160000 flagged and 48000 unflagged,
// 160000 is returned. With none flagged all compete, and the first of equal bitrates is taken.
VideoAudioStream YoutubeDownloadRepository::chooseAudioStream(const std::vector<VideoAudioStream>& streams,
                                                              const std::string& videoId) {
  if (streams.empty()) throw std::runtime_error("No audio streams available for video " + videoId);
  std::vector<VideoAudioStream> candidates;
  for (const auto& s : streams)
    if (s.isDefaultTrack.value_or(false)) candidates.push_back(s);
  if (candidates.empty()) candidates = streams;
  return *std::min_element(candidates.begin(), candidates.end(),
                           [](const VideoAudioStream& a, const VideoAudioStream& b) { return a.bitrate < b.bitrate; });
}

std::string YoutubeDownloadRepository::audioFileName(const std::string& videoId, const std::string& noteId,
                                                     const std::string& container) {
  std::string ext = container;
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "youtube_" + videoId + "_" + noteId + "." + ext;
}

bool YoutubeDownloadRepository::keepsFileAfter(UploadResult result) {
  switch (result) {
    case UploadResult::success:
    case UploadResult::cancelled:
    case UploadResult::alreadyUploaded:
    case UploadResult::fileError:
    case UploadResult::notOwnedByThisDevice:
      return false;
    // A result without a case above, networkError for one, keeps the file so that a later try can
    // read it.
    default:
      return true;
  }
}

Future<bool> YoutubeDownloadRepository::hasAudioOnlyStreams(std::string videoId) {
  try {
    auto reading = ports_.audioOnlyStreams(videoId);
    std::vector<VideoAudioStream> streams = co_await reading;
    co_return !streams.empty();
  } catch (...) {
    log(YoutubeEvents::audioManifestFailed(videoId));
    if (ports_.recordError) ports_.recordError(std::current_exception(), "YoutubeDownloadRepository.hasAudioOnlyStreams");
    co_return false;
  }
}

void YoutubeDownloadRepository::removeFile(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return;
  // remove returns false without an error when the file is already gone, which is not reported; a
  // real error is recorded but not thrown.
  if (!std::filesystem::remove(file, ec) && ec && ports_.recordError) {
    ports_.recordError(std::make_exception_ptr(std::runtime_error("Failed to delete temp file: " + ec.message())),
                       "YoutubeDownloadRepository.deleteTempFile");
  }
}

Future<void> YoutubeDownloadRepository::uploadYoutubeAudioAndWait(std::string userId, std::string noteId, std::string videoId) {
  std::optional<std::filesystem::path> file;
  std::exception_ptr failure;
  try {
    auto reading = ports_.audioOnlyStreams(videoId);
    const std::vector<VideoAudioStream> streams = co_await reading;
    const VideoAudioStream stream = chooseAudioStream(streams, videoId);
    std::filesystem::path folder = ports_.folder();
    std::filesystem::create_directories(folder);
    // Set before the download starts, so that the failure path can delete a half-written file; a
    // failure before this line leaves it empty and nothing is deleted.
    file = folder / audioFileName(videoId, noteId, stream.container);
    auto downloading = ports_.download(stream.url, *file);
    co_await downloading;
    auto uploading = ports_.upload(file->string(), noteId, userId);
    const UploadResult result = co_await uploading;
    if (!keepsFileAfter(result)) removeFile(*file);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log(YoutubeEvents::audioStreamUploadFailed(videoId));
    if (ports_.recordError) ports_.recordError(failure, "YoutubeDownloadRepository.uploadYoutubeAudioAndWait");
    if (file) removeFile(*file);
    std::rethrow_exception(failure);
  }
}

}  // namespace tess::app
