// The options of a note: which entries show, the language check, the retry routes, the details,
// and the rename, retry and delete flows against fake callables.
#include "tess/app/features/notes/options/note_options.hpp"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/flags/flag_service.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/features/notes/providers/speaker_edits.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/tester.hpp"
#include "flags_test_support.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;
using OptJson = nlohmann::ordered_json;
using E = NoteOptionsEntry;

// Base record for the tests: a completed audio note of user u1 with a German transcript and a
// summary. Later expectations lean on these values, such as the five-word transcript, the title of
// 11 characters and the 09:00 creation time, so a change here moves results in many tests.
OptJson optionsDoc(OptJson extra = OptJson::object()) {
  OptJson doc{{"id", "n1"},
              {"user_id", "u1"},
              {"state", "COMPLETED"},
              {"title", "Weekly sync"},
              {"created_at", "2025-03-03T09:00:00.000Z"},
              {"updated_at", "2025-03-03T09:00:00.000Z"},
              {"input", {{"type", "audio_recording"}, {"local_path", "/docs/a.m4a"}, {"external_path", "https://cdn/a.m4a"}}},
              {"outputs",
               {{"SUMMARY", {{"state", "COMPLETED"}, {"data", {{"summary", "The team agreed on the plan."}}}}},
                {"TRANSCRIPT",
                 {{"state", "COMPLETED"},
                  {"data", {{"language", "de"}, {"segments", {{{"start", 0}, {"end", 4}, {"text", "Wir planen das Quartal heute."}}}}}}}}}}};
  // update() replaces whole top-level keys and does not merge below them. Passing an "input" with
  // only a type and content therefore drops both audio paths, and passing an empty "outputs"
  // removes the summary and transcript together.
  doc.update(extra);
  return doc;
}

// Goes through Note::fromMap, so the overrides must use the stored key names and not the names of
// the Note fields.
Note optionsNote(OptJson extra = OptJson::object()) { return Note::fromMap(optionsDoc(std::move(extra))); }

bool has(const std::vector<E>& entries, E e) { return std::find(entries.begin(), entries.end(), e) != entries.end(); }

TEST(NoteOptionsLogic, EntriesFollowOwnershipStateAndSource) {
  // The viewer matches the note's user_id, and "en" differs from the transcript's "de". Ownership
  // opens the editing entries and the mismatch brings in fixLanguage.
  const NoteOptionsFacts owner{.viewerId = "u1", .outputLanguage = "en"};
  const Note done = optionsNote();
  // The whole vector is compared, so order and dividers count as well: a divider is an entry of
  // its own and must stand exactly where the menu draws it.
  EXPECT_EQ(noteOptionsEntries(done, NoteOptionsMenuSource::noteDetails, owner),
            (std::vector<E>{E::rename, E::editSummary, E::translate, E::fixLanguage, E::moveTo, E::favorite, E::dividerAfterFavorite,
                            E::share, E::details, E::dividerBeforeDelete, E::remove}));
  // A card offers no summary edit, translation or language repair.
  EXPECT_EQ(noteOptionsEntries(done, NoteOptionsMenuSource::noteCard, owner),
            (std::vector<E>{E::rename, E::moveTo, E::favorite, E::dividerAfterFavorite, E::share, E::details,
                            E::dividerBeforeDelete, E::remove}));
  // Someone else's note: details and leaving only.
  EXPECT_EQ(noteOptionsEntries(done, NoteOptionsMenuSource::noteDetails, {.viewerId = "u2", .outputLanguage = "en"}),
            (std::vector<E>{E::details, E::dividerBeforeLeave, E::leave}));
  // Still being made: delete alone, without a divider.
  EXPECT_EQ(noteOptionsEntries(optionsNote({{"state", "PROCESSING"}}), NoteOptionsMenuSource::noteCard, owner), (std::vector<E>{E::remove}));
  // A failed note offers retry only with the flag and without a processing error.
  const Note failed = optionsNote({{"state", "ERROR"}, {"outputs", OptJson::object()}});
  EXPECT_FALSE(has(noteOptionsEntries(failed, NoteOptionsMenuSource::noteCard, owner), E::retry));
  // Copies the owner's facts and changes the flag alone, so the retry entry that now appears can
  // come from nothing else.
  NoteOptionsFacts retry = owner;
  retry.retryFlag = true;
  EXPECT_EQ(noteOptionsEntries(failed, NoteOptionsMenuSource::noteCard, retry), (std::vector<E>{E::retry, E::dividerBeforeDelete, E::remove}));
  const Note processingError = optionsNote({{"state", "ERROR"}, {"is_processing_error", true}, {"processing_error_type", "audio_too_short"}});
  EXPECT_FALSE(has(noteOptionsEntries(processingError, NoteOptionsMenuSource::noteCard, retry), E::retry));
  // A sample note is never deleted nor left.
  const auto sample = noteOptionsEntries(optionsNote({{"is_sample_note", true}}), NoteOptionsMenuSource::noteDetails, owner);
  EXPECT_FALSE(has(sample, E::remove));
  EXPECT_FALSE(has(sample, E::leave));
  // The sample still has a German transcript against English output and a stored recording, so the
  // repair is withheld because it is a sample and not for lack of a mismatch.
  EXPECT_FALSE(has(sample, E::fixLanguage));
}

