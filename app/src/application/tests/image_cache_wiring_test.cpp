// The lifecycle service of the root container empties the view's real image cache on a memory
// warning, after reading its numbers.
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "tess/app/application/analytics_wiring.hpp"
#include "tess/app/core/analytics/app_lifecycle_service.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/analytics/orvi_event_service.hpp"
#include "tess/app/core/analytics/posthog_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/recording/recording_controller.hpp"
#include "tess/app/features/recording/upload/upload_pipeline.hpp"
#include "tess/cloud/analytics.hpp"
#include "tess/cloud/attribution.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/product_analytics.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/image_cache.hpp"
#include "tess/toolkit/tester.hpp"

using namespace tess;
using namespace tess::app;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// A view with one shown image and one only cached, and the root container's analytics.
struct ImageCacheWiring {
  // Brings its own fake loop and the view whose image cache is tested. It is declared before the
  // container and so outlives it.
  ui::WidgetTester tester;
  ui::FakeMessenger messenger;
  std::shared_ptr<cloud::FakeProductAnalytics> product = std::make_shared<cloud::FakeProductAnalytics>();
  std::unique_ptr<ProviderContainer> container;

  explicit ImageCacheWiring(std::vector<Override> more = {}) {
    ::setenv("TESS_APPSFLYER_DEV_KEY", "test-dev-key", 1);
    PostHogService::resetProcessStateForTest();
    ui::setDefaultMessenger(&messenger);
    auto overrides = analyticsOverrides({std::make_shared<cloud::FakeAnalytics>(), product,
                                         cloud::makeFakeAttribution("af-uid-1")});
    overrides.insert(overrides.end(),
                     {
                         sharedPrefsServiceProvider.overrideWithValue(
                             std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), tester.loop().clock())),
                         firebaseAuthProvider.overrideWithValue(
                             std::static_pointer_cast<cloud::Auth>(std::make_shared<cloud::FakeAuth>())),
                         orviEventConfigProvider.overrideWithValue(OrviEventConfig{}),
                     });
    // Lets a test add overrides of its own, such as a fixed recording state, before the container
    // is built from the list.
    overrides.insert(overrides.end(), more.begin(), more.end());
    container = std::make_unique<ProviderContainer>(std::move(overrides));

    tester.pumpWidget(ui::Image::asset("assets/shown.png"));
    // Plays the view's report that the asset was decoded at 4 by 4 pixels. At 4 bytes per pixel
    // that is 64 bytes, and since a widget shows the image it also counts as live.
    tester.sendEvent(ui::find::byType<ui::RawImage>(), "imageLoad", R"({"width":4,"height":4})");
    // This entry was never shown by a widget, so it adds to the size but not to the live images:
    // 10 * 10 * 4 = 400 bytes. With the shown image the cache holds 2 images and 464 bytes.
    cache().putDecoded("assets/earlier.png", 10, 10);
    tester.pump();
  }
  // The container goes first, while the view and the messenger still exist for the services it
  // ends. Then the process-wide pointers are cleared, because both outlast this fixture.
  ~ImageCacheWiring() {
    container->dispose();
    setProductAnalytics(nullptr);
    ui::setDefaultMessenger(nullptr);
  }
  ui::ImageCache& cache() { return tester.view().imageCache(); }
  // What product analytics received (the analytics sink skips memory warnings).
  const cloud::FakeProductAnalytics::Event* event(const std::string& name) const {
    for (const auto& e : product->events)
      if (e.name == name) return &e;
    return nullptr;
  }
};

TEST(ImageCacheWiring, AMemoryWarningEmptiesTheViewsCacheAndItsLiveImages) {
  ImageCacheWiring app;
  // Confirms the starting numbers, so that the zeros after the warning show a change and not a
  // cache that was empty all along.
  ASSERT_EQ(app.cache().currentSize(), 2);
  ASSERT_EQ(app.cache().liveImageCount(), 1);
  // Reading the provider creates the service; the result is not needed. Without this line nothing
  // in the container would listen for the warning.
  app.container->read(appLifecycleServiceNotifierProvider);  // started as the start-up starts it

  DevLog::Capture log;
  // The view passes the warning on synchronously: the cache is checked straight afterwards, with
  // no time elapsed.
  app.tester.view().handleMemoryPressure();
  EXPECT_EQ(app.cache().currentSize(), 0);
  EXPECT_EQ(app.cache().currentSizeBytes(), 0);
  EXPECT_EQ(app.cache().liveImageCount(), 0);
  // The line gives the numbers from before the emptying: 64 + 400 = 464 bytes. Reading them after
  // the clear would give zeros.
  EXPECT_TRUE(log.contains("image cache emptied (2 images, 464 bytes, 1 live)"));
}

TEST(ImageCacheWiring, TheWarningEventCarriesTheNumbersReadBeforeEmptying) {
  ImageCacheWiring app;
  auto logging = app.container->read(loggingServiceProvider);
  // Started by hand because this test does not run the whole start-up, and the warning event has
  // to pass through this pipeline.
  logging->initialize().ignore();
  AppLifecycleHooks hooks;
  hooks.hasActiveWork = [] { return true; };  // a recording runs
  // Creates a service directly, so that its hooks can be chosen: the test supplies hasActiveWork
  // and withImageCache adds the cache to them. The container's own lifecycle service is never read
  // here, so it does not answer the same warning.
  auto service = AppLifecycleService::create({.loggingService = logging,
                                              .prefs = app.container->read(sharedPrefsServiceProvider),
                                              .hooks = withImageCache(std::move(hooks))});
  service->initialize();

  app.tester.view().handleMemoryPressure();
  EXPECT_EQ(app.cache().currentSize(), 0);
  // The cache is emptied at once, but the event needs time on the loop to get through the pipeline
  // to the fake client.
  app.tester.loop().elapse(2s);
  const auto* warning = app.event("memory_pressure_warning");
  ASSERT_NE(warning, nullptr);
  // The default of -1 separates a missing property from a real count of 0, which is what a reading
  // taken after the emptying would give.
  EXPECT_EQ(warning->properties.value("image_cache_count", -1), 2);
  EXPECT_EQ(warning->properties.value("image_cache_size_bytes", -1), 4 * 4 * 4 + 10 * 10 * 4);
  // The test made this service outside the container, so disposing the container would not end it.
  service->dispose();
}

TEST(ImageCacheWiring, TheRootContainersWarningIsLoggedOnlyWhileARecordingRuns) {
  // Each round builds a new fixture, so an event from one round cannot be found in the other. The
  // fixed recording state is the one input that differs between them.
  for (const bool recording : {false, true}) {
    SCOPED_TRACE(recording ? "recording" : "idle");
    ImageCacheWiring app({recording::hasActiveRecordingSessionProvider.overrideWith([recording](Ref&) { return recording; }),
                          uploadPipelineProvider.overrideWithValue(std::shared_ptr<UploadPipeline>())});
    app.container->read(loggingServiceProvider)->initialize().ignore();
    app.container->read(appLifecycleServiceNotifierProvider);
    app.tester.view().handleMemoryPressure();
    app.tester.loop().elapse(2s);
    // Checks both directions at once: the event must be there while recording and must be absent
    // when idle.
    EXPECT_EQ(app.event("memory_pressure_warning") != nullptr, recording);
    EXPECT_EQ(app.cache().currentSize(), 0) << "the cache is emptied either way";
  }
}

}  // namespace
