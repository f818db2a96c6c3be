#include "tess/backend/functions/note_functions.hpp"

#include "function_support.hpp"
#include "tess/backend/document_db.hpp"
#include "wire_client.hpp"

#include <cmath>
#include <map>
#include <mutex>
#include <random>
#include <set>

namespace tess::backend::test {
namespace {

using nlohmann::json;

class RecordingProcessor : public NoteProcessor {
 public:
  void noteReady(const Caller& owner, const std::string& noteId) override {
    std::lock_guard lock(mutex);
    ready.emplace_back(owner.uid, noteId);
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> ready;
};

class NoteFunctionsTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    processor_ = std::make_shared<RecordingProcessor>();
    registerNoteFunctions(*server_, processor_);
  }
  json note(const std::string& id) {
    auto d = server_->documents().get(kNotesDatabase, "notes/" + id);
    return d ? d->data : json();
  }
  std::string createAudio(const Session& s) {
    json r = call("createNote", json{{"type", "audio_recording"}, {"localPath", "recording_1.m4a"}, {"lang", "en"},
                                     {"noteTitle", "Standup"}, {"durationSeconds", 61.9}, {"isRecording", true}},
                  s.idToken);
    EXPECT_EQ(r["result"]["success"], true) << r.dump();
    return r["result"].value("noteId", "");
  }
  std::string errorStatus(const json& reply) { return reply["error"].value("status", ""); }

