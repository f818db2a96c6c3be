// The indexed queries and live results of the document store against the same queries evaluated
// over every stored document: filters, orders, limits, cursors and counts agree after each write,
// update, merge and delete, and a live listener's result, rebuilt from its messages the way the
// client applies them, always equals the query's result, also while only some users' documents
// are indexed and as more users', and then all, are.
#include "document_index.hpp"
#include "document_service.hpp"
#include "sqlite.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <thread>

namespace tess::backend {
namespace {

using nlohmann::json;

json where(const std::string& field, const std::string& op, json value) {
  return json{{"field", field}, {"op", op}, {"value", std::move(value)}};
}
json orderBy(const std::string& field, bool desc = false) {
  return json{{"field", field}, {"direction", desc ? "desc" : "asc"}};
}

// A text too long for the index's stored skeleton of a document, read from the document itself.
const std::string kLongTopic = "quarterly planning " + std::string(400, 'x');

// The queries of the table: every one is scoped to user u1, as the access rules want.
std::vector<json> queries() {
  const json mine = where("user_id", "==", "u1");
  const json listed = where("state", "in", {"COMPLETED", "UPLOADING", "ERROR"});
  return {
      // the home list and its next page, favourites and a folder
      json{{"collection", "notes"}, {"where", {mine, listed}}, {"orderBy", {orderBy("created_at", true)}}, {"limit", 11}},
      json{{"collection", "notes"}, {"where", {mine, listed}}, {"orderBy", {orderBy("created_at", true)}}, {"limit", 11},
           {"startAfter", {timestampValue(30'000'000), "notes/n30"}}},
      json{{"collection", "notes"}, {"where", {mine, listed, where("is_favorite", "==", true)}}, {"orderBy", {orderBy("created_at", true)}}, {"limit", 5}},
      json{{"collection", "notes"}, {"where", {mine, where("folder_id", "==", "f1")}}, {"orderBy", {orderBy("created_at", true)}}, {"limit", 3}},
      // recently deleted: a range on the order field
      json{{"collection", "notes"}, {"where", {mine, where("state", "==", "ARCHIVED"), where("archived_at", ">=", timestampValue(20'000'000))}},
           {"orderBy", {orderBy("archived_at", true)}}, {"limit", 4}},
      // the to-do list: a nested field
      json{{"collection", "notes"}, {"where", {mine, where("outputs.TODOLIST.state", "==", "COMPLETED"), listed}},
           {"orderBy", {orderBy("created_at", true)}}, {"limit", 6}},
      // oldest first from a time, inclusive cursor
      json{{"collection", "notes"}, {"where", {mine, listed}}, {"orderBy", {orderBy("created_at")}}, {"limit", 10},
           {"startAt", {timestampValue(25'000'000)}}},
      // no limit, no order: all of a user's notes by name; a number field mixing int and real
      json{{"collection", "notes"}, {"where", {mine}}},
      json{{"collection", "notes"}, {"where", {mine, where("n", "<", 5)}}, {"limit", 7}},
      json{{"collection", "notes"}, {"where", {mine, where("tags", "array-contains", "work")}}, {"orderBy", {orderBy("n", true)}}},
      json{{"collection", "notes"}, {"where", {mine, where("we\"ird", "==", "x")}}},
      json{{"collection", "notes"}, {"where", {mine, where("topic", "==", kLongTopic)}}, {"orderBy", {orderBy("created_at", true)}}, {"limit", 5}},
      json{{"collection", "notes"}, {"where", {mine, where("state", "!=", "ARCHIVED")}}, {"limit", 8}},
      // equalities a count answers from the skeletons alone: null, false, a list of texts, and a
      // short text beside values too long for the skeletons
      json{{"collection", "notes"}, {"where", {mine, where("folder_id", "==", nullptr), where("is_favorite", "==", false)}}},
      json{{"collection", "notes"}, {"where", {mine, where("folder_id", "in", {"f1", "f2"}), listed}}, {"limit", 20}},
      json{{"collection", "notes"}, {"where", {mine, where("topic", "==", "quarterly planning")}}},
      // today's notes: a range on times, beside values that are other times or no time at all
      json{{"collection", "notes"}, {"where", {mine, where("created_at", ">=", timestampValue(20'000'000))}}},
      json{{"collection", "notes"}, {"where", {mine, listed, where("created_at", "<", timestampValue(9'000'000))}}},
      json{{"collection", "notes"}, {"where", {mine}}, {"limit", 0}},
  };
}

json randomNote(std::mt19937& rng, int i) {
  static const char* states[] = {"COMPLETED", "UPLOADING", "ERROR", "PROCESSING", "ARCHIVED"};
  static const char* owners[] = {"u1", "u2", "u1", "u2", "u3"};
  json d{{"user_id", owners[rng() % 5]},
         {"state", states[rng() % 5]},
         {"created_at", timestampValue(static_cast<std::int64_t>(rng() % 40) * 1'000'000)},  // ties on purpose
         {"is_favorite", rng() % 3 == 0},
         {"n", rng() % 2 ? json(static_cast<int>(rng() % 10)) : json(static_cast<double>(rng() % 10) + 0.5)},
         {"title", "note " + std::to_string(i)}};
  if (rng() % 3) d["folder_id"] = rng() % 2 ? json("f1") : json(nullptr);
  if (rng() % 2) d["archived_at"] = timestampValue(static_cast<std::int64_t>(rng() % 40) * 1'000'000);
  if (rng() % 2) d["outputs"] = {{"TODOLIST", {{"state", rng() % 2 ? "COMPLETED" : "PENDING"}}}};
  if (rng() % 2) d["tags"] = rng() % 2 ? json{"work", "home"} : json{"home"};
  if (rng() % 6 == 0) d["tags"] = json{rng() % 2 ? "work" : "home", std::string(300, 'a'), std::string(300, 'b')};  // a long list
  if (rng() % 3 == 0) d["topic"] = rng() % 2 ? kLongTopic : kLongTopic + "y";
  if (rng() % 5 == 0) d["we\"ird"] = "x";
  // Now and then an order value that is not a plain time, or none.
  switch (rng() % 16) {
    case 0: d["created_at"] = nullptr; break;
    case 1: d["created_at"] = "yesterday"; break;
    case 2: d["created_at"] = 12; break;
    case 3: d["created_at"] = json{{"at", timestampValue(12)}}; break;
    case 4: d.erase("created_at"); break;
    default: break;
  }
  return d;
}

// A listener's result as the client keeps it (the rule of the client's change list).
struct ClientSink : ListenerSink {
  std::vector<json> docs;
  void deliver(std::string message) override {
    json m = json::parse(message);
    if (m["type"] == "snapshot") {
      docs = m["docs"].get<std::vector<json>>();
      return;
    }
    ASSERT_EQ(m["type"], "changes");
    std::vector<int> erase;
    std::vector<std::pair<int, json>> inserts;
    for (const auto& ch : m["changes"]) {
      if (ch["type"] == "removed") {
        erase.push_back(ch["oldIndex"]);
      } else {
        if (ch["type"] == "modified") erase.push_back(ch["oldIndex"]);
        inserts.emplace_back(ch["newIndex"], ch["doc"]);
      }
    }
    std::sort(erase.begin(), erase.end(), std::greater<int>());
    for (int i : erase) docs.erase(docs.begin() + i);
    std::sort(inserts.begin(), inserts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [i, d] : inserts) docs.insert(docs.begin() + i, std::move(d));
    EXPECT_EQ(m["size"], docs.size());
  }
};

class DocumentIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tess-index-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    db_ = std::make_unique<Database>((dir_ / "db.sqlite3").string());
    docs_ = std::make_unique<DocumentService>(*db_);
  }
  void TearDown() override {
    docs_.reset();
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The query over every stored document: match, order, cut.
  std::vector<Document> expected(const json& wire) {
    Query q = Query::parse(wire);
    std::vector<Document> all;
    auto st = db_->prepare("SELECT path, data, create_time, update_time FROM documents WHERE db = 'd'");
    while (st.step()) all.push_back(Document{st.text(0), json::parse(st.text(1)), st.integer(2), st.integer(3)});
    std::erase_if(all, [&](const Document& d) { return !q.matches(d.path, d.data); });
    std::sort(all.begin(), all.end(), [&](const Document& a, const Document& b) { return q.compare(a.path, a.data, b.path, b.data) < 0; });
    if (q.limit && all.size() > static_cast<std::size_t>(*q.limit)) all.resize(static_cast<std::size_t>(*q.limit));
    return all;
  }

  void write(DocumentWrite w) { docs_->commit("d", {std::move(w)}); }
  void agreeThroughWrites(std::optional<int> holdUntil);

  std::filesystem::path dir_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<DocumentService> docs_;
};

std::vector<std::string> pathsOf(const std::vector<Document>& docs) {
  std::vector<std::string> out;
  for (const auto& d : docs) out.push_back(d.path);
  return out;
}

// Holds the reading of users' documents into the index until released (at the latest when it ends).
class HeldLoads {
 public:
  explicit HeldLoads(DocumentService& docs) {
    docs.index().beforeBackgroundLoad = [gate = released_.get_future().share()] { gate.wait(); };
  }
  ~HeldLoads() { release(); }
  void release() {
    if (!done_) released_.set_value();
    done_ = true;
  }

