#pragma once
// Text selection on the page: a region whose text the user can select, told of the selection as it
// changes, with a context menu (toolbar) built by a hook at the selection's anchors.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <tess/toolkit/basic.hpp>

namespace tess::ui {

// Where a selection toolbar goes, in the screen's coordinates: above `primaryAnchor` (the top
// centre of the selection), or below `secondaryAnchor` (its bottom centre) when there is no room.
struct TextSelectionToolbarAnchors {
  Offset primaryAnchor;
  std::optional<Offset> secondaryAnchor;
};

enum class ContextMenuButtonType { cut, copy, paste, selectAll, share, lookUp, searchWeb, custom };

struct ContextMenuButtonItem {
  std::function<void()> onPressed;
  ContextMenuButtonType type = ContextMenuButtonType::custom;
  std::string label;  // empty: the type's standard label
};

// The standard label of a button type ("Copy", "Select All", "Share", ...).
std::string contextMenuButtonLabel(const ContextMenuButtonItem& item);

struct SelectedContent {
  std::string plainText;
  // Character offsets within a single text node's text; -1 when the selection spans several nodes.
  int start = -1, end = -1;
};

// Thrown by contextMenuAnchors() when the selection has gone (the menu is being torn down).
class NoSelectionError : public std::logic_error {
 public:
  NoSelectionError() : std::logic_error("The selection is gone") {}
};

class SelectableRegionState;
using SelectionContextMenuBuilder = std::function<WidgetPtr(BuildContext&, SelectableRegionState&)>;

// Makes the text below it selectable as one region. While a selection is made the context menu
// shows in the nearest Overlay: `contextMenuBuilder` builds it (by default the standard toolbar with
// contextMenuButtonItems(): Copy, Select All, Share).
class SelectionArea : public StatefulWidget {
 public:
  struct Args {
    Key key;
    SelectionContextMenuBuilder contextMenuBuilder;
    std::function<void(const std::optional<SelectedContent>&)> onSelectionChanged;
    WidgetPtr child;
  };
  explicit SelectionArea(Args a) : StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  Args args;
};

// What the menu builder works with.
class SelectableRegionState {
 public:
  virtual ~SelectableRegionState() = default;
  // The selection now (none when nothing is selected).
  virtual const std::optional<SelectedContent>& selection() const = 0;
  // Throws NoSelectionError when nothing is selected.
  virtual TextSelectionToolbarAnchors contextMenuAnchors() const = 0;
  // The standard entries for the selection: Copy, Select All, Share.
  virtual std::vector<ContextMenuButtonItem> contextMenuButtonItems() = 0;
  // Puts the selected text on the clipboard, then hides the toolbar and clears the selection.
  virtual void copySelection() = 0;
  virtual void selectAll() = 0;
  // Offers the selected text to the share sheet.
  virtual void shareSelection() = 0;
  // Hides the menu; the selection stays.
  virtual void hideToolbar() = 0;
  virtual void clearSelection() = 0;
};

// The standard selection toolbar: a row of buttons above the primary anchor.
class AdaptiveTextSelectionToolbar : public StatelessWidget {
 public:
  struct Args {
    Key key;
    TextSelectionToolbarAnchors anchors;
    std::vector<ContextMenuButtonItem> buttonItems;
  };
  explicit AdaptiveTextSelectionToolbar(Args a) : StatelessWidget(a.key), args(std::move(a)) {}
  static AdaptiveTextSelectionToolbar buttonItems(TextSelectionToolbarAnchors anchors,
                                                  std::vector<ContextMenuButtonItem> items) {
    return AdaptiveTextSelectionToolbar({.anchors = anchors, .buttonItems = std::move(items)});
  }
  WidgetPtr build(BuildContext& context) const override;
  Args args;
};

}  // namespace tess::ui
