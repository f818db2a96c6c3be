/*
 * Turns record-reading failures into exceptions that name the record and key, and passes skipped
 * failures to one process-wide reporter. The reporter lives in a function-local static, and a
 * mutex guards its setter and its readers. reportRecordError copies it under the lock and calls
 * the copy after releasing it, or prints to stderr when none is installed.
 */
#include "tess/app/core/records/record_errors.hpp"

#include <cstdio>
#include <mutex>

#include <nlohmann/json.hpp>

namespace tess::app {

namespace {

std::mutex& reporterMutex() {
  static std::mutex mutex;
  return mutex;
}

// Holds an empty function until one is installed. Take reporterMutex() before touching the
// returned reference.
RecordErrorReporter& installedReporter() {
  static RecordErrorReporter reporter;
  return reporter;
}

void reportToStderr(std::exception_ptr error, const std::string& context, const nlohmann::json& extra) {
  std::string description = describeException(error);
  std::string details;
  // A null or empty-object extra adds nothing to the line, not even the separating space.
  if (!extra.is_null() && !(extra.is_object() && extra.empty())) details = extra.dump();
  std::fprintf(stderr, "ERROR: %s: %s%s%s\n", context.c_str(), description.c_str(), details.empty() ? "" : " ",
               details.c_str());
}

}  // namespace

// The base class is initialised before the members, so the message is built from className and key
// before they are moved from.
RecordReadError::RecordReadError(std::string className, std::string key, const std::string& problem)
    : std::runtime_error("Could not read " + className + ": \"" + key + "\" " + problem),
      className_(std::move(className)),
      key_(std::move(key)),
      problem_(problem) {}

// The message is kept word for word, so problem_ holds the whole text here rather than just its
// tail.
RecordReadError::RecordReadError(Verbatim, std::string className, std::string key, const std::string& message)
    : std::runtime_error(message), className_(std::move(className)), key_(std::move(key)), problem_(message) {}

RecordReadError RecordReadError::withMessage(std::string className, std::string key, const std::string& message) {
  return RecordReadError(Verbatim{}, std::move(className), std::move(key), message);
}

void setRecordErrorReporter(RecordErrorReporter reporter) {
  std::lock_guard lock(reporterMutex());
  installedReporter() = std::move(reporter);
}

bool recordErrorReporterInstalled() {
  std::lock_guard lock(reporterMutex());
  return static_cast<bool>(installedReporter());
}

void reportRecordError(std::exception_ptr error, std::string context, nlohmann::json extra) {
  RecordErrorReporter reporter;
  {
    std::lock_guard lock(reporterMutex());
    // Calling the copy outside the lock lets a reporter call setRecordErrorReporter itself;
    // std::mutex is not recursive, so doing that under the lock would deadlock.
    reporter = installedReporter();
  }
  try {
    if (reporter) {
      reporter(error, std::move(context), std::move(extra));
    } else {
      reportToStderr(error, context, extra);
    }
  } catch (...) {
    // A failing reporter must not turn a skipped record into a failure of the reader.
  }
}

void reportRecordError(std::exception_ptr error, std::string context) {
  reportRecordError(error, std::move(context), nlohmann::json::object());
}

std::string describeException(std::exception_ptr error) {
  // Rethrowing a null exception_ptr is undefined, so it has to be caught here first.
  if (!error) return "no error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace tess::app
