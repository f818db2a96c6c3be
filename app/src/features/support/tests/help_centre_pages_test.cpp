// The help centre's pages on the tester's navigator, with the FAQ read from in-memory assets.
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/support/help_centre.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;

// Records each event as one line, its name followed by key=value pairs, so that a test can compare
// a whole event as text, for example "settings_faq_searched query=exprot".
class HelpCentreAnalytics : public CoreAnalytics {
 public:
  Future<void> logEvent(const LoggingEvent& event) override {
    // An event built by its catalogue builder carries its time; one sent by name does not, and
    // its line says so.
    std::string line = event.name();
    bool stamped = false;
    if (const auto* p = event.parameters())
      for (auto it = p->begin(); it != p->end(); ++it) {
        // The time differs from run to run, so its value stays out of the line. Its absence is
        // marked instead, which makes an exact comparison fail for an event without one.
        if (it.key() == "timestamp") {
          stamped = true;
          continue;
        }
        // Strings go in without quotes, and everything else as JSON, so a bool reads
        // "helpful=false".
        line += " " + it.key() + "=" + (it->is_string() ? it->get<std::string>() : it->dump());
      }
    if (!stamped) line += " (no timestamp)";
    events.push_back(line);
    return Future<void>::value();
  }
  Future<void> setUserProperties(const nlohmann::ordered_json&) override { return Future<void>::value(); }
  std::vector<std::string> events;
};

// Starts in English whatever the machine's settings are. use() goes through setState, so providers
// that watch the locale are notified as for a real change.
class FixedLocale : public LocaleNotifier {
 public:
  LocaleNotifierState build() override { return {LocaleTag("en"), LocaleTag("en")}; }
  void use(const std::string& language) { setState({LocaleTag(language), LocaleTag(language)}); }
};

// The article and category ids matter: two of the articles are popular questions, and
// "recording_input" is a category that has tutorials. Only export_pdf is close enough to "exprot"
// to be found by it.
const char* kFaq = R"({"categories":[
 {"id":"recording_input","title":"Recording","icon":"mic","items":[
   {"id":"phone_call_recording","question":"How do I record a phone call?","answer":"Put the call on speaker.","keywords":["call"]},
   {"id":"app_closing_recording","question":"Does recording stop when I close the app?","answer":"No. See [saved](tessivane://saved-recordings)."},
   {"id":"help_mail","question":"Still stuck?","answer":"Write to us.","action":"contact_support"}]},
 {"id":"notes","title":"Notes","icon":"note","items":[
   {"id":"export_pdf","question":"How do I export a note as PDF?","answer":"Use export.","keywords":["export","pdf"],"action":"request_feature"}]}]})";

// Stands in for the app's shell: the host's callbacks note what was asked of them and, for FAQ
// pages, also move the tester's navigator. The container is built in open(), so a test sets region
// and assets first.
class HelpCentrePagesTest : public ::testing::Test {
 protected:
  HelpCentrePagesTest() {
    // The callbacks look up the navigator when they are called, so they can be set before any
    // widget exists.
    host->push = [this](const std::string& name, std::map<std::string, std::string> params, std::any extra) {
      // params is a copy because operator[] needs a mutable map. The pointer form of any_cast
      // gives null for an empty or different extra instead of throwing.
      pushes.push_back(name + (params.count("id") ? " " + params["id"] : "") +
                       (std::any_cast<std::string>(&extra) ? " " + *std::any_cast<std::string>(&extra) : ""));
      // Names outside the FAQ have no route here: the push is recorded and the current page stays.
      if (auto route = routeFor(name, params)) nav().push(route).ignore();
    };
    host->pushReplacement = [this](const std::string& name, std::map<std::string, std::string> params) {
      pushes.push_back("replace " + name + " " + params["id"]);
      nav().pushReplacement(routeFor(name, params)).ignore();
    };
    host->pop = [this](std::any result) { nav().pop(std::move(result)); };
    host->showSheet = [this](std::function<WidgetPtr(BuildContext&)> builder) {
      SheetArgs args;
      args.isScrollControlled = true;
      // The route's future goes back to the caller, so the value given to pop() arrives as the
      // sheet's result.
      return nav().push(std::make_shared<ModalBottomSheetRoute>(std::move(builder), std::move(args)));
    };
    host->launchUrl = [this](const std::string& url) {
      launched.push_back(url);
      // Reports success, so the code under test takes the path where the address was opened.
      return Future<bool>::value(true);
    };
    host->openWeb = [this](const std::string& campaign, const std::string& target) { launched.push_back("web " + campaign + " " + target); };
    host->phoneCallRecordingRegionSupported = [this] { return region; };
    assets["assets/faq/faq_en.json"] = kFaq;
  }

