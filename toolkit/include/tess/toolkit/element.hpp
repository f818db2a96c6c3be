#pragma once
// Elements (the mounted instances of widgets), the build owner, and the widget kinds that become
// render nodes. Screen code rarely needs this header; primitives and the tester do.

#include <optional>

#include <nlohmann/json_fwd.hpp>

#include <tess/toolkit/style.hpp>
#include <tess/toolkit/widget.hpp>

namespace tess::ui {

class RenderTree;
class RenderElement;
struct NodeDescription;
struct UiEvent;

class BuildOwner {
 public:
  BuildOwner();
  ~BuildOwner();
  BuildOwner(const BuildOwner&) = delete;
  BuildOwner& operator=(const BuildOwner&) = delete;

  void scheduleBuildFor(Element* element);
  void cancelBuildFor(Element* element);
  // Rebuilds every dirty element, shallowest first, until none is left.
  void buildScope();
  bool hasDirtyElements() const { return !dirty_.empty(); }

  // Called whenever something needs a frame (a dirty element, a ticker, a post-frame callback).
  std::function<void()> onNeedsFrame;
  void requestFrame() {
    if (onNeedsFrame) onNeedsFrame();
  }
  RenderTree& renderTree() { return *renderTree_; }
  bool isBuilding() const { return building_; }

 private:
  friend class Element;
  // A globally keyed element dropped by its parent during a build waits here: another parent may
  // take it up (with its state) before the build ends; what is left is unmounted then.
  std::unique_ptr<Element> retake(Element* element, const Widget& widget, Element* newParent);
  void park(std::unique_ptr<Element> element);
  void finalizeInactive();

  std::vector<Element*> dirty_;
  bool building_ = false;
  std::unique_ptr<RenderTree> renderTree_;
  std::vector<std::unique_ptr<Element>> inactive_;
  int globalKeyed_ = 0;  // mounted elements that carry a global key
};

class Element : public BuildContext {
 public:
  Element() = default;
  ~Element() override;
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  const WidgetPtr& widgetPtr() const { return widget_; }
  Element* parent() const { return parent_; }
  int depth() const { return depth_; }
  bool isMounted() const { return mounted_; }
  bool isDirty() const { return dirty_; }
  BuildOwner* buildOwner() const { return owner_; }

  // Mounts the root of a tree under an owner.
  void mountRoot(BuildOwner* owner, WidgetPtr widget);
  void markNeedsBuild();
  void rebuild();

  virtual void visitChildren(const std::function<void(Element&)>& visitor) const;
  virtual bool isRenderElement() const { return false; }
  virtual StateBase* stateBase() const { return nullptr; }
  // Called when an inherited widget this element depends on changed.
  virtual void didChangeDependencies();
  // Unmounts the whole tree below and including this element (states are deactivated, then disposed).
  void unmountTree();

  RenderElement* nearestRenderAncestor() const;
  RenderElement* nearestRenderDescendant();

 protected:
  virtual void mount(Element* parent);
  virtual void update(const WidgetPtr& newWidget);
  virtual void performRebuild() {}
  virtual void deactivate() {}
  // The element (taken out of the tree by a move of its global key) is back in the tree.
  virtual void activate() {}
  virtual void unmount();
  // Gives up a child (moving to another parent with its global key); null when it is not a child.
  virtual std::unique_ptr<Element> releaseChild(Element& child);
  virtual void onInheritedLookupMap();

  // Reconciles one child slot with a new widget (null removes it).
  void updateChild(std::unique_ptr<Element>& slot, const WidgetPtr& widget);
  // Keyed reconciliation of a child list: elements follow their keys; unkeyed ones match in order.
  void updateChildren(std::vector<std::unique_ptr<Element>>& children, const WidgetList& widgets);
  std::unique_ptr<Element> inflate(const WidgetPtr& widget);
  // Drops a child subtree: unmounts it, keeping globally keyed elements in it for a move.
  void discardChild(std::unique_ptr<Element>& slot);

  void markRenderParentChildrenDirty();

 private:
  friend class BuildContext;
  friend class BuildOwner;
  friend class InheritedElement;
  friend class StatefulElement;

 protected:
  WidgetPtr widget_;
  Element* parent_ = nullptr;
  BuildOwner* owner_ = nullptr;
  int depth_ = 0;
  bool mounted_ = false;
  bool dirty_ = false;
  bool inDirtyList_ = false;
  bool inactive_ = false;  // out of the tree while its global key moves

 private:
  void detachForMove();
  void attachAfterMove(Element* newParent);
  void unmountSubtree();

 protected:
  using InheritedMap = std::vector<std::pair<std::type_index, Element*>>;
  std::shared_ptr<const InheritedMap> inherited_;
  std::vector<Element*> dependencies_;
};

// An element with (at most) one child produced by build().
class ComponentElement : public Element {
 public:
  void visitChildren(const std::function<void(Element&)>& visitor) const override;
  Element* child() const { return child_.get(); }

