// The recogniser's two sides: the program's work over a model (a stand-in that records what it is
// asked), and the back end's watch over the program (stand-in programs that crash, hang, flood or
// answer as the protocol says).
#include "recogniser.hpp"
#include "recogniser_work.hpp"
#include "glued_words.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <tuple>

namespace tess::backend::recognition {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct RecordingModel : speech::WhisperModel {
  std::vector<speech::WhisperOptions> asked;
  std::vector<std::size_t> lengths;
  int detections = 0;
  std::size_t detectedOn = 0;
  std::string detectLanguage(std::span<const std::int16_t> pcm) override {
    ++detections;
    detectedOn = pcm.size();
    return "es";
  }
  speech::WhisperResult transcribe(std::span<const std::int16_t> pcm, const speech::WhisperOptions& options) override {
    asked.push_back(options);
    lengths.push_back(pcm.size());
    const double seconds = double(pcm.size()) / speech::kSampleRate;
    // The second stretch is heard as silence.
    if (asked.size() == 2) return {options.language, {}};
    return {options.language, {{0.0, seconds / 2, "palabra " + std::to_string(asked.size()), {}},
                               {seconds / 2, seconds, "otra", {}}}};
  }
  bool knowsLanguage(const std::string& code) const override { return code == "es" || code == "en"; }
  std::string name() const override { return "recording"; }
};

RecognitionRequest requestOf(std::string language, std::vector<std::string> vocabulary, std::size_t stretches) {
  RecognitionRequest r{std::move(language), std::move(vocabulary), {}, 0};
  for (std::size_t i = 0; i < stretches; ++i) r.stretches.push_back({i * 32000 + 1000, i * 32000 + 17000});
  r.samples = stretches * 32000;
  return r;
}

std::vector<json> run(RecordingModel& model, const RecognitionRequest& request) {
  std::vector<json> lines;
  transcribeStretches(model, request, 2, kEncodePadding, [](const speech::SpeechStretch& s) { return std::vector<std::int16_t>(s.end - s.start); },
                      [&](const json& j) { lines.push_back(j); });
  return lines;
}

TEST(RecogniserWork, EachStretchIsPromptedWithTheVocabularyAndTheTextHeardBeforeIt) {
  RecordingModel model;
  const auto lines = run(model, requestOf("auto", {"Priya Shah", "Kubernetes"}, 3));
  // The language is heard once, from the speech of the first stretches, and kept for all.
  EXPECT_EQ(model.detections, 1);
  EXPECT_EQ(model.detectedOn, 3u * 16000);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], json({{"language", "es"}, {"model", "recording"}}));
  // Last, where the stretches after these would go on from.
  EXPECT_EQ(lines[4], json({{"carry", {{"heardBefore", "palabra 1 otra palabra 3 otra"}, {"lastWords", "otra"}}}}));
  ASSERT_EQ(model.asked.size(), 3u);
  for (const auto& a : model.asked) {
    EXPECT_EQ(a.language, "es");
    EXPECT_EQ(a.threads, 2);
  }
  EXPECT_EQ(model.asked[0].prompt, "Priya Shah, Kubernetes.");
  EXPECT_EQ(model.asked[1].prompt, "Priya Shah, Kubernetes. palabra 1 otra");
  // A stretch heard as silence adds nothing to what the next one is primed with.
  EXPECT_EQ(model.asked[2].prompt, "Priya Shah, Kubernetes. palabra 1 otra");
  EXPECT_EQ(lines[1]["stretch"], 0);
  EXPECT_EQ(lines[1]["segments"].size(), 2u);
  EXPECT_EQ(lines[1]["segments"][0]["text"], "palabra 1");
  EXPECT_EQ(lines[2]["segments"], json::array());
  EXPECT_EQ(lines[3]["stretch"], 2);
  EXPECT_EQ(model.lengths, (std::vector<std::size_t>{16000, 16000, 16000}));
}

// A model that hears each stretch as its script says.
struct ScriptedModel : RecordingModel {
  std::vector<std::vector<std::string>> heard;
  speech::WhisperResult transcribe(std::span<const std::int16_t>, const speech::WhisperOptions& options) override {
    speech::WhisperResult r{options.language, {}};
    double at = 0;
    for (const auto& text : heard.at(asked.size())) r.segments.push_back({at, at + 1, text, {}}), at += 1;
    asked.push_back(options);
    return r;
  }
};

// What a decoder that copies its prompt hears of eight stretches.
const std::vector<std::vector<std::string>> kPromptCopyingScript{{"Good morning, David."},
                                                                 {"Good morning David!", "We spent it all."},
                                                                 {"Good morning David.", "We spent it all."},
                                                                 {"Thank you."},
                                                                 {"Thank you."},
                                                                 {"We spent it all in May."},
                                                                 {"We spent it all in May!"},
                                                                 {"They spent it all in May."}};

