// Video links: which id a link names, the once-per-id record lookup, the site client's failure
// kinds, the unlisted flag and the existence check.
#include "tess/app/features/imports/youtube/youtube_validator.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "tess/runtime/errors.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

// The failure a lookup ends with (none when it answers), handled so that it is not reported.
std::exception_ptr failureOf(const Future<VideoSiteVideo>& lookup, FakeEventLoop& loop) {
  std::exception_ptr failure;
  lookup
      .catchError([&failure](std::exception_ptr e) {
        failure = e;
        return VideoSiteVideo{};
      })
      .ignore();
  loop.flushMicrotasks();
  return failure;
}

TEST(ExtractVideoIdTest, LinksAndBareIds) {
  struct Case {
    const char* text;
    std::optional<std::string> id;
  } cases[] = {
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"youtube.com/watch?v=dQw4w9WgXcQ&t=42s", "dQw4w9WgXcQ"},
      {"http://m.youtube.com/watch?feature=share&v=abc", "abc"},  // any length from a link
      {"https://www.youtube.com/watch?v=first&v=second", "second"},
      {"https://youtu.be/dQw4w9WgXcQ?si=tracking123", "dQw4w9WgXcQ"},
      {"https://youtu.be/", std::nullopt},
      {"https://www.youtube.com/shorts/shortId_123", "shortId_123"},
      {"https://www.youtube.com/live/liveId-4567?feature=share", "liveId-4567"},
      {"https://WWW.YOUTUBE.COM:443/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://www.youtube.com/watch", std::nullopt},
      {"https://www.youtube.com/watch?v=", std::nullopt},
      {"https://www.youtube.com/shorts/", std::nullopt},
      {"dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"dQw4w9WgXc", std::nullopt},    // 10 characters
      {"dQw4w9WgXc!", std::nullopt},   // not the id alphabet
      {"https://dQw4w9WgXcQ", std::nullopt},  // the bare-id rule looks at the text as given
      {"https://vimeo.com/12345", std::nullopt},
      {"https://www.youtube.com:port/watch?v=dQw4w9WgXcQ", std::nullopt},  // no parse
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(YouTubeValidator::extractVideoId(c.text), c.id) << c.text;
  }
}

// A site whose records are a map; counts the clients it made and closed.
struct FakeSite {
  std::map<std::string, VideoSiteVideo> videos;
  std::map<std::string, std::exception_ptr> failures;
  std::vector<std::string> asked;
  int clients = 0;
  int closed = 0;
  std::vector<std::string> urls;
  int status = 200;

  class Client final : public VideoSiteClient {
   public:
    explicit Client(FakeSite& site) : site_(site) {}
    Future<VideoSiteVideo> getVideo(const std::string& id) override {
      site_.asked.push_back(id);
      if (auto f = site_.failures.find(id); f != site_.failures.end()) return Future<VideoSiteVideo>::error(f->second);
      auto v = site_.videos.find(id);
      if (v == site_.videos.end()) return Future<VideoSiteVideo>::error(std::make_exception_ptr(VideoUnavailableException("no")));
      return Future<void>::delayed(std::chrono::milliseconds(10)).then([video = v->second] { return video; });
    }
    void close() override { ++site_.closed; }

   private:
    FakeSite& site_;
  };

  FakeSite() {
    YouTubeValidator::clearVideoCacheForTesting();
    YouTubeValidator::configure({.newClient =
                                     [this] {
                                       ++clients;
                                       return std::make_unique<Client>(*this);
                                     },
                                 .httpGet =
                                     [this](const std::string& url, Duration) {
                                       urls.push_back(url);
                                       if (status < 0) {
                                         return Future<VideoSiteHttpResponse>::error(
                                             std::make_exception_ptr(TimeoutException("request timed out")));
                                       }
                                       return Future<VideoSiteHttpResponse>::value(VideoSiteHttpResponse{status, "{}"});
                                     },
                                 .endpoints = {"http://site/api", "http://site/img", "http://site/web"}});
  }
  ~FakeSite() {
    YouTubeValidator::configure({});
    YouTubeValidator::clearVideoCacheForTesting();
  }
};

TEST(GetVideoTest, FetchesOncePerIdWithAClosedClientAndKeepsFailuresOutOfTheCache) {
  FakeEventLoop loop;
  FakeSite site;
  site.videos["dQw4w9WgXcQ"] = VideoSiteVideo{.id = "dQw4w9WgXcQ", .title = "Launch talk", .author = "Orbit"};
  site.failures["busyBusy123"] = std::make_exception_ptr(VideoSiteRequestLimitException("slow down"));

  auto first = YouTubeValidator::getVideo("https://youtu.be/dQw4w9WgXcQ?si=x");
  loop.elapse(std::chrono::milliseconds(10));
  ASSERT_TRUE(first.isCompleted());
  EXPECT_EQ(first.get().title, "Launch talk");
  EXPECT_EQ(site.clients, 1);
  EXPECT_EQ(site.closed, 1);

  // The same video by another link, or by its id: from the cache, at once.
  for (const char* again : {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"}) {
    auto cached = YouTubeValidator::getVideo(again);
    loop.flushMicrotasks();
    ASSERT_TRUE(cached.isCompleted()) << again;
    EXPECT_EQ(cached.get().author, "Orbit");
  }
  EXPECT_EQ(site.asked, std::vector<std::string>{"dQw4w9WgXcQ"});

  // A failure reaches the caller as it is, closes the client, and the next call asks again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THROW(std::rethrow_exception(failureOf(YouTubeValidator::getVideo("busyBusy123"), loop)),
                 VideoSiteRequestLimitException);
  }
  EXPECT_EQ(site.asked.size(), 3u);
  EXPECT_EQ(site.closed, site.clients);

  // Input that names no video is looked up as it is.
  EXPECT_NE(failureOf(YouTubeValidator::getVideo("not a link"), loop), nullptr);
  EXPECT_EQ(site.asked.back(), "not a link");
}

