// Makes the note processor's quality corpus (processor_corpus.json): for each spoken item a WAV
// file of its turns spoken by espeak-ng, flite or festival, one voice per speaker and a pause between
// turns (an item whose synthesiser is not installed is left out, with a line saying so); for each
// item marked "recorded" the same speech as the app records it instead (an M4A file: a quiet room
// before and under the voices, the sound resampled to 16 kHz the way the page's microphone
// resamples it, and encoded by the app's own AAC recorder), for an item on a telephone line first
// carried over one (band-passed to 300-3400 Hz, compressed, 8 kHz, then upsampled), and a voice
// marked with a "line" carried over one alone, the other voices of its item not; and for each
// document its file (a PDF
// of its pages, a typed note, or a photo of its printed text). Beside each, a JSON file with the
// item's script, the times of each turn in the audio, the vocabulary and the expected to-do items.
// Run at build time: processor_corpus CORPUS.json OUTPUT_FOLDER
#include "document_fixtures.hpp"
#include "run_program.hpp"
#include "speech_synthesis.hpp"
#include "tess/backend/neural/safetensors.hpp"
#include "tess/host/audio_tools.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace synthesis = tess::backend::synthesis;

constexpr double kTurnGap = 0.8;     // seconds of silence between turns
constexpr double kRoomLeadIn = 1.5;  // seconds of room before the first voice of a recording
constexpr int kRecordRate = 16000;

// The page's microphone: a linear resampler, as the device page's capture uses, from the voice's
// rate to the recorder's (or another).
std::vector<std::int16_t> resampled(const synthesis::Pcm& pcm, int rate = kRecordRate) {
  std::vector<std::int16_t> out;
  const double step = double(pcm.sampleRate) / rate;
  for (double at = 0; at + 1 < double(pcm.samples.size()); at += step) {
    const auto i = std::size_t(at);
    const double f = at - double(i);
    out.push_back(std::int16_t(std::lround(pcm.samples[i] * (1 - f) + pcm.samples[i + 1] * f)));
  }
  return out;
}

// The samples of a 16-bit PCM WAV file (its first channel).
synthesis::Pcm readWav(const std::string& bytes) {
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | std::uint8_t(bytes[at + std::size_t(i)]);
    return v;
  };
  auto u16 = [&](std::size_t at) { return std::uint16_t(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8); };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    throw std::runtime_error("not a WAV file");
  synthesis::Pcm pcm;
  int channels = 0, bits = 0;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::size_t size = std::min<std::size_t>(u32(at + 4), bytes.size() - at - 8);
    if (id == "fmt " && size >= 16) {
      channels = u16(at + 10), pcm.sampleRate = int(u32(at + 12)), bits = u16(at + 22);
    } else if (id == "data") {
      if (channels < 1 || bits != 16) throw std::runtime_error("not 16-bit PCM");
      for (std::size_t i = at + 8; i + 2 * std::size_t(channels) <= at + 8 + size; i += 2 * std::size_t(channels))
        pcm.samples.push_back(std::int16_t(u16(i)));
    }
    at += 8 + size + (size & 1);
  }
  return pcm;
}

// The Piper program: $TESS_PIPER, else the one scripts/bench installs in the project's .tools/piper.
std::string piperProgram() {
  if (const char* p = std::getenv("TESS_PIPER"); p && *p) return p;
  return (fs::path(TESS_SOURCE_DIR) / ".tools/piper/bin/piper").string();
}

// A Piper voice's model ("en_US-john-medium.onnx", its configuration beside it) in the hub's cache
// of rhasspy/piper-voices; empty when it is not there.
fs::path piperVoice(const std::string& name) {
  const fs::path snapshots = tess::backend::neural::hubCacheFolder() / "models--rhasspy--piper-voices" / "snapshots";
  std::error_code ec;
  if (!fs::is_directory(snapshots, ec)) return {};
  for (const auto& entry : fs::recursive_directory_iterator(snapshots, ec))
    if (entry.path().filename() == name + ".onnx" && fs::exists(entry.path().string() + ".json")) return entry.path();
  return {};
}

