// The home page on the fake loop: the notes list follows an in-memory document store live, and
// the page's requests to the rest of the app are recorded by a fake port.
#include <gtest/gtest.h>

#include "home_port_defaults.hpp"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "tess/app/features/chat/cross_note_backfill.hpp"
#include "tess/app/features/notes/detail/note_detail_widgets.hpp"
#include "tess/app/features/notes/outputs/live_notes.hpp"
#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/ui_kit/theme.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/flags/flag_service.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/presentation/home/first_use.hpp"
#include "tess/app/presentation/home/home_cards.hpp"
#include "tess/app/presentation/home/home_page.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/toolkit/animation.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/directionality.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/tester.hpp"
#include "flags_test_support.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;
using namespace std::chrono_literals;
using nlohmann::json;

class FakeHomePort : public testing::HomePortDefaults {
 public:
  void logEvent(const LoggingEvent& event) override { events.emplace_back(event.name(), event.parametersOrEmpty()); }
  void haptic(HomeHaptic kind) override { haptics.push_back(kind == HomeHaptic::tap ? "tap" : kind == HomeHaptic::action ? "action" : kind == HomeHaptic::success ? "success" : "selection"); }
  void openNote(const Note& note) override { opened.push_back(note.id); }
  void openNewNote(const std::string& noteId, const std::optional<Note>& initialNote) override {
    openedNew.push_back(noteId + (initialNote ? " (with note)" : ""));
  }
  Future<void> requestInitialNotificationPermission() override {
    ++permissionRequests;
    return permissionAsked.future();
  }
  void requestNotificationPermissionFromUserAction() override { ++userPermissionRequests; }
  void readUsageStats() override { ++usageReads; }
  bool isShowingNote(const std::string& noteId) override { return noteId == shownNote; }
  void retryUploadFromLocalFile(const Note& note) override { retried.push_back(note.id); }
  void trackNoteOutputs(const Note& note) override { tracked.push_back(note.id); }
  void openSettings() override { ++settingsOpened; }
  void openCrossNoteChat(const std::string& question) override { chats.push_back(question); }
  Future<void> startRecording(const std::string& source) override {
    recordings.push_back(source);
    return recording.future();
  }
  void openImport(const std::string& kind) override { imports.push_back(kind); }
  void openImportFlow(const std::string& kind, std::function<void()> onBack) override {
    imports.push_back(kind + (onBack ? " (back)" : ""));
    back = std::move(onBack);
  }
  std::optional<std::string> noteCreationBlocked() override { return blocked; }
  void showNoteLimitDialog(const std::string& message) override { limitDialogs.push_back(message); }
  Future<bool> refreshIdToken() override {
    ++refreshes;
    return refresh.future();
  }
  Future<bool> confirmDestructive(const std::string& title, const std::string& content, const std::string&,
                                  const std::string&) override {
    dialogs.push_back(title + " | " + content);
    return Future<bool>::value(confirmAnswer);
  }
  void showBanner(bool success, const std::string& message) override {
    banners.push_back((success ? "success: " : "error: ") + message);
  }
  Future<void> showSheet(std::function<WidgetPtr(BuildContext&)> builder) override {
    sheet = std::move(builder);
    ++sheetsShown;
    if (!sheetsWaitForClose) return Future<void>::value();
    sheetClosed.emplace();
    return sheetClosed->future();
  }
  void closeSheet() override {
    sheet = nullptr;
    if (sheetClosed && !sheetClosed->isCompleted()) sheetClosed->complete();
  }
  void goBack() override { ++backs; }
  void showRecentlyDeletedFeedback() override { ++deletedFeedback; }
  Future<void> maybeShowAccountLinkingIntro() override {
    intros.push_back("account linking");
    if (!holdAccountIntro) return Future<void>::value();
    return accountIntro.future();
  }
  Future<void> maybeShowFolderIntro(std::function<void()> onCta) override {
    intros.push_back("folders");
    folderIntroCta = std::move(onCta);
    return Future<void>::value();
  }
  bool smartChatReadyDue() override { return chatReadyDue; }
  void showSmartChatReady(const AppLocalizations&) override { ++chatReadyShown; }
  Future<void> signOut() override {
    ++signOuts;
    return Future<void>::value();
  }
  int count(const std::string& name) const {
    return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.first == name; }));
  }
  nlohmann::ordered_json last(const std::string& name) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->first == name) return it->second;
    return nullptr;
  }

  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  std::vector<std::string> haptics, opened, recordings, imports, chats;
  std::vector<std::string> openedNew, retried, tracked;
  int permissionRequests = 0, userPermissionRequests = 0, usageReads = 0;
  Completer<void> permissionAsked;
  std::string shownNote;
  int settingsOpened = 0, refreshes = 0, backs = 0, deletedFeedback = 0, signOuts = 0;
  std::vector<std::string> dialogs, banners;
  bool confirmAnswer = true;
  std::function<WidgetPtr(BuildContext&)> sheet;
  // Sheets whose future completes when they close (the flows that open the next sheet after).
  bool sheetsWaitForClose = false;
  std::optional<Completer<void>> sheetClosed;
  int sheetsShown = 0;
  std::function<void()> back;
  std::optional<std::string> blocked;
  std::vector<std::string> limitDialogs;
  Completer<void> recording;
  Completer<bool> refresh;
  std::vector<std::string> intros;
  // Held: the account-linking introduction stays up until the test completes it.
  bool holdAccountIntro = false;
  Completer<void> accountIntro;
  std::function<void()> folderIntroCta;
  bool chatReadyDue = false;
  int chatReadyShown = 0;
};

const StateProvider<HomeUser> testUser([](Ref&) { return HomeUser{"u1", false}; });

class HomePageTest : public ::testing::Test {
 protected:
  explicit HomePageTest(std::vector<Override> extra = {}) {
    auto functions = std::make_shared<const FirebaseFunctionsService>(callables, FunctionsLocale{"en", ""});
    auto repo = std::make_shared<const NotesRepository>(store, functions, nullptr, nullptr);
    std::shared_ptr<FlagAnalyticsService> f = flags;
    std::vector<Override> overrides{
        flagAnalyticsServiceProvider.overrideWithValue(f),
        notesRepositoryProvider.overrideWith([repo](Ref&) { return repo; }),
        // The folders read the same store.
        notesDocumentStoreProvider.overrideWith([this](Ref&) -> std::shared_ptr<cloud::DocumentStore> { return store; }),
        firebaseFunctionsProvider.overrideWith([functions](Ref&) { return functions; }),
        homeUserProvider.overrideWith([](Ref& r) { return r.watch(testUser); }),
        homeEventSinkProvider.overrideWithValue(HomeEventSink([p = port](const LoggingEvent& e) { p->logEvent(e); })),
        // The to-do saves the tab shares with the note's to-do page report there.
        noteDetailEventSinkProvider.overrideWithValue(
            std::function<void(const LoggingEvent&)>([p = port](const LoggingEvent& e) { p->logEvent(e); })),
    };
    overrides.push_back(homeUploadProgressSourceProvider.overrideWithValue(uploads));
    // Archives go through the notes controller, whose recently-deleted feedback is the port's.
    overrides.push_back(notesControllerProvider.overrideWith([repo, p = port](Ref&) {
      NotesControllerDependencies deps;
      deps.repository = [repo] { return repo; };
      deps.flagEnabled = [](const std::string& flag) { return flag == "is_recently_deleted_enabled"; };
      deps.showRecentlyDeletedFeedback = [p](const std::string&) { p->showRecentlyDeletedFeedback(); };
      return std::make_shared<NotesController>(std::move(deps));
    }));
    for (auto& o : extra) overrides.push_back(std::move(o));
    container = std::make_unique<ProviderContainer>(overrides);
  }
  ~HomePageTest() override {
    t.pumpWidget(SizedBox::shrink());
    t.pump();
    container.reset();
  }

  void show(Brightness brightness = Brightness::light) {
    std::shared_ptr<HomePort> p = port;
    t.pumpWidget(ProviderScope::withContainer(
        *container, Theme(ThemeData{.brightness = brightness}, AppThemeScope(Navigator({.initialRoute = [p] {
                            return std::make_shared<PageRoute>([p](BuildContext&) { return HomePage(p); },
                                                               RouteSettings{"home"});
                          }})))));
    t.pumpAndSettle();
  }

  // A note of the user, created `secondsAgo` before now.
  void putNote(const std::string& id, json extra = json::object(), std::int64_t secondsAgo = 60) {
    const std::int64_t seconds = DateTime::now().millisecondsSinceEpoch() / 1000 - secondsAgo;
    json doc{{"user_id", "u1"},
             {"state", "COMPLETED"},
             {"title", "Title " + id},
             {"input", {{"type", "text"}, {"content", "x"}}},
             {"outputs", json::object()},
             {"is_favorite", false},
             {"folder_id", nullptr},
             {"created_at", {{"$ts", {{"seconds", seconds}, {"nanos", 0}}}}},
             {"updated_at", {{"$ts", {{"seconds", seconds}, {"nanos", 0}}}}}};
    doc.update(extra);
    store->set("notes/" + id, doc).ignore();
    t.pumpAndSettle();
  }

  bool shows(const std::string& text) { return t.any(find::text(text)); }
  // The title shown: the newest one, above any that is still fading out.
  std::string appBarTitle() { return t.widget<Text>(find::byKey(ValueKey("home-app-bar-title")).last()).data; }
  void putFolder(const std::string& id, const std::string& name) {
    store->set("folders/" + id, {{"id", id}, {"user_id", "u1"}, {"name", name}, {"deleted_at", nullptr},
                                 {"created_at", {{"$ts", {{"seconds", 100}, {"nanos", 0}}}}},
                                 {"updated_at", {{"$ts", {{"seconds", 100}, {"nanos", 0}}}}}})
        .ignore();
    t.pumpAndSettle();
  }
  // The note titles in the order the screen lists them.
  // The same finger, after the long press that lifted note `id`'s card, drags it `dy` points and lets go.
  void dragLifted(const std::string& id, int dy) {
    const Finder box = find::byKey(ValueKey("note-card-box-" + id));
    const std::string at = std::to_string(dy);
    t.sendEvent(box, "dragStart", R"({"x":0,"y":0})");
    t.sendEvent(box, "dragUpdate", R"({"x":0,"y":)" + at + R"(,"dx":0,"dy":)" + at + "}");
    t.sendEvent(box, "dragEnd", R"({"x":0,"y":)" + at + R"(,"dx":0,"dy":0})");
    t.pumpAndSettle();
  }
  std::vector<std::string> titleOrder(const std::vector<std::string>& titles) {
    const std::string tree = t.renderTree();
    std::vector<std::string> out = titles;
    std::sort(out.begin(), out.end(), [&](const std::string& a, const std::string& b) { return tree.find(a) < tree.find(b); });
    return out;
  }
  json props(const Finder& f) { return json::parse(t.nodeProps(f)); }

  WidgetTester t;
  std::shared_ptr<cloud::FakeFunctions> callables = std::make_shared<cloud::FakeFunctions>();
  std::shared_ptr<cloud::FakeDocumentStore> store = std::make_shared<cloud::FakeDocumentStore>();
  std::shared_ptr<testing::FakeFlags> flags = std::make_shared<testing::FakeFlags>();
  std::shared_ptr<FakeHomePort> port = std::make_shared<FakeHomePort>();
  std::shared_ptr<UploadProgressNotifier> uploads = std::make_shared<UploadProgressNotifier>();
  std::unique_ptr<ProviderContainer> container;
};

