#pragma once
// App-wide banners: a tinted card at the bottom of the screen over every route, one at a time in
// the order requested. Callers pass texts already taken from the message catalogue.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tess/runtime/duration.hpp>
#include <tess/runtime/future.hpp>
#include <tess/state/provider.hpp>
#include <tess/toolkit/navigator.hpp>

namespace tess::app {

enum class BannerKind { error, success, warning, info, importing };

// One queued banner: closes it, and completes when it has closed for whatever reason.
class BannerHandle {
 public:
  void close();
  bool isClosed() const;
  // On screen now (not waiting behind another banner, not closed).
  bool isShowing() const;
  Future<void> closed() const;

  struct Record;
  explicit BannerHandle(std::shared_ptr<Record> record) : record_(std::move(record)) {}

 private:
  std::shared_ptr<Record> record_;
};

class GlobalNotificationManager {
 public:
  // Plays the haptic of a banner kind (error, success and warning have one).
  using HapticPlayer = std::function<void(BannerKind)>;

  struct ErrorOptions {
    std::optional<Duration> duration;
    std::optional<ui::EdgeInsets> margin;
    std::optional<std::string> actionLabel;
    std::function<void()> onAction;
  };
  struct WarningOptions {
    std::optional<Duration> duration;
    std::function<void()> onTap;
  };
  struct InfoOptions {
    std::optional<std::string> actionLabel;
    std::function<void()> onAction;
  };

  explicit GlobalNotificationManager(HapticPlayer haptics);
  ~GlobalNotificationManager();
  GlobalNotificationManager(const GlobalNotificationManager&) = delete;
  GlobalNotificationManager& operator=(const GlobalNotificationManager&) = delete;

  // The app frame gives this key to its root banner messenger.
  const ui::GlobalKey<ui::BannerMessengerState>& messengerKey() const { return messengerKey_; }

  void showError(const std::string& message, ErrorOptions options = {});
  // The banner's handle (none when no messenger is attached): it may be closed before its time.
  std::shared_ptr<BannerHandle> showSuccess(const std::string& message, std::optional<ui::EdgeInsets> margin = std::nullopt);
  void showWarning(const std::string& message, WarningOptions options = {});
  void showInfo(const std::string& message, InfoOptions options = {});
  // The importing banner's handle, or none when no messenger is attached.
  std::shared_ptr<BannerHandle> showImporting(const std::string& message);
  void dismissImporting();
  // Hides the visible banner and drops the waiting ones.
  void clearSnackBars();
  // A bar of buttons at the foot of a page (the note page's tools): while the returned token is
  // held and `shown` says the bar's page is the one on top (no sheet, dialog or page over it),
  // banners float `height` above the foot of the screen, so that none covers its buttons. The
  // latest such bar counts. The banner showing follows when the bar comes or goes, and when
  // `routeChanges` hears that the route on top changed.
  std::shared_ptr<void> keepClearOfBottomBar(double height, std::function<bool()> shown);
  // How far above the foot of the screen a banner floats now (0 without such a bar).
  double bottomBarHeight() const;
  // Give it to the navigator that holds the pages with such bars: a sheet coming over the page or
  // going moves the banner showing to the foot or back above the bar.
  ui::NavigatorObserver& routeChanges() { return routeChanges_; }

  const std::shared_ptr<BannerHandle>& importingBanner() const { return importingBanner_; }

  static constexpr auto defaultDuration = std::chrono::seconds(4);
  static constexpr auto infoDuration = std::chrono::seconds(6);
  static constexpr auto importingDuration = std::chrono::seconds(120);

 private:
  struct Order;
  std::shared_ptr<BannerHandle> show(Order order);
  ui::BannerMessengerState* messenger() const;

  ui::GlobalKey<ui::BannerMessengerState> messengerKey_;
  HapticPlayer haptics_;
  std::shared_ptr<BannerHandle> importingBanner_;
  struct BottomBar {
    int id;
    double height;
    std::function<bool()> shown;
  };
  std::shared_ptr<std::vector<BottomBar>> bottomBars_ = std::make_shared<std::vector<BottomBar>>();
  int nextBottomBar_ = 0;
  static double liftOver(const std::vector<BottomBar>& bars);
  void refreshBanner() const;
  class RouteChanges final : public ui::NavigatorObserver {
   public:
    explicit RouteChanges(const GlobalNotificationManager& manager) : manager_(manager) {}
    void didPush(ui::Route&, ui::Route*) override { manager_.refreshBanner(); }
    void didPop(ui::Route&, ui::Route*) override { manager_.refreshBanner(); }
    void didRemove(ui::Route&, ui::Route*) override { manager_.refreshBanner(); }
    void didReplace(ui::Route*, ui::Route*) override { manager_.refreshBanner(); }

   private:
    const GlobalNotificationManager& manager_;
  };
  RouteChanges routeChanges_{*this};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// One manager per container, kept for the container's life.
extern const Provider<std::shared_ptr<GlobalNotificationManager>> globalNotificationManagerProvider;

}  // namespace tess::app
