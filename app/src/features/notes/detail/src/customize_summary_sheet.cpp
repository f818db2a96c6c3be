/*
 * Lets the user choose one of three summary lengths on a slider and apply the choice, optionally
 * storing it as their default. The free functions map a touch position to a stop and a stop to a
 * length, and work out what the sheet may offer. The slider keeps no selection of its own: it
 * reports a new length to the sheet, whose rebuild passes it back as the selected one. Applying
 * runs in a fixed order: request the new length if it differs, store the default if asked, then
 * close. Callbacks that can finish late share a liveness flag with the sheet's state and test it
 * before touching that state.
 */
#include "tess/app/features/notes/detail/customize_summary_sheet.hpp"

#include <algorithm>
#include <cmath>

#include "detail_support.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/controls/toggles.hpp"
#include "tess/toolkit/animation.hpp"
#include "tess/toolkit/basic.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace detail_style;

// Maps a horizontal position to the nearest stop, 0 to 2. The stops lie on a span inset by 12 at
// both ends, which is the radius of the 24-wide thumb. With width 224 the span is 200: x = 112
// gives d = 100 and stop 1, while x = 50 gives d = 38, a ratio of 0.38 and stop 0.
std::optional<int> summaryLengthStopAt(double x, double width) {
  const double span = width - 24;
  // A track no wider than the thumb has no span to divide by. This also covers the width of 0 that
  // the slider holds before its first layout.
  if (span <= 0) return std::nullopt;
  // Clamping comes before the division, so a drag that runs past either end of the track stays on
  // the outermost stop.
  const double d = std::clamp(x - 12, 0.0, span);
  return std::clamp(static_cast<int>(std::round(d / span * 2)), 0, 2);
}

// Accepts any integer: values below 0 count as the first stop and values above 2 as the last. For
// the range 0 to 2 it is the inverse of stopOf, and the two must be changed together.
SummaryLength summaryLengthAtStop(int stop) {
  return stop <= 0 ? SummaryLength::short_ : stop == 1 ? SummaryLength::medium : SummaryLength::long_;
}

int stopOf(SummaryLength length) {
  return length == SummaryLength::short_ ? 0 : length == SummaryLength::medium ? 1 : 2;
}

// Derives what the sheet shows from the options and the current picks, without changing anything.
// With current length medium, medium selected and the box ticked, changed is false but applicable
// is true, because storing the default is work enough for the button.
CustomizeSummaryView customizeSummaryView(const CustomizeSummaryOptions& o, SummaryLength selected, bool setAsDefault) {
  CustomizeSummaryView v;
  v.changed = selected != o.currentLength;
  // The stored default is consulted only when the option is shown and a getter was supplied.
  // Otherwise it stays empty, and alreadyDefault below is then false whatever is selected.
  const std::optional<SummaryLength> userDefault =
      o.showSetAsDefaultOption && o.userDefault ? o.userDefault() : std::nullopt;
  v.alreadyDefault = userDefault && *userDefault == selected;
  v.applicable = v.changed || (o.showSetAsDefaultOption && setAsDefault);
  return v;
}

