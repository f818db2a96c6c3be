#pragma once

namespace tess::backend {

class Server;

// The onboarding pages App's onboarding flags name: GET /onboarding/flow.html.
void registerOnboardingPages(Server& server);

}  // namespace tess::backend
