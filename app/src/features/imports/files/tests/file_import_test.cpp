// File imports on a fake clock with the device's picker faked: the checks a picked file must pass
// (sizes, durations, extensions), the stable copy, the pick guard, the marker of an open video
// pick, and what a picked document or photo becomes (note, upload, clean-up).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/features/imports/files/note_actions_controller.hpp"
#include "tess/app/features/notes/providers/note_creation.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/features/imports/files/import_sheets.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

namespace fs = std::filesystem;

// The content is filler, as the checks tested here go by size, name and the faked probes. The
// stream closes on return, so the whole file is on disk when its size is read.
void writeImportBytes(const fs::path& p, std::int64_t n) {
  std::ofstream out(p, std::ios::binary);
  out << std::string(static_cast<std::size_t>(n), 'x');
}

// The same factor as in the controller's size check, so the "10MB" of a message stands for
// 10485760 bytes.
constexpr std::int64_t MiB = 1048576;

// Builds real picker services over a faked device. The port functions read the fixture's members
// when they are called, so a test can change the next pick, the duration or the probe between two
// calls. A test that replaces a whole port does so before it asks for a service.
class FileImportTest : public ::testing::Test {
 protected:
  FileImportTest() {
    std::random_device rd;
    // The random part keeps runs at the same time out of each other's files. The documents folder
    // lies inside the root, so removing the root clears both.
    root = fs::temp_directory_path() / ("tess_file_import_" + std::to_string(rd()) + std::to_string(rd()));
    docs = root / "Documents";
    fs::create_directories(docs);
    // The pick guard is shared by all services, so one left standing by an earlier test would
    // refuse the first pick of this one.
    FilePickerService::resetGuardForTests();
    ports.pick = [this](std::string kind, std::vector<std::string>) -> Future<std::optional<DevicePickedFile>> {
      // Noted before any answer is given, so the list counts the pickers that were opened,
      // including those that fail or have not answered yet.
      pickedKinds.push_back(kind);
      if (pickDelay.count() == 0) return Future<std::optional<DevicePickedFile>>::value(nextPick);
      // The answer is fixed when the picker opens; changing nextPick during the delay does not
      // alter an open pick.
      auto answer = nextPick;
      return Future<void>::delayed(pickDelay).then([answer] { return answer; });
    };
    ports.logEvent = [this](const LoggingEvent& e) { events.push_back(e); };
    ports.showError = [this](const std::string& m) { errors.push_back(m); };
    ports.documentsDir = [this] { return docs; };
    ports.limits = [this] { return limits; };
    ports.audioDuration = [this](std::string) { return Future<std::optional<Duration>>::value(duration); };
    ports.probeVideo = [this](std::string) { return Future<VideoAudioProbe>::value(probe); };
    // A fixed id makes the name of the stable copy predictable: a pdf becomes "imported_u1.pdf".
    ports.newUuid = [] { return std::string("u1"); };
    // The store exists already, although it is declared further down: member initializers run
    // before the constructor's body.
    ports.preferences = prefs;
  }
  ~FileImportTest() override {
    // The overload with an error code reports a failed removal without throwing, and an exception
    // leaving a destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Each call makes a new service. What one service remembers, such as lastPickFailed, is lost
  // unless the test keeps the pointer, while the guard and the preferences carry over.
  std::shared_ptr<FilePickerService> service() { return std::make_shared<FilePickerService>(ports); }
  // A name used again overwrites the earlier file, which the table of document cases relies on for
  // its several "picked.pdf" files.
  fs::path file(const std::string& name, std::int64_t bytes) {
    fs::path p = root / name;
    writeImportBytes(p, bytes);
    return p;
  }
  // Starts the work, moves the fake clock and then takes the result. The default of 40 s must stay
  // above the 30 s after which the wait for a stable video gives up; a shorter one would leave
  // that future open.
  template <class T>
  T run(Future<T> f, Duration d = std::chrono::seconds(40)) {
    f.ignore();
    loop.elapse(d);
    EXPECT_TRUE(f.isCompleted());
    return f.get();
  }
  // Gives the first event of that name, or null. The pointer leads into the events vector, so it
  // is good only until another event is added or the list is cleared.
  const LoggingEvent* find(const std::string& name) const {
    for (const auto& e : events)
      if (e.name() == name) return &e;
    return nullptr;
  }

  // Declared first, so it is built before the other members and destroyed after them.
  FakeEventLoop loop;
  fs::path root, docs;
  FilePickerPorts ports;
  TierLimits limits = TierLimits::builtIn();
  // Empty stands for a length that could not be found out.
  std::optional<Duration> duration;
  VideoAudioProbe probe;
  std::optional<DevicePickedFile> nextPick;
  Duration pickDelay{0};
  std::vector<std::string> pickedKinds, errors;
  std::vector<LoggingEvent> events;
  std::shared_ptr<PreferencesStore> prefs = PreferencesStore::inMemory();
  std::shared_ptr<const AppLocalizations> l10n = lookupAppLocalizations(LocaleTag("en"));
};

TEST_F(FileImportTest, DocumentsAreHeldToTheLimitOfTheirKindAndCopiedToAStablePath) {
  struct Case {
    const char* name;
    const char* ext;
    std::int64_t bytes;
    bool accepted;
    const char* message;
  };
  // The sizes sit on the borders. The same 10.5 MB is refused as docx and accepted as pdf, so the
  // limit follows the kind; a txt of exactly 10 MB passes, while one byte above 50 MB or 20 MB is
  // refused. The empty file is refused without any message.
  const std::vector<Case> cases{
      {"docx over 10 MB", "docx", 10 * MiB + MiB / 2, false, "File size exceeds the 10MB limit. Please select a smaller file."},
      {"pdf of 10.5 MB", "pdf", 10 * MiB + MiB / 2, true, ""},
      {"pdf over 50 MB", "pdf", 50 * MiB + 1, false, "File size exceeds the 50MB limit. Please select a smaller file."},
      {"image over 20 MB", "jpg", 20 * MiB + 1, false, "Image file is too large. Please select an image smaller than 20MB."},
      {"txt at its limit", "txt", 10 * MiB, true, ""},
      {"empty file", "pdf", 0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One fixture serves the whole table, so without clearing, the events and errors of an earlier
    // case could satisfy or break the checks of this one.
    errors.clear();
    events.clear();
    fs::path p = file(std::string("picked.") + c.ext, c.bytes);
    auto result = run(service()->validateDocumentFile(c.ext, p.string(), l10n));
    EXPECT_EQ(result.has_value(), c.accepted);
    if (c.accepted) {
      // The accepted path is the copy in the documents folder and no longer the picked file; the
      // next check compares its size to show that the copy is complete.
      EXPECT_EQ(result->path, (docs / (std::string("imported_u1.") + c.ext)).string());
      EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(result->path)), c.bytes);
      EXPECT_TRUE(find("imported_file_copied_to_documents"));
    } else {
      // An assertion that stops the test, because the next line dereferences the pointer.
      ASSERT_TRUE(find("picking_file_result_null"));
      // Zero bytes pick the reason "fileEmpty", and the other refused cases expect "fileTooLarge".
      EXPECT_EQ(find("picking_file_result_null")->parametersOrEmpty()["reason"], c.bytes ? "fileTooLarge" : "fileEmpty");
      EXPECT_EQ(errors, c.bytes ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    }
  }
}

TEST_F(FileImportTest, MediaDurationsPassUpToTheLimitAndAVideoWithoutSoundIsRefused) {
  // The bytes are no real audio; the length comes from the faked audioDuration port.
  fs::path audio = file("talk.m4a", 5000);
  // 21600 s are exactly 360 minutes and still pass; one second more is refused. That is why the
  // message below gives 360 minutes for both the file and the limit: 21601 s hold 360 whole
  // minutes.
  duration = std::chrono::seconds(21600);
  // Media files come back under their own path, where accepted documents come back as a copy.
  EXPECT_EQ(run(service()->validateMediaFile("m4a", "talk.m4a", audio.string(), l10n)), audio.string());
  duration = std::chrono::seconds(21601);
  EXPECT_FALSE(run(service()->validateMediaFile("m4a", "talk.m4a", audio.string(), l10n)));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Audio file is too long (360 minutes). Maximum allowed duration is 360 minutes. Please split the file into smaller parts.");
  EXPECT_TRUE(find("file_duration_exceeded"));

  errors.clear();
  fs::path video = file("clip.mp4", 5000);
  probe.result = VideoAudioProbeResult::noAudioDetected;
  EXPECT_FALSE(run(service()->validateMediaFile("mp4", "clip.mp4", video.string(), l10n)));
  EXPECT_EQ(errors, std::vector<std::string>{"We couldn't find any audio in this file. Please try with a different file."});
  probe = VideoAudioProbe{};  // unknown passes
  EXPECT_EQ(run(service()->validateMediaFile("mp4", "clip.mp4", video.string(), l10n)), video.string());

  // A complete file is stable after 300 ms; one that never gets bytes times out after 30 s.
  auto stable = run(waitForVideoFileStable(video.string()));
  // Existing files do not pass at once: the wait takes 300 ms of fake time even for one that is
  // already complete.
  EXPECT_EQ(stable.waitedMs, 300);
  EXPECT_FALSE(stable.grew);
  auto missing = run(waitForVideoFileStable((root / "nothing.mp4").string()));
  EXPECT_EQ(missing.result, VideoStabilityResult::timedOut);
  // The full 30000 ms pass on the fake clock, inside the 40 s that run allows.
  EXPECT_EQ(missing.waitedMs, 30000);
}

TEST_F(FileImportTest, AnyFilePickResolvesTheExtensionGuardsAndClassifiesEmptyResults) {
  // A name with a disallowed extension whose path ends in an allowed one takes the path's.
  EXPECT_EQ(FilePickerService::resolvePickedExtension(importExtensions(), "/d/x.PDF", {.name = "x.exe", .path = "/d/x.PDF"}), "pdf");
  // Neither the name nor the path has an allowed extension here, so the name's is kept; the
  // unsupported-file message further down can then name "exe".
  EXPECT_EQ(FilePickerService::resolvePickedExtension(importExtensions(), "/d/x", {.name = "x.exe", .path = "/d/x"}), "exe");
  // A dot with nothing after it counts as jpg, while a name without a dot and a format such as gif
  // give nothing.
  EXPECT_EQ(FilePickerService::imageExtension("/p/photo."), "jpg");
  EXPECT_EQ(FilePickerService::imageExtension("/p/photo.gif"), std::nullopt);
  EXPECT_EQ(FilePickerService::imageExtension("/p/photo"), std::nullopt);

  fs::path pdf = file("Report.PDF", 1000);
  nextPick = DevicePickedFile{.name = "Report.PDF", .path = pdf.string()};
  auto picked = run(service()->pickAnyFile(l10n));
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->kind, ImportFileKind::document);
  // The extension comes back in lower case, although the file is called "Report.PDF".
  EXPECT_EQ(picked->extension, "pdf");