// A stretch that opens with the last segment before it said again (the decoder copying its prompt)
// is decoded again without the text heard before it, and loses that segment should it open so
// again; a short reply said again by the next voice ("Thank you.") stays.
TEST(RecogniserWork, AStretchOpeningWithThePreviousSegmentAgainIsDecodedAgainWithoutIt) {
  ScriptedModel model;
  model.heard = kPromptCopyingScript;
  const auto lines = run(model, requestOf("en", {"Priya"}, 6));
  ASSERT_EQ(lines.size(), 8u);
  ASSERT_EQ(model.asked.size(), 8u);
  EXPECT_EQ(model.asked[1].prompt, "Priya. Good morning, David.");
  EXPECT_EQ(model.asked[2].prompt, "Priya.");
  EXPECT_EQ(model.asked[6].prompt, "Priya. Good morning, David. We spent it all. Thank you. Thank you. We spent it all in May.");
  EXPECT_EQ(model.asked[7].prompt, "Priya.");
  auto texts = [&](std::size_t line) {
    std::vector<std::string> out;
    for (const auto& s : lines[line]["segments"]) out.push_back(s["text"]);
    return out;
  };
  EXPECT_EQ(texts(2), (std::vector<std::string>{"We spent it all."}));
  EXPECT_EQ(texts(3), (std::vector<std::string>{"Thank you."}));
  EXPECT_EQ(texts(4), (std::vector<std::string>{"Thank you."}));
  EXPECT_EQ(texts(5), (std::vector<std::string>{"We spent it all in May."}));
  EXPECT_EQ(texts(6), (std::vector<std::string>{"They spent it all in May."}));
}

// A segment that says the vocabulary's terms as the prompt lists them is the decoder copying its
// prompt: the stretch is decoded again primed without them, and keeps them only where that decoding
// hears them too (the speaker said them).
TEST(RecogniserWork, TheVocabularyCopiedFromThePromptIsDecodedAgainWithoutIt) {
  ScriptedModel model;
  model.heard = {{"Claire, Louis.", "Bonjour Claire."},
                 {"Bonjour Claire."},
                 {"Claire, Louis, venez ici."},
                 {"Claire, Louis, venez ici."},
                 {"Louis."}};
  const auto lines = run(model, requestOf("en", {"Claire", "Louis"}, 3));
  ASSERT_EQ(model.asked.size(), 5u);
  EXPECT_EQ(model.asked[0].prompt, "Claire, Louis.");
  EXPECT_EQ(model.asked[1].prompt, "");
  EXPECT_EQ(model.asked[2].prompt, "Claire, Louis. Bonjour Claire.");
  EXPECT_EQ(model.asked[3].prompt, "Bonjour Claire.");
  EXPECT_EQ(model.asked[4].prompt, "Claire, Louis. Bonjour Claire. Claire, Louis, venez ici.");
  ASSERT_EQ(lines.size(), 5u);
  auto texts = [&](std::size_t line) {
    std::vector<std::string> out;
    for (const auto& s : lines[line]["segments"]) out.push_back(s["text"]);
    return out;
  };
  EXPECT_EQ(texts(1), (std::vector<std::string>{"Bonjour Claire."}));
  EXPECT_EQ(texts(2), (std::vector<std::string>{"Claire, Louis, venez ici."}));
  // One term of them alone is not a copy of the list.
  EXPECT_EQ(texts(3), (std::vector<std::string>{"Louis."}));
}

// A recording transcribed in slices, each request going on from the carry of the one before, is
// heard as it is at once: the same prompts, the same re-decoding of a stretch that opens with the
// last segment before it (here the first stretch of two slices), the same segments.
TEST(RecogniserWork, StretchesTranscribedInSlicesAreHeardAsTheyAreAtOnce) {
  const std::vector<std::vector<std::string>>& script = kPromptCopyingScript;
  const RecognitionRequest all = requestOf("en", {"Priya"}, 6);
  auto segmentsOf = [](const std::vector<json>& lines) {
    std::vector<json> out;
    for (const auto& l : lines)
      if (l.contains("stretch")) out.push_back(l["segments"]);
    return out;
  };
  ScriptedModel whole;
  whole.heard = script;
  const auto wholeLines = run(whole, all);
  ScriptedModel sliced;
  sliced.heard = script;
  std::vector<json> slicedLines;
  json carry = json::object();
  for (const auto& [first, end] : std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 5}, {5, 6}}) {
    RecognitionRequest part = all;
    part.stretches.assign(all.stretches.begin() + long(first), all.stretches.begin() + long(end));
    part.heardBefore = carry.value("heardBefore", "");
    part.lastWords = carry.value("lastWords", "");
    const auto lines = run(sliced, part);
    ASSERT_TRUE(lines.back().contains("carry")) << lines.back();
    carry = lines.back()["carry"];
    slicedLines.insert(slicedLines.end(), lines.begin(), lines.end());
  }
  ASSERT_EQ(sliced.asked.size(), whole.asked.size());
  for (std::size_t i = 0; i < whole.asked.size(); ++i) EXPECT_EQ(sliced.asked[i].prompt, whole.asked[i].prompt) << i;
  EXPECT_EQ(segmentsOf(slicedLines), segmentsOf(wholeLines));
  EXPECT_EQ(carry, wholeLines.back()["carry"]);
  // A request line carries where it goes on from.
  RecognitionRequest part = all;
  part.heardBefore = "Good morning, David.";
  part.lastWords = "good morning david";
  const auto read = parseRequest(requestLine(part));
  EXPECT_EQ(read.heardBefore, part.heardBefore);
  EXPECT_EQ(read.lastWords, part.lastWords);
}

