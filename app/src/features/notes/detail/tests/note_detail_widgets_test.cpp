// The parts around the summary: which summary actions stand, the feedback rules and row, the
// header's title and chips, the podcast chip texts and the tool-ready toast's destination test
// and listener.
#include "tess/app/features/notes/detail/note_detail_widgets.hpp"

#include <gtest/gtest.h>

#include "note_detail_fixture.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/app/features/notes/detail/note_detail_logic.hpp"
#include "tess/app/features/notes/detail/note_detail_views.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/features/feature_intro/feature_intro_controller.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/imports/youtube/youtube_validator.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/app/features/notes/outputs/note_tool_ready.hpp"
#include "tess/app/features/templates/summary_templates_store.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/widgets/animated_overlay_toast.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/app/ui_kit/buttons/icon_button_container.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;
using namespace detail_testing;
using namespace std::chrono_literals;
using Row_ = SummaryActionRow;

// The function-local static keeps the looked-up strings alive for the rest of the process, so the
// returned reference stays valid and expected texts can be read inside the assertions.
const AppLocalizations& english() {
  static const auto l = lookupAppLocalizations(LocaleTag("en"));
  return *l;
}

// Ownership is not written into the notes here. `other` is an unchanged copy of `owned`, and the
// case differs only in the user id passed in: "u1" matches the note's owner, "u2" does not and
// loses both rows that change the summary.
TEST(SummaryActionRowsTest, RowsFollowOwnershipLanguageAndSampleNotes) {
  Note owned = completedRecording(words(60));
  // The transcript gets sixty words so that the note clears the fifty-word limit that `brief`
  // falls under. Without it the length and template rows would be missing for a reason that has
  // nothing to do with the case.
  owned.outputs.set(NoteOutputType::transcript, output(NoteOutputState::completed, transcriptOf({words(60).c_str()})));
  Note other = owned;
  Note sample = owned;
  sample.isSampleNote = true;
  Note hebrew = owned;
  hebrew.lang = "he";
  Note brief = completedRecording(words(30));  // a transcript under 50 words: no length or template change
  Note processing = owned;
  processing.outputs.set(NoteOutputType::summary, output(NoteOutputState::processing));
  Note document = owned;
  document.input = NoteInput::Document{"a.pdf"};
  // `note` points at the locals above, so those notes must outlive the table and keep their
  // contents until the loop has run. The length checks change `owned` only after that.
  struct Case {
    const char* name;
    const Note* note;
    SummaryActionInputs in;
    std::vector<Row_> rows;
  };
  // The expected rows are compared as whole vectors, so their order counts too: translate stands
  // after share and before feedback. A summary that is still processing gives an empty list, not a
  // shorter one.
  const Case cases[] = {
      {"owner", &owned, {"u1", "en", true},
       {Row_::changeLength, Row_::applyTemplate, Row_::readFullText, Row_::share, Row_::feedback}},
      {"another user's note", &other, {"u2", "en", true}, {Row_::readFullText, Row_::share, Row_::feedback}},
      {"sample note", &sample, {"u1", "en", true}, {Row_::changeLength, Row_::readFullText, Row_::share}},
      {"templates off", &owned, {"u1", "en", false}, {Row_::changeLength, Row_::readFullText, Row_::share, Row_::feedback}},
      {"note in another language", &hebrew, {"u1", "en", true},
       {Row_::changeLength, Row_::applyTemplate, Row_::readFullText, Row_::share, Row_::translate, Row_::feedback}},
      {"same language as the app", &hebrew, {"u1", "he", true},
       {Row_::changeLength, Row_::applyTemplate, Row_::readFullText, Row_::share, Row_::feedback}},
      {"old code of the app's language", &hebrew, {"u1", "iw", true},
       {Row_::changeLength, Row_::applyTemplate, Row_::readFullText, Row_::share, Row_::feedback}},
      {"short content", &brief, {"u1", "en", true}, {Row_::readFullText, Row_::share, Row_::feedback}},
      {"summary still processing", &processing, {"u1", "en", true}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summaryActionRows(*c.note, c.in), c.rows);
  }
  // An unset length reads as "medium", a known one such as "long" is returned as stored, and an
  // unknown one such as "huge" falls back to "medium" instead of reaching the caller.
  EXPECT_EQ(currentSummaryLength(owned), "medium");
  owned.summaryLength = "long";
  EXPECT_EQ(currentSummaryLength(owned), "long");
  owned.summaryLength = "huge";
  EXPECT_EQ(currentSummaryLength(owned), "medium");
}

TEST(FeedbackRulesTest, LengthSuggestionAndSubmit) {
  using R = FeedbackReason;
  using L = LengthSuggestion;
  // `longer` and `shorter` say whether the summary can still move that way. A suggestion needs
  // both a fitting reason and room to move.
  struct Case {
    std::optional<R> reason;
    bool longer, shorter;
    L expected;
  };
  // Too short and missing key points both ask for a longer summary, too long for a shorter one.
  // With the flags {true, false}, tooLong yields none, because the only free direction is the
  // wrong one. An inaccurate summary gets no suggestion even with both directions free.
  const Case cases[] = {
      {R::tooShort, true, true, L::longer},      {R::missingKeyPoints, true, false, L::longer},
      {R::tooLong, true, true, L::shorter},      {R::tooLong, true, false, L::none},
      {R::tooShort, false, true, L::none},       {R::inaccurate, true, true, L::none},
      {std::nullopt, true, true, L::none},
  };
  for (const auto& c : cases) EXPECT_EQ(lengthSuggestionFor(c.reason, c.longer, c.shorter), c.expected);
  // Submitting needs a reason or a comment with something in it. Spaces and line breaks alone
  // count as empty, while " vague " passes despite its padding. A reason is enough without text,
  // even `other`.
  EXPECT_FALSE(canSubmitFeedback(std::nullopt, "   \n "));
  EXPECT_TRUE(canSubmitFeedback(std::nullopt, " vague "));
  EXPECT_TRUE(canSubmitFeedback(R::other, ""));
  EXPECT_EQ(feedbackReasonKey(R::missingKeyPoints), "missing_key_points");
}

// The feedback sheet's panel rises above the keyboard while the comment is typed and stays below
// the status bar; without a keyboard it keeps its own bottom margin over the safe area (which
// the keyboard covers).
TEST(FeedbackSheetTest, PanelRisesAboveTheKeyboard) {
  // The expected bottom padding is 24 without a keyboard and 24 + 336 = 360 with one. The bottom
  // safe area of 34 enters neither sum, so adding it to the padding would fail both runs.
  for (const auto& [keyboard, bottom] : {std::pair{0.0, 24.0}, std::pair{336.0, 24.0 + 336.0}}) {
    SCOPED_TRACE(keyboard);
    WidgetTester t(DeviceMetrics{.padding = EdgeInsets{.top = 47, .bottom = 34}, .keyboardInset = keyboard});
    ProviderContainer c;
    t.pumpWidget(ProviderScope::withContainer(c, FeedbackBottomSheet(true, true, [](std::optional<FeedbackResult>) {}, false)));
    const auto& panel = t.widget<Container>(find::byKey(ValueKey("sheet_panel")));
    EXPECT_DOUBLE_EQ(panel.args.padding.bottom, bottom);
    // The tester's screen is 844 high, which leaves 844 - 47 = 797 for the panel. The limit is the
    // same in both runs: the keyboard raises the content through the padding and does not lower
    // the maximum height.
    EXPECT_EQ(panel.args.maxHeight, std::optional<double>(844.0 - 47.0));  // below the status bar; the rest scrolls
  }
}

