#include <fcntl.h>
#include <unistd.h>

#include "child_program.hpp"
#include "document_fixtures.hpp"
#include "extractive.hpp"
#include "job_queue.hpp"
#include "run_program.hpp"
#include "shown_error.hpp"
#include "sqlite.hpp"
#include "test_support.hpp"
#include "translation.hpp"

#include "tess/app/core/note_models/audio_payloads.hpp"
#include "tess/app/core/note_models/learning_payloads.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"
#include "tess/backend/document_db.hpp"
#include "tess/backend/functions/all_functions.hpp"
#include "tess/backend/object_store.hpp"
#include "tess/backend/processor/note_job_processor.hpp"
#include "tess/backend/speech/whisper.hpp"
#include "wire_client.hpp"

#include <tess/runtime/uri.hpp>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <atomic>
#include <mutex>
#include <random>
#include <set>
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

bool waitFor(const std::function<bool()>& done, double seconds);

json callOn(Wire& wire, const std::string& token, const std::string& name, const json& data) {
  return wire.post("/functions/" + name, json{{"data", data}}, token).json()["result"];
}

// Creates an audio note and sends its file by the multipart protocol.
std::string uploadNote(Wire& wire, const std::string& token, const std::string& bytes, json extra) {
  json create{{"type", "audio_recording"}, {"localPath", "/docs/recording_1.m4a"}, {"isRecording", true}};
  create.update(extra);
  std::string id = callOn(wire, token, "createNote", create)["noteId"];
  const bool youtube = create["type"] == "youtube_video_link";
  json started = callOn(wire, token, "initiateR2MultipartUpload",
                        json{{"noteId", id}, {"fileName", "recording_1.wav"}, {"contentType", "audio/wav"},
                             {"fileSize", bytes.size()}, {"isYoutubeUpload", youtube}});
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
                          {"isYoutubeUpload", youtube}});
  EXPECT_EQ(done["success"], true);
  return id;
}

std::string readAll(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A FLAC file of silence: 8 kHz mono, 16 bits, frames of 65,535 samples that each hold one
// constant, so an hour takes about 7 KB. STREAMINFO declares the length when `declare`.
// `claimedHours` (when not negative): the length STREAMINFO declares in its place.
std::string flacSilence(double hours, bool declare, double claimedHours = -1) {
  constexpr std::uint32_t kRate = 8000, kBlock = 65535;
  const std::uint64_t total = std::uint64_t(hours * 3600 * kRate);
  const std::uint64_t claimed = claimedHours < 0 ? total : std::uint64_t(claimedHours * 3600 * kRate);
  std::string out = "fLaC";
  std::vector<bool> bits;
  auto put = [&](std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bits.push_back((v >> i) & 1);
  };
  auto flush = [&](std::string& to) {
    for (std::size_t i = 0; i < bits.size(); i += 8) {
      unsigned char c = 0;
      for (std::size_t k = 0; k < 8; ++k) c = static_cast<unsigned char>(c << 1 | (i + k < bits.size() && bits[i + k]));
      to.push_back(static_cast<char>(c));
    }
    bits.clear();
  };
  put(1, 1), put(0, 7), put(34, 24);                   // the last metadata block: STREAMINFO
  put(kBlock, 16), put(kBlock, 16), put(0, 24), put(0, 24);
  put(kRate, 20), put(0, 3), put(15, 5), put(declare ? claimed : 0, 36);
  put(0, 64), put(0, 64);                              // no MD5
  flush(out);
  auto crc8 = [](const std::string& d) {
    unsigned c = 0;
    for (unsigned char b : d) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c & 0x80) ? ((c << 1) ^ 0x07) & 0xFF : (c << 1) & 0xFF;
    }
    return static_cast<char>(c);
  };
  auto crc16 = [](const std::string& d) {
    unsigned c = 0;
    for (unsigned char b : d) {
      c ^= unsigned(b) << 8;
      for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? ((c << 1) ^ 0x8005) & 0xFFFF : (c << 1) & 0xFFFF;
    }
    return c;
  };
  for (std::uint64_t frame = 0; frame * kBlock < total; ++frame) {
    std::string f;
    put(0x3FFE, 14), put(0, 1), put(0, 1);             // sync, fixed block size
    put(7, 4), put(0, 4), put(0, 4), put(0, 3), put(0, 1);  // size after the header; rate, channels, depth from STREAMINFO
    flush(f);
    if (frame < 0x80) {                                // the frame number, UTF-8 coded
      f.push_back(char(frame));
    } else if (frame < 0x800) {
      f.push_back(char(0xC0 | frame >> 6)), f.push_back(char(0x80 | (frame & 0x3F)));
    } else {
      f.push_back(char(0xE0 | frame >> 12)), f.push_back(char(0x80 | ((frame >> 6) & 0x3F)));
      f.push_back(char(0x80 | (frame & 0x3F)));
    }
    put(kBlock - 1, 16);
    flush(f);
    f.push_back(crc8(f));
    f.append(3, '\0');                                 // a constant subframe of value 0
    const unsigned c = crc16(f);
    f.push_back(char(c >> 8)), f.push_back(char(c & 0xFF));
    out += f;
  }
  return out;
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
    if (options.whisperModel.empty()) options.whisperModel = kTestWhisperModel;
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
  // Recordings are heard by a neural model: on two loaded cores a few notes take minutes.
  void idle() { ASSERT_TRUE(processor_->waitIdle(300)); }

  // Holds each output for 1.5 s, starts a quiz on each of `notes` (of `owners`, one each), then makes
  // a text note of `writer` and waits for it: how long it took, and how many quizzes had ended by then.
  struct BesideSlowQuizzes {
    double seconds;
    int quizzesDone;
  };
  BesideSlowQuizzes textNoteBesideSlowQuizzes(const std::vector<std::string>& notes, const std::vector<Session>& owners,
                                              const Session& writer) {
    processor_->stop();
    NoteJobProcessorOptions paced;
    paced.outputMinimumSeconds = 1.5;
    startProcessor(paced);
    for (size_t i = 0; i < notes.size(); ++i)
      EXPECT_EQ(result("startQuizGeneration", json{{"noteId", notes[i]}}, owners[i])["success"], true) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto asked = std::chrono::steady_clock::now();
    const std::string id = result("createNote", json{{"type", "text"}, {"content", kMeeting}}, writer)["noteId"];
    EXPECT_TRUE(waitFor([&] { return stored(id).value("state", "") == "COMPLETED"; }, 30));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    int quizzesDone = 0;
    for (const auto& note : notes) quizzesDone += stored(note)["outputs"]["QUIZ"].value("state", "") == "COMPLETED";
    return {seconds, quizzesDone};
  }
  void expectEveryQuizEnds(const std::vector<std::string>& notes) {
    idle();
    for (const auto& id : notes) EXPECT_EQ(stored(id)["outputs"]["QUIZ"].value("state", ""), "COMPLETED") << id;
  }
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

  // Six turns, then silence to past five minutes (8 kHz): a long recording by its header, with
  // twenty seconds of speech to transcribe.
  std::string longRecordingOfLittleSpeech() {
    synthesis::Pcm speech = dialogue({{0, "Good morning everyone, the budget is almost spent."},
                                      {1, "Then we should send the report to finance on Friday."},
                                      {0, "Maria will call the supplier about the late cases."},
                                      {1, "The new office on the harbour opens in March."},
                                      {0, "Please keep the customer names out of the slides."},
                                      {1, "Our train leaves at seven, so we end by half past six."}},
                                     0.9);
    auto at8k = to16k(speech, dir_ / "speech.wav");
    synthesis::Pcm recording;
    recording.sampleRate = 8000;
    for (std::size_t i = 0; i < at8k.size(); i += 2) recording.samples.push_back(at8k[i]);
    recording.samples.resize(std::size_t(310 * 8000), 0);
    return wavBytes(recording);
  }

  // The recogniser, each request's line written to `log` and a recording's first slice (a request
  // that goes on from no text heard before) held until `release` exists.
  fs::path sliceHoldingRecogniser(const fs::path& log, const fs::path& release) {
    const fs::path holding = dir_ / "slice-holding-recogniser";
    std::ofstream(holding) << "#!/bin/sh\n"
                              "line=$(head -n 1)\n"
                              "printf '%s\\n' \"$line\" >> '" << log.string() << "'\n"
                              "case \"$line\" in *heardBefore*) ;; *) while [ ! -e '" << release.string() << "' ]; do sleep 0.1; done ;; esac\n"
                              "exec '" TESS_RECOGNISER_BIN "' \"$@\"\n";
    fs::permissions(holding, fs::perms::owner_all);
    return holding;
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
  // The uploaded file as an address the app can play and download.
  const std::string external = doc["input"]["external_path"].get<std::string>();
  EXPECT_EQ(external.rfind("http", 0), 0u) << external;
  EXPECT_NE(external.find("/o/" + percentEncode("raw-audio-uploads/" + s.uid + "/" + id + "/")), std::string::npos) << external;
  WireResponse download = wire_->request("GET", external.substr(external.find("/storage/")), "", {});
  EXPECT_EQ(download.status, 200);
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
  // What was said, most of it (the smallest model mishears a word or so).
  int heard = 0;
  for (const char* word : {"weather", "nice", "walk", "report"}) heard += all.find(word) != std::string::npos;
  EXPECT_GE(heard, 3) << all;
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

  // The note's language. A language neither transcribed nor translated to is refused and changes
  // nothing; one the translator lacks but the speech model knows is heard anew in it; back to the
  // transcript's own language the transcript is kept as it was and the summary made anew.
  const json before = stored(id);
  json refused = call("updateTranscriptionLanguage", json{{"noteId", id}, {"language", "eo"}}, s.idToken);
  EXPECT_EQ(refused["error"].value("status", ""), "UNIMPLEMENTED") << refused.dump();
  EXPECT_NE(refused["error"].value("message", "").find("from en to eo"), std::string::npos) << refused.dump();
  EXPECT_EQ(stored(id), before);
  // A language the translator reaches: the transcript stays as heard, the summary is made in it.
  EXPECT_EQ(result("updateTranscriptionLanguage", json{{"noteId", id}, {"language", "es"}}, s)["success"], true);
  idle();
  EXPECT_EQ(stored(id)["outputs"]["TRANSCRIPT"], before["outputs"]["TRANSCRIPT"]);
  auto spanishSummary = app::summaryData(*appNoteOf(id).outputFor(app::NoteOutputType::summary));
  ASSERT_TRUE(spanishSummary);
  EXPECT_EQ(spanishSummary->language, "es");
  EXPECT_EQ(result("updateTranscriptionLanguage", json{{"noteId", id}, {"language", "it"}}, s)["success"], true);
  idle();
  const json italian = stored(id);
  EXPECT_EQ(italian.value("lang", ""), "it");
  EXPECT_EQ(italian.value("state", ""), "COMPLETED");
  EXPECT_EQ(italian["outputs"]["TRANSCRIPT"].value("state", ""), "COMPLETED");
  auto heardInItalian = app::transcriptionData(*appNoteOf(id).outputFor(app::NoteOutputType::transcript));
  ASSERT_TRUE(heardInItalian);
  EXPECT_EQ(heardInItalian->language, "it");
  EXPECT_FALSE(heardInItalian->segments.empty());
  EXPECT_EQ(italian["outputs"]["TRANSCRIPT"]["data"].value("stt_model", ""), kTestWhisperModel);
  EXPECT_EQ(result("updateTranscriptionLanguage", json{{"noteId", id}, {"language", "it"}}, s)["success"], true);
  idle();
  EXPECT_EQ(stored(id)["outputs"]["TRANSCRIPT"], italian["outputs"]["TRANSCRIPT"]);
  EXPECT_EQ(stored(id)["outputs"]["SUMMARY"].value("state", ""), "COMPLETED");
}

