// How far apart the voices of corpus items are in the encoder's voice features: for each item (the
// JSON the processor's corpus writes, with its turns' times and speakers), each turn's voice, the
// cosine distances within and between voices after the recording's mean voice is taken out, and
// the speakers a plain average-linkage clustering finds at a few bounds, beside the speakers the
// frame clustering finds on the same turns, with and without the encoder's voices, and the speakers
// a live stream finds taking the turns one at a time.
//   tess-voice-separation MODEL LAYER ITEM.json...
#include "diarization.hpp"
#include "voice_embedding.hpp"

#include "tess/backend/neural/safetensors.hpp"
#include "tess/backend/speech/audio_decoder.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>

using namespace tess::backend;

int main(int argc, char** argv) {
  if (argc < 4) return std::fprintf(stderr, "usage: %s MODEL LAYER ITEM.json...\n", argv[0]), 2;
  auto encoder = diarization::VoiceEncoder::load(neural::resolveHubModel(argv[1]), std::stoi(argv[2]), 2);
  std::printf("layer %d\n", encoder->layer());
  for (int a = 3; a < argc; ++a) {
    std::filesystem::path file = argv[a];
    nlohmann::json item = nlohmann::json::parse(std::ifstream(file));
    if (!item.contains("file") || !item.contains("turns")) continue;
    auto pcm = speech::decodeToPcm16k(file.parent_path() / item["file"].get<std::string>());
    std::vector<std::vector<float>> voices;
    std::vector<std::string> who;
    std::vector<diarization::TimedSpan> spans;
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& t : item["turns"]) {
      voices.push_back(encoder->embed(pcm, t["start"].get<double>(), t["end"].get<double>()));
      who.push_back(t["speaker"].get<std::string>());
      spans.push_back({t["start"].get<double>(), t["end"].get<double>()});
    }
    // TESS_VOICE_POOL=mean or std keeps that half of each voice alone.
    if (const char* pool = std::getenv("TESS_VOICE_POOL"))
      for (auto& v : voices)
        v = std::string(pool) == "mean" ? std::vector<float>(v.begin(), v.begin() + v.size() / 2)
                                        : std::vector<float>(v.begin() + v.size() / 2, v.end());
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::size_t n = voices.size(), dim = voices[0].size();
    std::vector<double> mean(dim, 0);
    for (auto& v : voices)
      for (std::size_t k = 0; k < dim; ++k) mean[k] += v[k] / n;
    std::vector<double> spread(dim, 0);
    for (auto& v : voices)
      for (std::size_t k = 0; k < dim; ++k) spread[k] += (v[k] - mean[k]) * (v[k] - mean[k]) / n;
    for (auto& v : voices)
      for (std::size_t k = 0; k < dim; ++k) v[k] = static_cast<float>(mean[k] + (v[k] - mean[k]) / std::sqrt(spread[k] + 1e-12));
    auto dist = [&](std::size_t i, std::size_t j) {
      double dot = 0, a2 = 0, b2 = 0;
      for (std::size_t k = 0; k < dim; ++k) {
        double x = voices[i][k] - mean[k], y = voices[j][k] - mean[k];
        dot += x * y, a2 += x * x, b2 += y * y;
      }
      return 1 - dot / std::sqrt(a2 * b2 + 1e-30);
    };
    std::map<std::pair<std::string, std::string>, std::pair<double, double>> pairs;  // max, min
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j) {
        auto key = std::minmax(who[i], who[j]);
        auto& [hi, lo] = pairs.try_emplace({key.first, key.second}, std::make_pair(-9.0, 9.0)).first->second;
        hi = std::max(hi, dist(i, j)), lo = std::min(lo, dist(i, j));
      }
    std::printf("== %s (%.1f s audio, %.2f s to embed)\n", file.stem().c_str(), pcm.size() / 16000.0, secs);
    for (auto& [k, v] : pairs)
      std::printf("  %-20s %-20s %s max %.3f min %.3f\n", k.first.c_str(), k.second.c_str(),
                  k.first == k.second ? "within " : "between", v.first, v.second);
    auto frames = diarization::clusterSpeakers(pcm, spans);
    std::set<int> found(frames.begin(), frames.end());
    std::set<std::string> truth(who.begin(), who.end());
    std::printf("  frame clustering: %zu speakers for %zu:", found.size(), truth.size());
    for (int s : frames) std::printf(" %d", s);
    std::printf("\n");
    {
      std::vector<std::vector<float>> raw;
      for (const auto& t : item["turns"]) raw.push_back(encoder->embed(pcm, t["start"].get<double>(), t["end"].get<double>()));
      auto with = diarization::clusterSpeakers(pcm, spans, 0, raw);
      std::set<int> f2(with.begin(), with.end());
      std::printf("  with the encoder's voices: %zu speakers for %zu:%s", f2.size(), truth.size(), f2.size() != truth.size() ? " X" : "");
      for (int s : with) std::printf(" %d", s);
      std::printf("\n");
    }
    {
      // As the live view tells them apart: one turn at a time, frames alone.
      diarization::LiveSpeakers live;
      std::vector<int> heard;
      for (const auto& s : spans) heard.push_back(live.hear(pcm, s.start, s.end));
      std::printf("  live, one turn at a time: %d speakers for %zu:", live.speakers(), truth.size());
      for (int s : heard) std::printf(" %d", s);
      std::printf("\n");
    }
    // Each found cluster of 4 turns or more, cut in two by average linkage: how much farther apart
    // the two parts are than the turns within them, and whether the cluster holds one voice.
    for (int c : found) {
      std::vector<std::size_t> members;
      for (std::size_t i = 0; i < n; ++i)
        if (frames[i] == c) members.push_back(i);
      if (members.size() < 4) continue;
      std::vector<std::vector<std::size_t>> groups;
      for (auto m : members) groups.push_back({m});
      auto link = [&](const std::vector<std::size_t>& x, const std::vector<std::size_t>& y) {
        double s = 0;
        for (auto i : x) for (auto j : y) s += dist(i, j);
        return s / (x.size() * y.size());
      };
      while (groups.size() > 2) {
        double best = 1e9; std::size_t bi = 0, bj = 1;
        for (std::size_t i = 0; i < groups.size(); ++i)
          for (std::size_t j = i + 1; j < groups.size(); ++j)
            if (double l = link(groups[i], groups[j]); l < best) best = l, bi = i, bj = j;
        groups[bi].insert(groups[bi].end(), groups[bj].begin(), groups[bj].end());
        groups.erase(groups.begin() + bj);
      }
      double within = 0; int pairsIn = 0;
      for (auto& g : groups) for (std::size_t i = 0; i < g.size(); ++i) for (std::size_t j = i + 1; j < g.size(); ++j) within += dist(g[i], g[j]), ++pairsIn;
      within /= std::max(1, pairsIn);
      std::set<std::string> voicesIn; for (auto m : members) voicesIn.insert(who[m]);
      std::printf("  cluster %d: %zu turns, %zu voices, parts %zu+%zu, between %.3f within %.3f margin %.3f\n", c, members.size(),
                  voicesIn.size(), groups[0].size(), groups[1].size(), link(groups[0], groups[1]), within, link(groups[0], groups[1]) - within);
    }
  }
}
