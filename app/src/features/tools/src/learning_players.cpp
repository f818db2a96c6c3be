// The quiz and flashcard players: answering and rating, moving between items, the results with
// their score ring, and the request for more items.
#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "tools_support.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/features/notes/outputs/output_generation.hpp"
#include "tess/app/features/tools/learning.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/controls/toggles.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/toolkit/animation.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/directionality.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace tools;

int scorePercent(int correct, int total) {
  if (total < 1) return 0;
  return static_cast<int>(std::lround(static_cast<double>(correct) * 100.0 / total));
}

QuizScore quizScore(const std::vector<QuizQuestion>& questions, const std::vector<std::optional<std::string>>& answers) {
  QuizScore s;
  s.total = static_cast<int>(questions.size());
  for (std::size_t i = 0; i < questions.size() && i < answers.size(); ++i)
    if (answers[i] && *answers[i] == questions[i].correctAnswer) ++s.correct;
  s.wrong = s.total - s.correct;
  s.perfect = s.correct == s.total;
  return s;
}

FlashcardScore flashcardScore(const std::vector<std::pair<int, bool>>& ratings, std::size_t deckSize) {
  FlashcardScore s;
  s.rated = static_cast<int>(ratings.size());
  for (const auto& [position, gotIt] : ratings) {
    if (gotIt) {
      ++s.gotIt;
    } else {
      ++s.needsPractice;
      s.missed.push_back(position);
    }
  }
  s.perfect = s.rated > 0 && static_cast<std::size_t>(s.gotIt) == deckSize;
  return s;
}

namespace {

const Color kAmber = Color(0xFFF5A623);
const Color kDarkAmber = Color(0xFFB7791F);

ui::TextDirection directionOf(const std::optional<std::string>& language) {
  return RtlUtils::getTextDirection(language) == tess::app::TextDirection::rtl ? ui::TextDirection::rtl
                                                                                : ui::TextDirection::ltr;
}

WidgetPtr progressBar(BuildContext& context, double fraction) {
  const auto& c = palette(context);
  return ClipRRect(BorderRadius::circular(2),
                   LinearProgressIndicator({.value = std::clamp(fraction, 0.0, 1.0), .color = c.brandSolid,
                                            .backgroundColor = c.backgroundTertiary}));
}

// The hint of a question or card: a tinted box whose header toggles the hint text.
WidgetPtr hintSection(BuildContext& context, Key key, const std::string& hint, bool revealed, std::function<void()> toggle,
                      const std::string& show, const std::string& hide, double topSpacing) {
  const auto& c = palette(context);
  WidgetList column{GestureDetector(
      {.onTap = std::move(toggle),
       .child = Row({.spacing = 8,
                     .children = {toolIcon("lightbulb", 18, c.brandText),
                                  Expanded(Text(revealed ? hide : show,
                                                {.style = TextStyle{.fontSize = 14, .fontWeight = FontWeight::w600,
                                                                    .color = c.brandText}})),
                                  toolIcon(revealed ? "caret-up" : "caret-down", 16, c.brandText)}})})};
  // The hint fades in and out; folded, it takes no room.
  column.push_back(AnimatedSwitcher(
      Duration(std::chrono::milliseconds(200)),
      revealed ? WidgetPtr(Padding(EdgeInsets::fromLTRB(0, 8, 0, 0),
                                   Text(hint, {.style = TextStyle{.fontSize = 14, .fontStyle = FontStyle::italic,
                                                                  .color = c.textSecondary}}),
                                   ValueKey("hint_text")))
               : WidgetPtr(SizedBox::shrink())));
  return Container({.key = std::move(key),
                    .padding = EdgeInsets::all(12),
                    .decoration = BoxDecoration{.color = c.brandSolid.withOpacity(0.1),
                                                .border = Border::all(1, c.brandSolid.withOpacity(0.3)),
                                                .borderRadius = BorderRadius::circular(12)},
                    .margin = EdgeInsets::fromLTRB(0, topSpacing, 0, 0),
                    .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column})});
}

// The score ring: the track in the error colour, the filled arc in the success colour, the
// percentage and a caption inside.
WidgetPtr scoreRing(BuildContext& context, int percent, double fraction, const std::string& caption) {
  const auto& c = palette(context);
  const double f = std::clamp(fraction, 0.0, 1.0);
  const double kPi = 3.14159265358979323846;
  nlohmann::json commands = nlohmann::json::array(
      {nlohmann::json::array({"circle", 90, 90, 82}),
       nlohmann::json::array({"stroke", c.errorIcon.withOpacity(0.15).css(), 16, "round"})});
  if (f > 0) {
    commands.push_back(nlohmann::json::array({"arc", 90, 90, 82, -kPi / 2, -kPi / 2 + 2 * kPi * f}));
    commands.push_back(nlohmann::json::array({"stroke", c.successIcon.css(), 16, "round"}));
  }
  return SizedBox(
      {.key = ValueKey("learning_score_ring"),
       .width = 180,
       .height = 180,
       .child = Stack({.alignment = Alignment::center(),
                       .children = {CustomPaint({.width = 180, .height = 180, .commandsJson = commands.dump()}),
                                    Column({.mainAxisSize = MainAxisSize::min,
                                            .children = {Text(std::to_string(percent) + "%",
                                                              {.style = TextStyle{.fontSize = 40, .fontWeight = FontWeight::w700,
                                                                                  .color = c.textPrimary}}),
                                                         Text(caption, {.style = TextStyle{.fontSize = 14,
                                                                                           .color = c.textSecondary}})}})}})});
}

