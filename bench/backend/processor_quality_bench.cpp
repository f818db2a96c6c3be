// What the note processor makes of a fixed corpus (meetings of two and three voices, lectures of one,
// spoken by espeak-ng, flite and festival at build time, some recorded the way the app records, one
// over a telephone line; and documents: a PDF of
// several pages, a typed note, a photo of a notice; see processor_corpus.cpp), printed per item
// beside the corpus's own text: the word error rate of the stored transcript, the speaker agreement
// of the stored speakers (the share of the speech time, where a speaker segment meets a scripted
// turn, whose speaker is the scripted one under the best one-to-one matching of found and scripted
// speakers), the number of speakers found and of segments given a speaker before any voice speaks,
// the title, key terms, quiz questions and answers, flashcards and to-do items; the script's action items
// found in the summary's key points and in the to-do list (those whose owner or day the transcript
// holds where the script says it are the ones that must be there; each once, and with its owner
// where the owner's name was heard: at least 90 % of them in each half), to-do items that are no action
// item, sentences repeated or nearly repeated (80 % of their words shared) within an output, profanities the script does not
// hold, a title that is a fragment (ending on a joining word, two phrases tied with "and", a
// misread word), whether the title names the item's subject (words the corpus file gives for it), the
// pages of a document the summary draws on, and the words a
// Spanish translation of the transcript leaves in English that the translator translates; and the
// real-time factor (seconds of audio per second of work, one worker) of the whole job beside that
// of the recogniser alone on the same audio. An item the corpus left out (its synthesiser is not
// installed) is skipped with a line saying so. Each item runs as a note of a user whose custom
// vocabulary is the item's vocabulary. The last lines give each figure beside its target.
#include "extractive.hpp"
#include "spoken_numbers.hpp"
#include "translation.hpp"
#include "tess/backend/document_db.hpp"
#include "tess/backend/object_store.hpp"
#include "tess/backend/processor/note_job_processor.hpp"
#include "tess/backend/server.hpp"
#include "tess/backend/functions/output_functions.hpp"
#include "tess/backend/speech/audio_decoder.hpp"
#include "tess/backend/speech/speech_recognizer.hpp"
#include "tess/backend/speech/whisper.hpp"
#include "tess/backend/writers/note_writers.hpp"
#ifdef TESS_BENCH_LANGUAGE_MODEL
#include "tess/backend/language_model/local_language_model.hpp"
#endif

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <array>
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

using tess::backend::scoring::spokenNumbers;

// The words compared: numbers as said in English (the script spells them out); other languages'
// scripts have none.
std::vector<std::string> comparedWords(const std::string& text, const std::string& language) {
  return extractive::words(language == "en" ? spokenNumbers(text) : text);
}

WordErrors wordErrors(const std::string& reference, const std::string& hypothesis, const std::string& language) {
  const auto ref = comparedWords(reference, language);
  return {speech::wordEditDistance(ref, comparedWords(hypothesis, language)), ref.size()};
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

// Words a note should never print unless they were said: profanities and insults.
const std::set<std::string>& profanities() {
  static const std::set<std::string> list{"damn", "damned", "goddamn", "hell", "shit", "shitty", "fuck", "fucking",
                                          "fucked", "bitch", "bastard", "ass", "asshole", "arse", "crap", "piss",
                                          "pissed", "dick", "cock", "pussy", "slut", "whore", "cunt", "twat", "wanker",
                                          "bugger", "bollocks", "bloody", "idiot", "idiots", "stupid", "moron", "dumb",
                                          "jerk", "loser", "sucks", "screw", "nazi", "retard"};
  return list;
}

// Sentences of a text: split after a full stop, question or exclamation mark.
std::vector<std::string> sentencesOf(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < text.size(); ++i) {
    cur += text[i];
    if ((text[i] == '.' || text[i] == '?' || text[i] == '!') && (i + 1 == text.size() || text[i + 1] == ' ')) {
      if (extractive::words(cur).size()) out.push_back(cur);
      cur.clear();
    }
  }
  if (extractive::words(cur).size()) out.push_back(cur);
  return out;
}

// Two sentences of at least three words each that share 80 % of their words (counted on the longer one).
bool nearCopy(const std::string& a, const std::string& b) {
  const auto wa = extractive::words(a), wb = extractive::words(b);
  const std::set<std::string> sa(wa.begin(), wa.end()), sb(wb.begin(), wb.end());
  if (sa.size() < 3 || sb.size() < 3) return false;
  std::size_t shared = 0;
  for (const auto& w : sa) shared += sb.count(w);
  return double(shared) >= 0.8 * double(std::max(sa.size(), sb.size()));
}

// The pairs of near-copies among the sentences of one output, each pair shown once.
std::vector<std::string> repeatsIn(const std::string& output, const std::vector<std::string>& texts) {
  std::vector<std::string> sentences;
  for (const auto& t : texts)
    for (auto& s : sentencesOf(t)) sentences.push_back(std::move(s));
  std::vector<std::string> out;
  for (std::size_t i = 0; i < sentences.size(); ++i)
    for (std::size_t j = i + 1; j < sentences.size(); ++j)
      if (nearCopy(sentences[i], sentences[j])) out.push_back(output + ": \"" + sentences[i] + "\" ~ \"" + sentences[j] + "\"");
  return out;
}

// Lines of a Markdown text under a heading ("## Key points"), or all lines (""), without list
// marks; the topics line is left out.
std::vector<std::string> markdownLines(const std::string& markdown, const std::string& heading) {
  std::vector<std::string> out;
  bool inside = heading.empty();
  std::size_t at = 0;
  while (at <= markdown.size()) {
    std::size_t nl = markdown.find('\n', at);
    if (nl == std::string::npos) nl = markdown.size();
    std::string line = markdown.substr(at, nl - at);
    at = nl + 1;
    if (line.rfind("#", 0) == 0) {
      if (!heading.empty()) inside = line.find(heading) != std::string::npos;
      continue;
    }
    if (line.rfind("**Topics", 0) == 0) continue;
    std::size_t p = 0;
    while (p < line.size() && (line[p] == '-' || line[p] == ' ' || line[p] == '*')) ++p;
    if (line.compare(p, 4, "[ ] ") == 0) p += 4;
    line = line.substr(p);
    if (inside && !extractive::words(line).empty()) out.push_back(line);
  }
  return out;
}

// Whether a title names the item's subject: it holds one of the subject's entries, each word of an
// entry as the opening of a title word with at most three more letters ("mov" holds "moving").
bool namesSubject(const std::string& title, const std::vector<std::string>& subject) {
  const auto ws = extractive::words(title);
  return std::any_of(subject.begin(), subject.end(), [&](const std::string& entry) {
    const auto stems = extractive::words(entry);
    return !stems.empty() && std::all_of(stems.begin(), stems.end(), [&](const std::string& stem) {
      return std::any_of(ws.begin(), ws.end(), [&](const std::string& w) { return w.rfind(stem, 0) == 0 && w.size() <= stem.size() + 3; });
    });
  });
}

struct Action {
  std::string task, owner, day;
  std::vector<std::string> words;
};

// A word of the text that is the key word in some form ("book", "books", "booked").
bool holdsForm(const std::vector<std::string>& textWords, const std::string& key) {
  const std::string stem = key.substr(0, std::min(key.size(), std::max<std::size_t>(4, key.size() > 2 ? key.size() - 2 : key.size())));
  return std::any_of(textWords.begin(), textWords.end(), [&](const std::string& w) { return w.rfind(stem, 0) == 0; });
}

// Whether a line tells the action: at least half its key words (two at least, when it has two).
bool tells(const std::string& line, const Action& a) {
  const auto ws = extractive::words(line);
  std::size_t found = 0;
  for (const auto& k : a.words) found += holdsForm(ws, k);
  const std::size_t need = std::max<std::size_t>(std::min<std::size_t>(2, a.words.size()), (a.words.size() + 1) / 2);
  return found >= need;
}

