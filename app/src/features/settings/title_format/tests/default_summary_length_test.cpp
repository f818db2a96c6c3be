// The default summary length: the read of the user's document, the change with its event and
// its undo.
#include "tess/app/features/settings/default_summary_length.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../../../core/analytics/tests/analytics_test_support.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;

// Runs the real notifiers in a container whose auth, document store and logging are replaced by
// fakes, with user "u1" signed in. Futures are mostly ignored and finished by a pump, so a check
// placed before the pump sees the state before the store has answered.
class DefaultSummaryLengthTest : public ::testing::Test {
 protected:
  DefaultSummaryLengthTest() {
    auth_->setUser(cloud::User{.uid = "u1"});
    auto logging = pipeline_.make();
    logging->initialize().ignore();
    c_ = std::make_unique<ProviderContainer>(std::vector<Override>{
        firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth_)),
        notesDocumentStoreProvider.overrideWithValue(std::static_pointer_cast<cloud::DocumentStore>(store_)),
        loggingServiceProvider.overrideWithValue(logging),
    });
    // The sign-in has to settle before the setting is first watched, since the document to read
    // depends on the user's id.
    c_->read(authNotifierProvider.notifier()).initialize().ignore();
    t_.pump();
    // Watched, as the settings row does.
    sub_ = c_->listen(defaultSummaryLengthNotifierProvider,
                      [](const AsyncValue<SummaryLength>*, const AsyncValue<SummaryLength>&) {});
    t_.pump();
  }
  ~DefaultSummaryLengthTest() override {
    sub_.close();
    c_->dispose();
  }
  // The invalidation makes the notifier read again; without it the value from the previous read
  // would still be shown.
  void store(const nlohmann::json& value) {
    store_->set("users/u1", nlohmann::json{{"default_summary_length", value}, {"name", "Ann"}}).ignore();
    c_->invalidate(defaultSummaryLengthNotifierProvider);
    t_.pump();
  }
  std::string current() {
    // The error is tested before the value, so a state that holds both counts as "error".
    const auto& v = c_->read(defaultSummaryLengthNotifierProvider);
    if (v.hasError()) return "error";
    if (!v.hasValue()) return "loading";
    return std::string(wireString(v.value()));
  }
  std::string stored() {
    std::string out;
    // The callback writes to a local by reference, so the pump must run it before this function
    // returns. The result is JSON text: a stored long comes back as "long" with its quotes.
    store_->get("users/u1").then([&](const cloud::DocumentSnapshot& d) { out = d.get("default_summary_length").dump(); }).ignore();
    t_.pump();
    return out;
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : pipeline_.sink->events)
      if (e.name() == "settings_action_default_summary_length_change")
        out.push_back(e.parametersOrEmpty().value("length", "") + "/" + e.parametersOrEmpty().value("source", ""));
    return out;
  }

  WidgetTester t_;
  testing::PipelineFixture pipeline_;
  std::shared_ptr<cloud::FakeAuth> auth_ = std::make_shared<cloud::FakeAuth>();
  std::shared_ptr<cloud::FakeDocumentStore> store_ = std::make_shared<cloud::FakeDocumentStore>();
  std::unique_ptr<ProviderContainer> c_;
  ProviderSubscription<AsyncValue<SummaryLength>> sub_;
};

TEST_F(DefaultSummaryLengthTest, ReadsMediumForAnyOtherTextAndFailsOnAFieldOfAnotherKind) {
  EXPECT_EQ(current(), "medium");  // no document yet
  struct Case {
    nlohmann::json stored;
    const char* read;
  } cases[] = {{"long", "long"}, {"short", "short"}, {"Long", "medium"}, {"huge", "medium"}, {nullptr, "medium"}, {42, "error"}};
  // The cases share one container, each replacing the last. The match is exact, so "Long" falls
  // back to medium like "huge", while 42 is no text at all and makes the read throw.
  for (const auto& c : cases) {
    store(c.stored);
    EXPECT_EQ(current(), c.read) << c.stored.dump();
  }
}

TEST_F(DefaultSummaryLengthTest, AChangeIsShownAtOnceStoredAndLoggedWithItsSourceAndAFailedOneIsUndone) {
  store("short");
  auto& setting = c_->read(defaultSummaryLengthNotifierProvider.notifier());
  auto change = setting.setDefault(SummaryLength::long_, "summary_feedback_tip");
  // Checked before any pump: the new length shows while the write is still pending.
  EXPECT_EQ(current(), "long");
  t_.pump();
  EXPECT_TRUE(change.isCompleted());
  EXPECT_EQ(stored(), "\"long\"");
  EXPECT_EQ(events(), std::vector<std::string>{"long/summary_feedback_tip"});

  store_->failNext("unavailable");
  bool failed = false;
  setting.setDefault(SummaryLength::medium, "settings").catchError([&](std::exception_ptr) { failed = true; }).ignore();
  EXPECT_EQ(current(), "medium");
  t_.pump();
  EXPECT_TRUE(failed);
  // The undo returns to "long", the last change that succeeded, not to the "short" the test began
  // with. The event count stays at one because a failed change logs nothing.
  EXPECT_EQ(current(), "long");
  EXPECT_EQ(stored(), "\"long\"");
  EXPECT_EQ(events().size(), 1u);

  // Nobody signed in: nothing is written.
  auth_->setUser(std::nullopt);
  t_.pump();
  c_->read(defaultSummaryLengthNotifierProvider.notifier()).setDefault(SummaryLength::short_, "settings").ignore();
  t_.pump();
  // Medium is neither the account's "long" nor the "short" just asked for: without a user the
  // default shows.
  EXPECT_EQ(current(), "medium");
  EXPECT_EQ(events().size(), 1u);
}

}  // namespace
}  // namespace tess::app
