// More of the note page over an in-memory document store: the read-aloud card under the summary,
// the example note's call to make a first note, the summary's selection menu and action rows, the
// date pill, and the page's own bookkeeping (close event, Handoff, back during a search, the
// requested transcript time).
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../../../core/analytics/tests/analytics_test_support.hpp"
#include "flags_test_support.hpp"
#include "note_detail_fixture.hpp"
#include "tess/app/features/notes/share/export_actions.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/notes/detail/note_detail_page.hpp"
#include "tess/app/features/notes/detail/note_detail_widgets.hpp"
#include "tess/app/features/notes/detail/note_error_actions.hpp"
#include "tess/app/features/notes/detail/read_aloud.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/notes/outputs/note_trackers.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/future.hpp"
#include "tess/toolkit/animation.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/selection.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;
using MoreJson = nlohmann::json;

// Builds the stored form of a finished recording with a summary and one transcript segment. The
// extra keys go in through update, which replaces whole top-level values instead of merging them:
// passing an empty "outputs" drops both SUMMARY and TRANSCRIPT, while a new key such as "lang" is
// simply added. To change something nested, edit the returned document.
MoreJson moreNoteDoc(const std::string& summary, MoreJson extra = MoreJson::object()) {
  MoreJson doc{{"id", "n1"},
               {"user_id", "u1"},
               {"state", "COMPLETED"},
               {"title", "Weekly sync"},
               {"input", {{"type", "audio_recording"}, {"local_path", "a.m4a"}, {"is_recording", true}}},
               {"outputs",
                {{"SUMMARY", {{"state", "COMPLETED"}, {"data", {{"summary", summary}}}}},
                 {"TRANSCRIPT",
                  {{"state", "COMPLETED"},
                   {"data", {{"segments", {{{"start", 0}, {"end", 4}, {"text", "First we went over the roadmap for spring."}}}}}}}}}}};
  doc.update(extra);
  return doc;
}

// Tests look for "the beta ships in March" from this text to know that the summary has been drawn,
// so that phrase has to stay if the wording changes.
const std::string kMoreSummary =
    "The team reviewed the roadmap for spring and agreed that the beta ships in March once the security review "
    "is complete and the onboarding flow has been tested with ten customers, with pricing left for April.";

// Gives a timestamp the given number of seconds before the real time, so 20 subtracts 20,000,000
// microseconds. The LL suffix makes the product 64-bit; in a 32-bit int it would overflow after
// 2147 seconds. The conversion to UTC keeps the machine's time zone out of the text.
std::string isoSecondsAgo(int seconds) {
  return DateTime::fromMicrosecondsSinceEpoch(DateTime::now().microsecondsSinceEpoch - seconds * 1'000'000LL)
      .toUtc()
      .toIso8601String();
}

// Mounts the note page over fakes and records what it asks of the outside. The usual order is:
// construct with flags, put the document, open, act through the tester, then compare the
// recorders. Values read while the page is built, such as onlySampleNotes, are set before open.
// Callbacks handed out by the constructor and by open capture this object, so it must outlive the
// page and the container.
struct MorePageHarness {
  WidgetTester t;
  FakeMessenger messenger;
  std::shared_ptr<cloud::FakeDocumentStore> documents = std::make_shared<cloud::FakeDocumentStore>();
  std::shared_ptr<cloud::FakeAuth> auth = std::make_shared<cloud::FakeAuth>();
  std::shared_ptr<cloud::FakeFunctions> functions = std::make_shared<cloud::FakeFunctions>();
  std::shared_ptr<testing::FakeFlags> flags = std::make_shared<testing::FakeFlags>();
  testing::PipelineFixture logging;
  // Created at the end of the constructor, once the fakes it is overridden with are ready, and
  // disposed by hand in the destructor after the widgets are gone.
  std::unique_ptr<ProviderContainer> c;
  // Page events: name and parameters.
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  // Calls to the activity hooks and to the navigation hooks, one string each in the order they
  // came. Comparing the whole vector therefore checks the order and also that nothing else was
  // called.
  std::vector<std::string> activity, hooked;
  // What the example note's list state answers: true for only the example note, false for other
  // notes too, and empty while the list is still loading.
  std::optional<bool> onlySampleNotes;
  int pops = 0, homes = 0, sheets = 0;
  bool canPop = true;

