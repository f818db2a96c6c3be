/*
 * Gives the sign-in tests a fixture that joins a provider container to fakes which can be told to
 * fail. The fakes exist before the test body runs, so a test can set users, identities and
 * failures on them before start() hands them to the container as overrides. After that, calls go
 * through notifier(), the work moves when the test, settle() or failureOf() runs the loop, and
 * results gather in the recording vectors. The container is null until start(), so notifier(),
 * state() and uid() must not be used earlier.
 */
#pragma once
// The sign-in state on the fake loop against the in-memory cloud fakes, with what it reported,
// the clean-up steps it ran and the exits it asked for.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/local_data_cleanup.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/state/provider_container.hpp"

namespace tess::app::test {

// FakeAuth whose current-user read can fail a number of times.
class FlakyAuth : public cloud::FakeAuth {
 public:
  // Failing reads are counted too, and each uses up one planned failure: with failCurrentUser at
  // 2, two reads throw and the third asks the base class. It throws directly because it returns a
  // plain value, where the overrides below return a failed future.
  std::optional<cloud::User> currentUser() const override {
    ++currentUserReads;
    if (failCurrentUser > 0) {
      --failCurrentUser;
      throw cloud::AuthException("internal-error", "keychain not ready");
    }
    return FakeAuth::currentUser();
  }
  Future<void> signOut() override {
    if (failSignOut) return Future<void>::error(std::make_exception_ptr(cloud::AuthException("internal-error", "keychain locked")));
    return FakeAuth::signOut();
  }
  Stream<std::optional<cloud::User>> authStateChanges() override {
    // Counts calls of this method, not listeners on the stream it returns.
    ++stateSubscriptions;
    return FakeAuth::authStateChanges();
  }
  Future<void> reload() override {
    if (failReload) return Future<void>::error(std::make_exception_ptr(cloud::AuthException("network-request-failed", "offline")));
    return FakeAuth::reload();
  }
  Future<void> deleteUser() override {
    if (failDelete > 0) {
      --failDelete;
      return Future<void>::error(std::make_exception_ptr(cloud::AuthException("network-request-failed", "offline")));
    }
    return FakeAuth::deleteUser();
  }
  // failReload and failSignOut stay in force until a test clears them, whereas failDelete and
  // failCurrentUser count down by one per failure.
  bool failReload = false;
  int failDelete = 0;
  // Mutable because currentUser() is const and still has to count.
  mutable int failCurrentUser = 0;
  int stateSubscriptions = 0;
  mutable int currentUserReads = 0;
  bool failSignOut = false;
};

// The providers' sign-in pages: a credential (or a failure code) per provider id.
class FakeIdentityPrompt : public cloud::IdentityPrompt {
 public:
  // Tests fill this by position, so the order of the fields matters. When failCode is set, the
  // token and the address are not used.
  struct Identity {
    std::string idToken;
    std::optional<std::string> email;
    std::optional<std::string> failCode;
  };
  Future<cloud::AuthCredential> obtain(const cloud::OAuthProvider& provider) override {
    // Noted before the outcome is known, so pages that fail are listed as well.
    asked.push_back(provider.providerId);
    auto it = identities.find(provider.providerId);
    // A provider without an entry acts like a page the user closed, so tests need entries only for
    // other outcomes. The end() check must come first, since there is no element to read in that
    // case.
    if (it == identities.end() || it->second.failCode) {
      std::string code = it == identities.end() ? "web-context-canceled" : *it->second.failCode;
      return Future<cloud::AuthCredential>::error(std::make_exception_ptr(cloud::AuthException(code, "The page failed")));
    }
    cloud::AuthCredential c{provider.providerId, provider.providerId, it->second.idToken, "auth-code", it->second.email, std::nullopt};
    return Future<cloud::AuthCredential>::value(c);
  }
  std::map<std::string, Identity> identities;
  std::vector<std::string> asked;
};

// Keeps the user identifiers and drops non-fatal reports; the notifier's own reports reach
// reports_ through an override in start().
class RecordingCrashReporter : public CrashReporterPort {
 public:
  Future<void> recordNonFatal(const ReportedError&, const StackTrace&, std::optional<std::string>, std::vector<std::string>) override {
    return Future<void>::value();
  }
  Future<void> setUserIdentifier(const std::string& userId) override {
    identifiers.push_back(userId);
    return Future<void>::value();
  }
  std::vector<std::string> identifiers;
};

struct Report {
  std::string context;
  std::string error;
};

class AuthFixture : public ::testing::Test {
 protected:
  AuthFixture() {
    // The default answer is success; a test that needs the sync to fail registers its own handler
    // under the same name.
    functions_->on("syncUserIdentity", [](const Json&) { return Json{{"success", true}}; });
    // This setting lives outside the container, so the destructor has to put it back to null or it
    // would carry over into the next test.
    setCrashReporter(crash_);
  }
  ~AuthFixture() override {
    // The subscription goes before the container it came from, and both go while the vectors their
    // callbacks write to still exist.
    sub_.reset();
    container_.reset();
    setCrashReporter(nullptr);
  }

