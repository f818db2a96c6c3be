/*
 * Decides whether a user with exactly one note of their own is offered a card, draws that card,
 * and draws the three-page tour with its closing choice to create a note. The variant picked from
 * the notes sets the card's title and the value sent in its events. A tap on the card only reports
 * itself and calls the callback it was given, so opening the tour is up to the caller. Inside the
 * tour one page index drives the progress bar, the bottom buttons and the reported screen number.
 * Reporting never blocks the interface: a missing provider scope just drops the event.
 */
#include "tess/app/features/feature_intro/second_note_funnel.hpp"

#include <algorithm>
#include <memory>

#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/consumer.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/navigator.hpp>
#include <tess/toolkit/scroll.hpp>

#include "intro_analytics.hpp"
#include "tess/app/core/logging/events/second_note_funnel_events.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"

namespace tess::app {

using namespace tess::ui;

// Any value other than everyNoteIsAStart is reported as make_it_a_habit, while the card's title
// falls back the other way, to the start text. A further variant would therefore need its own case
// in both places.
std::string analyticsValue(SecondNoteCardVariant variant) {
  return variant == SecondNoteCardVariant::everyNoteIsAStart ? "every_note_is_a_start" : "make_it_a_habit";
}

// Returns a variant only when there is exactly one note that is not a sample. Three samples and
// one own note give a card; samples alone, an empty list or two own notes give none. Both flags
// are tested before any counting, so either one being false hides the card whatever the notes are.
std::optional<SecondNoteCardVariant> secondNoteCardVariantFor(bool flagOn, bool complete, const std::vector<Note>& notes) {
  if (!flagOn || !complete) return std::nullopt;
  const Note* only = nullptr;
  // Remembers the first own note and gives up at the second, so a long list is not walked to its
  // end. The pointer refers into the caller's vector, which is not changed here.
  for (const Note& n : notes) {
    if (n.isSampleNote) continue;
    if (only) return std::nullopt;
    only = &n;
  }
  if (!only) return std::nullopt;
  const auto* recording = only->input.as<NoteInput::AudioRecording>();
  // The limit is inclusive: a recording of 120 seconds gets everyNoteIsAStart, one of 121 gets
  // makeItAHabit. A note that is not an audio recording, or a recording without a known duration,
  // also falls through to makeItAHabit.
  if (recording && recording->durationSeconds && *recording->durationSeconds <= 120) return SecondNoteCardVariant::everyNoteIsAStart;
  return SecondNoteCardVariant::makeItAHabit;
}

const NotifierProvider<SecondNoteCardShownLogger> secondNoteCardShownLoggerProvider({.name = "secondNoteCardShownLoggerProvider"});
// The tour's create button reads its action from here. When the value is empty the button still
// closes the tour, and nothing opens afterwards.
const NotifierProvider<SecondNoteNewNoteOpener> secondNoteNewNoteOpenerProvider({.name = "secondNoteNewNoteOpenerProvider"});

// The flag lives in the provider's state and not in the card, so a card that is removed and built
// again is not counted twice. It is raised before sending, so a failed send is not retried. The
// flag ignores the variant: after one variant has been reported, a later call with the other is
// silent too.
void SecondNoteCardShownLogger::logIfFirst(SecondNoteCardVariant variant) {
  if (state()) return;
  setState(true);
  logIntroEvent(ref(), SecondNoteFunnelEvents::cardShown(analyticsValue(variant)));
}

namespace {

const Color kFunnelText{0xFF14121A}, kFunnelSecondary{0xFF5E5A6B}, kFunnelBorder{0xFFE4E1EC}, kFunnelAccent{0xFF6D4AFF},
    kFunnelTrack{0xFFE4E1EC}, kFunnelSurface{0xFFFFFFFF}, kFunnelSoft{0xFFF4F1FF}, kFunnelSuccess{0xFF1F8A4C},
    kFunnelSuccessSoft{0xFFE3F5EA};

// Falls back to English when the context has no localizations above it, so the widgets can always
// draw their texts. The English object is created on the first call, whichever texts are then
// used, and kept until the program ends, which keeps the returned reference valid.
const AppLocalizations& funnelTexts(BuildContext& context) {
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  const AppLocalizations* found = Localizations::of<AppLocalizations>(context);
  return found ? *found : *english;
}

// Finding the container can throw when no provider scope encloses the context. That happens before
// logIntroEvent is entered, outside its own handler, hence the second try block here.
void logFunnel(BuildContext& context, const LoggingEvent& event) {
  try {
    auto& container = ProviderScope::containerOf(context);
    logIntroEvent(container, event);
  } catch (const std::exception&) {
  }
}

// The set is a folder and the name a file in it: "fill" and "check-circle" give
// assets/icons/phosphor/fill/check-circle.svg. Both strings must match an existing asset.
WidgetPtr funnelGlyph(const std::string& set, const std::string& name, double size, Color color) {
  return Icon(IconData{"assets/icons/phosphor/" + set + "/" + name + ".svg"}, {.size = size, .color = color});
}

// ---- the card ----

class SecondNoteCardWidget : public StatefulWidget {
 public:
  // Inside the initializer list onOpen names the parameter, not the field, so the move takes the
  // caller's function. It may be empty; the tap handler checks for that.
  SecondNoteCardWidget(SecondNoteCardVariant variant, std::function<void()> onOpen) : variant(variant), onOpen(std::move(onOpen)) {}
  std::unique_ptr<StateBase> createState() const override;
  SecondNoteCardVariant variant;
  std::function<void()> onOpen;
};

class SecondNoteCardState : public State<SecondNoteCardWidget> {
 public:
  // Reports from initState and not from build, so redrawing the card does not ask for another
  // report. Without a provider scope the card still appears, just unreported.
  void initState() override {
    try {
      ProviderScope::containerOf(context()).read(secondNoteCardShownLoggerProvider.notifier()).logIfFirst(widget().variant);
    } catch (const std::exception&) {
    }
  }
  WidgetPtr build(BuildContext& context) override {
    const auto& l = funnelTexts(context);
    const auto variant = widget().variant;
    const std::string title = variant == SecondNoteCardVariant::makeItAHabit ? l.secondNote_card_title_habit() : l.secondNote_card_title_start();
    WidgetPtr chip = Container({.padding = EdgeInsets::symmetric(10, 4),
                                .decoration = BoxDecoration{.color = kFunnelSuccessSoft, .borderRadius = BorderRadius::circular(999)},
                                .child = Row({.mainAxisSize = MainAxisSize::min,
                                              .spacing = 6,
                                              .children = {funnelGlyph("fill", "check-circle", 14, kFunnelSuccess),
                                                           Text(l.secondNote_card_badge(), {.style = TextStyle{.fontSize = 12, .fontWeight = FontWeight::w600, .color = kFunnelSuccess}})}})});
    // The closure keeps the variant this build was drawn with, but looks up onOpen through
    // widget() at the moment of the tap, so a callback replaced in the meantime is the one that
    // runs.
    return GestureDetector(
        {.onTap =
             [this, variant] {
               // Reported before the callback runs, because the callback may navigate away and
               // this needs a context that is still in place.
               logFunnel(this->context(), SecondNoteFunnelEvents::cardTapped(analyticsValue(variant)));
               // Calling an empty std::function would throw, so a card without a callback only
               // reports the tap.
               if (widget().onOpen) widget().onOpen();
             },
         .child = Container({.key = ValueKey("second-note-card"),
                             .padding = EdgeInsets::all(16),
                             .decoration = BoxDecoration{.color = kFunnelSurface, .border = Border::all(1, kFunnelBorder), .borderRadius = BorderRadius::circular(16)},
                             .child = Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                              .children = {Row({.children = {chip}}), SizedBox({.height = 16}),
                                                           Text(title, {.style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w700, .color = kFunnelText}}),
                                                           SizedBox({.height = 4}),
                                                           Row({.spacing = 6,
                                                                .children = {Flexible(Text(l.secondNote_card_link(), {.style = TextStyle{.fontSize = 14, .color = kFunnelSecondary},
                                                                                                                       .maxLines = 1,
                                                                                                                       .overflow = TextOverflow::ellipsis})),
                                                                             funnelGlyph("regular", "arrow-right", 16, kFunnelAccent)}})}})})});
  }
};

