// Video links: which id a link names, the once-per-id record lookup, the site client's failure
// kinds, the unlisted flag, the existence check, and the validation of a link as it is typed.
#include "tess/app/features/imports/youtube/youtube_validator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/runtime/errors.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/state/provider_container.hpp"

namespace tess::app {
namespace {

// The failure a lookup ends with (none when it answers), handled so that it is not reported.
std::exception_ptr failureOf(const Future<VideoSiteVideo>& lookup, FakeEventLoop& loop) {
  // Stays null unless the error handler below runs, so callers compare the result with nullptr or
  // rethrow it.
  std::exception_ptr failure;
  // The handler has to give back a record of the future's own type. The empty one is thrown away,
  // because only the captured exception matters here.
  lookup
      .catchError([&failure](std::exception_ptr e) {
        failure = e;
        return VideoSiteVideo{};
      })
      .ignore();
  // No time passes here, only queued microtasks run. A null result therefore means "has not failed
  // yet": a FakeSite lookup that succeeds needs another 10 ms and also comes back as null.
  loop.flushMicrotasks();
  return failure;
}

// Links and bare text follow different rules. A watch link gives whatever its "v" holds, so "abc"
// is accepted, and a repeated "v" gives the last one. Bare text must look like an id itself: 11
// characters pass, 10 do not.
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
    // The text is streamed into the message so that a failing row can be told from the others.
    EXPECT_EQ(YouTubeValidator::extractVideoId(c.text), c.id) << c.text;
  }
}

// A site whose records are a map; counts the clients it made and closed.
struct FakeSite {
  std::map<std::string, VideoSiteVideo> videos;
  // Failures that last: an entry is not used up, so a retry of the same id fails the same way.
  std::map<std::string, std::exception_ptr> failures;
  std::map<std::string, std::vector<std::exception_ptr>> failOnce;  // consumed one per call, before `failures`
  // Completing the held object answers the requests made while it was set. Emptying the field
  // changes later requests only.
  std::optional<Completer<VideoSiteHttpResponse>> heldOEmbed;       // set: oEmbed answers wait for it
  // Ids in the order clients were asked for them, failed lookups included. An answer from the
  // record cache adds nothing here, which is how the tests tell a fetch from a cached answer.
  std::vector<std::string> asked;
  int clients = 0;
  int closed = 0;
  std::vector<std::string> urls;
  // The status of the next oEmbed answers; a negative value makes the request fail with a time-out
  // instead.
  int status = 200;

  class Client final : public VideoSiteClient {
   public:
    // Keeps a reference, so the site must outlive every client it made.
    explicit Client(FakeSite& site) : site_(site) {}
    Future<VideoSiteVideo> getVideo(const std::string& id) override {
      // Recorded before the outcome is chosen, so that failing calls are counted as well.
      site_.asked.push_back(id);
      // One-time failures win over lasting ones, and those win over records. A used-up list stays
      // in the map empty, so the emptiness check is what keeps front() off an empty vector and
      // lets the lookup fall through.
      if (auto once = site_.failOnce.find(id); once != site_.failOnce.end() && !once->second.empty()) {
        auto failure = once->second.front();
        once->second.erase(once->second.begin());
        return Future<VideoSiteVideo>::error(failure);
      }
      if (auto f = site_.failures.find(id); f != site_.failures.end()) return Future<VideoSiteVideo>::error(f->second);
      auto v = site_.videos.find(id);
      // An unknown id counts as an unavailable video, so a test that arranges nothing gets a
      // failure, not an endless wait.
      if (v == site_.videos.end()) return Future<VideoSiteVideo>::error(std::make_exception_ptr(VideoUnavailableException("no")));
      // The answer takes 10 ms of the fake loop's time, which leaves a window in which a fetch is
      // running. The record is captured by value, so later changes to the map do not reach an
      // answer under way.
      return Future<void>::delayed(std::chrono::milliseconds(10)).then([video = v->second] { return video; });
    }
    void close() override { ++site_.closed; }

   private:
    FakeSite& site_;
  };

