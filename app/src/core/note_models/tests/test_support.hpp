/*
 * Gives the note model tests a fixture that makes time and error reporting repeatable. SetUp
 * replaces the zone, clock and reporter hooks, which live outside the fixture, and TearDown resets
 * them so they do not carry over into the next test.
 */
#pragma once

#include <exception>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/records/record_errors.hpp"

namespace tess::app::testing {

using Json = nlohmann::ordered_json;

struct Report {
  std::string context;
  std::string message;
  nlohmann::json extra;
};

// A fixed clock (2024-03-01T10:00:00Z), a local zone at UTC+1 and a reporter that records.
class NotesModelTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t kNowMicros = 1'709'287'200'000'000;

  void SetUp() override {
    setLocalTimeZone(fixedOffsetTimeZone(3600));
    setRecordClock([] { return std::chrono::system_clock::time_point(std::chrono::microseconds(kNowMicros)); });
    // The lambda captures `this`, so TearDown has to remove it before the fixture and its
    // `reports` are destroyed.
    setRecordErrorReporter([this](std::exception_ptr e, std::string context, nlohmann::json extra) {
      reports.push_back({std::move(context), describeException(e), std::move(extra)});
    });
  }
  void TearDown() override {
    setRecordErrorReporter(nullptr);
    setRecordClock(nullptr);
    setLocalTimeZone(nullptr);
  }

  static DateTime now() { return DateTime{kNowMicros, false}; }

  std::vector<Report> reports;
};

}  // namespace tess::app::testing
