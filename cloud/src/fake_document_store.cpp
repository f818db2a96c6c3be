// The in-memory document store for tests of App: the back end's query rules, on the fake loop.
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/runtime/clock.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

namespace tess::cloud {

using nlohmann::json;

namespace {

// Gives each JSON type its place in the sort order, which compare checks before it looks at any
// value. The timestamp test comes before the string and map cases, so a value Timestamp recognises
// gets rank 3 whatever its JSON form.
int rank(const json& v) {
  if (v.is_null()) return 0;
  if (v.is_boolean()) return 1;
  if (v.is_number()) return 2;
  if (Timestamp::fromValue(v)) return 3;
  if (v.is_string()) return 4;
  if (v.is_array()) return 6;
  return 7;
}

// Returns a negative, zero or positive number. Values of different rank are settled by rank alone:
// 5 against "a" is rank 2 against 4, so -1. Two nulls fall to the default case and are equal.
int compare(const json& a, const json& b) {
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  auto cmp = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
  switch (ra) {
    case 1: return cmp(a.get<bool>(), b.get<bool>());
    // Integers and floating-point numbers meet as double, so 1 and 1.0 are equal.
    case 2: return cmp(a.get<double>(), b.get<double>());
    case 3: {
      auto ta = *Timestamp::fromValue(a), tb = *Timestamp::fromValue(b);
      return cmp(std::pair(ta.seconds, ta.nanoseconds), std::pair(tb.seconds, tb.nanoseconds));
    }
    case 4: return cmp(a.get_ref<const std::string&>(), b.get_ref<const std::string&>());
    case 6: {
      for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        // The first differing element decides; if there is none, the shorter array comes first.
        // [1,3] sorts after [1,2,9], and [1,2] before [1,2,0].
        if (int c = compare(a[i], b[i])) return c;
      }
      return cmp(a.size(), b.size());
    }
    // Maps are ordered by their serialized text. The library keeps object keys sorted, so the
    // order in which keys were inserted does not matter.
    case 7: return cmp(a.dump(), b.dump());
    default: return 0;
  }
}

// Follows a dotted path such as "a.b" one key at a time. Null means the field is missing, which
// differs from a pointer to a JSON null. The result points into data and lives no longer than it
// does.
const json* field(const json& data, const std::string& path) {
  const json* cur = &data;
  std::size_t start = 0;
  while (true) {
    auto dot = path.find('.', start);
    std::string key = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // A scalar or array in the middle of the path counts as a missing field, not as an error.
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
    if (dot == std::string::npos) return cur;
    start = dot + 1;
  }
}

// Stored data is shared with the snapshots that carry it; a write stores a new value.
struct Doc {
  std::shared_ptr<const json> data;
  // The value of Impl::clock at the commit that stored this document, shared by all documents of
  // that commit. A commit compares it with the updateTime a write expects.
  std::int64_t updateTime = 0;
};

// Parses a query's wire form once into filters and orders, then tests documents one at a time. It
// only parses the limit; run and countOf apply it.
struct Evaluator {
  struct Filter {
    std::string field, op;
    json value;
  };
  // Kept after parsing because matches reads the cursor values from it, and run keeps a pointer
  // into it.
  json q;
  std::string collection;
  std::vector<Filter> filters;
  std::vector<std::pair<std::string, bool>> orders;
  std::optional<std::size_t> limit;

  explicit Evaluator(json wire) : q(std::move(wire)) {
    collection = q["collection"].get<std::string>();
    if (q.contains("limit")) limit = q["limit"].get<std::size_t>();
    for (const auto& o : q.value("orderBy", json::array())) orders.emplace_back(o["field"], o.value("direction", "asc") == "desc");
    for (const auto& f : q.value("where", json::array())) {
      filters.push_back(Filter{f["field"].get<std::string>(), f["op"].get<std::string>(), f["value"]});
      const std::string& op = filters.back().op;
      // Without an explicit order, the first filter of this kind sorts the result by its own
      // field, ascending. Later ones add nothing, since orders is no longer empty: a lone age > 5
      // gives age asc, then __name__ asc.
      if ((op == "<" || op == "<=" || op == ">" || op == ">=" || op == "!=" || op == "not-in") && orders.empty()) {
        orders.emplace_back(f["field"], false);
      }
    }
    // The path is the final tie-breaker and takes the direction of the last order before it, or
    // ascending if there is none. Ordering by age desc thus also lists equal ages by descending
    // path.
    orders.emplace_back("__name__", !orders.empty() && orders.back().second);
  }

