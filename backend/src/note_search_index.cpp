#include "note_search_index.hpp"

#include "query.hpp"
#include "sqlite.hpp"
#include "tess/backend/api_error.hpp"

#include <algorithm>
#include <cctype>

namespace tess::backend {

using nlohmann::json;

namespace {

constexpr const char* kNotesCollection = "notes";

bool isNotePath(const std::string& path) {
  return path.size() > 6 && path.compare(0, 6, "notes/") == 0 && path.find('/', 6) == std::string::npos;
}

// One code point from UTF-8 at i (advancing i); invalid bytes read as U+FFFD.
char32_t nextCodePoint(const std::string& s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
  if (extra < 0 || i + extra >= s.size() + (extra == 0 ? 1 : 0)) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b >> 6) != 0x2) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += extra + 1;
  return cp;
}

bool isCjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FA1F);
}

// Splits text into its CJK runs (each a list of code-point byte ranges) and the rest.
struct Split {
  std::vector<std::vector<std::string>> cjkRuns;
  std::string other;
};
Split splitCjk(const std::string& text) {
  Split out;
  std::vector<std::string> run;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    char32_t cp = nextCodePoint(text, i);
    if (isCjk(cp)) {
      run.push_back(text.substr(start, i - start));
      continue;
    }
    if (!run.empty()) {
      out.cjkRuns.push_back(std::move(run));
      run.clear();
    }
    out.other.append(text, start, i - start);
  }
  if (!run.empty()) out.cjkRuns.push_back(std::move(run));
  // CJK text is also kept in the plain column so mixed words still match there.
  return out;
}

// Overlapping bigrams of every run ("会議録" -> "会議 議録"); a single character stands alone.
std::string bigrams(const std::vector<std::vector<std::string>>& runs) {
  std::string out;
  for (const auto& run : runs) {
    if (run.size() == 1) {
      out += run[0] + ' ';
      continue;
    }
    for (std::size_t k = 0; k + 1 < run.size(); ++k) out += run[k] + run[k + 1] + ' ';
  }
  return out;
}

