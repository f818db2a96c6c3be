// The note page over an in-memory document store: the face follows the live note.
#include "tess/app/features/notes/detail/note_detail_page.hpp"
#include "tess/app/features/notes/detail/note_detail_views.hpp"
#include "tess/app/features/notes/detail/note_error_actions.hpp"
#include "note_detail_fixture.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/app/features/notes/detail/note_detail_widgets.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/note_models/note_output.hpp"

#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/features/notes/outputs/note_trackers.hpp"
#include "tess/app/features/notes/providers/speaker_edits.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/flags/flag_service.hpp"
#include "flags_test_support.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/future.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/scroll.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;
using PageJson = nlohmann::json;
using namespace detail_testing;

// Builds the stored form of note n1, by default an in-app audio recording owned by u1. That
// default matters to the tests: a recording with a short summary opens on its transcript, so a
// test that wants the summary on screen has to pass a long one or another input type.
PageJson noteDoc(const std::string& state, PageJson outputs = PageJson::object(), PageJson extra = PageJson::object()) {
  PageJson doc{{"id", "n1"},
           {"user_id", "u1"},
           {"state", state},
           {"title", "Weekly sync"},
           {"input", {{"type", "audio_recording"}, {"local_path", "a.m4a"}, {"is_recording", true}}},
           {"outputs", std::move(outputs)}};
  // The merge is shallow. A top-level key in extra replaces the whole value built above, "state"
  // and "outputs" included. Passing {"input", {{"type", "text"}, {"content", "hello"}}} therefore
  // leaves no local_path or is_recording behind, which is what turns the default recording into a
  // plain text note.
  doc.update(extra);
  return doc;
}

// Both outputs are COMPLETED, and the transcript holds one segment from 0 to 4 whose sentence the
// tab tests look for. The caller supplies just the summary, because its length decides which tab a
// recording opens on. Tests that need other segments overwrite the "segments" array in the
// returned value.
PageJson finishedOutputs(const std::string& summary) {
  return PageJson{{"SUMMARY", {{"state", "COMPLETED"}, {"data", {{"summary", summary}}}}},
              {"TRANSCRIPT",
               {{"state", "COMPLETED"},
                {"data", {{"segments", {{{"start", 0}, {"end", 4}, {"text", "First we went over the roadmap for spring."}}}}}}}}};
}

// Runs one note page over fakes and records what it asks of its surroundings. The callbacks given
// to the container and to the page capture this, so a harness must stay where it was built; the
// unique_ptr member and the declared destructor already rule out copying and moving. Fields such
// as canPop, listed and acceptSheets are read when a callback runs, so a test may change them
// while the page is open.
struct PageHarness {
  WidgetTester t;
  // The harness shares these fakes with the container. A test can write documents, register
  // function handlers and read the recorded calls from outside while the page uses the very same
  // objects through its providers.
  std::shared_ptr<cloud::FakeDocumentStore> documents = std::make_shared<cloud::FakeDocumentStore>();
  std::shared_ptr<cloud::FakeAuth> auth = std::make_shared<cloud::FakeAuth>();
  std::shared_ptr<cloud::FakeFunctions> functions = std::make_shared<cloud::FakeFunctions>();
  std::unique_ptr<ProviderContainer> c;
  // One entry for each confirmation the page has asked for, oldest first. The dialog stays
  // unanswered until the test completes the entry, which lets a test look at the page while the
  // question is still open.
  std::vector<Completer<std::optional<bool>>> confirmations;
  int pops = 0;
  int homes = 0;
  // False makes the page the first screen, so leaving it goes through goHome and raises homes. A
  // test that expects a step back sets this to true before opening and checks pops instead.
  bool canPop = false;

  std::vector<nlohmann::ordered_json> navigations;  // the parameters of each search move
  // The callers' extra overrides come after the harness's own. The tests here use them for
  // providers the base list leaves alone, such as the flag service and the request that checks an
  // original file.
  explicit PageHarness(std::vector<Override> extra = {}) {
    // The signed-in user has the same id as the user_id that noteDoc writes, so the stored note
    // belongs to the account the page runs under.
    auth->setUser(cloud::User{.uid = "u1"});
    std::vector<Override> overrides{
        firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth)),
        sharedPrefsServiceProvider.overrideWithValue(
            std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current())),
        notesDocumentStoreProvider.overrideWithValue(std::static_pointer_cast<cloud::DocumentStore>(documents)),
        callableFunctionsProvider.overrideWithValue(std::static_pointer_cast<cloud::Functions>(functions)),
        noteDetailEventSinkProvider.overrideWithValue(std::function<void(const LoggingEvent&)>([this](const LoggingEvent& e) {
          events.push_back(e.name());
          // Searching backwards from position 0 can match only at the start of the name, so this
          // is a prefix test: "screenshot_share_prompt_shown" passes. Events without parameters
          // are left out, since there would be nothing to dereference for the tab.
          if (e.name().rfind("screenshot_share", 0) == 0 && e.parameters()) screenshotTabs.push_back((*e.parameters())["tab"]);
          if (e.name() == "transcript_search_navigated") navigations.push_back(e.parametersOrEmpty());
        })),
        noteTrackersProvider.overrideWithValue(NoteTrackers{std::make_shared<NoteTranscriptionTracker>(trackerSink()),
                                                            std::make_shared<NoteSummaryTracker>(trackerSink())}),
        noteActivityHooksProvider.overrideWithValue(detail_testing::fakeNoteActivityHooks()),
    };
    for (auto& o : extra) overrides.push_back(std::move(o));
    c = std::make_unique<ProviderContainer>(std::move(overrides));
  }
  // The trackers write to the same events list as the page's own sink, so count() adds up both
  // sources. They record names alone; tabs and search moves are picked up in the page's sink and
  // not here.
  std::function<void(const LoggingEvent&)> trackerSink() {
    return [this](const LoggingEvent& e) { events.push_back(e.name()); };
  }
  // The order matters. Pumping an empty box first takes the page down while its container still
  // works, and the container is disposed after that. Doing both in the body, before any member is
  // destroyed, also keeps events and the other vectors alive for whatever is logged on the way
  // out; they are declared after c and so would be destroyed before it.
  ~PageHarness() {
    t.pumpWidget(SizedBox::shrink());
    c->dispose();
  }
  // Stores the note under the id that page() opens and then lets the tree settle, so a check right
  // after put() sees the page as rebuilt for the new snapshot. Called before open() it simply
  // prepares the first snapshot.
  void put(const PageJson& doc) {
    documents->set("notes/n1", doc).ignore();
    t.pumpAndSettle();
  }
  void open(std::shared_ptr<const Note> passed = nullptr) { show(page(std::move(passed))); }
  // Every call pumps a new tree over the same container, so provider state outlives a change of
  // content. The test with two pages of one note uses this to swap pages while their shared state
  // stays in place.
  void show(WidgetPtr content) {
    t.pumpWidget(ProviderScope::withContainer(
        *c, Theme(AppTheme::lightTheme().themeData(), ThemeProvider(AppTheme::lightTheme(), std::move(content)))));
    t.pumpAndSettle();
  }
  // Makes a page for n1 whose ways out are all counters and lists instead of real navigation.
  // Nothing leaves the screen when the page pops or goes home, so a second attempt to leave would
  // show up as a higher count. The key is needed when two pages of the same note stand in one
  // tree.
  WidgetPtr page(std::shared_ptr<const Note> passed = nullptr, Key key = Key()) {
    NoteDetailPage::Args args;
    args.key = std::move(key);
    args.id = "n1";
    args.note = std::move(passed);
    args.navigation = {.canPop = [this] { return canPop; },
                       .pop = [this] { ++pops; },
                       .goHome = [this] { ++homes; },
                       .confirm = [this](const std::string&, const std::string& title, const std::string&,
                                         const std::string&) {
                         lastConfirmTitle = title;
                         // The completer is stored before its future is handed out, so the test
                         // and the page hold two ends of the same answer. The page's wait lasts
                         // until the test completes it with true or false.
                         confirmations.emplace_back();
                         return confirmations.back().future();
                       }};
    // The sheet's builder is ignored, so its contents are not built here and a test can check only
    // how often a sheet was asked for. An empty any stands for a sheet closed without a choice,
    // and any(true) for a confirmed one.
    args.navigation.hooks.showSheet = [this](std::function<WidgetPtr(BuildContext&)>) {
      ++sheets;
      return Future<std::any>::value(acceptSheets ? std::any(true) : std::any());
    };
    args.navigation.hooks.openShareSheet = [this](const Note&, NoteOutputType selected) {
      sharedOutputs.emplace_back(wireString(selected));
      return Future<void>::value();
    };
    args.navigation.hooks.pushNoteRoute = [this](const std::string& route, const std::string& id, const Note*) {
      pushed.push_back(route + " " + id);
    };
    args.navigation.hooks.openRetryFollowUp = [this](const std::string& next) { followUps.push_back(next); };
    // Returns the list as it is at the time of the call. Without a value it stands for a home list
    // that is not there, which differs from a list that is loaded and empty.
    args.navigation.hooks.notesList = [this]() -> std::optional<std::vector<Note>> { return listed; };
    return NoteDetailPage(std::move(args));
  }
  bool shows(const std::string& text) { return t.any(find::text(text)); }
  // Counts calls by name, adding the comparison's result as 0 or 1. Calls to other functions may
  // be in the record and do not disturb the number.
  int archiveCalls() const {
    int n = 0;
    for (const auto& call : functions->calls()) n += call.name == "archiveNote";
    return n;
  }
  std::string lastConfirmTitle;
  std::vector<std::string> pushed;
  std::vector<std::string> followUps;
  std::optional<std::vector<Note>> listed;
  int sheets = 0;
  // Sheets answer as a tap on their confirming button would.
  bool acceptSheets = false;
  // The outputs the share sheet was opened for.
  std::vector<std::string> sharedOutputs;
  std::vector<std::string> events;
  std::vector<std::string> screenshotTabs;
  int count(const std::string& event) const { return static_cast<int>(std::count(events.begin(), events.end(), event)); }
};

