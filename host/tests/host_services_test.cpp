/*
 * Checks the host's small services one at a time: the page token, the shared key-value file, the
 * background task slot, static file lookup with its URL and header parsers, the player channel,
 * the command line and the data folder. The tests share no state. Those that write files do so in
 * their own TempDir, and expected paths are built from that folder. Time is a plain variable
 * handed to the service as its clock, so nothing waits. Several tests change a file between two
 * calls, so the order of their steps is part of what they check.
 */
#include "tess/host/background_tasks.hpp"
#include "tess/host/host_channels.hpp"
#include "tess/host/host_error.hpp"
#include "tess/host/host_options.hpp"
#include "tess/host/session_token.hpp"
#include "tess/host/shared_defaults.hpp"
#include "tess/host/static_files.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tess::host {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::TempDir;

TEST(SessionToken, IsRandom128BitsAndMatchesOnlyItself) {
    const SessionToken a = SessionToken::generate(), b = SessionToken::generate();
    // Each hex digit carries 4 bits, so 32 digits make 128 bits.
    EXPECT_EQ(a.value().size(), 32u);
    EXPECT_EQ(a.value().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a.value(), b.value());
    EXPECT_TRUE(a.matches(a.value()));
    std::string off = a.value();
    // Swapping the last digit for another hex digit keeps the length and alphabet, so a comparison
    // that stopped before the end would wrongly pass.
    off.back() = off.back() == '0' ? '1' : '0';
    EXPECT_FALSE(a.matches(off));
    // A text of 31 characters and one of 33 share all they have with the token, so length must
    // count as well as content.
    EXPECT_FALSE(a.matches(a.value().substr(0, 31)));
    EXPECT_FALSE(a.matches(a.value() + "0"));
    EXPECT_FALSE(a.matches(""));
    // Two empty texts are equal, yet must not match: a token without a value would otherwise
    // accept a caller that sent none.
    EXPECT_FALSE(SessionToken("").matches(""));
}

