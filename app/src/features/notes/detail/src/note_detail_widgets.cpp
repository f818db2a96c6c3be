/*
 * Builds the interactive parts of the note page: the thumbs row and its feedback sheet, the
 * summary's action cards, the bottom actions bar and the tools sheet. Widgets receive a shared
 * note and a set of NoteDetailHooks; a tap typically logs through noteDetailEventSinkProvider and
 * then calls a hook, many of which may be unset. Feedback travels back as a future: the sheet pops
 * a FeedbackResult, the summary section may open the length sheet on it, and the row then thanks
 * the user. Work that can finish after its widget has gone holds a shared alive flag and checks it
 * before touching state, and services are read from the container before the wait begins.
 */
#include "tess/app/features/notes/detail/note_detail_widgets.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "detail_support.hpp"
#include "tess/app/features/templates/summary_template.hpp"
#include "tess/app/features/templates/summary_templates_store.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/events/note_detail_events.hpp"
#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/events/note_tool_events.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/logging/events/settings_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/note_utils.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/notes/detail/app_rating.hpp"
#include "tess/app/features/notes/detail/note_detail_logic.hpp"
#include "tess/app/features/notes/outputs/live_notes.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/notes/outputs/note_tool_ready.hpp"
#include "tess/app/features/notes/outputs/output_generation.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/detail/note_detail_page.hpp"
#include "tess/app/features/notes/detail/customize_summary_sheet.hpp"
#include "tess/app/features/notes/detail/ready_prompts.hpp"
#include "tess/app/features/settings/default_summary_length.hpp"
#include "tess/app/features/notes/share/share_menu.hpp"
#include "tess/app/core/note_models/audio_payloads.hpp"
#include "tess/cloud/document_store.hpp"
#include <nlohmann/json.hpp>
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/shared/widgets/animated_overlay_toast.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/toolkit/animation.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace detail_style;

// The one way out for the events in this code. The logging service is read when an event arrives,
// not when the sink is made, and the result of logging is ignored, so a failed log cannot disturb
// the tap that caused it.
const Provider<std::function<void(const LoggingEvent&)>> noteDetailEventSinkProvider(
    [](Ref& ref) -> std::function<void(const LoggingEvent&)> {
      return [ref](const LoggingEvent& event) mutable { ref.read(loggingServiceProvider)->logEvent(event).ignore(); };
    },
    {.name = "noteDetailEventSinkProvider"});

namespace {

// Needs a context that is still below a ProviderScope, so call it directly in the tap and not
// after a wait, unless a check has shown that the widget is still mounted.
void logEvent(BuildContext& context, const LoggingEvent& event) {
  ProviderScope::containerOf(context).read(noteDetailEventSinkProvider)(event);
}

std::string noteType(const Note& note) { return std::string(note.input.type()); }

// icon() puts this folder in front of a name and ".svg" behind it: "caret-up" becomes
// "assets/icons/phosphor/regular/caret-up.svg". Icons of another weight, such as the filled check,
// have to go through detailIcon with their full path.
const std::string kIcons = "assets/icons/phosphor/regular/";
WidgetPtr icon(const std::string& name, double size, Color color) { return detailIcon(kIcons + name + ".svg", size, color); }

BoxDecoration card(Color border = line) {
  return BoxDecoration{.color = page_palette::card, .border = Border::all(1, border), .borderRadius = BorderRadius::circular(12)};
}

// enabled does two things at once, so the look and the behaviour cannot drift apart: a disabled
// button is paler and also has no tap callback.
WidgetPtr primaryButton(std::string label, std::function<void()> onTap, Key key = {}, std::optional<std::string> iconName = {},
                        bool enabled = true) {
  WidgetList row;
  if (iconName) row.push_back(icon(*iconName, 18, Colors::white));
  row.push_back(Text(std::move(label), {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = Colors::white},
                                        .maxLines = 1,
                                        .overflow = TextOverflow::ellipsis}));
  // The callback is replaced by an empty function object instead of being checked inside the tap,
  // so callers can pass their action unconditionally and leave the decision to enabled.
  return GestureDetector(
      {.onTap = enabled ? std::move(onTap) : std::function<void()>(),
       .child = Container({.key = std::move(key),
                           .padding = EdgeInsets::symmetric(16, 14),
                           .decoration = BoxDecoration{.color = enabled ? accent : Color(0xFFB9B5D9),
                                                       .borderRadius = BorderRadius::circular(12)},
                           .child = Row({.mainAxisAlignment = MainAxisAlignment::center, .spacing = 8, .children = row})})});
}

WidgetPtr secondaryButton(std::string label, std::function<void()> onTap, Key key, std::string iconName) {
  return GestureDetector(
      {.onTap = std::move(onTap),
       .child = Container({.key = std::move(key),
                           .padding = EdgeInsets::symmetric(16, 13),
                           .decoration = BoxDecoration{.color = surface, .border = Border::all(1, accent),
                                                       .borderRadius = BorderRadius::circular(12)},
                           .child = Row({.mainAxisAlignment = MainAxisAlignment::center,
                                         .spacing = 8,
                                         .children = {icon(iconName, 18, accent),
                                                      Text(std::move(label), {.style = TextStyle{.fontSize = 15,
                                                                                                 .fontWeight = FontWeight::w600,
                                                                                                 .color = accent},
                                                                              .maxLines = 1})}})})});
}

// A design-system action card: a round icon badge, a title (and subtitle) and a chevron.
WidgetPtr actionCard(Key key, const std::string& iconName, std::string title, std::optional<std::string> subtitle,
                     std::function<void()> onTap) {
  // Two lines at most for title and subtitle, then an ellipsis, so a long translation cannot make
  // one card much taller than its neighbours.
  WidgetList texts{Text(std::move(title), {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = ink},
                                          .maxLines = 2,
                                          .overflow = TextOverflow::ellipsis})};
  // Without a subtitle no empty text is added, so the title stays centred beside the badge instead
  // of sitting above a blank line.
  if (subtitle) {
    texts.push_back(Text(std::move(*subtitle), {.style = TextStyle{.fontSize = 13, .color = muted},
                                               .maxLines = 2,
                                               .overflow = TextOverflow::ellipsis}));
  }
  return GestureDetector(
      {.onTap = std::move(onTap),
       .child = Container(
           {.key = std::move(key),
            .padding = EdgeInsets::all(12),
            .decoration = card(),
            .child = Row({.spacing = 12,
                          .children = {Container({.alignment = Alignment::center(),
                                                  .decoration = BoxDecoration{.color = surface, .shape = BoxShape::circle},
                                                  .width = 36,
                                                  .height = 36,
                                                  .child = icon(iconName, 18, accent)}),
                                       Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start, .spacing = 2,
                                                        .children = texts})),
                                       icon("caret-right", 16, muted)}})})});
}