// Choosing "incorrect spelling" offers the custom vocabulary introduction; its button closes the
// feedback sheet without a result and opens the custom vocabulary page.
TEST(FeedbackSheetTest, SpellingOffersTheCustomVocabularyIntro) {
  // A navigation that does nothing but remember the names of pushed routes. Route parameters are
  // dropped, there is no root context or current path, and dialogs complete at once without an
  // answer.
  struct Pushes : RootNavigation {
    BuildContext* rootContext() override { return nullptr; }
    std::optional<std::string> currentPath() override { return std::nullopt; }
    Future<std::optional<bool>> showGenericDialog(GenericDialogRequest) override {
      return Future<std::optional<bool>>::value(std::nullopt);
    }
    void pushNamed(const std::string& name, std::map<std::string, std::string>, std::map<std::string, std::string>) override {
      routes.push_back(name);
    }
    void popToRoot() override {}
    void goHome() override {}
    Future<void> endOfFrame() override { return Future<void>::value(); }
    std::vector<std::string> routes;
  };
  // The run with the introduction off is the control: picking the same reason must then neither
  // open the introduction, nor close the sheet, nor navigate.
  for (bool introOn : {false, true}) {
    WidgetTester t;
    auto navigation = std::make_shared<Pushes>();
    auto host = std::make_shared<FeatureIntroHost>();
    int introSheets = 0;
    // The host's own flag is on in both runs, so `introOn`, passed to the sheet, is the one thing
    // that decides the outcome.
    host->flagOn = [](FeatureIntroFlag) { return true; };
    // The introduction is never built. The host counts the request and answers at once as if its
    // button had been tapped, which lets the code after the introduction run without a second
    // sheet on screen.
    host->showSheet = [&](std::function<WidgetPtr(BuildContext&)>) {
      ++introSheets;
      return Future<std::any>::value(std::any(FeatureIntroResult::ctaTapped));
    };
    // The preferences are in memory and new for each run, so nothing the first run stores can
    // change what the second one offers.
    ProviderContainer c({sharedPrefsServiceProvider.overrideWithValue(
                             std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current())),
                         featureIntroHostProvider.overrideWithValue(host),
                         rootNavigationProvider.overrideWithValue(std::static_pointer_cast<RootNavigation>(navigation))});
    // Each entry is one call of the close callback. A vector holding one nullopt means closed
    // without a result, while an empty vector means not closed at all; a single optional could not
    // tell these apart.
    std::vector<std::optional<FeedbackResult>> closed;
    t.pumpWidget(ProviderScope::withContainer(
        c, FeedbackBottomSheet(true, true, [&](std::optional<FeedbackResult> r) { closed.push_back(r); }, introOn)));
    t.tap(find::text(english().noteDetail_feedbackReasonIncorrectSpelling()));
    t.pumpAndSettle();
    EXPECT_EQ(introSheets, introOn ? 1 : 0);
    EXPECT_EQ(closed, introOn ? std::vector<std::optional<FeedbackResult>>{std::nullopt}
                              : std::vector<std::optional<FeedbackResult>>{});
    EXPECT_EQ(navigation->routes, introOn ? std::vector<std::string>{"custom-vocabulary"} : std::vector<std::string>{});
  }
}

