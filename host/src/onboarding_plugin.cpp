#include "tess/host/onboarding_plugin.hpp"

#include "tess/host/host_channels.hpp"
#include "tess/host/host_error.hpp"

#include <tess/runtime/event_loop.hpp>
#include <tess/runtime/json_input.hpp>

#include <algorithm>
#include <iostream>

namespace tess::host {

using json = nlohmann::json;

namespace {

// The plug-in's own log lines go to standard output.
void printLine(const std::string& line) {
    std::cout << line << std::endl;
}

std::string currentUrl(const NativeWebView& webView) {
    return webView.url().value_or("");
}

// An event channel over a source with onListen/onCancel: "listen" sends the source's events to App on
// the same channel, "cancel" stops them.
template <typename Source>
void addEventChannel(HostChannels& channels, const std::string& name, std::weak_ptr<Source> source,
                     const std::function<void(const std::string&, const json&)>& toApp) {
    channels.add(name, [name, source, toApp](const std::string& method, const json&) -> Future<json> {
        auto self = source.lock();
        if (!self) throw MethodNotImplemented(name, method);
        if (method == "listen") {
            self->onListen([name, toApp](const json& event) { toApp(name, event); });
        } else if (method == "cancel") {
            self->onCancel();
        } else {
            throw MethodNotImplemented(name, method);
        }
        return Future<json>::value(nullptr);
    });
}

} // namespace

ParsedEvent parseEvent(const std::string& text) {
    const json value = parseJsonInput(text);
    if (value.is_discarded() || !value.is_object()) return {};
    ParsedEvent event;
    if (auto it = value.find("message"); it != value.end() && it->is_string()) event.name = it->get<std::string>();
    if (auto it = value.find("data"); it != value.end() && it->is_object()) event.data = *it;
    return event;
}

// ---- Ob3MessageRelay -----------------------------------------------------------------------------

void Ob3MessageRelay::didReceiveScriptMessage(const std::string& name, const json& body) {
    if (name != "OB3Host" || !body.is_string()) return;
    EventLoop::current().post([relay = weak_from_this(), text = body.get<std::string>()] {
        auto self = relay.lock();
        if (self && self->sink_) self->sink_(text);
    });
}

// ---- OrviWebViewPreloader -------------------------------------------------------------------------

class OrviWebViewPreloader::PreloadDelegate final : public WebViewNavigationDelegate {
public:
    PreloadDelegate(std::function<void(bool)> onFinish, OnboardingEventCallback onEvent,
                    const OnboardingPluginSwitches& switches)
        : onFinish_(std::move(onFinish)), onEvent_(std::move(onEvent)), switches_(switches) {}

    void didStartProvisionalNavigation(NativeWebView& webView) override {
        send("pageStarted", json{{"url", currentUrl(webView)}});
    }
    void didFinishNavigation(NativeWebView& webView) override {
        send("pageFinished", json{{"url", currentUrl(webView)}});
        finish(true);
    }
    void didFailNavigation(NativeWebView&, const std::string& description) override { failed(description); }
    void didFailProvisionalNavigation(NativeWebView&, const std::string& description) override { failed(description); }
    void webContentProcessDidTerminate(NativeWebView& webView) override {
        send("webContentProcessTerminated", std::nullopt);
        if (switches_.autoReloadOnProcessTermination) webView.reload();
    }

private:
    void failed(const std::string& description) {
        send("webResourceError", json{{"description", description}});
        finish(false);
    }
    void send(const std::string& name, std::optional<json> data) {
        if (onEvent_) onEvent_(name, data);
    }
    void finish(bool ok) {
        if (!onFinish_) return;
        auto f = std::move(onFinish_);
        onFinish_ = nullptr;
        f(ok);
    }

