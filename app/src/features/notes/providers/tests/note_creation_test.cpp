// Note creation and the writes around it: error categories, the pre-check's ordering and
// fail-open rule, pending notes after a failed creation, and the archive sequence.
#include "notes_test_support.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "tess/app/features/notes/providers/note_creation.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "tess/runtime/timer.hpp"

namespace tess::app::test {
namespace {

// A known code decides before the message is looked at: "daily_limit" stays a daily limit although
// its text says UNAVAILABLE. Without a code the category comes from phrases in the message. If
// neither is recognised, or both are missing or empty, the result is "unknown".
TEST(NoteCreationErrorClassifierTest, CategoriesAndMessages) {
  struct Case {
    std::optional<std::string> code;
    std::optional<std::string> message;
    std::string category;
  } cases[] = {
      {"invalid_youtube_url", "x", "invalid_youtube_url"},
      {"rate_limit", std::nullopt, "rate_limit"},
      {"daily_limit", "UNAVAILABLE", "daily_limit"},
      {"resource-exhausted", std::nullopt, "resource_exhausted"},
      {"unavailable", std::nullopt, "server_unavailable"},
      {"deadline-exceeded", std::nullopt, "timeout"},
      {std::nullopt, std::nullopt, "unknown"},
      {std::nullopt, "", "unknown"},
      {std::nullopt, "Service Unavailable", "server_unavailable"},
      {std::nullopt, "deadline exceeded after 30s", "timeout"},
      {std::nullopt, "The network connection was lost.", "network_error"},
      {std::nullopt, "Internal error", "internal_error"},
      {"other", "something odd", "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NoteCreationErrorClassifier::classify(c.code, c.message), c.category) << c.message.value_or("-");
  }
  NoteCreationMessages en(*lookupAppLocalizations(LocaleTag("en")));
  EXPECT_EQ(NoteCreationErrorClassifier::localizedMessageFor(en, "unavailable", std::nullopt),
            "Our servers are temporarily unavailable. Please try again later.");
  EXPECT_EQ(NoteCreationErrorClassifier::getLocalizedMessage(en, "unknown"), "Failed to create note");
  // Without a code the exception falls back to the general limit text; with one it uses the text
  // for that limit.
  EXPECT_EQ(NoteLimitReachedException().localizedDescription(en),
            "You've reached your note creation limit. Please try again later.");
  EXPECT_EQ(NoteLimitReachedException("daily_limit").localizedDescription(en), "Daily note limit reached. Try again tomorrow.");
  // Another catalogue's language throughout, the daily cap in its place.
  NoteCreationMessages de(*lookupAppLocalizations(LocaleTag("de")));
  // Compared with the catalogue entry instead of a literal, so a reworded translation doesn't
  // break the test.
  EXPECT_EQ(NoteLimitReachedException("rate_limit").localizedDescription(de),
            lookupAppLocalizations(LocaleTag("de"))->error_createNote_rateLimit());
  // Catches a German catalogue that carries the English text, which the comparison above would let
  // through.
  EXPECT_NE(NoteLimitReachedException("rate_limit").localizedDescription(de),
            NoteLimitReachedException("rate_limit").localizedDescription(en));
  // rfind with position 0 tests for a prefix. The number passed in must stand inside the
  // translated sentence.
  EXPECT_EQ(de.dailyLimit(3).rfind("Tageslimit f\u00fcr Notizen (3) erreicht", 0), 0u) << de.dailyLimit(3);
  EXPECT_TRUE(NoteCreationErrorClassifier::isLimitError("rate_limit"));
  EXPECT_FALSE(NoteCreationErrorClassifier::isLimitError(std::nullopt));

  // Values outside the range move to its nearest end: 0 becomes 1, 500 becomes 100 and -3 becomes
  // 1.
  nlohmann::ordered_json payload{{"daily_max_notes", 0}, {"velocity_max_notes", 500}, {"velocity_window_minutes", -3}};
  NoteCreationLimits l = NoteCreationLimits::fromPayload(&payload);
  EXPECT_EQ(l, (NoteCreationLimits{1, 100, 1}));
  payload = {{"daily_max_notes", 50000}};
  // 50000 is cut to 10000, and the two missing fields take their defaults, 5 notes in 10 minutes.
  EXPECT_EQ(NoteCreationLimits::fromPayload(&payload), (NoteCreationLimits{10000, 5, 10}));
  // No payload at all gives the defaults.
  EXPECT_EQ(NoteCreationLimits::fromPayload(nullptr), NoteCreationLimits{});
}

// Fixture whose counts come from members instead of a store. The closures capture the fixture and
// read its members when they are called, so a test can change the user or the counts between two
// refreshes of the same object.
class NoteLimitPreCheckTest : public ::testing::Test {
 protected:
  NoteLimitPreCheck make() {
    NoteLimitPreCheck::Dependencies d;
    d.currentUserId = [this] { return uid_; };
    d.limits = [] { return NoteCreationLimits{}; };
    d.counts.todayCount = [this](const std::string&) { return today_(); };
    // Keeps the window asked for, so a test can see both its length and how often the count was
    // requested.
    d.counts.recentCount = [this](const std::string&, std::int64_t minutes) {
      windows_.push_back(minutes);
      return Future<std::int64_t>::value(recent_);
    };
    // Keeps just the context; the tests compare how many reports there are and what they say.
    d.report = [this](std::exception_ptr, const std::string& context) { reports_.push_back(context); };
    return NoteLimitPreCheck(std::move(d));
  }
  FakeEventLoop loop_;
  std::optional<std::string> uid_ = "u1";
  std::function<Future<std::int64_t>()> today_ = [] { return Future<std::int64_t>::value(0); };
  std::int64_t recent_ = 0;
  std::vector<std::int64_t> windows_;
  std::vector<std::string> reports_;
};

TEST_F(NoteLimitPreCheckTest, DailyAndWindowCapsWithTheirMessages) {
  NoteLimitPreCheck check = make();
  NoteCreationMessages en(*lookupAppLocalizations(LocaleTag("en")));
  // Exactly the default daily cap of 20: reaching it is enough to block.
  today_ = [] { return Future<std::int64_t>::value(20); };
  check.fetchAndUpdate().ignore();
  loop_.runPending();
  EXPECT_TRUE(check.state());
  EXPECT_EQ(check.reachedMessage(en), "Daily note limit (20) reached \u2014 you can create more notes tomorrow.");
  // The recent count is asked for once in this refresh, with the default window of ten minutes,
  // even though the daily cap is already reached.
  EXPECT_EQ(windows_, std::vector<std::int64_t>{10});

  today_ = [] { return Future<std::int64_t>::value(3); };
  // Three notes today are below the daily cap, but five recent ones reach the window cap of 5, so
  // the message changes to the one for creating too fast.
  recent_ = 5;
  check.fetchAndUpdate().ignore();
  loop_.runPending();
  EXPECT_TRUE(check.state());
  EXPECT_EQ(check.reachedMessage(en), "Too many notes created. Please wait a few minutes.");

  uid_.reset();
  check.fetchAndUpdate().ignore();
  loop_.runPending();
  // The previous refresh had blocked creation; signing out has to clear that.
  EXPECT_FALSE(check.state());
}

TEST_F(NoteLimitPreCheckTest, OnlyTheLatestRefreshSetsTheStateAndFailuresFailOpen) {
  NoteLimitPreCheck check = make();
  // A slow first refresh that would block, overtaken by a quick one that allows.
  Completer<std::int64_t> slow;
  // This future stays open until the test completes it, which holds the first refresh back while
  // the second one finishes.
  today_ = [&] { return slow.future(); };
  check.fetchAndUpdate().ignore();
  today_ = [] { return Future<std::int64_t>::value(0); };
  check.fetchAndUpdate().ignore();
  loop_.runPending();
  // 99 is far over the cap of 20, so the state would turn true if this late answer were still
  // applied.
  slow.complete(99);
  loop_.runPending();
  EXPECT_FALSE(check.state());

  // Three access denials in a row are expected (sign-in settling); the fourth is reported.
  today_ = [] {
    return Future<std::int64_t>::error(std::make_exception_ptr(cloud::FirestoreException("permission-denied", "denied")));
  };
  // The loop is drained after each refresh, so the four denials come one after the other and count
  // as a row. Started together, the earlier ones would be overtaken by the latest.
  for (int i = 0; i < 4; ++i) {
    check.fetchAndUpdate().ignore();
    loop_.runPending();
  }
  EXPECT_EQ(reports_, std::vector<std::string>{"NoteLimitPreCheck fetch failed"});
  // A failed count leaves creation allowed, also once the failure has been reported.
  EXPECT_FALSE(check.state());
}

// ---- the controller ----

class RecordingFiling : public NoteFilingPort {
 public:
  std::optional<std::string> currentFolderId() override { return current; }
  Future<void> fileNote(const std::optional<std::string>& folderId, const std::string& noteId, const std::string& source) override {
    filed.push_back(folderId.value_or("-") + "/" + noteId + "/" + source);
    return Future<void>::value();
  }
  std::optional<std::string> current = "f-current";
  std::vector<std::string> filed;
};

// Keeps the pending notes in memory so that their number and content can be checked.
class RecordingPending : public PendingNoteSink {
 public:
  Future<void> addPendingNote(PendingNote note) override {
    notes.push_back(std::move(note));
    return Future<void>::value();
  }
  std::vector<PendingNote> notes;
};

// Both operations write to one log, so a test can check their order as well as their presence.
class RecordingUploads : public NoteUploadControl {
 public:
  Future<void> cancelUploads(const std::string& noteId) override {
    log.push_back("cancel " + noteId);
    return Future<void>::value();
  }
  void clearCancelPoison(const std::string& noteId) override { log.push_back("clear " + noteId); }
  std::vector<std::string> log;
};

// Deletes nothing and records the request as one line: path, trigger, note id and type.
class RecordingCleanup : public LocalFileCleanup {
 public:
  Future<void> deleteAndLog(const std::filesystem::path& path, const std::string& trigger, const std::string& noteId,
                            const std::string& type) override {
    deleted.push_back(path.string() + " " + trigger + " " + noteId + " " + type);
    return Future<void>::value();
  }
  std::vector<std::string> deleted;
};

class NotesControllerTest : public NotesFixture {
 protected:
  NotesControllerTest() {
    NotesControllerDependencies d;
    d.repository = [this] { return repo_; };
    // Read at each call, so resetting uid_ signs the user out of a controller that already exists.
    d.currentUserId = [this] { return uid_; };
    d.documentsDir = [] { return std::filesystem::path("/docs"); };
    d.outputLocaleCode = [] { return "de"; };
    d.logEvent = [this](const std::string& name, nlohmann::ordered_json p) { events_.emplace_back(name, std::move(p)); };
    d.flagEnabled = [](const std::string&) { return true; };
    d.uploads = uploads_;
    d.fileCleanup = cleanup_;
    d.filing = filing_;
    d.pendingNotes = pending_;
    d.afterCreation = [this] { ++afterCreation_; };
    // Answers with whatever duration_ holds at the time of the call; no audio file is opened.
    d.audioDuration = [this](const std::filesystem::path&) { return Future<std::optional<double>>::value(duration_); };
    controller_ = std::make_unique<NotesController>(std::move(d));
  }
  // Names alone, for tests that care about which events came and in what order.
  std::vector<std::string> eventNames() const {
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.first);
    return out;
  }

  std::optional<std::string> uid_ = "u1";
  std::shared_ptr<RecordingUploads> uploads_ = std::make_shared<RecordingUploads>();
  std::shared_ptr<RecordingCleanup> cleanup_ = std::make_shared<RecordingCleanup>();
  std::shared_ptr<RecordingFiling> filing_ = std::make_shared<RecordingFiling>();
  std::shared_ptr<RecordingPending> pending_ = std::make_shared<RecordingPending>();
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
  int afterCreation_ = 0;
  std::optional<double> duration_;
  std::unique_ptr<NotesController> controller_;
};

TEST_F(NotesControllerTest, AudioCreationFailuresKeepAPendingNoteExceptForLimits) {
  AudioNoteRequest req;
  req.localPath = "recording_1.m4a";
  req.isRecording = true;
  // The request names its folder, so this one goes to the pending note instead of the filing
  // port's current folder.
  req.folderId = "f1";
  req.durationSeconds = 42;

  struct Case {
    Json reply;
    std::string event;
    std::string category;
    bool pending;
  } cases[] = {
      {Json{{"success", false}, {"errorCode", "rate_limit"}, {"error", "slow down"}}, "create_note_rate_limited", "rate_limit", false},
      {Json{{"success", false}, {"errorCode", "unavailable"}, {"error", "down"}}, "create_note_failed", "server_unavailable", true},
      {Json{{"success", true}}, "create_note_failed", "unknown", true},  // success without a note id
  };
  for (const auto& c : cases) {
    // Events and pending notes are emptied for each case, so the counts below belong to one reply.
    events_.clear();
    pending_->notes.clear();
    answer("createNote", c.reply);
    RepositoryResponse r = settle(controller_->createAudioRecordingNote(req));
    // The last reply reports success but has no note id, so the two are checked together; the
    // controller treats it as a failure of unknown kind.
    EXPECT_FALSE(r.success && r.noteId);
    // An assertion that stops the test, because the next lines index the first event.
    ASSERT_EQ(eventNames(), std::vector<std::string>{c.event}) << c.reply.dump();
    EXPECT_EQ(events_[0].second["error_code"], c.category);
    EXPECT_EQ(events_[0].second["type"], "recording");
    // A rate limit keeps no pending note; the other failures do, so the recording isn't lost.
    EXPECT_EQ(pending_->notes.size(), c.pending ? 1u : 0u) << c.reply.dump();
  }
  // Left by the last case, since each round clears the list first.
  const PendingNote& kept = pending_->notes.at(0);
  EXPECT_EQ(kept.input.localFilePath(), "recording_1.m4a");
  EXPECT_EQ(kept.folderId, "f1");
  // The request has no output language, so the device's "de" is used and its source is recorded
  // with it.
  EXPECT_EQ(kept.lang, "de");
  EXPECT_EQ(kept.langSource, "device_locale");
  const Json& sent = fake_->calls().back().data;
  EXPECT_EQ(sent["lang"], "de");
  EXPECT_EQ(sent["langSource"], "device_locale");
  // The follow-ups run after a success; none of the three failures may trigger them.
  EXPECT_EQ(afterCreation_, 0);

  // A chosen output language is "user_picked"; success files the note and runs the follow-ups.
  answer("createNote", Json{{"success", true}, {"noteId", "n1"}});
  req.outputLanguageCode = "fr";
  req.folderSource = "auto_recording";
  // When a stored name is given, it is sent as the local path in place of the name in localPath.
  req.storedLocalPath = "kept_name.m4a";
  RepositoryResponse ok = settle(controller_->createAudioRecordingNote(req));
  EXPECT_EQ(ok.noteId, "n1");
  EXPECT_EQ(fake_->calls().back().data["langSource"], "user_picked");
  EXPECT_EQ(fake_->calls().back().data["localPath"], "kept_name.m4a");
  // The requested folder wins over the current one, and the source is the one set in the request.
  EXPECT_EQ(filing_->filed, std::vector<std::string>{"f1/n1/auto_recording"});
  EXPECT_EQ(eventNames().back(), "create_note_succeeded");
  EXPECT_EQ(afterCreation_, 1);
}

TEST_F(NotesControllerTest, EachKindOfNoteLogsItsOwnSuccess) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/tess_note_creation_XXXXXX";
  const std::filesystem::path dir(::mkdtemp(pattern));
  const auto pdf = dir / "a.pdf";
  // The temporary stream closes at the end of this statement, so the 15 bytes are on disk before
  // the controller reads the size: 8 for the header, a space and 6 for the word.
  std::ofstream(pdf) << "%PDF-1.4 twelve";
  answer("createNote", Json{{"success", true}, {"noteId", "n1"}});
  AudioNoteRequest recording;
  recording.localPath = "recording_1.m4a";
  recording.isRecording = true;
  // Differs from the recording in the flag alone, which turns the logged type from "recording"
  // into "audio".
  AudioNoteRequest audio = recording;
  audio.isRecording = false;
  struct Case {
    const char* name;
    // Stored as a function so that the note is created inside the loop, after the duration for
    // that case has been set.
    std::function<Future<RepositoryResponse>()> create;
    std::optional<double> duration;
    nlohmann::ordered_json logged;  // without the timestamp
  } cases[] = {
      {"recording", [&] { return controller_->createAudioRecordingNote(recording); }, 42.9,
       {{"type", "recording"}, {"note_id", "n1"}, {"duration_secs", 42}}},
      {"recording, length unknown", [&] { return controller_->createAudioRecordingNote(recording); }, std::nullopt,
       {{"type", "recording"}, {"note_id", "n1"}}},
      {"audio file", [&] { return controller_->createAudioRecordingNote(audio); }, 7.0,
       {{"type", "audio"}, {"note_id", "n1"}, {"duration_secs", 7}}},
      {"text", [&] { return controller_->createTextNote(TextNoteRequest{"Grüße 👋", "share_extension"}); }, std::nullopt,
       {{"type", "text"}, {"note_id", "n1"}, {"content_length", 8}, {"source", "share_extension"}}},
      {"document", [&] { return controller_->createDocumentNote(DocumentNoteRequest{"application/pdf", "a.pdf", pdf.string()}); },
       std::nullopt, {{"type", "document"}, {"note_id", "n1"}, {"content_type", "application/pdf"}, {"file_size", 15}}},
  };
  for (const auto& c : cases) {
    events_.clear();
    // Fractions of a second are dropped, 42.9 being logged as 42. An unknown length leaves the
    // field out instead of logging 0.
    duration_ = c.duration;
    EXPECT_TRUE(settle(c.create()).success) << c.name;
    ASSERT_FALSE(events_.empty()) << c.name;
    const auto& [name, params] = events_.back();
    EXPECT_EQ(name, "create_note_succeeded") << c.name;
    // A copy, because the recorded parameters are bound as const and the next step removes a
    // field.
    auto rest = params;
    EXPECT_TRUE(rest.contains("timestamp")) << c.name;
    // The timestamp changes from run to run; once it is gone the rest can be compared exactly, so
    // an extra field fails the test too.
    rest.erase("timestamp");
    EXPECT_EQ(rest, c.logged) << c.name;
  }
  std::filesystem::remove_all(dir);
}

TEST_F(NotesControllerTest, TextAndDocumentCreationFailures) {
  // There is no error code in this reply, so the category has to come from the message.
  answer("createNote", Json{{"success", false}, {"error", "The network connection was lost."}});
  TextNoteRequest req{"Call the plumber", "text_note_sheet"};
  RepositoryResponse r = settle(controller_->createTextNote(req));
  EXPECT_FALSE(r.success);
  ASSERT_EQ(pending_->notes.size(), 1u);
  // The text request names no folder, so the pending note takes the current one from the filing
  // port.
  EXPECT_EQ(pending_->notes[0].folderId, "f-current");
  EXPECT_EQ(eventNames(), std::vector<std::string>{"create_note_failed"});
  EXPECT_EQ(events_[0].second["error_code"], "network_error");
  EXPECT_EQ(events_[0].second["source"], "text_note_sheet");

  // The length counts characters as the text has them, not the bytes of its encoding.
  answer("createNote", Json{{"success", true}, {"noteId", "t1"}});
  EXPECT_TRUE(settle(controller_->createTextNote(TextNoteRequest{"Grüße 👋", "text_note_sheet"})).success);
  // Seven visible characters, but the emoji takes two UTF-16 units, which makes 8. The UTF-8 form
  // would be 13 bytes.
  EXPECT_EQ(events_.back().second["content_length"], 8);

  // A document whose file is gone fails before any call and keeps nothing.
  const auto calls = fake_->calls().size();
  auto missing = controller_->createDocumentNote(DocumentNoteRequest{"application/pdf", "a.pdf", "/nonexistent/a.pdf"});
  // The error is expected and inspected below, so the future is marked as handled before the loop
  // runs.
  missing.ignore();
  loop_.runPending();
  EXPECT_TRUE(missing.hasError());
  EXPECT_EQ(fake_->calls().size(), calls);
  // Still the one from the failed text note above: with its file gone, a document has nothing to
  // try again with.
  EXPECT_EQ(pending_->notes.size(), 1u);

  // Nobody signed in: refused before anything else happens.
  uid_.reset();
  auto signedOut = controller_->createTextNote(req);
  signedOut.ignore();
  loop_.runPending();
  EXPECT_TRUE(signedOut.hasError());
  // The request that had been kept as pending earlier is refused here and adds no second entry.
  EXPECT_EQ(pending_->notes.size(), 1u);
}

TEST_F(NotesControllerTest, ArchiveCancelsUploadsFirstAndCleansOnlyInsideTheDocumentsFolder) {
  Note note;
  note.id = "n1";
  // The stored path tries to climb out of the documents folder. Only its file name may be used, so
  // the cleanup is asked for /docs/recording_9.m4a.
  note.input = NoteInput(NoteInput::AudioRecording{"../../etc/recording_9.m4a"});
  answer("archiveNote", Json{{"success", true}});
  int feedback = 0;
  // A copy of the fixture's dependencies with one hook replaced. The recorders are shared
  // pointers, so what this second controller does shows up in the same logs.
  NotesControllerDependencies d = controller_->dependencies();
  d.showRecentlyDeletedFeedback = [&](const std::string&) { ++feedback; };
  NotesController c(d);
  EXPECT_TRUE(settle(c.archiveNote(note, {.showRecentlyDeletedFeedback = true})).success);
  // After a successful archive the cancellation stays in force, so there is no "clear" entry.
  EXPECT_EQ(uploads_->log, std::vector<std::string>{"cancel n1"});
  EXPECT_EQ(cleanup_->deleted, std::vector<std::string>{"/docs/recording_9.m4a noteArchive n1 audio_recording"});
  EXPECT_EQ(feedback, 1);

  // With recently deleted off, no feedback even when asked for.
  d.flagEnabled = [](const std::string&) { return false; };
  // The temporary controller lives until the end of the full expression, so it is still there
  // while settle waits for the result.
  EXPECT_TRUE(settle(NotesController(d).archiveNote(note, {.showRecentlyDeletedFeedback = true})).success);
  EXPECT_EQ(feedback, 1);
  // Emptied so that the checks below see the refused archive alone.
  uploads_->log.clear();
  cleanup_->deleted.clear();

  answer("archiveNote", Json{{"success", false}, {"error", "nope"}});
  EXPECT_FALSE(settle(c.archiveNote(note)).success);
  // The uploads are cancelled before the server answers. When it refuses, the note stays, so the
  // block on its uploads has to be lifted again.
  EXPECT_EQ(uploads_->log, (std::vector<std::string>{"cancel n1", "clear n1"}));
  // The local recording must remain, because the note that refers to it was not archived.
  EXPECT_TRUE(cleanup_->deleted.empty());
}

}  // namespace
}  // namespace tess::app::test