TEST(NoteOptionsLogic, LanguageRepairNeedsAMismatchAndStoredAudio) {
  // Only the base language is compared: "de_DE" is cut to "de" and equals it, while "pt-BR" stays
  // Portuguese against "en". An output language of "auto", or no detected language, never counts
  // as a mismatch.
  EXPECT_FALSE(transcriptLanguagesMismatch(std::string("de_DE"), "de"));
  EXPECT_TRUE(transcriptLanguagesMismatch(std::string("pt-BR"), "en"));
  EXPECT_FALSE(transcriptLanguagesMismatch(std::string("fr"), "auto"));
  EXPECT_FALSE(transcriptLanguagesMismatch(std::nullopt, "en"));
  // Same note and viewer as in the menu that does offer the repair; only the output language
  // changes, which shows that the "auto" rule reaches the entry list.
  const NoteOptionsFacts automatic{.viewerId = "u1", .outputLanguage = "auto"};
  EXPECT_FALSE(has(noteOptionsEntries(optionsNote(), NoteOptionsMenuSource::noteDetails, automatic), E::fixLanguage));
  // No stored audio (a text note): nothing to re-transcribe.
  const Note text = optionsNote({{"input", {{"type", "text"}, {"content", "hallo"}}}});
  EXPECT_FALSE(has(noteOptionsEntries(text, NoteOptionsMenuSource::noteDetails, {.viewerId = "u1", .outputLanguage = "en"}), E::fixLanguage));
  // The speaker view's language comes first.
  OptJson outputs = optionsDoc()["outputs"];
  // Added to a copy of the default outputs, so both views are present and disagree: the transcript
  // says "de", the speaker view "fr". The expected "fr" shows the preference even though the
  // segments are empty; without this output the answer falls back to "de".
  outputs["DIARIZATION"] = {{"state", "COMPLETED"}, {"data", {{"language", "fr"}, {"segments", OptJson::array()}}}};
  EXPECT_EQ(detectedTranscriptLanguage(optionsNote({{"outputs", outputs}})), "fr");
  EXPECT_EQ(detectedTranscriptLanguage(optionsNote()), "de");
}

TEST(NoteOptionsLogic, RetryRoutesByInputKind) {
  // Stands in for the file system: just these two paths exist, so the routes do not depend on the
  // machine that runs the test.
  auto exists = [](const std::string& path) { return path == "/docs/here.m4a" || path == "/docs/here.pdf"; };
  const OptJson none = OptJson::object();
  struct Case {
    OptJson input;
    NoteRetryRoute route;
  };
  // The cases also fix which check wins. An external address beats a missing local file, so the
  // first case is only reset. A path starting with another user's id is foreign and not merely
  // missing, although the fake reports it absent. An empty external address gives a meeting
  // recording nothing to go back to.
  const std::vector<Case> cases{
      {{{"type", "audio_recording"}, {"local_path", "/docs/gone.m4a"}, {"external_path", "https://cdn/a.m4a"}}, NoteRetryRoute::resetToUploading},
      {{{"type", "audio_recording"}, {"local_path", "u9/recordings/a.m4a"}}, NoteRetryRoute::foreignPath},
      {{{"type", "audio_recording"}, {"local_path", "/docs/gone.m4a"}}, NoteRetryRoute::fileMissing},
      {{{"type", "audio_recording"}, {"local_path", "/docs/here.m4a"}}, NoteRetryRoute::uploadAudio},
      {{{"type", "document"}, {"local_path", "/docs/here.pdf"}}, NoteRetryRoute::uploadDocument},
      {{{"type", "meeting_recording"}, {"external_path", ""}, {"title", "x"}, {"meeting_url", "y"}}, NoteRetryRoute::nothing},
      {{{"type", "text"}, {"content", "hello"}}, NoteRetryRoute::replaceText},
      {{{"type", "youtube_video_link"}, {"video_url", "https://youtu.be/abcdefghijk"}}, NoteRetryRoute::replaceYoutube},
  };
  // Each note gets empty outputs on purpose. With the default outputs left in place the route
  // would be markCompleted whatever the input is, as the last check of this test shows. The input
  // is printed on failure because the loop shares one expectation.
  for (const Case& c : cases)
    EXPECT_EQ(noteRetryRoute(optionsNote({{"state", "ERROR"}, {"outputs", none}, {"input", c.input}}), exists), c.route) << c.input.dump();
  // Outputs already there: only the state is set back.
  EXPECT_EQ(noteRetryRoute(optionsNote({{"state", "ERROR"}}), exists), NoteRetryRoute::markCompleted);
}

