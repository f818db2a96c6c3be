#include "whisper_text.hpp"

#include "tess/backend/neural/safetensors.hpp"
#include "tess/backend/speech/whisper.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tess::backend::speech {

// Rethrows the loader's ModelFileError under this module's own type with the message kept, so a
// caller need not know the neural backend's errors.
std::filesystem::path resolveWhisperModel(const std::string& nameOrFolder) {
  try {
    return neural::resolveHubModel(nameOrFolder);
  } catch (const neural::ModelFileError& e) {
    throw WhisperModelError(e.what());
  }
}

// Reduces text to lower-case words joined by single spaces, the form in which sentences are
// compared: "  Hi, there!" becomes "hi there".
std::string plainWords(const std::string& text) {
  std::string out;
  bool space = false;
  for (unsigned char c : text) {
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters and count as parts of a word, so an
    // accented letter does not split it. The apostrophe is kept for words such as "don't".
    if (std::isalnum(c) || c >= 0x80 || c == '\'') {
      // A separator is written only once another word follows, so the result never starts or ends
      // with a space however many marks surround the words.
      if (space && !out.empty()) out += ' ';
      out += static_cast<char>(std::tolower(c));
      space = false;
    } else {
      space = true;
    }
  }
  return out;
}

namespace whisper {

namespace {

namespace fs = std::filesystem;

// Returns the bytes unchanged. An empty file gives an empty string, which the callers then reject
// as damaged: it is neither JSON nor a list of merges.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw WhisperModelError(file.string() + ": cannot be read (missing or not readable)");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

nlohmann::json readJson(const fs::path& file) {
  std::string text = readFile(file);
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw WhisperModelError(file.string() + ": damaged, not JSON (" + e.what() + ")");
  }
}

// Appends one code point as UTF-8. The buffer holds four bytes, the longest form a code point can
// take; a value that cannot be encoded adds nothing.
void appendUtf8(std::string& out, UChar32 c) {
  char buffer[4];
  std::int32_t length = 0;
  UBool error = false;
  U8_APPEND(buffer, length, 4, c, error);
  if (!error) out.append(buffer, static_cast<std::size_t>(length));
}

// The printable stand-in of each byte in the vocabulary's token texts, and back.
struct ByteLevel {
  UChar32 ofByte[256];
  std::unordered_map<UChar32, unsigned char> byteOf;
  ByteLevel() {
    std::vector<int> bytes;
    for (int b = '!'; b <= '~'; ++b) bytes.push_back(b);
    for (int b = 0xA1; b <= 0xAC; ++b) bytes.push_back(b);
    for (int b = 0xAE; b <= 0xFF; ++b) bytes.push_back(b);
    for (int b : bytes) ofByte[b] = b;
    // Bytes outside the printable ranges take code points from 256 up, in byte order. The first 33
    // of them are 0 to 32, so newline (10) becomes 266 and space (32) becomes 288, the character
    // that opens the vocabulary's mid-sentence words.
    int next = 256;
    for (int b = 0; b < 256; ++b)
      if (std::find(bytes.begin(), bytes.end(), b) == bytes.end()) ofByte[b] = next++;
    for (int b = 0; b < 256; ++b) byteOf[ofByte[b]] = static_cast<unsigned char>(b);
  }
};

// Built on the first call and shared afterwards; a function-local static is initialised once even
// when threads arrive together.
const ByteLevel& byteLevel() {
  static const ByteLevel table;
  return table;
}

// Calls f(code point, begin, end) for each character of a UTF-8 text, with the byte range it
// spans (a code point below 0 for the bytes of a broken sequence).
template <class F>
void forEachCodePoint(std::string_view text, F&& f) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    std::int32_t begin = i;
    UChar32 c = 0;
    // U8_NEXT moves i past at least one byte even on a broken sequence, so the loop ends for any
    // input.
    U8_NEXT(s, i, length, c);
    f(c, static_cast<std::size_t>(begin), static_cast<std::size_t>(i));
  }
}

// Drops the bytes of broken UTF-8 sequences (a text cut inside a character).
std::string validUtf8(const std::string& bytes) {
  std::string out;
  forEachCodePoint(bytes, [&](UChar32 c, std::size_t begin, std::size_t end) {
    if (c >= 0) out.append(bytes, begin, end - begin);
  });
  return out;
}

enum class Kind { Letter, Number, Space, Other };