  // The validator's configuration and record cache are static, hence shared by all tests in the
  // process. The newest FakeSite takes over the configuration, and its callbacks hold `this`, so
  // the object must stay where it was built.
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
                                       // Looked at before the status: while an answer is held, the
                                       // status has no effect.
                                       if (heldOEmbed) return heldOEmbed->future();
                                       if (status < 0) {
                                         return Future<VideoSiteHttpResponse>::error(
                                             std::make_exception_ptr(TimeoutException("request timed out")));
                                       }
                                       return Future<VideoSiteHttpResponse>::value(VideoSiteHttpResponse{status, "{}"});
                                     },
                                 .endpoints = {"http://site/api", "http://site/img", "http://site/web"}});
  }
  // The callbacks point into this object, so they are replaced before it goes away. Clearing the
  // cache keeps this site's records from answering a later test.
  ~FakeSite() {
    YouTubeValidator::configure({});
    YouTubeValidator::clearVideoCacheForTesting();
  }
};

// Counts asked ids and clients to tell fetched answers from cached ones, and shows that a failed
// lookup leaves nothing behind for the next call.
TEST(GetVideoTest, FetchesOncePerIdWithAClosedClientAndKeepsFailuresOutOfTheCache) {
  FakeEventLoop loop;
  FakeSite site;
  site.videos["dQw4w9WgXcQ"] = VideoSiteVideo{.id = "dQw4w9WgXcQ", .title = "Launch talk", .author = "Orbit"};
  site.failures["busyBusy123"] = std::make_exception_ptr(VideoSiteRequestLimitException("slow down"));

  auto first = YouTubeValidator::getVideo("https://youtu.be/dQw4w9WgXcQ?si=x");
  // Exactly the fake site's delay, so the lookup completes on this step.
  loop.elapse(std::chrono::milliseconds(10));
  ASSERT_TRUE(first.isCompleted());
  EXPECT_EQ(first.get().title, "Launch talk");
  EXPECT_EQ(site.clients, 1);
  EXPECT_EQ(site.closed, 1);

  // The same video by another link, or by its id: from the cache, at once.
  for (const char* again : {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"}) {
    // Flushing without letting time pass is the point: a new fetch would need 10 ms more and would
    // not be complete below.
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
  // One successful fetch plus two failing ones; a remembered failure would have left the count at
  // 2.
  EXPECT_EQ(site.asked.size(), 3u);
  EXPECT_EQ(site.closed, site.clients);

  // Input that names no video is looked up as it is.
  EXPECT_NE(failureOf(YouTubeValidator::getVideo("not a link"), loop), nullptr);
  // No id can be drawn from this text, so the text itself is what the client is asked for.
  EXPECT_EQ(site.asked.back(), "not a link");
}

// With no site configured the lookup ends in a failed future. The cache is emptied first, since a
// remembered record could answer for the same id.
TEST(GetVideoTest, FailsWithoutASite) {
  FakeEventLoop loop;
  YouTubeValidator::clearVideoCacheForTesting();
  EXPECT_THROW(std::rethrow_exception(failureOf(YouTubeValidator::getVideo("dQw4w9WgXcQ"), loop)), StateError);
}

// A refusal and a time-out both complete with false, so a caller of this check gets an answer and
// not an error.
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
  // The watch link travels as a query value, so its own ":", "/", "?" and "=" are percent-encoded;
  // unencoded they would mix with the outer query.
  EXPECT_EQ(site.urls.front(), "http://site/web/oembed?url=http%3A%2F%2Fsite%2Fweb%2Fwatch%3Fv%3DdQw4w9WgXcQ&format=json");
}

// Only the JSON boolean true marks a video as unlisted. The string "true", a "microformat" of
// another shape, empty text and broken JSON all read as not unlisted, without throwing.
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
  // The two ids differ on purpose: the address is built from the thumbnail id "b-1", not from the
  // video's id "a".
  EXPECT_EQ(YouTubeValidator::thumbnailUrl(VideoSiteVideo{.id = "a", .thumbnailVideoId = "b-1"}), "http://site/img/vi/b-1/hqdefault.jpg");
}

