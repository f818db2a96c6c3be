#pragma once
// What shows while the start-up sequence runs (the splash), when it failed (the error screen with
// its restart button) and once it is done (the app frame).

#include <exception>
#include <functional>

#include "tess/runtime/future.hpp"
#include "tess/runtime/zone.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

class AppBootstrapper : public ui::ConsumerWidget {
 public:
  explicit AppBootstrapper(ui::WidgetPtr child) : child(std::move(child)) {}
  ui::WidgetPtr build(ui::BuildContext& context, ui::WidgetRef& ref) const override;
  ui::WidgetPtr child;
};

class SplashView : public ui::StatefulWidget {
 public:
  explicit SplashView(double progress, ui::Key key = {}) : StatefulWidget(std::move(key)), progress(progress) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  double progress;
};

// "58%" for 0.58..; the value × 100 truncated.
std::string splashPercentText(double value);

class InitializationErrorScreen : public ui::StatelessWidget {
 public:
  InitializationErrorScreen(std::exception_ptr error, StackTrace stack, std::function<void()> retry)
      : error(std::move(error)), stack(std::move(stack)), retry(std::move(retry)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  std::exception_ptr error;
  StackTrace stack;
  std::function<void()> retry;
};

// The splash's frame: scaling, theme by the platform's brightness, localisation scope.
ui::WidgetPtr splashFrame(ui::BuildContext& context, ui::WidgetRef& ref, ui::WidgetPtr splash);

}  // namespace tess::app
