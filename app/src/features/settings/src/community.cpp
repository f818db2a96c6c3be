// The community sub-sheet, the follow-us links, the feature tutorials, the update banner and the
// page that shares the app.
#include "tess/app/features/settings/community.hpp"

#include <nlohmann/json.hpp>

#include "settings_support.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/logging/events/settings_events.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/core/utils/platform_utils.hpp"
#include "tess/app/features/notes/detail/app_rating.hpp"
#include "tess/app/features/settings/settings_page.hpp"
#include "tess/app/features/settings/settings_widgets.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/render_view.hpp"
#include "tess/toolkit/router.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
namespace su = settings_ui;

namespace {

// One service the section can show. The key is both the field name in the flag's JSON and the end
// of the row's widget key, so changing it affects both. A tinted icon takes the theme's primary
// text colour, while an untinted one keeps its brand colour. The title is a pointer to a member
// function, called on the current localizations.
struct FollowUsService {
  const char* key;
  const char* icon;
  bool tinted;
  std::string (AppLocalizations::*title)() const;
};
// The order here is the order of the rows on screen. A new untinted service also needs its own
// branch in brandColour, or it gets the fallback colour there.
const FollowUsService kFollowUsServices[] = {
    {"instagram", "instagram-logo", false, &AppLocalizations::settings_follow_instagram},
    {"tiktok", "tiktok-logo", false, &AppLocalizations::settings_follow_tiktok},
    {"x", "x-logo", true, &AppLocalizations::settings_follow_x},
    {"youtube", "youtube-logo", true, &AppLocalizations::noteDetails_typeYouTube},
    {"bluesky", "butterfly", false, &AppLocalizations::settings_follow_bluesky},
};

// Brand colours of the services whose marks keep them.
Color brandColour(const std::string& key) {
  if (key == "instagram") return Color(0xFFE1306C);
  if (key == "tiktok") return Color(0xFF010101);
  // Of the untinted services in the table only bluesky reaches this line; tinted ones are never
  // looked up here.
  return Color(0xFF0085FF);
}

// Sends the request and ignores the outcome, so callers do not learn whether the link opened.
void openExternal(const std::string& url) {
  MethodChannel("tessivane/url").invokeMethod("open", nlohmann::json{{"url", url}, {"mode", "external"}}).ignore();
}

// Tap handlers return nothing, so the route's future is dropped here in one place.
void openRow(BuildContext& context, const std::string& location) { openSettingsRoute(context, location).ignore(); }

// The static is created on first use and lives until the program ends. It starts default
// constructed, and SettingsUpdateBanner tests each callback or the conditions leading to it,
// starting with recommended.
SettingsUpdateSource& updateSource() {
  static SettingsUpdateSource source;
  return source;
}

}  // namespace

// Walks the service table rather than the JSON, so the table sets the order and unknown names are
// ignored. For example {"youtube": "b", "tiktok": "a", "x": 5, "foo": "c"} gives tiktok and then
// youtube: x is not a string and foo is not in the table.
std::vector<FollowUsLink> usableFollowUsLinks(const nlohmann::json& links) {
  std::vector<FollowUsLink> out;
  // A flag value that is null, an array or plain text counts as having no links.
  if (!links.is_object()) return out;
  for (const auto& service : kFollowUsServices) {
    const auto it = links.find(service.key);
    if (it == links.end() || !it->is_string()) continue;
    std::string link = su::trimmed(it->get<std::string>());
    // A blank link hides its service, just as a missing one does.
    if (!link.empty()) out.push_back({service.key, std::move(link)});
  }
  return out;
}

// Applies the same flag and filter as build, so the answer matches whether build would produce any
// rows. It watches the flag, so the caller that passes its ref is also rebuilt when the links
// change.
bool FollowUsSection::hasLinks(WidgetRef& ref) { return !usableFollowUsLinks(watchFlag(ref, AppFlags::socialMediaLinksStore)).empty(); }

