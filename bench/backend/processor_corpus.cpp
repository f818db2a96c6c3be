// Makes the note processor's quality corpus (processor_corpus.json): for each spoken item a WAV
// file of its turns spoken by espeak-ng, one voice per speaker and a pause between turns; for each
// item marked "recorded" the same speech as the app records it instead (an M4A file: a quiet room
// before and under the voices, the sound resampled to 16 kHz the way the page's microphone
// resamples it, and encoded by the app's own AAC recorder); and for each document its file (a PDF
// of its pages, a typed note, or a photo of its printed text). Beside each, a JSON file with the
// item's script, the times of each turn in the audio, the vocabulary and the expected to-do items.
// Run at build time: processor_corpus CORPUS.json OUTPUT_FOLDER
#include "document_fixtures.hpp"
#include "run_program.hpp"
#include "speech_synthesis.hpp"
#include "tess/host/audio_tools.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace synthesis = tess::backend::synthesis;

constexpr double kTurnGap = 0.8;     // seconds of silence between turns
constexpr double kRoomLeadIn = 1.5;  // seconds of room before the first voice of a recording
constexpr int kRecordRate = 16000;

// The page's microphone: a linear resampler, as the device page's capture uses, from the voice's
// rate to the recorder's.
std::vector<std::int16_t> resampled(const synthesis::Pcm& pcm) {
  std::vector<std::int16_t> out;
  const double step = double(pcm.sampleRate) / kRecordRate;
  for (double at = 0; at + 1 < double(pcm.samples.size()); at += step) {
    const auto i = std::size_t(at);
    const double f = at - double(i);
    out.push_back(std::int16_t(std::lround(pcm.samples[i] * (1 - f) + pcm.samples[i + 1] * f)));
  }
  return out;
}

// A recording of the voices in a quiet room: the room's hum and hiss under everything, the tap
// that starts the recording, a moment before anyone speaks, and the speech about 6 dB below full
// scale.
std::vector<std::int16_t> inTheRoom(const std::vector<std::int16_t>& voices, std::size_t leadIn) {
  std::vector<std::int16_t> out(leadIn + voices.size() + kRecordRate, 0);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < out.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double hiss = (double((seed >> 8) & 0xffff) / 65535.0 - 0.5) * 120.0;
    const double hum = 40.0 * std::sin(2 * M_PI * 50.0 * double(i) / kRecordRate);
    const double tap = i >= kRecordRate / 5 && i < kRecordRate / 5 + 160 ? 2500.0 * std::exp(-double(i - kRecordRate / 5) / 40.0) : 0;
    const double voice = i >= leadIn && i - leadIn < voices.size() ? 0.55 * voices[i - leadIn] : 0;
    out[i] = std::int16_t(std::clamp(std::lround(hiss + hum + tap + voice), -32768l, 32767l));
  }
  return out;
}

void writeRecording(const fs::path& file, const std::vector<std::int16_t>& pcm) {
  tess::host::AacFileWriter writer(file, {kRecordRate, 1, 32000});
  for (std::size_t at = 0; at < pcm.size(); at += 1600)  // the page sends 100 ms frames
    writer.write(pcm.data() + at, std::min<std::size_t>(1600, pcm.size() - at));
  writer.finish();
}

// A photo of a printed notice: dark grey type on off-white paper, a little turned, soft and grainy.
void writePhoto(const fs::path& file, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += (text.empty() ? "" : "\n") + l;
  const auto r = tess::backend::runProgram(
      {"convert", "-size", "1700x" + std::to_string(160 + 62 * lines.size()), "xc:#f3efe6", "-font",
       "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", "-fill", "#303030", "-pointsize", "38", "-annotate",
       "+50+90", text, "-rotate", "1.2", "-blur", "0x0.9", "-attenuate", "0.35", "+noise", "Gaussian", "-quality", "85",
       file.string()},
      "", 120);
  if (r.exitCode != 0 || !fs::exists(file)) throw std::runtime_error("the photo could not be rendered");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: processor_corpus CORPUS.json OUTPUT_FOLDER\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1]);
    const json corpus = json::parse(in);
    const fs::path out = argv[2];
    fs::create_directories(out);
    for (const auto& item : corpus.at("items")) {
      const std::string name = item.at("name").get<std::string>();
      json truth = item;
      if (item.value("kind", "") == "document") {
        const auto pages = item.at("pages").get<std::vector<std::vector<std::string>>>();
        const std::string format = item.at("format").get<std::string>();
        if (format == "pdf") {
          tess::backend::test::writeFile(out / (name + ".pdf"), tess::backend::test::textPdf(pages));
          truth["file"] = name + ".pdf";
        } else if (format == "photo") {
          std::vector<std::string> lines;
          for (const auto& p : pages) lines.insert(lines.end(), p.begin(), p.end());
          writePhoto(out / (name + ".jpg"), lines);
          truth["file"] = name + ".jpg";
        } else {
          std::string text;
          for (const auto& p : pages) {
            for (const auto& l : p) text += l + "\n";
            text += "\n";
          }
          truth["text"] = text;
        }
        std::ofstream(out / (name + ".json")) << truth.dump(2) << "\n";
        continue;
      }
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
      if (item.value("recorded", false)) {
        const auto leadIn = std::size_t(kRoomLeadIn * kRecordRate);
        const auto room = inTheRoom(resampled(all), leadIn);
        writeRecording(out / (name + ".m4a"), room);
        for (auto& t : turns) t["start"] = t["start"].get<double>() + kRoomLeadIn, t["end"] = t["end"].get<double>() + kRoomLeadIn;
        truth["file"] = name + ".m4a";
        truth["seconds"] = double(room.size()) / kRecordRate;
      } else {
        std::ofstream(out / (name + ".wav"), std::ios::binary) << synthesis::encodeWav(all);
        truth["file"] = name + ".wav";
        truth["seconds"] = all.seconds();
      }
      truth["turns"] = turns;
      std::ofstream(out / (name + ".json")) << truth.dump(2) << "\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "processor_corpus: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
