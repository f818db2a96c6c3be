/*
 * Cuts text into tokens and checks it against the words, names, figures and word stems of a note.
 * An Evidence fills its sets once, in its constructor, from the note's lines and names; its const
 * queries then only read them. Everything rests on tokens(): the stop-word, date and number tests
 * take its lower-cased form, while the tests for capitals look at the form as written. A text
 * under test must pass through the same tokenizer and stemming as the note did, or equal words
 * would not meet.
 */
#include "grounding.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <unordered_set>

namespace tess::backend::writers::grounding {

namespace {

// Every byte of a multi-byte UTF-8 character is 0x80 or above, so "für" stays one token without
// any decoding.
bool wordByte(unsigned char c) { return std::isalnum(c) || c >= 0x80; }

// Ordinals carry the value of their cardinal, so "third" in one text and "3rd" in another give the
// same figure. Keys are lower case; look up Token::lower, not Token::text.
const std::map<std::string, double>& numberWords() {
  static const std::map<std::string, double> words{
      {"zero", 0},      {"one", 1},        {"two", 2},         {"three", 3},       {"four", 4},
      {"five", 5},      {"six", 6},        {"seven", 7},       {"eight", 8},       {"nine", 9},
      {"ten", 10},      {"eleven", 11},    {"twelve", 12},     {"thirteen", 13},   {"fourteen", 14},
      {"fifteen", 15},  {"sixteen", 16},   {"seventeen", 17},  {"eighteen", 18},   {"nineteen", 19},
      {"twenty", 20},   {"thirty", 30},    {"forty", 40},      {"fifty", 50},      {"sixty", 60},
      {"seventy", 70},  {"eighty", 80},    {"ninety", 90},     {"first", 1},       {"second", 2},
      {"third", 3},     {"fourth", 4},     {"fifth", 5},       {"sixth", 6},       {"seventh", 7},
      {"eighth", 8},    {"ninth", 9},      {"tenth", 10},      {"eleventh", 11},   {"twelfth", 12},
      {"thirteenth", 13}, {"fourteenth", 14}, {"fifteenth", 15}, {"sixteenth", 16}, {"seventeenth", 17},
      {"eighteenth", 18}, {"nineteenth", 19}, {"twentieth", 20}, {"thirtieth", 30}, {"dozen", 12}};
  return words;
}

// numbersIn() treats the two sizes differently: "hundred" multiplies the group being read, while a
// scale of 1000 or more also closes it.
const std::map<std::string, double>& scaleWords() {
  static const std::map<std::string, double> words{{"hundred", 100}, {"thousand", 1000}, {"million", 1e6}, {"billion", 1e9}};
  return words;
}

// A number written in digits ("12,000", "2.5", "3rd", "10am"); none otherwise.
bool digitsValue(const std::string& w, double& value) {
  // A leading digit is required, so "b2" stays a word.
  if (w.empty() || !std::isdigit(static_cast<unsigned char>(w[0]))) return false;
  std::string digits;
  std::size_t i = 0;
  // The scan ends at the first other character, which is how "10am" gives 10.
  for (; i < w.size() && (std::isdigit(static_cast<unsigned char>(w[i])) || w[i] == ',' || w[i] == '.'); ++i)
    if (w[i] != ',') digits += w[i];
  while (!digits.empty() && digits.back() == '.') digits.pop_back();
  if (digits.empty()) return false;
  // stod stops at a second point, so "1.2.3" reads as 1.2. A digit string too large for a double
  // throws, and the word then counts as no number.
  try {
    value = std::stod(digits);
  } catch (...) {
    return false;
  }
  return true;
}

// Gives a key for comparing words, not a real stem: "delivered" loses "ed" and is cut to "delive",
// and "delivery" is cut to the same. The cut counts bytes and may split a UTF-8 letter, so don't
// show the result to a user.
std::string stemOf(std::string w) {
  // One ending at most is removed, so a longer ending must stand before the shorter ones it
  // contains: with "s" first, "bookings" would stop at "booking" instead of "book".
  for (const char* suffix : {"ings", "ing", "ied", "ies", "ed", "es", "ly", "s"}) {
    const std::size_t n = std::char_traits<char>::length(suffix);
    // At least four bytes must remain: "sending" becomes "send", but "bring" is left whole.
    if (w.size() > n + 3 && w.compare(w.size() - n, n, suffix) == 0) {
      w.resize(w.size() - n);
      break;
    }
  }
  if (w.size() > 6) w.resize(6);
  return w;
}

bool isNumberWord(const std::string& w) {
  double v;
  return digitsValue(w, v) || numberWords().count(w) || scaleWords().count(w);
}

}  // namespace

// Each token's text is an exact slice of the input, in order, so a caller can find it again in the
// original string. Neither text nor lower is ever empty, which lets callers read their first
// character unchecked.
std::vector<Token> tokens(const std::string& text) {
  std::vector<Token> out;
  bool start = true;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!wordByte(c)) {
      // A colon, a semicolon and a line break also open a sentence, so the capital after them is
      // not taken as proof of a name.
      if (c == '.' || c == '!' || c == '?' || c == ':' || c == '\n' || c == ';') {
        // "2.5" and "e.g." keep going; a mark before a blank ends the sentence.
        if (c != '.' || i + 1 >= text.size() || text[i + 1] == ' ' || text[i + 1] == '\n') start = true;
      }
      ++i;
      continue;
    }
    std::size_t j = i;
    // The byte at i is a word byte, so j is past i whenever a mark is met and text[j - 1] is
    // valid. An apostrophe joins any two word bytes; a comma or point also needs a digit before
    // it, so "end.Then" gives two tokens.
    while (j < text.size()) {
      const unsigned char d = static_cast<unsigned char>(text[j]);
      if (wordByte(d)) {
        ++j;
      } else if ((d == '\'' || d == ',' || d == '.') && j + 1 < text.size() &&
                 wordByte(static_cast<unsigned char>(text[j + 1])) &&
                 (d == '\'' || std::isdigit(static_cast<unsigned char>(text[j - 1])))) {
        ++j;  // "don't", "12,000", "2.5"
      } else {
        break;
      }
    }
    Token t;
    t.text = text.substr(i, j - i);
    t.lower = t.text;
    for (char& ch : t.lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Only lower loses the possessive, so "Maria's" matches "Maria" in the sets; text keeps it
    // because grounded() reads it as a sign of a name.
    if (t.lower.size() > 2 && t.lower.compare(t.lower.size() - 2, 2, "'s") == 0) t.lower.resize(t.lower.size() - 2);
    t.sentenceStart = start;
    t.after = j < text.size() ? text[j] : '\0';
    start = false;
    out.push_back(std::move(t));
    i = j;
  }
  return out;
}

