#include "job_queue.hpp"
#include "sqlite.hpp"
#include "test_support.hpp"

#include "tess/app/features/notes/models/audio_payloads.hpp"
#include "tess/app/features/notes/models/learning_payloads.hpp"
#include "tess/app/features/notes/models/note_predicates.hpp"
#include "tess/app/features/notes/models/transcription_data.hpp"
#include "tess/backend/document_db.hpp"
#include "tess/backend/functions/all_functions.hpp"
#include "tess/backend/object_store.hpp"
#include "tess/backend/processor/note_job_processor.hpp"
#include "wire_client.hpp"

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <fstream>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tess::backend::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const char* kMeeting =
    "Good morning everyone, thanks for joining the budget meeting. The marketing budget for the spring campaign is "
    "almost spent. We need to send the revised budget to finance by Friday. The spring campaign brought many new "
    "customers to the online store. Sarah should book the venue for the customer workshop. The online store had "
    "record sales in March. Please update the sales dashboard before the next meeting. Finance asked for a forecast "
    "of the campaign costs.";

json callOn(Wire& wire, const std::string& token, const std::string& name, const json& data) {
  return wire.post("/functions/" + name, json{{"data", data}}, token).json()["result"];
}

// Creates an audio note and sends its file by the multipart protocol.
std::string uploadNote(Wire& wire, const std::string& token, const std::string& bytes, json extra) {
  json create{{"type", "audio_recording"}, {"localPath", "/docs/recording_1.m4a"}, {"isRecording", true}};
  create.update(extra);
  std::string id = callOn(wire, token, "createNote", create)["noteId"];
  json started = callOn(wire, token, "initiateR2MultipartUpload",
                        json{{"noteId", id}, {"fileName", "recording_1.wav"}, {"contentType", "audio/wav"},
                             {"fileSize", bytes.size()}, {"isYoutubeUpload", false}});
  const std::size_t partSize = started["partSize"];
  json parts = json::array();
  for (const auto& p : started["parts"]) {
    const std::size_t n = p["partNumber"];
    std::string url = p["uploadUrl"];
    url = url.substr(url.find('/', url.find("//") + 2));
    const std::size_t offset = (n - 1) * partSize;
    WireResponse r = wire.request("PUT", url, bytes.substr(offset, std::min(partSize, bytes.size() - offset)));
    EXPECT_EQ(r.status, 200) << r.body;
    parts.push_back(json{{"partNumber", n}, {"etag", r.headers["ETag"]}});
  }
  json done = callOn(wire, token, "completeR2MultipartUpload",
                     json{{"noteId", id}, {"r2Path", started["r2Path"]}, {"uploadId", started["uploadId"]},
                          {"parts", parts}, {"fileSize", bytes.size()}, {"contentType", "audio/wav"},
                          {"isYoutubeUpload", false}});
  EXPECT_EQ(done["success"], true);
  return id;
}

std::string readAll(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ProcessorTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    startProcessor();
  }
  void TearDown() override {
    processor_->stop();
    BackendTest::TearDown();
  }
  void startProcessor(NoteJobProcessorOptions options = {}) {
    processor_ = std::make_shared<NoteJobProcessor>(options);
    registerBackendFunctions(*server_, processor_, processor_);
    processor_->start(*server_, dir_ / "processor");
  }
  json stored(const std::string& id) {
    auto d = server_->documents().get("velmoro", "notes/" + id);
    return d ? d->data : json();
  }
  app::Note appNoteOf(const std::string& id) { return appNote(stored(id)); }
  json result(const std::string& f, const json& d, const Session& s) { return call(f, d, s.idToken)["result"]; }
  void idle() { ASSERT_TRUE(processor_->waitIdle(60)); }

  std::string textNote(const Session& s) {
    std::string id = result("createNote", json{{"type", "text"}, {"content", kMeeting}}, s)["noteId"];
    idle();
    return id;
  }

  // An audio note uploaded as App uploads it: note first, then the multipart upload.
  std::string uploadedNote(const Session& s, const std::string& bytes, json extra = json::object()) {
    return uploadNote(*wire_, s.idToken, bytes, std::move(extra));
  }

  std::string wavBytes(const synthesis::Pcm& pcm) {
    fs::path f = dir_ / "upload.wav";
    writeWav(f, pcm);
    return readAll(f);
  }

  std::shared_ptr<NoteJobProcessor> processor_;
};