// Pins the local time zone to offset zero, so a time stored as 09:05Z is also shown as 09:05 on
// any machine. The destructor clears the setting again, so tests that run later do not inherit it.
class OptionsClock : public ::testing::Test {
 protected:
  OptionsClock() { setLocalTimeZone(fixedOffsetTimeZone(0)); }
  ~OptionsClock() override { setLocalTimeZone(nullptr); }
};

TEST(NoteOptionsLogic, ARetriedDocumentGoesUpWithItsTypeAndName) {
  using F = NoteRetryDocumentFile;
  using O = std::optional<std::string>;
  // A stored type and name win over whatever the path suggests: the result is "Plan.doc" and not
  // "imported_1.doc".
  EXPECT_EQ(noteRetryDocumentFile(O("application/msword"), O("Plan.doc"), "docs/imported_1.doc"),
            (F{"application/msword", "Plan.doc"}));
  // With nothing stored, both values come from the path: the last segment becomes the name and its
  // extension gives the type.
  EXPECT_EQ(noteRetryDocumentFile(std::nullopt, std::nullopt, "docs/imported_1.pdf"), (F{"application/pdf", "imported_1.pdf"}));
  // An empty type counts as a missing one, and an upper-case extension is still recognised. The
  // stored name keeps its own spelling.
  EXPECT_EQ(noteRetryDocumentFile(O(""), O("Report.PDF"), "docs/imported_2.PDF"), (F{"application/pdf", "Report.PDF"}));
  // An extension that is not known falls back to the general binary type, so the upload still has
  // a type to send.
  EXPECT_EQ(noteRetryDocumentFile(std::nullopt, std::nullopt, "docs/imported_3.xyz"),
            (F{"application/octet-stream", "imported_3.xyz"}));
}

TEST_F(OptionsClock, DetailsFormats) {
  // The formatter takes "now" as an argument, so the choice between the short and the long form
  // does not depend on the day the test runs. The first time below falls on the same day and shows
  // the hour alone; the second is three days earlier and shows the date too.
  const DateTime now = parseIso8601("2025-03-03T12:00:00.000Z");
  EXPECT_EQ(formatDetailsDateTime(parseIso8601("2025-03-03T09:05:00.000Z"), now), "09:05");
  EXPECT_EQ(formatDetailsDateTime(parseIso8601("2025-02-28T18:30:00.000Z"), now), "28 Feb 2025 · 18:30");
  // Units step by 1024: 1536 / 1024 = 1.5 KB and 2621440 / 1048576 = 2.5 MB. Below 1024 the plain
  // byte count is shown without a decimal.
  EXPECT_EQ(formatDetailsFileSize(1536), "1.5 KB");
  EXPECT_EQ(formatDetailsFileSize(2621440), "2.5 MB");
  EXPECT_EQ(formatDetailsFileSize(12), "12 B");
  const auto l = lookupAppLocalizations(LocaleTag("en"));
  EXPECT_EQ(documentTypeLabel(std::string("application/vnd.openxmlformats-officedocument.wordprocessingml.document"), *l), "Word");
  EXPECT_EQ(documentTypeLabel(std::string("application/pdf"), *l), "PDF");
  // A document without a stored type still gets a label, the general one.
  EXPECT_EQ(documentTypeLabel(std::nullopt, *l), "Document");
  EXPECT_EQ(detailsLanguageName("de"), "German");
  // Language codes are matched without regard to case, and a full English name such as "german" is
  // accepted as well. An unknown value gives an empty string and not the raw code.
  EXPECT_EQ(detailsLanguageName("pt_br"), detailsLanguageName("pt_BR"));
  EXPECT_EQ(detailsLanguageName("german"), "German");
  EXPECT_EQ(detailsLanguageName("unknown"), "");
  // The query is cut off and percent escapes are decoded, so "%20" becomes a space. A plain path
  // only loses its folders.
  EXPECT_EQ(extractFileNameFromPath("https://cdn.example/files/My%20Report.pdf?x=1"), "My Report.pdf");
  EXPECT_EQ(extractFileNameFromPath("/docs/a/b.txt"), "b.txt");
}

