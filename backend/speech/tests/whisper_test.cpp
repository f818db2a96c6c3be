#include "tess/backend/speech/audio_decoder.hpp"
#include "tess/backend/speech/speech_recognizer.hpp"
#include "tess/backend/speech/whisper.hpp"
#include "whisper_text.hpp"
#include "run_tool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <tuple>

namespace tess::backend::speech {
namespace {

namespace fs = std::filesystem;

// The tests' model: the smallest one, fetched by scripts/setup.
constexpr const char* kTestModel = "openai/whisper-tiny";

fs::path testModelFolder() {
  try {
    return resolveWhisperModel(kTestModel);
  } catch (const WhisperModelError& e) {
    ADD_FAILURE() << e.what() << " (scripts/setup fetches it)";
    return {};
  }
}


std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  for (const auto& w : whisper::spreadWords(text, 0, 1)) words.push_back(w.word);
  return words;
}

// Word error rate of a hypothesis against a reference (both normalised to lower-case words).
double wordError(const std::string& reference, const std::string& hypothesis) {
  const auto r = wordsOf(reference);
  return r.empty() ? 0 : double(wordEditDistance(r, wordsOf(hypothesis))) / double(r.size());
}

std::string textOf(const WhisperResult& result) {
  std::string text;
  for (const auto& s : result.segments) text += (text.empty() ? "" : " ") + s.text;
  return text;
}

TEST(WhisperTextTest, TokenizerRoundTripsTextAndKnowsTheSpecialTokens) {
  fs::path folder = testModelFolder();
  ASSERT_FALSE(folder.empty());
  auto tokenizer = whisper::Tokenizer::load(folder);
  EXPECT_EQ(tokenizer.encode("Hello world"), (std::vector<int>{15947, 1002}));
  EXPECT_EQ(tokenizer.encode(" Hello world"), (std::vector<int>{2425, 1002}));
  for (const std::string text :
       {"Hello world", " The report's due at 9:30, isn't it?", "¿Qué tal? Mañana llegará el señor Núñez.",
        "Zwei  Leerzeichen\nund\tTabs  ", "naïve café 東京 🎉 ok", "   leading spaces", "<|en|> stays text"})
    EXPECT_EQ(tokenizer.decode(tokenizer.encode(text)), text);
  // The special tokens by their ids in the model's files.
  EXPECT_EQ(tokenizer.endOfText(), 50257);
  EXPECT_EQ(tokenizer.startOfTranscript(), 50258);
  EXPECT_EQ(tokenizer.languages().at("en"), 50259);
  EXPECT_EQ(tokenizer.languages().at("es"), 50262);
  EXPECT_EQ(tokenizer.languages().at("haw"), 50352);
  EXPECT_EQ(tokenizer.languages().size(), 99u);
  EXPECT_EQ(tokenizer.transcribe(), 50359);
  EXPECT_EQ(tokenizer.startOfPrevious(), 50361);
  EXPECT_EQ(tokenizer.noSpeech(), 50362);
  EXPECT_EQ(tokenizer.noTimestamps(), 50363);
  EXPECT_EQ(tokenizer.timestampBegin(), 50364);
  EXPECT_EQ(tokenizer.tokenText(50364 + 150), "<|3.00|>");
  EXPECT_EQ(tokenizer.tokenText(50364 + 1500), "<|30.00|>");
  EXPECT_EQ(tokenizer.special("<|startoftranscript|>"), 50258);
  // Decoding keeps the text tokens only.
  EXPECT_EQ(tokenizer.decode({50258, 50259, 50359, 50364, 15947, 1002, 50364 + 50, 50257}), "Hello world");
}

// A tokenizer's files laid out as an English-only model's (the end of text the last token of
// vocab.json, <|nocaptions|> for no speech) or a multilingual one's (one ordinary token more, the
// end of text among the added tokens, <|nospeech|>), with a vocabulary of a few tokens.
void writeTokenizerFiles(const fs::path& dir, bool englishOnly) {
  fs::create_directories(dir);
  nlohmann::json vocab = {{"A", 0}, {"n", 1}, {"a", 2}, {"\u0120", 3}, {"\u0120A", 4}, {"na", 5}};
  int id = 6;
  if (englishOnly) vocab["<|endoftext|>"] = id++;
  else vocab["An"] = id++;
  std::ofstream(dir / "vocab.json") << vocab.dump();
  std::ofstream(dir / "merges.txt") << "#version: 0.2\n\u0120 A\nn a\n";
  nlohmann::json added = nlohmann::json::object();
  std::vector<std::string> specials = {"<|startoftranscript|>", "<|en|>", "<|de|>", "<|translate|>", "<|transcribe|>",
                                       "<|startoflm|>", "<|startofprev|>", englishOnly ? "<|nocaptions|>" : "<|nospeech|>",
                                       "<|notimestamps|>", "<|0.00|>", "<|0.02|>"};
  if (!englishOnly) specials.insert(specials.begin(), "<|endoftext|>");
  for (const auto& text : specials) added[text] = id++;
  std::ofstream(dir / "added_tokens.json") << added.dump();
}

TEST(WhisperTextTest, SpecialTokensAndTheDecoderPrefixComeFromTheModelsFiles) {
  const fs::path dir = fs::temp_directory_path() / ("tess-whisper-tokens-" + std::to_string(getpid()));
  struct Layout {
    bool englishOnly;
    int endOfText, startOfTranscript, english, transcribe, startOfPrevious, noSpeech, timestampBegin;
  };
  for (const Layout& l : {Layout{true, 6, 7, 8, 11, 13, 14, 16}, Layout{false, 7, 8, 9, 12, 14, 15, 17}}) {
    SCOPED_TRACE(l.englishOnly ? "English-only" : "multilingual");
    fs::remove_all(dir);
    writeTokenizerFiles(dir, l.englishOnly);
    const auto t = whisper::Tokenizer::load(dir);
    EXPECT_EQ(t.endOfText(), l.endOfText);
    EXPECT_EQ(t.startOfTranscript(), l.startOfTranscript);
    EXPECT_EQ(t.languages().at("en"), l.english);
    EXPECT_EQ(t.languages().size(), 2u);
    EXPECT_EQ(t.transcribe(), l.transcribe);
    EXPECT_EQ(t.startOfPrevious(), l.startOfPrevious);
    EXPECT_EQ(t.noSpeech(), l.noSpeech);
    EXPECT_EQ(t.timestampBegin(), l.timestampBegin);
    EXPECT_EQ(t.decode({l.startOfTranscript, 4, 5, l.timestampBegin + 1, l.endOfText}), " Ana");
    EXPECT_EQ(t.encode(" Ana Ana"), (std::vector<int>{4, 5, 4, 5}));

    const bool multilingual = !l.englishOnly;
    // The prompt's last tokens after <|startofprev|>; the language and the task only for a
    // multilingual model.
    auto prefix = whisper::decoderPrefix(t, multilingual, "en", "  Ana Ana \n", 3);
    std::vector<int> expected = {t.startOfPrevious(), 5, 4, 5, t.startOfTranscript()};
    if (multilingual) expected.insert(expected.end(), {t.languages().at("en"), t.transcribe()});
    EXPECT_EQ(prefix.tokens, expected);
    EXPECT_EQ(prefix.start, 4);
    prefix = whisper::decoderPrefix(t, multilingual, "en", " ", 3);
    EXPECT_EQ(prefix.start, 0);
    EXPECT_EQ(prefix.tokens.size(), multilingual ? 3u : 1u);
    // German: the multilingual model's token; an English-only model refuses it.
    if (multilingual) {
      EXPECT_EQ(whisper::decoderPrefix(t, true, "de", "", 3).tokens,
                (std::vector<int>{t.startOfTranscript(), t.languages().at("de"), t.transcribe()}));
    } else {
      try {
        whisper::decoderPrefix(t, false, "de", "", 3);
        ADD_FAILURE() << "an English-only model took German";
      } catch (const SpeechError& e) {
        EXPECT_NE(std::string(e.what()).find("English-only"), std::string::npos) << e.what();
      }
    }
  }
  fs::remove_all(dir);

  // Which kind a model is: its generation config says, else the size of its vocabulary.
  const std::tuple<const char*, int, bool> kinds[] = {
      {R"({"is_multilingual": false, "lang_to_id": {"<|en|>": 50259}})", 51865, false},
      {R"({"is_multilingual": true})", 51864, true},
      {R"({"lang_to_id": {"<|en|>": 50259}})", 51864, true},
      {R"({"max_length": 448})", 51864, false},
      {R"({})", 51865, true},
      {R"({})", 51866, true},
  };
  for (const auto& [config, size, multilingual] : kinds)
    EXPECT_EQ(whisper::isMultilingual(nlohmann::json::parse(config), size), multilingual) << config << " " << size;
}

TEST(WhisperTextTest, MelFiltersRepetitionAndWords) {
  fs::path folder = testModelFolder();
  ASSERT_FALSE(folder.empty());
  // The filters computed match the ones the feature extractor wrote into the model's file.
  std::ifstream in(folder / "preprocessor_config.json");
  auto stored = nlohmann::json::parse(in)["mel_filters"];
  std::vector<float> computed = whisper::slaneyMelFilters(80, 400, 16000);
  ASSERT_EQ(stored.size() * stored[0].size(), computed.size());
  double worst = 0;
  for (std::size_t m = 0; m < stored.size(); ++m)
    for (std::size_t k = 0; k < stored[m].size(); ++k)
      worst = std::max(worst, std::abs(stored[m][k].get<double>() - computed[m * stored[m].size() + k]));
  EXPECT_LT(worst, 1e-6);

  EXPECT_LT(whisper::compressionRatio("The budget meeting moved to Thursday, and Maria will send the slides."), 2.4);
  std::string loop;
  for (int i = 0; i < 20; ++i) loop += "Thank you. ";
  EXPECT_GT(whisper::compressionRatio(loop), 2.4);

  // A decoder stuck on a short stretch says a sentence again and again: one is kept. A sentence
  // said once more later, or another sentence that shares its words, stays.
  const std::pair<const char*, const char*> repeats[] = {
      {"Perfect! Perfect! perfect. Perfect!", "Perfect!"},
      {"Good morning, David. Good morning David. We spent it.", "Good morning, David. We spent it."},
      {"Yes. No. Yes.", "Yes. No. Yes."},
      {"Thank you, thank you.", "Thank you, thank you."},
      {"It is late. It is late? It is later.", "It is late. It is later."},
      {"No marks at all", "No marks at all"}};
  for (const auto& [text, kept] : repeats) EXPECT_EQ(whisper::withoutRepeatedSentences(text), kept) << text;

  auto words = whisper::spreadWords(" \"Hello,\" said Ana — it's ¿MAÑANA? ", 1.0, 3.0);
  std::vector<std::string> expected = {"hello", "said", "ana", "it's", "mañana"};
  ASSERT_EQ(words.size(), expected.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(words[i].word, expected[i]);
    EXPECT_LT(words[i].start, words[i].end);
    if (i > 0) {
      EXPECT_DOUBLE_EQ(words[i].start, words[i - 1].end);
    }
  }
  EXPECT_DOUBLE_EQ(words.front().start, 1.0);
  EXPECT_DOUBLE_EQ(words.back().end, 3.0);
}

std::vector<std::string> plainOf(const std::string& text) { return whisper::wordsOf(text); }

// Where two windows of a stretch meet, the words the second opens with that say again the first's
// last ones are kept once.
TEST(WhisperTextTest, TheWordsOfAnOverlapAreKeptOnce) {
  struct Case {
    const char* before;
    const char* next;
    bool overlapping;
    std::size_t repeated;
  };
  const Case cases[] = {
      {"the door was close and it", "close and it was cold", true, 3},        // an exact repeat
      {"the door was close and it", "it was cold", true, 1},                  // part of the overlap
      {"the door was close, and it.", "Close and it was cold.", true, 3},     // punctuated otherwise
      {"the red door was close and it", "read door was close and it was", true, 6},  // a word heard otherwise
      {"we went home", "the next day", true, 0},                              // no repeat
      {"it is very", "very good", false, 0},  // a word said twice, the windows apart
      {"it is very good", "very good indeed", false, 2},
      {"and then we", "we", true, 1},
      {"a b c d e f g h i j k l m n", "c d e f g h i j k l m n o", true, 12},
      // A window that reached back further hears the last words again otherwise, and goes on.
      {"to pour out quietly as lava flows and found in the volcano", "quietly as lava flows and fountains the volcanoes of hawaii",
       true, 8},
      {"the door was close and it", "the next day was cold and it rained", true, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(whisper::repeatedOpening(plainOf(c.before), plainOf(c.next), c.overlapping), c.repeated)
        << c.before << " | " << c.next;

  // Dropping them: a segment left without words goes, the next keeps its own words and marks.
  std::vector<WhisperSegment> segments{{10.0, 11.0, "Close, and", {}}, {11.0, 13.0, "it — was cold.", {}}};
  whisper::dropOpeningWords(segments, 3);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].text, "was cold.");
  EXPECT_EQ(segments[0].words.size(), 2u);

  EXPECT_TRUE(whisper::endsSentence("It was cold."));
  EXPECT_TRUE(whisper::endsSentence("¿Vienes?\""));
  EXPECT_TRUE(whisper::endsSentence("Sie kommt!)"));
  EXPECT_FALSE(whisper::endsSentence("El sol calienta"));
  EXPECT_FALSE(whisper::endsSentence("the budget, and"));
}

// The figure of words lost: the longest run of reference words an alignment finds missing.
TEST(WhisperTextTest, TheLongestRunOfMissingWordsIsMeasuredByAnAlignment) {
  const std::tuple<const char*, const char*, std::size_t> cases[] = {
      {"the lid was close and it fell", "the lid was close and it fell", 0},
      {"the lid was close and it fell", "the lid was", 4},                 // the end lost
      {"the lid was close and it fell", "close and it fell", 3},           // the start lost
      {"the lid was close and it fell", "the lead was clothes and it fell", 0},  // misheard, not lost
      {"a b c d e f g h", "a d e h", 2},                                    // two runs: the longer
      {"a b c d e f g h", "a x y z h", 3},  // six words heard as three others: three missing
      {"a b", "", 2},
      {"", "a b", 0},
  };
  for (const auto& [reference, hypothesis, run] : cases)
    EXPECT_EQ(longestMissingRun(plainOf(reference), plainOf(hypothesis)), run) << reference << " | " << hypothesis;
}

// Speech after the decoder's last segment: frames loud as speech, not the quiet between words.
TEST(WhisperTextTest, SpeechAfterAMomentIsToldFromQuiet) {
  std::vector<std::int16_t> pcm(6 * kSampleRate, 0);
  std::mt19937 noise(7);
  std::uniform_int_distribution<int> hiss(-30, 30);
  for (auto& s : pcm) s = std::int16_t(hiss(noise));
  auto tone = [&](double from, double to) {
    for (auto i = std::size_t(from * kSampleRate); i < std::size_t(to * kSampleRate); ++i)
      pcm[i] = std::int16_t(9000 * std::sin(2 * 3.14159265 * 200 * double(i) / kSampleRate));
  };
  tone(0.5, 3.0);
  tone(4.0, 4.8);
  EXPECT_NEAR(whisper::speechSecondsAfter(pcm, 0.0), 3.3, 0.05);
  EXPECT_NEAR(whisper::speechSecondsAfter(pcm, 3.5), 0.8, 0.05);
  EXPECT_NEAR(whisper::speechSecondsAfter(pcm, 5.0), 0.0, 0.01);
}

class WhisperModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::path folder = testModelFolder();
    if (!folder.empty()) model_ = WhisperModel::load(folder, 2).release();
  }
  static void TearDownTestSuite() {
    delete model_;
    model_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(model_, nullptr);
    dir_ = fs::temp_directory_path() / ("tess-whisper-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::vector<std::int16_t> speak(const std::string& voice, int rate, const std::string& text) {
    fs::path wav = dir_ / "speech.wav";
    EXPECT_EQ(runTool({"espeak-ng", "-v", voice, "-s", std::to_string(rate), "-w", wav.string(), text}), 0);
    return decodeToPcm16k(wav);
  }
  static WhisperModel* model_;
  fs::path dir_;
};

