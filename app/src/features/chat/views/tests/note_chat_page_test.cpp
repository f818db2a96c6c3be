// The chat with one note as the note page opens it: however its route is popped, a conversation
// of four questions asks how the chat went; a jump to a cited moment of the transcript is a pop.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/chat/cross_note_chat_session.hpp"
#include "tess/app/features/chat/cross_note_chat_sse_service.hpp"
#include "tess/app/features/chat/note_chat_actions.hpp"
#include "tess/app/features/chat/views/chat_pages.hpp"
#include "tess/app/features/notes/detail/note_detail_page.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// The back end's stored conversations: the note's last one, of four questions.
class StoredChats : public cloud::Functions {
 public:
  Future<ordered_json> call(const std::string& name, const ordered_json&, cloud::CallableOptions = {}) override {
    if (name == "listCrossNoteChatSessions")
      return Future<ordered_json>::value(
          ordered_json{{"sessions", ordered_json::array({{{"sessionId", "s1"}, {"surface", "note"}, {"scopeNoteId", "n1"}}})}});
    if (name == "getCrossNoteChatSession") {
      ordered_json messages = ordered_json::array();
      for (int i = 1; i <= 4; ++i) {
        messages.push_back({{"role", "user"}, {"content", "Question " + std::to_string(i)}});
        messages.push_back({{"role", "assistant"},
                            {"content", i == 4 ? "It is said [at 0:05](transcript:5)." : "Answer " + std::to_string(i)}});
      }
      return Future<ordered_json>::value(ordered_json{{"sessionId", "s1"}, {"messages", messages}});
    }
    return Future<ordered_json>::value(ordered_json::object());
  }
};

class NoteChatPageTest : public ::testing::Test {
 protected:
  NoteChatPageTest() {
    auth_->signInAnonymously().ignore();
    t_.pump();
  }
  ~NoteChatPageTest() override {
    t_.pumpWidget(SizedBox::shrink());
    c_.dispose();
  }
  // The note page's stand-in with the chat pushed over it; the chat shows its restored answers.
  void openChat() {
    WidgetPtr navigator = Navigator({.initialRoute = [] {
      return std::make_shared<PageRoute>([](BuildContext& context) -> WidgetPtr {
        BuildContext* at = &context;
        return GestureDetector({.onTap = [at] {
                                  Navigator::of(*at).push(std::make_shared<PageRoute>([](BuildContext&) -> WidgetPtr {
                                    return NoteChatPage("n1", std::string("Review"), std::string("audio_recording"));
                                  }));
                                },
                                .child = Text("note page")});
      });
    }});
    t_.pumpWidget(ProviderScope::withContainer(
        c_, Theme(AppTheme::lightTheme().themeData(), ThemeProvider(AppTheme::lightTheme(), navigator))));
    t_.tap(find::text("note page"));
    t_.pumpAndSettle();
    ASSERT_TRUE(t_.any(find::text("Question 4")));
  }

  WidgetTester t_;
  std::shared_ptr<cloud::FakeAuth> auth_ = std::make_shared<cloud::FakeAuth>();
  ProviderContainer c_{std::vector<Override>{
      firebaseAuthProvider.overrideWithValue(std::shared_ptr<cloud::Auth>(auth_)),
      callableFunctionsProvider.overrideWithValue(std::shared_ptr<cloud::Functions>(std::make_shared<StoredChats>())),
      sharedPrefsServiceProvider.overrideWithValue(
          std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current())),
      chatConsentGateProvider.overrideWithValue(ChatConsentGate([](Ref&) { return Future<bool>::value(true); })),
      chatEndpointProvider.overrideWithValue(ChatEndpoint{[this](cloud::HttpStreamRequest r) {
                                                            asked_.push_back(r.body);
                                                            return answer_.stream();
                                                          },
                                                          "http://127.0.0.1:1/functions"}),
  }};
  std::vector<std::string> asked_;  // the bodies of the questions sent
  StreamController<std::string> answer_;  // an answer that has not come yet
};

TEST_F(NoteChatPageTest, AJumpToACitedMomentAsksForFeedbackAfterFourQuestions) {
  openChat();
  t_.tapOnText(find::textContaining("It is said"), "0:05");
  t_.pump();
  // The note page underneath is asked for its transcript at that moment, and the chat is gone.
  EXPECT_EQ(c_.read(noteDetailRequestedTabProvider), std::optional<int>(1));
  EXPECT_EQ(c_.read(noteDetailRequestedTranscriptTimeSecProvider), std::optional<double>(5));
  t_.pumpAndSettle();
  t_.pump(500ms);  // the prompt waits for the chat's leaving transition
  t_.pumpAndSettle();
  EXPECT_FALSE(t_.any(find::text("Question 4")));
  EXPECT_TRUE(t_.any(find::text("How was your chat experience?")));
}

TEST_F(NoteChatPageTest, TheBackButtonAsksForFeedbackToo) {
  openChat();
  t_.tap(find::byKey(ValueKey("note-chat-back")));
  t_.pumpAndSettle();
  t_.pump(500ms);
  t_.pumpAndSettle();
  EXPECT_TRUE(t_.any(find::text("How was your chat experience?")));
}

// Regenerate asks the last question again through the page's send: an open question of the
// note's actions is answered no first.
TEST_F(NoteChatPageTest, RegenerateAnswersAnOpenConfirmationWithNoFirst) {
  openChat();
  Future<bool> confirmed = c_.read(chatPendingConfirmationControllerProvider("n1").notifier())
                               .request("Translate transcript?", "The transcript is translated.", "Translate", "Cancel");
  t_.pump();
  ASSERT_FALSE(confirmed.isCompleted());
  t_.tap(find::byKey(ValueKey("chat-action-arrow-clockwise")));
  t_.pump();
  t_.pump();
  ASSERT_TRUE(confirmed.isCompleted());
  EXPECT_FALSE(confirmed.get());
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_NE(asked_[0].find("Question 4"), std::string::npos) << asked_[0];
}

}  // namespace
}  // namespace tess::app
