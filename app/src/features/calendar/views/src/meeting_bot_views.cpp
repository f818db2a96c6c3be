// The meeting bots on screen: the section of bot cards at the top of the home list, one card per
// bot following it through its statuses, the stop confirmation, the compact status line of the
// event sheet, and the sheet of the bots in a meeting right now.
#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "calendar_view_support.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/features/calendar/active_meeting_bots.hpp"
#include "tess/app/features/calendar/views/calendar_sheets.hpp"
#include "tess/app/features/calendar/views/calendar_tab_view.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/components/sheet_header.hpp"
#include "tess/app/ui_kit/extensions/build_context_extensions.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/app/ui_kit/utils/app_haptics.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/toolkit/animation.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/node.hpp"

namespace tess::app {

using namespace tess::ui;

namespace {
// Draws its child over the boxes that follow it on the page (a menu hanging out of its button over
// the rest of the card and the cards below), whatever layers those boxes open for themselves.
class RaisedLayer : public DecoratorWidget {
 public:
  explicit RaisedLayer(WidgetPtr child) : DecoratorWidget(std::move(child)) {}
  // Only adds a property to the node's description and leaves the child as it is. The string is
  // read by whatever renders the description, so it must not be renamed here alone.
  void decorate(NodeDescription& out) const override { out.props["layer"] = "raised"; }
};
}  // namespace
using namespace calendar_views;

namespace {

// The waiting room is not included, so that status by itself starts no ticker in a home card and
// causes no rebuild each second in a session card.
bool isJoiningStatus(MeetingBotStatus s) {
  return s == MeetingBotStatus::dispatching || s == MeetingBotStatus::booting || s == MeetingBotStatus::joining;
}

// Decides which menu a home card gets: dismiss, and perhaps retry, for these statuses, stop for
// the others. Stopping and processing are included, so a bot that is already winding down offers
// no second stop.
bool isEndedStatus(MeetingBotStatus s) {
  return s == MeetingBotStatus::failed || s == MeetingBotStatus::finished || s == MeetingBotStatus::processing ||
         s == MeetingBotStatus::stopping;
}

// The names go out as the status value of an analytics event, so renaming one changes the reported
// data and not just this code.
std::string statusMemberName(MeetingBotStatus s) {
  switch (s) {
    case MeetingBotStatus::dispatching: return "dispatching";
    case MeetingBotStatus::booting: return "booting";
    case MeetingBotStatus::joining: return "joining";
    case MeetingBotStatus::inWaitingRoom: return "inWaitingRoom";
    case MeetingBotStatus::recording: return "recording";
    case MeetingBotStatus::stopping: return "stopping";
    case MeetingBotStatus::processing: return "processing";
    case MeetingBotStatus::finished: return "finished";
    case MeetingBotStatus::failed: return "failed";
  }
  // Reached only by a value outside the listed members, such as one made by a cast; the switch
  // itself handles the named statuses.
  return "failed";
}

// The look of the status box in an active card. The accent colours the icon, the status title, the
// pulsing dot and the elapsed time; the secondary colour is for the description below them.
struct StatusTheme {
  Color background, border, accent, secondary;
  std::string icon;
};

// Picks one of three base themes and, for the warning and success ones, copies it to set the icon
// of the status. The tone thus stays the same across a phase: dispatching, booting, joining and
// the waiting room share the warning colours, while recording, stopping and processing share the
// success colours.
StatusTheme statusTheme(const AppThemeColorScheme& c, MeetingBotStatus s) {
  const StatusTheme warning{c.warningBackground, c.warningBorder, c.warningText, c.textSecondary, ""};
  const StatusTheme success{c.successBackground, c.successBorder, c.successText, c.textSecondary, ""};
  const StatusTheme failed{c.errorBackground, c.errorText, c.errorText, c.textSecondary, phosphor("warning-circle")};
  switch (s) {
    case MeetingBotStatus::dispatching:
    case MeetingBotStatus::booting:
    case MeetingBotStatus::joining: {
      auto t = warning;
      t.icon = phosphor("robot");
      return t;
    }
    case MeetingBotStatus::inWaitingRoom: {
      auto t = warning;
      t.icon = phosphor("clock");
      return t;
    }
    case MeetingBotStatus::recording: {
      auto t = success;
      t.icon = phosphor("microphone", true);
      return t;
    }
    case MeetingBotStatus::stopping:
    case MeetingBotStatus::processing: {
      auto t = success;
      t.icon = phosphor("arrows-clockwise");
      return t;
    }
    case MeetingBotStatus::finished:
    case MeetingBotStatus::failed: return failed;
  }
  return failed;
}

// An absent link is looked up as an empty one, and a link whose service has no icon of its own
// gets the video camera.
std::string meetingBadgeIcon(const std::optional<std::string>& url) {
  if (auto icon = meetingServiceIconAsset(meetingProviderFromUrl(url.value_or("")))) return *icon;
  return phosphor("video-camera");
}

// A dot whose opacity pulses between 0.3 and 1 once a second.
class PulsingDot : public StatefulWidget {
 public:
  explicit PulsingDot(Color color, Key key = {}) : StatefulWidget(std::move(key)), color(color) {}
  std::unique_ptr<StateBase> createState() const override;
  Color color;
};

// The timer only flips a flag; the fade is done by AnimatedOpacity moving towards the new target.
// Both take one second, so a fade ends about when the next begins and the dot keeps moving. One
// tick dims it and the next brightens it, which makes two seconds for a full cycle. Changing one
// duration alone would add a pause or cut the fades short.
class PulsingDotState : public State<PulsingDot> {
 public:
  void initState() override {
    timer_ = Timer::periodic(std::chrono::seconds(1), [this](Timer&) {
      // A tick that is already due can still arrive around the unmount, and setState needs a
      // mounted state.
      if (mounted()) setState([this] { bright_ = !bright_; });
    });
  }
  // The timer's callback holds a plain pointer to this state, so the timer has to end with it.
  void dispose() override { timer_.cancel(); }
  WidgetPtr build(BuildContext&) override {
    return AnimatedOpacity(bright_ ? 1.0 : 0.3, ImplicitArgs{.duration = std::chrono::seconds(1), .curve = Curves::easeInOut},
                           Container({.decoration = BoxDecoration{.color = widget().color, .borderRadius = BorderRadius::circular(4)}, .width = 8, .height = 8}));
  }

