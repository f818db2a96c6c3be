// What the note processor makes of a fixed spoken corpus (meetings of two and three voices, lectures
// of one; spoken by espeak-ng at build time, see processor_corpus.cpp), printed per item beside the
// corpus's own text: the word error rate of the stored transcript, the speaker agreement of the
// stored speakers (the share of the speech time, where a speaker segment meets a scripted turn, whose
// speaker is the scripted one under the best one-to-one matching of found and scripted speakers),
// the number of speakers found, the title, key terms, quiz answers, flashcard fronts and to-do items,
// and the real-time factor (seconds of audio per second of work, one worker) of the whole job beside
// that of the recogniser alone on the same audio. Each item runs as a note of a user whose custom
// vocabulary is the item's vocabulary.
#include "extractive.hpp"
#include "tess/backend/document_db.hpp"
#include "tess/backend/object_store.hpp"
#include "tess/backend/processor/note_job_processor.hpp"
#include "tess/backend/server.hpp"
#include "tess/backend/speech/audio_decoder.hpp"
#include "tess/backend/speech/speech_recognizer.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>

namespace {

using namespace tess::backend;
namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Word-level edit distance over the normalised words (lower case, no punctuation).
struct WordErrors {
  std::size_t errors = 0;
  std::size_t reference = 0;
  double rate() const { return reference ? double(errors) / double(reference) : 0; }
};

WordErrors wordErrors(const std::string& reference, const std::string& hypothesis) {
  const auto ref = extractive::words(reference);
  return {speech::wordEditDistance(ref, extractive::words(hypothesis)), ref.size()};
}

struct Span {
  double start = 0, end = 0;
  std::string speaker;
};

// The share of the overlapping time whose found speaker matches the scripted one, under the best
// one-to-one matching of scripted speakers to found ones.
double speakerAgreement(const std::vector<Span>& truth, const std::vector<Span>& found) {
  std::vector<std::string> real, seen;
  for (const auto& s : truth)
    if (std::find(real.begin(), real.end(), s.speaker) == real.end()) real.push_back(s.speaker);
  for (const auto& s : found)
    if (std::find(seen.begin(), seen.end(), s.speaker) == seen.end()) seen.push_back(s.speaker);
  std::vector<std::vector<double>> overlap(real.size(), std::vector<double>(seen.size(), 0));
  double total = 0;
  for (const auto& t : truth)
    for (const auto& f : found) {
      const double o = std::min(t.end, f.end) - std::max(t.start, f.start);
      if (o <= 0) continue;
      const auto r = std::size_t(std::find(real.begin(), real.end(), t.speaker) - real.begin());
      const auto s = std::size_t(std::find(seen.begin(), seen.end(), f.speaker) - seen.begin());
      overlap[r][s] += o;
      total += o;
    }
  if (total <= 0) return 0;
  double best = 0;
  std::vector<bool> taken(seen.size(), false);
  std::function<void(std::size_t, double)> match = [&](std::size_t r, double sum) {
    if (r == real.size()) {
      best = std::max(best, sum);
      return;
    }
    match(r + 1, sum);  // a scripted speaker may go unmatched
    for (std::size_t s = 0; s < seen.size(); ++s)
      if (!taken[s]) {
        taken[s] = true;
        match(r + 1, sum + overlap[r][s]);
        taken[s] = false;
      }
  };
  match(0, 0);
  return best / total;
}

std::string joined(const std::vector<std::string>& items, const char* separator = ", ") {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : separator) + i;
  return out.empty() ? "(none)" : out;
}

// Words among the title, key terms, quiz answers and flashcard terms that carry no content.
std::vector<std::string> emptyWordsIn(const std::string& title, const std::vector<std::string>& terms,
                                      const std::vector<std::string>& answers, const std::vector<std::string>& cardTerms) {
  std::vector<std::string> out;
  bool titleHasContent = false;
  for (const auto& w : extractive::words(title)) titleHasContent |= !extractive::isStopWord(w);
  if (!titleHasContent) out.push_back("title \"" + title + "\"");
  for (const auto* list : {&terms, &answers, &cardTerms})
    for (const auto& t : *list) {
      bool content = false;
      for (const auto& w : extractive::words(t)) content |= !extractive::isStopWord(w);
      if (!content) out.push_back("\"" + t + "\"");
    }
  return out;
}

