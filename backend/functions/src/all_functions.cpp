/*
 * Puts all function groups and the onboarding pages on one server, through one register call for
 * each group.
 */
#include "tess/backend/functions/all_functions.hpp"

#include "tess/backend/functions/account_functions.hpp"
#include "tess/backend/functions/folder_functions.hpp"
#include "tess/backend/functions/note_functions.hpp"
#include "tess/backend/functions/onboarding_pages.hpp"
#include "tess/backend/functions/output_functions.hpp"
#include "tess/backend/functions/push_functions.hpp"
#include "tess/backend/functions/sharing_functions.hpp"

namespace tess::backend {

// Each processor is handed over with std::move to the single group that takes it, so treat notes
// and outputs as spent after those lines.
void registerBackendFunctions(Server& server, std::shared_ptr<NoteProcessor> notes, std::shared_ptr<OutputProcessor> outputs) {
  registerNoteFunctions(server, std::move(notes));
  registerFolderFunctions(server);
  registerOutputFunctions(server, std::move(outputs));
  registerSharingFunctions(server);
  registerAccountFunctions(server);
  registerPushFunctions(server);
  registerOnboardingPages(server);
}

}  // namespace tess::backend