TEST(NoteHeaderTest, TitleEditingAndChips) {
  Note sound = completedRecording(words(40));
  sound.title = "Weekly sync";
  // This recording has a completed transcript of just "hi", which makes the header treat it as too
  // short: the title becomes the error page's title, editing is off and the date pill appears.
  Note tooShort = completedRecording();
  tooShort.outputs.set(NoteOutputType::transcript, output(NoteOutputState::completed, transcriptOf({"hi"})));
  Note inFolder = sound;
  inFolder.folderId = "f1";
  Note podcast = sound;
  podcast.input = NoteInput::PodcastEpisode{"https://x/e.mp3", "Episode"};
  // The inputs are filled by position: user id, edit rights on a shared note, whether this is the
  // first note, and the loaded folder name. So {"u1", false, true} is the owner's first note and
  // {"u2", true} another user with rights.
  struct Case {
    const char* name;
    const Note* note;
    NoteHeaderInputs in;
    std::string title;
    bool editable, datePill;
    NoteHeaderChip chip;
  };
  // A note that has a folder id but no folder name yet shows no chip, rather than offering to add
  // it to a folder it is already in. A user who is not the owner gets no chip either, even with
  // edit rights, since those open up only the title.
  const Case cases[] = {
      {"own sound note", &sound, {"u1"}, "Weekly sync", true, false, NoteHeaderChip::addToFolder},
      {"too short", &tooShort, {"u1"}, NoteErrorTexts::getErrorPageTitle(tooShort, english()), false, true,
       NoteHeaderChip::addToFolder},
      {"first note too short", &tooShort, {"u1", false, true}, "Your First Note", false, true, NoteHeaderChip::addToFolder},
      {"shared without rights", &sound, {"u2"}, "Weekly sync", false, false, NoteHeaderChip::none},
      {"shared with rights", &sound, {"u2", true}, "Weekly sync", true, false, NoteHeaderChip::none},
      {"folder loaded", &inFolder, {"u1", false, false, "Work"}, "Weekly sync", true, false, NoteHeaderChip::folder},
      {"folder not loaded", &inFolder, {"u1"}, "Weekly sync", true, false, NoteHeaderChip::none},
      {"podcast", &podcast, {"u1"}, "Weekly sync", true, true, NoteHeaderChip::addToFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NoteHeaderModel m = noteHeaderModel(*c.note, c.in, english());
    EXPECT_EQ(m.title, c.title);
    EXPECT_EQ(m.editable, c.editable);
    EXPECT_EQ(m.showDatePill, c.datePill);
    EXPECT_EQ(m.chip, c.chip);
  }
}

// The date pill of a podcast note is written in the device's short date pattern.
TEST(NoteHeaderTest, DatePillFollowsTheDevicesShortDatePattern) {
  class PatternLocale : public LocaleNotifier {
   public:
    explicit PatternLocale(std::string p) : pattern_(std::move(p)) {}
    // The pattern is set on the notifier itself and is not part of the returned state. `build`
    // assigns it before returning, so it is in place by the time a widget has the state.
    LocaleNotifierState build() override {
      datePattern = pattern_;
      return {LocaleTag("en"), LocaleTag("en")};
    }
    std::string pattern_;
  };
  Note podcast = completedRecording();
  podcast.input = NoteInput::PodcastEpisode{"https://x/e.mp3", "Episode"};
  // Noon UTC falls on the 19th for every offset from -12:00 to just under +12:00, so the expected
  // text does not hang on the machine's zone. Day 19 cannot be a month, which makes a swap of day
  // and month visible.
  podcast.createdAt = parseIso8601("2026-12-19T12:00:00Z");
  // The first pair spells out its type, which fixes the element type of the list and lets the
  // second pair stay a bare brace. The two patterns differ in order, separator and year length, so
  // a hard-coded format would fail at least one of them.
  for (const auto& [pattern, shown] : {std::pair<std::string, std::string>{"MM/dd/yy", "12/19/26"}, {"dd.MM.yyyy", "19.12.2026"}}) {
    WidgetTester t;
    ProviderContainer c({localeNotifierProvider.overrideWith([p = pattern] { return std::make_shared<PatternLocale>(p); })});
    t.pumpWidget(ProviderScope::withContainer(c, NoteTypeInfo({.note = std::make_shared<const Note>(podcast), .inputs = {"u1"}})));
    EXPECT_TRUE(t.any(find::text(shown))) << pattern;
  }
}

TEST(NoteHeaderTest, PodcastChipTexts) {
  // Times are in microseconds: 86,400 seconds times 1,000,000 make one day.
  constexpr std::int64_t day = 86'400'000'000;
  const std::int64_t published = 1'741'010'700'000'000;  // 2025-03-03 14:05 UTC
  // Elapsed time decides, not the calendar. Half a day after 14:05 UTC it is 02:05 on the 4th, yet
  // the text is still "Today" because no full day has passed.
  EXPECT_EQ(podcastPublishedText(published, published + day / 2, english()), "Today");
  EXPECT_EQ(podcastPublishedText(published, published + day, english()), "Yesterday");
  // Twenty-nine full days are still counted, and from the thirtieth the date itself is shown. The
  // two checks sit on either side of that border.
  EXPECT_EQ(podcastPublishedText(published, published + 29 * day, english()), "29 days ago");
  EXPECT_EQ(podcastPublishedText(published, published + 30 * day, english()), "Mar 3, 2025");
  // The date is the device's: already the 4th twelve hours east of UTC.
  setLocalTimeZone(fixedOffsetTimeZone(12 * 3600));
  EXPECT_EQ(podcastPublishedText(published, published + 30 * day, english()), "Mar 4, 2025");
  // The zone is shared by the whole process, so the override has to be removed before other tests
  // format dates. The expectation above does not stop the test when it fails, so this line is
  // reached either way.
  setLocalTimeZone(nullptr);
  // 3,540 seconds stay below the hour and show minutes alone. At 3,600 the hour appears and the
  // zero minutes are still written, giving "1h 0m" and not "1h".
  EXPECT_EQ(podcastDurationText(59 * 60, english()), "59m");
  EXPECT_EQ(podcastDurationText(60 * 60, english()), "1h 0m");
}

TEST(ToolReadyToastTest, DestinationMatchesTheKindsRouteAndTheWholeNoteId) {
  const NoteToolReadyEvent quiz{"A", NoteToolKind::quiz};
  // `where` pairs the name of the current route with the paths to look for the note id in. Both
  // must fit: the name has to be that of the tool's page and the id has to belong to the event's
  // note.
  struct Case {
    const char* name;
    ToolReadyLocation where;
    bool onDestination;
  };
  // "A's note page" carries the right id but the wrong route name. "AB" fails because the id must
  // fill its whole path segment, not just begin it. In the last case the first path is empty, so
  // the id comes from the second one, where the query "?x=1" is not taken as part of it.
  const Case cases[] = {
      {"A's quiz page", {"quiz", {"/home/note/A/quiz"}}, true},
      {"B's quiz page", {"quiz", {"/home/note/B/quiz"}}, false},
      {"A's note page", {"note-detail", {"/home/note/A"}}, false},
      {"a longer id with the same start", {"quiz", {"/home/note/AB/quiz"}}, false},
      {"matched through the full path", {"quiz", {"", "/home/note/A?x=1"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isOnToolDestination(quiz, c.where), c.onDestination);
  }
  // Read-aloud has its destination on the note page itself, so the same location that was a miss
  // for the quiz is a hit here.
  EXPECT_TRUE(isOnToolDestination({"A", NoteToolKind::readAloud}, {"note-detail", {"/home/note/A"}}));
  EXPECT_EQ(toolRouteName(NoteToolKind::summaryPodcast), "summary-podcast");
}

TEST(FirstNoteErrorTest, TranscriptTextOrTheErrorsMessage) {
  Note words = inState(NoteState::error);
  // Each part is trimmed before the parts are joined with one space: "  hello " and " there  "
  // become "hello there". The local `words` hides the fixture's `words()` function inside this
  // test.
  words.outputs.set(NoteOutputType::transcript, output(NoteOutputState::completed, transcriptOf({"  hello ", " there  "})));
  EXPECT_EQ(firstNoteTranscriptText(words, english()), "hello there");
  // This note is given no transcript, so the text has to come from the error type. The same note
  // serves all three checks, with nothing but the type changed between them.
  Note silent = inState(NoteState::error);
  silent.isProcessingError = true;
  silent.processingErrorType = ProcessingErrorType::noSpeechDetected;
  EXPECT_EQ(firstNoteTranscriptText(silent, english()), english().firstNoteError_transcript_noSpeech());
  silent.processingErrorType = ProcessingErrorType::audioTooShort;
  EXPECT_EQ(firstNoteTranscriptText(silent, english()), english().firstNoteError_transcript_tooShort());
  // A failed transcription is told to the user as too little content; it has no message of its own
  // here.
  silent.processingErrorType = ProcessingErrorType::transcriptionFailed;
  EXPECT_EQ(firstNoteTranscriptText(silent, english()), english().firstNoteError_transcript_notEnoughContent());
}

// A transcript still being made has no payload yet: it shows the processing view, not the
// placeholder of a missing transcript.
TEST(StoredTranscriptViewTest, ATranscriptBeingMadeShowsTheProcessingView) {
  // This is the placeholder a missing transcript shows. Taking it from the same function as the
  // app keeps the test independent of its wording.
  const std::string missing = noOutputText(NoteOutputType::transcript, english());
  struct Case {
    const char* name;
    std::optional<BaseOutputData> out;
    bool processing;
  };
  // What counts is the output's state, since none of these cases carries data. Processing and
  // initial mean work is under way; an error or an absent output means nothing is coming, so the
  // placeholder stands.
  const std::vector<Case> cases{
      {"processing without data", output(NoteOutputState::processing), true},
      {"initial without data", output(NoteOutputState::initial), true},
      {"failed without data", output(NoteOutputState::error, std::nullopt, "boom"), false},
      {"no transcript at all", std::nullopt, false},
  };
  for (const Case& c : cases) {
    Note note = inState(NoteState::processing);
    if (c.out) note.outputs.set(NoteOutputType::transcript, *c.out);
    WidgetTester t;
    t.pumpWidget(StoredTranscriptView(note));
    // Both views are checked in every case, because they must exclude each other: showing the two
    // together, or neither, fails one of these lines.
    EXPECT_EQ(t.any(find::byKey(ValueKey("output_processing_animation"))), c.processing) << c.name;
    EXPECT_EQ(t.any(find::text(missing)), !c.processing) << c.name;
    // An empty box replaces the view so that it, and any animation it runs, leaves the tree while
    // the tester is still alive.
    t.pumpWidget(SizedBox::shrink());
  }
}

TEST(MeetingAttendeesTest, WhoCanBeSharedWith) {
  Note meeting = completedRecording();
  NoteInput::MeetingRecording m{"https://x/a.m4a", "Sync", "https://meet.example/x"};
  MeetingNoteAttendee me{"Me@Example.com"};
  MeetingNoteAttendee self{"boss@example.com", "The Boss"};
  // Here the meeting's own flag marks the user, although the address is a different one. Either
  // sign is enough to make an attendee the user, and the user is never offered as someone to share
  // with.
  self.self = true;
  // A name of blanks counts as no name. The trimmed address takes its place as the shown name, and
  // `email` is then left unset so that the address does not appear twice.
  MeetingNoteAttendee blankName{" ann@example.com ", "  "};
  MeetingNoteAttendee shared{"bo@example.com", "Bo"};
  // One entry is enough to count as already shared; its fields are left at their defaults.
  shared.shares = std::vector<NoteShareEntry>{NoteShareEntry{}};
  MeetingNoteAttendee noAddress{"  ", "Cy"};
  m.attendees = std::vector<MeetingNoteAttendee>{me, self, blankName, shared, noAddress};
  meeting.input = m;
  struct Expect {
    std::string name;
    std::optional<std::string> email;
    bool user, shared, share;
  };
  auto check = [&](bool shareOn, std::vector<Expect> expected) -> std::vector<AttendeeView> {
    const auto views = attendeeViews(meeting, "me@example.com", shareOn);
    EXPECT_EQ(views.size(), expected.size());
    // The size is checked again because the expectation above only records a failure, and the loop
    // would then index past the shorter list. GoogleTest's ASSERT macros cannot be used here,
    // since this lambda returns a value.
    if (views.size() != expected.size()) return views;
    for (std::size_t i = 0; i < views.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(views[i].shownName, expected[i].name);
      EXPECT_EQ(views[i].email, expected[i].email);
      EXPECT_EQ(views[i].isUser, expected[i].user);
      EXPECT_EQ(views[i].alreadyShared, expected[i].shared);
      EXPECT_EQ(views[i].canShare, expected[i].share);
    }
    return views;
  };
  // With sharing on, only ann can be shared with: the first two are the user, Bo already has the
  // note and Cy has no address. Cy's `email` is an empty string, not an unset one, because the
  // name is shown and the blank address trims to nothing.
  auto on = check(true, {{"Me@Example.com", std::nullopt, true, false, false},
                         {"The Boss", "boss@example.com", true, false, false},
                         {"ann@example.com", std::nullopt, false, false, true},
                         {"Bo", "bo@example.com", false, true, false},
                         {"Cy", "", false, false, false}});
  EXPECT_EQ(attendeesHeading(on, true, english()), "View Attendees & Share");
  // With sharing off nobody can be shared with, and Bo's earlier share is not reported either.
  // Names, addresses and the user mark stay the same.
  auto off = check(false, {{"Me@Example.com", std::nullopt, true, false, false},
                           {"The Boss", "boss@example.com", true, false, false},
                           {"ann@example.com", std::nullopt, false, false, false},
                           {"Bo", "bo@example.com", false, false, false},
                           {"Cy", "", false, false, false}});
  EXPECT_EQ(attendeesHeading(off, false, english()), "View Attendees");
  // A note that is not a meeting recording gives an empty list, even without a known user address
  // and with sharing on.
  EXPECT_TRUE(attendeeViews(completedRecording(), std::nullopt, true).empty());
}

TEST(MeetingAttendeesTest, SendOutcomes) {
  using O = AttendeeShareOutcome;
  // The function under test takes an exception pointer, as a catch block would supply it. The
  // generic parameter keeps the concrete type of each exception, so a functions error is not cut
  // down to a base class on the way. A null pointer stands for a call that did not throw.
  auto of = [](auto e) { return attendeeShareResultOf(std::make_exception_ptr(e)); };
  EXPECT_EQ(attendeeShareResultOf(nullptr).outcome, O::success);
  auto throttled = of(cloud::FunctionsException("resource-exhausted", "slow down", {{"retryAfterSeconds", 45}}));
  EXPECT_EQ(throttled.outcome, O::throttled);
  EXPECT_EQ(throttled.waitSeconds, 45);
  // Without a wait time in the details, the throttled result falls back to 60 seconds.
  EXPECT_EQ(of(cloud::FunctionsException("resource-exhausted", "slow down")).waitSeconds, 60);
  // The error code is the same in this check and the next, so the outcome has to be read from the
  // "reason" detail.
  EXPECT_EQ(of(cloud::FunctionsException("failed-precondition", "x", {{"reason", "summaryNotReady"}})).outcome, O::summaryNotReady);
  EXPECT_EQ(of(cloud::FunctionsException("failed-precondition", "x", {{"reason", "noCalendarEvent"}})).outcome,
            O::calendarEventMissing);
  EXPECT_EQ(of(std::runtime_error("socket")).outcome, O::failed);
  EXPECT_EQ(english().attendeesSheet_shareThrottled(45), "Wait 45s before sharing again.");
}

TEST(SummaryLengthApplyTest, OutcomesAndTheirBanners) {
  struct Case {
    const char* name;
    bool success;
    std::optional<std::string> error;
    bool mounted;
    bool answer;
    std::vector<std::string> events;
    std::string banner;
  };
  // Every case logs the request first, and the outcome event follows once the backend has
  // answered. If the page has closed by then, there is no second event and no banner, and the
  // answer is false although the backend accepted the change.
  const Case cases[] = {
      {"accepted", true, std::nullopt, true, true,
       {"note_detail_action_customize_summary", "note_detail_action_customize_summary_success"}, "success: Regenerating summary…"},
      {"refused with a text", false, "Limit reached", true, false,
       {"note_detail_action_customize_summary", "note_detail_action_customize_summary_failed"}, "error: Limit reached"},
      {"refused without a text", false, std::nullopt, true, false,
       {"note_detail_action_customize_summary", "note_detail_action_customize_summary_failed"}, "error: Something went wrong"},
      {"page closed meanwhile", true, std::nullopt, false, false, {"note_detail_action_customize_summary"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEventLoop loop;
    std::vector<LoggingEvent> events;
    std::string banner;
    std::vector<std::pair<std::string, std::string>> calls;
    SummaryLengthApplyDeps d;
    // The reply is already completed when it is returned, so a single run of the loop is enough to
    // carry the call to its end.
    d.customize = [&](const std::string& id, const std::string& length) {
      calls.emplace_back(id, length);
      return Future<std::pair<bool, std::optional<std::string>>>::value({c.success, c.error});
    };
    d.logEvent = [&](const LoggingEvent& e) { events.push_back(e); };
    d.showSuccess = [&](const std::string& m) { banner = "success: " + m; };
    d.showError = [&](const std::string& m) { banner = "error: " + m; };
    d.mounted = [&] { return c.mounted; };
    auto answer = applySummaryLength(std::make_shared<const Note>(completedRecording()), "short", d, english());
    // The steps after the backend's reply are run here, so this must come before the answer is
    // read.
    loop.runPending();
    EXPECT_EQ(answer.get(), c.answer);
    // The backend is asked exactly once in every case, also when the page is gone afterwards:
    // closing the page does not call back a request already sent.
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, std::string>>{{"n1", "short"}}));
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.name());
    EXPECT_EQ(names, c.events);
    EXPECT_EQ(banner, c.banner);
    // The note has no length of its own, so the logged starting length is the default "medium"
    // rather than an empty value.
    EXPECT_EQ((*events[0].parameters())["from_length"], "medium");
    // The two texts differ on purpose: the log gets "Unknown error" while the user reads
    // "Something went wrong". The name is wrapped in a string because comparing two character
    // pointers would compare addresses, not text.
    if (std::string(c.name) == "refused without a text") {
      EXPECT_EQ((*events[1].parameters())["error_message"], "Unknown error");
    }
  }
}

TEST(ScreenshotPromptTest, OnlyTheOwnersFinishedSummaryAndNotTooOften) {
  const Note finished = completedRecording();
  Note sample = finished;
  sample.isSampleNote = true;
  Note processing = finished;
  processing.outputs.set(NoteOutputType::summary, output(NoteOutputState::processing));
  Note failed = finished;
  // The summary stays completed here. The failed transcript alone makes the note count as failed
  // and holds the prompt back.
  failed.outputs.set(NoteOutputType::transcript, output(NoteOutputState::error, std::nullopt, "boom"));
  Note speakers = finished;
  speakers.outputs.set(NoteOutputType::diarization,
                       output(NoteOutputState::completed,
                              Json{{"segments", Json::array({Json{{"speaker", "SPEAKER_0"}, {"text", "Hi"}, {"start", 0}, {"end", 1}}})},
                                   {"language", "en"}}));
  // The summary is finished but the speakers are not. Together with `speakers` this shows that the
  // output on screen must be finished as well, not just the summary.
  Note speakersMaking = finished;
  speakersMaking.outputs.set(NoteOutputType::diarization, output(NoteOutputState::processing));
  // Builds the inputs for the owner "u1" with all other fields at their defaults and then applies
  // one change. Because the unchanged inputs give a due prompt, each negative row fails for
  // exactly the field or note it names.
  auto in = [](auto change) {
    ScreenshotPromptInputs i;
    i.userId = "u1";
    change(i);
    return i;
  };
  auto same = [](ScreenshotPromptInputs&) {};
  struct Case {
    const char* what;
    const Note* note;
    ScreenshotPromptInputs in;
    bool due;
  } cases[] = {
      {"the owner's finished summary", &finished, in(same), true},
      {"flag off", &finished, in([](auto& i) { i.flagOn = false; }), false},
      {"a sample note", &sample, in(same), false},
      {"someone else's note", &finished, in([](auto& i) { i.userId = "u2"; }), false},
      {"summary still being made", &processing, in(same), false},
      {"a failed note", &failed, in(same), false},
      {"the transcript on screen", &finished, in([](auto& i) { i.activeOutput = NoteOutputType::transcript; }), false},
      {"the finished speaker view", &speakers, in([](auto& i) { i.activeOutput = NoteOutputType::diarization; }), true},
      {"speakers still being separated", &speakersMaking,
       in([](auto& i) { i.activeOutput = NoteOutputType::diarization; }), false},
      {"two dismissals", &finished, in([](auto& i) { i.dismissCount = 2; }), true},
      {"three dismissals", &finished, in([](auto& i) { i.dismissCount = 3; }), false},
      {"already shown on the page", &finished, in([](auto& i) { i.alreadyShown = true; }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(screenshotPromptDue(*c.note, c.in), c.due) << c.what;
}

// The prompt's share button is the design system's primary button and its close the round close
// button; each answers through `close`.
TEST(ScreenshotPromptTest, ThePromptSharesThroughThePrimaryButtonAndClosesThroughTheRoundOne) {
  std::vector<bool> answers;
  WidgetTester t;
  // The sheet is wrapped in both the toolkit's theme and the app's own theme provider, so its
  // buttons can find their styling without a provider container.
  t.pumpWidget(Theme(AppTheme::lightTheme().themeData(),
                     ThemeProvider(AppTheme::lightTheme(),
                                   ScreenshotShareSheet("Weekly sync", "Summary", "assets/icons/phosphor/regular/file-text.svg",
                                                        [&answers](bool share) { answers.push_back(share); }))));
  EXPECT_EQ(t.matches(find::byType<ReusableElevatedButton>()).size(), 1u);
  // The callback records the answer and does not remove the sheet, which is why the close button
  // can still be tapped after sharing. Share answers true and close answers false, in that order.
  t.tap(find::text("Share"));
  t.tap(find::byType<ReusableCloseButton>());
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));
}

// ---- widgets on the tester ----

struct WidgetHarness {
  // Members are destroyed in reverse order, so the container goes before the preferences, streams
  // and events its overrides refer to, and the tester goes last. The overrides capture `this`, so
  // a harness must stay where it was built.
  WidgetTester t;
  std::vector<LoggingEvent> events;
  // One controller per note id, created when that note is first watched. `streams.at(id)`
  // therefore works only after something has begun to watch the note; watching it again returns
  // the same controller.
  std::map<std::string, StreamController<Note>> streams;
  std::shared_ptr<NoteToolReadyController> tools;
  std::shared_ptr<PreferencesStore> prefs = PreferencesStore::inMemory();
  std::unique_ptr<ProviderContainer> c;
  WidgetHarness() {
    NoteToolReadyController::Dependencies deps;
    // No note is known beforehand, so the controller learns about a note only through the stream
    // the test feeds.
    deps.currentNote = [](const std::string&) { return std::optional<Note>(); };
    deps.watchNote = [this](const std::string& id) { return streams.try_emplace(id, true).first->second.stream(); };
    tools = std::make_shared<NoteToolReadyController>(std::move(deps));
    // Tests may replace this container before their first `show`, as the template tests do. They
    // then lose the overrides set here and have to supply all that their widget needs.
    c = std::make_unique<ProviderContainer>(std::vector<Override>{
        noteDetailEventSinkProvider.overrideWithValue(
            std::function<void(const LoggingEvent&)>([this](const LoggingEvent& e) { events.push_back(e); })),
        noteToolReadyControllerProvider.overrideWithValue(tools),
        sharedPrefsServiceProvider.overrideWithValue(std::make_shared<SharedPrefsService>(prefs, Clock::current())),
    });
  }
  ~WidgetHarness() {
    // The order matters. The toast is dismissed first because it is reached through a static call,
    // not through this tree; then the widgets are removed while their container still works, and
    // only then is the container disposed.
    AnimatedOverlayToast::dismiss();
    t.pumpWidget(SizedBox::shrink());
    c->dispose();
  }
  // A second call updates the tree in place and may keep widget state. Tests that need a fresh
  // widget show an empty box in between.
  void show(WidgetPtr w) { t.pumpWidget(ProviderScope::withContainer(*c, std::move(w))); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name());
    return out;
  }
};

// The template row names the template applied to the summary, "Auto Format" without one.
TEST(SummaryActionsTest, TheTemplateRowNamesTheAppliedTemplate) {
  WidgetHarness h;
  auto functions = std::make_shared<cloud::FakeFunctions>();
  functions->on("getSummaryTemplatesV2", [](const Json&) {
    return Json{{"templates",
                 {{{"id", "soap"}, {"name", "SOAP"}, {"segment", "healthcare"},
                   {"sections", {Json{{"key", "k"}, {"title", "T"}, {"instructions", "I"}}}}}}}};
  });
  SummaryTemplatesStore::Dependencies deps;
  deps.functions = std::make_shared<const FirebaseFunctionsService>(functions, FunctionsLocale{"en", ""});
  deps.documents = std::make_shared<cloud::FakeDocumentStore>();
  deps.currentUserId = [] { return std::optional<std::string>("u1"); };
  auto store = std::make_shared<SummaryTemplatesStore>(std::move(deps));
  // The store is started before the row exists, so this test covers templates requested ahead of
  // time. The next test leaves the start to the row.
  store->ensureStarted();
  auto auth = std::make_shared<cloud::FakeAuth>();
  // The signed-in user must be "u1", the note's owner, or the template row would not be shown at
  // all.
  auth->setUser(cloud::User{.uid = "u1"});
  // Replaces the harness's container before anything is shown. The event sink does nothing, so
  // `h.events` stays empty throughout this test.
  h.c = std::make_unique<ProviderContainer>(std::vector<Override>{
      firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth)),
      noteDetailEventSinkProvider.overrideWithValue(std::function<void(const LoggingEvent&)>([](const LoggingEvent&) {})),
      summaryTemplatesStoreProvider.overrideWithValue(store)});
  // Shows the section for a summary with or without an applied template and tells whether the
  // template row reads "SOAP". Without one, the id is left out of the data entirely instead of
  // being stored as null.
  auto show = [&](std::optional<std::string> applied) {
    Note note = completedRecording();
    Json data{{"summary", words(40)}};
    if (applied) data["applied_template_id"] = *applied;
    note.outputs.set(NoteOutputType::summary, output(NoteOutputState::completed, data));
    // Sixty words again clear the length limit below which the template row is hidden.
    note.outputs.set(NoteOutputType::transcript, output(NoteOutputState::completed, transcriptOf({words(60).c_str()})));
    SummaryActionsArgs a;
    a.note = std::make_shared<const Note>(note);
    h.show(SummaryActionsSection(a));
    h.t.pumpAndSettle();
    return h.t.any(find::descendant(find::byKey(ValueKey("summary_action_apply_template")), find::text("SOAP")));
  };
  EXPECT_TRUE(show(std::string("soap")));
  EXPECT_TRUE(h.t.any(find::text("Apply Summary Template")));
  EXPECT_FALSE(show(std::nullopt));
  EXPECT_TRUE(h.t.any(find::descendant(find::byKey(ValueKey("summary_action_apply_template")), find::text("Auto Format"))));
}

