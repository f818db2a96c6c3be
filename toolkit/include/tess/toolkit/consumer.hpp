#pragma once
// Widgets that watch providers while they build (a widget ref with watch, read and listen), and
// hook-style widget state (useState, useEffect, useMemoized and controller hooks).

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tess/runtime/duration.hpp>
#include <tess/state/provider_container.hpp>
#include <tess/toolkit/element.hpp>
#include <tess/toolkit/foundation.hpp>

namespace tess::ui {

// Puts a provider container above its child: one it owns (with overrides) or one given to it.
class ProviderScope : public StatefulWidget {
 public:
  explicit ProviderScope(WidgetPtr child, std::vector<Override> overrides = {}, Key key = {})
      : StatefulWidget(std::move(key)), child(std::move(child)), overrides(std::move(overrides)) {}
  // A scope over a container that lives elsewhere (tests, the app's start-up).
  static ProviderScope withContainer(ProviderContainer& container, WidgetPtr child);
  std::unique_ptr<StateBase> createState() const override;
  static ProviderContainer& containerOf(BuildContext& context);

  WidgetPtr child;
  std::vector<Override> overrides;
  ProviderContainer* container = nullptr;
};

// What a consumer's build uses to reach providers. watch() subscribes the widget: a change of the
// provider rebuilds it; providers it stops watching are let go after the build.
class WidgetRef {
 public:
  explicit WidgetRef(Element* element) : element_(element) {}
  WidgetRef(const WidgetRef&) = delete;
  WidgetRef& operator=(const WidgetRef&) = delete;
  ~WidgetRef();

  template <class P>
  decltype(auto) watch(const P& p) {
    const ProviderBase& id = state_detail::identityOf(p);
    if (!markWatched(id)) {
      Element* e = element_;
      auto sub = container().listen(p, [e](const typename P::Value*, const typename P::Value&) { e->markNeedsBuild(); },
                                    false, [e](std::exception_ptr) { e->markNeedsBuild(); });
      addWatch(id, [sub]() mutable { sub.close(); });
    }
    return container().read(p);
  }
  template <class P>
  decltype(auto) read(const P& p) {
    return container().read(p);
  }
  // Calls `cb` on every change while the widget is mounted (set up once per provider).
  template <class P>
  void listen(const P& p, std::function<void(const typename P::Value*, const typename P::Value&)> cb) {
    const ProviderBase& id = state_detail::identityOf(p);
    auto holder = std::make_shared<std::function<void(const typename P::Value*, const typename P::Value&)>>(std::move(cb));
    if (updateListen(id, holder)) return;
    auto sub = container().listen(p, [holder](const typename P::Value* prev, const typename P::Value& next) {
      if (*holder) (*holder)(prev, next);
    });
    addListen(id, holder, [sub]() mutable { sub.close(); });
  }
  // A subscription the caller closes (or that closes when the widget goes).
  template <class P>
  ProviderSubscription<typename P::Value> listenManual(
      const P& p, std::function<void(const typename P::Value*, const typename P::Value&)> cb, bool fireImmediately = false) {
    auto sub = container().listen(p, std::move(cb), fireImmediately);
    manual_.push_back([sub]() mutable { sub.close(); });
    return sub;
  }
  template <class P>
  void invalidate(const P& p) {
    container().invalidate(p);
  }
  template <class P>
  decltype(auto) refresh(const P& p) {
    return container().refresh(p);
  }
  ProviderContainer& container();
  bool mounted() const { return element_ && element_->isMounted(); }
  BuildContext& context() { return *element_; }

  // Used by the consumer elements around each build.
  void beginBuild();
  void endBuild();
  void disposeAll();

 private:
  struct Watch {
    std::shared_ptr<const state_detail::ProviderCore> core;
    std::shared_ptr<const state_detail::FamilyArg> arg;
    std::function<void()> close;
    bool used = true;
    std::shared_ptr<void> callback;  // listen(): the current callback
  };
  static bool same(const Watch& w, const ProviderBase& p);
  bool markWatched(const ProviderBase& p);
  void addWatch(const ProviderBase& p, std::function<void()> close);
  bool updateListen(const ProviderBase& p, std::shared_ptr<void> holder);
  void addListen(const ProviderBase& p, std::shared_ptr<void> holder, std::function<void()> close);

  Element* element_;
  ProviderContainer* container_ = nullptr;
  std::vector<Watch> watches_;
  std::vector<Watch> listens_;
  std::vector<std::function<void()>> manual_;
};

class ConsumerWidget : public StatefulWidget {
 public:
  using StatefulWidget::StatefulWidget;
  virtual WidgetPtr build(BuildContext& context, WidgetRef& ref) const = 0;
  std::unique_ptr<StateBase> createState() const override;
};

// A State with a `ref`.
template <class W>
class ConsumerState : public State<W> {
 public:
  WidgetRef& ref() {
    if (!ref_) ref_ = std::make_unique<WidgetRef>(static_cast<Element*>(&this->context()));
    return *ref_;
  }
  // Subclasses build here; watches made in it follow the build.
  virtual WidgetPtr buildWithRef(BuildContext& context) = 0;
  WidgetPtr build(BuildContext& context) final {
    ref().beginBuild();
    WidgetPtr w;
    try {
      w = buildWithRef(context);
    } catch (...) {
      ref().endBuild();
      throw;
    }
    ref().endBuild();
    return w;
  }
  void dispose() override {
    if (ref_) ref_->disposeAll();
  }

