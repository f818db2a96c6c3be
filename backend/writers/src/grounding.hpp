#pragma once
// What a model's text may say, checked against the note it was written from: the people, places,
// numbers and dates it names must be the note's, and a line that reports what was said must have
// most of its content words in one stretch of the transcript.
#include <set>
#include <string>
#include <vector>

namespace tess::backend::writers::grounding {

struct Token {
  std::string text;   // as written
  std::string lower;  // ASCII letters lower-cased
  bool sentenceStart = false;
  char after = 0;     // the first character after the token ('\0' at the end)
};
std::vector<Token> tokens(const std::string& text);

// A word that names nothing on its own (a function word, an auxiliary, a filler) in the languages
// the notes are written in most.
bool isStopWord(const std::string& lower);
bool isDateWord(const std::string& lower);
// The stems of the content words of a text ("booked the venues" → book, venue).
std::vector<std::string> contentStems(const std::string& text);
// The numbers a text says, in digits or in words ("twelve thousand" → 12000, "3rd" → 3).
std::set<double> numbersIn(const std::string& text);

class Evidence {
 public:
  // `lines`: the note's sentences in order; `names`: the user's terms and the speakers' labels.
  Evidence(std::vector<std::string> lines, const std::vector<std::string>& names, std::string language = "en");

  // Whether every person, place, number and date `text` names is one of the note's; `why` gets
  // the first that is not.
  // `numbers` false: figures are not checked (a quiz's wrong options). `fragment`: the text is a
  // phrase, not a sentence, so a capital at its start marks a name too.
  bool grounded(const std::string& text, std::string* why = nullptr, bool numbers = true, bool fragment = false) const;
  // A title in sentence case: a word written with a capital that the note writes in lower case
  // (and never with a capital inside a sentence) is written so ("School Trip" → "School trip"); a
  // name it says only at a sentence's start keeps its capital.
  std::string sentenceCase(const std::string& text) const;
  // The largest share of the text's content words found in one stretch of two sentences of the
  // note (0 when it has none).
  double support(const std::string& text) const;
  bool supported(const std::string& text, double share = 0.5) const { return support(text) >= share; }
  // Whether `name` is a name the note says or a speaker's label (every word of it).
  bool knowsName(const std::string& name) const;
  // Whether the text's words are words of the note (each of them, stop words aside).
  bool saysWords(const std::string& text) const;
  // Whether every word of the text that names something is a name of the note: a word it writes
  // with a capital and never in lower case ("Brookfield", "Greenway Heating"); false when the text
  // names nothing. German, which writes every noun with a capital, has none.
  bool onlyNames(const std::string& text) const;
  // The note's sentence the text is a near copy of (80 % of the words of the longer shared, three
  // words at least each); none when it copies none.
  const std::string* copiedLine(const std::string& text) const;

 private:
  std::vector<std::string> lines_;
  std::vector<std::set<std::string>> lineStems_;
  std::set<std::string> words_;  // lower-cased words of the note and its names
  std::set<std::string> nameWords_;
  std::set<std::string> capitalWords_;  // words the note or its names write with a capital
  std::set<std::string> lowerWords_;    // words the note writes in lower case
  std::set<double> numbers_;
  std::string language_;
};

// Two texts that say nearly the same (80 % of the content words of the longer shared).
bool nearlySame(const std::string& a, const std::string& b);

}  // namespace tess::backend::writers::grounding