 protected:
  void mount(Element* parent) override;
  void update(const WidgetPtr& newWidget) override;
  void performRebuild() override;
  std::unique_ptr<Element> releaseChild(Element& child) override;
  virtual WidgetPtr buildChild() = 0;
  std::unique_ptr<Element> child_;
};

class StatelessElement : public ComponentElement {
 protected:
  WidgetPtr buildChild() override;
};

class StatefulElement : public ComponentElement {
 public:
  explicit StatefulElement(std::unique_ptr<StateBase> state);
  ~StatefulElement() override;
  StateBase* stateBase() const override { return state_.get(); }
  void didChangeDependencies() override;

 protected:
  void mount(Element* parent) override;
  void update(const WidgetPtr& newWidget) override;
  WidgetPtr buildChild() override;
  void deactivate() override;
  void activate() override;
  void unmount() override;

 private:
  std::unique_ptr<StateBase> state_;
  bool dependenciesChanged_ = false;
  // Set when initState() failed: the state is not usable and the element shows the error instead.
  bool initFailed_ = false;
  std::string initError_;
};

class InheritedElement : public ComponentElement {
 public:
  ~InheritedElement() override;
  void addDependent(Element* e);
  void removeDependent(Element* e);

 protected:
  void update(const WidgetPtr& newWidget) override;
  WidgetPtr buildChild() override;
  void onInheritedLookupMap() override;
  void unmount() override;

 private:
  std::vector<Element*> dependents_;
};

// ---------------------------------------------------------------------------------------------
// Widgets that become render nodes.

class RenderWidget : public Widget {
 public:
  using Widget::Widget;
  // The node type of the render protocol ("box", "flex", "text", ...).
  virtual const char* nodeType() const = 0;
  // Props and events of the node.
  virtual void describe(NodeDescription& out) const = 0;
  virtual WidgetList childWidgets() const { return {}; }
  // An event from the page for this node; true when handled.
  virtual bool handleEvent(const UiEvent& /*event*/) const { return false; }
  // Nodes with text get font sizes scaled by the MediaQuery's text scale (the page does not scale).
  virtual bool scalesText() const { return false; }
  std::unique_ptr<Element> createElement() const override;
};

// A widget that adds props or events to the nearest render node below it (flex shares,
// positions, gesture handlers) without a node of its own.
class DecoratorWidget : public Widget {
 public:
  explicit DecoratorWidget(WidgetPtr child, Key key = {}) : Widget(std::move(key)), child(std::move(child)) {}
  virtual void decorate(NodeDescription& out) const = 0;
  virtual bool handleEvent(const UiEvent& /*event*/) const { return false; }
  std::unique_ptr<Element> createElement() const override;
  WidgetPtr child;
};

class DecoratorElement : public ComponentElement {
 protected:
  void update(const WidgetPtr& newWidget) override;
  WidgetPtr buildChild() override;
};

class RenderElement : public Element {
 public:
  ~RenderElement() override;
  bool isRenderElement() const override { return true; }
  void visitChildren(const std::function<void(Element&)>& visitor) const override;
  int id() const { return id_; }
  const RenderWidget& renderWidget() const;
  // Render nodes directly below this one (through component elements).
  std::vector<RenderElement*> renderChildren() const;
  // Recomputes the node's props and events (own and from decorators above it).
  void refreshDescription();
  void markPropsDirty();
  void markChildrenDirty();
  // Dispatches a page event to the node and then to the decorators above it.
  bool dispatch(const UiEvent& event);
  void didChangeDependencies() override;
  double textScale() const { return textScale_; }
  // The direction the node states on the page (only under a right-to-left part of the tree).
  std::optional<TextDirection> textDirection() const { return textDirection_; }

  const nlohmann::json& props() const { return *props_; }
  const std::vector<std::string>& events() const { return events_; }

 protected:
  void mount(Element* parent) override;
  void update(const WidgetPtr& newWidget) override;
  void performRebuild() override;
  void unmount() override;
  std::unique_ptr<Element> releaseChild(Element& child) override;

 private:
  friend class RenderTree;
  friend class Element;
  // A new node id (and a fresh send) for a node that moved to another parent.
  void renewNode();
  int id_ = 0;
  std::unique_ptr<nlohmann::json> props_;
  std::vector<std::string> events_;
  std::vector<int> sentChildren_;
  std::vector<std::unique_ptr<Element>> children_;
  void readTextScale();
  void readDirection();
  double textScale_ = 1;
  std::optional<TextDirection> textDirection_;
  bool sent_ = false;
  bool propsDirty_ = false;
  bool childrenDirty_ = false;
  bool queued_ = false;
};

}  // namespace tess::ui
