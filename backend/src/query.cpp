/*
 * Orders JSON values of mixed types, checks document paths, and turns a JSON query into a Query
 * that can test and sort documents. Query::parse is the gate: it checks every part and normalises
 * the orders, and the matching and cursor code rely on that without checking again. A document
 * passes when its parent path is the collection, each filter holds, each ordered field exists and
 * it does not lie before the start cursor. Filters, sorting and cursors all rest on compareValues,
 * so they agree on what equal and smaller mean.
 */
#include "query.hpp"

#include "tess/backend/api_error.hpp"

#include <algorithm>

namespace tess::backend {

using nlohmann::json;

// The single-key test keeps a map that merely contains "$ts" among other keys an ordinary map.
bool isTimestamp(const json& v) {
  return v.is_object() && v.size() == 1 && v.contains("$ts") && v["$ts"].is_object();
}

namespace {

// The ranks define the order between types and are also the case labels in compareValues, so both
// must change together. The timestamp test has to come before the final return, because a
// timestamp is itself a JSON object and would otherwise rank as a map.
int typeRank(const json& v) {
  if (v.is_null()) return 0;
  if (v.is_boolean()) return 1;
  if (v.is_number()) return 2;
  if (isTimestamp(v)) return 3;
  if (v.is_string()) return 4;
  if (v.is_array()) return 6;
  return 7;
}

template <class T>
int cmp(const T& a, const T& b) {
  // Uses only operator<, so it also works for strings and for the pairs from tsParts.
  return a < b ? -1 : (b < a ? 1 : 0);
}

std::pair<std::int64_t, std::int64_t> tsParts(const json& v) {
  const json& t = v["$ts"];
  // A missing part counts as zero, so {"$ts": {"seconds": 5}} equals one with seconds 5 and nanos
  // 0. The pair compares seconds first and nanos only on a tie.
  return {t.value("seconds", std::int64_t{0}), t.value("nanos", std::int64_t{0})};
}

int compareNumbers(const json& a, const json& b) {
  if (a.is_number_integer() && b.is_number_integer()) {
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
      return cmp(a.get<double>(), b.get<double>());
    }
    return cmp(a.get<std::int64_t>(), b.get<std::int64_t>());
  }
  return cmp(a.get<double>(), b.get<double>());
}

}  // namespace

int compareValues(const json& a, const json& b) {
  int ra = typeRank(a), rb = typeRank(b);
  // Values of different types never look at their contents: 99 against "1" is rank 2 against 4,
  // which gives -1.
  if (ra != rb) return cmp(ra, rb);
  switch (ra) {
    case 0:
      return 0;
    case 1:
      return cmp(a.get<bool>(), b.get<bool>());
    case 2:
      return compareNumbers(a, b);
    case 3:
      return cmp(tsParts(a), tsParts(b));
    case 4:
      return cmp(a.get_ref<const std::string&>(), b.get_ref<const std::string&>());
    case 6: {
      std::size_t n = std::min(a.size(), b.size());
      // The first differing element decides and length only breaks a tie: [2] sorts after [1, 5],
      // while [1, 2] sorts before [1, 2, 3].
      for (std::size_t i = 0; i < n; ++i) {
        if (int c = compareValues(a[i], b[i])) return c;
      }
      return cmp(a.size(), b.size());
    }
    default: {
      // Maps: by sorted keys, then values.
      auto ia = a.begin(), ib = b.begin();
      std::vector<std::string> ka, kb;
      for (; ia != a.end(); ++ia) ka.push_back(ia.key());
      for (; ib != b.end(); ++ib) kb.push_back(ib.key());
      std::sort(ka.begin(), ka.end());
      std::sort(kb.begin(), kb.end());
      std::size_t n = std::min(ka.size(), kb.size());
      // Keys and values are compared pair by pair, so {"a": 2} sorts after {"a": 1, "b": 0} on the
      // value of "a", and key count matters only when all shared positions tie. The const
      // operator[] needs keys that exist, which holds since each list was taken from its own map.
      for (std::size_t i = 0; i < n; ++i) {
        if (int c = cmp(ka[i], kb[i])) return c;
        if (int c = compareValues(a[ka[i]], b[kb[i]])) return c;
      }
      return cmp(ka.size(), kb.size());
    }
  }
}

