// The upload pipeline against the real back end on loopback: a multipart upload, the
// storage-service fallback, and a resume after the uploading process went away, each checked by
// the SHA-256 of the stored object.
#include <gtest/gtest.h>


#include <algorithm>
#include <fstream>
#include <map>
#include <random>

#include "backend_fixture.hpp"
#include "sha256_file.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/recording/upload/audio_file_notifier.hpp"
#include "tess/app/features/recording/upload/audio_upload_repository.hpp"
#include "tess/app/features/notes/providers/folders.hpp"
#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "tess/app/features/recording/upload/backend_notes_gateway.hpp"
#include "tess/app/features/recording/upload/note_upload_control.hpp"
#include "tess/app/features/recording/upload/r2_upload_repository.hpp"
#include "tess/app/features/recording/upload/upload_progress.hpp"
#include "tess/app/features/recording/upload/upload_recovery.hpp"
#include "tess/backend/functions/all_functions.hpp"
#include "tess/backend/object_store.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/cloud/part_uploader.hpp"
#include "tess/cloud/storage.hpp"
#include "tess/runtime/dev_log.hpp"

namespace tess::app::test {
namespace {


// Sends parts through the real uploader; `gate` may fail a part or hold it forever.
class GatedPartUploader : public cloud::PartUploader {
 public:
  explicit GatedPartUploader(std::shared_ptr<cloud::PartUploader> inner) : inner_(std::move(inner)) {}
  // Asked for each file part: nullopt lets the part through, while a future is returned to the
  // caller in place of the real transfer. It is read at each call, so a test may set or change it
  // after the pipeline is built.
  std::function<std::optional<Future<cloud::PartPutResponse>>(const std::string& url)> gate;
  // Holds the parts that passed the gate, noted when they are handed on and not when they are
  // answered. Refused or held parts do not count.
  std::vector<std::string> sent;
  std::shared_ptr<cloud::CancelToken> lastToken;  // of the last part asked for
  // Parts sent from memory bypass the gate and leave no trace in `sent` or `lastToken`; only
  // putFile is controlled.
  Future<cloud::PartPutResponse> put(const std::string& url, std::shared_ptr<const std::string> bytes, std::size_t offset,
                                     std::size_t length, cloud::PartPutOptions o,
                                     std::function<void(std::uint64_t, std::uint64_t)> p, std::shared_ptr<cloud::CancelToken> c) override {
    return inner_->put(url, bytes, offset, length, o, p, c);
  }
  Future<cloud::PartPutResponse> putFile(const std::string& url, const std::filesystem::path& file, std::uint64_t offset,
                                         std::size_t length, cloud::PartPutOptions o,
                                         std::function<void(std::uint64_t, std::uint64_t)> p,
                                         std::shared_ptr<cloud::CancelToken> c) override {
    // Stored before the gate is asked, so the token of a held part can be inspected too.
    lastToken = c;
    if (gate) {
      if (auto answer = gate(url)) return *answer;
    }
    // The query is cut off so that only the address of the part is kept. A URL without '?' stays
    // whole, since find then gives npos.
    sent.push_back(url.substr(0, url.find('?')));
    return inner_->putFile(url, file, offset, length, o, p, c);
  }

 private:
  std::shared_ptr<cloud::PartUploader> inner_;
};

// Remembers where each storage-service upload went.
class RecordingStorage : public cloud::Storage {
 public:
  explicit RecordingStorage(std::shared_ptr<cloud::Storage> inner) : inner_(std::move(inner)) {}
  // Filled by putFile and putData in call order, before the transfer has finished, so an entry
  // means an upload was begun and not that it succeeded.
  std::vector<std::string> paths;
  std::shared_ptr<cloud::UploadTask> putFile(const std::string& path, const std::filesystem::path& file,
                                             const cloud::SettableMetadata& m) override {
    paths.push_back(path);
    return inner_->putFile(path, file, m);
  }
  std::shared_ptr<cloud::UploadTask> putData(const std::string& path, std::shared_ptr<const std::string> bytes,
                                             const cloud::SettableMetadata& m) override {
    paths.push_back(path);
    return inner_->putData(path, bytes, m);
  }
  Future<std::string> getDownloadURL(const std::string& p) override { return inner_->getDownloadURL(p); }
  Future<nlohmann::json> getMetadata(const std::string& p) override { return inner_->getMetadata(p); }
  Future<void> deleteObject(const std::string& p) override { return inner_->deleteObject(p); }
  void setMaxUploadRetryTime(Duration d) override { inner_->setMaxUploadRetryTime(d); }
  void setMaxOperationRetryTime(Duration d) override { inner_->setMaxOperationRetryTime(d); }