 private:
  Timer timer_;
  bool bright_ = true;
};

std::unique_ptr<StateBase> PulsingDot::createState() const { return std::make_unique<PulsingDotState>(); }

WidgetPtr titleText(const std::string& text, const AppThemeColorScheme& c, Key key = {}) {
  return Text(text, {.key = std::move(key),
                     .style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = c.textPrimary},
                     .maxLines = 1,
                     .overflow = TextOverflow::ellipsis});
}

// Half the size as corner radius gives a circle: at the default 36 the radius is 18 and the icon
// is 18 wide.
WidgetPtr iconBadge(const std::string& icon, Color background, Color tint, double size = 36) {
  return Container({.alignment = Alignment::center(),
                    .decoration = BoxDecoration{.color = background, .borderRadius = BorderRadius::circular(size / 2)},
                    .width = size,
                    .height = size,
                    .child = SvgPicture::asset(icon, {.width = size * 0.5, .height = size * 0.5, .color = tint})});
}

// ---------------------------------------------------------------------------------------------
// The stop confirmation.

WidgetPtr stopRecordingSheet(BuildContext& context) {
  const auto& l = texts(context);
  const auto& c = color(context);
  // Each way out of the sheet's own controls pops with a bool, and only the stop button sends
  // true. StopRecordingBottomSheet::show reads that value back, so the type put into the std::any
  // here and the one asked for there must stay the same.
  auto close = [&context](bool stop) { Navigator::of(context).pop(std::any(stop)); };
  return Container(
      {.key = ValueKey("stop-recording-sheet"),
       .padding = EdgeInsets::fromLTRB(20, 8, 20, 24),
       .decoration = BoxDecoration{.color = c.backgroundElevated, .borderRadius = BorderRadius::vertical(24, 0)},
       .child = Column({.mainAxisSize = MainAxisSize::min,
                        .crossAxisAlignment = CrossAxisAlignment::stretch,
                        .spacing = 14,
                        .children = {SheetHeader({.title = l.meeting_bot_stop_recording_title(),
                                                  .subtitle = l.meeting_bot_stop_recording_description(),
                                                  .onClose = [close] { close(false); },
                                                  .showDragHandle = true}),
                                     ReusableElevatedButton({.key = ValueKey("stop-sheet-keep"),
                                                             .onPressed = [close] { close(false); },
                                                             .label = l.meeting_bot_keep_recording(),
                                                             .isExpanded = true}),
                                     GestureDetector({.key = ValueKey("stop-sheet-stop"),
                                                      .onTap = [close] { close(true); },
                                                      .child = Container({.alignment = Alignment::center(),
                                                                          .padding = EdgeInsets::symmetric(0, 14),
                                                                          .decoration = BoxDecoration{.color = c.backgroundPrimary,
                                                                                                      .border = Border::all(1, c.errorText),
                                                                                                      .borderRadius = BorderRadius::circular(28)},
                                                                          .child = Text(l.meeting_bot_stop(),
                                                                                        {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600,
                                                                                                            .color = c.errorText}})})})}})});
}

