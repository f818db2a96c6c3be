/*
 * Holds the text and focus models and the input widgets that exchange properties and events with
 * the page. A TextFieldState turns its controller and focus node into an InputNode at each build;
 * page events come back through the node's callback, change the controller or focus, and their
 * notifications cause the next build. Focus nodes form a parent chain along which key events
 * climb, and one pointer per thread names the node that has focus. Switch and Slider keep no
 * state: they report a new value to their callbacks.
 */
#include <tess/toolkit/input.hpp>

#include <tess/toolkit/node.hpp>

#include "field_state.hpp"
#include "json_style.hpp"

namespace tess::ui {

using nlohmann::json;

void TextEditingController::setText(const std::string& text) {
  setValue(text, TextSelection::collapsed(static_cast<int>(text.size())));
}

void TextEditingController::setSelection(TextSelection selection) {
  if (selection == selection_) return;
  selection_ = selection;
  notifyListeners();
}

// Text and selection change together under one notification, so listeners don't see the new text
// with the old selection. Equal values notify nobody, which also ends the loop when a listener
// writes the same value back.
void TextEditingController::setValue(const std::string& text, TextSelection selection) {
  if (text == text_ && selection == selection_) return;
  text_ = text;
  selection_ = selection;
  notifyListeners();
}

namespace {
// The focused node of this thread. setFocused() keeps it in step with the nodes' focused_ flags.
thread_local FocusNode* primary = nullptr;
}

FocusNode::~FocusNode() {
  if (primary == this) primary = nullptr;
  // The children are not owned; they lose their parent pointer so that a later key event doesn't
  // climb into a destroyed node.
  for (FocusNode* c : children_) c->parent_ = nullptr;
  setParent(nullptr);
}

// Leaves the old parent's list before joining the new one, so a node stands in one children_ list
// at most. Null just detaches it.
void FocusNode::setParent(FocusNode* parent) {
  if (parent == parent_ || parent == this) return;
  if (parent_) {
    auto& v = parent_->children_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  parent_ = parent;
  if (parent_) parent_->children_.push_back(this);
}

// Starts at the focused node and climbs through the parents until a handler returns handled. Nodes
// without a handler are passed over, and with no focused node the result is false.
bool FocusNode::dispatchKeyEvent(const KeyEvent& event) {
  for (FocusNode* n = primary; n; n = n->parent_) {
    if (!n->onKeyEvent) continue;
    auto handler = n->onKeyEvent;  // the handler may replace itself
    if (handler(*n, event) == KeyEventResult::handled) return true;
  }
  return false;
}

// Ties a focus node, the caller's or one made on demand, to the place of its Focus widget in the
// tree. attach() and detach() come in pairs, so that parent, key handler and listener follow the
// node when the widget names another.
class FocusState : public State<Focus> {
 public:
  void initState() override {
    attach();
    if (widget().args.autofocus) node().requestFocus();
  }
  void didUpdate(const Focus& old) override {
    if (old.args.focusNode != widget().args.focusNode) {
      // Judged by the old args, since widget() already returns the new ones: the old node's
      // handler is cleared if the old widget had set one.
      detach(old.args.onKeyEvent != nullptr);
      attach();
    } else if (widget().args.onKeyEvent) {
      node().onKeyEvent = widget().args.onKeyEvent;
    }
  }
  void dispose() override {
    detach(widget().args.onKeyEvent != nullptr);
    if (ownNode_ && ownNode_->hasFocus()) ownNode_->unfocus();
  }
  WidgetPtr build(BuildContext&) override { return widget().args.child; }
  FocusNode& node() {
    if (widget().args.focusNode) return *widget().args.focusNode;
    if (!ownNode_) ownNode_ = std::make_unique<FocusNode>();
    return *ownNode_;
  }

 private:
  void attach() {
    FocusNode& n = node();
    attached_ = &n;
    attachedAlive_ = n.aliveToken();
    n.setParent(Focus::maybeOf(context()));
    if (widget().args.onKeyEvent) n.onKeyEvent = widget().args.onKeyEvent;
    // The starting point for the listener below, which calls onFocusChange when the value differs
    // from it. initState() attaches before it asks for autofocus, so that gain of focus is
    // reported too.
    hadFocus_ = n.hasFocus();
    listener_ = ListenerHandle(n, [this] {
      bool now = node().hasFocus();
      if (now == hadFocus_) return;
      hadFocus_ = now;
      if (auto cb = widget().args.onFocusChange) cb(now);
    });
  }
  // Takes the node out of the chain (the caller's node may already be gone); drops the handler
  // this widget gave it.
  void detach(bool setHandler) {
    listener_.remove();
    FocusNode* n = attached_;
    // Read before attachedAlive_ is reset; without it, a caller's node destroyed earlier would be
    // written to below.
    bool alive = attachedAlive_ && *attachedAlive_;
    attached_ = nullptr;
    attachedAlive_.reset();
    if (!n || !alive) return;
    n->setParent(nullptr);
    if (setHandler) n->onKeyEvent = nullptr;
  }
  std::unique_ptr<FocusNode> ownNode_;
  FocusNode* attached_ = nullptr;
  std::shared_ptr<const bool> attachedAlive_;
  ListenerHandle listener_;
  bool hadFocus_ = false;
};

std::unique_ptr<StateBase> Focus::createState() const { return std::make_unique<FocusState>(); }

FocusNode* Focus::maybeOf(BuildContext& context) {
  auto* s = context.findAncestorStateOfType<FocusState>();
  // node() creates the ancestor's own node if need be, so a descendant finds a parent even before
  // that node was otherwise used.
  return s ? &s->node() : nullptr;
}

FocusNode* FocusNode::primaryFocus() { return primary; }

void FocusNode::requestFocus() {
  // The old node lets go first, so its listeners hear of the loss before this node's listeners
  // hear of the gain.
  if (primary && primary != this) primary->setFocused(false);
  primary = this;
  setFocused(true);
}

void FocusNode::unfocus() {
  if (primary == this) primary = nullptr;
  setFocused(false);
}

// Both the page's focus events and requestFocus() end here. The flag and the thread's primary
// pointer are settled before listeners run, so a listener that asks for the primary focus gets the
// new state; setting the same value again notifies nobody.
void FocusNode::setFocused(bool focused) {
  if (focused_ == focused) return;
  focused_ = focused;
  if (focused) {
    if (primary && primary != this) primary->setFocused(false);
    primary = this;
  } else if (primary == this) {
    primary = nullptr;
  }
  notifyListeners();
}

namespace {

// Cuts UTF-8 text to at most `max` code points.
std::string truncateCodePoints(const std::string& s, int max) {
  int count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a code point, all others start one. The cut falls before
    // the start of the first code point too many, so no character is split: "aéb" with max 2 keeps
    // the three bytes of "aé".
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == max) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}

// One build's snapshot of a text field. describe() leaves out most settings that have their
// default value, and handleEvent() hands page events to the state through onEvent.
struct InputNode : RenderWidget {
  TextFieldArgs args;
  std::string value;
  TextSelection selection;
  bool focused = false;
  std::function<void(const UiEvent&)> onEvent;

  const char* nodeType() const override { return "input"; }
  bool scalesText() const override { return true; }
  void describe(NodeDescription& out) const override {
    // These tables are indexed by the enums' integer values, so their order must follow the enums,
    // and a new enumerator needs an entry here.
    static const char* keyboards[] = {"text", "email", "number", "url", "multiline"};
    static const char* actions[] = {"done", "search", "next", "send", "done"};
    static const char* caps[] = {"none", "words", "sentences", "characters"};
    json& p = out.props;
    p["value"] = value;
    if (selection.isValid()) p["selection"] = {selection.baseOffset, selection.extentOffset};
    if (!args.decoration.hintText.empty()) p["placeholder"] = args.decoration.hintText;
    if (args.decoration.hintStyle) p["placeholderStyle"] = toJson(*args.decoration.hintStyle);
    if (args.style) p["style"] = toJson(*args.style);
    if (args.textAlign) p["align"] = toJson(*args.textAlign);
    // Every value but 1 makes the field multiline; zero or less means no upper limit, so no
    // maxLines is sent.
    if (args.maxLines != 1) {
      p["multiline"] = true;
      if (args.maxLines > 0) p["maxLines"] = args.maxLines;
    }
    if (args.minLines) p["minLines"] = *args.minLines;
    if (args.obscureText) p["obscure"] = true;
    if (!args.enabled) p["enabled"] = false;
    if (args.readOnly) p["readOnly"] = true;
    p["keyboard"] = keyboards[int(args.keyboardType)];
    p["action"] = actions[int(args.textInputAction)];
    if (args.autofocus) p["autofocus"] = true;
    if (focused) p["focused"] = true;
    if (args.textCapitalization != TextCapitalization::none) p["capitalization"] = caps[int(args.textCapitalization)];
    if (args.maxLength) p["maxLength"] = *args.maxLength;
    if (!args.autofillHints.empty()) p["autofill"] = args.autofillHints;
    if (!args.autocorrect) p["autocorrect"] = false;
    if (!args.enableSuggestions) p["suggestions"] = false;
    for (const char* e : {"change", "submit", "focus", "blur", "tap"}) out.addEvent(e);
  }
  bool handleEvent(const UiEvent& e) const override {
    if (!onEvent) return false;
    onEvent(e);
    return true;
  }
};

}  // namespace

// The live side of a text field: it reads the controller and focus for each build and applies page
// events to them. The base class listens to both, so a change made in code and one typed in the
// page lead to the same rebuild.
class TextFieldState : public FieldState<TextField, TextEditingController> {
 public:
  WidgetPtr build(BuildContext&) override {
    InputNode node;
    node.args = widget().args;
    node.value = controller().text();
    node.selection = controller().selection();
    node.focused = focus().hasFocus();
    node.onEvent = [this](const UiEvent& e) { onEvent(e); };
    return node;
  }

