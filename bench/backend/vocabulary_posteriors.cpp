// Prints, per corpus item with a custom vocabulary, every vocabulary word the recogniser heard with
// its lattice posterior, marked "said" where a scripted turn around its time holds the word (each
// scripted use matched once, in time order) and "inserted" otherwise.
//   vocabulary_posteriors [NAME...]
#include "tess/backend/speech/audio_decoder.hpp"
#include "tess/backend/speech/speech_recognizer.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace speech = tess::backend::speech;
using nlohmann::json;

// Lower-cases runs of ASCII letters and apostrophes and splits at everything else, so digits
// vanish: "B2B plan" gives "b", "b", "plan". The space added to the text ends the last word, which
// would otherwise never be pushed.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string w;
  for (char c : text + " ") {
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '\'') w += char(std::tolower(static_cast<unsigned char>(c)));
    else if (!w.empty()) out.push_back(w), w.clear();
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = TESS_PROCESSOR_CORPUS_DIR;
  std::ifstream in(TESS_PROCESSOR_CORPUS_FILE);
  const json corpus = json::parse(in);
  // Without names on the command line the set is empty, which lets every item through.
  std::set<std::string> only(argv + 1, argv + argc);
  std::vector<double> said, inserted;
  for (const auto& entry : corpus.at("items")) {
    const std::string name = entry.at("name").get<std::string>();
    if (!only.empty() && !only.count(name)) continue;
    if (!fs::exists(dir / (name + ".json"))) continue;
    std::ifstream f(dir / (name + ".json"));
    const json item = json::parse(f);
    if (!item.contains("file") || item.value("kind", "") == "document" || !item.contains("turns")) continue;
    std::vector<std::string> vocabulary;
    std::set<std::string> vocab;
    // Phrases go whole to the recogniser but are split for matching, since heard words are checked
    // one at a time; either half of a two-word phrase therefore counts as a vocabulary word.
    for (const auto& v : item.value("vocabulary", json::array())) {
      vocabulary.push_back(v.get<std::string>());
      for (const auto& w : words(v.get<std::string>())) vocab.insert(w);
    }
    // Also reached when the entries hold no letters; leaving here spares the decoding and
    // recognition.
    if (vocab.empty()) continue;
    const auto pcm = speech::decodeToPcm16k(dir / item.at("file").get<std::string>());
    speech::SpeechRecognizer recognizer;
    recognizer.favourWords(vocabulary);
    const auto utterances = speech::transcribePcm(recognizer, pcm);
    // Scripted uses of each vocabulary word: (turn start, turn end), consumed as they are matched.
    std::map<std::string, std::vector<std::pair<double, double>>> uses;
    // A word scripted twice in one turn gets two entries with the same span, so two hearings of it
    // can both match.
    for (const auto& t : item.at("turns"))
      for (const auto& w : words(t.at("text").get<std::string>()))
        if (vocab.count(w)) uses[w].push_back({t.at("start").get<double>(), t.at("end").get<double>()});
    std::printf("== %s\n", name.c_str());
    std::vector<double> all;
    for (const auto& u : utterances) {
      for (std::size_t i = 0; i < u.words.size(); ++i) {
        const auto& w = u.words[i];
        all.push_back(w.posterior);
        if (!vocab.count(w.word)) continue;
        // For a word the turns never hold, this creates an empty list, and the hearing falls
        // through to "inserted".
        auto& list = uses[w.word];
        const double slack = 1.5;
        // Takes the first unused turn that overlaps the word once widened by the slack: a turn
        // from 10.0 to 14.0 accepts a word starting before 15.5 and ending after 8.5.
        auto hit = std::find_if(list.begin(), list.end(),
                                [&](auto r) { return w.start < r.second + slack && w.end > r.first - slack; });
        // Settled before the erase, which invalidates the iterator. With the use gone, a second
        // hearing of a word scripted once counts as inserted.
        const bool wasSaid = hit != list.end();
        if (wasSaid) list.erase(hit);
        (wasSaid ? said : inserted).push_back(w.posterior);
        std::string context;
        // Up to three words either side; the test on i keeps the unsigned subtraction from
        // wrapping at the start.
        for (std::size_t j = i >= 3 ? i - 3 : 0; j < std::min(u.words.size(), i + 4); ++j)
          context += (j == i ? "[" + u.words[j].word + "]" : u.words[j].word) + " ";
        std::printf("  %-8s %-12s %6.2f-%6.2f  posterior %.4f   %s\n", wasSaid ? "said" : "INSERTED", w.word.c_str(),
                    w.start, w.end, w.posterior, context.c_str());
      }
    }
    // Word error against the script, and the vocabulary's words heard beyond the script's count.
    {
      std::vector<std::string> ref, hyp;
      for (const auto& t : item.at("turns"))
        for (const auto& w : words(t.at("text").get<std::string>())) ref.push_back(w);
      for (const auto& u : utterances)
        for (const auto& w : u.words) hyp.push_back(w.word);
      const std::size_t errors = speech::wordEditDistance(ref, hyp);
      // Counts alone decide here, not times: a word scripted twice and heard five times adds 3,
      // and one heard too seldom adds nothing to offset it.
      std::size_t beyond = 0;
      for (const auto& v : vocab) {
        const auto a = std::count(hyp.begin(), hyp.end(), v), b = std::count(ref.begin(), ref.end(), v);
        if (a > b) beyond += std::size_t(a - b);
      }
      std::printf("  word error %.3f (%zu of %zu), vocabulary beyond the script's count %zu\n",
                  double(errors) / double(ref.size()), errors, ref.size(), beyond);
    }
    // Sorting makes the percentiles plain indexes: with 10 words, the median is element 5 and the
    // 10th percentile element 1.
    std::sort(all.begin(), all.end());
    if (!all.empty())
      std::printf("  all words: %zu, posterior median %.4f, 10th percentile %.4f\n", all.size(), all[all.size() / 2],
                  all[all.size() / 10]);
  }
  // These two lists gather the posteriors of all items processed, in ascending order, so their
  // ranges can be compared directly.
  std::sort(said.begin(), said.end());
  std::sort(inserted.begin(), inserted.end());
  std::printf("said (%zu):", said.size());
  for (double p : said) std::printf(" %.3f", p);
  std::printf("\ninserted (%zu):", inserted.size());
  for (double p : inserted) std::printf(" %.3f", p);
  std::printf("\n");
}
