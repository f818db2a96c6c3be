#include "tess/app/features/calendar/views/calendar_tab_view.hpp"

#include <ctime>
#include <exception>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/platform/app_actions.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/records/record_errors.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/calendar/active_meeting_bots.hpp"
#include "tess/app/features/calendar/auto_join.hpp"
#include "tess/app/features/calendar/meeting_brief.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/platform/data_protection_consent.hpp"
#include "tess/app/features/calendar/calendar_controller.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;

namespace {

const AppLocalizations& calendarText(BuildContext& context) {
  if (const auto* l = Localizations::of<AppLocalizations>(context)) return *l;
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  return *english;
}

std::optional<std::string> signedInUid(Ref& ref) {
  try {
    const AuthUser& user = ref.watch(authNotifierProvider);
    if (user && !user->uid.empty()) return user->uid;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

void calendarEventLog(const std::string& name, const nlohmann::json& params) { devLog(name + " " + params.dump(), "calendar"); }

std::function<void(const std::string&)> banner(Ref& ref, bool success) {
  return [ref, success](const std::string& message) mutable {
    try {
      if (auto banners = ref.read(globalNotificationManagerProvider)) {
        if (success) {
          banners->showSuccess(message);
        } else {
          banners->showError(message);
        }
      }
    } catch (const std::exception&) {
    }
  };
}

// Data-protection consent for a feature, asked over the root navigator.
std::function<Future<bool>(std::string)> consentAsker(Ref& ref) {
  std::shared_ptr<DataProtectionConsentService> consent;
  try {
    consent = ref.read(dataProtectionConsentServiceProvider);
  } catch (const std::exception&) {
  }
  return [consent](std::string featureKey) {
    if (!consent) return Future<bool>::value(true);
    return consent->requestConsentOnRootNavigator(std::move(featureKey));
  };
}

}  // namespace

const Provider<std::shared_ptr<AutoJoinMeetingNotifier>> autoJoinMeetingNotifierProvider(
    [](Ref& ref) -> std::shared_ptr<AutoJoinMeetingNotifier> {
      AutoJoinMeetingNotifier::Dependencies d;
      d.userId = signedInUid(ref);
      try {
        d.repository = std::make_shared<AutoJoinMeetingRepository>(ref.read(notesDocumentStoreProvider));
      } catch (const std::exception&) {
      }
      d.requestConsent = consentAsker(ref);
      d.logEvent = calendarEventLog;
      return std::make_shared<AutoJoinMeetingNotifier>(std::move(d));
    },
    {.name = "autoJoinMeetingNotifierProvider"});

const Provider<std::shared_ptr<CalendarController>> calendarControllerProvider(
    [](Ref& ref) -> std::shared_ptr<CalendarController> {
      CalendarController::Dependencies d;
      try {
        d.functions = ref.read(firebaseFunctionsProvider);
      } catch (const std::exception&) {
      }
      const auto uid = signedInUid(ref);
      d.userId = [uid] { return uid; };
      std::shared_ptr<SharedPrefsService> prefs;
      try {
        prefs = ref.read(sharedPrefsServiceProvider);
      } catch (const std::exception&) {
      }
      auto memory = std::make_shared<std::map<std::string, std::string>>();
      d.readPref = [prefs, memory](const std::string& key) -> std::optional<std::string> {
        if (prefs) return prefs->getString(key);
        auto it = memory->find(key);
        return it == memory->end() ? std::nullopt : std::optional<std::string>(it->second);
      };
      d.writePref = [prefs, memory](const std::string& key, const std::optional<std::string>& value) {
        if (prefs) {
          if (value) {
            prefs->setString(key, *value).ignore();
          } else {
            prefs->remove(key).ignore();
          }
        } else if (value) {
          (*memory)[key] = *value;
        } else {
          memory->erase(key);
        }
      };
      d.logEvent = calendarEventLog;
      d.showSuccess = banner(ref, true);
      d.showError = banner(ref, false);
      d.openExternal = [](std::string url) {
        return MethodChannel("tessivane/url")
            .invokeMethod("open", nlohmann::json{{"url", url}, {"mode", "external"}})
            .then([](const nlohmann::json& r) { return r.is_boolean() && r.get<bool>(); });
      };
      std::shared_ptr<const AppLocalizations> l;
      try {
        l = std::shared_ptr<const AppLocalizations>(ref.read(localeNotifierProvider.notifier()).getAppLocalizations());
      } catch (const std::exception&) {
      }
      if (!l) l = std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(LocaleTag("en")));
      d.nowShowingMessage = [l](const std::string& name) { return l->calendarTab_nowShowingCalendar(name); };
      d.generalErrorMessage = l->general_error();
      return std::make_shared<CalendarController>(std::move(d));
    },
    {.name = "calendarControllerProvider"});

const Provider<std::shared_ptr<ActiveMeetingBots>> activeMeetingBotsNotifierProvider(
    [](Ref& ref) -> std::shared_ptr<ActiveMeetingBots> {
      ActiveMeetingBots::Dependencies d;
      try {
        d.functions = ref.read(firebaseFunctionsProvider);
      } catch (const std::exception&) {
      }
      d.logEvent = calendarEventLog;
      d.showError = banner(ref, false);
      auto bots = std::make_shared<ActiveMeetingBots>(std::move(d));
      const auto uid = signedInUid(ref);
      if (!uid) return bots;
      try {
        auto store = ref.read(notesDocumentStoreProvider);
        cloud::Query query("meeting_bots");
        query.where("user_id", "==", *uid)
            .where("status", "in",
                   nlohmann::json::array({"dispatching", "booting", "joining", "in_waiting_room", "recording", "stopping",
                                          "processing", "failed", "finished"}))
            .orderBy("created_at", true);
        std::weak_ptr<ActiveMeetingBots> weak = bots;
        auto subscription = store->watchQuery(query).listen(
            [weak](cloud::QuerySnapshot snapshot) {
              auto live = weak.lock();
              if (!live) return;
              std::vector<nlohmann::json> docs;
              for (const auto& doc : snapshot.docs) docs.push_back(doc.data());
              live->applySnapshot(docs);
            },
            [](std::exception_ptr error) {
              devLog("Active meeting bots Firestore listener error: " + describeException(error), "calendar");
            });
        ref.onDispose([subscription]() mutable { subscription.cancel().ignore(); });
      } catch (const std::exception& e) {
        devLog(std::string("Active meeting bots listener not started: ") + e.what(), "calendar");
      }
      return bots;
    },
    {.name = "activeMeetingBotsNotifierProvider"});

Future<void> applyCalendarReturn(ProviderContainer& container, bool success, std::optional<std::string> reason,
                                 std::optional<std::string> integrationId) {
  auto controller = container.read(calendarControllerProvider);
  if (!success) {
    try {
      auto l = lookupAppLocalizations(LocaleTag("en"));
      if (auto banners = container.read(globalNotificationManagerProvider))
        banners->showError(calendarConnectionFailureMessage(calendarConnectionFailureFromParam(reason), *l));
    } catch (const std::exception&) {
    }
  }
  return controller->setCalendarNewConnection(success, reason, integrationId)
      .then([controller] { return controller->refresh().then([](const CalendarIntegrationState&) {}); })
      .catchError([](std::exception_ptr) {});
}

namespace {

const Color kInk(0xFF1B1A22);
const Color kMuted(0xFF6B6A75);
const Color kAccent(0xFF4B3FD8);
const Color kCard(0xFFF4F3F8);

std::string localClock(const std::string& iso) {
  auto t = tryParseIso8601(iso);
  if (!t) return "";
  std::time_t seconds = static_cast<std::time_t>(t->microsecondsSinceEpoch / 1'000'000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
}

WidgetPtr pill(const std::string& label, std::function<void()> onTap, bool primary = true) {
  return GestureDetector(
      {.onTap = std::move(onTap),
       .child = Container({.alignment = Alignment::center(),
                           .padding = EdgeInsets::symmetric(16, 10),
                           .decoration = BoxDecoration{.color = primary ? kAccent : Color(0xFFFFFFFF),
                                                       .border = primary ? std::optional<Border>() : Border::all(1, kAccent),
                                                       .borderRadius = BorderRadius::circular(20)},
                           .child = Text(label, {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                    .color = primary ? Color(0xFFFFFFFF) : kAccent}})})});
}

WidgetPtr card(WidgetList children, Key key = {}) {
  return Container({.key = std::move(key),
                    .padding = EdgeInsets::all(14),
                    .decoration = BoxDecoration{.color = kCard, .borderRadius = BorderRadius::circular(16)},
                    .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 6, .children = std::move(children)})});
}

