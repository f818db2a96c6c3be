#pragma once
// The starts of a note's further outputs (e-mail, flashcards, key notes, quiz, summary podcast,
// to-do list) and their top-ups. A start asks the back end to begin and re-reads the live note;
// the output itself arrives later in the note's outputs map.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

class FirebaseFunctionsService;
class LoggingEvent;
struct Note;
enum class NoteOutputType;

// The back end answered a start with success false. Reported as an expected failure.
class GenerationDeclinedException : public std::runtime_error, public ExpectedFailure {
 public:
  explicit GenerationDeclinedException(std::optional<std::string> error = std::nullopt,
                                       std::optional<std::string> errorCode = std::nullopt);
  const std::optional<std::string>& error() const { return error_; }
  // The back end's error code ("unavailable" when the request could not go out).
  const std::optional<std::string>& errorCode() const { return errorCode_; }
  std::string expectedReason() const override { return "generation_declined"; }

 private:
  std::optional<std::string> error_;
  std::optional<std::string> errorCode_;
};

// True when a failed start never reached the back end: the device is offline or the connection
// failed or timed out.
bool isUnreachedStart(std::exception_ptr error);

// True for the ids of the sample note, which never reach the back end.
bool isSampleOutputNoteId(const std::string& noteId);

// What the controllers reach: the callables, the live note, analytics and the error reporter.
struct OutputGenerationHooks {
  std::function<std::shared_ptr<const FirebaseFunctionsService>()> functions;
  std::function<void(const std::string& noteId)> invalidateNote;
  std::function<void(const LoggingEvent& event)> logEvent;
  std::function<void(std::exception_ptr error, const std::string& context, const nlohmann::ordered_json& extra)> report;
  // The speaker separation's start: an error code, or none when it started.
  std::function<Future<std::optional<std::string>>(const std::string& noteId)> startDiarization;
};

// The output kinds with a start controller of their own.
enum class OutputStartKind { email, flashcards, keynotes, quiz, summaryPodcast, todolist };

// One start controller: the start and the three predicates of its output kind.
class OutputStartController {
 public:
  OutputStartController(OutputStartKind kind, OutputGenerationHooks hooks) : kind_(kind), hooks_(std::move(hooks)) {}

  OutputStartKind kind() const { return kind_; }
  NoteOutputType outputType() const;
  // The callable function's name ("startKeynoteGeneration" for key notes).
  std::string callableName() const;

  // Completes when the back end accepted; raises GenerationDeclinedException when it declined.
  Future<void> start(const std::string& noteId) const;

  // The output is present and "PROCESSING" or "INITIAL".
  bool isGenerating(const Note& note) const;
  // The output is absent or "ERROR".
  bool needsGeneration(const Note& note) const;
  // The output is present and "COMPLETED".
  bool isReady(const Note& note) const;

 protected:
  const OutputGenerationHooks& hooks() const { return hooks_; }
  // Reports a failed call and logs the kind's failure event.
  void reportFailure(std::exception_ptr error, const std::string& noteId, const std::string& context,
                     const nlohmann::ordered_json& extra) const;

 private:
  OutputStartKind kind_;
  OutputGenerationHooks hooks_;
};

class EmailGenerationController : public OutputStartController {
 public:
  explicit EmailGenerationController(OutputGenerationHooks h) : OutputStartController(OutputStartKind::email, std::move(h)) {}
  Future<void> startEmailGeneration(const std::string& noteId) const { return start(noteId); }
  bool needsEmailGeneration(const Note& n) const { return needsGeneration(n); }
  bool isEmailReady(const Note& n) const { return isReady(n); }
};

class FlashcardGenerationController : public OutputStartController {
 public:
  explicit FlashcardGenerationController(OutputGenerationHooks h)
      : OutputStartController(OutputStartKind::flashcards, std::move(h)) {}
  Future<void> startFlashcardGeneration(const std::string& noteId) const { return start(noteId); }
  bool needsFlashcardGeneration(const Note& n) const { return needsGeneration(n); }
  bool isFlashcardsReady(const Note& n) const { return isReady(n); }
  // The number of flashcards added (0 for the sample note).
  Future<std::int64_t> generateMoreFlashcards(const std::string& noteId) const;
};

class KeynotesGenerationController : public OutputStartController {
 public:
  explicit KeynotesGenerationController(OutputGenerationHooks h)
      : OutputStartController(OutputStartKind::keynotes, std::move(h)) {}
  Future<void> startKeynotesGeneration(const std::string& noteId) const { return start(noteId); }
  bool isGeneratingKeynotes(const Note& n) const { return isGenerating(n); }
  bool needsKeynotesGeneration(const Note& n) const { return needsGeneration(n); }
  bool isKeynotesReady(const Note& n) const { return isReady(n); }
};

class QuizGenerationController : public OutputStartController {
 public:
  explicit QuizGenerationController(OutputGenerationHooks h) : OutputStartController(OutputStartKind::quiz, std::move(h)) {}
  Future<void> startQuizGeneration(const std::string& noteId) const { return start(noteId); }
  bool needsQuizGeneration(const Note& n) const { return needsGeneration(n); }
  bool isQuizReady(const Note& n) const { return isReady(n); }
  // The number of questions added (0 for the sample note).
  Future<std::int64_t> generateMoreQuestions(const std::string& noteId) const;
};

class SummaryPodcastGenerationController : public OutputStartController {
 public:
  explicit SummaryPodcastGenerationController(OutputGenerationHooks h)
      : OutputStartController(OutputStartKind::summaryPodcast, std::move(h)) {}
  Future<void> startSummaryPodcastGeneration(const std::string& noteId) const { return start(noteId); }
  bool needsSummaryPodcastGeneration(const Note& n) const { return needsGeneration(n); }
  bool isSummaryPodcastReady(const Note& n) const { return isReady(n); }
};

class TodolistGenerationController : public OutputStartController {
 public:
  explicit TodolistGenerationController(OutputGenerationHooks h)
      : OutputStartController(OutputStartKind::todolist, std::move(h)) {}
  Future<void> startTodolistGeneration(const std::string& noteId) const { return start(noteId); }
  bool needsTodolistGeneration(const Note& n) const { return needsGeneration(n); }
  bool isTodolistReady(const Note& n) const { return isReady(n); }
};

// For callers holding an output type: true when a generation was started; every failure is false.
class NoteOutputGenerationController {
 public:
  explicit NoteOutputGenerationController(OutputGenerationHooks hooks) : hooks_(std::move(hooks)) {}
  Future<bool> startGeneration(const std::string& noteId, NoteOutputType type) const;

 private:
  OutputGenerationHooks hooks_;
};

// The start controller of an output type, or none (summary, transcript, diarization…).
std::optional<OutputStartKind> outputStartKindFor(NoteOutputType type);

// The controllers' neighbours as the app binds them (the live notes of singleNoteFamilyProvider,
// the logging service, recordError, diarizationStartProvider); tests override it.
extern const Provider<OutputGenerationHooks> outputGenerationHooksProvider;

// The start of speaker separation as the speaker views run it (their controller builds on this
// library, so the app hands it in): an error code, or none when it started. Empty until bound.
using DiarizationStart = std::function<Future<std::optional<std::string>>(const std::string& noteId)>;
extern const Provider<DiarizationStart> diarizationStartProvider;

}  // namespace tess::app
