#include "tess/backend/speech/audio_decoder.hpp"
#include "tess/backend/speech/speech_recognizer.hpp"
#include "vocabulary_model.hpp"
#include "run_tool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace tess::backend::speech {
namespace {

namespace fs = std::filesystem;


class SpeechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tess-speech-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path speak(const std::string& name, const std::string& text) {
    fs::path wav = dir_ / name;
    EXPECT_EQ(runTool({"espeak-ng", "-v", "en-us+klatt2", "-s", "150", "-w", wav.string(), text}), 0);
    return wav;
  }
  fs::path dir_;
};

std::string joined(const std::vector<Utterance>& utterances) {
  std::string out;
  for (const auto& u : utterances) out += (out.empty() ? "" : " ") + u.text();
  return out;
}

TEST_F(SpeechTest, DecodesCompressedAndVideoContainersTo16kMono) {
  fs::path wav = speak("a.wav", "hello world");
  fs::path m4a = dir_ / "a.m4a", mp4 = dir_ / "a.mp4";
  ASSERT_EQ(runTool({"ffmpeg", "-v", "quiet", "-i", wav.string(), "-ac", "2", "-ar", "44100", m4a.string()}), 0);
  ASSERT_EQ(runTool({"ffmpeg", "-v", "quiet", "-f", "lavfi", "-i", "color=c=black:s=64x64:d=5", "-i", wav.string(),
                 "-shortest", mp4.string()}),
            0);
  const auto fromWav = decodeToPcm16k(wav);
  const double seconds = double(fromWav.size()) / kSampleRate;
  EXPECT_GT(seconds, 0.5);
  for (const auto& p : {m4a, mp4}) {
    const auto pcm = decodeToPcm16k(p);
    EXPECT_NEAR(double(pcm.size()) / kSampleRate, seconds, 0.15) << p;
  }
}

TEST_F(SpeechTest, DecodeFailuresTellTheirKind) {
  fs::path text = dir_ / "not-audio.m4a";
  std::ofstream(text) << "this is not audio at all";
  fs::path silentVideo = dir_ / "silent.mp4";
  ASSERT_EQ(runTool({"ffmpeg", "-v", "quiet", "-f", "lavfi", "-i", "color=c=black:s=64x64:d=1", silentVideo.string()}), 0);
  struct Case {
    fs::path path;
    DecodeError::Kind kind;
  };
  for (const auto& c : {Case{text, DecodeError::Kind::unreadable}, Case{silentVideo, DecodeError::Kind::noAudioTrack},
                        Case{dir_ / "missing.wav", DecodeError::Kind::unreadable}}) {
    try {
      decodeToPcm16k(c.path);
      ADD_FAILURE() << c.path << " decoded";
    } catch (const DecodeError& e) {
      EXPECT_EQ(e.kind, c.kind) << c.path;
    }
  }
}

// A plain PCM WAV (format 1, no channel mask) of 16-bit samples: a 440 Hz tone of one second on
// every channel.
void writeToneWav(const fs::path& file, int channels, int rate) {
  std::string data;
  for (int i = 0; i < rate; ++i) {
    const auto v = std::int16_t(12000 * std::sin(2 * M_PI * 440 * i / rate));
    for (int c = 0; c < channels; ++c) data.append(reinterpret_cast<const char*>(&v), 2);
  }
  std::string out = "RIFF";
  auto u32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
  u32(std::uint32_t(36 + data.size()));
  out += "WAVEfmt ";
  u32(16), u16(1), u16(std::uint16_t(channels)), u32(std::uint32_t(rate)), u32(std::uint32_t(rate * channels * 2));
  u16(std::uint16_t(channels * 2)), u16(16);
  out += "data";
  u32(std::uint32_t(data.size()));
  std::ofstream(file, std::ios::binary) << out << data;
}

