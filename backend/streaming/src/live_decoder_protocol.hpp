#pragma once
// What the back end and its live decoder program (tessivane-live-decoder) say to each other.
//
// The decoder's standard input takes requests: a kind byte, the payload's length in bytes (32 bits,
// little-endian), then the payload:
//   'a'  audio: 16 kHz mono 16-bit samples (at most kMaxRequestBytes)
//   'f'  finalize: ends the utterance in progress (no payload)
// and the end of its input ends the program. Its standard output answers in lines: first "ready"
// once the decoder is loaded, or "error memory" (the decoder cannot be allocated) or "error <why>";
// then one line per request, a JSON array of recognitions:
//   [{"final":true,"words":[["hello",0.5,0.9,1.0],...]},...]
#include "tess/backend/streaming/streaming_speech.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tess::backend::live_decoder {

inline constexpr char kAudio = 'a';
inline constexpr char kFinalize = 'f';
inline constexpr std::uint32_t kMaxRequestBytes = 4u << 20;
inline constexpr const char* kReady = "ready";
inline constexpr const char* kNoMemory = "error memory";
// The variable that names the back end's process id to the decoder (it ends when its parent is another).
inline constexpr const char* kParentVariable = "TESS_LIVE_DECODER_PARENT";

inline std::string header(char kind, std::uint32_t bytes) {
  std::string h(5, '\0');
  h[0] = kind;
  for (int i = 0; i < 4; ++i) h[std::size_t(1 + i)] = char((bytes >> (8 * i)) & 0xff);
  return h;
}

inline std::uint32_t lengthOf(const unsigned char* h) {
  return std::uint32_t(h[1]) | std::uint32_t(h[2]) << 8 | std::uint32_t(h[3]) << 16 | std::uint32_t(h[4]) << 24;
}

inline std::string answerLine(const std::vector<Recognition>& results) {
  nlohmann::json out = nlohmann::json::array();
  for (const Recognition& r : results) {
    nlohmann::json words = nlohmann::json::array();
    for (const RecognizedWord& w : r.words) words.push_back({w.text, w.start, w.end, w.confidence});
    out.push_back({{"final", r.final}, {"words", std::move(words)}});
  }
  return out.dump() + "\n";
}

// Throws nlohmann::json's errors on a line that is not an answer.
inline std::vector<Recognition> parseAnswer(const std::string& line) {
  std::vector<Recognition> out;
  for (const nlohmann::json& r : nlohmann::json::parse(line)) {
    Recognition rec;
    rec.final = r.at("final").get<bool>();
    for (const nlohmann::json& w : r.at("words"))
      rec.words.push_back({w.at(0).get<std::string>(), w.at(1).get<double>(), w.at(2).get<double>(), w.at(3).get<double>()});
    out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace tess::backend::live_decoder
