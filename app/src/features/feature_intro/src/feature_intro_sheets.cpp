#include "tess/app/features/feature_intro/feature_intro_sheets.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "tess/app/features/feature_intro/feature_intro_controller.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/scroll.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"

namespace tess::app {

using namespace tess::ui;

namespace {

const Color kInk(0xFF1C1B1F);
const Color kMuted(0xFF6B6B76);
const Color kAccent(0xFF4B3FD8);
const Color kOutline(0xFFDAD8E3);
const Color kSurface(0xFFFFFFFF);
const std::vector<Color> kAccentGradient{Color(0xFF6D5DF6), Color(0xFF4B3FD8), Color(0xFFB14BD8)};
const std::vector<Color> kSoftGradient{Color(0xFFF1EEFF), Color(0xFFFBF0FF)};

const AppLocalizations& texts(BuildContext& context) {
  if (const auto* l = Localizations::of<AppLocalizations>(context)) return *l;
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  return *english;
}

WidgetPtr icon(const std::string& name, double size, std::optional<Color> color = std::nullopt) {
  return SvgPicture::asset("assets/icons/phosphor/regular/" + name + ".svg", {.width = size, .height = size, .color = color});
}

void close(BuildContext& context, FeatureIntroResult result) { Navigator::pop(context, std::any(result)); }

WidgetPtr title(const std::string& text, TextAlign align) {
  return Text(text, {.key = ValueKey("feature_intro_title"),
                     .style = TextStyle{.fontSize = 24, .fontWeight = FontWeight::w700, .color = kInk},
                     .textAlign = align});
}

WidgetPtr body(const std::string& text, TextAlign align) {
  return Text(text, {.style = TextStyle{.fontSize = 15, .color = kMuted, .height = 1.4}, .textAlign = align});
}

WidgetPtr softHeader(WidgetPtr child, std::optional<double> height = std::nullopt) {
  return Container({.padding = EdgeInsets::all(16),
                    .decoration = BoxDecoration{.borderRadius = BorderRadius::circular(16),
                                                .gradient = Gradient::linear(kSoftGradient, Alignment::topLeft(),
                                                                             Alignment::bottomRight())},
                    .height = height,
                    .child = std::move(child)});
}

// A round badge with an outline holding an icon.
WidgetPtr outlinedBadge(const std::string& iconName) {
  return Center(Container({.alignment = Alignment::center(),
                           .decoration = BoxDecoration{.border = Border::all(1.5, kOutline), .shape = BoxShape::circle},
                           .width = 72,
                           .height = 72,
                           .child = icon(iconName, 32, kAccent)}));
}

// A filled round badge (accent gradient) holding an icon.
WidgetPtr filledBadge(const std::string& iconName, double size, double iconSize) {
  return Container({.alignment = Alignment::center(),
                    .decoration = BoxDecoration{.gradient = Gradient::linear(kAccentGradient), .shape = BoxShape::circle},
                    .width = size,
                    .height = size,
                    .child = icon(iconName, iconSize, Colors::white)});
}

WidgetPtr bar(double width, Color color = kOutline) {
  return Container({.decoration = BoxDecoration{.color = color, .borderRadius = BorderRadius::circular(2)},
                    .width = width,
                    .height = 3});
}

// Placeholder bars of the given widths, 4 apart; wrapped, bars that do not fit go on to further
// lines, 4 apart.
WidgetPtr barStrip(const std::vector<double>& widths, bool wrap = false) {
  WidgetList bars;
  for (double w : widths) bars.push_back(bar(w));
  if (wrap) return Wrap({.spacing = 4, .runSpacing = 4, .children = bars});
  return Row({.mainAxisSize = MainAxisSize::min, .spacing = 4, .children = bars});
}

// ---- custom vocabulary ----

struct WordRow {
  std::string word;
  std::vector<double> bars;
};

WidgetPtr miniNoteCard(const std::string& label, bool highlighted, const std::vector<WordRow>& rows) {
  WidgetList lines{barStrip({32, 32, 20, 20, 20, 20, 20, 20}, true)};
  for (const WordRow& row : rows) {
    TextStyle style{.fontSize = 13,
                    .fontWeight = highlighted ? FontWeight::w700 : FontWeight::w400,
                    .color = highlighted ? kAccent : kMuted};
    if (!highlighted) style.decoration = TextDecoration::lineThrough;
    lines.push_back(SizedBox({.height = 16}));
    lines.push_back(Row({.spacing = 6,
                         .children = {Flexible(Text(row.word, {.style = style, .maxLines = 1, .overflow = TextOverflow::ellipsis})),
                                      Expanded(barStrip(row.bars, true))}}));
  }
  return Column({.crossAxisAlignment = CrossAxisAlignment::start,
                 .spacing = 6,
                 .children = {Text(label, {.style = TextStyle{.fontSize = 11, .fontWeight = FontWeight::w600, .color = kMuted}}),
                              Container({.padding = EdgeInsets::all(10),
                                         .decoration = BoxDecoration{.color = kSurface, .borderRadius = BorderRadius::circular(12)},
                                         .clip = true,
                                         .child = Column({.crossAxisAlignment = CrossAxisAlignment::start, .children = lines})})}});
}

// ---- note tools ----

Color gradientColor(std::size_t i) { return kAccentGradient[i % kAccentGradient.size()]; }

WidgetPtr spreadThree(WidgetList items) {
  return Column({.mainAxisAlignment = MainAxisAlignment::spaceBetween,
                 .crossAxisAlignment = CrossAxisAlignment::start,
                 .children = std::move(items)});
}

WidgetPtr speakerIdMockup() {
  const char* letters[] = {"A", "B", "C"};
  const char* times[] = {"00:01", "00:14", "00:48"};
  WidgetList items;
  for (std::size_t i = 0; i < 3; ++i) {
    const Color c = gradientColor(i);
    items.push_back(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                            .spacing = 4,
                            .children = {Row({.spacing = 6,
                                              .children = {Container({.alignment = Alignment::center(),
                                                                      .decoration = BoxDecoration{.color = c, .shape = BoxShape::circle},
                                                                      .width = 16,
                                                                      .height = 16,
                                                                      .child = Text(letters[i], {.style = TextStyle{.fontSize = 8, .color = Colors::white, .height = 1}})}),
                                                           Text(times[i], {.style = TextStyle{.fontSize = 10, .color = c}})}}),
                                         barStrip({44, 44, 20})}}));
  }
  return spreadThree(std::move(items));
}