// Past a slice's length, speech without a pause is left in the pieces the speech finder cut it
// into, and slices hold whole stretches of about their length.
TEST(RecogniserWork, LongSpeechIsCutIntoSlicesOfWholeStretches) {
  const std::size_t second = speech::kSampleRate;
  std::vector<speech::SpeechStretch> stretches;
  for (std::size_t i = 0; i < 10; ++i) stretches.push_back({i * 3 * second, (i * 3 + 2) * second});
  using Slices = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(slicesOf(stretches, 5), (Slices{{0, 3}, {3, 6}, {6, 9}, {9, 10}}));
  EXPECT_EQ(slicesOf(stretches, 6), (Slices{{0, 3}, {3, 6}, {6, 9}, {9, 10}}));
  EXPECT_EQ(slicesOf(stretches, 100), (Slices{{0, 10}}));
  EXPECT_EQ(slicesOf({}, 5), Slices{});
}

TEST(RecogniserWork, AGivenLanguageIsUsedAndOneTheModelLacksIsRefused) {
  RecordingModel given;
  const auto lines = run(given, requestOf("en", {}, 1));
  EXPECT_EQ(given.detections, 0);
  EXPECT_EQ(lines[0], json({{"language", "en"}, {"model", "recording"}}));
  EXPECT_EQ(given.asked.at(0).prompt, "");

  RecordingModel lacking;
  const auto refused = run(lacking, requestOf("xx", {}, 2));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["errorType"], "transcription_failed");
  EXPECT_NE(refused[0]["message"].get<std::string>().find("\"xx\""), std::string::npos);
  EXPECT_TRUE(lacking.asked.empty());
}

// A recording is transcribed by the model the request names for its language, else by the one it
// names for any other language ("*"); an empty folder, or none named, is the model loaded.
TEST(RecogniserWork, EachLanguageIsTranscribedByTheModelNamedForIt) {
  struct Named : RecordingModel {
    std::string called;
    std::string name() const override { return called; }
  };
  const std::map<std::string, std::string> table{{"en", ""}, {"es", "/models/turbo"}, {"*", "/models/small"}};
  for (const auto& [language, models, folder] : std::vector<std::tuple<std::string, std::map<std::string, std::string>, std::string>>{
           {"auto", table, "/models/turbo"},  // heard as Spanish
           {"es", table, "/models/turbo"},
           {"en", table, ""},
           {"es", {{"en", ""}, {"*", "/models/small"}}, "/models/small"},
           {"es", {{"en", ""}, {"*", ""}}, ""},
           {"auto", {}, ""}}) {
    Named loaded;
    loaded.called = "base";
    std::vector<std::string> folders;
    auto request = requestOf(language, {}, 2);
    request.languageModels = models;
    EXPECT_EQ(parseRequest(requestLine(request)).languageModels, models);
    std::vector<json> lines;
    transcribeStretches(
        loaded, request, 2, kEncodePadding, [](const speech::SpeechStretch& s) { return std::vector<std::int16_t>(s.end - s.start); },
        [&](const json& j) { lines.push_back(j); },
        [&](const std::string& named) {
          folders.push_back(named);
          auto m = std::make_unique<Named>();
          m->called = named;
          return std::unique_ptr<speech::WhisperModel>(std::move(m));
        });
    ASSERT_FALSE(lines.empty()) << language;
    EXPECT_EQ(lines[0]["model"], folder.empty() ? "base" : folder) << language << " " << folder;
    EXPECT_EQ(folders, folder.empty() ? std::vector<std::string>{} : std::vector<std::string>{folder}) << language;
    EXPECT_EQ(loaded.asked.size(), folder.empty() ? 2u : 0u) << language;
  }
}