WidgetPtr countLine(const std::string& icon, Color color, int count, const std::string& label, Key key) {
  return Row({.key = std::move(key),
              .mainAxisSize = MainAxisSize::min,
              .spacing = 6,
              .children = {toolIcon(icon, 20, color),
                           Text(std::to_string(count) + " " + label,
                                {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = color}})}});
}

WidgetPtr textLink(Key key, const std::string& label, Color color, std::function<void()> onTap) {
  return GestureDetector({.onTap = std::move(onTap),
                          .child = Container({.key = std::move(key),
                                              .padding = EdgeInsets::symmetric(8, 8),
                                              .child = Text(label, {.style = TextStyle{.fontSize = 15,
                                                                                       .fontWeight = FontWeight::w600,
                                                                                       .color = color}})})});
}

// The celebration over a perfect score: played once over the whole screen, letting taps through,
// and gone once it has played.
class OneShotConfetti : public StatefulWidget {
 public:
  OneShotConfetti() : StatefulWidget(ValueKey("learning_confetti")) {}
  std::unique_ptr<StateBase> createState() const override;
};

class OneShotConfettiState : public State<OneShotConfetti> {
 public:
  void initState() override {
    State::initState();
    timer_ = Timer::run(Duration(std::chrono::milliseconds(2500)), [this] {
      if (mounted()) setState([&] { played_ = true; });
    });
  }
  void dispose() override {
    timer_.cancel();
    State::dispose();
  }
  WidgetPtr build(BuildContext&) override {
    if (played_) return SizedBox::shrink();
    return IgnorePointer(LottieAnimation("assets/lottie/confetti_celebration.json", false));
  }

 private:
  Timer timer_;
  bool played_ = false;
};

std::unique_ptr<StateBase> OneShotConfetti::createState() const { return std::make_unique<OneShotConfettiState>(); }

// What both results screens show around their own buttons.
struct ResultsFrame {
  bool perfect = false;
  std::string title;
  std::string perfectText;
  int percent = 0;
  double fraction = 0;
  std::string caption;
  WidgetPtr counts;
  WidgetList buttons;
  WidgetList links;
};

WidgetPtr resultsScreen(BuildContext& context, Key key, ResultsFrame f) {
  const auto& c = palette(context);
  WidgetList column{f.perfect ? toolIcon("trophy", 64, kAmber, "fill") : toolIcon("check-circle", 64, c.successIcon),
                    Text(f.title, {.style = TextStyle{.fontSize = 24, .fontWeight = FontWeight::w700, .color = c.textPrimary},
                                   .textAlign = TextAlign::center})};
  if (f.perfect)
    column.push_back(Text(f.perfectText, {.key = ValueKey("learning_perfect_score"),
                                          .style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = kDarkAmber}}));
  column.push_back(scoreRing(context, f.percent, f.fraction, f.caption));
  column.push_back(f.counts);
  for (auto& b : f.buttons) column.push_back(std::move(b));
  column.push_back(Row({.mainAxisAlignment = MainAxisAlignment::center, .children = std::move(f.links)}));
  WidgetList layers{SingleChildScrollView(
      Padding(EdgeInsets::all(24), Column({.crossAxisAlignment = CrossAxisAlignment::center, .spacing = 16,
                                           .children = std::move(column)})))};
  if (f.perfect) layers.push_back(Positioned::fill(OneShotConfetti()));
  return Stack({.key = std::move(key), .fit = StackFit::expand, .children = std::move(layers)});
}

WidgetPtr linkSeparator(BuildContext& context) {
  return Text("·", {.style = TextStyle{.fontSize = 15, .color = palette(context).textTertiary}});
}

// What both results screens share: the request for more items, during which the links and
// buttons rest, and the row of links under the buttons.
template <class W>
class LearningResultsState : public State<W> {
 public:
  void dispose() override {
    *alive_ = false;
    State<W>::dispose();
  }

 protected:
  // An answer shows how many were added and restarts the player; a failure says so and gives the
  // controls back.
  void requestMore(std::function<Future<std::int64_t>(const OutputGenerationHooks&)> request,
                   std::function<std::string(std::int64_t)> addedText, std::function<void()> restart) {
    this->setState([&] { generating_ = true; });
    auto& container = ProviderScope::containerOf(this->context());
    auto banners = container.read(globalNotificationManagerProvider);
    auto alive = alive_;
    request(container.read(outputGenerationHooksProvider))
        .then([this, alive, banners, addedText, restart](std::int64_t added) {
          if (!*alive || !this->mounted()) return;
          banners->showSuccess(addedText(added));
          restart();
        })
        .catchError([this, alive, banners, failed = toolText(this->context()).note_somethingWentWrong()](std::exception_ptr) {
          if (!*alive || !this->mounted()) return;
          this->setState([&] { generating_ = false; });
          banners->showError(failed);
        })
        .ignore();
  }