WidgetPtr keynotesMockup() {
  WidgetList items;
  for (std::size_t i = 0; i < 3; ++i)
    items.push_back(Row({.spacing = 9,
                         .children = {Container({.decoration = BoxDecoration{.color = gradientColor(i), .shape = BoxShape::circle},
                                                 .width = 12,
                                                 .height = 12}),
                                      Expanded(barStrip({32, 32, 20, 20, 20}, true))}}));
  return spreadThree(std::move(items));
}

WidgetPtr todoMockup() {
  WidgetList items;
  for (int i = 0; i < 3; ++i) {
    const bool ticked = i < 2;
    items.push_back(Row({.spacing = 9,
                         .children = {Container({.alignment = Alignment::center(),
                                                 .decoration = BoxDecoration{.color = ticked ? kAccent : Color(0xFFF4F3F8),
                                                                             .border = Border::all(1, ticked ? kAccent : kOutline),
                                                                             .borderRadius = BorderRadius::circular(6)},
                                                 .width = 20,
                                                 .height = 20,
                                                 .child = icon(ticked ? "check" : "minus", 12, ticked ? Colors::white : kMuted)}),
                                      Expanded(barStrip({32, 32, 20, 20, 20}, true))}}));
  }
  return spreadThree(std::move(items));
}

WidgetPtr templatesMockup(const AppLocalizations& l) {
  WidgetList items;
  for (const std::string& heading : {l.note_tools_intro_template_overview(), l.note_tools_intro_template_decisions(),
                                     l.note_tools_intro_template_action_items()})
    items.push_back(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                            .spacing = 4,
                            .children = {Text(heading, {.style = TextStyle{.fontSize = 10, .fontWeight = FontWeight::w600, .color = kInk},
                                                        .maxLines = 1,
                                                        .overflow = TextOverflow::ellipsis}),
                                         barStrip({44, 44, 20})}}));
  return spreadThree(std::move(items));
}