TEST(NoteDetailPage, FollowsTheNoteFromProcessingToItsSummary) {
  PageHarness h;
  h.put(noteDoc("PROCESSING"));
  h.open();
  EXPECT_TRUE(h.shows("Processing your audio..."));
  EXPECT_EQ(h.t.widget<LottieAnimation>(find::byKey(ValueKey("note_loading_animation"))).asset, "assets/lottie/processing.json");
  // The keyed animation is looked up again after the state changes, so this checks that the open
  // page swaps its picture from processing to uploading without being reopened.
  h.put(noteDoc("UPLOADING"));
  EXPECT_EQ(h.t.widget<LottieAnimation>(find::byKey(ValueKey("note_loading_animation"))).asset, "assets/lottie/uploading.json");
  // The summary is long on purpose: the note is a recording, and with a short summary the page
  // would open on the transcript and the checks below would not find the summary's text.
  h.put(noteDoc("COMPLETED", finishedOutputs("## Decisions\n\nThe team agreed to ship the beta in March after the security review, once the onboarding flow has been tested with ten customers and the pricing page is final.")));
  EXPECT_FALSE(h.shows("Processing your audio..."));
  EXPECT_TRUE(h.shows("Weekly sync"));
  EXPECT_TRUE(h.shows("Decisions")) << "the summary is rendered as Markdown";
  EXPECT_TRUE(h.t.any(find::textContaining("ship the beta in March")));
  // Neither way out was taken: moving through the states up to COMPLETED must not be mistaken for
  // a reason to leave.
  EXPECT_EQ(h.homes + h.pops, 0);
}

// A push opened for the note on screen builds a new page of it before the old one goes: the new
// page keeps following the note, the old one's leaving takes nothing of it.
TEST(NoteDetailPage, APageOpenedOverAnotherOfTheSameNoteKeepsFollowingIt) {
  PageHarness h;
  h.put(noteDoc("PROCESSING"));
  // The keys tell the two pages apart while their places change. The pushed page is the second
  // child in the next tree and the first child in the one after, and it has to remain the same
  // page with the same subscription through that move.
  h.show(Stack({.children = {h.page(nullptr, ValueKey("from_the_list"))}}));
  EXPECT_TRUE(h.shows("Processing your audio..."));
  // The new page comes over the old one, which then goes.
  h.show(Stack({.children = {h.page(nullptr, ValueKey("from_the_list")), h.page(nullptr, ValueKey("from_the_push"))}}));
  h.show(Stack({.children = {h.page(nullptr, ValueKey("from_the_push"))}}));
  const std::string summary =
      "## Decisions\n\nThe team agreed to ship the beta in March after the security review, once the onboarding flow has been "
      "tested with ten customers and the pricing page is final.";
  // This snapshot arrives after the older page has been taken down. If that page's teardown
  // released something shared for the note, the remaining page would still show the processing
  // text here.
  h.put(noteDoc("COMPLETED", finishedOutputs(summary)));
  EXPECT_FALSE(h.shows("Processing your audio..."));
  EXPECT_TRUE(h.t.any(find::textContaining("ship the beta in March")));
  // And every later change of it.
  PageJson renamed = noteDoc("COMPLETED", finishedOutputs(summary));
  renamed["title"] = "Spring roadmap";
  h.put(renamed);
  EXPECT_TRUE(h.shows("Spring roadmap"));
  EXPECT_FALSE(h.shows("Weekly sync"));
}

// The bar depends on an estimate derived from the recording's length. The test covers three cases:
// a length is known and the bar shows, the note completes and the bar goes, and the input has no
// length so no bar is drawn at all.
TEST(NoteDetailPage, ARecordingBeingMadeShowsItsEstimatedProgress) {
  PageHarness h;
  PageJson doc = noteDoc("PROCESSING");
  doc["input"]["duration_seconds"] = 600;  // an estimate of 51 s
  h.put(doc);
  h.open();
  ASSERT_TRUE(h.t.any(find::byKey(ValueKey("processing_progress"))));
  // Ten seconds is well inside the 51 second estimate, so the bar has to be there still. Time
  // moves by the tester's pump, not by waiting.
  h.t.pump(std::chrono::seconds(10));
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("processing_progress"))));
  h.put(noteDoc("COMPLETED", finishedOutputs("The team agreed to ship the beta in March after the security review of the new onboarding flow.")));
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("processing_progress"))));
  // A text note has no content duration: no estimate, no bar.
  PageHarness text;
  // The input passed here replaces the default one entirely, so neither a duration nor the
  // recording flag is left in the document.
  text.put(noteDoc("PROCESSING", PageJson::object(), {{"input", {{"type", "text"}, {"content", "hello"}}}}));
  text.open();
  EXPECT_FALSE(text.t.any(find::byKey(ValueKey("processing_progress"))));
}

TEST(NoteDetailPage, TheFirstNoteFailingShowsTheFirstNoteFace) {
  const PageJson tooShort{{"is_processing_error", true}, {"processing_error_type", "audio_too_short"}};
  {
    PageHarness h;
    // The stored first-note id is compared with the note on screen, so it is set before the page
    // opens. The second block stores n0 instead, and the same failure then gets the ordinary error
    // face.
    h.c->read(sharedPrefsServiceProvider)->setFirstNoteId("n1").ignore();
    h.put(noteDoc("ERROR", PageJson::object(), tooShort));
    h.open();
    EXPECT_TRUE(h.shows("Your First Note"));
    EXPECT_TRUE(h.shows("Congrats on your first note!"));
    // The two headings of the first note's page lead with 24-unit pictures.
    for (const std::string icon : {"confetti", "check-circle"}) {
      auto props = nlohmann::json::parse(
          h.t.nodeProps(find::byIcon(IconData{"assets/icons/phosphor/regular/" + icon + ".svg"}).first()));
      EXPECT_EQ(props["size"], 24) << icon << ": " << props.dump();
    }
    EXPECT_TRUE(h.t.any(find::textContaining("the recording was under 10 seconds")));
    EXPECT_TRUE(h.shows("Re-record"));
    // The bar keeps the options menu within reach (the failed note's title takes no gestures),
    // and its title shows only once the page has scrolled more than 10 points.
    ASSERT_TRUE(h.t.any(find::byKey(ValueKey("note_options_button"))));
    auto titleOpacity = [&] {
      const auto props = PageJson::parse(h.t.nodeProps(find::byKey(ValueKey("note_detail_bar_title"))));
      // A node without an opacity property counts as fully opaque, hence the default of 1.0. A
      // title that is shown normally may leave the property out and still read as visible.
      return props.value("opacity", 1.0);
    };
    // The title's text is in the tree from the start; what scrolling changes is its opacity.
    // Looking for the text alone would therefore not tell whether the reader can see it.
    EXPECT_EQ(PageJson::parse(h.t.nodeProps(find::byKey(ValueKey("note_detail_bar_title"))))["text"], "Your First Note");
    EXPECT_EQ(titleOpacity(), 0.0);
    const auto scroll = find::byKey(ValueKey("first_note_scroll"));
    // Exactly 10 is the edge case: the title needs an offset above 10, so it stays at 0.0 here,
    // turns to 1.0 at 40 and goes back to 0.0 when the page returns to the top.
    h.t.scrollTo(scroll, 10);
    h.t.pumpAndSettle();
    EXPECT_EQ(titleOpacity(), 0.0) << "not past 10 points yet";
    h.t.scrollTo(scroll, 40);
    h.t.pumpAndSettle();
    EXPECT_EQ(titleOpacity(), 1.0);
    h.t.scrollTo(scroll, 0);
    h.t.pumpAndSettle();
    EXPECT_EQ(titleOpacity(), 0.0);
    // The recording's player card stands 16 points from the page's sides.
    const auto card = PageJson::parse(h.t.nodeProps(find::byKey(ValueKey("note_audio_player"))));
    EXPECT_EQ(card["margin"], PageJson::parse("[8,16,8,16]")) << card.dump();  // top, right, bottom, left
  }
  {
    // Another note is the first one: the plain error face.
    PageHarness h;
    h.c->read(sharedPrefsServiceProvider)->setFirstNoteId("n0").ignore();
    h.put(noteDoc("ERROR", PageJson::object(), tooShort));
    h.open();
    EXPECT_FALSE(h.shows("Congrats on your first note!"));
    EXPECT_TRUE(h.shows("Recording Too Short"));
  }
}