  struct LinkTexts {
    std::string prefix;  // of the links' keys: "quiz" gives "quiz_generate_more"
    std::string generate, generating, end;
  };
  // "Generate more" (not for the sample note) and the closing link, separated by a dot.
  WidgetList links(BuildContext& context, bool sample, const LinkTexts& t, std::function<void()> onGenerate,
                   std::function<void()> onEnd) {
    const auto& c = palette(context);
    WidgetList out;
    if (!sample) {
      out.push_back(generating_ ? textLink(ValueKey(t.prefix + "_generating_more"), t.generating, c.textTertiary, {})
                                : textLink(ValueKey(t.prefix + "_generate_more"), t.generate, c.brandText, std::move(onGenerate)));
      out.push_back(linkSeparator(context));
    }
    out.push_back(textLink(ValueKey(t.prefix + (t.prefix == "quiz" ? "_end" : "_done")), t.end,
                           generating_ ? c.textTertiary : c.textSecondary, generating_ ? std::function<void()>() : std::move(onEnd)));
    return out;
  }

  bool generating_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// ------------------------------------------------------------------------------ quiz results

struct QuizResultsArgs {
  QuizScore score;
  std::string noteId;
  std::function<void()> restart;
  std::function<void()> end;
};

class QuizResultsView : public StatefulWidget {
 public:
  explicit QuizResultsView(QuizResultsArgs a) : StatefulWidget(ValueKey("quiz_results")), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  QuizResultsArgs args;
};

class QuizResultsViewState : public LearningResultsState<QuizResultsView> {
 public:
  WidgetPtr build(BuildContext& context) override {
    const auto& l = toolText(context);
    const auto& c = palette(context);
    const QuizScore& s = widget().args.score;
    const std::string id = widget().args.noteId;
    auto restart = widget().args.restart;
    ResultsFrame f{.perfect = s.perfect,
                   .title = l.quiz_completed_title(),
                   .perfectText = l.quiz_perfectScore(),
                   .percent = scorePercent(s.correct, s.total),
                   .fraction = s.total < 1 ? 0.0 : static_cast<double>(s.correct) / s.total,
                   .caption = l.quiz_correctLabel(),
                   .counts = Row({.mainAxisAlignment = MainAxisAlignment::center,
                                  .spacing = 24,
                                  .children = {countLine("check-circle", c.successIcon, s.correct, l.quiz_correctLabel(),
                                                         ValueKey("quiz_correct_count")),
                                               countLine("x-circle", c.errorIcon, s.wrong, l.quiz_incorrectLabel(),
                                                         ValueKey("quiz_wrong_count"))}}),
                   .buttons = {ReusableElevatedButton({.key = ValueKey("quiz_restart"),
                                                       .onPressed = restart,
                                                       .label = l.quiz_restart(),
                                                       .isEnabled = !generating_,
                                                       .isExpanded = true})},
                   .links = links(context, isSampleOutputNoteId(id),
                                  {"quiz", l.quiz_generateMore(), l.quiz_generatingMore(), l.quiz_end()},
                                  [this, id, restart, l = &l] {
                                    requestMore([id](const OutputGenerationHooks& h) {
                                      return QuizGenerationController(h).generateMoreQuestions(id);
                                    }, [l](std::int64_t n) { return l->quiz_moreQuestionsAdded(n); }, restart);
                                  },
                                  widget().args.end)};
    return PopScope({.canPop = !generating_, .child = resultsScreen(context, ValueKey("quiz_results_screen"), std::move(f))});
  }
};

std::unique_ptr<StateBase> QuizResultsView::createState() const { return std::make_unique<QuizResultsViewState>(); }

// ------------------------------------------------------------------------------ quiz player

class QuizViewState : public State<QuizView> {
 public:
  void initState() override {
    State::initState();
    answers_.assign(widget().questions.size(), std::nullopt);
  }
  void dispose() override {
    *alive_ = false;
    State::dispose();
  }

  WidgetPtr build(BuildContext& context) override {
    const auto& l = toolText(context);
    const auto& c = palette(context);
    const auto& questions = widget().questions;
    if (questions.empty())
      return Center(Text(l.note_noQuizQuestions(), {.style = TextStyle{.fontSize = 16, .color = c.textSecondary}}),
                    ValueKey("quiz_empty"));
    relayIndex();
    WidgetPtr screen;
    if (results_) {
      const QuizScore score = quizScore(questions, answers_);
      auto alive = alive_;
      BuildContext* ctx = &context;
      screen = QuizResultsView({.score = score,
                                .noteId = widget().noteId,
                                .restart = [this, alive] {
                                  if (*alive && mounted()) resetQuizState();
                                },
                                .end = [ctx] { Navigator::of(*ctx).pop(); }});
    } else {
      screen = questionScreen(context);
    }
    return Directionality(directionOf(widget().language), screen);
  }