// Sorts characters into the classes that preSplit builds its runs from. Broken bytes and combining
// marks come out as Other.
Kind kindOf(UChar32 c) {
  if (c < 0) return Kind::Other;
  // Tested before the category, because tab and newline are control characters there and would
  // otherwise count as Other.
  if (u_isUWhiteSpace(c)) return Kind::Space;
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return Kind::Letter;
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return Kind::Number;
    default:
      return Kind::Other;
  }
}

// The pre-split of byte-level BPE: 's 't 're 've 'm 'll 'd, ` ?letters`, ` ?digits`,
// ` ?other symbols`, runs of spaces (a run before a word leaves its last space to the word).
std::vector<std::string> preSplit(std::string_view text) {
  // Classes are decided on code points but pieces are cut by byte offsets, so broken bytes pass
  // through to the tokens unchanged. Every character lands in exactly one piece, and the pieces
  // joined give the text back.
  struct Char {
    UChar32 c;
    std::size_t begin, end;
  };
  std::vector<Char> chars;
  forEachCodePoint(text, [&](UChar32 c, std::size_t begin, std::size_t end) { chars.push_back({c, begin, end}); });
  std::vector<std::string> pieces;
  std::size_t n = chars.size();
  auto kind = [&](std::size_t i) { return kindOf(chars[i].c); };
  auto emit = [&](std::size_t from, std::size_t to) {
    pieces.emplace_back(text.substr(chars[from].begin, chars[to - 1].end - chars[from].begin));
  };
  for (std::size_t i = 0; i < n;) {
    // Contractions are tried before the general runs, else the apostrophe would start a run of
    // symbols. "we'll go" becomes "we", "'ll", " go". Only lower-case suffixes match.
    if (chars[i].c == '\'') {
      bool matched = false;
      for (const char* suffix : {"s", "t", "re", "ve", "m", "ll", "d"}) {
        std::size_t k = 0;
        while (suffix[k] && i + 1 + k < n && chars[i + 1 + k].c == suffix[k]) ++k;
        if (suffix[k] == 0) {
          emit(i, i + 1 + k);
          i += 1 + k;
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    std::size_t start = i;
    // A single plain space is attached to the run after it, whose class is that of the character
    // following the space. Other white space, such as a newline, is never attached.
    std::size_t body = (chars[i].c == ' ' && i + 1 < n && kind(i + 1) != Kind::Space) ? i + 1 : i;
    Kind k = kind(body);
    if (k != Kind::Space) {
      std::size_t j = body + 1;
      while (j < n && kind(j) == k) ++j;
      emit(start, j);
      i = j;
      continue;
    }
    std::size_t j = i;
    while (j < n && kind(j) == Kind::Space) ++j;
    // Three spaces before a word give a piece of two, and the last goes with the word on the next
    // pass. A run of one is taken whole, since j - 1 would equal i and the loop would not advance;
    // a run at the end of the text has no word to leave a space to.
    std::size_t take = (j == n || j - i == 1) ? j : j - 1;
    emit(i, take);
    i = take;
  }
  return pieces;
}

}  // namespace

// Reads the vocabulary, then the added tokens, then the merges, and only then resolves the special
// ids. Each stage throws on damage, so a returned tokenizer has all its required tokens.
Tokenizer Tokenizer::load(const fs::path& folder) {
  Tokenizer t;
  fs::path vocabFile = folder / "vocab.json", mergesFile = folder / "merges.txt";
  fs::path addedFile = folder / "added_tokens.json", tokenizerFile = folder / "tokenizer.json";
  nlohmann::json vocab = readJson(vocabFile);
  if (!vocab.is_object() || vocab.empty()) throw WhisperModelError(vocabFile.string() + ": damaged, not a table of tokens");
  int maxId = -1;
  std::vector<std::pair<std::string, int>> entries;
  auto add = [&](const fs::path& file, const std::string& text, const nlohmann::json& id) {
    // The upper bound matters because the tables below are sized by the largest id: one absurd id
    // in a damaged file would otherwise ask for an enormous allocation.
    if (!id.is_number_integer() || id.get<long long>() < 0 || id.get<long long>() > 10'000'000)
      throw WhisperModelError(file.string() + ": damaged, token " + text + " has no valid id");
    entries.emplace_back(text, id.get<int>());
    maxId = std::max(maxId, id.get<int>());
  };
  for (const auto& [text, id] : vocab.items()) add(vocabFile, text, id);
  // Kept apart from the entries because only added tokens are candidates for being special; an
  // ordinary vocabulary token that merely looks like "<|x|>" is not.
  std::vector<std::pair<std::string, int>> added;
  if (fs::exists(addedFile)) {
    nlohmann::json json = readJson(addedFile);
    if (!json.is_object()) throw WhisperModelError(addedFile.string() + ": damaged, not a table of tokens");
    for (const auto& [text, id] : json.items()) {
      add(addedFile, text, id);
      added.emplace_back(text, id.get<int>());
    }
  }
  if (fs::exists(tokenizerFile)) {
    nlohmann::json json = readJson(tokenizerFile);
    if (json.is_object() && json.contains("added_tokens") && json["added_tokens"].is_array())
      for (const auto& token : json["added_tokens"]) {
        if (!token.is_object() || !token.contains("content") || !token["content"].is_string() || !token.contains("id"))
          throw WhisperModelError(tokenizerFile.string() + ": damaged added token");
        add(tokenizerFile, token["content"].get<std::string>(), token["id"]);
        added.emplace_back(token["content"].get<std::string>(), token["id"].get<int>());
      }
  }
  if (!fs::exists(addedFile) && !fs::exists(tokenizerFile))
    throw WhisperModelError(addedFile.string() + ": missing (neither it nor tokenizer.json names the special tokens)");

  // Sized by the largest id, not by the number of entries, since ids may have gaps and both files
  // may name the same token. An id nobody names keeps an empty text and decodes to nothing.
  t.vocabularySize_ = maxId + 1;
  t.texts_.assign(static_cast<std::size_t>(t.vocabularySize_), std::string());
  t.isSpecial_.assign(static_cast<std::size_t>(t.vocabularySize_), false);
  for (const auto& [text, id] : entries) {
    // When entries clash, the last text given for an id wins, while emplace keeps the first id
    // given for a text. The vocabulary comes first in the list, then the added tokens.
    t.texts_[static_cast<std::size_t>(id)] = text;
    t.ids_.emplace(text, id);
  }
  for (const auto& [text, id] : added) {
    // The length check ensures that the opening and closing marks do not overlap, and that cutting
    // two characters off each end for the language code below cannot underflow.
    if (text.size() >= 4 && text.rfind("<|", 0) == 0 && text.compare(text.size() - 2, 2, "|>") == 0) {
      t.specials_[text] = id;
      t.isSpecial_[static_cast<std::size_t>(id)] = true;
    }
  }
  // Some vocabularies list this token among the ordinary ones, so it is marked special wherever it
  // was found; decode also uses its id as the upper limit of ordinary text.
  if (auto it = t.ids_.find("<|endoftext|>"); it != t.ids_.end()) {
    t.specials_["<|endoftext|>"] = it->second;
    t.isSpecial_[static_cast<std::size_t>(it->second)] = true;
  }

  std::istringstream merges(readFile(mergesFile));
  std::string line;
  int rank = 0;
  while (std::getline(merges, line)) {
    // Strips the carriage return of files with Windows line endings, which would otherwise become
    // part of the right half and keep the merge from ever matching.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.rfind("#version", 0) == 0) continue;
    auto space = line.find(' ');
    // A merge is exactly two non-empty halves with one space between them, the same form in which
    // bpe builds its lookup key.
    if (space == std::string::npos || space == 0 || space + 1 == line.size() || line.find(' ', space + 1) != std::string::npos)
      throw WhisperModelError(mergesFile.string() + ": damaged at merge " + std::to_string(rank + 1) + " (\"" + line + "\")");
    // The rank is the position in the file, and a lower one is merged earlier. A repeated pair
    // keeps its first rank.
    t.mergeRank_.emplace(line, rank++);
  }
  if (rank == 0) throw WhisperModelError(mergesFile.string() + ": damaged, no merges");

  // Usable only after specials_ has been filled above. Tokens fetched through it are required; the
  // others fall back to -1 or to a neighbouring id.
  auto need = [&](const char* text) {
    auto id = t.special(text);
    if (!id) throw WhisperModelError(addedFile.string() + ": damaged, the special token " + std::string(text) + " is missing");
    return *id;
  };
  t.endOfText_ = need("<|endoftext|>");
  t.startOfTranscript_ = need("<|startoftranscript|>");
  t.startOfPrevious_ = need("<|startofprev|>");
  t.transcribe_ = need("<|transcribe|>");
  t.translate_ = t.special("<|translate|>").value_or(-1);
  t.noTimestamps_ = need("<|notimestamps|>");
  // Models name this token in one of two ways; -1 means that neither is present.
  t.noSpeech_ = t.special("<|nospeech|>").value_or(t.special("<|nocaptions|>").value_or(-1));
  // Where the files do not name the timestamps, they are taken to start right after
  // <|notimestamps|>: with that at 50363, the first is 50364.
  t.timestampBegin_ = t.special("<|0.00|>").value_or(t.noTimestamps_ + 1);
  // Language tokens lie between <|startoftranscript|> and the first task token. The id range keeps
  // out other short lower-case specials, and the letter check keeps out those that are not codes:
  // "<|en|>" has six characters, so two from index 2 give "en".
  int languageEnd = t.translate_ >= 0 ? t.translate_ : t.transcribe_;
  for (const auto& [text, id] : t.specials_) {
    std::string code = text.substr(2, text.size() - 4);
    bool letters = code.size() >= 2 && code.size() <= 3 &&
                   std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (letters && id > t.startOfTranscript_ && id < languageEnd) t.languages_[code] = id;
  }
  return t;
}

std::optional<int> Tokenizer::special(const std::string& text) const {
  auto it = specials_.find(text);
  if (it == specials_.end()) return std::nullopt;
  return it->second;
}

// The sources are asked in order of authority. A key whose value has the wrong type is passed over
// as if absent, while an empty "lang_to_id" does count as an answer: English only.
bool isMultilingual(const nlohmann::json& generationConfig, int vocabularySize) {
  if (generationConfig.is_object()) {
    if (auto it = generationConfig.find("is_multilingual"); it != generationConfig.end() && it->is_boolean())
      return it->get<bool>();
    if (auto it = generationConfig.find("lang_to_id"); it != generationConfig.end() && it->is_object())
      return !it->empty();
  }
  return vocabularySize >= 51865;
}

DecoderPrefix decoderPrefix(const Tokenizer& tokenizer, bool multilingual, const std::string& language,
                            const std::string& prompt, std::size_t keepPrompt) {
  std::optional<int> languageToken;
  if (multilingual) {
    auto it = tokenizer.languages().find(language);
    if (it == tokenizer.languages().end())
      throw SpeechError("the model does not know the language \"" + language + "\"");
    languageToken = it->second;
  } else if (language != "en") {
    throw SpeechError("the model is English-only: it cannot transcribe the language \"" + language + "\"");
  }
  DecoderPrefix out;
  std::string text = prompt;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  text.erase(0, text.find_first_not_of(" \t\r\n"));
  if (!text.empty() && keepPrompt > 0) {
    // The leading space makes the first word encode like a word in running text, which has
    // different tokens from one at the very start.
    std::vector<int> tokens = tokenizer.encode(" " + text);
    // The oldest tokens go first, as the end of the prompt is nearest to the speech that follows.
    // With 300 tokens and a limit of 223, the first 77 are dropped and start becomes 224, counting
    // <|startofprev|>.
    if (tokens.size() > keepPrompt) tokens.erase(tokens.begin(), tokens.end() - static_cast<std::ptrdiff_t>(keepPrompt));
    out.tokens.push_back(tokenizer.startOfPrevious());
    out.tokens.insert(out.tokens.end(), tokens.begin(), tokens.end());
  }
  out.start = static_cast<int>(out.tokens.size());
  out.tokens.push_back(tokenizer.startOfTranscript());
  if (languageToken) {
    out.tokens.push_back(*languageToken);
    out.tokens.push_back(tokenizer.transcribe());
  }
  return out;
}

std::vector<std::string> Tokenizer::bpe(const std::string& word) const {
  if (auto it = cache_.find(word); it != cache_.end()) return it->second;
  std::vector<std::string> symbols;
  forEachCodePoint(word, [&](UChar32, std::size_t begin, std::size_t end) { symbols.push_back(word.substr(begin, end - begin)); });
  while (symbols.size() > 1) {
    int best = INT_MAX;
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
      auto it = mergeRank_.find(symbols[i] + " " + symbols[i + 1]);
      if (it != mergeRank_.end() && it->second < best) {
        best = it->second;
        at = i;
      }
    }
    if (best == INT_MAX) break;
    // Copied, not referenced, because symbols is replaced below while the pair is still being
    // compared.
    std::string left = symbols[at], right = symbols[at + 1];
    std::vector<std::string> merged;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      // All occurrences of the pair are merged in one pass from the left, without overlap: for the
      // pair "a a", the symbols a a a become aa a.
      if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
        merged.push_back(left + right);
        ++i;
      } else {
        merged.push_back(symbols[i]);
      }
    }
    symbols = std::move(merged);
  }
  // Words repeat a lot in speech text, so results are kept; emptying the whole cache at the limit
  // bounds memory without tracking age.
  if (cache_.size() > 50'000) cache_.clear();
  cache_.emplace(word, symbols);
  return symbols;
}