// Chips two to a row (the toolkit has no wrapping layout).
WidgetPtr chipRows(WidgetList chips) {
  WidgetList rows;
  // Steps by two and caps the end of each slice at the list's size: five chips give rows of 2, 2
  // and 1, the last slice being 4 to 5 instead of 4 to 6. An empty list gives no rows.
  for (std::size_t i = 0; i < chips.size(); i += 2) {
    WidgetList row(chips.begin() + static_cast<std::ptrdiff_t>(i),
                   chips.begin() + static_cast<std::ptrdiff_t>(std::min(i + 2, chips.size())));
    rows.push_back(Row({.spacing = 8, .children = row}));
  }
  return Column({.crossAxisAlignment = CrossAxisAlignment::start, .spacing = 8, .children = rows});
}

// The sheet's own panel, as wide as the screen.
WidgetPtr sheetPanel(WidgetPtr child) {
  return Builder([child](BuildContext& context) -> WidgetPtr {
    // May be null, and then the panel has no fixed width, no height limit and no extra room for a
    // keyboard.
    const MediaQueryData* mq = MediaQuery::maybeOf(context);
    // The panel rises above the keyboard (whose height already covers the bottom safe area) and
    // stays below the status bar; what does not fit in between scrolls.
    const double keyboard = mq ? std::max(0.0, mq->viewInsets.bottom - mq->padding.bottom) : 0.0;
    // With a keyboard inset of 336 and a bottom safe area of 34 the keyboard adds 302, so the
    // bottom padding is 326 and SafeArea accounts for the 34. With the keyboard closed the
    // difference is negative, max turns it into 0 and the plain 24 remains.
    return Container({.key = ValueKey("sheet_panel"),
                      .padding = EdgeInsets::fromLTRB(20, 8, 20, 24 + keyboard),
                      .decoration = BoxDecoration{.color = page_palette::card, .borderRadius = BorderRadius::vertical(20, 0)},
                      .width = mq ? std::optional<double>(mq->size.width) : std::nullopt,
                      .maxHeight = mq ? std::optional<double>(mq->size.height - mq->padding.top) : std::nullopt,
                      .child = SafeArea({.top = false, .child = child})});
  });
}

// Purely a visual cue; it handles no gesture of its own.
WidgetPtr dragHandle() {
  return Center(Container({.decoration = BoxDecoration{.color = page_palette::handle, .borderRadius = BorderRadius::circular(2)},
                           .width = 36,
                           .height = 4,
                           .margin = EdgeInsets::fromLTRB(0, 0, 0, 12)}));
}

}  // namespace

// Passes each new version of the note to onNote while *alive is true. alive must not be null, and
// the owner sets it to false when it goes away; the callback shares the flag, so it can still be
// read after that. Errors from the stream are dropped, which leaves the owner with the last note
// it received.
StreamSubscription<Note> followLiveNote(BuildContext& context, const std::string& noteId, std::shared_ptr<bool> alive,
                                        std::function<void(Note)> onNote) {
  return ProviderScope::containerOf(context)
      .read(notesRepositoryProvider)
      ->watchNote(noteId)
      .listen([alive, onNote = std::move(onNote)](Note next) {
        if (*alive) onNote(std::move(next));
      }, [](std::exception_ptr) {});
}

// ---------------------------------------------------------------- feedback row

namespace {

constexpr const char* kThumbsUpConfetti = "assets/lottie/confetti_celebration.json";
constexpr auto kConfettiTime = std::chrono::seconds(3);

// A thumbs-up's thanks: confetti over the whole screen, played once, that lets every touch through
// and takes itself away after 3 s, whatever became of the row or the page meanwhile.
void showThumbsUpConfetti(BuildContext& context) {
  OverlayState* overlay = Overlay::maybeOf(context, true);
  // Without an overlay there is no confetti, but the thumbs-up itself still goes on in the caller.
  if (!overlay) return;
  auto entry = std::make_shared<OverlayEntry>([](BuildContext& layer) -> WidgetPtr {
    // The square animation, scaled to cover the screen: as wide and as tall as the screen's
    // longer side, centred, its overflow cut off.
    WidgetPtr animation = LottieAnimation(kThumbsUpConfetti, false);
    if (const MediaQueryData* media = MediaQuery::maybeOf(layer)) {
      const Size screen = media->size;
      // On a 400 by 800 screen the side is 800, left is -200 and top is 0: the square covers the
      // height and 200 is cut off on each side. In landscape the roles swap and top becomes the
      // negative one.
      const double side = std::max(screen.width, screen.height);
      animation = Positioned({.left = (screen.width - side) / 2,
                              .top = (screen.height - side) / 2,
                              .width = side,
                              .height = side,
                              .child = animation});
    } else {
      // With no known screen size the animation just fills the layer, and may then not cover it
      // edge to edge.
      animation = Positioned::fill(animation);
    }
    // IgnorePointer wraps the whole layer, so buttons under the confetti keep working while it
    // plays; clip cuts off the part of the square that sticks out.
    return IgnorePointer(Stack({.key = ValueKey("feedback_confetti"), .fit = StackFit::expand, .clip = true, .children = {animation}}));
  });
  entry->keepAcrossPages = true;
  overlay->insert(entry);
  // The timer holds the entry weakly, so it does not keep it alive. If the entry has already been
  // destroyed by the time it fires, lock() gives null and there is nothing to remove.
  std::weak_ptr<OverlayEntry> weak = entry;
  Timer::run(kConfettiTime, [weak] {
    if (auto e = weak.lock()) e->remove();
  });
}

class ContentFeedbackWidget : public StatefulWidget {
 public:
  // The base class is initialised before args, so the key is read from a before a is moved from.
  // Reading the key after the move would not be reliable.
  explicit ContentFeedbackWidget(ContentFeedbackArgs a) : StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  ContentFeedbackArgs args;
};

// The row goes one way through three looks: the question with two thumbs, a line of thanks, and
// nothing. thanked_ and visible_ mark the steps and neither is set back, so one row takes at most
// one answer.
class ContentFeedbackState : public State<ContentFeedbackWidget> {
 public:
  // The flag has to be cleared as well as the timer cancelled: the future from the feedback sheet
  // cannot be cancelled and may complete after this state is destroyed.
  void dispose() override {
    *alive_ = false;
    hide_.cancel();
  }

  WidgetPtr build(BuildContext& context) override {
    // Takes no space once hidden, so the content around it closes up.
    if (!visible_) return SizedBox::shrink();
    const auto& l = detailText(context);
    WidgetPtr face;
    // Swapping the thumbs for the thanks also removes their tap targets, which is what prevents a
    // second vote.
    if (thanked_) {
      face = Row({.mainAxisAlignment = MainAxisAlignment::center,
                  .spacing = 8,
                  .children = {detailIcon("assets/icons/phosphor/fill/check-circle-fill.svg", 20, accent),
                               Text(l.cancelSurveyFeedbackThanks(), {.key = ValueKey("feedback_thanks"),
                                                                     .style = TextStyle{.fontSize = 15, .color = ink}})}});
    } else {
      face = Row({.spacing = 8,
                  .children = {Expanded(Text(widget().args.prompt, {.style = TextStyle{.fontSize = 15, .color = ink}})),
                               GestureDetector({.onTap = [this] { thumbsUp(); },
                                                .child = Container({.key = ValueKey("feedback_thumbs_up"),
                                                                    .padding = EdgeInsets::all(8),
                                                                    .child = icon("thumbs-up", 22, ink)})}),
                               GestureDetector({.onTap = [this] { thumbsDown(); },
                                                .child = Container({.key = ValueKey("feedback_thumbs_down"),
                                                                    .padding = EdgeInsets::all(8),
                                                                    .child = icon("thumbs-down", 22, ink)})})}});
    }
    return Container({.key = ValueKey("content_feedback"), .padding = EdgeInsets::symmetric(14, 10), .decoration = card(),
                      .child = face});
  }

