#pragma once
// The mail apps of the phone, and a sheet that opens one of them (to reach the inbox after a
// sign-in link was sent).

#include <functional>
#include <string>
#include <vector>

#include <tess/runtime/future.hpp>
#include <tess/toolkit/basic.hpp>

namespace tess::app {

struct MailApp {
  std::string name;
  std::string iosLaunchScheme;  // the app's launch address ("googlegmail://")
  bool operator==(const MailApp&) const = default;
};

class MailAppLauncher {
 public:
  // How the launcher reaches the device; by default its URL service ("tessivane/url": "canOpen"
  // and "open" in the external mode). A device that cannot answer counts as "no".
  struct Ports {
    std::function<Future<bool>(const std::string& url)> canOpen;
    std::function<Future<bool>(const std::string& url)> open;
  };
  MailAppLauncher();
  explicit MailAppLauncher(Ports ports);

  // The mail apps the launcher knows, in its order.
  static const std::vector<MailApp>& knownApps();
  // Those of `candidates` whose launch address the device can open, in order, without any app
  // named "paypal" (in any letter case).
  Future<std::vector<MailApp>> installedApps(std::vector<MailApp> candidates = knownApps()) const;
  // Opens the app; true when the device took the address.
  Future<bool> open(const MailApp& app) const;

 private:
  Ports ports_;
};

// The picker: one tile per app in the order given; a tap opens that app and closes the sheet.
class MailAppPickerBottomSheet : public ui::StatelessWidget {
 public:
  struct Args {
    ui::Key key;
    std::vector<MailApp> apps;
    std::function<void(const MailApp&)> onOpen;
  };
  explicit MailAppPickerBottomSheet(Args a) : ui::StatelessWidget(a.key), args(std::move(a)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  // Opens the picker as a modal bottom sheet for a non-empty list; completes when it closes.
  static Future<void> show(ui::BuildContext& context, std::vector<MailApp> apps,
                           MailAppLauncher launcher = MailAppLauncher());
  // The icon (asset path) and ARGB colour of an app's tile, by its exact name.
  struct Brand {
    std::string icon;
    ui::Color color;
  };
  static Brand brandOf(const std::string& appName);
  Args args;
};

}  // namespace tess::app
