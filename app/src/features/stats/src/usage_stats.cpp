/*
 * Fetches the signed-in user's usage counts and draws them as a card, on its own or inside a
 * bottom sheet. The provider takes the user's id from the auth state and asks the repository,
 * which turns an unsuccessful answer into a failed future. The card watches that provider and
 * chooses between spinner, gap, empty hero and counts. Opening the sheet invalidates the provider
 * before the route is pushed, so the card built in it asks for new counts.
 */
#include "tess/app/features/stats/usage_stats.hpp"

#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/events/milestone_events.hpp"
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/consumer.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/navigator.hpp>
#include <tess/toolkit/scroll.hpp>

#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "tess/app/ui_kit/components/sheet_header.hpp"

namespace tess::app {

using namespace tess::ui;

// Throwing inside the continuation fails the future it returns, so callers handle a refusal from
// the back end just like a failed call. A refusal without an error text gives an empty message.
Future<UsageStatsResponse> StatsRepository::getUsageStats(const std::string& userId) const {
  return functions_->getUsageStats(userId).then([](UsageStatsResponse r) {
    if (!r.success) throw std::runtime_error(r.error.value_or(""));
    return r;
  });
}

const Provider<std::shared_ptr<const StatsRepository>> statsRepositoryProvider(
    [](Ref& ref) { return std::make_shared<const StatsRepository>(ref.read(firebaseFunctionsProvider)); },
    {.name = "statsRepositoryProvider"});

// Keyed on the signed-in user's id, so that another account never sees the previous one's counts.
const FutureProvider<UsageStatsResponse> cachedUsageStatsProvider = FutureProvider<UsageStatsResponse>(
    [](Ref ref) -> Future<UsageStatsResponse> {
      // Watching only the selected id means a change of account fetches again, while other changes
      // to the same user do not. Signing out makes the id empty and leads to the error below.
      const std::optional<std::string> uid =
          ref.watch(authNotifierProvider.select([](const AuthUser& u) { return u ? std::optional(u->uid) : std::nullopt; }));
      if (!uid) return Future<UsageStatsResponse>::error(std::make_exception_ptr(std::runtime_error("User not authenticated")));
      return ref.read(statsRepositoryProvider)->getUsageStats(*uid);
    },
    {.name = "cachedUsageStatsProvider"});

// The whole part is the hours and the fraction times 100 the minutes. Rounding matters because the
// subtraction is inexact: 2.3 - 2 is slightly under 0.3, so cutting off would give 29 minutes
// instead of 30. The hours are tested first, so 0 is written as zero minutes rather than zero
// hours.
std::string formatTimeSaved(const AppLocalizations& l, double t) {
  const auto hours = static_cast<std::int64_t>(std::trunc(t));
  const auto minutes = static_cast<std::int64_t>(std::round((t - static_cast<double>(hours)) * 100));
  if (hours == 0) return l.minutesShort(minutes);
  if (minutes == 0) return l.hoursShort(hours);
  return l.hoursShort(hours) + l.minutesShort(minutes);
}

namespace {

const Color kText{0xFF14121A}, kSecondary{0xFF5E5A6B}, kAccent{0xFF6D4AFF}, kPill{0xFFF1EEFF}, kTime{0xFFE8F4FF},
    kWords{0xFFFFF1E6};

// The name is the file's name without its ending: "clock" gives
// "assets/icons/phosphor/regular/clock.svg". An icon from another folder, like the confetti in the
// pill, needs its own IconData.
IconData glyph(const std::string& name) { return IconData{"assets/icons/phosphor/regular/" + name + ".svg"}; }

// Falls back to English when the context has no localizations above it. The fallback is built once
// and kept for the life of the program, so the returned reference stays valid.
const AppLocalizations& texts(BuildContext& context) {
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  const AppLocalizations* found = Localizations::of<AppLocalizations>(context);
  return found ? *found : *english;
}

// The fixed height gives the column spare room, which pushes the label to the top and the number
// to the bottom and keeps two cards side by side equally tall. The label is wrapped in Expanded so
// that a long translation is cut with an ellipsis instead of overflowing the row.
WidgetPtr statCard(const std::string& key, const std::string& icon, const std::string& label, const std::string& value, Color tint) {
  return Container({.key = ValueKey(key),
                    .padding = EdgeInsets::all(14),
                    .decoration = BoxDecoration{.color = tint, .borderRadius = BorderRadius::circular(16)},
                    .height = 110,
                    .child = Column({.mainAxisAlignment = MainAxisAlignment::spaceBetween,
                                     .crossAxisAlignment = CrossAxisAlignment::start,
                                     .children = {Row({.spacing = 6,
                                                       .children = {Icon(glyph(icon), {.size = 18, .color = kText}),
                                                                    Expanded(Text(label, {.style = TextStyle{.fontSize = 14, .color = kSecondary},
                                                                                          .maxLines = 1,
                                                                                          .overflow = TextOverflow::ellipsis}))}}),
                                                  Text(value, {.style = TextStyle{.fontSize = 30, .fontWeight = FontWeight::w700, .color = kText}})}})});
}

WidgetPtr emptyHero(const AppLocalizations& l) {
  return Column({.crossAxisAlignment = CrossAxisAlignment::center,
                 .spacing = 10,
                 .children = {Container({.alignment = Alignment::center(),
                                         .decoration = BoxDecoration{.gradient = Gradient::linear({Color(0xFF3B82F6), Color(0xFF8B5CF6)}),
                                                                     .shape = BoxShape::circle},
                                         .width = 72,
                                         .height = 72,
                                         .child = Icon(glyph("rocket-launch"), {.size = 34, .color = Colors::white})}),
                              Text(l.stats_empty_title(), {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700, .color = kText},
                                                           .textAlign = TextAlign::center}),
                              Text(l.stats_empty_subtitle(), {.style = TextStyle{.fontSize = 14, .color = kSecondary},
                                                              .textAlign = TextAlign::center})}});
}

class UsageStatsCard : public ConsumerWidget {
 public:
  WidgetPtr build(BuildContext& context, WidgetRef& ref) const override {
    const auto& l = texts(context);
    const auto stats = ref.watch(cachedUsageStatsProvider);
    // The spinner is for a load with nothing to show yet; if the state still holds earlier counts
    // during a refresh, those stay on screen.
    if (stats.isLoading() && !stats.hasValue()) return Center(CircularProgressIndicator({.color = kAccent}));
    const UsageStatsResponse* s = stats.valueOrNull();
    // An error wins over counts that may still be held, so a failed refresh shows the gap and not
    // old numbers. The null check also protects the reads of s below.
    if (stats.hasError() || !s) return SizedBox({.height = 20});
    // Without notes the hero shows whatever the other counts say. With notes, both time and words
    // must be zero: 3 notes, no time and 120 words still show the cards.
    if (s->notesCreated == 0 || (s->timeSaved == 0 && s->wordsGenerated == 0)) return emptyHero(l);
    WidgetPtr pill = Container(
        {.key = ValueKey("stats_notes_created"),
         .padding = EdgeInsets::symmetric(16, 14),
         .decoration = BoxDecoration{.color = kPill, .borderRadius = BorderRadius::circular(100)},
         .child = Row({.spacing = 10,
                       .children = {Icon(glyph("note"), {.size = 20, .color = kAccent}),
                                    Expanded(Text(l.statsSheet_notesCreated(s->notesCreated),
                                                  {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = kText}})),
                                    Icon(IconData{"assets/svg_icons/confetti.svg"}, {.size = 24})}})});
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                   .spacing = 12,
                   .children = {pill, Row({.spacing = 12,
                                           .children = {Expanded(statCard("stats_time_saved", "clock", l.statsSheet_timeSaved(),
                                                                          formatTimeSaved(l, s->timeSaved), kTime)),
                                                        Expanded(statCard("stats_total_words", "article", l.statsSheet_totalWords(),
                                                                          toCompact(s->wordsGenerated), kWords))}})}});
  }
};

}  // namespace

