#include "document_index.hpp"

#include "sqlite.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <numeric>

namespace tess::backend {

using nlohmann::json;

namespace {

std::vector<std::string> splitField(const std::string& field) {
  std::vector<std::string> keys;
  std::size_t start = 0;
  while (true) {
    auto dot = field.find('.', start);
    keys.push_back(field.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return keys;
    start = dot + 1;
  }
}

void setField(json& target, const std::string& field, const json& value) {
  json* cur = &target;
  auto keys = splitField(field);
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    json& next = (*cur)[keys[i]];
    if (!next.is_object()) next = json::object();
    cur = &next;
  }
  (*cur)[keys.back()] = value;
}

// The SQLite JSON path of a dotted field path; none when a key needs quoting SQLite cannot take.
std::optional<std::string> sqlitePath(const std::string& field) {
  std::string out = "$";
  for (const auto& key : splitField(field)) {
    for (unsigned char c : key) {
      if (c == '"' || c == '\\' || c < 0x20) return std::nullopt;
    }
    out += ".\"" + key + "\"";
  }
  return out;
}

std::string collectionKey(const std::string& database, const std::string& collection) {
  return database + "\n" + collection;
}

std::vector<std::string> fieldsOf(const Query& q) {
  std::vector<std::string> out;
  auto add = [&](const std::string& f) {
    if (f != "__name__" && std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  };
  for (const auto& f : q.filters) add(f.field);
  for (const auto& o : q.orders) add(o.field);
  return out;
}

const json& omitted() {
  static const json marker{{"$omitted", true}};
  return marker;
}

// The user a query is scoped to: the value of its equality on "user_id".
const std::string* ownerScopeOf(const Query& q) {
  for (const auto& f : q.filters) {
    if (f.field == "user_id" && f.op == "==" && f.value.is_string()) return &f.value.get_ref<const std::string&>();
  }
  return nullptr;
}

// An order value reduced to what compares quickly; anything else is compared as the value itself.
struct IndexSortKey {
  int rank = 0;  // compareValues' type rank, or -1 to compare `value`
  std::int64_t a = 0, b = 0;
  const json* value = nullptr;

  static IndexSortKey of(const json& v) {
    IndexSortKey k;
    k.value = &v;
    if (v.is_null()) {
      k.rank = 0;
    } else if (v.is_boolean()) {
      k.rank = 1;
      k.a = v.get<bool>();
    } else if (isTimestamp(v)) {
      const json& t = v["$ts"];
      auto seconds = t.find("seconds"), nanos = t.find("nanos");
      k.rank = 3;
      k.a = seconds != t.end() && seconds->is_number_integer() ? seconds->get<std::int64_t>() : 0;
      k.b = nanos != t.end() && nanos->is_number_integer() ? nanos->get<std::int64_t>() : 0;
      if ((seconds != t.end() && !seconds->is_number_integer()) || (nanos != t.end() && !nanos->is_number_integer())) k.rank = -1;
    } else if (v.is_string()) {
      k.rank = 4;
    } else {
      k.rank = -1;
    }
    return k;
  }
  static int compare(const IndexSortKey& x, const IndexSortKey& y) {
    if (x.rank < 0 || y.rank < 0) return compareValues(*x.value, *y.value);
    if (x.rank != y.rank) return x.rank < y.rank ? -1 : 1;
    if (x.rank == 4) return x.value->get_ref<const std::string&>().compare(y.value->get_ref<const std::string&>());
    if (x.a != y.a) return x.a < y.a ? -1 : 1;
    if (x.b != y.b) return x.b < y.b ? -1 : 1;
    return 0;
  }
};

// Rows sorted in the orders given, each order value looked up once per row, not per comparison.
template <class RowRef, class PathOf, class FieldsOf>
void sortInOrder(std::vector<RowRef>& rows, const std::vector<Order>& orders, PathOf pathOf, FieldsOf fieldsOf,
                 std::optional<std::size_t> keep = std::nullopt) {
  static const json null;
  const std::size_t k = orders.size();
  std::vector<IndexSortKey> keys(rows.size() * k);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t o = 0; o < k; ++o) {
      if (orders[o].field == "__name__") continue;
      const json* v = fieldAt(fieldsOf(rows[i]), orders[o].field);
      keys[i * k + o] = IndexSortKey::of(v ? *v : null);
    }
  }
  auto before = [&](std::size_t a, std::size_t b) {
    for (std::size_t o = 0; o < k; ++o) {
      int c = orders[o].field == "__name__" ? pathOf(rows[a]).compare(pathOf(rows[b]))
                                            : IndexSortKey::compare(keys[a * k + o], keys[b * k + o]);
      if (c) return orders[o].descending ? c > 0 : c < 0;
    }
    return false;
  };
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (keep && *keep < order.size()) {
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(*keep), order.end(), before);
    order.resize(*keep);
  } else {
    std::sort(order.begin(), order.end(), before);
  }
  std::vector<RowRef> sorted;
  sorted.reserve(order.size());
  for (std::size_t i : order) sorted.push_back(rows[i]);
  rows = std::move(sorted);
}

}  // namespace

