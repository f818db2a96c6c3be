#pragma once

#include "tess/host/page_hub.hpp"

#include <tess/toolkit/channels.hpp>

namespace tess {
class Zone;
}

namespace tess::ui {
class RenderView;
}

namespace tess::host {

// Joins the toolkit to the pages: it is App's messenger (App's channels reach the host's C++
// handlers or a page) and App's side for the hub (the view's frames, input and lifecycle, and
// App's own channel handlers). Translates the host's failures to the toolkit's exceptions and back.
class AppBridge final : public ui::BinaryMessenger, public AppSide {
public:
    explicit AppBridge(PageHub& hub) : hub_(hub) {}

    // Sends the view's frames to the pages; the view must outlive the bridge's use of it.
    void attach(ui::RenderView& view);
    void detach();

    // ui::BinaryMessenger: App -> platform.
    Future<nlohmann::json> send(const std::string& channel, const std::string& method,
                                const nlohmann::json& args) override;

    // AppSide.
    std::string fullTree() override;
    void deviceMetrics(const nlohmann::json& device) override;
    bool input(const nlohmann::json& message) override;
    void lifecycle(const std::string& state) override;
    void memoryPressure() override;
    Future<nlohmann::json> callApp(const std::string& channel, const std::string& method,
                                   const nlohmann::json& args) override;
    void streamToApp(const std::string& channel, const nlohmann::json& message) override;

private:
    Zone* appZone() const;

    PageHub& hub_;
    ui::RenderView* view_ = nullptr;
};

} // namespace tess::host
