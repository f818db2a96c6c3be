// The podcast import: feed and episode readers, durations, the date and duration texts (a date in
// the future reads as today), HTML descriptions, and the podcast note's creation and failures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/calendar_responses.hpp"
#include "tess/app/features/imports/podcasts/podcast_records.hpp"
#include "tess/app/features/imports/podcasts/podcast_sheet.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

using Json = nlohmann::ordered_json;
using std::chrono::seconds;

// Durations are colon-separated parts read from the right as seconds, minutes and hours: "45:30"
// is 45 * 60 + 30 = 2730 and "1:02:03" is 3600 + 120 + 3 = 3723. A fourth part, letters in a part
// or an empty text give no duration rather than an error.
TEST(PodcastRecordsTest, DurationsAndStrictReaders) {
  struct Case {
    const char* text;
    std::optional<seconds> want;
  } cases[] = {{"3600", seconds(3600)}, {"45:30", seconds(2730)}, {"1:02:03", seconds(3723)}, {"1:2:3:4", std::nullopt},
               {"abc", std::nullopt},   {"", std::nullopt},         {"1:xx", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(PodcastEpisode::parseDuration(c.text), c.want) << c.text;

  // The second episode has only a title, which shows that its other fields may be absent.
  // "duration" passes through the same text form as above, so "45:30" must arrive as 2730 seconds.
  auto feed = PodcastFeed::fromJson(Json::parse(R"({"title": "Garden Hour", "episodes": [
      {"title": "Walk", "audioUrl": "http://x/a.wav", "publishDate": "2024-03-05T09:00:00.000Z", "duration": "45:30"},
      {"title": "Soil"}], "totalEpisodes": 2, "hasMore": false, "lastBuildDate": "2024-03-05T09:00:00Z"})"));
  ASSERT_EQ(feed.episodes.size(), 2u);
  EXPECT_EQ(feed.episodes[0].duration, seconds(2730));
  EXPECT_EQ(feed.episodes[0].publishDate, parseIso8601("2024-03-05T09:00:00.000Z"));
  EXPECT_FALSE(feed.episodes[1].duration);
  // Missing keys are accepted: an empty object reads as a feed without episodes. Only a value that
  // is present but has the wrong form is refused, as the next cases show.
  EXPECT_TRUE(PodcastFeed::fromJson(Json::object()).episodes.empty());
  // Each text has one wrong value: a number for the list, a number for a title, a date that
  // doesn't parse, and a text for a count. One bad episode makes the whole feed unreadable instead
  // of being skipped.
  for (const char* bad : {R"({"episodes": 3})", R"({"episodes": [{"title": 7}]})", R"({"episodes": [{"publishDate": "yesterday"}]})",
                          R"({"totalEpisodes": "2"})"}) {
    EXPECT_THROW(PodcastFeed::fromJson(Json::parse(bad)), std::exception) << bad;
  }
}

// The search reply's readers are lenient: any value reads as a text, any number as a score, and a
// reply whose "results" is not a list, or holds elements that are not maps, still reads.
TEST(PodcastRecordsTest, SearchRepliesReadLeniently) {
  struct Case {
    const char* reply;
    // An absent or unusable "results" must stay distinct from an empty list: the first leaves the
    // optional empty, the second gives an empty vector.
    std::optional<std::vector<std::string>> ids;  // none: no results
  } cases[] = {
      {R"({"results": [{"id": 123, "feedUrl": "http://x/f"}]})", std::vector<std::string>{"123"}},
      {R"({"results": [{"id": "a"}, 3, "text", null, {"id": "b"}]})", std::vector<std::string>{"a", "b"}},
      {R"({"results": {"id": "a"}})", std::nullopt},
      {R"({"results": "none"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"results": []})", std::vector<std::string>{}},
  };
  for (const auto& c : cases) {
    PodcastSearchResponse r;
    // The reply is assigned inside the macro but declared outside it, so the checks below can
    // still use it.
    ASSERT_NO_THROW(r = PodcastSearchResponse::fromJson(Json::parse(c.reply))) << c.reply;
    // This has to stop the test on a mismatch, because the loop below dereferences r.results
    // whenever ids are expected.
    ASSERT_EQ(r.results.has_value(), c.ids.has_value()) << c.reply;
    if (!c.ids) continue;
    std::vector<std::string> ids;
    for (const auto& p : *r.results) ids.push_back(p.id);
    EXPECT_EQ(ids, *c.ids) << c.reply;
  }
  // Numbers given where texts belong turn into their written form, 4.5 into "4.5". An integer
  // score is cut, not rounded, so 7.9 becomes 7, while a whole number such as 3 is also accepted
  // for the fractional score.
  auto one = PodcastSearchResult::fromJson(Json::parse(R"({"id": 123, "title": 4.5, "popularityScore": 7.9, "relevanceScore": 3})"));
  EXPECT_EQ(one.id, "123");
  EXPECT_EQ(one.title, "4.5");
  EXPECT_EQ(one.popularityScore, 7);
  EXPECT_EQ(one.relevanceScore, 3.0);
  EXPECT_EQ(one.imageUrl, "");
  // The two scores differ when missing: popularity falls back to 0, relevance stays empty.
  EXPECT_EQ(PodcastSearchResult::fromJson(Json::object()).popularityScore, 0);
  EXPECT_FALSE(PodcastSearchResult::fromJson(Json::object()).relevanceScore);
  // A score that is not a number still makes the result unreadable.
  EXPECT_THROW(PodcastSearchResult::fromJson(Json::parse(R"({"popularityScore": "high"})")), std::exception);
}

TEST(PodcastRecordsTest, DateAndDurationTexts) {
  auto l = lookupAppLocalizations(LocaleTag("en"));
  // A fixed "now" is passed in, so the expected texts don't depend on the day the test runs.
  const DateTime now = parseIso8601("2024-10-20T12:00:00Z");
  auto ago = [&](const char* iso) { return podcastEpisodeDateText(*l, parseIso8601(iso), now); };
  EXPECT_EQ(ago("2024-10-20T08:00:00Z"), l->podcast_episode_today());
  EXPECT_EQ(ago("2024-10-23T08:00:00Z"), l->podcast_episode_today());  // in the future: not "-3 days ago"
  EXPECT_EQ(ago("2024-10-19T08:00:00Z"), "Yesterday");
  // From 15 October 08:00 to 20 October 12:00 is five days and four hours, which reads as 5.
  // Counting calendar dates in UTC gives 5 as well, so this case doesn't tell the two ways of
  // counting apart.
  EXPECT_EQ(ago("2024-10-15T08:00:00Z"), l->podcast_episode_daysAgo(5));
  // An episode 76 days old gets a written date instead of a count of days. The midday time keeps
  // the date on the 5th in any zone less than twelve hours from UTC.
  EXPECT_EQ(ago("2024-08-05T12:00:00Z"), "Aug 5, 2024");
  // Left-over seconds are dropped, not rounded: 2730 s is 45 min 30 s and reads as 45 minutes.
  // Likewise 3723 s is 1 h 2 min 3 s and reads as 1 hour 2 minutes.
  EXPECT_EQ(podcastEpisodeDurationText(*l, seconds(2730)), l->podcast_episode_durationMinutes(45));
  EXPECT_EQ(podcastEpisodeDurationText(*l, seconds(3723)), l->podcast_episode_durationHoursMinutes(1, 2));
}

// The episode filter: title or plain description, trimmed and in lower case (beyond ASCII too).
TEST(PodcastRecordsTest, EpisodesMatchByTitleOrDescriptionInLowerCase) {
  auto episode = [](std::string title, std::string description) {
    PodcastEpisode e;
    e.title = std::move(title);
    e.description = std::move(description);
    return e;
  };
  const std::vector<PodcastEpisode> loaded{episode("Soil and Seasons", "Compost in winter"), episode("Tomatoes", "WATERING early"),
                                           episode("Ärger im Garten", "")};
  // Collects the titles in the order the filter returns them, so the comparisons below also
  // require that the loaded order is kept.
  auto titles = [&](const std::string& text) {
    std::vector<std::string> out;
    for (const auto& e : podcastEpisodesMatching(loaded, text)) out.push_back(e.title);
    return out;
  };
  EXPECT_EQ(titles(""), (std::vector<std::string>{"Soil and Seasons", "Tomatoes", "Ärger im Garten"}));
  // Spaces alone are trimmed to an empty text, and an empty text matches every episode, even the
  // one without a description.
  EXPECT_EQ(titles("   "), titles(""));
  // "s" is found in "Soil and Seasons" and at the end of "Tomatoes", but nowhere in "Ärger im
  // Garten".
  EXPECT_EQ(titles("s"), (std::vector<std::string>{"Soil and Seasons", "Tomatoes"}));
  EXPECT_EQ(titles(" SEASON "), (std::vector<std::string>{"Soil and Seasons"}));
  // Only the description of "Tomatoes" holds this word, and there it is in capitals, so the
  // episode's side must be put in lower case as well as the typed text.
  EXPECT_EQ(titles("watering"), (std::vector<std::string>{"Tomatoes"}));
  // "Ä" takes two bytes in UTF-8, so lowering byte by byte for ASCII alone would miss this match.
  EXPECT_EQ(titles("är"), (std::vector<std::string>{"Ärger im Garten"}));
  EXPECT_TRUE(titles("pumpkin").empty());
}

TEST(PodcastRecordsTest, HtmlDescriptionsKeepTextAndMarksOnly) {
  auto runs = htmlDescriptionRuns("<p>First <b>bold <a href='x'>link</a></b></p><p>Second<br>line</p><ul><li>one</li></ul>"
                                  "<script>alert(1)</script><style>p{}</style><img src='http://x/y.png'>&amp; more");
  std::string text;
  // The runs are joined before comparing, so the test fixes the whole text but not where one run
  // ends and the next begins.
  for (const auto& r : runs) text += r.text;
  // Blocks are parted by a blank line, a <br> gives a single line break and a list item gets a
  // bullet. The contents of script and style and the image leave nothing behind, and "&amp;" is
  // decoded to "&".
  EXPECT_EQ(text, "First bold link\n\nSecond\nline\n\n• one\n& more");
  auto link = std::find_if(runs.begin(), runs.end(), [](const HtmlTextRun& r) { return r.text.find("link") != std::string::npos; });
  // Must stop the test when nothing is found, since the end iterator can't be dereferenced below.
  ASSERT_NE(link, runs.end());
  // The link is nested in <b>, so its run must combine the outer bold with its own link and
  // underline marks.
  EXPECT_TRUE(link->bold && link->link && link->underline);
  // Markup without visible text gives no runs at all, not one run with an empty text.
  EXPECT_TRUE(htmlDescriptionRuns("<!-- only a comment -->").empty());
  EXPECT_TRUE(htmlDescriptionRuns("").empty());
}

TEST(PodcastNoteTest, CreatesTheNoteAndKeepsFailuresButNotLimitRefusals) {
  FakeEventLoop loop;
  struct Case {
    NoteCreationResponse reply;
    // Whether the episode must be stored as a pending note after this reply. A refusal for the
    // limit isn't stored, while a timeout or a success without an id is.
    bool keeps;
  } cases[] = {{{.success = true, .noteId = "n1"}, false},
               {{.success = true}, true},  // no note id: a failure
               {{.success = false, .error = "limit", .errorCode = "daily_limit"}, false},
               {{.success = false, .error = "timed out", .errorCode = "deadline-exceeded"}, true}};
  for (const auto& c : cases) {
    auto host = std::make_shared<PodcastImportHost>();
    host->base = std::make_shared<ImportHost>();
    std::vector<PendingNote> pending;
    std::optional<CreateNoteInputs> sent;
    std::vector<std::string> filed;
    // The future is already complete, so what remains of the creation needs only a flush of the
    // microtasks. The callbacks hold this pass's locals by reference, which works because the
    // flush comes before the pass ends.
    host->createNote = [&](std::string, CreateNoteInputs in) {
      sent = in;
      return Future<NoteCreationResponse>::value(c.reply);
    };
    host->addPendingNote = [&](PendingNote p) { pending.push_back(std::move(p)); };
    host->fileNote = [&](std::optional<std::string>, std::string id, std::string reason) { filed.push_back(id + "/" + reason); };
    PodcastEpisode episode{.title = "Walk", .description = "Plain", .audioUrl = "http://x/a.wav",
                           .publishDate = parseIso8601("2024-03-05T09:00:00Z"), .duration = seconds(95)};
    std::optional<PodcastNoteOutcome> outcome;
    createPodcastNote(host, episode, std::string("Garden Hour")).then([&](PodcastNoteOutcome o) { outcome = o; }).ignore();
    // The steps chained to the future run here; before this flush the outcome can't be relied on
    // to be set.
    loop.flushMicrotasks();
    ASSERT_TRUE(outcome);
    // The outcome carries a note id exactly when the reply did, so {.success = true} without an id
    // isn't reported as a created note.
    EXPECT_EQ(outcome->noteId.has_value(), c.reply.noteId.has_value());
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->audioUrl, "http://x/a.wav");
    EXPECT_EQ(sent->podcastTitle, "Garden Hour");
    // The date goes out as text in UTC with three digits of milliseconds, although it was parsed
    // from a text without any.
    EXPECT_EQ(sent->publishDate, "2024-03-05T09:00:00.000Z");
    EXPECT_EQ(pending.size(), c.keeps ? 1u : 0u);
    if (c.keeps) {
      // as<> gives a pointer to the stored variant. The episode's 95 seconds are kept there as a
      // plain count, not as a chrono duration.
      EXPECT_EQ(pending[0].input.as<PendingNoteInput::PodcastEpisode>()->durationSeconds, 95);
    }
    // Filing in a folder depends on the note id, not on the success flag: the second case succeeds
    // without an id and files nothing.
    EXPECT_EQ(filed.size(), c.reply.noteId ? 1u : 0u);
  }
}

// After a note the limit's pre-check and the milestones are asked again; a refusal arms the hold
// on recoveries with its code, wait and source.
TEST(PodcastNoteTest, SuccessRefreshesTheLimitAndFailureArmsTheHold) {
  FakeEventLoop loop;
  struct Case {
    NoteCreationResponse reply;
    // Serves as the expected count for both the limit refreshes and the milestone reports, which
    // go together.
    int refreshes;
    std::optional<std::string> armedCode;
  } cases[] = {{{.success = true, .noteId = "n1"}, 1, std::nullopt},
               {{.success = false, .error = "limit", .errorCode = "daily_limit", .waitMinutes = 30}, 0, std::string("daily_limit")},
               {{.success = false, .error = "down"}, 0, std::nullopt}};
  for (const auto& c : cases) {
    auto host = std::make_shared<PodcastImportHost>();
    host->base = std::make_shared<ImportHost>();
    host->createNote = [&](std::string, CreateNoteInputs) { return Future<NoteCreationResponse>::value(c.reply); };
    int refreshes = 0, milestones = 0;
    std::vector<std::string> armed;
    host->refreshNoteLimit = [&] { ++refreshes; };
    host->reportMilestone = [&] { ++milestones; };
    host->armCooldown = [&](const std::optional<std::string>& code, std::optional<std::int64_t> wait, const std::string& source) {
      // "-" and -1 stand in for a missing code and wait. The daily limit case gives
      // "daily_limit/30/podcastEpisode", and the plain failure gives "-/-1/podcastEpisode".
      armed.push_back(code.value_or("-") + "/" + std::to_string(wait.value_or(-1)) + "/" + source);
    };
    // The episode has no description, date or duration and no podcast title is given, so a note
    // must be possible from the title and audio address alone.
    createPodcastNote(host, PodcastEpisode{.title = "Walk", .audioUrl = "http://x/a.wav"}, std::nullopt).ignore();
    loop.flushMicrotasks();
    EXPECT_EQ(refreshes, c.refreshes);
    EXPECT_EQ(milestones, c.refreshes);
    if (c.reply.success) {
      EXPECT_TRUE(armed.empty());
    } else {
      // Every refusal goes to the hold, which itself decides whether its code starts one.
      ASSERT_EQ(armed.size(), 1u);
      EXPECT_EQ(armed[0], c.reply.errorCode.value_or("-") + "/" + std::to_string(c.reply.waitMinutes.value_or(-1)) + "/podcastEpisode");
    }
  }
}

// A pending podcast note is made again from its stored episode, into its own folder, and a failed
// retry stores nothing again.
TEST(PodcastNoteTest, APendingPodcastNoteIsMadeAgainFromItsEpisode) {
  FakeEventLoop loop;
  PendingNote note{};
  note.id = "p1";
  note.folderId = "f1";
  // The values are positional, so their order must follow the fields of
  // PendingNoteInput::PodcastEpisode. Several are texts, and swapping two of them would still
  // compile.
  note.input = PendingNoteInput(PendingNoteInput::PodcastEpisode{"http://x/a.wav", "Walk", std::string("Plain"), std::string("Garden Hour"), 95,
                                                                 std::nullopt, parseIso8601("2024-03-05T09:00:00Z")});
  for (const bool succeeds : {true, false}) {
    auto host = std::make_shared<PodcastImportHost>();
    host->base = std::make_shared<ImportHost>();
    // Differs from the note's own "f1" on purpose: a retry that filed into the folder now on
    // screen would give "shown-folder" in the check below.
    host->currentFolderId = [] { return std::optional<std::string>("shown-folder"); };
    std::optional<std::pair<std::string, CreateNoteInputs>> sent;
    host->createNote = [&](std::string title, CreateNoteInputs in) {
      sent = std::make_pair(title, in);
      return Future<NoteCreationResponse>::value(succeeds ? NoteCreationResponse{.success = true, .noteId = "n1"}
                                                          : NoteCreationResponse{.success = false, .error = "timed out"});
    };
    std::vector<std::string> filed;
    int kept = 0;
    host->fileNote = [&](std::optional<std::string> folder, std::string id, std::string reason) {
      filed.push_back(folder.value_or("-") + "/" + id + "/" + reason);
    };
    host->addPendingNote = [&](PendingNote) { ++kept; };
    std::optional<PendingRetryResult> result;
    retryPendingPodcastNote(host, note).then([&](PendingRetryResult r) { result = r; }).ignore();
    loop.flushMicrotasks();
    ASSERT_TRUE(result);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->first, "Walk");
    EXPECT_EQ(sent->second.audioUrl, "http://x/a.wav");
    EXPECT_EQ(sent->second.podcastTitle, "Garden Hour");
    EXPECT_EQ(sent->second.description, "Plain");
    EXPECT_EQ(sent->second.publishDate, "2024-03-05T09:00:00.000Z");
    EXPECT_EQ(result->success, succeeds);
    // Holds for the failed pass too. The note being retried is already the stored one, so storing
    // it again would leave the same episode pending twice.
    EXPECT_EQ(kept, 0);
    if (succeeds) {
      // Folder, note id and reason: the reason is "pending_retry", which sets a retry apart from a
      // first creation.
      EXPECT_EQ(filed, (std::vector<std::string>{"f1/n1/pending_retry"}));
    } else {
      // The back end's own error text reaches the caller unchanged, and without a note id nothing
      // is filed.
      EXPECT_EQ(result->errorMessage, "timed out");
      EXPECT_TRUE(filed.empty());
    }
  }
}

}  // namespace
}  // namespace tess::app

