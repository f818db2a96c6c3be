#pragma once
// Every callable the back end serves, registered in one call.
#include <memory>

namespace tess::backend {

class Server;
class NoteProcessor;
class OutputProcessor;

void registerBackendFunctions(Server& server, std::shared_ptr<NoteProcessor> notes = nullptr,
                              std::shared_ptr<OutputProcessor> outputs = nullptr);

}  // namespace tess::backend
