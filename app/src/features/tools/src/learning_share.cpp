// The share of a note's quiz or flashcards: the Markdown of what was chosen, its PDF, and the
// sheet that chooses the scope, the answers and the format.
#include "tess/app/features/tools/learning_share.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "tools_support.hpp"
#include "tess/app/core/logging/events/note_detail_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/notes/detail/note_detail_widgets.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/features/notes/share/export_actions.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/ui_kit/controls/toggles.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace tools;

namespace {

// Turns a note's quiz or flashcards into Markdown, has it converted to a PDF and hands the file to
// the share service. The sheet's state collects the scope and the answers choice, then starts
// shareLearningContentPdf with hooks through which the running job asks whether the sheet is open,
// closes it or ends its spinner. The job gets its text from learningShareMarkdown, which picks a
// formatter by kind and scope. The write helpers append blocks that end in a blank line, so they
// can follow one another. The hooks share one flag with the sheet's state, which clears it on
// dispose.
bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// For an empty or all-whitespace string find_last_not_of gives npos, and npos + 1 wraps to 0, so
// the erase clears the string instead of throwing. For "ab" plus two newlines the last kept index
// is 1 and the erase starts at 2.
std::string trimmedEnd(std::string s) {
  s.erase(s.find_last_not_of(" \t\r\n") + 1);
  return s;
}

// The subtitle brings its own rule, so callers write a rule only between later items; one more
// before the first item would show two in a row.
void writeSubtitle(std::string& out, const std::string& subtitle) { out += "*" + subtitle + "*\n\n---\n\n"; }

// Appends nothing when the hint is absent or blank, so no bare label is left behind. Cards use
// this quiz label too, through writeCard.
void writeHint(std::string& out, const std::optional<std::string>& hint, const AppLocalizations& l) {
  if (hint && !blank(*hint)) out += "*" + l.share_quiz_hintLabel() + ":* " + *hint + "\n\n";
}

void writeCard(std::string& out, const Flashcard& card, const AppLocalizations& l) {
  out += "**" + l.share_flashcard_frontLabel() + ":** " + card.front + "\n\n";
  out += "**" + l.share_flashcard_backLabel() + ":** " + card.back + "\n\n";
  writeHint(out, card.hint, l);
}

// A deck passes a number; a single question passes none and starts straight with its text. Answer
// and explanation depend on includeAnswers, but the hint is written either way.
void writeQuestion(std::string& out, bool includeAnswers, const AppLocalizations& l, const QuizQuestion& q,
                   std::optional<int> number) {
  if (number) out += "**" + l.share_quiz_questionNumber(*number) + "** ";
  out += q.question + "\n\n";
  for (const auto& option : q.options) out += "- " + option + "\n";
  // Ends the option list. Without this blank line Markdown would read the bold answer line as a
  // continuation of the last option.
  out += "\n";
  if (includeAnswers) {
    out += "**" + l.share_quiz_answerLabel() + ":** " + q.correctAnswer + "\n\n";
    out += "**" + l.share_quiz_explanationLabel() + ":** " + q.explanation + "\n\n";
  }
  writeHint(out, q.hint, l);
}

bool isQuiz(NoteOutputType kind) { return kind == NoteOutputType::quiz; }

// Gives nothing both when the note has no quiz output and when reading it throws, so callers see
// an unreadable quiz as a missing one. Each call reads the output anew.
std::optional<QuizData> readQuiz(const Note& note) {
  const BaseOutputData* out = note.outputFor(NoteOutputType::quiz);
  try {
    return out ? quizData(*out) : std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<FlashcardData> readFlashcards(const Note& note) {
  const BaseOutputData* out = note.outputFor(NoteOutputType::flashcards);
  try {
    return out ? flashcardData(*out) : std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

// The language is the one stored with the quiz or the flashcards, and it goes to both the
// converter and the log. It is empty when the output cannot be read or names no language.
std::optional<std::string> contentLanguage(const Note& note, NoteOutputType kind) {
  if (isQuiz(kind)) {
    auto q = readQuiz(note);
    return q ? q->language : std::nullopt;
  }
  auto f = readFlashcards(note);
  return f ? f->language : std::nullopt;
}


}  // namespace

std::string QuizMarkdownFormatter::formatDeck(bool includeAnswers, const AppLocalizations& l,
                                              const std::vector<QuizQuestion>& questions) {
  std::string out;
  writeSubtitle(out, l.share_quiz_subtitle(static_cast<std::int64_t>(questions.size())));
  for (std::size_t i = 0; i < questions.size(); ++i) {
    // Two questions give subtitle, rule, question 1, rule, question 2. The first of those rules
    // comes from writeSubtitle, hence the test for i > 0.
    if (i > 0) out += "---\n\n";
    writeQuestion(out, includeAnswers, l, questions[i], static_cast<int>(i + 1));
  }
  return trimmedEnd(std::move(out));
}

std::string QuizMarkdownFormatter::formatSingleQuestion(bool includeAnswers, const AppLocalizations& l,
                                                        const QuizQuestion& question) {
  std::string out;
  writeSubtitle(out, l.share_quiz_subtitle(1));
  writeQuestion(out, includeAnswers, l, question, std::nullopt);
  return trimmedEnd(std::move(out));
}

std::string FlashcardMarkdownFormatter::formatDeck(const std::vector<Flashcard>& cards, const AppLocalizations& l) {
  std::string out;
  writeSubtitle(out, l.share_flashcards_subtitle(static_cast<std::int64_t>(cards.size())));
  // Groups by topic, in the order each topic first occurs; cards without a topic form one group.
  std::vector<std::string> order;
  // The map sorts its keys, so it cannot tell which topic came first; the order vector keeps that.
  // The groups point into cards, which stays unchanged during the call, so no card is copied.
  std::map<std::string, std::vector<const Flashcard*>> groups;
  for (const auto& card : cards) {
    // A topic of only whitespace shares the empty key with a missing one. Other topics are
    // compared untrimmed, so "Cells" and "Cells " make two groups.
    const std::string key = blank(card.topic) ? std::string() : card.topic;
    // try_emplace leaves an existing group alone and reports whether the key was new, so a topic
    // enters the order once. Cards with topics A, none, A, B give the order A, empty, B, with the
    // first and third card together under A.
    auto [it, added] = groups.try_emplace(key);
    if (added) order.push_back(key);
    it->second.push_back(&card);
  }
  for (std::size_t g = 0; g < order.size(); ++g) {
    // The group without a topic gets no heading and stands where its first card occurred, not at
    // the end.
    if (!order[g].empty()) out += "## " + order[g] + "\n\n";
    const auto& group = groups[order[g]];
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (i > 0) out += "---\n\n";
      writeCard(out, *group[i], l);
    }
    // Together with the rule inside the group loop, this puts exactly one rule between
    // neighbouring cards, within a group or across two, and none after the last.
    if (g + 1 < order.size()) out += "---\n\n";
  }
  return trimmedEnd(std::move(out));
}

std::string FlashcardMarkdownFormatter::formatSingleCard(const Flashcard& card, const AppLocalizations& l) {
  std::string out;
  writeSubtitle(out, l.share_flashcards_subtitle(1));
  if (!blank(card.topic)) out += "## " + card.topic + "\n\n";
  writeCard(out, card, l);
  return trimmedEnd(std::move(out));
}

// Missing and unreadable output both count as 0, which learningShareMarkdown takes as nothing to
// share.
int learningItemCount(const Note& note, NoteOutputType kind) {
  if (isQuiz(kind)) {
    auto q = readQuiz(note);
    return q ? static_cast<int>(q->quizQuestions.size()) : 0;
  }
  auto f = readFlashcards(note);
  return f ? static_cast<int>(f->flashcards.size()) : 0;
}

std::optional<std::string> learningShareMarkdown(const LearningShareRequest& r, const AppLocalizations& l) {
  const int count = learningItemCount(r.note, r.kind);
  if (count == 0) return std::nullopt;
  // The return above guarantees that count - 1 is at least 0; std::clamp has undefined behaviour
  // when the upper bound lies below the lower. With 5 items, index 7 becomes 4, -1 becomes 0, and
  // no index gives the first item.
  const std::size_t at = static_cast<std::size_t>(std::clamp(r.index.value_or(0), 0, count - 1));
  if (isQuiz(r.kind)) {
    // The count above 0 came from the same read of the same note, so the optional holds a value
    // here. Moved above the count check, this would dereference an empty one for a note without a
    // quiz.
    const auto questions = readQuiz(r.note)->quizQuestions;
    return r.scope == LearningShareScope::item ? QuizMarkdownFormatter::formatSingleQuestion(r.includeAnswers, l, questions[at])
                                               : QuizMarkdownFormatter::formatDeck(r.includeAnswers, l, questions);
  }
  const auto cards = readFlashcards(r.note)->flashcards;
  return r.scope == LearningShareScope::item ? FlashcardMarkdownFormatter::formatSingleCard(cards[at], l)
                                             : FlashcardMarkdownFormatter::formatDeck(cards, l);
}

// The parameters are taken by value or shared pointer because the coroutine needs them after each
// co_await, when the caller may long have returned.
Future<void> shareLearningContentPdf(LearningShareRequest r, std::shared_ptr<const AppLocalizations> l,
                                     std::shared_ptr<const NoteShareServices> s, LearningShareHooks hooks) {
  const std::optional<std::string> markdown = learningShareMarkdown(r, *l);
  // With nothing to share the run ends without a log entry or a message; the stopped hook lets the
  // sheet take its spinner down.
  if (!markdown) {
    if (hooks.stopped) hooks.stopped();
    co_return;
  }
  const bool quiz = isQuiz(r.kind);
  const std::string noteType(r.note.input.type());
  const std::string outputType = quiz ? "quiz" : "flashcards";
  const std::optional<std::string> language = contentLanguage(r.note, r.kind);
  const std::string title = r.note.title && !blank(*r.note.title) ? *r.note.title : (quiz ? l->quiz() : l->flashcards());
  const std::string method = s->renderingMethod ? s->renderingMethod(*markdown, title) : std::string("widget");
  // Logged before the conversion starts, so a later failure or dismissal still has its click
  // entry. The answers choice is logged for a quiz only, as it has no effect on flashcards.
  if (s->log)
    s->log(NoteDetailEvents::shareClick(r.note.id, noteType, outputType, "pdf", language, method,
                                        std::string(r.scope == LearningShareScope::item ? "item" : "deck"),
                                        quiz ? std::optional<bool>(r.includeAnswers) : std::nullopt));
  std::optional<std::string> failure;
  try {
    if (s->showSuccess) s->showSuccess(l->generating_pdf());
    auto converting = s->markdownToPdf(language, *markdown, title, PdfPageFormat::a4);
    const std::string bytes = co_await converting;
    const std::filesystem::path file =
        s->temporaryDirectory() / (shareFileStem(r.note.title, quiz ? "quiz" : "flashcards") + ".pdf");
    // Opening an output stream does not create missing folders, so the folder must exist first.
    // One that is already there is not an error.
    std::filesystem::create_directories(file.parent_path());
    {
      // The enclosing block closes the stream before the path is shared; otherwise the end of the
      // PDF could still sit in the stream's buffer. Binary mode keeps the bytes from line-end
      // translation, and trunc replaces an earlier file of the same name.
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // A failed open or write only sets the stream's state, so it is turned into an exception
      // here to reach the same catch as a failed conversion.
      if (!out) throw std::runtime_error("cannot write " + file.string());
    }
    // The user may have closed the sheet during the conversion. The file is then removed and the
    // run ends with no share, message or dismissal entry. A missing sheetOpen hook counts as open.
    if (hooks.sheetOpen && !hooks.sheetOpen()) {
      std::error_code ignored;
      // The error_code form does not throw; a failed removal would otherwise land in the catch and
      // show an error for a share the user gave up.
      std::filesystem::remove(file, ignored);
      co_return;
    }
    if (hooks.closeSheet) hooks.closeSheet();
    ShareRequest request;
    request.files.push_back(ShareFile{file.string(), std::string("application/pdf")});
    auto sharing = s->share(std::move(request));
    const ShareOutcome outcome = co_await sharing;
    if (outcome == ShareOutcome::success) {
      if (s->log) s->log(NoteDetailEvents::shareSuccess(r.note.id, noteType, outputType, "pdf"));
      // Awaited, so the rating request below comes only after the recording has finished.
      if (s->recordSuccessfulShare) {
        auto recording = s->recordSuccessfulShare();
        co_await recording;
      }
      if (s->requestRatingAfterShare) s->requestRatingAfterShare("learning_content_share");
    } else if (s->log) {
      s->log(NoteDetailEvents::shareDismiss(r.note.id, noteType, outputType, "pdf"));
    }
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  if (!failure) co_return;
  if (s->showError) s->showError(l->share_pdf_generation_error());
  if (s->log) s->log(NoteDetailEvents::markdownToPdfFailed(r.note.id, noteType, outputType, *failure));
  // The sheet may be gone by now, closed by the user or by closeSheet above, and then there is no
  // spinner to end.
  if (hooks.sheetOpen && hooks.sheetOpen() && hooks.stopped) hooks.stopped();
}

// ------------------------------------------------------------------------------ the sheet

namespace {

class LearningShareSheetView : public StatefulWidget {
 public:
  LearningShareSheetView(Note note, NoteOutputType kind, std::optional<int> index)
      : StatefulWidget(ValueKey("learning_share_sheet")), note(std::move(note)), kind(kind), index(index) {}
  std::unique_ptr<StateBase> createState() const override;
  Note note;
  NoteOutputType kind;
  // Empty when the sheet was opened for no particular item; it then offers only the whole quiz or
  // deck.
  std::optional<int> index;
};

// scope_ tells the two steps of the sheet apart: while it is empty the user picks the item or the
// whole set, and once it is set the format step shows.
class LearningShareSheetState : public ConsumerState<LearningShareSheetView> {
 public:
  void initState() override {
    ConsumerState::initState();
    if (!widget().index) scope_ = LearningShareScope::deck;
  }
  // The hooks of a running share can outlive this object; the cleared flag tells them not to touch
  // it.
  void dispose() override {
    *open_ = false;
    ConsumerState::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = toolText(context);
    const auto& c = palette(context);
    const bool quiz = isQuiz(widget().kind);
    const MediaQueryData* mq = MediaQuery::maybeOf(context);
    WidgetList column{Center(Container({.decoration = BoxDecoration{.color = c.borderDefault, .borderRadius = BorderRadius::circular(3)},
                                        .width = 36,
                                        .height = 5})),
                      SizedBox({.height = 20}), header(context, quiz ? l.share_quiz_title() : l.share_flashcards_title()),
                      SizedBox({.height = 20})};
    if (!scope_) {
      column.push_back(row(context, ValueKey("learning_share_item"), "file-text", "regular",
                           quiz ? l.share_scope_thisQuestion() : l.share_scope_thisCard(), std::nullopt, nullptr,
                           [this] { setState([&] { scope_ = LearningShareScope::item; }); }));
      column.push_back(divider(context));
      column.push_back(row(context, ValueKey("learning_share_deck"), "book", "regular",
                           quiz ? l.share_scope_wholeQuiz() : l.share_scope_wholeDeck(), countText(l), nullptr,
                           [this] { setState([&] { scope_ = LearningShareScope::deck; }); }));
    } else {
      column.push_back(summary(context, scopeLabel(l)));
      column.push_back(SizedBox({.height = 8}));
      if (quiz) {
        // The row has no tap handler of its own, only the switch reacts. During generation the
        // switch gets an empty callback, since the request already carries the earlier choice.
        column.push_back(row(context, ValueKey("learning_share_answers"), "check-square", "regular", l.share_quiz_includeAnswers(),
                             std::nullopt,
                             ReusableSwitch({.key = ValueKey("learning_share_answers_switch"),
                                             .value = includeAnswers_,
                                             .onChanged = generating_ ? std::function<void(bool)>()
                                                                      : [this](bool v) { setState([&] { includeAnswers_ = v; }); }}),
                             {}));
        column.push_back(divider(context));
      }
      WidgetPtr trailing;
      if (generating_)
        trailing = SizedBox({.width = 20, .height = 20,
                             .child = CircularProgressIndicator({.color = c.brandSolid, .strokeWidth = 2})});
      // The empty callback during generation keeps a second tap from starting another conversion.
      // A null trailing makes row draw its caret.
      column.push_back(row(context, ValueKey("learning_share_pdf"), "file", "fill", "PDF", std::nullopt, trailing,
                           generating_ ? std::function<void()>() : [this] { sharePdf(); }));
    }
    column.push_back(SizedBox({.height = mq ? mq->padding.bottom : 0.0}));
    return Container({.padding = EdgeInsets::symmetric(20, 12),
                      .decoration = BoxDecoration{.color = c.backgroundPrimary, .borderRadius = BorderRadius::vertical(16, 0)},
                      .width = mq ? std::optional<double>(mq->size.width) : std::nullopt,
                      .child = Column({.mainAxisSize = MainAxisSize::min,
                                       .crossAxisAlignment = CrossAxisAlignment::stretch,
                                       .children = column})});
  }

 private:
  std::string countText(const AppLocalizations& l) const {
    const int n = learningItemCount(widget().note, widget().kind);
    return isQuiz(widget().kind) ? l.share_scope_questionCount(n) : l.share_scope_cardCount(n);
  }
  std::string scopeLabel(const AppLocalizations& l) const {
    const bool quiz = isQuiz(widget().kind);
    if (scope_ == LearningShareScope::item) return quiz ? l.share_scope_thisQuestion() : l.share_scope_thisCard();
    return (quiz ? l.share_scope_wholeQuiz() : l.share_scope_wholeDeck()) + " \xC2\xB7 " + countText(l);
  }

  WidgetPtr header(BuildContext& context, const std::string& title) {
    const auto& c = palette(context);
    WidgetPtr back = SizedBox({.width = 32, .height = 32});
    // The arrow shows only when there is a choice to return to and no PDF is being made. Otherwise
    // an empty box of the same 32 points stays, matching the one on the right, so the title keeps
    // its place.
    if (scope_ && widget().index && !generating_)
      back = GestureDetector({.onTap = [this] { setState([&] { scope_.reset(); }); },
                              .child = Container({.key = ValueKey("learning_share_back"),
                                                  .alignment = Alignment::center(),
                                                  .width = 32,
                                                  .height = 32,
                                                  .child = toolIcon("caret-left", 20, c.textPrimary)})});
    return Row({.children = {back,
                             Expanded(Text(title, {.style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w600, .color = c.textPrimary},
                                                   .textAlign = TextAlign::center})),
                             SizedBox({.width = 32, .height = 32})}});
  }

  WidgetPtr summary(BuildContext& context, const std::string& label) {
    const auto& c = palette(context);
    return Container({.key = ValueKey("learning_share_scope"),
                      .padding = EdgeInsets::symmetric(12, 8),
                      .decoration = BoxDecoration{.color = c.backgroundTertiary, .borderRadius = BorderRadius::circular(12)},
                      .child = Row({.spacing = 8,
                                    .children = {toolIcon("check", 18, c.brandSolid, "bold"),
                                                 Expanded(Text(label, {.style = TextStyle{.fontSize = 15, .color = c.textPrimary}}))}})});
  }

  WidgetPtr row(BuildContext& context, Key key, const std::string& icon, const std::string& weight, const std::string& title,
                std::optional<std::string> subtitle, WidgetPtr trailing, std::function<void()> onTap) {
    const auto& c = palette(context);
    // The title takes the primary colour when the row can be tapped, or has a trailing control
    // while nothing is generated. So the answers row, a switch without a tap, is primary when
    // idle, and during generation both it and the PDF row turn secondary.
    WidgetList texts{Text(title, {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w500,
                                                     .color = onTap || (trailing && !generating_) ? c.textPrimary : c.textSecondary}})};
    if (subtitle) {
      texts.push_back(SizedBox({.height = 2}));
      texts.push_back(Text(*subtitle, {.style = TextStyle{.fontSize = 13, .color = c.textSecondary}}));
    }
    WidgetPtr inner = Container(
        {.key = std::move(key),
         .padding = EdgeInsets::symmetric(8, 12),
         .child = Row({.spacing = 12,
                       .children = {toolIcon(icon, 24, c.textPrimary, weight),
                                    Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start, .children = texts})),
                                    trailing ? trailing : toolIcon("caret-right", 20, c.textSecondary)}})});
    if (!onTap) return inner;
    return GestureDetector({.onTap = std::move(onTap), .child = inner});
  }