// Asks the user to confirm stopping the bot, then stops it. `busy` hears true when the stop starts
// and false when it has ended, while `alive` holds.
void confirmAndStopBot(ProviderContainer* c, const MeetingBotState& bot, std::shared_ptr<bool> alive,
                       std::function<void(bool)> busy) {
  // Logged before the sheet opens, so a press is counted whatever the user answers, with the
  // status the bot had at the tap.
  logCalendarEvent(*c, "meeting_bot_stop_button_pressed", {{"bot_id", bot.id}, {"status", statusMemberName(bot.status)}});
  // The callback takes a copy of the id, because the bot passed in belongs to a widget that may be
  // rebuilt with newer data or be gone by the time the user answers.
  StopRecordingBottomSheet::show(*c)
      .then([alive, c, id = bot.id, busy](bool confirmed) {
        // The owning card sets this flag to false when it is disposed. It is tested first because
        // `busy` points back into that card; an answer that arrives after the card has gone is
        // dropped.
        if (!*alive) return;
        if (!confirmed) {
          logCalendarEvent(*c, "meeting_bot_stop_cancelled", {{"bot_id", id}});
          return;
        }
        logCalendarEvent(*c, "meeting_bot_stop_confirmed", {{"bot_id", id}});
        // Raised before the request starts, so the card already blocks further actions while the
        // request runs.
        busy(true);
        c->read(activeMeetingBotsNotifierProvider)
            ->stopBot(id)
            .then([alive, busy](bool) {
              // Tested a second time, since the card can also be disposed between the confirmation
              // and the end of the request.
              if (*alive) busy(false);
            })
            .ignore();
      })
      .catchError([](std::exception_ptr) {})
      .ignore();
}

// ---------------------------------------------------------------------------------------------
// The bot card of the home list.

class MeetingBotCardWidget : public StatefulWidget {
 public:
  MeetingBotCardWidget(MeetingBotState bot, Key key) : StatefulWidget(std::move(key)), bot(std::move(bot)) {}
  std::unique_ptr<StateBase> createState() const override;
  MeetingBotState bot;
};

// Draws one of three cards from the bot's data and adds what that data does not hold: the elapsed
// time, whether a request is running and whether the menu is open. New bot data arrives through
// the widget. The list keys each card by the bot's id, so this state, with its ticker and open
// menu, survives such a rebuild instead of starting afresh.
class MeetingBotCardState : public ConsumerState<MeetingBotCardWidget> {
 public:
  void initState() override { syncTicker(); }
  void didUpdate(const MeetingBotCardWidget& old) override {
    // A restart shifts the moment at which the ticker fires, so it is done only when the start
    // time or the status has changed and not on each rebuild of the list.
    if (old.bot.recordingStartedAt != widget().bot.recordingStartedAt || old.bot.status != widget().bot.status) syncTicker();
  }
  // Pending callbacks share the flag, so clearing it makes them return before they touch this
  // object. The ticker is cancelled for the same reason, as its callback also points here, and the
  // base class is disposed last.
  void dispose() override {
    *alive_ = false;
    ticker_.cancel();
    ConsumerState::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    // Read ahead of the branches, so whichever card is drawn, the build has asked for the flag.
    const bool retryEnabled = watchFlag(ref(), AppFlags::isMeetingBotRetryEnabled);
    const auto& bot = widget().bot;
    // The timeout card needs both conditions: a finished status alone does not lead to it.
    if (bot.status == MeetingBotStatus::finished && bot.hitRecordingTimeout()) return timeoutCard(context, retryEnabled);
    if (bot.status == MeetingBotStatus::failed) return errorCard(context, retryEnabled);
    return activeCard(context, retryEnabled);
  }

 private:
  // Brings the elapsed time and the ticker in line with the widget's current bot, on mount and
  // after a relevant change. Cancelling first keeps it at one timer per card; otherwise each
  // change of status would leave another one running.
  void syncTicker() {
    ticker_.cancel();
    const auto& bot = widget().bot;
    // Worked out at once, so the card is right before the first tick a second later. For a
    // recording that began 90 seconds ago this gives 90,000,000.
    elapsed_ = bot.recordingStartedAt ? DateTime::now().microsecondsSinceEpoch - bot.recordingStartedAt->microsecondsSinceEpoch : 0;
    // A joining bot shows no running time but ticks as well, because its status texts depend on
    // how long ago it was created. Without a creation time there is nothing to measure from, so no
    // ticker is needed.
    const bool joiningTicker = bot.createdAt && isJoiningStatus(bot.status);
    if (!bot.recordingStartedAt && !joiningTicker) return;
    ticker_ = Timer::periodic(std::chrono::seconds(1), [this](Timer&) {
      if (!mounted()) return;
      // Measures again from the start time instead of adding a second, so late or missed ticks do
      // not add up to a drift. For a joining bot nothing is assigned and the call serves only to
      // rebuild the texts. The bot is read from the widget at each tick, so newer data is picked
      // up.
      setState([this] {
        const auto& b = widget().bot;
        if (b.recordingStartedAt) elapsed_ = DateTime::now().microsecondsSinceEpoch - b.recordingStartedAt->microsecondsSinceEpoch;
      });
    });
  }

