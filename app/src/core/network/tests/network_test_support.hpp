#pragma once
// A service on the fake loop against FakeFunctions, with the failure reports it makes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app::test {

struct FunctionsReport {
  std::string error;  // the failure's text
  std::string context;
  Json data;
};

class FunctionsFixture : public ::testing::Test {
 protected:
  FunctionsFixture()
      : fake_(std::make_shared<cloud::FakeFunctions>()),
        service_(fake_, FunctionsLocale{"in", "ID"}, [this] { return appVersion_; },
                 [this](std::exception_ptr error, const std::string& context, Json data) {
                   std::string text;
                   try {
                     std::rethrow_exception(error);
                   } catch (const std::exception& e) {
                     text = e.what();
                   }
                   reports_.push_back({text, context, std::move(data)});
                 }) {}

  // Runs the loop until the future completes (virtual time stands still) and gives its value.
  template <class T>
  T settle(const Future<T>& f) {
    loop_.runPending();
    EXPECT_TRUE(f.isCompleted());
    if constexpr (std::is_void_v<T>) {
      f.get();
    } else {
      return f.get();
    }
  }
  // The failure of a future that must fail, rethrown for EXPECT_THROW-style checks.
  template <class T>
  std::exception_ptr failureOf(const Future<T>& f) {
    f.ignore();
    loop_.runPending();
    EXPECT_TRUE(f.isCompleted());
    return f.errorOrNull();
  }
  void answer(const std::string& name, Json result) {
    fake_->on(name, [result](const Json&) { return result; });
  }
  void fail(const std::string& name, std::string code, std::string message, nlohmann::json details = nullptr) {
    fake_->on(name, [=](const Json&) -> Json { throw cloud::FunctionsException(code, message, details); });
  }
  const cloud::FakeFunctions::Call& lastCall() const { return fake_->calls().back(); }

  FakeEventLoop loop_;
  std::string appVersion_ = "2.4.1";
  std::shared_ptr<cloud::FakeFunctions> fake_;
  std::vector<FunctionsReport> reports_;
  FirebaseFunctionsService service_;
};

// The keys of a map, in order.
inline std::vector<std::string> keysOf(const Json& map) {
  std::vector<std::string> keys;
  for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(it.key());
  return keys;
}

}  // namespace tess::app::test
