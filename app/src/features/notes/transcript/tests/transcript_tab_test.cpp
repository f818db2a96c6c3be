// The transcript tab on a live note: the actions a read-only viewer does not get, the plain
// view's time labels, search, and the segment played highlighted and seekable.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/notes/transcript/transcript_logic.hpp"
#include "tess/app/features/notes/transcript/transcript_tab.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;
using Json = nlohmann::json;

class TranscriptTabTest : public ::testing::Test {
 protected:
  TranscriptTabTest() {
    auth_->setUser(cloud::User{.uid = "u1"});
    Json plain = Json::array({Json{{"start", 0.4}, {"end", 9}, {"text", "We open the budget review."}},
                              Json{{"start", 9.6}, {"end", 10}, {"text", "Budget first."}},
                              Json{{"start", 10.2}, {"end", 14}, {"text", "Then the launch."}}});
    Json speakers = Json::array();
    for (std::size_t i = 0; i < plain.size(); ++i) {
      Json s = plain[i];
      s["speaker"] = i == 1 ? "SPEAKER_01" : "SPEAKER_00";
      speakers.push_back(s);
    }
    documents_
        ->set("notes/n1", Json{{"user_id", "u1"},
                               {"state", "COMPLETED"},
                               {"title", "Review"},
                               {"input", {{"type", "audio_recording"}, {"local_path", "a.m4a"}}},
                               {"outputs",
                                {{"TRANSCRIPT", {{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", plain}}}}},
                                 {"DIARIZATION",
                                  {{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", speakers}}}}}}}})
        .ignore();
    t_.pump();
    note_ = std::make_shared<SingleNote>(
        "n1", SingleNote::Dependencies{[this] { return c_.read(notesRepositoryProvider); },
                                       []() -> std::optional<std::string> { return "u1"; }});
    note_->subscribe();
    t_.pump();
    port_->positionSeconds = [this] { return position_; };
    port_->isPlaying = [] { return true; };
    port_->seekAndPlay = [this](double s) { seeks_.push_back(s); };
    port_->listen = [this](std::function<void()> changed) {
      tick_ = std::move(changed);
      return std::function<void()>([this] { tick_ = nullptr; });
    };
  }
  ~TranscriptTabTest() override {
    t_.pumpWidget(SizedBox::shrink());
    note_->cancel();
    c_.dispose();
  }
  void show(bool readOnly) {
    t_.pumpWidget(ProviderScope::withContainer(c_, TranscriptTab({.note = note_, .readOnly = readOnly, .playback = port_})));
    t_.pump();
  }

  WidgetTester t_;
  std::shared_ptr<cloud::FakeDocumentStore> documents_ = std::make_shared<cloud::FakeDocumentStore>();
  std::shared_ptr<cloud::FakeAuth> auth_ = std::make_shared<cloud::FakeAuth>();
  ProviderContainer c_{std::vector<Override>{
      firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth_)),
      sharedPrefsServiceProvider.overrideWithValue(
          std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current())),
      notesDocumentStoreProvider.overrideWithValue(std::static_pointer_cast<cloud::DocumentStore>(documents_)),
      callableFunctionsProvider.overrideWithValue(std::make_shared<cloud::FakeFunctions>()),
  }};
  std::shared_ptr<SingleNote> note_;
  std::shared_ptr<TranscriptPlaybackPort> port_ = std::make_shared<TranscriptPlaybackPort>();
  double position_ = 0;
  std::vector<double> seeks_;
  std::function<void()> tick_;
};

TEST_F(TranscriptTabTest, ReadOnlyViewersGetNoEditingActionsAndThePlainViewLabelsTenSecondSpans) {
  show(true);
  EXPECT_TRUE(t_.any(find::text("Speaker 2")));
  for (const char* action : {"Manage Speakers", "Edit", "Translate"}) EXPECT_FALSE(t_.any(find::text(action))) << action;
  show(false);
  for (const char* action : {"Manage Speakers", "Edit", "Translate"}) EXPECT_TRUE(t_.any(find::text(action))) << action;

  t_.tap(find::text("Transcript"));
  t_.pump();
  EXPECT_FALSE(t_.any(find::text("Speaker 1")));
  // 0.4 s and 9.6 s (rounded to 10) start buckets; 10.2 s shares the second.
  EXPECT_EQ(t_.count(find::text("00:00")), 1u);
  EXPECT_EQ(t_.count(find::text("00:10")), 1u);
}

TEST_F(TranscriptTabTest, SearchCountsMatchesAcrossSegments) {
  show(false);
  t_.tap(find::text("Search"));
  t_.pump();
  t_.enterText(find::byType<TextField>(), "BUDGET");
  t_.pump(std::chrono::milliseconds(350));
  EXPECT_TRUE(t_.any(find::text("1 of 2")));
  t_.tap(find::text("Next"));
  t_.pump();
  EXPECT_TRUE(t_.any(find::text("2 of 2")));
}

TEST_F(TranscriptTabTest, TheSegmentPlayedIsHighlightedAndATapSeeksToItsStart) {
  show(false);
  const auto rowProps = [this](int i) { return t_.nodeProps(find::byKey(ValueKey("transcript_segment_" + std::to_string(i)))); };
  const std::string idle0 = rowProps(0), idle1 = rowProps(1);
  position_ = 9.7;
  ASSERT_TRUE(tick_);
  tick_();
  t_.pump();
  EXPECT_NE(rowProps(1), idle1);  // the played row takes its tint
  EXPECT_EQ(rowProps(0), idle0);

  t_.tap(find::text("Then the launch."));
  ASSERT_EQ(seeks_, std::vector<double>({10.2}));
  // The seek pauses following the position for a moment.
  EXPECT_TRUE(transcriptAutoFollowPause().isSuppressed());
}

}  // namespace
}  // namespace tess::app