  nextPick = DevicePickedFile{.name = "virus.exe", .path = file("virus.exe", 10).string()};
  EXPECT_FALSE(run(service()->pickAnyFile(l10n)));
  EXPECT_EQ(errors.back(), "Unsupported file type (exe). Please select an audio, video, document, or image file.");

  // A second pick while the first is open (less than 30 s) opens nothing.
  nextPick = std::nullopt;
  pickDelay = std::chrono::seconds(61);
  // Kept in a variable because lastPickFailed is asked of this same service at the end.
  auto first = service();
  auto slow = first->pickAnyFile(l10n);
  slow.ignore();
  // One second puts the second pick well inside the 30 s in which the guard holds.
  loop.elapse(std::chrono::seconds(1));
  const auto picks = pickedKinds.size();
  // Moves the clock by 1 s only. The default of 40 s would take the test past the 30 s of the
  // guard while the first pick is still open.
  EXPECT_FALSE(run(service()->pickAnyFile(l10n), std::chrono::seconds(1)));
  // The empty result alone would not prove that the guard worked, since the faked picker has
  // nothing to give either; the unchanged count does.
  EXPECT_EQ(pickedKinds.size(), picks);
  // Nothing after 61 s: a failure with its hint, not a cancellation.
  loop.elapse(std::chrono::seconds(61));
  // The clock has run 63 s by now, so the 61 s pick has answered with nothing. After so long a
  // wait that counts as a failure.
  EXPECT_TRUE(first->lastPickFailed());
  EXPECT_EQ(errors.back(),
            "We couldn't get that file. If it's stored in iCloud, download it to your device first, then try again.");
}

