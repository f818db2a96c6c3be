// The live note: snapshots merged with the device's in-flight edits, the folder move token, the
// to-do versions, and the confirmed sharing changes.
#include "notes_test_support.hpp"

#include "tess/app/features/notes/providers/single_note.hpp"

namespace tess::app::test {
namespace {

// Builds the outputs of a note: the given to-do items plus a fixed diarization. SPEAKER_00 has one
// segment and SPEAKER_03 has three, and the gap between the numbers is needed by the renaming
// test, which expects the next new speaker to be SPEAKER_04.
nlohmann::json todoOutput(std::vector<std::pair<std::string, bool>> items) {
  nlohmann::json list = nlohmann::json::array();
  for (auto& [id, done] : items) list.push_back({{"id", id}, {"task", "Task " + id}, {"completed", done}});
  return {{"TODOLIST", {{"state", "COMPLETED"}, {"data", {{"todo_items", list}, {"language", "en"}}}}},
          {"DIARIZATION",
           {{"state", "COMPLETED"},
            {"data",
             {{"language", "en"},
              {"segments",
               {{{"speaker", "SPEAKER_00"}, {"text", "a"}, {"start", 0}, {"end", 1}},
                {{"speaker", "SPEAKER_03"}, {"text", "b"}, {"start", 1}, {"end", 2}},
                {{"speaker", "SPEAKER_03"}, {"text", "c"}, {"start", 2}, {"end", 3}},
                {{"speaker", "SPEAKER_03"}, {"text", "d"}, {"start", 3}, {"end", 4}}}}}}}}};
}

class SingleNoteTest : public NotesFixture {
 protected:
  // The note is stored before it is watched and the loop is run, so every test body starts with a
  // loaded note.
  SingleNoteTest() {
    putNote("n1", noteDoc("u1", "COMPLETED", 10, {{"outputs", todoOutput({{"a", false}, {"b", false}})}}));
    handle_ = family_.watch("n1");
    loop_.runPending();
  }
  // Lists the items in display order, with "+" after a completed one: "a+" is a done, "a" is a
  // open. Needs a loaded note that has a to-do output.
  std::vector<std::string> todoIds() {
    std::vector<std::string> ids;
    const auto data = todolistData(*handle_->state().note->outputFor(NoteOutputType::todolist));
    for (const auto& i : data->items) {
      ids.push_back(i.id + (i.completed ? "+" : ""));
    }
    return ids;
  }
  // Plays a change arriving from the store. The extra fields overwrite the top-level fields of the
  // same name, and the loop is run so that the snapshot has reached the handle on return.
  void storeTodos(std::vector<std::pair<std::string, bool>> items, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json doc = noteDoc("u1", "COMPLETED", 10, {{"outputs", todoOutput(std::move(items))}});
    doc.update(extra);
    putNote("n1", doc);
    loop_.runPending();
  }

