/*
 * Shows banners through a messenger found by key and hands out handles that tell when a banner has
 * gone. The show methods each fill an Order; show() turns it into a request whose builder calls
 * bannerContent. The messenger's onDismissed and BannerHandle::close both end in Record::finish,
 * so a handle's future completes once. The list of bottom bars is shared with the builders, which
 * lets a visible banner move when a bar comes or goes. One importing banner is tracked at a time,
 * and show() closes it before it puts up another banner.
 */
#include "tess/app/shared/notifications/global_notification_manager.hpp"

#include <algorithm>
#include <limits>

#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/dismissible.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/scroll.hpp>

#include "design.hpp"
#include "haptics_bridge.hpp"

namespace tess::app {

using namespace tess::ui;
namespace sd = shared_detail;

// Shared between the handle and the messenger's callbacks, so it lasts as long as either still
// needs it.
struct BannerHandle::Record {
  int id = 0;  // the messenger's id of the banner
  ui::GlobalKey<ui::BannerMessengerState> messengerKey;
  // Used for comparison and not dereferenced. An id means something just to the messenger that
  // gave it, so it must not be sent to another one that has since taken over the key.
  const ui::BannerMessengerState* messenger = nullptr;  // the one it was queued on
  bool closed = false;
  Completer<void> done;

