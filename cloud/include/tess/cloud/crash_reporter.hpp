/*
 * Declares the crash reporting calls and an in-memory double that keeps each kind of input in its
 * own public field. On the double, the collection switch gates error reports only: the identifier,
 * log lines and custom keys are recorded even while it is off.
 */
#pragma once
// The crash reporter: identity, breadcrumbs, custom keys and non-fatal or fatal error reports.
#include "tess/runtime/future.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tess::cloud {

struct ErrorReport {
  std::string exception;  // the failure's text form
  std::string stackTrace;
  std::string reason;
  std::vector<std::string> information;
  bool fatal = false;
};

class CrashReporter {
 public:
  virtual ~CrashReporter() = default;
  virtual void setUserIdentifier(const std::string& id) = 0;
  virtual void log(const std::string& message) = 0;
  virtual void setCustomKey(const std::string& key, const nlohmann::json& value) = 0;
  virtual Future<void> recordError(const ErrorReport& report) = 0;
  virtual void setCollectionEnabled(bool enabled) = 0;
  virtual bool isCollectionEnabled() const = 0;
};

// Writes to "crash_reports.jsonl" in the data folder.
std::shared_ptr<CrashReporter> makeLocalCrashReporter(const std::filesystem::path& dataDir);

class FakeCrashReporter : public CrashReporter {
 public:
  void setUserIdentifier(const std::string& id) override { userIdentifier = id; }
  void log(const std::string& message) override { logs.push_back(message); }
  // Setting a key again replaces its value, whereas log lines pile up in call order.
  void setCustomKey(const std::string& key, const nlohmann::json& value) override { customKeys[key] = value; }
  Future<void> recordError(const ErrorReport& report) override {
    // A report made while collection is off is lost, yet the caller gets the same result as for a
    // kept one.
    if (enabled) reports.push_back(report);
    return Future<void>::value();
  }
  void setCollectionEnabled(bool on) override { enabled = on; }
  bool isCollectionEnabled() const override { return enabled; }

  std::string userIdentifier;
  std::vector<std::string> logs;
  // Starts as an empty object because a default json is null, which would not compare equal to {}.
  nlohmann::json customKeys = nlohmann::json::object();
  std::vector<ErrorReport> reports;
  bool enabled = true;
};

}  // namespace tess::cloud