WidgetPtr heading(const std::string& text) {
  return Text(text, {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700, .color = kInk}});
}
WidgetPtr line(const std::string& text, double size = 14, Color color = kMuted) {
  return Text(text, {.style = TextStyle{.fontSize = size, .color = color}});
}

class CalendarTabViewWidget : public StatefulWidget {
 public:
  explicit CalendarTabViewWidget(Key key) : StatefulWidget(std::move(key)) {}
  std::unique_ptr<StateBase> createState() const override;
};

class CalendarTabViewState : public ConsumerState<CalendarTabViewWidget> {
 public:
  void initState() override {
    reload();
    auto alive = alive_;
    try {
      auto& container = ProviderScope::containerOf(context());
      container.read(calendarControllerProvider)
          ->getSupportedProviders()
          .then([this, alive](const std::vector<CalendarProvider>& providers) {
            if (!*alive) return;
            providers_ = providers;
            setState();
          })
          .catchError([](std::exception_ptr) {})
          .ignore();
    } catch (const std::exception&) {
    }
  }
  void dispose() override {
    *alive_ = false;
    unlisten();
    for (auto& [id, watch] : briefWatches_) watch.cancel().ignore();
    ConsumerState::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = calendarText(context);
    auto controller = ref().watch(calendarControllerProvider);
    auto bots = ref().watch(activeMeetingBotsNotifierProvider);
    auto autoJoin = ref().watch(autoJoinMeetingNotifierProvider);
    briefsEnabled_ = watchFlag(ref(), AppFlags::isMeetingBriefEnabled);
    follow(controller, bots, autoJoin);
    WidgetList children;
    const auto& state = controller->state();
    if (!state) {
      children.push_back(Center(Padding(EdgeInsets::all(24), CircularProgressIndicator({.color = kAccent}))));
    } else if (state->status != CalendarIntegrationStatus::active) {
      const bool lapsed = state->status == CalendarIntegrationStatus::needsReconnect;
      children.push_back(heading(lapsed ? l.calendarSync_reconnectHeading() : l.calendarSync_heading()));
      children.push_back(line(lapsed ? l.calendarSync_reconnectSubtitle() : l.calendarSync_subtitle(), 15));
      if (state->status == CalendarIntegrationStatus::processing) children.push_back(line(l.calendarTab_connecting()));
      for (const auto& p : providers_) {
        if (!p.isActive) continue;
        const std::string key = p.provider;
        children.push_back(pill(l.calendarSettings_connect() + " " + p.displayName, [this, key] { connect(key); }));
      }
    } else {
      children.push_back(autoJoinRow(l, *autoJoin));
      children.push_back(heading(l.calendarTab_upcoming()));
      const auto shown = controller->selectedIntegrationId();
      for (const auto& i : state->integrations) {
        if (i.status == IntegrationStatus::active && (!shown || *shown == i.integrationId)) {
          children.push_back(line(i.email.value_or(i.provider.value_or(""))));
          break;
        }
      }
      if (state->events.empty()) {
        children.push_back(card({Text(l.calendarTab_noUpcomingTitle(), {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = kInk}}),
                                 line(l.calendarTab_noUpcomingBody())}));
      }
      for (const auto& e : state->events) children.push_back(eventTile(l, e, *bots, autoJoin->state()));
    }
    if (!bots->bots().empty()) {
      children.push_back(heading(l.calendarTab_recordings()));
      for (const auto& b : bots->bots()) children.push_back(botCard(l, b, *bots));
    }
    children.push_back(pill("Refresh", [this] { reload(); }, false));
    return SingleChildScrollView(ScrollViewArgs{.key = ValueKey("calendar-tab")},
                                 Padding(EdgeInsets::all(20), Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                      .spacing = 12,
                                                                      .children = std::move(children)})));
  }

 private:
  WidgetPtr toggle(const std::string& title, bool on, bool enabled, std::function<void()> onTap, const std::string& key) {
    return Row({.spacing = 8,
                .children = {Expanded(Text(title, {.style = TextStyle{.fontSize = 15, .color = kInk}})),
                             Opacity(enabled ? 1.0 : 0.5,
                                     GestureDetector({.onTap = enabled ? std::move(onTap) : std::function<void()>(),
                                                      .child = Container({.key = ValueKey(key),
                                                                          .padding = EdgeInsets::symmetric(14, 6),
                                                                          .decoration = BoxDecoration{.color = on ? kAccent : Color(0xFFDEDCE6),
                                                                                                      .borderRadius = BorderRadius::circular(16)},
                                                                          .child = Text(on ? "On" : "Off",
                                                                                        {.style = TextStyle{.fontSize = 14, .fontWeight = FontWeight::w600,
                                                                                                            .color = on ? Color(0xFFFFFFFF) : kInk}})})}))}});
  }

  WidgetPtr autoJoinRow(const AppLocalizations& l, AutoJoinMeetingNotifier& notifier) {
    const auto& state = notifier.state();
    auto* target = &notifier;
    WidgetList rows{toggle(l.calendarSettings_autoJoinTitle(), state && state->enabled, state.has_value(),
                           [target] { target->toggle().catchError([](std::exception_ptr) {}).ignore(); }, "auto-join-global"),
                    line(l.calendarSettings_autoJoinSubtitle(), 13)};
    if (state && state->isPausedForMissedMeetings()) rows.push_back(line(l.calendarSettings_autoJoinPausedBanner(), 13, Color(0xFF9A5B00)));
    return card(std::move(rows), ValueKey("auto-join-row"));
  }

  WidgetPtr eventTile(const AppLocalizations& l, const CalendarEvent& e, ActiveMeetingBots& bots,
                      const std::optional<AutoJoinMeetingState>& global) {
    WidgetList rows{Text(e.title, {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = kInk}}),
                    line(localClock(e.startTime) + " – " + localClock(e.endTime))};
    if (e.hasMeetingUrl()) {
      auto bot = bots.botForMeetingUrl(*e.meetingUrl);
      if (bot && isActiveSession(bot->status)) {
        rows.push_back(line(meetingBotStatusTitle(bot->status, bot->createdAt, l), 14, kAccent));
      } else if (sending_.count(e.id)) {
        rows.push_back(Align(Alignment::centerLeft(), SizedBox({.width = 22, .height = 22, .child = CircularProgressIndicator({.color = kAccent})})));
      } else {
        const std::string id = e.id, url = *e.meetingUrl;
        rows.push_back(pill(l.upcoming_meeting_cta_send_bot(), [this, id, url] { sendBot(id, url); }));
      }
      const bool shown = resolveAutoJoin(e.autoJoinMeetingBot, global);
      const std::string id = e.id;
      rows.push_back(toggle(l.upcoming_meeting_auto_join_title(), shown, !(global && global->isPausedForMissedMeetings()),
                            [this, id, shown] { toggleEvent(id, !shown); }, "auto-join-" + e.id));
    }
    auto brief = briefs_.find(e.id);
    if (briefsEnabled_ && brief != briefs_.end() && brief->second.narrative) rows.push_back(briefCard(l, brief->second));
    return card(std::move(rows), ValueKey("event-" + e.id));
  }

  // The brief of an event: its text and the notes and pages it drew on.
  WidgetPtr briefCard(const AppLocalizations& l, const MeetingBrief& brief) {
    WidgetList rows{Row({.spacing = 6,
                         .children = {SvgPicture::asset("assets/icons/phosphor/regular/sparkle.svg", {.width = 16, .height = 16, .color = kAccent}),
                                      Text(l.meeting_brief_card_title(), {.style = TextStyle{.fontSize = 14, .fontWeight = FontWeight::w700, .color = kInk}})}}),
                    Text(brief.narrative->text, {.style = TextStyle{.fontSize = 14, .color = kInk, .height = 1.5}})};
    if (!brief.citations.empty()) {
      rows.push_back(line(l.meeting_brief_sources_label(), 13));
      for (const auto& c : brief.citations) {
        if (const auto* note = std::get_if<MeetingBriefNoteCitation>(&c)) {
          rows.push_back(line("- " + (note->title.empty() ? l.note_untitledNote() : note->title), 13, kAccent));
        } else if (const auto* web = std::get_if<MeetingBriefWebCitation>(&c)) {
          rows.push_back(line("- " + web->title.value_or(web->url), 13, kAccent));
        }
      }
    }
    return Container({.padding = EdgeInsets::all(12),
                      .decoration = BoxDecoration{.color = Color(0xFFFFFFFF), .border = Border::all(1, Color(0xFFE3E2EA)),
                                                  .borderRadius = BorderRadius::circular(16)},
                      .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 6, .children = std::move(rows)})});
  }

  WidgetPtr botCard(const AppLocalizations& l, const MeetingBotState& b, ActiveMeetingBots& bots) {
    WidgetList rows{Text(b.hasMeaningfulTitle() ? *b.meetingTitle : l.calendarTab_recordings(),
                         {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = kInk}}),
                    Text(meetingBotStatusTitle(b.status, b.createdAt, l), {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = kAccent}}),
                    line(meetingBotStatusDescription(b.status, b.createdAt, l))};
    auto* list = &bots;
    if (b.status == MeetingBotStatus::recording) {
      const std::string id = b.id;
      rows.push_back(pill(l.meeting_bot_stop(), [list, id] { list->stopBot(id).ignore(); }, false));
    } else if (b.status == MeetingBotStatus::failed || b.status == MeetingBotStatus::finished) {
      // A failed or cut-short bot: sent again, or taken off the list.
      const MeetingBotState bot = b;
      const std::string retryFailed = l.meeting_bot_retry_failed_message();
      std::shared_ptr<GlobalNotificationManager> banners;
      try {
        banners = ProviderScope::containerOf(context()).read(globalNotificationManagerProvider);
      } catch (const std::exception&) {
      }
      rows.push_back(Row({.spacing = 8,
                          .children = {Expanded(pill(l.meeting_bot_retry(),
                                                     [list, bot, banners, retryFailed] {
                                                       list->retryBot(bot)
                                                           .then([banners, retryFailed](DispatchBotResult r) {
                                                             if (r != DispatchBotResult::success && banners) banners->showError(retryFailed);
                                                           })
                                                           .ignore();
                                                     })),
                                       Expanded(pill(l.meeting_bot_dismiss(), [list, id = b.id] { list->dismissBot(id).ignore(); }, false))}}));
    }
    return card(std::move(rows), ValueKey("bot-" + b.id));
  }

  void toggleEvent(const std::string& eventId, bool value) {
    auto& container = ProviderScope::containerOf(context());
    auto controller = container.read(calendarControllerProvider);
    EventAutoJoinToggle services;
    std::shared_ptr<DataProtectionConsentService> consent;
    try {
      consent = container.read(dataProtectionConsentServiceProvider);
    } catch (const std::exception&) {
    }
    services.requestConsent = [consent](std::string key) {
      return consent ? consent->requestConsentOnRootNavigator(std::move(key)) : Future<bool>::value(true);
    };
    auto banners = container.read(globalNotificationManagerProvider);
    services.showError = [banners](const std::string& m) {
      if (banners) banners->showError(m);
    };
    services.errorMessage = calendarText(context()).calendarEvent_autoJoinToggleError();
    toggleEventAutoJoin(*controller, std::move(services), eventId, value).then([controller] {}).catchError([](std::exception_ptr) {}).ignore();
  }

  void follow(const std::shared_ptr<CalendarController>& controller, const std::shared_ptr<ActiveMeetingBots>& bots,
              const std::shared_ptr<AutoJoinMeetingNotifier>& autoJoin) {
    if (controller == controller_ && bots == bots_ && autoJoin == autoJoin_) return;
    unlisten();
    controller_ = controller;
    bots_ = bots;
    autoJoin_ = autoJoin;
    autoJoinToken_ = autoJoin_->addListener([this, alive = alive_] {
      if (*alive) setState();
    });
    auto alive = alive_;
    controllerToken_ = controller_->addListener([this, alive] {
      if (!*alive) return;
      loadBriefs();
      setState();
    });
    botsToken_ = bots_->addListener([this, alive] {
      if (*alive) setState();
    });
  }
  void unlisten() {
    if (controller_) controller_->removeListener(controllerToken_);
    if (bots_) bots_->removeListener(botsToken_);
    if (autoJoin_) autoJoin_->removeListener(autoJoinToken_);
    controller_.reset();
    bots_.reset();
    autoJoin_.reset();
  }

  void reload() {
    try {
      ProviderScope::containerOf(context()).read(calendarControllerProvider)->refresh().catchError([](std::exception_ptr) {
        return CalendarIntegrationState{};
      }).ignore();
    } catch (const std::exception&) {
    }
  }

  void connect(const std::string& provider) {
    ProviderScope::containerOf(context()).read(calendarControllerProvider)->connectToProvider(provider).ignore();
  }

  void sendBot(const std::string& eventId, const std::string& url) {
    if (sending_.count(eventId)) return;
    sending_.insert(eventId);
    setState();
    auto alive = alive_;
    auto& container = ProviderScope::containerOf(context());
    auto bots = container.read(activeMeetingBotsNotifierProvider);
    const auto& l = calendarText(context());
    const std::string sent = l.google_meet_botSent(), active = l.meeting_bot_already_active(),
                      limit = l.meetingBotLimit_errorSnackbar(), failed = l.note_somethingWentWrong();
    auto banners = container.read(globalNotificationManagerProvider);
    MeetingBotPreflight preflight;
    preflight.mounted = [alive] { return *alive; };
    std::shared_ptr<DataProtectionConsentService> consent;
    try {
      consent = container.read(dataProtectionConsentServiceProvider);
    } catch (const std::exception&) {
    }
    if (consent) preflight.requestConsent = [consent] { return consent->requestConsentOnRootNavigator("meeting_bot"); };
    preflight.outputLanguage = "en";
    preflight.calendarEventId = eventId;
    preflight.logEvent = calendarEventLog;
    dispatchMeetingBotWithPreflight(url, *bots, std::move(preflight))
        .then([this, alive, eventId, banners, sent, active, limit, failed](MeetingBotDispatchOutcome outcome) {
          if (banners) {
            if (outcome == MeetingBotDispatchOutcome::success) banners->showSuccess(sent);
            if (outcome == MeetingBotDispatchOutcome::duplicate) banners->showWarning(active);
            if (outcome == MeetingBotDispatchOutcome::limitReached) banners->showError(limit);
            if (outcome == MeetingBotDispatchOutcome::failed) banners->showError(failed);
          }
          if (!*alive) return;
          sending_.erase(eventId);
          setState();
        })
        .catchError([](std::exception_ptr) {})
        .ignore();
  }

  // The briefs of the shown events, read from their documents.
  void loadBriefs() {
    if (!controller_ || !controller_->state()) return;
    std::optional<std::string> uid;
    std::shared_ptr<cloud::DocumentStore> store;
    try {
      auto& container = ProviderScope::containerOf(context());
      const AuthUser& user = container.read(authNotifierProvider);
      if (user) uid = user->uid;
      store = container.read(notesDocumentStoreProvider);
    } catch (const std::exception&) {
      return;
    }
    if (!uid || !store) return;
    auto alive = alive_;
    // Each shown event's brief is followed live: the back end may write it after the list loaded.
    for (const auto& e : controller_->state()->events) {
      const std::string id = e.id;
      if (briefWatches_.count(id)) continue;
      try {
        briefWatches_[id] = store->watchDocument("meeting_briefs/" + meetingBriefDocumentId(*uid, id))
                                .listen(
                                    [this, alive, id](cloud::DocumentSnapshot snap) {
                                      if (!*alive || !snap.exists) return;
                                      auto brief = MeetingBrief::fromMap(snap.id, snap.data());
                                      auto it = briefs_.find(id);
                                      if (it != briefs_.end() && it->second == brief) return;
                                      briefs_[id] = std::move(brief);
                                      setState();
                                    },
                                    [](std::exception_ptr) {});
      } catch (const std::exception&) {
      }
    }
  }

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<CalendarProvider> providers_;
  std::shared_ptr<CalendarController> controller_;
  std::shared_ptr<ActiveMeetingBots> bots_;
  std::shared_ptr<AutoJoinMeetingNotifier> autoJoin_;
  int controllerToken_ = 0, botsToken_ = 0, autoJoinToken_ = 0;
  std::set<std::string> sending_;
  std::map<std::string, MeetingBrief> briefs_;
  std::map<std::string, StreamSubscription<cloud::DocumentSnapshot>> briefWatches_;
  bool briefsEnabled_ = false;
};

std::unique_ptr<StateBase> CalendarTabViewWidget::createState() const { return std::make_unique<CalendarTabViewState>(); }

}  // namespace

WidgetPtr CalendarTabView(Key key) { return CalendarTabViewWidget(std::move(key)); }

}  // namespace tess::app
