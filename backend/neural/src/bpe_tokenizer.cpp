/*
 * Turns text and conversations into a model's token ids, and ids back into bytes.
 * BpeTokenizer::load builds the lookup tables once, in an order in which each table relies on the
 * ones before it; after that only the word cache changes. Text passes from encodeText (digits,
 * then words) to encodeWord (merges, then ids), while decoding is a plain join of the bytes stored
 * for each id. ChatTemplate puts the marker ids around turns encoded as plain text, and
 * StreamingDecoder keeps a reference to the tokenizer, which must outlive it. The const encoding
 * calls write the cache with no lock.
 */
#include "tess/backend/neural/bpe_tokenizer.hpp"
#include "tess/backend/neural/safetensors.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <climits>
#include <fstream>
#include <nlohmann/json.hpp>

namespace tess::backend::neural {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A missing optional file reads as an empty object, so callers look up keys the same way whether
// or not it is there. An optional file that exists but is damaged still throws.
json readJsonFile(const fs::path& file, bool required) {
  std::ifstream in(file);
  if (!in) {
    if (required) throw ModelFileError(file.string() + ": cannot be read (missing or not readable)");
    return json::object();
  }
  try {
    json j = json::parse(in);
    // This throw passes by the handler below, which takes only the JSON library's exceptions, so
    // its message arrives unchanged.
    if (!j.is_object()) throw ModelFileError(file.string() + ": damaged, not a JSON object");
    return j;
  } catch (const json::exception& e) {
    throw ModelFileError(file.string() + ": damaged, not JSON (" + e.what() + ")");
  }
}

// Appends one code point as one to four bytes: U+0120 is below 0x800, so it becomes 0xC0 | 4 and
// 0x80 | 0x20, the bytes C4 A0.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// The length of the UTF-8 sequence a lead byte begins (1 for a byte that begins none).
std::size_t sequenceLength(unsigned char b) {
  if (b >= 0xF0 && b < 0xF8) return 4;
  // Bytes from 0xF8 up fall through the first test and end here as length 1.
  if (b >= 0xE0) return b < 0xF0 ? 3 : 1;
  if (b >= 0xC0) return 2;
  return 1;
}

// One character of `text` at `at`: its code point (U+FFFD for a byte that begins no valid
// sequence, which then stands alone) and its length in bytes.
std::pair<char32_t, std::size_t> nextChar(std::string_view text, std::size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  const std::size_t n = sequenceLength(b);
  // A length of at least 1 is returned in every case, so loops that advance by it always end, also
  // on text that is not UTF-8. The caller must keep `at` below the text's size.
  if (n == 1) return {b < 0x80 ? char32_t(b) : char32_t(0xFFFD), 1};
  if (at + n > text.size()) return {0xFFFD, 1};
  // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. For C3 A9 that is 3, then (3 << 6) | 0x29 = 0xE9.
  char32_t c = b & (0xFF >> (n + 1));
  for (std::size_t i = 1; i < n; ++i) {
    const auto cont = static_cast<unsigned char>(text[at + i]);
    if ((cont & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (cont & 0x3F);
  }
  return {c, n};
}

// The printable character GPT-2's byte-level encoding gives each byte.
const std::array<std::string, 256>& byteToUnicode() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    int next = 0;
    for (int b = 0; b < 256; ++b) {
      // Bytes that are printable keep their own code point; the other 68 take 256, 257 and so on
      // in byte order. The space is the 33rd of those (index 32), so it becomes U+0120, and a
      // newline becomes U+010A. Merges can therefore be keyed as "left right": no symbol contains
      // a real space.
      const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
      appendUtf8(t[std::size_t(b)], printable ? char32_t(b) : char32_t(256 + next++));
    }
    return t;
  }();
  return table;
}

// The bytes a byte-level spelling stands for; nullopt when a character of it stands for no byte.
std::optional<std::string> bytesOfSpelling(std::string_view spelling) {
  static const std::unordered_map<char32_t, unsigned char> reverse = [] {
    std::unordered_map<char32_t, unsigned char> r;
    const auto& table = byteToUnicode();
    for (int b = 0; b < 256; ++b) r[nextChar(table[std::size_t(b)], 0).first] = static_cast<unsigned char>(b);
    return r;
  }();
  std::string out;
  for (std::size_t at = 0; at < spelling.size();) {
    auto [c, n] = nextChar(spelling, at);
    auto it = reverse.find(c);
    // An invalid sequence ends here too, since U+FFFD is not in the table.
    if (it == reverse.end()) return std::nullopt;
    out += char(it->second);
    at += n;
  }
  return out;
}

bool isLetter(char32_t c) { return (U_GET_GC_MASK(UChar32(c)) & U_GC_L_MASK) != 0; }
// All of Unicode's number categories count, not just the digits 0 to 9, so a superscript two or a
// fraction sign is a number as well.
bool isNumber(char32_t c) { return (U_GET_GC_MASK(UChar32(c)) & U_GC_N_MASK) != 0; }
bool isSpace(char32_t c) { return u_isUWhiteSpace(UChar32(c)) != 0; }

// The words of GPT-2's split: 's 't 're 've 'm 'll 'd, an optional space and letters, or numbers,
// or other signs; runs of white space (all but the last before a word, which the word takes).
void splitWords(std::string_view text, std::vector<std::string_view>& out) {
  struct Char {
    char32_t c;
    std::size_t at, n;
  };
  std::vector<Char> chars;
  for (std::size_t at = 0; at < text.size();) {
    auto [c, n] = nextChar(text, at);
    chars.push_back({c, at, n});
    at += n;
  }
  const std::size_t count = chars.size();
  auto piece = [&](std::size_t from, std::size_t to) {
    const std::size_t end = to < count ? chars[to].at : text.size();
    out.push_back(text.substr(chars[from].at, end - chars[from].at));
  };
  // An invalid byte reads as U+FFFD, which is neither letter, number nor space, so it falls in the
  // last kind with the punctuation.
  auto kind = [&](std::size_t i) { return isLetter(chars[i].c) ? 0 : isNumber(chars[i].c) ? 1 : isSpace(chars[i].c) ? 2 : 3; };
  for (std::size_t i = 0; i < count;) {
    const char32_t c = chars[i].c;
    // Only an apostrophe that begins a piece is tried as a contraction: "don't" gives "don" and
    // "'t", but in "!'s" the apostrophe already belongs to the run of signs, giving "!'" and "s".
    // The match is case-sensitive and does not look at what follows, so "'tis" gives "'t" and
    // "is".
    if (c == '\'' && i + 1 < count) {
      const char32_t a = chars[i + 1].c, b = i + 2 < count ? chars[i + 2].c : 0;
      if (a == 's' || a == 't' || a == 'm' || a == 'd') {
        piece(i, i + 2);
        i += 2;
        continue;
      }
      if ((a == 'r' && b == 'e') || (a == 'v' && b == 'e') || (a == 'l' && b == 'l')) {
        piece(i, i + 3);
        i += 3;
        continue;
      }
    }
    std::size_t start = i, j = i;
    // Only the plain space joins the word after it; a tab or newline stays a piece of its own. The
    // run's kind is taken from the character after the space, while the piece starts at the space.
    if (c == ' ' && i + 1 < count && kind(i + 1) != 2) j = i + 1;
    const int k = kind(j);
    if (k != 2) {
      std::size_t end = j + 1;
      while (end < count && kind(end) == k) ++end;
      piece(start, end);
      i = end;
      continue;
    }
    // White space: to the end of the text, or all but its last character before a non-space.
    std::size_t end = i + 1;
    while (end < count && kind(end) == 2) ++end;
    // The last space is left for the next round, where it joins the word: "a  b" gives "a", " "
    // and " b". A single white-space character is kept whole, or the loop would not advance.
    if (end < count && end - i > 1) --end;
    piece(i, end);
    i = end;
  }
}

}  // namespace