  // The answer to the shown question: once only; a right answer extends the streak.
  void handleAnswerSelected(const std::string& option) {
    if (answered_) return;
    const QuizQuestion& q = widget().questions[index_];
    setState([&] {
      selected_ = option;
      answered_ = true;
      answers_[index_] = option;
      streak_ = option == q.correctAnswer ? streak_ + 1 : 0;
      streakAt_ = index_;
    });
    auto alive = alive_;
    afterToolFrame([this, alive] {
      if (*alive && mounted()) checkScroll();
    });
  }

  void resetQuizState() {
    setState([&] {
      index_ = 0;
      selected_.reset();
      answered_ = false;
      answers_.assign(widget().questions.size(), std::nullopt);
      streak_ = 0;
      streakAt_.reset();
      hintRevealed_ = false;
      results_ = false;
      scrollHint_ = false;
    });
  }

 private:
  // A question answered before comes back as it was left: its choice marked, its explanation
  // shown, no hint; one not answered yet can be answered.
  void moveTo(int index) {
    setState([&] {
      index_ = index;
      selected_ = answers_[index_];
      answered_ = selected_.has_value();
      hintRevealed_ = false;
      scrollHint_ = false;
    });
    if (!answered_) return;
    auto alive = alive_;
    afterToolFrame([this, alive] {
      if (*alive && mounted()) checkScroll();
    });
  }

  // The explanation ends more than 10 beyond the visible end: below it come only the column's
  // gap, the empty tail and the scroll area's padding.
  void checkScroll() {
    if (!answered_ || !scroll_.hasClients()) return;
    const ScrollPosition& p = scroll_.position();
    const bool hint = p.maxScrollExtent - kBelowExplanation - 10 > p.pixels;
    if (hint != scrollHint_) setState([&] { scrollHint_ = hint; });
  }
  static constexpr double kContentGap = 16, kTail = 80, kScrollPadding = 16;
  static constexpr double kBelowExplanation = kContentGap + kTail + kScrollPadding;

  void relayIndex() {
    const std::optional<int> shown = results_ ? std::nullopt : std::optional<int>(index_);
    if (relayed_ && *relayed_ == shown) return;
    relayed_ = shown;
    auto alive = alive_;
    afterToolFrame([this, alive, shown] {
      if (*alive && mounted() && widget().onIndex) widget().onIndex(shown);
    });
  }

  WidgetPtr optionRow(BuildContext& context, const QuizQuestion& q, int i) {
    const auto& c = palette(context);
    const std::string& option = q.options[i];
    const bool chosen = selected_ == option;
    Color background = c.backgroundElevated;
    std::optional<Border> border;
    if (answered_ && option == q.correctAnswer) {
      background = c.successIcon.withOpacity(0.4);
      border = Border::all(2, c.successIcon);
    } else if (answered_ && chosen) {
      background = c.errorIcon.withOpacity(0.4);
      border = Border::all(2, c.errorIcon);
    }
    return GestureDetector(
        {.onTap = [this, option] { handleAnswerSelected(option); },  // ignored once answered
         .child = AnimatedContainer({.key = ValueKey("quiz_option_" + std::to_string(i)),
                                     .padding = EdgeInsets::all(14),
                                     .decoration = BoxDecoration{.color = background,
                                                                 .border = border,
                                                                 .borderRadius = BorderRadius::circular(12)},
                                     .child = Row({.spacing = 12,
                                                   .children = {RadioDot(chosen),
                                                                Expanded(Text(option, {.style = TextStyle{
                                                                                           .fontSize = 16,
                                                                                           .color = c.textPrimary}}))}})},
                                    {.duration = Duration(std::chrono::milliseconds(200))})});
  }

