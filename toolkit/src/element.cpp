/*
 * Keeps a long-lived tree of elements in step with the short-lived widgets that describe the
 * interface. `setState()` or a changed inherited value marks an element dirty, the build owner
 * queues it, and `buildScope()` rebuilds the queue from the top of the tree down. Each rebuild
 * passes its new widgets to `updateChild()` or `updateChildren()`, which update, move, create or
 * discard child elements. Elements with a global key can change parents during a build, because
 * discarded ones are parked until the build ends. Render elements own nodes in the render tree and
 * queue themselves there when their properties or children change.
 */
#include <tess/toolkit/element.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include <tess/runtime/zone.hpp>
#include <tess/toolkit/directionality.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/render_view.hpp>

#include "render_tree.hpp"

namespace tess::ui {

// ---------------------------------------------------------------------------------------------
// Keys

bool Key::operator==(const Key& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::none: return true;
    // The tag takes part in equality: two string keys with the same text but different type tags
    // are different keys.
    case Kind::string: return std::strcmp(tag_, o.tag_) == 0 && text_ == o.text_;
    case Kind::integer:
    case Kind::object:
    case Kind::unique: return number_ == o.number_;
    case Kind::global: return global_ == o.global_;
  }
  return false;
}

// Leaves out the string tag, so keys that differ only in their tag share a bucket and `operator==`
// tells them apart. Equal keys still hash alike, which the keyed map in `updateChildren()` relies
// on.
std::size_t Key::hash() const {
  std::size_t h = static_cast<std::size_t>(kind_) * 0x9E3779B97F4A7C15ull;
  switch (kind_) {
    case Kind::string: return h ^ std::hash<std::string>()(text_);
    case Kind::global: return h ^ std::hash<const void*>()(global_.get());
    default: return h ^ std::hash<std::intptr_t>()(number_);
  }
}

std::string Key::debugText() const {
  switch (kind_) {
    case Kind::none: return "";
    case Kind::string: return "[<'" + text_ + "'>]";
    case Kind::integer: return "[<" + std::to_string(number_) + ">]";
    case Kind::object: return "[ObjectKey]";
    case Kind::unique: return "[#" + std::to_string(number_) + "]";
    case Kind::global: return "[GlobalKey]";
  }
  return "";
}

// Only the pointer to the tag is stored, so the tag's characters must outlive the key and its
// copies. A string literal does.
Key Key::value(std::string v, const char* typeTag) {
  Key k;
  k.kind_ = Kind::string;
  k.tag_ = typeTag;
  k.text_ = std::move(v);
  return k;
}

Key Key::value(long long v) {
  Key k;
  k.kind_ = Kind::integer;
  k.number_ = static_cast<std::intptr_t>(v);
  return k;
}

// The key holds the address and not the object: it doesn't keep the object alive, and an object
// later created at the same address gives an equal key.
Key Key::object(const void* identity) {
  Key k;
  k.kind_ = Kind::object;
  k.number_ = reinterpret_cast<std::intptr_t>(identity);
  return k;
}

// Two calls give different keys, even from different threads, while copies of one key stay equal.
// A unique key created afresh inside a build therefore matches no old element and forces a new
// one.
Key Key::unique() {
  static std::atomic<std::intptr_t> counter{0};
  Key k;
  k.kind_ = Kind::unique;
  k.number_ = ++counter;
  return k;
}

namespace {
struct KeyHash {
  std::size_t operator()(const Key& k) const { return k.hash(); }
};
}  // namespace

// Copies of the key share this block, and its address is the key's identity. It is also where the
// mounted element registers itself, so a copy of the key finds the same element.
GlobalKeyBase::GlobalKeyBase() {
  kind_ = Kind::global;
  global_ = std::make_shared<GlobalKeyData>();
}

// Null while no element holds the key. An element parked for a move still holds it; `unmount()`
// clears it.
BuildContext* GlobalKeyBase::currentContext() const { return global_->element; }

const Widget* GlobalKeyBase::currentWidget() const {
  return global_->element ? global_->element->widgetPtr().get() : nullptr;
}

StateBase* GlobalKeyBase::currentStateBase() const {
  return global_->element ? global_->element->stateBase() : nullptr;
}

// Decides whether an element may be kept for a new widget. Two widgets without keys have equal
// keys, so for them the exact dynamic type alone decides; a changed key forces a new element and,
// with it, new state.
bool canUpdate(const Widget& a, const Widget& b) { return typeid(a) == typeid(b) && a.key() == b.key(); }

// ---------------------------------------------------------------------------------------------
// BuildContext