std::optional<std::string> ownerOf(const json& data) {
  if (!data.is_object()) return std::nullopt;
  auto it = data.find("user_id");
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

json skeletonOf(const json& data) {
  constexpr std::size_t kLongText = 256, kLongList = 512;  // bytes
  if (data.is_object()) {
    json out = json::object();
    for (auto it = data.begin(); it != data.end(); ++it) out[it.key()] = skeletonOf(it.value());
    return out;
  }
  if (data.is_string() && data.get_ref<const std::string&>().size() > kLongText) return omitted();
  if (data.is_array() && !data.empty() && data.dump().size() > kLongList) return omitted();
  return data;
}

json projectFields(const json& data, const std::vector<std::string>& fields) {
  json out = json::object();
  for (const auto& f : fields) {
    if (const json* v = fieldAt(data, f)) setField(out, f, *v);
  }
  return out;
}

// ---- postings --------------------------------------------------------------------------------

void DocumentIndex::Postings::add(const std::string& field, const json& value, const IndexedRow* row, bool elements) {
  if (elements) {
    if (!value.is_array()) return;
    for (const auto& e : value) {
      if (e.is_string()) byField[field][e.get<std::string>()].insert(row);
    }
  } else if (value.is_string()) {
    byField[field][value.get<std::string>()].insert(row);
  }
}

void DocumentIndex::Postings::remove(const std::string& field, const json& value, const IndexedRow* row, bool elements) {
  auto f = byField.find(field);
  if (f == byField.end()) return;
  auto drop = [&](const std::string& text) {
    auto v = f->second.find(text);
    if (v == f->second.end()) return;
    v->second.erase(row);
    if (v->second.empty()) f->second.erase(v);
  };
  if (elements) {
    if (!value.is_array()) return;
    for (const auto& e : value) {
      if (e.is_string()) drop(e.get<std::string>());
    }
  } else if (value.is_string()) {
    drop(value.get<std::string>());
  }
}

const DocumentIndex::RowSet* DocumentIndex::Postings::find(const std::string& field, const std::string& value) const {
  static const RowSet none;
  auto f = byField.find(field);
  if (f == byField.end()) return &none;
  auto v = f->second.find(value);
  return v == f->second.end() ? &none : &v->second;
}

bool DocumentIndex::InOrder::operator()(const IndexedRowPtr& a, const IndexedRowPtr& b) const {
  static const json null;
  for (const auto& o : *orders) {
    int c;
    if (o.field == "__name__") {
      c = a->path.compare(b->path);
    } else {
      const json* va = fieldAt(a->fields, o.field);
      const json* vb = fieldAt(b->fields, o.field);
      c = compareValues(va ? *va : null, vb ? *vb : null);
    }
    if (c) return o.descending ? c > 0 : c < 0;
  }
  return false;
}

void DocumentIndex::Collection::index(const IndexedRowPtr& row, bool add) {
  for (const auto& f : fields) {
    const json* v = fieldAt(row->fields, f);
    if (!v) continue;
    if (add) {
      equal.add(f, *v, row.get(), false);
      contains.add(f, *v, row.get(), true);
    } else {
      equal.remove(f, *v, row.get(), false);
      contains.remove(f, *v, row.get(), true);
    }
  }
  for (auto& view : views) {
    const json* v = fieldAt(row->fields, view->field);
    if (!v || !v->is_string() || v->get_ref<const std::string&>() != view->value) continue;
    if (add) {
      view->rows.insert(row);
    } else {
      view->rows.erase(row);
    }
  }
}

void DocumentIndex::Collection::indexFields(const IndexedRow& row, const std::vector<std::string>& added) {
  for (const auto& f : added) {
    const json* v = fieldAt(row.fields, f);
    if (!v) continue;
    equal.add(f, *v, &row, false);
    contains.add(f, *v, &row, true);
  }
}

// ---- index -----------------------------------------------------------------------------------

DocumentIndex::DocumentIndex(Database& db) : db_(db) {
  auto count = [&](std::string_view sql) {
    auto st = db_.prepare(sql);
    st.step();
    return st.integer(0);
  };
  // One transaction: a store of an older layout is either still that or wholly the new one.
  Transaction tx(db_);
  db_.exec(
      "CREATE TABLE IF NOT EXISTS document_skeletons(db TEXT NOT NULL, path TEXT NOT NULL, parent TEXT NOT NULL,"
      " data TEXT NOT NULL, owner TEXT, PRIMARY KEY(db, path));");
  // Skeletons kept before their owner was: the column is added and every skeleton written again.
  const bool owned = count("SELECT count(*) FROM pragma_table_info('document_skeletons') WHERE name = 'owner'") != 0;
  if (!owned) db_.exec("ALTER TABLE document_skeletons ADD COLUMN owner TEXT; DROP INDEX IF EXISTS document_skeletons_parent;");
  db_.exec(
      "CREATE INDEX IF NOT EXISTS document_skeletons_owner ON document_skeletons(db, parent, owner);"
      "CREATE TABLE IF NOT EXISTS document_index_fields(db TEXT NOT NULL, collection TEXT NOT NULL, field TEXT NOT NULL,"
      " PRIMARY KEY(db, collection, field));");
  // Every write keeps both tables in one transaction: differing counts mean a store made before
  // skeletons were kept.
  if (!owned || count("SELECT count(*) FROM documents") != count("SELECT count(*) FROM document_skeletons")) backfill();
  tx.commit();
}

void DocumentIndex::backfill() {
  db_.exec("DELETE FROM document_skeletons");
  auto rows = db_.prepare("SELECT db, path, data FROM documents");
  while (rows.step()) {
    json data = json::parse(rows.text(2), nullptr, false);
    if (data.is_discarded()) data = json::object();
    store(rows.text(0), rows.text(1), Document{rows.text(1), std::move(data), 0, 0});
  }
}

void DocumentIndex::store(const std::string& database, const std::string& path, const std::optional<Document>& after) {
  if (!after) {
    db_.prepare("DELETE FROM document_skeletons WHERE db = ?1 AND path = ?2").bind(1, database).bind(2, path).run();
    return;
  }
  auto st = db_.prepare(
      "INSERT INTO document_skeletons(db, path, parent, data, owner) VALUES(?1, ?2, ?3, ?4, ?5)"
      " ON CONFLICT(db, path) DO UPDATE SET data = excluded.data, owner = excluded.owner");
  st.bind(1, database).bind(2, path).bind(3, parentOf(path)).bind(4, skeletonOf(after->data).dump());
  if (auto owner = ownerOf(after->data)) {
    st.bind(5, *owner);
  } else {
    st.bindNull(5);
  }
  st.run();
}
DocumentIndex::~DocumentIndex() = default;

namespace {

// SQL of a skeleton's value of a field as a plain time: its seconds (null when the value is
// anything else, or a time with parts that are not integers of a sane size) and its nanoseconds.
// The field's path is written into the text (an index's expression cannot take parameters), its
// quotes doubled; sqlitePath() has refused anything else that could end the path.
// A text as an SQL string literal.
std::string quotedSql(const std::string& text) {
  std::string out = "'";
  for (char ch : text) {
    out += ch;
    if (ch == '\'') out += '\'';
  }
  return out + "'";
}

std::pair<std::string, std::string> orderKeySql(const std::string& field) {
  const std::string quoted = sqlitePath(field).value();
  std::string path;
  for (char ch : quoted) {
    path += ch;
    if (ch == '\'') path += '\'';
  }
  const std::string ts = path + ".\"$ts\"", sec = "'" + ts + ".\"seconds\"'", nan = "'" + ts + ".\"nanos\"'";
  const std::string nanos = "coalesce(json_extract(data, " + nan + "), 0)";
  const std::string seconds = "CASE WHEN json_type(data, '" + ts + "') = 'object' AND json_remove(json_extract(data, '" + path +
                              "'), '$.\"$ts\"') = '{}' AND json_type(data, " + sec + ") = 'integer' AND coalesce(json_type(data, " +
                              nan + "), 'integer') = 'integer' AND abs(json_extract(data, " + sec +
                              ")) < 4611686018427387904 AND abs(" + nanos + ") < 4611686018427387904 THEN json_extract(data, " +
                              sec + ") END";
  return {seconds, nanos};
}

// Reads these fields of the rows' documents themselves (for values their skeletons leave out).
void indexReadWhole(const std::function<Statement(std::string_view)>& prepare, const std::string& database,
                    const std::vector<std::string>& fields, const std::vector<IndexedRow*>& rows) {
  for (IndexedRow* row : rows) {
    auto doc = prepare("SELECT data FROM documents WHERE db = ?1 AND path = ?2");
    doc.bind(1, database).bind(2, row->path);
    if (!doc.step()) continue;
    const json data = json::parse(doc.text(0));
    for (const auto& f : fields) {
      if (const json* v = fieldAt(data, f)) setField(row->fields, f, *v);
    }
  }
}

// Reads these fields of the documents of one owner (none: of every owner) of a collection from
// their skeletons, and from the documents themselves where a skeleton leaves a value out.
// rowFor(path) gives the row a document's values go to, or null to pass the document by.
void indexScanSkeletons(const std::function<Statement(std::string_view)>& prepare, const std::string& database,
                        const std::string& collection, const std::vector<std::string>& fields, const std::string* owner,
                        const std::function<IndexedRow*(const std::string&)>& rowFor) {
  // SQLite reads the fields out of the stored skeletons; only a key it cannot name needs each
  // skeleton parsed.
  std::vector<std::string> paths;
  for (const auto& f : fields) {
    auto p = sqlitePath(f);
    if (!p) {
      paths.clear();
      break;
    }
    paths.push_back(*p);
  }
  const bool extract = paths.size() == fields.size();
  std::string sql = "SELECT path";
  if (extract) {
    for (std::size_t i = 0; i < fields.size(); ++i) sql += ", data -> ?" + std::to_string(i + 4);
  } else {
    sql += ", data";
  }
  sql += " FROM document_skeletons WHERE db = ?1 AND parent = ?2";
  if (owner) sql += " AND owner = ?3";
  std::vector<IndexedRow*> whole;  // rows a field of which the skeleton leaves out
  {
    auto st = prepare(sql);
    st.bind(1, database).bind(2, collection);
    if (owner) st.bind(3, *owner);
    if (extract) {
      for (std::size_t i = 0; i < paths.size(); ++i) st.bind(static_cast<int>(i + 4), paths[i]);
    }
    while (st.step()) {
      IndexedRow* row = rowFor(st.text(0));
      if (!row) continue;
      bool left = false;
      auto take = [&](const std::string& field, const json& value) {
        if (value == omitted()) {
          left = true;
        } else {
          setField(row->fields, field, value);
        }
      };
      if (extract) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
          if (!st.isNull(static_cast<int>(i + 1))) take(fields[i], json::parse(st.text(static_cast<int>(i + 1))));
        }
      } else {
        json data = json::parse(st.text(1));
        for (const auto& f : fields) {
          if (const json* v = fieldAt(data, f)) take(f, *v);
        }
      }
      if (left) whole.push_back(row);
    }
  }
  indexReadWhole(prepare, database, fields, whole);
}

}  // namespace

