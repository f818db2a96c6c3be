#pragma once
// The app's router: the route table, the global redirect with its refresh notifier, the note
// routes with their editor redirect, and the error page.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tess/state/provider.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/app/features/notes/detail/note_detail_page.hpp"
#include "tess/toolkit/router.hpp"

namespace tess::app {

// The root navigator; code without a screen of its own reaches screens through it.
ui::GlobalKey<ui::NavigatorState>& rootNavigatorKey();

// What the global redirect reads, afresh on every run.
struct RedirectInputs {
  std::string location;  // path, query and fragment
  bool signedIn = false;
  bool onboardingComplete = false;
  bool postAuthInitializing = false;
  bool onboardingFirst = false;
};
// Where to go instead, or none to proceed.
std::optional<std::string> globalRedirect(const RedirectInputs& in);
// Onboarding first holds only when the payload's "enabled" entry is the boolean true.
bool onboardingFirstEnabled(const nlohmann::json& payload);

// The outcome of the editor routes' redirect.
enum class EditorRouteAction { proceed, redirectToNote, redirectHome };
EditorRouteAction editorRouteAction(bool extraHasExpectedType, const std::optional<std::string>& noteId);

// The note route "note/:id" with its twelve sub-routes.
// The note page's arguments from its route: the id, the note passed as the extra, "panel=share"
// and a non-empty "chunkId" of an extra map; none for an empty id.
std::optional<NoteDetailPage::Args> noteDetailArgs(const ui::RouterState& state);
// The note page's ways out on the root navigator: the note's child pages by name and its sheets.
NoteDetailHooks noteDetailHooks();
std::vector<ui::RouteDef> getNoteRoutes();

// The whole table, as the router is given it.
std::vector<ui::RouteDef> appRouteTable();

// Built on first read; its refresh notifier follows the sign-in, onboarding and post-sign-in states.
extern const Provider<std::shared_ptr<ui::Router>> goRouterProvider;
// Whether the router's current path is exactly "/home".
extern const Provider<std::function<bool()>> isOnHomeRouteProvider;

// The page for a location that matches no route.
ui::WidgetPtr ErrorView(std::string title, std::string message, bool showHomeButton = true);

}  // namespace tess::app