// Templates that arrive after the row is built, or change while it is shown, rename the row.
TEST(SummaryActionsTest, TheTemplateRowFollowsTemplatesThatArriveLater) {
  // Answers the templates call only when the test says so.
  struct HeldTemplates : cloud::Functions {
    // Each call leaves an unanswered completer here, so the size tells how many requests were made
    // and the test decides when each is answered. The function's name and arguments are ignored.
    std::vector<Completer<nlohmann::ordered_json>> waiting;
    Future<nlohmann::ordered_json> call(const std::string&, const nlohmann::ordered_json&,
                                        cloud::CallableOptions = {}) override {
      waiting.emplace_back();
      return waiting.back().future();
    }
  };
  WidgetHarness h;
  auto functions = std::make_shared<HeldTemplates>();
  SummaryTemplatesStore::Dependencies deps;
  deps.functions = std::make_shared<const FirebaseFunctionsService>(functions, FunctionsLocale{"en", ""});
  deps.documents = std::make_shared<cloud::FakeDocumentStore>();
  deps.currentUserId = [] { return std::optional<std::string>("u1"); };
  auto store = std::make_shared<SummaryTemplatesStore>(std::move(deps));
  auto auth = std::make_shared<cloud::FakeAuth>();
  auth->setUser(cloud::User{.uid = "u1"});
  h.c = std::make_unique<ProviderContainer>(std::vector<Override>{
      firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth)),
      noteDetailEventSinkProvider.overrideWithValue(std::function<void(const LoggingEvent&)>([](const LoggingEvent&) {})),
      summaryTemplatesStoreProvider.overrideWithValue(store)});
  Note note = completedRecording();
  note.outputs.set(NoteOutputType::summary,
                   output(NoteOutputState::completed, Json{{"summary", words(40)}, {"applied_template_id", "soap"}}));
  note.outputs.set(NoteOutputType::transcript, output(NoteOutputState::completed, transcriptOf({words(60).c_str()})));
  SummaryActionsArgs a;
  a.note = std::make_shared<const Note>(note);
  h.show(SummaryActionsSection(a));
  h.t.pump();
  const auto row = find::byKey(ValueKey("summary_action_apply_template"));
  // The summary already names "soap", but no template with that id is known yet. The row falls
  // back to "Auto Format" rather than showing the raw id.
  EXPECT_TRUE(h.t.any(find::descendant(row, find::text("Auto Format"))));
  // The row starts the templates' loading itself.
  ASSERT_EQ(functions->waiting.size(), 1u);
  // The count was asserted just before, since taking the front of an empty vector would be
  // undefined. The template's name here is "SOAP Note", so the new text must come from this reply
  // and not from the id.
  functions->waiting.front().complete(nlohmann::ordered_json{
      {"templates", {{{"id", "soap"}, {"name", "SOAP Note"}, {"segment", "healthcare"},
                      {"sections", {nlohmann::ordered_json{{"key", "k"}, {"title", "T"}, {"instructions", "I"}}}}}}}});
  h.t.pumpAndSettle();
  // The row is not shown again between the two checks. The new name can only arrive because the
  // built row reacts to the store.
  EXPECT_TRUE(h.t.any(find::descendant(row, find::text("SOAP Note"))));
  EXPECT_FALSE(h.t.any(find::descendant(row, find::text("Auto Format"))));
}

