#include "chat_answerer.hpp"

#include "extractive.hpp"
#include "tess/backend/document_db.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

namespace tess::backend {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxCitedPassages = 3;
constexpr std::size_t kMaxNotesRead = 5;
constexpr std::size_t kMaxModelPassages = 6;
constexpr std::size_t kMaxPartPassages = 4;

const std::set<std::string>& stopWords() {
  static const std::set<std::string> words{
      "about", "above", "after", "again", "all", "also", "and", "any", "are", "ask", "because", "been", "before",
      "being", "between", "both", "but", "can", "could", "did", "does", "doing", "down", "during", "each", "few",
      "for", "from", "further", "had", "has", "have", "having", "her", "here", "hers", "him", "his", "how", "into",
      "its", "just", "let", "like", "more", "most", "much", "mention", "mentioned", "nor", "not", "note", "notes",
      "now", "off", "once", "only", "other", "our", "ours", "out", "over", "own", "please", "said", "same", "say",
      "says", "she", "should", "some", "such", "talk", "talked", "tell", "than", "that", "the", "their", "theirs",
      "them", "then", "there", "these", "they", "thing", "things", "this", "those", "through", "too", "under",
      "until", "very", "was", "were", "what", "when", "where", "which", "while", "who", "whom", "why", "will",
      "with", "would", "you", "your", "yours", "know", "find", "show", "give", "get", "my", "me", "anything",
      "everything", "something", "there's", "what's", "did", "do", "we", "us", "is", "it", "of", "in", "on", "to"};
  return words;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Words of a text: runs of letters, digits and apostrophes (bytes of UTF-8 sequences count as
// letters), lower-cased.
std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || std::isalnum(u) || c == '\'') {
      word += static_cast<char>(std::tolower(u));
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  for (auto& w : out) {
    while (!w.empty() && w.back() == '\'') w.pop_back();
    while (!w.empty() && w.front() == '\'') w.erase(0, 1);
  }
  return out;
}

// A crude stem, so that "budgets" finds "budget" and "meeting" finds "meetings".
std::string stem(const std::string& w) {
  if (w.size() > 5 && w.ends_with("ing")) return w.substr(0, w.size() - 3);
  if (w.size() > 4 && w.ends_with("ies")) return w.substr(0, w.size() - 3);
  if (w.size() > 4 && w.ends_with("es")) return w.substr(0, w.size() - 2);
  if (w.size() > 3 && w.ends_with('s') && !w.ends_with("ss")) return w.substr(0, w.size() - 1);
  if (w.size() > 4 && w.ends_with("ed")) return w.substr(0, w.size() - 2);
  return w;
}

// The passages of a text: its sentences as the note processor splits them (a photo's or a PDF's
// wrapped lines joined), without Markdown's emphasis, each of three words at least.
std::vector<std::string> sentencesOf(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& s : extractive::writtenSentences(text)) {
    std::string plain;
    for (char c : s)
      if (c != '*' && c != '_' && c != '`') plain += c;
    if (wordsOf(plain).size() >= 3) out.push_back(std::move(plain));
  }
  return out;
}

const json* memberOf(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string textOf(const json& object, const char* key) {
  const json* v = memberOf(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// The passages of a note: its transcript's sentences, each with its segment and start, so that a
// citation points at the moment; the typed content for a note without a transcript; the summary's
// sentences only when the note has neither.
std::vector<ChatPassage> passagesOf(const std::string& noteId, const json& note) {
  std::vector<ChatPassage> out;
  std::string title = textOf(note, "title");
  if (title.empty()) title = "Untitled note";
  const json* outputs = memberOf(note, "outputs");
  // The transcript as the note shows it: its speaker lines (as edited) when it has them.
  auto segmentsOf = [&](const char* key) -> const json* {
    const json* output = outputs ? memberOf(*outputs, key) : nullptr;
    const json* data = output ? memberOf(*output, "data") : nullptr;
    const json* segments = data ? memberOf(*data, "segments") : nullptr;
    return segments && segments->is_array() && !segments->empty() ? segments : nullptr;
  };
  const json* segments = segmentsOf("DIARIZATION");
  if (!segments) segments = segmentsOf("TRANSCRIPT");
  // A note made from sound: its transcript is what the recogniser heard. A typed text, a document
  // or a photo has its words as written.
  const json* input = memberOf(note, "input");
  const std::string kind = input ? textOf(*input, "type") : "";
  const bool spoken = kind == "audio_recording" || kind == "meeting_recording" || kind == "youtube_video_link" ||
                      kind == "video_link" || kind == "podcast_episode";
  for (std::size_t i = 0; segments && i < segments->size(); ++i) {
    const json& seg = (*segments)[i];
    const json* start = memberOf(seg, "start");
    double at = start && start->is_number() ? std::max(0.0, start->get<double>()) : 0.0;
    for (auto& s : sentencesOf(textOf(seg, "text")))
      out.push_back(ChatPassage{noteId, title, s, "seg-" + std::to_string(i), at, 0, spoken});
  }
  if (out.empty()) {
    if (const json* input = memberOf(note, "input")) {
      for (auto& s : sentencesOf(textOf(*input, "content"))) out.push_back(ChatPassage{noteId, title, s, "seg-0", 0.0, 0});
    }
  }
  if (out.empty() && outputs) {
    if (const json* summary = memberOf(*outputs, "SUMMARY")) {
      if (const json* data = memberOf(*summary, "data")) {
        for (auto& s : sentencesOf(textOf(*data, "summary"))) out.push_back(ChatPassage{noteId, title, s, "", std::nullopt, 0});
      }
    }
  }
  return out;
}

// The share of the question's words a sentence holds, each word by its weight (a rare word
// counts more), a little more for a sentence that is short.
double scoreOf(const std::string& sentence, const std::vector<std::string>& stems, const std::vector<double>& weights) {
  if (stems.empty()) return 0;
  std::set<std::string> have;
  auto words = wordsOf(sentence);
  for (auto& w : words) have.insert(stem(w));
  double hits = 0, all = 0;
  for (std::size_t i = 0; i < stems.size(); ++i) {
    all += weights[i];
    if (have.count(stems[i])) hits += weights[i];
  }
  if (hits == 0 || all <= 0) return 0;
  return hits / all + 0.1 / (1.0 + std::log1p(static_cast<double>(words.size())));
}

std::string formatMinutes(double seconds) {
  auto whole = static_cast<long long>(seconds);
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

std::string linkText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '[' || c == ']') continue;
    out += c;
  }
  return out;
}

std::string citationOf(const ChatPassage& p) {
  if (p.timeSec) {
    // The moment exactly as the segment starts: cut to a tenth, 23.65 s read 23.6 and fell in the
    // segment before.
    return fmt::format("[{}, {}](note:{}?chunk={}&t={})", linkText(p.title), formatMinutes(*p.timeSec), p.noteId,
                       p.chunkId, *p.timeSec);
  }
  return fmt::format("[{}](note:{})", linkText(p.title), p.noteId);
}

bool hasAny(const std::string& text, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(), [&](const char* w) { return text.find(w) != std::string::npos; });
}

}  // namespace

