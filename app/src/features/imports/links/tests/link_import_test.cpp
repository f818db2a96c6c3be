// Notes from links: what a text is (YouTube, another platform, a direct media link, nothing),
// the analytics form of a link, the audio stream a device downloads and what becomes of its file,
// the recent-creation ledger, and the link controllers' creation, pending notes and the YouTube
// audio fallbacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/imports/links/link_note_controllers.hpp"
#include "tess/app/features/imports/links/meeting_link_sheet.hpp"
#include "tess/app/features/imports/links/video_link_sheets.hpp"
#include "tess/app/features/imports/links/video_link_validator.hpp"
#include "tess/app/features/imports/links/video_source_detector.hpp"
#include "tess/app/features/imports/links/youtube_download_repository.hpp"
#include "tess/app/features/imports/youtube/video_site_client.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

namespace fs = std::filesystem;
using P = VideoSourcePlatform;

// The table feeds detectVideoSource directly, so each link must already carry its scheme; the
// checks after it cover the step that cuts a link out of text and adds a missing scheme.
TEST(VideoSourceDetectorTest, RecognisesPlatformsAndCutsLinksOutOfText) {
  struct Case {
    const char* text;
    std::optional<P> platform;
  } cases[] = {
      {"https://www.instagram.com/reel/Cxyz_12-3/", P::instagram},
      {"https://instagram.com/someone.x/p/ABC", P::instagram},
      {"https://www.instagram.com/reels/audio/123", std::nullopt},  // an audio page
      {"https://vm.tiktok.com/ZMabc123/", P::tiktok},
      {"https://www.tiktok.com/@the.user/video/7300000000", P::tiktok},
      {"https://x.com/someone/status/12345", P::twitter},
      {"https://mobile.twitter.com/i/web/status/99", P::twitter},
      {"https://x.com/someone", std::nullopt},  // a profile
      {"https://m.facebook.com/watch?v=123", P::facebook},
      {"https://fb.watch/abc_DEF/", P::facebook},
      {"https://cdn.example.org/a/b/clip.MP4?sig=1", P::directUrl},
      {"https://cdn.example.org/a/clip.mp4#t=3", std::nullopt},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", std::nullopt},  // YouTube is told apart on its own
      {"just some words", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detectVideoSource(c.text), c.platform) << c.text;

  // The YouTube pattern is anchored at the start, so the leading blanks would defeat it if the
  // text were not trimmed first.
  EXPECT_TRUE(isYoutubeUrl("  https://youtu.be/dQw4w9WgXcQ "));
  EXPECT_FALSE(isYoutubeUrl("https://notyoutube.com/watch?v=dQw4w9WgXcQ"));
  // The opening bracket lies before the match and the closing ").)" is stripped as one run of
  // trailing punctuation, so just the address remains.
  EXPECT_EQ(extractSupportedUrl("Look (https://youtu.be/dQw4w9WgXcQ).)"), "https://youtu.be/dQw4w9WgXcQ");
  // With two links in the text the first one wins; the second is dropped without notice.
  EXPECT_EQ(extractSupportedUrl("one https://a.example/1 two https://b.example/2"), "https://a.example/1");
  EXPECT_EQ(extractSupportedUrl("vm.tiktok.com/ZMabc123"), "https://vm.tiktok.com/ZMabc123");
  // The bare address alone would match no platform, since the patterns start at http(s). It is the
  // prefix added by extractSupportedUrl that makes it tiktok.
  EXPECT_EQ(detectVideoSource(extractSupportedUrl("vm.tiktok.com/ZMabc123")), P::tiktok);
  // The value of u stops at "&", so "h=x" stays out of it, and %3A and %2F decode to ":" and "/"
  // to give the real target.
  EXPECT_EQ(extractSupportedUrl("https://l.facebook.com/l.php?u=https%3A%2F%2Fwww.instagram.com%2Freel%2FAbC%2F&h=x"),
            "https://www.instagram.com/reel/AbC/");
  EXPECT_EQ(extractSupportedUrl("https://l.facebook.com/l.php?u=ftp%3A%2F%2Fx"), "https://l.facebook.com/l.php?u=ftp%3A%2F%2Fx");
  EXPECT_EQ(extractSupportedUrl("   "), "");
}

TEST(VideoSourceDetectorTest, AnalyticsFormAndLinkUtilities) {
  EXPECT_EQ(sanitizeUrlForAnalytics("https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=1"), "youtube:dQw4w9WgXcQ");
  EXPECT_EQ(sanitizeUrlForAnalytics("https://cdn.example.org/v/clip.mp4?X-Signature=secret#f"), "https://cdn.example.org/v/clip.mp4");
  // The id "short" has five characters and not eleven, so the form with the id is passed over and
  // the address is returned without its query.
  EXPECT_EQ(sanitizeUrlForAnalytics("https://www.youtube.com/watch?v=short"), "https://www.youtube.com/watch");
  // The name depends on the host alone: "x" is no full video id, yet the link still counts as
  // youtube.
  EXPECT_EQ(videoLinkPlatformName("https://youtu.be/x"), "youtube");
  EXPECT_EQ(videoLinkPlatformName("https://x.com/a/status/1"), "twitter");
  EXPECT_EQ(videoLinkPlatformName("https://example.org"), "unknown");
  // A missing scheme is filled in before the address is split, and the host comes back in lower
  // case.
  EXPECT_EQ(videoLinkHost("Example.ORG/page"), "example.org");
  EXPECT_TRUE(looksLikeUrl("example.org/page"));
  EXPECT_FALSE(looksLikeUrl("hello there"));
  // It parses as a host, but a host without a dot is not taken for a web address.
  EXPECT_FALSE(looksLikeUrl("localhost"));
}

TEST(YoutubeDownloadRepositoryTest, ChoosesTheLowestBitrateOfTheDefaultTrackAndKeepsFilesOnlyForRetries) {
  // The third value is the bitrate and the last the default-track flag. No stream is flagged true
  // here, as an empty flag and false count alike, so all three compete and "b" wins with 48000.
  std::vector<VideoAudioStream> streams{{"a", "webm", 160000, std::nullopt}, {"b", "m4a", 48000, std::nullopt}, {"c", "m4a", 128000, false}};
  EXPECT_EQ(YoutubeDownloadRepository::chooseAudioStream(streams, "v").url, "b");
  // Now "a" is the only flagged stream and therefore the only candidate: it is chosen at 160000
  // although "b" is far lower.
  streams[0].isDefaultTrack = true;
  EXPECT_EQ(YoutubeDownloadRepository::chooseAudioStream(streams, "v").url, "a");
  try {
    YoutubeDownloadRepository::chooseAudioStream({}, "vid");
    // Reached only when the empty list did not throw; without it the test would pass with no
    // exception at all.
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "No audio streams available for video vid");
  }
  // The container name is lowered before it becomes the extension, so "M4A" gives ".m4a".
  EXPECT_EQ(YoutubeDownloadRepository::audioFileName("vid", "n1", "M4A"), "youtube_vid_n1.m4a");
  for (auto r : {UploadResult::success, UploadResult::cancelled, UploadResult::alreadyUploaded, UploadResult::fileError})
    EXPECT_FALSE(YoutubeDownloadRepository::keepsFileAfter(r)) << name(r);
  for (auto r : {UploadResult::networkError, UploadResult::livenessTimeout, UploadResult::fileTemporarilyUnreadable})
    EXPECT_TRUE(YoutubeDownloadRepository::keepsFileAfter(r)) << name(r);
}

