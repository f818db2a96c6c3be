#pragma once
// Puts the analytics services and the quick actions in the start-up's neighbour slots, and
// installs what they stand on: the cloud layer's analytics clients, the flags read through the
// product-analytics service, error reports that reach product analytics, and the signed-in user
// as analytics follows it.

#include <memory>
#include <optional>
#include <vector>

#include "tess/app/application/neighbour_services.hpp"
#include "tess/state/provider_base.hpp"

namespace tess::cloud {
class Analytics;
class Attribution;
class ProductAnalytics;
struct User;
}  // namespace tess::cloud

namespace tess {
class Ref;
}

namespace tess::app {

struct AnalyticsUser;
struct AppLifecycleHooks;

// The cloud layer's clients of the three analytics services.
struct AnalyticsClients {
  std::shared_ptr<cloud::Analytics> analytics;
  std::shared_ptr<cloud::ProductAnalytics> productAnalytics;
  std::shared_ptr<cloud::Attribution> attribution;
};

// The signed-in user as analytics sees it (none when signed out).
std::optional<AnalyticsUser> analyticsUserOf(const std::optional<cloud::User>& user);

// `base` with the product-analytics, pipeline, attribution, quick-actions and lifecycle slots
// served by this container's services (slots already filled in `base` stay); the other empty
// slots get their pending implementations. Points error reporting's product analytics at this
// container's product-analytics service.
neighbours::NeighbourServices analyticsNeighbourServices(Ref& ref, neighbours::NeighbourServices base);

// `hooks` with the image-cache hooks served by the current view's image cache: a memory warning
// reads its count and size, then empties it and forgets its live images (and says so in the
// developer log).
AppLifecycleHooks withImageCache(AppLifecycleHooks hooks);

// True while a recording runs or is paused, or an upload runs (the lifecycle hooks' active work:
// a memory warning is logged only then).
bool hasActiveRecordingOrUpload(Ref& ref);

// The overrides for the root container: the clients, the flag service (the product-analytics
// service), the analytics user (mirroring the sign-in state) and the neighbour services above.
std::vector<Override> analyticsOverrides(AnalyticsClients clients, neighbours::NeighbourServices base = {});

}  // namespace tess::app