// The table gives each language its model by the recogniser's threads: English the default on
// any, French and the other languages their larger models from four threads.
TEST(RecogniserWork, TheLanguageTableChoosesByLanguageAndThreads) {
  for (const auto& [language, threads, model] : std::vector<std::tuple<std::string, int, std::string>>{
           {"en", 8, speech::kDefaultWhisperModel},
           {"fr", 2, speech::kDefaultWhisperModel},
           {"fr", 4, "openai/whisper-large-v3-turbo"},
           {"de", 3, speech::kDefaultWhisperModel},
           {"de", 4, "openai/whisper-small"},
           {"*", 4, "openai/whisper-small"}})
    EXPECT_EQ(speech::languageModel(language, threads), model) << language << " " << threads;
}

TEST(RecogniserWork, ThePromptKeepsTheFirstTermsAndTheLastWordsHeard) {
  std::vector<std::string> terms;
  for (int i = 0; i < 100; ++i) terms.push_back("term" + std::to_string(i));
  std::string heard;
  for (int i = 0; i < 200; ++i) heard += "w" + std::to_string(i) + " ";
  const std::string prompt = promptFor(terms, heard);
  EXPECT_EQ(prompt.rfind("term0, term1,", 0), 0u);
  EXPECT_NE(prompt.find("term59."), std::string::npos);
  EXPECT_EQ(prompt.find("term60"), std::string::npos);
  EXPECT_NE(prompt.find(". w150 w151"), std::string::npos);
  EXPECT_EQ(prompt.find("w149 "), std::string::npos);
  EXPECT_EQ(prompt.substr(prompt.size() - 4), "w199");
  EXPECT_EQ(promptFor({}, ""), "");
}

TEST(RecogniserWork, ARequestIsReadBackAndABadOneRefused) {
  const auto r = requestOf("de", {"Jörg"}, 2);
  const auto back = parseRequest(requestLine(r));
  EXPECT_EQ(back.language, "de");
  EXPECT_EQ(back.vocabulary, r.vocabulary);
  EXPECT_EQ(back.samples, r.samples);
  ASSERT_EQ(back.stretches.size(), 2u);
  EXPECT_EQ(back.stretches[1].start, r.stretches[1].start);
  EXPECT_EQ(back.stretches[1].end, r.stretches[1].end);
  // A stretch longer than the model's window is decoded window by window.
  EXPECT_EQ(parseRequest(R"({"language":"en","samples":600000,"stretches":[[0,490000]]})").stretches.size(), 1u);
  for (const char* bad : {"", "[]", R"({"language":"en","stretches":[[0,10]]})",
                          R"({"language":"en","samples":100,"stretches":[[0,200]]})",
                          R"({"language":"en","samples":100,"stretches":[[50,50]]})",
                          R"({"language":"en","samples":100,"stretches":[[-1,50]]})"})
    EXPECT_THROW(parseRequest(bad), std::invalid_argument) << bad;
}

TEST(RecogniserWork, SpeechWithoutAPauseIsOneStretchUpToASlicesLength) {
  // 29.6 s of a tone without a pause between 5 s of silence on each side, a little quieter for a
  // moment 20 s in: the pauses alone leave a stretch of 29.9 s, which is not cut (the recogniser
  // cuts it at its sentence ends, not at a quiet moment that may lie inside a word).
  std::vector<std::int16_t> pcm(std::size_t(39.6 * speech::kSampleRate));
  for (std::size_t i = 5 * speech::kSampleRate; i < pcm.size() - 5 * speech::kSampleRate; ++i) {
    const double t = double(i) / speech::kSampleRate;
    pcm[i] = std::int16_t((std::abs(t - 25.0) < 0.02 ? 3000 : 8000) * std::sin(2 * 3.14159265 * 220 * t));
  }
  const auto stretches = stretchesForModel(pcm);
  ASSERT_EQ(stretches.size(), 1u);
  EXPECT_NEAR(double(stretches[0].start) / speech::kSampleRate, 5.0, 0.2);
  EXPECT_NEAR(double(stretches[0].end) / speech::kSampleRate, 34.6, 0.2);
  // Eleven minutes of it (between 45 s of silence on each side) are left in pieces of a slice's
  // length at most, end to end, so that a recording of noise without pauses is sliced too.
  std::vector<std::int16_t> longer(std::size_t(750 * speech::kSampleRate));
  for (std::size_t i = 45 * speech::kSampleRate; i < std::size_t(705 * speech::kSampleRate); ++i)
    longer[i] = std::int16_t(8000 * std::sin(2 * 3.14159265 * 220 * double(i) / speech::kSampleRate));
  const auto pieces = stretchesForModel(longer);
  ASSERT_GE(pieces.size(), 2u);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_LE(pieces[i].end - pieces[i].start, std::size_t(kSliceSeconds * speech::kSampleRate)) << i;
    if (i > 0) {
      EXPECT_EQ(pieces[i].start, pieces[i - 1].end) << i;
    }
  }
  EXPECT_GT(double(pieces.back().end - pieces.front().start) / speech::kSampleRate, 650);
}