// Equality follows the ordering, so 1 equals 1.0 but not "1".
bool valuesEqual(const json& a, const json& b) { return compareValues(a, b) == 0; }

// Walks one object level per dot: for {"a": {"b": 3}}, "a.b" finds "a", then "b", and returns a
// pointer to the 3. Arrays are not indexed, so "a.0" on a list gives null. A field that holds JSON
// null still yields a pointer, which is how callers tell it from a missing one. The pointer refers
// into data and lasts only as long as data stays alive and unchanged.
const json* fieldAt(const json& data, const std::string& fieldPath) {
  const json* cur = &data;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = fieldPath.find('.', start);
    std::string key = fieldPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
    if (dot == std::string::npos) return cur;
    start = dot + 1;
  }
}

// "users/u1" gives "users"; a path without a slash gives an empty string.
std::string parentOf(const std::string& docPath) {
  auto slash = docPath.rfind('/');
  return slash == std::string::npos ? std::string() : docPath.substr(0, slash);
}

void validatePath(const std::string& path, bool document) {
  if (path.empty() || path.size() > 1500) throw ApiError("invalid-argument", "Invalid path: empty or too long");
  std::size_t segments = 0, start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string seg = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // An empty segment covers a leading, trailing or doubled slash. Names that both start and end
    // with two underscores are refused; the length test keeps "___" allowed, where the two pairs
    // would overlap.
    if (seg.empty() || seg == "." || seg == ".." ||
        (seg.size() >= 4 && seg.rfind("__", 0) == 0 && seg.compare(seg.size() - 2, 2, "__") == 0)) {
      throw ApiError("invalid-argument", "Invalid path segment in \"" + path + "\"");
    }
    // The loop variable is unsigned so that UTF-8 bytes from 0x80 up do not turn negative and fall
    // under the 0x20 test.
    for (unsigned char c : seg) {
      if (c < 0x20 || c == 0x7f || c == '\\') throw ApiError("invalid-argument", "Invalid character in path");
    }
    ++segments;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // Collections and document ids alternate, so "users/u1" has two segments and is a document,
  // while "users" and "users/u1/posts" have one and three and are collections.
  bool even = segments % 2 == 0;
  if (document != even) {
    throw ApiError("invalid-argument",
                   std::string(document ? "Not a document path: " : "Not a collection path: ") + path);
  }
}

namespace {
bool isInequality(const std::string& op) {
  return op == "<" || op == "<=" || op == ">" || op == ">=" || op == "!=" || op == "not-in";
}
}  // namespace