  // The three-dots button; while open, its menu hangs from the button's lower right corner over
  // the card, whose layout it leaves as it is.
  WidgetPtr menu(BuildContext& context, bool retryEnabled) {
    const auto& c = color(context);
    // The spinner takes the button's place while a stop or retry runs, so no other action can be
    // chosen from the menu. The action methods test the same flag themselves.
    if (busy_) return SmallSpinner(20);
    WidgetPtr button = GestureDetector({.key = ValueKey("bot-menu-" + widget().bot.id),
                            .onTap = [this] {
                              AppHaptics::tap();
                              setState([this] { menuOpen_ = !menuOpen_; });
                            },
                            .child = Container({.padding = EdgeInsets::all(4),
                                                .child = SvgPicture::asset(phosphor("dots-three"), {.width = 22, .height = 22, .color = c.textSecondary})})});
    if (!menuOpen_) return button;
    // Clipping is off because the menu lies outside the button: the button is 30 high (a 22 icon
    // with 4 of padding above and below) and the menu starts at 34, so a clipped stack would cut
    // it away.
    return Stack({.clip = false,
                  .children = {button, RaisedLayer(Positioned({.top = 34, .right = 0, .width = 200, .child = menuItems(context, retryEnabled)}))}});
  }

  WidgetPtr menuItems(BuildContext& context, bool retryEnabled) {
    const auto& l = texts(context);
    const auto& c = color(context);
    const auto& bot = widget().bot;
    // The helper may capture by reference because it is called only while this method runs. The
    // tap handler it creates lives longer and therefore holds its own copy of the action.
    auto item = [&](const std::string& key, const std::string& icon, const std::string& label, Color tint, std::function<void()> onTap) {
      return GestureDetector({.key = ValueKey(key),
                              .onTap = [this, onTap] {
                                // Closed before the action starts, so the menu is not left open
                                // under the dialog or sheet that follows, nor back on screen when
                                // the spinner gives way to the button.
                                setState([this] { menuOpen_ = false; });
                                onTap();
                              },
                              .child = Container({.padding = EdgeInsets::symmetric(12, 10),
                                                  .child = Row({.spacing = 10,
                                                                .children = {SvgPicture::asset(icon, {.width = 18, .height = 18, .color = tint}),
                                                                             Text(label, {.style = TextStyle{.fontSize = 15, .color = tint}})}})})});
    };
    WidgetList items;
    if (isEndedStatus(bot.status)) {
      // True for an absent link, an empty one and one made only of spaces, tabs or line ends: in
      // these cases a retry would have no meeting to go to.
      const bool blank = bot.meetingUrl.value_or("").find_first_not_of(" \t\r\n") == std::string::npos;
      // Retry needs three things together: the feature flag, a failure because the bot was not
      // admitted, and a usable link. Dismiss has no such conditions and is offered to any bot in
      // an ended status.
      if (retryEnabled && bot.isNotAdmittedError() && !blank)
        items.push_back(item("bot-retry-" + bot.id, phosphor("arrow-clockwise"), l.meeting_bot_retry(), c.textPrimary, [this] { retry(); }));
      items.push_back(item("bot-dismiss-" + bot.id, phosphor("x"), l.meeting_bot_dismiss(), c.textPrimary, [this] { dismiss(); }));
    } else {
      items.push_back(item("bot-stop-" + bot.id, phosphor("stop", true), l.meeting_bot_stop(), c.errorText, [this] { stop(); }));
    }
    return Container({.key = ValueKey("bot-menu-items-" + bot.id),
                      .decoration = BoxDecoration{.color = c.backgroundPrimary, .border = Border::all(1, c.borderSubtle),
                                                  .borderRadius = BorderRadius::circular(12),
                                                  .boxShadow = {BoxShadow{.color = c.shadowSubtle, .dy = 4, .blur = 12}}},
                      .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = std::move(items)})});
  }

  // Expanded gives the title the width left over by the badge and the menu, and titleText cuts it
  // to one line, so a long title cannot push the menu off the card.
  WidgetPtr header(BuildContext& context, WidgetPtr badge, const std::string& title, bool withMenu, bool retryEnabled) {
    const auto& c = color(context);
    WidgetList row{badge, Expanded(titleText(title, c))};
    if (withMenu) row.push_back(menu(context, retryEnabled));
    return Row({.spacing = 10, .children = std::move(row)});
  }

  // The shell shared by the three kinds of card. Its key carries the bot's id but not the status,
  // so the card stays the same element when, say, an active bot fails.
  WidgetPtr frame(WidgetList children, Color border, Color background) {
    return Container({.key = ValueKey("bot-card-" + widget().bot.id),
                      .padding = EdgeInsets::all(14),
                      .decoration = BoxDecoration{.color = background, .border = Border::all(1, border), .borderRadius = BorderRadius::circular(16)},
                      .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 10, .children = std::move(children)})});
  }

  WidgetPtr activeCard(BuildContext& context, bool retryEnabled) {
    const auto& l = texts(context);
    const auto& c = color(context);
    const auto& bot = widget().bot;
    // There is no menu during dispatching and booting, so stopping a bot is offered from joining
    // onwards.
    const bool withMenu = bot.status != MeetingBotStatus::dispatching && bot.status != MeetingBotStatus::booting;
    // The title is dereferenced on the word of hasMeaningfulTitle, which therefore has to be false
    // when there is no title. The error card relies on the same rule.
    const std::string title = bot.hasMeaningfulTitle() ? *bot.meetingTitle : l.meeting_bot_recording_live_meeting();
    const auto theme = statusTheme(c, bot.status);
    WidgetList statusRow{Flexible(Text(meetingBotStatusTitle(bot.status, bot.createdAt, l),
                                       {.key = ValueKey("bot-status-" + bot.id),
                                        .style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = theme.accent}})),
                         PulsingDot(theme.accent)};
    // The time appears only while recording and only with a known start. A start slightly ahead of
    // the device's clock would give a negative value, so minus 3 seconds is shown as zero. Tabular
    // figures give the digits equal widths, which keeps the text from shifting at each tick.
    if (bot.status == MeetingBotStatus::recording && bot.recordingStartedAt)
      statusRow.push_back(Text(formatDuration(Duration(std::chrono::microseconds(std::max<std::int64_t>(0, elapsed_)))),
                               {.key = ValueKey("bot-elapsed-" + bot.id),
                                .style = TextStyle{.fontSize = 14,
                                                   .fontWeight = FontWeight::w600,
                                                   .color = theme.accent,
                                                   .tabularFigures = true}}));
    WidgetPtr box = Container(
        {.padding = EdgeInsets::all(12),
         .decoration = BoxDecoration{.color = theme.background, .border = Border::all(1, theme.border), .borderRadius = BorderRadius::circular(12)},
         .child = Row({.crossAxisAlignment = CrossAxisAlignment::start,
                       .spacing = 10,
                       .children = {SvgPicture::asset(theme.icon, {.width = 20, .height = 20, .color = theme.accent}),
                                    Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                     .spacing = 4,
                                                     .children = {Row({.spacing = 8, .children = std::move(statusRow)}),
                                                                  Text(meetingBotStatusDescription(bot.status, bot.createdAt, l),
                                                                       {.style = TextStyle{.fontSize = 13, .color = theme.secondary}})}}))}})});
    return frame({header(context, iconBadge(meetingBadgeIcon(bot.meetingUrl), c.brandBackground, c.brandText), title, withMenu, retryEnabled),
                  box},
                 c.borderDefault, c.backgroundElevated);
  }

  // The message and the menu go by the same test: a bot that was not admitted gets its own text
  // here and is also the one kind of failure for which menuItems can offer a retry.
  WidgetPtr errorCard(BuildContext& context, bool retryEnabled) {
    const auto& l = texts(context);
    const auto& c = color(context);
    const auto& bot = widget().bot;
    const std::string title = bot.hasMeaningfulTitle() ? *bot.meetingTitle : l.meeting_bot_live_meeting_note();
    return frame({header(context, iconBadge(phosphor("video-camera"), c.errorBackground, c.errorText), title, true, retryEnabled),
                  Text(bot.isNotAdmittedError() ? l.meeting_bot_error_not_admitted() : l.meeting_bot_error_description(),
                       {.key = ValueKey("bot-error-" + bot.id), .style = TextStyle{.fontSize = 14, .color = c.errorText}})},
                 c.errorBorder, c.backgroundElevated);
  }

  WidgetPtr timeoutCard(BuildContext& context, bool retryEnabled) {
    const auto& l = texts(context);
    const auto& c = color(context);
    const auto& bot = widget().bot;
    const auto t = bot.recordingTimeout;
    // The text with hours is used only for whole hours. A timeout of 7200 seconds gives 2; 5400
    // gets the general text, as the division would report it as 1 hour. The lower bound rules out
    // 0, which also divides evenly by 3600. An absent timeout gets the general text too.
    const std::string description = t && *t >= 3600 && *t % 3600 == 0
                                        ? l.meeting_bot_recording_timeout_description_with_hours(static_cast<int>(*t / 3600))
                                        : l.meeting_bot_recording_timeout_description();
    return frame({header(context, iconBadge(phosphor("timer"), c.warningBackground, c.warningText), l.meeting_bot_recording_timeout_title(), true,
                         retryEnabled),
                  Text(description, {.key = ValueKey("bot-timeout-" + bot.id), .style = TextStyle{.fontSize = 14, .color = c.warningText}})},
                 c.warningBorder, c.warningBackground);
  }

  // Goes through the context and so needs a mounted state. Methods that start asynchronous work
  // take the pointer beforehand and do not call this from their callbacks.
  ProviderContainer& container() { return ProviderScope::containerOf(context()); }

  void stop() {
    if (busy_) return;
    // The callback can call setState without asking whether the state is mounted, because
    // confirmAndStopBot runs it only while `alive_` holds true.
    confirmAndStopBot(&container(), widget().bot, alive_, [this](bool busy) { setState([this, busy] { busy_ = busy; }); });
  }

  void retry() {
    if (busy_) return;
    // Set ahead of the request, so the menu has turned into a spinner before an answer can arrive
    // and a second retry cannot start alongside the first.
    setState([this] { busy_ = true; });
    auto* c = &container();
    auto alive = alive_;
    auto l = appTexts(*c);
    c->read(activeMeetingBotsNotifierProvider)
        ->retryBot(widget().bot)
        .then([this, alive, c, l](DispatchBotResult result) {
          // For a card that has been disposed meanwhile the result is dropped altogether: no state
          // change and no banner.
          if (!*alive) return;
          setState([this] { busy_ = false; });
          // Only these two results are put into words, each with its own message. With any other
          // result the card just gets its menu button back.
          if (result == DispatchBotResult::failed) showErrorBanner(*c, l->meeting_bot_retry_failed_message());
          if (result == DispatchBotResult::limitReached) showErrorBanner(*c, l->meetingBotLimit_errorSnackbar());
        })
        .ignore();
  }

  void dismiss() {
    if (busy_) return;
    // Copied because the dialog's answer may come when the widget holding the bot has been
    // replaced or removed.
    const std::string id = widget().bot.id;
    auto* c = &container();
    logCalendarEvent(*c, "meeting_bot_dismiss_button_pressed", {{"bot_id", id}});
    auto nav = c->read(rootNavigationProvider);
    // Without root navigation there is nowhere to ask, so the bot stays in the list; the press
    // itself has already been logged.
    if (!nav) return;
    auto l = appTexts(*c);
    // Unlike the callbacks of stop and retry, the one below uses neither this object nor its
    // `alive_` flag. It needs only the container and the id, so a confirmed dismissal goes through
    // even when the card has been disposed while the dialog was open.
    nav->showGenericDialog(GenericDialogRequest{.actionText = l->meeting_bot_dismiss(),
                                                .title = l->meeting_bot_dismiss_confirm_title(),
                                                .content = l->meeting_bot_dismiss_confirm_message(),
                                                .isDestructive = true,
                                                .secondaryActionText = l->general_cancel()})
        .then([c, id](std::optional<bool> answer) {
          // A dialog that returns no answer counts as cancelled, and is logged as such.
          if (answer.value_or(false)) {
            logCalendarEvent(*c, "meeting_bot_dismiss_confirmed", {{"bot_id", id}});
            c->read(activeMeetingBotsNotifierProvider)->dismissBot(id).ignore();
          } else {
            logCalendarEvent(*c, "meeting_bot_dismiss_cancelled", {{"bot_id", id}});
          }
        })
        .catchError([](std::exception_ptr) {})
        .ignore();
  }

  // Held through a shared pointer because callbacks can outlive this object: a plain bool member
  // could not be read any more once the state is destroyed.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Timer ticker_;
  std::int64_t elapsed_ = 0;  // microseconds
  // True while a stop or retry request runs. It swaps the menu button for a spinner and makes
  // stop, retry and dismiss return at once.
  bool busy_ = false;
  bool menuOpen_ = false;
};