TEST(SessionToken, KeptInAPrivateFileAcrossRestarts) {
    TempDir dir;
    const fs::path file = dir / "page_token";
    const SessionToken first = SessionToken::loadOrCreate(file);
    EXPECT_EQ(first.value().size(), 32u);
    // The mask keeps the nine read, write and execute bits, which must be exactly 0600.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(SessionToken::loadOrCreate(file).value(), first.value()) << "a restart keeps the page's address";

    // Others could read it: a new token, again private.
    fs::permissions(file, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    // The file is now 0644 and its content is still a well-formed token, so the mode alone must
    // cause the replacement.
    const SessionToken second = SessionToken::loadOrCreate(file);
    EXPECT_NE(second.value(), first.value());
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Not a token: replaced.
    std::ofstream(file, std::ios::trunc) << "not-a-token\n";
    EXPECT_NE(SessionToken::loadOrCreate(file).value(), "not-a-token");
    // The call above has already dealt with the bad text, so this one starts from whatever it left
    // in the file.
    EXPECT_EQ(SessionToken::loadOrCreate(file).value().size(), 32u);
}

TEST(SharedDefaults, ChangesAreOnDiskAtOnceAndSurviveARestart) {
    TempDir dir;
    const fs::path file = dir / "shared_defaults.json";
    {
        // The inner scope ends this store before the next one opens the same path, so the values
        // read later can have come only from the disk.
        SharedDefaults defaults(file);
        EXPECT_FALSE(defaults.get("widget_recording_state"));
        defaults.set("widget_recording_state", json{{"isRecording", true}, {"elapsed", 12}});
        defaults.set("control_pending_action", "pause");
        // Read while the store is still alive: a store that saved in its destructor would fail
        // here.
        EXPECT_EQ(json::parse(std::ifstream(file))["control_pending_action"], "pause");
        defaults.remove("control_pending_action");
    }
    SharedDefaults reread(file);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(reread.snapshot(), (json{{"widget_recording_state", {{"isRecording", true}, {"elapsed", 12}}}}));
    // Only the file itself is left: no temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SharedDefaults, ADamagedFileIsSetAsideNotLost) {
    TempDir dir;
    const fs::path file = dir / "shared_defaults.json";
    // The text stops after a key, so it cannot be parsed as JSON.
    std::ofstream(file) << "{\"half\": ";
    SharedDefaults defaults(file);
    EXPECT_EQ(defaults.snapshot(), json::object());
    fs::path aside = file;
    // Appending with += extends the file name itself, giving shared_defaults.json.corrupt in the
    // same folder; /= would name a child of the file.
    aside += ".corrupt";
    ASSERT_TRUE(fs::exists(aside));
    std::ifstream in(aside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"half\": ");
    // After the damaged file is moved away the store must still accept values and write a new file
    // at the usual path, holding just this key.
    defaults.set("k", 1);
    EXPECT_EQ(json::parse(std::ifstream(file)), (json{{"k", 1}}));
}

TEST(BackgroundTasks, OneTaskAtATimeAndExpiryDropsIt) {
    auto now = BackgroundTasks::Clock::time_point{};
    // The lambda captures `now` by reference, so adding to the variable moves the clock the tasks
    // see.
    BackgroundTasks tasks(std::chrono::seconds(30), [&] { return now; });
    std::vector<std::int64_t> expired;
    tasks.setOnExpired([&](std::int64_t id) { expired.push_back(id); });

    const std::int64_t first = tasks.begin();
    // A begin while a task is held gives back the held id and does not open a second task.
    EXPECT_EQ(tasks.begin(), first);
    now += std::chrono::seconds(10);
    // 30 seconds allowed less 10 elapsed leaves 20.
    EXPECT_DOUBLE_EQ(tasks.remainingSeconds(), 20.0);
    // An id that is not the held one is refused and must leave the held task alone, as the
    // successful end after it shows.
    EXPECT_FALSE(tasks.end(first + 1));
    EXPECT_TRUE(tasks.end(first));
    EXPECT_FALSE(tasks.end(first));
    // With nothing held, expire answers false and must not call the callback, which is why
    // `expired` is still empty.
    EXPECT_FALSE(tasks.expire());
    EXPECT_TRUE(expired.empty());

    const std::int64_t second = tasks.begin();
    EXPECT_NE(second, first);
    // The clock has not moved since this task began, so the drop comes from the call itself and
    // not from the time limit.
    EXPECT_TRUE(tasks.expire());
    EXPECT_EQ(expired, std::vector<std::int64_t>{second});
    EXPECT_FALSE(tasks.heldTask());
    EXPECT_FALSE(tasks.end(second));
    // Ids are not reused after an expiry, so a late end for the old task cannot close a new one.
    EXPECT_NE(tasks.begin(), second);
}

TEST(StaticFiles, ServesOnlyFilesInsideTheRoot) {
    TempDir dir;
    const fs::path web = dir / "web";
    fs::create_directories(web / "js");
    std::ofstream(web / "index.html") << "<html>";
    std::ofstream(web / "js" / "app.js") << "x";
    std::ofstream(web / "js" / "a b.js") << "x";
    std::ofstream(dir / "secret.txt") << "secret";
    // The link lies inside the root while its target lies outside, so a check on the path's text
    // alone would let it through.
    fs::create_symlink(dir / "secret.txt", web / "link.txt");
    // Results are compared with the canonical root, since the temporary folder may itself be
    // reached through a link.
    const fs::path root = fs::canonical(web);

    EXPECT_EQ(resolveStaticFile(web, "/"), root / "index.html");
    EXPECT_EQ(resolveStaticFile(web, "/index.html?token=abc#x"), root / "index.html");
    EXPECT_EQ(resolveStaticFile(web, "/js/app.js"), root / "js" / "app.js");
    EXPECT_EQ(resolveStaticFile(web, "/js/a%20b.js"), root / "js" / "a b.js");
    // Decoded, %2e is a dot, %2f a slash, %5c a backslash and %00 a zero byte, so checks made
    // before decoding would miss these forms. The others are a link out, an absent file, a path
    // without its leading slash, an empty path, an escape that is not hex, and a folder.
    for (const char* bad : {"/../secret.txt", "/js/../../secret.txt", "/%2e%2e/secret.txt", "/js%2f..%2f..%2fsecret.txt",
                            "/..%5csecret.txt", "/link.txt", "/missing.js", "/js/app.js%00.html", "js/app.js", "",
                            "/js/%zz", "/js/"}) {
        EXPECT_FALSE(resolveStaticFile(web, bad)) << bad;
    }
}

TEST(StaticFiles, MissingAssetPackagesAreNamedOnce) {
    TempDir dir;
    // node_modules is created beside app, two levels above this folder, so the lookup has to go
    // above the path it is given.
    const fs::path assets = dir / "app" / "assets";
    fs::create_directories(assets);
    fs::create_directories(dir / "node_modules" / "@scope" / "present");
    std::ofstream(dir / "node_modules" / "@scope" / "present" / "package.json") << "{}";
    fs::create_directories(dir / "node_modules" / "emptydir");  // a folder left without its package
    std::ofstream(assets / "package_assets.json") << R"({
      "folders": [{"prefix": "a/", "package": "@scope/present", "dir": "x"},
                  {"prefix": "b/", "package": "icons-pkg", "dir": "x"},
                  {"prefix": "c/", "package": "icons-pkg", "dir": "y"},
                  {"prefix": "d/", "package": "emptydir", "dir": "y"}],
      "files": [{"path": "f.svg", "package": "fonts-pkg", "file": "f.svg"}]})";
    // Names come in order of first mention, folders before files. icons-pkg is used by b/ and c/
    // but listed once; emptydir counts as missing because its folder has no package.json.
    EXPECT_EQ(missingAssetPackages(assets), (std::vector<std::string>{"icons-pkg", "emptydir", "fonts-pkg"}));
    // This list has no "files" entry and its folder no "dir", and both absences must be accepted.
    std::ofstream(assets / "package_assets.json") << R"({"folders": [{"prefix": "a/", "package": "@scope/present"}]})";
    EXPECT_TRUE(missingAssetPackages(assets).empty());
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(missingAssetPackages(dir / "nowhere").empty());
}