void DocumentIndex::load(const std::string& database, const std::string& collection, Collection& c,
                         const std::vector<std::string>& fields, const std::string* owner, bool grow) {
  // Rows already indexed gain the new fields in place: the values they hold do not change, so
  // the views ordered by them stay as they are, and only the new fields' lists are filled.
  std::vector<IndexedRowPtr> fresh;
  std::vector<IndexedRow*> grown;
  indexScanSkeletons([&](std::string_view sql) { return db_.prepare(sql); }, database, collection, fields, owner,
                     [&](const std::string& path) -> IndexedRow* {
                       if (auto old = c.rows.find(path); old != c.rows.end()) {
                         if (!grow) return nullptr;
                         auto* row = const_cast<IndexedRow*>(old->second.get());
                         grown.push_back(row);
                         return row;
                       }
                       auto made = std::make_shared<IndexedRow>(IndexedRow{path, json::object()});
                       fresh.push_back(made);
                       return const_cast<IndexedRow*>(c.rows.emplace(path, std::move(made)).first->second.get());
                     });
  for (auto* row : grown) c.indexFields(*row, fields);
  for (const auto& row : fresh) c.index(row, true);
}

const DocumentIndex::PendingLoad* DocumentIndex::Collection::pendingFor(const std::string& owner) const {
  for (const auto& p : pending) {
    if (p->owner == owner) return p.get();
  }
  return nullptr;
}