// Defined here because make_unique needs the complete state class, which in turn needs the
// complete widget class.
std::unique_ptr<StateBase> SecondNoteCardWidget::createState() const { return std::make_unique<SecondNoteCardState>(); }

// ---- the funnel's pieces ----

WidgetPtr funnelSkeletonText() {
  WidgetList pills;
  // With the gaps of 4 the three pills need 32 + 4 + 32 + 4 + 20 = 92 in width. In a space of 80
  // the first two take 68 and the third moves to a second line.
  for (double w : {32.0, 32.0, 20.0})
    pills.push_back(Container({.decoration = BoxDecoration{.color = kFunnelTrack, .borderRadius = BorderRadius::circular(2)}, .width = w, .height = 3}));
  // Pills that do not fit on the line go on to the next one.
  return Wrap({.spacing = 4, .runSpacing = 4, .children = pills});
}

// Takes a function and not a finished widget because it is called once for each of the two rows,
// giving each row a mark of its own.
WidgetPtr funnelMockupRows(std::function<WidgetPtr()> mark) {
  auto line = [&] { return Row({.spacing = 8, .children = {mark(), Expanded(funnelSkeletonText())}}); };
  return Column({.spacing = 12, .children = {line(), line()}});
}

// The stretched column makes the white panel as wide as the card, so mockups of different content
// still line up within the grid.
WidgetPtr funnelFeatureCard(const std::string& label, WidgetPtr mockup) {
  return Container({.padding = EdgeInsets::all(12),
                    .decoration = BoxDecoration{.border = Border::all(1, kFunnelBorder),
                                                .borderRadius = BorderRadius::circular(16),
                                                .gradient = Gradient::linear({kFunnelSoft, kFunnelSurface})},
                    .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                     .spacing = 12,
                                     .children = {Text(label, {.style = TextStyle{.fontSize = 12, .fontWeight = FontWeight::w600, .color = kFunnelText}}),
                                                  Container({.padding = EdgeInsets::all(10),
                                                             .decoration = BoxDecoration{.color = kFunnelSurface, .borderRadius = BorderRadius::circular(12)},
                                                             .child = mockup})}})});
}

