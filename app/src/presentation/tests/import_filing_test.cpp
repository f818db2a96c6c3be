// The import sheets' note creation as the app binds it: text and document notes made from the home
// screen (and podcast episodes' notes) go into the folder the notes list shows, as link notes do.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/platform/data_protection_consent.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/imports/files/import_sheets.hpp"
#include "tess/app/features/imports/files/note_actions_controller.hpp"
#include "tess/app/features/imports/links/video_link_sheets.hpp"
#include "tess/app/features/imports/podcasts/podcast_sheet.hpp"
#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/recording/upload/upload_pipeline.hpp"
#include "tess/app/presentation/home/home_page.hpp"
#include "tess/app/presentation/home_port_binding.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
// These lines declare the providers without defining them. A const at namespace scope has internal
// linkage unless it is extern, and the names and namespace must match the definitions or the test
// does not link.
extern const Provider<std::shared_ptr<ImportHost>> importHostProvider;
extern const Provider<std::shared_ptr<PodcastImportHost>> podcastImportHostProvider;
extern const Provider<std::shared_ptr<LinkImportHost>> linkImportHostProvider;
}

using namespace tess;
using namespace tess::app;
using namespace tess::ui;

namespace {

using OJson = nlohmann::ordered_json;

// Fake callables stand for the server, so the test sees which notes are created and which are then
// moved. Two notes are made with folder f1 open and one with all notes listed; the first two must
// be moved, the third must not.
TEST(ImportFilingTest, TextAndDocumentNotesGoIntoTheFolderTheListShows) {
  WidgetTester t;
  auto store = std::make_shared<cloud::FakeDocumentStore>();
  auto callables = std::make_shared<cloud::FakeFunctions>();
  auto functions = std::make_shared<const FirebaseFunctionsService>(callables, FunctionsLocale{"en", ""});
  auto repo = std::make_shared<const NotesRepository>(store, functions, nullptr, nullptr);
  int created = 0;
  std::vector<std::string> moves;
  // The counter names the notes in the order they are created, n1, n2, n3, which lets the recorded
  // moves show which note went where.
  callables->on("createNote", [&created](const OJson&) {
    return OJson{{"success", true}, {"noteId", "n" + std::to_string(++created)}};
  });
  // A field absent from the request reads as an empty string, so a move without a note id would be
  // recorded as " -> f1" and fail the comparison below instead of throwing here.
  callables->on("moveNoteToFolder", [&moves](const OJson& data) {
    moves.push_back(data.value("noteId", "") + " -> " + data.value("folderId", ""));
    return OJson{{"success", true}};
  });
  std::vector<Override> overrides{
      notesRepositoryProvider.overrideWith([repo](Ref&) { return repo; }),
      notesDocumentStoreProvider.overrideWith([store](Ref&) -> std::shared_ptr<cloud::DocumentStore> { return store; }),
      firebaseFunctionsProvider.overrideWith([functions](Ref&) { return functions; }),
      homeUserProvider.overrideWith([](Ref&) { return HomeUser{"u1", false}; }),
      sharedPrefsServiceProvider.overrideWithValue(std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current())),
      // Consent given before; no upload of the document in this test.
      dataProtectionConsentServiceProvider.overrideWithValue(std::shared_ptr<DataProtectionConsentService>()),
      uploadPipelineProvider.overrideWithValue(std::shared_ptr<UploadPipeline>()),
  };
  // The app's notes controller and filing, as the program binds them.
  for (auto& o : notesOverrides()) overrides.push_back(std::move(o));
  ProviderContainer c(overrides);
  const auto dir = std::filesystem::temp_directory_path() / "import-filing-test";
  // This succeeds as well when the directory is still there from an earlier run.
  std::filesystem::create_directories(dir);
  const auto pdf = dir / "minutes.pdf";
  // The stream is a temporary that closes at the end of this statement, so the PDF is completely
  // written before the import opens it. Binary mode keeps the line endings as they stand.
  std::ofstream(pdf, std::ios::binary) << "%PDF-1.4\n%%EOF\n";

