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
#include "tess/app/features/notes/transcript/transcript_player_bar.hpp"
#include "tess/app/features/notes/transcript/transcript_tab.hpp"
#include "tess/app/features/notes/transcript/translation_flows.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/tester.hpp"
#include "tess/app/core/logging/logging_event.hpp"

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
    t_.pumpWidget(SizedBox::shrink());
    t_.pumpWidget(ProviderScope::withContainer(c_, Navigator({.initialRoute = [this, readOnly] {
                                                   return std::make_shared<PageRoute>([this, readOnly](BuildContext&) -> WidgetPtr {
                                                     return TranscriptTab({.note = note_, .readOnly = readOnly, .playback = port_});
                                                   });
                                                 }})));
    t_.pump();
  }

  WidgetTester t_;
  std::shared_ptr<cloud::FakeDocumentStore> documents_ = std::make_shared<cloud::FakeDocumentStore>();
  std::shared_ptr<cloud::FakeAuth> auth_ = std::make_shared<cloud::FakeAuth>();
  std::shared_ptr<cloud::FakeFunctions> functions_ = std::make_shared<cloud::FakeFunctions>();
  std::vector<std::string> events_;
  ProviderContainer c_{std::vector<Override>{
      firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth_)),
      sharedPrefsServiceProvider.overrideWithValue(
          std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current())),
      notesDocumentStoreProvider.overrideWithValue(std::static_pointer_cast<cloud::DocumentStore>(documents_)),
      callableFunctionsProvider.overrideWithValue(std::static_pointer_cast<cloud::Functions>(functions_)),
      transcriptEventSinkProvider.overrideWithValue(
          std::function<void(const LoggingEvent&)>([this](const LoggingEvent& e) { events_.push_back(e.name()); })),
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