bool DocumentIndex::startLoad(const std::string& database, const std::string& collection, Collection& c,
                              const std::string& owner) {
  std::shared_ptr<Snapshot> snapshot = db_.snapshot();
  if (!snapshot) return false;
  auto p = std::make_unique<PendingLoad>();
  p->owner = owner;
  p->fields = c.fields;
  p->rows = std::async(std::launch::async, [snapshot, database, collection, fields = p->fields, owner,
                                            gate = beforeBackgroundLoad] {
    if (gate) gate();
    // Work for later: the thread gives way to those answering requests.
    setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    std::vector<std::shared_ptr<IndexedRow>> rows;
    indexScanSkeletons([&](std::string_view sql) { return snapshot->prepare(sql); }, database, collection, fields, &owner,
                       [&](const std::string& path) {
                         rows.push_back(std::make_shared<IndexedRow>(IndexedRow{path, json::object()}));
                         return rows.back().get();
                       });
    return rows;
  });
  c.pending.push_back(std::move(p));
  return true;
}

bool DocumentIndex::finishLoad(const std::string& database, const std::string& collection, Collection& c,
                               PendingLoad& p, bool wait) {
  if (!wait && p.rows.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
  std::vector<std::shared_ptr<IndexedRow>> rows;
  bool read = true;
  try {
    rows = p.rows.get();
  } catch (const std::exception&) {
    read = false;
  }
  const std::string owner = p.owner;
  std::unordered_set<std::string> written = std::move(p.written);
  const std::vector<std::string> loadedFields = p.fields;
  std::erase_if(c.pending, [&](const auto& q) { return q.get() == &p; });
  if (!read) {
    // The snapshot failed: read them here, as they are now.
    load(database, collection, c, c.fields, &owner, false);
    c.owners.insert(owner);
    return true;
  }
  // The snapshot's rows, but for the documents written since, which are read as they are now.
  std::unordered_map<std::string, std::shared_ptr<IndexedRow>> fresh;
  for (auto& r : rows) {
    if (written.count(r->path) || c.rows.count(r->path)) continue;
    fresh.emplace(r->path, std::move(r));
  }
  for (const auto& path : written) {
    if (c.rows.count(path)) continue;
    auto doc = db_.prepare("SELECT data FROM documents WHERE db = ?1 AND path = ?2");
    doc.bind(1, database).bind(2, path);
    if (!doc.step()) continue;
    json data = json::parse(doc.text(0));
    if (ownerOf(data) != owner) continue;
    fresh.emplace(path, std::make_shared<IndexedRow>(IndexedRow{path, projectFields(data, c.fields)}));
  }
  // Fields that queries named while the reading ran are read now, before the rows join any list.
  std::vector<std::string> added;
  for (const auto& f : c.fields) {
    if (std::find(loadedFields.begin(), loadedFields.end(), f) == loadedFields.end()) added.push_back(f);
  }
  if (!added.empty()) {
    indexScanSkeletons([&](std::string_view sql) { return db_.prepare(sql); }, database, collection, added, &owner,
                       [&](const std::string& path) -> IndexedRow* {
                         auto r = fresh.find(path);
                         return r == fresh.end() || written.count(path) ? nullptr : r->second.get();
                       });
  }
  for (auto& [path, row] : fresh) {
    IndexedRowPtr shared = std::move(row);
    c.index(shared, true);
    c.rows.emplace(path, std::move(shared));
  }
  c.owners.insert(owner);
  return true;
}

std::optional<std::vector<IndexedRowPtr>> DocumentIndex::firstUnindexed(const std::string& database, const Query& q,
                                                                       const std::string& owner) {
  // The query's first order decides. The user's skeletons whose value of it is not a plain time
  // are few and all read; the times are read in the query's direction (along their index, when
  // the field has one) only until `limit` matches are found and every document tied with the last
  // of them: every time left unread orders after all of those.
  if (!q.limit || q.orders.empty() || q.orders.front().field == "__name__") return std::nullopt;
  const Order& first = q.orders.front();
  const std::vector<std::string> fields = fieldsOf(q);
  std::vector<std::string> paths;
  for (const auto& f : fields) {
    auto p = sqlitePath(f);
    if (!p) return std::nullopt;
    paths.push_back(*p);
  }
  const auto [seconds, nanos] = orderKeySql(first.field);
  std::string select = "SELECT path";
  for (std::size_t i = 0; i < fields.size(); ++i) select += ", data -> ?" + std::to_string(i + 4);
  select += ", " + seconds + ", " + nanos + " FROM document_skeletons WHERE db = ?1 AND parent = ?2 AND owner = ?3 AND ";
  const std::string direction = first.descending ? " DESC" : "";
  const int timeColumn = static_cast<int>(fields.size()) + 1;
  const auto limit = static_cast<std::size_t>(*q.limit);

  std::vector<std::shared_ptr<IndexedRow>> rows;
  std::vector<IndexedRow*> whole;
  bool plainTimes = true;
  // Reads one statement's rows; with `times`, stops once past the limit-th match's time.
  auto read = [&](const std::string& sql, bool times) {
    auto st = db_.prepare(sql);
    st.bind(1, database).bind(2, q.collection).bind(3, owner);
    for (std::size_t i = 0; i < paths.size(); ++i) st.bind(static_cast<int>(i + 4), paths[i]);
    std::size_t found = 0;
    std::optional<std::pair<std::int64_t, std::int64_t>> last;  // the time of the limit-th match
    while (st.step()) {
      const std::pair<std::int64_t, std::int64_t> time{st.integer(timeColumn), st.integer(timeColumn + 1)};
      if (times && last && time != *last) break;
      auto row = std::make_shared<IndexedRow>(IndexedRow{st.text(0), json::object()});
      bool left = false;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const int column = static_cast<int>(i + 1);
        if (st.isNull(column)) continue;
        json value = json::parse(st.text(column));
        if (value == omitted()) {
          left = true;
        } else {
          setField(row->fields, fields[i], value);
        }
      }
      if (times) {
        // What SQLite took for a plain time is one here too, or the order it read in would not hold.
        const json* v = fieldAt(row->fields, first.field);
        const IndexSortKey key = v ? IndexSortKey::of(*v) : IndexSortKey{};
        if (key.rank != 3 || key.a != time.first || key.b != time.second) {
          plainTimes = false;
          return;
        }
        // A document its skeleton cannot tell about yet does not count towards the limit.
        if (!left && q.matchesFields(row->path, row->fields) && ++found == limit) last = time;
      }
      if (left) whole.push_back(row.get());
      rows.push_back(std::move(row));
    }
  };
  read(select + "(" + seconds + ") IS NULL", false);
  read(select + "(" + seconds + ") IS NOT NULL ORDER BY (" + seconds + ")" + direction + ", (" + nanos + ")" + direction,
       true);
  if (!plainTimes) return std::nullopt;
  indexReadWhole([&](std::string_view text) { return db_.prepare(text); }, database, fields, whole);
  std::erase_if(rows, [&](const auto& r) { return !q.matchesFields(r->path, r->fields); });
  sortInOrder(rows, q.orders, [](const std::shared_ptr<IndexedRow>& r) -> const std::string& { return r->path; },
              [](const std::shared_ptr<IndexedRow>& r) -> const json& { return r->fields; },
              std::optional<std::size_t>(limit));
  return std::vector<IndexedRowPtr>(rows.begin(), rows.end());
}

