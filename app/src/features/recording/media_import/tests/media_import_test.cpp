// The import of a picked file on a fake clock, with the host's extractor channel faked: what gets
// copied, extracted, created, uploaded and deleted, and what the user is shown.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "tess/app/features/recording/media_import/media_import.hpp"
#include "tess/app/features/recording/upload/upload_environment.hpp"
#include "tess/app/features/recording/upload/upload_limits.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Only the size matters to these tests, never the content. An existing file is truncated first, so
// it ends up with exactly n bytes.
void writeBytes(const fs::path& p, std::int64_t n) {
  std::ofstream out(p, std::ios::binary);
  out << std::string(static_cast<std::size_t>(n), 'x');
}

// An analytics event as the import reported it, kept in order of arrival.
struct Event {
  std::string name;
  nlohmann::ordered_json params;
};

// One answer of the fake extractor: a failure text, or a written track of `bytes` covering
// `coverage` percent of a 100 s source.
struct ExtractStep {
  // When set, the fake throws before it writes a track, so the two fields below play no part. A
  // step written as {} succeeds with 1000 bytes at full coverage.
  std::optional<std::string> failure;
  double coverage = 100;
  std::int64_t bytes = 1000;
};

// Sets up an importer whose surroundings are all fakes. The callbacks capture the fixture and read
// its fields when they are called, so a test steers the next import by changing a field and
// afterwards checks what the fakes recorded. Only the files are real, in a temporary folder of the
// test's own.
class MediaImportTest : public ::testing::Test {
 protected:
  MediaImportTest() {
    std::random_device rd;
    // Random numbers in the name keep test processes running at the same time out of each other's
    // folders.
    root = fs::temp_directory_path() / ("tess_media_import_" + std::to_string(rd()) + std::to_string(rd()));
    // The import treats these two folders differently: a file in the documents is used where it
    // is, while one from outside is copied in first.
    docs = root / "Documents";
    picked = root / "picked";
    fs::create_directories(docs);
    fs::create_directories(picked);
    env->files = std::make_shared<RecordingFiles>(docs);
    env->events = [this](const std::string& name, const nlohmann::ordered_json& p) { events.push_back({name, p}); };
    env->reportError = [this](std::exception_ptr, const std::string& context) { reports.push_back(context); };
    // Returned afresh at each call, so a limit changed in the middle of a test holds for the next
    // import.
    env->flags = [this] { return flags; };
    messenger.setMockMethodCallHandler("com.velmoro/audio_extractor", [this](const std::string& method, const json& args) -> json {
      if (method == "extractAudio") {
        // Recorded before the step is played, so failed attempts count too.
        extractCalls.push_back({args, loop.now()});
        // Each call takes one step; once the script has run dry, extraction succeeds with a full
        // track.
        ExtractStep step = script.empty() ? ExtractStep{} : script.front();
        if (!script.empty()) script.pop_front();
        if (step.failure) throw ui::PlatformException("EXTRACTION_FAILED", *step.failure);
        writeBytes(args["outputPath"].get<std::string>(), step.bytes);
        // Kept for the probe, which arrives as a separate call after the extraction and has to
        // describe the track just written.
        lastCoverage = step.coverage;
        return args["outputPath"];
      }
      // Any method other than extractAudio is answered as the probe.
      if (probeFails) throw ui::PlatformException("PROBE_FAILED", "unreadable");
      // With a source of 100 s, percent and seconds are the same number: a coverage of 85 is
      // reported as 85 s of output.
      return json{{"sourceDurationSecs", 100.0}, {"outputDurationSecs", lastCoverage}};
    });
    ports.createAudioNoteFromFile = [this](UploadNoteRequest r) -> Future<std::optional<std::string>> {
      noteRequests.push_back(r);
      // The switches have an order: the note limit wins over createFails, and both win over
      // createNote. The request is already recorded, so a refused one shows up in noteRequests as
      // well.
      if (noteLimit) throw NoteLimitReachedException("resource-exhausted");
      if (createFails) throw std::runtime_error("permission-denied");
      return Future<std::optional<std::string>>::value(createNote ? std::optional<std::string>("note1") : std::nullopt);
    };
    ports.tryUploadAudioFile = [this](std::string path, std::string, std::string, UploadOptions o) -> Future<UploadResult> {
      uploads.push_back({path, o.uploadSource, o.recordingSessionId.value_or(""), loop.now()});
      // Thrown after the attempt is recorded, and without using up a scripted result.
      if (uploadThrows) throw std::runtime_error("storage unreachable");
      // An empty script means success, so a test scripts only the results it cares about.
      UploadResult r = uploadScript.empty() ? UploadResult::success : uploadScript.front();
      if (!uploadScript.empty()) uploadScript.pop_front();
      return Future<UploadResult>::value(r);
    };
    ports.currentFolderId = [] { return std::optional<std::string>("folder7"); };
    ports.signedInUserId = [this] { return user; };
    // A key the test has not set gives the importer's own default, so tests without flags run on
    // the defaults.
    ports.flag = [this](const std::string& key, bool def) { return flagValues.count(key) ? flagValues[key] : def; };
    ports.showError = [this](const std::string& m) { banners.push_back(m); };
    // 120.9 s, chosen to tell truncation from rounding: the note must get 120, not 121.
    ports.audioDuration = [](const std::string&) { return Future<std::optional<Duration>>::value(std::chrono::milliseconds(120900)); };
    // Numbered ids make names predictable, but they depend on the order of the requests. A copied
    // file takes uuid-1 and its import session uuid-2; with nothing to copy, the session takes
    // uuid-1.
    ports.newUuid = [this] { return "uuid-" + std::to_string(++uuids); };
  }
  ~MediaImportTest() override {
    std::error_code ec;
    // The overload with an error code reports a failed removal there instead of throwing out of
    // the destructor.
    fs::remove_all(root, ec);
  }