// Fills the grid in reading order: a and b on top, c and d below. Expanded gives both cells of a
// row the same width, and start alignment lets cells of unequal height share their top edge.
WidgetPtr funnelSection(WidgetPtr a, WidgetPtr b, WidgetPtr c, WidgetPtr d) {
  auto row = [](WidgetPtr x, WidgetPtr y) {
    return Row({.crossAxisAlignment = CrossAxisAlignment::start, .spacing = 16, .children = {Expanded(std::move(x)), Expanded(std::move(y))}});
  };
  return Container({.padding = EdgeInsets::all(20),
                    .decoration = BoxDecoration{.border = Border::all(1, kFunnelBorder), .borderRadius = BorderRadius::circular(20)},
                    .child = Column({.spacing = 16, .children = {row(std::move(a), std::move(b)), row(std::move(c), std::move(d))}})});
}

WidgetPtr funnelSpeakerIdMockup() {
  // One colour serves both the disc and the time beside it, which is what ties them together as
  // one speaker. Letters and times are fixed sample content, so unlike the card labels they are
  // not translated.
  auto speaker = [](const std::string& letter, const std::string& time, Color color) {
    return Column({.crossAxisAlignment = CrossAxisAlignment::start,
                   .spacing = 6,
                   .children = {Row({.spacing = 6,
                                     .children = {Container({.alignment = Alignment::center(),
                                                             .decoration = BoxDecoration{.color = color, .shape = BoxShape::circle},
                                                             .width = 16,
                                                             .height = 16,
                                                             .child = Text(letter, {.style = TextStyle{.fontSize = 8, .color = Colors::white}})}),
                                                  Text(time, {.style = TextStyle{.fontSize = 11, .color = color}})}}),
                                funnelSkeletonText()}});
  };
  return Column({.spacing = 12, .children = {speaker("A", "00:01", kFunnelAccent), speaker("B", "00:14", Color(0xFFE0568F))}});
}

