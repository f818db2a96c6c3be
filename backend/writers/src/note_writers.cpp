#include "tess/backend/writers/note_writers.hpp"

#include "grounding.hpp"
#include "prompt_text.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>
#include <map>
#include <set>

namespace tess::backend::writers {

using nlohmann::json;
using grounding::Evidence;

namespace {

// ---- reading the reply ----

std::string trimmed(std::string s) {
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  const auto b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    auto nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(trimmed(text.substr(at, nl - at)));
    at = nl + 1;
  }
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The rest of a line that opens with a label ("OVERVIEW:", "**Overview:**", "## Overview"), after
// it; none when it does not open so.
std::optional<std::string> afterLabel(const std::string& line, const std::string& label) {
  std::size_t p = 0;
  while (p < line.size() && (line[p] == '#' || line[p] == '*' || line[p] == ' ' || line[p] == '_')) ++p;
  if (upper(line.substr(p, label.size())) != label) return std::nullopt;
  p += label.size();
  while (p < line.size() && (line[p] == '*' || line[p] == '_' || line[p] == ' ')) ++p;
  if (p < line.size() && line[p] == ':') ++p;
  while (p < line.size() && (line[p] == '*' || line[p] == ' ')) ++p;
  return trimmed(line.substr(p));
}

// A list item's text ("- x", "* x", "1. x", "• x"); none for another line.
std::optional<std::string> listItem(const std::string& line) {
  if (line.empty()) return std::nullopt;
  std::size_t p = 0;
  if (line[0] == '-' || line[0] == '*' || line[0] == '+') {
    p = 1;
  } else if (line.rfind("\xE2\x80\xA2", 0) == 0) {
    p = 3;
  } else if (std::isdigit(static_cast<unsigned char>(line[0]))) {
    while (p < line.size() && std::isdigit(static_cast<unsigned char>(line[p]))) ++p;
    if (p >= line.size() || (line[p] != '.' && line[p] != ')')) return std::nullopt;
    ++p;
  } else {
    return std::nullopt;
  }
  std::string rest = trimmed(line.substr(p));
  if (rest.rfind("[ ] ", 0) == 0) rest = rest.substr(4);
  // Emphasis the model added is no part of the text.
  rest.erase(std::remove(rest.begin(), rest.end(), '*'), rest.end());
  rest = trimmed(rest);
  if (rest.empty()) return std::nullopt;
  return rest;
}

std::string withoutQuotes(std::string s) {
  s = trimmed(s);
  for (const char* q : {"\"", "'", "\xE2\x80\x9C", "\xE2\x80\x9D", "*", "`"}) {
    const std::string quote = q;
    while (s.size() >= quote.size() && s.compare(0, quote.size(), quote) == 0) s = trimmed(s.substr(quote.size()));
    while (s.size() >= quote.size() && s.compare(s.size() - quote.size(), quote.size(), quote) == 0)
      s = trimmed(s.substr(0, s.size() - quote.size()));
  }
  return s;
}

std::string asSentence(std::string s) {
  s = trimmed(s);
  if (s.empty()) return s;
  s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  const char last = s.back();
  if (last != '.' && last != '!' && last != '?') s += '.';
  return s;
}

std::vector<std::string> commaList(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    auto comma = text.find_first_of(",;", at);
    if (comma == std::string::npos) comma = text.size();
    std::string item = withoutQuotes(text.substr(at, comma - at));
    while (!item.empty() && (item.back() == '.')) item.pop_back();
    if (!item.empty()) out.push_back(item);
    at = comma + 1;
  }
  return out;
}

// The sentences of a paragraph, split after a full stop, question or exclamation mark.
std::vector<std::string> sentencesOf(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < text.size(); ++i) {
    cur += text[i];
    const char c = text[i];
    if ((c == '.' || c == '?' || c == '!') && (i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\n')) {
      if (!trimmed(cur).empty()) out.push_back(trimmed(cur));
      cur.clear();
    }
  }
  if (!trimmed(cur).empty()) out.push_back(trimmed(cur));
  return out;
}

// ---- the note as evidence ----

std::vector<std::string> namesOf(const NoteText& note) {
  std::vector<std::string> names = note.vocabulary;
  for (const auto& l : note.lines)
    if (!l.speaker.empty() && std::find(names.begin(), names.end(), l.speaker) == names.end()) names.push_back(l.speaker);
  return names;
}

Evidence evidenceOf(const NoteText& note) {
  std::vector<std::string> lines;
  for (const auto& l : note.lines) lines.push_back(l.text);
  if (!note.title.empty()) lines.push_back(note.title);
  return Evidence(std::move(lines), namesOf(note), note.language);
}

// Small talk the writers' lines may not repeat: the note's own, told again or drawn from (two thirds
// of the line's words in one of its lines of small talk), a greeting, thanks or sign-off that names
// at most two things besides the note's names ("Hi Frank, welcome to the call"), and checks of the
// line and questions after someone however they are worded ("Frank confirmed he can hear Adam").
bool smallTalk(const NoteText& note, const std::string& line) {
  std::string lower;
  for (char c : line) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto stems = grounding::contentStems(line);
  for (const char* cue : {"can you hear", "are you there", "hear us", "hear me", "on the phone with us", "on the line with us",
                          "are you on the line", "are you on the phone", "how are you", "how was your",
                          "thanks for joining", "thank you for joining", "good morning", "good afternoon", "good evening"})
    if (lower.find(cue) != std::string::npos && stems.size() <= 4) return true;
  // Wishes on parting and remarks on the day, with no figure ("Perfect, enjoy your evening and say
  // hello to the family", "What a beautiful morning it is").
  if (grounding::numbersIn(line).empty() && stems.size() <= 7)
    for (const char* cue : {"enjoy your", "enjoy the rest of", "say hello to", "take care", "speak soon", "talk soon",
                            "have a nice", "have a good", "have a great", "have a lovely", "beautiful morning",
                            "lovely morning", "beautiful day", "lovely day"})
      if (lower.find(cue) != std::string::npos) return true;
  const auto words = grounding::tokens(line);
  if (words.empty()) return false;
  // The note's names count for nothing: the people a greeting is said to.
  std::set<std::string> names;
  for (const auto& v : note.vocabulary)
    for (const auto& t : grounding::tokens(v)) names.insert(t.lower);
  for (const auto& l : note.lines) {
    for (const auto& t : grounding::tokens(l.speaker)) names.insert(t.lower);
    for (const auto& t : grounding::tokens(l.text))
      if (!t.sentenceStart && std::isupper(static_cast<unsigned char>(t.text[0]))) names.insert(t.lower);
  }
  std::size_t things = 0;
  for (const auto& t : words)
    things += t.lower.size() > 2 && !grounding::isStopWord(t.lower) && !names.count(t.lower) && !grounding::isDateWord(t.lower);
  std::string opening;
  for (std::size_t i = 0; i < std::min<std::size_t>(4, words.size()); ++i) opening += " " + words[i].lower;
  opening += " ";
  for (const char* cue : {" hi ", " hello ", " hey ", " good morning ", " good afternoon ", " welcome ", " thanks ",
                          " thank you ", " bye ", " goodbye ", " see you "})
    if (opening.find(cue) != std::string::npos && things <= 2) return true;
  // Reported checks of the line and greetings ("Adam greeted Frank", "Frank can hear everyone well").
  static const std::vector<std::string> reported{"hear", "heard", "greet", "greeted", "greets", "greeting", "welcomed",
                                                 "welcomes", "line", "phone", "call", "weekend", "week"};
  std::size_t beyond = 0;
  bool cued = false;
  for (const auto& t : words) {
    if (t.lower.size() <= 2 || grounding::isStopWord(t.lower) || names.count(t.lower) || grounding::isDateWord(t.lower)) continue;
    const bool cue = std::find(reported.begin(), reported.end(), t.lower) != reported.end();
    cued |= cue && t.lower != "line" && t.lower != "phone" && t.lower != "call" && t.lower != "week";
    beyond += !cue;
  }
  if (cued && beyond <= 1) return true;
  // How someone's weekend or week went ("Omar had a lovely weekend at the lake"), with no figure.
  // ("a lovely sunny weekend": one word may come between).
  if (grounding::numbersIn(line).empty())
    for (std::size_t i = 0; i < words.size(); ++i)
      for (const char* how : {"nice", "good", "lovely", "great", "quiet", "busy", "relaxing", "wonderful", "restful", "fun"})
        if (words[i].lower == how)
          for (std::size_t k = i + 1; k < words.size() && k <= i + 2; ++k)
            for (const char* when : {"weekend", "week", "holiday", "holidays"})
              if (words[k].lower == when) return true;
  const auto chat = prompt::smallTalkLines(note);
  return std::any_of(note.lines.begin(), note.lines.end(), [&](const NoteLine& l) {
    if (!chat[std::size_t(&l - note.lines.data())]) return false;
    if (grounding::nearlySame(l.text, line)) return true;
    std::set<std::string> theirs;
    for (const auto& t : grounding::tokens(l.text)) theirs.insert(t.lower);
    std::size_t in = 0;
    for (const auto& t : words) in += theirs.count(t.lower);
    return 3 * in >= 2 * words.size() + (words.size() > 3 ? 0 : 1);
  });
}

// A line the model wrote that reports what the note says: it names nothing the note does not,
// and most of its content words are in one stretch of the transcript.
bool reports(const Evidence& evidence, const std::string& line, const char* what) {
  // A list of words ("Maria, David, budget, campaign.") says nothing.
  const auto words = grounding::tokens(line);
  if (2 * std::size_t(std::count(line.begin(), line.end(), ',')) + 1 >= words.size() && words.size() > 1) {
    std::cerr << "writers: " << what << " dropped (a list of words, no sentence): " << line << "\n";
    return false;
  }
  std::string why;
  if (!evidence.grounded(line, &why)) {
    std::cerr << "writers: " << what << " dropped (names " << why << ", which the note does not): " << line << "\n";
    return false;
  }
  if (!evidence.supported(line)) {
    std::cerr << "writers: " << what << " dropped (the transcript does not say it): " << line << "\n";
    return false;
  }
  return true;
}

// reports(), and no small talk of the note.
bool tells(const NoteText& note, const Evidence& evidence, const std::string& line, const char* what) {
  if (smallTalk(note, line)) {
    std::cerr << "writers: " << what << " dropped (small talk): " << line << "\n";
    return false;
  }
  return reports(evidence, line, what);
}

// A title without the people it opens on ("Helen, Adam, Frank, choir concert tickets", "Sophie and
// Daniel discuss the app launch" → "choir concert tickets", "the app launch"), and without a
// joining word it ends on ("Budget and" → "Budget"). Names said of the subject ("Lisbon conference")
// stay.
std::string withoutLeadingNames(const std::string& title, const Evidence& evidence) {
  const auto ts = grounding::tokens(title);
  static const std::set<std::string> talking{"discuss", "discusses", "discussed", "discussing", "talk", "talks",
                                             "talking", "meet", "meets", "meeting", "plan", "plans", "planning",
                                             "review", "reviews", "reviewing", "chat", "chats", "about"};
  auto isName = [&](const grounding::Token& t) {
    return std::isupper(static_cast<unsigned char>(t.text[0])) && evidence.onlyNames(t.text);
  };
  // Where each token starts in the title (tokens are in order and written as in the title).
  std::vector<std::size_t> at;
  for (std::size_t from = 0; const auto& t : ts) {
    from = title.find(t.text, from);
    at.push_back(from);
    from += t.text.size();
  }
  // A run of names joined by commas or "and", then the subject, or the names and a verb of talking.
  std::size_t i = 0, names = 0, cut = 0;
  bool talked = false;
  while (i < ts.size()) {
    auto joined = [&](std::size_t k) {  // a comma or "&" between tokens k - 1 and k
      const std::size_t end = at[k - 1] + ts[k - 1].text.size();
      return title.substr(end, at[k] - end).find_first_of(",&") != std::string::npos;
    };
    std::size_t j = i;
    while (j < ts.size() && (j == i || !joined(j)) && (isName(ts[j]) || (ts[j].lower == "speaker" && j + 1 < ts.size()))) {
      if (ts[j].lower == "speaker") ++j;  // "Speaker 2"
      ++j;
    }
    if (j == i || j >= ts.size() || ts[j - 1].text.find('\'') != std::string::npos) break;
    ++names;
    if (ts[j].lower == "and" || joined(j)) {
      if (ts[j].lower == "and") ++j;
      cut = j < ts.size() ? at[j] : title.size();
      i = j;
      continue;
    }
    if (talking.count(ts[j].lower)) {
      while (j < ts.size() && (talking.count(ts[j].lower) || ts[j].lower == "the")) ++j;
      cut = j < ts.size() ? at[j] : title.size();
      talked = true;
    }
    break;
  }
  if (names < 2 && !talked) cut = 0;
  std::string out = trimmed(title.substr(std::min(cut, title.size())));
  static const std::set<std::string> joiners{"and", "or", "of", "the", "a", "to", "for", "with", "in", "on", "but"};
  for (auto words = grounding::tokens(out); !words.empty() && joiners.count(words.back().lower); words.pop_back()) {
    out = trimmed(out.substr(0, out.rfind(words.back().text)));
    while (!out.empty() && (out.back() == ',' || out.back() == '-' || out.back() == ':')) out = trimmed(out.substr(0, out.size() - 1));
  }
  return out.empty() ? title : out;
}

bool saysAgain(const std::string& line, const std::vector<std::string>& said) {
  return std::any_of(said.begin(), said.end(), [&](const std::string& s) { return grounding::nearlySame(s, line); });
}

bool actionLike(const std::string& key) {
  std::string lower;
  for (char c : key) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* cue : {"action", "todo", "to_do", "next", "task", "follow"})
    if (lower.find(cue) != std::string::npos) return true;
  return false;
}