  // Each import gets a new importer, so nothing kept inside one reaches the next; what carries
  // over lies in the fixture and on disk.
  std::shared_ptr<MediaImport> importer() {
    return std::make_shared<MediaImport>(env, std::make_shared<AudioExtractorService>(&messenger), ports);
  }
  // Runs an import to its end, the background upload included.
  std::optional<std::string> runImport(const fs::path& file, std::exception_ptr* thrown = nullptr, bool shared = false) {
    // Held in a local so that the importer outlives the clock steps below and lastBackgroundUpload
    // can be read.
    auto imp = importer();
    auto f = imp->createAndUploadMediaFile(l10n, file.string(), std::optional<std::string>("de"), shared);
    f.ignore();
    // Nothing moves until the clock is advanced. One second is enough for the 250 ms pause before
    // a second extraction.
    loop.elapse(std::chrono::seconds(1));
    // Ten more seconds take in the upload's retry after 5 s and the clean-up that follows it.
    if (imp->lastBackgroundUpload) loop.elapse(std::chrono::seconds(10));
    EXPECT_TRUE(f.isCompleted());
    if (f.hasError()) {
      // Without this pointer a thrown failure and a plain "no note" both come back as nullopt, so
      // a test that must tell them apart has to pass it.
      if (thrown) *thrown = f.errorOrNull();
      return std::nullopt;
    }
    return f.get();
  }
  std::vector<std::string> docsFiles() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(docs)) out.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare against a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }
  int count(const std::string& name) const {
    return int(std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.name == name; }));
  }
  // The first event of that name, or null. Tests that import in a loop clear the events per row,
  // as otherwise an earlier row's event would be found. The pointer goes stale when events grows
  // or is cleared.
  const Event* find(const std::string& name) const {
    for (const auto& e : events)
      if (e.name == name) return &e;
    return nullptr;
  }

  // Declared first, so it is built before the other members and destroyed after them.
  FakeEventLoop loop;
  fs::path root, docs, picked;
  std::shared_ptr<UploadEnvironment> env = std::make_shared<UploadEnvironment>();
  UploadFlagValues flags;
  ui::FakeMessenger messenger;
  std::deque<ExtractStep> script;
  double lastCoverage = 100;
  bool probeFails = false;
  struct ExtractCall {
    json args;
    // Time on the fake clock, from which the tests work out the gap between two attempts.
    TimePoint at;
  };
  std::vector<ExtractCall> extractCalls;
  MediaImportPorts ports;
  std::vector<UploadNoteRequest> noteRequests;
  bool createNote = true, noteLimit = false, createFails = false, uploadThrows = false;
  struct Upload {
    std::string path, source, session;
    TimePoint at;
  };
  std::vector<Upload> uploads;
  std::deque<UploadResult> uploadScript;
  std::string user = "u1";
  std::map<std::string, bool> flagValues;
  std::vector<std::string> banners, reports;
  // Not reset between imports, so fixed ids can be expected only from a test's first import.
  int uuids = 0;
  std::vector<Event> events;
  std::shared_ptr<const AppLocalizations> l10n = lookupAppLocalizations(LocaleTag("en"));
};

