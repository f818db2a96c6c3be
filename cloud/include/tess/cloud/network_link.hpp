#pragma once
// Whether the device has a network. The host sets it from the device page's "Offline" switch;
// every request the cloud clients send with it fails at once while it is down, and the requests
// under way when it goes down fail too, as a phone's would when its network goes away.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace tess::cloud {

class NetworkLink {
 public:
  bool up() const {
    std::lock_guard lock(mutex_);
    return up_;
  }

  // Runs the watchers of a loss outside the lock (each may remove itself).
  void setUp(bool up) {
    std::map<std::uint64_t, std::function<void()>> lost;
    {
      std::lock_guard lock(mutex_);
      if (up_ == up) return;
      up_ = up;
      if (!up) lost = watchers_;
    }
    for (auto& [id, watcher] : lost) watcher();
  }

  // Calls `onLoss` when the link goes down; 0 if it is down already (nothing is kept).
  std::uint64_t watchLoss(std::function<void()> onLoss) {
    std::lock_guard lock(mutex_);
    if (!up_) return 0;
    const std::uint64_t id = ++nextId_;
    watchers_.emplace(id, std::move(onLoss));
    return id;
  }
  void unwatch(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    watchers_.erase(id);
  }

 private:
  mutable std::mutex mutex_;
  bool up_ = true;
  std::uint64_t nextId_ = 0;
  std::map<std::uint64_t, std::function<void()>> watchers_;
};

}  // namespace tess::cloud
