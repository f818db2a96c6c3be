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

// A sentence as shown: capitalised, the pronoun "i" upper case, a final full stop.
std::string asSentence(const std::string& raw) {
  std::string s = trim(raw);
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find(' ', i);
    if (j == std::string::npos) j = s.size();
    std::string w = s.substr(i, j - i);
    if (w == "i" || w.rfind("i'", 0) == 0) w[0] = 'I';
    if (!out.empty()) out += ' ';
    out += w;
    i = j + 1;
  }
  out = capitalised(out);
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

std::set<std::string> contentWords(const std::string& text) {
  std::set<std::string> out;
  for (auto& w : words(text))
    if (!isStopWord(w) && w.size() > 2) out.insert(w);
  return out;
}

std::size_t sentenceCount(const std::string& length, std::size_t available) {
  std::size_t want = length == "short" ? 3 : length == "long" ? 10 : 5;
  // Longer transcripts get proportionally more.
  want = std::max(want, available / (length == "short" ? 12 : length == "long" ? 3 : 6));
  return std::min(want, available);
}

// A stable pseudo-random order (the same transcript gives the same quiz).
std::size_t mix(std::size_t a, std::size_t b) { return (a * 2654435761u + b * 40503u + 7) % 1000003; }

}  // namespace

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
  static const std::unordered_set<std::string> stop{
      "a", "about", "above", "after", "again", "all", "also", "am", "an", "and", "any", "are", "as", "at", "be",
      "because", "been", "before", "being", "both", "but", "by", "can", "could", "did", "do", "does", "doing",
      "don't", "down", "during", "each", "few", "for", "from", "further", "get", "got", "had", "has", "have", "having",
      "he", "her", "here", "hers", "him", "his", "how", "i", "i'm", "if", "in", "into", "is", "it", "it's", "its",
      "just", "know", "like", "me", "more", "most", "my", "no", "nor", "not", "now", "of", "off", "oh", "ok", "okay",
      "on", "once", "one", "only", "or", "other", "our", "ours", "out", "over", "own", "really", "right", "said",
      "same", "say", "she", "should", "so", "some", "such", "than", "that", "that's", "the", "their", "them", "then",
      "there", "these", "they", "thing", "things", "think", "this", "those", "through", "to", "too", "under",
      "until", "up", "uh", "um", "very", "was", "we", "we'll", "we're", "well", "were", "what", "when", "where",
      "which", "while", "who", "whom", "why", "will", "with", "would", "yeah", "yes", "you", "your", "yours",
      "going", "want", "let's", "lets", "us", "way", "make", "go", "see", "need", "much", "many", "there's",
      "you're", "they're", "can't", "won't", "let", "must", "shall", "may", "might"};
  return stop.count(word) > 0;
}

std::vector<Sentence> rankSentences(const std::vector<std::string>& segments) {
  std::vector<Sentence> out;
  for (const auto& seg : segments) {
    // Split at the segment's own sentence marks first.
    std::string part;
    std::vector<std::string> parts;
    for (char c : seg) {
      part += c;
      if (c == '.' || c == '!' || c == '?') {
        parts.push_back(part);
        part.clear();
      }
    }
    parts.push_back(part);
    for (const auto& p : parts) {
      auto w = splitWords(trim(p));
      if (w.empty()) continue;
      for (std::size_t a = 0; a < w.size(); a += kLongSentence) {
        // Keep a short tail with the piece before it.
        std::size_t b = w.size() - a < kLongSentence * 3 / 2 ? w.size() : a + kLongSentence;
        std::string text = asSentence(joinWords(w, a, b));
        if (words(text).size() >= 2) out.push_back({text, 0, out.size()});
        if (b == w.size()) break;
      }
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
  // Ties (and a transcript with no shared words) favour longer, earlier sentences a little.
  for (std::size_t i = 0; i < n; ++i)
    out[i].score = score[i] + 1e-4 * std::min<double>(double(bags[i].size()), 10) - 1e-6 * double(i);
  return out;
}

std::vector<Sentence> topSentences(const std::vector<Sentence>& sentences, std::size_t count) {
  std::vector<Sentence> sorted = sentences;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Sentence& a, const Sentence& b) { return a.score > b.score; });
  if (sorted.size() > count) sorted.resize(count);
  std::sort(sorted.begin(), sorted.end(), [](const Sentence& a, const Sentence& b) { return a.index < b.index; });
  return sorted;
}