TEST_F(ProcessorTest, UploadedRecordingBecomesACompletedNoteWithTranscriptSpeakersTitleAndSummary) {
  Session s = anonymous();
  auto speech = dialogue({{0, "The weather is nice today."}, {0, "We should go for a walk and send the report."}});
  std::string id = uploadedNote(s, wavBytes(speech));
  // The finished upload moved the note on by itself.
  const std::string early = stored(id).value("state", "");
  EXPECT_TRUE(early == "PROCESSING" || early == "COMPLETED") << early;
  idle();

  json doc = stored(id);
  EXPECT_EQ(doc["input"]["external_path"].get<std::string>().rfind("raw-audio-uploads/" + s.uid + "/" + id + "/", 0), 0u);
  app::Note note = appNote(doc);
  EXPECT_EQ(note.state, app::NoteState::completed);
  EXPECT_TRUE(app::hasCompletedOutputs(note));
  EXPECT_FALSE(app::isNoteInProgress(note));
  EXPECT_FALSE(app::isNoteError(note));
  EXPECT_TRUE(app::hasExtractedText(note));
  ASSERT_TRUE(note.title);
  EXPECT_FALSE(note.title->empty());

  auto transcript = app::transcriptionData(*note.outputFor(app::NoteOutputType::transcript));
  ASSERT_TRUE(transcript);
  std::string all;
  for (const auto& seg : transcript->segments) all += seg.text + " ";
  for (const char* word : {"weather", "nice", "walk"}) EXPECT_NE(all.find(word), std::string::npos) << all;
  EXPECT_EQ(transcript->language, "en");
  ASSERT_TRUE(transcript->audioDurationSeconds);
  EXPECT_NEAR(*transcript->audioDurationSeconds, speech.seconds(), 0.1);
  EXPECT_TRUE(transcript->audioUrl);

  auto speakers = app::diarizationData(*note.outputFor(app::NoteOutputType::diarization));
  ASSERT_TRUE(speakers);
  ASSERT_EQ(speakers->segments.size(), transcript->segments.size());
  for (const auto& seg : speakers->segments) EXPECT_EQ(seg.speaker, "SPEAKER_00");

  auto summary = app::summaryData(*note.outputFor(app::NoteOutputType::summary));
  ASSERT_TRUE(summary);
  EXPECT_NE(summary->summary.find("## Overview"), std::string::npos);

  // Another transcription language: only English can be transcribed, and the old transcript
  // stays readable beside the error.
  EXPECT_EQ(result("updateTranscriptionLanguage", json{{"noteId", id}, {"language", "fr"}}, s)["success"], true);
  idle();
  const app::Note afterFrench = appNoteOf(id);
  const auto* failed = afterFrench.outputFor(app::NoteOutputType::transcript);
  EXPECT_EQ(failed->state, app::NoteOutputState::error);
  EXPECT_NE(failed->error.value_or("").find("English only"), std::string::npos);
  EXPECT_TRUE(app::transcriptionData(*failed));
  EXPECT_EQ(result("updateTranscriptionLanguage", json{{"noteId", id}, {"language", "en"}}, s)["success"], true);
  idle();
  EXPECT_EQ(appNoteOf(id).outputFor(app::NoteOutputType::transcript)->state, app::NoteOutputState::completed);
}