TEST(StaticFiles, MimeTypesAndQueryParsing) {
    EXPECT_EQ(mimeTypeFor("index.html"), "text/html; charset=utf-8");
    // The extension is matched without regard to case.
    EXPECT_EQ(mimeTypeFor("a/b/module.JS"), "text/javascript; charset=utf-8");
    EXPECT_EQ(mimeTypeFor("style.css"), "text/css; charset=utf-8");
    EXPECT_EQ(mimeTypeFor("icon.svg"), "image/svg+xml");
    EXPECT_EQ(mimeTypeFor("recording_1.m4a"), "audio/mp4");
    EXPECT_EQ(mimeTypeFor("anim.json"), "application/json");
    EXPECT_EQ(mimeTypeFor("blob"), "application/octet-stream");

    EXPECT_EQ(queryParameter("/ws?token=abc", "token"), "abc");
    // The value is percent-decoded, so a%2Bb becomes a+b, and a bare name such as c does no harm.
    EXPECT_EQ(queryParameter("/ws?a=1&token=a%2Bb&c", "token"), "a+b");
    // Names must match whole: "tokens" does not answer for "token", nor "xtess_token" for
    // "tess_token" among the cookies.
    EXPECT_FALSE(queryParameter("/ws?tokens=1", "token"));
    EXPECT_FALSE(queryParameter("/ws", "token"));
    EXPECT_EQ(cookieValue("a=1; tess_token=xyz; b=2", "tess_token"), "xyz");
    EXPECT_FALSE(cookieValue("xtess_token=1", "tess_token"));
}

TEST(StaticFiles, ByteRanges) {
    struct Case {
        const char* header;
        ByteRange::Kind kind;
        // Both ends are inclusive, and are compared only for satisfiable ranges.
        std::uint64_t first, last;
    } cases[] = {
        {"bytes=0-99", ByteRange::satisfiable, 0, 99},   {"bytes=10-", ByteRange::satisfiable, 10, 999},
        {"bytes=990-2000", ByteRange::satisfiable, 990, 999}, {"bytes=-100", ByteRange::satisfiable, 900, 999},
        {"bytes=-5000", ByteRange::satisfiable, 0, 999}, {"bytes=1000-", ByteRange::unsatisfiable, 0, 0},
        {"bytes=5-2", ByteRange::ignore, 0, 0},          {"bytes=0-1,5-6", ByteRange::ignore, 0, 0},
        {"items=0-1", ByteRange::ignore, 0, 0},          {"bytes=x-1", ByteRange::ignore, 0, 0},
    };
    for (const Case& c : cases) {
        // With 1000 bytes the last offset is 999. "bytes=-100" means the final 100, so 900 to 999;
        // "-5000" is cut to the whole file and "990-2000" ends at 999. A start of 1000 is already
        // past the end, hence unsatisfiable, while malformed, reversed or multiple ranges are
        // ignored.
        const ByteRange r = parseByteRange(c.header, 1000);
        EXPECT_EQ(r.kind, c.kind) << c.header;
        if (c.kind == ByteRange::satisfiable) {
            EXPECT_EQ(r.first, c.first) << c.header;
            EXPECT_EQ(r.last, c.last) << c.header;
        }
    }
}