WidgetPtr FollowUsSection::build(BuildContext& context, WidgetRef& ref) {
  const auto& l = su::text(context);
  const auto& palette = su::palette(context);
  auto* c = &ProviderScope::containerOf(context);
  WidgetList rows;
  for (const FollowUsLink& link : usableFollowUsLinks(watchFlag(ref, AppFlags::socialMediaLinksStore))) {
    // The lookup always finds an entry, because usableFollowUsLinks takes its keys from this same
    // table. That is what allows service to be dereferenced below without a null test.
    const FollowUsService* service = nullptr;
    for (const auto& s : kFollowUsServices)
      if (link.key == s.key) service = &s;
    rows.push_back(SettingsTile({.key = ValueKey("follow-us-" + link.key),
                                 .title = (l.*(service->title))(),
                                 .onTap =
                                     [c, link] {
                                       // The click is logged first, so it is counted whatever
                                       // becomes of the request to open the link.
                                       su::logEvent(*c, SettingsEvents::followUsClicked(link.key));
                                       openExternal(link.link);
                                     },
                                 .trailing = SettingsChevronTrailing(),
                                 .leading = su::icon(service->icon, 20, service->tinted ? palette.textPrimary : brandColour(link.key),
                                                     PhosphorWeight::fill)}));
  }
  return SettingsSection(rows);
}

// The rows are built inside a Consumer within the sheet, not once when it opens, so they follow a
// language change while the sheet is showing. The tap handlers use the provider container to log
// and to read notifiers, since a widget ref belongs to the build.
Future<void> CommunitySheet::show(BuildContext& context) {
  return SettingsSubSheet::show(
      context,
      [](BuildContext&) -> WidgetPtr {
        return Consumer([](BuildContext& c, WidgetRef& ref, const WidgetPtr&) -> WidgetPtr {
          const auto& l = su::text(c);
          auto* container = &ProviderScope::containerOf(c);
          WidgetList rows{
              SettingsTile({.title = l.settings_rate_ios(),
                            .onTap =
                                [container] {
                                  // A failure to open the store listing is recorded with
                                  // recordError and not shown to the user.
                                  container->read(simpleAppRatingControllerProvider.notifier())
                                      .openStoreListingFromSettings()
                                      .catchError([](std::exception_ptr e) { recordError(e, StackTrace{}, "Failed to open store listing"); })
                                      .ignore();
                                },
                            .trailing = SettingsChevronTrailing(),
                            .leading = su::icon("star", 20, Color(0xFFB7791F), PhosphorWeight::fill),
                            .iconVariant = SettingsTileIconVariant::gold}),
              SettingsTile({.title = l.settings_share_tessivane(),
                            .onTap = [&c] { openRow(c, "/share-tessivane"); },
                            .trailing = SettingsChevronTrailing(),
                            .leadingIcon = "share-network"})};
          // The creator row depends on the language code alone, so every regional variant of
          // English gets it and other languages do not. Because the locale is watched, the row
          // comes and goes with the language setting.
          if (ref.watch(localeNotifierProvider).appLocale.languageCode() == "en") {
            rows.push_back(SettingsTile({.title = l.settings_become_creator(),
                                         .onTap =
                                             [&c, container] {
                                               su::logEvent(*container, SettingsEvents::creatorApplicationClicked());
                                               openRow(c, "/creator-application");
                                             },
                                         .trailing = SettingsChevronTrailing(),
                                         .leadingIcon = "palette"}));
          }
          return SettingsSection(rows);
        });
      },
      "settings_community", [](const AppLocalizations& l) { return l.settings_joinCommunity_tile(); });
}

WidgetPtr FeatureTutorialsSection::build(BuildContext& context, WidgetRef& ref) {
  const auto& l = su::text(context);
  auto* c = &ProviderScope::containerOf(context);
  WidgetList rows;
  // The helper runs only while build is running, so it can capture rows by reference. The tap
  // handler it creates is called later, so it takes its own event and location by move instead of
  // referring to the helper's parameters.
  auto row = [&](std::string title, std::string icon, LoggingEvent event, std::string location) {
    rows.push_back(SettingsTile({.title = std::move(title),
                                 .onTap =
                                     [&context, c, event = std::move(event), location = std::move(location)] {
                                       su::logEvent(*c, event);
                                       openRow(context, location);
                                     },
                                 .trailing = SettingsChevronTrailing(),
                                 .leadingIcon = std::move(icon)}));
  };
  // A flag that is watched here rebuilds the section when it changes, so a tutorial can appear or
  // vanish while the list is open.
  if (watchFlag(ref, AppFlags::addWidgetTutorialStore))
    row(l.settings_add_widget(), "squares-four", SettingsEvents::addWidgetClicked(), "/widget-tutorial");
  // This row has no condition, so the section always has at least one row.
  row(l.settings_record_on_apple_watch(), "watch", SettingsEvents::recordOnAppleWatchClicked(), "/apple-watch-tutorial");
  // The region test is a plain call and not a watched flag: its answer is taken at each build and
  // does not itself cause one.
  if (PlatformUtils::isPhoneCallRecordingRegionSupported())
    row(l.settings_import_phone_calls(), "phone", SettingsEvents::importPhoneCallsClicked(), "/phone-call-tutorial");
  if (watchFlag(ref, AppFlags::isOnlineMeetingTutorialEnabled))
    row(l.settings_join_online_meetings(), "robot", SettingsEvents::joinOnlineMeetingsClicked(), "/online-meeting-tutorial");
  if (watchFlag(ref, AppFlags::isShareFromWhatsAppEnabled))
    row(l.settings_share_from_whatsapp(), "whatsapp-logo", SettingsEvents::shareFromWhatsAppClicked(), "/share-from-whatsapp-tutorial");
  if (watchFlag(ref, AppFlags::isShareFromTelegramEnabled))
    row(l.settings_share_from_telegram(), "telegram-logo", SettingsEvents::shareFromTelegramClicked(), "/share-from-telegram-tutorial");
  return SettingsSection(rows);
}