 private:
  std::shared_ptr<cloud::Storage> inner_;
};

// One process's pipeline over shared preferences (the preferences outlive the process).
struct Pipeline {
  std::shared_ptr<UploadEnvironment> env = std::make_shared<UploadEnvironment>();
  std::shared_ptr<UploadProgressNotifier> progress = std::make_shared<UploadProgressNotifier>();
  // The recorders are kept under their concrete types here and also given to `env`, so a test can
  // steer and inspect the same objects that the repositories use.
  std::shared_ptr<GatedPartUploader> parts;
  std::shared_ptr<RecordingStorage> storage;
  std::shared_ptr<AudioUploadRepository> storageRepo;
  std::shared_ptr<R2UploadRepository> r2;
  std::shared_ptr<AudioFileNotifier> audio;
  std::shared_ptr<StuckUploadsController> stuck;
  // Names only, in the order they were logged; the parameters are dropped.
  std::vector<std::string> events;
  int created = 0;   // notes the gateway reported as created
  int recorded = 0;  // of them, notes of recordings made in the app
};

class BackendUploadTest : public cloud::test::CloudBackendTest {
 protected:
  // The callable functions run on the fixture's server, so notes and multipart uploads go through
  // the back end's own code.
  void registerFunctions(backend::Server& s) override { backend::registerBackendFunctions(s); }

  // Wires one process from the bottom up: the environment is filled first, then the storage
  // repository, the multipart repository that falls back on it, the notifier over both, and last
  // the stuck-upload controller. Two calls with the same app and auth stand for two runs of the
  // app, each with its own progress and recorders.
  std::unique_ptr<Pipeline> pipeline(cloud::CloudApp& app, std::shared_ptr<cloud::Auth> auth, UploadFlagValues flags) {
    auto p = std::make_unique<Pipeline>();
    auto functions = std::make_shared<FirebaseFunctionsService>(cloud::makeBackendFunctions(app, auth), FunctionsLocale{"en", ""},
                                                                [] { return "1.0.0"; });
    p->parts = std::make_shared<GatedPartUploader>(cloud::makeHttpPartUploader(app.io()));
    p->storage = std::make_shared<RecordingStorage>(cloud::makeBackendStorage(app, auth));
    p->env->functions = functions;
    p->env->partUploader = p->parts;
    p->env->storage = p->storage;
    // The store belongs to the fixture, not to the pipeline, so a second pipeline in the same test
    // finds the upload records of the first.
    p->env->prefs = prefs_;
    auto gateway = std::make_shared<BackendNotesGateway>(functions, cloud::makeBackendDocumentStore(app, auth),
                                                         [auth] { return auth->currentUser() ? auth->currentUser()->uid : ""; });
    // The hooks keep plain pointers to fields of the Pipeline. It lives on the heap, so returning
    // the unique_ptr does not move it, but it must exist for as long as the hooks may run.
    gateway->afterCreation = [created = &p->created] { ++*created; };
    gateway->afterRecordingCreated = [recorded = &p->recorded] { ++*recorded; };
    p->env->notes = gateway;
    p->env->files = std::make_shared<RecordingFiles>(dir_ / "documents");
    // The flags are copied here; changing the caller's variable later has no effect on this
    // pipeline.
    p->env->flags = [flags] { return flags; };
    auto* events = &p->events;
    p->env->events = [events](const std::string& name, const nlohmann::ordered_json&) { events->push_back(name); };
    // An error the pipeline reports fails the test even when the upload's result looks right. The
    // pointer is rethrown because that is the way to reach its message.
    p->env->reportError = [](std::exception_ptr e, const std::string& context) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        ADD_FAILURE() << context << ": " << x.what();
      }
    };
    p->storageRepo = std::make_shared<AudioUploadRepository>(p->env, p->progress);
    p->r2 = std::make_shared<R2UploadRepository>(p->env, p->progress, p->storageRepo);
    p->audio = std::make_shared<AudioFileNotifier>(p->env, p->progress, p->r2, p->storageRepo);
    auto docs = std::make_shared<FileUploadRepository>(p->env, p->progress, p->r2, p->storageRepo);
    p->stuck = std::make_shared<StuckUploadsController>(p->env, p->progress, p->r2, p->audio, docs);
    return p;
  }