  // Knows the two FAQ pages that are reached by id and returns null for the rest.
  std::shared_ptr<Route> routeFor(const std::string& name, const std::map<std::string, std::string>& params) {
    std::string id = params.count("id") ? params.at("id") : "";
    if (name == "support-faq-section") return std::make_shared<PageRoute>([id](BuildContext&) { return FaqSectionPage(id); });
    if (name == "support-faq-article") return std::make_shared<PageRoute>([id](BuildContext&) { return FaqArticlePage(id); });
    return nullptr;
  }

  // Builds the container with its overrides before the first pump, because the pages read their
  // providers while they are being built. Settling at the end lets the FAQ load before a test
  // looks at the screen.
  void open() {
    container = std::make_unique<ProviderContainer>(std::vector<Override>{
        sharedPrefsServiceProvider.overrideWithValue(std::make_shared<SharedPrefsService>(store, Clock::current())),
        coreAnalyticsProvider.overrideWithValue(std::static_pointer_cast<CoreAnalytics>(analytics)),
        supportHostProvider.overrideWithValue(host),
        localeNotifierProvider.overrideWith([] { return std::make_shared<FixedLocale>(); }),
        assetReaderProvider.overrideWithValue(AssetReader([this](const std::string& p) -> std::optional<std::string> {
          auto it = assets.find(p);
          return it == assets.end() ? std::nullopt : std::optional(it->second);
        }))});
    WidgetPtr navigator = Navigator({.initialRoute = [] {
      return std::make_shared<PageRoute>([](BuildContext&) -> WidgetPtr { return SupportFaqPage(); });
    }});
    t.pumpWidget(ProviderScope::withContainer(
        *container, Theme(AppTheme::lightTheme().themeData(), ThemeProvider(AppTheme::lightTheme(), navigator))));
    t.pumpAndSettle();
  }
  // Usable only after open(), since it searches the mounted tree.
  NavigatorState& nav() { return t.state<NavigatorState>(find::byType<Navigator>()); }
  bool shows(const std::string& text) { return t.any(find::text(text)); }
  bool logged(const std::string& line) {
    return std::find(analytics->events.begin(), analytics->events.end(), line) != analytics->events.end();
  }

  WidgetTester t;
  std::shared_ptr<SupportHost> host = std::make_shared<SupportHost>();
  std::shared_ptr<HelpCentreAnalytics> analytics = std::make_shared<HelpCentreAnalytics>();
  std::shared_ptr<PreferencesStore> store = PreferencesStore::inMemory();
  std::map<std::string, std::string> assets;
  std::unique_ptr<ProviderContainer> container;
  std::vector<std::string> pushes, launched;
  bool region = true;
};

TEST_F(HelpCentrePagesTest, SearchRanksArticlesAndReportsTheQueryAfterItRests) {
  open();
  EXPECT_TRUE(shows("Recording"));
  EXPECT_TRUE(shows("Notes"));
  // "exprot" is one transposition away from "export", so the list must be filtered by the fuzzy
  // match.
  t.enterText(find::byKey(ValueKey("faq_search_field")), "exprot");
  t.pump();
  EXPECT_TRUE(shows("How do I export a note as PDF?"));
  EXPECT_FALSE(shows("How do I record a phone call?"));
  // The two pumps bracket the delay of the search event: nothing yet after 1400 ms, logged by 1600
  // ms. The results themselves were already there after a single frame.
  t.pump(std::chrono::milliseconds(1400));
  EXPECT_FALSE(logged("settings_faq_searched query=exprot"));
  t.pump(std::chrono::milliseconds(200));
  EXPECT_TRUE(logged("settings_faq_searched query=exprot"));

  // Nothing found: the popular questions, in their fixed order; a tap logs and opens the article.
  t.enterText(find::byKey(ValueKey("faq_search_field")), "zzzz qqqq");
  t.pump();
  EXPECT_TRUE(shows("No results found"));
  EXPECT_TRUE(shows("Popular Questions"));
  t.pump(std::chrono::milliseconds(1600));
  EXPECT_TRUE(logged("settings_faq_search_no_results query=zzzz qqqq"));
  t.tap(find::byKey(ValueKey("faq_article_app_closing_recording")));
  t.pumpAndSettle();
  EXPECT_TRUE(logged("settings_faq_suggested_question_clicked item_id=app_closing_recording question_text=Does recording stop when I close the app?"));
  // Being the last event, it also shows the order: the suggestion's tap is logged before the
  // article's view.
  EXPECT_EQ(analytics->events.back(), "settings_faq_article_viewed category_id=recording_input item_id=app_closing_recording source=popular");
  EXPECT_TRUE(shows("Articles in this section"));

  // An app link inside the answer opens the saved recordings; other links follow their host.
  handleFaqLink("tessivane://saved-recordings", *container);
  handleFaqLink("tessivane://elsewhere", *container);
  handleFaqLink("mailto:a@b.c", *container);
  // Scheme and host are compared in lower case, yet the address reaches openWeb exactly as it was
  // written.
  handleFaqLink("HTTP://App.Tessivane.App/notes", *container);
  handleFaqLink("https://example.com/x", *container);
  handleFaqLink("/relative", *container);
  // Still the last push, so "elsewhere" opened nothing. The mail address and the relative link
  // leave no trace in launched either.
  EXPECT_EQ(pushes.back(), "saved-recordings");
  EXPECT_EQ(launched, (std::vector<std::string>{"web faq_article HTTP://App.Tessivane.App/notes", "https://example.com/x"}));
}