TEST_F(MediaImportTest, AudioFromOutsideTheDocumentsIsCopiedUploadedAndTheCopyDeleted) {
  writeBytes(picked / "talk.mp3", 5000);
  ASSERT_EQ(runImport(picked / "talk.mp3"), "note1");
  ASSERT_EQ(noteRequests.size(), 1u);
  const UploadNoteRequest& r = noteRequests[0];
  // The copy is named after the first id and keeps the extension of the picked file.
  EXPECT_EQ(r.localPath, (docs / "imported_uuid-1.mp3").string());
  EXPECT_EQ(r.durationSeconds, 120);
  EXPECT_EQ(r.folderId, "folder7");
  EXPECT_EQ(r.folderSource, "auto_audio_import");
  EXPECT_EQ(r.outputLanguageCode, "de");
  // The one language handed to the import serves both as output language and as speech language.
  EXPECT_EQ(r.sttLanguage, "de");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].path, r.localPath);
  EXPECT_EQ(uploads[0].source, "fresh");
  EXPECT_EQ(uploads[0].session, "uuid-2");  // the import session id
  // Audio goes straight to the upload without the host's extractor being asked.
  EXPECT_TRUE(extractCalls.empty());
  // The copy is gone after the upload; the picked file is left alone.
  EXPECT_TRUE(docsFiles().empty());
  EXPECT_TRUE(fs::exists(picked / "talk.mp3"));
  EXPECT_EQ(find("imported_file_copied_to_documents")->params["file_size"], 5000);
  EXPECT_EQ(find("create_button_pressed")->params["type"], "audio");
  EXPECT_EQ(find("imported_file_cleaned")->params["upload_result"], "success");
}

TEST_F(MediaImportTest, AVideoBecomesItsExtractedAudioWhichIsDeletedAfterTheUpload) {
  // Already in the documents, so no copy is made and the first id goes to the import session, as
  // checked below.
  writeBytes(docs / "clip.mp4", 4 * 1048576);
  ASSERT_EQ(runImport(docs / "clip.mp4"), "note1");
  ASSERT_EQ(extractCalls.size(), 1u);
  const std::string out = extractCalls[0].args["outputPath"];
  EXPECT_EQ(extractCalls[0].args["inputPath"], (docs / "clip.mp4").string());
  // No flag is set here, so this shows the default.
  EXPECT_EQ(extractCalls[0].args["useBackgroundTask"], true);
  EXPECT_TRUE(fs::path(out).filename().string().starts_with("extracted_audio_"));
  EXPECT_EQ(fs::path(out).extension(), ".m4a");
  EXPECT_EQ(noteRequests.at(0).localPath, out);
  EXPECT_EQ(uploads.at(0).path, out);
  // The extracted track was the import's own and is gone; the video is the user's and stays.
  EXPECT_EQ(docsFiles(), std::vector<std::string>{"clip.mp4"});
  EXPECT_EQ(find("create_button_pressed")->params["type"], "video");
  const Event* ok = find("audio_extraction_succeeded");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->params["probe_ok"], true);
  // A megabyte is 1048576 bytes here, so 4 * 1048576 gives exactly 4.0.
  EXPECT_EQ(ok->params["input_size_mb"], 4.0);
  EXPECT_EQ(ok->params["import_session_id"], "uuid-1");
  // Full coverage is not worth an event; the next test shows where the logging starts.
  EXPECT_EQ(count("audio_extraction_duration_check"), 0);
}