std::string chatCitationOf(const ChatPassage& passage) { return citationOf(passage); }

std::vector<std::string> chatQuestionWords(const std::string& question) {
  std::vector<std::string> out;
  for (auto& w : wordsOf(question)) {
    bool ascii = std::all_of(w.begin(), w.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if ((ascii && w.size() < 3) || stopWords().count(w)) continue;
    if (std::find(out.begin(), out.end(), w) != out.end()) continue;
    out.push_back(w);
    if (out.size() == 8) break;
  }
  return out;
}

std::vector<std::string> chatVocabularySuggestions(const std::vector<ChatPassage>& passages,
                                                   const std::vector<std::string>& vocabulary) {
  // Days and months are capitalised in English without being names anyone misspells.
  std::set<std::string> known{"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday",
                              "january", "february", "march", "april", "june", "july", "august",
                              "september", "october", "november", "december"};
  for (const auto& v : vocabulary) known.insert(lower(v));
  std::vector<std::string> out;
  for (const auto& p : passages) {
    // Only what was heard: the vocabulary helps the recogniser spell names, and a written note's
    // capitalised words (a photo's line beginnings, a heading) were never misheard.
    if (!p.heard) continue;
    const std::string& t = p.text;
    bool sentenceStart = true;
    for (std::size_t i = 0; i < t.size();) {
      const auto isLetter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
      if (!isLetter(t[i])) {
        if (t[i] == '.' || t[i] == '!' || t[i] == '?' || t[i] == ':') sentenceStart = true;
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < t.size() && (isLetter(t[end]) || t[end] == '-')) ++end;
      const std::string word = t.substr(i, end - i);
      const bool name = std::isupper(static_cast<unsigned char>(word[0])) && !sentenceStart;
      sentenceStart = false;
      i = end;
      // A word glued to digits or other scripts is no plain name.
      if (end < t.size() && static_cast<unsigned char>(t[end]) >= 0x80) continue;
      if (!name || word.size() < 4 || !known.insert(lower(word)).second) continue;
      out.push_back(word);
      if (out.size() == 3) return out;
    }
  }
  return out;
}

std::optional<ChatEarlierQuestion> chatEarlierQuestionLike(const std::string& question,
                                                           const std::vector<ChatEarlierQuestion>& earlier) {
  auto stems = [](const std::string& text) {
    std::set<std::string> out;
    for (const auto& w : chatQuestionWords(text)) out.insert(stem(w));
    return out;
  };
  const auto asked = stems(question);
  std::optional<ChatEarlierQuestion> best;
  std::size_t bestShared = 0;
  for (const auto& e : earlier) {
    std::size_t shared = 0;
    for (const auto& w : stems(e.text)) shared += asked.count(w);
    if (shared < 2 || shared * 2 < asked.size() || shared <= bestShared) continue;
    best = e;
    bestShared = shared;
  }
  return best;
}

std::string chatEarlierQuestionCitation(const ChatEarlierQuestion& earlier) {
  // The question as the link's text: on one line, without the brackets of the link's own syntax.
  std::string quoted;
  for (char c : earlier.text) {
    if (c == '[' || c == ']') continue;
    quoted += (c == '\n' || c == '\r') ? ' ' : c;
  }
  if (quoted.size() > 80) {
    std::size_t cut = 80;
    while (cut > 0 && (static_cast<unsigned char>(quoted[cut]) & 0xC0) == 0x80) --cut;
    quoted = quoted.substr(0, cut) + "\xE2\x80\xA6";
  }
  return "You asked about this before: [" + quoted + "](chat:" + earlier.sessionId + "?turn=" + std::to_string(earlier.turn) + ")";
}

std::vector<json> chatDirectivesFor(const std::string& question) {
  const std::string q = lower(question);
  std::vector<json> out;
  static const std::vector<std::pair<const char*, const char*>> languages{
      {"spanish", "es"}, {"french", "fr"},    {"german", "de"},     {"italian", "it"},  {"portuguese", "pt"},
      {"catalan", "ca"}, {"galician", "gl"},  {"english", "en"},    {"japanese", "ja"}, {"chinese", "zh"},
      {"korean", "ko"},  {"arabic", "ar"},    {"hindi", "hi"},      {"russian", "ru"},  {"dutch", "nl"},
      {"polish", "pl"},  {"turkish", "tr"},   {"swedish", "sv"}};
  if (q.find("translat") != std::string::npos) {
    for (auto& [name, code] : languages) {
      if (q.find(name) != std::string::npos) {
        out.push_back(json{{"directive", "translate"},
                           {"language", code},
                           {"target", q.find("transcript") != std::string::npos ? "transcript_only" : "note"}});
        return out;
      }
    }
  }
  if (hasAny(q, {"rewrite", "rephrase", "shorten", "improve"}) && q.find("summary") != std::string::npos) {
    out.push_back(json{{"directive", "saveSummary"}});
    return out;
  }
  if (hasAny(q, {"faq", "help center", "help centre"})) {
    out.push_back(json{{"directive", "openFaq"}});
    return out;
  }
  static const std::vector<std::pair<std::vector<const char*>, const char*>> outputs{
      {{"quiz"}, "quiz"},        {{"flashcard"}, "flashcards"},         {{"key notes", "keynotes"}, "keynotes"},
      {{"to-do", "todo"}, "todolist"}, {{"email", "e-mail"}, "email"}, {{"speaker", "diarization"}, "diarization"},
      {{"transcript"}, "transcript"},  {{"summary"}, "summary"}};
  auto outputNamed = [&]() -> std::string {
    for (auto& [words, name] : outputs) {
      for (const char* w : words) {
        if (q.find(w) != std::string::npos) return name;
      }
    }
    return "";
  };
  const std::string named = outputNamed();
  if (hasAny(q, {"export", "share"})) {
    out.push_back(json{{"directive", "export"}, {"content", named.empty() ? "summary" : named}});
  } else if (hasAny(q, {"generate", "create", "make me", "make a"}) && !named.empty() && named != "transcript" &&
             named != "summary") {
    out.push_back(json{{"directive", "generate"}, {"outputType", named}});
  } else if (hasAny(q, {"open", "show me the", "go to", "take me"}) && !named.empty()) {
    out.push_back(json{{"directive", "navigate"}, {"destination", named}});
  }
  return out;
}

namespace {

// What the search found for one set of words: the passages that hold any of them, best first,
// and the notes read.
struct Found {
  std::vector<ChatPassage> scored;
  std::vector<std::string> noteIds;    // the notes read, best first
  std::size_t notesSearched = 0;
  std::vector<ChatPassage> scopeFallback;  // the scoped note's first passages
};

using NotePassages = std::map<std::string, std::vector<ChatPassage>>;

Found findPassages(DocumentDb& docs, const std::string& uid, const std::vector<std::string>& words,
                   const std::string& scopeNoteId, NotePassages& read) {
  Found found;
  std::vector<std::string> stems;
  for (auto& w : words) stems.push_back(stem(w));
  // Each word's weight: a rare word tells more than a common one.
  std::vector<double> weights(words.size(), 1.0);
  if (!scopeNoteId.empty()) {
    found.noteIds.push_back(scopeNoteId);
    found.notesSearched = 1;
  } else {
    std::map<std::string, double> weight;
    for (std::size_t i = 0; i < words.size(); ++i) {
      NoteSearchQuery query;
      query.userId = uid;
      query.text = words[i];
      query.limit = 25;
      NoteSearchResult result = docs.searchNotes(kChatNotesDatabase, query);
      const double idf = 1.0 / (1.0 + std::log1p(static_cast<double>(result.total)));
      weights[i] = idf;
      for (std::size_t k = 0; k < result.paths.size(); ++k) weight[result.paths[k]] += idf * (1.0 - 0.01 * static_cast<double>(k));
    }
    std::vector<std::pair<std::string, double>> ranked(weight.begin(), weight.end());
    std::stable_sort(ranked.begin(), ranked.end(), [](auto& a, auto& b) { return a.second > b.second; });
    found.notesSearched = ranked.size();
    for (auto& [path, w] : ranked) {
      if (found.noteIds.size() == kMaxNotesRead) break;
      found.noteIds.push_back(path.substr(path.find('/') + 1));
    }
  }
  for (std::size_t rank = 0; rank < found.noteIds.size(); ++rank) {
    const std::string& id = found.noteIds[rank];
    if (!read.count(id)) {
      auto doc = docs.get(kChatNotesDatabase, "notes/" + id);
      read[id] = doc && textOf(doc->data, "user_id") == uid ? passagesOf(id, doc->data) : std::vector<ChatPassage>{};
    }
    const auto& passages = read[id];
    if (!scopeNoteId.empty()) {
      for (std::size_t k = 0; k < passages.size() && k < 2; ++k) found.scopeFallback.push_back(passages[k]);
    }
    for (auto p : passages) {
      p.score = scoreOf(p.text, stems, weights);
      if (p.score <= 0) continue;
      p.score += 0.05 / static_cast<double>(rank + 1);
      found.scored.push_back(std::move(p));
    }
  }
  std::stable_sort(found.scored.begin(), found.scored.end(), [](auto& a, auto& b) { return a.score > b.score; });
  return found;
}

bool asks(const ChatPassage& p) { return !p.text.empty() && p.text.back() == '?'; }

// The passages next to `p` in its note that belong with it: the question it answers before it,
// the answer to the question it asks after it (a conversation's reply is the turn that follows).
std::vector<ChatPassage> withItsExchange(const ChatPassage& p, const NotePassages& read) {
  std::vector<ChatPassage> out;
  const auto note = read.find(p.noteId);
  if (note == read.end()) return {p};
  const auto& all = note->second;
  std::size_t at = all.size();
  for (std::size_t k = 0; k < all.size(); ++k)
    if (all[k].text == p.text && all[k].chunkId == p.chunkId) {
      at = k;
      break;
    }
  if (at > 0 && at < all.size() && asks(all[at - 1]) && !asks(p)) out.push_back(all[at - 1]);
  out.push_back(p);
  if (at + 1 < all.size() && asks(p)) out.push_back(all[at + 1]);
  return out;
}

}  // namespace

std::vector<std::string> chatQuestionParts(const std::string& question) {
  static const std::set<std::string> questionWords{"what", "when", "where", "who", "whom", "whose", "which", "why", "how"};
  // Cut points: after a question mark or a semicolon that more follows, before "and"/"," that a
  // question word follows.
  std::vector<std::string> pieces;
  std::string current;
  auto cut = [&] {
    const auto a = current.find_first_not_of(" ,;\t\n");
    if (a != std::string::npos) pieces.push_back(current.substr(a, current.find_last_not_of(" ,;\t\n") - a + 1));
    current.clear();
  };
  auto nextWord = [&](std::size_t from) {
    while (from < question.size() && question[from] == ' ') ++from;
    std::size_t end = from;
    while (end < question.size() && std::isalpha(static_cast<unsigned char>(question[end]))) ++end;
    return std::make_pair(lower(question.substr(from, end - from)), end);
  };
  for (std::size_t i = 0; i < question.size(); ++i) {
    const char c = question[i];
    if ((c == '?' || c == ';') && i + 1 < question.size()) {
      if (c == '?') current += c;
      cut();
      continue;
    }
    if (c == ',' || c == ' ') {
      auto [word, end] = nextWord(i + 1);
      std::size_t skip = i;
      if (word == "and") {
        auto after = nextWord(end);
        if (questionWords.count(after.first)) skip = end;
      } else if (c == ',' && questionWords.count(word)) {
        skip = i + 1;
      }
      if (skip != i) {
        cut();
        i = skip - 1;
        continue;
      }
    }
    current += c;
  }
  cut();
  // A part without a word of its own ("…, and when?") belongs to the one before it.
  std::vector<std::string> parts;
  for (auto& piece : pieces) {
    if (!parts.empty() && (chatQuestionWords(piece).empty() || parts.size() == 3)) {
      parts.back() += ", and " + piece;
      continue;
    }
    parts.push_back(piece);
  }
  if (parts.size() <= 1) return {question};
  for (auto& p : parts) {
    p[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    if (p.back() != '?' && p.back() != '.' && p.back() != '!') p += '?';
  }
  return parts;
}

ChatAnswer answerChatQuestion(DocumentDb& docs, const std::string& uid, const std::string& question,
                              const std::string& scopeNoteId) {
  ChatAnswer answer;
  const auto partTexts = chatQuestionParts(question);
  NotePassages read;
  std::set<std::string> searched, notesFound;
  const bool several = partTexts.size() > 1;
  auto keyOf = [](const ChatPassage& p) { return p.noteId + "\n" + p.chunkId + "\n" + p.text; };
  std::map<std::string, std::size_t> inContext;
  std::set<std::string> quoted;
  std::vector<ChatPassage> scopeFallback;
  for (const auto& text : partTexts) {
    const auto words = chatQuestionWords(text);
    for (auto& w : words)
      if (searched.insert(w).second) answer.searchQuery += (answer.searchQuery.empty() ? "" : " ") + w;
    Found found = findPassages(docs, uid, words, scopeNoteId, read);
    for (const auto& id : found.noteIds) notesFound.insert(id);
    answer.notesSearched = std::max(answer.notesSearched, found.notesSearched);
    if (scopeFallback.empty()) scopeFallback = found.scopeFallback;

    // The quoted answer: the best passages, only those close to the best one (a sentence with one
    // common word of the question is no answer); of a question in parts, each part's best two.
    // A question the note asks is quoted with the reply that follows it.
    const std::size_t quoteAtMost = several ? 2 : kMaxCitedPassages;
    std::size_t quotedHere = 0;
    double best = -1;
    for (auto& p : found.scored) {
      if (quotedHere == quoteAtMost) break;
      if (best >= 0 && p.score < best * 0.5) continue;
      if (best < 0) best = p.score;
      if (!quoted.insert(p.text).second) continue;
      ++quotedHere;
      for (const auto& q : withItsExchange(p, read))
        if (q.text == p.text || (asks(p) && quoted.insert(q.text).second)) answer.passages.push_back(q);
    }

    // What a language model reads for this part: at most two passages of each note, each with
    // its exchange; the exchanges count towards the passages read (the prompt's length is the
    // time to the first words).
    ChatQuestionPart part{text, {}};
    std::map<std::string, std::size_t> perNote;
    std::set<std::string> given;
    const std::size_t atMost = several ? kMaxPartPassages : kMaxModelPassages;
    for (const auto& p : found.scored) {
      if (part.context.size() >= atMost) break;
      if (perNote[p.noteId] == 2 || !given.insert(p.text).second) continue;
      ++perNote[p.noteId];
      for (const auto& q : withItsExchange(p, read)) {
        given.insert(q.text);
        auto [it, fresh] = inContext.emplace(keyOf(q), answer.context.size());
        if (fresh) answer.context.push_back(q);
        if (std::find(part.context.begin(), part.context.end(), it->second) == part.context.end())
          part.context.push_back(it->second);
      }
    }
    answer.parts.push_back(std::move(part));
  }
  if (!scopeNoteId.empty()) answer.notesSearched = 1;
  else if (several) answer.notesSearched = notesFound.size();
  if (answer.passages.empty() && !scopeFallback.empty()) answer.passages = scopeFallback;
  if (answer.context.empty()) {
    answer.context = answer.passages;
    answer.parts.assign(1, ChatQuestionPart{question, {}});
    for (std::size_t k = 0; k < answer.context.size(); ++k) answer.parts[0].context.push_back(k);
  }

  if (!scopeNoteId.empty()) answer.directives = chatDirectivesFor(question);

  // The user's vocabulary: the list on their document and the terms of their jargon document.
  std::vector<std::string> vocabulary;
  auto addTerms = [&](const std::optional<Document>& doc, const char* field) {
    if (!doc || !doc->data.is_object()) return;
    auto it = doc->data.find(field);
    if (it == doc->data.end() || !it->is_array()) return;
    for (const auto& term : *it)
      if (term.is_string()) vocabulary.push_back(term.get<std::string>());
  };
  addTerms(docs.get(kChatNotesDatabase, "users/" + uid), "customVocabulary");
  addTerms(docs.get(kChatNotesDatabase, "users/" + uid + "/preferences/jargon"), "terms");
  answer.vocabularySuggestions = chatVocabularySuggestions(answer.passages, vocabulary);

  std::string content;
  if (answer.passages.empty()) {
    content = scopeNoteId.empty() ? "I couldn't find anything about that in your notes."
                                  : "This note doesn't seem to say anything about that.";
  } else {
    content = scopeNoteId.empty() ? "Here is what your notes say:\n\n" : "Here is what this note says:\n\n";
    for (auto& p : answer.passages) content += "- " + p.text + " " + citationOf(p) + "\n";
  }
  for (auto& d : answer.directives) {
    const std::string kind = d.value("directive", "");
    if (kind == "navigate") content += "\nOpening the " + d.value("destination", "") + ".";
    if (kind == "generate") content += "\nGenerating the " + d.value("outputType", "") + ".";
    if (kind == "export") content += "\nExporting the " + d.value("content", "") + ".";
    if (kind == "translate") content += "\nTranslating into " + d.value("language", "") + ".";
    if (kind == "openFaq") content += "\nOpening the frequently asked questions.";
    if (kind == "saveSummary") {
      // The rewritten summary is the note's best sentences, one a line.
      content.clear();
      for (auto& p : answer.passages) content += p.text + "\n";
    }
  }
  while (!content.empty() && content.back() == '\n') content.pop_back();
  answer.content = content;
  return answer;
}

}  // namespace tess::backend