std::unique_ptr<StateBase> MeetingBotCardWidget::createState() const { return std::make_unique<MeetingBotCardState>(); }

// Rebuilds with the live bot list.
class BotListFollower : public StatefulWidget {
 public:
  BotListFollower(std::function<WidgetPtr(BuildContext&, const std::vector<MeetingBotState>&)> builder, Key key)
      : StatefulWidget(std::move(key)), builder(std::move(builder)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::function<WidgetPtr(BuildContext&, const std::vector<MeetingBotState>&)> builder;
};

// Rebuilds have two sources: the provider, when it hands out a different list object, and the
// listener, when the object in use reports a change to its bots. Following ties that listener to
// one object at a time.
class BotListFollowerState : public ConsumerState<BotListFollower> {
 public:
  WidgetPtr buildWithRef(BuildContext& context) override {
    auto bots = ref().watch(activeMeetingBotsNotifierProvider);
    // Called in each build, but it returns at once while the object is the same, so listeners do
    // not pile up. When this state is destroyed, the member's destructor removes the listener; the
    // mounted test covers the time between unmounting and that moment.
    following_.follow(bots, [this] {
      if (mounted()) setState();
    });
    // Stands in for a missing list object, so builders get an empty list and need no null case. It
    // is static so that the reference passed on does not refer to a temporary.
    static const std::vector<MeetingBotState> none;
    return widget().builder(context, bots ? bots->bots() : none);
  }

