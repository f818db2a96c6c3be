/*
 * Builds complete sets of fake ports and a list of provider overrides that use them. The builders
 * do not share state: each call returns a new set of lambdas that capture nothing, so containers
 * built on them cannot affect one another. The answers are chosen so that the services take their
 * idle or declining branches, and the functions are inline so that several test sources can
 * include this header without duplicate definitions.
 */
#pragma once
// Ports of the intake services for tests: every slot filled with a fake that answers "nothing
// there" (no share waiting, nobody signed in, no watch recording, handoff off), and the service
// providers built with them, for containers that run the start-up without the device.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/platform/port_slots.hpp"
#include "tess/app/features/intake/handoff_service.hpp"
#include "tess/app/features/intake/share_extension_service.hpp"
#include "tess/app/features/intake/watch_connectivity_service.hpp"
#include "tess/app/features/intake/web_handoff_service.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/state/provider.hpp"

namespace tess::app::intake_testing {

TESS_EVERY_SLOT_NAMED_BEGIN

inline ShareIntakePorts fakeShareIntakePorts() {
  using Json = nlohmann::json;
  // Designated initialisers must follow the declaration order of the struct, so a new slot has to
  // be added at its matching place. The answers are neutral: an empty array for media, an empty
  // stream for deliveries, no user, no consent and nothing importable. Only documentsDir and now
  // reach the real system, through the temporary directory and the clock.
  return ShareIntakePorts{
      .initialMedia = [] { return Future<Json>::value(Json::array()); },
      .deliveries = [] { return Stream<Json>::empty(); },
      .reset = [] {},
      .awaitUser = [] { return Future<std::optional<std::string>>::value(std::nullopt); },
      .readyToReplay = [] { return false; },
      .documentsDir = [] { return std::filesystem::temp_directory_path(); },
      .mayDeleteSource = [](const std::filesystem::path&) { return false; },
      .logEvent = [](const LoggingEvent&) {},
      .l10n = [] { return std::shared_ptr<const AppLocalizations>(); },
      .showError = [](const std::string&) {},
      .showWarning = [](const std::string&) {},
      .showInfo = [](const std::string&) {},
      .showSuccess = [](const std::string&) {},
      .showImporting = [](const std::string&) {},
      .dismissImporting = [] {},
      .fileSizeLimits = [] { return TierLimits{}; },
      .consent = [] { return Future<bool>::value(false); },
      .importFile = [](std::string, bool) { return Future<std::optional<std::string>>::value(std::nullopt); },
      .importText = [](std::string) { return Future<SharedTextNote>::value(SharedTextNote{}); },
      .importableLink = [](const std::string&) { return false; },
      .importLink = [](std::string) { return Future<bool>::value(false); },
      .youtubeVideoId = [](const std::string&) { return std::optional<std::string>(); },
      .openRecentVideoNote = [](std::string) { return Future<bool>::value(false); },
      .noteLimitReached = [] { return Future<bool>::value(false); },
      .openNote = [](const std::string&) {},
      .noteLiveFor = [](std::string, std::string) { return Future<bool>::value(false); },
      .openLink = [](std::string) { return Future<void>::value(); },
      .noteOwner = [](std::string) { return Future<std::optional<std::string>>::value(std::nullopt); },
      .openNotePage = [](const std::string&) {},
      .openSharedNote = [](const std::string&) {},
      .readPreference = [](const std::string&) { return std::optional<std::string>(); },
      .writePreference = [](std::string, std::string) { return Future<void>::value(); },
      .duplicateDetectionEnabled = [] { return false; },
      .now = [] { return std::chrono::system_clock::now(); }};
}

inline WatchReceiverPorts fakeWatchReceiverPorts() {
  using Json = nlohmann::json;
  // The handler given to installHandler is dropped, so no watch message can reach the service
  // through this port. Consent gives noAnswer, createNote gives no id and upload gives "failed",
  // while saveWithoutNote returns the path it was handed. The documents folder is a named
  // subfolder of the temporary directory that is not created here, which keeps stray files in the
  // temporary directory itself out of view.
  return WatchReceiverPorts{
      .installHandler = [](std::function<Future<Json>(const std::string&, const Json&)>) {},
      .receiverReady = [] { return Future<void>::value(); },
      .userId = [] { return std::optional<std::string>(); },
      .hasStoredConsent = [] { return false; },
      .requestConsent = [] { return Future<WatchConsent>::value(WatchConsent::noAnswer); },
      .createNote = [](std::string, std::optional<std::int64_t>, bool) { return Future<std::optional<std::string>>::value(std::nullopt); },
      .lastCreationError = [] { return std::optional<std::string>(); },
      .earlierNote = [](std::string) { return Future<std::optional<WatchEarlierNote>>::value(std::nullopt); },
      .upload = [](std::string, std::string, std::string) { return Future<std::string>::value("failed"); },
      .openNote = [](const std::string&) {},
      .saveWithoutNote = [](std::string path, std::optional<std::int64_t>) { return Future<std::string>::value(path); },
      .processedIds = [] { return std::set<std::string>(); },
      .markProcessed = [](std::string) { return Future<void>::value(); },
      .documentsDir = [] { return std::filesystem::temp_directory_path() / "tess-no-watch-recordings"; },
      .logEvent = [](const LoggingEvent&) {},
      .showNoteLimit = [] {},
      .recordError = [](std::exception_ptr, const std::string&) {},
      .now = [] { return std::chrono::system_clock::now(); }};
}

inline HandoffPorts fakeHandoffPorts() {
  using Json = nlohmann::json;
  // Each platform call completes at once with a JSON null, so a request for a pending note finds
  // none. With enabled answering false, starting a note activity sends nothing.
  return HandoffPorts{.invoke = [](std::string, Json) { return Future<Json>::value(nullptr); },
                      .enabled = [] { return false; },
                      .openLink = [](const std::string&) {},
                      .webOrigin = [] { return std::string("https://web.example"); }};
}

// With these ports every openWeb call ends as notOpened, since the launch port refuses every URL.
// A test that needs another outcome has to replace at least launchExternal.
inline WebHandoffPorts fakeWebHandoffPorts() {
  return WebHandoffPorts{.webOrigin = "https://web.example",
                         .webAppHosts = {"web.example"},
                         .signedInNonGuest = [] { return false; },
                         .createWebAuthCode = [] { return Future<std::optional<std::string>>::value(std::nullopt); },
                         .launchExternal = [](const std::string&) { return Future<bool>::value(false); }};
}

TESS_EVERY_SLOT_NAMED_END

// The intake services of a container built on the fakes above.
inline std::vector<Override> fakeIntakeServices() {
  // The web handoff provider throws unless it is overridden, so a container that reads it needs
  // this list or a binding of its own. Each factory makes its own ports when it runs, and none of
  // them uses the Ref it is given.
  return {
      shareExtensionServiceProvider.overrideWith([](Ref&) {
        // The share service also needs the link hosts: "share.example" as the share host and
        // "web.example" as the only web-app host, the same name the web ports above use.
        return std::make_shared<ShareExtensionService>(fakeShareIntakePorts(), DeeplinkHosts{"share.example", {"web.example"}});
      }),
      watchConnectivityServiceProvider.overrideWith(
          [](Ref&) { return std::make_shared<WatchConnectivityService>(fakeWatchReceiverPorts()); }),
      handoffServiceProvider.overrideWith([](Ref&) { return std::make_shared<HandoffService>(fakeHandoffPorts()); }),
      webHandoffServiceProvider.overrideWith([](Ref&) { return std::make_shared<WebHandoffService>(fakeWebHandoffPorts()); }),
  };
}

}  // namespace tess::app::intake_testing