  bool matches(const std::string& path, const json& data) const {
    // Only direct children pass. For collection "users", "users/a" is accepted, while
    // "users/a/posts/b" has a further slash and "usersX/a" has no slash at the boundary.
    if (path.size() <= collection.size() || path.compare(0, collection.size(), collection) != 0 ||
        path[collection.size()] != '/' || path.find('/', collection.size() + 1) != std::string::npos) {
      return false;
    }
    for (const auto& f : filters) {
      const json* v = field(data, f.field);
      // A missing field fails whatever the operator is, including != and not-in.
      if (!v) return false;
      const std::string& op = f.op;
      const json& want = f.value;
      bool ok = true;
      // The range operators also demand equal rank, so age > 5 rejects the string "abc" although
      // strings sort after numbers. The two negative operators reject a stored null.
      if (op == "==") ok = compare(*v, want) == 0;
      else if (op == "!=") ok = !v->is_null() && compare(*v, want) != 0;
      else if (op == "<") ok = rank(*v) == rank(want) && compare(*v, want) < 0;
      else if (op == "<=") ok = rank(*v) == rank(want) && compare(*v, want) <= 0;
      else if (op == ">") ok = rank(*v) == rank(want) && compare(*v, want) > 0;
      else if (op == ">=") ok = rank(*v) == rank(want) && compare(*v, want) >= 0;
      else if (op == "in") ok = std::any_of(want.begin(), want.end(), [&](const json& x) { return compare(*v, x) == 0; });
      else if (op == "not-in") ok = !v->is_null() && std::none_of(want.begin(), want.end(), [&](const json& x) { return compare(*v, x) == 0; });
      else if (op == "array-contains") ok = v->is_array() && std::any_of(v->begin(), v->end(), [&](const json& x) { return compare(x, want) == 0; });
      else if (op == "array-contains-any") {
        ok = v->is_array() && std::any_of(v->begin(), v->end(), [&](const json& x) {
               return std::any_of(want.begin(), want.end(), [&](const json& w) { return compare(x, w) == 0; });
             });
      } else {
        // Raised only when a document gets as far as this filter, so a query over an empty
        // collection does not report the operator.
        throw FirestoreException("invalid-argument", "Unknown operator " + op);
      }
      if (!ok) return false;
    }
    // An order also filters: a document without the ordered field is left out. The cursor loop
    // below relies on this when it dereferences the result of field.
    for (const auto& [name, desc] : orders) {
      if (name != "__name__" && !field(data, name)) return false;
    }
    for (const char* key : {"startAt", "startAfter"}) {
      if (!q.contains(key)) continue;
      const json& values = q[key];
      int c = 0;
      // Compares key by key until one differs, over as many orders as the cursor has values. With
      // age desc and cursor 30, age 40 compares as 1, is flipped to -1 and is dropped, while age
      // 20 is kept.
      for (std::size_t i = 0; i < values.size() && i < orders.size() && c == 0; ++i) {
        const auto& [name, desc] = orders[i];
        c = name == "__name__" ? compare(json(path), values[i]) : compare(*field(data, name), values[i]);
        if (desc) c = -c;
      }
      // A full tie with the cursor is where the two kinds differ: startAt keeps the document,
      // startAfter drops it.
      if (c < 0 || (c == 0 && std::string(key) == "startAfter")) return false;
    }
    return true;
  }
};

// The direct children of a collection holding every order field, kept in one query order. A
// query in that order walks it from its cursor and stops at its limit instead of matching and
// sorting the whole collection. Built on the first query in the order, then kept by every write.
class OrderedView {
 public:
  using Orders = std::vector<std::pair<std::string, bool>>;  // ends with "__name__"
  // The path completes the key, so documents with equal field values still have separate rows.
  struct Row {
    std::vector<json> values;  // one per order field before "__name__"
    std::string path;
  };
  // A type of its own, so the comparator can tell a partial key from a full row. It borrows the
  // values only for the lookup.
  struct Cursor {
    const json* values;  // a prefix of the orders, "__name__" as a path
  };