// Coverage of the extracted track: accepted, logged, rejected and retried once after 250 ms.
TEST_F(MediaImportTest, CoverageThresholdsAndTheRetryOfATruncatedTrack) {
  struct Case {
    std::vector<ExtractStep> steps;
    bool probeFails;
    bool accepted;
    int durationChecks, rejections;
    // Empty where extraction is refused, since there is no success event to look at.
    std::optional<bool> probeOk;
  };
  // By row: 95% is accepted but logged, 99% is accepted silently. 85% is logged and rejected, so
  // 85 then 100 gives one check and one rejection, and 85 twice gives two of each and no note. In
  // the last row the probe fails, so the 10% is never learned: the track is accepted with probe_ok
  // false.
  for (const Case& c : std::vector<Case>{
           {{{std::nullopt, 95}}, false, true, 1, 0, true},
           {{{std::nullopt, 99}}, false, true, 0, 0, true},
           {{{std::nullopt, 85}, {std::nullopt, 100}}, false, true, 1, 1, true},
           {{{std::nullopt, 85}, {std::nullopt, 85}}, false, false, 2, 2, std::nullopt},
           {{{std::nullopt, 10}}, true, true, 0, 0, false},
       }) {
    SCOPED_TRACE(::testing::Message() << c.steps.size() << " steps, first " << c.steps[0].coverage);
    // The rows share one fixture, so what the fakes recorded is cleared before each.
    events.clear(), extractCalls.clear(), noteRequests.clear(), banners.clear(), uploads.clear();
    script.assign(c.steps.begin(), c.steps.end());
    probeFails = c.probeFails;
    writeBytes(docs / "v.mov", 2000);
    auto id = runImport(docs / "v.mov");
    EXPECT_EQ(id.has_value(), c.accepted);
    EXPECT_EQ(count("audio_extraction_duration_check"), c.durationChecks);
    EXPECT_EQ(count("audio_extraction_truncation_rejected"), c.rejections);
    // As many calls as steps: an accepted track is not extracted again, and a second short one
    // brings no third try.
    ASSERT_EQ(extractCalls.size(), c.steps.size());
    if (c.steps.size() == 2) {
      EXPECT_EQ(extractCalls[1].at - extractCalls[0].at, std::chrono::milliseconds(250));
    }
    if (c.probeOk) {
      EXPECT_EQ(find("audio_extraction_succeeded")->params["probe_ok"], *c.probeOk);
    }
    // A track found too short twice ends the import. It does not fall back to uploading the video,
    // unlike the host failures in the next test.
    if (!c.accepted) {
      EXPECT_TRUE(noteRequests.empty());
      EXPECT_EQ(banners, std::vector<std::string>{l10n->general_error_videoAudioIncomplete()});
      EXPECT_EQ(find("audio_extraction_failed")->params["error"],
                "AudioExtractionTruncatedException: extracted 85.0s of 100.0s source audio (85.0% coverage)");
    }
    // Every rejected or uploaded track is gone; the video stays.
    EXPECT_EQ(docsFiles(), std::vector<std::string>{"v.mov"});
  }
}