#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

// The sheet on a tester: the back end's answers are held until the test gives them.
class PodcastSheetTest : public ::testing::Test {
 protected:
  // Builds the page before the host's callbacks are put to use: pumpWidget runs the route's
  // builder, which sets screen, and showSheet and pop both dereference it. A test that needs other
  // answers replaces host callbacks before it opens the sheet.
  void SetUp() override {
    auto navigator = ui::Navigator({.initialRoute = [this] {
      return std::make_shared<ui::PageRoute>([this](ui::BuildContext& c) {
        screen = &c;
        return ui::Text("screen");
      });
    }});
    tester.pumpWidget(ui::Theme(AppTheme::lightTheme().themeData(), ThemeProvider(AppTheme::lightTheme(), navigator)));
    host->base = std::make_shared<ImportHost>();
    host->base->showSheet = [this](std::function<ui::WidgetPtr(ui::BuildContext&)> builder, bool) {
      // The sheet's bool result is discarded and an empty std::any returned, so a test can't read
      // the sheet's result through this callback.
      return ui::showModalBottomSheet<bool>(*screen, std::move(builder), {}).then([](const std::optional<bool>&) { return std::any(); });
    };
    host->base->pop = [this](std::any r) { ui::Navigator::of(*screen).pop(std::move(r)); };
    host->base->l10n = [] { return std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(LocaleTag("en"))); };
    // Answers at once and whatever the text. The id "a" is what the tests tap as "podcast-a".
    host->search = [](std::optional<std::string>) {
      PodcastSearchResponse r{.success = true, .results = std::vector<PodcastSearchResult>{{.id = "a", .title = "Garden Hour", .feedUrl = "feed-a"}}};
      return Future<PodcastSearchResponse>::value(r);
    };
    // A plain load is answered at once, while a search gets a fresh Completer that the test
    // completes when it chooses. Each new search replaces pendingQuery, so a test that needs an
    // earlier one must keep its own copy.
    host->fetchFeed = [this](std::string, std::int64_t, std::optional<std::string> query) {
      feedCalls.push_back(query.value_or("-"));
      if (!query) return Future<PodcastFeedResponse>::value(feedOf({"Ep one", "Ep two"}));
      pendingQuery = std::make_shared<Completer<PodcastFeedResponse>>();
      return pendingQuery->future();
    };
  }
  static PodcastFeedResponse feedOf(const std::vector<std::string>& titles) {
    nlohmann::ordered_json episodes = nlohmann::ordered_json::array();
    for (const auto& t : titles) episodes.push_back({{"title", t}, {"publishDate", "2024-03-05T09:00:00Z"}});
    // The total equals the number of titles and "hasMore" is left out, so these feeds are a single
    // full page.
    return PodcastFeedResponse{.success = true, .feed = nlohmann::ordered_json{{"title", "Garden Hour"}, {"episodes", episodes},
                                                                               {"totalEpisodes", titles.size()}}};
  }

  ui::WidgetTester tester;
  // Null until the page has been built. It points at the page's context and isn't owned here.
  ui::BuildContext* screen = nullptr;
  std::shared_ptr<PodcastImportHost> host = std::make_shared<PodcastImportHost>();
  // One entry for each request in order: the search text, or "-" for a plain load.
  std::vector<std::string> feedCalls;
  // Empty until the first search is asked, which is why the tests assert it to prove that a
  // request went out.
  std::shared_ptr<Completer<PodcastFeedResponse>> pendingQuery;
};