 private:
  void thumbsUp() {
    // A reference into the current widget; it is used only before this method returns, and what
    // the delayed parts need is copied out of it.
    const auto& a = widget().args;
    logEvent(context(), NoteDetailEvents::thumbsUp(a.note->id, noteType(*a.note), std::string(memberName(a.outputType)),
                                                   a.translated, a.translatedLanguage));
    // Comes before the row changes, and lives in the overlay, so it plays on even if the row is
    // removed during its 3 seconds.
    showThumbsUpConfetti(context());
    setState([this] { thanked_ = true; });
    // The action after a thumbs-up runs even when the row (or the page) has gone by then: its
    // wait is not the row's, which leaving cancels.
    auto after = a.afterThumbsUp;
    // The lambdas below hold their own share of the flag, so they can read it even when this
    // object no longer exists; they touch this only after seeing it true.
    auto alive = alive_;
    // Leaves the thanks readable for 2 seconds before the row disappears.
    hide_ = Timer::run(std::chrono::seconds(2), [this, alive] {
      if (*alive && mounted()) setState([this] { visible_ = false; });
    });
    // Captures just the copied callback and nothing of this state, so it is independent of
    // dispose, unlike the timer above. An unset callback starts no wait.
    if (after) Future<void>::delayed(std::chrono::seconds(2)).then([after] { after(); }).ignore();
  }

  void thumbsDown() {
    const auto& a = widget().args;
    // asking_ stays true while the sheet is open, so a quick second tap does not open a second
    // sheet. Without a callback the tap does nothing, not even log.
    if (!a.thumbsDown || asking_) return;
    asking_ = true;
    auto alive = alive_;
    a.thumbsDown()
        .then([this, alive](const std::optional<FeedbackResult>& result) {
          // The order matters: the flag is read before mounted(), because calling mounted() on a
          // destroyed state would already be an error.
          if (!*alive || !mounted()) return;
          asking_ = false;
          // No result means the sheet was closed without an answer. asking_ is already false
          // again, so the row stays as it was and can be tapped once more.
          if (!result) return;
          // Read again instead of reusing the outer reference: the parent may have replaced the
          // widget, and with it the args, while the sheet was open.
          const auto& a = widget().args;
          // Someone who took up the length suggestion is about to get a new summary, so that
          // answer is neither logged as a thumbs-down nor reported as a negative signal to the
          // rating prompt. The row thanks them all the same.
          if (!result->lengthSuggestionAccepted) {
            logEvent(context(), NoteDetailEvents::thumbsDown(a.note->id, noteType(*a.note), std::string(memberName(a.outputType)),
                                                             result->comment, a.translated, result->reason,
                                                             a.translatedLanguage));
            // A bad experience: the rating prompt pauses for a while.
            ProviderScope::containerOf(context()).read(simpleAppRatingControllerProvider.notifier()).recordNegativeSignal().ignore();
          }
          setState([this] { thanked_ = true; });
          hide_ = Timer::run(std::chrono::seconds(2), [this, alive] {
            if (*alive && mounted()) setState([this] { visible_ = false; });
          });
        })
        .catchError([this, alive](std::exception_ptr) {
          // A failed sheet frees the thumbs again; otherwise the row would ignore thumbs-down for
          // the rest of its life.
          if (*alive) asking_ = false;
        })
        .ignore();
  }

