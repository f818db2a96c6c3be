#include "tess/backend/functions/all_functions.hpp"

#include "tess/backend/functions/folder_functions.hpp"
#include "tess/backend/functions/note_functions.hpp"
#include "tess/backend/functions/output_functions.hpp"

namespace tess::backend {

void registerBackendFunctions(Server& server, std::shared_ptr<NoteProcessor> notes, std::shared_ptr<OutputProcessor> outputs) {
  registerNoteFunctions(server, std::move(notes));
  registerFolderFunctions(server);
  registerOutputFunctions(server, std::move(outputs));
}

}  // namespace tess::backend
