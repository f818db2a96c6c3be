#include "extractive.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <unordered_set>

namespace tess::backend::extractive {

using nlohmann::json;

namespace {

constexpr std::size_t kLongSentence = 28;  // words; longer segments are cut in two

std::string trim(const std::string& s) {
  auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  auto b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

std::string capitalised(std::string s) {
  s = trim(s);
  if (!s.empty()) s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// Weekdays and months are names; "march" and "may" only before a day ("march third").
bool isCalendarName(const std::string& word, const std::string& next) {
  if (!isDateWord(word) || word == "today" || word == "tomorrow" || word == "tonight" || word == "yesterday" ||
      word == "weekend" || word == "week" || word == "month" || word == "year" || word == "quarter")
    return false;
  return (word != "march" && word != "may") || isNumberWord(next);
}

// A sentence as shown: capitalised, the pronoun "i", weekdays and months upper case, a final full stop.
std::string asSentence(const std::string& raw) {
  std::string s = trim(raw);
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find(' ', i);
    if (j == std::string::npos) j = s.size();
    std::string w = s.substr(i, j - i);
    std::size_t k = s.find(' ', j + 1);
    const std::string next = j < s.size() ? s.substr(j + 1, (k == std::string::npos ? s.size() : k) - j - 1) : "";
    std::string bare = w;  // "monday," names the day as well
    while (!bare.empty() && std::string(",;:.!?").find(bare.back()) != std::string::npos) bare.pop_back();
    if (bare == "i" || w.rfind("i'", 0) == 0 || isCalendarName(bare, next))
      w[0] = char(std::toupper(static_cast<unsigned char>(w[0])));
    if (!out.empty()) out += ' ';
    out += w;
    i = j + 1;
  }
  out = capitalised(out);
  while (!out.empty() && std::string(",;:-").find(out.back()) != std::string::npos) out.pop_back();
  out = trim(out);
  if (!out.empty() && std::string(".!?").find(out.back()) == std::string::npos) out += '.';
  return out;
}

std::vector<std::string> splitWords(const std::string& s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    std::size_t j = s.find(' ', i);
    if (j == std::string::npos) j = s.size();
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string joinWords(const std::vector<std::string>& w, std::size_t a, std::size_t b) {
  std::string out;
  for (std::size_t i = a; i < b && i < w.size(); ++i) out += (out.empty() ? "" : " ") + w[i];
  return out;
}

// Words that name something: not stop words or fillers, not bare numbers, at least three letters.
bool isContentWord(const std::string& w) { return w.size() > 2 && !isStopWord(w) && !isNumberWord(w); }

std::set<std::string> contentWords(const std::string& text) {
  std::set<std::string> out;
  for (auto& w : words(text))
    if (isContentWord(w)) out.insert(w);
  return out;
}

// A word that names something in a key phrase: a content word, or a weekday or month.
bool namesSomething(const std::vector<std::string>& ws, std::size_t i) {
  return isContentWord(ws[i]) || isCalendarName(ws[i], i + 1 < ws.size() ? ws[i + 1] : "");
}
// A word that may stand in a key phrase: one that names something or a spoken number ("twelve
// thousand dollars", "march third").
bool isPhraseWord(const std::vector<std::string>& ws, std::size_t i) { return namesSomething(ws, i) || isNumberWord(ws[i]); }

// A word used as a verb, told by the words around it: one that takes a determiner or an object
// pronoun ("book the venue", "renew my passport"); one after "to", a modal, "not" or a subject
// pronoun that goes on into a phrase ("to add paid search", "we book the room"); and a past form
// after a noun ("the assembly abolished feudal privileges"). A name is never one.
bool verbAt(const std::vector<std::string>& ws, std::size_t i, const std::map<std::string, std::string>& spellings) {
  static const std::unordered_set<std::string> objects{"the", "a", "an", "my", "our", "your", "their", "his", "her",
                                                       "its", "this", "these", "those", "me", "him", "them", "us"};
  static const std::unordered_set<std::string> nounLeads{"the", "a", "an", "my", "our", "your", "their", "his", "her",
                                                         "its", "this", "that", "these", "those", "of", "is", "are", "was", "were", "be", "been", "being", "has",
                                                         "have", "had", "very", "more", "most", "new", "old"};
  static const std::unordered_set<std::string> verbLeads{"to", "will", "would", "should", "can", "could", "must",
                                                         "shall", "might", "not", "don't", "please", "let's", "i",
                                                         "we", "you", "they", "he", "she", "it"};
  static const std::unordered_set<std::string> subjects{"i", "we", "you", "they", "he", "she", "it"};
  const std::string& w = ws[i];
  if (!isContentWord(w) || spellings.count(w)) return false;
  const std::string prev = i > 0 ? ws[i - 1] : "";
  const std::string next = i + 1 < ws.size() ? ws[i + 1] : "";
  const bool nextNames = !next.empty() && (isContentWord(next) || isNumberWord(next));
  if (objects.count(next) && !nounLeads.count(prev)) return true;
  if (subjects.count(prev)) return true;  // "it expires", "we book"
  if (verbLeads.count(prev) && (nextNames || objects.count(next))) return true;
  const bool pastForm = w.size() > 4 && w.compare(w.size() - 2, 2, "ed") == 0 && w.compare(w.size() - 3, 3, "eed") != 0;
  return pastForm && i > 0 && isContentWord(prev) && !nounLeads.count(prev) && (nextNames || objects.count(next));
}

// The words of a text with their shown spelling (punctuation dropped) beside the lower-case form.
struct Token {
  std::string shown;
  std::string lower;
  bool afterMark = false;  // a comma, colon, semicolon, bracket or quote stands between it and the word before
};
std::vector<Token> tokens(const std::string& text) {
  std::vector<Token> out;
  Token cur;
  bool mark = false;
  auto flush = [&] {
    while (!cur.lower.empty() && cur.lower.back() == '\'') cur.lower.pop_back(), cur.shown.pop_back();
    if (!cur.lower.empty()) {
      cur.afterMark = mark && !out.empty();
      out.push_back(cur);
      mark = false;
    }
    cur = {};
  };
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || (c == '\'' && !cur.lower.empty()) || u >= 0x80) {
      cur.shown += c;
      cur.lower += char(std::tolower(u));
    } else {
      flush();
      if (std::string(",;:()[]\"!?.").find(c) != std::string::npos) mark = true;
    }
  }
  flush();
  return out;
}

// A key phrase: up to three phrase words in a row, with at least one content word.
struct KeyPhrase {
  std::vector<std::string> words;  // lower case
  double score = 0;
  std::size_t first = 0;  // index of the first sentence holding it
  std::size_t count = 0;
};

std::string joined(const std::vector<std::string>& w) {
  std::string out;
  for (const auto& x : w) out += (out.empty() ? "" : " ") + x;
  return out;
}

// The spelling a word is shown with inside sentences (names and months keep their capitals).
std::map<std::string, std::string> shownSpellings(const std::vector<Sentence>& sentences) {
  std::map<std::string, std::string> out;
  for (const auto& s : sentences) {
    const auto ts = tokens(s.text);
    for (std::size_t i = 1; i < ts.size(); ++i)
      if (ts[i].shown != ts[i].lower && ts[i].lower != "i") out.emplace(ts[i].lower, ts[i].shown);
  }
  return out;
}

std::string shown(const std::vector<std::string>& phrase, const std::map<std::string, std::string>& spellings) {
  std::vector<std::string> out;
  for (const auto& w : phrase) {
    auto it = spellings.find(w);
    out.push_back(it != spellings.end() ? it->second : w);
  }
  return joined(out);
}

// Key phrases of the text, best first, none inside another one ranked higher (`distinct`), or all of
// them.
std::vector<KeyPhrase> rankedPhrases(const std::vector<Sentence>& sentences, bool distinct = true) {
  const double n = double(sentences.size());
  std::map<std::string, double> seen, central;
  for (const auto& s : sentences)
    for (const auto& w : contentWords(s.text)) seen[w] += 1, central[w] += s.score * n;
  // A content word weighs how often it recurs and how central its sentences are; a number weighs a
  // little on its own, so that figures heard stay among the key phrases.
  auto weight = [&](const std::string& w) {
    auto it = seen.find(w);
    if (it != seen.end()) return it->second + central[w] / it->second;
    return isNumberWord(w) ? 1.0 : 0.0;
  };
  const auto spellings = shownSpellings(sentences);
  std::map<std::string, KeyPhrase> phrases;
  for (const auto& s : sentences) {
    const auto ts = tokens(s.text);
    std::vector<std::string> ws;
    for (const auto& t : ts) ws.push_back(t.lower);
    // Names (spelt with a capital inside a sentence) and dates stand apart from the words around
    // them: without punctuation, "send it friday remember" must not make "friday remember".
    auto apart = [&](std::size_t k) {
      return isCalendarName(ws[k], k + 1 < ws.size() ? ws[k + 1] : "") || spellings.count(ws[k]) > 0;
    };
    auto together = [&](std::size_t k) {  // whether word k may follow word k - 1 in one phrase
      if (ts[k].afterMark) return false;  // "Priya Shah, Tom Becker" names two people
      const bool a = apart(k - 1), b = apart(k);
      if (!a && !b) return true;
      if (isCalendarName(ws[k - 1], ws[k]) && isNumberWord(ws[k])) return true;  // "march third"
      return a && b && !isDateWord(ws[k - 1]) && !isDateWord(ws[k]);              // "johannes gutenberg"
    };
    auto phraseWord = [&](std::size_t k) { return isPhraseWord(ws, k) && !verbAt(ws, k, spellings); };
    std::size_t i = 0;
    while (i < ws.size()) {
      if (!phraseWord(i)) {
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      while (j < ws.size() && phraseWord(j) && together(j)) ++j;
      // A run ends on a word that names something, or on a day after its month ("march third").
      while (j > i && !namesSomething(ws, j - 1) && !(j - i >= 2 && isCalendarName(ws[j - 2], ws[j - 1]))) --j;
      std::vector<std::string> run(ws.begin() + long(i), ws.begin() + long(j));
      std::vector<bool> names;
      for (std::size_t k = i; k < j; ++k) names.push_back(namesSomething(ws, k));
      i = std::max(i + 1, j);
      // Longer runs lose their weaker end word until three remain.
      while (run.size() > 3) {
        if (weight(run.front()) < weight(run.back()) || !names.back()) run.erase(run.begin()), names.erase(names.begin());
        else run.pop_back(), names.pop_back();
      }
      if (std::find(names.begin(), names.end(), true) == names.end()) continue;
      double sum = 0;
      for (const auto& w : run) sum += weight(w);
      auto& p = phrases[joined(run)];
      if (p.count++ == 0) p.words = run, p.first = s.index;
      p.score = std::max(p.score, sum / std::sqrt(double(run.size())));
    }
  }
  std::vector<KeyPhrase> ranked;
  for (auto& [_, p] : phrases) {
    p.score += 0.5 * double(p.count - 1);
    ranked.push_back(p);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const KeyPhrase& a, const KeyPhrase& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.first < b.first;
  });
  if (!distinct) return ranked;
  // A phrase whose words all stand in a better one (or the other way round) adds nothing.
  std::vector<KeyPhrase> out;
  for (auto& p : ranked) {
    const bool overlaps = std::any_of(out.begin(), out.end(), [&](const KeyPhrase& q) {
      auto within = [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
        return std::all_of(a.begin(), a.end(), [&](const std::string& w) { return std::find(b.begin(), b.end(), w) != b.end(); });
      };
      return within(p.words, q.words) || within(q.words, p.words);
    });
    if (!overlaps) out.push_back(std::move(p));
  }
  return out;
}


std::size_t sentenceCount(const std::string& length, std::size_t available) {
  // Longer transcripts get proportionally more.
  auto want = [&](std::size_t base, std::size_t share) { return std::max(base, available / share); };
  // On a short text each length still says more than the one below it: a short summary takes at
  // most a third of the sentences, a medium one at most two thirds, a long one the rest.
  const std::size_t shortCount = std::min({want(3, 12), (available + 2) / 3, available});
  if (length == "short") return shortCount;
  const std::size_t mediumCount =
      std::min(available, std::max(shortCount + 1, std::min(want(5, 6), (2 * available + 2) / 3)));
  if (length != "long") return mediumCount;
  return std::min(available, std::max(mediumCount + 1, want(10, 3)));
}

// A stable pseudo-random order (the same transcript gives the same quiz).
std::size_t mix(std::size_t a, std::size_t b) { return (a * 2654435761u + b * 40503u + 7) % 1000003; }

// Whether the text holds the phrase as whole words, in any case.
bool holdsPhrase(const std::string& text, const std::string& phrase) {
  const auto ws = words(text), ps = words(phrase);
  return !ps.empty() && std::search(ws.begin(), ws.end(), ps.begin(), ps.end()) != ws.end();
}

// Whether the term stands in the text only as part of a longer name ("Priya" in "Priya Shah",
// "King" in "King Louis"): blanked out, the rest of the name would give it away.
bool withinName(const std::string& text, const std::string& term, const std::map<std::string, std::string>& spellings) {
  const auto ts = tokens(text);
  const auto tw = words(term);
  auto name = [&](std::size_t k) {
    return !isStopWord(ts[k].lower) && (spellings.count(ts[k].lower) > 0 || (k > 0 && ts[k].shown != ts[k].lower));
  };
  bool found = false;
  for (std::size_t i = 0; i + tw.size() <= ts.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < tw.size() && same; ++k) same = ts[i + k].lower == tw[k];
    if (!same) continue;
    found = true;
    const std::size_t end = i + tw.size();
    const bool before = i > 0 && !ts[i].afterMark && name(i - 1) && (name(i) || i == 1);
    const bool after = end < ts.size() && !ts[end].afterMark && name(end) && (name(end - 1) || i == 0);
    if (!before && !after) return false;
  }
  return found;
}

// What a key term is, for choosing distractors of its kind: 0 a figure, 1 a date, 2 a name, 3 a thing.
int termKind(const std::string& term, const std::map<std::string, std::string>& spellings) {
  const auto ws = words(term);
  if (std::any_of(ws.begin(), ws.end(), [](const std::string& w) { return isNumberWord(w); })) return 0;
  if (std::any_of(ws.begin(), ws.end(), [](const std::string& w) { return isDateWord(w); })) return 1;
  if (!ws.empty() && std::all_of(ws.begin(), ws.end(), [&](const std::string& w) { return spellings.count(w) > 0; })) return 2;
  return 3;
}

std::string hintFor(const std::string& term) {
  const std::size_t spaces = std::size_t(std::count(term.begin(), term.end(), ' '));
  if (spaces == 0) return "It starts with \"" + term.substr(0, 1) + "\" and has " + std::to_string(term.size()) + " letters.";
  return "It starts with \"" + term.substr(0, 1) + "\" and has " + std::to_string(spaces + 1) + " words.";
}

// Words written with a full stop that ends no sentence ("Dr. Lee", "e.g. this", "10 a.m.").
bool isAbbreviation(std::string word) {
  static const std::unordered_set<std::string> known{"mr", "mrs", "ms", "dr", "prof", "st", "vs", "etc", "e.g", "i.e",
                                                     "a.m", "p.m", "no", "approx", "inc", "ltd", "jr", "sr", "fig",
                                                     "cf", "eg", "ie", "mt", "dept", "est", "ca"};
  while (!word.empty() && !std::isalnum(static_cast<unsigned char>(word.front()))) word.erase(word.begin());
  for (char& c : word) c = char(std::tolower(static_cast<unsigned char>(c)));
  // A single letter is an initial ("J. Smith").
  return known.count(word) > 0 || (word.size() == 1 && std::isalpha(static_cast<unsigned char>(word[0])));
}

// A line of typed text that starts a list item: "- ", "* ", "+ ", "• ", "1. ", "2) " (and headings "# ").
std::size_t listMarkerLength(const std::string& line) {
  if (line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+' || line[0] == '#') &&
      (line[1] == ' ' || line[1] == '#'))
    return line.find_first_not_of("-*+# ", 0) == std::string::npos ? line.size() : line.find_first_not_of("-*+# ");
  if (line.rfind("\u2022", 0) == 0) return 3;
  std::size_t i = 0;
  while (i < line.size() && i < 3 && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
  if (i > 0 && i + 1 < line.size() && (line[i] == '.' || line[i] == ')') && line[i + 1] == ' ') return i + 2;
  return 0;
}

// A piece of text that reads as one sentence, the block of text it stands in (blocks are parted by
// blank lines: a document's pages, a note's paragraphs) and whether it is a heading.
struct Piece {
  std::string text;
  std::size_t block = 0;
  bool heading = false;
};

// Whether a line without its own end mark runs on into the next one, as a printed page, a poster or
// a PDF wraps its sentences: the next line starts in lower case where the text opens its sentences
// with a capital ("Tickets cost 12 euros for adults" / "and 7 euros for students."), or the line
// ends on a word no sentence ends on ("… the" / "Main entrance."). A heading, a list item and a
// line of a memo start their next line with a capital and stay apart; so does every line of a
// text that is all lower case.
bool runsOn(const std::string& unit, const std::string& line, const std::string& next) {
  static const std::unordered_set<std::string> joining{
      "a", "an", "the", "of", "to", "for", "and", "or", "but", "nor", "with", "on", "in", "at", "from", "by", "into",
      "as", "than", "is", "are", "was", "were", "will", "its", "their", "our", "your", "my", "his", "her", "this"};
  if (line.empty() || next.empty() || std::string(".!?:;").find(line.back()) != std::string::npos) return false;
  const auto lastWords = words(line);
  if (!lastWords.empty() && joining.count(lastWords.back()) > 0 && line.back() != ',') return true;
  const unsigned char first = static_cast<unsigned char>(unit.empty() ? line[0] : unit[0]);
  return std::islower(static_cast<unsigned char>(next[0])) && (std::isupper(first) || std::isdigit(first));
}

// The sentences of a transcript segment or of typed text, each on one line. A sentence ends at
// its own mark (a full stop followed by a space, not after an abbreviation or inside a figure
// such as "3.5"), at a blank line, before a list item, and after a short line (a heading, a line
// of a memo); a long line without a mark is a wrapped one and goes on on the next line, and so
// does a line that runs on into the next (see runsOn), even across the blank line a photo's reader
// may put between them. A short label ending in a colon ("Action items:") is a heading, not a
// sentence; in typed text of several lines, a short line of a few words without a mark before
// more text is a heading too ("History of the lighthouse"). `block` counts the blank lines passed
// before the text.
std::vector<Piece> sentencePieces(const std::string& text, std::size_t& block) {
  std::vector<std::string> lines;
  {
    std::string cur;
    for (char c : text) {
      if (c == '\n') lines.push_back(cur), cur.clear();
      else cur += (c == '\r' || c == '\t') ? ' ' : c;
    }
    lines.push_back(cur);
  }
  const bool typed = lines.size() > 1;
  // Units: the lines joined where one runs on into the next.
  struct Unit {
    std::string text;
    std::size_t block = 0, lines = 0;
    bool listed = false;
  };
  std::vector<Unit> units;
  Unit unit;
  std::string lastLine;  // the unit's last line, while the unit may still go on
  bool blank = false;
  auto endUnit = [&] {
    unit.text = trim(unit.text);
    if (!unit.text.empty()) units.push_back(unit);
    unit = {};
    lastLine.clear();
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = trim(lines[i]);
    if (line.empty()) {
      blank = true;
      continue;
    }
    const std::size_t marker = listMarkerLength(line);
    // An open unit goes on with this line when its last line was a long one wrapped without a
    // mark, or runs on into this one; a blank line ends it unless it runs on.
    const bool goesOn = !unit.text.empty() && marker == 0 &&
                        (runsOn(unit.text, lastLine, line) || (!blank && lastLine.size() >= 40));
    if (!goesOn) {
      endUnit();
      if (blank && !units.empty()) ++block;
    }
    blank = false;
    bool listed = false;
    if (marker > 0) {
      line = trim(line.substr(marker));
      listed = true;
      if (line.empty()) continue;
    }
    if (unit.text.empty()) unit.block = block, unit.listed = listed;
    unit.text += (unit.text.empty() ? "" : " ") + line;
    ++unit.lines;
    lastLine = line;
    if (std::string(".!?:;").find(line.back()) != std::string::npos) endUnit();
  }
  endUnit();
  if (!units.empty() && blank) ++block;  // the next segment starts a block of its own after a blank line
  std::vector<Piece> out;
  for (std::size_t k = 0; k < units.size(); ++k) {
    const auto& u = units[k].text;
    const bool heading = typed && !units[k].listed && units[k].lines == 1 && k + 1 < units.size() &&
                         std::string(".!?,;:").find(u.back()) == std::string::npos && splitWords(u).size() <= 6;
    std::string part;
    for (std::size_t i = 0; i < u.size(); ++i) {
      const char c = u[i];
      part += c;
      if (c != '.' && c != '!' && c != '?') continue;
      std::size_t j = i + 1;
      while (j < u.size() && (u[j] == '"' || u[j] == '\'' || u[j] == ')' || u[j] == '.' || u[j] == '!' || u[j] == '?'))
        part += u[j++];
      if (j < u.size() && u[j] != ' ') continue;  // "3.5", "e.g.," and the like
      if (c == '.') {
        const std::size_t space = part.find_last_of(' ', part.size() - 1);
        std::string last = part.substr(space == std::string::npos ? 0 : space + 1);
        while (!last.empty() && (last.back() == '.' || last.back() == '"' || last.back() == ')')) last.pop_back();
        if (isAbbreviation(last) && j < u.size()) continue;
      }
      out.push_back({trim(part), units[k].block, heading});
      part.clear();
      i = j - 1;
    }
    if (!trim(part).empty()) out.push_back({trim(part), units[k].block, heading});
  }
  // Headings: short labels ending in a colon.
  std::vector<Piece> kept;
  for (auto& p : out)
    if (!(p.text.back() == ':' && splitWords(p.text).size() <= 4)) kept.push_back(std::move(p));
  return kept;
}

// Profanities and insults: a recogniser guesses them from noise and mumbling, and none of them
// belongs in a note's title, summary or lists. "god damn it" goes whole.
bool isProfane(const std::string& w) {
  static const std::unordered_set<std::string> words{
      "damn", "damned", "dammit", "goddamn", "goddamned", "hell", "shit", "shitty", "bullshit", "fuck", "fucking",
      "fucked", "fucker", "motherfucker", "bitch", "bastard", "asshole", "arsehole", "crap", "crappy", "piss",
      "pissed", "cunt", "twat", "wanker", "bollocks", "bloody", "idiot", "idiots", "stupid", "moron", "morons",
      "dumbass", "retard", "retarded", "slut", "whore", "nazi", "nazis"};
  return words.count(w) > 0;
}

// The text without its profanities, and the words that lean on them ("god damn it", "the hell").
std::string withoutProfanities(const std::string& text) {
  const auto ws = splitWords(text);
  auto bare = [](std::string w) {
    w = lowerCase(w);
    while (!w.empty() && !std::isalnum(static_cast<unsigned char>(w.back()))) w.pop_back();
    while (!w.empty() && !std::isalnum(static_cast<unsigned char>(w.front()))) w.erase(w.begin());
    return w;
  };
  std::vector<bool> drop(ws.size(), false);
  bool any = false;
  for (std::size_t i = 0; i < ws.size(); ++i) {
    if (!isProfane(bare(ws[i]))) continue;
    any = true;
    drop[i] = true;
    if (i > 0 && (bare(ws[i - 1]) == "god" || bare(ws[i - 1]) == "the" || bare(ws[i - 1]) == "oh")) drop[i - 1] = true;
    if (i + 1 < ws.size() && (bare(ws[i + 1]) == "it" || bare(ws[i + 1]) == "you")) drop[i + 1] = true;
  }
  if (!any) return text;
  std::string out;
  for (std::size_t i = 0; i < ws.size(); ++i)
    if (!drop[i]) out += (out.empty() ? "" : " ") + ws[i];
  return out;
}

// Two sentences (three words at least) that share 80 % of their words, counted on the longer one:
// the second adds nothing to the first.
bool nearCopy(const std::set<std::string>& a, const std::set<std::string>& b) {
  if (a.size() < 3 || b.size() < 3) return false;
  std::size_t shared = 0;
  for (const auto& w : a) shared += b.count(w);
  return double(shared) >= 0.8 * double(std::max(a.size(), b.size()));
}

std::set<std::string> wordSet(const std::string& text) {
  const auto ws = words(text);
  return {ws.begin(), ws.end()};
}

// Where a long run of words is cut: after a comma or semicolon, or before a joining word ("and",
// "but", "so"), as near the usual length as there is one; else at the usual length.
std::size_t clauseCut(const std::vector<std::string>& w, std::size_t a) {
  static const std::unordered_set<std::string> joiners{"and", "but", "so", "then", "because", "which", "while",
                                                       "although", "or"};
  std::size_t best = a + kLongSentence, bestDistance = kLongSentence;
  for (std::size_t b = a + kLongSentence / 2; b <= a + kLongSentence * 3 / 2 && b < w.size(); ++b) {
    const std::string& before = w[b - 1];
    const bool clause = (!before.empty() && (before.back() == ',' || before.back() == ';')) ||
                        joiners.count(lowerCase(w[b])) > 0;
    const std::size_t distance = b > a + kLongSentence ? b - a - kLongSentence : a + kLongSentence - b;
    if (clause && distance < bestDistance) best = b, bestDistance = distance;
  }
  return best;
}

}  // namespace

std::string restoredSentence(const std::string& text) { return asSentence(text); }

std::vector<std::string> writtenWords(const std::string& text) {
  std::vector<std::string> out;
  for (auto& t : tokens(text)) out.push_back(std::move(t.shown));
  return out;
}

std::string lowerCase(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '\'' || u >= 0x80) {
      cur += char(std::tolower(u));
    } else if (!cur.empty()) {
      out.push_back(cur);
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

bool isStopWord(const std::string& word) {
  // Function words, pronouns, auxiliaries, everyday verbs and adverbs, and the fillers and
  // pleasantries of speech: none of them names what a conversation is about.
  static const std::unordered_set<std::string> stop{
      "a", "about", "above", "across", "actually", "after", "afternoon", "again", "against", "ago", "agree",
      "agreed", "ah", "alright", "all", "almost", "along", "already", "also", "although", "always", "am", "among",
      "an", "and", "another", "any", "anybody", "anyone", "anything", "anyway", "are", "around", "as", "ask",
      "asked", "at", "away", "awesome", "back", "bad", "be", "became", "because", "become", "been", "before",
      "behind", "being", "below", "best", "better", "between", "big", "bit", "both", "but", "by", "bye", "call",
      "called", "came", "can", "cannot", "certainly", "come", "comes", "coming", "could", "day", "days", "definitely",
      "did", "different", "do", "does", "doing", "done", "down", "during", "each", "early", "easy", "eh", "either",
      "else", "enough", "er", "especially", "etc", "even", "ever", "every", "everybody", "everyone", "everything",
      "exactly", "fact", "fairly", "far", "feel", "few", "fine", "for", "found", "from", "further", "gave", "get",
      "gets", "getting", "give", "given", "go", "goes", "going", "gone", "good", "got", "great", "guess", "guys",
      "had", "happy", "has", "have", "having", "he", "hear", "heard", "hello", "help", "her", "here", "hers", "herself", "hey", "hi",
      "high", "him", "himself", "his", "hm", "hmm", "hope", "how", "however", "huh", "i", "idea", "if", "important",
      "in", "indeed", "instead", "into", "is", "it", "its", "itself", "just", "keep", "kind", "kinda", "know",
      "known", "large", "last", "late", "later", "least", "less", "let", "lets", "like", "likely", "little", "long",
      "look", "looking", "lot", "lots", "lovely", "made", "mainly", "make", "makes", "making", "many", "matter", "may",
      "maybe", "me", "mean", "means", "meanwhile", "might", "mine", "minute", "more", "morning", "most", "mostly",
      "much", "must", "my", "myself", "nah", "near", "nearly", "need", "needs", "never", "new", "next", "nice", "no",
      "nobody", "none", "nor", "not", "nothing", "now", "of", "off", "often", "oh", "ok", "okay", "old", "on",
      "once", "only", "onto", "or", "other", "others", "otherwise", "ought", "our", "ours", "ourselves", "out",
      "over", "own", "part", "people", "perhaps", "place", "please", "point", "pretty", "probably", "put", "quite",
      "rather", "really", "right", "said", "same", "saw", "say", "saying", "says", "see", "seem", "seems", "seen",
      "several", "shall", "she", "should", "show", "since", "small", "so", "some", "somebody", "someone",
      "something", "sometimes", "somewhat", "soon", "sorry", "start", "still", "stuff", "such", "sure", "take",
      "taken", "talk", "tell", "than", "thank", "thanks", "that", "the", "their", "theirs", "them", "themselves",
      "then", "there", "therefore", "these", "they", "thing", "things", "think", "thinking", "this", "those",
      "though", "thought", "through", "thus", "time", "times", "to", "today", "together", "told", "too", "took",
      "totally", "toward", "towards", "true", "try", "trying", "uh", "uhm", "um", "umm", "under", "unless", "until",
      "up", "upon", "us", "use", "used", "using", "usually", "very", "via", "want", "wanted", "wants", "was", "way",
      "ways", "we", "welcome", "well", "went", "were", "what", "whatever", "when", "where", "whether", "which",
      "while", "who", "whole", "whom", "whose", "why", "will", "with", "within", "without", "wonderful", "work",
      "would", "wow", "yeah", "yep", "yes", "yet", "you", "your", "yours", "yourself", "yourselves",
      // relative days and spans: they date an action but name no topic
      "tonight", "tomorrow", "yesterday", "week", "weeks", "month", "months", "year", "years", "weekend",
      // verbs of doing that name no topic by themselves
      "answered", "breathe", "built", "captures", "copied", "cut", "decide", "decided", "discuss", "finish",
      "finished", "fits", "fix", "helped", "join", "joining", "lasts", "learn", "likes", "meet", "met", "opened",
      "prepare", "read", "released", "remember", "reserve", "send", "sent", "spend", "spent", "started", "starts",
      "turn", "uses"};
  if (word.size() < 2) return true;
  // Contractions ("aren't", "we'll") are function words; a possessive counts as its noun.
  if (const auto apostrophe = word.find('\''); apostrophe != std::string::npos) {
    if (word.size() > 2 && word.compare(word.size() - 2, 2, "'s") == 0 && apostrophe == word.size() - 2 &&
        word != "it's" && word != "that's" && word != "there's" && word != "what's" && word != "let's" &&
        word != "he's" && word != "she's" && word != "here's" && word != "who's" && word != "where's")
      return isStopWord(word.substr(0, word.size() - 2));
    return true;
  }
  return stop.count(word) > 0;
}

bool isNumberWord(const std::string& word) {
  static const std::unordered_set<std::string> numbers{
      "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve",
      "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty", "thirty",
      "forty", "fifty", "sixty", "seventy", "eighty", "ninety", "hundred", "thousand", "million", "billion",
      "first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth", "eleventh",
      "twelfth", "thirteenth", "fourteenth", "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth",
      "twentieth", "thirtieth", "percent", "half"};
  return numbers.count(word) > 0 || (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0])));
}