TEST_F(FileImportTest, AVideoPickFromTheLibraryIsMarkedWhileItsPickerIsOpen) {
  fs::path video = file("clip.mp4", 5000);
  nextPick = DevicePickedFile{.name = "clip.mp4", .path = video.string()};
  // Five seconds leave time to look at the stored marker while the picker is still open.
  pickDelay = std::chrono::seconds(5);
  auto picking = service()->pickVideoFromGallery(l10n);
  picking.ignore();
  loop.elapse(std::chrono::seconds(1));
  // Read 1 s into the pick: the marker must be in the store while the picker is open, not only
  // after it has returned.
  ASSERT_TRUE(prefs->getString("video_pick_in_flight_marker"));
  const auto marker = nlohmann::json::parse(*prefs->getString("video_pick_in_flight_marker"));
  EXPECT_EQ(marker["file_type"], "video");
  EXPECT_TRUE(tryParseIso8601(marker["invoked_at"].get<std::string>()));
  loop.elapse(std::chrono::seconds(10));
  ASSERT_TRUE(picking.isCompleted());
  EXPECT_EQ(picking.get(), video.string());
  // The marker must be gone after the pick; if it stayed, it would speak of a picker that is still
  // open.
  EXPECT_FALSE(prefs->containsKey("video_pick_in_flight_marker"));
  EXPECT_EQ(pickedKinds, std::vector<std::string>{"video"});
}

TEST_F(FileImportTest, AStuckLibraryPickerIsReportedOnceAfterNinetySecondsInTheForeground) {
  std::function<void(bool)> foreground;
  // Keeps the service's callback, so the test can play the app's moves to and from the foreground.
  // The function it returns empties the callback again, which shows at the end that the service
  // has stopped watching.
  ports.watchForeground = [&foreground](std::function<void(bool)> changed) {
    foreground = std::move(changed);
    return std::function<void()>([&foreground] { foreground = nullptr; });
  };
  auto stuck = [this] {
    return std::count_if(events.begin(), events.end(), [](const LoggingEvent& e) { return e.name() == "file_picker_stuck_detected"; });
  };
  fs::path video = file("clip.mp4", 5000);
  nextPick = DevicePickedFile{.name = "clip.mp4", .path = video.string()};
  // The picker answers 300 s after it opens. The steps before the first report take 252 s, so it
  // is still open then, and the last 100 s carry the clock past its answer.
  pickDelay = std::chrono::seconds(300);
  auto picking = service()->pickVideoFromGallery(l10n);
  picking.ignore();
  loop.elapse(std::chrono::seconds(1));
  ASSERT_TRUE(foreground);
  foreground(false);  // away: no watch runs
  loop.elapse(std::chrono::seconds(100));
  foreground(true);
  // These 60 s and the 80 s that follow make 140 s in the foreground. No report may come from
  // them, because the short absence between them starts the count again.
  loop.elapse(std::chrono::seconds(60));
  foreground(false);  // away and back again: the 90 s start anew
  foreground(true);
  loop.elapse(std::chrono::seconds(80));
  EXPECT_EQ(stuck(), 0);
  // 80 s and 11 s make 91 s without a break, just over the limit of 90.
  loop.elapse(std::chrono::seconds(11));
  ASSERT_EQ(stuck(), 1);
  EXPECT_EQ(find("file_picker_stuck_detected")->parametersOrEmpty()["detection_method"], "foreground_timeout");
  foreground(false);
  foreground(true);
  loop.elapse(std::chrono::seconds(100));  // reported once only; the picker then answers
  EXPECT_EQ(stuck(), 1);
  ASSERT_TRUE(picking.isCompleted());
  EXPECT_EQ(picking.get(), video.string());
  EXPECT_FALSE(foreground);  // the watch ended with the pick
}

