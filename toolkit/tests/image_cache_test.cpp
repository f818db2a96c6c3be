/*
 * Tests the decoded-image cache twice, first directly and then through Image widgets that are
 * driven by simulated page messages. The direct tests mostly use a recorder whose callback
 * collects the keys reported as dropped, so what stayed can be compared with what went. The widget
 * tests pump a tree, send imageLoad or imageError to the RawImage node as the page would, pump
 * again, and read the view's cache and the frames sent out. An image can be held in two ways, by
 * the size-limited cache and by live holders, and a drop is expected once neither holds it.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/image_cache.hpp>
#include <tess/toolkit/render_view.hpp>
#include <tess/toolkit/tester.hpp>

namespace tess::ui {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// A cache that records what it tells the pages to drop.
struct RecordingCache {
  ImageCache cache;
  Strings dropped;
  RecordingCache() {
    // The lambda captures this, so the recorder must stay where it was constructed. Keys are
    // appended, which makes dropped the whole history in order rather than the last report.
    cache.setOnDropped([this](const Strings& keys) { dropped.insert(dropped.end(), keys.begin(), keys.end()); });
  }
  // Probes a fixed list, so the result follows that list and not the order of use; a test with
  // another key must add it here. It asks containsKey because resolve would count as a use and
  // change what is evicted next.
  Strings kept() const {
    Strings out;
    for (const char* k : {"a", "b", "c", "d", "big"})
      if (cache.containsKey(k)) out.push_back(k);
    return out;
  }
};

struct Put {
  std::string key;
  // The default 1×1 image counts as 4 bytes, which keeps the byte limit out of play in the count
  // cases.
  int width = 1, height = 1;
};

struct LruCase {
  const char* name;
  int maximumSize;
  std::int64_t maximumSizeBytes;
  std::vector<Put> puts;  // a put of a known key with the same size only makes it most recent
  Strings kept;
  // In order of eviction, least recently used first.
  Strings dropped;
  std::int64_t bytes;
};

TEST(ImageCacheTest, DropsTheLeastRecentlyUsedWhenEitherLimitIsExceeded) {
  // In "several go", a and b take 36 bytes each and c adds 80, making 152; without a it is still
  // 116, so b goes too. In "larger than the byte limit", big needs 6×5×4 = 120 bytes, more than
  // the whole limit, so it is dropped itself and a is left alone. In "redecoded larger", the
  // second put replaces a's 16 bytes with 100 and makes it the most recent, so b goes.
  const LruCase cases[] = {
      {"count", 2, 1000, {{"a"}, {"b"}, {"c"}}, {"b", "c"}, {"a"}, 8},
      {"count, a used again", 2, 1000, {{"a"}, {"b"}, {"a"}, {"c"}}, {"a", "c"}, {"b"}, 8},
      // 5×5×4 = 100 bytes: with b beside it the cache holds 104 > 100.
      {"bytes", 10, 100, {{"a", 5, 5}, {"b"}}, {"b"}, {"a"}, 4},
      {"bytes, several go", 10, 100, {{"a", 3, 3}, {"b", 3, 3}, {"c", 5, 4}}, {"c"}, {"a", "b"}, 80},
      {"exactly at both limits", 2, 8, {{"a"}, {"b"}}, {"a", "b"}, {}, 8},
      {"larger than the byte limit", 10, 100, {{"a"}, {"big", 6, 5}}, {"a"}, {"big"}, 4},
      {"redecoded larger", 10, 100, {{"a", 2, 2}, {"b", 2, 2}, {"a", 5, 5}}, {"a"}, {"b"}, 100},
      {"no room at all", 0, 1000, {{"a"}}, {}, {"a"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingCache r;
    r.cache.setMaximumSize(c.maximumSize);
    r.cache.setMaximumSizeBytes(c.maximumSizeBytes);
    for (const auto& p : c.puts) r.cache.putDecoded(p.key, p.width, p.height);
    EXPECT_EQ(r.kept(), c.kept);
    EXPECT_EQ(r.dropped, c.dropped);
    // Also catches an entry left under a key that kept() does not probe.
    EXPECT_EQ(r.cache.currentSize(), int(c.kept.size()));
    EXPECT_EQ(r.cache.currentSizeBytes(), c.bytes);
  }
}

TEST(ImageCacheTest, LoweringALimitEvictsAtOnceAndNegativeLimitsAreRefused) {
  RecordingCache r;
  for (const char* k : {"a", "b", "c"}) r.cache.putDecoded(k, 10, 10);  // 400 bytes each
  EXPECT_TRUE(r.cache.resolve("a"));                                   // a is now the most recent
  // Three images take 1200 bytes; dropping b alone reaches exactly 800, which is allowed.
  r.cache.setMaximumSizeBytes(800);
  EXPECT_EQ(r.dropped, Strings{"b"});
  r.cache.setMaximumSize(1);
  EXPECT_EQ(r.dropped, (Strings{"b", "c"}));
  EXPECT_EQ(r.kept(), Strings{"a"});
  EXPECT_THROW(r.cache.setMaximumSize(-1), std::invalid_argument);
  EXPECT_THROW(r.cache.setMaximumSizeBytes(-1), std::invalid_argument);
  // A refused limit leaves the earlier one in force.
  EXPECT_EQ(r.cache.maximumSize(), 1);

  ImageCache fresh;
  EXPECT_EQ(fresh.maximumSize(), 1000);
  EXPECT_EQ(fresh.maximumSizeBytes(), 100 * 1024 * 1024);
}

TEST(ImageCacheTest, LiveImagesSurviveClearUntilClearLiveImages) {
  RecordingCache r;
  // The ticket is handed back on release and tells this holding from later ones of the same key.
  const auto ticket = r.cache.retainLive("a");
  r.cache.putDecoded("a", 2, 2);
  r.cache.putDecoded("b", 2, 2);
  EXPECT_EQ(r.cache.liveImageCount(), 1);

  r.cache.clear();
  EXPECT_EQ(r.cache.currentSize(), 0);
  EXPECT_EQ(r.cache.currentSizeBytes(), 0);
  EXPECT_EQ(r.dropped, Strings{"b"}) << "a is still shown: the page keeps it";
  EXPECT_EQ(r.cache.liveImageCount(), 1);
  // Another Image showing a finds it decoded; it goes back into the cache.
  EXPECT_TRUE(r.cache.resolve("a"));
  // 2×2×4 bytes: the live image kept its size, so it can be counted again without a new decode.
  EXPECT_EQ(r.cache.currentSizeBytes(), 16);
  EXPECT_FALSE(r.cache.resolve("b"));

  r.cache.clear();
  // clear() comes first so that a is held by its live entry alone; forgetting that entry then
  // drops it.
  r.cache.clearLiveImages();
  EXPECT_EQ(r.cache.liveImageCount(), 0);
  EXPECT_EQ(r.dropped, (Strings{"b", "a"}));
  EXPECT_FALSE(r.cache.resolve("a"));

  // The Image that showed a before clearLiveImages releases nothing of a newer holder.
  const auto newer = r.cache.retainLive("a");
  // clearLiveImages ended the holding this ticket belongs to, so the count stays at 1.
  r.cache.releaseLive("a", ticket);
  EXPECT_EQ(r.cache.liveImageCount(), 1);
  r.cache.releaseLive("a", newer);
  EXPECT_EQ(r.cache.liveImageCount(), 0);
  EXPECT_EQ(r.dropped, (Strings{"b", "a", "a"}));
}

TEST(ImageCacheTest, ALiveImageTooLargeToCacheIsDroppedWhenNoLongerShown) {
  RecordingCache r;
  r.cache.setMaximumSizeBytes(100);
  const auto first = r.cache.retainLive("big");
  const auto second = r.cache.retainLive("big");
  // Holders of the same live image share a ticket, so releases are counted: the first leaves the
  // image live, the second ends it.
  EXPECT_EQ(first, second);
  // 10×10×4 = 400 bytes against a limit of 100.
  r.cache.putDecoded("big", 10, 10);
  EXPECT_FALSE(r.cache.containsKey("big"));
  EXPECT_TRUE(r.dropped.empty());
  r.cache.releaseLive("big", first);
  EXPECT_TRUE(r.dropped.empty()) << "still shown by the second Image";
  r.cache.releaseLive("big", second);
  EXPECT_EQ(r.dropped, Strings{"big"});
  EXPECT_EQ(r.cache.liveImageCount(), 0);
}

TEST(ImageCacheTest, EvictRemovesFromTheCacheAndTheLiveImages) {
  RecordingCache r;
  r.cache.putDecoded("a", 1, 1);
  r.cache.retainLive("b");
  EXPECT_TRUE(r.cache.evict("a"));
  // The result speaks for the cache alone; the live entry is still removed, which is why b shows
  // up in dropped while c does not.
  EXPECT_FALSE(r.cache.evict("b"));  // only live
  EXPECT_FALSE(r.cache.evict("c"));
  EXPECT_EQ(r.dropped, (Strings{"a", "b"}));
  EXPECT_EQ(r.cache.liveImageCount(), 0);
  EXPECT_EQ(r.cache.currentSizeBytes(), 0);
}

// ---- the Image widget and the page ----------------------------------------------------------

WidgetPtr imageWithBuilders(const std::string& src) {
  return Image::network(src, {.width = 40,
                              .height = 40,
                              .loadingBuilder = [](BuildContext&) -> WidgetPtr { return Text("loading"); },
                              .errorBuilder = [](BuildContext&) -> WidgetPtr { return Text("broken"); }});
}

// Reads all frames recorded since the last clearFrames, so the keys accumulate over several pumps.
Strings evictions(const WidgetTester& t) {
  Strings out;
  for (const auto& f : t.frames()) {
    auto m = json::parse(f);
    if (m["type"] == "images")
      for (const auto& s : m["evict"]) out.push_back(s);
  }
  return out;
}

TEST(ImageWidgetTest, ShowsTheLoadingWidgetThenTheImageOnceThePageDecodedIt) {
  WidgetTester t;
  t.pumpWidget(Center(imageWithBuilders("https://example.com/a.png")));
  EXPECT_TRUE(t.any(find::text("loading")));
  ASSERT_TRUE(t.any(find::byType<RawImage>())) << "the page needs the node to decode it";
  EXPECT_EQ(json::parse(t.nodeProps(find::byType<RawImage>()))["src"], "https://example.com/a.png");

  t.sendEvent(find::byType<RawImage>(), "imageLoad", R"({"width":30,"height":20})");
  t.pump();
  EXPECT_FALSE(t.any(find::text("loading")));
  EXPECT_FALSE(t.any(find::text("broken")));
  EXPECT_TRUE(t.any(find::byType<RawImage>()));
  ImageCache& cache = t.view().imageCache();
  EXPECT_TRUE(cache.containsKey("https://example.com/a.png"));
  // The size comes from the imageLoad message; nothing is decoded in the test.
  EXPECT_EQ(cache.currentSizeBytes(), 30 * 20 * 4);
  EXPECT_EQ(cache.liveImageCount(), 1);

  // A second Image of a decoded source shows it at once.
  t.pumpWidget(Column({.children = {imageWithBuilders("https://example.com/a.png"),
                                    imageWithBuilders("https://example.com/a.png")}}));
  EXPECT_FALSE(t.any(find::text("loading")));
  // Counts distinct images, not the widgets showing them.
  EXPECT_EQ(cache.liveImageCount(), 1);

  // Gone from the screen, it stays cached: the page is told nothing.
  t.pumpWidget(SizedBox());
  EXPECT_EQ(cache.liveImageCount(), 0);
  EXPECT_EQ(cache.currentSize(), 1);
  EXPECT_TRUE(evictions(t).empty());
}

TEST(ImageWidgetTest, ShowsTheErrorWidgetWhenThePageCannotLoadIt) {
  WidgetTester t;
  t.pumpWidget(Center(imageWithBuilders("https://example.com/missing.png")));
  t.sendEvent(find::byType<RawImage>(), "imageError", R"({"message":"404"})");
  t.pump();
  EXPECT_TRUE(t.any(find::text("broken")));
  EXPECT_FALSE(t.any(find::text("loading")));
  EXPECT_FALSE(t.any(find::byType<RawImage>()));
  // A failed image gives up its live holding along with its node.
  EXPECT_EQ(t.view().imageCache().liveImageCount(), 0);
  EXPECT_EQ(t.view().imageCache().currentSize(), 0);

  // Without an error widget the node stays (the page shows what it can).
  t.pumpWidget(Image::asset("assets/missing.png"));
  t.sendEvent(find::byType<RawImage>(), "imageError", "{}");
  t.pump();
  EXPECT_TRUE(t.any(find::byType<RawImage>()));
}

TEST(ImageWidgetTest, ThePagesAreToldToDropWhatTheCacheLetsGo) {
  WidgetTester t;
  ImageCache& cache = t.view().imageCache();
  cache.setMaximumSizeBytes(1000);
  t.pumpWidget(Column({.children = {Image::asset("assets/small.png"), Image::asset("assets/large.png")}}));
  // first() is the small image, 400 bytes and within the limit; last() is the large one at 40000
  // bytes.
  t.sendEvent(find::byType<RawImage>().first(), "imageLoad", R"({"width":10,"height":10})");
  t.sendEvent(find::byType<RawImage>().last(), "imageLoad", R"({"width":100,"height":100})");
  t.pump();
  EXPECT_EQ(cache.currentSize(), 1) << "the large one is only live";
  EXPECT_EQ(cache.liveImageCount(), 2);
  // Makes the front frame checked at the end the first one sent after this point.
  t.clearFrames();

  // A memory warning's work: both go from the cache, but shown images stay decoded...
  cache.clear();
  t.pump();
  EXPECT_TRUE(evictions(t).empty());
  // ...until the live images are forgotten too.
  cache.clearLiveImages();
  t.pump();
  EXPECT_EQ(evictions(t), (Strings{"assets/large.png", "assets/small.png"}));
  // front() on an empty list is undefined, so the test has to stop here if nothing was sent.
  ASSERT_FALSE(t.frames().empty());
  EXPECT_EQ(json::parse(t.frames().front())["type"], "images") << "sent even when the tree did not change";
}

}  // namespace
}  // namespace tess::ui
