// The sheet of one calendar meeting: its details loaded from the back end, when it starts, its
// service, organizer and description, the meeting brief, preparation tips, and the actions for
// it: record it on the phone now, send a bot when it is about to start, or choose auto-join.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "calendar_view_support.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/platform/app_actions.hpp"
#include "tess/app/core/platform/permission_coordinator.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/records/record_errors.hpp"
#include "tess/app/core/services/action_tracker.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/calendar/active_meeting_bots.hpp"
#include "tess/app/features/calendar/auto_join.hpp"
#include "tess/app/features/calendar/calendar_controller.hpp"
#include "tess/app/features/calendar/calendar_records.hpp"
#include "tess/app/features/calendar/meeting_brief.hpp"
#include "tess/app/features/calendar/views/calendar_sheets.hpp"
#include "tess/app/features/imports/links/meeting_link_sheet.hpp"
#include "tess/app/features/calendar/views/calendar_tab_view.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/recording/recording_actions.hpp"
#include "tess/app/features/recording/recording_controller.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/components/sheet_header.hpp"
#include "tess/app/ui_kit/controls/toggles.hpp"
#include "tess/app/ui_kit/extensions/build_context_extensions.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/app/core/locale/locale_platform.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;

// Opens a meeting as a root sheet and fills it in stages. MeetingSheet asks the back end for the
// event once, shows a preview or a spinner meanwhile, then swaps in an error message or a
// LoadedBody. LoadedBody rebuilds on a timer, derives the link, the ended flag and the
// starting-soon flag from the details, and hands them to Ctas, which chooses the actions. Times
// travel as ISO 8601 text and are compared as microseconds since the epoch. States that start
// asynchronous work share a flag with their callbacks; dispose clears it, and a callback must
// check it before touching the state.
std::string meetingSheetTimeRange(const std::string& startTime, const std::string& endTime, const std::string& localeName) {
  auto start = tryParseIso8601(startTime);
  // Without a readable start there is no range to show, so a readable end alone also gives an
  // empty string.
  if (startTime.empty() || !start) return "";
  std::string text = shortTimeOfDay(start->microsecondsSinceEpoch, localeName);
  // An empty or unreadable end is not an error: the text then holds the start time by itself, with
  // no dash.
  if (auto end = endTime.empty() ? std::nullopt : tryParseIso8601(endTime)) {
    text += " - " + shortTimeOfDay(end->microsecondsSinceEpoch, localeName);
  }
  return text;
}

using namespace calendar_views;

namespace {

// The unit matters to every caller: differences between two instants are in microseconds, so one
// minute is 60'000'000.
std::int64_t nowMicros() { return DateTime::now().microsecondsSinceEpoch; }

// Empty and unparsable text both become nullopt, so callers have one case for "no usable time" and
// need not catch anything or treat zero as special.
std::optional<std::int64_t> instantOf(const std::string& text) {
  if (text.empty()) return std::nullopt;
  auto t = tryParseIso8601(text);
  if (!t) return std::nullopt;
  return t->microsecondsSinceEpoch;
}

// The device's locale, whose short time format the sheet's times follow.
std::string deviceLocaleName(BuildContext& context) {
  return ProviderScope::containerOf(context).read(localePlatformProvider)->currentLocale().toString();
}

// A meeting with no readable end does not count as ended, so its actions stay available. The
// comparison is strict: at the exact end instant the meeting is still running, which agrees with
// the check in upcomingMeetingTimeLabel.
bool hasEnded(const std::string& end) {
  auto e = instantOf(end);
  return e && *e < nowMicros();
}

// There is an upper bound but no lower one. A start 45 seconds ahead passes, 61 seconds ahead does
// not, and a start ten minutes ago gives a negative difference and passes too. Callers that care
// about meetings already over must test hasEnded as well, as Ctas does.
bool startingSoon(const std::string& start) {
  auto s = instantOf(start);
  return s && *s - nowMicros() <= 60'000'000;
}

// The declared conference type wins over the link. A type that matches none of the known words is
// not final: control falls through to the link, and an empty link gives unknown.
MeetingProvider resolveProvider(const std::optional<ConferenceData>& conference, const std::string& link) {
  if (conference && conference->type) {
    std::string type = *conference->type;
    // The cast to unsigned char is required because std::tolower has undefined behaviour for
    // negative values, which a plain char can hold for non-ASCII bytes.
    for (auto& ch : type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (type.find("zoom") != std::string::npos) return MeetingProvider::zoom;
    // This test has to come before the one for "meet": a type such as "Teams Meeting" becomes
    // "teams meeting", which contains both words and must resolve to Teams.
    if (type.find("team") != std::string::npos) return MeetingProvider::teams;
    if (type.find("meet") != std::string::npos) return MeetingProvider::googleMeet;
  }
  if (!link.empty()) return meetingProviderFromUrl(link);
  return MeetingProvider::unknown;
}

// The event's own meeting URL is preferred and the conference URI is the fallback. An empty string
// means "no link", and callers use exactly that to hide the bot actions and the tutorial link.
std::string meetingLinkOf(const CalendarEventDetails& d) {
  if (d.meetingUrl && !d.meetingUrl->empty()) return *d.meetingUrl;
  if (d.conferenceData && d.conferenceData->uri) return *d.conferenceData->uri;
  return "";
}

// The key is optional; it is moved into the Text, not the Padding, so looking it up finds the text
// widget itself.
WidgetPtr sectionLabel(const AppThemeColorScheme& c, const std::string& text, Key key = {}) {
  // A small title in the primary text colour at 80 %, 12 above and below (the sheet gives the 20 at its sides).
  return Padding(EdgeInsets::symmetric(0, 12),
                 Text(text, {.key = std::move(key), .style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = c.textPrimary.withOpacity(0.8)}}));
}

WidgetPtr meetingCard(BuildContext& context, const std::string& title, const std::string& range, MeetingProvider service) {
  const auto& c = color(context);
  // The lookup may yield no asset for a service. The badge then shows a generic camera tinted in
  // the secondary colour, while a service's own icon is drawn without a tint.
  auto icon = meetingServiceIconAsset(service);
  WidgetPtr badge = Container({.alignment = Alignment::center(),
                               .decoration = BoxDecoration{.color = c.backgroundSecondary, .borderRadius = BorderRadius::circular(18)},
                               .width = 36,
                               .height = 36,
                               .child = icon ? SvgPicture::asset(*icon, {.width = 20, .height = 20})
                                             : SvgPicture::asset("assets/svg_icons/video-camera.svg", {.width = 20, .height = 20, .color = c.textSecondary})});
  return BorderedCard(context, Row({.spacing = 12,
                                    .children = {badge, Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                                         .spacing = 2,
                                                                         .children = {Text(title, {.key = ValueKey("meeting-sheet-title"),
                                                                                                   .style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600,
                                                                                                                      .color = c.textPrimary},
                                                                                                   .maxLines = 1, .overflow = TextOverflow::ellipsis}),
                                                                                      Text(range, {.style = TextStyle{.fontSize = 14, .color = c.textSecondary}})}}))}}),
                      ValueKey("meeting-card"));
}

