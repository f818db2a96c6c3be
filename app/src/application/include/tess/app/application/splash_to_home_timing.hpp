#pragma once
// How long the user waits between the end of the start-up sequence and a usable home screen.

#include "tess/app/core/logging/splash_to_home_time.hpp"
#include "tess/state/notifier.hpp"

namespace tess::app {

class SplashToHomeTiming : public Notifier<SplashToHomeTime> {
 public:
  SplashToHomeTime build() override { return {}; }
  // Overwrites any earlier value (every successful start-up run).
  void markSplashCompleted();
  // Only the first home page counts.
  void markHomePageFirstFrame();
  // The first data of the notes list: sends "splash_to_home_time" once when the splash mark is set.
  void markNotesLoaded();
  const SplashToHomeTime& record() const { return record_; }

 private:
  // The marks are written in place; nobody is notified.
  SplashToHomeTime record_;
};

extern const NotifierProvider<SplashToHomeTiming> splashToHomeTimingProvider;

}  // namespace tess::app
