#pragma once
// What the tutorial screens share: the catalogue of the screen, logging, the round icon button.

#include <functional>
#include <string>

#include <tess/toolkit/widget.hpp>

namespace tess::app {
class AppLocalizations;
class LoggingEvent;
}  // namespace tess::app

namespace tess::app::tutorial_detail {

// The screen's catalogue; English outside a localised tree.
const AppLocalizations& tutorialTexts(ui::BuildContext& context);
// Never fails: an analytics failure is dropped.
void logTutorialEvent(ui::BuildContext& context, const LoggingEvent& event);
ui::WidgetPtr circularButton(const std::string& key, const std::string& icon, std::function<void()> onTap);

}  // namespace tess::app::tutorial_detail
