/*
 * Calls registered callbacks when something changes, in the order they were added, each known by
 * an integer token. A shared alive flag, cleared by the destructor, lets a running notification
 * and a ListenerHandle find out that the notifier is gone without reading it. MergedListenable
 * passes one registration on to its sources and undoes it under one token.
 */
#include <tess/toolkit/foundation.hpp>

#include <algorithm>
#include <stdexcept>

namespace tess::ui {

ChangeNotifier::~ChangeNotifier() { *alive_ = false; }

int ChangeNotifier::addListener(std::function<void()> listener) {
  if (disposed_) throw std::logic_error("A ChangeNotifier was used after being disposed");
  int token = nextToken_++;
  listeners_.push_back({token, std::make_shared<std::function<void()>>(std::move(listener))});
  return token;
}

void ChangeNotifier::removeListener(int token) {
  auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const Entry& e) { return e.token == token; });
  if (it == listeners_.end()) return;
  *it->fn = nullptr;  // a notification in progress skips it
  listeners_.erase(it);
}

bool ChangeNotifier::hasListeners() const { return !listeners_.empty(); }

void ChangeNotifier::notifyListeners() {
  if (disposed_) throw std::logic_error("A ChangeNotifier was used after being disposed");
  auto alive = alive_;
  // Walks a copy, so callbacks may add or remove listeners; one added meanwhile first runs at the
  // next notification.
  auto snapshot = listeners_;
  for (auto& e : snapshot) {
    if (!*alive) return;
    auto fn = e.fn;
    if (*fn) (*fn)();
  }
}

void ChangeNotifier::dispose() {
  listeners_.clear();
  disposed_ = true;
}

ListenerHandle::ListenerHandle(Listenable& l, std::function<void()> fn) : target_(&l) {
  if (auto* cn = dynamic_cast<ChangeNotifier*>(&l)) alive_ = cn->aliveToken();
  token_ = l.addListener(std::move(fn));
}

void ListenerHandle::remove() {
  if (!target_) return;
  Listenable* t = target_;
  target_ = nullptr;
  // Must come before the dynamic_cast below, which would read a destroyed object.
  if (alive_ && !*alive_) return;
  if (auto* cn = dynamic_cast<ChangeNotifier*>(t); cn && cn->isDisposed()) return;
  t->removeListener(token_);
}

int MergedListenable::addListener(std::function<void()> listener) {
  auto shared = std::make_shared<std::function<void()>>(std::move(listener));
  std::vector<int> inner;
  // Inner tokens are stored in source order, because removeListener() pairs them with sources_ by
  // index.
  for (auto* s : sources_) inner.push_back(s->addListener([shared] { (*shared)(); }));
  tokens_.emplace_back(next_, std::move(inner));
  return next_++;
}

void MergedListenable::removeListener(int token) {
  for (auto it = tokens_.begin(); it != tokens_.end(); ++it) {
    if (it->first != token) continue;
    for (std::size_t i = 0; i < sources_.size(); ++i) sources_[i]->removeListener(it->second[i]);
    tokens_.erase(it);
    return;
  }
}

}  // namespace tess::ui
