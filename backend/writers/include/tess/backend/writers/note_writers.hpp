#pragma once
// The text outputs of a note written by a language model: the title, the summary, key notes, the
// to-do list, the e-mail, quiz questions, flashcards and template sections. Each asks the model one
// thing in a short prompt that gives the note's text as data between fixed delimiters (never as
// instructions), reads the reply in a fixed form strictly, and checks what it says against the
// note: a line that names a person, number, date or place the note does not hold, or whose words
// no stretch of the transcript supports, is dropped. A writer answers none when the model is
// missing, fails, runs out of time or writes nothing usable; the caller then makes the extractive
// output, as without a model.
#include "tess/backend/writers/text_generator.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tess::backend::writers {

// One sentence of the note (a transcript sentence, or one of typed text) and who said it.
struct NoteLine {
  std::string text;
  std::string speaker;  // as the note shows the speaker ("Maria", "Speaker 2"); "" when unknown
  // A greeting, thanks, a sign-off or a check of the line: the model is not shown it, and nothing
  // it writes may repeat it (its names still count as the note's).
  bool smallTalk = false;
};

struct NoteText {
  std::vector<NoteLine> lines;
  std::vector<std::string> vocabulary;  // the user's own terms and names
  std::string language = "en";          // the note's language: the outputs are written in it
  std::string title;                    // the note's title, "" when it has none yet
};

// A task the rules found in the note, given to the to-do list to fill in what the model's list
// leaves out.
struct TaskCandidate {
  std::string task;                // "Tomas: book the coach by Friday"
  std::string priority = "medium";
  std::vector<std::string> lines;  // the note's sentences that speak of it: request, acceptance, recap
  std::string owner;               // who does it as the rules found it, or ""
  std::string deadline;            // its day as the rules found it ("by Friday", "tomorrow"), or ""
};

struct SectionSpec {
  std::string key;    // decides what the section holds (the tasks under action-like keys)
  std::string title;  // its heading
};

class NoteWriters {
 public:
  // `model` may be null (every writer then answers none). `requestSeconds`: the most one request
  // may take (the model's own deadline may be shorter).
  explicit NoteWriters(std::shared_ptr<TextGenerator> model, double requestSeconds = 40);

  bool hasModel() const { return model_ != nullptr; }
  // The model's provider and name, as an output records them.
  std::string provider() const;
  std::string model() const;

  // A title of a few words naming the subject.
  std::optional<std::string> title(const NoteText& note) const;
  // "## Overview" (in the model's own words), "## Key points" and "**Topics:**", with the
  // headings in the note's language; `length` "short", "medium" or "long".
  std::optional<std::string> summary(const NoteText& note, const std::string& length) const;
  // "## Key notes" and "## Key terms".
  std::optional<std::string> keynotes(const NoteText& note) const;
  // {"todo_items": [{"id", "task", "completed", "priority"}]}: each task once, "Owner: task day",
  // the owner a name said in the note or the speaker's label (the speaker who offered it for "I'll
  // …"), in the order the note says them. Each of `rules` (the rules' tasks) about a passage none of
  // the model's tasks speaks of is added as it is. None when the model fails or lists no task that
  // holds while the rules found some: the caller's extractive list then stands whole.
  std::optional<nlohmann::json> todolist(const NoteText& note, const std::vector<TaskCandidate>& rules = {}) const;
  // {"subject", "body", "recipients"}.
  std::optional<nlohmann::json> email(const NoteText& note, const std::vector<std::string>& recipients) const;
  // `count` new items none of which repeats one of `existing` (a stored list or null): one for
  // each of the note's sentences that say most, spread over it, written side by side in one
  // request (the model reads the note once).
  std::optional<nlohmann::json> quizQuestions(const NoteText& note, std::size_t count, const nlohmann::json& existing) const;
  std::optional<nlohmann::json> flashcards(const NoteText& note, std::size_t count, const nlohmann::json& existing) const;
  // One "##" section per spec, in order; the first action-like one lists the tasks.
  std::optional<std::string> sections(const NoteText& note, const std::vector<SectionSpec>& specs,
                                      const std::string& length) const;

 private:
  struct Tasks;
  std::optional<std::string> ask(const std::vector<ChatTurn>& turns, std::size_t maxTokens, const char* what) const;
  // The model's tasks: {"task", "priority", "line"}, "line" the index of the note's line that says it.
  std::optional<std::vector<nlohmann::json>> tasks(const NoteText& note) const;
  // One reply for each branch after the shared turns, in one request; none when the model fails
  // (a reply cut short loses its unfinished last line).
  std::vector<std::string> askEach(const std::vector<ChatTurn>& shared, const std::vector<std::vector<ChatTurn>>& branches,
                                   std::size_t maxTokens, const std::vector<std::string>& stop, const char* what) const;

  std::shared_ptr<TextGenerator> model_;
  double requestSeconds_;
};

// The fixed headings and phrases of the outputs in a language ("es", "de", …; English for any
// other), the app's own words where it has them.
struct Headings {
  std::string overview, keyPoints, topics, keyNotes, keyTerms;
  std::string greeting, emailIntro, nextSteps, signOff, nothingSaid, noActions, summaryPrefix;
};
const Headings& headingsFor(const std::string& language);

}  // namespace tess::backend::writers
