/*
 * Makes a subtree's text selectable and shows a floating toolbar for the current selection. The
 * page reports selections as events; the state stores the text and two anchor points, puts an
 * overlay entry up and then tells the app. Commands go the other way: clearing and selecting all
 * raise a counter that the next build sends to the page, while copy and share call a method
 * channel. The toolbar's widget picks a side of the selection from the anchors and lays out one
 * tappable label per button.
 */
#include <tess/toolkit/selection.hpp>

#include <tess/toolkit/channels.hpp>
#include <tess/toolkit/navigator.hpp>
#include <tess/toolkit/node.hpp>

namespace tess::ui {

using nlohmann::json;

// A label set on the item wins over the default for its type. A custom item without a label yields
// an empty string.
std::string contextMenuButtonLabel(const ContextMenuButtonItem& item) {
  if (!item.label.empty()) return item.label;
  switch (item.type) {
    case ContextMenuButtonType::cut: return "Cut";
    case ContextMenuButtonType::copy: return "Copy";
    case ContextMenuButtonType::paste: return "Paste";
    case ContextMenuButtonType::selectAll: return "Select All";
    case ContextMenuButtonType::share: return "Share";
    case ContextMenuButtonType::lookUp: return "Look Up";
    case ContextMenuButtonType::searchWeb: return "Search Web";
    case ContextMenuButtonType::custom: return "";
  }
  return "";
}

namespace {

// The region's node: selectable text below it, "selection" events, and the page-side requests
// (clear, select all) as counters that change once per request.
class SelectionRegion : public DecoratorWidget {
 public:
  SelectionRegion(int clearRequest, int selectAllRequest, std::function<void(const UiEvent&)> onEvent, WidgetPtr child)
      : DecoratorWidget(std::move(child)), clearRequest(clearRequest), selectAllRequest(selectAllRequest),
        onEvent(std::move(onEvent)) {}
  void decorate(NodeDescription& out) const override {
    out.props["selectable"] = true;
    // A counter still at zero is left out, so a region that has had no request sends none.
    if (clearRequest) out.props["clearSelection"] = clearRequest;
    if (selectAllRequest) out.props["selectAll"] = selectAllRequest;
    out.addEvent("selection");
  }
  bool handleEvent(const UiEvent& e) const override {
    if (e.name != "selection" || !onEvent) return false;
    onEvent(e);
    return true;
  }
  int clearRequest, selectAllRequest;
  std::function<void(const UiEvent&)> onEvent;
};

}  // namespace

class SelectionAreaState : public State<SelectionArea>, public SelectableRegionState {
 public:
  // The flag goes false first: button callbacks and the overlay builder hold their own reference
  // to it and check it before they touch this state.
  void dispose() override {
    *alive_ = false;
    removeEntry();
  }

  WidgetPtr build(BuildContext&) override {
    return SelectionRegion(clearRequest_, selectAllRequest_, [this](const UiEvent& e) { onPageSelection(e); },
                           Container({.child = widget().args.child}));
  }

  const std::optional<SelectedContent>& selection() const override { return selection_; }

  // Throws without a selection, so callers check for one first, as the overlay builder does.
  TextSelectionToolbarAnchors contextMenuAnchors() const override {
    if (!selection_) throw NoSelectionError();
    return anchors_;
  }

  std::vector<ContextMenuButtonItem> contextMenuButtonItems() override {
    if (!selection_) return {};
    auto alive = alive_;
    // Wraps a member function so that a button tapped after this state is disposed does nothing.
    auto guarded = [this, alive](void (SelectionAreaState::*fn)()) {
      return [this, alive, fn] {
        if (*alive) (this->*fn)();
      };
    };
    return {{guarded(&SelectionAreaState::copySelection), ContextMenuButtonType::copy, ""},
            {guarded(&SelectionAreaState::selectAll), ContextMenuButtonType::selectAll, ""},
            {guarded(&SelectionAreaState::shareSelection), ContextMenuButtonType::share, ""}};
  }

  void copySelection() override {
    if (!selection_) return;
    MethodChannel("tessivane/clipboard").invokeMethod("setText", json{{"text", selection_->plainText}}).ignore();
    // Comes after the text has been put in the message, because clearing destroys the stored
    // selection.
    clearSelection();
  }

  // Only asks the page; the stored selection changes when the page answers with a selection event.
  void selectAll() override {
    ++selectAllRequest_;
    setState();
  }

  void shareSelection() override {
    if (!selection_) return;
    MethodChannel("tessivane/share").invokeMethod("share", json{{"text", selection_->plainText}}).ignore();
    // Sharing takes the toolbar away but keeps the selection, unlike copying.
    hideToolbar();
  }

