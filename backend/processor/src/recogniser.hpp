#pragma once
// Transcribing a recording in the recogniser program (tessivane-recogniser), one process per job:
// the operating system bounds its memory and processor time, the job's deadline bounds its life,
// its answer is bounded in size, and a model or a recording that breaks it ends only that process
// (and the job it served). The program loads the speech model once and transcribes the stretches
// of speech it is given, in their order, each with the text heard before it (and the user's
// vocabulary) as the decoder's prompt.
//
// The request reaches the program on its standard input, a file: one line of JSON
// ({"language", "vocabulary", "stretches": [[start, end], …] in samples, "samples"}) and after
// it the recording as 16 kHz mono signed 16-bit little-endian PCM. The program answers lines of
// JSON on its standard output: {"language"} once it is known, {"stretch": i, "segments":
// [{"start", "end", "text"}, …]} for each stretch (times in seconds from the stretch's start),
// and last {"done": true, "peakMb"}; or {"errorType", "message", "detail"} when it cannot go on
// (the message for the note's owner, the detail for the back end's log).
#include "tess/backend/speech/speech_recognizer.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tess::backend::recognition {

// A recording that cannot be transcribed: errorType is a processing-error type of the note; the
// message is for the note's owner, the detail (which may name the server's files) for the back
// end's log.
struct RecognitionFailure : std::runtime_error {
  RecognitionFailure(std::string type, const std::string& message, std::string detail = {})
      : std::runtime_error(message), errorType(std::move(type)), detail(std::move(detail)) {}
  std::string errorType;
  std::string detail;
};

struct RecogniserBudget {
  std::string program;               // the recogniser program; empty: the one built with the back end
  std::filesystem::path model;       // the model's folder
  // The folders of speech::kLanguageModels' models that have been fetched, by hub name: a recording
  // in a language the table gives another model for at the recogniser's threads is transcribed
  // with it where it is here (empty: `model` for every language).
  std::map<std::string, std::filesystem::path> languageModels;
  std::size_t memoryMb = 4096;       // address space of the process
  int threads = 0;                   // threads of the network; 0: the cores this process may use, at most 4
  std::chrono::steady_clock::time_point deadline;  // the job's
  // The time it may take to load its model and say the recording's language (a second or two on
  // an idle machine): one still silent then is stuck (a library that cannot start its threads
  // within the memory cap waits for them for ever) and is ended.
  double startSeconds = 120;
};

// One segment of the transcript, its times in seconds from the recording's start.
struct RecognisedSegment {
  double start = 0;
  double end = 0;
  std::string text;
};

// Where the transcription of a recording's stretches goes on from after some of them: the text
// heard before, which primes the decoder, and the words of the last segment kept (empty before
// the first stretch).
struct RecognitionCarry {
  std::string heardBefore;
  std::string lastWords;
};

struct Recognition {
  std::string language;  // the language transcribed in (given, or detected by the model)
  std::string model;     // the name of the model that transcribed it
  // For each stretch given, in order, its segments (none where the model heard no speech).
  std::vector<std::vector<RecognisedSegment>> stretches;
  // Where a transcription of the stretches after these goes on from.
  RecognitionCarry carry;
  // The stretches transcribed: all given, or fewer when the process was ended to make way.
  std::size_t answered = 0;
};

// What the process cost, for figures.
struct RecogniserRun {
  double seconds = 0;
  double cpuSeconds = 0;
  double peakMb = 0;
};

// The transcript of the stretches of `pcm` in `language` ("" or "auto": detected), going on from
// `from` (the carry of the stretches before these, when a recording is transcribed in slices: its
// transcript is then the one of all its stretches at once). Only the samples from the first
// stretch's start to the last one's end are sent to the program. `makeWay`, when given, is asked
// every few seconds, once a stretch has been answered: when it says so, the process is ended
// there and the stretches answered so far are the answer (`answered` of them, at least one; their
// carry, the one after the last of them). Throws RecognitionFailure
// ("transcription_failed", with a message that says why: the model, a crash, its memory, the time)
// or std::runtime_error when the program cannot be started.
Recognition recogniseInProcess(const RecogniserBudget& budget, std::span<const std::int16_t> pcm,
                               const std::vector<speech::SpeechStretch>& stretches, const std::string& language,
                               const std::vector<std::string>& vocabulary, RecogniserRun* run = nullptr,
                               const RecognitionCarry& from = {}, const std::function<bool()>& makeWay = {});

// Whether a running recogniser can load the model and get numbers from it: "" when it can, else
// why not (with the detail for the server's operator). Bounded as a job is, within `seconds`.
std::string checkModelInProcess(const RecogniserBudget& budget, double seconds);

// Stretches of speech cut at pauses of kModelPauseSeconds or more, and nowhere else up to
// kSliceSeconds: speech without such a pause is one stretch up to that length (the recogniser
// decodes it window by window, each cut at the end of its last sentence: speech::transcribeToEnd);
// longer, it is cut where the speech finder cut it (its quietest moment in each half minute).
std::vector<speech::SpeechStretch> stretchesForModel(std::span<const std::int16_t> pcm);

// A long recording is transcribed a slice of its stretches at a time, so that its job can make way
// for other users' between slices: each slice holds whole stretches, kSliceSeconds of them or a
// little more (the last one whatever is left), `seconds` of them (kSliceSeconds unless the
// processor is told otherwise). A recording with no more speech than that is one slice. Answers
// [first, end) ranges of stretch indices, in order.
inline constexpr double kSliceSeconds = 600;
std::vector<std::pair<std::size_t, std::size_t>> slicesOf(const std::vector<speech::SpeechStretch>& stretches,
                                                          double seconds = kSliceSeconds);
// The shortest pause between two stretches: longer than the one between a speaker's sentences
// (some 0.4 s), shorter than the one between speakers. A sentence of a word or two ("Gut.",
// "Prima.") decoded alone, without the audio around it, is often misheard, and a stretch of one
// sentence is decoded with less of the speaker's voice to go on.
inline constexpr double kModelPauseSeconds = 0.6;

// The environment variable in which the recogniser is told the id of the process that started
// it: one whose parent is another at its start ends at once.
inline constexpr const char* kRecogniserParentVariable = "TESS_RECOGNISER_PARENT";

// Whether Whisper's multilingual models know the language code ("es"; "" and "auto" count).
bool whisperLanguage(const std::string& code);

}  // namespace tess::backend::recognition
