#pragma once
// The web pages made once per version of what they show and kept, the most recently visited
// first, within a bound of pages and of bytes; and the visitors waiting for a page being made, so
// that many visitors of one page cost one making of it.
#include "tess/backend/server.hpp"

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tess::backend {

class KeptWebPages {
 public:
  // A visitor waiting for a page: given the page once it is made, unless gone meanwhile.
  struct Visitor {
    std::function<bool()> gone;
    std::function<void(const WebPage&)> give;
  };

  KeptWebPages(std::size_t maxPages = 256, std::size_t maxBytes = 64u << 20) : maxPages_(maxPages), maxBytes_(maxBytes) {}

  // The page `id` at `version`, when kept.
  std::optional<WebPage> find(const std::string& id, const std::string& version) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(id);
    if (it == index_.end() || it->second->version != version) return std::nullopt;
    pages_.splice(pages_.begin(), pages_, it->second);
    return it->second->page;
  }

  // Adds a visitor of the page `id` at `version`; true when that page was not being made yet (the
  // caller has it made, then calls made()).
  bool await(const std::string& id, const std::string& version, Visitor visitor) {
    std::lock_guard lock(mutex_);
    auto& visitors = waiting_[{id, version}];
    visitors.push_back(std::move(visitor));
    return visitors.size() == 1;
  }

  // True when every visitor of the page about to be made has gone: it is not made (a visitor who
  // comes later has it made anew). False: make it, then call made().
  bool dropIfUnwanted(const std::string& id, const std::string& version) {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find({id, version});
    if (it == waiting_.end()) return true;
    for (const Visitor& v : it->second)
      if (!v.gone()) return false;
    waiting_.erase(it);
    return true;
  }

  // The page made (or the page that says why it was not): given to its visitors, and kept when
  // `keep` and it is shown (a failed making gives an empty page, which is not kept).
  void made(const std::string& id, const std::string& version, const WebPage& page, bool keep) {
    std::vector<Visitor> visitors;
    {
      std::lock_guard lock(mutex_);
      if (auto it = waiting_.find({id, version}); it != waiting_.end()) {
        visitors = std::move(it->second);
        waiting_.erase(it);
      }
      const bool shown = page.status == 200 && !page.html.empty();
      if (keep && shown && page.html.size() <= maxBytes_ / 8) keepPage(id, version, page);
    }
    for (const Visitor& v : visitors) v.give(page);
  }

 private:
  struct Entry {
    std::string id;
    std::string version;
    WebPage page;
  };

  void keepPage(const std::string& id, const std::string& version, const WebPage& page) {
    if (auto it = index_.find(id); it != index_.end()) {
      bytes_ -= it->second->page.html.size();
      pages_.erase(it->second);
      index_.erase(it);
    }
    pages_.push_front(Entry{id, version, page});
    index_[id] = pages_.begin();
    bytes_ += page.html.size();
    while (pages_.size() > maxPages_ || bytes_ > maxBytes_) {
      bytes_ -= pages_.back().page.html.size();
      index_.erase(pages_.back().id);
      pages_.pop_back();
    }
  }

  std::size_t maxPages_;
  std::size_t maxBytes_;
  std::mutex mutex_;
  std::list<Entry> pages_;
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  std::size_t bytes_ = 0;
  std::map<std::pair<std::string, std::string>, std::vector<Visitor>> waiting_;
};

}  // namespace tess::backend
