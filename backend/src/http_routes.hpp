/*
 * Turns one HTTP request into one Reply: the path is cut into segments, matched against a fixed
 * sequence of endpoints, and handed to the service in Services that does the work. Handlers mostly
 * report failure by throwing, and handle() turns what they throw into an error reply; callables
 * build their own error replies instead. Slow answers come back as a Reply holding a
 * DeferredAnswer, which is completed later through the callback given to handle(). That callback
 * is router state, so it must be set before routing starts, and a second call replaces it. The
 * body limit is chosen separately, from the request target alone, and has to agree with the
 * endpoints that take raw bytes.
 */
#pragma once
// The HTTP front's routing: every address the back end answers, and the body limit of each.
#include "http_replies.hpp"
#include "tess/backend/client_address.hpp"

namespace tess::backend {

namespace {

// ---- routing -----------------------------------------------------------------------------------

class Router {
 public:
  // `client`: the client the requests come from (clientOf).
  explicit Router(Services& s, std::string client = {}) : s_(s), client_(std::move(client)) {}

  // `later` sends an answer given after handle() returned (a deferred callable's).
  Reply handle(const Request& req, std::function<void(Reply)> later = {}) {
    // Read only by webPage() and callable(), which copy it into their DeferredAnswer, so a late
    // answer does not need this router to exist still. An empty function means nothing can be sent
    // later: web pages are then rendered at once, and deferred callables are refused.
    later_ = std::move(later);
    try {
      return route(req);
    } catch (const ApiError& e) {
      return errorReply(e);
    } catch (const json::exception&) {
      // JSON exceptions derive from std::exception, so this handler has to stand before the
      // general one. It also catches fields of the wrong type: a body {"email": 5} makes
      // body.value("email", "") throw, and the client gets "invalid-argument" instead of
      // "internal".
      return errorReply(ApiError("invalid-argument", "Malformed request"));
    } catch (const std::exception& e) {
      // The exception text goes to the log only; the client gets a fixed message.
      std::cerr << "tessivane-backend: internal error: " << e.what() << "\n";
      return errorReply(ApiError("internal", "Internal error"));
    }
  }

  // Returns the caller named by the request's id token, or throws. An ApiError thrown here
  // normally reaches handle(), but callable() catches it to answer in its own format.
  Caller authenticate(const Request& req) {
    auto it = req.find(http::field::authorization);
    if (it == req.end()) throw ApiError("unauthenticated", "The request has no id token");
    std::string_view v(it->value().data(), it->value().size());
    // Searching backwards from position 0 can match at the start only, so this is a prefix test.
    // It is case-sensitive and includes the space, and those seven characters are what substr(7)
    // removes below.
    if (v.rfind("Bearer ", 0) != 0) throw ApiError("unauthenticated", "The request has no id token");
    return s_.auth.verifyIdToken(std::string(v.substr(7)));
  }

 private:
  // The first matching line wins. The branches for "functions", "auth" and "storage" end in a
  // reply or an exception of their own, so nothing under those names reaches the registered pages
  // at the bottom. The string views point into req, which must stay alive during the call.
  Reply route(const Request& req) {
    std::string_view target(req.target().data(), req.target().size());
    auto qpos = target.find('?');
    std::string_view path = target.substr(0, qpos);
    // Without a '?', qpos is npos and qpos + 1 would wrap to 0, which would parse the path itself
    // as a query; hence the separate empty map.
    auto query = qpos == std::string_view::npos ? std::map<std::string, std::string>() : parseQuery(target.substr(qpos + 1));
    auto seg = splitTarget(path);
    auto method = req.method();
    // Matches the whole path, segment by segment, with "*" accepting any one segment. The count is
    // compared first, so {"store", "lookup"} does not match a path with a third segment, and
    // seg[i] stays in range.
    auto is = [&](std::initializer_list<const char*> want) {
      if (seg.size() != want.size()) return false;
      std::size_t i = 0;
      for (const char* w : want) {
        if (std::string_view(w) != "*" && seg[i] != w) return false;
        ++i;
      }
      return true;
    };

    if (method == http::verb::get && is({"health"})) return jsonReply(json{{"ok", true}});
    // The method is not tested here because callable() answers a wrong one in the callable error
    // format rather than with the general "not-found".
    if (!seg.empty() && seg[0] == "functions" && seg.size() == 2) return callable(req, seg[1]);
    if (!seg.empty() && seg[0] == "auth") return auth(req, seg, query);
    if (method == http::verb::post && seg.size() == 3 && seg[0] == "db") return database(req, seg[1], seg[2]);
    if (method == http::verb::get && is({"flags"})) return jsonReply(FlagsService::withBackendAddress(s_.flags.current(), s_.baseUrl));
    if (method == http::verb::get && is({"store", "lookup"})) return storeLookup(query);
    if (method == http::verb::get && is({"ip-country"})) return ipCountry();
    if (method == http::verb::get && !seg.empty() && seg[0] == "video-site") return videoSite(seg, query);
    if (method == http::verb::post && is({"events"})) return eventLogger(req, query);
    if (method == http::verb::put && seg.size() == 3 && seg[0] == "r2") return part(req, seg, query);
    if (!seg.empty() && seg[0] == "storage") return storage(req, seg, query);
    if (method == http::verb::get && seg.size() == 3 && seg[0] == "web") return webPage(seg[1], seg[2]);
    // A shared note's link, in the form the app opens: "/s/<id>" is the note's web page.
    if (method == http::verb::get && seg.size() == 2 && seg[0] == "s") return webPage("notes", seg[1]);
    // Pages registered by services come last, found by their first segment, so they cannot replace
    // an endpoint above. Methods other than GET and POST fall through to "not-found".
    if (!seg.empty() && (method == http::verb::get || method == http::verb::post)) {
      if (auto pages = s_.callables.findPages(seg[0])) return page(req, pages, std::string(path), query);
    }
    throw ApiError("not-found", "No such endpoint");
  }