  bool visible_ = true;
  bool thanked_ = false;
  bool asking_ = false;
  Timer hide_;
  // Starts true and becomes false once, in dispose. It is shared so that pending callbacks can
  // outlive the state and still ask.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> ContentFeedbackWidget::createState() const { return std::make_unique<ContentFeedbackState>(); }

// ---------------------------------------------------------------- feedback sheet

class FeedbackSheetWidget : public StatefulWidget {
 public:
  // longer and shorter say which length changes may be offered at all; vocabularyIntro says
  // whether choosing the spelling reason brings up the vocabulary introduction.
  FeedbackSheetWidget(bool longer, bool shorter, std::function<void(std::optional<FeedbackResult>)> close, bool vocabularyIntro)
      : longer(longer), shorter(shorter), vocabularyIntro(vocabularyIntro), close(std::move(close)) {}
  std::unique_ptr<StateBase> createState() const override;
  bool longer, shorter, vocabularyIntro;
  // Called with nullopt when the user leaves without answering and with a filled result otherwise.
  // The sheet does not pop itself, so whoever supplies this callback must close it.
  std::function<void(std::optional<FeedbackResult>)> close;
};

// Everything on the sheet is derived from two inputs, the chosen reason and the comment text: the
// highlighted chip, the length suggestion, the hint, the counter and whether submit is enabled.
// Each change to either calls setState so that all of them are worked out again.
class FeedbackSheetState : public State<FeedbackSheetWidget> {
 public:
  WidgetPtr build(BuildContext& context) override {
    const auto& l = detailText(context);
    WidgetList chips;
    for (FeedbackReason r : kFeedbackReasons) {
      // reason_ is optional, and an empty one equals no reason, so at first no chip is
      // highlighted.
      const bool chosen = reason_ == r;
      chips.push_back(GestureDetector(
          {.onTap = [this, r] { choose(r); },
           .child = Container({.key = ValueKey("feedback_reason_" + std::string(feedbackReasonKey(r))),
                               .padding = EdgeInsets::symmetric(12, 8),
                               .decoration = BoxDecoration{.color = chosen ? accent : page_palette::card,
                                                           .border = Border::all(1, chosen ? accent : page_palette::handle),
                                                           .borderRadius = BorderRadius::circular(18)},
                               .child = Text(feedbackReasonLabel(r, l),
                                             {.style = TextStyle{.fontSize = 14, .color = chosen ? Colors::white : ink}})})}));
    }
    WidgetList column{dragHandle(),
                      Row({.children = {Container({.alignment = Alignment::center(),
                                                   .decoration = BoxDecoration{.color = surface, .shape = BoxShape::circle},
                                                   .width = 40,
                                                   .height = 40,
                                                   .child = icon("thumbs-down", 20, accent)}),
                                        Spacer(),
                                        GestureDetector({.onTap = [this] { widget().close(std::nullopt); },
                                                         .child = Container({.key = ValueKey("feedback_close"),
                                                                             .padding = EdgeInsets::all(6),
                                                                             .child = icon("x", 20, muted)})})}}),
                      SizedBox({.height = 12}),
                      Text(l.noteDetail_helpUsImprove(), {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w600, .color = ink}}),
                      Text(l.noteDetail_helpUsImproveSubtitle(), {.style = TextStyle{.fontSize = 14, .color = muted}}),
                      SizedBox({.height = 16}),
                      Text(l.noteDetail_feedbackSelectReason(), {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = ink}}),
                      SizedBox({.height = 8}),
                      chipRows(std::move(chips))};
    // Worked out again in each build from the chosen reason and the two flags, so the suggestion
    // comes and goes as the user changes the reason.
    const LengthSuggestion suggestion = lengthSuggestionFor(reason_, widget().longer, widget().shorter);
    if (suggestion != LengthSuggestion::none) {
      column.push_back(SizedBox({.height = 12}));
      // Its action calls finish(true), which sends whatever reason and comment are there and does
      // not pass through canSubmitFeedback; that test only governs the submit button.
      column.push_back(Container(
          {.key = ValueKey("feedback_length_suggestion"),
           .padding = EdgeInsets::all(12),
           .decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(12)},
           .child = Row({.spacing = 8,
                         .children = {icon("sparkle", 18, accent),
                                      Expanded(Text(suggestion == LengthSuggestion::shorter ? l.noteDetail_feedbackShorterLengthSuggestion()
                                                                                            : l.noteDetail_feedbackLengthSuggestion(),
                                                    {.style = TextStyle{.fontSize = 14, .color = ink}})),
                                      GestureDetector({.onTap = [this] { finish(true); },
                                                       .child = Text(l.noteDetail_feedbackTryIt(),
                                                                     {.key = ValueKey("feedback_try_it"),
                                                                      .style = TextStyle{.fontSize = 14, .fontWeight = FontWeight::w600,
                                                                                         .color = accent}})})}})}));
    }
    column.push_back(SizedBox({.height = 12}));
    // The setState in onChanged changes no field by itself. It is there because the counter and
    // the submit button read the controller's text during build and would otherwise lag behind the
    // typing.
    column.push_back(Container(
        {.padding = EdgeInsets::all(10),
         .decoration = card(),
         .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                          .children = {TextField({.key = ValueKey("feedback_comment"),
                                                  .controller = &comment_,
                                                  .focusNode = &focus_,
                                                  .decoration = InputDecoration{.hintText = reason_ ? l.noteDetail_feedbackAddDetails()
                                                                                                    : l.noteDetail_feedbackPlaceholder()},
                                                  .maxLines = 4,
                                                  .keyboardType = TextInputType::multiline,
                                                  .textInputAction = TextInputAction::newline,
                                                  .maxLength = static_cast<int>(kFeedbackCommentLimit),
                                                  .onChanged = [this](const std::string&) { setState(); }}),
                                       Align(Alignment::centerRight(),
                                             Text(std::to_string(codepointCount(comment_.text())) + "/" +
                                                      std::to_string(kFeedbackCommentLimit),
                                                  {.style = TextStyle{.fontSize = 12, .color = muted}}))}})}));
    column.push_back(SizedBox({.height = 16}));
    // The button is drawn from the current reason and comment, and while they do not suffice
    // primaryButton drops the tap, so finish needs no check of its own.
    column.push_back(primaryButton(l.noteDetail_submitFeedback(), [this] { finish(false); }, ValueKey("feedback_submit"),
                                   std::nullopt, canSubmitFeedback(reason_, comment_.text())));
    // Scrolls, because with the keyboard open the sheet can be taller than the room the panel
    // leaves it.
    return sheetPanel(SingleChildScrollView(Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column})));
  }

 private:
  // Counts code points by skipping UTF-8 continuation bytes, whose top two bits are 10. "né" is
  // the bytes 6E C3 A9; A9 masked with C0 gives 80 and is skipped, so the result is 2. size()
  // would say 3 and make the counter jump by two for one typed letter.
  static std::size_t codepointCount(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  }

  void choose(FeedbackReason r) {
    // A tap on the chosen chip clears the choice, and a tap on another replaces it, so there is at
    // most one reason.
    setState([&] { reason_ = reason_ == r ? std::nullopt : std::optional<FeedbackReason>(r); });
    // Both checks use the new value: tapping this chip again has emptied reason_, so neither the
    // focus request nor the introduction runs when a choice is taken back.
    if (reason_ == FeedbackReason::other) focus_.requestFocus();
    // The introduction may call back much later, after the user has closed the sheet, so the
    // callback checks the shared flag before it closes anything. It closes the sheet with no
    // result, which the thumbs row treats as unanswered.
    if (reason_ == FeedbackReason::incorrectSpelling && widget().vocabularyIntro)
      offerCustomVocabularyIntro(ProviderScope::containerOf(context()), [this, alive = alive_] {
        if (*alive && mounted()) widget().close(std::nullopt);
      });
  }
  void dispose() override {
    *alive_ = false;
    State::dispose();
  }

  // Trims blanks and line breaks at both ends. For "  too long \\n" begin is 2 and end is 9, and 9
  // - 2 + 1 = 8 characters remain. A comment of nothing but blanks has no first position, and
  // becomes an empty string instead of reaching substr with npos.
  void finish(bool acceptedSuggestion) {
    std::string text = comment_.text();
    const auto begin = text.find_first_not_of(" \t\r\n");
    const auto end = text.find_last_not_of(" \t\r\n");
    FeedbackResult result;
    result.comment = begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
    // Sends the reason's fixed key and not its label, which depends on the app's language. With no
    // reason chosen the field stays unset.
    if (reason_) result.reason = std::string(feedbackReasonKey(*reason_));
    result.lengthSuggestionAccepted = acceptedSuggestion;
    widget().close(result);
  }

  std::optional<FeedbackReason> reason_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The controller and the focus node belong to the state because TextField gets only pointers to
  // them: they must outlive each build, and this is what keeps the typed text when a chip is
  // tapped.
  TextEditingController comment_;
  FocusNode focus_;
};

std::unique_ptr<StateBase> FeedbackSheetWidget::createState() const { return std::make_unique<FeedbackSheetState>(); }

}  // namespace

WidgetPtr ContentFeedbackSection(ContentFeedbackArgs args) { return ContentFeedbackWidget(std::move(args)); }

// The caller must close the sheet from within close; openFeedbackSheet below does so by popping
// the result.
WidgetPtr FeedbackBottomSheet(bool showLongerSuggestion, bool showShorterSuggestion,
                              std::function<void(std::optional<FeedbackResult>)> close, bool customVocabularyIntroOnSpelling) {
  return FeedbackSheetWidget(showLongerSuggestion, showShorterSuggestion, std::move(close), customVocabularyIntroOnSpelling);
}

