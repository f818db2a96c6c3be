/*
 * Builds and reads the JSON forms used for document values, queries and writes. Special values are
 * objects with one reserved key, such as $ts for a timestamp. Query and WriteBatch collect their
 * parts through chained calls, and toWire() joins those of a query. Field lookups on a snapshot
 * read from its shared JSON document.
 */
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/document_store.hpp"

namespace tess::cloud {

using nlohmann::json;

// Rounds the seconds down, not toward zero, so that the nanoseconds stay within 0 to 999999999
// before the epoch too. Example: -1500000000 ns gives (1500000000 + 999999999) / 1000000000 = 2,
// hence -2 seconds and 500000000 nanoseconds.
Timestamp Timestamp::fromTimePoint(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t s = ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
  return Timestamp{s, static_cast<std::int32_t>(ns - s * 1000000000)};
}
std::chrono::system_clock::time_point Timestamp::toTimePoint() const {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
}
json Timestamp::toValue() const { return json{{"$ts", {{"seconds", seconds}, {"nanos", nanoseconds}}}}; }
// Accepts an object whose sole key is $ts, with integer seconds; a missing nanos counts as 0. A
// map with further keys is ordinary data and gives nullopt.
std::optional<Timestamp> Timestamp::fromValue(const json& v) {
  if (!v.is_object() || v.size() != 1 || !v.contains("$ts") || !v["$ts"].is_object()) return std::nullopt;
  const json& t = v["$ts"];
  if (!t.contains("seconds") || !t["seconds"].is_number_integer()) return std::nullopt;
  return Timestamp{t["seconds"].get<std::int64_t>(), static_cast<std::int32_t>(t.value("nanos", 0))};
}

json serverTimestamp() { return json{{"$serverTimestamp", true}}; }
json deleteField() { return json{{"$delete", true}}; }

const json& DocumentSnapshot::data() const {
  // Static because a reference is returned, which must outlive the call.
  static const json empty = json::object();
  return dataPtr ? *dataPtr : empty;
}

// Takes one key per dot: a.b looks up a, then b inside it. A missing key, or a step into something
// that is not an object, gives null, which looks the same as a stored null.
const json& DocumentSnapshot::get(const std::string& fieldPath) const {
  static const json null;
  const json* cur = &data();
  std::size_t start = 0;
  while (true) {
    auto dot = fieldPath.find('.', start);
    std::string key = fieldPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!cur->is_object()) return null;
    auto it = cur->find(key);
    if (it == cur->end()) return null;
    cur = &*it;
    if (dot == std::string::npos) return *cur;
    start = dot + 1;
  }
}

Query::Query(std::string collectionPath) : collection_(std::move(collectionPath)) {}

Query& Query::where(const std::string& field, const std::string& op, json value) {
  where_.push_back(json{{"field", field}, {"op", op}, {"value", std::move(value)}});
  return *this;
}
Query& Query::orderBy(const std::string& field, bool descending) {
  orderBy_.push_back(json{{"field", field}, {"direction", descending ? "desc" : "asc"}});
  return *this;
}
Query& Query::limit(std::int64_t n) {
  limit_ = n;
  return *this;
}
// There is one cursor slot: startAfter and startAt replace each other, and the last call wins.
Query& Query::startAfter(std::vector<json> values) {
  cursor_ = {"startAfter", json(values)};
  return *this;
}
Query& Query::startAt(std::vector<json> values) {
  cursor_ = {"startAt", json(values)};
  return *this;
}
// Takes one value per order set so far, so orderBy() has to come first. The path goes last to
// separate equal values: ordered by age, document d/1 with age 30 gives [30, "d/1"].
Query& Query::startAfterDocument(const DocumentSnapshot& doc) {
  std::vector<json> values;
  for (const auto& o : orderBy_) values.push_back(doc.get(o["field"].get<std::string>()));
  // An inequality field not in the orders is ordered first by the store.
  values.push_back(doc.path);
  return startAfter(std::move(values));
}

json Query::toWire() const {
  json q{{"collection", collection_}};
  if (!where_.empty()) q["where"] = where_;
  if (!orderBy_.empty()) q["orderBy"] = orderBy_;
  // limit_ is optional, so an explicit 0 is sent too.
  if (limit_) q["limit"] = *limit_;
  if (cursor_) q[cursor_->first] = cursor_->second;
  return q;
}

WriteBatch& WriteBatch::set(const std::string& path, json data, bool merge) {
  writes_.push_back(json{{"op", "set"}, {"path", path}, {"data", std::move(data)}, {"merge", merge}});
  return *this;
}
// Differs from set() by the update time, which lets the write name the version that the caller has
// read.
WriteBatch& WriteBatch::setIfUnchanged(const std::string& path, json data, bool merge, std::int64_t readUpdateTimeMicros) {
  writes_.push_back(
      json{{"op", "set"}, {"path", path}, {"data", std::move(data)}, {"merge", merge}, {"updateTime", readUpdateTimeMicros}});
  return *this;
}
WriteBatch& WriteBatch::update(const std::string& path, json fields) {
  writes_.push_back(json{{"op", "update"}, {"path", path}, {"data", std::move(fields)}});
  return *this;
}
WriteBatch& WriteBatch::remove(const std::string& path) {
  writes_.push_back(json{{"op", "delete"}, {"path", path}});
  return *this;
}

}  // namespace tess::cloud