std::vector<std::string> keyTerms(const std::vector<Sentence>& sentences, std::size_t count) {
  std::map<std::string, double> weight;
  std::map<std::string, std::size_t> first;
  for (const auto& s : sentences)
    for (const auto& w : contentWords(s.text)) {
      if (w.size() < 4 || std::isdigit(static_cast<unsigned char>(w[0]))) continue;
      weight[w] += 1.0 + s.score * double(sentences.size());
      first.emplace(w, s.index);
    }
  std::vector<std::pair<std::string, double>> ranked(weight.begin(), weight.end());
  std::stable_sort(ranked.begin(), ranked.end(), [&](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return first[a.first] < first[b.first];
  });
  std::vector<std::string> out;
  for (auto& [w, _] : ranked) {
    if (out.size() >= count) break;
    out.push_back(w);
  }
  return out;
}

std::string title(const std::vector<Sentence>& sentences) {
  if (sentences.empty()) return "Untitled note";
  auto top = topSentences(sentences, 1);
  auto w = splitWords(top.front().text);
  std::size_t n = std::min<std::size_t>(w.size(), 8);
  // Drop trailing filler so the title does not end on "the" or "and".
  while (n > 2 && isStopWord(words(w[n - 1]).empty() ? "" : words(w[n - 1]).front())) --n;
  std::string t = joinWords(w, 0, n);
  while (!t.empty() && std::string(".!?,").find(t.back()) != std::string::npos) t.pop_back();
  return capitalised(t);
}

