// A developer's tool: each stretch of the corpus's recordings as the note job transcribes it (cut at
// pauses, each primed with the text heard before it), with how sure the model was of it, beside the
// words the script says were spoken in it; and, with a second model, the same stretches as that one
// hears them (or, with --word/--mean, heard again by it only where the first was doubtful).
//
//   tess-recheck-figures --audio DIR [--model NAME] [--second NAME] [--threads N]
//                        [--word P] [--mean LOGPROB] ITEM...
//
// It prints one line of JSON per stretch: {"item", "split", "stretch", "start", "end", "script":
// [words], "first": {"words", "avgLogprob", "lowestWordProb", "temperature", "seconds"},
// "second": {...}} and one per item with the models' load times and the process's peak memory. A
// script's turn belongs to the stretch it overlaps most. Words are normalised as the quality
// benchmark normalises them (numbers as said, lower case, no punctuation).
#include "child_program_main.hpp"
#include "extractive.hpp"
#include "recogniser.hpp"
#include "recogniser_work.hpp"
#include "spoken_numbers.hpp"

#include "tess/backend/speech/audio_decoder.hpp"
#include "tess/backend/speech/whisper.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace recognition = tess::backend::recognition;
namespace speech = tess::backend::speech;
namespace extractive = tess::backend::extractive;
using Clock = std::chrono::steady_clock;

using tess::backend::scoring::spokenNumbers;

// The most address space this process has held, in MB (the recogniser's cap counts it).
double peakVirtualMb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmPeak:", 0) == 0) return std::strtod(line.c_str() + 7, nullptr) / 1024.0;
  return 0;
}

std::vector<std::string> normalised(const std::string& text) { return extractive::words(spokenNumbers(text)); }

// A model that records what each call heard and how long it took; with a second model and a
// doubt rule, it hears again with the second the stretches the first was doubtful of.
class Recording final : public speech::WhisperModel {
 public:
  Recording(speech::WhisperModel& first, speech::WhisperModel* second, double word, double mean)
      : first_(first), second_(second), word_(word), mean_(mean) {}
  std::string detectLanguage(std::span<const std::int16_t> pcm) override { return first_.detectLanguage(pcm); }
  bool knowsLanguage(const std::string& code) const override { return first_.knowsLanguage(code); }
  std::string name() const override { return first_.name(); }
  speech::WhisperResult transcribe(std::span<const std::int16_t> pcm, const speech::WhisperOptions& options) override {
    auto t0 = Clock::now();
    last = first_.transcribe(pcm, options);
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    rechecked = false;
    if (second_ && doubtful(last)) {
      t0 = Clock::now();
      firstOfRechecked = last;
      last = second_->transcribe(pcm, options);
      secondSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
      rechecked = true;
    }
    return last;
  }
  bool doubtful(const speech::WhisperResult& r) const {
    double sum = 0, lowest = 1;
    std::size_t tokens = 0;
    for (const auto& s : r.segments) sum += s.avgLogprob * double(s.tokens), tokens += s.tokens, lowest = std::min(lowest, s.lowestWordProb);
    return lowest < word_ || (tokens > 0 && sum / double(tokens) < mean_);
  }
  speech::WhisperResult last, firstOfRechecked;
  double seconds = 0, secondSeconds = 0;
  bool rechecked = false;

 private:
  speech::WhisperModel& first_;
  speech::WhisperModel* second_;
  double word_, mean_;
};

json figuresOf(const speech::WhisperResult& r, const json& segments, double seconds) {
  double sum = 0, lowest = 1, temperature = 0;
  std::size_t tokens = 0;
  for (const auto& s : r.segments)
    sum += s.avgLogprob * double(s.tokens), tokens += s.tokens, lowest = std::min(lowest, s.lowestWordProb),
        temperature = std::max(temperature, s.temperature);
  std::string text;
  for (const auto& s : segments) text.append(" ").append(s["text"].get<std::string>());
  json perSegment = json::array();
  for (const auto& s : r.segments) perSegment.push_back({s.text, s.avgLogprob, s.lowestWordProb});
  return json{{"words", normalised(text)}, {"text", text},     {"avgLogprob", tokens ? sum / double(tokens) : 0.0},
              {"lowestWordProb", lowest},  {"temperature", temperature}, {"seconds", seconds}, {"segments", perSegment}};
}

// The stretches of one run: for each, its emitted segments and what the model heard.
struct Run {
  std::string language;
  std::vector<json> stretches;
  double seconds = 0, secondSeconds = 0;
};