TEST_F(HelpCentrePagesTest, SectionShowsItsArticlesAndTutorialsAndLeavingItClearsTheSearch) {
  region = false;
  open();
  t.tap(find::byKey(ValueKey("faq_category_recording_input")));
  t.pumpAndSettle();
  EXPECT_TRUE(logged("settings_faq_category_opened category_id=recording_input"));
  EXPECT_TRUE(shows("How do I record a phone call?"));
  EXPECT_TRUE(shows("Recording Audio"));
  EXPECT_FALSE(shows("Recording Phone Calls"));  // not in this region
  EXPECT_TRUE(shows("Record From Apple Watch"));
  t.tap(find::byKey(ValueKey("faq_tutorial_recording_audio")));
  EXPECT_TRUE(logged("settings_faq_tutorial_clicked category_id=recording_input tutorial_id=recording_audio"));
  // This name has no route in the fixture, so the section stays on screen and the search below can
  // use its field.
  EXPECT_EQ(pushes.back(), "voice-memo-tutorial");

  // A search on the section covers the whole FAQ; going back shows the grid again.
  t.enterText(find::byKey(ValueKey("faq_search_field")), "pdf");
  t.pump();
  EXPECT_TRUE(shows("How do I export a note as PDF?"));
  t.tap(find::byKey(ValueKey("faq_back")));
  t.pumpAndSettle();
  // The query lives in a provider and not in the page, so going back has to clear it or the grid
  // would still show results.
  EXPECT_EQ(container->read(faqSearchNotifierProvider), "");
  EXPECT_TRUE(t.any(find::byKey(ValueKey("faq_category_grid"))));
}