// An episode search whose answer comes after the search was cleared does not replace the list.
TEST_F(PodcastSheetTest, ALateEpisodeSearchAnswerIsDropped) {
  showPodcastSearchBottomSheet(host, nullptr);
  tester.pumpAndSettle();
  tester.tap(ui::find::byKey(ui::ValueKey("podcast-a")));
  tester.pumpAndSettle();
  EXPECT_TRUE(tester.any(ui::find::text("Ep one")));

  tester.enterText(ui::find::byKey(ui::ValueKey("podcast-episode-search-field")), "two");
  // The search waits for a pause in typing; 600 ms is long enough for it to go out.
  tester.pump(std::chrono::milliseconds(600));
  ASSERT_TRUE(pendingQuery);
  tester.enterText(ui::find::byKey(ui::ValueKey("podcast-episode-search-field")), "");
  // Lets the cleared field take effect before the old answer arrives. Completing the search first
  // would test a normal answer, not a late one.
  tester.pump(std::chrono::milliseconds(600));
  pendingQuery->complete(feedOf({"Stale match"}));
  tester.pumpAndSettle();
  EXPECT_FALSE(tester.any(ui::find::text("Stale match")));
  EXPECT_TRUE(tester.any(ui::find::text("Ep one")));
  // Clearing the field made no request of its own: the episodes came back from what was already
  // loaded.
  EXPECT_EQ(feedCalls, (std::vector<std::string>{"-", "two"}));
}

