/*
 * Checks how a note and its input are read from stored JSON and written back, and which faults
 * stop a read. fullStoredNote supplies a complete record that tests damage or trim one key at a
 * time before passing it to Note::fromMap; the result is then compared field by field, or as
 * dumped text where key order counts. The reading rules fall into three groups: required or
 * mistyped fields throw, unknown enum text falls back, and some malformed list or map entries are
 * dropped. Copying, document writing, meeting addresses and localised names are covered at the
 * end.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/note_models/note.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "test_support.hpp"

namespace tess::app {
namespace {

using testing::Json;
using testing::NotesModelTest;

Json storedOutput(Json data, const char* state = "COMPLETED") {
  Json e = Json::object();
  e["data"] = std::move(data);
  e["state"] = state;
  e["created_at"] = "2024-03-01T09:00:00.000Z";
  e["updated_at"] = "2024-03-01T09:05:00.250Z";
  return e;
}

// A stored note with every field and every output kind, in the stored key order.
Json fullStoredNote() {
  // Keys go in the order toJson writes them, because the round-trip test compares dumped text;
  // moving a line here would fail it even with equal values.
  Json outputs = Json::object();
  outputs["SUMMARY"] = storedOutput(Json::parse(
      R"({"language":"en","summary":"A summary","audio_url":"https://a/s.mp3","audio_duration_seconds":12.5,"llm_provider":"p","llm_model":"m","applied_template_id":"t1"})"));
  outputs["TRANSCRIPT"] = storedOutput(Json::parse(
      R"({"language":"en","segments":[{"start":0,"end":1.5,"text":"Hello there"}],"audio_url":"https://a/t.mp3","stt_provider":"s","was_fallback":false})"));
  outputs["FLASHCARDS"] = storedOutput(Json::parse(R"({"flashcards":[{"front":"f","back":"b","topic":"t"}],"language":"en"})"));
  outputs["QUIZ"] = storedOutput(Json::parse(
      R"({"quiz_questions":[{"question":"q","options":["a","b"],"correct_answer":"a","explanation":"e","hint":"h"}]})"));
  outputs["EMAIL"] = storedOutput(Json::parse(R"({"subject":"s","body":"b","recipients":["x@y.z"]})"));
  outputs["KEYNOTE"] = storedOutput(Json::parse(R"({"content":"k"})"));
  outputs["TODOLIST"] = storedOutput(Json::parse(R"({"todo_items":[{"id":"1","task":"t","completed":true,"priority":"low"}]})"));
  outputs["DIARIZATION"] = storedOutput(
      Json::parse(R"({"segments":[{"speaker":"SPEAKER_0","text":"hi","start":0.0,"end":1.0}],"language":"en"})"));
  outputs["SUMMARY_PODCAST"] = storedOutput(Json::parse(R"({"audio_url":"https://a/p.mp3","script":"A: hi"})"));
  outputs["READ_ALOUD"] = storedOutput(Json::parse(R"({"audio_url":"https://a/r.mp3","source_output_type":"SUMMARY"})"),
                                   "PROCESSING");
  Json errored = Json::object();
  errored["state"] = "ERROR";
  errored["error"] = "failed";
  errored["created_at"] = "2024-03-01T09:00:00.000Z";
  errored["updated_at"] = "2024-03-01T09:00:00.000Z";
  // Assigning to the existing EMAIL key replaces its envelope in place, so the count stays at ten
  // and one of the outputs is an error with no data.
  outputs["EMAIL"] = errored;

  Json note = Json::object();
  note["id"] = "n1";
  note["user_id"] = "u1";
  note["state"] = "COMPLETED";
  note["title"] = "Title";
  note["input"] = Json::parse(
      R"({"local_path":"rec.m4a","external_path":"users/u1/rec.m4a","duration_seconds":95,"is_recording":true,"type":"audio_recording"})");
  note["error"] = "none";
  note["created_at"] = "2024-03-01T08:00:00.000Z";
  note["updated_at"] = "2024-03-01T09:30:00.123456Z";
  note["outputs"] = outputs;
  note["summary_type"] = "default";
  note["lang"] = "en";
  note["is_favorite"] = true;
  note["folder_id"] = "f1";
  note["is_processing_error"] = false;
  note["processing_error_type"] = "audio_too_short";
  note["processing_error_details"] =
      Json::parse(R"({"actual_duration":1.5,"min_duration":3.0,"max_duration":7200.0,"actual_file_size":10,"max_file_size":20})");
  note["shared_url"] = "https://share/n1";
  note["shared_url_active"] = true;
  note["pending_access_request_count"] = 2;
  note["shared_with_emails"] = Json::array({"a@b.c"});
  note["summary_length"] = "medium";
  note["is_sample_note"] = false;
  // This date has no trailing Z, and updated_at above has six fraction digits where others have
  // three. Both forms must survive the round trip unchanged.
  note["archived_at"] = "2024-03-01T10:00:00.000";
  note["pre_archive_state"] = "COMPLETED";
  return note;
}

class NoteRecordTest : public NotesModelTest {};

TEST_F(NoteRecordTest, FullNoteRoundTripsKeyForKeyInOrder) {
  Json stored = fullStoredNote();
  Note note = Note::fromMap(stored);
  EXPECT_EQ(note.outputs.size(), 10u);
  // Comparing dumps catches reordered, added or lost keys, which comparing two Note values would
  // not show.
  EXPECT_EQ(note.toJson().dump(), stored.dump());
  EXPECT_EQ(Note::fromMap(note.toJson()), note);
  // The owned-map path reads the same note.
  EXPECT_EQ(Note::fromMap(Json(stored)), note);
  EXPECT_TRUE(reports.empty());
}

TEST_F(NoteRecordTest, TemplatesAreTakenOutOfTheOutputs) {
  Json stored = fullStoredNote();
  Json templates = Json::object();
  // Of the three entries just t1 survives: t2 is not a map and t3 has an unreadable date. Both are
  // dropped without failing the note, whereas a bad date in an ordinary output envelope makes the
  // whole read throw.
  templates["t1"] = storedOutput(Json::parse(R"({"summary":"x"})"));
  templates["t2"] = "not a map";
  templates["t3"] = Json::parse(R"({"created_at":"bad date"})");
  stored["outputs"]["TEMPLATES"] = templates;
  Note note = Note::fromMap(stored);
  ASSERT_EQ(note.templateOutputs.size(), 1u);
  EXPECT_TRUE(note.templateOutputs.contains("t1"));
  EXPECT_FALSE(note.outputs.contains(NoteOutputType::templates));
  EXPECT_EQ(note.outputFor(NoteOutputType::templates), nullptr);
  // toJson + fromMap gives the same note without the template outputs.
  Note again = Note::fromMap(note.toJson());
  EXPECT_TRUE(again.templateOutputs.empty());
  // Since toJson leaves the templates out, they have to be put back through copyWith before the
  // two notes compare equal.
  EXPECT_EQ(again.copyWith({.templateOutputs = note.templateOutputs}), note);
  // A list under "TEMPLATES" leaves them empty; the plain reader ignores the key as an unknown kind.
  stored["outputs"]["TEMPLATES"] = Json::array({1});
  EXPECT_TRUE(Note::fromMap(stored).templateOutputs.empty());
  EXPECT_TRUE(Note::fromJson(stored).templateOutputs.empty());
}

TEST_F(NoteRecordTest, EnumsFallBackToUnknown) {
  Json stored = fullStoredNote();
  stored["state"] = "SOMETHING_NEW";
  stored["processing_error_type"] = "brand_new_error";
  stored["pre_archive_state"] = "LATER";
  stored["outputs"]["SUMMARY"]["state"] = "QUEUED";
  // A missing state and an unrecognised one differ: no key gives initial, while "QUEUED" gives
  // unknown. The unrecognised text is not kept, so writing the note back stores "unknown" in its
  // place.
  stored["outputs"]["TRANSCRIPT"].erase("state");
  Note note = Note::fromMap(stored);
  EXPECT_EQ(note.state, NoteState::unknown);
  EXPECT_EQ(note.processingErrorType, ProcessingErrorType::unknown);
  EXPECT_EQ(note.preArchiveState, NoteState::unknown);
  EXPECT_EQ(note.outputFor(NoteOutputType::summary)->state, NoteOutputState::unknown);
  EXPECT_EQ(note.outputFor(NoteOutputType::transcript)->state, NoteOutputState::initial);
  Json written = note.toJson();
  EXPECT_EQ(written["state"], "unknown");
  EXPECT_EQ(written["processing_error_type"], "unknown");
  EXPECT_EQ(written["outputs"]["SUMMARY"]["state"], "unknown");
}

TEST_F(NoteRecordTest, OutputsKeepOnlyKnownKinds) {
  Json stored = fullStoredNote();
  Json outputs = Json::object();
  // Only SUMMARY gets through. SPEAKER_ID and "unknown" are dropped although the enum has members
  // for them, KEYNOTES is dropped because the stored spelling is KEYNOTE, and QUIZ is dropped
  // because its value is not a map.
  outputs["SUMMARY"] = storedOutput(Json::parse(R"({"summary":"s"})"));
  outputs["SPEAKER_ID"] = storedOutput(Json::object());
  outputs["unknown"] = storedOutput(Json::object());
  outputs["KEYNOTES"] = storedOutput(Json::object());
  outputs["NEW_KIND"] = storedOutput(Json::object());
  outputs["QUIZ"] = "not a map";
  stored["outputs"] = outputs;
  Note note = Note::fromMap(stored);
  ASSERT_EQ(note.outputs.size(), 1u);
  EXPECT_TRUE(note.outputs.contains(NoteOutputType::summary));
  stored.erase("outputs");
  EXPECT_TRUE(Note::fromMap(stored).outputs.empty());
}

TEST_F(NoteRecordTest, ReadFailuresAndLenientFields) {
  struct Case {
    const char* name;
    const char* key;
    Json value;  // null = remove the key
    bool fails;
  };
  // Absent and mistyped are separate cases: a note may lack a title, but a numeric title throws.
  // The shared emails are more lenient, since plain text in place of the list is accepted. One bad
  // output envelope fails the whole note, unlike a value that is not a map at all, which is
  // skipped.
  const Case cases[] = {
      {"no state", "state", Json(), true},
      {"no id", "id", Json(), true},
      {"no user id", "user_id", Json(), true},
      {"no input", "input", Json(), true},
      {"numeric title", "title", Json(3), true},
      {"text favourite", "is_favorite", Json("yes"), true},
      {"input as text", "input", Json("audio"), true},
      {"details as list", "processing_error_details", Json::array(), true},
      {"bad created_at text", "created_at", Json("yesterday"), true},
      {"bad envelope date", "outputs", Json::parse(R"({"SUMMARY":{"created_at":"x"}})"), true},
      {"envelope data as list", "outputs", Json::parse(R"({"SUMMARY":{"data":[1]}})"), true},
      {"missing created_at", "created_at", Json(), false},
      {"emails as text", "shared_with_emails", Json("a@b.c"), false},
      {"missing title", "title", Json(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json stored = fullStoredNote();
    if (c.value.is_null()) {
      stored.erase(c.key);
    } else {
      stored[c.key] = c.value;
    }
    if (c.fails) {
      EXPECT_ANY_THROW(Note::fromMap(stored));
    } else {
      EXPECT_NO_THROW(Note::fromMap(stored));
    }
  }
  Json stored = fullStoredNote();
  stored.erase("created_at");
  // Three lenient conversions follow. The count 2.7 is cut to 2, the number among the emails is
  // dropped while its neighbours stay, and the timestamp is rounded to whole milliseconds: 90 s
  // plus 2'500'000 ns is 90'002.5 ms, which becomes 90'003 ms, held as 90'003'000 microseconds.
  stored["pending_access_request_count"] = 2.7;
  stored["shared_with_emails"] = Json::array({"a@b.c", 5, "d@e.f"});
  stored["created_at"] = Json{{"_seconds", 90}, {"_nanoseconds", 2'500'000}};
  Note note = Note::fromMap(stored);
  EXPECT_EQ(note.pendingAccessRequestCount, 2);
  EXPECT_EQ(note.sharedWithEmails, (std::vector<std::string>{"a@b.c", "d@e.f"}));
  EXPECT_EQ(note.createdAt, (DateTime{90'003'000, false}));
  stored.erase("created_at");
  EXPECT_EQ(Note::fromMap(stored).createdAt, now());
}

TEST_F(NoteRecordTest, FromFirestoreAndToDocument) {
  Json data = fullStoredNote();
  data.erase("id");
  // The document's own id is a fallback: it is used when the data has no "id", and an id inside
  // the data wins.
  EXPECT_EQ(Note::fromFirestore("doc1", &data).id, "doc1");
  data["id"] = "inner";
  EXPECT_EQ(Note::fromFirestore("doc1", &data).id, "inner");
  try {
    Note::fromFirestore("gone", nullptr);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Note document does not exist: gone");
  }

  Json marker{{"_serverTimestamp", true}};
  Json doc = Note::fromMap(fullStoredNote()).toDocument(marker);
  // Walking back from the end shows that both timestamps are moved last, created_at before
  // updated_at, although toJson writes them ahead of the outputs. Each is replaced by the caller's
  // marker, so the note's own times are not written.
  auto last = doc.end();
  --last;
  EXPECT_EQ(last.key(), "updated_at");
  --last;
  EXPECT_EQ(last.key(), "created_at");
  EXPECT_EQ(doc["created_at"], marker);
  EXPECT_EQ(doc["updated_at"], marker);
}

TEST_F(NoteRecordTest, CopyWithTellsAbsentFromUnchanged) {
  Note note = Note::fromMap(fullStoredNote());
  Note same = note.copyWith({});
  EXPECT_EQ(same, note);
  // An argument left out keeps the field, absentValue clears it, and a value sets it. This matters
  // most for sharedUrlActive, where cleared and false are different results. Designated
  // initialisers must follow the declaration order of the argument struct.
  Note cleared = note.copyWith({.title = absentValue, .folderId = absentValue, .sharedUrlActive = absentValue});
  EXPECT_EQ(cleared.title, std::nullopt);
  EXPECT_EQ(cleared.folderId, std::nullopt);
  EXPECT_EQ(cleared.sharedUrlActive, std::nullopt);
  EXPECT_EQ(cleared.sharedUrl, note.sharedUrl);
  Note changed = note.copyWith({.state = NoteState::archived, .title = "New", .isFavorite = false, .sharedUrlActive = false});
  EXPECT_EQ(changed.title, "New");
  EXPECT_EQ(changed.state, NoteState::archived);
  EXPECT_EQ(changed.sharedUrlActive, false);
  EXPECT_EQ(changed.folderId, note.folderId);
  EXPECT_NE(changed, note);
}

TEST_F(NoteRecordTest, InputKindsRoundTrip) {
  // Each text lists its keys in written order with "type" last, because the dumps must match
  // exactly. The document kind mixes contentType and fileName with snake-case keys, and that mix
  // has to be kept.
  const char* inputs[] = {
      R"({"local_path":"a.m4a","type":"audio_recording"})",
      R"({"content":"typed","type":"text"})",
      R"({"video_url":"https://yt/x","use_audio_only_streams":true,"duration_seconds":30,"type":"youtube_video_link"})",
      R"({"source_url":"https://v/x","source_platform":"tiktok","duration_seconds":5,"metadata":{"title":"t","thumbnail_url":"th"},"type":"video_link"})",
      R"({"local_path":"d.pdf","external_path":"e","contentType":"application/pdf","size":10,"fileName":"d.pdf","type":"document"})",
      R"({"external_path":"https://p/a.mp3","title":"Ep","description":"d","podcast_title":"P","author":"A","duration":1800,"image_url":"i","publish_date":"2024-01-02T03:04:05.000Z","type":"podcast_episode"})",
      R"({"external_path":"https://m/a.mp3","title":"Meet","meeting_url":"https://meet.google.com/x","duration":60,"calendar_event_id":"c","attendees":[{"email":"a@b.c","display_name":"A","response_status":"accepted","self":true,"shares":[{"sent_at":"2024-01-02T03:04:05.000Z","source":"auto"}]}],"type":"meeting_recording"})",
  };
  for (const char* text : inputs) {
    SCOPED_TRACE(text);
    Json stored = Json::parse(text);
    NoteInput input = NoteInput::fromJson(stored);
    EXPECT_EQ(input.toJson().dump(), stored.dump());
    EXPECT_EQ(input.type(), stored["type"].get<std::string>());
  }
}

TEST_F(NoteRecordTest, InputReadingRules) {
  // A missing "type" is reported as the text null, and the error carries the key and class name
  // for callers to read.
  try {
    NoteInput::fromJson(Json::parse(R"({"content":"x"})"));
    FAIL();
  } catch (const RecordReadError& e) {
    EXPECT_STREQ(e.what(), "Invalid union type \"null\"!");
    EXPECT_EQ(e.key(), "type");
    EXPECT_EQ(e.className(), "NoteInput");
  }
  EXPECT_THROW(NoteInput::fromJson(Json::parse(R"({"type":"hologram"})")), RecordReadError);

  // The older spelling file_name is still read, but only fileName is written, so saving a document
  // moves it to the new key.
  auto doc = NoteInput::fromJson(Json::parse(R"({"local_path":"d","file_name":"old.pdf","type":"document"})"));
  EXPECT_EQ(doc.as<NoteInput::Document>()->fileName, "old.pdf");
  EXPECT_EQ(doc.toJson()["fileName"], "old.pdf");
  EXPECT_FALSE(doc.toJson().contains("file_name"));

  struct DurationCase {
    Json value;
    std::optional<std::int64_t> seconds;
    bool fails;
  };
  // Whole numbers and digit-only text are read as seconds. A fraction or a boolean gives no
  // duration without failing, so 1800.5 is not cut to 1800, but text that is not a number throws.
  const DurationCase durations[] = {
      {Json(1800), 1800, false}, {Json("1800"), 1800, false}, {Json(1800.5), std::nullopt, false},
      {Json(true), std::nullopt, false}, {Json("30 min"), std::nullopt, true},
  };
  for (const auto& d : durations) {
    SCOPED_TRACE(d.value.dump());
    Json stored = Json::parse(R"({"external_path":"a","title":"t","type":"podcast_episode"})");
    stored["duration"] = d.value;
    if (d.fails) {
      EXPECT_THROW(NoteInput::fromJson(stored), RecordReadError);
      continue;
    }
    auto p = NoteInput::fromJson(stored);
    auto got = p.as<NoteInput::PodcastEpisode>()->duration;
    EXPECT_EQ(got ? std::optional(got->count()) : std::nullopt, d.seconds);
  }
  // Unknown enum text is not handled alike everywhere: an unknown source_platform throws, while an
  // unknown response_status a few lines down becomes needsAction. A numeric publish_date throws as
  // well.
  EXPECT_THROW(NoteInput::fromJson(Json::parse(R"({"source_url":"u","source_platform":"vimeo","type":"video_link"})")),
               RecordReadError);
  EXPECT_THROW(NoteInput::fromJson(Json::parse(R"({"external_path":"a","title":"t","publish_date":5,"type":"podcast_episode"})")),
               RecordReadError);
  auto meeting = NoteInput::fromJson(Json::parse(
      R"({"external_path":"a","title":"t","meeting_url":"m","attendees":[{"email":"e","response_status":"maybe"}],"type":"meeting_recording"})"));
  EXPECT_EQ(meeting.as<NoteInput::MeetingRecording>()->attendees->at(0).responseStatus, AttendeeResponseStatus::needsAction);
  // The share has a sent_at but no source, and that fault inside a nested list fails the whole
  // input.
  EXPECT_THROW(NoteInput::fromJson(Json::parse(
                   R"({"external_path":"a","title":"t","meeting_url":"m","attendees":[{"email":"e","shares":[{"sent_at":"2024-01-01"}]}],"type":"meeting_recording"})")),
               RecordReadError);

  // The held "type" text is written back but takes no part in equality or type().
  NoteInput oddType(NoteInput::Value(NoteInput::Text{"x"}), "TEXT");
  EXPECT_EQ(oddType.type(), "text");
  EXPECT_EQ(oddType, NoteInput(NoteInput::Text{"x"}));
  EXPECT_EQ(oddType.toJson()["type"], "TEXT");
}

TEST(MeetingProviderTest, FromUrl) {
  struct Case {
    const char* url;
    MeetingProvider provider;
  };
  // A host counts with a subdomain in front, as in us02web.zoom.us, but letter case matters: the
  // upper-case address gives unknown, as does an empty one.
  const Case cases[] = {
      {"https://meet.google.com/abc-defg-hij", MeetingProvider::googleMeet},
      {"https://us02web.zoom.us/j/123", MeetingProvider::zoom},
      {"https://teams.microsoft.com/l/meetup-join/x", MeetingProvider::teams},
      {"https://teams.live.com/meet/123", MeetingProvider::teams},
      {"https://MEET.GOOGLE.COM/x", MeetingProvider::unknown},
      {"", MeetingProvider::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(meetingProviderFromUrl(c.url), c.provider) << c.url;
}

TEST(NoteOutputTypeTest, LocalizedNames) {
  auto l10n = lookupAppLocalizations(LocaleTag("en"));
  EXPECT_EQ(toLocalizedString(NoteOutputType::summary, *l10n), "Summary");
  EXPECT_EQ(toLocalizedString(NoteOutputType::readAloud, *l10n), l10n->tts_read_aloud());
  EXPECT_EQ(toLocalizedString(NoteOutputType::templates, *l10n), l10n->noteTools_templatesSection());
  // Kinds without a display name give an empty string, so a caller that lists kinds has to expect
  // blank labels. The stored spelling checked below is singular although the member is keynotes,
  // which is why the key "KEYNOTES" is not recognised when reading.
  EXPECT_EQ(toLocalizedString(NoteOutputType::speakerId, *l10n), "");
  EXPECT_EQ(toLocalizedString(NoteOutputType::unknown, *l10n), "");
  EXPECT_EQ(wireString(NoteOutputType::keynotes), "KEYNOTE");
  EXPECT_EQ(memberName(NoteOutputType::summaryPodcast), "summaryPodcast");
}

}  // namespace
}  // namespace tess::app