  // Writes a pseudo-random file into the documents folder. The size is the seed, so one size
  // always gives the same bytes, and since the content does not repeat from block to block, parts
  // lost or joined in the wrong order change the SHA-256.
  std::filesystem::path recording(const std::string& name, std::size_t size) {
    std::filesystem::create_directories(dir_ / "documents");
    auto path = dir_ / "documents" / name;
    std::ofstream out(path, std::ios::binary);
    std::mt19937 rng(static_cast<unsigned>(size));
    std::string block(1 << 20, '\0');
    for (std::size_t done = 0; done < size; done += block.size()) {
      for (auto& c : block) c = static_cast<char>(rng());
      // The last block is cut to what remains. For 20 MiB + 12345 bytes the 21st turn has `done`
      // at 20 MiB and writes min(1 MiB, 12345) = 12345 bytes.
      out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
    }
    return path;
  }

  // GoogleTest builds a new fixture for each test, so the records are shared between the pipelines
  // of one test but never between tests.
  std::shared_ptr<SharedPrefsService> prefs_ = std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current());
};

TEST_F(BackendUploadTest, MultipartUploadAndTheStorageFallbackStoreTheFileByteForByte) {
  // The odd 12345 bytes keep the size from being a whole number of MiB, so an end that is cut off
  // or padded would show in the hash.
  auto file = recording("recording_1.m4a", 20 * 1024 * 1024 + 12345);
  runBody([&]() -> Future<void> {
    cloud::CloudApp& app = newApp("phone");
    auto auth = cloud::makeBackendAuth(app, nullptr);
    auto awaitedSignIn = auth->signInAnonymously();
    std::string uid = (co_await awaitedSignIn).user.uid;
    UploadFlagValues flags;
    flags.useR2Upload = true;
    auto p = pipeline(app, auth, flags);

    UploadNoteRequest request;
    request.localPath = file.string();
    request.isRecording = true;
    auto awaitedNote = p->audio->createAudioNoteFromFile(request);
    std::optional<std::string> noteId = co_await awaitedNote;
    EXPECT_TRUE(noteId);
    // The body is a coroutine, where the plain `return` inside an ASSERT macro does not compile.
    // The checks are therefore EXPECTs, with a co_return where going on makes no sense.
    if (!noteId) co_return;
    auto awaitedUpload = p->audio->tryUploadAudioFile("recording_1.m4a", *noteId, uid);
    EXPECT_EQ(co_await awaitedUpload, UploadResult::success);
    // The object's name is built from the user, the note and the file name, so two notes of the
    // same file do not overwrite each other.
    auto stored = server_.objects().stat("r2-uploads", "raw-audio-uploads/" + uid + "/" + *noteId + "/recording_1.m4a");
    EXPECT_TRUE(stored);
    if (stored) {
      EXPECT_EQ(sha256File(stored->file), sha256File(file));
    }

    // Every part refused: the file goes to the storage service instead.
    auto awaitedSecond = p->audio->createAudioNoteFromFile(request);
    std::optional<std::string> second = co_await awaitedSecond;
    // The error is returned before the real uploader is called, so no part of this second upload
    // reaches the back end. The gate is set only now because the first upload needed its parts to
    // pass.
    p->parts->gate = [](const std::string&) -> std::optional<Future<cloud::PartPutResponse>> {
      return Future<cloud::PartPutResponse>::error(
          std::make_exception_ptr(cloud::HttpException(cloud::HttpException::Kind::badResponse, "Forbidden", 403)));
    };
    // Capturing starts after the first upload has ended, so the lines read below belong to the
    // fallback.
    auto devLines = DevLog::capture();
    auto awaitedFallback = p->audio->tryUploadAudioFile(file.string(), *second, uid);
    EXPECT_EQ(co_await awaitedFallback, UploadResult::success);
    // The storage service's debug lines carry what the upload was.
    std::map<std::string, DevLogParams> lines;
    for (auto& line : devLines.lines()) {
      // The key is the message up to its first colon, or all of it if there is none. A later line
      // with the same key replaces the earlier one.
      if (line.name == "AudioUploadRepository") lines[line.message.substr(0, line.message.find(':'))] = line.params;
    }
    const std::string objectPath = "raw-audio-uploads/" + uid + "/" + *second + "/";
    // Looks up one parameter of a captured line. A line that was never logged gives "(none)" as
    // well, because operator[] makes an empty entry for it, so the comparison fails with a
    // readable value.
    auto value = [&](const std::string& message, const std::string& key) {
      for (auto& [k, v] : lines[message]) {
        if (k == key) return v;
      }
      return std::string("(none)");
    };
    EXPECT_EQ(value("Uploading media file", "noteId"), *second);
    // With start position 0, rfind can match only at the very beginning, so a result of 0 means
    // the path starts with objectPath; the file name after it is left open.
    EXPECT_EQ(value("Uploading media file", "path").rfind(objectPath, 0), 0u) << value("Uploading media file", "path");
    EXPECT_EQ(value("Uploading media file", "uploadType"), "firebase_fallback");
    EXPECT_EQ(value("Starting Firebase upload", "uploadMethod"), "putfile");
    EXPECT_EQ(value("Starting Firebase upload", "fileSize"), std::to_string(20 * 1024 * 1024 + 12345));
    // 20983865 bytes / 1048576 = 20.0118, printed with two decimals.
    EXPECT_EQ(value("Starting Firebase upload", "fileSizeMb"), "20.01");
    EXPECT_EQ(value("Firebase upload completed", "noteId"), *second);
    EXPECT_EQ(std::count(p->events.begin(), p->events.end(), "upload_fallback_success"), 1);
    EXPECT_EQ(p->created, 2);
    // An imported file makes a note too, but it is no recording made in the app.
    request.isRecording = false;
    auto awaitedImport = p->audio->createAudioNoteFromFile(request);
    EXPECT_TRUE(co_await awaitedImport);
    EXPECT_EQ(p->created, 3);
    EXPECT_EQ(p->recorded, 2);
    // The first upload went by parts and the imported file was never uploaded, which leaves the
    // fallback as the one storage-service upload.
    EXPECT_EQ(p->storage->paths.size(), 1u);
    if (!p->storage->paths.empty()) {
      auto object = server_.objects().stat("tessivane-local.appspot.com", p->storage->paths[0]);
      EXPECT_TRUE(object);
      if (object) {
        EXPECT_EQ(sha256File(object->file), sha256File(file));
      }
    }
  });
}