std::vector<int> Tokenizer::encode(std::string_view text) const {
  std::vector<int> ids;
  const ByteLevel& table = byteLevel();
  for (const std::string& piece : preSplit(text)) {
    std::string mapped;
    // The mapping is per byte, not per character: "é" is two bytes and becomes two symbols, which
    // the merges may join again.
    for (unsigned char b : piece) appendUtf8(mapped, table.ofByte[b]);
    for (const std::string& symbol : bpe(mapped)) {
      auto it = ids_.find(symbol);
      if (it != ids_.end()) {
        ids.push_back(it->second);
        continue;
      }
      // A symbol the vocabulary lacks (not in a sound model): its bytes one by one.
      forEachCodePoint(symbol, [&](UChar32, std::size_t begin, std::size_t end) {
        auto one = ids_.find(symbol.substr(begin, end - begin));
        if (one != ids_.end()) ids.push_back(one->second);
      });
    }
  }
  return ids;
}

// Reverses encode by gathering the bytes of all tokens before checking the UTF-8, so a character
// split between two tokens survives. Decoding the ids one by one and joining the results can lose
// such characters.
std::string Tokenizer::decode(const std::vector<int>& ids) const {
  const ByteLevel& table = byteLevel();
  std::string bytes;
  for (int id : ids) {
    // Ids from endOfText_ up are the special and timestamp ones. The comparison is needed besides
    // isSpecial_, as timestamps may not be named in the files.
    if (id < 0 || id >= vocabularySize_ || isSpecial_[static_cast<std::size_t>(id)] || id >= endOfText_) continue;
    const std::string& text = texts_[static_cast<std::size_t>(id)];
    forEachCodePoint(text, [&](UChar32 c, std::size_t, std::size_t) {
      if (auto it = table.byteOf.find(c); it != table.byteOf.end()) bytes.push_back(static_cast<char>(it->second));
    });
  }
  return validUtf8(bytes);
}

