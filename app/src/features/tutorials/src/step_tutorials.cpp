/*
 * Builds the scrolling how-to pages for the watch, voice memo and share tutorials, and supplies
 * the text, logging and button helpers that the story screens share. A page function returns a
 * LoggedPage holding two callbacks: one fires once after the first frame, the other builds the
 * page on each build. The builders take their texts from tutorialTexts, turn them into cards, and
 * hand a top bar and a list of widgets to stepsPage, which lays both out around the device insets.
 * The pages keep no state beyond the flag that guards the delayed callback. Where leaving is
 * logged, the event goes out before the page is popped.
 */
#include "tess/app/features/tutorials/step_tutorials.hpp"

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/events/apple_watch_tutorial_events.hpp"
#include "tess/app/core/logging/events/share_tutorial_events.hpp"
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/consumer.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/navigator.hpp>
#include <tess/toolkit/scroll.hpp>

#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "tess/app/ui_kit/components/spannable.hpp"
#include "tutorial_support.hpp"

namespace tess::app {

using namespace tess::ui;

// The name readers see in the tutorial texts. The test is for whatsApp alone, so another value
// added to the enum would read as "Telegram" until it gets a branch here, in analyticsName and in
// heroImagePath.
std::string displayName(ShareTutorialApp app) { return app == ShareTutorialApp::whatsApp ? "WhatsApp" : "Telegram"; }
// The lower-case form that goes into the share events. It is kept apart from displayName so that a
// change to the visible wording leaves the logged values as they are.
std::string analyticsName(ShareTutorialApp app) { return app == ShareTutorialApp::whatsApp ? "whatsapp" : "telegram"; }

namespace tutorial_detail {

// Returns a reference to the texts found above the context, or else to an English catalogue. That
// catalogue is a function-level static, created at the first call and kept until the program ends,
// so the fallback reference stays valid after the call returns. Callers can therefore use the
// result without a null check.
const AppLocalizations& tutorialTexts(BuildContext& context) {
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  const AppLocalizations* found = Localizations::of<AppLocalizations>(context);
  return found ? *found : *english;
}

// Logging must not disturb a tutorial, so failures are dropped on both paths: the catch covers a
// std::exception thrown while the provider is looked up or the call is made, and catchError covers
// a failure that arrives later through the future. A null analytics object means that nothing is
// logged.
void logTutorialEvent(BuildContext& context, const LoggingEvent& event) {
  try {
    if (auto analytics = ProviderScope::containerOf(context).read(coreAnalyticsProvider))
      analytics->logEvent(event).catchError([](std::exception_ptr) {}).ignore();
  } catch (const std::exception&) {
  }
}

// The key sits on the 40 by 40 container, not on the gesture detector around it, so a lookup by
// key finds the drawn circle. The callback is moved in and belongs to the detector afterwards.
WidgetPtr circularButton(const std::string& key, const std::string& icon, std::function<void()> onTap) {
  return GestureDetector({.onTap = std::move(onTap),
                          .child = Container({.key = ValueKey(key),
                                              .alignment = Alignment::center(),
                                              .decoration = BoxDecoration{.border = Border::all(1, Color(0xFFE4E1EC)), .shape = BoxShape::circle},
                                              .width = 40,
                                              .height = 40,
                                              .child = Icon(IconData{icon}, {.size = 20, .color = Color(0xFF14121A)})})});
}

}  // namespace tutorial_detail

namespace {

const Color kText{0xFF14121A}, kSecondary{0xFF5E5A6B}, kBorder{0xFFE4E1EC}, kHighlight{0xFF6D4AFF};

const AppLocalizations& texts(BuildContext& context) { return tutorial_detail::tutorialTexts(context); }

void logEvent(BuildContext& context, const LoggingEvent& event) { tutorial_detail::logTutorialEvent(context, event); }

// Gives the outlined back button one key and one icon for the watch and share pages, which differ
// only in the callback they pass.
WidgetPtr circularBack(std::function<void()> onTap) {
  return tutorial_detail::circularButton("tutorial_back", "assets/icons/phosphor/regular/caret-left.svg", std::move(onTap));
}

std::string heroImagePath(ShareTutorialApp app) {
  return app == ShareTutorialApp::whatsApp ? "assets/images/tutorial/share_whatsapp_hero.png" : "assets/images/tutorial/share_telegram_hero.png";
}

// A step's label above its text in an outlined card, and an optional picture below the card.
WidgetPtr stepCard(const std::string& label, const std::string& text, WidgetPtr picture = nullptr) {
  // Spannable splits the text into plain and emphasised segments and draws the latter in the
  // highlight style, so the caller passes one string and does no styling of its own.
  WidgetList children = {Text(label, {.style = TextStyle{.fontSize = 14, .fontWeight = FontWeight::w600, .color = kText}}),
                         Container({.padding = EdgeInsets::all(16),
                                    .decoration = BoxDecoration{.border = Border::all(1, kBorder), .borderRadius = BorderRadius::circular(16)},
                                    .child = Spannable({.text = text,
                                                        .style = TextStyle{.fontSize = 16, .color = kSecondary},
                                                        .highlightStyle = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = kHighlight}})})};
  // The 8 of padding comes on top of the column's own spacing of 8, so the picture stands 16 below
  // the card while the label stays 8 above it. A null picture adds no child and therefore leaves
  // no gap.
  if (picture) children.push_back(Padding(EdgeInsets::fromLTRB(0, 8, 0, 0), Center(picture)));
  return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 8, .children = children});
}

