/*
 * Turns location strings into a stack of pages and feeds that stack to a Navigator. A location is
 * parsed, matched against the route tree and redirected until it settles, which gives one entry
 * per matched route that has a page. Navigation calls edit the shared stack and then notify
 * listeners, which makes the router's widget rebuild its Navigator from pages(). Pops come back
 * from the Navigator through onPagePopped, so the stack stays the source of truth. Once the
 * constructor has run, the stack holds at least one entry.
 */
#include <tess/runtime/uri.hpp>
#include <tess/toolkit/router.hpp>

#include <tess/toolkit/render_view.hpp>

#include <cctype>
#include <set>
#include <stdexcept>

namespace tess::ui {

namespace {

// Empty pieces are dropped, so "/a//b/" gives {"a", "b"}, while "" and "/" both give an empty
// list. Callers may therefore read the first character of a segment without a check.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= path.size()) {
    auto j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string joinSegments(const std::vector<std::string>& segs, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < segs.size(); ++i) out += "/" + segs[i];
  return out.empty() ? "/" : out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed escapes are copied through unchanged: "%zz" stays "%zz", and a lone "%4" at the end
// stays too. "%41" becomes 16 * 4 + 1 = 65, the letter A. A plus sign turns into a space only for
// query text, since in a path it is an ordinary character.
std::string percentDecode(const std::string& s, bool plusIsSpace) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hexValue(s[i + 1]);
      int lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += plusIsSpace && s[i] == '+' ? ' ' : s[i];
  }
  return out;
}

struct ParsedUri {
  std::string path;
  std::map<std::string, std::string> query;
};

// Drops the fragment first, so a '?' after '#' is not taken for a query. "?tab=x" alone gives the
// path "/". The path stays encoded here, so that an escaped slash can't split a segment later.
ParsedUri parseUri(const std::string& uri) {
  ParsedUri p;
  std::string rest = uri.substr(0, uri.find('#'));
  auto q = rest.find('?');
  p.path = rest.substr(0, q);
  if (p.path.empty()) p.path = "/";
  if (q != std::string::npos) {
    std::string query = rest.substr(q + 1);
    std::size_t i = 0;
    while (i < query.size()) {
      auto amp = query.find('&', i);
      if (amp == std::string::npos) amp = query.size();
      std::string pair = query.substr(i, amp - i);
      if (!pair.empty()) {
        auto eq = pair.find('=');
        std::string k = percentDecode(pair.substr(0, eq), true);
        std::string v = eq == std::string::npos ? "" : percentDecode(pair.substr(eq + 1), true);
        // emplace keeps the first value of a repeated key: "a=1&a=2" gives a = 1. A key without
        // '=' gets an empty value.
        p.query.emplace(k, v);
      }
      i = amp + 1;
    }
  }
  return p;
}

// Slashes at the edges don't matter: "/users" with either "edit" or "/edit" gives "/users/edit",
// so a child pattern is always nested below its parent.
std::string joinPattern(const std::string& parent, const std::string& child) {
  auto segs = splitPath(parent);
  for (auto& s : splitPath(child)) segs.push_back(s);
  return joinSegments(segs, segs.size());
}

struct MatchNode {
  // Points into the configured route tree, so that tree must neither move nor change while matches
  // or stack entries refer to it.
  const RouteDef* def;
  std::size_t consumed;  // location segments matched up to and including this route
  std::string fullPath;
};

