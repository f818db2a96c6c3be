/*
 * Draws the shared parts of the home sheets and turns an open sheet into an answer or an action.
 * Both askText and showActionSheet work the same way: the builder given to the port captures a
 * shared slot, a tap fills that slot and then asks the port to close the sheet, and the
 * continuation of showSheet reads the slot. The slot has to be filled before the close is asked
 * for, and it stays empty when the sheet goes away without a choice. The file also provides the
 * family of live notes, whose dependencies are looked up at the time of use.
 */
#include "home_sheets.hpp"

#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/media_query.hpp>

#include "home_support.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"

namespace tess::app {

using namespace tess::ui;

// The header doesn't close anything itself: a tap on the x runs onClose, and the caller decides
// what closing means, such as answering nothing first. A long title is cut to one line with an
// ellipsis, because it gets only the width left beside the 32-wide button.
WidgetPtr sheetHeader(const std::string& title, std::function<void()> onClose) {
  const auto& p = homePalette();
  // As tall as its handle and title: in a sheet's column, the rows below take the rest.
  return Column(
      {.mainAxisSize = MainAxisSize::min,
       .crossAxisAlignment = CrossAxisAlignment::stretch,
       .spacing = 8,
       .children = {Center(Container({.decoration = BoxDecoration{.color = p.border, .borderRadius = BorderRadius::circular(2)},
                                      .width = 36,
                                      .height = 4})),
                    Row({.spacing = 8,
                         .children = {Expanded(Text(title, {.key = ValueKey("sheet-title"),
                                                            .style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700,
                                                                               .color = p.textPrimary},
                                                            .maxLines = 1,
                                                            .overflow = TextOverflow::ellipsis})),
                                      GestureDetector({.onTap = std::move(onClose),
                                                       .child = Container({.key = ValueKey("sheet-close"),
                                                                           .alignment = Alignment::center(),
                                                                           .decoration = BoxDecoration{.color = p.surfaceMuted,
                                                                                                       .shape = BoxShape::circle},
                                                                           .width = 32,
                                                                           .height = 32,
                                                                           .child = Semantics("Close", SvgPicture::asset(
                                                                                                  "assets/icons/phosphor/regular/x.svg",
                                                                                                  {.width = 16, .height = 16,
                                                                                                   .color = p.textPrimary}))})})}})}});
}

// The key goes on the container inside the gesture detector. The enabled flag picks both the
// colours and the tap handler, so a caller has only to rebuild with a new flag to switch the
// button.
WidgetPtr primaryButton(const std::string& key, const std::string& label, bool enabled, std::function<void()> onTap,
                        const std::string& icon) {
  const auto& p = homePalette();
  WidgetList row;
  // An empty icon path means a button with a label alone, so no picture and no gap is laid out
  // before the text.
  if (!icon.empty()) row.push_back(SvgPicture::asset(icon, {.width = 18, .height = 18, .color = enabled ? p.onAccent : p.textTertiary}));
  row.push_back(Text(label, {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600,
                                                .color = enabled ? p.onAccent : p.textTertiary}}));
  // When disabled, the detector gets a callback that does nothing and onTap is dropped. Callers
  // rely on this: the custom date sheet reads its two optional days in onTap without checking them
  // again.
  return GestureDetector(
      {.onTap = enabled ? std::move(onTap) : std::function<void()>([] {}),
       .child = Container({.key = ValueKey(key),
                           .alignment = Alignment::center(),
                           .padding = EdgeInsets::symmetric(16, 14),
                           .decoration = BoxDecoration{.color = enabled ? p.accent : p.surfaceMuted,
                                                       .borderRadius = BorderRadius::circular(24)},
                           .child = Row({.mainAxisSize = MainAxisSize::min, .spacing = 8, .children = row})})});
}