WhisperModel* WhisperModelTest::model_ = nullptr;

TEST_F(WhisperModelTest, TranscribesEnglishIntoOrderedSegmentsInsideTheAudio) {
  const std::string said = "The quarterly budget meeting moved to Thursday, and Maria will send the slides to everyone before noon.";
  // A second of silence before the speech and after it.
  std::vector<std::int16_t> pcm(kSampleRate, 0);
  auto speech = speak("en-us+klatt2", 150, said);
  pcm.insert(pcm.end(), speech.begin(), speech.end());
  pcm.insert(pcm.end(), kSampleRate, 0);
  double duration = static_cast<double>(pcm.size()) / kSampleRate;

  // The beam search (the default) and the likeliest token at each step.
  for (int beams : {5, 1}) {
    WhisperResult result = model_->transcribe(pcm, {.threads = 2, .beamSize = beams});
    EXPECT_EQ(result.language, "en");
    // whisper-tiny misses one or two words of 18 here (0.11); the bound leaves room for other CPUs.
    EXPECT_LE(wordError(said, textOf(result)), 0.25) << beams << " beams: " << textOf(result);
    ASSERT_FALSE(result.segments.empty());
    double previous = 0;
    for (const auto& s : result.segments) {
      EXPECT_GE(s.start, previous) << s.text;
      EXPECT_LT(s.start, s.end) << s.text;
      EXPECT_LE(s.end, duration) << s.text;
      previous = s.end;
      ASSERT_FALSE(s.words.empty());
      EXPECT_DOUBLE_EQ(s.words.front().start, s.start);
      EXPECT_DOUBLE_EQ(s.words.back().end, s.end);
      // How sure the decoder was, from the log-probabilities of the segment's own tokens: some
      // doubt, and no word of clear speech beyond any chance.
      EXPECT_GT(s.tokens, s.words.size() / 2) << s.text;
      EXPECT_LT(s.avgLogprob, 0) << s.text;
      EXPECT_GT(s.avgLogprob, -3) << s.text;
      EXPECT_GT(s.lowestWordProb, 0.001) << s.text;
      EXPECT_LT(s.lowestWordProb, 1) << s.text;
      EXPECT_EQ(s.temperature, 0) << s.text;
    }
  }
  EXPECT_TRUE(model_->transcribe({}, {.threads = 2}).segments.empty());

  // The audio with 10 s of silence after it in place of the rest of the window: as good.
  WhisperResult padded = model_->transcribe(pcm, {.threads = 2, .encodePadding = 10});
  EXPECT_LE(wordError(said, textOf(padded)), 0.25) << textOf(padded);
  ASSERT_FALSE(padded.segments.empty());
  EXPECT_LE(padded.segments.back().end, duration);
}