TEST_F(OptionsClock, DetailsItemsOfARecording) {
  const auto l = lookupAppLocalizations(LocaleTag("en"));
  const DateTime now = parseIso8601("2025-03-03T12:00:00.000Z");
  // Updated exactly five minutes after creation, which still counts as part of making the note: no
  // "updated" row is expected below.
  Note note = optionsNote({{"lang", "en"}, {"updated_at", "2025-03-03T09:05:00.000Z"}});
  auto items = noteDetailsItems(note, note, {}, *l, now);
  std::vector<std::string> ids;
  for (const auto& i : items) ids.push_back(i.id);
  // The checks by index that follow rely on this order: 2 is the transcript length, 4 the original
  // language, 5 the translation and 6 the creation time.
  EXPECT_EQ(ids, (std::vector<std::string>{"name", "type", "transcript_length", "summary_length", "original_language", "translated_to", "created"}));
  // Counted from the default segment "Wir planen das Quartal heute."
  EXPECT_EQ(items[2].value, "5 words");
  EXPECT_EQ(items[4].value, "German");
  // The note's lang is "en" while its transcript is "de", so it counts as translated. The next
  // note sets lang to "de", the two agree, and the row disappears.
  EXPECT_EQ(items[5].value, "English");
  EXPECT_EQ(items[6].value, "09:00");
  // Updated six minutes later: shown.
  note = optionsNote({{"lang", "de"}, {"updated_at", "2025-03-03T09:06:00.000Z"}});
  // The folder name is supplied although this note has no folder_id, and the last row is still the
  // update time.
  items = noteDetailsItems(note, note, {.folderName = std::string("Work")}, *l, now);
  EXPECT_EQ(items.back().id, "updated");
  EXPECT_FALSE(std::any_of(items.begin(), items.end(), [](const NoteDetailsItem& i) { return i.id == "translated_to"; }));
  // A folder shows only when the note is filed in it; a text note counts its words.
  const Note text = optionsNote({{"input", {{"type", "text"}, {"content", ""}}}, {"folder_id", "f1"}});
  items = noteDetailsItems(text, text, {.folderName = std::string("Work")}, *l, now);
  EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const NoteDetailsItem& i) { return i.id == "folder" && i.value == "Work"; }));
  // The default transcript with its five words is still in the outputs, so a count of 0 shows that
  // the words come from the input's empty content.
  EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const NoteDetailsItem& i) { return i.id == "words" && i.value == "0 words"; }));
}

// ---- the flows ----