// The user's vocabulary (their list and their jargon terms) reaches the recogniser, whose
// decoder it primes, and the transcript writes those terms as the user spells them. The
// recogniser here answers as a model that heard the names in lower case.
TEST_F(ProcessorTest, TheUsersVocabularyPrimesTheRecogniserAndKeepsTheirSpelling) {
  Session s = anonymous();
  server_->documents().commit("velmoro", {DocumentWrite{DocumentWrite::Kind::set, "users/" + s.uid,
                                                        json{{"customVocabulary", json::array({"Priya Shah"})}}}});
  server_->documents().commit("velmoro", {DocumentWrite{DocumentWrite::Kind::set, "users/" + s.uid + "/preferences/jargon",
                                                        json{{"terms", json::array({"gRPC"})}}}});
  const fs::path fake = dir_ / "lower-case-recogniser";
  std::ofstream(fake) << "#!/bin/sh\n"
                         "line=$(head -n 1)\n"
                         "case \"$line\" in *'\"vocabulary\":[\"Priya Shah\",\"gRPC\"]'*) ;; *) exit 3 ;; esac\n"
                         "echo '{\"language\":\"en\"}'\n"
                         "echo '{\"stretch\":0,\"segments\":[{\"start\":0.1,\"end\":2.0,\"text\":\"priya shah, will you fix the grpc call?\"}]}'\n"
                         "i=1; while [ $i -lt 40 ]; do echo \"{\\\"stretch\\\":$i,\\\"segments\\\":[]}\"; i=$((i+1)); done\n"
                         "echo '{\"done\":true}'\n";
  fs::permissions(fake, fs::perms::owner_all);
  processor_->stop();
  NoteJobProcessorOptions options;
  options.recogniser = fake.string();
  startProcessor(options);
  const std::string id = uploadedNote(s, wavBytes(dialogue({{0, "Priya Shah, will you fix the g R P C call?"}})));
  idle();
  ASSERT_EQ(stored(id).value("state", ""), "COMPLETED") << stored(id).dump();
  auto transcript = app::transcriptionData(*appNoteOf(id).outputFor(app::NoteOutputType::transcript));
  ASSERT_TRUE(transcript);
  ASSERT_EQ(transcript->segments.size(), 1u);
  EXPECT_EQ(transcript->segments[0].text, "Priya Shah, will you fix the gRPC call?");
}

// Speech is transcribed in the note's transcription language, or in the one the model hears when
// the note names none or "auto"; the title and summary are made from that transcript.
TEST_F(ProcessorTest, SpeechIsTranscribedInItsLanguage) {
  Session s = anonymous();
  const std::string spanish = wavBytes(synthesis::speak(
      "Buenos días a todos. El presupuesto de la campaña de primavera está casi gastado. Tenemos que enviar el "
      "informe a finanzas antes del viernes.",
      "es", 140));
  const std::string heard = uploadedNote(s, spanish, json{{"sttLanguage", "auto"}});
  const std::string named = uploadedNote(s, spanish, json{{"sttLanguage", "es-ES"}});
  idle();
  for (const auto& id : {heard, named}) {
    const app::Note note = appNoteOf(id);
    ASSERT_EQ(note.state, app::NoteState::completed) << stored(id).dump();
    auto transcript = app::transcriptionData(*note.outputFor(app::NoteOutputType::transcript));
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->language, "es");
    EXPECT_FALSE(transcript->segments.empty());
    ASSERT_TRUE(note.title);
    EXPECT_FALSE(note.title->empty());
    auto summary = app::summaryData(*note.outputFor(app::NoteOutputType::summary));
    ASSERT_TRUE(summary);
    EXPECT_NE(summary->summary.find("## Overview"), std::string::npos);
  }
}

// A YouTube note is heard from the video site's audio, or from the audio the app downloaded and
// uploaded; an app that gives up its upload (state COMPLETED) hands the note back to the link.
TEST_F(ProcessorTest, YouTubeNotesAreTranscribedFromTheLinkOrFromTheAppsUpload) {
  Session s = anonymous();
  const fs::path site = dir_ / "video_site";
  fs::create_directories(site);
  std::ofstream(site / "talkAAAAAAA.json") << R"({"title": "Garden talk"})";
  writeWav(site / "talkAAAAAAA.wav", dialogue({{0, "The weather is nice today."}, {0, "We should go for a walk."}}));
  std::ofstream(site / "silentBBBBB.json") << R"({"title": "No audio"})";
  auto words = [&](const std::string& id) {
    std::string all;
    const app::Note note = appNoteOf(id);
    auto t = note.outputFor(app::NoteOutputType::transcript);
    if (t)
      if (auto data = app::transcriptionData(*t))
        for (const auto& seg : data->segments) all += seg.text + " ";
    return all;
  };
  auto youtube = [&](const std::string& link, bool audioOnly) {
    return result("createNote", json{{"type", "youtube_video_link"}, {"videoUrl", link}, {"useAudioOnlyStreams", audioOnly}},
                  s)["noteId"]
        .get<std::string>();
  };

  const std::string linked = youtube("https://www.youtube.com/watch?v=talkAAAAAAA&t=3", false);
  idle();
  EXPECT_EQ(stored(linked).value("state", ""), "COMPLETED");
  // Heard from the site's audio (what the words are is the recogniser's business).
  EXPECT_FALSE(extractive::words(words(linked)).empty()) << words(linked);

  const std::string missing = youtube("https://youtu.be/silentBBBBB", false);
  idle();
  EXPECT_EQ(stored(missing).value("state", ""), "ERROR");
  EXPECT_NE(stored(missing).value("error", "").find("No audio streams available for video silentBBBBB"), std::string::npos);

  // Audio from the app: the note waits for it, then is heard from the upload.
  const std::string waiting = youtube("https://www.youtube.com/shorts/silentBBBBB", true);
  EXPECT_EQ(stored(waiting).value("state", ""), "UPLOADING");
  idle();
  EXPECT_EQ(stored(waiting).value("state", ""), "UPLOADING");
  const std::string uploaded = uploadedNote(
      s, wavBytes(dialogue({{0, "The weather is nice today."}})),
      json{{"type", "youtube_video_link"}, {"videoUrl", "https://youtu.be/silentBBBBB"}, {"useAudioOnlyStreams", true}});
  idle();
  // The stored address of the upload (the app plays and downloads the file from it).
  EXPECT_NE(stored(uploaded)["input"].value("external_path", "").find("/o/youtube-downloads%2F"), std::string::npos);
  EXPECT_FALSE(extractive::words(words(uploaded)).empty());

  // The app gives up its download: the note is heard from its link.
  const std::string fallback = youtube("https://www.youtube.com/watch?v=talkAAAAAAA", true);
  EXPECT_EQ(result("updateNoteState", json{{"noteId", fallback}, {"state", "COMPLETED"}}, s)["success"], true);
  idle();
  EXPECT_EQ(stored(fallback).value("state", ""), "COMPLETED");
  EXPECT_FALSE(extractive::words(words(fallback)).empty());
}

