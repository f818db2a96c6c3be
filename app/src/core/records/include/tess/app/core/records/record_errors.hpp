#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tess::app {

// A stored record could not be read: names the record's class and the key that failed.
class RecordReadError : public std::runtime_error {
 public:
  RecordReadError(std::string className, std::string key, const std::string& problem);
  // An error whose message is exactly message (for messages other parts of the app match on).
  static RecordReadError withMessage(std::string className, std::string key, const std::string& message);

  const std::string& className() const { return className_; }
  const std::string& key() const { return key_; }
  // The problem without the class and key prefix.
  const std::string& problem() const { return problem_; }

 private:
  struct Verbatim {};
  RecordReadError(Verbatim, std::string className, std::string key, const std::string& message);

  std::string className_;
  std::string key_;
  std::string problem_;
};

// Where records report what they skipped or could not read. The app's error reporter installs
// itself here; until then reports go to stderr.
using RecordErrorReporter =
    std::function<void(std::exception_ptr error, std::string context, nlohmann::json extra)>;

// Installs a reporter; an empty function restores the default (stderr).
void setRecordErrorReporter(RecordErrorReporter reporter);
// Whether a reporter is installed (none: reports go to stderr).
bool recordErrorReporterInstalled();

// Hands one failure to the installed reporter. Never throws: a reporter that throws is ignored.
void reportRecordError(std::exception_ptr error, std::string context, nlohmann::json extra);
void reportRecordError(std::exception_ptr error, std::string context);

// The text of an exception held in an exception_ptr ("unknown error" for a non-standard one).
std::string describeException(std::exception_ptr error);

}  // namespace tess::app