  // GET /web/<prefix>/<rest>: a page of the web app; it never says why a page is missing. The
  // page is made on the page threads and sent when ready, so no request thread renders it; when
  // they have too much to do the visitor is asked to come back. A page kept for the version its
  // route names is answered at once, and visitors of a version being made wait for that one
  // making. A page whose visitors have all gone (hung up, or answered at the deadline) before its
  // turn is not made.
  Reply webPage(const std::string& prefix, const std::string& rest) {
    auto entry = s_.callables.findWebPage(prefix);
    // An unknown prefix yields an empty WebPage, which webPageReply() turns into the 404 page.
    // With a known prefix but no way to answer later, the page is rendered on the calling thread.
    if (!entry || !later_) return webPageReply(entry ? renderWebPage(entry->route, rest) : WebPage{});
    // Shared by the returned reply, the waiting visitor and the render job, which finish in no
    // fixed order.
    auto answer = std::make_shared<DeferredAnswer>();
    answer->send = later_;
    answer->droppedWhenTheClientLeaves = true;
    Reply deferred;
    deferred.deferred = answer;
    deferred.deadlineSeconds = 30;
    // Copied because the render job runs after this function has returned.
    const WebPageRoute route = entry->route;
    // An empty version means the page is not kept: such a request gets its own render and never
    // touches s_.webPages.
    const std::string version = entry->version ? entry->version(rest) : std::string();
    const bool versioned = !version.empty();
    // The key under which a page is kept and waited for. "/s/abc" arrives here as prefix "notes"
    // and rest "abc", so it shares the key "notes/abc" with "/web/notes/abc" and both use one
    // rendering.
    const std::string id = prefix + "/" + rest;
    if (versioned) {
      if (auto kept = s_.webPages.find(id, version)) return webPageReply(std::move(*kept));
      // The first function tells whether this visitor has already been answered or has gone; the
      // second delivers the finished page.
      KeptWebPages::Visitor visitor{[answer] { return answer->given.load(); },
                                    [answer](const WebPage& page) { answer->give(webPageReply(page)); }};
      // False means the page is already being made and this visitor will receive it, so no job is
      // submitted. True leaves the making to this request, which must then end in made() or
      // dropIfUnwanted(), or the waiting visitors would get nothing.
      if (!s_.webPages.await(id, version, std::move(visitor))) return deferred;
    }
    // The job captures the services and not the router, which may be gone when a page thread gets
    // to it. The services must therefore outlive the page threads.
    Services* services = &s_;
    const bool taken = s_.pageRenders.submit([services, answer, route, rest, id, version, versioned] {
      if (!versioned) {
        // Checked when the job's turn comes, not when it is queued, since the visitor may have
        // left in between.
        if (!answer->given) answer->give(webPageReply(renderWebPage(route, rest)));
        return;
      }
      if (services->webPages.dropIfUnwanted(id, version)) return;
      // A renderer's std::exception comes back from renderWebPage() as an empty page, so made() is
      // still reached and the waiting visitors get the 404 page instead of waiting on.
      services->webPages.made(id, version, renderWebPage(route, rest), true);
    });
    if (!taken) {
      const WebPage busy{503, "<!doctype html><meta charset=utf-8><title>Tessivane</title>"
                              "<p>Too many pages are being prepared. Please try again in a moment.</p>"};
      // Set before made() below, because this request is itself registered as a visitor; once
      // marked as given, it counts as answered and is not sent the busy page a second time.
      answer->given = true;  // answered here, not through the deferred path
      // Others may have begun to wait for this version since await() above. They get the busy page
      // too, as no render will run for them.
      if (versioned) s_.webPages.made(id, version, busy, false);
      return webPageReply(busy);
    }
    return deferred;
  }

