#include "tess/host/onboarding_web_views.hpp"

#include "tess/host/host_error.hpp"
#include "tess/host/host_log.hpp"
#include "tess/host/page_hub.hpp"

#include <tess/runtime/event_loop.hpp>
#include <tess/runtime/zone.hpp>

#include <algorithm>
#include <cctype>

namespace tess::host {

using json = nlohmann::json;

bool parsesAsUrl(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) return false;
        if (std::string_view("\"<>\\^`{|}").find(char(c)) != std::string_view::npos) return false;
    }
    // A scheme, when there is one, is a letter followed by letters, digits, '+', '-' or '.'.
    const auto colon = text.find(':');
    const auto slash = text.find('/');
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
        if (colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
        for (std::size_t i = 1; i < colon; ++i) {
            const unsigned char c = text[i];
            if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
        }
    }
    // Percent signs start an escape of two hex digits.
    for (std::size_t i = text.find('%'); i != std::string::npos; i = text.find('%', i + 1)) {
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return false;
    }
    return true;
}

std::string urlOrigin(const std::string& url) {
    if (!parsesAsUrl(url)) return {};
    std::string lower = url;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    std::size_t start;
    if (lower.rfind("http://", 0) == 0) start = 7;
    else if (lower.rfind("https://", 0) == 0) start = 8;
    else return {};
    const std::size_t end = lower.find_first_of("/?#", start);
    const std::string authority = lower.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // No user information: "https://good.example@evil.example/" is not good.example.
    if (authority.empty() || authority.find('@') != std::string::npos) return {};
    return lower.substr(0, start) + authority;
}

bool OnboardingOrigins::allows(const std::string& url) const {
    const std::string origin = urlOrigin(url);
    if (origin.empty()) return false;
    for (const auto& o : origins)
        if (!o.empty() && urlOrigin(o) == origin) return true;
    for (const auto& prefix : prefixes) {
        // The prefix must be a whole folder of the same origin, and the rest may not climb out.
        if (prefix.empty() || urlOrigin(prefix) != origin || url.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = url.substr(prefix.size());
        std::string lowerRest = rest;
        std::transform(lowerRest.begin(), lowerRest.end(), lowerRest.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (rest.find("..") == std::string::npos && lowerRest.find("%2e") == std::string::npos &&
            lowerRest.find("%2f") == std::string::npos && lowerRest.find("%5c") == std::string::npos)
            return true;
    }
    return false;
}

const ScriptMessageHandler* UserContentController::handler(const std::string& name) const {
    auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : &it->second;
}

// ---- NativeWebView ---------------------------------------------------------------------------------

NativeWebView::NativeWebView(OnboardingWebViews& owner, WebViewId id, std::shared_ptr<UserContentController> content)
    : owner_(owner), id_(id), content_(std::move(content)) {}

NativeWebView::~NativeWebView() {
    *alive_ = false;
    owner_.forget(id_);
    owner_.device_.command("destroy", json{{"id", id_}}).ignore();
}

void NativeWebView::setCustomUserAgent(const std::string& agent) {
    userAgent_ = agent;
}

void NativeWebView::command(const std::string& method, json args) {
    args["id"] = id_;
    owner_.device_.command(method, args)
        .catchError([method, id = id_](std::exception_ptr error) -> json {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                hostLog("web view " + std::to_string(id) + ": the device did not " + method + " (" + e.what() + ")");
            }
            return nullptr;
        })
        .ignore();
}

void NativeWebView::failProvisionalLater(std::string description) {
    EventLoop::current().post([alive = std::weak_ptr<bool>(alive_), this, description = std::move(description)] {
        auto flag = alive.lock();
        if (!flag || !*flag) return;
        if (auto delegate = delegate_.lock()) delegate->didFailProvisionalNavigation(*this, description);
    });
}

void NativeWebView::load(const std::string& url) {
    if (!owner_.origins().allows(url)) {
        hostLog("web view " + std::to_string(id_) + ": " + url + " is not on the onboarding origin; not loaded");
        failProvisionalLater("The page is not on the onboarding origin");
        return;
    }
    url_ = url;
    // The device reports the navigation; a device that cannot load it fails it.
    auto loaded = owner_.device_.command("load", json{{"id", id_}, {"url", url}, {"userAgent", userAgent_}});
    loaded
        .catchError([alive = std::weak_ptr<bool>(alive_), this](std::exception_ptr error) -> json {
            std::string description = "The device could not load the page";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                description += std::string(" (") + e.what() + ")";
            }
            if (auto flag = alive.lock(); flag && *flag) {
                if (auto delegate = delegate_.lock()) delegate->didFailProvisionalNavigation(*this, description);
            }
            return nullptr;
        })
        .ignore();
}

void NativeWebView::reload() {
    if (!url_) return;
    command("reload", json{{"url", *url_}});
}

void NativeWebView::evaluateJavaScript(const std::string& script) {
    command("evaluate", json{{"script", script}});
}

void NativeWebView::present() {
    presented_ = true;
    command("present", json::object());
}

void NativeWebView::dismiss() {
    presented_ = false;
    command("dismiss", json::object());
}

// ---- OnboardingWebViews -----------------------------------------------------------------------------

OnboardingWebViews::OnboardingWebViews(WebViewDevice& device, OnboardingOrigins origins)
    : device_(device), origins_(std::move(origins)) {}