    std::function<void(bool)> onFinish_;
    OnboardingEventCallback onEvent_;
    const OnboardingPluginSwitches& switches_;
};

struct OrviWebViewPreloader::Waiter {
    std::function<void(bool)> answer;
    Timer limit;
    bool answered = false;
};

OrviWebViewPreloader::OrviWebViewPreloader(OnboardingWebViews& webViews, const OnboardingPluginSwitches& switches,
                                           std::shared_ptr<Ob3MessageRelay> relay)
    : webViews_(webViews), switches_(switches), relay_(std::move(relay)) {}

OrviWebViewPreloader::~OrviWebViewPreloader() {
    *alive_ = false;
    for (auto& waiter : listeners_) waiter->limit.cancel();
}

OrviWebViewPreloader::State OrviWebViewPreloader::state() const {
    if (taken_ && !cachedWebView_) return State::Taken;
    if (!cachedURL_) return State::Empty;
    if (preloadCompleted_) return preloadReady_ ? State::Ready : State::Failed;
    return State::Loading;
}

void OrviWebViewPreloader::preload(const std::string& urlString) {
    if (!parsesAsUrl(urlString)) return;
    if (cachedWebView_ && cachedURL_ == urlString) {
        if (preloadReady_) answer(true);
        return;
    }
    cachedWebView_.reset();
    cachedURL_ = urlString;
    preloadReady_ = false;
    preloadCompleted_ = false;
    taken_ = false;
    // Waiters of an earlier preload are answered by this one.
    EventLoop::current().post([this, alive = std::weak_ptr<bool>(alive_), url = urlString] {
        auto flag = alive.lock();
        if (flag && *flag) create(url);
    });
}

void OrviWebViewPreloader::create(const std::string& url) {
    auto content = std::make_shared<UserContentController>();
    addBridgeShim(*content);
    auto webView = webViews_.create(content, kOnboardingUserAgent);
    auto delegate = std::make_shared<PreloadDelegate>(
        [this, alive = std::weak_ptr<bool>(alive_)](bool ok) {
            auto flag = alive.lock();
            if (flag && *flag) complete(ok);
        },
        eventCallback, switches_);
    preloadDelegate_ = delegate;
    webView->setNavigationDelegate(delegate);
    webView->load(url);
    cachedWebView_ = webView;
}

void OrviWebViewPreloader::complete(bool ok) {
    preloadReady_ = ok;
    preloadCompleted_ = true;
    answer(ok);
}

void OrviWebViewPreloader::answer(bool ok) {
    auto waiters = std::move(listeners_);
    listeners_.clear();
    for (auto& waiter : waiters) {
        if (waiter->answered) continue;
        waiter->answered = true;
        waiter->limit.cancel();
        waiter->answer(ok);
    }
}

void OrviWebViewPreloader::addListener(std::function<void(bool)> answer) {
    auto waiter = std::make_shared<Waiter>();
    waiter->answer = std::move(answer);
    listeners_.push_back(waiter);
    if (state() == State::Loading) return; // the running load answers it
    // No load is running (none started, or the web view was handed over before it finished):
    // without a later preload nothing would ever answer.
    waiter->limit = Timer::run(idleWaitLimit, [this, alive = std::weak_ptr<bool>(alive_), w = std::weak_ptr<Waiter>(waiter)] {
        auto flag = alive.lock();
        auto waiter = w.lock();
        if (!flag || !*flag || !waiter || waiter->answered) return;
        listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), waiter), listeners_.end());
        waiter->answered = true;
        waiter->answer(false);
    });
}

std::shared_ptr<NativeWebView> OrviWebViewPreloader::takePreloadedIfMatches(const std::string& urlString) {
    if (!parsesAsUrl(urlString)) return nullptr;
    if (!cachedWebView_ || cachedURL_ != urlString) return nullptr;
    auto webView = std::move(cachedWebView_);
    cachedWebView_.reset();
    taken_ = true;
    return webView;
}

void OrviWebViewPreloader::addBridgeShim(UserContentController& controller) {
    controller.addShim("onboardingChannel");
    if (!ob3Enabled) return;
    controller.addShim("OB3Host");
    controller.add(
        [relay = std::weak_ptr<Ob3MessageRelay>(relay_)](const std::string& name, const json& body) {
            if (auto r = relay.lock()) r->didReceiveScriptMessage(name, body);
        },
        "OB3Host");
}

// ---- OrviOnboardingViewController ----------------------------------------------------------------

OrviOnboardingViewController::OrviOnboardingViewController(std::string url, OnboardingWebViews& webViews,
                                                           OrviWebViewPreloader& preloader,
                                                           const OnboardingPluginSwitches& switches)
    : urlString(std::move(url)), webViews_(webViews), preloader_(preloader), switches_(switches) {}

