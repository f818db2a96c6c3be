/*
 * Checks when leaving a chat opens the feedback dialog and which analytics events follow. Each
 * test calls leave(), which passes the controller a scripted dialog, runs the fake loop and
 * returns how often that dialog was opened; events() then reads what reached the analytics sink.
 * The asked flag lives in in-memory preferences shared by the whole test, so once one call has
 * opened the dialog, later calls open nothing until the flag is removed.
 */
#include "tess/app/features/chat/chat_feedback.hpp"

#include <gtest/gtest.h>

#include "../../../core/analytics/tests/analytics_test_support.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/state/provider_container.hpp"

namespace tess::app {
namespace {

using nlohmann::ordered_json;

class ChatFeedbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loop runs between starting the logging service and building the container, so that
    // queued start-up work is done before the controller can log anything.
    prefs = std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current());
    auto logging = pipeline.make();
    logging->initialize().ignore();
    loop.runPending();
    container = std::make_unique<ProviderContainer>(std::vector<Override>{
        sharedPrefsServiceProvider.overrideWithValue(prefs),
        loggingServiceProvider.overrideWithValue(logging),
    });
  }
  void TearDown() override {
    // The container goes first, and the loop then runs whatever its disposal queued while the
    // preferences and the pipeline still exist.
    container.reset();
    loop.runPending();
  }

  // Leaves a conversation of `questions` questions; the dialog, when shown, answers `outcome`.
  int leave(std::int64_t questions, ChatFeedbackOutcome outcome, std::optional<std::string> noteType = "audio_recording",
            bool mounted = true) {
    // The dialog callback holds a reference to this local, so the dialog has to open, if it does,
    // before leave() returns; running the loop below sees to that.
    int shown = 0;
    container->read(chatFeedbackControllerProvider.notifier())
        .showFeedbackDialogIfNeeded([mounted] { return mounted; }, "n1", std::move(noteType), questions,
                                    [&shown, outcome] {
                                      ++shown;
                                      return Future<ChatFeedbackOutcome>::value(outcome);
                                    })
        .ignore();
    loop.runPending();
    return shown;
  }
  // The chat feedback events that reached analytics, with their own parameters.
  std::vector<std::pair<std::string, ordered_json>> events() const {
    std::vector<std::pair<std::string, ordered_json>> out;
    for (const auto& e : pipeline.sink->events) {
      // Searching backwards from position 0 can match at the very start alone, which makes this a
      // prefix test.
      if (e.name().rfind("chat_feedback", 0) != 0) continue;
      ordered_json own = ordered_json::object();
      // A parameter that was not sent stays out of the object instead of becoming null, so an
      // unwanted "reason" or "note_type" fails the comparison too. Keys go in by this list's
      // order, which the expected objects below follow.
      for (const char* key : {"note_id", "feedback", "message_count", "note_type", "reason", "feedback_text"}) {
        if (e.parameters() && e.parameters()->contains(key)) own[key] = (*e.parameters())[key];
      }
      out.emplace_back(e.name(), own);
    }
    return out;
  }
  // A flag that was never written counts as not asked.
  bool asked() { return prefs->getBool(kChatFeedbackDialogShownKey).value_or(false); }

  // Members are destroyed in reverse order, so the loop, declared first, outlives everything that
  // may have queued work on it.
  FakeEventLoop loop;
  testing::EventClockOnFakeLoop clock;
  testing::PipelineFixture pipeline;
  std::shared_ptr<SharedPrefsService> prefs;
  std::unique_ptr<ProviderContainer> container;
};

TEST_F(ChatFeedbackTest, FourQuestionsAskOnceThreeNeverAndAGoneScreenNot) {
  // Three questions fail on the count, and the second call has its four but an unmounted screen.
  // Neither may set the flag or log, or the dismissed call after them could not ask.
  EXPECT_EQ(leave(3, ChatFeedbackOutcome::good()), 0);
  EXPECT_EQ(leave(4, ChatFeedbackOutcome::good(), "text", false), 0);
  EXPECT_FALSE(asked());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(leave(4, ChatFeedbackOutcome::dismissed()), 1);
  EXPECT_TRUE(asked());
  EXPECT_TRUE(container->read(chatFeedbackControllerProvider));
  // Never again on this installation, whatever the answer was.
  EXPECT_EQ(leave(9, ChatFeedbackOutcome::good()), 0);
  // Four calls leave two events, both from the single call that opened the dialog.
  ASSERT_EQ(events().size(), 2u);
  EXPECT_EQ(events()[0].first, "chat_feedback_shown");
  EXPECT_EQ(events()[1].first, "chat_feedback_dismissed");
}

TEST_F(ChatFeedbackTest, EachOutcomeSendsItsEvent) {
  struct Case {
    const char* name;
    ChatFeedbackOutcome outcome;
    std::optional<std::string> noteType;
    const char* event;
    ordered_json params;
  };
  // A predefined reason travels as its label under "reason", own words under "feedback_text", and
  // a missing note type leaves "note_type" out. The count of 4 comes from the leave(4, ...) call
  // in the loop.
  const Case cases[] = {
      {"good", ChatFeedbackOutcome::good(), "audio_recording", "chat_feedback_submitted",
       {{"note_id", "n1"}, {"feedback", "good"}, {"message_count", 4}, {"note_type", "audio_recording"}}},
      {"bad with the reason's label as shown", ChatFeedbackOutcome::bad(std::pair{ChatBadFeedbackReason::tooVague, std::string("Zu vage")}),
       "text", "chat_feedback_submitted",
       {{"note_id", "n1"}, {"feedback", "bad"}, {"message_count", 4}, {"note_type", "text"}, {"reason", "Zu vage"}}},
      {"bad with own words", ChatFeedbackOutcome::bad(std::nullopt, std::string("Too long")), "text", "chat_feedback_submitted",
       {{"note_id", "n1"}, {"feedback", "bad"}, {"message_count", 4}, {"note_type", "text"}, {"feedback_text", "Too long"}}},
      {"bad, skipped, note not loaded", ChatFeedbackOutcome::bad(), std::nullopt, "chat_feedback_submitted",
       {{"note_id", "n1"}, {"feedback", "bad"}, {"message_count", 4}}},
      {"dismissed, note not loaded", ChatFeedbackOutcome::dismissed(), std::nullopt, "chat_feedback_dismissed",
       {{"note_id", "n1"}, {"message_count", 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without removing the flag, the second case would already get 0 from leave(). Clearing the
    // sink keeps the positions fixed: index 0 is the shown event, index 1 the outcome.
    prefs->remove(kChatFeedbackDialogShownKey).ignore();
    loop.runPending();
    pipeline.sink->events.clear();
    ASSERT_EQ(leave(4, c.outcome, c.noteType), 1);
    ASSERT_EQ(events().size(), 2u);
    EXPECT_EQ(events()[1].first, c.event);
    EXPECT_EQ(events()[1].second, c.params);
  }
}

}  // namespace
}  // namespace tess::app
