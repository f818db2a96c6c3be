// The notes layer against the real local back end on loopback: two people on two devices create
// notes, page through them, follow one live while the other device edits it, file notes into
// folders, search, and share a note after an access request.
#include <gtest/gtest.h>

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/features/notes/providers/folders.hpp"
#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "tess/app/features/notes/providers/paged_notes.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/repositories/folder_repository.hpp"
#include "tess/backend/functions/all_functions.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/cloud_app.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"

#include "backend_fixture.hpp"

namespace tess::app::test {
namespace {

struct Device {
  std::shared_ptr<cloud::Auth> auth;
  std::shared_ptr<const FirebaseFunctionsService> functions;
  std::shared_ptr<const NotesRepository> repo;
  std::shared_ptr<const FolderRepository> folders;
  std::string uid;
  std::string email;
};

TextNoteRequest textRequest(const std::string& content) {
  TextNoteRequest r;
  r.content = content;
  r.source = "text_note_sheet";
  r.captureCurrentFolder = false;
  return r;
}

cloud::OAuthProvider google() {
  cloud::OAuthProvider p;
  p.providerId = "google.com";
  return p;
}

class NotesBackendTest : public cloud::test::CloudBackendTest {
 protected:
  void registerFunctions(backend::Server& server) override { backend::registerBackendFunctions(server); }

  Future<Device> signIn(const std::string& name, const std::string& email) {
    cloud::CloudApp& app = newApp(name);
    Device d;
    d.auth = cloud::makeBackendAuth(app, cloud::makeTestIdentityPrompt(app, email, name));
    auto creds = co_await d.auth->signInWithProvider(google());
    d.uid = creds.user.uid;
    d.email = email;
    d.functions = std::make_shared<const FirebaseFunctionsService>(cloud::makeBackendFunctions(app, d.auth),
                                                                   FunctionsLocale{"en", ""}, [] { return "1.0.0"; },
                                                                   [](std::exception_ptr, const std::string&, Json) {});
    auto store = cloud::makeBackendDocumentStore(app, d.auth);
    d.repo = std::make_shared<const NotesRepository>(store, d.functions, [this](const std::string& id, bool may) {
      rights_.setRight(id, may);
    }, nullptr);
    d.folders = std::make_shared<const FolderRepository>(store, d.functions);
    co_return d;
  }

  // Waits on the real loop until the condition holds (at most 10 s).
  static Future<bool> until(std::function<bool()> done) {
    for (int i = 0; i < 400 && !done(); ++i) co_await Future<void>::delayed(std::chrono::milliseconds(25));
    co_return done();
  }