// A model that hears a script of timed words: in the audio it is given (its place in the
// recording known from where the stretch read for it lies), each word that lies wholly inside,
// grouped into segments that end with a sentence or after `perSegment` words. A decoder that
// `stopsEarly` hears nothing in the last 2.06 s of a window longer than 5 s.
struct SpeakingModel : RecordingModel {
  struct Word {
    double start, end;
    std::string text;
  };
  std::vector<Word> script;
  std::size_t perSegment = 100;
  bool stopsEarly = false;
  const std::int16_t* base = nullptr;
  std::size_t baseAt = 0;
  std::vector<double> windowStarts;

  speech::WhisperResult transcribe(std::span<const std::int16_t> pcm, const speech::WhisperOptions& options) override {
    asked.push_back(options);
    const double from = double(baseAt + std::size_t(pcm.data() - base)) / speech::kSampleRate;
    const double length = double(pcm.size()) / speech::kSampleRate;
    windowStarts.push_back(from);
    const double stop = from + length - (stopsEarly && length > 5 ? 2.06 : 0.0);
    speech::WhisperResult r{options.language, {}};
    std::vector<const Word*> open;
    auto close = [&] {
      if (open.empty()) return;
      std::string text;
      for (const Word* w : open) text += (text.empty() ? "" : " ") + w->text;
      r.segments.push_back({open.front()->start - from, std::min(length, open.back()->end - from + 0.1), text, {}});
      open.clear();
    };
    for (const auto& w : script) {
      if (w.start < from - 0.02 || w.end > stop + 0.02) continue;
      open.push_back(&w);
      if (w.text.back() == '.' || open.size() == perSegment) close();
    }
    close();
    return r;
  }

  // A tone wherever a word is said, silence elsewhere.
  std::vector<std::int16_t> audio(double seconds) const {
    std::vector<std::int16_t> pcm(std::size_t(seconds * speech::kSampleRate));
    for (const auto& w : script)
      for (auto i = std::size_t(w.start * speech::kSampleRate); i < std::size_t(w.end * speech::kSampleRate); ++i)
        pcm[i] = std::int16_t(8000 * std::sin(2 * 3.14159265 * 220 * double(i) / speech::kSampleRate));
    return pcm;
  }

  // The recording's stretches transcribed as the recogniser transcribes them; the words heard.
  std::vector<std::string> heardIn(const std::vector<std::int16_t>& pcm, const std::vector<speech::SpeechStretch>& stretches) {
    RecognitionRequest request{"en", {"Ada"}, stretches, pcm.size()};
    std::vector<std::string> words;
    transcribeStretches(
        *this, request, 2, kEncodePadding,
        [&](const speech::SpeechStretch& s) {
          std::vector<std::int16_t> part(pcm.begin() + long(s.start), pcm.begin() + long(s.end));
          base = part.data(), baseAt = s.start;
          return part;
        },
        [&](const json& j) {
          if (!j.contains("segments")) return;
          for (const auto& seg : j["segments"]) {
            std::istringstream in(seg["text"].get<std::string>());
            for (std::string w; in >> w;) words.push_back(w);
          }
        });
    return words;
  }
};

// Words of `seconds` each, `gap` apart from `start`, a sentence of `perSentence` words ending with a
// full stop (0: none does), each sentence followed by `sentenceGap` more.
std::vector<SpeakingModel::Word> timedWords(std::size_t count, double start, std::size_t perSentence, double seconds = 0.3,
                                            double gap = 0.1, double sentenceGap = 0.3) {
  std::vector<SpeakingModel::Word> out;
  double at = start;
  for (std::size_t i = 0; i < count; ++i) {
    const bool ends = perSentence > 0 && (i + 1) % perSentence == 0;
    out.push_back({at, at + seconds, "w" + std::to_string(i) + (ends ? "." : "")});
    at += seconds + gap + (ends ? sentenceGap : 0.0);
  }
  return out;
}

std::vector<std::string> textsOf(const std::vector<SpeakingModel::Word>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) out.push_back(w.text);
  return out;
}

TEST(RecogniserWork, ADecoderThatStopsBeforeTheStretchsEndHasTheRestDecodedPrimedWithWhatItSaid) {
  // Three sentences of eight words in 11 s of speech without a pause; the decoder stops 2.06 s
  // before the end of what it is given (short of the old 2.5 s rule for the rest), so the first
  // pass misses the last five words.
  SpeakingModel model;
  model.stopsEarly = true;
  model.script = timedWords(24, 1.0, 8);
  const auto pcm = model.audio(13.0);
  const auto stretches = stretchesForModel(pcm);
  ASSERT_EQ(stretches.size(), 1u);
  EXPECT_EQ(model.heardIn(pcm, stretches), textsOf(model.script));
  ASSERT_EQ(model.asked.size(), 2u);
  // The rest after the last word heard, primed with the vocabulary and what the first pass said.
  EXPECT_GT(model.windowStarts[1], 9.0);
  EXPECT_NE(model.asked[1].prompt.find("Ada. w0 w1"), std::string::npos) << model.asked[1].prompt;
  EXPECT_NE(model.asked[1].prompt.find("w18"), std::string::npos) << model.asked[1].prompt;
}