// For "  a b\n" the first kept character is at 2 and the last at 4, so 4 - 2 + 1 = 3 characters
// remain: "a b". White space inside the text stays.
std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\n\r");
  // Text that is empty or all white space has no first character to keep. Without this return,
  // substr would be given npos as its start and throw.
  if (first == std::string::npos) return "";
  // The backward search can't fail here, since the forward search has already found a character to
  // keep.
  return s.substr(first, s.find_last_not_of(" \t\n\r") - first + 1);
}

namespace {
// ---- a sheet asking for one line of text ----
class TextSheet : public StatefulWidget {
 public:
  // The sheet reports through done alone: the text on submit, nullopt on the close button. It
  // knows nothing of the port, so closing the sheet is left to whoever supplies done.
  TextSheet(std::string title, std::string hint, std::string initial, std::string action,
                  std::function<void(std::optional<std::string>)> done)
      : title(std::move(title)), hint(std::move(hint)), initial(std::move(initial)), action(std::move(action)),
        done(std::move(done)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::string title, hint, initial, action;
  std::function<void(std::optional<std::string>)> done;
};

class TextSheetState : public State<TextSheet> {
 public:
  // The initial text is put in once, when the state is made. Later builds leave the field alone,
  // so they don't overwrite what was typed.
  void initState() override { field_.setText(widget().initial); }
  WidgetPtr build(BuildContext& context) override {
    const auto& p = homePalette();
    // Worked out anew in each build. The field's onChanged calls an empty setState for this
    // reason: the text lives in the controller, and without that rebuild the button would keep its
    // old look and handler.
    const bool enabled = !trimmed(field_.text()).empty();
    // The panel rises above the keyboard.
    const double keyboard = MediaQuery::of(context).viewInsets.bottom;
    // The keyboard's height is added to the bottom margin: with an inset of 300 the padding below
    // the button is 320, and with no keyboard it is 20.
    return Padding(
        EdgeInsets::fromLTRB(20, 8, 20, 20 + keyboard),
        Column({.key = ValueKey("text-sheet"),
                .mainAxisSize = MainAxisSize::min,
                .crossAxisAlignment = CrossAxisAlignment::stretch,
                .spacing = 16,
                .children = {sheetHeader(widget().title, [this] { widget().done(std::nullopt); }),
                             Container({.padding = EdgeInsets::symmetric(14, 12),
                                        .decoration = BoxDecoration{.color = p.surfaceMuted,
                                                                    .borderRadius = BorderRadius::circular(14)},
                                        .child = TextField({.key = ValueKey("text-sheet-field"),
                                                            .controller = &field_,
                                                            .decoration = InputDecoration{widget().hint},
                                                            .autofocus = true,
                                                            .textCapitalization = TextCapitalization::words,
                                                            .onChanged = [this](const std::string&) { setState([] {}); },
                                                            .onSubmitted = [this](const std::string&) { submit(); }})}),
                             primaryButton("text-sheet-submit", widget().action, enabled, [this] { submit(); })}}));
  }