std::size_t pointsFor(const std::string& length) { return length == "short" ? 3 : length == "long" ? 7 : 5; }

// A first-person commitment ("I'll send it", "I can do that"): the line's speaker takes the task.
bool takesItOn(const std::string& line) {
  std::string lower;
  for (char c : line) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* cue : {"i'll ", "i will ", "i can ", "i'm going to ", "let me ", "i am going to ", "i could "})
    if (lower.find(cue) != std::string::npos) return true;
  return false;
}

// The turns of a request: the system text, one worked example of the reply's form on a short
// note, then the note itself with the same instruction.
std::vector<ChatTurn> withExample(const NoteText& note, const std::string& instruction, const std::string& exampleReply) {
  const std::string lang = prompt::languageName(note.language);
  return {{"system", prompt::systemText(lang)},
          {"user", prompt::noteBlock(prompt::exampleNote(), 0) + instruction},
          {"assistant", exampleReply},
          {"user", prompt::noteBlock(note, prompt::kTranscriptChars) + instruction + " Write it in " + lang + "."}};
}

// The most of the transcript a quiz's or a set of cards' prompt holds (about 750 tokens): each
// branch is given its own sentence, and the transcript is only its context; its attention over
// that prefix is most of a decoding step of several branches on top of the weights.
constexpr std::size_t kFactTranscriptChars = 3000;

// The note's sentences a quiz or a set of cards asks after, one each: lines that say something
// (four content words at least, not small talk, not a question), those naming a figure, a date or
// a name first, spread over the note (the best of each of `count` stretches, then the next best),
// none nearly the same as another or as what `asked` already covers.
std::vector<std::string> factLines(const NoteText& note, std::size_t count, const std::vector<std::string>& asked) {
  const auto chat = prompt::smallTalkLines(note);
  struct Candidate {
    std::size_t line;
    double score;
  };
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < note.lines.size(); ++i) {
    const std::string& text = note.lines[i].text;
    const auto stems = grounding::contentStems(text);
    if (chat[i] || stems.size() < 4 || text.empty() || trimmed(text).back() == '?') continue;
    bool named = false;
    for (const auto& t : grounding::tokens(text))
      named = named || (!t.sentenceStart && !t.text.empty() && std::isupper(static_cast<unsigned char>(t.text[0])));
    const double score = double(std::min<std::size_t>(stems.size(), 14)) + (grounding::numbersIn(text).empty() ? 0 : 4) + (named ? 2 : 0);
    candidates.push_back({i, score});
  }
  std::vector<std::string> out;
  std::vector<bool> taken(candidates.size(), false);
  auto fits = [&](const std::string& text) {
    for (const auto& o : out)
      if (grounding::nearlySame(o, text)) return false;
    for (const auto& a : asked)
      if (grounding::nearlySame(a, text) || Evidence({text}, {}).support(a) >= 0.8) return false;
    return true;
  };
  // The best of each stretch of the note, in the note's order; then the best of those left.
  const std::size_t lines = std::max<std::size_t>(1, note.lines.size());
  for (std::size_t part = 0; part < count; ++part) {
    std::optional<std::size_t> best;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      const std::size_t at = candidates[c].line * count / lines;
      if (at != part || taken[c] || !fits(note.lines[candidates[c].line].text)) continue;
      if (!best || candidates[c].score > candidates[*best].score) best = c;
    }
    if (best) taken[*best] = true, out.push_back(note.lines[candidates[*best].line].text);
  }
  std::vector<std::size_t> order(candidates.size());
  for (std::size_t c = 0; c < order.size(); ++c) order[c] = c;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return candidates[a].score > candidates[b].score; });
  for (auto c : order) {
    if (out.size() >= count) break;
    if (!taken[c] && fits(note.lines[candidates[c].line].text)) taken[c] = true, out.push_back(note.lines[candidates[c].line].text);
  }
  return out;
}

// The turns a request of branches shares: the system text and one worked example of the reply's
// form; each branch is then the note with the instruction on its own sentence.
std::vector<ChatTurn> exampleTurns(const NoteText& note, const std::string& exampleInstruction, const std::string& exampleReply) {
  return {{"system", prompt::systemText(prompt::languageName(note.language))},
          {"user", prompt::noteBlock(prompt::exampleNote(), 0) + exampleInstruction},
          {"assistant", exampleReply}};
}

}  // namespace

// ---- headings ----

