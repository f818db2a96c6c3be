#pragma once
// Widgets, elements, states, keys and build contexts: the core every screen is written against.

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

namespace tess::ui {

class Widget;
class Element;
class StateBase;
class BuildOwner;
class BuildContext;

// ---------------------------------------------------------------------------------------------
// Keys

struct GlobalKeyData {
  Element* element = nullptr;
};

class Key {
 public:
  Key() = default;
  bool isNull() const { return kind_ == Kind::none; }
  bool isGlobal() const { return kind_ == Kind::global; }
  bool operator==(const Key& other) const;
  std::string debugText() const;
  std::size_t hash() const;

  static Key value(std::string v, const char* typeTag = "string");
  static Key value(long long v);
  static Key object(const void* identity);
  static Key unique();

 protected:
  enum class Kind : std::uint8_t { none, string, integer, object, unique, global };
  Kind kind_ = Kind::none;
  const char* tag_ = "";
  std::string text_;
  std::intptr_t number_ = 0;
  std::shared_ptr<GlobalKeyData> global_;
  friend class Element;
};

inline Key ValueKey(std::string v) { return Key::value(std::move(v)); }
inline Key ValueKey(const char* v) { return Key::value(std::string(v)); }
inline Key ValueKey(long long v) { return Key::value(v); }
inline Key ValueKey(int v) { return Key::value(static_cast<long long>(v)); }
inline Key ObjectKey(const void* identity) { return Key::object(identity); }
inline Key UniqueKey() { return Key::unique(); }

// A key that finds its element (and state) from anywhere, as long as the element is mounted.
class GlobalKeyBase : public Key {
 public:
  GlobalKeyBase();
  Element* currentElement() const { return global_->element; }
  BuildContext* currentContext() const;
  const Widget* currentWidget() const;
  StateBase* currentStateBase() const;
};

template <class S = StateBase>
class GlobalKey : public GlobalKeyBase {
 public:
  S* currentState() const { return dynamic_cast<S*>(currentStateBase()); }
};

// ---------------------------------------------------------------------------------------------
// Widgets: immutable descriptions. Held through WidgetPtr, which any widget value converts to, so
// `Column({.children = {Text("a"), Text("b")}})` reads as the widget tree it describes.

class Widget {
 public:
  explicit Widget(Key key = {}) : key_(std::move(key)) {}
  virtual ~Widget() = default;
  const Key& key() const { return key_; }
  virtual std::unique_ptr<Element> createElement() const = 0;

 protected:
  Widget(const Widget&) = default;
  Widget(Widget&&) = default;
  Widget& operator=(const Widget&) = default;
  Widget& operator=(Widget&&) = default;

 private:
  Key key_;
};

class WidgetPtr {
 public:
  WidgetPtr() = default;
  WidgetPtr(std::nullptr_t) {}
  WidgetPtr(std::shared_ptr<const Widget> p) : p_(std::move(p)) {}
  // Owned through the base class (its destructor is virtual), so every widget type shares one
  // shared_ptr control block type instead of instantiating one per type in every unit.
  template <class W>
    requires std::derived_from<std::remove_cvref_t<W>, Widget>
  WidgetPtr(W&& w) : WidgetPtr(adopt(new std::remove_cvref_t<W>(std::forward<W>(w)))) {}

  const Widget* get() const { return p_.get(); }
  const Widget* operator->() const { return p_.get(); }
  const Widget& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const WidgetPtr& o) const { return p_ == o.p_; }
  const std::shared_ptr<const Widget>& shared() const { return p_; }

 private:
  static std::shared_ptr<const Widget> adopt(const Widget* w);
  std::shared_ptr<const Widget> p_;
};

using WidgetList = std::vector<WidgetPtr>;

// Whether an element built for `oldWidget` can take `newWidget`: same type and equal keys.
bool canUpdate(const Widget& oldWidget, const Widget& newWidget);

// ---------------------------------------------------------------------------------------------
// Build contexts (elements seen from widget code).

class BuildContext {
 public:
  virtual ~BuildContext() = default;
  const Widget& widget() const;
  bool mounted() const;
  BuildOwner* owner() const;