namespace {

// Opens the feedback sheet through the hooks and reads its result back.
Future<std::optional<FeedbackResult>> openFeedbackSheet(const NoteDetailHooks& hooks, bool longer, bool shorter,
                                                        bool vocabularyIntro = false) {
  // Completes at once with no result, which callers cannot tell from a sheet that was dismissed,
  // so they need no separate case for a missing hook.
  if (!hooks.showSheet) return Future<std::optional<FeedbackResult>>::value(std::nullopt);
  return hooks
      .showSheet([longer, shorter, vocabularyIntro](BuildContext& context) -> WidgetPtr {
        // The sheet's own context, not the page's, so that pop closes this sheet. A missing result
        // is popped as an empty any.
        BuildContext* sheet = &context;
        return FeedbackBottomSheet(
            longer, shorter,
            [sheet](std::optional<FeedbackResult> result) { Navigator::pop(*sheet, result ? std::any(*result) : std::any()); },
            vocabularyIntro);
      })
      .then([](const std::any& value) -> std::optional<FeedbackResult> {
        // The pointer form of any_cast gives null for an empty any or a different type instead of
        // throwing, so a sheet closed by other means also reads as no answer.
        if (const auto* r = std::any_cast<FeedbackResult>(&value)) return *r;
        return std::nullopt;
      });
}

}  // namespace

// ---------------------------------------------------------------- summary actions



void openCustomizeSummary(BuildContext& context, const NoteDetailHooks& hooks, std::shared_ptr<const Note> note,
                          std::function<bool()> mounted) {
  // Quietly does nothing without a way to show sheets or without a note.
  if (!hooks.showSheet || !note) return;
  auto& container = ProviderScope::containerOf(context);
  const Locale locale = Localizations::localeOf(context);
  // Loads a separate set of texts that the callbacks share, instead of using the reference from
  // detailText: applying a length can go on after the sheet and the page are gone, and the
  // messages at its end still need their texts.
  std::shared_ptr<const AppLocalizations> l10n(lookupAppLocalizations(LocaleTag(locale.languageCode, locale.countryCode)));
  // Repository and banners are fetched now and captured, so later callbacks need no context.
  auto repository = container.read(notesRepositoryProvider);
  auto banners = container.read(globalNotificationManagerProvider);
  std::shared_ptr<cloud::DocumentStore> documents;
  try {
    // Where no document store is available the read throws and documents stays null. The sheet
    // still opens and can change this note's length, just without the default-length option.
    documents = container.read(notesDocumentStoreProvider);
  } catch (const std::exception&) {
  }
  const AuthUser& user = container.read(authNotifierProvider);
  // Empty when signed out. Together with a missing store this decides canStoreDefault below.
  const std::optional<std::string> uid = user ? std::optional<std::string>(user->uid) : std::nullopt;
  // An unknown or unreadable length counts as medium, so the sheet has a starting choice in every
  // case.
  const SummaryLength current = summaryLengthFromWire(currentSummaryLength(*note)).value_or(SummaryLength::medium);

  // The user's default length, read once while the sheet is open; the sheet redraws when it arrives.
  struct UserDefault {
    // Empty until the stored default has been read or the user has set one in the sheet.
    std::optional<SummaryLength> value;
    bool loaded = false;
    // Set by the sheet once it is built. It may still be empty when the read completes, so it is
    // tested before the call.
    std::function<void()> redraw;
  };
  // Shared between the document read and the sheet's callbacks, because either can finish first:
  // the read may arrive before the sheet is built or after it was closed.
  auto userDefaultState = std::make_shared<UserDefault>();
  ProviderContainer* settings = &container;
  // Both are needed, since the default is kept in the user's own document, whose path contains the
  // uid.
  const bool canStoreDefault = documents && uid;
  if (canStoreDefault) {
    documents->get("users/" + *uid)
        .then([userDefaultState](const cloud::DocumentSnapshot& doc) {
          // A missing document becomes a JSON null, and that fails the is_string test below just
          // like a missing or wrongly typed field.
          const nlohmann::json& stored = doc.exists ? doc.get("default_summary_length") : nlohmann::json();
          // The second condition lets a choice made in the sheet win over a slow read: if the user
          // has already set long and the stored medium arrives afterwards, long stays. A stored
          // string that is no known length is read as medium.
          if (stored.is_string() && !userDefaultState->value)
            userDefaultState->value = summaryLengthFromWire(stored.get<std::string>()).value_or(SummaryLength::medium);
          userDefaultState->loaded = true;
          if (userDefaultState->redraw) userDefaultState->redraw();
        })
        .catchError([](std::exception_ptr) {})
        .ignore();
  }

  SummaryLengthApplyDeps deps;
  // The apply step works with wire strings while the repository wants the enum, so the string is
  // converted back here, with medium for an unknown one. The response is reduced to success and
  // error text, the two things the apply step is given.
  deps.customize = [repository](const std::string& noteId, const std::string& length) {
    return repository->customizeSummary(noteId, summaryLengthFromWire(length).value_or(SummaryLength::medium))
        .then([](const RepositoryResponse& r) { return std::pair<bool, std::optional<std::string>>(r.success, r.error); });
  };
  deps.logEvent = container.read(noteDetailEventSinkProvider);
  deps.showSuccess = [banners](const std::string& text) { banners->showSuccess(text, EdgeInsets::fromLTRB(16, 0, 16, 20)); };
  deps.showError = [banners](const std::string& text) { banners->showError(text); };
  deps.mounted = std::move(mounted);

  // Everything is captured by copy, since the sheet is built after this function has returned. For
  // the shared pointers that means shared ownership, so the note, the texts and the default's
  // state live as long as the sheet's callbacks do.
  hooks
      .showSheet([=](BuildContext& sheetContext) -> WidgetPtr {
        BuildContext* sheet = &sheetContext;
        CustomizeSummaryOptions o;
        o.currentLength = current;
        // Passes on whether the change was accepted as an optional bool, the form the sheet
        // expects. The sheet's own callback thus learns the outcome, while the banners come
        // through deps.
        o.apply = [note, deps, l10n](SummaryLength chosen) {
          return applySummaryLength(note, std::string(wireString(chosen)), deps, *l10n).then([](bool accepted) {
            return std::optional<bool>(accepted);
          });
        };
        o.showCurrentStateLabel = true;
        o.showSetAsDefaultOption = canStoreDefault;
        if (canStoreDefault) {
          // Saved through the user's setting, which writes it and logs the change.
          o.onSetDefault = [settings, userDefaultState](SummaryLength chosen) -> Future<void> {
            // The new default is shown before it is saved, so the old one is kept for going back.
            // If medium was stored, long is chosen and saving fails, value returns to medium.
            const std::optional<SummaryLength> previous = userDefaultState->value;
            userDefaultState->value = chosen;
            return settings->read(defaultSummaryLengthNotifierProvider.notifier())
                .setDefault(chosen, "summary_feedback_tip")
                .catchError([userDefaultState, previous](std::exception_ptr e) {
                  userDefaultState->value = previous;
                  // Rethrown after the value is restored, so the returned future still fails and
                  // the sheet can react; swallowing the error here would look like a saved
                  // default.
                  std::rethrow_exception(e);
                });
          };
          o.userDefault = [userDefaultState] { return userDefaultState->value; };
          // A default already read is drawn by the sheet's first build.
          o.whenUserDefaultLoads = [userDefaultState](std::function<void()> redraw) { userDefaultState->redraw = std::move(redraw); };
        }
        // Pops through the sheet's own context, so it is this sheet that closes.
        o.close = [sheet] { Navigator::pop(*sheet); };
        return CustomizeSummaryBottomSheet(std::move(o), ValueKey("customize_summary_sheet"));
      })
      .ignore();
}