// Failures of the host other than a short track: the video itself is uploaded, or retried once
// after an interruption.
TEST_F(MediaImportTest, ExtractionFailuresFallBackToTheVideo) {
  struct Case {
    std::vector<ExtractStep> steps;
    // False means that the path of the video itself is returned.
    bool givesExtracted;
    std::vector<std::string> expectedEvents;  // failure events in order
  };
  // A video without an audio track is an ordinary case and reports nothing; an unknown failure is
  // reported once and not retried. An interruption gets one more try. If that fails too, the
  // retry's failure is reported, and audio_extraction_failed follows unless the second answer was
  // the missing audio track, as in the last row.
  for (const Case& c : std::vector<Case>{
           {{{"No audio track found"}}, false, {}},
           {{{"codec exploded"}}, false, {"audio_extraction_failed"}},
           {{{"Operation Interrupted"}, {}}, true, {"audio_extraction_interrupted_retry_attempted"}},
           {{{"Operation Interrupted"}, {"Operation Interrupted"}},
            false,
            {"audio_extraction_interrupted_retry_attempted", "audio_extraction_interrupted_retry_failed", "audio_extraction_failed"}},
           {{{"Operation Interrupted"}, {"No audio track found"}},
            false,
            {"audio_extraction_interrupted_retry_attempted", "audio_extraction_interrupted_retry_failed"}},
       }) {
    SCOPED_TRACE(*c.steps[0].failure + " x" + std::to_string(c.steps.size()));
    events.clear(), extractCalls.clear();
    script.assign(c.steps.begin(), c.steps.end());
    writeBytes(docs / "v.mp4", 3000);
    // The test drops its handle to the importer at the end of this statement, while a retry may
    // still be ahead on the clock; the future has to complete all the same.
    auto f = importer()->tryExtractAudioFromVideo((docs / "v.mp4").string(), "s1");
    loop.elapse(std::chrono::seconds(1));
    ASSERT_TRUE(f.isCompleted());
    // Even a failed extraction ends in a usable path, not in an error.
    ASSERT_FALSE(f.hasError()) << exceptionMessage(f.errorOrNull());
    EXPECT_EQ(f.get() != (docs / "v.mp4").string(), c.givesExtracted);
    std::vector<std::string> failures;
    // Keeps just the failure events, so that others, such as the success event, do not disturb the
    // comparison.
    for (const auto& e : events)
      if (e.name.find("interrupted") != std::string::npos || e.name == "audio_extraction_failed") failures.push_back(e.name);
    EXPECT_EQ(failures, c.expectedEvents);
    EXPECT_EQ(extractCalls.size(), c.steps.size());
  }
  // Not a video: given back untouched, the host is not asked.
  extractCalls.clear();
  // This file is never written, so the answer cannot depend on its content.
  auto audio = importer()->tryExtractAudioFromVideo((picked / "missing.m4a").string(), "s2");
  loop.runPending();
  EXPECT_EQ(audio.get(), (picked / "missing.m4a").string());
  EXPECT_TRUE(extractCalls.empty());
}

TEST_F(MediaImportTest, SizeLimitsShowTheirBannerAndCreateNoNote) {
  flags.limits.maxVideoSizeMb = 1;
  flags.limits.maxAudioSizeMb = 1;
  // Extraction switched off: the video itself must fit the video limit (equal passes).
  flagValues["video_audio_extraction_store"] = false;
  writeBytes(docs / "exact.mp4", 1048576);
  EXPECT_EQ(runImport(docs / "exact.mp4"), "note1");
  EXPECT_EQ(uploads.at(0).path, (docs / "exact.mp4").string());
  // 1248576 bytes are 1.19 MB, shown as 1.2MB in the banner.
  writeBytes(docs / "big.mp4", 1048576 + 200000);
  // The accepted import above left its request here.
  noteRequests.clear();
  EXPECT_EQ(runImport(docs / "big.mp4"), std::nullopt);
  EXPECT_TRUE(noteRequests.empty());
  ASSERT_EQ(banners.size(), 1u);
  EXPECT_EQ(banners[0], "Video file is too large (1.2MB). Please select a file under 1MB.");
  EXPECT_EQ(find("file_size_exceeded")->params["file_type"], "video");
  EXPECT_EQ(find("file_size_exceeded")->params["limit_mb"], 1);

  // An extracted track above the audio limit counts as audio and is deleted.
  flagValues["video_audio_extraction_store"] = true;
  banners.clear(), events.clear();
  // Full coverage and 2 MB: the track passes the length check and is refused for its size alone,
  // although the video it came from fits its own limit.
  script = {{std::nullopt, 100, 2 * 1048576}};
  EXPECT_EQ(runImport(docs / "exact.mp4"), std::nullopt);
  EXPECT_EQ(banners, std::vector<std::string>{"Audio file is too large (2.0MB). Please select a file under 1MB."});
  EXPECT_EQ(find("file_size_exceeded")->params["file_type"], "audio");
  // Refused or not, the user's videos stay; just the extracted track is gone.
  EXPECT_EQ(docsFiles(), (std::vector<std::string>{"big.mp4", "exact.mp4"}));
}

