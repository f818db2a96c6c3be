#pragma once
// The text side of a Whisper model, free of the tensor library: its byte-level BPE tokenizer and
// special tokens, the decoder's measure of repetition, and the words of a segment.
#include "tess/backend/speech/speech_recognizer.hpp"
#include "tess/backend/speech/whisper.hpp"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tess::backend::speech::whisper {

// The model's tokenizer: vocab.json and merges.txt (byte-level BPE over the usual pre-split of
// contractions, letters, digits, other symbols and spaces), with the added tokens of
// added_tokens.json and tokenizer.json (<|endoftext|>, <|startoftranscript|>, the language tokens,
// <|transcribe|>, <|notimestamps|>, <|startofprev|>, the timestamps <|0.00|> ... at 0.02 s).
class Tokenizer {
 public:
  // Throws WhisperModelError naming the file that is missing or damaged.
  static Tokenizer load(const std::filesystem::path& folder);

  // Ordinary text to token ids (special-token text is encoded as text).
  std::vector<int> encode(std::string_view text) const;
  // The text of the ordinary tokens among ids (special and timestamp tokens are left out).
  std::string decode(const std::vector<int>& ids) const;
  // A token's own text: "<|en|>" for a special token, the UTF-8 bytes of an ordinary one.
  std::string tokenText(int id) const;
  // The id of a special token by its text, if the model has it.
  std::optional<int> special(const std::string& text) const;

  int endOfText() const { return endOfText_; }
  int startOfTranscript() const { return startOfTranscript_; }
  int startOfPrevious() const { return startOfPrevious_; }
  int transcribe() const { return transcribe_; }
  int translate() const { return translate_; }
  int noTimestamps() const { return noTimestamps_; }
  int noSpeech() const { return noSpeech_; }
  int timestampBegin() const { return timestampBegin_; }  // <|0.00|>; later ones follow it
  int vocabularySize() const { return vocabularySize_; }
  bool isTimestamp(int id) const { return id >= timestampBegin_; }
  // Language codes ("en") and their tokens, in the order of the ids.
  const std::map<std::string, int>& languages() const { return languages_; }

 private:
  std::vector<std::string> bpe(const std::string& word) const;

  std::unordered_map<std::string, int> ids_;        // byte-level token text -> id
  std::vector<std::string> texts_;                   // id -> byte-level token text (or special text)
  std::vector<bool> isSpecial_;
  std::unordered_map<std::string, int> mergeRank_;   // "left right" -> rank
  std::unordered_map<std::string, int> specials_;
  std::map<std::string, int> languages_;
  mutable std::unordered_map<std::string, std::vector<std::string>> cache_;
  int endOfText_ = -1, startOfTranscript_ = -1, startOfPrevious_ = -1, transcribe_ = -1, translate_ = -1,
      noTimestamps_ = -1, noSpeech_ = -1, timestampBegin_ = -1, vocabularySize_ = 0;
};

// Whether a model was trained on many languages (its decoder is told the language and the task)
// or on English alone: generation_config.json's "is_multilingual", else whether that file maps
// languages to ids ("lang_to_id"), else, for a folder whose file says neither, the model family's
// own rule (a multilingual vocabulary has 51865 tokens or more; an English-only one has no
// language or task token in use, though its tokenizer's files name them).
bool isMultilingual(const nlohmann::json& generationConfig, int vocabularySize);

// The tokens the decoder starts from: <|startofprev|> and the last `keepPrompt` tokens of the
// prompt (when there is one, its spaces at either end trimmed), then <|startoftranscript|>, and
// for a multilingual model the language's token and <|transcribe|>; `start` is the index of
// <|startoftranscript|>. An English-only model's prefix ends at <|startoftranscript|>. Throws
// SpeechError for a language the model does not know (any but "en" for an English-only one).
struct DecoderPrefix {
  std::vector<int> tokens;
  int start = 0;
};
DecoderPrefix decoderPrefix(const Tokenizer& tokenizer, bool multilingual, const std::string& language,
                            const std::string& prompt, std::size_t keepPrompt);

// The mel filters as the feature extractor computes them when its file gives none, row by row
// ([mels][nFft / 2 + 1]): triangles on the Slaney mel scale (linear below 1 kHz, logarithmic above)
// from 0 Hz to half the sample rate, each scaled to unit area.
std::vector<float> slaneyMelFilters(int mels, int nFft, int sampleRate);

// How much a text repeats itself: its length over its zlib-compressed length (a window whose text
// goes over 2.4 is decoded again at a higher temperature).
double compressionRatio(const std::string& text);

// The text without a sentence that says again what the sentence before it said (the same words, in
// lower case without punctuation): "Perfect! Perfect! Perfect!" is "Perfect!", the way a decoder
// stuck on a short stretch of speech writes it.
std::string withoutRepeatedSentences(const std::string& text);
// The same words, in lower case without punctuation.
bool sameWords(const std::string& a, const std::string& b);

// How many words at the opening of `next` say again the last words of `before` (words in lower
// case without the marks around them, as spreadWords gives them): the prefix of `next` that the
// best alignment of a suffix of `before` with it ends at (a word alike scoring one, a word heard
// otherwise, missing or added losing one), where it scores two or more. A single word counts only
// where the two were heard from overlapping audio (a speaker may say a word twice).
std::size_t repeatedOpening(const std::vector<std::string>& before, const std::vector<std::string>& next, bool overlapping);
// A text's words as spreadWords finds them.
std::vector<std::string> wordsOf(const std::string& text);
// The segments without their first `words` words (a segment left without words is dropped).
void dropOpeningWords(std::vector<WhisperSegment>& segments, std::size_t words);
// Seconds of speech after `from` seconds: frames of 10 ms above the level that tells speech from
// the quiet between it, as findSpeechStretches tells them, over the whole audio given.
double speechSecondsAfter(std::span<const std::int16_t> pcm, double from);
// Whether a segment's text ends a sentence (a full stop, question or exclamation mark, closing
// quotes or brackets after it allowed).
bool endsSentence(const std::string& text);

// The words of a segment's text spread over [start, end] by their length in characters; `word` is
// lower case without the punctuation around it, and pieces that are only punctuation are left out.
std::vector<RecognizedWord> spreadWords(const std::string& text, double start, double end);

}  // namespace tess::backend::speech::whisper
