#pragma once
// A web view of the app's own UI that runs scripts: its controller loads a page (an address, a
// packaged file or HTML text), runs scripts in it, offers it named channels to post texts on, and
// reports the page's navigation, console and content-process events. The page exists before it
// is on screen; the device shows it full screen while its `WebViewWidget` is built.
//
// The device's web views serve the controller over the channel "tessivane/inapp_webview": the app
// sends "create", "load", "loadHtml", "reload", "evaluate", "present", "dismiss" and "destroy"; the
// device reports "navigation" (started, finished, failed, provisionalFailed, terminated), "message"
// (a text posted on a channel), "console" and asks "navigate" before leaving the page.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tess/runtime/future.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::ui {

class BinaryMessenger;

struct WebResourceError {
  int errorCode = 0;
  std::string description;
  // "webContentProcessTerminated" when the page's content process ended; else the kind of failure.
  std::string errorType;
  bool isForMainFrame = true;
  std::optional<std::string> url;
};

struct HttpResponseError {
  std::optional<std::string> url;
  int statusCode = 0;
};

enum class ConsoleLevel { debug, error, info, log, warning };

struct WebViewConsoleMessage {
  ConsoleLevel level = ConsoleLevel::log;
  std::string message;
};

struct NavigationDelegate {
  std::function<void(int percent)> onProgress;
  std::function<void(const std::string& url)> onPageStarted;
  std::function<void(const std::string& url)> onPageFinished;
  std::function<void(const WebResourceError&)> onWebResourceError;
  std::function<void(const HttpResponseError&)> onHttpError;
  std::function<void(const std::string& error)> onSslAuthError;
  // Whether the page may go to an address on its own (links, forms); none allows all.
  std::function<bool(const std::string& url)> onNavigationRequest;
};

class WebViewController : public std::enable_shared_from_this<WebViewController> {
 public:
  using ChannelHandler = std::function<void(const std::string& text)>;

  virtual ~WebViewController() = default;

  // The device's web view behind the channel "tessivane/inapp_webview" (null messenger: the
  // default one).
  static std::shared_ptr<WebViewController> create(BinaryMessenger* messenger = nullptr);

  void setJavaScriptUnrestricted(bool on) { javaScript_ = on; }
  void setUserAgent(std::string agent) { userAgent_ = std::move(agent); }
  void setTransparentBackground(bool on) { transparent_ = on; }
  void setNavigationDelegate(NavigationDelegate delegate) { delegate_ = std::move(delegate); }
  void setOnConsoleMessage(std::function<void(const WebViewConsoleMessage&)> handler) { console_ = std::move(handler); }

  // A channel the page posts texts on (`window.<name>.postMessage(text)`), from the next load on.
  virtual Future<void> addJavaScriptChannel(const std::string& name, ChannelHandler handler);
  virtual Future<void> removeJavaScriptChannel(const std::string& name);
  bool hasJavaScriptChannel(const std::string& name) const { return channels_.count(name) != 0; }

  virtual Future<void> runJavaScript(const std::string& script) = 0;
  // An address, absolute or relative to the device's page.
  virtual Future<void> loadRequest(const std::string& url) = 0;
  // A packaged file; completes when it is handed to the page.
  virtual Future<void> loadFile(const std::string& path) = 0;
  virtual Future<void> loadHtmlString(const std::string& html) = 0;
  virtual Future<void> reload() = 0;
  // On screen (shown where its widget is) or not.
  virtual void setPresented(bool presented) = 0;
  // Frees the device's web view; the controller is not used again.
  virtual void dispose() = 0;

  // What the device reports (also for tests).
  void postedOnChannel(const std::string& channel, const std::string& text) const;
  const NavigationDelegate& navigationDelegate() const { return delegate_; }
  void consoleMessage(const WebViewConsoleMessage& message) const {
    if (console_) console_(message);
  }
  const std::string& userAgent() const { return userAgent_; }
  bool javaScriptUnrestricted() const { return javaScript_; }

 protected:
  std::map<std::string, ChannelHandler> channels_;
  NavigationDelegate delegate_;
  std::function<void(const WebViewConsoleMessage&)> console_;
  std::string userAgent_;
  bool javaScript_ = true;
  bool transparent_ = false;
};

// The controller's page on screen: the device shows the page full screen over the app from when
// this widget is built until it is gone (the web views of this kind fill the screen).
WidgetPtr WebViewWidget(std::shared_ptr<WebViewController> controller, Key key = {});

}  // namespace tess::ui