TEST(RecogniserWork, SpeechWithoutAPauseIsCutAtItsSentenceEnds) {
  // 75 s of sentences of eleven words, 0.3 s apart (no pause the stretches are cut at): the windows
  // start where a sentence ends, and every word is heard once.
  SpeakingModel model;
  model.script = timedWords(170, 1.0, 11);
  const auto pcm = model.audio(model.script.back().end + 1.0);
  const auto stretches = stretchesForModel(pcm);
  ASSERT_EQ(stretches.size(), 1u);
  EXPECT_EQ(model.heardIn(pcm, stretches), textsOf(model.script));
  ASSERT_GE(model.windowStarts.size(), 3u);
  for (std::size_t i = 1; i < model.windowStarts.size(); ++i) {
    const double at = model.windowStarts[i];
    // Just after a sentence's last word, before the next sentence's first.
    const bool afterSentence = std::any_of(model.script.begin(), model.script.end(), [&](const SpeakingModel::Word& w) {
      return w.text.back() == '.' && at >= w.end && at <= w.end + 0.3;
    });
    EXPECT_TRUE(afterSentence) << "window " << i << " starts at " << at;
  }
}

TEST(RecogniserWork, SpeechWithoutPausesOrSentenceEndsIsCutInsideItAndTheOverlapsWordsAreKeptOnce) {
  // 50 s of words with no sentence end, heard in segments of seven: each window is cut at its last
  // segment's end and the next one reaches back before the cut, hearing its last words again.
  SpeakingModel model;
  model.perSegment = 7;
  model.script = timedWords(120, 0.5, 0);
  const auto pcm = model.audio(model.script.back().end + 0.5);
  const auto stretches = stretchesForModel(pcm);
  ASSERT_EQ(stretches.size(), 1u);
  EXPECT_EQ(model.heardIn(pcm, stretches), textsOf(model.script));
  EXPECT_GE(model.windowStarts.size(), 2u);
}

TEST(RecogniserWork, StretchesHoldASpeakersSentencesTogetherAndKeepTurnsApart) {
  // Tone bursts for sentences: two 1.5 s ones 0.4 s apart (one speaker's sentences), then 0.9 s of
  // silence (the next speaker), then one of 2 s.
  const std::vector<std::pair<double, double>> bursts{{1.0, 2.5}, {2.9, 4.4}, {5.3, 7.3}};
  std::vector<std::int16_t> pcm(std::size_t(8.5 * speech::kSampleRate));
  for (const auto& [from, to] : bursts)
    for (auto i = std::size_t(from * speech::kSampleRate); i < std::size_t(to * speech::kSampleRate); ++i)
      pcm[i] = std::int16_t(8000 * std::sin(2 * 3.14159265 * 220 * double(i) / speech::kSampleRate));
  const auto stretches = stretchesForModel(pcm);
  ASSERT_EQ(stretches.size(), 2u);
  auto seconds = [](std::size_t at) { return double(at) / speech::kSampleRate; };
  EXPECT_NEAR(seconds(stretches[0].start), 1.0, 0.2);
  EXPECT_NEAR(seconds(stretches[0].end), 4.4, 0.2);
  EXPECT_NEAR(seconds(stretches[1].start), 5.3, 0.2);
  EXPECT_NEAR(seconds(stretches[1].end), 7.3, 0.2);
}

TEST(RecogniserWork, TheModelsLanguagesAreKnown) {
  for (const char* code : {"", "auto", "en", "es", "de", "yue", "haw"}) EXPECT_TRUE(whisperLanguage(code)) << code;
  for (const char* code : {"xx", "english", "zz"}) EXPECT_FALSE(whisperLanguage(code)) << code;
}

// Stand-in programs in place of the recogniser.
class RecogniserProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tess-recogniser-test-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  RecogniserBudget program(const std::string& name, const std::string& script, double seconds = 20) {
    const fs::path file = dir_ / name;
    std::ofstream(file) << "#!/bin/sh\n" << script << "\n";
    chmod(file.c_str(), 0755);
    RecogniserBudget b;
    b.program = file.string();
    b.model = dir_;
    b.memoryMb = 512;
    b.threads = 1;
    b.deadline = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    return b;
  }
  Recognition recognise(const RecogniserBudget& b) {
    return recogniseInProcess(b, pcm_, {{16000, 48000}, {64000, 80000}}, "", {"Priya"});
  }
  std::string failureOf(const RecogniserBudget& b) {
    try {
      recognise(b);
    } catch (const RecognitionFailure& f) {
      EXPECT_EQ(f.errorType, "transcription_failed");
      return f.what();
    }
    ADD_FAILURE() << "no failure";
    return {};
  }

  fs::path dir_;
  std::vector<std::int16_t> pcm_ = std::vector<std::int16_t>(96000, 7);
};