TEST_F(ProcessorTest, FailuresLeaveTheNoteInErrorWithTheProcessingErrorApp) {
  Session s = anonymous();
  synthesis::Pcm silence;
  silence.samples.assign(22050 * 3, 0);
  synthesis::Pcm blip;
  blip.samples.assign(22050 / 2, 0);
  for (std::size_t i = 0; i < blip.samples.size(); ++i) blip.samples[i] = std::int16_t(6000 * std::sin(double(i) * 0.2));
  struct Case {
    const char* name;
    std::string bytes;
    json extra;
    app::ProcessingErrorType type;
  };
  const std::vector<Case> cases{
      {"not audio", std::string(4000, 'x'), json::object(), app::ProcessingErrorType::unsupportedFormat},
      {"silence", wavBytes(silence), json::object(), app::ProcessingErrorType::noSpeechDetected},
      {"too short", wavBytes(blip), json::object(), app::ProcessingErrorType::audioTooShort},
      {"language", wavBytes(dialogue({{0, "Hello there, how are you?"}})), json{{"sttLanguage", "de"}},
       app::ProcessingErrorType::transcriptionFailed},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) ids.push_back(uploadedNote(s, c.bytes, c.extra));
  idle();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    app::Note note = appNoteOf(ids[i]);
    EXPECT_EQ(note.state, app::NoteState::error);
    EXPECT_TRUE(note.isProcessingError);
    EXPECT_TRUE(app::isNoteError(note));
    EXPECT_FALSE(app::isNoteInProgress(note));
    EXPECT_EQ(app::effectiveProcessingErrorType(note), cases[i].type);
    EXPECT_TRUE(app::hasTranscriptError(note));
    ASSERT_TRUE(note.error);
    EXPECT_FALSE(note.error->empty());
  }
  EXPECT_NE(appNoteOf(ids[3]).error->find("English only"), std::string::npos);

  // A document upload: plain text is read, a PDF is not.
  for (const auto& [contentType, bytes, state] :
       {std::tuple{"text/plain", std::string(kMeeting), "COMPLETED"}, std::tuple{"application/pdf", std::string("%PDF-1.4"), "ERROR"}}) {
    std::string id = result("createNote", json{{"type", "document"}, {"localPath", "/docs/a"}, {"contentType", contentType}}, s)["noteId"];
    // The storage-service path: one direct upload under the note's folder.
    WireResponse r = wire_->request("POST", "/storage/v0/b/tessivane-local.appspot.com/o?name=document-uploads%2F" + s.uid + "%2F" + id + "%2Fa",
                                    bytes, {{"Authorization", "Bearer " + s.idToken}, {"Content-Type", contentType}});
    EXPECT_EQ(r.status, 200) << r.body;
    idle();
    EXPECT_EQ(stored(id).value("state", ""), state) << contentType;
  }
  auto details = appNoteOf(ids[2]).processingErrorDetails;
  ASSERT_TRUE(details);
  EXPECT_TRUE(details->actualDuration && details->minDuration);
}