namespace {
// The display name of the template applied to the note's summary: "Auto Format" for the built-in
// one, and when none is applied or it is not known (yet).
std::string appliedTemplateName(const SummaryTemplatesStore* store, const Note& note, const AppLocalizations& l) {
  const std::optional<std::string> id = appliedSummaryTemplateId(note);
  if (!id || !store) return l.summaryTemplates_autoName();
  // An id the store does not know, for example because the templates have not arrived, falls
  // through to the automatic name. The caller redraws when the store changes, so the right name
  // replaces it then.
  if (auto t = store->byId(id)) return displayName(*t, l);
  return l.summaryTemplates_autoName();
}

// Turns a provider that throws into a null store, so that a missing template store costs the row
// its live name and not the whole section.
std::shared_ptr<SummaryTemplatesStore> templatesStoreOf(WidgetRef& ref) {
  try {
    return ref.read(summaryTemplatesStoreProvider);
  } catch (const std::exception&) {
    return nullptr;
  }
}
}  // namespace

// Shows one card for each row that summaryActionRows returns, in that order; which rows apply is
// decided there, from the note, the language, the user and the template flag. The tap handlers
// take shared copies of the note and hooks, because they run long after the build.
WidgetPtr SummaryActionsSection(SummaryActionsArgs args) {
  return Consumer([args](BuildContext& context, WidgetRef& ref, const WidgetPtr&) -> WidgetPtr {
    const Note& note = *args.note;
    const auto& l = detailText(context);
    SummaryActionInputs in;
    in.appLanguage = Localizations::localeOf(context).languageCode;
    // Watched and not just read, as is the flag below, so the section is worked out again when the
    // user signs in or out or the flag changes.
    const AuthUser& user = ref.watch(authNotifierProvider);
    if (user) in.userId = user->uid;
    in.templatesOn = watchFlag(ref, AppFlags::isSummaryTemplatesV2Enabled);
    const auto rows = summaryActionRows(note, in);
    // Without rows nothing is drawn, so no empty keyed column takes up spacing on the page.
    if (rows.empty()) return SizedBox::shrink();
    WidgetList column;
    const NoteDetailHooks hooks = args.hooks;
    auto shared = args.note;
    for (SummaryActionRow row : rows) {
      switch (row) {
        case SummaryActionRow::changeLength:
          // Logs under the tools-item event with the summary's own button name, then hands over to
          // openCustomizeSummary, the same path that an accepted length suggestion takes further
          // down.
          column.push_back(actionCard(ValueKey("summary_action_change_length"), "sliders-horizontal", l.noteDetail_changeSummaryLength(),
                                      std::nullopt, [hooks, shared, mounted = args.mounted, &context] {
                                        logEvent(context, NoteToolEvents::logNoteToolsItemClicked(
                                                              shared->id, noteType(*shared), "summary_customize_button",
                                                              "customize_summary", std::nullopt, std::nullopt,
                                                              "change_summary_length"));
                                        openCustomizeSummary(context, hooks, shared, mounted);
                                      }));
          break;
        case SummaryActionRow::applyTemplate: {
          // The subtitle follows the templates as they arrive or change while the row is shown.
          auto store = templatesStoreOf(ref);
          // One builder for both cases below. It looks its texts up in the context it is given,
          // since AnimatedBuilder may run it again without the section around it being rebuilt. It
          // also owns a share of the store, so the raw pointer passed to AnimatedBuilder stays
          // valid as long as the builder does.
          auto card = [hooks, shared, store](BuildContext& context, const WidgetPtr&) -> WidgetPtr {
            const auto& l = detailText(context);
            return actionCard(ValueKey("summary_action_apply_template"), "magic-wand",
                              l.summaryTemplates_applySummaryTemplateTile(), appliedTemplateName(store.get(), *shared, l),
                              [hooks, shared, &context] {
                                logEvent(context, NoteDetailEvents::applyTemplateOpened(shared->id, noteType(*shared)));
                                if (hooks.openSummaryTemplates) hooks.openSummaryTemplates(*shared);
                              });
          };
          if (store) {
            // Starts the loading of templates only when this row is really shown; the card is
            // drawn with the automatic name until they arrive.
            store->ensureStarted();
            column.push_back(AnimatedBuilder(store.get(), card));
          } else {
            // With no store there is nothing to listen to, so the card is built once per redraw
            // and shows the automatic name.
            column.push_back(Builder([card](BuildContext& context) { return card(context, nullptr); }));
          }
          break;
        }
        case SummaryActionRow::readFullText:
          column.push_back(actionCard(ValueKey("summary_action_read_full_text"), "file-text", l.noteDetail_readFullText(),
                                      std::nullopt, [args, shared, &context] {
                                        logEvent(context, NoteDetailEvents::readFullText(shared->id, noteType(*shared)));
                                        // The tap is logged even when the caller has not set a
                                        // callback.
                                        if (args.onReadFullText) args.onReadFullText();
                                      }));
          break;
        case SummaryActionRow::share:
          column.push_back(actionCard(ValueKey("summary_action_share"), "share-network", l.note_actions_share(), std::nullopt,
                                      [hooks, shared, &context] {
                                        logEvent(context, NoteDetailEvents::shareButtonPressed(shared->id, noteType(*shared),
                                                                                               "summary_actions", "summary"));
                                        // Once the share sheet closes: the web access introduction.
                                        auto intro = [c = &ProviderScope::containerOf(context), sample = shared->isSampleNote] {
                                          // Captures the container and a copy of the sample flag
                                          // and not the context, because it runs when the share
                                          // sheet closes, by which time this card may have been
                                          // rebuilt or removed.
                                          offerWebAccessIntro(*c, sample, "summary_actions");
                                        };
                                        // A hook replaces the built-in share sheet entirely; the
                                        // introduction follows in both cases, so it must stay
                                        // attached to both futures.
                                        if (hooks.openShareSheet) {
                                          hooks.openShareSheet(*shared, NoteOutputType::summary).then(intro).ignore();
                                        } else {
                                          openNoteShareSheet(context, *shared, NoteOutputType::summary).then(intro).ignore();
                                        }
                                      }));
          break;
        case SummaryActionRow::translate:
          column.push_back(actionCard(ValueKey("summary_action_translate"), "translate", l.noteDetail_translateSummary(),
                                      std::nullopt, [hooks, shared, &context] {
                                        logEvent(context, NoteToolEvents::logNoteToolsItemClicked(
                                                              shared->id, noteType(*shared), "summary_translate_button", "translate"));
                                        if (hooks.translateSummary) hooks.translateSummary(*shared);
                                      }));
          break;
        case SummaryActionRow::feedback: {
          // The row reports back through two paths: afterThumbsUp runs 2 seconds after a
          // thumbs-up, and thumbsDown opens the sheet and returns a future that the row waits for.
          ContentFeedbackArgs f;
          f.note = shared;
          f.outputType = NoteOutputType::summary;
          f.prompt = l.noteDetail_everythingGood();
          f.afterThumbsUp = args.afterThumbsUp;
          f.thumbsDown = [hooks, shared, mounted = args.mounted, &context]() {
            // Read at the tap, from the note as it was when the row was built. At "long" only a
            // shorter length can be suggested, at "short" only a longer one, and at anything else,
            // such as "medium", both.
            const std::string length = currentSummaryLength(*shared);
            return openFeedbackSheet(hooks, length != "long", length != "short", true)
                .then([hooks, shared, mounted, &context](const std::optional<FeedbackResult>& result) {
                  // The feedback sheet has closed by now, so the length sheet does not stack on
                  // it. Without a mounted check from the caller the page is taken to be there;
                  // with one, a page that has gone gets no new sheet. The result is passed on
                  // unchanged, because the row needs it to decide whether to log.
                  if (result && result->lengthSuggestionAccepted && (!mounted || mounted()))
                    openCustomizeSummary(context, hooks, shared, mounted);
                  return result;
                });
          };
          column.push_back(ContentFeedbackSection(std::move(f)));
          break;
        }
      }
    }
    return Column({.key = ValueKey("summary_actions"), .crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 10,
                   .children = column});
  });
}