const BoxShadow kSoftShadow{.color = Color(0x1F14121A), .dy = 6, .blur = 16};

// The voice memo steps: a picture on top, the title, and the text with its emphasis in full colour.
WidgetPtr tutorialStepCard(WidgetPtr picture, const std::string& title, const std::string& body) {
  // Plain segments use the text colour at 60 percent opacity and emphasised ones the same colour
  // in full, so emphasis shows through strength and weight instead of the accent colour that
  // stepCard uses.
  return Container({.padding = EdgeInsets::all(16),
                    .decoration = BoxDecoration{.color = Colors::white, .borderRadius = BorderRadius::circular(20), .boxShadow = {kSoftShadow}},
                    .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                     .spacing = 12,
                                     .children = {Center(picture),
                                                  Text(title, {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w700, .color = kText}}),
                                                  Spannable({.text = body,
                                                             .style = TextStyle{.fontSize = 15, .color = kText.withOpacity(0.6)},
                                                             .highlightStyle = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = kText}})}})});
}

// Shows part of a picture in a frame of fixed size. Only the image width is set, so its height
// follows from its proportions and may exceed the frame; the clip cuts off what sticks out and the
// anchor decides which end stays visible. With a frame 250 wide and an image 200 wide, (250 - 200)
// / 2 leaves 25 on either side.
WidgetPtr framedPicture(const std::string& path, double width, double height, Alignment anchor, double imageWidth) {
  return Container({.alignment = anchor,
                    .decoration = BoxDecoration{.color = Colors::white, .border = Border::all(1, kBorder), .borderRadius = BorderRadius::circular(20), .boxShadow = {kSoftShadow}},
                    .width = width,
                    .height = height,
                    .clip = true,
                    .child = Image::asset(path, {.width = imageWidth, .fit = BoxFit::fitWidth})});
}

WidgetPtr centred(const std::string& text, double size, Color color, FontWeight weight = FontWeight::w400) {
  return Text(text, {.style = TextStyle{.fontSize = size, .fontWeight = weight, .color = color}, .textAlign = TextAlign::center});
}

// Logs its "viewed" event once, after the first frame of each opening.
class LoggedPage : public StatefulWidget {
 public:
  // onShown may be empty, for a page that logs nothing when it opens; the state checks for that
  // before calling it. The builder is called without a check, so it has to be set.
  LoggedPage(std::function<void(BuildContext&)> onShown, std::function<WidgetPtr(BuildContext&)> builder)
      : onShown(std::move(onShown)), builder(std::move(builder)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::function<void(BuildContext&)> onShown;
  std::function<WidgetPtr(BuildContext&)> builder;
};

// Runs the widget's two callbacks. They are read through widget() when needed, so the state stores
// no copy of them.
class LoggedPageState : public State<LoggedPage> {
 public:
  void initState() override {
    // The delayed callback takes its own share of the flag, so the flag outlives this state if the
    // page closes before the callback runs. The callback must test it before it touches widget()
    // or context(), because `this` may be gone by then.
    auto alive = alive_;
    // The zero delay puts the call after initState has returned, when the context can be used to
    // look up providers.
    Future<void>::delayed(std::chrono::milliseconds(0)).then([this, alive] {
      if (*alive && widget().onShown) widget().onShown(context());
    }).ignore();
  }
  // Turns a pending callback into a no-op. The flag is shared, so the write is seen by the copy
  // inside the lambda.
  void dispose() override { *alive_ = false; }
  WidgetPtr build(BuildContext& context) override { return widget().builder(context); }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Defined below LoggedPageState because make_unique needs the complete class, which is not yet
// known where LoggedPage is declared.
std::unique_ptr<StateBase> LoggedPage::createState() const { return std::make_unique<LoggedPageState>(); }

// The fixed top bar, below the status bar, over one scrolling column whose bottom gap adds the
// device's bottom inset.
WidgetPtr stepsPage(WidgetPtr top, WidgetList column, const MediaQueryData* media) {
  // Without media data both insets count as zero and only the fixed paddings remain.
  const double inset = media ? media->padding.bottom : 0.0;
  const double topInset = media ? media->padding.top : 0.0;
  // The insets are added to the fixed paddings: a top inset of 47 puts the bar 8 + 47 = 55 below
  // the edge, and a bottom inset of 34 leaves 40 + 34 = 74 under the last card. Expanded gives the
  // list the height left under the bar, which is what lets it scroll while the bar stays put. The
  // list has a single child, the column, which supplies the gap of 16 between the cards.
  return Container({.color = Colors::white,
                    .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                     .children = {Container({.padding = EdgeInsets::fromLTRB(16, 8 + topInset, 16, 8), .child = top}),
                                                  Expanded(ListView({.padding = EdgeInsets::fromLTRB(20, 8, 20, 40 + inset)},
                                                                    {Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                             .spacing = 16,
                                                                             .children = column})}))}})});
}

}  // namespace