 private:
  Following<ActiveMeetingBots> following_;
};

std::unique_ptr<StateBase> BotListFollower::createState() const { return std::make_unique<BotListFollowerState>(); }

// ---------------------------------------------------------------------------------------------
// The sheet of the bots in a meeting right now.

class SessionCard : public StatefulWidget {
 public:
  SessionCard(MeetingBotState bot, Key key) : StatefulWidget(std::move(key)), bot(std::move(bot)) {}
  std::unique_ptr<StateBase> createState() const override;
  MeetingBotState bot;
};

// Unlike the home card, this one keeps its ticker for its whole life and lets each tick decide
// whether a rebuild is needed. That is why it has no didUpdate: a changed status is simply seen at
// the next tick.
class SessionCardState : public State<SessionCard> {
 public:
  void initState() override {
    // Only the joining statuses change their texts by time alone (after 120 s).
    ticker_ = Timer::periodic(std::chrono::seconds(1), [this](Timer&) {
      if (mounted() && isJoiningStatus(widget().bot.status)) setState();
    });
  }
  // As in the home card, the cleared flag turns back a stop that is still being confirmed or
  // carried out, and the cancelled ticker no longer calls into this object.
  void dispose() override {
    *alive_ = false;
    ticker_.cancel();
  }
  WidgetPtr build(BuildContext& context) override {
    const auto& l = texts(context);
    const auto& c = color(context);
    const auto& bot = widget().bot;
    WidgetList lines{Row({.spacing = 8,
                          .children = {PulsingDot(c.warningText),
                                       Flexible(Text(meetingBotStatusTitle(bot.status, bot.createdAt, l),
                                                     {.key = ValueKey("session-status-" + bot.id),
                                                      .style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = c.textPrimary}}))}})};
    if (auto link = sessionCardMeetingUrl(bot.meetingUrl))
      lines.push_back(Text(*link, {.style = TextStyle{.fontSize = 13, .color = c.textSecondary}, .maxLines = 1, .overflow = TextOverflow::ellipsis}));
    // Ending is possible while joining, in the waiting room and while recording, and not while a
    // stop is already running. Dispatching and booting are left out, in line with the home card,
    // which has no menu for them.
    const bool tappable = !stopping_ && (bot.status == MeetingBotStatus::recording || bot.status == MeetingBotStatus::joining ||
                                         bot.status == MeetingBotStatus::inWaitingRoom);
    // The spinner replaces only the label, so the button keeps its frame and its place in the card
    // while the stop runs.
    WidgetPtr label = stopping_ ? SmallSpinner(18)
                                : WidgetPtr(Text(l.meeting_bot_end_session(),
                                                 {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                     .color = tappable ? c.errorText : c.textTertiary}}));
    WidgetPtr button = GestureDetector({.key = ValueKey("session-end-" + bot.id),
                                        .onTap = tappable ? std::function<void()>([this] { endSession(); }) : std::function<void()>(),
                                        .child = Container({.alignment = Alignment::center(),
                                                            .padding = EdgeInsets::symmetric(0, 12),
                                                            .decoration = BoxDecoration{.border = Border::all(1, tappable ? c.errorText : c.borderDefault),
                                                                                        .borderRadius = BorderRadius::circular(24)},
                                                            .child = label})});
    return Container({.key = ValueKey("session-card-" + bot.id),
                      .padding = EdgeInsets::all(14),
                      .decoration = BoxDecoration{.color = c.backgroundSecondary, .borderRadius = BorderRadius::circular(16)},
                      .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                       .spacing = 12,
                                       .children = {Row({.spacing = 12,
                                                         .children = {iconBadge(phosphor("video-camera"), c.brandBackground, c.brandText),
                                                                      Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                                                       .spacing = 4,
                                                                                       .children = std::move(lines)}))}}),
                                                    button}})});
  }

 private:
  void endSession() {
    // The confirmation opens on the root navigator, on top of the sheet that holds this card, so
    // the card usually stays mounted underneath and can show its spinner afterwards.
    confirmAndStopBot(&ProviderScope::containerOf(context()), widget().bot, alive_, [this](bool stopping) {
      if (mounted()) setState([this, stopping] { stopping_ = stopping; });
    });
  }

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Timer ticker_;
  bool stopping_ = false;
};