  OrderedView(std::string collection, Orders orders) : collection_(std::move(collection)), orders_(std::move(orders)) {}
  // The comparator inside rows_ points back at this view, so a copied set would go on reading the
  // orders of the view it was copied from.
  OrderedView(const OrderedView&) = delete;
  OrderedView& operator=(const OrderedView&) = delete;

  const std::string& collection() const { return collection_; }
  // The same direct-child rule as Evaluator::matches, except that the id after the slash must not
  // be empty. Callers ask this before put, which does not check the path itself.
  bool holds(const std::string& path) const {
    return path.size() > collection_.size() + 1 && path.compare(0, collection_.size(), collection_) == 0 &&
           path[collection_.size()] == '/' && path.find('/', collection_.size() + 1) == std::string::npos;
  }
  // The document at path now holds data (null: removed).
  void put(const std::string& path, const json* data) {
    // The set can find the old row only by the values it was filed under, and commit has already
    // replaced the document by now. Those values therefore come from keys_.
    if (auto old = keys_.find(path); old != keys_.end()) {
      rows_.erase(Row{std::move(old->second), path});
      keys_.erase(old);
    }
    if (!data) return;
    std::vector<json> values;
    // Stops one short because the last order is "__name__", which the row holds as its path.
    for (std::size_t i = 0; i + 1 < orders_.size(); ++i) {
      const json* v = field(*data, orders_[i].first);
      // A document lacking an order field stays out of the view, in line with matches. Its former
      // row is already gone by this point.
      if (!v) return;
      values.push_back(*v);
    }
    // Must come before the insert, which moves values away.
    keys_.emplace(path, values);
    rows_.insert(Row{std::move(values), path});
  }
  // The rows from the first one a cursor over these orders can admit (all without one).
  auto from(const json* cursor) const { return cursor ? rows_.lower_bound(Cursor{cursor}) : rows_.begin(); }
  auto end() const { return rows_.end(); }

 private:
  // Three-way order of a row's i-th key against a value.
  int order(const Row& r, std::size_t i, const json& value) const {
    int c = orders_[i].first == "__name__" ? compare(json(r.path), value) : compare(r.values[i], value);
    // Flipping the sign for a descending order lets callers treat negative as "comes earlier" in
    // either direction.
    return orders_[i].second ? -c : c;
  }
  // Orders full rows for the set and also compares rows with cursors. Being transparent, it lets
  // lower_bound take a Cursor without building a Row.
  struct Less {
    using is_transparent = void;
    const OrderedView* view;
    bool operator()(const Row& a, const Row& b) const {
      for (std::size_t i = 0; i + 1 < view->orders_.size(); ++i) {
        if (int c = compare(a.values[i], b.values[i])) return view->orders_[i].second ? c > 0 : c < 0;
      }
      // Reached when all field values tie. Paths are unique, so two documents are never equivalent
      // and the set drops neither.
      int c = a.path.compare(b.path);
      return view->orders_.back().second ? c > 0 : c < 0;
    }
    // A row before a cursor when its keys up to the cursor's length come first.
    bool operator()(const Row& r, const Cursor& k) const { return cursorOrder(r, k) < 0; }
    // The arguments are swapped here, so the test on the sign is reversed too.
    bool operator()(const Cursor& k, const Row& r) const { return cursorOrder(r, k) > 0; }
    // Looks only at the keys the cursor supplies, so all rows sharing that prefix count as equal
    // and lower_bound lands on the first. With rows (20,c), (30,a), (30,b) and cursor [30], that
    // is (30,a).
    int cursorOrder(const Row& r, const Cursor& k) const {
      for (std::size_t i = 0; i < k.values->size() && i < view->orders_.size(); ++i) {
        if (int c = view->order(r, i, (*k.values)[i])) return c;
      }
      return 0;
    }
  };