 private:
  std::promise<void> released_;
  bool done_ = false;
};

// With `holdUntil`, users' documents are read into the index only from that step on: until then
// every query (and listener) of a user is answered from the user's stored skeletons, and writes
// race the reading.
void DocumentIndexTest::agreeThroughWrites(std::optional<int> holdUntil) {
  std::optional<HeldLoads> held;
  if (holdUntil) held.emplace(*docs_);
  std::mt19937 rng(11);
  auto table = queries();
  Caller caller;
  caller.uid = "u1";
  // Most notes exist before the first query indexes the collection, more come after; a user's
  // list is long enough to be walked in order.
  for (int i = 0; i < 200; ++i) write(DocumentWrite{DocumentWrite::Kind::set, "notes/n" + std::to_string(i), randomNote(rng, i)});
  write(DocumentWrite{DocumentWrite::Kind::set, "notes/n0/sub/x", json{{"user_id", "u1"}, {"state", "COMPLETED"}}});

  std::vector<std::shared_ptr<ClientSink>> sinks;
  for (std::size_t k = 0; k < table.size(); ++k) {
    // The first queries index the collection before the listeners; later ones add their fields.
    if (k % 2 == 0) {
      EXPECT_EQ(pathsOf(docs_->query("d", table[k])), pathsOf(expected(table[k]))) << table[k].dump();
    }
    sinks.push_back(std::make_shared<ClientSink>());
    docs_->listenQuery(caller, sinks.back(), static_cast<std::int64_t>(k), "d", table[k]);
  }

  // Queries that join later: first u1's notes alone are indexed, then u2's with a field new to
  // both, then (a query of the owner's own, scoped to nobody) every note.
  std::vector<Caller> callers(table.size(), caller);
  Caller second;
  second.uid = "u2";
  const std::map<int, json> later{
      {40, json{{"collection", "notes"}, {"where", {where("user_id", "==", "u2"), where("state", "in", {"COMPLETED", "ERROR"})}},
                {"orderBy", {orderBy("created_at", true)}}, {"limit", 9}}},
      {60, json{{"collection", "notes"}, {"where", {where("user_id", "==", "u2")}}, {"orderBy", {orderBy("title")}}, {"limit", 5}}},
      {80, json{{"collection", "notes"}, {"where", {where("user_id", "==", "u1"), where("title", ">=", "note 5")}}}},
      {100, json{{"collection", "notes"}, {"where", {where("state", "==", "COMPLETED")}}, {"orderBy", {orderBy("title", true)}}, {"limit", 15}}},
  };
  std::vector<json> ownQueries;

  auto check = [&](const std::string& step) {
    for (std::size_t k = 0; k < sinks.size(); ++k) {
      auto want = expected(table[k]);
      EXPECT_EQ(pathsOf(docs_->query("d", table[k])), pathsOf(want)) << step << " " << table[k].dump();
      EXPECT_EQ(docs_->countFor(callers[k], "d", table[k]), static_cast<std::int64_t>(want.size())) << step << " " << table[k].dump();
      ASSERT_EQ(sinks[k]->docs.size(), want.size()) << step << " " << table[k].dump();
      for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(sinks[k]->docs[i]["path"], want[i].path) << step << " " << table[k].dump();
        EXPECT_EQ(sinks[k]->docs[i]["data"], want[i].data) << step << " " << table[k].dump();
      }
    }
    for (const auto& q : ownQueries) EXPECT_EQ(pathsOf(docs_->query("d", q)), pathsOf(expected(q))) << step << " " << q.dump();
  };
  check("start");

