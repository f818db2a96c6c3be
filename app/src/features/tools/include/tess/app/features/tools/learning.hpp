#pragma once
// The quiz and flashcards of a note: their pages (generate, being made, play), the players with
// their results, and the scoring rules.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tess/app/core/note_models/learning_payloads.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

// correct / total as a whole percentage, halves away from zero; 0 without a total.
int scorePercent(int correct, int total);

struct QuizScore {
  int total = 0;
  int correct = 0;
  int wrong = 0;  // unanswered questions count as wrong
  bool perfect = false;
  bool operator==(const QuizScore&) const = default;
};
// `answers`: question index -> the option chosen.
QuizScore quizScore(const std::vector<QuizQuestion>& questions, const std::vector<std::optional<std::string>>& answers);

struct FlashcardScore {
  int rated = 0;
  int gotIt = 0;
  int needsPractice = 0;
  bool perfect = false;     // every card of the deck known, at least one rated
  std::vector<int> missed;  // deck positions rated "needs practice", in the order first rated
  bool operator==(const FlashcardScore&) const = default;
};
// `ratings`: deck position -> got it, in the order each position was first rated.
FlashcardScore flashcardScore(const std::vector<std::pair<int, bool>>& ratings, std::size_t deckSize);

// Receives the index of the item on screen, or none while the results are shown.
using LearningIndexCallback = std::function<void(std::optional<int>)>;

// One multiple-choice question at a time, the score and the request for more questions.
class QuizView : public ui::StatefulWidget {
 public:
  QuizView(std::vector<QuizQuestion> questions, std::string noteId, std::optional<std::string> language,
           LearningIndexCallback onIndex, ui::Key key = {})
      : StatefulWidget(std::move(key)),
        questions(std::move(questions)),
        noteId(std::move(noteId)),
        language(std::move(language)),
        onIndex(std::move(onIndex)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  std::vector<QuizQuestion> questions;
  std::string noteId;
  std::optional<std::string> language;
  LearningIndexCallback onIndex;
};

// One card at a time, turned by a tap and rated; the deck stays as it was first shown until a
// restart.
class FlashcardView : public ui::StatefulWidget {
 public:
  FlashcardView(std::vector<Flashcard> cards, std::string noteId, std::optional<std::string> language,
                LearningIndexCallback onIndex, ui::Key key = {})
      : StatefulWidget(std::move(key)),
        cards(std::move(cards)),
        noteId(std::move(noteId)),
        language(std::move(language)),
        onIndex(std::move(onIndex)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  std::vector<Flashcard> cards;
  std::string noteId;
  std::optional<std::string> language;
  LearningIndexCallback onIndex;
};

// The pages of a note's quiz and flashcards; `note` is the note the route handed over (shown
// while the live note loads or when it fails).
class NoteQuizPage : public ui::StatefulWidget {
 public:
  NoteQuizPage(std::string id, std::optional<Note> note = std::nullopt, ui::Key key = {})
      : StatefulWidget(std::move(key)), id(std::move(id)), note(std::move(note)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  std::string id;
  std::optional<Note> note;
};

class NoteFlashcardsPage : public ui::StatefulWidget {
 public:
  NoteFlashcardsPage(std::string id, std::optional<Note> note = std::nullopt, ui::Key key = {})
      : StatefulWidget(std::move(key)), id(std::move(id)), note(std::move(note)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  std::string id;
  std::optional<Note> note;
};

}  // namespace tess::app