  WidgetPtr questionScreen(BuildContext& context) {
    const auto& l = toolText(context);
    const auto& c = palette(context);
    const auto& questions = widget().questions;
    const int total = static_cast<int>(questions.size());
    const QuizQuestion& q = questions[index_];
    WidgetList card{Text(l.quiz_questionCount(index_ + 1, total), {.key = ValueKey("quiz_counter"),
                                                                     .style = TextStyle{.fontSize = 14, .color = c.textSecondary}}),
                    progressBar(context, static_cast<double>(index_ + 1) / total),
                    Text(q.question, {.key = ValueKey("quiz_question"),
                                      .style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w600, .color = c.textPrimary}})};
    if (q.hint && !q.hint->empty() && !answered_)
      card.push_back(hintSection(context, ValueKey("quiz_hint"), *q.hint, hintRevealed_,
                                 [this] { setState([&] { hintRevealed_ = !hintRevealed_; }); }, l.quiz_showHint(),
                                 l.quiz_hideHint(), 8));
    for (int i = 0; i < static_cast<int>(q.options.size()); ++i) card.push_back(optionRow(context, q, i));
    WidgetPtr cardBox = GestureDetector(
        {.onHorizontalDragEnd = [this, total](const DragEndDetails& d) {
           const double v = d.velocity.pixelsPerSecond.dx;
           if (v > 0) moveTo(index_ == 0 ? total - 1 : index_ - 1);
           else if (v < 0) moveTo(index_ == total - 1 ? 0 : index_ + 1);
         },
         .child = Container({.key = ValueKey("quiz_card"),
                             .padding = EdgeInsets::all(16),
                             .decoration = BoxDecoration{.color = c.backgroundElevated,
                                                         .borderRadius = BorderRadius::circular(16),
                                                         .boxShadow = c.containerBoxShadow()},
                             .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 12, .children = card})})});
    WidgetList content{cardBox};
    const bool right = answered_ && selected_ == q.correctAnswer;
    // The streak is told on the answer that made it, not on earlier questions looked at again.
    if (answered_ && streak_ > 2 && right && streakAt_ == index_)
      content.push_back(Center(Container(
          {.key = ValueKey("quiz_streak"),
           .padding = EdgeInsets::symmetric(16, 8),
           .decoration = BoxDecoration{.borderRadius = BorderRadius::circular(20),
                                       .gradient = Gradient::linear({kAmber, Color(0xFFF97316)}),
                                       .boxShadow = {BoxShadow{.color = kAmber.withOpacity(0.35), .blur = 8}}},
           .child = Row({.mainAxisSize = MainAxisSize::min,
                         .spacing = 6,
                         .children = {toolIcon("flame", 18, Colors::white, "fill"),
                                      Text(l.quiz_streak(streak_), {.style = TextStyle{.fontSize = 14,
                                                                                       .fontWeight = FontWeight::w700,
                                                                                       .color = Colors::white}})}})})));
    if (answered_)
      content.push_back(Container(
          {.key = ValueKey("quiz_explanation"),
           .padding = EdgeInsets::all(16),
           .decoration = BoxDecoration{.color = c.backgroundElevated, .borderRadius = BorderRadius::circular(16)},
           .child = Column({.crossAxisAlignment = CrossAxisAlignment::start,
                            .spacing = 8,
                            .children = {Row({.spacing = 8,
                                              .children = {toolIcon("lightbulb", 18, c.brandText),
                                                           Text(l.note_explanation(),
                                                                {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                                    .color = c.brandText}})}}),
                                         Text(q.explanation, {.style = TextStyle{.fontSize = 15, .color = c.textPrimary}})}})}));
    content.push_back(SizedBox({.height = kTail}));
    auto alive = alive_;
    WidgetPtr scroll = SingleChildScrollView({.key = ValueKey("quiz_scroll"),
                                              .controller = &scroll_,
                                              .physics = ScrollPhysics::always,
                                              .padding = EdgeInsets::all(kScrollPadding),
                                              .onScroll = [this, alive](const ScrollPosition&) {
                                                if (*alive && mounted()) checkScroll();
                                              }},
                                             Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = kContentGap,
                                                     .children = content}));
    // The bottom row: Prev (hidden on the first question), Next, or Complete on the last.
    const bool last = index_ == total - 1;
    WidgetPtr prev = IgnorePointer(
        AnimatedOpacity(index_ == 0 ? 0.0 : 1.0, {.duration = Duration(std::chrono::milliseconds(150))},
                        navButton(context, ValueKey("quiz_prev"), l.common_prev(), "arrow-left", true, false, true,
                                  [this] { moveTo(index_ - 1); })),
        index_ == 0);
    WidgetPtr next = last ? navButton(context, ValueKey("quiz_complete"), l.quiz_complete(), "check-circle", false, true,
                                      answered_, [this] { setState([&] { results_ = true; }); })
                          : navButton(context, ValueKey("quiz_next"), l.common_next(), "arrow-right", false, false, true,
                                      [this] { moveTo(index_ + 1); });
    // The scroll hint sits just above the bottom row, in a space of its own: laid over the scroll
    // area it would hide the very explanation it points to.
    WidgetList column{Expanded(scroll)};
    if (answered_ && scrollHint_)
      column.push_back(Padding(
          EdgeInsets::fromLTRB(16, 8, 16, 0),
          Row({.mainAxisAlignment = MainAxisAlignment::center, .children = {GestureDetector(
               {.onTap = [this] { scroll_.glideTo(scroll_.position().maxScrollExtent, 300, Curves::easeInOut); },
                .child = Container({.key = ValueKey("quiz_scroll_hint"),
                                    .padding = EdgeInsets::symmetric(14, 8),
                                    .decoration = BoxDecoration{.color = c.backgroundInverse,
                                                                .borderRadius = BorderRadius::circular(20)},
                                    .child = Row({.mainAxisSize = MainAxisSize::min,
                                                  .spacing = 6,
                                                  .children = {toolIcon("arrow-down", 16, c.textInverse),
                                                               Text(l.quiz_scrollForExplanation(),
                                                                    {.style = TextStyle{.fontSize = 13,
                                                                                        .color = c.textInverse}})}})})})}})));
    column.push_back(Padding(EdgeInsets::fromLTRB(16, 8, 16, 16),
                             Row({.mainAxisAlignment = MainAxisAlignment::spaceBetween, .children = {prev, next}})));
    WidgetList layers{Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = std::move(column)})};
    return Stack({.key = ValueKey("quiz_question_screen"), .fit = StackFit::expand, .children = std::move(layers)});
  }

  // The Prev, Next and Complete buttons; the arrows follow the interface's direction.
  WidgetPtr navButton(BuildContext& context, Key key, const std::string& label, const std::string& icon, bool iconFirst,
                      bool filled, bool enabled, std::function<void()> onTap) {
    const auto& c = palette(context);
    const Color fg = filled ? (enabled ? c.onBrandSolid : c.textDisabled) : c.textPrimary;
    WidgetList row{Text(label, {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = fg}})};
    WidgetPtr glyph = toolIcon(icon, 18, fg);
    if (iconFirst) row.insert(row.begin(), glyph);
    else row.push_back(glyph);
    std::optional<BoxDecoration> decoration;
    if (filled)
      decoration = BoxDecoration{.color = enabled ? c.brandSolid : c.backgroundTertiary, .borderRadius = BorderRadius::circular(24)};
    return GestureDetector(
        {.onTap = enabled ? std::move(onTap) : [] {},  // a disabled button takes the tap and ignores it
         .child = Directionality(ui::TextDirection::ltr,
                                 Container({.key = std::move(key),
                                            .padding = EdgeInsets::symmetric(18, 10),
                                            .decoration = decoration,
                                            .child = Row({.mainAxisSize = MainAxisSize::min, .spacing = 6, .children = row})}))});
  }

  int index_ = 0;
  std::optional<std::string> selected_;
  bool answered_ = false;
  std::vector<std::optional<std::string>> answers_;
  bool hintRevealed_ = false;
  int streak_ = 0;
  std::optional<int> streakAt_;  // the question whose answer set the streak
  bool results_ = false;
  bool scrollHint_ = false;
  std::optional<std::optional<int>> relayed_;
  ScrollController scroll_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<StateBase> QuizView::createState() const { return std::make_unique<QuizViewState>(); }