namespace {

std::string lengthLabel(SummaryLength l, const AppLocalizations& t) {
  switch (l) {
    case SummaryLength::short_: return t.noteDetail_summaryLengthShort();
    case SummaryLength::medium: return t.noteDetail_summaryLengthMedium();
    case SummaryLength::long_: return t.noteDetail_summaryLengthLong();
  }
  return t.noteDetail_summaryLengthMedium();
}

// Places a circle by its left edge and centres it vertically in the 24-high track: a size of 12
// gets a top of (24 - 12) / 2 = 6. Callers that know the centre must subtract half the size
// themselves.
WidgetPtr dot(double left, double size, Color fill, std::optional<Border> border = std::nullopt) {
  return Positioned({.left = left,
                     .top = (24 - size) / 2,
                     .width = size,
                     .height = size,
                     .child = Container({.decoration = BoxDecoration{.color = fill, .border = border, .shape = BoxShape::circle}})});
}

class SummaryLengthSliderState : public State<SummaryLengthSlider> {
 public:
  WidgetPtr build(BuildContext& context) override {
    const auto& l = detailText(context);
    const double w = width_;
    // Must stay the same span as in summaryLengthStopAt, or the thumb would be drawn away from the
    // place where a touch selects it. The floor at 0 covers the first build, when the width is
    // still unknown.
    const double span = std::max(0.0, w - 24);
    WidgetList painted{Positioned({.left = 12,
                                   .top = 9,
                                   .width = std::max(0.0, w - 24),
                                   .height = 6,
                                   .child = Container({.decoration = BoxDecoration{.color = Color(0xFFC9C4F5),
                                                                                   .borderRadius = BorderRadius::circular(6)}})})};
    // The centres match the thumb's at each stop. For width 224 they are 12, 112 and 212, and the
    // thumb's left edges of 0, 100 and 200 plus its radius of 12 give the same values.
    for (double cx : {12.0, w / 2, w - 12}) painted.push_back(dot(cx - 6, 12, Color(0xFFC9C4F5)));
    const auto& wgt = widget();
    // The ring marks the original length once the thumb has left it. Its left edge is the thumb's
    // plus 6, which puts a circle of 12 on the centre of one of 24.
    if (wgt.selected != wgt.origin)
      painted.push_back(dot(stopOf(wgt.origin) / 2.0 * span + 6, 12, Colors::white, Border::all(2.5, accent)));
    // Added last because a Stack paints its children in order, so the thumb covers the marks
    // beneath it.
    painted.push_back(Positioned({.key = ValueKey("summary_length_thumb"),
                                  .left = stopOf(wgt.selected) / 2.0 * span,
                                  .top = 0,
                                  .width = 24,
                                  .height = 24,
                                  .child = Container({.decoration = BoxDecoration{.color = accent, .shape = BoxShape::circle}})}));
    // Shared by tap and drag. It reads the width and the widget when the gesture happens, not when
    // the closure was built, so it works with the latest layout and selection.
    auto pick = [this](double x) {
      auto stop = summaryLengthStopAt(x, width_);
      if (!stop) return;
      const SummaryLength next = summaryLengthAtStop(*stop);
      // A drag delivers many updates within one stop. Comparing with the selected length means the
      // parent hears only of real changes and is not rebuilt for every movement.
      if (next != widget().selected && widget().onChanged) widget().onChanged(next);
    };
    WidgetPtr track = LayoutListener(
        [this](Size s) {
          // The width is known only after layout, so it is stored here and a second build places
          // the marks. Without the comparison every layout report would request another build.
          if (s.width != width_) setState([&] { width_ = s.width; });
        },
        GestureDetector({.onTapUp = [pick](const TapDetails& d) { pick(d.localPosition.dx); },
                         .onHorizontalDragUpdate = [pick](const DragUpdateDetails& d) { pick(d.localPosition.dx); },
                         .child = SizedBox({.height = 24, .child = Stack({.children = painted})})}));
    auto label = [](const std::string& text) {
      return Text(text, {.style = TextStyle{.fontSize = 13, .color = muted}});
    };
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                   .spacing = 8,
                   .children = {track, Row({.mainAxisAlignment = MainAxisAlignment::spaceBetween,
                                            .children = {label(lengthLabel(SummaryLength::short_, l)),
                                                         label(lengthLabel(SummaryLength::medium, l)),
                                                         label(lengthLabel(SummaryLength::long_, l))}})}});
  }

 private:
  double width_ = 0;
};

class CustomizeSummarySheetState : public State<CustomizeSummaryBottomSheet> {
 public:
  void initState() override {
    selected_ = widget().options.currentLength;
    if (widget().options.whenUserDefaultLoads) {
      // The default may load after the sheet has gone, so the callback owns a copy of the flag and
      // tests it before calling mounted() on this. The setState is empty because build asks the
      // options for the default again.
      widget().options.whenUserDefaultLoads([this, alive = alive_] {
        if (*alive && mounted()) setState();
      });
    }
  }
  void dispose() override { *alive_ = false; }

