#include "tess/app/core/services/shared_prefs_provider.hpp"

#include "tess/app/core/services/shared_prefs_service.hpp"

namespace tess::app {

const Provider<std::shared_ptr<SharedPrefsService>> sharedPrefsServiceProvider(
    [](Ref&) -> std::shared_ptr<SharedPrefsService> {
      throw UnimplementedError("sharedPrefsServiceProvider must be overridden at the root of the provider container");
    },
    {.name = "sharedPrefsServiceProvider"});

}  // namespace tess::app