// Whether a synthesiser besides espeak-ng (which the processor links) is installed, and for Piper
// the voice too.
bool installed(const std::string& synthesiser, const json& voice) {
  static std::map<std::string, bool> known;
  const std::string key = synthesiser == "piper" ? "piper:" + voice.at("voice").get<std::string>() : synthesiser;
  if (!known.count(key)) {
    if (synthesiser == "piper") {
      known[key] = tess::backend::runProgram({piperProgram(), "--help"}, "", 60).exitCode == 0 &&
                   !piperVoice(voice.at("voice").get<std::string>()).empty();
    } else {
      const auto probe = synthesiser == "flite" ? std::vector<std::string>{"flite", "-lv"}
                                                : std::vector<std::string>{"festival", "--version"};
      known[key] = tess::backend::runProgram(probe, "", 30).exitCode == 0;
    }
  }
  return known[key];
}

// One turn in a voice of the corpus: espeak-ng by default, else flite, festival or Piper (a neural
// synthesiser: natural-sounding voices at 22.05 kHz) at the voice's own rate (kal of flite and
// ked_diphone of festival speak at 8 kHz), a voice of flite slower by its "stretch".
synthesis::Pcm speakTurn(const std::string& text, const json& voice, const fs::path& scratch) {
  const std::string synthesiser = voice.value("synthesiser", "espeak-ng");
  if (synthesiser == "espeak-ng")
    return synthesis::speak(text, voice.at("voice").get<std::string>(), voice.at("wpm").get<int>(),
                            voice.at("pitch").get<int>());
  const fs::path wav = scratch / "turn.wav";
  fs::remove(wav);
  tess::backend::ProgramResult r;
  if (synthesiser == "flite") {
    std::vector<std::string> argv{"flite", "-voice", voice.at("voice").get<std::string>(), "-t", text, "-o", wav.string()};
    // A voice marked with a "stretch" speaks that much slower (1.3: each sound lasts 30 % longer).
    if (voice.contains("stretch"))
      argv.insert(argv.end(), {"--setf", "duration_stretch=" + std::to_string(voice.at("stretch").get<double>())});
    r = tess::backend::runProgram(argv, "", 120);
  } else if (synthesiser == "piper") {
    // Without the noise its voices are sampled with, the same text is spoken the same way each time.
    r = tess::backend::runProgram({piperProgram(), "-m", piperVoice(voice.at("voice").get<std::string>()).string(), "-f",
                                   wav.string(), "--noise-scale", "0", "--noise-w-scale", "0"},
                                  text + "\n", 300);
  } else {
    std::vector<std::string> argv{"text2wave", "-o", wav.string(), "-eval", "(voice_" + voice.at("voice").get<std::string>() + ")"};
    if (voice.contains("rate")) argv.insert(argv.end(), {"-F", std::to_string(voice.at("rate").get<int>())});
    r = tess::backend::runProgram(argv, text + "\n", 120);
  }
  std::ifstream in(wav, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (r.exitCode != 0 || bytes.empty())
    throw std::runtime_error(synthesiser + " could not speak in the voice " + voice.at("voice").get<std::string>());
  auto pcm = readWav(bytes);
  if (pcm.samples.size() < std::size_t(pcm.sampleRate / 4))
    throw std::runtime_error(synthesiser + " gave no speech in the voice " + voice.at("voice").get<std::string>());
  return pcm;
}

// A windowed-sinc band-pass filter of [low, high] Hz at the given rate.
std::vector<double> bandPass(double low, double high, int rate, int taps = 255) {
  std::vector<double> h(static_cast<std::size_t>(taps));
  const int m = taps / 2;
  auto sinc = [](double x) { return x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); };
  for (int i = 0; i < taps; ++i) {
    const double n = i - m;
    const double window = 0.54 - 0.46 * std::cos(2 * M_PI * i / (taps - 1));
    h[std::size_t(i)] = (2 * high / rate * sinc(2 * high / rate * n) - 2 * low / rate * sinc(2 * low / rate * n)) * window;
  }
  return h;
}