// Links to videos posted on other sites, and direct media links, resolve against the video site's
// files: the metadata previews the post, and the note is heard from its audio.
TEST_F(ProcessorTest, OtherVideoLinksArePreviewedAndHeardFromTheVideoSite) {
  Session s = anonymous();
  const fs::path site = dir_ / "video_site";
  fs::create_directories(site);
  std::ofstream(site / "GardenClip1.json")
      << R"({"title": "Garden clip", "description": "Planting day", "author": "Garden Club", "author_username": "gardenclub", "duration_seconds": 12.9})";
  writeWav(site / "GardenClip1.wav", dialogue({{0, "The weather is nice today."}, {0, "We should go for a walk."}}));
  std::ofstream(site / "GardenClip1.jpg") << "jpeg";
  std::ofstream(site / "Silent2.json") << R"({"title": "No audio"})";

  for (const char* link : {"https://www.tiktok.com/@gardenclub/video/GardenClip1?lang=en", "https://www.instagram.com/reel/GardenClip1/",
                           "https://x.com/gardenclub/status/GardenClip1", "https://www.facebook.com/watch/?v=GardenClip1",
                           "https://cdn.example.org/media/GardenClip1.MP4?sig=1"}) {
    SCOPED_TRACE(link);
    json meta = result("getVideoLinkMetadata", json{{"url", link}}, s);
    EXPECT_EQ(meta["title"], "Garden clip");
    EXPECT_EQ(meta["description"], "Planting day");
    EXPECT_EQ(meta["authorDisplayName"], "Garden Club");
    EXPECT_EQ(meta["authorUsername"], "gardenclub");
    EXPECT_EQ(meta["durationSec"], 12.9);
    EXPECT_EQ(meta["thumbnailUrl"], server_->url() + "/video-site/vi/GardenClip1/hqdefault.jpg");
    EXPECT_GT(meta["sizeBytes"].get<std::int64_t>(), 1000);
  }
  // No record, a record without audio, and a path that leaves the folder: all "not-found".
  for (const char* link : {"https://www.tiktok.com/@x/video/Nothing9", "https://www.instagram.com/reel/Silent2/",
                           "https://cdn.example.org/..%2Fbackend.mp4", "https://cdn.example.org/"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(call("getVideoLinkMetadata", json{{"url", link}}, s.idToken)["error"]["status"], "NOT_FOUND");
  }

  auto create = [&](const std::string& link, const char* platform) {
    return result("createNote", json{{"type", "video_link"}, {"sourceUrl", link}, {"sourcePlatform", platform}}, s)["noteId"].get<std::string>();
  };
  const std::string heard = create("https://vm.tiktok.com/GardenClip1/", "tiktok");
  const std::string silent = create("https://www.instagram.com/reel/Silent2/", "instagram");
  idle();
  EXPECT_EQ(stored(heard).value("state", ""), "COMPLETED");
  const json transcript = stored(heard)["outputs"]["TRANSCRIPT"];
  ASSERT_TRUE(transcript["data"]["segments"].is_array());
  EXPECT_FALSE(transcript["data"]["segments"].empty()) << transcript.dump();
  EXPECT_EQ(stored(heard)["outputs"]["SUMMARY"].value("state", ""), "COMPLETED");
  EXPECT_EQ(stored(silent).value("state", ""), "ERROR");
  EXPECT_EQ(stored(silent).value("processing_error_type", ""), "video_unavailable");
}

// The podcast directory: RSS files of the data folder searched and paged; an episode's note is
// heard from the directory's audio file.
TEST_F(ProcessorTest, PodcastDirectorySearchesFeedsAndEpisodesBecomeNotes) {
  Session s = anonymous();
  const fs::path folder = dir_ / "podcasts";
  fs::create_directories(folder / "audio");
  writeWav(folder / "audio" / "walk.wav", dialogue({{0, "The weather is nice today."}, {0, "We should go for a walk."}}));
  std::ofstream(folder / "garden-hour.xml") << R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd" xmlns:content="http://purl.org/rss/1.0/modules/content/">
<channel><title>Garden Hour</title><description>Weekly talks about gardens</description><itunes:author>Green Club</itunes:author>
<lastBuildDate>Tue, 05 Mar 2024 10:00:00 +0100</lastBuildDate>
<item><title>A walk in the park</title><description>Plain words</description><content:encoded><![CDATA[<p>Rich <b>words</b></p>]]></content:encoded>
<pubDate>Tue, 05 Mar 2024 10:00:00 +0100</pubDate><itunes:duration>1:02:03</itunes:duration><enclosure url="audio/walk.wav" type="audio/wav"/></item>
<item><title>Compost basics</title><description>Soil</description><pubDate>Mon, 04 Mar 2024 09:00:00 GMT</pubDate><enclosure url="audio/none.wav"/></item>
</channel></rss>)";
  std::ofstream(folder / "night-sky.xml") << R"(<rss><channel><title>Night Sky</title><itunes:author>Star Garden</itunes:author></channel></rss>)";
  std::ofstream(folder / "broken.xml") << "<rss><channel><title>Half";

  json all = result("searchPodcasts", json{{"searchTerm", nullptr}}, s);
  EXPECT_EQ(all["total"], 2);
  json found = result("searchPodcasts", json{{"searchTerm", "GARDEN"}}, s);
  ASSERT_EQ(found["results"].size(), 2u);
  EXPECT_EQ(found["results"][0]["title"], "Garden Hour");  // a title match ranks above an author match
  EXPECT_EQ(result("searchPodcasts", json{{"searchTerm", "tomato"}}, s)["results"].size(), 0u);

  const std::string feedUrl = found["results"][0]["feedUrl"];
  json page = result("fetchPodcastFeed", json{{"feedUrl", feedUrl}, {"limit", 1}, {"offset", 0}}, s);
  EXPECT_EQ(page["totalEpisodes"], 2);
  EXPECT_EQ(page["hasMore"], true);
  const json episode = page["feed"]["episodes"][0];
  EXPECT_EQ(episode["publishDate"], "2024-03-05T09:00:00.000Z");
  EXPECT_EQ(episode["duration"], "1:02:03");
  EXPECT_EQ(episode["htmlDescription"], "<p>Rich <b>words</b></p>");
  EXPECT_EQ(page["feed"]["lastBuildDate"], "2024-03-05T09:00:00.000Z");
  EXPECT_EQ(result("fetchPodcastFeed", json{{"feedUrl", feedUrl}, {"offset", 0}, {"searchQuery", "compost"}}, s)["totalEpisodes"], 1);
  for (const char* bad : {"https://elsewhere.example/feed.xml", "../flags", ""}) {
    EXPECT_FALSE(call("fetchPodcastFeed", json{{"feedUrl", bad}}, s.idToken)["error"].is_null()) << bad;
  }

  auto podcastNote = [&](const json& ep) {
    return result("createNote", json{{"type", "podcast_episode"}, {"audioUrl", ep["audioUrl"]}, {"noteTitle", ep["title"]}}, s)["noteId"]
        .get<std::string>();
  };
  const std::string heard = podcastNote(episode);
  const std::string missing = podcastNote(json{{"audioUrl", "https://cdn.example/podcasts/audio/walk.wav/../../x"}, {"title", "x"}});
  idle();
  EXPECT_EQ(stored(heard).value("state", ""), "COMPLETED");
  const app::Note note = appNoteOf(heard);
  auto transcript = app::transcriptionData(*note.outputFor(app::NoteOutputType::transcript));
  ASSERT_TRUE(transcript);
  ASSERT_FALSE(transcript->segments.empty());
  EXPECT_FALSE(extractive::words(transcript->segments.at(0).text).empty());
  EXPECT_EQ(stored(missing).value("state", ""), "ERROR");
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
      {"language", wavBytes(dialogue({{0, "Hello there, how are you?"}})), json{{"sttLanguage", "eo"}},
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
  EXPECT_NE(appNoteOf(ids[3]).error->find("\"eo\" is not supported"), std::string::npos) << *appNoteOf(ids[3]).error;

  // A document upload: plain text and a PDF's text layer are read; a damaged PDF ends in error
  // with its processing-error type, and the next document is still read.
  const std::string pdf = textPdf({{"The marketing budget for the spring campaign is almost spent.",
                                    "We need to send the revised budget to finance by Friday."}});
  for (const auto& [contentType, bytes, state] :
       {std::tuple{"text/plain", std::string(kMeeting), "COMPLETED"}, std::tuple{"application/pdf", std::string("%PDF-1.4"), "ERROR"},
        std::tuple{"application/pdf", pdf, "COMPLETED"}}) {
    std::string id = result("createNote", json{{"type", "document"}, {"localPath", "/docs/a"}, {"contentType", contentType}}, s)["noteId"];
    // The storage-service path: one direct upload under the note's folder.
    WireResponse r = wire_->request("POST", "/storage/v0/b/tessivane-local.appspot.com/o?name=document-uploads%2F" + s.uid + "%2F" + id + "%2Fa",
                                    bytes, {{"Authorization", "Bearer " + s.idToken}, {"Content-Type", contentType}});
    EXPECT_EQ(r.status, 200) << r.body;
    idle();
    EXPECT_EQ(stored(id).value("state", ""), state) << contentType;
    if (std::string(state) == "ERROR") {
      EXPECT_EQ(app::effectiveProcessingErrorType(appNoteOf(id)), app::ProcessingErrorType::corruptedFile);
    } else if (bytes == pdf) {
      EXPECT_NE(stored(id)["outputs"]["SUMMARY"]["data"].value("summary", "").find("budget"), std::string::npos);
    }
  }
  auto details = appNoteOf(ids[2]).processingErrorDetails;
  ASSERT_TRUE(details);
  EXPECT_TRUE(details->actualDuration && details->minDuration);
}

// A PDF set in a narrow column, as a committee's minutes are: its summary opens with what the
// document is about, not with its closing line that names a date, and says each sentence once and
// whole (never a line of the column), at each of its lengths.
TEST_F(ProcessorTest, APdfNotesSummaryOpensWithItsOpeningSentenceAndSaysItsSentencesWhole) {
  Session s = anonymous();
  const std::vector<std::string> sentences{"The harbour committee approved the lighthouse renovation budget of 85,000 euros on Monday.",
                                           "Volunteers will repaint the lighthouse before the summer festival.",
                                           "The committee meets again in September to review the lighthouse costs."};
  const std::string pdf = textPdf({{"The harbour committee approved the", "lighthouse renovation budget of", "85,000 euros on Monday.",
                                    "Volunteers will repaint the", "lighthouse before the summer festival.",
                                    "The committee meets again in", "September to review the lighthouse costs."}});
  std::string id = result("createNote", json{{"type", "document"}, {"localPath", "/docs/minutes.pdf"}, {"contentType", "application/pdf"}}, s)["noteId"];
  WireResponse r = wire_->request("POST", "/storage/v0/b/tessivane-local.appspot.com/o?name=document-uploads%2F" + s.uid + "%2F" + id + "%2Fminutes.pdf",
                                  pdf, {{"Authorization", "Bearer " + s.idToken}, {"Content-Type", "application/pdf"}});
  ASSERT_EQ(r.status, 200) << r.body;
  idle();
  ASSERT_EQ(stored(id).value("state", ""), "COMPLETED");
  for (const char* length : {"medium", "short", "long"}) {
    SCOPED_TRACE(length);
    if (std::string(length) != "medium") {
      result("customizeSummary", json{{"noteId", id}, {"summaryLength", length}}, s);
      idle();
    }
    std::string md = stored(id)["outputs"]["SUMMARY"]["data"].value("summary", "");
    md = md.substr(0, md.find("**Topics:**"));  // the key terms are phrases, not sentences
    EXPECT_EQ(md.rfind("## Overview\n\n" + sentences[0], 0), 0u) << md;
    // Each line of the summary says whole sentences of the document, and none twice.
    std::size_t said = 0;
    for (const auto& sentence : sentences) {
      const auto first = md.find(sentence);
      if (first == std::string::npos) continue;
      ++said;
      EXPECT_EQ(md.find(sentence, first + 1), std::string::npos) << sentence << "\n" << md;
    }
    std::string rest = md;
    for (const auto& sentence : sentences)
      for (auto at = rest.find(sentence); at != std::string::npos; at = rest.find(sentence)) rest.erase(at, sentence.size());
    for (const char* fragment : {"approved the", "budget of", "meets again in", "Monday", "September"})
      EXPECT_EQ(rest.find(fragment), std::string::npos) << fragment << "\n" << md;
    EXPECT_GE(said, std::string(length) == "short" ? 1u : 2u) << md;
  }
}

// A finished note tells its owner's devices, with the note to open; a note that fails does not.
TEST_F(ProcessorTest, AFinishedNoteSendsItsOwnerOneNoteReadyMessage) {
  Session s = anonymous(), other = anonymous();
  result("registerPushToken", json{{"token", "owner-phone"}}, s);
  result("registerPushToken", json{{"token", "other-phone"}}, other);
  const std::string id = textNote(s);
  ASSERT_EQ(stored(id).value("state", ""), "COMPLETED");
  json taken = result("takePushMessages", json{{"token", "owner-phone"}}, s)["messages"];
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0]["title"], stored(id).value("title", ""));
  EXPECT_EQ(taken[0]["body"], "Your note is ready. Tap to view.");
  EXPECT_EQ(taken[0]["data"]["noteId"], id);
  EXPECT_EQ(taken[0]["data"]["destination"], "tessivane://app/home/note/" + id);
  EXPECT_EQ(taken[0]["data"]["notification_type"], "note_ready");
  EXPECT_TRUE(result("takePushMessages", json{{"token", "other-phone"}}, other)["messages"].empty());
  // A text with no words ends in error: nothing is sent.
  result("createNote", json{{"type", "text"}, {"content", "   "}}, s);
  idle();
  EXPECT_TRUE(result("takePushMessages", json{{"token", "owner-phone"}}, s)["messages"].empty());
}

TEST_F(ProcessorTest, ANoteReadsOnlyItsOwnersUploads) {
  Session victim = anonymous(), attacker = anonymous();
  const std::string secret = "The merger with Northwind closes on Friday at a price of forty dollars a share.";
  std::string theirs = result("createNote", json{{"type", "document"}, {"localPath", "/docs/m"}, {"contentType", "text/plain"}}, victim)["noteId"];
  const std::string theirPath = "document-uploads/" + victim.uid + "/" + theirs + "/m";
  WireResponse up = wire_->request("POST", "/storage/v0/b/tessivane-local.appspot.com/o?name=" + percentEncode(theirPath),
                                   secret, {{"Authorization", "Bearer " + victim.idToken}, {"Content-Type", "text/plain"}});
  ASSERT_EQ(up.status, 200) << up.body;
  idle();
  ASSERT_EQ(stored(theirs).value("state", ""), "COMPLETED");

  // The single file of a note, and the list of files of a note made of several photos.
  const std::vector<std::pair<const char*, json>> forgeries{
      {"document", json{{"input.external_path", theirPath}}},
      {"audio_recording", json{{"input.external_path", theirPath}}},
      {"document", json{{"input.external_paths", json::array({theirPath})}}}};
  for (const auto& [type, field] : forgeries) {
    SCOPED_TRACE(std::string(type) + " " + field.dump());
    std::string mine = result("createNote", json{{"type", type}, {"localPath", "/docs/x"}, {"contentType", "text/plain"}}, attacker)["noteId"];
    // The client cannot name the file: the server does when the upload ends.
    WireResponse forged = wire_->post("/db/velmoro/commit",
                                      json{{"writes", json::array({json{{"op", "update"}, {"path", "notes/" + mine},
                                                                        {"data", field}}})}},
                                      attacker.idToken);
    EXPECT_EQ(forged.status, 403) << forged.body;
    // Nor would the processor read it if the field were written anyway.
    server_->documents().commit("velmoro", {DocumentWrite{DocumentWrite::Kind::update, "notes/" + mine, field, false, true}});
    ASSERT_EQ(result("updateNoteState", json{{"noteId", mine}, {"state", "PROCESSING"}}, attacker)["success"], true);
    idle();
    const json note = stored(mine);
    EXPECT_EQ(note.value("state", ""), "ERROR");
    EXPECT_EQ(note.value("processing_error_type", ""), "file_access_denied");
    EXPECT_EQ(note.dump().find("Northwind"), std::string::npos);
    EXPECT_EQ(note.dump().find("token="), std::string::npos);
  }
}