  int next = 200;
  for (int step = 0; step < 150; ++step) {
    if (holdUntil && step < *holdUntil) {
      ASSERT_EQ(docs_->index().row("d", "notes/n1"), nullptr) << "u1's notes are indexed while they are being read";
    }
    if (holdUntil && step == *holdUntil) held->release();
    if (auto q = later.find(step); q != later.end()) {
      if (q->second["where"][0]["field"] == "user_id") {
        table.push_back(q->second);
        callers.push_back(q->second["where"][0]["value"] == "u2" ? second : caller);
        sinks.push_back(std::make_shared<ClientSink>());
        docs_->listenQuery(callers.back(), sinks.back(), static_cast<std::int64_t>(table.size()), "d", q->second);
      } else {
        ownQueries.push_back(q->second);
      }
    }
    const std::string path = "notes/n" + std::to_string(rng() % static_cast<unsigned>(next));
    DocumentWrite w;
    w.path = path;
    switch (rng() % 6) {
      case 0:  // a new note
        w.path = "notes/n" + std::to_string(next);
        w.data = randomNote(rng, next++);
        break;
      case 1:  // replaced
        w.data = randomNote(rng, step);
        break;
      case 2:  // deleted (also one that is not there)
        w.kind = DocumentWrite::Kind::remove;
        break;
      case 3: {  // fields changed in place: state, favourite, creation time, nested output, owner
        w.kind = DocumentWrite::Kind::set;
        w.merge = true;
        static const char* fields[] = {"state", "is_favorite", "created_at", "outputs", "user_id", "folder_id"};
        json fresh = randomNote(rng, step);
        std::string f = fields[rng() % 6];
        w.data = json{{f, fresh.contains(f) ? fresh[f] : deleteField()}};
        break;
      }
      case 4:  // an update by field path, or the field removed
        w.kind = DocumentWrite::Kind::update;
        w.data = rng() % 2 ? json{{"outputs.TODOLIST.state", "COMPLETED"}} : json{{"tags", deleteField()}};
        break;
      default:  // a write the queries cannot see: another collection, or an unqueried field
        if (rng() % 2) {
          w.path = "users/u1/folders/f" + std::to_string(step);
          w.data = json{{"name", "f"}};
        } else {
          w.kind = DocumentWrite::Kind::set;
          w.merge = true;
          w.data = json{{"title", "renamed " + std::to_string(step)}};
        }
    }
    try {
      write(w);
    } catch (const std::exception&) {
      // an update of a missing note: refused, nothing changed
    }
    check("step " + std::to_string(step) + " " + w.path);
    if (HasFailure()) return;
  }
}

