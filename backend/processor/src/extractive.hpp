#pragma once
// Text outputs built from a transcript by extractive methods: sentences ranked by TextRank over
// shared content words, key terms by weighted frequency, action phrases for the to-do list, cloze
// questions with distractors taken from other key terms, and term and sentence cards.
#include "tess/backend/writers/note_writers.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tess::backend::extractive {

struct Sentence {
  std::string text;   // capitalised, ending with a full stop
  double score = 0;   // TextRank centrality
  std::size_t index = 0;  // position in the transcript
  std::size_t segment = 0;  // the transcript segment (a stretch of one voice) it was heard in
  std::size_t section = 0;  // the block of typed text it stands in (blocks are parted by blank lines)
  bool heading = false;     // a heading of typed text ("History of the lighthouse")
  bool written = false;     // from text with its own punctuation (typed or read), not a recogniser's words
  std::string speaker;      // the speaker's id in a diarized recording ("SPEAKER_01"), or ""
  std::string speakerName;  // the name the user gave that speaker, or ""
};

// Who spoke a transcript segment: the diarizer's id and the name the user gave it (both may be "").
struct SegmentSpeaker {
  std::string id;
  std::string name;
};

// Splits transcript segments into sentences (a segment is one sentence unless it carries its own
// punctuation or runs long) and ranks them. Profanities and insults are left out of the sentences
// (the transcript keeps what was heard), and so are sentences that nearly repeat an earlier one
// (80 % of their words shared) and lines that recur in three blocks or more.
std::vector<Sentence> rankSentences(const std::vector<std::string>& segments);
// The same, each sentence carrying the speaker of its segment (speakers[i] for segments[i]).
std::vector<Sentence> rankSentences(const std::vector<std::string>& segments, const std::vector<SegmentSpeaker>& speakers);
// The sentences of a text as written, split as rankSentences splits them: lines joined where one
// runs on into the next (a photo's or a PDF's wrapped lines), list markers and short labels ending
// in a colon left out, each sentence as the text words it.
std::vector<std::string> writtenSentences(const std::string& text);
// Key terms, most important first: key phrases (runs of up to three content words, numbers and dates,
// such as "marketing budget" or "twelve thousand dollars") weighted by how often their words recur
// and by the rank of the sentences they occur in. Never a stop word or filler alone.
std::vector<std::string> keyTerms(const std::vector<Sentence>& sentences, std::size_t count);
// The best sentences (count of them), back in transcript order.
std::vector<Sentence> topSentences(const std::vector<Sentence>& sentences, std::size_t count);

// The top key phrase, with the phrase its sentence joins to it ("marketing budget for the spring
// campaign") or the next key phrase; "Untitled note" when the text holds none. `language` is the
// text's ("es", "de", ...; "" or "en": English): the function words of Spanish, German, French,
// Italian and Portuguese neither open nor close its phrase, and their joining words and articles
// join phrases as "for the" does.
std::string title(const std::vector<Sentence>& sentences, const std::string& language = "");
// "short", "medium" or "long" (anything else reads as medium).
std::string summaryMarkdown(const std::vector<Sentence>& sentences, const std::string& length);
std::string keynotesMarkdown(const std::vector<Sentence>& sentences);
// Markdown with one "##" heading per section key, each filled from the transcript.
struct TemplateSection {
  std::string key;    // decides what the section holds (action items under action-like keys)
  std::string title;  // its heading
};
std::string templateMarkdown(const std::vector<Sentence>& sentences, const std::vector<TemplateSection>& sections,
                             const std::string& length);
std::string templateMarkdown(const std::vector<Sentence>& sentences, const std::vector<std::string>& sectionKeys,
                             const std::string& length);

struct Task {
  std::string task;          // "Tomas: book the coach by Friday" (owner and deadline where known)
  std::string priority;      // "high", "medium" or "low"
  std::size_t sentence = 0;  // index of the sentence it comes from (the first that asked for it)
  std::string owner;         // who does it, or ""
  std::string deadline;      // "by Friday", "tomorrow", or ""
  std::vector<std::size_t> sentences;  // every sentence that speaks of it: request, acceptance, recap
};
// Tasks asked for or taken on: a request or commitment ("need to", "should", "will", "please", "can
// you") made by or to a person, or tied to a date; the task is what follows the cue. The request, its
// acceptance and its recap are one task (the same owner, the same kind of doing, no other day); its
// owner is the name addressed or the speaker who commits in the first person.
std::vector<Task> actionItems(const std::vector<Sentence>& sentences);
// The tasks as the language model's to-do list is given them: each with the sentences that speak of it.
std::vector<writers::TaskCandidate> taskCandidates(const std::vector<Sentence>& sentences);

// The payload maps of the stored outputs, with the keys App reads.
nlohmann::json todolistPayload(const std::vector<Sentence>& sentences);
nlohmann::json emailPayload(const std::vector<Sentence>& sentences, const std::vector<std::string>& recipients,
                            const std::string& noteTitle = "");
// count new items, none repeating those already in `existing` (a stored payload or null).
nlohmann::json quizQuestions(const std::vector<Sentence>& sentences, std::size_t count, const nlohmann::json& existing);
nlohmann::json flashcards(const std::vector<Sentence>& sentences, std::size_t count, const nlohmann::json& existing);

// A transcript's words as a sentence is written: the first letter, the pronoun "I", weekdays and
// months ("march" and "may" before a day) upper case, and a full stop at the end unless it has a
// mark of its own.
std::string restoredSentence(const std::string& text);

// A greeting, thanks or sign-off ("Good morning Maria.", "Thanks, that is great.", "See you on
// Friday"), or a short line that names nearly nothing ("Agreed."): no overview or key note.
bool isPleasantry(const std::string& sentence);

// Words of a text, lower case, letters, digits and apostrophes only.
std::vector<std::string> words(const std::string& text);
// The same words as written, in their own case.
std::vector<std::string> writtenWords(const std::string& text);
std::string lowerCase(std::string text);
// A word (lower case) that names nothing: a function word, pronoun, auxiliary, contraction, everyday
// verb or adverb, or a filler or pleasantry of speech ("um", "great", "thanks").
bool isStopWord(const std::string& word);
// Spoken numbers and ordinals ("twelve", "thousand", "third") and digits.
bool isNumberWord(const std::string& word);
// Weekdays, months and relative days ("friday", "march", "tomorrow").
bool isDateWord(const std::string& word);

}  // namespace tess::backend::extractive
