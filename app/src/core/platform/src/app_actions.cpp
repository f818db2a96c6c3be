#include "tess/app/core/platform/app_actions.hpp"
#include "tess/runtime/uri.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/logging/events/app_action_events.hpp"
#include "tess/app/core/platform/permission_coordinator.hpp"
#include "tess/app/core/platform/permission_service.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/uri.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app {
namespace {

std::string inQuotes(const std::string& value) { return "\"" + value + "\""; }

// The cast to unsigned char is needed because std::isspace is undefined for negative values, which
// the bytes of UTF-8 text can be. A string of nothing but spaces ends with b == e and gives "".
std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

using tess::percentDecode;

// Empty pieces are dropped, so leading, doubled and trailing slashes make no difference: "/a//b/"
// gives {"a", "b"}, while "" and "/" give an empty list.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t cut = path.find('/', start);
    if (cut == std::string_view::npos) cut = path.size();
    if (cut > start) out.emplace_back(path.substr(start, cut - start));
    start = cut + 1;
  }
  return out;
}

// The link for error reports: query and fragment values may carry one-time codes.
std::string withoutSecrets(const std::string& link) {
  const std::size_t cut = link.find_first_of("?#");
  return cut == std::string::npos ? link : link.substr(0, cut) + "?[redacted]";
}

std::shared_ptr<AppActionHost> host(Ref& ref) { return ref.read(appActionHostProvider); }

// Builds the exception without throwing it; the callers write the throw themselves. Dispatch logs
// it as a failed action, not as an unknown one.
AppActionException unavailable(const std::string& what) { return AppActionException(what + " is not available"); }

// Not a coroutine: a missing or empty sheet callback throws right here, before any Future exists.
// Callers inside dispatch's try block are covered either way.
Future<void> openSheetNamed(Ref& ref, ui::BuildContext& context, ActionParams& params, const std::string& name) {
  auto h = host(ref);
  auto it = h->sheets.find(name);
  if (it == h->sheets.end() || !it->second) throw unavailable("Sheet " + inQuotes(name));
  return it->second(context, params);
}

// Captures only the name. The callback is looked up in the host when the sheet is opened, so the
// static sheet table can be built before the features have filled the host.
SheetDefinition hostSheet(const std::string& name) {
  return SheetDefinition{name, [name](Ref& ref, ui::BuildContext& context, ActionParams& params) {
                           return openSheetNamed(ref, context, params, name);
                         }};
}

using Outcome = std::optional<std::string>;

// A finished result for handlers that are plain functions and have nothing to wait for.
Future<Outcome> noOutcome() { return Future<Outcome>::value(std::nullopt); }

Future<Outcome> tessivaneWeb(Ref& ref, ui::BuildContext& context, ActionParams&) {
  auto h = host(ref);
  if (!h->openWebDialog || !h->isAnonymousOrSignedOut) throw unavailable("Action \"tessivane_web\"");
  // Read before the dialog opens, since the user may sign in while it is shown; the outcome has to
  // tell which case they started from.
  const bool anonymous = h->isAnonymousOrSignedOut();
  co_await h->openWebDialog(context);
  co_return anonymous ? "link_account_shown" : "web_dialog_shown";
}

// Hands over a second link instead of starting the recording itself. The three slashes leave the
// host part empty, so "/home/recording" is the path. The title is encoded so that an "&" or "#" in
// it can't end the parameter early.
Future<Outcome> startRecording(Ref& ref, ui::BuildContext&, ActionParams& params) {
  auto h = host(ref);
  if (!h->handleDeeplink) throw unavailable("Action \"start_recording\"");
  std::string link = "tessivane:///home/recording?action=start";
  if (auto title = params.getString("note_title")) link += "&noteTitle=" + percentEncode(*title);
  h->handleDeeplink(link);
  return noOutcome();
}