Element& BuildContext::self() { return static_cast<Element&>(*this); }
const Element& BuildContext::self() const { return static_cast<const Element&>(*this); }
const Widget& BuildContext::widget() const { return *self().widget_; }
bool BuildContext::mounted() const { return self().mounted_; }
BuildOwner* BuildContext::owner() const { return self().owner_; }

// Gives 0 when there is no render element at or below this one.
int BuildContext::renderNodeId() const {
  auto* r = const_cast<Element&>(self()).nearestRenderDescendant();
  return r ? r->id() : 0;
}

// Searches the element's lookup map for the exact type; a subclass of the requested widget isn't
// found. With `depend` set, the provider also records this element, so a later change of the value
// reaches it.
const Widget* BuildContext::inheritedOfType(std::type_index type, bool depend) {
  Element& me = self();
  if (!me.inherited_) return nullptr;
  for (auto it = me.inherited_->rbegin(); it != me.inherited_->rend(); ++it) {
    if (it->first != type) continue;
    Element* provider = it->second;
    // A provider's own map contains itself, so it can find itself here; it must not become its own
    // dependent.
    if (depend && provider != &me) {
      // Registered once per provider however often a build asks, because `addDependent()` itself
      // doesn't check for duplicates.
      if (std::find(me.dependencies_.begin(), me.dependencies_.end(), provider) == me.dependencies_.end()) {
        me.dependencies_.push_back(provider);
        static_cast<InheritedElement*>(provider)->addDependent(&me);
      }
    }
    return provider->widget_.get();
  }
  return nullptr;
}

// Goes from the parent upwards, skipping elements without state, until the visitor returns false.
void BuildContext::visitAncestorStates(const std::function<bool(StateBase*)>& visitor) {
  for (Element* e = self().parent_; e; e = e->parent_) {
    if (auto* s = e->stateBase()) {
      if (!visitor(s)) return;
    }
  }
}

void BuildContext::visitAncestorWidgets(const std::function<bool(const Widget&)>& visitor) {
  for (Element* e = self().parent_; e; e = e->parent_) {
    if (!visitor(*e->widget_)) return;
  }
}

// ---------------------------------------------------------------------------------------------
// BuildOwner

BuildOwner::BuildOwner() : renderTree_(std::make_unique<RenderTree>()) {}
// Parked elements are unmounted here, in the destructor body, while the render tree still exists:
// render elements remove their nodes from it as they unmount.
BuildOwner::~BuildOwner() {
  building_ = false;
  finalizeInactive();
}

// The flag keeps an element from being queued twice before its turn comes.
void BuildOwner::scheduleBuildFor(Element* e) {
  if (e->inDirtyList_) return;
  e->inDirtyList_ = true;
  dirty_.push_back(e);
  requestFrame();
}

// The entry is nulled and not erased, because `buildScope()` may be walking this very list by
// index.
void BuildOwner::cancelBuildFor(Element* e) {
  if (!e->inDirtyList_) return;
  e->inDirtyList_ = false;
  for (auto& d : dirty_)
    if (d == e) d = nullptr;
}

// A call made while a build is running returns at once; the running loop picks up whatever was
// queued.
void BuildOwner::buildScope() {
  if (building_) return;
  building_ = true;
  // Whatever escapes a rebuild, the next frame must be able to build again.
  struct EndBuilding {
    bool& building;
    ~EndBuilding() { building = false; }
  } endBuilding{building_};
  // Shallow elements go first, since rebuilding a parent often updates or removes its dirty
  // children and so cancels their own turn. Nulled entries sort to the end.
  auto byDepth = [](Element* a, Element* b) {
    if (!a || !b) return a != nullptr && b == nullptr;
    return a->depth_ < b->depth_;
  };
  while (!dirty_.empty()) {
    std::vector<Element*> batch;
    batch.swap(dirty_);
    std::stable_sort(batch.begin(), batch.end(), byDepth);
    // Elements unmounted during this batch cancel themselves in `dirty_`; track them in `batch` too.
    for (std::size_t i = 0; i < batch.size(); ++i) {
      Element* e = batch[i];
      if (!e || !e->inDirtyList_) continue;
      // Cleared before the rebuild, so that an element marked dirty again during it can be queued
      // again.
      e->inDirtyList_ = false;
      // While rebuilding, elements that unmount must be found in this batch.
      std::swap(dirty_, batch);
      // During this call `dirty_` is the batch itself, so new entries are appended to it and run
      // in this same loop, after the sorted ones. With a batch of A and B, if A's rebuild marks C,
      // the order is A, B, C. If the rebuild throws, the remaining entries stay in `dirty_` for
      // the next build.
      e->rebuild();
      std::swap(dirty_, batch);
    }
  }
  building_ = false;
  // Runs after the last batch, so a parked element can be claimed by any rebuild of this scope.
  // The flag is already down, so anything discarded from here on is unmounted directly instead of
  // being parked.
  finalizeInactive();
}