TEST_F(FileImportTest, AVideoThatCannotBeHandedOverIsPickedThroughTheOtherPicker) {
  fs::path video = file("clip.mp4", 5000);
  // Names the kind of picker that throws. The port reads it by reference, so changing it halfway
  // turns the test from the library's failure to the files' failure.
  std::string failing = "video";
  std::optional<DevicePickedFile> fallbackAnswer = DevicePickedFile{.name = "clip.mp4", .path = video.string()};
  // Replaces the fixture's picker, so nextPick and pickDelay have no effect in this test. The kind
  // is still noted first, which lets the order of the pickers be checked.
  ports.pick = [&](std::string kind, std::vector<std::string>) -> Future<std::optional<DevicePickedFile>> {
    pickedKinds.push_back(kind);
    if (kind == failing)
      return Future<std::optional<DevicePickedFile>>::error(std::make_exception_ptr(
          ui::PlatformException(failing == "video" ? "invalid_image" : "PlatformException",
                                std::string("Cannot load representation of type com.apple.quicktime-movie"))));
    return Future<std::optional<DevicePickedFile>>::value(fallbackAnswer);
  };
  // The library's picker fails to load the video: the files' picker for videos is opened instead.
  EXPECT_EQ(run(service()->pickVideoFromGallery(l10n)), video.string());
  // The order matters: the library is tried first, and the files' picker opens only after it has
  // failed.
  EXPECT_EQ(pickedKinds, (std::vector<std::string>{"video", "file"}));
  ASSERT_TRUE(find("video_fallback_picker_invoked"));
  // The outcome of the second picker is logged too, and here it delivered the video.
  EXPECT_EQ(find("video_picker_fallback_attempted")->parametersOrEmpty()["fallback_success"], true);
  // The marker is removed on this way out as well, although the library's picker ended with an
  // exception.
  EXPECT_FALSE(prefs->containsKey("video_pick_in_flight_marker"));
  // Nothing from the files either: the message about loading the video.
  fallbackAnswer.reset();
  EXPECT_FALSE(run(service()->pickVideoFromGallery(l10n)));
  EXPECT_EQ(errors.back(),
            "We couldn't load this video. If it's stored in iCloud, open it in the Photos app first to download it, then "
            "try again. Otherwise, try converting it to MP4 or selecting a different video.");

  // The files cannot hand over a video: the library's picker delivers it as a media file.
  failing = "file";
  fallbackAnswer = DevicePickedFile{.name = "clip.mp4", .path = video.string()};
  // The two library picks above left four kinds in the list; cleared, it shows the order of this
  // pick alone.
  pickedKinds.clear();
  auto picked = run(service()->pickAnyFile(l10n));
  ASSERT_TRUE(picked);
  // The kind must be media although the user started from the picker for any file, because it
  // decides which processing the controller chooses.
  EXPECT_EQ(*picked, (PickedImportFile{ImportFileKind::media, video.string(), "mp4"}));
  EXPECT_EQ(pickedKinds, (std::vector<std::string>{"file", "video"}));
}

// ---- a picked document or photo becomes a note ----

