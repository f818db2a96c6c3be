// The overlay: its entries, their order and visibility, and the modal barrier layer.
#include <tess/toolkit/navigator.hpp>

#include <algorithm>
#include <stdexcept>

#include <tess/toolkit/node.hpp>

namespace tess::ui {

// ---------------------------------------------------------------------------------------------
// Overlay

void OverlayEntry::markNeedsBuild() {
  // The hook is empty until a state for this entry is mounted, and again once that state is
  // disposed, so a call at any other time does nothing.
  if (rebuildHook) rebuildHook();
}

void OverlayEntry::remove() {
  // `overlay_` is null while the entry is in no overlay, which makes a second remove() a no-op.
  if (overlay_) overlay_->removeEntry(this);
}

namespace {

// Gives an entry its own state, so that markNeedsBuild() rebuilds this entry's subtree and not the
// whole overlay. The shared pointer keeps the entry alive as long as the widget is.
class OverlayEntryWidget : public StatefulWidget {
 public:
  OverlayEntryWidget(std::shared_ptr<OverlayEntry> entry, Key key) : StatefulWidget(std::move(key)), entry(std::move(entry)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::shared_ptr<OverlayEntry> entry;
};

class OverlayEntryWidgetState : public State<OverlayEntryWidget> {
 public:
  void initState() override { hook(); }
  void didUpdate(const OverlayEntryWidget&) override { hook(); }
  void dispose() override {
    auto& e = *widget().entry;
    // A newer state may have hooked the same entry before this one is disposed; the owner check
    // keeps the old state from clearing the new state's hook.
    if (e.rebuildOwner == this) {
      e.rebuildHook = nullptr;
      e.rebuildOwner = nullptr;
    }
  }
  WidgetPtr build(BuildContext& context) override { return widget().entry->builder(context); }

 private:
  void hook() {
    auto& e = *widget().entry;
    e.rebuildOwner = this;
    // The lambda holds a raw `this`, so dispose() has to clear it before the state goes away.
    e.rebuildHook = [this] { setState(); };
  }
};

std::unique_ptr<StateBase> OverlayEntryWidget::createState() const { return std::make_unique<OverlayEntryWidgetState>(); }

}  // namespace

std::unique_ptr<StateBase> Overlay::createState() const { return std::make_unique<OverlayState>(); }

OverlayState* Overlay::maybeOf(BuildContext& context, bool rootOverlay) {
  return rootOverlay ? context.findRootAncestorStateOfType<OverlayState>() : context.findAncestorStateOfType<OverlayState>();
}

OverlayState& Overlay::of(BuildContext& context, bool rootOverlay) {
  auto* o = maybeOf(context, rootOverlay);
  if (!o) throw std::logic_error("No Overlay widget found");
  return *o;
}

void OverlayState::initState() {
  entries_ = widget().initialEntries;
  for (auto& e : entries_) e->overlay_ = this;
}

void OverlayState::dispose() {
  // An entry may be held elsewhere and outlive the overlay; with a null back pointer its remove()
  // does not reach a dead state.
  for (auto& e : entries_) e->overlay_ = nullptr;
}

WidgetPtr OverlayState::build(BuildContext&) {
  WidgetList children;
  children.reserve(entries_.size());
  // Entries under the topmost opaque one stay built but are not shown.
  std::size_t firstShown = 0;
  // Walks down from the top and stops at the first opaque entry. For [A, B opaque, C] it gives 1,
  // so A is offstage while B and C show; with no opaque entry it stays 0 and all show.
  for (std::size_t i = entries_.size(); i-- > 0;)
    if (entries_[i]->opaque) {
      firstShown = i;
      break;
    }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    auto& e = entries_[i];
    // Keys come from the entry's address, so a child is matched to its entry, not to its index,
    // when others are inserted, removed or reordered.
    children.push_back(Offstage(OverlayEntryWidget(e, ObjectKey(e.get())), i < firstShown, ObjectKey(e.get())));
  }
  return Stack({.fit = StackFit::expand, .children = std::move(children)});
}

void OverlayState::opacityChanged() {
  if (mounted()) setState();
}

void Offstage::decorate(NodeDescription& out) const {
  // The prop is absent when false, so an entry that becomes visible again reaches the page as an
  // `unset` of it.
  if (offstage) out.props["offstage"] = true;
}

// `below` wins when both anchors are given. With no anchor, or one that is not in the list, the
// entry goes on top.
void OverlayState::insert(std::shared_ptr<OverlayEntry> entry, const OverlayEntry* below, const OverlayEntry* above) {
  auto pos = entries_.end();
  if (below) {
    pos = std::find_if(entries_.begin(), entries_.end(), [&](auto& e) { return e.get() == below; });
  } else if (above) {
    pos = std::find_if(entries_.begin(), entries_.end(), [&](auto& e) { return e.get() == above; });
    if (pos != entries_.end()) ++pos;
  }
  entry->overlay_ = this;
  entries_.insert(pos, std::move(entry));
  if (mounted()) setState();
}

void OverlayState::insertAll(const std::vector<std::shared_ptr<OverlayEntry>>& entries, const OverlayEntry* above) {
  // Each insert lands directly above the anchor and pushes the earlier ones up, hence the reverse
  // walk: [X, Y] above A in [A, B] gives [A, Y, B], then [A, X, Y, B].
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) insert(*it, nullptr, above);
}

void OverlayState::removeEntry(OverlayEntry* entry) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](auto& e) { return e.get() == entry; });
  if (it == entries_.end()) return;
  (*it)->overlay_ = nullptr;
  // The list may hold the last reference, so `entry` must not be used after the erase.
  entries_.erase(it);
  if (mounted()) setState();
}

// The entries that are kept across pages (a toast, an effect over the screen) and not listed stay,
// in their order, above the listed ones: a change of pages does not take them away. Any other
// entry not listed leaves the overlay.
void OverlayState::rearrange(std::vector<std::shared_ptr<OverlayEntry>> entries) {
  // With [A, B, T] in the overlay, T kept across pages, and [B, C] passed in, the result is [B, C,
  // T] and A loses its back pointer.
  std::vector<std::shared_ptr<OverlayEntry>> kept;
  for (auto& e : entries_) {
    if (std::find(entries.begin(), entries.end(), e) != entries.end()) continue;
    if (e->keepAcrossPages) kept.push_back(e);
    else e->overlay_ = nullptr;
  }
  entries_ = std::move(entries);
  entries_.insert(entries_.end(), kept.begin(), kept.end());
  for (auto& e : entries_) e->overlay_ = this;
  if (mounted()) setState();
}

void ModalBarrierLayer::describe(NodeDescription& out) const {
  if (args.barrierColor) out.props["barrier"] = args.barrierColor->css();
  if (args.leaving) {
    out.props["leaving"] = true;
    return;
  }
  if (args.dismissible) {
    out.props["dismissible"] = true;
    out.addEvent("tap");
  }
}

bool ModalBarrierLayer::handleEvent(const UiEvent& e) const {
  // Repeats the conditions of describe(), since a tap can still arrive from a page that has not
  // yet applied the change to `leaving`.
  if (e.name != "tap" || !args.dismissible || args.leaving) return false;
  if (args.onDismiss) args.onDismiss();
  return true;
}

}  // namespace tess::ui
