// The recently deleted page on the fake loop, over the in-memory store and callables.
#include <gtest/gtest.h>

#include "home_port_defaults.hpp"

#include <nlohmann/json.hpp>

#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/presentation/home/home_page.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;
using nlohmann::json;
using OJson = nlohmann::ordered_json;

// The cases sit on either side of each unit boundary: 59 s is still "Just deleted" while 60 s is a
// minute, and 23 h 59 min (86,340 s) stays at 23 hours because a day starts at 86,400 s. The -30
// case is a deletion time ahead of `now`, as a skewed clock gives, and must not produce a negative
// age.
TEST(RecentlyDeletedTime, WholeUnitsRoundedDown) {
  auto l = lookupAppLocalizations(LocaleTag("en"));
  // A fixed instant is passed in as the current time, so the boundary cases don't depend on the
  // machine's clock.
  const DateTime now = DateTime::fromMillisecondsSinceEpoch(1'750'000'000'000);
  auto ago = [&](std::int64_t seconds) {
    return recentlyDeletedRelativeTime(*l, DateTime::fromMillisecondsSinceEpoch(now.millisecondsSinceEpoch() - seconds * 1000), now);
  };
  EXPECT_EQ(ago(-30), "Just deleted");
  EXPECT_EQ(ago(59), "Just deleted");
  EXPECT_EQ(ago(60), "Deleted 1 minute ago");
  EXPECT_EQ(ago(59 * 60), "Deleted 59 minutes ago");
  EXPECT_EQ(ago(3600), "Deleted 1 hour ago");
  EXPECT_EQ(ago(23 * 3600 + 59 * 60), "Deleted 23 hours ago");
  EXPECT_EQ(ago(86400), "Deleted 1 day ago");
  EXPECT_EQ(ago(3 * 86400 + 5), "Deleted 3 days ago");
}

// Keeps what the page asks of the port so that tests can compare it afterwards. `events` has two
// writers: logEvent() here and the notes controller's log callback set up by the fixture, so the
// list holds both in the order they happened.
class RecordingPort : public testing::HomePortDefaults {
 public:
  void logEvent(const LoggingEvent& e) override { events.emplace_back(e.name(), e.parametersOrEmpty()); }
  void haptic(HomeHaptic) override {}
  void openNote(const Note&) override {}
  void openSettings() override {}
  void openCrossNoteChat(const std::string&) override {}
  Future<void> startRecording(const std::string&) override { return Future<void>::value(); }
  void openImport(const std::string&) override {}
  Future<bool> refreshIdToken() override { return Future<bool>::value(false); }
  // Joins title and content with " | ", the form the tests' expected strings use, and drops the
  // two remaining texts. `confirm` is read at the moment of the call, so a test can change the
  // answer between two taps.
  Future<bool> confirmDestructive(const std::string& title, const std::string& content, const std::string&,
                                  const std::string&) override {
    dialogs.push_back(title + " | " + content);
    return Future<bool>::value(confirm);
  }
  void showBanner(bool success, const std::string& message) override {
    banners.push_back((success ? "success: " : "error: ") + message);
  }
  // Keeps the builder instead of running it; the fixture's show() runs it while building the tree.
  // The returned future is already complete, so it says nothing about when the sheet closes.
  Future<void> showSheet(std::function<WidgetPtr(BuildContext&)> builder) override {
    sheet = std::move(builder);
    // Called after `sheet` has changed, so that the rebuild it triggers finds the new value. The
    // check matters because calling an empty std::function throws.
    if (onSheet) onSheet();
    return Future<void>::value();
  }
  // An empty `sheet` means closed; the tests read the field as a boolean to tell whether a sheet
  // is up.
  void closeSheet() override {
    sheet = nullptr;
    if (onSheet) onSheet();
  }
  void goBack() override { ++backs; }
  void showRecentlyDeletedFeedback() override { ++deletedFeedback; }

