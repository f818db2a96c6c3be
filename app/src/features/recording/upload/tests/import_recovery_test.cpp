// The stuck-upload handling's YouTube notes and clean-up of the app's own copies, and the rule
// that a path stored in a note is read only inside the documents folder.
#include "upload_test_support.hpp"

#include "tess/app/features/recording/upload/imported_file_cleanup.hpp"

namespace tess::app::test {
namespace {

class FakeYoutube : public YoutubeAudioUploads {
 public:
  std::vector<std::string> calls;  // "note/user/video"
  std::optional<std::string> extractVideoId(const std::string& link) override {
    auto at = link.find("v=");
    if (at == std::string::npos) return std::nullopt;
    return link.substr(at + 2);
  }
  Future<void> tryUploadYoutubeAudio(const std::string& noteId, const std::string& userId, const std::string& videoId) override {
    calls.push_back(noteId + "/" + userId + "/" + videoId);
    return Future<void>::value();
  }
};

Note youtubeNote(const std::string& id, const std::string& url, std::optional<bool> audioOnly) {
  Note n = audioNote(id, "", NoteState::error);
  n.input = NoteInput(NoteInput::YoutubeVideoLink{url, audioOnly, std::nullopt});
  return n;
}

class ImportRecoveryTest : public UploadHarness {};

// Only a link with a video id whose audio this device downloads is sent; any other YouTube note
// keeps its state (nothing would be uploaded for it).
TEST_F(ImportRecoveryTest, YoutubeNotesAreSentThroughTheYoutubeUploadWhenTheyCanBe) {
  struct Case {
    std::string url;
    std::optional<bool> audioOnly;
    bool bound;
    bool sent;
  };
  for (const Case& c : std::vector<Case>{{"https://yt.example/watch?v=abc", true, true, true},
                                         {"https://yt.example/watch?v=abc", false, true, false},
                                         {"https://yt.example/watch?v=abc", std::nullopt, true, false},
                                         {"https://yt.example/about", true, true, false},
                                         {"https://yt.example/watch?v=abc", true, false, false}}) {
    SCOPED_TRACE(c.url + (c.bound ? " bound" : " unbound"));
    auto youtube = std::make_shared<FakeYoutube>();
    auto stuck = std::make_shared<StuckUploadsController>(env_, progress_, r2_, audio_, documents_);
    if (c.bound) stuck->setYoutubeUploads(youtube);
    notes_->notes.clear();
    notes_->stateChanges.clear();
    events_.clear();
    notes_->notes["y"] = youtubeNote("y", c.url, c.audioOnly);
    env_->prefs->setUploadRetryCount("y", 1).ignore();
    auto run = stuck->handleStuckUploads();
    drive(run);
    EXPECT_EQ(youtube->calls, c.sent ? std::vector<std::string>{"y/u1/abc"} : std::vector<std::string>{});
    EXPECT_EQ(notes_->notes["y"].state, c.sent ? NoteState::uploading : NoteState::error);
    EXPECT_EQ(count("handle_stuck_uploads_note_retry_completed"), c.sent ? 1 : 0);
    EXPECT_EQ(env_->prefs->getUploadRetryCount("y"), c.sent ? 0 : 1);
  }
}

// After a successful retry the app's "imported_" copy goes; a recording of its own stays.
TEST_F(ImportRecoveryTest, ASentRetryDeletesOnlyTheAppsOwnCopy) {
  storage_->autoComplete = true;
  const auto copy = writeFile("imported_0b1c.m4a", 100);
  const auto recording = writeFile("recording_1.m4a", 100);
  notes_->notes["i"] = audioNote("i", "imported_0b1c.m4a", NoteState::error);
  notes_->notes["r"] = audioNote("r", recording, NoteState::error);
  auto run = stuck_->handleStuckUploads();
  drive(run);
  EXPECT_EQ(storage_->objects.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_TRUE(std::filesystem::exists(recording));
  ASSERT_EQ(count("imported_file_cleaned"), 1);
  for (auto& [name, p] : events_) {
    if (name != "imported_file_cleaned") continue;
    EXPECT_EQ(p["trigger"], "uploadSuccess");
    EXPECT_EQ(p["prefix"], "imported_");
    EXPECT_EQ(p["size_bytes"], 100);
    EXPECT_EQ(p["note_id"], "i");
    EXPECT_EQ(p["upload_result"], "success");
  }
  // The clean-up never touches a name without one of the prefixes, wherever it is.
  EXPECT_EQ(importedFilePrefix("/x/shared_a.pdf"), "shared_");
  EXPECT_EQ(importedFilePrefix("/x/watch_a.m4a"), "watch_");
  EXPECT_EQ(importedFilePrefix("/imported_dir/a.m4a"), std::nullopt);
}

// A note's stored path that names a file outside the documents folder is not read: it is looked
// up in the documents folder by its name instead.
TEST_F(ImportRecoveryTest, StoredPathsAreReadOnlyInsideTheDocumentsFolder) {
  storage_->autoComplete = true;
  const auto outside = dir_ / "secret.m4a";
  std::ofstream(outside) << std::string(70, 's');
  notes_->notes["a"] = audioNote("a", outside.string());
  auto refused = audio_->tryUploadAudioFile(outside.string(), "a", "u1");
  drive(refused);
  EXPECT_EQ(refused.get(), UploadResult::fileError);
  EXPECT_TRUE(storage_->objects.empty());

  // Through ".." out of the documents folder: the same.
  const std::string dotted = (dir_ / "documents" / ".." / "secret.m4a").string();
  auto dottedRun = audio_->tryUploadAudioFile(dotted, "a", "u1");
  drive(dottedRun);
  EXPECT_EQ(dottedRun.get(), UploadResult::fileError);
  EXPECT_TRUE(storage_->objects.empty());

  // The same name inside the documents folder is the one sent.
  writeFile("secret.m4a", 30);
  auto sent = audio_->tryUploadAudioFile(outside.string(), "a", "u1");
  drive(sent);
  EXPECT_EQ(sent.get(), UploadResult::success);
  ASSERT_EQ(storage_->objects.size(), 1u);
  EXPECT_EQ(storage_->objects.begin()->second.second, 30u);

  // Documents likewise.
  std::ofstream(dir_ / "notes.pdf") << "pdf";
  auto doc = documents_->uploadDocumentToStorage("application/pdf", "notes.pdf", (dir_ / "notes.pdf").string(), "d", "u1");
  drive(doc);
  EXPECT_THROW(doc.get(), UploadFileSystemException);
}

}  // namespace
}  // namespace tess::app::test
