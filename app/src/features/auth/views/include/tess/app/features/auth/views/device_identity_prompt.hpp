#pragma once
// The providers' sign-in pages on this device: the back end's local test identity page of a
// provider, opened by the device page in a sheet over the phone ("tessivane/identity" "signIn").
// Closing the sheet fails the sign-in as a dismissed page ("web-context-cancelled").

#include <memory>
#include <string>

namespace tess::cloud {
class IdentityPrompt;
}

namespace tess::app {

// `backendUrl`: the back end's address ("http://127.0.0.1:PORT").
std::shared_ptr<cloud::IdentityPrompt> makeDeviceIdentityPrompt(std::string backendUrl);

}  // namespace tess::app
