// The pending note card: its age text, kind icon and duration chip, and its two buttons.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/features/notes/providers/pending_notes_controller.hpp"
#include "tess/app/presentation/home/home_cards.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;

// Ages are measured against this fixed instant instead of the real clock, so a boundary such as 59
// or 60 seconds is hit exactly on each run.
const DateTime kCardsNow = DateTime::fromMillisecondsSinceEpoch(1'800'000'000'000, true);
// Takes seconds and works in milliseconds: 60 gives 1,799,999,940,000. Both the age table and the
// card fixture derive their creation times from it.
DateTime secondsBefore(std::int64_t s) { return DateTime::fromMillisecondsSinceEpoch(kCardsNow.millisecondsSinceEpoch() - s * 1000, true); }

// Each unit is rounded down and starts exactly on its boundary. So 119 seconds is still 1 minute,
// 2 hours 59 minutes is 2 hours, 86399 seconds is 23 hours and 86400 is 1 day. The singular form
// belongs to a count of one.
TEST(FormatTimeAgo, CountsWholeDaysThenHoursThenMinutes) {
  const struct {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "Just now"},          {59, "Just now"},           {60, "1 minute ago"},     {119, "1 minute ago"},
      {120, "2 minutes ago"},   {3599, "59 minutes ago"},   {3600, "1 hour ago"},     {2 * 3600 + 59 * 60, "2 hours ago"},
      {86399, "23 hours ago"},  {86400, "1 day ago"},       {25 * 3600, "1 day ago"}, {49 * 3600, "2 days ago"},
  };
  // The seconds are added to the failure text because the whole table shares this one assertion.
  for (const auto& c : cases) EXPECT_EQ(formatTimeAgo(secondsBefore(c.seconds), kCardsNow), c.text) << c.seconds << " s";
}

// The hours part appears only when needed: 3725 seconds is 1 hour, 2 minutes and 5 seconds, giving
// 01:02:05, while 65 seconds gives 01:05. A recording without a length has no chip, and a video
// link has none even when its length is known.
TEST(PendingNoteKind, IconAndDurationChipFollowTheInputKind) {
  const struct {
    PendingNoteInput input;
    const char* icon;
    // Empty means that no chip is drawn at all, which differs from a chip with empty text.
    std::optional<std::string> chip;
  } cases[] = {
      {PendingNoteInput::AudioRecording{.localPath = "a.m4a", .durationSeconds = 3725},
       "assets/icons/phosphor/regular/microphone.svg", "01:02:05"},
      {PendingNoteInput::AudioRecording{.localPath = "a.m4a", .durationSeconds = 65},
       "assets/icons/phosphor/regular/microphone.svg", "01:05"},
      {PendingNoteInput::AudioRecording{.localPath = "a.m4a"}, "assets/icons/phosphor/regular/microphone.svg", std::nullopt},
      {PendingNoteInput::YoutubeVideoLink{.videoUrl = "https://v/x", .durationSeconds = 30},
       "assets/icons/phosphor/fill/play.svg", "00:30"},
      {PendingNoteInput::PodcastEpisode{.audioUrl = "https://p/e.mp3", .title = "Ep", .durationSeconds = 600},
       "assets/icons/phosphor/regular/broadcast.svg", "10:00"},
      // Video links, documents and text never show a chip.
      {PendingNoteInput::VideoLink{.sourceUrl = "https://v/y", .durationSeconds = 30}, "assets/icons/phosphor/fill/play.svg",
       std::nullopt},
      {PendingNoteInput::Document{.localPath = "d.pdf"}, "assets/icons/phosphor/regular/file.svg", std::nullopt},
      {PendingNoteInput::Text{"hello"}, "assets/icons/phosphor/regular/file-text.svg", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input.type()));
    EXPECT_EQ(pendingNoteKindIcon(c.input), c.icon);
    EXPECT_EQ(pendingNoteDurationText(c.input), c.chip);
  }
}

