// Transcribes audio files with a Whisper model and prints each window's segments, with how sure the
// decoder was of each (its tokens' mean log-probability, its least likely word) and the time taken: a developer's tool for comparing models and settings on two cores.
//   tess-whisper-transcribe [--model NAME|FOLDER] [--language CODE] [--prompt TEXT] [--threads N]
//                           [--padding SECONDS] [--beam N] [--best-of N]
//                           [--window SECONDS | --stretches [--pause SECONDS]] FILE...
// --stretches cuts the audio at pauses (of --pause seconds, 0.6) as the note processor does (speech without such a pause
// is one stretch), and primes each stretch with the text heard before it; otherwise it is cut every --window seconds
// (30). Each part is decoded to its end as the recogniser decodes it (transcribeToEnd: window by window, cut at sentence
// ends, the rest decoded where the decoder stopped early).
#include "tess/backend/speech/audio_decoder.hpp"
#include "tess/backend/speech/speech_recognizer.hpp"
#include "tess/backend/speech/whisper.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tess::backend::speech;

int main(int argc, char** argv) {
  std::string model = kDefaultWhisperModel;
  WhisperOptions options;
  double window = 30;
  bool stretches = false;
  double pause = 0.6;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--model") model = value();
    else if (a == "--language") options.language = value();
    else if (a == "--prompt") options.prompt = value();
    else if (a == "--threads") options.threads = std::stoi(value());
    else if (a == "--padding") options.encodePadding = std::stoi(value());
    else if (a == "--beam") options.beamSize = std::stoi(value());
    else if (a == "--best-of") options.bestOf = std::stoi(value());
    else if (a == "--window") window = std::stod(value());
    else if (a == "--stretches") stretches = true;
    else if (a == "--pause") pause = std::stod(value());
    else files.push_back(a);
  }
  using clock = std::chrono::steady_clock;
  auto seconds = [](clock::time_point since) { return std::chrono::duration<double>(clock::now() - since).count(); };
  try {
    auto started = clock::now();
    auto whisper = WhisperModel::load(resolveWhisperModel(model), options.threads);
    std::printf("model %s loaded in %.2f s\n", whisper->name().c_str(), seconds(started));
    for (const auto& file : files) {
      std::vector<std::int16_t> pcm = decodeToPcm16k(file);
      double audio = static_cast<double>(pcm.size()) / kSampleRate, spent = 0;
      std::string text;
      std::vector<SpeechStretch> parts;
      if (stretches) {
        for (const auto& s : findSpeechStretches(pcm, pause)) {
          if (!parts.empty() && s.start <= parts.back().end) parts.back().end = std::max(parts.back().end, s.end);
          else parts.push_back(s);
        }
      } else {
        auto step = static_cast<std::size_t>(window * kSampleRate);
        for (std::size_t at = 0; at < pcm.size(); at += step) parts.push_back({at, std::min(at + step, pcm.size())});
      }
      std::string userPrompt = options.prompt;
      for (const auto& part : parts) {
        std::span<const std::int16_t> audio(pcm.data() + part.start, part.end - part.start);
        WhisperOptions these = options;
        if (stretches) these.prompt = userPrompt + (userPrompt.empty() || text.empty() ? "" : " ") + text;
        auto t0 = clock::now();
        WhisperResult result = transcribeToEnd(*whisper, audio, these);
        spent += seconds(t0);
        double offset = static_cast<double>(part.start) / kSampleRate;
        if (stretches) std::printf(" stretch %.2f-%.2f s\n", offset, static_cast<double>(part.end) / kSampleRate);
        if (result.segments.empty()) std::printf("  (%s) no segment\n", result.language.c_str());
        for (const auto& s : result.segments) {
          std::printf("  [%6.2f %6.2f] (%s) %s\n           mean log-probability %.3f, least likely word %.3f, temperature %.1f\n",
                      offset + s.start, offset + s.end, result.language.c_str(), s.text.c_str(), s.avgLogprob, s.lowestWordProb,
                      s.temperature);
          text += (text.empty() ? "" : " ") + s.text;
        }
      }
      std::printf("file %s: %.2f s of audio in %.2f s (%.3f s per s)\ntext: %s\n", file.c_str(), audio, spent,
                  spent / audio, text.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
}