// Declared ahead because a test above the definition uses it. Both must stay in the unnamed
// namespace with the same signature.
PodcastFeedResponse pageOf(const std::string& prefix, int first, int count, int total);

// Typing filters the loaded episodes at once; a failed search of the whole feed leaves the list and
// shows its error above it until the text changes; one letter abandons the search.
TEST_F(PodcastSheetTest, TypingFiltersAtOnceAndAFailedSearchShowsItsBannerOverTheList) {
  showPodcastSearchBottomSheet(host, nullptr);
  tester.pumpAndSettle();
  tester.tap(ui::find::byKey(ui::ValueKey("podcast-a")));
  tester.pumpAndSettle();
  const auto field = ui::find::byKey(ui::ValueKey("podcast-episode-search-field"));

  // "n" occurs in "Ep one" but not in "Ep two", so one letter is enough to see the local filter
  // work.
  tester.enterText(field, "n");
  // No time is advanced here, so the change in the list must come from the local filter and not
  // from the delayed search.
  tester.pump();
  EXPECT_TRUE(tester.any(ui::find::text("Ep one")));
  EXPECT_FALSE(tester.any(ui::find::text("Ep two")));
  tester.pump(std::chrono::milliseconds(600));
  EXPECT_EQ(feedCalls, (std::vector<std::string>{"-"}));  // one letter asks nothing

  tester.enterText(field, "tw");
  tester.pump();
  EXPECT_TRUE(tester.any(ui::find::text("Ep two")));
  EXPECT_FALSE(tester.any(ui::find::text("Ep one")));
  tester.pump(std::chrono::milliseconds(600));
  ASSERT_TRUE(pendingQuery);
  // The sign of a running search shows while the answer is held, and must go away on failure too,
  // as checked below.
  EXPECT_TRUE(tester.any(ui::find::byKey(ui::ValueKey("podcast-episodes-searching"))));
  pendingQuery->complete(PodcastFeedResponse{.success = false, .error = std::string("backend down")});
  tester.pumpAndSettle();
  EXPECT_TRUE(tester.any(ui::find::byKey(ui::ValueKey("podcast-episode-search-error"))));
  // The banner shows the general text, not the back end's "backend down".
  EXPECT_TRUE(tester.any(ui::find::text("An error occurred")));
  EXPECT_TRUE(tester.any(ui::find::text("Ep two")));
  EXPECT_FALSE(tester.any(ui::find::byKey(ui::ValueKey("podcast-episodes-searching"))));

  // Back to one letter: no banner, the loaded episodes filtered again, a late answer ignored.
  tester.enterText(field, "tw2");
  tester.pump(std::chrono::milliseconds(600));
  // Keeps hold of the search for "tw2" so it can be answered after it has been abandoned, whatever
  // pendingQuery holds by then.
  auto running = pendingQuery;
  // Both loaded titles contain "o", so seeing both proves that the loaded episodes are filtered,
  // not a leftover of the earlier "tw" list.
  tester.enterText(field, "o");
  tester.pumpAndSettle();
  running->complete(feedOf({"Stale match"}));
  tester.pumpAndSettle();
  EXPECT_FALSE(tester.any(ui::find::byKey(ui::ValueKey("podcast-episode-search-error"))));
  EXPECT_TRUE(tester.any(ui::find::text("Ep one")));
  EXPECT_TRUE(tester.any(ui::find::text("Ep two")));
  EXPECT_FALSE(tester.any(ui::find::text("Stale match")));
}