WidgetPtr featureCard(const std::string& label, WidgetPtr mockup) {
  return Container({.padding = EdgeInsets::all(12),
                    .decoration = BoxDecoration{.border = Border::all(1, kOutline),
                                                .borderRadius = BorderRadius::circular(16),
                                                .gradient = Gradient::linear(kSoftGradient, Alignment::topLeft(), Alignment::bottomRight())},
                    .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                     .spacing = 12,
                                     .children = {Text(label, {.style = TextStyle{.fontSize = 12, .fontWeight = FontWeight::w600, .color = kInk},
                                                               .maxLines = 1,
                                                               .overflow = TextOverflow::ellipsis}),
                                                  Container({.padding = EdgeInsets::all(10),
                                                             .decoration = BoxDecoration{.color = kSurface, .borderRadius = BorderRadius::circular(12)},
                                                             .height = 146,
                                                             .clip = true,
                                                             .child = std::move(mockup)})}})});
}

// ---- account linking ----

constexpr double kGraphWidth = 335;
constexpr double kGraphHeight = 159;

// A chip's size from its label: icon 16, gap 6, padding 12 each side, about 7.5 per character.
GraphSize chipSize(const std::string& label) { return {16 + 6 + 24 + 7.5 * double(label.size()), 32}; }

WidgetPtr deviceChip(const std::string& iconName, const std::string& label, GraphSize size) {
  return Container({.alignment = Alignment::center(),
                    .decoration = BoxDecoration{.color = kSurface, .border = Border::all(1, kOutline),
                                                .borderRadius = BorderRadius::circular(999)},
                    .width = size.width,
                    .height = size.height,
                    .child = Row({.mainAxisAlignment = MainAxisAlignment::center,
                                  .mainAxisSize = MainAxisSize::min,
                                  .spacing = 6,
                                  .children = {icon(iconName, 16, kInk),
                                               Text(label, {.style = TextStyle{.fontSize = 13, .color = kInk}, .maxLines = 1})}})});
}

// Dashes 4 long every 8 along each connector, stroked 1.5 wide with round caps.
std::string dashedConnectors(const DeviceGraphLayout& layout) {
  nlohmann::json commands = nlohmann::json::array();
  for (const auto& [from, to] : layout.connectors) {
    const double dx = to.x - from.x, dy = to.y - from.y;
    const double length = std::hypot(dx, dy);
    if (length <= 0) continue;
    const double ux = dx / length, uy = dy / length;
    for (double at = 0; at < length; at += 8) {
      const double end = std::min(at + 4, length);
      commands.push_back({"moveTo", from.x + ux * at, from.y + uy * at});
      commands.push_back({"lineTo", from.x + ux * end, from.y + uy * end});
    }
  }
  commands.push_back({"stroke", "#DAD8E3", 1.5, "round"});
  return commands.dump();
}

WidgetPtr deviceGraph(const AppLocalizations& l) {
  const std::string mobileLabel = l.account_linking_intro_chip_mobile();
  const std::string watchLabel = l.account_linking_intro_chip_watch();
  const std::string webLabel = l.account_linking_intro_chip_web();
  const GraphSize mobile = chipSize(mobileLabel), watch = chipSize(watchLabel), web = chipSize(webLabel);
  const DeviceGraphLayout layout = layoutDeviceGraph({kGraphWidth, kGraphHeight}, mobile, watch, web);
  auto at = [](GraphPoint p, WidgetPtr child) { return Positioned({.left = p.x, .top = p.y, .child = std::move(child)}); };
  return SizedBox(
      {.width = kGraphWidth,
       .height = kGraphHeight,
       .child = Stack({.clip = false,
                       .children = {Positioned::fill(CustomPaint({.width = kGraphWidth, .height = kGraphHeight,
                                                                  .commandsJson = dashedConnectors(layout)})),
                                    at(layout.mobile, deviceChip("device-mobile", mobileLabel, mobile)),
                                    at(layout.watch, deviceChip("watch", watchLabel, watch)),
                                    at(layout.web, deviceChip("google-chrome-logo", webLabel, web)),
                                    at(layout.badge, filledBadge("cloud-check", 56, 24))}})});
}

}  // namespace

