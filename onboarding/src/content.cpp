/*
 * Turns a content source into a page address or page text, and keeps the stored "onboarding
 * completed" flag and its stream in step. withLanguage() builds addresses for getContentUri(),
 * while fetchContent() reads a packaged page or downloads one, and replaceHtmlLang() sets the
 * language of a page's root tag. The status manager reads and writes through the store's functions
 * and publishes results on controller_. Failures travel inside the returned futures, and the
 * manager's callbacks hold weak references, so a pending load or save does not keep it alive.
 */
#include "tess/onboarding/content.hpp"

#include <tess/runtime/dev_log.hpp>
#include <tess/runtime/errors.hpp>
#include <tess/runtime/regex.hpp>
#include <tess/runtime/uri.hpp>

#include <stdexcept>
#include <utility>
#include <vector>

namespace tess::onboarding {

std::optional<std::string> withLanguage(const std::string& url, const std::string& languageCode) {
  if (url.empty()) return std::nullopt;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
  std::string base = url, fragment;
  // The fragment is cut off before the query is looked for, because a '?' behind '#' belongs to
  // the fragment.
  if (auto hash = base.find('#'); hash != std::string::npos) {
    fragment = base.substr(hash);
    base.resize(hash);
  }
  std::string query;
  if (auto q = base.find('?'); q != std::string::npos) {
    query = base.substr(q + 1);
    base.resize(q);
  }
  std::vector<std::string> kept;
  std::size_t start = 0;
  // A trailing '&' leaves start equal to the query's size, where substr() still gives an empty
  // part. An empty query skips the loop, so "p?" becomes "p?lang=fr".
  while (start <= query.size() && !query.empty()) {
    auto amp = query.find('&', start);
    std::string part = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    // The name is compared decoded, so "l%61ng=de" is dropped too; the kept parts go back exactly
    // as they were written.
    const std::string name = percentDecode(part.substr(0, part.find('=')), true);
    if (!part.empty() && name != "lang") kept.push_back(part);
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  kept.push_back("lang=" + percentEncode(languageCode));
  std::string out = base + "?";
  for (std::size_t i = 0; i < kept.size(); ++i) out += (i ? "&" : "") + kept[i];
  return out + fragment;
}

Future<std::string> RemoteContentService::getContentUri(const ContentSource& source, const std::string& languageCode) const {
  try {
    auto uri = withLanguage(source.value, languageCode);
    if (!uri) throw std::invalid_argument("Not a page address: " + source.value);
    return Future<std::string>::value(*uri);
  } catch (...) {
    // Failures are logged and handed back in the future, so a caller needs no try block around the
    // call.
    devLog("Error getting content URI: " + describeError(std::current_exception()), "OrviOnboarding");
    return Future<std::string>::error(std::current_exception());
  }
}

Future<std::string> RemoteContentService::fetchContent(const ContentSource& source) const {
  if (source.kind == ContentSource::Kind::asset) {
    // The path is copied because the error handler may run after the caller's source is gone.
    const std::string path = source.value;
    if (!client_.readAsset) return Future<std::string>::error(std::make_exception_ptr(StateError("Failed to load content from asset: no assets")));
    return client_.readAsset(path).catchError([path](std::exception_ptr error) -> std::string {
      const std::string text = describeError(error);
      devLog("Error loading HTML from asset " + path + ": " + text, "OrviOnboarding");
      throw StateError("Failed to load content from asset: " + text);
    });
  }
  if (!client_.get) return Future<std::string>::error(std::make_exception_ptr(StateError("Failed to load content: no HTTP client")));
  // Only status 200 counts as a page; another success such as 204 fails like a 404 does.
  return client_.get(source.value).timeout(kContentFetchLimit).then([](const ContentResponse& response) -> std::string {
    if (response.status != 200) throw StateError("Failed to load content: " + std::to_string(response.status));
    return response.body;
  });
}

std::string replaceHtmlLang(const std::string& html, const std::string& languageCode) {
  static const std::regex withAttribute(R"((<html\b[^>]*?)\s+lang\s*=\s*["']?[A-Za-z\-]+["']?)",
                                        std::regex::ECMAScript | std::regex::icase);
  static const std::regex tagStart(R"(<html\b)", std::regex::ECMAScript | std::regex::icase);
  const std::string attribute = " lang=\"" + languageCode + "\"";
  std::smatch m;
  // An existing attribute is replaced first, since adding a second one would leave the old value
  // in the tag. Group 1 keeps what stands before it: <html class="a" lang="en"> with "fr" becomes
  // <html class="a" lang="fr">.
  if (std::regex_search(html, m, withAttribute))
    return html.substr(0, static_cast<std::size_t>(m.position(0))) + m.str(1) + attribute +
           html.substr(static_cast<std::size_t>(m.position(0) + m.length(0)));
  // Without the attribute it goes directly behind the tag name, which is rewritten in lower case.
  // Text without an html tag comes back unchanged.
  if (std::regex_search(html, m, tagStart))
    return html.substr(0, static_cast<std::size_t>(m.position(0))) + "<html" + attribute +
           html.substr(static_cast<std::size_t>(m.position(0) + m.length(0)));
  return html;
}

