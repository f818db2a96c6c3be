// Notes spoken in other languages than English: a Spanish and a German meeting of two voices,
// spoken by espeak-ng at run time, each processed as an uploaded recording whose note names no
// language (the model hears it); the quality corpus holds more, in Spanish, German and French, in
// both its halves. Printed per recording: the language heard and the model that transcribed it
// (the back end picks one per language and machine), the word error rate of the stored transcript
// beside the script, the script and the transcript, the note's title and its summary, and the whole
// job's time over the audio's length; the last lines give each figure beside its target.
#include "speech_synthesis.hpp"
#include "tess/backend/document_db.hpp"
#include "tess/backend/object_store.hpp"
#include "tess/backend/processor/note_job_processor.hpp"
#include "tess/backend/server.hpp"
#include "tess/backend/speech/speech_recognizer.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tess::backend;
namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Voice {
  std::string name;  // an espeak-ng voice
  int wpm, pitch;
};

struct Recording {
  std::string name, language;
  std::vector<Voice> voices;  // one per speaker
  std::vector<std::pair<int, std::string>> turns;
};

// Written without digits: a model may write a number as digits or as words, and either is right.
// espeak-ng's German is rough (its "Sehr schön" is heard as "Nation", "Schilder" as "Schälter"):
// the German voices are the two of its variants heard best, and slower.
const std::vector<Recording> kRecordings{
    {"spanish_meeting",
     "es",
     {{"es", 150, 40}, {"es+f3", 150, 70}},
     {{0, "Buenos días a todos. Hoy tenemos que hablar de la feria del libro de la escuela."},
      {1, "Gracias, Marta. Ya tenemos la sala grande de la biblioteca para el sábado por la mañana."},
      {0, "Muy bien. ¿Quién va a preparar los carteles y las invitaciones para las familias?"},
      {1, "Yo puedo hacer los carteles esta semana. Luis puede enviar las invitaciones el lunes."},
      {0, "Perfecto. También necesitamos voluntarios para vender los libros y para la cafetería."},
      {1, "Voy a preguntar a los padres en la reunión del jueves y te mando una lista."}}},
    {"german_meeting",
     "de",
     {{"de+klatt4", 140, 70}, {"de+klatt2", 130, 40}},
     {{0, "Guten Morgen. Heute sprechen wir über den Umzug in das neue Büro."},
      {1, "Die neuen Tische kommen am Dienstag, und die Computer kommen am Mittwoch."},
      {0, "Gut. Wer holt die Schlüssel für das neue Büro?"},
      {1, "Ich hole die Schlüssel am Montag. Thomas bestellt noch diese Woche die neuen Stühle."},
      {0, "Prima. Wir brauchen auch Kartons für die Akten und die Bücher."},
      {1, "Ich frage im Lager nach Kartons und schreibe allen bis Freitag eine Nachricht."}}},
};

// Lower case (ASCII and the accented letters of Latin-1), punctuation and dashes as spaces.
std::vector<std::string> normalisedWords(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += std::isalnum(c) || c == '\'' ? char(std::tolower(c)) : ' ';
    } else if (c == 0xC3 && i + 1 < text.size()) {
      auto d = static_cast<unsigned char>(text[++i]);
      if (d >= 0x80 && d <= 0x9E && d != 0x97) d = static_cast<unsigned char>(d + 0x20);
      out += char(c), out += char(d);
    } else if (c == 0xC2 && i + 1 < text.size()) {
      ++i, out += ' ';  // ¡ ¿ « » and the like
    } else if (c == 0xE2 && i + 2 < text.size()) {
      i += 2, out += ' ';  // dashes and quotation marks
    } else {
      out += char(c);
    }
  }
  std::vector<std::string> words;
  std::istringstream in(out);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Word-level edit distance over the reference's length.
double wordErrorRate(const std::string& reference, const std::string& hypothesis) {
  const auto r = normalisedWords(reference);
  return r.empty() ? 0 : double(tess::backend::speech::wordEditDistance(r, normalisedWords(hypothesis))) / double(r.size());
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("tess-speech-languages-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Server server;
  server.start(dir / "backend", 0);
  NoteJobProcessorOptions options;
  options.workers = 1;
  NoteJobProcessor processor(options);
  processor.start(server, dir / "backend");
  std::printf("speech model: %s\n\n", processor.modelChoice().c_str());
  std::vector<std::string> targets;
  int failed = 0, n = 0;
  for (const auto& r : kRecordings) {
    synthesis::Pcm pcm;
    std::string script;
    for (const auto& [speaker, text] : r.turns) {
      const Voice& v = r.voices[std::size_t(speaker)];
      auto turn = synthesis::speak(text, v.name, v.wpm, v.pitch);
      pcm.sampleRate = turn.sampleRate;
      synthesis::append(pcm, turn, 0.8);
      script += (script.empty() ? "" : " ") + text;
    }
    const std::string id = "languages" + std::to_string(n++);
    DocumentWrite note;
    note.path = "notes/" + id;
    note.data = json{{"id", id}, {"user_id", "u1"}, {"state", "UPLOADING"}, {"outputs", json::object()},
                     {"input", json{{"type", "audio_recording"}, {"local_path", "/" + r.name + ".wav"}}}};
    server.documents().commit("velmoro", {note});
    const auto t = Clock::now();
    StoredObject o = server.objects().put("r2-uploads", "raw-audio-uploads/u1/" + id + "/" + r.name + ".wav",
                                          synthesis::encodeWav(pcm), "audio/wav", json::object());
    processor.objectStored(o);
    processor.waitIdle(900);
    const double job = std::chrono::duration<double>(Clock::now() - t).count();
    const json stored = server.documents().get("velmoro", "notes/" + id)->data;
    if (stored.value("state", "") != "COMPLETED") {
      std::printf("== %s: the note did not complete: %s\n", r.name.c_str(), stored.value("error", json()).dump().c_str());
      failed = 1;
      continue;
    }
    const json& data = stored.at("outputs").at("TRANSCRIPT").at("data");
    std::string transcript;
    for (const auto& s : data.at("segments")) transcript += (transcript.empty() ? "" : " ") + s.value("text", "");
    const std::string heard = data.value("language", "");
    const double wer = wordErrorRate(script, transcript);
    std::printf("== %s (%s, %.1f s of audio, two voices)\n", r.name.c_str(), r.language.c_str(), pcm.seconds());
    std::printf("  language heard:   %s\n  model:            %s\n  word error rate:  %.3f\n  job / audio:      %.2fx (%.1f s)\n",
                heard.c_str(), data.value("stt_model", "").c_str(), wer, job / pcm.seconds(), job);
    std::printf("  script:     %s\n  transcript: %s\n", script.c_str(), transcript.c_str());
    std::printf("  title:      %s\n", stored.value("title", "").c_str());
    std::string summary = stored.at("outputs").at("SUMMARY").at("data").value("summary", "");
    for (std::size_t at = 0; (at = summary.find('\n', at)) != std::string::npos; at += 5) summary.replace(at, 1, "\n    ");
    std::printf("  summary:\n    %s\n\n", summary.c_str());
    char m[64];
    std::snprintf(m, sizeof m, "%.3f", wer);
    targets.push_back("target: " + r.name + ": word error rate, transcribed in the language heard (" + heard + ") | " + m + " | <= 0.30 | " + (wer <= 0.30 ? "met" : "MISSED"));
    if (wer > 0.30 || heard != r.language) failed = 1;
  }
  for (const auto& line : targets) std::printf("%s\n", line.c_str());
  processor.stop();
  server.stop();
  fs::remove_all(dir);
  return failed;
}