TEST_F(HomePageTest, NewUserSeesTheFirstUseStateUntilTheirFirstNoteArrivesLive) {
  show();
  EXPECT_TRUE(shows("Welcome to Tessivane!"));
  EXPECT_TRUE(shows("Create Your First Summary"));
  EXPECT_EQ(appBarTitle(), "Tessivane");
  // No tab bar and no record bar while the first-use state is up.
  EXPECT_FALSE(t.any(find::byKey(ValueKey("home-tab-todo"))));
  EXPECT_FALSE(t.any(find::byKey(ValueKey("home-record-bar"))));
  EXPECT_EQ(port->count("home_empty_state_viewed"), 1);
  EXPECT_EQ(port->last("home_empty_state_viewed")["variant"], "control");

  // The first-note rows reach the recording start and the import flows.
  t.tap(find::byKey(ValueKey("first-note-record")));
  t.tap(find::byKey(ValueKey("first-note-document")));
  EXPECT_EQ(port->recordings, std::vector<std::string>{"create_first_note"});
  EXPECT_EQ(port->imports, std::vector<std::string>{"document"});

  // A sample note alone keeps the first-use state, with its card.
  putNote("sample", {{"is_sample_note", true}});
  EXPECT_TRUE(shows("Create Your First Summary"));
  t.tap(find::byKey(ValueKey("sample-note-card")));
  EXPECT_EQ(port->opened, std::vector<std::string>{"sample"});
  EXPECT_EQ(port->last("note_detail_arrived")["source"], "sample_note_card");

  // An own note: the list with its date section, the tabs and the record bar.
  putNote("n1", json{{"state", "UPLOADING"}}, 30);
  EXPECT_FALSE(shows("Create Your First Summary"));
  EXPECT_TRUE(shows("Today"));
  EXPECT_TRUE(shows("Please do not close the app while uploading"));
  EXPECT_EQ(appBarTitle(), "Notes");
  EXPECT_TRUE(t.any(find::byKey(ValueKey("home-tab-todo"))));
  EXPECT_TRUE(t.any(find::byKey(ValueKey("home-record-bar"))));

  // The back end finishes it: the same card shows the title, still live.
  putNote("n1", json{{"state", "COMPLETED"},
                     {"title", "Weekly planning"},
                     {"outputs",
                      {{"SUMMARY", {{"state", "COMPLETED"}, {"data", {{"content", "s"}}}}},
                       {"TRANSCRIPT",
                        {{"state", "COMPLETED"},
                         {"data",
                          {{"segments",
                            json::array({{{"text", "We agreed on three goals for the release."}, {"start", 0}, {"end", 4}}})}}}}}}}},
          30);
  EXPECT_TRUE(shows("Weekly planning")) << t.renderTree().substr(0, 2000);
}

TEST_F(HomePageTest, NotesFallIntoDateSectionsAndCardsOpenUnlessTheyFailedTransiently) {
  putNote("old", json::object(), 400 * 86400);
  putNote("today", json::object(), 60);
  putNote("failed", {{"state", "ERROR"}, {"error", "Connection reset by peer"}}, 120);
  show();
  EXPECT_TRUE(shows("Today"));
  EXPECT_TRUE(shows("Older Notes"));
  EXPECT_TRUE(shows("Network issue. Try disabling VPN or switching networks."));
  EXPECT_TRUE(shows("Your note is safe — tap ••• to retry."));

  t.tap(find::byKey(ValueKey("note-card-today")));
  t.tap(find::byKey(ValueKey("note-card-failed")));
  EXPECT_EQ(port->opened, std::vector<std::string>{"today"}) << "a transient failure does not open";
  EXPECT_EQ(port->count("note_clicked"), 2);
  EXPECT_EQ(port->last("note_clicked")["note_id"], "failed");
}

// A card's three dots open the note's options with a tap haptic (where the menu stands is the
// options' own test).
TEST_F(HomePageTest, ACardsThreeDotsOpenTheOptionsWithATapHaptic) {
  putNote("today", json::object(), 60);
  show();
  port->haptics.clear();
  t.sendEvent(find::byKey(ValueKey("note-options-today")), "tap", R"({"x":4,"y":4,"box":[340,150,32,32]})");
  EXPECT_EQ(port->haptics, std::vector<std::string>{"tap"});
}

// A new note's card from its creation to its title: the upload with its share sent and the time
// left, then the back end's processing with the offer to be notified, then the finished note.
TEST_F(HomePageTest, TheCardFollowsANoteThroughItsUploadAndProcessing) {
  const json summary{{"state", "COMPLETED"}, {"data", {{"content", "s"}}}};
  const json transcript{{"state", "COMPLETED"},
                        {"data", {{"segments", json::array({{{"text", "We agreed on three goals."}, {"start", 0}, {"end", 4}}})}}}};
  const json finished{{"SUMMARY", summary}, {"TRANSCRIPT", transcript}};
  putNote("older", {{"outputs", finished}}, 3600);
  // An upload that runs longer than three minutes is still an upload, not an interrupted one.
  putNote("n1", {{"state", "UPLOADING"}, {"title", nullptr}}, 400);
  uploads->startUpload("n1", 1000);
  show();
  EXPECT_TRUE(shows("Please do not close the app while uploading"));
  EXPECT_FALSE(shows("Upload interrupted — retrying"));
  // The upload's speed is measured on the wall clock.
  FakeClock wall(Clock::system().nowUtc());
  Clock* previous = Clock::setCurrent(&wall);
  uploads->updateProgress("n1", 100, 1000);
  wall.advance(1s);
  uploads->updateProgress("n1", 200, 1000);
  t.pumpAndSettle();
  EXPECT_EQ(t.widget<Text>(find::byKey(ValueKey("note-upload-percent-n1"))).data, "20");
  EXPECT_TRUE(shows("Less than 10 seconds remaining"));
  wall.advance(1s);
  uploads->updateProgress("n1", 990, 1000);
  Clock::setCurrent(previous);
  t.pumpAndSettle();
  EXPECT_TRUE(shows("Less than 5 seconds remaining"));

  // Uploaded: the back end processes the note, and the card stays on the list.
  uploads->completeUpload("n1");
  putNote("n1", {{"state", "PROCESSING"}, {"title", nullptr}}, 400);
  t.pump(2s);
  t.pumpAndSettle();
  EXPECT_TRUE(shows("Processing note..."));
  EXPECT_TRUE(shows("Notify me when ready →"));
  EXPECT_FALSE(t.any(find::byKey(ValueKey("note-upload-percent-n1"))));

  putNote("n1", {{"state", "COMPLETED"}, {"title", "Budget review"}, {"outputs", finished}}, 400);
  EXPECT_TRUE(shows("Budget review"));
  EXPECT_FALSE(shows("Processing note..."));
  // The card saw the note finish: it logs once, hands the note to the trackers, glows for 4 s and
  // offers the note in a toast, whose tap opens it.
  EXPECT_EQ(port->count("note_processing_completed"), 1);
  EXPECT_EQ(port->last("note_processing_completed")["note_id"], "n1");
  EXPECT_EQ(port->last("note_processing_completed")["type"], "text");
  EXPECT_EQ(port->tracked, std::vector<std::string>{"n1"});
  EXPECT_TRUE(t.any(find::byKey(ValueKey("note-card-glow-n1"))));
  EXPECT_TRUE(shows("Your note is ready. Tap to view."));
  EXPECT_EQ(port->haptics.back(), "success");
  t.tap(find::text("Your note is ready. Tap to view."));
  t.pumpAndSettle();
  EXPECT_EQ(port->opened, std::vector<std::string>{"n1"});
  EXPECT_EQ(port->last("note_clicked")["source"], "ready_toast");
  t.pump(4s);
  t.pumpAndSettle();
  EXPECT_FALSE(t.any(find::byKey(ValueKey("note-card-glow-n1"))));
  // Another snapshot of the finished note is no new completion.
  putNote("n1", {{"state", "COMPLETED"}, {"title", "Budget review 2"}, {"outputs", finished}}, 400);
  EXPECT_EQ(port->count("note_processing_completed"), 1);
}

const json finishedOutputs() {
  const json done{{"state", "COMPLETED"}, {"data", {{"content", "s"}}}};
  const json transcript{{"state", "COMPLETED"},
                        {"data", {{"segments", json::array({{{"text", "We agreed on three goals."}, {"start", 0}, {"end", 4}}})}}}};
  return {{"SUMMARY", done}, {"TRANSCRIPT", transcript}};
}

// A note that completes while its own page is shown glows and logs but offers no toast.
TEST_F(HomePageTest, ACompletionUnderTheNotesOwnPageShowsNoToast) {
  putNote("n1", {{"state", "PROCESSING"}, {"title", nullptr}}, 60);
  port->shownNote = "n1";
  show();
  putNote("n1", {{"state", "COMPLETED"}, {"title", "Done"}, {"outputs", finishedOutputs()}}, 60);
  EXPECT_EQ(port->count("note_processing_completed"), 1);
  EXPECT_TRUE(t.any(find::byKey(ValueKey("note-card-glow-n1"))));
  EXPECT_FALSE(shows("Your note is ready. Tap to view."));
  t.pump(4s);
  t.pumpAndSettle();
}

// An upload that stopped without an entry offers "Retry now", which runs the upload again from
// the local file and does not open the note.
TEST_F(HomePageTest, RetryNowRunsTheInterruptedUploadAgain) {
  putNote("n1", {{"state", "UPLOADING"}, {"title", nullptr}}, 400);
  show();
  ASSERT_TRUE(shows("Upload interrupted — retrying"));
  t.tap(find::byKey(ValueKey("note-retry-now-n1")));
  EXPECT_EQ(port->retried, std::vector<std::string>{"n1"});
  EXPECT_TRUE(port->opened.empty());
}

// With the "control" variant a tap on a processing note asks for notifications first and does
// nothing else; a completed note opens.
TEST_F(HomePageTest, ControlVariantAsksForNotificationsOnAProcessingNote) {
  flags->values["note_loading_interstitial"] = "control";
  putNote("p1", {{"state", "PROCESSING"}, {"title", nullptr}}, 60);
  putNote("c1", {{"outputs", finishedOutputs()}}, 120);
  show();
  t.tap(find::byKey(ValueKey("note-card-p1")));
  EXPECT_EQ(port->userPermissionRequests, 1);
  EXPECT_EQ(port->count("note_clicked"), 0);
  t.tap(find::byKey(ValueKey("note-card-c1")));
  EXPECT_EQ(port->opened, std::vector<std::string>{"c1"});
}

// A request to open a just-created note: with "interstitial" the page waits for the permission
// request, logs the arrival and opens the note; with "control" it only starts the request. Both
// return the request to idle.
TEST_F(HomePageTest, ANewNoteRequestOpensTheNoteUnlessTheVariantIsControl) {
  putNote("n0");
  show();
  auto navigation = container->read(noteNavigationControllerProvider);
  navigation->navigateToNewNote("n1");
  t.pumpAndSettle();
  EXPECT_TRUE(port->openedNew.empty()) << "the permission request comes first";
  EXPECT_EQ(port->permissionRequests, 1);
  port->permissionAsked.complete();
  t.pumpAndSettle();
  EXPECT_EQ(port->openedNew, std::vector<std::string>{"n1"});
  EXPECT_EQ(port->last("note_detail_arrived")["source"], "home_auto_navigation");
  EXPECT_EQ(navigation->state().kind, NoteNavigationState::Kind::idle);

  flags->values["note_loading_interstitial"] = "control";
  container->invalidate(featureFlagCacheProvider);
  container->read(featureFlagCacheProvider);
  t.pumpAndSettle();
  navigation->navigateToNewNote("n2");
  t.pumpAndSettle();
  EXPECT_EQ(port->permissionRequests, 2);
  EXPECT_EQ(port->openedNew.size(), 1u);
  EXPECT_EQ(port->count("note_detail_arrived"), 1);
  EXPECT_EQ(navigation->state().kind, NoteNavigationState::Kind::idle);
}

