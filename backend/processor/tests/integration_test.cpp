// A spoken recording of two voices goes the road App takes: the note is made with "createNote",
// the file goes up by the multipart protocol with cloud's client, and the back end turns it into
// a completed note. Prints the word error rate of the transcript against the script.
#include "backend_fixture.hpp"
#include "extractive.hpp"
#include "test_support.hpp"

#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"
#include "tess/backend/document_db.hpp"
#include "tess/backend/functions/all_functions.hpp"
#include "tess/backend/processor/note_job_processor.hpp"
#include "tess/backend/speech/speech_recognizer.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/cloud/part_uploader.hpp"

#include <algorithm>
#include <iostream>
#include <set>

namespace tess::cloud::test {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Each entry is a voice index and what that voice says. The list is both what gets synthesised and
// the reference the transcript is scored against. The two voices strictly alternate, so the number
// of entries equals the number of speaker changes plus one, which the turn count at the end relies
// on.
const std::vector<backend::test::Turn> kScript{
    {0, "Good morning, thank you for coming to the planning meeting today."},
    {1, "Good morning. I have the numbers from the last quarter with me."},
    {0, "Great. How did the new store do in the first three months?"},
    {1, "Sales were better than we expected, especially on the weekends."},
    {0, "That is good news. What about the costs of the new building?"},
    {1, "The costs were a little higher, because the heating was expensive."},
    {0, "We should look at the heating before the winter starts."},
    {1, "I agree. I will call the company on Monday and ask for a new price."},
    {0, "Please send me the report when you have the answer."},
    {1, "Of course. I will also prepare a plan for the summer sale."},
};

// Splits with the same function that is applied to the transcript, so both word lists follow the
// same splitting rules before they are compared.
std::vector<std::string> scriptWords() {
  std::vector<std::string> out;
  for (const auto& t : kScript)
    for (auto& w : backend::extractive::words(t.text)) out.push_back(w);
  return out;
}

// Edits needed to turn one list into the other, per reference word: 2 edits against 8 words give
// 0.25. The result can exceed 1 when many extra words were heard. An empty reference yields 0
// instead of a division by zero.
double wordErrorRate(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
  return ref.empty() ? 0 : double(backend::speech::wordEditDistance(ref, hyp)) / double(ref.size());
}

class ProcessingRoadTest : public CloudBackendTest {
 protected:
  // The processor is created here because registration needs it. SetUp dereferences processor_
  // right after the base SetUp returns, so this must have run by then.
  void registerFunctions(backend::Server& server) override {
    backend::NoteJobProcessorOptions options;
    options.whisperModel = backend::test::kTestWhisperModel;
    processor_ = std::make_shared<backend::NoteJobProcessor>(options);
    backend::registerBackendFunctions(server, processor_, processor_);
  }
  void SetUp() override {
    CloudBackendTest::SetUp();
    processor_->start(server_, dir_ / "processor");
  }
  // The processor was started on server_ and a folder under dir_, so it stops before the base
  // class tears down.
  void TearDown() override {
    processor_->stop();
    CloudBackendTest::TearDown();
  }
  std::shared_ptr<backend::NoteJobProcessor> processor_;
};

TEST_F(ProcessingRoadTest, ATwoVoiceRecordingBecomesACompletedNoteWithBothSpeakers) {
  const auto file = dir_ / "recording_1.wav";
  auto speech = backend::test::dialogue(kScript, 0.9);
  backend::test::writeWav(file, speech);
  const std::size_t size = std::filesystem::file_size(file);
  std::cout << "recording: " << speech.seconds() << " s of two voices\n";
  // Lives outside the coroutine because the checks after it need the id to find the stored note.
  std::string noteId;
  runBody([&]() -> Future<void> {
    CloudApp& app = newApp("phone");
    auto auth = makeBackendAuth(app, nullptr);
    co_await auth->signInAnonymously();
    auto functions = makeBackendFunctions(app, auth);
    auto parts = makeHttpPartUploader(app.io());
    ordered_json create;
    create["type"] = "audio_recording";
    create["localPath"] = file.string();
    create["lang"] = "en";
    create["isRecording"] = true;
    ordered_json created = co_await functions->call("createNote", create);
    noteId = created["noteId"];
    ordered_json init;
    init["noteId"] = noteId;
    init["fileName"] = "recording_1.wav";
    init["contentType"] = "audio/wav";
    init["fileSize"] = size;
    init["isYoutubeUpload"] = false;
    ordered_json started = co_await functions->call("initiateR2MultipartUpload", init);
    const std::size_t partSize = started["partSize"];
    ordered_json done = ordered_json::array();
    for (const auto& p : started["parts"]) {
      const std::size_t n = p["partNumber"];
      // Part numbers start at 1. With a part size of 100 and a file of 250, parts 1 to 3 start at
      // 0, 100 and 200, and the minimum below cuts the last one to 50 bytes.
      const std::size_t offset = (n - 1) * partSize;
      PartPutResponse r = co_await parts->putFile(p["uploadUrl"], file, offset, std::min(partSize, size - offset));
      ordered_json part;
      part["partNumber"] = n;
      // The completing call sends back each part's number with the etag its upload returned, so
      // these are collected as the parts go up.
      part["etag"] = r.etag();
      done.push_back(part);
    }
    ordered_json complete;
    complete["noteId"] = noteId;
    complete["r2Path"] = started["r2Path"];
    complete["uploadId"] = started["uploadId"];
    complete["parts"] = done;
    complete["fileSize"] = size;
    complete["contentType"] = "audio/wav";
    complete["isYoutubeUpload"] = false;
    ordered_json finished = co_await functions->call("completeR2MultipartUpload", complete);
    // A fatal assertion expands to a plain return, which a coroutine may not contain, so this has
    // to be an EXPECT.
    EXPECT_EQ(finished["success"], true);
  });
  ASSERT_FALSE(noteId.empty());
  // Transcription goes on after the upload call has been answered; reading the note before the
  // processor is idle could find it half made.
  ASSERT_TRUE(processor_->waitIdle(300));

  auto doc = server_.documents().get("velmoro", "notes/" + noteId);
  ASSERT_TRUE(doc);
  app::Note note = backend::test::appNote(doc->data);
  EXPECT_EQ(note.state, app::NoteState::completed);
  EXPECT_TRUE(app::hasCompletedOutputs(note));
  EXPECT_TRUE(note.title && !note.title->empty());

  auto transcript = app::transcriptionData(*note.outputFor(app::NoteOutputType::transcript));
  ASSERT_TRUE(transcript);
  std::vector<std::string> heard;
  for (const auto& s : transcript->segments)
    for (auto& w : backend::extractive::words(s.text)) heard.push_back(w);
  const auto script = scriptWords();
  std::set<std::string> heardSet(heard.begin(), heard.end());
  std::size_t found = 0;
  // Counts script words that were heard anywhere, ignoring order and repetition: one "the" in the
  // transcript covers every "the" in the script. This is more lenient than the word error rate,
  // which is printed but not asserted.
  for (const auto& w : script) found += heardSet.count(w);
  const double wer = wordErrorRate(script, heard);
  for (const auto& s : transcript->segments) std::cout << "  " << s.text << "\n";
  std::cout << "word error rate: " << wer << " (" << script.size() << " words in the script, " << found
            << " of them heard)\n";
  EXPECT_GT(double(found) / double(script.size()), 0.5);

  auto speakers = app::diarizationData(*note.outputFor(app::NoteOutputType::diarization));
  ASSERT_TRUE(speakers);
  std::set<std::string> ids;
  for (const auto& s : speakers->segments) ids.insert(s.speaker);
  // Exact equality, so a third speaker label fails as well as a missing one. The extra parentheses
  // keep the macro from splitting the braced list at its comma.
  EXPECT_EQ(ids, (std::set<std::string>{"SPEAKER_00", "SPEAKER_01"}));
  // Each turn's words sit in segments of one speaker, the speakers alternating like the script.
  std::vector<std::string> turns;
  // Collapses runs of one speaker: segments labelled 00, 00, 01, 01, 00 become three turns.
  for (const auto& s : speakers->segments)
    if (turns.empty() || turns.back() != s.speaker) turns.push_back(s.speaker);
  std::cout << "speaker turns found: " << turns.size() << " of " << kScript.size() << "\n";
  // Missing one inner turn also joins its two neighbours, which share a speaker, so ten turns
  // become eight. That single miss is tolerated; there is no upper limit on the turns found.
  EXPECT_GE(turns.size(), kScript.size() - 2);
}

}  // namespace
}  // namespace tess::cloud::test