// The background upload: one retry 5 s after a network error, and the copies deleted only when
// the file reached storage (or is not wanted there any more).
TEST_F(MediaImportTest, UploadRetryAndCleanupByResult) {
  // Each row is run for a copied audio file and for an extracted track, as both are files the
  // import made and must clean up by the same rule.
  struct Case {
    std::vector<UploadResult> results;
    bool cleaned;
  };
  // A network error is the one result here that brings a second attempt, and a second network
  // error brings no third. Cancelled and already uploaded clean up like success. After a file
  // error or a liveness timeout the copy is kept, since it may be what is left to upload from.
  for (const Case& c : std::vector<Case>{
           {{UploadResult::networkError, UploadResult::success}, true},
           {{UploadResult::networkError, UploadResult::networkError}, false},
           {{UploadResult::fileError}, false},
           {{UploadResult::livenessTimeout}, false},
           {{UploadResult::cancelled}, true},
           {{UploadResult::alreadyUploaded}, true},
       }) {
    SCOPED_TRACE(name(c.results.back()) + " after " + std::to_string(c.results.size()));
    uploads.clear(), events.clear();
    writeBytes(picked / "a.wav", 100);
    writeBytes(docs / "v.mp4", 100);
    for (const fs::path& file : {picked / "a.wav", docs / "v.mp4"}) {
      uploadScript.assign(c.results.begin(), c.results.end());
      // The note exists whatever the upload's result, so the import returns its id even when the
      // upload fails.
      ASSERT_EQ(runImport(file), "note1");
    }
    ASSERT_EQ(uploads.size(), 2 * c.results.size());
    // The first two uploads belong to a.wav, which is imported first. The retry is marked by its
    // source but keeps the session id, so both attempts can be tied to one import.
    if (c.results.size() == 2) {
      EXPECT_EQ(uploads[0].source, "fresh");
      EXPECT_EQ(uploads[1].source, "fresh_retry");
      EXPECT_EQ(uploads[1].at - uploads[0].at, std::chrono::seconds(5));
      EXPECT_EQ(uploads[1].session, uploads[0].session);
    }
    const auto files = docsFiles();
    const bool anyCopyLeft = std::any_of(files.begin(), files.end(), [](const std::string& f) {
      return f.starts_with("imported_") || f.starts_with("extracted_audio_");
    });
    EXPECT_EQ(anyCopyLeft, !c.cleaned);
    if (c.cleaned) {
      // The trigger says uploadFailure for anything but success, so cancelled and already uploaded
      // carry it too, even though the file is deleted.
      EXPECT_EQ(find("imported_file_cleaned")->params["trigger"], c.results.back() == UploadResult::success ? "uploadSuccess" : "uploadFailure");
    }
    EXPECT_TRUE(fs::exists(picked / "a.wav"));
    EXPECT_TRUE(fs::exists(docs / "v.mp4"));
    // Copies kept on purpose would otherwise be counted in the next row.
    for (const auto& f : files)
      if (f != "v.mp4") fs::remove(docs / f);
    uploadScript.clear();
  }
}

TEST_F(MediaImportTest, NoUserNoNoteAndTheNoteLimit) {
  writeBytes(picked / "a.m4a", 100);
  // An empty id means nobody is signed in. The import has to stop before it copies, or a file
  // would be left that no note refers to.
  user.clear();
  EXPECT_EQ(runImport(picked / "a.m4a"), std::nullopt);
  EXPECT_TRUE(docsFiles().empty());  // nothing copied
  user = "u1";

  // No note: the extracted track goes, the video stays.
  writeBytes(docs / "v.mp4", 100);
  createNote = false;
  EXPECT_EQ(runImport(docs / "v.mp4"), std::nullopt);
  EXPECT_EQ(docsFiles(), std::vector<std::string>{"v.mp4"});
  // The same clean-up event as after an upload, told apart by its trigger.
  EXPECT_EQ(find("imported_file_cleaned")->params["trigger"], "noteCreationFailed");
  EXPECT_TRUE(uploads.empty());

  // The note limit is passed on, after the same clean-up.
  noteLimit = true;
  std::exception_ptr thrown;
  // createNote is still false here, but the fake checks the limit first.
  EXPECT_EQ(runImport(docs / "v.mp4", &thrown), std::nullopt);
  EXPECT_THROW(std::rethrow_exception(thrown), NoteLimitReachedException);
  EXPECT_EQ(docsFiles(), std::vector<std::string>{"v.mp4"});
  // The importer shows nothing for the limit; telling the user is left to whoever receives the
  // exception.
  EXPECT_TRUE(banners.empty());
}