// One client serves the whole test. Its transport captures the local variables by reference, so
// changing status, body or unreachable changes the next reply.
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
  // The player response arrives as a nested JSON object and is kept as text, the form
  // isVideoUnlisted reads.
  EXPECT_EQ(v.initialPlayerResponse, R"({"microformat":{}})");

  // The id is one path segment whatever it holds.
  client->getVideo("../x?y").ignore();
  // Checked without flushing the loop, because the request goes out during the getVideo call
  // itself. Encoding "/" and "?" keeps the id from changing the path or starting a query.
  EXPECT_EQ(seen, "http://site/api/videos/..%2Fx%3Fy");

  // Sets the next reply, asks for a video and gives the kind of failure, or null when the reply
  // was accepted. The settings remain afterwards for later calls.
  auto kind = [&](int s, std::string b, bool down = false) -> std::exception_ptr {
    status = s;
    body = std::move(b);
    unreachable = down;
    return failureOf(client->getVideo("dQw4w9WgXcQ"), loop);
  };
  EXPECT_THROW(std::rethrow_exception(kind(404, "{}")), VideoUnavailableException);
  EXPECT_THROW(std::rethrow_exception(kind(429, "{}")), VideoSiteRequestLimitException);
  // A server error, a 200 whose body is not JSON and a failed connection share the transient kind,
  // the one the validator's cases below retry.
  EXPECT_THROW(std::rethrow_exception(kind(503, "{}")), VideoSiteTransientException);
  EXPECT_THROW(std::rethrow_exception(kind(200, "<html>")), VideoSiteTransientException);
  EXPECT_THROW(std::rethrow_exception(kind(200, "{}", true)), VideoSiteTransientException);
  // Without a date or a thumbnail id: none, and the video's own id.
  EXPECT_EQ(kind(200, R"({"id":"x","upload_date":"2025-02-30"})"), nullptr);
  // Still answered by the body set just before, whose upload date is 30 February: an impossible
  // date reads as no date and does not fail the record.
  auto plain = client->getVideo("x");
  loop.flushMicrotasks();
  EXPECT_EQ(plain.get().uploadDate, std::nullopt);
  EXPECT_EQ(plain.get().thumbnailVideoId, "x");

  client->close();
  // The reply would be a good one, so the failure can only come from the client having been
  // closed.
  EXPECT_THROW(std::rethrow_exception(kind(200, "{}")), VideoSiteClientClosedException);
}

// A validator of the sheet with its flags and event log in the test's hands.
struct ValidatorHarness {
  FakeEventLoop loop;
  FakeSite site;
  // In seconds, five hours; empty stands for a flag without a value.
  std::optional<std::int64_t> maxDuration = 18000;
  bool oembedFallback = true;
  std::vector<LoggingEvent> events;
  NotifierProvider<YouTubeValidator> provider = NotifierProvider<YouTubeValidator>::autoDispose([this] {
    return std::make_shared<YouTubeValidator>(YouTubeValidatorPorts{
        .maxDurationSeconds = [this](Ref&) { return maxDuration; },
        .oembedFallbackEnabled = [this](Ref&) { return oembedFallback; },
        .logEvent = [this](Ref&, const LoggingEvent& e) { events.push_back(e); }});
  });
  ProviderContainer container;
  std::optional<ProviderSubscription<YouTubeValidationState>> watching;

  // An auto-disposed provider needs a listener to live on between reads. The callback is empty
  // because the tests read the state directly.
  ValidatorHarness() { watching.emplace(container.listen(provider, [](const YouTubeValidationState*, const YouTubeValidationState&) {})); }
  // The listener goes before the container, and both go while the site can still count the clients
  // being closed.
  ~ValidatorHarness() {
    if (watching) watching->close();
    watching.reset();
    container.dispose();
  }
  YouTubeValidator& validator() { return container.read(provider.notifier()); }
  YouTubeValidationState state() { return container.read(provider); }
  // Types `link` and waits out the pause, the fetch and a retry.
  YouTubeValidationState settle(const std::string& link) {
    validator().validateUrl(link);
    // Long enough for the 500 ms pause, two fetches of 10 ms and the wait between them.
    loop.elapse(std::chrono::milliseconds(1000));
    return state();
  }
  // Strings come back bare and other values as JSON text, so the number 1 compares equal to "1".
  // The two bracketed answers tell a missing event from a missing key.
  std::string lastEventParam(const char* key) {
    if (events.empty()) return "(no event)";
    const auto& p = events.back().parametersOrEmpty();
    auto it = p.find(key);
    return it == p.end() ? "(none)" : (it->is_string() ? it->get<std::string>() : it->dump());
  }
};

