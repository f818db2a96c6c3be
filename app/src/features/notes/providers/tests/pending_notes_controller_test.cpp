// Retrying and dismissing pending notes: one entry per failed creation, however often retried.
#include "notes_test_support.hpp"

#include <fstream>

#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/features/notes/providers/pending_notes_controller.hpp"

namespace tess::app::test {
namespace {

// Exercises PendingNotesController with a real NotesController, an in-memory preferences store and
// a scripted createNote answer. A retry goes from the stored entry through note creation to
// navigation and, for a recording or document, to an upload callback that the fixture records as
// text in uploads_. The tests then compare the stored entries, the opened note, the uploads and
// the logged events. Files belong under docs_, which stands in for the documents folder.
class PendingNotesControllerTest : public NotesFixture {
 protected:
  PendingNotesControllerTest() {
    NotesControllerDependencies d;
    d.repository = [this] { return repo_; };
    d.currentUserId = [] { return std::optional<std::string>("u1"); };
    d.outputLocaleCode = [] { return "en"; };
    notes_ = std::make_unique<NotesController>(d);
    PendingNotesController::Dependencies p;
    p.repository = store;
    p.notes = [this]() -> NotesController& { return *notes_; };
    p.currentUserId = [] { return std::optional<std::string>("u1"); };
    // Read through the fixture on demand, so a test can set or clear the hold after the controller
    // is built.
    p.activeLimitHold = [this] { return hold_; };
    p.logEvent = [this](const std::string& name, nlohmann::ordered_json e) { events_.emplace_back(name, std::move(e)); };
    p.navigation = navigation_;
    p.startAudioUpload = [this](const std::string& id, const std::string& path, const std::string& uid) {
      // Flattening the arguments into one string lets a test compare the uploads, their arguments
      // and their order in a single check.
      uploads_.push_back("audio " + id + " " + path + " " + uid);
    };
    p.startDocumentUpload = [this](const std::string& id, const std::string& path, const std::string& uid,
                                   const std::string& type, const std::string& name) {
      uploads_.push_back("document " + id + " " + path + " " + uid + " " + type + " " + name);
    };
    controller_ = std::make_unique<PendingNotesController>(p);
  }
  PendingNote textNote(const std::string& id) {
    // Value-initialised, so fields not set below start out empty or zero, whatever the stack held
    // before.
    PendingNote n{};
    n.id = id;
    n.input = PendingNoteInput(PendingNoteInput::Text{"Call the plumber"});
    n.createdAt = DateTime::now();
    return n;
  }

  // Tests that never create the folder pass through here too; remove_all on a missing path simply
  // removes nothing.
  ~PendingNotesControllerTest() override { std::filesystem::remove_all(docs_); }