Query Query::parse(const json& wire) {
  if (!wire.is_object()) throw ApiError("invalid-argument", "A query must be an object");
  Query q;
  auto coll = wire.find("collection");
  if (coll == wire.end() || !coll->is_string()) throw ApiError("invalid-argument", "A query needs \"collection\"");
  q.collection = coll->get<std::string>();
  validatePath(q.collection, false);

  std::string inequalityField;
  if (auto w = wire.find("where"); w != wire.end()) {
    if (!w->is_array()) throw ApiError("invalid-argument", "\"where\" must be a list");
    for (const auto& f : *w) {
      if (!f.is_object() || !f.contains("field") || !f["field"].is_string() || !f.contains("op") ||
          !f["op"].is_string() || !f.contains("value")) {
        throw ApiError("invalid-argument", "A filter needs \"field\", \"op\" and \"value\"");
      }
      Filter filter{f["field"].get<std::string>(), f["op"].get<std::string>(), f["value"]};
      static const char* ops[] = {"==", "!=", "<", "<=", ">", ">=", "in", "not-in", "array-contains",
                                  "array-contains-any"};
      if (std::find(std::begin(ops), std::end(ops), filter.op) == std::end(ops)) {
        throw ApiError("invalid-argument", "Unknown filter operator \"" + filter.op + "\"");
      }
      // An empty list passes: "in" with [] then matches no document, and "not-in" with [] matches
      // any document whose field is present and not null.
      if ((filter.op == "in" || filter.op == "not-in" || filter.op == "array-contains-any") &&
          (!filter.value.is_array() || filter.value.size() > 30)) {
        throw ApiError("invalid-argument", "\"" + filter.op + "\" needs a list of at most 30 values");
      }
      if (filter.field.empty()) throw ApiError("invalid-argument", "Empty field path");
      // Several inequalities may share one field, such as age >= 18 with age < 65; a second field
      // is refused, because the results must be sorted first by the inequality field.
      if (isInequality(filter.op)) {
        if (!inequalityField.empty() && inequalityField != filter.field) {
          throw ApiError("invalid-argument", "Inequality filters on more than one field");
        }
        inequalityField = filter.field;
      }
      q.filters.push_back(std::move(filter));
    }
  }
  if (auto o = wire.find("orderBy"); o != wire.end()) {
    if (!o->is_array()) throw ApiError("invalid-argument", "\"orderBy\" must be a list");
    for (const auto& e : *o) {
      if (!e.is_object() || !e.contains("field") || !e["field"].is_string()) {
        throw ApiError("invalid-argument", "An order needs \"field\"");
      }
      std::string dir = e.value("direction", std::string("asc"));
      if (dir != "asc" && dir != "desc") throw ApiError("invalid-argument", "Direction must be asc or desc");
      q.orders.push_back({e["field"].get<std::string>(), dir == "desc"});
    }
  }
  // Without an explicit order the inequality field becomes the first one, ascending.
  if (!inequalityField.empty()) {
    if (q.orders.empty()) {
      q.orders.push_back({inequalityField, false});
    } else if (q.orders.front().field != inequalityField) {
      throw ApiError("invalid-argument", "The first order must be on the inequality field " + inequalityField);
    }
  }
  // The document path ends the order as a tie-breaker, so two different documents never compare
  // equal. It takes the direction of the last explicit order: age descending becomes age
  // descending, then path descending. A "__name__" that the query already lists stays where it is.
  bool hasName = std::any_of(q.orders.begin(), q.orders.end(), [](const Order& o) { return o.field == "__name__"; });
  if (!hasName) q.orders.push_back({"__name__", !q.orders.empty() && q.orders.back().descending});

  // A null limit means none, and 0 is accepted. The limit is only stored here; neither matching
  // nor comparing applies it.
  if (auto l = wire.find("limit"); l != wire.end() && !l->is_null()) {
    if (!l->is_number_integer() || l->get<std::int64_t>() < 0) {
      throw ApiError("invalid-argument", "\"limit\" must be a non-negative integer");
    }
    q.limit = l->get<std::int64_t>();
  }
  // Cursors are read after the orders are normalised, because their length is checked against the
  // final list: an order on age alone allows two values, the age and the path. afterCursor indexes
  // the orders by cursor position and depends on this bound.
  for (const char* key : {"startAt", "startAfter"}) {
    auto c = wire.find(key);
    if (c == wire.end() || c->is_null()) continue;
    if (q.start) throw ApiError("invalid-argument", "Only one start cursor");
    if (!c->is_array() || c->empty() || c->size() > q.orders.size()) {
      throw ApiError("invalid-argument", std::string("\"") + key + "\" must list values of the orders");
    }
    Cursor cursor;
    cursor.inclusive = std::string(key) == "startAt";
    for (const auto& v : *c) cursor.values.push_back(v);
    q.start = std::move(cursor);
  }
  return q;
}

bool Query::matches(const std::string& path, const json& data) const {
  // Only direct children match: "users/u1/posts/p1" has the parent "users/u1/posts" and so is not
  // part of "users".
  return parentOf(path) == collection && matchesFields(path, data);
}

