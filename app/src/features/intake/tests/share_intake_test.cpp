// The share intake on fake ports and a temporary documents folder: which item of a delivery is
// kept, own-note links, the duplicate ledger, staging, typing by content, refusals and the
// one-processing-per-path guard.
#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/platform/app_actions.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/intake/share_extension_service.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Fills in only the kind and the path and leaves the other fields at their defaults, so a test
// that needs a MIME type sets `mimeType` on the returned item. For links and texts the path holds
// the link or text itself.
SharedMediaItem shareItem(SharedMediaKind kind, std::string path) {
  SharedMediaItem item;
  item.type = kind;
  item.path = std::move(path);
  return item;
}

// The kind of an item counts before its place in the delivery: the video is third of four and
// still wins, and the text wins although the link comes first. Among items of one kind the first
// is kept, so three photos give "p1".
TEST(ShareIntakeRules, OneItemIsKeptPerDelivery) {
  using K = SharedMediaKind;
  const auto photo = [](int n) { return shareItem(K::image, "p" + std::to_string(n)); };
  EXPECT_EQ(prioritizeMedia({photo(1), photo(2), shareItem(K::video, "v"), photo(3)})->path, "v");
  EXPECT_EQ(prioritizeMedia({photo(1), photo(2), photo(3)})->path, "p1");
  EXPECT_EQ(prioritizeMedia({shareItem(K::url, "u"), shareItem(K::text, "t")})->path, "t");
  EXPECT_EQ(prioritizeMedia({shareItem(K::mailto, "m"), shareItem(K::url, "u")})->path, "m");
  // An empty delivery yields no item at all. The lines above dereference the result directly,
  // which holds only because their lists have entries.
  EXPECT_FALSE(prioritizeMedia({}).has_value());
}

TEST(ShareIntakeRules, OwnNoteLinksDuplicateKeysAndManifestEntries) {
  // The first host serves shared notes, the list holds the web-app hosts. Each goes with its own
  // path form: "/note/" plus an id on the first, "/s/" plus an id on the others. Blanks around the
  // link are dropped before it is matched.
  const DeeplinkHosts hosts{"share.example", {"app.example", "web.example", "dev.example"}};
  EXPECT_EQ(extractTessivaneId(" https://share.example/note/abc ", hosts), "abc");
  EXPECT_EQ(extractTessivaneId("https://web.example/s/xyz", hosts), "xyz");
  // Near misses: a slash after the id, an empty id, a foreign host, the note path on a web-app
  // host, and text that is no link. The fourth shows that a known host alone is not enough, the
  // path form has to belong to it.
  for (const char* no : {"https://share.example/note/abc/", "https://share.example/note/", "https://other.example/note/abc",
                         "https://app.example/note/abc", "plain words"})
    EXPECT_FALSE(extractTessivaneId(no, hosts).has_value()) << no;

  // The key is the file name and the byte size joined by a bar. The content takes no part in it,
  // so two different files of equal name and size count as the same share.
  EXPECT_EQ(shareDuplicateKey("report.pdf", 48213), "report.pdf|48213");
  // A leading UUID with its underscore is cut from the name. Each hand-over copy may carry a new
  // one, and with it left in, a second share of the same file would never match the first.
  EXPECT_EQ(shareDuplicateKey("0A1B2C3D-AAAA-4BBB-8CCC-0123456789ab_report.pdf", 48213), "report.pdf|48213");

  // The two `std::nullopt` are optional fields whose keys the JSON does not have. A missing
  // optional key therefore does not reject the item.
  EXPECT_EQ(SharedMediaItem::fromJson(json{{"path", "/g/x.pdf"}, {"type", "pdf"}, {"mimeType", "application/pdf"}, {"duration", 3}}),
            (SharedMediaItem{"/g/x.pdf", std::nullopt, 3, SharedMediaKind::pdf, "application/pdf", std::nullopt}));
  // An unknown type or a path that is no string gives no item and does not throw. `openedFileItem`
  // differs here: it throws on a path of the wrong type.
  EXPECT_FALSE(SharedMediaItem::fromJson(json{{"path", "/g/x"}, {"type", "folder"}}).has_value());
  EXPECT_FALSE(SharedMediaItem::fromJson(json{{"path", 7}, {"type", "pdf"}}).has_value());
}

TEST(ShareIntakeRules, LedgerKeepsTenMinutesAndSkipsMalformedEntries) {
  // Five entries for two keys: "old" is expired at the times asked below, "bad" has a string as
  // its time, and 7 is no object. Only "n1" and "n2" are usable, so a lookup of "a" has to pass
  // over both an expired and a malformed entry with the same key.
  std::optional<std::string> stored = R"([{"key":"a","note_id":"old","ts":0},{"key":"a","note_id":"n1","ts":1000000},
      {"key":"a","note_id":"bad","ts":"1000500"},7,{"key":"b","note_id":"n2","ts":1000000}])";
  // The ledger works on one stored text through a reader and a writer. Both lambdas use `stored`,
  // so what `record` writes can be parsed from it directly, without an event loop to run.
  ShareImportLedger ledger([&] { return stored; }, [&](std::string v) {
    stored = std::move(v);
    return Future<void>::value();
  });
  const auto at = [](std::int64_t ms) { return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)); };
  EXPECT_EQ(ledger.findRecent("a", at(1000000 + 600000)), "n1");  // 600 s is still recent
  // One millisecond more than ten minutes is too old: the age is 1600001 - 1000000 = 600001 ms.
  // The limit itself is inclusive, as the line above shows.
  EXPECT_FALSE(ledger.findRecent("a", at(1000000 + 600001)).has_value());
  // Recording also prunes. At 1200000 the entries "n1" and "n2" are 200000 ms old and stay, "old"
  // is 1200000 ms old and goes, and the new entry is appended last, at index 2.
  ledger.record("c", "n3", at(1200000)).ignore();
  const json kept = json::parse(*stored);
  ASSERT_EQ(kept.size(), 3u);  // the expired and the malformed entries are gone
  EXPECT_EQ(kept[2], (json{{"key", "c"}, {"note_id", "n3"}, {"ts", 1200000}}));
}

