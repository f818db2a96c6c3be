#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"
#include "tess/state/ref.hpp"

namespace tess::ui {
class BinaryMessenger;
class BuildContext;
}

namespace tess::app {

// One shortcut of the home-screen icon.
struct QuickActionItem {
  std::string type;
  std::string localizedTitle;
  std::string icon;
  bool operator==(const QuickActionItem&) const = default;
};

// What the quick actions start: the readiness gate (signed in and onboarded), the recording
// start, the import sheet and the support mail. The features fill it; a missing one is skipped
// with a debug line.
struct QuickActionHost {
  std::function<bool()> isReady;
  std::function<Future<void>(const std::string& source)> startRecording;
  std::function<Future<void>(ui::BuildContext&)> showImportSheet;
  std::function<Future<void>(const std::string& introLine)> sendSupportEmail;
};
extern const Provider<std::shared_ptr<QuickActionHost>> quickActionHostProvider;

// Registers the three shortcuts with the device ("tessivane/quick_actions": "setItems") and
// handles the chosen one (the device calls "launch" with {"type"} on the same channel, at a cold
// start and while running).
class QuickActionsManager : public std::enable_shared_from_this<QuickActionsManager> {
 public:
  static constexpr const char* channelName = "tessivane/quick_actions";

  QuickActionsManager(Ref ref, ui::BinaryMessenger* messenger = nullptr) : ref_(std::move(ref)), messenger_(messenger) {}

  Future<void> initializeQuickActions();
  // Replaces the registered items with the three shortcuts in the current interface language.
  Future<void> setQuickActionItems();
  // The three shortcuts in the current interface language.
  std::vector<QuickActionItem> items();
  // Runs a chosen shortcut.
  Future<void> handle(std::string type);

 private:
  Ref ref_;
  ui::BinaryMessenger* messenger_;
};

extern const Provider<std::shared_ptr<QuickActionsManager>> quickActionsManagerProvider;

}  // namespace tess::app