  std::vector<std::pair<std::string, OJson>> events;
  std::vector<std::string> dialogs, banners;
  bool confirm = true;
  int backs = 0;
  int deletedFeedback = 0;
  std::function<WidgetPtr(BuildContext&)> sheet;
  std::function<void()> onSheet;
};

// The uploads as note writes see them: which notes may upload again.
class RecordingUploads : public NoteUploadControl {
 public:
  Future<void> cancelUploads(const std::string& id) override {
    cancelled.push_back(id);
    return Future<void>::value();
  }
  void clearCancelPoison(const std::string& id) override { cleared.push_back(id); }
  std::vector<std::string> cancelled, cleared;
};

// The id must equal the "user_id" that putDeleted() writes, since the notes are stored as this
// user's.
const StateProvider<HomeUser> deletedUser([](Ref&) { return HomeUser{"u1", false}; });
// A counter whose value means nothing; only its change matters. The port's `sheet` is a plain
// field that no widget can watch, so this is what makes the tree rebuild when a sheet opens or
// closes.
const StateProvider<int> sheetVersion([](Ref&) { return 0; });

class RecentlyDeletedPageTest : public ::testing::Test {
 protected:
  RecentlyDeletedPageTest() {
    auto functions = std::make_shared<const FirebaseFunctionsService>(callables, FunctionsLocale{"en", ""});
    // One repository serves both the provider override and the notes controller, so reads and
    // writes meet in the same fake store and the same fake callables.
    auto repo = std::make_shared<const NotesRepository>(store, functions, nullptr, nullptr);
    container = std::make_unique<ProviderContainer>(std::vector<Override>{
        notesRepositoryProvider.overrideWith([repo](Ref&) { return repo; }),
        homeUserProvider.overrideWith([](Ref& r) { return r.watch(deletedUser); }),
        // Every write of the page goes through the notes controller, whose events are the port's.
        notesControllerProvider.overrideWith([repo, p = port, u = uploads](Ref&) {
          NotesControllerDependencies deps;
          deps.repository = [repo] { return repo; };
          deps.logEvent = [p](const std::string& name, OJson params) { p->events.emplace_back(name, std::move(params)); };
          deps.uploads = u;
          return std::make_shared<NotesController>(std::move(deps));
        }),
    });
    // Captures the fixture itself and reads `container` at each call, so it must not run once the
    // destructor has reset the container.
    port->onSheet = [this] { container->read(sheetVersion.notifier()).update([](int v) { return v + 1; }); };
  }
  // Replaces the page with an empty widget first, so that the tree lets go of the container while
  // it still exists. Members are destroyed in reverse order of declaration, so without this
  // `container` would go before `t`, which still holds the tree.
  ~RecentlyDeletedPageTest() override {
    t.pumpWidget(SizedBox::shrink());
    t.pump();
    container.reset();
  }

  void putDeleted(const std::string& id, std::int64_t secondsAgo, json extra = json::object()) {
    // Whole seconds, as the stored timestamps take them; the dropped fraction can make a note up
    // to a second older than asked, never younger.
    const std::int64_t now = DateTime::now().millisecondsSinceEpoch() / 1000;
    json doc{{"user_id", "u1"},
             {"state", "ARCHIVED"},
             {"title", "Deleted " + id},
             {"input", {{"type", "text"}, {"content", "x"}}},
             {"outputs", json::object()},
             {"created_at", {{"$ts", {{"seconds", now - 90 * 86400}, {"nanos", 0}}}}},
             {"updated_at", {{"$ts", {{"seconds", now - secondsAgo}, {"nanos", 0}}}}},
             {"archived_at", {{"$ts", {{"seconds", now - secondsAgo}, {"nanos", 0}}}}}};
    // Entries of `extra` replace those of the same key: {"title", nullptr} leaves the key in place
    // with a null value.
    doc.update(extra);
    store->set("notes/" + id, doc).ignore();
  }

