/*
 * Checks the typed field readers, the list reader that skips bad entries, OptionalChange and the
 * comparison of shared JSON. Field readers are run on small maps to separate absent, null and
 * wrongly typed values, and failures are inspected through the RecordReadError they throw. The
 * list test also installs a process-wide error reporter and removes it when done.
 */
#include "tess/app/core/records/json_fields.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/records/optional_change.hpp"
#include "tess/app/core/records/shared_json.hpp"

namespace tess::app {

namespace {
using Json = nlohmann::ordered_json;
}  // namespace
namespace {

// unknown has a wire text of its own and also serves as the fallback in the enum test.
enum class Colour { red, green, unknown };
constexpr EnumTable<Colour, 3> kColours{{{Colour::red, "RED"}, {Colour::green, "GREEN"}, {Colour::unknown, "unknown"}}};

// Runs f and hands back a copy of the RecordReadError it throws, so its parts can be checked after
// the stack has unwound. If nothing is thrown, the test is marked failed and a blank error lets
// the remaining checks run; other exception types pass through.
template <class F>
RecordReadError readErrorOf(F&& f) {
  try {
    f();
  } catch (const RecordReadError& e) {
    return e;
  }
  ADD_FAILURE() << "no RecordReadError";
  return RecordReadError("", "", "");
}

TEST(JsonFields, ErrorsNameTheKeyAndTheRecord) {
  Json map{{"name", 3}, {"flag", "yes"}, {"n", nullptr}};
  auto e = readErrorOf([&] { readString(map, "name", "Folder"); });
  EXPECT_EQ(e.key(), "name");
  EXPECT_EQ(e.className(), "Folder");
  EXPECT_STREQ(e.what(), "Could not read Folder: \"name\" expected text, got number");
  // Null counts as missing: an error for a required field, an empty result for an optional one.
  EXPECT_EQ(readErrorOf([&] { readString(map, "n", "Folder"); }).problem(), "is missing");
  // The default stands in for an absent value only; text where a boolean belongs still fails.
  EXPECT_EQ(readErrorOf([&] { readBoolOr(map, "flag", "Folder", false); }).key(), "flag");
  EXPECT_EQ(readOptionalString(map, "n", "Folder"), std::nullopt);
  EXPECT_FALSE(readBoolOr(map, "absent", "Folder", false));
}

TEST(JsonFields, IntegersTakeAnyNumberCutTowardZero) {
  Json map{{"a", 2.7}, {"b", -2.7}, {"c", 5}, {"d", 1e300}, {"e", "5"}};
  EXPECT_EQ(readOptionalInt(map, "a", "R"), 2);
  EXPECT_EQ(readOptionalInt(map, "b", "R"), -2);
  EXPECT_EQ(readIntOr(map, "c", "R", 0), 5);
  EXPECT_EQ(readIntOr(map, "x", "R", 7), 7);
  // 1e300 has no 64-bit integer value, so it is an error rather than a clamped number.
  EXPECT_THROW(readOptionalInt(map, "d", "R"), RecordReadError);
  EXPECT_THROW(readOptionalInt(map, "e", "R"), RecordReadError);
  EXPECT_EQ(readOptionalDouble(map, "c", "R"), 5.0);
}

TEST(JsonFields, EnumsUseTheFallbackOrFail) {
  Json map{{"a", "GREEN"}, {"b", "PURPLE"}};
  EXPECT_EQ(readEnum(map, "a", "R", kColours, std::optional(Colour::unknown)), Colour::green);
  // The fallback covers text the table does not know. It does not cover an absent key, which still
  // fails for a required enum and gives nothing for an optional one.
  EXPECT_EQ(readEnum(map, "b", "R", kColours, std::optional(Colour::unknown)), Colour::unknown);
  EXPECT_THROW(readEnum(map, "b", "R", kColours, std::optional<Colour>()), RecordReadError);
  EXPECT_THROW(readEnum(map, "c", "R", kColours, std::optional(Colour::unknown)), RecordReadError);
  EXPECT_EQ(readOptionalEnum(map, "c", "R", kColours, std::optional(Colour::unknown)), std::nullopt);
  EXPECT_EQ(kColours.toWire(Colour::green), "GREEN");
}

TEST(JsonFields, MalformedListEntriesAreSkippedAndReported) {
  std::vector<std::pair<std::string, nlohmann::json>> reports;
  // The lambda holds a reference to the local reports vector, so it must be replaced before this
  // test returns.
  setRecordErrorReporter([&](std::exception_ptr, std::string context, nlohmann::json extra) {
    reports.emplace_back(std::move(context), std::move(extra));
  });
  // Entry 1 has a number as its name and entry 2 is not an object, so those two are reported and
  // "a" and "d" survive in order.
  Json list = Json::array({Json{{"name", "a"}}, Json{{"name", 1}}, Json("x"), Json{{"name", "d"}}});
  auto names = readListSkippingMalformed<std::string>(
      list, "Things", [](const Json& e) { return readString(requireObject(e, "Thing"), "name", "Thing"); });
  EXPECT_EQ(names, (std::vector<std::string>{"a", "d"}));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].first, "Things");
  // The index is the position in the source list, not among the entries kept.
  EXPECT_EQ(reports[0].second["index"], 1);
  EXPECT_EQ(reports[1].second["index"], 2);
  // Not a list at all: one report, nothing read. Null: nothing, silently.
  EXPECT_TRUE(readListSkippingMalformed<std::string>(Json("x"), "Things", [](const Json&) { return ""; }).empty());
  EXPECT_EQ(reports.size(), 3u);
  EXPECT_TRUE(readListSkippingMalformed<std::string>(Json(), "Things", [](const Json&) { return ""; }).empty());
  EXPECT_EQ(reports.size(), 3u);
  // A reporter that throws does not break the reader.
  setRecordErrorReporter([](std::exception_ptr, std::string, nlohmann::json) { throw std::runtime_error("x"); });
  // Reading a key from the number 1 fails, which sends the error to the throwing reporter;
  // reportRecordError swallows that second exception.
  EXPECT_NO_THROW(readListSkippingMalformed<std::string>(Json::array({Json(1)}), "T", [](const Json& e) {
    return readString(e, "k", "T");
  }));
  setRecordErrorReporter(nullptr);
}

