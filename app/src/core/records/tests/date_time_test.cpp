/*
 * Checks how dates are read from stored JSON and written back as ISO text. The fixture pins the
 * local zone to UTC+2 and the clock to a fixed second, so expected values do not depend on the
 * machine. Table-driven cases cover accepted forms, rejected input and round trips, and a last
 * test outside the fixture uses the process's own zone.
 */
#include "tess/app/core/records/date_time.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/records/record_errors.hpp"

namespace tess::app {
namespace {

using Json = nlohmann::ordered_json;

class DateTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setLocalTimeZone(fixedOffsetTimeZone(2 * 3600));  // local = UTC+2
    setRecordClock([] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); });
  }
  void TearDown() override {
    // Both settings outlive a single test, so they are reset here; the test outside the fixture
    // relies on the pinned zone being gone.
    setLocalTimeZone(nullptr);
    setRecordClock(nullptr);
  }
};

struct StoredCase {
  const char* name;
  Json stored;
  std::int64_t micros;
  bool isUtc;
};

TEST_F(DateTimeTest, ReadsEveryStoredForm) {
  // Seconds plus nanoseconds are rounded to whole milliseconds: 90 s and 2'500'000 ns is 2.5 ms
  // over, which becomes 3 ms, hence 90'003'000. A null "_seconds" gives way to "seconds", but a
  // non-numeric "_nanoseconds" counts as 0 even when "nanoseconds" is usable. Date-only text means
  // local midnight, which at UTC+2 is 22:00 UTC on the day before. Text with a zone or offset
  // yields a UTC value; bare text and numbers yield a local one.
  const StoredCase cases[] = {
      {"integer is microseconds", Json(90), 90, false},
      {"negative microseconds", Json(-1'500'000), -1'500'000, false},
      {"_seconds and fractional _nanoseconds round half up", Json{{"_seconds", 90}, {"_nanoseconds", 2'500'000.0}},
       90'003'000, false},
      {"seconds and nanoseconds keys", Json{{"seconds", 90}, {"nanoseconds", 2'500'000}}, 90'003'000, false},
      {"below half rounds down", Json{{"_seconds", 90}, {"_nanoseconds", 2'499'999}}, 90'002'000, false},
      {"negative half rounds away from zero", Json{{"_seconds", -1}, {"_nanoseconds", -500'000}}, -1'001'000,
       false},
      {"missing nanoseconds count 0", Json{{"_seconds", 5}}, 5'000'000, false},
      {"non-numeric _nanoseconds count 0", Json{{"_seconds", 5}, {"_nanoseconds", "x"}, {"nanoseconds", 7'000'000}},
       5'000'000, false},
      {"null _seconds falls back to seconds", Json{{"_seconds", nullptr}, {"seconds", 1}}, 1'000'000, false},
      {"fractional seconds", Json{{"_seconds", 1.5}}, 1'500'000, false},
      {"UTC text", Json("2024-03-01T10:20:30.123Z"), 1709288430123000, true},
      {"UTC text with microseconds", Json("2024-03-01T10:20:30.123456Z"), 1709288430123456, true},
      {"offset text", Json("2024-03-01T12:20:30+02:00"), 1709288430000000, true},
      {"local text in the local zone", Json("2024-03-01T12:20:30.123"), 1709288430123000, false},
      {"date only, local midnight", Json("2024-03-01"), 1709244000000000, false},
      {"seven fraction digits are cut", Json("2024-03-01T10:20:30.1234567Z"), 1709288430123456, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DateTime d = parseDateFromJson(c.stored);
    EXPECT_EQ(d.microsecondsSinceEpoch, c.micros);
    EXPECT_EQ(d.isUtc, c.isUtc);
    // The nullable reader must agree with the plain one whenever a value is present.
    EXPECT_EQ(parseNullableDateFromJson(c.stored), d);
  }
}

TEST_F(DateTimeTest, MissingGivesNowOrNone) {
  // Null reads as the pinned clock's time, 1'700'000'000 s in microseconds, marked local.
  EXPECT_EQ(parseDateFromJson(Json()), (DateTime{1'700'000'000'000'000, false}));
  EXPECT_EQ(parseNullableDateFromJson(Json()), std::nullopt);
  Json map{{"other", 1}};
  // An absent key behaves like null: the plain field reader gives the current time, the nullable
  // one gives nothing.
  EXPECT_EQ(readDateField(map, "created_at", "Note").microsecondsSinceEpoch, 1'700'000'000'000'000);
  EXPECT_EQ(readNullableDateField(map, "created_at", "Note"), std::nullopt);
}

TEST_F(DateTimeTest, RejectsWhatIsNoDate) {
  // Well-formed text with an impossible day or hour is refused rather than rolled over, and so is
  // a bare fractional number, although fractions are accepted inside "_seconds".
  const Json bad[] = {Json("yesterday"), Json("2024-02-30"), Json("2024-03-01T25:00:00"), Json("2024-03-01T"),
                      Json(true),        Json(1.5),          Json{{"_seconds", "90"}},   Json::array(),
                      Json("")};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.dump());
    EXPECT_THROW(parseDateFromJson(b), std::exception);
  }
  // Beyond the representable range.
  EXPECT_THROW(parseDateFromJson(Json{{"_seconds", 9'000'000'000'000}}), std::out_of_range);
  // The accepted range is narrower than 64 bits: 9'000'000'000'000 s is 9e18 microseconds, which
  // still fits an int64 yet is refused above.
  EXPECT_THROW(parseDateFromJson(Json(std::numeric_limits<std::int64_t>::max())), std::out_of_range);
  // A field reader names the key.
  try {
    readDateField(Json{{"created_at", "nope"}}, "created_at", "Note");
    FAIL();
  } catch (const RecordReadError& e) {
    EXPECT_EQ(e.key(), "created_at");
    EXPECT_EQ(e.className(), "Note");
  }
}

TEST_F(DateTimeTest, WritesIsoTextAndReadsItBack) {
  struct Case {
    DateTime value;
    const char* text;
  };
  // The fraction has three digits, or six when microseconds are left over. Only UTC values end in
  // Z, so the local 10:20:30 UTC instant is written as 12:20:30 with no suffix. Values before the
  // epoch borrow from the previous second: -1'000 microseconds is 23:59:59.999.
  const Case cases[] = {
      {{1709288430123000, true}, "2024-03-01T10:20:30.123Z"},
      {{1709288430123456, true}, "2024-03-01T10:20:30.123456Z"},
      {{1709288430000000, false}, "2024-03-01T12:20:30.000"},  // local, UTC+2, no zone
      {{-1'000, true}, "1969-12-31T23:59:59.999Z"},
      {{0, true}, "1970-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dateTimeToJson(c.value), c.text);
    EXPECT_EQ(parseDateFromJson(Json(c.text)), c.value);
  }
  // Years beyond four digits take a sign and six digits.
  EXPECT_EQ(DateTime::fromMillisecondsSinceEpoch(300'000'000'000'000, true).toIso8601String(),
            "+011476-08-15T05:20:00.000Z");
}

// Uses TEST rather than TEST_F, so neither the fixed zone nor the fixed clock is set up. Writing
// and reading must apply the same offset for this instant, whatever it is.
TEST(DateTimeSystemZone, LocalTextRoundTripsThroughTheProcessZone) {
  DateTime d{1709288430123000, false};
  EXPECT_EQ(parseIso8601(d.toIso8601String()), d);
}

}  // namespace
}  // namespace tess::app
