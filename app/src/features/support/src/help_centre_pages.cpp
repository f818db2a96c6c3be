// The help centre's pages: the start page with its section grid, a section with its articles and
// tutorials, an article with its answer, action and rating, the search results and the sheet that
// asks why an article did not help.
#include <numbers>

#include <nlohmann/json.hpp>
#include <tess/toolkit/animated_size.hpp>
#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/consumer.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/scroll.hpp>

#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/markdown/markdown_body_widget.hpp"
#include "tess/app/core/utils/platform_utils.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/core/logging/events/settings_events.hpp"
#include "tess/app/features/support/help_centre.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/widgets/adaptive_text_field.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "tess/app/ui_kit/theme/page_palette.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/components/sheet_header.hpp"
#include "tess/app/ui_kit/controls/toggles.hpp"
#include "tess/app/ui_kit/utils/app_haptics.hpp"
#include "tess/runtime/timer.hpp"

namespace tess::app {

using namespace tess::ui;

namespace {

// The help centre is drawn on the page palette, light or dark as the app: each page and sheet
// follows the theme's brightness at the top of its build. A selected reason keeps the brand fill
// under its white text.
const page_palette::ThemedColor& kPage = page_palette::page;
// Each pair holds the light colour first and the dark one second. The dark values come from
// page_palette except in kBadge, so a palette change reaches the dark pages but not these light
// colours.
const page_palette::ThemedColor kText{Color(0xFF14121A), page_palette::ink.dark};
const page_palette::ThemedColor kSecondary{Color(0xFF5E5A6B), page_palette::muted.dark};
const page_palette::ThemedColor kAccent{Color(0xFF6D4AFF), page_palette::accent.dark};
const page_palette::ThemedColor kBorder{Color(0xFFE4E1EC), page_palette::line.dark};
const page_palette::ThemedColor kBadge{Color(0xFFF1EEFF), Color(0xFF2D2A4A)};
const page_palette::ThemedColor kMuted{Color(0xFFF4F3F8), page_palette::surface.dark};

// Takes a bare glyph name: "caret-right" becomes "assets/icons/phosphor/regular/caret-right.svg".
// The tutorial icons and the results of faqIconFromString are such bare names too and become paths
// here, through badge().
IconData glyph(const std::string& name) { return IconData{"assets/icons/phosphor/regular/" + name + ".svg"}; }

// Falls back to English when the tree has no localizations. The fallback is static because callers
// keep the returned reference for the rest of their build.
const AppLocalizations& texts(BuildContext& context) {
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  const AppLocalizations* found = Localizations::of<AppLocalizations>(context);
  return found ? *found : *english;
}

// Logging must not get in the way of the tap it reports, so a missing analytics service is skipped
// and both a thrown exception and a failed future are swallowed.
void logEvent(ProviderContainer& c, const LoggingEvent& event) {
  try {
    if (auto analytics = c.read(coreAnalyticsProvider))
      analytics->logEvent(event).catchError([](std::exception_ptr) {}).ignore();
  } catch (const std::exception&) {
  }
}

// The host may be null and each of its functions may be empty, so callers test both before a call.
// They look it up at the moment of the tap rather than during the build.
std::shared_ptr<SupportHost> shell(ProviderContainer& c) { return c.read(supportHostProvider); }

// Watching, not reading, makes the calling widget rebuild when the user signs in or out. Signed
// out and an auth provider that throws both give no id. Call it during a build and capture the
// result for callbacks.
std::optional<std::string> signedInUid(WidgetRef& ref) {
  try {
    const AuthUser user = ref.watch(authNotifierProvider);
    if (user) return user->uid;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// maxLines 0 means no limit; a positive value also cuts the overflow with an ellipsis.
WidgetPtr label(const std::string& text, double size, Color color, FontWeight weight = FontWeight::w400, int maxLines = 0) {
  TextArgs args{.style = TextStyle{.fontSize = size, .fontWeight = weight, .color = color}};
  if (maxLines > 0) {
    args.maxLines = maxLines;
    args.overflow = TextOverflow::ellipsis;
  }
  return Text(text, std::move(args));
}

// The glyph takes half the circle's diameter, so a 40 wide badge holds a 20 wide icon.
WidgetPtr badge(const std::string& icon, double size) {
  return Container({.alignment = Alignment::center(),
                    .decoration = BoxDecoration{.color = kBadge, .shape = BoxShape::circle},
                    .width = size,
                    .height = size,
                    .child = Icon(glyph(icon), {.size = size / 2, .color = kAccent})});
}

// The page frame: a back button, the help centre's title, and the body. The page fills the screen:
// its bar starts below the status bar.
WidgetPtr helpPage(BuildContext& context, std::function<void()> onBack, WidgetPtr body) {
  const auto& l = texts(context);
  // Without a MediaQuery above the page the inset counts as 0. With a status bar of 47 the bar's
  // top padding becomes 55.
  const double topInset = MediaQuery::maybeOf(context) ? MediaQuery::of(context).padding.top : 0.0;
  WidgetPtr bar = Container(
      {.padding = EdgeInsets::fromLTRB(8, 8 + topInset, 8, 8),
       .child = Row({.spacing = 8,
                     .children = {GestureDetector({.onTap = std::move(onBack),
                                                   .child = Container({.key = ValueKey("faq_back"),
                                                                       .alignment = Alignment::center(),
                                                                       .width = 40,
                                                                       .height = 40,
                                                                       .child = Icon(glyph("arrow-left"), {.size = 22, .color = kText})})}),
                                  Expanded(label(l.support_faq_header(), 17, kText, FontWeight::w600, 1))}})});
  return Container({.color = kPage,
                    .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = {bar, Expanded(body)}})});
}

// The closure holds a reference to the container, so it must not outlive it. The host is looked up
// when the button is tapped, and without one the tap does nothing.
std::function<void()> popPage(ProviderContainer& c) {
  return [&c] {
    if (auto h = shell(c); h && h->pop) h->pop({});
  };
}

WidgetPtr progress() { return Center(CircularProgressIndicator({.color = kAccent})); }

using ArticleTap = std::function<void(const FaqItem&, const FaqCategory&, const std::string& source)>;

// One row per article in a bordered card, rows divided by hairlines.
WidgetPtr articleListCard(const std::vector<FaqItem>& items, std::function<void(const FaqItem&)> onTap) {
  WidgetList rows;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The divider goes before every row but the first, so three articles get two lines and none
    // touches the card's edge.
    if (i) rows.push_back(Container({.color = kBorder, .height = 1}));
    // The tap handler runs long after this function has returned, so it needs its own copy of the
    // article instead of a reference into the caller's list.
    const FaqItem item = items[i];
    rows.push_back(GestureDetector(
        {.onTap = [onTap, item] { onTap(item); },
         .child = Container({.key = ValueKey("faq_article_" + item.id),
                             .padding = EdgeInsets::symmetric(16, 14),
                             .child = Row({.spacing = 8,
                                           .children = {Expanded(label(item.question, 15, kText)),
                                                        Icon(glyph("caret-right"), {.size = 16, .color = kSecondary})}})})}));
  }
  return Container({.decoration = BoxDecoration{.color = kPage,
                                                .border = Border::all(1, kBorder),
                                                .borderRadius = BorderRadius::circular(16)},
                    .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = rows})});
}