const Headings& headingsFor(const std::string& language) {
  static const std::map<std::string, Headings> table{
      {"en", {"Overview", "Key points", "Topics", "Key notes", "Key terms", "Hi,", "Here is a short summary of our conversation.",
              "Next steps:", "Best regards", "Nothing was said on this.", "No action items were mentioned.", "Summary: "}},
      {"es", {"Visión general", "Puntos principales", "Temas", "Puntos clave", "Términos clave", "Hola:",
              "Aquí tienes un breve resumen de nuestra conversación.", "Próximos pasos:", "Saludos cordiales",
              "No se habló de esto.", "No se mencionaron tareas.", "Resumen: "}},
      {"de", {"Überblick", "Wichtigste Punkte", "Themen", "Kernpunkte", "Schlüsselbegriffe", "Hallo,",
              "Hier ist eine kurze Zusammenfassung unseres Gesprächs.", "Nächste Schritte:", "Viele Grüße",
              "Dazu wurde nichts gesagt.", "Es wurden keine Aufgaben genannt.", "Zusammenfassung: "}},
      {"fr", {"Aperçu", "Points principaux", "Sujets", "Points clés", "Termes clés", "Bonjour,",
              "Voici un bref résumé de notre conversation.", "Prochaines étapes :", "Cordialement",
              "Rien n'a été dit à ce sujet.", "Aucune action n'a été mentionnée.", "Résumé : "}},
      {"it", {"Panoramica", "Punti principali", "Argomenti", "Punti chiave", "Termini chiave", "Ciao,",
              "Ecco un breve riepilogo della nostra conversazione.", "Prossimi passi:", "Cordiali saluti",
              "Non se ne è parlato.", "Non sono state menzionate azioni.", "Riepilogo: "}},
      {"pt", {"Visão geral", "Pontos principais", "Tópicos", "Pontos-chave", "Termos-chave", "Olá,",
              "Aqui está um breve resumo da nossa conversa.", "Próximos passos:", "Atenciosamente",
              "Nada foi dito sobre isto.", "Nenhuma ação foi mencionada.", "Resumo: "}}};
  auto it = table.find(language);
  return it == table.end() ? table.at("en") : it->second;
}

// ---- the writers ----

NoteWriters::NoteWriters(std::shared_ptr<TextGenerator> model, double requestSeconds)
    : model_(std::move(model)), requestSeconds_(requestSeconds) {}

std::string NoteWriters::provider() const { return model_ ? model_->provider() : "extractive"; }
std::string NoteWriters::model() const { return model_ ? model_->model() : "textrank"; }

std::optional<std::string> NoteWriters::ask(const std::vector<ChatTurn>& turns, std::size_t maxTokens, const char* what) const {
  if (!model_) return std::nullopt;
  GenerationRequest request;
  request.turns = turns;
  request.maxNewTokens = maxTokens;
  request.temperature = 0;
  request.maxSeconds = requestSeconds_;
  try {
    Generation g = model_->generate(request);
    // A reply cut short at its length or time limit ends on an unfinished line: it is left out.
    if (g.truncated) {
      const auto end = trimmed(g.text).rfind('\n');
      if (end != std::string::npos) {
        std::cerr << "writers: the " << what << " was cut short; its last line left out: " << trimmed(g.text).substr(end + 1) << "\n";
        g.text = trimmed(g.text).substr(0, end);
      }
    }
    if (trimmed(g.text).empty()) {
      std::cerr << "writers: the model wrote no " << what << "\n";
      return std::nullopt;
    }
    return g.text;
  } catch (const GenerationFailure& f) {
    std::cerr << "writers: the model could not write the " << what << ": " << f.what() << "\n";
    return std::nullopt;
  } catch (const std::exception& e) {
    std::cerr << "writers: the " << what << " failed: " << e.what() << "\n";
    return std::nullopt;
  }
}

std::vector<std::string> NoteWriters::askEach(const std::vector<ChatTurn>& shared, const std::vector<std::vector<ChatTurn>>& branches,
                                              std::size_t maxTokens, const std::vector<std::string>& stop, const char* what) const {
  if (!model_ || branches.empty()) return {};
  GenerationRequest request;
  request.turns = shared;
  request.maxNewTokens = maxTokens;
  request.temperature = 0;
  request.stop = stop;
  request.maxSeconds = requestSeconds_;
  try {
    auto replies = model_->generateBranches(request, branches);
    std::vector<std::string> out;
    for (auto& g : replies) {
      std::string text = trimmed(g.text);
      // A reply cut short at its length or time limit ends on an unfinished line: it is left out.
      if (g.truncated) {
        const auto end = text.rfind('\n');
        text = end == std::string::npos ? "" : text.substr(0, end);
      }
      out.push_back(std::move(text));
    }
    out.resize(branches.size());
    return out;
  } catch (const GenerationFailure& f) {
    std::cerr << "writers: the model could not write the " << what << ": " << f.what() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "writers: the " << what << " failed: " << e.what() << "\n";
  }
  return {};
}

std::optional<std::string> NoteWriters::title(const NoteText& note) const {
  if (!model_ || note.lines.empty()) return std::nullopt;
  const std::string lang = prompt::languageName(note.language);
  const std::string instruction =
      "\nWrite a title of 3 to 8 words that names the subject of this transcript, not its greetings and not the names "
      "of the people or firms who speak. Reply with the title alone.";
  std::vector<ChatTurn> turns{{"system", prompt::systemText(lang)},
                              {"user", prompt::noteBlock(prompt::exampleNote(), 0) + instruction},
                              {"assistant", "Kitchen roof leak repair"},
                              {"user", prompt::noteBlock(prompt::exampleCallNote(), 0) + instruction},
                              {"assistant", "Yearly car service with a brake check"},
                              {"user", prompt::noteBlock(note, prompt::kTranscriptChars) + instruction + " Write it in " +
                                           lang + "."}};
  const Evidence evidence = evidenceOf(note);
  // The title a reply gives, or none with the reason it is refused.
  // `thin`: the title is what was left of one that listed the people who speak, a word or so
  // ("Hugo, Simon, Paula, medals" → "Medals").
  bool thin = false;
  auto read = [&](const std::string& reply, std::string& refused) -> std::optional<std::string> {
    thin = false;
    std::string line;
    for (const auto& l : linesOf(reply))
      if (!l.empty()) {
        line = l;
        break;
      }
    if (auto rest = afterLabel(line, "TITLE")) line = *rest;
    line = withoutQuotes(line);
    while (!line.empty() && (line.back() == '.' || line.back() == ':')) line.pop_back();
    // "Transcript about the boiler": the subject is what follows.
    for (const char* lead : {"transcript about ", "transcript of ", "transcript on ", "conversation about "})
      if (line.size() > std::strlen(lead) && upper(line.substr(0, std::strlen(lead))) == upper(lead)) line = line.substr(std::strlen(lead));
    // A headline and its details ("Sports day: Hugo books the field") is titled by the headline.
    if (const auto colon = line.find(':'); colon != std::string::npos && colon > 0) {
      const std::string head = trimmed(line.substr(0, colon));
      const auto ws = grounding::tokens(head);
      if (std::any_of(ws.begin(), ws.end(), [](const grounding::Token& t) { return !grounding::isStopWord(t.lower); }) &&
          !evidence.onlyNames(head))
        line = head;
    }
    const std::string asWritten = line;
    line = withoutLeadingNames(line, evidence);
    const auto words = grounding::tokens(line);
    thin = line != asWritten && std::count_if(words.begin(), words.end(), [](const grounding::Token& t) {
                                  return !grounding::isStopWord(t.lower);
                                }) < 2;
    if (words.empty() || words.size() > 12 || line.size() > 90) {
      std::cerr << "writers: the title does not parse: " << reply << "\n";
      refused = "That is not a title of 3 to 8 words.";
      return std::nullopt;
    }
    // A list of subjects ("Photosynthesis, chlorophyll, glucose", "Bake sale, tins and labels") is
    // titled by its first.
    const auto comma = line.find(',');
    if (line == asWritten && comma != std::string::npos &&
        (std::count(line.begin(), line.end(), ',') >= 2 || line.find(" and ", comma) != std::string::npos)) {
      const std::string first = trimmed(line.substr(0, line.find(',')));
      const auto ws = grounding::tokens(first);
      if (std::any_of(ws.begin(), ws.end(), [](const grounding::Token& t) { return !grounding::isStopWord(t.lower); }) &&
          !evidence.onlyNames(first)) {
        std::cerr << "writers: the title is a list; its first item taken: " << line << "\n";
        line = first;
      }
    }
    // A list of names and words ("Sophie, Daniel, launch, beta") is no title, nor what is left of
    // one without its names ("launch, beta").
    if (std::count(line.begin(), line.end(), ',') >= (line == asWritten ? 2 : 1)) {
      std::cerr << "writers: the title is a list of words: " << line << "\n";
      refused = "That is a list of words, not a title.";
      return std::nullopt;
    }
    // A greeting or a sign-off names no subject ("Bye for now", "Good morning everyone").
    static const std::vector<std::string> pleasantries{"hello", "hi", "hey", "bye", "goodbye", "good", "morning",
                                                       "afternoon", "evening", "thanks", "thank", "welcome", "everyone",
                                                       "see", "soon", "now", "later", "nice", "day", "today", "there"};
    if (std::all_of(words.begin(), words.end(), [](const grounding::Token& t) {
          return grounding::isStopWord(t.lower) ||
                 std::find(pleasantries.begin(), pleasantries.end(), t.lower) != pleasantries.end();
        }) ||
        smallTalk(note, line)) {
      std::cerr << "writers: the title is small talk: " << line << "\n";
      refused = "That is small talk, not the subject.";
      return std::nullopt;
    }
    line = evidence.sentenceCase(line);
    std::string why;
    if (!evidence.grounded(line, &why)) {
      std::cerr << "writers: the title names " << why << ", which the note does not: " << line << "\n";
      refused = "That title names something the transcript does not say.";
      return std::nullopt;
    }
    // A name alone ("Brookfield", "Greenway Heating") says who spoke, not what about.
    if (evidence.onlyNames(line)) {
      std::cerr << "writers: the title is a name, not the subject: " << line << "\n";
      refused = "That is a name, not the subject.";
      return std::nullopt;
    }
    line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    return line;
  };
  auto reply = ask(turns, 24, "title");
  if (!reply) return std::nullopt;
  std::string refused;
  auto first = read(*reply, refused);
  if (first && !thin) return first;
  // Asked once more, told why the first was refused (or what was left of it is a word or so: the
  // better of the two is kept).
  if (first) refused = "That lists the people who speak, not what they talk about.";
  turns.push_back({"assistant", trimmed(*reply)});
  turns.push_back({"user", refused + " Write a title of 3 to 8 words in " + lang +
                               " that names what the transcript is about. Reply with the title alone."});
  reply = ask(turns, 24, "title");
  auto second = reply ? read(*reply, refused) : std::nullopt;
  if (first && (!second || thin)) return first;
  return second;
}

