/*
 * Reads one video's record over an HTTP GET that the caller supplies and turns each kind of answer
 * into either a record or one exception type. The client only builds the address and hands it to a
 * free coroutine, which waits for the answer, sorts it by status and passes a 200 body to the JSON
 * reader. Client and running requests share one closed flag, so closing takes effect on a request
 * already under way.
 */
#include "tess/app/features/imports/youtube/video_site_client.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "tess/runtime/errors.hpp"
#include "tess/runtime/json_input.hpp"
#include "tess/runtime/uri.hpp"

namespace tess::app {

namespace {

constexpr Duration kRecordTimeout = std::chrono::seconds(15);

// A missing key and a value that is not a string both read as empty, so callers need no check of
// their own.
std::string textField(const nlohmann::json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "2025-03-03" (a time of day after it is ignored); none for anything else.
std::optional<std::chrono::year_month_day> dateField(const nlohmann::json& record, const char* key) {
  const std::string text = textField(record, key);
  int y = 0;
  unsigned m = 0, d = 0;
  char tail = 0;
  // The fourth field catches whatever follows the day: "2025-03-03T10:00" reads 4 fields with tail
  // 'T' and passes, while "2025-03-031" leaves tail '1' and is refused.
  const int read = std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail);
  if (read < 3 || (read == 4 && tail != 'T' && tail != ' ')) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
  // Digits alone do not make a date: "2025-02-30" reads well but is no day of the calendar.
  if (!date.ok()) return std::nullopt;
  return date;
}

// Takes its arguments by value and is no member, so a request can finish after the client object
// is gone.
Future<VideoSiteVideo> fetchRecord(VideoSiteHttpGet get, std::string url, std::shared_ptr<bool> closed) {
  if (*closed) throw VideoSiteClientClosedException("the video site client is closed");
  VideoSiteHttpResponse response;
  try {
    auto answer = get(url, kRecordTimeout);
    response = co_await answer;
  } catch (const TimeoutException&) {
    throw;
  } catch (const std::exception& e) {
    throw VideoSiteTransientException(std::string("the video site did not answer: ") + e.what());
  }
  // Checked again after the wait, so an answer that arrives after close() is dropped, whatever its
  // status.
  if (*closed) throw VideoSiteClientClosedException("the video site client was closed during the request");
  // Must come before the check for anything but 200, which would otherwise report 429 as an
  // unavailable video.
  if (response.status == 429) throw VideoSiteRequestLimitException("the video site limits requests");
  if (response.status >= 500) throw VideoSiteTransientException("the video site failed (" + std::to_string(response.status) + ")");
  if (response.status != 200) throw VideoUnavailableException("the video is unavailable (" + std::to_string(response.status) + ")");
  co_return videoSiteVideoFromJson(response.body);
}

class HttpVideoSiteClient final : public VideoSiteClient {
 public:
  HttpVideoSiteClient(VideoSiteHttpGet get, std::string apiUrl) : get_(std::move(get)), apiUrl_(std::move(apiUrl)) {}
  Future<VideoSiteVideo> getVideo(const std::string& videoId) override {
    return fetchRecord(get_, apiUrl_ + "/videos/" + percentEncode(videoId), closed_);
  }
  void close() override { *closed_ = true; }

 private:
  VideoSiteHttpGet get_;
  std::string apiUrl_;
  // Shared with each request that getVideo starts; close() sets it and nothing clears it.
  std::shared_ptr<bool> closed_ = std::make_shared<bool>(false);
};

}  // namespace

VideoSiteVideo videoSiteVideoFromJson(const std::string& body) {
  const nlohmann::json record = parseJsonInput(body);
  if (!record.is_object()) throw VideoSiteTransientException("the video site's answer is not a record");
  VideoSiteVideo video;
  video.id = textField(record, "id");
  video.title = textField(record, "title");
  video.author = textField(record, "author");
  // A negative or non-numeric length stays unset, and a fraction is cut: 212.9 becomes 212.
  if (auto it = record.find("duration_seconds"); it != record.end() && it->is_number() && it->get<double>() >= 0) {
    video.durationSeconds = static_cast<std::int64_t>(it->get<double>());
  }
  if (auto it = record.find("is_live"); it != record.end() && it->is_boolean()) video.isLive = it->get<bool>();
  video.uploadDate = dateField(record, "upload_date");
  video.thumbnailVideoId = textField(record, "thumbnail_video_id");
  if (video.thumbnailVideoId.empty()) video.thumbnailVideoId = video.id;
  if (auto it = record.find("initial_player_response"); it != record.end() && it->is_object()) {
    // Turned back into text because the record carries it as a string; isVideoUnlisted parses it
    // again.
    video.initialPlayerResponse = it->dump();
  }
  return video;
}

std::unique_ptr<VideoSiteClient> makeHttpVideoSiteClient(VideoSiteHttpGet get, std::string apiUrl) {
  return std::make_unique<HttpVideoSiteClient>(std::move(get), std::move(apiUrl));
}

}  // namespace tess::app
