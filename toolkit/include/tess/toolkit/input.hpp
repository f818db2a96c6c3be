#pragma once
// Text input, focus, toggles, sliders and progress indicators.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/foundation.hpp>

namespace tess::ui {

struct TextSelection {
  int baseOffset = -1;
  int extentOffset = -1;
  static TextSelection collapsed(int offset) { return {offset, offset}; }
  bool isValid() const { return baseOffset >= 0 && extentOffset >= 0; }
  bool operator==(const TextSelection&) const = default;
};

class TextEditingController : public ChangeNotifier {
 public:
  explicit TextEditingController(std::string text = "") : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  // Sets the text and puts the cursor at its end.
  void setText(const std::string& text);
  const TextSelection& selection() const { return selection_; }
  void setSelection(TextSelection selection);
  // Text and selection at once (one notification).
  void setValue(const std::string& text, TextSelection selection);
  void clear() { setText(""); }

 private:
  std::string text_;
  TextSelection selection_;
};

// A hardware key of the page's keyboard ("keydown"/"keyup"). `key` is the character or the key's
// name ("a", "Enter", "Escape", "ArrowUp"), `code` the physical key ("KeyA", "Enter").
struct KeyEvent {
  enum class Type { down, up };
  Type type = Type::down;
  std::string key;
  std::string code;
  bool shift = false, ctrl = false, meta = false, alt = false;
  bool repeat = false;  // held down (a repeated keydown)
  bool isDown() const { return type == Type::down; }
};

enum class KeyEventResult { handled, ignored };

class FocusNode : public ChangeNotifier {
 public:
  ~FocusNode() override;
  bool hasFocus() const { return focused_; }
  // Takes the focus (from whichever node has it).
  void requestFocus();
  void unfocus();
  // The node with the focus, if any.
  static FocusNode* primaryFocus();

  // Keys reach the focused node first, then the nodes of the Focus widgets around it, innermost
  // first, until one handles them.
  std::function<KeyEventResult(FocusNode&, const KeyEvent&)> onKeyEvent;
  // The node of the enclosing Focus widget (set while this node's widget is mounted).
  FocusNode* parent() const { return parent_; }
  // Sends a key along the chain from the focused node; false when nobody handled it.
  static bool dispatchKeyEvent(const KeyEvent& event);

 private:
  friend class FieldStateBase;
  friend class FocusState;
  void setFocused(bool focused);
  void setParent(FocusNode* parent);
  bool focused_ = false;
  FocusNode* parent_ = nullptr;
  std::vector<FocusNode*> children_;
};

// Gives its subtree a focus node: keys go to onKeyEvent while this node or a node below it has the
// focus; onFocusChange hears when this node gains or loses it.
class Focus : public StatefulWidget {
 public:
  struct Args {
    Key key;
    WidgetPtr child;
    FocusNode* focusNode = nullptr;  // owned by the caller; one is made when absent
    bool autofocus = false;
    std::function<void(bool)> onFocusChange;
    std::function<KeyEventResult(FocusNode&, const KeyEvent&)> onKeyEvent;
  };
  explicit Focus(Args a) : StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  // The node of the nearest Focus above `context` (null when none).
  static FocusNode* maybeOf(BuildContext& context);
  Args args;
};

enum class TextInputType { text, emailAddress, number, url, multiline };
enum class TextInputAction { done, search, next, send, newline };
enum class TextCapitalization { none, words, sentences, characters };

struct InputDecoration {
  std::string hintText;
  std::optional<TextStyle> hintStyle;
};

struct TextFieldArgs {
  Key key;
  TextEditingController* controller = nullptr;  // owned by the caller; one is made when absent
  FocusNode* focusNode = nullptr;
  InputDecoration decoration;
  std::optional<TextStyle> style;
  std::optional<TextAlign> textAlign;
  int maxLines = 1;  // 0: unlimited
  std::optional<int> minLines;
  bool obscureText = false;
  bool enabled = true;
  bool readOnly = false;
  bool autofocus = false;
  TextInputType keyboardType = TextInputType::text;
  TextInputAction textInputAction = TextInputAction::done;
  TextCapitalization textCapitalization = TextCapitalization::none;
  std::optional<int> maxLength;
  // What the platform may fill the field with (for example "email"); none when empty.
  std::vector<std::string> autofillHints;
  // Off: the platform neither corrects nor suggests words while the user types.
  bool autocorrect = true;
  bool enableSuggestions = true;
  std::function<void(const std::string&)> onChanged;
  std::function<void(const std::string&)> onSubmitted;
  std::function<void()> onTap;
  std::function<void()> onEditingComplete;
};

class TextField : public StatefulWidget {
 public:
  using Args = TextFieldArgs;
  explicit TextField(Args a) : StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  Args args;
};

// ---------------------------------------------------------------------------------------------
// Toggles and sliders

struct ToggleArgs {
  Key key;
  bool value = false;
  std::function<void(bool)> onChanged;  // disabled when empty
  std::optional<Color> activeColor;
  std::optional<Color> inactiveColor;
};

class Switch : public RenderWidget {
 public:
  explicit Switch(ToggleArgs a) : RenderWidget(a.key), args(std::move(a)) {}
  const char* nodeType() const override { return "toggle"; }
  void describe(NodeDescription& out) const override;
  bool handleEvent(const UiEvent& event) const override;
  ToggleArgs args;

