#include "tess/app/features/auth/local_data_cleanup.hpp"

#include <nlohmann/json.hpp>

#include <cctype>
#include <string_view>
#include <system_error>
#include <vector>

#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/messaging.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/errors.hpp"

namespace tess::app {

namespace fs = std::filesystem;
using nlohmann::json;

const Provider<fs::path> appDocumentsDirectoryProvider(
    [](Ref&) -> fs::path { throw StateError("No documents folder is installed"); }, {.name = "appDocumentsDirectoryProvider"});

const Provider<std::optional<fs::path>> appGroupContainerProvider([](Ref&) -> std::optional<fs::path> { return std::nullopt; },
                                                                 {.name = "appGroupContainerProvider"});

const Provider<std::shared_ptr<FcmTokenService>> fcmTokenServiceProvider(
    [](Ref&) -> std::shared_ptr<FcmTokenService> { throw StateError("No push token service is installed"); },
    {.name = "fcmTokenServiceProvider"});

namespace {

// Removes a file; one that is already gone counts as removed.
void removeFile(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("Cannot delete file", path, ec);
}

// A stored recording path re-rooted at the documents folder: only its last component counts.
std::optional<fs::path> inDocuments(const fs::path& documents, const std::string& stored) {
  fs::path name = fs::path(stored).filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return documents / name;
}

void reportWriteFailure(bool ok, const std::string& what, const char* context) {
  if (!ok) recordError(std::make_exception_ptr(std::runtime_error(what)), StackTrace{}, std::string(context));
}

}  // namespace

// ---- recordings kept on the device ----

SavedRecordingsService::SavedRecordingsService(std::shared_ptr<SharedPrefsService> prefs, fs::path documentsDirectory)
    : prefs_(std::move(prefs)), documents_(std::move(documentsDirectory)) {}

Future<void> SavedRecordingsService::deleteAllRecordingFiles() {
  auto prefs = prefs_;
  fs::path documents = documents_;
  std::vector<fs::path> files;
  if (auto stored = prefs->getString("saved_recordings")) {
    json list = json::parse(*stored, nullptr, false);
    if (list.is_array()) {
      for (const auto& element : list) {
        if (!element.is_string()) continue;
        json record = json::parse(element.get<std::string>(), nullptr, false);
        if (!record.is_object() || !record.contains("path") || !record["path"].is_string()) continue;
        if (auto p = inDocuments(documents, record["path"].get<std::string>())) files.push_back(*p);
      }
    }
  }
  std::exception_ptr firstFailure;
  for (const auto& f : files) {
    try {
      removeFile(f);
    } catch (...) {
      if (!firstFailure) firstFailure = std::current_exception();
    }
  }
  auto pending1 = prefs->remove("saved_recordings");
  co_await pending1;
  if (firstFailure) std::rethrow_exception(firstFailure);
}

// ---- recording sessions ----

RecordingSessionService::RecordingSessionService(std::shared_ptr<SharedPrefsService> prefs) : prefs_(std::move(prefs)) {}

Future<void> RecordingSessionService::clearAllSessions() {
  auto prefs = prefs_;
  std::vector<std::string> ids;
  if (auto index = prefs->getString("recording_session_ids")) {
    json list = json::parse(*index, nullptr, false);
    if (list.is_array()) {
      for (const auto& id : list) {
        if (id.is_string()) ids.push_back(id.get<std::string>());
      }
    }
  }
  for (const auto& id : ids) {
    auto entry = prefs->getString("recording_session:" + id);
    if (!entry) continue;
    json session = json::parse(*entry, nullptr, false);
    if (!session.is_object() || !session.contains("segment_paths") || !session["segment_paths"].is_array()) continue;
    for (const auto& p : session["segment_paths"]) {
      if (!p.is_string()) continue;
      try {
        removeFile(p.get<std::string>());
      } catch (...) {
        recordError(std::current_exception(), StackTrace{}, std::string("delete_segment_file_failed"));
      }
    }
  }
  for (const auto& id : ids) {
    auto pending2 = prefs->remove("recording_session:" + id);
    bool ok = co_await pending2;
    reportWriteFailure(ok, "Cannot remove recording session " + id, "delete_recording_session_key_failed");
  }
  auto pending3 = prefs->setString("recording_session_ids", "[]");
  bool ok = co_await pending3;
  reportWriteFailure(ok, "Cannot write the recording session index", "save_recording_sessions_index_failed");
}

// ---- chat folders ----

namespace {
Future<void> removeFolderQuietly(fs::path folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) devLog("Cannot delete " + folder.filename().string() + ": " + ec.message(), "ChatStorage");
  return Future<void>::value();
}
}  // namespace

