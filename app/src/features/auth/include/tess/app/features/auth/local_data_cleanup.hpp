#pragma once
// The local clean-up at sign-out and account deletion, and the parts of other services it calls
// (recordings kept on the device, interrupted recording sessions, chat folders, push token).
// Those services hold only their clean-up here; the rest of each is their own.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"

namespace tess::cloud {
class DocumentStore;
class Messaging;
}  // namespace tess::cloud

namespace tess::app {

class SharedPrefsService;

// The app's documents folder. Its own body fails: the entry point overrides it.
extern const Provider<std::filesystem::path> appDocumentsDirectoryProvider;

// Recordings kept on the device: the preference "saved_recordings" (a JSON array of record texts,
// each with a "path" that is a bare file name inside the documents folder).
class SavedRecordingsService {
 public:
  SavedRecordingsService(std::shared_ptr<SharedPrefsService> prefs, std::filesystem::path documentsDirectory);
  // Deletes the file of every saved recording, then removes "saved_recordings". A file that is
  // already gone counts as deleted; any other failure is raised.
  Future<void> deleteAllRecordingFiles();

 private:
  std::shared_ptr<SharedPrefsService> prefs_;
  std::filesystem::path documents_;
};

// Recording sessions kept for recovery: the index "recording_session_ids" (JSON array of ids)
// and one entry "recording_session:<id>" per session with its "segment_paths".
class RecordingSessionService {
 public:
  explicit RecordingSessionService(std::shared_ptr<SharedPrefsService> prefs);
  // Deletes the segment files of every session, removes every entry key and writes the empty
  // index "[]". A file that cannot be deleted or a failed write is reported, and the rest goes on.
  Future<void> clearAllSessions();

 private:
  std::shared_ptr<SharedPrefsService> prefs_;
};

// Chat histories: the folder "chat-history" of the documents folder. Never fails.
class ChatHistoryService {
 public:
  explicit ChatHistoryService(std::filesystem::path documentsDirectory);
  Future<void> clearAllHistories();

 private:
  std::filesystem::path documents_;
};

// Stored chat tool actions: the folder "chat-tool-actions" of the documents folder. Never fails.
class ChatToolActionsService {
 public:
  explicit ChatToolActionsService(std::filesystem::path documentsDirectory);
  Future<void> clearAll();

 private:
  std::filesystem::path documents_;
};

// The push token kept in the user's document ("users/<uid>", field "fcmToken").
class FcmTokenService {
 public:
  FcmTokenService(std::shared_ptr<cloud::DocumentStore> store, std::shared_ptr<cloud::Messaging> messaging);
  // The user whose document holds this device's token (set when the token is written).
  void rememberUser(std::optional<std::string> userId) { userId_ = std::move(userId); }
  const std::optional<std::string>& rememberedUser() const { return userId_; }
  // Forgets the user, deletes the token field of their document when there was one, then
  // invalidates the device's token. Failures of the two calls are logged and ignored.
  Future<void> clearTokenOnSignOut();

 private:
  std::shared_ptr<cloud::DocumentStore> store_;
  std::shared_ptr<cloud::Messaging> messaging_;
  std::optional<std::string> userId_;
};
// The app's push-token service. Its own body fails: the entry point overrides it.
extern const Provider<std::shared_ptr<FcmTokenService>> fcmTokenServiceProvider;

// The seven clean-up steps, in order; each is guarded on its own.
class LocalDataCleanup {
 public:
  struct Steps {
    std::function<Future<void>()> resetProductAnalytics;
    std::function<Future<void>()> deleteSavedRecordings;
    std::function<Future<void>()> clearRecordingSessions;
    std::function<Future<void>()> clearChatHistories;
    std::function<Future<void>()> clearChatToolActions;
    std::function<Future<void>()> clearUserData;
    std::function<Future<void>()> clearPushToken;
    std::function<Future<void>()> clearCrashReporterUser;
  };
  using Reporter = std::function<void(std::exception_ptr, const std::string& context)>;

  LocalDataCleanup(Steps steps, Reporter reporter);
  // Runs every step; never fails. A failed step is reported (the analytics reset only logged)
  // and the next one still runs; a failed chat-history step skips the tool actions.
  Future<void> run() const;

 private:
  Steps steps_;
  Reporter reporter_;
};

// The clean-up over the app's services.
extern const Provider<std::shared_ptr<const LocalDataCleanup>> localDataCleanupProvider;

// The app group's container, shared with the share extension and the widget; none by default
// (then only the documents folder is cleaned).
extern const Provider<std::optional<std::filesystem::path>> appGroupContainerProvider;

// The user's own files on the device, which a deleted account takes with it: every entry of the
// documents folder (recordings and their segments, imported, shared and staged copies, the watch's
// recordings, extracted audio, link downloads, exports, chat folders, the opened files' inbox) and,
// in the app group's container, the share extension's hand-over (its copies, named from a UUID,
// and the pending share's manifest). The folders themselves stay, as does the container's shared
// settings store (the widget's state).
class UserFilesCleanup {
 public:
  UserFilesCleanup(std::filesystem::path documentsDirectory, std::optional<std::filesystem::path> appGroupContainer);
  // Removes them all; an entry that cannot be removed does not stop the others, and the first
  // such failure is raised at the end. A missing folder has nothing to remove.
  Future<void> removeAll() const;

 private:
  std::filesystem::path documents_;
  std::optional<std::filesystem::path> appGroup_;
};

// Removes the user's files at account deletion (by default a UserFilesCleanup over the documents
// folder and the app group's container).
using UserFilesRemoval = std::function<Future<void>()>;
extern const Provider<UserFilesRemoval> userFilesRemovalProvider;

}  // namespace tess::app