TEST_F(TranscriptTabTest, APlainTranscriptThatNeedsNoScrollingCountsAsReadOnce) {
  const auto reads = [this] { return std::count(events_.begin(), events_.end(), "note_detail_transcript_read_completed"); };
  show(false);
  EXPECT_EQ(reads(), 0) << "the speaker view does not count";
  t_.tap(find::text("Transcript"));
  t_.pump();
  t_.pump();
  EXPECT_EQ(reads(), 1);
  t_.scrollTo(find::byKey(ValueKey("transcript_list")), 950, 1000);
  t_.pump();
  EXPECT_EQ(reads(), 1) << "once per note";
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
  t_.tap(find::byKey(ValueKey("transcript_search_close")));
  t_.pump();
  std::erase(events_, "note_detail_transcript_read_completed");
  EXPECT_EQ(events_, (std::vector<std::string>{"transcript_search_opened", "transcript_search_navigated",
                                               "transcript_search_closed"}));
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

// The list's requested offset (none until the tab scrolls it).
std::optional<double> listOffset(WidgetTester& t) {
  const auto props = Json::parse(t.nodeProps(find::byKey(ValueKey("transcript_speaker_list")).last()));
  return props.contains("offset") ? std::optional<double>(props["offset"].get<double>()) : std::nullopt;
}

TEST_F(TranscriptTabTest, PlaybackIsFollowedUntilTheUserScrollsOrSwitchesFollowingOff) {
  transcriptAutoFollowPause().suppress(AutoFollowPause::Clock::now() - std::chrono::seconds(2));
  show(false);
  const auto list = find::byKey(ValueKey("transcript_speaker_list")).last();
  t_.scrollTo(list, 0, 3000, 200);  // a tall list: each row about a thousand points
  position_ = 10.5;
  tick_();
  t_.pump();
  const auto followed = listOffset(t_);
  ASSERT_TRUE(followed) << "the third segment is scrolled into view";
  EXPECT_GT(*followed, 1500);

  // The user's own scroll pauses following; a scroll made by code does not.
  t_.scrollTo(list, *followed, 3000, 200);
  EXPECT_FALSE(transcriptAutoFollowPause().isSuppressed());
  t_.userScroll(list, 40, 3000, 200);
  EXPECT_TRUE(transcriptAutoFollowPause().isSuppressed());
  position_ = 1;
  tick_();
  t_.pump();
  EXPECT_EQ(listOffset(t_), 40) << "no scroll back to the first segment while paused";

  // Following switched off in the player's settings: no scroll once the pause is over either.
  transcriptAutoFollowPause().suppress(AutoFollowPause::Clock::now() - std::chrono::seconds(2));
  c_.read(transcriptPlaybackSettingsProvider.notifier()).setState({.autoScrollEnabled = false});
  t_.pump();
  position_ = 9.7;
  tick_();
  t_.pump();
  EXPECT_EQ(listOffset(t_), 40);
}

TEST_F(TranscriptTabTest, ThePlayerSettingsHideTheHighlightAndTheTimeLabels) {
  show(false);
  const auto rowProps = [this](int i) { return t_.nodeProps(find::byKey(ValueKey("transcript_segment_" + std::to_string(i)))); };
  const std::string idle = rowProps(1);
  c_.read(transcriptPlaybackSettingsProvider.notifier()).setState({.highlightEnabled = false, .showTimestamps = false});
  position_ = 9.7;
  tick_();
  t_.pump();
  EXPECT_EQ(rowProps(1), idle) << "no tint on the played row";
  t_.tap(find::text("Transcript"));
  t_.pump();
  EXPECT_FALSE(t_.any(find::text("00:00")));
  c_.read(transcriptPlaybackSettingsProvider.notifier()).setState({});
  t_.pump();
  EXPECT_TRUE(t_.any(find::text("00:00")));
}

TEST_F(TranscriptTabTest, TranslatingThePlainTranscriptAsksTheBackEndAndSwitchesTheViewOnSuccess) {
  functions_->on("translateTranscript", [this](const nlohmann::ordered_json&) {
    documents_->update("notes/n1", Json{{"outputs.TRANSCRIPT.data.translated_language", "es"},
                                        {"outputs.TRANSCRIPT.data.translated_segments",
                                         Json::array({Json{{"start", 0.4}, {"end", 9}, {"text", "Abrimos el presupuesto."}}})}})
        .ignore();
    return nlohmann::ordered_json{{"success", true}};
  });
  show(false);
  t_.tap(find::text("Transcript"));
  t_.pump();
  t_.tap(find::text("Translate"));
  t_.pumpAndSettle();
  ASSERT_TRUE(t_.any(find::text("Translate Transcript")));
  // Nothing is chosen yet: the confirm button does nothing.
  t_.tap(find::byKey(ValueKey("translate_sheet_confirm")));
  t_.pump();
  EXPECT_TRUE(functions_->calls().empty());
  t_.enterText(find::byKey(ValueKey("translate_language_search")), " span ");
  t_.pump();
  t_.tap(find::text("Espa\u00f1ol (Spanish)"));
  t_.pump();
  t_.tap(find::byKey(ValueKey("translate_sheet_confirm")));
  t_.pumpAndSettle();
  ASSERT_EQ(functions_->calls().size(), 1u);
  EXPECT_EQ(functions_->calls()[0].name, "translateTranscript");
  EXPECT_EQ(functions_->calls()[0].data["language"], "es");
  std::erase(events_, "note_detail_transcript_read_completed");  // the short transcript was read at once
  EXPECT_EQ(events_, std::vector<std::string>{"note_detail_action_translate_transcript"});
  EXPECT_FALSE(t_.any(find::text("Translate Transcript"))) << "the sheet closed";
  EXPECT_TRUE(t_.any(find::text("Abrimos el presupuesto.")));
  EXPECT_TRUE(t_.any(find::text("Show Original")));
  t_.tap(find::text("Show Original"));
  t_.pump();
  EXPECT_TRUE(t_.any(find::text("We open the budget review.")));
}

}  // namespace
}  // namespace tess::app
