#pragma once
// The parts the home screen's sheets share: the header with its close button, the primary button,
// a sheet of actions, and the live notes that a folder move edits.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tess/state/provider.hpp>
#include <tess/toolkit/widget.hpp>

#include "tess/app/presentation/home/home_page.hpp"

namespace tess::app {

class SingleNoteFamily;

// A drag handle over the title and a close (x) button.
tess::ui::WidgetPtr sheetHeader(const std::string& title, std::function<void()> onClose);
// A full-width button; a disabled one is drawn flat and ignores taps.
tess::ui::WidgetPtr primaryButton(const std::string& key, const std::string& label, bool enabled, std::function<void()> onTap,
                                  const std::string& icon = "");

// The text without leading and trailing white space.
std::string trimmed(const std::string& s);

// A sheet with one text field and a button enabled while the trimmed text is not empty; answers
// the text as typed, or nothing when the sheet was closed.
Future<std::optional<std::string>> askText(std::shared_ptr<HomePort> port, std::string title, std::string hint,
                                           std::string initial, std::string action);

struct SheetAction {
  std::string key;
  std::string label;
  std::string icon;
  bool destructive = false;
  std::function<void()> run;  // runs after the sheet closed
};
// A sheet listing `actions` under `title`.
void showActionSheet(std::shared_ptr<HomePort> port, const std::string& title, std::vector<SheetAction> actions);

// One live note per id while anything holds it (the folder moves of the home screen).
extern const Provider<std::shared_ptr<SingleNoteFamily>> homeSingleNoteFamilyProvider;

}  // namespace tess::app