bool isDateWord(const std::string& word) {
  static const std::unordered_set<std::string> dates{
      "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday", "january", "february", "march",
      "april", "may", "june", "july", "august", "september", "october", "november", "december", "today",
      "tomorrow", "tonight", "yesterday", "weekend", "week", "month", "year", "quarter"};
  return dates.count(word) > 0;
}

std::vector<Sentence> rankSentences(const std::vector<std::string>& segments) { return rankSentences(segments, {}); }

std::vector<std::string> writtenSentences(const std::string& text) {
  std::size_t block = 0;
  std::vector<std::string> out;
  for (auto& p : sentencePieces(text, block)) out.push_back(std::move(p.text));
  return out;
}

std::vector<Sentence> rankSentences(const std::vector<std::string>& segments, const std::vector<SegmentSpeaker>& speakers) {
  std::vector<Sentence> all;
  // The words spelt with a capital inside a sentence somewhere: names.
  std::set<std::string> names;
  {
    std::size_t block = 0;
    for (const auto& seg : segments)
      for (const auto& p : sentencePieces(seg, block)) {
        const auto ts = tokens(p.text);
        for (std::size_t k = 1; k < ts.size(); ++k)
          if (ts[k].shown != ts[k].lower && ts[k].lower != "i") names.insert(ts[k].lower);
      }
  }
  std::size_t block = 0;
  for (std::size_t segment = 0; segment < segments.size(); ++segment) {
    const auto& seg = segments[segment];
    // Written text (a document's, a photo's, a typed note's) is punctuated; so is what a neural
    // recogniser hears, but a spoken segment has its speaker and no line breaks.
    const bool spoken = segment < speakers.size() && seg.find('\n') == std::string::npos;
    const bool written = !spoken && seg.find_first_of("\n.!?,;:") != std::string::npos;
    // A name said alone as a sentence of its own calls the one the next sentence is said to: a
    // recogniser that punctuates writes the pause after it as a full stop ("Oscar. Go and collect
    // the prizes."). It opens that sentence as its address ("Oscar, go and collect the prizes.").
    std::string address;
    std::size_t addressBlock = 0;
    const auto pieces = sentencePieces(seg, block);
    for (const auto& piece : pieces) {
      auto p = piece;
      if (!address.empty()) {
        std::string rest = trim(p.text);
        if (!rest.empty() && std::isupper(static_cast<unsigned char>(rest[0])) && !tokens(rest).empty() &&
            !names.count(tokens(rest)[0].lower))
          rest[0] = char(std::tolower(static_cast<unsigned char>(rest[0])));
        p.text = address + ", " + rest;
        p.block = addressBlock;
        address.clear();
      }
      if (const auto ts = tokens(p.text); !written && !p.heading && !ts.empty() && ts.size() <= 2 &&
                                          std::all_of(ts.begin(), ts.end(), [&](const Token& t) {
                                            return t.shown != t.lower && names.count(t.lower) && !isStopWord(t.lower) &&
                                                   !isNumberWord(t.lower) && !isDateWord(t.lower);
                                          })) {
        if (&piece != &pieces.back()) {
          for (const auto& t : ts) address += (address.empty() ? "" : " ") + t.shown;
          addressBlock = p.block;
          continue;
        }
      }
      auto w = splitWords(withoutProfanities(p.text));
      if (w.empty()) continue;
      for (std::size_t a = 0; a < w.size();) {
        // Keep a short tail with the piece before it; cut a long one at a clause where it has one.
        const std::size_t b = w.size() - a < kLongSentence * 3 / 2 ? w.size() : clauseCut(w, a);
        std::string text = asSentence(joinWords(w, a, b));
        if (words(text).size() >= 2) {
          Sentence s{text, 0, all.size()};
          s.section = p.block;
          s.segment = segment;
          s.heading = p.heading;
          s.written = written;
          if (segment < speakers.size()) s.speaker = speakers[segment].id, s.speakerName = speakers[segment].name;
          all.push_back(std::move(s));
        }
        a = b;
      }
    }
  }
  // A sentence that nearly repeats an earlier one adds nothing and is left out; one that recurs in
  // three blocks or more (a document's running header or footer, a line printed on every page) is
  // no block's own and is left out everywhere.
  std::vector<Sentence> out;
  {
    std::vector<std::set<std::string>> sets;
    for (const auto& s : all) sets.push_back(wordSet(s.text));
    std::vector<std::size_t> copyOf(all.size());
    for (std::size_t j = 0; j < all.size(); ++j) {
      copyOf[j] = j;
      for (std::size_t i = 0; i < j && copyOf[j] == j; ++i)
        if (copyOf[i] == i && nearCopy(sets[i], sets[j])) copyOf[j] = i;
    }
    std::map<std::size_t, std::set<std::size_t>> blocksOf;
    for (std::size_t j = 0; j < all.size(); ++j) blocksOf[copyOf[j]].insert(all[j].section);
    for (std::size_t j = 0; j < all.size(); ++j) {
      if (copyOf[j] != j || blocksOf[j].size() >= 3) continue;
      out.push_back(all[j]);
      out.back().index = out.size() - 1;
    }
  }
  const std::size_t n = out.size();
  if (n == 0) return out;
  std::vector<std::set<std::string>> bags(n);
  for (std::size_t i = 0; i < n; ++i) bags[i] = contentWords(out[i].text);
  std::vector<std::vector<double>> sim(n, std::vector<double>(n, 0));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      std::size_t common = 0;
      for (auto& w : bags[i]) common += bags[j].count(w);
      if (common == 0 || bags[i].size() < 1 || bags[j].size() < 1) continue;
      const double norm = std::log(double(bags[i].size()) + 1) + std::log(double(bags[j].size()) + 1);
      sim[i][j] = sim[j][i] = double(common) / norm;
    }
  std::vector<double> rowSum(n, 0), score(n, 1.0 / double(n));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) rowSum[i] += sim[i][j];
  const double d = 0.85;
  for (int iter = 0; iter < 40; ++iter) {
    std::vector<double> next(n, (1 - d) / double(n));
    for (std::size_t j = 0; j < n; ++j) {
      if (rowSum[j] == 0) {
        for (std::size_t i = 0; i < n; ++i) next[i] += d * score[j] / double(n);
        continue;
      }
      for (std::size_t i = 0; i < n; ++i)
        if (sim[j][i] > 0) next[i] += d * score[j] * sim[j][i] / rowSum[j];
    }
    score = next;
  }
  // Ties (and a transcript with no shared words) favour longer, earlier sentences a little. A
  // sentence with fewer than two content words (a greeting, "thanks, that is great") sinks; one
  // that gives a figure or a date rises a little, so that numbers heard reach the summary. The
  // opening sentence of a written text (a document's, a photo's, a typed note's) states what it is
  // about and rises a little more, so a closing line with a date ("meets again in September") does
  // not outrank it.
  std::size_t opening = n;
  for (std::size_t i = 0; i < n && opening == n; ++i)
    if (out[i].written && !out[i].heading && bags[i].size() >= 2) opening = i;
  for (std::size_t i = 0; i < n; ++i) {
    double s = score[i] + 1e-4 * std::min<double>(double(bags[i].size()), 10) - 1e-6 * double(i);
    const auto ws = words(out[i].text);
    const bool figure = std::any_of(ws.begin(), ws.end(), [](const std::string& w) {
      return (isNumberWord(w) && w != "one") || (isDateWord(w) && w != "may");
    });
    if (bags[i].size() < 2 || out[i].heading) s *= 0.2;
    else if (i == opening) s *= 1.2;
    else if (figure) s *= 1.15;
    out[i].score = s;
  }
  return out;
}

