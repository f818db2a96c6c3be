/*
 * Checks two adapters against fakes: the PCM tap that turns platform channel events into byte
 * chunks, and the session repository that calls cloud functions. Both tests settle queued work by
 * running the fake event loop by hand before they look at the results.
 */
#include "tess/app/features/recording/live_transcript/live_transcript_adapters.hpp"

#include <tess/cloud/cloud_error.hpp>
#include <tess/cloud/functions.hpp>
#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/channels.hpp>

#include <gtest/gtest.h>

namespace tess::app::recording {
namespace {

using json = nlohmann::json;

TEST(ChannelLivePcmTap, ForwardsByteChunksOnlyWhileSubscribed) {
  FakeEventLoop loop;
  ui::FakeMessenger messenger;
  std::vector<std::string> methods;
  messenger.setMockMethodCallHandler("com.velmoro/live_pcm_tap", [&](const std::string& m, const json&) {
    methods.push_back(m);
    return json(nullptr);
  });
  // The stream channel has a handler of its own, so its calls do not land in methods.
  messenger.setMockMethodCallHandler("com.velmoro/live_pcm_tap/stream", [](const std::string&, const json&) { return json(nullptr); });
  auto tap = makeChannelLivePcmTap(&messenger);
  std::vector<std::size_t> chunks;
  tap->onChunk = [&](const std::vector<std::uint8_t>& c) { chunks.push_back(c.size()); };
  tap->start().ignore();
  loop.runPending();
  messenger.deliverStreamEvent("com.velmoro/live_pcm_tap/stream", json::binary({1, 2, 3, 4}));
  // A payload that is not binary must be dropped, leaving the single size 4 in chunks.
  messenger.deliverStreamEvent("com.velmoro/live_pcm_tap/stream", "not bytes");
  loop.runPending();
  tap->stop().ignore();
  loop.runPending();
  // Delivered after stop, so these 2 bytes must not be reported.
  messenger.deliverStreamEvent("com.velmoro/live_pcm_tap/stream", json::binary({1, 2}));
  loop.runPending();
  EXPECT_EQ(chunks, std::vector<std::size_t>{4});
  EXPECT_EQ(methods, (std::vector<std::string>{"start", "stop"}));
}

TEST(CallableSessionRepository, SendsTheArgumentsAndChecksTheReplies) {
  FakeEventLoop loop;
  auto functions = std::make_shared<cloud::FakeFunctions>();
  functions->on("initStreamingSession", [](const nlohmann::ordered_json&) { return nlohmann::ordered_json{{"sessionId", "S"}}; });
  // An empty key counts as a failed reply, and the error surfaces from get.
  functions->on("mintStreamingToken", [](const nlohmann::ordered_json&) { return nlohmann::ordered_json{{"api_key", ""}}; });
  auto repo = makeCallableSessionRepository(functions);
  auto id = repo->initSession("en", "soniox");
  auto key = repo->mintCredential("api_key", "S");
  loop.runPending();
  EXPECT_EQ(id.get(), "S");
  // ordered_json keeps insertion order, so comparing the dumped text also pins the order of the
  // fields.
  EXPECT_EQ(functions->calls()[0].data.dump(),
            R"({"flavor":"voice_memo","channels":1,"provider":"soniox","language":"en","platform":"ios"})");
  EXPECT_EQ(functions->calls()[1].data.dump(), R"({"sessionId":"S","platform":"ios"})");
  try {
    key.get();
    // Reached only if get does not throw; without it a missing error would go unnoticed.
    ADD_FAILURE();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "mintStreamingToken returned empty api_key");
  }
}

}  // namespace
}  // namespace tess::app::recording