TEST_F(DocumentIndexTest, QueriesCountsAndLiveResultsAgreeWithAFullScanThroughWrites) { agreeThroughWrites(std::nullopt); }

TEST_F(DocumentIndexTest, UsersQueriesAgreeWhileTheirDocumentsAreStillBeingRead) { agreeThroughWrites(50); }

// After a restart a user's first queries are answered before the user's documents are read, and
// the fields they name (also new ones) are all indexed once the reading is taken in.
TEST_F(DocumentIndexTest, ReopenedStoreAnswersFirstQueriesBeforeTheIndexIsRead) {
  std::mt19937 rng(7);
  for (int i = 0; i < 120; ++i) write(DocumentWrite{DocumentWrite::Kind::set, "notes/n" + std::to_string(i), randomNote(rng, i)});
  const auto table = queries();
  docs_->query("d", table[0]);  // remembers the home list's fields
  docs_ = std::make_unique<DocumentService>(*db_);
  auto held = std::make_unique<HeldLoads>(*docs_);
  const json byTitle{{"collection", "notes"}, {"where", {where("user_id", "==", "u1"), where("title", ">=", "note 5")}},
                     {"orderBy", {orderBy("title", true)}}, {"limit", 6}};
  auto checkAll = [&](const std::string& step) {
    for (const auto& q : table) EXPECT_EQ(pathsOf(docs_->query("d", q)), pathsOf(expected(q))) << step << " " << q.dump();
    EXPECT_EQ(pathsOf(docs_->query("d", byTitle)), pathsOf(expected(byTitle))) << step;
  };
  checkAll("held");
  EXPECT_EQ(docs_->index().row("d", "notes/n1"), nullptr);
  // Written while being read: moved to and from another user, deleted, created.
  std::vector<DocumentWrite> writes{
      {DocumentWrite::Kind::update, "notes/n1", json{{"user_id", "u2"}}},
      {DocumentWrite::Kind::update, "notes/n2", json{{"user_id", "u1"}, {"title", "note 99 moved"}}},
      {DocumentWrite::Kind::remove, "notes/n3"},
      {DocumentWrite::Kind::set, "notes/fresh", randomNote(rng, 500)},
  };
  for (auto& w : writes) write(w);
  checkAll("written while held");
  held->release();
  // Taken in by a query not scoped to a user at the latest (it waits for the reading).
  const json completed{{"collection", "notes"}, {"where", {where("state", "==", "COMPLETED")}}};
  EXPECT_EQ(pathsOf(docs_->query("d", completed)), pathsOf(expected(completed)));
  checkAll("read");
  for (const char* path : {"notes/n0", "notes/n2", "notes/fresh"}) {
    auto row = docs_->index().row("d", path);
    ASSERT_NE(row, nullptr) << path;
    EXPECT_NE(row->fields.find("title"), row->fields.end()) << path;  // a field first named while held
  }
  write(DocumentWrite{DocumentWrite::Kind::update, "notes/n4", json{{"title", "note 999"}, {"user_id", "u1"}}});
  checkAll("after");
}