  // Static, as the render job calls it without a router. A failing renderer gives an empty page,
  // so its visitor sees the same 404 as for a page that does not exist.
  static WebPage renderWebPage(const WebPageRoute& route, const std::string& rest) {
    try {
      return route(rest);
    } catch (const std::exception&) {
      return WebPage{};
    }
  }

  static Reply webPageReply(WebPage page) {
    Reply r;
    r.contentType = "text/html; charset=utf-8";
    r.headers.emplace_back("Cache-Control", "no-store");
    // The page may use inline styles, but the browser runs no script and loads no image, font or
    // other resource for it.
    r.headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    // Empty html is what marks a missing page: whatever status came with it is replaced by 404.
    if (page.html.empty()) page = WebPage{404, "<!doctype html><meta charset=utf-8><title>Tessivane</title><p>This page is not available.</p>"};
    r.status = static_cast<http::status>(page.status);
    r.body = std::move(page.html);
    return r;
  }

  // GET /store/lookup?bundleId=B: {"resultCount", "results": [{"bundleId", "version"}]} from
  // store_version.json ({"<bundle id>": "<version>"}); a missing or unreadable file, or an unknown
  // bundle id, gives no results.
  // A page of a service's own: its reply as given, a redirect when it names a location.
  Reply page(const Request& req, const PageRoute& route, std::string path, std::map<std::string, std::string> query) {
    PageRequest pr;
    pr.method = req.method() == http::verb::post ? "POST" : "GET";
    pr.path = std::move(path);
    pr.query = std::move(query);
    // A posted form has the same name=value&name=value syntax as a query string, so the same
    // parser reads it.
    if (req.method() == http::verb::post) pr.form = parseQuery(req.body());
    if (auto cookie = req.find(http::field::cookie); cookie != req.end()) {
      std::string_view all(cookie->value().data(), cookie->value().size());
      // Walks the Cookie header from one ';' to the next. "a=1; b=2=3" gives a = "1", then skips
      // the blank and gives b = "2=3", as only the first '=' splits. A piece without '=' is
      // ignored, and a repeated name keeps its last value.
      std::size_t pos = 0;
      while (pos < all.size()) {
        auto end = all.find(';', pos);
        auto pair = all.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        if (auto eq = pair.find('='); eq != std::string_view::npos) pr.cookies[std::string(pair.substr(0, eq))] = std::string(pair.substr(eq + 1));
        if (end == std::string_view::npos) break;
        pos = end + 1;
      }
    }
    PageReply answer = route(pr);
    Reply r;
    r.status = static_cast<http::status>(answer.status);
    r.contentType = answer.contentType;
    r.body = std::move(answer.body);
    r.headers.emplace_back("Cache-Control", "no-store");
    if (!answer.location.empty()) r.headers.emplace_back("Location", answer.location);
    // Appended after the headers set here; a service's header of the same name does not replace an
    // earlier one.
    for (auto& h : answer.headers) r.headers.push_back(std::move(h));
    return r;
  }

  Reply storeLookup(const std::map<std::string, std::string>& query) {
    auto bundle = query.find("bundleId");
    if (bundle == query.end() || bundle->second.empty()) throw ApiError("invalid-argument", "bundleId is required");
    json results = json::array();
    // Opened on each request, so a changed file counts from the next lookup on. With {"app.one":
    // "1.4"}, bundleId=app.one gives resultCount 1 and any other id gives 0.
    if (std::ifstream in(s_.storeVersionFile); in) {
      json table = parseJsonInput(std::string(std::istreambuf_iterator<char>(in), {}));
      // Covers unreadable JSON as well: a discarded parse result is not an object, so the results
      // stay empty.
      if (table.is_object()) {
        auto it = table.find(bundle->second);
        if (it != table.end() && it->is_string()) results.push_back(json{{"bundleId", bundle->second}, {"version", *it}});
      }
    }
    return jsonReply(json{{"resultCount", results.size()}, {"results", results}});
  }

  // GET /ip-country: the IP-to-country lookup of this machine, {"countryCode"} from
  // ip_country.json ({"countryCode": "DE"}, read on every request); "NA" (no answer) when the
  // file is missing or holds no two-letter code.
  Reply ipCountry() {
    // Replaced only after every check below has passed, so any failure on the way leaves "NA".
    std::string code = "NA";
    if (std::ifstream in(s_.ipCountryFile); in) {
      json setting = parseJsonInput(std::string(std::istreambuf_iterator<char>(in), {}));
      if (setting.is_object()) {
        auto it = setting.find("countryCode");
        // Two bytes are not yet two letters, hence the test that follows: "de" becomes "DE", while
        // "d1" stays "NA".
        if (it != setting.end() && it->is_string() && it->get<std::string>().size() == 2) {
          std::string text = it->get<std::string>();
          // The casts are needed because isalpha and toupper are undefined for negative values,
          // which a plain char holding a non-ASCII byte can have.
          if (std::isalpha(static_cast<unsigned char>(text[0])) && std::isalpha(static_cast<unsigned char>(text[1]))) {
            for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            code = text;
          }
        }
      }
    }
    return jsonReply(json{{"countryCode", code}});
  }

