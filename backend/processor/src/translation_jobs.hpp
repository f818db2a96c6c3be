#pragma once
// Translations of notes' transcripts and speaker segments, done in slices on workers of their own.
//
// A request is answered at once: the output's data gets "translation_progress" {"language",
// "state": "PROCESSING"} and each slice, as it ends, is stored as the translated part so far
// ("translated_segments" holds the segments translated until then, in order; "translated_language"
// the language asked). The last slice removes "translation_progress"; a failure leaves it with
// "state": "ERROR" and removes the partial translation. Workers take slices, not whole
// translations, by turns: the group whose last slice began longest ago (each signed-in user is a
// group, the guest accounts together are one), and within it the translation whose last slice
// did (a new one first); so a one-line translation waits for little more than the slices already
// running, whoever asked for the long ones (guest accounts, which anyone can make by the hundred,
// share one group's turns). A new request for an output
// replaces the one running (its translator is ended at once), and so does withdrawing it or
// deleting the account. The translations waiting are kept in a SQLite file of their own and go on
// from their last slice after a restart; one whose runs ended that way twice ends in error.
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tess::backend {

class Database;

struct TranslationTask {
  std::string noteId;
  std::string uid;
  std::string outputKey;  // "TRANSCRIPT" or "DIARIZATION"
  std::string language;   // as asked ("fr", "pt_BR")
  bool guest = false;
};

struct TranslationJobsOptions {
  int workers = 2;
  // The first slice is small, so that the start of the translation shows soon; the others are
  // bounded by segments and by characters (about 15 s of the neural translator's time each). A
  // segment longer than a slice (a typed note is one) is cut between its sentences, and its
  // translation grows slice by slice.
  std::size_t firstSliceSegments = 4;
  std::size_t firstSliceCharacters = 400;
  std::size_t sliceSegments = 24;
  std::size_t sliceCharacters = 1200;
  // The translator time one translation may take: a fixed part and a part per character of its
  // text (about four times the neural translator's pace on two threads).
  double secondsPerJob = 300;
  double secondsPerCharacter = 0.05;
};

class TranslationJobs {
 public:
  // How the jobs reach the notes: a note's data (none when it is gone), and a write of fields
  // (dotted paths, as DocumentDb updates take them) into it.
  struct Notes {
    std::function<std::optional<nlohmann::json>(const std::string& noteId)> read;
    std::function<void(const std::string& noteId, nlohmann::json fields)> write;
  };

  TranslationJobs(Notes notes, const std::filesystem::path& file, TranslationJobsOptions options = {});
  ~TranslationJobs();

  // Resumes the translations the last run left, then starts the workers.
  void start();
  // Ends the running translators and joins the workers; what waits goes on at the next start.
  void stop();

  // Marks the output's translation "PROCESSING" and queues it, in place of any translation of the
  // output still running (whose translator is ended).
  void submit(const TranslationTask& task);
  // The output's translation is no longer wanted (the user went back to the original): it ends,
  // its translator with it.
  void withdraw(const std::string& noteId, const std::string& outputKey);
  // Every translation of a deleted account ends.
  void forgetUser(const std::string& uid);
  // Whether no translation waits or runs.
  bool idle();

 private:
  struct Job;
  void workerLoop();
  std::shared_ptr<Job> claim();
  void runSlice(Job& job);
  bool prepare(Job& job);
  void endJob(const std::shared_ptr<Job>& job);
  void fail(Job& job);
  void persist(const Job& job);
  void unpersist(const Job& job);

  Notes notes_;
  TranslationJobsOptions options_;
  std::unique_ptr<Database> db_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stopping_{true};
  std::vector<std::thread> workers_;
  std::vector<std::shared_ptr<Job>> jobs_;  // waiting or running, in the order queued
  std::map<std::string, std::uint64_t> groupServed_;
  std::uint64_t turns_ = 0, queued_ = 0;
};

}  // namespace tess::backend