// ---------------------------------------------------------------- actions bar

namespace {

// The actions bar's height above the screen's bottom inset (its padding and a button), and a gap.
constexpr double kActionsBarClearance = 8 + 48 + 12 + 8;

// While the actions bar is on screen, the app's banners float above it: a banner laid over its
// buttons ("Translating into English…" right after a language change) would take their taps.
class KeepsBannersClear : public StatefulWidget {
 public:
  // A pass-through wrapper: it draws its child as it is and exists for what its state does on
  // entering and leaving the tree.
  explicit KeepsBannersClear(WidgetPtr child) : child(std::move(child)) {}
  std::unique_ptr<StateBase> createState() const override;
  WidgetPtr child;
};

class KeepsBannersClearState : public State<KeepsBannersClear> {
 public:
  void initState() override {
    State::initState();
    // Only while the note page is on top: a banner over a sheet or a page above it stays at the foot.
    Route* route = ModalRoute::of(context());
    // The distance is 8 + 48 + 12 + 8 = 76 above the bottom inset. The condition is handed over as
    // a function so that it can be asked each time and follow pages opened on top; with no route
    // found the bar counts as being on top.
    clear_ = ProviderScope::containerOf(context()).read(globalNotificationManagerProvider)->keepClearOfBottomBar(
        kActionsBarClearance, [route] { return route == nullptr || route->isCurrent(); });
  }
  // Releases the handle, so banners can go back to the foot of the screen once the bar is gone.
  void dispose() override { clear_.reset(); }
  WidgetPtr build(BuildContext&) override { return widget().child; }

 private:
  // Nothing is read through this pointer; holding it is what keeps the space reserved, so it must
  // live exactly as long as the bar is in the tree.
  std::shared_ptr<void> clear_;
};

std::unique_ptr<StateBase> KeepsBannersClear::createState() const { return std::make_unique<KeepsBannersClearState>(); }

}  // namespace

// Draws the Tools and Ask AI buttons at the foot of the page. The surrounding KeepsBannersClear is
// created only when the bar is really shown, so a note without a bar reserves no space for it.
WidgetPtr NoteActionsBar(NoteActionsBarArgs args) {
  return Builder([args](BuildContext& context) -> WidgetPtr {
    const Note& note = *args.note;
    if (!showsNoteActionsBar(note)) return SizedBox::shrink();
    const auto& l = detailText(context);
    auto shared = args.note;
    const NoteDetailHooks hooks = args.hooks;
    // The sheet is given the note's id and not this note, since it follows the live note on its
    // own and its tiles change while it is open.
    auto openTools = [shared, hooks, &context] {
      logEvent(context, NoteDetailEvents::noteToolsClicked(shared->id, noteType(*shared)));
      if (!hooks.showSheet) return;
      hooks.showSheet([id = shared->id, hooks](BuildContext&) { return NoteToolsSheet(id, hooks); }).ignore();
    };
    auto askAi = [shared, hooks, &context] {
      logEvent(context, NoteDetailEvents::chatWithContentClicked(shared->id, noteType(*shared)));
      // A chat needs some content to talk about. When the note offers none, an info banner says so
      // instead of opening an empty chat. The raw pointer passed to the hook is backed by shared,
      // so it is valid for the length of the call.
      if (!getChatContext(*shared).empty()) {
        if (hooks.pushNoteRoute) hooks.pushNoteRoute("chat", shared->id, shared.get());
      } else {
        ProviderScope::containerOf(context).read(globalNotificationManagerProvider)->showInfo(
            detailText(context).note_actions_chatNotAvailable());
      }
    };
    // Ask AI is hidden by an opacity of 0 and not left out of the row, so it keeps its half of the
    // width and the Tools button does not change size when Ask AI appears.
    return WidgetPtr(KeepsBannersClear(Container(
        {.key = ValueKey("note_actions_bar"),
         .padding = EdgeInsets::fromLTRB(16, 8, 16, 12),
         .color = page_palette::card,
         .child = SafeArea({.top = false,
                            .child = Row({.crossAxisAlignment = CrossAxisAlignment::end,
                                          .spacing = 12,
                                          .children = {Expanded(primaryButton(l.noteActions_tools(), openTools,
                                                                              ValueKey("note_actions_tools"), "caret-up")),
                                                       Expanded(Opacity(askAiVisible(note) ? 1.0 : 0.0,
                                                                        secondaryButton(l.floating_chat_button(), askAi,
                                                                                        ValueKey("note_actions_ask_ai"),
                                                                                        "sparkle")))}})})})));
  });
}

// ---------------------------------------------------------------- tools sheet