TEST_F(WhisperModelTest, NoiseFallsBackToSampledCandidatesWithinTheAudio) {
  // Loud noise: no decoding of it is likely, so every temperature is tried, several samples at
  // each one above zero; whatever is kept lies inside the audio.
  std::vector<std::int16_t> pcm(4 * kSampleRate);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> sample(-12000, 12000);
  for (auto& s : pcm) s = static_cast<std::int16_t>(sample(random));
  for (int bestOf : {5, 1}) {
    WhisperResult result = model_->transcribe(pcm, {.language = "en", .threads = 2, .encodePadding = 5, .bestOf = bestOf});
    for (const auto& s : result.segments) {
      EXPECT_LT(s.start, 4.0) << s.text;
      EXPECT_LE(s.end, 4.0) << s.text;
    }
  }
}

TEST_F(WhisperModelTest, DetectsAndTranscribesSpanish) {
  const std::string said = "Buenos días. Hoy vamos a hablar del proyecto nuevo y de las fechas de entrega.";
  auto pcm = speak("es", 130, said);
  EXPECT_EQ(model_->detectLanguage(pcm), "es");
  WhisperResult result = model_->transcribe(pcm, {.language = "auto", .threads = 2});
  EXPECT_EQ(result.language, "es");
  // whisper-tiny gets some 0.3 of espeak's Spanish wrong; "buenos días", "proyecto" and "entrega" it hears.
  std::string text = textOf(result);
  EXPECT_LE(wordError(said, text), 0.5) << text;
  for (const char* word : {"buenos", "días", "proyecto", "entrega"}) {
    auto words = wordsOf(text);
    EXPECT_NE(std::find(words.begin(), words.end(), word), words.end()) << word << " in " << text;
  }
  EXPECT_TRUE(model_->knowsLanguage("de"));
  EXPECT_FALSE(model_->knowsLanguage("xx"));
  EXPECT_THROW(model_->transcribe(pcm, {.language = "xx"}), SpeechError);
}