// A small file that expands into hours of audio is refused by its declared length before it is
// decoded, and a file that declares none is decoded only up to the limit.
TEST_F(ProcessorTest, ARecordingLongerThanTheLimitIsRefusedWithoutDecodingIt) {
  Session s = anonymous();
  const std::string bomb = flacSilence(100, true);
  EXPECT_LT(bomb.size(), 1u << 20);
  const auto started = std::chrono::steady_clock::now();
  std::string id = uploadedNote(s, bomb);
  idle();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  app::Note note = appNoteOf(id);
  EXPECT_EQ(note.state, app::NoteState::error);
  EXPECT_EQ(app::effectiveProcessingErrorType(note), app::ProcessingErrorType::audioTooLong);
  ASSERT_TRUE(note.processingErrorDetails && note.processingErrorDetails->actualDuration);
  EXPECT_NEAR(*note.processingErrorDetails->actualDuration, 100 * 3600.0, 60);

  const fs::path undeclared = dir_ / "undeclared.flac";
  std::ofstream(undeclared, std::ios::binary) << flacSilence(0.2, false);
  try {
    speech::decodeToPcm16k(undeclared, 30);
    ADD_FAILURE() << "decoded past the limit";
  } catch (const speech::DecodeError& e) {
    EXPECT_EQ(e.kind, speech::DecodeError::Kind::tooLong);
  }
  EXPECT_NEAR(double(speech::decodeToPcm16k(undeclared).size()) / 16000, 720, 5);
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
  EXPECT_EQ(podcast->script->rfind("Yarv: ", 0), 0u);  // the host opens
  EXPECT_NE(podcast->script->find("\n\nGuest: "), std::string::npos);  // one turn per paragraph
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

// A new note without a length of its own is summarised at the user's default length.
TEST_F(ProcessorTest, ANewNoteTakesTheUsersDefaultSummaryLength) {
  Session s = anonymous();
  const std::string user = "users/" + s.uid;
  auto setDefault = [&](json length) {
    server_->documents().commit("velmoro", {DocumentWrite{DocumentWrite::Kind::set, user, json{{"default_summary_length", std::move(length)}}}});
  };
  setDefault("long");
  const std::string longNote = textNote(s);
  EXPECT_EQ(stored(longNote)["summary_length"], "long");
  setDefault("huge");
  EXPECT_EQ(stored(textNote(s))["summary_length"], "medium");
  setDefault("short");
  EXPECT_EQ(stored(textNote(s))["summary_length"], "short");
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

TEST_F(ProcessorTest, TranslationsReachTheNoteAndUnsupportedPairsAreRefused) {
  Session s = anonymous();
  std::string id = textNote(s);
  json ok = call("translateTranscript", json{{"noteId", id}, {"language", "es"}}, s.idToken);
  EXPECT_EQ(ok["result"]["success"], true) << ok.dump();
  idle();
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

  // English to French and German: the neural model's pairs, each segment in the language asked.
  for (const auto& [language, word] : {std::pair{"fr", "budg"}, std::pair{"de", "Morgen"}}) {
    json done = call("translateTranscript", json{{"noteId", id}, {"language", language}}, s.idToken);
    EXPECT_EQ(done["result"]["success"], true) << done.dump();
    idle();
    auto t = app::transcriptionData(*appNoteOf(id).outputFor(app::NoteOutputType::transcript));
    ASSERT_TRUE(t && t->translatedSegments);
    EXPECT_EQ(t->translatedLanguage, language);
    ASSERT_EQ(t->translatedSegments->size(), t->segments.size());
    for (std::size_t i = 0; i < t->segments.size(); ++i) {
      EXPECT_FALSE(t->translatedSegments->at(i).text.empty());
      EXPECT_NE(t->translatedSegments->at(i).text, t->segments[i].text);
    }
    EXPECT_NE(t->translatedSegments->front().text.find(word), std::string::npos) << t->translatedSegments->front().text;
  }

  // A pair neither translator has is a failed request that leaves the note as it was.
  const json before = stored(id);
  for (const char* callable : {"translateTranscript", "translateDiarization"}) {
    json refused = call(callable, json{{"noteId", id}, {"language", "ja"}}, s.idToken);
    EXPECT_EQ(refused["error"].value("status", ""), "UNIMPLEMENTED") << refused.dump();
    EXPECT_NE(refused["error"].value("message", "").find("from en to ja is not supported"), std::string::npos);
  }
  idle();
  EXPECT_EQ(stored(id), before);
}

// A choice of language made while the summary for the one before is being translated: the
// summary ends in the language chosen last. The translator here holds its answer until told.
TEST_F(ProcessorTest, ASummaryForAReplacedLanguageIsMadeAgainInTheLanguageChosenLast) {
  Session s = anonymous();
  std::string id = textNote(s);
  const fs::path bin = dir_ / "held_translator";
  fs::create_directories(bin);
  {
    std::ofstream script(bin / "apertium");
    script << "#!/bin/sh\ntouch '" << (bin / "started").string() << "'\nwhile [ ! -e '" << (bin / "go").string()
           << "' ]; do sleep 0.02; done\ncat\n";
  }
  fs::permissions(bin / "apertium", fs::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  struct RestorePath {
    std::string path;
    ~RestorePath() { setenv("PATH", path.c_str(), 1); }
  } restore{path};

  ASSERT_EQ(result("updateTranscriptionLanguage", json{{"noteId", id}, {"language", "es"}}, s)["success"], true);
  ASSERT_TRUE(waitFor([&] { return fs::exists(bin / "started"); }, 60));
  ASSERT_EQ(result("updateTranscriptionLanguage", json{{"noteId", id}, {"language", "en"}}, s)["success"], true);
  std::ofstream(bin / "go").put('\n');
  idle();
  const json n = stored(id);
  EXPECT_EQ(n.value("lang", ""), "en");
  EXPECT_EQ(n["outputs"]["SUMMARY"].value("state", ""), "COMPLETED");
  auto summary = app::summaryData(*appNoteOf(id).outputFor(app::NoteOutputType::summary));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->language, "en");
}

// Apertium's stand-in on the PATH, for translations into Spanish and Catalan: each line comes back
// as "ES <line>". A run whose input holds "Slowly" first takes the next numbered slot and waits
// until the test lets it go, so a test sees each slice of a long translation start and end.
class HeldTranslator {
 public:
  explicit HeldTranslator(const fs::path& dir) : dir_(dir), path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    fs::create_directories(dir_);
    const std::string d = dir_.string();
    std::ofstream script(dir_ / "apertium");
    script << "#!/bin/sh\ninput=$(cat)\ncase \"$input\" in *Slowly*)\n"
           << "  i=1; while ! mkdir '" << d << "'/slot-$i 2>/dev/null; do i=$((i+1)); done\n"
           << "  echo $$ > '" << d << "'/slot-$i/pid.part; mv '" << d << "'/slot-$i/pid.part '" << d << "'/slot-$i/pid\n"
           << "  while [ ! -e '" << d << "'/slot-$i/go ]; do sleep 0.02; done;;\nesac\n"
           << "printf '%s\\n' \"$input\" | sed 's/^/ES /'\n";
    script.close();
    fs::permissions(dir_ / "apertium", fs::perms::owner_all);
    setenv("PATH", (d + ":" + path_).c_str(), 1);
  }
  ~HeldTranslator() {
    setenv("PATH", path_.c_str(), 1);
    for (int i = 1; fs::exists(slot(i)); ++i) release(i);
  }
  bool started(int n) const { return fs::exists(slot(n) / "pid"); }
  void release(int n) const { std::ofstream(slot(n) / "go").put('\n'); }
  // Whether the run in the slot is still there.
  bool running(int n) const {
    std::ifstream in(slot(n) / "pid");
    pid_t pid = 0;
    return in >> pid && pid > 0 && kill(pid, 0) == 0;
  }

 private:
  fs::path slot(int n) const { return dir_ / ("slot-" + std::to_string(n)); }
  fs::path dir_;
  std::string path_;
};

class TranslationSlicesTest : public ProcessorTest {
 protected:
  // A note whose transcript has `count` segments, each "Slowly point <i> of the plan." (so each
  // slice of its translation waits for the test).
  std::string longNote(const Session& s, int count) {
    const std::string id = textNote(s);
    json segments = json::array();
    for (int i = 0; i < count; ++i)
      segments.push_back(json{{"start", i * 5}, {"end", i * 5 + 4}, {"text", "Slowly point " + std::to_string(i) + " of the plan."}});
    DocumentWrite w;
    w.kind = DocumentWrite::Kind::update;
    w.path = "notes/" + id;
    w.data = json{{"outputs.TRANSCRIPT.data.segments", segments}};
    w.exists = true;
    server_->documents().commit("velmoro", {w});
    return id;
  }
  json transcriptData(const std::string& id) { return stored(id)["outputs"]["TRANSCRIPT"].value("data", json::object()); }
  std::size_t translatedCount(const std::string& id) {
    const json t = transcriptData(id).value("translated_segments", json::array());
    return t.is_array() ? t.size() : 0;
  }
  std::string progressState(const std::string& id) {
    const json p = transcriptData(id).value("translation_progress", json::object());
    return p.is_object() ? p.value("state", "") : "";
  }
  // The call made on a thread of its own: whether it was answered within `seconds`, and how.
  std::optional<json> answerWithin(const std::string& callable, const json& data, const Session& s, double seconds) {
    auto answer = std::make_shared<std::optional<json>>();
    auto mutex = std::make_shared<std::mutex>();
    std::thread([this, callable, data, token = s.idToken, answer, mutex] {
      json a = call(callable, data, token);
      std::lock_guard lock(*mutex);
      *answer = a;
    }).detach();
    std::optional<json> out;
    waitFor([&] {
      std::lock_guard lock(*mutex);
      out = *answer;
      return out.has_value();
    }, seconds);
    return out;
  }
};

// A long transcript's translation is answered as soon as it is taken; its slices then land in
// the note one by one (the part done so far, and "PROCESSING" until the last), whatever the
// translator's pace.
TEST_F(TranslationSlicesTest, ALongTranslationAnswersAtOnceAndItsSlicesLandOneByOne) {
  HeldTranslator held(dir_ / "held_slices");
  Session s = anonymous();
  const std::string id = longNote(s, 40);
  const auto answer = answerWithin("translateTranscript", json{{"noteId", id}, {"language", "es"}}, s, 60);
  ASSERT_TRUE(answer) << "the call waited for the translator";
  EXPECT_EQ((*answer)["result"]["success"], true) << answer->dump();
  ASSERT_TRUE(waitFor([&] { return held.started(1); }, 60));
  EXPECT_EQ(progressState(id), "PROCESSING");
  EXPECT_EQ(translatedCount(id), 0u);
  // Slice by slice: a small first one, then larger ones.
  const std::size_t after[] = {4, 28, 40};
  for (int slice = 1; slice <= 3; ++slice) {
    held.release(slice);
    ASSERT_TRUE(waitFor([&] { return translatedCount(id) == after[slice - 1]; }, 60)) << "slice " << slice << ": " << translatedCount(id);
    if (slice < 3) {
      ASSERT_TRUE(waitFor([&] { return held.started(slice + 1); }, 60));
      EXPECT_EQ(progressState(id), "PROCESSING");
      EXPECT_EQ(translatedCount(id), after[slice - 1]) << "the next slice is held";
    }
  }
  idle();
  const json data = transcriptData(id);
  EXPECT_FALSE(data.contains("translation_progress")) << data.dump();
  EXPECT_EQ(data.value("translated_language", ""), "es");
  auto t = app::transcriptionData(*appNoteOf(id).outputFor(app::NoteOutputType::transcript));
  ASSERT_TRUE(t && t->translatedSegments);
  ASSERT_EQ(t->translatedSegments->size(), 40u);
  EXPECT_FALSE(t->translationProgress);
  for (std::size_t i = 0; i < 40; ++i) {
    EXPECT_EQ(t->translatedSegments->at(i).text, "ES Slowly point " + std::to_string(i) + " of the plan.");
    EXPECT_EQ(t->translatedSegments->at(i).start, t->segments[i].start);
  }
}

// A typed note is one segment: its translation grows sentence by sentence, slice by slice.
TEST_F(TranslationSlicesTest, OneLongSegmentGrowsSliceBySlice) {
  HeldTranslator held(dir_ / "held_segment");
  Session s = anonymous();
  const std::string id = longNote(s, 1);
  std::string text;
  for (int i = 0; i < 60; ++i) text += (i ? " " : "") + std::string("Slowly we agreed on item ") + std::to_string(i) + ".";
  DocumentWrite w;
  w.kind = DocumentWrite::Kind::update;
  w.path = "notes/" + id;
  w.data = json{{"outputs.TRANSCRIPT.data.segments", json::array({json{{"start", 0}, {"end", 0}, {"text", text}}})}};
  w.exists = true;
  server_->documents().commit("velmoro", {w});
  ASSERT_EQ(result("translateTranscript", json{{"noteId", id}, {"language", "es"}}, s)["success"], true);
  ASSERT_TRUE(waitFor([&] { return held.started(1); }, 60));
  held.release(1);
  ASSERT_TRUE(waitFor([&] { return translatedCount(id) == 1 && held.started(2); }, 60));
  const std::string first = transcriptData(id)["translated_segments"][0].value("text", "");
  EXPECT_EQ(first.rfind("ES Slowly we agreed on item 0.", 0), 0u) << first;
  EXPECT_LT(first.size(), text.size() / 2) << "only the first sentences: " << first;
  EXPECT_EQ(progressState(id), "PROCESSING");
  for (int i = 2; progressState(id) == "PROCESSING" && i < 20; ++i) {
    held.release(i);
    waitFor([&] { return held.started(i + 1) || progressState(id) != "PROCESSING"; }, 60);
  }
  idle();
  EXPECT_EQ(progressState(id), "");
  const std::string whole = transcriptData(id)["translated_segments"][0].value("text", "");
  EXPECT_NE(whole.find("item 0."), std::string::npos);
  EXPECT_NE(whole.find("item 59."), std::string::npos) << whole;
  EXPECT_EQ(std::count(whole.begin(), whole.end(), '.'), 60) << "each sentence once: " << whole;
}

// Slices take turns: a user's next translation is not queued behind their long one, even when
// every translation worker is held by long ones (it goes before the long ones' next slices), and
// nor is another user's.
TEST_F(TranslationSlicesTest, ANextTranslationIsNotQueuedBehindALongOne) {
  HeldTranslator held(dir_ / "held_turns");
  Session s = anonymous(), other = signInWith("google.com", "other@example.com");
  const std::string longOne = longNote(s, 40), longTwo = longNote(other, 40);
  const std::string shortOne = textNote(s), shortTwo = textNote(other);
  ASSERT_EQ(result("translateTranscript", json{{"noteId", longOne}, {"language", "es"}}, s)["success"], true);
  ASSERT_EQ(result("translateTranscript", json{{"noteId", longTwo}, {"language", "es"}}, other)["success"], true);
  ASSERT_TRUE(waitFor([&] { return held.started(1) && held.started(2); }, 60)) << "both workers hold a long slice";
  ASSERT_EQ(result("translateTranscript", json{{"noteId", shortOne}, {"language", "es"}}, s)["success"], true);
  ASSERT_EQ(result("translateTranscript", json{{"noteId", shortTwo}, {"language", "es"}}, other)["success"], true);
  EXPECT_EQ(progressState(shortOne), "PROCESSING");
  // One long slice ends: the short translations go next, before the long ones' next slices.
  held.release(1);
  EXPECT_TRUE(waitFor([&] { return translatedCount(shortOne) == 1 && progressState(shortOne).empty(); }, 60))
      << transcriptData(shortOne).dump();
  EXPECT_TRUE(waitFor([&] { return translatedCount(shortTwo) == 1 && progressState(shortTwo).empty(); }, 60))
      << transcriptData(shortTwo).dump();
  EXPECT_EQ(transcriptData(shortOne)["translated_segments"][0].value("text", "").rfind("ES ", 0), 0u);
  EXPECT_EQ(progressState(longOne), "PROCESSING");
  EXPECT_EQ(progressState(longTwo), "PROCESSING");
}

// A translation asked anew into another language replaces the one running, whose translator ends
// at once; going back to the original ends it too and leaves no translation behind.
TEST_F(TranslationSlicesTest, AReplacedOrWithdrawnTranslationEndsItsTranslator) {
  HeldTranslator held(dir_ / "held_replaced");
  Session s = anonymous();
  const std::string id = longNote(s, 40);
  ASSERT_EQ(result("translateTranscript", json{{"noteId", id}, {"language", "es"}}, s)["success"], true);
  ASSERT_TRUE(waitFor([&] { return held.started(1); }, 60));
  ASSERT_EQ(result("translateTranscript", json{{"noteId", id}, {"language", "ca"}}, s)["success"], true);
  EXPECT_TRUE(waitFor([&] { return !held.running(1); }, 60)) << "the replaced translator still runs";
  for (int i = 2; i <= 4; ++i) {
    ASSERT_TRUE(waitFor([&] { return held.started(i); }, 60));
    held.release(i);
  }
  idle();
  EXPECT_EQ(transcriptData(id).value("translated_language", ""), "ca");
  EXPECT_EQ(translatedCount(id), 40u);
  EXPECT_EQ(progressState(id), "");

  ASSERT_EQ(result("translateTranscript", json{{"noteId", id}, {"language", "es"}, {"forceTranslate", true}}, s)["success"], true);
  ASSERT_TRUE(waitFor([&] { return held.started(5); }, 60));
  ASSERT_EQ(result("translateTranscript", json{{"noteId", id}, {"language", "en"}}, s)["success"], true);
  EXPECT_TRUE(waitFor([&] { return !held.running(5); }, 60)) << "the withdrawn translator still runs";
  idle();
  const json data = transcriptData(id);
  for (const char* field : {"translated_segments", "translated_language", "translation_progress"})
    EXPECT_FALSE(data.contains(field)) << field << ": " << data.dump();
}

// A translation under way when the back end stops goes on from its last slice at the next start.
TEST_F(TranslationSlicesTest, ATranslationGoesOnAfterARestart) {
  HeldTranslator held(dir_ / "held_restart");
  Session s = anonymous();
  const std::string id = longNote(s, 40);
  ASSERT_EQ(result("translateTranscript", json{{"noteId", id}, {"language", "es"}}, s)["success"], true);
  ASSERT_TRUE(waitFor([&] { return held.started(1); }, 60));
  held.release(1);
  ASSERT_TRUE(waitFor([&] { return translatedCount(id) == 4 && held.started(2); }, 60));
  processor_->stop();
  EXPECT_FALSE(held.running(2)) << "the stop ends the translator";
  EXPECT_EQ(progressState(id), "PROCESSING");
  startProcessor();
  for (int i = 3; progressState(id) == "PROCESSING" && i < 10; ++i) {
    ASSERT_TRUE(waitFor([&] { return held.started(i); }, 60)) << i;
    held.release(i);
    waitFor([&] { return held.started(i + 1) || progressState(id) != "PROCESSING"; }, 60);
  }
  idle();
  EXPECT_EQ(progressState(id), "");
  ASSERT_EQ(translatedCount(id), 40u);
  const json t = transcriptData(id)["translated_segments"];
  for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(t[i].value("text", ""), "ES Slowly point " + std::to_string(i) + " of the plan.");
}

// The recogniser writes lower case without punctuation; the translator takes "friday" or "february"
// written so for unknown words. A transcript is translated as the written sentences it stands for.
TEST(Translation, ATranscriptIsTranslatedAsWrittenSentences) {
  const std::vector<std::string> heard{"we spent twelve thousand dollars in february",
                                       "please send the invitations next monday and book the room by friday"};
  const auto plain = translation::translate(heard, "en", "es");
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_NE(plain[1].find("friday"), std::string::npos) << "the translator leaves a lower-case weekday: " << plain[1];
  const auto out = translation::translateTranscript(heard, "en", "es");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_NE(out[0].find("febrero"), std::string::npos) << out[0];
  for (const char* spanish : {"lunes", "viernes"}) EXPECT_NE(out[1].find(spanish), std::string::npos) << out[1];
  for (const auto& line : out)
    for (const char* english : {"february", "monday", "friday"}) EXPECT_EQ(line.find(english), std::string::npos) << line;
}

// Translations are answered when their job ends, and no request thread waits for them meanwhile:
// more translations than the server has threads leave it answering everyone else at once.
TEST_F(ProcessorTest, NoRequestThreadWaitsForATranslation) {
  processor_->stop();
  NoteJobProcessorOptions paced;
  paced.workers = 1;
  paced.outputMinimumSeconds = 1.0;
  startProcessor(paced);
  Session s = anonymous();
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(textNote(s));  // one more than the server's threads
  std::vector<std::thread> callers;
  std::vector<json> answers(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    callers.emplace_back([&, i] { answers[i] = call("translateTranscript", json{{"noteId", ids[i]}, {"language", "es"}}, s.idToken); });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < 5; ++i) {
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(wire_->get("/health").status, 200);
    EXPECT_EQ(result("health", json::object(), s)["status"], "ok");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));
  }
  for (auto& t : callers) t.join();
  idle();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(answers[i]["result"]["success"], true) << answers[i].dump();
    auto transcript = app::transcriptionData(*appNoteOf(ids[i]).outputFor(app::NoteOutputType::transcript));
    ASSERT_TRUE(transcript && transcript->translatedSegments);
  }
}