// A scratch folder for one test, removed by the destructor even when an ASSERT leaves the test
// early. The name holds the process id, so test processes running side by side do not share it.
// Two objects alive in one process would have the same path and delete each other's files.
class LinkImportTestFolder {
 public:
  LinkImportTestFolder() : dir(fs::temp_directory_path() / ("link-import-" + std::to_string(::getpid()))) {
    // A crashed run may have left files under a reused process id; they go first, so that the
    // checks on existing files start from an empty folder.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~LinkImportTestFolder() { fs::remove_all(dir); }
  fs::path dir;
};

// Drives the whole upload with fake ports, one repository and one folder. The outcome and the
// download failure are variables captured by reference, so each step changes them and runs the
// same code again.
TEST(YoutubeDownloadRepositoryTest, DownloadsUploadsAndRemovesTheFileOnFailureOrAfterAFinalOutcome) {
  FakeEventLoop loop;
  LinkImportTestFolder folder;
  std::vector<std::string> events;
  std::optional<UploadResult> outcome = UploadResult::success;
  bool failDownloadHalfway = false;
  std::vector<std::string> uploaded;
  YoutubeDownloadPorts ports;
  // The video id picks the answer: "none" has an empty list, "broken" fails the reading, and
  // another id gets a single m4a stream.
  ports.audioOnlyStreams = [](std::string id) -> Future<std::vector<VideoAudioStream>> {
    if (id == "none") return Future<std::vector<VideoAudioStream>>::value({});
    if (id == "broken") return Future<std::vector<VideoAudioStream>>::error(std::make_exception_ptr(std::runtime_error("manifest")));
    return Future<std::vector<VideoAudioStream>>::value({{"/audio/" + id + ".m4a", "m4a", 48000, std::nullopt}});
  };
  ports.download = [&](std::string, fs::path file) -> Future<void> {
    // The file is written before the failure is returned, so a failed download leaves a partial
    // file behind for the repository to remove.
    std::ofstream(file) << "AUDIO";
    if (failDownloadHalfway) return Future<void>::error(std::make_exception_ptr(std::runtime_error("connection lost")));
    return Future<void>::value();
  };
  ports.upload = [&](std::string path, std::string, std::string) {
    uploaded.push_back(path);
    return Future<UploadResult>::value(*outcome);
  };
  ports.folder = [&] { return folder.dir; };
  ports.logEvent = [&](const LoggingEvent& e) { events.push_back(e.name()); };
  YoutubeDownloadRepository repo(ports);
  // Returns the error of one upload, or null when it went through. The handler writes to a local
  // by reference, so the queued work has to be flushed before the lambda returns.
  auto run = [&](const std::string& id) {
    std::exception_ptr failure;
    repo.uploadYoutubeAudioAndWait("u1", "n1", id).catchError([&](std::exception_ptr e) { failure = e; }).ignore();
    loop.flushMicrotasks();
    return failure;
  };
  // The name is built from the video id, the note id and the lowered container; it has to agree
  // with audioFileName or the existence checks below would look at the wrong file.
  const fs::path file = folder.dir / "youtube_vid_n1.m4a";

  EXPECT_FALSE(run("vid"));
  ASSERT_EQ(uploaded.size(), 1u);
  EXPECT_EQ(uploaded[0], file.string());
  // success is a final outcome, so the uploaded file is no longer needed and must be gone.
  EXPECT_FALSE(fs::exists(file));

  outcome = UploadResult::networkError;  // the pipeline retries later from the same file
  EXPECT_FALSE(run("vid"));
  EXPECT_TRUE(fs::exists(file));
  fs::remove(file);

  // From here the upload is not reached, so the networkError still held in outcome has no effect;
  // it is the failure path that deletes the file.
  failDownloadHalfway = true;
  EXPECT_TRUE(run("vid"));
  EXPECT_FALSE(fs::exists(file));
  // An empty list throws while the stream is chosen, before a file path is set, so there is
  // nothing to delete but the error still reaches the caller.
  EXPECT_TRUE(run("none"));
  // Two failures so far, the broken download and the empty list. The kept file of the networkError
  // step is not one: that call ended normally.
  EXPECT_EQ(std::count(events.begin(), events.end(), "youtube_audio_stream_upload_failed"), 2);

  // Starts as true so that the false checked below can only come from the answer. A failed reading
  // is turned into false and not passed on as an error.
  bool has = true;
  repo.hasAudioOnlyStreams("broken").then([&](bool v) { has = v; }).ignore();
  loop.flushMicrotasks();
  EXPECT_FALSE(has);
  EXPECT_EQ(events.back(), "youtube_audio_manifest_failed");
}

TEST(RecentNoteLedgerTest, KeepsTenMinutesAndTwentyEntriesAndSkipsBadOnes) {
  // Two of the four items survive: the number as key and the bare string are skipped one by one,
  // without spoiling the rest of the list.
  auto entries = RecentNoteLedger::parse(R"([{"key":"v1","note_id":"a","ts":1000},{"key":1},"x",{"key":"v1","note_id":"b","ts":2000}])");
  ASSERT_EQ(entries.size(), 2u);
  // Both entries belong to v1; the one with the later time, 2000 against 1000, decides.
  EXPECT_EQ(RecentNoteLedger::newestFor(entries, "v1", 3000), "b");
  // The window includes its end: at 602000 the entry is exactly 600000 ms old and still found,
  // while one millisecond later, in the next check, it is not.
  EXPECT_EQ(RecentNoteLedger::newestFor(entries, "v1", 2000 + 600'000), "b");
  EXPECT_EQ(RecentNoteLedger::newestFor(entries, "v1", 2001 + 600'000), std::nullopt);
  // Entries dated after now (the clock went back) are live: found, and kept by the next recording.
  EXPECT_EQ(RecentNoteLedger::newestFor(entries, "v1", 500), "b");
  // Recording at 500 prunes neither of the entries dated 1000 and 2000, so with the new one there
  // are three.
  const auto afterBackwardClock = RecentNoteLedger::record(entries, "v2", "c", 500);
  ASSERT_EQ(afterBackwardClock.size(), 3u);
  EXPECT_EQ(RecentNoteLedger::newestFor(afterBackwardClock, "v1", 500), "b");
  EXPECT_TRUE(RecentNoteLedger::parse(std::string("not json")).empty());
  std::vector<RecentNoteLedger::Entry> many;
  // The times run from 10000 to 10024, all well inside the window, so it is the cap of twenty that
  // drops entries: v0 to v4 go and v5 becomes the front, oldest first.
  for (int i = 0; i < 25; ++i) many = RecentNoteLedger::record(many, "v" + std::to_string(i), "n", 10'000 + i);
  EXPECT_EQ(many.size(), 20u);
  EXPECT_EQ(many.front().key, "v5");
  // Writing and reading back must give equal entries in the same order, as the ledger is stored as
  // text between runs.
  EXPECT_EQ(RecentNoteLedger::parse(RecentNoteLedger::serialise(many)), many);
}

// A controller over recorded calls.
struct LinkControllerFixture {
  FakeEventLoop loop;
  std::vector<std::pair<NoteType, CreateNoteOptions>> created;
  // What createNote answers unless throwOnCreate is set. Tests replace it before the call whose
  // result they want to change.
  RepositoryResponse answer{.success = true, .noteId = "note-1"};
  bool throwOnCreate = false;
  std::vector<PendingNote> pending;
  // The calls in order, as text: filed holds "folder/note/reason" with "-" for no folder, errors
  // holds the contexts, and calls holds entries such as "info:", "open:", "fallback:" and "error:"
  // plus "threw" from run.
  std::vector<std::string> events, filed, opened, errors, calls;
  std::map<std::string, std::string> prefs;
  bool prefsFail = false;
  std::optional<Note> stored;
  // Shared with the controllers, so a port replaced after a controller was built still takes
  // effect. The lambdas set below capture this, so the fixture must stay where it was made and
  // outlive their use.
  std::shared_ptr<LinkNotePorts> ports = std::make_shared<LinkNotePorts>();

  LinkControllerFixture() {
    ports->createNote = [this](NoteType type, std::string, CreateNoteOptions o) -> Future<RepositoryResponse> {
      // Recorded before the failure is decided, so created counts attempts and not successes.
      created.emplace_back(type, o);
      if (throwOnCreate) return Future<RepositoryResponse>::error(std::make_exception_ptr(std::runtime_error("socket closed")));
      return Future<RepositoryResponse>::value(answer);
    };
    ports->outputLocaleCode = [] { return std::string("en"); };
    ports->currentFolderId = [] { return std::optional<std::string>("folder-now"); };
    ports->fileNote = [this](std::optional<std::string> f, std::string id, std::string reason) {
      filed.push_back(f.value_or("-") + "/" + id + "/" + reason);
    };
    ports->navigateToNewNote = [this](std::string id) { opened.push_back(id); };
    ports->addPendingNote = [this](PendingNote n) { pending.push_back(std::move(n)); };
    ports->currentUserId = [] { return std::optional<std::string>("user-1"); };
    ports->logEvent = [this](const LoggingEvent& e) { events.push_back(e.name()); };
    ports->recordError = [this](std::exception_ptr, const std::string& context) { errors.push_back(context); };
    // The clock stands still at 1000000 ms; ledger entries get this time and the age of a stored
    // note is measured from it.
    ports->now = [] { return DateTime::fromMillisecondsSinceEpoch(1'000'000, true); };
    ports->readPref = [this](const std::string& k) -> std::optional<std::string> {
      if (auto it = prefs.find(k); it != prefs.end()) return it->second;
      return std::nullopt;
    };
    ports->writePref = [this](const std::string& k, const std::string& v) {
      // A failed write leaves prefs as it was, so an earlier ledger stays readable.
      if (prefsFail) return Future<void>::error(std::make_exception_ptr(std::runtime_error("disk full")));
      prefs[k] = v;
      return Future<void>::value();
    };
    // The stored note is returned whatever id is asked for. A test that expects no note for some
    // video therefore relies on the ledger and not on this port.
    ports->getNote = [this](std::string) { return Future<std::optional<Note>>::value(stored); };
    ports->showInfo = [this](const std::string& m) { calls.push_back("info:" + m); };
    ports->openNote = [this](std::string id) { calls.push_back("open:" + id); };
    ports->fallbackToUrlTranscription = [this](std::string id) {
      calls.push_back("fallback:" + id);
      return Future<RepositoryResponse>::value({.success = true});
    };
    ports->setNoteError = [this](std::string error, std::string id) {
      calls.push_back("error:" + id + ":" + error);
      return Future<RepositoryResponse>::value({.success = true});
    };
  }
  // Runs a future to its end and returns its value. A failure adds "threw" to calls and yields a
  // default T, as does a future that has not settled after the flush, so a test that must tell
  // these apart has to look at calls.
  template <class T>
  T run(Future<T> f) {
    std::optional<T> out;
    f.then([&](T v) { out = std::move(v); }).catchError([&](std::exception_ptr) { calls.push_back("threw"); }).ignore();
    loop.flushMicrotasks();
    return out.value_or(T{});
  }
};

// Follows one note through creation, filing, opening and the ledger, then uses the same fixture to
// find it as a duplicate; the later steps depend on the ledger written by the first.
TEST(YouTubeControllerTest, CreatesFilesOpensAndRemembersTheNote) {
  LinkControllerFixture f;
  YouTubeController yt(f.ports);
  // captureCurrentFolder is left at its default here, so the current folder, "folder-now", is used
  // and the folderId given is not.
  auto r = f.run(yt.createYoutubeVideoLinkNote({.durationSeconds = 95, .link = "https://youtu.be/dQw4w9WgXcQ", .folderId = "ignored"}));
  EXPECT_TRUE(r.success);
  ASSERT_EQ(f.created.size(), 1u);
  EXPECT_EQ(f.created[0].first, NoteType::youtubeVideoLink);
  EXPECT_EQ(f.created[0].second.videoUrl, "https://youtu.be/dQw4w9WgXcQ");
  EXPECT_EQ(f.created[0].second.useAudioOnlyStreams, false);  // the on-device download is off
  EXPECT_EQ(f.created[0].second.durationSeconds, 95);
  EXPECT_FALSE(f.created[0].second.noteTitle);
  EXPECT_EQ(f.filed, std::vector<std::string>{"folder-now/note-1/auto_youtube"});
  EXPECT_EQ(f.opened, std::vector<std::string>{"note-1"});
  EXPECT_EQ(f.events, std::vector<std::string>{"create_note_succeeded"});
  // The ledger is keyed by the video id taken from the link, not by the link, so another form of
  // address for the same video would find the note as well.
  EXPECT_EQ(RecentNoteLedger::newestFor(RecentNoteLedger::parse(f.prefs[kYoutubeRecentCreatesKey]), "dQw4w9WgXcQ", 1'000'000), "note-1");

  // A second import of the video within the window finds the note; a failed one is ignored.
  Note note;
  note.id = "note-1";
  note.userId = "user-1";
  note.state = NoteState::processing;
  // Ten seconds before the fixed clock, well inside the ten minutes. The user id also equals the
  // one the port reports as current.
  note.createdAt = DateTime::fromMillisecondsSinceEpoch(990'000, true);
  f.stored = note;
  // The ledger leads from the video id to the note, whose present state is then read through
  // getNote.
  auto dup = f.run(yt.findRecentDuplicate("paste_sheet", "dQw4w9WgXcQ"));
  ASSERT_TRUE(dup);
  EXPECT_EQ(f.events.back(), "youtube_duplicate_prevented");
  yt.presentRecentDuplicate(*dup);
  EXPECT_EQ(f.calls.back(), "info:This video is already being summarized.");
  // The pointer changes the note that getNote hands out, so this also sets up the look-up below:
  // the ledger entry is still there, but the failed note no longer counts.
  f.stored->state = NoteState::error;  // not in progress: opened (but a failed note is no duplicate)
  yt.presentRecentDuplicate(*f.stored);
  EXPECT_EQ(f.calls.back(), "open:note-1");
  EXPECT_FALSE(f.run(yt.findRecentDuplicate("paste_sheet", "dQw4w9WgXcQ")));

  // A ledger that cannot be written is reported; the note is made and opened all the same.
  f.prefsFail = true;
  // A different video than before. The failed ledger write is recorded under a context that names
  // the preference key, and success is still reported.
  EXPECT_TRUE(f.run(yt.createYoutubeVideoLinkNote({.link = "https://youtu.be/9bZkp7q19f0"})).success);
  EXPECT_EQ(f.errors, std::vector<std::string>{"recent_note_ledger_record_failed:youtube_recent_creates"});
  EXPECT_EQ(f.opened.back(), "note-1");
}

// Each case gets a fresh fixture, so its pending list and calls hold the results of that case
// alone.
TEST(YouTubeControllerTest, FailuresAreKeptAsPendingNotesUnlessALimitRefusedThem) {
  struct Case {
    const char* what;
    std::optional<std::string> code;
    bool throws;
    bool keeps;
  } cases[] = {{"limit", "daily_limit", false, false}, {"back end", "internal", false, true}, {"thrown", std::nullopt, true, true}};
  for (const auto& c : cases) {
    LinkControllerFixture f;
    f.answer = {.success = false, .error = "refused", .errorCode = c.code};
    f.throwOnCreate = c.throws;
    YouTubeController yt(f.ports);
    // With captureCurrentFolder off the given folder is the one that counts, and it has to survive
    // into the pending note together with the title.
    f.run(yt.createYoutubeVideoLinkNote({.link = "https://www.youtube.com/watch?v=dQw4w9WgXcQ", .captureCurrentFolder = false,
                                         .folderId = "kept", .title = "Talk"}));
    ASSERT_EQ(f.pending.size(), c.keeps ? 1u : 0u) << c.what;
    if (c.keeps) {
      const auto* input = f.pending[0].input.as<PendingNoteInput::YoutubeVideoLink>();
      ASSERT_TRUE(input);
      EXPECT_EQ(input->videoUrl, "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
      EXPECT_EQ(f.pending[0].folderId, "kept");
      EXPECT_EQ(f.pending[0].noteTitle, "Talk");
      // An exception takes the place of the prepared answer, so its own text is stored and not
      // "refused".
      EXPECT_EQ(f.pending[0].errorMessage, c.throws ? "socket closed" : "refused");
    }
    // The exception is still passed on after the pending note is kept, while a refusal comes back
    // as an ordinary answer. That is why "threw" must appear in the thrown case and in no other.
    EXPECT_EQ(c.throws, !f.calls.empty() && f.calls.back() == "threw") << c.what;
    EXPECT_TRUE(f.opened.empty());
  }

  // No id in the link: the guard's answer, without a call or a pending note.
  LinkControllerFixture f;
  YouTubeController yt(f.ports);
  auto r = f.run(yt.createYoutubeVideoLinkNote({.link = "https://www.youtube.com/watch"}));
  EXPECT_EQ(r.errorCode, "invalid_youtube_url");
  EXPECT_EQ(r.error, "No extractable YouTube video id");
  EXPECT_TRUE(f.created.empty());
  EXPECT_TRUE(f.pending.empty());
}

TEST(YouTubeControllerTest, TheAudioUploadFallsBackToTheLinkThenToTheErrorState) {
  LinkControllerFixture f;
  LinkImportTestFolder folder;
  bool fallbackFails = false;
  // Only the list, the download and the folder are set: the download fails, so the upload port is
  // not reached and can stay empty.
  YoutubeDownloadPorts d;
  d.audioOnlyStreams = [](std::string) {
    return Future<std::vector<VideoAudioStream>>::value({{"/a.m4a", "m4a", 1, std::nullopt}});
  };
  d.download = [](std::string, fs::path) -> Future<void> {
    return Future<void>::error(std::make_exception_ptr(std::runtime_error("site gone")));
  };
  d.folder = [&] { return folder.dir; };
  f.ports->downloads = std::make_shared<YoutubeDownloadRepository>(d);
  // Turns the on-device download on, which creation then passes along as useAudioOnlyStreams.
  f.ports->audioDownloadOnDevice = [] { return true; };
  f.ports->fallbackToUrlTranscription = [&](std::string id) {
    f.calls.push_back("fallback:" + id);
    if (fallbackFails) return Future<RepositoryResponse>::error(std::make_exception_ptr(std::runtime_error("offline")));
    return Future<RepositoryResponse>::value({.success = true});
  };
  YouTubeController yt(f.ports);
  f.run(yt.createYoutubeVideoLinkNote({.link = "https://youtu.be/dQw4w9WgXcQ"}));
  EXPECT_EQ(f.created[0].second.useAudioOnlyStreams, true);
  // Creating the note starts the audio upload, its download fails, and the link is tried once;
  // since that works, no error state is set.
  EXPECT_EQ(f.calls, std::vector<std::string>{"fallback:note-1"});
  EXPECT_EQ(f.errors.back(), "YouTubeController.tryUploadYoutubeAudio");
  EXPECT_NE(std::find(f.events.begin(), f.events.end(), "youtube_audio_upload_fallback_triggered"), f.events.end());

  fallbackFails = true;
  f.calls.clear();
  // The call yields no value, so the continuation returns true to give run a type it can hold.
  f.run(yt.tryUploadYoutubeAudio("note-2", "user-1", "dQw4w9WgXcQ").then([] { return true; }));
  ASSERT_EQ(f.calls.size(), 2u);
  // The note's message names the first failure, "site gone", and not the later "offline" of the
  // fallback, which is recorded under its own context in the next check.
  EXPECT_EQ(f.calls[1], "error:note-2:Failed to process YouTube video. Original error: site gone");
  EXPECT_EQ(f.errors.back(), "YouTubeController.tryUploadYoutubeAudio.fallback");
}

TEST(VideoLinkControllerTest, CreatesWithThePlatformAndKeepsFailures) {
  LinkControllerFixture f;
  // The controller holds the same ports object as the fixture, so the logEvent put in two lines
  // further down is the one it calls.
  VideoLinkController c(f.ports);
  LoggingEvent logged("none");
  f.ports->logEvent = [&](const LoggingEvent& e) { logged = e; };
  f.run(c.createVideoLinkNote({.platform = P::tiktok, .link = "https://vm.tiktok.com/ZMabc?sig=secret", .durationSeconds = 12, .title = "Dance"}));
  EXPECT_EQ(logged.parametersOrEmpty().value("source_url", ""), "https://vm.tiktok.com/ZMabc");  // no query in analytics
  ASSERT_EQ(f.created.size(), 1u);
  EXPECT_EQ(f.created[0].first, NoteType::videoLink);
  EXPECT_EQ(f.created[0].second.sourcePlatform, P::tiktok);
  EXPECT_EQ(f.created[0].second.noteTitle, "Dance");
  EXPECT_EQ(f.filed, std::vector<std::string>{"folder-now/note-1/auto_video_link"});
  // The next creation is refused with a code that is no limit, so the note has to be kept pending
  // together with its platform.
  f.answer = {.success = false, .error = "boom", .errorCode = "internal"};
  f.run(c.createVideoLinkNote({.platform = P::directUrl, .link = "https://a.example/x.mp4"}));
  ASSERT_EQ(f.pending.size(), 1u);
  EXPECT_EQ(f.pending[0].input.as<PendingNoteInput::VideoLink>()->sourcePlatform, P::directUrl);
}

// A pending link note is made again with its stored link, duration and folder, in the language
// of the retry; a failure is not kept pending a second time.
TEST(RetryPendingLinkNoteTest, YouTubeAndVideoLinksGoThroughTheirControllers) {
  LinkControllerFixture f;
  auto yt = std::make_shared<YouTubeController>(f.ports);
  auto links = std::make_shared<VideoLinkController>(f.ports);
  // One note object serves both retries: the second only swaps the input, so the id and folder
  // remain the same.
  PendingNote note{};
  note.id = "p1";
  note.folderId = "folder-then";
  note.input = PendingNoteInput(PendingNoteInput::YoutubeVideoLink{"https://youtu.be/dQw4w9WgXcQ", false, 95});
  // The three values are error code, message and success; the refused retry below fills the first
  // two with "internal" and "boom".
  EXPECT_EQ(f.run(retryPendingLinkNote(yt, links, note, "de")), (PendingRetryResult{std::nullopt, std::nullopt, true}));
  note.input = PendingNoteInput(PendingNoteInput::VideoLink{"https://vm.tiktok.com/ZMabc", P::tiktok, 12});
  f.answer = {.success = false, .error = "boom", .errorCode = "internal"};
  EXPECT_EQ(f.run(retryPendingLinkNote(yt, links, note, "de")), (PendingRetryResult{"internal", "boom", false}));
  ASSERT_EQ(f.created.size(), 2u);
  EXPECT_EQ(f.created[0].second.videoUrl, "https://youtu.be/dQw4w9WgXcQ");
  EXPECT_EQ(f.created[0].second.durationSeconds, 95);
  EXPECT_EQ(f.created[1].second.sourcePlatform, P::tiktok);
  // The stored folder wins over the current "folder-now", under a reason of its own. There is a
  // single entry because the second creation failed and a failed note is not filed.
  EXPECT_EQ(f.filed, std::vector<std::string>{"folder-then/note-1/pending_retry"});
  EXPECT_EQ(f.opened, std::vector<std::string>{"note-1"});
  EXPECT_TRUE(f.pending.empty());
}

// A retried link note is made again through its controller: the video is looked up first, a new
// note is filed and opened, a failed one is kept pending; a text goes to the notes controller.
TEST(NoteRetryReplacementTest, RunsThroughTheControllerOfTheNotesKind) {
  // The retry works in two steps: replace looks up what is needed and gives back a function, and
  // calling that function makes the note. The checks between the two steps prove that the first
  // has no effect on the notes.
  LinkControllerFixture f;
  std::vector<std::string> lookups;
  bool lookupFails = false;
  std::vector<TextNoteRequest> texts;
  NoteRetryReplacementPorts ports;
  ports.youtube = std::make_shared<YouTubeController>(f.ports);
  ports.videoLinks = std::make_shared<VideoLinkController>(f.ports);
  ports.getVideo = [&](std::string link) -> Future<VideoSiteVideo> {
    lookups.push_back(link);
    if (lookupFails) return Future<VideoSiteVideo>::error(std::make_exception_ptr(std::runtime_error("video site down")));
    // The length of 300 differs on purpose from the 10 stored in the failed note, so the later
    // check can tell which of the two was used.
    return Future<VideoSiteVideo>::value(VideoSiteVideo{.id = "dQw4w9WgXcQ", .title = "Keynote", .durationSeconds = 300});
  };
  ports.createTextNote = [&](TextNoteRequest r) {
    texts.push_back(r);
    return Future<RepositoryResponse>::value({.success = true, .noteId = "text-2"});
  };
  auto replace = noteRetryReplacement(ports);
  // Wraps an input in a failed note, so that the cases differ only in the kind of input.
  auto noteOf = [](NoteInput input) {
    Note n;
    n.id = "failed-1";
    n.state = NoteState::error;
    n.input = std::move(input);
    return n;
  };
  // Reused for all three YouTube steps; replace must leave it unchanged for the later ones to mean
  // anything.
  const Note youtube = noteOf(NoteInput(NoteInput::YoutubeVideoLink{.videoUrl = "https://youtu.be/dQw4w9WgXcQ", .durationSeconds = 10}));

  // YouTube: the details come from the video site, then the controller files and opens the note.
  auto create = f.run(replace(youtube));
  ASSERT_TRUE(create);
  EXPECT_EQ(lookups, std::vector<std::string>{"https://youtu.be/dQw4w9WgXcQ"});
  EXPECT_TRUE(f.created.empty());  // nothing is made before the creation runs
  EXPECT_EQ(f.run(create()).noteId, "note-1");
  ASSERT_EQ(f.created.size(), 1u);
  EXPECT_EQ(f.created[0].second.videoUrl, "https://youtu.be/dQw4w9WgXcQ");
  EXPECT_EQ(f.created[0].second.durationSeconds, 300);
  EXPECT_EQ(f.filed, std::vector<std::string>{"folder-now/note-1/auto_youtube"});
  EXPECT_EQ(f.opened, std::vector<std::string>{"note-1"});

  // A failed creation is kept as a pending note with the video's title.
  f.answer = {.success = false, .error = "refused", .errorCode = "internal"};
  create = f.run(replace(youtube));
  EXPECT_FALSE(f.run(create()).success);
  ASSERT_EQ(f.pending.size(), 1u);
  EXPECT_EQ(f.pending[0].noteTitle, "Keynote");
  EXPECT_EQ(f.pending[0].input.as<PendingNoteInput::YoutubeVideoLink>()->videoUrl, "https://youtu.be/dQw4w9WgXcQ");

  // A video that cannot be looked up fails before anything is made.
  lookupFails = true;
  f.calls.clear();
  // The failed look-up makes run return an empty function, which converts to false; "threw" shows
  // that it was an exception and not a missing answer.
  EXPECT_FALSE(f.run(replace(youtube)));
  EXPECT_EQ(f.calls, std::vector<std::string>{"threw"});
  // Two attempts from the earlier steps, one successful and one refused; the failed look-up added
  // none.
  EXPECT_EQ(f.created.size(), 2u);

  // Another platform keeps its platform and length; a failure is kept pending too.
  create = f.run(replace(noteOf(NoteInput(NoteInput::VideoLink{.sourceUrl = "https://vm.tiktok.com/ZMabc",
                                                               .sourcePlatform = P::tiktok,
                                                               .durationSeconds = 12}))));
  EXPECT_FALSE(f.run(create()).success);
  ASSERT_EQ(f.created.size(), 3u);
  EXPECT_EQ(f.created[2].first, NoteType::videoLink);
  EXPECT_EQ(f.created[2].second.sourcePlatform, P::tiktok);
  EXPECT_EQ(f.created[2].second.durationSeconds, 12);
  ASSERT_EQ(f.pending.size(), 2u);
  EXPECT_EQ(f.pending[1].input.as<PendingNoteInput::VideoLink>()->sourceUrl, "https://vm.tiktok.com/ZMabc");

  // A text goes to the notes controller with the retry as its source.
  create = f.run(replace(noteOf(NoteInput(NoteInput::Text{.content = "Plan"}))));
  // The text has its own port with its own answer, "text-2", so the refusal set for the link
  // controllers does not reach it.
  EXPECT_EQ(f.run(create()).noteId, "text-2");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].content, "Plan");
  EXPECT_EQ(texts[0].source, "error_retry");
  EXPECT_TRUE(texts[0].captureCurrentFolder);
}

// A shared video link over the link controllers, with a video site that answers as told.
struct SharedLinkFixture : LinkControllerFixture {
  // The answer of the look-up as long as lookupFailure is null. It must hold a value then, as the
  // port dereferences it.
  std::optional<VideoSiteVideo> video = VideoSiteVideo{.id = "dQw4w9WgXcQ", .title = "Talk", .durationSeconds = 95};
  std::exception_ptr lookupFailure;
  bool oembedAnswers = false, fallbackOn = true;
  std::vector<std::string> shown, validation;
  SharedVideoLinkImport shared;

  // shared comes last among the members, and the base part has made ports before sharedPorts hands
  // them to the two controllers. The other lambdas read the fields only when called, so a test may
  // change them after construction.
  SharedLinkFixture() : shared(sharedPorts()) {}
  SharedVideoLinkPorts sharedPorts() {
    SharedVideoLinkPorts p;
    p.youtube = std::make_shared<YouTubeController>(ports);
    p.videoLinks = std::make_shared<VideoLinkController>(ports);
    p.getVideo = [this](std::string) {
      if (lookupFailure) return Future<VideoSiteVideo>::error(lookupFailure);
      return Future<VideoSiteVideo>::value(*video);
    };
    p.videoExistsViaOEmbed = [this](std::string) { return Future<bool>::value(oembedAnswers); };
    p.oembedFallbackEnabled = [this] { return fallbackOn; };
    // 18000 seconds, which is the 300 minutes named in the refusal text.
    p.maxDurationSeconds = [] { return std::optional<std::int64_t>(18000); };
    // These events go into the same list as those of the controllers, so the order between the two
    // sources can be checked; the error type is picked out of the validation event alone.
    p.logEvent = [this](const LoggingEvent& e) {
      events.push_back(e.name());
      if (e.name() == "share_to_app_youtube_validation_failed") validation.push_back(e.parametersOrEmpty().value("error_type", ""));
    };
    p.showError = [this](const std::string& m) { shown.push_back("error:" + m); };
    p.showSuccess = [this](const std::string& m) { shown.push_back("success:" + m); };
    return p;
  }
  // True says that the text held an importable link and was dealt with, not that a note was made:
  // a refused video gives true too.
  bool share(const std::string& text) { return run(shared.importLink(text)); }
};

// The result of the look-up decides between three ends: a note with the length found, a note
// without a length, or an error message and no note.
TEST(SharedVideoLinkImportTest, AYouTubeVideoIsLookedUpBeforeItsNoteIsMade) {
  struct Case {
    const char* what;
    std::optional<std::int64_t> seconds;
    bool live = false;
    std::exception_ptr failure;
    bool oembed = false, fallback = true;
    std::optional<std::string> refusal;     // the error shown; none: the note is made
    std::optional<std::int64_t> sentLength;  // the length the note is made with
    const char* event = "";                  // the validation event's error type
  };
  const auto gone = std::make_exception_ptr(VideoUnavailableException("the video is unavailable (404)"));
  // The limit is inclusive: 18000 passes and 18060, or 301 minutes, is refused. An unavailable
  // video is refused unless oEmbed is enabled and knows it. A temporary network error does not
  // block the note. In the last two passing cases no length was learned, so none is sent.
  const Case cases[] = {
      {"exactly the limit", 18000, false, nullptr, false, true, std::nullopt, 18000},
      {"a minute over", 18060, false, nullptr, false, true, "Video duration (301 minutes) exceeds maximum limit of 300 minutes",
       std::nullopt, "duration_exceeds_limit"},
      {"live", std::nullopt, true, nullptr, false, true, "Live streams are not supported. Please try a regular video instead.",
       std::nullopt, "video_is_live"},
      {"gone", 95, false, gone, false, true, "Video not found or not accessible"},
      {"gone, oEmbed off", 95, false, gone, true, false, "Video not found or not accessible"},
      {"record refused, oEmbed knows it", 95, false, gone, true, true, std::nullopt, std::nullopt, "video_unavailable_oembed_recovered"},
      {"network", 95, false, std::make_exception_ptr(VideoSiteTransientException("no answer")), false, true, std::nullopt, std::nullopt,
       "transient_error"},
  };
  for (const auto& c : cases) {
    SharedLinkFixture f;
    f.video->durationSeconds = c.seconds;
    f.video->isLive = c.live;
    f.lookupFailure = c.failure;
    f.oembedAnswers = c.oembed;
    f.fallbackOn = c.fallback;
    // The ")." at the end is cut off while "?si=x" is part of the link and stays, as the check on
    // videoUrl shows.
    EXPECT_TRUE(f.share("Watch this https://youtu.be/dQw4w9WgXcQ?si=x).")) << c.what;
    // An empty event in the table means that no validation event is expected; both plain refusals
    // of an unavailable video are of that kind.
    EXPECT_EQ(f.validation, std::string(c.event).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.event}) << c.what;
    if (c.refusal) {
      EXPECT_EQ(f.shown, std::vector<std::string>{"error:" + *c.refusal}) << c.what;
      EXPECT_TRUE(f.created.empty()) << c.what;
      continue;
    }
    // Made as a pasted link's note: the link itself, filed into the shown folder, opened, remembered.
    EXPECT_EQ(f.shown, std::vector<std::string>{"success:Summarizing YouTube video..."}) << c.what;
    ASSERT_EQ(f.created.size(), 1u) << c.what;
    EXPECT_EQ(f.created[0].first, NoteType::youtubeVideoLink);
    EXPECT_EQ(f.created[0].second.videoUrl, "https://youtu.be/dQw4w9WgXcQ?si=x");
    EXPECT_EQ(f.created[0].second.durationSeconds, c.sentLength) << c.what;
    EXPECT_EQ(f.filed, std::vector<std::string>{"folder-now/note-1/auto_youtube"});
    EXPECT_EQ(f.opened, std::vector<std::string>{"note-1"});
    EXPECT_EQ(RecentNoteLedger::newestFor(RecentNoteLedger::parse(f.prefs[kYoutubeRecentCreatesKey]), "dQw4w9WgXcQ", 1'000'000), "note-1");
    // The event for the share has to come after the controller's own, once the note exists.
    EXPECT_EQ(f.events.back(), "share_to_app_youtube_note_created_from_text") << c.what;
  }
}

TEST(SharedVideoLinkImportTest, OtherPlatformsFailuresAndTheRecentNoteOfAVideo) {
  {
    SharedLinkFixture f;
    // The text does hold a link, but to no supported platform, so the import declines it and the
    // caller may treat it as ordinary text.
    EXPECT_FALSE(f.share("Just words about https://elsewhere.example/article"));
    EXPECT_TRUE(f.created.empty());
    EXPECT_TRUE(f.share("  https://vm.tiktok.com/ZMabc123/ "));
    ASSERT_EQ(f.created.size(), 1u);
    EXPECT_EQ(f.created[0].first, NoteType::videoLink);
    EXPECT_EQ(f.created[0].second.sourcePlatform, P::tiktok);
    EXPECT_EQ(f.filed, std::vector<std::string>{"folder-now/note-1/auto_video_link"});
    EXPECT_EQ(f.shown, std::vector<std::string>{"success:Summarizing your video..."});
  }
  {
    // A refused creation says why, as the sheet does.
    SharedLinkFixture f;
    // The code decides the wording: the user sees the sentence for the daily limit and not the raw
    // "limit".
    f.answer = {.success = false, .error = "limit", .errorCode = "daily_limit"};
    EXPECT_TRUE(f.share("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
    EXPECT_EQ(f.shown.back(), "error:Daily note limit reached. Try again tomorrow.");
    EXPECT_TRUE(f.opened.empty());
  }
  {
    // The video made into a note lately: found for the share, which hears it is still being made.
    SharedLinkFixture f;
    // Nothing has been recorded yet, so there is no recent note to open.
    EXPECT_FALSE(f.run(f.shared.openRecentNote("dQw4w9WgXcQ")));
    // Run for its effect on the ledger, which the look-up below needs.
    f.share("https://youtu.be/dQw4w9WgXcQ");
    Note note;
    note.id = "note-1";
    note.userId = "user-1";
    note.state = NoteState::processing;
    note.createdAt = DateTime::fromMillisecondsSinceEpoch(990'000, true);
    f.stored = note;
    EXPECT_TRUE(f.run(f.shared.openRecentNote("dQw4w9WgXcQ")));
    EXPECT_EQ(f.calls.back(), "info:This video is already being summarized.");
    // getNote would still hand out the stored note, so the false comes from the ledger, which has
    // no entry for this id.
    EXPECT_FALSE(f.run(f.shared.openRecentNote("otherVideo1")));
  }

  // The link is first cut out of the sentence; with the full stop left on, the id would not be
  // clean.
  EXPECT_EQ(SharedVideoLinkImport::youtubeVideoId("See https://youtu.be/dQw4w9WgXcQ."), "dQw4w9WgXcQ");
  EXPECT_FALSE(SharedVideoLinkImport::youtubeVideoId("abcdefghijk"));  // eleven letters are no link
  EXPECT_TRUE(SharedVideoLinkImport::importable("https://x.com/someone/status/12345"));
  EXPECT_FALSE(SharedVideoLinkImport::importable("https://x.com/someone"));
}

// Each field is read only if its JSON type fits. 12.9 is cut to 12 and not rounded to 13, while a
// text for the size and a number for the author leave their fields empty without making the whole
// answer invalid.
TEST(VideoLinkValidationStateTest, MetadataAnswerIsReadByType) {
  auto s = VideoLinkValidationState::fromMetadata(
      nlohmann::json{{"title", "Clip"}, {"durationSec", 12.9}, {"sizeBytes", "big"}, {"authorDisplayName", 3}}, P::tiktok, "https://x");
  EXPECT_TRUE(s.isValid);
  EXPECT_EQ(s.title, "Clip");
  EXPECT_EQ(s.durationSec, 12);
  EXPECT_FALSE(s.sizeBytes);
  EXPECT_FALSE(s.authorDisplayName);
  EXPECT_EQ(s.url, "https://x");
}

}  // namespace
}  // namespace tess::app

namespace tess::app {
namespace {

TEST(VideoLinkSheetTextsTest, LengthBadgeAndLanguagePill) {
  EXPECT_EQ(previewLengthBadge(65), "01:05");
  EXPECT_EQ(previewLengthBadge(307), "05:07");
  // 3725 is 1 hour, 2 minutes and 5 seconds; from an hour on a third part appears and the hour is
  // not padded, unlike the minutes in "01:05".
  EXPECT_EQ(previewLengthBadge(3725), "1:02:05");
  // A length of zero is treated like an unknown one: no badge, not "00:00".
  EXPECT_EQ(previewLengthBadge(0), std::nullopt);
  EXPECT_EQ(previewLengthBadge(std::nullopt), std::nullopt);
  EXPECT_EQ(languagePillText("en"), "English");
  // A code without a known language name is shown in capitals.
  EXPECT_EQ(languagePillText("xx"), "XX");
}

TEST(MeetingLinkTest, RecognisesMeetingLinksAndTheWrongKind) {
  using namespace meeting_link;
  // link is what extraction must give for text, and it is that extracted link, not the raw text,
  // that the two checks are then run on.
  struct Case {
    const char* text;
    std::string link;
    bool meeting, wrong;
  } cases[] = {
      {"Join:\nTopic: Weekly\n  https://us02web.zoom.us/j/123?pwd=x  \nPasscode 1", "https://us02web.zoom.us/j/123?pwd=x", true, false},
      {"meet.google.com/abc-defg-hij", "https://meet.google.com/abc-defg-hij", true, false},
      {"HTTP://Teams.Microsoft.com/l/meetup-join/1", "https://Teams.Microsoft.com/l/meetup-join/1", true, false},
      {"http://example.com/meeting", "http://example.com/meeting", false, false},
      {"https://meet.google.com/lookup/xyz", "https://meet.google.com/lookup/xyz", true, true},
      {"https://zoom.us/rec/share/abc", "https://zoom.us/rec/share/abc", true, true},
      {"https://zoom.us/recipes", "https://zoom.us/recipes", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(meeting_link::extractMeetingUrl(c.text), c.link) << c.text;
    // The two answers are independent: a recording or look-up page is on a meeting host and still
    // the wrong kind. "rec" has to be a whole path segment, so /recipes is not mistaken for a
    // recording.
    EXPECT_EQ(isMeetingUrl(c.link), c.meeting) << c.link;
    EXPECT_EQ(isWrongLink(c.link), c.wrong) << c.link;
  }
  EXPECT_EQ(meetingTitle("https://zoom.us/j/1"), "Zoom Meeting");
  EXPECT_EQ(meetingTitle("https://teams.live.com/meet/9"), "Teams Meeting");
  // The title takes the meeting code from the path and leaves out the query; the Zoom and Teams
  // titles carry no code.
  EXPECT_EQ(meetingTitle("https://meet.google.com/abc-defg-hij?authuser=0"), "Google Meet - abc-defg-hij");
}

// An already active bot and a refused consent both end the dispatch before anything is sent. After
// sending, the reply decides, and success needs a bot id as well as the flag.
TEST(MeetingLinkTest, DispatchOutcomesFromTheBackEndsAnswer) {
  using namespace meeting_link;
  FakeEventLoop loop;
  struct Case {
    bool active, agreed;
    DispatchMeetingBotResponse reply;
    bool throws;
    DispatchOutcome want;
    bool sent;
  } cases[] = {
      {false, true, {.success = true, .botId = "b1"}, false, DispatchOutcome::success, true},
      {false, true, {.success = true}, false, DispatchOutcome::failed, true},  // no bot id
      {false, true, {.success = false, .errorCode = "TIER_LIMIT_REACHED"}, false, DispatchOutcome::limitReached, true},
      {false, true, {.success = false, .errorCode = "already-exists"}, false, DispatchOutcome::duplicate, true},
      {false, true, {}, true, DispatchOutcome::failed, true},
      {false, false, {}, false, DispatchOutcome::consentDenied, false},
      {true, true, {}, false, DispatchOutcome::duplicate, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> sent;
    DispatchPorts ports;
    ports.activeBotFor = [&](const std::string&) { return c.active; };
    ports.consent = [&] { return Future<bool>::value(c.agreed); };
    ports.send = [&](std::string link, std::string title) {
      // Link and title are joined so that one comparison covers both, and an empty list proves
      // that nothing was sent.
      sent.push_back(link + "|" + title);
      if (c.throws) return Future<DispatchMeetingBotResponse>::error(std::make_exception_ptr(std::runtime_error("offline")));
      return Future<DispatchMeetingBotResponse>::value(c.reply);
    };
    std::optional<DispatchOutcome> got;
    // The link stands on the second line and has no scheme, so it must be picked out and completed
    // before it is sent. No error handler is attached: a failed send has to arrive as an outcome.
    dispatchMeetingLink(ports, "Invite\nzoom.us/j/42").then([&](DispatchOutcome o) { got = o; }).ignore();
    loop.flushMicrotasks();
    // got stays empty if the dispatch does not finish within the flush, which fails the
    // comparison.
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(sent, c.sent ? std::vector<std::string>{"https://zoom.us/j/42|Zoom Meeting"} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tess::app

#include "tess/app/features/imports/links/import_tube.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

// The shared video's page shows a chip for each output the note holds; only the summary and the
// transcript open a page, the transcript selectable.
TEST(ImportTubePageTest, ChipsFollowTheOutputsTheNoteHolds) {
  struct Case {
    const char* name;
    nlohmann::ordered_json outputs;
    std::vector<std::string> chips;
    bool transcriptShown;
  };
  // Two segments starting at 0 and 12 seconds; the second is what the "0:12" near the end of the
  // test comes from.
  const nlohmann::ordered_json segments = {{"segments", {{{"text", "Hello there"}, {"start", 0}}, {{"text", "Later on"}, {"start", 12}}}}};
  // The transcript is open at first only when there is no summary. A summary object without text
  // still counts as held: it gets its chip and keeps the transcript from opening.
  const std::vector<Case> cases{
      {"all four", {{"summary", {{"summary", "**Short**"}}}, {"transcript", segments}, {"flashcards", {{"cards", nlohmann::ordered_json::array()}}},
                    {"quiz", {{"questions", nlohmann::ordered_json::array()}}}},
       {"summary", "transcript", "flashcards", "quiz"}, false},
      {"only a transcript", {{"transcript", segments}}, {"transcript"}, true},
      {"a summary without its text", {{"summary", nlohmann::ordered_json::object()}, {"transcript", segments}}, {"summary", "transcript"}, false},
      {"nothing", nlohmann::ordered_json::object(), {}, false},
  };
  for (const Case& c : cases) {
    ui::WidgetTester tester;
    auto host = std::make_shared<ImportTubePageHost>();
    SharedNotePreview preview;
    preview.id = "shared-1";
    preview.title = "Garden walk";
    preview.outputs = SharedNoteOutputs::fromJson(c.outputs);
    // The lambda copies preview, so the page can ask for it at a later time without depending on
    // the local variable.
    host->ports.getSharedNote = [preview](std::string) {
      return Future<GetSharedNoteResponse>::value(GetSharedNoteResponse{.data = preview, .success = true});
    };
    host->ports.importSharedNote = [](std::string) { return Future<ImportSharedNoteResponse>::value(ImportSharedNoteResponse{}); };
    host->close = [] {};
    tester.pumpWidget(ui::Theme(AppTheme::lightTheme().themeData(), ThemeProvider(AppTheme::lightTheme(), ImportTubePage("shared-1", host))));
    // The note arrives through a future, so the page must settle before its title and chips can be
    // looked for.
    tester.pumpAndSettle();
    ASSERT_TRUE(tester.any(ui::find::text("Garden walk"))) << c.name;
    std::vector<std::string> shown;
    // The chips are looked up by key in this fixed order, so the comparison tells which ones exist
    // and not how they are placed on the screen.
    for (const char* chip : {"summary", "transcript", "flashcards", "quiz"})
      if (tester.any(ui::find::byKey(ui::ValueKey(std::string("import-tube-tab-") + chip)))) shown.push_back(chip);
    EXPECT_EQ(shown, c.chips) << c.name;
    EXPECT_EQ(tester.any(ui::find::byKey(ui::ValueKey("import-tube-transcript"))), c.transcriptShown) << c.name;
    // Only the first case has all four chips, so the taps are tried there, where the transcript
    // starts hidden.
    if (c.chips.size() == 4) {
      // The flashcards only tell what the note holds: they take no tap.
      EXPECT_ANY_THROW(tester.tap(ui::find::byKey(ui::ValueKey("import-tube-tab-flashcards"))));
      tester.pumpAndSettle();
      EXPECT_FALSE(tester.any(ui::find::byKey(ui::ValueKey("import-tube-transcript"))));
      // The transcript was absent in the check before, so its appearance now is the work of this
      // tap.
      tester.tap(ui::find::byKey(ui::ValueKey("import-tube-tab-transcript")));
      tester.pumpAndSettle();
      EXPECT_TRUE(tester.any(ui::find::byKey(ui::ValueKey("import-tube-transcript"))));
      EXPECT_TRUE(tester.any(ui::find::text("0:12")));
    }
  }
}

}  // namespace
}  // namespace tess::app