TEST_F(BackendUploadTest, AnUploadCutShortResumesInTheNextProcessFromThePartsTheBackEndHolds) {
  // The file must be large enough for at least three parts, because the gate lets two through and
  // holds the next.
  auto file = recording("recording_2.m4a", 30 * 1024 * 1024 + 777);
  runBody([&]() -> Future<void> {
    cloud::CloudApp& app = newApp("phone");
    auto auth = cloud::makeBackendAuth(app, nullptr);
    auto awaitedSignIn = auth->signInAnonymously();
    std::string uid = (co_await awaitedSignIn).user.uid;
    UploadFlagValues flags;
    flags.useR2Upload = true;

    std::string noteId;
    {
      // The first process: two parts go, the third never answers, and the process ends.
      auto first = pipeline(app, auth, flags);
      UploadNoteRequest request;
      request.localPath = file.string();
      auto awaitedNote = first->audio->createAudioNoteFromFile(request);
      noteId = (co_await awaitedNote).value_or("");
      Completer<void> twoPartsSent;
      // Never completed, so a held part stays pending just as a request does when its process is
      // gone.
      Completer<cloud::PartPutResponse> never;
      first->parts->gate = [&](const std::string&) -> std::optional<Future<cloud::PartPutResponse>> {
        // `sent` grows only when a part passes, so it reads 0 and 1 for the two parts let through
        // and 2 from then on.
        if (first->parts->sent.size() < 2) return std::nullopt;
        // The gate can be asked again once it holds parts, and a completer may be completed only
        // once.
        if (!twoPartsSent.isCompleted()) twoPartsSent.complete();
        return never.future();
      };
      // Nobody awaits this upload, since it is meant to be cut off; its result is dropped on
      // purpose.
      first->audio->tryUploadAudioFile("recording_2.m4a", noteId, uid).ignore();
      auto awaitedTwo = twoPartsSent.future();
      co_await awaitedTwo;
      // The third part may be asked for before the answer to the second has been stored, so
      // reaching the gate does not yet mean that both parts are on record.
      auto awaitedPause = Future<void>::delayed(std::chrono::milliseconds(50));  // the records are written
      co_await awaitedPause;
      EXPECT_EQ(first->parts->sent.size(), 2u);
    }
    // The set is static and outlives the first pipeline. With the abandoned upload's id still in
    // it, the resume would be taken for a duplicate.
    AudioFileNotifier::inFlightUploadNoteIds().clear();  // a new process has none
    auto record = ResumableUploadState::deserialize(prefs_->getResumableUploadState(noteId).value_or(""));
    EXPECT_TRUE(record);
    if (!record) co_return;
    EXPECT_EQ(record->completedParts.size(), 2u);

    // The next process finds the note still uploading and resumes it.
    auto second = pipeline(app, auth, flags);
    // The first process never wrote a result, so the server still lists the note as uploading, and
    // that is how the second one can find it.
    auto awaitedList = second->env->notes->stuckUploads(10);
    std::vector<Note> listed = co_await awaitedList;
    EXPECT_EQ(listed.size(), 1u);
    auto awaitedOne = second->env->notes->getNoteFromServer(noteId);
    std::optional<Note> one = co_await awaitedOne;
    EXPECT_TRUE(one && one->state == NoteState::uploading);
    // No note id is passed: the controller has to find the note on the server and its record in
    // the preferences by itself.
    auto awaitedRun = second->stuck->handleStuckUploads();
    co_await awaitedRun;
    EXPECT_EQ(std::count(second->events.begin(), second->events.end(), "upload_r2_resume_succeeded"), 1);
    // The second pipeline has its own uploader, so its count starts at zero. If the record gave 7
    // parts in all, exactly 5 would be sent here; more would mean that parts already held were
    // uploaded again.
    EXPECT_EQ(second->parts->sent.size(), static_cast<std::size_t>(record->totalParts()) - 2);
    auto stored = server_.objects().stat("r2-uploads", record->r2Path);
    EXPECT_TRUE(stored);
    if (stored) {
      // The object is made of parts from both processes, so an equal hash shows that they were
      // joined completely and in order.
      EXPECT_EQ(sha256File(stored->file), sha256File(file));
    }
    // The record goes away with the finished upload, so a later check finds nothing left to
    // resume.
    EXPECT_FALSE(prefs_->getResumableUploadState(noteId));
  });
}

