/*
 * Passes web view load reports from a platform channel to registered listeners, and sends requests
 * to clear web data the other way. The listen functions install the channel handler when needed
 * and store the listener under a token, which cancel() takes back. All of them share one
 * process-wide registry, which the handler reads anew for each report.
 */
#include "tess/app/shared/widgets/web_view_events.hpp"

#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include <tess/toolkit/channels.hpp>

namespace tess::app::shared_detail {

namespace {

constexpr const char* kChannel = "tessivane/webview";

struct Registry {
  // Shared pointers keep a listener alive while it runs, even if it cancels its own token and its
  // entry is erased.
  std::map<int, std::shared_ptr<WebViewEvents::LoadedListener>> loaded;
  std::map<int, std::shared_ptr<WebViewEvents::LoadedListener>> failed;
  std::map<int, std::shared_ptr<WebViewEvents::LoadedListener>> started;
  // One counter serves the three maps, so a token names one listener: after a loaded listener gets
  // 1, a failed listener gets 2. Counting from 1 leaves 0 free as a token that matches nothing.
  int next = 1;
  ui::BinaryMessenger* installedOn = nullptr;
};

Registry& registry() {
  static Registry r;
  return r;
}

void install() {
  auto& r = registry();
  ui::BinaryMessenger& messenger = ui::defaultMessenger();
  // Both checks matter: the default messenger may be a different one by now, or the same one may
  // have lost its handler.
  if (r.installedOn == &messenger && messenger.hasMethodCallHandler(kChannel)) return;
  r.installedOn = &messenger;
  messenger.setMethodCallHandler(kChannel, [](const std::string& method, const nlohmann::json& args) {
    if ((method == "loaded" || method == "failed" || method == "started") && args.is_object() && args.contains("id") &&
        args["id"].is_number_integer()) {
      const int id = args["id"].get<int>();
      const std::string url = args.contains("url") && args["url"].is_string() ? args["url"].get<std::string>() : "";
      // A copy: listeners may cancel while they run.
      auto listeners = method == "loaded"   ? registry().loaded
                       : method == "failed" ? registry().failed
                                            : registry().started;
      for (auto& [token, listener] : listeners) (*listener)(id, url);
    }
    return Future<nlohmann::json>::value(nullptr);
  });
}

}  // namespace

int WebViewEvents::listenLoaded(LoadedListener listener) {
  auto& r = registry();
  try {
    // The listener is stored even when this fails, and the next listen call tries to install
    // again.
    install();
  } catch (const ui::MissingPluginException&) {
    // No messenger (tests without a device): nothing will be reported.
  }
  int token = r.next++;
  r.loaded[token] = std::make_shared<LoadedListener>(std::move(listener));
  return token;
}

int WebViewEvents::listenFailed(LoadedListener listener) {
  auto& r = registry();
  try {
    install();
  } catch (const ui::MissingPluginException&) {
  }
  int token = r.next++;
  r.failed[token] = std::make_shared<LoadedListener>(std::move(listener));
  return token;
}

int WebViewEvents::listenStarted(LoadedListener listener) {
  auto& r = registry();
  try {
    install();
  } catch (const ui::MissingPluginException&) {
  }
  int token = r.next++;
  r.started[token] = std::make_shared<LoadedListener>(std::move(listener));
  return token;
}

void WebViewEvents::cancel(int token) {
  // At most one of the maps holds the token; erasing an unknown or already cancelled one does
  // nothing.
  registry().loaded.erase(token);
  registry().failed.erase(token);
  registry().started.erase(token);
}

void WebViewEvents::clearData(int nodeId) {
  try {
    // Nobody waits for the answer: catchError() absorbs a failed reply, while the surrounding try
    // covers a call that throws before there is a future.
    ui::MethodChannel(kChannel)
        .invokeMethod("clearData", {{"id", nodeId}, {"cache", true}, {"localStorage", true}})
        .catchError([](std::exception_ptr) { return nlohmann::json(); })
        .ignore();
  } catch (const std::exception&) {
    // No device to ask (tests without a messenger).
  }
}

}  // namespace tess::app::shared_detail