  // One banner can get here twice, from the messenger and from close(). Setting the flag before
  // completing makes the later call return instead of completing `done` again.
  void finish() {
    if (closed) return;
    closed = true;
    done.complete();
  }
};

// Holds its own reference to the record, so that the rest of the method still has it if the handle
// is let go while the messenger's callbacks run.
void BannerHandle::close() {
  auto r = record_;
  if (r->closed) return;
  // The messenger hides it when it shows and drops it when it waits; either way it says so
  // through the banner's onDismissed.
  if (auto* m = r->messengerKey.currentState(); m && m == r->messenger && m->mounted()) m->close(r->id);
  // Ends the record even when the messenger is gone or replaced, so that a wait on closed() does
  // not hang. If onDismissed has already finished it, this does nothing.
  r->finish();
}

bool BannerHandle::isClosed() const { return record_->closed; }

Future<void> BannerHandle::closed() const { return record_->done.future(); }

// A banner still waiting its turn is neither closed nor showing: its id differs from the
// messenger's current one.
bool BannerHandle::isShowing() const {
  const auto& r = record_;
  if (r->closed) return false;
  auto* m = r->messengerKey.currentState();
  return m && m == r->messenger && m->mounted() && m->currentId() == r->id;
}

// What one show operation asks for.
struct GlobalNotificationManager::Order {
  BannerKind kind;
  std::string message;
  Duration duration;
  // Unset means 16 on the left and right and nothing above or below.
  std::optional<EdgeInsets> margin;
  // Needs onAction beside it: a label without an action, or an action without a label, gives no
  // button.
  std::optional<std::string> actionLabel;
  std::function<void()> onAction;
  std::function<void()> onTap;
};

namespace {

struct Look {
  Color background, border, text;
};

// Info and importing leave the switch and share the brand colours.
Look lookOf(BannerKind kind, const LumetColors& c) {
  switch (kind) {
    case BannerKind::error: return {c.errorBackground, c.errorBorder, c.errorText};
    case BannerKind::success: return {c.successBackground, c.successBorder, c.successText};
    case BannerKind::warning: return {c.warningBackground, c.warningBorder, c.warningText};
    case BannerKind::info:
    case BannerKind::importing: break;
  }
  return {c.brandBackground, c.brandBorder, c.brandText};
}

// Importing does not come through here, as bannerContent draws a spinner for it; the default
// serves info.
const char* iconName(BannerKind kind) {
  switch (kind) {
    case BannerKind::error: return "warning-circle";
    case BannerKind::success: return "check-circle";
    case BannerKind::warning: return "warning";
    default: return "info";
  }
}

// The banner as the messenger lays it out: a card at the bottom, above the keyboard.
WidgetPtr bannerContent(BuildContext& context, BannerKind kind, const std::string& message, const std::optional<EdgeInsets>& margin,
                        const std::optional<std::string>& actionLabel, const std::function<void()>& onAction,
                        const std::function<void()>& onTap, const std::function<void()>& dismiss, Key key, double bottomBar) {
  // The palette of the app's brightness as the toolkit theme at the messenger says.
  const auto design = sd::designFor(Theme::of(context).brightness);
  const Look look = lookOf(kind, design.c);
  const auto labelStyle = sd::in(design.t.label14, look.text);

  WidgetPtr leading;
  if (kind == BannerKind::importing) {
    leading = SizedBox({.width = 20, .height = 20,
                        .child = CircularProgressIndicator({.color = look.text, .strokeWidth = 2})});
  } else {
    leading = Icon(sd::icon(iconName(kind)), {.size = sd::sp(20), .color = look.text});
  }

  WidgetList row{leading, SizedBox({.width = 12}), Expanded(Text(message, {.style = labelStyle}))};
  if (actionLabel && onAction) {
    // onAction is a reference parameter, and the tap comes after this function has returned, so
    // the handler takes a copy.
    auto run = onAction;
    row.push_back(SizedBox({.width = 8}));
    row.push_back(GestureDetector(
        {.onTap = [dismiss, run] {
           dismiss();
           run();
         },
         .child = Container({.padding = EdgeInsets::fromLTRB(12, 16, 12, 16),
                             .decoration = BoxDecoration{.color = look.text.withOpacity(0.1),
                                                         .borderRadius = BorderRadius::circular(sd::r(8))},
                             .child = Text(*actionLabel, {.style = labelStyle})})}));
  }

  WidgetPtr card = TransitionDecorator(
      Duration(std::chrono::milliseconds(200)), Curves::linear, {"color"},
      Container({.padding = EdgeInsets::fromLTRB(16, 12, 16, 12),
                 .decoration = BoxDecoration{.color = look.background,
                                             .border = Border::all(1, look.border),
                                             .borderRadius = BorderRadius::circular(sd::r(16))},
                 .width = std::numeric_limits<double>::infinity(),  // the screen's width less the margins
                 .clip = true,
                 .child = Row({.children = std::move(row)})}));
  // The card reacts to taps just when there is something to run. As with the action button, the
  // banner is dismissed before the callback is called.
  if (onTap) {
    auto tap = onTap;
    card = GestureDetector({.onTap =
                                [dismiss, tap] {
                                  dismiss();
                                  tap();
                                },
                            .child = card});
  }

  // The larger of keyboard and bar is used, not their sum: with a keyboard of 300 and a bar of 80
  // the banner is lifted by 300, and by 80 once the keyboard is down. Without a media query the
  // keyboard counts as 0.
  const double keyboard = MediaQuery::maybeOf(context) ? MediaQuery::of(context).viewInsets.bottom : 0.0;
  const EdgeInsets outer = margin.value_or(EdgeInsets::fromLTRB(16, 0, 16, 0));
  // The messenger places the banner (floating at the foot of the screen).
  // Above the keyboard, and above a page's bar of buttons (the keyboard covers that bar when up).
  return KeyedSubtree(Padding(EdgeInsets{.bottom = std::max(keyboard, bottomBar)},
                              Padding(outer, Dismissible({.key = ValueKey("global_notification_banner"),
                                                          .child = card,
                                                          .onDismissed = [dismiss](DismissDirection) { dismiss(); },
                                                          .direction = DismissDirection::horizontal}))),
                      std::move(key));
}

}  // namespace

GlobalNotificationManager::GlobalNotificationManager(HapticPlayer haptics) : haptics_(std::move(haptics)) {}

// Importing callbacks and bottom-bar tokens can outlive the manager; this tells them to leave its
// members alone.
GlobalNotificationManager::~GlobalNotificationManager() { *alive_ = false; }

// A state that is no longer mounted counts as none, so callers have a single null test to make.
BannerMessengerState* GlobalNotificationManager::messenger() const {
  auto* s = messengerKey_.currentState();
  return s && s->mounted() ? s : nullptr;
}

// Returns null when no messenger is mounted, and does so before anything has changed: a tracked
// importing banner is kept and no haptic plays.
std::shared_ptr<BannerHandle> GlobalNotificationManager::show(Order order) {
  auto* m = messenger();
  if (!m) return nullptr;
  dismissImporting();

  auto record = std::make_shared<BannerHandle::Record>();
  auto handle = std::make_shared<BannerHandle>(record);

  // One immutable Order serves each rebuild of the banner, and the builder keeps it alive after
  // this call has returned.
  auto s = std::make_shared<const Order>(std::move(order));
  BannerRequest request;
  request.duration = s->duration;
  // Captures the record rather than the handle, so the request does not hold the handle alive.
  request.onDismissed = [record] { record->finish(); };
  // The lift is read at each build: the bar's page may be covered or uncovered while it shows.
  request.builder = [record, s, bars = bottomBars_](BuildContext& context, const std::function<void()>& dismiss) -> WidgetPtr {
    // Keying by the record gives each banner an identity of its own, even when two in a row carry
    // the same text.
    return bannerContent(context, s->kind, s->message, s->margin, s->actionLabel, s->onAction, s->onTap,
                         dismiss, ObjectKey(record.get()), liftOver(*bars));
  };
  // The id is known once the messenger has taken the request, so the record is completed here,
  // before the handle reaches the caller.
  record->id = m->show(std::move(request));
  record->messengerKey = messengerKey_;
  record->messenger = m;
  const bool felt = s->kind == BannerKind::error || s->kind == BannerKind::success || s->kind == BannerKind::warning;
  if (felt && haptics_) haptics_(s->kind);
  return handle;
}

void GlobalNotificationManager::showError(const std::string& message, ErrorOptions options) {
  show(Order{.kind = BannerKind::error,
            .message = message,
            .duration = options.duration.value_or(Duration(defaultDuration)),
            .margin = options.margin,
            .actionLabel = options.actionLabel,
            .onAction = options.onAction});
}

// The result is a token that the caller must hold for as long as the bar exists. Its pointer is
// null, so it tests as empty, yet the deleter still runs when the last copy goes; that takes the
// bar off the list and rebuilds the banner.
std::shared_ptr<void> GlobalNotificationManager::keepClearOfBottomBar(double height, std::function<bool()> shown) {
  const int id = ++nextBottomBar_;
  bottomBars_->push_back({id, height, std::move(shown)});
  refreshBanner();
  return std::shared_ptr<void>(nullptr, [this, alive = std::weak_ptr(alive_), weak = std::weak_ptr(bottomBars_), id](void*) {
    if (auto bars = weak.lock())
      bars->erase(std::remove_if(bars->begin(), bars->end(), [id](const auto& b) { return b.id == id; }), bars->end());
    // Locking alone proves too little: a pending importing callback may hold the flag after the
    // manager is gone, so its value is read too.
    if (auto a = alive.lock(); a && *a) refreshBanner();
  });
}

// Searches from the newest bar back and takes the first one shown, not the tallest. With bars of
// 56 and then 80 it gives 80 while the second is shown, 56 when just the first is, and 0 when
// neither is.
double GlobalNotificationManager::liftOver(const std::vector<BottomBar>& bars) {
  for (auto it = bars.rbegin(); it != bars.rend(); ++it)
    if (it->shown()) return it->height;
  return 0.0;
}

double GlobalNotificationManager::bottomBarHeight() const { return liftOver(*bottomBars_); }

void GlobalNotificationManager::refreshBanner() const {
  if (auto* m = messenger()) m->refresh();
}

std::shared_ptr<BannerHandle> GlobalNotificationManager::showSuccess(const std::string& message, std::optional<EdgeInsets> margin) {
  return show(Order{.kind = BannerKind::success, .message = message, .duration = Duration(defaultDuration), .margin = margin});
}

void GlobalNotificationManager::showWarning(const std::string& message, WarningOptions options) {
  show(Order{.kind = BannerKind::warning,
            .message = message,
            .duration = options.duration.value_or(Duration(defaultDuration)),
            .onTap = options.onTap});
}

void GlobalNotificationManager::showInfo(const std::string& message, InfoOptions options) {
  show(Order{.kind = BannerKind::info,
            .message = message,
            .duration = Duration(infoDuration),
            .actionLabel = options.actionLabel,
            .onAction = options.onAction});
}

// show() has already closed an earlier importing banner by the time the new handle is stored.
std::shared_ptr<BannerHandle> GlobalNotificationManager::showImporting(const std::string& message) {
  auto handle = show(Order{.kind = BannerKind::importing, .message = message, .duration = Duration(importingDuration)});
  if (!handle) return nullptr;
  importingBanner_ = handle;
  std::weak_ptr<BannerHandle> weak = handle;
  auto alive = alive_;
  // Forgets the handle when its banner ends by itself. The comparison matters because the callback
  // of an older banner may run after a newer one has been stored, and must not clear that one.
  handle->closed().then([this, alive, weak] {
    if (!*alive) return;
    if (auto h = weak.lock(); h && importingBanner_ == h) importingBanner_.reset();
  });
  return handle;
}

void GlobalNotificationManager::dismissImporting() {
  // Moving the handle out empties the member first, so whatever close() sets off finds no
  // importing banner tracked.
  if (auto h = std::move(importingBanner_)) h->close();
  importingBanner_.reset();
}

void GlobalNotificationManager::clearSnackBars() {
  auto* m = messenger();
  if (!m) return;
  m->clear();
  // Just lets go of the handle; ending the banners is left to the messenger's clear().
  importingBanner_.reset();
}

const Provider<std::shared_ptr<GlobalNotificationManager>> globalNotificationManagerProvider(
    [](Ref&) { return std::make_shared<GlobalNotificationManager>(shared_detail::playBannerHaptic); },
    {.name = "globalNotificationManagerProvider"});

}  // namespace tess::app