 private:
  // Never null, because controller() makes one when the caller gave none.
  TextEditingController* listenedController() override { return &controller(); }
  TextEditingController& controller() {
    if (widget().args.controller) return *widget().args.controller;
    if (!ownController_) ownController_ = std::make_unique<TextEditingController>();
    return *ownController_;
  }

  void onEvent(const UiEvent& e) {
    const auto& a = widget().args;
    if (e.name == "change") {
      if (!a.enabled || a.readOnly) return;
      std::string value = e.text("value");
      if (a.maxLength) value = truncateCodePoints(value, *a.maxLength);
      // Offsets count bytes, so the default caret stands after the last byte of the text.
      TextSelection sel = TextSelection::collapsed(static_cast<int>(value.size()));
      // Some inputs (e-mail, number) have no caret position in the page: their selection is null.
      if (auto it = e.data.find("selection"); it != e.data.end() && it->is_array() && it->size() == 2 &&
                                              (*it)[0].is_number_integer() && (*it)[1].is_number_integer())
        sel = {(*it)[0].get<int>(), (*it)[1].get<int>()};
      // The comparison and the copy of the callback come before setValue(), whose listeners may
      // already act on the new text. A move of the caret alone updates the controller but doesn't
      // reach onChanged.
      bool changed = value != controller().text();
      auto onChanged = a.onChanged;
      controller().setValue(value, sel);
      if (changed && onChanged) onChanged(value);
    } else if (e.name == "submit") {
      // Callbacks and text are taken first, because onEditingComplete may clear the controller or
      // change the widget; onSubmitted still gets the text as it was submitted.
      auto onSubmitted = a.onSubmitted;
      auto onEditingComplete = a.onEditingComplete;
      std::string text = controller().text();
      // A given onEditingComplete takes the place of the default, which gives up focus unless the
      // action is newline or next.
      if (onEditingComplete) onEditingComplete();
      else if (a.textInputAction != TextInputAction::newline && a.textInputAction != TextInputAction::next)
        focus().unfocus();
      if (onSubmitted) onSubmitted(text);
    } else if (e.name == "focus") {
      setFocusedByPage(focus(), true);
    } else if (e.name == "blur") {
      setFocusedByPage(focus(), false);
    } else if (e.name == "tap") {
      if (a.onTap) a.onTap();
    }
  }