TEST(OptionalChange, TellsAbsentFromUnchanged) {
  std::optional<std::string> current = "old";
  // A default-constructed change keeps the current value, while absentValue or an empty optional
  // clears it.
  EXPECT_EQ(OptionalChange<std::string>().applyTo(current), "old");
  EXPECT_EQ(OptionalChange<std::string>(absentValue).applyTo(current), std::nullopt);
  EXPECT_EQ(OptionalChange<std::string>("new").applyTo(current), "new");
  EXPECT_EQ(OptionalChange<std::string>(std::optional<std::string>()).applyTo(current), std::nullopt);
  // false is a real new value here and must not be taken for "no change".
  EXPECT_EQ(OptionalChange<bool>(false).applyTo(std::optional<bool>(true)), false);
}

TEST(SharedJson, ComparesMapsByEntriesAndNumbersByValue) {
  SharedJson a(Json::parse(R"({"x":1,"y":[1,2]})"));
  // Differs from a in key order and in writing 1 as 1.0, and neither matters. c reorders the
  // array, which does.
  SharedJson b(Json::parse(R"({"y":[1,2],"x":1.0})"));
  SharedJson c(Json::parse(R"({"y":[2,1],"x":1})"));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(JsonNumber(3), JsonNumber(3.0));
  // Equal numbers still remember their kind, so 3 is written as an integer and 3.0 as a real.
  EXPECT_TRUE(JsonNumber(3).toJson().is_number_integer());
  EXPECT_TRUE(JsonNumber(3.0).toJson().is_number_float());
}

}  // namespace
}  // namespace tess::app
