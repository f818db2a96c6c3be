#pragma once
// The content of "flags.json" in a new data folder.

namespace tess::backend {

const char* defaultFlagsText();

}  // namespace tess::backend
