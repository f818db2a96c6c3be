/*
 * Builds two text inputs, a bordered form field and a rounded search bar, whose looks depend on
 * live text and focus. Both states subscribe to their controller and focus node through one shared
 * helper, and a change in either triggers a rebuild that decides afresh on the clear button and,
 * in the form field, the border and the counter. The subscription starts in initState, is renewed
 * in didUpdate when the caller swaps an object, and ends in dispose. The form field works without
 * a controller, while the search bar falls back to a controller and focus node of its own.
 */
#include "tess/app/shared/widgets/adaptive_text_field.hpp"

#include <memory>

#include <tess/app/ui_kit/theme/app_icons.hpp>

#include "design.hpp"

namespace tess::app {

using namespace tess::ui;
namespace sd = shared_detail;

namespace {

// Rebuilds its state when the controller's text or the focus changes.
class FieldListeners {
 public:
  // Replaces whatever was listened to before, so calling it again does not leave a second
  // subscription behind. Either pointer may be null and is then skipped. The callback keeps a
  // reference to the state, so the state has to call remove() before it goes away.
  void listen(StateBase& state, Listenable* controller, Listenable* focus) {
    remove();
    auto rebuild = [&state] {
      // A notification can come while the state is not mounted; setState is skipped then.
      if (state.mounted()) state.setState();
    };
    if (controller) controller_ = ListenerHandle(*controller, rebuild);
    if (focus) focus_ = ListenerHandle(*focus, rebuild);
  }
  void remove() {
    controller_.remove();
    focus_.remove();
  }

 private:
  ListenerHandle controller_, focus_;
};

class AdaptiveTextFieldState : public State<AdaptiveTextField> {
 public:
  void initState() override { listeners_.listen(*this, widget().args.controller, &focus_); }
  void didUpdate(const AdaptiveTextField& old) override {
    // Compares pointers, not texts: a rebuild with the same controller keeps its subscription.
    // Without this a swapped-in controller would change its text with no rebuild, leaving the
    // clear button and the counter stale.
    if (old.args.controller != widget().args.controller) listeners_.listen(*this, widget().args.controller, &focus_);
  }
  void dispose() override { listeners_.remove(); }

  WidgetPtr build(BuildContext& context) override {
    const auto d = sd::designOf(context);
    const auto& a = widget().args;
    TextEditingController* controller = a.controller;
    // Without a controller the text is unknown here, so there is no clear button and the counter
    // shows 0.
    const bool hasText = controller && !controller->text().empty();
    // Only an explicit maxLines of 1 gives the plain text keyboard. Both 3 and an unset value give
    // the multiline one, and an unset value reaches the TextField as 0.
    const bool singleLine = a.maxLines && *a.maxLines == 1;

    WidgetList row;
    if (a.prefixIcon) row.push_back(Padding(EdgeInsets{.right = sd::r(8), .left = sd::r(12)}, a.prefixIcon));
    EdgeInsets padding = a.contentPadding.value_or(EdgeInsets::all(sd::r(12)));
    // The prefix takes over the left padding, and the input's own is set to 0. With the default
    // padding the prefix starts at r(12) and the typed text follows it directly, instead of after
    // a second r(12).
    if (a.prefixText) {
      row.push_back(Padding(EdgeInsets{.left = padding.left}, Text(*a.prefixText, {.style = sd::in(d.t.body16, d.c.textTertiary)})));
      padding.left = 0;
    }
    row.push_back(Expanded(Padding(
        padding,
        TextField({.controller = controller,
                   .focusNode = &focus_,
                   .decoration = InputDecoration{.hintText = a.hintText, .hintStyle = sd::in(d.t.body16, d.c.textTertiary)},
                   .style = sd::in(d.t.body16, d.c.textPrimary),
                   .textAlign = TextAlign::start,
                   .maxLines = a.maxLines.value_or(0),
                   .minLines = a.minLines,
                   .autofocus = a.autofocus,
                   .keyboardType = singleLine ? TextInputType::text : TextInputType::multiline,
                   .textInputAction = a.textInputAction,
                   .textCapitalization = a.textCapitalization,
                   .maxLength = a.maxLength,
                   .onChanged = a.onChanged,
                   .onSubmitted = a.onSubmitted}))));
    if (hasText) {
      row.push_back(GestureDetector({.onTap = [controller] { controller->clear(); },
                                     .child = Padding(EdgeInsets::all(8), Icon(sd::boldIcon("x"), {.size = sd::sp(20),
                                                                                               .color = d.c.textSecondary}))}));
    }
    // Read on each build; the listener on the focus node is what makes the border switch between 1
    // and 2 when focus moves.
    const bool focused = focus_.hasFocus();
    WidgetPtr box = Container({.decoration = BoxDecoration{.color = d.c.backgroundElevated,
                                                           .border = focused ? Border::all(2, d.c.brandSolid)
                                                                             : Border::all(1, d.c.borderDefault),
                                                           .borderRadius = BorderRadius::circular(sd::r(12))},
                               .child = Row({.children = std::move(row)})});
    // The counter needs both the flag and a limit, as it prints the limit after the slash.
    if (!a.showCounter || !a.maxLength) return box;
    // The field keeps at most `maxLength` code points; the counter counts the same.
    std::size_t length = 0;
    // Counts UTF-8 bytes that are not continuation bytes, those of the form 10xxxxxx. In "né" the
    // bytes are 6E C3 A9; A9 & C0 is 80 and is skipped, so the length is 2, and with a limit of 50
    // the counter reads "2/50".
    if (controller)
      for (unsigned char ch : controller->text()) length += (ch & 0xC0) != 0x80;
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                   .children = {box, Padding(EdgeInsets{.top = sd::r(4), .right = sd::r(4)},
                                             Align(Alignment::centerRight(),
                                                   Text(std::to_string(length) + "/" + std::to_string(*a.maxLength),
                                                        {.key = ValueKey("text_field_counter"),
                                                         .style = sd::in(d.t.body12, d.c.textSecondary)})))}});
  }