// A first page that fails shows the catalogue's error with Retry (the cause goes to analytics);
// a loaded feed reports the feed's whole number of episodes.
TEST_F(PodcastSheetTest, AFailedFirstPageShowsTheGeneralErrorAndTheLoadCountsTheWholeFeed) {
  std::vector<LoggingEvent> events;
  host->base->logEvent = [&](const LoggingEvent& e) { events.push_back(e); };
  // Captured by reference, so setting it to false later makes the same callback succeed when Retry
  // is tapped.
  bool fail = true;
  host->fetchFeed = [&](std::string, std::int64_t offset, std::optional<std::string>) {
    if (fail) return Future<PodcastFeedResponse>::value(PodcastFeedResponse{.success = false, .error = std::string("feed exploded")});
    return Future<PodcastFeedResponse>::value(pageOf("Ep", static_cast<int>(offset), 50, 120));
  };
  showPodcastSearchBottomSheet(host, nullptr);
  tester.pumpAndSettle();
  tester.tap(ui::find::byKey(ui::ValueKey("podcast-a")));
  tester.pumpAndSettle();
  EXPECT_TRUE(tester.any(ui::find::text("An error occurred")));
  EXPECT_FALSE(tester.any(ui::find::text("feed exploded")));
  // Returns the first event with that name, or null. The pointer leads into the vector and is good
  // only until another event is added, so each check looks the event up anew.
  auto named = [&](const std::string& name) -> const LoggingEvent* {
    for (const auto& e : events)
      if (e.name() == name) return &e;
    return nullptr;
  };
  ASSERT_TRUE(named("podcast_episodes_load_failure"));
  EXPECT_EQ(named("podcast_episodes_load_failure")->parametersOrEmpty().value("error_message", ""), "feed exploded");

  fail = false;
  tester.tap(ui::find::text("Retry"));
  tester.pumpAndSettle();
  EXPECT_TRUE(tester.any(ui::find::text("Ep 0")));
  ASSERT_TRUE(named("podcast_episodes_load_success"));
  // The count comes from the feed's total of 120, not from the 50 episodes of the page that was
  // loaded.
  EXPECT_EQ(named("podcast_episodes_load_success")->parametersOrEmpty().value("episodes_count", 0), 120);
}