  // The page, with the sheet it asks for drawn over it.
  void show() {
    std::shared_ptr<HomePort> p = port;
    RecordingPort* raw = port.get();
    // Built once, outside the Consumer, so a change of `sheetVersion` rebuilds the stack around
    // the same page widget.
    WidgetPtr page = RecentlyDeletedPage(p);
    t.pumpWidget(ProviderScope::withContainer(
        *container, Navigator({.initialRoute = [page, raw] {
          return std::make_shared<PageRoute>(
              [page, raw](BuildContext&) -> WidgetPtr {
                return Consumer([page, raw](BuildContext& c, WidgetRef& ref, const WidgetPtr&) -> WidgetPtr {
                  ref.watch(sheetVersion);
                  WidgetList layers{page};
                  // Layered after the page, so it is drawn on top, along the bottom edge; the
                  // builder runs again on each rebuild.
                  if (raw->sheet) layers.push_back(Positioned({.left = 0, .right = 0, .bottom = 0, .child = raw->sheet(c)}));
                  return Stack({.children = layers});
                });
              },
              RouteSettings{"recently-deleted"});
        }})));
    t.pumpAndSettle();
  }
  bool shows(const std::string& text) { return t.any(find::text(text)); }

  WidgetTester t;
  std::shared_ptr<cloud::FakeFunctions> callables = std::make_shared<cloud::FakeFunctions>();
  std::shared_ptr<cloud::FakeDocumentStore> store = std::make_shared<cloud::FakeDocumentStore>();
  std::shared_ptr<RecordingPort> port = std::make_shared<RecordingPort>();
  std::shared_ptr<RecordingUploads> uploads = std::make_shared<RecordingUploads>();
  std::unique_ptr<ProviderContainer> container;
};

TEST_F(RecentlyDeletedPageTest, EmptyListShowsTheEmptyStateWithoutEmptyTrash) {
  // The store does hold an archived note, so the empty state here comes from its age, not from an
  // empty store.
  putDeleted("old", 31 * 86400);  // beyond the 30 days
  show();
  EXPECT_TRUE(shows("Nothing here yet"));
  EXPECT_FALSE(t.any(find::byKey(ValueKey("empty-trash"))));
  t.tap(find::byKey(ValueKey("deleted-back")));
  EXPECT_EQ(port->backs, 1);
}

TEST_F(RecentlyDeletedPageTest, EmptyTrashAsksAboutAndReportsEveryNoteItDeletes) {
  // Deletion times are a minute apart: n0 is the newest at 60 s, n15 the oldest at 960 s.
  for (int i = 0; i < 16; ++i) putDeleted("n" + std::to_string(i), 60 * (i + 1));
  // The answer carries no count, so the 16 in the banner and in the event can't have come from it.
  callables->on("emptyRecentlyDeleted", [](const OJson&) { return OJson{{"success", true}}; });
  show();
  EXPECT_TRUE(shows("Deleted n0"));
  EXPECT_TRUE(shows("Just deleted") || shows("Deleted 1 minute ago"));

  // 15 are loaded; the trash holds 16, and 16 are asked about, deleted and reported.
  t.tap(find::byKey(ValueKey("empty-trash")));
  t.pumpAndSettle();
  // Asserted rather than expected, because the next line indexes the vector.
  ASSERT_EQ(port->dialogs.size(), 1u);
  EXPECT_EQ(port->dialogs[0], "Empty Recently Deleted? | 16 notes will be permanently deleted. This can't be undone.");
  EXPECT_EQ(port->banners, std::vector<std::string>{"success: 16 notes permanently deleted"});
  ASSERT_FALSE(port->events.empty());
  EXPECT_EQ(port->events.back().first, "note_trash_emptied");
  EXPECT_EQ(port->events.back().second["count"], 16);
}

