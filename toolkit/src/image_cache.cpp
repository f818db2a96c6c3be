/*
 * Keeps the books on decoded images by key: entries_ holds the cached sizes, order_ their use from
 * oldest to newest, and live_ the images that still have holders. putDecoded() and resolve() move
 * a key to the newest end, and checkSize() drops from the oldest end until both limits hold. A key
 * goes to onDropped_ when neither entries_ nor live_ has it any more.
 */
#include <tess/toolkit/image_cache.hpp>

#include <algorithm>
#include <stdexcept>

namespace tess::ui {

ImageCache::ImageCache() = default;
ImageCache::~ImageCache() = default;

void ImageCache::setMaximumSize(int value) {
  if (value < 0) throw std::invalid_argument("ImageCache: maximumSize must not be negative");
  maximumSize_ = value;
  if (value == 0) clear();
  else checkSize();
}

void ImageCache::setMaximumSizeBytes(std::int64_t value) {
  if (value < 0) throw std::invalid_argument("ImageCache: maximumSizeBytes must not be negative");
  maximumSizeBytes_ = value;
  if (value == 0) clear();
  else checkSize();
}

bool ImageCache::evict(const std::string& key) {
  const bool cached = entries_.count(key) != 0;
  // Erased before remove() runs, which then finds no live record and reports the key even if it
  // still had holders.
  const bool wasLive = live_.erase(key) != 0;
  std::vector<std::string> dropped;
  if (cached) remove(key, dropped);
  else if (wasLive) dropped.push_back(key);
  report(std::move(dropped));
  return cached;
}

void ImageCache::clear() {
  std::vector<std::string> dropped;
  for (const auto& key : order_)
    if (!live_.count(key)) dropped.push_back(key);
  entries_.clear();
  order_.clear();
  currentSizeBytes_ = 0;
  report(std::move(dropped));
}

void ImageCache::clearLiveImages() {
  std::vector<std::string> dropped;
  for (const auto& [key, live] : live_)
    if (!entries_.count(key)) dropped.push_back(key);
  // Gives the report a sorted order, whatever order live_ iterates in.
  std::sort(dropped.begin(), dropped.end());
  live_.clear();
  report(std::move(dropped));
}

void ImageCache::putDecoded(const std::string& key, int width, int height) {
  // Four bytes per pixel, widened to 64 bits before multiplying: 100 by 50 counts as 20000. A
  // negative side counts as 0.
  const std::int64_t sizeBytes = std::int64_t(std::max(width, 0)) * std::max(height, 0) * 4;
  if (auto it = live_.find(key); it != live_.end()) it->second.sizeBytes = sizeBytes;
  if (auto it = entries_.find(key); it != entries_.end()) {
    if (it->second.sizeBytes == sizeBytes) {
      order_.splice(order_.end(), order_, it->second.order);
      return;
    }
    // Decoded again at another size: account for it anew.
    currentSizeBytes_ -= it->second.sizeBytes;
    order_.erase(it->second.order);
    entries_.erase(it);
  }
  touch(key, sizeBytes);
}

bool ImageCache::resolve(const std::string& key) {
  if (auto it = entries_.find(key); it != entries_.end()) {
    order_.splice(order_.end(), order_, it->second.order);
    return true;
  }
  auto live = live_.find(key);
  // A live image can return to the cache without a new decode, but not while its size is negative.
  if (live == live_.end() || live->second.sizeBytes < 0) return false;
  touch(key, live->second.sizeBytes);
  return true;
}

std::uint64_t ImageCache::retainLive(const std::string& key) {
  auto [it, added] = live_.try_emplace(key);
  Live& live = it->second;
  // A fresh record gets a fresh ticket. If evict() drops the record and the key is retained again,
  // a late release with the old ticket no longer matches and leaves the new holders' count alone.
  if (added) {
    live.ticket = nextTicket_++;
    if (auto e = entries_.find(key); e != entries_.end()) live.sizeBytes = e->second.sizeBytes;
  }
  ++live.holders;
  return live.ticket;
}

void ImageCache::releaseLive(const std::string& key, std::uint64_t ticket) {
  auto it = live_.find(key);
  if (it == live_.end() || it->second.ticket != ticket) return;
  if (--it->second.holders > 0) return;
  live_.erase(it);
  if (!entries_.count(key)) report({key});
}

// Keeps the decoded image as the most recently used entry when it fits.
void ImageCache::touch(const std::string& key, std::int64_t sizeBytes) {
  // An image bigger than the whole byte limit is not cached, so it can't push out the other
  // entries first.
  if (sizeBytes <= maximumSizeBytes_ && maximumSize_ > 0) {
    order_.push_back(key);
    entries_[key] = Entry{sizeBytes, std::prev(order_.end())};
    currentSizeBytes_ += sizeBytes;
    checkSize();
  } else if (!live_.count(key)) {
    report({key});
  }
}

void ImageCache::checkSize() {
  std::vector<std::string> dropped;
  while (!order_.empty() &&
         (currentSizeBytes_ > maximumSizeBytes_ || static_cast<std::int64_t>(entries_.size()) > maximumSize_)) {
    const std::string oldest = order_.front();  // remove() erases the list node
    remove(oldest, dropped);
  }
  report(std::move(dropped));
}

void ImageCache::remove(const std::string& key, std::vector<std::string>& dropped) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  currentSizeBytes_ -= it->second.sizeBytes;
  order_.erase(it->second.order);
  entries_.erase(it);
  // A key that is still live is not reported here; releaseLive() does so when the last holder
  // goes.
  if (!live_.count(key)) dropped.push_back(key);
}

void ImageCache::report(std::vector<std::string> dropped) {
  if (!dropped.empty() && onDropped_) onDropped_(dropped);
}

}  // namespace tess::ui