// Depth-first search with backtracking, in declaration order. The first branch that uses up all
// segments wins, so ":id" listed before "new" also captures "new". On success the chain runs from
// the outermost route to the matched one; on failure chain and params are as the caller left them.
bool matchRoutes(const std::vector<RouteDef>& routes, const std::vector<std::string>& segs, std::size_t start,
                 const std::string& parentPattern, std::map<std::string, std::string>& params,
                 std::vector<MatchNode>& chain) {
  for (const RouteDef& r : routes) {
    auto pat = splitPath(r.path);
    if (start + pat.size() > segs.size()) continue;
    std::map<std::string, std::string> local;
    bool ok = true;
    for (std::size_t i = 0; i < pat.size() && ok; ++i) {
      const std::string& seg = segs[start + i];
      // Parameters are decoded after splitting, so "a%2Fb" is one segment whose value is "a/b".
      // Literal segments are compared in their raw, encoded form.
      if (!pat[i].empty() && pat[i][0] == ':') local[pat[i].substr(1)] = percentDecode(seg, false);
      else ok = pat[i] == seg;
    }
    if (!ok) continue;
    // A route whose own path is empty only makes sense as the root ("/").
    if (pat.empty() && start != 0) continue;
    std::size_t end = start + pat.size();
    std::string full = joinPattern(parentPattern, r.path);
    chain.push_back({&r, end, full});
    if (end == segs.size()) {
      params.insert(local.begin(), local.end());
      return true;
    }
    // A child branch may add parameters and still fail, so they are put back before the next
    // sibling is tried. insert doesn't overwrite, so when a parent and a child use the same
    // parameter name, the parent's value stays.
    auto saved = params;
    params.insert(local.begin(), local.end());
    if (matchRoutes(r.routes, segs, end, full, params, chain)) return true;
    params = saved;
    chain.pop_back();
  }
  return false;
}

// Searches a route before its children and returns the first with this name. fullPath is written
// only on a hit and then holds the pattern joined from the root, such as "/users/:id".
const RouteDef* findByName(const std::vector<RouteDef>& routes, const std::string& name, const std::string& parent,
                           std::string& fullPath) {
  for (const RouteDef& r : routes) {
    std::string full = joinPattern(parent, r.path);
    if (r.name == name) {
      fullPath = full;
      return &r;
    }
    if (auto* found = findByName(r.routes, name, full, fullPath)) return found;
  }
  return nullptr;
}

class RouterScope : public InheritedWidget {
 public:
  RouterScope(Router* router, WidgetPtr child) : InheritedWidget(std::move(child)), router(router) {}
  bool updateShouldNotify(const InheritedWidget& old) const override {
    return static_cast<const RouterScope&>(old).router != router;
  }
  Router* router;
};

class RouterStateScope : public InheritedWidget {
 public:
  RouterStateScope(std::shared_ptr<const RouterState> state, WidgetPtr child)
      : InheritedWidget(std::move(child)), state(std::move(state)) {}
  bool updateShouldNotify(const InheritedWidget& old) const override {
    // Compares pointers, not contents. resolve creates new state objects each time, so dependents
    // are notified after a new resolve even if the values are equal.
    return static_cast<const RouterStateScope&>(old).state != state;
  }
  std::shared_ptr<const RouterState> state;
};

class RouterView : public StatefulWidget {
 public:
  explicit RouterView(Router* router) : router(router) {}
  std::unique_ptr<StateBase> createState() const override;
  Router* router;
};

class RouterViewState : public State<RouterView> {
 public:
  // Each router notification rebuilds the view, which reads the stack again through pages(). The
  // callback captures this state object, so dispose has to remove it.
  void initState() override { listener_ = ListenerHandle(*widget().router, [this] { setState(); }); }
  void dispose() override { listener_.remove(); }
  WidgetPtr build(BuildContext&) override;

 private:
  ListenerHandle listener_;
};

std::unique_ptr<StateBase> RouterView::createState() const { return std::make_unique<RouterViewState>(); }

}  // namespace

// Null when the context isn't below a page built by pages(). The pointer is borrowed from the
// scope's shared state, so the caller must not delete it.
const RouterState* RouterState::of(BuildContext& context) {
  auto* s = context.dependOnInheritedWidgetOfExactType<RouterStateScope>();
  return s ? s->state.get() : nullptr;
}

struct Router::Impl {
  RouterConfig config;
  GlobalKey<NavigatorState> ownKey;
  struct Entry {
    const RouteDef* def = nullptr;  // null: the error page
    std::shared_ptr<const RouterState> state;
    std::string pageKey;
    // Set only for pushed pages and for pages that replaced them; null for entries made by go.
    // Copies of an entry share it, hence the isCompleted checks before completing.
    std::shared_ptr<Completer<std::any>> completer;
    std::string location;  // where the app is while this page is on top
  };
  std::vector<Entry> stack;
  ListenerHandle refresh;
  int pushCounter = 0;

