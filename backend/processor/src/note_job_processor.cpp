#include "tess/backend/processor/note_job_processor.hpp"

#include "diarization.hpp"
#include "document_reader.hpp"
#include "document_text.hpp"
#include "extractive.hpp"
#include "glued_words.hpp"
#include "job_queue.hpp"
#include "recogniser.hpp"
#include "segment_voices.hpp"
#include "shown_error.hpp"
#include "speech_synthesis.hpp"
#include "translation.hpp"
#include "translation_jobs.hpp"
#include "video_site.hpp"
#include "tess/backend/functions/summary_templates.hpp"
#include "tess/backend/writers/note_writers.hpp"

#include "tess/backend/api_error.hpp"
#include "tess/backend/document_db.hpp"
#include "tess/backend/object_store.hpp"
#include "tess/backend/server.hpp"
#include "tess/backend/speech/audio_decoder.hpp"
#include "tess/backend/speech/speech_recognizer.hpp"
#include "tess/backend/speech/whisper.hpp"
#include "tess/runtime/user_storage.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tess::backend {

using nlohmann::json;
namespace speech = tess::backend::speech;

namespace {

constexpr const char* kDatabase = "velmoro";
constexpr const char* kNoteJob = "NOTE";
constexpr double kMinSeconds = 1.0;
constexpr double kMaxSeconds = 4 * 3600.0;
// A recording its file's header says is at most this long is a short one, which a worker of its
// own takes beside the others (so it never waits behind other users' long recordings); that
// worker decodes it only up to a little past this, and a recording found longer goes back to the
// other workers.
constexpr double kShortRecordingSeconds = 300;
constexpr double kShortRecordingDecodeSeconds = kShortRecordingSeconds * 1.1;
// The least time a long recording's job runs before it ends a slice early to make way for
// another user's job (between two slices it makes way at once).
constexpr auto kShortestTurn = std::chrono::seconds(30);
// The users' folders whose files become notes.
const std::vector<std::string> kUploadFolders{std::string(user_storage::kRecordings), std::string(user_storage::kVideoDownloads),
                                             std::string(user_storage::kDocuments)};
const std::vector<std::string> kUploadBuckets{"r2-uploads", "tessivane-local.appspot.com"};

std::string text(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Whether a stored object's path is one of the note owner's uploads ("<folder>/<owner uid>/…"):
// a note names its file in a field its owner could have written, so the path alone never lets
// the processor read another user's objects.
std::string decodePercentEscapes(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && std::isxdigit(static_cast<unsigned char>(in[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(in[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// The storage path a note's "external_path" names: the object of a download address of this
// server ("<base>/storage/v0/b/<bucket>/o/<path>?alt=media&token=..."), else the text itself.
std::string storedObjectPath(const std::string& external) {
  if (external.rfind("http://", 0) != 0 && external.rfind("https://", 0) != 0) return external;
  const auto at = external.find("/o/", external.find("/storage/v0/b/"));
  if (external.find("/storage/v0/b/") == std::string::npos || at == std::string::npos) return external;
  const auto end = external.find('?', at + 3);
  return decodePercentEscapes(std::string_view(external).substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3));
}

bool ownersUpload(const std::string& path, const std::string& ownerUid) {
  if (ownerUid.empty()) return false;
  const auto slash = path.find('/');
  if (slash == std::string::npos ||
      std::find(kUploadFolders.begin(), kUploadFolders.end(), path.substr(0, slash)) == kUploadFolders.end())
    return false;
  const std::string prefix = ownerUid + "/";
  return path.compare(slash + 1, prefix.size(), prefix) == 0 && path.size() > slash + 1 + prefix.size();
}

// A failure that ends a job with a message for the note, and for the main processing a
// processing-error type of the note model; `detail` (what the server's operator needs: its files,
// the command that mends it) goes to the back end's log only.
struct JobFailure : std::runtime_error {
  JobFailure(std::string type, const std::string& message, json details = nullptr, std::string detail = {})
      : std::runtime_error(message), errorType(std::move(type)), errorDetails(std::move(details)), detail(std::move(detail)) {}
  std::string errorType;
  json errorDetails;
  std::string detail;
};

// Thrown by a job on a short recording's worker that turned out to be a long one: it goes back to
// the queue for the workers that take any job. (No std::exception: nothing on its way ends the note.)
struct LongerThanItsLane {};

// Thrown between two slices of a long recording's transcription when another user's job waits for
// the worker: the job, its progress stored, waits again behind it. (No std::exception either.)
struct MakesWay {};

std::string stripMarkdown(const std::string& md) {
  std::string out;
  std::size_t at = 0;
  while (at < md.size()) {
    std::size_t nl = md.find('\n', at);
    if (nl == std::string::npos) nl = md.size();
    std::string line = md.substr(at, nl - at);
    std::size_t p = 0;
    while (p < line.size() && (line[p] == '#' || line[p] == '-' || line[p] == ' ' || line[p] == '>')) ++p;
    if (line.compare(p, 4, "[ ] ") == 0) p += 4;
    line = line.substr(p);
    line.erase(std::remove(line.begin(), line.end(), '*'), line.end());
    if (!line.empty()) {
      if (line.back() != '.' && line.back() != '!' && line.back() != '?' && line.back() != ':') line += '.';
      out += line + "\n";
    }
    at = nl + 1;
  }
  return out;
}

}  // namespace

struct NoteJobProcessor::Impl {
  // The queue as the server's account deletion reaches it: cleared when the processor stops, so a
  // deletion after that touches nothing of ours.
  struct Forgetting {
    std::mutex mutex;
    JobQueue* queue = nullptr;
  };

  NoteJobProcessorOptions options;
  std::shared_ptr<Forgetting> forgetting = std::make_shared<Forgetting>();
  Server* server = nullptr;
  std::unique_ptr<JobQueue> queue;
  std::vector<std::thread> workers;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  // Counts the jobs queued, so an idle worker wakes for the one queued after its last look.
  std::uint64_t queuedCount = 0;
  std::atomic<int> running{0};
  // Callers waiting for a job's end (translations), by job id; guarded by `mutex`.
  std::map<std::int64_t, std::vector<std::function<void(std::exception_ptr)>>> waiters;
  // Translations of transcripts and speaker segments: slices on workers of their own.
  std::shared_ptr<TranslationJobs> translations;

  std::filesystem::path videoSiteDir;
  std::filesystem::path podcastsDir;
  // The check of the speech model at start (checkModel).
  std::thread modelCheck;
  mutable std::mutex costMutex;
  RecognitionCost lastCost;

  DocumentDb& docs() { return server->documents(); }

  std::optional<Document> note(const std::string& noteId) { return docs().get(kDatabase, "notes/" + noteId); }

  void update(const std::string& noteId, json fields) {
    fields["updated_at"] = serverTimestamp();
    DocumentWrite w;
    w.kind = DocumentWrite::Kind::update;
    w.path = "notes/" + noteId;
    w.data = std::move(fields);
    w.exists = true;
    docs().commit(kDatabase, {w});
  }

  static bool hasEnvelope(const json& note, const std::string& fieldPath) {
    const json* at = &note;
    std::size_t start = 0;
    for (;;) {
      auto dot = fieldPath.find('.', start);
      std::string key = fieldPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      if (!at->is_object() || !at->contains(key)) return false;
      at = &(*at)[key];
      if (dot == std::string::npos) return at->is_object();
      start = dot + 1;
    }
  }

  // The fields that set an output envelope ("outputs.X" or "outputs.TEMPLATES.id").
  static void envelope(json& fields, const json& note, const std::string& fieldPath, const std::string& state,
                       const json* data, const std::string& error = {}) {
    fields[fieldPath + ".state"] = state;
    if (data) fields[fieldPath + ".data"] = *data;
    fields[fieldPath + ".error"] = error.empty() ? json(nullptr) : json(error);
    fields[fieldPath + ".updated_at"] = serverTimestamp();
    if (!hasEnvelope(note, fieldPath)) fields[fieldPath + ".created_at"] = serverTimestamp();
  }

  // Whether the owner is a guest account (whose jobs share workers with every other guest's).
  bool guest(const std::string& uid) {
    try {
      return server->isGuest(uid);
    } catch (const std::exception&) {
      return false;
    }
  }

  // The workers a job may run on: the processing of a note without audio (a text, a document),
  // and of a recording whose file's header says it is short (or past the bound of any recording,
  // refused at once), also runs on a worker of its kind, ahead of the long recordings. The
  // header is read, not the audio (a few milliseconds).
  JobLane laneOf(const std::string& noteId, const std::string& kind) {
    if (kind != kNoteJob) return JobLane::general;
    auto n = note(noteId);
    if (!n) return JobLane::general;
    const json input = n->data.value("input", json::object());
    const std::string type = text(input, "type");
    if (type == "text" || type == "document") return JobLane::brief;
    if (type != "audio_recording" && type != "meeting_recording") return JobLane::general;
    try {
      const auto object = uploadedAudio(*n, json::object());
      const auto seconds = object ? speech::declaredSeconds(object->file) : std::nullopt;
      if (seconds && (*seconds <= kShortRecordingSeconds || *seconds > kMaxSeconds)) return JobLane::shortRecording;
    } catch (const std::exception&) {
      // (The job says what is wrong with the file.)
    }
    return JobLane::general;
  }

  void enqueue(const std::string& noteId, const std::string& uid, const std::string& kind, const json& opts,
               std::int64_t* id = nullptr) {
    if (!queue) throw ApiError("unavailable", "The processor is not running");
    const std::int64_t jobId = queue->add(noteId, uid, kind, opts, guest(uid), laneOf(noteId, kind));
    if (id) *id = jobId;
    queued();
  }

  // Wakes the idle workers (all of them: a worker pacing an output waits on the same signal).
  void queued() {
    {
      std::lock_guard lock(mutex);
      ++queuedCount;
    }
    wake.notify_all();
  }

  // Queues the work together with `mark`, the write that shows it "PROCESSING": the job is held
  // until the write is done, and a held job left by a kill is settled at the next start.
  void enqueueWith(const std::string& noteId, const std::string& uid, const std::string& kind, const json& opts,
                   const std::function<void()>& mark) {
    if (!queue) throw ApiError("unavailable", "The processor is not running");
    const JobQueue::Hold hold = queue->hold(noteId, uid, kind, opts, guest(uid));
    try {
      mark();
    } catch (...) {
      if (hold.held) queue->drop(hold.id);
      throw;
    }
    if (hold.held) queue->release(hold.id, laneOf(noteId, kind));  // the note is written now
    queued();
  }

  // A held job whose write was done (the note or its output shows "PROCESSING") runs; one whose
  // write never happened is dropped.
  void settleHeldJobs(JobQueue& jobs) {
    for (const Job& job : jobs.heldJobs()) {
      auto n = note(job.noteId);
      std::string state;
      if (n && job.kind == kNoteJob) {
        state = text(n->data, "state");
      } else if (n) {
        const json* at = &n->data;
        const std::string path = fieldPathFor(job);
        for (std::size_t start = 0; at && start <= path.size();) {
          const auto dot = std::min(path.find('.', start), path.size());
          const std::string key = path.substr(start, dot - start);
          at = at->is_object() && at->contains(key) ? &(*at)[key] : nullptr;
          start = dot + 1;
        }
        if (at) state = text(*at, "state");
      }
      if (state == "PROCESSING") {
        jobs.release(job.id, laneOf(job.noteId, job.kind));
      } else {
        jobs.drop(job.id);
      }
    }
  }

  // A job that was running each time the process died is not run again: its note (or its
  // output) ends in error, as a file the processor cannot read does.
  void endAbandonedJobs(JobQueue& jobs) {
    for (const Job& job : jobs.abandonedJobs()) {
      const JobFailure failure("corrupted_file", "The file could not be processed: the server stopped each time it read it");
      try {
        if (job.kind == kNoteJob) {
          failNote(job.noteId, failure, "ERROR");
        } else if (auto n = note(job.noteId); n && !job.options.contains("forceTranslate")) {
          json fields = json::object();
          envelope(fields, n->data, fieldPathFor(job), "ERROR", nullptr, failure.what());
          update(job.noteId, std::move(fields));
        }
        jobs.finish(job.id, false, failure.what());
      } catch (const std::exception& e) {
        std::cerr << "processor: abandoned job " << job.id << ": " << e.what() << "\n";
      }
    }
  }

  // A note "PROCESSING" with no job to finish it (left by a version that marked the note before
  // queueing its job, and was killed between the two) is queued again.
  void requeueStrandedNotes(JobQueue& jobs) {
    for (const std::string& path : docs().notePathsInState(kDatabase, "PROCESSING")) {
      const std::string noteId = path.substr(path.find('/') + 1);
      if (jobs.hasLive(noteId, kNoteJob)) continue;
      auto n = note(noteId);
      if (!n || text(n->data, "state") != "PROCESSING") continue;
      const std::string uid = text(n->data, "user_id");
      jobs.add(noteId, uid, kNoteJob, json::object(), guest(uid), laneOf(noteId, kNoteJob));
    }
  }

  // Tells the callers waiting for a job how it ended (taken under the lock that registered them,
  // so none registers after its job ended and waits for ever).
  void answerWaiters(std::int64_t jobId, std::exception_ptr failure) {
    std::vector<std::function<void(std::exception_ptr)>> done;
    {
      std::lock_guard lock(mutex);
      auto it = waiters.find(jobId);
      if (it == waiters.end()) return;
      done = std::move(it->second);
      waiters.erase(it);
    }
    for (auto& d : done) d(failure);
  }

  // A user's jobs hold all workers but one, so another user's job always finds one free.
  int perUser() const { return std::max(1, options.workers - 1); }

  // `lane`: the jobs the worker takes (general: any).
  void workerLoop(JobLane lane = JobLane::general) {
    for (;;) {
      std::optional<Job> job;
      std::uint64_t seen = 0;
      {
        std::unique_lock lock(mutex);
        if (stopping) return;
        seen = queuedCount;
      }
      try {
        job = queue->claim(perUser(), lane);
      } catch (const std::exception& e) {
        std::cerr << "processor: queue: " << e.what() << "\n";
      }
      if (!job) {
        std::unique_lock lock(mutex);
        // A job queued since the look above ends the wait at once; the time-out only covers a
        // job another process queued.
        wake.wait_for(lock, std::chrono::milliseconds(500), [&] { return stopping || queuedCount != seen; });
        continue;
      }
      ++running;
      bool ok = true;
      std::string error;
      std::exception_ptr failure;
      try {
        run(*job);
      } catch (const LongerThanItsLane&) {
        try {
          queue->requeueAsGeneral(job->id);
        } catch (const std::exception& e) {
          std::cerr << "processor: queue: " << e.what() << "\n";
        }
        --running;
        queued();
        continue;
      } catch (const MakesWay&) {
        try {
          queue->yieldJob(job->id);
        } catch (const std::exception& e) {
          std::cerr << "processor: queue: " << e.what() << "\n";
        }
        --running;
        queued();
        continue;
      } catch (const ApiError& e) {
        ok = false;
        error = e.what();
        failure = std::current_exception();
      } catch (const std::exception& e) {
        ok = false;
        error = e.what();
        // A caller waiting for the job (a translation) is told as a note's owner is.
        failure = std::make_exception_ptr(ApiError("internal", shownError(job->noteId, e.what(), {}, "The server could not do this")));
      }
      try {
        queue->finish(job->id, ok, error);
      } catch (const std::exception& e) {
        std::cerr << "processor: queue: " << e.what() << "\n";
      }
      if (!ok) dropAudioOfMissingNote(*job);
      answerWaiters(job->id, failure);
      --running;
      // A job of this user that waited for this one's end may start now.
      queued();
    }
  }

  // Audio a job stored for a note that was deleted (with its account, say) while the job ran: the
  // job could not write its result, and nothing else refers to the file.
  void dropAudioOfMissingNote(const Job& job) {
    try {
      if (job.uid.empty() || job.noteId.empty() || note(job.noteId)) return;
      const std::string prefix = user_storage::userObjectPath(user_storage::kGeneratedAudio, job.uid, job.noteId + "/");
      for (const auto& [bucket, path] : server->objects().objectsOfUser(job.uid)) {
        if (path.rfind(prefix, 0) == 0) server->objects().remove(bucket, path);
      }
    } catch (const std::exception& e) {
      std::cerr << "processor: clean-up: " << e.what() << "\n";
    }
  }

  // The time a job may take, from its start: a document's or a photo's, bounded by its reader's
  // limits within it; a recording's grows with its length once that is known.
  static thread_local std::chrono::steady_clock::time_point deadline;

  void setDeadline(double seconds) {
    deadline = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  }
  // Three times the audio's length more, and at most the longest recording's length more (4 h,
  // reached at 80 minutes of audio: some six times the recogniser's speed on two loaded cores).
  void extendDeadlineForAudio(double audioSeconds) {
    const double more = std::min(3 * std::max(0.0, audioSeconds), kMaxSeconds);
    const auto need = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                             std::chrono::duration<double>(more + options.jobSeconds - ranBefore));
    deadline = std::max(deadline, need);
  }
  // The time the job's earlier runs took (a job that made way for others, or whose process died,
  // goes on within what is left of its bound), and when this run started.
  static thread_local double ranBefore;
  static thread_local std::chrono::steady_clock::time_point runStarted;
  void withinDeadline() const {
    if (std::chrono::steady_clock::now() > deadline)
      throw JobFailure("transcription_failed", "Processing the note took longer than it may take");
  }

  documents::ReaderBudget readerBudget() const {
    documents::ReaderBudget budget;
    budget.program = options.documentReader;
    budget.memoryMb = options.documentMemoryMb;
    budget.importMemoryMb = 4 * options.documentMemoryMb;
    budget.seconds = options.documentSeconds;
    budget.deadline = deadline;
    return budget;
  }

  void run(const Job& job) {
    runStarted = std::chrono::steady_clock::now();
    ranBefore = job.progress.is_object() ? std::max(0.0, job.progress.value("ranSeconds", 0.0)) : 0.0;
    setDeadline(options.jobSeconds - ranBefore);
    if (job.kind == kNoteJob) return processNote(job);
    paceOutput();
    return produceOutput(job);
  }

  // Waits out the configured least output time (stopping ends the wait early).
  void paceOutput() {
    if (options.outputMinimumSeconds <= 0) return;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, std::chrono::duration<double>(options.outputMinimumSeconds), [&] { return stopping; });
  }

  // ---- the main processing ----

  struct Audio {
    std::vector<std::int16_t> pcm;
    std::string url;
  };

  // The note's uploaded file: none when it is not on the server.
  std::optional<StoredObject> uploadedAudio(const Document& n, const json& jobOptions) {
    const json input = n.data.value("input", json::object());
    const std::string path = storedObjectPath(text(input, "external_path"));
    if (path.empty()) throw JobFailure("file_access_denied", "The note's file has not been uploaded");
    if (!ownersUpload(path, text(n.data, "user_id")))
      throw JobFailure("file_access_denied", "The note's file is not one of its owner's uploads");
    std::vector<std::string> buckets;
    if (!text(jobOptions, "bucket").empty()) buckets.push_back(text(jobOptions, "bucket"));
    buckets.insert(buckets.end(), kUploadBuckets.begin(), kUploadBuckets.end());
    buckets.push_back(options.bucket);
    std::optional<StoredObject> object;
    for (const auto& b : buckets)
      if ((object = server->objects().stat(b, path))) break;
    return object;
  }

  // The note's uploaded file, decoded. `limit`: the most seconds a short recording's worker
  // decodes; a recording longer than that but within the bound of any goes to the other workers.
  Audio loadAudio(const Document& n, const json& jobOptions, double limit = kMaxSeconds) {
    const auto object = uploadedAudio(n, jobOptions);
    if (!object) throw JobFailure("file_access_denied", "The note's file was not found on the server");
    if (object->size == 0) throw JobFailure("file_empty", "The uploaded file is empty");
    Audio audio;
    try {
      audio.pcm = speech::decodeToPcm16k(object->file, std::min(limit, kMaxSeconds));
    } catch (const speech::DecodeError& e) {
      using K = speech::DecodeError::Kind;
      if (e.kind == K::tooLong && limit < kMaxSeconds && e.seconds <= kMaxSeconds) throw LongerThanItsLane{};
      if (e.kind == K::tooLong)
        throw JobFailure("audio_too_long", "The recording is too long to transcribe",
                         json{{"actual_duration", e.seconds}, {"max_duration", kMaxSeconds}});
      if (e.kind == K::noAudioTrack) throw JobFailure("no_audio_track", "The file has no audio track");
      if (e.kind == K::unreadable) throw JobFailure("unsupported_format", std::string("Unsupported format: ") + e.what());
      throw JobFailure("corrupted_file", std::string("The file is damaged: ") + e.what());
    }
    audio.url = server->objects().downloadUrl(object->bucket, object->path);
    return audio;
  }

  // The audio of the video a YouTube note links to, from the video site's files: its
  // lowest-bitrate stream.
  Audio linkedVideoAudio(const json& input) {
    const std::string link = text(input, "video_url");
    const auto id = videoIdOfLink(link);
    if (!id) throw JobFailure("invalid_youtube_url", "The note's link names no video");
    return videoSiteAudio(*id);
  }

  // The audio of a video posted on another site (or a direct media link), resolved against the
  // video site's files as the link metadata resolves it.
  Audio postedVideoAudio(const json& input) {
    const auto id = videoIdOfPostLink(text(input, "source_url"));
    if (!id) throw JobFailure("video_unavailable", "This video is unavailable");
    return videoSiteAudio(*id);
  }

  Audio videoSiteAudio(const std::string& id) {
    const auto record = videoSiteRecord(videoSiteDir, id);
    if (!record) throw JobFailure("video_unavailable", "This video is unavailable");
    auto streams = videoSiteAudioStreams(videoSiteDir, id, *record);
    if (streams.empty()) throw JobFailure("video_unavailable", "No audio streams available for video " + id);
    std::sort(streams.begin(), streams.end(), [](const auto& a, const auto& b) { return a.bitrate < b.bitrate; });
    const auto file = videoSiteAudioFile(videoSiteDir, streams.front().fileName);
    if (!file) throw JobFailure("video_unavailable", "This video is unavailable");
    return decodedAudio(*file);
  }

  // The audio of a podcast episode: the directory's file its address names ("…/podcasts/audio/<file>").
  Audio podcastEpisodeAudio(const json& input) {
    const std::string url = text(input, "external_path");
    const std::string marker = "/podcasts/audio/";
    const auto at = url.rfind(marker);
    std::string name = at == std::string::npos ? "" : url.substr(at + marker.size());
    name = name.substr(0, name.find_first_of("?#"));
    const auto file = name.empty() ? std::nullopt : videoSiteAudioFile(podcastsDir / "audio", name);
    if (!file) throw JobFailure("file_access_denied", "This server cannot fetch media from links");
    return decodedAudio(*file);
  }

  // The audio a note of speech is made from, whatever its kind (`limit`: as loadAudio's).
  Audio noteAudio(const Document& n, const json& jobOptions, double limit = kMaxSeconds) {
    const json input = n.data.value("input", json::object());
    const std::string type = text(input, "type");
    return type == "podcast_episode" ? podcastEpisodeAudio(input)
           : type == "video_link"    ? postedVideoAudio(input)
           : type == "audio_recording" || type == "meeting_recording" || !text(input, "external_path").empty()
               ? loadAudio(n, jobOptions, limit)
               : linkedVideoAudio(input);
  }

  Audio decodedAudio(const std::filesystem::path& file) {
    Audio audio;
    try {
      audio.pcm = speech::decodeToPcm16k(file, kMaxSeconds);
    } catch (const speech::DecodeError& e) {
      if (e.kind == speech::DecodeError::Kind::tooLong)
        throw JobFailure("audio_too_long", "The recording is too long to transcribe",
                         json{{"actual_duration", e.seconds}, {"max_duration", kMaxSeconds}});
      throw JobFailure("unsupported_format", std::string("Unsupported format: ") + e.what());
    }
    return audio;
  }

  // A stored upload of the note's owner, by its path; another user's object is never read.
  std::optional<StoredObject> uploadedObject(const std::string& path, const std::string& ownerUid, const json& jobOptions) {
    if (!ownersUpload(path, ownerUid)) throw JobFailure("file_access_denied", "The document is not one of its owner's uploads");
    std::vector<std::string> buckets{text(jobOptions, "bucket")};
    buckets.insert(buckets.end(), kUploadBuckets.begin(), kUploadBuckets.end());
    buckets.push_back(options.bucket);
    std::optional<StoredObject> object;
    for (const auto& b : buckets)
      if (!b.empty() && !path.empty() && (object = server->objects().stat(b, path))) break;
    return object;
  }

  // The text of a document note: a PDF, a Word document, plain text, or the photos of an image
  // note (its "external_paths", in order, when it has several).
  std::string documentText(const Document& n, const json& jobOptions) {
    const json input = n.data.value("input", json::object());
    const std::string owner = text(n.data, "user_id");
    std::vector<StoredObject> objects;
    if (input.contains("external_paths") && input["external_paths"].is_array()) {
      for (const auto& p : input["external_paths"])
        if (p.is_string())
          if (auto o = uploadedObject(storedObjectPath(p.get<std::string>()), owner, jobOptions)) objects.push_back(*o);
    } else if (auto o = uploadedObject(storedObjectPath(text(input, "external_path")), owner, jobOptions)) {
      objects.push_back(*o);
    }
    if (objects.empty()) throw JobFailure("file_access_denied", "The document was not found on the server");
    try {
      if (objects.size() == 1) {
        std::string type = text(input, "contentType");
        if (type.empty()) type = objects.front().contentType;
        return documents::readInReader(readerBudget(), objects.front().file, type, text(input, "fileName"));
      }
      std::vector<std::filesystem::path> files;
      for (const auto& o : objects) files.push_back(o.file);
      std::string all = documents::readImagesInReader(readerBudget(), files);
      if (extractive::words(all).empty()) throw JobFailure("no_readable_text_found", "No readable text was found in the images");
      return all;
    } catch (const documents::ReadFailure& f) {
      throw JobFailure(f.errorType, f.what());
    }
  }

  // The user's custom vocabulary: the list on their document and the terms of their jargon
  // preferences.
  std::vector<std::string> customVocabulary(const std::string& uid) {
    std::vector<std::string> terms;
    auto add = [&](const std::optional<Document>& d, const char* key) {
      if (!d || !d->data.contains(key) || !d->data[key].is_array()) return;
      for (const auto& t : d->data[key])
        if (t.is_string() && !t.get<std::string>().empty() && terms.size() < 200) terms.push_back(t.get<std::string>());
    };
    add(docs().get(kDatabase, "users/" + uid), "customVocabulary");
    add(docs().get(kDatabase, "users/" + uid + "/preferences/jargon"), "terms");
    return terms;
  }

  // The model the back end was given, or the one the environment names, or the default.
  std::string modelChoice() const {
    if (!options.whisperModel.empty()) return options.whisperModel;
    if (const char* named = std::getenv(speech::kWhisperModelVariable); named && *named) return named;
    return speech::kDefaultWhisperModel;
  }

  // The model's name as a transcript records it: the hub's name, or the folder's.
  std::string modelName() const {
    const std::string choice = modelChoice();
    if (std::filesystem::is_directory(choice)) return std::filesystem::path(choice).lexically_normal().filename().string();
    return choice;
  }

  recognition::RecogniserBudget recogniserBudget() const {
    recognition::RecogniserBudget budget;
    try {
      budget.model = speech::resolveWhisperModel(modelChoice());
    } catch (const std::exception& e) {
      throw JobFailure("transcription_failed", "This server's speech model cannot be used", nullptr, e.what());
    }
    // While the default is in use, each language is heard by its model (speech::kLanguageModels)
    // where that has been fetched (and the recogniser has the cores for it).
    if (modelChoice() == speech::kDefaultWhisperModel)
      for (const auto& row : speech::kLanguageModels) {
        if (row.model == std::string(speech::kDefaultWhisperModel) || budget.languageModels.contains(row.model)) continue;
        try {
          budget.languageModels[row.model] = speech::resolveWhisperModel(row.model);
        } catch (const std::exception&) {
        }
      }
    budget.program = options.recogniser;
    budget.memoryMb = options.recogniserMemoryMb;
    budget.threads = options.recogniserThreads;
    budget.deadline = deadline;
    return budget;
  }

  // The user's own spelling of their terms where the recogniser wrote them otherwise (in another
  // case, or with other punctuation between their words).
  static std::string respelled(std::string text, const std::vector<std::string>& vocabulary) {
    for (const auto& term : vocabulary) {
      const auto key = extractive::words(term);
      if (key.empty()) continue;
      // The words of the text, as extractive::words finds them, with where each lies.
      std::vector<std::pair<std::size_t, std::size_t>> spans;
      for (std::size_t i = 0; i < text.size();) {
        auto wordy = [&](std::size_t at) {
          const unsigned char u = static_cast<unsigned char>(text[at]);
          return std::isalnum(u) || text[at] == '\'' || u >= 0x80;
        };
        if (!wordy(i)) {
          ++i;
          continue;
        }
        std::size_t j = i;
        while (j < text.size() && wordy(j)) ++j;
        spans.push_back({i, j});
        i = j;
      }
      for (std::size_t w = spans.size(); w-- > 0;) {
        if (w + key.size() > spans.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < key.size() && same; ++k)
          same = extractive::lowerCase(text.substr(spans[w + k].first, spans[w + k].second - spans[w + k].first)) == key[k];
        if (same) text.replace(spans[w].first, spans[w + key.size() - 1].second - spans[w].first, term);
      }
    }
    return text;
  }

  struct Heard {
    std::string language;
    std::string model;  // the model that heard it
    json segments = json::array();
  };

  // What the recording says, in `language` ("": the one the model hears): one segment per segment
  // the model gave within each stretch of speech, with the user's vocabulary as the decoder's
  // prompt and written with the user's own spelling; in English, two words the model ran into
  // one are written apart where the transcript says one of them alone.
  // A long recording is transcribed a slice at a time (recognition::slicesOf), each slice going on
  // from the one before as the recogniser goes on from stretch to stretch, so the transcript is
  // the one of the whole at once. After each slice but the last, what was heard is stored with the
  // job (the job's earlier runs' is taken up where they stopped), and when another user's job
  // waits for a worker this one makes way (MakesWay): it goes on from there when claimed again. A
  // slice whose stretches take long (noise the decoder falls back on) ends early for that, after
  // the stretch being heard when the other job is seen waiting.
  Heard recognise(const Job& job, const std::vector<std::int16_t>& pcm, const std::string& language) {
    const auto vocabulary = customVocabulary(job.uid);
    const auto budget = recogniserBudget();
    const auto stretches = recognition::stretchesForModel(pcm);
    Heard heard;
    heard.language = language;
    if (stretches.empty()) return heard;
    const auto slices = recognition::slicesOf(stretches, options.sliceSeconds);
    // The stretches heard so far, as the earlier runs of the job stored them (when they heard
    // the same recording: the same samples, cut into the same stretches).
    json done = job.progress.is_object() ? job.progress.value("recognition", json()) : json();
    if (!done.is_object() || done.value("samples", json()) != json(pcm.size()) ||
        done.value("stretches", json()) != json(stretches.size()) || !done.value("next", json()).is_number_unsigned() ||
        !done.value("segments", json()).is_array() || done.value("asked", json()) != json(language) ||
        done["next"].get<std::size_t>() >= stretches.size())
      done = json{{"samples", pcm.size()}, {"stretches", stretches.size()}, {"asked", language}, {"next", 0},
                  {"language", ""}, {"model", ""}, {"heardBefore", ""}, {"lastWords", ""}, {"segments", json::array()}};
    recognition::Recognition result;
    result.language = text(done, "language");
    result.model = text(done, "model");
    result.carry = {text(done, "heardBefore"), text(done, "lastWords")};
    std::vector<recognition::RecognisedSegment> segments;
    for (const auto& s : done["segments"])
      if (s.is_array() && s.size() == 3 && s[0].is_number() && s[1].is_number() && s[2].is_string())
        segments.push_back({s[0].get<double>(), s[1].get<double>(), s[2].get<std::string>()});
    RecognitionCost cost{0, 0, 0, double(pcm.size()) / speech::kSampleRate};
    // Another user's job waits for a worker that takes any job. Asked every few seconds while a
    // slice is heard, once this run has had its shortest turn (the slice then ends after the
    // stretch being heard): two long jobs that make way for each other take turns of that much at
    // least, not a recogniser's start for each stretch.
    auto othersWait = [&] { return queue->othersWaiting(job.id, perUser()); };
    auto othersWaitWithin = [&] { return std::chrono::steady_clock::now() - runStarted >= kShortestTurn && othersWait(); };
    for (std::size_t next = done["next"].get<std::size_t>(); next < stretches.size();) {
      // From `next` to the end of the slice it lies in.
      std::size_t end = stretches.size();
      for (const auto& slice : slices)
        if (slice.first <= next && next < slice.second) end = slice.second;
      const std::vector<speech::SpeechStretch> these(stretches.begin() + long(next), stretches.begin() + long(end));
      recognition::RecogniserRun run;
      try {
        // The language the first stretches were heard in is the whole recording's.
        auto part = recognition::recogniseInProcess(budget, pcm, these, result.language.empty() ? language : result.language,
                                                    vocabulary, &run, result.carry, othersWaitWithin);
        if (result.language.empty()) result.language = part.language;
        if (result.model.empty()) result.model = part.model;
        result.carry = part.carry;
        for (const auto& stretch : part.stretches) segments.insert(segments.end(), stretch.begin(), stretch.end());
        next += std::max<std::size_t>(1, part.answered);
      } catch (const recognition::RecognitionFailure& f) {
        throw JobFailure(f.errorType, f.what(), nullptr, f.detail);
      }
      cost.seconds += run.seconds, cost.cpuSeconds += run.cpuSeconds, cost.peakMb = std::max(cost.peakMb, run.peakMb);
      if (next >= stretches.size()) break;
      json stored = json::array();
      for (const auto& s : segments) stored.push_back(json::array({s.start, s.end, s.text}));
      done["next"] = next;
      done["language"] = result.language;
      done["model"] = result.model;
      done["heardBefore"] = result.carry.heardBefore;
      done["lastWords"] = result.carry.lastWords;
      done["segments"] = std::move(stored);
      const double ran = ranBefore + std::chrono::duration<double>(std::chrono::steady_clock::now() - runStarted).count();
      queue->saveProgress(job.id, json{{"recognition", done}, {"ranSeconds", ran}});
      withinDeadline();
      // A note deleted meanwhile (or its account) ends the job.
      if (!note(job.noteId)) throw ApiError("not-found", "The note was deleted");
      if (othersWait()) throw MakesWay{};
    }
    {
      std::lock_guard lock(costMutex);
      lastCost = cost;
    }
    result.stretches = {std::move(segments)};
    if (!result.language.empty()) heard.language = translation::primaryLanguage(result.language);
    heard.model = result.model;
    for (const auto& stretch : result.stretches)
      for (const auto& s : stretch) {
        const std::string t = respelled(s.text, vocabulary);
        if (extractive::words(t).empty()) continue;
        heard.segments.push_back(json{{"start", std::round(s.start * 100) / 100}, {"end", std::round(s.end * 100) / 100}, {"text", t}});
      }
    if (heard.language == "en") {
      std::vector<std::string> texts;
      for (const auto& s : heard.segments) texts.push_back(s["text"].get<std::string>());
      texts = recognition::apartWhereSaidApart(std::move(texts), recognition::englishWords(), vocabulary);
      for (std::size_t i = 0; i < texts.size(); ++i) heard.segments[i]["text"] = texts[i];
    }
    return heard;
  }

  // The segments from the first that holds a voice on: words the recogniser heard in the room's
  // noise before anyone spoke (the tap that starts a recording, a hum) are no speech.
  static json fromFirstVoice(const std::vector<std::int16_t>& pcm, const json& segments) {
    json out = json::array();
    for (const auto& s : segments)
      if (!out.empty() || diarization::holdsVoice(pcm, s.value("start", 0.0), s.value("end", 0.0))) out.push_back(s);
    return out;
  }

  static json diarize(const std::vector<std::int16_t>& pcm, const json& segments) {
    std::vector<diarization::TimedSpan> spans;
    for (const auto& s : segments) spans.push_back({s.value("start", 0.0), s.value("end", 0.0)});
    const auto speakers = diarization::clusterSpeakers(pcm, spans, 0, segmentVoices(pcm, spans));
    json out = json::array();
    for (std::size_t i = 0; i < segments.size(); ++i) {
      char id[32];
      std::snprintf(id, sizeof id, "SPEAKER_%02d", speakers[i]);
      out.push_back(json{{"speaker", id},
                         {"text", segments[i]["text"]},
                         {"start", segments[i]["start"]},
                         {"end", segments[i]["end"]}});
    }
    return out;
  }

  // The language the recording is transcribed in: the one asked for, else the note's
  // transcription language; "" (none, or "auto") lets the model hear which it is.
  static std::string transcriptionLanguage(const json& note, const json& jobOptions) {
    std::string tag = text(jobOptions, "language");
    if (tag.empty()) tag = text(note, "stt_language");
    const std::string lang = translation::primaryLanguage(tag);
    if (!recognition::whisperLanguage(lang))
      throw JobFailure("transcription_failed", "Transcription in \"" + tag + "\" is not supported by this server's speech model");
    return lang;
  }

  // The language text outputs are written in: the note's output language when the translator
  // has the pair, else the transcript's own.
  static std::string outputLanguage(const json& note, const std::string& source, const json& jobOptions = nullptr) {
    std::string want = translation::primaryLanguage(text(jobOptions, "language"));
    if (want.empty()) want = translation::primaryLanguage(text(note, "lang"));
    if (want.empty() || want == source || !translation::supported(source, want)) return source;
    return want;
  }

  // Whether the language an output is written in may differ between two readings of its note.
  static bool languageChanged(const Job& job, const Document& before, const Document& now) {
    if (job.kind == "TRANSCRIPT" || job.kind == "DIARIZATION") return false;
    auto transcriptLanguageOf = [](const Document& d) {
      return text(d.data.value("outputs", json::object()).value("TRANSCRIPT", json::object()).value("data", json::object()),
                  "language");
    };
    return text(before.data, "lang") != text(now.data, "lang") || transcriptLanguageOf(before) != transcriptLanguageOf(now);
  }

  static std::string inLanguage(const std::string& markdown, const std::string& from, const std::string& to) {
    if (from == to || markdown.empty()) return markdown;
    return translation::translateMarkdown(markdown, from, to);
  }

  // The error a note (or its output) shows its owner and whoever it is shared with: the failure's
  // message, or `plain` when that names the server's files, an account or a command; what it
  // named goes to the back end's log, with the detail only the log is given.
  static std::string shownError(const std::string& noteId, const std::string& message, const std::string& detail,
                                const char* plain) {
    const bool hidden = revealsServer(message);
    if (hidden || !detail.empty())
      std::cerr << "processor: note " << noteId << ": " << message << (detail.empty() ? "" : ": ") << detail << "\n";
    return hidden ? plain : message;
  }
  static std::string shownError(const std::string& noteId, const JobFailure& f) {
    return shownError(noteId, f.what(), f.detail,
                      f.errorType == "transcription_failed" ? "The recording could not be transcribed on the server"
                                                            : "The note could not be processed on the server");
  }

  void failNote(const std::string& noteId, const JobFailure& f, const std::string& transcriptState) {
    auto n = note(noteId);
    if (!n) return;
    const std::string error = shownError(noteId, f);
    json fields = json::object();
    fields["state"] = "ERROR";
    fields["error"] = error;
    fields["is_processing_error"] = true;
    fields["processing_error_type"] = f.errorType;
    if (!f.errorDetails.is_null()) fields["processing_error_details"] = f.errorDetails;
    envelope(fields, n->data, "outputs.TRANSCRIPT", transcriptState, nullptr, error);
    if (!hasEnvelope(n->data, "outputs.SUMMARY") ||
        n->data["outputs"]["SUMMARY"].value("state", "") != "COMPLETED")
      envelope(fields, n->data, "outputs.SUMMARY", "ERROR", nullptr, error);
    update(noteId, std::move(fields));
  }

  void processNote(const Job& job) {
    auto n = note(job.noteId);
    if (!n) return;  // deleted meanwhile
    const std::string state = text(n->data, "state");
    if (state == "ARCHIVED" || state == "COMPLETED") return;
    try {
      processNoteContent(job, *n);
    } catch (const JobFailure& f) {
      failNote(job.noteId, f, "ERROR");
      throw;
    } catch (const ApiError& e) {
      if (e.code() == "not-found") return;  // the note went away mid-job
      failNote(job.noteId, JobFailure("unknown", e.what()), "ERROR");
      throw;
    } catch (const std::exception& e) {
      failNote(job.noteId, JobFailure("transcription_failed", "Processing the note failed on the server", nullptr, e.what()), "ERROR");
      throw;
    }
  }

  void processNoteContent(const Job& job, const Document& n) {
    const json input = n.data.value("input", json::object());
    const std::string type = text(input, "type");
    json segments = json::array();
    json transcript;
    std::vector<std::int16_t> pcm;
    std::string language = "en";
    {
      json fields = json::object();
      envelope(fields, n.data, "outputs.TRANSCRIPT", "PROCESSING", nullptr);
      update(job.noteId, std::move(fields));
    }
    if (type == "text") {
      const std::string content = text(input, "content");
      if (extractive::words(content).empty()) throw JobFailure("no_readable_text_found", "The note has no text");
      segments.push_back(json{{"start", 0}, {"end", 0}, {"text", content}});
      transcript = json{{"language", language}, {"segments", segments}};
    } else if (type == "document") {
      const std::string content = documentText(n, job.options);
      if (extractive::words(content).empty()) throw JobFailure("no_readable_text_found", "The document has no text");
      segments.push_back(json{{"start", 0}, {"end", 0}, {"text", content}});
      transcript = json{{"language", language}, {"segments", segments}};
    } else if (type == "audio_recording" || type == "meeting_recording" || type == "youtube_video_link" || type == "podcast_episode" ||
               type == "video_link") {
      // A meeting recording's audio is its owner's upload too (the meeting bot stores it so).
      language = transcriptionLanguage(n.data, job.options);
      // A YouTube note has its audio uploaded by the app, or is heard from the video site; a
      // podcast episode's audio is one of the podcast directory's files.
      // Another site's video, or a direct media link, is heard from the video site's files too.
      Audio audio = noteAudio(n, job.options, job.lane == JobLane::shortRecording ? kShortRecordingDecodeSeconds : kMaxSeconds);
      const double seconds = double(audio.pcm.size()) / speech::kSampleRate;
      extendDeadlineForAudio(seconds);
      if (audio.pcm.empty()) throw JobFailure("file_empty", "The file holds no audio");
      if (seconds < kMinSeconds)
        throw JobFailure("audio_too_short", "The recording is too short to transcribe",
                         json{{"actual_duration", seconds}, {"min_duration", kMinSeconds}});
      if (seconds > kMaxSeconds)
        throw JobFailure("audio_too_long", "The recording is too long to transcribe",
                         json{{"actual_duration", seconds}, {"max_duration", kMaxSeconds}});
      Heard heard = recognise(job, audio.pcm, language);
      segments = fromFirstVoice(audio.pcm, heard.segments);
      withinDeadline();
      if (segments.empty()) throw JobFailure("no_speech_detected", "No speech was detected in the recording");
      language = heard.language.empty() ? "en" : heard.language;
      transcript = json{{"language", language},
                        {"segments", segments},
                        {"audio_url", audio.url},
                        {"audio_duration_seconds", std::round(seconds * 100) / 100},
                        {"stt_provider", "whisper"},
                        {"stt_model", heard.model.empty() ? modelName() : heard.model},
                        {"was_fallback", false}};
      pcm = std::move(audio.pcm);
    } else {
      throw JobFailure("file_access_denied", "This server cannot fetch media from links");
    }
    withinDeadline();
    // The transcript is stored first, so the note shows it while the rest is made.
    auto current = note(job.noteId);
    if (!current) return;
    {
      json fields = json::object();
      envelope(fields, current->data, "outputs.TRANSCRIPT", "COMPLETED", &transcript);
      update(job.noteId, std::move(fields));
    }
    json fields = json::object();
    if (!pcm.empty()) {
      json diarized{{"segments", diarize(pcm, segments)}, {"language", language}};
      envelope(fields, current->data, "outputs.DIARIZATION", "COMPLETED", &diarized);
    }
    std::vector<std::string> texts;
    for (const auto& s : segments) texts.push_back(text(s, "text"));
    auto sentences = extractive::rankSentences(
        texts, speakersOf(segments, fields.contains("outputs.DIARIZATION.data")
                                        ? json{{"data", fields["outputs.DIARIZATION.data"]}} : json()));
    const std::string outLang = outputLanguage(current->data, language);
    // A note that names no length of its own takes the user's default length.
    const std::string length =
        text(current->data, "summary_length").empty() ? defaultSummaryLength(docs(), job.uid) : text(current->data, "summary_length");
    // The title and the summary are the language model's where it writes them, else chosen from
    // the transcript.
    writers::NoteText noteText = noteTextOf(sentences, language, customVocabulary(job.uid), text(current->data, "title"));
    std::optional<std::string> writtenTitle;
    if (noteText.title.empty()) {
      writtenTitle = noteWriters(kJobRequestSeconds).title(noteText);
      fields["title"] = writtenTitle ? *writtenTitle : extractive::title(sentences, language);
      noteText.title = text(fields, "title");
    }
    // A user's default template lays out every new note's summary; a default that names a
    // template which no longer exists gives the ordinary summary.
    const writers::NoteWriters writer = noteWriters(kJobRequestSeconds);
    std::optional<std::string> written;
    std::string markdown;
    std::optional<std::string> appliedTemplate;
    if (auto spec = defaultSummaryTemplate(docs(), job.uid)) {
      std::vector<extractive::TemplateSection> sections;
      std::vector<writers::SectionSpec> specs;
      for (const auto& s : spec->sections) sections.push_back({s.key, s.title}), specs.push_back({s.key, s.title});
      written = writer.sections(noteText, specs, length);
      markdown = written ? *written : extractive::templateMarkdown(sentences, sections, length);
      appliedTemplate = spec->id;
    } else {
      written = writer.summary(noteText, length);
      markdown = written ? *written : extractive::summaryMarkdown(sentences, length);
    }
    json summary{{"language", outLang}, {"summary", inLanguage(markdown, language, outLang)}};
    madeBy(summary, written.has_value());
    if (appliedTemplate) summary["applied_template_id"] = *appliedTemplate;
    withinDeadline();
    envelope(fields, current->data, "outputs.SUMMARY", "COMPLETED", &summary);
    fields["summary_length"] = length;
    fields["state"] = "COMPLETED";
    fields["error"] = nullptr;
    fields["is_processing_error"] = false;
    if (current->data.contains("processing_error_type")) fields["processing_error_type"] = deleteField();
    if (current->data.contains("processing_error_details")) fields["processing_error_details"] = deleteField();
    const std::string title = fields.contains("title") ? text(fields, "title") : text(current->data, "title");
    update(job.noteId, std::move(fields));
    notifyReady(job, type, title);
  }

  // The owner's devices hear that the note is ready; a tap opens it.
  void notifyReady(const Job& job, const std::string& inputType, const std::string& title) {
    json data{{"noteId", job.noteId},
              {"destination", "tessivane://app/home/note/" + job.noteId},
              {"notification_type", "note_ready"},
              {"note_input_type", inputType}};
    try {
      server->sendPush(job.uid, json{{"title", title.empty() ? std::string("Untitled Note") : title},
                                     {"body", "Your note is ready. Tap to view."},
                                     {"data", std::move(data)}});
    } catch (const std::exception& e) {
      std::cerr << "processor: the note-ready message was not sent: " << e.what() << "\n";
    }
  }

  // ---- the writers of the text outputs ----

  // The longest one request of the language model may take. An output asked for on its own
  // (quiz, e-mail, …) is waited for by its user and gets 40 s; the title and the summary of a note
  // being processed get longer, within the job's own time: a 5-minute meeting's transcript takes
  // the default model 15 to 25 s to read on four cores before it writes a word, so a 40 s bound
  // cut every such summary short and the note got the extractive one.
  static constexpr double kOnRequestSeconds = 40, kJobRequestSeconds = 150;
  // The writers, each request within `seconds` and what is left of the job's time (none left: no
  // model, the extractive outputs).
  writers::NoteWriters noteWriters(double seconds = kOnRequestSeconds) const {
    const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count() - 5;
    if (!options.languageModel || left < 5) return writers::NoteWriters(nullptr);
    return writers::NoteWriters(options.languageModel, std::min(seconds, left));
  }

  // A list the model wrote short (its request ran out of time before the last items, or some
  // failed the checks) is filled up to `count` from the extractive list, leaving out what asks
  // after a `key` (an answer, a card's back) already there.
  static void fillUp(json& added, std::size_t count, const char* key, const std::function<json(const json&)>& extractiveList,
                     const json& existing) {
    if (added.size() >= count) return;
    json asked = existing.is_array() ? existing : json::array();
    for (const auto& a : added) asked.push_back(a);
    auto same = [&](const json& a, const json& b) {
      return a.is_object() && b.is_object() && a.value(key, "") == b.value(key, "") && !a.value(key, "").empty();
    };
    for (auto& item : extractiveList(asked)) {
      if (added.size() >= count) break;
      if (std::any_of(asked.begin(), asked.end(), [&](const json& a) { return same(a, item); })) continue;
      asked.push_back(item);
      added.push_back(std::move(item));
    }
  }

  // Who made a payload: the language model, or the extractive methods.
  void madeBy(json& payload, bool byModel) const {
    payload["llm_provider"] = byModel ? options.languageModel->provider() : "extractive";
    payload["llm_model"] = byModel ? options.languageModel->model() : "textrank";
  }

  // The note as the writers read it: its sentences with their speakers as the note shows them
  // (the name the user gave, else "Speaker N"), the user's vocabulary, its language and title.
  static writers::NoteText noteTextOf(const std::vector<extractive::Sentence>& sentences, const std::string& language,
                                      std::vector<std::string> vocabulary, const std::string& title) {
    writers::NoteText note;
    for (const auto& s : sentences) {
      std::string speaker = s.speakerName;
      if (speaker.empty() && s.speaker.rfind("SPEAKER_", 0) == 0 && s.speaker.size() > 8 &&
          std::all_of(s.speaker.begin() + 8, s.speaker.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        speaker = "Speaker " + std::to_string(std::stoi(s.speaker.substr(8)) + 1);
      if (!s.heading) note.lines.push_back({s.text, speaker, extractive::isPleasantry(s.text)});
    }
    note.vocabulary = std::move(vocabulary);
    note.language = language.empty() ? "en" : language;
    note.title = title;
    return note;
  }

  // ---- outputs ----

  // Who spoke each transcript segment, from the speaker output (its segments are the transcript's,
  // one for one, each with the diarizer's id and the name the user gave it): none when the note has
  // no speakers or they no longer line up with the transcript.
  static std::vector<extractive::SegmentSpeaker> speakersOf(const json& transcriptSegments, const json& diarization) {
    std::vector<extractive::SegmentSpeaker> out;
    if (!diarization.is_object() || !transcriptSegments.is_array()) return out;
    const json segs = diarization.value("data", json::object()).value("segments", json::array());
    if (!segs.is_array() || segs.size() != transcriptSegments.size()) return out;
    for (const auto& s : segs) out.push_back({text(s, "speaker"), text(s, "speakerName")});
    return out;
  }

  std::vector<extractive::Sentence> sentencesOf(const json& noteData) {
    std::vector<std::string> texts;
    const json outputs = noteData.value("outputs", json::object());
    const json segs = outputs.value("TRANSCRIPT", json::object()).value("data", json::object()).value("segments", json::array());
    if (segs.is_array())
      for (const auto& s : segs) texts.push_back(text(s, "text"));
    if (texts.empty() && text(noteData.value("input", json::object()), "type") == "text")
      texts.push_back(text(noteData["input"], "content"));
    auto sentences = extractive::rankSentences(texts, speakersOf(segs, outputs.value("DIARIZATION", json())));
    if (sentences.empty()) throw JobFailure("unknown", "The note has no transcript to work from");
    return sentences;
  }

  static std::string fieldPathFor(const Job& job) {
    if (job.kind == "TEMPLATES") return "outputs.TEMPLATES." + text(job.options, "templateId");
    return "outputs." + job.kind;
  }

  void produceOutput(const Job& job) {
    auto n = note(job.noteId);
    if (!n) return;
    const bool translation = job.options.contains("forceTranslate");
    const std::string path = fieldPathFor(job);
    try {
      if (translation) return translateInSlices(job);
      json data = makeOutput(job, *n);
      withinDeadline();
      auto current = note(job.noteId);
      // The note's language changed while the output was made (a newer choice, whose request
      // joined this job): it is made again in the language chosen last rather than written in
      // the one it replaced.
      for (int again = 0; current && again < 3 && languageChanged(job, *n, *current); ++again) {
        n = current;
        data = makeOutput(job, *n);
        withinDeadline();
        current = note(job.noteId);
      }
      if (!current) return;
      // A transcript heard anew keeps the translation the user asked for meanwhile (the app asks
      // for a translation and the note's new language together).
      if (job.kind == "TRANSCRIPT") {
        const json old = current->data.value("outputs", json::object()).value("TRANSCRIPT", json::object()).value("data", json::object());
        for (const char* k : {"translated_segments", "translated_language", "translation_progress"})
          if (old.is_object() && old.contains(k) && !data.contains(k)) data[k] = old[k];
      }
      json fields = json::object();
      envelope(fields, current->data, path, "COMPLETED", &data);
      if (job.kind == "SUMMARY" && !text(job.options, "summaryLength").empty())
        fields["summary_length"] = text(job.options, "summaryLength");
      update(job.noteId, std::move(fields));
    } catch (const std::exception& e) {
      auto current = note(job.noteId);
      if (current && !translation) {
        json fields = json::object();
        const auto* failure = dynamic_cast<const JobFailure*>(&e);
        envelope(fields, current->data, path, "ERROR", nullptr,
                 shownError(job.noteId, e.what(), failure ? failure->detail : std::string(), "The server could not make this output"));
        update(job.noteId, std::move(fields));
      }
      throw;
    }
  }

  static std::size_t countOption(const Job& job, std::size_t dflt) {
    const json c = job.options.value("count", json());
    return c.is_number_integer() && c.get<std::int64_t>() > 0 ? std::size_t(c.get<std::int64_t>()) : dflt;
  }

  json existingList(const Document& n, const std::string& key, const char* list) {
    return n.data.value("outputs", json::object()).value(key, json::object()).value("data", json::object())
        .value(list, json::array());
  }

  json makeOutput(const Job& job, const Document& n) {
    const std::string source = text(n.data.value("outputs", json::object()).value("TRANSCRIPT", json::object())
                                        .value("data", json::object()), "language");
    const std::string from = source.empty() ? "en" : translation::primaryLanguage(source);
    const bool more = job.options.value("more", false);
    if (job.kind == "TRANSCRIPT" || job.kind == "DIARIZATION") return retranscribe(job, n);
    auto sentences = sentencesOf(n.data);
    const std::string lang = outputLanguage(n.data, from, job.options);
    auto localise = [&](json& payload, std::initializer_list<const char*> keys) {
      for (const char* k : keys)
        if (payload.contains(k) && payload[k].is_string())
          payload[k] = inLanguage(payload[k].get<std::string>(), from, lang);
      payload["language"] = lang;
    };
    // The text outputs are the language model's where it writes them, else chosen from the transcript.
    writers::NoteText noteText = noteTextOf(sentences, from, customVocabulary(job.uid), text(n.data, "title"));
    if (noteText.title.empty()) noteText.title = extractive::title(sentences, from);
    const writers::NoteWriters writer = noteWriters();
    if (job.kind == "SUMMARY") {
      std::string length = text(job.options, "summaryLength");
      if (length.empty()) length = text(n.data, "summary_length");
      json p = json::object();
      std::optional<std::string> written;
      const json laid = job.options.value("templateSections", json());
      if (laid.is_array()) {
        std::vector<extractive::TemplateSection> sections;
        std::vector<writers::SectionSpec> specs;
        for (const auto& s : laid) sections.push_back({text(s, "key"), text(s, "title")}), specs.push_back({text(s, "key"), text(s, "title")});
        written = writer.sections(noteText, specs, length);
        p["summary"] = written ? *written : extractive::templateMarkdown(sentences, sections, length);
        p["applied_template_id"] = text(job.options, "templateId");
      } else {
        written = writer.summary(noteText, length);
        p["summary"] = written ? *written : extractive::summaryMarkdown(sentences, length);
      }
      madeBy(p, written.has_value());
      localise(p, {"summary"});
      return p;
    }
    if (job.kind == "TEMPLATES") {
      std::vector<std::string> keys;
      if (job.options.contains("enabledSectionKeys") && job.options["enabledSectionKeys"].is_array())
        for (const auto& k : job.options["enabledSectionKeys"])
          if (k.is_string()) keys.push_back(k.get<std::string>());
      std::vector<writers::SectionSpec> specs;
      for (const auto& key : keys) {
        std::string heading;
        for (char c : key) heading += (c == '_' || c == '-') ? ' ' : c;
        if (!heading.empty()) heading[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(heading[0])));
        specs.push_back({key, heading});
      }
      const auto written = writer.sections(noteText, specs, text(job.options, "length"));
      json p{{"summary", written ? *written : extractive::templateMarkdown(sentences, keys, text(job.options, "length"))},
             {"applied_template_id", text(job.options, "templateId")}};
      madeBy(p, written.has_value());
      localise(p, {"summary"});
      return p;
    }
    if (job.kind == "KEYNOTE") {
      const auto written = writer.keynotes(noteText);
      json p{{"content", written ? *written : extractive::keynotesMarkdown(sentences)}};
      madeBy(p, written.has_value());
      localise(p, {"content"});
      return p;
    }
    if (job.kind == "TODOLIST") {
      // The model's list, each task checked against the transcript, with the rules' tasks it left
      // out; the rules' list where the model fails or lists none that holds.
      const auto written = writer.todolist(noteText, extractive::taskCandidates(sentences));
      json p = written ? *written : extractive::todolistPayload(sentences);
      for (auto& item : p["todo_items"]) item["task"] = inLanguage(item["task"].get<std::string>(), from, lang);
      madeBy(p, written.has_value());
      p["language"] = lang;
      return p;
    }
    if (job.kind == "EMAIL") {
      std::vector<std::string> recipients;
      const json attendees = n.data.value("input", json::object()).value("attendees", json::array());
      if (attendees.is_array())
        for (const auto& a : attendees)
          if (!text(a, "email").empty() && !(a.is_object() && a.value("self", false))) recipients.push_back(text(a, "email"));
      const auto written = writer.email(noteText, recipients);
      json p = written ? *written : extractive::emailPayload(sentences, recipients, text(n.data, "title"));
      madeBy(p, written.has_value());
      localise(p, {"subject", "body"});
      return p;
    }
    if (job.kind == "QUIZ") {
      json existing = more ? existingList(n, "QUIZ", "quiz_questions") : json::array();
      const std::size_t count = countOption(job, 5);
      const auto written = writer.quizQuestions(noteText, count, existing);
      json added = written ? *written : extractive::quizQuestions(sentences, count, existing);
      if (written) fillUp(added, count, "correct_answer", [&](const json& asked) { return extractive::quizQuestions(sentences, count, asked); }, existing);
      if (added.empty()) throw JobFailure("unknown", "The transcript is too short for quiz questions");
      json all = existing.is_array() ? existing : json::array();
      for (auto& q : added) all.push_back(std::move(q));
      json p{{"quiz_questions", all}, {"language", from}};
      madeBy(p, written.has_value());
      return p;
    }
    if (job.kind == "FLASHCARDS") {
      json existing = more ? existingList(n, "FLASHCARDS", "flashcards") : json::array();
      const std::size_t count = countOption(job, 8);
      const auto written = writer.flashcards(noteText, count, existing);
      json added = written ? *written : extractive::flashcards(sentences, count, existing);
      if (written) fillUp(added, count, "back", [&](const json& asked) { return extractive::flashcards(sentences, count, asked); }, existing);
      if (added.empty()) throw JobFailure("unknown", "The transcript is too short for flashcards");
      json all = existing.is_array() ? existing : json::array();
      for (auto& c : added) all.push_back(std::move(c));
      json p{{"flashcards", all}, {"language", from}};
      madeBy(p, written.has_value());
      return p;
    }
    if (job.kind == "READ_ALOUD") return readAloud(job, n, lang);
    if (job.kind == "SUMMARY_PODCAST") return podcast(job, n, sentences, from);
    throw JobFailure("unknown", "Unknown output kind " + job.kind);
  }

  std::string storeAudio(const Job& job, const std::string& name, const synthesis::Pcm& pcm) {
    const std::string path = user_storage::userObjectPath(user_storage::kGeneratedAudio, job.uid,
                                                          job.noteId + "/" + name + "_" + std::to_string(nowMillis()) + ".mp3");
    server->objects().put(options.bucket, path, synthesis::encodeMp3(pcm), "audio/mpeg", json::object());
    return server->objects().downloadUrl(options.bucket, path);
  }

  // A voice the caller names is used only when it is a plain voice name (letters, digits, "-",
  // "_" and "+"), never a path into the synthesiser's files.
  static std::string voiceFor(const std::string& lang, const std::string& requested) {
    const bool plain = !requested.empty() && requested.size() <= 40 &&
                       std::all_of(requested.begin(), requested.end(), [](unsigned char c) {
                         return std::isalnum(c) || c == '-' || c == '_' || c == '+';
                       });
    if (plain) return requested;
    return lang == "en" ? "en-us+klatt2" : lang;
  }

  json readAloud(const Job& job, const Document& n, const std::string& lang) {
    const json summary = n.data.value("outputs", json::object()).value("SUMMARY", json::object()).value("data", json::object());
    const std::string md = text(summary, "summary");
    if (md.empty()) throw JobFailure("unknown", "The note has no summary to read aloud");
    std::string summaryLang = translation::primaryLanguage(text(summary, "language"));
    if (summaryLang.empty()) summaryLang = lang;
    const std::string voice = voiceFor(summaryLang, text(job.options, "voiceId"));
    auto pcm = synthesis::speak(stripMarkdown(md), voice);
    const std::string url = storeAudio(job, "read_aloud", pcm);
    return json{{"audio_url", url},
                {"duration_seconds", std::round(pcm.seconds() * 100) / 100},
                {"source_output_type", "SUMMARY"},
                {"language", summaryLang},
                {"voice", voice},
                {"model", "espeak-ng"}};
  }

  json podcast(const Job& job, const Document& n, const std::vector<extractive::Sentence>& sentences,
               const std::string& lang) {
    // Two voices: a host (Yarv) who leads and a guest who brings the points of the conversation.
    const std::string title = text(n.data, "title").empty() ? extractive::title(sentences) : text(n.data, "title");
    std::vector<std::pair<int, std::string>> lines;
    lines.push_back({0, "Welcome to your summary podcast. Today's note is: " + title + "."});
    lines.push_back({1, "Thanks. Here is what stood out."});
    auto points = extractive::topSentences(sentences, std::min<std::size_t>(6, sentences.size()));
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (i > 0 && i % 2 == 0) lines.push_back({0, i + 1 < points.size() ? "Interesting. What else?" : "And finally?"});
      lines.push_back({1, points[i].text});
    }
    auto tasks = extractive::actionItems(sentences);
    if (!tasks.empty()) lines.push_back({0, "Anything to act on? " + tasks.front().task + "."});
    lines.push_back({0, "That's the summary. Thanks for listening."});
    synthesis::Pcm all;
    std::string script;
    for (const auto& [who, line] : lines) {
      auto pcm = who == 0 ? synthesis::speak(line, "en-us+klatt2", 165, 40) : synthesis::speak(line, "en-us+klatt4", 160, 75);
      all.sampleRate = pcm.sampleRate;
      synthesis::append(all, pcm, 0.4);
      // One turn per paragraph, the first voice labelled "Yarv" (the app lays the two voices out
      // by that label).
      if (!script.empty()) script += "\n\n";
      script += std::string(who == 0 ? "Yarv: " : "Guest: ") + line;
    }
    const std::string url = storeAudio(job, "summary_podcast", all);
    return json{{"audio_url", url},
                {"duration_seconds", std::round(all.seconds() * 100) / 100},
                {"script", script},
                {"language", lang}};
  }

  // A new transcript in the asked language (updateTranscriptionLanguage), or new speakers.
  json retranscribe(const Job& job, const Document& n) {
    const json transcript =
        n.data.value("outputs", json::object()).value("TRANSCRIPT", json::object()).value("data", json::object());
    if (job.kind == "DIARIZATION") {
      Audio audio = loadAudio(n, job.options);
      extendDeadlineForAudio(double(audio.pcm.size()) / speech::kSampleRate);
      const json segments = transcript.value("segments", json::array());
      if (!segments.is_array() || segments.empty()) throw JobFailure("unknown", "The note has no transcript");
      const std::string language = text(transcript, "language").empty() ? "en" : text(transcript, "language");
      return json{{"segments", diarize(audio.pcm, segments)}, {"language", language}};
    }
    const std::string asked = transcriptionLanguage(n.data, job.options);
    Audio audio = noteAudio(n, job.options);
    extendDeadlineForAudio(double(audio.pcm.size()) / speech::kSampleRate);
    Heard heard = recognise(job, audio.pcm, asked);
    const json segments = fromFirstVoice(audio.pcm, heard.segments);
    if (segments.empty()) throw JobFailure("no_speech_detected", "No speech was detected in the recording");
    const std::string language = heard.language.empty() ? "en" : heard.language;
    return json{{"language", language},
                {"segments", segments},
                {"audio_url", audio.url},
                {"audio_duration_seconds", std::round(double(audio.pcm.size()) / speech::kSampleRate * 100) / 100},
                {"stt_provider", "whisper"},
                {"stt_model", heard.model.empty() ? modelName() : heard.model},
                {"was_fallback", false}};
  }

  // A translation queued as a job (by an earlier version): done in slices as any other.
  void translateInSlices(const Job& job) {
    if (!translations) throw ApiError("unavailable", "The processor is not running");
    translations->submit(TranslationTask{job.noteId, job.uid, job.kind, text(job.options, "language"), guest(job.uid)});
  }
};

thread_local std::chrono::steady_clock::time_point NoteJobProcessor::Impl::deadline{};
thread_local double NoteJobProcessor::Impl::ranBefore = 0;
thread_local std::chrono::steady_clock::time_point NoteJobProcessor::Impl::runStarted{};

NoteJobProcessor::NoteJobProcessor(NoteJobProcessorOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

NoteJobProcessor::~NoteJobProcessor() {
  stop();
  if (impl_->modelCheck.joinable()) impl_->modelCheck.join();
}

void NoteJobProcessor::start(Server& server, const std::filesystem::path& dataDir) {
  impl_->server = &server;
  // The video site and the podcast directory are the server's files.
  impl_->videoSiteDir = server.dataDir() / "video_site";
  impl_->podcastsDir = server.dataDir() / "podcasts";
  std::filesystem::create_directories(dataDir);
  // Settled before any request can queue work of its own.
  auto queue = std::make_unique<JobQueue>(dataDir / "jobs.sqlite3");
  impl_->endAbandonedJobs(*queue);
  impl_->settleHeldJobs(*queue);
  impl_->requeueStrandedNotes(*queue);
  impl_->queue = std::move(queue);
  impl_->stopping = false;
  impl_->translations = std::make_shared<TranslationJobs>(
      TranslationJobs::Notes{[impl = impl_.get()](const std::string& noteId) -> std::optional<json> {
                               auto n = impl->note(noteId);
                               if (!n) return std::nullopt;
                               return n->data;
                             },
                             [impl = impl_.get()](const std::string& noteId, json fields) { impl->update(noteId, std::move(fields)); }},
      dataDir / "translations.sqlite3");
  impl_->translations->start();
  server.onUserDeleted([translations = std::weak_ptr<TranslationJobs>(impl_->translations)](const std::string& uid) {
    if (auto t = translations.lock()) t->forgetUser(uid);
  });
  {
    std::lock_guard lock(impl_->forgetting->mutex);
    impl_->forgetting->queue = impl_->queue.get();
  }
  server.onUserDeleted([forgetting = impl_->forgetting](const std::string& uid) {
    std::lock_guard lock(forgetting->mutex);
    if (forgetting->queue) forgetting->queue->forgetUser(uid);
  });
  server.objects().setUploadListener([this](const StoredObject& o) { objectStored(o); });
  for (int i = 0; i < std::max(1, impl_->options.workers); ++i) impl_->workers.emplace_back([this] { impl_->workerLoop(); });
  // One more worker for the notes without audio alone, so that a text note never waits behind
  // recordings, and one for the short recordings, which never wait behind long ones.
  impl_->workers.emplace_back([this] { impl_->workerLoop(JobLane::brief); });
  impl_->workers.emplace_back([this] { impl_->workerLoop(JobLane::shortRecording); });
}

void NoteJobProcessor::stop() {
  {
    std::lock_guard lock(impl_->forgetting->mutex);
    impl_->forgetting->queue = nullptr;
  }
  if (impl_->workers.empty()) return;
  if (impl_->server) impl_->server->objects().setUploadListener({});
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  for (auto& t : impl_->workers) t.join();
  impl_->workers.clear();
  if (impl_->translations) impl_->translations->stop();
  impl_->translations.reset();
  // Whoever still waits is told: the job stays queued for the next start.
  decltype(impl_->waiters) left;
  {
    std::lock_guard lock(impl_->mutex);
    left.swap(impl_->waiters);
  }
  const auto stopped = std::make_exception_ptr(ApiError("unavailable", "The processor stopped"));
  for (auto& [id, done] : left)
    for (auto& d : done) d(stopped);
}

void NoteJobProcessor::noteReady(const Caller& owner, const std::string& noteId) {
  impl_->enqueue(noteId, owner.uid, kNoteJob, json::object());
}

void NoteJobProcessor::noteReadyWith(const Caller& owner, const std::string& noteId,
                                     const std::function<void()>& markProcessing) {
  impl_->enqueueWith(noteId, owner.uid, kNoteJob, json::object(), markProcessing);
}

void NoteJobProcessor::outputRequestedWith(const Caller& owner, const OutputRequest& request,
                                           const std::function<void()>& markProcessing) {
  json opts = request.options.is_object() ? request.options : json::object();
  impl_->enqueueWith(request.noteId, owner.uid, request.outputKey, opts, markProcessing);
}

void NoteJobProcessor::outputRequested(const Caller& owner, const OutputRequest& request) {
  json opts = request.options.is_object() ? request.options : json::object();
  impl_->enqueue(request.noteId, owner.uid, request.outputKey, opts);
}

bool NoteJobProcessor::transcribes(const std::string& language) const {
  return recognition::whisperLanguage(translation::primaryLanguage(language));
}

std::string NoteJobProcessor::modelProblem(double seconds) const {
  try {
    auto budget = impl_->recogniserBudget();
    return recognition::checkModelInProcess(budget, seconds);
  } catch (const std::exception& e) {
    return e.what();
  }
}

void NoteJobProcessor::checkModel(std::function<void(const std::string&)> report) {
  // A model that is not there is told at once; one that cannot be loaded once a recogniser has
  // tried, which takes a moment, so the back end starts meanwhile.
  try {
    impl_->recogniserBudget();
  } catch (const std::exception& e) {
    report(e.what());
    return;
  }
  if (impl_->modelCheck.joinable()) impl_->modelCheck.join();
  impl_->modelCheck = std::thread([this, report = std::move(report)] {
    if (auto problem = modelProblem(); !problem.empty()) report(problem);
  });
}

std::string NoteJobProcessor::modelChoice() const { return impl_->modelChoice(); }

RecognitionCost NoteJobProcessor::lastRecognitionCost() const {
  std::lock_guard lock(impl_->costMutex);
  return impl_->lastCost;
}

std::string NoteJobProcessor::modelAdvice(const std::string& program, const std::string& choice, const std::string& problem) {
  const bool folder = choice.find('/') != std::string::npos && std::filesystem::exists(choice);
  std::string out = program + ": recordings cannot be transcribed (their notes will end in error): " + problem + "\n";
  if (!folder && problem.find("hf download") == std::string::npos)
    out += program + ": fetch it again with `hf download " + choice + "` (scripts/setup fetches the default),\n";
  out += program + ": or name another with --whisper-model NAME|DIR or " + speech::kWhisperModelVariable + "\n";
  return out;
}

bool NoteJobProcessor::translates(const std::string& from, const std::string& to) const {
  const std::string source = translation::primaryLanguage(from);
  return translation::supported(source.empty() ? "en" : source, translation::primaryLanguage(to));
}

// A translation: the pair is checked here, before anything is written; the output is marked
// "PROCESSING" and the work queued for the translations' workers, which store it slice by slice;
// `done` is called then, at once.
void NoteJobProcessor::outputAwaited(const Caller& owner, const OutputRequest& request,
                                     std::function<void(std::exception_ptr)> done) {
  json opts = request.options.is_object() ? request.options : json::object();
  auto n = impl_->note(request.noteId);
  if (!n) throw ApiError("not-found", "Note not found");
  const json data = n->data.value("outputs", json::object()).value(request.outputKey, json::object())
                        .value("data", json::object());
  std::string from = translation::primaryLanguage(text(data, "language"));
  if (from.empty()) from = "en";
  if (!translates(from, text(opts, "language")))
    throw ApiError("unimplemented", "Translation from " + from + " to " + text(opts, "language") + " is not supported");
  if (!impl_->translations) throw ApiError("unavailable", "The processor is not running");
  impl_->translations->submit(
      TranslationTask{request.noteId, owner.uid, request.outputKey, text(opts, "language"), impl_->guest(owner.uid)});
  done(nullptr);
}

void NoteJobProcessor::translationWithdrawn(const std::string& noteId, const std::string& outputKey) {
  if (impl_->translations) impl_->translations->withdraw(noteId, outputKey);
}

void NoteJobProcessor::objectStored(const StoredObject& object) {
  // "<folder>/<uid>/<noteId>/<name>"
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= object.path.size()) {
    auto slash = object.path.find('/', at);
    if (slash == std::string::npos) slash = object.path.size();
    parts.push_back(object.path.substr(at, slash - at));
    at = slash + 1;
  }
  if (parts.size() != 4 || std::find(kUploadFolders.begin(), kUploadFolders.end(), parts[0]) == kUploadFolders.end())
    return;
  const std::string& uid = parts[1];
  const std::string& noteId = parts[2];
  try {
    auto n = impl_->note(noteId);
    if (!n || text(n->data, "user_id") != uid) return;
    const std::string state = text(n->data, "state");
    const std::string type = text(n->data.value("input", json::object()), "type");
    // A note already processing may still wait for its file (its state was set before the upload ended).
    if ((state != "UPLOADING" && state != "ERROR" && state != "PROCESSING") ||
        (type != "audio_recording" && type != "document" && type != "youtube_video_link"))
      return;
    impl_->enqueueWith(noteId, uid, kNoteJob, json{{"bucket", object.bucket}}, [&] {
      // The app plays and downloads the file from the address it is given.
      impl_->update(noteId, json{{"input.external_path", impl_->server->objects().downloadUrl(object.bucket, object.path)},
                                 {"state", "PROCESSING"},
                                 {"error", nullptr},
                                 {"is_processing_error", false},
                                 {"processing_error_type", deleteField()},
                                 {"processing_error_details", deleteField()}});
    });
  } catch (const std::exception& e) {
    std::cerr << "processor: upload of note " << noteId << ": " << e.what() << "\n";
  }
}

bool NoteJobProcessor::waitIdle(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (impl_->queue && impl_->queue->pending() == 0 && impl_->running == 0 &&
        (!impl_->translations || impl_->translations->idle()))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace tess::backend