  std::shared_ptr<RecordingProcessor> processor_;
};

TEST_F(NoteFunctionsTest, CreatedNoteIsOwnedByTheCallerWithAnIdMadeHere) {
  Session s = anonymous();
  // Neither an id nor a state given in the request is taken over.
  json r = call("createNote",
                json{{"type", "audio_recording"}, {"localPath", "recording_1.m4a"}, {"id", "chosen"},
                     {"state", "COMPLETED"}, {"noteTitle", "Standup"}, {"durationSeconds", 61.9}},
                s.idToken);
  ASSERT_EQ(r["result"]["success"], true) << r.dump();
  std::string id = r["result"]["noteId"];
  EXPECT_NE(id, "chosen");
  EXPECT_EQ(id.size(), 20u);
  json n = note(id);
  EXPECT_EQ(n["id"], id);
  EXPECT_EQ(n["user_id"], s.uid);
  EXPECT_EQ(n["state"], "UPLOADING");
  EXPECT_EQ(n["title"], "Standup");
  EXPECT_EQ(n["input"], (json{{"local_path", "recording_1.m4a"}, {"duration_seconds", 61}, {"is_recording", false}, {"type", "audio_recording"}}));
  EXPECT_TRUE(n["created_at"].contains("$ts"));
  EXPECT_EQ(n["is_favorite"], false);
  EXPECT_TRUE(processor_->ready.empty()) << "an audio note waits for its upload";
  EXPECT_NE(createAudio(s), id);
}

TEST_F(NoteFunctionsTest, NotesWithTheirContentHereGoToTheProcessor) {
  Session s = anonymous();
  json r = call("createNote", json{{"type", "text"}, {"content", "Buy milk"}}, s.idToken);
  std::string id = r["result"]["noteId"];
  EXPECT_EQ(note(id)["state"], "PROCESSING");
  EXPECT_EQ(note(id)["input"], (json{{"content", "Buy milk"}, {"type", "text"}}));
  ASSERT_EQ(processor_->ready.size(), 1u);
  EXPECT_EQ(processor_->ready[0], std::make_pair(s.uid, id));

  json meeting = call("createNote", json{{"type", "meeting_recording"}, {"audioUrl", "https://x/a.m4a"}, {"isMeetingRecording", false}}, s.idToken);
  EXPECT_EQ(note(meeting["result"]["noteId"])["is_meeting_recording"], true);

  // An uploaded note moves to processing through updateNoteState.
  std::string audio = createAudio(s);
  EXPECT_EQ(call("updateNoteState", json{{"noteId", audio}, {"state", "PROCESSING"}, {"error", nullptr}}, s.idToken)["result"]["success"], true);
  EXPECT_EQ(note(audio)["state"], "PROCESSING");
  EXPECT_EQ(processor_->ready.back().second, audio);
}

TEST_F(NoteFunctionsTest, InvalidCreationsAreRefused) {
  Session s = anonymous();
  struct Case {
    json data;
    const char* message;
  } cases[] = {
      {json{{"type", "text"}}, "Content is required for text notes"},
      {json{{"type", "audio_recording"}, {"localPath", nullptr}}, "Local path is required for audio recording notes"},
      {json{{"type", "youtube_video_link"}}, "Video URL is required for YouTube video links"},
      {json{{"type", "video_link"}}, "sourceUrl is required for video link notes"},
      {json{{"type", "document"}}, "Local path is required for document notes"},
      {json{{"type", "podcast_episode"}}, "Audio URL is required for podcast episode notes"},
      {json{{"type", "meeting_recording"}}, "Audio URL is required for meeting recording notes"},
      {json{{"type", "hologram"}}, "Unsupported note type"},
      {json{{"type", "text"}, {"content", 12}}, "content must be a string"},
  };
  for (const auto& c : cases) {
    json r = call("createNote", c.data, s.idToken);
    EXPECT_EQ(errorStatus(r), "INVALID_ARGUMENT") << c.data.dump();
    EXPECT_EQ(r["error"]["message"], c.message);
  }
  // A uid argument that is not the caller's is refused before anything runs.
  for (const char* key : {"userId", "uid", "user_id"}) {
    json r = call("createNote", json{{"type", "text"}, {"content", "x"}, {key, "intruder"}}, s.idToken);
    EXPECT_EQ(errorStatus(r), "PERMISSION_DENIED") << key;
  }
  EXPECT_TRUE(processor_->ready.empty());
}

// The e-mail drafted from a note names it at the end of its subject: a rename carries over to it,
// and a subject that does not end with the old name is left alone.
TEST_F(NoteFunctionsTest, ARenameCarriesOverToTheEmailSubjectThatNamesTheNote) {
  Session s = anonymous();
  for (const auto& [subject, after] : std::vector<std::pair<std::string, std::string>>{
           {"Summary: Standup", "Summary: Kitchen quote call"}, {"Our plans", "Our plans"}}) {
    const std::string id = createAudio(s);
    server_->documents().commit(kNotesDatabase, {[&] {
                                  DocumentWrite w;
                                  w.kind = DocumentWrite::Kind::update;
                                  w.path = "notes/" + id;
                                  w.data = json{{"outputs.EMAIL.data.subject", subject}, {"outputs.EMAIL.state", "COMPLETED"}};
                                  return w;
                                }()});
    call("updateNoteTitle", json{{"noteId", id}, {"title", "Kitchen quote call"}}, s.idToken);
    EXPECT_EQ(note(id)["title"], "Kitchen quote call");
    EXPECT_EQ(note(id)["outputs"]["EMAIL"]["data"]["subject"], after);
  }
}

TEST_F(NoteFunctionsTest, ArchiveRestoreAndDeleteFollowTheNote) {
  Session s = anonymous();
  std::string id = createAudio(s);
  EXPECT_EQ(call("archiveNote", json{{"noteId", id}}, s.idToken)["result"]["success"], true);
  EXPECT_EQ(note(id)["state"], "ARCHIVED");
  EXPECT_EQ(note(id)["pre_archive_state"], "UPLOADING");
  EXPECT_TRUE(note(id)["archived_at"].contains("$ts"));
  EXPECT_EQ(errorStatus(call("updateNoteState", json{{"noteId", id}, {"state", "COMPLETED"}}, s.idToken)), "FAILED_PRECONDITION");

  call("restoreNote", json{{"noteId", id}}, s.idToken);
  EXPECT_EQ(note(id)["state"], "UPLOADING");
  EXPECT_FALSE(note(id).contains("archived_at"));

  call("setNoteFavoriteStatus", json{{"noteId", id}, {"isFavorite", true}}, s.idToken);
  call("updateNoteTitle", json{{"noteId", id}, {"title", "Weekly"}}, s.idToken);
  EXPECT_EQ(note(id)["is_favorite"], true);
  EXPECT_EQ(note(id)["title"], "Weekly");

  std::string other = createAudio(s);
  call("archiveNote", json{{"noteId", id}}, s.idToken);
  json emptied = call("emptyRecentlyDeleted", json::object(), s.idToken);
  EXPECT_EQ(emptied["result"]["deletedCount"], 1);
  EXPECT_TRUE(note(id).is_null());
  EXPECT_EQ(note(other)["state"], "UPLOADING");
  call("permanentlyDeleteNote", json{{"noteId", other}}, s.idToken);
  EXPECT_TRUE(note(other).is_null());
  EXPECT_EQ(errorStatus(call("archiveNote", json{{"noteId", other}}, s.idToken)), "NOT_FOUND");
}

TEST_F(NoteFunctionsTest, AnotherUsersNoteIsRefusedEverywhere) {
  Session owner = anonymous();
  Session stranger = anonymous();
  std::string id = createAudio(owner);
  call("archiveNote", json{{"noteId", createAudio(owner)}}, owner.idToken);
  const json calls[] = {
      json{{"f", "updateNoteState"}, {"d", {{"noteId", id}, {"state", "ERROR"}}}},
      json{{"f", "archiveNote"}, {"d", {{"noteId", id}}}},
      json{{"f", "restoreNote"}, {"d", {{"noteId", id}}}},
      json{{"f", "permanentlyDeleteNote"}, {"d", {{"noteId", id}}}},
      json{{"f", "setNoteFavoriteStatus"}, {"d", {{"noteId", id}, {"isFavorite", true}}}},
      json{{"f", "updateNoteTitle"}, {"d", {{"noteId", id}, {"title", "mine now"}}}},
      json{{"f", "moveNoteToFolder"}, {"d", {{"noteId", id}, {"folderId", "f1"}}}},
  };
  for (const auto& c : calls) {
    EXPECT_EQ(errorStatus(call(c["f"], c["d"], stranger.idToken)), "PERMISSION_DENIED") << c.dump();
  }
  // Emptying the stranger's trash leaves the owner's archived note alone.
  EXPECT_EQ(call("emptyRecentlyDeleted", json::object(), stranger.idToken)["result"]["deletedCount"], 0);
  EXPECT_EQ(note(id)["state"], "UPLOADING");
  EXPECT_EQ(note(id)["title"], "Standup");
  // Ids that would change the path are refused.
  EXPECT_EQ(errorStatus(call("archiveNote", json{{"noteId", "../users/x"}}, owner.idToken)), "INVALID_ARGUMENT");
}

TEST_F(NoteFunctionsTest, MovingToAFolderNeedsTheCallersFolder) {
  Session s = anonymous();
  Session other = anonymous();
  std::string id = createAudio(s);
  DocumentWrite mine{DocumentWrite::Kind::set, "folders/f1", json{{"user_id", s.uid}, {"name", "Work"}, {"deleted_at", nullptr}}};
  DocumentWrite theirs{DocumentWrite::Kind::set, "folders/f2", json{{"user_id", other.uid}, {"name", "Theirs"}, {"deleted_at", nullptr}}};
  server_->documents().commit(kNotesDatabase, {mine, theirs});
  EXPECT_EQ(errorStatus(call("moveNoteToFolder", json{{"noteId", id}, {"folderId", "f2"}}, s.idToken)), "PERMISSION_DENIED");
  EXPECT_EQ(errorStatus(call("moveNoteToFolder", json{{"noteId", id}, {"folderId", "nope"}}, s.idToken)), "NOT_FOUND");
  EXPECT_EQ(call("moveNoteToFolder", json{{"noteId", id}, {"folderId", "f1"}}, s.idToken)["result"]["success"], true);
  EXPECT_EQ(note(id)["folder_id"], "f1");
}

// Ids cannot be foreseen from one's own: they are not the output of a generator seeded with 32
// bits. A search of the seeds finds an id made that way (here from a seed in the range searched),
// and finds none of the ids the server makes, in that range or any other (by design, since they
// come from the operating system's generator; the whole 2^32 is too long for a test).
TEST(DocumentIds, ASeedSearchCannotFindThem) {
  static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  auto seeded = [&](std::uint64_t seed) {
    std::mt19937_64 engine{seed};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(letters) - 2);
    std::string id(20, ' ');
    for (char& c : id) c = letters[pick(engine)];
    return id;
  };
  constexpr std::uint64_t kSearched = 1 << 16;
  auto search = [&](const std::string& id) -> std::optional<std::uint64_t> {
    for (std::uint64_t seed = 0; seed < kSearched; ++seed)
      if (seeded(seed) == id) return seed;
    return std::nullopt;
  };
  EXPECT_EQ(search(seeded(40503)), 40503u);  // the search works
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(search(fn::newDocumentId()));
}