  WidgetPtr build(BuildContext& context) override {
    const auto& l = detailText(context);
    const auto& o = widget().options;
    // Recomputed on every build from the fields, so the label, the default row and the button
    // cannot disagree about the selection.
    const CustomizeSummaryView v = customizeSummaryView(o, selected_, setAsDefault_);
    WidgetList card{Text(l.noteDetail_changeSummaryLength(),
                         {.style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w700, .color = ink}})};
    if (o.description) card.push_back(Text(*o.description, {.style = TextStyle{.fontSize = 14, .color = muted}}));
    if (o.showCurrentStateLabel) {
      card.push_back(v.changed ? Text(l.noteDetail_summaryChangeFromTo(lengthLabel(o.currentLength, l), lengthLabel(selected_, l)),
                                      {.style = TextStyle{.fontSize = 14, .fontWeight = FontWeight::w600, .color = accent}})
                               : Text(l.noteDetail_summaryCurrentState(lengthLabel(o.currentLength, l)),
                                      {.style = TextStyle{.fontSize = 14, .color = muted}}));
    }
    card.push_back(SizedBox({.height = 4}));
    // The original length goes in as the origin, which stays put while selected_ follows the
    // slider. The slider compares the two to decide whether to draw its ring.
    card.push_back(SummaryLengthSlider(selected_, [this](SummaryLength next) { setState([&] { selected_ = next; }); },
                                       o.currentLength));
    WidgetList column{
        Center(Container({.decoration = BoxDecoration{.color = page_palette::handle, .borderRadius = BorderRadius::circular(3)},
                          .width = 40,
                          .height = 5})),
        Row({.mainAxisAlignment = MainAxisAlignment::spaceBetween,
             .children = {Container({.alignment = Alignment::center(),
                                     .decoration = BoxDecoration{.color = surface, .shape = BoxShape::circle},
                                     .width = 40,
                                     .height = 40,
                                     .child = detailIcon("assets/icons/phosphor/regular/sparkle.svg", 20, accent)}),
                          Semantics("Close", GestureDetector({.onTap = [o] { if (o.close) o.close(); },
                                                              .child = detailIcon("assets/icons/phosphor/regular/x.svg", 22, ink)}))}}),
        Container({.padding = EdgeInsets::all(16),
                   .decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(16)},
                   .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 8, .children = card})})};
    if (o.showSetAsDefaultOption) {
      // Evaluated for the selected length, so moving the slider can swap this confirmation for the
      // checkbox and back.
      if (v.alreadyDefault) {
        column.push_back(Row({.spacing = 8,
                              .children = {detailIcon("assets/icons/phosphor/regular/check-circle.svg", 20, accent),
                                           Text(l.noteDetail_summaryAlreadyDefault(lengthLabel(selected_, l)),
                                                {.style = TextStyle{.fontSize = 14, .color = ink}})}}));
      } else {
        column.push_back(GestureDetector(
            {.onTap = [this] { setState([&] { setAsDefault_ = !setAsDefault_; }); },
             .child = Row({.spacing = 8,
                           .children = {ReusableCheckbox({.value = setAsDefault_,
                                                          .onChanged = [this](bool v) { setState([&] { setAsDefault_ = v; }); }}),
                                        Text(l.noteDetail_setAsDefault(), {.style = TextStyle{.fontSize = 14, .color = ink}})}})}));
      }
    }
    // The button is where an unapplicable choice is held back; apply() itself tests only whether a
    // run is in progress.
    column.push_back(ReusableElevatedButton({.key = ValueKey("customize_summary_apply"),
                                             .onPressed = [this] { apply(); },
                                             .label = l.noteDetail_applyChanges(),
                                             .isEnabled = v.applicable,
                                             .isLoading = applying_,
                                             .isExpanded = true}));
    if (!v.applicable && !applying_)
      column.push_back(Center(Text(l.noteDetail_summaryMoveSliderHint(), {.style = TextStyle{.fontSize = 13, .color = muted}})));
    return Container({.padding = EdgeInsets::fromLTRB(20, 10, 20, 24),
                      .decoration = BoxDecoration{.color = page_palette::card, .borderRadius = BorderRadius::vertical(20, 0)},
                      .child = Column({.mainAxisSize = MainAxisSize::min,
                                       .crossAxisAlignment = CrossAxisAlignment::stretch,
                                       .spacing = 14,
                                       .children = column})});
  }

 private:
  // With the length unchanged only the default is stored: asking for the same summary again
  // would regenerate it for nothing (and could replace a template's layout).
  void apply() {
    const auto& o = widget().options;
    // Ignores a further press while a run is in progress, so one choice is not requested twice.
    if (applying_) return;
    // The choice and the default flag are fixed before any waiting, so moving the slider during
    // the request does not alter what gets stored.
    const SummaryLength chosen = selected_;
    const bool changed = chosen != o.currentLength;
    const bool storeDefault = o.showSetAsDefaultOption && setAsDefault_ && o.onSetDefault;
    setState([&] { applying_ = true; });
    // The flag and the options are copied because the steps below can run after this state, and
    // the widget that o refers to, have gone.
    auto alive = alive_;
    auto options = o;
    auto finish = [this, alive, options, chosen, storeDefault](bool accepted) -> Future<void> {
      // A refusal leaves the sheet open with the default untouched. The flag is read before
      // mounted(), since this may no longer be valid once it is false.
      if (!accepted || !*alive || !mounted()) return Future<void>::value();
      // A failure to store the default is swallowed, so the sheet still closes after the length
      // itself was accepted.
      Future<void> stored = storeDefault ? options.onSetDefault(chosen).catchError([](std::exception_ptr) {})
                                         : Future<void>::value();
      return stored.then([this, alive, options] {
        if (*alive && mounted() && options.close) options.close();
      });
    };
    // An unchanged length counts as accepted without a request. With medium kept and the box
    // ticked, finish(true) goes straight to onSetDefault(medium) and then to close.
    Future<std::optional<bool>> accepted =
        changed && o.apply ? o.apply(chosen) : Future<std::optional<bool>>::value(std::optional<bool>(true));
    // An empty answer is treated like false, so only an explicit true goes on to store and close.
    // whenComplete runs after success and failure alike, which is what brings the button back
    // after a failed request.
    accepted.then([finish](const std::optional<bool>& ok) { return finish(ok.value_or(false)); })
        .whenComplete([this, alive] {
          if (*alive && mounted()) setState([&] { applying_ = false; });
        })
        .ignore();
  }

  SummaryLength selected_ = SummaryLength::medium;
  bool setAsDefault_ = false;
  bool applying_ = false;
  // Shared rather than a plain bool so that pending callbacks can still read it after the state is
  // destroyed.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<StateBase> SummaryLengthSlider::createState() const { return std::make_unique<SummaryLengthSliderState>(); }
std::unique_ptr<StateBase> CustomizeSummaryBottomSheet::createState() const {
  return std::make_unique<CustomizeSummarySheetState>();
}

}  // namespace tess::app
