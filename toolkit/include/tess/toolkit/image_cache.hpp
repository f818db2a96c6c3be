#pragma once
// The decoded images the device page keeps, as the toolkit accounts for them. The page decodes an
// image node's source and reports its natural size ("imageLoad"); the cache keeps one entry per
// source, sized width × height × 4 bytes, and drops the least recently used ones whenever either
// limit is exceeded. Images shown by a mounted Image are "live": they are counted apart and stay
// decoded while shown, even after clear(), until clearLiveImages(). Whenever a source is neither
// cached nor live any more, the page is told to drop its decoded copy (see RenderView).
//
// One cache per view: RenderView::instance().imageCache().

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace tess::ui {

class ImageCache {
 public:
  static constexpr int defaultMaximumSize = 1000;
  static constexpr std::int64_t defaultMaximumSizeBytes = 100 << 20;

  ImageCache();
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // Limits. Lowering one evicts at once; a count of 0 empties the cache. Negative values throw
  // std::invalid_argument.
  int maximumSize() const { return maximumSize_; }
  void setMaximumSize(int value);
  std::int64_t maximumSizeBytes() const { return maximumSizeBytes_; }
  void setMaximumSizeBytes(std::int64_t value);

  int currentSize() const { return static_cast<int>(entries_.size()); }
  std::int64_t currentSizeBytes() const { return currentSizeBytes_; }
  int liveImageCount() const { return static_cast<int>(live_.size()); }

  // Whether the cache (not counting live images) holds the source.
  bool containsKey(const std::string& key) const { return entries_.count(key) != 0; }
  // Removes the source from the cache and from the live images; true when the cache held it.
  bool evict(const std::string& key);
  // Empties the cache; live images stay.
  void clear();
  // Forgets the live images (their Images keep showing what the page has on screen).
  void clearLiveImages();

  // The page decoded `key` at its natural size. Keeps it as the most recently used entry (an image
  // larger than maximumSizeBytes is not kept); a live image takes its size. A source already known
  // is only moved to the front.
  void putDecoded(const std::string& key, int width, int height);
  // Whether the source is decoded (cached, or live with a known size); a cached one becomes the
  // most recently used, a live one goes back into the cache as Images resolving it would.
  bool resolve(const std::string& key);

  // A mounted Image shows `key`. The ticket given back releases it; a ticket from before
  // clearLiveImages() or evict() releases nothing.
  std::uint64_t retainLive(const std::string& key);
  void releaseLive(const std::string& key, std::uint64_t ticket);

  // Told the sources nobody keeps decoded any more (neither cached nor live), in the order they
  // went. The view passes them on to every connected page.
  void setOnDropped(std::function<void(const std::vector<std::string>&)> onDropped) {
    onDropped_ = std::move(onDropped);
  }

 private:
  struct Entry {
    std::int64_t sizeBytes = 0;
    std::list<std::string>::iterator order;
  };
  struct Live {
    std::uint64_t ticket = 0;
    int holders = 0;
    std::int64_t sizeBytes = -1;  // not decoded yet
  };

  void touch(const std::string& key, std::int64_t sizeBytes);
  void checkSize();
  void remove(const std::string& key, std::vector<std::string>& dropped);
  void report(std::vector<std::string> dropped);

  int maximumSize_ = defaultMaximumSize;
  std::int64_t maximumSizeBytes_ = defaultMaximumSizeBytes;
  std::int64_t currentSizeBytes_ = 0;
  std::list<std::string> order_;  // least recently used first
  std::unordered_map<std::string, Entry> entries_;
  std::unordered_map<std::string, Live> live_;
  std::uint64_t nextTicket_ = 1;
  std::function<void(const std::vector<std::string>&)> onDropped_;
};

}  // namespace tess::ui