class OptionsHarness : public ::testing::Test {
 protected:
  // Signs in the note's owner and scripts the callables. The handlers capture the fixture and look
  // at refuse_ when they are called, so a test can turn refusal on and off between two steps
  // without registering anything again.
  OptionsHarness() {
    auth_->setUser(cloud::User{.uid = "u1"});
    functions_->on("updateNoteTitle", [this](const OptJson&) -> OptJson {
      if (refuse_) throw cloud::FunctionsException("internal", "down");
      return {{"success", true}};
    });
    for (const char* name : {"archiveNote", "restoreNote", "updateNoteState", "updateTranscriptionLanguage"})
      functions_->on(name, [](const OptJson&) -> OptJson { return {{"success", true}}; });
    functions_->on("createNote", [this](const OptJson&) -> OptJson {
      if (refuse_) throw cloud::FunctionsException("internal", "down");
      return {{"success", true}, {"noteId", "n2"}};
    });
  }
  // The widgets are taken down before the container is disposed, because the mounted tree still
  // reads its providers from that container. The members the callbacks write to are alive until
  // this body has finished.
  ~OptionsHarness() override {
    t_.pumpWidget(SizedBox::shrink());
    c_.dispose();
  }
  // Starts authentication and pumps once before the page is built, so the signed-in user can
  // settle first. The note moves into shared ownership because the route's builder keeps it and
  // may run again after show() has returned.
  void show(Note note, NoteOptionsMenuSource source) {
    c_.read(authNotifierProvider.notifier()).initialize().ignore();
    t_.pump();
    auto shared = std::make_shared<const Note>(std::move(note));
    NoteOptionsHooks hooks;
    hooks.setListTitle = [this](const Note&, const std::string& title) { listTitles_.push_back(title); };
    // Counts the removals and returns a position, the same kind of value restoreToList receives.
    // The 3 is arbitrary but differs from the initial -1 of restoredAt_, so a restore would be
    // visible.
    hooks.removeFromList = [this](const Note&) {
      ++removed_;
      return std::int64_t{3};
    };
    hooks.restoreToList = [this](const Note&, std::int64_t at) { restoredAt_ = at; };
    hooks.reloadList = [this] { ++reloads_; };
    auto page = [shared, source, hooks](BuildContext&) -> WidgetPtr {
      return Center(NoteOptionsMenu(shared, source, std::nullopt, hooks));
    };
    // The scope uses the fixture's own container, so the page sees the fakes below. The Navigator
    // is needed for what the menu opens above the page, such as the rename sheet and the delete
    // question.
    t_.pumpWidget(ProviderScope::withContainer(
        c_, Theme(AppTheme::lightTheme().themeData(),
                  ThemeProvider(AppTheme::lightTheme(),
                                Navigator({.initialRoute = [page] { return std::make_shared<PageRoute>(page); }})))));
    t_.pumpAndSettle();
  }
  // Opens the menu and picks one entry by key. Settling between the taps matters: the entry is not
  // in the tree until the menu has opened, and what the entry opens is ready only after the second
  // settle.
  void choose(const std::string& entryKey) {
    t_.tap(find::byKey(ValueKey("note_options_button")));
    t_.pumpAndSettle();
    t_.tap(find::byKey(ValueKey(entryKey)));
    t_.pumpAndSettle();
  }
  // Returns every call since the fixture was made. A test with several rounds has to skip the
  // earlier ones itself, as the retry test does with its base index.
  std::vector<std::string> callNames() const {
    std::vector<std::string> out;
    for (const auto& c : functions_->calls()) out.push_back(c.name);
    return out;
  }
  int count(const std::string& event) const { return static_cast<int>(std::count(events_.begin(), events_.end(), event)); }

  WidgetTester t_;
  bool refuse_ = false;
  bool lookupFails_ = false;
  RepositoryResponse answer_;
  // The text content of each note a replacement was requested for, or an empty string when the
  // input is not text.
  std::vector<std::string> replacedFor_;
  // How many callables had already been called at the moment a creation ran. This is what proves
  // the order of archive and creation, which the list of names alone cannot show because the fake
  // creation makes no call.
  std::vector<std::size_t> callsBeforeCreation_;
  std::vector<std::string> listTitles_;
  int removed_ = 0;
  std::int64_t restoredAt_ = -1;
  int reloads_ = 0;
  std::map<std::string, int> headStatus_;  // the HEAD answer by address (200 when absent)
  std::vector<std::string> events_;
  std::vector<OptJson> eventParams_;
  // The fakes must stay above c_: members are initialised in the order they are declared, and the
  // overrides copy these pointers while the container is built. Destruction runs the other way, so
  // the container goes before them.
  std::shared_ptr<cloud::FakeAuth> auth_ = std::make_shared<cloud::FakeAuth>();
  std::shared_ptr<cloud::FakeFunctions> functions_ = std::make_shared<cloud::FakeFunctions>();
  std::shared_ptr<cloud::FakeDocumentStore> documents_ = std::make_shared<cloud::FakeDocumentStore>();
  // Every service the options reach is replaced here. Most callbacks capture the fixture and read
  // its fields when called, so answers such as headStatus_ or answer_ can be set at any time
  // before the step that needs them.
  ProviderContainer c_{std::vector<Override>{
      firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth_)),
      sharedPrefsServiceProvider.overrideWithValue(std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current())),
      notesDocumentStoreProvider.overrideWithValue(std::static_pointer_cast<cloud::DocumentStore>(documents_)),
      flagAnalyticsServiceProvider.overrideWithValue(std::static_pointer_cast<FlagAnalyticsService>(std::make_shared<testing::FakeFlags>(std::set<std::string>{"is_title_format_enabled"}))),
      callableFunctionsProvider.overrideWithValue(std::static_pointer_cast<cloud::Functions>(functions_)),
      noteRetryReplacementProvider.overrideWithValue(NoteRetryReplacement([this](const Note& note) -> Future<NoteRetryCreation> {
        // Mirrors the two stages of a retry. This outer call is the lookup, recorded even when it
        // fails; the function it returns is the creation, which runs only if the flow goes on to
        // call it.
        replacedFor_.push_back(note.input.as<NoteInput::Text>() ? note.input.as<NoteInput::Text>()->content : "");
        if (lookupFails_) return Future<NoteRetryCreation>::error(std::make_exception_ptr(std::runtime_error("no video")));
        return Future<NoteRetryCreation>::value(NoteRetryCreation([this] {
          callsBeforeCreation_.push_back(functions_->calls().size());
          return Future<RepositoryResponse>::value(answer_);
        }));
      })),
      noteOriginalHeadRequestProvider.overrideWithValue(OriginalHeadRequest([this](std::string url, std::chrono::milliseconds) {
        // An address that was not listed answers 200, so the audio counts as present unless a test
        // says otherwise.
        auto it = headStatus_.find(url);
        return Future<int>::value(it == headStatus_.end() ? 200 : it->second);
      })),
      noteOptionsEventSinkProvider.overrideWithValue(std::function<void(const LoggingEvent&)>([this](const LoggingEvent& e) {
        // Name and parameters are pushed together, so both vectors keep the same index and
        // eventParams_.back() belongs to the latest event.
        events_.push_back(e.name());
        eventParams_.push_back(e.parametersOrEmpty());
      })),
  }};
};