TEST_F(ProcessorTest, AJobRunningWhenTheProcessDiedRunsAgainAfterRestart) {
  processor_->stop();
  Session s = anonymous();
  // The note is queued while no worker runs, then claimed by a "previous run" that never finished.
  std::string id = result("createNote", json{{"type", "text"}, {"content", kMeeting}}, s)["noteId"];
  {
    JobQueue queue(dir_ / "processor" / "jobs.sqlite3");
    auto job = queue.claim(1);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->noteId, id);
  }
  EXPECT_EQ(stored(id).value("state", ""), "PROCESSING");
  startProcessor();
  idle();
  EXPECT_EQ(stored(id).value("state", ""), "COMPLETED");
}


// The queue is fair between users: a user with a job running waits while others start theirs,
// and users take turns by their last start, so one user's many jobs starve no one.
TEST_F(ProcessorTest, TheQueueTakesUsersInTurn) {
  processor_->stop();
  JobQueue queue(dir_ / "fair.sqlite3");
  int note = 0;
  for (const char* uid : {"a", "a", "a", "b", "b", "c"}) queue.add("n" + std::to_string(++note), uid, "NOTE", json::object());
  auto next = [&](int perUser) {
    auto job = queue.claim(perUser);
    return job ? job->uid : std::string("-");
  };
  std::vector<std::int64_t> running;
  auto start = [&](int perUser) {
    auto job = queue.claim(perUser);
    if (!job) return std::string("-");
    running.push_back(job->id);
    return job->uid;
  };
  auto end = [&](std::size_t i) { queue.finish(running.at(i), true); };
  EXPECT_EQ(start(1), "a");
  EXPECT_EQ(start(1), "b");
  EXPECT_EQ(start(1), "c");
  EXPECT_EQ(next(1), "-");  // a and b wait for their own jobs' ends
  end(0);
  end(1);
  end(2);
  // b started after a, so a goes first; then b, though a has a job more waiting.
  EXPECT_EQ(start(1), "a");
  EXPECT_EQ(start(1), "b");
  EXPECT_EQ(next(1), "-");
  end(3);
  EXPECT_EQ(start(2), "a");
  EXPECT_EQ(queue.pending(), 2);

  // A lane's worker takes only its lane's jobs, whatever the user holds elsewhere; a job that
  // turned out longer goes back for the other workers, where it was, and its run is not counted.
  JobQueue lanes(dir_ / "lanes.sqlite3");
  const auto general = lanes.add("g", "u", "NOTE", json::object());
  const auto brief = lanes.add("b", "u", "NOTE", json::object(), false, JobLane::brief);
  const auto recording = lanes.add("r", "u", "NOTE", json::object(), false, JobLane::shortRecording);
  ASSERT_EQ(lanes.claim(1)->id, general);
  auto took = lanes.claim(1, JobLane::shortRecording);
  ASSERT_TRUE(took);
  EXPECT_EQ(took->id, recording);
  EXPECT_EQ(took->lane, JobLane::shortRecording);
  EXPECT_FALSE(lanes.claim(1, JobLane::shortRecording));
  lanes.requeueAsGeneral(recording);
  EXPECT_FALSE(lanes.claim(1, JobLane::shortRecording));
  EXPECT_EQ(lanes.claim(1, JobLane::brief)->id, brief);
  lanes.finish(general, true);
  took = lanes.claim(1);
  ASSERT_TRUE(took);
  EXPECT_EQ(took->id, recording);
  EXPECT_EQ(took->lane, JobLane::general);
  EXPECT_EQ(took->attempts, 1);
}

