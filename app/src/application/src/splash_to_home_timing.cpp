/*
 * Records when the splash ended, the home page drew its first frame and the notes loaded, keeping
 * the first time for the last two, and then logs the intervals as one event.
 */
#include "tess/app/application/splash_to_home_timing.hpp"

#include "tess/app/application/neighbour_services.hpp"
#include "tess/app/core/logging/events/app_init_events.hpp"
#include "tess/runtime/clock.hpp"

namespace tess::app {

void SplashToHomeTiming::markSplashCompleted() { record_.splashCompletedAt = Clock::current().nowLocal(); }

void SplashToHomeTiming::markHomePageFirstFrame() {
  if (!record_.homeFirstFrameAt) record_.homeFirstFrameAt = Clock::current().nowLocal();
}

void SplashToHomeTiming::markNotesLoaded() {
  if (record_.notesLoadedAt) return;
  record_.notesLoadedAt = Clock::current().nowLocal();
  // The notes time is already stored, so a splash mark that comes later sends no event.
  if (!record_.splashCompletedAt) return;
  ref().read(neighbours::neighbourServicesProvider)
      ->logging->logEvent(
          AppInitEvents::splashToHomeTime(record_.splashToHomeMs(), record_.splashToNotesMs(), record_.homeToNotesMs()));
}

const NotifierProvider<SplashToHomeTiming> splashToHomeTimingProvider({.name = "splashToHomeTimingProvider"});

}  // namespace tess::app