TEST(ContentFeedbackTest, ThumbsUpThanksThenHidesAndRunsTheAfterAction) {
  WidgetHarness h;
  int after = 0;
  ContentFeedbackArgs a;
  a.note = std::make_shared<const Note>(completedRecording());
  a.outputType = NoteOutputType::summary;
  a.prompt = "Does everything look good?";
  // The action writes to a local of the test, so `after` also counts calls made once the row is
  // gone.
  a.afterThumbsUp = [&] { ++after; };
  a.thumbsDown = [] { return Future<std::optional<FeedbackResult>>::value(std::nullopt); };
  h.show(ContentFeedbackSection(a));
  h.t.tap(find::byKey(ValueKey("feedback_thumbs_up")));
  h.t.pump();
  EXPECT_TRUE(h.t.any(find::text("Thank you for your feedback!")));
  ASSERT_EQ(h.names(), std::vector<std::string>{"note_detail_action_thumbs_up"});
  EXPECT_EQ((*h.events[0].parameters())["output_type"], "summary");
  // The event is logged at the tap, but the follow-up action waits until the thanks have been on
  // screen for two seconds.
  EXPECT_EQ(after, 0);
  // The first pump moves the clock and lets the timer fire; the second builds the frame that
  // follows from it.
  h.t.pump(2s);
  h.t.pump();
  EXPECT_FALSE(h.t.any(find::text("Thank you for your feedback!")));
  EXPECT_FALSE(h.t.any(find::text("Does everything look good?")));
  EXPECT_EQ(after, 1);

  // Leaving within the 2 s does not drop the action.
  h.show(SizedBox::shrink());
  // The empty box shown just before drops the old state. Otherwise the row would still be hidden
  // from the first thumbs-up and there would be no button to tap.
  h.show(ContentFeedbackSection(a));
  h.t.tap(find::byKey(ValueKey("feedback_thumbs_up")));
  h.t.pump(500ms);
  // The row leaves after half a second, with 1.5 s still to run. The two seconds pumped next pass
  // that point, and the count rises from 1 to 2.
  h.show(SizedBox::shrink());
  h.t.pump(2s);
  h.t.pump();
  EXPECT_EQ(after, 2);
}