// The id also forms the title and the thumbnail id, so it is copied each time, while the player
// response is used once and moved.
VideoSiteVideo siteVideo(std::string id, std::int64_t seconds, bool live = false, std::string playerResponse = "") {
  return VideoSiteVideo{.id = id, .title = "Talk " + id, .author = "Orbit", .durationSeconds = seconds, .isLive = live,
                        .thumbnailVideoId = id, .initialPlayerResponse = std::move(playerResponse)};
}

// The second link at 300 ms restarts the pause. At 799 ms nothing has been asked, although the
// first link's pause would have ended at 500; the fetch starts at 800 and is answered at 810,
// before the check at 819.
TEST(YouTubeValidatorTest, DebouncesTypingAndReportsAValidVideo) {
  ValidatorHarness h;
  h.site.videos["aaaaaaaaaaa"] = siteVideo("aaaaaaaaaaa", 600);
  h.validator().validateUrl("youtu.be/aaaa");
  // Loading shows at once, before the pause is over.
  EXPECT_EQ(h.state(), YouTubeValidationState::loading());
  h.loop.elapse(std::chrono::milliseconds(300));
  h.validator().validateUrl("youtu.be/aaaaaaaaaaa?si=share");
  h.loop.elapse(std::chrono::milliseconds(499));
  EXPECT_TRUE(h.site.asked.empty()) << "nothing is fetched while the user types";
  h.loop.elapse(std::chrono::milliseconds(20));
  EXPECT_EQ(h.site.asked, std::vector<std::string>{"aaaaaaaaaaa"});
  EXPECT_EQ(h.state(), (YouTubeValidationState{.isValid = true,
                                               .durationSeconds = 600,
                                               .title = "Talk aaaaaaaaaaa",
                                               .author = "Orbit",
                                               .thumbnailUrl = "http://site/img/vi/aaaaaaaaaaa/hqdefault.jpg",
                                               .url = "https://youtu.be/aaaaaaaaaaa?si=share",
                                               .videoId = "aaaaaaaaaaa"}));
  EXPECT_TRUE(h.events.empty());

  // Empty text goes back to idle immediately, without the pause.
  h.validator().validateUrl("");
  EXPECT_EQ(h.state(), YouTubeValidationState::idle());
  h.validator().validateUrl("youtu.be/aaaaaaaaaaa");
  // Resetting during the pause drops the waiting check: a whole second later the state is still
  // idle.
  h.validator().reset();
  h.loop.elapse(std::chrono::milliseconds(1000));
  EXPECT_EQ(h.state(), YouTubeValidationState::idle());
  EXPECT_EQ(h.site.asked.size(), 1u);
}