// Signed out (before a sign-in, after a deletion) the watchdog and the stuck-upload check find
// nothing to do and report no refused read (the pipeline's reporter fails the test).
TEST_F(BackendUploadTest, NoStuckUploadCheckRunsWhileNobodyIsSignedIn) {
  runBody([&]() -> Future<void> {
    cloud::CloudApp& app = newApp("phone");
    auto auth = cloud::makeBackendAuth(app, nullptr);
    auto p = pipeline(app, auth, UploadFlagValues{});
    // There was no sign-in, so the gateway gets an empty user id; the listing must then be empty
    // rather than end in an error.
    auto listing = p->env->notes->stuckUploads(10);
    EXPECT_TRUE((co_await listing).empty());
    // The watchdog shares the pipeline's stuck-upload controller, so its check and the direct call
    // further down take the same route.
    auto watchdog = std::make_shared<UploadWatchdog>(p->env, p->progress, p->r2, p->storageRepo, p->stuck);
    auto checking = watchdog->checkNow();
    co_await checking;
    auto handling = p->stuck->handleStuckUploads();
    co_await handling;
    EXPECT_EQ(std::count(p->events.begin(), p->events.end(), "upload_watchdog_retrying_stuck"), 0);
  });
}

// The stuck-upload read: the newest uploading notes and, while the flag has failed notes retried,
// the failed ones whose failure a new upload may mend; a failure of another kind is left alone.
TEST_F(BackendUploadTest, StuckUploadsAreUploadingNotesAndFailuresANewUploadMayMend) {
  recording("recording_a.m4a", 1024);
  recording("recording_b.m4a", 1024);
  recording("recording_c.m4a", 1024);
  runBody([&]() -> Future<void> {
    cloud::CloudApp& app = newApp("phone");
    auto auth = cloud::makeBackendAuth(app, nullptr);
    auto awaitedSignIn = auth->signInAnonymously();
    co_await awaitedSignIn;
    // No upload is started for the three notes, so they remain in the uploading state until the
    // test changes two of them.
    auto p = pipeline(app, auth, UploadFlagValues{});
    std::vector<std::string> ids;
    const std::vector<std::string> names{"recording_a.m4a", "recording_b.m4a", "recording_c.m4a"};
    for (const std::string& name : names) {
      UploadNoteRequest request;
      request.localPath = (dir_ / "documents" / name).string();
      auto creating = p->audio->createAudioNoteFromFile(request);
      std::optional<std::string> made = co_await creating;
      // A failed creation still adds an entry, which keeps the positions in `ids` in step with
      // `names`.
      ids.push_back(made.value_or(""));
    }
    // The first of the two failures carries the type uploadTimeout and is one that a new upload
    // may mend. The next one has only a message about the content, without a type, and must stay
    // out of both lists.
    auto timedOut = p->env->notes->updateNoteState(ids[1], NoteState::error, std::string("Upload timed out"),
                                                   ProcessingErrorType::uploadTimeout);
    co_await timedOut;
    auto unreadable = p->env->notes->updateNoteState(ids[2], NoteState::error, std::string("No Readable Text Found"), std::nullopt);
    co_await unreadable;
    // The cast is valid because pipeline() installs this gateway type; it is needed to reach
    // errorNoteRetry, which the test sets below.
    auto gateway = std::static_pointer_cast<BackendNotesGateway>(p->env->notes);
    // Reduces the notes to sorted ids, so the comparison does not depend on the order in which the
    // back end lists them.
    auto idsOf = [](const std::vector<Note>& notes) {
      std::vector<std::string> out;
      for (const auto& n : notes) out.push_back(n.id);
      std::sort(out.begin(), out.end());
      return out;
    };
    std::vector<std::string> uploadingAndTimedOut{ids[0], ids[1]};
    std::sort(uploadingAndTimedOut.begin(), uploadingAndTimedOut.end());
    bool retryErrors = true;
    // The flag is captured by reference and asked through the function, so setting it to false
    // below acts on the same gateway at its next read.
    gateway->errorNoteRetry = [&retryErrors] { return retryErrors; };
    auto withErrors = gateway->stuckUploads(10);
    std::vector<Note> listed = co_await withErrors;
    EXPECT_EQ(idsOf(listed), uploadingAndTimedOut);
    retryErrors = false;
    auto uploadingOnly = gateway->stuckUploads(5);
    std::vector<Note> uploading = co_await uploadingOnly;
    EXPECT_EQ(idsOf(uploading), std::vector<std::string>{ids[0]});
  });
}