class NoteActionsTest : public FileImportTest {
 protected:
  // Each call makes a new controller and a new picker service, while what they record gathers in
  // the fixture. Some optional ports, such as cameraAllowed and openSettings, stay unset, and the
  // controller then skips those steps.
  std::shared_ptr<NoteActionsController> controller() {
    NoteActionsPorts p;
    // The real picker service over the faked device, so these tests also pass through its checks
    // and its copying.
    p.picker = service();
    p.blockedMessage = [this] { return blocked; };
    p.logEvent = [this](const LoggingEvent& e) { events.push_back(e); };
    p.showError = [this](const std::string& m) { errors.push_back(m); };
    p.showSuccess = [this](const std::string& m) { successes.push_back(m); };
    // Puts the message and the note's id into one text, so a single comparison checks both.
    p.showWhileNoteIsMade = [this](const std::string& m, const std::string& noteId) { successes.push_back(m + " [until " + noteId + " is made]"); };
    p.consent = [this](std::string) {
      // Consent is granted each time; the count shows whether it was asked at all.
      ++consents;
      return Future<bool>::value(true);
    };
    p.signedInUserId = [] { return std::string("user1"); };
    p.createDocumentNote = [this](DocumentNoteRequest r) {
      requests.push_back(r);
      return Future<RepositoryResponse>::value(response);
    };
    p.uploadDocument = [this](std::string, std::string, std::string path, std::string noteId, std::string) {
      uploads.push_back(noteId + ":" + path);
      return Future<DocumentUploadOutcome>::value(uploadOutcome);
    };
    p.openNote = [this](const std::string& id) { opened.push_back(id); };
    // Records the trigger and the bare file name, as in "uploadSuccess:imported_u1.pdf". The root
    // folder's random name would otherwise have to be part of each expectation.
    p.deleteImportedCopy = [this](const std::string& path, const std::string& trigger, const std::optional<std::string>&) {
      deleted.push_back(trigger + ":" + fs::path(path).filename().string());
    };
    p.chooseImageSource = [this](std::function<void()>) { return Future<std::optional<ImageSource>>::value(source); };
    p.createMediaNote = [this](std::string path, std::optional<std::string> language, bool shared) {
      // A dash stands for no language and ":shared" marks a shared file, so "clip.mp4:-" is a
      // picked video whose language was left open.
      mediaNotes.push_back(fs::path(path).filename().string() + ":" + language.value_or("-") + (shared ? ":shared" : ""));
      return Future<std::optional<std::string>>::value(std::optional<std::string>("m1"));
    };
    p.languagePickerEnabled = [this] { return languageFlag; };
    p.askImportLanguage = [this] { return Future<std::optional<std::string>>::value(languageAnswer); };
    // Opening and closing go into one list, so their order can be checked as well as their number.
    p.showProcessingDialog = [this] {
      dialogs.push_back("shown");
      return std::function<void()>([this] { dialogs.push_back("closed"); });
    };
    return std::make_shared<NoteActionsController>(p);
  }

  // Empty lets the import go on; a text blocks it and is the message that the user gets.
  std::optional<std::string> blocked;
  RepositoryResponse response{.success = true, .noteId = "n1"};
  DocumentUploadOutcome uploadOutcome = DocumentUploadOutcome::success;
  std::optional<ImageSource> source = ImageSource::gallery;
  std::vector<DocumentNoteRequest> requests;
  std::vector<std::string> uploads, opened, deleted, successes, mediaNotes;
  bool languageFlag = false;
  int consents = 0;
  // Empty plays a language question that was closed without an answer.
  std::optional<std::string> languageAnswer;
  std::vector<std::string> dialogs;
};

TEST_F(NoteActionsTest, ADocumentOpensItsNoteIsUploadedAndItsCopyKeptWhileAPendingNoteNeedsIt) {
  nextPick = DevicePickedFile{.name = "minutes.pdf", .path = file("minutes.pdf", 2000).string()};
  // The temporary controller lives to the end of this statement, and so through the whole time in
  // which run moves the clock, the upload included.
  run(controller()->handleDocumentFileUpload(l10n));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].contentType, "application/pdf");
  // The request carries the name of the stable copy and not "minutes.pdf", because the controller
  // takes the name from the path it is given.
  EXPECT_EQ(requests[0].fileName, "imported_u1.pdf");
  EXPECT_EQ(opened, std::vector<std::string>{"n1"});
  EXPECT_EQ(uploads, std::vector<std::string>{"n1:" + (docs / "imported_u1.pdf").string()});
  EXPECT_EQ(deleted, std::vector<std::string>{"uploadSuccess:imported_u1.pdf"});

  // A refusal that is kept as a pending note keeps the copy it points at; a limit refusal (not
  // kept) deletes it.
  deleted.clear();
  // The code "internal" is no limit error, so the controller leaves the copy for the pending note;
  // "daily_limit" below is one and has it deleted.
  response = RepositoryResponse{.success = false, .error = "server down", .errorCode = "internal"};
  run(controller()->handleDocumentFileUpload(l10n));
  EXPECT_TRUE(deleted.empty());
  response = RepositoryResponse{.success = false, .error = "limit", .errorCode = "daily_limit"};
  run(controller()->handleDocumentFileUpload(l10n));
  EXPECT_EQ(deleted, std::vector<std::string>{"noteCreationFailed:imported_u1.pdf"});
}

