// The transcript tab on a live note: the actions a read-only viewer does not get, the plain
// view's time labels, search, and the segment played highlighted and seekable.
#include <any>
#include <optional>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/notes/transcript/speakers_page.hpp"
#include "tess/app/features/notes/transcript/transcript_editor.hpp"
#include "tess/app/features/notes/transcript/transcript_logic.hpp"
#include "tess/app/features/notes/transcript/transcript_player_bar.hpp"
#include "tess/app/features/notes/transcript/transcript_tab.hpp"
#include "tess/app/features/notes/transcript/note_search_bar.hpp"
#include "tess/app/features/notes/providers/find_in_note.hpp"
#include "tess/toolkit/input.hpp"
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
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/flags/flag_service.hpp"
#include "tess/app/core/note_models/note.hpp"

#include "flags_test_support.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;
using TranscriptJson = nlohmann::json;

// `count` segments of ten seconds, the speakers taking turns.
TranscriptJson tenSecondSegments(int count, bool speakers) {
  // Each segment starts at i * 10 and ends nine seconds later, so there is a one second gap before
  // the next. With i = 2 the result is 20 to 29 s with the text "Point number 2 of the plan.", and
  // the index in the text lets a test look for one segment.
  TranscriptJson out = TranscriptJson::array();
  for (int i = 0; i < count; ++i) {
    TranscriptJson s{{"start", i * 10.0}, {"end", i * 10.0 + 9}, {"text", "Point number " + std::to_string(i) + " of the plan."}};
    // Without speakers the key is left out altogether rather than set to null or an empty string.
    // With them, even indexes go to SPEAKER_00 and odd ones to SPEAKER_01.
    if (speakers) s["speaker"] = i % 2 ? "SPEAKER_01" : "SPEAKER_00";
    out.push_back(std::move(s));
  }
  return out;
}

// Bumped to build the tab again.
const StateProvider<int> tabBuilds([](Ref&) { return 0; }, {.name = "tabBuilds"});