namespace {

// The default covers each type not listed, read aloud among them. A new output added to the sheet
// therefore needs its own case, or its tile would get the name, icon and route of read aloud.
NoteToolKind toolKindOf(NoteOutputType type) {
  switch (type) {
    case NoteOutputType::flashcards: return NoteToolKind::flashcards;
    case NoteOutputType::quiz: return NoteToolKind::quiz;
    case NoteOutputType::email: return NoteToolKind::email;
    case NoteOutputType::keynotes: return NoteToolKind::keynotes;
    case NoteOutputType::todolist: return NoteToolKind::todolist;
    case NoteOutputType::diarization: return NoteToolKind::diarization;
    case NoteOutputType::summaryPodcast: return NoteToolKind::summaryPodcast;
    default: return NoteToolKind::readAloud;
  }
}

class NoteToolsSheetWidget : public StatefulWidget {
 public:
  // Takes an id instead of a note, because the state looks the note up and keeps it current.
  NoteToolsSheetWidget(std::string noteId, NoteDetailHooks hooks) : noteId(std::move(noteId)), hooks(std::move(hooks)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::string noteId;
  NoteDetailHooks hooks;
};

// Lists the tools with their present state and starts or opens them on a tap. The base class
// supplies the note being followed (live_), the alive flag and follow(); this class adds the
// starts that are still under way.
class NoteToolsSheetState : public LiveNoteSheetState<NoteToolsSheetWidget> {
 public:
  void initState() override {
    LiveNoteSheetState::initState();
    // Takes the note if it is already loaded, so the first frame shows the right state for each
    // tile, and then follow() keeps it current. The base's initState runs first, before anything
    // here uses its members.
    live_ = loadedNote(*ProviderScope::containerOf(context()).read(singleNoteFamilyProvider), widget().noteId);
    follow(widget().noteId);
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = detailText(context);
    WidgetList tiles{dragHandle(),
                     Text(l.noteActions_tools(), {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w600, .color = ink}}),
                     SizedBox({.height = 12})};
    // May be empty until a first note arrives. Then no tile is ready, and a tile is busy only if
    // it was started from this sheet.
    const std::optional<Note>& note = live_;
    for (NoteOutputType type : toolsSheetOutputs()) {
      const NoteToolKind kind = toolKindOf(type);
      const std::string name = localizedName(kind, l);
      // This controller gets empty hooks because it is only asked about the note's state; tap()
      // builds another with the real ones for starting. The start kind is dereferenced without a
      // check, so every type in toolsSheetOutputs() must have one.
      const OutputStartController controller(*outputStartKindFor(type), {});
      // Two sources, because there is a gap: after a tap the note does not yet say that the output
      // is being generated, and starting_ keeps the tile busy until the start call has completed.
      const bool busy = starting_.count(type) > 0 || (note && controller.isGenerating(*note));
      const bool ready = note && controller.isReady(*note);
      const std::string key = "tool_tile_" + std::string(memberName(type));
      WidgetList texts{Text(name, {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = ink}})};
      WidgetPtr trailing;
      if (busy) {
        // Shows the first waiting message and does not rotate it. front() requires the list to
        // have at least one entry for each type in the sheet.
        texts.push_back(Text(outputProcessingMessages(type, l).front(), {.key = ValueKey(key + "_busy"),
                                                                         .style = TextStyle{.fontSize = 13, .color = muted},
                                                                         .maxLines = 1,
                                                                         .overflow = TextOverflow::ellipsis}));
        trailing = SizedBox({.width = 20, .height = 20, .child = CircularProgressIndicator()});
      } else if (ready) {
        texts.push_back(Text(l.noteToolToast_ready(name), {.key = ValueKey(key + "_ready"),
                                                           .style = TextStyle{.fontSize = 13, .color = accent},
                                                           .maxLines = 1}));
        trailing = icon("caret-right", 18, accent);
      } else {
        trailing = icon("plus-circle", 20, accent);
      }
      // The tap gets ready and busy as they were drawn, so it acts on what the user saw; each new
      // version of the note rebuilds the tiles and with them these values.
      tiles.push_back(GestureDetector(
          {.onTap = [this, type, kind, ready, busy] { tap(type, kind, ready, busy); },
           .child = Container({.key = ValueKey(key),
                               .padding = EdgeInsets::all(14),
                               .decoration = card(),
                               .margin = EdgeInsets::fromLTRB(0, 0, 0, 8),
                               .child = Row({.spacing = 12,
                                             .children = {SizedBox({.key = ValueKey(key + "_icon"), .width = 22, .height = 22,
                                                                    .child = icon(toolIconName(kind), 22, accent)}),
                                                          Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                                           .spacing = 2,
                                                                           .children = texts})),
                                                          trailing}})})}));
    }
    return sheetPanel(SingleChildScrollView(Column({.key = ValueKey("note_tools_sheet"),
                                                    .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                    .children = tiles})));
  }

 private:
  // Cuts the bare name out of the asset path, because icon() adds the folder and ending again. In
  // ".../regular/cards.svg" the rest from the slash is 10 characters, and taking off 5, the slash
  // and \".svg\", leaves \"cards\". The ending must have exactly four characters, dot included,
  // and the icon must exist in the regular folder.
  static std::string toolIconName(NoteToolKind kind) {
    const std::string asset = toolIconAsset(kind);
    const auto slash = asset.rfind('/');
    return asset.substr(slash + 1, asset.size() - slash - 5);
  }

  void tap(NoteOutputType type, NoteToolKind kind, bool ready, bool busy) {
    const auto& hooks = widget().hooks;
    const std::string id = widget().noteId;
    if (ready) {
      // Copied before the pop, as is the id, since closing the sheet can end this state and live_
      // with it. The hook receives a pointer to this local copy, valid only during the call, or
      // null if no note had loaded.
      std::optional<Note> note = live_;
      Navigator::pop(context());
      if (hooks.pushNoteRoute) hooks.pushNoteRoute(toolRouteName(kind), id, note ? &*note : nullptr);
      return;
    }
    // ready was tested first, so an output that is there opens even while it is busy; only a busy
    // tile with nothing to open ignores the tap.
    if (busy) return;
    auto& container = ProviderScope::containerOf(context());
    const OutputStartController controller(*outputStartKindFor(type), container.read(outputGenerationHooksProvider));
    // Everything the continuations need is read now, including the error text, because the user
    // may close the sheet before the start completes and the context is then no longer usable.
    auto tools = container.read(noteToolReadyControllerProvider);
    auto banners = container.read(globalNotificationManagerProvider);
    const std::string failed = detailText(context()).note_somethingWentWrong();
    // Marks the tile busy before the request goes out, so the redraw turns further taps away while
    // it is under way.
    setState([&] { starting_.insert(type); });
    auto alive = alive_;
    controller.start(id)
        .then([this, alive, tools, id, kind, type] {
          // Done whether or not the sheet is still open, so the tool is registered as started in
          // every case; only the redraw depends on the sheet. The type leaves starting_ here, and
          // from then on the note's own state decides whether the tile is busy.
          tools->markInitiated(id, kind);
          if (*alive && mounted()) setState([&] { starting_.erase(type); });
        })
        .catchError([this, alive, banners, failed, type](std::exception_ptr) {
          // The banner belongs to the app and not to the sheet, so the failure is shown even after
          // the sheet was closed. Removing the type lets the user try again.
          banners->showError(failed);
          if (*alive && mounted()) setState([&] { starting_.erase(type); });
        })
        .ignore();
  }

  // Types whose start call has not completed yet. A set is enough because a busy tile refuses a
  // second start.
  std::set<NoteOutputType> starting_;
};

std::unique_ptr<StateBase> NoteToolsSheetWidget::createState() const { return std::make_unique<NoteToolsSheetState>(); }

}  // namespace

WidgetPtr NoteToolsSheet(std::string noteId, NoteDetailHooks hooks) {
  // A hook can replace the whole sheet. It is asked before anything is moved, since both the id
  // and the hooks are still needed for the built-in one.
  if (hooks.toolsSheet) return hooks.toolsSheet(noteId, hooks);
  return NoteToolsSheetWidget(std::move(noteId), std::move(hooks));
}

}  // namespace tess::app