std::unique_ptr<StateBase> SessionCard::createState() const { return std::make_unique<SessionCardState>(); }

WidgetPtr activeSessionsSheet(BuildContext& sheetContext) {
  // Keeps the sheet's own context for closing. The builder below receives the follower's context,
  // which serves for texts and colours.
  BuildContext* sheet = &sheetContext;
  // Shared by the follower's rebuilds of this sheet. If the list changes again after it has run
  // empty, the flag prevents a second scheduled pop, which could take away the route underneath.
  auto closing = std::make_shared<bool>(false);
  return BotListFollower(
      [sheet, closing](BuildContext& context, const std::vector<MeetingBotState>& all) -> WidgetPtr {
        const auto& l = texts(context);
        const auto& c = color(context);
        std::vector<MeetingBotState> live;
        for (const auto& b : all)
          if (isActiveSession(b.status)) live.push_back(b);
        auto close = [sheet] {
          auto& nav = Navigator::of(*sheet);
          // With only the bottom route left, a late close does nothing instead of emptying the
          // navigator.
          if (nav.canPop()) nav.pop();
        };
        if (live.empty() && !*closing) {
          *closing = true;
          // This point is reached during a build, when the tree must not be changed. The microtask
          // moves the pop to just after it; until then the sheet is drawn with a count of zero and
          // no cards.
          EventLoop::current().scheduleMicrotask(close);
        }
        WidgetList children{SheetHeader({.title = l.meeting_bot_active_sessions_count(static_cast<int>(live.size())),
                                         .onBack = close,
                                         .onClose = close,
                                         .showDragHandle = true})};
        // The key ties a card's stopping flag and ticker to its bot, so they stay with the right
        // one when a card above it drops out.
        for (const auto& b : live) children.push_back(SessionCard(b, ValueKey("session-" + b.id)));
        return Container({.key = ValueKey("active-sessions-sheet"),
                          .padding = EdgeInsets::fromLTRB(20, 8, 20, 24),
                          .decoration = BoxDecoration{.color = c.backgroundElevated, .borderRadius = BorderRadius::vertical(24, 0)},
                          .child = Column({.mainAxisSize = MainAxisSize::min,
                                           .crossAxisAlignment = CrossAxisAlignment::stretch,
                                           .spacing = 12,
                                           .children = std::move(children)})});
      },
      ValueKey("active-sessions"));
}

}  // namespace