// Only a query parameter with exactly this name counts. The same words in the path, in the
// fragment or at the end of a longer parameter name are no match. Both %20 and a plus sign decode
// to a blank, and a fragment after the value is not part of it.
TEST(OnboardingNameOfLink, ReadsTheDecodedQueryParameter) {
  const struct {
    const char* url;
    // A parameter that is present without a value gives an empty string; a missing parameter gives
    // nullopt. Callers can tell the two apart.
    std::optional<std::string> name;
  } cases[] = {
      {"https://app.example/open?onboarding_name=meeting_notes_app", "meeting_notes_app"},
      {"tessivane://navigate?to=home&onboarding_name=transcribe%20video#top", "transcribe video"},
      {"https://app.example/open?onboarding_name=a+b&x=1", "a b"},
      {"https://app.example/open?onboarding_name=", ""},
      {"https://app.example/open?other=1&xonboarding_name=no", std::nullopt},
      {"https://app.example/onboarding_name=meeting_notes_app", std::nullopt},
      {"https://app.example/open#onboarding_name=meeting_notes_app", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(onboardingNameOfLink(c.url), c.name) << c.url;
}

// Shows a single card and counts its callbacks. The counters run on through a test, so after a
// second show() the expected numbers still include earlier taps.
class PendingNoteCardTest : public ::testing::Test {
 protected:
  // May be called repeatedly in a test; each call puts a new card in place of the one before.
  void show(PendingNote note, bool retrying = false, bool held = false) {
    t.pumpWidget(PendingNoteItemCard({.note = std::move(note),
                                      .retrying = retrying,
                                      .retryHeld = held,
                                      .onRetry = [this] { ++retries; },
                                      .onDiscard = [this] { ++discards; },
                                      .now = kCardsNow}));
    t.pump();
  }
  // The default of 120 seconds reads as "2 minutes ago". The fixed id p1 is the ending of the
  // button keys that the tests look up.
  static PendingNote note(PendingNoteInput input, std::int64_t secondsAgo = 120) {
    return PendingNote{.id = "p1", .input = std::move(input), .createdAt = secondsBefore(secondsAgo)};
  }
  // The key must sit on a Text widget itself, since the string is read from that widget's data.
  std::string textOf(const std::string& key) { return t.widget<Text>(find::byKey(ValueKey(key))).data; }
  // Finds the buttons by their labels, so it fits only a card that is neither retrying nor held.
  void tapBoth() {
    t.tap(find::text(retryLabel));
    t.tap(find::text("Discard"));
  }

  WidgetTester t;
  int retries = 0, discards = 0;
  // A held card shows "Try later" in place of this label.
  std::string retryLabel = "Try Again";
};

TEST_F(PendingNoteCardTest, ShowsTitleAgeAndChipAndReportsBothPresses) {
  // Three hours is 10800 seconds, and the 65 second recording supplies the 01:05 chip checked
  // below.
  show(note(PendingNoteInput::AudioRecording{.localPath = "a.m4a", .durationSeconds = 65}, 3 * 3600));
  // The recording has no title of its own, so the card names its kind.
  EXPECT_EQ(textOf("pending-note-title"), "Audio Recording");
  EXPECT_EQ(textOf("pending-note-age"), "3 hours ago");
  EXPECT_TRUE(t.any(find::text("01:05")));
  tapBoth();
  EXPECT_EQ(retries, 1);
  EXPECT_EQ(discards, 1);

  // A text note without a title: its first 50 characters, cut with "..." only beyond 50.
  show(note(PendingNoteInput::Text{std::string(50, 'a') + "b"}));
  // The text is 51 characters long: the cut drops the final b and adds three dots.
  EXPECT_EQ(textOf("pending-note-title"), std::string(50, 'a') + "...");
  EXPECT_FALSE(t.any(find::byKey(ValueKey("pending-note-duration"))));
  show(note(PendingNoteInput::Text{std::string(50, 'a')}));
  // Exactly 50 characters is the longest text shown whole.
  EXPECT_EQ(textOf("pending-note-title"), std::string(50, 'a'));
}

// The two flags differ in reach: retrying disables both buttons, while the hold disables Retry and
// leaves Discard working.
TEST_F(PendingNoteCardTest, WhileRetryingNeitherButtonReactsAndTheHoldOnlyStopsRetry) {
  show(note(PendingNoteInput::Document{.localPath = "d.pdf", .fileName = "minutes.pdf"}), /*retrying=*/true);
  // The document's file name serves as the title, not its local path d.pdf.
  EXPECT_EQ(textOf("pending-note-title"), "minutes.pdf");
  EXPECT_FALSE(t.any(find::text(retryLabel)));  // the spinner stands in for the label
  // A disabled button takes no tap at all.
  EXPECT_ANY_THROW(t.tap(find::byKey(ValueKey("pending-note-retry-p1"))));
  EXPECT_ANY_THROW(t.tap(find::byKey(ValueKey("pending-note-discard-p1"))));
  // Both counters only ever go up, so a sum of zero proves that neither callback ran.
  EXPECT_EQ(retries + discards, 0);

  show(note(PendingNoteInput::Text{"x"}), /*retrying=*/false, /*held=*/true);
  EXPECT_ANY_THROW(t.tap(find::text("Try later")));
  t.tap(find::text("Discard"));
  EXPECT_EQ(retries, 0);
  // The count was still zero after the retrying card, so this one comes from the tap just made.
  EXPECT_EQ(discards, 1);
}

// The attention sheet's pending notes: Retry first checks the file, Discard asks first.
TEST(PendingNotesSectionTest, RetryNeedsTheFileAndDiscardNeedsAYes) {
  // The process id keeps test runs in parallel processes out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("pending-section-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The stream is a temporary, so the file is written and closed by the end of this statement.
  std::ofstream(dir / "take.m4a") << "audio";
  auto prefs = PreferencesStore::inMemory();
  // The note stores only the relative name take.m4a; this callback supplies the directory that
  // holds it.
  auto repository = std::make_shared<const PendingNotesRepository>(prefs, [dir] { return dir; });
  PendingNotesController::Dependencies deps;
  deps.repository = repository;
  auto controller = std::make_shared<PendingNotesController>(std::move(deps));
  // The provider hands out the test's own controller, so notes added directly to it appear in the
  // section.
  ProviderContainer container({pendingNotesControllerProvider.overrideWith(
      [controller](Ref&) -> std::shared_ptr<PendingNotesController> { return controller; })});
  controller->addPendingNote(PendingNote{.id = "p1", .input = PendingNoteInput::AudioRecording{.localPath = "take.m4a"},
                                         .createdAt = DateTime::now()})
      .ignore();
  controller->addPendingNote(PendingNote{.id = "p2", .input = PendingNoteInput::Text{"call the venue"}, .createdAt = DateTime::now()})
      .ignore();

  std::vector<std::string> banners, asked;
  // The confirm hook reads this by reference when it is called, so changing it later changes the
  // next answer without new hooks.
  bool answer = false;
  PendingNotesHooks hooks;
  hooks.showBanner = [&](bool ok, const std::string& m) { banners.push_back((ok ? "ok: " : "error: ") + m); };
  hooks.confirm = [&](const std::string& title, const std::string&, const std::string&, const std::string&) {
    asked.push_back(title);
    // The future is already complete, so the answer stands in for a dialog that closes at once.
    return Future<bool>::value(answer);
  };
  WidgetTester t;
  t.pumpWidget(ProviderScope::withContainer(container, PendingNotesSection(hooks)));
  t.pumpAndSettle();
  // These are assertions that stop the test, because the taps below need both cards.
  ASSERT_TRUE(t.any(find::byKey(ValueKey("pending-card-p1"))));
  ASSERT_TRUE(t.any(find::byKey(ValueKey("pending-card-p2"))));

  // The recording's file went away since the list was read: a banner, and no retry.
  std::filesystem::remove(dir / "take.m4a");
  t.tap(find::byKey(ValueKey("pending-note-retry-p1")));
  t.pumpAndSettle();
  EXPECT_EQ(banners, std::vector<std::string>{"error: Original file no longer available"});

  // Discard removes the note only after a yes.
  t.tap(find::byKey(ValueKey("pending-note-discard-p2")));
  t.pumpAndSettle();
  EXPECT_EQ(asked, std::vector<std::string>{"Remove Pending Note?"});
  EXPECT_TRUE(t.any(find::byKey(ValueKey("pending-card-p2"))));
  answer = true;
  t.tap(find::byKey(ValueKey("pending-note-discard-p2")));
  t.pumpAndSettle();
  EXPECT_FALSE(t.any(find::byKey(ValueKey("pending-card-p2"))));
  // The card could vanish from the screen alone, so the stored note is checked as well.
  EXPECT_EQ(repository->getPendingNote("p2"), std::nullopt);

  // A retry sends the note's content again: it waits for the data-protection consent, and a
  // refusal leaves the note as it was.
  controller->addPendingNote(PendingNote{.id = "p3", .input = PendingNoteInput::Text{"book the room"}, .createdAt = DateTime::now()})
      .ignore();
  // The section is taken down and built again below so that it is given the hooks with the consent
  // question set. The container is kept, and with it the notes.
  t.pumpWidget(SizedBox::shrink());
  std::vector<std::string> consentAsked;
  bool consent = false;
  hooks.askConsent = [&](BuildContext&, const std::string& source) {
    consentAsked.push_back(source);
    return Future<bool>::value(consent);
  };
  banners.clear();
  t.pumpWidget(ProviderScope::withContainer(container, PendingNotesSection(hooks)));
  t.pumpAndSettle();
  // A text note has no file to look for, so this retry gets as far as the consent question.
  t.tap(find::byKey(ValueKey("pending-note-retry-p3")));
  t.pumpAndSettle();
  EXPECT_EQ(consentAsked, std::vector<std::string>{"pending_note"});
  EXPECT_TRUE(banners.empty());
  // A refused consent does not count as an attempt, and no banner is shown for it.
  EXPECT_EQ(repository->getPendingNote("p3")->retryCount, 0);
  consent = true;
  t.tap(find::byKey(ValueKey("pending-note-retry-p3")));
  t.pumpAndSettle();
  EXPECT_EQ(consentAsked.size(), 2u);
  // Only the number of banners is compared; the retry may report success or failure.
  EXPECT_EQ(banners.size(), 1u) << "the retry ran and reported its outcome";

  // The section is unmounted and a frame is run before the directory goes, so no mounted widget is
  // left working with it.
  t.pumpWidget(SizedBox::shrink());
  t.pump();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tess::app
