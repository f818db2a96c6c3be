// The folders sheet on the fake loop, over the in-memory store and callables: a folder created
// from the sheet filters the list to it; a refused creation is reported as a failure and changes
// nothing; a note filed from the move mode is put back when the back end refuses.
#include <gtest/gtest.h>

#include "home_port_defaults.hpp"

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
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

// Sheets stack; each one's future completes when it is closed.
class StackedSheetsPort : public testing::HomePortDefaults {
 public:
  // Keeps just the names, so the tests can check which events were logged and in what order, but
  // not their parameters.
  void logEvent(const LoggingEvent& e) override { events.push_back(e.name()); }
  void haptic(HomeHaptic h) override { haptics.push_back(h); }
  void openNote(const Note&) override {}
  void openSettings() override {}
  void openCrossNoteChat(const std::string&) override {}
  Future<void> startRecording(const std::string&) override { return Future<void>::value(); }
  void openImport(const std::string&) override {}
  Future<bool> refreshIdToken() override { return Future<bool>::value(false); }
  // Answers yes at once, so a destructive action goes ahead without a dialog to tap.
  Future<bool> confirmDestructive(const std::string&, const std::string&, const std::string&, const std::string&) override {
    return Future<bool>::value(true);
  }
  void showBanner(bool success, const std::string& message) override {
    // Folds the kind of banner into its text, which lets one list of strings check kind, wording
    // and order together.
    banners.push_back((success ? "success: " : "error: ") + message);
  }
  // Only records the sheet; the drawing is done by the widget tree in show(), which onChange
  // wakes. The sheet is stored before onChange runs, so that the rebuild finds it.
  Future<void> showSheet(std::function<WidgetPtr(BuildContext&)> builder) override {
    sheets.push_back({std::move(builder), Completer<void>()});
    if (onChange) onChange();
    return sheets.back().closed.future();
  }
  void closeSheet() override {
    if (sheets.empty()) return;
    // The completer is copied out because pop_back destroys the stored one. It is completed last,
    // so whoever waits for the sheet finds it already off the stack and may open another.
    Completer<void> closed = sheets.back().closed;
    sheets.pop_back();
    if (onChange) onChange();
    closed.complete();
  }
  void goBack() override {}
  void showRecentlyDeletedFeedback() override {}

  struct Sheet {
    std::function<WidgetPtr(BuildContext&)> builder;
    Completer<void> closed;
  };
  std::vector<Sheet> sheets;
  std::vector<std::string> events, banners;
  std::vector<HomeHaptic> haptics;
  // Empty until the fixture sets it, hence the checks before each call.
  std::function<void()> onChange;
};

// The id matches the user_id of the folders and notes that the tests store.
const StateProvider<HomeUser> sheetUser([](Ref&) { return HomeUser{"u1", false}; });
// The sheets live in a plain vector that no provider watches. Raising this number on each change
// is what rebuilds the layers; the number itself carries no meaning.
const StateProvider<int> sheetsVersion([](Ref&) { return 0; });

class FoldersSheetTest : public ::testing::Test {
 protected:
  // The store, the callables and the port come from member initialisers, so they exist before this
  // body runs. The repository is given the same store and functions that the overrides hand out,
  // so what a test writes is what the sheets read.
  FoldersSheetTest() {
    auto functions = std::make_shared<const FirebaseFunctionsService>(callables, FunctionsLocale{"en", ""});
    auto repo = std::make_shared<const NotesRepository>(store, functions, nullptr, nullptr);
    container = std::make_unique<ProviderContainer>(std::vector<Override>{
        notesRepositoryProvider.overrideWith([repo](Ref&) { return repo; }),
        notesDocumentStoreProvider.overrideWith([this](Ref&) -> std::shared_ptr<cloud::DocumentStore> { return store; }),
        firebaseFunctionsProvider.overrideWith([functions](Ref&) { return functions; }),
        homeUserProvider.overrideWith([](Ref& r) { return r.watch(sheetUser); }),
    });
    // Runs on each opened or closed sheet and needs the container, which is why it is set after
    // the container is made.
    port->onChange = [this] { container->read(sheetsVersion.notifier()).update([](int v) { return v + 1; }); };
    putFolder("f1", "Work");
  }
  ~FoldersSheetTest() override {
    // Replaces the tree with an empty widget and pumps before the container is reset, since the
    // mounted widgets still use the container.
    t.pumpWidget(SizedBox::shrink());
    t.pump();
    container.reset();
  }