bool Query::matchesFields(const std::string& path, const json& data) const {
  for (const auto& f : filters) {
    const json* v = fieldAt(data, f.field);
    // A missing field fails every operator, including "!=" and "not-in".
    if (!v) return false;
    const std::string& op = f.op;
    if (op == "==") {
      if (!valuesEqual(*v, f.value)) return false;
    } else if (op == "!=") {
      // A null field never satisfies "!=", whatever the filter value is; "==" with null does match
      // it.
      if (v->is_null() || valuesEqual(*v, f.value)) return false;
    } else if (op == "<" || op == "<=" || op == ">" || op == ">=") {
      // Ranges only compare values of the same kind, as the store does.
      bool sameKind = (v->is_number() && f.value.is_number()) || (v->is_string() && f.value.is_string()) ||
                      (isTimestamp(*v) && isTimestamp(f.value)) || (v->is_boolean() && f.value.is_boolean()) ||
                      (v->is_array() && f.value.is_array());
      // Without this, the rank order would let "abc" pass a filter > 5. Nulls and maps are in none
      // of the pairs above, so a range on them matches nothing.
      if (!sameKind) return false;
      int c = compareValues(*v, f.value);
      if ((op == "<" && c >= 0) || (op == "<=" && c > 0) || (op == ">" && c <= 0) || (op == ">=" && c < 0)) {
        return false;
      }
    } else if (op == "in") {
      if (std::none_of(f.value.begin(), f.value.end(), [&](const json& x) { return valuesEqual(*v, x); })) {
        return false;
      }
    } else if (op == "not-in") {
      if (v->is_null() ||
          std::any_of(f.value.begin(), f.value.end(), [&](const json& x) { return valuesEqual(*v, x); })) {
        return false;
      }
    } else if (op == "array-contains") {
      if (!v->is_array() ||
          std::none_of(v->begin(), v->end(), [&](const json& x) { return valuesEqual(x, f.value); })) {
        return false;
      }
    } else if (op == "array-contains-any") {
      if (!v->is_array()) return false;
      bool any = false;
      for (const auto& x : *v) {
        for (const auto& want : f.value) any = any || valuesEqual(x, want);
      }
      if (!any) return false;
    }
  }
  // A document lacking an ordered field is left out of the results, while one holding null there
  // stays and sorts first in ascending order.
  for (const auto& o : orders) {
    if (o.field != "__name__" && !fieldAt(data, o.field)) return false;
  }
  return afterCursor(path, data);
}

int Query::compare(const std::string& pathA, const json& a, const std::string& pathB, const json& b) const {
  for (const auto& o : orders) {
    int c;
    if (o.field == "__name__") {
      c = pathA.compare(pathB);
      // string::compare may return any integer; reducing it to -1, 0 or 1 makes the negation below
      // well defined.
      c = c < 0 ? -1 : (c > 0 ? 1 : 0);
    } else {
      const json* va = fieldAt(a, o.field);
      const json* vb = fieldAt(b, o.field);
      static const json null;
      // A missing field sorts as null, so compare also works on documents that matchesFields has
      // not filtered.
      c = compareValues(va ? *va : null, vb ? *vb : null);
    }
    if (c) return o.descending ? -c : c;
  }
  return 0;
}

bool Query::afterCursor(const std::string& path, const json& data) const {
  if (!start) return true;
  for (std::size_t i = 0; i < start->values.size(); ++i) {
    // Walks the orders as compare does, but only as far as the cursor has values. With age
    // descending and startAfter [30], age 25 gives -1, flipped to 1, and is in; age 35 is out.
    const Order& o = orders[i];
    int c;
    if (o.field == "__name__") {
      const json& want = start->values[i];
      std::string wantPath = want.is_string() ? want.get<std::string>() : std::string();
      // A bare id is taken as a document of this collection: "u5" in "users" becomes "users/u5". A
      // value with a slash is used as a full path.
      if (wantPath.find('/') == std::string::npos) wantPath = collection + "/" + wantPath;
      c = path.compare(wantPath);
      c = c < 0 ? -1 : (c > 0 ? 1 : 0);
    } else {
      const json* v = fieldAt(data, o.field);
      static const json null;
      c = compareValues(v ? *v : null, start->values[i]);
    }
    if (o.descending) c = -c;
    if (c > 0) return true;
    if (c < 0) return false;
  }
  // All given values tie. A cursor shorter than the orders thus covers the whole group: startAfter
  // [30] skips every document with age 30, and startAt [30] keeps them all.
  return start->inclusive;
}

}  // namespace tess::backend