  // The order matters: the messenger, flags and signed-in user are set up before the container
  // exists, because reading the flag cache at the end already uses the flags. The auth notifier is
  // not initialised here; a test that needs it signed in does so itself.
  explicit MorePageHarness(std::map<std::string, MoreJson> flagValues = {}) {
    setDefaultMessenger(&messenger);
    // Flags are stored before the cache is first read below, so the first build of the page
    // already sees them.
    for (auto& [k, v] : flagValues) setFlag(k, v);
    auth->setUser(cloud::User{.uid = "u1"});
    auto service = logging.make();
    service->initialize().ignore();
    t.loop().runPending();
    // One sink takes the page's own events and those of both trackers, so count and last search
    // them together. Events sent through the logging service go to its fixture instead and are
    // read with loggedByService.
    auto sink = [this](const LoggingEvent& e) { events.emplace_back(e.name(), e.parametersOrEmpty()); };
    c = std::make_unique<ProviderContainer>(std::vector<Override>{
        firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth)),
        sharedPrefsServiceProvider.overrideWithValue(
            std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current())),
        notesDocumentStoreProvider.overrideWithValue(std::static_pointer_cast<cloud::DocumentStore>(documents)),
        callableFunctionsProvider.overrideWithValue(std::static_pointer_cast<cloud::Functions>(functions)),
        flagAnalyticsServiceProvider.overrideWithValue(std::static_pointer_cast<FlagAnalyticsService>(flags)),
        loggingServiceProvider.overrideWithValue(service),
        noteDetailEventSinkProvider.overrideWithValue(std::function<void(const LoggingEvent&)>(sink)),
        noteTrackersProvider.overrideWithValue(NoteTrackers{std::make_shared<NoteTranscriptionTracker>(sink),
                                                            std::make_shared<NoteSummaryTracker>(sink)}),
        sampleNoteCtaListStateProvider.overrideWith([this](Ref&) { return onlySampleNotes; }),
        noteActivityHooksProvider.overrideWithValue(NoteActivityHooks{
            .start = [this](const std::string& id,
                            const std::optional<std::string>& title) { activity.push_back("start " + id + " " + title.value_or("-")); },
            .stop = [this] { activity.push_back("stop"); },
            .updateTitle = [this](const std::string& title) { activity.push_back("title " + title); }}),
        shareRatingHooksProvider.overrideWithValue(ShareRatingHooks{.recordSuccessfulShare = [] { return Future<void>::value(); },
                                                                    .requestRatingAfterShare = [](std::string) {}}),
    });
    // The read starts the cache loading and the pending work is then run, so a test does not open
    // the page on flags that have yet to arrive.
    c->read(featureFlagCacheProvider);
    t.loop().runPending();
  }
  // Answered both as the flag's value and as its payload (the flags read one or the other).
  void setFlag(const std::string& key, const MoreJson& value) {
    // This changes only the fake. A cache that has already loaded keeps its old answer until it is
    // invalidated and read again, as the templates flag test does.
    flags->values[key] = value;
    flags->payloads[key] = value;
  }
  // The page is unmounted first, while the container, the messenger and the sharePanel notifier it
  // listens to still exist. Members are destroyed in reverse order of declaration, so without this
  // step sharePanel would go before the tester that holds its listener. The global messenger
  // pointer is cleared last, before the object it points to is destroyed.
  ~MorePageHarness() {
    t.pumpWidget(SizedBox::shrink());
    c->dispose();
    setDefaultMessenger(nullptr);
  }
  // Stores the note and settles, so it works both before open and as a live update to an open
  // page: the next line of the test sees the page after the change.
  void put(const MoreJson& doc) {
    documents->set("notes/n1", doc).ignore();
    t.pumpAndSettle();
  }
  // Mounts the page for note "n1". Without a passed note the page gets only the id and must find
  // the note in the store; with one it has something to show from the start, and the two may
  // differ on purpose, as with the "Draft" title.
  void open(std::shared_ptr<const Note> passed = nullptr) {
    NoteDetailPage::Args args;
    args.id = "n1";
    args.note = std::move(passed);
    args.navigation = {.canPop = [this] { return canPop; }, .pop = [this] { ++pops; }, .goHome = [this] { ++homes; }};
    auto& h = args.navigation.hooks;
    // The sheet is counted but its builder is dropped, and the future completes at once with an
    // empty result, as if it were closed without a choice. Tests can check that a sheet was asked
    // for through this hook, not what it contains.
    h.showSheet = [this](std::function<WidgetPtr(BuildContext&)>) {
      ++sheets;
      return Future<std::any>::value(std::any());
    };
    h.createFirstNote = [this] { hooked.push_back("create first note"); };
    // The summary is recorded as plain "share n1"; another output type adds its wire name after
    // the id.
    h.openShareSheet = [this](const Note& n, NoteOutputType selected) {
      hooked.push_back("share " + n.id + (selected == NoteOutputType::summary ? "" : " " + std::string(wireString(selected))));
      return Future<void>::value();
    };
    // Access is granted at once, so a flow that asks for the microphone goes on to its next step
    // within the same test.
    h.requestMicrophoneAccess = [this] {
      hooked.push_back("microphone");
      return Future<bool>::value(true);
    };
    h.startRecording = [this](const std::string& source) {
      hooked.push_back("record " + source);
      return Future<bool>::value(true);
    };
    h.openRetryFollowUp = [this](const std::string& next) { hooked.push_back("then " + next); };
    // On a navigator of its own: menus and sheets need its overlay.
    auto page = std::make_shared<NoteDetailPage::Args>(std::move(args));
    // The route's page follows `sharePanel`, as a new link to the open page would ask.
    ValueNotifier<bool>* panel = &sharePanel;
    // The page gets the harness's container instead of a new one, so providers can be read or
    // changed from the test while the page is open and still be inspected after it is closed.
    t.pumpWidget(ProviderScope::withContainer(
        *c, Theme(AppTheme::lightTheme().themeData(),
                  ThemeProvider(AppTheme::lightTheme(), Navigator({.initialRoute = [page, panel] {
                                  return std::make_shared<PageRoute>(
                                      [page, panel](BuildContext&) {
                                        // Listening inside the route lets a change of sharePanel
                                        // rebuild the page where it stands, without pushing a new
                                        // route.
                                        return ValueListenableBuilder<bool>(panel, [page](BuildContext&, const bool& share) {
                                          // The shared arguments are copied for each build because
                                          // the copy is moved into the page; moving from the
                                          // shared ones would leave nothing for the next build.
                                          NoteDetailPage::Args a = *page;
                                          a.openSharePanel = share;
                                          return NoteDetailPage(std::move(a));
                                        });
                                      },
                                      RouteSettings{"note-detail"});
                                }})))));
    t.pumpAndSettle();
  }
  // Unmounts the page but leaves the container and the recorders alone, so a test can check what
  // leaving the page did. The extra pump also runs a turn, which matters to a test that must act
  // before that turn.
  void close() {
    t.pumpWidget(SizedBox::shrink());
    t.pump();
  }
  bool shows(const std::string& text) { return t.any(find::text(text)); }
  bool has(const char* key) { return t.any(find::byKey(ValueKey(key))); }
  int count(const std::string& name) const {
    return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.first == name; }));
  }
  // Searches from the newest event backwards and returns a copy of its parameters, or nothing if
  // the event never came. Callers dereference the result directly, so they first assert on count.
  std::optional<nlohmann::ordered_json> last(const std::string& name) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->first == name) return it->second;
    return std::nullopt;
  }
  // Names of the events that went through the logging service; these are kept apart from the
  // events vector, so "tts_notify_me_tapped" is looked for here.
  std::vector<std::string> loggedByService() const { return logging.names(); }
  // The device's notification permission as the permissions channel reports it; a request
  // answers `requestAnswer`, which the device then keeps.
  void notificationPermission(const std::string& status, std::string requestAnswer = "granted") {
    deviceStatus = status;
    // Any method other than "request" just reports the current status. With the defaults, a device
    // set to "denied" answers "granted" to a request and to later status checks.
    messenger.setMockMethodCallHandler("tessivane/permissions",
                                       [this, requestAnswer](const std::string& method, const MoreJson&) -> MoreJson {
                                         if (method == "request") deviceStatus = requestAnswer;
                                         return deviceStatus;
                                       });
  }
  std::string deviceStatus = "denied";
  // Set to true after open to have the same page rebuilt with openSharePanel on.
  ValueNotifier<bool> sharePanel{false};
  // Counts the requests for notifications alone, not status checks or requests for other
  // permissions. The channel and method are compared first, so the arguments are only read on a
  // permission request; value would throw on arguments that are not an object.
  int permissionRequests() const {
    return static_cast<int>(std::count_if(messenger.log.begin(), messenger.log.end(), [](const FakeMessenger::Call& call) {
      return call.channel == "tessivane/permissions" && call.method == "request" &&
             call.args.value("permission", "") == "notification";
    }));
  }
};