// Takes ownership of a detached element until `retake()` claims it or the build ends. Its state
// stays alive meanwhile.
void BuildOwner::park(std::unique_ptr<Element> element) {
  element->detachForMove();
  inactive_.push_back(std::move(element));
}

// Each round works on a list of its own, so an unmount that parks something more can't disturb the
// iteration; the outer loop then handles the addition.
void BuildOwner::finalizeInactive() {
  while (!inactive_.empty()) {
    auto parked = std::move(inactive_);
    inactive_.clear();
    for (auto& e : parked) e->unmountSubtree();
  }
}

// Hands the element of a global key over to its new place, either from the parked list or straight
// out of its old parent. On null, `inflate()` creates a new element instead, and its `mount()`
// throws if the old one still holds the key.
std::unique_ptr<Element> BuildOwner::retake(Element* element, const Widget& widget, Element* newParent) {
  for (auto it = inactive_.begin(); it != inactive_.end(); ++it) {
    if (it->get() != element) continue;
    auto e = std::move(*it);
    inactive_.erase(it);
    if (canUpdate(*e->widget_, widget)) return e;
    // The key now names a widget of another type: the old element goes for good.
    e->unmountSubtree();
    return nullptr;
  }
  if (!canUpdate(*element->widget_, widget)) return nullptr;
  // Still in the tree at its old place (its old parent has not rebuilt yet): take it from there,
  // unless the new place is inside it.
  if (!building_ || !element->parent_ || element->inactive_) return nullptr;
  for (Element* p = newParent; p; p = p->parent_)
    if (p == element) return nullptr;
  // Must come before `detachForMove()`, which clears the parent link needed to find the render
  // ancestor.
  element->markRenderParentChildrenDirty();
  auto e = element->parent_->releaseChild(*element);
  if (e) e->detachForMove();
  return e;
}

// ---------------------------------------------------------------------------------------------
// Element

Element::~Element() = default;

// The root has no parent to take the owner from, so it is set before mounting.
void Element::mountRoot(BuildOwner* owner, WidgetPtr widget) {
  owner_ = owner;
  widget_ = std::move(widget);
  mount(nullptr);
}

void Element::mount(Element* parent) {
  parent_ = parent;
  if (parent) {
    owner_ = parent->owner_;
    depth_ = parent->depth_ + 1;
    inherited_ = parent->inherited_;
  }
  mounted_ = true;
  // The element shares its parent's map at this point; a provider now replaces it with a copy that
  // includes itself, before any child mounts and inherits it.
  onInheritedLookupMap();
  const Key& key = widget_->key();
  if (key.isGlobal()) {
    if (key.global_->element && key.global_->element != this)
      throw std::logic_error("Duplicate GlobalKey detected in widget tree");
    key.global_->element = this;
    if (owner_) ++owner_->globalKeyed_;
  }
}

void Element::onInheritedLookupMap() {}

// Expects that `canUpdate()` holds between the old and the new widget, so the type and the key
// stay the same.
void Element::update(const WidgetPtr& newWidget) {
  widget_ = newWidget;
  const Key& key = widget_->key();
  if (key.isGlobal()) key.global_->element = this;
}

void Element::markNeedsBuild() {
  if (!mounted_ || dirty_) return;
  if (inactive_) return;  // rebuilt when it is back in the tree
  dirty_ = true;
  owner_->scheduleBuildFor(this);
}

void Element::rebuild() {
  if (!mounted_ || !dirty_) return;
  dirty_ = false;
  performRebuild();
}

// By default a changed dependency means a rebuild; stateful and render elements override this.
void Element::didChangeDependencies() { markNeedsBuild(); }

void Element::visitChildren(const std::function<void(Element&)>&) const {}

// Undoes what `mount()` and the lookups registered. The providers are ancestors and must still be
// alive here, which holds because `unmountSubtree()` goes from the leaves up.
void Element::unmount() {
  for (Element* dep : dependencies_) static_cast<InheritedElement*>(dep)->removeDependent(this);
  dependencies_.clear();
  if (owner_) owner_->cancelBuildFor(this);
  const Key& key = widget_->key();
  // The key is released only if it still names this element, so an element that has since taken
  // the key keeps it.
  if (key.isGlobal() && key.global_->element == this) {
    key.global_->element = nullptr;
    if (owner_) --owner_->globalKeyed_;
  }
  mounted_ = false;
}

