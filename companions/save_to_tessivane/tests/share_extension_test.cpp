// The share extension's hand-over into a temporary app-group container: files typed by their
// content, a file whose name lies refused and left out, images stored as PNG, raw data named by
// its suggested name or its type, text and links listed as they are, the configuration and the
// hand-over link.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tess/companions/share_extension.hpp"

namespace tess::share {
namespace {

namespace fs = std::filesystem;

// Gives a test its own directory, named after the seed and the running test, and removes it at the
// end. `root` must be declared before `container`, whose initializer uses it.
struct ShareExtensionFolder {
  fs::path root = fs::temp_directory_path() / ("share-ext-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path container = root / "group";
  // Only `root` is created; `container` is left for runShare to make, so the tests cover that step
  // too.
  ShareExtensionFolder() { fs::create_directories(root); }
  ~ShareExtensionFolder() { fs::remove_all(root); }
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path p = root / name;
    // The unnamed stream is destroyed at the end of this statement, so the bytes are in the file
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
};

// Only the content check sees this text, so it needs to be recognisable as a PDF, not complete.
const std::string kPdf = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
// The explicit length is needed because the literal contains zero bytes; without it the string
// would end at the first one. The tests pass it on the file route, which types the bytes but does
// not decode them.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x02\0\0\0\x90wS\xde", 33);
// A 2 x 2 grey image in the plain PGM format.
const std::string kPgm = "P2\n2 2\n255\n0 64\n128 255\n";

// Set directly, so these runs do not depend on readConfig, which has its own checks below.
const ExtensionConfig kConfig{.appGroupId = "group.com.dozireri.velmoro", .hostAppBundleIdentifier = "com.dozireri.velmoro"};

std::vector<Attachment> files(std::initializer_list<fs::path> paths) {
  std::vector<Attachment> out;
  for (const auto& p : paths) out.push_back({.kind = Attachment::Kind::file, .source = p});
  return out;
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The liar stands second of four, so the test also shows that the manifest closes up: the PNG is
// the third attachment but becomes entry 1.
TEST(ShareExtensionHandOver, FilesAreCopiedAndTypedByContentLiarsAreRefused) {
  ShareExtensionFolder f;
  const fs::path pdf = f.write("report.pdf", kPdf);
  const fs::path png = f.write("photo.png", kPng);
  const fs::path liar = f.write("song.mp3", "just some words, not audio at all\n");
  const fs::path unnamed = f.write("notes", "plain words\n");
  auto outcome = runShare(kConfig, f.container, {.attachments = files({pdf, liar, png, unnamed}), .text = "hello", .link = "https://v.example/x"});

  // ASSERT stops the test here, because the next line reads element 0, which must exist.
  ASSERT_EQ(outcome.refused.size(), 1u);
  EXPECT_NE(outcome.refused[0].find("song.mp3 is named as audio or video"), std::string::npos) << outcome.refused[0];
  const auto& m = outcome.manifest;
  // Three accepted files, then the text and the link: 3 + 2 = 5.
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0]["type"], "pdf");
  EXPECT_EQ(m[0]["mimeType"], "application/pdf");
  EXPECT_EQ(m[1]["type"], "image");
  EXPECT_EQ(m[2]["type"], "file");
  // "notes" has no extension, so its name promises nothing and libmagic's finding alone types it.
  EXPECT_EQ(m[2]["mimeType"], "text/plain");
  EXPECT_EQ(m[3], (nlohmann::json{{"path", "hello"}, {"type", "text"}}));
  EXPECT_EQ(m[4], (nlohmann::json{{"path", "https://v.example/x"}, {"type", "url"}}));
  // Each copy lies in the container's root under a fresh name; the sources stay.
  for (int i = 0; i < 3; ++i) {
    const fs::path copy = m[i]["path"].get<std::string>().substr(7);
    EXPECT_EQ(copy.parent_path(), f.container);
    EXPECT_TRUE(fs::exists(copy));
    // A UUID takes 36 characters and the underscore one more, so a length above 37 shows that the
    // source's name follows.
    EXPECT_EQ(copy.filename().string().size() > 37, true);
  }
  EXPECT_TRUE(fs::exists(pdf));
  // Nothing of the liar reached the container: three copies and the manifest.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(f.container)) ++entries;
  // The count also shows that the manifest's temporary file was renamed and not left behind.
  EXPECT_EQ(entries, 4);
  std::ifstream stored(manifestFile(f.container));
  // Parsing the stored bytes gives back an equal value, so the file and the returned manifest
  // agree.
  EXPECT_EQ(nlohmann::json::parse(stored), m);
  EXPECT_EQ(outcome.link, "ShareMedia-com.dozireri.velmoro:share");
}

TEST(ShareExtensionHandOver, TheConfigurationNamesTheGroupAndTheHostOrTheRunGivesUp) {
  EXPECT_EQ(hostAppBundleIdentifier("com.dozireri.velmoro.SaveToTessivane"), "com.dozireri.velmoro");
  EXPECT_EQ(hostAppBundleIdentifier("a.b"), "a");
  EXPECT_EQ(hostAppBundleIdentifier("single"), std::nullopt);
  const auto config = readConfig({{"AppGroupId", "group.x"}, {"CFBundleIdentifier", "com.x.app.Share"}});
  EXPECT_EQ(config.appGroupId, "group.x");
  EXPECT_EQ(config.hostAppBundleIdentifier, "com.x.app");
  // A number under "AppGroupId" counts as missing instead of raising a type error.
  EXPECT_EQ(readConfig({{"AppGroupId", 7}, {"CFBundleIdentifier", "com.x.app.Share"}}).appGroupId, std::nullopt);

  ShareExtensionFolder f;
  // "single" has no dot and so gives no host identifier; a valid app group alone is not enough for
  // a run.
  const auto aborted = runShare(readConfig({{"AppGroupId", "group.x"}, {"CFBundleIdentifier", "single"}}), f.container,
                                {.attachments = files({f.write("a.txt", "words\n")})});
  EXPECT_EQ(aborted.refused, std::vector<std::string>{"Missing appGroupId or hostAppBundleIdentifier \u2014 aborting"});
  EXPECT_FALSE(aborted.link);
  // runShare returns before it creates directories or writes anything.
  EXPECT_FALSE(fs::exists(manifestFile(f.container)));

  // Nothing shared: an empty manifest, and the app is opened all the same.
  const auto empty = runShare(kConfig, f.container, {});
  EXPECT_TRUE(empty.manifestWritten);
  // The manifest starts as an empty array, not as null, so a run without items still writes "[]".
  EXPECT_EQ(readAll(manifestFile(f.container)), "[]");
  EXPECT_EQ(empty.link, "ShareMedia-com.dozireri.velmoro:share");
}

// Five attachments go in and the unreadable second one drops out, so the later ones move up: voice
// is entry 1, note entry 2 and blob entry 3.
TEST(ShareExtensionHandOver, ImagesBecomePngAndRawDataIsNamedByItsSuggestedNameOrType) {
  ShareExtensionFolder f;
  const fs::path grey = f.write("grey.pgm", kPgm);
  const fs::path notAnImage = f.write("words.pgm", "no image here\n");
  const fs::path voice = f.write("voice", "raw bytes");
  const fs::path note = f.write("note", "raw words");
  const fs::path blob = f.write("blob", "raw");
  auto outcome = runShare(
      kConfig, f.container,
      {.attachments = {{.kind = Attachment::Kind::image, .source = grey},
                       {.kind = Attachment::Kind::image, .source = notAnImage},
                       {.kind = Attachment::Kind::data, .source = voice, .registeredTypes = {"public.data", "public.mpeg-4-audio"}},
                       {.kind = Attachment::Kind::data, .source = note, .registeredTypes = {"public.plain-text"}, .suggestedName = "a/b:c.txt"},
                       {.kind = Attachment::Kind::data, .source = blob, .registeredTypes = {"com.example.thing"}, .suggestedName = "nodot"}}});
  // The text in "words.pgm" fails in the decoder, not in a check of its name; the run goes on with
  // the raw data after it.
  EXPECT_EQ(outcome.refused, std::vector<std::string>{"Unsupported item payload type"});
  const auto& m = outcome.manifest;
  ASSERT_EQ(m.size(), 4u);
  auto fileOf = [&](std::size_t i) { return fs::path(m[i]["path"].get<std::string>().substr(7)); };

  // Comparing the whole object, with its own path filled in, also proves that there is no further
  // key.
  EXPECT_EQ(m[0], (nlohmann::json{{"path", m[0]["path"]}, {"mimeType", "image/png"}, {"type", "image"}}));
  EXPECT_EQ(fileOf(0).extension(), ".png");
  // Typing the stored bytes shows that the PGM was really converted and not just given a new
  // extension.
  EXPECT_EQ(contentMimeType(fileOf(0)), "image/png");

  // The generic type is skipped: the audio type names the file and its MIME type.
  EXPECT_EQ(m[1]["mimeType"], "audio/mp4");
  // Audio has no manifest type of its own, so the match "public.audio" is listed as "file".
  EXPECT_EQ(m[1]["type"], "file");
  EXPECT_EQ(fileOf(1).extension(), ".m4a");
  // 36 characters of UUID and the 4 of ".m4a", with no underscore, because there was no suggested
  // name.
  EXPECT_EQ(fileOf(1).filename().string().size(), 36u + 4u);

  // Skipping the 36 UUID characters leaves the underscore and the suggested name, with its slash
  // and colon replaced.
  EXPECT_EQ(fileOf(2).filename().string().substr(36), "_a_b_c.txt");
  EXPECT_EQ(m[2]["mimeType"], "text/plain");
  // Raw data is copied byte for byte, unlike an image.
  EXPECT_EQ(readAll(fileOf(2)), "raw words");

  // "nodot" has no dot and is not used at all, and the unlisted identifier offers no extension,
  // which leaves the fallback.
  EXPECT_EQ(fileOf(3).filename().string().substr(36), ".bin");
  // An identifier without a known MIME type leaves the key out of the entry.
  EXPECT_FALSE(m[3].contains("mimeType"));
  for (const auto& e : m)
    for (const char* key : {"thumbnail", "duration", "message"}) EXPECT_FALSE(e.contains(key)) << e.dump();
}

// These functions work on strings alone, so no folder is needed.
TEST(ShareExtensionHandOver, TypeIdentifiersOfRawData) {
  // "public.data" is registered first but tried last, so the audio type wins.
  EXPECT_EQ(matchedTypeIdentifier({"public.data", "public.mpeg-4-audio"}), "public.audio");
  EXPECT_EQ(matchedTypeIdentifier({"public.jpeg", "public.mpeg-4"}), "public.movie");  // the earlier supported type wins
  // An unlisted identifier still counts as data, while the two generic ones in the next check
  // match nothing.
  EXPECT_EQ(matchedTypeIdentifier({"com.example.thing"}), "public.data");
  EXPECT_EQ(matchedTypeIdentifier({"public.item", "public.content"}), std::nullopt);
  EXPECT_EQ(matchedTypeIdentifier({}), std::nullopt);
  // With only generic types registered, the matched type is handed back.
  EXPECT_EQ(bestTypeIdentifier("public.data", {"public.item", "public.data"}), "public.data");
  EXPECT_EQ(bestTypeIdentifier("public.audio", {"public.content", "public.mp3"}), "public.mp3");
  EXPECT_EQ(rawDataFileName("U", std::string("x.pdf"), "public.jpeg"), "U_x.pdf");
  // A suggested name that is present but empty has no dot, so it is treated like a missing one.
  EXPECT_EQ(rawDataFileName("U", std::string(""), "public.jpeg"), "U.jpeg");
  EXPECT_EQ(rawDataFileName("U", std::nullopt, "com.example.thing"), "U.bin");
}

}  // namespace
}  // namespace tess::share