void DocumentIndex::keepOrderIndex(Collection& c, const Query& q) {
  // Indexes over every collection's skeletons: a few fields only, each costs every write.
  constexpr std::int64_t kMaxOrderIndexes = 8;
  if (!q.limit || q.orders.empty() || q.orders.front().field == "__name__") return;
  const std::string& field = q.orders.front().field;
  if (!sqlitePath(field) || std::find(c.ordered.begin(), c.ordered.end(), field) != c.ordered.end()) return;
  c.ordered.push_back(field);
  std::string name = "document_skeletons_order_";
  for (unsigned char ch : field) {
    static const char* hex = "0123456789abcdef";
    name += hex[ch >> 4];
    name += hex[ch & 15];
  }
  auto existing = db_.prepare("SELECT name = ?1 FROM sqlite_master WHERE type = 'index' AND name LIKE 'document_skeletons_order_%'");
  existing.bind(1, name);
  std::int64_t count = 0;
  while (existing.step()) {
    if (existing.integer(0)) return;
    ++count;
  }
  if (count >= kMaxOrderIndexes) return;
  const auto [seconds, nanos] = orderKeySql(field);
  try {
    db_.exec("CREATE INDEX IF NOT EXISTS " + name + " ON document_skeletons(db, parent, owner, (" + seconds + "), (" + nanos + "))");
  } catch (const std::exception&) {
    // Without it the first pages are sorted by SQLite instead: slower, the same rows.
  }
}