// ---- status -------------------------------------------------------------------------------------

std::shared_ptr<OnboardingStatusManager> OnboardingStatusManager::create(OnboardingStatusStore store, ErrorReporter reporter) {
  std::shared_ptr<OnboardingStatusManager> manager(new OnboardingStatusManager(std::move(store), std::move(reporter)));
  std::weak_ptr<OnboardingStatusManager> weak = manager;
  // The first stream value comes from this load, after create() has returned or during it. A
  // failed load publishes false, so listeners get a value either way; load() has then already
  // reported the error under its own context.
  manager->load()
      .then([weak](bool done) {
        if (auto self = weak.lock()) self->controller_.add(done);
      })
      .catchError([weak](std::exception_ptr error) {
        auto self = weak.lock();
        if (!self) return;
        self->report("Failed to load initial completion status", error);
        self->controller_.add(false);
      })
      .ignore();
  return manager;
}

void OnboardingStatusManager::report(const std::string& context, std::exception_ptr error) const {
  if (reporter_) reporter_(context, error);
}

Future<bool> OnboardingStatusManager::load() {
  // A store without a load function means "not completed", as does a stored value that is absent.
  if (!store_.load) return Future<bool>::value(false);
  std::weak_ptr<OnboardingStatusManager> weak = weak_from_this();
  Future<std::optional<bool>> loading;
  try {
    loading = store_.load();
  } catch (...) {
    loading = Future<std::optional<bool>>::error(std::current_exception());
  }
  return loading.then([](const std::optional<bool>& v) { return v.value_or(false); })
      .catchError([weak](std::exception_ptr error) -> bool {
        if (auto self = weak.lock()) self->report("Error loading completion status", error);
        std::rethrow_exception(error);
      });
}

// Unlike load(), this does not fail: an unreadable status is reported and answered with false.
Future<bool> OnboardingStatusManager::hasCompletedOnboarding() {
  std::weak_ptr<OnboardingStatusManager> weak = weak_from_this();
  return load().catchError([weak](std::exception_ptr error) -> bool {
    if (auto self = weak.lock()) self->report("Error checking onboarding completion status", error);
    return false;
  });
}

Future<void> OnboardingStatusManager::markOnboardingCompleted() {
  std::weak_ptr<OnboardingStatusManager> weak = weak_from_this();
  Future<void> saving;
  try {
    saving = store_.save ? store_.save(true) : Future<void>::value();
  } catch (...) {
    saving = Future<void>::error(std::current_exception());
  }
  // Listeners hear true only after the save has succeeded; on failure the error is reported and
  // passed on to the caller. A store without a save function counts as saved.
  return saving
      .then([weak] {
        if (auto self = weak.lock()) self->controller_.add(true);
      })
      .catchError([weak](std::exception_ptr error) {
        if (auto self = weak.lock()) self->report("Error marking onboarding as completed", error);
        std::rethrow_exception(error);
      });
}

// Publishes true without touching the store, so a later load still gives the stored value.
void OnboardingStatusManager::releaseForThisRun() { controller_.add(true); }

}  // namespace tess::onboarding
