#include "document_index.hpp"

#include "sqlite.hpp"

#include <algorithm>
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

}  // namespace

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
  db_.exec(
      "CREATE TABLE IF NOT EXISTS document_skeletons(db TEXT NOT NULL, path TEXT NOT NULL, parent TEXT NOT NULL,"
      " data TEXT NOT NULL, PRIMARY KEY(db, path));"
      "CREATE INDEX IF NOT EXISTS document_skeletons_parent ON document_skeletons(db, parent);");
  // Every write keeps both tables in one transaction: differing counts mean a store made before
  // skeletons were kept.
  auto count = [&](std::string_view sql) {
    auto st = db_.prepare(sql);
    st.step();
    return st.integer(0);
  };
  if (count("SELECT count(*) FROM documents") != count("SELECT count(*) FROM document_skeletons")) backfill();
}

void DocumentIndex::backfill() {
  Transaction tx(db_);
  db_.exec("DELETE FROM document_skeletons");
  auto rows = db_.prepare("SELECT db, path, data FROM documents");
  while (rows.step()) {
    json data = json::parse(rows.text(2), nullptr, false);
    if (data.is_discarded()) data = json::object();
    store(rows.text(0), rows.text(1), Document{rows.text(1), std::move(data), 0, 0});
  }
  tx.commit();
}

void DocumentIndex::store(const std::string& database, const std::string& path, const std::optional<Document>& after) {
  if (!after) {
    db_.prepare("DELETE FROM document_skeletons WHERE db = ?1 AND path = ?2").bind(1, database).bind(2, path).run();
    return;
  }
  auto st = db_.prepare(
      "INSERT INTO document_skeletons(db, path, parent, data) VALUES(?1, ?2, ?3, ?4)"
      " ON CONFLICT(db, path) DO UPDATE SET data = excluded.data");
  st.bind(1, database).bind(2, path).bind(3, parentOf(path)).bind(4, skeletonOf(after->data).dump());
  st.run();
}
DocumentIndex::~DocumentIndex() = default;

void DocumentIndex::addFields(const std::string& database, const std::string& collection, Collection& c,
                              const std::vector<std::string>& fields) {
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
    for (std::size_t i = 0; i < fields.size(); ++i) sql += ", data -> ?" + std::to_string(i + 3);
  } else {
    sql += ", data";
  }
  sql += " FROM document_skeletons WHERE db = ?1 AND parent = ?2";
  auto st = db_.prepare(sql);
  st.bind(1, database).bind(2, collection);
  if (extract) {
    for (std::size_t i = 0; i < paths.size(); ++i) st.bind(static_cast<int>(i + 3), paths[i]);
  }
  for (const auto& f : fields) c.fields.push_back(f);
  // Rows already indexed gain the new fields in place: the values they hold do not change, so
  // the views ordered by them stay as they are, and only the new fields' lists are filled.
  std::vector<IndexedRowPtr> fresh;
  std::vector<IndexedRow*> grown;
  std::vector<std::string> whole;  // rows a field of which the skeleton leaves out
  while (st.step()) {
    std::string path = st.text(0);
    IndexedRow* row;
    if (auto old = c.rows.find(path); old != c.rows.end()) {
      row = const_cast<IndexedRow*>(old->second.get());
      grown.push_back(row);
    } else {
      auto made = std::make_shared<IndexedRow>(IndexedRow{path, json::object()});
      row = made.get();
      fresh.push_back(made);
      c.rows.emplace(path, std::move(made));
    }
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
    if (left) whole.push_back(path);
  }
  for (const auto& path : whole) {
    auto doc = db_.prepare("SELECT data FROM documents WHERE db = ?1 AND path = ?2");
    doc.bind(1, database).bind(2, path);
    if (!doc.step()) continue;
    const json data = json::parse(doc.text(0));
    auto* row = const_cast<IndexedRow*>(c.rows.at(path).get());
    for (const auto& f : fields) {
      if (const json* v = fieldAt(data, f)) setField(row->fields, f, *v);
    }
  }
  for (auto* row : grown) c.indexFields(*row, fields);
  for (const auto& row : fresh) c.index(row, true);
}

DocumentIndex::Collection& DocumentIndex::prepare(const std::string& database, const Query& q) {
  auto [it, fresh] = collections_.try_emplace(collectionKey(database, q.collection));
  Collection& c = it->second;
  std::vector<std::string> missing;
  for (const auto& f : fieldsOf(q)) {
    if (std::find(c.fields.begin(), c.fields.end(), f) == c.fields.end()) missing.push_back(f);
  }
  if (fresh || !missing.empty()) addFields(database, q.collection, c, missing);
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
  for (const auto* r : *p.lists.front()) view->rows.insert(c.rows.at(r->path));
  c.views.push_back(std::move(view));
  return c.views.back().get();
}

std::vector<IndexedRowPtr> DocumentIndex::run(const std::string& database, const Query& q) {
  Collection& c = prepare(database, q);
  if (q.limit && *q.limit == 0) return {};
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
  // Order values looked up once per row, not once per comparison.
  const std::size_t k = q.orders.size();
  static const json null;
  std::vector<const json*> keys(rows.size() * k, nullptr);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t o = 0; o < k; ++o) {
      if (q.orders[o].field == "__name__") continue;
      const json* v = fieldAt(rows[i]->fields, q.orders[o].field);
      keys[i * k + o] = v ? v : &null;
    }
  }
  auto before = [&](std::size_t a, std::size_t b) {
    for (std::size_t o = 0; o < k; ++o) {
      int c = q.orders[o].field == "__name__" ? rows[a]->path.compare(rows[b]->path) : compareValues(*keys[a * k + o], *keys[b * k + o]);
      if (c) return q.orders[o].descending ? c > 0 : c < 0;
    }
    return false;
  };
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (q.limit && static_cast<std::size_t>(*q.limit) < order.size()) {
    std::partial_sort(order.begin(), order.begin() + *q.limit, order.end(), before);
    order.resize(static_cast<std::size_t>(*q.limit));
  } else {
    std::sort(order.begin(), order.end(), before);
  }
  std::vector<IndexedRowPtr> out;
  out.reserve(order.size());
  for (std::size_t i : order) out.push_back(c.rows.at(rows[i]->path));
  return out;
}

std::size_t DocumentIndex::count(const std::string& database, const Query& q) {
  Collection& c = prepare(database, q);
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
  if (auto old = c.rows.find(path); old != c.rows.end()) {
    c.index(old->second, false);
    c.rows.erase(old);
  }
  if (!after) return;
  IndexedRowPtr row = std::make_shared<IndexedRow>(IndexedRow{path, projectFields(after->data, c.fields)});
  c.index(row, true);
  c.rows.emplace(path, std::move(row));
}

}  // namespace tess::backend
