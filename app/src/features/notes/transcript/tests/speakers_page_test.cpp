// The speakers page on a live note (its body follows the separation's state; the error state's
// retry), the identify-speakers banner that starts a separation and opens the page once the job
// shows up, and the error texts' rules.
#include <gtest/gtest.h>
#include "tess/toolkit/channels.hpp"
#include "tess/app/ui_kit/utils/app_haptics.hpp"
#include "tess/app/ui_kit/controls/toggles.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"

#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "flags_test_support.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/notes/transcript/transcript_player_bar.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/features/notes/outputs/live_notes.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/providers/speaker_edits.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/notes/transcript/speakers_page.hpp"
#include "tess/app/features/notes/transcript/transcript_tab.hpp"
#include "tess/app/features/recording/playback_controller.hpp"
#include "tess/app/features/recording/playback_state.hpp"
#include "recording_test_support.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/toolkit/animation.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;
using SpeakersJson = nlohmann::json;

// Both rules go by a phrase found inside the message, whatever its case: "Too Large" matches
// although the sentence around it is free text. The two answers are independent. A missing file is
// friendly but may be retried, while the size, type and length errors are friendly and final.
// "INTERNAL" is neither, so its raw text stays off the page but a retry is offered.
TEST(SpeakerErrorTexts, FriendlyAndRetryableByPhraseInAnyCase) {
  struct Case {
    const char* error;
    bool friendly, nonRetryable;
  } cases[] = {
      {"The file is Too Large to separate speakers", true, true},
      {"The audio file is missing. Try re-uploading it.", true, false},
      {"Speaker separation only works with audio", true, true},
      {"The recording exceeds the maximum length", true, true},
      {"INTERNAL", false, false},
      {"An unknown error occurred", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isUserFriendlyDiarizationError(c.error), c.friendly) << c.error;
    EXPECT_EQ(isNonRetryableDiarizationError(c.error), c.nonRetryable) << c.error;
  }
  using W = DiarizationStartWarning;
  // The warning is picked by phrase as well. The same code, "audio_file_unavailable", goes through
  // both mappers on purpose: the banner's falls back to notEnoughSpeech, while the retry's has a
  // separate audioUnavailable. Merging the two functions would change what one of the two places
  // shows.
  EXPECT_EQ(bannerStartWarning("No Speech DETECTED in the audio"), W::noSpeech);
  EXPECT_EQ(bannerStartWarning("audio_file_unavailable"), W::notEnoughSpeech);  // the banner knows two warnings only
  EXPECT_EQ(retryStartWarning("audio_file_unavailable"), W::audioUnavailable);
  EXPECT_EQ(retryStartWarning("The recording is too short"), W::notEnoughSpeech);
}

// Neither segment carries a "speakerName", so the page must number the speakers itself: SPEAKER_00
// becomes "Speaker 1" and SPEAKER_01 becomes "Speaker 2". The start of 65.2 s is there for the
// time label: floored to 65 s it reads 01:05. Many tests below look for these labels and for the
// text "Budget first.", so a change here reaches far.
SpeakersJson speakerSegments() {
  return SpeakersJson::array({SpeakersJson{{"start", 0.5}, {"end", 4}, {"text", "We open the review."}, {"speaker", "SPEAKER_00"}},
                      SpeakersJson{{"start", 65.2}, {"end", 70}, {"text", "Budget first."}, {"speaker", "SPEAKER_01"}}});
}

// With nullopt the DIARIZATION output is left out altogether, which is how a note looks before a
// separation was asked for; a state such as INITIAL has to be passed in explicitly. The owner "u1"
// is the user the fixture signs in. The default of 300 s lies above the banner's limit of 120 s,
// and "raw/a.wav" is a storage path, for which no HEAD request goes out.
SpeakersJson noteWith(std::optional<SpeakersJson> diarization, std::int64_t duration = 300) {
  SpeakersJson outputs{{"TRANSCRIPT", {{"state", "COMPLETED"},
                               {"data", {{"language", "en"}, {"segments", SpeakersJson::array({SpeakersJson{{"start", 0}, {"end", 4}, {"text", "Hi."}}})}}}}}};
  if (diarization) outputs["DIARIZATION"] = *diarization;
  return SpeakersJson{{"user_id", "u1"},
              {"state", "COMPLETED"},
              {"title", "Review"},
              {"input", {{"type", "audio_recording"}, {"local_path", "a.m4a"}, {"external_path", "raw/a.wav"},
                         {"duration_seconds", duration}}},
              {"outputs", outputs}};
}

// A note whose recording the player can load (an address, not a storage path).
SpeakersJson playable(SpeakersJson note) {
  note["input"]["external_path"] = "https://files.example/a.wav";
  return note;
}

// Runs the page against fakes that the tests steer from outside: a note goes in through the
// document store, server answers through the functions fake, and what the page does comes back in
// the recording vectors. The overrides capture `this` and look at the members when they are
// called, so a test may change `startAnswer_` or `headStatus_` halfway and the next call sees the
// new value.
class SpeakersPageTest : public ::testing::Test {
 protected:
  SpeakersPageTest() {
    // The user is set before the notifier starts, and the pump after it lets the sign-in state
    // arrive. Without it the first page could be built with nobody signed in, and "Manage
    // Speakers" would be absent, since that button is for the owner.
    auth_->setUser(cloud::User{.uid = "u1"});
    // The app follows the sign-in state from its start.
    c_.read(authNotifierProvider.notifier()).initialize().ignore();
    t_.pump();
    // The handler counts before it answers, so `starts_` includes refused starts too. It returns
    // the member as it stands at the time of the call and not a copy taken here.
    functions_->on("startDiarizationGeneration", [this](const SpeakersJson&) {
      ++starts_;
      return startAnswer_;
    });
  }
  ~SpeakersPageTest() override {
    // The tree is taken down before the container is disposed, because the mounted widgets still
    // read and watch providers in it. The other way round they would be left holding a disposed
    // container.
    t_.pumpWidget(SizedBox::shrink());
    c_.dispose();
  }
  // Writes the whole note under "notes/n1" and pumps, so that pages already on screen have seen
  // the new snapshot when this returns. The note is replaced and not merged: storing one without a
  // DIARIZATION output takes the separation away again.
  void store(const SpeakersJson& note) {
    documents_->set("notes/n1", note).ignore();
    t_.pump();
  }
  // Builds the page as the first route of a real Navigator, because the page's sheets and dialogs
  // need one to open on. The two pumps give the live note time to arrive after the first build. A
  // MediaQuery, if given, is put around the Navigator and not just the page, so the sheets opened
  // over the page measure themselves against it as well.
  void showPage(std::optional<MediaQueryData> media = std::nullopt) {
    auto page = [this](BuildContext&) -> WidgetPtr {
      return NoteDiarizationPage(
          "n1",
          [this](const recording::AudioRecordingInput& input, const std::string&) {
            return PlayerDownloadButton{.button = [](const GlobalKeyBase&) -> WidgetPtr { return Text("download"); },
                                        .start = [this, input](const GlobalKeyBase&) { downloaded_.push_back(input); }};
          },
          [this](BuildContext&, const Note&, std::function<void()> afterThumbsUp) -> WidgetPtr {
            // The page's own callback is kept in place of a real feedback row. A test can then
            // fire a thumbs-up by calling `thumbsUp_`, without drawing or tapping the row.
            thumbsUp_ = std::move(afterThumbsUp);
            return Text("feedback row");
          });
    };
    WidgetPtr app = ThemeProvider(AppTheme::lightTheme(),
                                  Navigator({.initialRoute = [page] { return std::make_shared<PageRoute>(page); }}));
    if (media) app = MediaQuery(*media, std::move(app));
    t_.pumpWidget(ProviderScope::withContainer(c_, std::move(app)));
    t_.pump();
    t_.pump();
  }
  // Returns the names in the order they were logged, duplicates included, so that a test can count
  // how often an event went out. It copies them: events logged later do not show in a list taken
  // earlier.
  std::vector<std::string> eventNames() const {
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.name());
    return out;
  }

  WidgetTester t_;
  std::shared_ptr<cloud::FakeDocumentStore> documents_ = std::make_shared<cloud::FakeDocumentStore>();
  std::shared_ptr<cloud::FakeAuth> auth_ = std::make_shared<cloud::FakeAuth>();
  std::shared_ptr<cloud::FakeFunctions> functions_ = std::make_shared<cloud::FakeFunctions>();
  SpeakersJson startAnswer_ = SpeakersJson{{"success", true}};
  int starts_ = 0;
  std::vector<LoggingEvent> events_;
  std::vector<std::string> pushed_;
  std::function<void()> thumbsUp_;
  std::vector<std::string> ratings_;
  std::vector<recording::AudioRecordingInput> downloaded_;
  // Gets one entry for each time the factory is asked for a player. Its size therefore shows
  // whether a player was made at all and whether two parts of the page share one.
  std::vector<std::shared_ptr<recording::testing::FakePlayer>> players_;
  // The container stands after the fakes because its overrides copy their shared pointers while it
  // is being built; moved above them, it would read members not yet constructed. `heads_` and
  // `headStatus_` may follow it, since the HEAD override reaches them through `this` and runs only
  // once a request is made. The casts hand each fake over under the interface type.
  ProviderContainer c_{std::vector<Override>{
      recording::audioPlayerFactoryProvider.overrideWithValue([this](std::string) -> std::shared_ptr<recording::AudioPlayer> {
        players_.push_back(std::make_shared<recording::testing::FakePlayer>());
        return players_.back();
      }),
      recording::recordingEventLoggerProvider.overrideWithValue(recording::RecordingEventLogger([](const LoggingEvent&) {})),
      recording::recordingDirectoryProvider.overrideWithValue(std::filesystem::path("/nonexistent-recordings")),
      firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth_)),
      sharedPrefsServiceProvider.overrideWithValue(
          std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current())),
      notesDocumentStoreProvider.overrideWithValue(std::static_pointer_cast<cloud::DocumentStore>(documents_)),
      callableFunctionsProvider.overrideWithValue(std::static_pointer_cast<cloud::Functions>(functions_)),
      flagAnalyticsServiceProvider.overrideWithValue(std::static_pointer_cast<FlagAnalyticsService>(std::make_shared<testing::FakeFlags>(std::set<std::string>{"speaker_diarization_enabled", "is_diarization_banner_enabled", "is_speaker_rename_hint_enabled"}))),
      transcriptThumbsUpRatingProvider.overrideWithValue(
          std::function<void(std::string)>([this](std::string source) { ratings_.push_back(std::move(source)); })),
      transcriptEventSinkProvider.overrideWithValue(
          std::function<void(const LoggingEvent&)>([this](const LoggingEvent& e) { events_.push_back(e); })),
      transcriptNavigationProvider.overrideWithValue(TranscriptNavigation{
          [this](BuildContext&, const std::string& route, const std::string& id, std::any) {
            // A navigation is noted as "route:id", for example "diarization:n1", and answered with
            // a finished future, so code waiting for the opened page to return is not left
            // pending.
            pushed_.push_back(route + ":" + id);
            return Future<std::any>::value(std::any());
          }}),
      noteOriginalHeadRequestProvider.overrideWithValue(OriginalHeadRequest([this](std::string url, std::chrono::milliseconds) {
        heads_.push_back(url);
        // With no status set, the future fails in place of giving a number. That keeps "the server
        // answered 404" apart from "there was no answer", two cases the start of a separation must
        // treat differently.
        return headStatus_ ? Future<int>::value(*headStatus_)
                           : Future<int>::error(std::make_exception_ptr(std::runtime_error("offline")));
      })),
      noteOriginalStorageOriginProvider.overrideWithValue(std::string("http://127.0.0.1:7762")),
  }};
  std::vector<std::string> heads_;
  std::optional<int> headStatus_ = 200;  // none: the HEAD request fails
};