// One set serves all languages, whatever the note's own. grounded() skips stop words and
// contentStems() drops them, so adding a word here loosens the name check and changes every share
// computed from stems.
bool isStopWord(const std::string& w) {
  static const std::unordered_set<std::string> words{
      // English
      "a", "an", "the", "and", "or", "but", "if", "of", "to", "in", "on", "at", "by", "for", "with", "from", "into",
      "about", "as", "is", "are", "was", "were", "be", "been", "being", "am", "do", "does", "did", "done", "have",
      "has", "had", "having", "will", "would", "shall", "should", "can", "could", "may", "might", "must", "need",
      "needs", "it", "its", "this", "that", "these", "those", "there", "here", "then", "than", "so", "not", "no",
      "yes", "i", "me", "my", "we", "us", "our", "you", "your", "he", "him", "his", "she", "her", "they", "them",
      "their", "who", "whom", "what", "which", "when", "where", "why", "how", "all", "any", "some", "each", "every",
      "also", "just", "very", "too", "up", "out", "over", "under", "again", "more", "most", "much", "many", "such",
      "own", "same", "other", "only", "both", "few", "well", "now", "get", "got", "make", "made", "let", "lets",
      "going", "go", "ok", "okay", "um", "uh", "yeah", "right", "sure", "great", "thanks", "thank", "please", "said",
      "say", "says", "talk", "talked", "discussed", "discuss", "mentioned", "mention", "agreed", "agree", "asked",
      "ask", "will", "also", "next", "one", "don't", "it's", "that's", "i'll", "we'll", "you'll", "let's", "i'm",
      "we're", "they're", "can't", "won't", "there's", "meeting", "conversation", "transcript", "speaker",
      "note", "notes", "discussion", "team", "they'll", "he'll", "she'll", "take", "takes", "taken",
      // Spanish, French, German, Italian, Portuguese
      "el", "la", "los", "las", "un", "una", "unos", "unas", "y", "o", "de", "del", "al", "en", "con", "por",
      "para", "que", "es", "son", "se", "lo", "le", "les", "su", "sus", "muy", "como", "pero", "más", "le", "les",
      "des", "du", "et", "est", "sont", "une", "dans", "pour", "avec", "sur", "qui", "pas", "ne", "nous", "vous",
      "der", "die", "das", "den", "dem", "des", "ein", "eine", "einen", "und", "oder", "ist", "sind", "mit", "für",
      "auf", "im", "zu", "von", "wir", "sie", "ich", "nicht", "il", "lo", "gli", "di", "da", "che", "per", "non",
      "um", "uma", "os", "as", "do", "da", "dos", "das", "em", "no", "na", "com", "não"};
  return words.count(w) > 0;
}

