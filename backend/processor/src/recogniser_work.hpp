#pragma once
// The recogniser program's side of a job (recogniser.hpp gives the protocol): the request read
// from its first line, and the stretches transcribed in order by a model.
#include "tess/backend/speech/speech_recognizer.hpp"
#include "tess/backend/speech/whisper.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <string>
#include <vector>

namespace tess::backend::recognition {

struct RecognitionRequest {
  std::string language;  // "" or "auto": detected
  std::vector<std::string> vocabulary;
  std::vector<speech::SpeechStretch> stretches;
  std::size_t samples = 0;  // of the recording that follows the line
  // The model folder a recording in each language is transcribed with: the language's entry, else
  // that of "*" (a language no entry names); an empty folder, or no entry, is the one loaded.
  std::map<std::string, std::string> languageModels;
  // Where the request goes on from the transcription of the stretches before its own (a long
  // recording is transcribed a slice at a time): the text heard before them, which primes the
  // decoder, and the words of the last segment kept. Empty for a recording's first stretches.
  std::string heardBefore;
  std::string lastWords;
};

// The request's line (without its line end), and back. parseRequest throws std::invalid_argument
// for a line that is not a request or whose stretches lie outside the recording (a stretch may be
// longer than the model's window: it is decoded window by window).
std::string requestLine(const RecognitionRequest& request);
RecognitionRequest parseRequest(const std::string& line);

// The decoder's prompt for a stretch: the user's vocabulary, then the last words heard before it.
std::string promptFor(const std::vector<std::string>& vocabulary, const std::string& heardBefore);

// Seconds of silence encoded after each stretch in place of the rest of the model's 30 s window
// (WhisperOptions::encodePadding): most stretches are a few seconds long, and the encoder's time
// grows with what it encodes. The variable below names another number (0: the whole window), to
// measure word error and time against it.
inline constexpr int kEncodePadding = 5;
inline constexpr const char* kEncodePaddingVariable = "TESS_WHISPER_PADDING";
int encodePadding();

// Transcribes the request's stretches in order, each read by `read` and decoded to its end
// (speech::transcribeToEnd: a long one window by window, cut at its sentence ends), and answers each
// line of the protocol through `emit`, each window encoded with `padding` seconds of silence after
// it. A language the model does not know is answered as an error.
// Once the language is known (given, or heard by `model`), it is transcribed by the model the
// request's languageModels name for it, loaded by `load` (which throws when it cannot). The language's line names the model that transcribes ({"language", "model"}). Each
// stretch's line, and after the last stretch a line of its own, has {"carry": {"heardBefore",
// "lastWords"}}: where a request for the stretches after it goes on from, so that a recording
// transcribed in slices (or one whose process was ended after a stretch) is heard as it is at once.
void transcribeStretches(speech::WhisperModel& model, const RecognitionRequest& request, int threads, int padding,
                         const std::function<std::vector<std::int16_t>(const speech::SpeechStretch&)>& read,
                         const std::function<void(const nlohmann::json&)>& emit,
                         const std::function<std::unique_ptr<speech::WhisperModel>(const std::string& folder)>& load = {});

}  // namespace tess::backend::recognition
