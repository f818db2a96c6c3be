#pragma once
// Shared by the home screen's widgets: the catalogue, the colours, and the stand-in of a tab
// that is built elsewhere.
#include <functional>
#include <memory>
#include <string>

#include <tess/toolkit/foundation.hpp>
#include <tess/toolkit/style.hpp>
#include <tess/toolkit/widget.hpp>

#include "tess/app/presentation/home/home_page.hpp"

namespace tess::app {

class AppLocalizations;
class SharedPrefsService;

const AppLocalizations& homeL10n(tess::ui::BuildContext& context);

struct HomePalette {
  tess::ui::Color surface{0xFFFFFFFF};
  tess::ui::Color surfaceMuted{0xFFF4F3F8};
  tess::ui::Color textPrimary{0xFF14121A};
  tess::ui::Color textSecondary{0xFF5E5A6B};
  tess::ui::Color textTertiary{0xFF8B8799};
  tess::ui::Color accent{0xFF6D4AFF};
  tess::ui::Color accentMuted{0xFFEFEAFF};
  tess::ui::Color onAccent{0xFFFFFFFF};
  tess::ui::Color border{0xFFE4E1EC};
  tess::ui::Color error{0xFFD93025};
  tess::ui::Color warning{0xFFE8A317};
  tess::ui::Color lightError{0xFFFDECEA};
  tess::ui::Color lightWarning{0xFFFFF6E0};
};
// The palette of the brightness the home screen follows (light until a page of it was built).
const HomePalette& homePalette();
// The brand's gradient of the landing-page buttons and the use-case pictures.
const tess::ui::Gradient& homeBrandGradient();

// Hands the page's port to the widgets below it (homePort()).
class HomePortScope : public tess::ui::InheritedWidget {
 public:
  HomePortScope(std::shared_ptr<HomePort> port, tess::ui::WidgetPtr child)
      : InheritedWidget(std::move(child)), port(std::move(port)) {}
  bool updateShouldNotify(const InheritedWidget& old) const override {
    return static_cast<const HomePortScope&>(old).port != port;
  }
  std::shared_ptr<HomePort> port;
};

// Marks the cards of the folder list in manual order: a long press there lifts the card for
// dragging instead of opening the note's options.
class ReorderableCardScope : public tess::ui::InheritedWidget {
 public:
  explicit ReorderableCardScope(tess::ui::WidgetPtr child) : InheritedWidget(std::move(child)) {}
  bool updateShouldNotify(const InheritedWidget&) const override { return false; }
  static bool of(tess::ui::BuildContext& context) { return context.getInheritedWidgetOfExactType<ReorderableCardScope>() != nullptr; }
};

// The port of the home page above `context`, to hand to sheets that outlive the build.
std::shared_ptr<HomePort> homePortPtr(tess::ui::BuildContext& context);

// The app's preferences, or none where the app did not bind them.
std::shared_ptr<SharedPrefsService> homePrefs(Ref& ref);

// Starts a recording from `source` unless a start is running (`starting`): `setStarting` marks
// the start running and, once it is over, done (not after `alive` turned false).
void startRecordingOnce(tess::ui::BuildContext& context, const std::string& source, bool starting,
                        std::function<void(bool)> setStarting, std::shared_ptr<bool> alive);


}  // namespace tess::app