// Needs the localizations, unlike the other mockups, because its two part headings are readable
// text.
WidgetPtr funnelTemplatesMockup(const AppLocalizations& l) {
  auto part = [](const std::string& title) {
    return Column({.crossAxisAlignment = CrossAxisAlignment::start,
                   .spacing = 6,
                   .children = {Text(title, {.style = TextStyle{.fontSize = 11, .fontWeight = FontWeight::w600, .color = kFunnelText}}), funnelSkeletonText()}});
  };
  return Column({.spacing = 12, .children = {part(l.secondNote_screen2_templateOverview()), part(l.secondNote_screen2_templateDecisions())}});
}

WidgetPtr funnelScreenTwo(const AppLocalizations& l) {
  // An 8 wide dot centred in a 16 wide ring, leaving 4 on each side with the border included. It
  // is passed uncalled to funnelMockupRows, as is the checkbox below.
  auto radio = [] {
    return Container({.alignment = Alignment::center(),
                      .decoration = BoxDecoration{.border = Border::all(1.5, kFunnelAccent), .shape = BoxShape::circle},
                      .width = 16,
                      .height = 16,
                      .child = Container({.decoration = BoxDecoration{.color = kFunnelAccent, .shape = BoxShape::circle}, .width = 8, .height = 8})});
  };
  auto checkbox = [] {
    return Container({.alignment = Alignment::center(),
                      .decoration = BoxDecoration{.color = kFunnelAccent, .borderRadius = BorderRadius::circular(4)},
                      .width = 20,
                      .height = 20,
                      .child = funnelGlyph("bold", "check", 12, Colors::white)});
  };
  return funnelSection(funnelFeatureCard(l.secondNote_screen2_speakerId(), funnelSpeakerIdMockup()), funnelFeatureCard(l.secondNote_screen2_keynotes(), funnelMockupRows(radio)),
                 funnelFeatureCard(l.secondNote_screen2_todoItems(), funnelMockupRows(checkbox)), funnelFeatureCard(l.secondNote_screen2_templates(), funnelTemplatesMockup(l)));
}

// The 56 by 10 strip is the folder's tab. The column has no spacing, so the tab rests directly on
// the card, and its left margin of 8 sets it in from the rounded corner.
WidgetPtr funnelFolderCard(const std::string& label) {
  return Column({.crossAxisAlignment = CrossAxisAlignment::start,
                 .children = {Container({.decoration = BoxDecoration{.borderRadius = BorderRadius::vertical(8, 0),
                                                                     .gradient = Gradient::linear({kFunnelAccent, Color(0xFFE0568F)})},
                                         .width = 56,
                                         .height = 10,
                                         .margin = EdgeInsets::fromLTRB(8, 0, 0, 0)}),
                              funnelFeatureCard(label, funnelMockupRows([] { return funnelGlyph("fill", "file-text", 16, kFunnelAccent); }))}});
}

WidgetPtr funnelScreenThree(const AppLocalizations& l) {
  return funnelSection(funnelFolderCard(l.secondNote_screen3_meetings()), funnelFolderCard(l.secondNote_screen3_journalling()),
                 funnelFolderCard(l.secondNote_screen3_healthcare()), funnelFolderCard(l.secondNote_screen3_lectures()));
}