// One page stays mounted while the stored note goes through absent, INITIAL, COMPLETED and
// COMPLETED with no segments. That is what makes the two counts at the end meaningful: the events
// must not be logged again by a rebuild or by a further completed snapshot.
TEST_F(SpeakersPageTest, TheBodyFollowsTheSeparationAndItsCompletionIsLoggedOnce) {
  store(noteWith(std::nullopt));
  showPage();
  EXPECT_TRUE(t_.any(find::text("Speaker Identification")));
  EXPECT_TRUE(t_.any(find::text("No diarization data")));

  store(noteWith(SpeakersJson{{"state", "INITIAL"}}));  // just asked for: running, not empty
  EXPECT_TRUE(t_.any(find::text("Identifying Speakers...")));
  EXPECT_FALSE(t_.any(find::byKey(ValueKey("diarization_audio_player"))));  // not while the separation runs

  store(noteWith(SpeakersJson{{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", speakerSegments()}}}}));
  t_.pump();
  EXPECT_TRUE(t_.any(find::text("Speaker 1")));
  EXPECT_TRUE(t_.any(find::text("Speaker 2")));
  EXPECT_TRUE(t_.any(find::text("01:05")));  // floored, minutes and seconds
  EXPECT_TRUE(t_.any(find::text("Manage Speakers")));
  EXPECT_TRUE(t_.any(find::byKey(ValueKey("diarization_audio_player"))));
  EXPECT_TRUE(t_.any(find::text("feedback row")));
  // Asserted and not just expected, since calling an empty std::function throws. The page hands
  // the callback over when it builds the feedback row, so it can be missing if the row was not
  // shown.
  ASSERT_TRUE(thumbsUp_);
  thumbsUp_();
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.back().name(), "app_rating_thumbs_up_triggered");
  EXPECT_EQ(events_.back().parametersOrEmpty()["output_type"], "thumbs_up_diarization");
  // The rating prompt is asked for after the frame of the thank-you.
  EXPECT_TRUE(ratings_.empty());
  t_.pump();
  EXPECT_EQ(ratings_, std::vector<std::string>{"thumbs_up_diarization"});
  // Completed with an empty list is its own state: it reads "No speakers detected" and not "No
  // diarization data", which stands for a note without any separation. This is also the second
  // COMPLETED snapshot the page sees, and it must not count as a second completion.
  store(noteWith(SpeakersJson{{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", SpeakersJson::array()}}}}));
  EXPECT_TRUE(t_.any(find::text("No speakers detected")));

  const auto names = eventNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "note_detail_diarization_page_viewed"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "note_detail_diarization_generation_completed"), 1);
}

TEST_F(SpeakersPageTest, TheSpeakersReadInTheDirectionOfTheirLanguage) {
  store(noteWith(std::nullopt));
  showPage();
  // The language is changed in the store under a page that is already open, so the direction has
  // to be worked out anew for each snapshot. Ending on "en" shows that it also returns from
  // right-to-left. A missing "dir" prop counts as left-to-right here, as the lookup falls back to
  // an empty string.
  for (const auto& [language, rtl] : std::vector<std::pair<std::string, bool>>{{"ar", true}, {"fa", true}, {"en", false}}) {
    SCOPED_TRACE(language);
    store(noteWith(SpeakersJson{{"state", "COMPLETED"}, {"data", {{"language", language}, {"segments", speakerSegments()}}}}));
    t_.pump();
    ASSERT_TRUE(t_.any(find::text("Speaker 1")));
    const auto props = SpeakersJson::parse(t_.nodeProps(find::byKey(ValueKey("diarization_speaker_list")).last()));
    EXPECT_EQ(props.value("dir", "") == "rtl", rtl);
  }
}

TEST_F(SpeakersPageTest, ErrorStateShowsKnownPhrasesAndRetriesOnce) {
  // "too large" is a phrase both rules know: the message may be shown as it is, and trying again
  // would not help. Hence the stored text appears together with "Go Back" but without "Try Again".
  store(noteWith(SpeakersJson{{"state", "ERROR"}, {"error", "The file is too large to process"}}));
  showPage();
  EXPECT_TRUE(t_.any(find::text("Failed to identify speakers")));
  EXPECT_TRUE(t_.any(find::text("The file is too large to process")));
  EXPECT_FALSE(t_.any(find::text("Try Again")));
  EXPECT_TRUE(t_.any(find::text("Go Back")));

  store(noteWith(SpeakersJson{{"state", "ERROR"}}));  // no text: the generic message, with a retry
  EXPECT_TRUE(t_.any(find::text("Something went wrong while identifying speakers. Please try again.")));
  ASSERT_TRUE(t_.any(find::text("Try Again")));

  // A refused retry (a recording too short): the button comes back.
  startAnswer_ = SpeakersJson{{"success", false}, {"error", "The recording is too short"}};
  t_.tap(find::text("Try Again"));
  t_.pump();
  // The refused answer counted as a start too, so the next accepted one brings the count to 2. The
  // note in the store is still in the ERROR state, which is why the button can come back at all.
  EXPECT_EQ(starts_, 1);
  ASSERT_TRUE(t_.any(find::text("Try Again")));
  // An accepted one stays busy; a second quick tap asks nothing more.
  startAnswer_ = SpeakersJson{{"success", true}};
  t_.tap(find::text("Try Again"));
  // Found by its key because the label "Try Again" gives way while the button is loading, so a
  // finder by text might match nothing. The tap itself must not reach the server: `starts_` ends
  // at 2, one refused and one accepted.
  t_.tap(find::byKey(ValueKey("diarization_try_again")));  // loading: inert
  t_.pump();
  EXPECT_EQ(starts_, 2);
  EXPECT_FALSE(t_.any(find::text("Try Again")));
  const auto names = eventNames();
  // Two starts were logged for three taps. The refused try counts as started, and the tap on the
  // busy button logs nothing.
  EXPECT_EQ(std::count(names.begin(), names.end(), "note_detail_diarization_generation_started"), 2);
}

TEST_F(SpeakersPageTest, SpeakerEditsOnTheNotesLiveHandleShowAtOnceAndTheirRevertToo) {
  store(noteWith(SpeakersJson{{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", speakerSegments()}}}}));
  // The family gives out one live note per id, so this handle and the page look at the same
  // object. Holding it here also stands in for the note page, which lies under the speakers page
  // and has its own hold on the note.
  auto note = c_.read(singleNoteFamilyProvider)->watch("n1");  // the handle the note page holds
  t_.pump();
  showPage();
  ASSERT_TRUE(t_.any(find::text("Speaker 1")));
  // An edit made elsewhere (the note page's sheets) on the same live note.
  note->updateSpeakerNameOptimistically("SPEAKER_00", "Ana");
  // The edit touches the live note in memory and nothing is written to the document store. That is
  // why reading the store again, further down, is enough to undo it.
  t_.pump();
  EXPECT_TRUE(t_.any(find::text("Ana")));
  EXPECT_FALSE(t_.any(find::text("Speaker 1")));
  // Refused: the live note is read again from the store, and the page follows.
  note->invalidateSelf();
  // Two pumps where the edit needed one: the note must first be read again from the store, and
  // only then can the page be rebuilt with the old name.
  t_.pump();
  t_.pump();
  EXPECT_TRUE(t_.any(find::text("Speaker 1")));
  EXPECT_FALSE(t_.any(find::text("Ana")));
}

TEST_F(SpeakersPageTest, ARenameInTheManageSheetIsLoggedAndARefusedOneReverts) {
  std::vector<SpeakersJson> renames;
  SpeakersJson answer = SpeakersJson{{"success", false}, {"error", "permission-denied"}};
  // Both the list and the answer are captured by reference, so the handler is good just for as
  // long as this test body runs. The body is kept whole to let the test check which name was sent.
  functions_->on("updateSpeakerName", [&](const SpeakersJson& body) {
    renames.push_back(body);
    return answer;
  });
  store(noteWith(SpeakersJson{{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", speakerSegments()}}}}));
  showPage();
  // Walks the whole way a user takes: open the sheet, tap the first speaker's card, type, save. It
  // settles after the steps that slide something in, as the next finder needs the new view in
  // place. After the save it merely pumps, which gives the refused call time to come back; the
  // sheet is left open for the caller to close.
  auto rename = [&](const std::string& name) {
    t_.tap(find::text("Manage Speakers"));
    t_.pumpAndSettle();
    t_.tap(find::byKey(ValueKey("speaker_card_SPEAKER_00")));
    t_.pumpAndSettle();
    t_.enterText(find::byKey(ValueKey("speaker_name_field")), name);
    t_.tap(find::byKey(ValueKey("rename_speaker_save")));
    t_.pump();
    t_.pump();
  };
  // The name begins with a letter outside ASCII on purpose. In UTF-8 "Åsa" takes four bytes, yet
  // the logged name_length further down must be 3, so the length counts characters and not bytes.
  rename("Åsa");
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(renames[0]["speakerName"], "Åsa");
  // The sheet is closed first, so that the finders below look at the page itself and not at the
  // labels on the sheet's cards.
  t_.tap(find::byKey(ValueKey("manage_speakers_done")));
  t_.pumpAndSettle();
  EXPECT_FALSE(t_.any(find::text("Åsa")));  // refused: the store's name again
  EXPECT_TRUE(t_.any(find::text("Speaker 1")));
  // Keeps a pointer to the last matching event inside `events_`. It stays valid because nothing is
  // pumped or tapped after this, so no new event can make the vector move its elements.
  const LoggingEvent* logged = nullptr;
  for (const auto& e : events_)
    if (e.name() == "diarization_speaker_name_updated") logged = &e;
  ASSERT_NE(logged, nullptr);
  const auto params = logged->parametersOrEmpty();
  EXPECT_EQ(params["speaker_id"], "SPEAKER_00");
  EXPECT_EQ(params["name_length"], 3);
  // The segment had no stored name, and the label "Speaker 1" that the page makes up does not
  // count as one. The "scope" field is absent altogether for a rename from this sheet, not present
  // with an empty value.
  EXPECT_EQ(params["had_previous_name"], false);
  EXPECT_FALSE(params.contains("scope"));
}

TEST_F(SpeakersPageTest, TheSegmentSheetMovesTheSegmentToTheChosenSpeakerAndARefusedMoveReverts) {
  std::vector<SpeakersJson> moves;
  SpeakersJson answer = SpeakersJson{{"success", false}, {"error", "permission-denied"}};
  functions_->on("reassignSegmentSpeaker", [&](const SpeakersJson& body) {
    moves.push_back(body);
    return answer;
  });
  store(noteWith(SpeakersJson{{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", speakerSegments()}}}}));
  showPage();
  // Opens the sheet for the segment at index 1, which belongs to SPEAKER_01 and so reads "Speaker
  // 2". The test goes through it twice, once to take a choice back and once to confirm it.
  const auto open = [&] {
    t_.tap(find::byKey(ValueKey("segment_speaker_1")));
    t_.pumpAndSettle();
  };
  open();
  EXPECT_TRUE(t_.any(find::text("Speaker 2 (Current)")));
  EXPECT_FALSE(t_.any(find::byKey(ValueKey("segment_speaker_radio_SPEAKER_01"))));  // no choice for the current one
  // A second tap takes the choice back: the button then renames the current speaker, its
  // default label in the field.
  t_.tap(find::byKey(ValueKey("segment_speaker_option_SPEAKER_00")));
  t_.pump();
  t_.tap(find::byKey(ValueKey("segment_speaker_option_SPEAKER_00")));
  t_.pump();
  // This one button has two meanings. With another speaker chosen it confirms the move; with none
  // chosen it opens the name field for the current speaker. Choosing SPEAKER_00 twice must leave
  // no trace, otherwise this tap would send a move, and `moves` is checked to be still empty.
  t_.tap(find::byKey(ValueKey("segment_speaker_rename")));
  t_.pump();
  ASSERT_TRUE(t_.any(find::byKey(ValueKey("segment_speaker_name_field"))));
  EXPECT_EQ(t_.widget<TextField>(find::byKey(ValueKey("segment_speaker_name_field"))).args.controller->text(), "Speaker 2");
  EXPECT_TRUE(moves.empty());
  t_.tap(find::byKey(ValueKey("speaker_sheet_close")));
  t_.pumpAndSettle();

  // Chosen and confirmed: the move is asked for and the sheet closes; refused, the segment is
  // back with its speaker.
  open();
  t_.tap(find::byKey(ValueKey("segment_speaker_option_SPEAKER_00")));
  t_.pump();
  t_.tap(find::byKey(ValueKey("segment_speaker_rename")));
  t_.pump();
  // The call is checked right after the pump, before the sheet's closing animation has run. The
  // move goes out at once and does not wait for the sheet to be gone.
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0]["newSpeakerId"], "SPEAKER_00");
  t_.pumpAndSettle();
  EXPECT_FALSE(t_.any(find::text("Edit Segment Speaker")));  // the sheet closed
  EXPECT_TRUE(t_.any(find::text("Speaker 2")));  // refused: the store's speaker again
  // "Speaker 1" on exactly one row means the refused move was undone. Had it stuck, the second
  // segment would carry that label too.
  EXPECT_EQ(t_.count(find::text("Speaker 1")), 1);
}

// The manage sheet shows the live note's speakers and follows its snapshots and its hide-speakers
// setting; while the live note has no speakers to give (reloading, or its separation gone), it
// keeps to the speakers it opened with.
TEST_F(SpeakersPageTest, TheManageSheetFollowsTheLiveNoteAndElseKeepsTheSpeakersItOpenedWith) {
  store(noteWith(SpeakersJson{{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", speakerSegments()}}}}));
  // Takes hold of the live note before the page is shown, so the same note stays in place while
  // its snapshots are swapped underneath the open sheet.
  auto note = c_.read(singleNoteFamilyProvider)->watch("n1");
  t_.pump();
  showPage();
  t_.tap(find::text("Manage Speakers"));
  t_.pumpAndSettle();
  // Looks for the label inside one speaker's card. A search through the whole screen would prove
  // nothing, because the page behind the sheet shows the same names on its segments.
  const auto card = [&](const std::string& id, const std::string& label) {
    return t_.any(find::descendant(find::byKey(ValueKey("speaker_card_" + id)), find::text(label)));
  };
  ASSERT_TRUE(card("SPEAKER_00", "Speaker 1"));
  // A new snapshot names a speaker: the open sheet shows it.
  auto named = speakerSegments();
  named[0]["speakerName"] = "Ana";
  store(noteWith(SpeakersJson{{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", named}}}}));
  t_.pump();
  EXPECT_TRUE(card("SPEAKER_00", "Ana"));
  // The separation taken away in the store: the speakers known at the opening stay listed.
  store(noteWith(std::nullopt));
  t_.pump();
  // The list falls back to the one taken when the sheet opened and not to the last one seen. "Ana"
  // arrived after the opening, so the card reads "Speaker 1" again.
  EXPECT_TRUE(card("SPEAKER_00", "Speaker 1"));
  EXPECT_TRUE(card("SPEAKER_01", "Speaker 2"));
  // The hide-speakers setting changed elsewhere (the tools sheet's switch) shows on the sheet's switch.
  EXPECT_FALSE(t_.widget<ReusableSwitch>(find::byKey(ValueKey("hide_speakers_switch"))).args.value);
  // Changed through the container and not by a tap on the sheet, which shows that the switch
  // watches the shared setting and keeps no copy of its own.
  setDiarizationHideSpeakers(c_, "n1", true);
  t_.pump();
  t_.pump();
  EXPECT_TRUE(t_.widget<ReusableSwitch>(find::byKey(ValueKey("hide_speakers_switch"))).args.value);
}

// The segment sheet waits on its spinner while the live note has no speakers, then lists them; its
// "apply to all" box flips by a tap anywhere on its row and takes no taps of its own.
TEST_F(SpeakersPageTest, TheSegmentSheetWaitsForTheSpeakersAndItsApplyToAllBoxFlipsByItsRow) {
  store(noteWith(SpeakersJson{{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", speakerSegments()}}}}));
  auto note = c_.read(singleNoteFamilyProvider)->watch("n1");
  t_.pump();
  showPage();
  t_.tap(find::byKey(ValueKey("segment_speaker_1")));
  t_.pumpAndSettle();
  ASSERT_TRUE(t_.any(find::text("Speaker 2 (Current)")));
  // No speaker is chosen when the sheet opens. The current speaker has no radio dot, so the dots
  // stand just for those the segment could be moved to.
  EXPECT_FALSE(t_.widget<RadioDot>(find::byKey(ValueKey("segment_speaker_radio_SPEAKER_00"))).isSelected);
  t_.tap(find::byKey(ValueKey("segment_speaker_option_SPEAKER_00")));
  t_.pump();
  EXPECT_TRUE(t_.widget<RadioDot>(find::byKey(ValueKey("segment_speaker_radio_SPEAKER_00"))).isSelected);
  // No speakers in the live note: a spinner under the drag handle until they are back.
  store(noteWith(std::nullopt));
  // While the speakers are gone the spinner takes the place of the list, unlike in the manage
  // sheet, which goes on showing the speakers it opened with. The sheet itself stays open and
  // fills again with the next completed snapshot, without a new tap.
  t_.pump();
  EXPECT_TRUE(t_.any(find::byKey(ValueKey("segment_speaker_loading"))));
  EXPECT_FALSE(t_.any(find::text("Speaker 2 (Current)")));
  store(noteWith(SpeakersJson{{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", speakerSegments()}}}}));
  t_.pump();
  EXPECT_FALSE(t_.any(find::byKey(ValueKey("segment_speaker_loading"))));
  EXPECT_TRUE(t_.any(find::text("Speaker 2 (Current)")));

  t_.tap(find::byKey(ValueKey("segment_speaker_edit_current")));
  t_.pump();
  const auto box = find::byKey(ValueKey("segment_speaker_apply_all"));
  ASSERT_TRUE(t_.any(box));
  EXPECT_FALSE(t_.widget<ReusableCheckbox>(box).args.value);
  // The box has no change callback, so it cannot react by itself and a tap on it reaches the row
  // around it. If the box and the row both handled the tap, the value would flip twice and end
  // where it began.
  EXPECT_FALSE(static_cast<bool>(t_.widget<ReusableCheckbox>(box).args.onChanged));
  t_.tap(find::text("Apply to all paragraphs with this speaker"));
  t_.pump();
  EXPECT_TRUE(t_.widget<ReusableCheckbox>(box).args.value);
  // A tap on the box itself must flip the value exactly once, through the row: it was true after
  // the tap on the text and has to be false now.
  t_.tap(box);
  t_.pump();
  EXPECT_FALSE(t_.widget<ReusableCheckbox>(box).args.value);
}

// A new name that already belongs to another speaker is no plain rename: it asks first and then
// calls mergeSpeakers. The speaker being renamed is SPEAKER_00, and the one who already has the
// name is the target, here SPEAKER_01.
TEST_F(SpeakersPageTest, ARenameIntoAnotherSpeakersNameMergesThemOnceConfirmedAndARefusedMergeReverts) {
  std::vector<SpeakersJson> merges;
  functions_->on("mergeSpeakers", [&](const SpeakersJson& body) {
    merges.push_back(body);
    return SpeakersJson{{"success", false}, {"error", "permission-denied"}};
  });
  SpeakersJson segments = speakerSegments();
  segments[1]["speakerName"] = "Bob";
  store(noteWith(SpeakersJson{{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", segments}}}}));
  showPage();
  t_.tap(find::text("Manage Speakers"));
  t_.pumpAndSettle();
  t_.tap(find::byKey(ValueKey("speaker_card_SPEAKER_00")));
  t_.pumpAndSettle();
  // The spaces around the name are there to show that it is trimmed before it is compared. Without
  // the trimming, "  Bob " would differ from the stored "Bob" and no merge would be offered.
  t_.enterText(find::byKey(ValueKey("speaker_name_field")), "  Bob ");
  t_.tap(find::byKey(ValueKey("rename_speaker_save")));
  t_.pumpAndSettle();
  ASSERT_TRUE(t_.any(find::text("Merge speakers?")));
  t_.tap(find::text("Merge"));
  t_.pumpAndSettle();
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_EQ(merges[0]["targetSpeakerId"], "SPEAKER_01");
  t_.tap(find::byKey(ValueKey("manage_speakers_done")));
  t_.pumpAndSettle();
  EXPECT_TRUE(t_.any(find::text("Speaker 1")));  // refused: two speakers again
  // After the refusal the page shows "Bob" on one segment and "Speaker 1" on the other. Two rows
  // reading "Bob" would mean the merge had stayed on screen although the server did not take it.
  EXPECT_EQ(t_.count(find::text("Bob")), 1);
}

TEST_F(SpeakersPageTest, HidingSpeakersLeavesTheTimesIsStoredPerNoteAndLogged) {
  store(noteWith(SpeakersJson{{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", speakerSegments()}}}}));
  showPage();
  t_.tap(find::text("Manage Speakers"));
  t_.pumpAndSettle();
  t_.tap(find::byKey(ValueKey("hide_speakers_switch")));
  t_.pump();
  t_.tap(find::byKey(ValueKey("manage_speakers_done")));
  t_.pumpAndSettle();
  // Checked with the sheet closed, since its cards would otherwise still carry the names. What
  // goes away on the page is the name alone; the start time and the words of the segment stay.
  EXPECT_FALSE(t_.any(find::text("Speaker 1")));
  EXPECT_TRUE(t_.any(find::text("01:05")));
  EXPECT_TRUE(t_.any(find::text("Budget first.")));
  EXPECT_TRUE(c_.read(sharedPrefsServiceProvider)->getDiarizationHideSpeakers("n1"));
  // The setting is kept under the note's id. A second note that was not touched still reads false,
  // so hiding the speakers in one note does not spill over to others.
  EXPECT_FALSE(c_.read(sharedPrefsServiceProvider)->getDiarizationHideSpeakers("n2"));
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.back().name(), "diarization_hide_speakers_toggled");
  EXPECT_EQ(events_.back().parametersOrEmpty()["hidden"], true);
}

TEST_F(SpeakersPageTest, TheTimestampsSettingShowsOrHidesEachSpeakersStartTime) {
  store(noteWith(SpeakersJson{{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", speakerSegments()}}}}));
  showPage();
  EXPECT_TRUE(t_.any(find::text("01:05")));
  // This replaces the whole settings value, so the fields not named here go back to their
  // defaults. The empty braces further down do the same, and they bring the times back because
  // showing them is the default.
  c_.read(transcriptPlaybackSettingsProvider.notifier()).setState({.showTimestamps = false});
  t_.pumpAndSettle();
  EXPECT_FALSE(t_.any(find::text("01:05")));
  EXPECT_TRUE(t_.any(find::text("Speaker 1")));
  c_.read(transcriptPlaybackSettingsProvider.notifier()).setState({});
  t_.pumpAndSettle();
  EXPECT_TRUE(t_.any(find::text("01:05")));
}

TEST_F(SpeakersPageTest, TheRenameHintInvitesOnceAndOpensTheRenamingOfEverySegment) {
  // The hint hangs on a feature flag, so the flag cache is read and settled before the page is
  // built. Otherwise the page could be drawn before the flags are known, and the hint would be
  // missing from the first frames.
  c_.read(featureFlagCacheProvider);
  t_.pumpAndSettle();
  store(noteWith(SpeakersJson{{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", speakerSegments()}}}}));
  showPage();
  t_.pump();
  // Two segments are on the page but the hint appears once, on the first of them. A hint on each
  // row would pass a simple "is it there" check, which is why the matches are counted.
  ASSERT_EQ(t_.count(find::byKey(ValueKey("speaker_rename_hint"))), 1);
  EXPECT_TRUE(t_.any(find::descendant(find::byKey(ValueKey("diarization_segment_0")), find::byKey(ValueKey("speaker_rename_hint")))));
  t_.tap(find::byKey(ValueKey("speaker_rename_hint")));
  t_.pumpAndSettle();
  EXPECT_TRUE(t_.any(find::byKey(ValueKey("segment_speaker_name_field"))));  // straight to the renaming
  // Coming from the hint, the "apply to all" box is already ticked. Reached through the sheet's
  // own edit button it starts unticked, so the sheet has to be told which way it was opened.
  EXPECT_TRUE(t_.widget<ReusableCheckbox>(find::byKey(ValueKey("segment_speaker_apply_all"))).args.value);
  EXPECT_TRUE(c_.read(sharedPrefsServiceProvider)->getSpeakerRenameHintDismissed());
  EXPECT_FALSE(t_.any(find::byKey(ValueKey("speaker_rename_hint"))));
  const auto names = eventNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "diarization_rename_hint_shown"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "diarization_rename_hint_tapped"), 1);
}

TEST_F(SpeakersPageTest, ThePlayerBarPlaysTheRecordingOrTheMeetingsAudioAndNothingElse) {
  SpeakersJson speakers = noteWith(SpeakersJson{{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", speakerSegments()}}}});
  // Pairs a note's input with the source the player should get. A recording passes on both its
  // local path and its external one; a meeting has just the external address, so the local path is
  // empty; a document gives no source at all. The meeting's title and link must not find their way
  // into the source.
  struct Case {
    SpeakersJson input;
    std::optional<recording::AudioRecordingInput> source;
  } cases[] = {
      {speakers["input"], recording::AudioRecordingInput{"a.m4a", "raw/a.wav"}},
      {SpeakersJson{{"type", "meeting_recording"}, {"external_path", "https://rec.example/m.mp3"}, {"title", "Sync"},
            {"meeting_url", "https://meet.example/x"}},
       recording::AudioRecordingInput{"", "https://rec.example/m.mp3"}},
      {SpeakersJson{{"type", "document"}, {"local_path", "a.pdf"}}, std::nullopt},
  };
  // The page is opened before any note is stored and stays open through the cases. The bar must
  // therefore appear and go away as the input changes, not just be decided at the first build.
  showPage();
  for (const auto& c : cases) {
    SpeakersJson note = speakers;
    note["input"] = c.input;
    // The id is put into the JSON itself because the same value is also parsed directly by
    // Note::fromJson, with no document path to take an id from. The dump and second parse turn it
    // into the ordered JSON type which that function is given.
    note["id"] = "n1";
    store(note);
    t_.pump();
    SCOPED_TRACE(c.input.dump());
    EXPECT_EQ(diarizationPlaybackSource(Note::fromJson(nlohmann::ordered_json::parse(note.dump()))), c.source);
    EXPECT_TRUE(t_.any(find::text("Speaker 1")));
    EXPECT_EQ(t_.any(find::byKey(ValueKey("diarization_audio_player"))), c.source.has_value());
  }
}

TEST_F(SpeakersPageTest, OnlyTheSignedInOwnerManagesTheSpeakers) {
  struct Case {
    const char* who;
    std::optional<std::string> uid;
    bool manages;
  } cases[] = {
      {"the owner", "u1", true},
      {"a user the note is shared with", "u2", false},
      {"nobody signed in", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    // The user changes while the container lives on, so the right to manage has to follow the
    // sign-in state. The nullopt case signs out completely, which is different from being signed
    // in as someone else but must lead to the same result.
    auth_->setUser(c.uid ? std::optional<cloud::User>(cloud::User{.uid = *c.uid}) : std::nullopt);
    t_.pump();
    store(noteWith(SpeakersJson{{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", speakerSegments()}}}}));
    // Empties the screen so that showPage mounts a new page and Navigator. This also clears away
    // the speaker sheet that the owner's pass left open, which would otherwise still be there for
    // the next user.
    t_.pumpWidget(SizedBox::shrink());
    showPage();
    ASSERT_TRUE(t_.any(find::text("We open the review.")));
    EXPECT_EQ(t_.any(find::text("Manage Speakers")), c.manages);
    // A speaker's name opens the segment's speaker sheet for the owner only.
    t_.tap(find::byKey(ValueKey("segment_speaker_0")));
    t_.pumpAndSettle();
    // Segment 0 belongs to SPEAKER_00, so SPEAKER_01 is the other speaker its sheet would offer.
    // Finding that option proves that the sheet is open; for anyone but the owner the tap on the
    // name does nothing.
    EXPECT_EQ(t_.any(find::byKey(ValueKey("segment_speaker_option_SPEAKER_01"))), c.manages);
  }
}

TEST_F(SpeakersPageTest, WithThePlaybackTogglesOffThePlayedSpeakerIsNotHighlighted) {
  // A row without a decoration or colour counts as not highlighted, and so does one with a fully
  // transparent colour. Testing just for the presence of a colour would mistake a transparent
  // background for a highlight.
  auto highlighted = [&] {
    const auto& row = t_.widget<Container>(find::byKey(ValueKey("transcript_segment_1")));
    return row.args.decoration && row.args.decoration->color && row.args.decoration->color->alpha() > 0;
  };
  for (const bool toggles : {true, false}) {
    SCOPED_TRACE(toggles ? "toggles on" : "toggles off");
    // In the second pass the flag is put into the `off` set and not merely left out of `on`, so
    // that it is answered as switched off and not as unknown.
    std::set<std::string> on{"speaker_diarization_enabled"}, off;
    (toggles ? on : off).insert("is_transcript_playback_toggles_enabled");
    // The flags are an override and so are fixed when a container is built, hence a new container
    // for each pass in place of the fixture's. It shares the fixture's auth, store and functions
    // fakes, which is why `store` still works. It also has its own sign-in notifier and flag
    // cache, and both are started below before the page is shown.
    ProviderContainer c{std::vector<Override>{
        firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth_)),
        sharedPrefsServiceProvider.overrideWithValue(
            std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current())),
        notesDocumentStoreProvider.overrideWithValue(std::static_pointer_cast<cloud::DocumentStore>(documents_)),
        callableFunctionsProvider.overrideWithValue(std::static_pointer_cast<cloud::Functions>(functions_)),
        flagAnalyticsServiceProvider.overrideWithValue(
            std::static_pointer_cast<FlagAnalyticsService>(std::make_shared<testing::FakeFlags>(on, off))),
        transcriptEventSinkProvider.overrideWithValue(std::function<void(const LoggingEvent&)>([](const LoggingEvent&) {})),
        recording::audioPlayerFactoryProvider.overrideWithValue([this](std::string) -> std::shared_ptr<recording::AudioPlayer> {
          players_.push_back(std::make_shared<recording::testing::FakePlayer>());
          return players_.back();
        }),
        recording::recordingEventLoggerProvider.overrideWithValue(recording::RecordingEventLogger([](const LoggingEvent&) {})),
        recording::recordingDirectoryProvider.overrideWithValue(std::filesystem::path("/nonexistent-recordings")),
    }};
    c.read(authNotifierProvider.notifier()).initialize().ignore();
    c.read(featureFlagCacheProvider);
    t_.pumpAndSettle();
    store(playable(noteWith(SpeakersJson{{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", speakerSegments()}}}})));
    t_.pumpWidget(ProviderScope::withContainer(
        c, Navigator({.initialRoute = [] {
          return std::make_shared<PageRoute>([](BuildContext&) -> WidgetPtr { return NoteDiarizationPage("n1"); });
        }})));
    t_.pumpAndSettle();
    // A tap on the second speaker's words plays from there.
    ASSERT_EQ(players_.size(), 1u);
    t_.tap(find::text("Budget first."));
    t_.pump(std::chrono::milliseconds(100));
    // Reports a position of 65.3 s, just inside the second segment, which runs from 65.2 to 70 s.
    // The row at index 1 is then the one being played, and whether it is highlighted depends on
    // the flag alone.
    players_.back()->positions.add(std::chrono::milliseconds(65300));
    t_.pump(std::chrono::milliseconds(100));
    EXPECT_EQ(highlighted(), toggles);
    // The same order as in the fixture's destructor: first the tree, then the container. The
    // players are cleared last, so that the next pass again expects exactly one.
    t_.pumpWidget(SizedBox::shrink());
    t_.pumpAndSettle();
    c.dispose();
    players_.clear();
  }
}

// Speakers with a later and an earlier segment: the earlier one is the sample.
SpeakersJson sampleSegments() {
  // SPEAKER_01 has two segments and the later one comes first in the list, so taking the first
  // match would give 65.2 s in place of 12.3456 s. The uneven start is there to check how seconds
  // are turned into milliseconds.
  return SpeakersJson::array({SpeakersJson{{"start", 0.5}, {"end", 4}, {"text", "We open the review."}, {"speaker", "SPEAKER_00"}},
                      SpeakersJson{{"start", 65.2}, {"end", 70}, {"text", "Budget first."}, {"speaker", "SPEAKER_01"}},
                      SpeakersJson{{"start", 12.3456}, {"end", 15.0}, {"text", "Then hiring."}, {"speaker", "SPEAKER_01"}}});
}

TEST_F(SpeakersPageTest, ASpeakersSampleIsTheirEarliestSegmentAndStopsAtItsEnd) {
  store(playable(noteWith(SpeakersJson{{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", sampleSegments()}}}})));
  showPage();
  t_.pumpAndSettle();
  ASSERT_EQ(players_.size(), 1u);  // the page's bar and the sheet play the one recording
  auto& player = *players_[0];
  const auto playing = [&](const std::string& id) {
    return t_.any(find::descendant(find::byKey(ValueKey("speaker_sample_" + id)),
                                   find::byIcon(IconData{"assets/icons/phosphor/regular/pause.svg"})));
  };
  // Hands over the calls made since the last time and empties the list, so that each check covers
  // one step of the test. The clear is needed because a moved-from vector is not promised to be
  // empty. Called with its result ignored, it just drops what came before.
  const auto calls = [&] {
    std::vector<std::string> out = std::move(player.calls);
    player.calls.clear();
    return out;
  };
  // Stands in for the player telling where it is: some time passes, a position arrives, and the
  // page gets a frame to react. Nothing advances the position by itself, so a sample ends only
  // when the test reports its end.
  const auto at = [&](int ms) {
    t_.pump(std::chrono::milliseconds(100));
    player.positions.add(std::chrono::milliseconds(ms));
    t_.pump();
  };
  t_.tap(find::text("Manage Speakers"));
  t_.pumpAndSettle();
  calls();

  t_.tap(find::byKey(ValueKey("speaker_sample_SPEAKER_01")));
  t_.pump();
  // 12.3456 s becomes 12346 ms, so the value is rounded; cutting it off would give 12345. The seek
  // comes before the play, otherwise a moment of the wrong place would be heard.
  EXPECT_EQ(calls(), (std::vector<std::string>{"seek 12346", "play"}));
  EXPECT_TRUE(playing("SPEAKER_01"));
  EXPECT_FALSE(t_.any(find::byKey(ValueKey("speaker_name_field"))));  // the play button is not the card
  at(12400);
  at(14950);
  // 14.95 s still lies before the sample's end at 15.0 s, so the player must not have been
  // touched. The pause is due at exactly 15000 ms, not first at a position beyond it.
  EXPECT_TRUE(calls().empty());
  at(15000);  // the sample's end
  EXPECT_EQ(calls(), (std::vector<std::string>{"pause"}));
  EXPECT_FALSE(playing("SPEAKER_01"));

  // Another speaker's button switches to that sample (the earlier end no longer counts), and its
  // own button pauses it.
  t_.tap(find::byKey(ValueKey("speaker_sample_SPEAKER_00")));
  t_.pump();
  t_.tap(find::byKey(ValueKey("speaker_sample_SPEAKER_01")));
  t_.pump();
  // The player was already running when the second button was tapped, so a seek is enough and
  // there is one "play" in the list, not two. Both buttons work on the same player, and the icon
  // has to move from one card to the other.
  EXPECT_EQ(calls(), (std::vector<std::string>{"seek 500", "play", "seek 12346"}));  // already playing
  EXPECT_TRUE(playing("SPEAKER_01"));
  EXPECT_FALSE(playing("SPEAKER_00"));
  at(12400);
  at(14000);  // past the first sample's end (4 s): the second one goes on
  EXPECT_TRUE(calls().empty());
  t_.tap(find::byKey(ValueKey("speaker_sample_SPEAKER_01")));
  t_.pump();
  EXPECT_EQ(calls(), (std::vector<std::string>{"pause"}));

  // Closing the sheet while a sample plays pauses it.
  t_.tap(find::byKey(ValueKey("speaker_sample_SPEAKER_00")));
  t_.pump();
  calls();
  t_.tap(find::byKey(ValueKey("manage_speakers_done")));
  t_.pumpAndSettle();
  // Just one pause, although both the done button and the sheet's removal take place here. The
  // sheet stops what it started itself; playback begun from the player bar is left running, as the
  // last steps show.
  EXPECT_EQ(calls(), (std::vector<std::string>{"pause"}));

  // A sheet that played nothing leaves the player alone.
  t_.tap(find::byKey(ValueKey("transcript_player_play")));
  t_.pump();
  t_.tap(find::text("Manage Speakers"));
  t_.pumpAndSettle();
  calls();
  t_.tap(find::byKey(ValueKey("manage_speakers_done")));
  t_.pumpAndSettle();
  EXPECT_TRUE(calls().empty());
}

// The props sent for one node, frame by frame since the frames were last cleared: all of them
// when its subtree is new, the changed ones after that.
std::vector<SpeakersJson> propsSent(const std::vector<std::string>& frames, int id) {
  std::vector<SpeakersJson> out;
  std::function<void(const SpeakersJson&)> walk = [&](const SpeakersJson& node) {
    // Falls back to -1 where a node has no id, so nodes without one are passed over as long as the
    // caller asks for a real id. A match does not stop the walk, which goes on through the
    // children.
    if (node.value("id", -1) == id) out.push_back(node.value("props", SpeakersJson::object()));
    for (const auto& c : node.value("children", SpeakersJson::array()))
      if (c.is_object()) walk(c);
  };
  for (const auto& frame : frames) {
    const SpeakersJson m = SpeakersJson::parse(frame);
    if (m.contains("root")) walk(m["root"]);
    // A subtree can reach the device as the root, as the node of an operation or among an
    // operation's children, and the last may hold entries that are not objects, so these are
    // skipped. A change to an existing node comes as a "props" operation, whose "set" holds the
    // changed values alone.
    for (const auto& op : m.value("ops", SpeakersJson::array())) {
      if (op.contains("node")) walk(op["node"]);
      for (const auto& c : op.value("children", SpeakersJson::array()))
        if (c.is_object()) walk(c);
      if (op.value("op", "") == "props" && op.value("id", -1) == id) out.push_back(op.value("set", SpeakersJson::object()));
    }
  }
  return out;
}

// The tests have no layout engine, so an animated box learns the size of its content when a test
// reports one to this listener. The first match is taken because such boxes can be nested, as the
// settings panel is within the player bar.
Finder measuredContent(const Finder& animatedSize) {
  return find::descendant(animatedSize, find::byType<LayoutListener>()).first();
}

TEST_F(SpeakersPageTest, ThePlayerBarEasesBetweenItsSizesFromItsBottomAndItsFramesPatchOnlyTheBar) {
  store(playable(noteWith(SpeakersJson{{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", sampleSegments()}}}})));
  showPage();
  t_.pumpAndSettle();
  const auto bar = find::byKey(ValueKey("transcript_player_size"));
  const auto panel = find::byKey(ValueKey("transcript_player_settings_size"));
  const auto props = [this](const Finder& f) { return SpeakersJson::parse(t_.nodeProps(f)); };
  const auto height = [&](const Finder& f) { return props(f).value("height", -1.0); };
  // The page lays the collapsed bar out.
  t_.reportLayout(measuredContent(bar), {390, 120});
  t_.reportLayout(measuredContent(panel), {358, 0});
  t_.pump();
  // The first size reported is taken over at once, with no animation, since there is no earlier
  // height to start from. The settings panel is reported with a height of 0 because it is closed.
  EXPECT_EQ(height(bar), 120);
  EXPECT_EQ(props(bar)["align"], SpeakersJson::parse("[0,1]")) << "anchored at the bottom";
  EXPECT_EQ(props(bar)["clip"], true);

  // Expanded: the settings open over 250 ms, linearly; the bar eases in and out to its new height
  // over 250 ms.
  t_.tap(find::byKey(ValueKey("transcript_player_caret")));
  t_.pump();
  ASSERT_TRUE(t_.any(find::byKey(ValueKey("transcript_player_settings"))));
  t_.reportLayout(measuredContent(panel), {358, 300});
  t_.reportLayout(measuredContent(bar), {390, 420});
  t_.pump();
  // The node ids are noted before the animation, and the frames cleared after the new sizes are
  // in. What is collected from here on comes from the running animation, so anything in it that is
  // not one of these two boxes is a rebuild that should not happen.
  const std::set<int> boxes{t_.nodeId(bar), t_.nodeId(panel)};
  t_.clearFrames();
  t_.pump(std::chrono::milliseconds(125));
  // 125 ms is half of the 250 ms: the panel, which moves linearly, stands at 150 of 300. The bar
  // grows from 120 to 420 along its curve, so the expected value is computed with the same curve
  // and not written as a fixed number.
  EXPECT_NEAR(height(panel), 150, 0.5);
  EXPECT_NEAR(height(bar), 120 + 300 * Curves::easeInOut.transform(0.5), 0.5);
  t_.pump(std::chrono::milliseconds(16));
  // A frame of the animation patches the two heights and nothing else: the transcript above is
  // not built again.
  ASSERT_FALSE(t_.frames().empty());
  for (const auto& frame : t_.frames()) {
    for (const auto& op : SpeakersJson::parse(frame)["ops"]) {
      EXPECT_EQ(op["op"], "props") << frame;
      EXPECT_TRUE(boxes.count(op["id"].get<int>())) << frame;
      EXPECT_EQ(op["set"].size(), 1u) << frame;
      EXPECT_TRUE(op["set"].contains("height")) << frame;
    }
  }
  // The pumps now add up to 125 + 16 + 125 = 266 ms, past the end of the animation. The heights
  // must therefore be exactly the reported ones, with no tolerance.
  t_.pump(std::chrono::milliseconds(125));
  EXPECT_EQ(height(panel), 300);
  EXPECT_EQ(height(bar), 420);

  // A switch slides its knob and fades its gradient over 200 ms.
  const auto knob = find::byKey(ValueKey("player_toggle_auto_scroll_knob"));
  const auto fill = find::byKey(ValueKey("player_toggle_auto_scroll_fill"));
  EXPECT_EQ(props(knob)["transform"], "translateX(20px)");
  EXPECT_FALSE(props(fill).contains("opacity"));
  t_.tap(find::byKey(ValueKey("player_setting_auto_scroll")));
  t_.pump();
  // The node has its final props right after the tap, together with a transition of 200 ms. The
  // movement in between is left to whoever draws the node, so there are no frames in between to
  // wait for, unlike with the heights above.
  EXPECT_EQ(props(knob)["transform"], "translateX(0px)");
  EXPECT_EQ(props(knob)["transition"]["duration"], 200);
  EXPECT_EQ(props(fill)["opacity"], 0);
  EXPECT_EQ(props(fill)["transition"]["duration"], 200);

  // Collapsed again: the settings go at once and their room closes over 250 ms.
  t_.tap(find::byKey(ValueKey("transcript_player_caret")));
  t_.pump();
  EXPECT_FALSE(t_.any(find::byKey(ValueKey("transcript_player_settings"))));
  t_.reportLayout(measuredContent(panel), {358, 0});
  t_.pump();
  t_.pump(std::chrono::milliseconds(125));
  EXPECT_NEAR(height(panel), 150, 0.5);
  t_.pump(std::chrono::milliseconds(125));
  EXPECT_EQ(height(panel), 0);
}

TEST_F(SpeakersPageTest, TheManageSheetSlidesBetweenItsViewsAndEasesToTheNewViewsHeight) {
  store(noteWith(SpeakersJson{{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", speakerSegments()}}}}));
  showPage();
  t_.tap(find::text("Manage Speakers"));
  t_.pumpAndSettle();
  const auto sheet = find::byKey(ValueKey("manage_speakers_size"));
  const auto props = [this](const Finder& f) { return SpeakersJson::parse(t_.nodeProps(f)); };
  const auto height = [&] { return props(sheet).value("height", -1.0); };
  // The key sits on a view's content, while the sliding props belong to a Container around it, so
  // the finder goes up from the key.
  const auto view = [](const char* key) { return find::ancestor(find::byKey(ValueKey(key)), find::byType<Container>()).last(); };
  t_.reportLayout(measuredContent(sheet), {390, 520});
  t_.pump();
  EXPECT_EQ(height(), 520);
  EXPECT_EQ(props(sheet)["align"], SpeakersJson::parse("[0,-1]")) << "anchored at the top centre";
  EXPECT_EQ(props(sheet)["clip"], true);

  // Forward to the rename view: it comes in from 30 % to the right on ease-out while the list
  // leaves to the left on ease-in, both over 200 ms.
  t_.clearFrames();
  t_.tap(find::byKey(ValueKey("speaker_card_SPEAKER_00")));
  t_.pump();
  auto in = propsSent(t_.frames(), t_.nodeId(view("manage_speakers_rename")));
  // At least two sets of props are needed: one that places the new view off to the side and
  // invisible, and a later one that moves it to its place. If only the final state were sent,
  // there would be nothing to slide from.
  ASSERT_GE(in.size(), 2u);
  EXPECT_EQ(in[0]["opacity"], 0);
  EXPECT_EQ(in[0]["transform"], "translateX(30%)");
  EXPECT_EQ(in[0]["transition"]["duration"], 200);
  EXPECT_EQ(in[0]["transition"]["curve"], "easeOut");
  EXPECT_EQ(in.back()["transform"], "none");
  auto out = props(view("manage_speakers_list"));
  EXPECT_EQ(out["opacity"], 0);
  EXPECT_EQ(out["transform"], "translateX(-30%)");
  EXPECT_EQ(out["transition"]["curve"], "easeIn");

  // The sheet eases out (cubic) to the rename view's height over 300 ms; the list is gone after 200 ms.
  t_.reportLayout(measuredContent(sheet), {390, 220});
  t_.pump();
  t_.pump(std::chrono::milliseconds(150));
  // Half of the 300 ms has passed on the way from 520 down to 220. The leaving list is still there
  // at 150 ms, because its own 200 ms are not over, and it is gone at 300 ms.
  EXPECT_NEAR(height(), 520 - 300 * Curves::easeOutCubic.transform(0.5), 0.5);
  EXPECT_TRUE(t_.any(find::byKey(ValueKey("manage_speakers_list"))));
  t_.pump(std::chrono::milliseconds(150));
  EXPECT_EQ(height(), 220);
  EXPECT_FALSE(t_.any(find::byKey(ValueKey("manage_speakers_list"))));

  // Back to the list: it comes in from the left, the rename view leaves to the right.
  t_.clearFrames();
  t_.tap(find::byKey(ValueKey("speaker_sheet_back")));
  t_.pump();
  in = propsSent(t_.frames(), t_.nodeId(view("manage_speakers_list")));
  ASSERT_FALSE(in.empty());
  EXPECT_EQ(in[0]["transform"], "translateX(-30%)");
  // Both directions are turned round against the way forward: the list enters from -30% and the
  // rename view leaves to +30%. The direction hangs on whether the sheet goes forward or back, not
  // on the view.
  EXPECT_EQ(props(view("manage_speakers_rename"))["transform"], "translateX(30%)");

  // A save goes back the same way.
  t_.pump(std::chrono::milliseconds(200));
  t_.tap(find::byKey(ValueKey("speaker_card_SPEAKER_00")));
  // The slide is given its full 200 ms before the name is typed, so the list has left and the save
  // below starts from a settled rename view.
  t_.pump(std::chrono::milliseconds(200));
  t_.enterText(find::byKey(ValueKey("speaker_name_field")), "Ana");
  t_.tap(find::byKey(ValueKey("rename_speaker_save")));
  t_.pump();
  EXPECT_EQ(props(view("manage_speakers_rename"))["transform"], "translateX(30%)");
}

// The manage sheet takes at most 85 % of the screen's height and the segment sheet's list 60 %;
// what does not fit scrolls under the header.
TEST_F(SpeakersPageTest, TheSpeakerSheetsKeepToTheirShareOfTheScreenAndScrollTheRest) {
  store(noteWith(SpeakersJson{{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", speakerSegments()}}}}));
  MediaQueryData media;
  // With a height of 800 the limits are easy to follow: 85 % gives 680 for the manage sheet and 60
  // % gives 480 for the segment sheet's list.
  media.size = {390, 800};
  showPage(media);
  // Finds the box with the limit by going up from the sheet's content. It is a lambda that looks
  // again at each call, since the two sheets use the same key and are open one after the other.
  const auto frameOf = [this] {
    const auto content = find::byKey(ValueKey("speaker_sheet_content"));
    EXPECT_TRUE(t_.any(content));
    return SpeakersJson::parse(t_.nodeProps(find::ancestor(content, find::byType<Container>()).last()));
  };
  t_.tap(find::text("Manage Speakers"));
  t_.pumpAndSettle();
  EXPECT_EQ(frameOf().value("maxHeight", -1.0), 680);
  EXPECT_TRUE(t_.any(find::descendant(find::byType<SingleChildScrollView>(), find::byKey(ValueKey("speaker_card_SPEAKER_00")))));
  t_.tap(find::byKey(ValueKey("manage_speakers_done")));
  t_.pumpAndSettle();

  t_.tap(find::byKey(ValueKey("segment_speaker_1")));
  t_.pumpAndSettle();
  EXPECT_EQ(frameOf().value("maxHeight", -1.0), 480);
}

TEST_F(SpeakersPageTest, WithoutAudioTheSampleButtonsDoNothing) {
  SpeakersJson note = noteWith(SpeakersJson{{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", sampleSegments()}}}});
  note["input"] = SpeakersJson{{"type", "document"}, {"local_path", "a.pdf"}};
  store(note);
  showPage();
  t_.tap(find::text("Manage Speakers"));
  t_.pumpAndSettle();
  t_.tap(find::byKey(ValueKey("speaker_sample_SPEAKER_01")));
  t_.pumpAndSettle();
  // Not even a player is made for a note without audio. The tap on the sample button must not fall
  // through to the card either, or the rename view would open; tapping the card itself still does
  // that.
  EXPECT_TRUE(players_.empty());
  EXPECT_FALSE(t_.any(find::byKey(ValueKey("speaker_name_field"))));
  t_.tap(find::byKey(ValueKey("speaker_card_SPEAKER_01")));  // the rest of the card still renames
  t_.pumpAndSettle();
  EXPECT_TRUE(t_.any(find::byKey(ValueKey("speaker_name_field"))));
}

TEST_F(SpeakersPageTest, BannerStartsTheSeparationAndOpensThePageOnceTheJobShows) {
  c_.read(featureFlagCacheProvider);
  t_.pumpAndSettle();
  store(noteWith(std::nullopt, 119));
  // The tab is given its live note by the caller, so one is put together by hand with the
  // repository from the container and a fixed user id. It has to be subscribed to follow the
  // store, and it is cancelled at the end of the test.
  auto note = std::make_shared<SingleNote>(
      "n1", SingleNote::Dependencies{[this] { return c_.read(notesRepositoryProvider); },
                                     []() -> std::optional<std::string> { return "u1"; }});
  note->subscribe();
  t_.pump();
  // Pumps a new TranscriptTab over the same note in the same place in the tree. This rebuilds the
  // tab with the latest snapshot while what it remembers, such as a separation just started, can
  // stay.
  auto show = [&] {
    t_.pumpWidget(ProviderScope::withContainer(c_, TranscriptTab({.note = note})));
    t_.pump();
  };
  show();
  // 119 s is one second short, and 120 s below is the first length with a banner, so the limit
  // itself is included.
  EXPECT_FALSE(t_.any(find::text("Identify speakers")));  // under two minutes of audio
  store(noteWith(std::nullopt, 120));
  show();
  ASSERT_TRUE(t_.any(find::text("Identify speakers")));
  // A note the user may only read is offered the separation as well.
  t_.pumpWidget(ProviderScope::withContainer(c_, TranscriptTab({.note = note, .readOnly = true})));
  t_.pump();
  EXPECT_TRUE(t_.any(find::text("Identify speakers")));
  EXPECT_TRUE(t_.any(find::descendant(find::byKey(ValueKey("transcript_top_actions")), find::text("Identify speakers"))))
      << "in the block of actions above the text";
  show();
  // Audio the storage says is gone cannot be separated: no banner.
  {
    // The status is set before the note is stored, because the check may start as soon as the tab
    // sees the address. An https address is needed, as the default storage path is not checked at
    // all. The extra pump lets the answer arrive and take the banner away.
    headStatus_ = 404;
    SpeakersJson gone = noteWith(std::nullopt, 120);
    gone["input"]["external_path"] = "https://files.example/gone.wav";
    store(gone);
    show();
    t_.pump();
    EXPECT_FALSE(t_.any(find::text("Identify speakers")));
    headStatus_ = 200;
    store(noteWith(std::nullopt, 120));
    show();
  }

  t_.tap(find::text("Identify speakers"));
  t_.pump();
  EXPECT_EQ(starts_, 1);
  EXPECT_TRUE(pushed_.empty());  // not before the note shows the job
  // The job shows up already done: the page still opens, once.
  store(noteWith(SpeakersJson{{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", speakerSegments()}}}}, 120));
  show();
  t_.pump();
  show();
  // The tab was built several times after the job appeared, yet the page was opened once. Whether
  // the job is still running or already complete at that point makes no difference.
  EXPECT_EQ(pushed_, std::vector<std::string>({"diarization:n1"}));
  note->cancel();
}

// The start is held back for 404 and 410 alone. A 403 or no answer leaves the matter open, so the
// separation is asked for and the server decides. Checked are https addresses and those under the
// storage origin set in the fixture; another plain http address or a bare storage path goes
// through without a HEAD request, even though 404 is set for it.
TEST_F(SpeakersPageTest, AStartIsRefusedBeforeAnyCallOnlyWhenTheStorageSaysTheOriginalIsGone) {
  struct Case {
    const char* address;
    std::optional<int> status;
    bool asks;
    std::optional<std::string> refused;
  } cases[] = {
      {"https://files.example/a.wav", 404, true, "audio_file_unavailable"},
      {"http://127.0.0.1:7762/storage/v0/b/b/o/a.wav?alt=media&token=t", 410, true, "audio_file_unavailable"},
      {"https://files.example/a.wav", 403, true, std::nullopt},
      {"https://files.example/a.wav", std::nullopt, true, std::nullopt},  // no answer: reachable
      {"http://elsewhere.example/a.wav", 404, false, std::nullopt},       // not checked
      {"raw/a.wav", 404, false, std::nullopt},                            // a storage path
  };
  for (const auto& c : cases) {
    SpeakersJson note = noteWith(std::nullopt);
    note["input"]["external_path"] = c.address;
    store(note);
    heads_.clear();
    events_.clear();
    headStatus_ = c.status;
    // `starts_` keeps counting through the cases, so each one compares against the value before
    // it: 1 more if the start went through, 0 if it was refused.
    const int before = starts_;
    auto started = startDiarizationGeneration(c_, "n1");
    t_.pump();
    // Asserted before get() is called, as there is no result to read from a future that is still
    // waiting. One pump has to be enough for the HEAD request and the start that follows it.
    ASSERT_TRUE(started.isCompleted()) << c.address;
    EXPECT_EQ(started.get(), c.refused) << c.address;
    EXPECT_EQ(heads_.size(), c.asks ? 1u : 0u) << c.address;
    EXPECT_EQ(starts_ - before, c.refused ? 0 : 1) << c.address;
    if (c.refused) {
      // A refused start logs the failure and nothing besides, so no "started" event goes out for a
      // call that was not made.
      ASSERT_EQ(events_.size(), 1u) << c.address;
      EXPECT_EQ(events_[0].name(), "tool_generation_failed");
      EXPECT_EQ(events_[0].parametersOrEmpty()["tool_type"], "diarization");
      EXPECT_EQ(events_[0].parametersOrEmpty()["error"], "audio_file_unavailable");
      EXPECT_EQ(events_[0].parametersOrEmpty()["note_id"], "n1");
    }
  }
  // A text note has no original audio: nothing is checked.
  store(SpeakersJson{{"user_id", "u1"}, {"state", "COMPLETED"}, {"input", {{"type", "text"}, {"content", "Hi."}}}});
  heads_.clear();
  auto text = startDiarizationGeneration(c_, "n1");
  t_.pump();
  ASSERT_TRUE(text.isCompleted());
  EXPECT_EQ(text.get(), std::nullopt);
  EXPECT_TRUE(heads_.empty());
}

TEST_F(SpeakersPageTest, UploadedOriginalsFillTheTabOrHeadTheExtractedText) {
  // The messenger lives in this test body but is registered globally. It must be taken out again
  // before it goes out of scope, and the last lines do that after emptying the screen, since
  // closing a web view still sends it messages.
  ui::FakeMessenger messenger_;
  ui::setDefaultMessenger(&messenger_);
  // Builds an uploaded document whose extracted text is a single transcript segment. Without an
  // address the "external_path" key is left out altogether, which stands for an upload whose place
  // is not known; that is not the same as an address that turns out to be gone.
  auto documentNote = [](std::optional<std::string> address, const char* type, const char* text) {
    SpeakersJson input{{"type", "document"}, {"local_path", "a"}, {"contentType", type}};
    if (address) input["external_path"] = *address;
    return SpeakersJson{{"user_id", "u1"},
                {"state", "COMPLETED"},
                {"input", input},
                {"outputs", {{"TRANSCRIPT", {{"state", "COMPLETED"},
                                             {"data", {{"segments", SpeakersJson::array({SpeakersJson{{"start", 0}, {"end", 0}, {"text", text}}})}}}}}}}};
  };
  auto note = std::make_shared<SingleNote>(
      "n1", SingleNote::Dependencies{[this] { return c_.read(notesRepositoryProvider); },
                                     []() -> std::optional<std::string> { return "u1"; }});
  note->subscribe();
  auto show = [&](const SpeakersJson& stored) {
    store(stored);
    t_.pumpWidget(ProviderScope::withContainer(c_, TranscriptTab({.note = note})));
    t_.pump();
  };
  const auto shown = [&](const char* key) { return t_.any(find::byKey(ValueKey(key))); };

  // Text made up of spaces alone counts as nothing extracted. The viewer then fills the tab, and
  // the search and the heading, which belong to the text, are not shown.
  show(documentNote("https://files.example/a.pdf", "application/pdf", "  "));  // nothing extracted: the PDF alone
  EXPECT_TRUE(shown("pdf_viewer"));
  EXPECT_FALSE(shown("extracted_text_header"));
  EXPECT_FALSE(t_.any(find::text("Search")));

  show(documentNote("https://files.example/a.pdf", "application/pdf", "Quarterly figures."));
  EXPECT_TRUE(shown("original_preview"));
  EXPECT_TRUE(shown("pdf_viewer"));
  EXPECT_TRUE(t_.any(find::text("Extracted Text")));
  EXPECT_TRUE(t_.any(find::text("Quarterly figures.")));
  // A spinner stands over the PDF until the device reports its page loaded.
  EXPECT_TRUE(shown("pdf_loading"));
  const auto web = find::byType<WebView>();
  // The device's messages reach all web views over one channel, so the viewer has to compare the
  // id with its own. An id 1000 higher stands for a different view, and the spinner must stay.
  messenger_.handlePlatformCall("tessivane/webview", "loaded", {{"id", t_.nodeId(web) + 1000}, {"url", "x"}});
  t_.pump();
  EXPECT_TRUE(shown("pdf_loading")) << "another web view's page";
  messenger_.handlePlatformCall("tessivane/webview", "loaded", {{"id", t_.nodeId(web)}, {"url", "x"}});
  t_.pump();
  EXPECT_FALSE(shown("pdf_loading"));
  // An address the device cannot reach puts the message in the web view's place.
  messenger_.handlePlatformCall("tessivane/webview", "failed", {{"id", t_.nodeId(web) + 1000}, {"url", "x"}});
  t_.pump();
  EXPECT_FALSE(t_.any(find::text("Failed to load PDF"))) << "another web view's failure";
  messenger_.handlePlatformCall("tessivane/webview", "failed", {{"id", t_.nodeId(web)}, {"url", "x"}});
  t_.pump();
  EXPECT_TRUE(t_.any(find::text("Failed to load PDF")));
  EXPECT_FALSE(shown("pdf_loading"));
  // The page starting again (another web view's start changes nothing) clears the failure.
  messenger_.handlePlatformCall("tessivane/webview", "started", {{"id", t_.nodeId(web) + 1000}, {"url", "x"}});
  t_.pump();
  EXPECT_TRUE(t_.any(find::text("Failed to load PDF")));
  messenger_.handlePlatformCall("tessivane/webview", "started", {{"id", t_.nodeId(web)}, {"url", "x"}});
  t_.pump();
  EXPECT_FALSE(t_.any(find::text("Failed to load PDF")));
  // Starting again brings the spinner back as well as clearing the message, so the viewer returns
  // to the state it had before the first page was loaded.
  EXPECT_TRUE(shown("pdf_loading"));
  // Closed, the viewer has the device drop the web view's cache and local storage.
  const int webId = t_.nodeId(web);
  messenger_.log.clear();
  // Storing an image in place of the PDF closes the viewer. The web view's id had to be read
  // before this, because its node is gone from the tree afterwards and clearData is checked
  // against that id.
  show(documentNote("https://files.example/b.png", "image/png", "Quarterly figures."));
  const auto clear = std::find_if(messenger_.log.begin(), messenger_.log.end(),
                                  [](const ui::FakeMessenger::Call& c) { return c.method == "clearData"; });
  ASSERT_NE(clear, messenger_.log.end());
  EXPECT_EQ(clear->channel, "tessivane/webview");
  EXPECT_EQ(clear->args, (nlohmann::json{{"id", webId}, {"cache", true}, {"localStorage", true}}));

  // An upload known to be gone leaves only the heading above the text.
  headStatus_ = 404;
  show(documentNote("https://files.example/gone.pdf", "application/pdf", "Quarterly figures."));
  t_.pump();
  EXPECT_FALSE(shown("original_preview"));
  EXPECT_TRUE(t_.any(find::text("Extracted Text")));
  headStatus_ = 200;

  // A tap on an image preview answers with the tap haptic.
  std::vector<HapticFeedback> felt;
  // The haptics sink is global and the one set here refers to the local vector `felt`. It is reset
  // afterwards so that no later tap writes to a vector that no longer exists.
  AppHaptics::reset();
  AppHaptics::setSink([&](HapticFeedback f) { felt.push_back(f); });
  show(documentNote("https://files.example/board.png", "image/png", "A whiteboard."));
  t_.tap(find::byKey(ValueKey("original_image")));
  t_.pump();
  EXPECT_EQ(felt, std::vector<HapticFeedback>{HapticFeedback::lightImpact});
  AppHaptics::reset();
  // Full screen (over the page's navigator), with its close button, a pinch zooms the image.
  t_.pumpWidget(ProviderScope::withContainer(c_, Navigator({.initialRoute = [note] {
                  return std::make_shared<PageRoute>([note](BuildContext&) -> WidgetPtr { return TranscriptTab({.note = note}); });
                }})));
  t_.pump();
  t_.tap(find::byKey(ValueKey("original_image")));
  t_.pumpAndSettle();
  const auto viewer = find::byKey(ValueKey("full_screen_image_viewer"));
  ASSERT_EQ(t_.count(viewer), 1u);
  // The preview on the page below carries the same key, so the image is looked for inside the
  // viewer. Without that the test could read the props of the small one, which does not zoom.
  const auto image = find::descendant(viewer, find::byKey(ValueKey("original_image")));
  const std::string before = t_.nodeProps(image);
  // The viewer is told its size first, since nothing is laid out in a test. The pinch is then
  // centred at 195, 422, which is half of 390 by 844, with no shift, so doubling the scale is the
  // whole change.
  t_.reportLayout(find::descendant(viewer, find::byType<Container>()).first(), Size{390, 844});
  t_.sendEvent(find::descendant(viewer, find::byType<Container>()).first(), "scaleStart", R"({"x":195,"y":422})");
  t_.sendEvent(find::descendant(viewer, find::byType<Container>()).first(), "scaleUpdate",
               R"({"scale":2,"x":195,"y":422,"dx":0,"dy":0})");
  t_.pump();
  EXPECT_NE(t_.nodeProps(image), before);
  EXPECT_NE(t_.nodeProps(image).find("scale(2)"), std::string::npos) << t_.nodeProps(image);
  EXPECT_TRUE(t_.any(find::byKey(ValueKey("full_screen_image_close"))));
  Navigator::of(t_.element(viewer)).pop();
  t_.pumpAndSettle();

  show(documentNote(std::nullopt, "image/png", "A whiteboard."));  // upload unknown: the heading alone
  EXPECT_FALSE(shown("original_preview"));
  EXPECT_TRUE(t_.any(find::text("Extracted Text")));

  // A script address is not loaded, though the type says PDF. No web view is made and the failure
  // message appears at once, without waiting for a report from the device.
  show(documentNote("javascript:alert(1)", "application/pdf", "  "));  // never loaded in the web view
  EXPECT_FALSE(shown("pdf_viewer"));
  EXPECT_TRUE(t_.any(find::text("Failed to load PDF")));
  note->cancel();
  t_.pumpWidget(SizedBox::shrink());
  ui::setDefaultMessenger(nullptr);
}

}  // namespace
}  // namespace tess::app