std::string Tokenizer::tokenText(int id) const {
  if (id < 0 || id >= vocabularySize_) return {};
  if (isSpecial_[static_cast<std::size_t>(id)]) return texts_[static_cast<std::size_t>(id)];
  return decode({id});
}

// Places mels + 2 points evenly on the mel scale; filter m rises from point m to m + 1 and falls
// to m + 2, so neighbouring triangles overlap. The result holds mels * (nFft / 2 + 1) values.
std::vector<float> slaneyMelFilters(int mels, int nFft, int sampleRate) {
  // The two branches meet at 1000 Hz, which is mel 15 on either side. Above it, 27 mels multiply
  // the frequency by 6.4, so 6400 Hz is mel 42.
  const double minLogHz = 1000, minLogMel = 15, logStep = std::log(6.4) / 27;
  auto hzToMel = [&](double hz) { return hz < minLogHz ? 3 * hz / 200 : minLogMel + std::log(hz / minLogHz) / logStep; };
  auto melToHz = [&](double mel) { return mel < minLogMel ? 200 * mel / 3 : minLogHz * std::exp(logStep * (mel - minLogMel)); };
  int bins = nFft / 2 + 1;
  double top = hzToMel(sampleRate / 2.0);
  std::vector<double> pointHz;
  for (int i = 0; i < mels + 2; ++i) pointHz.push_back(melToHz(top * i / (mels + 1)));
  std::vector<float> filters;
  for (int m = 0; m < mels; ++m) {
    double lower = pointHz[static_cast<std::size_t>(m)], centre = pointHz[static_cast<std::size_t>(m) + 1],
           upper = pointHz[static_cast<std::size_t>(m) + 2];
    for (int k = 0; k < bins; ++k) {
      // Bins run from 0 Hz to half the sample rate inclusive: at 16000 Hz and nFft 400 there are
      // 201 bins, 40 Hz apart.
      double hz = sampleRate / 2.0 * k / (bins - 1);
      // The smaller of the rising and falling slopes forms the triangle, with 1 at the centre;
      // outside it the value is negative and is clamped to 0.
      double weight = std::max(0.0, std::min((hz - lower) / (centre - lower), (upper - hz) / (upper - centre)));
      // A triangle of height 1 has the area (upper - lower) / 2, so this factor brings it to 1 and
      // wide high filters do not outweigh narrow low ones.
      filters.push_back(static_cast<float>(weight * 2.0 / (upper - lower)));
    }
  }
  return filters;
}