ChatHistoryService::ChatHistoryService(fs::path documentsDirectory) : documents_(std::move(documentsDirectory)) {}
Future<void> ChatHistoryService::clearAllHistories() { return removeFolderQuietly(documents_ / "chat-history"); }

ChatToolActionsService::ChatToolActionsService(fs::path documentsDirectory) : documents_(std::move(documentsDirectory)) {}
Future<void> ChatToolActionsService::clearAll() { return removeFolderQuietly(documents_ / "chat-tool-actions"); }

// ---- push token ----

FcmTokenService::FcmTokenService(std::shared_ptr<cloud::DocumentStore> store, std::shared_ptr<cloud::Messaging> messaging)
    : store_(std::move(store)), messaging_(std::move(messaging)) {}

Future<void> FcmTokenService::clearTokenOnSignOut() {
  std::optional<std::string> userId = std::move(userId_);
  userId_.reset();
  auto store = store_;
  auto messaging = messaging_;
  if (userId && store) {
    json fields = json::object();
    fields["fcmToken"] = cloud::deleteField();
    try {
      auto pending4 = store->update("users/" + *userId, fields);
      co_await pending4;
    } catch (...) {
      devLog("deleteFcmToken failed (ignored during sign-out): " + errorText(std::current_exception()), "FcmTokenRepository");
    }
  }
  if (messaging) {
    try {
      auto pending5 = messaging->deleteToken();
      co_await pending5;
    } catch (...) {
      devLog("invalidateDeviceToken failed (ignored during sign-out): " + errorText(std::current_exception()),
             "FcmTokenRepository");
    }
  }
}

// ---- the user's files ----

namespace {

// The share extension names each copy it hands over after a fresh UUID ("<uuid>_<name>",
// "<uuid>.png").
bool startsWithUuid(const std::string& name) {
  static constexpr std::string_view shape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
  if (name.size() <= shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (shape[i] == '-' ? c != '-' : !std::isxdigit(c)) return false;
  }
  return name[shape.size()] == '_' || name[shape.size()] == '.';
}

// Removes one entry (a folder with all it holds; a link, not what it points to); the first
// failure is kept.
void removeEntry(const fs::path& entry, std::exception_ptr& firstFailure) {
  std::error_code ec;
  fs::remove_all(entry, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && !firstFailure) {
    firstFailure = std::make_exception_ptr(fs::filesystem_error("Cannot delete", entry, ec));
  }
}

}  // namespace

UserFilesCleanup::UserFilesCleanup(fs::path documentsDirectory, std::optional<fs::path> appGroupContainer)
    : documents_(std::move(documentsDirectory)), appGroup_(std::move(appGroupContainer)) {}