// Words of the translation left in English that the translator translates when it is given the
// same sentences written properly: the script's own (its capitals and punctuation), and for words
// the script does not hold (misheard ones), the transcript's sentences with capitals and full
// stops restored.
std::vector<std::string> untranslatedWords(const std::vector<std::string>& source, const std::vector<std::string>& translated,
                                           const std::vector<std::string>& script, const std::set<std::string>& names) {
  std::set<std::string> english, scripted;
  for (const auto& s : source)
    for (const auto& w : extractive::words(s)) english.insert(w);
  for (const auto& s : script)
    for (const auto& w : extractive::words(s)) scripted.insert(w);
  std::vector<std::string> candidates;
  std::set<std::string> seen;
  for (const auto& t : translated)
    for (const auto& w : extractive::words(t))
      if (w.size() >= 3 && english.count(w) && !names.count(w) && !extractive::isNumberWord(w) && seen.insert(w).second)
        candidates.push_back(w);
  if (candidates.empty()) return {};
  // What the translator leaves of each reference.
  auto leftIn = [](const std::vector<std::string>& english, const std::vector<std::string>& spanish) {
    std::set<std::string> in, out;
    for (const auto& s : english)
      for (const auto& w : extractive::words(s)) in.insert(w);
    std::set<std::string> left;
    for (const auto& s : spanish)
      for (const auto& w : extractive::words(s))
        if (in.count(w)) left.insert(w);
    return left;
  };
  const auto scriptLeft = leftIn(script, translation::translate(script, "en", "es"));
  std::vector<std::string> restored;
  for (const auto& s : source) restored.push_back(extractive::restoredSentence(s));
  const auto restoredLeft = leftIn(restored, translation::translate(restored, "en", "es"));
  std::vector<std::string> left;
  for (const auto& w : candidates)
    if (scripted.count(w) ? !scriptLeft.count(w) : !restoredLeft.count(w)) left.push_back(w);
  return left;
}

struct Row {
  std::string name, kind, split;  // split: "tuning" or "held-out", fixed in the corpus file
  std::string language = "en";    // the language the item is spoken in, and the one heard
  std::string heardLanguage;
  std::size_t missingRun = 0;     // the longest run of the script's words missing from the transcript
  std::size_t cutSentences = 0;   // sentences of the summary that end without a full stop, question or exclamation mark
  std::size_t voices = 0, found = 0, early = 0;
  double seconds = 0, wer = 0, agreement = 0, rtfJob = 0, rtfRecognizer = 0, baselineWer = -1;
  std::size_t emptyWords = 0, errors = 0, referenceWords = 0;
  std::size_t actions = 0, required = 0, inKeyPoints = 0, inTodo = 0, todoOther = 0, repeats = 0, profane = 0,
              fragment = 0, sections = 0, sectionsDrawn = 0, untranslated = 0;
  std::size_t todoOnce = 0, todoOnceOwner = 0, withOwnerAndDay = 0, ownerAndDayHeard = 0, greetings = 0, titleRepeats = 0,
              vocabularyInsertions = 0;
  std::vector<std::string> subject;  // what a good title names, from the corpus file (empty: not measured)
  bool titleNamesSubject = false;
  // Overview sentences that copy a transcript sentence; names, figures and dates in the outputs
  // that the transcript and the vocabulary do not hold; text outputs the language model wrote.
  std::size_t overviewCopies = 0, unheld = 0, byModel = 0, textOutputs = 0;
  double slowestOutput = 0;  // seconds, the slowest text output made beside the note's job
};

// The note as the writers read it, as the processor gives it them: its sentences with their
// speakers as the note shows them.
writers::NoteText noteTextOf(const std::vector<extractive::Sentence>& sentences, const std::vector<std::string>& vocabulary,
                             const std::string& title) {
  writers::NoteText note;
  for (const auto& s : sentences) {
    std::string speaker = s.speakerName;
    if (speaker.empty() && s.speaker.rfind("SPEAKER_", 0) == 0 && s.speaker.size() > 8)
      speaker = "Speaker " + std::to_string(std::atoi(s.speaker.c_str() + 8) + 1);
    if (!s.heading) note.lines.push_back({s.text, speaker, extractive::isPleasantry(s.text)});
  }
  note.vocabulary = vocabulary;
  note.title = title;
  return note;
}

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
  // The language model the text outputs are written by: TESS_LANGUAGE_MODEL names it (else the
  // back end's default); "none", or a build without one, gives the extractive outputs.
  std::shared_ptr<writers::TextGenerator> model;
#ifdef TESS_BENCH_LANGUAGE_MODEL
  {
    namespace lm = tess::backend::language_model;
    const std::string choice = lm::languageModelChoice("");
    auto opened = lm::openLanguageModel(choice);
    if (opened.model) {
      if (const std::string problem = opened.model->check(); problem.empty()) model = opened.model;
      else std::printf("language model %s cannot serve: %s\n", choice.c_str(), problem.c_str());
    } else if (!opened.problem.empty()) {
      std::printf("%s", lm::languageModelAdvice("processor_quality_bench", choice, opened.problem).c_str());
    }
  }