TEST(NoteDetailPage, FailedNoteShowsItsErrorFace) {
  PageHarness h;
  h.put(noteDoc("ERROR", PageJson::object(), {{"is_processing_error", true}, {"processing_error_type", "audio_too_short"}}));
  h.open();
  EXPECT_TRUE(h.shows("Recording Too Short"));
  EXPECT_TRUE(h.shows("We need at least 10 seconds of recording to generate a meaningful note."));
  EXPECT_TRUE(h.shows("See best practices for recording"));
  EXPECT_TRUE(h.shows("Re-record"));
  EXPECT_TRUE(h.shows("Delete"));
}

// A failure within a day of the note's creation stores a timestamp that holds back the rating
// prompt. Of the two ages tried, 2 hours is under 24 and must leave the key, and 30 hours must
// not.
TEST(NoteDetailPage, ANoteThatFailedSoonAfterItWasMadePausesTheRatingPromptOncePerPage) {
  const std::string key = "app_rating_last_negative_signal_ts";
  for (int hoursAgo : {2, 30}) {
    SCOPED_TRACE(hoursAgo);
    PageHarness h;
    // The factor is the number of microseconds in an hour. Two hours already make 7,200,000,000,
    // more than a 32-bit int can hold, so the LL suffix is needed to carry out the multiplication
    // in 64 bits.
    const auto made = DateTime::fromMicrosecondsSinceEpoch(DateTime::now().microsecondsSinceEpoch - hoursAgo * 3'600'000'000LL);
    PageJson failed = noteDoc("ERROR", PageJson::object(),
                          {{"is_processing_error", true},
                           {"processing_error_type", "audio_too_short"},
                           {"created_at", made.toUtc().toIso8601String()}});
    h.put(failed);
    h.open();
    PreferencesStore& store = h.c->read(sharedPrefsServiceProvider)->store();
    EXPECT_EQ(store.getString(key).has_value(), hoursAgo < 24);
    // Later snapshots of the same page record nothing more.
    store.remove(key).ignore();
    failed["title"] = "Weekly sync (renamed)";
    h.put(failed);
    EXPECT_FALSE(store.getString(key).has_value());
  }
}

TEST(NoteDetailPage, DeleteAsksOnceThenGoesHomeAndArchives) {
  PageHarness h;
  h.put(noteDoc("ERROR", PageJson::object(), {{"is_processing_error", true}, {"processing_error_type", "no_speech_detected"}}));
  // The handler gives the archive call a successful answer. It is registered before anything is
  // tapped, because the confirmed delete goes through this function.
  h.functions->on("archiveNote", [](const nlohmann::ordered_json&) { return nlohmann::ordered_json{{"success", true}}; });
  h.open();
  // Both taps come before any pump, so the second one arrives while the first question is
  // unanswered. The page has to remember by itself that it is already asking, and a single
  // completer is the proof.
  h.t.tap(find::text("Delete"));
  h.t.tap(find::text("Delete"));
  h.t.pumpAndSettle();
  ASSERT_EQ(h.confirmations.size(), 1u) << "a second tap while asking shows no second dialog";
  EXPECT_EQ(h.lastConfirmTitle, "Are you sure you want to delete this note?");
  // Answering no must undo that "already asking" state as well as leave the note alone. The next
  // tap shows this by adding a second completer.
  h.confirmations[0].complete(false);
  h.t.pumpAndSettle();
  EXPECT_EQ(h.homes, 0);
  EXPECT_EQ(h.archiveCalls(), 0);

  h.t.tap(find::text("Delete"));
  h.t.pumpAndSettle();
  ASSERT_EQ(h.confirmations.size(), 2u) << "cancelling allows a later delete";
  h.confirmations[1].complete(true);
  h.t.pumpAndSettle();
  EXPECT_EQ(h.homes, 1);
  EXPECT_EQ(h.archiveCalls(), 1);
  // The page's own archive does not make it leave a second time.
  h.put(noteDoc("ARCHIVED", PageJson::object(), {{"is_processing_error", true}, {"processing_error_type", "no_speech_detected"}}));
  EXPECT_EQ(h.homes + h.pops, 1);
}

// Two separate reasons to leave with two ways out. An archived note seen on the first screen goes
// home; in the second block no document is stored at all and canPop is true, so the page pops and
// homes stays at 0.
TEST(NoteDetailPage, LeavesWhenTheNoteIsArchivedOrMissing) {
  {
    PageHarness h;
    h.put(noteDoc("COMPLETED", finishedOutputs(std::string(200, 'a'))));
    h.open();
    EXPECT_EQ(h.homes, 0);
    h.put(noteDoc("ARCHIVED", finishedOutputs("x")));
    EXPECT_EQ(h.homes, 1) << "the first screen goes home";
  }
  {
    PageHarness h;
    h.canPop = true;
    h.open();
    EXPECT_EQ(h.pops, 1) << "a missing note goes back";
    EXPECT_EQ(h.homes, 0);
  }
}

TEST(NoteDetailPage, ReadyPromptsOfARecordingNote) {
  PageHarness h;
  PreferencesStore& prefs = h.c->read(sharedPrefsServiceProvider)->store();
  // The recording count is set before the page opens, as the widget prompt depends on it. The note
  // is then first shown in PROCESSING, which separates what happens on any first snapshot from
  // what waits for a finished note.
  prefs.setInt("widget_prompt_recording_count", 3).ignore();
  h.put(noteDoc("PROCESSING"));
  h.open();
  // The tools introduction is tried on the first snapshot; the widget tutorial only once the
  // note is ready.
  EXPECT_EQ(prefs.getBool("feature_intro_note_tools_seen"), true);
  // The check is for a missing value, not for false: the prompt must not have been recorded in any
  // way while the note was still processing.
  EXPECT_FALSE(prefs.getBool("widget_prompt_shown").has_value());
  h.put(noteDoc("COMPLETED", finishedOutputs("The team agreed to ship the beta in March.")));
  EXPECT_EQ(prefs.getBool("widget_prompt_shown"), true);
}

// A summary long enough that the page opens on it rather than on the transcript.
const std::string kLongSummary =
    "The team reviewed the roadmap for spring and agreed that the beta ships in March once the security review "
    "is complete and the onboarding flow has been tested with ten customers.";

TEST(NoteDetailPage, TabRequestsAndShortSummaries) {
  PageHarness h;
  h.put(noteDoc("COMPLETED", finishedOutputs(kLongSummary)));
  h.open();
  EXPECT_FALSE(h.shows("First we went over the roadmap for spring."));
  // A tab requested while the page is open switches to it and is cleared.
  h.c->read(noteDetailRequestedTabProvider.notifier()).setState(1);
  h.t.pumpAndSettle();
  EXPECT_TRUE(h.shows("First we went over the roadmap for spring."));
  EXPECT_EQ(h.c->read(noteDetailRequestedTabProvider), std::nullopt);

  // A recording whose summary is short opens on its transcript.
  PageHarness s;
  // "Roadmap agreed." is too short to open on, so this page starts on the transcript without any
  // request. The first half of the test uses the long summary and therefore starts with the
  // transcript out of sight.
  s.put(noteDoc("COMPLETED", finishedOutputs("Roadmap agreed.")));
  s.open();
  EXPECT_TRUE(s.shows("First we went over the roadmap for spring."));
}

// A sideways swipe moves between the tabs: both pages are drawn while the pages move, and the page
// they come to rest on is the user's tab change. Pages moved by anything else go back to the tab's.
TEST(NoteDetailPage, ASwipeBetweenThePagesChangesTheTab) {
  PageHarness h;
  h.put(noteDoc("COMPLETED", finishedOutputs(kLongSummary)));
  h.open();
  const auto pages = find::byKey(ValueKey("note_tab_pages"));
  ASSERT_TRUE(h.t.any(pages));
  // (The finders pass over what is offstage.)
  auto hidden = [&](const char* key) { return !h.t.any(find::byKey(ValueKey(key))); };
  auto changes = [&] { return h.count("note_detail_tab_change"); };
  EXPECT_FALSE(h.shows("First we went over the roadmap for spring.")) << "the transcript is not built before it is wanted";

  // At 150 the pages are between 0 and 390, so both are partly in view. The transcript has to be
  // built at this point, while the tab change waits for the pages to stop.
  h.t.userScroll(pages, 150, 780, 390);
  h.t.pumpAndSettle();
  EXPECT_FALSE(hidden("note_tab_page_summary"));
  EXPECT_FALSE(hidden("note_tab_page_transcript")) << "both pages are drawn while they move";
  EXPECT_TRUE(h.shows("First we went over the roadmap for spring."));
  EXPECT_EQ(changes(), 0) << "nothing changes before the swipe comes to rest";

  h.t.scrollTo(pages, 390, 780, 390);
  h.t.pumpAndSettle();
  EXPECT_EQ(changes(), 1);
  EXPECT_TRUE(hidden("note_tab_page_summary"));
  EXPECT_FALSE(hidden("note_tab_page_transcript"));

  // Moved back half-way and let go: it springs back, no change.
  h.t.userScroll(pages, 300, 780, 390);
  h.t.scrollTo(pages, 390, 780, 390);
  h.t.pumpAndSettle();
  EXPECT_EQ(changes(), 1);
  EXPECT_TRUE(hidden("note_tab_page_summary"));

  // Scrolled by something else to the summary's page: the pages go back to the transcript's.
  auto& controller = *h.t.widget<Scrollable>(pages).args.controller;
  const int requests = controller.requestSerial();
  // No userScroll comes first, so coming to rest at 0 is not taken as the user's choice. The
  // selected tab wins over the position: the page requests 390 and nothing is logged as a tab
  // change.
  h.t.scrollTo(pages, 200, 780, 390);
  h.t.scrollTo(pages, 0, 780, 390);
  h.t.pumpAndSettle();
  EXPECT_EQ(changes(), 1);
  EXPECT_GT(controller.requestSerial(), requests);
  EXPECT_EQ(controller.requestedOffset(), 390);
  EXPECT_TRUE(hidden("note_tab_page_summary"));

  // Swiped back to the summary.
  h.t.userScroll(pages, 200, 780, 390);
  h.t.scrollTo(pages, 0, 780, 390);
  h.t.pumpAndSettle();
  EXPECT_EQ(changes(), 2);
  EXPECT_FALSE(hidden("note_tab_page_summary"));
  EXPECT_TRUE(hidden("note_tab_page_transcript"));
}

// A tab that has been built is kept while the other one is shown. The test makes sure that a kept
// tab is hidden from the finders and that it still picks up changes, so switching back does not
// bring up an old text.
TEST(NoteDetailPage, TabsSwitchBackAndForthAndBothFollowTheNoteWhileHidden) {
  PageHarness h;
  h.put(noteDoc("COMPLETED", finishedOutputs(kLongSummary)));
  h.open();
  auto tab = [&](const char* key) {
    h.t.tap(find::byKey(ValueKey(key)));
    h.t.pumpAndSettle();
  };
  tab("note_tab_transcript");
  EXPECT_TRUE(h.shows("First we went over the roadmap for spring."));
  EXPECT_FALSE(h.t.any(find::textContaining("the beta ships in March"))) << "the summary is hidden, not shown beside";
  tab("note_tab_summary");
  EXPECT_TRUE(h.t.any(find::textContaining("the beta ships in March")));
  EXPECT_FALSE(h.shows("First we went over the roadmap for spring."));

  // The note changes while the transcript is hidden: it is shown as it is now.
  PageJson changed = finishedOutputs(kLongSummary + " Pricing was left for April.");
  changed["TRANSCRIPT"]["data"]["segments"][0]["text"] = "Then we went over the budget for summer.";
  // Both outputs change in a single snapshot while the summary is on screen. The transcript, built
  // earlier and now hidden, has to show the new segment the next time it is opened, with the old
  // sentence gone.
  h.put(noteDoc("COMPLETED", changed));
  tab("note_tab_transcript");
  EXPECT_TRUE(h.shows("Then we went over the budget for summer."));
  EXPECT_FALSE(h.shows("First we went over the roadmap for spring."));
  // And the hidden summary follows as well.
  tab("note_tab_summary");
  EXPECT_TRUE(h.t.any(find::textContaining("Pricing was left for April.")));
  tab("note_tab_transcript");
  tab("note_tab_summary");
  EXPECT_TRUE(h.t.any(find::textContaining("Pricing was left for April.")));
}

// The header scrolls away with the tab below it; the bar then shows the title. A tab switch and a
// tap over the top bring the header back, the tap eased out.
TEST(NoteDetailPage, TheBarShowsTheTitleOnceTheHeaderHasScrolledAway) {
  PageHarness h;
  h.put(noteDoc("COMPLETED", finishedOutputs(kLongSummary)));
  h.open();
  const auto header = find::byKey(ValueKey("note_detail_header"));
  // The properties are parsed anew on each call, because the page answers by raising the expand
  // number in them. That number is a request to bring the header back, and duration says how long
  // the movement takes.
  auto collapse = [&] { return PageJson::parse(h.t.nodeProps(header))["collapse"]; };
  auto titleOpacity = [&] {
    const auto props = PageJson::parse(h.t.nodeProps(find::byKey(ValueKey("note_detail_bar_title"))));
    return props.value("opacity", 1.0);
  };
  auto scrolled = [&](double offset) {
    // The test plays the part of the header reporting how far it has scrolled. The ASSERT inside
    // this lambda leaves just the lambda when it fails, not the whole test, so later checks would
    // still run.
    ASSERT_TRUE(h.t.sendEvent(header, "collapse", PageJson{{"offset", offset}}.dump()));
    h.t.pumpAndSettle();
  };
  EXPECT_EQ(PageJson::parse(h.t.nodeProps(find::byKey(ValueKey("note_detail_bar_title"))))["text"], "Weekly sync");
  EXPECT_EQ(titleOpacity(), 0.0);
  scrolled(10);
  EXPECT_EQ(titleOpacity(), 0.0) << "not past 10 points yet";
  scrolled(64);
  EXPECT_EQ(titleOpacity(), 1.0);
  // Later checks compare against this starting value instead of a fixed number. What matters is
  // whether a step adds one request or none: the first tab switch adds one, the second adds none,
  // and the tap on the strip adds one more.
  const int serial = collapse()["expand"].get<int>();

  // A switch while the header is away brings it back at once.
  h.t.tap(find::byKey(ValueKey("note_tab_transcript")));
  h.t.pumpAndSettle();
  EXPECT_EQ(collapse()["expand"].get<int>(), serial + 1);
  EXPECT_EQ(collapse()["duration"].get<int>(), 0);
  // Reporting offset 0 tells the page that the header is back in view. The following tab switch
  // must then raise no request, which is why the expected value stays at serial + 1.
  scrolled(0);
  EXPECT_EQ(titleOpacity(), 0.0);
  // With the header in view, a switch leaves it as it is.
  h.t.tap(find::byKey(ValueKey("note_tab_summary")));
  h.t.pumpAndSettle();
  EXPECT_EQ(collapse()["expand"].get<int>(), serial + 1);

  // The strip over the top brings it back over 300 ms.
  scrolled(120);
  h.t.tap(find::byKey(ValueKey("note_detail_top_strip")));
  h.t.pumpAndSettle();
  EXPECT_EQ(collapse()["expand"].get<int>(), serial + 2);
  EXPECT_EQ(collapse()["duration"].get<int>(), 300);
}

// A screenshot names the output on screen; the finished speaker view may be shared instead (the
// share sheet then opens on the speakers), the plain transcript never.
TEST(NoteDetailPage, AScreenshotOfTheSpeakerViewOffersToShareIt) {
  struct Case {
    const char* what;
    bool flagOn;
    const char* diarizationState;
    const char* tab;
    int sheets;
  } cases[] = {
      {"the finished speaker view", true, "COMPLETED", "diarization", 1},
      {"speakers still being separated", true, "PROCESSING", "transcript", 0},
      {"speaker separation switched off", false, "COMPLETED", "transcript", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The diarization flag is put in the fake's first set when it is on and in the second when it
    // is off, while the screenshot flag is in the first set in all three cases. What differs
    // between the cases is thus the speaker view and not whether screenshots are handled.
    auto flags = std::make_shared<testing::FakeFlags>(
        c.flagOn ? std::set<std::string>{"speaker_diarization_enabled", "is_screenshot_share_enabled"}
                 : std::set<std::string>{"is_screenshot_share_enabled"},
        c.flagOn ? std::set<std::string>{} : std::set<std::string>{"speaker_diarization_enabled"});
    PageHarness h({flagAnalyticsServiceProvider.overrideWithValue(std::static_pointer_cast<FlagAnalyticsService>(flags))});
    PageJson outputs = finishedOutputs(kLongSummary);
    outputs["DIARIZATION"] = {{"state", c.diarizationState},
                              {"data", {{"language", "en"},
                                        {"segments", {{{"speaker", "SPEAKER_0"}, {"text", "We ship in May."}, {"start", 0}, {"end", 3}},
                                                      {{"speaker", "SPEAKER_1"}, {"text", "Budget on Friday."}, {"start", 3}, {"end", 6}}}}}}};
    // An output still being processed has no data yet, so the segments are removed and just the
    // state remains. The screenshot must then name the plain transcript and offer nothing to
    // share.
    if (std::string(c.diarizationState) != "COMPLETED") outputs["DIARIZATION"].erase("data");
    // The input is a podcast episode in place of the default recording, and the link in it is
    // sample data. The summary is long, so the test moves to the second tab itself before the
    // screenshot is taken.
    h.put(noteDoc("COMPLETED", outputs,
                  {{"input", {{"type", "podcast_episode"}, {"title", "Weekly sync"}, {"external_path", "https://pods.example/ep.mp3"}}}}));
    // Set before the screenshot, so the prompt is answered with yes at once. Only an accepted
    // prompt leads on to the share sheet, whose selected output is checked at the end.
    h.acceptSheets = true;
    h.open();
    h.t.tap(find::byKey(ValueKey("note_tab_transcript")));
    h.t.pumpAndSettle();
    h.c->read(screenshotSignalsProvider)->taken();
    h.t.pumpAndSettle();
    // Stops the test when no screenshot event was recorded, since front() on an empty vector is
    // undefined. The first entry is the one checked; more events with the same prefix may follow
    // it.
    ASSERT_FALSE(h.screenshotTabs.empty());
    EXPECT_EQ(h.screenshotTabs.front(), c.tab);
    EXPECT_EQ(h.count("screenshot_share_prompt_shown"), c.sheets);
    EXPECT_EQ(h.sheets, c.sheets);
    EXPECT_EQ(h.sharedOutputs, c.sheets ? std::vector<std::string>{"DIARIZATION"} : std::vector<std::string>{});
  }
}

// A meeting that lists its attendees shows them above its summary, under a thin line; one
// without them shows neither.
TEST(NoteDetailPage, AMeetingsAttendeesStandAboveItsSummaryOverAThinLine) {
  for (bool listed : {true, false}) {
    SCOPED_TRACE(listed);
    PageHarness h;
    PageJson input{{"type", "meeting_recording"}, {"title", "Weekly sync"}, {"meeting_url", "https://meet.example/w"},
                   {"external_path", "https://files.example/w.m4a"}};
    if (listed) input["attendees"] = {{{"email", "ana@example.com"}, {"display_name", "Ana"}}};
    h.put(noteDoc("COMPLETED", finishedOutputs(kLongSummary), {{"input", input}}));
    h.open();
    // The title has to be on screen first. Otherwise the case without attendees could pass merely
    // because the page had not been drawn.
    ASSERT_TRUE(h.shows("Weekly sync"));
    EXPECT_EQ(h.t.any(find::byKey(ValueKey("attendees_preview"))), listed);
    EXPECT_EQ(h.t.any(find::byKey(ValueKey("attendees_line"))), listed);
  }
}

// An image whose text could not be read has nothing for a second tab once its original is gone;
// while that is still being checked, or when the file answers, both tabs stay.
TEST(NoteDetailPage, AnImageWhoseOriginalIsGoneHasNoSecondTab) {
  struct Case {
    const char* what;
    std::optional<int> status;  // none: the check never answers
    bool transcriptText;
    bool secondTab;
  } cases[] = {
      {"the original answers 404", 404, false, false},
      {"the original is there", 200, false, true},
      {"the check still running", std::nullopt, false, true},
      {"text was read from the image", 404, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> asked;
    // These two are declared before the harness because its override refers to them; they are then
    // destroyed after it, and the page can be taken down safely with the check still waiting. The
    // completer is left uncompleted to stand for a request that gets no answer.
    Completer<int> never;
    PageHarness h({noteOriginalHeadRequestProvider.overrideWithValue(
        OriginalHeadRequest([&asked, &never, status = c.status](std::string url, std::chrono::milliseconds) {
          asked.push_back(url);
          // A case with a status answers at once, for example with 404. A case without one returns
          // the waiting future, and the second tab has to stay during that wait instead of
          // vanishing on a guess.
          return status ? Future<int>::value(*status) : never.future();
        }))});
    PageJson outputs = finishedOutputs(kLongSummary);
    // An empty segment list stands for an image in which no text was found. With text present the
    // second tab has content of its own, so even a 404 for the original must leave it there.
    if (!c.transcriptText) outputs["TRANSCRIPT"]["data"]["segments"] = PageJson::array();
    h.put(noteDoc("COMPLETED", outputs,
                  {{"input", {{"type", "document"}, {"local_path", ""}, {"external_path", "https://files.example/scan.png"},
                              {"contentType", "image/png"}}}}));
    // Opened on the second tab: it drops to the summary when the tab goes.
    h.c->read(noteDetailRequestedTabProvider.notifier()).setState(1);
    h.open();
    h.t.pump(std::chrono::milliseconds(100));
    h.t.pumpAndSettle();
    EXPECT_EQ(h.t.any(find::byKey(ValueKey("note_tab_transcript"))), c.secondTab);
    if (!c.secondTab) {
      EXPECT_FALSE(h.t.widget<Offstage>(find::byKey(ValueKey("note_tab_page_summary"))).offstage) << "the summary is shown";
      EXPECT_FALSE(h.t.any(find::byKey(ValueKey("note_tab_page_transcript"))));
    } else {
      EXPECT_FALSE(h.t.widget<Offstage>(find::byKey(ValueKey("note_tab_page_transcript"))).offstage) << "the requested tab stays";
    }
    if (!c.transcriptText) {
      // The exact list shows both that the note's own external path was checked and that it was
      // checked once, even though the page was rebuilt in between. The case with readable text
      // makes no claim about the request.
      EXPECT_EQ(asked, std::vector<std::string>{"https://files.example/scan.png"});
    }
  }
}

// Covers three moments for a request: made before the page opens, made while it is open, and made
// while no note is loaded. The first two each open one sheet; the last opens none. In all three
// the request is cleared.
TEST(NoteDetailPage, ARequestedSummaryActionIsTakenOnceAndDroppedBeforeTheNoteLoads) {
  for (auto action : {NoteDetailSummaryAction::changeLength, NoteDetailSummaryAction::openTools}) {
    PageHarness h;
    h.put(noteDoc("COMPLETED", finishedOutputs(std::string(60, 'a') + " and the team agreed to ship the beta in March.")));
    // The screen asking holds the request until the page takes it.
    auto asker = h.c->listen(noteDetailRequestedSummaryActionProvider,
                             [](const std::optional<NoteDetailSummaryAction>*, const std::optional<NoteDetailSummaryAction>&) {});
    h.c->read(noteDetailRequestedSummaryActionProvider.notifier()).setState(action);
    h.open();
    h.t.pumpAndSettle();
    EXPECT_EQ(h.sheets, 1) << toString(action);
    EXPECT_FALSE(h.c->read(noteDetailRequestedSummaryActionProvider)) << "the request is cleared";
    // The same action is requested a second time. This counts as a change because the page had set
    // the provider back to empty; had the old value stayed, the new request would equal it.
    h.c->read(noteDetailRequestedSummaryActionProvider.notifier()).setState(action);
    h.t.pumpAndSettle();
    EXPECT_EQ(h.sheets, 2) << "a request while the page is open";
  }
  // With nothing stored under n1 there is no summary to act on. The request must still be cleared,
  // or it would open a sheet later on some other page that finds it waiting.
  PageHarness unloaded;  // no note stored: the live note never loads
  unloaded.open();
  unloaded.c->read(noteDetailRequestedSummaryActionProvider.notifier()).setState(NoteDetailSummaryAction::changeLength);
  unloaded.t.pumpAndSettle();
  EXPECT_EQ(unloaded.sheets, 0);
  EXPECT_FALSE(unloaded.c->read(noteDetailRequestedSummaryActionProvider)) << "dropped, not kept for later";
}

TEST(NoteDetailPage, TheSummaryCountsAsReadOnceItsEndHasBeenOnScreen) {
  PageHarness h;
  h.put(noteDoc("COMPLETED", finishedOutputs("The team agreed to ship the beta in March after the security review, once the "
                                              "onboarding flow has been tested with ten customers and the pricing page is final.")));
  h.open();
  const char* read = "note_detail_summary_read_completed";
  // The end of the summary is computed from reported sizes: a viewport 600 high, 120 of content
  // above the block, then the block. With a block of 1200 the end lies at 1320, below the screen.
  // With 300 it lies at 420 and counts as read. The later 200 gives 320, also in view, but the
  // event has already been sent.
  h.t.reportLayout(find::byKey(ValueKey("summary_viewport")), Size{390, 600});
  h.t.reportLayout(find::byKey(ValueKey("summary_above")), Size{358, 120});
  h.t.reportLayout(find::byKey(ValueKey("summary_block")), Size{358, 1200});
  h.t.pump();
  EXPECT_EQ(h.count(read), 0) << "the end is below the screen";
  h.t.reportLayout(find::byKey(ValueKey("summary_block")), Size{358, 300});
  h.t.pump();
  EXPECT_EQ(h.count(read), 1) << "a summary that fits is read at once";
  h.t.reportLayout(find::byKey(ValueKey("summary_block")), Size{358, 200});
  h.t.pump();
  EXPECT_EQ(h.count(read), 1) << "once a page";
}

// A text that held nothing to read.
PageJson unreadableText() {
  return noteDoc("ERROR", PageJson::object(),
                 {{"title", "Scan"},
                  {"input", {{"type", "text"}, {"content", "…"}}},
                  {"is_processing_error", true},
                  {"processing_error_type", "no_readable_text_found"}});
}

// A failed note keeps its header (kind, title, folder chip) and its options, but has nothing to
// translate, edit or share and no actions bar; a finished note has its actions bar on both tabs.
TEST(NoteDetailPage, AFailedNoteKeepsItsHeaderWithoutEditTranslateShareOrActions) {
  {
    PageHarness h;
    h.put(unreadableText());
    h.open();
    EXPECT_TRUE(h.t.any(find::byKey(ValueKey("note_detail_header"))));
    EXPECT_TRUE(h.t.any(find::byKey(ValueKey("note_header_title"))));
    EXPECT_TRUE(h.t.any(find::text("Add to folder")));
    EXPECT_TRUE(h.t.any(find::byKey(ValueKey("note_options_button"))));
    // These controls are checked as absent while the header, the folder chip and the options
    // button above are checked as present, so an empty page could not pass. The finished note
    // below gets the opposite check for edit, share and the actions bar.
    for (const char* key : {"note_edit_button", "note_translate_button", "note_share_button", "note_actions_bar_slot"})
      EXPECT_FALSE(h.t.any(find::byKey(ValueKey(key)))) << key;
  }
  PageHarness h;
  h.put(noteDoc("COMPLETED", finishedOutputs(kLongSummary)));
  h.open();
  for (const char* key : {"note_edit_button", "note_share_button"}) EXPECT_TRUE(h.t.any(find::byKey(ValueKey(key)))) << key;
  for (const char* tab : {"note_tab_transcript", "note_tab_summary"}) {
    h.t.tap(find::byKey(ValueKey(tab)));
    h.t.pumpAndSettle();
    EXPECT_TRUE(h.t.any(find::text("Note Tools"))) << tab;
  }
}

// Follows the two ways on from a failed note and the events they leave. The counts are exact, so
// logging something twice, for example on a rebuild, fails the test as surely as not logging it.
TEST(NoteDetailPage, AFailedNotesWaysForwardAreLoggedAndTaken) {
  PageHarness h;
  h.put(unreadableText());
  h.functions->on("archiveNote", [](const nlohmann::ordered_json&) { return nlohmann::ordered_json{{"success", true}}; });
  h.open();
  EXPECT_EQ(h.count("note_detail_view"), 1);
  EXPECT_EQ(h.count("note_detail_error_viewed"), 1);

  // The example note: from the home list when it holds one.
  Note sample;
  sample.id = "sample1";
  sample.isSampleNote = true;
  // The list is filled after the page has opened, which works because the hook reads it at the
  // moment of the tap. With the example found there the page pushes its route straight away.
  h.listed = std::vector<Note>{sample};
  h.t.tap(find::text("Check our Sample Note to see what great notes look like"));
  h.t.pumpAndSettle();
  EXPECT_EQ(h.count("note_detail_error_sample_note_tapped"), 1);
  EXPECT_EQ(h.count("note_detail_arrived"), 1);
  EXPECT_EQ(h.pushed, (std::vector<std::string>{"note-detail sample1"}));

  // Try Again on a text that held nothing: to the trash, home, and the text sheet again.
  h.t.tap(find::text("Try Again"));
  h.t.pumpAndSettle();
  EXPECT_EQ(h.count("note_detail_error_retry_tapped"), 1);
  EXPECT_EQ(h.count("note_delete_initiated"), 1);
  EXPECT_EQ(h.count("note_deleted"), 1);
  EXPECT_EQ(h.archiveCalls(), 1);
  EXPECT_EQ(h.homes, 1);
  EXPECT_EQ(h.followUps, (std::vector<std::string>{"text_note"}));
  h.put(noteDoc("ARCHIVED", PageJson::object(), unreadableText()));
  EXPECT_EQ(h.homes + h.pops, 1) << "the page's own archive does not make it leave again";
}

TEST(NoteDetailPage, BestPracticesAndTheDeleteEvents) {
  PageHarness h;
  h.put(noteDoc("ERROR", PageJson::object(), {{"is_processing_error", true}, {"processing_error_type", "audio_too_short"}}));
  h.functions->on("archiveNote", [](const nlohmann::ordered_json&) { return nlohmann::ordered_json{{"success", true}}; });
  h.open();
  h.t.tap(find::text("See best practices for recording"));
  h.t.pumpAndSettle();
  EXPECT_EQ(h.count("note_detail_error_best_practices_tapped"), 1);
  EXPECT_EQ(h.sheets, 1);

  h.t.tap(find::text("Delete"));
  // After the tap, back() is the question just asked. The event for starting a delete is logged
  // for a cancelled attempt too, so a cancelled delete leaves "initiated" and "cancelled" but no
  // "deleted".
  h.t.pumpAndSettle();
  h.confirmations.back().complete(false);
  h.t.pumpAndSettle();
  EXPECT_EQ(h.count("note_detail_error_delete_tapped"), 1);
  EXPECT_EQ(h.count("note_delete_initiated"), 1);
  EXPECT_EQ(h.count("note_delete_cancelled"), 1);
  EXPECT_EQ(h.count("note_deleted"), 0);
  h.t.tap(find::text("Delete"));
  h.t.pumpAndSettle();
  // The second tap has added a new completer, so this answers the new question and not the one
  // already closed. The deleted event appears only after this yes.
  h.confirmations.back().complete(true);
  h.t.pumpAndSettle();
  EXPECT_EQ(h.count("note_deleted"), 1);
}

// The sheet is tested by itself, without a page or a container. Its callback just counts, so the
// sheet stays in the tree after the first tap and both ways of closing it can be tried in one run,
// which gives 2.
TEST(NoteDetailPage, BestPracticesSheetHoldsItsTipsAndCloses) {
  WidgetTester t;
  int closed = 0;
  t.pumpWidget(Theme(AppTheme::lightTheme().themeData(),
                     ThemeProvider(AppTheme::lightTheme(), BestPracticesBottomSheet([&] { ++closed; }))));
  for (const char* text : {"Get the Most Out of Tessivane", "Record for at least 10 seconds.",
                           "Make sure the microphone is not covered or blocked."})
    EXPECT_TRUE(t.any(find::text(text))) << text;
  t.tap(find::text("Got it"));
  t.tap(find::byKey(ValueKey("best_practices_close")));
  EXPECT_EQ(closed, 2);
}

TEST(NoteDetailPage, FindInTheSummaryMarksItsMatchesAndEndsOnATabChange) {
  PageHarness h;
  // The word stands twice in the text, once inside bold marks and once plain. Searching for it in
  // capitals must find both, which shows that case is ignored and that the emphasis does not hide
  // a match.
  h.put(noteDoc("COMPLETED", finishedOutputs("## Plan\n\nThe **beta** ships in March.\n\nThe beta review is in April, "
                                              "after the pricing page is final and the onboarding is tested.")));
  h.open();
  h.t.tap(find::byKey(ValueKey("note_detail_search")));
  h.t.pumpAndSettle();
  EXPECT_EQ(h.count("transcript_search_opened"), 1);
  ASSERT_TRUE(h.t.any(find::byKey(ValueKey("summary_search_field"))));
  h.t.enterText(find::byKey(ValueKey("summary_search_field")), "BETA");
  // Until the search has run the counter says so, and there is nothing to move between.
  EXPECT_TRUE(h.shows("No results"));
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("summary_search_next"))));
  // The search runs some time after the last keystroke, so the clock is moved by 400 ms to get
  // past that delay. Without this pump the counter would still say that there are no results.
  h.t.pump(std::chrono::milliseconds(400));
  h.t.pumpAndSettle();
  EXPECT_TRUE(h.shows("1 of 2"));
  // The blocks are plain text now: the Markdown's emphasis is gone from the searched block.
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("summary_search_block_1"))));
  EXPECT_TRUE(h.t.renderTree().find("Next match") != std::string::npos);
  EXPECT_TRUE(h.t.renderTree().find("Previous match") != std::string::npos);
  h.t.tap(find::byKey(ValueKey("summary_search_next")));
  h.t.pumpAndSettle();
  EXPECT_TRUE(h.shows("2 of 2"));
  // From the last match, moving on wraps to the first: 2 of 2 becomes 1 of 2. The step back that
  // follows wraps the other way and lands on 2 of 2 again.
  h.t.tap(find::byKey(ValueKey("summary_search_next")));
  h.t.pumpAndSettle();
  EXPECT_TRUE(h.shows("1 of 2"));
  h.t.tap(find::byKey(ValueKey("summary_search_previous")));
  h.t.pumpAndSettle();
  EXPECT_TRUE(h.shows("2 of 2"));
  // Each move is logged with the match it leaves.
  ASSERT_EQ(h.navigations.size(), 3u);
  // The logged index starts at 0, while the counter on screen starts at 1. The three moves leave
  // matches 1, 2 and 1 as the user sees them, hence 0, 1 and 0 here.
  const std::vector<std::pair<std::string, int>> moves{{"next", 0}, {"next", 1}, {"previous", 0}};
  for (std::size_t i = 0; i < moves.size(); ++i) {
    EXPECT_EQ(h.navigations[i]["direction"], moves[i].first) << i;
    EXPECT_EQ(h.navigations[i]["current_index"], moves[i].second) << i;
    EXPECT_EQ(h.navigations[i]["total_matches"], 2) << i;
  }
  // The search key only ends the editing: no move.
  h.t.submitText(find::byKey(ValueKey("summary_search_field")));
  h.t.pumpAndSettle();
  EXPECT_TRUE(h.shows("2 of 2"));
  EXPECT_EQ(h.count("transcript_search_navigated"), 3);
  // A cleared field drops the counter and the buttons at once.
  h.t.enterText(find::byKey(ValueKey("summary_search_field")), "");
  // A plain pump without added time is enough, so clearing the field takes effect in the next
  // frame and does not wait for the search delay.
  h.t.pump();
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("summary_search_counter"))));
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("summary_search_previous"))));

  // Leaving the tab ends the search: the summary is Markdown again with its bar.
  h.t.tap(find::byKey(ValueKey("note_tab_transcript")));
  h.t.pumpAndSettle();
  EXPECT_EQ(h.count("note_detail_tab_change"), 1);
  h.t.tap(find::byKey(ValueKey("note_tab_summary")));
  h.t.pumpAndSettle();
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("summary_search_field"))));
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("summary_output"))));
  EXPECT_EQ(h.count("note_detail_view"), 1) << "the view is logged once a page";
}