BpeTokenizer BpeTokenizer::load(const fs::path& folder) {
  const fs::path file = folder / "tokenizer.json";
  const json j = readJsonFile(file, true);
  auto bad = [&](const std::string& why) { return ModelFileError(file.string() + ": " + why); };
  const json model = j.value("model", json::object());
  if (model.value("type", std::string()) != "BPE" || !model.contains("vocab") || !model["vocab"].is_object() ||
      !model.contains("merges") || !model["merges"].is_array())
    throw bad("not a BPE tokenizer with a vocabulary and merges");
  // The byte-level form: its pre-tokenizer (alone or after the split of digits) and decoder.
  bool byteLevel = false, splitDigits = false;
  const json pre = j.value("pre_tokenizer", json());
  auto look = [&](const json& p) {
    if (!p.is_object()) return;
    const std::string type = p.value("type", std::string());
    if (type == "ByteLevel") byteLevel = true;
    else if (type == "Digits") splitDigits = p.value("individual_digits", false);
    else throw bad("its pre-tokenizer " + type + " is not one this tokenizer knows");
  };
  // A Sequence without a list of parts goes to look() as it is and is refused there as an unknown
  // type.
  if (pre.is_object() && pre.value("type", std::string()) == "Sequence" && pre.value("pretokenizers", json()).is_array())
    for (const auto& p : pre["pretokenizers"]) look(p);
  else look(pre);
  if (!byteLevel) throw bad("not a byte-level tokenizer");
  // A normalizer would change the text before it is split, and the encoding here has no such step,
  // so its ids would differ from the ones the model learned.
  if (j.contains("normalizer") && !j["normalizer"].is_null()) throw bad("its normalizer is not one this tokenizer knows");

  BpeTokenizer t;
  t.splitDigits_ = splitDigits;
  std::int32_t most = -1;
  for (const auto& [spelling, id] : model["vocab"].items()) {
    // The upper bound keeps the conversion to 32 bits exact and lets the highest id plus one be
    // computed without overflow.
    if (!id.is_number_integer() || id.get<long long>() < 0 || id.get<long long>() > INT_MAX / 2) throw bad("has a vocabulary id that is not a count");
    t.vocab_[spelling] = id.get<std::int32_t>();
    most = std::max(most, id.get<std::int32_t>());
  }
  const json added = j.value("added_tokens", json::array());
  // Added tokens often lie past the vocabulary, so they count towards the table size: a highest
  // vocabulary id of 99 and an added id of 100 make 101 entries. Ids that nothing names keep empty
  // bytes.
  for (const auto& a : added)
    if (a.is_object() && a.value("id", json()).is_number_integer()) most = std::max(most, a["id"].get<std::int32_t>());
  t.pieces_.assign(std::size_t(most + 1), std::string());
  t.special_.assign(std::size_t(most + 1), false);
  // This has to run before the added tokens enter vocab_: their spellings are literal text, which
  // may hold characters that stand for no byte and would be refused here.
  for (const auto& [spelling, id] : t.vocab_) {
    auto bytes = bytesOfSpelling(spelling);
    if (!bytes) throw bad("its vocabulary entry \"" + spelling + "\" is not byte-level");
    t.pieces_[std::size_t(id)] = std::move(*bytes);
  }
  std::int32_t rank = 0;
  for (const auto& m : model["merges"]) {
    std::string key;
    if (m.is_string()) key = m.get<std::string>();
    else if (m.is_array() && m.size() == 2 && m[0].is_string() && m[1].is_string())
      key = m[0].get<std::string>() + " " + m[1].get<std::string>();
    else throw bad("has a merge that is not a pair");
    // The position in the list is the rank, and a lower rank merges earlier. A pair listed twice
    // keeps its first rank, though the second still uses up a number.
    t.mergeRank_.emplace(std::move(key), rank++);
  }
  for (const auto& a : added) {
    if (!a.is_object() || !a.value("content", json()).is_string() || !a.value("id", json()).is_number_integer()) continue;
    const auto id = a["id"].get<std::int32_t>();
    const std::string content = a["content"].get<std::string>();
    if (content.empty()) continue;
    t.added_.emplace_back(content, id);
    // The content is stored as it stands, without the byte-level mapping, and replaces whatever
    // the vocabulary gave this id.
    t.pieces_[std::size_t(id)] = content;
    // A token not marked special is still matched whole by encodeWithSpecialTokens, but decoding
    // with skipSpecial keeps it.
    t.special_[std::size_t(id)] = a.value("special", false);
    t.vocab_[content] = id;
  }
  // encodeWithSpecialTokens takes the first spelling that matches, so a token that begins with
  // another one's spelling must come before it.
  std::stable_sort(t.added_.begin(), t.added_.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return t;
}

// Vocabulary entries are found by their byte-level spelling, added tokens by their literal text: a
// token for " the" is looked up with U+0120 in place of the space.
std::optional<std::int32_t> BpeTokenizer::idOf(const std::string& token) const {
  auto it = vocab_.find(token);
  if (it == vocab_.end()) return std::nullopt;
  return it->second;
}

bool BpeTokenizer::isSpecial(std::int32_t id) const { return id >= 0 && std::size_t(id) < special_.size() && special_[std::size_t(id)]; }

std::string BpeTokenizer::bytesOf(std::int32_t id) const {
  return id >= 0 && std::size_t(id) < pieces_.size() ? pieces_[std::size_t(id)] : std::string();
}

// Starts from one symbol per byte and merges upwards. With "l o" at rank 0 and "lo w" at rank 1,
// "low" goes from l, o, w to lo, w and then to low, whose id is the result.
void BpeTokenizer::encodeWord(std::string_view word, std::vector<std::int32_t>& out) const {
  if (auto it = cache_.find(std::string(word)); it != cache_.end()) {
    out.insert(out.end(), it->second.begin(), it->second.end());
    return;
  }
  const auto& table = byteToUnicode();
  std::vector<std::string> symbols;
  for (char b : word) symbols.push_back(table[static_cast<unsigned char>(b)]);
  // The pair of the lowest rank is merged, again and again, until no pair has a rank.
  while (symbols.size() > 1) {
    std::int32_t best = INT32_MAX;
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
      auto it = mergeRank_.find(symbols[i] + " " + symbols[i + 1]);
      if (it != mergeRank_.end() && it->second < best) best = it->second, at = i;
    }
    if (best == INT32_MAX) break;
    const std::string left = symbols[at], right = symbols[at + 1];
    std::vector<std::string> merged;
    merged.reserve(symbols.size());
    // Every occurrence of the pair is merged in one pass from the left, without overlap: a, a, a
    // with the pair "a a" becomes aa, a.
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
        merged.push_back(left + right);
        ++i;
      } else {
        merged.push_back(std::move(symbols[i]));
      }
    }
    symbols = std::move(merged);
  }
  std::vector<std::int32_t> ids;
  for (const auto& s : symbols) {
    auto it = vocab_.find(s);
    if (it != vocab_.end()) {
      ids.push_back(it->second);
      continue;
    }
    // A symbol the vocabulary lacks (never in a complete byte-level vocabulary): byte by byte.
    for (std::size_t at = 0; at < s.size();) {
      auto [c, n] = nextChar(s, at);
      (void)c;
      // A character that has no entry of its own either adds no id.
      if (auto b = vocab_.find(s.substr(at, n)); b != vocab_.end()) ids.push_back(b->second);
      at += n;
    }
  }
  // Once the cache is full nothing is evicted; further new words are worked out each time, with
  // the same result.
  if (cache_.size() < 100000) cache_.emplace(std::string(word), ids);
  out.insert(out.end(), ids.begin(), ids.end());
}

