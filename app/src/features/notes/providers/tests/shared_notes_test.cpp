// The shared-note viewer: preview, request seen in the store, forwarding once access is granted,
// unsafe link ids, and the notes shared with the user.
#include "notes_test_support.hpp"

#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/notes/providers/shared_notes.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/state/provider_container.hpp"

namespace tess::app::test {
namespace {

using Kind = SharedNoteViewerState::Kind;

// Viewers are locals of the test bodies, so they end before the fixture whose events_ they write
// to through the captured this.
class SharedNotesTest : public NotesFixture {
 protected:
  // Builds a controller for the given id with "email" as its source and "ben" as the signed-in
  // user. The user id matters beyond this call: the access request is looked up under note id,
  // underscore, user id, so "n1" gives "n1_ben". The event callback keeps the name and drops the
  // payload.
  std::unique_ptr<SharedNoteViewerController> viewer(const std::string& id) {
    return std::make_unique<SharedNoteViewerController>(
        id, std::string("email"),
        SharedNoteViewerController::Dependencies{service_, store_, [] { return std::optional<std::string>("ben"); },
                                                 [this](const std::string& n, nlohmann::ordered_json) { events_.push_back(n); }});
  }
  std::vector<std::string> events_;
};

TEST_F(SharedNotesTest, ThePreviewTurnsIntoTheNoteOnceTheRequestIsApproved) {
  int calls = 0;
  std::string level = "public";
  // The handler captures level by reference and reads it at each call, so the test can change the
  // answer between two attempts without registering a new handler.
  fake_->on("getNote", [&](const Json&) {
    ++calls;
    return Json{{"success", true}, {"data", {{"id", "n1"}, {"title", "Plan"}, {"accessLevel", level}}}};
  });
  auto v = viewer("n1");
  v->build();
  // build() only starts the work; the state is settled once the loop has run.
  loop_.runPending();
  ASSERT_EQ(v->state().kind, Kind::viewer);
  EXPECT_EQ(fake_->calls().back().data["src"], "email");
  // Writing the request document is enough to change the viewer: it follows the store and needs no
  // call to the back end for this.
  settle(store_->set("note_access_requests/n1_ben", {{"status", "pending"}}));
  loop_.runPending();
  EXPECT_TRUE(v->state().alreadyRequested);

  // Approved: the back end still says public twice, then grants; attempts wait 2 s and 4 s.
  settle(store_->set("note_access_requests/n1_ben", {{"status", "approved"}}));
  loop_.runPending();
  // One call came from build() and one from the approval, which asks at once instead of waiting
  // for the first delay.
  EXPECT_EQ(calls, 2);
  // The loop's clock is moved by hand. This third call still answers "public", which is what makes
  // the viewer wait again, now for 4 s.
  loop_.elapse(std::chrono::seconds(2));
  EXPECT_EQ(calls, 3);
  // Has to change before the clock moves, because the fourth call happens inside the next elapse.
  level = "viewer";
  loop_.elapse(std::chrono::seconds(4));
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(v->state().kind, Kind::openDirectly);
  EXPECT_EQ(v->state().accessLevel, "viewer");
  // Comparing the whole list also proves that each event was sent once, although the note was
  // fetched four times.
  EXPECT_EQ(events_, (std::vector<std::string>{"shared_note_viewer_opened", "shared_note_viewer_redirected"}));
}

TEST_F(SharedNotesTest, UnsafeOrMissingNotesAreUnavailable) {
  // The first two ids could alter a document path, the third is a sample note's id. All three end
  // as unavailable.
  for (const std::string id : {"a/b", "..", "sample_note_id_1"}) {
    auto v = viewer(id);
    v->build();
    loop_.runPending();
    EXPECT_EQ(v->state().kind, Kind::unavailable) << id;
  }
  // Checked before any handler for getNote exists: the ids above were refused on the device,
  // without a call.
  EXPECT_TRUE(fake_->calls().empty());
  // Here the id is acceptable and the call is made, but a thrown error leads to the same
  // unavailable state.
  fake_->on("getNote", [](const Json&) -> Json { throw cloud::FunctionsException("not-found", "No such note"); });
  auto v = viewer("gone");
  v->build();
  loop_.runPending();
  EXPECT_EQ(v->state().kind, Kind::unavailable);

  // The answer holds one note of another user and one of ben's own, so the filter by owner can be
  // seen below.
  answer("listSharedNotes", Json{{"success", true},
                                 {"cards", Json::array({Json{{"id", "s1"}, {"user_id", "ana"}, {"state", "COMPLETED"}},
                                                        Json{{"id", "s2"}, {"user_id", "ben"}, {"state", "COMPLETED"}}})}});
  // The two identities differ only in the last flag. With false the list is empty although the
  // back end has cards to give; with true "s1" is returned and "s2" is dropped because its user_id
  // is ben.
  EXPECT_TRUE(settle(fetchNotesSharedWith(SignedInIdentity{"ben", std::string("ben@x.org"), false}, *repo_)).empty());
  auto shared = settle(fetchNotesSharedWith(SignedInIdentity{"ben", std::string("ben@x.org"), true}, *repo_));
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].id, "s1");
}

