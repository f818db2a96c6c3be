#pragma once
// Named navigation and modal UI on the root navigator, for screens and for code without a screen.
// Without a mounted navigator the navigation operations do nothing.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/app/presentation/routes.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"
#include "tess/toolkit/navigator.hpp"

namespace tess::app {

struct AdaptiveDialogAction;

struct BottomSheetOptions {
  std::optional<ui::Color> backgroundColor;
  std::optional<ui::BorderRadius> shape;
  std::optional<ui::RouteSettings> routeSettings;
  bool enableDrag = true;
  bool isDismissible = true;
  bool isScrollControlled = false;
  bool useSafeArea = false;
};

class NavigationService {
 public:
  using Params = std::map<std::string, std::string>;
  void go(Routes route, const Params& params = {});
  void push(Routes route, const Params& params = {}, std::any extra = {});
  void pushReplacement(Routes route, const Params& params = {});
  void pushNamed(Routes route, const Params& pathParameters, const Params& queryParameters);
  void pop(std::any result = {});
  bool canPop();
  void popToRoot();
  void popUntil(const std::string& routeName);

  Future<std::any> showBottomSheet(std::function<ui::WidgetPtr(ui::BuildContext&)> builder, BottomSheetOptions options = BottomSheetOptions());
  Future<std::any> showAppDialog(std::function<ui::WidgetPtr(ui::BuildContext&)> builder,
                                 ui::Color barrierColor = ui::Colors::black54, bool useSafeArea = true);
  Future<std::optional<bool>> showConfirmationDialog(const std::string& cancelText, const std::string& confirmText,
                                                     const std::string& message, const std::string& title,
                                                     bool isDestructive = false);
  Future<std::any> showAppCupertinoDialog(std::function<ui::WidgetPtr(ui::BuildContext&)> builder);
  Future<std::optional<bool>> showGenericDialog(const std::string& actionText, const std::string& title,
                                                std::optional<std::string> content = std::nullopt,
                                                bool isDestructive = true, bool isSecondaryActionDestructive = false,
                                                std::optional<std::string> secondaryActionText = std::nullopt);
  // The design system's alert (AdaptiveDialog) over the root context: the title, the content and
  // the actions in the order given; completes with the value an action closed it with (empty
  // without a navigator, or when closed without one).
  Future<std::any> showAdaptiveAlertDialog(std::vector<AdaptiveDialogAction> actions, ui::WidgetPtr content,
                                           std::string title);
  template <class T>
  Future<std::optional<T>> showAdaptiveAlertDialog(std::vector<AdaptiveDialogAction> actions, ui::WidgetPtr content,
                                                   std::string title) {
    return showAdaptiveAlertDialog(std::move(actions), std::move(content), std::move(title))
        .then([](const std::any& value) -> std::optional<T> {
          if (const T* typed = std::any_cast<T>(&value)) return *typed;
          return std::nullopt;
        });
  }
};

extern const Provider<std::shared_ptr<NavigationService>> navigationServiceProvider;

// A link to the note page that is already on top, asking for its share panel ("panel" =
// "share"), opens the panel on that page instead of opening a second copy of the page: true when
// it did. `location` is a path with its query ("/home/note/<id>?panel=share").
bool openSharePanelOnShownNote(const std::string& location);
bool openSharePanelOnShownNote(const std::string& routeName, const std::map<std::string, std::string>& pathParameters,
                               const std::map<std::string, std::string>& queryParameters);

}  // namespace tess::app