  // The fixture's own address in the name keeps fixtures alive at the same time in one process
  // from sharing a folder.
  std::filesystem::path docs_ = std::filesystem::temp_directory_path() / ("pending-docs-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  // The folder is supplied by a callback, and preferences live in memory, so only the files a test
  // creates under docs_ touch the disk.
  std::shared_ptr<const PendingNotesRepository> store =
      std::make_shared<const PendingNotesRepository>(PreferencesStore::inMemory(), [this] { return docs_; });
  std::vector<std::string> uploads_;
  std::shared_ptr<NoteNavigationController> navigation_ = std::make_shared<NoteNavigationController>();
  std::unique_ptr<NotesController> notes_;
  std::unique_ptr<PendingNotesController> controller_;
  std::optional<std::string> hold_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

// Takes one entry through three outcomes in turn: held back, failed and succeeded. Each step
// relies on the entry the previous one left behind.
TEST_F(PendingNotesControllerTest, RetriesUpdateTheOneEntryUntilOneSucceeds) {
  settle(controller_->addPendingNote(textNote("p1")));
  EXPECT_EQ(controller_->count(), 1u);

  hold_ = "rate_limit";
  // An active hold ends the retry with the hold's name as its reason. It does not count as an
  // attempt, so retryCount stays 0.
  EXPECT_EQ(settle(controller_->retryPendingNote("p1")), (PendingRetryResult{"rate_limit", std::nullopt, false}));
  EXPECT_EQ(store->getPendingNote("p1")->retryCount, 0);
  hold_.reset();

  // The call itself goes through but reports no success; this must count as a failed attempt,
  // raising retryCount from 0 to 1.
  answer("createNote", Json{{"success", false}});
  EXPECT_FALSE(settle(controller_->retryPendingNote("p1")).success);
  EXPECT_EQ(store->getPendingNote("p1")->retryCount, 1);
  EXPECT_EQ(events_.back().first, "pending_note_retry_failed");
  EXPECT_EQ(events_.back().second["error_message"], "Note creation returned failure");
  EXPECT_EQ(controller_->count(), 1u);  // never a second entry
  // The retry sends the text kept in the entry, so the stored input alone is enough to make the
  // note again.
  EXPECT_EQ(fake_->calls().back().data["content"], "Call the plumber");

  answer("createNote", Json{{"success", true}, {"noteId", "n7"}});
  // Success removes the entry and opens the new note, so the count drops to 0 and navigation
  // points at "n7".
  EXPECT_TRUE(settle(controller_->retryPendingNote("p1")).success);
  EXPECT_EQ(controller_->count(), 0u);
  EXPECT_EQ(navigation_->state().noteId, "n7");
  EXPECT_EQ(events_.back().first, "pending_note_retry_succeeded");
}

TEST_F(PendingNotesControllerTest, ADocumentWhoseFileIsGoneIsDismissedOnBuild) {
  PendingNote doc = textNote("d1");
  doc.input = PendingNoteInput(PendingNoteInput::Document{"/old/Documents/gone.pdf"});
  // Saved straight to the store, as if left from an earlier run, so that build() is what finds the
  // missing file.
  settle(store->savePendingNote(doc));
  settle(store->savePendingNote(textNote("t1")));
  controller_->build();
  // The dismissal is checked only after the loop has run the work that build() queued.
  loop_.runPending();
  // Only the document is dropped; the text note needs no file and stays.
  EXPECT_EQ(controller_->count(), 1u);
  EXPECT_EQ(events_.back().first, "pending_note_auto_dismissed");
  EXPECT_EQ(events_.back().second["reason"], "file_not_available");
  settle(controller_->dismissPendingNote("t1"));
  EXPECT_EQ(controller_->count(), 0u);
  // Dismissing by hand logs a different event from the automatic removal above.
  EXPECT_EQ(events_.back().first, "pending_note_dismissed");
}

// A retried recording or document opens its new note and starts its file's upload at the path
// found again under the documents folder (a stored absolute path goes stale between runs).
TEST_F(PendingNotesControllerTest, ASuccessfulRetryOpensTheNoteAndStartsItsUpload) {
  std::filesystem::create_directories(docs_);
  // The files must exist before build(), which dismisses entries whose file cannot be found.
  std::ofstream(docs_ / "recording_5.m4a") << "audio";
  std::ofstream(docs_ / "imported_report.pdf") << "%PDF";
  PendingNote audio = textNote("a1");
  // The stored folder does not exist here; only the file name matches the recording under docs_.
  audio.input = PendingNoteInput(PendingNoteInput::AudioRecording{"/old/Documents/recording_5.m4a"});
  PendingNote doc = textNote("d1");
  PendingNoteInput::Document d{"/old/Documents/imported_report.pdf"};
  d.contentType = "application/pdf";
  d.fileName = "report.pdf";
  doc.input = PendingNoteInput(d);
  settle(store->savePendingNote(audio));
  settle(store->savePendingNote(doc));
  controller_->build();

  answer("createNote", Json{{"success", true}, {"noteId", "n1"}});
  EXPECT_TRUE(settle(controller_->retryPendingNote("a1")).success);
  EXPECT_EQ(navigation_->state().noteId, "n1");
  answer("createNote", Json{{"success", true}, {"noteId", "n2"}});
  EXPECT_TRUE(settle(controller_->retryPendingNote("d1")).success);
  EXPECT_EQ(navigation_->state().noteId, "n2");
  // Both uploads use the docs_ path instead of the stored /old/Documents one. The document also
  // passes on its content type and its display name, "report.pdf", which differs from the file
  // name on disk.
  EXPECT_EQ(uploads_, (std::vector<std::string>{"audio n1 " + (docs_ / "recording_5.m4a").string() + " u1",
                                                "document n2 " + (docs_ / "imported_report.pdf").string() +
                                                    " u1 application/pdf report.pdf"}));
  EXPECT_EQ(controller_->count(), 0u);
}

// A recording's pending note is made again as that recording's one note: when a creation for
// the file runs already (the network came back, a tap on Create Note), the retry takes its note
// and starts no second upload; a note made elsewhere removes the file's pending notes silently.
TEST_F(PendingNotesControllerTest, ARecordingsRetryGoesThroughItsRecordingsGuard) {
  std::filesystem::create_directories(docs_);
  std::ofstream(docs_ / "recording_5.m4a") << "audio";
  std::ofstream(docs_ / "recording_6.m4a") << "audio";
  std::vector<std::string> guarded;
  // The guard captures this by reference, so changing it later switches the same controller from
  // joining a running creation to starting its own.
  bool join = true;
  // Copying the fixture's dependencies keeps the same store, navigation, uploads_ and events_, so
  // the usual checks also work for the second controller.
  PendingNotesController::Dependencies deps = controller_->dependencies();
  deps.recordingNoteGuard = [&](const std::string& path, std::function<Future<std::optional<std::string>>()> create) {
    guarded.push_back(path);
    // Returning a note id without calling create imitates a creation already under way for this
    // file.
    if (join) return Future<std::optional<std::string>>::value(std::string("n-running"));
    return create();
  };
  PendingNotesController guardedController(deps);
  PendingNote a1 = textNote("a1");
  a1.input = PendingNoteInput(PendingNoteInput::AudioRecording{(docs_ / "recording_5.m4a").string()});
  PendingNote a2 = textNote("a2");
  a2.input = PendingNoteInput(PendingNoteInput::AudioRecording{(docs_ / "recording_6.m4a").string()});
  settle(store->savePendingNote(a1));
  settle(store->savePendingNote(a2));
  settle(store->savePendingNote(textNote("t1")));
  guardedController.build();

  const auto calls = fake_->calls().size();
  EXPECT_TRUE(settle(guardedController.retryPendingNote("a1")).success);
  EXPECT_EQ(fake_->calls().size(), calls) << "the running creation is joined, not repeated";
  EXPECT_EQ(navigation_->state().noteId, "n-running");
  EXPECT_TRUE(uploads_.empty()) << "the running creation uploads the file";
  // The guard is keyed by the recording's path and was asked exactly once.
  EXPECT_EQ(guarded, std::vector<std::string>{(docs_ / "recording_5.m4a").string()});

  join = false;
  answer("createNote", Json{{"success", true}, {"noteId", "n3"}});
  // This time the guard runs create, so the retry makes note "n3" and must start the upload
  // itself.
  EXPECT_TRUE(settle(guardedController.retryPendingNote("a2")).success);
  EXPECT_EQ(uploads_, std::vector<std::string>{"audio n3 " + (docs_ / "recording_6.m4a").string() + " u1"});

  PendingNote a3 = textNote("a3");
  // The stored path is stale and differs from the real one, so removal by bare file name has to
  // match on the last path component.
  a3.input = PendingNoteInput(PendingNoteInput::AudioRecording{"/old/Documents/recording_5.m4a"});
  settle(store->savePendingNote(a3));
  const auto logged = events_.size();
  settle(guardedController.removePendingNotesForFile("recording_5.m4a"));
  EXPECT_FALSE(store->getPendingNote("a3"));
  EXPECT_TRUE(store->getPendingNote("t1"));
  // The two retries removed "a1" and "a2" and the call above removed "a3", which leaves only the
  // text note "t1".
  EXPECT_EQ(guardedController.count(), 1u);
  // Unlike a dismissal, this removal logs no event.
  EXPECT_EQ(events_.size(), logged);
}

}  // namespace
}  // namespace tess::app::test
