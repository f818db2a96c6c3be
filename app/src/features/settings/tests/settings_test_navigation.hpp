// The root navigator of a settings test screen: the context of its first page.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "tess/app/core/platform/root_navigation.hpp"

namespace tess::app {

class SettingsTestNavigation : public RootNavigation {
 public:
  ui::BuildContext* rootContext() override { return context; }
  std::optional<std::string> currentPath() override { return std::nullopt; }
  Future<std::optional<bool>> showGenericDialog(GenericDialogRequest) override {
    return Future<std::optional<bool>>::value(std::nullopt);
  }
  void pushNamed(const std::string&, std::map<std::string, std::string>, std::map<std::string, std::string>) override {}
  void popToRoot() override {}
  void goHome() override {}
  Future<void> endOfFrame() override { return Future<void>::value(); }
  ui::BuildContext* context = nullptr;
};

}  // namespace tess::app
