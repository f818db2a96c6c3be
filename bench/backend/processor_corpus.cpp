// Speaks the note processor's quality corpus (processor_corpus.json) with espeak-ng: for each item a
// WAV file of its turns, one voice per speaker and a pause between turns, and beside it a JSON file
// with the item's script, the times of each turn in the audio, the vocabulary and the expected
// to-do items. Run at build time: processor_corpus CORPUS.json OUTPUT_FOLDER
#include "speech_synthesis.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

using nlohmann::json;
namespace synthesis = tess::backend::synthesis;

constexpr double kTurnGap = 0.8;  // seconds of silence between turns

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: processor_corpus CORPUS.json OUTPUT_FOLDER\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1]);
    const json corpus = json::parse(in);
    const std::filesystem::path out = argv[2];
    std::filesystem::create_directories(out);
    for (const auto& item : corpus.at("items")) {
      synthesis::Pcm all;
      json turns = json::array();
      for (const auto& turn : item.at("turns")) {
        const json& voice = corpus.at("voices").at(turn.at("speaker").get<std::string>());
        auto pcm = synthesis::speak(turn.at("text").get<std::string>(), voice.at("voice").get<std::string>(),
                                    voice.at("wpm").get<int>(), voice.at("pitch").get<int>());
        all.sampleRate = pcm.sampleRate;
        const double start = all.samples.empty() ? 0.0 : all.seconds() + kTurnGap;
        synthesis::append(all, pcm, kTurnGap);
        turns.push_back(json{{"speaker", turn.at("speaker")}, {"text", turn.at("text")}, {"start", start},
                             {"end", all.seconds()}});
      }
      const std::string name = item.at("name").get<std::string>();
      std::ofstream(out / (name + ".wav"), std::ios::binary) << synthesis::encodeWav(all);
      json truth = item;
      truth["turns"] = turns;
      truth["seconds"] = all.seconds();
      std::ofstream(out / (name + ".json")) << truth.dump(2) << "\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "processor_corpus: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