WidgetPtr heading(const std::string& text) { return Padding(EdgeInsets::fromLTRB(4, 16, 4, 8), label(text, 13, kSecondary, FontWeight::w600)); }

// The search field, kept in step with the shared query; each change restarts the 1.5 s
// "settings_faq_searched" timer.
class FaqSearchBar : public StatefulWidget {
 public:
  std::unique_ptr<StateBase> createState() const override;
};

// The shared query is the single source of truth: typing writes it through changed(), and the
// rebuild that follows copies it back into the text field if the two differ. That way the start
// page and a section page show the same search.
class FaqSearchBarState : public ConsumerState<FaqSearchBar> {
 public:
  void dispose() override {
    // The timer holds a raw pointer to the container, so it must not fire after the bar is gone.
    // Leaving within 1.5 s therefore logs no search.
    if (timer_) timer_->cancel();
    ConsumerState<FaqSearchBar>::dispose();
  }
  WidgetPtr buildWithRef(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const std::string query = ref().watch(faqSearchNotifierProvider);
    // Typed text already equals the query when this runs, so the controller is written only for
    // changes from elsewhere, such as the clear button or a page that resets the search.
    if (controller_.text() != query) controller_.setText(query);
    auto& c = ref().container();
    WidgetList row = {Icon(glyph("magnifying-glass"), {.size = 18, .color = kSecondary}),
                      Expanded(TextField({.key = ValueKey("faq_search_field"),
                                          .controller = &controller_,
                                          .decoration = {.hintText = texts(context).support_faq_search_hint(),
                                                         .hintStyle = TextStyle{.color = page_palette::fieldHint}},
                                          .style = TextStyle{.fontSize = 15, .color = kText},
                                          .textInputAction = TextInputAction::search,
                                          .onChanged = [this, &c](const std::string& text) { changed(c, text); }}))};
    if (!query.empty())
      row.push_back(GestureDetector({.onTap = [this, &c] {
                                       // The timer is stopped before the query is cleared, so a
                                       // search wiped within 1.5 s is not reported.
                                       if (timer_) timer_->cancel();
                                       c.read(faqSearchNotifierProvider.notifier()).clear();
                                     },
                                     .child = Container({.key = ValueKey("faq_search_clear"),
                                                         .child = Icon(glyph("x-circle"), {.size = 18, .color = kSecondary})})}));
    return Container({.padding = EdgeInsets::symmetric(12, 4),
                      .decoration = BoxDecoration{.color = kMuted, .borderRadius = BorderRadius::circular(12)},
                      .margin = EdgeInsets::symmetric(16, 8),
                      .child = Row({.spacing = 8, .children = row})});
  }

 private:
  void changed(ProviderContainer& c, const std::string& text) {
    // The results follow each keystroke, while the log waits for a pause: typing "sync" with less
    // than 1.5 s between letters updates the query four times but logs one event, with the text
    // "sync".
    c.read(faqSearchNotifierProvider.notifier()).set(text);
    if (timer_) timer_->cancel();
    ProviderContainer* container = &c;
    // The text is captured by value, so the event carries what was typed when the timer started.
    // Emptying the field by hand also starts a timer, but it logs nothing.
    timer_ = Timer::run(std::chrono::milliseconds(1500), [container, text] {
      if (!text.empty()) logEvent(*container, SettingsEvents::faqSearchedEvent(text));
    });
  }
  TextEditingController controller_;
  std::optional<Timer> timer_;
};

std::unique_ptr<StateBase> FaqSearchBar::createState() const { return std::make_unique<FaqSearchBarState>(); }