// The permission text is looked up at the time of the call, so it follows the current app
// language. A refusal is a normal outcome, "denied", and not a failure.
Future<Outcome> enableNotifications(Ref& ref, ui::BuildContext&, ActionParams&) {
  auto& handler = ref.read(notificationPermissionHandlerProvider.notifier());
  const LocaleTag locale = ref.read(localeNotifierProvider).appLocale;
  const std::string message = lookupAppLocalizations(locale)->notifications_permissionDialogMessage();
  Future<bool> asked = handler.requestNotificationAccess(message);
  const bool granted = co_await asked;
  co_return granted ? "granted" : "denied";
}

Future<Outcome> openUrl(Ref&, ui::BuildContext&, ActionParams& params) {
  const std::string url = params.requireString("url");
  const auto parsed = AppLink::parse(url);
  std::string scheme = parsed ? parsed->scheme : "";
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!parsed || (scheme != "https" && scheme != "http") || parsed->host.empty()) {
    throw AppActionException("open_url requires an http(s) url, got " + inQuotes(url));
  }
  // Plain http is never shown in the in-app view: the external browser shows the address.
  const bool inApp = params.getBool("in_app") && scheme == "https";
  nlohmann::json args = {{"url", url}, {"mode", inApp ? "inApp" : "external"}};
  co_await ui::MethodChannel("tessivane/url").invokeMethod("open", args);
  co_return std::nullopt;
}

Future<Outcome> openWebApp(Ref& ref, ui::BuildContext&, ActionParams& params) {
  const std::string path = params.requireString("path");
  // The path must start with exactly one slash. "//other.host/x" also begins with a slash, but URL
  // rules read it as a link to another host, so it is refused.
  if (path.empty() || path[0] != '/' || path.rfind("//", 0) == 0) {
    throw AppActionException("open_web_app requires a rooted path (e.g. /settings/team), got " + inQuotes(path));
  }
  const std::string source = params.getString("source").value_or("app_action");
  auto h = host(ref);
  if (!h->openWebApp) throw unavailable("Action \"open_web_app\"");
  Future<Outcome> opened = h->openWebApp(path, source);
  const Outcome outcome = co_await opened;
  // Here an empty outcome from the host means that nothing was opened, unlike in the other
  // handlers, where no outcome still counts as success.
  if (!outcome) throw AppActionException("open_web_app could not open " + inQuotes(path));
  co_return outcome;
}

Future<Outcome> updateApp(Ref& ref, ui::BuildContext&, ActionParams&) {
  auto h = host(ref);
  if (!h->openAppStore) throw unavailable("Action \"update_app\"");
  Future<bool> opened = h->openAppStore();
  if (!co_await opened) throw AppActionException("Could not open the store listing");
  co_return std::nullopt;
}

// The text has passed through requireString, so outer whitespace is gone and a blank text is
// refused. The banner is shown only after the clipboard call has finished; without a banner
// callback the action still succeeds.
Future<Outcome> copyToClipboard(Ref& ref, ui::BuildContext&, ActionParams& params) {
  const std::string text = params.requireString("text");
  nlohmann::json args = {{"text", text}};
  co_await ui::MethodChannel("tessivane/clipboard").invokeMethod("setText", args);
  auto h = host(ref);
  const LocaleTag locale = ref.read(localeNotifierProvider).appLocale;
  const std::string copied = lookupAppLocalizations(locale)->crossNoteChat_copied();
  if (h->showCopiedBanner) co_await h->showCopiedBanner(copied);
  co_return std::nullopt;
}

Future<Outcome> contactSupport(Ref& ref, ui::BuildContext&, ActionParams&) {
  auto h = host(ref);
  if (!h->contactSupport) throw unavailable("Action \"contact_support\"");
  co_await h->contactSupport();
  co_return std::nullopt;
}

