#pragma once
// Runs the cloud layers on a real event loop against an in-process back end on loopback.
#include "tess/backend/server.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/cloud_app.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/timer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>

namespace tess::cloud::test {

class CloudBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("tess-cloud-test-" + std::to_string(rd()));
    registerFunctions(server_);
    server_.start(dir_ / "backend", 0);
    loop_ = std::make_unique<AsioEventLoop>();
  }
  void TearDown() override {
    apps_.clear();
    loop_.reset();
    server_.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Callables a suite needs on the server besides the built-in ones; runs before it starts.
  virtual void registerFunctions(backend::Server&) {}
  // A client with its own data folder (as another device would be).
  // `appKey`: the back end's secret for the app's own sign-ins (empty: a caller without it).
  CloudApp& newApp(const std::string& name, std::shared_ptr<NetworkLink> network = nullptr, std::string appKey = {}) {
    CloudOptions o;
    o.appKey = std::move(appKey);
    o.network = std::move(network);
    o.backendUrl = server_.url();
    o.dataDir = dir_ / name;
    std::filesystem::create_directories(o.dataDir);
    apps_.push_back(std::make_unique<CloudApp>(o, loop_->ioContext()));
    return *apps_.back();
  }
  // Runs the loop until the body's future completes (or 60 s pass), then rethrows its failure.
  void runBody(const std::function<Future<void>()>& body) {
    Future<void> f;
    loop_->post([&] {
      f = body();
      f.whenComplete([this] { loop_->stop(); }).ignore();
    });
    Timer guard = Timer::run(std::chrono::seconds(60), [this] {
      ADD_FAILURE() << "the test body did not finish in time";
      loop_->stop();
    });
    loop_->run();
    guard.cancel();
    ASSERT_TRUE(f.isCompleted());
    f.get();
  }

  std::filesystem::path dir_;
  backend::Server server_;
  std::unique_ptr<AsioEventLoop> loop_;
  std::vector<std::unique_ptr<CloudApp>> apps_;
};

}  // namespace tess::cloud::test