namespace {

// Words that open small talk: a greeting, thanks, a sign-off, asking after someone, or checking the
// line ("can you hear us", "are you there", "loud and clear").
const std::vector<std::vector<std::string>>& smallTalkCues() {
  static const std::vector<std::vector<std::string>> cues{
      {"hi"}, {"hello"}, {"hey"}, {"good", "morning"}, {"good", "afternoon"}, {"good", "evening"}, {"morning"}, {"evening"},
      {"welcome"}, {"thanks"}, {"thank", "you"}, {"cheers"}, {"bye"}, {"goodbye"}, {"see", "you"},
      {"nice", "to", "meet"}, {"nice", "to", "hear"}, {"good", "to", "see"}, {"great", "to", "see"}, {"take", "care"},
      {"talk", "soon"}, {"have", "a", "good"}, {"have", "a", "nice"}, {"have", "a", "great"}, {"how", "are", "you"},
      {"how", "was", "your"}, {"you", "too"}, {"can", "you", "hear"}, {"can", "you", "here"}, {"could", "you", "hear"},
      {"can", "hear", "you"}, {"can", "everyone", "hear"}, {"are", "you", "there"}, {"loud", "and", "clear"},
      // Spanish, German, French, Italian and Portuguese, as the recogniser writes them
      {"buenos", "días"}, {"buenas", "tardes"}, {"buenas", "noches"}, {"buenas"}, {"hola"}, {"gracias"},
      {"muchas", "gracias"}, {"adiós"}, {"hasta", "luego"}, {"hasta", "pronto"}, {"bienvenidos"}, {"bienvenidas"},
      {"guten", "morgen"}, {"guten", "tag"}, {"guten", "abend"}, {"hallo"}, {"danke"}, {"vielen", "dank"},
      {"tschüss"}, {"auf", "wiedersehen"}, {"willkommen"}, {"servus"}, {"moin"},
      {"bonjour"}, {"bonsoir"}, {"salut"}, {"merci"}, {"au", "revoir"}, {"bienvenue"}, {"à", "bientôt"},
      {"buongiorno"}, {"buonasera"}, {"ciao"}, {"salve"}, {"grazie"}, {"arrivederci"}, {"benvenuti"},
      {"bom", "dia"}, {"boa", "tarde"}, {"boa", "noite"}, {"olá"}, {"obrigado"}, {"obrigada"}, {"tchau"},
      {"até", "logo"}, {"bem", "vindos"}};
  return cues;
}

// The words of those greetings and thanks in other languages than English, and the "everyone" said
// with them ("Buenos días a todos", "Guten Morgen zusammen"): none names a topic.
bool isForeignPleasantryWord(const std::string& w) {
  static const std::unordered_set<std::string> words{
      "buenos", "buenas", "días", "tardes", "noches", "hola", "gracias", "muchas", "adiós", "hasta", "luego",
      "pronto", "bienvenidos", "bienvenidas", "todos", "todas", "guten", "morgen", "abend", "hallo",
      "danke", "vielen", "dank", "schön", "tschüss", "wiedersehen", "willkommen", "servus", "moin", "alle",
      "zusammen", "bonjour", "bonsoir", "salut", "merci", "beaucoup", "revoir", "bienvenue", "bientôt", "tous",
      "buongiorno", "buonasera", "ciao", "grazie", "arrivederci", "benvenuti", "tutti", "bom", "boa", "dia",
      "noite", "olá", "obrigado", "obrigada", "muito", "tchau", "até", "vindos"};
  return words.count(w) > 0;
}

// Whether one of the cues stands at one of the first `within` words.
bool opensWithSmallTalk(const std::vector<std::string>& ws, std::size_t within) {
  for (std::size_t at = 0; at < std::min(within, ws.size()); ++at)
    for (const auto& cue : smallTalkCues())
      if (at + cue.size() <= ws.size() && std::equal(cue.begin(), cue.end(), ws.begin() + long(at))) return true;
  return false;
}

// Checking the line rather than asking for anything: hearing one another ("can you hear us on the
// line", "I can hear you both", misheard as "can you here us") or being there ("are you there").
bool checksTheLine(const std::vector<std::string>& ws) {
  for (std::size_t k = 0; k < ws.size(); ++k) {
    const bool hearing = ws[k] == "hear" || ws[k] == "here";
    const bool asked = k > 0 && (ws[k - 1] == "you" || ws[k - 1] == "can" || ws[k - 1] == "everyone");
    const bool whom = k + 1 == ws.size() || ws[k + 1] == "us" || ws[k + 1] == "me" || ws[k + 1] == "you" ||
                      ws[k + 1] == "everyone" || ws[k + 1] == "everybody";
    if (hearing && asked && whom) return true;
    if (ws[k] == "there" && k >= 2 && ws[k - 1] == "you" && (ws[k - 2] == "are" || ws[k - 2] == "you're")) return true;
  }
  return false;
}

}  // namespace

bool isPleasantry(const std::string& text) {
  static const std::unordered_set<std::string> small{"everyone", "everybody", "all", "both", "joining", "coming",
                                                     "meeting", "chat", "call", "useful", "productive", "time",
                                                     "today", "again", "soon", "then", "later", "much", "lot",
                                                     "line", "phone", "voice", "clear", "loud", "fine", "lovely",
                                                     "weather", "holiday", "weekend"};
  const auto ws = words(text);
  // The names it is said to count for nothing: a word spelt with a capital inside the sentence, no
  // weekday or month ("Thank you Emma, that was useful").
  std::set<std::string> names;
  const auto ts = tokens(text);
  for (std::size_t k = 1; k < ts.size(); ++k)
    if (ts[k].shown != ts[k].lower && ts[k].lower != "i" && !isDateWord(ts[k].lower)) names.insert(ts[k].lower);
  std::size_t content = 0, unnamed = 0;
  for (const auto& w : ws) {
    const bool something = isContentWord(w) && !small.count(w) && !isForeignPleasantryWord(w);
    content += something;
    unnamed += something && !names.count(w);
  }
  // A short line that names nearly nothing: "Agreed.", "That is good news.", "Yes Lisa."
  if (content < 2 && ws.size() <= 6) return true;
  const bool greets = opensWithSmallTalk(ws, 3) || checksTheLine(ws);
  // A greeting, thanks, sign-off or check of the line with at most the names it is said to and two
  // things besides ("Hello everyone, welcome Henry and Nora", "See you at the staff meeting on
  // Friday", "Victor, can you hear us on the line?").
  return greets && unnamed <= 2;
}

namespace {

// Whether a spoken line stands among the first `turns` or the last `turns` turns of the
// conversation. A turn is what one voice says before another speaks (a transcript segment where no
// speakers are known): a recogniser that punctuates hears one turn as several sentences, and may
// cut it into several segments ("I am very well. Thank you." / "We had a lovely sunny weekend.").
bool atTheEdge(const std::vector<Sentence>& sentences, const Sentence& s, std::size_t turns) {
  std::size_t turn = 0, own = 0;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const Sentence &a = sentences[i], *before = i > 0 ? &sentences[i - 1] : nullptr;
    if (before && (a.speaker.empty() || before->speaker.empty() ? a.segment != before->segment : a.speaker != before->speaker))
      ++turn;
    if (a.index == s.index) own = turn;
  }
  return own < turns || own + turns > turn;
}

// A short spoken line at a conversation's opening or close that is the names of its people and
// next to nothing else: a greeting or a goodbye whose cue words were misheard ("Bye Owen, bye
// Ruth" heard as "Owen thought Ruth").
bool namesAtTheEdge(const std::vector<Sentence>& sentences, std::size_t i,
                    const std::map<std::string, std::string>& spellings) {
  const Sentence& s = sentences[i];
  if (s.written || !atTheEdge(sentences, s, 2)) return false;
  const auto ws = words(s.text);
  if (ws.size() > 4) return false;
  std::size_t names = 0, other = 0;
  for (const auto& w : ws) {
    if (spellings.count(w) && !isDateWord(w)) ++names;
    else if (isContentWord(w)) ++other;
  }
  return names >= 2 && other <= 1;
}

// The phrases of small talk that need no greeting word: asking after someone and the answers ("how
// have you been", "I am well", "not bad"), the weather and the day ("lovely weather", "what a day"),
// the weekend, and taking leave ("take care", "enjoy your evening", "speak soon"). `loose`: a phrase
// the recogniser often mishears by one of its words but the last ("with a day" for "what a day"),
// still small talk so heard; not one whose words stand in other talk so ("want to see", "how are we").
struct ChatPhrase {
  std::vector<std::string> words;
  bool loose = false;
};
const std::vector<ChatPhrase>& chatPhrases() {
  static const std::vector<ChatPhrase> phrases{
      {{"how", "are", "you"}}, {{"how", "have", "you", "been"}, true}, {{"how", "are", "things"}},
      {{"how", "is", "it", "going"}, true}, {{"how's", "it", "going"}}, {{"how", "about", "you"}}, {{"and", "you"}},
      {{"how", "was", "your"}}, {{"i", "am", "well"}, true}, {{"i'm", "well"}}, {{"i", "am", "fine"}, true},
      {{"i'm", "fine"}}, {{"i", "am", "good"}}, {{"i'm", "good"}}, {{"very", "well"}}, {{"not", "bad"}},
      {{"pretty", "good"}}, {{"doing", "well"}}, {{"all", "good"}}, {{"can't", "complain"}}, {{"fine", "thanks"}},
      {{"good", "thanks"}}, {{"well", "thanks"}}, {{"thanks", "for", "asking"}, true}, {{"nice", "to", "see"}},
      {{"good", "to", "see"}}, {{"great", "to", "see"}}, {{"lovely", "to", "see"}}, {{"weather"}}, {{"sunny"}},
      {{"sunshine"}}, {{"raining"}}, {{"what", "a", "day"}, true}, {{"lovely", "day"}}, {{"beautiful", "day"}},
      {{"nice", "day"}}, {{"lovely", "morning"}}, {{"beautiful", "morning"}}, {{"so", "cold"}}, {{"very", "cold"}},
      {{"so", "warm"}}, {{"so", "hot"}}, {{"weekend"}}, {{"your", "holiday"}}, {{"your", "week"}}, {{"take", "care"}},
      {{"see", "you"}}, {{"speak", "soon"}}, {{"talk", "soon"}}, {{"catch", "you", "later"}, true},
      {{"enjoy", "your"}}, {{"enjoy", "the", "rest"}, true}, {{"have", "a", "good"}}, {{"have", "a", "nice"}},
      {{"have", "a", "great"}}, {{"have", "a", "lovely"}}, {{"say", "hello"}}, {{"all", "the", "best"}, true},
      {{"you", "too"}}, {{"bye"}}, {{"goodbye"}}};
  return phrases;
}