TEST_F(SharedNotesTest, OwnerLabelsPreferTheAddressAndNeedSharedNotes) {
  int calls = 0;
  // The two maps overlap on purpose: "ana" is in both, "cy" has only a label and "dee" only an
  // address.
  fake_->on("resolveSharedNoteOwners", [&](const Json&) {
    ++calls;
    return Json{{"labels", {{"ana", "Ana"}, {"cy", "Cy"}}}, {"emails", {{"ana", "ana@x.org"}, {"dee", "dee@x.org"}}}};
  });
  Note shared;
  shared.id = "s1";
  shared.userId = "ana";
  // No list yet, or an empty one: the back end is not asked.
  EXPECT_TRUE(settle(fetchSharedNoteOwners(std::nullopt, *service_)).empty());
  EXPECT_TRUE(settle(fetchSharedNoteOwners(std::vector<Note>{}, *service_)).empty());
  EXPECT_EQ(calls, 0);
  // The result joins both maps by user id. For "ana" the address replaces the label "Ana", "cy"
  // falls back to "Cy", and "dee" is kept without a label. Entries are not limited to the owners
  // of the notes passed in.
  EXPECT_EQ(settle(fetchSharedNoteOwners(std::vector<Note>{shared}, *service_)),
            (std::map<std::string, std::string>{{"ana", "ana@x.org"}, {"cy", "Cy"}, {"dee", "dee@x.org"}}));
  // A failed lookup gives an empty map and not a failed future, so a list can still be shown
  // without its owner names.
  fake_->on("resolveSharedNoteOwners", [](const Json&) -> Json { throw cloud::FunctionsException("internal", "down"); });
  EXPECT_TRUE(settle(fetchSharedNoteOwners(std::vector<Note>{shared}, *service_)).empty());
}

// A signed-in user fixed by the test.
class FixedUser : public AuthNotifier {
 public:
  explicit FixedUser(AuthUser user) : user_(std::move(user)) {}
  // Returns the stored user, so the providers under test see a settled sign-in from their first
  // read.
  AuthUser build() override { return user_; }

 private:
  AuthUser user_;
};