// A WAV of any number of channels FFmpeg reads is mixed down to one, whether or not its layout has
// known speaker positions (FFmpeg knows a layout for 3 and 16 channels, none for 9, 12 or 64), and
// the header's length is known before anything is decoded.
TEST_F(SpeechTest, WavsOfAnyChannelCountAreMixedDownToMono) {
  for (const int channels : {1, 2, 3, 9, 12, 16, 64, 255, 512}) {
    SCOPED_TRACE(channels);
    const fs::path wav = dir_ / ("tone" + std::to_string(channels) + ".wav");
    writeToneWav(wav, channels, 8000);
    std::vector<std::int16_t> pcm;
    try {
      pcm = decodeToPcm16k(wav, 60);
    } catch (const DecodeError& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_NEAR(double(pcm.size()) / kSampleRate, 1.0, 0.02);
    double energy = 0;
    for (auto v : pcm) energy += double(v) * v;
    const double rms = std::sqrt(energy / double(std::max<std::size_t>(1, pcm.size())));
    EXPECT_GT(rms, 3000) << "the tone is heard";
    const auto declared = declaredSeconds(wav);
    ASSERT_TRUE(declared);
    EXPECT_NEAR(*declared, 1.0, 0.01);
  }
  // Past FFmpeg's bound on channels the file is refused as damaged, as before.
  const fs::path tooMany = dir_ / "tone65535.wav";
  writeToneWav(tooMany, 65535, 8);
  EXPECT_THROW(decodeToPcm16k(tooMany, 60), DecodeError);
  EXPECT_FALSE(declaredSeconds(dir_ / "missing.wav"));
}

TEST_F(SpeechTest, BatchTranscriptHasTheWordsAtTheirTimesSplitAtPauses) {
  // Two sentences with a second of silence between them, the second one starting at a known time.
  auto first = decodeToPcm16k(speak("1.wav", "the weather is nice today"));
  auto second = decodeToPcm16k(speak("2.wav", "we should go for a walk in the park"));
  std::vector<std::int16_t> all = first;
  all.insert(all.end(), kSampleRate, 0);
  const double secondStart = double(all.size()) / kSampleRate;
  all.insert(all.end(), second.begin(), second.end());

  SpeechRecognizer rec;
  double lastProgress = 0;
  auto utterances = transcribePcm(rec, all, [&](double p) {
    EXPECT_GE(p, lastProgress);
    lastProgress = p;
  });
  EXPECT_DOUBLE_EQ(lastProgress, 1.0);
  ASSERT_EQ(utterances.size(), 2u) << joined(utterances);
  const std::string text = joined(utterances);
  for (const char* word : {"nice", "today", "walk"}) EXPECT_NE(text.find(word), std::string::npos) << text;
  EXPECT_LT(utterances[0].end, secondStart);
  EXPECT_NEAR(utterances[1].start, secondStart, 0.4);
  // Each word's posterior is a share of the decoder's lattice, not a fixed certainty.
  std::size_t fromLattice = 0;
  for (const auto& u : utterances)
    for (const auto& w : u.words) {
      EXPECT_LE(w.start, w.end);
      EXPECT_GE(w.start, u.start - 0.01);
      EXPECT_LE(w.end, u.end + 0.01);
      EXPECT_GE(w.posterior, 0.0) << w.word;
      EXPECT_LE(w.posterior, 1.0) << w.word;
      fromLattice += w.posterior > 0 && w.posterior < 1;
    }
  EXPECT_GT(fromLattice, 0u);
  EXPECT_NEAR(rec.position(), double(all.size()) / kSampleRate, 1e-6);
}

TEST_F(SpeechTest, IncrementalFeedingGivesPartialsAndFinalWords) {
  auto pcm = decodeToPcm16k(speak("p.wav", "please send the report on monday"));
  SpeechRecognizer rec;
  EXPECT_EQ(rec.partial(), "");
  std::string partialSeen;
  for (std::size_t at = 0; at < pcm.size(); at += 1600) {
    rec.feed(pcm.data() + at, std::min<std::size_t>(1600, pcm.size() - at));
    if (at > pcm.size() / 2 && partialSeen.empty()) partialSeen = rec.partial();
  }
  EXPECT_FALSE(partialSeen.empty());
  auto words = rec.endUtterance();
  ASSERT_FALSE(words.empty());
  std::string text;
  for (const auto& w : words) text += w.word + " ";
  EXPECT_NE(text.find("report"), std::string::npos) << text;
  EXPECT_TRUE(rec.endUtterance().empty());
  rec.feed(pcm.data(), 160);
  EXPECT_THROW(rec.skip(10), SpeechError);
}

// The same audio gives the same words from every new recogniser (a note's job makes its own); a
// custom vocabulary is applied word by word, leaving out words the dictionary lacks, and
// recognition goes on with it.
TEST_F(SpeechTest, SameAudioSameWordsAndAVocabularyOfKnownWords) {
  auto pcm = decodeToPcm16k(speak("v.wav", "maria will send the marketing budget on friday"));
  auto text = [&](SpeechRecognizer& rec) {
    std::string out;
    for (const auto& u : transcribePcm(rec, pcm)) out += u.text() + " ";
    return out;
  };
  SpeechRecognizer plain;
  const std::string first = text(plain);
  SpeechRecognizer other;
  EXPECT_EQ(text(other), first);

  SpeechRecognizer adapted;
  EXPECT_EQ(adapted.favourWords({"Maria", "marketing budget", "Qzxvbn"}), 3u);
  EXPECT_EQ(adapted.favourWords({}), 0u);
  const std::string heard = text(adapted);
  for (const char* word : {"budget", "friday"}) EXPECT_NE(heard.find(word), std::string::npos) << heard;
}

// The vocabulary's share is a share of probability, whatever the language weight: a vanishing share
// scores every word as the general model alone does, and a small share lifts a vocabulary word no
// further than the two models' probabilities mixed at those shares. Scores are compared in natural
// logarithms of the decoder's scale: lw * ln p + ln wip.
TEST(VocabularyMix, SharesAreSharesOfProbability) {
  const fs::path dir = fs::temp_directory_path() / ("tess-mix-" + std::to_string(getpid()));
  fs::create_directories(dir);
  {
    std::ofstream arpa(dir / "general.arpa");
    arpa << "\\data\\\nngram 1=6\nngram 2=3\n\n\\1-grams:\n-1.0 </s>\n-99 <s> -0.3\n-0.5 the -0.2\n"
            "-1.0 meeting -0.2\n-2.0 hello -0.2\n-5.0 lisa -0.2\n\n\\2-grams:\n-0.2 <s> hello\n-0.3 the meeting\n"
            "-1.5 hello lisa\n\n\\end\\\n";
  }
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-lw", "6.5", "-wip", "0.65", nullptr);
  logmath_t* lmath = logmath_init(1.0001, 0, 0);
  ngram_model_t* general = ngram_model_read(config, (dir / "general.arpa").c_str(), NGRAM_ARPA, lmath);
  ASSERT_NE(general, nullptr);
  const double lw = 6.5, wip = std::log(0.65);
  auto score = [&](ngram_model_t* lm, const char* word, const char* before) {
    int used = 0;
    return logmath_log_to_ln(lmath, ngram_bg_score(lm, ngram_wid(lm, word), ngram_wid(lm, before), &used));
  };
  const char* cases[][2] = {{"lisa", "hello"}, {"lisa", "the"}, {"meeting", "the"}, {"hello", "<s>"}, {"</s>", "lisa"}};

  ngram_model_t* none = mixVocabulary(config, lmath, general, {"lisa"}, 1.0 - 1e-7, 1e-7);
  ASSERT_NE(none, nullptr);
  for (auto [word, before] : cases) EXPECT_NEAR(score(none, word, before), score(general, word, before), 1e-3) << word;

  ngram_model_t* some = mixVocabulary(config, lmath, general, {"lisa"}, 0.99, 0.01);
  ASSERT_NE(some, nullptr);
  const double vocabulary = std::pow(10.0, -0.5);
  for (auto [word, before] : cases) {
    const double plain = std::exp((score(general, word, before) - wip) / lw);  // the general model's probability
    const double own = std::string(word) == "lisa" ? vocabulary : std::string(word) == "</s>" ? 0.1 : 0.0;
    const double mixed = score(some, word, before);
    const double lowest = lw * std::log(std::max(0.99 * plain, 0.01 * own)) + wip;
    const double highest = lw * std::log(0.99 * plain + 0.01 * own) + wip;
    EXPECT_GE(mixed, lowest - 1e-3) << word << " after " << before;
    EXPECT_LE(mixed, highest + 1e-3) << word << " after " << before;
  }
  // "lisa" after "the" is unlikely in the general model: the vocabulary lifts it to about 1 % of
  // its own 10^-0.5, not to 49 % of it as a weight of 0.01 on the scores would.
  EXPECT_NEAR(score(some, "lisa", "the"), lw * std::log(0.01 * vocabulary) + wip, 0.05);

  ngram_model_free(some);
  ngram_model_free(none);
  ngram_model_free(general);
  logmath_free(lmath);
  cmd_ln_free_r(config);
  fs::remove_all(dir);
}

TEST(SpeechStretches, SilenceAndClicksAreNotSpeech) {
  std::vector<std::int16_t> silence(kSampleRate * 2, 0);
  EXPECT_TRUE(findSpeechStretches(silence).empty());
  EXPECT_TRUE(findSpeechStretches({}).empty());
  // A 1 s tone between silences is one stretch covering it.
  std::vector<std::int16_t> tone = silence;
  for (int i = kSampleRate / 2; i < kSampleRate * 3 / 2; ++i)
    tone[std::size_t(i)] = std::int16_t(8000 * std::sin(i * 0.1));
  auto stretches = findSpeechStretches(tone);
  ASSERT_EQ(stretches.size(), 1u);
  EXPECT_LE(stretches[0].start, std::size_t(kSampleRate / 2));
  EXPECT_GE(stretches[0].end, std::size_t(kSampleRate * 3 / 2));
}

TEST(SpeechModelLoading, MissingModelIsAnError) {
  SpeechModel model = SpeechModel::englishDefault();
  model.dictionary = "/nonexistent/dict";
  EXPECT_THROW(SpeechRecognizer{model}, SpeechError);
}

}  // namespace
}  // namespace tess::backend::speech