  GlobalKey<NavigatorState>& navKey() { return config.navigatorKey ? *config.navigatorKey : ownKey; }

  // Always sets state->error, which the fallback page in pages() dereferences when def is null.
  static Entry errorEntry(const std::string& loc, const ParsedUri& p, const std::any& extra, std::string error) {
    auto s = std::make_shared<RouterState>();
    s->uri = loc;
    s->path = p.path;
    s->matchedLocation = p.path;
    s->queryParameters = p.query;
    s->extra = extra;
    s->error = std::move(error);
    return Entry{nullptr, s, "error:" + loc, nullptr, loc};
  }

  // The pages for a location after every redirect.
  std::vector<Entry> resolve(const std::string& location, const std::any& extra) {
    std::string loc = location;
    // The starting location counts as visited, so a redirect chain that comes back to it is
    // reported as a loop.
    std::set<std::string> seen{loc};
    int redirects = 0;
    auto follow = [&](const std::string& target, std::string& error) {
      // With a limit of 5, five redirects are followed and the sixth gives the error page.
      if (++redirects > config.redirectLimit) {
        error = "Too many redirects (limit " + std::to_string(config.redirectLimit) + ") from " + location;
        return false;
      }
      if (!seen.insert(target).second) {
        error = "Redirect loop detected at " + target;
        return false;
      }
      loc = target;
      return true;
    };
    while (true) {
      ParsedUri p = parseUri(loc);
      std::string error;
      // The global redirect runs before matching, and again after each hop, because every followed
      // target restarts the loop. It therefore also covers targets chosen by a route's own
      // redirect. Returning the current location counts as no redirect, which lets a rule such as
      // "send to /login" settle once it is there.
      if (config.redirect) {
        RouterState base;
        base.uri = loc;
        base.path = p.path;
        base.matchedLocation = p.path;
        base.queryParameters = p.query;
        base.extra = extra;
        if (auto target = config.redirect(base); target && *target != loc) {
          if (!follow(*target, error)) return {errorEntry(loc, p, extra, error)};
          continue;
        }
      }
      auto segs = splitPath(p.path);
      std::map<std::string, std::string> params;
      std::vector<MatchNode> chain;
      if (!matchRoutes(config.routes, segs, 0, "/", params, chain))
        return {errorEntry(loc, p, extra, "no routes for location: " + loc)};
      std::vector<Entry> entries;
      bool redirected = false;
      // Walks from parent to child, so a parent's redirect takes effect before its children are
      // considered. Entries collected before a redirect are discarded when the loop restarts.
      for (auto& node : chain) {
        auto s = std::make_shared<RouterState>();
        s->uri = loc;
        s->path = p.path;
        s->matchedLocation = joinSegments(segs, node.consumed);
        s->fullPath = node.fullPath;
        s->name = node.def->name;
        // All pages of the chain get the full set of parameters: for "/users/7" matched by "users"
        // and ":id", the "/users" page sees id = 7 as well.
        s->pathParameters = params;
        s->queryParameters = p.query;
        s->extra = extra;
        if (node.def->redirect) {
          if (auto target = node.def->redirect(*s); target && *target != loc) {
            if (!follow(*target, error)) return {errorEntry(loc, p, extra, error)};
            redirected = true;
            break;
          }
        }
        // Routes without a page (only redirects) add nothing to the stack.
        if (node.def->builder || node.def->pageBuilder)
          entries.push_back(Entry{node.def, s, s->matchedLocation, nullptr, s->matchedLocation});
      }
      if (redirected) continue;
      if (entries.empty()) return {errorEntry(loc, p, extra, "no page for location: " + loc)};
      // Lower pages keep their matched prefix, while the top one carries the whole location with
      // its query. For "/users/7?tab=x" the entries have the locations "/users" and
      // "/users/7?tab=x".
      entries.back().location = loc;
      return entries;
    }
  }
};

Router::Router(RouterConfig config) : impl_(std::make_unique<Impl>()) {
  // The config must be in its final place before resolve runs, because stack entries keep pointers
  // into its routes.
  impl_->config = std::move(config);
  if (impl_->config.refreshListenable)
    impl_->refresh = ListenerHandle(*impl_->config.refreshListenable, [this] { refresh(); });
  impl_->stack = impl_->resolve(impl_->config.initialLocation, {});
}