  std::string collection_;
  Orders orders_;
  std::set<Row, Less> rows_{Less{this}};
  // The field values each row is currently filed under, by path. It must change together with
  // rows_, or put could not find the row to erase.
  std::unordered_map<std::string, std::vector<json>> keys_;
};

// Replaces server-time markers with now and drops delete markers, at any depth of nested maps.
// Only object members are replaced or dropped; array elements are merely descended into.
void resolve(json& v, const json& now) {
  static const json stamp = serverTimestamp(), remove = deleteField();
  if (v.is_array()) {
    for (auto& e : v) resolve(e, now);
    return;
  }
  if (!v.is_object()) return;
  for (auto it = v.begin(); it != v.end();) {
    if (*it == stamp) {
      *it = now;
      ++it;
    } else if (*it == remove) {
      // Erasing returns the next position, so this branch must not advance the iterator again.
      it = v.erase(it);
    } else {
      resolve(*it, now);
      ++it;
    }
  }
}

// Merges maps recursively and replaces everything else: {"a":{"x":1,"y":2}} patched with
// {"a":{"x":5}} keeps y. Timestamps and server-time markers are replaced whole, so their inner
// keys do not mix with a stored map. Delete markers inside a newly added map are left for resolve,
// which commit runs afterwards.
void merge(json& target, const json& patch) {
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    if (it.value() == deleteField()) {
      target.erase(it.key());
    } else if (it.value().is_object() && !Timestamp::fromValue(it.value()) && it.value() != serverTimestamp() &&
               target.contains(it.key()) && target[it.key()].is_object()) {
      merge(target[it.key()], it.value());
    } else {
      target[it.key()] = it.value();
    }
  }
}

}  // namespace

// The state behind the store. A write passes through commit into docs, then into the views that
// cover it, and finally through notify to the watches. The store owns this object; stream
// callbacks hold it weakly.
struct FakeDocumentStore::Impl {
  // Sorted by path, so a collection and everything nested below it form one contiguous range.
  std::map<std::string, Doc> docs;
  std::unordered_map<std::string, std::unique_ptr<OrderedView>> views;  // by collection and orders
  std::optional<std::string> failNext;
  std::vector<std::string> denied;
  // A logical counter, not wall time. It advances before the writes are validated, so a rejected
  // commit can leave a gap; only equality of the values matters.
  std::int64_t clock = 0;
  struct QueryWatch {
    std::shared_ptr<StreamController<QuerySnapshot>> controller;
    json query;
    // The result last sent, in query order. notify computes the next set of changes against it.
    std::vector<DocumentSnapshot> current;
  };
  struct DocWatch {
    std::shared_ptr<StreamController<DocumentSnapshot>> controller;
    std::string path;
  };
  std::vector<std::shared_ptr<QueryWatch>> queryWatches;
  std::vector<std::shared_ptr<DocWatch>> docWatches;