// Before a user's documents are read, a page cut through documents of one time still takes them in
// the order of their names, whatever order they were written in; values that are not plain times
// keep their place among the times.
TEST_F(DocumentIndexTest, FirstPageBeforeTheIndexIsReadOrdersTiesAndOtherValues) {
  auto note = [](json created) { return json{{"user_id", "u1"}, {"state", "COMPLETED"}, {"created_at", created}, {"it's", created}}; };
  for (const char* id : {"t9", "t1", "t7", "t3", "t5", "t2"}) write(DocumentWrite{DocumentWrite::Kind::set, std::string("notes/") + id, note(timestampValue(50))});
  write(DocumentWrite{DocumentWrite::Kind::set, "notes/newer", note(timestampValue(90))});
  write(DocumentWrite{DocumentWrite::Kind::set, "notes/older", note(timestampValue(10))});
  write(DocumentWrite{DocumentWrite::Kind::set, "notes/text", note("later")});  // a text orders after every time
  write(DocumentWrite{DocumentWrite::Kind::set, "notes/null", note(nullptr)});  // null before every time
  HeldLoads held(*docs_);
  for (bool desc : {true, false}) {
    for (int limit : {1, 2, 3, 4, 8, 11}) {
      // (A field whose name holds a quote is written into SQL text.)
      for (const char* field : {"created_at", "it's"}) {
        const json q{{"collection", "notes"}, {"where", {where("user_id", "==", "u1")}}, {"orderBy", {orderBy(field, desc)}}, {"limit", limit}};
        EXPECT_EQ(pathsOf(docs_->query("d", q)), pathsOf(expected(q))) << q.dump();
      }
    }
  }
  EXPECT_EQ(docs_->index().row("d", "notes/t1"), nullptr);
}