void OrviOnboardingViewController::viewDidLoad() {
    auto handler = [self = weak_from_this()](const std::string& name, const json& body) {
        if (auto vc = self.lock()) vc->didReceiveScriptMessage(name, body);
    };
    if (auto adopted = preloader_.takePreloadedIfMatches(urlString)) {
        webView_ = adopted;
        webView_->userContentController()->removeScriptMessageHandler("onboardingChannel");
        webView_->userContentController()->add(handler, "onboardingChannel");
    } else {
        auto content = std::make_shared<UserContentController>();
        preloader_.addBridgeShim(*content);
        content->add(handler, "onboardingChannel");
        webView_ = webViews_.create(content, "");
    }
    webView_->setNavigationDelegate(weak_from_this());

    if (webView_->url() && *webView_->url() == urlString) {
        // The preloaded page is shown as it is.
        webView_->setCustomUserAgent(kOnboardingUserAgent);
        return;
    }
    if (!parsesAsUrl(urlString)) return; // a blank screen, no event
    webView_->setCustomUserAgent(kOnboardingUserAgent);
    webView_->load(urlString);
}

void OrviOnboardingViewController::send(const std::string& name, std::optional<json> data) {
    if (onEvent) onEvent(name, data);
}

void OrviOnboardingViewController::didStartProvisionalNavigation(NativeWebView& webView) {
    send("pageStarted", json{{"url", currentUrl(webView)}});
}

void OrviOnboardingViewController::didFinishNavigation(NativeWebView& webView) {
    send("pageFinished", json{{"url", currentUrl(webView)}});
}

void OrviOnboardingViewController::didFailNavigation(NativeWebView&, const std::string& description) {
    send("didFail", json{{"description", description}});
}

void OrviOnboardingViewController::didFailProvisionalNavigation(NativeWebView&, const std::string& description) {
    send("provisionalNavigationError", json{{"description", description}});
}

void OrviOnboardingViewController::webContentProcessDidTerminate(NativeWebView& webView) {
    send("webContentProcessTerminated", std::nullopt);
    if (switches_.autoReloadOnProcessTermination) webView.reload();
}

void OrviOnboardingViewController::didReceiveScriptMessage(const std::string& name, const json& body) {
    if (name != "onboardingChannel") {
        printLine("iOS: Received message for wrong channel: " + name);
        return;
    }
    if (!body.is_string()) {
        printLine("iOS: Message body is not a string: " + body.dump());
        return;
    }
    const std::string text = body.get<std::string>();
    ParsedEvent event = parseEvent(text);
    if (event.name) send(*event.name, event.data);
    else send(text, std::nullopt);
}

// ---- OrviOnboardingPluginImpl ---------------------------------------------------------------------

OrviOnboardingPluginImpl::OrviOnboardingPluginImpl(OnboardingWebViews& webViews, OrviWebViewPreloader& preloader,
                                                   OnboardingPluginSwitches& switches)
    : webViews_(webViews), preloader_(preloader), switches_(switches) {}

OnboardingEventCallback OrviOnboardingPluginImpl::forwardingCallback() {
    return [plugin = weak_from_this()](const std::string& name, const std::optional<json>& data) {
        auto self = plugin.lock();
        if (!self || !self->eventSink_) return;
        json event{{"message", name}};
        if (data) event["data"] = *data;
        self->eventSink_(event);
    };
}

void OrviOnboardingPluginImpl::onListen(EventSink sink) {
    eventSink_ = std::move(sink);
    preloader_.eventCallback = forwardingCallback();
}

void OrviOnboardingPluginImpl::onCancel() {
    eventSink_ = nullptr;
}

void OrviOnboardingPluginImpl::presentOnboarding(const std::string& url) {
    // No screen to present on: nothing is shown (the call was answered already).
    if (!webViews_.hasScreen()) return;
    auto controller = std::make_shared<OrviOnboardingViewController>(url, webViews_, preloader_, switches_);
    viewController_ = controller; // an earlier one is replaced, not dismissed
    controller->onEvent = forwardingCallback();
    controller->viewDidLoad();
    controller->webView()->present();
}