  WidgetPtr divider(BuildContext& context) {
    return Padding(EdgeInsets::symmetric(0, 4), Container({.color = palette(context).borderDefault, .height = 1}));
  }

  void sharePdf() {
    if (!scope_) return;
    setState([&] { generating_ = true; });
    auto& container = ProviderScope::containerOf(context());
    auto l10n = std::make_shared<const AppLocalizations>(toolText(context()));
    auto services = container.read(noteShareServicesProvider);
    // A plain pointer that does not keep the context alive, so closeSheet follows it only after
    // checking the flag.
    BuildContext* ctx = &context();
    std::shared_ptr<bool> open = open_;
    LearningShareHooks hooks{.sheetOpen = [open] { return *open; },
                             .closeSheet = [open, ctx] {
                               if (*open) Navigator::of(*ctx).pop();
                             },
                             .stopped = [this, open] {
                               // The flag must be tested before mounted(), which is itself a call
                               // on this object and invalid once it is destroyed.
                               if (*open && mounted()) setState([&] { generating_ = false; });
                             }};
    shareLearningContentPdf({.note = widget().note, .kind = widget().kind, .scope = *scope_, .index = widget().index,
                             .includeAnswers = includeAnswers_},
                            l10n, services, std::move(hooks))
        .ignore();
  }