void BpeTokenizer::encodeText(std::string_view text, std::vector<std::int32_t>& out) const {
  // Digits stand alone first when the tokenizer splits them; then the split into words.
  std::vector<std::string_view> parts;
  // Each part is split into words on its own, so a space before a digit cannot join it: "in 2024"
  // gives the parts "in ", "2", "0", "2", "4", and the first becomes the words "in" and " ".
  if (splitDigits_) {
    std::size_t from = 0;
    for (std::size_t at = 0; at < text.size();) {
      auto [c, n] = nextChar(text, at);
      if (isNumber(c)) {
        if (at > from) parts.push_back(text.substr(from, at - from));
        parts.push_back(text.substr(at, n));
        from = at + n;
      }
      at += n;
    }
    if (from < text.size()) parts.push_back(text.substr(from));
  } else {
    parts.push_back(text);
  }
  std::vector<std::string_view> words;
  for (auto part : parts) {
    words.clear();
    splitWords(part, words);
    for (auto w : words) encodeWord(w, out);
  }
}

std::vector<std::int32_t> BpeTokenizer::encode(std::string_view text) const {
  std::vector<std::int32_t> out;
  encodeText(text, out);
  return out;
}

std::vector<std::int32_t> BpeTokenizer::encodeWithSpecialTokens(std::string_view text) const {
  std::vector<std::int32_t> out;
  std::size_t from = 0;
  for (std::size_t at = 0; at < text.size();) {
    bool matched = false;
    for (const auto& [spelling, id] : added_) {
      // Near the end of the text compare() sees only the bytes that are left, so a spelling that
      // is cut short does not match.
      if (text.compare(at, spelling.size(), spelling) == 0) {
        // The text before the token is encoded first to keep the ids in order. No merge reaches
        // across the token, as the text on each side is encoded separately.
        if (at > from) encodeText(text.substr(from, at - from), out);
        out.push_back(id);
        at += spelling.size();
        from = at;
        matched = true;
        break;
      }
    }
    if (!matched) ++at;
  }
  if (from < text.size()) encodeText(text.substr(from), out);
  return out;
}