// Gives 0, the reading of a text without repetition, for empty text and when compression fails.
// Very short texts can come out below 1 because of zlib's own header.
double compressionRatio(const std::string& text) {
  if (text.empty()) return 0;
  // compressBound gives room for the worst case; compress2 then overwrites size with the length
  // really used, which the ratio needs.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::vector<Bytef> out(size);
  if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK)
    return 0;
  return static_cast<double>(text.size()) / static_cast<double>(size);
}

// Cuts at white space, trims marks from both ends and shares the time by character count. "Hello,
// big world." over 0 to 2.6 s has weights 5, 3 and 5, so its words end at 1.0, 1.6 and 2.6. An end
// before the start gives words of no duration.
std::vector<RecognizedWord> spreadWords(const std::string& text, double start, double end) {
  struct Piece {
    std::string word;
    std::size_t weight;
  };
  std::vector<Piece> pieces;
  icu::UnicodeString all = icu::UnicodeString::fromUTF8(text);
  int32_t n = all.length();
  for (int32_t i = 0; i < n;) {
    while (i < n && u_isUWhiteSpace(all.char32At(i))) i = all.moveIndex32(i, 1);
    int32_t begin = i;
    while (i < n && !u_isUWhiteSpace(all.char32At(i))) i = all.moveIndex32(i, 1);
    int32_t first = begin, last = i;
    auto wordy = [&](int32_t at) {
      Kind k = kindOf(all.char32At(at));
      // The alphabetic property adds vowel signs of scripts where these are combining marks;
      // kindOf calls them Other, and they would be trimmed off a word's end.
      return k == Kind::Letter || k == Kind::Number || u_hasBinaryProperty(all.char32At(at), UCHAR_ALPHABETIC);
    };
    while (first < last && !wordy(first)) first = all.moveIndex32(first, 1);
    while (last > first && !wordy(all.moveIndex32(last, -1))) last = all.moveIndex32(last, -1);
    // A piece of marks alone is left out, so every remaining weight is at least 1 and the total
    // below cannot be zero when it divides.
    if (first >= last) continue;
    icu::UnicodeString word(all, first, last - first);
    word.toLower();
    std::string utf8;
    word.toUTF8String(utf8);
    pieces.push_back({utf8, static_cast<std::size_t>(word.countChar32())});
  }
  std::vector<RecognizedWord> words;
  std::size_t total = 0;
  for (const auto& p : pieces) total += p.weight;
  double span = std::max(0.0, end - start), at = start;
  std::size_t done = 0;
  for (const auto& p : pieces) {
    done += p.weight;
    // Computed from the running total, not by adding up durations, so rounding does not build up
    // and each word starts exactly where the one before it ends.
    double next = start + span * static_cast<double>(done) / static_cast<double>(total);
    words.push_back({p.word, at, next, 1});
    at = next;
  }
  return words;
}