  // The video site, from the records in video_site/:
  //   GET /video-site/videos/<id>: the record of <id>.json with its "id";
  //   GET /video-site/vi/<id>/hqdefault.jpg: the thumbnail <id>.jpg;
  //   GET /video-site/oembed?url=<watch address with v=<id>>&format=json: 200 when the record exists;
  //   GET /video-site/streams/<id>: the audio-only streams {"audio_only": [{"url", "container",
  //     "bitrate", "is_default_track"}]} (video_site.hpp);
  //   GET /video-site/audio/<file>: a stream's audio file.
  // An id that is not a plain id, or has no record, is not found.
  Reply videoSite(const std::vector<std::string>& seg, const std::map<std::string, std::string>& query) {
    // Allows 1 to 64 letters, digits, '-' or '_'. Without dots and slashes, an id with its
    // extension added names a file directly in the folder and nothing else.
    auto plainId = [](const std::string& id) {
      return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
      });
    };
    // Files are opened inside the folder without following links, so a record or thumbnail that
    // is a link to a file elsewhere (the data folder's keys) is not found.
    auto record = [&](const std::string& id) -> std::optional<json> {
      if (!plainId(id)) return std::nullopt;
      auto file = openInFolder(s_.videoSiteDir, id + ".json");
      if (!file) return std::nullopt;
      json value = parseJsonInput(readOpenFile(*file, kJsonBodyLimit));
      if (!value.is_object()) return std::nullopt;
      // Set after parsing, so the id that was asked for replaces any "id" written in the file.
      value["id"] = id;
      return value;
    };
    const ApiError missing("not-found", "This video is unavailable");
    if (seg.size() == 3 && seg[1] == "videos") {
      if (auto r = record(seg[2])) return jsonReply(*r);
      throw missing;
    }
    if (seg.size() == 4 && seg[1] == "vi" && seg[3] == "hqdefault.jpg" && plainId(seg[2])) {
      auto file = openInFolder(s_.videoSiteDir, seg[2] + ".jpg");
      if (!file) throw missing;
      Reply r;
      r.contentType = "image/jpeg";
      // The reply carries the open file instead of its bytes, so the image is not read into the
      // body here.
      r.file = file;
      return r;
    }
    if (seg.size() == 3 && seg[1] == "streams") {
      auto r = record(seg[2]);
      if (!r) throw missing;
      json streams = json::array();
      // Each stream's address leads back to the "audio" branch below. "is_default_track" is null
      // when the stream does not say, which is different from false.
      for (const auto& s : videoSiteAudioStreams(s_.videoSiteDir, seg[2], *r)) {
        streams.push_back(json{{"url", "/video-site/audio/" + s.fileName},
                               {"container", s.container},
                               {"bitrate", s.bitrate},
                               {"is_default_track", s.defaultTrack ? json(*s.defaultTrack) : json()}});
      }
      return jsonReply(json{{"audio_only", std::move(streams)}});
    }
    // The name is checked against the site's audio files before anything is opened; a name that
    // fails goes on to the general "not-found" at the end.
    if (seg.size() == 3 && seg[1] == "audio" && videoSiteAudioFile(s_.videoSiteDir, seg[2])) {
      auto file = openInFolder(s_.videoSiteDir, seg[2]);
      if (!file) throw missing;
      Reply r;
      r.contentType = videoSiteAudioContentType(seg[2]);
      r.file = file;
      return r;
    }
    if (seg.size() == 2 && seg[1] == "oembed") {
      auto url = query.find("url");
      std::string id;
      if (url != query.end()) {
        // The video id sits in the query of the address given as a parameter: "watch?v=ab1&t=5"
        // gives "ab1". Without a '?' or a "v" the id stays empty, which plainId() refuses, so the
        // video is reported as unavailable.
        if (auto q = url->second.find('?'); q != std::string::npos) {
          auto params = parseQuery(std::string_view(url->second).substr(q + 1));
          if (auto v = params.find("v"); v != params.end()) id = v->second;
        }
      }
      if (auto r = record(id)) {
        return jsonReply(json{{"type", "video"}, {"title", r->value("title", "")}, {"author_name", r->value("author", "")}});
      }
      throw missing;
    }
    throw ApiError("not-found", "No such endpoint");
  }