  // The clean-up steps record their names; `failing` names the steps that fail.
  std::shared_ptr<const LocalDataCleanup> recordingCleanup() {
    // Only builds a step; nothing is recorded until the step runs. The name is captured by value
    // because the parameter is gone by then.
    auto step = [this](std::string name) {
      return [this, name]() -> Future<void> {
        // Recorded before the failure check, so a failing step appears in the list too.
        cleanupSteps_.push_back(name);
        if (failingSteps_.count(name)) {
          return Future<void>::error(std::make_exception_ptr(std::runtime_error(name + " broke")));
        }
        return Future<void>::value();
      };
    };
    // Filled by position, so these names must keep the order of the fields in Steps.
    LocalDataCleanup::Steps s{step("posthog"), step("recordings"), step("sessions"), step("chatHistory"),
                              step("chatTools"), step("prefs"), step("fcm"), step("crash")};
    // Clean-up failures land in the same list as the notifier's reports, which lets a test check
    // their order together.
    return std::make_shared<const LocalDataCleanup>(
        s, [this](std::exception_ptr e, const std::string& context) { reports_.push_back({context, errorText(e)}); });
  }

  // Takes the fakes as they are at this moment. Replacing auth_ or another pointer, or changing
  // realCleanup_, has no effect until the container is reset and start() is called again.
  void start(std::vector<Override> extra = {}) {
    std::vector<Override> o{
        firebaseAuthProvider.overrideWithValue(std::shared_ptr<cloud::Auth>(auth_)),
        identityPromptProvider.overrideWithValue(std::shared_ptr<cloud::IdentityPrompt>(prompt_)),
        callableFunctionsProvider.overrideWithValue(std::shared_ptr<cloud::Functions>(functions_)),
        sharedPrefsServiceProvider.overrideWithValue(prefs_),
        appExitHookProvider.overrideWithValue(AppExitHook([this](int code) { exits_.push_back(code); })),
        authErrorReporterProvider.overrideWithValue(AuthErrorReporter(
            [this](std::exception_ptr e, const StackTrace&, const std::string& context) { reports_.push_back({context, errorText(e)}); })),
    };
    if (!realCleanup_) {
      o.push_back(localDataCleanupProvider.overrideWithValue(recordingCleanup()));
      o.push_back(userFilesRemovalProvider.overrideWithValue(UserFilesRemoval([this]() -> Future<void> {
        cleanupSteps_.push_back("userFiles");
        if (failingSteps_.count("userFiles")) return Future<void>::error(std::make_exception_ptr(std::runtime_error("userFiles broke")));
        return Future<void>::value();
      })));
    }
    for (auto& e : extra) o.push_back(std::move(e));
    container_ = std::make_unique<ProviderContainer>(std::move(o));
    // Holding the subscription in sub_ keeps the listener in place for the test, and changes_
    // collects the states it is given.
    sub_.emplace(container_->listen(authNotifierProvider, [this](const AuthUser*, const AuthUser& next) { changes_.push_back(next); }));
  }

