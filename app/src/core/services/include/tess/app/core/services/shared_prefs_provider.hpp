#pragma once

#include <memory>
#include <stdexcept>

#include "tess/state/provider.hpp"

namespace tess::app {

class SharedPrefsService;

// Reading a provider that the root of the container must override.
class UnimplementedError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The app's preferences service. Its own body fails with UnimplementedError: the entry point
// overrides it at the root of the container with the service it built.
extern const Provider<std::shared_ptr<SharedPrefsService>> sharedPrefsServiceProvider;

}  // namespace tess::app