// Both callbacks capture nothing, since this page has no parameters. Opening is logged through
// LoggedPage and leaving through the back button's handler.
WidgetPtr AppleWatchTutorialPage() {
  return LoggedPage([](BuildContext& c) { logEvent(c, AppleWatchTutorialEvents::appleWatchTutorialViewed()); },
                    [](BuildContext& context) -> WidgetPtr {
                      const auto& l = texts(context);
                      // The event is logged first because the logger finds its provider through
                      // this page's context, which the pop is about to take off the screen.
                      auto close = [&context] {
                        logEvent(context, AppleWatchTutorialEvents::appleWatchTutorialDismissed());
                        Navigator::pop(context);
                      };
                      WidgetList column = {Center(Image::asset("assets/images/tutorial/apple_watch_tutorial_hero.png",
                                                                               {.key = ValueKey("tutorial_hero"), .height = 200, .fit = BoxFit::contain})),
                                           centred(l.apple_watch_tutorial_title(), 24, kText, FontWeight::w700),
                                           centred(l.apple_watch_tutorial_description(), 15, kSecondary)};
                      // The position in this array decides the number on the card, so the order
                      // here is the order of the instructions.
                      const std::string steps[] = {l.apple_watch_tutorial_step_1(), l.apple_watch_tutorial_step_2(),
                                                   l.apple_watch_tutorial_step_3(), l.apple_watch_tutorial_step_4()};
                      // The bound of 4 has to match the array above. Labels count from one: index
                      // 0 gets the label for step 1, index 3 the label for step 4.
                      for (int i = 0; i < 4; ++i) column.push_back(stepCard(l.apple_watch_tutorial_step_label(i + 1), steps[i]));
                      return stepsPage(Row({.children = {circularBack(close)}}), column, MediaQuery::maybeOf(context));
                    });
}