TEST_F(OptionsHarness, RenameTrimsTheTitleAndAFailedRenameTakesItBack) {
  show(optionsNote(), NoteOptionsMenuSource::noteCard);
  choose("note_options_rename");
  ASSERT_TRUE(t_.any(find::text("Rename Note")));
  t_.enterText(find::byKey(ValueKey("rename_note_field")), "   ");
  t_.pump();
  t_.tap(find::byKey(ValueKey("rename_note_save")));  // blank: nothing happens
  t_.pumpAndSettle();
  // The sheet is still open after the blank save, which is why the field can be filled again
  // without choosing the entry anew.
  EXPECT_TRUE(t_.any(find::text("Rename Note")));
  t_.enterText(find::byKey(ValueKey("rename_note_field")), "  Weekly sync  ");
  t_.pump();
  t_.tap(find::byKey(ValueKey("rename_note_save")));
  t_.pumpAndSettle();
  EXPECT_FALSE(t_.any(find::text("Rename Note")));
  // An assertion and not an expectation, since the next lines index the first call. The single
  // call also shows that the blank attempt sent nothing.
  ASSERT_EQ(functions_->calls().size(), 1u);
  EXPECT_EQ(functions_->calls()[0].name, "updateNoteTitle");
  // Searches the whole payload for the leading spaces, so the check does not depend on the name of
  // the title field.
  EXPECT_EQ(functions_->calls()[0].data.dump().find("  Weekly"), std::string::npos);
  EXPECT_EQ(listTitles_, std::vector<std::string>{"Weekly sync"});
  EXPECT_EQ(count("note_renamed"), 1);
  // "Weekly sync" is 6 + 1 + 4 = 11 characters, counted after trimming; the typed text had 15.
  EXPECT_EQ(eventParams_.back()["title_length_after"], 11);

  // The menu opens again after a rename; a refused rename puts the old title back in the list.
  refuse_ = true;
  choose("note_options_rename");
  t_.enterText(find::byKey(ValueKey("rename_note_field")), "Budget");
  t_.pump();
  t_.tap(find::byKey(ValueKey("rename_note_save")));
  t_.pumpAndSettle();
  // The list takes the new title before the server has answered: "Budget" appears first, and the
  // refusal then adds the old title as a third update.
  EXPECT_EQ(listTitles_, (std::vector<std::string>{"Weekly sync", "Budget", "Weekly sync"}));

  // Lengths are counted in characters as the events count them, not in bytes.
  refuse_ = false;
  choose("note_options_rename");
  // Seven Cyrillic letters, a space and an emoji outside the basic plane. In UTF-16 units that is
  // 7 + 1 + 2 = 10, the expected length; code points would give 9 and UTF-8 bytes 19.
  t_.enterText(find::byKey(ValueKey("rename_note_field")), "Встреча \xF0\x9F\x8E\x89");
  t_.pump();
  t_.tap(find::byKey(ValueKey("rename_note_save")));
  t_.pumpAndSettle();
  EXPECT_EQ(eventParams_.back()["title_length_before"], 11);
  EXPECT_EQ(eventParams_.back()["title_length_after"], 10);
}