std::string ftsQuoted(const std::string& token) {
  std::string out = "\"";
  for (char c : token) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void addText(std::string& into, const json& v) {
  if (v.is_string()) {
    into += v.get<std::string>();
    into += '\n';
  }
}

std::string text(const json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// The searchable texts of a note: title, typed content, summary and transcript.
// The texts other than the title: typed content, summary and transcript. The title has a table of
// its own, so that renaming a note re-indexes a few words rather than its whole transcript.
// A member of an object by reference (json::value would copy it, transcript and all).
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string contentText(const json& note) {
  std::string out;
  if (const json* input = member(note, "input"); input && input->is_object()) {
    if (const json* content = member(*input, "content")) addText(out, *content);
  }
  const json* outputs = member(note, "outputs");
  if (!outputs || !outputs->is_object()) return out;
  const json* summary = member(*outputs, "SUMMARY");
  if (const json* data = summary ? member(*summary, "data") : nullptr; data && data->is_object()) {
    if (const json* text = member(*data, "summary")) addText(out, *text);
  }
  const json* transcript = member(*outputs, "TRANSCRIPT");
  if (const json* data = transcript ? member(*transcript, "data") : nullptr; data && data->is_object()) {
    if (const json* segments = member(*data, "segments"); segments && segments->is_array()) {
      for (const json& s : *segments) {
        if (const json* text = member(s, "text")) addText(out, *text);
      }
    }
  }
  // The speaker lines as edited, and the speakers' names.
  const json* speakers = member(*outputs, "DIARIZATION");
  if (const json* data = speakers ? member(*speakers, "data") : nullptr; data && data->is_object()) {
    if (const json* segments = member(*data, "segments"); segments && segments->is_array()) {
      for (const json& s : *segments) {
        if (const json* name = member(s, "speakerName")) addText(out, *name);
        if (const json* text = member(s, "text")) addText(out, *text);
      }
    }
  }
  return out;
}

std::string inputType(const json& note) {
  const json* input = member(note, "input");
  return input ? text(*input, "type") : "";
}

// The two full-text tables, each with the same columns: the words, and the CJK bigrams.
constexpr const char* kTitleTable = "note_search_title_fts";
constexpr const char* kContentTable = "note_search_fts";

std::int64_t createdMicros(const Document& d) {
  const json& v = d.data.contains("created_at") ? d.data["created_at"] : json();
  if (isTimestamp(v)) {
    const json& ts = v["$ts"];
    return ts.value("seconds", std::int64_t{0}) * 1'000'000 + ts.value("nanos", std::int64_t{0}) / 1000;
  }
  return d.createTime;
}

// The note as a search result: the long outputs keep only their first segments, enough for a
// card to tell a transcript with content from one that is too short, not the whole text.
std::string cardOf(const json& note) {
  constexpr std::size_t kCardTranscriptBytes = 256;
  // Built field by field, so that the long texts are never copied whole.
  auto shortened = [&](const json& output) {
    json out = json::object();
    for (auto it = output.begin(); it != output.end(); ++it) {
      if (it.key() != "data") {
        out[it.key()] = it.value();
        continue;
      }
      const json& data = it.value();
      if (!data.is_object() || !data.contains("segments") || !data["segments"].is_array()) continue;
      json kept = json::object();
      for (auto d = data.begin(); d != data.end(); ++d) {
        if (d.key() != "segments") kept[d.key()] = d.value();
      }
      json segments = json::array();
      std::size_t bytes = 0;
      for (const json& segment : data["segments"]) {
        if (bytes >= kCardTranscriptBytes) break;
        segments.push_back(segment);
        if (segment.is_object() && segment.contains("text") && segment["text"].is_string())
          bytes += segment["text"].get_ref<const std::string&>().size();
      }
      kept["segments"] = std::move(segments);
      out["data"] = std::move(kept);
    }
    return out;
  };
  json card = json::object();
  for (auto it = note.begin(); it != note.end(); ++it) {
    if (it.key() != "outputs" || !it.value().is_object()) {
      card[it.key()] = it.value();
      continue;
    }
    json outputs = json::object();
    for (auto o = it.value().begin(); o != it.value().end(); ++o) {
      const bool long_ = (o.key() == "TRANSCRIPT" || o.key() == "DIARIZATION") && o.value().is_object();
      outputs[o.key()] = long_ ? shortened(o.value()) : o.value();
    }
    card["outputs"] = std::move(outputs);
  }
  return card.dump();
}

std::string titleKey(const json& note) {
  std::string t = text(note, "title");
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return t;
}

}  // namespace

NoteSearchIndex::NoteSearchIndex(Database& db) : db_(db) {
  db_.exec(
      "CREATE TABLE IF NOT EXISTS note_search(id INTEGER PRIMARY KEY, db TEXT NOT NULL, path TEXT NOT NULL,"
      " user_id TEXT NOT NULL, state TEXT NOT NULL, type TEXT NOT NULL, created INTEGER NOT NULL,"
      " title_key TEXT NOT NULL, card TEXT NOT NULL, UNIQUE(db, path));"
      "CREATE INDEX IF NOT EXISTS note_search_user ON note_search(db, user_id, created);"
      // The notes in one state (those a start finds still processing) without reading every card.
      "CREATE INDEX IF NOT EXISTS note_search_state ON note_search(db, state);"
      "CREATE VIRTUAL TABLE IF NOT EXISTS note_search_fts USING fts5(body, cjk,"
      " tokenize = 'unicode61 remove_diacritics 2');");
  // An index from before the title had its own table is built again.
  auto titled = db_.prepare("SELECT count(*) FROM sqlite_master WHERE name = ?1");
  titled.bind(1, std::string_view(kTitleTable));
  titled.step();
  if (titled.integer(0) == 0) {
    db_.exec(
        "CREATE VIRTUAL TABLE note_search_title_fts USING fts5(body, cjk, tokenize = 'unicode61 remove_diacritics 2');"
        "DELETE FROM note_search_fts; DELETE FROM note_search;");
  }
  auto known = db_.prepare("SELECT count(*) FROM note_search");
  known.step();
  if (known.integer(0) == 0) backfill();
}

void NoteSearchIndex::dropRemovedWords() {
  for (const char* table : {kTitleTable, kContentTable})
    db_.exec(std::string("INSERT INTO ") + table + "(" + table + ") VALUES('optimize')");
}

void NoteSearchIndex::backfill() {
  Transaction tx(db_);
  auto rows = db_.prepare("SELECT db, path, data, create_time, update_time FROM documents WHERE parent = ?1");
  rows.bind(1, std::string_view(kNotesCollection));
  while (rows.step()) {
    Document d{rows.text(1), json::parse(rows.text(2), nullptr, false), rows.integer(3), rows.integer(4)};
    if (d.data.is_object()) apply(rows.text(0), d.path, std::nullopt, d);
  }
  tx.commit();
}

namespace {

// Sets the words of one full-text row. `previous` is what the row holds when the caller knows it
// (the document before the commit); unchanged words (most writes) are not indexed again.
void setWords(Database& db, const char* table, std::int64_t id, const std::string& words, bool known,
              const std::optional<std::string>& previous) {
  const std::string name(table);
  if (known) {
    if (previous) {
      if (*previous == words) return;
    } else {
      auto current = db.prepare("SELECT body FROM " + name + " WHERE rowid = ?1");
      current.bind(1, id);
      if (current.step() && current.text(0) == words) return;
    }
    db.prepare("DELETE FROM " + name + " WHERE rowid = ?1").bind(1, id).run();
  }
  auto fts = db.prepare("INSERT INTO " + name + "(rowid, body, cjk) VALUES(?1, ?2, ?3)");
  fts.bind(1, id).bind(2, words).bind(3, bigrams(splitCjk(words).cjkRuns));
  fts.run();
}

std::string titleText(const json& note) {
  std::string title;
  if (const json* t = member(note, "title")) addText(title, *t);
  return title;
}

}  // namespace

void NoteSearchIndex::apply(const std::string& database, const std::string& path, const std::optional<Document>& before,
                            const std::optional<Document>& after) {
  if (!isNotePath(path)) return;
  std::optional<std::int64_t> id;
  {
    auto old = db_.prepare("SELECT id FROM note_search WHERE db = ?1 AND path = ?2");
    old.bind(1, database).bind(2, path);
    if (old.step()) id = old.integer(0);
  }
  if (!after) {
    if (id) {
      for (const char* table : {kTitleTable, kContentTable})
        db_.prepare(std::string("DELETE FROM ") + table + " WHERE rowid = ?1").bind(1, *id).run();
      db_.prepare("DELETE FROM note_search WHERE id = ?1").bind(1, *id).run();
    }
    return;
  }
  const json& note = after->data;
  const bool known = id.has_value();
  std::string cardText = cardOf(note);
  if (known) {
    auto row = db_.prepare(
        "UPDATE note_search SET user_id = ?2, state = ?3, type = ?4, created = ?5, title_key = ?6, card = ?7 WHERE id = ?1");
    row.bind(1, *id).bind(2, text(note, "user_id")).bind(3, text(note, "state"));
    row.bind(4, inputType(note)).bind(5, createdMicros(*after)).bind(6, titleKey(note));
    row.bind(7, cardText);
    row.run();
  } else {
    auto row = db_.prepare(
        "INSERT INTO note_search(db, path, user_id, state, type, created, title_key, card)"
        " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    row.bind(1, database).bind(2, path).bind(3, text(note, "user_id")).bind(4, text(note, "state"));
    row.bind(5, inputType(note)).bind(6, createdMicros(*after)).bind(7, titleKey(note));
    row.bind(8, cardOf(note));
    row.run();
    auto idOf = db_.prepare("SELECT last_insert_rowid()");
    idOf.step();
    id = idOf.integer(0);
  }
  const bool previousKnown = before && before->data.is_object();
  setWords(db_, kTitleTable, *id, titleText(note), known,
           previousKnown ? std::optional<std::string>(titleText(before->data)) : std::nullopt);
  setWords(db_, kContentTable, *id, contentText(note), known,
           previousKnown ? std::optional<std::string>(contentText(before->data)) : std::nullopt);
}

std::vector<std::string> NoteSearchIndex::matchTerms(const std::string& queryText) {
  Split split = splitCjk(queryText);
  std::vector<std::string> terms;
  // Words outside CJK runs: each a prefix term of the plain column. Separators are what the
  // unicode61 tokenizer also separates on in ASCII; other bytes stay in the word and the
  // tokenizer folds them inside the quotes.
  std::string word;
  auto flush = [&] {
    if (!word.empty()) terms.push_back("body : " + ftsQuoted(word) + " *");
    word.clear();
  };
  for (char c : split.other) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && !std::isalnum(u)) {
      flush();
    } else {
      word += c;
    }
  }
  flush();
  for (const auto& run : split.cjkRuns) {
    if (run.size() == 1) {
      terms.push_back("cjk : " + ftsQuoted(run[0]) + " *");
    } else {
      std::string phrase;
      for (std::size_t k = 0; k + 1 < run.size(); ++k) phrase += (k ? " " : "") + run[k] + run[k + 1];
      terms.push_back("cjk : " + ftsQuoted(phrase));
    }
  }
  return terms;
}