// A service on fake ports that record what it asks for. The port lambdas capture `this`, so a rig
// must stay where it was built: a copy would hold a service that still writes into the first rig.
// Settings such as `signedIn`, `limits` or `live` are read when a port is called, so a test may
// change them between shares.
struct ShareIntakeRig {
  // Declared first and therefore destroyed last, after the service and the recorded state have
  // gone.
  FakeEventLoop loop;
  // The folder is named after the running test, so tests do not disturb each other, but two rigs
  // in one test have the same folder. Building the second empties it, so check the files of the
  // first rig before that.
  fs::path root = fs::temp_directory_path() /
                  ("share-intake-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  fs::path docs = root / "documents";
  fs::path group = root / "group";
  // The one stored preference, unset until the first write. The ports ignore the preference key,
  // so whatever the service writes lands here.
  std::optional<std::string> ledger;
  // `opened` tells three ways of opening apart: a bare id for `openNote`, "page:" for the note
  // page and "viewer:" for a shared note.
  std::vector<std::string> imported, opened, errors, events, texts;
  // When set, `importFile` hands out this completer's future instead of a finished one, so an
  // import stays in progress until the test completes it.
  std::optional<Completer<std::optional<std::string>>> holdImport;
  // Numbers the ids that finished imports return: "note1", "note2" and so on. A held import does
  // not advance it.
  int noteCount = 0;
  bool signedIn = true, consentGiven = true;
  // The owner of each note a link may name; none: reading the note fails.
  std::map<std::string, std::optional<std::string>> owners;
  // Whole events, for `paramsOf`, while `events` has just the names. Tests that bring their own
  // ports may fill only one of the two, and checks on the other would then see nothing.
  std::vector<LoggingEvent> logged;
  // The parameters of the logged events of one name, without their timestamps.
  std::vector<json> paramsOf(const std::string& name) const {
    std::vector<json> out;
    for (const auto& e : logged) {
      if (e.name() != name) continue;
      // Dumping and parsing again gives a separate copy, so taking out the timestamp leaves the
      // recorded event as it was. The timestamp has to go because the tests compare whole
      // parameter objects.
      json p = json::parse(e.parametersOrEmpty().dump());
      p.erase("timestamp");
      out.push_back(p);
    }
    return out;
  }
  // `banner` keeps showing and dismissing in one list, so a test can check their order as well as
  // their number.
  std::vector<std::string> infos, successes, banner;
  // What `importText` answers: by default a created note "t1". Tests replace it to play out
  // failures.
  SharedTextNote textNote{.success = true, .noteId = "t1"};
  TierLimits limits;  // text files 2 MB, PDFs 20 MB
  bool limitReached = false;
  // The notes that are still "<id>@<user>"'s: a duplicate share opens only these.
  std::vector<std::string> live{"note1@u1"};
  std::shared_ptr<ShareExtensionService> service;

  ShareIntakeRig() {
    // Clears what an aborted earlier run may have left. A stale file in the documents folder would
    // upset the checks that count staged files.
    fs::remove_all(root);
    fs::create_directories(docs);
    fs::create_directories(group);
    ShareIntakePorts p;
    // Answers at once, with nobody when signed out, so the service never waits here for a later
    // sign-in. `readyToReplay` follows the same flag, which keeps the two answers consistent.
    p.awaitUser = [this] {
      return Future<std::optional<std::string>>::value(signedIn ? std::optional<std::string>("u1") : std::nullopt);
    };
    p.readyToReplay = [this] { return signedIn; };
    p.showInfo = [this](const std::string& m) { infos.push_back(m); };
    p.documentsDir = [this] { return docs; };
    // Only files directly inside the group folder may be deleted after staging. The parent folder
    // is compared for equality, so neither a file in the root nor one in a subfolder of the group
    // qualifies.
    p.mayDeleteSource = [this](const fs::path& f) { return f.parent_path() == group; };
    p.logEvent = [this](const LoggingEvent& e) {
      events.push_back(e.name());
      logged.push_back(e);
    };
    p.showError = [this](const std::string& m) { errors.push_back(m); };
    p.consent = [this] { return Future<bool>::value(consentGiven); };
    // The call is recorded before the hold is looked at, so an import in progress already counts
    // in `imported`. Only the file name is kept, with the `media` flag as a prefix, which shows
    // both the staged name and the way the file was routed.
    p.importFile = [this](std::string path, bool media) -> Future<std::optional<std::string>> {
      imported.push_back((media ? "media:" : "document:") + fs::path(path).filename().string());
      if (holdImport) return holdImport->future();
      return Future<std::optional<std::string>>::value("note" + std::to_string(++noteCount));
    };
    p.importText = [this](std::string text) {
      texts.push_back(text);
      return Future<SharedTextNote>::value(textNote);
    };
    p.openNote = [this](const std::string& id) { opened.push_back(id); };
    p.showSuccess = [this](const std::string& m) { successes.push_back(m); };
    p.showImporting = [this](const std::string& m) { banner.push_back("importing:" + m); };
    p.dismissImporting = [this] { banner.push_back("dismissed"); };
    p.fileSizeLimits = [this] { return limits; };
    p.noteLimitReached = [this] { return Future<bool>::value(limitReached); };
    // Liveness depends on note and user together, hence the joined "note1@u1" form. Emptying
    // `live` plays an archived or deleted note.
    p.noteLiveFor = [this](std::string id, std::string user) {
      return Future<bool>::value(std::find(live.begin(), live.end(), id + "@" + user) != live.end());
    };
    // Three outcomes: an id not in the map finishes with no owner (a missing note), an id mapped
    // to nothing fails (an unreadable note), and any other gives its owner.
    p.noteOwner = [this](std::string id) -> Future<std::optional<std::string>> {
      auto it = owners.find(id);
      if (it == owners.end()) return Future<std::optional<std::string>>::value(std::nullopt);
      if (!it->second) return Future<std::optional<std::string>>::error(std::make_exception_ptr(std::runtime_error("offline")));
      return Future<std::optional<std::string>>::value(*it->second);
    };
    p.openNotePage = [this](const std::string& id) { opened.push_back("page:" + id); };
    p.openSharedNote = [this](const std::string& id) { opened.push_back("viewer:" + id); };
    p.readPreference = [this](const std::string&) { return ledger; };
    p.writePreference = [this](std::string, std::string v) {
      ledger = std::move(v);
      return Future<void>::value();
    };
    service = std::make_shared<ShareExtensionService>(p, DeeplinkHosts{"share.example", {"app.example"}});
  }
  ~ShareIntakeRig() { fs::remove_all(root); }
  // The rig's service built again with other ports.
  void withPorts(ShareIntakePorts p) {
    // None of the rig's own ports carry over: what the caller does not set in `p` stays at its
    // default. The lambdas given here often capture locals of the test, so the service must not be
    // run after those are gone.
    service = std::make_shared<ShareExtensionService>(std::move(p), DeeplinkHosts{"share.example", {"app.example"}});
  }
  // Binary mode keeps the byte count exact, which the size limits and the duplicate key depend on.
  // The temporary stream closes at the end of the statement, so the file is complete before its
  // path is used. The folder must already exist.
  fs::path write(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  // Starts the processing and then runs what is pending, so with ports that answer at once the
  // share is finished on return. With `holdImport` set it returns while the import is still open.
  void share(SharedMediaItem item) {
    service->processMedia(std::move(item)).ignore();
    loop.runPending();
  }
  std::vector<std::string> documents() const {
    std::vector<std::string> names;
    // Directory order is unspecified, so take an entry by index only where a single staged file is
    // expected.
    for (const auto& e : fs::directory_iterator(docs)) names.push_back(e.path().filename().string());
    return names;
  }
};

TEST(ShareIntakeService, ASharedPdfIsStagedImportedAndASecondShareOpensItsNote) {
  ShareIntakeRig rig;
  // These 15 bytes, together with the name stripped of its UUID, make the key "report.pdf|15" for
  // both shares below.
  const std::string pdf = "%PDF-1.4\n%%EOF\n";
  const auto first = rig.write(rig.group / "0A1B2C3D-AAAA-4BBB-8CCC-0123456789AB_report.pdf", pdf);
  rig.share(shareItem(SharedMediaKind::pdf, first.string()));
  ASSERT_EQ(rig.imported.size(), 1u);
  // `rfind` with position 0 is a test for the prefix. The rest of the staged name is generated, so
  // only its start and its extension can be checked.
  EXPECT_EQ(rig.imported[0].rfind("document:shared_", 0), 0u);
  EXPECT_EQ(rig.imported[0].substr(rig.imported[0].size() - 4), ".pdf");
  EXPECT_FALSE(fs::exists(first));  // the hand-over copy is gone once staged
  ASSERT_EQ(rig.documents().size(), 1u);

  // The same file shared again (a new hand-over copy of the same name and size).
  const auto second = rig.write(rig.group / "FFFFFFFF-AAAA-4BBB-8CCC-0123456789AB_report.pdf", pdf);
  rig.share(shareItem(SharedMediaKind::pdf, second.string()));
  EXPECT_EQ(rig.imported.size(), 1u);
  // The id "note1" came from the first import, went through the ledger and is live for "u1". The
  // list holds one entry, so the first import itself did not open its note through this port.
  EXPECT_EQ(rig.opened, std::vector<std::string>{"note1"});
  EXPECT_EQ(rig.documents().size(), 1u);  // nothing staged the second time
}

TEST(ShareIntakeService, AFileWithoutExtensionIsTypedByItsHeaderAndRenamed) {
  ShareIntakeRig rig;
  // The length is given because the header contains zero bytes, at which a plain C string would
  // end: 4 + 4 + 4 = 12. Neither the name nor the kind `file` says what it is, so the "caff" at
  // the start has to decide.
  const auto file = rig.write(rig.group / "voice", std::string("caff\0\1\0\0desc", 12));
  rig.share(shareItem(SharedMediaKind::file, file.string()));
  ASSERT_EQ(rig.imported.size(), 1u);
  // "media:" shows the audio route, and the extension below was added while staging, since the
  // source was just called "voice".
  EXPECT_EQ(rig.imported[0].substr(0, 13), "media:shared_");
  EXPECT_EQ(rig.imported[0].substr(rig.imported[0].size() - 4), ".caf");

  // Content of no supported kind is refused and nothing is staged.
  ShareIntakeRig other;
  // Building `other` emptied the folder that both rigs use, so from here on only its files exist.
  const auto blob = other.write(other.group / "blob", std::string("\x01\x02\x03\x04 not a known format", 24));
  other.share(shareItem(SharedMediaKind::file, blob.string()));
  EXPECT_TRUE(other.imported.empty());
  EXPECT_EQ(other.errors, std::vector<std::string>{"This file format is not supported. Please try with a different file."});
  EXPECT_TRUE(other.documents().empty());
}

TEST(ShareIntakeService, RefusalsOwnLinksAndOneProcessingPerPath) {
  ShareIntakeRig rig;
  // No such file exists: the ".part" ending of the shared text is enough for the refusal.
  rig.share(shareItem(SharedMediaKind::text, "notes.txt.part"));
  EXPECT_EQ(rig.errors, std::vector<std::string>{
                            "This file is still downloading. Please wait for the download to finish, then try sharing again."});
  // A link in the app's own scheme makes no text note. The check on `texts` below would otherwise
  // find a second entry.
  rig.share(shareItem(SharedMediaKind::url, "tessivane://app/home"));
  rig.share(shareItem(SharedMediaKind::text, "A thought worth keeping."));
  EXPECT_EQ(rig.texts, std::vector<std::string>{"A thought worth keeping."});

  // A file from outside the hand-over folder is staged but never deleted.
  const auto outside = rig.write(rig.root / "kept.pdf", "%PDF-1.4\n%%EOF\n");
  // Keeps the first import open, so that the second share of the same path meets one still being
  // processed.
  rig.holdImport.emplace();
  // Both calls are made before the loop runs, so they overlap. `share` would run the loop in
  // between.
  rig.service->processMedia(shareItem(SharedMediaKind::pdf, outside.string())).ignore();
  rig.service->processMedia(shareItem(SharedMediaKind::pdf, outside.string())).ignore();
  rig.loop.runPending();
  EXPECT_EQ(rig.imported.size(), 1u);
  EXPECT_EQ(std::count(rig.events.begin(), rig.events.end(), "share_to_app_duplicate_skipped"), 1);
  // Lets the first processing run to its end, so the check below also covers any deletion after
  // the import.
  rig.holdImport->complete(std::string("n9"));
  rig.loop.runPending();
  EXPECT_TRUE(fs::exists(outside));
}

TEST(ShareIntakeService, AShareWhileSignedOutIsKeptAndFinishedAfterSignIn) {
  ShareIntakeRig rig;
  // From now on `awaitUser` yields nobody and `readyToReplay` says no.
  rig.signedIn = false;
  const std::string pdf = "%PDF-1.4\n%%EOF\n";
  const auto first = rig.write(rig.group / "first.pdf", pdf);
  rig.share(shareItem(SharedMediaKind::pdf, first.string()));
  EXPECT_EQ(rig.infos, std::vector<std::string>{"Sign in and we'll finish importing your file."});
  EXPECT_TRUE(rig.imported.empty());
  EXPECT_TRUE(rig.service->hasStashedShare());
  EXPECT_FALSE(fs::exists(first));  // staged in the documents folder
  ASSERT_EQ(rig.documents().size(), 1u);
  // Remembered because the next share must leave a different staged file, not just the same number
  // of files.
  const std::string firstStaged = rig.documents()[0];
  EXPECT_EQ(firstStaged.rfind("shared_", 0), 0u);

  // A second share before sign-in replaces the first, whose staged copy goes.
  const auto second = rig.write(rig.group / "second.pdf", pdf + " ");
  rig.share(shareItem(SharedMediaKind::pdf, second.string()));
  ASSERT_EQ(rig.documents().size(), 1u);
  EXPECT_NE(rig.documents()[0], firstStaged);

  // Replaying too early must not use up the kept share: the replay after the sign-in still finds
  // it.
  rig.service->replayStashedShare();  // still nobody signed in
  EXPECT_TRUE(rig.imported.empty());
  rig.signedIn = true;
  rig.service->replayStashedShare();
  rig.loop.runPending();
  EXPECT_FALSE(rig.service->hasStashedShare());
  // The imported name is that of the copy staged while signed out, so the replay takes that copy
  // and does not stage the file again. It is the second share's file; the first is never imported.
  EXPECT_EQ(rig.imported, std::vector<std::string>{"document:" + rig.documents()[0]});
  // One event for two calls of `replayStashedShare`: the call made while signed out is not
  // counted.
  EXPECT_EQ(std::count(rig.events.begin(), rig.events.end(), "share_to_app_stash_replayed"), 1);

  // Consent refused for a replayed share: its staged copy is deleted.
  ShareIntakeRig declined;
  declined.signedIn = false;
  // Consent does not matter until the replay. The file is staged all the same, as the count of one
  // below shows, and the refusal then has to clean it up.
  declined.consentGiven = false;
  declined.share(shareItem(SharedMediaKind::pdf, declined.write(declined.group / "third.pdf", pdf).string()));
  ASSERT_EQ(declined.documents().size(), 1u);
  declined.signedIn = true;
  declined.service->replayStashedShare();
  declined.loop.runPending();
  EXPECT_TRUE(declined.imported.empty());
  EXPECT_TRUE(declined.documents().empty());

  // A text kept while signed out needs no staging; nothing is kept when a file cannot be staged.
  ShareIntakeRig text;
  text.signedIn = false;
  text.share(shareItem(SharedMediaKind::text, "Remember the milk."));
  EXPECT_TRUE(text.service->hasStashedShare());
  // The file was never written, so it cannot be staged. The failed share must not push out the
  // text kept before it, which the replay below still finds.
  text.share(shareItem(SharedMediaKind::pdf, (text.group / "missing.pdf").string()));
  // Worded differently from the notice for a kept file, since nothing of this share will be
  // finished after the sign-in.
  EXPECT_EQ(text.errors, std::vector<std::string>{"Sign in to save what you shared with Tessivane."});
  text.signedIn = true;
  text.service->replayStashedShare();
  text.loop.runPending();
  EXPECT_EQ(text.texts, std::vector<std::string>{"Remember the milk."});
}

TEST(ShareIntakeService, SharedLinksAreImportedOnlyWhenAnImportTakesThem) {
  ShareIntakeRig rig;
  std::vector<std::string> warnings, links;
  int consents = 0, userWaits = 0;
  ShareIntakePorts p;
  // Counts the calls, so the test can show that a refused link never gets as far as waiting for a
  // user.
  p.awaitUser = [&userWaits] {
    ++userWaits;
    return Future<std::optional<std::string>>::value(std::string("u1"));
  };
  p.logEvent = [&rig](const LoggingEvent& e) { rig.events.push_back(e.name()); };
  p.showWarning = [&warnings](const std::string& m) { warnings.push_back(m); };
  p.consent = [&consents] {
    ++consents;
    return Future<bool>::value(true);
  };
  // Looks for the host anywhere in the text, so a sentence around a link counts as importable too.
  p.importableLink = [](const std::string& text) { return text.find("video.example") != std::string::npos; };
  p.importLink = [&links](std::string url) {
    links.push_back(url);
    return Future<bool>::value(true);
  };
  p.importText = [&rig](std::string text) {
    rig.texts.push_back(text);
    return Future<SharedTextNote>::value(SharedTextNote{.success = true, .noteId = "t1"});
  };
  rig.withPorts(p);

  // A link of a foreign host: refused at once, without asking anything, and nothing is made.
  rig.share(shareItem(SharedMediaKind::url, "https://elsewhere.example/article"));
  // A link to a stored file gets its own advice, to download it first, as copying the text of the
  // page would not help there.
  rig.share(shareItem(SharedMediaKind::url, "https://drive.google.com/file/d/abc/view"));
  EXPECT_EQ(warnings, (std::vector<std::string>{"URLs cannot be imported directly. Please copy the content you want to summarize",
                                                "Please download the file first, then share it with Tessivane"}));
  EXPECT_EQ(std::count(rig.events.begin(), rig.events.end(), "share_to_app_url_type_rejected"), 2);
  // Both counters are zero, so the refusals came before the user and consent steps.
  EXPECT_EQ(consents + userWaits, 0);
  // A file behind a content link has to be shared as the file.
  rig.share(shareItem(SharedMediaKind::url, "content://media/external/downloads/talk.m4a"));
  EXPECT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings.back(), "Please download the file first, then share it with Tessivane");
  EXPECT_TRUE(links.empty());

  // A video link, alone or inside a text, is imported once the user and consent are there.
  rig.share(shareItem(SharedMediaKind::url, "https://video.example/v/1"));
  rig.share(shareItem(SharedMediaKind::text, "  Watch this: https://video.example/v/2  "));
  // The whole trimmed text is handed to `importLink`, not the link cut out of it. Finding the link
  // in it is left to the port.
  EXPECT_EQ(links, (std::vector<std::string>{"https://video.example/v/1", "Watch this: https://video.example/v/2"}));
  // One consent for each of the two imports. The three refused links added none.
  EXPECT_EQ(consents, 2);
  // Blanks make nothing; other text becomes a text note, trimmed.
  rig.share(shareItem(SharedMediaKind::text, "   \n "));
  // The blank text before this one leaves no entry, and this one arrives without its outer spaces
  // and line break.
  rig.share(shareItem(SharedMediaKind::text, "  Buy apples.\n"));
  EXPECT_EQ(rig.texts, std::vector<std::string>{"Buy apples."});
}

TEST(ShareIntakeService, ASharedVideoMadeLatelyOpensItsNoteAndTheNoteLimitIsToldFirst) {
  ShareIntakeRig rig;
  std::vector<std::string> links, recent;
  int consents = 0;
  // Each switch changes one port's answer. The ports read them at every call, so one service goes
  // through all the situations in turn.
  bool limitReached = false, madeLately = false, importFails = false;
  ShareIntakePorts p;
  p.awaitUser = [] { return Future<std::optional<std::string>>::value(std::string("u1")); };
  p.logEvent = [&rig](const LoggingEvent& e) { rig.events.push_back(e.name()); };
  p.showError = [&rig](const std::string& m) { rig.errors.push_back(m); };
  p.consent = [&consents] {
    ++consents;
    return Future<bool>::value(true);
  };
  p.importableLink = [](const std::string& text) { return text.find("youtu") != std::string::npos; };
  p.youtubeVideoId = [](const std::string& text) -> std::optional<std::string> {
    if (text.find("youtu") == std::string::npos) return std::nullopt;
    return std::string("dQw4w9WgXcQ");
  };
  // The result tells whether a note was shown. With true the share ends there, with false the
  // service goes on to the limit, consent and the import.
  p.openRecentVideoNote = [&](std::string id) {
    recent.push_back(id);
    return Future<bool>::value(madeLately);
  };
  p.noteLimitReached = [&limitReached] { return Future<bool>::value(limitReached); };
  p.importLink = [&](std::string url) {
    // Fails before the link is recorded, so `links` counts only the imports that went through.
    if (importFails) return Future<bool>::error(std::make_exception_ptr(std::runtime_error("offline")));
    links.push_back(url);
    return Future<bool>::value(true);
  };
  p.importText = [&rig](std::string text) {
    rig.texts.push_back(text);
    return Future<SharedTextNote>::value(SharedTextNote{.success = true, .noteId = "t1"});
  };
  rig.withPorts(p);
  const std::string limitText = "You've reached your note creation limit. Please try again later.";

  // Made into a note lately: that note is shown, nothing is asked and nothing is made again.
  madeLately = true;
  rig.share(shareItem(SharedMediaKind::url, "https://youtu.be/dQw4w9WgXcQ"));
  rig.share(shareItem(SharedMediaKind::text, "Look: https://youtu.be/dQw4w9WgXcQ"));
  EXPECT_EQ(recent, (std::vector<std::string>{"dQw4w9WgXcQ", "dQw4w9WgXcQ"}));
  EXPECT_EQ(consents, 1);  // the text's own consent comes before its content is looked at
  EXPECT_TRUE(links.empty());

  // At the note limit a link is refused before consent is asked, and a text makes no note either.
  madeLately = false;
  limitReached = true;
  rig.share(shareItem(SharedMediaKind::url, "https://youtu.be/dQw4w9WgXcQ"));
  rig.share(shareItem(SharedMediaKind::text, "Buy apples."));
  // Two errors, one for the link and one for the plain text, both with the same wording.
  EXPECT_EQ(rig.errors, (std::vector<std::string>{limitText, limitText}));
  // The earlier one plus one for the text. The link added none, because its limit check comes
  // before consent, while a text asks for consent first.
  EXPECT_EQ(consents, 2);
  EXPECT_TRUE(links.empty());
  EXPECT_TRUE(rig.texts.empty());

  // Otherwise the link goes to the video-link import once consent is given.
  limitReached = false;
  rig.share(shareItem(SharedMediaKind::url, "https://youtu.be/dQw4w9WgXcQ"));
  EXPECT_EQ(links, std::vector<std::string>{"https://youtu.be/dQw4w9WgXcQ"});
  // Only this link's import adds a consent, 2 + 1 = 3.
  EXPECT_EQ(consents, 3);
  EXPECT_EQ(std::count(rig.events.begin(), rig.events.end(), "share_to_app_youtube_url_detected_in_text"), 3);

  // A failing import is logged and leaves the intake ready for the next share.
  importFails = true;
  rig.share(shareItem(SharedMediaKind::url, "https://youtu.be/dQw4w9WgXcQ"));
  EXPECT_EQ(rig.events.back(), "share_to_app_failed");
  importFails = false;
  // The same link as in the failed attempt. It would be skipped as a duplicate if the failure had
  // left its path marked as being processed.
  rig.share(shareItem(SharedMediaKind::url, "https://youtu.be/dQw4w9WgXcQ"));
  // The import before the failure and the one after it. The failed attempt is not in the list.
  EXPECT_EQ(links.size(), 2u);
}

TEST(ShareIntakeService, OpenedFilesBecomeItemsAndALyingNameIsRefused) {
  ShareIntakeRig rig;
  // The literal is split after `\x18` because a hex escape takes in every hex digit that follows,
  // and the "f" of "ftyp" is one. The length 16 keeps the zero bytes: 4 + 8 + 4.
  const auto audio = rig.write(rig.group / "talk.m4a", std::string("\0\0\0\x18" "ftypM4A \0\0\0\0", 16));
  const auto pdf = rig.write(rig.group / "doc.pdf", "%PDF-1.4\n%%EOF\n");
  struct Case {
    std::string method;
    json args;
    std::optional<SharedMediaKind> kind;
    std::string mime;
  };
  // The audio method falls back to "audio/mpeg" and the document method to the general binary
  // type, the video method takes the type it was given, and the PDF method ignores a given
  // "text/plain". The content is not examined: the video case points to an audio file. A file that
  // does not exist, a missing path and an unknown method give no item.
  const std::vector<Case> cases{
      {"onAudioFileOpened", {{"path", audio.string()}}, SharedMediaKind::file, "audio/mpeg"},
      {"onVideoFileOpened", {{"path", audio.string()}, {"mimeType", "video/quicktime"}}, SharedMediaKind::file, "video/quicktime"},
      {"onPdfFileOpened", {{"path", pdf.string()}, {"mimeType", "text/plain"}}, SharedMediaKind::pdf, "application/pdf"},
      {"onDocumentFileOpened", {{"path", pdf.string()}}, SharedMediaKind::file, "application/octet-stream"},
      {"onDocumentFileOpened", {{"path", (rig.group / "gone.pdf").string()}}, std::nullopt, ""},
      {"onDocumentFileOpened", json::object(), std::nullopt, ""},
      {"somethingElse", {{"path", pdf.string()}}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto item = openedFileItem(c.method, c.args);
    // An assertion that stops the test, because the lines below dereference both the item and the
    // expected kind.
    ASSERT_EQ(item.has_value(), c.kind.has_value()) << c.method << " " << c.args.dump();
    if (!item) continue;
    EXPECT_EQ(item->type, *c.kind) << c.method;
    EXPECT_EQ(item->mimeType, c.mime) << c.method;
  }
  // A path of the wrong type and arguments that are no object are errors of the caller and throw,
  // whereas an object without a path, as in the table above, just gives no item.
  EXPECT_THROW(openedFileItem("onPdfFileOpened", json{{"path", 3}}), ui::PlatformException);
  EXPECT_THROW(openedFileItem("onPdfFileOpened", json::array()), ui::PlatformException);

  // An opened "PDF" that holds plain text is refused before anything is staged.
  const auto liar = rig.write(rig.group / "minutes.pdf", "just words\n");
  // `openedFileItem` still makes an item for this file, since it goes by the method and not the
  // content. The refusal comes from `processMedia`.
  rig.share(*openedFileItem("onPdfFileOpened", json{{"path", liar.string()}}));
  EXPECT_TRUE(rig.imported.empty());
  EXPECT_EQ(rig.errors, std::vector<std::string>{"This file format is not supported. Please try with a different file."});
  EXPECT_TRUE(rig.documents().empty());
}

TEST(ShareIntakeService, ALinkToOneOfTheAppsNotesOpensTheUsersOwnOnItsPageAndAnyOtherInTheViewer) {
  struct Case {
    const char* name;
    SharedMediaKind kind;
    std::string path;
    std::string noteId;
    bool own;
  };
  // The signed-in user is "u1". A note that is missing or whose owner cannot be read is treated
  // like another user's: it goes to the viewer and no error stops the share.
  const std::vector<Case> cases{
      {"own, as a link", SharedMediaKind::url, "https://share.example/note/mine", "mine", true},
      {"own, as a text", SharedMediaKind::text, "  https://app.example/s/mine \n", "mine", true},
      {"another user's", SharedMediaKind::url, "https://share.example/note/theirs", "theirs", false},
      {"missing", SharedMediaKind::url, "https://share.example/note/gone", "gone", false},
      {"unreadable", SharedMediaKind::text, "https://share.example/note/broken", "broken", false},
  };
  for (const auto& c : cases) {
    ShareIntakeRig rig;
    rig.consentGiven = false;  // never asked for a link to a note
    // "gone" is left out on purpose, which makes it the missing note, while "broken" has an entry
    // without an owner and makes the reading fail.
    rig.owners = {{"mine", "u1"}, {"theirs", "u2"}, {"broken", std::nullopt}};
    rig.share(shareItem(c.kind, c.path));
    // Used only for the user's own notes. Among those just one is a text, so a fixed trimmed form
    // is enough.
    const std::string trimmed = c.kind == SharedMediaKind::text ? "https://app.example/s/mine" : c.path;
    EXPECT_EQ(rig.opened, std::vector<std::string>{(c.own ? "page:" : "viewer:") + c.noteId}) << c.name;
    ASSERT_EQ(rig.paramsOf("share_to_app_tessivane_url_detected").size(), 1u) << c.name;
    const json detected = rig.paramsOf("share_to_app_tessivane_url_detected")[0];
    EXPECT_EQ(detected["note_id"], c.noteId) << c.name;
    EXPECT_EQ(detected["media_type"], c.kind == SharedMediaKind::text ? "text" : "url") << c.name;
    if (c.own) {
      EXPECT_EQ(detected["url"], trimmed) << c.name;
    }
    const std::vector<json> once{json{{"note_id", c.noteId}}};
    const std::vector<json> never;
    // Exactly one of the two events is logged for each link, own note or import, and it carries
    // nothing but the note id.
    EXPECT_EQ(rig.paramsOf("share_to_app_tessivane_own_note"), c.own ? once : never) << c.name;
    EXPECT_EQ(rig.paramsOf("share_to_app_tessivane_import"), c.own ? never : once) << c.name;
    const auto arrived = rig.paramsOf("note_detail_arrived");
    // The arrival is logged here only when the note opens on the user's own page. For the viewer
    // cases the count is zero.
    ASSERT_EQ(arrived.size(), c.own ? 1u : 0u) << c.name;
    if (c.own) {
      EXPECT_EQ(arrived[0]["source"], "share_extension");
    }
    EXPECT_TRUE(rig.texts.empty() && rig.imported.empty()) << c.name;
  }
  // Nobody signed in: the link is kept for after the sign-in, nothing opens yet.
  ShareIntakeRig rig;
  rig.signedIn = false;
  rig.owners = {{"mine", "u1"}};
  // Who owns the note cannot be decided without a user, so the link is kept even though the
  // service could read its form.
  rig.share(shareItem(SharedMediaKind::url, "https://share.example/note/mine"));
  EXPECT_TRUE(rig.opened.empty());
  EXPECT_TRUE(rig.service->hasStashedShare());
}

TEST(ShareIntakeService, AFileNamedForNothingIsRoutedByTheTypeItWasSharedWith) {
  // `routedTo` is the name the service logs for the chosen handler, `imported` the prefix that the
  // rig's `importFile` records. An image goes through the document import, so its prefix is
  // "document:".
  struct Case {
    const char* mime;
    const char* routedTo;
    const char* imported;
  } cases[] = {
      {"audio/mpeg", "handleAudioAndVideo", "media:"},
      {"video/mp4; codecs=avc1", "handleAudioAndVideo", "media:"},
      {"image/png", "handleImage", "document:"},
      {"application/pdf", "handlePdf", "document:"},
  };
  for (const auto& c : cases) {
    ShareIntakeRig rig;
    // The name has no extension and the bytes match no known header, so the MIME type is the only
    // hint left.
    auto item = shareItem(SharedMediaKind::file, rig.write(rig.group / "attachment", "some bytes").string());
    item.mimeType = c.mime;
    rig.share(item);
    ASSERT_EQ(rig.imported.size(), 1u) << c.mime;
    EXPECT_EQ(rig.imported[0].rfind(c.imported, 0), 0u) << c.mime;
    const auto routed = rig.paramsOf("share_to_app_mime_type_fallback_routed");
    ASSERT_EQ(routed.size(), 1u) << c.mime;
    EXPECT_EQ(routed[0]["routed_to"], c.routedTo) << c.mime;
    // Parameters after a semicolon are not logged: "video/mp4; codecs=avc1" has it at index 9,
    // which leaves "video/mp4". Without one, `find` returns `npos` and the whole string is
    // compared.
    EXPECT_EQ(routed[0]["mime_type"], std::string(c.mime).substr(0, std::string(c.mime).find(';'))) << c.mime;
    EXPECT_EQ(routed[0]["path"], item.path) << c.mime;
    EXPECT_TRUE(rig.paramsOf("share_to_app_magic_byte_fallback_routed").empty()) << c.mime;
  }
  // A name that tells the kind needs no fallback.
  ShareIntakeRig rig;
  auto item = shareItem(SharedMediaKind::file, rig.write(rig.group / "notes.pdf", "%PDF-1.4\n%%EOF\n").string());
  // A general type that names no kind, so the routing has to come from the ".pdf" in the name.
  item.mimeType = "application/octet-stream";
  rig.share(item);
  EXPECT_EQ(rig.imported.size(), 1u);
  EXPECT_TRUE(rig.paramsOf("share_to_app_mime_type_fallback_routed").empty());
}

TEST(ShareIntakeService, SharedDocumentsAndImagesAreHeldToTheirLimitsAndFormatsBeforeAnythingIsStaged) {
  // The eight signature bytes of a PNG, then the length and the name of its first chunk: 8 + 4 + 4
  // = 16. The explicit length keeps the zero bytes.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  struct Case {
    const char* name;
    SharedMediaKind kind;
    std::string header;
    std::uintmax_t bytes;
    std::optional<std::string> mime;
    std::string error;  // empty: imported
    // The parameters of the size event, without `file_name`, because the full path is known only
    // once a rig has written the file.
    std::optional<json> exceeded;
  };
  const std::uintmax_t mib = 1048576;
  // Sizes are compared in bytes but reported rounded: 1048577 bytes are refused under a 1 MB limit
  // although the event says 1.0, and exactly 1048576 bytes pass. The 3 MB pair shows the limit
  // depending on the type, as the text is refused and the PDF is not. "scan" has no extension and
  // is accepted by its MIME type.
  const std::vector<Case> cases{
      // A text file has the text limit (2 MB) although the document limit is larger.
      {"notes.txt", SharedMediaKind::file, "plain words\n", 3 * mib, std::nullopt,
       "File size exceeds the 2MB limit. Please select a smaller file.",
       json{{"file_type", "document"}, {"file_size_mb", 3.0}, {"limit_mb", 2.0}, {"source", "noteUpload"}}},
      {"talk.pdf", SharedMediaKind::pdf, "%PDF-1.4\n", 3 * mib, std::nullopt, "", std::nullopt},
      {"photo.png", SharedMediaKind::image, png, mib + 1, std::nullopt,
       "Image file is too large. Please select an image smaller than 1MB.",
       json{{"file_type", "image"}, {"file_size_mb", 1.0}, {"limit_mb", 1.0}, {"source", "noteUpload"}}},
      {"photo.png", SharedMediaKind::image, png, mib, std::nullopt, "", std::nullopt},
      {"clip.gif", SharedMediaKind::image, "GIF89a", 64, std::nullopt,
       "Unsupported image format. Please select a JPG, PNG, or HEIC image.", std::nullopt},
      {"scan", SharedMediaKind::image, png, 64, "image/png", "", std::nullopt},
  };
  for (const auto& c : cases) {
    ShareIntakeRig rig;
    rig.limits.maxImageSizeMb = 1;
    std::string bytes = c.header;
    // Pads the header with spaces up to the wanted size. Each size in the table is at least as
    // long as its header, otherwise this would cut the header off.
    bytes.resize(c.bytes, ' ');
    auto item = shareItem(c.kind, rig.write(rig.group / c.name, bytes).string());
    item.mimeType = c.mime;
    rig.share(item);
    // The same for refused and imported files: the banner is shown once and taken down once,
    // whichever way the share ends.
    EXPECT_EQ(rig.banner, (std::vector<std::string>{"importing:Importing your file…", "dismissed"})) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(rig.imported.size(), 1u) << c.name;
      EXPECT_TRUE(rig.errors.empty()) << c.name;
      EXPECT_EQ(rig.successes, std::vector<std::string>{"Note added"}) << c.name;
      continue;
    }
    EXPECT_EQ(rig.errors, std::vector<std::string>{c.error}) << c.name;
    EXPECT_TRUE(rig.imported.empty() && rig.documents().empty()) << c.name;
    EXPECT_TRUE(fs::exists(item.path)) << c.name;  // the shared file is left where it was
    const auto exceeded = rig.paramsOf("file_size_exceeded");
    ASSERT_EQ(exceeded.size(), c.exceeded ? 1u : 0u) << c.name;
    if (c.exceeded) {
      json expected = *c.exceeded;
      expected["file_name"] = item.path;
      // Compares the whole object, so an added or renamed parameter fails the test too. `paramsOf`
      // has already removed the timestamp.
      EXPECT_EQ(exceeded[0], expected) << c.name;
    } else {
      // A refusal without a size event is one about the format, here the GIF, and is logged under
      // its own name.
      EXPECT_EQ(rig.paramsOf("share_to_app_content_type_mismatch").size(), 1u) << c.name;
    }
  }
}

