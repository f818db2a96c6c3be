/*
 * Covers what happens to local data when a session ends, by sign-out or by account deletion. The
 * first tests run the clean-up steps as recorded names and make chosen ones fail; the next group
 * runs the real clean-up on a temporary folder, preferences and a fake document store; the last
 * drives sign-out and deletion through the notifier. Throughout, a failing clean-up step is logged
 * or reported and the rest goes on, whereas a failed sign-out or deletion is raised and leaves the
 * user signed in. A completed one ends with exit code 0 in exits_.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "auth_test_support.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/auth/sign_in_errors.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/messaging.hpp"
#include "tess/runtime/dev_log.hpp"

namespace tess::app::test {
namespace {

namespace fs = std::filesystem;
// The steps of a sign-out in the order they must run. The removal of the user's files is not among
// them, as it belongs to deletion alone.
const std::vector<std::string> allSteps{"posthog", "recordings", "sessions", "chatHistory", "chatTools", "prefs", "fcm", "crash"};

class CleanupTest : public AuthFixture {};

TEST_F(CleanupTest, EveryStepRunsInOrderAndAFailureDoesNotStopTheRest) {
  struct Case {
    std::set<std::string> failing;
    std::vector<std::string> ran;
    std::vector<std::string> reported;
  };
  // Both chat steps share one guard: when the histories fail, the tools step is not reached, and a
  // failure of either is reported under the same context.
  std::vector<std::string> withoutTools = allSteps;
  std::erase(withoutTools, "chatTools");
  // A step that fails still appears among those that ran, because it is recorded when it starts. A
  // PostHog failure is the exception in reporting: it goes to the development log and not to the
  // reports.
  const Case cases[] = {
      {{}, allSteps, {}},
      {{"sessions"}, allSteps, {"Clear recording sessions failed"}},
      {{"recordings", "fcm", "crash"}, allSteps,
       {"Delete saved recordings failed", "Clear FCM token failed", "Clear Crashlytics user identifier failed"}},
      {{"chatHistory"}, withoutTools, {"Clear chat histories failed"}},
      {{"chatTools", "prefs"}, allSteps, {"Clear chat histories failed", "Clear user data failed"}},
      {{"posthog"}, allSteps, {}},
  };
  for (const auto& c : cases) {
    // The recorded lists belong to the fixture and would otherwise carry over from the row before.
    cleanupSteps_.clear();
    reports_.clear();
    failingSteps_ = c.failing;
    // Made anew on every pass, so a PostHog line from an earlier row cannot satisfy the check
    // below.
    auto capture = DevLog::capture();
    settle(recordingCleanup()->run());
    EXPECT_EQ(cleanupSteps_, c.ran);
    EXPECT_EQ(reportContexts(), c.reported);
    EXPECT_EQ(capture.contains("PostHog reset failed (ignored during sign-out)"), c.failing.count("posthog") == 1);
  }
}

TEST_F(CleanupTest, AStepThatThrowsBeforeItStartsIsGuardedToo) {
  // Two steps are filled in and the others stay at their defaults, which run() gets through
  // without a report.
  LocalDataCleanup::Steps steps;
  // Throws from the call itself, before there is a future that could fail. The guard therefore has
  // to cover the call as well as the waiting.
  steps.clearUserData = []() -> Future<void> { throw std::runtime_error("no prefs"); };
  bool pushCleared = false;
  steps.clearPushToken = [&] {
    pushCleared = true;
    return Future<void>::value();
  };
  LocalDataCleanup cleanup(steps, [this](std::exception_ptr e, const std::string& c) { reports_.push_back({c, errorText(e)}); });
  settle(cleanup.run());
  EXPECT_TRUE(pushCleared);
  EXPECT_EQ(reportContexts(), (std::vector<std::string>{"Clear user data failed"}));
}

// The default clean-up against real files and preferences.
class DeviceCleanupTest : public AuthFixture {
 protected:
  void SetUp() override {
    // The random suffix keeps runs that share the temporary directory out of each other's folders.
    std::random_device rd;
    docs_ = fs::temp_directory_path() / ("tess-auth-cleanup-" + std::to_string(rd()));
    fs::create_directories(docs_ / "chat-history" / "n1");
    fs::create_directories(docs_ / "chat-tool-actions");
    touch(docs_ / "chat-history" / "n1" / "h.json");
    touch(docs_ / "chat-tool-actions" / "a.json");
    // This one is listed as a saved recording in the first test, keep_me.m4a is not. That the
    // latter survives a sign-out shows that recordings are removed by the list and not by their
    // extension.
    touch(docs_ / "rec_1.m4a");
    touch(docs_ / "keep_me.m4a");
    touch(docs_ / "s1_segment_1.m4a");
    touch(docs_ / "s1_segment_2.m4a");
  }
  // Runs after failed expectations too, so no folder is left behind.
  void TearDown() override { fs::remove_all(docs_); }
  static void touch(const fs::path& p) { std::ofstream(p) << "data"; }
  fs::path docs_;
};

TEST_F(DeviceCleanupTest, RemovesTheUsersFilesAndPreferencesAndKeepsTheDeviceSettings) {
  // The stored path points into a container that no longer exists. The file is still found,
  // because its name is looked up in the current documents folder.
  nlohmann::json rec1{{"path", "/old/container/Documents/rec_1.m4a"}, {"createdAt", "2026-01-01T10:00:00"}, {"size", 4},
                      {"elapsedTime", nullptr}, {"noteId", nullptr}};
  // Listed, but there is no such file; this must not count as a failure.
  nlohmann::json gone{{"path", "rec_gone.m4a"}, {"createdAt", "2026-01-01T10:00:00"}, {"size", 4}};
  nlohmann::json escaping{{"path", "../outside.m4a"}, {"createdAt", "2026-01-01T10:00:00"}, {"size", 4}};
  // Each entry is itself a JSON text inside the array. The path that climbs out of the folder and
  // the bare number are malformed entries, and the clean-up has to get past them without a report.
  nlohmann::json saved = nlohmann::json::array({rec1.dump(), gone.dump(), escaping.dump(), 7});
  settle(prefs_->setString("saved_recordings", saved.dump()));
  // The third segment does not exist on disk, which must not keep the two others from being
  // removed.
  nlohmann::json session{{"session_id", "s1"},
                         {"segment_paths", {(docs_ / "s1_segment_1.m4a").string(), (docs_ / "s1_segment_2.m4a").string(),
                                            (docs_ / "missing.m4a").string()}},
                         {"started_at", "2026-01-01T10:00:00"}};
  // s2 is listed but has no record of its own, so the clean-up also meets an id that leads
  // nowhere.
  settle(prefs_->setString("recording_session_ids", R"(["s1","s2"])"));
  settle(prefs_->setString("recording_session:s1", session.dump()));
  settle(prefs_->setString("last_auth_provider", "google.com"));
  settle(prefs_->setString("theme_mode", "dark"));
  settle(prefs_->setPendingMagicLinkEmail("ana@example.com"));
  settle(prefs_->setPendingAccountDeletionEmail("ana@example.com"));
  settle(prefs_->setPendingEmailLink());

  auto store = std::make_shared<cloud::FakeDocumentStore>();
  settle(store->set("users/u1", {{"fcmToken", "token-1"}, {"name", "Ana"}}));
  auto fcm = std::make_shared<FcmTokenService>(store, cloud::makeFakeMessaging());
  // Tells the service whose document holds the token; the sign-out removes it there and then
  // forgets the user.
  fcm->rememberUser("u1");
  // Emptied so that the check at the end sees just what is written from here on.
  crash_->identifiers.clear();

  auth_->setUser(userWith("u1", {"google.com"}, "ana@example.com"));
  // Switches the fixture from the recorded steps to the real clean-up, and is set before start()
  // builds the container.
  realCleanup_ = true;
  start({appDocumentsDirectoryProvider.overrideWithValue(docs_), fcmTokenServiceProvider.overrideWithValue(fcm)});
  settle(notifier().initialize());
  settle(notifier().signOut());

  EXPECT_FALSE(fs::exists(docs_ / "rec_1.m4a"));
  EXPECT_TRUE(fs::exists(docs_ / "keep_me.m4a"));
  EXPECT_FALSE(fs::exists(docs_ / "s1_segment_1.m4a"));
  EXPECT_FALSE(fs::exists(docs_ / "s1_segment_2.m4a"));
  EXPECT_FALSE(fs::exists(docs_ / "chat-history"));
  EXPECT_FALSE(fs::exists(docs_ / "chat-tool-actions"));
  // The full set of keys is compared: recordings, sessions and pending addresses are gone, and the
  // two device settings are all that stays.
  EXPECT_EQ(prefs_->getKeys(), (std::set<std::string>{"last_auth_provider", "theme_mode"}));
  EXPECT_EQ(prefs_->getLastAuthProvider(), "google.com");
  auto doc = settle(store->get("users/u1"));
  // Only the token field goes; the rest of the user's document is kept, as the name shows.
  EXPECT_FALSE(doc.data().contains("fcmToken"));
  EXPECT_EQ(doc.data().value("name", ""), "Ana");
  EXPECT_EQ(fcm->rememberedUser(), std::nullopt);
  EXPECT_EQ(crash_->identifiers, (std::vector<std::string>{""}));
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(reports_.empty()) << reports_.front().context << ": " << reports_.front().error;
  EXPECT_EQ(exits_, (std::vector<int>{0}));
}

// Account deletion over a data folder holding the user's files of every kind: the documents
// folder is emptied, and of the app group's container only the shared settings stay.
TEST_F(DeviceCleanupTest, DeletingTheAccountLeavesNoneOfTheUsersFiles) {
  // Lies beside the documents folder and not inside it, so emptying one does not explain what
  // happens in the other. TearDown does not know it, hence the removal at the end of the test.
  const fs::path group = docs_.parent_path() / (docs_.filename().string() + "-group");
  fs::create_directories(group);
  // Names from different sources, one with a blank and one starting with a dot: for a deletion the
  // whole folder is emptied, with no regard to names or lists.
  for (const char* name : {"imported_3f2a.m4a", "imported_77.mp4", "imported_9.pdf", "imported_10.docx", "imported_11.jpg",
                           "shared_5b1c.m4a", "staging_5b1c.pdf", "extracted_audio_1700000000000.m4a", "recording_1700000000000.m4a",
                           "watch_0b6d3c9e-7f1a-4c2e-9a4b-1d2e3f405060_42_memo.m4a", "Lecture notes.pdf", ".upload-1-2"}) {
    touch(docs_ / name);
  }
  fs::create_directories(docs_ / "tmp");
  touch(docs_ / "tmp" / "Budget_1700000000000.pdf");
  fs::create_directories(docs_ / "Inbox");
  touch(docs_ / "Inbox" / "opened.m4a");
  // The link has to go without its target being touched; shared_defaults.json is expected to be
  // still in the group folder below. The target is created after the link, which is allowed to
  // dangle until then.
  fs::create_symlink(group / "shared_defaults.json", docs_ / "link-out");
  touch(group / "shared_defaults.json");
  touch(group / "ShareKey");
  touch(group / "0b6d3c9e-7f1a-4c2e-9a4b-1d2e3f405060_talk.m4a");
  touch(group / "1c6d3c9e-7f1a-4c2e-9a4b-1d2e3f405061.png");
  // This and shared_defaults.json are the two files that stay in the group folder. ShareKey and
  // the two files with long ids must go.
  touch(group / "notes-widget.json");

  auth_->setUser(userWith("u1", {"apple.com"}, "ana@example.com"));
  realCleanup_ = true;
  start({appDocumentsDirectoryProvider.overrideWithValue(docs_), appGroupContainerProvider.overrideWithValue(std::optional(group))});
  settle(notifier().initialize());
  EXPECT_EQ(settle(notifier().deleteAccount()), DeleteAccountResult::AccountDeleted);

  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(docs_)) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_TRUE(fs::is_directory(docs_)) << "the folder itself stays for the next user";
  std::set<std::string> inGroup;
  for (const auto& e : fs::directory_iterator(group)) inGroup.insert(e.path().filename().string());
  EXPECT_EQ(inGroup, (std::set<std::string>{"shared_defaults.json", "notes-widget.json"}));
  EXPECT_EQ(exits_, (std::vector<int>{0}));
  fs::remove_all(group);
}

TEST_F(DeviceCleanupTest, WithoutAPushServiceOnlyThatStepFails) {
  settle(prefs_->setPendingMagicLinkEmail("ana@example.com"));
  realCleanup_ = true;
  start({appDocumentsDirectoryProvider.overrideWithValue(docs_)});
  // Runs the clean-up directly, without a user or a sign-out, so the report can come from nothing
  // else.
  settle(container_->read(localDataCleanupProvider)->run());
  EXPECT_EQ(reportContexts(), (std::vector<std::string>{"Clear FCM token failed"}));
  // The push step failed, yet the chat folders and the preferences were still cleared.
  EXPECT_FALSE(fs::exists(docs_ / "chat-history"));
  EXPECT_EQ(prefs_->getPendingMagicLinkEmail(), std::nullopt);
}

class SignOutTest : public AuthFixture {
 protected:
  void SetUp() override {
    prompt_->identities["apple.com"] = {"apple-sub-ana", "ana@example.com", std::nullopt};
    start();
    settle(notifier().initialize());
  }
  // The two callbacks log an event and flush. Both write to events_, so a test can check their
  // order, and the event carries its outcome, as in "delete_account_completed:deleted".
  AuthAnalytics analytics() {
    return AuthAnalytics{[this](const LoggingEvent& e) {
                           events_.push_back(e.name() + ":" + e.parametersOrEmpty().value("outcome", ""));
                           return Future<void>::value();
                         },
                         [this] {
                           events_.push_back("flush");
                           return Future<void>::value();
                         }};
  }
  std::vector<std::string> events_;
};

TEST_F(SignOutTest, SignOutCleansUpSignsOutAndEndsTheSession) {
  settle(notifier().signInWithApple());
  settle(notifier().signOut());
  EXPECT_EQ(cleanupSteps_, allSteps);
  EXPECT_EQ(auth_->currentUser(), std::nullopt);
  EXPECT_EQ(state(), std::nullopt);
  EXPECT_EQ(exits_, (std::vector<int>{0}));
}

TEST_F(SignOutTest, FailedSignOutIsRaisedNotReportedAsSuccess) {
  auto id = settle(notifier().signInWithApple());
  auth_->failSignOut = true;
  auto e = failureOf(notifier().signOut());
  // The clean-up comes before the sign-out, so a failure at this point finds the local data
  // already cleared. The user stays signed in and the app is not ended.
  EXPECT_THROW(std::rethrow_exception(e), SignOutFailedException);
  EXPECT_EQ(cleanupSteps_, allSteps) << "the clean-up already done stays done";
  EXPECT_EQ(reportContexts(), (std::vector<std::string>{"Sign out failed"}));
  EXPECT_TRUE(exits_.empty());
  EXPECT_EQ(uid(), id);
}

TEST_F(SignOutTest, DeleteWithNobodySignedInDoesNothing) {
  // With no account there is nothing to delete. The call reports success, but logs no event,
  // cleans nothing and does not end the app.
  EXPECT_EQ(settle(notifier().deleteAccount(analytics())), DeleteAccountResult::AccountDeleted);
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(cleanupSteps_.empty());
  EXPECT_TRUE(exits_.empty());
}

TEST_F(SignOutTest, DeleteOfARecentSignInDeletesLogsCleansAndEnds) {
  settle(notifier().signInWithApple());
  EXPECT_EQ(settle(notifier().deleteAccount(analytics())), DeleteAccountResult::AccountDeleted);
  // The flush has to follow the event, or it would have nothing to send.
  EXPECT_EQ(events_, (std::vector<std::string>{"delete_account_completed:deleted", "flush"}));
  // A deleted account also takes the user's files on the device with it (a sign-out keeps them).
  std::vector<std::string> withFiles = allSteps;
  // Removing the files is the last step, after everything a sign-out does.
  withFiles.push_back("userFiles");
  EXPECT_EQ(cleanupSteps_, withFiles);
  EXPECT_EQ(state(), std::nullopt);
  EXPECT_EQ(exits_, (std::vector<int>{0}));
  // The one prompt is that of the sign-in above; a recent login needs no second.
  EXPECT_TRUE(prompt_->asked.size() == 1) << "no re-authentication";
}

TEST_F(SignOutTest, DeleteNeedingRecentLoginReauthenticatesWithApple) {
  settle(notifier().signInWithApple());
  // Drops the prompt of the sign-in, so what is found below comes from the re-authentication.
  prompt_->asked.clear();
  auth_->recentLogin = false;
  EXPECT_EQ(settle(notifier().deleteAccount(analytics())), DeleteAccountResult::AccountDeleted);
  EXPECT_EQ(prompt_->asked, (std::vector<std::string>{"apple.com"}));
  EXPECT_EQ(events_, (std::vector<std::string>{"delete_account_completed:deleted", "flush"}));
  EXPECT_EQ(exits_, (std::vector<int>{0}));
  // Without an analytics service the deletion proceeds without events.
  events_.clear();
  settle(notifier().signInWithApple());
  EXPECT_EQ(settle(notifier().deleteAccount()), DeleteAccountResult::AccountDeleted);
  EXPECT_TRUE(events_.empty());
}

TEST_F(SignOutTest, DeleteOfAnEmailLinkAccountWaitsForTheLink) {
  settle(notifier().sendMagicLink("ana@example.com"));
  auto id = settle(notifier().signInWithEmailLink("ana@example.com", auth_->sentLinks.back().second));
  auth_->recentLogin = false;
  // Pending is not deleted: the request is stored and logged with its own outcome, while the data,
  // the session and the account stay until the link arrives.
  EXPECT_EQ(settle(notifier().deleteAccount(analytics())), DeleteAccountResult::AccountDeletionPendingEmail);
  EXPECT_EQ(events_, (std::vector<std::string>{"delete_account_completed:pending_email", "flush"}));
  EXPECT_EQ(notifier().pendingAccountDeletionEmail(), "ana@example.com");
  // One link for the sign-in and one for the deletion.
  EXPECT_EQ(auth_->sentLinks.size(), 2u);
  EXPECT_EQ(uid(), id);
  EXPECT_TRUE(cleanupSteps_.empty());
  EXPECT_TRUE(exits_.empty());
}

TEST_F(SignOutTest, FailedOrCancelledDeletionClearsNothing) {
  settle(notifier().signInWithApple());
  auth_->recentLogin = false;
  prompt_->identities["apple.com"].failCode = "canceled";
  EXPECT_THROW(std::rethrow_exception(failureOf(notifier().deleteAccount(analytics()))), AppleAuthorizationException);
  auth_->failNext("network-request-failed");
  // The sheet is still set to cancel, yet the network code comes out: this failure strikes before
  // the prompt is reached. Neither attempt may clear data, log an event or end the session.
  EXPECT_EQ(codeOf(failureOf(notifier().deleteAccount(analytics()))), "network-request-failed");
  EXPECT_TRUE(cleanupSteps_.empty());
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(exits_.empty());
  EXPECT_TRUE(state().has_value());
}

// A failed removal is reported and the deletion still ends the session.
TEST_F(SignOutTest, FailedRemovalOfTheUsersFilesIsReportedAndTheDeletionEnds) {
  settle(notifier().signInWithApple());
  // Fails just the step that a deletion adds. The account is already gone by then, so the failure
  // cannot be raised as a failed deletion; it is reported, and the user is still signed out.
  failingSteps_ = {"userFiles"};
  EXPECT_EQ(settle(notifier().deleteAccount()), DeleteAccountResult::AccountDeleted);
  EXPECT_EQ(reportContexts(), (std::vector<std::string>{"Delete user files failed"}));
  EXPECT_EQ(state(), std::nullopt);
  EXPECT_EQ(exits_, (std::vector<int>{0}));
}

}  // namespace

}  // namespace tess::app::test