// A long job makes way between its slices only for another user's job that would start in its
// place: it then waits behind the jobs waiting now (another user's first), its progress kept, the
// run not counted among its attempts, so that no number of such runs abandons it after a restart,
// and a later run (after a restart too) goes on from what it stored.
TEST_F(ProcessorTest, AJobThatMakesWayWaitsBehindOtherUsersAndGoesOnFromItsProgress) {
  processor_->stop();
  const fs::path file = dir_ / "yield.sqlite3";
  std::int64_t a = 0;
  {
    JobQueue queue(file);
    a = queue.add("na", "a", "NOTE", json::object());
    const auto b = queue.add("nb", "b", "NOTE", json::object());
    ASSERT_EQ(queue.claim(1)->id, a);
    ASSERT_EQ(queue.claim(1)->id, b);
    // Only a's own next job waits: it goes on.
    const auto a2 = queue.add("na2", "a", "NOTE", json::object());
    EXPECT_FALSE(queue.othersWaiting(a, 1));
    const auto c = queue.add("nc", "c", "NOTE", json::object());
    EXPECT_TRUE(queue.othersWaiting(a, 1));
    queue.saveProgress(a, json{{"next", 3}});
    queue.yieldJob(a);
    EXPECT_EQ(queue.status(a)->first, "queued");
    EXPECT_FALSE(queue.othersWaiting(a, 1));  // no longer running
    // c goes first, though a's job was queued before it.
    EXPECT_EQ(queue.claim(1)->id, c);
    // b makes way too: a, who made way first, goes next; then b before a's second job.
    EXPECT_TRUE(queue.othersWaiting(b, 1));
    queue.yieldJob(b);
    auto again = queue.claim(1);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, a);
    EXPECT_EQ(again->attempts, 1);
    EXPECT_EQ(again->progress, json({{"next", 3}}));
    queue.finish(c, true);
    EXPECT_EQ(queue.claim(1)->id, b);
    // a makes way twice more, then the process dies while it runs.
    for (int i = 0; i < 2; ++i) {
      queue.yieldJob(a);
      queue.finish(b, true);
      ASSERT_EQ(queue.claim(1)->id, a);
    }
    EXPECT_EQ(queue.status(a2)->first, "queued");
  }
  JobQueue reopened(file);
  EXPECT_TRUE(reopened.abandonedJobs().empty());
  auto resumed = reopened.claim(1);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->id, a);
  EXPECT_EQ(resumed->attempts, 2);
  EXPECT_EQ(resumed->progress, json({{"next", 3}}));
}

// A user waits from when their job was queued, or from their last start when that came later:
// users whose accounts are new rank by that too, so jobs queued after a user's turn came never go
// first, however many new users queue them. Guests' jobs together hold the workers one user may
// hold: a signed-in user's job goes next while four guests' jobs wait.
TEST_F(ProcessorTest, TheQueueServesUsersInTheOrderTheyWaitedAndGuestsShareOneUsersWorkers) {
  processor_->stop();
  JobQueue queue(dir_ / "waiting.sqlite3");
  int note = 0;
  auto add = [&](const char* uid, bool guest = false) { return queue.add("n" + std::to_string(++note), uid, "NOTE", json::object(), guest); };
  auto start = [&](int perUser) {
    auto job = queue.claim(perUser);
    return job ? job->uid : std::string("-");
  };
  // e was served before; its next note is queued before three new users' notes.
  const std::int64_t first = add("e");
  ASSERT_EQ(start(3), "e");
  queue.finish(first, true);
  const std::int64_t second = add("e");
  for (const char* uid : {"n1", "n2", "n3"}) add(uid);
  EXPECT_EQ(start(3), "e");
  queue.finish(second, true);
  EXPECT_EQ(start(3), "n1");
  EXPECT_EQ(start(3), "n2");
  EXPECT_EQ(start(3), "n3");

  // Four guests' recordings, then another user's text note.
  JobQueue shared(dir_ / "guests.sqlite3");
  std::vector<std::int64_t> guests;
  for (const char* uid : {"g1", "g2", "g3", "g4"}) guests.push_back(shared.add("r" + std::string(uid), uid, "NOTE", json::object(), true));
  shared.add("text", "u", "NOTE", json::object(), false);
  auto take = [&](int perUser) {
    auto job = shared.claim(perUser);
    return job ? job->uid : std::string("-");
  };
  EXPECT_EQ(take(1), "g1");
  EXPECT_EQ(take(1), "u");   // the guests hold one worker of two
  EXPECT_EQ(take(1), "-");   // g2 waits for g1's end
  shared.finish(guests[0], true);
  EXPECT_EQ(take(1), "g2");

  // A queue kept by an earlier version, whose jobs do not say whose kind of account queued them,
  // opens with its jobs taken as signed-in users' ones.
  const fs::path earlier = dir_ / "earlier.sqlite3";
  {
    Database db(earlier.string());
    db.exec("CREATE TABLE jobs(id INTEGER PRIMARY KEY AUTOINCREMENT, note_id TEXT NOT NULL, uid TEXT NOT NULL,"
            " kind TEXT NOT NULL, options TEXT NOT NULL, state TEXT NOT NULL, attempts INTEGER NOT NULL DEFAULT 0,"
            " error TEXT, created INTEGER NOT NULL, updated INTEGER NOT NULL)");
    db.exec("INSERT INTO jobs(note_id, uid, kind, options, state, created, updated) VALUES('x', 'old', 'NOTE', '{}', 'queued', 0, 0)");
  }
  JobQueue reopened(earlier);
  auto job = reopened.claim(1);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->uid, "old");
  EXPECT_FALSE(job->guest);
}

// Another (signed-in) user's note is ready at once while one user's four slow jobs run (outputs
// held for 1.5 s each here): that user's jobs take one worker of two, in turn. (Taken oldest first, the
// note would wait for two rounds of them; taken by turns alone, for the first one's end.)
TEST_F(ProcessorTest, OneUsersSlowJobsHoldUpNoOneElse) {
  Session busy = anonymous(), other = signInWith("google.com", "other@example.com");
  std::vector<std::string> notes;
  for (int i = 0; i < 4; ++i) notes.push_back(textNote(busy));
  const auto ready = textNoteBesideSlowQuizzes(notes, std::vector<Session>(4, busy), other);
  std::printf("another user's note was ready after %.2f s while four slow jobs of one user ran\n", ready.seconds);
  EXPECT_LT(ready.seconds, 1);
  expectEveryQuizEnds(notes);
}

// Another user's note is ready while four guests' slow jobs wait (outputs held for 1.5 s each
// here): the guests' jobs hold one worker of two together. (Taken by account, two guests would
// hold both workers and the note would start after at least two of their jobs had ended.)
TEST_F(ProcessorTest, FourGuestsSlowJobsHoldUpNoSignedInUser) {
  std::vector<Session> guests;
  std::vector<std::string> notes;
  for (int i = 0; i < 4; ++i) {
    guests.push_back(anonymous());
    notes.push_back(textNote(guests.back()));
  }
  Session other = signInWith("google.com", "other@example.com");
  const auto ready = textNoteBesideSlowQuizzes(notes, guests, other);
  std::printf("a signed-in user's note was ready after %.2f s while four guests' slow jobs waited (%d of them done)\n",
              ready.seconds, ready.quizzesDone);
  EXPECT_LT(ready.quizzesDone, 2);
  expectEveryQuizEnds(notes);
}

// A note without audio is a short job, which a worker of its own takes: a guest's text note is
// ready while four guests' slow jobs wait for the one worker the guests share (outputs held for
// 1.5 s each here). Before, it waited behind all four.
TEST_F(ProcessorTest, AGuestsTextNotePassesTheGuestsSlowJobs) {
  std::vector<Session> guests;
  std::vector<std::string> notes;
  for (int i = 0; i < 5; ++i) {
    guests.push_back(anonymous());
    if (i < 4) notes.push_back(textNote(guests.back()));
  }
  const auto ready = textNoteBesideSlowQuizzes(notes, guests, guests[4]);
  std::printf("a guest's text note was ready after %.2f s while four guests' slow jobs waited (%d of them done)\n",
              ready.seconds, ready.quizzesDone);
  EXPECT_LT(ready.quizzesDone, 2);
  expectEveryQuizEnds(notes);
}

// A job that was running each of the two times the process died is not run a third time: its
// note ends with an error the app shows, and the next jobs run.
TEST_F(ProcessorTest, AJobThatTookTheProcessDownTwiceEndsItsNoteInsteadOfRunningAgain) {
  processor_->stop();
  Session s = anonymous();
  std::string id = result("createNote", json{{"type", "text"}, {"content", kMeeting}}, s)["noteId"];
  std::int64_t jobId = 0;
  for (int death = 1; death <= kMaxAttempts; ++death) {
    JobQueue queue(dir_ / "processor" / "jobs.sqlite3");
    auto job = queue.claim(1);
    ASSERT_TRUE(job) << "death " << death;
    EXPECT_EQ(job->attempts, death);
    jobId = job->id;
  }
  startProcessor();
  idle();
  const json note = stored(id);
  EXPECT_EQ(note.value("state", ""), "ERROR");
  EXPECT_EQ(note.value("processing_error_type", ""), "corrupted_file");
  EXPECT_TRUE(app::isNoteError(appNoteOf(id)));
  processor_->stop();
  {
    JobQueue queue(dir_ / "processor" / "jobs.sqlite3");
    EXPECT_EQ(queue.status(jobId)->first, "failed");
  }
  // A later start leaves it so, and other notes still complete.
  startProcessor();
  EXPECT_EQ(stored(textNote(s)).value("state", ""), "COMPLETED");
  EXPECT_EQ(stored(id).value("state", ""), "ERROR");
}