TEST_F(RecogniserProcess, AnAnswerGivesEachStretchsSegmentsAtTheirTimesInTheRecording) {
  // The stand-in answers only once its request has come as the protocol says: the line, then
  // the recording's bytes from the first stretch's start to the last one's end (the stretches
  // from there); and its threads are to sleep while they wait.
  const auto b = program("answers", R"sh([ "$OMP_WAIT_POLICY" = PASSIVE ] || exit 5
line=$(head -n 1)
case "$line" in *'"stretches":[[0,32000],[48000,64000]]'*'"vocabulary":["Priya"]'*) ;; *) exit 3 ;; esac
[ "$(wc -c)" = 128000 ] || exit 4
echo '{"language":"de"}'
echo '{"stretch":1,"segments":[{"start":0.25,"end":9.0,"text":"Danke."},{"start":1.0,"end":1.0,"text":"Past the end."}]}'
echo '{"stretch":0,"segments":[{"start":0.5,"end":1.0,"text":"Hallo,"},{"start":1.0,"end":1.8,"text":"Priya."}]}'
echo '{"done":true,"peakMb":12}')sh");
  RecogniserRun cost;
  const auto r = recogniseInProcess(b, pcm_, {{16000, 48000}, {64000, 80000}}, "", {"Priya"}, &cost);
  EXPECT_EQ(r.language, "de");
  ASSERT_EQ(r.stretches.size(), 2u);
  ASSERT_EQ(r.stretches[0].size(), 2u);
  EXPECT_DOUBLE_EQ(r.stretches[0][0].start, 1.5);
  EXPECT_DOUBLE_EQ(r.stretches[0][1].end, 2.8);
  EXPECT_EQ(r.stretches[0][1].text, "Priya.");
  ASSERT_EQ(r.stretches[1].size(), 1u);
  EXPECT_DOUBLE_EQ(r.stretches[1][0].start, 4.25);
  EXPECT_DOUBLE_EQ(r.stretches[1][0].end, 5.0);  // no later than its stretch's end
  EXPECT_GE(cost.peakMb, 12);
}

TEST_F(RecogniserProcess, EveryWayTheProgramFailsEndsTheJobWithAFailureThatSaysWhy) {
  struct Case {
    const char* name;
    const char* script;
    const char* says;
  };
  for (const Case& c : {
           Case{"crash", "kill -SEGV $$", "crashed"},
           Case{"abort", "kill -ABRT $$", "crashed"},
           Case{"flood", "exec yes", "larger than"},
           Case{"model", R"(echo '{"errorType":"transcription_failed","message":"The speech model cannot be loaded: config.json is damaged"}')",
                "config.json is damaged"},
           Case{"memory", R"(echo '{"errorType":"transcription_failed","outOfMemory":true,"message":"Transcribing the recording needs more memory than one job may take"}')",
                "more memory"},
           Case{"exit", "exit 1", "exit 1"},
           Case{"unfinished", R"(echo '{"language":"en"}'; echo '{"stretch":0,"segments":[]}')", "exit 0"},
           Case{"gap", R"(echo '{"language":"en"}'; echo '{"stretch":0,"segments":[]}'; echo '{"done":true}')", "untranscribed"},
       })
    EXPECT_NE(failureOf(program(c.name, c.script)).find(c.says), std::string::npos) << c.name;
  EXPECT_THROW(recognise(program("missing", "")), std::exception);
}

TEST_F(RecogniserProcess, AProgramPastTheJobsDeadlineIsEndedThen) {
  const auto started = Clock::now();
  EXPECT_NE(failureOf(program("hang", "exec sleep 60", 1.0)).find("took longer"), std::string::npos);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - started).count(), 10);
  // One that says nothing long after its start is stuck loading its model.
  auto stuck = program("stuck", "exec sleep 60");
  stuck.startSeconds = 1;
  EXPECT_NE(failureOf(stuck).find("could not start within 1 s"), std::string::npos);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - started).count(), 15);
  // A job already past its deadline starts no program.
  auto late = program("late", "exit 0");
  late.deadline = Clock::now() - std::chrono::seconds(1);
  EXPECT_NE(failureOf(late).find("took longer"), std::string::npos);
}