TEST(PlayerChannel, FileUrlServesOnlyDocumentsAndPassesTheRestToThePage) {
    TempDir dir;
    fs::create_directories(dir / "documents" / "imports");
    std::ofstream(dir / "documents" / "imports" / "a b.m4a") << "x";
    std::ofstream(dir / "outside.m4a") << "x";
    HostChannels channels;
    std::vector<std::string> toPage;
    // The first callback turns a path relative to the documents folder into a URL; the second
    // plays the page and notes each method that reaches it.
    addPlayerChannel(
        channels, dir / "documents", [](const std::string& rel) { return "http://h/files/" + rel + "?token=T"; },
        [&](const std::string&, const std::string& method, const json&) {
            toPage.push_back(method);
            return Future<json>::value(json{{"duration", 1}});
        });
    // Turns a call's outcome into text: the HostError's code, or "ok". Any other exception escapes
    // and fails the test.
    auto codeOf = [&](const json& args) {
        Future<json> f = channels.call("tessivane/player", "fileUrl", args);
        try {
            f.get();
        } catch (const HostError& e) {
            return e.code();
        }
        return std::string("ok");
    };
    // The space is encoded while the slash between folders is kept, and the callback adds the
    // token.
    EXPECT_EQ(channels.call("tessivane/player", "fileUrl", {{"path", (dir / "documents" / "imports" / "a b.m4a").string()}})
                  .get(),
              "http://h/files/imports/a%20b.m4a?token=T");
    EXPECT_EQ(codeOf({{"path", (dir / "outside.m4a").string()}}), "invalid-argument");
    // As text this path starts with the documents folder, yet ".." leads out of it, so it must be
    // normalised before it is compared.
    EXPECT_EQ(codeOf({{"path", (dir / "documents" / ".." / "outside.m4a").string()}}), "invalid-argument");
    EXPECT_EQ(codeOf({{"path", (dir / "documents" / "missing.m4a").string()}}), "not-found");
    channels.call("tessivane/player", "load", {{"player", "main"}}).ignore();
    // Neither the good nor the refused fileUrl calls were passed on to the page.
    EXPECT_EQ(toPage, std::vector<std::string>{"load"});
}

ParsedCommandLine parse(std::vector<const char*> args) {
    // The parser expects the program name first, as in main's argv.
    args.insert(args.begin(), "tessivane");
    return parseCommandLine(int(args.size()), args.data(), "/opt/web");
}

TEST(CommandLine, DefaultsOptionsAndMistakes) {
    ParsedCommandLine plain = parse({});
    ASSERT_TRUE(plain.options);
    EXPECT_EQ(plain.options->port, kDefaultPort);
    EXPECT_FALSE(plain.options->headless);
    EXPECT_EQ(plain.options->webDir, "/opt/web");
    EXPECT_EQ(plain.options->dataDir, defaultDataDir());
    EXPECT_EQ(plain.options->storefront, "US");

    ParsedCommandLine set = parse({"--data", "/tmp/tess-data", "--port", "0", "--headless", "--storefront", "nl"});
    ASSERT_TRUE(set.options);
    EXPECT_EQ(set.options->dataDir, "/tmp/tess-data");
    // Port 0 is a valid choice and must not be taken for a missing value.
    EXPECT_EQ(set.options->port, 0);
    EXPECT_TRUE(set.options->headless);
    // The storefront is stored in capitals whatever was typed.
    EXPECT_EQ(set.options->storefront, "NL");

    ParsedCommandLine help = parse({"--help"});
    EXPECT_FALSE(help.options);
    // Help also returns no options, so the exit code is what tells it from a mistake: 0 here, 2
    // for bad input.
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.text.find("--port"), std::string::npos);
    EXPECT_NE(help.text.find("--language-model"), std::string::npos);
    EXPECT_NE(help.text.find("TESS_LANGUAGE_MODEL"), std::string::npos);
    EXPECT_NE(help.text.find("--live-model"), std::string::npos);
    EXPECT_NE(help.text.find("TESS_LIVE_MODEL"), std::string::npos);

    ParsedCommandLine models =
        parse({"--whisper-model", "openai/whisper-tiny", "--language-model", "none", "--live-model", "none"});
    ASSERT_TRUE(models.options);
    EXPECT_EQ(models.options->whisperModel, "openai/whisper-tiny");
    EXPECT_EQ(models.options->languageModel, "none");
    EXPECT_EQ(models.options->liveModel, "none");
    // A model that was not given stays empty, which a caller can tell from an explicit "none".
    EXPECT_EQ(plain.options->languageModel, "");
    EXPECT_EQ(plain.options->liveModel, "");

    // 70000 is above the highest port, 65535, and "USA" has three letters where two are wanted.
    // The first list names its type so that the plain brace lists after it have one.
    for (std::vector<const char*> bad : {std::vector<const char*>{"--port", "70000"}, {"--port", "x"}, {"--nope"},
                                         {"--storefront", "USA"}}) {
        ParsedCommandLine r = parse(bad);
        EXPECT_FALSE(r.options) << bad[0];
        EXPECT_EQ(r.exitCode, 2) << bad[0];
    }
}

TEST(DataFolder, MakesItsFoldersPrivate) {
    TempDir dir;
    DataFolder folder(dir / "data");
    for (const fs::path& p : {folder.root(), folder.documentsDir(), folder.appGroupDir()}) {
        EXPECT_TRUE(fs::is_directory(p));
        // Only the group and other bits are tested; none of them may be set.
        EXPECT_EQ(fs::status(p).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    }
    EXPECT_EQ(folder.sharedDefaultsFile().parent_path(), folder.appGroupDir());
}

} // namespace
} // namespace tess::host