  void hideToolbar() override { removeEntry(); }

  // The page is asked to clear even when nothing is stored here, but the app hears of it only if
  // there was a selection.
  void clearSelection() override {
    removeEntry();
    ++clearRequest_;
    bool had = selection_.has_value();
    selection_.reset();
    setState();
    if (had) {
      if (auto cb = widget().args.onSelectionChanged) cb(std::nullopt);
    }
  }

 private:
  void onPageSelection(const UiEvent& e) {
    std::string text = e.text("text");
    // Empty text means the page has no selection left, so no clear request goes back. A second
    // empty event in a row does not notify the app again.
    if (text.empty()) {
      removeEntry();
      bool had = selection_.has_value();
      selection_.reset();
      if (had) {
        if (auto cb = widget().args.onSelectionChanged) cb(std::nullopt);
      }
      return;
    }
    SelectedContent content{text, static_cast<int>(e.number("start", -1)), static_cast<int>(e.number("end", -1))};
    double x = 0, y = 0, w = 0, h = 0;
    // A rect that is missing or not four items long leaves all values at zero.
    if (auto it = e.data.find("rect"); it != e.data.end() && it->is_array() && it->size() == 4) {
      auto at = [&](int i) { return (*it)[i].is_number() ? (*it)[i].get<double>() : 0.0; };
      x = at(0), y = at(1), w = at(2), h = at(3);
    }
    // The anchors are the middle of the top and bottom edges: a rect of 100, 200, 80, 20 gives
    // (140, 200) and (140, 220). They are set before the entry is shown, since its builder reads
    // them.
    anchors_ = {{x + w / 2, y}, Offset{x + w / 2, y + h}};
    selection_ = content;
    showEntry();
    if (auto cb = widget().args.onSelectionChanged) cb(selection_);
  }

  void showEntry() {
    // A toolbar already up is rebuilt in place with the new anchors, not inserted twice.
    if (entry_ && entry_->mounted()) {
      entry_->markNeedsBuild();
      return;
    }
    OverlayState* overlay = Overlay::maybeOf(context());
    // Without an overlay there is no toolbar, but the selection is still kept and reported.
    if (!overlay) return;
    auto alive = alive_;
    entry_ = std::make_shared<OverlayEntry>([this, alive](BuildContext& c) -> WidgetPtr {
      if (!*alive || !selection_) return SizedBox::shrink();
      if (auto builder = widget().args.contextMenuBuilder) return builder(c, *this);
      return AdaptiveTextSelectionToolbar::buttonItems(contextMenuAnchors(), contextMenuButtonItems());
    });
    overlay->insert(entry_);
  }

  void removeEntry() {
    if (entry_) entry_->remove();
    entry_.reset();
  }

  std::optional<SelectedContent> selection_;
  TextSelectionToolbarAnchors anchors_;
  std::shared_ptr<OverlayEntry> entry_;
  int clearRequest_ = 0;
  int selectAllRequest_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> SelectionArea::createState() const { return std::make_unique<SelectionAreaState>(); }

WidgetPtr AdaptiveTextSelectionToolbar::build(BuildContext&) const {
  const auto& a = args.anchors;
  // Above the selection when there is room for the bar, else below it.
  constexpr double barHeight = 44, gap = 8;
  // Room means 52 points: an anchor at 60 puts the bar above, one at 30 below. With no secondary
  // anchor it goes above regardless.
  bool above = a.primaryAnchor.dy >= barHeight + gap || !a.secondaryAnchor;
  Offset at = above ? a.primaryAnchor : *a.secondaryAnchor;
  WidgetList buttons;
  for (const auto& item : args.buttonItems) {
    buttons.push_back(GestureDetector(
        {.onTap = item.onPressed,
         .child = Container({.padding = EdgeInsets::symmetric(12, 10),
                             .child = Text(contextMenuButtonLabel(item),
                                           {.style = TextStyle{.fontSize = 14, .color = Colors::white}, .maxLines = 1})})}));
  }
  WidgetPtr bar = Container({.decoration = BoxDecoration{.color = Color(0xEB1C1C1E), .borderRadius = BorderRadius::circular(8)},
                             .height = barHeight,
                             .clip = true,
                             .child = Row({.mainAxisSize = MainAxisSize::min, .children = std::move(buttons)})});
  // The percentages refer to the bar's own size, which centres it without knowing its width. The
  // 8px in both strings matches gap and has to change with it.
  return Positioned({.left = at.dx,
                     .top = at.dy,
                     .child = Transform(above ? "translate(-50%, calc(-100% - 8px))" : "translate(-50%, 8px)", bar)});
}

}  // namespace tess::ui