TEST_F(RecentlyDeletedPageTest, EmptyTrashCancelledOrRefusedDeletesNothingOrSaysSo) {
  putDeleted("a", 120);
  int calls = 0;
  callables->on("emptyRecentlyDeleted", [&calls](const OJson&) {
    ++calls;
    return OJson{{"success", false}, {"error", "refused"}};
  });
  show();
  port->confirm = false;
  t.tap(find::byKey(ValueKey("empty-trash")));
  t.pumpAndSettle();
  EXPECT_EQ(calls, 0);
  port->confirm = true;
  t.tap(find::byKey(ValueKey("empty-trash")));
  t.pumpAndSettle();
  EXPECT_EQ(calls, 1);
  // Comparing the whole list also shows that the cancelled round raised no banner, and that the
  // callable's own "refused" text isn't what the user sees.
  EXPECT_EQ(port->banners, std::vector<std::string>{"error: Couldn't delete. Please try again."});
}

TEST_F(RecentlyDeletedPageTest, RestoreAndPermanentDeleteFromTheActionsSheet) {
  putDeleted("a", 3 * 3600, {{"title", nullptr}});
  putDeleted("b", 120);
  // Both start as JSON null and are filled when their callable runs, so null later means it was
  // not called.
  OJson restored, deleted;
  callables->on("restoreNote", [&restored](const OJson& d) {
    restored = d;
    return OJson{{"success", true}};
  });
  callables->on("permanentlyDeleteNote", [&deleted](const OJson& d) {
    deleted = d;
    return OJson{{"success", false}};
  });
  show();
  // A note without a title is listed under the page's name.
  EXPECT_TRUE(t.any(find::descendant(find::byKey(ValueKey("deleted-a")), find::text("Recently Deleted"))));
  EXPECT_TRUE(shows("Deleted 3 hours ago"));

  // The actions sheet opens under the sheet header: the note's name, the time of its deletion and
  // a close button that closes the sheet and does nothing else.
  t.tap(find::byKey(ValueKey("deleted-a")));
  t.pumpAndSettle();
  ASSERT_TRUE(port->sheet);
  // The note's row under the sheet shows the same title and time, so the searches are confined to
  // the header; over the whole tree they would pass without it.
  const Finder header = find::byKey(ValueKey("deleted-sheet-header"));
  EXPECT_TRUE(t.any(find::descendant(header, find::text("Recently Deleted"))));
  EXPECT_TRUE(t.any(find::descendant(header, find::text("Deleted 3 hours ago"))));
  t.tap(find::descendant(header, find::byKey(ValueKey("sheet-close"))));
  t.pumpAndSettle();
  EXPECT_FALSE(port->sheet);
  EXPECT_TRUE(restored.is_null());

  t.tap(find::byKey(ValueKey("deleted-a")));
  t.pumpAndSettle();
  ASSERT_TRUE(port->sheet);
  t.tap(find::byKey(ValueKey("deleted-restore")));
  t.pumpAndSettle();
  EXPECT_FALSE(port->sheet);
  EXPECT_EQ(restored["noteId"], "a");
  EXPECT_EQ(port->banners.back(), "success: Note restored");
  EXPECT_EQ(port->events.back().first, "note_restored");
  EXPECT_EQ(port->events.back().second["note_id"], "a");
  // Deleting the note cancelled its upload for good; restored, it may upload again.
  EXPECT_EQ(uploads->cleared, std::vector<std::string>{"a"});
  // Taken after the restore has logged its event, so the comparison at the end covers just the
  // failed deletion.
  const std::size_t eventsBefore = port->events.size();

  t.tap(find::byKey(ValueKey("deleted-b")));
  t.pumpAndSettle();
  t.tap(find::byKey(ValueKey("deleted-delete")));
  t.pumpAndSettle();
  EXPECT_EQ(port->dialogs.back(), "Permanently delete this note? | This note will be permanently deleted. This can't be undone.");
  EXPECT_EQ(deleted["noteId"], "b");
  EXPECT_EQ(port->banners.back(), "error: Couldn't delete. Please try again.");
  EXPECT_EQ(port->events.size(), eventsBefore);  // a failed deletion logs nothing
}

}  // namespace
}  // namespace tess::app
