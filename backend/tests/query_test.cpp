/*
 * Checks the query code by direct calls, without a server: the order of values, the matching and
 * sorting of documents, and the refusal of bad queries and paths. A query is parsed from JSON
 * first, then matches() decides on a document by its path and data, and compare() orders two of
 * them. Malformed input must end in ApiError.
 */
#include "query.hpp"
#include "tess/backend/api_error.hpp"
#include "tess/backend/document_db.hpp"

#include <gtest/gtest.h>

namespace tess::backend {
namespace {

using nlohmann::json;

// Across kinds the order is null, boolean, number, timestamp, string, array, whatever the values:
// true sorts before 0, and 5 before timestamp 0.
TEST(ValueOrderTest, TypesOrderAndNumbersCompareAcrossIntAndReal) {
  EXPECT_LT(compareValues(nullptr, false), 0);
  EXPECT_LT(compareValues(true, 0), 0);
  EXPECT_LT(compareValues(5, timestampValue(0)), 0);
  EXPECT_LT(compareValues(timestampValue(10), "a"), 0);
  EXPECT_LT(compareValues("z", json::array()), 0);
  EXPECT_EQ(compareValues(1, 1.0), 0);
  EXPECT_LT(compareValues(1, 1.5), 0);
  EXPECT_LT(compareValues(timestampValue(1), timestampValue(2)), 0);
  EXPECT_LT(compareValues(timestampValue(-1), timestampValue(0)), 0);
}

TEST(QueryTest, FiltersOrdersAndMissingFields) {
  Query q = Query::parse(json{{"collection", "notes"},
                              {"where", {{{"field", "state"}, {"op", "in"}, {"value", {"A", "B"}}},
                                         {{"field", "outputs.TODOLIST.state"}, {"op", "=="}, {"value", "DONE"}}}},
                              {"orderBy", {{{"field", "n"}, {"direction", "desc"}}}}});
  json good{{"state", "A"}, {"outputs", {{"TODOLIST", {{"state", "DONE"}}}}}, {"n", 1}};
  EXPECT_TRUE(q.matches("notes/x", good));
  EXPECT_FALSE(q.matches("notes/x/sub/y", good));  // another collection
  json noOrderField = good;
  // Ordering by a field also filters: a document without "n" is left out, though it passes both
  // filters.
  noOrderField.erase("n");
  EXPECT_FALSE(q.matches("notes/x", noOrderField));
  json wrongState = good;
  wrongState["state"] = "C";
  EXPECT_FALSE(q.matches("notes/x", wrongState));
  json a = good, b = good;
  b["n"] = 2;
  EXPECT_GT(q.compare("notes/a", a, "notes/b", b), 0);  // descending
}

TEST(QueryTest, RangesCompareOnlyLikeKindsAndNullEqualityNeedsTheField) {
  Query q = Query::parse(json{{"collection", "c"}, {"where", {{{"field", "v"}, {"op", ">="}, {"value", 2}}}}});
  EXPECT_TRUE(q.matches("c/1", json{{"v", 2.5}}));
  // The string "3" is a later kind than the number 2 in compareValues, yet a range takes only
  // values of its operand's kind.
  EXPECT_FALSE(q.matches("c/1", json{{"v", "3"}}));
  Query nulls = Query::parse(json{{"collection", "c"}, {"where", {{{"field", "deleted_at"}, {"op", "=="}, {"value", nullptr}}}}});
  EXPECT_TRUE(nulls.matches("c/1", json{{"deleted_at", nullptr}}));
  // A missing field is not the same as a null one.
  EXPECT_FALSE(nulls.matches("c/1", json::object()));
}

TEST(QueryTest, MalformedQueriesAreRefused) {
  // In turn: no collection, a document path as collection, an unknown operator, a negative limit,
  // ranges on two fields, a range on "a" ordered by "b", and a three-value cursor without an
  // orderBy.
  json bad[] = {
      json{{"where", json::array()}},
      json{{"collection", "notes/x"}},
      json{{"collection", "c"}, {"where", {{{"field", "a"}, {"op", "~"}, {"value", 1}}}}},
      json{{"collection", "c"}, {"limit", -1}},
      json{{"collection", "c"}, {"where", {{{"field", "a"}, {"op", "<"}, {"value", 1}}, {{"field", "b"}, {"op", ">"}, {"value", 1}}}}},
      json{{"collection", "c"}, {"where", {{{"field", "a"}, {"op", "<"}, {"value", 1}}}}, {"orderBy", {{{"field", "b"}}}}},
      json{{"collection", "c"}, {"startAfter", {1, 2, 3}}},
  };
  for (const auto& q : bad) EXPECT_THROW(Query::parse(q), ApiError) << q.dump();
}

TEST(QueryTest, PathsRejectTraversalAndControlCharacters) {
  EXPECT_NO_THROW(validatePath("users/u1/prefs/vocabulary", true));
  for (const char* p : {"users/..", "users/u1/../x", "users//x", "/users/x", "users/x/", "users/__x__", "users/a\nb"}) {
    EXPECT_THROW(validatePath(p, true), ApiError) << p;
  }
}

}  // namespace
}  // namespace tess::backend
