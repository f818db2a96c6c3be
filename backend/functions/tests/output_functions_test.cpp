/*
 * Calls the note output functions over the wire and checks both the answer and what the call
 * leaves in the note document. A recording processor stands where outputs would be made, so a test
 * sees which request was handed on while nothing is generated. Notes are created through
 * createNote and then brought to COMPLETED by a direct commit to the document store, because the
 * functions refuse a note that is not processed. The usual path of a test is to prepare the note,
 * call with a session's token, then read the note from the store or the last recorded request.
 */
#include "tess/backend/functions/output_functions.hpp"

#include <mutex>

#include "tess/backend/document_db.hpp"
#include "tess/backend/functions/note_functions.hpp"
#include "wire_client.hpp"

namespace tess::backend::test {
namespace {

using nlohmann::json;

// Keeps the requests in the order they arrive, so a test can tell by index which call caused which
// one. The mutex guards the writing side; tests read the vector directly, and so should do it only
// after the call that makes the request has been answered.
class RecordingOutputs : public OutputProcessor {
 public:
  void outputRequested(const Caller&, const OutputRequest& request) override {
    std::lock_guard lock(mutex);
    requests.push_back(request);
  }
  std::mutex mutex;
  std::vector<OutputRequest> requests;
};

class OutputFunctionsTest : public BackendTest {
 protected:
  // The base class's SetUp comes first, as server_ is used right after it. The recorder must exist
  // before registerOutputFunctions, which is handed the pointer.
  void SetUp() override {
    BackendTest::SetUp();
    outputs_ = std::make_shared<RecordingOutputs>();
    registerNoteFunctions(*server_);
    registerOutputFunctions(*server_, outputs_);
  }
  // Reads the store directly rather than through a function, so a check does not depend on another
  // callable. A missing document gives a null json; indexing that yields null again, so a
  // comparison fails instead of throwing.
  json note(const std::string& id) {
    auto d = server_->documents().get(kNotesDatabase, "notes/" + id);
    return d ? d->data : json();
  }
  // A call that failed has no "result", which reads as null here: comparing it with true then
  // fails the test in the ordinary way.
  json result(const std::string& f, const json& d, const Session& s) { return call(f, d, s.idToken)["result"]; }
  // For calls expected to fail. If the answer holds no error, value() is asked of a null json and
  // throws, which also ends the test as failed.
  std::string status(const std::string& f, const json& d, const Session& s) {
    return call(f, d, s.idToken)["error"].value("status", "");
  }
  // A processed note with a transcript and three speaker segments.
  std::string completedNote(const Session& s) {
    // The conversion to std::string throws when noteId is absent, so a failed createNote stops the
    // test here and not at some later check.
    std::string id = result("createNote", json{{"type", "text"}, {"content", "Hello"}}, s)["noteId"];
    // The speaker numbers matter to the tests that split a line off: with 00, 01 and 02 in use the
    // next new speaker would be SPEAKER_03. The times join without gaps.
    json segments = json::array({json{{"speaker", "SPEAKER_00"}, {"text", "a"}, {"start", 0.0}, {"end", 1.0}},
                                 json{{"speaker", "SPEAKER_01"}, {"text", "b"}, {"start", 1.0}, {"end", 2.0}},
                                 json{{"speaker", "SPEAKER_02"}, {"text", "c"}, {"start", 2.0}, {"end", 3.0}}});
    // The dots in the keys are paths into the document: "outputs.TRANSCRIPT" sets that one entry
    // under outputs and is read back as ["outputs"]["TRANSCRIPT"]. Both outputs are in English,
    // which the translation tests rely on.
    DocumentWrite w{DocumentWrite::Kind::update, "notes/" + id,
                    json{{"state", "COMPLETED"},
                         {"outputs.TRANSCRIPT", json{{"state", "COMPLETED"}, {"data", json{{"language", "en"}, {"segments", json::array()}}}}},
                         {"outputs.DIARIZATION", json{{"state", "COMPLETED"}, {"data", json{{"language", "en"}, {"segments", segments}}}}}}};
    server_->documents().commit(kNotesDatabase, {w});
    return id;
  }
  // Shared with the registered functions, so the test looks at the same object they write to.
  std::shared_ptr<RecordingOutputs> outputs_;
};

TEST_F(OutputFunctionsTest, StartsMarkTheEnvelopeAndReachTheOutputStep) {
  Session s = anonymous();
  std::string id = completedNote(s);
  // The key serves twice: it names the entry under the note's outputs and must equal the outputKey
  // of the recorded request.
  struct Row {
    const char* function;
    json extra;
    const char* key;
  } rows[] = {
      {"startQuizGeneration", json::object(), "QUIZ"},
      {"startKeynoteGeneration", json::object(), "KEYNOTE"},
      {"customizeSummary", json{{"summaryLength", "long"}}, "SUMMARY"},
      {"requestReadAloud", json{{"sourceOutputType", "SUMMARY"}, {"voiceId", "v1"}}, "READ_ALOUD"},
  };
  // The rows run in order on one note and each adds one request, so requests[2] below belongs to
  // customizeSummary and requests[3] to requestReadAloud.
  for (const auto& row : rows) {
    json data = row.extra;
    data["noteId"] = id;
    EXPECT_EQ(result(row.function, data, s)["success"], true) << row.function;
    EXPECT_EQ(note(id)["outputs"][row.key]["state"], "PROCESSING") << row.function;
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(outputs_->requests.empty());
    EXPECT_EQ(outputs_->requests.back().outputKey, row.key);
  }
  EXPECT_EQ(outputs_->requests[2].options["summaryLength"], "long");
  EXPECT_EQ(outputs_->requests[3].options["voiceId"], "v1");

  // A template re-lays the summary in its sections; no template id asks for the ordinary one;
  // an id that names no template is refused.
  result("requestTemplateSummaryV2",
         json{{"noteId", id}, {"applied_template_id", "soap"}, {"length", "short"}, {"enabled_section_keys", {"plan", "subjective"}}}, s);
  // SUMMARY was already PROCESSING from customizeSummary in the loop; the recorded request checked
  // next is what tells this call apart from that one.
  EXPECT_EQ(note(id)["outputs"]["SUMMARY"]["state"], "PROCESSING");
  EXPECT_EQ(outputs_->requests.back().outputKey, "SUMMARY");
  EXPECT_EQ(outputs_->requests.back().options["templateId"], "soap");
  // The sections come in the template's order and not in the order asked for: the call named plan,
  // then subjective, and the request has subjective, then plan. Sections that were not enabled are
  // left out.
  EXPECT_EQ(outputs_->requests.back().options["templateSections"],
            (json{{{"key", "subjective"}, {"title", "Subjective"}}, {{"key", "plan"}, {"title", "Plan"}}}));
  result("requestTemplateSummaryV2", json{{"noteId", id}, {"applied_template_id", nullptr}, {"length", "long"}}, s);
  // A null id must leave the option out altogether, not pass on a null templateId.
  EXPECT_FALSE(outputs_->requests.back().options.contains("templateId"));
  EXPECT_EQ(outputs_->requests.back().options["summaryLength"], "long");
  // "nope" has the form of an id but matches no template, hence NOT_FOUND; "a.b" is refused for
  // its form, hence INVALID_ARGUMENT.
  EXPECT_EQ(status("requestTemplateSummaryV2", json{{"noteId", id}, {"applied_template_id", "nope"}, {"length", "short"}}, s), "NOT_FOUND");
  EXPECT_EQ(status("requestTemplateSummaryV2", json{{"noteId", id}, {"applied_template_id", "a.b"}, {"length", "short"}}, s), "INVALID_ARGUMENT");
  EXPECT_EQ(status("customizeSummary", json{{"noteId", id}, {"summaryLength", "huge"}}, s), "INVALID_ARGUMENT");

  // Outputs are asked for only once the note is processed, and only by its owner.
  std::string fresh = result("createNote", json{{"type", "text"}, {"content", "x"}}, s)["noteId"];
  // This note went through createNote alone, without the commit that sets COMPLETED, so its state
  // is what stops the call.
  EXPECT_EQ(status("startQuizGeneration", json{{"noteId", fresh}}, s), "FAILED_PRECONDITION");
  // The note is completed here, so the refusal can only come from the caller being another user.
  EXPECT_EQ(status("startQuizGeneration", json{{"noteId", id}}, anonymous()), "PERMISSION_DENIED");
}

// A user's own template is found under that user only; the catalogue serves the seeded ones.
TEST_F(OutputFunctionsTest, CustomTemplatesBelongToTheirOwner) {
  Session owner = anonymous();
  Session other = anonymous();
  // The owner is part of the document's path; the template itself has no owner field. The second
  // section's title is a single blank, to see that it is dropped.
  DocumentWrite w{DocumentWrite::Kind::set, "users/" + owner.uid + "/summary_templates/mine",
                  json{{"name", "Standup"},
                       {"context", "Daily standup"},
                       {"sections", {{{"key", "yesterday"}, {"title", "Yesterday"}, {"instructions", "Done"}},
                                     {{"key", "blockers"}, {"title", " "}, {"instructions", "Blocked"}}}}}};
  server_->documents().commit(kNotesDatabase, {w});
  std::string mine = completedNote(owner);
  std::string theirs = completedNote(other);
  result("requestTemplateSummaryV2", json{{"noteId", mine}, {"applied_template_id", "mine"}, {"length", "medium"}}, owner);
  // No section keys were sent, so every section with a usable title is taken: "yesterday" stays,
  // "blockers" with its blank title goes. The exact comparison also shows that the instructions
  // are not copied into templateSections.
  EXPECT_EQ(outputs_->requests.back().options["templateSections"], (json{{{"key", "yesterday"}, {"title", "Yesterday"}}}));
  // The other user asks about a completed note of their own, so neither the note's owner nor its
  // state can be the reason for the refusal: the template is.
  EXPECT_EQ(status("requestTemplateSummaryV2", json{{"noteId", theirs}, {"applied_template_id", "mine"}, {"length", "medium"}}, other),
            "NOT_FOUND");

  json catalogue = result("getSummaryTemplatesV2", json{{"locale", "en"}}, owner);
  ASSERT_TRUE(catalogue["templates"].is_array());
  // Without this an empty catalogue would pass, as the loop below would check nothing.
  ASSERT_FALSE(catalogue["templates"].empty());
  for (const auto& t : catalogue["templates"]) {
    EXPECT_FALSE(t["sections"].empty()) << t["id"];
    EXPECT_TRUE(t.contains("segment") && t.contains("sortOrder")) << t["id"];
  }
}

TEST_F(OutputFunctionsTest, TranslationIntoTheCurrentLanguageAnswersAtOnce) {
  Session s = anonymous();
  std::string id = completedNote(s);
  // completedNote gave the transcript the language "en", so there is nothing to translate and no
  // request may be recorded.
  json same = result("translateTranscript", json{{"noteId", id}, {"language", "en"}}, s);
  EXPECT_EQ(same["alreadyInTargetLanguage"], true);
  EXPECT_TRUE(outputs_->requests.empty());
  // forceTranslate overrides that shortcut: the same language now does reach the output step.
  EXPECT_EQ(result("translateTranscript", json{{"noteId", id}, {"language", "en"}, {"forceTranslate", true}}, s)["success"], true);
  EXPECT_EQ(result("translateDiarization", json{{"noteId", id}, {"language", "de"}}, s)["success"], true);
  // Two requests for three calls: the first call left none, so requests[0] is the forced
  // transcript and requests[1] the German speaker lines.
  ASSERT_EQ(outputs_->requests.size(), 2u);
  EXPECT_EQ(outputs_->requests[1].options["language"], "de");
  EXPECT_EQ(status("translateTranscript", json{{"noteId", id}, {"language", "de; rm -rf"}}, s), "INVALID_ARGUMENT");
}

// Translated to Spanish, then back to the transcript's own English: the translation goes at once
// and the transcript reads as written again; nothing is sent to the translator.
TEST_F(OutputFunctionsTest, TranslatingBackToTheOwnLanguageDropsTheTranslation) {
  Session s = anonymous();
  std::string id = completedNote(s);
  for (const char* key : {"TRANSCRIPT", "DIARIZATION"}) {
    const std::string data = std::string("outputs.") + key + ".data.";
    // The paths go down to single fields, so the translation is laid beside the language and
    // segments already in data instead of replacing them.
    server_->documents().commit(kNotesDatabase, {DocumentWrite{DocumentWrite::Kind::update, "notes/" + id,
        json{{data + "translated_segments", json::array({json{{"text", "hola"}}})}, {data + "translated_language", "es"}}}});
  }
  for (const auto& [function, key] : {std::pair{"translateTranscript", "TRANSCRIPT"}, std::pair{"translateDiarization", "DIARIZATION"}}) {
    // "en-US" has to match the stored "en": the region does not make it another language.
    json back = result(function, json{{"noteId", id}, {"language", "en-US"}}, s);
    EXPECT_EQ(back["success"], true) << function;
    // The flag means that nothing had to be done. Here a translation was removed, so it must be
    // absent; the repeated call at the end of the test, with nothing left to remove, does get it.
    EXPECT_FALSE(back.contains("alreadyInTargetLanguage")) << function;
    const json stored = note(id)["outputs"][key]["data"];
    EXPECT_FALSE(stored.contains("translated_segments")) << stored.dump();
    EXPECT_FALSE(stored.contains("translated_language")) << stored.dump();
    EXPECT_EQ(stored["language"], "en");
  }
  EXPECT_TRUE(outputs_->requests.empty());
  EXPECT_EQ(result("translateTranscript", json{{"noteId", id}, {"language", "en"}}, s)["alreadyInTargetLanguage"], true);
}

TEST_F(OutputFunctionsTest, EditsReplaceTheContent) {
  Session s = anonymous();
  std::string id = completedNote(s);
  // completedNote writes only the transcript and the speaker lines, so these edits also have to
  // leave a finished output where it wrote none, as the COMPLETED state of SUMMARY shows.
  result("updateNoteSummary", json{{"noteId", id}, {"summary", "Short."}}, s);
  result("updateNoteKeynote", json{{"noteId", id}, {"content", "# Key"}}, s);
  result("updateNoteEmail", json{{"noteId", id}, {"body", "Hi"}, {"subject", "Re"}, {"recipients", json::array({"a@x.io"})}}, s);
  result("updateNoteTodolist", json{{"noteId", id}, {"todo_items", json::array({json{{"id", "1"}, {"task", "t"}, {"completed", false}}})}}, s);
  // Read once after the four edits, so it also shows that a later edit leaves the earlier ones in
  // place.
  json n = note(id);
  EXPECT_EQ(n["outputs"]["SUMMARY"]["data"]["summary"], "Short.");
  EXPECT_EQ(n["outputs"]["SUMMARY"]["state"], "COMPLETED");
  EXPECT_EQ(n["outputs"]["KEYNOTE"]["data"]["content"], "# Key");
  EXPECT_EQ(n["outputs"]["EMAIL"]["data"]["recipients"], json::array({"a@x.io"}));
  EXPECT_EQ(n["outputs"]["TODOLIST"]["data"]["todo_items"].size(), 1u);
  // A segment must be an object; a bare number in the list refuses the call.
  EXPECT_EQ(status("updateNoteTranscript", json{{"noteId", id}, {"segments", json::array({1})}}, s), "INVALID_ARGUMENT");
}

TEST_F(OutputFunctionsTest, SpeakerEdits) {
  Session s = anonymous();
  std::string id = completedNote(s);
  // Fetches the note anew at each use, so every check sees the state after the latest call.
  auto segments = [&] { return note(id)["outputs"]["DIARIZATION"]["data"]["segments"]; };
  result("updateSpeakerName", json{{"noteId", id}, {"speakerId", "SPEAKER_01"}, {"speakerName", "Ana"}}, s);
  EXPECT_EQ(segments()[1]["speakerName"], "Ana");
  EXPECT_FALSE(segments()[0].contains("speakerName"));

  // Merged speakers take the target's name when no new one is given.
  result("mergeSpeakers", json{{"noteId", id}, {"speakerIdsToMerge", json::array({"SPEAKER_02"})}, {"targetSpeakerId", "SPEAKER_01"}, {"newSpeakerName", nullptr}}, s);
  // The speakers are now 00, 01, 01.
  EXPECT_EQ(segments()[2]["speaker"], "SPEAKER_01");
  EXPECT_EQ(segments()[2]["speakerName"], "Ana");

  // Moving the first line makes them 01, 01, 01, and the line takes the name that goes with its
  // new speaker.
  result("reassignSegmentSpeaker", json{{"noteId", id}, {"segmentIndex", 0}, {"newSpeakerId", "SPEAKER_01"}}, s);
  EXPECT_EQ(segments()[0]["speakerName"], "Ana");
  // Every segment is SPEAKER_01 now: renaming one line splits it off to a speaker of its own, and a
  // speaker's only line keeps its id.
  result("updateSegmentSpeakerName", json{{"noteId", id}, {"segmentIndex", 2}, {"speakerName", "Bo"}}, s);
  EXPECT_EQ(segments()[2]["speakerName"], "Bo");
  // SPEAKER_01 was the highest id still in use, so the split line gets 02: a number freed by the
  // merge may come back.
  EXPECT_EQ(segments()[2]["speaker"], "SPEAKER_02");
  EXPECT_EQ(segments()[1]["speakerName"], "Ana");
  EXPECT_EQ(segments()[1]["speaker"], "SPEAKER_01");
  // From 01, 01, 02 the first line still shares its speaker with the second, so it is split off,
  // and 2 + 1 gives SPEAKER_03.
  result("updateSegmentSpeakerName", json{{"noteId", id}, {"segmentIndex", 0}, {"speakerName", "Cy"}}, s);
  EXPECT_EQ(segments()[0]["speaker"], "SPEAKER_03");
  // The first line is now the only one of SPEAKER_03, so just its name changes.
  result("updateSegmentSpeakerName", json{{"noteId", id}, {"segmentIndex", 0}, {"speakerName", "Di"}}, s);
  EXPECT_EQ(segments()[0]["speaker"], "SPEAKER_03");
  EXPECT_EQ(segments()[0]["speakerName"], "Di");
  EXPECT_EQ(segments()[1]["speakerName"], "Ana");
  // Three segments have the indexes 0 to 2; 3 is the first one outside.
  EXPECT_EQ(status("updateSegmentSpeakerName", json{{"noteId", id}, {"segmentIndex", 3}, {"speakerName", "X"}}, s), "INVALID_ARGUMENT");
}

// A line split off to a speaker of its own takes the next number after the highest id in range:
// an id whose number or successor does not fit is passed over, as any other id that is not a
// speaker number.
TEST_F(OutputFunctionsTest, ASplitSpeakerPassesOverIdsOutOfRange) {
  Session s = anonymous();
  // The third line of the note has `highest` as its speaker and `split` is the id expected for the
  // new one. The largest signed 64-bit number has no successor, so SPEAKER_04 counts as highest
  // and gives 05; one less still has a successor and is used; twenty digits do not fit at all.
  struct Row {
    const char* highest;
    const char* split;
  } rows[] = {
      {"SPEAKER_9223372036854775807", "SPEAKER_05"},
      {"SPEAKER_9223372036854775806", "SPEAKER_9223372036854775807"},
      {"SPEAKER_99999999999999999999", "SPEAKER_05"},
  };
  for (const Row& row : rows) {
    std::string id = completedNote(s);
    // SPEAKER_04 has two lines on purpose: renaming the only line of a speaker would keep its id,
    // and no new number would be chosen.
    json segments = json::array({json{{"speaker", "SPEAKER_04"}, {"text", "a"}, {"start", 0.0}, {"end", 1.0}},
                                 json{{"speaker", "SPEAKER_04"}, {"text", "b"}, {"start", 1.0}, {"end", 2.0}},
                                 json{{"speaker", row.highest}, {"text", "c"}, {"start", 2.0}, {"end", 3.0}}});
    server_->documents().commit(kNotesDatabase, {DocumentWrite{DocumentWrite::Kind::update, "notes/" + id,
                                                               json{{"outputs.DIARIZATION.data.segments", segments}}}});
    result("updateSegmentSpeakerName", json{{"noteId", id}, {"segmentIndex", 0}, {"speakerName", "Ed"}}, s);
    EXPECT_EQ(note(id)["outputs"]["DIARIZATION"]["data"]["segments"][0]["speaker"], row.split) << row.highest;
  }
}

TEST_F(OutputFunctionsTest, MoreLearningContentNeedsTheFirstItems) {
  Session s = anonymous();
  std::string id = completedNote(s);
  // No quiz has been stored yet, so there is nothing to add to.
  EXPECT_EQ(status("generateMoreQuizQuestions", json{{"noteId", id}, {"count", 5}}, s), "FAILED_PRECONDITION");
  // Two empty objects are enough, as the function is checked here for their number and not for
  // what they hold.
  DocumentWrite w{DocumentWrite::Kind::update, "notes/" + id,
                  json{{"outputs.QUIZ", json{{"state", "COMPLETED"}, {"data", json{{"quiz_questions", json::array({json::object(), json::object()})}}}}}}};
  server_->documents().commit(kNotesDatabase, {w});
  json more = result("generateMoreQuizQuestions", json{{"noteId", id}, {"count", 5}}, s);
  EXPECT_EQ(more["total_questions_count"], 2);
  // The answer comes before any question is made: the total is the two already stored and none is
  // new, while the count of 5 travels on in the request.
  EXPECT_EQ(more["new_questions_count"], 0);
  EXPECT_EQ(outputs_->requests.back().options["count"], 5);
}

}  // namespace
}  // namespace tess::backend::test
