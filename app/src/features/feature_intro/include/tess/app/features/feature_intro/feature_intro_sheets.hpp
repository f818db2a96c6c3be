#pragma once
// The introduction sheets: one frame with a call to action at the bottom; each sheet closes
// itself with a FeatureIntroResult (its call to action: ctaTapped; its close button: dismissed).

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tess/toolkit/widget.hpp"

namespace tess::app {

struct FeatureIntroScaffoldArgs {
  ui::WidgetList content;
  std::string ctaLabel;
  std::string ctaIcon;  // a Phosphor icon name; empty: none
  std::function<void()> onCta;
  bool showCloseButton = false;
};
ui::WidgetPtr FeatureIntroScaffold(FeatureIntroScaffoldArgs args);

ui::WidgetPtr AccountLinkingIntroBottomSheet();
ui::WidgetPtr CalendarAutoJoinIntroBottomSheet();
ui::WidgetPtr CustomVocabularyIntroBottomSheet();
ui::WidgetPtr FolderIntroBottomSheet();
ui::WidgetPtr NoteToolsIntroBottomSheet();
ui::WidgetPtr RecentlyDeletedIntroBottomSheet();

// The device graph of the account-linking sheet: three chips around a badge, joined by
// connectors that stop `gap` short of what they point at.
struct GraphPoint {
  double x = 0;
  double y = 0;
  bool operator==(const GraphPoint&) const = default;
};
struct GraphSize {
  double width = 0;
  double height = 0;
};
struct DeviceGraphLayout {
  GraphPoint mobile, watch, web, badge;  // top-left corners
  std::vector<std::pair<GraphPoint, GraphPoint>> connectors;
};
DeviceGraphLayout layoutDeviceGraph(GraphSize box, GraphSize mobile, GraphSize watch, GraphSize web,
                                    double badgeSize = 56, double badgeTop = 33, double gap = 8);

}  // namespace tess::app