// Hostile documents end their notes with the error the app shows, within the bounds of their
// reader, and meanwhile another user's note is made. The PDF is cut by its reader's time (here
// 3 s); the others end by what they hold, so they are read under the usual time bound, which
// a loaded machine's slower reading does not reach.
TEST_F(ProcessorTest, HostileDocumentsEndTheirNotesWithinTheirBoundsWhileOthersAreServed) {
  Session attacker = anonymous(), other = anonymous();
  const fs::path nested = dir_ / "nested.docx";
  writeZip(nested, {{"word/document.xml", "<w:document>" + repeatedContent("<w:x>", 1'000'000)}}, true);
  struct Case {
    const char* name;
    std::string bytes;
    const char* contentType;
    app::ProcessingErrorType type;
    double readerSeconds;
  };
  const std::vector<Case> cases{
      {"2,000 pages drawing one shared 2 MB stream", sharedContentPdf(2000, repeatedContent("10 10 m 500 800 l S\n", 2'000'000 / 20)),
       "application/pdf", app::ProcessingErrorType::fileTooLarge, 3},
      {"a Word document nested a million deep", readAll(nested),
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document", app::ProcessingErrorType::corruptedFile, 60},
      {"a 7,700 x 7,700 photo of squares", squaresPng(7700, 7700, 50), "image/png", app::ProcessingErrorType::noReadableTextFound, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    processor_->stop();
    NoteJobProcessorOptions bounded;
    bounded.documentSeconds = c.readerSeconds;
    startProcessor(bounded);
    std::string id = result("createNote", json{{"type", "document"}, {"localPath", "/docs/h"}, {"contentType", c.contentType}},
                            attacker)["noteId"];
    const auto start = std::chrono::steady_clock::now();
    WireResponse r = wire_->request("POST", "/storage/v0/b/tessivane-local.appspot.com/o?name=document-uploads%2F" + attacker.uid +
                                                "%2F" + id + "%2Fh",
                                    c.bytes, {{"Authorization", "Bearer " + attacker.idToken}, {"Content-Type", c.contentType}});
    ASSERT_EQ(r.status, 200) << r.body;
    std::string theirs = result("createNote", json{{"type", "text"}, {"content", kMeeting}}, other)["noteId"];
    ASSERT_TRUE(waitFor([&] { return stored(theirs).value("state", "") == "COMPLETED"; }, 10));
    const double otherSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    idle();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s (%zu KB): note ended in %.1f s; another user's note was ready after %.2f s\n", c.name, c.bytes.size() / 1024,
                seconds, otherSeconds);
    EXPECT_EQ(stored(id).value("state", ""), "ERROR");
    EXPECT_EQ(app::effectiveProcessingErrorType(appNoteOf(id)), c.type);
    if (c.readerSeconds < 60) {
      EXPECT_LT(seconds, c.readerSeconds + 5) << "ended by its reader's bound";
    }
  }
}

// A recording whose recogniser fails ends its own note in error, with the processing error the
// app shows for a failed transcription and a message that says why, and other notes are made: a
// recogniser that crashes, one past its memory cap, a model that is not there or is damaged.
TEST_F(ProcessorTest, ARecogniserThatFailsEndsOnlyItsOwnNote) {
  Session s = anonymous();
  const std::string speech = wavBytes(dialogue({{0, "The weather is nice today."}}));
  // A model folder whose weights are damaged.
  const fs::path damaged = dir_ / "damaged-model";
  fs::create_directories(damaged);
  const fs::path tiny = speech::resolveWhisperModel(kTestWhisperModel);
  for (const auto& f : fs::directory_iterator(tiny)) fs::copy(fs::canonical(f.path()), damaged / f.path().filename());
  std::ofstream(damaged / "model.safetensors", std::ios::trunc) << "not weights";
  // One whose weights are damaged in place: the file keeps its layout, but a value every 4 KB is
  // not a number.
  const fs::path notNumbers = dir_ / "nan-model";
  fs::create_directories(notNumbers);
  for (const auto& f : fs::directory_iterator(tiny)) fs::copy(fs::canonical(f.path()), notNumbers / f.path().filename());
  {
    std::fstream weights(notNumbers / "model.safetensors", std::ios::in | std::ios::out | std::ios::binary);
    std::uint64_t header = 0;
    weights.read(reinterpret_cast<char*>(&header), 8);
    const auto size = fs::file_size(notNumbers / "model.safetensors");
    const std::uint32_t nan = 0x7FC00000u;
    for (std::uint64_t at = (8 + header + 4095) / 4096 * 4096; at + 4 <= size; at += 4096) {
      weights.seekp(std::streamoff(at));
      weights.write(reinterpret_cast<const char*>(&nan), 4);
    }
  }
  const fs::path crashing = dir_ / "crashing-recogniser";
  std::ofstream(crashing) << "#!/bin/sh\nkill -SEGV $$\n";
  fs::permissions(crashing, fs::perms::owner_all);
  // The note says what failed, plainly (its owner and whoever it is shared with read it); the
  // back end's start tells its operator the rest: where the model is looked for, which file is
  // damaged, the command that fetches one.
  struct Case {
    const char* name;
    std::function<void(NoteJobProcessorOptions&)> set;
    const char* says;
    const char* tells;
  };
  const std::vector<Case> cases{
      {"crash", [&](auto& o) { o.recogniser = crashing.string(); }, "crashed", ""},
      {"memory cap", [](auto& o) { o.recogniserMemoryMb = 200; }, "more memory than one job may take", ""},
      {"no such model", [](auto& o) { o.whisperModel = "openai/whisper-no-such-size"; }, "speech model cannot be used", "hf download"},
      {"damaged model", [&](auto& o) { o.whisperModel = damaged.string(); }, "speech model cannot be loaded", "model.safetensors"},
      {"weights not numbers", [&](auto& o) { o.whisperModel = notNumbers.string(); }, "could not be transcribed", "not numbers"},
  };
  const char* home = std::getenv("HOME");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    processor_->stop();
    NoteJobProcessorOptions options;
    c.set(options);
    startProcessor(options);
    const auto started = std::chrono::steady_clock::now();
    const std::string id = uploadedNote(s, speech);
    idle();
    std::printf("%s: the note ended in %.1f s\n", c.name, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    const app::Note note = appNoteOf(id);
    EXPECT_EQ(note.state, app::NoteState::error);
    EXPECT_EQ(app::effectiveProcessingErrorType(note), app::ProcessingErrorType::transcriptionFailed);
    ASSERT_TRUE(note.error);
    EXPECT_NE(note.error->find(c.says), std::string::npos) << *note.error;
    const std::string shown = stored(id).dump();
    for (const std::string& hidden : {dir_.string(), std::string(home ? home : "/nonexistent-home"), std::string("hf download"),
                                      std::string("huggingface"), std::string("`")})
      EXPECT_EQ(shown.find(hidden), std::string::npos) << hidden << " in " << shown;
    if (std::string(c.says) != "more memory than one job may take") {
      EXPECT_EQ(note.error->find("memory"), std::string::npos) << *note.error;
    }
    EXPECT_EQ(stored(textNote(s)).value("state", ""), "COMPLETED");
    // The back end's start says what is wrong with a model, and how to fetch one.
    if (!options.whisperModel.empty()) {
      std::string told;
      std::mutex m;
      processor_->checkModel([&](const std::string& problem) {
        std::lock_guard lock(m);
        told = problem;
      });
      ASSERT_TRUE(waitFor([&] { std::lock_guard lock(m); return !told.empty(); }, 60));
      const std::string advice = NoteJobProcessor::modelAdvice("tessivane-backend", processor_->modelChoice(), told);
      EXPECT_NE(advice.find(c.tells), std::string::npos) << advice;
      EXPECT_NE(advice.find("--whisper-model"), std::string::npos) << advice;
    }
  }
  // The model that is there is found sound.
  processor_->stop();
  startProcessor();
  EXPECT_EQ(processor_->modelProblem(), "");
}

// What a note's error may say: texts that name the server's files, an account's folder, a web
// address or an administrator's command are kept for the log.
TEST(ShownError, TextsThatNameTheServersFilesOrCommandsAreKeptForTheLog) {
  for (const char* hidden : {"openai/whisper-base is not in the model cache /home/tess/.cache/huggingface/hub",
                             "fetch it with `hf download openai/whisper-base`", "cannot open ~/models/config.json",
                             "The speech model cannot be loaded: /srv/models/model.safetensors: not a safetensors file",
                             "failed to read (/var/lib/tessivane/objects/x)", "see http://127.0.0.1:8080/status",
                             "name another with --whisper-model NAME", "set TESS_WHISPER_MODEL", "run scripts/setup"})
    EXPECT_TRUE(revealsServer(hidden)) << hidden;
  for (const char* shown : {"No speech was detected in the recording", "Unsupported format: not a readable media file (Invalid data)",
                            "Transcription in \"eo\" is not supported by this server's speech model", "audio/wav 1/2 of openai/whisper-tiny",
                            "The speech recogniser crashed (Segmentation fault) while transcribing the recording"})
    EXPECT_FALSE(revealsServer(shown)) << shown;
}

// Short recordings have a worker of their own: a third user's short recording is made while two
// other users' long recordings hold the workers that take any job (their recogniser here waits
// until the test lets it go). Before, it waited for one of them to end.
TEST_F(ProcessorTest, AShortRecordingIsMadeWhileTwoUsersLongRecordingsHoldTheWorkers) {
  const fs::path release = dir_ / "release";
  const fs::path holding = dir_ / "holding-recogniser";
  std::ofstream(holding) << "#!/bin/sh\n"
                            "line=$(head -n 1)\n"
                            "n=$(printf '%s' \"$line\" | sed 's/.*\"samples\":\\([0-9]*\\).*/\\1/')\n"
                            "if [ \"$n\" -gt 1600000 ]; then\n"
                            "  echo '{\"language\":\"en\"}'\n"
                            "  while [ ! -e '" << release.string() << "' ]; do sleep 0.1; done\n"
                            "  exit 1\n"
                            "fi\n"
                            "exec '" TESS_RECOGNISER_BIN "' \"$@\"\n";
  fs::permissions(holding, fs::perms::owner_all);
  processor_->stop();
  NoteJobProcessorOptions options;
  options.recogniser = holding.string();
  startProcessor(options);
  // Ten minutes at 1 kHz each (1.2 MB), two seconds of noise in every three: long by their
  // headers, and heard as stretches to transcribe.
  synthesis::Pcm noise;
  noise.sampleRate = 1000;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> sample(-8000, 8000);
  for (int i = 0; i < 600 * 1000; ++i) noise.samples.push_back(i % 3000 < 2000 ? std::int16_t(sample(random)) : std::int16_t(0));
  const std::string longBytes = wavBytes(noise);
  std::vector<std::string> longNotes;
  for (const char* email : {"first@example.com", "second@example.com"})
    longNotes.push_back(uploadedNote(signInWith("google.com", email), longBytes));
  auto transcribing = [&](const std::string& id) {
    return stored(id).value("outputs", json::object()).value("TRANSCRIPT", json::object()).value("state", "") == "PROCESSING";
  };
  ASSERT_TRUE(waitFor([&] { return transcribing(longNotes[0]) && transcribing(longNotes[1]); }, 60));
  Session third = anonymous();
  const std::string id = uploadedNote(third, wavBytes(dialogue({{0, "The weather is nice today, shall we go for a walk?"}})));
  const bool ended = waitFor([&] { const std::string st = stored(id).value("state", ""); return st == "COMPLETED" || st == "ERROR"; }, 240);
  EXPECT_TRUE(ended) << "the short recording waited behind the long ones";
  EXPECT_EQ(stored(id).value("state", ""), "COMPLETED") << stored(id).dump();
  for (const auto& l : longNotes) EXPECT_EQ(stored(l).value("state", ""), "PROCESSING") << "the long recordings still run";
  std::ofstream(release) << "";
  idle();
  for (const auto& l : longNotes) EXPECT_EQ(stored(l).value("state", ""), "ERROR");
}

// A long recording is transcribed in slices, and between two it makes way for another user's job
// that waits for the worker (one worker here; the recogniser holds the first slice until that job
// is queued): the other user's quiz is made before the recording's transcript, which goes on
// where it stopped and is the transcript the recording has when heard at once.
TEST_F(ProcessorTest, ALongRecordingMakesWayBetweenItsSlicesAndIsHeardAsItIsAtOnce) {
  const fs::path log = dir_ / "requests", release = dir_ / "release";
  const fs::path holding = sliceHoldingRecogniser(log, release);
  const std::string bytes = longRecordingOfLittleSpeech();
  Session owner = signInWith("google.com", "long@example.com");
  Session other = signInWith("google.com", "other@example.com");
  const std::string quizNote = textNote(other);
  auto segmentsOf = [&](const std::string& id) { return stored(id)["outputs"]["TRANSCRIPT"]["data"].value("segments", json()); };

  processor_->stop();
  NoteJobProcessorOptions whole;
  whole.workers = 1;
  whole.sliceSeconds = 1e6;
  startProcessor(whole);
  const std::string atOnce = uploadedNote(owner, bytes, json{{"sttLanguage", "en"}});
  idle();
  ASSERT_EQ(stored(atOnce).value("state", ""), "COMPLETED") << stored(atOnce).dump();
  ASSERT_GE(segmentsOf(atOnce).size(), 3u);

  processor_->stop();
  NoteJobProcessorOptions sliced;
  sliced.workers = 1;
  sliced.sliceSeconds = 4;
  sliced.recogniser = holding.string();
  startProcessor(sliced);
  const std::string inSlices = uploadedNote(owner, bytes, json{{"sttLanguage", "en"}});
  ASSERT_TRUE(waitFor([&] { return fs::exists(log); }, 60));
  ASSERT_EQ(result("startQuizGeneration", json{{"noteId", quizNote}}, other)["success"], true);
  std::ofstream(release) << "";
  idle();
  ASSERT_EQ(stored(inSlices).value("state", ""), "COMPLETED") << stored(inSlices).dump();
  EXPECT_EQ(segmentsOf(inSlices), segmentsOf(atOnce));
  EXPECT_EQ(stored(inSlices)["outputs"]["DIARIZATION"]["data"], stored(atOnce)["outputs"]["DIARIZATION"]["data"]);
  // A process per slice, each after the first going on from the text heard before it.
  std::ifstream in(log);
  std::vector<std::string> requests;
  for (std::string line; std::getline(in, line);) requests.push_back(line);
  ASSERT_GE(requests.size(), 3u);
  for (std::size_t i = 1; i < requests.size(); ++i) EXPECT_NE(requests[i].find("\"heardBefore\""), std::string::npos) << i;
  // The quiz was made while the recording waited between two slices.
  const json quiz = stored(quizNote)["outputs"]["QUIZ"];
  ASSERT_EQ(quiz.value("state", ""), "COMPLETED");
  auto when = [](const json& t) { return std::pair{t["$ts"].value("seconds", 0LL), t["$ts"].value("nanos", 0LL)}; };
  EXPECT_LT(when(quiz["updated_at"]), when(stored(inSlices)["outputs"]["TRANSCRIPT"]["updated_at"]));
}

// A long recording's note deleted while a slice is transcribed ends its job there: no slice after
// it is transcribed.
TEST_F(ProcessorTest, ALongRecordingDeletedWhileItsSlicesAreHeardEndsAfterTheSliceItWasIn) {
  const fs::path log = dir_ / "requests", release = dir_ / "release";
  processor_->stop();
  NoteJobProcessorOptions sliced;
  sliced.sliceSeconds = 4;
  sliced.recogniser = sliceHoldingRecogniser(log, release).string();
  startProcessor(sliced);
  Session owner = signInWith("google.com", "long@example.com");
  const std::string id = uploadedNote(owner, longRecordingOfLittleSpeech(), json{{"sttLanguage", "en"}});
  ASSERT_TRUE(waitFor([&] { return fs::exists(log); }, 60));
  server_->documents().commit("velmoro", {DocumentWrite{DocumentWrite::Kind::remove, "notes/" + id, {}}});
  std::ofstream(release) << "";
  idle();
  std::ifstream in(log);
  std::vector<std::string> requests;
  for (std::string line; std::getline(in, line);) requests.push_back(line);
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_TRUE(stored(id).is_null());
}

// A recording whose header says it is short but holds more goes from the short recordings' worker
// to the others, which make it whole; one whose header says it is past the bound of any recording
// is refused on that worker at once.
TEST_F(ProcessorTest, ARecordingLongerThanItsHeaderSaysIsMadeByTheOtherWorkers) {
  Session s = anonymous();
  const std::string lying = uploadedNote(s, flacSilence(0.2, true, 60.0 / 3600));
  const std::string huge = uploadedNote(s, flacSilence(5, true));
  idle();
  EXPECT_EQ(stored(lying).value("processing_error_type", ""), "no_speech_detected") << stored(lying).dump();
  EXPECT_EQ(stored(huge).value("processing_error_type", ""), "audio_too_long");
}

// An idle worker starts a job as soon as it is queued, not at its next look at the queue.
TEST_F(ProcessorTest, AQueuedJobStartsAtOnce) {
  Session s = anonymous();
  std::string id = textNote(s);
  std::vector<double> waits;
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));  // the workers are waiting
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(result("startKeynoteGeneration", json{{"noteId", id}}, s)["success"], true);
    ASSERT_TRUE(waitFor([&] { return stored(id)["outputs"]["KEYNOTE"].value("state", "") == "COMPLETED"; }, 10));
    waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
  }
  const double longest = *std::max_element(waits.begin(), waits.end());
  std::printf("queued output to its result: longest %.0f ms of 5\n", longest);
  EXPECT_LT(longest, 150);
}