TEST(ShareIntakeService, SharedAudioAndVideoAreHeldToTheirLimitsFormatsAndTheNoteLimitBeforeAnythingIsStaged) {
  // The first four bytes give the length of the "ftyp" box, 0x18 = 24, which is also the length of
  // this string. The literal is split for the same reason as any hex escape before a hex digit.
  const std::string mp4("\0\0\0\x18" "ftypisom\0\0\0\0isommp41", 24);
  const std::string m4a("\0\0\0\x18" "ftypM4A \0\0\0\0M4A mp42", 24);
  const std::uintmax_t mib = 1048576;
  struct Case {
    const char* name;
    SharedMediaKind kind;
    std::string header;
    std::uintmax_t bytes;
    std::optional<std::string> mime;
    bool atNoteLimit;
    std::string error;  // empty: imported
    std::optional<json> exceeded;
  };
  // As with images, the limit is inclusive: 2097152 bytes pass under 2 MB and one more is refused,
  // with a message that rounds to 2.0MB. In the "talk.mp4" case name and header both fit a video,
  // and the sender's audio type alone causes the refusal. The last case is small and valid, so
  // only the note limit can stop it.
  const std::vector<Case> cases{
      // One byte over the video limit: refused before its audio is taken out.
      {"talk.mov", SharedMediaKind::video, mp4, 2 * mib + 1, std::nullopt, false,
       "Video file is too large (2.0MB). Please select a file under 2MB.",
       json{{"file_type", "video"}, {"file_size_mb", 2.0}, {"limit_mb", 2.0}, {"source", "noteUpload"}}},
      {"talk.mov", SharedMediaKind::video, mp4, 2 * mib, std::nullopt, false, "", std::nullopt},
      {"memo.m4a", SharedMediaKind::file, m4a, 3 * mib, std::nullopt, false,
       "Audio file is too large (3.0MB). Please select a file under 1MB.",
       json{{"file_type", "audio"}, {"file_size_mb", 3.0}, {"limit_mb", 1.0}, {"source", "noteUpload"}}},
      // The name tells the format when the sender gave no useful type.
      {"memo.m4a", SharedMediaKind::file, m4a, 64, "application/octet-stream", false, "", std::nullopt},
      // A video sent as a sound: its type is not a video's.
      {"talk.mp4", SharedMediaKind::video, mp4, 64, "audio/mpeg", false,
       "Unsupported video format. Please use mp4, mov, m4v, avi, mkv, webm, 3gp.", std::nullopt},
      {"memo.m4a", SharedMediaKind::file, m4a, 64, std::nullopt, true,
       "You've reached your note creation limit. Please try again later.", std::nullopt},
  };
  for (const auto& c : cases) {
    ShareIntakeRig rig;
    // Small limits, different for video and audio, keep the test files small and show which of the
    // two was applied.
    rig.limits.maxVideoSizeMb = 2;
    rig.limits.maxAudioSizeMb = 1;
    rig.limitReached = c.atNoteLimit;
    std::string bytes = c.header;
    bytes.resize(c.bytes, ' ');
    auto item = shareItem(c.kind, rig.write(rig.group / c.name, bytes).string());
    item.mimeType = c.mime;
    rig.share(item);
    EXPECT_EQ(rig.banner, (std::vector<std::string>{"importing:Importing your file…", "dismissed"})) << c.name;
    if (c.error.empty()) {
      // The import gets the staged copy on the media route. `at` throws if nothing was staged, so
      // a missing file fails the test instead of reading past the end.
      EXPECT_EQ(rig.imported, std::vector<std::string>{"media:" + rig.documents().at(0)}) << c.name;
      EXPECT_TRUE(rig.errors.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(rig.errors, std::vector<std::string>{c.error}) << c.name;
    EXPECT_TRUE(rig.imported.empty() && rig.documents().empty()) << c.name;
    EXPECT_TRUE(fs::exists(item.path)) << c.name;  // the shared file is left where it was
    const auto exceeded = rig.paramsOf("file_size_exceeded");
    ASSERT_EQ(exceeded.size(), c.exceeded ? 1u : 0u) << c.name;
    if (c.exceeded) {
      json expected = *c.exceeded;
      expected["file_name"] = item.path;
      EXPECT_EQ(exceeded[0], expected) << c.name;
    }
    // Leaves the format case. Its row sets a MIME type, which the dereference below needs; a new
    // row of this sort must set one too.
    if (!c.exceeded && !c.atNoteLimit) {
      ASSERT_EQ(rig.paramsOf("share_to_app_content_type_mismatch").size(), 1u) << c.name;
      EXPECT_EQ(rig.paramsOf("share_to_app_content_type_mismatch")[0], (json{{"mime_type", *c.mime}, {"path", item.path}})) << c.name;
    }
  }
}

TEST(ShareIntakeService, AtTheNoteLimitASharedDocumentIsRefusedBeforeItIsStaged) {
  ShareIntakeRig rig;
  // The file itself is valid and small, so the limit is the only reason for a refusal.
  rig.limitReached = true;
  rig.share(shareItem(SharedMediaKind::pdf, rig.write(rig.group / "report.pdf", "%PDF-1.4\n%%EOF\n").string()));
  EXPECT_EQ(rig.errors, std::vector<std::string>{"You've reached your note creation limit. Please try again later."});
  EXPECT_TRUE(rig.imported.empty() && rig.documents().empty());
  // The banner must come down on a refusal as well, or it would stay on the screen with no import
  // behind it.
  EXPECT_EQ(rig.banner.back(), "dismissed");
}

TEST(ShareIntakeService, ADuplicateShareOpensTheEarlierNoteOnlyWhileItIsStillTheUsers) {
  // note1 is live for u1; an archived (or deleted, or another user's) note lets the share make a
  // new note, which the ledger then remembers.
  for (bool stillLive : {true, false}) {
    ShareIntakeRig rig;
    const std::string pdf = "%PDF-1.4\n%%EOF\n";
    rig.share(shareItem(SharedMediaKind::pdf, rig.write(rig.group / "report.pdf", pdf).string()));
    ASSERT_EQ(rig.imported.size(), 1u);
    // With no live note left, the ledger still knows "note1" but may not open it, so the second
    // share is imported as "note2".
    if (!stillLive) rig.live.clear();
    rig.share(shareItem(SharedMediaKind::pdf, rig.write(rig.group / "report.pdf", pdf).string()));
    EXPECT_EQ(rig.imported.size(), stillLive ? 1u : 2u) << stillLive;
    EXPECT_EQ(rig.opened, stillLive ? std::vector<std::string>{"note1"} : std::vector<std::string>{}) << stillLive;
    EXPECT_EQ(rig.paramsOf("share_to_app_duplicate_opened").size(), stillLive ? 1u : 0u) << stillLive;
    if (!stillLive) {
      // Only "note2" is live now. The third share opens it, so the ledger gives the later import
      // for this key; an answer of "note1" would not be live and nothing would open.
      rig.live = {"note2@u1"};
      rig.share(shareItem(SharedMediaKind::pdf, rig.write(rig.group / "report.pdf", pdf).string()));
      EXPECT_EQ(rig.opened, std::vector<std::string>{"note2"});
    }
  }
}

TEST(ShareIntakeService, ASharedTextNoteIsAnnouncedOpenedAndLoggedAndEachFailureToldApart) {
  struct Case {
    const char* name;
    SharedTextNote made;
    std::vector<std::string> successes, errors, opened;
  };
  // Success without a note id counts as a failure, as there is nothing to open. For a known error
  // code the user sees the service's own sentence and not the raw "limit" text.
  const std::vector<Case> cases{
      {"made", {.success = true, .noteId = "t7"}, {"Note added"}, {}, {"t7"}},
      {"no id", {.success = true}, {}, {"Failed to create note: No note ID returned"}, {}},
      {"limit", {.success = false, .errorCode = "daily_limit", .error = "limit"}, {},
       {"Daily note limit reached. Try again tomorrow."}, {}},
  };
  for (const auto& c : cases) {
    ShareIntakeRig rig;
    rig.textNote = c.made;
    auto item = shareItem(SharedMediaKind::text, "  Buy apples.\n");
    item.mimeType = "text/plain";
    rig.share(item);
    EXPECT_EQ(rig.texts, std::vector<std::string>{"Buy apples."}) << c.name;
    EXPECT_EQ(rig.successes, c.successes) << c.name;
    EXPECT_EQ(rig.errors, c.errors) << c.name;
    EXPECT_EQ(rig.opened, c.opened) << c.name;
    EXPECT_TRUE(rig.banner.empty()) << c.name;  // no importing banner for a text
    const auto created = rig.paramsOf("share_to_app_note_created");
    // One creation event for each opened note, so the two failing cases must log none.
    ASSERT_EQ(created.size(), c.opened.size()) << c.name;
    if (!created.empty()) {
      // The path is the shared text as it came, blanks included, although the note was made from
      // the trimmed text.
      EXPECT_EQ(created[0], (json{{"note_id", "t7"}, {"mime_type", "text/plain"}, {"path", "  Buy apples.\n"}}));
    }
  }
}

TEST(ShareIntakeService, LinksOfTheAppsOwnDomainGoToTheAppsLinkHandling) {
  // The third value is the product's own domain and the fourth the attribution host. The rig's
  // usual hosts leave both out, so this test builds its own service below.
  const DeeplinkHosts hosts{"share.example", {"app.example"}, "tessivane.app", "go.attribution.example"};
  // Subdomains such as "www" count and upper case does not matter. `parse` is dereferenced
  // directly, so each entry has to be a valid link.
  for (const char* own : {"https://tessivane.app/pricing", "https://www.tessivane.app/blog/post", "https://WWW.Tessivane.app/",
                          "https://go.attribution.example/abc", "https://app.example/home", "https://share.example/x"})
    EXPECT_TRUE(hosts.isOwnHost(AppLink::parse(own)->host)) << own;
  // A match must begin at a dot and reach the end of the host. The first only ends in the same
  // letters, and the second has the domain at its front, under another one.
  for (const char* other : {"https://nottessivane.app/", "https://tessivane.app.example/", "https://example.com/"})
    EXPECT_FALSE(hosts.isOwnHost(AppLink::parse(other)->host)) << other;

  ShareIntakeRig rig;
  std::vector<std::string> warnings, links;
  ShareIntakePorts p;
  p.logEvent = [&rig](const LoggingEvent& e) { rig.logged.push_back(e); };
  p.showWarning = [&warnings](const std::string& m) { warnings.push_back(m); };
  // Nothing counts as importable, so the links can only be refused or recognised as the app's own.
  p.importableLink = [](const std::string&) { return false; };
  p.openLink = [&links](std::string url) {
    links.push_back(url);
    return Future<void>::value();
  };
  // Neither refused nor imported: a web-app page is opened by the app's link handling, the
  // product's web site and an attribution link are left alone.
  auto service = std::make_shared<ShareExtensionService>(p, hosts);
  // The first has blanks around it and is still recognised. The three paths differ, so the guard
  // against processing a path twice does not get in the way.
  for (const char* shared : {" https://www.tessivane.app/pricing ", "https://go.attribution.example/abc", "https://app.example/home"})
    service->processMedia(shareItem(SharedMediaKind::url, shared)).ignore();
  rig.loop.runPending();
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(links, std::vector<std::string>{"https://app.example/home"});
  // The event is logged for all three, including the web-app page that was handed to `openLink`.
  EXPECT_EQ(rig.paramsOf("share_to_app_deeplink_skipped").size(), 3u);
}

// The crash reporter's reports, by their context.
class ContextRecorder : public CrashReporterPort {
 public:
  // Keeps only the reason, and records a missing one as an empty string so that every report still
  // leaves an entry.
  Future<void> recordNonFatal(const ReportedError&, const StackTrace&, std::optional<std::string> reason,
                              std::vector<std::string>) override {
    reasons.push_back(reason.value_or(""));
    return Future<void>::value();
  }
  Future<void> setUserIdentifier(const std::string&) override { return Future<void>::value(); }
  std::vector<std::string> reasons;
};

TEST(ShareIntakeService, FailuresAreReportedUnderTheirContextsAndTheIntakeGoesOn) {
  auto recorder = std::make_shared<ContextRecorder>();
  // The reporter is set for the whole process, so it must be taken back at the end of the test.
  setCrashReporter(recorder);
  ShareIntakeRig rig;
  StreamController<json> deliveries;
  int imports = 0;
  ShareIntakePorts p;
  p.awaitUser = [] { return Future<std::optional<std::string>>::value(std::string("u1")); };
  p.logEvent = [&rig](const LoggingEvent& e) { rig.events.push_back(e.name()); };
  p.consent = [] { return Future<bool>::value(true); };
  p.deliveries = [&deliveries] { return deliveries.stream(); };
  p.youtubeVideoId = [](const std::string& url) -> std::optional<std::string> {
    if (url.find("youtu.be/") == std::string::npos) return std::nullopt;
    // "youtu.be/" is 9 characters long, so the id is whatever follows it.
    return url.substr(url.find("youtu.be/") + 9);
  };
  p.importableLink = [](const std::string& text) { return text.find("video.example") != std::string::npos || text.find("youtu.be/") != std::string::npos; };
  p.importLink = [&imports](std::string) -> Future<bool> {
    // Counted before the failure is returned, so `imports` tells how often an import was tried.
    ++imports;
    return Future<bool>::error(std::make_exception_ptr(std::runtime_error("lookup failed")));
  };
  p.importText = [](std::string) -> Future<SharedTextNote> {
    return Future<SharedTextNote>::error(std::make_exception_ptr(std::runtime_error("creation failed")));
  };
  rig.withPorts(p);
  // Deliveries reach the service only through this subscription. The shares in between call
  // `processMedia` directly.
  rig.service->listenSharedMedia();

  const auto failures = [&rig] { return std::count(rig.events.begin(), rig.events.end(), "share_to_app_failed"); };
  // Runs the loop first, because reports may come from pending work, and then empties the list, so
  // each check sees only what was reported since the one before.
  const auto reported = [&] {
    rig.loop.runPending();
    return std::exchange(recorder->reasons, {});
  };
  rig.share(shareItem(SharedMediaKind::url, "https://youtu.be/dQw4w9WgXcQ"));
  EXPECT_EQ(reported(), std::vector<std::string>{"share_to_app_youtube_url_failed"});
  rig.share(shareItem(SharedMediaKind::url, "https://video.example/clip"));
  EXPECT_EQ(reported(), std::vector<std::string>{"share_to_app_video_link_failed"});
  EXPECT_EQ(failures(), 2);
  // A failing feature step is reported by the step, then by the share's own handler.
  rig.share(shareItem(SharedMediaKind::text, "Notes from the harbour meeting"));
  EXPECT_EQ(reported(), (std::vector<std::string>{"share_to_app_feature_callback_failed", "share_to_app_wrap_feature_failed"}));
  // Both reports of the text share come with a failure event, 2 + 2 = 4. The count runs over the
  // whole test, unlike the reasons.
  EXPECT_EQ(failures(), 4);
  // A failing delivery is reported and the next one still arrives.
  deliveries.addError(std::make_exception_ptr(std::runtime_error("reader gone")));
  EXPECT_EQ(reported(), std::vector<std::string>{"share_extension_media_stream_error"});
  deliveries.add(json::array({json{{"path", "https://youtu.be/dQw4w9WgXcQ"}, {"type", "url"}}}));
  rig.loop.runPending();
  // The two link shares before it and this one, so the stream error did not end the subscription.
  EXPECT_EQ(imports, 3);
  // Throws away the reports of this import, which would otherwise appear in the next check.
  reported();

  // A remembered import whose ledger cannot be written still made its note; a file that cannot
  // be staged makes none. Both are reported under their contexts.
  auto& files = rig;
  ShareIntakePorts q;
  q.awaitUser = [] { return Future<std::optional<std::string>>::value(std::string("u1")); };
  q.documentsDir = [&files] { return files.docs; };
  q.logEvent = [&files](const LoggingEvent& e) { files.events.push_back(e.name()); };
  q.showError = [&files](const std::string& m) { files.errors.push_back(m); };
  q.importFile = [](std::string, bool) { return Future<std::optional<std::string>>::value(std::string("note7")); };
  // No earlier imports, so the duplicate check finds nothing and the file goes on to be imported.
  q.readPreference = [](const std::string&) { return std::optional<std::string>(); };
  q.writePreference = [](std::string, std::string) { return Future<void>::error(std::make_exception_ptr(std::runtime_error("disk full"))); };
  files.withPorts(q);
  files.share(shareItem(SharedMediaKind::pdf, files.write(files.group / "report.pdf", "%PDF-1.4\n%%EOF\n").string()));
  EXPECT_EQ(reported(), std::vector<std::string>{"recent_note_ledger_record_failed:share_to_app_recent_imports"});
  // The note exists by the time the ledger is written, so a failing write is reported but does not
  // turn the import into a failure.
  EXPECT_EQ(std::count(files.events.begin(), files.events.end(), "share_to_app_note_created"), 1);
  // A plain file takes the place of the documents folder, so the copy has no folder to go into.
  fs::remove_all(files.docs);
  files.write(files.docs, "not a folder");  // nowhere to stage the next file
  files.share(shareItem(SharedMediaKind::pdf, files.write(files.group / "minutes.pdf", "%PDF-1.4\n%%EOF\n").string()));
  EXPECT_EQ(reported(), std::vector<std::string>{"share_to_app_file_copy_failed"});
  // The list also covers the first file, so the failed ledger write showed the user nothing. Only
  // the failed copy did.
  EXPECT_EQ(files.errors, std::vector<std::string>{"Failed to create note"});
  EXPECT_TRUE(fs::exists(files.group / "minutes.pdf"));
  // Takes the recorder out again, so that later tests do not report to it. The checks above are
  // all `EXPECT`s, which carry on after a failure; a failing `ASSERT` would return before this
  // line.
  setCrashReporter(nullptr);
}

}  // namespace
}  // namespace tess::app