  auto host = c.read(importHostProvider);
  // The folder is opened before the first note is made, because filing goes by the folder shown in
  // the list, and both expected moves name f1.
  c.read(notesFilterControllerProvider.notifier()).fetchFolder("f1");
  // The returned future is ignored; pumpAndSettle() then runs the creation and the move that
  // follows it, so nothing may be checked before that call.
  host->createTextNote(TextNoteRequest{.content = "The choir rehearses on Thursday.", .source = "text_sheet"}).ignore();
  t.pumpAndSettle();
  host->actions->importSharedFile(host->l10n(), pdf.string(), false).ignore();
  t.pumpAndSettle();
  EXPECT_EQ(created, 2);
  // The comparison covers the order as well as the pairs: the text note is n1 and the document n2,
  // each moved once to f1.
  EXPECT_EQ(moves, (std::vector<std::string>{"n1 -> f1", "n2 -> f1"}));
  // A podcast episode's note goes there too.
  auto podcasts = c.read(podcastImportHostProvider);
  // The assertion ends the test here if either callback is unset, so the next line does not call
  // an empty one.
  ASSERT_TRUE(podcasts->currentFolderId && podcasts->fileNote);
  EXPECT_EQ(podcasts->currentFolderId(), "f1");

  // With all notes listed there is no folder to file into.
  c.read(notesFilterControllerProvider.notifier()).fetchAll();
  host->createTextNote(TextNoteRequest{.content = "Buy apples.", .source = "text_sheet"}).ignore();
  t.pumpAndSettle();
  EXPECT_EQ(created, 3);
  // The count of notes has gone up to 3 while the moves stay at 2, so the last note was created
  // but no move was asked for.
  EXPECT_EQ(moves.size(), 2u);

  c.dispose();
  std::filesystem::remove_all(dir);
}

// A note made from the home screen is asked in the output language the user chose in Settings, as
// a recording is, not in English.
TEST(ImportFilingTest, NewNotesAreAskedInTheChosenOutputLanguage) {
  WidgetTester t;
  auto store = std::make_shared<cloud::FakeDocumentStore>();
  auto callables = std::make_shared<cloud::FakeFunctions>();
  // The functions service is given English on purpose to differ from the stored Spanish choice, so
  // an "es" in the request shows that the preference was used.
  auto functions = std::make_shared<const FirebaseFunctionsService>(callables, FunctionsLocale{"en", ""});
  auto repo = std::make_shared<const NotesRepository>(store, functions, nullptr, nullptr);
  std::vector<std::string> langs;
  callables->on("createNote", [&langs](const OJson& data) {
    // dump() keeps the JSON form, so the string es is recorded with its quotes as "\"es\"". A null
    // would be recorded without quotes and could not pass for a language code.
    langs.push_back(data["lang"].dump());
    return OJson{{"success", true}, {"noteId", "n" + std::to_string(langs.size())}};
  });
  auto prefs = PreferencesStore::inMemory();
  auto service = std::make_shared<SharedPrefsService>(prefs, Clock::current());
  // The choice is written and settled before the container exists, as if it had been made in an
  // earlier session, so the providers find it on their first read.
  service->setString("selected_output_locale", "es").ignore();
  t.pumpAndSettle();
  std::vector<Override> overrides{
      notesRepositoryProvider.overrideWith([repo](Ref&) { return repo; }),
      notesDocumentStoreProvider.overrideWith([store](Ref&) -> std::shared_ptr<cloud::DocumentStore> { return store; }),
      firebaseFunctionsProvider.overrideWith([functions](Ref&) { return functions; }),
      homeUserProvider.overrideWith([](Ref&) { return HomeUser{"u1", false}; }),
      sharedPrefsServiceProvider.overrideWithValue(service),
      dataProtectionConsentServiceProvider.overrideWithValue(std::shared_ptr<DataProtectionConsentService>()),
      uploadPipelineProvider.overrideWithValue(std::shared_ptr<UploadPipeline>()),
  };
  for (auto& o : notesOverrides()) overrides.push_back(std::move(o));
  ProviderContainer c(overrides);

  c.read(importHostProvider)->createTextNote(TextNoteRequest{.content = "La reunion es el jueves.", .source = "text_sheet"}).ignore();
  t.pumpAndSettle();
  EXPECT_EQ(langs, (std::vector<std::string>{"\"es\""}));
  // The link imports ask in it too.
  EXPECT_EQ(c.read(linkImportHostProvider)->outputLocaleCode(), "es");
  c.dispose();
}

}  // namespace