// A program asked to make way, once it has answered a stretch, is ended there: the stretches it
// answered are the answer, with the carry after the last of them. One never asked to, or told not
// to, answers every stretch.
TEST_F(RecogniserProcess, AProgramToldToMakeWayAfterAStretchEndsThereWithWhatItAnswered) {
  const auto b = program("slow", R"sh(echo '{"language":"de"}'
echo '{"stretch":0,"segments":[{"start":0.5,"end":1.0,"text":"Hallo."}],"carry":{"heardBefore":"Hallo.","lastWords":"hallo"}}'
sleep 3
echo '{"stretch":1,"segments":[{"start":0.25,"end":0.5,"text":"Danke."}],"carry":{"heardBefore":"Hallo. Danke.","lastWords":"danke"}}'
echo '{"carry":{"heardBefore":"Hallo. Danke.","lastWords":"danke"}}'
echo '{"done":true}')sh");
  int asked = 0;
  const auto stopped = recogniseInProcess(b, pcm_, {{16000, 48000}, {64000, 80000}}, "", {}, nullptr, {}, [&] { return ++asked > 0; });
  EXPECT_GE(asked, 1);
  EXPECT_EQ(stopped.answered, 1u);
  ASSERT_EQ(stopped.stretches.size(), 1u);
  ASSERT_EQ(stopped.stretches[0].size(), 1u);
  EXPECT_EQ(stopped.stretches[0][0].text, "Hallo.");
  EXPECT_EQ(stopped.carry.heardBefore, "Hallo.");
  EXPECT_EQ(stopped.carry.lastWords, "hallo");
  asked = 0;
  const auto whole = recogniseInProcess(b, pcm_, {{16000, 48000}, {64000, 80000}}, "", {}, nullptr, {}, [&] { return ++asked < 0; });
  EXPECT_GE(asked, 1);
  EXPECT_EQ(whole.answered, 2u);
  ASSERT_EQ(whole.stretches.size(), 2u);
  EXPECT_EQ(whole.carry.heardBefore, "Hallo. Danke.");
}

TEST_F(RecogniserProcess, TheModelCheckSaysWhyItCannotBeLoaded) {
  EXPECT_EQ(checkModelInProcess(program("fine", R"(echo '{"done":true,"model":"x"}')"), 10), "");
  EXPECT_NE(checkModelInProcess(program("damaged", R"(echo '{"errorType":"transcription_failed","message":"The speech model cannot be loaded: bad"}')"), 10)
                .find("cannot be loaded: bad"),
            std::string::npos);
}

TEST(GluedWords, TwoWordsRunIntoOneAreWrittenApartWhereOneIsSaidAlone) {
  const std::unordered_set<std::string> known{"can", "you", "order", "the", "new", "news", "scanners", "canners", "yes",
                                              "i", "will", "scan", "ners", "book", "keeping", "bookkeeping", "live",
                                              "stream", "on", "thursday", "use", "desk", "top"};
  const std::vector<std::string> heard{"Can you order the newscanners by Thursday?", "Yes, I will order the scanners.",
                                       "The bookkeeping and the livestream.", "Newscanners, NewScanners, newscanners'x.",
                                       "Use the desktop on the desk.", "Order the topdesk."};
  const auto apart = apartWhereSaidApart(heard, known, {});
  // The cut whose part is said alone ("scanners"), not another that the dictionary also knows.
  EXPECT_EQ(apart[0], "Can you order the new scanners by Thursday?");
  EXPECT_EQ(apart[1], heard[1]);
  // A known word stays whole; so does an unknown one neither of whose parts is said alone.
  EXPECT_EQ(apart[2], heard[2]);
  // A word with a capital is a name, and a word inside a longer one ("newscanners'x") is not cut.
  EXPECT_EQ(apart[3], heard[3]);
  // "desktop" is not in this dictionary; "desk" is said alone, and so it is cut.
  EXPECT_EQ(apart[4], "Use the desk top on the desk.");
  EXPECT_EQ(apart[5], "Order the top desk.");
  // The user's own word is theirs to spell.
  EXPECT_EQ(apartWhereSaidApart(heard, known, {"Newscanners"})[0], heard[0]);
  // No dictionary, no change.
  EXPECT_EQ(apartWhereSaidApart(heard, {}, {})[0], heard[0]);
}

TEST(GluedWords, TheEnglishDictionaryIsReadWithItsVariantsAsOneWord) {
  const auto file = std::filesystem::temp_directory_path() / ("tess-dict-" + std::to_string(::getpid()));
  std::ofstream(file) << "scanners S K AE N ER Z\nread R EH D\nread(2) R IY D\nNew N UW\n";
  const auto words = readDictionaryWords(file);
  std::filesystem::remove(file);
  EXPECT_EQ(words, (std::unordered_set<std::string>{"scanners", "read", "new"}));
  EXPECT_TRUE(readDictionaryWords("/nonexistent/dict").empty());
  // The installed one knows the words of a meeting and not the ones the model runs together.
  EXPECT_TRUE(englishWords().count("scanners") && englishWords().count("new"));
  EXPECT_FALSE(englishWords().count("newscanners"));
}

}  // namespace
}  // namespace tess::backend::recognition