// The sheet names are built from the type, for example "audio" opens "audio-options". Those three
// sheets are asked of the host directly and are not in SheetRegistry, so a sheet link with such a
// name is unknown to dispatch.
Future<Outcome> importFile(Ref& ref, ui::BuildContext& context, ActionParams& params) {
  const std::string type = params.requireString("type");
  if (type == "image") {
    // Images have no sheet of their own and fall back to the general import sheet. The handler
    // does not wait for it to close, but a missing sheet still throws here, because openSheetNamed
    // checks that before it returns a Future.
    openSheetNamed(ref, context, params, "import-options").ignore();
    co_return "fallback_import_options";
  }
  if (type != "document" && type != "audio" && type != "video") {
    throw AppActionException("Unknown import_file type " + inQuotes(type) +
                             " \xE2\x80\x94 use document|audio|video|image");
  }
  co_await openSheetNamed(ref, context, params, type + "-options");
  co_return std::nullopt;
}

Future<Outcome> openOsSettings(Ref& ref, ui::BuildContext&, ActionParams&) {
  co_await ref.read(permissionServiceProvider)->openSettings();
  co_return std::nullopt;
}

// Does nothing and succeeds, so that a link whose only purpose is to close something is still
// logged as an action that worked.
Future<Outcome> dismiss(Ref&, ui::BuildContext&, ActionParams&) { return noOutcome(); }

}  // namespace