Router::~Router() { impl_->refresh.remove(); }

// Resolves before touching the stack, so an exception from a redirect leaves the current pages in
// place. Pushes still waiting are completed with an empty value, since their pages are about to
// go.
void Router::go(const std::string& location, std::any extra) {
  auto next = impl_->resolve(location, extra);
  for (auto& e : impl_->stack)
    if (e.completer && !e.completer->isCompleted()) e.completer->complete(std::any());
  impl_->stack = std::move(next);
  notifyListeners();
}

void Router::goNamed(const std::string& name, const std::map<std::string, std::string>& pathParameters,
                     const std::map<std::string, std::string>& queryParameters, std::any extra) {
  go(namedLocation(name, pathParameters, queryParameters), std::move(extra));
}

Future<std::any> Router::push(const std::string& location, std::any extra) {
  auto chain = impl_->resolve(location, extra);
  // Only the last page of the chain is pushed; its parents are not added beneath it. The counter
  // suffix keeps keys distinct when the same location is pushed twice, such as "/users/7#1" and
  // "/users/7#2", which onPagePopped relies on to find the right entry.
  Impl::Entry top = chain.back();
  top.pageKey = top.pageKey + "#" + std::to_string(++impl_->pushCounter);
  top.completer = std::make_shared<Completer<std::any>>();
  auto future = top.completer->future();
  impl_->stack.push_back(std::move(top));
  notifyListeners();
  return future;
}

Future<std::any> Router::pushNamed(const std::string& name, const std::map<std::string, std::string>& pathParameters,
                                   const std::map<std::string, std::string>& queryParameters, std::any extra) {
  return push(namedLocation(name, pathParameters, queryParameters), std::move(extra));
}

void Router::pushReplacement(const std::string& location, std::any extra) {
  // With a single page there is nothing below to keep, so this becomes go, which may also build
  // the parent pages of the new location.
  if (impl_->stack.size() <= 1) {
    go(location, std::move(extra));
    return;
  }
  auto chain = impl_->resolve(location, extra);
  Impl::Entry top = chain.back();
  top.pageKey = top.pageKey + "#" + std::to_string(++impl_->pushCounter);
  Impl::Entry old = impl_->stack.back();
  top.completer = old.completer;  // the pusher of the replaced page hears from the new one
  impl_->stack.back() = std::move(top);
  notifyListeners();
}

void Router::pop(std::any result) {
  // A mounted Navigator handles the pop, and the page's removal from the stack then goes through
  // onPagePopped. The code below serves a router whose Navigator isn't mounted; it keeps the last
  // page.
  if (auto* nav = navigatorKey().currentState()) {
    nav->pop(std::move(result));
    return;
  }
  if (impl_->stack.size() <= 1) return;
  auto top = impl_->stack.back();
  impl_->stack.pop_back();
  if (top.completer && !top.completer->isCompleted()) top.completer->complete(std::move(result));
  notifyListeners();
}

bool Router::canPop() const {
  if (auto* nav = impl_->config.navigatorKey ? impl_->config.navigatorKey->currentState() : impl_->ownKey.currentState())
    return nav->canPop();
  return impl_->stack.size() > 1;
}

// Returns true only if an entry with the route's key was removed. The last page is refused, and so
// is a route whose key isn't in the stack.
bool Router::onPagePopped(Route& route, const std::any& result) {
  auto& s = impl_->stack;
  if (s.size() <= 1) return false;
  for (auto it = s.begin(); it != s.end(); ++it) {
    if (it->pageKey != route.pageKey) continue;
    // Copied out first, because erase destroys the entry that holds it.
    auto completer = it->completer;
    s.erase(it);
    if (completer && !completer->isCompleted()) completer->complete(result);
    notifyListeners();
    return true;
  }
  return false;
}