TEST_F(ProcessorTest, EveryOutputStartIsAnsweredWithAPayloadAppReads) {
  Session s = anonymous();
  std::string id = textNote(s);
  app::Note done = appNoteOf(id);
  ASSERT_EQ(done.state, app::NoteState::completed);
  EXPECT_TRUE(app::hasCompletedOutputs(done));

  for (const char* f : {"startQuizGeneration", "startFlashcardGeneration", "startTodolistGeneration",
                        "startEmailGeneration", "startKeynoteGeneration", "startSummaryPodcastGeneration",
                        "startDiarizationGeneration"})
    EXPECT_EQ(result(f, json{{"noteId", id}}, s)["success"], true) << f;
  EXPECT_EQ(result("customizeSummary", json{{"noteId", id}, {"summaryLength", "short"}}, s)["success"], true);
  EXPECT_EQ(result("requestReadAloud", json{{"noteId", id}, {"sourceOutputType", "SUMMARY"}}, s)["success"], true);
  idle();
  EXPECT_EQ(result("generateMoreQuizQuestions", json{{"noteId", id}, {"count", 2}}, s)["success"], true);
  idle();

  app::Note note = appNoteOf(id);
  using T = app::NoteOutputType;
  auto completed = [&](T t) {
    const auto* o = note.outputFor(t);
    EXPECT_TRUE(o && o->state == app::NoteOutputState::completed) << app::wireString(t);
    return o;
  };
  auto quiz = app::quizData(*completed(T::quiz));
  ASSERT_TRUE(quiz);
  EXPECT_EQ(quiz->quizQuestions.size(), 7u);  // five, then two more
  EXPECT_FALSE(app::flashcardData(*completed(T::flashcards))->flashcards.empty());
  EXPECT_FALSE(app::todolistData(*completed(T::todolist))->items.empty());
  EXPECT_FALSE(app::emailData(*completed(T::email))->body.empty());
  EXPECT_FALSE(app::keynotesData(*completed(T::keynotes))->content.empty());
  EXPECT_EQ(note.summaryLength, "short");
  auto shortSummary = app::summaryData(*completed(T::summary));
  ASSERT_TRUE(shortSummary);
  // One lead sentence and two points.
  std::size_t points = 0;
  for (std::size_t p = 0; (p = shortSummary->summary.find("\n- ", p)) != std::string::npos; ++p) ++points;
  EXPECT_EQ(points, 2u) << shortSummary->summary;

  auto podcast = app::summaryPodcastData(*completed(T::summaryPodcast));
  ASSERT_TRUE(podcast);
  EXPECT_NE(podcast->script->find("Host: "), std::string::npos);
  EXPECT_NE(podcast->script->find("Guest: "), std::string::npos);
  auto aloud = app::readAloudData(*completed(T::readAloud));
  ASSERT_TRUE(aloud);
  EXPECT_EQ(aloud->sourceOutputType, app::ReadAloudSourceOutputType::summary);
  ASSERT_TRUE(aloud->durationSeconds && aloud->audioUrl);
  // The stored MP3 plays as long as the payload says.
  const std::string url = *aloud->audioUrl;
  const std::string marker = "/o/";
  std::string path = url.substr(url.find(marker) + marker.size());
  path = path.substr(0, path.find('?'));
  for (std::size_t p; (p = path.find("%2F")) != std::string::npos;) path.replace(p, 3, "/");
  auto object = server_->objects().stat("tessivane-local.appspot.com", path);
  ASSERT_TRUE(object) << url;
  EXPECT_EQ(object->contentType, "audio/mpeg");
  EXPECT_NEAR(double(speech::decodeToPcm16k(object->file).size()) / 16000, *aloud->durationSeconds, 0.2);

  // Speakers need a recording: a text note's start ends in a clear error on its output.
  const auto* speakers = note.outputFor(T::diarization);
  ASSERT_TRUE(speakers);
  EXPECT_EQ(speakers->state, app::NoteOutputState::error);
  EXPECT_TRUE(speakers->error && !speakers->error->empty());
}

