#pragma once
// The reading direction of the text below a point of the tree, inherited like a theme.

#include <optional>

#include <tess/toolkit/style.hpp>
#include <tess/toolkit/widget.hpp>

namespace tess::ui {

// Below it, start and end (alignment, directional insets, flex order, swipe panes) mean right
// and left when `textDirection` is rtl. Localizations puts one above the app for its locale.
// Every render node under a right-to-left Directionality carries the page's `dir` attribute.
class Directionality : public StatelessWidget {
 public:
  Directionality(TextDirection textDirection, WidgetPtr child, Key key = {})
      : StatelessWidget(std::move(key)), textDirection(textDirection), child(std::move(child)) {}
  WidgetPtr build(BuildContext& context) const override;
  // The nearest direction; left to right where there is none.
  static TextDirection of(BuildContext& context);
  static std::optional<TextDirection> maybeOf(BuildContext& context);
  TextDirection textDirection;
  WidgetPtr child;
};

// What Directionality puts in the tree (read by render elements and Directionality::of).
class DirectionalityScope : public InheritedWidget {
 public:
  DirectionalityScope(TextDirection textDirection, bool marked, WidgetPtr child)
      : InheritedWidget(std::move(child)), textDirection(textDirection), marked(marked) {}
  bool updateShouldNotify(const InheritedWidget& old) const override;
  TextDirection textDirection;
  // Whether render nodes below say their direction: right to left, or left to right inside a
  // right-to-left part (the page's default is left to right).
  bool marked;
};

}  // namespace tess::ui