// A recording's note: "interstitial" opens it 500 ms after creation with the list's copy;
// "control" waits for the list to show it completed, or gives up after 30 s when a loaded list
// lacks it (and opens it by id when the list never loaded).
TEST_F(HomePageTest, ARecordingsNoteOpensAsItsVariantSays) {
  std::optional<std::vector<Note>> list;
  std::function<void()> changed;
  std::vector<std::string> navigated;
  NewNoteNavigationPorts ports;
  ports.loadedNotes = [&] { return list; };
  ports.followNotes = [&](std::function<void()> f) -> std::function<void()> {
    changed = std::move(f);
    return [&] { changed = nullptr; };
  };
  ports.navigate = [&](const std::string& id, std::optional<Note> note) { navigated.push_back(id + (note ? "+note" : "")); };
  Note processing;
  processing.id = "r1";
  processing.state = NoteState::processing;
  list = std::vector<Note>{processing};

  navigateToNewRecordingNote(ports, "r1", false).ignore();
  t.pump(400ms);
  EXPECT_TRUE(navigated.empty());
  t.pump(200ms);
  EXPECT_EQ(navigated, std::vector<std::string>{"r1+note"});

  navigated.clear();
  navigateToNewRecordingNote(ports, "r1", true).ignore();
  t.pump(600ms);
  ASSERT_TRUE(changed);
  changed();
  EXPECT_TRUE(navigated.empty()) << "still processing";
  Note done = processing;
  done.state = NoteState::completed;
  BaseOutputData completedOutput;
  completedOutput.state = NoteOutputState::completed;
  done.outputs.set(NoteOutputType::summary, completedOutput);
  done.outputs.set(NoteOutputType::transcript, completedOutput);
  list = std::vector<Note>{done};
  changed();
  EXPECT_EQ(navigated, std::vector<std::string>{"r1+note"});
  EXPECT_FALSE(changed) << "stops following once opened";
  t.pump(31s);
  EXPECT_EQ(navigated.size(), 1u) << "the timer was cancelled";

  navigated.clear();
  list = std::vector<Note>{};
  navigateToNewRecordingNote(ports, "r1", true).ignore();
  t.pump(31s);
  EXPECT_TRUE(navigated.empty());
  list.reset();
  navigateToNewRecordingNote(ports, "r1", true).ignore();
  t.pump(31s);
  EXPECT_EQ(navigated, std::vector<std::string>{"r1"});
}

// The page's delayed app-load moment logs the delay and reads the usage statistics once.
TEST_F(HomePageTest, TheAppLoadMomentComesAfterTheFlagsDelay) {
  flags->payloads["home_page_load_event_delay_in_seconds_store"] = 3;
  container->read(featureFlagCacheProvider);
  putNote("n0");
  show();
  t.pump(2s);
  EXPECT_EQ(port->count("home_page_app_load"), 0);
  t.pump(2s);
  EXPECT_EQ(port->count("home_page_app_load"), 1);
  EXPECT_EQ(port->last("home_page_app_load")["delay_in_seconds"], 3);
  EXPECT_EQ(port->usageReads, 1);
}

// A note in a folder carries the folder's chip, which filters the list to that folder; the chip
// is gone while the list shows that folder.
TEST_F(HomePageTest, TheFolderChipFiltersTheListToItsFolder) {
  store->set("folders/f1", {{"id", "f1"}, {"user_id", "u1"}, {"name", "Work"}, {"deleted_at", nullptr},
                            {"created_at", {{"$ts", {{"seconds", 100}, {"nanos", 0}}}}},
                            {"updated_at", {{"$ts", {{"seconds", 100}, {"nanos", 0}}}}}})
      .ignore();
  putNote("n1", {{"folder_id", "f1"}, {"outputs", finishedOutputs()}});
  putNote("n2", {{"outputs", finishedOutputs()}});
  show();
  ASSERT_TRUE(t.any(find::byKey(ValueKey("note-folder-chip-n1")))) << t.renderTree().substr(0, 3000);
  EXPECT_FALSE(t.any(find::byKey(ValueKey("note-folder-chip-n2"))));
  EXPECT_TRUE(shows("Work"));
  t.tap(find::byKey(ValueKey("note-folder-chip-n1")));
  t.pumpAndSettle();
  EXPECT_EQ(port->last("note_card_folder_chip_tapped")["folder_id"], "f1");
  EXPECT_EQ(port->last("note_list_filter_changed")["filter_type"], "FOLDER");
  EXPECT_EQ(port->last("note_list_filter_changed")["has_folder"], true);
  EXPECT_EQ(container->read(notesFilterControllerProvider).folderId, std::optional<std::string>("f1"));
  EXPECT_FALSE(t.any(find::byKey(ValueKey("note-folder-chip-n1"))));
  container->read(notesFilterControllerProvider.notifier()).fetchAll();
  EXPECT_EQ(port->last("note_list_filter_changed")["filter_type"], "ALL");
  EXPECT_EQ(port->last("note_list_filter_changed")["has_folder"], false);
  // The chip follows its flag.
  flags->values["note_card_folder_chip_enabled"] = false;
  container->invalidate(featureFlagCacheProvider);
  container->read(featureFlagCacheProvider);
  t.pumpAndSettle();
  EXPECT_FALSE(t.any(find::byKey(ValueKey("note-folder-chip-n1"))));
}

// While a recording of known length is processed, its card counts the time left down; a note
// without a length has no such line.
TEST_F(HomePageTest, AProcessingCardWithAnEstimateShowsTheTimeLeft) {
  putNote("rec", {{"state", "PROCESSING"}, {"title", nullptr},
                  {"input", {{"type", "audio_recording"}, {"local_path", "a.m4a"}, {"duration_seconds", 1800}}}},
          10);
  putNote("txt", {{"state", "PROCESSING"}, {"title", nullptr}}, 10);
  show();
  ASSERT_TRUE(t.any(find::byKey(ValueKey("note-processing-left-rec"))));
  const std::string first = t.widget<Text>(find::byKey(ValueKey("note-processing-left-rec"))).data;
  EXPECT_EQ(first.front(), '~');
  EXPECT_TRUE(first.ends_with(" min remaining")) << first;
  EXPECT_FALSE(t.any(find::byKey(ValueKey("note-processing-left-txt"))));
  // The tile's ring fills to the estimate's share with the whole percentage in its middle; without
  // an estimate it turns and shows no number.
  ASSERT_TRUE(t.any(find::byKey(ValueKey("note-processing-percent-rec"))));
  const std::string percent = t.widget<Text>(find::byKey(ValueKey("note-processing-percent-rec"))).data;
  EXPECT_FALSE(percent.empty());
  EXPECT_TRUE(std::all_of(percent.begin(), percent.end(), [](char c) { return c >= '0' && c <= '9'; })) << percent;
  EXPECT_FALSE(t.any(find::byKey(ValueKey("note-processing-percent-txt"))));
  EXPECT_TRUE(t.any(find::byKey(ValueKey("note-processing-ring-txt"))));
  EXPECT_FALSE(t.widget<CircularProgressIndicator>(find::byKey(ValueKey("note-processing-ring-txt"))).args.value.has_value());
}

// A meeting's card gives its length and the number of its attendees after its date.
TEST_F(HomePageTest, AMeetingCardShowsItsLengthAndAttendees) {
  const json done{{"state", "COMPLETED"}, {"data", {{"content", "s"}}}};
  putNote("m1", {{"outputs", {{"SUMMARY", done}, {"TRANSCRIPT", done}}},
                 {"input", {{"type", "meeting_recording"}, {"external_path", "a"}, {"title", "Sync"}, {"meeting_url", "x"},
                            {"duration", 3900}, {"attendees", json::array({{{"email", "a@b.c"}}, {{"email", "d@e.f"}}})}}}});
  show();
  EXPECT_TRUE(shows("1 hr 5 min"));
  EXPECT_TRUE(shows("2"));
  EXPECT_TRUE(t.any(find::byKey(ValueKey("note-meeting-date-icon-m1")))) << "the date goes with a calendar icon";
}

// With the device in dark mode the home screen is dark: its bars and cards take the dark surface
// and light text, and return to light with the device.
TEST_F(HomePageTest, TheHomeScreenFollowsTheThemeBrightness) {
  const json done{{"state", "COMPLETED"}, {"data", {{"content", "s"}}}};
  putNote("n1", {{"title", "Budget review"}, {"outputs", {{"SUMMARY", done}, {"TRANSCRIPT", done}}}});
  const std::string darkSurface = Color(0xFF111114).css();
  const std::string lightText = Color(0xFFF9F9FA).css();
  show(Brightness::dark);
  ASSERT_TRUE(t.any(find::byKey(ValueKey("home-record-bar")))) << t.renderTree().substr(0, 4000);
  EXPECT_NE(t.nodeProps(find::byKey(ValueKey("home-record-bar"))).find(darkSurface), std::string::npos)
      << t.nodeProps(find::byKey(ValueKey("home-record-bar")));
  EXPECT_NE(t.nodeProps(find::byKey(ValueKey("note-title-n1"))).find(lightText), std::string::npos)
      << t.nodeProps(find::byKey(ValueKey("note-title-n1")));
}

TEST_F(HomePageTest, SwipeDeleteConfirmsArchivesAndPutsTheNoteBackWhenRefused) {
  putNote("a", {{"title", "Team sync"}}, 60);
  putNote("b", json::object(), 120);
  putNote("c", json::object(), 180);
  std::vector<std::string> archived;
  bool refuse = true;
  callables->on("archiveNote", [&](const nlohmann::ordered_json& d) {
    archived.push_back(d["noteId"].get<std::string>());
    return nlohmann::ordered_json{{"success", !refuse}};
  });
  show();
  // Declined: nothing happens but the event.
  t.drag(find::byKey(ValueKey("slidable-a")), Offset{-120, 0});
  t.pumpAndSettle();
  port->confirmAnswer = false;
  t.tap(find::byKey(ValueKey("swipe-delete-a")));
  t.pumpAndSettle();
  EXPECT_EQ(port->dialogs.back(), "Are you sure you want to delete this note? | \"Team sync\"");
  EXPECT_EQ(port->count("note_delete_cancelled"), 1);
  EXPECT_TRUE(archived.empty());

  // Refused by the back end: the third note returns to its place, with the error banner.
  port->confirmAnswer = true;
  t.drag(find::byKey(ValueKey("slidable-c")), Offset{-120, 0});
  t.pumpAndSettle();
  t.tap(find::byKey(ValueKey("swipe-delete-c")));
  t.pumpAndSettle();
  EXPECT_EQ(archived, std::vector<std::string>{"c"});
  EXPECT_EQ(port->banners.back(), "error: Something went wrong");
  auto& notes = container->read(typedPaginatedNotesProvider.notifier());
  EXPECT_EQ(notes.indexOf("c"), 2);
  EXPECT_EQ(port->count("note_deleted"), 0);

  // Accepted: gone from the list, the event and the way to recently deleted.
  refuse = false;
  t.drag(find::byKey(ValueKey("slidable-b")), Offset{-120, 0});
  t.pumpAndSettle();
  t.tap(find::byKey(ValueKey("swipe-delete-b")));
  t.pumpAndSettle();
  EXPECT_EQ(notes.indexOf("b"), -1);
  EXPECT_EQ(port->count("note_deleted"), 1);
  EXPECT_EQ(port->last("note_deleted")["trigger"], "swipe");
  EXPECT_EQ(port->deletedFeedback, 1);
}

