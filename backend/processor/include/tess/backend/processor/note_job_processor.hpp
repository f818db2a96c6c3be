#pragma once
// The back end's note processor: turns an uploaded recording (or a text note) into a transcript,
// speakers, a title and a summary, and answers every output start (quiz, flashcards, e-mail, key
// notes, to-do list, read-aloud, summary podcast, template summaries, translations).
//
// Work is kept in a job queue in SQLite (jobs.sqlite3 in the data folder, its own connection), so
// a job survives a restart of the back end; jobs run on worker threads, never on the server's
// request threads. Results are written into the note document through Server::documents(), so
// live queries see them. A failed job leaves its output (and, for the main processing, the note)
// in "ERROR" with the processing-error fields set.
#include "tess/backend/functions/note_functions.hpp"
#include "tess/backend/functions/output_functions.hpp"
#include "tess/backend/writers/text_generator.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tess::backend {

class Server;
struct StoredObject;

struct NoteJobProcessorOptions {
  int workers = 2;
  // Where generated audio (read-aloud, podcast) is stored.
  std::string bucket = "tessivane-local.appspot.com";
  // The least time an output job (quiz, e-mail, …) takes before its result is written, so that a
  // client sees it "PROCESSING" as it would while a real model works. 0: as fast as it runs.
  double outputMinimumSeconds = 0;
  // The time one job may take; a recording's job also has three times its length.
  double jobSeconds = 600;
  // Documents and photos are read by this program (empty: the one built with the back end), one
  // process per file, each within this address space and time; the photos of one note side by
  // side within four times that space.
  std::string documentReader;
  std::size_t documentMemoryMb = 768;
  double documentSeconds = 60;
  // The speech model recordings are transcribed by: a name on the model hub
  // ("openai/whisper-base", found in the hub's cache) or a folder of the hub's layout; empty: the
  // one $TESS_WHISPER_MODEL names, else speech::kDefaultWhisperModel.
  std::string whisperModel;
  // Recordings are transcribed by this program (empty: the one built with the back end), one
  // process per job within this address space and the job's deadline; the network runs on
  // recogniserThreads threads (0: the cores the back end may use, at most 4).
  std::string recogniser;
  std::size_t recogniserMemoryMb = 4096;
  int recogniserThreads = 0;
  // A long recording is transcribed in slices of about this many seconds of speech, one
  // recogniser process each; between two, its job makes way when another user's job waits for a
  // worker, and goes on from where it was when it is claimed again.
  double sliceSeconds = 600;
  // The language model the text outputs are written by (title, summary, to-dos, quizzes, …); none:
  // they are chosen from the transcript by the extractive methods.
  std::shared_ptr<writers::TextGenerator> languageModel;
};

// What the recogniser's process of a job cost (for figures).
struct RecognitionCost {
  double seconds = 0;     // its wall time
  double cpuSeconds = 0;  // its processor time
  double peakMb = 0;      // the most memory it held
  double audioSeconds = 0;
};

class NoteJobProcessor : public NoteProcessor, public OutputProcessor {
 public:
  explicit NoteJobProcessor(NoteJobProcessorOptions options = {});
  ~NoteJobProcessor() override;

  // Opens the queue in dataDir, requeues the jobs a previous run left unfinished, listens for
  // finished uploads and starts the workers. The server must be running.
  void start(Server& server, const std::filesystem::path& dataDir);
  // Stops taking jobs and joins the workers; a running job finishes first (it is requeued on the
  // next start when the process dies instead).
  void stop();

  void noteReady(const Caller& owner, const std::string& noteId) override;
  void noteReadyWith(const Caller& owner, const std::string& noteId, const std::function<void()>& markProcessing) override;
  void outputRequested(const Caller& owner, const OutputRequest& request) override;
  void outputRequestedWith(const Caller& owner, const OutputRequest& request,
                           const std::function<void()>& markProcessing) override;
  void outputAwaited(const Caller& owner, const OutputRequest& request,
                     std::function<void(std::exception_ptr)> done) override;
  void translationWithdrawn(const std::string& noteId, const std::string& outputKey) override;
  // Any language the speech model knows ("" and "auto": the model hears which); any pair
  // Apertium has installed.
  bool transcribes(const std::string& language) const override;
  bool translates(const std::string& from, const std::string& to) const override;
  // A stored upload: when it is a note's file ("<folder>/<uid>/<noteId>/<name>"), the note records
  // it as its external path, moves to "PROCESSING" and is queued.
  void objectStored(const StoredObject& object);

  // The model the processor transcribes with (as asked for: a hub name or a folder).
  std::string modelChoice() const;
  // Why recordings cannot be transcribed ("" when they can): the model is missing, damaged or
  // cannot be loaded within the recogniser's bounds. Loads it in a recogniser within `seconds`.
  std::string modelProblem(double seconds = 120) const;
  // Tells `report` why recordings cannot be transcribed, if they cannot: at once for a model that
  // is not there, from another thread once a recogniser has tried to load it otherwise.
  void checkModel(std::function<void(const std::string&)> report);
  // What a program tells its user about such a problem: the problem and how to fetch a model or
  // name another.
  static std::string modelAdvice(const std::string& program, const std::string& choice, const std::string& problem);

  // The cost of the last recording transcribed (benchmarks).
  RecognitionCost lastRecognitionCost() const;

  // Waits until no job is queued or running (tests, tools). False on time-out.
  bool waitIdle(double seconds);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tess::backend