// Two texts without words do not count as the same, so a lone "..." is never taken for a repeat.
bool sameWords(const std::string& a, const std::string& b) {
  const std::string x = plainWords(a);
  return !x.empty() && x == plainWords(b);
}

std::string withoutRepeatedSentences(const std::string& text) {
  std::string out, last;
  std::size_t from = 0;
  while (from < text.size()) {
    // A sentence ends after its marks and the spaces that follow them.
    std::size_t end = text.find_first_of(".!?", from);
    // A run of marks such as "?!" closes one sentence; text without a closing mark runs to the
    // end.
    end = end == std::string::npos ? text.size() : text.find_first_not_of(".!?", end);
    if (end == std::string::npos) end = text.size();
    std::size_t next = text.find_first_not_of(" ", end);
    if (next == std::string::npos) next = text.size();
    const std::string sentence = text.substr(from, end - from);
    if (!sameWords(sentence, last)) {
      // The spaces after a sentence are kept or dropped with it, so removing a repeat leaves no
      // double gap.
      out += text.substr(from, next - from);
      // A piece without words does not replace the sentence to compare with: in "Yes. ... Yes."
      // the second "Yes." is still dropped.
      if (!plainWords(sentence).empty()) last = sentence;
    }
    from = next;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace whisper

}  // namespace tess::backend::speech