// Deleting an account while its outputs are being made: the waiting job goes, and the audio the
// running one stores after the deletion is not left behind.
TEST_F(ProcessorTest, ADeletedAccountsJobsGoAndLeaveNothingBehind) {
  processor_->stop();
  NoteJobProcessorOptions paced;
  paced.workers = 1;
  paced.outputMinimumSeconds = 0.8;
  startProcessor(paced);
  Session s = anonymous();
  std::string id = textNote(s);
  ASSERT_EQ(result("requestReadAloud", json{{"noteId", id}, {"sourceOutputType", "SUMMARY"}}, s)["success"], true);
  ASSERT_EQ(result("startQuizGeneration", json{{"noteId", id}}, s)["success"], true);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(wire_->post("/auth/delete", json::object(), s.idToken).status, 200);
  idle();
  EXPECT_TRUE(server_->objects().objectsOfUser(s.uid).empty());
  EXPECT_TRUE(stored(id).is_null());
  processor_->stop();
  JobQueue queue(dir_ / "processor" / "jobs.sqlite3");
  for (std::int64_t job = 1; job <= 3; ++job) EXPECT_FALSE(queue.status(job)) << job;
}

// A note left "PROCESSING" without a job (by a kill between the two steps of an earlier version)
// is queued again when the processor starts.
TEST_F(ProcessorTest, ANoteLeftProcessingWithoutAJobIsQueuedAtStart) {
  processor_->stop();
  Session s = anonymous();
  server_->documents().commit("velmoro", {DocumentWrite{DocumentWrite::Kind::set, "notes/stranded",
                                                        json{{"user_id", s.uid}, {"state", "PROCESSING"},
                                                             {"input", {{"type", "text"}, {"content", kMeeting}}},
                                                             {"outputs", json::object()}}}});
  startProcessor();
  idle();
  EXPECT_EQ(stored("stranded").value("state", ""), "COMPLETED");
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
    // (Bounds against a hang only: a loaded two-core machine takes most of a minute for the job.)
    ASSERT_TRUE(waitFor([&] { return jobState(data) == "running"; }, 120));
    first.stop(SIGKILL);
  }
  EXPECT_EQ(jobState(data), "running");
  BackendProcess second(data);
  Wire wire(second.port());
  ASSERT_TRUE(waitFor([&] { return jobState(data) == "done"; }, 300));
  json doc = wire.post("/db/velmoro/get", json{{"path", "notes/" + id}}, token).json();
  EXPECT_EQ(doc["data"].value("state", ""), "COMPLETED") << doc.dump().substr(0, 400);
  second.stop(SIGTERM);
  fs::remove_all(data);
  fs::remove(data.parent_path() / (data.filename().string() + ".wav"));
}

// Every note and output that shows "PROCESSING" in the data folder of a stopped back end, with
// whether a job will finish it (one waiting, or one running, which runs again at the next start).
// The note's own job also makes its transcript, speakers and summary.
std::vector<std::string> processingWithoutAJob(const fs::path& data) {
  std::set<std::pair<std::string, std::string>> live;
  {
    Database jobs((data / "jobs.sqlite3").string());
    auto st = jobs.prepare("SELECT note_id, kind FROM jobs WHERE state IN ('queued', 'running')");
    while (st.step()) live.emplace(st.text(0), st.text(1));
  }
  std::vector<std::string> stuck;
  Database db((data / "backend.sqlite3").string());
  auto st = db.prepare("SELECT path, data FROM documents WHERE db = 'velmoro' AND parent = 'notes'");
  while (st.step()) {
    const std::string id = st.text(0).substr(6);
    const json note = json::parse(st.text(1));
    const bool noteJob = live.count({id, "NOTE"}) > 0;
    if (note.value("state", "") == "PROCESSING" && !noteJob) stuck.push_back(id);
    for (const auto& [key, envelope] : note.value("outputs", json::object()).items()) {
      if (!envelope.is_object() || envelope.value("state", "") != "PROCESSING") continue;
      const bool byNoteJob = noteJob && (key == "TRANSCRIPT" || key == "DIARIZATION" || key == "SUMMARY");
      if (!byNoteJob && !live.count({id, key})) stuck.push_back(id + " " + key);
    }
  }
  return stuck;
}

// The back end is killed (SIGKILL) at random moments while two clients create notes, move them to
// "PROCESSING" and ask for outputs; after the last restart nothing shows "PROCESSING" without a job
// to finish it. Bounded: at most 12 kills in about 40 s.
TEST(ProcessorRestart, KillsAtRandomMomentsLeaveNothingProcessingWithoutAJob) {
  const fs::path data = fs::temp_directory_path() / ("tess-processor-soak-" + std::to_string(getpid()));
  fs::remove_all(data);
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::string token;
  std::mutex idsMutex;
  std::vector<std::string> ids;
  const auto budget = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  int kills = 0;
  for (; kills < 12 && std::chrono::steady_clock::now() < budget; ++kills) {
    BackendProcess backend(data);
    const std::uint16_t port = backend.port();
    if (token.empty()) token = Wire(port).post("/auth/anonymous", json::object()).json()["idToken"];
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < 2; ++c) {
      clients.emplace_back([&, c] {
        Wire wire(port);
        std::mt19937 pick(seed + unsigned(kills * 2 + c));
        while (!stop) {
          try {
            const unsigned what = pick() % 4;
            if (what == 0) {
              json r = callOn(wire, token, "createNote", json{{"type", "text"}, {"content", kMeeting}});
              std::lock_guard lock(idsMutex);
              if (r.is_object() && r.contains("noteId")) ids.push_back(r["noteId"]);
            } else if (what == 1) {
              json r = callOn(wire, token, "createNote", json{{"type", "audio_recording"}, {"localPath", "/r.m4a"}});
              if (r.is_object() && r.contains("noteId"))
                callOn(wire, token, "updateNoteState", json{{"noteId", r["noteId"]}, {"state", "PROCESSING"}});
            } else {
              std::string id;
              {
                std::lock_guard lock(idsMutex);
                if (!ids.empty()) id = ids[pick() % ids.size()];
              }
              if (!id.empty())
                callOn(wire, token, what == 2 ? "startKeynoteGeneration" : "startTodolistGeneration", json{{"noteId", id}});
            }
          } catch (const std::exception&) {
            // The back end is gone: the round ends.
          }
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + rng() % 600));
    backend.stop(SIGKILL);
    stop = true;
    for (auto& t : clients) t.join();
  }
  {
    // The last start settles what the kills left; then the folder is read as that start left it.
    BackendProcess last(data);
    last.stop(SIGKILL);
  }
  EXPECT_GE(kills, 4);
  EXPECT_EQ(processingWithoutAJob(data), std::vector<std::string>{});
  fs::remove_all(data);
}

// A program that ends before it has read its input (it failed at once) ends only itself: the
// writer is not killed by the broken pipe and sees its exit status. The input is far larger than a
// pipe holds, so the program's end is met while writing.
TEST(RunProgram, AProgramThatStopsReadingItsInputEndsOnlyItself) {
  const std::string input(std::size_t(8) << 20, 'x');
  const ProgramResult r = runProgram({"sh", "-c", "head -c 10 >/dev/null; echo stopped; exit 3"}, input, 60);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.output, "stopped\n");
  const ProgramResult whole = runProgram({"wc", "-c"}, input, 60);
  EXPECT_EQ(whole.exitCode, 0);
  EXPECT_EQ(std::stoul(whole.output), input.size());
}

// A program is given this process's environment with the variables asked for, in place of any of
// the same names (the network programs' threads sleep while they wait, whatever the back end had).
TEST(RunProgram, TheVariablesGivenReplaceThoseOfTheSameName) {
  setenv("OMP_WAIT_POLICY", "ACTIVE", 1);
  setenv("TESS_RUN_PROGRAM_KEPT", "kept", 1);
  const ProgramResult r = runProgram({"sh", "-c", "env | grep -E '^(OMP_WAIT_POLICY|TESS_RUN_PROGRAM_KEPT)=' | sort"}, "", 60,
                                     {kSleepingThreadWaits});
  unsetenv("OMP_WAIT_POLICY");
  unsetenv("TESS_RUN_PROGRAM_KEPT");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "OMP_WAIT_POLICY=PASSIVE\nTESS_RUN_PROGRAM_KEPT=kept\n");
}

// A program is given its input, its output and its errors and nothing else of this process: no
// file or socket it holds open (not marked close-on-exec, as the network library's are not).
TEST(RunProgram, AProgramHoldsNothingOfThisProcessButItsThreeStreams) {
  const int held = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(held, 0);
  const int high = ::dup2(held, 57);
  ASSERT_EQ(high, 57);
  const ProgramResult r = runProgram({"sh", "-c", "ls /proc/self/fd | sort -n | tr '\\n' ' '"}, "", 60);
  const ChildProcess child = startChild("test program", "/bin/sh", {"-c", "ls /proc/self/fd | sort -n | tr '\\n' ' '"}, -1, {});
  const ChildEnd end = watchChild(child, std::chrono::steady_clock::now() + std::chrono::seconds(60), 4096,
                                  std::chrono::milliseconds(50));
  ::close(high);
  ::close(held);
  // ls lists its own: its three streams and the folder it reads.
  EXPECT_EQ(r.output, "0 1 2 3 ");
  EXPECT_EQ(end.answer, "0 1 2 3 ");
}

}  // namespace
}  // namespace tess::backend::test