std::string OrviOnboardingPluginImpl::resolve(const std::string& url) const {
    if (assetOrigin.empty() || url.empty() || url.find("://") != std::string::npos) return url;
    // Only a plain relative path is one of App's packaged pages.
    if (url.find(':') != std::string::npos && url.find(':') < url.find_first_of("/?#")) return url;
    std::size_t start = 0;
    while (start < url.size() && url[start] == '/') ++start;
    return assetOrigin + "/" + url.substr(start);
}

Future<json> OrviOnboardingPluginImpl::handle(const std::string& method, const json& args) {
    auto textArg = [&args](const char* key) -> std::optional<std::string> {
        if (!args.is_object()) return std::nullopt;
        auto it = args.find(key);
        if (it == args.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    if (method == "getPlatformVersion") return Future<json>::value(std::string("iOS ") + kDeviceSystemVersion);
    if (method == "preloadOnboarding") {
        if (auto url = textArg("url")) preloader_.preload(resolve(*url));
        return Future<json>::value(nullptr);
    }
    if (method == "isPreloadReady") return Future<json>::value(preloader_.preloadReady());
    if (method == "waitForPreloadCompletion") {
        if (preloader_.preloadCompleted()) return Future<json>::value(preloader_.preloadReady());
        Completer<json> answer;
        preloader_.addListener([answer](bool ok) mutable { answer.complete(ok); });
        return answer.future();
    }
    if (method == "showOnboarding") {
        if (auto url = textArg("url")) presentOnboarding(resolve(*url));
        return Future<json>::value(nullptr);
    }
    if (method == "dismissOnboarding") {
        if (viewController_ && viewController_->webView()) viewController_->webView()->dismiss();
        return Future<json>::value(nullptr);
    }
    if (method == "disableAutoReloadOnProcessTermination") {
        switches_.autoReloadOnProcessTermination = false;
        return Future<json>::value(nullptr);
    }
    if (method == "ob3SetEnabled") {
        const bool enabled = args.is_object() && args.contains("enabled") && args["enabled"].is_boolean() &&
                             args["enabled"].get<bool>();
        preloader_.ob3Enabled = enabled;
        return Future<json>::value(nullptr);
    }
    if (method == "ob3Evaluate") {
        auto script = textArg("script");
        if (!script) {
            return Future<json>::error(
                std::make_exception_ptr(HostError("BAD_ARGS", "ob3Evaluate needs a script", nullptr)));
        }
        std::shared_ptr<NativeWebView> target;
        if (viewController_ && viewController_->webView()) target = viewController_->webView();
        else target = preloader_.cachedWebView();
        if (!target) return Future<json>::value(false);
        // Runs on a later turn, after App has its answer.
        EventLoop::current().post([target, script = *script] { target->evaluateJavaScript(script); });
        return Future<json>::value(true);
    }
    throw MethodNotImplemented("orvi_onboarding", method);
}

// ---- OrviOnboardingPlugin -------------------------------------------------------------------------

OrviOnboardingPlugin::OrviOnboardingPlugin(OnboardingWebViews& webViews, ToApp toApp)
    : toApp_(std::move(toApp)), relay_(std::make_shared<Ob3MessageRelay>()),
      preloader_(std::make_unique<OrviWebViewPreloader>(webViews, switches_, relay_)),
      impl_(std::make_shared<OrviOnboardingPluginImpl>(webViews, *preloader_, switches_)) {}

OrviOnboardingPlugin::~OrviOnboardingPlugin() = default;

void OrviOnboardingPlugin::registerWith(HostChannels& channels) {
    std::weak_ptr<OrviOnboardingPluginImpl> impl = impl_;
    std::weak_ptr<Ob3MessageRelay> relay = relay_;
    ToApp toApp = toApp_;
    channels.add("orvi_onboarding", [impl](const std::string& method, const json& args) -> Future<json> {
        auto self = impl.lock();
        if (!self) throw MethodNotImplemented("orvi_onboarding", method);
        return self->handle(method, args);
    });
    addEventChannel(channels, "orvi_onboarding/events", impl, toApp);
    addEventChannel(channels, "orvi_onboarding/ob3", relay, toApp);
}

} // namespace tess::host