// A note whose upload runs cannot be swiped; a content failure goes at once on a swipe past three
// quarters of its card, without a question, and a shorter swipe opens its wider delete button.
TEST_F(HomePageTest, SwipesFollowTheUploadAndTheKindOfFailure) {
  putNote("up", {{"state", "UPLOADING"}}, 60);
  putNote("bad", {{"state", "ERROR"}, {"is_processing_error", true}, {"processing_error_type", "audio_too_short"}}, 120);
  uploads->startUpload("up", 1000);
  std::vector<std::string> archived;
  callables->on("archiveNote", [&](const nlohmann::ordered_json& d) {
    archived.push_back(d["noteId"].get<std::string>());
    return nlohmann::ordered_json{{"success", true}};
  });
  show();
  EXPECT_THROW(t.drag(find::byKey(ValueKey("slidable-up")), Offset{-120, 0}), std::logic_error)
      << "the card takes no swipe while the upload runs";
  EXPECT_FALSE(t.any(find::byKey(ValueKey("swipe-delete-up"))));
  uploads->completeUpload("up");
  t.pumpAndSettle();
  t.drag(find::byKey(ValueKey("slidable-up")), Offset{-120, 0});
  t.pumpAndSettle();
  EXPECT_TRUE(t.any(find::byKey(ValueKey("swipe-delete-up")))) << "the finished upload's note can be swiped";

  const Finder badCard = find::descendant(find::byKey(ValueKey("slidable-bad")), find::byType<LayoutListener>()).first();
  t.reportLayout(badCard, Size{350, 120});
  t.drag(find::byKey(ValueKey("slidable-bad")), Offset{-200, 0});  // 57 %: opens
  t.pumpAndSettle();
  ASSERT_TRUE(t.any(find::byKey(ValueKey("swipe-delete-bad"))));
  const auto paneWidth = [&](const std::string& id) {
    return t.widget<Positioned>(find::ancestor(find::byKey(ValueKey("swipe-delete-" + id)), find::byType<Positioned>()).first())
        .args.width;
  };
  EXPECT_EQ(paneWidth("bad"), 140.0) << "two fifths of the card for a content failure";
  EXPECT_TRUE(archived.empty());
  t.drag(find::byKey(ValueKey("slidable-bad")), Offset{20, 0});
  t.pumpAndSettle();
  t.reportLayout(badCard, Size{350, 120});
  t.drag(find::byKey(ValueKey("slidable-bad")), Offset{-270, 0});  // 77 %: deleted
  t.pumpAndSettle();
  EXPECT_EQ(archived, std::vector<std::string>{"bad"});
  EXPECT_TRUE(port->dialogs.empty()) << "a content failure is deleted without asking";
  EXPECT_EQ(port->last("note_delete_initiated")["trigger"], "swipe");
}

// The panel takes a quarter of the card, squares the card's trailing corners while it shows and
// closes when the user scrolls the list.
TEST_F(HomePageTest, TheSwipePanelTakesAQuarterOfTheCardAndClosesWhenTheListScrolls) {
  putNote("a", {{"title", "Team sync"}}, 60);
  show();
  const Finder card = find::descendant(find::byKey(ValueKey("slidable-a")), find::byType<LayoutListener>()).first();
  t.reportLayout(card, Size{360, 100});
  t.drag(find::byKey(ValueKey("slidable-a")), Offset{-120, 0});
  t.pumpAndSettle();
  ASSERT_TRUE(t.any(find::byKey(ValueKey("swipe-delete-a"))));
  EXPECT_EQ(t.widget<Positioned>(find::ancestor(find::byKey(ValueKey("swipe-delete-a")), find::byType<Positioned>()).first())
                .args.width,
            90.0);
  EXPECT_EQ(t.widget<AnimatedContainer>(find::descendant(find::byKey(ValueKey("note-card-box-a")), find::byType<AnimatedContainer>()).first()).box.decoration->borderRadius,
            BorderRadius::horizontal(16, 0));
  t.sendEvent(find::byKey(ValueKey("notes-list")).last(), "scroll", R"({"offset":4,"extent":0,"viewport":700,"userStart":true})");
  t.pumpAndSettle();
  EXPECT_FALSE(t.any(find::byKey(ValueKey("swipe-delete-a")))) << "a scroll of the list closes the panel";
  EXPECT_EQ(t.widget<AnimatedContainer>(find::descendant(find::byKey(ValueKey("note-card-box-a")), find::byType<AnimatedContainer>()).first()).box.decoration->borderRadius,
            BorderRadius::circular(16));
}

// In a folder's own order too, a scroll of the list by the user closes an open panel.
TEST_F(HomePageTest, TheSwipePanelClosesWhenAFolderListInManualOrderScrolls) {
  putFolder("f1", "Work");
  putNote("a", {{"title", "Team sync"}, {"folder_id", "f1"}, {"outputs", finishedOutputs()}}, 300);
  putNote("b", {{"folder_id", "f1"}, {"outputs", finishedOutputs()}}, 200);
  show();
  container->read(notesFilterControllerProvider.notifier()).fetchFolder("f1");
  t.pumpAndSettle();
  ASSERT_TRUE(t.any(find::byKey(ValueKey("folder-manual-list"))));
  const Finder card = find::descendant(find::byKey(ValueKey("slidable-a")), find::byType<LayoutListener>()).first();
  t.reportLayout(card, Size{360, 100});
  t.drag(find::byKey(ValueKey("slidable-a")), Offset{-120, 0});
  t.pumpAndSettle();
  ASSERT_TRUE(t.any(find::byKey(ValueKey("swipe-delete-a"))));
  const Finder list = find::descendant(find::byKey(ValueKey("folder-manual-list")), find::byType<Scrollable>());
  t.scrollTo(list, 0, 300, 400);  // a report without a finger leaves the panel open
  t.pumpAndSettle();
  EXPECT_TRUE(t.any(find::byKey(ValueKey("swipe-delete-a"))));
  t.userScroll(list, 30, 300, 400);
  t.pumpAndSettle();
  EXPECT_FALSE(t.any(find::byKey(ValueKey("swipe-delete-a")))) << "a scroll of the folder's list closes the panel";
}

// A folder too large for its own order falls back to the list by date, counted once each time it
// grows past the cap.
TEST_F(HomePageTest, AFolderPastItsManualOrderCapIsCountedOnceEachTimeItGrowsPastIt) {
  store->set("folders/f1", {{"id", "f1"}, {"user_id", "u1"}, {"name", "Work"}, {"deleted_at", nullptr},
                            {"created_at", {{"$ts", {{"seconds", 100}, {"nanos", 0}}}}},
                            {"updated_at", {{"$ts", {{"seconds", 100}, {"nanos", 0}}}}}})
      .ignore();
  flags->values["folder_manual_ordering_enabled"] = true;
  const std::int64_t now = DateTime::now().millisecondsSinceEpoch() / 1000;
  auto file = [&](int i, const char* state = "COMPLETED") {
    const json at{{"$ts", {{"seconds", now - 60 - i}, {"nanos", 0}}}};
    store->set("notes/f" + std::to_string(i), json{{"user_id", "u1"}, {"state", state}, {"title", "Filed " + std::to_string(i)},
                                                   {"input", {{"type", "text"}, {"content", "x"}}}, {"outputs", finishedOutputs()},
                                                   {"is_favorite", false}, {"folder_id", "f1"}, {"created_at", at}, {"updated_at", at}})
        .ignore();
  };
  for (int i = 0; i < 501; ++i) file(i);
  t.pumpAndSettle();
  show();
  container->read(notesFilterControllerProvider.notifier()).fetchFolder("f1");
  t.pumpAndSettle();
  const char* capped = "folder_manual_order_cap_exceeded";
  ASSERT_EQ(port->count(capped), 1);
  EXPECT_EQ(port->last(capped)["folder_id"], "f1");
  EXPECT_FALSE(t.any(find::byKey(ValueKey("folder-list-f1"))));
  file(501);
  t.pumpAndSettle();
  EXPECT_EQ(port->count(capped), 1) << "still past the cap";
  file(500, "ARCHIVED");
  file(501, "ARCHIVED");
  t.pumpAndSettle();
  EXPECT_TRUE(t.any(find::byKey(ValueKey("folder-list-f1")))) << "back within the cap: the folder's own order";
  file(500);
  t.pumpAndSettle();
  EXPECT_EQ(port->count(capped), 2);
}

// Once the page is up: the account-linking introduction, and only after it the folders one,
// whose call to action opens the folders sheet.
TEST_F(HomePageTest, TheIntroductionsComeOneAfterTheOther) {
  putNote("n1", {{"outputs", finishedOutputs()}});
  port->holdAccountIntro = true;
  show();
  EXPECT_EQ(port->intros, std::vector<std::string>{"account linking"});
  port->accountIntro.complete();
  t.pumpAndSettle();
  EXPECT_EQ(port->intros, (std::vector<std::string>{"account linking", "folders"}));
  ASSERT_TRUE(port->folderIntroCta);
  const int sheets = port->sheetsShown;
  port->folderIntroCta();
  t.pumpAndSettle();
  EXPECT_EQ(port->sheetsShown, sheets + 1);
}

TEST_F(HomePageTest, AFailedIntroductionStopsTheQueueQuietly) {
  putNote("n1", {{"outputs", finishedOutputs()}});
  port->holdAccountIntro = true;
  show();
  port->accountIntro.completeError(std::make_exception_ptr(std::runtime_error("no dialog")));
  t.pumpAndSettle();
  EXPECT_EQ(port->intros, std::vector<std::string>{"account linking"});
  EXPECT_TRUE(shows("Title n1"));
}

// A tap on the strip over the status bar brings the notes list back to its top.
TEST_F(HomePageTest, TheStatusBarStripScrollsTheNotesListToItsTop) {
  for (int i = 0; i < 12; ++i) putNote("n" + std::to_string(i), {{"outputs", finishedOutputs()}}, 60 + i);
  show();
  const Finder list = find::descendant(find::byKey(ValueKey("notes-list-view")), find::byKey(ValueKey("notes-list"))).first();
  t.userScroll(list, 900);
  t.pumpAndSettle();
  EXPECT_FALSE(json::parse(t.nodeProps(list)).contains("offsetRequest")) << "the user's own scroll asks for nothing";
  t.tap(find::byKey(ValueKey("home-status-bar-tap")));
  t.pumpAndSettle();
  const json props = json::parse(t.nodeProps(list));
  ASSERT_TRUE(props.contains("offsetRequest")) << props.dump();
  EXPECT_EQ(props["offset"], 0);
  EXPECT_EQ(props["transition"]["duration"], 300);
}

// The home page's other inputs: the chat across notes becoming ready, and an active meeting bot.
class HomeBotsAndChatTest : public HomePageTest {
 protected:
  class SettableBotActive : public HomeMeetingBotActive {
   public:
    bool build() override { return false; }
    void set(bool on) { setState(on); }
  };
  HomeBotsAndChatTest()
      : HomePageTest({crossNoteBackfillStateProvider.overrideWith([this](Ref) { return backfill.stream(); }),
                      homeMeetingBotActiveProvider.overrideWith([this] {
                        bot = std::make_shared<SettableBotActive>();
                        return bot;
                      })}) {}
  // Another indexing runs to its end.
  void backfillDone() {
    backfill.add(CrossNoteBackfillState{.status = CrossNoteBackfillStatus::running, .total = 3, .done = 1});
    t.pumpAndSettle();
    backfill.add(CrossNoteBackfillState{.status = CrossNoteBackfillStatus::done, .total = 3, .done = 3});
    t.pumpAndSettle();
  }
  StreamController<CrossNoteBackfillState> backfill{true};
  std::shared_ptr<SettableBotActive> bot;
};