  // One-shot: the code is cleared before the throw, so the operation after the failed one runs
  // normally.
  void checkFailure() {
    if (failNext) {
      std::string code = *failNext;
      failNext.reset();
      throw FirestoreException(code, "Injected failure");
    }
  }
  bool isDenied(const std::string& path) const {
    // A plain text prefix test, not one by path segment: "users/a" also covers "users/ab".
    return std::any_of(denied.begin(), denied.end(), [&](const std::string& p) { return path.rfind(p, 0) == 0; });
  }
  DocumentSnapshot snapshot(const std::string& path) const {
    DocumentSnapshot s;
    s.path = path;
    // With no slash in the path, rfind gives npos, adding one wraps to zero, and the whole path
    // becomes the id.
    s.id = path.substr(path.rfind('/') + 1);
    auto it = docs.find(path);
    if (it != docs.end()) {
      s.exists = true;
      s.dataPtr = it->second.data;
      s.updateTimeMicros = it->second.updateTime;
    }
    return s;
  }
  // The matching documents of the query's collection (its own range of the ordered map).
  std::vector<std::pair<const std::string*, const Doc*>> hits(const Evaluator& e) const {
    std::vector<std::pair<const std::string*, const Doc*>> out;
    const std::string prefix = e.collection + "/";
    for (auto it = docs.lower_bound(prefix); it != docs.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
      // The range also contains documents of nested collections, which matches rejects. The
      // pointers refer into docs and hold only until those entries change.
      if (e.matches(it->first, *it->second.data) && !isDenied(it->first)) out.emplace_back(&it->first, &it->second);
    }
    return out;
  }
  OrderedView& viewFor(const Evaluator& e) {
    std::string key = e.collection;
    // Filters, cursor and limit are not part of the key, so queries that differ only in those
    // share one view.
    for (const auto& [name, desc] : e.orders) key += "\n" + name + (desc ? " desc" : " asc");
    auto& view = views[key];
    if (!view) {
      view = std::make_unique<OrderedView>(e.collection, e.orders);
      const std::string prefix = e.collection + "/";
      for (auto it = docs.lower_bound(prefix); it != docs.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        if (view->holds(it->first)) view->put(it->first, it->second.data.get());
      }
    }
    return *view;
  }
  // The query's documents in its order, walked from its cursor until its limit.
  std::vector<DocumentSnapshot> run(const json& query) {
    // Must outlive the walk, since the cursor below points into its copy of the query.
    Evaluator e(query);
    const OrderedView& view = viewFor(e);
    const json* cursor = nullptr;
    for (const char* key : {"startAt", "startAfter"}) {
      if (e.q.contains(key)) cursor = &e.q[key];
    }
    std::vector<DocumentSnapshot> out;
    // The limit counts accepted documents, so rows skipped by a filter or a denied path do not use
    // it up.
    for (auto it = view.from(cursor); it != view.end() && (!e.limit || out.size() < *e.limit); ++it) {
      const Doc& doc = docs.at(it->path);
      // matches tests the cursor again because the walk starts at the first tied row, which
      // startAfter still has to skip.
      if (e.matches(it->path, *doc.data) && !isDenied(it->path)) out.push_back(snapshot(it->path));
    }
    return out;
  }
  // A count needs no order, so it scans the collection instead of building a view. With 25 matches
  // and a limit of 10 it returns 10.
  std::size_t countOf(const json& query) const {
    Evaluator e(query);
    std::size_t n = hits(e).size();
    return e.limit ? std::min(n, *e.limit) : n;
  }
  void commit(const json& writes) {
    checkFailure();
    // Only the written documents are staged; the store changes when every write succeeded.
    std::map<std::string, std::optional<Doc>> staged;
    // Looks at the batch's own earlier writes first. After a delete in the same batch it returns
    // nothing, so a following update fails with not-found.
    auto current = [&](const std::string& path) -> std::optional<Doc> {
      if (auto s = staged.find(path); s != staged.end()) return s->second;
      if (auto d = docs.find(path); d != docs.end()) return d->second;
      return std::nullopt;
    };
    ++clock;
    // Taken once, so every server-time marker in the batch resolves to the same instant.
    json now = Timestamp::fromTimePoint(Clock::current().nowUtc()).toValue();
    std::vector<std::string> touched;
    for (const auto& w : writes) {
      std::string op = w["op"], path = w["path"];
      // A document path alternates collection and id, which gives an odd number of slashes:
      // "users/a" has 1 and passes, "users" has 0 and is rejected.
      if (path.empty() || path.find("..") != std::string::npos || std::count(path.begin(), path.end(), '/') % 2 == 0) {
        throw FirestoreException("invalid-argument", "Invalid document path " + path);
      }
      if (isDenied(path)) throw FirestoreException("permission-denied", "Missing or insufficient permissions.");
      if (w.contains("updateTime")) {
        const auto d = docs.find(path);
        // Compares with the store as it was before the batch, not with staged writes. A missing
        // document counts as 0, and stored ones are at least 1, so expecting 0 means the document
        // must not exist.
        if ((d == docs.end() ? 0 : d->second.updateTime) != w["updateTime"].get<std::int64_t>())
          throw FirestoreException("aborted", "The document changed since it was read: " + path);
      }
      touched.push_back(path);
      if (op == "delete") {
        staged[path] = std::nullopt;
      } else if (op == "set") {
        auto before = current(path);
        // A merge into a missing document starts from an empty object, so it creates the document.
        json data = w.value("merge", false) && before ? *before->data : json::object();
        if (w.value("merge", false)) merge(data, w["data"]); else data = w["data"];
        resolve(data, now);
        staged[path] = Doc{std::make_shared<const json>(std::move(data)), clock};
      } else {
        auto before = current(path);
        if (!before) throw FirestoreException("not-found", "No document to update: " + path);
        json data = *before->data;
        // Keys are dotted paths: "a.b" set to 2 on {"a":{"x":1}} gives {"a":{"b":2,"x":1}}. Unlike
        // merge, the value at the last key is replaced whole, even when it is a map.
        for (auto f = w["data"].begin(); f != w["data"].end(); ++f) {
          json* cur = &data;
          std::string key = f.key();
          std::size_t dot;
          while ((dot = key.find('.')) != std::string::npos) {
            cur = &(*cur)[key.substr(0, dot)];
            // A missing or non-map value on the way is replaced by an empty map so that the path
            // can continue.
            if (!cur->is_object()) *cur = json::object();
            key = key.substr(dot + 1);
          }
          if (f.value() == deleteField()) cur->erase(key); else (*cur)[key] = f.value();
        }
        resolve(data, now);
        staged[path] = Doc{std::make_shared<const json>(std::move(data)), clock};
      }
    }
    for (auto& [path, doc] : staged) {
      const json* stored = nullptr;
      if (doc) {
        // Taken before the Doc is moved. The JSON belongs to the shared pointer, so its address
        // stays the same after the move.
        stored = doc->data.get();
        docs[path] = std::move(*doc);
      } else {
        docs.erase(path);
      }
      for (auto& [key, view] : views) {
        if (view->holds(path)) view->put(path, stored);
      }
    }
    // Runs after the whole batch is applied, so no watch sees half of it.
    notify(touched);
  }
  // Whether a write to one of these documents can change the watch's result: one of them was in
  // it, or matches the query now.
  bool reaches(const QueryWatch& w, const std::vector<std::string>& touched) const {
    Evaluator e(w.query);
    for (const auto& path : touched) {
      auto d = docs.find(path);
      // The limit and denied paths are not considered here, so this may say yes when nothing
      // changes. notify then finds no differences and sends nothing.
      if (d != docs.end() && e.matches(path, *d->second.data)) return true;
      if (std::any_of(w.current.begin(), w.current.end(), [&](const auto& s) { return s.path == path; })) return true;
    }
    return false;
  }
  // `everyQuery`: access changed, so every query is run again.
  void notify(const std::vector<std::string>& touched, bool everyQuery = false) {
    for (auto& w : queryWatches) {
      if (!everyQuery && !reaches(*w, touched)) continue;
      std::vector<DocumentSnapshot> next = run(w->query);
      QuerySnapshot snap;
      std::unordered_map<std::string, std::size_t> oldIndex, newIndex;
      for (std::size_t i = 0; i < w->current.size(); ++i) oldIndex.emplace(w->current[i].path, i);
      for (std::size_t i = 0; i < next.size(); ++i) newIndex.emplace(next[i].path, i);
      // Goes from back to front, so each old index still holds when a receiver applies the
      // removals one by one. From [a,b,c] to [b], c leaves at 2, then a at 0.
      for (std::size_t i = w->current.size(); i-- > 0;) {
        if (!newIndex.count(w->current[i].path)) snap.changes.push_back(DocumentChange{DocumentChange::Type::removed, w->current[i], static_cast<int>(i), -1});
      }
      for (std::size_t i = 0; i < next.size(); ++i) {
        // A document kept from the old result is reported as modified if it was written or if its
        // index differs.
        auto old = oldIndex.find(next[i].path);
        if (old == oldIndex.end()) {
          snap.changes.push_back(DocumentChange{DocumentChange::Type::added, next[i], -1, static_cast<int>(i)});
        } else if (std::find(touched.begin(), touched.end(), next[i].path) != touched.end() || old->second != i) {
          snap.changes.push_back(DocumentChange{DocumentChange::Type::modified, next[i], static_cast<int>(old->second), static_cast<int>(i)});
        }
      }
      if (snap.changes.empty()) continue;
      // Copies the result before the next line moves it into the snapshot.
      w->current = next;
      snap.docs = std::move(next);
      w->controller->add(std::move(snap));
    }
    for (auto& w : docWatches) {
      if (std::find(touched.begin(), touched.end(), w->path) == touched.end()) continue;
      // A watch on a denied document receives an error, whereas queries just leave such documents
      // out.
      if (isDenied(w->path)) {
        w->controller->addError(FirestoreException("permission-denied", "Missing or insufficient permissions."));
        continue;
      }
      w->controller->add(snapshot(w->path));
    }
  }
};