// Each row arranges the site, types one link and names the resulting error, event and number of
// fetches. Refusals made from the text alone fetch nothing, and transient or unavailable failures
// are asked for a second time.
TEST(YouTubeValidatorTest, OutcomesAndTheirEvents) {
  const auto limit = std::make_exception_ptr(VideoSiteRequestLimitException("429"));
  const auto missing = std::make_exception_ptr(VideoUnavailableException("gone"));
  const auto passing = std::make_exception_ptr(VideoSiteTransientException("503"));
  struct Case {
    const char* name;
    std::string link;
    std::function<void(ValidatorHarness&)> arrange;
    // Empty means the video is accepted.
    std::optional<YouTubeValidationError> error;
    const char* event;      // error_type, or nullptr for no event
    bool keepsLink = false; // url and videoId kept in an error state
    // Counts every time the site is asked, a retry included.
    std::size_t fetches = 1;
  };
  const std::string watch = "https://www.youtube.com/watch?v=";
  const Case cases[] = {
      {"another site", "https://vimeo.com/12345", {}, YouTubeValidationError::nonYoutubeUrl, "non_youtube_url", false, 0},
      {"short text", "abc", {}, YouTubeValidationError::invalidUrl, nullptr, false, 0},
      {"watch link without v", "www.youtube.com/watch", {}, YouTubeValidationError::invalidUrl, "invalid_url", false, 0},
      {"unlisted", watch + "unlisted001",
       [](ValidatorHarness& h) {
         // The fetch succeeds here; the video is refused because of what its record says, and the
         // link is not kept.
         h.site.videos["unlisted001"] =
             siteVideo("unlisted001", 60, false, R"({"microformat":{"playerMicroformatRenderer":{"isUnlisted":true}}})");
       },
       YouTubeValidationError::videoPrivacyUnlisted, "video_unlisted"},
      {"live", watch + "liveVideo01", [](ValidatorHarness& h) { h.site.videos["liveVideo01"] = siteVideo("liveVideo01", 0, true); },
       YouTubeValidationError::videoIsLiveStream, "video_is_live"},
      {"exactly the maximum", watch + "maxLength01",
       [](ValidatorHarness& h) { h.site.videos["maxLength01"] = siteVideo("maxLength01", 18000); }, std::nullopt, nullptr},
      {"request limit, not retried", watch + "limited0001",
       [&](ValidatorHarness& h) { h.site.failures["limited0001"] = limit; }, YouTubeValidationError::rateLimited, "rate_limited",
       true},
      {"passing failure, then an answer", watch + "retried0001",
       [&](ValidatorHarness& h) {
         // The single failure is used up by the first fetch, so the retry reaches the record: two
         // fetches and no error.
         h.site.failOnce["retried0001"] = {passing};
         h.site.videos["retried0001"] = siteVideo("retried0001", 60);
       },
       std::nullopt, nullptr, false, 2},
      {"passing failure twice", watch + "passing0001", [&](ValidatorHarness& h) { h.site.failures["passing0001"] = passing; },
       YouTubeValidationError::temporaryError, "temporary_error", true, 2},
      {"missing, oEmbed knows it", watch + "recovered01",
       [&](ValidatorHarness& h) { h.site.failures["recovered01"] = missing; }, YouTubeValidationError::temporaryError,
       "video_unavailable_oembed_recovered", true, 2},
      {"missing, oEmbed does not", watch + "missing0001",
       [&](ValidatorHarness& h) {
         // Both fetches fail and oEmbed then answers 404, so the video counts as missing. In the
         // row above oEmbed answers the default 200, which turns the same failure into a temporary
         // error.
         h.site.failures["missing0001"] = missing;
         h.site.status = 404;
       },
       YouTubeValidationError::videoNotFound, "video_not_found", false, 2},
      {"missing, fallback off", watch + "fallback001",
       [&](ValidatorHarness& h) {
         h.site.failures["fallback001"] = missing;
         // The status stays 200, so asking oEmbed would have given a temporary error; "not found"
         // shows the flag stopped that step.
         h.oembedFallback = false;
       },
       YouTubeValidationError::videoNotFound, "video_not_found", false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ValidatorHarness h;
    // Rows without arrangements hold an empty function, and calling one would throw.
    if (c.arrange) c.arrange(h);
    const auto state = h.settle(c.link);
    EXPECT_FALSE(state.isLoading);
    EXPECT_EQ(state.error, c.error);
    EXPECT_EQ(state.isValid, !c.error);
    EXPECT_EQ(h.site.asked.size(), c.fetches);
    if (c.event) {
      // An assertion, not an expectation, because the next line reads the first element. A failure
      // here leaves the whole test, so the remaining rows do not run.
      ASSERT_EQ(h.events.size(), 1u);
      EXPECT_EQ(h.events[0].name(), "youtube_validation_failed");
      EXPECT_EQ(h.lastEventParam("error_type"), c.event);
    } else {
      EXPECT_TRUE(h.events.empty());
    }
    // An accepted video keeps its link whatever the row says, so the column is compared for errors
    // only.
    if (c.error) {
      EXPECT_EQ(state.url.has_value(), c.keepsLink);
      EXPECT_EQ(state.videoId.has_value(), c.keepsLink);
    }
    // The lower bound covers rows in which no client was made: 0 is expected then, not -1.
    EXPECT_EQ(h.site.closed, std::max(0, h.site.clients - 1)) << "only the validator's own client stays open";
  }
}

// 18001 seconds against a maximum of 18000 is the smallest excess. The state keeps title, length
// and thumbnail for a preview, but leaves out author, url and id.
TEST(YouTubeValidatorTest, TooLongVideoKeepsItsPreviewWithoutTheLink) {
  ValidatorHarness h;
  h.site.videos["tooLong0001"] = siteVideo("tooLong0001", 18001);
  const auto state = h.settle("https://www.youtube.com/watch?v=tooLong0001");
  EXPECT_EQ(state, (YouTubeValidationState{.error = YouTubeValidationError::videoDurationExceedsLimit,
                                           .durationSeconds = 18001,
                                           .title = "Talk tooLong0001",
                                           .thumbnailUrl = "http://site/img/vi/tooLong0001/hqdefault.jpg"}));
  ASSERT_EQ(h.events.size(), 1u);
  EXPECT_EQ(h.events[0].name(), "youtube_duration_limit_exceeded");
  EXPECT_EQ(h.lastEventParam("exceeded_by_seconds"), "1");
  // One second over 18000 is about 0.006 percent, reported as 0.
  EXPECT_EQ(h.lastEventParam("exceeded_by_percent"), "0");

  // Without the flag's key the maximum is 14400 seconds (read again when the flag changes).
  ValidatorHarness unset;
  unset.maxDuration.reset();
  // The harness started with a maximum of 18000, so the validator is invalidated to make it ask
  // for the emptied flag.
  unset.container.invalidate(unset.provider);
  // One second over the default but well under 18000, so an old maximum still in force would let
  // this video pass.
  unset.site.videos["mid00000001"] = siteVideo("mid00000001", 14401);
  EXPECT_EQ(unset.settle("youtu.be/mid00000001").error, YouTubeValidationError::videoDurationExceedsLimit);
}

TEST(YouTubeValidatorTest, ANewLinkOrDisposalLeavesNoTraceOfTheOldCheck) {
  ValidatorHarness h;
  h.site.failures["oldVideo001"] = std::make_exception_ptr(VideoUnavailableException("gone"));
  h.site.videos["newVideo001"] = siteVideo("newVideo001", 60);
  h.site.heldOEmbed.emplace();
  // A copy that completes the same future, needed because the field is emptied before the answer
  // is sent.
  auto held = *h.site.heldOEmbed;
  // After two failed fetches the check hangs on the held oEmbed answer, so a full second is not
  // enough to finish it.
  h.settle("youtu.be/oldVideo001");  // now waiting for oEmbed
  EXPECT_TRUE(h.state().isLoading);
  h.site.heldOEmbed.reset();
  h.validator().validateUrl("youtu.be/newVideo001");
  // The late 200 would have ended the old check as a temporary error with an event. The state must
  // stay loading, for the new link alone.
  held.complete(VideoSiteHttpResponse{200, "{}"});
  h.loop.flushMicrotasks();
  EXPECT_EQ(h.state(), YouTubeValidationState::loading());
  h.loop.elapse(std::chrono::milliseconds(1000));
  EXPECT_TRUE(h.state().isValid);
  EXPECT_TRUE(h.events.empty());

  // Disposed while a fetch runs: no state, no event, and its client is closed.
  ValidatorHarness gone;
  gone.site.videos["someVideo01"] = siteVideo("someVideo01", 60);
  gone.validator().validateUrl("youtu.be/someVideo01");
  // The fetch starts at 500 ms and answers at 510, so 505 falls while it is running.
  gone.loop.elapse(std::chrono::milliseconds(505));
  // This was the provider's one listener, so closing it disposes the validator.
  gone.watching->close();
  gone.loop.elapse(std::chrono::milliseconds(1000));
  // Unlike in the outcome rows above, no client may remain open: the validator's own must be
  // closed with it.
  EXPECT_EQ(gone.site.closed, gone.site.clients);
  EXPECT_TRUE(gone.events.empty());
}

}  // namespace
}  // namespace tess::app
