// The tools sheet's choice and order of tiles, and the trailing part of a tile.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tess/app/core/flags/variants.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/features/tools/note_tools.hpp"

namespace tess::app {
namespace {

using LayoutJson = nlohmann::ordered_json;
using I = NoteToolItem;
using V = NoteToolsOrderVariant;

// A finished output without data. The state alone is enough for the layout to treat a tool as
// created.
LayoutJson done() { return LayoutJson{{"state", "COMPLETED"}}; }

// Builds a note that is complete for its input type, each type filling just the fields it needs.
// The defaults give a recording with a finished summary, and sample changes both the id and the
// is_sample_note mark so that the two agree.
Note toolsNote(std::string inputType = "audio_recording", LayoutJson outputs = LayoutJson{{"SUMMARY", done()}}, bool sample = false) {
  LayoutJson input{{"type", inputType}};
  if (inputType == "audio_recording") {
    input["local_path"] = "a.m4a";
    input["external_path"] = "https://files.example/a.wav";
  }
  if (inputType == "text") input["content"] = "We plan.";
  if (inputType == "video_link") {
    input["source_url"] = "https://video.example/v/1";
    input["source_platform"] = "tiktok";
  }
  if (inputType == "podcast_episode") {
    input["external_path"] = "https://files.example/e.mp3";
    input["title"] = "Episode";
  }
  return Note::fromJson(LayoutJson{{"id", sample ? "sample_note_id_1" : "n1"},
                             {"user_id", "u1"},
                             {"state", "COMPLETED"},
                             {"is_sample_note", sample},
                             {"input", input},
                             {"outputs", outputs}});
}

// Reduces a layout to its order of tiles. The created marks and the templates position are
// dropped, so tests check those separately.
std::vector<I> items(const NoteToolsLayout& layout) {
  std::vector<I> out;
  for (const auto& e : layout.tools) out.push_back(e.item);
  return out;
}

TEST(NoteToolsLayoutTest, DefaultsOfferTranslateTemplatesQuizAndFlashcards) {
  const NoteToolsLayout layout = noteToolsLayout(toolsNote(), V::legacy, {});
  EXPECT_EQ(items(layout), (std::vector<I>{I::translate, I::quiz, I::flashcards}));
  ASSERT_TRUE(layout.templatesAt);
  // The value is a place in the tools list: translate is at 0, so the templates tile goes in at 1.
  EXPECT_EQ(*layout.templatesAt, 1u);  // right after translate
}

TEST(NoteToolsLayoutTest, SampleNoteKeepsTheLegacyOrderAndHasNoTemplatesTile) {
  // These flags add five optional tools at once. The contextual variant is passed on purpose: a
  // text note of the user's own would start with keynotes under it, while the sample starts with
  // email.
  NoteToolsFlags all{.email = true, .keynotes = true, .todolist = true, .summaryPodcast = true, .readAloud = true};
  const NoteToolsLayout layout = noteToolsLayout(toolsNote("text", LayoutJson{{"SUMMARY", done()}}, true), V::contextualV1, all);
  EXPECT_EQ(items(layout), (std::vector<I>{I::email, I::keynotes, I::todolist, I::translate, I::quiz, I::flashcards,
                                           I::summaryPodcast, I::readAloud}));
  EXPECT_FALSE(layout.templatesAt);
}

TEST(NoteToolsLayoutTest, CreatedToolsLeadAndTemplatesFollowTranslate) {
  // The podcast list names quiz last; a finished quiz and finished flashcards still lead, in
  // the list's relative order, and the templates tile stays right behind translate.
  LayoutJson outputs{{"SUMMARY", done()}, {"QUIZ", done()}, {"FLASHCARDS", done()}};
  const NoteToolsLayout layout = noteToolsLayout(toolsNote("podcast_episode", outputs), V::contextualV1, {});
  EXPECT_EQ(items(layout), (std::vector<I>{I::flashcards, I::quiz, I::translate}));
  EXPECT_EQ(layout.tools[0].isCreated, true);
  // Translate sits at index 2, so the templates tile belongs at 3, which is also the size of the
  // list. Code that uses this value must treat it as an insert position, since no tool exists at
  // that index.
  EXPECT_EQ(*layout.templatesAt, 3u);
}

TEST(NoteToolsLayoutTest, OrderVariants) {
  NoteToolsFlags flags{.email = true, .keynotes = true, .todolist = true};
  // An input type without a list of its own takes the global list.
  EXPECT_EQ(items(noteToolsLayout(toolsNote("video_link"), V::contextualV1, flags)),
            (std::vector<I>{I::keynotes, I::email, I::todolist, I::translate, I::quiz, I::flashcards}));
  // Both variants agree for a video link because the contextual one falls back to the global list.
  EXPECT_EQ(items(noteToolsLayout(toolsNote("video_link"), V::globalSorted, flags)),
            items(noteToolsLayout(toolsNote("video_link"), V::contextualV1, flags)));
  // Text has its own list, which moves quiz and flashcards up to second and third place and puts
  // translate last.
  EXPECT_EQ(items(noteToolsLayout(toolsNote("text"), V::contextualV1, flags)),
            (std::vector<I>{I::keynotes, I::quiz, I::flashcards, I::todolist, I::email, I::translate}));
  // An unknown flag string reads as legacy.
  EXPECT_EQ(variantFromString<NoteToolsOrderVariant>("sideways"), V::legacy);
  EXPECT_EQ(variantWireValue(V::legacy), "legacy");
}

TEST(NoteToolsLayoutTest, SpeakerToolNeedsReachableAudioUntilDone) {
  NoteToolsFlags flags{.diarization = true};
  // The last argument says whether the audio can be reached. A plain false removes the speaker
  // tool, while an empty value keeps it, so the tile does not wait for the check to finish.
  EXPECT_EQ(items(noteToolsLayout(toolsNote(), V::legacy, flags, false)), (std::vector<I>{I::translate, I::quiz, I::flashcards}));
  EXPECT_EQ(items(noteToolsLayout(toolsNote(), V::legacy, flags, std::nullopt)).front(), I::diarization);  // not known yet
  LayoutJson outputs{{"SUMMARY", done()}, {"DIARIZATION", done()}};
  // With a finished result the tool stays even though the audio is out of reach, because the
  // result can be viewed without it.
  EXPECT_EQ(items(noteToolsLayout(toolsNote("audio_recording", outputs), V::legacy, flags, false)).front(), I::diarization);
}

TEST(NoteToolsLayoutTest, ReadAloudAndPodcastWaitForTheSummary) {
  NoteToolsFlags flags{.summaryPodcast = true, .readAloud = true};
  // The summary's own audio counts as the read-aloud track.
  LayoutJson unfinished{{"SUMMARY", {{"state", "PROCESSING"}, {"data", {{"audio_url", "https://files.example/r.mp3"}}}}}};
  // The audio link is already there, yet neither tool is offered, because the summary is still
  // being processed.
  EXPECT_EQ(items(noteToolsLayout(toolsNote("audio_recording", unfinished), V::legacy, flags)),
            (std::vector<I>{I::translate, I::quiz, I::flashcards}));
  // The copy differs in the state only, so the two added tiles below come from the finished
  // summary and nothing else.
  LayoutJson finished = unfinished;
  finished["SUMMARY"]["state"] = "COMPLETED";
  const NoteToolsLayout layout = noteToolsLayout(toolsNote("audio_recording", finished), V::legacy, flags);
  // Read aloud leads because its track makes it a created tool. The podcast has no output yet and
  // keeps its place at the end.
  EXPECT_EQ(items(layout), (std::vector<I>{I::readAloud, I::translate, I::quiz, I::flashcards, I::summaryPodcast}));
  EXPECT_TRUE(layout.tools.front().isCreated);  // its track exists
}

TEST(NoteToolTrailingTest, SpinnerCreateOrView) {
  // The first argument wins over the others. When it is false, the second one decides between view
  // and create in the cases below.
  EXPECT_EQ(toolTrailing(true, true, false), ToolTrailing::spinner);
  EXPECT_EQ(toolTrailing(false, false, true), ToolTrailing::create);
  EXPECT_EQ(toolTrailing(false, false, false), ToolTrailing::create);
  EXPECT_EQ(toolTrailing(false, true, false), ToolTrailing::view);
  EXPECT_EQ(noteToolString(I::summaryPodcast), "summary_podcast");
  // The tile key is "note_tool_" followed by the tool's string, so a renamed string also changes
  // the key that tests and callers look up.
  EXPECT_EQ(noteToolTileKey(I::readAloud), "note_tool_read_aloud");
}

}  // namespace
}  // namespace tess::app
