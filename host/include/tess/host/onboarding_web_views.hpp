#pragma once

#include <tess/runtime/future.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tess::host {

// The web views the onboarding plug-in shows: each is an iframe of the device page (hidden while
// preloaded, full screen once presented). The host keeps each web view's state (its current
// address, navigation delegate and script-message handlers); the page loads it, runs its scripts
// and reports navigations and the messages its content posts.

using WebViewId = std::int64_t;

// Whether an address parses as a URL: not empty, no white space, controls or characters an
// address may not carry unescaped.
bool parsesAsUrl(const std::string& text);
// "scheme://host[:port]" of an absolute http(s) address, lower-cased; empty for anything else.
std::string urlOrigin(const std::string& url);

// Where onboarding content may come from: the configured onboarding origin(s) and the packaged
// fallback page's folder. Bridge messages and navigations are accepted only for these.
struct OnboardingOrigins {
    std::vector<std::string> origins;  // "http://host:port"
    std::vector<std::string> prefixes; // address prefixes, e.g. the packaged fallback's folder
    bool allows(const std::string& url) const;
};

class NativeWebView;

// The navigation callbacks of a web view (held weakly by it).
class WebViewNavigationDelegate {
public:
    virtual ~WebViewNavigationDelegate() = default;
    virtual void didStartProvisionalNavigation(NativeWebView& webView) = 0;
    virtual void didFinishNavigation(NativeWebView& webView) = 0;
    virtual void didFailNavigation(NativeWebView& webView, const std::string& description) = 0;
    virtual void didFailProvisionalNavigation(NativeWebView& webView, const std::string& description) = 0;
    virtual void webContentProcessDidTerminate(NativeWebView& webView) = 0;
};

using ScriptMessageHandler = std::function<void(const std::string& name, const nlohmann::json& body)>;

// The scripts and message handlers of a web view, shared by the web view and whoever built it.
class UserContentController {
public:
    // Global objects with a `postMessage(message)` that posts to the handler of the same name.
    void addShim(const std::string& name) { shims_.push_back(name); }
    const std::vector<std::string>& shims() const { return shims_; }
    void add(ScriptMessageHandler handler, const std::string& name) { handlers_[name] = std::move(handler); }
    void removeScriptMessageHandler(const std::string& name) { handlers_.erase(name); }
    const ScriptMessageHandler* handler(const std::string& name) const;

private:
    std::vector<std::string> shims_;
    std::map<std::string, ScriptMessageHandler> handlers_;
};

// What the device does with web views. PageWebViews sends these to the device page; tests
// record them.
class WebViewDevice {
public:
    virtual ~WebViewDevice() = default;
    // Whether there is a screen to present on (a connected page).
    virtual bool hasScreen() const = 0;
    // Each fails its future when the device could not do it.
    virtual Future<nlohmann::json> command(const std::string& method, const nlohmann::json& args) = 0;
};

class OnboardingWebViews;

// One web view. Releasing the last reference takes it off the device.
class NativeWebView {
public:
    ~NativeWebView();
    NativeWebView(const NativeWebView&) = delete;
    NativeWebView& operator=(const NativeWebView&) = delete;

    WebViewId id() const { return id_; }
    // The address of the page shown (the last one that started loading); none before a load.
    const std::optional<std::string>& url() const { return url_; }
    const std::shared_ptr<UserContentController>& userContentController() const { return content_; }
    void setNavigationDelegate(std::weak_ptr<WebViewNavigationDelegate> delegate) { delegate_ = std::move(delegate); }
    void setCustomUserAgent(const std::string& agent);
    const std::string& customUserAgent() const { return userAgent_; }

    // Loads an address (the device reports the navigation). An address outside the onboarding
    // origins is not loaded: the navigation fails before it starts.
    void load(const std::string& url);
    void reload();
    // Runs a script in the page; what it returns or throws is not reported.
    void evaluateJavaScript(const std::string& script);
    void present();
    void dismiss();
    // Whether it is shown full screen (presented and not dismissed since).
    bool presented() const { return presented_; }

private:
    friend class OnboardingWebViews;
    NativeWebView(OnboardingWebViews& owner, WebViewId id, std::shared_ptr<UserContentController> content);
    void command(const std::string& method, nlohmann::json args);
    void failProvisionalLater(std::string description);

    OnboardingWebViews& owner_;
    WebViewId id_;
    std::shared_ptr<UserContentController> content_;
    std::weak_ptr<WebViewNavigationDelegate> delegate_;
    std::optional<std::string> url_;
    std::string userAgent_;
    bool presented_ = false;
    bool created_ = false; // the device built it
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Creates web views on the device and routes the device's reports to them.
class OnboardingWebViews {
public:
    OnboardingWebViews(WebViewDevice& device, OnboardingOrigins origins);

    std::shared_ptr<NativeWebView> create(std::shared_ptr<UserContentController> content,
                                          const std::string& userAgent);
    bool hasScreen() const { return device_.hasScreen(); }
    const OnboardingOrigins& origins() const { return origins_; }
    void setOrigins(OnboardingOrigins origins) { origins_ = std::move(origins); }

    // The device page's calls on "tessivane/native_webview":
    //   "navigation" {id, event: started|finished|failed|provisionalFailed|terminated, url?, description?}
    //   "message"    {id, handler, body, url, mainFrame}  -> true when a handler took it
    //   "navigate"   {id, url}                             -> whether the page may go there
    Future<nlohmann::json> pageCall(const std::string& method, const nlohmann::json& args);

    // A web view the device reports on, when it still exists.
    std::shared_ptr<NativeWebView> find(WebViewId id) const;

    // A new device page took over (the page reloaded, or another one is in use): it has none of
    // the web views. Each web view the old page had is built again, presented or hidden as it
    // was; its content went with the old page, as when a web view's content process ends, so
    // each one that had a page reports that to its navigation delegate (which reloads it while
    // auto-reload is on; App hears "webContentProcessTerminated"). One without a delegate is
    // reloaded at its address.
    void restore();

private:
    friend class NativeWebView;
    void build(NativeWebView& view);
    void forget(WebViewId id);
    void navigation(NativeWebView& view, const std::string& event, const nlohmann::json& args);
    bool message(NativeWebView& view, const nlohmann::json& args);

    WebViewDevice& device_;
    OnboardingOrigins origins_;
    WebViewId nextId_ = 1;
    std::map<WebViewId, std::weak_ptr<NativeWebView>> views_;
};

class PageHub;

// Wires the web views to the pages: the page in use's reports on "tessivane/native_webview" reach
// them, and a page that takes over gets them back (`restore`).
void connectWebViewsToPages(PageHub& hub, OnboardingWebViews& webViews);

// The device page as the web-view device: "tessivane/native_webview" calls to the page in use.
class PageWebViews final : public WebViewDevice {
public:
    using CallPage = std::function<Future<nlohmann::json>(const std::string& channel, const std::string& method,
                                                          const nlohmann::json& args)>;
    PageWebViews(CallPage callPage, std::function<bool()> hasScreen)
        : callPage_(std::move(callPage)), hasScreen_(std::move(hasScreen)) {}
    bool hasScreen() const override { return hasScreen_(); }
    Future<nlohmann::json> command(const std::string& method, const nlohmann::json& args) override {
        return callPage_("tessivane/native_webview", method, args);
    }

private:
    CallPage callPage_;
    std::function<bool()> hasScreen_;
};

} // namespace tess::host