TEST_F(SharedNotesTest, TheProvidersFollowTheSignedInUserAndTheListTheyRead) {
  int listed = 0, resolved = 0;
  fake_->on("listSharedNotes", [&](const Json&) {
    ++listed;
    return Json{{"success", true}, {"cards", Json::array({Json{{"id", "s1"}, {"user_id", "ana"}, {"state", "COMPLETED"}}})}};
  });
  fake_->on("resolveSharedNoteOwners", [&](const Json&) {
    ++resolved;
    return Json{{"labels", {{"ana", "Ana"}}}};
  });
  auto userWith = [](bool verified) {
    cloud::User u;
    u.uid = "ben";
    u.email = "ben@x.org";
    u.emailVerified = verified;
    return AuthUser(u);
  };
  // Each pass has its own container, but the two counters run across both, so the totals at the
  // end show what the unverified pass added.
  for (bool verified : {false, true}) {
    SCOPED_TRACE(verified ? "verified" : "not verified");
    // Local copies let the overrides capture the shared pointers by value.
    auto repo = repo_;
    auto service = service_;
    ProviderContainer c({authNotifierProvider.overrideWith([&] { return std::make_shared<FixedUser>(userWith(verified)); }),
                         notesRepositoryProvider.overrideWith([repo](Ref&) { return repo; }),
                         firebaseFunctionsProvider.overrideWith([service](Ref&) { return service; })});
    // Watched, as a screen would (both are dropped when nothing watches them).
    auto watching = c.listen(sharedNoteOwnersProvider, [](const auto*, const auto&) {});
    loop_.runPending();
    const auto& notes = c.read(sharedNotesProvider);
    const auto& owners = c.read(sharedNoteOwnersProvider);
    // Must hold before the pointers from valueOrNull() are dereferenced below.
    ASSERT_TRUE(notes.hasValue() && owners.hasValue());
    EXPECT_EQ(notes.valueOrNull()->size(), verified ? 1u : 0u);
    EXPECT_EQ(owners.valueOrNull()->size(), verified ? 1u : 0u);
  }
  // The unverified address asked nothing of the back end.
  EXPECT_EQ(listed, 1);
  // The owners lookup depends on the list: an empty list in the first pass led to no call.
  EXPECT_EQ(resolved, 1);
}

// A list that could not be had at start (the call refused) arrives on a later try while watched;
// once nothing watches it, nothing more is asked.
TEST_F(SharedNotesTest, AFailedSharedListIsFetchedAgainWhileWatched) {
  int listed = 0;
  fake_->on("listSharedNotes", [&](const Json&) -> Json {
    // The counter is raised before the test, so only the first call throws and later ones answer.
    if (++listed == 1) throw cloud::FunctionsException("unauthenticated", "No token yet");
    return Json{{"success", true}, {"cards", Json::array({Json{{"id", "s1"}, {"user_id", "ana"}, {"state", "COMPLETED"}}})}};
  });
  cloud::User ben;
  ben.uid = "ben";
  ben.email = "ben@x.org";
  ben.emailVerified = true;
  auto repo = repo_;
  ProviderContainer c({authNotifierProvider.overrideWith([&] { return std::make_shared<FixedUser>(AuthUser(ben)); }),
                       notesRepositoryProvider.overrideWith([repo](Ref&) { return repo; })});
  auto watching = c.listen(sharedNotesProvider, [](const auto*, const auto&) {});
  loop_.runPending();
  EXPECT_TRUE(c.read(sharedNotesProvider).hasError());
  // Moving the clock by exactly one delay triggers the second try, with no action from the
  // watcher.
  loop_.elapse(sharedNotesRetryDelay);
  const auto& notes = c.read(sharedNotesProvider);
  ASSERT_TRUE(notes.hasValue());
  ASSERT_EQ(notes.valueOrNull()->size(), 1u);
  EXPECT_EQ(listed, 2);

  // Unwatched after a failure: the pending try is dropped with the list.
  fake_->on("listSharedNotes", [&](const Json&) -> Json {
    // Counted before the throw, so refused attempts are included in the totals.
    ++listed;
    throw cloud::FunctionsException("internal", "down");
  });
  // Drops the good list and forces a third call, which fails and leaves a retry pending.
  c.invalidate(sharedNotesProvider);
  loop_.runPending();
  EXPECT_EQ(listed, 3);
  // Closed before the clock moves; the loop then runs once so that the unwatched provider can be
  // dropped.
  watching.close();
  loop_.runPending();
  // Three delays leave ample time for a surviving retry, which would raise the count above 3.
  loop_.elapse(sharedNotesRetryDelay * 3);
  EXPECT_EQ(listed, 3);
}

}  // namespace
}  // namespace tess::app::test