// ---------------------------------------------------------------------------------------------
// The meeting brief.

class MeetingBriefCardWidget : public StatefulWidget {
 public:
  MeetingBriefCardWidget(std::string eventId, Key key = {}) : StatefulWidget(std::move(key)), eventId(std::move(eventId)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::string eventId;
};

// Watches the brief's document for the signed-in user and draws a card from the latest snapshot.
// Until a brief with a narrative has arrived it builds an empty box, so the parent can add it
// unconditionally.
class MeetingBriefCardState : public ConsumerState<MeetingBriefCardWidget> {
 public:
  // The flag is cleared before the watch is cancelled, so a snapshot that still gets delivered
  // during the cancellation is dropped and does not call setState on a state being torn down.
  void dispose() override {
    *alive_ = false;
    if (watch_) watch_->cancel().ignore();
    ConsumerState::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    // This returns before subscribe is reached, so no document watch is opened until a build has
    // found the flag on. Because the flag is watched, not just read, turning it on can bring the
    // card up later.
    if (!watchFlag(ref(), AppFlags::isMeetingBriefEnabled)) return SizedBox::shrink();
    std::optional<std::string> uid;
    // If reading the auth state throws, uid stays empty and the card behaves as if nobody were
    // signed in. A user with an empty uid is treated the same way, since the document id is built
    // from the uid.
    try {
      const AuthUser& user = ref().watch(authNotifierProvider);
      if (user && !user->uid.empty()) uid = user->uid;
    } catch (const std::exception&) {
    }
    // A change of user while the sheet is open lands here. subscribe drops the previous user's
    // brief before the check below, so it cannot be drawn for the next user.
    if (uid != watchedUid_) subscribe(uid);
    if (!brief_ || !brief_->narrative) return SizedBox::shrink();
    const auto& l = texts(context);
    const auto& c = color(context);
    // A build can run many times for the same brief, so the view event is tied to the brief's id:
    // rebuilds and content updates under the same id log nothing more, while a brief with a
    // different id is logged as a new view.
    if (loggedId_ != brief_->id) {
      loggedId_ = brief_->id;
      logCalendarEvent(ProviderScope::containerOf(context), "mobile_meeting_brief_viewed", {{"event_id", widget().eventId},
                                                       {"source", "upcoming_meeting_sheet"},
                                                       {"has_citations", !brief_->citations.empty()},
                                                       {"citation_count", brief_->citations.size()},
                                                       {"language", brief_->narrative->language}});
    }
    WidgetList rows{Row({.spacing = 6,
                         .children = {SvgPicture::asset(phosphor("sparkle", true), {.width = 16, .height = 16, .color = c.brandText}),
                                      Text(l.meeting_brief_card_title(), {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w700, .color = c.textPrimary}})}}),
                    Text(brief_->narrative->text, {.style = TextStyle{.fontSize = 15, .color = c.textPrimary, .height = 1.5}})};
    if (!brief_->citations.empty()) {
      rows.push_back(sectionLabel(c, l.meeting_brief_sources_label()));
      ProviderContainer* container = &ProviderScope::containerOf(context);
      for (const auto& citation : brief_->citations) {
        if (const auto* note = std::get_if<MeetingBriefNoteCitation>(&citation)) {
          // The tap handler needs its own copy of the id. The citation belongs to brief_, which a
          // later snapshot or a change of user can replace before the tap comes.
          const std::string id = note->noteId;
          rows.push_back(GestureDetector({.key = ValueKey("brief-note-" + id),
                                          .onTap = [container, id] {
                                            logCalendarEvent(*container, "note_detail_arrived", {{"note_id", id}, {"source", "meeting_brief"}});
                                            pushRoute(*container, "note-detail", {{"id", id}});
                                          },
                                          .child = Row({.spacing = 8,
                                                        .children = {SvgPicture::asset(phosphor("note"), {.width = 16, .height = 16, .color = c.brandText}),
                                                                     Expanded(Text(note->title.empty() ? l.note_untitledNote() : note->title,
                                                                                   {.style = TextStyle{.fontSize = 14, .color = c.brandText}, .maxLines = 1,
                                                                                    .overflow = TextOverflow::ellipsis}))}})}));
        } else if (const auto* web = std::get_if<MeetingBriefWebCitation>(&citation)) {
          // Web sources are shown as plain rows with no tap handler, unlike the note rows above.
          // The URL stands in when the title is unset.
          rows.push_back(Row({.spacing = 8,
                              .children = {SvgPicture::asset(phosphor("link"), {.width = 16, .height = 16, .color = c.textSecondary}),
                                           Expanded(Text(web->title.value_or(web->url), {.style = TextStyle{.fontSize = 14, .color = c.textSecondary},
                                                                                        .maxLines = 1, .overflow = TextOverflow::ellipsis}))}}));
        }
      }
    }
    return BorderedCard(context, Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 8, .children = std::move(rows)}),
                        ValueKey("meeting-brief-card"));
  }

 private:
  // Replaces the watch with one for the given user, or with none when uid is empty. It is called
  // from inside a build, so it assigns the fields directly; calling setState here would ask for a
  // rebuild in the middle of one. The build goes on to read the cleared brief_ right after it
  // returns.
  void subscribe(const std::optional<std::string>& uid) {
    watchedUid_ = uid;
    if (watch_) watch_->cancel().ignore();
    watch_.reset();
    brief_.reset();
    if (!uid) return;
    // Opening the store or the watch may throw. The brief is an extra, so the failure is
    // swallowed: brief_ is already empty at this point and the card stays hidden while the rest of
    // the sheet works.
    try {
      auto store = ProviderScope::containerOf(context()).read(notesDocumentStoreProvider);
      auto alive = alive_;
      // The document id combines the user and the event, so two users with the same calendar event
      // watch separate briefs.
      watch_ = store->watchDocument("meeting_briefs/" + meetingBriefDocumentId(*uid, widget().eventId))
                   .listen(
                       [this, alive](cloud::DocumentSnapshot snap) {
                         // Nothing of this state may be touched before this check; the lambda's
                         // own copy of the flag is the one thing it can rely on once the state is
                         // gone.
                         if (!*alive) return;
                         std::optional<MeetingBrief> next;
                         // A missing document leaves next empty, so deleting the brief while the
                         // sheet is open removes the card.
                         if (snap.exists) next = MeetingBrief::fromMap(snap.id, snap.data());
                         // Snapshots that carry no change in the parsed brief stop here and cause
                         // no rebuild.
                         if (next == brief_) return;
                         setState([this, next] { brief_ = next; });
                       },
                       [this, alive](std::exception_ptr) {
                         // A failed stream hides the card instead of leaving a brief on screen
                         // that no longer receives updates.
                         if (*alive) setState([this] { brief_.reset(); });
                       });
    } catch (const std::exception&) {
    }
  }

  // Callbacks copy this pointer, so the flag outlives the state object. That is why they test it
  // before mounted(): mounted() is a call on this, which must not be made after the state has been
  // destroyed. The other states below use the same pattern.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The user the last call of subscribe was made for, compared on each build that gets past the
  // flag check.
  std::optional<std::optional<std::string>> watchedUid_;
  std::optional<StreamSubscription<cloud::DocumentSnapshot>> watch_;
  std::optional<MeetingBrief> brief_;
  // The id of the brief whose view was last logged; it outlives brief_, so losing and regaining
  // the same brief does not log a second view.
  std::optional<std::string> loggedId_;
};