// A template re-lays the summary in its sections and names itself in it; the ordinary summary
// comes back without a template id; the user's default template lays out the next note, and a
// default that names a deleted template gives the ordinary summary.
TEST_F(ProcessorTest, TemplatesReLayTheSummaryAndTheDefaultLaysOutTheNextNote) {
  Session s = anonymous();
  std::string id = textNote(s);
  auto summaryOf = [&](const std::string& noteId) { return stored(noteId)["outputs"]["SUMMARY"]["data"]; };
  EXPECT_FALSE(summaryOf(id).contains("applied_template_id"));

  EXPECT_EQ(result("requestTemplateSummaryV2",
                   json{{"noteId", id}, {"applied_template_id", "meeting_minutes"}, {"length", "medium"},
                        {"enabled_section_keys", json::array({"decisions", "action_items"})}},
                   s)["success"],
            true);
  idle();
  json laid = summaryOf(id);
  EXPECT_EQ(stored(id)["outputs"]["SUMMARY"]["state"], "COMPLETED");
  EXPECT_EQ(laid["applied_template_id"], "meeting_minutes");
  const std::string md = laid["summary"];
  EXPECT_EQ(md.rfind("## Decisions\n", 0), 0u) << md;
  EXPECT_NE(md.find("## Action Items\n"), std::string::npos) << md;
  EXPECT_EQ(md.find("## Discussion Points"), std::string::npos) << md;

  result("requestTemplateSummaryV2", json{{"noteId", id}, {"applied_template_id", nullptr}, {"length", "short"}}, s);
  idle();
  EXPECT_FALSE(summaryOf(id).contains("applied_template_id"));
  EXPECT_EQ(summaryOf(id)["summary"].get<std::string>().find("## Decisions"), std::string::npos);

  const std::string user = "users/" + s.uid;
  auto write = [&](const std::string& path, json data) {
    server_->documents().commit("velmoro", {DocumentWrite{DocumentWrite::Kind::set, path, std::move(data)}});
  };
  write(user + "/summary_templates/standup",
        json{{"name", "Standup"}, {"sections", {{{"key", "progress"}, {"title", "Progress Made"}, {"instructions", "What moved"}}}}});
  write(user, json{{"default_summary_template_id", "standup"}});
  std::string next = textNote(s);
  EXPECT_EQ(summaryOf(next)["applied_template_id"], "standup");
  EXPECT_EQ(summaryOf(next)["summary"].get<std::string>().rfind("## Progress Made\n", 0), 0u);

  server_->documents().commit("velmoro", {DocumentWrite{DocumentWrite::Kind::remove, user + "/summary_templates/standup", {}}});
  std::string after = textNote(s);
  EXPECT_EQ(stored(after)["state"], "COMPLETED");
  EXPECT_FALSE(summaryOf(after).contains("applied_template_id"));
}

// With a least output time the note shows the output "PROCESSING" first, then its result.
TEST_F(ProcessorTest, APacedOutputIsSeenProcessingBeforeItsResult) {
  processor_->stop();
  NoteJobProcessorOptions paced;
  paced.outputMinimumSeconds = 0.8;
  startProcessor(paced);
  Session s = anonymous();
  std::string id = textNote(s);
  ASSERT_EQ(result("startQuizGeneration", json{{"noteId", id}}, s)["success"], true);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const app::BaseOutputData* during = nullptr;
  app::Note early = appNoteOf(id);
  during = early.outputFor(app::NoteOutputType::quiz);
  ASSERT_TRUE(during);
  EXPECT_EQ(during->state, app::NoteOutputState::processing);
  idle();
  app::Note done = appNoteOf(id);
  ASSERT_TRUE(done.outputFor(app::NoteOutputType::quiz));
  EXPECT_EQ(done.outputFor(app::NoteOutputType::quiz)->state, app::NoteOutputState::completed);
}

TEST_F(ProcessorTest, TranslationIsStoredBeforeTheCallAnswersAndUnsupportedPairsAreRefused) {
  Session s = anonymous();
  std::string id = textNote(s);
  json ok = call("translateTranscript", json{{"noteId", id}, {"language", "es"}}, s.idToken);
  EXPECT_EQ(ok["result"]["success"], true) << ok.dump();
  auto transcript = app::transcriptionData(*appNoteOf(id).outputFor(app::NoteOutputType::transcript));
  ASSERT_TRUE(transcript && transcript->translatedSegments);
  EXPECT_EQ(transcript->translatedLanguage, "es");
  ASSERT_EQ(transcript->translatedSegments->size(), transcript->segments.size());
  EXPECT_NE(transcript->translatedSegments->front().text.find("presupuesto"), std::string::npos)
      << transcript->translatedSegments->front().text;

  // A note whose output language has a pair gets its text outputs in that language.
  std::string spanish = result("createNote", json{{"type", "text"}, {"content", kMeeting}, {"lang", "es"}}, s)["noteId"];
  idle();
  auto summary = app::summaryData(*appNoteOf(spanish).outputFor(app::NoteOutputType::summary));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->language, "es");
  EXPECT_NE(summary->summary.find("presupuesto"), std::string::npos) << summary->summary;

  json refused = call("translateTranscript", json{{"noteId", id}, {"language", "de"}}, s.idToken);
  EXPECT_EQ(refused["error"].value("status", ""), "UNIMPLEMENTED") << refused.dump();
  EXPECT_NE(refused["error"].value("message", "").find("not supported"), std::string::npos);
}