  // POST /events?appname=A: the event logger's intake; each event (a JSON object) becomes one
  // line {"time", "appname", "event"} of events.jsonl. The access key is not kept.
  Reply eventLogger(const Request& req, const std::map<std::string, std::string>& query) {
    json event = parseBody(req);
    auto app = query.find("appname");
    json line{{"time", std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count()},
              {"appname", app == query.end() ? json() : json(app->second)},
              {"event", std::move(event)}};
    // The mutex is shared with the other requests that append, so that lines do not mix. dump()
    // without an indent writes no line breaks and escapes those inside strings, which keeps one
    // event on one line.
    appendLine(s_.eventsFile, s_.eventsMutex, line.dump());
    return jsonReply(json::object());
  }

  // Checks in order the method, the name, the caller, the body and the user id before any handler
  // runs. Failures are returned through callableStatusReply() and not thrown, because handle()
  // would answer them in the format of the other endpoints.
  Reply callable(const Request& req, const std::string& encodedName) {
    std::string name;
    if (!percentDecode(encodedName, name, false)) name.clear();
    const auto& statusReply = callableStatusReply;
    if (req.method() != http::verb::post) return statusReply("invalid-argument", "Callables are called with POST", nullptr);
    auto entry = s_.callables.find(name);
    if (!entry) return statusReply("not-found", "No function named \"" + name + "\"", nullptr);
    Caller caller;
    // A header that was sent is verified even where signing in is optional, so a bad token is
    // refused instead of being taken for an anonymous call. Without a header, an open function
    // gets a default Caller.
    if (req.find(http::field::authorization) != req.end() || !entry->options.allowUnauthenticated) {
      try {
        caller = authenticate(req);
      } catch (const ApiError& e) {
        return statusReply("unauthenticated", e.what(), nullptr);
      }
    }
    json body = parseJsonInput(req.body());
    if (body.is_discarded() || !body.is_object() || !body.contains("data")) {
      return statusReply("invalid-argument", "Request body missing data field.", nullptr);
    }
    // A user id sent in the arguments must be the caller's own.
    if (body["data"].is_object()) {
      for (const char* key : {"userId", "uid", "user_id"}) {
        auto it = body["data"].find(key);
        // For caller "u1", {"uid": "u1"} and {"uid": null} pass, while {"uid": "u2"} and {"uid":
        // 7} are refused. The type is tested first, so a number never counts as a match.
        if (it != body["data"].end() && !it->is_null() && (!it->is_string() || *it != caller.uid)) {
          return statusReply("permission-denied", "The user id does not match the signed-in user", nullptr);
        }
      }
    }
    // The handler is wrapped in a lambda so that it runs inside callableOutcome(), the same
    // function that shapes deferred results.
    if (!entry->deferred) return callableOutcome(name, [&] { return entry->handler(caller, body["data"]); });
    if (!later_) return statusReply("unavailable", "This function answers on a connection only", nullptr);
    // The handler starts the work and returns; the reply (or a failure of the handler itself)
    // is sent by the connection when it is given.
    auto answer = std::make_shared<DeferredAnswer>();
    answer->send = later_;
    // May be called after this request has returned, so it holds the answer and the name by value.
    // When an error is given, it is rethrown inside callableOutcome() and the result is ignored.
    CallableReply reply = [answer, name](json result, std::exception_ptr error) {
      answer->give(callableOutcome(name, [&]() -> json {
        if (error) std::rethrow_exception(error);
        return std::move(result);
      }));
    };
    try {
      // A handler that throws while starting its work is answered through the same reply function;
      // otherwise the exception would reach handle() and lose the callable format.
      entry->deferred(caller, body["data"], reply);
    } catch (...) {
      reply(json(), std::current_exception());
    }
    Reply r;
    r.deferred = answer;
    r.deadlineSeconds = entry->deadlineSeconds;
    return r;
  }