std::optional<AppLink> AppLink::parse(std::string_view text) {
  AppLink link;
  link.text = std::string(text);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return std::nullopt;
  }
  link.scheme = std::string(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  // The fragment must be cut off before the query is looked for, because a "?" after the "#"
  // belongs to the fragment.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    link.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  std::string_view query;
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.rfind("//", 0) == 0) {
    rest = rest.substr(2);
    const std::size_t slash = rest.find('/');
    // Takes everything up to the first slash undecoded, including a port if there is one. Without
    // a slash, npos makes substr take the whole rest, and the path stays empty.
    link.host = std::string(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  // Decoded as a whole before pathSegments splits it, so an encoded slash in the path acts as a
  // separator there.
  link.path = percentDecode(rest, false);
  std::size_t start = 0;
  while (start < query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view part = query.substr(start, amp - start);
    // Pairs are split before they are decoded, so an encoded "&" or "=" stays part of its key or
    // value. "a&&b=1" gives ("a", "") and ("b", "1"). Repeated keys are all kept, in order.
    if (!part.empty()) {
      const std::size_t eq = part.find('=');
      std::string key = percentDecode(part.substr(0, eq), true);
      std::string value = eq == std::string_view::npos ? "" : percentDecode(part.substr(eq + 1), true);
      link.query.emplace_back(std::move(key), std::move(value));
    }
    start = amp + 1;
  }
  return link;
}

std::vector<std::string> AppLink::pathSegments() const { return segments(path); }

// A value of nothing but whitespace counts as absent, so callers never have to test for an empty
// string.
std::optional<std::string> ActionParams::getString(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  std::string value = trim(it->second);
  if (value.empty()) return std::nullopt;
  return value;
}

// Removes the key even when its value was blank and the result is empty, so a used parameter can't
// reach the pushed route as well.
std::optional<std::string> ActionParams::take(const std::string& key) {
  std::optional<std::string> value = getString(key);
  values_.erase(key);
  return value;
}

std::string ActionParams::requireString(const std::string& key) const {
  std::optional<std::string> value = getString(key);
  if (!value) throw AppActionException("Missing required param " + inQuotes(key));
  return *value;
}

// Reads the raw value without trimming: "TRUE" and "1" are true, while "yes", " true" and a
// missing key are false.
bool ActionParams::getBool(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return false;
  std::string value = it->second;
  std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
  return value == "true" || value == "1";
}

std::string_view toString(AppActionSource source) {
  return source == AppActionSource::handoff ? "handoff" : "push_notification";
}

// Starts as a host with no callbacks set; until a feature fills one in, the actions that need it
// report themselves as not available.
const Provider<std::shared_ptr<AppActionHost>> appActionHostProvider(
    [](Ref&) { return std::make_shared<AppActionHost>(); }, {.name = "appActionHostProvider"});

// The names a sheet link may use. A sheet the host knows but this list does not can't be opened by
// a link.
const std::vector<SheetDefinition>& SheetRegistry::all() {
  static const std::vector<SheetDefinition> sheets = {
      hostSheet("text-note"),      hostSheet("video-link"),   hostSheet("meeting-link"),
      hostSheet("import-options"), hostSheet("link-account"), hostSheet("calendar-settings"),
  };
  return sheets;
}

// The pointer leads into the static list and stays valid for the rest of the program; null means
// the name is unknown.
const SheetDefinition* SheetRegistry::byName(const std::string& name) {
  for (const SheetDefinition& sheet : all()) {
    if (sheet.name == name) return &sheet;
  }
  return nullptr;
}

// The keys are the first path segment of an action link. The handlers take their arguments by
// reference, so the caller must keep ref, context and params alive until the returned Future has
// finished.
const std::map<std::string, AppActionHandler>& AppActionRegistry::handlers() {
  static const std::map<std::string, AppActionHandler> handlers = {
      {"tessivane_web", tessivaneWeb},       {"start_recording", startRecording},
      {"enable_notifications", enableNotifications},
      {"open_url", openUrl},                 {"open_web_app", openWebApp},
      {"update_app", updateApp},             {"copy_to_clipboard", copyToClipboard},
      {"contact_support", contactSupport},   {"import_file", importFile},
      {"open_os_settings", openOsSettings},  {"dismiss", dismiss},
  };
  return handlers;
}

// Routes that a link must not open. The first value is compared with a route's valueName in
// navigate, the second with a path in blockedRouteForPath, so both must fit the router's
// declaration. The array size is part of the return type and changes with the number of rows.
const std::array<std::pair<std::string_view, std::string_view>, 13>& AppActionDispatcher::blockedRoutes() {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> routes = {{
      {"splash", "/splash"},
      {"welcome", "/welcome"},
      {"onboarding", "/onboarding"},
      {"themeGallery", "/theme-gallery"},
      {"ds020Gallery", "/ds020-gallery"},
      {"markdownEditor", "/markdown-editor"},
      {"simpleTextEditor", "/simple-text-editor"},
      {"transcriptEditor", "/transcript-editor"},
      {"templateResult", "/template-result"},
      {"summaryTemplatePreview", "/summary-template-preview"},
      {"widgetTutorialSteps", "/widget-tutorial-steps"},
      {"sampleNoteQuiz", "/sample-note-quiz"},
      {"sampleNoteFlashcards", "/sample-note-flashcards"},
  }};
  return routes;
}

// Compares segment by segment, and the counts must agree: "/splash/" is blocked as "splash", but
// "/splash/more" is not.
std::optional<std::string> blockedRouteForPath(std::string_view path) {
  const std::vector<std::string> wanted = segments(path);
  for (const auto& [name, declared] : AppActionDispatcher::blockedRoutes()) {
    const std::vector<std::string> pattern = segments(declared);
    if (pattern.size() != wanted.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < pattern.size() && match; ++i) {
      // A declared segment that starts with ":" stands for any value; the others must be equal,
      // including case.
      match = (!pattern[i].empty() && pattern[i][0] == ':') || pattern[i] == wanted[i];
    }
    if (match) return std::string(name);
  }
  return std::nullopt;
}

// The order matters: the route is found, then checked against the blocked list, and only then is
// the navigator touched, so a refused link leaves the screen as it was. Returns an outcome for
// home only.
std::optional<std::string> AppActionDispatcher::navigate(const AppLink&, ActionParams& params) {
  const std::optional<std::string> route = params.take("route");
  if (!route) throw AppActionException("navigate requires a \"route\" param");
  auto h = host(ref_);
  const AppRoute* target = nullptr;
  for (const AppRoute& r : h->routes) {
    // The search runs on after a match, so if two routes share a name, the later one is used.
    if (r.name == *route) target = &r;
  }
  if (!target) throw UnknownAppActionException("Unknown route " + inQuotes(*route));
  // The check uses valueName and not the name from the link, so a route stays blocked whatever
  // public name it is registered under.
  for (const auto& blocked : blockedRoutes()) {
    if (blocked.first == target->valueName) {
      throw AppActionException("Route " + inQuotes(*route) + " is not remotely addressable");
    }
  }
  auto navigation = ref_.read(rootNavigationProvider);
  if (target->valueName == "home") {
    const std::optional<std::string> tab = params.take("tab");
    static constexpr std::array<std::string_view, 4> tabs = {"notes", "todo", "calendar", "smartChat"};
    std::optional<std::string> selected;
    if (tab && std::find(tabs.begin(), tabs.end(), *tab) != tabs.end()) selected = tab;
    if (selected && h->selectHomeTab) h->selectHomeTab(*selected);
    navigation->popToRoot();
    navigation->goHome();
    return selected ? "home:" + *selected : std::string("home");
  }
  std::map<std::string, std::string> pathParameters;
  if (target->placeholder) {
    // Drops the leading colon, so ":noteId" becomes the key "noteId"; the placeholder must not be
    // empty. The value comes from that key, or from the general "id" when the key is missing. If
    // both are given, "id" is left in params and travels on with the rest.
    const std::string key = target->placeholder->substr(1);
    std::optional<std::string> value = params.take(key);
    if (!value) value = params.take("id");
    if (!value) throw AppActionException("Route " + inQuotes(*route) + " requires param " + inQuotes(key));
    pathParameters[key] = *value;
  }
  // By now "route" and the path value have been taken out, so the new route gets only the link's
  // other parameters as its query.
  navigation->pushNamed(target->name, std::move(pathParameters), params.remaining());
  return std::nullopt;
}

// Logs the trigger first and then one result: succeeded, unknown or failed. Exceptions from the
// navigation, sheets and handlers end here and are turned into events, so the sender of the link
// doesn't see them.
Future<void> AppActionDispatcher::dispatch(std::string text, AppActionSource source) {
  Ref ref = ref_;
  auto analytics = ref.read(coreAnalyticsProvider);
  const std::string sourceText(toString(source));
  const std::optional<AppLink> parsed = AppLink::parse(text);
  // Text that can't be parsed gets a link with an empty host. It is therefore still logged as
  // triggered and then ends as an unknown verb.
  AppLink link = parsed.value_or(AppLink{text, "", "", "", {}, ""});
  std::map<std::string, std::string> query;
  // With a repeated key the last value wins: "a=1&a=2" leaves a = "2".
  for (const auto& [k, v] : link.query) query.insert_or_assign(k, v);
  ActionParams params(std::move(query));
  // Taken out before anything else runs, so the tracking id reaches the analytics events but not a
  // handler or a pushed route.
  const std::optional<std::string> ctaId = params.take("cta_id");
  analytics->logEvent(AppActionEvents::appActionTriggered(text, sourceText, ctaId)).ignore();

  std::exception_ptr failure;
  std::optional<std::string> outcome;
  try {
    if (link.host == "navigate") {
      outcome = navigate(link, params);
    } else if (link.host == "sheet" || link.host == "action") {
      const bool sheet = link.host == "sheet";
      const std::vector<std::string> names = link.pathSegments();
      // Only the first segment names the sheet or action; further segments are ignored.
      const std::string name = names.empty() ? "" : names.front();
      if (name.empty()) {
        throw AppActionException(link.host + " requires a name: tessivane://" + link.host + "/<name>");
      }
      // May be null while the navigator isn't mounted. That is checked after the name lookup
      // below, so a misspelled name is reported as unknown even when there is no context.
      ui::BuildContext* context = ref.read(rootNavigationProvider)->rootContext();
      if (sheet) {
        const SheetDefinition* definition = SheetRegistry::byName(name);
        if (!definition) throw UnknownAppActionException("Unknown sheet " + inQuotes(name));
        if (!context) throw AppActionException("No navigator context available");
        Future<void> opened = definition->open(ref, *context, params);
        co_await opened;
      } else {
        const auto& handlers = AppActionRegistry::handlers();
        auto it = handlers.find(name);
        if (it == handlers.end()) throw UnknownAppActionException("Unknown action " + inQuotes(name));
        if (!context) throw AppActionException("No navigator context available");
        Future<std::optional<std::string>> ran = it->second(ref, *context, params);
        outcome = co_await ran;
      }
    } else {
      // An unknown verb is logged here and ends the dispatch at once, so the success event further
      // down is not sent for it.
      analytics->logEvent(AppActionEvents::appActionUnknown(text, sourceText, "Unknown verb " + inQuotes(link.host), ctaId))
          .ignore();
      co_return;
    }
  } catch (...) {
    // The exception is only kept here and sorted after the try block, which leaves one place that
    // decides between the result events.
    failure = std::current_exception();
  }
  if (!failure) {
    analytics->logEvent(AppActionEvents::appActionSucceeded(text, sourceText, ctaId, outcome)).ignore();
    co_return;
  }
  try {
    std::rethrow_exception(failure);
  } catch (const UnknownAppActionException& e) {
    // Unknown names get their own event, and the other refusals an ordinary failure event. Neither
    // goes to error reporting, since the link is at fault and not the app; only unexpected
    // exceptions are recorded there, with query and fragment cut from the link.
    analytics->logEvent(AppActionEvents::appActionUnknown(text, sourceText, e.what(), ctaId)).ignore();
  } catch (const AppActionException& e) {
    analytics->logEvent(AppActionEvents::appActionFailed(text, sourceText, e.what(), ctaId)).ignore();
  } catch (const std::exception& e) {
    recordError(failure, StackTrace::current(), "AppActionDispatcher.dispatch(" + withoutSecrets(text) + ")");
    analytics->logEvent(AppActionEvents::appActionFailed(text, sourceText, e.what(), ctaId)).ignore();
  } catch (...) {
    recordError(failure, StackTrace::current(), "AppActionDispatcher.dispatch(" + withoutSecrets(text) + ")");
    analytics->logEvent(AppActionEvents::appActionFailed(text, sourceText, "Unknown error", ctaId)).ignore();
  }
}

const Provider<std::shared_ptr<AppActionDispatcher>> appActionDispatcherProvider(
    [](Ref& ref) { return std::make_shared<AppActionDispatcher>(ref); }, {.name = "appActionDispatcherProvider"});

std::string webAppOrigin() {
  const char* env = std::getenv("TESS_WEB_APP_ORIGIN");
  std::string origin = env && *env ? env : "https://app.tessivane.app";
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

bool meetingUrlsMatch(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  const auto x = AppLink::parse(*a);
  const auto y = AppLink::parse(*b);
  if (!x || !y) return false;
  return x->scheme == y->scheme && x->host == y->host && x->path == y->path;
}

std::string UriX::appendQueryParameter(const std::string& uri, const std::string& key, const std::string& value) {
  std::string base = uri;
  std::string fragment;
  if (const std::size_t hash = base.find('#'); hash != std::string::npos) {
    fragment = base.substr(hash);
    base = base.substr(0, hash);
  }
  std::string query;
  if (const std::size_t q = base.find('?'); q != std::string::npos) {
    query = base.substr(q + 1);
    base = base.substr(0, q);
  }
  std::string out;
  std::size_t start = 0;
  while (start < query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    const std::string part = query.substr(start, amp - start);
    // Keys are decoded for the comparison only, so an encoded spelling of the key is replaced too,
    // while the pairs that are kept go back exactly as they were written.
    const std::string partKey = percentDecode(part.substr(0, part.find('=')), true);
    if (!part.empty() && partKey != key) out += (out.empty() ? "" : "&") + part;
    start = amp + 1;
  }
  out += (out.empty() ? "" : "&") + percentEncode(key) + "=" + percentEncode(value);
  return base + "?" + out + fragment;
}

}  // namespace tess::app