std::optional<std::string> NoteWriters::summary(const NoteText& note, const std::string& length) const {
  if (!model_ || note.lines.empty()) return std::nullopt;
  const std::string lang = prompt::languageName(note.language);
  const std::size_t points = pointsFor(length);
  const std::string overviewSentences = length == "short" ? "one or two sentences" : "two or three sentences";
  const auto turns = withExample(
      note,
      "\nSummarise this transcript: OVERVIEW: " + overviewSentences + " in your own words on what it was about and what "
      "was decided; POINTS: at most " + std::to_string(points) + " key points, each a full sentence of what was said or "
      "decided; TOPICS: three to five topics.",
      "OVERVIEW: The kitchen roof leaks when it rains, and a roofer will come to fix it.\nPOINTS:\n- The kitchen roof "
      "leaks every time it rains.\n- Speaker 2 will send a roofer on Tuesday to fix it.\nTOPICS: roof leak, roofer visit");
  auto reply = ask(turns, 90 + 45 * points, "summary");
  if (!reply) return std::nullopt;
  struct Parts {
    std::string overview;
    std::vector<std::string> points, topics;
  };
  auto parse = [](const std::string& text) {
    Parts p;
    enum { none, inOverview, inPoints } at = none;
    for (const auto& line : linesOf(text)) {
      if (auto rest = afterLabel(line, "OVERVIEW")) {
        p.overview = *rest, at = inOverview;
      } else if (auto rest = afterLabel(line, "POINTS"); rest || afterLabel(line, "KEY POINTS")) {
        at = inPoints;
        if (rest && listItem(*rest)) p.points.push_back(*listItem(*rest));
      } else if (auto rest = afterLabel(line, "TOPICS")) {
        p.topics = commaList(*rest), at = none;
      } else if (at == inOverview && !line.empty() && !listItem(line)) {
        p.overview += " " + line;
      } else if (at == inPoints || at == inOverview) {
        if (auto item = listItem(line)) p.points.push_back(*item), at = inPoints;
      }
    }
    return p;
  };
  const Evidence evidence = evidenceOf(note);
  // The overview's sentences that name only what the note holds and copy none of its sentences.
  auto leadOf = [&](const std::string& overview) {
    std::string lead;
    for (const auto& s : sentencesOf(overview)) {
      std::string why;
      if (!evidence.grounded(s, &why)) {
        std::cerr << "writers: an overview sentence dropped (names " << why << ", which the note does not): " << s << "\n";
        continue;
      }
      if (evidence.copiedLine(s)) {
        std::cerr << "writers: an overview sentence dropped (a copy of the transcript's): " << s << "\n";
        continue;
      }
      if (smallTalk(note, s)) {
        std::cerr << "writers: an overview sentence dropped (small talk): " << s << "\n";
        continue;
      }
      lead += (lead.empty() ? "" : " ") + asSentence(s);
    }
    return lead;
  };
  const Parts parts = parse(*reply);
  const std::vector<std::string>& topics = parts.topics;
  std::string lead = leadOf(parts.overview);
  std::vector<std::string> kept;
  for (const auto& p : parts.points) {
    if (kept.size() == points) break;
    if (!tells(note, evidence, p, "a key point") || saysAgain(p, kept)) continue;
    kept.push_back(asSentence(p));
  }
  if (lead.empty() && !kept.empty()) {
    // Key points that hold and no overview that does (it copied the transcript, named what the
    // note does not, or was cut off): the overview is asked for once more, in the model's own words.
    auto again = withExample(note,
                             "\nWrite an OVERVIEW of this transcript: " + overviewSentences + " in your own words on what "
                             "it was about and what was decided. Do not copy its sentences.",
                             "OVERVIEW: The kitchen roof leaks when it rains, and a roofer will come to fix it.");
    if (auto second = ask(again, 120, "overview")) lead = leadOf(parse(*second).overview);
  }
  if (lead.empty() || kept.empty()) {
    std::cerr << "writers: the summary does not parse or says nothing the note holds: " << *reply << "\n";
    return std::nullopt;
  }
  std::vector<std::string> keptTopics;
  for (const auto& t : topics)
    if (keptTopics.size() < 8 && evidence.grounded(t) && evidence.saysWords(t) && !saysAgain(t, keptTopics))
      keptTopics.push_back(t);
  const Headings& h = headingsFor(note.language);
  std::string out = "## " + h.overview + "\n\n" + lead + "\n\n## " + h.keyPoints + "\n\n";
  for (const auto& p : kept) out += "- " + p + "\n";
  if (!keptTopics.empty()) {
    out += "\n**" + h.topics + ":** ";
    for (std::size_t i = 0; i < keptTopics.size(); ++i) out += (i ? ", " : "") + keptTopics[i];
    out += "\n";
  }
  return out;
}

std::optional<std::string> NoteWriters::keynotes(const NoteText& note) const {
  if (!model_ || note.lines.empty()) return std::nullopt;
  const std::string lang = prompt::languageName(note.language);
  const auto turns = withExample(
      note,
      "\nWrite the key notes of this transcript: NOTES: five to eight facts, figures, decisions or ideas that were "
      "said, each a full sentence; TERMS: four to six key terms from the transcript.",
      "NOTES:\n- The kitchen roof leaks every time it rains.\n- A roofer comes on Tuesday to fix it.\nTERMS: kitchen "
      "roof, roofer");
  auto reply = ask(turns, 360, "key notes");
  if (!reply) return std::nullopt;
  std::vector<std::string> notes, terms;
  bool inNotes = false;
  for (const auto& line : linesOf(*reply)) {
    if (auto rest = afterLabel(line, "NOTES"); rest || afterLabel(line, "KEY NOTES")) {
      inNotes = true;
    } else if (auto rest = afterLabel(line, "TERMS"); rest || afterLabel(line, "KEY TERMS")) {
      terms = commaList(rest ? *rest : *afterLabel(line, "KEY TERMS"));
      inNotes = false;
    } else if (auto item = listItem(line); item && inNotes) {
      notes.push_back(*item);
    }
  }
  const Evidence evidence = evidenceOf(note);
  std::vector<std::string> kept, keptTerms;
  for (const auto& n : notes)
    if (kept.size() < 10 && tells(note, evidence, n, "a key note") && !saysAgain(n, kept)) kept.push_back(asSentence(n));
  for (const auto& t : terms)
    if (keptTerms.size() < 8 && evidence.grounded(t) && evidence.saysWords(t) && !saysAgain(t, keptTerms)) keptTerms.push_back(t);
  if (kept.empty()) {
    std::cerr << "writers: the key notes do not parse or say nothing the note holds: " << *reply << "\n";
    return std::nullopt;
  }
  const Headings& h = headingsFor(note.language);
  std::string out = "## " + h.keyNotes + "\n\n";
  for (const auto& n : kept) out += "- " + n + "\n";
  if (!keptTerms.empty()) {
    out += "\n## " + h.keyTerms + "\n\n";
    for (const auto& t : keptTerms) out += "- **" + t + "**\n";
  }
  return out;
}