TEST_F(HomeBotsAndChatTest, TheChatReadyNoticeNeedsItsDueFlagAndAnotherTab) {
  putNote("n1", {{"outputs", finishedOutputs()}});
  flags->payloads["cross_note_chat"] = true;
  flags->values["cross_note_chat"] = true;
  show();
  port->chatReadyDue = false;
  backfillDone();
  EXPECT_EQ(port->chatReadyShown, 0) << "not asked for";
  port->chatReadyDue = true;
  container->read(homeTabControllerProvider.notifier()).select(HomeTab::smartChat);
  t.pumpAndSettle();
  backfillDone();
  EXPECT_EQ(port->chatReadyShown, 0) << "the chat is on screen";
  container->read(homeTabControllerProvider.notifier()).select(HomeTab::notes);
  t.pumpAndSettle();
  backfillDone();
  EXPECT_EQ(port->chatReadyShown, 1);
}

TEST_F(HomeBotsAndChatTest, AnActiveMeetingBotBringsBackTheListAndTheRecordBar) {
  show();
  ASSERT_TRUE(t.any(find::byKey(ValueKey("home-empty"))));
  EXPECT_FALSE(t.any(find::byKey(ValueKey("home-record-bar"))));
  bot->set(true);
  t.pumpAndSettle();
  EXPECT_FALSE(t.any(find::byKey(ValueKey("home-empty"))));
  EXPECT_TRUE(t.any(find::byKey(ValueKey("home-record-bar"))));
  bot->set(false);
  t.pumpAndSettle();
  EXPECT_TRUE(t.any(find::byKey(ValueKey("home-empty"))));
  EXPECT_FALSE(t.any(find::byKey(ValueKey("home-record-bar"))));
}

TEST_F(HomePageTest, TabPillsSwitchOnceAndLogTheChange) {
  putNote("n1");
  show();
  t.tap(find::byKey(ValueKey("home-tab-todo")));
  t.pumpAndSettle();
  EXPECT_EQ(container->read(homeTabControllerProvider), HomeTab::todo);
  EXPECT_EQ(appBarTitle(), "To Do");
  // The pages move to the to-do page, one screen's width along, before the device has reported
  // the pages' width.
  const auto pages = json::parse(t.nodeProps(find::byKey(ValueKey("home-pages"))));
  ASSERT_TRUE(pages.contains("offset")) << pages.dump();
  EXPECT_GT(pages["offset"].get<double>(), 0) << pages.dump();
  ASSERT_EQ(port->count("home_tab_switched"), 1);
  EXPECT_EQ(port->last("home_tab_switched")["from_tab"], "notes");
  EXPECT_EQ(port->last("home_tab_switched")["to_tab"], "todo");
  // The selection pulse follows the switched frame.
  t.pump(std::chrono::milliseconds(1));
  EXPECT_EQ(port->haptics, std::vector<std::string>{"selection"});
  // The pill of the tab already selected does nothing.
  t.tap(find::byKey(ValueKey("home-tab-todo")));
  t.pumpAndSettle();
  EXPECT_EQ(port->count("home_tab_switched"), 1);
}

// A swipe of the pages (the device reports them settled one screen along) switches the tab as a
// pill does: the title follows and the switch is logged once.
TEST_F(HomePageTest, SwipingThePagesSwitchesTheTab) {
  putNote("n1");
  show();
  const double width = 390;
  t.scrollTo(find::byKey(ValueKey("home-pages")), width, 2 * width, width);
  t.pumpAndSettle();
  EXPECT_EQ(container->read(homeTabControllerProvider), HomeTab::todo);
  EXPECT_EQ(appBarTitle(), "To Do");
  ASSERT_EQ(port->count("home_tab_switched"), 1);
  EXPECT_EQ(port->last("home_tab_switched")["to_tab"], "todo");
  t.scrollTo(find::byKey(ValueKey("home-pages")), 0, 2 * width, width);
  t.pumpAndSettle();
  EXPECT_EQ(appBarTitle(), "Notes");
  EXPECT_EQ(port->count("home_tab_switched"), 2);
}

// The selected tab is app-wide: a page made while another tab is selected starts at that tab's
// page, and a selection from elsewhere in the app (a meeting bot sent from the calendar selects the
// notes) moves the pages, also while a page covers the home, without a tab switch of the user's.
TEST_F(HomePageTest, ThePagesFollowTheSelectedTabFromAnywhere) {
  putNote("n1");
  const auto pages = [&] { return json::parse(t.nodeProps(find::byKey(ValueKey("home-pages")))); };
  container->read(homeTabControllerProvider.notifier()).select(HomeTab::todo);
  show();
  EXPECT_EQ(appBarTitle(), "To Do");
  ASSERT_TRUE(pages().contains("offset")) << pages().dump();
  const double width = pages()["offset"].get<double>();
  EXPECT_GT(width, 0) << "the to-do page, one screen along";
  t.scrollTo(find::byKey(ValueKey("home-pages")), width, width, width);

  // A page over the home; the notes are selected meanwhile.
  BuildContext& home = t.element(find::byKey(ValueKey("home-pages")));
  const auto requestBefore = pages()["offsetRequest"];
  Navigator::of(home).push(std::make_shared<PageRoute>([](BuildContext&) { return SizedBox::expand(); }, RouteSettings{"other"})).ignore();
  t.pumpAndSettle();
  container->read(homeTabControllerProvider.notifier()).select(HomeTab::notes);
  t.pumpAndSettle();
  Navigator::of(home).pop();
  t.pumpAndSettle();
  EXPECT_EQ(appBarTitle(), "Notes");
  EXPECT_EQ(pages()["offset"], 0);
  EXPECT_NE(pages()["offsetRequest"], requestBefore) << "a request the page applies";
  EXPECT_EQ(port->count("home_tab_switched"), 0) << "only the user's switches are logged";
}

TEST_F(HomePageTest, TheToDoTabIsBuiltAfterTheNotesOrOnceTurnedTo) {
  const json todolist{{"state", "COMPLETED"},
                      {"data", {{"language", "en"}, {"todo_items", json::array({{{"id", "i1"}, {"task", "Call the bank"},
                                                                                 {"completed", false}, {"priority", "high"}}})}}}};
  putNote("n1", {{"outputs", {{"TODOLIST", todolist}}}});
  // The notes first; the to-do list (its own query) a moment later.
  show();
  EXPECT_TRUE(t.any(find::byKey(ValueKey("slidable-n1"))));
  EXPECT_FALSE(t.any(find::byKey(ValueKey("todo-view"))));
  EXPECT_FALSE(shows("Call the bank"));
  t.pump(1100ms);
  t.pumpAndSettle();
  EXPECT_TRUE(shows("Call the bank"));

  // Turned to before that moment, it is built at once.
  t.pumpWidget(SizedBox::shrink());
  t.pump();
  show();
  EXPECT_FALSE(shows("Call the bank"));
  t.tap(find::byKey(ValueKey("home-tab-todo")));
  t.pumpAndSettle();
  EXPECT_EQ(appBarTitle(), "To Do");
  EXPECT_TRUE(shows("Call the bank"));
}

// A section's caret turns over 300 ms and its body fades and resizes over 220 ms when the header
// is tapped; the header's date reads in the interface language.
TEST_F(HomePageTest, AToDoSectionTurnsItsCaretAndFadesItsBody) {
  const json todolist{{"state", "COMPLETED"},
                      {"data", {{"language", "en"}, {"todo_items", json::array({{{"id", "i1"}, {"task", "Call the bank"},
                                                                                 {"completed", false}, {"priority", "high"}}})}}}};
  putNote("n1", {{"outputs", {{"TODOLIST", todolist}}}});
  show();
  t.tap(find::byKey(ValueKey("home-tab-todo")));
  t.pumpAndSettle();
  const Finder caret = find::ancestor(find::byKey(ValueKey("todo-caret-n1")), find::byType<Transform>()).last();
  json turned = props(caret);
  EXPECT_EQ(turned["transition"]["duration"], 300) << turned.dump();
  const std::string expanded = turned.dump();
  const Finder body = find::descendant(find::byKey(ValueKey("todo-section-body-n1")), find::byType<Opacity>()).first();
  EXPECT_EQ(props(body)["transition"]["duration"], 220) << props(body).dump();
  t.tap(find::byKey(ValueKey("todo-section-n1")));
  t.pumpAndSettle();
  EXPECT_NE(props(caret).dump(), expanded) << "the caret turns back down";
  EXPECT_FALSE(shows("Call the bank"));
  EXPECT_EQ(props(body)["opacity"], 0) << props(body).dump();
}

// An item ticked off goes below the open ones, and the rows that changed places glide there.
TEST_F(HomePageTest, ATickedToDoItemGlidesBelowTheOpenOnes) {
  const json todolist{{"state", "COMPLETED"},
                      {"data", {{"language", "en"},
                                {"todo_items", json::array({{{"id", "i1"}, {"task", "Call the bank"}, {"completed", false}, {"priority", "high"}},
                                                            {{"id", "i2"}, {"task", "Book the room"}, {"completed", false}, {"priority", "low"}}})}}}};
  putNote("n1", {{"outputs", {{"TODOLIST", todolist}}}});
  callables->on("updateNoteTodolist", [](const nlohmann::ordered_json&) { return nlohmann::ordered_json{{"success", true}}; });
  show();
  t.tap(find::byKey(ValueKey("home-tab-todo")));
  t.pumpAndSettle();
  EXPECT_EQ(titleOrder({"Call the bank", "Book the room"}), (std::vector<std::string>{"Call the bank", "Book the room"}));
  t.tap(find::byKey(ValueKey("todo_row_i1")));
  t.pump();
  EXPECT_EQ(titleOrder({"Call the bank", "Book the room"}), (std::vector<std::string>{"Book the room", "Call the bank"}));
  EXPECT_TRUE(t.any(find::byKey(ValueKey("todo_slide_i1_1")))) << "the ticked item glides down";
  EXPECT_TRUE(t.any(find::byKey(ValueKey("todo_slide_i2_2")))) << "the open one glides up";
  t.pumpAndSettle();
}

