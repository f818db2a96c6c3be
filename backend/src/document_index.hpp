#pragma once
// The query index of the document store, held in memory beside the SQLite rows. Per collection it
// keeps every document's path with the values of the fields that queries have filtered or ordered
// on so far (the document's projection), and per such field the documents holding each text value
// and each text element of a list. A query takes its candidates from the smallest of those lists,
// filters and orders the projections, and only the documents of its result are read and parsed.
// A query whose smallest list is one text value of a field (a user's notes) walks that list kept in
// the query's order and stops at its limit.
//
// A collection is indexed on its first query, a field on the first query that names it. The
// values are read from each document's skeleton, a small copy without its long texts and lists
// kept in SQLite beside it, so indexing a collection of large notes at start-up reads kilobytes per
// document, not the transcripts; only a field whose value the skeleton leaves out is read from the
// document itself. The owner calls store() for every write inside its transaction and apply() for
// every committed write after it.
//
// A query scoped to one user ("user_id" == uid, as the access rules want of a user's queries)
// indexes only that user's documents of the collection: the skeletons keep their document's owner
// in a column of their own, so other users' documents are neither read nor held until a query
// needs them (one not scoped to a user indexes the whole collection). The fields a collection's
// queries named are kept in SQLite too, so that after a restart they are all read in the one pass
// over a user's skeletons that the first query makes.
//
// A user's documents are read into the index off the caller's thread, so that the first queries
// after a start do not wait for all of them: on a snapshot of the database (a connection of its
// own), while each query scoped to that user meanwhile reads what it names straight from the user's
// skeletons and answers from those alone. The rows read are taken into the index by the first call
// after the reading is done, together with the documents written since the snapshot, read again as
// they are then. A query not scoped to a user waits for the reading. A query with a limit ordered
// first by a time (a user's home list) reads only the skeletons it needs, along an SQLite index of
// the skeletons by the user and that field's time, made when a query first orders by the field.
#include "query.hpp"
#include "tess/backend/document_db.hpp"

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tess::backend {

class Database;

struct IndexedRow {
  std::string path;
  nlohmann::json fields;  // the indexed fields the document holds, nested as in the document
};
using IndexedRowPtr = std::shared_ptr<const IndexedRow>;

class DocumentIndex {
 public:
  explicit DocumentIndex(Database& db);
  ~DocumentIndex();
  DocumentIndex(const DocumentIndex&) = delete;
  DocumentIndex& operator=(const DocumentIndex&) = delete;

  // The rows matching q (filters and start cursor) in the query's order, cut to its limit.
  std::vector<IndexedRowPtr> run(const std::string& database, const Query& q);
  std::size_t count(const std::string& database, const Query& q);
  // The current row of a document of an indexed collection; null when absent or not indexed.
  IndexedRowPtr row(const std::string& database, const std::string& path) const;
  // The document at path now holds `after` (none: removed).
  void apply(const std::string& database, const std::string& path, const std::optional<Document>& after);
  // Writes the document's skeleton; inside the transaction that writes the document.
  void store(const std::string& database, const std::string& path, const std::optional<Document>& after);

  // Runs on the reading thread before each reading of a user's documents (tests hold it there).
  std::function<void()> beforeBackgroundLoad;

 private:
  using RowSet = std::unordered_set<const IndexedRow*>;
  struct Postings {
    // field -> text value -> rows
    std::unordered_map<std::string, std::unordered_map<std::string, RowSet>> byField;
    void add(const std::string& field, const nlohmann::json& value, const IndexedRow* row, bool elements);
    void remove(const std::string& field, const nlohmann::json& value, const IndexedRow* row, bool elements);
    const RowSet* find(const std::string& field, const std::string& value) const;
  };
  struct InOrder {
    const std::vector<Order>* orders;
    bool operator()(const IndexedRowPtr& a, const IndexedRowPtr& b) const;
  };
  // The rows holding one text value of a field, in one order.
  struct View {
    std::string field, value;
    std::vector<Order> orders;
    std::set<IndexedRowPtr, InOrder> rows{InOrder{&orders}};
  };
  // A user's documents being read on a snapshot: what it reads, and the documents written since it.
  struct PendingLoad {
    std::string owner;
    std::vector<std::string> fields;
    std::unordered_set<std::string> written;
    std::future<std::vector<std::shared_ptr<IndexedRow>>> rows;
  };
  struct Collection {
    std::unordered_map<std::string, IndexedRowPtr> rows;  // by path
    std::vector<std::string> fields;
    // Every document is indexed, or (not complete) exactly those of these owners.
    bool complete = false;
    std::unordered_set<std::string> owners;
    bool holds(const std::optional<std::string>& owner) const { return complete || (owner && owners.count(*owner)); }
    Postings equal;     // string values
    Postings contains;  // string elements of lists
    std::vector<std::unique_ptr<View>> views;
    std::vector<std::unique_ptr<PendingLoad>> pending;
    std::vector<std::string> ordered;  // first order fields of queries with a limit, their index made
    const PendingLoad* pendingFor(const std::string& owner) const;
    void index(const IndexedRowPtr& row, bool add);
    // Adds a row's values of these fields (new to the collection) to the lists.
    void indexFields(const IndexedRow& row, const std::vector<std::string>& added);
  };

  Collection& prepare(const std::string& database, const Query& q);
  // Starts reading a user's documents on a snapshot; false when the database cannot give one.
  bool startLoad(const std::string& database, const std::string& collection, Collection& c, const std::string& owner);
  // Takes in the rows of a finished reading (waiting for it when `wait` is set; otherwise false
  // while it is still running).
  bool finishLoad(const std::string& database, const std::string& collection, Collection& c, PendingLoad& p, bool wait);
  // The query's rows read from the skeletons of its user, whose documents are not indexed yet.
  std::vector<IndexedRowPtr> runUnindexed(const std::string& database, const Query& q, const std::string& owner);
  // The number of the user's documents matching q, counted by SQLite over their skeletons without
  // reading any of them out; none when a filter, order or cursor of q has no exact form there.
  std::optional<std::size_t> countUnindexed(const std::string& database, const Query& q, const std::string& owner);
  // The same for a query with a limit, reading only the skeletons its first order puts first;
  // none when the query or the values found need them all read.
  // Keeps an index of the users' skeletons by the query's first order, for firstUnindexed().
  void keepOrderIndex(Collection& c, const Query& q);
  std::optional<std::vector<IndexedRowPtr>> firstUnindexed(const std::string& database, const Query& q,
                                                            const std::string& owner);
  // Reads these fields of the documents of one owner (none: of every owner) from their skeletons.
  // Documents not indexed yet are added with them; indexed ones gain them when `grow` is set and
  // are otherwise left as they are (apply() keeps them current).
  void load(const std::string& database, const std::string& collection, Collection& c,
            const std::vector<std::string>& fields, const std::string* owner, bool grow);
  // The smallest list every match must be in (none: every row), and the equality it stands for.
  struct Plan {
    bool all = true;
    std::vector<const RowSet*> lists;
    const Filter* equality = nullptr;
  };
  Plan plan(const Collection& c, const Query& q) const;
  std::vector<const IndexedRow*> matching(const Collection& c, const Query& q, const Plan& p) const;
  View* viewFor(Collection& c, const Query& q, const Plan& p);

  // Skeletons for every document that has none (a store made before they were kept).
  void backfill();

  Database& db_;
  std::unordered_map<std::string, Collection> collections_;  // database + "\n" + collection path
};

// The user a document belongs to: its text "user_id", if any.
std::optional<std::string> ownerOf(const nlohmann::json& data);
// The projection of data onto the given dotted field paths.
nlohmann::json projectFields(const nlohmann::json& data, const std::vector<std::string>& fields);
// The document without its long texts and lists, each replaced by {"$omitted": true}.
nlohmann::json skeletonOf(const nlohmann::json& data);

}  // namespace tess::backend