  Reply auth(const Request& req, const std::vector<std::string>& seg, const std::map<std::string, std::string>& query) {
    auto method = req.method();
    std::string op = seg.size() >= 2 ? seg[1] : "";
    // The app's own requests have a budget of their own; every other local caller shares one.
    const auto offeredKey = req[AuthService::kAppKeyHeader];
    const std::string client = s_.auth.clientOf(std::string_view(offeredKey.data(), offeredKey.size()), client_);
    if (method == http::verb::post && seg.size() == 2) {
      if (op == "anonymous") return jsonReply(s_.auth.signInAnonymously(client));
      // A missing "credential" is passed on as null and judged by the auth service. A body that is
      // not an object makes value() throw, which handle() answers as a malformed request.
      if (op == "sign-in") return jsonReply(s_.auth.signIn(parseBody(req).value("credential", json()), client));
      if (op == "token") return jsonReply(s_.auth.refresh(parseBody(req).value("refreshToken", "")));
      if (op == "sign-out") {
        // Needs the refresh token only, not an id token.
        s_.auth.signOut(parseBody(req).value("refreshToken", ""));
        return jsonReply(json::object());
      }
      if (op == "link") return jsonReply(s_.auth.link(authenticate(req), parseBody(req).value("credential", json())));
      if (op == "update-profile") {
        Caller c = authenticate(req);
        return jsonReply(s_.auth.updateProfile(c, parseBody(req)));
      }
      if (op == "reauthenticate") {
        return jsonReply(s_.auth.reauthenticate(authenticate(req), parseBody(req).value("credential", json())));
      }
      if (op == "unlink") {
        // Two statements fix the order: a caller without a valid token is told so before the body
        // is looked at.
        Caller c = authenticate(req);
        json body = parseBody(req);
        if (!body.contains("providerId") || !body["providerId"].is_string()) {
          throw ApiError("invalid-argument", "\"providerId\" is required");
        }
        return jsonReply(s_.auth.unlink(c, body["providerId"].get<std::string>()));
      }
      if (op == "delete") {
        Caller caller = authenticate(req);
        // The account goes first: if this throws, neither the listeners nor the stored data have
        // been touched.
        s_.auth.deleteUser(caller);
        s_.docs.dropListenersOf(caller.uid);
        // From here the storage takes nothing more of the user; every purge runs even when one
        // fails, and a last sweep removes whatever object of the user is still stored.
        s_.storage.forgetUser(caller.uid);
        std::exception_ptr failed;
        for (const auto& purge : s_.callables.userDeleted()) {
          try {
            purge(caller.uid);
          } catch (...) {
            // Only the first failure is kept. It is rethrown after the last sweep, so the client
            // learns that the deletion was incomplete although every step was tried.
            if (!failed) failed = std::current_exception();
          }
        }
        s_.storage.removeObjectsOfUser(caller.uid);
        if (failed) std::rethrow_exception(failed);
        return jsonReply(json::object());
      }
    }
    if (method == http::verb::post && seg.size() == 3 && op == "email-link" && seg[2] == "send") {
      return jsonReply(s_.auth.sendSignInLink(parseBody(req), s_.baseUrl, client));
    }
    if (method == http::verb::get && seg.size() == 2 && op == "user") return jsonReply(s_.auth.user(authenticate(req)));
    // A fixed page for a sign-in link opened in a browser. It reads nothing from the query and
    // signs nobody in; that is left to the app.
    if (method == http::verb::get && seg.size() == 2 && op == "action") {
      Reply r;
      r.contentType = "text/html; charset=utf-8";
      r.body = "<!doctype html><title>Tessivane sign-in</title><p>Open this link in Tessivane to finish signing in.</p>";
      return r;
    }
    if (seg.size() >= 3 && op == "test-identity") {
      const std::string& provider = seg[2];
      // Besides refusing unknown names, this limits provider to three fixed strings, which is why
      // it can go into the redirect address below without encoding.
      if (provider != "apple.com" && provider != "google.com" && provider != "microsoft.com") {
        throw ApiError("not-found", "Unknown identity provider");
      }
      if (method == http::verb::post && seg.size() == 4 && seg[3] == "token") {
        json body = parseBody(req);
        return jsonReply(s_.auth.issueTestIdentity(provider, body.value("email", ""), body.value("name", "")));
      }
      if (seg.size() == 3 && method == http::verb::get) {
        auto get = [&](const char* k) {
          auto it = query.find(k);
          return it == query.end() ? std::string() : it->second;
        };
        Reply r;
        r.contentType = "text/html; charset=utf-8";
        // The form names no action, so the browser posts it back to this same address, where the
        // POST branch below takes it. The return address and state travel along as hidden fields
        // and are escaped because they come from the request.
        r.body = std::string("<!doctype html><meta charset=utf-8><title>Sign in with ") + providerTitle(provider) +
                 " (local test identity)</title><h1>" + providerTitle(provider) +
                 " test identity</h1><p>This local page stands in for the provider's sign-in.</p>"
                 "<form method=post><label>E-mail <input name=email type=email required></label><br>"
                 "<label>Name <input name=name></label><br><input type=hidden name=redirect_uri value=\"" +
                 htmlEscape(get("redirect_uri")) + "\"><input type=hidden name=state value=\"" + htmlEscape(get("state")) +
                 "\"><button type=submit>Continue</button></form>";
        return r;
      }
      if (seg.size() == 3 && method == http::verb::post) {
        auto form = parseQuery(req.body());
        // Indexing the map gives an empty string for a field the form did not send.
        json identity = s_.auth.issueTestIdentity(provider, form["email"], form["name"]);
        const std::string& redirect = form["redirect_uri"];
        if (!redirect.empty()) {
          // The tokens are about to be put into this address, so only one on this machine is
          // accepted.
          if (!isLoopbackRedirect(redirect)) throw ApiError("invalid-argument", "The return address must be on this machine");
          Reply r;
          r.status = http::status::found;
          r.contentType = "text/plain";
          // What follows the '#' is kept by the browser and not sent to the server behind the
          // return address. The state is encoded so that it stays one value: "a&b" travels as
          // "a%26b".
          r.headers.emplace_back("Location", redirect + "#id_token=" + identity["idToken"].get<std::string>() +
                                                 "&access_token=" + identity["accessToken"].get<std::string>() +
                                                 "&provider_id=" + provider + "&state=" + percentEncode(form["state"]));
          return r;
        }
        Reply r;
        r.contentType = "text/html; charset=utf-8";
        // Without a return address there is nowhere to redirect to, so the token is shown for
        // copying by hand.
        r.body = "<!doctype html><meta charset=utf-8><title>Signed in</title><p>Identity token:</p><textarea readonly "
                 "id=token cols=80 rows=6>" +
                 htmlEscape(identity["idToken"].get<std::string>()) + "</textarea>";
        return r;
      }
    }
    throw ApiError("not-found", "No such endpoint");
  }