// "may" is a stop word as well, so grounded() has to test for dates before it skips stop words.
bool isDateWord(const std::string& w) {
  static const std::unordered_set<std::string> words{
      "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday", "january", "february", "march",
      "april", "may", "june", "july", "august", "september", "october", "november", "december", "today",
      "tomorrow", "yesterday", "tonight", "weekend",
      "lunes", "martes", "miércoles", "jueves", "viernes", "sábado", "domingo", "mañana", "hoy",
      "montag", "dienstag", "mittwoch", "donnerstag", "freitag", "samstag", "sonntag", "morgen", "heute",
      "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dimanche", "demain"};
  return words.count(w) > 0;
}

// Stems come in order of first appearance, each once, so the shares built on them count distinct
// words and repetition adds no weight.
std::vector<std::string> contentStems(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& t : tokens(text)) {
    // Figures are left out because numbersIn() compares them by value. Date words stay in.
    if (t.lower.size() < 3 || isStopWord(t.lower) || isNumberWord(t.lower)) continue;
    std::string s = stemOf(t.lower);
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
  }
  return out;
}

std::set<double> numbersIn(const std::string& text) {
  std::set<double> out;
  const auto ts = tokens(text);
  for (std::size_t i = 0; i < ts.size();) {
    double v;
    // A scale word right after the digits belongs to the same figure, and the index moves past
    // both so that it is not counted again.
    if (digitsValue(ts[i].lower, v)) {
      // "12 thousand"
      if (i + 1 < ts.size() && scaleWords().count(ts[i + 1].lower)) v *= scaleWords().at(ts[++i].lower);
      out.insert(v);
      ++i;
      continue;
    }
    if (!numberWords().count(ts[i].lower) && !scaleWords().count(ts[i].lower)) {
      ++i;
      continue;
    }
    // A run of number words ("one hundred and twenty five", "twelve thousand").
    double total = 0, current = 0;
    std::size_t words = 0;
    const std::size_t from = i;
    // total holds the closed groups and current the open one. "twelve thousand five hundred" goes:
    // current 12, total 12000 with current 0, current 5, current 500, and the sum is 12500.
    while (i < ts.size()) {
      const std::string& w = ts[i].lower;
      if (numberWords().count(w)) {
        current += numberWords().at(w);
      } else if (scaleWords().count(w)) {
        const double scale = scaleWords().at(w);
        // A scale word with nothing before it stands for one of it: "a thousand" is 1000, not 0.
        if (current == 0) current = 1;
        // "two hundred thousand" reaches this with current at 200 and adds 200000 to total.
        // "hundred" leaves the group open, so "one hundred and five" can still add its 5.
        if (scale >= 1000) {
          total += current * scale;
          current = 0;
        } else {
          current *= scale;
        }
      } else if (w == "and" && words > 0 && i + 1 < ts.size() &&
                 (numberWords().count(ts[i + 1].lower) || scaleWords().count(ts[i + 1].lower))) {
        // "a hundred and five"
      } else {
        break;
      }
      ++words;
      ++i;
    }
    // "one", "first" and "second" alone are seldom figures ("no one", "first of all").
    const std::string& only = ts[from].lower;
    // The index already stands past the run, so skipping the value cannot loop.
    if (words == 1 && (only == "one" || only == "first" || only == "second")) continue;
    out.insert(total + current);
  }
  return out;
}