// Deactivates the whole subtree from the top down, then unmounts it from the bottom up, so each
// element is deactivated before any in the subtree is unmounted.
void Element::unmountTree() {
  markRenderParentChildrenDirty();
  std::function<void(Element&)> deactivateAll = [&](Element& e) {
    e.deactivate();
    e.visitChildren(deactivateAll);
  };
  deactivateAll(*this);
  unmountSubtree();
}

void Element::unmountSubtree() {
  std::function<void(Element&)> unmountAll = [&](Element& e) {
    e.visitChildren(unmountAll);
    e.unmount();
  };
  unmountAll(*this);
}

std::unique_ptr<Element> Element::releaseChild(Element&) { return nullptr; }

// Cuts a subtree loose without ending it: dependencies and queued rebuilds go, but the elements
// stay mounted and keep their state. `inactive_` makes `markNeedsBuild()` ignore them until
// `attachAfterMove()`. Since they are deactivated here, `finalizeInactive()` only has to unmount
// them.
void Element::detachForMove() {
  std::function<void(Element&)> visit = [&](Element& x) {
    for (Element* dep : x.dependencies_) static_cast<InheritedElement*>(dep)->removeDependent(&x);
    x.dependencies_.clear();
    if (x.owner_) x.owner_->cancelBuildFor(&x);
    x.dirty_ = false;
    x.inactive_ = true;
    x.deactivate();
    x.visitChildren(visit);
  };
  visit(*this);
  parent_ = nullptr;
}

// Walks from the top down because each element takes its depth and lookup map from a parent that
// already has its new ones.
void Element::attachAfterMove(Element* newParent) {
  parent_ = newParent;
  // Collected during the walk and notified after it, once the whole subtree has its new depths and
  // maps.
  std::vector<Element*> all;
  std::function<void(Element&, Element&)> visit = [&](Element& x, Element& p) {
    x.inactive_ = false;
    x.depth_ = p.depth_ + 1;
    x.inherited_ = p.inherited_;
    x.onInheritedLookupMap();
    if (x.isRenderElement()) static_cast<RenderElement&>(x).renewNode();
    x.activate();
    all.push_back(&x);
    x.visitChildren([&](Element& c) { visit(c, x); });
  };
  visit(*this, *newParent);
  // Inherited values may differ at the new place: everything looks them up again.
  for (Element* x : all) x->didChangeDependencies();
  markRenderParentChildrenDirty();
}

// Empties the slot. Outside a build, or when no global key is registered, the subtree is unmounted
// at once; otherwise the parts with global keys are parked first, as a later rebuild may want them
// elsewhere.
void Element::discardChild(std::unique_ptr<Element>& slot) {
  std::unique_ptr<Element> e = std::move(slot);
  if (!e) return;
  if (owner_ && owner_->building_ && owner_->globalKeyed_ > 0) {
    if (e->widget_->key().isGlobal()) {
      e->markRenderParentChildrenDirty();
      owner_->park(std::move(e));
      return;
    }
    // Finds the topmost global-keyed descendants; one nested in another stays inside it and is
    // parked along with it. They are collected before being released, so no child list changes
    // while it is walked.
    std::vector<Element*> keyed;
    std::function<void(Element&)> walk = [&](Element& x) {
      x.visitChildren([&](Element& c) {
        if (c.widget_->key().isGlobal()) keyed.push_back(&c);
        else walk(c);
      });
    };
    walk(*e);
    for (Element* k : keyed) {
      if (auto owned = k->parent_->releaseChild(*k)) owner_->park(std::move(owned));
    }
  }
  e->unmountTree();
}

RenderElement* Element::nearestRenderAncestor() const {
  for (Element* e = parent_; e; e = e->parent_)
    if (e->isRenderElement()) return static_cast<RenderElement*>(e);
  return nullptr;
}

RenderElement* Element::nearestRenderDescendant() {
  if (isRenderElement()) return static_cast<RenderElement*>(this);
  RenderElement* found = nullptr;
  visitChildren([&](Element& c) {
    // The visit can't be stopped early, so this check keeps the first match in child order.
    if (!found) found = c.nearestRenderDescendant();
  });
  return found;
}

void Element::markRenderParentChildrenDirty() {
  if (auto* r = nearestRenderAncestor()) r->markChildrenDirty();
}