// The no-results view with the popular questions; reports the empty search after 1.5 s.
class NoResults : public StatefulWidget {
 public:
  explicit NoResults(ArticleTap onTap) : onTap(std::move(onTap)) {}
  std::unique_ptr<StateBase> createState() const override;
  ArticleTap onTap;
};

// Exists only while a search has no hits, so its timer measures how long such a query stays on
// screen. Disposing it, for instance because the next letter finds something, cancels the report.
class NoResultsState : public ConsumerState<NoResults> {
 public:
  void dispose() override {
    if (timer_) timer_->cancel();
    ConsumerState<NoResults>::dispose();
  }
  WidgetPtr buildWithRef(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const auto& l = texts(context);
    auto& c = ref().container();
    const std::string query = ref().watch(faqSearchNotifierProvider);
    // The build also runs for reasons other than a new query, such as the popular articles
    // arriving. Comparing with the query last scheduled keeps those rebuilds from restarting the
    // timer or reporting the same query twice.
    if (query != scheduledFor_) {
      if (timer_) timer_->cancel();
      timer_.reset();
      scheduledFor_ = query;
      ProviderContainer* container = &c;
      if (!query.empty())
        timer_ = Timer::run(std::chrono::milliseconds(1500), [container, query] {
          logEvent(*container, SettingsEvents::faqSearchNoResultsEvent(query));
        });
    }
    WidgetList children = {SizedBox({.height = 32}), Center(Icon(glyph("prohibit"), {.size = 56, .color = kSecondary})),
                           SizedBox({.height = 12}),
                           Center(Text(l.support_faq_no_results(),
                                       {.style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w600, .color = kText},
                                        .textAlign = TextAlign::center})),
                           SizedBox({.height = 8}),
                           Center(Text(l.support_faq_no_results_message(),
                                       {.style = TextStyle{.fontSize = 14, .color = kSecondary}, .textAlign = TextAlign::center}))};
    const auto popular = ref().watch(popularFaqItemsProvider);
    // The popular list is an extra: while it loads, after an error or when it is empty, the view
    // simply ends with the message.
    if (const auto* list = popular.valueOrNull(); list && !list->empty() && !popular.hasError()) {
      std::vector<FaqItem> items;
      for (const auto& e : *list) items.push_back(e.second);
      // The row hands back only the article, so the handler keeps the entries to find the section
      // that goes with it. The list is copied because the handler outlives this build.
      const auto entries = *list;
      auto onTap = widget().onTap;
      children.push_back(heading(l.support_faq_popular_questions()));
      children.push_back(articleListCard(items, [entries, onTap, &c](const FaqItem& item) {
        logEvent(c, SettingsEvents::faqSuggestedQuestionClickedEvent(item.id, item.question));
        // The return leaves the loop at the first entry with this id, so one tap opens one
        // article. The source "popular" tells these openings apart from those made from search
        // results.
        for (const auto& e : entries)
          if (e.second.id == item.id) return onTap(item, e.first, "popular");
      }));
    }
    return ListView({.padding = EdgeInsets::all(16)}, children);
  }

 private:
  std::optional<Timer> timer_;
  std::optional<std::string> scheduledFor_;
};

std::unique_ptr<StateBase> NoResults::createState() const { return std::make_unique<NoResultsState>(); }

// Shared by the start page and the section page. A failed search leaves the area blank, a pending
// one shows the spinner, and only a finished search without hits builds NoResults, so its "no
// results" report cannot start while data is still loading.
WidgetPtr searchResults(WidgetRef& ref, const ArticleTap& onTap) {
  const auto results = ref.watch(filteredFaqDataProvider);
  if (results.hasError()) return SizedBox();
  const FaqData* data = results.valueOrNull();
  if (!data) return progress();
  if (data->categories.empty()) return NoResults(onTap);
  WidgetList children;
  for (const auto& c : data->categories) {
    children.push_back(heading(c.title));
    // Each card's handler needs the section it was built for; the copy keeps it valid once the
    // provider replaces its data.
    const FaqCategory category = c;
    children.push_back(articleListCard(c.items, [onTap, category](const FaqItem& item) { onTap(item, category, "search"); }));
  }
  return ListView({.key = ValueKey("faq_search_results"), .padding = EdgeInsets::fromLTRB(16, 0, 16, 24)}, children);
}

// Adapts openFaqArticle to the ArticleTap signature, so the result lists need no container of
// their own. The article comes first here and the category first there.
ArticleTap openArticleWith(ProviderContainer& c) {
  return [&c](const FaqItem& item, const FaqCategory& category, const std::string& source) {
    openFaqArticle(c, category, item, source);
  };
}

// Stands in for a page body both when the FAQ fails to load and when an id is unknown. The user id
// is resolved during the build and captured, because the button's handler has no WidgetRef to ask
// later.
WidgetPtr loadError(BuildContext& context, WidgetRef& ref) {
  const auto& l = texts(context);
  auto uid = signedInUid(ref);
  ProviderContainer* c = &ref.container();
  return Center(Padding(
      EdgeInsets::all(24),
       Column({.mainAxisSize = MainAxisSize::min,
                        .children = {Icon(glyph("warning-circle"), {.size = 56, .color = kSecondary}), SizedBox({.height = 12}),
                                     Text(l.support_faq_error_title(),
                                          {.style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w600, .color = kText},
                                           .textAlign = TextAlign::center}),
                                     SizedBox({.height = 8}),
                                     Text(l.support_faq_error_message(),
                                          {.style = TextStyle{.fontSize = 14, .color = kSecondary}, .textAlign = TextAlign::center}),
                                     SizedBox({.height = 20}),
                                     ReusableElevatedButton({.onPressed = [c, uid] { handleFaqContactSupport(uid, c).ignore(); },
                                                             .label = l.support_faq_contact_button()})}})));
}

