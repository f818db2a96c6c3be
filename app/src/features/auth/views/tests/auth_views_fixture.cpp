#include "auth_views_fixture.hpp"

#include <tess/app/ui_kit/theme/app_theme.hpp>
#include <tess/app/ui_kit/theme/theme_provider.hpp>

#include <tess/app/core/flags/feature_flag_cache.hpp>
#include <tess/app/core/logging/logging_event.hpp>
#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/consumer.hpp>
#include <tess/toolkit/navigator.hpp>

namespace tess::app::testing {

using namespace tess::ui;

void FakeSignInPort::logEvent(const LoggingEvent& event) {
  events.emplace_back(event.name(), event.parametersOrEmpty());
}

Future<void> FakeSignInPort::pending(const std::string& op) {
  if (autoComplete) return Future<void>::value();
  waiting_.emplace_back(op, Completer<void>());
  return waiting_.back().second.future();
}

void FakeSignInPort::complete(const std::string& op, std::optional<std::string> failureCode) {
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (it->first != op) continue;
    auto completer = it->second;
    waiting_.erase(it);
    if (failureCode) {
      completer.completeError(std::make_exception_ptr(FakeAuthFailure(*failureCode, "failed: " + *failureCode)));
    } else {
      completer.complete();
    }
    return;
  }
  throw std::logic_error("nothing waits on " + op);
}

bool FakeSignInPort::waiting(const std::string& op) const {
  for (const auto& w : waiting_)
    if (w.first == op) return true;
  return false;
}

std::vector<std::string> FakeSignInPort::eventNames() const {
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.first);
  return names;
}

nlohmann::ordered_json FakeSignInPort::lastParams(const std::string& name) const {
  for (auto it = events.rbegin(); it != events.rend(); ++it)
    if (it->first == name) return it->second;
  return nullptr;
}

std::optional<std::string> FakeSignInPort::codeOf(std::exception_ptr f) {
  try {
    std::rethrow_exception(f);
  } catch (const FakeAuthFailure& e) {
    return e.code;
  } catch (...) {
    return std::nullopt;
  }
}

namespace {
const StateProvider<std::optional<std::string>> testUserId([](Ref&) { return std::optional<std::string>(); });
const StateProvider<bool> testPostAuth([](Ref&) { return false; });
const StateProvider<std::optional<std::string>> testLastProvider([](Ref&) { return std::optional<std::string>(); });
}  // namespace

void SignInHarness::setUserId(std::optional<std::string> uid) { container->read(testUserId.notifier()).setState(uid); }
void SignInHarness::setPostAuthInitializing(bool value) { container->read(testPostAuth.notifier()).setState(value); }
void SignInHarness::setLastAuthProvider(std::optional<std::string> provider) {
  container->read(testLastProvider.notifier()).setState(provider);
}

SignInHarness::SignInHarness(DeviceMetrics metrics) {
  tester = std::make_unique<WidgetTester>(metrics);
  std::shared_ptr<FlagAnalyticsService> service = flags;
  std::shared_ptr<SignInPort> p = port;
  container = std::make_unique<ProviderContainer>(
      std::vector<Override>{flagAnalyticsServiceProvider.overrideWithValue(service),
                            signInPortProvider.overrideWith([p](Ref&) { return p; }),
                            signInUserIdProvider.overrideWith([](Ref& r) { return r.watch(testUserId); }),
                            signInPostAuthInitializingProvider.overrideWith([](Ref& r) { return r.watch(testPostAuth); }),
                            signInLastAuthProviderProvider.overrideWith(
                                [](Ref& r) { return r.watch(testLastProvider); })});
}

SignInHarness::~SignInHarness() {
  tester->pumpWidget(SizedBox::shrink());
  tester->pump();
  container.reset();
  tester.reset();
}

void SignInHarness::show(WidgetPtr screen) {
  // The app frame's design theme lies above the navigator, so the sheets over the screen have it.
  tester->pumpWidget(ProviderScope::withContainer(
      *container, ThemeProvider(AppTheme::lightTheme(), Navigator({.initialRoute = [screen] {
        return std::make_shared<PageRoute>([screen](BuildContext&) { return screen; }, RouteSettings{"welcome"});
      }}))));
  tester->pumpAndSettle();
}

void SignInHarness::showLauncher(std::function<void(BuildContext&)> onPressed) {
  show(Builder([onPressed](BuildContext& c) -> WidgetPtr {
    BuildContext* ctx = &c;
    return GestureDetector({.onTap = [onPressed, ctx] { onPressed(*ctx); }, .child = Text("open")});
  }));
}

}  // namespace tess::app::testing