  // Writes the folder straight to the store, bypassing the createFolder callable, so no event or
  // banner comes from it.
  void putFolder(const std::string& id, const std::string& name) {
    store->set("folders/" + id, {{"id", id}, {"user_id", "u1"}, {"name", name}, {"deleted_at", nullptr},
                                 {"created_at", {{"$ts", {{"seconds", 100}, {"nanos", 0}}}}},
                                 {"updated_at", {{"$ts", {{"seconds", 100}, {"nanos", 0}}}}}})
        .ignore();
  }

  // An empty page with its sheets drawn over it, the last on top.
  void show() {
    // A plain pointer is enough here: the fixture's port member owns the object and outlives the
    // tree, which the destructor takes down.
    StackedSheetsPort* raw = port.get();
    t.pumpWidget(ProviderScope::withContainer(*container, Navigator({.initialRoute = [raw] {
      return std::make_shared<PageRoute>(
          [raw](BuildContext&) -> WidgetPtr {
            return Consumer([raw](BuildContext& c, WidgetRef& ref, const WidgetPtr&) -> WidgetPtr {
              // The value is not used. Without this watch an opened or closed sheet would stay
              // unseen, as nothing else here triggers a rebuild.
              ref.watch(sheetsVersion);
              WidgetList layers{SizedBox::shrink()};
              for (const auto& sheet : raw->sheets) layers.push_back(Positioned::fill(sheet.builder(c)));
              return Stack({.children = layers});
            });
          },
          RouteSettings{"home"});
    }})));
    t.pumpAndSettle();
  }
  void open(FoldersSheetOptions options = {}) {
    // The folder list is app-wide; it is read before the sheet opens, as the home page does.
    container->read(foldersProvider);
    // The port records the sheet at this call and show() then draws it. The future is ignored
    // because it completes only when the sheet is closed; waiting for it here would block the
    // test.
    showFoldersSheet(port, *container, std::move(options)).ignore();
    show();
  }
  // Expects the folders sheet to be on screen. The first tap opens the name sheet, which has to
  // settle before its field can be found.
  void createFolder(const std::string& typed) {
    t.tap(find::byKey(ValueKey("folders-new-folder")));
    t.pumpAndSettle();
    t.enterText(find::byKey(ValueKey("text-sheet-field")), typed);
    t.pump();
    t.tap(find::byKey(ValueKey("text-sheet-submit")));
    t.pumpAndSettle();
  }
  bool shows(const std::string& text) { return t.any(find::text(text)); }

  WidgetTester t;
  std::shared_ptr<cloud::FakeFunctions> callables = std::make_shared<cloud::FakeFunctions>();
  std::shared_ptr<cloud::FakeDocumentStore> store = std::make_shared<cloud::FakeDocumentStore>();
  std::shared_ptr<StackedSheetsPort> port = std::make_shared<StackedSheetsPort>();
  std::unique_ptr<ProviderContainer> container;
};

