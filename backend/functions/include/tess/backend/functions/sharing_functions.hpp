#pragma once
// Sharing: invitations by e-mail address, access requests the owner approves or dismisses, the
// preview of a shared note, the full note for an invited viewer, the list of notes shared with
// the caller and their owners' labels, leaving a shared note, public web links (with the shared
// video notes others may import) and the one-time code that hands the session to the web app.
namespace tess::backend {

class Server;

void registerSharingFunctions(Server& server);

}  // namespace tess::backend
