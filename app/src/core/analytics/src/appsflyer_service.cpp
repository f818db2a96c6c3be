/*
 * Runs the AppsFlyer client: deep-link callbacks, the tie to the signed-in user, the AppsFlyer id
 * and the events. Callbacks are queued until initialize subscribes them, ties the user, starts the
 * client, reads its id and sends that id to the backend. Until initialize has finished, events and
 * user changes are ignored and the id reads as none. Failures are logged and recorded, and only
 * initialize passes its own on to the caller.
 */
#include "tess/app/core/analytics/appsflyer_service.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>

#include "tess/app/core/network/firebase_function_response.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/cloud/attribution.hpp"
#include "tess/runtime/dev_log.hpp"

namespace tess::app {

namespace {

// An address as it goes to the attribution provider: the SHA-256 of the trimmed, lower-cased
// address, in hex. The address itself never leaves the device this way.
std::string hashedEmail(const std::string& email) {
  const auto first = email.find_first_not_of(" \t\r\n");
  const auto last = email.find_last_not_of(" \t\r\n");
  // Without this check a text of nothing but blanks would call substr with npos, which throws.
  std::string text = first == std::string::npos ? std::string() : email.substr(first, last - first + 1);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // If the digest fails the result is empty, and tieUser then leaves the client's addresses alone.
  if (EVP_Digest(text.data(), text.size(), md, &length, EVP_sha256(), nullptr) != 1) return {};
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    // Each byte gives two digits, high half first: 0xa7 gives "a" and then "7". The 32 bytes of
    // SHA-256 make 64 characters.
    out += "0123456789abcdef"[md[i] >> 4];
    out += "0123456789abcdef"[md[i] & 15];
  }
  return out;
}

}  // namespace

AppsflyerService::AppsflyerService(std::shared_ptr<cloud::Attribution> client, UidSync syncUid)
    : client_(std::move(client)), syncUid_(std::move(syncUid)) {}

AppsflyerService::~AppsflyerService() {
  // A destructor cannot await, so the cancellations are started and their results ignored.
  for (auto& subscription : registered_) subscription.cancel().ignore();
}

void AppsflyerService::onDeepLinking(DeepLinkCallback callback) {
  try {
    // Only initialize moves callbacks into subscriptions, so one queued after it would never be
    // called; it is refused with a warning instead.
    if (initialized_) {
      devLog("Warning: onDeepLinking called after SDK initialization. Deeplink handling may not work properly.");
      return;
    }
    pendingCallbacks_.push_back(std::move(callback));
  } catch (...) {
    devLog("Error registering AppsFlyer deeplink handler: " + errorText(std::current_exception()));
    recordError(std::current_exception(), StackTrace{}, std::string("Error registering AppsFlyer deeplink handler"));
  }
}

void AppsflyerService::tieUser(const AnalyticsUser& user) {
  client_->setCustomerUserId(user.uid);
  if (user.email && !user.email->empty())
    if (auto hashed = hashedEmail(*user.email); !hashed.empty()) client_->setUserEmails({hashed});
}

Future<void> AppsflyerService::syncAppsFlyerUIDToBackend() {
  // Nothing to send before the id has been read, or when no sync function was given.
  if (!appsflyerId_ || !syncUid_) co_return;
  const std::string uid = *appsflyerId_;
  auto sync = syncUid_;
  try {
    auto sending = sync(uid);
    co_await sending;
  } catch (...) {
    devLog("Error updating user table with AppsFlyer UID: " + errorText(std::current_exception()));
    recordError(std::current_exception(), StackTrace{}, std::string("Error updating user table with AppsFlyer UID"));
  }
}

Future<void> AppsflyerService::initialize(const std::string& devKey, const std::optional<AnalyticsUser>& user) {
  if (initialized_) co_return;
  // Copied because the caller's reference may be gone after the first suspension, and the user is
  // needed again after it.
  const std::optional<AnalyticsUser> who = user;
  try {
    // Thrown before anything is subscribed, so the queued callbacks are still there for another
    // attempt.
    if (devKey.empty()) throw std::invalid_argument("AppsFlyer dev key is empty");
    auto client = client_;
    // The callbacks registered before the start, in their order.
    for (auto& callback : pendingCallbacks_) {
      // Subscribed before the client starts, so that a link reported during the start finds its
      // listener.
      registered_.push_back(client->onDeepLink().listen([callback](nlohmann::json result) { callback(result); }));
    }
    // Emptied once subscribed, so a retry after a later failure does not subscribe the same
    // callbacks twice.
    pendingCallbacks_.clear();
    if (who) tieUser(*who);
    auto starting = client->start();
    co_await starting;
    auto reading = client->getUid();
    std::string uid = co_await reading;
    if (!uid.empty()) appsflyerId_ = uid;
    // With nobody signed in the id is not sent yet; onUserChanged sends it at the sign-in. A
    // failed sync is caught inside the call and does not stop the initialisation.
    if (who) {
      auto syncing = syncAppsFlyerUIDToBackend();
      co_await syncing;
    }
    initialized_ = true;
  } catch (...) {
    auto error = std::current_exception();
    devLog("Error initializing AppsFlyer: " + errorText(error));
    recordError(error, StackTrace{}, std::string("Error initializing AppsFlyer"));
    // The caller learns of the failure, and initialized_ is still false, so initialize can be
    // called again.
    throw;
  }
}

void AppsflyerService::onUserChanged(const std::optional<AnalyticsUser>& user) {
  if (!initialized_ || !user) return;
  tieUser(*user);
  syncAppsFlyerUIDToBackend().ignore();
}

Future<std::optional<std::string>> AppsflyerService::getAppsFlyerUID() {
  return Future<std::optional<std::string>>::value(initialized_ ? appsflyerId_ : std::nullopt);
}

Future<void> AppsflyerService::logEvent(const std::string& name, const nlohmann::ordered_json& values) {
  // Events that come too early are dropped, not queued.
  if (!initialized_) co_return;
  const std::string eventName = name;
  const nlohmann::ordered_json params = values;
  auto client = client_;
  try {
    co_await client->logEvent(eventName, params);
  } catch (...) {
    auto error = std::current_exception();
    devLog("Error logging AppsFlyer event: " + errorText(error));
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    data["eventName"] = eventName;
    data["params"] = params;
    recordError(error, StackTrace{}, "Error logging AppsFlyer event", data);
  }
}

const Provider<std::shared_ptr<AppsflyerService>> appsflyerServiceProvider(
    [](Ref& ref) {
      // The sync function outlives this builder, so it keeps its own copy of the Ref. It reads the
      // backend provider only when an id is sent, so building the service does not need it.
      Ref r = ref;
      auto service = std::make_shared<AppsflyerService>(
          ref.read(attributionClientProvider), [r](const std::string& uid) mutable -> Future<void> {
            auto functions = r.read(firebaseFunctionsProvider);
            return functions->updateAppsflyerUID(uid).then([](const UpdateAppsflyerUIDResponse&) {});
          });
      // Each sign-in ties the new user (signing out ties nobody).
      std::weak_ptr<AppsflyerService> weak = service;
      ref.listen(analyticsUserProvider,
                 [weak](const std::optional<AnalyticsUser>*, const std::optional<AnalyticsUser>& next) {
                   if (auto s = weak.lock()) s->onUserChanged(next);
                 });
      return service;
    },
    {.name = "appsflyerServiceProvider"});

}  // namespace tess::app