TEST(GetVideoTest, FailsWithoutASite) {
  FakeEventLoop loop;
  YouTubeValidator::clearVideoCacheForTesting();
  EXPECT_THROW(std::rethrow_exception(failureOf(YouTubeValidator::getVideo("dQw4w9WgXcQ"), loop)), StateError);
}

TEST(OEmbedTest, TrueOnlyFor200) {
  FakeEventLoop loop;
  FakeSite site;
  struct Case {
    int status;  // -1: time-out
    bool exists;
  } cases[] = {{200, true}, {404, false}, {401, false}, {-1, false}};
  for (const auto& c : cases) {
    site.status = c.status;
    auto exists = YouTubeValidator::videoExistsViaOEmbed("dQw4w9WgXcQ");
    loop.flushMicrotasks();
    ASSERT_TRUE(exists.isCompleted());
    EXPECT_EQ(exists.get(), c.exists) << c.status;
  }
  EXPECT_EQ(site.urls.front(), "http://site/web/oembed?url=http%3A%2F%2Fsite%2Fweb%2Fwatch%3Fv%3DdQw4w9WgXcQ&format=json");
}

TEST(VideoRecordTest, UnlistedFlagAndThumbnailAddress) {
  FakeSite site;
  struct Case {
    const char* response;
    bool unlisted;
  } cases[] = {
      {R"({"microformat":{"playerMicroformatRenderer":{"isUnlisted":true}}})", true},
      {R"({"microformat":{"playerMicroformatRenderer":{"isUnlisted":false}}})", false},
      {R"({"microformat":{"playerMicroformatRenderer":{"isUnlisted":"true"}}})", false},
      {R"({"microformat":[]})", false},
      {"", false},
      {"{ broken", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(YouTubeValidator::isVideoUnlisted(VideoSiteVideo{.initialPlayerResponse = c.response}), c.unlisted) << c.response;
  }
  EXPECT_EQ(YouTubeValidator::thumbnailUrl(VideoSiteVideo{.id = "a", .thumbnailVideoId = "b-1"}), "http://site/img/vi/b-1/hqdefault.jpg");
}

TEST(HttpVideoSiteClientTest, RecordsAndFailureKinds) {
  FakeEventLoop loop;
  std::string seen;
  int status = 200;
  std::string body = R"({"id":"dQw4w9WgXcQ","title":"Launch talk","author":"Orbit","duration_seconds":754,"is_live":false,
    "upload_date":"2025-03-03","thumbnail_video_id":"thumbId","initial_player_response":{"microformat":{}}})";
  bool unreachable = false;
  auto client = makeHttpVideoSiteClient(
      [&](const std::string& url, Duration) {
        seen = url;
        if (unreachable) return Future<VideoSiteHttpResponse>::error(std::make_exception_ptr(std::runtime_error("connect: refused")));
        return Future<VideoSiteHttpResponse>::value(VideoSiteHttpResponse{status, body});
      },
      "http://site/api");
  auto video = client->getVideo("dQw4w9WgXcQ");
  loop.flushMicrotasks();
  ASSERT_TRUE(video.isCompleted());
  EXPECT_EQ(seen, "http://site/api/videos/dQw4w9WgXcQ");
  const VideoSiteVideo& v = video.get();
  EXPECT_EQ(v.title, "Launch talk");
  EXPECT_EQ(v.durationSeconds, 754);
  EXPECT_EQ(v.uploadDate, std::chrono::year_month_day(std::chrono::year(2025), std::chrono::March, std::chrono::day(3)));
  EXPECT_EQ(v.thumbnailVideoId, "thumbId");
  EXPECT_EQ(v.initialPlayerResponse, R"({"microformat":{}})");

  // The id is one path segment whatever it holds.
  client->getVideo("../x?y").ignore();
  EXPECT_EQ(seen, "http://site/api/videos/..%2Fx%3Fy");

  auto kind = [&](int s, std::string b, bool down = false) -> std::exception_ptr {
    status = s;
    body = std::move(b);
    unreachable = down;
    return failureOf(client->getVideo("dQw4w9WgXcQ"), loop);
  };
  EXPECT_THROW(std::rethrow_exception(kind(404, "{}")), VideoUnavailableException);
  EXPECT_THROW(std::rethrow_exception(kind(429, "{}")), VideoSiteRequestLimitException);
  EXPECT_THROW(std::rethrow_exception(kind(503, "{}")), VideoSiteTransientException);
  EXPECT_THROW(std::rethrow_exception(kind(200, "<html>")), VideoSiteTransientException);
  EXPECT_THROW(std::rethrow_exception(kind(200, "{}", true)), VideoSiteTransientException);
  // Without a date or a thumbnail id: none, and the video's own id.
  EXPECT_EQ(kind(200, R"({"id":"x","upload_date":"2025-02-30"})"), nullptr);
  auto plain = client->getVideo("x");
  loop.flushMicrotasks();
  EXPECT_EQ(plain.get().uploadDate, std::nullopt);
  EXPECT_EQ(plain.get().thumbnailVideoId, "x");

  client->close();
  EXPECT_THROW(std::rethrow_exception(kind(200, "{}")), VideoSiteClientClosedException);
}

}  // namespace
}  // namespace tess::app