namespace {

std::string lowered(const std::string& s) {
  std::string out;
  for (char c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool holdsAny(const std::string& lower, std::initializer_list<const char*> cues) {
  return std::any_of(cues.begin(), cues.end(), [&](const char* c) { return lower.find(c) != std::string::npos; });
}

// A request made to someone ("could you …", "please …").
bool asks(const std::string& line) {
  return holdsAny(lowered(line), {"can you", "could you", "would you", "will you", "please", "do you mind", "are you able", "who can", "who could",
                              "can someone", "could someone", "can anyone", "could anyone"});
}

// A line that agrees to what was just said ("Sure.", "Yes, that works", "Good idea").
bool agrees(const std::string& line) {
  const auto words = grounding::tokens(line);
  static const std::set<std::string> yes{"yes", "yeah", "yep", "sure", "agreed", "okay", "ok", "fine", "deal", "absolutely",
                                         "definitely", "certainly", "alright"};
  return (!words.empty() && yes.count(words.front().lower)) ||
         holdsAny(lowered(line), {"good idea", "great idea", "sounds good", "let's do", "let us do", "happy to", "no problem"});
}

// A suggestion nobody takes on: "we should …", "maybe we could …", asking no one, and neither of
// the next two lines by another speaker agreeing to it or taking it on.
bool onlyProposed(const NoteText& note, std::size_t i) {
  const std::string& text = note.lines[i].text;
  if (!holdsAny(lowered(text), {"we should", "we could", "maybe we", "what if we", "how about", "should we", "we might",
                                "it would be nice", "it might be worth", "it'd be nice"}))
    return false;
  if (takesItOn(text) || asks(text) || holdsAny(lowered(text), {"need to", "needs to", "have to", "has to", "must"})) return false;
  for (std::size_t k = i + 1; k < note.lines.size() && k <= i + 2; ++k) {
    if (!note.lines[k].speaker.empty() && note.lines[k].speaker == note.lines[i].speaker) continue;
    if (agrees(note.lines[k].text) || takesItOn(note.lines[k].text)) return false;
  }
  return true;
}

// The name a request is made to: a name before a comma that opens the line or the request ("Maya,
// could you …", "Right, the club needs a plan. Peter, can you …"), or one that ends the speaker's
// short line just before it ("Great, Maya." "Could you …": the recogniser put a full stop between
// them). "" when there is none.
std::string addressedName(const NoteText& note, const Evidence& evidence, std::size_t i) {
  auto isName = [&](const grounding::Token& t) {
    return std::isupper(static_cast<unsigned char>(t.text[0])) && evidence.onlyNames(t.text) && t.lower != "speaker";
  };
  static const std::set<std::string> asking{"can", "could", "would", "will", "please", "do", "are", "go", "you"};
  const auto here = grounding::tokens(note.lines[i].text);
  for (std::size_t k = 0; k + 1 < here.size(); ++k)
    if (isName(here[k]) && here[k].after == ',' &&
        (k == 0 || std::strchr(",.!?", here[k - 1].after) || asking.count(here[k + 1].lower)))
      return here[k].text;
  if (i > 0 && note.lines[i - 1].speaker == note.lines[i].speaker) {
    const auto before = grounding::tokens(note.lines[i - 1].text);
    if (before.size() <= 4 && !before.empty() && isName(before.back())) return before.back().text;
  }
  return {};
}

// A line that gives someone something to do: a request, a commitment, a need or a duty.
bool saysADuty(const std::string& text) {
  const std::string l = " " + lowered(text) + " ";
  return asks(text) || takesItOn(text) ||
         holdsAny(l, {"need to", "needs to", "have to", "has to", " must ", " should ", " will ", "'ll ", "going to",
                      "let's ", "let us ", "remember to", "don't forget", "make sure", "in charge of", " go and ", " go to "});
}

// What a talk says it covers ("look at why volcanoes erupt", "explain how magma forms"), no task.
bool talkCovers(const std::string& task) {
  const auto words = grounding::tokens(task);
  static const std::set<std::string> covering{"look",    "explain", "explains", "discuss", "describe", "talk",
                                              "learn",   "cover",   "study",    "see",     "meet",     "introduce",
                                              "explore", "consider"};
  return !words.empty() && covering.count(words.front().lower);
}

// Whether the text says each day word of `day` ("by Friday": Friday).
bool saysDay(const std::string& text, const std::string& day) {
  const auto words = grounding::tokens(text);
  for (const auto& d : grounding::tokens(day))
    if (grounding::isDateWord(d.lower) &&
        std::none_of(words.begin(), words.end(), [&](const grounding::Token& w) { return w.lower == d.lower; }))
      return false;
  return true;
}

// A task without the day it ends on ("print the maps before Saturday" → "print the maps").
std::string withoutDay(const std::string& task) {
  const auto ts = grounding::tokens(task);
  static const std::set<std::string> leading{"on", "by", "before", "until", "next", "this", "the", "of",
                                             "end", "at", "last", "first", "for", "in", "from"};
  std::size_t cut = ts.size();
  for (std::size_t k = ts.size(); k-- > 0 && ts.size() - k <= 5;)
    if (grounding::isDateWord(ts[k].lower) || std::isdigit(static_cast<unsigned char>(ts[k].lower[0]))) cut = k;
  if (cut == ts.size()) return task;
  while (cut > 1 && leading.count(ts[cut - 1].lower)) --cut;
  // Where token `cut` starts in the text: tokens are in order and written as in it.
  std::size_t at = 0;
  for (std::size_t k = 0; k <= cut; ++k) {
    at = task.find(ts[k].text, at);
    if (k < cut) at += ts[k].text.size();
  }
  return trimmed(task.substr(0, at));
}

// Who does the task said at line `at`, as the transcript shows it: the name a request is made to (at
// the line, or the request the line agrees to); the speaker who offers it ("I'll …"); the speaker
// who takes on a request made to no one; else the model's owner where the lines around say that
// name (or it is one of their speakers); else none.
std::string ownerOf(const NoteText& note, const Evidence& evidence, std::size_t at, const std::string& what,
                    const std::string& modelOwner) {
  const NoteLine& line = note.lines[at];
  // The line is said to someone by name.
  if (std::string name = addressedName(note, evidence, at); !name.empty() && !takesItOn(line.text)) return name;
  // A name the model gave that the line itself says ("… and Peter will prepare the contract").
  if (!modelOwner.empty() && modelOwner.rfind("Speaker ", 0) != 0) {
    const auto ws = grounding::tokens(line.text);
    const auto os = grounding::tokens(modelOwner);
    if (!os.empty() && std::all_of(os.begin(), os.end(), [&](const grounding::Token& o) {
          return std::any_of(ws.begin(), ws.end(), [&](const grounding::Token& w) { return w.lower == o.lower; });
        }))
      return modelOwner;
  }
  // The line answers another speaker's line that asks for the same.
  const bool answers = at > 0 && note.lines[at - 1].speaker != line.speaker && (agrees(line.text) || takesItOn(line.text)) &&
                       (agrees(line.text) || Evidence({note.lines[at - 1].text}, {}).support(what) >= 0.5);
  if (answers)
    if (std::string name = addressedName(note, evidence, at - 1); !name.empty()) return name;
  std::optional<std::size_t> request;
  if (asks(line.text)) request = at;
  else if (answers && asks(note.lines[at - 1].text)) request = at - 1;
  if (takesItOn(line.text) && !asks(line.text) && !line.speaker.empty()) return line.speaker;
  if (request)
    for (std::size_t k = *request + 1; k < note.lines.size() && k <= *request + 2; ++k)
      if (!note.lines[k].speaker.empty() && note.lines[k].speaker != note.lines[*request].speaker &&
          (takesItOn(note.lines[k].text) || agrees(note.lines[k].text)))
        return note.lines[k].speaker;
  if (modelOwner.empty()) return {};
  const auto ownerWords = grounding::tokens(modelOwner);
  for (std::size_t k = at > 0 ? at - 1 : 0; k < note.lines.size() && k <= at + 1; ++k) {
    if (note.lines[k].speaker == modelOwner) return modelOwner;
    const auto ws = grounding::tokens(note.lines[k].text);
    if (!ownerWords.empty() && std::all_of(ownerWords.begin(), ownerWords.end(), [&](const grounding::Token& o) {
          return std::any_of(ws.begin(), ws.end(), [&](const grounding::Token& w) { return w.lower == o.lower; });
        }))
      return modelOwner;
  }
  return {};
}

// The day as the lines around the task say it: a day, date or time word, each of its words said
// there; "" when they do not.
std::string dayOf(const NoteText& note, std::size_t at, const std::string& due) {
  const auto words = grounding::tokens(due);
  if (words.empty() || std::none_of(words.begin(), words.end(), [](const grounding::Token& t) {
        return grounding::isDateWord(t.lower) || std::isdigit(static_cast<unsigned char>(t.lower[0]));
      }))
    return {};
  std::set<std::string> around;
  std::string near;
  for (std::size_t k = at > 0 ? at - 1 : 0; k < note.lines.size() && k <= at + 1; ++k) {
    for (const auto& t : grounding::tokens(note.lines[k].text)) around.insert(t.lower);
    near += note.lines[k].text + " ";
  }
  const auto numbers = grounding::numbersIn(near);
  for (const auto& t : words) {
    if (around.count(t.lower) || grounding::isStopWord(t.lower)) continue;
    double v = 0;
    const auto said = grounding::numbersIn(t.text);
    if (!said.empty() && (v = *said.begin(), numbers.count(v))) continue;
    return {};
  }
  return due;
}

}  // namespace

// The tasks of the note, each once: {"task", "priority", "line"} with the owner and day in the task.
std::optional<std::vector<json>> NoteWriters::tasks(const NoteText& note) const {
  if (!model_ || note.lines.empty()) return std::nullopt;
  const std::string lang = prompt::languageName(note.language);
  const std::string ask_ =
      "\nList each task someone in this transcript was asked to do or took on, each once, one line per task in exactly "
      "this form:\nOWNER | TASK | DAY\nOWNER is the name said in the transcript of who does it, else the label of the "
      "speaker who takes it on; DAY is the day as said, or none. A suggestion nobody takes on is no task. Reply NONE "
      "when there is no task.";
  std::vector<ChatTurn> turns{
      {"system", prompt::systemText(lang)},
      {"user", prompt::noteBlock(prompt::exampleTasksNote(), 0) + ask_},
      {"assistant", "Speaker 2 | send a roofer to fix the leak | Tuesday\nSam | order new gutters | Friday"},
      {"user", prompt::noteBlock(note, prompt::kTranscriptChars) + ask_ + " Write the tasks in " + lang + "."}};
  auto reply = ask(turns, 200, "to-do list");
  if (!reply) return std::nullopt;
  struct Raw {
    std::string owner, what, due;
  };
  std::vector<Raw> raw;
  bool none = false;
  for (const auto& line : linesOf(*reply)) {
    if (line.empty()) continue;
    if (line.find('|') == std::string::npos && upper(withoutQuotes(line)).rfind("NONE", 0) == 0) {
      none = true;
      continue;
    }
    const std::string body = listItem(line).value_or(line);
    std::vector<std::string> fields;
    for (std::size_t at = 0; at <= body.size();) {
      auto bar = body.find('|', at);
      if (bar == std::string::npos) bar = body.size();
      fields.push_back(withoutQuotes(body.substr(at, bar - at)));
      at = bar + 1;
    }
    if (fields.size() < 2 || fields.size() > 3) continue;
    Raw r{fields[0], fields[1], fields.size() > 2 ? fields[2] : ""};
    // Labels the model copied from the form ("OWNER: Sam").
    for (auto [field, label] : {std::pair{&r.owner, "OWNER"}, std::pair{&r.what, "TASK"}, std::pair{&r.due, "DAY"}})
      if (auto v = afterLabel(*field, label)) *field = *v;
    while (!r.what.empty() && r.what.back() == '.') r.what.pop_back();
    if (!r.what.empty()) raw.push_back(std::move(r));
  }
  if (raw.empty() && !none) {
    std::cerr << "writers: the to-do list does not parse: " << *reply << "\n";
    return std::nullopt;
  }
  const Evidence evidence = evidenceOf(note);
  auto isNone = [](const std::string& v) {
    const std::string u = upper(v);
    return v.empty() || u == "NONE" || u == "N/A" || u == "UNKNOWN" || u == "NOBODY" || u == "-" || u == "NO ONE" ||
           u == "EVERYONE" || u == "ALL";
  };
  std::vector<json> out;
  for (auto& r : raw) {
    std::string why;
    if (!evidence.grounded(r.what, &why) || !evidence.supported(r.what, 0.5)) {
      std::cerr << "writers: a task dropped (" << (why.empty() ? "the transcript does not say it" : "names " + why)
                << "): " << r.what << "\n";
      continue;
    }
    if (smallTalk(note, r.what)) {
      std::cerr << "writers: a task dropped (small talk): " << r.what << "\n";
      continue;
    }
    if (r.what.find('?') != std::string::npos) {
      std::cerr << "writers: a task dropped (a question): " << r.what << "\n";
      continue;
    }
    // The line that says it: the one holding most of its words (the first of equals).
    std::size_t at = 0;
    double best = -1;
    for (std::size_t i = 0; i < note.lines.size(); ++i) {
      const double s = Evidence({note.lines[i].text}, {}).support(r.what);
      if (s > best) best = s, at = i;
    }
    if (onlyProposed(note, at)) {
      std::cerr << "writers: a task dropped (a suggestion nobody took on): " << r.what << "\n";
      continue;
    }
    // A task is asked for, taken on or needed at its line (or at the request its line agrees to).
    const bool duty = saysADuty(note.lines[at].text) ||
                      (at > 0 && saysADuty(note.lines[at - 1].text) && agrees(note.lines[at].text));
    if (!duty || (talkCovers(r.what) && !asks(note.lines[at].text))) {
      std::cerr << "writers: a task dropped (its line gives no one anything to do): " << r.what << "\n";
      continue;
    }
    // The same task said again (at its request, its acceptance or its recap), or a shorter telling
    // of one listed ("book the coach" after "book the coach for the trip"); the days aside.
    auto stemsOf = [](const std::string& text) {
      auto s = grounding::contentStems(text);
      s.erase(std::remove_if(s.begin(), s.end(), [](const std::string& w) { return grounding::isDateWord(w); }), s.end());
      return s;
    };
    const auto stems = stemsOf(r.what);
    const bool told = std::any_of(out.begin(), out.end(), [&](const json& o) {
      const std::string other_ = o["said"];
      if (grounding::nearlySame(other_, r.what)) return true;
      const auto other = stemsOf(other_);
      const auto& small = stems.size() <= other.size() ? stems : other;
      const auto& large = stems.size() <= other.size() ? other : stems;
      std::size_t shared = 0;
      for (const auto& w : small) shared += std::find(large.begin(), large.end(), w) != large.end();
      const std::size_t there = o["line"];
      const bool near = there + 2 >= at && at + 2 >= there;
      return small.size() >= 2 && (shared == small.size() || (near && 3 * shared >= 2 * small.size()));
    });
    if (told) continue;
    // The owner as the transcript says it: a name said in it or a speaker's label.
    std::string owner = isNone(r.owner) ? "" : r.owner;
    if (!owner.empty() && !evidence.knowsName(owner)) {
      std::cerr << "writers: the owner \"" << owner << "\" is no name of the note: " << r.what << "\n";
      owner.clear();
    }
    owner = ownerOf(note, evidence, at, r.what, owner);
    std::string due = isNone(r.due) ? "" : r.due;
    if (!due.empty() && (!evidence.grounded(due) || dayOf(note, at, due).empty())) {
      std::cerr << "writers: the day \"" << due << "\" is not said with the task: " << r.what << "\n";
      due.clear();
    }
    std::string what = r.what;
    // A day (or a time) the task already says is not said again.
    const auto whatWords = grounding::tokens(what);
    const bool hasDay = std::any_of(whatWords.begin(), whatWords.end(), [](const grounding::Token& t) {
      return grounding::isDateWord(t.lower) && t.lower != "day" && t.lower != "week";
    });
    if (!due.empty() && !hasDay && lowered(what).find(lowered(due)) == std::string::npos) {
      const auto dueWords = grounding::tokens(due);
      const bool bare = std::all_of(dueWords.begin(), dueWords.end(), [](const grounding::Token& t) {
        return grounding::isDateWord(t.lower) && t.lower != "today" && t.lower != "tomorrow" && t.lower != "tonight" &&
               t.lower != "yesterday";
      });
      static const std::set<std::string> lowerFirst{"today", "tomorrow", "tonight", "next", "this", "end", "the", "in"};
      if (lowerFirst.count(dueWords.front().lower)) due[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(due[0])));
      what += (bare && note.language == "en" ? " by " : " ") + due;
    }
    // An owner named at the task's start is said once; the task after it starts in lower case unless
    // with a name (in German, with any word the note writes with a capital).
    if (!owner.empty() && what.size() > owner.size() && upper(what.substr(0, owner.size())) == upper(owner))
      what = trimmed(what.substr(owner.size()));
    if (!owner.empty() && !what.empty()) {
      const auto first = grounding::tokens(what);
      if (!first.empty() && !(evidence.knowsName(first.front().text) && (evidence.onlyNames(first.front().text) || note.language == "de")))
        what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
    } else if (!what.empty()) {
      what[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(what[0])));
    }
    out.push_back(json{{"task", owner.empty() ? what : owner + ": " + what},
                       {"priority", "medium"},
                       {"line", at},
                       {"said", r.what},
                       {"owner", owner},
                       {"what", what}});
  }
  // Tasks were listed and none held: the model's list is no list of this note's.
  if (out.empty() && !raw.empty()) return std::nullopt;
  std::stable_sort(out.begin(), out.end(), [](const json& a, const json& b) { return a["line"] < b["line"]; });
  return out;
}