// The replacement is read first (a lookup that fails leaves the failed note alone), the failed
// note goes to the trash, then the creation path makes the new note; only a creation that a limit
// refused, and that no pending note therefore holds, brings the failed note back.
TEST_F(OptionsHarness, ARetriedTextNoteIsArchivedThenMadeAgainThroughItsCreationPath) {
  const Note failed = optionsNote({{"state", "ERROR"}, {"outputs", OptJson::object()}, {"input", {{"type", "text"}, {"content", "Plan"}}}});
  show(failed, NoteOptionsMenuSource::noteCard);
  // Taken once and used for all cases, so the page must stay mounted throughout the loop. The
  // retry is called directly with this context and does not pass through the menu.
  BuildContext* at = &t_.element(find::byKey(ValueKey("note_options_button")));
  // The first fields set up the fakes, while calls and replaced are what is expected: the
  // callables in order and the number of "retry_replaced_note" events.
  struct Case {
    const char* what;
    bool lookupFails;
    RepositoryResponse answer;
    std::vector<std::string> calls;
    int replaced;
  } cases[] = {
      {"lookup fails", true, {}, {}, 0},
      {"made", false, {.success = true, .noteId = "n2"}, {"archiveNote"}, 1},
      {"kept pending", false, {.success = false, .error = "down", .errorCode = "internal"}, {"archiveNote"}, 0},
      {"limit", false, {.success = false, .error = "Daily limit reached", .errorCode = "daily_limit"}, {"archiveNote", "restoreNote"}, 0},
  };
  for (const auto& c : cases) {
    // The fake never forgets a call, so each case compares only what came after this point. By the
    // "limit" case two archives are already recorded: base is 2 and the creation must see 3 calls.
    const std::size_t base = functions_->calls().size();
    events_.clear();
    eventParams_.clear();
    lookupFails_ = c.lookupFails;
    answer_ = c.answer;
    callsBeforeCreation_.clear();
    // The future is dropped and the settle below drives the flow to its end, so results are judged
    // by calls and events, not by a returned value.
    retryNote(*at, failed, {}).ignore();
    t_.pumpAndSettle();
    const auto names = callNames();
    EXPECT_EQ(std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(base), names.end()), c.calls) << c.what;
    // Exactly one lookup per case, including the failing one, and it received the failed note's
    // own text.
    EXPECT_EQ(replacedFor_, std::vector<std::string>{"Plan"}) << c.what;
    if (!c.lookupFails) {
      EXPECT_EQ(callsBeforeCreation_, std::vector<std::size_t>{base + 1}) << c.what;  // after the archive
    }
    EXPECT_EQ(count("retry_replaced_note"), c.replaced) << c.what;
    // The event belongs to the archive step and not to the final outcome: it is also expected once
    // in the "limit" case, where the note is restored afterwards.
    EXPECT_EQ(count("note_deleted"), c.lookupFails ? 0 : 1) << c.what;
    if (c.replaced) {
      EXPECT_EQ(eventParams_.back()["archive_succeeded"], true);
    }
    replacedFor_.clear();
  }
}

// The rename sheet's "Title Format" row shows the user's default and opens its picker over the
// sheet, which stays open with the new choice.
TEST_F(OptionsHarness, TheRenameSheetShowsAndChangesHowNewNotesAreTitled) {
  // Stored before the page is shown, so the sheet finds a default already set and its first label
  // can be checked.
  documents_->set("users/u1", nlohmann::json{{"default_title_format", "calendar_name"}}).ignore();
  show(optionsNote(), NoteOptionsMenuSource::noteCard);
  choose("note_options_rename");
  for (const char* text : {"Title Format", "How new notes are named"}) EXPECT_TRUE(t_.any(find::text(text))) << text;
  EXPECT_EQ(t_.widget<Text>(find::byKey(ValueKey("rename_title_format_value"))).data, "Calendar Name");
  t_.tap(find::byKey(ValueKey("rename_title_format_row")));
  t_.pumpAndSettle();
  ASSERT_TRUE(t_.any(find::byKey(ValueKey("title_format_sheet"))));
  t_.tap(find::byKey(ValueKey("title_format_option_date_first")));
  t_.pumpAndSettle();
  // Only the picker closes. The rename sheet beneath it must survive and show the new value
  // without being opened again.
  EXPECT_FALSE(t_.any(find::byKey(ValueKey("title_format_sheet"))));
  EXPECT_TRUE(t_.any(find::text("Rename Note")));
  EXPECT_EQ(t_.widget<Text>(find::byKey(ValueKey("rename_title_format_value"))).data, "Date First");
  std::string stored;
  // Reads the document back to show that the choice was saved and not just displayed. The callback
  // writes to a local variable, so the pump must deliver it before the comparison. dump() gives
  // JSON text, hence the quotes in the expected value.
  documents_->get("users/u1").then([&](const cloud::DocumentSnapshot& d) { stored = d.get("default_title_format").dump(); }).ignore();
  t_.pump();
  EXPECT_EQ(stored, "\"date_first\"");
  EXPECT_TRUE(functions_->calls().empty());  // nothing renamed
}