  std::unique_ptr<TextEditingController> ownController_;
};

std::unique_ptr<StateBase> TextField::createState() const { return std::make_unique<TextFieldState>(); }

void Switch::describe(NodeDescription& out) const {
  out.props["kind"] = kind();
  out.props["value"] = args.value;
  if (!args.onChanged) out.props["enabled"] = false;
  if (args.activeColor) out.props["activeColor"] = args.activeColor->css();
  if (args.inactiveColor) out.props["inactiveColor"] = args.inactiveColor->css();
  if (args.onChanged) out.addEvent("toggle");
}

bool Switch::handleEvent(const UiEvent& e) const {
  if (e.name != "toggle" || !args.onChanged) return false;
  // An event without a value counts as a flip of the current one.
  args.onChanged(e.flag("value", !args.value));
  return true;
}

void Slider::describe(NodeDescription& out) const {
  out.props["value"] = args.value;
  out.props["min"] = args.min;
  out.props["max"] = args.max;
  if (args.divisions) out.props["divisions"] = *args.divisions;
  if (!args.onChanged) out.props["enabled"] = false;
  if (args.activeColor) out.props["activeColor"] = args.activeColor->css();
  if (args.inactiveColor) out.props["inactiveColor"] = args.inactiveColor->css();
  if (args.onChanged) {
    out.addEvent("slide");
    out.addEvent("dragEnd");
  }
}

bool Slider::handleEvent(const UiEvent& e) const {
  if (!args.onChanged) return false;
  double v = std::clamp(e.number("value", args.value), args.min, args.max);
  if (args.divisions && *args.divisions > 0) {
    // Snaps to the nearest division, counted from min: with min 0, max 10 and 4 divisions the step
    // is 2.5, and 6 becomes round(2.4) * 2.5 = 5. Zero divisions skip this and so avoid a division
    // by zero.
    double step = (args.max - args.min) / *args.divisions;
    v = args.min + std::round((v - args.min) / step) * step;
  }
  if (e.name == "slide") {
    args.onChanged(v);
    return true;
  }
  // Counts as handled even without an onChangeEnd callback.
  if (e.name == "dragEnd") {
    if (args.onChangeEnd) args.onChangeEnd(v);
    return true;
  }
  return false;
}

void CircularProgressIndicator::describe(NodeDescription& out) const {
  out.props["kind"] = kind();
  // Without a value the property is left out, which keeps "no value" distinct from 0.
  if (args.value) out.props["value"] = std::clamp(*args.value, 0.0, 1.0);
  if (args.color) out.props["color"] = args.color->css();
  if (args.backgroundColor) out.props["trackColor"] = args.backgroundColor->css();
  if (args.strokeWidth) out.props["strokeWidth"] = *args.strokeWidth;
}

}  // namespace tess::ui
