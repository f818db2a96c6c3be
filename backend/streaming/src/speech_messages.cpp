/*
 * Turns recognitions into JSON for two wire formats: the first gets one message per recognition,
 * the second one token list for a whole batch. The first depends on its arguments alone. The
 * second also reads and updates the stream's state, so calls for one stream must share that state
 * and come in the order the messages are sent.
 */
#include "speech_messages.hpp"

#include <cmath>

namespace tess::backend {

using json = nlohmann::json;

json deepgramResults(const Recognition& r, bool finalized) {
  json words = json::array();
  std::string transcript;
  // The weakest word sets the whole confidence: words at 1.0 and 0.5 give 0.5, and no words give
  // 0.
  double confidence = r.words.empty() ? 0.0 : 1.0;
  for (const RecognizedWord& w : r.words) {
    json word{{"word", w.text}, {"start", w.start}, {"end", w.end}, {"confidence", w.confidence}};
    // A partial that sounds like no voice heard yet names none.
    if (r.speaker) word.update({{"speaker", *r.speaker}, {"speaker_confidence", 1.0}});
    word["punctuated_word"] = w.text;
    words.push_back(std::move(word));
    transcript += (transcript.empty() ? "" : " ") + w.text;
    confidence = std::min(confidence, w.confidence);
  }
  const double start = r.words.empty() ? 0.0 : r.words.front().start;
  const double end = r.words.empty() ? 0.0 : r.words.back().end;
  json message = {{"type", "Results"},
                  {"channel_index", {0, 1}},
                  {"start", start},
                  {"duration", end - start},
                  {"is_final", r.final},
                  {"speech_final", r.final && !finalized},
                  {"channel", {{"alternatives", json::array({{{"transcript", transcript},
                                                               {"confidence", confidence},
                                                               {"words", words}}})}}}};
  if (finalized) message["from_finalize"] = true;
  return message;
}

json sonioxTokens(const std::vector<Recognition>& results, const std::string& language, bool finalized,
                  SonioxStreamState& state, double audioSeconds) {
  json tokens = json::array();
  auto ms = [](double s) { return std::int64_t(std::llround(s * 1000)); };
  auto token = [&](const RecognizedWord& w, bool isFinal, bool first, std::optional<int> speaker) {
    // Only the stream's first word goes without a blank. The flag is set after a final token is
    // built, so a partial never sets it and its first word may come again without one.
    const bool blank = !first || state.anyFinal;
    json t{{"text", (blank ? " " : "") + w.text}, {"start_ms", ms(w.start)}, {"end_ms", ms(w.end)},
           {"confidence", w.confidence}, {"is_final", isFinal}};
    // The service's speaker labels count from "1".
    if (speaker) t["speaker"] = std::to_string(*speaker + 1);
    t["language"] = language;
    return t;
  };
  std::int64_t finalMs = 0;
  const Recognition* partial = nullptr;
  for (const Recognition& r : results) {
    if (!r.final) {
      // Held back so that its tokens follow every final one; a later partial replaces an earlier
      // one.
      partial = &r;
      continue;
    }
    for (std::size_t i = 0; i < r.words.size(); ++i) {
      tokens.push_back(token(r.words[i], true, i == 0, r.speaker));
      state.anyFinal = true;
      finalMs = std::max(finalMs, ms(r.words[i].end));
    }
    if (!finalized) tokens.push_back({{"text", "<end>"}, {"is_final", true}});
  }
  // Added even when there are no results, so a finalize with nothing heard is still answered.
  if (finalized) tokens.push_back({{"text", "<fin>"}, {"is_final", true}});
  if (partial)
    for (std::size_t i = 0; i < partial->words.size(); ++i) tokens.push_back(token(partial->words[i], false, i == 0, partial->speaker));
  // With 2 s of audio and the last final word ending at 1.25 s, this gives 1250 and 2000, or 2000
  // twice when finalized; without final words the first is 0 unless finalized.
  return json{{"tokens", tokens},
              {"final_audio_proc_ms", finalized ? ms(audioSeconds) : finalMs},
              {"total_audio_proc_ms", ms(audioSeconds)}};
}

}  // namespace tess::backend