WidgetPtr funnelScreenFour(const AppLocalizations& l) {
  // Pushed to the right edge, opposite the answer. The maximum width of 260 makes a long
  // translation wrap inside the bubble instead of filling the row.
  WidgetPtr question = Row({.mainAxisAlignment = MainAxisAlignment::end,
                            .children = {Container({.padding = EdgeInsets::symmetric(16, 12),
                                                    .decoration = BoxDecoration{.color = kFunnelAccent, .borderRadius = BorderRadius::circular(32)},
                                                    .maxWidth = 260,
                                                    .child = Text(l.secondNote_screen4_chatQuestion(), {.style = TextStyle{.fontSize = 14, .color = Colors::white}})})}});
  // The row shrinks to its content, while Flexible lets a long note title give way and end in an
  // ellipsis once the bubble is too narrow.
  WidgetPtr chip = Container({.padding = EdgeInsets::symmetric(10, 4),
                              .decoration = BoxDecoration{.border = Border::all(1, kFunnelBorder), .borderRadius = BorderRadius::circular(999)},
                              .child = Row({.mainAxisSize = MainAxisSize::min,
                                            .spacing = 6,
                                            .children = {funnelGlyph("regular", "file-text", 14, kFunnelSecondary),
                                                         Flexible(Text(l.secondNote_screen4_chatNoteChip(), {.style = TextStyle{.fontSize = 12, .color = kFunnelText},
                                                                                                             .maxLines = 1,
                                                                                                             .overflow = TextOverflow::ellipsis}))}})});
  // End alignment keeps the round mark level with the bottom of the answer, however many lines the
  // text takes. Expanded hands the bubble the width left over after the mark and the gap.
  WidgetPtr answer = Row({.crossAxisAlignment = CrossAxisAlignment::end,
                          .spacing = 8,
                          .children = {Container({.alignment = Alignment::center(),
                                                  .decoration = BoxDecoration{.gradient = Gradient::linear({kFunnelAccent, Color(0xFFE0568F)}), .shape = BoxShape::circle},
                                                  .width = 32,
                                                  .height = 32,
                                                  .child = funnelGlyph("fill", "microphone", 16, Colors::white)}),
                                       Expanded(Container({.padding = EdgeInsets::all(16),
                                                           .decoration = BoxDecoration{.color = kFunnelSurface, .borderRadius = BorderRadius::circular(32)},
                                                           .child = Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                                            .spacing = 12,
                                                                            .children = {Text(l.secondNote_screen4_chatAnswer(), {.style = TextStyle{.fontSize = 14, .color = kFunnelText}}),
                                                                                         Row({.children = {Flexible(chip)}})}})}))}});
  return Container({.padding = EdgeInsets::all(20),
                    .decoration = BoxDecoration{.borderRadius = BorderRadius::circular(20), .gradient = Gradient::linear({kFunnelSoft, Color(0xFFFDF1F6)})},
                    .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 16, .children = {question, answer}})});
}

// Each page is its own vertical list, so text that outgrows a small screen can be scrolled even
// though swiping between pages is turned off.
WidgetPtr funnelScreen(const std::string& title, const std::string& subtitle, WidgetPtr body) {
  return ListView({.padding = EdgeInsets::symmetric(20, 0)},
                  {SizedBox({.height = 12}), Text(title, {.style = TextStyle{.fontSize = 26, .fontWeight = FontWeight::w700, .color = kFunnelText}}),
                   SizedBox({.height = 8}), Text(subtitle, {.style = TextStyle{.fontSize = 15, .color = kFunnelSecondary}}), SizedBox({.height = 20}),
                   std::move(body), SizedBox({.height = 20})});
}

