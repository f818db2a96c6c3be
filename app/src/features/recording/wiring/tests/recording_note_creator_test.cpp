// A stopped recording's note through the upload pipeline: the request reaches the notes seam as
// the recording gave it, and a note-limit refusal reaches the recording as the message to show
// after it armed the hold on background note creation. Before a recording starts, a limit found
// earlier is counted again.
#include <gtest/gtest.h>

#include <chrono>

#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"


#include "../src/recording_wiring_parts.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/recording/recording_actions.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/features/recording/upload/audio_file_notifier.hpp"
#include "tess/app/features/recording/upload/upload_pipeline.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/state/provider_container.hpp"

namespace tess::app::recording {
namespace {

class ScriptedNotes : public UploadNotesGateway {
 public:
  NoteCreationResult reply;
  std::optional<tess::app::UploadNoteRequest> seen;
  Future<NoteCreationResult> createAudioRecordingNote(const tess::app::UploadNoteRequest& r) override {
    seen = r;
    return Future<NoteCreationResult>::value(reply);
  }
  Future<std::optional<Note>> getNote(const std::string&) override { return Future<std::optional<Note>>::value(std::nullopt); }
  Future<std::optional<Note>> getNoteFromServer(const std::string&) override {
    return Future<std::optional<Note>>::value(std::nullopt);
  }
  Future<void> updateNoteState(const std::string&, NoteState, std::optional<std::string>,
                               std::optional<ProcessingErrorType>) override {
    return Future<void>::value();
  }
  Future<std::vector<Note>> stuckUploads(int) override { return Future<std::vector<Note>>::value({}); }
};

class RecordingNoteCreatorTest : public ::testing::Test {
 protected:
  RecordingNoteCreatorTest() {
    auto env = std::make_shared<UploadEnvironment>();
    env->notes = notes_;
    env->reportError = [](std::exception_ptr, const std::string&) {};
    auto pipeline = std::make_shared<UploadPipeline>();
    pipeline->env = env;
    pipeline->audio = std::make_shared<AudioFileNotifier>(env, nullptr, nullptr, nullptr);
    std::vector<Override> overrides = noteCreationOverrides();
    overrides.push_back(uploadPipelineProvider.overrideWithValue(pipeline));
    // The refusal's message is in the interface language, which the preferences hold.
    overrides.push_back(sharedPrefsServiceProvider.overrideWithValue(std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current())));
    overrides.push_back(limitCooldownHookProvider.overrideWithValue(
        LimitCooldownHook([this](const std::optional<std::string>& code, std::optional<std::int64_t> wait, const std::string& source) {
          armed_.push_back(code.value_or("-") + "/" + (wait ? std::to_string(*wait) : "-") + "/" + source);
        })));
    // The note counts of the limit come from the user's notes in the store, at the records' clock.
    setRecordClock([this] { return now_; });
    overrides.push_back(recordingUserIdProvider.overrideWithValue(std::optional<std::string>("u1")));
    auto functions = std::make_shared<const FirebaseFunctionsService>(std::make_shared<cloud::FakeFunctions>(), FunctionsLocale{"en", ""});
    overrides.push_back(notesRepositoryProvider.overrideWithValue(
        std::make_shared<const NotesRepository>(store_, functions, nullptr, nullptr)));
    container_ = std::make_unique<ProviderContainer>(std::move(overrides));
  }
  ~RecordingNoteCreatorTest() override {
    container_->dispose();
    loop_.flushMicrotasks();
    setRecordClock(nullptr);
  }

  void storeNotes(int count, std::chrono::system_clock::time_point at) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
    for (int i = 0; i < count; ++i) {
      const std::string id = "n" + std::to_string(++stored_);
      store_->set("notes/" + id, nlohmann::json{{"id", id}, {"user_id", "u1"}, {"state", "COMPLETED"},
                                                {"created_at", {{"$ts", {{"seconds", seconds}, {"nanos", 0}}}}}})
          .ignore();
    }
    loop_.flushMicrotasks();
  }
  // What a recording's start is told: the limit's message, or none.
  std::optional<std::string> startCheck() {
    auto f = container_->read(noteLimitStartCheckProvider)();
    loop_.flushMicrotasks();
    EXPECT_TRUE(f.isCompleted());
    return f.isCompleted() && !f.hasError() ? f.get() : std::optional<std::string>("(no answer)");
  }