// ---- start page ----

class SupportFaqPageWidget : public ConsumerWidget {
 public:
  WidgetPtr build(BuildContext& context, WidgetRef& ref) const override {
    page_palette::followPageBrightness(context);
    auto& c = ref.container();
    // A non-empty query replaces the grid altogether. In that case the platform FAQ is not watched
    // here, and its error or loading state does not show; the search provider's state decides
    // instead.
    const std::string query = ref.watch(faqSearchNotifierProvider);
    WidgetPtr body;
    if (!query.empty()) {
      body = searchResults(ref, openArticleWith(c));
    } else {
      const auto faq = ref.watch(platformFaqDataProvider);
      if (faq.hasError()) {
        body = loadError(context, ref);
      } else if (const FaqData* data = faq.valueOrNull()) {
        // 390 stands in for the page width when there is no MediaQuery.
        body = categoryGrid(*data, c, (MediaQuery::maybeOf(context) ? MediaQuery::maybeOf(context)->size.width : 390.0));
      } else {
        body = progress();
      }
    }
    return helpPage(context,
                    [&c] {
                      // The query is shared and outlives the page, so it is cleared before
                      // leaving; otherwise the next visit would open on the old search instead of
                      // the grid.
                      c.read(faqSearchNotifierProvider.notifier()).clear();
                      if (auto h = shell(c); h && h->pop) h->pop({});
                    },
                    Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = {FaqSearchBar(), Expanded(body)}}));
  }

  // Two columns, 12 apart, tiles 1.35 times as wide as high.
  static WidgetPtr categoryGrid(const FaqData& data, ProviderContainer& c, double pageWidth) {
    // Takes off 16 of list padding on each side and the gap of 12: a page 390 wide gives tiles 173
    // wide and about 128 high. The lower limit of 0 prevents negative sizes on very narrow pages.
    const double width = std::max(0.0, (pageWidth - 32 - 12) / 2);
    WidgetList rows;
    for (std::size_t i = 0; i < data.categories.size(); i += 2) {
      WidgetList row;
      // The inner bound handles an odd number of categories: the last tile stands alone on the
      // left at its normal width.
      for (std::size_t j = i; j < std::min(i + 2, data.categories.size()); ++j) row.push_back(tile(data.categories[j], c, width));
      rows.push_back(Row({.spacing = 12, .children = row}));
    }
    return ListView({.key = ValueKey("faq_category_grid"), .padding = EdgeInsets::all(16)},
                    {Column({.crossAxisAlignment = CrossAxisAlignment::start, .spacing = 12, .children = rows})});
  }

  static WidgetPtr tile(const FaqCategory& category, ProviderContainer& c, double width) {
    // Only the id is kept for the tap, and the section page looks the category up again by it. The
    // route's "id" parameter must therefore match a category id in the FAQ data.
    const std::string id = category.id;
    return GestureDetector(
        {.onTap =
             [&c, id] {
               logEvent(c, SettingsEvents::faqCategoryOpenedEvent(id));
               if (auto h = shell(c); h && h->push) h->push("support-faq-section", {{"id", id}}, {});
             },
         .child = Container({.key = ValueKey("faq_category_" + id),
                             .padding = EdgeInsets::all(14),
                             .decoration = BoxDecoration{.color = kMuted, .borderRadius = BorderRadius::circular(16)},
                             .width = width,
                             .height = width / 1.35,
                             .child = Column({.mainAxisAlignment = MainAxisAlignment::spaceBetween,
                                              .crossAxisAlignment = CrossAxisAlignment::start,
                                              .children = {badge(faqIconFromString(category.icon), 40),
                                                           label(category.title, 15, kText, FontWeight::w600, 2)}})})});
  }
};

// ---- section page ----