// A file shared with the app comes as the app's own staged copy ("shared_…" in the documents),
// which the import owns: the file uploaded goes after the upload's final results, and a video's
// copy as soon as its audio track is out.
TEST_F(MediaImportTest, ASharedFilesStagedCopyGoesAfterTheFinalUploadResults) {
  struct Case {
    std::vector<UploadResult> results;
    bool cleaned;
  };
  for (const Case& c : std::vector<Case>{
           {{UploadResult::success}, true},
           {{UploadResult::cancelled}, true},
           {{UploadResult::alreadyUploaded}, true},
           {{UploadResult::networkError, UploadResult::networkError}, false},
           {{UploadResult::fileError}, false},
       }) {
    SCOPED_TRACE(name(c.results.back()));
    events.clear();
    // The audio file is uploaded as it is, the video by way of its extracted track.
    for (const char* shared : {"shared_a.wav", "shared_v.mp4"}) {
      // Starts each file with an empty folder, so what is left afterwards comes from this import
      // alone.
      for (const auto& e : fs::directory_iterator(docs)) fs::remove(e.path());
      writeBytes(docs / shared, 100);
      uploadScript.assign(c.results.begin(), c.results.end());
      ASSERT_EQ(runImport(docs / shared, nullptr, true), "note1");
      const auto left = docsFiles();
      if (std::string(shared) == "shared_a.wav") {
        // The staged copy already lies in the documents, so it is uploaded from there and not
        // copied again.
        EXPECT_EQ(uploads.back().path, (docs / shared).string());
        EXPECT_EQ(left.empty(), c.cleaned);
      } else {
        // The video went once its audio was out; the audio follows the upload's result.
        EXPECT_TRUE(fs::path(uploads.back().path).filename().string().starts_with("extracted_audio_"));
        // Holds in every row, failed uploads included: once the track exists, the video is no
        // longer needed.
        EXPECT_FALSE(fs::exists(docs / shared));
        EXPECT_EQ(left.empty(), c.cleaned);
      }
    }
    if (c.cleaned) {
      // Events are cleared per row, not per file, so this is the event of shared_a.wav, the first
      // of the two.
      EXPECT_EQ(find("imported_file_cleaned")->params["trigger"], c.results.back() == UploadResult::success ? "uploadSuccess" : "uploadFailure");
      EXPECT_EQ(find("imported_file_cleaned")->params["note_id"], "note1");
    }
  }
  // A failing upload is reported as the share's, counts as a network error and keeps the file.
  for (const auto& e : fs::directory_iterator(docs)) fs::remove(e.path());
  uploadThrows = true;
  reports.clear();
  writeBytes(docs / "shared_a.wav", 100);
  ASSERT_EQ(runImport(docs / "shared_a.wav", nullptr, true), "note1");
  // Two reports from one import: the exception counts as a network error, so the upload is tried
  // again after 5 s and throws again.
  EXPECT_EQ(reports, std::vector<std::string>(2, "ShareExtensionService._uploadAudioAndCleanup"));
  EXPECT_EQ(docsFiles(), std::vector<std::string>{"shared_a.wav"});
  uploadThrows = false;
  // A picked file in the documents folder is still the user's: it stays.
  for (const auto& e : fs::directory_iterator(docs)) fs::remove(e.path());
  // The name looks like a staged copy, but the import is run without the shared flag. Ownership
  // follows the flag, not the name.
  writeBytes(docs / "shared_b.wav", 100);
  ASSERT_EQ(runImport(docs / "shared_b.wav"), "note1");
  EXPECT_EQ(docsFiles(), std::vector<std::string>{"shared_b.wav"});
}

