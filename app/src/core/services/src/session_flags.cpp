#include "tess/app/core/services/session_flags.hpp"

#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"

namespace tess::app {

bool SessionInterruptShown::tryClaim() {
  if (state()) return false;
  setState(true);
  return true;
}

void SessionInterruptShown::markShown() { setState(true); }

const NotifierProvider<SessionInterruptShown> sessionInterruptShownProvider({.name = "sessionInterruptShownProvider"});

namespace {
// Stores true, then shows it (if the holder is still alive).
template <class N>
Future<void> dismissHint(std::shared_ptr<N> self, Future<bool> write) {
  co_await write;
  if (self->mounted()) self->setState(true);
}
}  // namespace

bool CalendarIconDismissed::build() { return ref().watch(sharedPrefsServiceProvider)->getCalendarIconDismissed(); }

Future<void> CalendarIconDismissed::dismiss() {
  auto self = std::static_pointer_cast<CalendarIconDismissed>(shared_from_this());
  return dismissHint(self, ref().read(sharedPrefsServiceProvider)->setCalendarIconDismissed());
}

const NotifierProvider<CalendarIconDismissed> calendarIconDismissedProvider =
    NotifierProvider<CalendarIconDismissed>::autoDispose({.name = "calendarIconDismissedProvider"});

bool SpeakerRenameHintDismissed::build() {
  return ref().watch(sharedPrefsServiceProvider)->getSpeakerRenameHintDismissed();
}

Future<void> SpeakerRenameHintDismissed::dismiss() {
  auto self = std::static_pointer_cast<SpeakerRenameHintDismissed>(shared_from_this());
  return dismissHint(self, ref().read(sharedPrefsServiceProvider)->setSpeakerRenameHintDismissed());
}

const NotifierProvider<SpeakerRenameHintDismissed> speakerRenameHintDismissedProvider =
    NotifierProvider<SpeakerRenameHintDismissed>::autoDispose({.name = "speakerRenameHintDismissedProvider"});

}  // namespace tess::app