class FaqSectionPageWidget : public StatefulWidget {
 public:
  explicit FaqSectionPageWidget(std::string id) : id(std::move(id)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::string id;
};

class FaqSectionPageState : public ConsumerState<FaqSectionPageWidget> {
 public:
  // The container is looked up while the context is in use and kept, because dispose() needs it to
  // clear the search.
  void initState() override { container_ = &ProviderScope::containerOf(context()); }
  // Leaving the section (by any means) ends its search.
  void dispose() override {
    // Clearing may throw, for example when the container itself is being torn down. The exception
    // is caught so that the base class's dispose still runs.
    try {
      container_->read(faqSearchNotifierProvider.notifier()).clear();
    } catch (const std::exception&) {
    }
    ConsumerState<FaqSectionPageWidget>::dispose();
  }
  WidgetPtr buildWithRef(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    auto& c = ref().container();
    const auto category = ref().watch(faqCategoryByIdProvider(widget().id));
    const std::string query = ref().watch(faqSearchNotifierProvider);
    WidgetPtr body;
    // An error and a finished lookup that found nothing lead to the same view. No value at all
    // means the lookup is still running and falls through to the spinner.
    if (category.hasError() || (category.valueOrNull() && !*category.valueOrNull())) {
      body = loadError(context, ref());
    } else if (const auto* found = category.valueOrNull()) {
      // The first star follows the pointer to the provider's value, the second opens the optional,
      // which the branch above has shown to be filled.
      const FaqCategory& cat = **found;
      // The search is not narrowed to this section: searchResults gets no category and shows the
      // same hits as on the start page. The section's title and the search bar stay above them.
      WidgetPtr content = !query.empty() ? searchResults(ref(), openArticleWith(c)) : sectionBody(context, cat, c);
      body = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                     .children = {Padding(EdgeInsets::fromLTRB(20, 8, 20, 0), label(cat.title, 24, kText, FontWeight::w700)),
                                  FaqSearchBar(), Expanded(content)}});
    } else {
      body = progress();
    }
    return helpPage(context, popPage(c), body);
  }

 private:
  static WidgetPtr sectionBody(BuildContext& context, const FaqCategory& cat, ProviderContainer& c) {
    const auto& l = texts(context);
    WidgetList children = {heading(l.support_faq_articles()),
                           articleListCard(cat.items, [&c, cat](const FaqItem& item) { openFaqArticle(c, cat, item, "section"); })};
    // Tutorials are tied to fixed category ids in code, not to the FAQ file. A category without
    // any gets neither the heading nor an empty card.
    auto tutorials = faqTutorialsForCategory(cat.id, c, context);
    if (!tutorials.empty()) {
      children.push_back(heading(l.support_faq_tutorials()));
      WidgetList rows;
      for (std::size_t i = 0; i < tutorials.size(); ++i) {
        if (i) rows.push_back(Container({.color = kBorder, .height = 1}));
        const FaqTutorial t = tutorials[i];
        const std::string categoryId = cat.id;
        rows.push_back(GestureDetector(
            {.onTap =
                 [&c, t, categoryId] {
                   // Logged before the action runs, because the action usually leads away from
                   // this page. A tutorial with an empty action would still be logged.
                   logEvent(c, SettingsEvents::faqTutorialClickedEvent(categoryId, t.id));
                   if (t.action) t.action(c);
                 },
             .child = Container({.key = ValueKey("faq_tutorial_" + t.id),
                                 .padding = EdgeInsets::symmetric(16, 12),
                                 .child = Row({.spacing = 12,
                                               .children = {badge(t.icon, 36), Expanded(label(t.label, 15, kText)),
                                                            Icon(glyph("caret-right"), {.size = 16, .color = kSecondary})}})})}));
      }
      children.push_back(Container({.decoration = BoxDecoration{.border = Border::all(1, kBorder),
                                                                .borderRadius = BorderRadius::circular(16)},
                                    .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = rows})}));
    }
    return ListView({.padding = EdgeInsets::fromLTRB(16, 0, 16, 24)}, children);
  }
  ProviderContainer* container_ = nullptr;
};

std::unique_ptr<StateBase> FaqSectionPageWidget::createState() const { return std::make_unique<FaqSectionPageState>(); }

// ---- article page ----

class FaqSiblings : public StatefulWidget {
 public:
  FaqSiblings(FaqCategory category, std::vector<FaqItem> siblings) : category(std::move(category)), siblings(std::move(siblings)) {}
  std::unique_ptr<StateBase> createState() const override;
  FaqCategory category;
  std::vector<FaqItem> siblings;
};

// Holds only whether the list is open. The category and the siblings stay in the widget and are
// read afresh on each build.
class FaqSiblingsState : public State<FaqSiblings> {
 public:
  WidgetPtr build(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const auto& l = texts(context);
    auto& c = ProviderScope::containerOf(context);
    WidgetList children = {GestureDetector(
        {.onTap = [this] { setState([this] { expanded_ = !expanded_; }); },
         .child = Container({.key = ValueKey("faq_siblings_header"),
                             .padding = EdgeInsets::symmetric(16, 12),
                             .child = Row({.spacing = 8,
                                           .children = {Expanded(label(l.support_faq_articles_in_section(), 14, kSecondary, FontWeight::w600)),
                                                        // Down while collapsed, turned half a turn while expanded.
                                                        TransitionDecorator(std::chrono::milliseconds(200), Curves::easeInOut, {"transform"},
                                                                            Transform::rotate(expanded_ ? std::numbers::pi : 0.0,
                                                                                              Icon(glyph("caret-down"), {.key = ValueKey("faq_siblings_chevron"),
                                                                                                                         .size = 16,
                                                                                                                         .color = kSecondary})))}})})})};
    // Closed, the sibling rows are not built at all; AnimatedSize smooths the jump in height when
    // they come or go.
    if (expanded_) {
      const FaqCategory category = widget().category;
      for (const auto& s : widget().siblings) {
        children.push_back(Container({.color = kBorder, .height = 1}));
        const std::string id = s.id;
        children.push_back(GestureDetector(
            {.onTap =
                 [&c, category, id] {
                   // Logs the view itself because it navigates with pushReplacement instead of
                   // going through openFaqArticle. Moving between siblings thus swaps the article
                   // page, and back does not walk through each one read.
                   logEvent(c, SettingsEvents::faqArticleViewedEvent(category.id, id, "siblings"));
                   if (auto h = shell(c); h && h->pushReplacement) h->pushReplacement("support-faq-article", {{"id", id}});
                 },
             .child = Container({.key = ValueKey("faq_sibling_" + id),
                                 .padding = EdgeInsets::symmetric(16, 12),
                                 .child = label(s.question, 14, kText)})}));
      }
    }
    return Container({.decoration = BoxDecoration{.color = kMuted, .borderRadius = BorderRadius::circular(12)},
                      .child = AnimatedSize({.duration = std::chrono::milliseconds(200),
                                             .curve = Curves::easeInOut,
                                             .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = children})})});
  }

 private:
  bool expanded_ = false;
};