// The app's road for a recording: the notes controller creates the note (filed into the folder the
// list shows, the bare file name kept), and deleting it while its upload runs cancels the upload.
TEST_F(BackendUploadTest, ARecordingIsFiledIntoTheShownFolderAndDeletingItCancelsItsUpload) {
  auto file = recording("recording_3.m4a", 30 * 1024 * 1024 + 99);
  runBody([&]() -> Future<void> {
    cloud::CloudApp& app = newApp("phone");
    auto auth = cloud::makeBackendAuth(app, nullptr);
    auto awaitedSignIn = auth->signInAnonymously();
    std::string uid = (co_await awaitedSignIn).user.uid;
    UploadFlagValues flags;
    flags.useR2Upload = true;
    auto p = pipeline(app, auth, flags);
    auto store = cloud::makeBackendDocumentStore(app, auth);
    auto repository = std::make_shared<const NotesRepository>(store, p->env->functions, nullptr, nullptr);
    auto creatingFolder = p->env->functions->createFolder("Work", "tomato");
    const std::string folderId = (co_await creatingFolder).folderId.value_or("");
    EXPECT_FALSE(folderId.empty());

    NoteFolderFilingService::Dependencies filingDeps;
    filingDeps.repository = [repository] { return repository; };
    filingDeps.autoFilingEnabled = [] { return true; };
    // Stands for a list that shows the new folder; currentFolderId() and the automatic filing take
    // their target from here.
    filingDeps.shownFolderId = [folderId]() -> std::optional<std::string> { return folderId; };
    auto filing = std::make_shared<NoteFolderFilingService>(std::move(filingDeps));
    std::vector<std::string> events;
    NotesControllerDependencies deps;
    deps.repository = [repository] { return repository; };
    deps.currentUserId = [uid]() -> std::optional<std::string> { return uid; };
    deps.outputLocaleCode = [] { return std::string("en"); };
    deps.logEvent = [&events](const std::string& name, nlohmann::ordered_json) { events.push_back(name); };
    deps.filing = filing;
    // Joins the controller to this pipeline's own repositories and progress, so that deleting a
    // note reaches the upload that is running in it.
    deps.uploads = std::make_shared<PipelineNoteUploadControl>(
        [&p] { return PipelineNoteUploadControl::Uploads{p->storageRepo, p->r2, p->progress}; });
    auto controller = std::make_shared<NotesController>(std::move(deps));
    // From here on the gateway creates notes through the controller, so this has to be set before
    // the note is made.
    std::static_pointer_cast<BackendNotesGateway>(p->env->notes)->controller = [controller] { return controller; };

    // The recording reads the folder when it starts, as the recording controller does.
    UploadNoteRequest request;
    request.localPath = file.string();
    request.isRecording = true;
    request.folderId = filing->currentFolderId();
    request.folderSource = "auto_recording";
    auto awaitedNote = p->audio->createAudioNoteFromFile(request);
    const std::string noteId = (co_await awaitedNote).value_or("");
    EXPECT_FALSE(noteId.empty());
    if (noteId.empty()) co_return;
    EXPECT_EQ(p->recorded, 1);
    // `events` is the controller's log and not the pipeline's, so this entry shows that the
    // creation went through the controller.
    EXPECT_EQ(std::count(events.begin(), events.end(), "create_note_succeeded"), 1);
    // Filing is not awaited by the creation: the note is read once the move has been made.
    std::optional<Note> note;
    // Polls at most 50 times with 20 ms between reads, about one second of waiting, and stops as
    // soon as the note has a folder. If it never gets one, the loop still ends and the check below
    // fails.
    for (int i = 0; i < 50 && !(note && note->folderId); ++i) {
      auto pause = Future<void>::delayed(std::chrono::milliseconds(20));
      co_await pause;
      auto reading = p->env->notes->getNoteFromServer(noteId);
      note = co_await reading;
    }
    EXPECT_TRUE(note && note->folderId == folderId);
    // The request held the full path, while the note keeps only the file name.
    EXPECT_TRUE(note && note->input.localFilePath() == "recording_3.m4a");

    // Two parts go, the third hangs: the note is deleted meanwhile.
    Completer<void> twoPartsSent;
    // Unlike a part that never answers, this one is completed by the test after the delete, so the
    // upload can run to its end and give a result.
    Completer<cloud::PartPutResponse> hanging;
    p->parts->gate = [&](const std::string&) -> std::optional<Future<cloud::PartPutResponse>> {
      if (p->parts->sent.size() < 2) return std::nullopt;
      if (!twoPartsSent.isCompleted()) twoPartsSent.complete();
      return hanging.future();
    };
    auto uploading = p->audio->tryUploadAudioFile(file.string(), noteId, uid);
    auto awaitedTwo = twoPartsSent.future();
    co_await awaitedTwo;
    // Checked before the delete, so that the missing entry afterwards can be put down to the
    // delete.
    EXPECT_TRUE(p->progress->entry(noteId));
    auto archiving = controller->archiveNote(*note);
    EXPECT_TRUE((co_await archiving).success);
    // The last part asked for is the held one, so this shows that the cancel reached a request
    // already under way.
    EXPECT_TRUE(p->parts->lastToken && p->parts->lastToken->isCancelled());
    EXPECT_TRUE(p->r2->isNoteCancelled(noteId));
    EXPECT_FALSE(p->progress->entry(noteId));
    // The held future does not listen to the token, so the test ends it by hand with the error of
    // a cancelled request.
    hanging.completeError(std::make_exception_ptr(cloud::HttpException(cloud::HttpException::Kind::cancelled, "cancelled")));
    // The part ended with an HttpException, yet the result must be cancelled and not a network
    // error, because the note was cancelled first.
    EXPECT_EQ(co_await uploading, UploadResult::cancelled);
    auto reread = p->env->notes->getNoteFromServer(noteId);
    std::optional<Note> archived = co_await reread;
    // Read again from the server after the upload has ended: the ending upload must not replace
    // the archived state with an error.
    EXPECT_TRUE(archived && archived->state == NoteState::archived);
  });
}

}  // namespace
}  // namespace tess::app::test
