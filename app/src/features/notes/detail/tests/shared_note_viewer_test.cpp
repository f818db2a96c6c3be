#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tess/app/core/network/firebase_function_response.hpp"
#include "tess/app/features/notes/detail/shared_note_viewer_logic.hpp"

namespace tess::app {
namespace {

using OrderedJson = nlohmann::ordered_json;
using Tab = SharedViewerTab;

SharedNotePreview previewOf(OrderedJson outputs, OrderedJson input = OrderedJson()) {
  OrderedJson j{{"id", "n1"}, {"title", "T"}, {"outputs", std::move(outputs)}};
  if (!input.is_null()) j["input"] = std::move(input);
  return SharedNotePreview::fromJson(j);
}

OrderedJson seg(OrderedJson text, OrderedJson start) {
  OrderedJson s{{"text", std::move(text)}};
  if (!start.is_null()) s["start"] = std::move(start);
  return s;
}

TEST(SharedNoteViewer, ContentReadsThePayloadFromDataOrTheOutputItself) {
  auto c = sharedPreviewContent(previewOf({{"summary", {{"data", {{"summary", "# S"}}}}},
                                           {"transcript", {{"segments", OrderedJson::array({seg("a", 1)})}}}},
                                          {{"url", "https://a/x.m4a"}}));
  EXPECT_EQ(c.summary, "# S");
  EXPECT_EQ(c.segments.size(), 1u);
  EXPECT_EQ(c.audioUrl, "https://a/x.m4a");

  // "data" that is not a map leaves the output map itself as the payload; an empty url is no audio.
  c = sharedPreviewContent(previewOf({{"summary", {{"data", "x"}, {"summary", "plain"}}}}, {{"url", ""}}));
  EXPECT_EQ(c.summary, "plain");
  EXPECT_FALSE(c.hasTranscript());
  EXPECT_FALSE(c.audioUrl);
}

TEST(SharedNoteViewer, TabsFollowWhatThePreviewHolds) {
  const OrderedJson summary{{"summary", "s"}};
  const OrderedJson transcript{{"segments", OrderedJson::array({seg("a", 0)})}};
  struct Case {
    const char* name;
    OrderedJson outputs;
    std::vector<Tab> tabs;
  } cases[] = {
      {"both", {{"summary", summary}, {"transcript", transcript}}, {Tab::summary, Tab::transcript}},
      {"summary only", {{"summary", summary}}, {Tab::summary}},
      {"transcript only", {{"transcript", transcript}}, {Tab::transcript}},
      {"empty summary and empty segments", {{"summary", {{"summary", ""}}}, {"transcript", {{"segments", OrderedJson::array()}}}}, {Tab::summary}},
      {"neither", OrderedJson::object(), {Tab::summary}},
  };
  for (const auto& c : cases) EXPECT_EQ(sharedViewerTabs(sharedPreviewContent(previewOf(c.outputs))), c.tabs) << c.name;
}

TEST(SharedNoteViewer, TranscriptLabelsMarkEachNewTenSecondStretch) {
  using L = SharedTranscriptLine;
  // 3 s, 8 s and 12 s: labels before the first and the third only.
  EXPECT_EQ(sharedTranscriptLines({seg("one", 3), seg("two", 8), seg("three", 12)}),
            (std::vector<L>{{"0:03", "one"}, {std::nullopt, "two"}, {"0:12", "three"}}));
  // A single entry has no label, even after skipped entries.
  EXPECT_EQ(sharedTranscriptLines({seg("  ", 0), seg(" only ", 42), OrderedJson("not a map")}), (std::vector<L>{{std::nullopt, "only"}}));
  // Blank and missing texts are skipped without touching the buckets; a missing start is 0; starts
  // round to the nearest second; minutes do not wrap at an hour.
  EXPECT_EQ(sharedTranscriptLines({seg("a", OrderedJson()), seg("\n\t", 15), seg(OrderedJson(), 25), OrderedJson::array(), seg("b", 9.6),
                                   seg("c", 4503.4)}),
            (std::vector<L>{{"0:00", "a"}, {"0:10", "b"}, {"75:03", "c"}}));
}

TEST(SharedNoteViewer, SharedVideoLabelsCountEverySegmentShownOrNot) {
  using L = SharedTranscriptLine;
  struct Case {
    const char* name;
    std::vector<OrderedJson> segments;
    std::vector<L> lines;
  };
  const std::vector<Case> cases{
      {"windows of rounded starts", {seg("a", 0), seg("b", 4.6), seg("c", 9.4), seg("d", 12)}, {{"0:00", "a"}, {std::nullopt, "b"}, {std::nullopt, "c"}, {"0:12", "d"}}},
      {"a single segment", {seg("only", 42)}, {{std::nullopt, "only"}}},
      // The empty first segment still makes a list of two: the second is labelled against it.
      {"an empty segment counts", {seg("", 3), seg("b", 25)}, {{"0:25", "b"}}},
      // The skipped segment at 25 s is the one compared: 27 s is in its window.
      {"compared with the skipped neighbour", {seg("a", 1), seg("", 25), seg("c", 27)}, {{"0:01", "a"}, {std::nullopt, "c"}}},
      {"spaces are an empty line", {seg("a", 0), seg("  ", 31)}, {{"0:00", "a"}, {"0:31", ""}}},
      {"absent start is 0", {seg("a", OrderedJson()), seg("b", 125)}, {{"0:00", "a"}, {"2:05", "b"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(importTubeTranscriptLines(c.segments), c.lines) << c.name;
}

TEST(SharedNoteViewer, RequestOnFileTurnsOnlyAnIdleButtonToRequested) {
  using S = AccessRequestState;
  EXPECT_EQ(effectiveAccessRequestState(S::idle, false), S::idle);
  EXPECT_EQ(effectiveAccessRequestState(S::idle, true), S::requested);
  EXPECT_EQ(effectiveAccessRequestState(S::requesting, true), S::requesting);
  EXPECT_EQ(effectiveAccessRequestState(S::requested, false), S::requested);
}

TEST(SharedNoteViewer, DateLabelFollowsThePatternOnlyForParsableDates) {
  EXPECT_EQ(sharedPreviewDateLabel(std::nullopt, "dd/MM/yyyy"), std::nullopt);
  EXPECT_EQ(sharedPreviewDateLabel("yesterday", "dd/MM/yyyy"), std::nullopt);
  auto label = sharedPreviewDateLabel("2024-03-05T12:00:00Z", "MM.dd.yyyy");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->substr(0, 2), "03");
  EXPECT_EQ(label->substr(6), "2024");
  EXPECT_EQ(sharedPreviewDateLabel("2024-03-05T12:00:00Z", "yy-MM")->substr(0, 5), "24-03");
}

}  // namespace
}  // namespace tess::app
