#pragma once
// The help centre: the FAQ of the interface language, its search, the article ratings, the
// links and the support mail, and the three pages ("/support-faq", its sections and articles).

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tess/app/features/support/faq_models.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/async_provider.hpp"
#include "tess/state/notifier.hpp"
#include "tess/state/provider.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

// What the help centre needs from the app shell and the device.
struct SupportHost {
  std::function<void(const std::string& routeName, std::map<std::string, std::string> params, std::any extra)> push;
  std::function<void(const std::string& routeName, std::map<std::string, std::string> params)> pushReplacement;
  std::function<void(std::any result)> pop;
  // A modal sheet; completes with what it closed with (empty when dismissed).
  std::function<Future<std::any>(std::function<ui::WidgetPtr(ui::BuildContext&)> builder)> showSheet;
  std::function<Future<bool>(const std::string& url)> launchUrl;  // external application; true when taken
  std::function<Future<void>(const std::string& text)> setClipboard;
  std::function<void(const std::string& campaign, const std::string& target)> openWeb;  // signed-in hand-off
  std::function<void()> showLinkAccount;
  std::function<void()> openWebAppDialog;
  std::function<bool()> phoneCallRecordingRegionSupported;
  // The web app's hosts (production and development), lower case.
  std::set<std::string> webAppHosts = {"tessivane.app", "app.tessivane.app", "dev.tessivane.app"};
};
// The app shell installs its host at start-up; the provider hands it out (tests override it).
void installSupportHost(SupportHost host);
extern const Provider<std::shared_ptr<SupportHost>> supportHostProvider;

// Reads one of the app's own asset files ("assets/faq/…"); nothing when it is missing.
using AssetReader = std::function<std::optional<std::string>(const std::string& path)>;
extern const Provider<AssetReader> assetReaderProvider;
AssetReader directoryAssetReader(std::string root);

extern const FutureProvider<FaqData> supportFaqDataProvider;
extern const FutureProvider<FaqData> platformFaqDataProvider;
extern const FutureProvider<std::vector<FaqEntry>> popularFaqItemsProvider;
extern const ProviderFamily<FutureProvider<std::optional<FaqEntry>>, std::string> faqArticleByIdProvider;
extern const ProviderFamily<FutureProvider<std::optional<FaqCategory>>, std::string> faqCategoryByIdProvider;

// The search query shared by the help centre's pages ("" = no search).
class FaqSearchNotifier : public Notifier<std::string> {
 public:
  std::string build() override { return ""; }
  void set(std::string query) { setState(std::move(query)); }
  void clear() { setState(""); }
};
extern const NotifierProvider<FaqSearchNotifier> faqSearchNotifierProvider;
extern const FutureProvider<FaqData> filteredFaqDataProvider;

// The articles rated on this device ("faq_feedback_answered_ids").
class FaqFeedbackAnswered : public Notifier<std::set<std::string>> {
 public:
  std::set<std::string> build() override;
  Future<void> markAnswered(std::string articleId);
};
extern const NotifierProvider<FaqFeedbackAnswered> faqFeedbackAnsweredProvider;

enum class FaqImproveReason { didntAnswer, confusing, outOfDate, other };
std::string analyticsText(FaqImproveReason reason);
struct FaqImproveResult {
  FaqImproveReason reason;
  std::string comment;  // trimmed
};

// A tutorial card of a section: id (analytics), glyph, label and action.
struct FaqTutorial {
  std::string id;
  std::string icon;   // asset path of the glyph
  std::string label;  // text
  std::function<void(ProviderContainer&)> action;
};
std::vector<FaqTutorial> faqTutorialsForCategory(const std::string& categoryId, ProviderContainer& container,
                                                 ui::BuildContext& context);
// The glyph (asset path) of a section's icon name.
std::string faqIconFromString(const std::string& name);

// Logs the view and opens the article page.
void openFaqArticle(ProviderContainer& container, const FaqCategory& category, const FaqItem& item, const std::string& source);
// Rates an article (logs, then remembers the id).
void submitFaqFeedback(ProviderContainer& container, const FaqCategory& category, const FaqItem& item, bool helpful,
                       std::optional<FaqImproveResult> improve = std::nullopt);
// Follows a link of an answer: the app's own links, the web app signed in, or the browser.
void handleFaqLink(const std::optional<std::string>& href, ProviderContainer& container);
Future<void> handleFaqContactSupport(std::optional<std::string> userId, ProviderContainer* container);
Future<void> sendFaqSupportEmail(std::optional<std::string> userId, ProviderContainer* container);

ui::WidgetPtr SupportFaqPage();
ui::WidgetPtr FaqSectionPage(std::string categoryId);
ui::WidgetPtr FaqArticlePage(std::string articleId);

}  // namespace tess::app
