#include "tess/backend/speech/audio_decoder.hpp"
#include "tess/backend/speech/speech_recognizer.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

extern char** environ;

namespace tess::backend::speech {
namespace {

namespace fs = std::filesystem;

int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SpeechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tess-speech-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path speak(const std::string& name, const std::string& text) {
    fs::path wav = dir_ / name;
    EXPECT_EQ(run({"espeak-ng", "-v", "en-us+klatt2", "-s", "150", "-w", wav.string(), text}), 0);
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
  ASSERT_EQ(run({"ffmpeg", "-v", "quiet", "-i", wav.string(), "-ac", "2", "-ar", "44100", m4a.string()}), 0);
  ASSERT_EQ(run({"ffmpeg", "-v", "quiet", "-f", "lavfi", "-i", "color=c=black:s=64x64:d=5", "-i", wav.string(),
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
  ASSERT_EQ(run({"ffmpeg", "-v", "quiet", "-f", "lavfi", "-i", "color=c=black:s=64x64:d=1", silentVideo.string()}), 0);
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
  for (const auto& u : utterances)
    for (const auto& w : u.words) {
      EXPECT_LE(w.start, w.end);
      EXPECT_GE(w.start, u.start - 0.01);
      EXPECT_LE(w.end, u.end + 0.01);
    }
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