// ---- the read-aloud card ----

TEST(NoteReadAloudCard, StandsAboveTheSummaryOnlyWhereTheStoreOffersReadAloud) {
  for (bool store : {false, true}) {
    SCOPED_TRACE(store);
    MorePageHarness h({{"read_aloud_store", store}});
    h.put(moreNoteDoc(kMoreSummary));
    h.open();
    // Without this check, the case with the store off would also pass on a page that never showed
    // its note.
    ASSERT_TRUE(h.t.any(find::textContaining("the beta ships in March")));
    EXPECT_EQ(h.has("read_aloud_offer"), store);
    EXPECT_EQ(h.shows("Listen to Summary"), store);
  }
}

// A note of another user that the store will not give the signed-in user is read as the back
// end's viewer copy, whose role decides the right to edit: an editor gets the "Listen to Summary"
// offer and a title that takes the long press and the double tap; a viewer gets neither.
TEST(NoteReadAloudCard, ASharedNoteOffersItAndItsTitleGesturesOnlyToAnEditor) {
  // Filled by one pass of the loop for each role and compared after it, since each harness is gone
  // by then.
  std::map<std::string, std::size_t> titleDetectors;
  for (const std::string role : {"viewer", "editor"}) {
    SCOPED_TRACE(role);
    MorePageHarness h({{"read_aloud_store", true}});
    MoreJson doc = moreNoteDoc(kMoreSummary, MoreJson{{"user_id", "owner2"}});
    h.documents->set("notes/n1", doc).ignore();
    // Direct reads of the note now fail, which leaves the callable below as the way to get it.
    h.documents->denyReads("notes/n1");
    h.functions->on("getNoteForViewer", [doc, role](const MoreJson& data) {
      EXPECT_EQ(data["noteId"], "n1");
      return MoreJson{{"note", doc}, {"role", role}};
    });
    h.c->read(authNotifierProvider.notifier()).initialize().ignore();  // signed in as "u1"
    h.t.pumpAndSettle();
    h.open();
    ASSERT_TRUE(h.t.any(find::textContaining("the beta ships in March")));
    EXPECT_EQ(h.shows("Listen to Summary"), role == "editor");
    // The ancestors of the title include detectors that belong to the surrounding page, so the
    // absolute number means little. The roles are compared with each other instead: the editor
    // must have exactly one more.
    titleDetectors[role] = h.t.count(find::ancestor(find::byKey(ValueKey("note_header_title")), find::byType<GestureDetector>()));
  }
  EXPECT_EQ(titleDetectors["editor"], titleDetectors["viewer"] + 1) << "only the editor's title takes the gestures";
}