Future<void> FeatureTutorialsSheet::show(BuildContext& context) {
  // The sheet's result is of no interest, so callers get a plain future that completes when the
  // sheet closes.
  Future<std::optional<std::any>> closed = showModalBottomSheet<std::any>(
      context,
      [](BuildContext&) -> WidgetPtr {
        // The Consumer supplies the ref that FeatureTutorialsSection::build needs. Since that
        // method is called directly and not placed as a widget of its own, the flags it watches
        // rebuild this whole sheet.
        return Consumer([](BuildContext& c, WidgetRef& ref, const WidgetPtr&) -> WidgetPtr {
          const auto& palette = su::palette(c);
          return Container(
              {.key = ValueKey("feature-tutorials-sheet"),
               .decoration = BoxDecoration{.color = palette.backgroundPrimary, .borderRadius = BorderRadius::vertical(24, 0)},
               .width = MediaQuery::of(c).size.width,
               .child = SingleChildScrollView(Padding(
                   EdgeInsets::fromLTRB(0, 10, 0, 32),
                   Column({.mainAxisSize = MainAxisSize::min,
                           .crossAxisAlignment = CrossAxisAlignment::stretch,
                           .spacing = 16,
                           .children = {Center(Container({.decoration = BoxDecoration{.color = su::line, .borderRadius = BorderRadius::circular(2)},
                                                          .width = 40,
                                                          .height = 4})),
                                        Text(su::text(c).featureTutorialsSheetTitle(),
                                             {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700, .color = palette.textPrimary},
                                              .textAlign = TextAlign::center}),
                                        FeatureTutorialsSection::build(c, ref)}})))});
        });
      },
      {.isScrollControlled = true});
  co_await closed;
}

// Replaces the whole set of callbacks. The source is a plain static and not a provider, so setting
// it does not rebuild a banner that is already on screen; the banner reads the new recommendation
// at its next build. Its tap handler looks the source up when tapped and so uses the new one at
// once.
void setSettingsUpdateSource(SettingsUpdateSource source) { updateSource() = std::move(source); }

WidgetPtr SettingsUpdateBanner() {
  return Consumer([](BuildContext& context, WidgetRef& ref, const WidgetPtr&) -> WidgetPtr {
    const SettingsUpdateSource& source = updateSource();
    // The order matters: without a recommended callback the flag is not even watched, and with the
    // flag off the callback is not asked. An empty SizedBox stands in for the banner.
    if (!source.recommended || !watchFlag(ref, AppFlags::recommendedUpdateBannerEnabled)) return SizedBox();
    // Only a definite true shows the banner; any other answer hides it.
    if (source.recommended(ref) != true) return SizedBox();
    const auto& l = su::text(context);
    auto* c = &ProviderScope::containerOf(context);
    // Logging is put off until the frame is done, so that it does not run in the middle of a
    // build. Each build that shows the banner queues one call, so logShown can run more than once.
    // With no render view nothing is logged.
    if (source.logShown)
      if (RenderView* view = RenderView::maybeInstance()) view->addPostFrameCallback([c](Duration) { updateSource().logShown(*c); });
    return Padding(
        EdgeInsets::fromLTRB(16, 0, 16, 0),
        su::tappable(
            [c] {
              // The callback is looked up at the time of the tap, and without one the tap does
              // nothing.
              if (updateSource().openStore) updateSource().openStore(*c);
            },
            Container({.key = ValueKey("settings-update-banner"),
                       .padding = EdgeInsets::all(14),
                       .decoration = BoxDecoration{.color = Color(0xFFF1EDFF),
                                                   .border = Border::all(1, Color(0xFFD9CFFF)),
                                                   .borderRadius = BorderRadius::circular(16)},
                       .child = Row({.spacing = 12,
                                     .children = {su::icon("arrow-circle-up", 26, su::accent, PhosphorWeight::fill),
                                                  Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                                   .spacing = 2,
                                                                   .children = {Text(l.settings_updateBanner_title(),
                                                                                     {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                                                         .color = su::ink}}),
                                                                                Text(l.settings_updateBanner_subtitle(),
                                                                                     {.style = TextStyle{.fontSize = 13, .color = su::muted}})}})),
                                                  su::icon("caret-right", 16, su::muted)}})}),
            l.settings_updateBanner_title()));
  });
}