// Shared ownership lets the stream callbacks hold weak references and notice when the store is
// gone.
FakeDocumentStore::FakeDocumentStore() : impl_(std::make_shared<Impl>()) {}
FakeDocumentStore::~FakeDocumentStore() = default;

// Runs the operation at once and returns a settled future. Whatever it throws becomes the future's
// error, so callers see failures in one place.
template <class T, class F>
static Future<T> attempt(F&& f) {
  try {
    if constexpr (std::is_void_v<T>) {
      f();
      return Future<T>::value();
    } else {
      return Future<T>::value(f());
    }
  } catch (...) {
    return Future<T>::error(std::current_exception());
  }
}

Future<DocumentSnapshot> FakeDocumentStore::get(const std::string& path, Source) {
  return attempt<DocumentSnapshot>([&] {
    // Comes before the access check, so an injected failure is used up even when the path is
    // denied.
    impl_->checkFailure();
    if (impl_->isDenied(path)) throw FirestoreException("permission-denied", "Missing or insufficient permissions.");
    return impl_->snapshot(path);
  });
}

Future<QuerySnapshot> FakeDocumentStore::getQuery(const Query& query, Source) {
  return attempt<QuerySnapshot>([&] {
    impl_->checkFailure();
    QuerySnapshot s;
    s.docs = impl_->run(query.toWire());
    // A one-time read has no earlier result to compare with, so each document is reported as
    // added, with old index -1.
    for (std::size_t i = 0; i < s.docs.size(); ++i) s.changes.push_back(DocumentChange{DocumentChange::Type::added, s.docs[i], -1, static_cast<int>(i)});
    return s;
  });
}

