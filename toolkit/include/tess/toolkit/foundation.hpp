#pragma once
// Listenables: objects that tell listeners when they change (controllers, notifiers).

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tess::ui {

class Listenable {
 public:
  virtual ~Listenable() = default;
  // Returns a token for removeListener.
  virtual int addListener(std::function<void()> listener) = 0;
  virtual void removeListener(int token) = 0;
};

class ChangeNotifier : public Listenable {
 public:
  ChangeNotifier() = default;
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;
  ~ChangeNotifier() override;
  int addListener(std::function<void()> listener) override;
  void removeListener(int token) override;
  bool hasListeners() const;
  // Listeners added during a notification are not called in it; removed ones are not called.
  void notifyListeners();
  virtual void dispose();
  bool isDisposed() const { return disposed_; }
  // False once the notifier is destroyed (for listeners that may outlive it).
  std::shared_ptr<const bool> aliveToken() const { return alive_; }

 private:
  struct Entry {
    int token;
    std::shared_ptr<std::function<void()>> fn;
  };
  std::vector<Entry> listeners_;
  int nextToken_ = 1;
  bool disposed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

template <class T>
class ValueNotifier : public ChangeNotifier {
 public:
  explicit ValueNotifier(T initial) : value_(std::move(initial)) {}
  const T& value() const { return value_; }
  void setValue(T v) {
    if (v == value_) return;
    value_ = std::move(v);
    notifyListeners();
  }

 private:
  T value_;
};

// A listener registration that can be removed safely even after the listenable is gone.
class ListenerHandle {
 public:
  ListenerHandle() = default;
  ListenerHandle(Listenable& l, std::function<void()> fn);
  void remove();
  Listenable* target() const { return target_; }

 private:
  Listenable* target_ = nullptr;
  int token_ = 0;
  std::shared_ptr<const bool> alive_;
};

// Listens to several listenables as one.
class MergedListenable : public Listenable {
 public:
  explicit MergedListenable(std::vector<Listenable*> sources) : sources_(std::move(sources)) {}
  int addListener(std::function<void()> listener) override;
  void removeListener(int token) override;

 private:
  std::vector<Listenable*> sources_;
  std::vector<std::pair<int, std::vector<int>>> tokens_;
  int next_ = 1;
};

}  // namespace tess::ui