// The QR code and the shared text both use this, so the two cannot drift apart.
std::string appInstallLink() { return "https://tessivane.app/get"; }

namespace {

// Shows the QR code and, over it, opens the platform's share sheet by itself. The page's life is
// tied to that sheet: initState arranges start, and when the share call ends, in success or
// failure, the page pops itself.
class ShareTessivanePageState : public State<ShareTessivanePage> {
 public:
  void initState() override {
    // Waits for the end of the frame, so the page is built before the share sheet is requested.
    // The callback may fire after the page is gone, so it tests its own copy of the flag before
    // touching this. Without a render view there is no frame to wait for and start runs at once.
    if (RenderView* view = RenderView::maybeInstance()) view->addPostFrameCallback([this, alive = alive_](Duration) {
      if (*alive) start();
    });
    else start();
  }
  // Callbacks still pending hold the same flag and see the change, even after this object has been
  // destroyed.
  void dispose() override { *alive_ = false; }

  WidgetPtr build(BuildContext& context) override {
    return Align(Alignment::topCenter(),
                  // The install link as a QR code at level H with a quiet zone of 10 modules, so
                  // that it still reads with the app icon over its centre.
                  Padding(EdgeInsets::fromLTRB(0, MediaQuery::of(context).padding.top + 48, 0, 0),
                                   Container({.key = ValueKey("share-app-qr"),
                                              .padding = EdgeInsets::all(16),
                                              .decoration = BoxDecoration{.color = Colors::white, .borderRadius = BorderRadius::circular(20)},
                                              .child = Stack({.alignment = Alignment::center(),
                                                              .children = {QrImage(appInstallLink(), 240, 'H', 10),
                                                                           Container({.padding = EdgeInsets::all(4),
                                                                                      .decoration = BoxDecoration{.color = Colors::white,
                                                                                                                  .borderRadius = BorderRadius::circular(8)},
                                                                                      .child = Image::asset("assets/app_icons/app_icon_new.png",
                                                                                                            {.width = 36, .height = 36})})}})})));
  }

 private:
  // Once per page: the share sheet with the install link; whatever the user does with it, the page
  // closes when it is dismissed.
  void start() {
    // Keeps a second call from opening another share sheet and popping another page.
    if (started_) return;
    started_ = true;
    su::logEvent(ProviderScope::containerOf(context()), SettingsEvents::shareAppClicked());
    // The order of the chain matters. The first step drops the reply, the handler turns a failure
    // into a normal completion, and only then comes the step that closes the page, so it runs in
    // both cases. Placed before catchError, it would be skipped on failure and the page would stay
    // open.
    MethodChannel("tessivane/share")
        .invokeMethod("share", nlohmann::json{{"text", appInstallLink()},
                                              {"origin", {{"x", 1}, {"y", 1}, {"width", 1}, {"height", 1}}}})
        .then([](const nlohmann::json&) {})
        .catchError([](std::exception_ptr) {})
        .then([this, alive = alive_] {
          // The flag is tested first because context() belongs to this state, which may no longer
          // exist when the share call returns.
          if (*alive && context().mounted()) Navigator::of(context()).maybePop();
        })
        .ignore();
  }

  bool started_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<StateBase> ShareTessivanePage::createState() const { return std::make_unique<ShareTessivanePageState>(); }

}  // namespace tess::app
