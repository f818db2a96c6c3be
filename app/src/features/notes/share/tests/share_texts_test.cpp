// The shared texts: times, speaker lines, the text of each kind and Markdown made plain.
#include "tess/app/features/notes/share/share_texts.hpp"

#include <gtest/gtest.h>

#include "share_test_support.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"

namespace tess::app {
namespace {

using namespace share_testing;

// Seconds are floored, never rounded, so 65.7 gives "1:05" and 59.999 stays at "0:59". Minutes are
// not folded into hours: 3725 s is 62 * 60 + 5 and reads "62:05".
TEST(ShareTextsTest, TimesHaveNoHourPartAndFloorTheSeconds) {
  const std::pair<double, const char*> cases[] = {{0, "0:00"}, {9, "0:09"}, {65.7, "1:05"}, {3725, "62:05"}, {59.999, "0:59"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(formatShareTime(seconds), text) << seconds;
}

// The shown number is the one in the speaker id plus one, so "SPEAKER_00" is "Speaker 1". The
// first flag drops the name and its colon, the second drops the time range; the end of 5.5 s is
// floored to "0:05".
TEST(ShareTextsTest, SpeakerLinesFollowNamesAndHiddenParts) {
  const auto& l = *english();
  const DiarizationSegment first{"SPEAKER_00", std::nullopt, "Hi", 0, 5.5};
  EXPECT_EQ(formatDiarizationLine(l, first, false, false), "Speaker 1: Hi (0:00 - 0:05)");
  EXPECT_EQ(formatDiarizationLine(l, first, true, false), "Hi (0:00 - 0:05)");
  EXPECT_EQ(formatDiarizationLine(l, first, true, true), "Hi");
  // A custom name is trimmed before use, and one of spaces alone counts as none, which brings back
  // the numbered label (3 + 1 = 4). An id without a readable number is shown as it stands.
  EXPECT_EQ(formatSpeakerName(l, "SPEAKER_3", std::string("  Ann  ")), "Ann");
  EXPECT_EQ(formatSpeakerName(l, "SPEAKER_3", std::string("   ")), "Speaker 4");
  EXPECT_EQ(formatSpeakerName(l, "SPEAKER_X", std::nullopt), "SPEAKER_X");
  EXPECT_EQ(formatSpeakerName(l, "guest", std::nullopt), "guest");
}

TEST(ShareTextsTest, TextOfEachKind) {
  const auto& l = *english();
  Note note = sharedNote();
  note.outputs.set(NoteOutputType::todolist,
                   done(Json{{"todo_items", Json::array({Json{{"id", "1"}, {"task", "Buy milk"}, {"completed", true}},
                                                    Json{{"id", "2"}, {"task", "Call Bob"}, {"completed", false}}})}}));
  note.outputs.set(NoteOutputType::email, done(Json{{"subject", "S"}, {"body", "Dear team"}, {"recipients", Json::array()}}));
  // The note is captured by reference, so an output replaced further down is seen by the next
  // call.
  auto text = [&](NoteOutputType kind, ShareTextOptions o = {}) { return shareTextOf(note.outputFor(kind), kind, l, o); };
  // The summary keeps its Markdown marks here; making it plain is a separate step.
  EXPECT_EQ(text(NoteOutputType::summary), "# Plan\n\nShip **soon** & [review](x.html)");
  EXPECT_EQ(text(NoteOutputType::transcript), "[1:05] Hello\n\n[62:05] Bye");
  EXPECT_EQ(text(NoteOutputType::transcript, {.hideTimestamps = true}), "Hello\n\nBye");
  // A translation on screen replaces the segments, with its own times.
  ShareTextOptions translated;
  translated.transcriptSegments = std::vector<TranscriptionSegment>{{9, 10, "Hallo"}};
  EXPECT_EQ(text(NoteOutputType::transcript, translated), "[0:09] Hallo");
  EXPECT_EQ(text(NoteOutputType::todolist), "\xE2\x9C\x93 Buy milk\n\xE2\x97\x8B Call Bob");
  EXPECT_EQ(text(NoteOutputType::email), "Dear team");
  // Kinds without a shareable text give nullopt. That differs from the transcript below, which
  // exists but has no segments and gives an empty string.
  EXPECT_EQ(text(NoteOutputType::keynotes), std::nullopt);
  EXPECT_EQ(text(NoteOutputType::quiz), std::nullopt);
  note.outputs.set(NoteOutputType::transcript, done(Json{{"segments", Json::array()}}));
  EXPECT_EQ(text(NoteOutputType::transcript), "");
  EXPECT_EQ(shareLanguageCodeOf(note.outputFor(NoteOutputType::summary), NoteOutputType::summary), "de");
  // The email set above carries no language, so there is no code to report.
  EXPECT_EQ(shareLanguageCodeOf(note.outputFor(NoteOutputType::email), NoteOutputType::email), std::nullopt);
}

TEST(ShareTextsTest, MarkdownBecomesPlainText) {
  // The blank line between blocks becomes a single line break, a link keeps its label and loses
  // its target, and the result ends with a line break.
  EXPECT_EQ(markdownToPlainText("# Title\n\nSome **bold** text and a [link](page.html)"), "Title\nSome bold text and a link\n");
  // Named and numeric character references are both resolved: hexadecimal 41 is 65, the letter A.
  EXPECT_EQ(markdownToPlainText("A &amp; B &lt;3 &#x41;"), "A & B <3 A\n");
  // Raw HTML in a note never comes through as markup.
  EXPECT_EQ(markdownToPlainText("<script>alert(1)</script>\n\nok"), "\nok\n");
}

// A round trip: the text is escaped as Markdown and read back, so list numbers, "#", "*", a
// leading indent or a final backslash must come out as typed characters. Blank lines are not kept,
// as the last case shows.
TEST(ShareTextsTest, PlainTextSurvivesAMarkdownReader) {
  const std::pair<std::string, std::string> cases[] = {
      {"1. first\n- second\n# not a heading", "1. first\n- second\n# not a heading\n"},
      {"*aside* _x_ [a](b) <b>c</b> ~~d~~ | e |", "*aside* _x_ [a](b) <b>c</b> ~~d~~ | e |\n"},
      {"    indented\\", "    indented\\\n"},
      {"[1:05] Hello\n\n[62:05] Bye", "[1:05] Hello\n[62:05] Bye\n"},
  };
  for (const auto& [text, read] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(markdownToPlainText(plainTextAsMarkdown(text)), read);
  }
}

}  // namespace
}  // namespace tess::app