std::optional<json> NoteWriters::todolist(const NoteText& note, const std::vector<TaskCandidate>& rules) const {
  auto list = tasks(note);
  if (!list) return std::nullopt;
  if (list->empty() && !rules.empty()) {
    std::cerr << "writers: the model listed no task where the rules found " << rules.size() << "\n";
    return std::nullopt;
  }
  std::vector<json> all = *list;
  const Evidence evidence = evidenceOf(note);
  for (const auto& rule : rules) {
    std::vector<std::size_t> lines;
    for (const auto& text : rule.lines)
      for (std::size_t i = 0; i < note.lines.size(); ++i)
        if (note.lines[i].text == text) lines.push_back(i);
    // Its words, the owner aside ("Tomas: book the coach" → book, coach).
    const auto colon = rule.task.find(": ");
    const auto stems = grounding::contentStems(colon == std::string::npos ? rule.task : rule.task.substr(colon + 2));
    auto sameTask = [&](const json& t) {
      const auto other = grounding::contentStems(t["said"].get<std::string>());
      std::size_t shared = 0;
      for (const auto& w : stems) shared += std::find(other.begin(), other.end(), w) != other.end();
      return stems.size() >= 2 && 3 * shared >= 2 * std::min(stems.size(), other.size());
    };
    bool covered = false;
    for (auto& a : all) {
      if (!a.contains("said")) continue;  // the rules' own
      if (std::find(lines.begin(), lines.end(), a["line"].get<std::size_t>()) == lines.end() && !sameTask(a)) continue;
      covered = true;
      // The model writes no priority: the rules' for the same passage stands; so does their owner
      // where the lines gave the model's task none or only a speaker's label (the rules know the
      // name a speaker is called by).
      a["priority"] = rule.priority;
      std::string owner = a["owner"], what = a["what"];
      if ((owner.empty() || owner.rfind("Speaker ", 0) == 0) && !rule.owner.empty() && rule.owner.rfind("Speaker ", 0) != 0)
        owner = rule.owner;
      // The rules' day, taken from the request and its acceptance ("before Saturday" … "I will print
      // them on Friday"), where the model's task says another or none.
      if (!rule.deadline.empty() && !saysDay(what, rule.deadline)) what = withoutDay(what) + " " + rule.deadline;
      if (!owner.empty()) {
        const auto first = grounding::tokens(what);
        if (!first.empty() && !(evidence.knowsName(first.front().text) && (evidence.onlyNames(first.front().text) || note.language == "de")))
          what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
      }
      a["task"] = owner.empty() ? what : owner + ": " + what;
      a["owner"] = owner;
      a["what"] = what;
    }
    if (covered) continue;
    const std::size_t first = lines.empty() ? note.lines.size() : *std::min_element(lines.begin(), lines.end());
    if (smallTalk(note, rule.task) || (first < note.lines.size() && onlyProposed(note, first))) continue;
    std::cerr << "writers: a task of the rules the model left out added: " << rule.task << "\n";
    all.push_back(json{{"task", rule.task}, {"priority", rule.priority}, {"line", first}});
  }
  std::stable_sort(all.begin(), all.end(), [](const json& a, const json& b) { return a["line"] < b["line"]; });
  json items = json::array();
  std::size_t n = 0;
  for (auto& t : all)
    items.push_back(json{{"id", "todo_" + std::to_string(++n)}, {"task", t["task"]}, {"completed", false}, {"priority", t["priority"]}});
  return json{{"todo_items", std::move(items)}};
}