// The parameter lines is moved from here, so the body must read lines_. lineStems_ gets one entry
// per line, even an empty one, so that neighbouring indexes are neighbouring lines for support().
Evidence::Evidence(std::vector<std::string> lines, const std::vector<std::string>& names, std::string language)
    : lines_(std::move(lines)), language_(std::move(language)) {
  for (const auto& l : lines_) {
    const auto stems = contentStems(l);
    lineStems_.emplace_back(stems.begin(), stems.end());
    for (const auto& t : tokens(l)) words_.insert(t.lower);
    // Figures are read line by line, so a run of number words never joins across two lines.
    for (double n : numbersIn(l)) numbers_.insert(n);
    // A word the note writes with a capital inside a sentence is a name it says.
    for (const auto& t : tokens(l)) {
      const bool capital = std::isupper(static_cast<unsigned char>(t.text[0]));
      // A capital at a sentence's start proves nothing, so such a word reaches capitalWords_ but
      // not nameWords_.
      if (!t.sentenceStart && capital) nameWords_.insert(t.lower);
      (capital ? capitalWords_ : lowerWords_).insert(t.lower);
    }
  }
  // Names add words and figures but no line of stems, so support() measures against the note's
  // lines alone.
  for (const auto& n : names)
    for (const auto& t : tokens(n)) {
      words_.insert(t.lower);
      // A term the user writes in lower case ("printing") is a word, not a name.
      const bool capital = std::isupper(static_cast<unsigned char>(t.text[0]));
      // The test is "not lower case" rather than "capital" so that the "2" of "Speaker 2" counts
      // as part of the name; knowsName() needs every token of a label.
      if (!std::islower(static_cast<unsigned char>(t.text[0]))) nameWords_.insert(t.lower);  // "Tom", "Speaker 2"
      (capital ? capitalWords_ : lowerWords_).insert(t.lower);
      for (double v : numbersIn(t.text)) numbers_.insert(v);
    }
}

// Checks figures first, then dates and names in text order, and stops at the first failure. On
// success why is left untouched, so a caller can tell the cases apart by an empty string.
bool Evidence::grounded(const std::string& text, std::string* why, bool numbers, bool fragment) const {
  const auto ts = tokens(text);
  auto fail = [&](const std::string& what) {
    if (why) *why = what;
    return false;
  };
  // The set is sorted, so why gets the smallest unknown figure, not the first written.
  for (double n : numbers ? numbersIn(text) : std::set<double>{})
    if (!numbers_.count(n)) {
      // A number said in words and written in digits (or back) is the same number.
      return fail("the number " + (std::floor(n) == n ? std::to_string(static_cast<long long>(n)) : std::to_string(n)));
    }
  for (std::size_t i = 0; i < ts.size(); ++i) {
    const Token& t = ts[i];
    if (isDateWord(t.lower) && !words_.count(t.lower)) {
      // "may" and "march" are dates only as months.
      if ((t.lower == "may" || t.lower == "march") && !std::isupper(static_cast<unsigned char>(t.text[0]))) continue;
      return fail("the date \"" + t.text + "\"");
    }
    // Words in lower case are never questioned here; whether the note says them is for support()
    // to measure.
    if (!std::isupper(static_cast<unsigned char>(t.text[0])) || t.text == "I" || isDateWord(t.lower) ||
        isNumberWord(t.lower) || isStopWord(t.lower))
      continue;
    // German writes every noun with a capital: only its numbers and dates are checked.
    if (language_ == "de") continue;
    // Any known word passes, not only a known name, so a heading may capitalise a word the note
    // has in lower case.
    if (words_.count(t.lower)) continue;
    // A sentence's first word is a name when another capitalised word follows it, or it is said to
    // someone (a colon) or owns something ("Maria's").
    if (t.sentenceStart && !fragment) {
      const bool nextCapital = i + 1 < ts.size() && std::isupper(static_cast<unsigned char>(ts[i + 1].text[0])) &&
                               !ts[i + 1].sentenceStart;
      const bool possessive = t.text.size() > 2 && t.text.compare(t.text.size() - 2, 2, "'s") == 0;
      // With neither word in the note, "Budget approved" passes, while "Lake Garda is booked" is
      // refused at "Lake" because a capital follows.
      if (!nextCapital && t.after != ':' && !possessive) continue;
    }
    return fail("the name \"" + t.text + "\"");
  }
  return true;
}

// Tokens come from the original text while the edits go to out. Changing the case of one byte
// keeps every length, so the two stay in step.
std::string Evidence::sentenceCase(const std::string& text) const {
  std::string out = text;
  for (const auto& t : tokens(text)) {
    if (t.sentenceStart || !std::isupper(static_cast<unsigned char>(t.text[0])) || nameWords_.count(t.lower) ||
        !lowerWords_.count(t.lower))
      continue;
    // Every letter a capital: an abbreviation, kept as written.
    if (std::all_of(t.text.begin(), t.text.end(), [](char c) { return !std::islower(static_cast<unsigned char>(c)); }))
      continue;
    // A word lowered earlier no longer matches, so a repeated word's second token finds the next
    // occurrence.
    for (std::size_t at = out.find(t.text); at != std::string::npos; at = out.find(t.text, at + 1)) {
      const bool edgeBefore = at == 0 || !wordByte(static_cast<unsigned char>(out[at - 1]));
      const bool edgeAfter = at + t.text.size() >= out.size() || !wordByte(static_cast<unsigned char>(out[at + t.text.size()]));
      // The edges keep "Art" from being changed inside "Arthur", and position 0 keeps the title's
      // first capital.
      if (at > 0 && edgeBefore && edgeAfter) {
        out[at] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[at])));
        break;
      }
    }
  }
  return out;
}

