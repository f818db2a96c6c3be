/*
 * Controls web views that live on the device side by exchanging JSON calls on one messenger
 * channel. Commands go out through command(), which creates the device's view on first use.
 * Reports come back through the handler set by install(), which finds the controller by id in a
 * shared registry and passes them to handle(). The registry holds weak references, so being listed
 * does not keep a controller alive. The widget builds only an empty box: while mounted it counts
 * as one presentation of its controller, and that count decides when the page is presented or
 * dismissed.
 */
#include "tess/toolkit/web_view_controller.hpp"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::ui {

using nlohmann::json;

Future<void> WebViewController::addJavaScriptChannel(const std::string& name, ChannelHandler handler) {
  channels_[name] = std::move(handler);
  return Future<void>::value();
}

Future<void> WebViewController::removeJavaScriptChannel(const std::string& name) {
  channels_.erase(name);
  return Future<void>::value();
}

// Does nothing for a name without a handler, or for one registered with an empty function.
void WebViewController::postedOnChannel(const std::string& channel, const std::string& text) const {
  auto it = channels_.find(channel);
  if (it == channels_.end() || !it->second) return;
  // A copy: the handler may remove its own channel.
  ChannelHandler handler = it->second;
  handler(text);
}

// Named apart: the toolkit's sources are compiled in batches.
namespace web_view_device {

constexpr const char* kChannel = "tessivane/inapp_webview";

class DeviceWebViewController;

// The live controllers by id, and the handler of the device's reports.
struct Registry {
  std::map<int, std::weak_ptr<DeviceWebViewController>> live;
  // Counts up and is not reset, so a late report for an old id does not reach a newer controller.
  int next = 1;
  BinaryMessenger* installedOn = nullptr;
};

Registry& registry() {
  static Registry r;
  return r;
}

// A missing member and one that is not a string both give an empty string, so a malformed report
// does not throw here.
std::string text(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

ConsoleLevel levelOf(const std::string& level) {
  if (level == "error") return ConsoleLevel::error;
  if (level == "warning" || level == "warn") return ConsoleLevel::warning;
  if (level == "info") return ConsoleLevel::info;
  if (level == "debug") return ConsoleLevel::debug;
  return ConsoleLevel::log;
}

class DeviceWebViewController final : public WebViewController {
 public:
  DeviceWebViewController(BinaryMessenger* messenger, int id) : messenger_(messenger), id_(id) {}
  ~DeviceWebViewController() override { dispose(); }

  int id() const { return id_; }

  Future<void> addJavaScriptChannel(const std::string& name, ChannelHandler handler) override {
    // No command is sent for a new channel. The names travel with create, load and loadHtml, which
    // read them when called, so a channel has to be added before the page that uses it is loaded.
    WebViewController::addJavaScriptChannel(name, std::move(handler)).ignore();
    return Future<void>::value();
  }

  Future<void> runJavaScript(const std::string& script) override { return command("evaluate", json{{"script", script}}); }
  Future<void> loadRequest(const std::string& url) override {
    // Kept as the base URL for loadHtmlString() and as the fallback for navigation reports that
    // carry no URL.
    url_ = url;
    return command("load", json{{"url", url}, {"shims", shims()}, {"userAgent", userAgent_}});
  }
  // Packaged files are served beside the device's page under their own path.
  Future<void> loadFile(const std::string& path) override { return loadRequest(path); }
  Future<void> loadHtmlString(const std::string& html) override {
    return command("loadHtml", json{{"html", html}, {"baseUrl", url_ ? json(*url_) : json()}, {"shims", shims()}});
  }
  Future<void> reload() override { return command("reload", json::object()); }
  // Counted: a view that is built again (its route replaced) shows the page before the one it
  // replaces has gone, and the page stays on screen while any of them is built.
  void setPresented(bool presented) override {
    if (disposed_) return;
    if (presented) {
      // Two presents followed by two dismisses take the count through 1, 2, 1, 0 and send one
      // command each way, at the first and last step. An unmatched dismiss at 0 is ignored.
      if (++presentations_ != 1) return;
    } else {
      if (presentations_ == 0 || --presentations_ != 0) return;
    }
    command(presented ? "present" : "dismiss", json::object()).catchError([](std::exception_ptr) {}).ignore();
  }
  void dispose() override {
    if (disposed_) return;
    // Set first, so later commands and a second dispose() do nothing; destroy itself therefore has
    // to pass evenDisposed. A view for which no create was sent needs no destroy.
    disposed_ = true;
    registry().live.erase(id_);
    if (created_) command("destroy", json::object(), true).catchError([](std::exception_ptr) {}).ignore();
  }

  // One report of the device.
  json handle(const std::string& method, const json& args) {
    if (method == "message") {
      postedOnChannel(text(args, "handler"), text(args, "body"));
      return nullptr;
    }
    if (method == "console") {
      consoleMessage(WebViewConsoleMessage{levelOf(text(args, "level")), text(args, "message")});
      return nullptr;
    }
    if (method == "navigate") {
      const std::string url = text(args, "url");
      return !delegate_.onNavigationRequest || delegate_.onNavigationRequest(url);
    }
    if (method != "navigation") return nullptr;
    const std::string event = text(args, "event");
    const std::string url = args.contains("url") && args["url"].is_string() ? text(args, "url") : url_.value_or("");
    if (event == "started") {
      if (delegate_.onProgress) delegate_.onProgress(0);
      if (delegate_.onPageStarted) delegate_.onPageStarted(url);
    } else if (event == "finished") {
      if (delegate_.onProgress) delegate_.onProgress(100);
      if (delegate_.onPageFinished) delegate_.onPageFinished(url);
    } else if (event == "failed" || event == "provisionalFailed") {
      // A failure with an integer status goes to onHttpError if that is set. Without a status or
      // without that callback, it is reported as a resource error with code -1.
      if (args.contains("status") && args["status"].is_number_integer() && delegate_.onHttpError) {
        delegate_.onHttpError(HttpResponseError{std::nullopt, args["status"].get<int>()});
      } else if (delegate_.onWebResourceError) {
        delegate_.onWebResourceError(WebResourceError{-1, text(args, "description"), "unknown", true, url});
      }
    } else if (event == "terminated") {
      if (delegate_.onWebResourceError)
        delegate_.onWebResourceError(WebResourceError{-1, "The web content process ended", "webContentProcessTerminated", true, url});
    }
    return nullptr;
  }

 private:
  json shims() const {
    json names = json::array();
    for (const auto& [name, handler] : channels_) names.push_back(name);
    return names;
  }

  // Sends create ahead of the first command, which follows once create has completed. After
  // disposal it returns a completed future without sending anything.
  Future<void> command(const std::string& method, json args, bool evenDisposed = false) {
    if (disposed_ && !evenDisposed) return Future<void>::value();
    BinaryMessenger* found = messenger_;
    // A failed messenger lookup comes back in the future instead of being thrown, so callers such
    // as dispose() can swallow it with catchError().
    try {
      if (!found) found = &defaultMessenger();
    } catch (...) {
      return Future<void>::error(std::current_exception());
    }
    BinaryMessenger& messenger = *found;
    Future<void> first = Future<void>::value();
    if (!created_) {
      // Set before sending, so a command issued during the send does not create the view twice.
      created_ = true;
      first = messenger.send(kChannel, "create", json{{"id", id_}, {"shims", shims()}, {"userAgent", userAgent_}})
                  .then([](const json&) {});
    }
    args["id"] = id_;
    // Does not capture this: destroy can be sent from the destructor, and the continuation may run
    // after the controller is gone. The messenger is held by reference and has to outlive it.
    return first.then([&messenger, method, args]() { return messenger.send(kChannel, method, args).then([](const json&) {}); });
  }

  BinaryMessenger* messenger_;
  int id_;
  std::optional<std::string> url_;
  bool created_ = false;
  bool disposed_ = false;
  int presentations_ = 0;
};

void install(BinaryMessenger& messenger) {
  auto& r = registry();
  // The address alone is not enough: if the handler was removed from the same messenger, it has to
  // be set again or reports would not arrive.
  if (r.installedOn == &messenger && messenger.hasMethodCallHandler(kChannel)) return;
  r.installedOn = &messenger;
  messenger.setMethodCallHandler(kChannel, [](const std::string& method, const json& args) {
    if (!args.is_object() || !args.contains("id") || !args["id"].is_number_integer())
      return Future<json>::value(nullptr);
    auto it = registry().live.find(args["id"].get<int>());
    // The locked pointer keeps the controller alive throughout handle(), even if a callback drops
    // its last other owner.
    auto controller = it == registry().live.end() ? nullptr : it->second.lock();
    // Reports of a web view that is gone are dropped; its navigations are refused.
    if (!controller) return Future<json>::value(method == "navigate" ? json(false) : json(nullptr));
    return Future<json>::value(controller->handle(method, args));
  });
}

class WebViewHolder : public StatefulWidget {
 public:
  WebViewHolder(std::shared_ptr<WebViewController> controller, Key key)
      : StatefulWidget(std::move(key)), controller(std::move(controller)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::shared_ptr<WebViewController> controller;
};

class WebViewHolderState : public State<WebViewHolder> {
 public:
  void initState() override {
    shown_ = widget().controller;
    if (shown_) shown_->setPresented(true);
  }
  void didUpdate(const WebViewHolder&) override {
    // The new widget is already in place here, so shown_ is what remembers the controller to
    // dismiss. An update with the same controller sends nothing.
    if (shown_ == widget().controller) return;
    if (shown_) shown_->setPresented(false);
    shown_ = widget().controller;
    if (shown_) shown_->setPresented(true);
  }
  void dispose() override {
    if (shown_) shown_->setPresented(false);
  }
  WidgetPtr build(BuildContext&) override { return SizedBox(); }

 private:
  std::shared_ptr<WebViewController> shown_;
};

std::unique_ptr<StateBase> WebViewHolder::createState() const { return std::make_unique<WebViewHolderState>(); }

}  // namespace web_view_device

using web_view_device::DeviceWebViewController;
using web_view_device::WebViewHolder;

std::shared_ptr<WebViewController> WebViewController::create(BinaryMessenger* messenger) {
  auto& r = web_view_device::registry();
  try {
    web_view_device::install(messenger ? *messenger : defaultMessenger());
  } catch (const MissingPluginException&) {
    // No messenger (tests without a device): nothing will be reported.
  }
  // A null messenger is passed on as it is and looked up at each command, so a default that
  // becomes available later is still used.
  auto controller = std::make_shared<DeviceWebViewController>(messenger, r.next++);
  r.live[controller->id()] = controller;
  return controller;
}

WidgetPtr WebViewWidget(std::shared_ptr<WebViewController> controller, Key key) {
  return WebViewHolder(std::move(controller), std::move(key));
}

}  // namespace tess::ui
