// The database's log is copied into the main file while commits go on, not only when the last
// connection closes.
#include "sqlite.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace tess::backend {
namespace {

TEST(DatabaseTest, CommittedPagesReachTheMainFileWhileTheConnectionStaysOpen) {
  const auto dir = std::filesystem::temp_directory_path() / ("tess-sqlite-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto file = dir / "db.sqlite3";
  {
    Database db(file.string());
    db.exec("CREATE TABLE t(v TEXT)");
    const std::string value(8000, 'x');
    for (int i = 0; i < 1500; ++i) {  // about 3,000 pages, one commit each
      Transaction tx(db);
      db.prepare("INSERT INTO t(v) VALUES(?1)").bind(1, value).run();
      tx.commit();
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::filesystem::file_size(file) < 4'000'000 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(std::filesystem::file_size(file), 4'000'000u);
    auto count = db.prepare("SELECT count(*) FROM t");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.integer(0), 1500);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tess::backend