void Router::refresh() {
  // The listener is registered before the first resolve, so a notification can arrive while the
  // stack is still empty.
  if (impl_->stack.empty()) return;
  const auto& top = impl_->stack.back();
  auto next = impl_->resolve(top.location, top.state->extra);
  // If the redirects lead to the same place, the stack is left alone, including pushed pages and
  // their pending futures. Otherwise go replaces all of it.
  if (next.back().location == top.location && next.back().def == top.def) return;
  go(next.back().location, top.state->extra);
}

std::string Router::location() const { return impl_->stack.empty() ? "" : impl_->stack.back().location; }

const RouterState& Router::state() const { return *impl_->stack.back().state; }

std::vector<RouterState> Router::matches() const {
  std::vector<RouterState> out;
  for (auto& e : impl_->stack) out.push_back(*e.state);
  return out;
}

// Throws std::invalid_argument for an unknown name or a missing path parameter; surplus path
// parameters are ignored. The pattern "/users/:id" with id = 7 and query tab = x gives
// "/users/7?tab=x".
std::string Router::namedLocation(const std::string& name, const std::map<std::string, std::string>& pathParameters,
                                  const std::map<std::string, std::string>& queryParameters) const {
  std::string pattern;
  if (!findByName(impl_->config.routes, name, "/", pattern)) throw std::invalid_argument("Unknown route name: " + name);
  std::string out;
  for (auto& seg : splitPath(pattern)) {
    if (seg[0] == ':') {
      auto it = pathParameters.find(seg.substr(1));
      if (it == pathParameters.end()) throw std::invalid_argument("Missing path parameter " + seg + " for " + name);
      out += "/" + percentEncode(it->second);
    } else {
      out += "/" + seg;
    }
  }
  if (out.empty()) out = "/";
  char sep = '?';
  for (auto& [k, v] : queryParameters) {
    out += sep + percentEncode(k) + "=" + percentEncode(v);
    sep = '&';
  }
  return out;
}

GlobalKey<NavigatorState>& Router::navigatorKey() { return impl_->navKey(); }

std::vector<NavigatorObserver*> Router::observers() const { return impl_->config.observers; }

WidgetPtr Router::widget() { return RouterScope(this, RouterView(this)); }

Router& Router::of(BuildContext& context) {
  auto* s = context.dependOnInheritedWidgetOfExactType<RouterScope>();
  if (!s) throw std::logic_error("No Router above this context");
  return *s->router;
}

std::vector<Page> Router::pages() {
  std::vector<Page> out;
  for (auto& e : impl_->stack) {
    auto state = e.state;
    const RouteDef* def = e.def;
    auto errorBuilder = impl_->config.errorBuilder;
    // The closures capture the state, route and error builder by value, so they don't depend on
    // the stack entry, which may be gone when they run.
    out.push_back(Page{e.pageKey, [def, state, errorBuilder]() -> std::shared_ptr<Route> {
                         std::function<WidgetPtr(BuildContext&)> page;
                         if (!def) {
                           page = [state, errorBuilder](BuildContext& c) -> WidgetPtr {
                             return RouterStateScope(state, errorBuilder ? errorBuilder(c, *state)
                                                                         : WidgetPtr(ErrorWidget(*state->error)));
                           };
                           return std::make_shared<PageRoute>(page, RouteSettings{"error", state->extra});
                         }
                         page = [def, state](BuildContext& c) -> WidgetPtr {
                           // A route with only a pageBuilder gets an empty box as its page
                           // argument, and its pageBuilder supplies the content.
                           return RouterStateScope(state, def->builder ? def->builder(c, *state) : WidgetPtr(SizedBox()));
                         };
                         if (def->pageBuilder) {
                           auto route = def->pageBuilder(*state, page);
                           if (route->settings.name.empty()) route->settings.name = def->name;
                           return route;
                         }
                         return std::make_shared<PageRoute>(page, RouteSettings{def->name, state->extra});
                       }});
  }
  return out;
}

WidgetPtr RouterViewState::build(BuildContext&) {
  Router* router = widget().router;
  // The router supplies the Navigator's key, so pop and canPop can reach the mounted Navigator
  // through it.
  return Navigator({.key = router->navigatorKey(),
                    .pages = router->pages(),
                    .onPopPage = [router](Route& r, const std::any& result) { return router->onPagePopped(r, result); },
                    .observers = router->observers()});
}

}  // namespace tess::ui
