// The banner messenger: app-wide banners shown one at a time above the modal routes.
#include <tess/toolkit/navigator.hpp>

#include <stdexcept>

#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/node.hpp>

namespace tess::ui {

namespace {

// Draws its child over the modal routes of every navigator (their barriers and dialogs): the
// app-wide banners.
class AboveModalRoutes : public DecoratorWidget {
 public:
  explicit AboveModalRoutes(WidgetPtr child, Key key = {}) : DecoratorWidget(std::move(child), std::move(key)) {}
  void decorate(NodeDescription& out) const override { out.props["layer"] = "aboveModalRoutes"; }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Banners

std::unique_ptr<StateBase> BannerMessenger::createState() const { return std::make_unique<BannerMessengerState>(); }

BannerMessengerState& BannerMessenger::of(BuildContext& context) {
  auto* s = context.findAncestorStateOfType<BannerMessengerState>();
  if (!s) throw std::logic_error("No BannerMessenger found above this context");
  return *s;
}

// The dismiss callback and the timer callback both capture this and can outlive the state. They
// hold a shared copy of this flag and test it before touching a member, so it has to turn false
// here.
void BannerMessengerState::dispose() {
  *alive_ = false;
  timer_.cancel();
}

WidgetPtr BannerMessengerState::build(BuildContext& context) {
  WidgetList children{widget().child};
  if (current_) {
    auto alive = alive_;
    int id = current_->first;
    // The id ties the callback to one banner. If banner 4 is dismissed late, after banner 5 took
    // its place, the ids differ and banner 5 stays.
    auto dismiss = [this, alive, id] {
      if (*alive && current_ && current_->first == id) hideCurrent();
    };
    WidgetPtr banner = current_->second.builder(context, dismiss);
    if (auto dir = current_->second.dismissDirection) {
      banner = Dismissible({.key = ValueKey("banner-" + std::to_string(id)),
                            .child = banner,
                            .onDismissed = [dismiss](DismissDirection) { dismiss(); },
                            .direction = *dir});
    }
    // Banners float at the foot of the screen above the home indicator (the banner's own inset
    // keeps it above the keyboard), in a layer over every route, dialogs and sheets included.
    const MediaQueryData* mq = MediaQuery::maybeOf(context);
    const double keyboard = mq ? mq->viewInsets.bottom : 0.0;
    // An open keyboard already covers the home indicator, so its inset is not added as well. With
    // a bottom padding of 34, no keyboard gives 34 and a keyboard of 300 gives 0.
    const double safeBottom = mq && keyboard <= 0 ? mq->padding.bottom : 0.0;
    children.push_back(Positioned(
        {.left = 0, .right = 0, .bottom = 0, .child = AboveModalRoutes(Padding(EdgeInsets{.bottom = safeBottom}, banner))}));
  }
  return Stack({.fit = StackFit::expand, .children = std::move(children)});
}

int BannerMessengerState::show(BannerRequest request) {
  int id = nextId_++;
  queue_.emplace_back(id, std::move(request));
  // With nothing on screen the request becomes current within this call; otherwise it waits its
  // turn behind earlier ones.
  if (!current_) advance();
  return id;
}

void BannerMessengerState::hideCurrent() {
  if (!current_) return;
  timer_.cancel();
  // The callback is moved out first because reset() destroys the request that holds it.
  auto done = std::move(current_->second.onDismissed);
  current_.reset();
  if (done) done();
  advance();
}

void BannerMessengerState::refresh() {
  if (current_ && mounted()) setState();
}

void BannerMessengerState::clear() {
  timer_.cancel();
  // The whole queue moves to a local and the messenger is emptied before any callback runs, so a
  // callback that calls show() starts from a clean state. The current banner's callback runs
  // first, then the queued ones in order.
  auto dropped = std::move(queue_);
  queue_.clear();
  std::function<void()> done;
  if (current_) {
    done = std::move(current_->second.onDismissed);
    current_.reset();
    if (mounted()) setState();
  }
  if (done) done();
  for (auto& [id, request] : dropped)
    if (request.onDismissed) request.onDismissed();
}

void BannerMessengerState::close(int id) {
  // The banner on screen takes the usual path, which also brings up the next one. A queued banner
  // is erased without a rebuild, and an unknown id does nothing.
  if (current_ && current_->first == id) return hideCurrent();
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->first != id) continue;
    auto done = std::move(it->second.onDismissed);
    queue_.erase(it);
    if (done) done();
    // Leaving at once matters: the erase, and whatever the callback did to the queue, leave the
    // iterator invalid.
    return;
  }
}

void BannerMessengerState::advance() {
  if (!queue_.empty()) {
    current_ = std::move(queue_.front());
    queue_.erase(queue_.begin());
    // A duration of zero or less starts no timer, so the banner stays until something hides it.
    if (current_->second.duration.count() > 0) {
      auto alive = alive_;
      int id = current_->first;
      timer_ = Timer::run(current_->second.duration, [this, alive, id] {
        if (*alive && current_ && current_->first == id) hideCurrent();
      });
    }
  }
  // This also runs when the queue was empty, and that rebuild is what takes the last banner off
  // the screen.
  if (mounted()) setState();
}

}  // namespace tess::ui
