#pragma once
// App's entry point as the host calls it.

#include <filesystem>
#include <memory>
#include <string>

#include "tess/runtime/future.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::cloud {
class NetworkLink;
}

namespace tess::app {

struct AppHostEnvironment {
  std::filesystem::path dataDir;       // App's own files (preferences, the kept sign-in)
  std::filesystem::path documentsDir;  // the documents folder
  std::string backendUrl;              // "http://127.0.0.1:PORT"
  // The in-process back end's secret for the app's own sign-ins (empty with another back end).
  std::string backendAppKey;
  // The device's network as the host knows it (none: always up).
  std::shared_ptr<cloud::NetworkLink> network;
  // The link the app was opened with (a cold start from a link); empty: none.
  std::string launchLink;
};

// What the entry point built: the provider container and its services. Kept by the host for the
// life of the process; destroyed after the view.
class AppInstance {
 public:
  virtual ~AppInstance() = default;
};

// Opens the preferences store, builds the provider container and mounts the root
// (AppRestarter > container > AppBootstrapper > App) in the current view. Everything it starts
// runs in a guarded zone whose handler reports with "Main.runZonedGuarded".
Future<std::shared_ptr<AppInstance>> appMain(AppHostEnvironment environment);

// Keeps its child under a unique key; restart() replaces the key, which builds the provider
// container and every service in it anew.
class AppRestarter : public ui::StatefulWidget {
 public:
  explicit AppRestarter(std::function<ui::WidgetPtr()> buildChild) : buildChild(std::move(buildChild)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  static void restart();
  std::function<ui::WidgetPtr()> buildChild;
};

}  // namespace tess::app