std::unique_ptr<StateBase> MeetingBriefCardWidget::createState() const { return std::make_unique<MeetingBriefCardState>(); }

// ---------------------------------------------------------------------------------------------
// The bot's actions: send a bot now, or choose auto-join for this meeting.

class SendBotButton : public StatefulWidget {
 public:
  SendBotButton(std::string eventId, std::string link, Key key = {})
      : StatefulWidget(std::move(key)), eventId(std::move(eventId)), link(std::move(link)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::string eventId, link;
};

// Sends the bot on tap and holds the button in its loading state until the dispatch has finished,
// whatever its outcome.
class SendBotButtonState : public State<SendBotButton> {
 public:
  void dispose() override { *alive_ = false; }
  WidgetPtr build(BuildContext& context) override {
    const auto& l = texts(context);
    return ReusableElevatedButton({.key = ValueKey("send-bot-button"),
                                   .onPressed = [this] { send(); },
                                   .label = l.upcoming_meeting_cta_send_bot(),
                                   .icon = SvgPicture::asset(phosphor("clipboard"), {.width = 18, .height = 18, .color = Color(0xFFFFFFFF)}),
                                   .isLoading = busy_,
                                   .isExpanded = true});
  }

 private:
  void send() {
    // The busy check makes a second tap during a dispatch do nothing, so one button cannot have
    // two dispatches running at once. It is needed here and does not depend on how the button
    // treats taps while loading.
    if (widget().link.empty() || busy_) return;
    setState([this] { busy_ = true; });
    logCalendarEvent(ProviderScope::containerOf(context()), "meeting_reminder_cta_tapped", {{"cta", "send_bot"}, {"event_id", widget().eventId}});
    ProviderContainer* container = &ProviderScope::containerOf(context());
    BuildContext* ctx = &context();
    auto alive = alive_;
    // The texts are fetched before the dispatch and captured by the callback, so the banners need
    // no build context when the answer comes back.
    auto l = appTexts(*container);
    MeetingBotPreflight preflight;
    // The preflight can ask whether the sheet is still there at any later point, so this reads the
    // shared flag alone and does not capture this.
    preflight.mounted = [alive] { return *alive; };
    preflight.requestConsent = [container] { return requestConsent(*container, "meeting_bot"); };
    preflight.outputLanguage = outputLanguage(*container);
    // The bot is linked to its calendar event, so that the meeting's summary can be shared with
    // its attendees later.
    preflight.calendarEventId = widget().eventId;
    preflight.showNotesTab = [container] {
      // The hook is optional: when the calendar home has not installed it, the request to show the
      // notes tab does nothing.
      if (calendarHomeHooks().showNotesTab) calendarHomeHooks().showNotesTab(*container);
    };
    preflight.logEvent = [container](const std::string& name, const nlohmann::json& params) {
      logCalendarEvent(*container, name, params);
    };
    // preflight is moved in, so everything it needs must be set above this call.
    dispatchMeetingBotWithPreflight(widget().link, *container->read(activeMeetingBotsNotifierProvider), std::move(preflight))
        .then([this, alive, container, ctx, l](MeetingBotDispatchOutcome outcome) {
          // If the sheet was closed in the meantime, no banner appears and nothing is popped.
          // Without this check, ctx would be used after the state it came from has been disposed.
          if (!*alive) return;
          // Success is the one outcome that closes the sheet. The others leave it open so that the
          // user can try again or read on, and a denied consent is the user's own decision and
          // gets no message.
          switch (outcome) {
            case MeetingBotDispatchOutcome::success:
              // canPop guards against popping when there is no route above the first one. The
              // banner goes through the container, not the sheet's context, so it can be shown
              // after the pop.
              if (auto* nav = Navigator::maybeOf(*ctx); nav && nav->canPop()) nav->pop();
              showSuccessBanner(*container, l->google_meet_botSent());
              break;
            case MeetingBotDispatchOutcome::duplicate: showWarningBanner(*container, l->meeting_bot_already_active()); break;
            case MeetingBotDispatchOutcome::limitReached: showErrorBanner(*container, l->meetingBotLimit_errorSnackbar()); break;
            case MeetingBotDispatchOutcome::failed: showErrorBanner(*container, l->note_somethingWentWrong()); break;
            case MeetingBotDispatchOutcome::consentDenied: break;
          }
          // The flag is tested a second time because the pop in the success case may have disposed
          // this state since the check at the top.
          if (*alive && mounted()) setState([this] { busy_ = false; });
        })
        .catchError([this, alive](std::exception_ptr) {
          // An exception also has to clear busy_; otherwise the button would stay in its loading
          // state and send would refuse further taps.
          if (*alive && mounted()) setState([this] { busy_ = false; });
        })
        .ignore();
  }

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool busy_ = false;
};

std::unique_ptr<StateBase> SendBotButton::createState() const { return std::make_unique<SendBotButtonState>(); }

class AutoJoinToggleRow : public StatefulWidget {
 public:
  AutoJoinToggleRow(std::string eventId, std::optional<bool> eventValue, Key key = {})
      : StatefulWidget(std::move(key)), eventId(std::move(eventId)), eventValue(eventValue) {}
  std::unique_ptr<StateBase> createState() const override;
  std::string eventId;
  std::optional<bool> eventValue;
};

// Shows the effective auto-join value of this event, which comes from the event's own choice and
// the user's global setting together, and lets the user override it for this event.
class AutoJoinToggleRowState : public ConsumerState<AutoJoinToggleRow> {
 public:
  // The event's value is taken over once. After that local_ is the source for the display, so a
  // parent rebuild that still carries the value loaded earlier does not undo a toggle made here.
  void initState() override { local_ = widget().eventValue; }
  void dispose() override {
    *alive_ = false;
    ConsumerState::dispose();
  }
  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = texts(context);
    const auto& c = color(context);
    auto global = ref().watch(autoJoinMeetingNotifierProvider);
    // This runs on every build with the current notifier. Its callback is an empty setState:
    // nothing is stored here, the next build reads the new global state by itself.
    following_.follow(global, [this] {
      if (mounted()) setState();
    });
    const auto& state = global->state();
    // local_ may be unset, meaning that the event has no choice of its own, so the displayed value
    // must come from this function and not from local_ directly.
    const bool shown = resolveAutoJoin(local_, state);
    // The state may be empty, in which case the switch is not considered paused.
    const bool paused = state && state->isPausedForMissedMeetings();
    std::function<void(bool)> onChanged;
    // While paused, onChanged stays empty and the switch receives an empty callback, so tapping it
    // cannot reach toggle. Otherwise the new value is the opposite of what is shown, not of
    // local_: with local_ unset and the switch shown as on, a tap asks for off.
    if (!paused) onChanged = [this, shown](bool) { toggle(!shown); };
    return Row({.key = ValueKey("auto-join-event-row"),
                .spacing = 12,
                .children = {Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                              .spacing = 2,
                                              .children = {Text(l.upcoming_meeting_auto_join_title(),
                                                                {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = c.textPrimary}}),
                                                           Text(l.upcoming_meeting_auto_join_subtitle(), {.style = TextStyle{.fontSize = 13, .color = c.textSecondary}})}})),
                             AutoJoinToggle(shown, onChanged ? std::function<void()>([onChanged, shown] { onChanged(!shown); }) : std::function<void()>(),
                                            shown ? l.calendarEvent_autoJoinToggleOnA11y() : l.calendarEvent_autoJoinToggleOffA11y(),
                                            ValueKey("auto-join-event-switch"))}});
  }

 private:
  void toggle(bool value) {
    logCalendarEvent(ProviderScope::containerOf(context()), "meeting_reminder_cta_tapped", {{"cta", value ? "auto_join_on" : "auto_join_off"}, {"event_id", widget().eventId}});
    ProviderContainer* container = &ProviderScope::containerOf(context());
    // Kept as an optional, so that going back can restore "no choice of its own" as well as true
    // or false. If it was unset and the change is undone, the switch goes back to the value
    // resolved from the global setting.
    const auto before = local_;
    auto alive = alive_;
    auto l = appTexts(*container);
    EventAutoJoinToggle services;
    services.requestConsent = [container](std::string key) { return requestConsent(*container, key); };
    services.showError = [container](const std::string& m) { showErrorBanner(*container, m); };
    services.errorMessage = l->calendarEvent_autoJoinToggleError();
    // The state is changed through the two callbacks: the first stores the value it is given, the
    // second returns to the value from before the tap. Both can run after the sheet has closed and
    // therefore check the flag first.
    toggleEventAutoJoin(*container->read(calendarControllerProvider), std::move(services), widget().eventId, value,
                        [this, alive](bool v) {
                          if (*alive && mounted()) setState([this, v] { local_ = v; });
                        },
                        [this, alive, before] {
                          if (*alive && mounted()) setState([this, before] { local_ = before; });
                        })
        .catchError([](std::exception_ptr) {})
        .ignore();
  }

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::optional<bool> local_;
  Following<AutoJoinMeetingNotifier> following_;
};