std::unique_ptr<Element> Element::inflate(const WidgetPtr& widget) {
  const Key& key = widget->key();
  if (key.isGlobal() && key.global_->element && owner_) {
    // The key's element moves here, state and all.
    if (auto moved = owner_->retake(key.global_->element, *widget, this)) {
      // Attached before the update, because the update may build at once and needs the new parent,
      // depth and inherited values.
      moved->attachAfterMove(this);
      if (moved->widget_ != widget) moved->update(widget);
      return moved;
    }
  }
  // The widget is set before mounting, since `mount()` reads its key and may build from it.
  auto e = widget->createElement();
  e->widget_ = widget;
  e->mount(this);
  return e;
}

// Brings one slot in line with a widget. Null empties it, a compatible widget updates the element
// in place, and anything else replaces it.
void Element::updateChild(std::unique_ptr<Element>& slot, const WidgetPtr& widget) {
  if (!widget) {
    discardChild(slot);
    return;
  }
  if (slot) {
    // The very same widget object means nothing changed, so the whole subtree is skipped. Dirty
    // elements inside it are still rebuilt through their own queue entries.
    if (slot->widget_ == widget) return;
    if (canUpdate(*slot->widget_, *widget)) {
      slot->update(widget);
      return;
    }
    // Discarded before the new child is created, so a global-keyed element inside the old child is
    // parked and can be claimed by the new one.
    discardChild(slot);
  }
  slot = inflate(widget);
}

// Matches old children to new widgets from both ends, then by key in between. With keys, old A B C
// D and new A C E D: A matches as prefix and D as suffix; in the middle C is found by key and
// moves, E is created and B is discarded.
void Element::updateChildren(std::vector<std::unique_ptr<Element>>& old, const WidgetList& widgets) {
  std::vector<std::unique_ptr<Element>> result(widgets.size());
  std::size_t top = 0;
  std::size_t oldBottom = old.size();
  std::size_t newBottom = widgets.size();
  auto matches = [&](std::size_t o, std::size_t n) {
    return old[o] && widgets[n] && canUpdate(*old[o]->widget_, *widgets[n]);
  };
  // Matching prefix.
  while (top < oldBottom && top < newBottom && matches(top, top)) {
    updateChild(old[top], widgets[top]);
    result[top] = std::move(old[top]);
    ++top;
  }
  // Matching suffix (updated after the middle, in order).
  std::size_t oldEnd = oldBottom, newEnd = newBottom;
  // Only counts the matches; these children are updated last, so children are processed in the
  // order of the new list.
  while (oldBottom > top && newBottom > top && matches(oldBottom - 1, newBottom - 1)) {
    --oldBottom;
    --newBottom;
  }
  // Middle: keyed old children can move; unkeyed ones are dropped.
  std::unordered_map<Key, std::size_t, KeyHash> keyed;
  for (std::size_t o = top; o < oldBottom; ++o) {
    if (!old[o]) continue;
    const Key& k = old[o]->widget_->key();
    if (!k.isNull()) {
      keyed.emplace(k, o);
    } else {
      discardChild(old[o]);
    }
  }
  for (std::size_t n = top; n < newBottom; ++n) {
    std::unique_ptr<Element> slot;
    if (widgets[n] && !widgets[n]->key().isNull()) {
      auto it = keyed.find(widgets[n]->key());
      // The old slot is checked again because creating an earlier child may have pulled this
      // element away through its global key.
      if (it != keyed.end() && old[it->second] && canUpdate(*old[it->second]->widget_, *widgets[n])) {
        slot = std::move(old[it->second]);
        // A used key leaves the map, so what remains after the loop is exactly what no new widget
        // claimed.
        keyed.erase(it);
      }
    }
    updateChild(slot, widgets[n]);
    result[n] = std::move(slot);
  }
  for (auto& [k, o] : keyed) discardChild(old[o]);
  // Slots emptied meanwhile by a global key move are handled too: `updateChild()` creates a new
  // element for them.
  for (std::size_t o = oldBottom, n = newBottom; o < oldEnd && n < newEnd; ++o, ++n) {
    updateChild(old[o], widgets[n]);
    result[n] = std::move(old[o]);
  }
  // Null widgets leave empty slots; drop them.
  result.erase(std::remove(result.begin(), result.end(), nullptr), result.end());
  old = std::move(result);
}

// ---------------------------------------------------------------------------------------------
// Component elements

void ComponentElement::visitChildren(const std::function<void(Element&)>& visitor) const {
  if (child_) visitor(*child_);
}

std::unique_ptr<Element> ComponentElement::releaseChild(Element& child) {
  if (child_.get() != &child) return nullptr;
  return std::move(child_);
}

// Builds at once, so mounting an element mounts everything below it before returning.
void ComponentElement::mount(Element* parent) {
  Element::mount(parent);
  performRebuild();
}