std::unique_ptr<StateBase> FaqSiblings::createState() const { return std::make_unique<FaqSiblingsState>(); }

// The "Was this resource helpful?" question (gone once the article is rated).
WidgetPtr feedbackSection(BuildContext& context, WidgetRef& ref, const FaqCategory& category, const FaqItem& item);

// Returns null for an article without an action and for an action name it does not know, so a new
// name in an FAQ file shows no button until a branch is added here. The caller must test the
// result before using it.
WidgetPtr actionButton(BuildContext& context, WidgetRef& ref, const FaqItem& item) {
  if (!item.action) return nullptr;
  const auto& l = texts(context);
  auto& c = ref.container();
  if (*item.action == "contact_support") {
    // Watched inside this branch, so only articles with the contact action rebuild through this
    // call when the sign-in state changes.
    auto uid = signedInUid(ref);
    ProviderContainer* pc = &c;
    return ReusableElevatedButton({.key = ValueKey("faq_action"),
                                   .onPressed = [pc, uid] { handleFaqContactSupport(uid, pc).ignore(); },
                                   .label = l.support_faq_contact_button(),
                                   .icon = Icon(glyph("envelope"), {.size = 18, .color = Colors::white})});
  }
  if (*item.action == "request_feature")
    return ReusableElevatedButton({.key = ValueKey("faq_action"),
                                   .onPressed = [&c] {
                                     // The extra travels as std::any holding a std::string. The
                                     // explicit conversion matters: a plain literal would be
                                     // stored as a const char*, and a cast to std::string on the
                                     // other side would fail.
                                     if (auto h = shell(c); h && h->push) h->push("request-feature", {}, std::any(std::string("support_faq")));
                                   },
                                   .label = l.support_faq_request_feature_button(),
                                   .icon = Icon(glyph("lightbulb"), {.size = 18, .color = Colors::white})});
  if (*item.action == "widget_tutorial")
    return ReusableElevatedButton({.key = ValueKey("faq_action"),
                                   .onPressed = [&c] {
                                     if (auto h = shell(c); h && h->push) h->push("widget-tutorial", {}, {});
                                   },
                                   .label = l.support_faq_add_widget_button(),
                                   .icon = Icon(glyph("squares-four"), {.size = 18, .color = Colors::white})});
  return nullptr;
}

class FaqArticlePageWidget : public ConsumerWidget {
 public:
  explicit FaqArticlePageWidget(std::string id) : id(std::move(id)) {}
  WidgetPtr build(BuildContext& context, WidgetRef& ref) const override {
    page_palette::followPageBrightness(context);
    auto& c = ref.container();
    const auto article = ref.watch(faqArticleByIdProvider(id));
    WidgetPtr body;
    // An unknown id, for instance an article that exists only for another platform, can finish
    // without an error but with an empty optional; it gets the error view as well.
    if (article.hasError() || (article.valueOrNull() && !*article.valueOrNull())) {
      body = loadError(context, ref);
    } else if (const auto* found = article.valueOrNull()) {
      // Both names refer to data owned by the provider, which is enough during this build.
      // Handlers and child widgets created below take their own copies.
      const auto& [category, item] = **found;
      WidgetList children;
      std::vector<FaqItem> siblings;
      // The open article is left out of its own sibling list, so a section with a single article
      // shows no list.
      for (const auto& i : category.items)
        if (i.id != item.id) siblings.push_back(i);
      // The key contains the article id, so a different article gets a fresh state and its list
      // starts collapsed instead of inheriting the open one.
      if (!siblings.empty()) children.push_back(KeyedSubtree(FaqSiblings(category, siblings), ValueKey("faq_siblings_" + item.id)));
      children.push_back(Padding(EdgeInsets::fromLTRB(0, 16, 0, 12), label(item.question, 22, kText, FontWeight::w700)));
      ProviderContainer* pc = &c;
      // The answer is Markdown. A link may come without a target; it is passed on as it is, and
      // handleFaqLink deals with the empty case.
      children.push_back(MarkdownBodyWidget({.data = item.answer,
                                             .onTapLink = [pc](const std::string&, const std::optional<std::string>& href,
                                                               const std::string&) { handleFaqLink(href, *pc); }}));
      // The gap above the button is added only when there is a button, so other articles get no
      // double space before the feedback question.
      if (auto button = actionButton(context, ref, item)) {
        children.push_back(SizedBox({.height = 20}));
        children.push_back(button);
      }
      children.push_back(SizedBox({.height = 24}));
      children.push_back(feedbackSection(context, ref, category, item));
      body = ListView({.padding = EdgeInsets::fromLTRB(20, 8, 20, 32)},
                      {Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = children})});
    } else {
      body = progress();
    }
    return helpPage(context, popPage(c), body);
  }
  std::string id;
};

// ---- feedback ----

WidgetPtr thumbPill(const std::string& key, const std::string& icon, const std::string& text, std::function<void()> onTap) {
  return GestureDetector({.onTap = std::move(onTap),
                          .child = Container({.key = ValueKey(key),
                                              .padding = EdgeInsets::symmetric(18, 10),
                                              .decoration = BoxDecoration{.border = Border::all(1, kBorder),
                                                                          .borderRadius = BorderRadius::circular(100)},
                                              .child = Row({.mainAxisSize = MainAxisSize::min,
                                                            .spacing = 6,
                                                            .children = {Icon(glyph(icon), {.size = 18, .color = kText}),
                                                                         label(text, 14, kText, FontWeight::w500)}})})});
}

