// The share extension's hand-over into a temporary app-group container: files typed by their
// content, a file whose name lies refused and left out, text and links listed as they are.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tess/companions/share_extension.hpp"

namespace tess::share {
namespace {

namespace fs = std::filesystem;

struct ShareExtensionFolder {
  fs::path root = fs::temp_directory_path() / ("share-ext-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path container = root / "group";
  ShareExtensionFolder() { fs::create_directories(root); }
  ~ShareExtensionFolder() { fs::remove_all(root); }
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path p = root / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
};

const std::string kPdf = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x02\0\0\0\x90wS\xde", 33);

TEST(ShareExtensionHandOver, FilesAreCopiedAndTypedByContentLiarsAreRefused) {
  ShareExtensionFolder f;
  const fs::path pdf = f.write("report.pdf", kPdf);
  const fs::path png = f.write("photo.png", kPng);
  const fs::path liar = f.write("song.mp3", "just some words, not audio at all\n");
  const fs::path unnamed = f.write("notes", "plain words\n");
  auto outcome = saveToContainer(f.container, {.files = {pdf, liar, png, unnamed}, .text = "hello", .link = "https://v.example/x"});

  ASSERT_EQ(outcome.refused.size(), 1u);
  EXPECT_NE(outcome.refused[0].find("song.mp3 is named as audio or video"), std::string::npos) << outcome.refused[0];
  const auto& m = outcome.manifest;
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0]["type"], "pdf");
  EXPECT_EQ(m[0]["mimeType"], "application/pdf");
  EXPECT_EQ(m[1]["type"], "image");
  EXPECT_EQ(m[2]["type"], "file");
  EXPECT_EQ(m[2]["mimeType"], "text/plain");
  EXPECT_EQ(m[3], (nlohmann::json{{"path", "hello"}, {"type", "text"}}));
  EXPECT_EQ(m[4], (nlohmann::json{{"path", "https://v.example/x"}, {"type", "url"}}));
  // Each copy lies in the container's root under a fresh name; the sources stay.
  for (int i = 0; i < 3; ++i) {
    const fs::path copy = m[i]["path"].get<std::string>().substr(7);
    EXPECT_EQ(copy.parent_path(), f.container);
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(copy.filename().string().size() > 37, true);
  }
  EXPECT_TRUE(fs::exists(pdf));
  // Nothing of the liar reached the container: three copies and the manifest.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(f.container)) ++entries;
  EXPECT_EQ(entries, 4);
  std::ifstream stored(manifestFile(f.container));
  EXPECT_EQ(nlohmann::json::parse(stored), m);
}

}  // namespace
}  // namespace tess::share