// Whether `phrase` stands at `at` of `ws`: word for word, or a loose one with one word other than
// its last misheard.
bool saysPhraseAt(const std::vector<std::string>& ws, std::size_t at, const ChatPhrase& phrase) {
  const auto& p = phrase.words;
  if (at + p.size() > ws.size()) return false;
  std::size_t misheard = 0;
  for (std::size_t k = 0; k < p.size(); ++k)
    if (ws[at + k] != p[k]) {
      if (!phrase.loose || k + 1 == p.size()) return false;
      ++misheard;
    }
  return misheard <= 1;
}

// Whether spoken words are small talk without a greeting word ("I am very well, we had a lovely
// sunny weekend", "Enjoy your evening, take care"): they hold such phrases and next to nothing else,
// a word or two misheard among them. One phrase leaves room for two other words, as a greeting
// does; two or more for three.
bool saysChat(const std::vector<std::string>& ws, const std::map<std::string, std::string>& spellings) {
  // Words small talk is made of around its phrases; they count as no other word.
  static const std::unordered_set<std::string> chat{
      "weather", "sunny", "sunshine", "sun", "rain", "raining", "rainy", "cold", "warm", "hot", "windy", "wet",
      "beautiful", "asking", "busy", "family", "evening", "afternoon", "holiday", "holidays", "rest", "care",
      "enjoy", "glad", "speak", "lucky", "complain", "today", "tonight", "weekend", "week"};
  std::size_t phrases = 0;
  for (std::size_t at = 0; at < ws.size(); ++at)
    for (const auto& p : chatPhrases())
      if (saysPhraseAt(ws, at, p)) {
        ++phrases;
        break;
      }
  if (phrases == 0) return false;
  std::size_t other = 0;
  for (const auto& w : ws)
    other += (isDateWord(w) && !chat.count(w)) || (isContentWord(w) && !chat.count(w) && !spellings.count(w));
  return other <= (phrases >= 2 ? 3u : 2u);
}

// A spoken line of small talk without a greeting word among the first three turns or the last
// three of a conversation, or before anything else was said than greetings and such small talk
// (three voices greet each other and ask after the weather in more turns than three).
bool chatAtTheEdge(const std::vector<Sentence>& sentences, std::size_t i,
                   const std::map<std::string, std::string>& spellings) {
  const Sentence& s = sentences[i];
  if (s.written || !saysChat(words(s.text), spellings)) return false;
  if (atTheEdge(sentences, s, 3)) return true;
  for (std::size_t k = 0; k < i; ++k)
    if (sentences[k].written || !(isPleasantry(sentences[k].text) || saysChat(words(sentences[k].text), spellings)))
      return false;
  return true;
}

// A greeting, thanks or sign-off, also one whose cue words were misheard or that has none ("I am
// well, lovely weather"). `s` is one of `sentences` (its index is its place there).
bool smallTalkLine(const std::vector<Sentence>& sentences, const Sentence& s,
                   const std::map<std::string, std::string>& spellings) {
  return isPleasantry(s.text) || namesAtTheEdge(sentences, s.index, spellings) ||
         chatAtTheEdge(sentences, s.index, spellings);
}

// Whether a line opens with a yes ("Okay, I will order the boxes tomorrow").
bool opensWithYes(const std::string& text) {
  static const std::unordered_set<std::string> yes{"yes", "yeah", "okay", "ok", "sure", "alright", "right", "fine"};
  const auto ws = words(text);
  return !ws.empty() && yes.count(ws[0]) > 0;
}

// The sentences an overview, key notes or summary may draw on: no greeting, thanks or sign-off
// (all of them when the text holds nothing else).
std::vector<Sentence> substantive(const std::vector<Sentence>& sentences) {
  const auto spellings = shownSpellings(sentences);
  std::vector<Sentence> out;
  for (const auto& s : sentences)
    if (!smallTalkLine(sentences, s, spellings)) out.push_back(s);
  return out.empty() ? sentences : out;
}

// Whether a line says what an earlier one says: two thirds of the content words of the shorter one
// (two at least) stand in the other.
bool saysAgain(const std::string& line, const std::vector<std::string>& earlier) {
  const auto a = contentWords(line);
  return std::any_of(earlier.begin(), earlier.end(), [&](const std::string& e) {
    const auto b = contentWords(e);
    const std::size_t fewer = std::min(a.size(), b.size());
    if (fewer < 2) return lowerCase(e) == lowerCase(line);
    std::size_t shared = 0;
    for (const auto& w : a) shared += b.count(w);
    return 3 * shared >= 2 * fewer;
  });
}

}  // namespace

std::vector<Sentence> topSentences(const std::vector<Sentence>& sentences, std::size_t count) {
  std::vector<Sentence> sorted = sentences;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Sentence& a, const Sentence& b) { return a.score > b.score; });
  if (sorted.size() > count) sorted.resize(count);
  std::sort(sorted.begin(), sorted.end(), [](const Sentence& a, const Sentence& b) { return a.index < b.index; });
  return sorted;
}

std::vector<std::string> keyTerms(const std::vector<Sentence>& sentences, std::size_t count) {
  const auto spellings = shownSpellings(sentences);
  std::vector<std::string> out;
  for (const auto& p : rankedPhrases(sentences)) {
    if (out.size() >= count) break;
    out.push_back(shown(p.words, spellings));
  }
  return out;
}