std::vector<IndexedRowPtr> DocumentIndex::runUnindexed(const std::string& database, const Query& q,
                                                       const std::string& owner) {
  if (auto page = firstUnindexed(database, q, owner)) return std::move(*page);
  std::vector<std::shared_ptr<IndexedRow>> rows;
  indexScanSkeletons([&](std::string_view sql) { return db_.prepare(sql); }, database, q.collection, fieldsOf(q), &owner,
                     [&](const std::string& path) {
                       rows.push_back(std::make_shared<IndexedRow>(IndexedRow{path, json::object()}));
                       return rows.back().get();
                     });
  std::erase_if(rows, [&](const auto& r) { return !q.matchesFields(r->path, r->fields); });
  sortInOrder(rows, q.orders, [](const std::shared_ptr<IndexedRow>& r) -> const std::string& { return r->path; },
              [](const std::shared_ptr<IndexedRow>& r) -> const json& { return r->fields; },
              q.limit ? std::optional<std::size_t>(static_cast<std::size_t>(*q.limit)) : std::nullopt);
  return {rows.begin(), rows.end()};
}

std::optional<std::size_t> DocumentIndex::countUnindexed(const std::string& database, const Query& q,
                                                         const std::string& owner) {
  // Equalities on short texts, booleans and null have the same answer in a skeleton as in its
  // document: a value a skeleton leaves out is a long text or a list, which equals none of them.
  constexpr std::size_t kLongText = 256;
  if (q.start) return std::nullopt;
  auto isRange = [](const std::string& op) { return op == "<" || op == "<=" || op == ">" || op == ">="; };
  std::string sql = "FROM document_skeletons WHERE db = ?1 AND parent = ?2 AND owner = ?3";
  std::string ranged, odd;  // the conditions of the range filters on times, and their other values
  std::vector<std::string> binds;  // from ?4 on
  auto param = [&](std::string value) {
    binds.push_back(std::move(value));
    return "?" + std::to_string(binds.size() + 3);
  };
  auto text = [&](const json& v) {
    if (!v.is_string()) return false;
    const auto& t = v.get_ref<const std::string&>();
    return t.size() <= kLongText && t.find('\0') == std::string::npos;
  };
  for (const auto& f : q.filters) {
    auto path = sqlitePath(f.field);
    if (!path) return std::nullopt;
    const std::vector<json> values = f.op == "==" ? std::vector<json>{f.value}
                                     : f.op == "in" && f.value.is_array() && !f.value.empty()
                                         ? std::vector<json>(f.value.begin(), f.value.end())
                                         : std::vector<json>{};
    if (isRange(f.op) && isTimestamp(f.value)) {
      // A plain time compared in SQL; a value that is some other time is read from its document.
      const json& t = f.value["$ts"];
      auto seconds = t.find("seconds"), nanos = t.find("nanos");
      if (seconds == t.end() || !seconds->is_number_integer() || (nanos != t.end() && !nanos->is_number_integer()) ||
          t.size() != (nanos == t.end() ? 1u : 2u)) {
        return std::nullopt;
      }
      // Written into the text, as the time's expression is (numbers only), so that each of the two
      // statements below binds the same parameters.
      const auto [sec, nan] = orderKeySql(f.field);
      const std::string s = std::to_string(seconds->get<std::int64_t>());
      const std::string n = std::to_string(nanos == t.end() ? 0 : nanos->get<std::int64_t>());
      const std::string op = f.op.substr(0, 1);               // the seconds' own comparison: < or >
      const std::string last = f.op.size() == 2 ? f.op : op;  // the nanoseconds' at equal seconds
      ranged += " AND (" + sec + ") IS NOT NULL AND ((" + sec + ") " + op + " " + s + " OR ((" + sec + ") = " + s + " AND (" +
                nan + ") " + last + " " + n + "))";
      odd += std::string(odd.empty() ? "" : " OR ") + "((" + sec + ") IS NULL AND json_type(data, " + quotedSql(*path) +
             ") = 'object')";
      continue;
    }
    if (values.empty()) return std::nullopt;
    if (std::all_of(values.begin(), values.end(), text)) {
      const std::string p = param(*path);
      sql += " AND json_type(data, " + p + ") = 'text' AND json_extract(data, " + p + ") IN (";
      for (std::size_t i = 0; i < values.size(); ++i) sql += (i ? ", " : "") + param(values[i].get<std::string>());
      sql += ")";
    } else if (values.size() == 1 && (values[0].is_boolean() || values[0].is_null())) {
      sql += " AND json_type(data, " + param(*path) + ") = '" +
             (values[0].is_null() ? "null" : values[0].get<bool>() ? "true" : "false") + "'";
    } else {
      return std::nullopt;
    }
  }
  // A document without a field the query orders by is not among its results.
  for (const auto& o : q.orders) {
    if (o.field == "__name__") continue;
    auto path = sqlitePath(o.field);
    if (!path) return std::nullopt;
    sql += " AND json_type(data, " + param(*path) + ") IS NOT NULL";
  }
  auto statement = [&](const std::string& text) {
    auto st = db_.prepare(text);
    st.bind(1, database).bind(2, q.collection).bind(3, owner);
    for (std::size_t i = 0; i < binds.size(); ++i) st.bind(static_cast<int>(i + 4), binds[i]);
    return st;
  };
  auto st = statement("SELECT count(*) " + sql + ranged);
  if (!st.step()) return std::nullopt;
  auto n = static_cast<std::size_t>(st.integer(0));
  if (!odd.empty()) {
    // Times that are not plain ones (few, if any): their documents decide.
    auto other = statement("SELECT path " + sql + " AND (" + odd + ")");
    while (other.step()) {
      auto doc = db_.prepare("SELECT data FROM documents WHERE db = ?1 AND path = ?2");
      doc.bind(1, database).bind(2, other.text(0));
      if (doc.step() && q.matchesFields(other.text(0), json::parse(doc.text(0)))) ++n;
    }
  }
  return n;
}