namespace {

// ------------------------------------------------------------------------------ flashcard results

struct FlashcardResultsArgs {
  FlashcardScore score;
  std::string noteId;
  std::function<void()> restart;
  std::function<void()> reviewMissed;
  std::function<void()> done;
};

class FlashcardResultsView : public StatefulWidget {
 public:
  explicit FlashcardResultsView(FlashcardResultsArgs a) : StatefulWidget(ValueKey("flashcard_results")), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  FlashcardResultsArgs args;
};

class FlashcardResultsViewState : public LearningResultsState<FlashcardResultsView> {
 public:
  WidgetPtr build(BuildContext& context) override {
    const auto& l = toolText(context);
    const auto& c = palette(context);
    const FlashcardScore& s = widget().args.score;
    const bool sample = isSampleOutputNoteId(widget().args.noteId);
    WidgetList buttons;
    if (s.needsPractice > 0) {
      buttons.push_back(ReusableElevatedButton({.key = ValueKey("flashcard_review_missed"),
                                                .onPressed = widget().args.reviewMissed,
                                                .label = l.flashcard_reviewMissed(),
                                                .isEnabled = !generating_,
                                                .isExpanded = true}));
      buttons.push_back(GestureDetector(
          {.onTap = generating_ ? std::function<void()>() : widget().args.restart,
           .child = Container({.key = ValueKey("flashcard_restart"),
                               .alignment = Alignment::center(),
                               .padding = EdgeInsets::symmetric(16, 14),
                               .decoration = BoxDecoration{.border = Border::all(1, c.brandSolid),
                                                           .borderRadius = BorderRadius::circular(28)},
                               .child = Text(l.flashcard_restart(), {.style = TextStyle{.fontSize = 16,
                                                                                        .fontWeight = FontWeight::w600,
                                                                                        .color = c.brandText}})})}));
    } else {
      buttons.push_back(ReusableElevatedButton({.key = ValueKey("flashcard_restart"),
                                                .onPressed = widget().args.restart,
                                                .label = l.flashcard_restart(),
                                                .isEnabled = !generating_,
                                                .isExpanded = true}));
    }
    const std::string id = widget().args.noteId;
    auto restart = widget().args.restart;
    ResultsFrame f{.perfect = s.perfect,
                   .title = l.flashcard_deckComplete(),
                   .perfectText = l.flashcard_perfectScore(),
                   .percent = scorePercent(s.gotIt, s.rated),
                   .fraction = s.rated < 1 ? 0.0 : static_cast<double>(s.gotIt) / s.rated,
                   .caption = l.flashcard_correctRate(),
                   .counts = Row({.mainAxisAlignment = MainAxisAlignment::center,
                                  .spacing = 24,
                                  .children = {countLine("check-circle", c.successIcon, s.gotIt, l.flashcard_gotIt(),
                                                         ValueKey("flashcard_got_it_count")),
                                               countLine("arrow-counter-clockwise", c.errorIcon, s.needsPractice,
                                                         l.flashcard_needsPractice(), ValueKey("flashcard_missed_count"))}}),
                   .buttons = std::move(buttons),
                   .links = links(context, sample,
                                  {"flashcard", l.flashcard_generateMore(), l.flashcard_generatingMore(), l.flashcard_done()},
                                  [this, id, restart, l = &l] {
                                    requestMore([id](const OutputGenerationHooks& h) {
                                      return FlashcardGenerationController(h).generateMoreFlashcards(id);
                                    }, [l](std::int64_t n) { return l->flashcard_moreAdded(n); }, restart);
                                  },
                                  widget().args.done)};
    return resultsScreen(context, ValueKey("flashcard_results_screen"), std::move(f));
  }

};

std::unique_ptr<StateBase> FlashcardResultsView::createState() const { return std::make_unique<FlashcardResultsViewState>(); }

// ------------------------------------------------------------------------------ flashcard player

class FlashcardViewState : public State<FlashcardView> {
 public:
  void initState() override {
    State::initState();
    deck_ = widget().cards;
  }
  void dispose() override {
    *alive_ = false;
    advance_.cancel();
    State::dispose();
  }

