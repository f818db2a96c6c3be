#pragma once
// The building blocks of every settings screen: the row with its trailing parts, the rounded
// group of rows, the sub-sheet that shows one group under a title, and the footer.
#include <functional>
#include <optional>
#include <string>

#include "tess/runtime/future.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

class AppLocalizations;

enum class SettingsTileIconVariant { neutral, accent, warning, gold, destructive };

class SettingsTile : public ui::StatelessWidget {
 public:
  struct Args {
    ui::Key key;
    std::string title;
    std::optional<std::string> subtitle;
    std::function<void()> onTap;  // absent: the row does not react
    ui::WidgetPtr trailing;
    std::string leadingIcon;  // a Phosphor icon name ("lock-key"); empty: no badge
    ui::WidgetPtr leading;    // in place of leadingIcon: an icon that keeps its own colour
    SettingsTileIconVariant iconVariant = SettingsTileIconVariant::neutral;
    std::optional<int> titleMaxLines;
    std::optional<int> subtitleMaxLines;
  };
  explicit SettingsTile(Args a) : StatelessWidget(a.key), args(std::move(a)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  Args args;
};

// Rows inside a section draw flat; the section draws the card and the dividers.
class SettingsSection : public ui::StatelessWidget {
 public:
  explicit SettingsSection(ui::WidgetList rows, ui::Key key = {}) : StatelessWidget(std::move(key)), rows(std::move(rows)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  ui::WidgetList rows;
};

// True below a SettingsSection.
struct SettingsGroupScope {
  static bool isGrouped(ui::BuildContext& context);
};

ui::WidgetPtr SettingsValueTrailing(const std::string& value);
ui::WidgetPtr SettingsChevronTrailing();
ui::WidgetPtr SettingsExternalLinkTrailing();

// The settings rows' switch: it moves only when its owner passes the new value.
ui::WidgetPtr SettingsToggle(bool value, std::function<void(bool)> onChanged, ui::Key key = {});

// A modal sheet with a back button, the title and the content; logs "screen_view" with the screen
// name first. Completes when the sheet closes.
// The sub-sheet's title is read from the message catalogue on each build, so that it follows a
// change of the app's language while the sheet is open.
using SettingsTitle = std::function<std::string(const AppLocalizations&)>;
struct SettingsSubSheet {
  static Future<void> show(ui::BuildContext& context, std::function<ui::WidgetPtr(ui::BuildContext&)> content,
                           std::string screenName, SettingsTitle title);
};

// "Version 2.4.1 (311)" and the maker's line; "..." stands for what is not known yet.
class SettingsFooter : public ui::StatefulWidget {
 public:
  explicit SettingsFooter(ui::Key key = {}) : StatefulWidget(std::move(key)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
};
std::string settingsVersionLine(const std::string& label, const std::optional<std::string>& version,
                                const std::optional<std::string>& build);

// A page with a back button and a centred title over its body, and an optional action at the
// right of the title (a balancing space otherwise). The page ends above the keyboard, so that its
// bottom control stays in reach while a field has the focus.
ui::WidgetPtr SettingsPageScaffold(ui::BuildContext& context, const std::string& title, ui::WidgetPtr body,
                                   ui::WidgetPtr bottom = nullptr, ui::WidgetPtr trailing = nullptr);

}  // namespace tess::app
