/*
 * Connects provider containers and hooks to the widget tree. A scope publishes a container to its
 * descendants, and a `WidgetRef` finds it there and keeps the subscriptions made during builds,
 * dropping those a later build no longer asks for. Hook widgets keep state in slots matched by
 * call order: the host points a thread-local context at its slots while the build runs, and each
 * hook takes the next slot. Hooks must therefore run inside such a build, in the same order each
 * time.
 */
#include <tess/toolkit/consumer.hpp>

#include <stdexcept>

#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/scroll.hpp>

namespace tess::ui {

// ---------------------------------------------------------------------------------------------
// ProviderScope

namespace {

// Carries the container down the tree as a plain pointer. Dependents are told of a change only
// when the pointer differs, not when the container's contents change.
class ProviderScopeData : public InheritedWidget {
 public:
  ProviderScopeData(ProviderContainer* container, WidgetPtr child) : InheritedWidget(std::move(child)), container(container) {}
  bool updateShouldNotify(const InheritedWidget& old) const override {
    return static_cast<const ProviderScopeData&>(old).container != container;
  }
  ProviderContainer* container;
};

// Creates a container only if the widget brought none when the state was initialised. Only that
// own container is disposed here; one passed in stays the caller's to dispose.
class ProviderScopeState : public State<ProviderScope> {
 public:
  void initState() override {
    if (!widget().container) own_ = std::make_unique<ProviderContainer>(widget().overrides);
  }
  void dispose() override {
    if (own_) own_->dispose();
  }
  WidgetPtr build(BuildContext&) override {
    return ProviderScopeData(widget().container ? widget().container : own_.get(), widget().child);
  }