  WidgetPtr build(BuildContext& context) override {
    const auto& l = toolText(context);
    const auto& c = palette(context);
    if (widget().cards.empty())
      return Center(Text(l.note_noFlashcards(), {.style = TextStyle{.fontSize = 16, .color = c.textSecondary}}),
                    ValueKey("flashcards_empty"));
    relayIndex();
    WidgetPtr screen;
    if (results_ || deck_.empty()) {
      auto alive = alive_;
      BuildContext* ctx = &context;
      screen = FlashcardResultsView({.score = flashcardScore(ratings_, deck_.size()),
                                     .noteId = widget().noteId,
                                     .restart = [this, alive] {
                                       if (*alive && mounted()) resetAllState(widget().cards);
                                     },
                                     .reviewMissed = [this, alive] {
                                       if (*alive && mounted()) reviewMissed();
                                     },
                                     .done = [ctx] { Navigator::of(*ctx).pop(); }});
    } else {
      screen = cardScreen(context);
    }
    return Directionality(directionOf(widget().language), screen);
  }

  void handleRating(bool gotIt) {
    if (rating_) return;
    setState([&] {
      auto it = std::find_if(ratings_.begin(), ratings_.end(), [&](const auto& r) { return r.first == index_; });
      if (it != ratings_.end()) it->second = gotIt;
      else ratings_.emplace_back(index_, gotIt);
      rating_ = true;
    });
    auto alive = alive_;
    advance_ = Timer::run(Duration(std::chrono::milliseconds(400)), [this, alive] {
      if (!*alive || !mounted()) return;
      if (index_ < static_cast<int>(deck_.size()) - 1) {
        goToNextCard();
      } else {
        setState([&] { results_ = true; });
      }
    });
  }

 private:
  void showCard(int index) {
    setState([&] {
      if (!front_) ++flips_;
      index_ = index;
      front_ = true;
      hintRevealed_ = false;
      rating_ = false;
    });
  }
  void goToNextCard() {
    if (index_ < static_cast<int>(deck_.size()) - 1) showCard(index_ + 1);
  }
  void goToPrevCard() {
    if (index_ > 0) showCard(index_ - 1);
  }
  void resetAllState(std::vector<Flashcard> deck) {
    advance_.cancel();
    setState([&] {
      deck_ = std::move(deck);
      if (!front_) ++flips_;
      index_ = 0;
      front_ = true;
      ratings_.clear();
      hintRevealed_ = false;
      rating_ = false;
      results_ = false;
    });
  }
  void reviewMissed() {
    std::vector<Flashcard> missed;
    for (int position : flashcardScore(ratings_, deck_.size()).missed)
      if (position >= 0 && position < static_cast<int>(deck_.size())) missed.push_back(deck_[position]);
    resetAllState(std::move(missed));
  }

  // The card's place in the whole set (during a review, too); none on the results.
  void relayIndex() {
    std::optional<int> shown;
    if (!results_ && index_ >= 0 && index_ < static_cast<int>(deck_.size())) {
      const auto& all = widget().cards;
      auto it = std::find(all.begin(), all.end(), deck_[index_]);
      if (it != all.end()) shown = static_cast<int>(it - all.begin());
    }
    if (relayed_ && *relayed_ == shown) return;
    relayed_ = shown;
    auto alive = alive_;
    afterToolFrame([this, alive, shown] {
      if (*alive && mounted() && widget().onIndex) widget().onIndex(shown);
    });
  }

