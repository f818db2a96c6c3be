// The orchestration on fakes: the duplicate guard, path resolution, the failure table, the
// storage-service upload with its liveness timer and cancel, and documents.
#include "upload_test_support.hpp"

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/dev_log.hpp"

namespace tess::app::test {
namespace {

// The tests here follow one pattern: write a file, start an upload future on the harness's fakes,
// move the loop by hand, then read the result and what the fakes recorded.
class AudioUploadTest : public UploadHarness {};

TEST_F(AudioUploadTest, ABareStoredNameIsFoundInTheDocumentsFolderAndUploadedOnce) {
  writeFile("recording_1.m4a", 300);
  storage_->autoComplete = true;
  auto f = audio_->tryUploadAudioFile("recording_1.m4a", "n1", "u1");
  // Both uploads are started before either is driven, so they overlap on note n1 and only one of
  // them may reach the storage fake.
  auto second = audio_->tryUploadAudioFile("recording_1.m4a", "n1", "u1");  // same note while the first runs
  drive(f);
  drive(second);
  EXPECT_EQ(f.get(), UploadResult::success);
  EXPECT_EQ(second.get(), UploadResult::duplicateUploadInFlight);
  ASSERT_EQ(storage_->objects.size(), 1u);
  EXPECT_EQ(storage_->objects.begin()->second.second, 300u);
  EXPECT_EQ(storage_->objects.begin()->second.first.customMetadata.at("recordingId"), "n1");
  for (auto& [name, p] : events_) {
    // The upload was given a bare name but the file lies in the documents folder, so the resolved
    // path differs from the given one.
    if (name == "recording_upload_file_check") {
      EXPECT_TRUE(p["path_changed_by_resolution"].get<bool>());
    }
  }
  // The set is static, so an id left in it would outlast the upload and make a later one for the
  // same note look like a duplicate.
  EXPECT_TRUE(AudioFileNotifier::inFlightUploadNoteIds().empty());
}

// A fresh attestation token is asked for before the transfer; when it cannot be had the upload
// still goes on, and the failure is only logged.
TEST_F(AudioUploadTest, AFreshAppCheckTokenIsAskedBeforeTheTransferAndItsFailureOnlyLogged) {
  enum class Refresh { answers, failsItsFuture, throws };
  for (Refresh refresh : {Refresh::answers, Refresh::failsItsFuture, Refresh::throws}) {
    SCOPED_TRACE(static_cast<int>(refresh));
    DevLog::Capture log;
    std::vector<std::size_t> transfersWhenAsked;
    // The hook writes to this round's own vector by reference, so a new one is installed in each
    // round.
    env_->refreshAppCheckToken = [this, refresh, &transfersWhenAsked]() -> Future<void> {
      // Storing how much the storage fake held at the moment of the call shows both that the token
      // was asked for and that it came before the transfer.
      transfersWhenAsked.push_back(storage_->tasks.size() + storage_->objects.size());
      // This leaves the call itself, before there is a future; the next case returns a future that
      // holds the error. The upload has to survive both.
      if (refresh == Refresh::throws) throw std::runtime_error("attestation unavailable");
      if (refresh == Refresh::failsItsFuture)
        return Future<void>::error(std::make_exception_ptr(std::runtime_error("attestation refused")));
      return Future<void>::value();
    };
    const std::string note = "n" + std::to_string(static_cast<int>(refresh));
    const std::string file = "recording_" + note + ".m4a";
    writeFile(file, 300);
    notes_->notes[note] = audioNote(note, file);
    storage_->autoComplete = true;
    // Tasks and objects pile up over the three rounds, so the count is taken afresh rather than
    // assumed to be zero.
    const std::size_t before = storage_->tasks.size() + storage_->objects.size();
    auto f = audio_->tryUploadAudioFile(file, note, "u1");
    drive(f);
    EXPECT_EQ(f.get(), UploadResult::success);
    EXPECT_EQ(transfersWhenAsked, std::vector<std::size_t>{before}) << "asked once, before this transfer";
    EXPECT_GT(storage_->tasks.size() + storage_->objects.size(), before) << "the file went up";
    EXPECT_EQ(log.contains("App Check token refresh failed"), refresh != Refresh::answers);
  }
}

TEST_F(AudioUploadTest, MissingFilesAndForeignPathsEndWithoutAnUpload) {
  notes_->notes["done"] = audioNote("done", "gone.m4a");
  // "done" carries a storage path beside its local name and "lost" has none; that decides between
  // alreadyUploaded and fileError when the local file is missing.
  notes_->notes["done"].input = NoteInput(NoteInput::AudioRecording{"gone.m4a", "raw-audio-uploads/u1/done/x.m4a"});
  notes_->notes["lost"] = audioNote("lost", "lost.m4a");
  struct Row {
    std::string path, note;
    UploadResult result;
  };
  // The first path is refused for its form, although it names the same user u1 that is uploading.
  for (const Row& r : {Row{"users/u1/recording_1.m4a", "x", UploadResult::notOwnedByThisDevice},
                       Row{"gone.m4a", "done", UploadResult::alreadyUploaded}, Row{"lost.m4a", "lost", UploadResult::fileError}}) {
    auto f = audio_->tryUploadAudioFile(r.path, r.note, "u1");
    drive(f);
    EXPECT_EQ(f.get(), r.result) << r.path;
  }
  EXPECT_EQ(notes_->notes["lost"].error, "This recording's audio file was removed from your device and can't be recovered.");
  EXPECT_FALSE(notes_->notes["done"].error);
  EXPECT_TRUE(storage_->tasks.empty());
}

// The error written on a note whose file is gone is in the language the app runs in at that
// moment; a language the catalogue lacks gives the English text.
TEST_F(AudioUploadTest, AMissingFilesNoteErrorIsInTheAppsCurrentLanguage) {
  std::string language = "de";
  // The lambda reads `language` by reference, so changing the variable below changes the catalogue
  // for the next upload without installing a new one.
  env_->catalogue = [&language]() -> std::shared_ptr<const AppLocalizations> {
    return lookupAppLocalizations(LocaleTag(language));
  };
  for (const auto& [code, text] : std::vector<std::pair<std::string, std::string>>{
           {"de", "Die Audiodatei dieser Aufnahme wurde von deinem Gerät entfernt und kann nicht wiederhergestellt werden."},
           {"xx", "This recording's audio file was removed from your device and can't be recovered."}}) {
    SCOPED_TRACE(code);
    language = code;
    const std::string note = "lost-" + code;
    notes_->notes[note] = audioNote(note, note + ".m4a");
    auto f = audio_->tryUploadAudioFile(note + ".m4a", note, "u1");
    drive(f);
    EXPECT_EQ(f.get(), UploadResult::fileError);
    EXPECT_EQ(notes_->notes[note].error, text);
  }
}

// A creation refused for the note limit ("rate_limit", "daily_limit") raises the limit; any other
// refusal, "resource-exhausted" and other codes that merely mention a limit included, is a
// failed creation.
TEST_F(AudioUploadTest, OnlyTheNoteLimitCodesOfACreationRaiseTheNoteLimit) {
  writeFile("talk.m4a", 300);
  for (const auto& [code, isLimit] : std::vector<std::pair<std::string, bool>>{
           {"rate_limit", true}, {"daily_limit", true}, {"resource-exhausted", false}, {"storage_limit", false},
           {"internal", false}}) {
    SCOPED_TRACE(code);
    // The 7 is the wait that a limit hands on in lastCreationWaitMinutes; the text "refused" comes
    // back in lastCreationError for the other codes.
    notes_->refusal = NoteCreationResult{false, std::nullopt, "refused", code, 7};
    UploadNoteRequest request;
    request.localPath = "talk.m4a";
    auto f = audio_->createAudioNoteFromFile(request);
    drive(f);
    if (isLimit) {
      // A limit comes out as an exception from the future, while any other refusal completes it
      // normally with no note id.
      EXPECT_THROW(f.get(), NoteLimitReachedException);
      EXPECT_EQ(audio_->lastCreationWaitMinutes, 7);
    } else {
      EXPECT_EQ(f.get(), std::nullopt);
      EXPECT_EQ(audio_->lastCreationError, "Exception: refused");
    }
  }
}

TEST_F(AudioUploadTest, FailureTableRowsSetTheNoteAndTheResult) {
  flags_.limits.maxVideoSizeMb = 0;  // any video is over its limit
  writeFile("clip.mp4", 10);
  auto big = audio_->tryUploadAudioFile("clip.mp4", "v", "u1");
  drive(big);
  EXPECT_EQ(big.get(), UploadResult::fileError);
  // count() is used because operator[] would insert the very note whose absence is checked. The
  // error went out as a state change only.
  EXPECT_EQ(notes_->notes.count("v"), 0u);
  ASSERT_FALSE(notes_->stateChanges.empty());
  // Ten bytes and the limit both print as 0MB, which is why the two numbers in the message are
  // equal.
  EXPECT_EQ(notes_->stateChanges.back().second, "ERROR: Video file is too large (0MB). Maximum allowed size is 0MB.");
  EXPECT_FALSE(progress_->entry("v"));

  writeFile("a.m4a", 10);
  auto failing = audio_->tryUploadAudioFile("a.m4a", "s", "u1");
  // This carries the upload as far as its storage task, which has to exist before the test can
  // fail it by hand.
  loop_.flushMicrotasks();
  ASSERT_EQ(storage_->tasks.size(), 1u);
  storage_->tasks.back()->fail("unauthorized", "User is not authorized");
  drive(failing);
  EXPECT_EQ(failing.get(), UploadResult::networkError);
  // The note shows the storage service's message, not its code "unauthorized".
  EXPECT_EQ(notes_->stateChanges.back().second, "ERROR: Upload failed: User is not authorized");
}

TEST_F(AudioUploadTest, AStalledStorageTaskTimesOutAndADeletedNotesWaiterEndsAtOnceAsCancelled) {
  writeFile("a.m4a", 10);
  auto stalled = audio_->tryUploadAudioFile("a.m4a", "n1", "u1");
  // One second short of the limit the upload must still be pending. The next step brings the clock
  // to 119 + 61 = 180 s.
  loop_.elapse(std::chrono::seconds(119));
  EXPECT_FALSE(stalled.isCompleted());
  loop_.elapse(std::chrono::seconds(61));  // the tick after 120 s without a snapshot
  ASSERT_TRUE(stalled.isCompleted());
  EXPECT_EQ(stalled.get(), UploadResult::livenessTimeout);
  EXPECT_TRUE(notes_->stateChanges.empty());  // still "UPLOADING" for the watchdog

  auto deleted = audio_->tryUploadAudioFile("a.m4a", "n2", "u1");
  loop_.flushMicrotasks();
  // No time is elapsed and the task is never completed, so it is the cancel alone that ends the
  // waiter.
  storageRepo_->cancelUpload("n2");
  loop_.flushMicrotasks();
  ASSERT_TRUE(deleted.isCompleted());
  EXPECT_EQ(deleted.get(), UploadResult::cancelled);
  EXPECT_TRUE(AudioFileNotifier::inFlightUploadNoteIds().empty());
}

TEST_F(AudioUploadTest, DocumentsCheckTheirLimitByExtensionAndRetryOnceOnANetworkFailure) {
  // The MIME type passed below is the generic one, so the 10MB limit can only come from the .docx
  // extension; 11 MiB is just above it.
  writeFile("notes.docx", 11 * kMiB);
  auto tooLarge = documents_->uploadDocumentWithRecovery("application/octet-stream", "notes.docx", "notes.docx", "d1", "u1");
  drive(tooLarge);
  EXPECT_EQ(tooLarge.get(), DocumentUploadOutcome::fileTooLarge);
  EXPECT_EQ(notes_->stateChanges.back().second, "ERROR: File too large: File size (11.00MB) exceeds the 10MB limit.");

  writeFile("Report.PDF", 100);
  int tries = 0;
  flags_.useR2Upload = true;
  serveMultipart(1000);
  parts_->handler = [&](const std::string&, std::string_view) -> cloud::PartPutResponse {
    ++tries;
    throw cloud::HttpException(cloud::HttpException::Kind::badResponse, "Forbidden: connection refused", 403);
  };
  // With the storage fallback on, the refused parts could still end in a stored file, and the
  // outcome would not show the retry.
  flags_.enableFirebaseFallback = false;
  auto failed = documents_->uploadDocumentWithRecovery("application/pdf", "Report.PDF", "Report.PDF", "d2", "u1");
  drive(failed);
  EXPECT_EQ(failed.get(), DocumentUploadOutcome::failed);
  EXPECT_EQ(tries, 2);  // "connection" reads as a recoverable network failure: one more attempt
}

}  // namespace
}  // namespace tess::app::test