Run run(Recording& model, const recognition::RecognitionRequest& request, const std::vector<std::int16_t>& pcm, int threads) {
  Run out;
  double before = model.seconds + model.secondSeconds;
  recognition::transcribeStretches(
      model, request, threads, recognition::encodePadding(),
      [&](const speech::SpeechStretch& s) { return std::vector<std::int16_t>(pcm.begin() + long(s.start), pcm.begin() + long(s.end)); },
      [&](const json& j) {
        if (j.contains("language")) out.language = j["language"];
        if (j.contains("errorType")) throw std::runtime_error(j.value("message", ""));
        if (!j.contains("stretch")) return;
        const double now = model.seconds + model.secondSeconds;
        json f = figuresOf(model.last, j["segments"], now - before);
        f["rechecked"] = model.rechecked;
        if (model.rechecked) f["firstOfRechecked"] = figuresOf(model.firstOfRechecked, json::array(), 0);
        before = now;
        out.stretches.push_back(std::move(f));
      });
  out.seconds = model.seconds;
  out.secondSeconds = model.secondSeconds;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string first = speech::kDefaultWhisperModel, second;
  fs::path audio;
  int threads = 2;
  double word = -1, mean = -1e9;
  std::vector<std::string> items;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--model") first = value();
    else if (a == "--second") second = value();
    else if (a == "--audio") audio = value();
    else if (a == "--threads") threads = std::stoi(value());
    else if (a == "--word") word = std::stod(value());
    else if (a == "--mean") mean = std::stod(value());
    else items.push_back(a);
  }
  const bool recheck = word >= 0 || mean > -1e8;
  try {
    auto t0 = Clock::now();
    auto firstModel = speech::WhisperModel::load(speech::resolveWhisperModel(first), threads);
    const double firstLoad = std::chrono::duration<double>(Clock::now() - t0).count();
    t0 = Clock::now();
    std::unique_ptr<speech::WhisperModel> secondModel;
    if (!second.empty()) secondModel = speech::WhisperModel::load(speech::resolveWhisperModel(second), threads);
    const double secondLoad = std::chrono::duration<double>(Clock::now() - t0).count();
    for (const auto& name : items) {
      std::ifstream in(audio / (name + ".json"));
      const json item = json::parse(in);
      const auto pcm = speech::decodeToPcm16k(audio / item.at("file").get<std::string>());
      recognition::RecognitionRequest request;
      for (const auto& v : item.value("vocabulary", json::array())) request.vocabulary.push_back(v.get<std::string>());
      request.stretches = recognition::stretchesForModel(pcm);
      request.samples = pcm.size();
      // The script's words of each stretch: each turn in the stretch it overlaps most.
      std::vector<std::string> script(request.stretches.size());
      for (const auto& turn : item.at("turns")) {
        const double a = turn.at("start").get<double>(), b = turn.at("end").get<double>();
        std::size_t best = 0;
        double most = -1;
        for (std::size_t i = 0; i < request.stretches.size(); ++i) {
          const double s = double(request.stretches[i].start) / speech::kSampleRate, e = double(request.stretches[i].end) / speech::kSampleRate;
          const double o = std::min(b, e) - std::max(a, s);
          if (o > most) most = o, best = i;
        }
        script[best].append(" ").append(turn.at("text").get<std::string>());
      }
      std::vector<Run> runs;
      if (recheck) {
        Recording both(*firstModel, secondModel.get(), word, mean);
        runs.push_back(run(both, request, pcm, threads));
      } else {
        Recording alone(*firstModel, nullptr, 0, 0);
        runs.push_back(run(alone, request, pcm, threads));
        if (secondModel) {
          Recording other(*secondModel, nullptr, 0, 0);
          runs.push_back(run(other, request, pcm, threads));
        }
      }
      for (std::size_t i = 0; i < request.stretches.size(); ++i) {
        json line{{"item", name},
                  {"split", item.value("split", "")},
                  {"stretch", i},
                  {"start", double(request.stretches[i].start) / speech::kSampleRate},
                  {"end", double(request.stretches[i].end) / speech::kSampleRate},
                  {"script", normalised(script[i])},
                  {"first", runs[0].stretches.at(i)}};
        if (runs.size() > 1) line["second"] = runs[1].stretches.at(i);
        std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
      }
      json summary{{"item", name},
                   {"split", item.value("split", "")},
                   {"seconds", double(pcm.size()) / speech::kSampleRate},
                   {"language", runs[0].language},
                   {"firstSeconds", runs[0].seconds},
                   {"recheckSeconds", runs[0].secondSeconds},
                   {"firstLoad", firstLoad},
                   {"secondLoad", secondLoad},
                   {"peakMb", tess::backend::ownPeakMb()},
                   {"peakVirtualMb", peakVirtualMb()}};
      if (runs.size() > 1) summary["secondSeconds"] = runs[1].seconds;
      std::cout << summary.dump() << std::endl;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
}