  WidgetPtr face(BuildContext& context, const Flashcard& card) {
    const auto& l = toolText(context);
    const auto& c = palette(context);
    const Color badge = front_ ? c.brandText : c.successIcon;
    WidgetList content{Container({.padding = EdgeInsets::symmetric(12, 4),
                                  .decoration = BoxDecoration{.color = badge.withOpacity(0.1),
                                                              .borderRadius = BorderRadius::circular(12)},
                                  .child = Text(front_ ? l.flashcard_front() : l.flashcard_back(),
                                                {.key = ValueKey(front_ ? "flashcard_badge_front" : "flashcard_badge_back"),
                                                 .style = TextStyle{.fontSize = 13, .fontWeight = FontWeight::w600,
                                                                    .color = badge}})}),
                       Text(front_ ? card.front : card.back,
                            {.key = ValueKey("flashcard_text"),
                             .style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w600, .color = c.textPrimary},
                             .textAlign = TextAlign::center})};
    if (front_ && card.hint && !card.hint->empty())
      content.push_back(hintSection(context, ValueKey("flashcard_hint"), *card.hint, hintRevealed_,
                                    [this] { setState([&] { hintRevealed_ = !hintRevealed_; }); }, l.flashcard_showHint(),
                                    l.flashcard_hideHint(), 0));
    const MediaQueryData* mq = MediaQuery::maybeOf(context);
    return Container(
        {.padding = EdgeInsets::all(20),
         .decoration = BoxDecoration{.color = c.backgroundElevated,
                                     .borderRadius = BorderRadius::circular(20),
                                     .boxShadow = c.containerBoxShadow()},
         .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                          .spacing = 12,
                          .children = {Container({.alignment = Alignment::center(),
                                                  .minHeight = (mq ? mq->size.height : 844) * 0.2,
                                                  .child = Column({.mainAxisSize = MainAxisSize::min,
                                                                   .crossAxisAlignment = CrossAxisAlignment::center,
                                                                   .spacing = 16,
                                                                   .children = content})}),
                                       Text(l.flashcard_tapToFlip(),
                                            {.style = TextStyle{.fontSize = 13, .color = c.textSecondary.withOpacity(0.5)},
                                             .textAlign = TextAlign::center})}})});
  }

  WidgetPtr cardScreen(BuildContext& context) {
    const auto& l = toolText(context);
    const auto& c = palette(context);
    const int size = static_cast<int>(deck_.size());
    const FlashcardScore score = flashcardScore(ratings_, deck_.size());
    WidgetList header{Expanded(Text(l.flashcard_progress(index_ + 1, size),
                                    {.key = ValueKey("flashcard_counter"), .style = TextStyle{.fontSize = 14, .color = c.textSecondary}}))};
    if (score.rated > 0)
      header.push_back(Text(std::to_string(score.gotIt) + "/" + std::to_string(score.rated),
                            {.key = ValueKey("flashcard_tally"),
                             .style = TextStyle{.fontSize = 14, .fontWeight = FontWeight::w600, .color = c.successIcon}}));
    // Each change of face turns the new face in from 180 degrees.
    WidgetPtr turning = TweenAnimationBuilder(
        {.key = ValueKey("flashcard_turn_" + std::to_string(flips_)),
         .begin = flips_ == 0 ? 0.0 : 180.0,
         .end = 0,
         .duration = Duration(std::chrono::milliseconds(300)),
         .builder = [](BuildContext&, double angle, const WidgetPtr& child) -> WidgetPtr {
           if (angle > 90) return Opacity(0, child);
           return Transform("perspective(800px) rotateY(" + std::to_string(angle) + "deg)", child);
         },
         .child = face(context, deck_[index_])});
    WidgetPtr card = GestureDetector({.key = ValueKey("flashcard_card"),
                                      .onTap = [this] {
                                        setState([&] {
                                          front_ = !front_;
                                          ++flips_;
                                        });
                                      },
                                      .onHorizontalDragEnd = [this](const DragEndDetails& d) {
                                        const double v = d.velocity.pixelsPerSecond.dx;
                                        if (v > 0) goToPrevCard();
                                        else if (v < 0) goToNextCard();
                                      },
                                      .child = turning});
    const bool ratingShown = !front_ && !rating_;
    auto rateButton = [&](Key key, const std::string& icon, const std::string& label, Color color, bool gotIt) {
      return Expanded(GestureDetector(
          {.onTap = [this, gotIt] { handleRating(gotIt); },
           .child = Container({.key = std::move(key),
                               .alignment = Alignment::center(),
                               .padding = EdgeInsets::symmetric(12, 14),
                               .decoration = BoxDecoration{.color = color.withOpacity(0.15),
                                                           .borderRadius = BorderRadius::circular(16)},
                               .child = Row({.mainAxisSize = MainAxisSize::min,
                                             .spacing = 6,
                                             .children = {toolIcon(icon, 18, color),
                                                          Text(label, {.style = TextStyle{.fontSize = 15,
                                                                                          .fontWeight = FontWeight::w600,
                                                                                          .color = color}})}})})}));
    };
    WidgetPtr ratingRow = IgnorePointer(
        AnimatedOpacity(ratingShown ? 1.0 : 0.0, {.duration = Duration(std::chrono::milliseconds(200))},
                        Row({.spacing = 12,
                             .children = {rateButton(ValueKey("flashcard_needs_practice"), "arrow-counter-clockwise",
                                                     l.flashcard_needsPractice(), c.errorIcon, false),
                                          rateButton(ValueKey("flashcard_got_it"), "check-circle", l.flashcard_gotIt(),
                                                     c.successIcon, true)}})),
        !ratingShown);
    return Padding(EdgeInsets::all(16),
                   Column({.key = ValueKey("flashcard_card_screen"),
                           .crossAxisAlignment = CrossAxisAlignment::stretch,
                           .spacing = 12,
                           .children = {Row({.children = header}), progressBar(context, static_cast<double>(index_ + 1) / size),
                                        Spacer(), card, ratingRow, Spacer(), SizedBox({.height = 16})}}));
  }

  std::vector<Flashcard> deck_;
  int index_ = 0;
  bool front_ = true;
  int flips_ = 0;
  std::vector<std::pair<int, bool>> ratings_;
  bool hintRevealed_ = false;
  bool rating_ = false;
  bool results_ = false;
  std::optional<std::optional<int>> relayed_;
  Timer advance_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<StateBase> FlashcardView::createState() const { return std::make_unique<FlashcardViewState>(); }

}  // namespace tess::app
