/*
 * Checks that MeetingBrief::fromMap keeps the usable parts of a stored brief and drops malformed
 * ones without throwing, and how a brief's document id is formed.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tess/app/features/calendar/meeting_brief.hpp"

namespace tess::app {
namespace {

using BriefJson = nlohmann::json;

TEST(MeetingBriefTest, ReadsNarrativeAndCitationsAndDropsWhatIsMalformed) {
  // Two of six citations survive. The first keeps its note although its title is a number, which
  // reads as empty; an empty noteId or url, an unknown kind and a bare string each cost the entry.
  auto brief = MeetingBrief::fromMap("u_e", BriefJson{{"narrative", {{"text", " Prepare the budget. "}}},
                                                      {"citations", BriefJson::array({
                                                                        BriefJson{{"kind", "note"}, {"noteId", "n1"}, {"title", 3}},
                                                                        BriefJson{{"kind", "note"}, {"noteId", ""}},
                                                                        BriefJson{{"kind", "web"}, {"url", ""}},
                                                                        BriefJson{{"kind", "web"}, {"url", "https://x"}, {"title", ""}},
                                                                        BriefJson{{"kind", "video"}, {"url", "https://y"}},
                                                                        "not a map",
                                                                    })}});
  ASSERT_TRUE(brief.narrative);
  // The text keeps its outer spaces; trimming matters only for deciding whether it is blank, as in
  // the "  \n" case below.
  EXPECT_EQ(brief.narrative->text, " Prepare the budget. ");
  EXPECT_EQ(brief.narrative->language, "en");
  ASSERT_EQ(brief.citations.size(), 2u);
  EXPECT_EQ(std::get<MeetingBriefNoteCitation>(brief.citations[0]), (MeetingBriefNoteCitation{"n1", "", ""}));
  // An empty web title becomes absent, whereas the note citation above holds an empty string.
  EXPECT_EQ(std::get<MeetingBriefWebCitation>(brief.citations[1]).title, std::nullopt);

  EXPECT_FALSE(MeetingBrief::fromMap("x", BriefJson{{"narrative", {{"text", "  \n"}, {"language", "de"}}}}).narrative);
  EXPECT_FALSE(MeetingBrief::fromMap("x", BriefJson{{"narrative", "text"}}).narrative);
  // The braces build a map here, not a list, so there are no citations to read.
  EXPECT_TRUE(MeetingBrief::fromMap("x", BriefJson{{"citations", {{"kind", "note"}}}}).citations.empty());
  EXPECT_EQ(MeetingBrief::fromMap("x", BriefJson{{"narrative", {{"text", "Hi"}, {"language", "fr"}}}}).narrative->language, "fr");
  EXPECT_EQ(meetingBriefDocumentId("u1", "ev"), "u1_ev");
}

}  // namespace
}  // namespace tess::app