// What a telephone line makes of the voices: the line's band (300-3400 Hz), the loudness compressed
// as a line's automatic gain does, 8 kHz samples with the line's mu-law companding, and the far end
// upsampled again to the recorder's rate.
std::vector<std::int16_t> overTheLine(const std::vector<std::int16_t>& voices) {
  const auto h = bandPass(300, 3400, kRecordRate);
  const std::size_t m = h.size() / 2;
  std::vector<double> band(voices.size() / 2);
  for (std::size_t o = 0; o < band.size(); ++o) {  // filtered, and every other sample kept: 8 kHz
    const std::size_t i = 2 * o;
    double acc = 0;
    for (std::size_t k = 0; k < h.size(); ++k)
      if (i + k >= m && i + k - m < voices.size()) acc += h[k] * voices[i + k - m];
    band[o] = acc / 32768.0;
  }
  // A compressor: above -24 dBFS the level rises a quarter as fast (10 ms attack, 150 ms release),
  // then 9 dB of make-up gain.
  double envelope = 0;
  const double attack = std::exp(-1.0 / (0.010 * 8000)), release = std::exp(-1.0 / (0.150 * 8000));
  const double threshold = std::pow(10.0, -24.0 / 20), makeUp = std::pow(10.0, 9.0 / 20);
  synthesis::Pcm line;
  line.sampleRate = 8000;
  for (double v : band) {
    const double a = std::abs(v);
    envelope = a > envelope ? attack * envelope + (1 - attack) * a : release * envelope + (1 - release) * a;
    const double gain = envelope > threshold ? std::pow(envelope / threshold, 0.25 - 1) : 1.0;
    double y = std::clamp(v * gain * makeUp, -1.0, 1.0);
    // mu-law (mu = 255) with 8 bits, as the line carries it.
    const double mu = 255;
    double c = std::copysign(std::log1p(mu * std::abs(y)) / std::log1p(mu), y);
    c = std::round(c * 127) / 127;
    y = std::copysign(std::expm1(std::abs(c) * std::log1p(mu)) / mu, c);
    line.samples.push_back(std::int16_t(std::lround(y * 32767)));
  }
  return resampled(line);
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
      // Voices of flite, festival and Piper come at their own rates (8, 16, 22.05 or 32 kHz) and are brought to
      // 16 kHz turn by turn; an item all of espeak-ng keeps espeak-ng's rate.
      std::string missing;
      bool mixed = false;
      for (const auto& turn : item.at("turns")) {
        const std::string synthesiser =
            corpus.at("voices").at(turn.at("speaker").get<std::string>()).value("synthesiser", "espeak-ng");
        mixed |= synthesiser != "espeak-ng" ||
                 corpus.at("voices").at(turn.at("speaker").get<std::string>()).contains("line");
        if (synthesiser != "espeak-ng" &&
            !installed(synthesiser, corpus.at("voices").at(turn.at("speaker").get<std::string>())))
          missing = synthesiser;
      }
      if (!missing.empty()) {
        std::cout << "processor_corpus: " << name << " left out: " << missing << " is not installed\n";
        fs::remove(out / (name + ".json"));
        continue;
      }
      synthesis::Pcm all;
      json turns = json::array();
      for (const auto& turn : item.at("turns")) {
        const json& voice = corpus.at("voices").at(turn.at("speaker").get<std::string>());
        auto pcm = speakTurn(turn.at("text").get<std::string>(), voice, out);
        if (mixed && pcm.sampleRate != kRecordRate) pcm = {resampled(pcm), kRecordRate};
        // A voice on a telephone line of its own among voices in the room: band-limited, 8 kHz
        // and companded, turn by turn.
        if (voice.value("line", "") == "telephone") pcm.samples = overTheLine(pcm.samples);
        all.sampleRate = pcm.sampleRate;
        const double start = all.samples.empty() ? 0.0 : all.seconds() + kTurnGap;
        synthesis::append(all, pcm, kTurnGap);
        turns.push_back(json{{"speaker", turn.at("speaker")}, {"text", turn.at("text")}, {"start", start},
                             {"end", all.seconds()}});
      }
      fs::remove(out / "turn.wav");
      if (item.value("recorded", false)) {
        const auto leadIn = std::size_t(kRoomLeadIn * kRecordRate);
        auto voices = resampled(all);
        if (item.value("line", "") == "telephone") voices = overTheLine(voices);
        const auto room = inTheRoom(voices, leadIn);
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