double Evidence::support(const std::string& text) const {
  const auto stems = contentStems(text);
  // A text of stop words and figures alone has no stems and scores 0, so supported() refuses it at
  // its default share.
  if (stems.empty() || lineStems_.empty()) return 0;
  double best = 0;
  // A stem found in both lines counts once. Of four stems, two in line i and a third only in the
  // next give 0.75; the last line stands alone.
  for (std::size_t i = 0; i < lineStems_.size(); ++i) {
    std::size_t found = 0;
    for (const auto& s : stems)
      found += lineStems_[i].count(s) || (i + 1 < lineStems_.size() && lineStems_[i + 1].count(s));
    best = std::max(best, double(found) / double(stems.size()));
  }
  return best;
}

bool Evidence::knowsName(const std::string& name) const {
  const auto ts = tokens(name);
  // all_of is true for an empty list, so an empty name must be refused first.
  if (ts.empty()) return false;
  return std::all_of(ts.begin(), ts.end(), [&](const Token& t) {
    // The second way in is for a name the note says only at a sentence's start: it is in words_
    // but not in nameWords_.
    return nameWords_.count(t.lower) || (words_.count(t.lower) && std::isupper(static_cast<unsigned char>(t.text[0])) &&
                                         !isStopWord(t.lower));
  });
}

// Unlike support(), the words may come from lines far apart.
bool Evidence::saysWords(const std::string& text) const {
  const auto ts = tokens(text);
  if (ts.empty()) return false;
  const auto have = [&](const Token& t) {
    if (isStopWord(t.lower) || words_.count(t.lower)) return true;
    // The stem lets another form of a word through: "booking" passes when a line says "booked".
    const std::string s = stemOf(t.lower);
    return std::any_of(lineStems_.begin(), lineStems_.end(), [&](const auto& line) { return line.count(s) > 0; });
  };
  return std::all_of(ts.begin(), ts.end(), have);
}

bool Evidence::onlyNames(const std::string& text) const {
  if (language_ == "de") return false;
  std::size_t named = 0;
  for (const auto& t : tokens(text)) {
    if (isStopWord(t.lower) || isNumberWord(t.lower) || isDateWord(t.lower)) continue;
    // One use in lower case anywhere in the note or its names disqualifies the word, and so does a
    // word they never write with a capital.
    if (lowerWords_.count(t.lower) || !capitalWords_.count(t.lower)) return false;
    ++named;
  }
  return named > 0;
}

// The pointer is into lines_, so it is valid only while this Evidence lives.
const std::string* Evidence::copiedLine(const std::string& text) const {
  std::set<std::string> own;
  for (const auto& t : tokens(text)) own.insert(t.lower);
  if (own.size() < 3) return nullptr;
  for (const auto& l : lines_) {
    std::set<std::string> theirs;
    for (const auto& t : tokens(l)) theirs.insert(t.lower);
    if (theirs.size() < 3) continue;
    std::size_t shared = 0;
    for (const auto& w : own) shared += theirs.count(w);
    // Stop words count here, and the larger set is the measure: with 9 distinct words against 10,
    // 8 must be shared. A short text lying wholly inside a long line is therefore no copy.
    if (double(shared) >= 0.8 * double(std::max(own.size(), theirs.size()))) return &l;
  }
  return nullptr;
}

bool nearlySame(const std::string& a, const std::string& b) {
  const auto sa = contentStems(a), sb = contentStems(b);
  // Without content stems on one side there is no share to compute, so only identical strings
  // count as the same.
  if (sa.empty() || sb.empty()) return a == b;
  std::size_t shared = 0;
  for (const auto& s : sa) shared += std::find(sb.begin(), sb.end(), s) != sb.end();
  // "book the coach" against "book the coach for the trip" shares 2 stems of 3, below the 2.4
  // needed, so a shorter telling is not nearly the same.
  return double(shared) >= 0.8 * double(std::max(sa.size(), sb.size()));
}

}  // namespace tess::backend::writers::grounding