  // The database name is checked before the caller, and the operation after both caller and body,
  // so an unknown operation without a token is answered as "unauthenticated". The caller is passed
  // into each service call, which acts on that user's behalf.
  Reply database(const Request& req, const std::string& database, const std::string& op) {
    if (database != "(default)" && database != "velmoro") throw ApiError("not-found", "No database named " + database);
    Caller caller = authenticate(req);
    json body = parseBody(req);
    if (op == "get") {
      if (!body.contains("path") || !body["path"].is_string()) throw ApiError("invalid-argument", "\"path\" is required");
      return jsonReply(s_.docs.getFor(caller, database, body["path"].get<std::string>()));
    }
    if (op == "query") return jsonReply(s_.docs.queryFor(caller, database, body.value("query", json())));
    if (op == "count") return jsonReply(json{{"count", s_.docs.countFor(caller, database, body.value("query", json()))}});
    if (op == "commit") return jsonReply(s_.docs.commitFor(caller, database, body));
    throw ApiError("not-found", "No such endpoint");
  }

  // Asks for no id token: the "expires" and "signature" values from the address go to putPart()
  // with the bytes.
  Reply part(const Request& req, const std::vector<std::string>& seg, const std::map<std::string, std::string>& query) {
    std::int64_t number = 0;
    try {
      std::size_t used = 0;
      number = std::stoll(seg[2], &used);
      // stoll stops at the first character that is no digit, so "12x" would pass as 12; comparing
      // the used length, 2, with the segment's 3 refuses it. Text without a number and numbers too
      // large throw types derived from std::logic_error, caught below with the same message.
      if (used != seg[2].size()) throw ApiError("invalid-argument", "Invalid part number");
    } catch (const std::logic_error&) {
      throw ApiError("invalid-argument", "Invalid part number");
    }
    auto get = [&](const char* k) {
      auto it = query.find(k);
      return it == query.end() ? std::string() : it->second;
    };
    std::string etag = s_.storage.putPart(seg[1], number, get("expires"), get("signature"), req.body());
    Reply r;
    // The tag is returned in the header only; the body stays empty.
    r.headers.emplace_back("ETag", etag);
    r.contentType = "text/plain";
    return r;
  }

