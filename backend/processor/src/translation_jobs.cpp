#include "translation_jobs.hpp"

#include "sqlite.hpp"
#include "translation.hpp"

#include "tess/backend/document_db.hpp"
#include "tess/backend/translator/neural_translator.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <tuple>

namespace tess::backend {

using nlohmann::json;

namespace {

constexpr const char* kProgress = "translation_progress";

std::string textOf(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json outputData(const json& note, const std::string& key) {
  if (!note.is_object()) return json::object();
  const json outputs = note.value("outputs", json::object());
  const json output = outputs.is_object() ? outputs.value(key, json::object()) : json::object();
  const json data = output.is_object() ? output.value("data", json::object()) : json::object();
  return data.is_object() ? data : json::object();
}

// Whether the output's data shows this translation still wanted and not yet whole.
bool stillWanted(const json& data, const std::string& language) {
  const json progress = data.value(kProgress, json());
  return textOf(progress, "language") == language && textOf(progress, "state") == "PROCESSING";
}

// A text cut into pieces of at most `limit` characters between its sentences (a sentence longer
// than that between its words).
std::vector<std::string> piecesOf(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return {text};
  std::vector<std::string> parts;
  for (const auto& sentence : translator::sentencesOf(text)) {
    if (sentence.size() <= limit) {
      parts.push_back(sentence);
      continue;
    }
    std::string run;
    for (std::size_t at = 0; at < sentence.size();) {
      std::size_t space = sentence.find(' ', at);
      if (space == std::string::npos) space = sentence.size();
      const std::string word = sentence.substr(at, space - at);
      if (!run.empty() && run.size() + 1 + word.size() > limit) parts.push_back(std::move(run)), run.clear();
      if (!word.empty()) run += (run.empty() ? "" : " ") + word;
      at = space + 1;
    }
    if (!run.empty()) parts.push_back(std::move(run));
  }
  std::vector<std::string> out;
  for (auto& p : parts) {
    if (!out.empty() && out.back().size() + 1 + p.size() <= limit) out.back() += " " + p;
    else out.push_back(std::move(p));
  }
  if (out.empty()) out.push_back(text);
  return out;
}

// The group whose turns a user's slices take: each signed-in user is one, the guests one together.
std::string groupOf(const TranslationTask& task) { return task.guest ? std::string() : "u:" + task.uid; }

}  // namespace

struct TranslationJobs::Job {
  TranslationTask task;
  std::string group;
  std::int64_t order = 0;
  int attempts = 0;     // the runs of the back end that ended with it unfinished
  bool resume = false;  // goes on from the slices stored before a restart
  std::atomic<bool> cancelled{false};
  bool running = false;
  std::uint64_t served = 0;  // the turn its last slice began at (0: none yet)
  // Known once its first slice begins (on the worker): the segments, and what is left of them in
  // pieces (the segment each is of, its text, whether it ends the segment).
  struct Piece {
    std::size_t segment = 0;
    std::string text;
    bool ends = true;
  };
  bool prepared = false;
  json segments = json::array();
  std::string from;
  std::vector<Piece> pieces;
  std::size_t next = 0;       // the first piece not yet translated
  json translated = json::array();
  bool open = false;          // the last translated segment still has pieces to come
  bool oneSlice = false;      // short enough for a single slice
  std::size_t characters = 0;  // of the text it translates
  bool wrote = false;
  double spent = 0;  // seconds of translator time so far
};

TranslationJobs::TranslationJobs(Notes notes, const std::filesystem::path& file, TranslationJobsOptions options)
    : notes_(std::move(notes)), options_(options), db_(std::make_unique<Database>(file.string())) {
  db_->exec(
      "CREATE TABLE IF NOT EXISTS translations(note_id TEXT NOT NULL, kind TEXT NOT NULL, uid TEXT NOT NULL,"
      " language TEXT NOT NULL, guest INTEGER NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, created INTEGER NOT NULL,"
      " PRIMARY KEY(note_id, kind))");
}

TranslationJobs::~TranslationJobs() { stop(); }

void TranslationJobs::start() {
  std::lock_guard lock(mutex_);
  if (!stopping_) return;
  jobs_.clear();
  std::vector<std::shared_ptr<Job>> left;
  {
    auto st = db_->prepare("SELECT note_id, kind, uid, language, guest, attempts FROM translations ORDER BY created, rowid");
    while (st.step()) {
      auto job = std::make_shared<Job>();
      job->task = TranslationTask{st.text(0), st.text(2), st.text(1), st.text(3), st.integer(4) != 0};
      job->attempts = int(st.integer(5)) + 1;
      left.push_back(job);
    }
  }
  for (auto& job : left) {
    job->group = groupOf(job->task);
    job->order = ++queued_;
    job->resume = true;
    if (job->attempts >= 2) {
      // It was unfinished at each of the last two ends of the back end: it is not tried again.
      try {
        const auto note = notes_.read(job->task.noteId);
        const json data = note ? outputData(*note, job->task.outputKey) : json::object();
        job->wrote = textOf(data, "translated_language") == job->task.language;
        if (note && stillWanted(data, job->task.language)) fail(*job);
      } catch (const std::exception& e) {
        std::cerr << "translations: " << e.what() << "\n";
      }
      unpersist(*job);
      continue;
    }
    auto st = db_->prepare("UPDATE translations SET attempts = ?3 WHERE note_id = ?1 AND kind = ?2");
    st.bind(1, job->task.noteId).bind(2, job->task.outputKey).bind(3, std::int64_t(job->attempts));
    st.run();
    jobs_.push_back(job);
  }
  stopping_ = false;
  for (int i = 0; i < std::max(1, options_.workers); ++i) workers_.emplace_back([this] { workerLoop(); });
}

void TranslationJobs::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
  workers_.clear();
  std::lock_guard lock(mutex_);
  // Still in the file: they go on at the next start.
  jobs_.clear();
}

void TranslationJobs::submit(const TranslationTask& task) {
  {
    std::lock_guard lock(mutex_);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if ((*it)->task.noteId == task.noteId && (*it)->task.outputKey == task.outputKey) {
        (*it)->cancelled = true;
        it = jobs_.erase(it);
      } else {
        ++it;
      }
    }
    auto job = std::make_shared<Job>();
    job->task = task;
    job->group = groupOf(task);
    job->order = ++queued_;
    notes_.write(task.noteId, json{{"outputs." + task.outputKey + ".data." + kProgress,
                                    json{{"language", task.language}, {"state", "PROCESSING"}}},
                                   {"outputs." + task.outputKey + ".updated_at", serverTimestamp()}});
    persist(*job);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void TranslationJobs::withdraw(const std::string& noteId, const std::string& outputKey) {
  std::lock_guard lock(mutex_);
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if ((*it)->task.noteId == noteId && (*it)->task.outputKey == outputKey) {
      (*it)->cancelled = true;
      unpersist(**it);
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
}

void TranslationJobs::forgetUser(const std::string& uid) {
  std::lock_guard lock(mutex_);
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if ((*it)->task.uid == uid) {
      (*it)->cancelled = true;
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
  auto st = db_->prepare("DELETE FROM translations WHERE uid = ?1");
  st.bind(1, uid);
  st.run();
}

bool TranslationJobs::idle() {
  std::lock_guard lock(mutex_);
  return jobs_.empty();
}

void TranslationJobs::persist(const Job& job) {
  auto st = db_->prepare(
      "INSERT OR REPLACE INTO translations(note_id, kind, uid, language, guest, attempts, created)"
      " VALUES(?1, ?2, ?3, ?4, ?5, 0, ?6)");
  st.bind(1, job.task.noteId).bind(2, job.task.outputKey).bind(3, job.task.uid).bind(4, job.task.language);
  st.bind(5, std::int64_t{job.task.guest}).bind(6, std::int64_t(job.order));
  st.run();
}

void TranslationJobs::unpersist(const Job& job) {
  auto st = db_->prepare("DELETE FROM translations WHERE note_id = ?1 AND kind = ?2 AND language = ?3");
  st.bind(1, job.task.noteId).bind(2, job.task.outputKey).bind(3, job.task.language);
  st.run();
}

void TranslationJobs::endJob(const std::shared_ptr<Job>& job) {
  jobs_.erase(std::remove(jobs_.begin(), jobs_.end(), job), jobs_.end());
  unpersist(*job);
}

std::shared_ptr<TranslationJobs::Job> TranslationJobs::claim() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return nullptr;
    std::shared_ptr<Job> best;
    // By turns: the group whose last slice began longest ago (whatever it still has running),
    // then its translation whose last slice did (a new one first), then the oldest.
    auto rank = [&](const Job& j) {
      const auto g = groupServed_.find(j.group);
      return std::tuple(g == groupServed_.end() ? 0 : g->second, j.served, j.order);
    };
    for (const auto& j : jobs_)
      if (!j->running && (!best || rank(*j) < rank(*best))) best = j;
    if (best) {
      best->running = true;
      best->served = groupServed_[best->group] = ++turns_;
      return best;
    }
    wake_.wait(lock);
  }
}

void TranslationJobs::workerLoop() {
  for (;;) {
    std::shared_ptr<Job> job = claim();
    if (!job) return;
    try {
      runSlice(*job);
    } catch (const translation::TranslationCancelled&) {
      // Replaced, withdrawn or stopped: whoever ended it has settled it.
    } catch (const std::exception& e) {
      std::cerr << "translations: note " << job->task.noteId << ": " << e.what() << "\n";
      std::lock_guard lock(mutex_);
      if (!job->cancelled && !stopping_) {
        try {
          fail(*job);
        } catch (const std::exception& f) {
          std::cerr << "translations: " << f.what() << "\n";
        }
        endJob(job);
      }
    }
    {
      std::lock_guard lock(mutex_);
      job->running = false;
    }
    wake_.notify_all();
  }
}

// Reads what the translation works from; false when it is no longer wanted (the note is gone, or
// its output no longer asks for this translation).
bool TranslationJobs::prepare(Job& job) {
  const auto note = notes_.read(job.task.noteId);
  if (!note) return false;
  const json data = outputData(*note, job.task.outputKey);
  if (!stillWanted(data, job.task.language)) return false;
  job.segments = data.value("segments", json::array());
  if (!job.segments.is_array() || job.segments.empty()) throw translation::TranslationError("There is nothing to translate");
  job.from = translation::primaryLanguage(textOf(data, "language"));
  if (job.from.empty()) job.from = "en";
  const json before = data.value("translated_segments", json());
  if (job.resume && textOf(data, "translated_language") == job.task.language && before.is_array() &&
      before.size() <= job.segments.size()) {
    // The last segment stored may have been stored in part: it is done again.
    job.translated = before;
    if (!job.translated.empty()) job.translated.erase(job.translated.size() - 1);
    job.wrote = !before.empty();
  }
  // A translation that fits in one slice is one slice; a longer one begins with a small one.
  std::size_t total = 0;
  for (std::size_t i = job.translated.size(); i < job.segments.size(); ++i) total += textOf(job.segments[i], "text").size();
  job.characters = total;
  job.oneSlice = total <= options_.sliceCharacters && job.segments.size() - job.translated.size() <= options_.sliceSegments;
  for (std::size_t i = job.translated.size(); i < job.segments.size(); ++i) {
    const auto parts = piecesOf(textOf(job.segments[i], "text"), job.pieces.empty() && !job.oneSlice
                                                                     ? options_.firstSliceCharacters
                                                                     : options_.sliceCharacters);
    // (Only the first piece of all is cut to the first slice's size.)
    std::vector<std::string> rest;
    if (job.pieces.empty() && parts.size() > 1) {
      std::string tail;
      for (std::size_t k = 1; k < parts.size(); ++k) tail += (tail.empty() ? "" : " ") + parts[k];
      rest = piecesOf(tail, options_.sliceCharacters);
      rest.insert(rest.begin(), parts.front());
    } else {
      rest = parts;
    }
    for (std::size_t k = 0; k < rest.size(); ++k) job.pieces.push_back({i, rest[k], k + 1 == rest.size()});
  }
  job.prepared = true;
  return true;
}

void TranslationJobs::runSlice(Job& job) {
  auto self = [&]() -> std::shared_ptr<Job> {
    for (const auto& j : jobs_)
      if (j.get() == &job) return j;
    return nullptr;
  };
  if (!job.prepared && !prepare(job)) {
    std::lock_guard lock(mutex_);
    if (auto j = self()) endJob(j);
    return;
  }
  const bool first = job.next == 0 && !job.oneSlice;
  const std::size_t segmentLimit = std::max<std::size_t>(1, first ? options_.firstSliceSegments : options_.sliceSegments);
  const std::size_t characterLimit = first ? options_.firstSliceCharacters : options_.sliceCharacters;
  std::vector<std::string> texts;
  std::size_t characters = 0, end = job.next;
  for (; end < job.pieces.size() && texts.size() < segmentLimit; ++end) {
    const std::string& t = job.pieces[end].text;
    if (!texts.empty() && characters + t.size() > characterLimit) break;
    characters += t.size();
    texts.push_back(t);
  }
  const auto began = std::chrono::steady_clock::now();
  const auto out = translation::translateTranscript(texts, job.from, translation::primaryLanguage(job.task.language),
                                                    [&] { return job.cancelled.load() || stopping_; });
  job.spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  if (job.spent > options_.secondsPerJob + options_.secondsPerCharacter * double(job.characters))
    throw translation::TranslationError("The translation took longer than it may take");

  std::lock_guard lock(mutex_);
  if (job.cancelled) return;
  const auto note = notes_.read(job.task.noteId);
  if (!note || !stillWanted(outputData(*note, job.task.outputKey), job.task.language)) {
    if (auto j = self()) endJob(j);
    return;
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto& piece = job.pieces[job.next + i];
    if (job.open && !job.translated.empty()) {
      json& last = job.translated.back();
      const std::string sofar = textOf(last, "text");
      last["text"] = sofar.empty() ? out[i] : out[i].empty() ? sofar : sofar + " " + out[i];
    } else {
      json segment = job.segments[piece.segment];
      segment["text"] = out[i];
      job.translated.push_back(std::move(segment));
    }
    job.open = !piece.ends;
  }
  job.next = end;
  const bool whole = job.next >= job.pieces.size();
  const std::string at = "outputs." + job.task.outputKey;
  json fields{{at + ".data.translated_segments", job.translated},
              {at + ".data.translated_language", job.task.language},
              {at + ".updated_at", serverTimestamp()}};
  if (whole) fields[at + ".data." + kProgress] = deleteField();
  notes_.write(job.task.noteId, std::move(fields));
  job.wrote = true;
  if (whole)
    if (auto j = self()) endJob(j);
}

// The translation ends in error: the part of it stored goes (it is not the whole), and the output
// says it failed. Called with the lock held.
void TranslationJobs::fail(Job& job) {
  const std::string at = "outputs." + job.task.outputKey;
  json fields{{at + ".data." + kProgress, json{{"language", job.task.language}, {"state", "ERROR"}}},
              {at + ".updated_at", serverTimestamp()}};
  if (job.wrote) {
    fields[at + ".data.translated_segments"] = deleteField();
    fields[at + ".data.translated_language"] = deleteField();
  }
  notes_.write(job.task.noteId, std::move(fields));
}

}  // namespace tess::backend