struct Row {
  std::string name;
  std::size_t voices = 0, found = 0;
  double seconds = 0, wer = 0, agreement = 0, rtfJob = 0, rtfRecognizer = 0;
  std::size_t emptyWords = 0, errors = 0, referenceWords = 0;
};

}  // namespace

int main() {
  const fs::path corpusDir = TESS_PROCESSOR_CORPUS_DIR;
  const json corpus = json::parse(readFile(TESS_PROCESSOR_CORPUS_FILE));
  const fs::path dir = fs::temp_directory_path() / ("tess-processor-quality-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Server server;
  server.start(dir / "backend", 0);
  NoteJobProcessorOptions options;
  options.workers = 1;
  NoteJobProcessor processor(options);
  processor.start(server, dir / "backend");
  std::vector<Row> rows;
  int n = 0;
  for (const auto& entry : corpus.at("items")) {
    const std::string name = entry.at("name").get<std::string>();
    const json item = json::parse(readFile(corpusDir / (name + ".json")));
    const fs::path wav = corpusDir / (name + ".wav");
    const auto pcm = speech::decodeToPcm16k(wav);
    Row row;
    row.name = name;
    row.seconds = double(pcm.size()) / speech::kSampleRate;

    // The recogniser alone, its model loaded and the vocabulary applied as the job applies it.
    std::vector<std::string> vocabulary;
    for (const auto& v : item.value("vocabulary", json::array())) vocabulary.push_back(v.get<std::string>());
    {
      speech::SpeechRecognizer recognizer;
      recognizer.favourWords(vocabulary);
      const auto t = Clock::now();
      auto utterances = speech::transcribePcm(recognizer, pcm);
      row.rtfRecognizer = row.seconds / secondsSince(t);
    }

    // The whole job: from the stored upload to the completed note.
    const std::string uid = "u" + std::to_string(n), id = "quality" + std::to_string(n++);
    DocumentWrite user;
    user.path = "users/" + uid;
    user.data = json{{"customVocabulary", item.value("vocabulary", json::array())}};
    DocumentWrite note;
    note.path = "notes/" + id;
    note.data = json{{"id", id}, {"user_id", uid}, {"state", "UPLOADING"}, {"outputs", json::object()},
                     {"input", json{{"type", "audio_recording"}, {"local_path", "/r.wav"}}}};
    server.documents().commit("velmoro", {user, note});
    const std::string bytes = readFile(wav);
    const auto t = Clock::now();
    StoredObject o = server.objects().put("r2-uploads", "raw-audio-uploads/" + uid + "/" + id + "/r.wav", bytes,
                                          "audio/wav", json::object());
    processor.objectStored(o);
    processor.waitIdle(600);
    row.rtfJob = row.seconds / secondsSince(t);
    const json stored = server.documents().get("velmoro", "notes/" + id)->data;
    if (stored.value("state", "") != "COMPLETED") {
      std::cerr << name << ": the note did not complete: " << stored.value("error", json()).dump() << "\n";
      return 1;
    }
    const json outputs = stored.at("outputs");

    std::string script, transcript;
    std::vector<Span> truth, found;
    std::set<std::string> voices, speakers;
    for (const auto& turn : item.at("turns")) {
      script += "\n    [" + turn.at("speaker").get<std::string>() + "] " + turn.at("text").get<std::string>();
      truth.push_back({turn.at("start").get<double>(), turn.at("end").get<double>(), turn.at("speaker").get<std::string>()});
      voices.insert(turn.at("speaker").get<std::string>());
    }
    std::vector<std::string> texts;
    for (const auto& s : outputs.at("TRANSCRIPT").at("data").at("segments")) {
      texts.push_back(s.at("text").get<std::string>());
      transcript += (transcript.empty() ? "" : " ") + texts.back();
    }
    for (const auto& s : outputs.at("DIARIZATION").at("data").at("segments")) {
      found.push_back({s.at("start").get<double>(), s.at("end").get<double>(), s.at("speaker").get<std::string>()});
      speakers.insert(found.back().speaker);
    }
    std::string reference;
    for (const auto& turn : item.at("turns")) reference += turn.at("text").get<std::string>() + " ";
    const auto errors = wordErrors(reference, transcript);
    row.wer = errors.rate();
    row.errors = errors.errors;
    row.referenceWords = errors.reference;
    row.voices = voices.size();
    row.found = speakers.size();
    row.agreement = speakerAgreement(truth, found);

    // The text outputs, made from the stored transcript as the processor makes them on request.
    const auto sentences = extractive::rankSentences(texts);
    const std::string title = stored.value("title", "");
    const auto terms = extractive::keyTerms(sentences, 8);
    std::vector<std::string> answers, fronts, cardTerms, todos, expected;
    for (const auto& q : extractive::quizQuestions(sentences, 5, nullptr)) answers.push_back(q.at("correct_answer"));
    for (const auto& c : extractive::flashcards(sentences, 6, nullptr)) {
      fronts.push_back(c.at("front"));
      if (c.contains("hint")) {
        std::string hint = c.at("hint").get<std::string>();  // "Think of TERM."
        if (hint.rfind("Think of ", 0) == 0) cardTerms.push_back(hint.substr(9, hint.size() - 10));
      }
    }
    for (const auto& task : extractive::actionItems(sentences)) todos.push_back(task.task);
    for (const auto& a : item.value("actions", json::array())) expected.push_back(a.get<std::string>());
    const auto empty = emptyWordsIn(title, terms, answers, cardTerms);
    row.emptyWords = empty.size();

    std::printf("== %s (%s, %zu voice%s, %.1f s)\n", name.c_str(), item.value("kind", "").c_str(), row.voices,
                row.voices == 1 ? "" : "s", row.seconds);
    std::printf("  script:%s\n", script.c_str());
    std::printf("  transcript:\n    %s\n", transcript.c_str());
    std::printf("  word error rate %.3f (%zu of %zu words)   speakers %zu, found %zu   speaker agreement %.1f %%\n",
                row.wer, errors.errors, errors.reference, row.voices, row.found, row.agreement * 100);
    std::printf("  real-time factor: whole job %.2f, recogniser alone %.2f (the job takes %.2f times the recogniser's time)\n",
                row.rtfJob, row.rtfRecognizer, row.rtfRecognizer / row.rtfJob);
    std::printf("  title:            %s\n", title.c_str());
    std::printf("  key terms:        %s\n", joined(terms).c_str());
    std::printf("  quiz answers:     %s\n", joined(answers).c_str());
    std::printf("  flashcard fronts: %s\n", joined(fronts, " | ").c_str());
    std::printf("  to-do:            %s\n", joined(todos, " | ").c_str());
    std::printf("  to-do expected:   %s\n", joined(expected, " | ").c_str());
    std::printf("  stop words or fillers among title, key terms, quiz answers, flashcard terms: %s\n\n",
                joined(empty).c_str());
    rows.push_back(row);
  }
  processor.stop();
  server.stop();
  fs::remove_all(dir);

  std::printf("%-24s %7s %7s %8s %8s %10s %8s %8s %6s\n", "item", "audio_s", "WER", "voices", "found", "agreement",
              "rtf_job", "rtf_asr", "empty");
  std::size_t errorSum = 0, wordSum = 0;
  double seconds = 0, jobSeconds = 0, recognizerSeconds = 0;
  for (const auto& r : rows) {
    std::printf("%-24s %7.1f %7.3f %8zu %8zu %9.1f%% %8.2f %8.2f %6zu\n", r.name.c_str(), r.seconds, r.wer, r.voices,
                r.found, r.agreement * 100, r.rtfJob, r.rtfRecognizer, r.emptyWords);
    errorSum += r.errors;
    wordSum += r.referenceWords;
    seconds += r.seconds;
    jobSeconds += r.seconds / r.rtfJob;
    recognizerSeconds += r.seconds / r.rtfRecognizer;
  }
  std::printf("%-24s %7.1f %7.3f %8s %8s %10s %8.2f %8.2f\n", "whole corpus", seconds,
              wordSum ? double(errorSum) / double(wordSum) : 0, "", "", "", seconds / jobSeconds, seconds / recognizerSeconds);
  return 0;
}