  Reply storage(const Request& req, const std::vector<std::string>& seg, const std::map<std::string, std::string>& query) {
    auto method = req.method();
    auto get = [&](const char* k) {
      auto it = query.find(k);
      return it == query.end() ? std::string() : it->second;
    };
    // /storage/v0/uploads/{id}
    if (seg.size() == 4 && seg[1] == "v0" && seg[2] == "uploads") {
      // Authenticated before the method is looked at, for all three operations. Any other method
      // leaves this block and ends in the "not-found" at the bottom.
      Caller caller = authenticate(req);
      const std::string& id = seg[3];
      if (method == http::verb::put) {
        std::int64_t offset = -1;
        try {
          // A missing offset arrives as an empty string, for which stoll throws, so it gets the
          // same error as one that is not a number or is too large.
          offset = std::stoll(get("offset"));
        } catch (const std::logic_error&) {
          throw ApiError("invalid-argument", "\"offset\" is required");
        }
        return jsonReply(s_.storage.appendResumable(caller, id, offset, req.body()));
      }
      if (method == http::verb::get) return jsonReply(s_.storage.resumableStatus(caller, id));
      if (method == http::verb::delete_) {
        s_.storage.cancelResumable(caller, id);
        return jsonReply(json::object());
      }
    }
    if (seg.size() >= 4 && seg[1] == "v0" && seg[2] == "b") {
      std::string bucket;
      if (!percentDecode(seg[3], bucket, false)) throw ApiError("invalid-argument", "Invalid bucket");
      // /storage/v0/b/{bucket}/uploads
      if (seg.size() == 5 && seg[4] == "uploads" && method == http::verb::post) {
        return jsonReply(s_.storage.startResumable(authenticate(req), bucket, parseBody(req)));
      }
      // /storage/v0/b/{bucket}/o?name=
      if (seg.size() == 5 && seg[4] == "o" && method == http::verb::post) {
        Caller caller = authenticate(req);
        json metadata = json::object();
        // The body is the object's raw bytes, so its metadata comes in a header of its own.
        // Without that header the metadata is an empty object.
        if (auto it = req.find("X-Object-Metadata"); it != req.end()) {
          metadata = parseJsonInput(std::string_view(it->value().data(), it->value().size()));
          if (metadata.is_discarded()) throw ApiError("invalid-argument", "Malformed object metadata");
        }
        std::string type(req[http::field::content_type]);
        return jsonReply(s_.storage.upload(caller, bucket, get("name"), req.body(), type, metadata));
      }
      // /storage/v0/b/{bucket}/o/{path}
      if (seg.size() == 6 && seg[4] == "o") {
        // A download's token is what grants it, so a page of this machine (the only origins that
        // reach a route) may read the bytes it was given the address of: the device page shows a
        // PDF from its own copy. No credentials are shared.
        auto shareWithOrigin = [](Reply& r, const auto& request) {
          if (auto origin = request.find(http::field::origin); origin != request.end()) {
            r.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin->value()));
            // The allowed origin is copied from the request, so a cache must not hand one origin's
            // answer to another.
            r.headers.emplace_back("Vary", "Origin");
          }
        };
        std::string objectPath;
        // The object path is a single encoded segment: "a%2Fb.pdf" becomes "a/b.pdf", whereas a
        // plain slash would make a seventh segment and not match. Validation comes after decoding
        // so that it sees the path that is really used.
        if (!percentDecode(seg[5], objectPath, false)) throw ApiError("invalid-argument", "Invalid object path");
        validateObjectPath(objectPath);
        // Stands before authenticate() further down, because the token in the address takes the
        // place of an id token here.
        if (method == http::verb::get && get("alt") == "media") {
          auto o = s_.storage.download(bucket, objectPath, get("token"));
          if (!o) throw ApiError("unauthorized", "User does not have permission to access this object.");
          Reply r;
          serveStoredObject(r, o->contentType, objectPath);
          shareWithOrigin(r, req);
          r.file = openInFolder(o->file.parent_path(), o->file.filename().string());
          // The object can disappear between the lookup and the opening of its file, and this
          // reports that case.
          if (!r.file) throw ApiError("object-not-found", "No object exists at the desired reference.");
          return r;
        }
        // A HEAD of a download address says whether the object is still there, without its bytes:
        // 404 once it is gone, and 404 for a wrong token too, so that without the token it never
        // tells whether anything is stored under a path.
        if (method == http::verb::head && get("alt") == "media") {
          Reply r;
          if (auto o = s_.storage.download(bucket, objectPath, get("token"))) {
            // Sets up the reply with the same two helpers as the download, but no file is
            // attached.
            serveStoredObject(r, o->contentType, objectPath);
            shareWithOrigin(r, req);
          } else {
            r.status = http::status::not_found;
          }
          return r;
        }
        // From here on the object itself is managed, which takes a signed-in caller and not a
        // download token.
        Caller caller = authenticate(req);
        if (method == http::verb::get) return jsonReply(s_.storage.metadata(caller, bucket, objectPath));
        if (method == http::verb::delete_) {
          s_.storage.removeFor(caller, bucket, objectPath);
          return jsonReply(json::object());
        }
      }
    }
    throw ApiError("not-found", "No such endpoint");
  }

  Services& s_;
  // Used by auth() alone, to work out whose sign-in budget a request counts against.
  std::string client_;
  std::function<void(Reply)> later_;
};

// Looks at the target only, so it can be called as soon as the parser knows the target; it must
// keep step with route(). An endpoint that takes raw bytes has to be listed here, or it gets the
// JSON limit.
std::uint64_t bodyLimitFor(const http::request_parser<http::string_body>& parser) {
  std::string_view target(parser.get().target().data(), parser.get().target().size());
  // "/storage/v0/b/x/o?name=a" contains "/o?" and gets the data limit. "/storage/v0/b/x/uploads",
  // which starts an upload with a JSON body, and "/storage/v0/b/x/o/p" do not contain it and get
  // the JSON limit.
  if (target.rfind("/r2/", 0) == 0 || target.rfind("/storage/v0/uploads/", 0) == 0 ||
      (target.rfind("/storage/v0/b/", 0) == 0 && target.find("/o?") != std::string_view::npos)) {
    return kDataBodyLimit;
  }
  return kJsonBodyLimit;
}

}  // namespace

}  // namespace tess::backend