Future<void> UserFilesCleanup::removeAll() const {
  std::exception_ptr firstFailure;
  std::error_code ec;
  std::vector<fs::path> entries;
  if (!documents_.empty() && fs::is_directory(documents_, ec)) {
    for (fs::directory_iterator it(documents_, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    if (ec && !firstFailure) firstFailure = std::make_exception_ptr(fs::filesystem_error("Cannot list", documents_, ec));
  }
  ec.clear();
  if (appGroup_ && fs::is_directory(*appGroup_, ec)) {
    for (fs::directory_iterator it(*appGroup_, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name == "ShareKey" || startsWithUuid(name)) entries.push_back(it->path());
    }
    if (ec && !firstFailure) firstFailure = std::make_exception_ptr(fs::filesystem_error("Cannot list", *appGroup_, ec));
  }
  for (const auto& entry : entries) removeEntry(entry, firstFailure);
  if (firstFailure) return Future<void>::error(firstFailure);
  return Future<void>::value();
}

const Provider<UserFilesRemoval> userFilesRemovalProvider(
    [](Ref& ref) -> UserFilesRemoval {
      Ref r = ref;
      return [r] { return UserFilesCleanup(r.read(appDocumentsDirectoryProvider), r.read(appGroupContainerProvider)).removeAll(); };
    },
    {.name = "userFilesRemovalProvider"});

// ---- the clean-up ----

LocalDataCleanup::LocalDataCleanup(Steps steps, Reporter reporter) : steps_(std::move(steps)), reporter_(std::move(reporter)) {}

namespace {

// Runs one step; its failure (also one thrown before the step's future exists) is returned.
Future<std::exception_ptr> guarded(const std::function<Future<void>()>& step) {
  if (!step) co_return nullptr;
  std::exception_ptr failure;
  try {
    auto pending6 = step();
    co_await pending6;
  } catch (...) {
    failure = std::current_exception();
  }
  co_return failure;
}

}  // namespace

Future<void> LocalDataCleanup::run() const {
  const Steps steps = steps_;
  const Reporter reporter = reporter_;
  auto report = [&](std::exception_ptr e, const char* context) {
    if (!e) return;
    try {
      if (reporter) reporter(e, context);
    } catch (...) {
    }
  };

  std::exception_ptr e;
  Future<std::exception_ptr> step = guarded(steps.resetProductAnalytics);
  e = co_await step;
  if (e) {
    devLog("PostHog reset failed (ignored during sign-out): " + errorText(e) + "\n" + StackTrace::current().toString(),
           "AuthNotifier");
  }
  step = guarded(steps.deleteSavedRecordings);
  e = co_await step;
  report(e, "Delete saved recordings failed");
  step = guarded(steps.clearRecordingSessions);
  e = co_await step;
  report(e, "Clear recording sessions failed");
  step = guarded(steps.clearChatHistories);
  e = co_await step;
  if (!e) {
    // A failed history clean-up skips the tool actions.
    step = guarded(steps.clearChatToolActions);
    e = co_await step;
  }
  report(e, "Clear chat histories failed");
  step = guarded(steps.clearUserData);
  e = co_await step;
  report(e, "Clear user data failed");
  step = guarded(steps.clearPushToken);
  e = co_await step;
  report(e, "Clear FCM token failed");
  step = guarded(steps.clearCrashReporterUser);
  e = co_await step;
  report(e, "Clear Crashlytics user identifier failed");
}

const Provider<std::shared_ptr<const LocalDataCleanup>> localDataCleanupProvider(
    [](Ref& ref) {
      // Each step reads what it needs when it runs, so one missing service fails only its step.
      Ref r = ref;
      LocalDataCleanup::Steps steps;
      steps.resetProductAnalytics = [r]() -> Future<void> {
        ProductAnalyticsReset reset = r.read(productAnalyticsResetProvider);
        if (!reset) return Future<void>::value();
        return reset();
      };
      steps.deleteSavedRecordings = [r] {
        SavedRecordingsService service(r.read(sharedPrefsServiceProvider), r.read(appDocumentsDirectoryProvider));
        return service.deleteAllRecordingFiles();
      };
      steps.clearRecordingSessions = [r] {
        RecordingSessionService service(r.read(sharedPrefsServiceProvider));
        return service.clearAllSessions();
      };
      steps.clearChatHistories = [r] { return ChatHistoryService(r.read(appDocumentsDirectoryProvider)).clearAllHistories(); };
      steps.clearChatToolActions = [r] { return ChatToolActionsService(r.read(appDocumentsDirectoryProvider)).clearAll(); };
      steps.clearUserData = [r] { return r.read(sharedPrefsServiceProvider)->clearUserData(); };
      steps.clearPushToken = [r] { return r.read(fcmTokenServiceProvider)->clearTokenOnSignOut(); };
      steps.clearCrashReporterUser = []() -> Future<void> {
        auto reporter = crashReporter();
        if (!reporter) return Future<void>::value();
        return reporter->setUserIdentifier("");
      };
      LocalDataCleanup::Reporter reporter = [r](std::exception_ptr e, const std::string& context) {
        r.read(authErrorReporterProvider)(e, StackTrace{}, context);
      };
      return std::make_shared<const LocalDataCleanup>(std::move(steps), std::move(reporter));
    },
    {.name = "localDataCleanupProvider"});

}  // namespace tess::app