 private:
  // Reached from the button and from the keyboard's submit action. The keyboard can submit while
  // the button is disabled, so the check for blank text is needed here too.
  void submit() {
    if (trimmed(field_.text()).empty()) return;
    // The text goes out as typed: " Work " keeps its spaces, and a caller that wants them gone has
    // to call trimmed itself.
    widget().done(field_.text());
  }
  // Belongs to the state because the text field holds a plain pointer to it and the typed text has
  // to survive rebuilds of the widget.
  TextEditingController field_;
};

std::unique_ptr<StateBase> TextSheet::createState() const { return std::make_unique<TextSheetState>(); }

// Opens the sheet and answers the typed text (untrimmed), or nothing when it was closed.
}  // namespace

namespace {
// Made outside the coroutine below: its captures are plain copies.
std::function<WidgetPtr(BuildContext&)> textSheetBuilder(std::shared_ptr<HomePort> port, std::string title, std::string hint,
                                                         std::string initial, std::string action,
                                                         std::shared_ptr<std::optional<std::string>> result) {
  // One flag for all widgets this builder makes. The builder may run again for the same sheet, and
  // a flag inside the returned lambda would then start afresh.
  auto closed = std::make_shared<bool>(false);
  return [port, title, hint, initial, action, result, closed](BuildContext&) -> WidgetPtr {
    return TextSheet(title, hint, initial, action, [port, result, closed](std::optional<std::string> text) {
      // Only the first answer counts. A second tap while the sheet is closing would otherwise
      // overwrite the result and call closeSheet again, which could hit another sheet.
      if (*closed) return;
      *closed = true;
      *result = std::move(text);
      // Comes after the result is stored, because askText reads the result as soon as the sheet's
      // future completes.
      port->closeSheet();
    });
  };
}
}  // namespace

Future<std::optional<std::string>> askText(std::shared_ptr<HomePort> port, std::string title, std::string hint,
                                           std::string initial, std::string action) {
  // Starts as nullopt, so a sheet that closes without calling done gives the same answer as the
  // close button.
  auto result = std::make_shared<std::optional<std::string>>();
  return port->showSheet(textSheetBuilder(port, std::move(title), std::move(hint), std::move(initial), std::move(action), result))
      .then([result] { return *result; });
}

void showActionSheet(std::shared_ptr<HomePort> port, const std::string& title, std::vector<SheetAction> actions) {
  // Empty until a row is tapped. The close button leaves it empty, and the continuation then has
  // nothing to run.
  auto chosen = std::make_shared<std::function<void()>>();
  // The title, the actions and the port are captured by value, as the builder runs after this
  // function may have returned.
  port->showSheet([port, title, actions, chosen](BuildContext&) -> WidgetPtr {
        const auto& p = homePalette();
        WidgetList column{sheetHeader(title, [port] { port->closeSheet(); })};
        for (const SheetAction& a : actions) {
          const Color colour = a.destructive ? p.error : p.textPrimary;
          // A copy for the tap handler, which then doesn't depend on the loop's reference into the
          // list of actions.
          auto run = a.run;
          column.push_back(GestureDetector(
              {.onTap =
                   [port, chosen, run] {
                     // Once a row's action is stored, further taps on this or another row are
                     // dropped, so one opening of the sheet runs one action at most.
                     if (*chosen) return;
                     *chosen = run;
                     port->closeSheet();
                   },
               .child = Container({.key = ValueKey(a.key),
                                   .padding = EdgeInsets::symmetric(4, 14),
                                   .child = Row({.spacing = 12,
                                                 .children = {SvgPicture::asset(a.icon, {.width = 20, .height = 20, .color = colour}),
                                                              Expanded(Text(a.label, {.style = TextStyle{.fontSize = 16,
                                                                                                         .fontWeight = FontWeight::w500,
                                                                                                         .color = colour}}))}})})}));
        }
        return Padding(EdgeInsets::fromLTRB(20, 8, 20, 20),
                       Column({.mainAxisSize = MainAxisSize::min,
                               .crossAxisAlignment = CrossAxisAlignment::stretch,
                               .spacing = 4,
                               .children = column}));
      })
      .then([chosen] {
        // The chosen action runs once its sheet is gone, so the sheets it opens stack on the page.
        if (*chosen) (*chosen)();
      })
      .ignore();
}

const Provider<std::shared_ptr<SingleNoteFamily>> homeSingleNoteFamilyProvider(
    [](Ref& ref) {
      // The lambdas below can be called long after this builder has returned, so they hold a copy
      // of the Ref instead of the reference parameter.
      Ref r = ref;
      SingleNote::Dependencies deps;
      // Read at each call and not watched: the family gets the repository of that moment, and a
      // change of repository doesn't rebuild the family and drop its live notes.
      deps.repository = [r]() mutable { return r.read(notesRepositoryProvider); };
      // Looked up at each call in the same way, so a note used after a change of user sees the new
      // user's id.
      deps.currentUserId = [r]() mutable -> std::optional<std::string> {
        const HomeUser user = r.read(homeUserProvider);
        return user.uid;
      };
      return std::make_shared<SingleNoteFamily>(std::move(deps));
    },
    {.name = "homeSingleNoteFamilyProvider"});

}  // namespace tess::app
