/*
 * Holds push messages in memory until the device they are meant for collects them. A device first
 * registers its token; a message is then copied into the queue of each token its user has at that
 * moment, and collecting empties that queue. The callables, the back end's own sender and the
 * user-deletion hook share one registry, whose mutex each of them takes. Tokens and waiting
 * messages are lost when the process ends.
 */
#include "tess/backend/functions/push_functions.hpp"

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "function_support.hpp"
#include "tess/backend/api_error.hpp"
#include "tess/backend/server.hpp"

namespace tess::backend {

namespace {

using json = nlohmann::json;
using fn::optionalText;
using fn::requiredText;

// Counted per token, not per user.
constexpr std::size_t kMaxQueued = 100;
constexpr std::size_t kMaxTokensPerUser = 10;
// Measured in bytes, so text outside ASCII reaches the limit with fewer than 4096 characters.
constexpr std::size_t kMaxTextBytes = 4096;

// The devices' tokens by user and the messages waiting for each token.
struct PushRegistry {
  // Guards the members below. It is held across a whole operation, so a token cannot change owner
  // between the ownership check and the queue access.
  std::mutex mutex;
  std::map<std::string, std::string> userOfToken;
  // An entry appears with a token's first message and goes when the messages are taken, the token
  // changes user or the user is deleted.
  std::map<std::string, std::deque<json>> queued;
  std::int64_t nextId = 1;
};

std::string tokenArgument(const json& d) {
  std::string token = requiredText(d, "token", "token is required");
  if (token.empty() || token.size() > 512) throw ApiError("invalid-argument", "token must be a device token");
  return token;
}

json registerToken(PushRegistry& r, const Caller& c, const json& d) {
  const std::string token = tokenArgument(d);
  std::lock_guard lock(r.mutex);
  std::size_t owned = 0;
  // The token being registered is not counted, so a user with ten devices can register one of them
  // again (9 others), while an eleventh finds 10 and is refused.
  for (const auto& [t, uid] : r.userOfToken) owned += uid == c.uid && t != token ? 1 : 0;
  if (owned >= kMaxTokensPerUser) throw ApiError("resource-exhausted", "Too many devices");
  // A token moves to the user now signed in on that device; its old messages are not theirs.
  auto it = r.userOfToken.find(token);
  // This must come before the owner is overwritten, or the change of user could no longer be seen.
  if (it != r.userOfToken.end() && it->second != c.uid) r.queued.erase(token);
  r.userOfToken[token] = c.uid;
  return json{{"success", true}};
}

// Queues `message` (its texts already checked) once for each device of `uid`.
int queueForUser(PushRegistry& r, const std::string& uid, json message) {
  std::lock_guard lock(r.mutex);
  // One id serves all copies, so the same message on two devices can be recognised as one.
  message["messageId"] = "push-" + std::to_string(r.nextId++);
  message["sentTime"] = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  int sent = 0;
  for (const auto& [token, owner] : r.userOfToken) {
    if (owner != uid) continue;
    auto& queue = r.queued[token];
    // A full queue loses its oldest message: the 101st pushes out the first.
    if (queue.size() >= kMaxQueued) queue.pop_front();
    queue.push_back(message);
    ++sent;
  }
  return sent;
}

json sendMessage(PushRegistry& r, const Caller& c, const json& d) {
  json message = json::object();
  for (const char* key : {"title", "body"}) {
    json v = optionalText(d, key);
    if (!v.is_null() && v.get<std::string>().size() > kMaxTextBytes) throw ApiError("invalid-argument", "texts are at most 4 KiB");
    // A missing title or body is stored as null, so both keys are present in the queued message.
    message[key] = v;
  }
  json data = json::object();
  if (auto it = d.find("data"); it != d.end() && !it->is_null()) {
    if (!it->is_object() || it->size() > 32) throw ApiError("invalid-argument", "data must be a map of texts");
    for (const auto& [k, v] : it->items()) {
      if (!v.is_string() || v.get<std::string>().size() > kMaxTextBytes)
        throw ApiError("invalid-argument", "data must be a map of texts");
      data[k] = v;
    }
  }
  message["data"] = data;
  // The recipient is the caller's own uid, not an argument. With no registered device the call
  // still succeeds, with sent 0.
  return json{{"success", true}, {"sent", queueForUser(r, c.uid, std::move(message))}};
}

json takeMessages(PushRegistry& r, const Caller& c, const json& d) {
  const std::string token = tokenArgument(d);
  std::lock_guard lock(r.mutex);
  auto owner = r.userOfToken.find(token);
  // An unknown token and another user's token get the same answer.
  if (owner == r.userOfToken.end() || owner->second != c.uid) throw ApiError("permission-denied", "Not this user's device");
  json messages = json::array();
  if (auto it = r.queued.find(token); it != r.queued.end()) {
    for (auto& m : it->second) messages.push_back(std::move(m));
    // Messages are handed over once; a second call finds no queue and returns an empty array.
    r.queued.erase(it);
  }
  return json{{"messages", messages}};
}

}  // namespace

void registerPushFunctions(Server& server) {
  // Each lambda holds a share, so the registry lives as long as any of the registered callbacks.
  auto registry = std::make_shared<PushRegistry>();
  server.registerCallable("registerPushToken", [registry](const Caller& c, const json& d) { return registerToken(*registry, c, d); });
  // A user sends to their own devices only (the seed tool and tests use it).
  server.registerCallable("sendPushMessage", [registry](const Caller& c, const json& d) { return sendMessage(*registry, c, d); });
  server.registerCallable("takePushMessages", [registry](const Caller& c, const json& d) { return takeMessages(*registry, c, d); });
  // The back end's own messages (a note that is ready) reach the user's devices the same way.
  server.setPushSender([registry](const std::string& uid, const json& message) {
    // Defaults fill in missing keys, giving these messages the same shape as those from
    // sendMessage.
    json m{{"title", message.value("title", json(nullptr))}, {"body", message.value("body", json(nullptr))},
           {"data", message.value("data", json::object())}};
    queueForUser(*registry, uid, std::move(m));
  });
  server.onUserDeleted([registry](const std::string& uid) {
    std::lock_guard lock(registry->mutex);
    for (auto it = registry->userOfToken.begin(); it != registry->userOfToken.end();) {
      if (it->second == uid) {
        // The queue goes first, because the token text in it->first is gone once the entry is
        // erased.
        registry->queued.erase(it->first);
        it = registry->userOfToken.erase(it);
      } else {
        ++it;
      }
    }
  });
}

}  // namespace tess::backend
