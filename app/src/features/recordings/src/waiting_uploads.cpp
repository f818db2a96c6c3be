#include "tess/app/features/recordings/waiting_uploads.hpp"

#include <algorithm>

#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/notes/providers/note_creation.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/features/recordings/recordings_env.hpp"
#include "tess/app/features/recordings/saved_recordings.hpp"
#include "tess/runtime/dev_log.hpp"

namespace tess::app::recordings {

namespace {
// The network a report announces is given a moment to carry requests before the first one goes.
constexpr auto kSettle = std::chrono::seconds(3);
}  // namespace

WaitingUploads::WaitingUploads(std::shared_ptr<RecordingsEnv> env, std::shared_ptr<SavedRecordingsService> saved)
    : env_(std::move(env)), saved_(std::move(saved)) {}

void WaitingUploads::connectivityChanged(bool offline) {
  const Network before = network_;
  network_ = offline ? Network::offline : Network::online;
  if (offline || before == Network::online) return;
  if (saved_->waitingRecords().empty()) return;
  std::weak_ptr<WaitingUploads> weak = weak_from_this();
  Future<void>::delayed(kSettle)
      .then([weak] {
        if (auto self = weak.lock()) {
          self->run("connectivity")
              .then([](int) {})
              .catchError([](std::exception_ptr e) { recordError(e, StackTrace{}, "WaitingUploads.run after the network came back"); })
              .ignore();
        }
      })
      .ignore();
}

Future<int> WaitingUploads::run(std::string trigger) {
  auto keep = shared_from_this();
  if (running_) {
    again_ = true;
    co_return 0;
  }
  running_ = true;
  int made = 0;
  std::exception_ptr failure;
  try {
    do {
      again_ = false;
      auto pass = runOnce(trigger);
      made += co_await pass;
    } while (again_);
  } catch (...) {
    failure = std::current_exception();
  }
  running_ = false;
  if (failure) std::rethrow_exception(failure);
  co_return made;
}

Future<int> WaitingUploads::runOnce(std::string trigger) {
  auto keep = shared_from_this();
  if (env_->isOffline && env_->isOffline()) co_return 0;
  if (!env_->user()) co_return 0;
  const auto waiting = saved_->waitingRecords();
  if (waiting.empty()) co_return 0;
  devLog("Uploading " + std::to_string(waiting.size()) + " recording(s) saved while offline (" + trigger + ")", "WaitingUploads");
  int made = 0;
  for (const auto& record : waiting) {
    if (env_->isOffline && env_->isOffline()) break;  // the network went again: the rest waits
    // The list may have moved on while the previous note was made (a tap, a deletion).
    const auto now = saved_->waitingRecords();
    const bool stillWaiting =
        std::any_of(now.begin(), now.end(), [&](const SavedRecording& r) { return r.path == record.path && !r.uploading; });
    if (!stillWaiting) continue;
    try {
      auto uploading = saved_->uploadRecording(record.path, {.background = true});
      if (auto noteId = co_await uploading) {
        ++made;
        devLog("Recording " + record.path + " became note " + *noteId, "WaitingUploads");
      }
    } catch (const FileDoesNotExistException&) {
      // Gone from the device: the saved list drops it at its next check.
      saved_->validateAndCleanOrphanedRecordings().ignore();
    } catch (const NoteLimitReachedException&) {
      break;  // the back end refuses notes for now; the hold says when to try again
    } catch (const recording::NoteCreationRefusedException&) {
      break;
    } catch (const std::exception& e) {
      devLog("Recording " + record.path + " still waits: " + e.what(), "WaitingUploads");
    }
  }
  co_return made;
}

}  // namespace tess::app::recordings
