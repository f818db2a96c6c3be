#pragma once
// What a failure report may say about the arguments of a call.
#include <nlohmann/json.hpp>

namespace tess::app {

// The map sent, for a failure report: ids, flags, numbers, codes and the common parameters as
// they were; every other text (note content, titles, summaries, transcripts, e-mail addresses,
// links, user ids) and every list or map replaced by a placeholder that gives only its size.
nlohmann::ordered_json redactParamsForReport(const nlohmann::ordered_json& params);

}  // namespace tess::app
