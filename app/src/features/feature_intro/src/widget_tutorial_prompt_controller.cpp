/*
 * Counts successful recordings in preferences and, once three are stored, offers the widget
 * tutorial in a confirm-or-decline dialog. Counting and showing are separate calls that meet only
 * in the stored values, so a caller records first and asks for the prompt afterwards. The
 * in-memory state blocks a repeat within this controller's lifetime, while the stored shown flag
 * blocks it across runs. Accepting opens the tutorial route; finishing the tutorial is reported
 * separately and also rules the prompt out.
 */
#include "tess/app/features/feature_intro/widget_tutorial_prompt_controller.hpp"

#include "intro_analytics.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/logging/events/widget_tutorial_events.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/session_flags.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/l10n/app_localizations.hpp"

namespace tess::app {

namespace {
constexpr const char* kShown = "widget_prompt_shown";
constexpr const char* kCompleted = "widget_prompt_tutorial_completed";
constexpr const char* kCount = "widget_prompt_recording_count";
constexpr const char* kInstalled = "widget_installed_local";
constexpr std::int64_t kRecordingsBeforePrompt = 3;
}  // namespace

const NotifierProvider<WidgetTutorialPromptController> widgetTutorialPromptControllerProvider(
    {.name = "widgetTutorialPromptControllerProvider"});

// The count stops at the threshold: stored values 0, 1 and 2 become 1, 2 and 3, and from then on,
// or once the prompt was shown, nothing more is written.
Future<void> WidgetTutorialPromptController::recordSuccessfulRecording() {
  PreferencesStore& store = ref().read(sharedPrefsServiceProvider)->store();
  if (store.getBool(kShown).value_or(false)) return Future<void>::value();
  const std::int64_t count = store.getInt(kCount).value_or(0);
  if (count >= kRecordingsBeforePrompt) return Future<void>::value();
  return store.setInt(kCount, count + 1).then([](bool) {});
}

Future<void> WidgetTutorialPromptController::showPromptIfEligible(std::function<bool()> mounted) {
  // Held in the coroutine frame so that the controller outlives the waits below, even if its owner
  // drops it meanwhile.
  auto self = std::static_pointer_cast<WidgetTutorialPromptController>(shared_from_this());
  if (state()) co_return;
  auto prefs = ref().read(sharedPrefsServiceProvider);
  PreferencesStore& store = prefs->store();
  if (store.getBool(kShown).value_or(false)) co_return;
  const std::int64_t count = store.getInt(kCount).value_or(0);
  if (count < kRecordingsBeforePrompt) co_return;
  if (store.getBool(kCompleted).value_or(false)) co_return;
  if (store.getBool(kInstalled).value_or(false)) co_return;
  // An empty callback counts as mounted. If the page has gone, the prompt stays unspent, since
  // nothing has been written yet.
  if (mounted && !mounted()) co_return;
  // Set before the first suspension, so a second call made while the write or the dialog is
  // pending returns at the state check.
  setState(true);
  // The run's interruption is taken at once, so that an introduction started in the same frame
  // does not open over the dialog.
  ref().read(sessionInterruptShownProvider.notifier()).markShown();
  // Stored before the dialog opens: leaving the app with the dialog open counts as shown.
  auto write = store.setBool(kShown, true);
  co_await write;
  Ref r = ref();
  auto log = [r](const LoggingEvent& event) mutable { logIntroEvent(r, event); };
  log(WidgetTutorialEvents::widgetTutorialPromptShown(count));
  auto l = lookupAppLocalizations(ref().read(localeNotifierProvider).appLocale);
  auto navigation = ref().read(rootNavigationProvider);
  GenericDialogRequest request;
  request.actionText = l->widget_tutorial_prompt_confirm();
  request.title = l->widget_tutorial_prompt_title();
  request.content = l->widget_tutorial_prompt_message();
  request.isDestructive = false;
  request.secondaryActionText = l->widget_tutorial_prompt_decline();
  auto answered = navigation->showGenericDialog(std::move(request));
  const std::optional<bool> answer = co_await answered;
  // A dialog closed without an answer yields no value and is logged as dismissed, like a decline.
  if (answer.value_or(false)) {
    log(WidgetTutorialEvents::widgetTutorialPromptAccepted());
    navigation->pushNamed("widget-tutorial", {}, {});
  } else {
    log(WidgetTutorialEvents::widgetTutorialPromptDismissed());
  }
}

Future<void> WidgetTutorialPromptController::markTutorialCompleted() {
  return ref().read(sharedPrefsServiceProvider)->store().setBool(kCompleted, true).then([](bool) {});
}

}  // namespace tess::app
