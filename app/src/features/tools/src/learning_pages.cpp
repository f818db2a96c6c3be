// The quiz and flashcards pages: the live note's output as a call to generate it, its processing
// view, the player, or the no-output line.
#include "tools_support.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/notes/detail/note_detail_views.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/features/notes/outputs/output_generation.hpp"
#include "tess/app/features/tools/learning.hpp"
#include "tess/app/features/tools/learning_share.hpp"
#include "tess/app/features/tools/note_tools.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/toolkit/consumer.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace tools;

namespace {

// The call to generate an output that is absent or failed.
WidgetPtr generateView(BuildContext& context, Key key, const std::string& icon, const std::string& title,
                       const std::string& description, const std::string& button, std::function<void()> onTap) {
  const auto& c = palette(context);
  return Center(Padding(EdgeInsets::all(24),
                        Column({.mainAxisSize = MainAxisSize::min,
                                .crossAxisAlignment = CrossAxisAlignment::center,
                                .spacing = 12,
                                .children = {toolIcon(icon, 64, c.textSecondary),
                                             Text(title, {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700,
                                                                             .color = c.textPrimary},
                                                          .textAlign = TextAlign::center}),
                                             Text(description, {.style = TextStyle{.fontSize = 15, .color = c.textSecondary},
                                                                .textAlign = TextAlign::center}),
                                             SizedBox({.height = 8}),
                                             ReusableElevatedButton({.key = ValueKey("learning_generate"),
                                                                     .onPressed = std::move(onTap),
                                                                     .label = button})}})),
                key);
}

void reportStartFailure(ProviderContainer& container, std::exception_ptr error, const std::string& context,
                        const std::string& noteId, const std::string& source, const std::string& operation) {
  const OutputGenerationHooks hooks = container.read(outputGenerationHooksProvider);
  if (hooks.report) hooks.report(error, context, {{"noteId", noteId}, {"source", source}, {"operation", operation}});
}

// What both pages share: the live note, with the handed-over note as fallback.
template <class W>
class LearningPageState : public ToolNoteState<W> {
 protected:
  std::optional<Note> handedOver() const override { return this->widget().note; }
  // The app bar carries the share button while the note has items; it offers the item on screen.
  WidgetPtr frame(BuildContext& context, const Note& note, const std::string& title, NoteOutputType type, WidgetPtr body) {
    WidgetList actions;
    if (learningItemCount(note, type) > 0) actions.push_back(LearningContentShareButton(note, type, index_));
    return toolPage(context, ValueKey(std::string("learning_page_") + std::string(wireString(type))),
                    toolAppBar(context, title, std::move(actions)), std::move(body));
  }
  // The player reports the item on screen (none on its results), for the share button.
  LearningIndexCallback indexRelay() {
    return [this, alive = this->alive_](std::optional<int> index) {
      if (*alive && this->mounted() && index != index_) this->setState([&] { index_ = index; });
    };
  }
  std::optional<int> index_ = 0;
};

class NoteQuizPageState : public LearningPageState<NoteQuizPage> {
 public:
  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = toolText(context);
    const std::optional<Note> note = watch_.note();
    if (!note) return NoteToolLoadingScaffold(l.quiz(), watch_.failed());
    const BaseOutputData* out = note->outputFor(NoteOutputType::quiz);
    const std::optional<NoteOutputState> state = outputState(*note, NoteOutputType::quiz);
    std::optional<QuizData> data;
    try {
      if (out) data = quizData(*out);
    } catch (...) {
    }
    WidgetPtr body;
    if (!state || *state == NoteOutputState::error) {
      body = generateView(context, ValueKey("quiz_generate_view"), "exam", l.quiz_noQuizAvailable(), l.quiz_generateDescription(),
                          l.quiz_generateButton(), [this, id = note->id] { start(id); });
    } else if (isOutputGenerating(*note, NoteOutputType::quiz)) {
      body = OutputProcessingWidget(NoteOutputType::quiz, true, ValueKey("quiz_processing"), std::make_shared<const Note>(*note));
    } else if (data) {
      // Another number of questions (more were added) starts a fresh player.
      body = QuizView(data->quizQuestions, note->id, data->language, indexRelay(),
                      ValueKey("quiz_view_" + std::to_string(data->quizQuestions.size())));
    } else {
      body = NoOutputWidget(NoteOutputType::quiz);
    }
    return frame(context, *note, l.quiz(), NoteOutputType::quiz, body);
  }

 private:
  void start(const std::string& id) {
    auto& container = ProviderScope::containerOf(context());
    const QuizGenerationController controller(container.read(outputGenerationHooksProvider));
    controller.startQuizGeneration(id)
        .catchError([c = &container, id](std::exception_ptr e) {
          reportStartFailure(*c, e, "Quiz generation failed from Quiz Page", id, "note_quiz_page", "startQuizGeneration");
        })
        .ignore();
  }
};