  // The reference belongs to the current container, so do not keep it across container_.reset().
  AuthNotifier& notifier() { return container_->read(authNotifierProvider.notifier()); }
  AuthUser state() { return container_->read(authNotifierProvider); }
  std::optional<std::string> uid() {
    auto s = state();
    return s ? std::optional<std::string>(s->uid) : std::nullopt;
  }

  template <class T>
  T settle(const Future<T>& f) {
    // Runs what is due now without moving the clock. A future that waits for a retry delay needs
    // loop_.elapse() first, or the check below fails. A failed future raises its exception from
    // get().
    loop_.runPending();
    EXPECT_TRUE(f.isCompleted());
    if constexpr (std::is_void_v<T>) {
      f.get();
    } else {
      return f.get();
    }
  }
  template <class T>
  std::exception_ptr failureOf(const Future<T>& f) {
    // Marked as ignored before the loop runs, so that a failure arriving there does not count as
    // unhandled.
    f.ignore();
    loop_.runPending();
    EXPECT_TRUE(f.isCompleted());
    EXPECT_TRUE(f.errorOrNull()) << "expected a failure";
    return f.errorOrNull();
  }
  // Gives the code of a cloud failure only. Null and other types, Apple's and Google's exceptions
  // among them, give an empty string.
  static std::string codeOf(std::exception_ptr e) {
    if (!e) return "";
    try {
      std::rethrow_exception(e);
    } catch (const cloud::AuthException& a) {
      return a.code();
    } catch (...) {
    }
    return "";
  }
  int syncCalls() const {
    int n = 0;
    // The comparison adds 1 for a sync call and 0 for any other function.
    for (const auto& c : functions_->calls()) n += c.name == "syncUserIdentity";
    return n;
  }
  std::vector<std::string> reportContexts() const {
    std::vector<std::string> out;
    for (const auto& r : reports_) out.push_back(r.context);
    return out;
  }
  // Makes one entry per provider, in the given order, all with the same address: "google.com" gets
  // the id "google.com-id". The display name and isAnonymous keep their defaults, so a test sets
  // them itself if they matter.
  static cloud::User userWith(std::string uid, std::vector<std::string> providers, std::optional<std::string> email = std::nullopt) {
    cloud::User u;
    u.uid = std::move(uid);
    u.email = email;
    for (auto& p : providers) u.providerData.push_back(cloud::UserInfo{p, p + "-id", email, std::nullopt});
    return u;
  }

  // Declared first so that it exists before prefs_ takes the current clock, and is destroyed last,
  // after the members that may still have work on it.
  FakeEventLoop loop_;
  std::shared_ptr<FlakyAuth> auth_ = std::make_shared<FlakyAuth>();
  std::shared_ptr<FakeIdentityPrompt> prompt_ = std::make_shared<FakeIdentityPrompt>();
  std::shared_ptr<cloud::FakeFunctions> functions_ = std::make_shared<cloud::FakeFunctions>();
  std::shared_ptr<SharedPrefsService> prefs_ =
      std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current());
  std::shared_ptr<RecordingCrashReporter> crash_ = std::make_shared<RecordingCrashReporter>();
  std::vector<Report> reports_;
  std::vector<int> exits_;
  std::vector<std::string> cleanupSteps_;
  // Read when a step runs, not when it is built, so a test can add names after start().
  std::set<std::string> failingSteps_;
  bool realCleanup_ = false;  // the app's own clean-up instead of the recording one
  std::vector<AuthUser> changes_;
  std::unique_ptr<ProviderContainer> container_;
  // Declared after container_, so that plain member destruction would also drop the subscription
  // first.
  std::optional<ProviderSubscription<AuthUser>> sub_;
};

}  // namespace tess::app::test