// Every id has 20 letters of the alphabet, each letter as likely as any other (a letter taken as
// a byte modulo 62 would come up a quarter more often for 8 of them), and none repeats.
TEST(DocumentIds, AreTwentyLettersEachEquallyLikely) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::map<char, long> counts;
  std::set<std::string> seen;
  constexpr int kIds = 20000;
  for (int i = 0; i < kIds; ++i) {
    const std::string id = fn::newDocumentId();
    ASSERT_EQ(id.size(), 20u);
    ASSERT_TRUE(fn::isDocumentId(id)) << id;
    for (char c : id) ++counts[c];
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), std::size_t(kIds));
  ASSERT_EQ(counts.size(), alphabet.size());
  for (const auto& [letter, n] : counts) EXPECT_NE(alphabet.find(letter), std::string::npos) << letter;
  const double expected = 20.0 * kIds / double(alphabet.size());
  double chiSquare = 0;
  for (const auto& [letter, n] : counts) chiSquare += (double(n) - expected) * (double(n) - expected) / expected;
  // 61 degrees of freedom: 100 is passed once in a thousand runs of a fair draw; the bias above
  // gives about 1,500.
  EXPECT_LT(chiSquare, 100.0);
}

// Another user who wrote a document under the next id first (a client may set notes/<id> itself)
// does not make a creation fail: another id is drawn, and the document written first stays theirs.
TEST_F(NoteFunctionsTest, ACreationTakesAnotherIdWhenTheNextOneIsTaken) {
  Session s = anonymous(), hostile = anonymous();
  const std::string taken = "TakenByAnotherUser01";
  auto pre = wire_->post("/db/velmoro/commit",
                         json{{"writes", json::array({{{"op", "set"}, {"path", "notes/" + taken},
                                                       {"data", {{"user_id", hostile.uid}, {"title", "mine"}}}}})}},
                         hostile.idToken);
  ASSERT_EQ(pre.status, 200) << pre.body;
  int fresh = 0;
  for (const json& data : {json{{"type", "text"}, {"content", "Buy milk"}},
                           json{{"type", "audio_recording"}, {"localPath", "recording_1.m4a"}}}) {
    int drawn = 0;
    // The taken id twice over, then ids of no one's.
    fn::setDocumentIdSource([&]() -> std::string {
      if (++drawn <= 2) return taken;
      const std::string n = std::to_string(++fresh);
      return "Fresh" + std::string(15 - n.size(), '0') + n;
    });
    json r = call("createNote", data, s.idToken);
    fn::setDocumentIdSource({});
    ASSERT_EQ(r["result"]["success"], true) << data.dump() << r.dump();
    const std::string id = r["result"]["noteId"];
    EXPECT_NE(id, taken);
    EXPECT_EQ(note(id)["user_id"], s.uid);
    EXPECT_EQ(note(id)["id"], id);
    EXPECT_EQ(drawn, 3);
  }
  EXPECT_EQ(note(taken), (json{{"user_id", hostile.uid}, {"title", "mine"}}));
  for (const auto& [uid, id] : processor_->ready) EXPECT_NE(id, taken);
}

}  // namespace
}  // namespace tess::backend::test
