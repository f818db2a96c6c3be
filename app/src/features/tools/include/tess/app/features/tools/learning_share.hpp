#pragma once
// Sharing a note's quiz or flashcards as a PDF: the one question or card on screen, or the whole
// set, written as Markdown in the interface language and converted to a PDF file.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/app/core/note_models/learning_payloads.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/runtime/future.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

class AppLocalizations;
struct NoteShareServices;

// A quiz as Markdown: a subtitle block ("Quiz · 3 questions" and a rule), then the questions with
// their options and, when asked for, answers and explanations; hints always.
struct QuizMarkdownFormatter {
  static std::string formatDeck(bool includeAnswers, const AppLocalizations& l10n, const std::vector<QuizQuestion>& questions);
  static std::string formatSingleQuestion(bool includeAnswers, const AppLocalizations& l10n, const QuizQuestion& question);
};
// Flashcards as Markdown, grouped by topic in the order each topic first occurs.
struct FlashcardMarkdownFormatter {
  static std::string formatDeck(const std::vector<Flashcard>& cards, const AppLocalizations& l10n);
  static std::string formatSingleCard(const Flashcard& card, const AppLocalizations& l10n);
};

enum class LearningShareScope { item, deck };

// What one share covers. Any kind other than the quiz is the flashcards.
struct LearningShareRequest {
  Note note;
  NoteOutputType kind = NoteOutputType::quiz;
  LearningShareScope scope = LearningShareScope::deck;
  std::optional<int> index;  // the item on screen; kept within the set
  bool includeAnswers = true;  // quizzes only
};

// The number of questions or cards of the note's output (0 when it has none or is unreadable).
int learningItemCount(const Note& note, NoteOutputType kind);
// The request's content as Markdown; none when the note has no items.
std::optional<std::string> learningShareMarkdown(const LearningShareRequest& request, const AppLocalizations& l10n);

// Makes the PDF and hands it to the share sheet. Once the file is written, a sheet that is no
// longer open (`sheetOpen`) deletes it and shares nothing; otherwise `closeSheet` runs before the
// share sheet opens. `stopped` runs when there was nothing to share or the export failed (the sheet
// may then offer the share again).
struct LearningShareHooks {
  std::function<bool()> sheetOpen;
  std::function<void()> closeSheet;
  std::function<void()> stopped;
};
Future<void> shareLearningContentPdf(LearningShareRequest request, std::shared_ptr<const AppLocalizations> l10n,
                                     std::shared_ptr<const NoteShareServices> services, LearningShareHooks hooks);

// The round share button of the quiz and flashcards pages; it opens the sheet that chooses the
// scope, the answers and the format.
ui::WidgetPtr LearningContentShareButton(const Note& note, NoteOutputType kind, std::optional<int> index);
// The sheet itself (shown by the button).
ui::WidgetPtr LearningContentShareSheet(const Note& note, NoteOutputType kind, std::optional<int> index);

}  // namespace tess::app
