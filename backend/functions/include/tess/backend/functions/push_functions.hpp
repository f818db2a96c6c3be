#pragma once
// Push messages: each device registers its push token for the signed-in user; a user's messages
// are queued for each of their devices and taken by the device that holds the token.
namespace tess::backend {

class Server;

void registerPushFunctions(Server& server);

}  // namespace tess::backend