// On the transcript tab the app bar's search opens the transcript's bar in the app bar's place;
// closing it, or leaving the tab, gives the app bar back.
TEST(NoteDetailPage, TheTranscriptsSearchBarStandsInPlaceOfTheAppBarUntilItCloses) {
  PageHarness h;
  // The word "roadmap" is in both segments and also in the summary. A counter of 1 of 2 therefore
  // shows that the search covers the transcript alone; with the summary included there would be
  // three matches.
  PageJson outputs = finishedOutputs("The roadmap was agreed.");
  outputs["TRANSCRIPT"]["data"]["segments"] =
      PageJson::array({PageJson{{"start", 0}, {"end", 4}, {"text", "First we went over the roadmap for spring."}},
                       PageJson{{"start", 5}, {"end", 9}, {"text", "Then the roadmap for the summer."}}});
  h.put(noteDoc("COMPLETED", outputs));
  h.open();
  // The back button serves as the sign that the app bar is there. The search bar replaces the app
  // bar as a whole, so the two checks are expected to be opposites throughout the test.
  const auto appBar = [&h] { return h.t.any(find::byKey(ValueKey("note_detail_back"))); };
  const auto bar = find::byKey(ValueKey("transcript_search_field"));
  h.t.tap(find::byKey(ValueKey("note_tab_transcript")));
  h.t.pumpAndSettle();
  ASSERT_TRUE(h.t.any(find::byKey(ValueKey("note_detail_search")))) << "the transcript tab offers a search";
  h.t.tap(find::byKey(ValueKey("note_detail_search")));
  h.t.pumpAndSettle();
  EXPECT_EQ(h.count("transcript_search_opened"), 1);
  ASSERT_TRUE(h.t.any(bar));
  EXPECT_FALSE(appBar()) << "the bar takes the app bar's place";
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("note_tab_transcript")))) << "the tabs stay below it";
  h.t.enterText(bar, "roadmap");
  h.t.pump(std::chrono::milliseconds(400));
  h.t.pumpAndSettle();
  EXPECT_TRUE(h.shows("1 of 2"));
  h.t.tap(find::byKey(ValueKey("transcript_search_next")));
  h.t.pumpAndSettle();
  EXPECT_TRUE(h.shows("2 of 2"));
  ASSERT_EQ(h.navigations.size(), 1u);
  EXPECT_EQ(h.navigations[0]["current_index"], 0);
  h.t.tap(find::byKey(ValueKey("transcript_search_close")));
  h.t.pumpAndSettle();
  EXPECT_EQ(h.count("transcript_search_closed"), 1);
  EXPECT_FALSE(h.t.any(bar));
  EXPECT_TRUE(appBar());

  // Opened again it starts empty; a switch to the summary ends it and shows the app bar there.
  h.t.tap(find::byKey(ValueKey("note_detail_search")));
  h.t.pumpAndSettle();
  ASSERT_TRUE(h.t.any(bar));
  EXPECT_FALSE(h.shows("2 of 2"));
  h.t.tap(find::byKey(ValueKey("note_tab_summary")));
  h.t.pumpAndSettle();
  EXPECT_FALSE(h.t.any(bar));
  EXPECT_TRUE(appBar());
}