 protected:
  virtual const char* kind() const { return "switch"; }
};

class Checkbox : public Switch {
 public:
  explicit Checkbox(ToggleArgs a) : Switch(std::move(a)) {}

 protected:
  const char* kind() const override { return "checkbox"; }
};

// A radio button: selected when value equals groupValue; a tap reports its value.
template <class T>
class Radio : public StatelessWidget {
 public:
  struct Args {
    Key key;
    T value;
    T groupValue;
    std::function<void(const T&)> onChanged;
    std::optional<Color> activeColor;
  };
  explicit Radio(Args a) : StatelessWidget(a.key), args(std::move(a)) {}
  WidgetPtr build(BuildContext&) const override {
    auto a = args;
    return RadioNode(ToggleArgs{.value = a.value == a.groupValue,
                                .onChanged = a.onChanged ? std::function<void(bool)>([a](bool) { a.onChanged(a.value); })
                                                         : std::function<void(bool)>(),
                                .activeColor = a.activeColor});
  }
  Args args;

 private:
  class RadioNode : public Switch {
   public:
    explicit RadioNode(ToggleArgs a) : Switch(std::move(a)) {}

   protected:
    const char* kind() const override { return "radio"; }
  };
};

struct SliderArgs {
  Key key;
  double value = 0;
  double min = 0;
  double max = 1;
  std::optional<int> divisions;
  std::function<void(double)> onChanged;  // disabled when empty
  std::function<void(double)> onChangeEnd;
  std::optional<Color> activeColor;
  std::optional<Color> inactiveColor;
};

class Slider : public RenderWidget {
 public:
  explicit Slider(SliderArgs a) : RenderWidget(a.key), args(std::move(a)) {}
  const char* nodeType() const override { return "slider"; }
  void describe(NodeDescription& out) const override;
  bool handleEvent(const UiEvent& event) const override;
  SliderArgs args;
};

// ---------------------------------------------------------------------------------------------
// Progress

struct ProgressArgs {
  Key key;
  std::optional<double> value;  // absent: indeterminate
  std::optional<Color> color;
  std::optional<Color> backgroundColor;
  std::optional<double> strokeWidth;
};

class CircularProgressIndicator : public RenderWidget {
 public:
  explicit CircularProgressIndicator(ProgressArgs a = ProgressArgs()) : RenderWidget(a.key), args(std::move(a)) {}
  const char* nodeType() const override { return "progress"; }
  void describe(NodeDescription& out) const override;
  ProgressArgs args;

 protected:
  virtual const char* kind() const { return "circular"; }
};

class LinearProgressIndicator : public CircularProgressIndicator {
 public:
  explicit LinearProgressIndicator(ProgressArgs a = ProgressArgs()) : CircularProgressIndicator(std::move(a)) {}

 protected:
  const char* kind() const override { return "linear"; }
};

}  // namespace tess::ui