DeviceGraphLayout layoutDeviceGraph(GraphSize box, GraphSize mobile, GraphSize watch, GraphSize web, double badgeSize,
                                    double badgeTop, double gap) {
  DeviceGraphLayout out;
  out.mobile = {0, 0};
  out.watch = {box.width - watch.width, 0};
  out.web = {(box.width - web.width) / 2, box.height - web.height};
  const GraphPoint centre{box.width / 2, badgeTop + badgeSize / 2};
  out.badge = {centre.x - badgeSize / 2, centre.y - badgeSize / 2};
  // A connector from `start` towards the badge's centre, ending `gap` short of its circle.
  auto towardsBadge = [&](GraphPoint start) {
    const double dx = centre.x - start.x, dy = centre.y - start.y;
    const double length = std::hypot(dx, dy);
    const double back = badgeSize / 2 + gap;
    if (length <= back) return std::pair{start, start};
    return std::pair{start, GraphPoint{centre.x - dx / length * back, centre.y - dy / length * back}};
  };
  out.connectors.push_back(towardsBadge({mobile.width, mobile.height}));
  out.connectors.push_back(towardsBadge({box.width - watch.width, watch.height}));
  out.connectors.push_back({GraphPoint{box.width / 2, badgeTop + badgeSize + gap},
                            GraphPoint{box.width / 2, box.height - web.height - gap}});
  return out;
}

WidgetPtr FeatureIntroScaffold(FeatureIntroScaffoldArgs args) {
  return Builder([args](BuildContext& context) -> WidgetPtr {
    const auto* media = MediaQuery::maybeOf(context);
    const double bottomInset = media ? media->padding.bottom : 0;
    WidgetList column{Center(Container({.decoration = BoxDecoration{.color = kOutline, .borderRadius = BorderRadius::circular(3)},
                                        .width = 40,
                                        .height = 5,
                                        .margin = EdgeInsets::fromLTRB(0, 8, 0, 16)}))};
    for (const WidgetPtr& w : args.content) column.push_back(w);
    column.push_back(SizedBox({.height = 20}));
    column.push_back(Center(SizedBox(
        {.width = 350,
         .child = ReusableElevatedButton({.key = ValueKey("feature_intro_cta"),
                                          .onPressed = args.onCta,
                                          .label = args.ctaLabel,
                                          .icon = args.ctaIcon.empty() ? WidgetPtr() : icon(args.ctaIcon, 24, Colors::white),
                                          .isExpanded = true})})));
    column.push_back(SizedBox({.height = 12 + bottomInset}));
    WidgetList layers{Container({.key = ValueKey("feature_intro_sheet"),
                                 .padding = EdgeInsets::fromLTRB(20, 0, 20, 0),
                                 .decoration = BoxDecoration{.color = kSurface, .borderRadius = BorderRadius::vertical(20, 0)},
                                 .child = SingleChildScrollView(Column({.mainAxisSize = MainAxisSize::min,
                                                                        .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                        .spacing = 12,
                                                                        .children = column}))})};
    if (args.showCloseButton) {
      layers.push_back(Positioned({.top = 8,
                                   .right = 8,
                                   .child = GestureDetector({.onTap = [&context] { close(context, FeatureIntroResult::dismissed); },
                                                             .child = Container({.key = ValueKey("feature_intro_close"),
                                                                                 .padding = EdgeInsets::all(8),
                                                                                 .child = Semantics("Close", icon("x", 22, kMuted))})})}));
    }
    return Stack({.children = layers});
  });
}

namespace {
// A sheet whose call to action closes it with ctaTapped.
WidgetPtr introSheet(std::function<FeatureIntroScaffoldArgs(BuildContext&, const AppLocalizations&)> make) {
  return Builder([make](BuildContext& context) -> WidgetPtr {
    FeatureIntroScaffoldArgs args = make(context, texts(context));
    args.onCta = [&context] { close(context, FeatureIntroResult::ctaTapped); };
    return FeatureIntroScaffold(std::move(args));
  });
}
}  // namespace

WidgetPtr AccountLinkingIntroBottomSheet() {
  return introSheet([](BuildContext&, const AppLocalizations& l) {
    return FeatureIntroScaffoldArgs{
        .content = {softHeader(Column({.children = {SizedBox({.height = 36}), Center(deviceGraph(l))}}), 250),
                    title(l.account_linking_intro_title(), TextAlign::start), body(l.account_linking_intro_body(), TextAlign::start)},
        .ctaLabel = l.account_linking_intro_cta(),
        .ctaIcon = "devices",
        .showCloseButton = true};
  });
}