// A thumbs-up throws confetti over the screen's overlay; it goes by itself after 3 s, also when
// the row and its page are gone by then. A thumbs-down throws none.
TEST(ContentFeedbackTest, ThumbsUpConfettiPlaysOnceAndGoesAfterThreeSeconds) {
  WidgetHarness h;
  ContentFeedbackArgs a;
  a.note = std::make_shared<const Note>(completedRecording());
  a.outputType = NoteOutputType::summary;
  a.prompt = "Does everything look good?";
  a.thumbsDown = [] { return Future<std::optional<FeedbackResult>>::value(FeedbackResult{"", "inaccurate", false}); };
  // The page's builder reads this flag each time it builds, so a change takes effect only after
  // the entry is marked for building.
  bool rowShown = true;
  GlobalKey<OverlayState> overlayKey;
  std::shared_ptr<OverlayEntry> page;
  // Each part starts from an empty tree, so the row and the overlay are new and hold nothing from
  // the part before.
  auto showPage = [&] {
    h.show(SizedBox::shrink());
    page = std::make_shared<OverlayEntry>([&](BuildContext&) -> WidgetPtr {
      return rowShown ? WidgetPtr(ContentFeedbackSection(a)) : WidgetPtr(Text("another page"));
    });
    h.show(Overlay({page}, overlayKey));
  };
  showPage();
  const auto confetti = find::byKey(ValueKey("feedback_confetti"));
  EXPECT_FALSE(h.t.any(confetti));

  h.t.tap(find::byKey(ValueKey("feedback_thumbs_up")));
  h.t.pump();
  ASSERT_TRUE(h.t.any(confetti));
  // The two entries are the page and the confetti. The confetti sits beside the page and not
  // inside it, which is what lets it outlive the row.
  EXPECT_EQ(overlayKey.currentState()->entries().size(), 2u);
  h.t.pump(2900ms);
  EXPECT_TRUE(h.t.any(confetti)) << "the row hides at 2 s, the confetti plays on";
  EXPECT_FALSE(h.t.any(find::text("Thank you for your feedback!")));
  // The clock now stands at 2,900 + 200 = 3,100 ms after the tap, just past the three seconds.
  h.t.pump(200ms);
  h.t.pump();
  EXPECT_FALSE(h.t.any(confetti));
  EXPECT_EQ(overlayKey.currentState()->entries().size(), 1u);

  // The page goes right after the thumbs-up: the confetti still takes itself away.
  showPage();
  h.t.tap(find::byKey(ValueKey("feedback_thumbs_up")));
  h.t.pump();
  rowShown = false;
  // Swaps the feedback row for another page within the same overlay. The row is disposed, yet the
  // confetti's own entry is left alone.
  page->markNeedsBuild();
  h.t.pump(100ms);
  EXPECT_TRUE(h.t.any(find::text("another page")));
  EXPECT_TRUE(h.t.any(confetti));
  // With the 100 ms above this makes 3.1 s. The count of three seconds thus runs on without the
  // row that started it.
  h.t.pump(3s);
  h.t.pump();
  EXPECT_FALSE(h.t.any(confetti));

  // An answered thumbs-down thanks without confetti.
  rowShown = true;
  showPage();
  h.t.tap(find::byKey(ValueKey("feedback_thumbs_down")));
  h.t.pump();
  EXPECT_TRUE(h.t.any(find::text("Thank you for your feedback!")));
  EXPECT_FALSE(h.t.any(confetti));
  h.t.pump(3s);
}

