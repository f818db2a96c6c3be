#pragma once
// What the core services reach of the shell: the root navigation on the router's navigator and
// the remote app actions' host with the app's routes (links "tessivane://navigate?route=…").

#include <optional>
#include <string>
#include <vector>

#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"
#include "tess/state/ref.hpp"

namespace tess::ui {
class BuildContext;
}

namespace tess::app {

std::vector<Override> shellNavigationOverrides();

// The import sheet of every source ("Create New Note") on the root navigator.
Future<void> showAppImportSheet(Ref ref, ui::BuildContext& context);
// The support mail with this device's facts and the signed-in user's id (none when signed out),
// the intro line first; when no mail app takes it the address is copied and a warning shown.
Future<void> sendAppSupportEmail(Ref ref, std::optional<std::string> introLine);

}  // namespace tess::app