std::unique_ptr<StateBase> AutoJoinToggleRow::createState() const { return std::make_unique<AutoJoinToggleRowState>(); }

// ---------------------------------------------------------------------------------------------
// The actions of the loaded sheet.

class Ctas : public StatefulWidget {
 public:
  // ended and soon are computed by LoadedBody at build time, not here. They stay current because
  // its periodic rebuild creates a new Ctas with new values.
  Ctas(std::string eventId, std::string link, bool ended, bool soon, std::optional<bool> autoJoin, Key key = {})
      : StatefulWidget(std::move(key)), eventId(std::move(eventId)), link(std::move(link)), ended(ended), soon(soon), autoJoin(autoJoin) {}
  std::unique_ptr<StateBase> createState() const override;
  std::string eventId, link;
  bool ended, soon;
  std::optional<bool> autoJoin;
};

// Builds the record button for every meeting and, for a running or coming meeting with a
// recognised link, at most one bot row below it.
class CtasState : public ConsumerState<Ctas> {
 public:
  // Clearing the flag does not stop a recording that is being started; run continues and merely
  // skips closing the sheet.
  void dispose() override {
    *alive_ = false;
    ConsumerState::dispose();
  }
  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = texts(context);
    const auto& w = widget();
    WidgetPtr record = ReusableElevatedButton({.key = ValueKey("meeting-record-button"),
                                               .onPressed = [this] { startRecording(); },
                                               .label = l.upcoming_meeting_cta_record(),
                                               .icon = SvgPicture::asset(phosphor("microphone", true), {.width = 18, .height = 18, .color = Color(0xFFFFFFFF)}),
                                               .isEnabled = !w.ended,
                                               .isLoading = starting_,
                                               .isExpanded = true});
    WidgetList children{record};
    // A link to a service that is not recognised gets no bot row at all, just as an ended meeting
    // or an empty link does not; the record button is unaffected.
    if (!w.ended && !w.link.empty() && meetingProviderFromUrl(w.link) != MeetingProvider::unknown) {
      auto bots = ref().watch(activeMeetingBotsNotifierProvider);
      following_.follow(bots, [this] {
        if (mounted()) setState();
      });
      // Holds a copy, so the status card does not depend on the notifier's list, which may change
      // later. Failed and finished bots are passed over, so that a new bot can be sent to the same
      // meeting after one of them.
      std::optional<MeetingBotState> serving;
      for (const auto& b : bots->bots()) {
        if (meetingUrlsMatch(b.meetingUrl, w.link) && b.status != MeetingBotStatus::failed && b.status != MeetingBotStatus::finished) {
          serving = b;
          break;
        }
      }
      // The order is a priority. An active bot hides the send button, so the sheet offers no
      // second bot for the same meeting. Without one, a start at most a minute away or already
      // past offers sending now, and any earlier moment offers auto-join.
      if (serving) children.push_back(BotActiveStatusCard(*serving));
      else if (w.soon) children.push_back(SendBotButton(w.eventId, w.link, ValueKey("send-bot")));
      else children.push_back(AutoJoinToggleRow(w.eventId, w.autoJoin, ValueKey("auto-join-row-" + w.eventId)));
    }
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 12, .children = std::move(children)});
  }

 private:
  void startRecording() {
    // Repeats the button's conditions, so a tap that arrives after the meeting ended or while a
    // start is under way does not begin a second one.
    if (widget().ended || starting_) return;
    setState([this] { starting_ = true; });
    logCalendarEvent(ProviderScope::containerOf(context()), "meeting_reminder_cta_tapped", {{"cta", "start_recording"}, {"event_id", widget().eventId}});
    ProviderContainer* container = &ProviderScope::containerOf(context());
    BuildContext* ctx = &context();
    auto alive = alive_;
    // Both the normal and the failed end of run clear starting_, and each checks the flag because
    // a successful start closes the sheet this state belongs to.
    run(container, ctx, alive)
        .then([this, alive] {
          if (*alive && mounted()) setState([this] { starting_ = false; });
        })
        .catchError([this, alive](std::exception_ptr) {
          if (*alive && mounted()) setState([this] { starting_ = false; });
        })
        .ignore();
  }

  // Static on purpose of lifetime: the coroutine has no this, and its parameters are copied into
  // its frame, so it can finish after the sheet and its state are gone. ctx is the exception and
  // may be used only while *alive is true.
  static Future<void> run(ProviderContainer* container, BuildContext* ctx, std::shared_ptr<bool> alive) {
    auto l = appTexts(*container);
    auto asking = container->read(microphonePermissionHandlerProvider.notifier()).requestMicrophoneAccess();
    const bool granted = co_await asking;
    // Recording is not attempted without the microphone; the user gets the reason in a banner and
    // the sheet stays open.
    if (!granted) {
      showErrorBanner(*container, l->record_button_microphone_required());
      co_return;
    }
    try {
      auto starting = container->read(recording::recordingControllerProvider.notifier()).startRecording("meeting_reminder_sheet", true);
      const bool started = co_await starting;
      // A start that reports false without throwing leaves the sheet open and opens no recording
      // page. No message is shown from here.
      if (!started) co_return;
      if (*alive) {
        // The sheet has to go before the recording page is pushed. In the opposite order this pop
        // would remove the page just opened and leave the sheet on screen.
        if (auto* nav = Navigator::maybeOf(*ctx); nav && nav->canPop()) nav->pop();
      }
      // This is outside the check above: if the user closed the sheet while the recording was
      // starting, the recording is still running and its page is opened all the same.
      pushRoute(*container, "recording");
    } catch (...) {
      // The exception is captured for both the report and the message. Code added to this handler
      // cannot co_await, which C++ forbids inside a catch block.
      auto error = std::current_exception();
      recordError(error, StackTrace{}, "Meeting sheet: start recording");
      showErrorBanner(*container, recording::recordingStartErrorMessage(*l, error));
    }
  }

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool starting_ = false;
  Following<ActiveMeetingBots> following_;
};