class FaqHelpUsImproveSheet : public StatefulWidget {
 public:
  std::unique_ptr<StateBase> createState() const override;
};

// Keeps the chosen reason and the comment while the sheet is open. Nothing is sent from here:
// submitting closes the sheet with a FaqImproveResult, which askWhyAndSubmit receives and turns
// into a rating.
class FaqHelpUsImproveSheetState : public State<FaqHelpUsImproveSheet> {
 public:
  WidgetPtr build(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const auto& l = texts(context);
    auto& c = ProviderScope::containerOf(context);
    // Rebuilt on each build because the labels depend on the language. The order here is the order
    // on screen.
    const std::pair<FaqImproveReason, std::string> reasons[] = {
        {FaqImproveReason::didntAnswer, l.support_faq_reason_didnt_answer()},
        {FaqImproveReason::confusing, l.support_faq_reason_confusing()},
        {FaqImproveReason::outOfDate, l.support_faq_reason_out_of_date()},
        {FaqImproveReason::other, l.support_faq_reason_other()}};
    WidgetList pills;
    for (const auto& [reason, text] : reasons) {
      const bool on = selected_ == reason;
      // The loop variable refers into the local array, which is gone when the pill is tapped, so
      // the handler captures this copy.
      const FaqImproveReason r = reason;
      // The pills act as a single choice that can be undone: tapping another reason moves the
      // selection, and tapping the selected one clears it, which disables the submit button again.
      pills.push_back(ReusableSelectablePill(
          {.key = ValueKey("faq_reason_" + analyticsText(r)),
           .isSelected = on,
           .selectedLabel = text,
           .label = text,
           .onTap = [this, r] { setState([this, r] { selected_ = selected_ == r ? std::nullopt : std::optional(r); }); }}));
    }
    // Submit and the close button leave through this one function. An empty result means
    // dismissed, which is how the waiting code tells the two apart.
    auto close = [&c](std::any result) {
      if (auto h = shell(c); h && h->pop) h->pop(std::move(result));
    };
    // The bottom padding grows by the height of the keyboard, so a keyboard of 300 gives 324 and
    // keeps the submit button above it.
    return Container(
        {.padding = EdgeInsets::fromLTRB(20, 8, 20, 24 + (MediaQuery::maybeOf(context) ? MediaQuery::maybeOf(context)->viewInsets.bottom : 0.0)),
         .decoration = BoxDecoration{.color = kPage, .borderRadius = BorderRadius::vertical(20, 0)},
         .child = Column(
             {.mainAxisSize = MainAxisSize::min,
              .crossAxisAlignment = CrossAxisAlignment::stretch,
              .spacing = 12,
              .children = {SheetHeader({.title = l.support_faq_help_us_improve(),
                                        .subtitle = l.support_faq_improve_subtitle(),
                                        .onClose = [close] { close({}); }}),
                           label(l.support_faq_what_went_wrong(), 15, kText, FontWeight::w600),
                           // The reasons in their order, going on to further lines as needed.
                           Wrap({.spacing = 8, .runSpacing = 8, .children = pills}),
                           AdaptiveTextField({.key = ValueKey("faq_improve_comment"),
                                              .controller = &comment_,
                                              .hintText = l.support_faq_improve_hint(),
                                              .textInputAction = TextInputAction::newline,
                                              .textCapitalization = TextCapitalization::sentences,
                                              .maxLines = 6,
                                              .minLines = 4,
                                              .maxLength = 500}),
                           ReusableElevatedButton({.key = ValueKey("faq_improve_submit"),
                                                   .onPressed =
                                                       [this, close] {
                                                         // Repeats the condition behind isEnabled, because
                                                         // reading an empty optional in the next line would
                                                         // be undefined behaviour.
                                                         if (!selected_) return;
                                                         // The type stored here must stay exactly
                                                         // FaqImproveResult, since askWhyAndSubmit casts to
                                                         // that type and takes anything else for a dismissal.
                                                         close(std::any(FaqImproveResult{*selected_, trimmed(comment_.text())}));
                                                       },
                                                   .label = l.feedback_submit(),
                                                   .isEnabled = selected_.has_value()})}})});
  }

 private:
  // Strips ASCII whitespace only. For "  ok \n" the first kept character is at 2 and the last at
  // 3, so two characters are copied. A blank comment becomes "" before any length is computed from
  // a missing position.
  static std::string trimmed(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
  }
  std::optional<FaqImproveReason> selected_;
  TextEditingController comment_;
};

std::unique_ptr<StateBase> FaqHelpUsImproveSheet::createState() const { return std::make_unique<FaqHelpUsImproveSheetState>(); }

// A coroutine that waits for the sheet. The category and the article are passed by value because
// the widgets that started it may be rebuilt or gone before it resumes; the container is only
// pointed to and has to live until then.
Future<void> askWhyAndSubmit(ProviderContainer* c, FaqCategory category, FaqItem item) {
  auto h = shell(*c);
  if (!h || !h->showSheet) co_return;
  std::any result = co_await h->showSheet([](BuildContext&) -> WidgetPtr { return FaqHelpUsImproveSheet(); });
  // The pointer form of any_cast yields null instead of throwing when the result is empty or of
  // another type. A dismissed sheet therefore submits nothing, and the question stays on the page
  // for another try.
  if (const auto* improve = std::any_cast<FaqImproveResult>(&result)) submitFaqFeedback(*c, category, item, false, *improve);
}