TEST_F(WhisperModelTest, APromptSpellsNamesAsTheUserDoes) {
  auto pcm = speak("en-us+klatt2", 150, "Please send the final report to Priya Shah before Friday.");
  // Unprimed, whisper-tiny writes the surname "Shab".
  std::string primed = textOf(model_->transcribe(pcm, {.prompt = "Priya Shah", .threads = 2}));
  EXPECT_NE(primed.find("Priya Shah"), std::string::npos) << primed;
}

TEST(WhisperModelFilesTest, AnEnglishOnlyModelHearsEnglishAndRefusesOtherLanguages) {
  fs::path folder = testModelFolder();
  ASSERT_FALSE(folder.empty());
  // The test model's files, its generation config saying it is English-only.
  fs::path dir = fs::temp_directory_path() / ("tess-whisper-english-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename() != "generation_config.json")
      fs::create_symlink(fs::canonical(entry.path()), dir / entry.path().filename());
  nlohmann::json generation = nlohmann::json::parse(std::ifstream(folder / "generation_config.json"));
  generation["is_multilingual"] = false;
  std::ofstream(dir / "generation_config.json") << generation.dump();
  auto model = WhisperModel::load(dir, 2);
  EXPECT_TRUE(model->knowsLanguage("en"));
  EXPECT_FALSE(model->knowsLanguage("es"));
  std::vector<std::int16_t> pcm(kSampleRate, 0);
  EXPECT_EQ(model->detectLanguage(pcm), "en");
  try {
    model->transcribe(pcm, {.language = "es"});
    ADD_FAILURE() << "an English-only model transcribed Spanish";
  } catch (const SpeechError& e) {
    EXPECT_NE(std::string(e.what()).find("is English-only"), std::string::npos) << e.what();
  }
  fs::remove_all(dir);
}

TEST(WhisperModelFilesTest, AMissingOrDamagedFileIsNamedInTheError) {
  fs::path folder = testModelFolder();
  ASSERT_FALSE(folder.empty());
  fs::path dir = fs::temp_directory_path() / ("tess-whisper-files-" + std::to_string(getpid()));
  struct Case {
    const char* file;
    std::string content;  // empty: the file is removed
    const char* why;
  };
  std::string header = R"({"model.encoder.conv1.weight":{"dtype":"F32","shape":[384,80,3],"data_offsets":[0,368640]}})";
  std::string truncated(8, '\0');
  truncated[0] = static_cast<char>(header.size());
  truncated += header + std::string(1000, '\0');
  const std::vector<Case> cases = {
      {"model.safetensors", "", "No such file"},
      {"model.safetensors", "not a model", "header of"},
      {"model.safetensors", truncated, "lies outside the file"},
      {"config.json", "", "cannot be read"},
      {"config.json", "{\"d_model\": 384,", "not JSON"},
      {"preprocessor_config.json", "{\"feature_size\": 128}", "do not fit the model"},
      {"vocab.json", "[]", "not a table of tokens"},
      {"merges.txt", "#version: 0.2\nbroken\n", "damaged at merge 1"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& entry : fs::directory_iterator(folder))
      fs::create_symlink(fs::canonical(entry.path()), dir / entry.path().filename());
    fs::remove(dir / c.file);
    if (!c.content.empty()) std::ofstream(dir / c.file, std::ios::binary) << c.content;
    try {
      WhisperModel::load(dir);
      ADD_FAILURE() << c.file << " " << c.why << ": loaded";
    } catch (const WhisperModelError& e) {
      std::string message = e.what();
      EXPECT_NE(message.find((dir / c.file).string()), std::string::npos) << message;
      EXPECT_NE(message.find(c.why), std::string::npos) << message;
    }
  }
  fs::remove_all(dir);
  // A model not in the cache: the error says how to fetch it.
  try {
    resolveWhisperModel("openai/whisper-none");
    ADD_FAILURE() << "resolved";
  } catch (const WhisperModelError& e) {
    EXPECT_NE(std::string(e.what()).find("hf download openai/whisper-none"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tess::backend::speech