TEST_F(NoteActionsTest, ASharedDocumentAsksNoConsentAgainAndTellsAFailedUpload) {
  struct Case {
    DocumentUploadOutcome outcome;
    std::vector<std::string> errors, deleted;
  };
  const std::string failed = "Couldn't upload your file. Open the note to retry.";
  // Only a success deletes the file, and only the two real failures are told. A cancelled upload
  // does neither.
  const std::vector<Case> cases{
      {DocumentUploadOutcome::success, {}, {"uploadSuccess:shared_a.pdf"}},
      {DocumentUploadOutcome::cancelled, {}, {}},
      {DocumentUploadOutcome::fileTooLarge, {failed}, {}},
      {DocumentUploadOutcome::failed, {failed}, {}},
  };
  for (const auto& c : cases) {
    errors.clear();
    deleted.clear();
    events.clear();
    uploadOutcome = c.outcome;
    auto actions = controller();
    EXPECT_EQ(run(actions->importSharedFile(l10n, file("shared_a.pdf", 2000).string(), false)), std::optional<std::string>("n1"));
    // The outcome's number is printed on a mismatch, since the cases carry no name of their own.
    EXPECT_EQ(errors, c.errors) << static_cast<int>(c.outcome);
    // The deleted file bears its shared name, because importSharedFile hands the path on without
    // making a copy.
    EXPECT_EQ(deleted, c.deleted) << static_cast<int>(c.outcome);
    EXPECT_EQ(consents, 0);  // the share intake asked it
    EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](const LoggingEvent& e) { return e.name() == "import_press"; }));
  }
}

TEST_F(NoteActionsTest, AMediaFileAsksItsLanguageOnlyWhileTheFlagIsOn) {
  fs::path video = file("clip.mp4", 4000);
  nextPick = DevicePickedFile{.name = "clip.mp4", .path = video.string()};
  run(controller()->handleFileImport(l10n, "video"));
  // With the flag off the question is not asked, so no language is passed and no event about one
  // is logged.
  EXPECT_EQ(mediaNotes, std::vector<std::string>{"clip.mp4:-"});
  EXPECT_FALSE(find("import_language_resolved"));
  EXPECT_EQ(opened, std::vector<std::string>{"m1"});

  // The answer is still empty at this point, so the next import plays a question that is closed
  // unanswered: the event says "auto" with dismissed true.
  languageFlag = true;
  run(controller()->handleFileImport(l10n, "video"));
  ASSERT_TRUE(find("import_language_resolved"));
  const auto& dismissed = find("import_language_resolved")->parametersOrEmpty();
  EXPECT_EQ(dismissed["type"], "video");
  EXPECT_EQ(dismissed["language"], "auto");
  EXPECT_EQ(dismissed["dismissed"], true);
  languageAnswer = "de";
  run(controller()->handleFileImport(l10n, "video"));
  // A chosen language reaches the creation of the note unchanged.
  EXPECT_EQ(mediaNotes.back(), "clip.mp4:de");

  // A shared file asks nothing, its language is detected, and no processing dialog stands over
  // the share's importing banner.
  events.clear();
  // The picks above have shown dialogs and opened notes, so without clearing the checks for the
  // shared file would see their entries.
  dialogs.clear();
  opened.clear();
  EXPECT_EQ(run(controller()->importSharedFile(l10n, file("shared_a.wav", 2000).string(), true)), std::optional<std::string>("m1"));
  EXPECT_EQ(mediaNotes.back(), "shared_a.wav:-:shared");
  EXPECT_FALSE(find("import_language_resolved"));
  EXPECT_TRUE(dialogs.empty());
  // The count was not reset: three picks asked once each, and the shared file added nothing.
  EXPECT_EQ(consents, 3);  // only the three picks asked
  EXPECT_EQ(opened, std::vector<std::string>{"m1"});
}

TEST_F(NoteActionsTest, APickLongerThanASecondShowsTheProcessingDialogUntilItReturns) {
  // A library video that takes 3 s: the dialog after 1 s, closed by the pick's return; then the
  // note's own dialog while it is made.
  fs::path video = file("clip.mp4", 4000);
  nextPick = DevicePickedFile{.name = "clip.mp4", .path = video.string()};
  pickDelay = std::chrono::seconds(3);
  // The temporary controller is dropped at the end of this line. The pointer held by the coroutine
  // keeps it for the rest of the import.
  auto importing = controller()->handleMediaFileUpload(l10n, MediaSource::gallery);
  importing.ignore();
  // At 1.5 s the timer has fired and the pick, which needs 3 s, is still open.
  loop.elapse(std::chrono::milliseconds(1500));
  EXPECT_EQ(dialogs, std::vector<std::string>{"shown"});
  loop.elapse(std::chrono::seconds(40));
  ASSERT_TRUE(importing.isCompleted());
  // The first pair belongs to the slow pick and the second to the making of the note, which shows
  // its dialog even though the faked creation answers at once.
  EXPECT_EQ(dialogs, (std::vector<std::string>{"shown", "closed", "shown", "closed"}));
  EXPECT_EQ(opened, std::vector<std::string>{"m1"});

  // A cancel within the second shows none.
  dialogs.clear();
  nextPick.reset();
  // The pick ends at 0.5 s and run then moves the clock past the full second, so the timer does
  // fire and must find the dialog dismissed.
  pickDelay = std::chrono::milliseconds(500);
  run(controller()->handleMediaFileUpload(l10n, MediaSource::files));
  EXPECT_TRUE(dialogs.empty());
  // An empty pick after so short a wait is logged as a dismissal and not as a failure.
  EXPECT_TRUE(find("import_option_dismissed"));
}