// Passes nullptr as the first callback, so opening this page logs nothing, and its back button
// pops without logging either.
WidgetPtr VoiceMemoTutorialPage() {
  return LoggedPage(nullptr, [](BuildContext& context) -> WidgetPtr {
    const auto& l = texts(context);
    // Builds its own back button, a bare arrow without the circle, but keeps the key
    // "tutorial_back", so the button is found in the same way on all three pages.
    WidgetPtr bar = Row({.spacing = 8,
                         .children = {GestureDetector({.onTap = [&context] { Navigator::pop(context); },
                                                       .child = Container({.key = ValueKey("tutorial_back"),
                                                                           .width = 40,
                                                                           .height = 40,
                                                                           .child = Icon(IconData{"assets/icons/phosphor/regular/arrow-left.svg"},
                                                                                         {.size = 22, .color = kText})})}),
                                      Expanded(Text(l.voice_memo_tutorial_title(),
                                                    {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600, .color = kText}}))}});
    const std::string dir = "assets/images/tutorial/";
    // The picture is 200 square in a card of 250, and it is rounded by its own ClipRRect because
    // the card itself does not clip.
    WidgetPtr appIcon = Container({.alignment = Alignment::center(),
                                   .decoration = BoxDecoration{.color = Colors::white, .borderRadius = BorderRadius::circular(28), .boxShadow = {kSoftShadow}},
                                   .width = 250,
                                   .height = 250,
                                   .child = ClipRRect(BorderRadius::circular(40), Image::asset(dir + "voice_memo_step_1.png", {.width = 200, .height = 200, .fit = BoxFit::cover}))});
    // The image has exactly the size of the container, 225 by 199, and the container clips it so
    // that the square corners do not cover the rounded border.
    WidgetPtr shareSheet = Container({.decoration = BoxDecoration{.border = Border::all(1, kBorder), .borderRadius = BorderRadius::circular(16),
                                                                  .boxShadow = {BoxShadow{.color = Color(0x2914121A), .dy = 10, .blur = 30}}},
                                      .width = 225,
                                      .height = 199,
                                      .clip = true,
                                      .child = Image::asset(dir + "voice_memo_step_4.png", {.width = 225, .height = 199, .fit = BoxFit::cover})});
    // Steps 2 and 3 use the same frame with opposite anchors: the first keeps the bottom of its
    // picture in view, the second the top. The intro is a plain text and takes no card.
    return stepsPage(bar, {Text(l.voice_memo_tutorial_intro(), {.style = TextStyle{.fontSize = 15, .color = kSecondary}}),
                           tutorialStepCard(appIcon, l.voice_memo_tutorial_step1_title(), l.voice_memo_tutorial_step1()),
                           tutorialStepCard(framedPicture(dir + "voice_memo_step_2.png", 250, 250, Alignment::bottomCenter(), 200),
                                            l.voice_memo_tutorial_step2_title(), l.voice_memo_tutorial_step2()),
                           tutorialStepCard(framedPicture(dir + "voice_memo_step_3.png", 250, 250, Alignment::topCenter(), 200),
                                            l.voice_memo_tutorial_step3_title(), l.voice_memo_tutorial_step3()),
                           tutorialStepCard(shareSheet, l.voice_memo_tutorial_step4_title(), l.voice_memo_tutorial_step4())},
                     MediaQuery::maybeOf(context));
  });
}

// The app is captured by value in both callbacks, as they run after this function has returned. It
// selects the names and the hero image; the layout is the same for both apps.
WidgetPtr ShareTutorialPage(ShareTutorialApp app) {
  return LoggedPage([app](BuildContext& c) { logEvent(c, ShareTutorialEvents::shareTutorialViewed(analyticsName(app))); },
                    [app](BuildContext& context) -> WidgetPtr {
                      const auto& l = texts(context);
                      const std::string name = displayName(app);
                      // Logs with analyticsName, not with the display name used for the texts, so
                      // the viewed and dismissed events of one app carry the same value.
                      auto close = [&context, app] {
                        logEvent(context, ShareTutorialEvents::shareTutorialDismissed(analyticsName(app)));
                        Navigator::pop(context);
                      };
                      // The empty box of 40 balances the back button of 40, so the title between
                      // them is centred on the whole bar. A long title is cut to one line with an
                      // ellipsis and cannot push the bar taller.
                      WidgetPtr top = Row({.spacing = 8,
                                           .children = {circularBack(close),
                                                        Expanded(Text(l.share_tutorial_title(name),
                                                                      {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600, .color = kText},
                                                                       .textAlign = TextAlign::center,
                                                                       .maxLines = 1,
                                                                       .overflow = TextOverflow::ellipsis})),
                                                        SizedBox({.width = 40})}});
                      WidgetPtr hero = ClipRRect(BorderRadius::circular(32),
                                                 Image::asset(heroImagePath(app), {.key = ValueKey("tutorial_hero"), .width = 178, .height = 178, .fit = BoxFit::cover}));
                      // Only the width is fixed, so the height follows the image, and the clip
                      // fits it to the rounded border.
                      WidgetPtr sheet = Container({.decoration = BoxDecoration{.border = Border::all(1, kBorder), .borderRadius = BorderRadius::circular(16)},
                                                   .width = 310,
                                                   .clip = true,
                                                   .child = Image::asset("assets/images/tutorial/share_sheet_visual.png", {.width = 310, .fit = BoxFit::fitWidth})});
                      // The title appears twice, small in the fixed bar and large under the hero,
                      // so it stays readable once the heading has scrolled away. Only the third
                      // step has a picture.
                      return stepsPage(top, {Center(hero), centred(l.share_tutorial_title(name), 24, kText, FontWeight::w700),
                                             centred(l.share_tutorial_intro(name), 15, kSecondary),
                                             stepCard(l.share_tutorial_step_label(1), l.share_tutorial_step1(name)),
                                             stepCard(l.share_tutorial_step_label(2), l.share_tutorial_step2()),
                                             stepCard(l.share_tutorial_step_label(3), l.share_tutorial_step3(), sheet)},
                                       MediaQuery::maybeOf(context));
                    });
}

}  // namespace tess::app