  Future<std::optional<std::string>> create(AudioNoteRequest request) {
    auto future = container_->read(recordingNoteCreatorProvider)->createAudioNoteFromFile(std::move(request));
    loop_.flushMicrotasks();
    return future;
  }

  FakeEventLoop loop_;
  std::chrono::system_clock::time_point now_ = std::chrono::sys_days{std::chrono::year{2026} / 6 / 1} + std::chrono::hours(12);
  std::shared_ptr<cloud::FakeDocumentStore> store_ = std::make_shared<cloud::FakeDocumentStore>();
  int stored_ = 0;
  std::shared_ptr<ScriptedNotes> notes_ = std::make_shared<ScriptedNotes>();
  std::vector<std::string> armed_;
  std::unique_ptr<ProviderContainer> container_;
};

TEST_F(RecordingNoteCreatorTest, TheRecordingsRequestBecomesTheNote) {
  notes_->reply = {true, std::string("n1"), std::nullopt, std::nullopt};
  auto f = create({.path = "/docs/recording_1.m4a", .isRecording = true, .outputLanguageCode = "de",
                   .durationSeconds = 42, .folderId = "f1", .folderSource = "auto_recording"});
  ASSERT_TRUE(f.isCompleted());
  EXPECT_EQ(f.get(), std::optional<std::string>("n1"));
  ASSERT_TRUE(notes_->seen);
  EXPECT_EQ(notes_->seen->localPath, "/docs/recording_1.m4a");
  EXPECT_TRUE(notes_->seen->isRecording);
  EXPECT_EQ(notes_->seen->outputLanguageCode, std::optional<std::string>("de"));
  EXPECT_EQ(notes_->seen->durationSeconds, std::optional<std::int64_t>(42));
  EXPECT_EQ(notes_->seen->folderId, std::optional<std::string>("f1"));
  EXPECT_EQ(notes_->seen->folderSource, "auto_recording");
}

TEST_F(RecordingNoteCreatorTest, ALimitRefusalIsTheMessageToShowAndOtherFailuresAreNoNote) {
  notes_->reply = {false, std::nullopt, std::string("Too many"), std::string("rate_limit"), 7};
  auto refused = create({.path = "/docs/a.m4a"});
  ASSERT_TRUE(refused.hasError());
  try {
    std::rethrow_exception(refused.errorOrNull());
  } catch (const NoteCreationRefusedException& e) {
    EXPECT_FALSE(e.localizedMessage.empty());
  } catch (...) {
    ADD_FAILURE() << "a limit refusal must reach the recording as NoteCreationRefusedException";
  }

  notes_->reply = {false, std::nullopt, std::string("limit"), std::string("daily_limit")};
  EXPECT_TRUE(create({.path = "/docs/c.m4a"}).hasError());

  notes_->reply = {false, std::nullopt, std::string("server down"), std::string("internal")};
  auto failed = create({.path = "/docs/b.m4a"});
  ASSERT_TRUE(failed.isCompleted());
  ASSERT_FALSE(failed.hasError());
  EXPECT_EQ(failed.get(), std::nullopt);
  // Each limit refusal arms the hold with the back end's code and wait; other failures do not.
  EXPECT_EQ(armed_, (std::vector<std::string>{"rate_limit/7/audioRecording", "daily_limit/-/audioRecording"}));
}

// Five notes in the last ten minutes hold the limit; once they are older, the first start is not
// refused on what the pre-check found back then. The daily cap still refuses.
TEST_F(RecordingNoteCreatorTest, ALimitFoundEarlierIsCountedAgainBeforeARecordingIsRefused) {
  using namespace std::chrono_literals;
  storeNotes(5, now_ - 1min);
  container_->read(noteLimitPreCheckProvider)();
  loop_.flushMicrotasks();
  EXPECT_EQ(startCheck(), std::optional<std::string>("Too many notes created. Please wait a few minutes."));

  now_ += 10min;  // the five are now older than the window
  EXPECT_EQ(startCheck(), std::nullopt);
  EXPECT_EQ(startCheck(), std::nullopt);

  // Fifteen more earlier today: twenty today, the daily cap.
  storeNotes(15, now_ - 2h);
  container_->read(noteLimitPreCheckProvider)();
  loop_.flushMicrotasks();
  EXPECT_EQ(startCheck(), std::optional<std::string>("Daily note limit (20) reached — you can create more notes tomorrow."));
}

}  // namespace
}  // namespace tess::app::recording