std::unique_ptr<StateBase> Ctas::createState() const { return std::make_unique<CtasState>(); }

class DescriptionSnippet : public StatefulWidget {
 public:
  explicit DescriptionSnippet(std::string text, Key key = {}) : StatefulWidget(std::move(key)), text(std::move(text)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::string text;
};

// Shows the description cut to three lines, or ten when expanded, with a toggle when the text is
// likely to exceed the short form.
class DescriptionSnippetState : public State<DescriptionSnippet> {
 public:
  WidgetPtr build(BuildContext& context) override {
    const auto& l = texts(context);
    const auto& c = color(context);
    const std::string& text = widget().text;
    const auto breaks = std::count(text.begin(), text.end(), '\n');
    // Characters, not bytes.
    std::size_t chars = 0;
    // In UTF-8 the continuation bytes have the form 10xxxxxx, and the mask skips them, so each
    // code point counts once. An accented letter stored as 0xC3 0xA9 adds one: 0xC3 is counted and
    // 0xA9 is not.
    for (unsigned char ch : text)
      if ((ch & 0xC0) != 0x80) ++chars;
    WidgetList children{Text(text, {.key = ValueKey("meeting-description"),
                                    .style = TextStyle{.fontSize = 14, .color = c.textSecondary},
                                    .maxLines = expanded_ ? 10 : 3,
                                    .overflow = TextOverflow::ellipsis})};
    // An estimate from the text alone, not from the laid-out lines. Two line breaks make three
    // lines, which fit the short form; three breaks make four and bring up the toggle, as does a
    // single paragraph of 121 characters.
    if (chars > 120 || breaks > 2)
      children.push_back(GestureDetector({.key = ValueKey("meeting-description-toggle"),
                                          .onTap = [this] { setState([this] { expanded_ = !expanded_; }); },
                                          .child = Row({.spacing = 4,
                                                        .children = {Text(expanded_ ? l.upcoming_meeting_description_show_less()
                                                                                    : l.upcoming_meeting_description_show_more(),
                                                                          {.style = TextStyle{.fontSize = 14, .fontWeight = FontWeight::w600, .color = c.brandText}}),
                                                                     SvgPicture::asset(phosphor(expanded_ ? "caret-left" : "caret-right"),
                                                                                       {.width = 14, .height = 14, .color = c.brandText})}})}));
    return Column({.crossAxisAlignment = CrossAxisAlignment::start, .spacing = 4, .children = std::move(children)});
  }