WidgetPtr feedbackSection(BuildContext& context, WidgetRef& ref, const FaqCategory& category, const FaqItem& item) {
  // Watching the set of rated ids is what makes the question disappear: submitFaqFeedback
  // remembers the id, the set changes and the page rebuilds without this section.
  const auto answered = ref.watch(faqFeedbackAnsweredProvider);
  if (answered.count(item.id)) return SizedBox();
  const auto& l = texts(context);
  ProviderContainer* c = &ref.container();
  // The two answers take different paths. Yes is submitted at once with a haptic tick, whereas No
  // first asks for a reason and counts only once that sheet is submitted.
  return Column({.crossAxisAlignment = CrossAxisAlignment::center,
                 .spacing = 12,
                 .children = {Text(l.support_faq_was_helpful(),
                                   {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = kText},
                                    .textAlign = TextAlign::center}),
                              Row({.mainAxisAlignment = MainAxisAlignment::center,
                                   .spacing = 12,
                                   .children = {thumbPill("faq_helpful_yes", "thumbs-up", l.support_faq_helpful_yes(),
                                                          [c, category, item] {
                                                            AppHaptics::success();
                                                            submitFaqFeedback(*c, category, item, true);
                                                          }),
                                                thumbPill("faq_helpful_no", "thumbs-down", l.support_faq_helpful_no(),
                                                          [c, category, item] { askWhyAndSubmit(c, category, item).ignore(); })}})}});
}

}  // namespace


// Maps the icon names used in the FAQ data to glyph names. A name missing from the table gives the
// question mark glyph, so a new category still shows an icon.
std::string faqIconFromString(const std::string& name) {
  static const std::map<std::string, std::string> glyphs = {
      {"rocket_launch", "rocket-launch"}, {"mic", "microphone"},   {"auto_awesome", "sparkle"}, {"calendar_month", "calendar-blank"},
      {"note", "note"},                   {"devices", "devices"},  {"credit_card", "credit-card"}, {"build", "wrench"}};
  auto it = glyphs.find(name);
  return it == glyphs.end() ? "question" : it->second;
}

// Chooses the cards by category id. The container parameter is not needed here because each action
// receives one when it is tapped; the context serves for the texts and for the region check.
std::vector<FaqTutorial> faqTutorialsForCategory(const std::string& categoryId, ProviderContainer&, BuildContext& context) {
  const auto& l = texts(context);
  // Builds an action that opens a route without parameters. The route name is captured by value,
  // so the action can be stored and copied freely within FaqTutorial.
  auto push = [](std::string route) {
    return [route](ProviderContainer& c) {
      if (auto h = shell(c); h && h->push) h->push(route, {}, {});
    };
  };
  // Made up front because two categories, "recording_input" and "troubleshooting", end their lists
  // with it.
  FaqTutorial watch{"record_apple_watch", "watch", l.support_faq_tutorial_record_apple_watch(), push("apple-watch-tutorial")};
  if (categoryId == "getting_started")
    return {{"link_account", "lock", l.support_faq_tutorial_link_account(),
             [](ProviderContainer& c) {
               if (auto h = shell(c); h && h->showLinkAccount) h->showLinkAccount();
             }},
            {"try_web", "desktop-tower", l.support_faq_tutorial_try_web(),
             [](ProviderContainer& c) {
               if (auto h = shell(c); h && h->openWebAppDialog) h->openWebAppDialog();
             }},
            {"add_widgets", "squares-four", l.support_faq_tutorial_add_widgets(), push("widget-tutorial")}};
  if (categoryId == "recording_input") {
    std::vector<FaqTutorial> out = {{"recording_audio", "microphone", l.support_faq_tutorial_recording_audio(), push("voice-memo-tutorial")}};
    auto& c = ProviderScope::containerOf(context);
    auto h = shell(c);
    // The host's answer comes first, which lets a test or the shell decide; PlatformUtils is asked
    // only when there is no host or it leaves the function empty. The check runs on each call, so
    // the card follows the current answer.
    const bool region = h && h->phoneCallRecordingRegionSupported ? h->phoneCallRecordingRegionSupported()
                                                                  : PlatformUtils::isPhoneCallRecordingRegionSupported();
    // Placed between the audio card and the watch card, so an unsupported region shortens the list
    // from three to two without changing the order of the others.
    if (region)
      out.push_back({"recording_phone_calls", "phone", l.support_faq_tutorial_recording_phone_calls(), push("phone-call-tutorial")});
    out.push_back(watch);
    return out;
  }
  if (categoryId == "troubleshooting")
    return {{"missing_recordings", "folder", l.support_faq_tutorial_missing_recordings(), push("saved-recordings")}, watch};
  // A category id not named above has no tutorials, and the section page then leaves that part
  // out.
  return {};
}

// These three functions are the way in from other code; the widget classes behind them stay
// private to the unnamed namespace.
WidgetPtr SupportFaqPage() { return SupportFaqPageWidget(); }
WidgetPtr FaqSectionPage(std::string categoryId) { return FaqSectionPageWidget(std::move(categoryId)); }
WidgetPtr FaqArticlePage(std::string articleId) { return FaqArticlePageWidget(std::move(articleId)); }

}  // namespace tess::app