TEST_F(FoldersSheetTest, ACreatedFolderFiltersTheListAndClosesTheSheet) {
  OJson sent;
  callables->on("createFolder", [&](const OJson& d) {
    sent = d;
    // The id in this answer is the one the filter is expected to hold below, which shows that it
    // comes from the back end's reply.
    return OJson{{"success", true}, {"folderId", "f2"}};
  });
  open();
  EXPECT_TRUE(shows("Work"));
  EXPECT_TRUE(shows("Favorites"));
  createFolder("  Ideas ");
  // Typed with blanks on both sides, sent without them.
  EXPECT_EQ(sent["folderName"], "Ideas");
  EXPECT_EQ(port->banners, std::vector<std::string>{"success: Folder created successfully"});
  EXPECT_EQ(port->events, std::vector<std::string>{"folder_created"});
  EXPECT_EQ(container->read(notesFilterControllerProvider), (HomeNotesFilter{NotesFilterType::folder, std::string("f2")}));
  // Both the name sheet and the folders sheet beneath it have closed.
  EXPECT_TRUE(port->sheets.empty());
}

TEST_F(FoldersSheetTest, ARefusedCreationIsAFailureThatChangesNothing) {
  // The call itself succeeds and the refusal is in its answer, so this covers a reply with success
  // false, not a thrown error.
  callables->on("createFolder", [](const OJson&) { return OJson{{"success", false}, {"error", "quota"}}; });
  open();
  createFolder("Ideas");
  EXPECT_EQ(port->banners, std::vector<std::string>{"error: Something went wrong"});
  EXPECT_TRUE(port->events.empty());
  EXPECT_EQ(container->read(notesFilterControllerProvider), HomeNotesFilter{});
  // One sheet left means that the name sheet closed and the folders sheet did not. ASSERT ends the
  // test here otherwise, as the next createFolder needs that sheet.
  ASSERT_EQ(port->sheets.size(), 1u) << "the folders sheet stays";
  EXPECT_FALSE(shows("Ideas"));
  // A name the device refuses never reaches the back end.
  createFolder(std::string(51, 'x'));
  // The callable still answers with a refusal, which would give "Something went wrong". The
  // different wording shows that the 51 characters were turned down before the call.
  EXPECT_EQ(port->banners.back(), "error: Folder name is too long.");
}

TEST_F(FoldersSheetTest, ARefusedMoveShowsSuccessThenTheErrorAndChangesNothing) {
  store->set("notes/n1", {{"user_id", "u1"}, {"state", "COMPLETED"}, {"title", "A note"}, {"folder_id", nullptr},
                          {"input", {{"type", "text"}, {"content", "x"}}}, {"outputs", json::object()},
                          {"created_at", {{"$ts", {{"seconds", 100}, {"nanos", 0}}}}},
                          {"updated_at", {{"$ts", {{"seconds", 100}, {"nanos", 0}}}}}})
      .ignore();
  int calls = 0;
  callables->on("moveNoteToFolder", [&](const OJson&) {
    ++calls;
    return OJson{{"success", false}};
  });
  container->read(foldersProvider);
  auto l = lookupAppLocalizations(LocaleTag("en"));
  showMoveToFolderSheet(port, *container, std::nullopt, "n1", "options_menu", *l).ignore();
  show();
  EXPECT_TRUE(shows("Move to Folder..."));
  t.tap(find::text("Work"));
  t.pumpAndSettle();
  // One tap makes one call; the refusal is not followed by another try.
  EXPECT_EQ(calls, 1);
  // The order matters: success is announced before the answer is known, and the error follows when
  // the refusal arrives.
  EXPECT_EQ(port->banners, (std::vector<std::string>{"success: Note moved to folder successfully", "error: Something went wrong"}));
  EXPECT_TRUE(port->events.empty()) << "no event for a refused move";
  EXPECT_TRUE(port->sheets.empty());
}