// The options open as a pull-down menu under the button that was tapped (its right edge on the
// button's, 4 points below it); the language repair shows unless the original audio answered that
// it is gone.
TEST_F(OptionsHarness, TheMenuOpensUnderItsButtonAndFollowsTheAudioCheck) {
  headStatus_["https://cdn/gone.m4a"] = 404;
  for (const char* address : {"https://cdn/a.m4a", "https://cdn/gone.m4a"}) {
    SCOPED_TRACE(address);
    // Removes the previous round's tree, so the second address starts from a fresh page and a
    // fresh audio check.
    t_.pumpWidget(SizedBox::shrink());
    show(optionsNote({{"input", {{"type", "audio_recording"}, {"local_path", "/docs/a.m4a"}, {"external_path", address}}}}),
         NoteOptionsMenuSource::noteDetails);
    // Sent by hand because the menu's place depends on the button's box, given as left, top, width
    // and height. The plain tap in choose() passes no such box.
    t_.sendEvent(find::byKey(ValueKey("note_options_button")), "tap", R"({"x":20,"y":20,"box":[300,50,42,42]})");
    t_.pumpAndSettle();
    ASSERT_TRUE(t_.any(find::byKey(ValueKey("note_options_menu"))));
    EXPECT_FALSE(t_.any(find::text("Weekly sync")));  // no sheet header: a menu
    const auto at = nlohmann::json::parse(t_.nodeProps(find::byKey(ValueKey("anchored_menu"))))["positioned"];
    // The button's right edge is 300 + 42 = 342, and a menu 250 wide that ends there starts at 92.
    // Its top is the button's lower edge, 92, plus the gap of 4, so 96.
    EXPECT_EQ(at["left"], 300 + 42 - 250);
    EXPECT_EQ(at["top"], 50 + 42 + 4);
    EXPECT_EQ(at["width"], 250);
    // Both rounds use the same transcript and differ only in the address, so the 404 alone takes
    // the entry away.
    EXPECT_EQ(t_.any(find::byKey(ValueKey("note_options_fix_language"))), std::string(address) == "https://cdn/a.m4a");
    // Choosing an entry must also close the menu, which the next check confirms.
    t_.tap(find::byKey(ValueKey("note_options_details")));
    t_.pumpAndSettle();
    EXPECT_FALSE(t_.any(find::byKey(ValueKey("note_options_menu"))));
  }
}

TEST_F(OptionsHarness, DeleteAsksThenArchivesAndTheCancelLeavesTheNote) {
  show(optionsNote(), NoteOptionsMenuSource::noteCard);
  choose("note_options_delete");
  ASSERT_TRUE(t_.any(find::text("\"Weekly sync\"")));
  t_.tap(find::text("Cancel"));
  t_.pumpAndSettle();
  EXPECT_EQ(count("note_delete_cancelled"), 1);
  // Cancelling is recorded as an event but reaches no callable, so the full call list further down
  // can be compared without skipping anything.
  EXPECT_TRUE(functions_->calls().empty());
  choose("note_options_delete");
  // The text can match more than one widget while the question is open, so the last match is
  // tapped to confirm.
  t_.tap(find::text("Delete").last());
  t_.pumpAndSettle();
  // Deleting goes through archiveNote alone, and the list drops the note exactly once.
  EXPECT_EQ(callNames(), std::vector<std::string>{"archiveNote"});
  EXPECT_EQ(removed_, 1);
  EXPECT_EQ(count("note_deleted"), 1);
}

}  // namespace
}  // namespace tess::app