  std::optional<std::string> uid_ = "u1";
  // The lambdas read repo_ and uid_ at each call, so a test can sign the user out later by
  // resetting uid_. handle_ is declared after the family and is therefore released before it.
  SingleNoteFamily family_{SingleNote::Dependencies{[this] { return repo_; }, [this] { return uid_; }}};
  std::shared_ptr<SingleNote> handle_;
};

TEST_F(SingleNoteTest, InFlightTodoItemsWinUntilTheirSaveEndsAndTheStoreDecidesTheRest) {
  ASSERT_TRUE(handle_->state().hasValue());
  // Added "c" and toggled "a" on this device; both saves in flight.
  handle_->addTodolistItemOptimistically(TodolistItem{"c", "Task c", false, std::nullopt});
  handle_->replaceTodolistItem(TodolistItem{"a", "Task a", true, std::nullopt});
  // The marks, not the edits themselves, protect the local items from the next snapshot.
  handle_->markTodolistMutationStarted("c");
  handle_->markTodolistMutationStarted("a");
  EXPECT_EQ(todoIds(), (std::vector<std::string>{"a+", "b", "c"}));
  // A snapshot from before the saves, where "b" was toggled elsewhere.
  storeTodos({{"a", false}, {"b", true}});
  // Merged item by item: "a" is marked and stays done against the stored false, "b" is unmarked
  // and takes the stored true, and "c" is marked and stays although the snapshot lacks it.
  EXPECT_EQ(todoIds(), (std::vector<std::string>{"a+", "b+", "c"}));
  handle_->markTodolistMutationFinished("a");
  handle_->markTodolistMutationFinished("c");
  // The same snapshot again, now without marks: "a" goes back to open and "c" disappears.
  storeTodos({{"a", false}, {"b", true}});
  EXPECT_EQ(todoIds(), (std::vector<std::string>{"a", "b+"}));

  // Removing an unknown id changes nothing and notifies nobody.
  int published = 0;
  auto unlisten = handle_->addListener([&](const SingleNote::State&) { ++published; });
  handle_->removeTodolistItemOptimistically("zzz");
  EXPECT_EQ(published, 0);

  // Versions: only the latest change of an item may undo itself.
  const auto first = handle_->nextTodolistVersion("a");
  // Asking for a version makes the earlier one of the same item stale, so a late failure of the
  // first change cannot undo the second.
  const auto second = handle_->nextTodolistVersion("a");
  EXPECT_FALSE(handle_->isLatestTodolistVersion("a", first));
  EXPECT_TRUE(handle_->isLatestTodolistVersion("a", second));
}

TEST_F(SingleNoteTest, OnlyTheLatestFolderMoveRevertsAndTheMarkerSurvivesResubscription) {
  const auto toA = handle_->updateFolderIdOptimistically(std::string("A"));
  const auto toB = handle_->updateFolderIdOptimistically(std::string("B"));
  handle_->revertFolderId(std::nullopt, toA);  // the first move failed late: ignored
  // The stored folder loses to the pending move, as "B" is still unconfirmed.
  storeTodos({{"a", false}}, {{"folder_id", "elsewhere"}});
  EXPECT_EQ(handle_->state().note->folderId, "B");
  // Resubscribing reads "elsewhere" from the store again, so "B" can only come from the marker.
  handle_->invalidateSelf();
  loop_.runPending();
  EXPECT_EQ(handle_->state().note->folderId, "B");
  // With the latest token the revert applies. It sets the folder passed in, here none, and not the
  // stored "elsewhere", and it clears the marker.
  handle_->revertFolderId(std::nullopt, toB);
  EXPECT_FALSE(handle_->state().note->folderId);
  EXPECT_FALSE(handle_->hasPendingFolderId());

  // A released handle is disposed; the next one starts with no markers.
  handle_.reset();
  auto fresh = family_.watch("n1");
  EXPECT_EQ(fresh->folderMutationToken(), 0);
  // The loop has not run since the watch, so no snapshot has arrived yet.
  EXPECT_TRUE(fresh->state().isLoading);
}

TEST_F(SingleNoteTest, SampleIdsAreRefusedAndSharingChangesFollowTheBackEndsAnswer) {
  auto sample = family_.watch("sample_note_id_42");
  // The error is there without running the loop: a sample id is refused before the store is
  // listened to.
  ASSERT_TRUE(sample->state().error);
  EXPECT_EQ(store_->listenerCount(), 1u);  // only the real note's

  answer("shareNoteWithUser", Json{{"success", true}});
  // The address is trimmed and put in lower case before it is sent and before it is added to the
  // note.
  settle(handle_->shareNoteWithUser("n1", "  Ben@Example.COM "));
  EXPECT_EQ(fake_->calls().back().data["email"], "ben@example.com");
  EXPECT_EQ(handle_->state().note->sharedWithEmails, std::vector<std::string>{"ben@example.com"});
  // Sharing again with the same address succeeds but adds no second entry.
  settle(handle_->shareNoteWithUser("n1", "ben@example.com"));
  EXPECT_EQ(handle_->state().note->sharedWithEmails.size(), 1u);

  // A sample id comes back as an answer with an error text, while the signed-out case below fails
  // the future.
  EXPECT_EQ(settle(handle_->createWebUrl("sampleNoteId")).error, "Sample notes cannot be shared");
  answer("webUrlCreate", Json{{"success", true}});  // no url: nothing changes
  settle(handle_->createWebUrl("n1"));
  EXPECT_FALSE(handle_->state().note->sharedUrl);
  answer("webUrlCreate", Json{{"success", true}, {"url", "https://web.example/n1"}});
  settle(handle_->createWebUrl("n1"));
  EXPECT_EQ(handle_->state().note->sharedUrl, "https://web.example/n1");
  // The user id is not an argument of createWebUrl here; it is taken from the uid dependency.
  EXPECT_EQ(fake_->calls().back().data["userId"], "u1");
  uid_.reset();
  auto signedOut = handle_->createWebUrl("n1");
  signedOut.ignore();
  loop_.runPending();
  EXPECT_TRUE(signedOut.hasError());
}

TEST_F(SingleNoteTest, RenamingOneSegmentOfASharedSpeakerSplitsItOff) {
  // Segment 2 shares SPEAKER_03 with segments 1 and 3, so it gets a new id, one above the highest
  // number in use: 3 + 1 gives SPEAKER_04.
  handle_->updateSegmentSpeakerNameOptimistically(2, "Dana");
  // With no other segment to separate from, the id stays and only the name is set.
  handle_->updateSegmentSpeakerNameOptimistically(0, "Ana");  // the speaker's only segment
  // There are four segments, so index 9 is out of range and is ignored.
  handle_->updateSegmentSpeakerNameOptimistically(9, "Nobody");
  auto data = diarizationData(*handle_->state().note->outputFor(NoteOutputType::diarization));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->segments[2].speaker, "SPEAKER_04");
  EXPECT_EQ(data->segments[2].speakerName, "Dana");
  EXPECT_EQ(data->segments[0].speaker, "SPEAKER_00");
  EXPECT_EQ(data->segments[0].speakerName, "Ana");
  // The other segments of the split speaker keep their id.
  EXPECT_EQ(data->segments[1].speaker, "SPEAKER_03");
}

}  // namespace
}  // namespace tess::app::test