WidgetPtr CalendarAutoJoinIntroBottomSheet() {
  return introSheet([](BuildContext&, const AppLocalizations& l) {
    return FeatureIntroScaffoldArgs{
        .content = {softHeader(Center(Image::asset("assets/images/tutorial/calendar-auto-join-intro-hero.png",
                                                   {.key = ValueKey("calendar-auto-join-hero"),
                                                    .width = 300,
                                                    .height = 195,
                                                    .fit = BoxFit::contain}))),
                    title(l.calendar_auto_join_intro_title(), TextAlign::start),
                    body(l.calendar_auto_join_intro_body(), TextAlign::start)},
        .ctaLabel = l.calendar_auto_join_intro_cta(),
        .ctaIcon = "calendar-dots"};
  });
}

WidgetPtr CustomVocabularyIntroBottomSheet() {
  return introSheet([](BuildContext&, const AppLocalizations& l) {
    WidgetPtr cards = Row({.crossAxisAlignment = CrossAxisAlignment::center,
                           .spacing = 8,
                           .children = {Expanded(miniNoteCard(l.customVocabulary_intro_before(), false,
                                                              {{"When", {32, 32, 20, 20}}, {"ee bit duh", {32, 20, 20}}})),
                                        filledBadge("lightning", 32, 16),
                                        Expanded(miniNoteCard(l.customVocabulary_intro_after(), true,
                                                              {{"Nguyen", {32, 32, 20}}, {"EBITDA", {32, 20, 20}}}))}});
    return FeatureIntroScaffoldArgs{.content = {softHeader(cards), title(l.customVocabulary_intro_title(), TextAlign::start),
                                                body(l.customVocabulary_intro_body(), TextAlign::start)},
                                    .ctaLabel = l.customVocabulary_intro_cta(),
                                    .ctaIcon = "bookmark",
                                    .showCloseButton = true};
  });
}

WidgetPtr FolderIntroBottomSheet() {
  return introSheet([](BuildContext&, const AppLocalizations& l) {
    return FeatureIntroScaffoldArgs{.content = {outlinedBadge("folders"), title(l.folder_introTitle(), TextAlign::center),
                                                body(l.folder_introBody(), TextAlign::center)},
                                    .ctaLabel = l.folder_introCta(),
                                    .ctaIcon = "folder-plus"};
  });
}

WidgetPtr NoteToolsIntroBottomSheet() {
  return introSheet([](BuildContext&, const AppLocalizations& l) {
    auto row = [](WidgetPtr a, WidgetPtr b) {
      return Row({.crossAxisAlignment = CrossAxisAlignment::start, .spacing = 12, .children = {Expanded(a), Expanded(b)}});
    };
    WidgetPtr grid = Column(
        {.crossAxisAlignment = CrossAxisAlignment::stretch,
         .spacing = 12,
         .children = {row(featureCard(l.note_tools_intro_card_speaker_id(), speakerIdMockup()),
                          featureCard(l.note_tools_intro_card_keynotes(), keynotesMockup())),
                      row(featureCard(l.note_tools_intro_card_todo(), todoMockup()),
                          featureCard(l.note_tools_intro_card_templates(), templatesMockup(l)))}});
    return FeatureIntroScaffoldArgs{
        .content = {title(l.note_tools_intro_title(), TextAlign::start), grid,
                    Text(l.note_tools_intro_and_more(), {.style = TextStyle{.fontSize = 14, .fontWeight = FontWeight::w600, .color = kMuted},
                                                         .textAlign = TextAlign::center}),
                    body(l.note_tools_intro_body(), TextAlign::start)},
        .ctaLabel = l.note_tools_intro_cta()};
  });
}

WidgetPtr RecentlyDeletedIntroBottomSheet() {
  return introSheet([](BuildContext&, const AppLocalizations& l) {
    return FeatureIntroScaffoldArgs{.content = {outlinedBadge("trash"), title(l.recentlyDeleted_introTitle(), TextAlign::center),
                                                body(l.recentlyDeleted_introBody(), TextAlign::center)},
                                    .ctaLabel = l.recentlyDeleted_introCta(),
                                    .ctaIcon = "trash"};
  });
}

}  // namespace tess::app