// A section reads its note live: an item the note's own to-do page is still saving shows on the
// tab at once, and a tick on the tab sends the live note's whole list with it (not the list page's
// older copy, which would drop that item). A refused save takes the tick back and is reported.
TEST_F(HomePageTest, AToDoChangeOnTheTabGoesThroughTheLiveNote) {
  const json todolist{{"state", "COMPLETED"},
                      {"data", {{"language", "en"},
                                {"todo_items", json::array({{{"id", "i1"}, {"task", "Call the bank"}, {"completed", false}, {"priority", "high"}},
                                                            {{"id", "i2"}, {"task", "Book the room"}, {"completed", false}, {"priority", "low"}}})}}}};
  putNote("n1", {{"outputs", {{"TODOLIST", todolist}}}});
  std::vector<json> sent;
  bool refuse = false;
  callables->on("updateNoteTodolist", [&](const nlohmann::ordered_json& data) {
    sent.push_back(json::parse(data.dump()));
    return nlohmann::ordered_json{{"success", !refuse}};
  });
  show();
  t.tap(find::byKey(ValueKey("home-tab-todo")));
  t.pumpAndSettle();
  ASSERT_TRUE(shows("Call the bank"));
  // The note's to-do page adds an item and its save is still on its way.
  auto live = container->read(singleNoteFamilyProvider)->find("n1");
  ASSERT_TRUE(live) << "the section holds the note's live handle";
  live->markTodolistMutationStarted("i3");
  live->addTodolistItemOptimistically(TodolistItem{.id = "i3", .task = "Send the minutes", .completed = false, .priority = "low"});
  t.pumpAndSettle();
  EXPECT_TRUE(shows("Send the minutes")) << "the live note's item shows at once";

  t.tap(find::byKey(ValueKey("todo_row_i1")));
  t.pumpAndSettle();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["noteId"], "n1");
  std::vector<std::string> ids;
  for (const auto& item : sent[0]["todo_items"]) ids.push_back(item["id"].get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"i1", "i2", "i3"}));
  EXPECT_EQ(sent[0]["todo_items"][0]["completed"], true);
  EXPECT_EQ(port->last("todo_item_toggled_on_home")["is_completed"], true);
  EXPECT_EQ(titleOrder({"Call the bank", "Book the room"}), (std::vector<std::string>{"Book the room", "Call the bank"}));

  // Refused: the tick goes back.
  refuse = true;
  t.tap(find::byKey(ValueKey("todo_row_i2")));
  t.pumpAndSettle();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(port->last("todolist_update_failed")["action"], "toggle");
  EXPECT_EQ(titleOrder({"Call the bank", "Book the room"}), (std::vector<std::string>{"Book the room", "Call the bank"}))
      << "the refused tick of the second item is taken back; the first stays done";
  live->markTodolistMutationFinished("i3");
}

TEST_F(HomePageTest, RecordButtonStartsOnceUntilTheStartReturns) {
  putNote("n1");
  show();
  t.tap(find::byKey(ValueKey("home-record-button")));
  t.tap(find::byKey(ValueKey("home-record-button")));
  EXPECT_EQ(port->recordings, std::vector<std::string>{"home_button"});
  port->recording.complete();
  t.pumpAndSettle();
  port->recording = Completer<void>();
  t.tap(find::byKey(ValueKey("home-record-button")));
  EXPECT_EQ(port->recordings.size(), 2u);
}

TEST_F(HomePageTest, AccessFailureRefreshesTheTokenOnceAndReportsAFailedRefresh) {
  store->failNext("permission-denied");
  show();
  EXPECT_TRUE(shows("Something went wrong"));
  EXPECT_EQ(port->count("home_notes_load_failed"), 1);
  EXPECT_EQ(port->last("home_notes_load_failed")["reason"], "permission_denied");

  t.tap(find::byKey(ValueKey("notes-retry")));
  t.tap(find::byKey(ValueKey("notes-retry")));
  EXPECT_EQ(port->refreshes, 1) << "a second tap during the refresh starts nothing";
  port->refresh.complete(false);
  t.pumpAndSettle();
  EXPECT_EQ(port->last("home_notes_token_refresh")["succeeded"], false);
  ASSERT_EQ(port->banners.size(), 1u);
  EXPECT_EQ(port->banners[0], "error: We couldn't refresh your session. Please sign out and sign back in.");

  // The sign-out link asks first, then signs out.
  t.tap(find::byKey(ValueKey("notes-sign-out")));
  t.pumpAndSettle();
  EXPECT_TRUE(shows("Pending uploads"));
  EXPECT_TRUE(shows("Your notes synced to the cloud will remain accessible when you sign back in."));
  EXPECT_EQ(port->signOuts, 0);
  t.tap(find::text("Sign Out").last());
  t.pumpAndSettle();
  EXPECT_EQ(port->signOuts, 1);
}

TEST_F(HomePageTest, AGuestWithAnAccessFailureGetsNoSignOutAndNoBanner) {
  container->read(testUser.notifier()).setState(HomeUser{"u1", true});
  store->failNext("permission-denied");
  show();
  EXPECT_TRUE(shows("Something went wrong"));
  EXPECT_FALSE(t.any(find::byKey(ValueKey("notes-sign-out"))));
  t.tap(find::byKey(ValueKey("notes-retry")));
  port->refresh.complete(false);
  t.pumpAndSettle();
  EXPECT_TRUE(port->banners.empty());
}

TEST_F(HomePageTest, SearchShowsResultsAndOffersTheChatWhenNothingMatches) {
  putNote("n1");
  callables->on("searchNotes", [](const nlohmann::ordered_json& data) {
    nlohmann::ordered_json reply{{"success", true}, {"notes", nlohmann::ordered_json::array()}, {"total", 0}, {"hasMore", false}};
    if (data["query"] == "planning") {
      reply["notes"].push_back({{"id", "hit"},
                                {"user_id", "u1"},
                                {"state", "COMPLETED"},
                                {"title", "Planning notes"},
                                {"input", {{"type", "document"}, {"content_type", "application/pdf"}, {"file_name", "p.pdf"}, {"local_path", "p.pdf"}}},
                                {"outputs", nlohmann::ordered_json::object()},
                                {"created_at", {{"_seconds", 1700000000}, {"_nanoseconds", 0}}},
                                {"updated_at", {{"_seconds", 1700000000}, {"_nanoseconds", 0}}}});
      reply["total"] = 1;
    }
    return reply;
  });
  flags->payloads["cross_note_chat"] = true;
  show();
  t.tap(find::byKey(ValueKey("search-open")));
  t.pumpAndSettle();
  // Blanks alone search nothing.
  t.enterText(find::byKey(ValueKey("search-field")), "   ");
  t.submitText(find::byKey(ValueKey("search-field")));
  t.pumpAndSettle();
  EXPECT_EQ(port->count("note_search_performed"), 0);

  t.enterText(find::byKey(ValueKey("search-field")), "  planning ");
  t.submitText(find::byKey(ValueKey("search-field")));
  t.pumpAndSettle();
  ASSERT_EQ(port->count("note_search_performed"), 1);
  EXPECT_EQ(port->last("note_search_performed")["query_length"], 8);
  EXPECT_TRUE(shows("1 result"));
  EXPECT_TRUE(t.any(find::byKey(ValueKey("result-hit"))));
  EXPECT_FALSE(t.any(find::byKey(ValueKey("note-card-n1"))));

  // Nothing found: the suggestion and the question to the chat across notes. The query is edited
  // in the field the submit left without focus, and the edit is what is searched.
  t.sendEvent(find::byKey(ValueKey("search-field")), "change", R"({"value":"budget","selection":[6,6]})");
  t.pump();
  t.submitText(find::byKey(ValueKey("search-field")));
  t.pumpAndSettle();
  EXPECT_TRUE(shows("No notes found"));
  EXPECT_TRUE(shows("Try a different search term"));
  t.tap(find::byKey(ValueKey("search-ask-ai")));
  EXPECT_EQ(port->chats, std::vector<std::string>{"budget"});
  EXPECT_EQ(port->last("note_search_empty_ask_ai_tapped")["query_length"], 6);

  // Closing clears the search: the list returns.
  t.tap(find::byKey(ValueKey("search-close")));
  t.pumpAndSettle();
  EXPECT_EQ(port->count("note_search_cleared"), 1);
  EXPECT_TRUE(t.any(find::byKey(ValueKey("note-card-n1"))));
}

// A folder's notes in an order of the user's: a long press on a card lifts it (no options menu),
// the same finger's drag moves it, and the drop stores the whole order at once with the medium
// pulse; the first order of a folder is told apart from later ones. A tap still opens the note.
TEST_F(HomePageTest, AFolderCardLiftsByALongPressAndItsDropStoresTheOrder) {
  putFolder("f1", "Work");
  putNote("a", {{"folder_id", "f1"}, {"outputs", finishedOutputs()}}, 300);
  putNote("b", {{"folder_id", "f1"}, {"outputs", finishedOutputs()}}, 200);
  putNote("c", {{"folder_id", "f1"}, {"outputs", finishedOutputs()}}, 100);
  std::vector<json> saved;
  callables->on("setFolderNoteOrder", [&](const nlohmann::ordered_json& data) {
    saved.push_back(json::parse(data.dump()));
    return nlohmann::ordered_json{{"success", true}};
  });
  show();
  container->read(notesFilterControllerProvider.notifier()).fetchFolder("f1");
  t.pumpAndSettle();
  ASSERT_TRUE(t.any(find::byKey(ValueKey("folder-manual-list"))));
  EXPECT_EQ(titleOrder({"Title a", "Title b", "Title c"}), (std::vector<std::string>{"Title c", "Title b", "Title a"}));

  t.tap(find::text("Title c"));
  EXPECT_EQ(port->opened, std::vector<std::string>{"c"});
  port->haptics.clear();

  // The first card to the end: the ids go out second, third, first.
  t.longPress(find::text("Title c"));
  t.pumpAndSettle();
  EXPECT_EQ(port->sheetsShown, 0) << "the long press lifts the card instead of opening its options";
  EXPECT_TRUE(port->haptics.empty());
  EXPECT_NE(t.nodeProps(find::byKey(ValueKey("order-c")).first()).find("scale(1.03)"), std::string::npos);
  dragLifted("c", 250);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["folderId"], "f1");
  EXPECT_EQ(saved[0]["noteOrder"], (json{"b", "a", "c"}));
  EXPECT_EQ(port->haptics, std::vector<std::string>{"action"});
  ASSERT_EQ(port->count("folder_notes_reordered"), 1);
  EXPECT_EQ(port->last("folder_notes_reordered")["folder_id"], "f1");
  EXPECT_EQ(port->last("folder_notes_reordered")["note_count"], 3);
  EXPECT_EQ(port->last("folder_notes_reordered")["is_first_reorder"], true);
  EXPECT_EQ(titleOrder({"Title a", "Title b", "Title c"}), (std::vector<std::string>{"Title b", "Title a", "Title c"}));
  EXPECT_EQ(t.nodeProps(find::byKey(ValueKey("order-c")).first()).find("scale("), std::string::npos) << "put down";

  // A second drop is no longer the folder's first order.
  t.longPress(find::text("Title b"));
  t.pump();
  dragLifted("b", 60);
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[1]["noteOrder"], (json{"a", "b", "c"}));
  EXPECT_EQ(port->last("folder_notes_reordered")["is_first_reorder"], false);
  EXPECT_EQ(titleOrder({"Title a", "Title b", "Title c"}), (std::vector<std::string>{"Title a", "Title b", "Title c"}));

  // Let go without moving: nothing is stored.
  t.longPress(find::text("Title a"));
  t.pump();
  t.sendEvent(find::byKey(ValueKey("note-card-box-a")), "dragEnd", R"({"x":0,"y":0,"dx":0,"dy":0})");
  t.pumpAndSettle();
  EXPECT_EQ(saved.size(), 2u);
  EXPECT_EQ(port->count("folder_notes_reordered"), 2);
}

