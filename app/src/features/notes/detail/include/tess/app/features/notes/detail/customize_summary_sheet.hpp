#pragma once
// The sheet in which the user picks a summary length on a three-stop slider and applies it. The
// sheet stores and regenerates nothing itself: it hands the chosen length to its opener.
#include <functional>
#include <optional>
#include <string>

#include "tess/app/core/note_models/audio_payloads.hpp"
#include "tess/runtime/future.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

// The stop (0, 1, 2) a horizontal position on a slider of width `width` picks; none when the
// slider is too narrow to take input.
std::optional<int> summaryLengthStopAt(double x, double width);
SummaryLength summaryLengthAtStop(int stop);
int stopOf(SummaryLength length);

struct CustomizeSummaryOptions {
  SummaryLength currentLength = SummaryLength::medium;
  // Given the chosen length: true when the change was accepted.
  std::function<Future<std::optional<bool>>(SummaryLength)> apply;
  std::optional<std::string> description;
  std::function<Future<void>(SummaryLength)> onSetDefault;
  bool showCurrentStateLabel = false;
  bool showSetAsDefaultOption = false;
  // The user's default length, once known (shown as "already your default").
  std::function<std::optional<SummaryLength>()> userDefault;
  // Given to the sheet when it opens: called (with the sheet's redraw) once the default is known.
  std::function<void(std::function<void()> redraw)> whenUserDefaultLoads;
  // Closes the sheet (bound by whoever shows it).
  std::function<void()> close;
};

// What the sheet shows for a selection.
struct CustomizeSummaryView {
  bool changed = false;
  bool alreadyDefault = false;
  bool applicable = false;
};
CustomizeSummaryView customizeSummaryView(const CustomizeSummaryOptions& o, SummaryLength selected, bool setAsDefault);

class CustomizeSummaryBottomSheet : public ui::StatefulWidget {
 public:
  explicit CustomizeSummaryBottomSheet(CustomizeSummaryOptions o, ui::Key key = {})
      : StatefulWidget(std::move(key)), options(std::move(o)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  CustomizeSummaryOptions options;
};

class SummaryLengthSlider : public ui::StatefulWidget {
 public:
  SummaryLengthSlider(SummaryLength selected, std::function<void(SummaryLength)> onChanged, SummaryLength origin)
      : StatefulWidget(ui::Key{}), selected(selected), onChanged(std::move(onChanged)), origin(origin) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  SummaryLength selected;
  std::function<void(SummaryLength)> onChanged;
  SummaryLength origin;
};

}  // namespace tess::app