TEST(NoteReadAloudCard, AGenerationFromAnEarlierRunCountsDownFromItsOutputsUpdateOverTheSummarysUtf16Length) {
  // The summary's 206 plain characters and 1000 emoji: 2206 UTF-16 units (34 s), 1206 characters
  // (27 s), 4206 bytes (48 s). Started 20 s ago, the card shows "~15": counted from now it would
  // show 35, over the characters 10 (or 5), over the bytes 30.
  std::string summary = kMoreSummary + " ";
  // Each emoji is four UTF-8 bytes but one character and two UTF-16 units, so the loop adds 4000
  // bytes, 1000 characters and 2000 units. That spread is what makes the three ways of measuring
  // give different times.
  for (int i = 0; i < 1000; ++i) summary += "\xF0\x9F\x98\x80";
  MorePageHarness h({{"read_aloud_store", true}});
  MoreJson doc = moreNoteDoc(summary);
  // The running generation exists only in the stored document; nothing in this test starts one, so
  // the card has updated_at alone to count from.
  doc["outputs"]["READ_ALOUD"] = {{"state", "PROCESSING"}, {"updated_at", isoSecondsAgo(20)}};
  h.notificationPermission("denied");
  h.put(doc);
  h.open();
  ASSERT_TRUE(h.has("read_aloud_generating"));
  EXPECT_TRUE(h.shows("Generating Audio"));
  // An estimate of 34 s less the 20 s already gone leaves about 14 s, shown as 15.
  EXPECT_TRUE(h.shows("~15 sec remaining"));
}

TEST(NoteReadAloudCard, TheGeneratingCardOffersToNotifyAndAsksForThePermissionFromTheTap) {
  MoreJson doc = moreNoteDoc(kMoreSummary);
  // Started two seconds ago, so the generation is still under way when the page opens. Both blocks
  // below use the same document and differ only in the device's permission.
  doc["outputs"]["READ_ALOUD"] = {{"state", "PROCESSING"}, {"updated_at", isoSecondsAgo(2)}};
  {
    MorePageHarness h({{"read_aloud_store", true}});
    h.notificationPermission("denied");
    h.put(doc);
    h.open();
    ASSERT_TRUE(h.has("read_aloud_notify_me"));
    EXPECT_TRUE(h.shows("Notify me →"));
    EXPECT_FALSE(h.shows("You'll be notified when ready"));
    EXPECT_EQ(h.permissionRequests(), 0) << "nothing is asked before the tap";
    h.t.tap(find::byKey(ValueKey("read_aloud_notify_me")));
    h.t.pumpAndSettle();
    EXPECT_EQ(h.permissionRequests(), 1);
    const auto names = h.loggedByService();
    // Exactly one entry is expected, so a tap that logged twice would fail as well.
    EXPECT_EQ(std::count(names.begin(), names.end(), "tts_notify_me_tapped"), 1);
    // The request granted them: the line says so.
    EXPECT_TRUE(h.shows("You'll be notified when ready"));
    EXPECT_FALSE(h.has("read_aloud_notify_me"));
  }
  {
    // Allowed already: said, not offered.
    MorePageHarness h({{"read_aloud_store", true}});
    h.notificationPermission("granted");
    h.put(doc);
    h.open();
    EXPECT_TRUE(h.shows("You'll be notified when ready"));
    EXPECT_FALSE(h.has("read_aloud_notify_me"));
  }
}