class NoteFlashcardsPageState : public LearningPageState<NoteFlashcardsPage> {
 public:
  void initState() override {
    LearningPageState::initState();
    if (auto note = watch_.note()) lastState_ = outputState(*note, NoteOutputType::flashcards);
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = toolText(context);
    const std::optional<Note> note = watch_.note();
    if (!note) return NoteToolLoadingScaffold(l.flashcards(), watch_.failed());
    const BaseOutputData* out = note->outputFor(NoteOutputType::flashcards);
    const std::optional<NoteOutputState> state = outputState(*note, NoteOutputType::flashcards);
    std::optional<FlashcardData> data;
    try {
      if (out) data = flashcardData(*out);
    } catch (...) {
    }
    WidgetPtr body;
    const bool needs = !state || *state == NoteOutputState::error;
    if (needs && !starting_) {
      body = generateView(context, ValueKey("flashcards_generate_view"), "squares-four", l.flashcards_noFlashcardsAvailable(),
                          l.flashcards_generateDescription(), l.flashcards_generateButton(),
                          [this, id = note->id] { start(id); });
    } else if (isOutputGenerating(*note, NoteOutputType::flashcards) || starting_) {
      body = OutputProcessingWidget(NoteOutputType::flashcards, true, ValueKey("flashcards_processing"), std::make_shared<const Note>(*note));
    } else if (data) {
      body = FlashcardView(data->flashcards, note->id, data->language, indexRelay(), ValueKey("flashcards_view"));
    } else {
      body = NoOutputWidget(NoteOutputType::flashcards);
    }
    return frame(context, *note, l.flashcards(), NoteOutputType::flashcards, body);
  }

 protected:
  // Any change of the output's state ends the start: generating, finished at once (snapshots
  // may skip the processing state) or failed.
  void changed() override {
    const std::optional<Note> note = watch_.note();
    const auto state = note ? outputState(*note, NoteOutputType::flashcards) : std::nullopt;
    if (state != lastState_) {
      lastState_ = state;
      if (startReturned_) starting_ = false;
    }
  }

 private:
  void start(const std::string& id) {
    devLog("🎯 Starting flashcard generation from Flashcards Page...");
    setState([&] {
      starting_ = true;
      startReturned_ = false;
    });
    auto& container = ProviderScope::containerOf(context());
    const FlashcardGenerationController controller(container.read(outputGenerationHooksProvider));
    auto alive = alive_;
    ProviderContainer* c = &container;
    controller.startFlashcardGeneration(id)
        .then([this, alive, id] {
          devLog("✅ Flashcard generation initiated from Flashcards Page...");
          if (!*alive || !mounted()) return;
          // The output may already have moved on before the start answered; a sample note's
          // start changes nothing at all.
          const std::optional<Note> note = watch_.note();
          const auto state = note ? outputState(*note, NoteOutputType::flashcards) : std::nullopt;
          const bool moved = state && *state != NoteOutputState::error;
          setState([&] {
            startReturned_ = true;
            if (moved || isSampleOutputNoteId(id)) starting_ = false;
          });
        })
        .catchError([this, alive, c, id](std::exception_ptr e) {
          std::string text;
          try {
            std::rethrow_exception(e);
          } catch (const std::exception& x) {
            text = x.what();
          } catch (...) {
          }
          devLog("❌ Failed to start flashcard generation from Flashcards Page: " + text);
          reportStartFailure(*c, e, "Flashcard generation failed from Flashcards Page", id, "note_flashcards_page",
                             "startFlashcardGeneration");
          if (*alive && mounted()) setState([&] { starting_ = false; });
        })
        .ignore();
  }

  bool starting_ = false;
  bool startReturned_ = false;
  std::optional<NoteOutputState> lastState_;
};

}  // namespace

std::unique_ptr<StateBase> NoteQuizPage::createState() const { return std::make_unique<NoteQuizPageState>(); }
std::unique_ptr<StateBase> NoteFlashcardsPage::createState() const { return std::make_unique<NoteFlashcardsPageState>(); }

}  // namespace tess::app
