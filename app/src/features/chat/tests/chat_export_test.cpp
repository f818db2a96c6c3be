// The conversation as text to share.
#include <gtest/gtest.h>

#include "tess/app/features/chat/chat_citations.hpp"
#include "tess/app/features/chat/chat_export.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/l10n/app_localizations.hpp"

namespace tess::app {
namespace {

// The same two messages go through each form. The answer has blanks on both sides to show which of
// them survive.
TEST(ChatExportTest, TheThreeFormsAndTheFileName) {
  const DateTime at = parseIso8601("2026-03-05T14:07:00");
  const std::vector<CrossNoteChatMessageView> messages{{"user", "What was decided?", at, false, {}},
                                                       {"assistant", "  **The budget.**  ", at, false, {}}};
  // Only the blanks at the end of the text go; those before the answer stay, and so do its
  // Markdown marks.
  EXPECT_EQ(exportChatAsPlainText(messages, std::string("Standup"), at),
            "Chat: Standup\nExported: Mar 5, 2026 2:07 PM\n" + std::string(40, '=') +
                "\n\n[You]:\nWhat was decided?\n\n[AI]:\n  **The budget.**");
  // Without a title the heading falls back to "Chat Export", and the date is long and has no time.
  EXPECT_EQ(exportChatAsMarkdown(messages, std::nullopt, at),
            "# Chat Export\n\n*Exported on March 5, 2026*\n\n---\n\n### **You**\n\nWhat was decided?\n\n### **AI**\n\n"
            "  **The budget.**");
  // Only this fragment is checked: the PDF form's role headings lack the bold marks of the
  // Markdown form.
  EXPECT_NE(exportChatForPdf(messages, std::string("S"), at).find("### You\n\nWhat was decided?"), std::string::npos);
  // Without messages there is no header either, just empty text.
  EXPECT_EQ(exportChatAsPlainText({}, std::string("x"), at), "");
  // Blank, colon and slash each become an underscore, so the colon and blank after "sync" give
  // two. The number is appended to the name.
  EXPECT_EQ(chatExportFileName(std::string("Team sync: Q3/Q4"), 17), "chat_Team_sync__Q3_Q4_17.pdf");
  EXPECT_EQ(chatExportFileName(std::nullopt, 5), "chat_export_5.pdf");
  EXPECT_EQ(chatExportFormatName(ChatExportFormat::plainText), std::string("plainText"));
}

// The history's and the peek's dates follow the interface locale's own order of the fields.
TEST(ChatExportTest, DatesFollowTheInterfaceLocalesOrder) {
  // The default locale is shared by the whole process, so it is saved here and put back at the end
  // for the tests that follow.
  const std::string before = defaultDateLocale();
  const DateTime at = parseIso8601("2025-03-03T14:05:00");
  struct Case {
    const char* locale;
    const char* skeleton;
    const char* text;
  };
  // The German month is spelled in UTF-8 bytes. The escape ends at the "r" because that is no
  // hexadecimal digit; a letter from a to f there would be read as part of it.
  for (const Case& c : {Case{"en", "yMMMd", "Mar 3, 2025"}, Case{"en", "yMMMMd", "March 3, 2025"},
                        Case{"de", "yMMMMd", "3. M\xC3\xA4rz 2025"}, Case{"fr", "yMMMMd", "3 mars 2025"}}) {
    setDefaultDateLocale(c.locale);
    // The skeleton names only the fields; their order and punctuation come from the locale, as in
    // "March 3, 2025" against "3 mars 2025".
    EXPECT_EQ(chatLocaleDateText(at, c.skeleton), c.text) << c.locale << " " << c.skeleton;
  }
  setDefaultDateLocale(before);
}

TEST(ChatExportTest, AnAnswerAppendedToTheSummary) {
  // Trailing blanks and line breaks of the summary are cut first, so exactly one empty line
  // separates it from the trimmed answer.
  EXPECT_EQ(summaryWithAnswer("# Summary\n- one  \n\n", "  two  "), "# Summary\n- one\n\ntwo");
  // A summary of nothing but white space counts as empty, and the answer then stands alone without
  // a leading gap.
  EXPECT_EQ(summaryWithAnswer("  \n", " two "), "two");
}

// The input type decides the prompts and their order; the first one is what tells the kinds apart
// here.
TEST(ChatExportTest, NotePromptsFollowTheNotesKind) {
  auto l = lookupAppLocalizations(LocaleTag("en"));
  const auto audio = orderedNoteChatSuggestions(*l, std::string("audio_recording"));
  // An assertion that stops the test, because the lines below index up to 8.
  ASSERT_EQ(audio.size(), 9u);
  EXPECT_EQ(audio[0], "Quiz me on this content.");
  EXPECT_EQ(audio[8], "Are there any deadlines mentioned?");
  EXPECT_EQ(orderedNoteChatSuggestions(*l, std::string("meeting_recording"))[0], l->chat_suggestion_v2_todoList());
  // Both kinds of video link share one list.
  EXPECT_EQ(orderedNoteChatSuggestions(*l, std::string("video_link")), orderedNoteChatSuggestions(*l, std::string("youtube_video_link")));
  // A note without a type gets the prompts of a typed note.
  EXPECT_EQ(orderedNoteChatSuggestions(*l, std::nullopt), orderedNoteChatSuggestions(*l, std::string("text")));
  EXPECT_EQ(orderedNoteChatSuggestions(*l, std::nullopt)[0], "Generate concise key points from this note");
}

TEST(ChatExportTest, AnAnswerReplacesOnlyACompletedTranscriptThatNoSpeakerViewOutgrows) {
  using OJson = nlohmann::ordered_json;
  // Builds a note whose transcript state and speaker segments vary. No speakers leaves the
  // DIARIZATION output out, while an empty list keeps it as completed but without segments.
  auto note = [](std::string inputType, std::string transcriptState, std::optional<OJson> speakers) {
    OJson outputs{{"TRANSCRIPT", {{"state", transcriptState}, {"data", {{"segments", OJson::array()}}}}}};
    if (speakers) outputs["DIARIZATION"] = {{"state", "COMPLETED"}, {"data", {{"segments", *speakers}}}};
    OJson input{{"type", inputType}};
    if (inputType == "text") input["content"] = "Typed.";
    if (inputType == "audio_recording") {
      // Only the recording gets file paths, which give it the audio source that the last case
      // lacks.
      input["local_path"] = "/docs/a.m4a";
      input["external_path"] = "https://cdn/a.m4a";
    }
    return Note::fromMap(OJson{{"id", "n1"}, {"user_id", "u1"}, {"state", "COMPLETED"}, {"input", input}, {"outputs", outputs}});
  };
  const OJson oneSegment = OJson::array({{{"speaker", "SPEAKER_0"}, {"start", 0}, {"end", 2}, {"text", "Hi"}}});
  // The flag stands for the speaker view being switched on, and allowed is the expected answer.
  struct Case {
    Note note;
    bool flag;
    bool allowed;
  };
  // A transcript still in progress is refused. With a completed one, only the flag, an audio
  // source and at least one speaker segment together refuse: turning the flag off or emptying the
  // list allows it again.
  const std::vector<Case> cases{
      {note("audio_recording", "COMPLETED", std::nullopt), true, true},
      {note("audio_recording", "PROCESSING", std::nullopt), false, false},
      {note("audio_recording", "COMPLETED", oneSegment), true, false},
      {note("audio_recording", "COMPLETED", oneSegment), false, true},
      {note("audio_recording", "COMPLETED", OJson::array()), true, true},
      {note("text", "COMPLETED", oneSegment), true, true},  // no audio source: no speaker view
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Adds the case's index to a failure message, since the notes themselves would not tell the
    // cases apart.
    SCOPED_TRACE(i);
    EXPECT_EQ(noteChatCanReplaceTranscript(&cases[i].note, cases[i].flag), cases[i].allowed);
  }
  // No note means nothing to replace, even with the flag off.
  EXPECT_FALSE(noteChatCanReplaceTranscript(nullptr, false));
}

TEST(ChatExportTest, ACitedChunkIsQuotedFromTheTranscriptWithItsSpeaker) {
  using OJson = nlohmann::ordered_json;
  // The transcript cuts at 48 s; the speaker view's segment runs from 45 s over the same words.
  const OJson transcript{{"language", "en"},
                         {"segments", {{{"start", 40}, {"end", 48}, {"text", "Opening words."}},
                                       {{"start", 48}, {"end", 52}, {"text", "The budget moves to May."}}}}};
  // The words are split differently here: "words." belongs to the second speaker's segment, so a
  // quote taken from this view would start too early for the cited chunk.
  const OJson speakers{{"language", "en"},
                       {"segments", {{{"speaker", "SPEAKER_0"}, {"start", 40}, {"end", 45}, {"text", "Opening"}},
                                     {{"speaker", "SPEAKER_1"}, {"speakerName", "Ana"}, {"start", 45}, {"end", 55},
                                      {"text", "words. The budget moves to May."}}}}};
  OJson input{{"type", "audio_recording"}, {"local_path", "/docs/a.m4a"}, {"external_path", "https://cdn/a.m4a"}};
  const Note note = Note::fromMap(OJson{{"id", "n1"}, {"user_id", "u1"}, {"state", "COMPLETED"}, {"input", input},
                                        {"outputs", {{"TRANSCRIPT", {{"state", "COMPLETED"}, {"data", transcript}}},
                                                     {"DIARIZATION", {{"state", "COMPLETED"}, {"data", speakers}}}}}});
  // The last argument marks the moment as the start of a chunk. Second 48 ends one transcript
  // segment and starts the next; the later one is quoted. The speaker comes from the segment from
  // 45 to 55, which covers that second.
  const auto cited = resolveQuoteForNote(note, true, 48, true);
  // Stops the test on an empty result before it is dereferenced.
  ASSERT_TRUE(cited);
  EXPECT_EQ(cited->text, "The budget moves to May.");
  EXPECT_EQ(cited->startSec, 48);
  EXPECT_EQ(cited->speaker, std::optional<std::string>("SPEAKER_1"));
  EXPECT_EQ(cited->speakerName, std::optional<std::string>("Ana"));
  // Without a chunk the moment is quoted from the speaker view, from its segment's start.
  const auto moment = resolveQuoteForNote(note, true, 48);
  ASSERT_TRUE(moment);
  // 48 lies within the speaker segment from 45 to 55, so the quote starts at 45, not at the moment
  // asked for.
  EXPECT_EQ(moment->startSec, 45);
  // The flag off: the transcript's segment, without a speaker.
  const auto plain = resolveQuoteForNote(note, false, 48, true);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->startSec, 48);
  EXPECT_EQ(plain->speaker, std::nullopt);
}

TEST(ChatExportTest, ACitedMomentIsQuotedFromTheSpeakersOnlyWhenTheirViewIsOnAndComplete) {
  using OJson = nlohmann::ordered_json;
  // Only the state of the speaker output varies. Its segments are present either way, so a plain
  // quote for "PROCESSING" is due to the state and not to missing data.
  auto note = [](std::string speakersState) {
    OJson outputs{{"TRANSCRIPT",
                   {{"state", "COMPLETED"},
                    {"data", {{"language", "en"}, {"segments", {{{"start", 0}, {"end", 5}, {"text", "Plain words."}}}}}}}},
                  {"DIARIZATION",
                   {{"state", speakersState},
                    {"data",
                     {{"language", "en"},
                      {"segments", {{{"speaker", "SPEAKER_1"}, {"speakerName", "Ana"}, {"start", 0}, {"end", 5}, {"text", "Ana's words."}}}}}}}}};
    OJson input{{"type", "audio_recording"}, {"local_path", "/docs/a.m4a"}, {"external_path", "https://cdn/a.m4a"}};
    return Note::fromMap(OJson{{"id", "n1"}, {"user_id", "u1"}, {"state", "COMPLETED"}, {"input", input}, {"outputs", outputs}});
  };
  // Second 2 lies in the single segment from 0 to 5 of both outputs, so the text alone shows which
  // one was quoted.
  auto spoken = resolveQuoteForNote(note("COMPLETED"), true, 2);
  ASSERT_TRUE(spoken);
  EXPECT_EQ(spoken->text, "Ana's words.");
  EXPECT_EQ(spoken->speakerName, std::optional<std::string>("Ana"));
  // The flag off, or the speakers still processing: the plain transcript, without a speaker.
  for (auto quote : {resolveQuoteForNote(note("COMPLETED"), false, 2), resolveQuoteForNote(note("PROCESSING"), true, 2)}) {
    ASSERT_TRUE(quote);
    EXPECT_EQ(quote->text, "Plain words.");
    EXPECT_EQ(quote->speaker, std::nullopt);
  }
}

}  // namespace
}  // namespace tess::app