std::shared_ptr<NativeWebView> OnboardingWebViews::create(std::shared_ptr<UserContentController> content,
                                                          const std::string& userAgent) {
    const WebViewId id = nextId_++;
    std::shared_ptr<NativeWebView> view(new NativeWebView(*this, id, std::move(content)));
    view->userAgent_ = userAgent;
    views_[id] = view;
    build(*view);
    return view;
}

void OnboardingWebViews::build(NativeWebView& view) {
    json shims = json::array();
    for (const auto& s : view.content_->shims()) shims.push_back(s);
    device_.command("create", json{{"id", view.id_}, {"shims", shims}, {"userAgent", view.userAgent_}})
        .then([alive = std::weak_ptr<bool>(view.alive_), &view](const json&) {
            if (auto flag = alive.lock(); flag && *flag) view.created_ = true;
        })
        .catchError([id = view.id_](std::exception_ptr error) {
            hostLog("web view " + std::to_string(id) + ": the device did not create it (" + exceptionMessage(error) + ")");
        })
        .ignore();
}

void OnboardingWebViews::restore() {
    std::vector<std::shared_ptr<NativeWebView>> built;
    for (const auto& [id, weak] : views_)
        if (auto view = weak.lock(); view && view->created_) built.push_back(view);
    // Web views still being created are created on the new page by their own calls.
    for (const auto& view : built) {
        hostLog("web view " + std::to_string(view->id_) + " is built again on the new device page");
        build(*view);
        view->command(view->presented_ ? "present" : "dismiss", json::object());
    }
    for (const auto& view : built) {
        if (!view->url_) continue;
        if (auto delegate = view->delegate_.lock()) delegate->webContentProcessDidTerminate(*view);
        else view->reload();
    }
}

std::shared_ptr<NativeWebView> OnboardingWebViews::find(WebViewId id) const {
    auto it = views_.find(id);
    return it == views_.end() ? nullptr : it->second.lock();
}

void OnboardingWebViews::forget(WebViewId id) {
    views_.erase(id);
}

Future<json> OnboardingWebViews::pageCall(const std::string& method, const json& args) {
    auto fail = [](const std::string& message) {
        return Future<json>::error(std::make_exception_ptr(HostError("invalid-argument", message)));
    };
    if (!args.is_object() || !args.contains("id") || !args["id"].is_number_integer())
        return fail("A web view call needs the web view's id");
    auto view = find(args["id"].get<WebViewId>());
    if (method == "navigation") {
        const std::string event = args.value("event", json("")).is_string() ? args.value("event", std::string()) : "";
        if (view) navigation(*view, event, args);
        return Future<json>::value(nullptr);
    }
    if (method == "message") return Future<json>::value(view ? message(*view, args) : false);
    if (method == "navigate") {
        const json url = args.value("url", json(nullptr));
        const bool allowed = view && url.is_string() && origins_.allows(url.get<std::string>());
        if (view && !allowed)
            hostLog("web view " + std::to_string(view->id()) + ": navigation off the onboarding origin blocked");
        return Future<json>::value(allowed);
    }
    return Future<json>::error(std::make_exception_ptr(HostError("notImplemented", "No method " + method)));
}

void OnboardingWebViews::navigation(NativeWebView& view, const std::string& event, const json& args) {
    const json url = args.value("url", json(nullptr));
    const json text = args.value("description", json(nullptr));
    const std::string description = text.is_string() ? text.get<std::string>() : "The page could not be loaded";
    if ((event == "started" || event == "finished") && url.is_string() && !url.get<std::string>().empty())
        view.url_ = url.get<std::string>();
    auto delegate = view.delegate_.lock();
    if (!delegate) return;
    if (event == "started") delegate->didStartProvisionalNavigation(view);
    else if (event == "finished") delegate->didFinishNavigation(view);
    else if (event == "failed") delegate->didFailNavigation(view, description);
    else if (event == "provisionalFailed") delegate->didFailProvisionalNavigation(view, description);
    else if (event == "terminated") delegate->webContentProcessDidTerminate(view);
    else hostLog("web view " + std::to_string(view.id()) + ": unknown navigation event \"" + event + "\"");
}

bool OnboardingWebViews::message(NativeWebView& view, const json& args) {
    const json handlerName = args.value("handler", json(nullptr));
    const json url = args.value("url", json(nullptr));
    // Only the web view's own document (not a frame inside it), on the onboarding origin, and on
    // the address the web view is showing.
    if (args.value("mainFrame", json(false)) != json(true) || !url.is_string() ||
        !origins_.allows(url.get<std::string>()) || urlOrigin(view.url_.value_or("")) != urlOrigin(url.get<std::string>())) {
        hostLog("web view " + std::to_string(view.id()) + ": a message from outside the onboarding page was dropped");
        return false;
    }
    if (!handlerName.is_string()) return false;
    const ScriptMessageHandler* handler = view.content_->handler(handlerName.get<std::string>());
    if (!handler) return false;
    // Copied: the handler may replace itself.
    ScriptMessageHandler run = *handler;
    run(handlerName.get<std::string>(), args.value("body", json(nullptr)));
    return true;
}

void connectWebViewsToPages(PageHub& hub, OnboardingWebViews& webViews) {
    // Only the page in use shows the web views; reports of another page's copies are refused.
    hub.addPageChannel(
        "tessivane/native_webview",
        [&webViews](const std::string& method, const json& args) { return webViews.pageCall(method, args); }, true);
    hub.addDeviceRestorer([&webViews] { webViews.restore(); });
}

} // namespace tess::host