std::vector<std::string> NoteSearchIndex::pathsInState(const std::function<Statement(std::string_view)>& prepare,
                                                       const std::string& database, const std::string& state) {
  std::vector<std::string> out;
  auto st = prepare("SELECT path FROM note_search WHERE db = ?1 AND state = ?2 ORDER BY id");
  st.bind(1, database).bind(2, state);
  while (st.step()) out.push_back(st.text(0));
  return out;
}

NoteSearchResult NoteSearchIndex::search(const std::string& database, const NoteSearchQuery& q) {
  return search([this](std::string_view sql) { return db_.prepare(sql); }, database, q);
}

NoteSearchResult NoteSearchIndex::search(const std::function<Statement(std::string_view)>& prepare,
                                         const std::string& database, const NoteSearchQuery& q) {
  std::vector<std::string> terms = matchTerms(q.text);
  // A repeated word adds nothing; each other word is a subquery of its own, and SQLite refuses a
  // statement nested past its expression depth (about a thousand words), so the count is capped.
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  if (terms.size() > kMaxSearchTerms) {
    throw ApiError("invalid-argument", "The search text has too many words (at most " +
                                           std::to_string(kMaxSearchTerms) + ")");
  }
  std::string where = " WHERE s.db = ?1 AND s.user_id = ?2 AND s.state != 'ARCHIVED'";
  int next = 3;
  // Every term is found in the title or in the other texts.
  for (std::size_t k = 0; k < terms.size(); ++k) {
    const std::string param = "?" + std::to_string(next++);
    where += std::string(" AND s.id IN (SELECT rowid FROM ") + kTitleTable + " WHERE " + kTitleTable + " MATCH " + param +
             " UNION SELECT rowid FROM " + kContentTable + " WHERE " + kContentTable + " MATCH " + param + ")";
  }
  const int typesFrom = next;
  if (q.types) {
    where += " AND s.type IN (";
    for (std::size_t k = 0; k < q.types->size(); ++k) where += (k ? ", ?" : "?") + std::to_string(next++);
    where += q.types->empty() ? "NULL)" : ")";
  }
  int startAt = 0, endAt = 0;
  if (q.startMicros) {
    startAt = next++;
    where += " AND s.created >= ?" + std::to_string(startAt);
  }
  if (q.endMicros) {
    endAt = next++;
    where += " AND s.created <= ?" + std::to_string(endAt);
  }
  auto bindAll = [&](Statement& st) {
    st.bind(1, database).bind(2, q.userId);
    for (std::size_t k = 0; k < terms.size(); ++k) st.bind(3 + static_cast<int>(k), terms[k]);
    if (q.types) {
      for (std::size_t k = 0; k < q.types->size(); ++k) st.bind(typesFrom + static_cast<int>(k), (*q.types)[k]);
    }
    if (startAt) st.bind(startAt, *q.startMicros);
    if (endAt) st.bind(endAt, *q.endMicros);
  };
  NoteSearchResult out;
  {
    auto count = prepare("SELECT count(*) FROM note_search s" + where);
    bindAll(count);
    count.step();
    out.total = count.integer(0);
  }
  if (out.total <= q.offset) return out;
  const char* order = q.sort == NoteSearchQuery::Sort::alphabetical ? " ORDER BY s.title_key, s.created DESC"
                      : q.sort == NoteSearchQuery::Sort::dateAsc   ? " ORDER BY s.created ASC, s.path"
                                                                   : " ORDER BY s.created DESC, s.path";
  auto page = prepare("SELECT s.path, s.card FROM note_search s" + where + order + " LIMIT ?" + std::to_string(next) +
                          " OFFSET ?" + std::to_string(next + 1));
  bindAll(page);
  page.bind(next, q.limit).bind(next + 1, q.offset);
  while (page.step()) {
    out.paths.push_back(page.text(0));
    out.cards.push_back(json::parse(page.text(1), nullptr, false));
  }
  return out;
}

}  // namespace tess::backend