 private:
  std::unique_ptr<WidgetRef> ref_;
};

class Consumer : public ConsumerWidget {
 public:
  explicit Consumer(std::function<WidgetPtr(BuildContext&, WidgetRef&, const WidgetPtr& child)> builder,
                    WidgetPtr child = {}, Key key = {})
      : ConsumerWidget(std::move(key)), builder(std::move(builder)), child(std::move(child)) {}
  WidgetPtr build(BuildContext& context, WidgetRef& ref) const override { return builder(context, ref, child); }
  std::function<WidgetPtr(BuildContext&, WidgetRef&, const WidgetPtr&)> builder;
  WidgetPtr child;
};

// ---------------------------------------------------------------------------------------------
// Hooks: state kept per call position in a hook widget's build.

using HookKey = std::variant<std::monostate, bool, long long, double, std::string, const void*>;
using HookKeys = std::vector<HookKey>;

class HookWidget : public StatefulWidget {
 public:
  using StatefulWidget::StatefulWidget;
  virtual WidgetPtr build(BuildContext& context) const = 0;
  std::unique_ptr<StateBase> createState() const override;
};

class HookConsumerWidget : public StatefulWidget {
 public:
  using StatefulWidget::StatefulWidget;
  virtual WidgetPtr build(BuildContext& context, WidgetRef& ref) const = 0;
  std::unique_ptr<StateBase> createState() const override;
};

class HookBuilder : public HookWidget {
 public:
  explicit HookBuilder(std::function<WidgetPtr(BuildContext&)> builder, Key key = {})
      : HookWidget(std::move(key)), builder(std::move(builder)) {}
  WidgetPtr build(BuildContext& context) const override { return builder(context); }
  std::function<WidgetPtr(BuildContext&)> builder;
};

namespace hooks_detail {
struct Slot {
  virtual ~Slot() = default;
  virtual void dispose() {}
};
// The slot at the current position of the hook widget being built (created by `make` the first time).
Slot& slot(const std::type_info& type, const std::function<std::unique_ptr<Slot>()>& make);
Element& element();

template <class T>
struct ValueSlot : Slot {
  std::unique_ptr<T> value;
  std::function<void(T&)> onDispose;
  void dispose() override {
    if (onDispose && value) onDispose(*value);
  }
};

template <class T>
T& keep(std::function<std::unique_ptr<T>()> make, std::function<void(T&)> onDispose = {}) {
  auto& s = static_cast<ValueSlot<T>&>(slot(typeid(ValueSlot<T>), [&] {
    auto v = std::make_unique<ValueSlot<T>>();
    v->value = make();
    v->onDispose = onDispose;
    return v;
  }));
  return *s.value;
}
// Subscribes the building widget to a listenable once.
void rebuildOn(Listenable& l);
}  // namespace hooks_detail

// A value that rebuilds the widget when set.
template <class T>
ValueNotifier<T>& useState(T initial) {
  auto& n = hooks_detail::keep<ValueNotifier<T>>([&] { return std::make_unique<ValueNotifier<T>>(std::move(initial)); });
  hooks_detail::rebuildOn(n);
  return n;
}

// A value made once (or again when the keys change).
template <class T>
T& useMemoized(std::function<T()> factory, HookKeys keys = {}) {
  struct Memo {
    std::optional<T> value;
    HookKeys keys;
  };
  auto& m = hooks_detail::keep<Memo>([] { return std::make_unique<Memo>(); });
  if (!m.value || m.keys != keys) {
    m.value.emplace(factory());
    m.keys = std::move(keys);
  }
  return *m.value;
}

// A mutable box that survives rebuilds and does not rebuild when changed.
template <class T>
T& useRef(T initial) {
  return hooks_detail::keep<T>([&] { return std::make_unique<T>(std::move(initial)); });
}

// Runs `effect` after the first build and again when the keys change (nullopt keys: every build);
// the cleanup it returns runs before the next run and on dispose.
void useEffect(std::function<std::function<void()>()> effect, std::optional<HookKeys> keys = HookKeys{});

// Rebuilds when the listenable notifies.
void useListenable(Listenable* listenable);

class TextEditingController;
class FocusNode;
class ScrollController;
class PageController;
class TabController;
class AnimationController;
TextEditingController& useTextEditingController(const std::string& text = "");
FocusNode& useFocusNode();
ScrollController& useScrollController();
PageController& usePageController(int initialPage = 0);
TabController& useTabController(int length, int initialIndex = 0);
AnimationController& useAnimationController(Duration duration);

}  // namespace tess::ui
