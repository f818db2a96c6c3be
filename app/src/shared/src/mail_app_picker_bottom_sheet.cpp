/*
 * Finds out which mail apps the device can open and offers them in a bottom sheet. MailAppLauncher
 * talks to the device through two ports, by default a URL method channel, while the sheet draws
 * the apps it is given and reports a tap through onOpen. show() joins the two but does not call
 * installedApps, so the list has to be worked out beforehand. A tap asks the launcher to open the
 * app and closes the sheet without waiting for the answer.
 */
#include "tess/app/shared/widgets/mail_app_picker_bottom_sheet.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

#include <nlohmann/json.hpp>

#include <tess/app/l10n/app_localizations.hpp>
#include <tess/app/ui_kit/components/sheet_header.hpp>
#include <tess/app/ui_kit/theme/app_icons.hpp>
#include <tess/toolkit/channels.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/navigator.hpp>

#include "design.hpp"
#include "l10n.hpp"

namespace tess::app {

using namespace tess::ui;
namespace sd = shared_detail;

namespace {

// A device answer of "yes", or false when the device could not answer.
Future<bool> askUrlService(const std::string& method, nlohmann::json args) {
  // The type is tested first because get<bool>() throws on other JSON types. A null or a string in
  // reply therefore counts as false, just as a failed call does.
  return MethodChannel("tessivane/url")
      .invokeMethod(method, std::move(args))
      .then([](const nlohmann::json& r) { return r.is_boolean() && r.get<bool>(); })
      .catchError([](std::exception_ptr) { return false; });
}

std::string lower(std::string s) {
  // Takes an unsigned char because std::tolower is undefined for negative values other than EOF,
  // and bytes above 127 are negative where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

}  // namespace

MailAppLauncher::MailAppLauncher()
    : MailAppLauncher(Ports{
          .canOpen = [](const std::string& url) { return askUrlService("canOpen", {{"url", url}}); },
          .open = [](const std::string& url) { return askUrlService("open", {{"url", url}, {"mode", "external"}}); }}) {}

// With ports passed in, the launcher uses these callbacks alone and leaves the method channel out.
MailAppLauncher::MailAppLauncher(Ports ports) : ports_(std::move(ports)) {}

// The same scheme is used to ask about an app and to open it. The order here is the order the user
// sees, as installedApps and the sheet both keep it, and the names are the keys that brandOf looks
// up.
const std::vector<MailApp>& MailAppLauncher::knownApps() {
  static const std::vector<MailApp> apps{
      {"Apple Mail", "message://"},     {"Gmail", "googlegmail://"},   {"Dispatch", "x-dispatch://"},
      {"Spark", "readdle-spark://"},    {"Airmail", "airmail://"},     {"Outlook", "ms-outlook://"},
      {"Yahoo", "ymail://"},            {"Fastmail", "fastmail://"},   {"Superhuman", "superhuman://"},
      {"ProtonMail", "protonmail://"},
  };
  return apps;
}

Future<std::vector<MailApp>> MailAppLauncher::installedApps(std::vector<MailApp> candidates) const {
  // A copy in the coroutine's frame: the launcher may be gone before the answers arrive.
  const auto canOpen = ports_.canOpen;
  std::vector<MailApp> installed;
  // Asks about one app at a time and keeps the order: if the first and third of three candidates
  // can be opened, the result is those two in that order. The candidates were taken by value, so
  // they live in the coroutine's frame across each wait.
  for (const auto& app : candidates) {
    // Compared in lower case, so the entry is dropped however it is capitalised, and before the
    // device is asked about it.
    if (lower(app.name) == "paypal") continue;
    if (co_await canOpen(app.iosLaunchScheme)) installed.push_back(app);
  }
  co_return installed;
}

Future<bool> MailAppLauncher::open(const MailApp& app) const { return ports_.open(app.iosLaunchScheme); }

MailAppPickerBottomSheet::Brand MailAppPickerBottomSheet::brandOf(const std::string& name) {
  static const std::vector<std::tuple<std::string, std::string, std::uint32_t>> brands{
      {"Gmail", "envelope", 0xFFEA4335},          {"Outlook", "envelope", 0xFF0078D4},
      {"Yahoo", "envelope", 0xFF6001D2},          {"Spark", "envelope", 0xFF1681FF},
      {"ProtonMail", "shield", 0xFF6D4AFF},       {"Airmail", "paper-plane-tilt", 0xFF4BA0F4},
      {"Fastmail", "lightning", 0xFF69639A},      {"Superhuman", "lightning", 0xFF6C35DE},
      {"Apple Mail", "envelope", 0xFF1A8CFF},
  };
  // The match is exact, including case. Dispatch is in knownApps but has no row here, so it gets
  // the plain envelope and the default colour, as an unknown name would.
  for (const auto& [brand, icon, color] : brands)
    if (brand == name) return {phosphorAsset(PhosphorWeight::regular, icon), Color(color)};
  return {phosphorAsset(PhosphorWeight::regular, "envelope"), Color(0xFF4835F2)};
}

WidgetPtr MailAppPickerBottomSheet::build(BuildContext& context) const {
  const auto d = sd::designOf(context);
  // The close handler keeps this pointer and uses it after build has returned, so it relies on the
  // context lasting as long as the sheet can be tapped.
  BuildContext* ctx = &context;
  const MediaQueryData* mq = MediaQuery::maybeOf(context);
  // Added as an empty box below the tiles, since the SafeArea leaves the bottom alone; the sheet's
  // background thus reaches the screen's edge while the tiles stay clear of it.
  const double bottomInset = mq ? mq->viewPadding.bottom : 0.0;

  WidgetList tiles;
  for (const auto& app : args.apps) {
    const Brand brand = brandOf(app.name);
    // Tap handlers hold copies of the callback and the app, so they do not depend on the loop's
    // references. An empty onOpen makes the tap do nothing.
    auto onOpen = args.onOpen;
    tiles.push_back(GestureDetector(
        {.onTap =
             [onOpen, app] {
               if (onOpen) onOpen(app);
             },
         .child = Container(
             {.padding = EdgeInsets::fromLTRB(sd::r(20), sd::r(12), sd::r(20), sd::r(12)),
              .decoration = BoxDecoration{.color = d.c.backgroundElevated,
                                          .borderRadius = BorderRadius::circular(sd::r(20)),
                                          .boxShadow = {BoxShadow{.color = d.c.shadowSubtle, .blur = 4}}},
              .clip = true,
              .child = Row({.spacing = sd::r(12),
                            .children = {Container({.alignment = Alignment::center(),
                                                    .decoration = BoxDecoration{.color = brand.color.withOpacity(0.12),
                                                                                .borderRadius = BorderRadius::circular(sd::r(8))},
                                                    .width = 36,
                                                    .height = 36,
                                                    .child = Icon(IconData{brand.icon}, {.size = sd::sp(20), .color = brand.color})}),
                                         Expanded(Text(app.name, {.style = sd::in(d.t.label14, d.c.textPrimary)})),
                                         Icon(sd::icon("caret-right"), {.size = sd::sp(20), .color = d.c.textTertiary})}})})}));
  }

  WidgetPtr header = SheetHeader({.title = sd::l10nOf(context).mail_picker_title(),
                                  .onClose = [ctx] { Navigator::of(*ctx).pop(); },
                                  .showDragHandle = true});
  // As wide as the screen, like every bottom sheet.
  return SafeArea({.top = false,
                   .bottom = false,
                   .child = Container({.width = mq ? std::optional<double>(mq->size.width) : std::nullopt, .child = Column({.mainAxisSize = MainAxisSize::min,
                                    .crossAxisAlignment = CrossAxisAlignment::stretch,
                                    .children = {header,
                                                 Padding(EdgeInsets::fromLTRB(sd::r(20), sd::r(20), sd::r(20), sd::r(12)),
                                                         Column({.mainAxisSize = MainAxisSize::min,
                                                                 .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                 .spacing = sd::r(8),
                                                                 .children = std::move(tiles)})),
                                                 SizedBox({.height = bottomInset})}})})});
}

Future<void> MailAppPickerBottomSheet::show(BuildContext& context, std::vector<MailApp> apps, MailAppLauncher launcher) {
  // The sheet is built after this call has returned, perhaps more than once, so the launcher moves
  // into shared ownership and the builder and tap handlers keep it alive.
  auto shared = std::make_shared<MailAppLauncher>(std::move(launcher));
  const auto d = sd::designOf(context);
  const double radius = sd::r(16);
  // The sheet's own result is dropped: the caller learns that it has closed, not which app was
  // chosen or whether it opened.
  return showModalBottomSheet<bool>(
             context,
             [apps, shared](BuildContext& sheetContext) -> WidgetPtr {
               BuildContext* ctx = &sheetContext;
               return MailAppPickerBottomSheet({.apps = apps, .onOpen = [shared, ctx](const MailApp& app) {
                                                  // Not awaited: the sheet closes whether or not the app opens.
                                                  shared->open(app).ignore();
                                                  // Uses the sheet's context, not the caller's, to
                                                  // find the navigator to pop.
                                                  Navigator::of(*ctx).pop();
                                                }});
             },
             SheetArgs{.backgroundColor = d.c.backgroundElevated,
                       .borderRadius = BorderRadius{radius, radius, 0, 0}})
      .then([](const std::optional<bool>&) {});
}

}  // namespace tess::app