TEST_F(HelpCentrePagesTest, ArticleRatingIsAskedOnceAndSiblingsReplaceTheArticle) {
  open();
  // Goes through the host directly, so this visit logs no article view.
  host->push("support-faq-article", {{"id", "phone_call_recording"}}, {});
  t.pumpAndSettle();
  EXPECT_TRUE(shows("Was this resource helpful?"));

  // "No": the sheet asks why; tapping the chosen reason again disables Submit.
  t.tap(find::byKey(ValueKey("faq_helpful_no")));
  t.pumpAndSettle();
  EXPECT_TRUE(shows("Help Us Improve"));
  // The four reasons lie in one wrapping line, so long labels go on to further lines.
  for (const char* reason : {"didnt_answer_my_question", "confusing", "out_of_date", "other"})
    EXPECT_TRUE(t.any(find::descendant(find::byType<Wrap>(), find::byKey(ValueKey(std::string("faq_reason_") + reason))))) << reason;
  t.tap(find::byKey(ValueKey("faq_reason_confusing")));
  t.pump();
  t.tap(find::byKey(ValueKey("faq_reason_confusing")));
  t.pump();
  t.tap(find::byKey(ValueKey("faq_improve_submit")));
  t.pumpAndSettle();
  // The second tap took the choice back, so Submit did nothing and the sheet is still open.
  EXPECT_TRUE(shows("Help Us Improve"));
  t.tap(find::byKey(ValueKey("faq_reason_out_of_date")));
  t.enterText(find::descendant(find::byKey(ValueKey("faq_improve_comment")), find::byType<TextField>()), "   ");
  t.tap(find::byKey(ValueKey("faq_improve_submit")));
  t.pumpAndSettle();
  EXPECT_FALSE(shows("Help Us Improve"));
  // The whole line is compared, so the missing "comment=" shows that a comment of blanks is not
  // sent.
  EXPECT_EQ(analytics->events.back(),
            "settings_faq_feedback_submitted category_id=recording_input item_id=phone_call_recording helpful=false reason=out_of_date");
  EXPECT_FALSE(shows("Was this resource helpful?"));
  // A new service over the same store sees the id, so the answer was really stored and not just
  // kept in the provider's state.
  EXPECT_EQ(SharedPrefsService(store, Clock::current()).getFaqFeedbackAnsweredIds(), std::vector<std::string>{"phone_call_recording"});

  // Siblings replace the article, so back returns to the page before the first article. The
  // header's chevron turns half a turn as the list opens, over 200 ms.
  const Finder chevron = find::ancestor(find::byKey(ValueKey("faq_siblings_chevron")), find::byType<Transform>()).last();
  // Taken before the tap, since the same finder describes the turned chevron afterwards.
  const std::string collapsed = t.nodeProps(chevron);
  t.tap(find::byKey(ValueKey("faq_siblings_header")));
  t.pumpAndSettle();
  const auto turned = nlohmann::json::parse(t.nodeProps(chevron));
  EXPECT_NE(turned.dump(), nlohmann::json::parse(collapsed).dump());
  EXPECT_EQ(turned["transition"]["duration"], 200) << turned.dump();
  t.tap(find::byKey(ValueKey("faq_sibling_help_mail")));
  t.pumpAndSettle();
  EXPECT_TRUE(shows("Still stuck?"));
  // Ratings are kept by article id, so the sibling is still asked although the first article has
  // been answered.
  EXPECT_TRUE(shows("Was this resource helpful?"));
  EXPECT_EQ(pushes.back(), "replace support-faq-article help_mail");

  // Contact support opens the mail composer with the diagnostics.
  t.tap(find::byKey(ValueKey("faq_action")));
  t.pumpAndSettle();
  EXPECT_TRUE(logged("settings_faq_contact_support_clicked"));
  // ASSERT stops the test here, because back() on an empty vector is undefined.
  ASSERT_FALSE(launched.empty());
  EXPECT_EQ(launched.back().rfind("mailto:", 0), 0u);
  EXPECT_NE(launched.back().find("subject=Tessivane%20Support"), std::string::npos);

  t.tap(find::byKey(ValueKey("faq_back")));
  t.pumpAndSettle();
  // One step back reaches the grid: the sibling took the first article's place on the stack and
  // did not lie on top of it.
  EXPECT_TRUE(t.any(find::byKey(ValueKey("faq_category_grid"))));
}

TEST_F(HelpCentrePagesTest, UnknownIdsAndUnreadableFilesShowTheLoadError) {
  // A lone brace is no valid JSON, and no other language file can stand in, so the FAQ comes out
  // empty.
  assets["assets/faq/faq_en.json"] = "{";
  open();
  EXPECT_FALSE(t.any(find::byKey(ValueKey("faq_category_recording_input"))));
  host->push("support-faq-article", {{"id", "nope"}}, {});
  t.pumpAndSettle();
  EXPECT_TRUE(shows("Failed to Load FAQ"));
  EXPECT_TRUE(shows("Contact Support"));
}

TEST_F(HelpCentrePagesTest, ChangingTheLanguageReloadsTheFaq) {
  assets["assets/faq/faq_es.json"] =
      R"({"categories":[{"id":"notes","title":"Notas","icon":"note","items":[{"id":"x","question":"¿Exportar?","answer":"Sí."}]}]})";
  open();
  EXPECT_TRUE(shows("Recording"));
  // The cast holds because open() overrides the provider with FixedLocale. The new state makes
  // supportFaqDataProvider run again, and the providers that watch it follow.
  static_cast<FixedLocale&>(container->read(localeNotifierProvider.notifier())).use("es");
  t.pumpAndSettle();
  EXPECT_TRUE(shows("Notas"));
  EXPECT_FALSE(shows("Recording"));
}

}  // namespace
}  // namespace tess::app