// A first request names the user's stored voice once it has loaded, resolved in the catalogue:
// a voice no longer offered, or none stored, asks for "ava".
TEST(NoteReadAloudCard, AFirstRequestAsksForTheStoredVoiceResolvedInTheCatalogue) {
  // The stored choice goes into the user's document; sent is the one voice id the request must
  // carry.
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    std::string sent;
  } cases[] = {{"a stored voice", "leo", "leo"}, {"none stored", std::nullopt, "ava"}, {"a voice gone from the catalogue", "old", "ava"},
               {"signed out", "leo", "ava"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The catalogue holds "leo" and "ava" but not "old", and "ava" is listed second, so a fallback
    // that took the first entry would send "leo" and fail.
    MorePageHarness h({{"read_aloud_store", true},
                       {"read_aloud_voices", {{"voices", {{{"id", "leo"}, {"name", "Leo"}}, {{"id", "ava"}, {"name", "Ava"}}}}}}});
    h.functions->on("requestReadAloud", [](const MoreJson&) { return MoreJson{{"success", true}}; });
    MoreJson user{{"name", "Kim"}};
    if (c.stored) user["read_aloud_voice"] = *c.stored;
    // The user document is written before the auth notifier is initialised, so the stored voice is
    // there when the sign-in looks for it. The signed-out case keeps the same document and skips
    // only the initialisation, which is why its "leo" must not be used.
    h.documents->set("users/u1", user).ignore();
    // Signed in, as the app is by the time a note is open (its stored choice then counts).
    if (std::string(c.what) != "signed out") h.c->read(authNotifierProvider.notifier()).initialize().ignore();
    h.put(moreNoteDoc(kMoreSummary));
    h.open();
    ASSERT_TRUE(h.has("read_aloud_offer"));
    h.t.tap(find::byKey(ValueKey("read_aloud_offer")));
    h.t.pumpAndSettle();
    std::vector<std::string> voices;
    // A request without a voice is recorded as "-" so that it shows up in the comparison.
    // Comparing with a vector of one also proves that the tap sent a single request.
    for (const auto& call : h.functions->calls())
      if (call.name == "requestReadAloud") voices.push_back(call.data.value("voiceId", "-"));
    EXPECT_EQ(voices, std::vector<std::string>{c.sent});
  }
}

// ---- the example note's call to make a first note ----