 private:
  std::unique_ptr<ProviderContainer> own_;
};

}  // namespace

ProviderScope ProviderScope::withContainer(ProviderContainer& container, WidgetPtr child) {
  ProviderScope scope(std::move(child));
  scope.container = &container;
  return scope;
}

std::unique_ptr<StateBase> ProviderScope::createState() const { return std::make_unique<ProviderScopeState>(); }

ProviderContainer& ProviderScope::containerOf(BuildContext& context) {
  auto* data = context.getInheritedWidgetOfExactType<ProviderScopeData>();
  if (!data || !data->container) throw std::logic_error("No ProviderScope found above this widget");
  return *data->container;
}

// ---------------------------------------------------------------------------------------------
// WidgetRef

WidgetRef::~WidgetRef() { disposeAll(); }

ProviderContainer& WidgetRef::container() {
  // The tree is searched only while no pointer is cached; later calls reuse the result.
  if (!container_) container_ = &ProviderScope::containerOf(*element_);
  return *container_;
}

// Two entries match when they share the provider core and either both lack a family argument or
// both have equal ones. A family provider with argument 1 thus differs from the same one with
// argument 2.
bool WidgetRef::same(const Watch& w, const ProviderBase& p) {
  if (w.core.get() != p.corePtr()) return false;
  if (!w.arg && !p.familyArg()) return true;
  return w.arg && p.familyArg() && w.arg->equals(*p.familyArg());
}

// Returns false, with nothing changed, when no subscription for p exists yet.
bool WidgetRef::markWatched(const ProviderBase& p) {
  for (auto& w : watches_)
    if (same(w, p)) {
      w.used = true;
      return true;
    }
  return false;
}

// The entry starts as used, so the `endBuild` of the build that adds it does not remove it.
// Existing entries are not checked here; `markWatched` does that.
void WidgetRef::addWatch(const ProviderBase& p, std::function<void()> close) {
  watches_.push_back(Watch{p.core(), p.shareFamilyArg(), std::move(close), true, nullptr});
}

bool WidgetRef::updateListen(const ProviderBase& p, std::shared_ptr<void> holder) {
  for (auto& w : listens_)
    if (same(w, p)) {
      w.used = true;
      // Keep the subscription; the newest callback takes over.
      auto* current = static_cast<std::function<void()>*>(w.callback.get());
      (void)current;
      w.callback = holder;
      return false;  // the caller subscribes the new holder; the old one is closed below
    }
  return false;
}

void WidgetRef::addListen(const ProviderBase& p, std::shared_ptr<void> holder, std::function<void()> close) {
  // An earlier entry for the same provider and argument is closed first, so that one callback is
  // left and not two.
  for (auto it = listens_.begin(); it != listens_.end(); ++it) {
    if (same(*it, p)) {
      it->close();
      listens_.erase(it);
      break;
    }
  }
  listens_.push_back(Watch{p.core(), p.shareFamilyArg(), std::move(close), true, std::move(holder)});
}

// Clears the marks that the build then sets again on what it still uses. Must be paired with
// `endBuild`, which closes whatever stayed unmarked.
void WidgetRef::beginBuild() {
  for (auto& w : watches_) w.used = false;
  for (auto& w : listens_) w.used = false;
}

// If one build watches A and B and the next only A, B is still unmarked here, so its subscription
// is closed and removed.
void WidgetRef::endBuild() {
  auto prune = [](std::vector<Watch>& v) {
    for (auto it = v.begin(); it != v.end();) {
      if (!it->used) {
        it->close();
        it = v.erase(it);
      } else {
        ++it;
      }
    }
  };
  prune(watches_);
  prune(listens_);
}

// The lists are emptied after closing, so a second call, such as the one from the destructor,
// finds nothing left to close.
void WidgetRef::disposeAll() {
  for (auto& w : watches_) w.close();
  for (auto& w : listens_) w.close();
  for (auto& m : manual_) m();
  watches_.clear();
  listens_.clear();
  manual_.clear();
}

namespace {

class ConsumerWidgetState : public ConsumerState<ConsumerWidget> {
 public:
  WidgetPtr buildWithRef(BuildContext& context) override { return widget().build(context, ref()); }
};

}  // namespace

std::unique_ptr<StateBase> ConsumerWidget::createState() const { return std::make_unique<ConsumerWidgetState>(); }

// ---------------------------------------------------------------------------------------------
// Hooks

namespace {

// Lives on the stack for the length of one build and borrows the host's vectors. The index is the
// position of the next hook.
struct HookContext {
  Element* element;
  std::vector<std::unique_ptr<hooks_detail::Slot>>* slots;
  std::vector<const std::type_info*>* types;
  std::size_t index = 0;
};

// Null outside a hook build, which is how hooks called elsewhere are detected.
thread_local HookContext* currentHooks = nullptr;

class HookHost {
 public:
  WidgetPtr run(Element& element, const std::function<WidgetPtr()>& build) {
    HookContext ctx{&element, &slots_, &types_};
    // The previous context is put back on both exits, so a hook build started inside another
    // leaves the outer one's position intact, and an exception leaves no pointer to a dead stack
    // object.
    HookContext* previous = currentHooks;
    currentHooks = &ctx;
    WidgetPtr w;
    try {
      w = build();
    } catch (...) {
      currentHooks = previous;
      throw;
    }
    currentHooks = previous;
    // In a first build the slots grow along with the index, so the two agree. With three slots and
    // only two hooks called, the index ends at 2 and the build is rejected.
    if (ctx.index != slots_.size())
      throw std::logic_error("A hook widget used fewer hooks than in its previous build");
    return w;
  }
  void dispose() {
    // Disposed in reverse order, so a later hook that uses an earlier one's object lets go of it
    // first.
    for (auto it = slots_.rbegin(); it != slots_.rend(); ++it) (*it)->dispose();
    slots_.clear();
    types_.clear();
  }

 private:
  std::vector<std::unique_ptr<hooks_detail::Slot>> slots_;
  std::vector<const std::type_info*> types_;
};

class HookWidgetState : public State<HookWidget> {
 public:
  WidgetPtr build(BuildContext& context) override {
    return host_.run(static_cast<Element&>(context), [&] { return widget().build(context); });
  }
  void dispose() override { host_.dispose(); }

 private:
  HookHost host_;
};

class HookConsumerState : public ConsumerState<HookConsumerWidget> {
 public:
  WidgetPtr buildWithRef(BuildContext& context) override {
    return host_.run(static_cast<Element&>(context), [&] { return widget().build(context, ref()); });
  }
  void dispose() override {
    // Hook cleanups run before the base class tears down its own state.
    host_.dispose();
    ConsumerState<HookConsumerWidget>::dispose();
  }