// The fixture keeps one note, "notes/n1", in a fake document store and shows it in the real tab
// through the container c_. A test changes the stored note, the flags, or the playback position,
// pumps so that the change reaches the tab, and then looks at the built tree, the logged events,
// the recorded seeks or the calls to the fake back end. The tab is not mounted by the constructor:
// a test calls show() or pumps a tree of its own.
class TranscriptTabTest : public ::testing::Test {
 protected:
  // The order matters: the user and the note are in place before the note is subscribed to, and
  // the pump after each step lets the pending work run. The port gets its functions last, which is
  // early enough because no tab is mounted until the test itself mounts one.
  TranscriptTabTest() {
    auth_->setUser(cloud::User{.uid = "u1"});
    // The times are chosen for several tests at once. 9.6 s rounds up to 10 but is cut down to 9,
    // so the two views label the second segment differently. That segment lasts only from 9.6 to
    // 10, so a position of 9.7 falls in it. "Budget" stands in the first two texts in different
    // case, which gives the search two matches.
    TranscriptJson plain = TranscriptJson::array({TranscriptJson{{"start", 0.4}, {"end", 9}, {"text", "We open the budget review."}},
                              TranscriptJson{{"start", 9.6}, {"end", 10}, {"text", "Budget first."}},
                              TranscriptJson{{"start", 10.2}, {"end", 14}, {"text", "Then the launch."}}});
    TranscriptJson speakers = TranscriptJson::array();
    // The speaker segments are copies of the plain ones with a speaker added, the middle one by
    // the other speaker. "Speaker 2" is therefore on screen just when the speaker view is, and
    // many tests use it as the sign of that view.
    for (std::size_t i = 0; i < plain.size(); ++i) {
      TranscriptJson s = plain[i];
      s["speaker"] = i == 1 ? "SPEAKER_01" : "SPEAKER_00";
      speakers.push_back(s);
    }
    // Both outputs are present, so a plain show() opens the speaker view. A test that needs the
    // plain view calls dropSpeakers(), which takes the DIARIZATION entry out again.
    doc_ = TranscriptJson{{"user_id", "u1"},
                          {"state", "COMPLETED"},
                          {"title", "Review"},
                          {"input", {{"type", "audio_recording"}, {"local_path", "a.m4a"}, {"external_path", "https://files.example/a.m4a"}}},
                          {"outputs",
                           {{"TRANSCRIPT", {{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", plain}}}}},
                            {"DIARIZATION", {{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", speakers}}}}}}}};
    documents_->set("notes/n1", doc_).ignore();
    t_.pump();
    // The repository is read from the container when it is asked for and not stored here, so the
    // note depends on c_ staying alive for as long as it is subscribed. The destructor cancels the
    // note before it disposes the container for that reason.
    note_ = std::make_shared<SingleNote>(
        "n1", SingleNote::Dependencies{[this] { return c_.read(notesRepositoryProvider); },
                                       []() -> std::optional<std::string> { return "u1"; }});
    note_->subscribe();
    t_.pump();
    // The switches are loaded, as they are before any note page opens.
    c_.read(featureFlagCacheProvider);
    t_.pumpAndSettle();
    // The port reads position_ at the moment of the call. A test moves the playback by assigning
    // position_ and then calling tick_, since the assignment alone tells the tab nothing. The
    // player always claims to be playing.
    port_->positionSeconds = [this] { return position_; };
    port_->isPlaying = [] { return true; };
    // Seeks that start playing and seeks that only move the position go to separate lists, so a
    // test can tell a tap on a row (seeks_) from a requested time that leaves the player waiting
    // (parked_).
    port_->seekAndPlay = [this](double s) { seeks_.push_back(s); };
    port_->seek = [this](double s) { parked_.push_back(s); };
    // One listener is held at a time: a second listen() replaces the first, and the returned
    // function clears whichever is held. So tick_ is set while a tab listens and empty after it
    // stops, and a test may check it to learn whether the tab follows the player.
    port_->listen = [this](std::function<void()> changed) {
      tick_ = std::move(changed);
      return std::function<void()>([this] { tick_ = nullptr; });
    };
  }
  // The tab goes first, while the note and the container it uses still exist, and its removal also
  // ends its listening to the port. Then the subscription is cancelled, and the container, which
  // the note reads its repository from, is disposed last.
  ~TranscriptTabTest() override {
    t_.pumpWidget(SizedBox::shrink());
    note_->cancel();
    c_.dispose();
  }
  // Mounts a new tab in a page of its own navigator. The tweak runs at every build on fresh
  // arguments, so whatever it captures by reference must live as long as the tab can still be
  // built. Both parameters are remembered for dropSpeakers().
  void show(bool readOnly, std::function<void(TranscriptTab::Args&)> tweak = {}) {
    lastReadOnly_ = readOnly;
    lastTweak_ = tweak;
    // The empty widget takes the former tab down first, so the next one starts with new state
    // instead of inheriting it. It also lets the former tab stop listening before the new one
    // starts; the other way round, its cancel would clear the new tab's tick_.
    t_.pumpWidget(SizedBox::shrink());
    t_.pumpWidget(ProviderScope::withContainer(c_, Navigator({.initialRoute = [this, readOnly, tweak] {
                                                   return std::make_shared<PageRoute>([this, readOnly, tweak](BuildContext&) -> WidgetPtr {
                                                     return Consumer([this, readOnly, tweak](BuildContext&, WidgetRef& ref,
                                                                                             const WidgetPtr&) -> WidgetPtr {
                                                       // Watching the counter ties this builder to
                                                       // rebuild(): a new count runs the builder again
                                                       // under the same page, so the tab gets new arguments
                                                       // but keeps its state. show() in contrast throws the
                                                       // state away.
                                                       ref.watch(tabBuilds);
                                                       TranscriptTab::Args a{.note = note_, .readOnly = readOnly, .playback = port_};
                                                       if (tweak) tweak(a);
                                                       return TranscriptTab(std::move(a));
                                                     });
                                                   });
                                                 }})));
    t_.pump();
  }
  // The tab built again as the note page does on each snapshot of the note (its state kept).
  void rebuild() {
    // Adding one gives a value different from the last, so the watcher in show() has a change to
    // react to. A tree that a test pumped without show() does not watch this counter and is not
    // rebuilt by it.
    auto& builds = c_.read(tabBuilds.notifier());
    builds.setState(builds.state() + 1);
    t_.pump();
  }
  // Replaces the note's outputs: a transcript (in `language`, with `translated` segments when
  // given) and, with `speakers`, the same segments by speaker.
  void writeNote(const TranscriptJson& segments, bool speakers, const std::string& language = "en", const TranscriptJson& translated = nullptr) {
    // Builds a whole new note and stores it in place of the old one, so the outputs given before
    // are gone, a translation included. The mounted tab is left as it is; tests that want a tab
    // with fresh state call show() afterwards.
    TranscriptJson transcript{{"language", language}, {"segments", segments}};
    // The default argument nullptr becomes a JSON null, which stands for no translation. An empty
    // array is not null and would be stored as a translation without segments. The translated
    // language is always "es", and only the plain transcript can get a translation here.
    if (!translated.is_null()) {
      transcript["translated_segments"] = translated;
      transcript["translated_language"] = "es";
    }
    TranscriptJson outputs{{"TRANSCRIPT", {{"state", "COMPLETED"}, {"data", transcript}}},
                 {"SUMMARY", {{"state", "COMPLETED"}, {"data", {{"content", "The plan."}}}}}};
    // The speaker output takes the same segments unchanged, so the caller has to pass segments
    // that already carry a speaker, such as those of tenSecondSegments(n, true).
    if (speakers) outputs["DIARIZATION"] = {{"state", "COMPLETED"}, {"data", {{"language", language}, {"segments", segments}}}};
    doc_ = TranscriptJson{{"user_id", "u1"},
                          {"state", "COMPLETED"},
                          {"title", "Review"},
                          {"input", {{"type", "audio_recording"}, {"local_path", "a.m4a"}, {"external_path", "https://files.example/a.m4a"}}},
                          {"outputs", outputs}};
    documents_->set("notes/n1", doc_).ignore();
    t_.pump();
  }
  // The same note without its speakers, shown again as before: the tab shows the plain transcript.
  void dropSpeakers() {
    // Works on doc_, which holds what the constructor, writeNote() or a test put there, and stores
    // it whole. A change made with documents_->update() is not in doc_, so it is lost here: tests
    // call dropSpeakers() first and update the note afterwards.
    doc_["outputs"].erase("DIARIZATION");
    documents_->set("notes/n1", doc_).ignore();
    t_.pump();
    // The tab is mounted anew with the last arguments, so the tweak of the last show(), such as a
    // footer or a share callback, applies to the plain view as well. The state the tab had is
    // gone.
    show(lastReadOnly_, lastTweak_);
  }
  bool lastReadOnly_ = false;
  std::function<void(TranscriptTab::Args&)> lastTweak_;
  // The page's report of every row the list has built, each `height` high.
  void layOutRows(double height) {
    // 80 is above the longest list used here, which has 62 items: 60 segments, the actions and the
    // end. The list builds only part of a long transcript, so items without a widget are passed
    // over instead of failing the lookup.
    for (int k = 0; k < 80; ++k) {
      const auto row = find::byKey(ValueKey("transcript_item_" + std::to_string(k)));
      if (t_.any(row)) t_.reportLayout(row, Size{390, height});
    }
  }
  // Gives the parameters of the first event with this name, or null when none was logged, so
  // callers assert the pointer before they use it. An older event hides a later one of the same
  // name, which is why some tests clear logged_ first. The pointer should not be kept across a
  // change of logged_.
  const nlohmann::ordered_json* logged(const std::string& name) const {
    for (const auto& e : logged_)
      if (e.name() == name) return &e.parametersOrEmpty();
    return nullptr;
  }

  WidgetTester t_;
  TranscriptJson doc_;  // the note as last stored
  std::shared_ptr<cloud::FakeDocumentStore> documents_ = std::make_shared<cloud::FakeDocumentStore>();
  std::shared_ptr<cloud::FakeAuth> auth_ = std::make_shared<cloud::FakeAuth>();
  std::shared_ptr<cloud::FakeFunctions> functions_ = std::make_shared<cloud::FakeFunctions>();
  std::shared_ptr<testing::FakeFlags> flags_ =
      std::make_shared<testing::FakeFlags>(std::set<std::string>{"speaker_diarization_enabled"});
  std::vector<std::string> events_;
  // The fakes are declared above the container because members are built in the order of their
  // declaration and the overrides copy these pointers. The lambdas capture this and use members
  // declared further down, so they must not be called until the fixture is fully built.
  ProviderContainer c_{std::vector<Override>{
      firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth_)),
      sharedPrefsServiceProvider.overrideWithValue(
          std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current())),
      notesDocumentStoreProvider.overrideWithValue(std::static_pointer_cast<cloud::DocumentStore>(documents_)),
      callableFunctionsProvider.overrideWithValue(std::static_pointer_cast<cloud::Functions>(functions_)),
      transcriptEventSinkProvider.overrideWithValue(
          std::function<void(const LoggingEvent&)>([this](const LoggingEvent& e) {
            // The same event is kept twice: events_ has the names alone, for comparing a whole
            // sequence at once, and logged_ has the events with their parameters. A test that
            // clears one does not clear the other.
            events_.push_back(e.name());
            logged_.push_back(e);
          })),
      flagAnalyticsServiceProvider.overrideWithValue(std::static_pointer_cast<FlagAnalyticsService>(flags_)),
      noteOriginalHeadRequestProvider.overrideWithValue(OriginalHeadRequest([this](std::string url, std::chrono::milliseconds) {
        // An address without an entry answers 200, so a recording counts as reachable unless a
        // test gives its address another status, as the meeting test does with 404.
        const auto it = headStatus_.find(url);
        return Future<int>::value(it == headStatus_.end() ? 200 : it->second);
      })),
      transcriptNavigationProvider.overrideWithValue(TranscriptNavigation{
          [this](BuildContext&, const std::string& route, const std::string&, std::any extra) {
            // No page is opened: the arguments for the editor are kept and the navigation
            // completes at once with an empty result. The cast throws std::bad_any_cast if the tab
            // passes another type for this route, so such a change shows up as a failure. Other
            // routes leave editor_ alone.
            if (route == "transcript-editor") editor_ = std::any_cast<TranscriptEditorArgs>(extra);
            return Future<std::any>::value(std::any());
          }}),
  }};
  std::vector<LoggingEvent> logged_;
  std::map<std::string, int> headStatus_;  // the status a HEAD of each address answers (else 200)
  std::optional<TranscriptEditorArgs> editor_;  // the arguments of the editor last opened
  std::shared_ptr<SingleNote> note_;
  std::shared_ptr<TranscriptPlaybackPort> port_ = std::make_shared<TranscriptPlaybackPort>();
  double position_ = 0;
  std::vector<double> seeks_;
  std::vector<double> parked_;
  // The tab's callback for changes of the player, empty while nothing listens. Calling it then
  // throws std::bad_function_call, so a test needs a mounted tab that listens before it calls
  // this.
  std::function<void()> tick_;
};

TEST_F(TranscriptTabTest, ReadOnlyViewersGetNoEditingActionsAndThePlainViewLabelsTenSecondSpans) {
  show(true);
  // Seeing the second speaker proves that the speaker view is up, so the absent actions below are
  // missing from a filled tab and not from an empty one.
  EXPECT_TRUE(t_.any(find::text("Speaker 2")));
  const auto pencils = [this] { return t_.count(find::byIcon(IconData{"assets/icons/phosphor/regular/pencil-simple.svg"})); };
  for (const char* action : {"Manage Speakers", "Edit", "Translate transcript"})
    EXPECT_FALSE(t_.any(find::text(action))) << action;
  EXPECT_EQ(pencils(), 0u) << "a speaker the viewer cannot rename shows no pencil";
  show(false);
  for (const char* action : {"Manage Speakers", "Review, edit, or hide speakers", "Translate transcript"})
    EXPECT_TRUE(t_.any(find::text(action))) << action;
  // The speakers go 1, 2, 1, so the count of three shows that each row has its own pencil, though
  // there are only two different speakers.
  EXPECT_EQ(pencils(), 3u) << "one per segment's speaker";

  dropSpeakers();
  EXPECT_FALSE(t_.any(find::text("Speaker 1")));
  // 0.4 s and 9.6 s (rounded to 10) start buckets; 10.2 s shares the second.
  EXPECT_EQ(t_.count(find::text("00:00")), 1u);
  // The label is the rounded time, "00:10" for 9.6 s, and it appears once although two segments
  // belong to it: 10.2 s falls in the span that the second segment has already opened. The first
  // label stands for 0.4 s in the same way.
  EXPECT_EQ(t_.count(find::text("00:10")), 1u);
}

// The speaker view stands on its own, its actions one block above the text (share, translate,
// manage speakers), with no switch to the plain view; the page's footer (the example note's call
// to make a first note) stands under the transcript in either view.
TEST_F(TranscriptTabTest, TheSpeakerViewsActionsAndThePagesFooterUnderEitherView) {
  show(false, [](TranscriptTab::Args& a) { a.footer = Text("Make a note of your own"); });
  ASSERT_TRUE(t_.any(find::text("Speaker 2")));
  // The labels are matched whole: "Speakers" and "Edit" must be absent even though "Manage
  // Speakers" and "Review, edit, or hide speakers" are shown.
  for (const char* gone : {"Transcript", "Speakers", "Search", "Edit"}) EXPECT_FALSE(t_.any(find::text(gone))) << gone;
  const std::string tree = t_.renderTree();
  const auto at = [&tree](const char* text) { return tree.find(text); };
  // A text that is not found has the position npos, the largest value there is, and so compares as
  // the last one. With Manage Speakers known to be present, a missing "Share/Export" or "Translate
  // transcript" fails the comparisons below instead of passing them.
  ASSERT_NE(at("Manage Speakers"), std::string::npos);
  EXPECT_LT(at("Share/Export"), at("Translate transcript"));
  EXPECT_LT(at("Translate transcript"), at("Manage Speakers"));
  EXPECT_LT(at("Manage Speakers"), at("Review, edit, or hide speakers"));
  EXPECT_TRUE(t_.any(find::descendant(find::byKey(ValueKey("transcript_top_actions")), find::text("Manage Speakers"))));
  EXPECT_TRUE(t_.any(find::text("Make a note of your own")));
  EXPECT_LT(at("Then the launch."), at("Make a note of your own")) << "under the last line";
  dropSpeakers();
  EXPECT_FALSE(t_.any(find::text("Speaker 2")));
  EXPECT_TRUE(t_.any(find::text("Make a note of your own")));
}

// A translation that reaches the note from elsewhere is shown, even after the user chose the
// original; a note that already held one keeps the user's choice.
TEST_F(TranscriptTabTest, ATranslationArrivingFromElsewhereIsShown) {
  writeNote(tenSecondSegments(2, false), false);
  show(false);
  // The user's choice of the original is recorded before there is any translation. The arrival
  // further down has to override this choice, so without this line the test would only show the
  // tab's default.
  setShowsTranslation(c_, "n1", false, false);
  t_.pump();
  ASSERT_TRUE(t_.any(find::text("Point number 0 of the plan.")));
  documents_->update("notes/n1", TranscriptJson{{"outputs.TRANSCRIPT.data.translated_language", "es"},
                                                {"outputs.TRANSCRIPT.data.translated_segments",
                                                 TranscriptJson::array({TranscriptJson{{"start", 0}, {"end", 9}, {"text", "Punto uno."}},
                                                                        TranscriptJson{{"start", 10}, {"end", 19}, {"text", "Punto dos."}}})}})
      .ignore();
  t_.pump();
  // The store's change reaches the note with the pump, and then the tab is built again with its
  // state kept, as its page would do. show() would not do here: a fresh tab has not seen the note
  // without a translation, so it could not tell that one has arrived.
  rebuild();
  t_.pump();
  EXPECT_TRUE(t_.any(find::text("Punto uno."))) << "the arriving translation is shown";
  // Back to the original by the switch: a later build keeps it.
  t_.tap(find::text("Show Original"));
  t_.pump();
  // A new title makes a new snapshot of a note that already holds the translation. Nothing has
  // arrived this time, so the choice made with "Show Original" must outlast both the snapshot and
  // the build.
  documents_->update("notes/n1", TranscriptJson{{"title", "Review again"}}).ignore();
  t_.pump();
  rebuild();
  t_.pump();
  EXPECT_TRUE(t_.any(find::text("Point number 0 of the plan.")));
}

TEST_F(TranscriptTabTest, SpeakersAndTranslationFollowTheirSwitchesAndTheInput) {
  // The first three flags of a case are the conditions and the last two are what the tab should
  // then show. In the second case the speaker flag is off, so the plain view appears, yet
  // translation is still offered; in the last one the speaker view stays and only the translate
  // row goes.
  struct Case {
    const char* name;
    bool speakerFlag;
    bool translationFlag;
    bool fetchableAudio;
    bool speakers;
    bool translate;
  };
  for (const Case& c : std::vector<Case>{{"all on", true, true, true, true, true},
                                         {"speaker separation switched off", false, true, true, false, true},
                                         {"audio only on this device", true, true, false, false, true},
                                         {"translation switched off", true, false, true, true, false}}) {
    SCOPED_TRACE(c.name);
    // The two switches are stored differently, one as a flag value and the other as a payload.
    // Changing the fake alone has no effect on the tab, which goes by the cache, so the cache is
    // refreshed before the note is shown.
    flags_->values["speaker_diarization_enabled"] = c.speakerFlag;
    flags_->payloads["transcript_translation_store"] = c.translationFlag;
    c_.read(featureFlagCacheProvider.notifier()).refreshFromLoadedFlags().ignore();
    t_.pump();
    TranscriptJson input{{"type", "audio_recording"}, {"local_path", "a.m4a"}};
    // Without external_path the audio exists only under its local path. The speaker output is
    // still in the note, so the third case shows that the input alone can keep the speaker view
    // away.
    if (c.fetchableAudio) input["external_path"] = "https://files.example/a.m4a";
    TranscriptJson segments = TranscriptJson::array({TranscriptJson{{"start", 0}, {"end", 5}, {"text", "We open the review."}, {"speaker", "SPEAKER_00"}},
                                                     TranscriptJson{{"start", 5}, {"end", 9}, {"text", "Budget first."}, {"speaker", "SPEAKER_01"}}});
    // The note is written straight to the store and doc_ keeps the older one, so dropSpeakers()
    // would bring that older note back if it were called in this test. Both outputs are present in
    // every case, which leaves the switches and the input to decide.
    documents_
        ->set("notes/n1", TranscriptJson{{"user_id", "u1"},
                                         {"state", "COMPLETED"},
                                         {"title", "Review"},
                                         {"input", input},
                                         {"outputs",
                                          {{"TRANSCRIPT", {{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", segments}}}}},
                                           {"DIARIZATION", {{"state", "COMPLETED"}, {"data", {{"language", "en"}, {"segments", segments}}}}}}}})
        .ignore();
    t_.pump();
    show(false);
    EXPECT_EQ(t_.any(find::text("Speaker 2")), c.speakers);
    EXPECT_EQ(t_.any(find::text("Manage Speakers")), c.speakers);
    EXPECT_EQ(t_.any(find::text("Translate transcript")), c.translate);
  }
}

TEST_F(TranscriptTabTest, APlainTranscriptThatNeedsNoScrollingCountsAsReadOnce) {
  // Counts over all events since the fixture was built, because events_ is not cleared in this
  // test. That is what makes the last check mean once in all and not once per step.
  const auto reads = [this] { return std::count(events_.begin(), events_.end(), "note_detail_transcript_read_completed"); };
  show(false);
  EXPECT_EQ(reads(), 0) << "the speaker view does not count";
  dropSpeakers();
  t_.pump();
  EXPECT_EQ(reads(), 1);
  // Reports a list scrolled to 950 of at most 1000, close to its end, which is where a long
  // transcript would count as read. The note has been counted already, so the number stays at one.
  t_.scrollTo(find::byKey(ValueKey("transcript_list")), 950, 1000);
  t_.pump();
  EXPECT_EQ(reads(), 1) << "once per note";
}

// The bar the note page shows in place of its app bar drives the search the tab marks.
TEST_F(TranscriptTabTest, SearchCountsMatchesAcrossSegments) {
  // The bar and the tab are given no link to each other here. They share the container and the
  // note id "n1", through which the search entered in the bar reaches the tab. show() is not used
  // because it mounts the tab alone.
  t_.pumpWidget(ProviderScope::withContainer(c_, Navigator({.initialRoute = [this] {
                  return std::make_shared<PageRoute>([this](BuildContext&) -> WidgetPtr {
                    return Column({.children = {TranscriptSearchBar("n1"),
                                                Expanded(TranscriptTab({.note = note_, .playback = port_}))}});
                  });
                }})));
  t_.pump();
  c_.read(transcriptSearchControllerProvider)->enterSearchMode("n1");
  t_.pump();
  // Capital letters still have to match "We open the budget review." and "Budget first.", one
  // match in each of two segments. The matches are not there right after typing, which is why the
  // bar first says that there are no results.
  t_.enterText(find::byType<TextField>(), "BUDGET");
  EXPECT_TRUE(t_.any(find::text("No results")));
  EXPECT_FALSE(t_.any(find::byKey(ValueKey("transcript_search_next")))) << "no buttons before there are matches";
  // The search waits for a pause in the typing, and 350 ms is long enough for it to have run. The
  // first match is then the current one, so one press of next leads to "2 of 2".
  t_.pump(std::chrono::milliseconds(350));
  EXPECT_TRUE(t_.any(find::text("1 of 2")));
  t_.tap(find::byKey(ValueKey("transcript_search_next")));
  t_.pump();
  EXPECT_TRUE(t_.any(find::text("2 of 2")));
  // The search key only ends the editing.
  t_.submitText(find::byType<TextField>());
  t_.pump();
  EXPECT_TRUE(t_.any(find::text("2 of 2")));
  t_.tap(find::byKey(ValueKey("transcript_search_close")));
  t_.pump();
  // The event for a transcript that was read is not part of the search, so it is taken out before
  // the exact comparison. What is left must be one navigation and one close: neither typing nor
  // the search key logs anything.
  std::erase(events_, "note_detail_transcript_read_completed");
  EXPECT_EQ(events_, (std::vector<std::string>{"transcript_search_navigated", "transcript_search_closed"}));
  EXPECT_FALSE(c_.read(transcriptSearchControllerProvider)->state().isSearchMode);
}

TEST_F(TranscriptTabTest, TheSegmentPlayedIsHighlightedAndATapSeeksToItsStart) {
  show(false);
  const auto rowProps = [this](int i) { return t_.nodeProps(find::byKey(ValueKey("transcript_segment_" + std::to_string(i)))); };
  // The properties of a node come as one string, so comparing it before and after catches any
  // change in how the row looks without naming the colour. Both strings have to be taken before
  // the position moves.
  const std::string idle0 = rowProps(0), idle1 = rowProps(1);
  // 9.7 s lies between 9.6 and 10, inside the second segment. The tab learns of it only through
  // tick_, and the assert before that call keeps an empty function from being called.
  position_ = 9.7;
  ASSERT_TRUE(tick_);
  tick_();
  t_.pump();
  EXPECT_NE(rowProps(1), idle1);  // the played row takes its tint
  EXPECT_EQ(rowProps(0), idle0);

  // The tap lands on the text of the third segment, and the seek goes to the exact start of 10.2
  // s, not to a rounded label time.
  t_.tap(find::text("Then the launch."));
  ASSERT_EQ(seeks_, std::vector<double>({10.2}));
  // The seek pauses following the position for a moment.
  EXPECT_TRUE(transcriptAutoFollowPause().isSuppressed());
}

// A row's time label plays from its segment's start in both views, logged apart from a tap on
// the text; the plain view draws the played line itself in the accent colour.
TEST_F(TranscriptTabTest, ATimeLabelPlaysFromItsSegmentAndThePlayedLineTakesTheAccent) {
  // Joins surface and trigger of each seek in the order they were logged, such as
  // "diarization/timestamp". One comparison then covers the view, the part of the row that was
  // tapped and the order.
  const auto triggers = [this] {
    std::vector<std::string> out;
    for (const auto& e : logged_)
      if (e.name() == "transcript_playback_seek_from_tap")
        out.push_back(e.parametersOrEmpty()["surface"].get<std::string>() + "/" +
                      e.parametersOrEmpty()["trigger"].get<std::string>());
    return out;
  };
  show(false);
  // The note page's player bar stands expanded: a tap on a row above it collapses it as well.
  const auto bar = transcriptPlayerSizeProvider({"n1", "transcript"});
  auto shown = c_.listen(bar, [](const PlayerSize*, const PlayerSize&) {});  // as the bar watches it
  c_.read(bar.notifier()).setState(PlayerSize::expanded);
  // The speaker view cuts the start of 9.6 s down to "00:09", while the plain view rounds the same
  // start to "00:10". This label therefore exists only here and belongs to the second row.
  t_.tap(find::text("00:09"));  // the speaker view labels every row
  EXPECT_EQ(c_.read(bar), PlayerSize::collapsed);
  t_.tap(find::byKey(ValueKey("segment_time_2")));
  EXPECT_EQ(seeks_, (std::vector<double>{9.6, 10.2}));
  dropSpeakers();
  // The label reads ten seconds but belongs to the segment that starts at 9.6 s, so the seek goes
  // to 9.6. The tap on the text of the same line gives the same time again, and only the logged
  // trigger tells the two apart.
  t_.tap(find::text("00:10"));
  t_.tap(find::text("Budget first."));
  EXPECT_EQ(seeks_, (std::vector<double>{9.6, 10.2, 9.6, 9.6}));
  EXPECT_EQ(triggers(), (std::vector<std::string>{"diarization/timestamp", "diarization/timestamp", "transcript/timestamp",
                                                  "transcript/text"}));

  const std::string idle = t_.nodeProps(find::text("Budget first."));
  position_ = 9.7;
  tick_();
  t_.pump();
  EXPECT_NE(t_.nodeProps(find::text("Budget first.")), idle) << "the played line changes colour";
}

// The list's requested offset (none until the tab scrolls it).
std::optional<double> listOffset(WidgetTester& t) {
  // The properties are parsed as JSON, and "offset" is absent until there is a scroll position to
  // report. Returning no value keeps that case apart from an offset of 0, which is the top of the
  // list.
  const auto props = TranscriptJson::parse(t.nodeProps(find::byKey(ValueKey("transcript_speaker_list")).last()));
  return props.contains("offset") ? std::optional<double>(props["offset"].get<double>()) : std::nullopt;
}

TEST_F(TranscriptTabTest, PlaybackIsFollowedUntilTheUserScrollsOrSwitchesFollowingOff) {
  // The pause is not held in the container, so it outlives a fixture and a tap in an earlier test
  // could still be pausing here. Setting it as if it had begun two seconds ago makes it count as
  // over.
  transcriptAutoFollowPause().suppress(AutoFollowPause::Clock::now() - std::chrono::seconds(2));
  show(false);
  const auto list = find::byKey(ValueKey("transcript_speaker_list")).last();
  // A tall list: five items (the actions, three rows, the end) of a thousand points each.
  layOutRows(1000);
  // The arguments are the offset, the largest offset and the height of the list. Five items of
  // 1000 and 52 of padding make 5052, less the visible 200 gives 4852.
  t_.scrollTo(list, 0, 4852, 200);
  // 10.5 s lies in the third segment, which is item 3 because the actions are item 0. Above it are
  // 4 of padding and three items of 1000, and 30 % of the visible 200 is 60, so the list is asked
  // to go to 2944.
  position_ = 10.5;
  tick_();
  t_.pump();
  const auto followed = listOffset(t_);
  ASSERT_TRUE(followed) << "the third segment is scrolled into view";
  EXPECT_EQ(*followed, 4 + 3000 - 60) << "its top 30 % down";

  // The user's own scroll pauses following; a scroll made by code does not.
  t_.scrollTo(list, *followed, 4852, 200);
  EXPECT_FALSE(transcriptAutoFollowPause().isSuppressed());
  // The user's scroll leaves the list at 40, far from the 2944 that was followed. From here on 40
  // is the value that shows that nobody but the user has moved the list.
  t_.userScroll(list, 40, 4852, 200);
  EXPECT_TRUE(transcriptAutoFollowPause().isSuppressed());
  const auto before = listOffset(t_);
  // 1 s is in the first segment, so without the pause the tab would have a different row to scroll
  // to. The unchanged offset is thus due to the pause and not to a position that needs no scroll.
  position_ = 1;
  tick_();
  t_.pump();
  EXPECT_EQ(listOffset(t_), before) << "no scroll back to the first segment while paused";

  // Following switched off in the player's settings: no scroll once the pause is over either.
  transcriptAutoFollowPause().suppress(AutoFollowPause::Clock::now() - std::chrono::seconds(2));
  // The pause has just been set to be over, so the setting is the only thing left that can stop
  // the following. The settings are replaced whole: the fields not named here get their defaults.
  c_.read(transcriptPlaybackSettingsProvider.notifier()).setState({.autoScrollEnabled = false});
  t_.pump();
  // This is the second segment, item 2. If it were followed, the list would go to 4 + 2000 - 60 =
  // 1944 instead of staying at the user's 40.
  position_ = 9.7;
  tick_();
  t_.pump();
  EXPECT_EQ(listOffset(t_), 40);
}

TEST_F(TranscriptTabTest, ThePlayerSettingsHideTheHighlightAndTheTimeLabels) {
  show(false);
  const auto rowProps = [this](int i) { return t_.nodeProps(find::byKey(ValueKey("transcript_segment_" + std::to_string(i)))); };
  const std::string idle = rowProps(1);
  // Both settings are switched off in one call because setState replaces the whole value; a second
  // call naming only one field would put the other back to its default.
  c_.read(transcriptPlaybackSettingsProvider.notifier()).setState({.highlightEnabled = false, .showTimestamps = false});
  position_ = 9.7;
  tick_();
  t_.pump();
  EXPECT_EQ(rowProps(1), idle) << "no tint on the played row";
  dropSpeakers();
  c_.read(transcriptPlaybackSettingsProvider.notifier()).setState({.highlightEnabled = false, .showTimestamps = false});
  t_.pump();
  EXPECT_FALSE(t_.any(find::text("00:00")));
  // An empty value restores every default, and the labels must come back in the mounted tab. This
  // shows that "00:00" was missing because of the setting and not because the note has no such
  // label.
  c_.read(transcriptPlaybackSettingsProvider.notifier()).setState({});
  t_.pump();
  EXPECT_TRUE(t_.any(find::text("00:00")));
}

TEST_F(TranscriptTabTest, TranslatingThePlainTranscriptAsksTheBackEndAndSwitchesTheViewOnSuccess) {
  // The fake writes the translation into the note before it answers, so when the success reaches
  // the tab the note already holds the Spanish text. Only one segment is translated, which is
  // enough for telling the views apart.
  functions_->on("translateTranscript", [this](const nlohmann::ordered_json&) {
    documents_->update("notes/n1", TranscriptJson{{"outputs.TRANSCRIPT.data.translated_language", "es"},
                                        {"outputs.TRANSCRIPT.data.translated_segments",
                                         TranscriptJson::array({TranscriptJson{{"start", 0.4}, {"end", 9}, {"text", "Abrimos el presupuesto."}}})}})
        .ignore();
    return nlohmann::ordered_json{{"success", true}};
  });
  show(false);
  dropSpeakers();
  t_.tap(find::text("Translate transcript"));
  t_.pumpAndSettle();
  ASSERT_TRUE(t_.any(find::text("Translate Transcript")));
  // Nothing is chosen yet: the confirm button does nothing.
  t_.tap(find::byKey(ValueKey("translate_sheet_confirm")));
  t_.pump();
  EXPECT_TRUE(functions_->calls().empty());
  // The spaces around the word and the small first letter must not keep the search from finding
  // "Spanish" in the label of the language.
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
  // The event list is compared whole, so the press is logged once. The first press of the confirm
  // button, with no language chosen, left no event and no call behind.
  EXPECT_EQ(events_, std::vector<std::string>{"note_detail_action_translate_transcript"});
  EXPECT_FALSE(t_.any(find::text("Translate Transcript"))) << "the sheet closed";
  EXPECT_TRUE(t_.any(find::text("Abrimos el presupuesto.")));
  EXPECT_TRUE(t_.any(find::text("Show Original")));
  EXPECT_FALSE(t_.any(find::text("Translate transcript"))) << "a translation on record: the switch instead";
  t_.tap(find::text("Show Original"));
  t_.pump();
  EXPECT_TRUE(t_.any(find::text("We open the budget review.")));
}

// The back end answers a translation once it has taken it, and the note gets it slice by slice: the
// tab shows the part that has come with a sign that the rest is coming, and the translation counts
// as running until the note holds it whole.
TEST_F(TranscriptTabTest, ATranslationArrivingInSlicesShowsItsPartAndASignForTheRest) {
  writeNote(tenSecondSegments(6, false), false);
  // Gives an update that touches only the progress field. The key is a dotted path into the note,
  // so the transcript and the fields beside it stay as they are. The first slice further down
  // starts from such an update and adds its segments.
  auto progress = [](const char* state) {
    return TranscriptJson{{"outputs.TRANSCRIPT.data.translation_progress", {{"language", "es"}, {"state", state}}}};
  };
  functions_->on("translateTranscript", [this, progress](const nlohmann::ordered_json&) {
    documents_->update("notes/n1", progress("PROCESSING")).ignore();
    return nlohmann::ordered_json{{"success", true}};
  });
  // Makes the first `count` translated segments with the times of the originals, so spanish(2) is
  // a part that matches segments 0 and 1 and spanish(6) is the whole transcript.
  auto spanish = [](int count) {
    TranscriptJson out = TranscriptJson::array();
    for (int i = 0; i < count; ++i)
      out.push_back({{"start", i * 10.0}, {"end", i * 10.0 + 9}, {"text", "Punto " + std::to_string(i) + " del plan."}});
    return out;
  };
  show(false);
  t_.tap(find::text("Translate transcript"));
  t_.pumpAndSettle();
  t_.enterText(find::byKey(ValueKey("translate_language_search")), "span");
  t_.pump();
  t_.tap(find::text("Espa\u00f1ol (Spanish)"));
  t_.pump();
  t_.tap(find::byKey(ValueKey("translate_sheet_confirm")));
  // Time is moved on in ten steps of 100 ms because the translation is meant to be still running
  // afterwards. The back end has accepted the request by then, but the note holds nothing more
  // than the progress mark.
  for (int i = 0; i < 10; ++i) t_.pump(Duration(std::chrono::milliseconds(100)));
  ASSERT_EQ(functions_->calls().size(), 1u);
  // Taken, nothing translated yet: the original, and the row says it is being translated.
  EXPECT_TRUE(c_.read(transcriptTranslationStateProvider).running("n1", false)) << "running until the note holds it";
  EXPECT_TRUE(t_.any(find::text("Point number 0 of the plan.")));
  EXPECT_TRUE(t_.any(find::descendant(find::byKey(ValueKey("transcript_translate_row")), find::text("Translating..."))));

  // The first slice: its segments, in Spanish, and the sign for the rest in place of the others.
  TranscriptJson first = progress("PROCESSING");
  // The progress, the language and the two segments go into one update, so the tab never gets a
  // part of the translation without the mark that more is coming.
  first["outputs.TRANSCRIPT.data.translated_language"] = "es";
  first["outputs.TRANSCRIPT.data.translated_segments"] = spanish(2);
  documents_->update("notes/n1", first).ignore();
  for (int i = 0; i < 5; ++i) t_.pump(Duration(std::chrono::milliseconds(100)));
  EXPECT_TRUE(t_.any(find::text("Punto 0 del plan.")));
  EXPECT_TRUE(t_.any(find::text("Punto 1 del plan.")));
  EXPECT_FALSE(t_.any(find::text("Point number 0 of the plan.")));
  // Segment 4 has no translation yet, but its original is not shown in the gap. The tab does not
  // mix the languages: the pending sign stands for everything after the last translated segment.
  EXPECT_FALSE(t_.any(find::text("Point number 4 of the plan.")));
  EXPECT_TRUE(t_.any(find::text("Show Original")));
  const auto pending = find::byKey(ValueKey("transcript_translation_pending"));
  ASSERT_TRUE(t_.any(pending)) << "a sign that the rest is still coming";
  EXPECT_TRUE(t_.any(find::descendant(pending, find::text("Translating..."))));
  const auto arriving = find::byKey(ValueKey("transcript_translation_arriving"));
  EXPECT_TRUE(t_.any(find::descendant(arriving, find::text("Translating...")))) << "and above the text";
  EXPECT_TRUE(c_.read(transcriptTranslationStateProvider).running("n1", false));

  // The last slice: the whole translation, no sign, and the translation no longer running.
  documents_->update("notes/n1", TranscriptJson{{"outputs.TRANSCRIPT.data.translated_segments", spanish(6)},
                                                {"outputs.TRANSCRIPT.data.translation_progress", cloud::deleteField()}})
      .ignore();
  for (int i = 0; i < 5; ++i) t_.pump(Duration(std::chrono::milliseconds(100)));
  // Segment 2 was not in the first slice, so its text proves that the full set has replaced the
  // part. The same update deleted the progress field, and with it the two signs and the running
  // state go.
  EXPECT_TRUE(t_.any(find::text("Punto 2 del plan.")));
  EXPECT_FALSE(t_.any(pending));
  EXPECT_FALSE(t_.any(arriving));
  EXPECT_FALSE(c_.read(transcriptTranslationStateProvider).running("n1", false));
  EXPECT_TRUE(c_.read(transcriptTranslationStateProvider).showsTranslation("n1", false));
}

// A translation that stops part way: the note says so, the tab goes back to the original and the
// translation no longer runs.
TEST_F(TranscriptTabTest, ATranslationThatStopsPartWayEndsAsFailed) {
  // The back end takes the request and answers with success, leaving only a progress mark in the
  // note. A failure after that can be seen only in the note, which is the path this test is about.
  functions_->on("translateTranscript", [this](const nlohmann::ordered_json&) {
    documents_->update("notes/n1", TranscriptJson{{"outputs.TRANSCRIPT.data.translation_progress", {{"language", "es"}, {"state", "PROCESSING"}}}})
        .ignore();
    return nlohmann::ordered_json{{"success", true}};
  });
  show(false);
  dropSpeakers();
  TranslationRequest r{.noteId = "n1", .language = "es", .error = "Failed to translate transcript", .inProgress = "busy"};
  // The translation is started directly, without the sheet, since the choice of a language plays
  // no part here. The mounted tab is still needed for the checks on what is shown.
  startTranslation(c_, r);
  for (int i = 0; i < 5; ++i) t_.pump(Duration(std::chrono::milliseconds(100)));
  EXPECT_TRUE(c_.read(transcriptTranslationStateProvider).running("n1", false));
  documents_->update("notes/n1", TranscriptJson{{"outputs.TRANSCRIPT.data.translation_progress", {{"language", "es"}, {"state", "ERROR"}}}})
      .ignore();
  for (int i = 0; i < 5; ++i) t_.pump(Duration(std::chrono::milliseconds(100)));
  EXPECT_FALSE(c_.read(transcriptTranslationStateProvider).running("n1", false));
  EXPECT_FALSE(t_.any(find::byKey(ValueKey("transcript_translation_pending"))));
  // No slice ever came, so the original text is what the tab has to return to, and the translate
  // row is offered again so that the user can start over.
  EXPECT_TRUE(t_.any(find::text("We open the budget review.")));
  EXPECT_TRUE(t_.any(find::text("Translate transcript")));
}

// From the tab's own translate row, "Include Summary" starts the transcript's translation first,
// from the transcript's language, and then changes the note's language.
TEST_F(TranscriptTabTest, TheTabsTranslationWithTheSummaryStartsTheTranscriptFirst) {
  // The fake answers both calls with success and does not touch the note, so the test sees only
  // which calls are made and in what order, not their results.
  for (const char* callable : {"updateTranscriptionLanguage", "translateTranscript"})
    functions_->on(callable, [](const nlohmann::ordered_json&) { return nlohmann::ordered_json{{"success", true}}; });
  show(false);
  // The plain transcript's own row (a note without speakers), on a note in German.
  dropSpeakers();
  // The language is set after dropSpeakers(), which stores doc_ whole and would wipe it out. The
  // transcript's own language stays "en", so the two logged values below cannot be mixed up.
  documents_->update("notes/n1", TranscriptJson{{"lang", "de"}}).ignore();
  t_.pump();
  t_.tap(find::text("Translate transcript"));
  t_.pumpAndSettle();
  ASSERT_TRUE(t_.any(find::text("Translate Transcript")));
  t_.toggle(find::byKey(ValueKey("translate_sheet_include")), true);
  t_.enterText(find::byKey(ValueKey("translate_language_search")), "span");
  t_.pump();
  t_.tap(find::text("Espa\u00f1ol (Spanish)"));
  t_.pump();
  t_.tap(find::byKey(ValueKey("translate_sheet_confirm")));
  t_.pumpAndSettle();
  ASSERT_TRUE(t_.any(find::textContaining("the transcript, and other outputs")));
  // The same word may stand in more than one place while the dialog is open, and the last match is
  // the button of the dialog on top.
  t_.tap(find::text("Translate").last());
  t_.pumpAndSettle();
  std::vector<std::string> asked;
  // A call without a language gives an empty string here instead of an exception, so a missing
  // value shows up in the comparison with the name of its call.
  for (const auto& call : functions_->calls()) asked.push_back(call.name + " " + call.data.value("language", std::string()));
  EXPECT_EQ(asked, (std::vector<std::string>{"translateTranscript es", "updateTranscriptionLanguage es"}));
  std::erase(events_, "note_detail_transcript_read_completed");
  EXPECT_EQ(events_, (std::vector<std::string>{"note_detail_action_translate_transcript", "note_detail_action_translate"}));
  EXPECT_EQ((*logged("note_detail_action_translate_transcript"))["from_language"], "en") << "the transcript's language";
  EXPECT_EQ((*logged("note_detail_action_translate"))["from_language"], "de") << "the note's language";
}

TEST_F(TranscriptTabTest, WhileATranslationRunsItsRowSpinsAndTakesNoTap) {
  show(false);
  dropSpeakers();
  // This is a copy of the state: inserting the note id changes nothing in the tab until the copy
  // is set back through the notifier. The id goes into plainRunning because the plain view is on
  // screen.
  auto running = c_.read(transcriptTranslationStateProvider);
  running.plainRunning.insert("n1");
  c_.read(transcriptTranslationStateProvider.notifier()).setState(running);
  t_.pump();
  EXPECT_FALSE(t_.any(find::text("Translate transcript")));
  const auto row = find::byKey(ValueKey("transcript_translate_row"));
  ASSERT_TRUE(t_.any(find::descendant(row, find::text("Translating..."))));
  EXPECT_TRUE(t_.any(find::descendant(row, find::byType<CircularProgressIndicator>())));
  // The tester throws when it finds nothing to take the tap. The exception is the proof that the
  // row has no handler while it spins, so that a second translation cannot be started from it.
  EXPECT_ANY_THROW(t_.tap(find::text("Translating..."))) << "nothing there takes a tap";
}

// Back to English with "Include Transcript" from the summary's sheet, on a note whose speaker
// view was translated into Spanish: the speaker view is asked back too, so that the note does
// not keep showing its transcript in Spanish.
TEST_F(TranscriptTabTest, TheNoteLanguageWithItsTranscriptBringsATranslatedSpeakerViewAlong) {
  // The plain and the speaker view keep their translations in different outputs. At first only the
  // speaker output gets the Spanish segments; the plain one gets them later, for the second half
  // of the test.
  const TranscriptJson spanish = TranscriptJson::array({TranscriptJson{{"start", 0.4}, {"end", 9}, {"text", "Abrimos el presupuesto."}},
                                                        TranscriptJson{{"start", 9.6}, {"end", 10}, {"text", "Presupuesto primero."}},
                                                        TranscriptJson{{"start", 10.2}, {"end", 14}, {"text", "Luego el lanzamiento."}}});
  TranscriptJson spanishSpeakers = spanish;
  for (std::size_t i = 0; i < spanishSpeakers.size(); ++i) spanishSpeakers[i]["speaker"] = i == 1 ? "SPEAKER_01" : "SPEAKER_00";
  documents_->update("notes/n1", TranscriptJson{{"lang", "es"},
                                                {"outputs.DIARIZATION.data.translated_language", "es"},
                                                {"outputs.DIARIZATION.data.translated_segments", spanishSpeakers}})
      .ignore();
  t_.pump();
  for (const char* callable : {"updateTranscriptionLanguage", "translateTranscript", "translateDiarization"})
    functions_->on(callable, [](const nlohmann::ordered_json&) { return nlohmann::ordered_json{{"success", true}}; });
  // Shows a page with nothing but a button that opens the sheet, so both ways in can be tried
  // without a tab. False opens the summary's sheet and true the one of the speaker view. The old
  // tree is removed first, so no sheet or page is left from the round before.
  auto open = [this](bool speakers) {
    t_.pumpWidget(SizedBox::shrink());
    t_.pumpWidget(ProviderScope::withContainer(c_, Navigator({.initialRoute = [this, speakers] {
                    return std::make_shared<PageRoute>([this, speakers](BuildContext& context) -> WidgetPtr {
                      // The context of the page is kept by its address and used when the button is
                      // tapped, so the page must still be mounted then. The note is also read at
                      // the tap, which means that the sheet gets the latest one and not the one
                      // from the build.
                      BuildContext* at = &context;
                      return GestureDetector({.onTap = [this, at, speakers] {
                                                onTranslateNotePressed(*at, *note_->state().note, speakers, speakers ? 1 : 0).ignore();
                                              },
                                              .child = Text("Open")});
                    });
                  }})));
    t_.pump();
    t_.tap(find::text("Open"));
    t_.pumpAndSettle();
  };
  // Walks through the sheet up to the confirmed dialog, with the other text included. It is the
  // same in both sheets, so each half of the test differs only in how the sheet was opened and in
  // the calls that follow.
  auto chooseEnglishWithTheOtherText = [this] {
    t_.toggle(find::byKey(ValueKey("translate_sheet_include")), true);
    t_.enterText(find::byKey(ValueKey("translate_language_search")), "engl");
    t_.pump();
    t_.tap(find::text("English"));
    t_.pump();
    t_.tap(find::byKey(ValueKey("translate_sheet_confirm")));
    t_.pumpAndSettle();
    // A failed assert in a lambda leaves just the lambda. The test would go on to its own
    // comparison of the calls, which then fails as well because nothing was asked for.
    ASSERT_TRUE(t_.any(find::text("Change language to English?")));
    t_.tap(find::text("Translate").last());
    t_.pumpAndSettle();
  };
  // Marks how many calls have been looked at. Each use of asked() returns only the calls since the
  // last one, so the second half of the test does not see the three calls of the first.
  std::size_t seen = 0;
  auto asked = [this, &seen] {
    std::vector<std::string> out;
    const auto& calls = functions_->calls();
    for (; seen < calls.size(); ++seen) out.push_back(calls[seen].name + " " + calls[seen].data.value("language", std::string()));
    return out;
  };

  open(false);
  ASSERT_TRUE(t_.any(find::text("Translate Summary")));
  chooseEnglishWithTheOtherText();
  // The language of the note is changed first, then the plain transcript is asked for, and the
  // speaker view comes last, because it held a Spanish translation.
  EXPECT_EQ(asked(), (std::vector<std::string>{"updateTranscriptionLanguage en", "translateTranscript en",
                                               "translateDiarization en"}));

  // And from the speaker view's sheet with "Include Summary": a plain transcript translated into
  // Spanish comes back with it.
  documents_->update("notes/n1", TranscriptJson{{"outputs.TRANSCRIPT.data.translated_language", "es"},
                                                {"outputs.TRANSCRIPT.data.translated_segments", spanish}})
      .ignore();
  t_.pump();
  open(true);
  ASSERT_TRUE(t_.any(find::text("Translate Transcript")));
  chooseEnglishWithTheOtherText();
  // The order starts with the view whose sheet was used: the speaker view, then the language of
  // the note for the summary, then the plain transcript. The last call is made because that output
  // has held a Spanish translation since the update above.
  EXPECT_EQ(asked(), (std::vector<std::string>{"translateDiarization en", "updateTranscriptionLanguage en",
                                               "translateTranscript en"}));
}

TEST_F(TranscriptTabTest, TheShareRowAndTheSelectionMenuShareTheTranscriptAndACopyIsLogged) {
  std::vector<std::string> shared, sources;
  std::vector<NoteOutputType> kinds;
  // The callback takes the place of the share sheet and records the note, the kind and the source
  // of each request. The lists belong to this test and are captured by reference, also in the tab
  // that dropSpeakers() mounts with the same tweak.
  show(false, [&](TranscriptTab::Args& a) {
    a.openShareSheet = [&](const Note& n, NoteOutputType kind, const std::string& source) {
      shared.push_back(n.id);
      kinds.push_back(kind);
      sources.push_back(source);
    };
  });
  t_.tap(find::text("Share/Export"));
  EXPECT_EQ(shared, std::vector<std::string>{"n1"});
  // The speaker view is shown; its sheet is the transcript's (the sheet brings the speakers along).
  EXPECT_EQ(kinds, std::vector<NoteOutputType>{NoteOutputType::transcript});
  ASSERT_TRUE(logged("note_detail_action_share_button_pressed"));
  EXPECT_EQ((*logged("note_detail_action_share_button_pressed"))["source"], "transcript_tab");
  EXPECT_EQ((*logged("note_detail_action_share_button_pressed"))["output_type"], "transcript");

  // A selection offers copy and the transcript's own share entry in place of the system's.
  const auto select = [this] {
    // Plays the part of the platform reporting a selection: the selected text and its place on the
    // screen. The text need not be looked up in the transcript, as the test is about the menu that
    // opens.
    t_.sendEvent(find::byKey(ValueKey("transcript_selection")), "selection", R"({"text":"budget review","rect":[20,200,90,18]})");
    t_.pump();
  };
  select();
  ASSERT_TRUE(t_.any(find::text("Copy")));
  EXPECT_FALSE(t_.any(find::text("Share")));
  // One entry is the row above the text and the other is in the menu. The menu is drawn later, so
  // the tap below takes the last match to reach it.
  ASSERT_EQ(t_.count(find::text("Share/Export")), 2u);
  // logged() returns the first event of a name, and the share row has already logged this one.
  // Without the clearing, the check on the source would read the older event and find
  // "transcript_tab".
  logged_.clear();
  t_.tap(find::text("Share/Export").last());
  t_.pump();
  EXPECT_EQ(shared.size(), 2u);
  EXPECT_EQ(sources, (std::vector<std::string>{"transcript_tab", "transcript_selection_menu"}));
  ASSERT_TRUE(logged("note_detail_action_share_button_pressed"));
  EXPECT_EQ((*logged("note_detail_action_share_button_pressed"))["source"], "transcript_selection_menu");
  // The text is selected again so that the menu is open for the copy, whose event carries the kind
  // of the output and the type of the note's input.
  select();
  t_.tap(find::text("Copy"));
  t_.pump();
  ASSERT_TRUE(logged("note_detail_action_copy"));
  EXPECT_EQ((*logged("note_detail_action_copy"))["output_type"], "transcript");
  EXPECT_EQ((*logged("note_detail_action_copy"))["note_type"], "audio_recording");

  // The speaker view shares the transcript's sheet, as the plain view does.
  EXPECT_EQ(kinds, std::vector<NoteOutputType>(2, NoteOutputType::transcript));
  // The plain view is mounted with the same share callback, so its request is the third entry in
  // the list, again for the transcript.
  dropSpeakers();
  t_.tap(find::text("Share/Export"));
  EXPECT_EQ(kinds, std::vector<NoteOutputType>(3, NoteOutputType::transcript));
}

// A meeting's speaker view plays from the meeting's recording while that address answers; once
// it is known gone, its rows no longer seek and nothing follows the player.
TEST_F(TranscriptTabTest, AMeetingsSpeakerViewPlaysOnlyWhileItsRecordingIsReachable) {
  for (const int status : {200, 404}) {
    SCOPED_TRACE(status);
    headStatus_["https://files.example/meeting.m4a"] = status;
    // Only the input of the note is replaced; the speaker output stays, so the view is the same in
    // both rounds and only the answer for the recording's address differs.
    doc_["input"] = {{"type", "meeting_recording"}, {"external_path", "https://files.example/meeting.m4a"}, {"title", "Sync"}, {"meeting_url", "https://meet.example/r"}};
    documents_->set("notes/n1", doc_).ignore();
    t_.pump();
    // Both rounds use the same fixture, so the seek of the first has to go before the second
    // checks that there is none. tick_ needs no reset: show() removes the old tab, which clears
    // it.
    seeks_.clear();
    show(false);
    // The answer about the address comes later than the first build, so the tab is given time to
    // take it in before the taps. The view itself must still be there when the recording is gone.
    t_.pumpAndSettle();
    ASSERT_TRUE(t_.any(find::text("Manage Speakers")));
    if (status == 200) {
      t_.tap(find::text("Then the launch."));
      EXPECT_EQ(seeks_, std::vector<double>{10.2});
    } else {
      EXPECT_ANY_THROW(t_.tap(find::text("Then the launch."))) << "a row that plays nothing takes no tap";
      EXPECT_TRUE(seeks_.empty());
    }
    EXPECT_EQ(static_cast<bool>(tick_), status == 200) << "the player is listened to only while it can play";
  }
}

TEST_F(TranscriptTabTest, TheFeedbackRowFollowsThePlainTranscriptOnly) {
  // The text of the row names what it was built for, the original or a translation with its
  // language, so a check on the text also covers the arguments that the tab passes.
  const auto withFeedback = [](TranscriptTab::Args& a) {
    a.feedbackRow = [](const Note&, bool translated, const std::optional<std::string>& language) -> WidgetPtr {
      return Text(std::string("Feedback on the ") + (translated ? "translation " + language.value_or("") : "original"));
    };
  };
  show(false, withFeedback);
  EXPECT_FALSE(t_.any(find::text("Feedback on the original"))) << "not under the speaker view";
  dropSpeakers();
  EXPECT_TRUE(t_.any(find::text("Feedback on the original")));

  // A transcript too short to judge gets no feedback row (and nothing to share).
  writeNote(TranscriptJson::array({TranscriptJson{{"start", 0}, {"end", 2}, {"text", "Hi."}}}), false);
  show(false, withFeedback);
  EXPECT_TRUE(t_.any(find::text("Hi.")));
  EXPECT_FALSE(t_.any(find::text("Feedback on the original")));
  EXPECT_FALSE(t_.any(find::text("Share/Export")));
}

// The list's requested offset (none until the tab scrolls it).
std::optional<double> requestedOffset(WidgetTester& t, const char* list) {
  // Does for a list named by the caller what listOffset does for the speaker list, so that the
  // plain list can be asked as well. No value means that the list has not been scrolled.
  const auto props = TranscriptJson::parse(t.nodeProps(find::byKey(ValueKey(list)).last()));
  return props.contains("offset") ? std::optional<double>(props["offset"].get<double>()) : std::nullopt;
}

TEST_F(TranscriptTabTest, ARequestedTimePlacesItsSegmentOnceTheRowIsLaidOutAndIsThenDropped) {
  writeNote(tenSecondSegments(3, false), false);
  int cleared = 0;
  show(false, [&](TranscriptTab::Args& a) {
    a.requestedTimeSec = 25;  // inside the third segment (20-29 s)
    a.clearRequestedTime = [&] { ++cleared; };
  });
  const auto list = find::byKey(ValueKey("transcript_list")).last();
  // The height of 800 is what the final position is worked out from, as 30 % of it is 240. It has
  // to be reported before the tab places the row.
  t_.scrollTo(list, 0, 2000, 800);
  // Half a second passes without any row being measured, still short of the first check at 0.6 s.
  // The heights reported after this are there in time for it.
  t_.pump(std::chrono::milliseconds(500));
  // Laid out after a while: the share row 50 high, the segments 600.
  t_.reportLayout(find::byKey(ValueKey("transcript_item_0")), Size{390, 50});
  t_.reportLayout(find::byKey(ValueKey("transcript_item_1")), Size{390, 600});
  t_.reportLayout(find::byKey(ValueKey("transcript_item_2")), Size{390, 600});
  t_.reportLayout(find::byKey(ValueKey("transcript_item_3")), Size{390, 600});
  EXPECT_EQ(cleared, 0);
  // These two steps bring the time from 0.5 to 0.8 s, past the first check. The row is measured by
  // then, so the tab scrolls and drops the request in the same go, and it drops it only once.
  t_.pump(std::chrono::milliseconds(150));
  t_.pump(std::chrono::milliseconds(150));
  EXPECT_EQ(cleared, 1);
  // Segment 3 (item 3) starts at 4 + 50 + 600 + 600; its top goes 30 % down the 800 high list.
  const auto offset = requestedOffset(t_, "transcript_list");
  ASSERT_TRUE(offset);
  EXPECT_NEAR(*offset, 1254 - 240, 1e-6);
  // The player waits at the requested moment without playing.
  EXPECT_EQ(parked_, std::vector<double>{25});
  // The player was parked at 25 s, the time that was asked for, while the list goes to the
  // segment's start at 20 s. Nothing was added to seeks_, so opening a note at a moment does not
  // start the sound.
  EXPECT_TRUE(seeks_.empty());
}

TEST_F(TranscriptTabTest, ARequestedTimeWhoseRowNeverLaysOutIsDroppedAfterTheLastCheck) {
  writeNote(tenSecondSegments(3, false), false);
  int cleared = 0;
  show(false, [&](TranscriptTab::Args& a) {
    a.requestedTimeSec = 500;  // past the end: the last segment
    a.clearRequestedTime = [&] { ++cleared; };
  });
  // 0.6 s, then 51 checks 0.1 s apart.
  for (int ms = 0; ms < 5500; ms += 100) t_.pump(std::chrono::milliseconds(100));
  EXPECT_EQ(cleared, 0);
  for (int ms = 0; ms < 200; ms += 100) t_.pump(std::chrono::milliseconds(100));
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(requestedOffset(t_, "transcript_list"), std::nullopt) << "nothing was scrolled";
}

TEST_F(TranscriptTabTest, TheSpeakerViewJumpsTowardsARowNotBuiltYetThenMeasuresIt) {
  writeNote(tenSecondSegments(60, true), true);
  int cleared = 0;
  show(false, [&](TranscriptTab::Args& a) {
    // 505 s lies in the segment from 500 to 509. It is item 51 of 62, because the actions stand
    // before the segments and the end after them, and the divisions below use these two numbers.
    a.requestedTimeSec = 505;  // segment 50
    a.clearRequestedTime = [&] { ++cleared; };
  });
  EXPECT_EQ(cleared, 1) << "the speaker view takes the request at once";
  // The page lays the first thirty rows out, 100 high each; no spacer stands for the others yet.
  const auto list = find::byKey(ValueKey("transcript_speaker_list")).last();
  layOutRows(100);
  // Thirty rows of 100 and 52 of padding make 3052, less the visible 800 gives a largest offset of
  // 2252. The list seems much shorter than it is, so the first jump is too short.
  t_.scrollTo(list, 0, 52 + 3000 - 800, 800);
  EXPECT_FALSE(t_.any(find::byKey(ValueKey("transcript_item_51")))) << "far rows are not built";
  t_.pump(std::chrono::milliseconds(650));
  const auto first = requestedOffset(t_, "transcript_speaker_list");
  ASSERT_TRUE(first);
  // 2252 * 51 / 62 is about 1852. Rows of 100 put the items from about 18 to 26 on the screen
  // there, so item 51 is still not built and has no height to measure. A further jump is needed.
  EXPECT_NEAR(*first, 2252.0 * 51 / 62, 0.01) << "a jump by the row's share of the list";

  // The page scrolls there; the list builds the rows around it and stands spacers of 100 in for
  // the rest (62 items of 100 and the padding: 6252 in all).
  t_.scrollTo(list, *first, 2252, 800);
  t_.pump();
  layOutRows(100);
  t_.scrollTo(list, *first, 5452, 800);
  EXPECT_FALSE(t_.any(find::byKey(ValueKey("transcript_item_51"))));
  t_.pump(std::chrono::milliseconds(300));
  t_.pump();
  const auto second = requestedOffset(t_, "transcript_speaker_list");
  ASSERT_TRUE(second);
  // With the spacers the largest offset is 6252 - 800 = 5452, and the same share of it is about
  // 4485. The screen then reaches to about 5285, while item 51 starts at 5104, so this time the
  // row gets built.
  EXPECT_NEAR(*second, 5452.0 * 51 / 62, 0.01) << "a second jump on the list's new size";

  // There the row is built and measured: its top goes 30 % down the list.
  t_.scrollTo(list, *second, 5452, 800);
  t_.pump();
  ASSERT_TRUE(t_.any(find::byKey(ValueKey("transcript_item_51"))));
  layOutRows(100);
  t_.pump(std::chrono::milliseconds(300));
  t_.pump();
  const auto placed = requestedOffset(t_, "transcript_speaker_list");
  ASSERT_TRUE(placed);
  // Now the exact rule applies in place of the estimate: 4 of padding, 51 items of 100 above the
  // row, less 30 % of 800, which makes 4864.
  EXPECT_NEAR(*placed, 4 + 5100 - 240, 1e-6);
}

TEST_F(TranscriptTabTest, ARightToLeftTranscriptReadsFromTheRight) {
  struct Case {
    std::string language;
    bool rtl;
  };
  for (const Case& c : std::vector<Case>{{"ar", true}, {"he", true}, {"en", false}}) {
    SCOPED_TRACE(c.language);
    writeNote(tenSecondSegments(3, false), false, c.language);
    show(false);
    const auto props = TranscriptJson::parse(t_.nodeProps(find::byKey(ValueKey("transcript_list")).last()));
    // The property is read with an empty default, so a list without any direction counts as left
    // to right and the English case passes either way.
    EXPECT_EQ(props.value("dir", "") == "rtl", c.rtl);
  }
  // The translation's language decides once it is shown.
  writeNote(tenSecondSegments(2, false), false, "ar", tenSecondSegments(2, false));
  show(false);
  EXPECT_NE(TranscriptJson::parse(t_.nodeProps(find::byKey(ValueKey("transcript_list")).last())).value("dir", ""), "rtl");
}

TEST_F(TranscriptTabTest, WithThePlaybackTogglesSwitchedOffNothingIsHighlightedOrFollowedAndTimesShow) {
  flags_->values["is_transcript_playback_toggles_enabled"] = false;
  // The flag takes effect only once the cache has been refreshed from the fake. It is done before
  // show(), so the tab is built with the toggles already off.
  c_.read(featureFlagCacheProvider.notifier()).refreshFromLoadedFlags().ignore();
  t_.pump();
  transcriptAutoFollowPause().suppress(AutoFollowPause::Clock::now() - std::chrono::seconds(2));
  // The user's stored setting hides the times, but it must not count while the toggles are
  // switched off. The labels checked below would be missing if the tab still went by it.
  c_.read(transcriptPlaybackSettingsProvider.notifier()).setState({.showTimestamps = false});
  show(false);
  const auto rowProps = [this](int i) { return t_.nodeProps(find::byKey(ValueKey("transcript_segment_" + std::to_string(i)))); };
  const std::string idle = rowProps(1);
  // A size is reported and the pause was set to be over above, so neither can be the reason that
  // the list does not scroll when the position moves.
  t_.scrollTo(find::byKey(ValueKey("transcript_speaker_list")).last(), 0, 3000, 200);
  position_ = 9.7;
  tick_();
  t_.pump(std::chrono::milliseconds(400));
  EXPECT_EQ(rowProps(1), idle) << "no tint";
  EXPECT_EQ(requestedOffset(t_, "transcript_speaker_list"), std::nullopt) << "no follow";
  EXPECT_TRUE(t_.any(find::text("00:09"))) << "the speaker view's times stay";
  dropSpeakers();
  EXPECT_TRUE(t_.any(find::text("00:10"))) << "the plain view's labels stay";
}

TEST_F(TranscriptTabTest, APlaybackTickRebuildsTheRowsWhoseHighlightChangedNotTheTab) {
  // This local counter hides the provider of the same name within the test; show() still watches
  // the provider. The tab calls feedbackRow when it builds, so the count grows with each build of
  // the tab itself.
  int tabBuilds = 0;
  show(false, [&](TranscriptTab::Args& a) {
    a.feedbackRow = [&](const Note&, bool, const std::optional<std::string>&) -> WidgetPtr {
      ++tabBuilds;
      return SizedBox();
    };
  });
  // The feedback row belongs to the plain view only, so without this step the counter would not
  // move at all and the last check would prove nothing.
  dropSpeakers();
  const auto rowProps = [this](int i) { return t_.nodeProps(find::byKey(ValueKey("transcript_segment_" + std::to_string(i)))); };
  const std::string idle = rowProps(2);
  const int builds = tabBuilds;
  // A paused follow keeps the list from scrolling on this tick. That leaves the highlight as the
  // only thing that can change, so the count of builds is not disturbed.
  transcriptAutoFollowPause().suppress();
  // 11 s lies in the third segment, from 10.2 to 14 s, which is the row with index 2.
  position_ = 11;
  tick_();
  t_.pump();
  EXPECT_NE(rowProps(2), idle) << "the played row takes its tint";
  EXPECT_EQ(tabBuilds, builds) << "the tab itself is not rebuilt";
}

TEST_F(TranscriptTabTest, AShowOriginalRequestShowsTheOriginalAndAsksForItsLanguage) {
  writeNote(tenSecondSegments(2, false), false, "en",
            TranscriptJson::array({TranscriptJson{{"start", 0}, {"end", 9}, {"text", "Punto uno."}}, TranscriptJson{{"start", 10}, {"end", 19}, {"text", "Punto dos."}}}));
  show(false);
  ASSERT_TRUE(t_.any(find::text("Punto uno.")));
  // The request is put in the container and not given to the tab, as another part of the app would
  // do. The tab picks it up, switches to the original and clears it, which takes the two pumps
  // that follow.
  requestTranscriptOriginal(c_, "n1", false, "en");
  t_.pump();
  t_.pump();
  EXPECT_TRUE(t_.any(find::text("Point number 0 of the plan.")));
  EXPECT_TRUE(c_.read(transcriptShowOriginalRequestProvider).plain.empty()) << "the request is taken";
  // One call only: the request is taken once, even though the tab is built more than once. It asks
  // for "en", the language named in the request, and not for the "es" that was on the screen.
  ASSERT_EQ(functions_->calls().size(), 1u);
  EXPECT_EQ(functions_->calls()[0].name, "translateTranscript");
  EXPECT_EQ(functions_->calls()[0].data["language"], "en");
  t_.pumpAndSettle();
  EXPECT_TRUE(t_.any(find::text("Point number 0 of the plan."))) << "still the original once the back end answers";
}

}  // namespace
}  // namespace tess::app

namespace tess::app {
namespace {

// The editor of either view logs its opening; a refused save is logged and fails with
// the back end's reason (or "Unknown error"), so the editor can show it and stay open.
TEST_F(TranscriptTabTest, EditingLogsItsPressAndARefusedSaveFailsWithTheBackEndsReason) {
  struct Case {
    bool speakerView;
    const char* function;
    TranscriptJson reply;
    std::string message;
  };
  // The first reply carries a reason and the second has none, so the second must fall back on the
  // general message. Both say success false, so the call itself works and the refusal is in its
  // answer.
  for (const Case& k : {Case{false, "updateNoteTranscript", {{"success", false}, {"error", "The note is locked"}}, "The note is locked"},
                        Case{true, "updateNoteDiarization", {{"success", false}}, "Unknown error"}}) {
    SCOPED_TRACE(k.function);
    // Both rounds run on one fixture, so the events and the editor's arguments of the first are
    // removed. Otherwise the count of presses would be two and an editor that failed to open would
    // go unnoticed.
    events_.clear();
    logged_.clear();
    editor_.reset();
    // The reply is copied into the handler because the fake keeps the handler after this round has
    // ended, when the case it came from may be gone.
    functions_->on(k.function, [reply = k.reply](const nlohmann::ordered_json&) { return nlohmann::ordered_json(reply); });
    show(false);
    openNoteTranscriptEditor(t_.element(find::byType<TranscriptTab>()), note_, k.speakerView, port_, {});
    t_.pump();
    ASSERT_TRUE(editor_.has_value());
    EXPECT_EQ(editor_->surface, k.speakerView ? "diarization" : "transcript");
    ASSERT_EQ(editor_->segments.size(), 3u);
    EXPECT_EQ(std::count(events_.begin(), events_.end(), "edit_note_transcript_pressed"), 1);

    auto blocks = editor_->segments;
    blocks[0].text = "We open the review.";
    // The test saves as the editor page would, by calling the function it was given. The result is
    // a future that fails, and that failure is what tells the editor to stay open.
    Future<void> saved = editor_->onSave(blocks);
    t_.pumpAndSettle();
    ASSERT_TRUE(saved.errorOrNull());
    // The error is held as an exception pointer, which does not give its message directly.
    // Throwing it again is the way to read the text that the user would see.
    try {
      std::rethrow_exception(saved.errorOrNull());
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), k.message);
    }
    const auto* failed = logged("note_transcript_edit_failed");
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["note_id"], "n1");
    EXPECT_EQ((*failed)["error"], k.message);
  }
}

// The note page's pencil opens the same editor for the transcript or the speaker view, from the
// live note; a note without segments logs the press and opens nothing.
TEST_F(TranscriptTabTest, ThePagesPencilOpensTheEditorOfTheTranscriptOrTheSpeakerView) {
  // The segments carry a speaker in both outputs. The transcript's editor must still open without
  // speakers, so the check on the first segment shows that the view decides and not the data.
  writeNote(tenSecondSegments(3, true), true);
  show(false);
  for (bool speakers : {false, true}) {
    SCOPED_TRACE(speakers);
    events_.clear();
    editor_.reset();
    openNoteTranscriptEditor(t_.element(find::byType<TranscriptTab>()), note_, speakers, port_, {});
    t_.pump();
    ASSERT_TRUE(editor_.has_value());
    EXPECT_EQ(editor_->surface, speakers ? "diarization" : "transcript");
    EXPECT_EQ(editor_->segments.size(), 3u);
    EXPECT_EQ(editor_->segments[0].speaker.has_value(), speakers);
    EXPECT_EQ(events_, std::vector<std::string>{"edit_note_transcript_pressed"});
  }
  writeNote(TranscriptJson::array(), true);
  // The editor is opened from the live note, so the empty version has to arrive first. The
  // arguments left from the loop are cleared as well, or the check for an unopened editor would
  // find them.
  t_.pumpAndSettle();
  events_.clear();
  editor_.reset();
  openNoteTranscriptEditor(t_.element(find::byType<TranscriptTab>()), note_, true, port_, {});
  t_.pump();
  EXPECT_FALSE(editor_.has_value());
  EXPECT_EQ(events_, std::vector<std::string>{"edit_note_transcript_pressed"});
}

}  // namespace
}  // namespace tess::app