DocumentIndex::Collection& DocumentIndex::prepare(const std::string& database, const Query& q) {
  auto [it, fresh] = collections_.try_emplace(collectionKey(database, q.collection));
  Collection& c = it->second;
  // The fields earlier runs' queries named are indexed from the start: the documents are then read
  // once, not once more for each field the first queries bring.
  if (fresh) {
    auto known = db_.prepare("SELECT field FROM document_index_fields WHERE db = ?1 AND collection = ?2 ORDER BY rowid");
    known.bind(1, database).bind(2, q.collection);
    while (known.step()) c.fields.push_back(known.text(0));
  }
  for (std::size_t i = 0; i < c.pending.size();) {
    if (!finishLoad(database, q.collection, c, *c.pending[i], false)) ++i;
  }
  std::vector<std::string> missing;
  for (const auto& f : fieldsOf(q)) {
    if (std::find(c.fields.begin(), c.fields.end(), f) == c.fields.end()) missing.push_back(f);
  }
  if (!missing.empty()) {
    constexpr std::size_t kKeptFields = 32;
    for (const auto& f : missing) {
      if (c.fields.size() >= kKeptFields || !sqlitePath(f)) continue;
      db_.prepare("INSERT OR IGNORE INTO document_index_fields(db, collection, field) VALUES(?1, ?2, ?3)")
          .bind(1, database)
          .bind(2, q.collection)
          .bind(3, f)
          .run();
    }
    c.fields.insert(c.fields.end(), missing.begin(), missing.end());
    // (Users being read gain them when their rows are taken in.)
    if (c.complete) {
      load(database, q.collection, c, missing, nullptr, true);
    } else {
      for (const auto& owner : c.owners) load(database, q.collection, c, missing, &owner, true);
    }
  }
  keepOrderIndex(c, q);
  if (c.complete) return c;
  if (const std::string* owner = ownerScopeOf(q)) {
    if (!c.owners.count(*owner) && !c.pendingFor(*owner) && !startLoad(database, q.collection, c, *owner)) {
      load(database, q.collection, c, c.fields, owner, false);
      c.owners.insert(*owner);
    }
  } else {
    while (!c.pending.empty()) finishLoad(database, q.collection, c, *c.pending.front(), true);
    load(database, q.collection, c, c.fields, nullptr, false);
    c.complete = true;
    c.owners.clear();
  }
  return c;
}

DocumentIndex::Plan DocumentIndex::plan(const Collection& c, const Query& q) const {
  Plan best;
  std::size_t bestSize = c.rows.size() + 1;
  for (const auto& f : q.filters) {
    Plan p;
    if (f.op == "==" && f.value.is_string()) {
      p.lists.push_back(c.equal.find(f.field, f.value.get<std::string>()));
      p.equality = &f;
    } else if (f.op == "array-contains" && f.value.is_string()) {
      p.lists.push_back(c.contains.find(f.field, f.value.get<std::string>()));
    } else if (f.op == "in" && std::all_of(f.value.begin(), f.value.end(), [](const json& v) { return v.is_string(); })) {
      // Distinct values only: each document holds one value of the field.
      std::vector<std::string> seen;
      for (const auto& v : f.value) {
        if (std::find(seen.begin(), seen.end(), v.get<std::string>()) != seen.end()) continue;
        seen.push_back(v.get<std::string>());
        p.lists.push_back(c.equal.find(f.field, seen.back()));
      }
    } else {
      continue;
    }
    p.all = false;
    std::size_t size = 0;
    for (const auto* l : p.lists) size += l->size();
    if (size < bestSize) {
      bestSize = size;
      best = std::move(p);
    }
  }
  return best;
}