 private:
  HookHost host_;
};

}  // namespace

std::unique_ptr<StateBase> HookWidget::createState() const { return std::make_unique<HookWidgetState>(); }
std::unique_ptr<StateBase> HookConsumerWidget::createState() const { return std::make_unique<HookConsumerState>(); }

namespace hooks_detail {

// Gives the calling hook its slot for this build, making it on first use. If the first build
// called hooks of types A and B, they hold slots 0 and 1; a later build that starts with B meets
// A's type at slot 0 and throws. Slots sit behind unique pointers, so a returned reference stays
// valid when later hooks make the vector grow.
Slot& slot(const std::type_info& type, const std::function<std::unique_ptr<Slot>()>& make) {
  HookContext* ctx = currentHooks;
  if (!ctx) throw std::logic_error("Hooks can only be used in the build of a hook widget");
  std::size_t i = ctx->index++;
  if (i < ctx->slots->size()) {
    if (*(*ctx->types)[i] != type) throw std::logic_error("Hooks were called in a different order than before");
    return *(*ctx->slots)[i];
  }
  ctx->slots->push_back(make());
  ctx->types->push_back(&type);
  return *ctx->slots->back();
}

Element& element() {
  if (!currentHooks) throw std::logic_error("Hooks can only be used in the build of a hook widget");
  return *currentHooks->element;
}

// Subscribes the element being built to l, using one slot for the handle. The element is captured
// now because the hook context is gone by the time the listener fires.
void rebuildOn(Listenable& l) {
  Element* e = &element();
  auto& sub = keep<ListenerHandle>([] { return std::make_unique<ListenerHandle>(); },
                                   [](ListenerHandle& h) { h.remove(); });
  // Same object as in the last build: the subscription stays. Otherwise the old one is removed
  // before the new one is made.
  if (sub.target() == &l) return;
  sub.remove();
  sub = ListenerHandle(l, [e] { e->markNeedsBuild(); });
}

}  // namespace hooks_detail

// Runs the effect during the build itself, not after it. Without keys it runs on every build; with
// keys it runs again only when they differ from the last ones, so an empty key list means once.
void useEffect(std::function<std::function<void()>()> effect, std::optional<HookKeys> keys) {
  struct Effect {
    bool ran = false;
    std::optional<HookKeys> keys;
    std::function<void()> cleanup;
  };
  auto& e = hooks_detail::keep<Effect>([] { return std::make_unique<Effect>(); },
                                       [](Effect& x) {
                                         if (x.cleanup) x.cleanup();
                                       });
  if (e.ran && keys && e.keys && *keys == *e.keys) return;
  // The previous run's cleanup comes before the new effect, so the two never hold their resources
  // together.
  if (e.cleanup) e.cleanup();
  e.cleanup = effect();
  e.ran = true;
  e.keys = std::move(keys);
}

void useListenable(Listenable* listenable) {
  if (listenable) hooks_detail::rebuildOn(*listenable);
  else hooks_detail::keep<int>([] { return std::make_unique<int>(0); });
}

namespace {
template <class C>
void disposeController(C& c) {
  c.dispose();
}
}  // namespace

// The text is used only when the controller is created; a different text in a later build does not
// change it.
TextEditingController& useTextEditingController(const std::string& text) {
  return hooks_detail::keep<TextEditingController>([&] { return std::make_unique<TextEditingController>(text); },
                                                   disposeController<TextEditingController>);
}

FocusNode& useFocusNode() {
  return hooks_detail::keep<FocusNode>([] { return std::make_unique<FocusNode>(); }, disposeController<FocusNode>);
}

ScrollController& useScrollController() {
  return hooks_detail::keep<ScrollController>([] { return std::make_unique<ScrollController>(); },
                                              disposeController<ScrollController>);
}

PageController& usePageController(int initialPage) {
  return hooks_detail::keep<PageController>([&] { return std::make_unique<PageController>(initialPage); },
                                            disposeController<PageController>);
}

// Takes two slots, one for the controller and one for the subscription that rebuilds the widget
// when the tab changes. Length and index count only at creation.
TabController& useTabController(int length, int initialIndex) {
  auto& c = hooks_detail::keep<TabController>([&] { return std::make_unique<TabController>(length, initialIndex); },
                                              disposeController<TabController>);
  hooks_detail::rebuildOn(c);
  return c;
}

// Makes no subscription, so the widget does not rebuild as the animation runs unless it also
// listens to the controller.
AnimationController& useAnimationController(Duration duration) {
  return hooks_detail::keep<AnimationController>(
      [&] { return std::make_unique<AnimationController>(AnimationController::Args{.duration = duration}); },
      disposeController<AnimationController>);
}

}  // namespace tess::ui