// What a shared file's failed creation tells: no note id is "Failed to create note" with the
// file kept; the note limit is passed on with the file gone; a too-large or truncated video's copy
// goes with its banner; any other failure is thrown, not swallowed.
TEST_F(MediaImportTest, ASharedFilesFailedCreationIsToldOrPassedUp) {
  writeBytes(docs / "shared_a.wav", 100);
  createNote = false;
  EXPECT_EQ(runImport(docs / "shared_a.wav", nullptr, true), std::nullopt);
  EXPECT_EQ(banners, std::vector<std::string>{"Failed to create note"});
  EXPECT_EQ(docsFiles(), std::vector<std::string>{"shared_a.wav"});
  EXPECT_TRUE(uploads.empty());
  // A picked file's import shows nothing of its own then.
  banners.clear();
  // The same file and the same failure, this time as a picked file.
  EXPECT_EQ(runImport(docs / "shared_a.wav"), std::nullopt);
  EXPECT_TRUE(banners.empty());
  createNote = true;

  createFails = true;
  std::exception_ptr thrown;
  // The failure reaches the caller unchanged. The staged file is kept, as when no note id came
  // back.
  EXPECT_EQ(runImport(docs / "shared_a.wav", &thrown, true), std::nullopt);
  ASSERT_TRUE(thrown);
  EXPECT_EQ(exceptionMessage(thrown), "permission-denied");
  EXPECT_TRUE(banners.empty());
  EXPECT_EQ(docsFiles(), std::vector<std::string>{"shared_a.wav"});
  createFails = false;

  noteLimit = true;
  // runImport writes this only on failure, so the exception of the step before would otherwise
  // pass for a new one.
  thrown = nullptr;
  writeBytes(docs / "shared_v.mp4", 100);
  EXPECT_EQ(runImport(docs / "shared_v.mp4", &thrown, true), std::nullopt);
  EXPECT_THROW(std::rethrow_exception(thrown), NoteLimitReachedException);
  EXPECT_EQ(docsFiles(), std::vector<std::string>{"shared_a.wav"});  // the video and its audio gone
  noteLimit = false;

  writeBytes(docs / "shared_v.mp4", 100);
  // Two short tracks, as the first one is retried.
  script.assign({ExtractStep{std::nullopt, 85}, ExtractStep{std::nullopt, 85}});
  EXPECT_EQ(runImport(docs / "shared_v.mp4", nullptr, true), std::nullopt);
  EXPECT_EQ(banners, std::vector<std::string>{l10n->general_error_videoAudioIncomplete()});
  // A refused share is reported with the path of the staged copy, even though that file is
  // deleted.
  ASSERT_TRUE(find("share_to_app_failed"));
  EXPECT_EQ(find("share_to_app_failed")->params["path"], (docs / "shared_v.mp4").string());
  EXPECT_EQ(find("share_to_app_failed")->params["media_type"], "video");
  EXPECT_EQ(docsFiles(), std::vector<std::string>{"shared_a.wav"});

  banners.clear();
  flags.limits.maxVideoSizeMb = 1;
  // With extraction off the video itself is measured against the 1 MB limit, as in the test of the
  // size limits.
  flagValues["video_audio_extraction_store"] = false;
  writeBytes(docs / "shared_v.mp4", 1048576 + 200000);
  EXPECT_EQ(runImport(docs / "shared_v.mp4", nullptr, true), std::nullopt);
  EXPECT_EQ(banners, std::vector<std::string>{"Video file is too large (1.2MB). Please select a file under 1MB."});
  EXPECT_EQ(docsFiles(), std::vector<std::string>{"shared_a.wav"});
}

// Calls the service directly, without an importer that would turn its failures into a fallback.
TEST_F(MediaImportTest, ExtractorServiceFailures) {
  AudioExtractorService service(&messenger);
  // none.mp4 does not exist. That shows as a file system failure, distinct from the host's
  // PlatformException.
  auto missing = service.extractAudioFromVideo((docs / "none.mp4").string(), (docs / "o.m4a").string(), true);
  missing.ignore();
  loop.runPending();
  EXPECT_THROW(missing.get(), UploadFileSystemException);
  // Replaces the fixture's handler with a host that answers null to everything.
  messenger.setMockMethodCallHandler("com.velmoro/audio_extractor", [](const std::string&, const json&) -> json { return nullptr; });
  writeBytes(docs / "v.mp4", 10);
  auto null = service.extractAudioFromVideo((docs / "v.mp4").string(), (docs / "o.m4a").string(), false);
  null.ignore();
  auto probe = service.probeDurations((docs / "v.mp4").string(), (docs / "o.m4a").string());
  loop.runPending();
  try {
    // Caught by hand because the code and message are checked too; reaching the next line means
    // that nothing was thrown.
    null.get();
    ADD_FAILURE() << "no failure";
  } catch (const ui::PlatformException& e) {
    EXPECT_EQ(e.code, "EXTRACTION_FAILED");
    EXPECT_EQ(e.message, "Native extraction returned null");
  }
  // The same null answer is no error for the probe: it just has no durations to give.
  EXPECT_EQ(probe.get(), std::nullopt);
}

}  // namespace
}  // namespace tess::app