  // Inherited widgets: the nearest ancestor of exactly this type. `depend` registers this context
  // for rebuilds when that widget changes and its updateShouldNotify says so.
  template <class T>
  const T* dependOnInheritedWidgetOfExactType() {
    return static_cast<const T*>(inheritedOfType(typeid(T), true));
  }
  template <class T>
  const T* getInheritedWidgetOfExactType() {
    return static_cast<const T*>(inheritedOfType(typeid(T), false));
  }
  template <class S>
  S* findAncestorStateOfType() {
    S* found = nullptr;
    visitAncestorStates([&](StateBase* s) {
      found = dynamic_cast<S*>(s);
      return found == nullptr;
    });
    return found;
  }
  template <class S>
  S* findRootAncestorStateOfType() {
    S* found = nullptr;
    visitAncestorStates([&](StateBase* s) {
      if (auto* c = dynamic_cast<S*>(s)) found = c;
      return true;
    });
    return found;
  }
  template <class W>
  const W* findAncestorWidgetOfExactType() {
    const W* found = nullptr;
    visitAncestorWidgets([&](const Widget& w) {
      if (typeid(w) == typeid(W)) found = static_cast<const W*>(&w);
      return found == nullptr;
    });
    return found;
  }

  // The node id of the nearest render node at or below this context (0 when none).
  int renderNodeId() const;

 protected:
  const Widget* inheritedOfType(std::type_index type, bool depend);
  void visitAncestorStates(const std::function<bool(StateBase*)>& visitor);
  void visitAncestorWidgets(const std::function<bool(const Widget&)>& visitor);

 private:
  Element& self();
  const Element& self() const;
};

// ---------------------------------------------------------------------------------------------
// Stateless and stateful widgets.

class StatelessWidget : public Widget {
 public:
  using Widget::Widget;
  virtual WidgetPtr build(BuildContext& context) const = 0;
  std::unique_ptr<Element> createElement() const override;
};

class StatefulWidget : public Widget {
 public:
  using Widget::Widget;
  virtual std::unique_ptr<StateBase> createState() const = 0;
  std::unique_ptr<Element> createElement() const override;
};

class StatefulElement;

class StateBase {
 public:
  virtual ~StateBase() = default;
  virtual void initState() {}
  virtual void didChangeDependencies() {}
  virtual void didUpdateWidget(const Widget& /*oldWidget*/) {}
  virtual WidgetPtr build(BuildContext& context) = 0;
  virtual void deactivate() {}
  virtual void activate() {}
  virtual void dispose() {}

  // Runs `fn` and schedules a rebuild. Calling it after dispose is a programming error (throws).
  void setState(const std::function<void()>& fn = {});
  bool mounted() const { return element_ != nullptr && mounted_; }
  BuildContext& context() const;
  const Widget& widgetBase() const;

 private:
  friend class StatefulElement;
  StatefulElement* element_ = nullptr;
  bool mounted_ = false;
};

template <class W>
class State : public StateBase {
 public:
  const W& widget() const { return static_cast<const W&>(widgetBase()); }
  void didUpdateWidget(const Widget& oldWidget) final { didUpdate(static_cast<const W&>(oldWidget)); }
  // Called with the previous widget when the parent rebuilt with a new one of the same type/key.
  virtual void didUpdate(const W& /*oldWidget*/) {}
};

// ---------------------------------------------------------------------------------------------
// Inherited widgets.

class InheritedWidget : public Widget {
 public:
  explicit InheritedWidget(WidgetPtr child, Key key = {}) : Widget(std::move(key)), child(std::move(child)) {}
  // Whether dependents rebuild when this widget replaces `oldWidget`.
  virtual bool updateShouldNotify(const InheritedWidget& oldWidget) const = 0;
  std::unique_ptr<Element> createElement() const override;
  WidgetPtr child;
};

// A widget whose build is a function (handy for tests and small adaptors).
class Builder : public StatelessWidget {
 public:
  explicit Builder(std::function<WidgetPtr(BuildContext&)> builder, Key key = {})
      : StatelessWidget(std::move(key)), builder(std::move(builder)) {}
  WidgetPtr build(BuildContext& context) const override { return builder(context); }
  std::function<WidgetPtr(BuildContext&)> builder;
};

class StatefulBuilder : public StatefulWidget {
 public:
  using SetState = std::function<void(const std::function<void()>&)>;
  explicit StatefulBuilder(std::function<WidgetPtr(BuildContext&, const SetState&)> builder, Key key = {})
      : StatefulWidget(std::move(key)), builder(std::move(builder)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::function<WidgetPtr(BuildContext&, const SetState&)> builder;
};

}  // namespace tess::ui