void ComponentElement::update(const WidgetPtr& newWidget) {
  Element::update(newWidget);
  // The rebuild happens right here, so a queued one would only repeat the work.
  if (isDirty()) owner_->cancelBuildFor(this);
  dirty_ = false;
  performRebuild();
}

// An exception from the build is reported and shown as an error widget in place of the child.
// `updateChild()` is outside the `try`, so what it throws, such as the duplicate key error, goes
// on to the caller.
void ComponentElement::performRebuild() {
  WidgetPtr built;
  try {
    built = buildChild();
  } catch (const std::exception& e) {
    reportUnhandled(std::current_exception());
    built = ErrorWidget(e.what());
  } catch (...) {
    reportUnhandled(std::current_exception());
    built = ErrorWidget("Error while building a widget");
  }
  updateChild(child_, built);
}

std::unique_ptr<Element> StatelessWidget::createElement() const { return std::make_unique<StatelessElement>(); }

WidgetPtr StatelessElement::buildChild() {
  return static_cast<const StatelessWidget&>(*widgetPtr()).build(*this);
}

// The state belongs to the element and not to the widget, which is why it survives when a new
// widget updates the same element.
std::unique_ptr<Element> StatefulWidget::createElement() const {
  return std::make_unique<StatefulElement>(createState());
}

StatefulElement::StatefulElement(std::unique_ptr<StateBase> state) : state_(std::move(state)) {}
StatefulElement::~StatefulElement() = default;

void StatefulElement::mount(Element* parent) {
  Element::mount(parent);
  // Linked before `initState()`, which may already use the context.
  state_->element_ = this;
  state_->mounted_ = true;
  // A failing initState() is handled like a failing build(): reported, and the element shows the
  // error. Letting it unwind would free a half-mounted subtree that the render tree still holds.
  try {
    state_->initState();
    state_->didChangeDependencies();
  } catch (const std::exception& e) {
    reportUnhandled(std::current_exception());
    initFailed_ = true;
    initError_ = e.what();
  } catch (...) {
    reportUnhandled(std::current_exception());
    initFailed_ = true;
    initError_ = "Error while building a widget";
  }
  performRebuild();
}

// The old widget is held here because `didUpdateWidget()` receives it while the state already sees
// the new one. A `setState()` made in that call is absorbed by the rebuild below.
void StatefulElement::update(const WidgetPtr& newWidget) {
  WidgetPtr old = widget_;
  Element::update(newWidget);
  if (!initFailed_) state_->didUpdateWidget(*old);
  if (isDirty()) owner_->cancelBuildFor(this);
  dirty_ = false;
  performRebuild();
}

WidgetPtr StatefulElement::buildChild() {
  if (initFailed_) return ErrorWidget(initError_);
  // The state's hook is deferred until just before the build, so several changed dependencies in a
  // row lead to one call.
  if (dependenciesChanged_) {
    dependenciesChanged_ = false;
    state_->didChangeDependencies();
  }
  return state_->build(*this);
}

void StatefulElement::didChangeDependencies() {
  dependenciesChanged_ = true;
  markNeedsBuild();
}

void StatefulElement::deactivate() { state_->deactivate(); }

void StatefulElement::activate() { state_->activate(); }

// The element is already unmounted when `dispose()` runs, so a `setState()` there still runs its
// function but queues no rebuild.
void StatefulElement::unmount() {
  Element::unmount();
  state_->dispose();
  state_->mounted_ = false;
}

// The function runs first and the element is marked afterwards; if the function throws, no rebuild
// is requested. A null function just requests the rebuild.
void StateBase::setState(const std::function<void()>& fn) {
  if (!element_ || !mounted_) throw std::logic_error("setState() called on a State that is not mounted");
  if (fn) fn();
  element_->markNeedsBuild();
}

BuildContext& StateBase::context() const {
  if (!element_) throw std::logic_error("State has no context before it is mounted");
  return *element_;
}

const Widget& StateBase::widgetBase() const { return *element_->widgetPtr(); }

namespace {
class StatefulBuilderState : public State<StatefulBuilder> {
 public:
  WidgetPtr build(BuildContext& context) override {
    // The callback refers to this state, so it must not be called once the state is destroyed.
    return widget().builder(context, [this](const std::function<void()>& fn) { setState(fn); });
  }
};
}  // namespace

std::unique_ptr<StateBase> StatefulBuilder::createState() const { return std::make_unique<StatefulBuilderState>(); }

// ---------------------------------------------------------------------------------------------
// Inherited

std::unique_ptr<Element> InheritedWidget::createElement() const { return std::make_unique<InheritedElement>(); }

InheritedElement::~InheritedElement() = default;