 private:
  bool expanded_ = false;
};

std::unique_ptr<StateBase> DescriptionSnippet::createState() const { return std::make_unique<DescriptionSnippetState>(); }

// "Learn how it works" for this meeting: the tutorial from its third page, the tap logged.
WidgetPtr learnHowItWorks(ProviderContainer* container, const std::string& eventId) {
  return meeting_link::LearnHowItWorksEventLink(
      eventId, [container](const std::string& id) { logCalendarEvent(*container, "meeting_reminder_cta_tapped", {{"cta", "learn_how_it_works"}, {"event_id", id}}); },
      [container](std::optional<int> page) {
        // The hook may be unset, in which case the link's tap is logged but opens nothing. The
        // page is passed through as it was received.
        if (auto open = calendarHomeHooks().openOnlineMeetingTutorial) open(*container, page);
      });
}

class LoadedBody : public StatefulWidget {
 public:
  LoadedBody(CalendarEventDetails details, std::string eventId, Key key = {})
      : StatefulWidget(std::move(key)), details(std::move(details)), eventId(std::move(eventId)) {}
  std::unique_ptr<StateBase> createState() const override;
  CalendarEventDetails details;
  std::string eventId;
};

// Lays out the loaded meeting and recomputes everything that depends on the clock on each build,
// so no time-dependent value is stored in the state.
class LoadedBodyState : public ConsumerState<LoadedBody> {
 public:
  void initState() override {
    // The rebuild is the point of the tick: it moves the time label on and lets the ended and
    // starting-soon states take effect while the sheet is open. At 30 seconds, the one-minute
    // window before the start is noticed with about half of it left at worst.
    tick_ = Timer::periodic(std::chrono::seconds(30), [this](Timer&) {
      if (mounted()) setState([this] { ++ticks_; });
    });
    // This return must stay below the timer, which is wanted in both cases. An ended meeting skips
    // the tips altogether, so opening it does not use up one of their showings.
    if (hasEnded(widget().details.endTime)) return;
    ProviderContainer* container = &ProviderScope::containerOf(context());
    auto alive = alive_;
    showTips(container, alive).catchError([](std::exception_ptr) {}).ignore();
  }
  void dispose() override {
    *alive_ = false;
    tick_.cancel();
    ConsumerState::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = texts(context);
    const auto& c = color(context);
    const auto& d = widget().details;
    // Computed once per build and reused below, so the tips, the hint and the actions agree with
    // each other even if the end passes while the list is being built.
    const bool ended = hasEnded(d.endTime);
    const std::string link = meetingLinkOf(d);
    WidgetList children{sectionLabel(c, upcomingMeetingTimeLabel(d.startTime, d.endTime, nowMicros(), l), ValueKey("meeting-time-label")),
                        meetingCard(context, d.title, meetingSheetTimeRange(d.startTime, d.endTime, deviceLocaleName(context)), resolveProvider(d.conferenceData, link))};
    // The organizer line is left out when the organizer is the signed-in user. If the user's
    // address is unknown, mine stays empty, differs from the non-empty organizer address, and the
    // line is shown.
    if (d.organizer && !d.organizer->email.empty()) {
      std::string mine;
      try {
        const AuthUser& user = ref().watch(authNotifierProvider);
        if (user && user->email) mine = *user->email;
      } catch (const std::exception&) {
      }
      // Addresses are compared without regard to ASCII case, since the calendar and the sign-in
      // may spell the same one differently.
      auto lower = [](std::string s) {
        for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
      };
      if (lower(mine) != lower(d.organizer->email)) {
        // The email stands in when the display name is unset or empty; the outer check has made
        // sure that it is not empty.
        const std::string name = d.organizer->displayName && !d.organizer->displayName->empty() ? *d.organizer->displayName : d.organizer->email;
        children.push_back(Text(l.upcoming_meeting_organized_by(name), {.key = ValueKey("meeting-organizer"), .style = TextStyle{.fontSize = 14, .color = c.textSecondary}}));
      }
    }
    if (d.description) {
      std::string text = *d.description;
      // Text made of blanks alone works out without a special case. The first search finds npos
      // and erase(0, npos) empties the string; the second search also gives npos, npos + 1 wraps
      // to 0, and erase(0) on the empty string is valid. The snippet is then left out.
      text.erase(0, text.find_first_not_of(" \t\r\n"));
      text.erase(text.find_last_not_of(" \t\r\n") + 1);
      if (!text.empty()) children.push_back(DescriptionSnippet(text, ValueKey("meeting-description-snippet")));
    }
    // Added without a check, because the card decides for itself whether there is something to
    // show and watches for a brief that arrives later.
    children.push_back(MeetingBriefCardWidget(widget().eventId, ValueKey("meeting-brief")));
    // tips_ is set once and kept, so the check for ended is what removes the tips when the meeting
    // finishes with the sheet open.
    if (!ended && tips_) {
      children.push_back(sectionLabel(c, l.upcoming_meeting_quick_tips_title()));
      for (const std::string& tip : {l.upcoming_meeting_tip_quiet_environment(), l.upcoming_meeting_tip_speak_clearly()})
        children.push_back(BorderedCard(context, Row({.spacing = 10,
                                                      .children = {SvgPicture::asset(phosphor("check-circle", true), {.width = 20, .height = 20, .color = c.successText}),
                                                                   Expanded(Text(tip, {.style = TextStyle{.fontSize = 14, .color = c.textPrimary}}))}})));
    }
    if (ended)
      children.push_back(Center(Text(l.upcoming_meeting_ended_hint(), {.key = ValueKey("meeting-ended-hint"), .style = TextStyle{.fontSize = 14, .color = c.textSecondary}})));
    children.push_back(Ctas(widget().eventId, link, ended, startingSoon(d.startTime), d.autoJoinMeetingBot, ValueKey("meeting-ctas")));
    if (!ended && !link.empty()) children.push_back(learnHowItWorks(&ProviderScope::containerOf(context), widget().eventId));
    // The sheet's header, padding and the home indicator's strip come on top of this list: it
    // leaves them room so that the sheet's top stays below the status bar.
    const MediaQueryData& media = MediaQuery::of(context);
    // With a height of 800, a top inset of 40 and a bottom inset of 20, the list gets at most 680
    // - 60 = 620 and scrolls beyond that. It is a maximum, so a short meeting gives a short sheet.
    return Container({.maxHeight = media.size.height * 0.85 - media.padding.top - media.padding.bottom,
                      .child = SingleChildScrollView(ScrollViewArgs{.key = ValueKey("meeting-sheet-scroll")},
                                                     Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 14, .children = std::move(children)}))});
  }

 private:
  // Shows the preparation tips while the tracker has counted fewer than three showings, then adds
  // this one. Counts of 0, 1 and 2 show them; from 3 on they stay away.
  Future<void> showTips(ProviderContainer* container, std::shared_ptr<bool> alive) {
    auto& tracker = container->read(actionTrackerControllerProvider.notifier());
    const auto key = ActionTrackerKey::meetingPrepTips();
    auto counting = tracker.getActionCount(key);
    const std::int64_t count = co_await counting;
    // The count arrived after a suspension, so the sheet may be gone. The order counts: *alive is
    // read from the coroutine's own copy, and mounted() is reached only if the state still exists.
    // Leaving here also means that a sheet closed early does not count as a showing.
    if (count >= 3 || !*alive || !mounted()) co_return;
    setState([this] { tips_ = true; });
    // Marked after the tips have been switched on, so that only real showings are counted. If
    // marking fails, the tips remain visible and the caller swallows the error.
    auto marking = container->read(actionTrackerControllerProvider.notifier()).markActionPerformed(key);
    co_await marking;
  }

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Timer tick_;
  int ticks_ = 0;
  bool tips_ = false;
};

