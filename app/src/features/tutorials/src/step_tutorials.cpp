#include "tess/app/features/tutorials/step_tutorials.hpp"

#include <nlohmann/json.hpp>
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

std::string displayName(ShareTutorialApp app) { return app == ShareTutorialApp::whatsApp ? "WhatsApp" : "Telegram"; }
std::string analyticsName(ShareTutorialApp app) { return app == ShareTutorialApp::whatsApp ? "whatsapp" : "telegram"; }

namespace tutorial_detail {

const AppLocalizations& tutorialTexts(BuildContext& context) {
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  const AppLocalizations* found = Localizations::of<AppLocalizations>(context);
  return found ? *found : *english;
}

void logTutorialEvent(BuildContext& context, const LoggingEvent& event) {
  try {
    if (auto analytics = ProviderScope::containerOf(context).read(coreAnalyticsProvider))
      analytics->logEvent(event).catchError([](std::exception_ptr) {}).ignore();
  } catch (const std::exception&) {
  }
}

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

void logEvent(BuildContext& context, const std::string& name, nlohmann::ordered_json params = nullptr) {
  tutorial_detail::logTutorialEvent(context, params.is_null() ? LoggingEvent(name) : LoggingEvent(name, std::move(params)));
}

WidgetPtr circularBack(std::function<void()> onTap) {
  return tutorial_detail::circularButton("tutorial_back", "assets/icons/phosphor/regular/caret-left.svg", std::move(onTap));
}

WidgetPtr stepCard(const std::string& label, const std::string& text) {
  return Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                 .spacing = 8,
                 .children = {Text(label, {.style = TextStyle{.fontSize = 14, .fontWeight = FontWeight::w600, .color = kText}}),
                              Container({.padding = EdgeInsets::all(16),
                                         .decoration = BoxDecoration{.border = Border::all(1, kBorder), .borderRadius = BorderRadius::circular(16)},
                                         .child = Spannable({.text = text,
                                                             .style = TextStyle{.fontSize = 16, .color = kSecondary},
                                                             .highlightStyle = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = kHighlight}})})}});
}

WidgetPtr centred(const std::string& text, double size, Color color, FontWeight weight = FontWeight::w400) {
  return Text(text, {.style = TextStyle{.fontSize = size, .fontWeight = weight, .color = color}, .textAlign = TextAlign::center});
}

// Logs its "viewed" event once, after the first frame of each opening.
class LoggedPage : public StatefulWidget {
 public:
  LoggedPage(std::function<void(BuildContext&)> onShown, std::function<WidgetPtr(BuildContext&)> builder)
      : onShown(std::move(onShown)), builder(std::move(builder)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::function<void(BuildContext&)> onShown;
  std::function<WidgetPtr(BuildContext&)> builder;
};

class LoggedPageState : public State<LoggedPage> {
 public:
  void initState() override {
    auto alive = alive_;
    Future<void>::delayed(std::chrono::milliseconds(0)).then([this, alive] {
      if (*alive && widget().onShown) widget().onShown(context());
    }).ignore();
  }
  void dispose() override { *alive_ = false; }
  WidgetPtr build(BuildContext& context) override { return widget().builder(context); }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> LoggedPage::createState() const { return std::make_unique<LoggedPageState>(); }

WidgetPtr stepsPage(WidgetPtr top, WidgetList column) {
  return Container({.color = Colors::white,
                    .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                     .children = {Container({.padding = EdgeInsets::symmetric(16, 8), .child = top}),
                                                  Expanded(ListView({.padding = EdgeInsets::fromLTRB(20, 8, 20, 40)},
                                                                    {Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                             .spacing = 16,
                                                                             .children = column})}))}})});
}

}  // namespace

WidgetPtr AppleWatchTutorialPage() {
  return LoggedPage([](BuildContext& c) { logEvent(c, "apple_watch_tutorial_viewed"); },
                    [](BuildContext& context) -> WidgetPtr {
                      const auto& l = texts(context);
                      auto close = [&context] {
                        logEvent(context, "apple_watch_tutorial_dismissed");
                        Navigator::pop(context);
                      };
                      WidgetList column = {centred(l.apple_watch_tutorial_title(), 24, kText, FontWeight::w700),
                                           centred(l.apple_watch_tutorial_description(), 15, kSecondary)};
                      const std::string steps[] = {l.apple_watch_tutorial_step_1(), l.apple_watch_tutorial_step_2(),
                                                   l.apple_watch_tutorial_step_3(), l.apple_watch_tutorial_step_4()};
                      for (int i = 0; i < 4; ++i) column.push_back(stepCard(l.apple_watch_tutorial_step_label(i + 1), steps[i]));
                      return stepsPage(Row({.children = {circularBack(close)}}), column);
                    });
}

WidgetPtr VoiceMemoTutorialPage() {
  return LoggedPage(nullptr, [](BuildContext& context) -> WidgetPtr {
    const auto& l = texts(context);
    WidgetPtr bar = Row({.spacing = 8,
                         .children = {GestureDetector({.onTap = [&context] { Navigator::pop(context); },
                                                       .child = Container({.key = ValueKey("tutorial_back"),
                                                                           .width = 40,
                                                                           .height = 40,
                                                                           .child = Icon(IconData{"assets/icons/phosphor/regular/arrow-left.svg"},
                                                                                         {.size = 22, .color = kText})})}),
                                      Expanded(Text(l.voice_memo_tutorial_title(),
                                                    {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600, .color = kText}}))}});
    return stepsPage(bar, {Text(l.voice_memo_tutorial_intro(), {.style = TextStyle{.fontSize = 15, .color = kSecondary}}),
                           stepCard(l.voice_memo_tutorial_step1_title(), l.voice_memo_tutorial_step1()),
                           stepCard(l.voice_memo_tutorial_step2_title(), l.voice_memo_tutorial_step2()),
                           stepCard(l.voice_memo_tutorial_step3_title(), l.voice_memo_tutorial_step3()),
                           stepCard(l.voice_memo_tutorial_step4_title(), l.voice_memo_tutorial_step4())});
  });
}

WidgetPtr ShareTutorialPage(ShareTutorialApp app) {
  return LoggedPage([app](BuildContext& c) { logEvent(c, "share_tutorial_viewed", {{"app", analyticsName(app)}}); },
                    [app](BuildContext& context) -> WidgetPtr {
                      const auto& l = texts(context);
                      const std::string name = displayName(app);
                      auto close = [&context, app] {
                        logEvent(context, "share_tutorial_dismissed", {{"app", analyticsName(app)}});
                        Navigator::pop(context);
                      };
                      WidgetPtr top = Row({.spacing = 8,
                                           .children = {circularBack(close),
                                                        Expanded(Text(l.share_tutorial_title(name),
                                                                      {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600, .color = kText},
                                                                       .textAlign = TextAlign::center,
                                                                       .maxLines = 1,
                                                                       .overflow = TextOverflow::ellipsis})),
                                                        SizedBox({.width = 40})}});
                      return stepsPage(top, {centred(l.share_tutorial_title(name), 24, kText, FontWeight::w700),
                                             centred(l.share_tutorial_intro(name), 15, kSecondary),
                                             stepCard(l.share_tutorial_step_label(1), l.share_tutorial_step1(name)),
                                             stepCard(l.share_tutorial_step_label(2), l.share_tutorial_step2()),
                                             stepCard(l.share_tutorial_step_label(3), l.share_tutorial_step3())});
                    });
}

}  // namespace tess::app