TEST(ContentFeedbackTest, ThumbsDownLogsAndPausesTheRatingPromptOnlyForAnAnsweredSheet) {
  // `result` is what the feedback sheet returns; `thanked` says whether the row ends in its thanks
  // instead of staying open for another try.
  struct Case {
    const char* name;
    std::optional<FeedbackResult> result;
    std::vector<std::string> events;
    bool thanked;
  };
  // Taking the length suggestion thanks the user but logs no thumbs-down. Dismissing the sheet
  // changes nothing, so both buttons stay usable.
  const Case cases[] = {
      {"dismissed", std::nullopt, {}, false},
      {"answered", FeedbackResult{"too vague", "inaccurate", false}, {"note_detail_action_thumbs_down"}, true},
      {"length suggestion taken", FeedbackResult{"", "too_long", true}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WidgetHarness h;
    // The sheet stays open until the test completes it, so the result arrives after the tap, as it
    // would from a real sheet.
    Completer<std::optional<FeedbackResult>> sheet;
    ContentFeedbackArgs a;
    a.note = std::make_shared<const Note>(completedRecording());
    a.outputType = NoteOutputType::summary;
    a.prompt = "Does everything look good?";
    a.thumbsDown = [&] { return sheet.future(); };
    h.show(ContentFeedbackSection(a));
    h.t.tap(find::byKey(ValueKey("feedback_thumbs_down")));
    sheet.complete(c.result);
    h.t.pump();
    EXPECT_EQ(h.names(), c.events);
    EXPECT_EQ(h.t.any(find::text("Thank you for your feedback!")), c.thanked);
    EXPECT_EQ(h.t.any(find::byKey(ValueKey("feedback_thumbs_down"))), !c.thanked);
    // Only a logged thumbs-down pauses the rating prompt.
    EXPECT_EQ(h.prefs->getString("app_rating_last_negative_signal_ts").has_value(), c.events.size() == 1);
    if (c.events.size() == 1) {
      // The names cross over in the log: the typed comment goes out as "reason", and the chosen
      // reason as "feedback_category".
      EXPECT_EQ((*h.events[0].parameters())["reason"], "too vague");
      EXPECT_EQ((*h.events[0].parameters())["feedback_category"], "inaccurate");
    }
  }
}

TEST(NoteActionsBarTest, EachTapLogsOnceAndAskAiWaitsForContent) {
  struct Case {
    const char* name;
    Note note;
    bool bar;
    bool chatOpens;
  };
  Note complete = completedRecording();
  Note transcriptOnly = completedRecording();
  transcriptOnly.outputs.set(NoteOutputType::summary, output(NoteOutputState::processing));
  // With neither a summary nor a transcript completed, the bar stands but the chat has nothing to
  // work on.
  Note nothingYet = inState(NoteState::processing);
  nothingYet.outputs.set(NoteOutputType::summary, output(NoteOutputState::processing));
  Note failed = completedRecording();
  failed.isProcessingError = true;
  // A processing error removes the whole bar. While the bar stands, one completed output is enough
  // to open the chat, even if the summary is still being made.
  const Case cases[] = {
      {"completed", complete, true, true},
      {"summary processing, transcript done", transcriptOnly, true, true},
      {"nothing completed", nothingYet, true, false},
      {"processing error", failed, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WidgetHarness h;
    std::vector<std::string> pushed;
    int sheets = 0;
    NoteDetailHooks hooks;
    hooks.pushNoteRoute = [&](const std::string& route, const std::string&, const Note*) { pushed.push_back(route); };
    hooks.showSheet = [&](std::function<WidgetPtr(BuildContext&)>) {
      ++sheets;
      // The sheet is counted and closes at once with an empty result, so the tools tap can finish
      // without any sheet content.
      return Future<std::any>::value(std::any());
    };
    h.show(NoteActionsBar({.note = std::make_shared<const Note>(c.note), .hooks = hooks}));
    EXPECT_EQ(h.t.any(find::text("Note Tools")), c.bar);
    if (!c.bar) continue;
    h.t.tap(find::text("Ask AI"));  // tappable even while transparent
    h.t.tap(find::text("Note Tools"));
    h.t.pump();
    // The Ask AI tap is logged even when it opens nothing. What depends on the content is the
    // route pushed, not the event.
    EXPECT_EQ(h.names(), (std::vector<std::string>{"note_detail_action_chat_with_content_click",
                                                   "note_detail_action_note_tools_click"}));
    EXPECT_EQ(pushed, c.chatOpens ? std::vector<std::string>{"chat"} : std::vector<std::string>{});
    EXPECT_EQ(sheets, 1);
  }
  // Visibility is stricter than what a tap does: with the summary still processing the button is
  // not shown as visible, although the loop above saw its tap open the chat.
  EXPECT_TRUE(askAiVisible(complete));
  EXPECT_FALSE(askAiVisible(transcriptOnly));
}

TEST(ToolReadyToastTest, AReadyOutputIsAnnouncedUnlessTheUserIsOnItsPage) {
  WidgetHarness h;
  GlobalKey<OverlayState> overlayKey;
  // The hook reads this variable whenever it is asked, so changing it later moves the user to
  // another page without rebuilding the listener.
  ToolReadyLocation where{"home", {"/home"}};
  std::vector<std::pair<std::string, std::string>> pushed;
  ToolReadyToastHooks hooks;
  hooks.location = [&] { return std::optional<ToolReadyLocation>(where); };
  hooks.overlay = [&] { return overlayKey.currentState(); };
  hooks.push = [&](const std::string& route, const std::string& id, const Note&) { pushed.emplace_back(route, id); };
  // The overlay lies below the listener, so the listener cannot find it by looking up the tree.
  // The hook hands it over through the key when a toast is due.
  h.show(NoteToolReadyToastListener(
      Overlay({std::make_shared<OverlayEntry>([](BuildContext&) -> WidgetPtr { return Text("home page"); })}, overlayKey),
      hooks));

  Note ready = completedRecording();
  ready.title = "Weekly sync";
  ready.outputs.set(NoteOutputType::quiz, output(NoteOutputState::completed));
  // This call makes the controller watch the note, which creates the stream used on the next line.
  // Without it `at` would throw.
  h.tools->markInitiated("n1", NoteToolKind::quiz);
  h.streams.at("n1").add(ready);
  h.t.pump(200ms);
  EXPECT_TRUE(h.t.any(find::text("Quiz ready")));
  EXPECT_TRUE(h.t.any(find::text("Weekly sync")));
  EXPECT_EQ(h.names(), std::vector<std::string>{"note_tool_ready_toast_shown"});
  h.t.tap(find::text("Quiz ready"));
  h.t.pump();
  EXPECT_EQ(pushed, (std::vector<std::pair<std::string, std::string>>{{"quiz", "n1"}}));
  EXPECT_EQ(h.names().back(), "note_tool_ready_toast_tapped");

  // Already on the quiz page of that note: no toast, nothing logged.
  h.events.clear();
  where = {"quiz", {"/home/note/n1/quiz"}};
  // The kind is marked again so that the same completed note counts as newly awaited. The missing
  // toast is then due to the location and not to a finished watch.
  h.tools->markInitiated("n1", NoteToolKind::quiz);
  h.streams.at("n1").add(ready);
  h.t.pump(200ms);
  EXPECT_FALSE(h.t.any(find::text("Quiz ready")));
  EXPECT_TRUE(h.events.empty());
}

TEST(NoteMediaCardTest, PodcastArtworkWithItsDateAndLengthAndNothingWithoutArtwork) {
  WidgetHarness h;
  NoteInput::PodcastEpisode episode;
  episode.audioUrl = "https://example.com/e.mp3";
  episode.title = "Episode";
  episode.imageUrl = "https://example.com/art.jpg";
  episode.duration = std::chrono::seconds(59 * 60);
  // One hour ago is less than a full day, so the text is "Today" at whatever hour the test runs.
  // The LL suffix is needed: 3,600 times 1,000,000 is 3,600,000,000, more than a 32-bit int can
  // hold.
  episode.publishDate = DateTime::fromMicrosecondsSinceEpoch(DateTime::now().microsecondsSinceEpoch - 3600LL * 1000000);
  h.show(NoteMediaCard(completedRecording(words(40), episode)));
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("podcast_artwork"))));
  EXPECT_TRUE(h.t.any(find::text("Today \u2022 59m")));
  // Without a publish date the separator goes too, leaving the length alone.
  episode.publishDate.reset();
  h.show(NoteMediaCard(completedRecording(words(40), episode)));
  EXPECT_TRUE(h.t.any(find::text("59m")));
  // The length is still set here, so it is the missing picture that takes the artwork away.
  episode.imageUrl.reset();
  h.show(NoteMediaCard(completedRecording(words(40), episode)));
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("podcast_artwork"))));
}