// Each provider gets its own copy of the map, so elements outside its subtree don't see its entry.
// An outer entry of the same type is replaced, so the nearest provider wins: with outer entries X
// and Y, a new Y leaves X and the new Y.
void InheritedElement::onInheritedLookupMap() {
  auto map = inherited_ ? std::make_shared<InheritedMap>(*inherited_) : std::make_shared<InheritedMap>();
  std::type_index type = typeid(*widgetPtr());
  map->erase(std::remove_if(map->begin(), map->end(), [&](auto& p) { return p.first == type; }), map->end());
  map->emplace_back(type, this);
  inherited_ = std::move(map);
}

void InheritedElement::addDependent(Element* e) { dependents_.push_back(e); }

void InheritedElement::removeDependent(Element* e) {
  dependents_.erase(std::remove(dependents_.begin(), dependents_.end(), e), dependents_.end());
}

void InheritedElement::update(const WidgetPtr& newWidget) {
  WidgetPtr old = widgetPtr();
  Element::update(newWidget);
  const auto& now = static_cast<const InheritedWidget&>(*newWidget);
  if (now.updateShouldNotify(static_cast<const InheritedWidget&>(*old))) {
    // A copy, so that the list may change while dependents are notified. They are queued
    // individually, which reaches them even when the child widget is the same object and
    // `updateChild()` skips the subtree.
    auto deps = dependents_;
    for (Element* d : deps) d->didChangeDependencies();
  }
  // A queue entry may remain, but `rebuild()` does nothing for an element that isn't dirty.
  dirty_ = false;
  performRebuild();
}

WidgetPtr InheritedElement::buildChild() { return static_cast<const InheritedWidget&>(*widgetPtr()).child; }

void InheritedElement::unmount() {
  dependents_.clear();
  Element::unmount();
}

// ---------------------------------------------------------------------------------------------
// Decorators and render elements

std::unique_ptr<Element> DecoratorWidget::createElement() const { return std::make_unique<DecoratorElement>(); }

void DecoratorElement::update(const WidgetPtr& newWidget) {
  ComponentElement::update(newWidget);
  // A decorator has no node of its own; its effect appears in the description of the render
  // element below it, which therefore has to be made again.
  if (auto* r = nearestRenderDescendant()) r->markPropsDirty();
}

WidgetPtr DecoratorElement::buildChild() { return static_cast<const DecoratorWidget&>(*widgetPtr()).child; }

std::unique_ptr<Element> RenderWidget::createElement() const { return std::make_unique<RenderElement>(); }

RenderElement::~RenderElement() = default;

const RenderWidget& RenderElement::renderWidget() const { return static_cast<const RenderWidget&>(*widgetPtr()); }

void RenderElement::visitChildren(const std::function<void(Element&)>& visitor) const {
  for (auto& c : children_)
    if (c) visitor(*c);
}

// Looks through elements without nodes and stops at the first render element on each path, so the
// result is the direct children in render tree terms, in order.
std::vector<RenderElement*> RenderElement::renderChildren() const {
  std::vector<RenderElement*> out;
  std::function<void(Element&)> collect = [&](Element& e) {
    if (e.isRenderElement())
      out.push_back(static_cast<RenderElement*>(&e));
    else
      e.visitChildren(collect);
  };
  for (auto& c : children_)
    if (c) collect(*c);
  return out;
}

void RenderElement::readTextScale() {
  // Widgets that don't scale text don't look up the media query, so they gain no dependency on it.
  if (!renderWidget().scalesText()) return;
  auto* mq = dependOnInheritedWidgetOfExactType<MediaQuery>();
  textScale_ = mq ? mq->data.textScaleFactor : 1.0;
}

void RenderElement::readDirection() {
  auto* scope = dependOnInheritedWidgetOfExactType<DirectionalityScope>();
  // Without a marked scope the direction stays empty, and `describeNode()` then writes no "dir".
  textDirection_ = scope && scope->marked ? std::optional(scope->textDirection) : std::nullopt;
}

// Reads the inherited values again instead of rebuilding, and queues the node only if one of them
// really changed.
void RenderElement::didChangeDependencies() {
  double before = textScale_;
  auto direction = textDirection_;
  readTextScale();
  readDirection();
  if (before != textScale_ || direction != textDirection_) markPropsDirty();
}

void RenderElement::mount(Element* parent) {
  Element::mount(parent);
  readTextScale();
  readDirection();
  props_ = std::make_unique<nlohmann::json>(nlohmann::json::object());
  id_ = owner_->renderTree().add(this);
  updateChildren(children_, renderWidget().childWidgets());
  // The flags are set without queueing this node; its render ancestor is queued instead, as its
  // list of children has changed.
  propsDirty_ = true;
  childrenDirty_ = true;
  markRenderParentChildrenDirty();
}

