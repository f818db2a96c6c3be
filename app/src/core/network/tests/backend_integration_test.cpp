// The client against the real local back end on loopback: a guest creates a note through the
// callable operation, reads it back from the document store and archives it.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/backend/functions/note_functions.hpp"
#include "tess/backend/server.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/cloud_app.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/timer.hpp"

#include "backend_fixture.hpp"

namespace tess::app::test {
namespace {

// Stored timestamps ({"$ts": {"seconds", "nanos"}}) in the form the note model reads.
Json storedToModel(const nlohmann::json& value) {
  // Walks the whole tree, so timestamps nested in maps and lists are converted as well. Scalars go
  // through their JSON text because the stored value and the model use different JSON types.
  if (value.is_object()) {
    // Only a map whose single key is $ts, holding a map, is a timestamp: {"$ts": {"seconds": 5,
    // "nanos": 0}} becomes {"_seconds": 5, "_nanoseconds": 0}. A map with further keys is copied
    // as an ordinary one.
    if (value.size() == 1 && value.contains("$ts") && value["$ts"].is_object()) {
      return Json{{"_seconds", value["$ts"].value("seconds", 0)}, {"_nanoseconds", value["$ts"].value("nanos", 0)}};
    }
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = storedToModel(it.value());
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& e : value) out.push_back(storedToModel(e));
    return out;
  }
  return Json::parse(value.dump());
}

class BackendIntegrationTest : public cloud::test::CloudBackendTest {
 protected:
  // The create, archive and move calls of the test need these functions on the server.
  void registerFunctions(backend::Server& server) override { backend::registerNoteFunctions(server); }
};

TEST_F(BackendIntegrationTest, GuestCreatesReadsAndArchivesANote) {
  // The body is a coroutine, so the ASSERT macros of gtest, which use a plain return, do not
  // compile in it; EXPECT and co_return take their place.
  runBody([&]() -> Future<void> {
    cloud::CloudApp& phone = newApp("phone");
    auto auth = cloud::makeBackendAuth(phone, nullptr);
    std::string uid = (co_await auth->signInAnonymously()).user.uid;
    auto functions = cloud::makeBackendFunctions(phone, auth);
    auto documents = cloud::makeBackendDocumentStore(phone, auth);
    // The reporter writes here by reference, so this has to outlive the service; being declared
    // before it, it does.
    std::vector<std::pair<std::string, Json>> reports;
    FirebaseFunctionsService service(functions, FunctionsLocale{"en", ""}, [] { return "1.0.0"; },
                                     [&](std::exception_ptr, const std::string& context, Json data) {
                                       reports.emplace_back(context, std::move(data));
                                     });

    CreateNoteInputs in;
    in.localPath = "recording_1700000000000.m4a";
    in.lang = "en";
    in.durationSeconds = 95;
    in.isRecording = true;
    NoteCreationResponse created = co_await service.createNote(std::string("Team sync"), NoteType::audioRecording, in);
    EXPECT_TRUE(created.success) << created.error.value_or("");
    EXPECT_FALSE(created.errorCode);
    EXPECT_TRUE(created.noteId && !created.noteId->empty());
    // Without an id nothing below can be read or archived, so the body ends here, with the
    // expectation above already failed.
    if (!created.noteId) co_return;
    const std::string id = *created.noteId;

    // Asks for the server's copy, so the checks do not rest on anything the client holds locally.
    cloud::DocumentSnapshot snapshot = co_await documents->get("notes/" + id, cloud::Source::server);
    EXPECT_TRUE(snapshot.exists);
    Json stored = storedToModel(snapshot.data());
    Note note = Note::fromFirestore(snapshot.id, &stored);
    EXPECT_EQ(note.id, id);
    // The owner is the guest signed in above, although the test passes no user id to createNote.
    EXPECT_EQ(note.userId, uid);
    // The new recording is in uploading, which the check of preArchiveState further down relies
    // on.
    EXPECT_EQ(note.state, NoteState::uploading);
    EXPECT_EQ(note.title, "Team sync");
    EXPECT_EQ(note.lang, "en");
    EXPECT_FALSE(note.isFavorite);

    // Someone else cannot touch it.
    cloud::CloudApp& stranger = newApp("stranger");
    auto strangerAuth = cloud::makeBackendAuth(stranger, nullptr);
    co_await strangerAuth->signInAnonymously();
    // A separate app and sign-in make this another user. Its reporter does nothing, which keeps
    // the refusal out of reports, whose size is checked at the end.
    FirebaseFunctionsService strangerService(cloud::makeBackendFunctions(stranger, strangerAuth), FunctionsLocale{"en", ""},
                                             [] { return "1.0.0"; }, [](auto, auto, auto) {});
    NoteOperationResponse refused = co_await strangerService.archiveNote(id);
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.errorCode, "permission-denied");

    NoteOperationResponse archived = co_await service.archiveNote(id);
    EXPECT_TRUE(archived.success) << archived.error.value_or("");
    cloud::DocumentSnapshot after = co_await documents->get("notes/" + id, cloud::Source::server);
    Json storedAfter = storedToModel(after.data());
    Note archivedNote = Note::fromFirestore(after.id, &storedAfter);
    EXPECT_EQ(archivedNote.state, NoteState::archived);
    // Archiving keeps the state the note had before, here uploading from its creation.
    EXPECT_EQ(archivedNote.preArchiveState, NoteState::uploading);
    EXPECT_TRUE(archivedNote.archivedAt.has_value());

    // A refusal of the back end arrives as a typed failure and is reported.
    NoteOperationResponse moved = co_await service.moveNoteToFolder(id, "missing-folder");
    EXPECT_FALSE(moved.success);
    EXPECT_EQ(moved.errorCode, "not-found");
    // The successful create and archive calls reported nothing, so this failure is the single
    // entry; "not-found" is no quota code and is therefore reported.
    EXPECT_EQ(reports.size(), 1u);
    if (!reports.empty()) {
      EXPECT_EQ(reports[0].first, "Firebase Functions error: moveNoteToFolder");
    }
  });
}

}  // namespace
}  // namespace tess::app::test
