/*
 * Starts the generation of note outputs through cloud functions and asks for further quiz
 * questions or flashcards. A request skips sample notes, makes the call, turns a refusal into an
 * exception and, on success, invalidates the note through a hook. Failures are reported together
 * with an analytics event and then rethrown to the caller. NoteOutputGenerationController sits on
 * top and reduces the outcome to a bool. The hooks supply the outside services, so the controllers
 * do not read providers themselves.
 */
#include "tess/app/features/notes/outputs/output_generation.hpp"

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/events/validation_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/app/features/notes/outputs/live_notes.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/runtime/zone.hpp"

namespace tess::app {

using OJson = nlohmann::ordered_json;

// The base class is initialised first and reads the text before it is moved into error_. Without a
// text the message ends in "generation declined".
GenerationDeclinedException::GenerationDeclinedException(std::optional<std::string> error, std::optional<std::string> errorCode)
    : std::runtime_error("GenerationDeclinedException: " + error.value_or("generation declined")),
      error_(std::move(error)),
      errorCode_(std::move(errorCode)) {}

// Tells a start that may not have reached the backend from one that was answered. Just the codes
// "unavailable" and "deadline-exceeded" count, whether they come from a declined response or a
// cloud exception.
bool isUnreachedStart(std::exception_ptr error) {
  const auto unreached = [](const std::optional<std::string>& code) {
    return code && (*code == "unavailable" || *code == "deadline-exceeded");
  };
  // Rethrowing is how the stored exception's type is recovered. A null pointer must not be
  // rethrown, so it skips the throw and gives false, as do other exception types.
  try {
    if (error) std::rethrow_exception(error);
  } catch (const GenerationDeclinedException& e) {
    return unreached(e.errorCode());
  } catch (const cloud::CloudException& e) {
    return unreached(e.code());
  } catch (...) {
  }
  return false;
}

// rfind with position 0 can match at the start alone, so it is a prefix test: "sample_note_id_2"
// matches, "my_sample_note_id" does not.
bool isSampleOutputNoteId(const std::string& noteId) {
  return noteId.rfind("sample_note_id", 0) == 0 || noteId.rfind("sampleNoteId", 0) == 0;
}

namespace {

// What differs between the start kinds apart from the call itself, which callStart selects.
struct StartRow {
  NoteOutputType type;
  // Kept apart from operation, the label used in failure reports, because the two differ for
  // keynotes: "startKeynoteGeneration" here and "startKeynotesGeneration" there.
  const char* callable;
  const char* context;
  const char* operation;
  LoggingEvent (*failed)(const std::string& noteId, const std::string& error);
};

// The row is picked by the numeric value of the kind, so rows must follow the declaration order of
// OutputStartKind. A new kind needs a row here, a case in callStart and one in outputStartKindFor.
const StartRow& rowOf(OutputStartKind kind) {
  static const StartRow rows[] = {
      {NoteOutputType::email, "startEmailGeneration", "Email generation failed", "startEmailGeneration",
       &ValidationEvents::emailGenerationFailed},
      {NoteOutputType::flashcards, "startFlashcardGeneration", "Flashcard generation failed", "startFlashcardGeneration",
       &ValidationEvents::flashcardGenerationFailed},
      {NoteOutputType::keynotes, "startKeynoteGeneration", "Keynotes generation failed", "startKeynotesGeneration",
       &ValidationEvents::keynotesGenerationFailed},
      {NoteOutputType::quiz, "startQuizGeneration", "Quiz generation failed", "startQuizGeneration",
       &ValidationEvents::quizGenerationFailed},
      {NoteOutputType::summaryPodcast, "startSummaryPodcastGeneration", "Summary podcast generation failed",
       "startSummaryPodcastGeneration", &ValidationEvents::summaryPodcastGenerationFailed},
      {NoteOutputType::todolist, "startTodolistGeneration", "Todolist generation failed", "startTodolistGeneration",
       &ValidationEvents::todolistGenerationFailed},
  };
  return rows[static_cast<int>(kind)];
}

Future<NoteOperationResponse> callStart(const FirebaseFunctionsService& f, OutputStartKind kind, const std::string& id) {
  switch (kind) {
    case OutputStartKind::email: return f.startEmailGeneration(id);
    case OutputStartKind::flashcards: return f.startFlashcardGeneration(id);
    case OutputStartKind::keynotes: return f.startKeynotesGeneration(id);
    case OutputStartKind::quiz: return f.startQuizGeneration(id);
    case OutputStartKind::summaryPodcast: return f.startSummaryPodcastGeneration(id);
    case OutputStartKind::todolist: return f.startTodolistGeneration(id);
  }
  return f.startEmailGeneration(id);
}

const BaseOutputData* outputOf(const Note& note, NoteOutputType type) { return note.outputFor(type); }

}  // namespace

NoteOutputType OutputStartController::outputType() const { return rowOf(kind_).type; }
std::string OutputStartController::callableName() const { return rowOf(kind_).callable; }

// An output still in its initial state counts as generating, so a request that has been accepted
// but not begun is not offered again.
bool OutputStartController::isGenerating(const Note& note) const {
  const BaseOutputData* o = outputOf(note, outputType());
  return o && (o->state == NoteOutputState::processing || o->state == NoteOutputState::initial);
}
// A missing output and a failed one both allow a start, which is what makes a retry possible.
bool OutputStartController::needsGeneration(const Note& note) const {
  const BaseOutputData* o = outputOf(note, outputType());
  return !o || o->state == NoteOutputState::error;
}
bool OutputStartController::isReady(const Note& note) const {
  const BaseOutputData* o = outputOf(note, outputType());
  return o && o->state == NoteOutputState::completed;
}

// The report hook receives the exception itself, the event just its message. Either hook may be
// unset.
void OutputStartController::reportFailure(std::exception_ptr error, const std::string& noteId, const std::string& context,
                                          const OJson& extra) const {
  if (hooks_.report) hooks_.report(error, context, extra);
  if (hooks_.logEvent) hooks_.logEvent(rowOf(kind_).failed(noteId, exceptionMessage(error)));
}

// The id and the controller are copied on entry because the caller's string, or a temporary
// controller as in startGeneration, can be gone when the await resumes. After that point the code
// uses self and never this.
Future<void> OutputStartController::start(const std::string& noteIdRef) const {
  const std::string noteId = noteIdRef;
  const OutputStartController self = *this;
  // A sample note completes normally without a call, so the caller sees success.
  if (isSampleOutputNoteId(noteId)) co_return;
  std::exception_ptr failure;
  try {
    auto pending = callStart(*self.hooks_.functions(), self.kind_, noteId);
    NoteOperationResponse response = co_await pending;
    // A refusal arrives as an ordinary response. Throwing it gives refusals and failed calls one
    // shared path for reporting.
    if (!response.success) throw GenerationDeclinedException(response.error, response.errorCode);
    if (self.hooks_.invalidateNote) self.hooks_.invalidateNote(noteId);
    co_return;
  } catch (...) {
    // The exception is kept past the handler and rethrown unchanged after the report, so a caller
    // can still pass it to isUnreachedStart.
    failure = std::current_exception();
  }
  const StartRow& row = rowOf(self.kind_);
  self.reportFailure(failure, noteId, row.context, OJson{{"noteId", noteId}, {"operation", row.operation}});
  std::rethrow_exception(failure);
}

namespace {

// The shared steps of a top-up: the call, the decline, the re-read and the report.
template <class Response, class Call, class Count>
Future<std::int64_t> topUp(const OutputStartController& controller, OutputGenerationHooks hooks, std::string noteId,
                           Call call, Count count, std::string context, OJson extra,
                           std::function<void(std::exception_ptr, const std::string&, const std::string&, const OJson&)> report) {
  // What is used after the await is held by value in the coroutine frame. The controller parameter
  // is a reference to a local of the calling method, which has returned by then, so it must not be
  // read past the suspension. A sample note adds nothing and gives 0.
  if (isSampleOutputNoteId(noteId)) co_return 0;
  (void)controller;
  std::exception_ptr failure;
  try {
    auto pending = call(*hooks.functions(), noteId);
    Response response = co_await pending;
    if (!response.success) throw GenerationDeclinedException(response.error);
    if (hooks.invalidateNote) hooks.invalidateNote(noteId);
    // The result is the number of items the response says were added, not the new total.
    co_return count(response);
  } catch (...) {
    failure = std::current_exception();
  }
  // The callback holds its own copy of the controller, so reporting works even if the original has
  // been destroyed.
  report(failure, noteId, context, extra);
  std::rethrow_exception(failure);
}

}  // namespace

Future<std::int64_t> QuizGenerationController::generateMoreQuestions(const std::string& noteId) const {
  // This method is not a coroutine: it returns as soon as topUp hands back its future. The copy
  // captured by the report callback carries the controller's kind and hooks into that later work.
  const QuizGenerationController self = *this;
  // The 5 in the extra data goes to the failure report alone; the call itself sends just the note
  // id.
  return topUp<GenerateMoreQuizQuestionsResponse>(
      self, hooks(), noteId,
      [](const FirebaseFunctionsService& f, const std::string& id) { return f.generateMoreQuizQuestions(id); },
      [](const GenerateMoreQuizQuestionsResponse& r) { return r.newQuestionsCount; }, "Generate more quiz questions failed",
      OJson{{"noteId", noteId}, {"count", 5}},
      [self](std::exception_ptr e, const std::string& id, const std::string& c, const OJson& x) { self.reportFailure(e, id, c, x); });
}

Future<std::int64_t> FlashcardGenerationController::generateMoreFlashcards(const std::string& noteId) const {
  const FlashcardGenerationController self = *this;
  // Takes the same route as the quiz top-up, but its report also names the operation.
  return topUp<GenerateMoreFlashcardsResponse>(
      self, hooks(), noteId,
      [](const FirebaseFunctionsService& f, const std::string& id) { return f.generateMoreFlashcards(id); },
      [](const GenerateMoreFlashcardsResponse& r) { return r.newFlashcardsCount; }, "Generate more flashcards failed",
      OJson{{"noteId", noteId}, {"count", 5}, {"operation", "generateMoreFlashcards"}},
      [self](std::exception_ptr e, const std::string& id, const std::string& c, const OJson& x) { self.reportFailure(e, id, c, x); });
}

// Gives nullopt for types without a start function of their own; diarization is among them and is
// handled separately by startGeneration.
std::optional<OutputStartKind> outputStartKindFor(NoteOutputType type) {
  switch (type) {
    case NoteOutputType::email: return OutputStartKind::email;
    case NoteOutputType::flashcards: return OutputStartKind::flashcards;
    case NoteOutputType::keynotes: return OutputStartKind::keynotes;
    case NoteOutputType::quiz: return OutputStartKind::quiz;
    case NoteOutputType::todolist: return OutputStartKind::todolist;
    case NoteOutputType::summaryPodcast: return OutputStartKind::summaryPodcast;
    default: return std::nullopt;
  }
}

// Never passes a failure on: false stands for an unsupported type, a refusal and an exception
// alike. A caller that needs the reason has to use OutputStartController directly.
Future<bool> NoteOutputGenerationController::startGeneration(const std::string& noteIdRef, NoteOutputType type) const {
  const std::string noteId = noteIdRef;
  const OutputGenerationHooks hooks = hooks_;
  // The summary podcast has a controller of its own but is not started from here.
  auto kind = outputStartKindFor(type);
  if (type == NoteOutputType::diarization) {
    // Without a diarization function the request is turned down, not treated as an error.
    if (!hooks.startDiarization) co_return false;
    try {
      auto pending = hooks.startDiarization(noteId);
      // The returned value is an error code, so an empty one means the start was accepted.
      std::optional<std::string> code = co_await pending;
      co_return !code.has_value();
    } catch (...) {
      co_return false;
    }
  }
  if (!kind || *kind == OutputStartKind::summaryPodcast) co_return false;
  try {
    auto pending = OutputStartController(*kind, hooks).start(noteId);
    co_await pending;
    // Also reached for sample notes, for which start does nothing. On failure start has already
    // reported the error, so the handler below can drop it.
    co_return true;
  } catch (...) {
    co_return false;
  }
}

const Provider<OutputGenerationHooks> outputGenerationHooksProvider(
    [](Ref& ref) {
      OutputGenerationHooks hooks;
      hooks.functions = [ref]() mutable { return ref.read(firebaseFunctionsProvider); };
      hooks.invalidateNote = [ref](const std::string& noteId) mutable {
        // A note without a live handle has nothing to refresh.
        if (auto handle = ref.read(singleNoteFamilyProvider)->find(noteId)) handle->invalidateSelf();
      };
      hooks.logEvent = [ref](const LoggingEvent& event) mutable { ref.read(loggingServiceProvider)->logEvent(event).ignore(); };
      hooks.report = [](std::exception_ptr error, const std::string& context, const OJson& extra) {
        recordError(error, StackTrace{}, context, extra);
      };
      // Read once while the hooks are built, unlike functions and logEvent, which read their
      // providers at each call.
      hooks.startDiarization = ref.read(diarizationStartProvider);
      return hooks;
    },
    {.name = "outputGenerationHooksProvider"});

// The default is an empty function, so diarization requests return false unless this provider is
// given another value.
const Provider<DiarizationStart> diarizationStartProvider([](Ref&) { return DiarizationStart{}; },
                                                          {.name = "diarizationStartProvider"});

}  // namespace tess::app
