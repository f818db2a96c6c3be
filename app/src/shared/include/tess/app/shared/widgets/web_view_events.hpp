#pragma once
// What the device reports about its web views ("tessivane/webview" calls from the page), handed
// to the widgets that listen, by web-view node id.

#include <functional>
#include <string>

namespace tess::app::shared_detail {

class WebViewEvents {
 public:
  using LoadedListener = std::function<void(int nodeId, const std::string& url)>;
  // Installs the channel's handler on the default messenger when it is not there yet.
  static int listenLoaded(LoadedListener listener);
  // A web view whose address the device could not reach (no network, no such host, refused).
  static int listenFailed(LoadedListener listener);
  // A web view that starts loading a page (its address is set or changed).
  static int listenStarted(LoadedListener listener);
  static void cancel(int token);
  // Asks the device to drop what the web view `nodeId` keeps of its pages: its cache and its
  // local storage. A device that cannot be reached is not waited for.
  static void clearData(int nodeId);
};

}  // namespace tess::app::shared_detail
