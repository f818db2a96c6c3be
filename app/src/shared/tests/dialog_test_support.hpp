#pragma once
// A root navigator whose first page has an "open" button; the button runs a function with the
// page's context.

#include <functional>
#include <string>

#include <tess/app/ui_kit/theme/theme_provider.hpp>
#include <tess/toolkit/navigator.hpp>
#include <tess/toolkit/tester.hpp>

namespace tess::app::testing {

// Under the light design theme, as the app frame puts every route.
inline ui::WidgetPtr appWith(std::function<void(ui::BuildContext&)> onOpen) {
  using namespace tess::ui;
  return ThemeProvider(AppTheme::lightTheme(), Navigator({.initialRoute = [onOpen] {
    return std::make_shared<PageRoute>([onOpen](BuildContext&) -> WidgetPtr {
      return Builder([onOpen](BuildContext& c) -> WidgetPtr {
        BuildContext* ctx = &c;
        return GestureDetector({.onTap = [onOpen, ctx] { onOpen(*ctx); }, .child = Text("open")});
      });
    });
  }}));
}

inline ui::NavigatorState& navigatorOf(ui::WidgetTester& t) {
  return t.state<ui::NavigatorState>(ui::find::byType<ui::Navigator>());
}

// A tap on the barrier of the top dialog.
inline void tapBarrier(ui::WidgetTester& t) { t.tap(ui::find::byType<ui::ModalBarrierLayer>().last()); }

}  // namespace tess::app::testing