TEST(SampleNoteFirstNoteCta, ShownWithOnlyTheExampleNoteAndTheFlagOnAndATapLeadsToANewNote) {
  struct Case {
    const char* name;
    bool flag;
    std::optional<bool> onlySample;
    bool shown;
    const char* variant;  // of the exposure, none when not exposed
  };
  // Being exposed and being shown are separate: with only the example note and the flag off,
  // nothing is drawn but a "control" exposure is still logged. When there are other notes, or the
  // list is not known yet, no exposure may be logged at all.
  const Case cases[] = {
      {"only the example note, flag on", true, true, true, "test"},
      {"only the example note, flag off", false, true, false, "control"},
      {"other notes too", true, false, false, nullptr},
      {"the list still loading", true, std::nullopt, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MorePageHarness h({{"sample_note_create_first_note_cta_enabled", c.flag}});
    // Set before open because the overridden provider reads it when the page asks for it.
    h.onlySampleNotes = c.onlySample;
    h.put(moreNoteDoc(kMoreSummary, {{"is_sample_note", true}}));
    h.open();
    EXPECT_EQ(h.has("sample_note_create_first_note"), c.shown);
    if (c.variant) {
      ASSERT_EQ(h.count("sample_note_create_first_note_cta_exposed"), 1);
      EXPECT_EQ(h.last("sample_note_create_first_note_cta_exposed")->value("variant", ""), c.variant);
    } else {
      EXPECT_EQ(h.count("sample_note_create_first_note_cta_exposed"), 0);
    }
    if (!c.shown) continue;
    h.t.tap(find::text("Create your first note"));
    h.t.pumpAndSettle();
    EXPECT_EQ(h.count("sample_note_create_first_note_cta_tapped"), 1);
    EXPECT_EQ(h.hooked, (std::vector<std::string>{"create first note"}));
  }
  // A note of the user's own never shows it.
  MorePageHarness own({{"sample_note_create_first_note_cta_enabled", true}});
  own.onlySampleNotes = true;
  own.put(moreNoteDoc(kMoreSummary));
  own.open();
  EXPECT_FALSE(own.has("sample_note_create_first_note"));
}

// ---- the first note's own face ----

TEST(FirstNoteErrorFace, RetryIsLoggedAndRecordsAgain) {
  MorePageHarness h;
  // Marks "n1" as the user's first note before the page opens; the congratulating text asserted
  // below depends on it.
  h.c->read(sharedPrefsServiceProvider)->setFirstNoteId("n1").ignore();
  h.functions->on("archiveNote", [](const nlohmann::ordered_json&) { return nlohmann::ordered_json{{"success", true}}; });
  // The empty "outputs" replaces the default ones, so this failed note has neither a summary nor a
  // transcript to fall back on.
  MoreJson doc = moreNoteDoc("", {{"state", "ERROR"},
                                  {"outputs", MoreJson::object()},
                                  {"is_processing_error", true},
                                  {"processing_error_type", "audio_too_short"}});
  h.put(doc);
  h.open();
  ASSERT_TRUE(h.shows("Congrats on your first note!"));
  h.t.tap(find::text("Re-record"));
  h.t.pumpAndSettle();
  ASSERT_EQ(h.count("note_detail_error_retry_tapped"), 1);
  EXPECT_EQ(h.last("note_detail_error_retry_tapped")->value("note_id", ""), "n1");
  // The order is part of the check: microphone access comes first, then the recording with the
  // page as its source, then the follow-up. Both hooks answer true, so the flow runs to its end
  // and goes home once.
  EXPECT_EQ(h.hooked, (std::vector<std::string>{"microphone", "record note_detail", "then recording"}));
  EXPECT_EQ(h.homes, 1);
}

// ---- the summary: selection menu and action rows ----

TEST(SummarySelectionMenu, CopyIsLoggedAndShareExportOpensTheSummarysShare) {
  MorePageHarness h({{"read_aloud_store", false}});
  h.put(moreNoteDoc(kMoreSummary));
  h.open();
  // Stands in for the platform's report of selected text by sending the event straight to the
  // selection area. It is called again before the second action, so each menu entry is tapped on a
  // fresh selection.
  const auto select = [&] {
    h.t.sendEvent(find::byType<SelectionArea>().first(), "selection", R"({"text":"beta ships","rect":[20,200,90,18]})");
    h.t.pump();
  };
  select();
  ASSERT_TRUE(h.shows("Copy"));
  h.t.tap(find::text("Copy"));
  h.t.pump();
  ASSERT_EQ(h.count("note_detail_action_copy"), 1);
  EXPECT_EQ(h.last("note_detail_action_copy")->value("output_type", ""), "summary");
  EXPECT_EQ(h.last("note_detail_action_copy")->value("note_type", ""), "audio_recording");

  select();
  ASSERT_TRUE(h.shows("Share/Export"));
  // The last match is tapped because the finder goes by text and may match the same label more
  // than once.
  h.t.tap(find::text("Share/Export").last());
  h.t.pumpAndSettle();
  ASSERT_EQ(h.count("note_detail_action_share_button_pressed"), 1);
  const auto shared = *h.last("note_detail_action_share_button_pressed");
  EXPECT_EQ(shared.value("source", ""), "summary_selection_menu");
  EXPECT_EQ(shared.value("output_type", ""), "summary");
}

TEST(SummaryActionRows, ChangeLengthAndTranslateLogTheirToolAndTheTemplatesFlagIsWatched) {
  MorePageHarness h({{"summary_templates_v2_enabled", false}, {"read_aloud_store", false}});
  // Long enough to be customised (50 words of transcript), in another language than the app's.
  MoreJson doc = moreNoteDoc(kMoreSummary, {{"lang", "fr"}});
  // The default segment has only 8 words, under the 50 needed for customising; 60 puts the
  // transcript clearly over the limit.
  doc["outputs"]["TRANSCRIPT"]["data"]["segments"][0]["text"] = detail_testing::words(60);
  h.put(doc);
  h.open();
  ASSERT_TRUE(h.has("summary_action_change_length"));
  EXPECT_FALSE(h.has("summary_action_apply_template"));

  h.t.tap(find::byKey(ValueKey("summary_action_change_length")));
  h.t.pumpAndSettle();
  ASSERT_EQ(h.count("note_tool_item_clicked"), 1);
  auto clicked = *h.last("note_tool_item_clicked");
  EXPECT_EQ(clicked.value("source", ""), "summary_customize_button");
  EXPECT_EQ(clicked.value("tool", ""), "customize_summary");
  EXPECT_EQ(clicked.value("label_variant", ""), "change_summary_length");
  EXPECT_EQ(clicked.value("note_id", ""), "n1");
  // Only the call is counted, as the harness does not build the sheet. It also means no sheet
  // covers the translate row tapped next.
  EXPECT_EQ(h.sheets, 1) << "the length sheet opens";

  h.t.tap(find::byKey(ValueKey("summary_action_translate")));
  h.t.pumpAndSettle();
  // The count runs over the whole test, so the second click makes two; last then returns the
  // translate event, not the earlier one.
  ASSERT_EQ(h.count("note_tool_item_clicked"), 2);
  clicked = *h.last("note_tool_item_clicked");
  EXPECT_EQ(clicked.value("source", ""), "summary_translate_button");
  EXPECT_EQ(clicked.value("tool", ""), "translate");
  EXPECT_FALSE(clicked.contains("label_variant"));

  // The flag turns on in a refresh: the template row comes in without reopening the page.
  h.setFlag("summary_templates_v2_enabled", true);
  // Invalidating drops the cached flags and the read starts loading them anew; changing the fake
  // alone would leave the page on the old value.
  h.c->invalidate(featureFlagCacheProvider);
  h.c->read(featureFlagCacheProvider);
  h.t.pumpAndSettle();
  EXPECT_TRUE(h.has("summary_action_apply_template"));
}

// ---- the date pill ----

TEST(NoteHeaderDatePill, ATapShowsTheLongDateForThreeSeconds) {
  // The old value is copied into a string before setenv, since the pointer from getenv may no
  // longer be valid after the environment changes. An unset TZ is remembered as empty, so that it
  // can be unset again instead of becoming an empty string.
  const char* before = std::getenv("TZ");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  // The expected text has a local hour in it: 14:05Z reads as 14:05 only in UTC. The zone belongs
  // to the whole process, so it is put back at the end. The checks in between are EXPECT and not
  // ASSERT, because an ASSERT would return early and leave later tests in UTC.
  setenv("TZ", "UTC", 1);
  tzset();
  {
    Note podcast = detail_testing::completedRecording();
    podcast.input = NoteInput::PodcastEpisode{"https://x/e.mp3", "Episode"};
    podcast.createdAt = parseIso8601("2025-03-03T14:05:00Z");
    WidgetTester t;
    // The header row is mounted alone with a container that has no overrides, so this test does
    // not need the page harness.
    ProviderContainer c(std::vector<Override>{});
    t.pumpWidget(ProviderScope::withContainer(c, NoteTypeInfo({.note = std::make_shared<const Note>(podcast), .inputs = {"u1"}})));
    EXPECT_FALSE(t.any(find::byKey(ValueKey("note_header_date_tooltip"))));
    t.tap(find::byKey(ValueKey("note_header_date")));
    t.pump();
    EXPECT_TRUE(t.any(find::text("Monday, March 3, 2025 at 14:05")));
    // 2.9 s after the tap is still inside the three seconds.
    t.pump(std::chrono::milliseconds(2900));
    EXPECT_TRUE(t.any(find::byKey(ValueKey("note_header_date_tooltip"))));
    // A second tap starts the three seconds again.
    t.tap(find::byKey(ValueKey("note_header_date")));
    // Now 5.8 s after the first tap but only 2.9 s after the second, so the tooltip is still there
    // only if the second tap restarted the time.
    t.pump(std::chrono::milliseconds(2900));
    EXPECT_TRUE(t.any(find::byKey(ValueKey("note_header_date_tooltip"))));
    // This brings it to 3.1 s after the second tap, just past the limit.
    t.pump(std::chrono::milliseconds(200));
    EXPECT_FALSE(t.any(find::byKey(ValueKey("note_header_date_tooltip"))));
  }
  if (saved)
    setenv("TZ", saved->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// ---- the page's bookkeeping ----

TEST(NoteDetailPageBookkeeping, TheBackButtonLogsTheCloseOnlyForAPageOpenedWithItsNote) {
  for (bool passed : {true, false}) {
    SCOPED_TRACE(passed);
    MorePageHarness h({{"read_aloud_store", false}});
    const MoreJson doc = moreNoteDoc(kMoreSummary);
    h.put(doc);
    std::shared_ptr<const Note> note;
    // The document goes through text because the note is parsed from an ordered_json, which is a
    // different type from the one the document is built in.
    if (passed) note = std::make_shared<const Note>(Note::fromJson(nlohmann::ordered_json::parse(doc.dump())));
    h.open(note);
    // The view is logged in both cases, so the missing close event below is down to how the page
    // was opened and not to a page that never loaded.
    ASSERT_EQ(h.count("note_detail_view"), 1);
    h.t.tap(find::byKey(ValueKey("note_detail_back")));
    h.t.pumpAndSettle();
    EXPECT_EQ(h.pops, 1);
    EXPECT_EQ(h.count("note_detail_close"), passed ? 1 : 0);
    if (!passed) continue;
    const auto closed = *h.last("note_detail_close");
    EXPECT_EQ(closed.value("note_id", ""), "n1");
    EXPECT_EQ(closed.value("note_type", ""), "audio_recording");
    // The default of -1 makes a missing duration fail, while 0 is accepted because the page may be
    // closed within the same millisecond.
    EXPECT_GE(closed.value("view_duration_ms", -1), 0);
  }
}

TEST(NoteDetailPageBookkeeping, HandoffFollowsTheLiveTitleAndNeverTheExampleNote) {
  {
    MorePageHarness h({{"read_aloud_store", false}});
    MoreJson doc = moreNoteDoc(kMoreSummary);
    h.put(doc);
    Note passed = Note::fromJson(nlohmann::ordered_json::parse(doc.dump()));
    // The passed copy has an older title than the store, so the start must use "Draft" and the
    // first live note must then send "Weekly sync" as an update.
    passed.title = "Draft";
    h.open(std::make_shared<const Note>(passed));
    doc["title"] = "Weekly sync, renamed";
    h.put(doc);
    // Only the summary changes here, which gives the page a new live note with the same title. A
    // page that sent an update for every note would add a fourth entry before "stop".
    doc["outputs"]["SUMMARY"]["data"]["summary"] = kMoreSummary + " Nothing else.";
    h.put(doc);  // the same title: no new update
    h.close();
    EXPECT_EQ(h.activity, (std::vector<std::string>{"start n1 Draft", "title Weekly sync", "title Weekly sync, renamed", "stop"}));
  }
  {
    // A passed example note starts nothing; one found out from the live note stops at once.
    MorePageHarness h({{"read_aloud_store", false}});
    const MoreJson doc = moreNoteDoc(kMoreSummary, {{"is_sample_note", true}});
    h.put(doc);
    h.open(std::make_shared<const Note>(Note::fromJson(nlohmann::ordered_json::parse(doc.dump()))));
    h.close();
    EXPECT_TRUE(h.activity.empty());
    // The second harness replaces the global messenger, which does not matter to the first one, as
    // its page is already closed.
    MorePageHarness live({{"read_aloud_store", false}});
    live.put(doc);
    live.open();
    live.close();
    // Opened by id alone, the page does not yet know the title or that this is the example note,
    // so it starts with "-" for the title and stops once the live note tells it. Closing must not
    // add a second "stop".
    EXPECT_EQ(live.activity, (std::vector<std::string>{"start n1 -", "stop"}));
  }
}

TEST(NoteDetailPageBookkeeping, BackIsRefusedWhileTheSummaryIsSearchedAndEndsTheSearchInstead) {
  MorePageHarness h({{"read_aloud_store", false}});
  h.put(moreNoteDoc(kMoreSummary));
  h.open();
  // Looked up again on each call, because a rebuild replaces the widget and a kept reference would
  // show the old canPop.
  const auto scope = [&]() -> const PopScope& { return h.t.widget<PopScope>(find::byType<PopScope>().first()); };
  EXPECT_TRUE(scope().args.canPop);
  h.t.tap(find::byKey(ValueKey("note_detail_search")));
  h.t.pumpAndSettle();
  ASSERT_TRUE(h.has("summary_search_field"));
  EXPECT_FALSE(scope().args.canPop);
  // Plays the navigator's part after a refused back: the callback is told that nothing was popped,
  // and the page must answer by ending the search.
  scope().args.onPopInvoked(false);
  h.t.pumpAndSettle();
  EXPECT_FALSE(h.has("summary_search_field"));
  EXPECT_TRUE(scope().args.canPop);
  // The back press was used up by the search, so the page was neither popped nor sent home, and no
  // close event was logged.
  EXPECT_EQ(h.pops + h.homes, 0);
  EXPECT_EQ(h.count("note_detail_close"), 0);
}

TEST(NoteDetailPageBookkeeping, ARequestedTimeLeftOverIsDroppedOnTheNextTurnUnlessAskedAgain) {
  for (bool askedAgain : {false, true}) {
    SCOPED_TRACE(askedAgain);
    MorePageHarness h({{"read_aloud_store", false}});
    h.put(moreNoteDoc(kMoreSummary));
    h.open();
    // The notifier belongs to the container and not to the page, so the reference can still be
    // used after the page is unmounted.
    auto& requested = h.c->read(noteDetailRequestedTranscriptTimeSecProvider.notifier());
    requested.setState(42.5);
    h.t.pumpAndSettle();
    // The tree is replaced directly instead of through close, whose extra pump would run the next
    // turn before the second request could be made.
    h.t.pumpWidget(SizedBox::shrink());
    if (askedAgain) requested.setState(61.0);
    // Lets the next turn run. The leftover 42.5 must then be gone, while a 61.0 asked for in
    // between must survive the clean-up.
    h.t.pump(std::chrono::milliseconds(1));
    EXPECT_EQ(h.c->read(noteDetailRequestedTranscriptTimeSecProvider), askedAgain ? std::optional<double>(61.0) : std::nullopt);
  }
}

// A page already open that is asked again for its share panel (a second link about an access
// request) opens the share-with-others sheet then.
TEST(NoteDetailPageBookkeeping, ANewRequestForTheSharePanelOpensItOnThePageAlreadyOpen) {
  MorePageHarness h;
  h.put(moreNoteDoc(kMoreSummary));
  h.open();
  // Checked before the change, so the sheet found afterwards can only come from the new request
  // and not from opening the page.
  EXPECT_FALSE(h.has("share_with_others_sheet"));
  h.sharePanel.setValue(true);
  h.t.pumpAndSettle();
  EXPECT_TRUE(h.has("share_with_others_sheet"));
}

}  // namespace
}  // namespace tess::app