// Marks the current page only, not the progress made: current 1 gives track, accent, track. The
// value must be 0 to 2; any other would leave all three segments in the track colour. The fixed
// keys let each segment keep its identity across rebuilds and fade between colours.
WidgetPtr funnelProgressBar(int current) {
  WidgetList segments;
  for (int i = 0; i < 3; ++i)
    segments.push_back(Expanded(AnimatedContainer({.key = ValueKey("funnel_segment_" + std::to_string(i)),
                                                   .decoration = BoxDecoration{.color = i == current ? kFunnelAccent : kFunnelTrack, .borderRadius = BorderRadius::circular(3)},
                                                   .height = 6},
                                                  {.duration = Duration(std::chrono::milliseconds(200))})));
  return Container({.padding = EdgeInsets::symmetric(20, 8), .child = Row({.spacing = 12, .children = segments})});
}

// ---- the funnel page ----

class SecondNoteFunnel : public StatefulWidget {
 public:
  std::unique_ptr<StateBase> createState() const override;
};

class SecondNoteFunnelState : public State<SecondNoteFunnel> {
 public:
  // Reports the first screen, while onPageChanged reports the ones reached later. The call is
  // deferred to a later turn, by which time the state may be gone, so the closure holds its own
  // share of the flag and tests it before touching this.
  void initState() override {
    auto alive = alive_;
    Future<void>::delayed(std::chrono::milliseconds(0)).then([this, alive] {
      if (*alive) logFunnel(context(), SecondNoteFunnelEvents::screenViewed(1));
    }).ignore();
  }
  // The flag drops first, so that a deferred report or a page change arriving from here on finds
  // it false and leaves the state alone.
  void dispose() override {
    *alive_ = false;
    pages_.dispose();
  }

