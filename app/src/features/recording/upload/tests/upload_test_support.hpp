/*
 * Wires the upload repositories and controllers to one shared UploadEnvironment whose back end,
 * storage, preferences and notes are in memory, while recordings are real files in a temporary
 * directory. UploadHarness::SetUp builds the objects in dependency order; a test then fills the
 * FakeNotes map, writes files, sets flags_ and, for multipart uploads, calls serveMultipart before
 * it starts any work. Time moves only when the test moves it, through loop_ or through drive,
 * which steps the loop until a future completes. Results are read back from the notes map, the
 * fakes, events_ and the multipart records.
 */
#pragma once
// A fake-time harness for the upload pipeline: fake callables, part uploads and storage, the
// preferences in memory, a notes gateway that keeps notes in a map, and the events captured.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include <nlohmann/json.hpp>

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/recording/upload/audio_file_notifier.hpp"
#include "tess/app/features/recording/upload/audio_upload_repository.hpp"
#include "tess/app/features/recording/upload/r2_upload_repository.hpp"
#include "tess/app/features/recording/upload/upload_environment.hpp"
#include "tess/app/features/recording/upload/upload_limits.hpp"
#include "tess/app/features/recording/upload/upload_progress.hpp"
#include "tess/app/features/recording/upload/upload_recovery.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/cloud/part_uploader.hpp"
#include "tess/cloud/storage.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app::test {

using OJson = nlohmann::ordered_json;

// Each method answers with a future that is already complete, so the gateway itself never adds
// fake time to a test.
class FakeNotes : public UploadNotesGateway {
 public:
  // Tests write to it directly. It is ordered by id, so stuckUploads returns "a" before "b"
  // whatever the order of insertion.
  std::map<std::string, Note> notes;
  std::vector<std::pair<std::string, std::string>> stateChanges;  // id, "STATE: error"
  int created = 0;
  Future<NoteCreationResult> createAudioRecordingNote(const UploadNoteRequest& r) override {
    Note n;
    n.id = "note" + std::to_string(++created);
    n.userId = "u1";
    n.state = NoteState::uploading;
    n.input = NoteInput(NoteInput::AudioRecording{r.localPath});
    notes[n.id] = n;
    if (refusal) return Future<NoteCreationResult>::value(*refusal);
    return Future<NoteCreationResult>::value(NoteCreationResult{true, n.id, {}, {}});
  }
  // The reply every creation gets instead of a note, when set.
  std::optional<NoteCreationResult> refusal;
  Future<std::optional<Note>> getNote(const std::string& id) override {
    auto it = notes.find(id);
    return Future<std::optional<Note>>::value(it == notes.end() ? std::nullopt : std::optional<Note>(it->second));
  }
  // There is one map behind both reads, so a cached note and the server's note cannot differ here.
  Future<std::optional<Note>> getNoteFromServer(const std::string& id) override { return getNote(id); }
  Future<void> updateNoteState(const std::string& id, NoteState state, std::optional<std::string> error,
                               std::optional<ProcessingErrorType>) override {
    // Recorded before the lookup, so a change to an id that is not in the map can still be seen by
    // the test.
    stateChanges.push_back({id, std::string(state == NoteState::error ? "ERROR" : state == NoteState::uploading ? "UPLOADING" : "OTHER") +
                                    (error ? ": " + *error : "")});
    if (auto it = notes.find(id); it != notes.end()) {
      it->second.state = state;
      // An update without an error clears the one set before.
      it->second.error = error;
    }
    return Future<void>::value();
  }
  // The argument is ignored and failed notes are returned along with uploading ones, with no look
  // at age or input; such choices fall to the caller.
  Future<std::vector<Note>> stuckUploads(int) override {
    std::vector<Note> out;
    for (auto& [id, n] : notes) {
      if (n.state == NoteState::uploading || n.state == NoteState::error) out.push_back(n);
    }
    return Future<std::vector<Note>>::value(out);
  }
};

// Both times are the current fake time, so a note is new when made and ages as the test lets time
// pass.
inline Note audioNote(const std::string& id, const std::string& localPath, NoteState state = NoteState::uploading) {
  Note n;
  n.id = id;
  n.userId = "u1";
  n.state = state;
  n.input = NoteInput(NoteInput::AudioRecording{localPath});
  n.createdAt = n.updatedAt = DateTime::fromMicrosecondsSinceEpoch(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::current().nowUtc().time_since_epoch()).count());
  return n;
}

class UploadHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The random suffix keeps test processes that run at the same time out of each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("tess-upload-test-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_ / "documents");
    functions_ = std::make_shared<cloud::FakeFunctions>();
    parts_ = std::make_shared<cloud::FakePartUploader>();
    storage_ = std::make_shared<cloud::FakeStorage>();
    notes_ = std::make_shared<FakeNotes>();
    env_ = std::make_shared<UploadEnvironment>();
    env_->functions = std::make_shared<FirebaseFunctionsService>(functions_, FunctionsLocale{"en", ""}, [] { return "1.0.0"; },
                                                                 [](std::exception_ptr, const std::string&, OJson) {});
    env_->partUploader = parts_;
    env_->storage = storage_;
    env_->prefs = std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current());
    env_->notes = notes_;
    env_->files = std::make_shared<RecordingFiles>(dir_ / "documents");
    // Read on each call, so a test can change flags_ after SetUp and the objects already built
    // will see it.
    env_->flags = [this] { return flags_; };
    env_->events = [this](const std::string& name, const OJson& p) { events_.push_back({name, p}); };
    env_->reportError = [this](std::exception_ptr, const std::string& context) { reports_.push_back(context); };
    progress_ = std::make_shared<UploadProgressNotifier>();
    storageRepo_ = std::make_shared<AudioUploadRepository>(env_, progress_);
    r2_ = std::make_shared<R2UploadRepository>(env_, progress_, storageRepo_);
    audio_ = std::make_shared<AudioFileNotifier>(env_, progress_, r2_, storageRepo_);
    documents_ = std::make_shared<FileUploadRepository>(env_, progress_, r2_, storageRepo_);
    stuck_ = std::make_shared<StuckUploadsController>(env_, progress_, r2_, audio_, documents_);
  }
  void TearDown() override {
    // This set is static and outlives the fixture; an id left by a test that ended during an
    // upload would carry over into the next test.
    AudioFileNotifier::inFlightUploadNoteIds().clear();
    std::error_code ec;
    // The overload with an error code does not throw, so a failed clean-up does not fail the test.
    std::filesystem::remove_all(dir_, ec);
  }

  std::string writeFile(const std::string& name, std::size_t size) {
    auto p = dir_ / "documents" / name;
    std::ofstream out(p, std::ios::binary);
    std::string block(size, '\0');
    // The letters repeat every 26 bytes, so parts of 100 bytes start on different letters (the
    // second on 'w') and a wrong offset shows in the content.
    for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<char>('a' + i % 26);
    out << block;
    return p.string();
  }

  // The back end's four multipart callables over `parts` part addresses of `partSize` bytes.
  void serveMultipart(std::int64_t partSize, std::vector<std::int64_t> order = {}) {
    functions_->on("initiateR2MultipartUpload", [this, partSize, order](const OJson& d) {
      ++initiates_;
      std::int64_t size = d["fileSize"].get<std::int64_t>();
      // Rounds up: 250 bytes in parts of 100 give 349 / 100 = 3, the last part being short.
      std::int64_t count = (size + partSize - 1) / partSize;
      std::vector<std::int64_t> numbers = order;
      // A given order replaces the computed list entirely, so a test can return part numbers out
      // of sequence or with gaps.
      if (numbers.empty()) for (std::int64_t n = 1; n <= count; ++n) numbers.push_back(n);
      OJson parts = OJson::array();
      for (auto n : numbers) parts.push_back({{"partNumber", n}, {"uploadUrl", "http://r2/up" + std::to_string(initiates_) + "/" + std::to_string(n)}});
      return OJson{{"success", true}, {"uploadId", "up" + std::to_string(initiates_)}, {"r2Path", "raw-audio-uploads/u1/n/x.m4a"},
                   {"parts", parts}, {"partSize", partSize}, {"expiresIn", 3600}};
    });
    functions_->on("refreshR2MultipartPartUrls", [](const OJson& d) {
      OJson parts = OJson::array();
      // The path differs from that of the first addresses but still ends in the part number, which
      // the upload handler needs.
      for (auto& n : d["partNumbers"]) parts.push_back({{"partNumber", n}, {"uploadUrl", "http://r2/refresh/" + std::to_string(n.get<int>())}});
      return OJson{{"success", true}, {"parts", parts}};
    });
    functions_->on("completeR2MultipartUpload", [this](const OJson& d) {
      completed_.push_back(d);
      return OJson{{"success", true}};
    });
    functions_->on("abortR2MultipartUpload", [this](const OJson&) {
      ++aborts_;
      return OJson{{"success", true}};
    });
    parts_->handler = [](const std::string& url, std::string_view body) {
      cloud::PartPutResponse r;
      r.status = 200;
      // Builds the tag from the last path segment and the body's length, so part 3 with 50 bytes
      // gets "3-50" in quotes.
      r.headers["etag"] = "\"" + url.substr(url.rfind('/') + 1) + "-" + std::to_string(body.size()) + "\"";
      return r;
    };
  }

  int count(const std::string& event) const {
    int n = 0;
    for (auto& [name, p] : events_) n += name == event;
    return n;
  }

  // Runs until the future completes, advancing fake time in steps.
  template <class T>
  void drive(const Future<T>& f, Duration limit = std::chrono::minutes(10)) {
    Duration spent{0};
    f.ignore();  // the test reads the failure itself
    // Work that needs no timer finishes here without using any fake time.
    loop_.flushMicrotasks();
    while (!f.isCompleted() && spent < limit) {
      // Time moves in half-second steps, so up to that much may pass beyond the moment of
      // completion.
      loop_.elapse(std::chrono::milliseconds(500));
      spent += std::chrono::milliseconds(500);
    }
    // A fatal assertion leaves only this function; the calling test goes on with its next line.
    ASSERT_TRUE(f.isCompleted()) << "did not finish in fake time";
  }

  // Declared first and so destroyed last, after the members below that may still hold timers on
  // it.
  FakeEventLoop loop_;
  std::filesystem::path dir_;
  UploadFlagValues flags_;
  std::shared_ptr<cloud::FakeFunctions> functions_;
  std::shared_ptr<cloud::FakePartUploader> parts_;
  std::shared_ptr<cloud::FakeStorage> storage_;
  std::shared_ptr<FakeNotes> notes_;
  std::shared_ptr<UploadEnvironment> env_;
  std::shared_ptr<UploadProgressNotifier> progress_;
  std::shared_ptr<AudioUploadRepository> storageRepo_;
  std::shared_ptr<R2UploadRepository> r2_;
  std::shared_ptr<AudioFileNotifier> audio_;
  std::shared_ptr<FileUploadRepository> documents_;
  std::shared_ptr<StuckUploadsController> stuck_;
  std::vector<std::pair<std::string, OJson>> events_;
  std::vector<std::string> reports_;
  // The request bodies of the completing calls, in the order they arrived.
  std::vector<OJson> completed_;
  int initiates_ = 0, aborts_ = 0;
};

}  // namespace tess::app::test