// A word misread from print: letters and digits run together ("9roup", "l0ck"), not a figure
// with its ending ("15th", "2nd") or a name with a number ("iOS15" counts as one).
bool isMisread(const std::string& w) {
  const bool digits = std::any_of(w.begin(), w.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  const bool letters = std::any_of(w.begin(), w.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
  if (!digits || !letters) return false;
  std::size_t d = 0;
  while (d < w.size() && std::isdigit(static_cast<unsigned char>(w[d]))) ++d;
  const std::string ending = w.substr(d);
  return !(d > 0 && (ending == "st" || ending == "nd" || ending == "rd" || ending == "th" || ending == "s"));
}

namespace {

// The words of one language a title's phrase leaves at its edges, and the joining words and
// articles that join two of its phrases ("feria del libro" "de la" "escuela").
struct TitleWords {
  std::unordered_set<std::string> edges, joiners, articles;
  bool nounCapitals = false;  // every noun is spelt with a capital, not only names (German)
};

const TitleWords* titleWordsOf(const std::string& language) {
  static const std::map<std::string, TitleWords> languages{
      {"es",
       {{"a", "al", "de", "del", "el", "la", "las", "lo", "los", "un", "una", "unos", "unas", "y", "o", "en", "con",
         "por", "para", "sobre", "que", "qué", "hoy", "ya", "muy", "bien", "más", "también", "pero", "como", "este",
         "esta", "esto", "estos", "estas", "ese", "esa", "nuestro", "nuestra", "nuestros", "nuestras", "su", "sus",
         "es", "son", "está", "están", "hay", "ser", "estar", "tener", "tenemos", "tiene", "hablar", "hacer",
         "vamos", "va", "voy", "puede", "puedo", "podemos", "necesitamos", "quiero", "queremos", "yo", "nosotros",
         "todo", "todos", "todas"},
        {"de", "del", "para", "sobre", "con", "en"},
        {"el", "la", "los", "las", "un", "una", "nuestro", "nuestra", "nuestros", "nuestras"}}},
      {"de",
       {{"der", "die", "das", "den", "dem", "des", "ein", "eine", "einen", "einem", "einer", "und", "oder", "in",
         "im", "am", "an", "auf", "aus", "bei", "mit", "von", "vom", "zu", "zum", "zur", "für", "über", "heute",
         "jetzt", "noch", "auch", "sehr", "gut", "wir", "ich", "sie", "es", "er", "ist", "sind", "hat", "haben",
         "wird", "werden", "sprechen", "reden", "müssen", "brauchen", "wollen", "können", "machen", "unser",
         "unsere", "unseren", "unserem", "heute"},
        {"für", "über", "von", "vom", "mit", "in", "im", "zum", "zur", "auf"},
        {"der", "die", "das", "den", "dem", "des", "ein", "eine", "einen", "unser", "unsere", "unseren"},
        true}},
      {"fr",
       {{"le", "la", "les", "l", "un", "une", "des", "du", "de", "d", "et", "ou", "en", "au", "aux", "dans", "sur",
         "pour", "avec", "par", "que", "qui", "aujourd'hui", "hui", "aujourd", "nous", "je", "on", "il", "elle",
         "est", "sont", "a", "avons", "devons", "allons", "parler", "faire", "notre", "nos", "ce", "cette", "ces",
         "très", "bien", "aussi"},
        {"de", "du", "des", "pour", "sur", "avec", "en"},
        {"le", "la", "les", "l", "un", "une", "notre", "nos"}}},
      {"it",
       {{"il", "lo", "la", "i", "gli", "le", "l", "un", "una", "uno", "di", "del", "della", "dei", "delle", "e", "o",
         "a", "al", "alla", "in", "nel", "nella", "su", "per", "con", "da", "che", "oggi", "noi", "io", "è", "sono",
         "abbiamo", "dobbiamo", "parlare", "fare", "nostro", "nostra", "questo", "questa", "molto", "bene", "anche"},
        {"di", "del", "della", "dei", "delle", "per", "su", "con", "in"},
        {"il", "lo", "la", "i", "gli", "le", "l", "un", "una", "nostro", "nostra"}}},
      {"pt",
       {{"o", "a", "os", "as", "um", "uma", "de", "do", "da", "dos", "das", "e", "ou", "em", "no", "na", "nos",
         "nas", "com", "por", "para", "sobre", "que", "hoje", "nós", "eu", "é", "são", "temos", "vamos", "falar",
         "fazer", "precisamos", "nosso", "nossa", "este", "esta", "muito", "bem", "também"},
        {"de", "do", "da", "dos", "das", "para", "sobre", "com", "em"},
        {"o", "a", "os", "as", "um", "uma", "nosso", "nossa"}}},
  };
  std::string primary;
  for (char c : language) {
    if (c == '-' || c == '_') break;
    primary += char(std::tolower(static_cast<unsigned char>(c)));
  }
  const auto it = languages.find(primary);
  return it == languages.end() ? nullptr : &it->second;
}

}  // namespace

std::string title(const std::vector<Sentence>& sentences, const std::string& language) {
  const TitleWords* own = titleWordsOf(language);
  // A word of the title's language that names nothing by itself.
  auto functionWord = [&](const std::string& w) { return own && own->edges.count(w) > 0; };
  const auto spellings = shownSpellings(sentences);
  // The words known as names; where nouns are spelt with capitals, a capital tells no name.
  auto names = spellings;
  if (own && own->nounCapitals) names.clear();
  // Typed text that opens with a heading is titled by it ("Harbour Lighthouse Restoration Report").
  if (!sentences.empty() && sentences.front().heading) {
    std::string heading = sentences.front().text;
    while (!heading.empty() && std::string(".!?").find(heading.back()) != std::string::npos) heading.pop_back();
    const auto ws = words(heading);
    if (ws.size() <= 10 && std::none_of(ws.begin(), ws.end(), isMisread) &&
        std::any_of(ws.begin(), ws.end(), [](const std::string& w) { return isContentWord(w); }))
      return heading;
  }
  // A recogniser's words are certain only when heard again: a title's key phrase is made of words
  // said twice or more (typed and read text is certain throughout).
  std::map<std::string, std::size_t> heard;
  bool spoken = false;
  for (const auto& s : sentences) {
    spoken |= !s.written;
    for (const auto& w : extractive::words(s.text)) ++heard[w];
  }
  auto certain = [&](const std::string& w) { return !spoken || !isContentWord(w) || heard[w] >= 2; };
  // The title's phrases name a topic: not a name or a date alone, nor a misread word.
  auto topic = [&](const KeyPhrase& p) {
    return std::any_of(p.words.begin(), p.words.end(),
                       [&](const std::string& w) {
                         return isContentWord(w) && !functionWord(w) && !names.count(w) && !isDateWord(w);
                       }) &&
           std::none_of(p.words.begin(), p.words.end(), isMisread);
  };
  // A phrase without the function words of the text's language at its edges ("hoy tenemos").
  auto trimmed = [&](KeyPhrase p) {
    while (!p.words.empty() && functionWord(p.words.front())) p.words.erase(p.words.begin());
    while (!p.words.empty() && functionWord(p.words.back())) p.words.pop_back();
    return p;
  };
  std::vector<KeyPhrase> phrases, uncertain;
  for (auto& ranked : rankedPhrases(sentences))
    if (auto p = trimmed(std::move(ranked)); topic(p))
      (std::all_of(p.words.begin(), p.words.end(), certain) ? phrases : uncertain).push_back(std::move(p));
  if (phrases.empty()) phrases = std::move(uncertain);
  if (phrases.empty()) return "Untitled note";
  // Where a phrase stands in a sentence's words: the position after it, or 0.
  auto after = [](const std::vector<std::string>& ws, const std::vector<std::string>& phrase) -> std::size_t {
    const auto it = std::search(ws.begin(), ws.end(), phrase.begin(), phrase.end());
    return it == ws.end() ? 0 : std::size_t(it - ws.begin()) + phrase.size();
  };
  const KeyPhrase* top = &phrases.front();
  std::vector<KeyPhrase> all;  // every topic phrase, best first, those inside others too
  const Sentence* best = nullptr;
  std::size_t at = 0;
  // A conversation or a talk says what it is about in its opening statement, its first line that
  // is no small talk ("Let us plan the charity concert for the spring", "Today we look at
  // photosynthesis"), while its later lines go into the tasks and details ("Sure, I will print the
  // posters on Thursday"). The title is the best phrase of that line, with the phrase that line
  // joins to it. A subject is named once and its details many times, so its words need not be
  // heard again there.
  if (spoken) {
    const Sentence* opening = nullptr;
    for (const auto& s : sentences)
      if (!s.written && !s.heading && contentWords(s.text).size() >= 2 && !smallTalkLine(sentences, s, spellings)) {
        opening = &s;
        break;
      }
    const auto ws = opening ? extractive::words(opening->text) : std::vector<std::string>{};
    for (auto& ranked : rankedPhrases(sentences, false))
      if (auto p = trimmed(std::move(ranked)); topic(p)) all.push_back(std::move(p));
    for (const auto& p : all)
      if (const std::size_t end = after(ws, p.words); end > 0) {
        top = &p, best = opening, at = end;
        break;
      }
  }
  std::vector<std::string> words = top->words;
  // The phrase its best sentence joins to it: "budget" "for the" "spring campaign".
  std::unordered_set<std::string> joiners{"for", "of", "on", "about", "in", "with", "from", "at"};
  std::unordered_set<std::string> articles{"the", "a", "an", "our", "this", "that", "their", "your",
                                           "its", "these", "those", "my", "his", "her"};
  if (own) joiners.insert(own->joiners.begin(), own->joiners.end()), articles.insert(own->articles.begin(), own->articles.end());
  // A word that may open or close the title: one that names something, no function word of its language.
  auto edge = [&](const std::vector<std::string>& ws, std::size_t i) { return namesSomething(ws, i) && !functionWord(ws[i]); };
  if (!best)
    for (const auto& s : sentences)
      if (const std::size_t end = after(extractive::words(s.text), top->words); end > 0 && (!best || s.score > best->score))
        best = &s, at = end;
  // Where every noun is spelt with a capital, the phrases part a noun from the words before it, as
  // they part a name ("das neue" "Büro"): the title takes the noun that follows its phrase.
  std::size_t taken = 0;
  if (best && own && own->nounCapitals) {
    const auto ws = extractive::words(best->text);
    while (at < ws.size() && taken < 2 && isPhraseWord(ws, at) && !functionWord(ws[at]) && !joiners.count(ws[at]))
      words.push_back(ws[at++]), ++taken;
  }
  bool joined = false;
  if (best) {
    const auto ws = extractive::words(best->text);
    std::size_t k = at;
    if (k < ws.size() && joiners.count(ws[k])) {
      std::vector<std::string> tail{ws[k++]};
      if (k < ws.size() && articles.count(ws[k])) tail.push_back(ws[k++]);
      std::size_t end = k;
      while (end < ws.size() && end - k < 3 && isPhraseWord(ws, end) && !joiners.count(ws[end])) ++end;
      // It ends on a word that names something, or on the day of a month ("on June 20th").
      while (end > k && !edge(ws, end - 1) && !(end - k >= 2 && isCalendarName(ws[end - 2], ws[end - 1]))) --end;
      if (end > k) {
        tail.insert(tail.end(), ws.begin() + long(k), ws.begin() + long(end));
        words.insert(words.end(), tail.begin(), tail.end());
        joined = true;
      }
    }
  }
  if (!joined && best) {
    // Or the phrase it is joined to: "total budget" "for the new" "library website".
    const auto ws = extractive::words(best->text);
    const std::size_t begin = at - top->words.size() - taken;
    // Up to two words (an article, a word such as "new") may stand between the joining word and it.
    std::size_t k = begin;
    while (k > 0 && begin - k < 2 && !joiners.count(ws[k - 1]) && !verbAt(ws, k - 1, spellings) &&
           (articles.count(ws[k - 1]) || isStopWord(ws[k - 1]) || isContentWord(ws[k - 1])))
      --k;
    while (k < begin && !(k > 0 && joiners.count(ws[k - 1]))) ++k;
    const std::vector<std::string> middle(ws.begin() + long(k), ws.begin() + long(begin));
    if (k > 0 && joiners.count(ws[k - 1])) {
      const std::size_t joinAt = k - 1;
      std::size_t start = joinAt;
      while (start > 0 && joinAt - start < 3 && isPhraseWord(ws, start - 1) && !verbAt(ws, start - 1, spellings)) --start;
      while (start < joinAt && !edge(ws, start)) ++start;
      if (start < joinAt) {
        std::vector<std::string> head(ws.begin() + long(start), ws.begin() + long(joinAt) + 1);
        head.insert(head.end(), middle.begin(), middle.end());
        words.insert(words.begin(), head.begin(), head.end());
      }
    }
  }
  // No word twice ("Glacier valley glacier"): a repeated word goes with the part it ends.
  std::vector<std::string> once;
  for (const auto& w : words)
    if (std::find(once.begin(), once.end(), w) == once.end() || !isContentWord(w)) once.push_back(w);
  while (!once.empty() && !edge(once, once.size() - 1) &&
         !(once.size() >= 2 && isCalendarName(once[once.size() - 2], once.back())))
    once.pop_back();
  if (once.empty()) once = top->words;
  return capitalised(shown(once, spellings));
}

std::string summaryMarkdown(const std::vector<Sentence>& sentences, const std::string& length) {
  if (sentences.empty()) return {};
  // A heading names a part of the text; it is no line of its summary while there are sentences.
  std::vector<Sentence> candidates;
  for (const auto& s : substantive(sentences))
    if (!s.heading) candidates.push_back(s);
  if (candidates.empty()) candidates = substantive(sentences);
  auto picked = topSentences(candidates, sentenceCount(length, sentences.size()));
  const auto spellings = shownSpellings(sentences);
  auto has = [&](std::size_t index) {
    return std::any_of(picked.begin(), picked.end(), [&](const Sentence& p) { return p.index == index; });
  };
  // A short summary stays as short as it is; the longer ones say more than the one below them, so a
  // medium one leaves at least one sentence to the long one.
  const std::size_t most = length == "short"  ? picked.size()
                           : length == "long" ? sentences.size()
                                              : std::max(picked.size(), sentences.size() - 1);
  // A text of several blocks (a document's pages, a note's paragraphs) is summed up from each of
  // them: a block none of whose sentences was picked gives its best one, up to a dozen blocks.
  std::map<std::size_t, const Sentence*> bestOfBlock;
  for (const auto& s : sentences)
    if (!s.heading && !smallTalkLine(sentences, s, spellings) && (!bestOfBlock.count(s.section) || s.score > bestOfBlock[s.section]->score))
      bestOfBlock[s.section] = &s;
  if (bestOfBlock.size() > 1) {
    std::vector<const Sentence*> missing;
    for (const auto& [block, s] : bestOfBlock)
      if (std::none_of(picked.begin(), picked.end(), [&](const Sentence& p) { return p.section == block; })) missing.push_back(s);
    std::stable_sort(missing.begin(), missing.end(), [](const Sentence* a, const Sentence* b) { return a->score > b->score; });
    for (std::size_t i = 0; i < missing.size() && picked.size() < std::min<std::size_t>(12, most); ++i)
      picked.push_back(*missing[i]);
  }
  // Every action item is a key point.
  const auto tasks = actionItems(sentences);
  std::set<std::size_t> actionSentences;
  for (const auto& t : tasks) {
    actionSentences.insert(t.sentences.begin(), t.sentences.end());
    actionSentences.insert(t.sentence);
    if (!has(t.sentence) && t.sentence < sentences.size() && picked.size() < most) picked.push_back(sentences[t.sentence]);
  }
  // A task that opens with a yes ("Yes I will be the goal on Monday") answers the line another voice
  // said just before it: that line asked for it, however it was heard ("… bill maher billion but the
  // town hall for the evening"), and is a key point beside it, not an overview line.
  std::set<std::size_t> answered;
  for (const auto& t : tasks) {
    if (t.sentence == 0 || t.sentence >= sentences.size()) continue;
    const Sentence& yes = sentences[t.sentence];
    const Sentence& ask = sentences[t.sentence - 1];
    if (opensWithYes(yes.text) && !yes.speaker.empty() && !ask.speaker.empty() && ask.speaker != yes.speaker &&
        !actionSentences.count(ask.index) && !smallTalkLine(sentences, ask, spellings))
      answered.insert(ask.index);
  }
  for (const auto index : answered)
    if (!has(index) && picked.size() < most) picked.push_back(sentences[index]);
  std::sort(picked.begin(), picked.end(), [](const Sentence& a, const Sentence& b) { return a.index < b.index; });
  // The overview opens with the best sentences that are no action item; the rest are key points.
  const std::size_t leadCount = std::min<std::size_t>(picked.size(), length == "short" ? 1 : 2);
  std::vector<Sentence> lead, points;
  std::vector<Sentence> byScore;
  for (const auto& p : picked)
    if (!actionSentences.count(p.index) && !answered.count(p.index)) byScore.push_back(p);
  std::stable_sort(byScore.begin(), byScore.end(), [](const Sentence& a, const Sentence& b) { return a.score > b.score; });
  std::set<std::size_t> leading;
  for (std::size_t i = 0; i < byScore.size() && leading.size() < leadCount && leading.size() + 1 < picked.size(); ++i)
    leading.insert(byScore[i].index);
  if (leading.empty()) {
    // Nothing but action items picked: the overview takes the best other sentence of the text,
    // else the first action item.
    const Sentence* other = nullptr;
    for (const auto& s : sentences)
      if (!actionSentences.count(s.index) && !answered.count(s.index) && !s.heading && !smallTalkLine(sentences, s, spellings) &&
          (!other || s.score > other->score))
        other = &s;
    // One picked itself leads rather than being said again as a key point (a short summary of a
    // short text picks one sentence).
    if (other && has(other->index)) leading.insert(other->index);
    else if (other) lead.push_back(*other);
    else if (!picked.empty()) leading.insert(picked.front().index);
  }
  // The task's other lines (its acceptance, its recap) are said by the task itself; no line says
  // again what one before it said.
  std::set<std::size_t> taskHeads;
  for (const auto& t : tasks) taskHeads.insert(t.sentence);
  std::vector<std::string> said;
  for (const auto& p : picked) {
    if (actionSentences.count(p.index) && !taskHeads.count(p.index)) continue;
    if (!taskHeads.count(p.index) && saysAgain(p.text, said)) continue;
    said.push_back(p.text);
    (leading.count(p.index) ? lead : points).push_back(p);
  }
  std::string out = "## Overview\n\n";
  for (std::size_t i = 0; i < lead.size(); ++i) out += (i ? " " : "") + lead[i].text;
  out += "\n";
  if (!points.empty()) {
    out += "\n## Key points\n\n";
    for (const auto& p : points) out += "- " + p.text + "\n";
  }
  auto terms = keyTerms(sentences, length == "short" ? 3 : length == "long" ? 8 : 5);
  if (!terms.empty()) {
    out += "\n**Topics:** ";
    for (std::size_t i = 0; i < terms.size(); ++i) out += (i ? ", " : "") + terms[i];
    out += "\n";
  }
  return out;
}

std::string keynotesMarkdown(const std::vector<Sentence>& sentences) {
  if (sentences.empty()) return {};
  std::string out = "## Key notes\n\n";
  std::vector<std::string> said;
  for (const auto& s : topSentences(substantive(sentences), sentenceCount("medium", sentences.size()))) {
    if (saysAgain(s.text, said)) continue;
    said.push_back(s.text);
    out += "- " + s.text + "\n";
  }
  auto terms = keyTerms(sentences, 6);
  if (!terms.empty()) {
    out += "\n## Key terms\n\n";
    for (const auto& t : terms) out += "- **" + t + "**\n";
  }
  return out;
}

namespace {

// Verbs that open an instruction ("call the dentist tomorrow", "pick up the dry cleaning").
bool isActionVerb(const std::string& w) {
  static const std::unordered_set<std::string> verbs{
      "arrange", "ask", "book", "bring", "buy", "call", "cancel", "check", "clean", "collect", "complete", "confirm",
      "contact", "draft", "email", "file", "finalise", "finalize", "finish", "fix", "follow", "invite", "order",
      "organise", "organize", "pay", "phone", "pick", "plan", "post", "prepare", "print", "read", "register",
      "remind", "renew", "reply", "reserve", "return", "review", "schedule", "send", "set", "share", "sign",
      "submit", "test", "update", "upload", "write"};
  return verbs.count(w) > 0;
}

// A word of the sentence that names a person: spelt with a capital inside a sentence (here or
// elsewhere in the text), no stop word, weekday or month.
bool isNameToken(const std::vector<Token>& ts, std::size_t k, const std::map<std::string, std::string>& spellings) {
  const Token& t = ts[k];
  if (isStopWord(t.lower) || isDateWord(t.lower) || isNumberWord(t.lower)) return false;
  return spellings.count(t.lower) > 0 || (k > 0 && t.shown != t.lower);
}

// The owner named just before position `end` of the tokens (one or two name words), or "". In
// written text a capitalised word opening the sentence before a name is its first name ("Mark Ellis
// should order the glass").
std::string ownerBefore(const std::vector<Token>& ts, std::size_t end, const std::map<std::string, std::string>& spellings,
                        bool written = false) {
  std::size_t start = end;
  while (start > 0 && end - start < 2 && isNameToken(ts, start - 1, spellings) && (start == end || !ts[start].afterMark))
    --start;
  if (written && start == 1 && end - start == 1 && !ts[1].afterMark && ts[0].shown != ts[0].lower &&
      !isStopWord(ts[0].lower) && !isDateWord(ts[0].lower) && !isNumberWord(ts[0].lower))
    start = 0;
  std::string out;
  for (std::size_t k = start; k < end; ++k) out += (out.empty() ? "" : " ") + ts[k].shown;
  return capitalised(out);
}

// The date said before a task ("on Friday", "for next week") that the task itself leaves out.
std::string dateBefore(const std::vector<Token>& ts, const std::vector<std::string>& taskWords) {
  static const std::unordered_set<std::string> leads{"on", "by", "for", "before", "until", "next", "this", "every", "in"};
  for (std::size_t k = 0; k < ts.size(); ++k) {
    if (!isDateWord(ts[k].lower) || ts[k].lower == "may") continue;
    // A time gone by ("last year", "a week ago", "yesterday") is no day for the task.
    if ((k > 0 && ts[k - 1].lower == "last") || (k + 1 < ts.size() && ts[k + 1].lower == "ago") ||
        ts[k].lower == "yesterday")
      continue;
    if (std::find(taskWords.begin(), taskWords.end(), ts[k].lower) != taskWords.end()) return {};
    std::size_t start = k;
    while (start > 0 && k - start < 2 && leads.count(ts[start - 1].lower) && !ts[start].afterMark) --start;
    std::size_t end = k + 1;
    while (end < ts.size() && isNumberWord(ts[end].lower) && !ts[end].afterMark) ++end;
    std::string out;
    for (std::size_t i = start; i < end; ++i)
      out += (out.empty() ? "" : " ") +
             (isCalendarName(ts[i].lower, i + 1 < ts.size() ? ts[i + 1].lower : "") ? ts[i].shown : ts[i].lower);
    return out;
  }
  return {};
}

}  // namespace

namespace {

const std::unordered_set<std::string>& joiningWords() {
  static const std::unordered_set<std::string> words{"and", "or", "but", "then", "so", "because", "while", "with"};
  return words;
}

// Whether the words set a day for something to be done: "tomorrow", "tonight", "this afternoon",
// a weekday ("on Friday", "next Monday", "by Thursday"), "by" a month or date, "next week". A
// weekday of a routine ("every Tuesday", "the first Tuesday of the month") is none.
bool hasDeadline(const std::vector<Token>& ts, const std::map<std::string, std::string>& spellings) {
  static const std::unordered_set<std::string> weekdays{"monday", "tuesday", "wednesday", "thursday", "friday",
                                                        "saturday", "sunday"};
  for (std::size_t k = 0; k < ts.size(); ++k) {
    const std::string& w = ts[k].lower;
    const std::string prev = k > 0 ? ts[k - 1].lower : "", before = k > 1 ? ts[k - 2].lower : "";
    if (w == "tomorrow" || w == "tonight") return true;
    if ((w == "afternoon" || w == "evening") && prev == "this") return true;
    if (w == "week" && prev == "next") return true;
    if (weekdays.count(w) && prev != "every" && prev != "each" && before != "every" && !isNumberWord(prev) &&
        prev != "last")
      return true;
    if (prev == "by" && isDateWord(w) && w != "may") return true;
  }
  (void)spellings;
  return false;
}

// A word that opens a clause of its own: a subject pronoun, or a contraction holding one ("i'm",
// "it's", "we'll"). "you" and "it" are left out: they stand as objects too ("call you", "send it").
bool opensClause(const std::string& w) {
  static const std::unordered_set<std::string> subjects{
      "i", "we", "they", "he", "she", "i'm", "i've", "i'd", "i'll", "it's", "it'll", "they're", "they've", "they'll",
      "we're", "we've", "we'll", "you're", "you've", "you'll", "he's", "he'll", "she's", "she'll", "there's", "that's"};
  return subjects.count(w) > 0;
}

// Whether a task reads as a verb and its object. A verb other than one of doing followed by a
// clause of its own ("say i'm the ...") has no object, and a filler or an adverb of degree where the
// verb belongs ("like really website", heard after "to do") is none: both are misheard lines.
bool hasTaskShape(const std::vector<Token>& ts) {
  static const std::unordered_set<std::string> noVerb{"like", "really", "very", "quite", "too", "even", "well",
                                                      "yeah", "yes", "okay", "ok", "right", "um", "uh", "er"};
  if (ts.empty()) return true;
  if (noVerb.count(ts[0].lower)) return false;
  if (ts.size() >= 2 && !isActionVerb(ts[0].lower) && opensClause(ts[1].lower)) return false;
  return true;
}

// Whether spoken words string clauses together with nothing to join them ("... the online they
// are minute commute far he think it's an ethnic food ..."): a recogniser's guess at noise, not a
// sentence. Two clauses opening without a joining word, a relative word or a mark before them, or
// one in a long run of words, read as such.
bool runsOn(const std::vector<Token>& ts) {
  static const std::unordered_set<std::string> joins{
      "and", "or", "but", "so", "because", "while", "that", "which", "who", "when", "if", "where", "before",
      "after", "until", "as", "once", "since", "then", "than", "whether", "what", "how", "why", "unless",
      "though", "although", "whenever", "till"};
  std::size_t bare = 0;
  for (std::size_t k = 1; k < ts.size(); ++k)
    if (opensClause(ts[k].lower) && !ts[k].afterMark && !joins.count(ts[k - 1].lower)) ++bare;
  return bare >= 2 || (bare == 1 && ts.size() > 12);
}

// The pieces of the sentences that may each give a task: a sentence with two duties joined by
// "and" ("I will call her today and Peter will prepare the contract") gives two.
std::vector<Sentence> actionPieces(const std::vector<Sentence>& sentences, const std::map<std::string, std::string>& spellings) {
  static const std::unordered_set<std::string> dutyWords{"will", "should", "must", "needs", "need", "has", "have",
                                                         "can", "could", "i'll", "we'll", "you'll", "he'll", "she'll"};
  static const std::unordered_set<std::string> subjects{"i", "we", "you", "he", "she", "they"};
  std::vector<Sentence> out;
  for (const auto& s : sentences) {
    const auto ws = splitWords(s.text);
    std::size_t from = 0;
    for (std::size_t k = 1; k + 2 < ws.size(); ++k) {
      std::string w = lowerCase(ws[k]);
      // A request to someone by name in the middle of a line the recogniser ran together ("we need
      // to move the old books Ben can you pack the history books", "… Peter go to buy the food") or
      // joined with a comma ("The bake sale is on Saturday, Leo, could you collect the tins?"): the
      // request is a line of its own, and the day said before it is not its day.
      if (w != "and") {
        const auto next = tokens(joinWords(ws, k, std::min(ws.size(), k + 3)));
        const bool request = next.size() == 3 && isNameToken(next, 0, spellings) &&
                             ((next[1].lower == "can" || next[1].lower == "could") && next[2].lower == "you");
        const bool opensRequest = next.size() >= 2 && isNameToken(next, 0, spellings) && next[1].lower == "please";
        const auto four = tokens(joinWords(ws, k, std::min(ws.size(), k + 4)));
        const bool goesTo = four.size() == 4 && isNameToken(four, 0, spellings) && four[1].lower == "go" &&
                            (four[2].lower == "to" || four[2].lower == "and") && isActionVerb(four[3].lower);
        if (!s.written && (request || opensRequest || goesTo) && k - from >= 3 && !ws[k - 1].empty() &&
            std::string(".!?").find(ws[k - 1].back()) == std::string::npos) {
          Sentence part = s;
          part.text = asSentence(joinWords(ws, from, k));
          out.push_back(std::move(part));
          from = k;
        }
        continue;
      }
      const auto next = tokens(joinWords(ws, k + 1, std::min(ws.size(), k + 3)));
      if (next.size() < 2) continue;
      const bool subject = subjects.count(next[0].lower) || isNameToken(next, 0, spellings) || next[0].shown != next[0].lower;
      if (!subject || !(dutyWords.count(next[1].lower) || dutyWords.count(next[0].lower))) continue;
      if (k - from >= 3) {
        Sentence part = s;
        part.text = asSentence(joinWords(ws, from, k));
        out.push_back(std::move(part));
        from = k + 1;
      }
    }
    Sentence part = s;
    if (from > 0) part.text = asSentence(capitalised(joinWords(ws, from, ws.size())));
    out.push_back(std::move(part));
  }
  return out;
}

// A line that asks for or takes on a task, before the lines of one task are brought together.
struct TaskLine {
  std::string body;   // what is to be done, as said ("Send the revised budget to finance by Friday.")
  std::string owner;  // the name said with it, or ""
  std::string priority;
  std::size_t sentence = 0;
  bool firstPerson = false;  // the speaker takes it on ("I will send it on Thursday")
  bool addressed = false;    // asked of the one spoken to without a name ("can you send me the date")
  bool asked = false;        // a request to someone ("Owen, can you call…", "please send…")
  bool uncued = false;       // no request or duty was heard in it ("the figures by Friday")
  bool opensWithSo = false;  // "So Ben packs the books on Thursday…", "Great, so I order the seeds…"
  bool accepts = false;      // opens with a yes ("Okay, I will order the boxes tomorrow")
};

// The day a task is due, as said: "by Friday", "on March third", "next week", "this afternoon",
// "tomorrow"; "" when it names none. A day of a routine ("every Tuesday", "last Friday") is none.
std::string deadlineOf(const std::vector<Token>& ts) {
  static const std::unordered_set<std::string> leads{"by", "on", "before", "until", "next", "this"};
  static const std::unordered_set<std::string> spans{"week", "month", "weekend"};
  for (std::size_t k = 0; k < ts.size(); ++k) {
    const std::string& w = ts[k].lower;
    const std::string prev = k > 0 ? ts[k - 1].lower : "";
    const std::string next = k + 1 < ts.size() ? ts[k + 1].lower : "";
    const bool named = isCalendarName(w, next) || w == "today" || w == "tomorrow" || w == "tonight";
    const bool part = (w == "afternoon" || w == "evening" || w == "morning") && prev == "this";
    const bool span = spans.count(w) && (prev == "next" || prev == "this");
    if (!named && !part && !span) continue;
    if (prev == "every" || prev == "each" || prev == "last") continue;
    std::size_t start = k > 0 && leads.count(prev) ? k - 1 : k;
    std::size_t end = k + 1;
    while (end < ts.size() && end - k <= 2 && isNumberWord(ts[end].lower) && !ts[end].afterMark) ++end;
    std::string out;
    for (std::size_t i = start; i < end; ++i)
      out += (out.empty() ? "" : " ") +
             (isCalendarName(ts[i].lower, i + 1 < ts.size() ? ts[i + 1].lower : "") ? capitalised(ts[i].lower) : ts[i].lower);
    return out;
  }
  return {};
}

// The day words of a deadline ("friday" of "by Friday"), to tell two deadlines apart.
std::set<std::string> deadlineDays(const std::string& deadline) {
  std::set<std::string> out;
  for (const auto& w : words(deadline))
    if (w != "by" && w != "on" && w != "before" && w != "until") out.insert(w);
  return out;
}

// A verb's stem: "checks", "booked", "sending" and "send" each give the verb itself.
std::string verbStem(std::string w) {
  auto ends = [&](const char* e) {
    const std::size_t n = std::char_traits<char>::length(e);
    return w.size() > n + 2 && w.compare(w.size() - n, n, e) == 0;
  };
  if (ends("ing")) w.resize(w.size() - 3);
  else if (ends("ed")) w.resize(w.size() - 2);
  else if (ends("ches") || ends("shes") || ends("sses") || ends("xes")) w.resize(w.size() - 2);
  else if (ends("s") && !ends("ss")) w.resize(w.size() - 1);
  if (w.size() > 3 && w.back() == 'e') w.pop_back();
  return w;
}

std::string sameName(std::string a) { return lowerCase(std::move(a)); }

// The lines of one task brought together: the request, its acceptance and its recap.
struct TaskGroup {
  TaskLine head;
  std::string owner, deadline, verb;
  std::set<std::string> objects;  // the content words of what is done
  std::vector<std::size_t> sentences;
  std::size_t last = 0;
  std::string offered;  // another day the one who takes it on gave ("Sure, I will print the maps on Friday")
};

// The names the speakers of a conversation are called by. A name is said to the one spoken to
// when a greeting, thanks or sign-off opens the line and the name follows it ("Hello Daniel, thanks
// for calling back", "Good morning Laura", "Bye Mark"), or when it closes a short line that names no
// one else ("Morning, Maria", "And thanks, Grace": the recogniser often mishears the greeting word
// itself) and is not spoken of: no preposition before it and no one speaking of themselves ("I
// agree with Anna"). People address each other so at the opening of a turn and, taking leave, in
// the conversation's last line. The one spoken to is, between two speakers, the other one; among
// more, at a turn's opening, the speaker of the turn just before. A name given to two speakers, or
// two names to one, tells nothing.
std::map<std::string, std::string> namesByAddress(const std::vector<Sentence>& sentences,
                                                  const std::map<std::string, std::string>& spellings) {
  static const std::vector<std::vector<std::string>> cues{{"hi"}, {"hello"}, {"hey"}, {"good", "morning"},
                                                          {"good", "afternoon"}, {"good", "evening"}, {"morning"}, {"evening"},
                                                          {"thanks"}, {"thank", "you"}, {"bye"}, {"goodbye"}};
  static const std::set<std::string> self{"i", "i'm", "i've", "i'd", "i'll", "me", "my", "we", "we're", "we'll", "us", "our"};
  static const std::set<std::string> prepositions{"with", "to", "for", "about", "from", "of", "at", "by", "on", "in", "into", "than"};
  constexpr std::size_t kShortLine = 4;
  std::vector<std::string> speakers;
  for (const auto& s : sentences)
    if (!s.speaker.empty() && std::find(speakers.begin(), speakers.end(), s.speaker) == speakers.end())
      speakers.push_back(s.speaker);
  if (speakers.size() < 2) return {};
  // The name a line says to someone, or "".
  auto addressed = [&](const std::vector<Token>& ts) -> std::string {
    auto nameFrom = [&](std::size_t k) {
      std::string name = ts[k].shown;
      if (k + 1 < ts.size() && !ts[k + 1].afterMark && isNameToken(ts, k + 1, spellings)) name += " " + ts[k + 1].shown;
      return name;
    };
    // "i Nadia, I am well": a turn opening with "i" and a name is the recogniser's "hi".
    if (ts.size() > 2 && ts[0].lower == "i" && isNameToken(ts, 1, spellings)) return nameFrom(1);
    for (const auto& cue : cues) {
      if (ts.size() <= cue.size()) continue;
      bool opens = true;
      for (std::size_t k = 0; k < cue.size() && opens; ++k) opens = ts[k].lower == cue[k];
      if (opens && isNameToken(ts, cue.size(), spellings)) return nameFrom(cue.size());
    }
    if (ts.size() < 2 || ts.size() > kShortLine || !isNameToken(ts, ts.size() - 1, spellings)) return {};
    for (std::size_t k = 0; k + 1 < ts.size(); ++k)
      if (self.count(ts[k].lower) || isNameToken(ts, k, spellings)) return {};
    if (prepositions.count(ts[ts.size() - 2].lower)) return {};
    return ts.back().shown;
  };
  std::map<std::string, std::set<std::string>> called;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const Sentence& s = sentences[i];
    if (s.speaker.empty()) continue;
    // A turn's opening: the first sentence of a speaker's turn; the last line of all takes leave.
    const bool opening = i == 0 || sentences[i - 1].speaker != s.speaker;
    const bool leaving = i + 1 == sentences.size() && speakers.size() == 2;
    if (!opening && !leaving) continue;
    std::string spokenTo;
    if (speakers.size() == 2) spokenTo = s.speaker == speakers[0] ? speakers[1] : speakers[0];
    else if (i > 0 && opening) spokenTo = sentences[i - 1].speaker;
    if (spokenTo.empty()) continue;
    const std::string name = addressed(tokens(s.text));
    if (!name.empty()) called[spokenTo].insert(capitalised(name));
  }
  std::map<std::string, std::string> out;
  std::map<std::string, int> given;
  for (const auto& [speaker, names] : called)
    if (names.size() == 1) out[speaker] = *names.begin(), ++given[sameName(*names.begin())];
  for (auto it = out.begin(); it != out.end();) it = given[sameName(it->second)] > 1 ? out.erase(it) : std::next(it);
  return out;
}

// How a note shows a speaker no one has named: "Speaker 2" for "SPEAKER_01".
std::string speakerLabel(const std::string& id) {
  if (id.rfind("SPEAKER_", 0) != 0 || id.size() == 8 ||
      !std::all_of(id.begin() + 8, id.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return id;
  return "Speaker " + std::to_string(std::stoi(id.substr(8)) + 1);
}

// The lines of a task said apart brought together, by who does it, what is done and when: a line
// joins an earlier task of the last few sentences when it names no other owner and (1) the owners
// are the same name and it does the same (or, said in the first person, to the same thing), or (2) it does the same to the same
// thing, or (3) it is the speaker's answer ("I will ask them on Wednesday") of the same doing and
// names no other day, or (4) it is the same doing on the same day. A first-person line's owner is
// the speaker: the name the user gave them, else the name they are called by, else the name the
// request just before it addressed, said by another speaker and answered by no third one since
// (and every later first-person line of that speaker is theirs too), else the speaker's label
// ("Speaker 2") in a recording of several.
// A task whose owner is only a name said once, before a duty and never to anyone ("the Oliver will
// send it", a recogniser's guess), has none: a name owns a task where it was heard addressed.
std::vector<Task> groupedTasks(const std::vector<TaskLine>& lines, const std::vector<Sentence>& sentences,
                               const std::map<std::string, std::string>& spellings) {
  constexpr std::size_t kWindow = 6;  // sentences between a request and its recap
  std::map<std::string, std::string> nameOfSpeaker = namesByAddress(sentences, spellings);
  std::vector<TaskGroup> groups;
  auto speakerOf = [&](std::size_t sentence) -> const Sentence* {
    return sentence < sentences.size() ? &sentences[sentence] : nullptr;
  };
  // Between two speakers, the one spoken to is the other one.
  std::vector<std::string> speakers;
  std::map<std::string, std::string> givenName;
  for (const auto& s : sentences) {
    if (s.speaker.empty()) continue;
    if (std::find(speakers.begin(), speakers.end(), s.speaker) == speakers.end()) speakers.push_back(s.speaker);
    if (!s.speakerName.empty()) givenName[s.speaker] = s.speakerName;
  }
  auto nameOf = [&](const std::string& speaker) -> std::string {
    if (givenName.count(speaker)) return givenName[speaker];
    return nameOfSpeaker.count(speaker) ? nameOfSpeaker[speaker] : "";
  };
  // Two lines of the same doing: the same verb and a thing in common ("book the hall by Friday",
  // "I will book the hall on Friday").
  auto sameDoing = [](const TaskLine& a, const TaskLine& b) {
    const auto ta = tokens(a.body), tb = tokens(b.body);
    if (ta.empty() || tb.empty() || verbStem(ta.front().lower) != verbStem(tb.front().lower)) return false;
    std::set<std::string> things;
    for (std::size_t k = 1; k < ta.size(); ++k)
      if (isContentWord(ta[k].lower) && !isDateWord(ta[k].lower)) things.insert(verbStem(ta[k].lower));
    for (std::size_t k = 1; k < tb.size(); ++k)
      if (isContentWord(tb[k].lower) && !isDateWord(tb[k].lower) && things.count(verbStem(tb[k].lower))) return true;
    return false;
  };
  std::vector<TaskLine> resolved;
  for (const auto& line : lines) {
    TaskLine l = line;
    const Sentence* said = speakerOf(l.sentence);
    if (l.owner.empty() && l.addressed && said && speakers.size() == 2 && !said->speaker.empty())
      l.owner = nameOf(speakers[0] == said->speaker ? speakers[1] : speakers[0]);
    if (l.owner.empty() && l.firstPerson && said) {
      // Among three or more, a yes said straight after another voice's request to someone by name is
      // theirs: that tells who speaks better than a name said at a turn's opening.
      const TaskLine* before = resolved.empty() ? nullptr : &resolved.back();
      const Sentence* asker = before ? speakerOf(before->sentence) : nullptr;
      const bool yesToIt = l.accepts && speakers.size() > 2 && before && before->asked && !before->firstPerson &&
                           !before->owner.empty() && before->sentence + 1 == l.sentence && asker &&
                           !said->speaker.empty() && asker->speaker != said->speaker;
      if (!said->speakerName.empty()) l.owner = said->speakerName;
      else if (yesToIt) l.owner = before->owner;
      else if (!said->speaker.empty() && nameOfSpeaker.count(said->speaker)) l.owner = nameOfSpeaker[said->speaker];
      else {
        std::string tookOn;  // a third voice that took a task on since
        for (auto r = resolved.rbegin(); r != resolved.rend(); ++r) {
          if (r->sentence == l.sentence) continue;
          if (l.sentence - r->sentence > 3) break;
          const Sentence* asked = speakerOf(r->sentence);
          if (r->firstPerson && asked && !asked->speaker.empty() && asked->speaker != said->speaker) {
            tookOn = asked->speaker;
            continue;
          }
          // Only another speaker's request tells who the speaker is.
          if (r->owner.empty() || r->firstPerson || !asked || asked->speaker.empty() || said->speaker.empty() ||
              asked->speaker == said->speaker)
            continue;
          // A request another voice has answered since was theirs ("Peter go to buy the food" / "Yes I
          // will buy the food" / … / "Sure, I will book the bus on Friday"), unless this yes takes on
          // the very doing it asked for ("Tom please book the hall" / "Peter can you book the bus" /
          // "Yes I will book the bus" / "Okay I will book the hall on Friday").
          if (!tookOn.empty() && tookOn != asked->speaker && !sameDoing(*r, l)) continue;
          l.owner = r->owner;
          if (!said->speaker.empty()) nameOfSpeaker[said->speaker] = r->owner;
          break;
        }
      }
      if (l.owner.empty() && !said->speaker.empty() && speakers.size() >= 2) l.owner = speakerLabel(said->speaker);
    }
    resolved.push_back(l);
  }
  // Names said once, at a duty no one was asked, that no speaker is called by.
  std::map<std::string, std::size_t> timesSaid;
  for (const auto& s : sentences)
    for (const auto& w : words(s.text)) ++timesSaid[w];
  std::set<std::string> calledBy;
  for (const auto& [_, name] : nameOfSpeaker) calledBy.insert(sameName(name));
  for (auto& l : resolved) {
    const Sentence* said = speakerOf(l.sentence);
    if (l.owner.empty() || l.firstPerson || l.asked || !said || said->written || said->speaker.empty()) continue;
    const auto ownerWords = words(l.owner);
    if (ownerWords.size() == 1 && spellings.count(ownerWords[0]) && timesSaid[ownerWords[0]] <= 1 &&
        !calledBy.count(ownerWords[0]))
      l.owner.clear();
  }
  for (const auto& l : resolved) {
    const auto ts = tokens(l.body);
    const std::string deadline = deadlineOf(ts);
    const std::string verb = ts.empty() ? "" : verbStem(ts.front().lower);
    std::set<std::string> objects;
    for (std::size_t k = 1; k < ts.size(); ++k)
      if (isContentWord(ts[k].lower) && !isDateWord(ts[k].lower) && sameName(ts[k].lower) != sameName(l.owner))
        objects.insert(verbStem(ts[k].lower));
    // A recap of what was agreed ("So Ben packs the books on Thursday and Ian orders the boxes
    // tomorrow") is said without a request or duty of its own: when it goes over two tasks or more
    // it adds none, and one that opens with "so" is the task it goes over.
    if (l.uncued) {
      std::vector<TaskGroup*> recapped;
      for (auto g = groups.rbegin(); g != groups.rend(); ++g) {
        if (l.sentence - g->last > kWindow) break;
        if (std::any_of(objects.begin(), objects.end(), [&](const std::string& w) { return g->objects.count(w) > 0 || w == g->verb; }))
          recapped.push_back(&*g);
      }
      if (recapped.size() >= 2) continue;
      if (recapped.size() == 1 && l.opensWithSo) {
        recapped.front()->sentences.push_back(l.sentence);
        recapped.front()->last = l.sentence;
        continue;
      }
    }
    TaskGroup* into = nullptr;
    for (auto g = groups.rbegin(); g != groups.rend() && !into; ++g) {
      if (l.sentence - g->last > kWindow) break;
      if (!g->owner.empty() && !l.owner.empty() && sameName(g->owner) != sameName(l.owner)) continue;
      const bool sameVerb = !verb.empty() && verb == g->verb;
      const bool shared = std::any_of(objects.begin(), objects.end(), [&](const std::string& w) { return g->objects.count(w) > 0; });
      const auto days = deadlineDays(deadline), groupDays = deadlineDays(g->deadline);
      const bool otherDay = !days.empty() && !groupDays.empty() && days != groupDays;
      const bool sameOwner = !g->owner.empty() && !l.owner.empty();
      const bool answer = l.firstPerson && l.sentence - g->last <= 3 && !otherDay;
      // The one asked takes it on for the day asked ("Daniel, can you send the date by Friday?" / "Yes,
      // I will have it on Friday"), however the recogniser heard the doing.
      const bool takenOn = sameOwner && answer && !days.empty() && days == groupDays;
      // The answer to a request no one was named for, taking on the same thing for the same day
      // ("Simon did you buy the medals by Friday" / "Sure, I will buy the medals on Friday").
      const bool agreed = answer && shared && g->owner.empty() && !days.empty() && days == groupDays;
      // The one asked says yes to it straight away, however the recogniser heard the doing
      // ("Ian, please order twenty new boxes" / "Okay, I will order the boxes tomorrow").
      const bool saysYes = sameOwner && l.accepts && g->head.asked && l.sentence - g->last <= 1;
      if ((sameOwner && (sameVerb || (shared && l.firstPerson))) || takenOn || agreed || saysYes || (sameVerb && shared) || (sameVerb && answer) ||
          (sameVerb && !days.empty() && days == groupDays) || nearCopy(wordSet(l.body), wordSet(g->head.body)))
        into = &*g;
    }
    if (!into) {
      groups.push_back({l, l.owner, deadline, verb, objects, {l.sentence}, l.sentence});
      continue;
    }
    if (into->owner.empty()) into->owner = l.owner;
    if (into->deadline.empty()) into->deadline = deadline;
    else if (l.firstPerson && !deadline.empty() && deadlineDays(deadline) != deadlineDays(into->deadline))
      into->offered = deadline;
    into->objects.insert(objects.begin(), objects.end());
    into->sentences.push_back(l.sentence);
    into->last = l.sentence;
    static const std::map<std::string, int> rank{{"low", 0}, {"medium", 1}, {"high", 2}};
    if (rank.at(l.priority) > rank.at(into->head.priority)) into->head.priority = l.priority;
  }
  // Asked for one day and taken on for another ("Sam, please print the maps before Saturday" /
  // "Okay, I will print the maps on Friday"), a task is due the day a later line says again of the
  // same thing ("So … Sam prints the maps on Friday"); else on the day it was asked for.
  for (auto& g : groups) {
    if (g.offered.empty()) continue;
    const auto offered = deadlineDays(g.offered), asked = deadlineDays(g.deadline);
    for (std::size_t i = g.last + 1; i < sentences.size() && i <= g.last + kWindow; ++i) {
      std::set<std::string> said;
      for (const auto& w : words(sentences[i].text)) said.insert(verbStem(w));
      auto holds = [&](const std::set<std::string>& days) {
        return std::all_of(days.begin(), days.end(), [&](const std::string& d) { return said.count(verbStem(d)) > 0; });
      };
      if (std::none_of(g.objects.begin(), g.objects.end(), [&](const std::string& o) { return said.count(o) > 0; })) continue;
      if (holds(offered) && !holds(asked)) {
        // The day asked for leaves the task's words ("print the route maps before Saturday").
        std::string& body = g.head.body;
        if (const auto at = lowerCase(body).find(lowerCase(g.deadline)); at != std::string::npos) {
          body.erase(at, g.deadline.size());
          body = trim(body);
          if (at > 0 && at <= body.size() && body[at - 1] == ' ') body.erase(at - 1, 1);
        }
        g.deadline = g.offered;
      }
      break;
    }
  }
  std::vector<Task> out;
  std::set<std::string> seen;
  for (const auto& g : groups) {
    std::string body = trim(g.head.body);
    while (!body.empty() && std::string(".!?").find(body.back()) != std::string::npos) body.pop_back();
    // The deadline a later line gave ("I will send it by Friday") goes with the task.
    if (!g.deadline.empty()) {
      const auto days = deadlineDays(g.deadline);
      const auto bodyWords = words(body);
      if (std::none_of(bodyWords.begin(), bodyWords.end(), [&](const std::string& w) { return days.count(w) > 0; }))
        body += " " + g.deadline;
    }
    body += ".";
    // "me" in a request is the one who asked ("Please send me the results" to Sophie, said by
    // Daniel, is "Sophie: send Daniel the results"): a to-do list is read by others too.
    if (const Sentence* asker = speakerOf(g.head.sentence);
        !g.owner.empty() && !g.head.firstPerson && asker && !asker->speaker.empty()) {
      const std::string name = nameOf(asker->speaker);
      if (!name.empty() && sameName(name) != sameName(g.owner))
        for (std::size_t at = body.find("me"); at != std::string::npos; at = body.find("me", at + 1)) {
          const bool starts = at == 0 || !std::isalnum(static_cast<unsigned char>(body[at - 1]));
          const bool ends = at + 2 >= body.size() || !std::isalnum(static_cast<unsigned char>(body[at + 2]));
          if (starts && ends && at > 0 && body[at - 1] != '\'') body.replace(at, 2, name), at += name.size() - 1;
        }
    }
    std::string task;
    if (g.owner.empty()) {
      task = capitalised(body);
    } else {
      // "Tomas: book the coach by Friday." The task's first word keeps its capital only as a name.
      const auto first = tokens(body);
      if (!first.empty() && !spellings.count(first.front().lower) && first.front().lower != "i")
        body[0] = char(std::tolower(static_cast<unsigned char>(body[0])));
      task = g.owner + ": " + body;
    }
    if (!seen.insert(lowerCase(task)).second) continue;
    out.push_back({task, g.head.priority, g.head.sentence, g.owner, g.deadline, g.sentences});
  }
  return out;
}

}  // namespace

std::vector<Task> actionItems(const std::vector<Sentence>& sentences) {
  // Requests made to someone: the addressee is a person.
  static const std::vector<std::string> requests{"please", "let's", "let us", "can you", "could you",
                                                 "remember to", "don't forget to", "make sure", "todo", "to do"};
  // Commitments and duties: a person (or a date) must go with them.
  static const std::vector<std::string> duties{"need to", "needs to", "have to", "has to", "should", "must",
                                               "plan to", "going to", "will", "i'll", "we'll", "you'll"};
  static const std::unordered_set<std::string> persons{"i", "we", "you", "he", "she", "they"};
  static const std::unordered_set<std::string> openers{"and", "also", "then", "so", "please", "now"};
  static const std::vector<std::string> urgent{"urgent", "asap", "today", "immediately", "tonight", "now",
                                               "deadline", "must"};
  static const std::vector<std::string> soon{"tomorrow", "monday", "tuesday", "wednesday", "thursday", "friday",
                                             "week", "soon", "next"};
  const auto spellings = shownSpellings(sentences);
  std::vector<TaskLine> raw;
  for (const auto& piece : actionPieces(sentences, spellings)) {
    const auto& s = piece;
    // Small talk at the opening or close is no task, a duty's cue and a day in it or not ("Lovely
    // weather, so I will go for a walk on Sunday").
    if (chatAtTheEdge(sentences, s.index, spellings)) continue;
    std::string lower = lowerCase(s.text);
    std::size_t at = std::string::npos;
    std::string cue;
    for (const auto* list : {&requests, &duties})
      for (const auto& c : *list) {
        std::size_t p = lower.find(c);
        while (p != std::string::npos && ((p > 0 && std::isalpha(static_cast<unsigned char>(lower[p - 1]))) ||
                                          (p + c.size() < lower.size() &&
                                           std::isalpha(static_cast<unsigned char>(lower[p + c.size()])))))
          p = lower.find(c, p + 1);
        if (p != std::string::npos && p < at) at = p, cue = c;
      }
    const auto ws = words(lower);
    const auto all = tokens(s.text);
    std::string owner, rest;
    bool firstPerson = false;  // "I will ...", "I'll ...": the speaker takes it on
    bool addressed = false;    // "can you ...", "please ...": asked of the one spoken to
    std::vector<Token> ts;  // the words said before the task
    if (at != std::string::npos) {
      const auto before = words(lower.substr(0, at));
      ts = tokens(s.text.substr(0, at));
      const std::string subject = before.empty() ? "" : before.back();
      // "hi" before a duty is the recogniser's "I" ("hi will call the security company"): the two
      // sound alike, and a greeting takes no verb.
      const bool heardI = !s.written && subject == "hi" && std::find(duties.begin(), duties.end(), cue) != duties.end();
      firstPerson = subject == "i" || heardI || cue == "i'll";
      // A person: the one asked, a pronoun, a contraction that holds one, or a name (a word spelt with a
      // capital inside the text, or a plain noun before a duty such as "sarah should").
      const bool request = std::find(requests.begin(), requests.end(), cue) != requests.end();
      addressed = cue == "can you" || cue == "could you" || cue == "please" || cue == "remember to" || cue == "don't forget to";
      // "we'll", "you'll": the cue names its own subject, not a name said before it.
      // "Martin, let us plan the count": the one greeted is not the one who does it, "us" is.
      if (cue.find('\'') == std::string::npos && cue != "let us") owner = ownerBefore(ts, ts.size(), spellings, s.written);
      // "James, you should call her": the one called by name is the "you" a duty is put on.
      if (owner.empty() && subject == "you" && ts.size() >= 2 && ts.back().afterMark &&
          std::find(duties.begin(), duties.end(), cue) != duties.end())
        owner = ownerBefore(ts, ts.size() - 1, spellings, false);
      const bool commitment = cue == "will" || cue == "going to";
      // A bare noun opening the sentence before a duty names who owes it ("sarah should book").
      const bool asked = cue == "can you" || cue == "could you";  // "david can you book the room", "maria please send"
      if (owner.empty() && !commitment && (!request || asked || cue == "please") && before.size() == 1 && isContentWord(subject) &&
          !isDateWord(subject))
        owner = capitalised(ts.front().shown);
      // A name opening written text before "will" and a verb of doing ("Lucy will send the list").
      if (owner.empty() && commitment && s.written && before.size() == 1 && ts.size() == 1 && isContentWord(subject) &&
          !isDateWord(subject) && ts.front().shown != ts.front().lower) {
        const auto after = words(lower.substr(at + cue.size()));
        if (!after.empty() && isActionVerb(after.front())) owner = ts.front().shown;
      }
      const bool person = request || persons.count(subject) || heardI || cue.find('\'') != std::string::npos || !owner.empty() ||
                          (!commitment && !subject.empty() && isContentWord(subject));
      bool dated = false;
      for (std::size_t i = 0; i < ws.size(); ++i)
        dated |= isDateWord(ws[i]) && (ws[i] != "may" || isCalendarName(ws[i], i + 1 < ws.size() ? ws[i + 1] : ""));
      if (person || (!commitment && dated)) {
        // The task is what follows the cue ("we need to send the report" -> "Send the report").
        rest = trim(s.text.substr(at + cue.size()));
        if (rest.rfind("to ", 0) == 0) rest = rest.substr(3);
        // "The budget should be cut": a state, not a task, unless a person owes it.
        if (rest.rfind("be ", 0) == 0 && owner.empty() && !persons.count(subject) && !request) rest.clear();
        // "Let us start with the budget": a step of the meeting itself, not a task.
        static const std::unordered_set<std::string> meetingSteps{"start", "begin", "go", "look", "move", "talk",
                                                                  "discuss", "see", "turn", "continue", "think",
                                                                  "get", "say", "hear", "wrap", "finish"};
        if ((cue == "let us" || cue == "let's") && !words(rest).empty() && meetingSteps.count(words(rest).front()))
          rest.clear();
        // Small talk is no task, however the words around it were heard: checking the line ("Victor,
        // can you hear us on the line?", "can you here as"), or a sign-off after a duty's cue ("I will
        // see you on Friday", "you'll have a nice weekend").
        if (const auto restWords = words(rest);
            !restWords.empty() && (((restWords.front() == "hear" || restWords.front() == "here") && request) ||
                                   (opensWithSmallTalk(restWords, 1) && restWords.front() != "welcome")))
          rest.clear();
        // A proposal without a day ("let us plan the launch") is what the meeting does there and then.
        if ((cue == "let us" || cue == "let's") && !hasDeadline(all, spellings)) rest.clear();
        // A task opens with what is to be done, not with a name or a joining word ("you'll Tom and
        // an account" is a misheard line, not a task).
        static const std::unordered_set<std::string> noOpening{"a", "an", "the", "on", "in", "at", "of", "for", "her",
                                                               "his", "their", "my", "our", "your", "its", "it",
                                                               "that", "this", "there", "than", "as", "if"};
        if (const auto first = tokens(rest); !first.empty() &&
            (isNameToken(first, 0, spellings) || first[0].shown != first[0].lower ||
             joiningWords().count(first[0].lower) || noOpening.count(first[0].lower) || !hasTaskShape(first)))
          rest.clear();
      }
    }
    bool byName = false;  // a request to someone by name without a cue ("Omar, go and book the hall")
    if (rest.empty()) {
      // An instruction: a clause that opens with a verb of doing ("pick up the dry cleaning", "note
      // to self: call the dentist", "so buy a card"), or a name given a task ("Tom to send the notes").
      for (std::size_t k = 0; k < all.size() && rest.empty(); ++k) {
        if (k > 0 && !all[k].afterMark && !(openers.count(all[k - 1].lower) && (k == 1 || all[k - 1].afterMark))) continue;
        std::size_t v = k;
        while (v < all.size() && openers.count(all[v].lower) && v - k < 2) ++v;
        std::string named;
        // A name given a task: one known as a name, or the word opening the sentence ("Tom to send").
        const bool opensAsName = v == 0 && isContentWord(all[v].lower) && !isActionVerb(all[v].lower) && !isDateWord(all[v].lower);
        if (v + 2 < all.size() && (isNameToken(all, v, spellings) || opensAsName) && all[v + 1].lower == "to" &&
            isActionVerb(all[v + 2].lower))
          named = all[v].shown, v += 2;
        // A request to someone by name as a plain imperative ("Omar, go and book the hall", "Lena go to
        // print the posters"): a name the conversation knows, then a verb of doing, or "go and" or "go
        // to" and one. A name before any other verb is spoken of ("Anna said…", "Derek went to…").
        else if (v + 1 < all.size() && isNameToken(all, v, spellings)) {
          std::size_t verb = v + 1;
          if (verb + 2 < all.size() && all[verb].lower == "go" && (all[verb + 1].lower == "and" || all[verb + 1].lower == "to"))
            verb += 2;
          if (isActionVerb(all[verb].lower)) named = all[v].shown, v = verb, byName = true;
        }

        if (v >= all.size() || !isActionVerb(all[v].lower) || (v > 0 && all[v - 1].lower == "to" && named.empty())) continue;
        // A verb said alone before a question ("And read, what prizes do we have?", "Listen, where
        // is the key?") asks nothing to be done.
        static const std::unordered_set<std::string> asking{"what", "which", "who", "whose", "where", "when", "how",
                                                            "why", "do", "does", "did", "is", "are", "was", "were"};
        if (v + 1 < all.size() && all[v + 1].afterMark && asking.count(all[v + 1].lower) && !s.text.empty() &&
            trim(s.text).back() == '?')
          continue;
        // The clause's verb in the sentence's text, and everything after it.
        std::size_t pos = 0;
        for (std::size_t i = 0; i <= v; ++i) {
          pos = lower.find(all[i].lower, pos);
          if (i < v) pos += all[i].lower.size();
        }
        if (pos == std::string::npos) break;
        rest = trim(s.text.substr(pos));
        owner = named.empty() ? "" : capitalised(named);
        ts.assign(all.begin(), all.begin() + long(k));
      }
    }
    const bool doing = std::any_of(all.begin(), all.end(), [](const Token& t) { return isActionVerb(t.lower); });
    if (rest.empty() && at == std::string::npos && !s.written && doing && hasDeadline(all, spellings)) {
      // A thing to be done by a day ("the test results on Monday", "the figures by Friday"): the
      // cue that asked for it may be lost, as a recogniser loses "please send me"; the sentence
      // stands for the task, without the fillers it opens with.
      std::size_t k = 0;
      while (k + 2 < all.size() && (isStopWord(all[k].lower) || all[k].lower.size() < 3) && !isDateWord(all[k].lower)) ++k;
      std::size_t pos = 0;
      for (std::size_t i = 0; i <= k && k > 0; ++i) {
        pos = lower.find(all[i].lower, pos);
        if (i < k) pos += all[i].lower.size();
      }
      if (pos != std::string::npos) rest = trim(s.text.substr(k == 0 ? 0 : pos));
      ts.clear();
    }
    if (rest.empty()) continue;
    // A recogniser's run-on line is no task, whatever cue was heard in it.
    if (!s.written && runsOn(tokens(rest))) continue;
    const auto restWords = words(rest);
    if (restWords.size() < 2 || (restWords.size() < 3 && contentWords(rest).empty())) continue;
    // A date said before the task goes with it ("on Friday we need to send the report").
    if (const std::string date = dateBefore(ts, restWords); !date.empty()) {
      while (!rest.empty() && std::string(".!?").find(rest.back()) != std::string::npos) rest.pop_back();
      rest += " " + date + ".";
    }
    auto has = [&](const std::vector<std::string>& list) {
      return std::any_of(list.begin(), list.end(),
                         [&](const std::string& k) { return std::find(ws.begin(), ws.end(), k) != ws.end(); });
    };
    // "So …", or "Great, so …" after a word of agreement.
    const bool opensWithSo = !ws.empty() && (ws[0] == "so" || (ws.size() > 1 && ws[1] == "so"));
    const bool accepts = firstPerson && opensWithYes(s.text);
    raw.push_back({rest, owner, has(urgent) ? "high" : has(soon) ? "medium" : "low", s.index, firstPerson,
                   addressed && owner.empty(), addressed || byName, at == std::string::npos && !byName, opensWithSo, accepts});
  }
  return groupedTasks(raw, sentences, spellings);
}

std::vector<writers::TaskCandidate> taskCandidates(const std::vector<Sentence>& sentences) {
  std::vector<writers::TaskCandidate> out;
  for (const auto& t : actionItems(sentences)) {
    writers::TaskCandidate c{t.task, t.priority, {}, t.owner, t.deadline};
    for (const auto& s : sentences)
      if (s.index == t.sentence || std::find(t.sentences.begin(), t.sentences.end(), s.index) != t.sentences.end())
        c.lines.push_back(s.text);
    out.push_back(std::move(c));
  }
  return out;
}

json todolistPayload(const std::vector<Sentence>& sentences) {
  json items = json::array();
  std::size_t n = 0;
  for (const auto& t : actionItems(sentences))
    items.push_back(json{{"id", "todo_" + std::to_string(++n)}, {"task", t.task}, {"completed", false},
                         {"priority", t.priority}});
  return json{{"todo_items", std::move(items)}};
}

json emailPayload(const std::vector<Sentence>& sentences, const std::vector<std::string>& recipients,
                  const std::string& noteTitle) {
  // The subject names the note as the user knows it; a note without a title yet is named from its text.
  const std::string subject = "Summary: " + (noteTitle.empty() ? title(sentences) : noteTitle);
  std::string body = "Hi,\n\nHere is a short summary of our conversation.\n\n";
  // The summary leaves out the sentences that give the next steps, which follow it.
  auto tasks = actionItems(sentences);
  std::vector<Sentence> told;
  for (const auto& s : substantive(sentences))
    if (std::none_of(tasks.begin(), tasks.end(), [&](const Task& t) {
          return t.sentence == s.index || std::find(t.sentences.begin(), t.sentences.end(), s.index) != t.sentences.end();
        }))
      told.push_back(s);
  if (told.empty()) told = substantive(sentences);
  std::vector<std::string> said;
  for (const auto& s : topSentences(told, sentenceCount("short", sentences.size()))) {
    if (saysAgain(s.text, said)) continue;
    said.push_back(s.text);
    body += "- " + s.text + "\n";
  }
  if (!tasks.empty()) {
    body += "\nNext steps:\n\n";
    for (const auto& t : tasks) body += "- " + t.task + "\n";
  }
  body += "\nBest regards";
  return json{{"subject", subject}, {"body", body}, {"recipients", recipients}};
}

json quizQuestions(const std::vector<Sentence>& sentences, std::size_t count, const json& existing) {
  std::set<std::string> asked;
  if (existing.is_array())
    for (const auto& q : existing)
      if (q.is_object() && q.contains("question") && q["question"].is_string()) asked.insert(q["question"].get<std::string>());
  auto terms = keyTerms(sentences, 40);
  const auto spellings = shownSpellings(sentences);
  json out = json::array();
  if (terms.size() < 2) return out;
  std::set<std::size_t> usedSentences;
  for (std::size_t t = 0; t < terms.size() && out.size() < count; ++t) {
    const std::string& term = terms[t];
    // The best-ranked sentence that holds the term as a word.
    const Sentence* best = nullptr;
    for (const auto& s : sentences) {
      if (!holdsPhrase(s.text, term) || usedSentences.count(s.index) || withinName(s.text, term, spellings)) continue;
      if (!best || s.score > best->score) best = &s;
    }
    if (!best) continue;
    // Blank the term out (case-insensitively, whole words).
    std::string lower, lowerTerm;
    for (char c : best->text) lower += char(std::tolower(static_cast<unsigned char>(c)));
    for (char c : term) lowerTerm += char(std::tolower(static_cast<unsigned char>(c)));
    std::size_t p = 0;
    for (;;) {
      p = lower.find(lowerTerm, p);
      if (p == std::string::npos) break;
      const bool startOk = p == 0 || !std::isalnum(static_cast<unsigned char>(lower[p - 1]));
      const bool endOk = p + term.size() >= lower.size() || !std::isalnum(static_cast<unsigned char>(lower[p + term.size()]));
      if (startOk && endOk) break;
      ++p;
    }
    if (p == std::string::npos) continue;
    std::string cloze = best->text.substr(0, p) + "_____" + best->text.substr(p + term.size());
    std::string question = "Fill in the blank: " + cloze;
    if (asked.count(question)) continue;
    // Distractors: other key terms, chosen by a stable mix so options differ between questions.
    // Those of the answer's kind (a name for a name, a date for a date, a figure for a figure) come
    // first; a term that shares a word with the answer, or that the question itself shows, comes
    // last, since it gives itself away.
    std::vector<std::string> options{term};
    std::vector<std::string> pool;
    for (const auto& o : terms)
      if (o != term) pool.push_back(o);
    const auto answerWords = words(term);
    auto rank = [&](const std::string& o) {
      const auto ow = words(o);
      const bool sharesWord = std::any_of(ow.begin(), ow.end(), [&](const std::string& w) {
        return std::find(answerWords.begin(), answerWords.end(), w) != answerWords.end();
      });
      if (sharesWord || holdsPhrase(cloze, o)) return 2;
      return termKind(o, spellings) == termKind(term, spellings) ? 0 : 1;
    };
    std::stable_sort(pool.begin(), pool.end(), [&](const std::string& a, const std::string& b) {
      const int ra = rank(a), rb = rank(b);
      if (ra != rb) return ra < rb;
      return mix(std::hash<std::string>{}(a) % 1000, t) < mix(std::hash<std::string>{}(b) % 1000, t);
    });
    for (std::size_t i = 0; i < pool.size() && options.size() < 4; ++i) options.push_back(pool[i]);
    // The right answer's place moves from question to question.
    std::rotate(options.begin(), options.begin() + long((options.size() - t % options.size()) % options.size()),
                options.end());
    usedSentences.insert(best->index);
    asked.insert(question);
    out.push_back(json{{"question", question},
                       {"options", options},
                       {"correct_answer", term},
                       {"explanation", "The conversation said: \"" + best->text + "\""},
                       {"hint", hintFor(term)}});
  }
  return out;
}

json flashcards(const std::vector<Sentence>& sentences, std::size_t count, const json& existing) {
  std::set<std::string> fronts;
  if (existing.is_array())
    for (const auto& c : existing)
      if (c.is_object() && c.contains("front") && c["front"].is_string()) fronts.insert(c["front"].get<std::string>());
  const std::string topic = title(sentences);
  json out = json::array();
  auto terms = keyTerms(sentences, 40);
  std::set<std::size_t> used;
  // Term cards: a key term and the best sentence that explains it.
  for (const auto& term : terms) {
    if (out.size() >= (count + 1) / 2) break;
    const Sentence* best = nullptr;
    for (const auto& s : sentences)
      if (holdsPhrase(s.text, term) && !used.count(s.index) && (!best || s.score > best->score)) best = &s;
    if (!best) continue;
    std::string front = "What was said about \"" + term + "\"?";
    if (!fronts.insert(front).second) continue;
    used.insert(best->index);
    out.push_back(json{{"front", front}, {"back", best->text}, {"topic", topic}, {"hint", "Think of " + term + "."}});
  }
  // Sentence cards: the start of a central sentence asks for its end.
  for (const auto& s : topSentences(sentences, sentences.size())) {
    if (out.size() >= count) break;
    if (used.count(s.index)) continue;
    auto w = splitWords(s.text);
    if (w.size() < 6 || contentWords(s.text).size() < 3) continue;
    const std::size_t half = w.size() / 2;
    if (contentWords(joinWords(w, 0, half)).empty()) continue;
    std::string front = "Complete: \"" + joinWords(w, 0, half) + " ...\"";
    if (!fronts.insert(front).second) continue;
    used.insert(s.index);
    out.push_back(json{{"front", front}, {"back", s.text}, {"topic", topic}});
  }
  return out;
}

std::string templateMarkdown(const std::vector<Sentence>& sentences, const std::vector<std::string>& sectionKeys,
                             const std::string& length) {
  std::vector<TemplateSection> sections;
  for (const auto& key : sectionKeys) {
    std::string heading;
    for (char c : key) heading += (c == '_' || c == '-') ? ' ' : c;
    sections.push_back({key, capitalised(heading)});
  }
  return templateMarkdown(sentences, sections, length);
}

std::string templateMarkdown(const std::vector<Sentence>& sentences, const std::vector<TemplateSection>& sectionList,
                             const std::string& length) {
  std::vector<TemplateSection> sections = sectionList;
  if (sections.empty()) sections = {{"overview", "Overview"}, {"key_points", "Key points"}, {"action_items", "Action items"}};
  auto picked = topSentences(sentences, sentenceCount(length, sentences.size()));
  auto tasks = actionItems(sentences);
  // Sentences left out of the picked ones, best first: a section that finds none of those left
  // takes the next of these rather than repeating one.
  std::vector<Sentence> spare;
  for (const auto& s : topSentences(sentences, sentences.size()))
    if (std::none_of(picked.begin(), picked.end(), [&](const Sentence& p) { return p.index == s.index; })) spare.push_back(s);
  std::stable_sort(spare.begin(), spare.end(), [](const Sentence& a, const Sentence& b) { return a.score > b.score; });
  std::size_t nextSpare = 0;
  bool tasksListed = false;
  std::string out;
  std::size_t next = 0;
  for (std::size_t k = 0; k < sections.size(); ++k) {
    out += (k ? "\n" : "") + std::string("## ") + sections[k].title + "\n\n";
    std::string lower;
    for (char c : sections[k].key) lower += char(std::tolower(static_cast<unsigned char>(c)));
    const bool actions = lower.find("action") != std::string::npos || lower.find("todo") != std::string::npos ||
                         lower.find("next") != std::string::npos || lower.find("task") != std::string::npos ||
                         lower.find("follow") != std::string::npos;
    // The action items go under the first action-like section; a second one ("next steps" after
    // "action items") takes sentences like the others, so that no task is listed twice.
    if (actions && !tasksListed) {
      tasksListed = true;
      if (tasks.empty()) out += "No action items were mentioned.\n";
      for (const auto& t : tasks) out += "- [ ] " + t.task + "\n";
      continue;
    }
    // The other sections share the ranked sentences in turn.
    const std::size_t shared = std::max<std::size_t>(1, sections.size() - 1);
    const std::size_t share = std::max<std::size_t>(1, picked.size() / shared);
    std::size_t taken = 0;
    while (next < picked.size() && taken < share) out += "- " + picked[next++].text + "\n", ++taken;
    if (taken == 0 && nextSpare < spare.size()) out += "- " + spare[nextSpare++].text + "\n", ++taken;
    if (taken == 0) out += "Nothing was said on this.\n";
  }
  return out;
}

}  // namespace tess::backend::extractive
