#include "note_search_index.hpp"

#include "query.hpp"
#include "sqlite.hpp"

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
std::string searchableText(const json& note) {
  std::string out;
  addText(out, note.value("title", json()));
  const json input = note.value("input", json::object());
  if (input.is_object()) addText(out, input.value("content", json()));
  const json outputs = note.value("outputs", json::object());
  if (!outputs.is_object()) return out;
  const json summary = outputs.value("SUMMARY", json::object());
  if (summary.is_object() && summary.value("data", json()).is_object()) addText(out, summary["data"].value("summary", json()));
  const json transcript = outputs.value("TRANSCRIPT", json::object());
  if (transcript.is_object() && transcript.value("data", json()).is_object()) {
    const json segments = transcript["data"].value("segments", json());
    if (segments.is_array()) {
      for (const json& s : segments) {
        if (s.is_object()) addText(out, s.value("text", json()));
      }
    }
  }
  return out;
}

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
  json card = note;
  if (card.contains("outputs") && card["outputs"].is_object()) {
    for (const char* key : {"TRANSCRIPT", "DIARIZATION"}) {
      auto it = card["outputs"].find(key);
      if (it == card["outputs"].end() || !it->is_object() || !it->contains("data")) continue;
      json& data = (*it)["data"];
      if (!data.is_object() || !data.contains("segments") || !data["segments"].is_array()) {
        it->erase("data");
        continue;
      }
      json kept = json::array();
      std::size_t bytes = 0;
      for (const json& segment : data["segments"]) {
        if (bytes >= kCardTranscriptBytes) break;
        kept.push_back(segment);
        if (segment.is_object() && segment.contains("text") && segment["text"].is_string())
          bytes += segment["text"].get_ref<const std::string&>().size();
      }
      data["segments"] = std::move(kept);
    }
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
      "CREATE VIRTUAL TABLE IF NOT EXISTS note_search_fts USING fts5(body, cjk,"
      " tokenize = 'unicode61 remove_diacritics 2');");
  auto known = db_.prepare("SELECT count(*) FROM note_search");
  known.step();
  if (known.integer(0) == 0) backfill();
}

void NoteSearchIndex::backfill() {
  Transaction tx(db_);
  auto rows = db_.prepare("SELECT db, path, data, create_time, update_time FROM documents WHERE parent = ?1");
  rows.bind(1, std::string_view(kNotesCollection));
  while (rows.step()) {
    Document d{rows.text(1), json::parse(rows.text(2), nullptr, false), rows.integer(3), rows.integer(4)};
    if (d.data.is_object()) apply(rows.text(0), d.path, d);
  }
  tx.commit();
}

void NoteSearchIndex::apply(const std::string& database, const std::string& path, const std::optional<Document>& after) {
  if (!isNotePath(path)) return;
  std::optional<std::int64_t> id;
  {
    auto old = db_.prepare("SELECT id FROM note_search WHERE db = ?1 AND path = ?2");
    old.bind(1, database).bind(2, path);
    if (old.step()) id = old.integer(0);
  }
  if (!after) {
    if (id) {
      db_.prepare("DELETE FROM note_search_fts WHERE rowid = ?1").bind(1, *id).run();
      db_.prepare("DELETE FROM note_search WHERE id = ?1").bind(1, *id).run();
    }
    return;
  }
  const json& note = after->data;
  const std::string body = searchableText(note);
  if (id) {
    // Most writes (state, favourite, folder, outputs other than the texts) leave the words as
    // they were: then only the row and its card change, and the full-text row is kept.
    auto row = db_.prepare(
        "UPDATE note_search SET user_id = ?2, state = ?3, type = ?4, created = ?5, title_key = ?6, card = ?7 WHERE id = ?1");
    row.bind(1, *id).bind(2, text(note, "user_id")).bind(3, text(note, "state"));
    row.bind(4, text(note.value("input", json::object()), "type")).bind(5, createdMicros(*after)).bind(6, titleKey(note));
    row.bind(7, cardOf(note));
    row.run();
    auto words = db_.prepare("SELECT body FROM note_search_fts WHERE rowid = ?1");
    words.bind(1, *id);
    if (words.step() && words.text(0) == body) return;
    db_.prepare("DELETE FROM note_search_fts WHERE rowid = ?1").bind(1, *id).run();
  } else {
    auto row = db_.prepare(
        "INSERT INTO note_search(db, path, user_id, state, type, created, title_key, card)"
        " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    row.bind(1, database).bind(2, path).bind(3, text(note, "user_id")).bind(4, text(note, "state"));
    row.bind(5, text(note.value("input", json::object()), "type")).bind(6, createdMicros(*after)).bind(7, titleKey(note));
    row.bind(8, cardOf(note));
    row.run();
    auto idOf = db_.prepare("SELECT last_insert_rowid()");
    idOf.step();
    id = idOf.integer(0);
  }
  auto fts = db_.prepare("INSERT INTO note_search_fts(rowid, body, cjk) VALUES(?1, ?2, ?3)");
  fts.bind(1, *id).bind(2, body).bind(3, bigrams(splitCjk(body).cjkRuns));
  fts.run();
}

std::string NoteSearchIndex::matchExpression(const std::string& queryText) {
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
  std::string out;
  for (const auto& t : terms) out += (out.empty() ? "" : " AND ") + t;
  return out;
}

NoteSearchResult NoteSearchIndex::search(const std::string& database, const NoteSearchQuery& q) {
  const std::string match = matchExpression(q.text);
  const bool hasWords = !match.empty();
  std::string where = " WHERE s.db = ?1 AND s.user_id = ?2 AND s.state != 'ARCHIVED'";
  int next = 3;
  if (hasWords) where += " AND s.id IN (SELECT rowid FROM note_search_fts WHERE note_search_fts MATCH ?" + std::to_string(next++) + ")";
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
    if (hasWords) st.bind(3, match);
    if (q.types) {
      for (std::size_t k = 0; k < q.types->size(); ++k) st.bind(typesFrom + static_cast<int>(k), (*q.types)[k]);
    }
    if (startAt) st.bind(startAt, *q.startMicros);
    if (endAt) st.bind(endAt, *q.endMicros);
  };
  NoteSearchResult out;
  {
    auto count = db_.prepare("SELECT count(*) FROM note_search s" + where);
    bindAll(count);
    count.step();
    out.total = count.integer(0);
  }
  if (out.total <= q.offset) return out;
  const char* order = q.sort == NoteSearchQuery::Sort::alphabetical ? " ORDER BY s.title_key, s.created DESC"
                      : q.sort == NoteSearchQuery::Sort::dateAsc   ? " ORDER BY s.created ASC, s.path"
                                                                   : " ORDER BY s.created DESC, s.path";
  auto page = db_.prepare("SELECT s.path, s.card FROM note_search s" + where + order + " LIMIT ?" + std::to_string(next) +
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