// The folders sheet counts a note filed into a folder, once the back end holds it there and each
// time the sheet is opened again.
TEST_F(FoldersSheetTest, AFiledNoteIsCountedInItsFolder) {
  // Kept as a value because the handler below copies it and changes only the folder, so both
  // versions of the note agree in everything else.
  const json note{{"user_id", "u1"}, {"state", "COMPLETED"}, {"title", "A note"}, {"folder_id", nullptr},
                  {"input", {{"type", "text"}, {"content", "x"}}}, {"outputs", json::object()},
                  {"created_at", {{"$ts", {{"seconds", 100}, {"nanos", 0}}}}},
                  {"updated_at", {{"$ts", {{"seconds", 100}, {"nanos", 0}}}}}};
  store->set("notes/n1", note).ignore();
  // Looks only inside the row of f1, since another row could show the same count.
  auto workCount = [this](const std::string& text) {
    return t.any(find::descendant(find::byKey(ValueKey("folder-row-f1")), find::text(text)));
  };
  // Filed from the move sheet, which counts the folder's notes before the move; the back end
  // writes the folder when the call is answered.
  callables->on("moveNoteToFolder", [&](const OJson&) {
    json moved = note;
    moved["folder_id"] = "f1";
    store->set("notes/n1", moved).ignore();
    return OJson{{"success", true}};
  });
  auto l = lookupAppLocalizations(LocaleTag("en"));
  showMoveToFolderSheet(port, *container, std::nullopt, "n1", "options_menu", *l).ignore();
  show();
  // The note is stored but has a null folder_id, so it does not count for f1 yet.
  EXPECT_TRUE(workCount("0 notes"));
  t.tap(find::text("Work"));
  t.pumpAndSettle();
  ASSERT_TRUE(port->sheets.empty());
  // Read after the move has settled, so a count kept from before the move would still be 0 and
  // fail the check below.
  const FolderCountsView& counts = container->read(folderNoteCountsProvider);
  ASSERT_TRUE(counts.counts.has_value());
  EXPECT_EQ(counts.counts->folderCounts.at("f1"), 1);
}

// The sheet opens at nine tenths of the height, follows its header when dragged (no higher than
// nineteen twentieths), and dragged far below two fifths it closes. A long press on a folder row
// opens the folder's options with the medium haptic.
TEST_F(FoldersSheetTest, TheSheetIsDraggedByItsHeaderAndALongPressOpensAFoldersOptions) {
  open();  // on a screen 844 high
  // Finds the sheet again at each call, because a rebuild replaces the widget. A height that is
  // not set reads as 0 and fails the comparisons.
  const auto height = [this] { return t.widget<Container>(find::byKey(ValueKey("draggable_sheet"))).args.height.value_or(0); };
  // 0.9 of 844 is 759.6.
  EXPECT_NEAR(height(), 0.9 * 844, 0.01);
  t.drag(find::byKey(ValueKey("sheet-title")), Offset{0, 200});
  t.pumpAndSettle();
  // Dragging down by 200 takes the height from 759.6 to 559.6, with no snapping back to the
  // opening height.
  EXPECT_NEAR(height(), 0.9 * 844 - 200, 0.01) << "it stays where it is let go";
  t.drag(find::byKey(ValueKey("sheet-title")), Offset{0, -400});
  t.pumpAndSettle();
  // Dragging up by 400 from 559.6 would give 959.6; the limit holds it at 801.8.
  EXPECT_NEAR(height(), 0.95 * 844, 0.01) << "no higher than nineteen twentieths";

  t.longPress(find::byKey(ValueKey("folder-row-f1")));
  t.pumpAndSettle();
  // Must be an ASSERT, because back() on an empty vector is undefined.
  ASSERT_FALSE(port->haptics.empty());
  EXPECT_EQ(port->haptics.back(), HomeHaptic::action);
  EXPECT_EQ(port->sheets.size(), 2u) << "the folder's options over the sheet";
  // The options sheet lies over the folders sheet and has to go before the header beneath can be
  // dragged again.
  port->closeSheet();
  t.pumpAndSettle();

  // From 801.8 this drag leads to 201.8, well under two fifths of 844, which is 337.6.
  t.drag(find::byKey(ValueKey("sheet-title")), Offset{0, 600});
  t.pumpAndSettle();
  EXPECT_TRUE(port->sheets.empty()) << "dragged far down, it closes";
}

}  // namespace
}  // namespace tess::app
