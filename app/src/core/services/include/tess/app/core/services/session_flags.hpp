#pragma once

#include "tess/runtime/future.hpp"
#include "tess/state/notifier.hpp"

namespace tess::app {

// At most one unrequested interruption (feature intro, rating prompt, widget tutorial prompt)
// per app run. False at the start of every run; never stored.
class SessionInterruptShown : public Notifier<bool> {
 public:
  bool build() override { return false; }
  // Claims the run's slot: true only for the first claim.
  bool tryClaim();
  void markShown();
};
extern const NotifierProvider<SessionInterruptShown> sessionInterruptShownProvider;

// A hint the user closed, remembered across launches under a preference key.
class CalendarIconDismissed : public Notifier<bool> {
 public:
  bool build() override;
  Future<void> dismiss();
};
extern const NotifierProvider<CalendarIconDismissed> calendarIconDismissedProvider;

class SpeakerRenameHintDismissed : public Notifier<bool> {
 public:
  bool build() override;
  Future<void> dismiss();
};
extern const NotifierProvider<SpeakerRenameHintDismissed> speakerRenameHintDismissedProvider;

}  // namespace tess::app
