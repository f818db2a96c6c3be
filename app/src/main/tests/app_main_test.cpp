// App's entry as the host runs it: the view (the toolkit's binding) first, then appMain.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include <unistd.h>

#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/main/app_main.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/image_cache.hpp"
#include "tess/toolkit/render_view.hpp"

namespace tess::app {
namespace {

TEST(AppMainTest, TheImageCacheIsLimitedBeforeTheFirstFrame) {
  const auto dataDir = std::filesystem::temp_directory_path() / ("tess-app-main-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dataDir);
  ui::FakeMessenger messenger;  // no device page answers
  ui::setDefaultMessenger(&messenger);
  {
    AsioEventLoop loop;
    std::unique_ptr<ui::RenderView> view;
    std::shared_ptr<AppInstance> instance;
    std::optional<std::pair<int, std::int64_t>> limitsAtFirstFrame;
    int frames = 0;
    Timer guard;
    loop.post([&] {
      view = std::make_unique<ui::RenderView>(ui::SizedBox::shrink());
      view->setOnFrame([&](const std::string&) {
        if (frames++ == 0) {
          limitsAtFirstFrame = {view->imageCache().maximumSize(), view->imageCache().maximumSizeBytes()};
        }
      });
      // Nothing answers at this address: the start-up behind the splash fails later, which
      // does not matter here.
      appMain({dataDir / "app", dataDir / "documents", "http://127.0.0.1:9"})
          .then([&](std::shared_ptr<AppInstance> mounted) {
            instance = std::move(mounted);
            loop.stop();
          })
          .catchError([&](std::exception_ptr, const StackTrace&) { loop.stop(); })
          .ignore();
      guard = Timer::run(std::chrono::seconds(20), [&] { loop.stop(); });
    });
    loop.run();
    guard.cancel();

    ASSERT_NE(instance, nullptr) << "the root was mounted";
    EXPECT_GE(frames, 1);
    ASSERT_TRUE(limitsAtFirstFrame.has_value());
    EXPECT_EQ(limitsAtFirstFrame->first, 100);
    EXPECT_EQ(limitsAtFirstFrame->second, 52'428'800);
    view.reset();
    instance.reset();
  }
  // The start installed the process-wide error reporting; the tests after this one run without.
  setCrashReporter(nullptr);
  setProductAnalytics(nullptr);
  setCloudErrorDescriber({});
  setAudioFileProbe(nullptr);
  ui::setDefaultMessenger(nullptr);
  std::filesystem::remove_all(dataDir);
}

}  // namespace
}  // namespace tess::app