// ---- a failed note's "Try Again" and the example note, against recorded ports ----
const AppLocalizations& englishTexts() {
  static const std::unique_ptr<AppLocalizations> l = lookupAppLocalizations(LocaleTag("en"));
  return *l;
}

// Sets the state, the error flag and the error type together, the same three facts that a stored
// failed note carries. The type is given in its stored spelling and converted, so the cases can
// use names such as "upload_timeout".
Note failed(NoteInput input, const std::string& errorType) {
  Note n = inState(NoteState::error, std::move(input));
  n.isProcessingError = true;
  n.processingErrorType = processingErrorTypeFromWire(errorType);
  return n;
}

// Every port recorded; each answer set per case.
struct RetryRun {
  FakeEventLoop loop;
  std::vector<std::string> steps;
  std::vector<std::string> events;
  std::vector<std::string> banners;
  std::vector<bool> selfArchiving;
  bool micGranted = true;
  bool started = true;
  bool startThrows = false;
  bool mounted = true;

  void run(const Note& note, bool reprocess = false) {
    NoteRetryDeps d;
    d.retryUploadFromLocalFile = [this](const Note&) {
      steps.push_back("upload");
      return Future<void>::value();
    };
    d.resetNoteToUploading = [this](const std::string& id) {
      steps.push_back("reprocess " + id);
      return Future<bool>::value(true);
    };
    d.requestMicrophoneAccess = [this] {
      steps.push_back("microphone");
      return Future<bool>::value(micGranted);
    };
    d.startRecording = [this](const std::string& source) -> Future<bool> {
      steps.push_back("record " + source);
      // There are two ways for a recording not to start. An error in the future leads to a banner
      // with its message, while a plain false ends the retry without a word. Keeping them apart
      // here lets both be tested.
      if (startThrows) return Future<bool>::error(std::make_exception_ptr(std::runtime_error("busy")));
      return Future<bool>::value(started);
    };
    d.recordingStartError = [](std::exception_ptr) { return std::string("Could not start"); };
    d.archive = [this](const Note&) {
      steps.push_back("archive");
      return Future<bool>::value(true);
    };
    d.log = [this](const LoggingEvent& e) { events.push_back(e.name()); };
    d.showSuccess = [this](const std::string& m) { banners.push_back("success: " + m); };
    d.showError = [this](const std::string& m) { banners.push_back("error: " + m); };
    d.setSelfArchiving = [this](bool on) { selfArchiving.push_back(on); };
    d.mounted = [this] { return mounted; };
    d.goHome = [this] { steps.push_back("home"); };
    d.followUp = [this](RetryFollowUp f) { steps.push_back("then " + std::string(retryFollowUpName(f))); };
    handleRetryForNote(note, reprocess, std::move(d), englishTexts()).ignore();
    // The continuations of the retry run on the fake loop. Running what is pending carries the
    // whole chain through, since the recorded actions return futures that are already complete,
    // and the lists can be checked as soon as run() returns.
    loop.runPending();
  }
};