WidgetPtr UsageStats() { return UsageStatsCard(); }

// Uses the container only before the wait on the sheet, not while it is open. The returned future
// finishes when the push's own future does.
Future<void> showStatsFromSettings(ProviderContainer& container) {
  // Logging must not keep the sheet from opening, so it is guarded twice: the try covers a
  // provider or call that throws at once, and catchError covers a log that fails later.
  try {
    if (auto analytics = container.read(coreAnalyticsProvider))
      analytics->logEvent(MilestoneEvents::myStatsOpenedEvent())
          .catchError([](std::exception_ptr) {})
          .ignore();
  } catch (const std::exception&) {
  }
  // Has to come before the push: the card watches the provider as soon as the sheet is built. It
  // also takes effect when there turns out to be no navigator to push on.
  container.invalidate(cachedUsageStatsProvider);
  auto navigation = container.read(rootNavigationProvider);
  BuildContext* root = navigation ? navigation->rootContext() : nullptr;
  // Without a root context or a navigator the function ends normally with no sheet, so the caller
  // gets no error to handle.
  if (!root) co_return;
  auto* nav = Navigator::maybeOf(*root);
  if (!nav) co_return;
  SheetArgs args;
  args.isScrollControlled = true;
  // Fully transparent, because the container built below paints its own white background with
  // rounded top corners; an opaque colour here would show behind those corners.
  args.backgroundColor = Color(0x00000000);
  args.barrierColor = Color::fromARGB(128, 0, 0, 0);
  co_await nav->push(std::make_shared<ModalBottomSheetRoute>(
      [](BuildContext& context) -> WidgetPtr {
        const auto* media = MediaQuery::maybeOf(context);
        // The sheet's last cards stay above the home indicator's strip.
        const double bottomInset = media ? media->padding.bottom : 0.0;
        // With a bottom inset of 34 the lower padding is 24 + 34 = 58. The height is capped at 95%
        // of the screen and longer content scrolls; without media data the cap is 800 * 0.95 = 760
        // and the width is left unset.
        return Container({.padding = EdgeInsets::fromLTRB(20, 8, 20, 24 + bottomInset),
                          .decoration = BoxDecoration{.color = Colors::white, .borderRadius = BorderRadius::vertical(24, 0)},
                          .width = media ? std::optional<double>(media->size.width) : std::nullopt,
                          .maxHeight = (media ? media->size.height : 800) * 0.95,
                          .child = SingleChildScrollView(Column(
                              {.mainAxisSize = MainAxisSize::min,
                               .crossAxisAlignment = CrossAxisAlignment::stretch,
                               .spacing = 16,
                               .children = {SheetHeader({.title = "Tessivane", .onClose = [&context] { Navigator::pop(context); }}),
                                            UsageStats()}}))});
      },
      std::move(args)));
}

}  // namespace tess::app