Future<std::int64_t> FakeDocumentStore::count(const Query& query) {
  return attempt<std::int64_t>([&] {
    impl_->checkFailure();
    return static_cast<std::int64_t>(impl_->countOf(query.toWire()));
  });
}

// Single writes go through a batch of one, so they share the validation, staging and notification
// of commit.
Future<void> FakeDocumentStore::set(const std::string& path, const json& data, bool merge) {
  WriteBatch b;
  b.set(path, data, merge);
  return commit(b);
}
Future<void> FakeDocumentStore::update(const std::string& path, const json& fields) {
  WriteBatch b;
  b.update(path, fields);
  return commit(b);
}
Future<void> FakeDocumentStore::remove(const std::string& path) {
  WriteBatch b;
  b.remove(path);
  return commit(b);
}
Future<void> FakeDocumentStore::commit(const WriteBatch& batch) {
  return attempt<void>([&] { impl_->commit(batch.writes()); });
}

Stream<DocumentSnapshot> FakeDocumentStore::watchDocument(const std::string& path) {
  auto w = std::make_shared<Impl::DocWatch>();
  w->controller = std::make_shared<StreamController<DocumentSnapshot>>();
  w->path = path;
  std::weak_ptr<Impl> weak = impl_;
  // A plain pointer, because a shared one would form a cycle: the watch owns the controller, which
  // holds the callbacks.
  auto* raw = w.get();
  w->controller->onListen([weak, raw] {
    auto impl = weak.lock();
    if (!impl) return;
    try {
      // An injected failure or denied path reaches the listener as a stream error, since there is
      // no future to carry it.
      impl->checkFailure();
      if (impl->isDenied(raw->path)) throw FirestoreException("permission-denied", "Missing or insufficient permissions.");
      raw->controller->add(impl->snapshot(raw->path));
    } catch (...) {
      raw->controller->addError(std::current_exception());
    }
  });
  w->controller->onCancel([weak, raw] {
    if (auto impl = weak.lock()) std::erase_if(impl->docWatches, [raw](const auto& p) { return p.get() == raw; });
  });
  // Registered on creation, before anyone listens, so listenerCount already includes it. The
  // cancel callback takes it out again.
  impl_->docWatches.push_back(w);
  return w->controller->stream();
}

