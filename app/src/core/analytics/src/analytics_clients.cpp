/*
 * Holds the injection points for the vendor clients and the signed-in user. The client providers
 * have no default: reading one that the container has not overridden throws StateError, so the
 * clients must be bound before a service that reads them is built. The user starts as none.
 */
#include "tess/app/core/analytics/analytics_clients.hpp"

#include "tess/runtime/errors.hpp"

namespace tess::app {

const Provider<std::shared_ptr<cloud::Analytics>> firebaseAnalyticsClientProvider(
    [](Ref&) -> std::shared_ptr<cloud::Analytics> { throw StateError("No analytics client is installed"); },
    {.name = "firebaseAnalyticsClientProvider"});

const Provider<std::shared_ptr<cloud::ProductAnalytics>> productAnalyticsClientProvider(
    [](Ref&) -> std::shared_ptr<cloud::ProductAnalytics> {
      throw StateError("No product-analytics client is installed");
    },
    {.name = "productAnalyticsClientProvider"});

const Provider<std::shared_ptr<cloud::Attribution>> attributionClientProvider(
    [](Ref&) -> std::shared_ptr<cloud::Attribution> { throw StateError("No attribution client is installed"); },
    {.name = "attributionClientProvider"});

const StateProvider<std::optional<AnalyticsUser>> analyticsUserProvider(
    [](Ref&) { return std::optional<AnalyticsUser>(); }, {.name = "analyticsUserProvider"});

}  // namespace tess::app