// A note another user shares with her while a user's notes are still being read (after a restart)
// is found by the query of the notes shared with her address, from its first answer on, and a
// listener of that query sees the later shares and unshares.
TEST_F(DocumentIndexTest, NoteSharedWhileAUsersNotesAreBeingReadIsFoundByTheSharedQuery) {
  auto note = [](const char* owner, int created, json shared = json::array()) {
    return json{{"user_id", owner}, {"state", "COMPLETED"}, {"created_at", timestampValue(created)}, {"shared_with_emails", std::move(shared)}};
  };
  for (int i = 0; i < 70; ++i) {
    write(DocumentWrite{DocumentWrite::Kind::set, "notes/a" + std::to_string(i), note("u1", i)});
    write(DocumentWrite{DocumentWrite::Kind::set, "notes/b" + std::to_string(i), note("u2", i)});
  }
  const json home{{"collection", "notes"}, {"where", {where("user_id", "==", "u1")}}, {"orderBy", {orderBy("created_at", true)}}, {"limit", 11}};
  const json others{{"collection", "notes"}, {"where", {where("user_id", "==", "u2")}}, {"orderBy", {orderBy("created_at", true)}}, {"limit", 11}};
  const json shared{{"collection", "notes"}, {"where", {where("shared_with_emails", "array-contains", "ana@example.com")}}};
  EXPECT_TRUE(docs_->query("d", shared).empty());  // the field is indexed from now on, also after a restart

  docs_ = std::make_unique<DocumentService>(*db_);
  auto held = std::make_unique<HeldLoads>(*docs_);
  Caller ana;
  ana.uid = "u1";
  auto homeSink = std::make_shared<ClientSink>();
  docs_->listenQuery(ana, homeSink, 1, "d", home);
  EXPECT_EQ(pathsOf(docs_->query("d", others)), pathsOf(expected(others)));
  // Meanwhile: u2 writes a note and shares it and an older one, u1 writes one of her own.
  write(DocumentWrite{DocumentWrite::Kind::set, "notes/plan", note("u2", 500)});
  write(DocumentWrite{DocumentWrite::Kind::update, "notes/plan", json{{"shared_with_emails", {"ana@example.com"}}}});
  write(DocumentWrite{DocumentWrite::Kind::update, "notes/b3", json{{"shared_with_emails", {"ana@example.com"}}}});
  write(DocumentWrite{DocumentWrite::Kind::set, "notes/agenda", note("u1", 600)});
  EXPECT_EQ(pathsOf(docs_->query("d", home)), pathsOf(expected(home)));
  held->release();
  EXPECT_EQ(pathsOf(docs_->query("d", shared)), (std::vector<std::string>{"notes/b3", "notes/plan"}));

  ana.email = "ana@example.com";
  ana.emailVerified = true;
  auto sharedSink = std::make_shared<ClientSink>();
  docs_->listenQuery(ana, sharedSink, 2, "d", shared);
  auto shown = [](const ClientSink& sink) {
    std::vector<std::string> out;
    for (const auto& d : sink.docs) out.push_back(d["path"]);
    return out;
  };
  write(DocumentWrite{DocumentWrite::Kind::update, "notes/b7", json{{"shared_with_emails", {"ana@example.com"}}}});
  write(DocumentWrite{DocumentWrite::Kind::update, "notes/b3", json{{"shared_with_emails", json::array()}}});
  EXPECT_EQ(shown(*sharedSink), pathsOf(expected(shared)));
  EXPECT_EQ(shown(*homeSink), pathsOf(expected(home)));
}