// A video site of a few records for the video card; counts its lookups.
struct VideoCardSite {
  std::map<std::string, VideoSiteVideo> videos;
  int lookups = 0;
  FakeMessenger messenger;

  class Client final : public VideoSiteClient {
   public:
    explicit Client(VideoCardSite& site) : site_(site) {}
    Future<VideoSiteVideo> getVideo(const std::string& id) override {
      // Counted before the search, so lookups that fail are included.
      ++site_.lookups;
      auto v = site_.videos.find(id);
      if (v == site_.videos.end()) return Future<VideoSiteVideo>::error(std::make_exception_ptr(VideoUnavailableException("no")));
      // The delay of 50 ms makes the loading state observable; a test has to pump that long to see
      // the video. The record is copied into the continuation, so later changes to `videos` do not
      // reach a lookup under way.
      return Future<void>::delayed(std::chrono::milliseconds(50)).then([video = v->second] { return video; });
    }
    void close() override {}

   private:
    VideoCardSite& site_;
  };

  VideoCardSite() {
    // The validator's cache is shared by the process. It is emptied here and again at the end, so
    // neither an earlier test's video nor one from this site can answer a lookup elsewhere.
    YouTubeValidator::clearVideoCacheForTesting();
    YouTubeValidator::configure({.newClient = [this] { return std::make_unique<Client>(*this); },
                                 .endpoints = {"http://site/api", "http://site/img", "http://site/web"}});
    messenger.setMockMethodCallHandler("tessivane/url", [](const std::string&, const nlohmann::json&) { return true; });
    setDefaultMessenger(&messenger);
  }
  ~VideoCardSite() {
    // The default messenger is a plain pointer to a member of this object and must be cleared
    // before that member is destroyed. The validator's client factory captures `this` and is reset
    // for the same reason.
    setDefaultMessenger(nullptr);
    YouTubeValidator::configure({});
    YouTubeValidator::clearVideoCacheForTesting();
  }
};

Note youtubeNote(const std::string& url) { return completedRecording(words(40), NoteInput::YoutubeVideoLink{url}); }

TEST(YoutubeCardTest, LooksUpOnceShowsTheVideoAndOpensItsAddress) {
  WidgetHarness h;
  VideoCardSite site;
  // The short address carries an extra query. The lookup must use the bare id "dQw4w9WgXcQ", the
  // one key the site knows.
  const std::string url = "https://youtu.be/dQw4w9WgXcQ?si=share";
  site.videos["dQw4w9WgXcQ"] = VideoSiteVideo{.id = "dQw4w9WgXcQ",
                                              .title = "Launch talk",
                                              .author = "Orbit Channel",
                                              .uploadDate = std::chrono::year(2025) / std::chrono::March / 3,
                                              .thumbnailVideoId = "dQw4w9WgXcQ"};
  h.show(NoteMediaCard(youtubeNote(url)));
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("youtube_card_loading"))));
  h.show(NoteMediaCard(youtubeNote(url)));  // a rebuild while it loads asks nothing more
  h.t.pump(std::chrono::milliseconds(50));
  EXPECT_EQ(site.lookups, 1);
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("youtube_card_loading"))));
  EXPECT_TRUE(h.t.any(find::text("Launch talk")));
  // The day has two digits here, "Mar 03", unlike the podcast chip, which writes "Mar 3" for the
  // same day.
  EXPECT_TRUE(h.t.any(find::text("Orbit Channel \u00B7 Mar 03, 2025")));
  EXPECT_EQ(nlohmann::json::parse(h.t.nodeProps(find::byType<RawImage>()))["src"], "http://site/img/vi/dQw4w9WgXcQ/hqdefault.jpg");

  // Pressing shrinks the card for the press and grows it back; the video opens outside the app.
  h.t.tap(find::text("Launch talk"));
  h.t.pump();
  EXPECT_EQ(nlohmann::json::parse(h.t.nodeProps(find::byKey(ValueKey("youtube_card_body"))))["transform"], "scale(0.98)");
  h.t.pump(std::chrono::milliseconds(150));
  EXPECT_EQ(nlohmann::json::parse(h.t.nodeProps(find::byKey(ValueKey("youtube_card_body"))))["transform"], "scale(1)");
  ASSERT_EQ(site.messenger.log.size(), 1u);
  // The address opened is the one stored in the note, query included, not one rebuilt from the id.
  EXPECT_EQ(site.messenger.log[0].args, (nlohmann::json{{"url", url}, {"mode", "external"}}));

  // A failed thumbnail leaves the placeholder; the information stays.
  h.t.sendEvent(find::byType<RawImage>(), "imageError", R"({"message":"404"})");
  h.t.pump();
  EXPECT_FALSE(h.t.any(find::byType<RawImage>()));
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("youtube_thumbnail"))));
  EXPECT_TRUE(h.t.any(find::text("Launch talk")));

  // Another card of the same video answers from the run's cache: no second lookup.
  h.show(SizedBox::shrink());
  // This is a different form of address for the same video. The cache must go by the id, since the
  // two addresses have no text in common that would match as a whole.
  h.show(NoteMediaCard(youtubeNote("https://www.youtube.com/watch?v=dQw4w9WgXcQ")));
  // No time is pumped here. A real lookup would need 50 ms, so seeing the title at once already
  // points to the cache.
  h.t.pump();
  EXPECT_TRUE(h.t.any(find::text("Launch talk")));
  EXPECT_EQ(site.lookups, 1);
}

TEST(YoutubeCardTest, HiddenWhenTheLookupFailsAndOnlyWebAddressesOpen) {
  WidgetHarness h;
  VideoCardSite site;
  h.show(NoteMediaCard(youtubeNote("https://www.youtube.com/watch?v=unknownVid1")));
  // The lookup for an unknown id fails, and the card then disappears altogether instead of leaving
  // a loading state or an error behind.
  h.t.pump(std::chrono::milliseconds(50));
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("youtube_card_loading"))));
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("youtube_card_body"))));

  // A record found for an address that is no web address: shown, but a tap opens nothing.
  site.videos["javascript:alert(1)"] = VideoSiteVideo{.id = "x", .title = "Odd link", .author = "Someone"};
  // The record is stored under the full text, so the lookup succeeds and the card appears. That
  // separates the two rules: what can be shown and what can be opened.
  h.show(NoteMediaCard(youtubeNote("javascript:alert(1)")));
  h.t.pump(std::chrono::milliseconds(50));
  ASSERT_TRUE(h.t.any(find::text("Odd link")));
  EXPECT_TRUE(h.t.any(find::text("Someone")));  // no upload date: the channel alone
  h.t.tap(find::text("Odd link"));
  // The pause is as long as the press animation in the test above, after which the launch had been
  // logged there. The empty log therefore means that nothing was opened, not that it was checked
  // too early.
  h.t.pump(std::chrono::milliseconds(150));
  EXPECT_TRUE(site.messenger.log.empty());
}

}  // namespace
}  // namespace tess::app
