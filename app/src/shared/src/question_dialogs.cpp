/*
 * Builds three dialogs that answer with an optional bool: a plain one, one that wants a word typed
 * first, and one that lists items before an action. The plain one just pops with the answer. The
 * other two pass an action to runConfirmAction, which sets their loading flag, waits for the
 * action and closes the dialog with true on success. While the flag is set, build swaps the
 * confirm button for a spinner and disables cancel. A failed action closes nothing, so the user
 * can try again.
 */
#include "tess/app/shared/widgets/question_dialogs.hpp"

#include <memory>

#include <tess/app/ui_kit/theme/lumet_text_styles.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/navigator.hpp>

#include "design.hpp"
#include "dialog_parts.hpp"

namespace tess::app {

using namespace tess::ui;
namespace sd = shared_detail;

namespace {

// Shared by the titles and body texts here; the button labels use their styles without it.
TextStyle tight(const TextStyle& style) { return style.merge(TextStyle{.letterSpacing = -0.5}); }

WidgetPtr titleText(const sd::Design& d, const std::string& title) {
  return Text(title, {.style = tight(sd::in(d.t.label18, d.c.textPrimary))});
}

WidgetPtr secondaryText(const sd::Design& d, const std::string& text) {
  return Text(text, {.style = tight(sd::in(d.t.body14, d.c.textSecondary))});
}

// The 20 x 20 spinner that takes the confirm button's place while the action runs.
WidgetPtr confirmSpinner(const sd::Design& d) {
  return Container({.padding = EdgeInsets::symmetric(12, 8),
                    .child = SizedBox({.width = 20, .height = 20,
                                       .child = CircularProgressIndicator({.color = d.c.errorText, .strokeWidth = 2})})});
}

// While loading, the button is both dimmed and disabled; a disabled DialogButton does not pass the
// tap on to its callback.
WidgetPtr cancelButton(const sd::Design& d, const std::string& label, bool loading, std::function<void()> onPressed) {
  WidgetPtr button = sd::DialogButton({.label = label,
                                       .style = sd::in(d.t.label14, d.c.textPrimary),
                                       .onPressed = std::move(onPressed),
                                       .enabled = !loading});
  return loading ? WidgetPtr(Opacity(0.5, button)) : button;
}

// Runs `action`; when it succeeds while the dialog is still on top, closes it with true; in every
// case clears the loading flag of a dialog still shown. A failure goes on to the zone's handler.
void runConfirmAction(StateBase& state, const std::shared_ptr<bool>& alive, bool& isLoading,
                      const std::function<Future<void>()>& action) {
  // isLoading has to be a member of `state`, because its address is kept below until the action
  // has ended.
  state.setState([&] { isLoading = true; });
  // The action runs from a copy of its own, kept until it has ended: the widget's copy goes as soon
  // as the dialog is built again (the keyboard going down as the button is tapped), and an action
  // that is a coroutine lambda reads its captures from the lambda it was started from.
  auto running = std::make_shared<const std::function<Future<void>()>>(action);
  Future<void> run = Future<void>::sync([&] { return (*running)(); });
  // These raw pointers may dangle once the dialog is gone, so the callbacks follow them just after
  // reading true from alive.
  StateBase* s = &state;
  bool* loading = &isLoading;
  // The first step runs on success alone, the second after either ending. The flag is read again
  // in the second because closing the route may have disposed the state in between.
  run.then([s, alive] {
       if (*alive) sd::closeOwnRoute(s->context(), true);
     })
      .whenComplete([s, alive, loading, running] {
        // The capture of `running` is what keeps that copy of the action alive; without it the
        // callable would be destroyed as soon as this function returned, with the action perhaps
        // still under way.
        if (*alive) s->setState([loading] { *loading = false; });
      });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ConfirmationDialog

WidgetPtr ConfirmationDialog::build(BuildContext& context) const {
  const auto d = sd::designOf(context);
  // Both buttons use the context after build has returned, so they hold its address rather than
  // the reference.
  BuildContext* ctx = &context;
  return sd::alertCard(
      {.title = titleText(d, args.title),
       .content = secondaryText(d, args.message),
       .actions = {sd::DialogButton({.label = args.cancelText,
                                     .style = sd::in(d.t.label14, d.c.textPrimary),
                                     .onPressed = [ctx] { sd::popRoot(*ctx, false); }}),
                   sd::DialogButton({.label = args.confirmText,
                                     .style = sd::in(d.t.label14, args.isDestructive ? d.c.errorText : d.c.brandText),
                                     .onPressed = [ctx] { sd::popRoot(*ctx, true); }})},
       .background = d.c.backgroundPrimary,
       .radius = 12});
}

Future<std::optional<bool>> ConfirmationDialog::show(BuildContext& context, Args args) {
  // The args are copied into the builder, which may run after this call has returned. Callers have
  // three outcomes to allow for: true, false and no value, the last of which is not a yes.
  return showDialog<bool>(context, [args](BuildContext&) -> WidgetPtr { return ConfirmationDialog(args); },
                          DialogArgs{.barrierDismissible = true});
}

// ---------------------------------------------------------------------------------------------
// DestructiveConfirmationDialog

namespace {

// State of the typed-word dialog. isValid_ follows the text and unlocks the confirm button;
// isLoading_ then locks the field and the buttons until the action has ended.
class DestructiveConfirmationDialogState : public State<DestructiveConfirmationDialog> {
 public:
  // The field's border colour depends on the focus, which is not part of the widget's args, so a
  // change of focus has to ask for a rebuild itself.
  void initState() override {
    focusListener_ = ListenerHandle(focus_, [this] {
      if (mounted()) setState();
    });
  }
  void dispose() override {
    *alive_ = false;
    // The listener goes first, so that no focus change can call back into a state that is being
    // taken down.
    focusListener_.remove();
    controller_.dispose();
  }

  WidgetPtr build(BuildContext& context) override {
    const auto d = sd::designOf(context);
    const auto& a = widget().args;
    const auto inputStyle = sd::in(d.t.body14, d.c.textPrimary);
    // The field is disabled while the action runs, so the word that was accepted cannot be changed
    // meanwhile. Autocorrect, suggestions and capitalisation are off because the text has to match
    // exactly.
    WidgetPtr field = Container(
        {.padding = EdgeInsets::fromLTRB(sd::r(12), sd::r(8), sd::r(12), sd::r(8)),
         .decoration = BoxDecoration{.border = Border::all(1, focus_.hasFocus() ? d.c.errorBorder
                                                                                 : d.c.textPrimary.withOpacity(0.3)),
                                     .borderRadius = BorderRadius::circular(8)},
         .child = TextField({.controller = &controller_,
                             .focusNode = &focus_,
                             .decoration = InputDecoration{.hintText = a.hintText,
                                                           .hintStyle = sd::in(d.t.body14, d.c.textTertiary)},
                             .style = inputStyle,
                             .enabled = !isLoading_,
                             .textCapitalization = TextCapitalization::none,
                             .autocorrect = false,
                             .enableSuggestions = false,
                             .onChanged = [this](const std::string& text) { onChanged(text); }})});

    WidgetPtr confirm;
    if (isLoading_) {
      confirm = confirmSpinner(d);
    } else {
      // Until the word matches, the button is shown faded and takes taps without acting on them.
      confirm = sd::DialogButton({.label = a.confirmText,
                                  .style = sd::in(d.t.label14, isValid_ ? d.c.errorText : d.c.errorSolid.withOpacity(0.4)),
                                  .onPressed = [this] { confirmPressed(); },
                                  .enabled = isValid_});
    }
    return sd::alertCard({.title = titleText(d, a.title),
                          .content = Column({.mainAxisSize = MainAxisSize::min,
                                             .crossAxisAlignment = CrossAxisAlignment::stretch,
                                             .children = {secondaryText(d, a.message), SizedBox({.height = sd::r(16)}), field}}),
                          .actions = {cancelButton(d, a.cancelText, isLoading_,
                                                   [this] {
                                                     // Tested again at the moment of the tap, in addition
                                                     // to the button being disabled in the last build.
                                                     if (!isLoading_) sd::popRoot(this->context(), false);
                                                   }),
                                      confirm},
                          .background = sd::dialogBackground(context)});
  }

 private:
  void onChanged(const std::string& text) {
    // An exact comparison with no trimming or change of case: if the word is DELETE, both "delete"
    // and "DELETE" followed by a space leave the button locked.
    const bool valid = text == widget().args.confirmationWord;
    // Rebuilds just when the verdict flips. Typing DELETE letter by letter causes one rebuild from
    // here, at the sixth letter, and removing a letter causes the next.
    if (valid != isValid_) setState([&] { isValid_ = valid; });
  }

  void confirmPressed() {
    // Repeats what build expresses through the button, so a tap that arrives before the next build
    // can neither skip the word nor start the action twice.
    if (!isValid_ || isLoading_) return;
    // Without an action there is nothing to wait for: the dialog answers true at once and the
    // caller does the work.
    if (!widget().args.onConfirm) {
      sd::popRoot(context(), true);
      return;
    }
    runConfirmAction(*this, alive_, isLoading_, widget().args.onConfirm);
  }

  TextEditingController controller_;
  FocusNode focus_;
  // Declared after focus_ and so destroyed before it, which means the handle does not outlast the
  // node it listens to.
  ListenerHandle focusListener_;
  // Starts false whatever the word is, and changes through onChanged alone.
  bool isValid_ = false;
  bool isLoading_ = false;
  // Shared with the callbacks of runConfirmAction, which may come back after this state has been
  // destroyed.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<StateBase> DestructiveConfirmationDialog::createState() const {
  return std::make_unique<DestructiveConfirmationDialogState>();
}

Future<std::optional<bool>> DestructiveConfirmationDialog::show(BuildContext& context, Args args) {
  return showDialog<bool>(context, [args](BuildContext&) -> WidgetPtr { return DestructiveConfirmationDialog(args); },
                          DialogArgs{.barrierDismissible = true});
}

// ---------------------------------------------------------------------------------------------
// SignOutDialog

namespace {

// State of the sign-out dialog. The loading flag is its one changing input, and it drives the
// spinner, the cancel button and whether the route may be popped.
class SignOutDialogState : public State<SignOutDialog> {
 public:
  void dispose() override { *alive_ = false; }

  WidgetPtr build(BuildContext& context) override {
    const auto d = sd::designOf(context);
    const auto& a = widget().args;
    const auto itemStyle = sd::in(d.t.body14, d.c.textPrimary);
    // The body is put together in order: subtitle, one bulleted row for each item, then the
    // reassurance. With no items the two gaps of 12 simply follow each other.
    WidgetList body{secondaryText(d, a.subtitle), SizedBox({.height = sd::r(12)})};
    for (const auto& item : a.items) {
      body.push_back(Padding(EdgeInsets{.bottom = sd::r(4)},
                             Row({.crossAxisAlignment = CrossAxisAlignment::start,
                                  .children = {Text("•  ", {.style = itemStyle}), Expanded(Text(item, {.style = itemStyle}))}})));
    }
    body.push_back(SizedBox({.height = sd::r(12)}));
    body.push_back(secondaryText(d, a.reassurance));

    // The button carries no enabled flag, because while loading it is not there at all: the
    // spinner stands in its place.
    WidgetPtr confirm = isLoading_ ? confirmSpinner(d)
                                   : WidgetPtr(sd::DialogButton({.label = a.confirmText,
                                                                 .style = sd::in(d.t.label14, d.c.errorText),
                                                                 .onPressed = [this] { confirmPressed(); }}));
    WidgetPtr card = sd::alertCard({.title = titleText(d, a.title),
                                    .content = Column({.mainAxisSize = MainAxisSize::min,
                                                       .crossAxisAlignment = CrossAxisAlignment::start,
                                                       .children = std::move(body)}),
                                    .actions = {cancelButton(d, a.cancelText, isLoading_,
                                                             [this] {
                                                               if (!isLoading_) sd::popRoot(this->context(), false);
                                                             }),
                                                confirm},
                                    .background = sd::dialogBackground(context)});
    // Neither the back gesture nor the barrier closes it while the sign-out runs.
    return PopScope({.canPop = !isLoading_, .child = card});
  }

 private:
  // onConfirm has to be set for this dialog, as there is no branch that answers true without an
  // action. The test keeps a second tap from starting it again before the spinner appears.
  void confirmPressed() {
    if (isLoading_) return;
    runConfirmAction(*this, alive_, isLoading_, widget().args.onConfirm);
  }

  bool isLoading_ = false;
  // Set to false in dispose, after which a sign-out that ends late neither closes a route nor
  // calls setState.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<StateBase> SignOutDialog::createState() const { return std::make_unique<SignOutDialogState>(); }

// True comes back after onConfirm has succeeded, so the caller need not run the sign-out itself;
// false comes from the cancel button.
Future<std::optional<bool>> SignOutDialog::show(BuildContext& context, Args args) {
  return showDialog<bool>(context, [args](BuildContext&) -> WidgetPtr { return SignOutDialog(args); },
                          DialogArgs{.barrierDismissible = true});
}

}  // namespace tess::app