TEST_F(NoteActionsTest, ABlockedPreCheckOpensNoPickerAndAPhotoIsCheckedBeforeItsNote) {
  blocked = "Daily note limit (20) reached — you can create more notes tomorrow.";
  run(controller()->handleFileImport(l10n, "audio"));
  // The check comes before the picker, so a blocked user is not asked to choose a file first.
  EXPECT_TRUE(pickedKinds.empty());
  EXPECT_EQ(errors, std::vector<std::string>{*blocked});
  ASSERT_TRUE(find("create_note_daily_limited"));
  EXPECT_EQ(find("create_note_daily_limited")->parametersOrEmpty()["source"], "client_pre_check");

  blocked.reset();
  errors.clear();
  // 25 MiB against a limit of 20: refused before a note is requested, as the empty list of
  // requests shows.
  nextPick = DevicePickedFile{.name = "board.png", .path = file("board.png", 25 * MiB).string()};
  run(controller()->handleImageSelection(l10n, nullptr));
  EXPECT_EQ(errors, std::vector<std::string>{"Image file is too large. Please select an image smaller than 20MB."});
  EXPECT_TRUE(requests.empty());

  // The pick's name and the file's differ here; the content type expected below can be told from
  // the path's own ending.
  nextPick = DevicePickedFile{.name = "board.png", .path = file("small.png", 3000).string()};
  run(controller()->handleImageSelection(l10n, nullptr));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].contentType, "image/png");
  EXPECT_EQ(pickedKinds.back(), "photo");
  // The banner goes once the note it speaks of is finished.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(successes, std::vector<std::string>{"Image uploaded successfully! Your note is being processed. [until " + opened[0] + " is made]"});
  // The photo is the user's own file: never deleted.
  EXPECT_TRUE(deleted.empty());
}

// ---- the import sheet and the text-note sheet ----

class ImportSheetsTest : public ::testing::Test {
 protected:
  // Shows a page with a navigator and then connects the host to it, so sheets really open and
  // close in the widget tree, while notes, dialogs and events are only recorded.
  void SetUp() override {
    auto navigator = ui::Navigator({.initialRoute = [this] {
      return std::make_shared<ui::PageRoute>([this](ui::BuildContext& c) {
        // The page's context is stored while it is built, which pumpWidget brings about before a
        // test can call a host function that uses it.
        screen = &c;
        return ui::Text("screen");
      });
    }});
    tester.pumpWidget(ui::Theme(AppTheme::lightTheme().themeData(), ThemeProvider(AppTheme::lightTheme(), navigator)));
    // The host works with std::any: a sheet's bool is wrapped, and one closed without a result
    // gives an empty any. The one flag governs both the tap outside and the drag.
    host->showSheet = [this](std::function<ui::WidgetPtr(ui::BuildContext&)> builder, bool dismissible) {
      return ui::showModalBottomSheet<bool>(*screen, std::move(builder), {.isDismissible = dismissible, .enableDrag = dismissible})
          .then([](const std::optional<bool>& r) { return r ? std::any(*r) : std::any(); });
    };
    host->pop = [this](std::any r) { ui::Navigator::of(*screen).pop(std::move(r)); };
    host->canPop = [this] { return ui::Navigator::of(*screen).canPop(); };
    host->showDialog = [this](GenericDialogRequest r) {
      dialogs.push_back(r.title);
      return Future<std::optional<bool>>::value(dialogAnswer);
    };
    // An event without a type leaves a blank at the end of its text, so a search for such an event
    // must include that blank.
    host->logEvent = [this](const LoggingEvent& e) { events.push_back(e.name() + " " + e.parametersOrEmpty().value("type", "")); };
    host->blockedMessage = [this] { return blocked; };
    host->consent = [](std::string) { return Future<bool>::value(true); };
    host->createTextNote = [this](TextNoteRequest r) {
      sent.push_back(r.content);
      return Future<RepositoryResponse>::value(RepositoryResponse{.success = true, .noteId = "t1"});
    };
    host->openNote = [this](const std::string& id) { opened.push_back(id); };
    host->showError = [](const std::string&) {};
    host->l10n = [] { return std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(LocaleTag("en"))); };
  }

  ui::WidgetTester tester;
  ui::BuildContext* screen = nullptr;
  std::shared_ptr<ImportHost> host = std::make_shared<ImportHost>();
  std::optional<std::string> blocked;
  std::optional<bool> dialogAnswer;
  std::vector<std::string> dialogs, events, sent, opened;
};