 private:
  FocusNode focus_;
  // Declared after the focus node, so it is destroyed before the node it listens to.
  FieldListeners listeners_;
};

class AdaptiveSearchBarState : public State<AdaptiveSearchBar> {
 public:
  void initState() override { listeners_.listen(*this, controller(), focusNode()); }
  void didUpdate(const AdaptiveSearchBar& old) override {
    // Compares what the caller passed, not the resolved objects. Going from null to a given
    // controller moves the subscription from the state's own controller to that one, and going
    // back to null returns to it.
    if (old.args.controller != widget().args.controller || old.args.focusNode != widget().args.focusNode)
      listeners_.listen(*this, controller(), focusNode());
  }
  void dispose() override { listeners_.remove(); }

  WidgetPtr build(BuildContext& context) override {
    const auto d = sd::designOf(context);
    const auto& a = widget().args;
    const Color item = a.itemColor.value_or(d.c.textTertiary);
    // Not null, thanks to the fallback in controller(), so the text is read below without a check.
    TextEditingController* text = controller();

    WidgetList row{
        Padding(EdgeInsets{.top = 8, .bottom = 8, .left = 6}, Icon(sd::icon("magnifying-glass"), {.size = 20, .color = item})),
        Expanded(TextField({.controller = text,
                            .focusNode = focusNode(),
                            .decoration = InputDecoration{.hintText = a.placeholder.value_or("Search"),
                                                          .hintStyle = a.placeholderStyle.value_or(sd::in(d.t.body14, d.c.textTertiary))},
                            .style = a.style.value_or(sd::in(d.t.body14, d.c.textPrimary)),
                            .autofocus = a.autofocus,
                            .keyboardType = TextInputType::text,
                            .textInputAction = TextInputAction::search,
                            .onChanged = a.onChanged,
                            .onSubmitted = a.onSubmitted})),
    };
    if (!text->text().empty()) {
      auto onSuffixTap = a.onSuffixTap;
      auto onChanged = a.onChanged;
      row.push_back(GestureDetector(
          {.onTap =
               [onSuffixTap, onChanged, text] {
                 // A caller's onSuffixTap replaces the default entirely: it has to clear the text
                 // itself, and onChanged is not called from here.
                 if (onSuffixTap) {
                   onSuffixTap();
                   return;
                 }
                 // The platform's default: clear, and tell onChanged that the text is now empty.
                 const bool changed = !text->text().empty();
                 text->clear();
                 if (changed && onChanged) onChanged(text->text());
               },
           .child = Padding(EdgeInsets{.top = 8, .right = 5, .bottom = 8},
                            Icon(IconData{phosphorAsset(PhosphorWeight::fill, "x-circle")}, {.size = 20, .color = item}))}));
    }
    return Container({.padding = EdgeInsets{.top = 8, .right = 5.5, .bottom = 8, .left = 5.5},
                      .decoration = BoxDecoration{.color = a.backgroundColor.value_or(d.c.backgroundSecondary),
                                                  .borderRadius = BorderRadius::circular(9)},
                      .child = Row({.spacing = 6, .children = std::move(row)})});
  }

 private:
  // The caller's object is used while there is one, and stays the caller's to own. The fallback
  // lives as long as the state, so text typed into it survives rebuilds.
  TextEditingController* controller() { return widget().args.controller ? widget().args.controller : &ownController_; }
  FocusNode* focusNode() { return widget().args.focusNode ? widget().args.focusNode : &ownFocus_; }

  TextEditingController ownController_;
  FocusNode ownFocus_;
  FieldListeners listeners_;
};

}  // namespace

std::unique_ptr<StateBase> AdaptiveTextField::createState() const { return std::make_unique<AdaptiveTextFieldState>(); }
std::unique_ptr<StateBase> AdaptiveSearchBar::createState() const { return std::make_unique<AdaptiveSearchBarState>(); }

}  // namespace tess::app