Stream<QuerySnapshot> FakeDocumentStore::watchQuery(const Query& query) {
  auto w = std::make_shared<Impl::QueryWatch>();
  w->controller = std::make_shared<StreamController<QuerySnapshot>>();
  w->query = query.toWire();
  std::weak_ptr<Impl> weak = impl_;
  auto* raw = w.get();
  w->controller->onListen([weak, raw] {
    auto impl = weak.lock();
    if (!impl) return;
    try {
      impl->checkFailure();
      // Sets the baseline for later changes. Without it, the next notify would report these
      // documents as added a second time.
      raw->current = impl->run(raw->query);
      QuerySnapshot s;
      s.docs = raw->current;
      for (std::size_t i = 0; i < s.docs.size(); ++i) s.changes.push_back(DocumentChange{DocumentChange::Type::added, s.docs[i], -1, static_cast<int>(i)});
      raw->controller->add(std::move(s));
    } catch (...) {
      raw->controller->addError(std::current_exception());
    }
  });
  w->controller->onCancel([weak, raw] {
    if (auto impl = weak.lock()) std::erase_if(impl->queryWatches, [raw](const auto& p) { return p.get() == raw; });
  });
  impl_->queryWatches.push_back(w);
  return w->controller->stream();
}

// Holds one code at a time; a second call before it is used replaces the first.
void FakeDocumentStore::failNext(std::string code) { impl_->failNext = std::move(code); }
// Despite the name, commit refuses writes under the prefix as well.
void FakeDocumentStore::denyReads(std::string pathPrefix) {
  impl_->denied.push_back(pathPrefix);
  std::vector<std::string> touched;
  // Lists every watched document as touched, so each document watch checks access again; those
  // still allowed receive their snapshot once more.
  for (const auto& w : impl_->docWatches) touched.push_back(w->path);
  impl_->notify(touched, true);
}
// Sends the error to the watches but does not unregister them itself; that happens in their cancel
// callbacks.
void FakeDocumentStore::breakListeners(const std::string& code) {
  for (auto& w : impl_->queryWatches) w->controller->addError(FirestoreException(code, "Listener failed"));
  for (auto& w : impl_->docWatches) w->controller->addError(FirestoreException(code, "Listener failed"));
}
std::size_t FakeDocumentStore::listenerCount() const { return impl_->queryWatches.size() + impl_->docWatches.size(); }

}  // namespace tess::cloud