  WidgetPtr build(BuildContext& context) override {
    const auto& l = funnelTexts(context);
    // The order here defines the page index. The text names start at screen2 while the events
    // start at 1, so index 0 shows the screen2 texts and is reported as screen 1, and index 2
    // shows the screen4 texts as screen 3.
    WidgetList pages = {funnelScreen(l.secondNote_screen2_title(), l.secondNote_screen2_subtitle(), funnelScreenTwo(l)),
                         funnelScreen(l.secondNote_screen3_title(), l.secondNote_screen3_subtitle(), funnelScreenThree(l)),
                         funnelScreen(l.secondNote_screen4_title(), l.secondNote_screen4_subtitle(), funnelScreenFour(l))};
    WidgetPtr bottom;
    // Indexes 0 and 1 get the next button, index 2 the two final choices. This bound, the list of
    // pages and the three segments of the progress bar must change together when a page is added
    // or removed.
    if (index_ < 2) {
      bottom = ReusableElevatedButton({.key = ValueKey("funnel_next"), .onPressed = [this] { onNext(); }, .label = l.common_next(), .isExpanded = true});
    } else {
      bottom = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                       .spacing = 16,
                       .children = {ReusableElevatedButton({.key = ValueKey("funnel_create"),
                                                            .onPressed = [this] { onCreate(); },
                                                            .label = l.import_createNewNote(),
                                                            .icon = funnelGlyph("bold", "plus", 18, Colors::white),
                                                            .isExpanded = true}),
                                    GestureDetector({.onTap = [this] { onMaybeLater(); },
                                                     .child = Container({.key = ValueKey("funnel_later"),
                                                                         .alignment = Alignment::center(),
                                                                         .padding = EdgeInsets::all(4),
                                                                         .child = Text(l.freeLimits_maybeLater(),
                                                                                       {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = kFunnelSecondary}})})})}});
    }
    WidgetPtr close = GestureDetector({.onTap = [this] { onClose(); },
                                       .child = Container({.key = ValueKey("funnel_close"),
                                                           .alignment = Alignment::center(),
                                                           .width = 40,
                                                           .height = 40,
                                                           .child = funnelGlyph("bold", "x", 20, kFunnelText)})});
    // The page view borrows the controller by pointer, so pages_ must outlive it. With scrolling
    // physics off, the next button is the only way between pages, and it leads forward only. The
    // close button sits outside the page view and stays put during a slide.
    return Container(
        {.color = Color(0xFFFAF9FD),
         .child = SafeArea({.child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                             .children = {Container({.padding = EdgeInsets::symmetric(12, 4), .child = Row({.children = {Spacer(), close}})}),
                                                          funnelProgressBar(index_),
                                                          Expanded(PageView({.key = ValueKey("funnel_pages"),
                                                                             .controller = &pages_,
                                                                             .onPageChanged = [this](int page) { onPageChanged(page); },
                                                                             .physics = ScrollPhysics::never},
                                                                            std::move(pages))),
                                                          Container({.padding = EdgeInsets::fromLTRB(20, 12, 20, 20), .child = bottom})}})})});
  }

 private:
  // Leaves index_ alone; onPageChanged moves it once the slide is half way. Two quick taps on the
  // first page therefore both report 1, although they lead to the third page.
  void onNext() {
    logFunnel(context(), SecondNoteFunnelEvents::nextTapped(index_ + 1));
    // From the page a slide is heading for: a second tap before the first slide is half way (the
    // page shown is still the one it left) goes on to the page after it.
    pages_.nextPage(250, Curves::easeInOut);
  }
  // The pages reached another page (half way through the slide).
  void onPageChanged(int page) {
    if (!*alive_) return;
    // Updated before the report, so the number sent is that of the page just reached: page 1 is
    // reported as screen 2. The same rebuild recolours the progress bar and, at page 2, swaps the
    // bottom buttons.
    setState([&] { index_ = page; });
    logFunnel(context(), SecondNoteFunnelEvents::screenViewed(index_ + 1));
  }
  // Reports which screen the user left from, and does so before the pop, while the context still
  // belongs to a page on the stack. The two handlers below keep the same order.
  void onClose() {
    logFunnel(context(), SecondNoteFunnelEvents::dismissed(index_ + 1));
    Navigator::pop(context());
  }
  // Sends no screen number, since its button exists on the last page only.
  void onMaybeLater() {
    logFunnel(context(), SecondNoteFunnelEvents::maybeLaterTapped());
    Navigator::pop(context());
  }
  void onCreate() {
    logFunnel(context(), SecondNoteFunnelEvents::createNoteTapped());
    NewNoteSheetOpener open;
    // The opener is fetched before the pop because the lookup goes through this page's context. If
    // it fails, open stays empty and the button merely closes the tour. The delayed call captures
    // open alone and not this, as the state may be destroyed before the 350 milliseconds are over.
    try {
      open = ProviderScope::containerOf(context()).read(secondNoteNewNoteOpenerProvider);
    } catch (const std::exception&) {
    }
    Navigator::pop(context());
    // The sheet opens once the funnel's page has left the stack, so that closing the sheet
    // uncovers the home screen and the sheet is not taken away with the funnel's page.
    if (open && *open)
      Future<void>::delayed(std::chrono::milliseconds(350)).then([open] { (*open)(); }).ignore();
  }

  // Zero-based index of the page shown, one less than the screen number in the events. Only
  // onPageChanged writes it.
  int index_ = 0;
  PageController pages_;
  // Shared and not a plain bool, so that a callback outliving this state can still read it. It
  // goes from true to false once, in dispose.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> SecondNoteFunnel::createState() const { return std::make_unique<SecondNoteFunnelState>(); }

}  // namespace

// The widget classes stay private to this file, so callers get the card through this function. An
// empty onOpen is allowed.
WidgetPtr SecondNoteCard(SecondNoteCardVariant variant, std::function<void()> onOpen) {
  return SecondNoteCardWidget(variant, std::move(onOpen));
}

// The page closes itself with Navigator::pop, so it has to be shown as a route of its own; placed
// inside another page, its buttons would take that page off the stack.
WidgetPtr SecondNoteFunnelPage() { return SecondNoteFunnel(); }

}  // namespace tess::app
