#pragma once
// The share sheet's look: a tall sheet with its header, an optional Summary/Transcript/Speakers
// switcher and "Hide Timestamps" row, and the tiles it is given. It knows nothing about notes.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/toolkit/widget.hpp"

namespace tess::app {

enum class NoteOutputType;

struct NoteShareItem {
  std::string title;
  std::optional<std::string> subtitle;
  std::string icon;  // a regular-weight icon's name ("file-pdf")
  std::function<void()> onTap;
  bool isPrimary = false;
  bool isLoading = false;      // a spinner; taps do nothing (compact buttons ignore it)
  bool keepSheetOpen = false;  // runs without closing the sheet first
  int badgeCount = 0;          // shown on the primary tile only
  std::shared_ptr<NoteShareItem> pairedItem;  // drawn side by side as two compact buttons
  ui::Key key;
};

class NoteShareBottomSheet : public ui::StatelessWidget {
 public:
  struct Args {
    ui::Key key;
    std::vector<NoteShareItem> items;
    bool showContentTypeSwitcher = false;
    bool showSpeakersOption = false;
    std::optional<NoteOutputType> selectedType;
    std::function<void(NoteOutputType)> onContentTypeChanged;
    bool showHideTimestamps = false;
    bool hideTimestamps = false;
    std::function<void(bool)> onHideTimestampsChanged;
    // Closes the sheet (the header's close button and tiles that close first).
    std::function<void()> close;
  };
  explicit NoteShareBottomSheet(Args a) : StatelessWidget(a.key), args(std::move(a)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  Args args;
};

}  // namespace tess::app