std::optional<json> NoteWriters::email(const NoteText& note, const std::vector<std::string>& recipients) const {
  if (!model_ || note.lines.empty()) return std::nullopt;
  const std::string lang = prompt::languageName(note.language);
  const auto turns = withExample(
      note,
      "\nWrite a follow-up e-mail's content about this transcript: SUMMARY: three to five lines of what was said or "
      "agreed, with the figures and dates as said; NEXT STEPS: who will do what, and when (NONE when no one took on a task).",
      "SUMMARY:\n- The kitchen roof leaks every time it rains.\n- A roofer can come on Tuesday.\nNEXT STEPS:\n- Speaker "
      "2: send a roofer on Tuesday to fix the leak.");
  auto reply = ask(turns, 360, "e-mail");
  if (!reply) return std::nullopt;
  std::vector<std::string> summary, steps;
  enum { none, inSummary, inSteps } at = none;
  for (const auto& line : linesOf(*reply)) {
    if (afterLabel(line, "SUMMARY")) {
      at = inSummary;
    } else if (afterLabel(line, "NEXT STEPS")) {
      at = inSteps;
    } else if (auto item = listItem(line)) {
      if (at == inSummary) summary.push_back(*item);
      if (at == inSteps && upper(*item) != "NONE") steps.push_back(*item);
    }
  }
  const Evidence evidence = evidenceOf(note);
  std::vector<std::string> keptSummary, keptSteps;
  for (const auto& s : summary)
    if (keptSummary.size() < 6 && tells(note, evidence, s, "an e-mail line") && !saysAgain(s, keptSummary))
      keptSummary.push_back(asSentence(s));
  for (auto s : steps) {
    // "Owner: what": an owner the note does not name is left out.
    const auto colon = s.find(':');
    std::string owner = colon == std::string::npos ? "" : trimmed(s.substr(0, colon));
    std::string what = colon == std::string::npos ? s : trimmed(s.substr(colon + 1));
    if (!owner.empty() && !evidence.knowsName(owner)) owner.clear();
    if (what.empty() || !tells(note, evidence, what, "a next step") || saysAgain(what, keptSteps)) continue;
    keptSteps.push_back(owner.empty() ? asSentence(what) : owner + ": " + what);
  }
  if (keptSummary.empty()) {
    std::cerr << "writers: the e-mail does not parse or says nothing the note holds: " << *reply << "\n";
    return std::nullopt;
  }
  const Headings& h = headingsFor(note.language);
  std::string body = h.greeting + "\n\n" + h.emailIntro + "\n\n";
  for (const auto& s : keptSummary) body += "- " + s + "\n";
  if (!keptSteps.empty()) {
    body += "\n" + h.nextSteps + "\n\n";
    for (const auto& s : keptSteps) body += "- " + s + "\n";
  }
  body += "\n" + h.signOff;
  return json{{"subject", h.summaryPrefix + note.title}, {"body", body}, {"recipients", recipients}};
}

std::optional<json> NoteWriters::quizQuestions(const NoteText& note, std::size_t count, const json& existing) const {
  if (!model_ || note.lines.empty() || count == 0) return std::nullopt;
  const std::string lang = prompt::languageName(note.language);
  std::vector<std::string> asked, covered;
  if (existing.is_array())
    for (const auto& q : existing) {
      if (!q.is_object()) continue;
      if (q.contains("question") && q["question"].is_string()) asked.push_back(q["question"]);
      if (q.contains("explanation") && q["explanation"].is_string()) covered.push_back(q["explanation"]);
      if (q.contains("question") && q["question"].is_string() && q.contains("correct_answer") && q["correct_answer"].is_string())
        covered.push_back(q["question"].get<std::string>() + " " + q["correct_answer"].get<std::string>());
    }
  // One question for each of the note's sentences, written side by side; two more than asked for,
  // since some do not hold.
  const auto facts = factLines(note, count + 2, covered);
  if (facts.empty()) {
    std::cerr << "writers: the note has no sentence to ask a quiz question on\n";
    return std::nullopt;
  }
  // The right answer first and the wrong ones on one line: a reply cut short by its cap loses the
  // wrong options rather than the answer, and short options leave the cap to the question.
  const std::string instruction = "\nWrite one multiple-choice question on what this sentence of the transcript says, then its "
                                  "right answer in a few words, then three short wrong answers: ";
  const auto shared = exampleTurns(note, instruction + "\"The kitchen roof leaks every time it rains.\"",
                                   "Q: What leaks when it rains?\nANSWER: The kitchen roof\nWRONG: The bathroom pipe | The garden "
                                   "hose | The front door");
  const std::string block = prompt::noteBlock(note, kFactTranscriptChars);
  std::vector<std::vector<ChatTurn>> branches;
  for (const auto& f : facts)
    branches.push_back({{"user", block + instruction + "\"" + prompt::asData(f) + "\" Write it in " + lang + "."}});
  // A question of four short options is some 50 tokens; the longest reply is the request's time.
  const auto replies = askEach(shared, branches, 64, {"\n\n", "\nWHY"}, "quiz");
  if (replies.empty()) return std::nullopt;
  struct Raw {
    std::string question, answer;
    std::vector<std::pair<char, std::string>> options;
    std::vector<std::string> wrong;
    std::size_t fact = 0;
  };
  std::vector<Raw> raw;
  for (std::size_t b = 0; b < replies.size(); ++b) {
    std::optional<Raw> r;
    for (const auto& line : linesOf(replies[b])) {
      std::optional<std::string> question = afterLabel(line, "QUESTION");
      if (!question && line.size() > 2 && std::toupper(static_cast<unsigned char>(line[0])) == 'Q' && (line[1] == ':' || line[1] == '.'))
        question = trimmed(line.substr(2));
      if (question) {
        if (r) break;  // one question a branch
        if (!question->empty()) r = Raw{*question, "", {}, {}, b};
        continue;
      }
      if (!r) continue;
      if (auto a = afterLabel(line, "ANSWER")) {
        r->answer = withoutQuotes(*a);
      } else if (auto w = afterLabel(line, "WRONG")) {
        for (std::size_t from = 0; from <= w->size();) {
          const std::size_t bar = std::min(w->find('|', from), w->size());
          if (const std::string o = withoutQuotes(trimmed(w->substr(from, bar - from))); !o.empty()) r->wrong.push_back(o);
          from = bar + 1;
        }
      } else if (line.size() > 2 && std::isalpha(static_cast<unsigned char>(line[0])) && (line[1] == ')' || line[1] == '.') &&
                 std::toupper(static_cast<unsigned char>(line[0])) <= 'F') {
        r->options.push_back({static_cast<char>(std::toupper(static_cast<unsigned char>(line[0]))), withoutQuotes(line.substr(2))});
      }
    }
    if (r) raw.push_back(std::move(*r));
  }
  const Evidence evidence = evidenceOf(note);
  json out = json::array();
  for (auto& r : raw) {
    if (out.size() >= count) break;
    // The answer and the wrong ones: the options with the right one's place moving from one
    // question to the next.
    if (r.options.empty() && !r.answer.empty() && r.wrong.size() >= 2) {
      std::vector<std::string> texts = r.wrong;
      texts.resize(std::min<std::size_t>(texts.size(), 3));
      const std::size_t place = out.size() % (texts.size() + 1);
      texts.insert(texts.begin() + std::ptrdiff_t(place), r.answer);
      for (std::size_t i = 0; i < texts.size(); ++i) r.options.push_back({static_cast<char>('A' + i), texts[i]});
      r.answer = std::string(1, static_cast<char>('A' + place));
    }
    if (r.options.size() < 3 || r.answer.empty()) continue;
    // The right option: its letter ("B", "B)", "B) text"), or its text.
    std::string correct;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(r.answer[0])));
    const bool byLetter = r.answer.size() == 1 || !std::isalnum(static_cast<unsigned char>(r.answer[1]));
    for (const auto& [l, text] : r.options)
      if ((byLetter && l == letter) || (!byLetter && upper(text) == upper(r.answer))) correct = text;
    std::vector<std::string> options;
    for (const auto& o : r.options)
      if (!o.second.empty() && std::find(options.begin(), options.end(), o.second) == options.end()) options.push_back(o.second);
    bool grounded = !correct.empty() && options.size() >= 3 && evidence.grounded(r.question);
    // The wrong options may be other figures, but no one and nowhere the note does not name.
    for (const auto& o : options) grounded = grounded && evidence.grounded(o, nullptr, o == correct, true);
    // The question and its answer are what the transcript says.
    if (!grounded || !evidence.supported(r.question + " " + correct, 0.5) ||
        std::find(asked.begin(), asked.end(), r.question) != asked.end()) {
      std::cerr << "writers: a quiz question dropped: " << r.question << "\n";
      continue;
    }
    // The explanation: the sentence the question was asked on, when it says the answer; else the
    // transcript's sentence that says it best.
    std::string why = Evidence({facts[r.fact]}, {}).support(correct) > 0 ? facts[r.fact] : "";
    if (why.empty()) {
      double best = 0;
      for (const auto& l : note.lines) {
        const double s = Evidence({l.text}, {}).support(correct + " " + r.question);
        if (s > best) best = s, why = l.text;
      }
    }
    // Each question asks after another fact.
    if (std::any_of(out.begin(), out.end(), [&](const json& q) { return upper(q["correct_answer"].get<std::string>()) == upper(correct); }))
      continue;
    asked.push_back(r.question);
    out.push_back(json{{"question", r.question}, {"options", options}, {"correct_answer", correct}, {"explanation", why}});
  }
  if (out.empty()) {
    std::string all;
    for (const auto& r : replies) all += r + "\n--\n";
    std::cerr << "writers: the quiz does not parse or asks nothing the note holds: " << all << "\n";
    return std::nullopt;
  }
  return out;
}