// A card held near the list's bottom edge scrolls the list along.
TEST_F(HomePageTest, ALiftedFolderCardNearTheBottomEdgeScrollsTheList) {
  putFolder("f1", "Work");
  for (int i = 0; i < 12; ++i) putNote("n" + std::to_string(i), {{"folder_id", "f1"}, {"outputs", finishedOutputs()}}, 100 + i);
  show();
  container->read(notesFilterControllerProvider.notifier()).fetchFolder("f1");
  t.pumpAndSettle();
  const Finder list = find::descendant(find::byKey(ValueKey("folder-manual-list")), find::byType<Scrollable>());
  // Twelve cards of 72 points (and 12 above the first) in a list 400 points high.
  t.scrollTo(list, 0, 12 * 72 + 12 - 400, 400);
  t.longPress(find::text("Title n0"));
  t.pump();
  t.sendEvent(find::byKey(ValueKey("note-card-box-n0")), "dragStart", R"({"x":0,"y":0})");
  t.sendEvent(find::byKey(ValueKey("note-card-box-n0")), "dragUpdate", R"({"x":0,"y":320,"dx":0,"dy":320})");
  t.pump(std::chrono::milliseconds(300));
  json scrolled = props(list);
  ASSERT_TRUE(scrolled.contains("offset")) << scrolled.dump();
  EXPECT_GT(scrolled["offset"].get<double>(), 0) << scrolled.dump();
  t.sendEvent(find::byKey(ValueKey("note-card-box-n0")), "dragEnd", R"({"x":0,"y":320,"dx":0,"dy":0})");
  t.pumpAndSettle();
  EXPECT_EQ(port->count("folder_notes_reordered"), 1);
}

// A refused order is put back without a word.
TEST_F(HomePageTest, ARefusedFolderOrderReturnsToTheOrderBefore) {
  putFolder("f1", "Work");
  putNote("a", {{"folder_id", "f1"}, {"outputs", finishedOutputs()}}, 300);
  putNote("b", {{"folder_id", "f1"}, {"outputs", finishedOutputs()}}, 200);
  callables->on("setFolderNoteOrder", [](const nlohmann::ordered_json&) { return nlohmann::ordered_json{{"success", false}}; });
  show();
  container->read(notesFilterControllerProvider.notifier()).fetchFolder("f1");
  t.pumpAndSettle();
  t.longPress(find::text("Title b"));
  t.pump();
  dragLifted("b", 120);
  EXPECT_EQ(port->count("folder_notes_reordered"), 1);
  EXPECT_EQ(titleOrder({"Title a", "Title b"}), (std::vector<std::string>{"Title b", "Title a"}));
  EXPECT_TRUE(port->banners.empty());
}

// In a folder's own order a card follows its note: an upload that finishes, a new title.
TEST_F(HomePageTest, AFolderCardInManualOrderFollowsItsNote) {
  putFolder("f1", "Work");
  putNote("a", {{"folder_id", "f1"}, {"outputs", finishedOutputs()}}, 300);
  putNote("b", {{"folder_id", "f1"}, {"outputs", finishedOutputs()}}, 200);
  show();
  container->read(notesFilterControllerProvider.notifier()).fetchFolder("f1");
  t.pumpAndSettle();
  ASSERT_TRUE(shows("Title b"));
  putNote("b", {{"folder_id", "f1"}, {"outputs", finishedOutputs()}, {"title", "Budget review"}}, 200);
  EXPECT_TRUE(shows("Budget review"));
  EXPECT_FALSE(shows("Title b"));
  EXPECT_EQ(titleOrder({"Title a", "Budget review"}), (std::vector<std::string>{"Budget review", "Title a"}));
}

// The app bar's title cross-fades over 220 ms; the pill of the new tab fades its icon in over 300 ms.
TEST_F(HomePageTest, TheTitleCrossFadesAndThePillChangesOverTheirTimes) {
  putNote("n1");
  show();
  EXPECT_EQ(appBarTitle(), "Notes");
  t.tap(find::byKey(ValueKey("home-tab-todo")));
  t.pump();
  t.pump(std::chrono::milliseconds(100));
  ASSERT_EQ(t.count(find::byKey(ValueKey("home-app-bar-title"))), 2u) << "the old title is still fading out";
  EXPECT_EQ(t.widget<Text>(find::byKey(ValueKey("home-app-bar-title")).first()).data, "Notes");
  EXPECT_EQ(appBarTitle(), "To Do");
  json leaving = props(find::ancestor(find::byKey(ValueKey("home-title-Notes")), find::byType<Container>()).last());
  EXPECT_EQ(leaving["opacity"], 0) << leaving.dump();
  EXPECT_EQ(leaving["transition"]["duration"], 220) << leaving.dump();
  EXPECT_EQ(leaving["transition"]["curve"], "easeInOut") << leaving.dump();
  // The to-do pill's icon is on its way in.
  const Finder todoIcon = find::descendant(find::byKey(ValueKey("home-tab-todo")), find::byType<SvgPicture>());
  json icon = props(todoIcon);
  ASSERT_TRUE(icon.contains("opacity")) << icon.dump();
  EXPECT_GT(icon["opacity"].get<double>(), 0);
  EXPECT_LT(icon["opacity"].get<double>(), 1);
  t.pump(std::chrono::milliseconds(150));
  EXPECT_EQ(t.count(find::byKey(ValueKey("home-app-bar-title"))), 1u);
  EXPECT_EQ(appBarTitle(), "To Do");
  t.pump(std::chrono::milliseconds(100));
  EXPECT_FALSE(props(todoIcon).contains("opacity")) << "fully in after 300 ms";
}

// Opening the search widens the field out of the magnifier over 280 ms while the chips fade out;
// each part takes touches only past its point of the way. Closing runs the same way back.
TEST_F(HomePageTest, TheSearchOpensAndClosesOverItsAnimation) {
  putNote("n1");
  show();
  EXPECT_FALSE(t.any(find::byKey(ValueKey("search-field"))));
  EXPECT_FALSE(t.any(find::byKey(ValueKey("search-close"))));
  t.tap(find::byKey(ValueKey("search-open")));
  t.pump();
  // At the start the field and the close button are there but unseen, and take no touches.
  EXPECT_EQ(props(find::byKey(ValueKey("search-close")))["opacity"], 0);
  t.tap(find::byKey(ValueKey("search-close")));
  EXPECT_EQ(port->count("note_search_cleared"), 0) << "the close button takes touches only from 0.6 of the way";
  t.pump(std::chrono::milliseconds(60));
  json chipsMidway = props(find::byKey(ValueKey("search-bar-chips")));
  ASSERT_TRUE(chipsMidway.contains("opacity")) << chipsMidway.dump();
  EXPECT_LT(chipsMidway["opacity"].get<double>(), 1);
  t.pump(std::chrono::milliseconds(300));
  // Open: the chips and the magnifier are gone, the field fills the row up to the close button.
  EXPECT_FALSE(t.any(find::byKey(ValueKey("chip-all"))));
  EXPECT_FALSE(t.any(find::byKey(ValueKey("search-open"))));
  EXPECT_FALSE(props(find::byKey(ValueKey("search-bar-field"))).contains("opacity"));
  json close = props(find::byKey(ValueKey("search-close")));
  EXPECT_FALSE(close.contains("opacity")) << close.dump();
  EXPECT_EQ(close["positioned"]["right"], 0) << close.dump();

  t.tap(find::byKey(ValueKey("search-close")));
  t.pump();
  EXPECT_EQ(port->count("note_search_cleared"), 1);
  EXPECT_TRUE(t.any(find::byKey(ValueKey("chip-all")))) << "the chips come back as the bar closes";
  EXPECT_TRUE(t.any(find::byKey(ValueKey("search-field"))));
  t.pump(std::chrono::milliseconds(300));
  EXPECT_FALSE(t.any(find::byKey(ValueKey("search-field"))));
  EXPECT_FALSE(t.any(find::byKey(ValueKey("search-close"))));
  EXPECT_FALSE(props(find::byKey(ValueKey("search-bar-chips"))).contains("opacity"));
}

// Under a right-to-left language the bar runs from the right: the chips on the right, the search
// button and the close button on the left.
TEST_F(HomePageTest, UnderARightToLeftLanguageTheSearchSitsOnTheLeft) {
  putNote("n1");
  std::shared_ptr<HomePort> p = port;
  t.pumpWidget(ProviderScope::withContainer(
      *container, Directionality(ui::TextDirection::rtl, Navigator({.initialRoute = [p] {
                                   return std::make_shared<PageRoute>([p](BuildContext&) { return HomePage(p); },
                                                                      RouteSettings{"home"});
                                 }}))));
  t.pumpAndSettle();
  EXPECT_EQ(props(find::byKey(ValueKey("search-bar-chips")))["positioned"]["right"], 0);
  t.tap(find::byKey(ValueKey("search-open")));
  t.pumpAndSettle();
  json close = props(find::byKey(ValueKey("search-close")));
  EXPECT_EQ(close["positioned"]["left"], 0) << close.dump();
  EXPECT_FALSE(close["positioned"].contains("right")) << close.dump();
}

// The list goes back to all notes after the frame when the shared filter finds no shared notes,
// and when the selected folder is deleted elsewhere.
TEST_F(HomePageTest, AnEmptySharedFilterAndADeletedFolderFallBackToAllNotes) {
  putFolder("f1", "Work");
  putNote("n1", {{"folder_id", "f1"}, {"outputs", finishedOutputs()}});
  show();
  auto& filter = container->read(notesFilterControllerProvider.notifier());
  filter.fetchShared();
  t.pumpAndSettle();
  EXPECT_EQ(container->read(notesFilterControllerProvider).type, NotesFilterType::all);

  filter.fetchFolder("f1");
  t.pumpAndSettle();
  EXPECT_EQ(container->read(notesFilterControllerProvider).type, NotesFilterType::folder);
  store->remove("folders/f1").ignore();
  t.pumpAndSettle();
  EXPECT_EQ(container->read(notesFilterControllerProvider).type, NotesFilterType::all);
}


// The landing-page name kept in the preferences, and the record bar's footers it selects.
class LandingNameTest : public HomePageTest {
 protected:
  LandingNameTest() : LandingNameTest(PreferencesStore::inMemory()) {}
  explicit LandingNameTest(std::shared_ptr<PreferencesStore> s) : HomePageTest({prefsOn(s)}), prefsStore(std::move(s)) {}
  static Override prefsOn(std::shared_ptr<PreferencesStore> s) {
    return sharedPrefsServiceProvider.overrideWith(
        [s](Ref&) { return std::make_shared<SharedPrefsService>(s, Clock::current()); });
  }
  OnboardingName& landing() { return container->read(onboardingNameProvider.notifier()); }
  std::string name() { return container->read(onboardingNameProvider); }
  void setName(const std::string& value) {
    auto done = landing().setOnboardingName(value);
    t.pumpAndSettle();
    ASSERT_TRUE(done.isCompleted());
    done.get();
  }
  // (meeting notes, video, either)
  std::tuple<bool, bool, bool> predicates() {
    return {landing().isMeetingNotesCpp(), landing().isTranscribeVideoCpp(), landing().isCppUser()};
  }

  std::shared_ptr<PreferencesStore> prefsStore;
};

TEST_F(LandingNameTest, StartsAtDefaultThenFollowsEachLinkAndSurvivesARestart) {
  EXPECT_EQ(name(), "default");
  EXPECT_EQ(port->last("onboarding_name_provider_initialized")["onboarding_name"], "default");
  EXPECT_EQ(predicates(), std::make_tuple(false, false, false));
  EXPECT_EQ(prefsStore->getString("onboarding_name"), std::nullopt);  // nothing written back

  auto pending = landing().setOnboardingName("meeting_notes_app");
  EXPECT_EQ(name(), "meeting_notes_app");  // at once, before the write lands
  t.pumpAndSettle();
  ASSERT_TRUE(pending.isCompleted());
  EXPECT_EQ(predicates(), std::make_tuple(true, false, true));
  EXPECT_EQ(prefsStore->getString("onboarding_name"), "meeting_notes_app");
  EXPECT_EQ(port->last("onboarding_name_changed")["old_onboarding_name"], "default");

  setName("transcribevideo");
  EXPECT_EQ(predicates(), std::make_tuple(false, true, true));
  EXPECT_EQ(port->last("onboarding_name_changed")["new_onboarding_name"], "transcribevideo");
  EXPECT_EQ(port->last("onboarding_name_changed")["old_onboarding_name"], "meeting_notes_app");
  // The same name again still writes and reports.
  setName("transcribevideo");
  EXPECT_EQ(port->count("onboarding_name_changed"), 3);

  // The next run reads the stored name.
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  std::shared_ptr<FlagAnalyticsService> f = flags;
  ProviderContainer next({prefsOn(prefsStore), flagAnalyticsServiceProvider.overrideWithValue(f),
                          homeEventSinkProvider.overrideWithValue(HomeEventSink(
                              [&events](const LoggingEvent& e) { events.emplace_back(e.name(), e.parametersOrEmpty()); }))});
  EXPECT_EQ(next.read(onboardingNameProvider), "transcribevideo");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second["onboarding_name"], "transcribevideo");
}