  SharedNoteEditRights rights_;
};

TEST_F(NotesBackendTest, TwoDevicesCreatePageFollowFileSearchAndShare) {
  runBody([&]() -> Future<void> {
    Device ana = co_await signIn(std::string("ana-phone"), std::string("ana@example.com"));
    // (ASSERT_* cannot return from a coroutine: failures stop the body with co_return.)
    Device ben = co_await signIn(std::string("ben-phone"), std::string("ben@example.com"));
    NotesController controller(NotesControllerDependencies{.repository = [&] { return ana.repo; },
                                                           .currentUserId = [&] { return std::optional(ana.uid); },
                                                           .outputLocaleCode = [] { return "en"; }});

    // Fifteen notes: the list shows ten live and pages to the rest.
    std::vector<std::string> ids;
    for (int i = 0; i < 15; ++i) {
      const std::string content = i % 5 == 0 ? std::string("Budget review with the marketing team") : "Groceries and errands " + std::to_string(i);
      RepositoryResponse r = co_await controller.createTextNote(textRequest(content));
      EXPECT_TRUE(r.success) << r.toString();
      ids.push_back(r.noteId.value_or(std::string()));
    }
    // Text notes start in processing; the list shows completed ones.
    for (const auto& id : ids) co_await ana.repo->updateNoteState(id, NoteState::completed);

    TypedPaginatedNotes list([&] { return ana.repo; }, [&] { return NotesListQuery{ana.uid}; });
    list.build();
    {
      const bool reached1 = co_await until([&] { return list.state().data && list.state().data->notes.size() == 10; });
      EXPECT_TRUE(reached1);
    };
    EXPECT_TRUE(list.state().data && list.state().data->hasMore);
    co_await list.loadMore();
    EXPECT_EQ(list.state().data->notes.size(), 15u);
    EXPECT_FALSE(list.state().data->hasMore);
    EXPECT_FALSE(list.state().data->isLoading);

    // Ana follows one note live while her second device renames it.
    SingleNoteFamily family(SingleNote::Dependencies{[&] { return ana.repo; }, [&] { return std::optional(ana.uid); }});
    auto handle = family.watch(ids[12]);
    {
      const bool reached2 = co_await until([&] { return handle->state().hasValue(); });
      EXPECT_TRUE(reached2);
    };
    Device anaTablet = co_await signIn(std::string("ana-tablet"), std::string("ana@example.com"));
    EXPECT_EQ(anaTablet.uid, ana.uid);
    co_await anaTablet.repo->updateNoteTitle(ids[12], std::string("  Renamed on the tablet "));
    {
      const bool reached3 = co_await until([&] { return handle->state().note && handle->state().note->title == std::string("Renamed on the tablet"); });
      EXPECT_TRUE(reached3);
    };
    // The live first page follows too.
    {
      const bool reached4 = co_await until([&] {
      if (!list.state().data) return false;
      for (const auto& n : list.state().data->notes) {
        if (n.id == ids[12]) return n.title == "Renamed on the tablet";
      }
      return false;
    });
      EXPECT_TRUE(reached4);
    };

    // Folders: create, file a note, rename, and a refused rename is rolled back.
    Folders folders(Folders::Dependencies{[&] { return ana.folders; }, [&] { return std::optional(ana.uid); }});
    folders.build();
    {
      const bool reached5 = co_await until([&] { return folders.state().data.has_value(); });
      EXPECT_TRUE(reached5);
    };
    std::string work = co_await folders.createFolder(std::string("Work"));
    EXPECT_FALSE(work.empty());
    NoteFolderFilingService filing({[&] { return ana.repo; }, [] { return true; }, [&] { return std::optional(work); }});
    co_await filing.fileNote(filing.currentFolderId(), ids[0], std::string("auto_text"));
    std::optional<Note> filed = co_await ana.repo->getNoteFromServer(ids[0]);
    EXPECT_TRUE(filed && filed->folderId == work);
    const std::int64_t inWork = co_await ana.repo->countNotes(ana.uid, work);
    EXPECT_EQ(inWork, 1);
    co_await folders.createFolder(std::string("Home"));
    {
      const bool reached6 = co_await until([&] { return folders.state().data && folders.state().data->size() == 2; });
      EXPECT_TRUE(reached6);
    };
    bool refused = false;
    try {
      // Another folder's name, differing only in case: the back end refuses it.
      co_await folders.updateFolderName(work, std::string("home"));
    } catch (const std::exception&) {
      refused = true;
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(folders.state().data->back().name, "Work");

    // Search: the index finds the three budget notes, case and accents folded; Ben sees none.
    SearchNotesArgs q;
    q.query = "BÚDGET";
    SearchNotesResult found = co_await ana.repo->searchNotes(q);
    EXPECT_FALSE(found.error) << found.error.value_or(std::string());
    EXPECT_EQ(found.total, 3);
    SearchNotesResult none = co_await ben.repo->searchNotes(q);
    EXPECT_EQ(none.total, 0);

    // Sharing: Ben is refused, asks for access, Ana approves, Ben reads the viewer copy.
    const std::string shared = ids[0];
    bool benRefused = false;
    try {
      co_await ben.repo->getSharedNoteForViewer(shared);
    } catch (const std::exception&) {
      benRefused = true;
    }
    EXPECT_TRUE(benRefused);
    Json askArgs = Json::object();
    askArgs["noteId"] = shared;  // (a braced map inside co_await trips g++ 12)
    Json asked = co_await ben.functions->callFunctionRaw(std::string("requestNoteAccess"), askArgs);
    EXPECT_EQ(asked.value("status", std::string()), "pending");
    ListNoteAccessRequestsResponse pending = co_await ana.functions->listNoteAccessRequests(shared);
    EXPECT_EQ(pending.requests.size(), 1u);
    if (HasFailure()) co_return;
    EXPECT_EQ(pending.requests[0].requesterEmail, "ben@example.com");
    ResolveNoteAccessRequestResponse approved =
        co_await ana.functions->resolveNoteAccessRequest(shared, pending.requests[0].requesterUid, std::string("approve"));
    EXPECT_TRUE(approved.success);
    // Now an invitee: Ben follows the note live, and the viewer copy records his right.
    std::vector<Note> live;
    auto benWatch = ben.repo->watchNote(shared).listen([&](Note n) { live.push_back(std::move(n)); }, [](std::exception_ptr) {});
    {
      const bool reached7 = co_await until([&] { return !live.empty(); });
      EXPECT_TRUE(reached7);
    };
    Note copy = co_await ben.repo->getSharedNoteForViewer(shared);
    EXPECT_EQ(copy.id, shared);
    EXPECT_EQ(rights_.state().at(shared), false);
    co_await ana.repo->updateNoteTitle(shared, std::string("Budget, final"));
    {
      const bool reached8 = co_await until([&] { return !live.empty() && live.back().title == std::string("Budget, final"); });
      EXPECT_TRUE(reached8);
    };
    benWatch.cancel();
    std::vector<Note> sharedList = co_await ben.repo->fetchSharedNotes();
    EXPECT_EQ(sharedList.size(), 1u);
    if (HasFailure()) co_return;
    EXPECT_EQ(sharedList[0].id, shared);
    handle->cancel();
  });
}

}  // namespace
}  // namespace tess::app::test
