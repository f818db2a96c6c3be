#pragma once
// Shared pieces of the processor's tests: speech made at test time, and stored notes read back
// with App's own note model.
#include "speech_synthesis.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/backend/speech/audio_decoder.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tess::backend::test {

// The tests transcribe with the smallest speech model.
inline constexpr const char* kTestWhisperModel = "openai/whisper-tiny";

// A 16-bit mono WAV file of the audio.
inline void writeWav(const std::filesystem::path& file, const synthesis::Pcm& pcm) {
  std::ofstream(file, std::ios::binary) << synthesis::encodeWav(pcm);
}

// Speech for the turns, one voice per speaker, a pause between turns.
struct Turn {
  int speaker;
  std::string text;
};
inline synthesis::Pcm dialogue(const std::vector<Turn>& turns, double gap = 0.8) {
  synthesis::Pcm all;
  for (const auto& t : turns) {
    auto pcm = t.speaker == 0 ? synthesis::speak(t.text, "en-us+klatt2", 150, 40)
                              : synthesis::speak(t.text, "en-us+klatt4", 150, 80);
    all.sampleRate = pcm.sampleRate;
    synthesis::append(all, pcm, gap);
  }
  return all;
}

inline std::vector<std::int16_t> to16k(const synthesis::Pcm& pcm, const std::filesystem::path& scratch) {
  writeWav(scratch, pcm);
  return speech::decodeToPcm16k(scratch);
}

// Stored timestamps in the form App receives them.
inline nlohmann::ordered_json appForm(const nlohmann::json& v) {
  if (v.is_object()) {
    if (v.size() == 1 && v.contains("$ts")) {
      return nlohmann::ordered_json{{"_seconds", v["$ts"].value("seconds", 0)}, {"_nanoseconds", v["$ts"].value("nanos", 0)}};
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = appForm(it.value());
    return out;
  }
  if (v.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& e : v) out.push_back(appForm(e));
    return out;
  }
  return nlohmann::ordered_json::parse(v.dump());
}

inline app::Note appNote(const nlohmann::json& stored) { return app::Note::fromMap(appForm(stored)); }

}  // namespace tess::backend::test
