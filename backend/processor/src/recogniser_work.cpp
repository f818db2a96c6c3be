#include "recogniser_work.hpp"
#include "recogniser.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace tess::backend::recognition {

using nlohmann::json;

namespace {

// The most words of each part of a prompt: the decoder keeps about 220 tokens of it.
constexpr std::size_t kVocabularyWords = 60;
constexpr std::size_t kHeardWords = 50;

std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

bool automatic(const std::string& language) { return language.empty() || language == "auto"; }

// Whether a segment of the result opens with the words given (none given: never).
bool copiesVocabulary(const speech::WhisperResult& result, const std::vector<std::string>& words) {
  if (words.empty()) return false;
  for (const auto& s : result.segments) {
    const auto said = wordsOf(speech::plainWords(s.text));
    if (said.size() >= words.size() && std::equal(words.begin(), words.end(), said.begin())) return true;
  }
  return false;
}

}  // namespace

std::string requestLine(const RecognitionRequest& request) {
  json stretches = json::array();
  for (const auto& s : request.stretches) stretches.push_back(json::array({s.start, s.end}));
  json line{{"language", request.language}, {"vocabulary", request.vocabulary}, {"stretches", stretches}, {"samples", request.samples}};
  if (!request.languageModels.empty()) line["languageModels"] = request.languageModels;
  if (!request.heardBefore.empty()) line["heardBefore"] = request.heardBefore;
  if (!request.lastWords.empty()) line["lastWords"] = request.lastWords;
  return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

RecognitionRequest parseRequest(const std::string& line) {
  const json j = json::parse(line, nullptr, false);
  if (!j.is_object() || !j.value("language", json()).is_string() || !j.value("stretches", json()).is_array() ||
      !j.value("samples", json()).is_number_unsigned())
    throw std::invalid_argument("The request is not one of a recognition");
  RecognitionRequest r;
  r.language = j["language"].get<std::string>();
  r.samples = j["samples"].get<std::size_t>();
  if (j.contains("languageModels") && j["languageModels"].is_object())
    for (const auto& [language, folder] : j["languageModels"].items())
      if (folder.is_string()) r.languageModels[language] = folder.get<std::string>();
  if (j.contains("heardBefore") && j["heardBefore"].is_string()) r.heardBefore = j["heardBefore"].get<std::string>();
  if (j.contains("lastWords") && j["lastWords"].is_string()) r.lastWords = j["lastWords"].get<std::string>();
  if (j.contains("vocabulary") && j["vocabulary"].is_array())
    for (const auto& t : j["vocabulary"])
      if (t.is_string()) r.vocabulary.push_back(t.get<std::string>());
  for (const auto& s : j["stretches"]) {
    if (!s.is_array() || s.size() != 2 || !s[0].is_number_unsigned() || !s[1].is_number_unsigned())
      throw std::invalid_argument("A stretch is not a pair of sample offsets");
    const speech::SpeechStretch stretch{s[0].get<std::size_t>(), s[1].get<std::size_t>()};
    if (stretch.start >= stretch.end || stretch.end > r.samples)
      throw std::invalid_argument("A stretch lies outside the recording");
    r.stretches.push_back(stretch);
  }
  return r;
}

std::string promptFor(const std::vector<std::string>& vocabulary, const std::string& heardBefore) {
  std::string prompt;
  std::size_t words = 0;
  for (const auto& term : vocabulary) {
    const auto n = wordsOf(term).size();
    if (n == 0) continue;
    if (words + n > kVocabularyWords) break;
    prompt += (prompt.empty() ? "" : ", ") + term;
    words += n;
  }
  if (!prompt.empty()) prompt += ".";
  const auto heard = wordsOf(heardBefore);
  for (std::size_t i = heard.size() > kHeardWords ? heard.size() - kHeardWords : 0; i < heard.size(); ++i)
    prompt += (prompt.empty() ? "" : " ") + heard[i];
  return prompt;
}

int encodePadding() {
  const char* v = std::getenv(kEncodePaddingVariable);
  if (!v || !*v) return kEncodePadding;
  return std::clamp(std::atoi(v), 0, 30);
}

void transcribeStretches(speech::WhisperModel& given, const RecognitionRequest& request, int threads, int padding,
                         const std::function<std::vector<std::int16_t>(const speech::SpeechStretch&)>& read,
                         const std::function<void(const json&)>& emit,
                         const std::function<std::unique_ptr<speech::WhisperModel>(const std::string& folder)>& load) {
  speech::WhisperModel* chosen = &given;
  std::string language = automatic(request.language) ? std::string() : request.language;
  if (!language.empty() && !given.knowsLanguage(language)) {
    emit(json{{"errorType", "transcription_failed"},
              {"message", "Transcription in \"" + language + "\" is not supported: the speech model does not know that language"}});
    return;
  }
  if (language.empty()) {
    // The language of the first half minute of speech, for the whole recording: stretches taken one
    // by one could each be heard in another language.
    std::vector<std::int16_t> first;
    for (const auto& s : request.stretches) {
      auto pcm = read(s);
      first.insert(first.end(), pcm.begin(), pcm.end());
      if (first.size() >= std::size_t(30 * speech::kSampleRate)) break;
    }
    language = first.empty() ? std::string("en") : given.detectLanguage(first);
  }
  std::unique_ptr<speech::WhisperModel> other;
  auto named = request.languageModels.find(language);
  if (named == request.languageModels.end()) named = request.languageModels.find("*");
  if (named != request.languageModels.end() && !named->second.empty() && load) {
    other = load(named->second);
    if (other && other->knowsLanguage(language)) chosen = other.get();
  }
  speech::WhisperModel& model = *chosen;
  // The words of the vocabulary as the prompt lists them (two or more: a single term is a word
  // a speaker says alone).
  std::vector<std::string> vocabularyWords = wordsOf(speech::plainWords(promptFor(request.vocabulary, "")));
  if (vocabularyWords.size() < 2) vocabularyWords.clear();
  emit(json{{"language", language}, {"model", model.name()}});
  std::string heard = request.heardBefore, lastWords = request.lastWords;
  for (std::size_t i = 0; i < request.stretches.size(); ++i) {
    const auto pcm = read(request.stretches[i]);
    speech::WhisperOptions options{.language = language, .prompt = promptFor(request.vocabulary, heard), .threads = threads,
                                   .encodePadding = padding};
    // Each window of the stretch after the text heard before the stretch and in it.
    auto primedBy = [&](const std::string& before) {
      return [&request, before](const std::string& said) {
        return promptFor(request.vocabulary, before + (before.empty() || said.empty() ? "" : " ") + said);
      };
    };
    auto result = speech::transcribeToEnd(model, pcm, options, primedBy(heard));
    // A stretch that opens by saying again the last segment before it (three words or more): the
    // decoder copying its prompt, not the speaker. It is decoded again without the text heard
    // before it; should that open the same way, the segment is left out.
    auto copiesLast = [&](const std::string& words) {
      return words == lastWords && std::count(words.begin(), words.end(), ' ') >= 2;
    };
    auto opensWithLast = [&](const speech::WhisperResult& r) {
      for (const auto& s : r.segments)
        if (!s.text.empty()) return copiesLast(speech::plainWords(s.text));
      return false;
    };
    if (!heard.empty() && opensWithLast(result)) {
      options.prompt = promptFor(request.vocabulary, "");
      result = speech::transcribeToEnd(model, pcm, options, primedBy(""));
    }
    // A segment that says the vocabulary's terms one after another, as the prompt lists them: the
    // decoder copying its prompt again. The stretch is decoded again primed with the text heard
    // alone; a copy that stays there was said, and is kept.
    if (copiesVocabulary(result, vocabularyWords)) {
      auto plain = options;
      plain.prompt = promptFor({}, heard);
      auto without = speech::transcribeToEnd(model, pcm, plain, [&heard](const std::string& said) {
        return promptFor({}, heard + (heard.empty() || said.empty() ? "" : " ") + said);
      });
      if (!copiesVocabulary(without, vocabularyWords)) result = std::move(without);
    }
    json segments = json::array();
    std::string text;
    for (const auto& s : result.segments) {
      if (s.text.empty()) continue;
      const std::string words = speech::plainWords(s.text);
      if (segments.empty() && copiesLast(words)) continue;
      lastWords = words;
      segments.push_back(json{{"start", s.start}, {"end", s.end}, {"text", s.text}});
      text += (text.empty() ? "" : " ") + s.text;
    }
    // The text heard before the next stretch (the prompt keeps its last words).
    if (!text.empty()) heard += (heard.empty() ? "" : " ") + text;
    if (heard.size() > 4000) heard.erase(0, heard.find(' ', heard.size() - 2000));
    emit(json{{"stretch", i}, {"segments", segments}, {"carry", json{{"heardBefore", heard}, {"lastWords", lastWords}}}});
  }
  emit(json{{"carry", json{{"heardBefore", heard}, {"lastWords", lastWords}}}});
}

}  // namespace tess::backend::recognition