  std::optional<LearningShareScope> scope_;
  bool includeAnswers_ = true;
  bool generating_ = false;
  std::shared_ptr<bool> open_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> LearningShareSheetView::createState() const { return std::make_unique<LearningShareSheetState>(); }

}  // namespace

WidgetPtr LearningContentShareSheet(const Note& note, NoteOutputType kind, std::optional<int> index) {
  return LearningShareSheetView(note, kind, index);
}

WidgetPtr LearningContentShareButton(const Note& note, NoteOutputType kind, std::optional<int> index) {
  // The note is captured by value because the builder and the tap run after this function has
  // returned, when its reference parameter may no longer be valid.
  return Builder([note, kind, index](BuildContext& context) -> WidgetPtr {
    BuildContext* at = &context;
    const bool quiz = isQuiz(kind);
    return GestureDetector(
        {.onTap =
             [at, note, kind, index, quiz] {
               auto& container = ProviderScope::containerOf(*at);
               container.read(noteDetailEventSinkProvider)(NoteDetailEvents::shareButtonPressed(
                   note.id, std::string(note.input.type()), quiz ? "quiz_page" : "flashcards_page",
                   std::string(quiz ? "quiz" : "flashcards")));
               showModalBottomSheet<std::any>(
                   *at, [note, kind, index](BuildContext&) { return LearningContentShareSheet(note, kind, index); },
                   {.isScrollControlled = true, .useRootNavigator = true})
                   .ignore();
             },
         .child = Semantics("Share", Container({.key = ValueKey("learning_share_button"),
                                                .padding = EdgeInsets::all(8),
                                                .child = toolIcon("share-network", 20, palette(context).textPrimary)}))});
  });
}

}  // namespace tess::app