// A page of `count` episodes named "<prefix> <n>" from `first`, of `total` in all.
PodcastFeedResponse pageOf(const std::string& prefix, int first, int count, int total) {
  nlohmann::ordered_json episodes = nlohmann::ordered_json::array();
  for (int i = first; i < first + count; ++i)
    episodes.push_back({{"title", prefix + " " + std::to_string(i)}, {"publishDate", "2024-03-05T09:00:00Z"}});
  // "hasMore" is derived from the page's end: 50 + 50 < 120 means more follow, while 100 + 20 =
  // 120 marks the last page.
  return PodcastFeedResponse{.success = true,
                             .feed = nlohmann::ordered_json{{"title", "Garden Hour"}, {"episodes", episodes}, {"totalEpisodes", total},
                                                            {"hasMore", first + count < total}}};
}

// A feed of 120 episodes comes in pages of 50 as the list nears its end, and so do the 70 matches
// of a search, each page asked once.
TEST_F(PodcastSheetTest, EpisodesAndSearchMatchesLoadPageByPageNearTheEnd) {
  std::vector<std::string> asked;
  host->fetchFeed = [&](std::string, std::int64_t offset, std::optional<std::string> query) {
    // Text and offset together, such as "match@50", so a page asked twice would show up as a
    // repeated entry.
    asked.push_back(query.value_or("-") + "@" + std::to_string(offset));
    const int first = static_cast<int>(offset);
    // The last page is cut to what remains: at offset 50 there are 70 - 50 = 20 matches left,
    // "Match 50" to "Match 69".
    if (query) return Future<PodcastFeedResponse>::value(pageOf("Match", first, std::min(50, 70 - first), 70));
    return Future<PodcastFeedResponse>::value(pageOf("Ep", first, std::min(50, 120 - first), 120));
  };
  showPodcastSearchBottomSheet(host, nullptr);
  tester.pumpAndSettle();
  tester.tap(ui::find::byKey(ui::ValueKey("podcast-a")));
  tester.pumpAndSettle();
  const auto list = ui::find::byKey(ui::ValueKey("podcast-episodes-list"));
  EXPECT_TRUE(tester.any(ui::find::text("Ep 49")));
  EXPECT_TRUE(tester.any(ui::find::text("50 of 120 episodes")));
  // Far from the end nothing is asked; 200 points from it the next page is.
  tester.scrollTo(list, 700, 1000, 600);
  tester.pumpAndSettle();
  EXPECT_EQ(asked, (std::vector<std::string>{"-@0"}));
  // At 800 of 1000 exactly 200 remain, which is already near enough to ask; at 700 there were 300
  // left and nothing was asked.
  tester.scrollTo(list, 800, 1000, 600);
  tester.pumpAndSettle();
  EXPECT_TRUE(tester.any(ui::find::text("Ep 99")));
  EXPECT_TRUE(tester.any(ui::find::text("100 of 120 episodes")));
  tester.scrollTo(list, 1900, 2000, 600);
  tester.pumpAndSettle();
  EXPECT_TRUE(tester.any(ui::find::text("Ep 119")));
  EXPECT_FALSE(tester.any(ui::find::byKey(ui::ValueKey("podcast-episodes-count"))));  // no more: no footer
  // Only 100 remain here as well, but the last page said no more follow, so nearness to the end
  // alone must not cause a request.
  tester.scrollTo(list, 2900, 3000, 600);
  tester.pumpAndSettle();
  EXPECT_EQ(asked, (std::vector<std::string>{"-@0", "-@50", "-@100"}));

  // None of the loaded "Ep" titles contains "match", so whatever is listed after this comes from
  // the search.
  tester.enterText(ui::find::byKey(ui::ValueKey("podcast-episode-search-field")), "match");
  tester.pump(std::chrono::milliseconds(600));
  tester.pumpAndSettle();
  EXPECT_TRUE(tester.any(ui::find::text("50 of 70 episodes")));
  // Search pages count their own offset: the next request is "match@50", although the feed itself
  // was loaded up to 120.
  tester.scrollTo(list, 800, 1000, 600);
  tester.pumpAndSettle();
  EXPECT_TRUE(tester.any(ui::find::text("Match 69")));
  EXPECT_EQ(asked, (std::vector<std::string>{"-@0", "-@50", "-@100", "match@0", "match@50"}));

  // Cleared, the search gives the loaded episodes back, all 120 of them, without asking again.
  tester.enterText(ui::find::byKey(ui::ValueKey("podcast-episode-search-field")), "");
  tester.pump(std::chrono::milliseconds(600));
  tester.pumpAndSettle();
  EXPECT_TRUE(tester.any(ui::find::text("Ep 119")));
  // Still the five requests made before: three for the feed and two for the search.
  EXPECT_EQ(asked.size(), 5u);
}

}  // namespace
}  // namespace tess::app