TEST_F(ProcessorTest, AJobRunningWhenTheProcessDiedRunsAgainAfterRestart) {
  processor_->stop();
  Session s = anonymous();
  // The note is queued while no worker runs, then claimed by a "previous run" that never finished.
  std::string id = result("createNote", json{{"type", "text"}, {"content", kMeeting}}, s)["noteId"];
  {
    JobQueue queue(dir_ / "processor" / "jobs.sqlite3");
    auto job = queue.claim();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->noteId, id);
  }
  EXPECT_EQ(stored(id).value("state", ""), "PROCESSING");
  startProcessor();
  idle();
  EXPECT_EQ(stored(id).value("state", ""), "COMPLETED");
}


// The back end program is killed (SIGKILL) while it transcribes; after a restart the job runs
// again and the note completes.
class BackendProcess {
 public:
  explicit BackendProcess(const fs::path& data) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string bin = TESS_BACKEND_BIN, dataArg = data.string();
    char* argv[] = {bin.data(), const_cast<char*>("--data"), dataArg.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    port_ = std::uint16_t(std::stoi(line.substr(line.rfind(':') + 1)));
  }
  ~BackendProcess() { stop(SIGTERM); }
  void stop(int sig) {
    if (pid_ <= 0) return;
    kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = 0;
  std::uint16_t port_ = 0;
};

std::string jobState(const fs::path& data) {
  if (!fs::exists(data / "jobs.sqlite3")) return {};
  Database db((data / "jobs.sqlite3").string());
  auto st = db.prepare("SELECT state FROM jobs ORDER BY id DESC LIMIT 1");
  return st.step() ? st.text(0) : std::string();
}

bool waitFor(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(ProcessorRestart, AKillDuringTranscriptionLosesNoJob) {
  const fs::path data = fs::temp_directory_path() / ("tess-processor-kill-" + std::to_string(getpid()));
  fs::remove_all(data);
  synthesis::Pcm speech = dialogue({{0, "The weather is nice today."}, {0, "We should go for a walk in the park."},
                                    {0, "Please send the report on Monday."}});
  writeWav(data.parent_path() / (data.filename().string() + ".wav"), speech);
  const std::string bytes = readAll(data.parent_path() / (data.filename().string() + ".wav"));
  std::string id, token;
  {
    BackendProcess first(data);
    Wire wire(first.port());
    token = wire.post("/auth/anonymous", json::object()).json()["idToken"];
    id = uploadNote(wire, token, bytes, json::object());
    ASSERT_TRUE(waitFor([&] { return jobState(data) == "running"; }, 20));
    first.stop(SIGKILL);
  }
  EXPECT_EQ(jobState(data), "running");
  BackendProcess second(data);
  Wire wire(second.port());
  ASSERT_TRUE(waitFor([&] { return jobState(data) == "done"; }, 60));
  json doc = wire.post("/db/velmoro/get", json{{"path", "notes/" + id}}, token).json();
  EXPECT_EQ(doc["data"].value("state", ""), "COMPLETED") << doc.dump().substr(0, 400);
  second.stop(SIGTERM);
  fs::remove_all(data);
  fs::remove(data.parent_path() / (data.filename().string() + ".wav"));
}

}  // namespace
}  // namespace tess::backend::test
