/*
 * Checks how pending notes, folders and shared note cards are read from JSON, written back and
 * turned into display values. The fixtures derive from NotesModelTest, so a folder date missing
 * from its data resolves to the fixed clock, and errors that a reader swallows land in `reports`.
 * Many tests go in a circle: build or parse a record, write it with toJson, read it again and
 * compare, then feed in damaged input. A single record throws RecordReadError on bad data, while
 * the stored list of pending notes skips the bad entry and reports it.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/note_models/folder.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/core/note_models/pending_note.hpp"
#include "tess/app/core/note_models/shared_note_card.hpp"
#include "test_support.hpp"

namespace tess::app {
namespace {

using testing::Json;
using testing::NotesModelTest;

class PendingNoteTest : public NotesModelTest {};

PendingNote pending(std::string id, PendingNoteInput input) {
  PendingNote p;
  p.id = std::move(id);
  p.input = std::move(input);
  // The false flag marks a local time rather than UTC, which is why the written text must not end
  // in "Z". The 123 ms fraction makes a round trip that drops milliseconds show up as a mismatch.
  p.createdAt = DateTime{1'709'280'000'123'000, false};
  return p;
}

TEST_F(PendingNoteTest, EveryVariantRoundTrips) {
  PendingNoteInput::PodcastEpisode podcast{"https://a", "Ep", std::string("d"), std::string("P"), 1800, std::string("i"),
                                           DateTime{1'700'000'000'000'000, true}};
  // Some entries leave optional fields empty and others fill them, so both the absent and the
  // present form go through the round trip.
  const PendingNoteInput inputs[] = {
      PendingNoteInput::Text{"hello"},
      PendingNoteInput::AudioRecording{"rec.m4a", std::nullopt, 30},
      PendingNoteInput::YoutubeVideoLink{"https://yt", true, std::nullopt},
      PendingNoteInput::VideoLink{"https://v", VideoSourcePlatform::instagram, 3},
      PendingNoteInput::Document{"d.pdf", std::nullopt, std::string("application/pdf"), 10, std::string("d.pdf")},
      podcast,
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(std::string(input.type()));
    PendingNote p = pending("id", input);
    // 3 and true differ from what the reader falls back to when these keys are absent (0 and
    // false), so a key lost in writing fails the comparison.
    p.retryCount = 3;
    p.lang = "en";
    p.langSource = "user_picked";
    p.isMeetingRecording = true;
    Json json = p.toJson();
    EXPECT_EQ(json["input"]["type"], input.type());
    EXPECT_FALSE(json["created_at"].get<std::string>().ends_with("Z"));
    EXPECT_EQ(PendingNote::fromJson(json), p);
    // Comparing the dumped text also catches a change in key order, because Json is an
    // ordered_json that keeps insertion order.
    EXPECT_EQ(PendingNote::fromJson(json).toJson().dump(), json.dump());
  }
  // An input without a local file gives nullopt, not an empty string.
  EXPECT_EQ(PendingNoteInput(PendingNoteInput::Document{"d.pdf"}).localFilePath(), "d.pdf");
  EXPECT_EQ(PendingNoteInput(PendingNoteInput::Text{"t"}).localFilePath(), std::nullopt);
  EXPECT_EQ(PendingNoteInput(PendingNoteInput::YoutubeVideoLink{"u"}).localFilePath(), std::nullopt);
}

TEST_F(PendingNoteTest, ReadingRules) {
  Json json = pending("id", PendingNoteInput::Text{"x"}).toJson();
  // A fractional count is truncated, not rounded: 2.9 reads as 2.
  json["retry_count"] = 2.9;
  json.erase("is_meeting_recording");
  PendingNote p = PendingNote::fromJson(json);
  EXPECT_EQ(p.retryCount, 2);
  EXPECT_FALSE(p.isMeetingRecording);
  json.erase("retry_count");
  EXPECT_EQ(PendingNote::fromJson(json).retryCount, 0);
  // The message and class name are inspected, so the exception is caught by hand; FAIL() covers
  // the case where nothing is thrown.
  try {
    PendingNoteInput::fromJson(Json::parse(R"({"type":"meeting_recording","external_path":"a","title":"t","meeting_url":"m"})"));
    FAIL();
  } catch (const RecordReadError& e) {
    EXPECT_STREQ(e.what(), "Invalid union type \"meeting_recording\"!");
    EXPECT_EQ(e.className(), "PendingNoteInput");
  }
  // A date that is present but unreadable is an error; it does not fall back to the clock.
  json["created_at"] = "not a date";
  EXPECT_THROW(PendingNote::fromJson(json), RecordReadError);
}

TEST_F(PendingNoteTest, DisplayTitle) {
  std::string fifty(50, 'a');
  struct Case {
    PendingNoteInput input;
    std::optional<std::string> title;
    std::string shown;
  };
  // A non-empty title wins, and an empty one counts as unset, so the document shows its file name.
  // Text of 50 characters is shown whole, while 51 become the first 50 plus "...". The emoji case
  // is 50 code points long and is still cut, so the limit is not counted in code points, and the
  // cut falls before the emoji instead of splitting it.
  const Case cases[] = {
      {PendingNoteInput::Text{fifty}, std::nullopt, fifty},
      {PendingNoteInput::Text{fifty + "b"}, std::nullopt, fifty + "..."},
      {PendingNoteInput::Text{std::string(49, 'a') + "\xF0\x9F\x98\x80"}, std::nullopt, std::string(49, 'a') + "..."},
      {PendingNoteInput::Document{"d"}, std::nullopt, "Document"},
      {PendingNoteInput::Document{"d", std::nullopt, std::nullopt, std::nullopt, std::string("f.pdf")}, std::string(""), "f.pdf"},
      {PendingNoteInput::AudioRecording{"a"}, std::nullopt, "Audio Recording"},
      {PendingNoteInput::YoutubeVideoLink{"https://yt"}, std::nullopt, "https://yt"},
      {PendingNoteInput::Text{"x"}, std::string("Named"), "Named"},
  };
  for (const auto& c : cases) {
    PendingNote p = pending("id", c.input);
    p.noteTitle = c.title;
    EXPECT_EQ(p.displayTitle(), c.shown);
  }
}

// One unreadable stored entry must not take the others with it.
TEST_F(PendingNoteTest, StoredListSkipsAndReportsMalformedEntries) {
  std::vector<PendingNote> notes = {pending("a", PendingNoteInput::Text{"one"}), pending("b", PendingNoteInput::Text{"two"})};
  Json list = Json::parse(pendingNotesToJsonText(notes));
  // Each bad entry is a copy of a readable one with a single fault, so that fault alone makes it
  // unreadable.
  Json badType = list[0];
  badType["input"]["type"] = "hologram";
  Json badDate = list[0];
  badDate["created_at"] = "soon";
  Json noId = list[0];
  noId.erase("id");
  // Readable entries sit at 0 and 3, bad ones at 1, 2 and 4. The reported index is the position in
  // this array, not in the list that comes back.
  Json stored = Json::array({list[0], badType, badDate, list[1], noId});

  auto read = pendingNotesFromJsonText(stored.dump());
  EXPECT_EQ(read, notes);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].context, "PendingNote.fromJson failed");
  EXPECT_EQ(reports[0].extra["index"], 1);
  EXPECT_EQ(reports[2].extra["index"], 4);
  // Writing back what was read keeps every readable entry.
  EXPECT_EQ(pendingNotesFromJsonText(pendingNotesToJsonText(read)), notes);

  reports.clear();
  // Text that is not JSON and JSON that is not an array each give an empty list and one report.
  // Empty text means nothing stored: the list is empty and the count stays at 2.
  EXPECT_TRUE(pendingNotesFromJsonText("{not json").empty());
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_TRUE(pendingNotesFromJsonText(R"({"a":1})").empty());
  EXPECT_EQ(reports.size(), 2u);
  EXPECT_TRUE(pendingNotesFromJsonText("").empty());
  EXPECT_EQ(reports.size(), 2u);
}

class FolderTest : public NotesModelTest {};

TEST_F(FolderTest, ReadsDocumentsAndWritesIncludeIfPresent) {
  Json data = Json::parse(R"({"user_id":"u","name":"Work","color":"teal","note_order":["b","a"],"created_at":{"_seconds":10}})");
  // The data has no "id", so the first argument supplies it. `_seconds` of 10 becomes 10'000'000
  // microseconds, and the missing updated_at takes the clock's time.
  Folder f = Folder::fromFirestore("y", &data);
  EXPECT_EQ(f.id, "y");
  EXPECT_EQ(f.color, "teal");
  EXPECT_EQ(f.noteOrder, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(f.createdAt, (DateTime{10'000'000, false}));
  EXPECT_EQ(f.updatedAt, now());
  EXPECT_FALSE(f.deletedAt);
  EXPECT_EQ(Folder::fromFirestore("y", &data), f);
  // An id inside the data takes precedence over the one passed in.
  data["id"] = "x";
  EXPECT_EQ(Folder::fromFirestore("y", &data).id, "x");

  Json plain = Json::parse(R"({"user_id":"u","name":"Work"})");
  Folder p = Folder::fromFirestore("z", &plain);
  EXPECT_FALSE(p.color);
  EXPECT_FALSE(p.noteOrder);
  Json written = p.toJson();
  EXPECT_FALSE(written.contains("note_order"));
  EXPECT_FALSE(written.contains("deleted_at"));
  EXPECT_EQ(Folder::fromJson(written), p);

  Json marker{{"_serverTimestamp", true}};
  // The marker replaces both dates, even though the folder holds values of its own.
  Json doc = f.toDocument(marker);
  EXPECT_EQ(doc["created_at"], marker);
  EXPECT_EQ(doc["updated_at"], marker);

  // Null data is an error, not an empty folder.
  EXPECT_THROW(Folder::fromFirestore("z", nullptr), RecordReadError);
  // One element that is not a string makes the whole folder unreadable; the order is not read in
  // part.
  Json badOrder = Json::parse(R"({"user_id":"u","name":"n","note_order":["a",1]})");
  EXPECT_THROW(Folder::fromJson(badOrder), RecordReadError);
}

class SharedNoteCardTest : public NotesModelTest {};

TEST_F(SharedNoteCardTest, CardsBecomePlaceholders) {
  auto response = ListSharedNotesResponse::fromJson(Json::parse(R"({
    "cards": [
      {"id":"1","user_id":"o","state":"COMPLETED","input_type":"podcast_episode","duration":61.6,"thumbnail_url":"https://img"},
      {"id":"2","user_id":"o","state":"MYSTERY","role":"editor","created_at":"2024-01-01T00:00:00.000Z","processing_error_type":"new_kind"}
    ],
    "nextCursor": "c2"})"));
  ASSERT_EQ(response.cards.size(), 2u);
  EXPECT_EQ(response.nextCursor, "c2");
  const auto& podcastCard = response.cards[0];
  EXPECT_EQ(podcastCard.role, "viewer");
  Note podcast = podcastCard.toNote(now());
  // The cast yields null for another variant, so it is asserted before use.
  const auto* episode = podcast.input.as<NoteInput::PodcastEpisode>();
  ASSERT_TRUE(episode);
  EXPECT_EQ(episode->title, "");
  // The duration is rounded, 61.6 to 62, unlike the retry count of a pending note, which is
  // truncated.
  EXPECT_EQ(episode->duration, std::chrono::seconds(62));
  EXPECT_EQ(episode->imageUrl, "https://img");
  EXPECT_TRUE(podcast.isSharedListPlaceholder);
  EXPECT_TRUE(podcast.outputs.empty());
  EXPECT_EQ(podcast.createdAt, now());
  EXPECT_FALSE(isNoteInProgress(podcast));

  const auto& other = response.cards[1];
  // Unrecognised names read as `unknown` instead of throwing, so one new value does not cost the
  // whole response.
  EXPECT_EQ(other.state, NoteState::unknown);
  EXPECT_EQ(other.processingErrorType, ProcessingErrorType::unknown);
  Note audio = other.toNote(now());
  // The second card has no input_type and becomes an audio recording.
  ASSERT_TRUE(audio.input.as<NoteInput::AudioRecording>());
  EXPECT_EQ(audio.input.as<NoteInput::AudioRecording>()->isRecording, false);
  EXPECT_EQ(audio.createdAt, (DateTime{1'704'067'200'000'000, true}));
  // The card's error type marks the placeholder as failed, so it is not in progress.
  EXPECT_TRUE(isNoteError(audio));
  EXPECT_FALSE(isNoteInProgress(audio));
  SharedNoteCard processing = other;
  processing.state = NoteState::processing;
  // With the error type left in place the note would still count as failed, so it is cleared to
  // let the state decide.
  processing.processingErrorType = std::nullopt;
  EXPECT_TRUE(isNoteInProgress(processing.toNote(now())));

  EXPECT_EQ(ListSharedNotesResponse::fromJson(response.toJson()), response);
  EXPECT_TRUE(ListSharedNotesResponse::fromJson(Json::object()).cards.empty());
  // A card without `state` fails the entire response, where the pending list would skip the entry.
  // The missing input_type is not the cause, since the second card above reads without it.
  EXPECT_THROW(ListSharedNotesResponse::fromJson(Json::parse(R"({"cards":[{"id":"1","user_id":"o"}]})")), RecordReadError);
}

}  // namespace
}  // namespace tess::app