std::unique_ptr<StateBase> LoadedBody::createState() const { return std::make_unique<LoadedBodyState>(); }

// ---------------------------------------------------------------------------------------------
// The sheet.

class MeetingSheet : public StatefulWidget {
 public:
  // Apart from the id, the arguments are what the opener already knows. They serve for the preview
  // and the log, and may be empty.
  MeetingSheet(std::string id, std::string source, std::string title, std::string start, std::string end, Key key = {})
      : StatefulWidget(std::move(key)), id(std::move(id)), source(std::move(source)), title(std::move(title)), start(std::move(start)), end(std::move(end)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::string id, source, title, start, end;
};

// Owns the loading of the event and has three forms: details_ unset while loading, set with
// success for the full body, and set without success for the error.
class MeetingSheetState : public State<MeetingSheet> {
 public:
  void initState() override { load(); }
  void dispose() override { *alive_ = false; }

  WidgetPtr build(BuildContext& context) override {
    const auto& l = texts(context);
    const auto& c = color(context);
    const auto& w = widget();
    // The opener's times are used until an answer arrives, and those of the details afterwards, so
    // the title and the body rest on the same source.
    const std::string start = details_ ? details_->startTime : w.start;
    const std::string end = details_ ? details_->endTime : w.end;
    std::string title = l.upcoming_meeting_sheet_title();
    // The end is tested first because an ended meeting has also started; the other way round it
    // would be titled as in progress. Unreadable times match neither test and keep the neutral
    // title.
    if (hasEnded(end)) title = l.upcoming_meeting_sheet_title_ended();
    else if (auto s = instantOf(start); s && *s < nowMicros()) title = l.upcoming_meeting_sheet_title_in_progress();
    // The close and OK callbacks keep this address, so they rely on the context living as long as
    // the widgets built here.
    BuildContext* sheet = &context;
    WidgetPtr body;
    if (!details_) {
      // A preview needs both a title and a start; with either missing there is a lone spinner. The
      // service is given as unknown because neither the link nor the conference data has been
      // loaded yet.
      if (!w.title.empty() && !w.start.empty()) {
        body = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                       .spacing = 14,
                       .children = {sectionLabel(c, upcomingMeetingTimeLabel(w.start, w.end, nowMicros(), l)),
                                    meetingCard(context, w.title, meetingSheetTimeRange(w.start, w.end, deviceLocaleName(context)), MeetingProvider::unknown), Center(SmallSpinner(24))}});
      } else {
        body = Center(Padding(EdgeInsets::all(24), SmallSpinner(28)));
      }
    } else if (details_->success) {
      body = LoadedBody(*details_, w.id, ValueKey("meeting-loaded-" + w.id));
    } else {
      // An error without a code becomes an empty string and so gets the generic message. That
      // covers the failures made up in load, which set no code.
      const std::string code = details_->errorCode.value_or("");
      const std::string message = code == "not-found"           ? l.upcoming_meeting_error_not_found()
                                  : code == "permission-denied" ? l.upcoming_meeting_error_permission_denied()
                                                                : l.upcoming_meeting_error_fetch_generic();
      body = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                     .spacing = 24,
                     .children = {Padding(EdgeInsets::symmetric(0, 32),
                                          Center(Text(message, {.key = ValueKey("meeting-error"), .style = TextStyle{.fontSize = 15, .color = c.textSecondary},
                                                                .textAlign = TextAlign::center}))),
                                  ReusableElevatedButton({.key = ValueKey("meeting-error-ok"),
                                                          .onPressed = [sheet] { Navigator::of(*sheet).pop(); },
                                                          .label = l.action_ok(),
                                                          .isExpanded = true})}});
    }
    // The bottom padding adds the device's inset to the fixed 24, so an inset of 20 gives 44 and
    // keeps the content above the home indicator.
    return Container({.key = ValueKey("upcoming-meeting-sheet"),
                      .padding = EdgeInsets::fromLTRB(20, 8, 20, 24 + MediaQuery::of(context).padding.bottom),
                      .decoration = BoxDecoration{.color = c.backgroundElevated, .borderRadius = BorderRadius::vertical(20, 0)},
                      .child = Column({.mainAxisSize = MainAxisSize::min,
                                       .crossAxisAlignment = CrossAxisAlignment::stretch,
                                       .spacing = 12,
                                       .children = {SheetHeader({.title = title, .onClose = [sheet] { Navigator::of(*sheet).pop(); }, .showDragHandle = true}),
                                                    body}})});
  }

 private:
  // Every outcome goes through arrived: a missing service, a failed call, an answer that cannot be
  // read, and success. The build therefore has a single field to look at, and the spinner cannot
  // stay after a failure.
  void load() {
    std::shared_ptr<const FirebaseFunctionsService> functions;
    try {
      functions = ProviderScope::containerOf(context()).read(firebaseFunctionsProvider);
    } catch (const std::exception&) {
    }
    auto alive = alive_;
    // Captures the flag by value and is copied into both callbacks, so an answer that comes after
    // the sheet was closed is dropped before this is used, and nothing is logged for it.
    auto arrived = [this, alive](CalendarEventDetails d) {
      if (!*alive) return;
      // Limits the sheet to one event, either opened or failed, should arrived be called again.
      // The new details are still stored below.
      if (!logged_) {
        logged_ = true;
        if (!d.success) {
          nlohmann::json p{{"event_id", widget().id}, {"error", d.error.value_or("unknown")}};
          if (d.errorCode) p["error_code"] = *d.errorCode;
          logCalendarEvent(ProviderScope::containerOf(context()), "meeting_reminder_fetch_failed", p);
        } else {
          // has_meeting_url is sent as the text "true" or "false", not as a JSON boolean; whoever
          // reads the event has to expect a string.
          nlohmann::json p{{"event_id", widget().id}, {"source", widget().source}, {"has_meeting_url", meetingLinkOf(d).empty() ? "false" : "true"}};
          if (d.conferenceData && d.conferenceData->type) p["conference_type"] = *d.conferenceData->type;
          logCalendarEvent(ProviderScope::containerOf(context()), "meeting_reminder_sheet_opened", p);
        }
      }
      setState([this, d] { details_ = d; });
    };
    // With no service to call, a failed result is delivered directly. It carries no error text, so
    // it is logged as "unknown".
    if (!functions) {
      CalendarEventDetails failed;
      failed.success = false;
      arrived(failed);
      return;
    }
    functions->getCalendarEventDetails(widget().id)
        .then([arrived](const GetCalendarEventDetailsResponse& r) {
          CalendarEventDetails d;
          // An answer that cannot be converted is turned into a failed result here, which keeps
          // the exception's text for the log.
          try {
            d = CalendarEventDetails::of(r);
          } catch (const std::exception& e) {
            d = CalendarEventDetails{};
            d.success = false;
            d.error = e.what();
          }
          arrived(d);
        })
        .catchError([arrived](std::exception_ptr e) {
          CalendarEventDetails d;
          d.success = false;
          d.error = describeException(e);
          arrived(d);
        })
        .ignore();
  }

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Unset means that no answer has arrived yet; a failure is stored as a value, so this being set
  // does not mean that the meeting was loaded.
  std::optional<CalendarEventDetails> details_;
  bool logged_ = false;
};