NoteInput inAppRecording() {
  NoteInput::AudioRecording a{"a.m4a"};
  // The flag separates a recording made in the app from audio that came from elsewhere. The cases
  // built on it are the ones that ask for the microphone and record again.
  a.isRecording = true;
  return a;
}

TEST(NoteRetry, EachFailureFindsItsWayForward) {
  struct Case {
    const char* name;
    Note note;
    bool reprocess;
    std::vector<std::string> steps;
    std::vector<std::string> events;
    std::vector<std::string> banners;
  };
  Note timedOut = failed(inAppRecording(), "upload_timeout");
  // The rows cover the branches of a retry: sending the file again, reprocessing on the server,
  // and starting over with or without archiving. A podcast or a text skips the microphone. A
  // failed transcription records again but has no archive step and so no delete events, because
  // that recording may still be of use.
  const Case cases[] = {
      {"an upload that timed out with the file still here is sent again, nothing archived", timedOut, false, {"upload"}, {},
       {"success: Retrying upload…"}},
      {"reprocessing runs the note again on the server", failed(NoteInput::Text{"x"}, "unknown"), true, {"reprocess n1"}, {},
       {"success: Reprocessing your note…"}},
      {"an in-app recording without speech records again, goes to the trash and opens the recorder",
       failed(inAppRecording(), "no_speech_detected"), false,
       {"microphone", "record note_detail", "archive", "home", "then recording"},
       {"note_delete_initiated", "note_deleted"}, {}},
      {"a failed transcription records again but keeps the note", failed(inAppRecording(), "transcription_failed"), false,
       {"microphone", "record note_detail", "home", "then recording"}, {}, {}},
      {"a podcast too short goes to the trash and opens the podcast search",
       failed(NoteInput::PodcastEpisode{"https://pod/e.mp3"}, "audio_too_short"), false,
       {"archive", "home", "then podcast_search"}, {"note_delete_initiated", "note_deleted"}, {}},
      {"a text without readable text opens the text sheet again", failed(NoteInput::Text{"…"}, "no_readable_text_found"), false,
       {"archive", "home", "then text_note"}, {"note_delete_initiated", "note_deleted"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RetryRun r;
    r.run(c.note, c.reprocess);
    // Whole lists are compared, so an extra step or a changed order fails as well as a missing
    // one. For the recording without speech, "archive" must come after "record" and before "home".
    EXPECT_EQ(r.steps, c.steps);
    EXPECT_EQ(r.events, c.events);
    EXPECT_EQ(r.banners, c.banners);
  }
}

TEST(NoteRetry, AStartOverThatCannotRecordLeavesTheNoteAndThePage) {
  const Note note = failed(inAppRecording(), "no_speech_detected");
  {
    RetryRun r;
    r.micGranted = false;
    r.run(note);
    EXPECT_EQ(r.steps, (std::vector<std::string>{"microphone"}));
    EXPECT_EQ(r.banners, (std::vector<std::string>{"error: Microphone access is required to record voice notes"}));
    // The mark is raised before the microphone is asked for and lowered again when the retry gives
    // up. If it stayed raised, the page would go on ignoring an archive made elsewhere.
    EXPECT_EQ(r.selfArchiving, (std::vector<bool>{true, false})) << "the page may leave by itself again";
  }
  {
    RetryRun r;
    r.started = false;
    r.run(note);
    EXPECT_EQ(r.steps, (std::vector<std::string>{"microphone", "record note_detail"}));
    EXPECT_TRUE(r.banners.empty()) << "a recording that did not start stops silently";
    EXPECT_EQ(r.selfArchiving.back(), false);
  }
  {
    RetryRun r;
    r.startThrows = true;
    r.run(note);
    EXPECT_EQ(r.banners, (std::vector<std::string>{"error: Could not start"}));
    // The archive comes after a successful start, so a recorder that fails must leave the note
    // where it was.
    EXPECT_EQ(std::count(r.steps.begin(), r.steps.end(), "archive"), 0);
  }
  {
    // The page went away while the note was archived: nothing opens.
    RetryRun r;
    // The page counts as gone from the beginning, yet the archive still runs: whether the page is
    // there is asked after that step. Going home and opening the text sheet are then left out.
    r.mounted = false;
    r.run(failed(NoteInput::Text{"…"}, "no_readable_text_found"));
    EXPECT_EQ(r.steps, (std::vector<std::string>{"archive"}));
  }
}

TEST(SampleNoteNavigation, FromTheListElseFetchedElseSaidMissing) {
  const Note note = failed(NoteInput::Text{"…"}, "no_readable_text_found");
  Note sample = inState(NoteState::completed);
  sample.id = "sample";
  sample.isSampleNote = true;
  struct Case {
    const char* name;
    std::optional<std::vector<Note>> list;
    std::optional<Note> fetched;
    std::vector<std::string> events;
    std::string opened;
    std::vector<std::string> banners;
  };
  // The rows follow the order of the lookup: the given list, then a fetch, then a message. An
  // unloaded list is treated like one without an example, and the arrival event is missing only
  // when nothing could be opened.
  const Case cases[] = {
      {"in the list", std::vector<Note>{note, sample}, std::nullopt,
       {"note_detail_short_content_view_example_clicked", "note_detail_short_content_view_example_success", "note_detail_arrived"},
       "sample", {}},
      {"fetched", std::vector<Note>{note}, sample,
       {"note_detail_short_content_view_example_clicked", "note_detail_short_content_view_example_success", "note_detail_arrived"},
       "sample", {}},
      {"nowhere", std::nullopt, std::nullopt,
       {"note_detail_short_content_view_example_clicked", "note_detail_short_content_view_example_not_found"}, "",
       {"Example note is not available"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEventLoop loop;
    std::vector<std::string> events, banners;
    std::string opened, fetchedFor;
    SampleNoteDeps d;
    d.notesList = [&] { return c.list; };
    d.fetchSampleNote = [&](const std::string& user) {
      fetchedFor = user;
      return Future<std::optional<Note>>::value(c.fetched);
    };
    d.log = [&](const LoggingEvent& e) { events.push_back(e.name()); };
    d.showError = [&](const std::string& m) { banners.push_back(m); };
    d.mounted = [] { return true; };
    d.open = [&](const Note& n) { opened = n.id; };
    navigateToSampleNote(note, "noReadableTextFound", d, englishTexts()).ignore();
    loop.runPending();
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(banners, c.banners);
    // The fetch records the user it was asked for, so an empty string means that no fetch took
    // place. This relies on the note having a non-empty user id, and on the row's name, which has
    // to match the text compared here.
    EXPECT_EQ(fetchedFor.empty(), std::string(c.name) == "in the list") << "the list is looked at first";
  }
}

TEST(SummaryOutputView, ReadingDirectionFollowsTheSummaryLanguage) {
  // The upper-case "AR" checks that the language code is compared without regard to case. A
  // summary with no language reads from left to right, the same as "en".
  const std::pair<std::optional<std::string>, ui::TextDirection> cases[] = {
      {"AR", ui::TextDirection::rtl}, {"ur", ui::TextDirection::rtl}, {"en", ui::TextDirection::ltr},
      {std::nullopt, ui::TextDirection::ltr}};
  for (const auto& [language, direction] : cases) {
    SCOPED_TRACE(language.value_or("none"));
    WidgetTester t;
    Note note;
    note.id = "n1";
    SummaryData data;
    data.summary = "";  // a missing summary: an empty body, the end marker still there
    data.language = language;
    t.pumpWidget(Theme(AppTheme::lightTheme().themeData(),
                       ThemeProvider(AppTheme::lightTheme(), SummaryOutputView(note, data, ValueKey("end")))));
    EXPECT_EQ(t.widget<Column>(find::byKey(ValueKey("summary_output"))).args.textDirection, direction);
    EXPECT_TRUE(t.any(find::byKey(ValueKey("end"))));
  }
}

TEST(OutputProcessingWidget, StatusLineMovesOnEveryFiveSeconds) {
  WidgetTester t;
  const std::vector<std::string> lines = {"Analyzing your content...", "Generating summary...", "Extracting key points...",
                                          "Almost there..."};
  // Returns the first line found, in list order, or -1 when none is on screen. While one line
  // fades under the next, both can be present and the answer would depend on their order, so the
  // test waits for the fade before asking.
  auto shown = [&]() -> int {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (t.any(find::text(lines[i]))) return static_cast<int>(i);
    return -1;
  };
  t.pumpWidget(OutputProcessingWidget(NoteOutputType::summary, true));
  // The starting line is taken from the screen and not assumed, and the later check is relative to
  // it. From index 3 the next is (3 + 1) % 4 = 0.
  const int first = shown();
  ASSERT_GE(first, 0);
  // The pumps step around the five-second mark: 4.9 s is just before it, 200 ms more make 5.1 s,
  // and another 500 ms let the old line finish fading.
  t.pump(std::chrono::milliseconds(4900));
  EXPECT_EQ(shown(), first);
  t.pump(std::chrono::milliseconds(200));
  // The old line fades out over half a second, under the new one.
  t.pump(std::chrono::milliseconds(500));
  EXPECT_EQ(shown(), (first + 1) % 4) << "wraps after the last line";
  // Not processing: the line stays.
  t.pumpWidget(OutputProcessingWidget(NoteOutputType::summary, false));
  const int held = shown();
  // Twelve seconds would be enough for two more changes, so an unchanged line shows that the timer
  // no longer moves it.
  t.pump(std::chrono::seconds(12));
  EXPECT_EQ(shown(), held);
}

// Without the note the animation and the line stand centred; with it, a tip card for the note
// stands under them in a box the height of the screen's larger part.
TEST(OutputProcessingWidget, WithTheNoteATipCardStandsUnderTheLine) {
  for (const bool withNote : {false, true}) {
    SCOPED_TRACE(withNote ? "with the note" : "without");
    WidgetTester t;
    ProviderContainer c;
    std::shared_ptr<const Note> note;
    if (withNote) note = std::make_shared<const Note>(completedRecording());
    t.pumpWidget(ProviderScope::withContainer(c, OutputProcessingWidget(NoteOutputType::quiz, true, ValueKey("quiz_processing"), note)));
    EXPECT_EQ(t.widget<LottieAnimation>(find::byKey(ValueKey("output_processing_animation"))).asset,
              "assets/lottie/processing.json");
    EXPECT_EQ(t.any(find::byKey(ValueKey("output_processing_box"))), withNote);
    // The card may open with either heading, so one of the two is enough. Without a note both must
    // be absent, along with the box that holds the card.
    EXPECT_EQ(t.any(find::textContaining("Did you know?")) || t.any(find::textContaining("Quality tip")), withNote);
    // The container is declared after the tester and so is destroyed first. Emptying the tree here
    // takes the widget down while the container it reads from still exists.
    t.pumpWidget(SizedBox::shrink());
    t.pump();
  }
}

}  // namespace
}  // namespace tess::app
