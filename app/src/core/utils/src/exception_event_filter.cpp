/*
 * Decides whether an exception report is kept or dropped, first by recognising known noise and
 * then by limiting volume. The JSON overload of evaluate takes type, message and top frame from
 * the first listed exception and passes them to the text overload, which asks isNoise before
 * touching any counter. The per-signature counts and the overall kept count are state of the
 * single instance, so the outcome for an event depends on the events evaluated before it.
 */
#include "tess/app/core/utils/exception_event_filter.hpp"
#include "transient_network_phrases.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "tess/app/core/utils/unicode_text.hpp"

namespace tess::app {

namespace {

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

std::string textForm(const nlohmann::ordered_json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

const auto& kNoisePhrases = detail::kTransientNetworkPhrases;

}  // namespace

ExceptionEventFilter& ExceptionEventFilter::instance() {
  static ExceptionEventFilter filter;
  return filter;
}

int ExceptionEventFilter::countFor(const std::string& signature) const {
  auto it = countsBySignature_.find(signature);
  return it == countsBySignature_.end() ? 0 : it->second;
}

bool ExceptionEventFilter::isNoise(std::string_view type, const std::optional<std::string>& message) {
  // Tested before the message, so this type is noise even when no message came with it.
  if (type == editorLocalizationsMissingType) return true;
  if (!message) return false;
  // Only the message is lowercased, so a phrase compared with it must itself be lower case or it
  // can't match.
  const std::string lower = unicode_text::toLowerAscii(*message);
  // These two phrases count as noise for the playback type alone; under another type they go on to
  // the checks below.
  if (type == playbackExceptionType &&
      (contains(lower, "source error") || contains(lower, "the requested url was not found"))) {
    return true;
  }
  if (contains(lower, "couldn't communicate with a helper application") || contains(lower, "session activation failed") ||
      contains(lower, "561210739") || contains(lower, "1836282486") ||
      contains(lower, "platformexception(channel-error")) {
    return true;
  }
  for (auto phrase : kNoisePhrases)
    if (contains(lower, phrase)) return true;
  return false;
}

ExceptionEventDecision ExceptionEventFilter::evaluate(std::string_view type, const std::optional<std::string>& message,
                                                      std::string_view location) {
  try {
    if (isNoise(type, message)) return ExceptionEventDecision::drop;
    if (keptCount_ >= maxKept) return ExceptionEventDecision::drop;
    std::string signature = type.empty() ? std::string("Error") : std::string(type);
    signature += "|";
    signature += location;
    // A new signature starts at 0, so its first event counts as 1. Repeats dropped here still
    // raise the count: with a limit of 2, a third event is dropped while countFor reports 3.
    const int count = ++countsBySignature_[signature];
    if (count <= maxPerSignature) {
      ++keptCount_;
      return ExceptionEventDecision::keep;
    }
    return ExceptionEventDecision::drop;
  } catch (...) {
    // A failure inside the filter lets the event through instead of losing it.
    return ExceptionEventDecision::keep;
  }
}

ExceptionEventDecision ExceptionEventFilter::evaluate(const nlohmann::ordered_json& properties) {
  try {
    std::string type;
    std::optional<std::string> message;
    std::string location;
    const nlohmann::ordered_json* first = nullptr;
    if (properties.is_object()) {
      auto list = properties.find("$exception_list");
      // Emptiness is tested before front(), which is undefined on an empty array.
      if (list != properties.end() && list->is_array() && !list->empty() && list->front().is_object()) {
        first = &list->front();
      }
    }
    if (first) {
      if (auto t = first->find("type"); t != first->end() && !t->is_null()) type = textForm(*t);
      if (auto v = first->find("value"); v != first->end() && !v->is_null()) message = textForm(*v);
      auto st = first->find("stacktrace");
      if (st != first->end() && st->is_object()) {
        auto frames = st->find("frames");
        if (frames != st->end() && frames->is_array() && !frames->empty() && frames->front().is_object()) {
          const auto& frame = frames->front();
          // A null value counts as missing, so the fallback key is tried next, and "" is the last
          // resort.
          auto part = [&](const char* key, const char* fallback) -> std::string {
            if (auto it = frame.find(key); it != frame.end() && !it->is_null()) return textForm(*it);
            if (auto it = frame.find(fallback); it != frame.end() && !it->is_null()) return textForm(*it);
            return "";
          };
          // With only filename "a.cc" and lineno 42 this gives "a.cc:42".
          location = part("module", "filename") + ":" + part("function", "lineno");
        }
      }
    }
    return evaluate(type, message, location);
  } catch (...) {
    return ExceptionEventDecision::keep;
  }
}

}  // namespace tess::app