std::vector<const IndexedRow*> DocumentIndex::matching(const Collection& c, const Query& q, const Plan& p) const {
  std::vector<const IndexedRow*> out;
  auto consider = [&](const IndexedRow* r) {
    if (q.matchesFields(r->path, r->fields)) out.push_back(r);
  };
  if (p.all) {
    for (const auto& [path, row] : c.rows) consider(row.get());
  } else {
    for (const auto* list : p.lists) {
      for (const auto* r : *list) consider(r);
    }
  }
  return out;
}

DocumentIndex::View* DocumentIndex::viewFor(Collection& c, const Query& q, const Plan& p) {
  constexpr std::size_t kSmallList = 64, kMaxViews = 256;
  if (!p.equality || p.lists.front()->size() < kSmallList) return nullptr;
  const std::string& value = p.equality->value.get_ref<const std::string&>();
  auto sameOrders = [&](const std::vector<Order>& orders) {
    return std::equal(orders.begin(), orders.end(), q.orders.begin(), q.orders.end(),
                      [](const Order& a, const Order& b) { return a.field == b.field && a.descending == b.descending; });
  };
  for (auto& v : c.views) {
    if (v->field == p.equality->field && v->value == value && sameOrders(v->orders)) return v.get();
  }
  if (c.views.size() >= kMaxViews) return nullptr;
  auto view = std::make_unique<View>();
  view->field = p.equality->field;
  view->value = value;
  view->orders = q.orders;
  // Sorted first, then each row placed at the end: a comparison or two per row, not a search.
  std::vector<IndexedRowPtr> rows;
  rows.reserve(p.lists.front()->size());
  for (const auto* r : *p.lists.front()) rows.push_back(c.rows.at(r->path));
  sortInOrder(rows, view->orders, [](const IndexedRowPtr& r) -> const std::string& { return r->path; },
              [](const IndexedRowPtr& r) -> const json& { return r->fields; });
  for (auto& r : rows) view->rows.insert(view->rows.end(), std::move(r));
  c.views.push_back(std::move(view));
  return c.views.back().get();
}

std::vector<IndexedRowPtr> DocumentIndex::run(const std::string& database, const Query& q) {
  Collection& c = prepare(database, q);
  if (q.limit && *q.limit == 0) return {};
  if (const std::string* owner = ownerScopeOf(q); owner && !c.holds(*owner)) return runUnindexed(database, q, *owner);
  const Plan p = plan(c, q);
  if (View* view = viewFor(c, q, p)) {
    std::vector<IndexedRowPtr> out;
    for (const auto& r : view->rows) {
      if (!q.matchesFields(r->path, r->fields)) continue;
      out.push_back(r);
      if (q.limit && out.size() >= static_cast<std::size_t>(*q.limit)) break;
    }
    return out;
  }
  auto rows = matching(c, q, p);
  sortInOrder(rows, q.orders, [](const IndexedRow* r) -> const std::string& { return r->path; },
              [](const IndexedRow* r) -> const json& { return r->fields; },
              q.limit ? std::optional<std::size_t>(static_cast<std::size_t>(*q.limit)) : std::nullopt);
  std::vector<IndexedRowPtr> out;
  out.reserve(rows.size());
  for (const auto* r : rows) out.push_back(c.rows.at(r->path));
  return out;
}

std::size_t DocumentIndex::count(const std::string& database, const Query& q) {
  Collection& c = prepare(database, q);
  if (const std::string* owner = ownerScopeOf(q); owner && !c.holds(*owner)) {
    if (auto n = countUnindexed(database, q, *owner)) return q.limit ? std::min(*n, static_cast<std::size_t>(*q.limit)) : *n;
    Query all = q;
    all.limit.reset();
    std::size_t n = runUnindexed(database, all, *owner).size();
    return q.limit ? std::min(n, static_cast<std::size_t>(*q.limit)) : n;
  }
  std::size_t n = matching(c, q, plan(c, q)).size();
  return q.limit ? std::min(n, static_cast<std::size_t>(*q.limit)) : n;
}

IndexedRowPtr DocumentIndex::row(const std::string& database, const std::string& path) const {
  auto c = collections_.find(collectionKey(database, parentOf(path)));
  if (c == collections_.end()) return nullptr;
  auto r = c->second.rows.find(path);
  return r == c->second.rows.end() ? nullptr : r->second;
}

void DocumentIndex::apply(const std::string& database, const std::string& path, const std::optional<Document>& after) {
  auto it = collections_.find(collectionKey(database, parentOf(path)));
  if (it == collections_.end()) return;
  Collection& c = it->second;
  for (auto& p : c.pending) p->written.insert(path);
  if (auto old = c.rows.find(path); old != c.rows.end()) {
    c.index(old->second, false);
    c.rows.erase(old);
  }
  // Documents of owners not indexed yet wait for the first query that needs them.
  if (!after || !c.holds(ownerOf(after->data))) return;
  IndexedRowPtr row = std::make_shared<IndexedRow>(IndexedRow{path, projectFields(after->data, c.fields)});
  c.index(row, true);
  c.rows.emplace(path, std::move(row));
}

}  // namespace tess::backend