TEST_F(ImportSheetsTest, TheTrimmedTextIsSentAndABlockedPreCheckKeepsTheSheetWithItsText) {
  auto closed = showTextNoteBottomSheet(host);
  tester.pumpAndSettle();
  const auto field = ui::find::byKey(ui::ValueKey("text-note-field"));
  // The blanks at both ends must be gone when the text is sent, and the line break inside must
  // stay.
  tester.enterText(field, "  Plan the harvest.\nBring baskets.  ");
  tester.pump();

  // Blocked: the limit dialog, then the sheet stays with the text, nothing is sent.
  blocked = "You've reached your note creation limit. Please try again later.";
  tester.tap(ui::find::byKey(ui::ValueKey("text-note-summarize")));
  tester.pumpAndSettle();
  EXPECT_EQ(dialogs, std::vector<std::string>{"Note Limit Reached"});
  EXPECT_TRUE(sent.empty());
  // The sheet's future is still open, so the sheet has not been closed behind the limit dialog.
  EXPECT_FALSE(closed.isCompleted());
  EXPECT_TRUE(tester.any(ui::find::byKey(ui::ValueKey("text-note-field"))));

  blocked.reset();
  // Tapped again without entering the text anew, so what is sent must be the text that the sheet
  // kept.
  tester.tap(ui::find::byKey(ui::ValueKey("text-note-summarize")));
  tester.pumpAndSettle();
  EXPECT_EQ(sent, std::vector<std::string>{"Plan the harvest.\nBring baskets."});
  EXPECT_EQ(opened, std::vector<std::string>{"t1"});
  ASSERT_TRUE(closed.isCompleted());
  EXPECT_FALSE(closed.get());
  // Closing the sheet by sending the text must not be logged as a dismissal.
  EXPECT_EQ(std::count(events.begin(), events.end(), "import_option_dismissed text"), 0);
}

// The rows of the import sheet by the landing page and the flags, top to bottom.
TEST_F(ImportSheetsTest, TheImportSheetListsItsRowsByLandingPageAndFlags) {
  struct Case {
    const char* name;
    bool meetingNotes, transcribeVideo, podcasts, adhoc;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases{
      {"plain", false, false, true, true,
       {"Upload Audio", "Upload Video", "Document & Text", "Podcast Episode", "Image", "Online Meeting"}},
      {"meeting notes", true, false, true, true,
       {"Online Meeting", "Upload Audio", "Upload Video", "Document & Text", "Podcast Episode", "Image"}},
      {"video transcription, no podcasts, no bot", false, true, false, false,
       {"Record", "Upload Audio", "Document & Text", "Image"}},
  };
  // The labels to look for. Their order here does not matter, as the rows found are sorted by
  // their place in the tree.
  const std::vector<std::string> all{"Online Meeting", "Record", "Upload Audio", "Upload Video", "Document & Text",
                                     "Podcast Episode", "Image"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The host's functions refer to this case, so the sheet has to be closed before the loop goes
    // on to the next one.
    host->isMeetingNotesCpp = [&c] { return c.meetingNotes; };
    host->isTranscribeVideoCpp = [&c] { return c.transcribeVideo; };
    // Flags other than the two in the table are on, so they hide no row.
    host->flag = [&c](const std::string& key) { return key == "podcasts_enabled" ? c.podcasts : key == "adhoc_meeting_bot_store" ? c.adhoc : true; };
    showImportNoteBottomSheet(host);
    tester.pumpAndSettle();
    const std::string tree = tester.renderTree();
    std::vector<std::pair<std::size_t, std::string>> shown;
    for (const auto& row : all) {
      // The quotes belong to the search, so a label is matched only as a whole text and not as a
      // part of a longer one.
      const auto first = tree.find("\"" + row + "\"");
      if (first == std::string::npos) continue;
      EXPECT_EQ(tree.find("\"" + row + "\"", first + 1), std::string::npos) << row << " shown twice";
      shown.emplace_back(first, row);
    }
    // Pairs sort by position first, which gives the order in which the rows stand in the printed
    // tree.
    std::sort(shown.begin(), shown.end());
    std::vector<std::string> order;
    for (const auto& [at, row] : shown) order.push_back(row);
    EXPECT_EQ(order, c.rows);
    // A plain close logs "home_import_closed"; the rows close the sheet with a result and do not.
    ui::Navigator::of(*screen).pop();
    tester.pumpAndSettle();
  }
  // One plain close for each of the three cases. The blank at the end is there because the event
  // has no type.
  EXPECT_EQ(std::count(events.begin(), events.end(), "home_import_closed "), 3);
}

// The image source sheet: the grab bar above its header and the two sources; closed without a
// choice it answers none.
TEST_F(ImportSheetsTest, TheImageSourceSheetHasItsGrabBarAboveTheTwoSources) {
  auto chosen = showImageSourceSheet(host, {});
  tester.pumpAndSettle();
  const auto handles = tester.matches(ui::find::byKey(ui::ValueKey("image-source-handle")));
  // Has to stop the test on a mismatch, since the next line takes the front of the list.
  ASSERT_EQ(handles.size(), 1u);
  // The cast is unchecked and relies on the key sitting on a Container; moving the key to another
  // kind of widget means changing this line as well.
  const auto& bar = static_cast<const ui::Container&>(*handles.front()->widgetPtr()).args;
  EXPECT_EQ(bar.width, 36);
  EXPECT_EQ(bar.height, 5);
  EXPECT_EQ(bar.decoration->color, AppThemeColorScheme::light().textSecondary.withOpacity(0.3));
  EXPECT_TRUE(tester.any(ui::find::text("Choose from your photo library")));
  EXPECT_TRUE(tester.any(ui::find::text("Take a new photo")));

  ui::Navigator::of(*screen).pop();
  tester.pumpAndSettle();
  ASSERT_TRUE(chosen.isCompleted());
  // The future completes with an empty choice, which handleImageSelection logs as a dismissal.
  EXPECT_FALSE(chosen.get().has_value());
}

}  // namespace
}  // namespace tess::app
