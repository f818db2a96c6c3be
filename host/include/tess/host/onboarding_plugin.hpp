#pragma once

#include "tess/host/onboarding_web_views.hpp"

#include <tess/runtime/duration.hpp>
#include <tess/runtime/future.hpp>
#include <tess/runtime/timer.hpp>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tess::host {

class HostChannels;

// The onboarding plug-in: preloads the onboarding page in a hidden web view, presents it full
// screen, relays the page's messages to App and runs scripts in it for App. App reaches it on the
// method channel "orvi_onboarding" and listens to "orvi_onboarding/events" and
// "orvi_onboarding/ob3". Everything runs on the loop thread; work the handlers schedule goes to a
// later turn of the loop.

// An event for "orvi_onboarding/events": a name and, optionally, a data map.
using OnboardingEventCallback = std::function<void(const std::string& name, const std::optional<nlohmann::json>& data)>;
// Sends one item to an event channel App listens to.
using EventSink = std::function<void(const nlohmann::json& event)>;

inline constexpr const char* kOnboardingUserAgent = "OrviOnboarding WebView";
// The phone's system version ("getPlatformVersion" answers "iOS " + it).
inline constexpr const char* kDeviceSystemVersion = "17.4";

// A page message on "onboardingChannel": a bare name, or the JSON text of an object with a text
// "message" and an optional object "data" (each taken on its own).
struct ParsedEvent {
    std::optional<std::string> name;
    std::optional<nlohmann::json> data;
};
ParsedEvent parseEvent(const std::string& text);

// Process-wide switches of the plug-in.
struct OnboardingPluginSwitches {
    // A web view whose content process ended is reloaded while this is true; it only goes false.
    bool autoReloadOnProcessTermination = true;
};

// Carries the page's protocol texts from "OB3Host" to "orvi_onboarding/ob3" unread, a turn later,
// and only while App listens.
class Ob3MessageRelay : public std::enable_shared_from_this<Ob3MessageRelay> {
public:
    void onListen(EventSink sink) { sink_ = std::move(sink); }
    void onCancel() { sink_ = nullptr; }
    bool listening() const { return static_cast<bool>(sink_); }
    void didReceiveScriptMessage(const std::string& name, const nlohmann::json& body);

private:
    EventSink sink_;
};

class OrviWebViewPreloader {
public:
    enum class State { Empty, Loading, Ready, Failed, Taken };

    OrviWebViewPreloader(OnboardingWebViews& webViews, const OnboardingPluginSwitches& switches,
                         std::shared_ptr<Ob3MessageRelay> relay);
    ~OrviWebViewPreloader();

    void preload(const std::string& urlString);
    std::shared_ptr<NativeWebView> takePreloadedIfMatches(const std::string& urlString);
    // The page scripts: "onboardingChannel", and "OB3Host" with its relay while ob3 is enabled.
    void addBridgeShim(UserContentController& controller);

    // A waiter for the next completion (in order of registration). A waiter that comes while no
    // preload is running is answered false after `idleWaitLimit` unless a preload completes first.
    void addListener(std::function<void(bool)> waiter);
    Duration idleWaitLimit = std::chrono::seconds(45);

    State state() const;
    bool preloadReady() const { return preloadReady_; }
    bool preloadCompleted() const { return preloadCompleted_; }
    const std::shared_ptr<NativeWebView>& cachedWebView() const { return cachedWebView_; }
    const std::optional<std::string>& cachedURL() const { return cachedURL_; }
    bool ob3Enabled = false;
    OnboardingEventCallback eventCallback;

private:
    class PreloadDelegate;
    struct Waiter;
    void create(const std::string& url);
    void complete(bool ok);
    void answer(bool ok);

