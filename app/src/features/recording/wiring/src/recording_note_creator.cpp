// The stopped recording becomes a note through the upload pipeline's audio-file notifier (the
// one note-creation path for audio files), and the note-limit pre-check of the notes feature.
#include "recording_wiring_parts.hpp"

#include <nlohmann/json.hpp>

#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/features/notes/providers/note_creation.hpp"
#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/recording/recording_actions.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/features/recording/upload/audio_file_notifier.hpp"
#include "tess/app/features/recording/upload/upload_pipeline.hpp"

namespace tess::app::recording {

namespace {

class UploadPipelineNoteCreator final : public RecordingNoteCreator {
 public:
  UploadPipelineNoteCreator(std::shared_ptr<UploadPipeline> pipeline, LimitCooldownHook armCooldown,
                            std::function<std::shared_ptr<NoteFilingPort>()> filing,
                            std::function<NoteCreationMessages()> messages)
      : pipeline_(std::move(pipeline)),
        armCooldown_(std::move(armCooldown)),
        filing_(std::move(filing)),
        messages_(std::move(messages)) {}

  // Read when the recording starts, so that a later change of the list does not move the note.
  std::optional<std::string> currentFolderId() override {
    auto filing = filing_ ? filing_() : nullptr;
    return filing ? filing->currentFolderId() : std::nullopt;
  }

  Future<std::optional<std::string>> createAudioNoteFromFile(AudioNoteRequest request) override {
    if (!pipeline_) co_return std::nullopt;
    tess::app::UploadNoteRequest upload;
    upload.localPath = request.path;
    upload.isRecording = request.isRecording;
    upload.noteTitle = request.noteTitle;
    upload.isMeetingRecording = request.isMeetingRecording;
    upload.outputLanguageCode = request.outputLanguageCode;
    if (request.durationSeconds) upload.durationSeconds = *request.durationSeconds;
    upload.folderId = request.folderId;
    upload.folderSource = request.folderSource;
    upload.keepPendingOnFailure = request.keepPendingOnFailure;
    upload.opensNote = request.opensNote;
    std::optional<std::string> message;
    try {
      auto awaited = pipeline_->audio->createAudioNoteFromFile(upload);
      co_return co_await awaited;
    } catch (const NoteLimitReachedException& e) {
      message = e.localizedDescription(messages_());
      // Background attempts (saved uploads, recoveries, pending retries) wait out a rate limit.
      if (armCooldown_) armCooldown_(e.errorCode(), pipeline_->audio->lastCreationWaitMinutes, "audioRecording");
    }
    // The user reads the limit as it is; the recording itself stays saved.
    throw NoteCreationRefusedException(*message);
  }

  void tryUploadAudioFile(std::string path, std::string noteId, std::string userId,
                          std::optional<std::string> recordingSessionId) override {
    if (!pipeline_) return;
    UploadOptions options;
    options.recordingSessionId = std::move(recordingSessionId);
    pipeline_->audio->tryUploadAudioFile(std::move(path), std::move(noteId), std::move(userId), options).ignore();
  }

 private:
  std::shared_ptr<UploadPipeline> pipeline_;
  LimitCooldownHook armCooldown_;
  std::function<std::shared_ptr<NoteFilingPort>()> filing_;
  std::function<NoteCreationMessages()> messages_;
};

// One pre-check per container: refreshed when built and after each question, read at once (it
// fails open, like the notes feature's check).
const Provider<std::shared_ptr<::tess::app::NoteLimitPreCheck>> noteLimitStateProvider(
    [](Ref& ref) {
      ::tess::app::NoteLimitPreCheck::Dependencies deps;
      deps.currentUserId = [ref]() mutable { return ref.read(recordingUserIdProvider); };
      deps.limits = [ref]() mutable {
        nlohmann::json payload = readFlag(ref, AppFlags::noteCreationRateLimits);
        auto ordered = nlohmann::ordered_json::parse(payload.dump());
        return NoteCreationLimits::fromPayload(&ordered);
      };
      deps.counts.todayCount = [ref](const std::string& userId) mutable {
        return ref.read(notesRepositoryProvider)->getTodayNoteCount(userId);
      };
      deps.counts.recentCount = [ref](const std::string& userId, std::int64_t minutes) mutable {
        return ref.read(notesRepositoryProvider)->getRecentNoteCount(userId, minutes);
      };
      auto check = std::make_shared<::tess::app::NoteLimitPreCheck>(std::move(deps));
      check->fetchAndUpdate().ignore();
      return check;
    },
    {.name = "recordingNoteLimitStateProvider"});

// The limit the pre-check holds, counted again: the message when it still holds, else none.
Future<std::optional<std::string>> confirmedLimit(std::shared_ptr<::tess::app::NoteLimitPreCheck> check,
                                                  std::function<::tess::app::NoteCreationMessages()> messages) {
  auto counting = check->fetchAndUpdate();
  co_await counting;
  if (!check->state()) co_return std::nullopt;
  co_return check->reachedMessage(messages());
}

}  // namespace

std::vector<Override> noteCreationOverrides() {
  return {
      recordingNoteCreatorProvider.overrideWith([](Ref& ref) -> std::shared_ptr<RecordingNoteCreator> {
        Ref r = ref;
        auto filing = [r]() mutable -> std::shared_ptr<NoteFilingPort> {
          try {
            return r.read(noteFolderFilingServiceProvider);
          } catch (const std::exception&) {
            return nullptr;
          }
        };
        return std::make_shared<UploadPipelineNoteCreator>(
            ref.watch(uploadPipelineProvider), ref.watch(limitCooldownHookProvider), std::move(filing),
            [r]() mutable { return r.read(noteCreationMessagesProvider); });
      }),
      noteLimitStartCheckProvider.overrideWith([](Ref& ref) -> NoteLimitStartCheck {
        auto check = ref.watch(noteLimitStateProvider);
        return [check, r = ref]() mutable -> Future<std::optional<std::string>> {
          if (!check->state()) {
            check->fetchAndUpdate().ignore();  // the next question sees the newest counts
            return Future<std::optional<std::string>>::value(std::nullopt);
          }
          return confirmedLimit(check, [r]() mutable { return r.read(noteCreationMessagesProvider); });
        };
      }),
      noteLimitPreCheckProvider.overrideWith([](Ref& ref) -> NoteLimitPreCheck {
        auto check = ref.watch(noteLimitStateProvider);
        return [check, r = ref]() mutable -> std::optional<std::string> {
          std::optional<std::string> message;
          if (check->state()) message = check->reachedMessage(r.read(noteCreationMessagesProvider));
          check->fetchAndUpdate().ignore();  // the next question sees the newest counts
          return message;
        };
      }),
  };
}

}  // namespace tess::app::recording
