// The audio's download button: the icon, a progress ring while the copy is made and shared, and
// "Retry" after a failure.
#include <memory>

#include "tess/app/features/notes/share/export_actions.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"

namespace tess::app {

using namespace tess::ui;

namespace {

const Color kDownloadError(0xFFD92D20);

class DownloadButtonView : public StatefulWidget {
 public:
  // A null key is replaced by "download_button"; a key passed in by the caller is kept, which is
  // what lets startDownloadAndShare find this button's state later.
  DownloadButtonView(std::string localPath, std::string url, std::optional<std::string> title, Color color, double iconSize, Key key)
      : StatefulWidget(key.isNull() ? ValueKey("download_button") : std::move(key)),
        localPath(std::move(localPath)),
        url(std::move(url)),
        title(std::move(title)),
        color(color),
        iconSize(iconSize) {}
  std::unique_ptr<StateBase> createState() const override;
  std::string localPath, url;
  std::optional<std::string> title;
  Color color;
  double iconSize;
};

class DownloadButtonState : public ConsumerState<DownloadButtonView> {
 public:
  // Clears the shared flag before the base class disposes, so a copy or share still running sees
  // that the button is gone and neither touches this state nor shows its closing messages.
  void dispose() override {
    *alive_ = false;
    ConsumerState::dispose();
  }

  // The whole operation; a second tap while it runs does nothing.
  void downloadAndShare() {
    // The flag is set before any asynchronous work starts, so taps during the copy and the share
    // sheet return here.
    if (isLoading_) return;
    setState([&] {
      isLoading_ = true;
      error_.reset();
    });
    // Services and texts are fetched while the context is usable. The operation then holds them
    // through shared pointers and can outlast the button.
    auto services = ProviderScope::containerOf(context()).read(noteShareServicesProvider);
    // The localizations are copied into an object the operation owns; without any in the tree,
    // English is looked up instead.
    L10nPtr l;
    if (const auto* found = Localizations::of<AppLocalizations>(context())) l = std::make_shared<const AppLocalizations>(*found);
    else l = std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(LocaleTag("en")).release());
    // The callbacks capture this pointer by value, so the flag stays readable after the state is
    // destroyed.
    auto alive = alive_;
    const auto& w = widget();
    downloadAndShareAudio(w.localPath, w.url, w.title, l, services, [alive] { return *alive; })
        .then([this, alive](const std::optional<std::string>& error) {
          // The flag must be tested first: mounted() goes through this, which may no longer exist.
          if (!*alive || !mounted()) return;
          setState([&] {
            isLoading_ = false;
            // Nothing returned brings the icon back; a returned text leads to "Retry". The text
            // itself is not displayed.
            error_ = error;
          });
        })
        .ignore();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& w = widget();
    // A retry runs the same operation, which clears the error and so replaces this row with the
    // ring.
    if (error_) {
      const auto* l = Localizations::of<AppLocalizations>(context);
      return GestureDetector(
          {.key = ValueKey("download_retry"),
           .onTap = [this] { downloadAndShare(); },
           .child = Row({.mainAxisSize = MainAxisSize::min,
                         .spacing = 4,
                         .children = {Icon(IconData{"assets/icons/phosphor/regular/warning-circle.svg"},
                                           {.size = w.iconSize, .color = kDownloadError}),
                                      Text(l ? l->download_retry() : std::string("Retry"),
                                           {.style = TextStyle{.fontSize = 14, .fontWeight = FontWeight::w600, .color = kDownloadError}})}})});
    }
    WidgetPtr face = isLoading_ ? WidgetPtr(SizedBox({.width = w.iconSize,
                                             .height = w.iconSize,
                                             .child = CircularProgressIndicator({.color = w.color.withOpacity(0.8), .strokeWidth = 2})}))
                                : WidgetPtr(Icon(IconData{"assets/icons/phosphor/regular/download-simple.svg"}, {.size = w.iconSize, .color = w.color}));
    // The fixed 36 by 36 box keeps the layout still when icon and ring swap. The tap handler stays
    // attached while loading and relies on the guard in downloadAndShare.
    return GestureDetector({.key = ValueKey(isLoading_ ? "download_loading" : "download_icon"),
                            .onTap = [this] { downloadAndShare(); },
                            .child = SizedBox({.width = 36, .height = 36, .child = Center(face)})});
  }

 private:
  bool isLoading_ = false;
  std::optional<std::string> error_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> DownloadButtonView::createState() const { return std::make_unique<DownloadButtonState>(); }

}  // namespace

// Starts the same operation from outside the widget. A key with no mounted state, or one belonging
// to another kind of widget, is ignored.
void startDownloadAndShare(const GlobalKeyBase& key) {
  if (auto* state = dynamic_cast<DownloadButtonState*>(key.currentStateBase()); state && state->mounted()) state->downloadAndShare();
}

WidgetPtr DownloadButton(std::string localPath, std::string url, std::optional<std::string> title, Color color, double iconSize,
                         Key key) {
  return DownloadButtonView(std::move(localPath), std::move(url), std::move(title), color, iconSize, std::move(key));
}

}  // namespace tess::app