    OnboardingWebViews& webViews_;
    const OnboardingPluginSwitches& switches_;
    std::shared_ptr<Ob3MessageRelay> relay_;
    std::shared_ptr<NativeWebView> cachedWebView_;
    std::optional<std::string> cachedURL_;
    bool preloadReady_ = false;
    bool preloadCompleted_ = false;
    bool taken_ = false;
    std::vector<std::shared_ptr<Waiter>> listeners_;
    std::shared_ptr<PreloadDelegate> preloadDelegate_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The full-screen onboarding screen: adopts the preloaded web view for its address or builds its
// own, and turns navigations and "onboardingChannel" messages into events.
class OrviOnboardingViewController final : public WebViewNavigationDelegate,
                                           public std::enable_shared_from_this<OrviOnboardingViewController> {
public:
    OrviOnboardingViewController(std::string urlString, OnboardingWebViews& webViews,
                                 OrviWebViewPreloader& preloader, const OnboardingPluginSwitches& switches);

    const std::string urlString;
    OnboardingEventCallback onEvent;
    const std::shared_ptr<NativeWebView>& webView() const { return webView_; }

    void viewDidLoad();
    bool prefersStatusBarHidden() const { return false; }
    void didReceiveScriptMessage(const std::string& name, const nlohmann::json& body);

    void didStartProvisionalNavigation(NativeWebView& webView) override;
    void didFinishNavigation(NativeWebView& webView) override;
    void didFailNavigation(NativeWebView& webView, const std::string& description) override;
    void didFailProvisionalNavigation(NativeWebView& webView, const std::string& description) override;
    void webContentProcessDidTerminate(NativeWebView& webView) override;

private:
    void send(const std::string& name, std::optional<nlohmann::json> data);
    OnboardingWebViews& webViews_;
    OrviWebViewPreloader& preloader_;
    const OnboardingPluginSwitches& switches_;
    std::shared_ptr<NativeWebView> webView_;
};

class OrviOnboardingPluginImpl : public std::enable_shared_from_this<OrviOnboardingPluginImpl> {
public:
    OrviOnboardingPluginImpl(OnboardingWebViews& webViews, OrviWebViewPreloader& preloader,
                             OnboardingPluginSwitches& switches);

    // "orvi_onboarding": answers each call once; fails with MethodNotImplemented for unknown
    // methods and HostError "BAD_ARGS" for "ob3Evaluate" without a script.
    Future<nlohmann::json> handle(const std::string& method, const nlohmann::json& args);
    // "orvi_onboarding/events".
    void onListen(EventSink sink);
    void onCancel();

    const std::shared_ptr<OrviOnboardingViewController>& orviOnboardingViewController() const {
        return viewController_;
    }

    // Where App's own packaged pages are ("http://host:port" of the device page): an address
    // without a scheme ("assets/onboarding/...") is one of them.
    std::string assetOrigin;
    std::string resolve(const std::string& url) const;

private:
    void presentOnboarding(const std::string& url);
    OnboardingEventCallback forwardingCallback();

    OnboardingWebViews& webViews_;
    OrviWebViewPreloader& preloader_;
    OnboardingPluginSwitches& switches_;
    EventSink eventSink_;
    std::shared_ptr<OrviOnboardingViewController> viewController_;
};

// The whole plug-in, registered on the host's channels: "orvi_onboarding" and the "listen" and
// "cancel" calls of its two event channels. `toApp` sends an event-channel item to App.
class OrviOnboardingPlugin {
public:
    using ToApp = std::function<void(const std::string& channel, const nlohmann::json& event)>;
    OrviOnboardingPlugin(OnboardingWebViews& webViews, ToApp toApp);
    ~OrviOnboardingPlugin();
    void registerWith(HostChannels& channels);

    OrviWebViewPreloader& preloader() { return *preloader_; }
    OrviOnboardingPluginImpl& impl() { return *impl_; }
    Ob3MessageRelay& relay() { return *relay_; }
    OnboardingPluginSwitches& switches() { return switches_; }

private:
    ToApp toApp_;
    OnboardingPluginSwitches switches_;
    std::shared_ptr<Ob3MessageRelay> relay_;
    std::unique_ptr<OrviWebViewPreloader> preloader_;
    std::shared_ptr<OrviOnboardingPluginImpl> impl_;
};

} // namespace tess::host