// Shortens a link for display by cutting the scheme, the query and the fragment: scheme, host,
// path and query come out as host and path. The result is meant for reading and can no longer be
// opened as a link.
std::optional<std::string> sessionCardMeetingUrl(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  const std::string& u = *url;
  const auto scheme = u.find("://");
  // Text without a scheme, or with nothing in front of the separator, is returned untouched,
  // including any query it has.
  if (scheme == std::string::npos || scheme == 0) return u;
  // Skips the three characters of the separator.
  std::string rest = u.substr(scheme + 3);
  // Cuts at whichever of the two marks comes first. If neither occurs, the search gives npos and
  // substr keeps the whole text.
  rest = rest.substr(0, rest.find_first_of("?#"));
  // A scheme followed directly by a query or by nothing leaves no text, so the full link is shown
  // instead of an empty line.
  if (rest.empty()) return u;
  return rest;
}

WidgetPtr MeetingBotCard(MeetingBotState bot, Key key) { return MeetingBotCardWidget(std::move(bot), std::move(key)); }

WidgetPtr OngoingMeetingsSection(Key key) {
  return BotListFollower(
      [](BuildContext& context, const std::vector<MeetingBotState>& bots) -> WidgetPtr {
        // Takes up no room without bots, so no heading stands alone. The follower around it stays
        // mounted and brings the section back when a bot appears.
        if (bots.empty()) return SizedBox::shrink();
        const auto& c = color(context);
        WidgetList children{Text(texts(context).ongoing_meetings_title(),
                                 {.style = TextStyle{.fontSize = 13, .fontWeight = FontWeight::w600, .color = c.textSecondary}})};
        // Bots of any status get a card here, ended ones included, for as long as the list holds
        // them; the sessions sheet filters by isActiveSession instead.
        for (const auto& b : bots) children.push_back(MeetingBotCard(b, ValueKey("meeting-bot-" + b.id)));
        return Column({.key = ValueKey("ongoing-meetings"), .crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 12, .children = std::move(children)});
      },
      std::move(key));
}

// Shows the bot as it was handed in. It follows no list and has no ticker, so the caller has to
// rebuild it with fresh data for its texts to change.
WidgetPtr BotActiveStatusCard(MeetingBotState bot, Key key) {
  return Builder([bot](BuildContext& context) -> WidgetPtr {
    const auto& l = texts(context);
    const auto& c = color(context);
    return Container({.key = ValueKey("bot-active-status"),
                      .padding = EdgeInsets::all(14),
                      .decoration = BoxDecoration{.color = c.backgroundSecondary, .borderRadius = BorderRadius::circular(16)},
                      .child = Row({.crossAxisAlignment = CrossAxisAlignment::start,
                                    .spacing = 12,
                                    .children = {SmallSpinner(18),
                                                 Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                                  .spacing = 4,
                                                                  .children = {Text(meetingBotStatusTitle(bot.status, bot.createdAt, l),
                                                                                    {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                                                        .color = c.textPrimary}}),
                                                                               Text(meetingBotStatusDescription(bot.status, bot.createdAt, l),
                                                                                    {.style = TextStyle{.fontSize = 13, .color = c.textSecondary}})}}))}})});
  }, std::move(key));
}

Future<bool> StopRecordingBottomSheet::show(ProviderContainer& container) {
  return showRootSheet(container, [](BuildContext& context) { return stopRecordingSheet(context); }, false)
      .then([](const std::any& result) {
        // The pointer form of any_cast gives null instead of throwing when the result is empty or
        // of another type. A sheet closed without a choice, or one that could not be shown for
        // lack of a root navigator, therefore reads as not confirmed.
        const bool* stop = std::any_cast<bool>(&result);
        return stop && *stop;
      });
}

Future<void> ActiveSessionsBottomSheet::show(ProviderContainer& container) {
  // Completes when the sheet is closed, by the user or by itself once no active bot is left, and
  // at once when there is no root navigator. The sheet has no result to report, so the value is
  // dropped.
  return showRootSheet(container, [](BuildContext& context) { return activeSessionsSheet(context); }, false).then([](const std::any&) {});
}

}  // namespace tess::app