#endif
  options.languageModel = model;
  std::printf("text outputs: %s\n", model ? ("written by " + model->model() + ", the extractive ones where it fails").c_str()
                                           : "extractive (no language model)");
  const writers::NoteWriters writer(model, 40);
  NoteJobProcessor processor(options);
  processor.start(server, dir / "backend");
  // The model the back end is given by default (TESS_WHISPER_MODEL names another).
  std::printf("speech model: %s\n\n", processor.modelChoice().c_str());
  // TESS_QUALITY_REPLAY=FOLDER reads the notes a run kept there (TESS_QUALITY_NOTES) instead of
  // processing the corpus again, and makes the text outputs from their transcripts: a quick look at
  // a change of the text outputs alone.
  const char* replay = std::getenv("TESS_QUALITY_REPLAY");
  // TESS_QUALITY_OUTPUTS=title,summary,… has the model write those text outputs alone (of title,
  // summary, quiz, flashcards, todo, keynotes, email, translation); the others are the extractive
  // ones, and a replay makes no translation unless asked: a quick look at a few outputs.
  const char* outputsWanted = std::getenv("TESS_QUALITY_OUTPUTS");
  auto wanted = [&](const char* output) {
    return !outputsWanted || ("," + std::string(outputsWanted) + ",").find("," + std::string(output) + ",") != std::string::npos;
  };
  if (outputsWanted) std::printf("text outputs the model writes: %s\n\n", outputsWanted);
  std::vector<Row> rows;
  int n = 0;
  for (const auto& entry : corpus.at("items")) {
    const std::string name = entry.at("name").get<std::string>();
    // TESS_QUALITY_ITEMS=NAME,NAME runs those items alone.
    if (const char* only = std::getenv("TESS_QUALITY_ITEMS");
        only && ("," + std::string(only) + ",").find("," + name + ",") == std::string::npos)
      continue;
    if (!fs::exists(corpusDir / (name + ".json"))) {
      // processor_corpus leaves out an item whose synthesiser is not installed.
      std::printf("== %s skipped: not in the corpus (its synthesiser is not installed on this machine)\n\n", name.c_str());
      continue;
    }
    const json item = json::parse(readFile(corpusDir / (name + ".json")));
    const std::string kind = item.value("kind", "");
    const bool document = kind == "document";
    Row row;
    row.name = name;
    row.split = entry.value("split", "tuning");
    row.subject = entry.value("subject", std::vector<std::string>{});
    row.kind = document ? item.value("format", "document") : item.value("recorded", false) ? kind + ", recorded" : kind;
    row.baselineWer = item.value("baseline_wer", -1.0);
    row.language = entry.value("language", std::string("en"));
    const bool english = row.language == "en";
    std::vector<std::string> vocabulary;
    for (const auto& v : item.value("vocabulary", json::array())) vocabulary.push_back(v.get<std::string>());
    std::vector<std::int16_t> pcm;
    const fs::path file = item.contains("file") ? corpusDir / item.at("file").get<std::string>() : fs::path();
    json stored;
    if (replay) {
      // The note as an earlier run kept it; its title, summary and translation are made anew below.
      if (!fs::exists(fs::path(replay) / (name + ".json"))) continue;
      stored = json::parse(readFile(fs::path(replay) / (name + ".json")));
      if (!document) row.seconds = double(speech::decodeToPcm16k(file).size()) / speech::kSampleRate;
    } else {
      if (!document) {
        pcm = speech::decodeToPcm16k(file);
        row.seconds = double(pcm.size()) / speech::kSampleRate;
      }
      // The live recogniser alone, its model loaded and the vocabulary applied as the job applied
      // it to PocketSphinx (TESS_QUALITY_JOB_ONLY=1 leaves it out, for a quicker run).
      if (!document && !std::getenv("TESS_QUALITY_JOB_ONLY")) {
        speech::SpeechRecognizer recognizer;
        recognizer.favourWords(vocabulary);
        const auto t = Clock::now();
        auto utterances = speech::transcribePcm(recognizer, pcm);
        row.rtfRecognizer = row.seconds / secondsSince(t);
      }

      // The whole job: from the stored upload (or the typed note) to the completed note.
      const std::string uid = "u" + std::to_string(n), id = "quality" + std::to_string(n++);
      DocumentWrite user;
      user.path = "users/" + uid;
      user.data = json{{"customVocabulary", item.value("vocabulary", json::array())}};
      DocumentWrite note;
      note.path = "notes/" + id;
      json input;
      std::string folder = "raw-audio-uploads", type = "audio/wav";
      if (!document) {
        if (file.extension() == ".m4a") type = "audio/mp4";
        input = json{{"type", "audio_recording"}, {"local_path", "/" + file.filename().string()}};
      } else if (item.contains("text")) {
        input = json{{"type", "text"}, {"content", item.at("text")}};
      } else {
        folder = "document-uploads";
        type = file.extension() == ".pdf" ? "application/pdf" : "image/jpeg";
        input = json{{"type", "document"}, {"contentType", type}, {"fileName", file.filename().string()}};
      }
      note.data = json{{"id", id}, {"user_id", uid}, {"state", document && item.contains("text") ? "PROCESSING" : "UPLOADING"},
                       {"outputs", json::object()}, {"input", input}};
      server.documents().commit("velmoro", {user, note});
      const auto t = Clock::now();
      if (item.contains("text")) {
        Caller owner;
        owner.uid = uid;
        processor.noteReady(owner, id);
      } else {
        StoredObject o = server.objects().put("r2-uploads", folder + "/" + uid + "/" + id + "/" + file.filename().string(),
                                              readFile(file), type, json::object());
        processor.objectStored(o);
      }
      processor.waitIdle(900);
      const double jobSeconds = secondsSince(t);
      if (!document) row.rtfJob = row.seconds / jobSeconds;
      stored = server.documents().get("velmoro", "notes/" + id)->data;
      if (stored.value("state", "") != "COMPLETED") {
        std::cerr << name << ": the note did not complete: " << stored.value("error", json()).dump() << "\n";
        return 1;
      }
      // The transcript in Spanish, as the note's translation makes it (of an English note).
      if (english) {
        Caller owner;
        owner.uid = uid;
        OutputRequest request;
        request.noteId = id;
        request.outputKey = "TRANSCRIPT";
        request.options = json{{"language", "es"}, {"forceTranslate", true}};
        processor.outputAwaited(owner, request, [](std::exception_ptr) {});
        processor.waitIdle(300);
        stored = server.documents().get("velmoro", "notes/" + id)->data;
      }
    }
    const json outputs = stored.at("outputs");
    // TESS_QUALITY_NOTES=FOLDER keeps each processed note there as NAME.json, to study offline.
    if (const char* keep = std::getenv("TESS_QUALITY_NOTES"); keep && !replay) {
      fs::create_directories(keep);
      std::ofstream(fs::path(keep) / (name + ".json")) << stored.dump(1) << "\n";
    }

    std::string script, transcript, reference;
    std::vector<Span> truth, found;
    std::set<std::string> voices, speakers, scriptWords, names;
    double firstVoice = 1e9;
    if (document) {
      for (const auto& page : item.at("pages"))
        for (const auto& line : page) script += "\n    " + line.get<std::string>(), reference += line.get<std::string>() + " ";
    } else {
      for (const auto& turn : item.at("turns")) {
        script += "\n    [" + turn.at("speaker").get<std::string>() + "] " + turn.at("text").get<std::string>();
        truth.push_back({turn.at("start").get<double>(), turn.at("end").get<double>(), turn.at("speaker").get<std::string>()});
        voices.insert(turn.at("speaker").get<std::string>());
        firstVoice = std::min(firstVoice, truth.back().start);
        reference += turn.at("text").get<std::string>() + " ";
      }
    }
    for (const auto& w : extractive::words(reference)) scriptWords.insert(w);
    // Names: words the script only ever writes with a capital (weekdays and months are words).
    {
      std::set<std::string> lower;
      for (const auto& w : extractive::writtenWords(reference))
        if (!std::isupper(static_cast<unsigned char>(w[0]))) lower.insert(w);
      for (const auto& w : extractive::writtenWords(reference))
        if (std::isupper(static_cast<unsigned char>(w[0])) && !lower.count(extractive::lowerCase(w)) &&
            !extractive::isDateWord(extractive::lowerCase(w)))
          names.insert(extractive::lowerCase(w));
    }
    for (const auto& v : vocabulary) names.insert(extractive::lowerCase(v));
    std::vector<std::string> texts, translatedTexts;
    std::vector<double> middles;  // each transcript segment's middle, in seconds
    for (const auto& s : outputs.at("TRANSCRIPT").at("data").at("segments")) {
      texts.push_back(s.at("text").get<std::string>());
      middles.push_back((s.value("start", 0.0) + s.value("end", 0.0)) / 2);
      transcript += (transcript.empty() ? "" : " ") + texts.back();
    }
    for (const auto& s : outputs.at("TRANSCRIPT").at("data").value("translated_segments", json::array()))
      translatedTexts.push_back(s.value("text", ""));
    if (!document) {
      for (const auto& s : outputs.at("DIARIZATION").at("data").at("segments")) {
        found.push_back({s.at("start").get<double>(), s.at("end").get<double>(), s.at("speaker").get<std::string>()});
        speakers.insert(found.back().speaker);
        if (found.back().end <= firstVoice + 0.25) ++row.early;
      }
    }
    const auto errors = wordErrors(reference, transcript, row.language);
    row.missingRun = speech::longestMissingRun(comparedWords(reference, row.language), comparedWords(transcript, row.language));
    row.heardLanguage = outputs.at("TRANSCRIPT").at("data").value("language", std::string());
    row.wer = errors.rate();
    row.errors = errors.errors;
    row.referenceWords = errors.reference;
    row.voices = voices.size();
    row.found = speakers.size();
    row.agreement = document ? 1 : speakerAgreement(truth, found);

    // The text outputs, made from the stored transcript and speakers as the processor makes them on request.
    std::vector<extractive::SegmentSpeaker> segmentSpeakers;
    if (!document) {
      const auto& diarized = outputs.at("DIARIZATION").at("data").at("segments");
      if (diarized.size() == texts.size())
        for (const auto& s : diarized) segmentSpeakers.push_back({s.value("speaker", ""), s.value("speakerName", "")});
    }
    const auto sentences = extractive::rankSentences(texts, segmentSpeakers);
    // Each text output as the processor makes it: the model's where what it wrote holds.
    auto madeBy = [&](bool written) {
      row.textOutputs += 1;
      row.byModel += written;
    };
    // How long each text output takes to write (the model's, and its fallback).
    auto timed = [&](auto make) {
      const auto t = Clock::now();
      auto made = make();
      row.slowestOutput = std::max(row.slowestOutput, secondsSince(t));
      return made;
    };
    writers::NoteText noteText = noteTextOf(sentences, vocabulary, "");
    std::string title = stored.value("title", "");
    if (replay) {
      const auto written = wanted("title") ? timed([&] { return writer.title(noteText); }) : std::nullopt;
      title = written ? *written : extractive::title(sentences);
      if (wanted("title")) madeBy(written.has_value());
    } else {
      madeBy(outputs.at("SUMMARY").at("data").value("llm_provider", "extractive") != "extractive");
    }
    noteText.title = title;
    std::string summary = outputs.at("SUMMARY").at("data").value("summary", "");
    if (replay) {
      const auto written = wanted("summary") ? timed([&] { return writer.summary(noteText, "medium"); }) : std::nullopt;
      summary = written ? *written : extractive::summaryMarkdown(sentences, "medium");
      if (wanted("summary")) madeBy(written.has_value());
    }
    if (replay && wanted("translation")) translatedTexts = translation::translateTranscript(texts, "en", "es");
    const auto terms = extractive::keyTerms(sentences, 8);
    std::vector<std::string> answers, questions, fronts, backs, cardTerms, todos;
    const auto writtenQuiz = wanted("quiz") ? timed([&] { return writer.quizQuestions(noteText, 5, nullptr); }) : std::nullopt;
    if (wanted("quiz")) madeBy(writtenQuiz.has_value());
    for (const auto& q : writtenQuiz ? *writtenQuiz : extractive::quizQuestions(sentences, 5, nullptr)) {
      answers.push_back(q.at("correct_answer"));
      std::string question = q.at("question");  // "Fill in the blank: SENTENCE"
      if (question.rfind("Fill in the blank: ", 0) == 0) question = question.substr(19);
      questions.push_back(question);
    }
    const auto writtenCards = wanted("flashcards") ? timed([&] { return writer.flashcards(noteText, 6, nullptr); }) : std::nullopt;
    if (wanted("flashcards")) madeBy(writtenCards.has_value());
    for (const auto& c : writtenCards ? *writtenCards : extractive::flashcards(sentences, 6, nullptr)) {
      fronts.push_back(c.at("front"));
      backs.push_back(c.at("back"));
      if (c.contains("hint")) {
        std::string hint = c.at("hint").get<std::string>();  // "Think of TERM."
        if (hint.rfind("Think of ", 0) == 0) cardTerms.push_back(hint.substr(9, hint.size() - 10));
      }
    }
    // The to-do list as the processor makes it: the model's, with the rules' tasks it left out, else
    // the rules' list.
    const auto writtenTodo =
        wanted("todo") ? timed([&] { return writer.todolist(noteText, extractive::taskCandidates(sentences)); }) : std::nullopt;
    if (wanted("todo")) madeBy(writtenTodo.has_value());
    const json todoList = writtenTodo ? *writtenTodo : extractive::todolistPayload(sentences);
    for (const auto& task : todoList.at("todo_items")) todos.push_back(task.at("task"));
    std::vector<Action> actions;
    for (const auto& a : item.value("actions", json::array()))
      actions.push_back({a.value("task", ""), a.value("owner", ""), a.value("day", ""), a.value("words", std::vector<std::string>{})});
    const auto empty = emptyWordsIn(title, terms, answers, cardTerms);
    row.emptyWords = empty.size();

    // Action items: the ones the transcript names the owner or day of must reach both lists. In a
    // recording a word counts as heard where a scripted turn says it: a transcript segment whose
    // middle lies in that turn (a second either side) holds it. A name the custom vocabulary put
    // somewhere else ("David" where "the marketing" was said, while "Good morning David" was
    // misheard) is no owner heard.
    const auto heardWords = extractive::words(transcript);
    std::vector<std::vector<std::string>> segmentWords;
    for (const auto& t : texts) segmentWords.push_back(extractive::words(t));
    auto heard = [&](const std::string& w) {
      if (w.empty()) return false;
      const std::string lw = extractive::lowerCase(w);
      auto holds = [&](const std::vector<std::string>& ws) { return std::find(ws.begin(), ws.end(), lw) != ws.end(); };
      if (document) return holds(heardWords);
      for (std::size_t i = 0; i < texts.size(); ++i)
        if (holds(segmentWords[i]))
          for (const auto& turn : item.at("turns"))
            if (middles[i] >= turn.at("start").get<double>() - 1 && middles[i] <= turn.at("end").get<double>() + 1 &&
                holds(extractive::words(turn.at("text").get<std::string>())))
              return true;
      return false;
    };
    const auto keyPoints = markdownLines(summary, "Key points");
    std::vector<std::string> actionLines;
    for (const auto& a : actions) {
      // An action item the recogniser got: its owner or day is in the transcript, and one stretch of
      // speech (a transcript segment, or a sentence of a document) holds enough of its words to tell it.
      const bool required = (heard(a.owner) || heard(a.day)) &&
                            std::any_of(sentences.begin(), sentences.end(), [&](const auto& s) { return tells(s.text, a); });
      const bool inKeys = std::any_of(keyPoints.begin(), keyPoints.end(), [&](const std::string& l) { return tells(l, a); });
      const bool inTodo = std::any_of(todos.begin(), todos.end(), [&](const std::string& l) { return tells(l, a); });
      row.actions += 1;
      row.required += required;
      row.inKeyPoints += required && inKeys;
      row.inTodo += required && inTodo;
      // Exactly once, and with its owner and day where the transcript holds both.
      const auto telling = std::count_if(todos.begin(), todos.end(), [&](const std::string& l) { return tells(l, a); });
      row.todoOnce += required && telling == 1;
      // Once, and with its owner where the owner's name was heard.
      const bool named = heard(a.owner);
      row.todoOnceOwner += required && telling == 1 && (!named || std::any_of(todos.begin(), todos.end(), [&](const std::string& l) {
        const auto ws = extractive::words(l);
        return tells(l, a) && std::find(ws.begin(), ws.end(), extractive::lowerCase(a.owner)) != ws.end();
      }));
      const bool both = required && !a.owner.empty() && !a.day.empty() && heard(a.owner) && heard(a.day);
      const bool complete = both && std::any_of(todos.begin(), todos.end(), [&](const std::string& l) {
        const auto ws = extractive::words(l);
        return tells(l, a) && std::find(ws.begin(), ws.end(), extractive::lowerCase(a.owner)) != ws.end() &&
               std::find(ws.begin(), ws.end(), a.day) != ws.end();
      });
      row.ownerAndDayHeard += both;
      row.withOwnerAndDay += complete;
      actionLines.push_back(std::string(required ? "  " : "  (not heard) ") + "\"" + a.task + "\": key points " +
                            (inKeys ? "yes" : "no") + ", to-do " + (inTodo ? "yes" : "no"));
    }
    std::vector<std::string> otherTodos;
    // A to-do item is one of the action items when it holds a word of one, or its day (misheard
    // ones included).
    for (const auto& t : todos)
      if (std::none_of(actions.begin(), actions.end(), [&](const Action& a) {
            const auto ws = extractive::words(t);
            return std::any_of(a.words.begin(), a.words.end(), [&](const std::string& k) { return holdsForm(ws, k); }) ||
                   (!a.day.empty() && std::find(ws.begin(), ws.end(), a.day) != ws.end());
          }))
        otherTodos.push_back(t);
    row.todoOther = otherTodos.size();

    // Greetings, thanks and sign-offs in the overview, the key notes and the e-mail's summary: a line
    // that opens with one and names at most two things besides the script's names.
    const auto writtenKeynotes = wanted("keynotes") ? timed([&] { return writer.keynotes(noteText); }) : std::nullopt;
    if (wanted("keynotes")) madeBy(writtenKeynotes.has_value());
    const std::string keynotes = writtenKeynotes ? *writtenKeynotes : extractive::keynotesMarkdown(sentences);
    const auto writtenEmail = wanted("email") ? timed([&] { return writer.email(noteText, {}); }) : std::nullopt;
    if (wanted("email")) madeBy(writtenEmail.has_value());
    const json email = writtenEmail ? *writtenEmail : extractive::emailPayload(sentences, {});
    std::vector<std::string> emailSummary;
    {
      const std::string body = email.at("body");
      const auto start = body.find("conversation.\n\n"), end = body.find("\nNext steps:");
      if (start != std::string::npos)
        emailSummary = markdownLines(body.substr(start + 15, end == std::string::npos ? std::string::npos : end - start - 15), "");
    }
    std::vector<std::string> greetingLines;
    // Transcript segments heard within a scripted turn of small talk alone (greetings, checking the
    // line, how are you, taking leave): a line of an output drawn from one is small talk however
    // it was misheard.
    // The synthesised item times its turns in the script's order; which turns are small talk the
    // script itself says.
    std::vector<std::vector<std::string>> smallTalk;
    if (!document) {
      const json& timed = item.at("turns");
      const json& scripted = entry.at("turns");
      if (timed.size() != scripted.size()) {
        std::fprintf(stderr, "%s: %zu timed turns for %zu in the script; synthesise the corpus again\n", name.c_str(),
                     timed.size(), scripted.size());
        return 1;
      }
      for (std::size_t i = 0; i < texts.size(); ++i)
        for (std::size_t k = 0; k < timed.size(); ++k)
          if (scripted[k].value("small_talk", false) && middles[i] >= timed[k].at("start").get<double>() - 0.25 &&
              middles[i] <= timed[k].at("end").get<double>() + 0.25)
            smallTalk.push_back(segmentWords[i]);
    }
    auto greeting = [&](const std::string& line) {
      static const std::vector<std::string> cues{"hi", "hello", "hey", "good morning", "good afternoon", "welcome",
                                                 "thanks", "thank you", "bye", "goodbye", "see you", "can you hear",
                                                 "hear us", "hear me", "are you there"};
      const auto ws = extractive::words(line);
      const bool drawnFromSmallTalk = !ws.empty() && std::any_of(smallTalk.begin(), smallTalk.end(), [&](const auto& seg) {
        std::size_t in = 0;
        for (const auto& w : ws) in += std::find(seg.begin(), seg.end(), w) != seg.end();
        return 3 * in >= 2 * ws.size() + (ws.size() > 3 ? 0 : 1);
      });
      if (drawnFromSmallTalk) return true;
      std::string opening;
      for (std::size_t i = 0; i < std::min<std::size_t>(4, ws.size()); ++i) opening += " " + ws[i];
      const bool opens = std::any_of(cues.begin(), cues.end(), [&](const std::string& c) {
        return (opening + " ").find(" " + c + " ") != std::string::npos;
      });
      std::size_t named = 0;
      for (const auto& w : ws) named += !extractive::isStopWord(w) && !names.count(w) && w.size() > 2;
      return opens && named <= 2;
    };
    for (const auto& [what, list] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"overview", markdownLines(summary, "Overview")}, {"key points", markdownLines(summary, "Key points")},
             {"key notes", markdownLines(keynotes, "Key notes")}, {"e-mail", emailSummary},
             {"to-do and the e-mail's next steps", todos}})
      for (const auto& l : list)
        if (greeting(l)) greetingLines.push_back(what + ": \"" + l + "\"");
    row.greetings = greetingLines.size();

    // The summary's sentences cut short: one that ends without its mark is a piece of a sentence
    // (a stretch cut inside it).
    std::vector<std::string> cutShort;
    if (!document)
      for (const auto& l : markdownLines(summary, ""))
        for (const auto& sentence : sentencesOf(l)) {
          const auto end = sentence.find_last_not_of(" \"')");
          if (end != std::string::npos && std::string(".?!").find(sentence[end]) == std::string::npos) cutShort.push_back(sentence);
        }
    row.cutSentences = cutShort.size();
    row.titleNamesSubject = namesSubject(title, row.subject);

    // Overview sentences that copy a transcript sentence (80 % of their words shared).
    std::vector<std::string> copied;
    for (const auto& l : markdownLines(summary, "Overview"))
      for (const auto& sentence : sentencesOf(l))
        if (std::any_of(sentences.begin(), sentences.end(), [&](const auto& t) { return nearCopy(sentence, t.text); }))
          copied.push_back(sentence);
    row.overviewCopies = copied.size();
    // Names (words written with a capital inside a sentence), figures and dates in the outputs that
    // neither the transcript, the vocabulary nor the speakers' labels hold.
    std::set<std::string> held;
    // A name owning something is the name ("Gutenberg's" holds "Gutenberg").
    auto owner = [](std::string w) {
      if (w.size() > 2 && w.compare(w.size() - 2, 2, "'s") == 0) w.resize(w.size() - 2);
      return w;
    };
    for (const auto& w : extractive::words(spokenNumbers(transcript))) held.insert(owner(w));
    for (const auto& v : vocabulary)
      for (const auto& w : extractive::words(spokenNumbers(v))) held.insert(owner(w));
    for (const auto& l : noteText.lines)
      for (const auto& w : extractive::words(spokenNumbers(l.speaker))) held.insert(owner(w));
    std::vector<std::string> unheld;
    auto checkHeld = [&](const std::string& what, const std::string& text) {
      for (const auto& sentence : sentencesOf(text)) {
        const auto written = extractive::writtenWords(sentence);
        for (std::size_t i = 0; i < written.size(); ++i) {
          const std::string w = owner(extractive::lowerCase(written[i]));
          const bool capital = std::isupper(static_cast<unsigned char>(written[i][0]));
          const bool name = i > 0 && capital && w != "i";
          const bool date = extractive::isDateWord(w) && (capital || (w != "may" && w != "march"));
          if ((name || date) && !held.count(w)) unheld.push_back(what + ": " + written[i]);
        }
        for (const auto& w : extractive::words(spokenNumbers(sentence)))
          if (extractive::isNumberWord(w) && !held.count(w)) unheld.push_back(what + ": " + w);
      }
    };
    checkHeld("title", title);
    for (const auto& l : markdownLines(summary, "")) checkHeld("summary", l);
    for (const auto& l : markdownLines(keynotes, "")) checkHeld("key notes", l);
    for (const auto& l : todos) checkHeld("to-do", l);
    for (const auto& l : emailSummary) checkHeld("e-mail", l);
    for (std::size_t i = 0; i < questions.size(); ++i) checkHeld("quiz", questions[i] + " " + (i < answers.size() ? answers[i] : ""));
    for (const auto& l : backs) checkHeld("flashcards", l);
    row.unheld = unheld.size();

    // A title's word said twice in it.
    {
      std::set<std::string> once;
      for (const auto& w : extractive::words(title)) row.titleRepeats += !extractive::isStopWord(w) && !once.insert(w).second;
    }

    // Custom vocabulary heard where the script does not say it: per word, the times the transcript
    // holds it beyond the script's count.
    std::vector<std::string> inserted;
    const auto referenceWords = extractive::words(reference);
    for (const auto& v : vocabulary) {
      const std::string w = extractive::lowerCase(v);
      const auto said = std::count(heardWords.begin(), heardWords.end(), w);
      const auto scripted = std::count(referenceWords.begin(), referenceWords.end(), w);
      if (said > scripted) {
        row.vocabularyInsertions += std::size_t(said - scripted);
        inserted.push_back(v + " " + std::to_string(said) + " for " + std::to_string(scripted));
      }
    }

    // Repeats within any output.
    std::vector<std::string> repeats;
    for (const auto& [what, list] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"summary", markdownLines(summary, "")}, {"key terms", terms}, {"quiz", questions},
             {"key notes", markdownLines(keynotes, "Key notes")}, {"e-mail", emailSummary},
             {"flashcards", backs}, {"to-do", todos}}) {
      auto r = repeatsIn(what, list);
      repeats.insert(repeats.end(), r.begin(), r.end());
    }
    row.repeats = repeats.size();

    // Profanities and insults the script does not hold, in any of the note's headline outputs.
    std::set<std::string> profane;
    for (const std::vector<std::string>* list : std::initializer_list<const std::vector<std::string>*>{&terms, &questions, &answers, &fronts, &backs, &todos})
      for (const auto& text : *list)
        for (const auto& w : extractive::words(text))
          if (profanities().count(w) && !scriptWords.count(w)) profane.insert(w);
    for (const std::string& text : {title, summary})
      for (const auto& w : extractive::words(text))
        if (profanities().count(w) && !scriptWords.count(w)) profane.insert(w);
    row.profane = profane.size();

    // A title is a fragment when it ends on a joining word or holds a misread word (letters and
    // digits run together, as OCR slips give).
    {
      const auto ws = extractive::words(title);
      bool slip = false;
      for (const auto& w : ws)
        slip |= std::any_of(w.begin(), w.end(), ::isdigit) && std::any_of(w.begin(), w.end(), ::isalpha) &&
                !(w.size() > 2 && (w.ends_with("th") || w.ends_with("st") || w.ends_with("nd") || w.ends_with("rd")));
      static const std::set<std::string> joiners{"and", "or", "of", "the", "a", "to", "for", "with", "in", "on", "but"};
      // Two phrases tied with "and" and nothing joining them otherwise ("Design and library website").
      static const std::set<std::string> linking{"for", "of", "on", "about", "in", "with", "from", "at", "to", "by"};
      const bool tied = std::find(ws.begin(), ws.end(), "and") != ws.end() &&
                        std::none_of(ws.begin(), ws.end(), [](const std::string& w) { return linking.count(w) > 0; });
      row.fragment = ws.empty() || joiners.count(ws.back()) || slip || tied;
    }

    // The pages of a document the summary draws on: a page counts when a summary sentence nearly
    // copies one of its own lines (lines that recur on other pages, as headers and footers do, are
    // no page's own).
    std::vector<std::string> pagesMissed;
    if (document && item.at("pages").size() > 1) {
      const auto pages = item.at("pages").get<std::vector<std::vector<std::string>>>();
      const auto summaryLines = markdownLines(summary, "");
      std::vector<std::string> summarySentences;
      for (const auto& l : summaryLines)
        for (auto& s : sentencesOf(l)) summarySentences.push_back(std::move(s));
      for (std::size_t p = 0; p < pages.size(); ++p) {
        std::vector<std::string> own;
        for (const auto& line : pages[p]) {
          bool elsewhere = false;
          for (std::size_t q = 0; q < pages.size() && !elsewhere; ++q)
            if (q != p)
              for (const auto& other : pages[q]) elsewhere |= nearCopy(line, other);
          if (!elsewhere && extractive::words(line).size() >= 3) own.push_back(line);
        }
        if (own.empty()) continue;
        row.sections += 1;
        const bool drawn = std::any_of(own.begin(), own.end(), [&](const std::string& l) {
          return std::any_of(summarySentences.begin(), summarySentences.end(), [&](const std::string& s) { return nearCopy(l, s); });
        });
        row.sectionsDrawn += drawn;
        if (!drawn) pagesMissed.push_back("page " + std::to_string(p + 1));
      }
    }

    std::vector<std::string> scriptSentences;
    if (document) {
      for (const auto& page : item.at("pages"))
        for (const auto& line : page) scriptSentences.push_back(line.get<std::string>());
    } else {
      for (const auto& turn : item.at("turns")) scriptSentences.push_back(turn.at("text").get<std::string>());
    }
    const auto untranslated = english ? untranslatedWords(texts, translatedTexts, scriptSentences, names) : std::vector<std::string>{};
    row.untranslated = untranslated.size();

    std::printf("== %s (%s, %zu voice%s, %.1f s; %s half)\n", name.c_str(), row.kind.c_str(), row.voices,
                row.voices == 1 ? "" : "s", row.seconds, row.split.c_str());
    std::printf("  script:%s\n", script.c_str());
    std::printf("  transcript:\n    %s\n", transcript.c_str());
    std::printf("  word error rate %.3f (%zu of %zu words)   speakers %zu, found %zu   speaker agreement %.1f %%   "
                "segments before the first voice %zu\n",
                row.wer, errors.errors, errors.reference, row.voices, row.found, row.agreement * 100, row.early);
    std::printf("  longest run of the script's words missing from the transcript: %zu   language %s, heard %s\n", row.missingRun,
                row.language.c_str(), row.heardLanguage.c_str());
    if (!document && !replay && row.rtfRecognizer > 0)
      std::printf("  real-time factor: whole job %.2f, recogniser alone %.2f (the job takes %.2f times the recogniser's time)\n",
                  row.rtfJob, row.rtfRecognizer, row.rtfRecognizer / row.rtfJob);
    std::printf("  title:            %s%s\n", title.c_str(), row.fragment ? "   (a fragment)" : "");
    if (!row.subject.empty())
      std::printf("  title names the subject (%s): %s\n", joined(row.subject).c_str(), row.titleNamesSubject ? "yes" : "no");
    std::printf("  summary:\n    %s\n", joined(markdownLines(summary, ""), "\n    ").c_str());
    std::printf("  summary sentences cut short: %s\n", joined(cutShort, " | ").c_str());
    std::printf("  key terms:        %s\n", joined(terms).c_str());
    std::printf("  quiz answers:     %s\n", joined(answers).c_str());
    std::printf("  quiz questions:   %s\n", joined(questions, " | ").c_str());
    std::printf("  flashcard fronts: %s\n", joined(fronts, " | ").c_str());
    std::printf("  flashcard backs:  %s\n", joined(backs, " | ").c_str());
    std::printf("  to-do:            %s\n", joined(todos, " | ").c_str());
    std::printf("  the to-do list made by: %s\n", writtenTodo ? "the language model (with the rules' tasks it left out)" : "the rules");
    std::printf("  action items (%zu whose owner or day was heard): %zu in the key points, %zu in the to-do list\n%s\n",
                row.required, row.inKeyPoints, row.inTodo, joined(actionLines, "\n").c_str());
    std::printf("  to-do items that are no action item: %s\n", joined(otherTodos, " | ").c_str());
    std::printf("  heard action items once in the to-do list: %zu of %zu (with their owner where the name was heard: %zu); with "
                "owner and day where both were heard: %zu of %zu\n",
                row.todoOnce, row.required, row.todoOnceOwner, row.withOwnerAndDay, row.ownerAndDayHeard);
    std::printf("  key notes:\n    %s\n", joined(markdownLines(keynotes, "Key notes"), "\n    ").c_str());
    std::printf("  e-mail summary:\n    %s\n", joined(emailSummary, "\n    ").c_str());
    std::printf("  greetings in the overview, key notes or e-mail: %s\n", joined(greetingLines, " | ").c_str());
    std::printf("  vocabulary heard beyond the script: %s\n", joined(inserted).c_str());
    std::printf("  repeated or nearly repeated sentences: %s\n", joined(repeats, "\n    ").c_str());
    std::printf("  profanities or insults the script does not hold: %s\n",
                joined(std::vector<std::string>(profane.begin(), profane.end())).c_str());
    if (row.sections)
      std::printf("  pages the summary draws on: %zu of %zu (missed: %s)\n", row.sectionsDrawn, row.sections,
                  joined(pagesMissed).c_str());
    std::printf("  Spanish translation:\n    %s\n", joined(translatedTexts, "\n    ").c_str());
    std::printf("  words the translation leaves in English: %s\n", joined(untranslated).c_str());
    std::printf("  overview sentences that copy a transcript sentence: %s\n", joined(copied, " | ").c_str());
    std::printf("  names, figures and dates the note does not hold: %s\n", joined(unheld, " | ").c_str());
    std::printf("  text outputs written by the language model: %zu of %zu (the slowest in %.1f s)\n", row.byModel,
                row.textOutputs, row.slowestOutput);
    std::printf("  stop words or fillers among title, key terms, quiz answers, flashcard terms: %s\n\n",
                joined(empty).c_str());
    std::fflush(stdout);
    rows.push_back(row);
  }
  processor.stop();
  server.stop();
  fs::remove_all(dir);

  // once: heard action items exactly once in the to-do list; o+d: to-do items with owner and day of
  // those whose owner and day were both heard; greet: greetings or line checks in the to-do list, summary, key notes or
  // e-mail; trep: words repeated in the title; vocab: vocabulary words heard beyond the script's count; subj: the title
  // names the item's subject.
  // miss: the longest run of the script's words missing from the transcript; lang: the item's language.
  std::printf("%-22s %-8s %-17s %4s %7s %7s %4s %6s %5s %5s %9s %7s %7s %5s %4s %4s %4s %4s %4s %5s %5s %5s %5s %5s %5s %4s %5s %4s\n", "item",
              "half", "kind", "lang", "audio_s", "WER", "miss", "voices", "found", "early", "agreement", "rtf_job", "rtf_asr", "empty", "keys", "todo",
              "xtra", "rep", "prof", "frag", "pages", "untr", "once", "o+d", "greet", "trep", "vocab", "subj");
  std::size_t errorSum = 0, wordSum = 0;
  double seconds = 0, jobSeconds = 0, recognizerSeconds = 0;
  for (const auto& r : rows) {
    char keys[16], todo[16], pages[16], once[16], ownerDay[16];
    std::snprintf(keys, sizeof keys, "%zu/%zu", r.inKeyPoints, r.required);
    std::snprintf(todo, sizeof todo, "%zu/%zu", r.inTodo, r.required);
    std::snprintf(pages, sizeof pages, "%zu/%zu", r.sectionsDrawn, r.sections);
    std::snprintf(once, sizeof once, "%zu/%zu", r.todoOnce, r.required);
    std::snprintf(ownerDay, sizeof ownerDay, "%zu/%zu", r.withOwnerAndDay, r.ownerAndDayHeard);
    std::printf("%-22s %-8s %-17s %4s %7.1f %7.3f %4zu %6zu %5zu %5zu %8.1f%% %7.2f %7.2f %5zu %4s %4s %4zu %4zu %4zu %4zu %5s %5zu %5s %5s %5zu %4zu %5zu %4s\n",
                r.name.c_str(), r.split.c_str(), r.kind.c_str(), r.language.c_str(), r.seconds, r.wer, r.missingRun, r.voices, r.found, r.early, r.agreement * 100, r.rtfJob,
                r.rtfRecognizer, r.emptyWords, keys, todo, r.todoOther, r.repeats, r.profane, r.fragment, pages,
                r.untranslated, once, ownerDay, r.greetings, r.titleRepeats, r.vocabularyInsertions,
                r.subject.empty() ? "-" : r.titleNamesSubject ? "yes" : "no");
    errorSum += r.errors;
    wordSum += r.referenceWords;
    if (r.seconds > 0 && r.rtfJob > 0) {
      seconds += r.seconds;
      jobSeconds += r.seconds / r.rtfJob;
      if (r.rtfRecognizer > 0) recognizerSeconds += r.seconds / r.rtfRecognizer;
    }
  }
  std::printf("%-22s %-8s %-17s %4s %7.1f %7.3f %4s %6s %5s %5s %9s %7.2f %7.2f\n", "whole corpus", "", "", "", seconds,
              wordSum ? double(errorSum) / double(wordSum) : 0, "", "", "", "", "", jobSeconds > 0 ? seconds / jobSeconds : 0,
              recognizerSeconds > 0 ? seconds / recognizerSeconds : 0);

  // Every figure summed over each half of the corpus, the tuning half beside the held-out one.
  {
    struct Sums {
      std::size_t items = 0, spokenItems = 0, speakersRight = 0, errors = 0, words = 0, required = 0, keys = 0, todo = 0,
                  once = 0, onceOwner = 0, ownerDay = 0, ownerDayHeard = 0, other = 0, greetings = 0, repeats = 0, profane = 0,
                  fragment = 0, titleRepeats = 0, vocabulary = 0, untranslated = 0, pages = 0, pagesDrawn = 0,
                  werWorse = 0, early = 0, subjectItems = 0, subjectNamed = 0, missingRun = 0, cutSentences = 0,
                  overviewCopies = 0, unheld = 0, byModel = 0, textOutputs = 0;
      double agreement = 0, slowestOutput = 0;
    };
    std::map<std::string, Sums> halves{{"tuning", {}}, {"held-out", {}}};
    for (const auto& r : rows) {
      auto& h = halves[r.split];
      ++h.items;
      if (r.voices > 0) {
        ++h.spokenItems;
        h.speakersRight += r.found == r.voices;
        h.agreement += r.agreement;
        h.early += r.early;
        h.vocabulary += r.vocabularyInsertions;
      }
      h.errors += r.errors, h.words += r.referenceWords;
      if (r.voices > 0) h.missingRun = std::max(h.missingRun, r.missingRun);
      h.cutSentences += r.cutSentences;
      h.required += r.required, h.keys += r.inKeyPoints, h.todo += r.inTodo, h.once += r.todoOnce, h.onceOwner += r.todoOnceOwner;
      h.ownerDay += r.withOwnerAndDay, h.ownerDayHeard += r.ownerAndDayHeard, h.other += r.todoOther;
      h.greetings += r.greetings, h.repeats += r.repeats, h.profane += r.profane, h.fragment += r.fragment;
      h.titleRepeats += r.titleRepeats, h.untranslated += r.untranslated, h.pages += r.sections;
      h.pagesDrawn += r.sectionsDrawn;
      h.subjectItems += !r.subject.empty(), h.subjectNamed += !r.subject.empty() && r.titleNamesSubject;
      h.overviewCopies += r.overviewCopies, h.unheld += r.unheld, h.byModel += r.byModel, h.textOutputs += r.textOutputs;
      h.slowestOutput = std::max(h.slowestOutput, r.slowestOutput);
      h.werWorse += r.baselineWer >= 0 && std::lround(r.wer * 1000) > std::lround(r.baselineWer * 1000);
    }
    const Sums &t = halves["tuning"], &o = halves["held-out"];
    auto line = [](const char* what, const std::string& a, const std::string& b) {
      std::printf("  %-52s %12s %12s\n", what, a.c_str(), b.c_str());
    };
    auto of = [](std::size_t a, std::size_t b) { return std::to_string(a) + "/" + std::to_string(b); };
    auto rate = [](std::size_t e, std::size_t w) {
      char b[16];
      std::snprintf(b, sizeof b, "%.3f", w ? double(e) / double(w) : 0.0);
      return std::string(b);
    };
    auto share = [](double sum, std::size_t n) {
      char b[16];
      std::snprintf(b, sizeof b, "%.1f%%", n ? 100 * sum / double(n) : 0.0);
      return std::string(b);
    };
    std::printf("\nthe two halves of the corpus:\n");
    line("figure", "tuning", "held-out");
    line("items", std::to_string(t.items), std::to_string(o.items));
    line("word error rate (all words)", rate(t.errors, t.words), rate(o.errors, o.words));
    line("longest run of script words missing (most of any item)", std::to_string(t.missingRun), std::to_string(o.missingRun));
    line("summary sentences cut short", std::to_string(t.cutSentences), std::to_string(o.cutSentences));
    line("items whose word error rose above their baseline", std::to_string(t.werWorse), std::to_string(o.werWorse));
    line("spoken items with speakers found = voices", of(t.speakersRight, t.spokenItems), of(o.speakersRight, o.spokenItems));
    line("speaker agreement (mean over spoken items)", share(t.agreement, t.spokenItems), share(o.agreement, o.spokenItems));
    line("segments given a speaker before any voice", std::to_string(t.early), std::to_string(o.early));
    line("heard action items in the key points", of(t.keys, t.required), of(o.keys, o.required));
    line("heard action items in the to-do list", of(t.todo, t.required), of(o.todo, o.required));
    line("heard action items exactly once in the to-do list", of(t.once, t.required), of(o.once, o.required));
    line("heard action items once, with the owner where a name was said", of(t.onceOwner, t.required), of(o.onceOwner, o.required));
    line("to-do items with owner and day where both were heard", of(t.ownerDay, t.ownerDayHeard), of(o.ownerDay, o.ownerDayHeard));
    line("to-do items that are no action item", std::to_string(t.other), std::to_string(o.other));
    line("greetings or line checks in the to-do, summary or e-mail", std::to_string(t.greetings), std::to_string(o.greetings));
    line("repeated sentences within an output", std::to_string(t.repeats), std::to_string(o.repeats));
    line("profanities the script does not hold", std::to_string(t.profane), std::to_string(o.profane));
    line("titles that are a fragment", std::to_string(t.fragment), std::to_string(o.fragment));
    line("words repeated in a title", std::to_string(t.titleRepeats), std::to_string(o.titleRepeats));
    line("titles that name the subject", of(t.subjectNamed, t.subjectItems), of(o.subjectNamed, o.subjectItems));
    line("overview sentences that copy a transcript sentence", std::to_string(t.overviewCopies), std::to_string(o.overviewCopies));
    line("names, figures and dates the note does not hold", std::to_string(t.unheld), std::to_string(o.unheld));
    line("text outputs written by the language model", of(t.byModel, t.textOutputs), of(o.byModel, o.textOutputs));
    {
      char a[16], b[16];
      std::snprintf(a, sizeof a, "%.1f", t.slowestOutput);
      std::snprintf(b, sizeof b, "%.1f", o.slowestOutput);
      line("slowest text output on its own (s)", a, b);
    }
    line("vocabulary words heard beyond the script's count", std::to_string(t.vocabulary), std::to_string(o.vocabulary));
    line("pages the summary draws on", of(t.pagesDrawn, t.pages), of(o.pagesDrawn, o.pages));
    line("words the translation leaves in English", std::to_string(t.untranslated), std::to_string(o.untranslated));

    // The spoken items by language and half: word error, and the whole job's time over the audio.
    std::map<std::pair<std::string, std::string>, std::array<double, 4>> byLanguage;  // errors, words, audio, job seconds
    for (const auto& r : rows) {
      if (r.voices == 0) continue;
      auto& l = byLanguage[{r.language, r.split}];
      l[0] += double(r.errors), l[1] += double(r.referenceWords), l[2] += r.seconds;
      l[3] += r.rtfJob > 0 ? r.seconds / r.rtfJob : 0;
    }
    std::printf("\nspoken items by language:\n  %-8s %-8s %8s %8s %10s\n", "language", "half", "words", "WER", "job/audio");
    for (const auto& [key, l] : byLanguage)
      std::printf("  %-8s %-8s %8.0f %8.3f %9.3fx\n", key.first.c_str(), key.second.c_str(), l[1], l[1] > 0 ? l[0] / l[1] : 0.0,
                  l[2] > 0 ? l[3] / l[2] : 0.0);
  }

  // Every figure beside its target, one line each ("target: FIGURE | MEASURED | TARGET | met").
  std::printf("\n");
  std::size_t missed = 0, figures = 0;
  std::map<std::string, std::pair<std::size_t, std::size_t>> metByHalf;  // half: figures met, figures
  std::string half;
  auto target = [&](const std::string& figure, const std::string& measured, const std::string& goal, bool met) {
    ++figures;
    missed += !met;
    metByHalf[half].first += met;
    ++metByHalf[half].second;
    std::printf("target: %s | %s | %s | %s\n", figure.c_str(), measured.c_str(), goal.c_str(), met ? "met" : "MISSED");
  };
  auto count = [](std::size_t v) { return std::to_string(v); };
  for (const auto& r : rows) {
    half = r.split;
    const std::string p = r.name + " (" + r.split + "): ";
    if (r.voices > 0) {
      target(p + "longest run of the script's words missing from the transcript", count(r.missingRun), "<= 3", r.missingRun <= 3);
      if (r.language != "en") {
        char m[32];
        std::snprintf(m, sizeof m, "%.3f", r.wer);
        target(p + "word error rate in " + r.language + " (heard " + r.heardLanguage + ")", m, "<= 0.200",
               std::lround(r.wer * 1000) <= 200 && r.heardLanguage == r.language);
      }
      target(p + "summary sentences cut short", count(r.cutSentences), "0", r.cutSentences == 0);
      target(p + "speakers found", count(r.found), "= " + count(r.voices), r.found == r.voices);
      target(p + "segments given a speaker before any voice", count(r.early), "0", r.early == 0);
    }
    if (r.required > 0) {
      target(p + "heard action items in the key points", count(r.inKeyPoints), "= " + count(r.required), r.inKeyPoints == r.required);
      target(p + "heard action items in the to-do list", count(r.inTodo), "= " + count(r.required), r.inTodo == r.required);
      target(p + "heard action items exactly once in the to-do list", count(r.todoOnce), "= " + count(r.required),
             r.todoOnce == r.required);
      if (r.ownerAndDayHeard > 0)
        target(p + "to-do items with owner and day where both were heard", count(r.withOwnerAndDay),
               "= " + count(r.ownerAndDayHeard), r.withOwnerAndDay == r.ownerAndDayHeard);
    }
    target(p + "to-do items that are no action item", count(r.todoOther), "<= 1", r.todoOther <= 1);
    target(p + "repeated sentences within an output", count(r.repeats), "0", r.repeats == 0);
    target(p + "profanities the script does not hold", count(r.profane), "0", r.profane == 0);
    target(p + "title a fragment", count(r.fragment), "0", r.fragment == 0);
    target(p + "words repeated in the title", count(r.titleRepeats), "0", r.titleRepeats == 0);
    if (!r.subject.empty())
      target(p + "title names the subject", count(r.titleNamesSubject), "1", r.titleNamesSubject);
    target(p + "overview sentences that copy a transcript sentence", count(r.overviewCopies), "0", r.overviewCopies == 0);
    target(p + "names, figures and dates the note does not hold", count(r.unheld), "0", r.unheld == 0);
    target(p + "greetings or line checks in the to-do list, key points, overview, key notes or e-mail", count(r.greetings), "0",
           r.greetings == 0);
    if (r.sections > 0)
      target(p + "pages the summary draws on", count(r.sectionsDrawn), "= " + count(r.sections), r.sectionsDrawn == r.sections);
    target(p + "words the translation leaves in English", count(r.untranslated), "0", r.untranslated == 0);
    if (r.baselineWer >= 0) {
      char m[32], g[32];
      std::snprintf(m, sizeof m, "%.3f", r.wer);
      std::snprintf(g, sizeof g, "<= %.3f", r.baselineWer);
      target(p + "word error rate", m, g, std::lround(r.wer * 1000) <= std::lround(r.baselineWer * 1000));
    }
  }
  // Per half: at least 90 % of the heard action items listed once, with their owner where a name was said.
  {
    std::map<std::string, std::pair<std::size_t, std::size_t>> byHalf;
    for (const auto& r : rows) byHalf[r.split].first += r.todoOnceOwner, byHalf[r.split].second += r.required;
    for (const auto& [h, v] : byHalf) {
      if (v.second == 0) continue;
      half = h;
      char m[48];
      std::snprintf(m, sizeof m, "%zu/%zu (%.0f%%)", v.first, v.second, 100.0 * double(v.first) / double(v.second));
      target(h + " half: heard action items listed once, with the owner where a name was said", m, ">= 90%",
             10 * v.first >= 9 * v.second);
    }
  }
  std::printf("processor quality: %zu of %zu figures meet their targets\n", figures - missed, figures);
  for (const auto& [h, m] : metByHalf)
    std::printf("processor quality, %s half: %zu of %zu figures meet their targets\n", h.c_str(), m.first, m.second);
  return 0;
}