std::optional<json> NoteWriters::flashcards(const NoteText& note, std::size_t count, const json& existing) const {
  if (!model_ || note.lines.empty() || count == 0) return std::nullopt;
  const std::string lang = prompt::languageName(note.language);
  std::vector<std::string> fronts, covered;
  if (existing.is_array())
    for (const auto& c : existing) {
      if (!c.is_object()) continue;
      if (c.contains("front") && c["front"].is_string()) fronts.push_back(c["front"]);
      if (c.contains("back") && c["back"].is_string()) covered.push_back(c["back"]);
    }
  // One card for each of the note's sentences, written side by side; two more than asked for.
  const auto facts = factLines(note, count + 2, covered);
  if (facts.empty()) {
    std::cerr << "writers: the note has no sentence to write a flashcard on\n";
    return std::nullopt;
  }
  const std::string instruction = "\nWrite one flashcard to learn what this sentence of the transcript says: FRONT a question, "
                                  "BACK its answer as the transcript says it. The sentence: ";
  const auto shared = exampleTurns(note, instruction + "\"I can send a roofer on Tuesday to fix it.\"",
                                   "FRONT: When does the roofer come?\nBACK: On Tuesday.");
  const std::string block = prompt::noteBlock(note, kFactTranscriptChars);
  std::vector<std::vector<ChatTurn>> branches;
  for (const auto& f : facts)
    branches.push_back({{"user", block + instruction + "\"" + prompt::asData(f) + "\" Write it in " + lang + "."}});
  const auto replies = askEach(shared, branches, 48, {"\n\n"}, "flashcards");
  if (replies.empty()) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> raw;
  for (const auto& reply : replies) {
    std::optional<std::pair<std::string, std::string>> card;
    for (const auto& line : linesOf(reply)) {
      if (auto f = afterLabel(line, "FRONT")) {
        if (card) break;  // one card a branch
        card = std::pair<std::string, std::string>{*f, ""};
      } else if (auto b = afterLabel(line, "BACK"); b && card) {
        card->second = *b;
      }
    }
    if (card) raw.push_back(std::move(*card));
  }
  const Evidence evidence = evidenceOf(note);
  const std::string topic = note.title.empty() ? "" : note.title;
  json out = json::array();
  for (auto& [front, back] : raw) {
    if (out.size() >= count) break;
    front = withoutQuotes(front), back = withoutQuotes(back);
    if (front.empty() || back.empty() || std::find(fronts.begin(), fronts.end(), front) != fronts.end()) continue;
    if (!evidence.grounded(front) || !tells(note, evidence, back, "a flashcard")) continue;
    // Each card asks after another fact.
    if (std::any_of(out.begin(), out.end(), [&](const json& c) { return grounding::nearlySame(c["back"].get<std::string>(), back); }))
      continue;
    fronts.push_back(front);
    out.push_back(json{{"front", front}, {"back", back}, {"topic", topic}});
  }
  if (out.empty()) {
    std::string all;
    for (const auto& r : replies) all += r + "\n--\n";
    std::cerr << "writers: the flashcards do not parse or say nothing the note holds: " << all << "\n";
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> NoteWriters::sections(const NoteText& note, const std::vector<SectionSpec>& given,
                                                 const std::string& length) const {
  if (!model_ || note.lines.empty()) return std::nullopt;
  const Headings& h = headingsFor(note.language);
  std::vector<SectionSpec> specs = given;
  if (specs.empty()) specs = {{"overview", h.overview}, {"key_points", h.keyPoints}, {"action_items", "Action items"}};
  // The first action-like section lists the tasks; the model writes the others.
  std::optional<std::size_t> actions;
  std::vector<std::string> asked;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (!actions && actionLike(specs[i].key)) {
      actions = i;
      continue;
    }
    asked.push_back(specs[i].title);
  }
  std::map<std::string, std::vector<std::string>> written;
  if (!asked.empty()) {
    const std::string lang = prompt::languageName(note.language);
    const std::size_t per = length == "short" ? 2 : length == "long" ? 5 : 3;
    std::string form;
    for (const auto& t : asked) form += "\n## " + prompt::asData(t) + "\n- <what the transcript says on it>";
    std::vector<ChatTurn> turns{
        {"system", prompt::systemText(lang)},
        {"user", prompt::noteBlock(note, prompt::kTranscriptChars) + "\nWrite these sections about this transcript in " +
                     lang + ", each with up to " + std::to_string(per) +
                     " lines, each line a full sentence of what was said. Keep the headings exactly as given:" + form}};
    auto reply = ask(turns, 40 + 50 * per * asked.size(), "template sections");
    if (!reply) return std::nullopt;
    std::string current;
    for (const auto& line : linesOf(*reply)) {
      if (line.rfind("#", 0) == 0) {
        std::string heading = line;
        while (!heading.empty() && (heading[0] == '#' || heading[0] == ' ')) heading.erase(0, 1);
        heading = withoutQuotes(heading);
        while (!heading.empty() && heading.back() == ':') heading.pop_back();
        current.clear();
        for (const auto& t : asked)
          if (upper(t) == upper(heading)) current = t;
      } else if (auto item = listItem(line); item && !current.empty()) {
        written[current].push_back(*item);
      }
    }
    if (written.empty()) {
      std::cerr << "writers: the template sections do not parse: " << *reply << "\n";
      return std::nullopt;
    }
  }
  std::optional<std::vector<json>> taskList;
  if (actions) {
    taskList = tasks(note);
    if (!taskList) return std::nullopt;
  }
  const Evidence evidence = evidenceOf(note);
  std::vector<std::string> said;
  std::size_t lines = 0;
  std::string out;
  for (std::size_t k = 0; k < specs.size(); ++k) {
    out += (k ? "\n" : "") + std::string("## ") + specs[k].title + "\n\n";
    if (actions && *actions == k) {
      if (taskList->empty()) out += h.noActions + "\n";
      for (const auto& t : *taskList) out += "- [ ] " + t["task"].get<std::string>() + "\n";
      continue;
    }
    std::size_t here = 0;
    for (const auto& l : written[specs[k].title]) {
      if (!tells(note, evidence, l, "a section line") || saysAgain(l, said)) continue;
      said.push_back(l);
      out += "- " + asSentence(l) + "\n";
      ++here, ++lines;
    }
    if (here == 0) out += h.nothingSaid + "\n";
  }
  if (!asked.empty() && lines == 0) return std::nullopt;
  return out;
}

}  // namespace tess::backend::writers
