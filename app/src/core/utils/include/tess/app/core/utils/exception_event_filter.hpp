#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tess::app {

enum class ExceptionEventDecision { keep, drop };

// Decides which exception events of one process reach product analytics: known noise never,
// at most 5 per signature (type + "|" + location of the first frame) and 50 in all.
class ExceptionEventFilter {
 public:
  static constexpr int maxPerSignature = 5;
  static constexpr int maxKept = 50;

  // Type names of the exceptions that are noise whatever (or depending on) their message.
  static constexpr std::string_view editorLocalizationsMissingType = "EditorLocalizationsMissingException";
  static constexpr std::string_view playbackExceptionType = "PlaybackException";

  // The process-wide filter; never reset.
  static ExceptionEventFilter& instance();

  // An "$exception" event's properties: the first element of "$exception_list" gives the
  // type ("type"), the message ("value") and the location (its "stacktrace"."frames"[0]).
  // Any failure while evaluating keeps the event.
  ExceptionEventDecision evaluate(const nlohmann::ordered_json& properties);

  // The same decision from the parts themselves; an empty type counts as "Error".
  ExceptionEventDecision evaluate(std::string_view type, const std::optional<std::string>& message,
                                  std::string_view location);

  static bool isNoise(std::string_view type, const std::optional<std::string>& message);

  int keptCount() const { return keptCount_; }
  int countFor(const std::string& signature) const;

 private:
  std::map<std::string, int, std::less<>> countsBySignature_;
  int keptCount_ = 0;
};

}  // namespace tess::app