void RenderElement::update(const WidgetPtr& newWidget) {
  Element::update(newWidget);
  markPropsDirty();
  auto before = children_.size();
  updateChildren(children_, renderWidget().childWidgets());
  // A node that had no children and still has none doesn't need its child list sent.
  if (before != 0 || !children_.empty()) markChildrenDirty();
}

void RenderElement::performRebuild() {}

std::unique_ptr<Element> RenderElement::releaseChild(Element& child) {
  for (auto& c : children_) {
    if (c.get() != &child) continue;
    // The slot stays (empty) until the next reconciliation: a reconciliation may be running.
    auto out = std::move(c);
    markChildrenDirty();
    return out;
  }
  return nullptr;
}

// Gives a moved element a fresh node id and forgets what was recorded as sent for the old one, so
// its properties and children count as dirty again.
void RenderElement::renewNode() {
  owner_->renderTree().remove(id_);
  id_ = owner_->renderTree().add(this);
  sent_ = false;
  queued_ = false;
  sentChildren_.clear();
  propsDirty_ = true;
  childrenDirty_ = true;
}

void RenderElement::unmount() {
  owner_->renderTree().remove(id_);
  Element::unmount();
}

void RenderElement::markPropsDirty() {
  propsDirty_ = true;
  // Several changes before the next frame share one queue entry; an unmounted element only keeps
  // the flag.
  if (!queued_ && mounted()) {
    queued_ = true;
    owner_->renderTree().queue(this);
    owner_->requestFrame();
  }
}

void RenderElement::markChildrenDirty() {
  childrenDirty_ = true;
  if (!queued_ && mounted()) {
    queued_ = true;
    owner_->renderTree().queue(this);
    owner_->requestFrame();
  }
}

void RenderElement::refreshDescription() { markPropsDirty(); }

// Offers the event to the element's own widget, then to its decorators from the nearest outwards,
// ending at the next render element. The first to return true stops it.
bool RenderElement::dispatch(const UiEvent& event) {
  if (renderWidget().handleEvent(event)) return true;
  for (Element* e = parent(); e && !e->isRenderElement(); e = e->parent()) {
    if (auto* d = dynamic_cast<const DecoratorWidget*>(e->widgetPtr().get())) {
      if (d->handleEvent(event)) return true;
    }
  }
  return false;
}

namespace {
// Scales "fontSize" in a text style, in spans and in an input's styles (14 is the page's default).
void scaleFonts(nlohmann::json& props, double scale) {
  auto scaleStyle = [scale](nlohmann::json& style) {
    // A missing or non-numeric size counts as 14, so a scale of 1.5 gives 21; a size of 20 gives
    // 30.
    double size = style.contains("fontSize") && style["fontSize"].is_number() ? style["fontSize"].get<double>() : 14.0;
    style["fontSize"] = size * scale;
  };
  for (const char* key : {"style", "placeholderStyle"}) {
    // A missing "style" is created, because text at the default size must scale too; a missing
    // "placeholderStyle" is left out.
    if (!props.contains(key) && !(std::string(key) == "style")) continue;
    scaleStyle(props[key]);
  }
  if (auto it = props.find("spans"); it != props.end())
    for (auto& span : *it)
      if (span.contains("style")) scaleStyle(span["style"]);
}
}  // namespace

// Builds the description in layers: the widget itself, its decorators, then text scale and
// direction. Scaling comes after the decorators so that font sizes they set are scaled as well.
NodeDescription describeNode(const RenderElement& e) {
  NodeDescription d;
  e.renderWidget().describe(d);
  std::vector<const DecoratorWidget*> decorators;
  for (Element* p = e.parent(); p && !p->isRenderElement(); p = p->parent()) {
    if (auto* dw = dynamic_cast<const DecoratorWidget*>(p->widgetPtr().get())) decorators.push_back(dw);
  }
  // Outermost first, so the nearest decorator has the last word.
  for (auto it = decorators.rbegin(); it != decorators.rend(); ++it) (*it)->decorate(d);
  if (e.textScale() != 1.0) scaleFonts(d.props, e.textScale());
  if (auto dir = e.textDirection()) d.props["dir"] = *dir == TextDirection::rtl ? "rtl" : "ltr";
  return d;
}

// Takes ownership: the widget must come from `new` and must not already belong to another owner.
std::shared_ptr<const Widget> WidgetPtr::adopt(const Widget* w) { return std::shared_ptr<const Widget>(w); }

}  // namespace tess::ui