std::unique_ptr<StateBase> MeetingSheet::createState() const { return std::make_unique<MeetingSheetState>(); }

}  // namespace

// Expects now in microseconds since the epoch. An unreadable start gives an empty label, even if
// the end is known; an unreadable end just skips the check for ended.
std::string upcomingMeetingTimeLabel(const std::string& startTime, const std::string& endTime, std::int64_t now, const AppLocalizations& l) {
  auto start = instantOf(startTime);
  if (!start) return "";
  if (auto end = instantOf(endTime); end && now > *end) return l.upcoming_meeting_ended();
  // Truncation makes the minute on either side of the start zero: 59 seconds before and 59 seconds
  // after both read as starting now. At 90 seconds ahead the division gives 1, and at 90 seconds
  // past it gives -1.
  const std::int64_t m = (*start - now) / 60'000'000;  // truncated toward zero
  if (m == 0) return l.calendar_event_starting_now();
  // The minus sign turns the past into a positive count, limited to 1 through 999. A meeting
  // without a readable end that began days ago therefore shows 999 minutes, and the cast to int
  // cannot overflow.
  if (m < 0) return l.upcoming_meeting_started_minutes_ago(static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(-m, 1), 999)));
  if (m <= 59) return l.calendar_event_starts_in_minutes(static_cast<int>(m));
  // Reached from 60 minutes on, so the result is at least 1. Hours are truncated as well: 119
  // minutes ahead reads as 1 hour.
  return l.calendar_event_starts_in_hours(static_cast<int>((*start - now) / 3'600'000'000LL));
}

WidgetPtr UpcomingMeetingSheet::build(std::string id, std::string source, std::string title, std::string startTime, std::string endTime) {
  // The key is built in its own statement because the next one moves id away; using id in the same
  // call as std::move(id) could read an emptied string.
  const std::string key = "upcoming-meeting-" + id;
  return MeetingSheet(std::move(id), std::move(source), std::move(title), std::move(startTime), std::move(endTime), ValueKey(key));
}

// The order of the arguments differs from that of build: here the end comes before the start and
// the source is last. All of them are strings, so the compiler does not notice a swap. The future
// completes when the sheet's own future does, and any result of the sheet is discarded.
Future<void> UpcomingMeetingSheet::show(ProviderContainer& container, std::string id, std::string endTime, std::string startTime, std::string title,
                                         std::string source) {
  // The builder captures copies, as it may run after this function has returned, and passes them
  // on as copies, so it can also be run more than once.
  return showRootSheet(container, [id, endTime, startTime, title, source](BuildContext&) {
           return UpcomingMeetingSheet::build(id, source, title, startTime, endTime);
         }).then([](const std::any&) {});
}

}  // namespace tess::app