TEST_F(LandingNameTest, OnlyTheExactNamesCountAndOnlyWhileTheFlagIsOn) {
  const struct {
    const char* name;
    bool flagOn;
    std::tuple<bool, bool, bool> expected;
  } cases[] = {
      {"meeting_notes_app", true, {true, false, true}},  {"transcribevideo", true, {false, true, true}},
      {"Meeting_Notes_App", true, {false, false, false}}, {"meeting_notes_app ", true, {false, false, false}},
      {"TranscribeVideo", true, {false, false, false}},   {"some_other_page", true, {false, false, false}},
      {"meeting_notes_app", false, {false, false, false}}, {"transcribevideo", false, {false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.flagOn ? " flag on" : " flag off"));
    flags->values["cpp_empty_state_enabled"] = c.flagOn;
    container->invalidate(featureFlagCacheProvider);
    container->read(featureFlagCacheProvider);
    t.pumpAndSettle();
    setName(c.name);
    EXPECT_EQ(predicates(), c.expected);
    EXPECT_EQ(prefsStore->getString("onboarding_name"), c.name);  // kept and reported whatever it means
    EXPECT_EQ(port->last("onboarding_name_changed")["new_onboarding_name"], c.name);
  }
}

TEST_F(LandingNameTest, TheRecordBarShowsTheFooterOfTheLandingPage) {
  putNote("n1");
  show();
  EXPECT_TRUE(t.any(find::byKey(ValueKey("home-record-button"))));
  EXPECT_FALSE(t.any(find::byKey(ValueKey("landing-footer-meeting-notes"))));

  setName("meeting_notes_app");
  ASSERT_TRUE(t.any(find::byKey(ValueKey("landing-footer-meeting-notes"))));
  EXPECT_FALSE(t.any(find::byKey(ValueKey("home-record-button"))));
  EXPECT_TRUE(shows("Record"));

  // Two quick taps start one flow; the ring shows until it ends.
  t.tap(find::byKey(ValueKey("landing-footer-record")));
  t.tap(find::byKey(ValueKey("landing-footer-record")));
  t.pump();
  EXPECT_EQ(port->recordings, std::vector<std::string>{"cpp_meeting_notes"});
  EXPECT_EQ(std::count(port->haptics.begin(), port->haptics.end(), "action"), 2);
  EXPECT_FALSE(shows("Record"));
  port->recording.complete();
  t.pumpAndSettle();
  EXPECT_TRUE(shows("Record"));

  t.tap(find::byKey(ValueKey("landing-footer-import")));
  EXPECT_EQ(port->imports, std::vector<std::string>{"import_sheet"});
  EXPECT_EQ(port->haptics.back(), "tap");

  setName("transcribevideo");
  ASSERT_TRUE(t.any(find::byKey(ValueKey("landing-footer-transcribe-video"))));
  t.tap(find::text("Upload Video"));
  EXPECT_EQ(port->imports.back(), "video");

  // Any other name: the usual record button again.
  setName("elsewhere");
  EXPECT_TRUE(t.any(find::byKey(ValueKey("home-record-button"))));
}


TEST(UseCases, FlagsDropTheirCasesAndTheLandingPageComesFirst) {
  using U = UseCase;
  const struct {
    bool podcasts, meetingBot, meetingNotes, video;
    std::vector<U> expected;
  } cases[] = {
      {true, true, false, false, {U::meeting, U::podcast, U::video, U::coffee, U::document, U::lecture, U::onlineMeeting, U::phoneCall}},
      {false, false, false, false, {U::meeting, U::video, U::coffee, U::document, U::lecture, U::phoneCall}},
      {true, true, true, false, {U::meeting, U::onlineMeeting, U::phoneCall, U::podcast, U::video, U::coffee, U::document, U::lecture}},
      {true, false, true, false, {U::meeting, U::phoneCall, U::podcast, U::video, U::coffee, U::document, U::lecture}},
      {true, true, false, true, {U::video, U::meeting, U::podcast, U::coffee, U::document, U::lecture, U::onlineMeeting, U::phoneCall}},
      // The meeting-notes page wins when both hold.
      {true, true, true, true, {U::meeting, U::onlineMeeting, U::phoneCall, U::podcast, U::video, U::coffee, U::document, U::lecture}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.podcasts << c.meetingBot << c.meetingNotes << c.video);
    EXPECT_EQ(orderUseCasesForCpp(availableUseCases(c.podcasts, c.meetingBot), c.meetingNotes, c.video), c.expected);
  }
  EXPECT_STREQ(useCaseId(U::phoneCall), "phone_call");
  EXPECT_EQ(useCaseAction(U::coffee), UseCaseAction::recordOrUpload);
}

TEST(NewSummaryOptions, FlaggedOptionsCloseUpAndLayoutsFollowTheVariant) {
  EXPECT_EQ(newSummaryOptionIds(false, false), (std::vector<std::string>{"recording", "audio", "document", "video", "image"}));
  EXPECT_EQ(newSummaryOptionIds(true, true), (std::vector<std::string>{"recording", "audio", "document", "video", "podcast",
                                                                       "image", "online_meeting"}));
  EXPECT_EQ(firstUseLayout("control", false), FirstUseLayout::control);
  EXPECT_EQ(firstUseLayout("control", true), FirstUseLayout::illustration);
  EXPECT_EQ(firstUseLayout("bogus", true), FirstUseLayout::illustration);
  EXPECT_EQ(firstUseLayout("with_use_cases", true), FirstUseLayout::reducedWithUseCases);
  EXPECT_EQ(firstUseLayout("without_use_cases", false), FirstUseLayout::reducedWithoutUseCases);
}

class FirstUseTest : public LandingNameTest {
 protected:
  void variant(const char* value) {
    flags->values["home_empty_state_variant_v2"] = value;
    container->invalidate(featureFlagCacheProvider);
    container->read(featureFlagCacheProvider);
    t.pumpAndSettle();
  }
  // Puts the sheet the port holds on screen in place of the page.
  void showSheet() {
    ASSERT_TRUE(port->sheet);
    auto builder = port->sheet;
    std::shared_ptr<HomePort> p = port;
    t.pumpWidget(ProviderScope::withContainer(*container, Builder([builder](BuildContext& c) { return builder(c); })));
    t.pumpAndSettle();
  }
};

TEST_F(FirstUseTest, ReducedStateOffersTheCreateCardAndItsSeeAllSheetWithAWayBack) {
  variant("without_use_cases");
  putNote("sample", {{"is_sample_note", true}});
  show();
  EXPECT_TRUE(shows("What do you want to summarize?"));
  EXPECT_TRUE(shows("Not sure where to start?"));
  EXPECT_FALSE(shows("How people like you use Tessivane"));
  EXPECT_EQ(port->last("home_empty_state_viewed")["variant"], "without_use_cases");
  // The section headings read in the secondary text colour, their lines below in a quieter one.
  auto colour = [this](const std::string& text) { auto p = nlohmann::json::parse(t.nodeProps(find::text(text))); return p["style"]["color"]; };
  EXPECT_EQ(colour("What do you want to summarize?"), ui::Color(0xFF5E5A6B).css());
  EXPECT_EQ(colour("Get a full breakdown with a clean transcript."), ui::Color(0xFF8B8799).css());
  EXPECT_EQ(colour("Not sure where to start?"), ui::Color(0xFF5E5A6B).css());

  // The card's rows: recording through the gate, audio without a way back.
  t.tap(find::byKey(ValueKey("create-option-recording")));
  t.tap(find::byKey(ValueKey("create-option-audio")));
  EXPECT_EQ(port->recordings, std::vector<std::string>{"home_empty_state_v2"});
  EXPECT_EQ(port->imports, std::vector<std::string>{"audio"});
  EXPECT_EQ(port->last("empty_state_create_option_pressed")["variant"], "reduced_create");

  port->sheetsWaitForClose = true;
  t.tap(find::byKey(ValueKey("create-option-see_all")));
  EXPECT_EQ(port->last("empty_state_create_option_pressed")["option"], "see_all");
  showSheet();
  EXPECT_TRUE(shows("New Summary"));
  for (const char* title : {"Recording", "Audio file", "Document & Text", "Video", "Podcast Episode", "Image", "Online Meeting"})
    EXPECT_TRUE(shows(title)) << title;

  // A choice closes the sheet first, then opens its flow; going back shows the sheet again.
  t.tap(find::byKey(ValueKey("new-summary-video")));
  t.pumpAndSettle();
  EXPECT_EQ(port->last("empty_state_new_summary_option_pressed")["option"], "video");
  EXPECT_EQ(port->imports.back(), "video (back)");
  EXPECT_FALSE(port->sheet);
  ASSERT_TRUE(port->back);
  port->back();
  EXPECT_TRUE(port->sheet);

  // Blocked creation holds the image picker back: the sheet closes and the limit dialog says why.
  port->blocked = "Daily note limit (3) reached";
  showSheet();
  t.tap(find::byKey(ValueKey("new-summary-image")));
  t.pumpAndSettle();
  EXPECT_EQ(port->limitDialogs, std::vector<std::string>{"Daily note limit (3) reached"});
  EXPECT_EQ(port->imports.back(), "video (back)");
}

TEST_F(FirstUseTest, UseCaseCarouselPutsTheLandingPageFirstAndItsPickerStartsTheRecording) {
  variant("with_use_cases");
  setName("meeting_notes_app");
  show();
  EXPECT_TRUE(shows("How people like you use Tessivane"));
  EXPECT_TRUE(shows("Have a scheduled meeting?"));
  EXPECT_EQ(port->last("home_empty_state_viewed")["onboarding_name"], "meeting_notes_app");

  port->sheetsWaitForClose = true;
  t.tap(find::byKey(ValueKey("use-case-cta-coffee")));
  EXPECT_EQ(port->last("empty_state_use_case_card_pressed")["use_case"], "coffee");
  showSheet();
  EXPECT_TRUE(shows("Summarize your conversation"));
  t.tap(find::byKey(ValueKey("use-case-record")));
  t.pumpAndSettle();
  EXPECT_EQ(port->last("empty_state_use_case_picker_option_pressed")["option"], "record");
  EXPECT_EQ(port->recordings, std::vector<std::string>{"use_case_coffee"});
}

TEST_F(FirstUseTest, LandingPageUsersOfTheControlVariantSeeTheIllustrationOverTheirFooter) {
  setName("meeting_notes_app");
  show();
  EXPECT_TRUE(shows("Create Your First Summary!"));
  EXPECT_TRUE(t.any(find::byKey(ValueKey("landing-footer-meeting-notes"))));
  EXPECT_EQ(port->last("home_empty_state_viewed")["variant"], "control");
}

}  // namespace
}  // namespace tess::app
