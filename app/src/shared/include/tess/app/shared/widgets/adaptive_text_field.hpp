#pragma once
// The app's text field and search field, styled by the palette.

#include <functional>
#include <optional>
#include <string>

#include <tess/toolkit/input.hpp>

namespace tess::app {

// An outlined text field with a clear button while it holds text; with `showCounter` and a
// `maxLength`, the count of its characters against the limit ("12/100") under it.
class AdaptiveTextField : public ui::StatefulWidget {
 public:
  struct Args {
    ui::Key key;
    ui::TextEditingController* controller = nullptr;  // required; the caller owns it
    std::string hintText;
    bool autofocus = false;
    ui::TextInputAction textInputAction = ui::TextInputAction::done;
    ui::TextCapitalization textCapitalization = ui::TextCapitalization::none;
    std::optional<int> maxLines = 1;  // none: grows with its text
    std::optional<int> minLines;
    std::optional<int> maxLength;
    bool showCounter = false;
    std::function<void(const std::string&)> onChanged;
    std::function<void(const std::string&)> onSubmitted;
    ui::WidgetPtr prefixIcon;
    std::optional<std::string> prefixText;  // shown in the hint colour right before the text
    std::optional<ui::EdgeInsets> contentPadding;  // default 12.r on all sides
  };
  explicit AdaptiveTextField(Args a) : ui::StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  Args args;
};

// The iOS-style search field: a search glyph at the start and, while it holds text, a clear glyph
// at the end.
class AdaptiveSearchBar : public ui::StatefulWidget {
 public:
  struct Args {
    ui::Key key;
    ui::TextEditingController* controller = nullptr;  // none: its own
    ui::FocusNode* focusNode = nullptr;                // none: its own
    std::optional<std::string> placeholder;            // default "Search"
    std::optional<ui::Color> backgroundColor;          // default backgroundSecondary
    std::optional<ui::Color> itemColor;                // default textTertiary
    std::optional<ui::TextStyle> style;                // default body14 in textPrimary
    std::optional<ui::TextStyle> placeholderStyle;     // default body14 in textTertiary
    bool autofocus = false;
    std::function<void(const std::string&)> onChanged;
    std::function<void(const std::string&)> onSubmitted;
    std::function<void()> onSuffixTap;  // default: clear the text
  };
  explicit AdaptiveSearchBar(Args a) : ui::StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  Args args;
};

}  // namespace tess::app