std::string BpeTokenizer::decode(const std::vector<std::int32_t>& ids, bool skipSpecial) const {
  std::string out;
  for (auto id : ids)
    if (!(skipSpecial && isSpecial(id))) out += bytesOf(id);
  return out;
}

std::string StreamingDecoder::add(std::int32_t id) {
  // Returns before touching pending_, so an unfinished character waits across a skipped token.
  if (skipSpecial_ && tokenizer_.isSpecial(id)) return {};
  pending_ += tokenizer_.bytesOf(id);
  // Everything up to the last character, and that one too when it is complete.
  std::size_t cut = pending_.size();
  for (std::size_t back = 1; back <= std::min<std::size_t>(4, pending_.size()); ++back) {
    const auto b = static_cast<unsigned char>(pending_[pending_.size() - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    // Holds back the last character when its lead byte promises more bytes than have come. For C3
    // A9 in two tokens, the first call finds length 2 against 1 byte and returns nothing; the
    // second finds 2 against 2 and returns both. At most three bytes ever wait, and stray
    // continuation bytes with no lead among the last four go out as they are.
    if (b >= 0xC0 && sequenceLength(b) > back) cut = pending_.size() - back;
    break;
  }
  std::string ready = pending_.substr(0, cut);
  pending_.erase(0, cut);
  return ready;
}

std::string StreamingDecoder::finish() {
  std::string rest;
  // The swap leaves pending_ empty, so the decoder can take another reply afterwards.
  rest.swap(pending_);
  return rest;
}

ChatTemplate ChatTemplate::load(const fs::path& folder) {
  const fs::path file = folder / "tokenizer_config.json";
  const json j = readJsonFile(file, false);
  ChatTemplate chat;
  // Without the file or the entry, the default markers stand and there is no default system turn.
  if (!j.contains("chat_template")) return chat;
  if (!j["chat_template"].is_string()) throw ModelFileError(file.string() + ": its chat_template is not one template");
  const std::string text = j["chat_template"].get<std::string>();
  if (text.find(chat.turnStart) == std::string::npos || text.find(chat.turnEnd) == std::string::npos)
    throw ModelFileError(file.string() + ": its chat template is not of the <|im_start|> role … <|im_end|> form");
  // The default system turn, where the template gives one: "<|im_start|>system\n…<|im_end|>".
  const std::string opening = chat.turnStart + "system\n";
  if (auto at = text.find(opening); at != std::string::npos) {
    const auto from = at + opening.size();
    if (auto end = text.find(chat.turnEnd, from); end != std::string::npos) {
      const std::string system = text.substr(from, end - from);
      // A system turn the template spells itself, not one it takes from the conversation.
      if (system.find("{{") == std::string::npos && system.find('\'') == std::string::npos) chat.defaultSystem = system;
    }
  }
  return chat;
}

// Has to stay in step with encode() below: the same default system turn, newlines and opening of
// the assistant's turn.
std::string ChatTemplate::render(const std::vector<ChatMessage>& turns) const {
  std::string out;
  if (!defaultSystem.empty() && (turns.empty() || turns.front().role != "system"))
    out += turnStart + "system\n" + defaultSystem + turnEnd + "\n";
  for (const auto& t : turns) out += turnStart + t.role + "\n" + t.content + turnEnd + "\n";
  return out + turnStart + "assistant\n";
}

// A single user turn "Hi" with no default system turn gives the start id, the ids of "user\nHi",
// the end id, the ids of "\n", the start id again and the ids of "assistant\n".
std::vector<std::int32_t> ChatTemplate::encode(const BpeTokenizer& tokenizer, const std::vector<ChatMessage>& turns) const {
  const auto start = tokenizer.idOf(turnStart), end = tokenizer.idOf(turnEnd);
  // load() reads the template without seeing the tokenizer, so a tokenizer that lacks the markers
  // is first noticed here.
  if (!start || !end) throw ModelFileError("the tokenizer has no " + turnStart + " and " + turnEnd + " tokens");
  std::vector<std::int32_t> out;
  auto turn = [&](const std::string& role, const std::string& content) {
    out.push_back(*start);
    auto body = tokenizer.encode(role + "\n" + content);
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(*end);
    auto newline = tokenizer.encode("\n");
    out.insert(out.end(), newline.begin(), newline.end());
  };
  // Only the first turn is looked at: a system turn further on does not keep the default from
  // being put in front.
  if (!defaultSystem.empty() && (turns.empty() || turns.front().role != "system")) turn("system", defaultSystem);
  for (const auto& t : turns) turn(t.role, t.content);
  out.push_back(*start);
  auto prompt = tokenizer.encode("assistant\n");
  out.insert(out.end(), prompt.begin(), prompt.end());
  return out;
}

std::vector<std::int32_t> endOfTurnTokens(const fs::path& folder, const BpeTokenizer& tokenizer, const ChatTemplate& chat) {
  std::vector<std::int32_t> out;
  auto add = [&](std::int32_t id) {
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  };
  // A marker the tokenizer lacks is passed over here, and the result is empty when no source names
  // a token.
  if (auto id = tokenizer.idOf(chat.turnEnd)) add(*id);
  const json config = readJsonFile(folder / "tokenizer_config.json", false);
  if (config.value("eos_token", json()).is_string())
    if (auto id = tokenizer.idOf(config["eos_token"].get<std::string>())) add(*id);
  json generation = readJsonFile(folder / "generation_config.json", false);
  // config.json is a fallback, not an addition: it is read only when generation_config.json is
  // absent or has no eos_token_id.
  if (!generation.contains("eos_token_id")) generation = readJsonFile(folder / "config.json", false);
  // The entry may be one id or a list of ids; each is added once and is not compared with the
  // vocabulary.
  const json eos = generation.value("eos_token_id", json());
  if (eos.is_number_integer()) add(eos.get<std::int32_t>());
  if (eos.is_array())
    for (const auto& e : eos)
      if (e.is_number_integer()) add(e.get<std::int32_t>());
  return out;
}

}  // namespace tess::backend::neural