// A query not scoped to a user that arrives while a user's notes are still being read waits for the
// reading: its first answer and its listener's later changes hold the notes written meanwhile.
TEST_F(DocumentIndexTest, ListenerNotScopedToAUserWaitsForTheReadingAndSeesLaterWrites) {
  auto note = [](const char* owner, int created, json shared = json::array()) {
    return json{{"user_id", owner}, {"state", "COMPLETED"}, {"created_at", timestampValue(created)}, {"shared_with_emails", std::move(shared)}};
  };
  for (int i = 0; i < 70; ++i) write(DocumentWrite{DocumentWrite::Kind::set, "notes/a" + std::to_string(i), note("u1", i)});
  const json home{{"collection", "notes"}, {"where", {where("user_id", "==", "u1")}}, {"orderBy", {orderBy("created_at", true)}}, {"limit", 11}};
  const json shared{{"collection", "notes"}, {"where", {where("shared_with_emails", "array-contains", "ana@example.com")}}};
  EXPECT_TRUE(docs_->query("d", shared).empty());  // the field is known from the start after the restart
  docs_ = std::make_unique<DocumentService>(*db_);
  auto held = std::make_unique<HeldLoads>(*docs_);
  EXPECT_EQ(pathsOf(docs_->query("d", home)), pathsOf(expected(home)));
  write(DocumentWrite{DocumentWrite::Kind::set, "notes/plan", note("u2", 500, {"ana@example.com"})});
  write(DocumentWrite{DocumentWrite::Kind::update, "notes/a5", json{{"shared_with_emails", {"ana@example.com"}}}});

  Caller ana;
  ana.uid = "u1";
  ana.email = "ana@example.com";
  ana.emailVerified = true;
  auto sink = std::make_shared<ClientSink>();
  std::thread listening([&] { docs_->listenQuery(ana, sink, 1, "d", shared); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the listen is waiting for the reading
  held->release();
  listening.join();
  auto shown = [&] {
    std::vector<std::string> out;
    for (const auto& d : sink->docs) out.push_back(d["path"]);
    return out;
  };
  EXPECT_EQ(shown(), (std::vector<std::string>{"notes/a5", "notes/plan"}));
  write(DocumentWrite{DocumentWrite::Kind::update, "notes/a9", json{{"shared_with_emails", {"ana@example.com"}}}});
  write(DocumentWrite{DocumentWrite::Kind::remove, "notes/plan"});
  EXPECT_EQ(shown(), pathsOf(expected(shared)));
  EXPECT_EQ(pathsOf(docs_->query("d", home)), pathsOf(expected(home)));
}

// A store written before the index kept its skeletons (or with them lost) has them made again
// when it is opened, and its queries find what a full scan finds.
TEST_F(DocumentIndexTest, StoreWithoutSkeletonsIsIndexedAfterReopening) {
  std::mt19937 rng(5);
  for (int i = 0; i < 80; ++i) write(DocumentWrite{DocumentWrite::Kind::set, "notes/n" + std::to_string(i), randomNote(rng, i)});
  // Lost, one lost, or kept before they named their owner.
  for (const char* lost : {"DELETE FROM document_skeletons", "DELETE FROM document_skeletons WHERE path = 'notes/n3'",
                           "DROP INDEX document_skeletons_owner; ALTER TABLE document_skeletons DROP COLUMN owner"}) {
    docs_.reset();
    if (std::string_view(lost).find("DROP COLUMN") != std::string_view::npos) {
      // That layout had no indexes by the owner's fields either.
      std::vector<std::string> names;
      auto st = db_->prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'document_skeletons_order_%'");
      while (st.step()) names.push_back(st.text(0));
      for (const auto& name : names) db_->exec("DROP INDEX " + name);
    }
    db_->exec(lost);
    docs_ = std::make_unique<DocumentService>(*db_);
    for (const auto& q : queries()) EXPECT_EQ(pathsOf(docs_->query("d", q)), pathsOf(expected(q))) << lost << " " << q.dump();
  }
}

TEST_F(DocumentIndexTest, ListenerAtTheEdgeOfItsWindowTakesTheNextMatch) {
  Caller caller;
  caller.uid = "u1";
  for (int i = 0; i < 5; ++i) {
    write(DocumentWrite{DocumentWrite::Kind::set, "notes/n" + std::to_string(i),
                        json{{"user_id", "u1"}, {"state", "COMPLETED"}, {"created_at", timestampValue(i)}}});
  }
  const json q{{"collection", "notes"}, {"where", {where("user_id", "==", "u1")}}, {"orderBy", {orderBy("created_at", true)}}, {"limit", 2}};
  auto sink = std::make_shared<ClientSink>();
  docs_->listenQuery(caller, sink, 1, "d", q);
  auto shown = [&] {
    std::vector<std::string> out;
    for (const auto& d : sink->docs) out.push_back(d["path"]);
    return out;
  };
  EXPECT_EQ(shown(), (std::vector<std::string>{"notes/n4", "notes/n3"}));
  write(DocumentWrite{DocumentWrite::Kind::remove, "notes/n4"});
  EXPECT_EQ(shown(), (std::vector<std::string>{"notes/n3", "notes/n2"}));
  // The last shown note moves back behind one that was outside the window.
  write(DocumentWrite{DocumentWrite::Kind::update, "notes/n2", json{{"created_at", timestampValue(-1)}}});
  EXPECT_EQ(shown(), (std::vector<std::string>{"notes/n3", "notes/n1"}));
  // A note outside the window that stays outside sends nothing.
  const std::vector<json> before = sink->docs;
  write(DocumentWrite{DocumentWrite::Kind::update, "notes/n0", json{{"title", "quiet"}}});
  EXPECT_EQ(sink->docs, before);
}

// One commit moving several documents of a result without a limit: each lands where a fresh
// query puts it, whichever way the others moved.
TEST_F(DocumentIndexTest, OneCommitOfSeveralWritesReachesAListenerWithoutALimit) {
  Caller caller;
  caller.uid = "u1";
  auto note = [](int created, const char* owner = "u1") {
    return json{{"user_id", owner}, {"state", "COMPLETED"}, {"created_at", timestampValue(created)}};
  };
  for (int i = 0; i < 40; ++i) write(DocumentWrite{DocumentWrite::Kind::set, "notes/n" + std::to_string(i), note(i * 10)});
  const json q{{"collection", "notes"}, {"where", {where("user_id", "==", "u1")}}, {"orderBy", {orderBy("created_at", true)}}};
  auto sink = std::make_shared<ClientSink>();
  docs_->listenQuery(caller, sink, 1, "d", q);
  std::vector<DocumentWrite> writes{
      {DocumentWrite::Kind::update, "notes/n3", json{{"created_at", timestampValue(1000)}}},  // to the front
      {DocumentWrite::Kind::update, "notes/n39", json{{"created_at", timestampValue(-5)}}},  // to the back
      {DocumentWrite::Kind::update, "notes/n20", json{{"created_at", timestampValue(205)}}},  // a step forward
      {DocumentWrite::Kind::remove, "notes/n10"},
      {DocumentWrite::Kind::set, "notes/n11", note(110, "u2")},  // leaves the result
      {DocumentWrite::Kind::set, "notes/new", note(155)},
      {DocumentWrite::Kind::update, "notes/n30", json{{"title", "renamed"}}},  // stays put
  };
  docs_->commit("d", writes);
  const auto want = expected(q);
  ASSERT_EQ(sink->docs.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(sink->docs[i]["path"], want[i].path) << i;
    EXPECT_EQ(sink->docs[i]["data"], want[i].data) << i;
  }
}

// An index written before the title had a table of its own is rebuilt on start: every note is
// found once by its title and by its other texts, and a rename leaves no old title behind.
TEST_F(DocumentIndexTest, SearchIndexOfAnOlderLayoutIsRebuilt) {
  write(DocumentWrite{DocumentWrite::Kind::set, "notes/a",
                      json{{"user_id", "u1"}, {"state", "COMPLETED"}, {"title", "Harbour plans"}, {"input", {{"type", "text"}, {"content", "ferry timetable"}}}}});
  docs_.reset();
  db_->exec("DROP TABLE note_search_title_fts; DELETE FROM note_search_fts; DELETE FROM note_search;");
  db_->exec("INSERT INTO note_search(db, path, user_id, state, type, created, title_key, card)"
            " VALUES('d', 'notes/a', 'u1', 'COMPLETED', 'text', 0, 'harbour plans', '{}');"
            "INSERT INTO note_search_fts(rowid, body, cjk) SELECT id, 'Harbour plans' || char(10) || 'ferry timetable' || char(10), ''"
            " FROM note_search;");
  docs_ = std::make_unique<DocumentService>(*db_);
  auto found = [&](const std::string& text) {
    NoteSearchQuery q;
    q.userId = "u1";
    q.text = text;
    return docs_->searchNotes("d", q).paths;
  };
  const std::vector<std::string> a{"notes/a"};
  EXPECT_EQ(found("harbour"), a);
  EXPECT_EQ(found("harbour ferry"), a);
  write(DocumentWrite{DocumentWrite::Kind::update, "notes/a", json{{"title", "Port plans"}}});
  EXPECT_TRUE(found("harbour").empty());
  EXPECT_EQ(found("port timetable"), a);
}

}  // namespace
}  // namespace tess::backend