std::string summaryMarkdown(const std::vector<Sentence>& sentences, const std::string& length) {
  if (sentences.empty()) return {};
  auto picked = topSentences(sentences, sentenceCount(length, sentences.size()));
  std::string out = "## Overview\n\n";
  const std::size_t lead = std::min<std::size_t>(picked.size(), length == "short" ? 1 : 2);
  for (std::size_t i = 0; i < lead; ++i) out += (i ? " " : "") + picked[i].text;
  out += "\n";
  if (picked.size() > lead) {
    out += "\n## Key points\n\n";
    for (std::size_t i = lead; i < picked.size(); ++i) out += "- " + picked[i].text + "\n";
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
  for (const auto& s : topSentences(sentences, sentenceCount("medium", sentences.size()))) out += "- " + s.text + "\n";
  auto terms = keyTerms(sentences, 6);
  if (!terms.empty()) {
    out += "\n## Key terms\n\n";
    for (const auto& t : terms) out += "- **" + t + "**\n";
  }
  return out;
}

std::vector<Task> actionItems(const std::vector<Sentence>& sentences) {
  static const std::vector<std::string> cues{"need to", "needs to", "have to", "has to", "should", "must",
                                             "remember to", "don't forget to", "make sure", "going to", "will",
                                             "let's", "please", "plan to", "we'll", "i'll", "todo", "to do"};
  static const std::vector<std::string> urgent{"urgent", "asap", "today", "immediately", "tonight", "now",
                                               "deadline", "must"};
  static const std::vector<std::string> soon{"tomorrow", "monday", "tuesday", "wednesday", "thursday", "friday",
                                             "week", "soon", "next"};
  std::vector<Task> out;
  std::set<std::string> seen;
  for (const auto& s : sentences) {
    std::string lower;
    for (char c : s.text) lower += char(std::tolower(static_cast<unsigned char>(c)));
    std::size_t at = std::string::npos;
    std::string cue;
    for (const auto& c : cues) {
      std::size_t p = lower.find(c);
      while (p != std::string::npos && ((p > 0 && std::isalpha(static_cast<unsigned char>(lower[p - 1]))) ||
                                        (p + c.size() < lower.size() &&
                                         std::isalpha(static_cast<unsigned char>(lower[p + c.size()])))))
        p = lower.find(c, p + 1);
      if (p != std::string::npos && p < at) at = p, cue = c;
    }
    if (at == std::string::npos) continue;
    // The task is what follows the cue ("we need to send the report" -> "Send the report").
    std::string rest = trim(s.text.substr(at + cue.size()));
    if (cue == "please" || cue == "let's" || cue == "todo" || cue == "to do") rest = trim(rest);
    if (rest.rfind("to ", 0) == 0) rest = rest.substr(3);
    if (words(rest).size() < 2) continue;
    rest = capitalised(rest);
    if (!seen.insert(rest).second) continue;
    auto has = [&](const std::vector<std::string>& list) {
      auto ws = words(lower);
      return std::any_of(list.begin(), list.end(),
                         [&](const std::string& k) { return std::find(ws.begin(), ws.end(), k) != ws.end(); });
    };
    out.push_back({rest, has(urgent) ? "high" : has(soon) ? "medium" : "low"});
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

json emailPayload(const std::vector<Sentence>& sentences, const std::vector<std::string>& recipients) {
  const std::string subject = "Summary: " + title(sentences);
  std::string body = "Hi,\n\nHere is a short summary of our conversation.\n\n";
  for (const auto& s : topSentences(sentences, sentenceCount("short", sentences.size()))) body += "- " + s.text + "\n";
  auto tasks = actionItems(sentences);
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
  json out = json::array();
  if (terms.size() < 2) return out;
  std::set<std::size_t> usedSentences;
  for (std::size_t t = 0; t < terms.size() && out.size() < count; ++t) {
    const std::string& term = terms[t];
    // The best-ranked sentence that holds the term as a word.
    const Sentence* best = nullptr;
    for (const auto& s : sentences) {
      auto ws = words(s.text);
      if (std::find(ws.begin(), ws.end(), term) == ws.end() || usedSentences.count(s.index)) continue;
      if (!best || s.score > best->score) best = &s;
    }
    if (!best) continue;
    // Blank the term out (case-insensitively, whole word).
    std::string lower;
    for (char c : best->text) lower += char(std::tolower(static_cast<unsigned char>(c)));
    std::size_t p = 0;
    for (;;) {
      p = lower.find(term, p);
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
    std::vector<std::string> options{term};
    std::vector<std::string> pool;
    for (const auto& o : terms)
      if (o != term) pool.push_back(o);
    std::stable_sort(pool.begin(), pool.end(), [&](const std::string& a, const std::string& b) {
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
                       {"hint", "It starts with \"" + term.substr(0, 1) + "\" and has " + std::to_string(term.size()) +
                                    " letters."}});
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
    for (const auto& s : sentences) {
      auto ws = words(s.text);
      if (std::find(ws.begin(), ws.end(), term) != ws.end() && !used.count(s.index) && (!best || s.score > best->score))
        best = &s;
    }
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
    if (w.size() < 6) continue;
    const std::size_t half = w.size() / 2;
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
  std::string out;
  std::size_t next = 0;
  for (std::size_t k = 0; k < sections.size(); ++k) {
    out += (k ? "\n" : "") + std::string("## ") + sections[k].title + "\n\n";
    std::string lower;
    for (char c : sections[k].key) lower += char(std::tolower(static_cast<unsigned char>(c)));
    const bool actions = lower.find("action") != std::string::npos || lower.find("todo") != std::string::npos ||
                         lower.find("next") != std::string::npos || lower.find("task") != std::string::npos ||
                         lower.find("follow") != std::string::npos;
    if (actions) {
      if (tasks.empty()) out += "No action items were mentioned.\n";
      for (const auto& t : tasks) out += "- [ ] " + t.task + "\n";
      continue;
    }
    // The other sections share the ranked sentences in turn.
    const std::size_t shared = std::max<std::size_t>(1, sections.size() - 1);
    const std::size_t share = std::max<std::size_t>(1, picked.size() / shared);
    std::size_t taken = 0;
    while (next < picked.size() && taken < share) out += "- " + picked[next++].text + "\n", ++taken;
    if (taken == 0) out += (picked.empty() ? std::string("Nothing was said on this.") : "- " + picked.front().text) + "\n";
  }
  return out;
}

}  // namespace tess::backend::extractive
