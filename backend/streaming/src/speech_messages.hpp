#pragma once
// The two streaming services' result messages, built from what the recogniser heard.
#include "tess/backend/streaming/streaming_speech.hpp"

#include <nlohmann/json.hpp>

namespace tess::backend {

// A "Results" message: a partial (is_final false) or a final one; `finalized` marks the answer to
// a "Finalize" or the end of the stream.
nlohmann::json deepgramResults(const Recognition& r, bool finalized);

struct SonioxStreamState {
  bool anyFinal = false; // a final token was sent: later words start with a blank
};

// One token message: the final words, then "<end>" after each utterance the recogniser closed by
// itself (or "<fin>" when `finalized`), then the words of the utterance in progress as non-final
// tokens. Word times become milliseconds.
nlohmann::json sonioxTokens(const std::vector<Recognition>& results, const std::string& language, bool finalized,
                            SonioxStreamState& state, double audioSeconds);

}  // namespace tess::backend
