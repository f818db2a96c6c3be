// Which tiles the share menu offers, and the sheet itself: its switcher, the "Hide Timestamps"
// choice kept for the next sheet, the send to the user's address and a tile's share.
#include "tess/app/features/notes/share/export_actions.hpp"
#include "tess/app/features/notes/share/share_menu.hpp"
#include "tess/app/features/notes/share/share_with_others.hpp"
#include "tess/app/features/intake/web_handoff_service.hpp"
#include "tess/app/features/notes/providers/speaker_edits.hpp"

#include <map>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "share_test_support.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/flags/flag_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/features/feature_intro/feature_intro_controller.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/ui_kit/buttons/icon_button_container.hpp"
#include "tess/app/ui_kit/components/layout_widgets.hpp"
#include "tess/app/ui_kit/controls/toggles.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/animation.hpp"
#include "tess/toolkit/scroll.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/draggable_sheet.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/tester.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/animated_size.hpp"
#include "flags_test_support.hpp"

namespace tess::app {
namespace {

using namespace share_testing;
using namespace tess::ui;
using Tile = ShareTile;

// Checks the choice of tiles as a plain function, without building a sheet. The lists are compared
// as vectors, so the order of the tiles counts as much as their presence.
TEST(ShareTilesTest, TilesFollowTheKindTheNoteAndTheUser) {
  Note recording = sharedNote(NoteInput::AudioRecording{"/docs/a.m4a", std::nullopt});
  Note pdf = sharedNote(NoteInput::Document{"/docs/a.pdf", std::nullopt, std::string("application/pdf")});
  Note image = sharedNote(NoteInput::Document{"/docs/a.png", std::nullopt, std::string("image/png")});
  // The sharing to the web is left unset here, and the first cases accordingly expect no
  // shareWithOthers tile. The variants below change one fact at a time, or two for toWebReadOnly,
  // so that a differing list points at its cause.
  const ShareMenuFacts everything{.ownsNote = true, .sendToMyEmailOn = true, .hasText = true, .audioOffered = true};
  ShareMenuFacts readOnly = everything;
  readOnly.ownsNote = false;
  ShareMenuFacts noText = everything;
  noText.hasText = false;
  ShareMenuFacts toWeb = everything;
  toWeb.shareToWebOn = true;
  ShareMenuFacts toWebReadOnly = toWeb;
  toWebReadOnly.ownsNote = false;
  struct Case {
    const char* name;
    const Note* note;
    NoteOutputType kind;
    ShareMenuFacts facts;
    std::vector<Tile> tiles;
  };
  // Sending to one's own address and sharing with others need the owner, and appear for the
  // summary and the transcript. A summary without text loses the PDF, print and send tiles but
  // keeps plain text, audio and Markdown. The transcript kinds offer plainText, while Markdown
  // kinds offer plainTextWithoutMarkdown and a separate Markdown tile.
  const Case cases[] = {
      {"summary", &recording, NoteOutputType::summary, everything,
       {Tile::sendToMyEmail, Tile::pdfAndDocx, Tile::plainTextWithoutMarkdown, Tile::audio, Tile::print, Tile::markdown}},
      {"transcript", &recording, NoteOutputType::transcript, everything,
       {Tile::sendToMyEmail, Tile::pdfAndDocx, Tile::plainText, Tile::audio, Tile::print}},
      {"speaker view", &recording, NoteOutputType::diarization, everything, {Tile::pdfAndDocx, Tile::plainText, Tile::audio, Tile::print}},
      {"to-do list", &recording, NoteOutputType::todolist, everything, {Tile::pdfAndDocx, Tile::plainText, Tile::print}},
      {"e-mail", &recording, NoteOutputType::email, everything, {Tile::pdfAndDocx, Tile::plainText, Tile::mailApp, Tile::print}},
      {"someone else's note", &recording, NoteOutputType::summary, readOnly,
       {Tile::pdfAndDocx, Tile::plainTextWithoutMarkdown, Tile::audio, Tile::print, Tile::markdown}},
      {"empty summary", &recording, NoteOutputType::summary, noText, {Tile::plainTextWithoutMarkdown, Tile::audio, Tile::markdown}},
      {"PDF document", &pdf, NoteOutputType::summary, readOnly,
       {Tile::originalDocument, Tile::pdfAndDocx, Tile::plainTextWithoutMarkdown, Tile::audio, Tile::print, Tile::markdown}},
      {"summary shared with others", &recording, NoteOutputType::summary, toWeb,
       {Tile::shareWithOthers, Tile::sendToMyEmail, Tile::pdfAndDocx, Tile::plainTextWithoutMarkdown, Tile::audio, Tile::print,
        Tile::markdown}},
      {"transcript shared with others", &recording, NoteOutputType::transcript, toWeb,
       {Tile::shareWithOthers, Tile::sendToMyEmail, Tile::pdfAndDocx, Tile::plainText, Tile::audio, Tile::print}},
      {"key notes are not shared with others", &recording, NoteOutputType::keynotes, toWeb,
       {Tile::pdfAndDocx, Tile::plainTextWithoutMarkdown, Tile::print, Tile::markdown}},
      {"only the owner shares with others", &recording, NoteOutputType::summary, toWebReadOnly,
       {Tile::pdfAndDocx, Tile::plainTextWithoutMarkdown, Tile::audio, Tile::print, Tile::markdown}},
      {"image document", &image, NoteOutputType::keynotes, readOnly, {Tile::pdfAndDocx, Tile::plainTextWithoutMarkdown, Tile::print, Tile::markdown}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shareTilesFor(*c.note, c.kind, c.facts), c.tiles);
  }
}

TEST(ShareTilesTest, AudioIsOfferedOnlyWhenItCanBeFetched) {
  // The second argument of audioOffered is the answer of the address check: nothing while it runs,
  // then true or false. A local file needs no answer.
  Note local = sharedNote(NoteInput::AudioRecording{"/docs/a.m4a", std::nullopt});
  Note remote = sharedNote(NoteInput::AudioRecording{"", std::string("https://files/a.m4a")});
  Note sample = remote;
  sample.isSampleNote = true;
  NoteInput::MeetingRecording meeting;
  meeting.audioUrl = "https://files/call.mp4";
  Note video = sharedNote(meeting);
  Note text = sharedNote(NoteInput::Text{"typed"});
  EXPECT_TRUE(audioOffered(local, std::nullopt));
  EXPECT_FALSE(audioOffered(remote, std::nullopt));  // the check still runs
  EXPECT_FALSE(audioOffered(remote, false));
  // A sample note's audio is offered even when the check says no.
  EXPECT_TRUE(audioOffered(sample, false));
  EXPECT_TRUE(audioOffered(video, true));
  EXPECT_TRUE(noteAudioFacts(video).isVideo);
  // A typed note has no audio at all, so even a positive check offers none.
  EXPECT_FALSE(audioOffered(text, true));
}

TEST(ShareTilesTest, SwitcherAndButton) {
  Note note = sharedNote();
  // The switcher moves between the recording's summary and transcript, so it is absent for other
  // kinds such as the e-mail, and for a document even when its summary is open.
  EXPECT_TRUE(showsShareKindSwitcher(note, NoteOutputType::transcript));
  EXPECT_FALSE(showsShareKindSwitcher(note, NoteOutputType::email));
  EXPECT_FALSE(offersSpeakersInSwitcher(note));
  // A finished diarization with a segment is what adds the speakers to the switcher; the same note
  // did not offer them one line earlier.
  note.outputs.set(NoteOutputType::diarization, done(Json{{"segments", Json::array({Json{{"speaker", "SPEAKER_0"}, {"text", "Hi"}, {"start", 0}, {"end", 1}}})}, {"language", "en"}}));
  EXPECT_TRUE(offersSpeakersInSwitcher(note));
  Note document = sharedNote(NoteInput::Document{"/docs/a.pdf"});
  EXPECT_FALSE(showsShareKindSwitcher(document, NoteOutputType::summary));
  EXPECT_TRUE(showsShareButton(note, NoteOutputType::summary));
  // The kind decides about the button: the same note shows it for the summary but not for key
  // notes or a quiz.
  EXPECT_FALSE(showsShareButton(note, NoteOutputType::keynotes));
  EXPECT_FALSE(showsShareButton(note, NoteOutputType::quiz));
}

// Runs the real sheets in a widget tester, with the services behind them replaced through provider
// overrides. A test first adjusts the fakes, then calls show() or showWith(), which mounts a page
// and taps its button, and afterwards reads both the widget tree and the fakes' records.
class ShareSheetTest : public ::testing::Test {
 protected:
  // Starts with a signed-in user who has an address. Tests about guests replace this user before
  // they show anything, because showWith() is what makes the auth notifier read it.
  ShareSheetTest() {
    device_.temp = std::filesystem::path(::testing::TempDir()) / ("share_sheet_" + std::to_string(::getpid()));
    auth_->setUser(cloud::User{.uid = "u1", .email = std::string("ann@example.com")});
  }
  // The order matters: the widgets are unmounted first, while the container they read from still
  // works, then the container is disposed, and the files go last.
  ~ShareSheetTest() override {
    t_.pumpWidget(SizedBox::shrink());
    c_.dispose();
    std::filesystem::remove_all(device_.temp);
  }
  // The future is ignored because the tests look at the tree while the sheet is still open. The
  // note and the kind are captured by value, so tapping the button again opens the same sheet
  // anew.
  void show(Note note, NoteOutputType kind) {
    showWith([note, kind](BuildContext& at) { openNoteShareSheet(at, note, kind).ignore(); });
  }
  // A page whose one button runs `open` with its context.
  void showWith(std::function<void(BuildContext&)> open) {
    // Loads the fake user into the auth notifier; the pump lets that finish before a widget asks
    // who is signed in.
    c_.read(authNotifierProvider.notifier()).initialize().ignore();
    t_.pump();
    auto page = [open](BuildContext&) -> WidgetPtr {
      return Builder([open](BuildContext& context) -> WidgetPtr {
        // The context comes from below the Navigator, so the sheet can find it. The pointer is
        // valid only while this page is mounted, which holds for the taps in these tests,
        // including a second opening.
        BuildContext* at = &context;
        return GestureDetector({.onTap = [at, open] { open(*at); }, .child = Text("open share", {.key = ValueKey("open_share")})});
      });
    };
    WidgetPtr navigator = Navigator({.initialRoute = [page] { return std::make_shared<PageRoute>(page); }});
    // The scope is given the fixture's container instead of making its own, so widgets and tests
    // see the same providers.
    t_.pumpWidget(ProviderScope::withContainer(
        c_, Theme(AppTheme::lightTheme().themeData(), ThemeProvider(AppTheme::lightTheme(), navigator))));
    t_.tap(find::byKey(ValueKey("open_share")));
    t_.pumpAndSettle();
  }
  bool shows(const std::string& text) { return t_.any(find::text(text)); }

  WidgetTester t_;
  FakeDevice device_;
  std::shared_ptr<cloud::FakeAuth> auth_ = std::make_shared<cloud::FakeAuth>();
  // How often the sheet for linking an account was asked for.
  int linkSheets_ = 0;
  // Built by a lambda called on the spot, so the callback can be set before the container takes
  // the host. The fake sheet finishes at once and does not change the user: a guest is still a
  // guest afterwards.
  std::shared_ptr<FeatureIntroHost> introHost_ = [this] {
    auto host = std::make_shared<FeatureIntroHost>();
    host->showLinkAccountForWeb = [this] {
      ++linkSheets_;
      return Future<void>::value();
    };
    return host;
  }();
  std::shared_ptr<SharedPrefsService> prefs_ =
      std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current());
  // Sending to one's own address is the one flag switched on. Tests that need more add to values
  // or payloads before the sheet is shown.
  std::shared_ptr<testing::FakeFlags> flags_ =
      std::make_shared<testing::FakeFlags>(std::set<std::string>{"is_send_to_my_email_enabled"});
  std::vector<std::string> launched_;  // the addresses opened in the browser
  std::shared_ptr<cloud::FakeDocumentStore> documents_ = std::make_shared<cloud::FakeDocumentStore>();
  // The HEAD checks asked for, by address, answered by the test.
  std::map<std::string, std::shared_ptr<Completer<int>>> heads_;
  std::shared_ptr<cloud::FakeFunctions> functions_ = std::make_shared<cloud::FakeFunctions>();
  // Must stay the last member: members are built in order of declaration, and these overrides copy
  // the pointers above. For the same reason a test changes a fake in place; assigning a new
  // pointer later would not reach the container.
  ProviderContainer c_{std::vector<Override>{
      noteOriginalHeadRequestProvider.overrideWithValue(OriginalHeadRequest([this](std::string url, std::chrono::milliseconds) {
        // A repeated request for the same address replaces the completer, so a test always answers
        // the latest one. Until it does, the sheet sees a check that is still running.
        auto& answer = heads_[url];
        answer = std::make_shared<Completer<int>>();
        return answer->future();
      })),
      firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth_)),
      sharedPrefsServiceProvider.overrideWithValue(prefs_),
      flagAnalyticsServiceProvider.overrideWithValue(std::static_pointer_cast<FlagAnalyticsService>(flags_)),
      webHandoffServiceProvider.overrideWithValue(std::make_shared<WebHandoffService>(WebHandoffPorts{
          .webOrigin = "https://web.test",
          .webAppHosts = {"web.test"},
          .signedInNonGuest = [] { return true; },
          .createWebAuthCode = [] { return Future<std::optional<std::string>>::value(std::string("c0de")); },
          .launchExternal =
              [this](const std::string& url) {
                // Records the address and reports success without opening a browser.
                launched_.push_back(url);
                return Future<bool>::value(true);
              }})),
      noteShareServicesProvider.overrideWithValue(std::shared_ptr<const NoteShareServices>(device_.services())),
      featureIntroHostProvider.overrideWithValue(introHost_),
      notesDocumentStoreProvider.overrideWithValue(std::static_pointer_cast<cloud::DocumentStore>(documents_)),
      callableFunctionsProvider.overrideWithValue(std::static_pointer_cast<cloud::Functions>(functions_)),
  }};
};

TEST_F(ShareSheetTest, SwitchingKindsChangesTheTilesAndHideTimestampsCarriesOver) {
  // No diarization is added to this note, which is why the switcher shows no "Speakers" below.
  show(sharedNote(NoteInput::AudioRecording{"/docs/a.m4a", std::nullopt}), NoteOutputType::summary);
  EXPECT_EQ(device_.events, std::vector<std::string>{"note_detail_action_share_sheet_opened"});
  for (const char* text : {"Share/Export", "Summary", "Transcript", "Send to My Email", "PDF", "DOCX", "Plain Text", "Audio", "Print", "Markdown"})
    EXPECT_TRUE(shows(text)) << text;
  // The choice belongs to the transcript, so it is absent on the summary and appears after the
  // switch.
  EXPECT_FALSE(shows("Hide Timestamps"));
  EXPECT_FALSE(shows("Speakers"));

  t_.tap(find::byKey(ValueKey("share_kind_transcript")));
  t_.pumpAndSettle();
  EXPECT_TRUE(shows("Hide Timestamps"));
  EXPECT_FALSE(shows("Markdown"));
  t_.tap(find::text("Hide Timestamps"));
  t_.pumpAndSettle();
  // Stored as soon as the switch is tapped, before anything has been shared.
  EXPECT_TRUE(prefs_->getShareHideTimestamps());

  // The transcript's plain text, once the sheet has closed, without its timestamps.
  t_.tap(find::byKey(ValueKey("share_tile_plain_text")));
  t_.pumpAndSettle();
  // The tile closes the sheet before the share runs. The share then drops the "[1:05]" and
  // "[62:05]" marks that the same transcript has otherwise.
  EXPECT_FALSE(t_.any(find::byKey(ValueKey("share_sheet"))));
  ASSERT_EQ(device_.shares.size(), 1u);
  EXPECT_EQ(device_.shares[0].text, "Hello\n\nBye");
  EXPECT_EQ(device_.ratingAsks, std::vector<std::string>{"note_share"});

  // Opens a second sheet from the same page. It starts on the summary again, so the test has to
  // switch to the transcript before the remembered setting is visible.
  t_.tap(find::byKey(ValueKey("open_share")));
  t_.pumpAndSettle();
  t_.tap(find::byKey(ValueKey("share_kind_transcript")));
  t_.pumpAndSettle();
  EXPECT_TRUE(t_.widget<ReusableSwitch>(find::byKey(ValueKey("share_hide_timestamps_switch"))).args.value);
}

// The sheet opens at 0.9 of the screen and its header drags it between 0.85 and 0.95; the chosen
// segment of the switcher is the raised one.
TEST_F(ShareSheetTest, TheSheetDragsBetween85And95HundredthsAndRaisesTheChosenKind) {
  show(sharedNote(NoteInput::AudioRecording{"/docs/a.m4a", std::nullopt}), NoteOutputType::summary);
  const auto sheets = t_.matches(find::byType<DraggableScrollableSheet>());
  ASSERT_EQ(sheets.size(), 1u);
  // The cast holds because the finder matched by this very type, and the size check above
  // guarantees an element to read.
  const auto& a = static_cast<const DraggableScrollableSheet&>(*sheets.front()->widgetPtr()).args;
  EXPECT_EQ(std::vector<double>({a.initialChildSize, a.minChildSize, a.maxChildSize}), std::vector<double>({0.9, 0.85, 0.95}));
  EXPECT_FALSE(a.snap);
  // Read from the rendered node's properties, so it is the height after layout and not the
  // configured fraction.
  auto height = [&] { return nlohmann::json::parse(t_.nodeProps(find::byKey(ValueKey("draggable_sheet"))))["height"].get<double>(); };
  const double opened = height();
  // The sheet opens at 0.9 of the screen, so dividing by 0.9 gives the full height without relying
  // on the tester's screen size.
  const double screen = opened / 0.9;
  // It stays where it is let go (no snapping), and goes no higher than 0.95 nor lower than 0.85.
  t_.drag(find::text("Share/Export"), {0, -20});
  t_.pumpAndSettle();
  // Dragging up is a negative distance and makes the sheet taller. The exact sum holds as long as
  // 20 is less than the 0.05 of the screen left above the opening height.
  EXPECT_NEAR(height(), opened + 20, 0.01);
  t_.drag(find::text("Share/Export"), {0, -200});
  t_.pumpAndSettle();
  // A drag of 200 goes past the limit, and the sheet stops at 0.95.
  EXPECT_NEAR(height(), screen * 0.95, 0.01);
  t_.drag(find::text("Share/Export"), {0, 60});
  t_.pumpAndSettle();
  // The 60 are counted from the limit itself, so the part of the last drag beyond it was not
  // stored up. The result stays above the lower limit when a tenth of the screen exceeds 60, that
  // is, on a screen taller than 600.
  EXPECT_NEAR(height(), screen * 0.95 - 60, 0.01);
  EXPECT_TRUE(shows("Share/Export"));

  // More than one element can match the key, so the animated container among them is picked out.
  // The reference points into the current tree; look the segment up again after a pump instead of
  // keeping it.
  auto segment = [&](const char* kind) -> const AnimatedContainer& {
    for (Element* e : t_.matches(find::byKey(ValueKey(std::string("share_kind_") + kind))))
      if (auto* w = dynamic_cast<const AnimatedContainer*>(e->widgetPtr().get())) return *w;
    throw std::logic_error("no segment");
  };
  // The chosen segment is recognised by its shadow, the others having none.
  auto raised = [&](const char* kind) { return !segment(kind).box.decoration->boxShadow.empty(); };
  EXPECT_TRUE(raised("summary"));
  EXPECT_FALSE(raised("transcript"));
  EXPECT_EQ(segment("summary").anim.duration, Duration(std::chrono::milliseconds(150)));
  t_.tap(find::byKey(ValueKey("share_kind_transcript")));
  t_.pumpAndSettle();
  EXPECT_FALSE(raised("summary"));
  EXPECT_TRUE(raised("transcript"));
}

// "Share This Note" counts the access requests of the live note (none for a sample note).
TEST_F(ShareSheetTest, TheFirstTileCountsTheLiveNotesAccessRequests) {
  // Without this flag the tile is not offered. It is set before show(), so the sheet reads it on
  // opening.
  flags_->values["is_share_to_web_enabled"] = true;
  // The note handed to the sheet says 0 and the stored one says 2. The label can show 2 only if it
  // follows the document store and not the note it was given.
  Note opened = sharedNote();
  opened.pendingAccessRequestCount = 0;
  Note stored = opened;
  stored.pendingAccessRequestCount = 2;
  documents_->set("notes/n1", nlohmann::json(stored.toJson())).ignore();
  show(opened, NoteOutputType::summary);
  EXPECT_TRUE(shows("2 people are requesting access"));
  EXPECT_TRUE(t_.any(find::byKey(ValueKey("share_primary_badge"))));
  // The primary tile is filled with the primary gradient; its badge is the design system's count badge.
  const Container* primary = nullptr;
  // Several widgets carry the key; the loop keeps the last plain Container among them, which is
  // where the decoration is checked.
  for (Element* e : t_.matches(find::byKey(ValueKey("share_tile_share_with_others"))))
    if (auto* w = dynamic_cast<const Container*>(e->widgetPtr().get())) primary = w;
  ASSERT_NE(primary, nullptr);
  ASSERT_TRUE(primary->args.decoration && primary->args.decoration->gradient);
  EXPECT_EQ(primary->args.decoration->gradient->colors, AppThemeColorScheme::light().fillPrimary);
  EXPECT_EQ(t_.matches(find::byType<CountBadge>()).size(), 1u);
  // The stored note changes while the sheet is open, and the label follows without a new opening.
  // One request also switches the wording to the singular.
  stored.pendingAccessRequestCount = 1;
  documents_->set("notes/n1", nlohmann::json(stored.toJson())).ignore();
  t_.pumpAndSettle();
  EXPECT_TRUE(shows("1 person is requesting access"));

  // Takes the first page down, so that texts of the earlier sheet cannot satisfy the checks on the
  // sample note.
  t_.pumpWidget(SizedBox::shrink());
  Note sample = opened;
  sample.isSampleNote = true;
  // Three requests on a sample note are ignored: the tile keeps its general text and has no badge.
  sample.pendingAccessRequestCount = 3;
  show(sample, NoteOutputType::summary);
  EXPECT_TRUE(shows("Invite people privately or share a public link"));
  EXPECT_FALSE(t_.any(find::byKey(ValueKey("share_primary_badge"))));
}

// Audio kept only on the server: the sheet asks whether its address still answers, and offers
// "Audio" (or "Video") only once it does.
TEST_F(ShareSheetTest, AudioOnlyOnTheServerIsOfferedOnceItsAddressAnswers) {
  NoteInput::MeetingRecording meeting;
  meeting.audioUrl = "https://files/call.mp4";
  struct Case {
    NoteInput input;
    std::string url;
    int status;
    const char* tile;  // the tile once answered, or none
  };
  // Covers two refusals and two good answers. Each case has an address of its own, which also
  // labels it in a failure.
  for (const Case& k : {Case{NoteInput::AudioRecording{"", std::string("https://files/a.m4a")}, "https://files/a.m4a", 404, nullptr},
                        Case{NoteInput::AudioRecording{"", std::string("https://files/b.m4a")}, "https://files/b.m4a", 410, nullptr},
                        Case{NoteInput::AudioRecording{"", std::string("https://files/c.m4a")}, "https://files/c.m4a", 200, "Audio"},
                        Case{meeting, "https://files/call.mp4", 200, "Video"}}) {
    SCOPED_TRACE(k.url);
    // Forgets the earlier requests and unmounts the old sheet, so the count below can come only
    // from the sheet opened in this round.
    heads_.clear();
    t_.pumpWidget(SizedBox::shrink());
    show(sharedNote(k.input), NoteOutputType::summary);
    ASSERT_EQ(heads_.count(k.url), 1u);
    EXPECT_TRUE(shows("Plain Text"));
    // The other tiles do not wait for the check; only the audio tile is held back.
    EXPECT_FALSE(shows("Audio") || shows("Video"));  // still asking
    heads_[k.url]->complete(k.status);
    t_.pumpAndSettle();
    // Both labels are checked in each case, so a video offered as "Audio" fails as well. For a
    // refused address the right side is false and neither may appear.
    EXPECT_EQ(shows("Audio"), k.tile && std::string(k.tile) == "Audio");
    EXPECT_EQ(shows("Video"), k.tile && std::string(k.tile) == "Video");
  }
}

TEST_F(ShareSheetTest, SendToMyAddressRunsOnceAndClosesTheSheet) {
  // Holds the send open until the test completes it. Without the gate the first send could finish
  // before the second tap, and the guard against a double send would not be exercised.
  device_.sendGate = std::make_shared<Completer<void>>();
  show(sharedNote(), NoteOutputType::transcript);
  t_.tap(find::byKey(ValueKey("share_tile_send_to_my_email")));
  t_.pump();
  t_.tap(find::byKey(ValueKey("share_tile_send_to_my_email")));
  t_.pump();
  // The sheet stays up while the send is running and closes only after it is done.
  EXPECT_TRUE(t_.any(find::byKey(ValueKey("share_sheet"))));
  device_.sendGate->complete();
  t_.pumpAndSettle();
  // One entry for two taps, made for the transcript, hence the true beside the id.
  EXPECT_EQ(device_.sentToMe, (std::vector<std::pair<std::string, bool>>{{"n1", true}}));
  EXPECT_EQ(device_.successes, std::vector<std::string>{"Summary sent to ann@example.com"});
  EXPECT_FALSE(t_.any(find::byKey(ValueKey("share_sheet"))));
}

TEST_F(ShareSheetTest, AGuestIsAskedToLinkAnAccountAndNothingIsSent) {
  // Replaced before show(), so the sheet opens for an anonymous user who has no address.
  auth_->setUser(cloud::User{.uid = "u1", .isAnonymous = true});
  show(sharedNote(), NoteOutputType::summary);
  t_.tap(find::byKey(ValueKey("share_tile_send_to_my_email")));
  t_.pumpAndSettle();
  EXPECT_EQ(linkSheets_, 1);
  // The user is looked at again after the linking sheet. As it changed nothing here, the send is
  // given up and the share sheet stays open.
  EXPECT_TRUE(device_.sentToMe.empty());  // still a guest after the sheet
  EXPECT_TRUE(t_.any(find::byKey(ValueKey("share_sheet"))));
}

TEST_F(ShareSheetTest, TheWebAppDialogAsksAGuestToLinkAnAccountFirst) {
  auth_->setUser(cloud::User{.uid = "guest", .isAnonymous = true});
  // The guard runs before the dialog. For a guest the linking sheet comes up in its place, and the
  // one event logged names that step.
  showWith([](BuildContext& at) { openTessivaneForWebDialogWithAnonGuard(at).ignore(); });
  EXPECT_EQ(linkSheets_, 1);
  EXPECT_FALSE(shows("Meet Tessivane for Web"));
  EXPECT_EQ(device_.events, std::vector<std::string>{"settings_action_tessivane_for_web_link_account_shown"});
}

TEST_F(ShareSheetTest, TheWebAppDialogWithoutAnAddressOnlyCloses) {
  // The fixture's user is no guest, so the dialog opens directly. No address is configured for the
  // web app, so the button just closes the dialog and logs an empty url.
  showWith([](BuildContext& at) { openTessivaneForWebDialogWithAnonGuard(at).ignore(); });
  EXPECT_EQ(linkSheets_, 0);
  EXPECT_TRUE(shows("Meet Tessivane for Web"));
  EXPECT_TRUE(shows("Access your notes on the web and capture perfect notes in online meetings"));
  t_.tap(find::text("Check It Out"));
  t_.pumpAndSettle();
  EXPECT_FALSE(shows("Meet Tessivane for Web"));
  EXPECT_EQ(device_.events, (std::vector<std::string>{"settings_action_tessivane_for_web_dialog_shown",
                                                      "settings_action_tessivane_for_web_dialog_continue_tapped"}));
  EXPECT_EQ(device_.eventParams.back()["url"], "");
}

TEST_F(ShareSheetTest, CheckItOutOpensTheWebAppSignedIn) {
  // Gives the flag a payload with an address on the web host that the fixture's handoff service
  // accepts.
  flags_->payloads["tessivane_for_web"] = nlohmann::json{{"url", "https://web.test/notes"}};
  // Reading the flag once starts loading it and the pump lets it arrive, so the address is there
  // when the dialog asks for it.
  readFlag(c_, AppFlags::tessivaneForWebUrl);  // the flags load
  t_.pump();
  showWith([](BuildContext& at) { openTessivaneForWebDialogWithAnonGuard(at).ignore(); });
  t_.tap(find::text("Check It Out"));
  t_.pumpAndSettle();
  EXPECT_FALSE(shows("Meet Tessivane for Web"));
  EXPECT_EQ(device_.eventParams.back()["url"], "https://web.test/notes");
  ASSERT_EQ(launched_.size(), 1u);
  // The browser is sent to the handoff page with the one-time code "c0de", and the page wanted
  // goes along as the redirect: the path /notes, encoded as %2Fnotes. Only the beginning is
  // compared, so further parameters may follow.
  EXPECT_EQ(launched_[0].rfind("https://web.test/auth/handoff?code=c0de&redirect=%2Fnotes", 0), 0u) << launched_[0];
}

// The owner's share button keeps the note's access requests loaded: the share-with-others sheet
// opens on them without asking again, and a new request loads the list again.
TEST_F(ShareSheetTest, TheOwnersShareButtonKeepsTheAccessRequestsLoaded) {
  // Counts how often the list of requests is fetched, which is what this test is about.
  int asked = 0;
  nlohmann::ordered_json people = nlohmann::ordered_json::array(
      {nlohmann::ordered_json{{"requesterUid", "r1"}, {"requesterEmail", "bo@example.com"}, {"requesterName", "Bo"}}});
  // Captures by reference: the answer is built from the current people on each call, so adding a
  // person below changes the next answer.
  functions_->on("listNoteAccessRequests", [&](const nlohmann::ordered_json&) {
    ++asked;
    return nlohmann::ordered_json{{"success", true}, {"requests", people}};
  });
  Note note = sharedNote();
  note.pendingAccessRequestCount = 1;
  documents_->set("notes/n1", nlohmann::json(note.toJson())).ignore();
  c_.read(authNotifierProvider.notifier()).initialize().ignore();
  t_.pump();
  // Builds a page of its own because the share button must stay mounted beside the control that
  // opens the other sheet. showWith() has room for a single control.
  auto page = [note](BuildContext&) -> WidgetPtr {
    return Builder([note](BuildContext& context) -> WidgetPtr {
      BuildContext* at = &context;
      return Column({.children = {NoteShareButton(note, NoteOutputType::summary),
                                  GestureDetector({.onTap = [at, note] { showShareWithOthersBottomSheet(*at, note, NoteOutputType::summary).ignore(); },
                                                   .child = Text("open others", {.key = ValueKey("open_others")})})}});
    });
  };
  WidgetPtr navigator = Navigator({.initialRoute = [page] { return std::make_shared<PageRoute>(page); }});
  t_.pumpWidget(ProviderScope::withContainer(
      c_, Theme(AppTheme::lightTheme().themeData(), ThemeProvider(AppTheme::lightTheme(), navigator))));
  t_.pumpAndSettle();
  // The button fetched the list as soon as it was mounted, before any sheet was opened.
  EXPECT_EQ(asked, 1);  // the button alone

  t_.tap(find::byKey(ValueKey("open_others")));
  t_.pumpAndSettle();
  EXPECT_TRUE(shows("Bo"));
  // The sheet shows Bo from the list already loaded, so opening it costs no second call.
  EXPECT_EQ(asked, 1);

  // The person is added before the note is stored: the changed count is what triggers the new
  // fetch, and that fetch must already find Cy.
  people.push_back(nlohmann::ordered_json{{"requesterUid", "r2"}, {"requesterEmail", "cy@example.com"}, {"requesterName", "Cy"}});
  note.pendingAccessRequestCount = 2;
  documents_->set("notes/n1", nlohmann::json(note.toJson())).ignore();
  t_.pumpAndSettle();
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(shows("Cy"));
}

// Back from the invitation page, the main page's list is scrolled where the user left it.
TEST_F(ShareSheetTest, TheMainPageKeepsItsScrollPlaceAcrossTheInvitationPage) {
  Note note = sharedNote(NoteInput::AudioRecording{"/docs/a.m4a", std::nullopt});
  // As a sample the note needs no entry in the document store; the sheet works on the note it was
  // given.
  note.isSampleNote = true;
  note.sharedWithEmails = {"a@example.com", "b@example.com", "c@example.com"};
  showWith([note](BuildContext& at) { showShareWithOthersBottomSheet(at, note, NoteOutputType::summary).ignore(); });
  // Looked up afresh at each use, because the main page is left and shown again in between and an
  // element held from before could be gone.
  auto mainScroll = [] {
    return find::descendant(find::byKey(ValueKey("share_main_page")), find::byType<SingleChildScrollView>()).first();
  };
  t_.scrollTo(mainScroll(), 120, 900, 400);
  t_.pump();
  t_.tap(find::text("Add Email Address"));
  t_.pumpAndSettle();
  ASSERT_TRUE(t_.any(find::byKey(ValueKey("share_invite_page"))));
  t_.tap(find::descendant(find::byKey(ValueKey("share_invite_page")), find::byType<ReusableBackButton>()));
  t_.pumpAndSettle();
  ASSERT_TRUE(t_.any(find::byKey(ValueKey("share_main_page"))));
  // The offset of 120 set before the visit to the invitation page must still be there.
  EXPECT_EQ(nlohmann::json::parse(t_.nodeProps(mainScroll()))["offset"], 120);
}

// Towards the invitation page the sheet's height follows the new page over 250 ms (ease-in-out
// cubic), and the e-mail field takes the focus only once the page has slid in, 260 ms after the
// tap; back on the main page it gives the focus up.
TEST_F(ShareSheetTest, TheSheetsHeightFollowsTheNewPageAndTheAddressFieldIsFocusedOnceItHasSlidIn) {
  using namespace std::chrono_literals;
  Note note = sharedNote(NoteInput::AudioRecording{"/docs/a.m4a", std::nullopt});
  note.isSampleNote = true;
  showWith([note](BuildContext& at) { showShareWithOthersBottomSheet(at, note, NoteOutputType::summary).ignore(); });
  const auto box = find::byKey(ValueKey("share_sheet_height"));
  ASSERT_TRUE(t_.any(box));
  // The listener inside the box reports the size of the page's content. The test feeds it sizes by
  // hand, which makes the heights independent of fonts and real layout.
  const auto measured = find::descendant(box, find::byType<LayoutListener>()).first();
  const auto height = [&] {
    const auto p = nlohmann::json::parse(t_.nodeProps(box));
    // -1 stands for a box without a fixed height, which cannot be mistaken for a measured one.
    return p.contains("height") ? p["height"].get<double>() : -1.0;
  };
  t_.reportLayout(measured, {390, 520});
  t_.pump();
  // The first measurement applies at once, with no animation, because there is no earlier height
  // to start from.
  EXPECT_EQ(height(), 520);

  t_.tap(find::text("Add Email Address"));
  // Reported before the next pump, so the tap and the new height fall into the same frame and the
  // animation starts there, still at 520.
  t_.reportLayout(measured, {390, 320});
  t_.pump();
  EXPECT_EQ(height(), 520);
  EXPECT_EQ(FocusNode::primaryFocus(), nullptr) << "no keyboard while the page slides in";
  t_.pump(125ms);
  // 125 of 250 ms is half the time. The height has to fall by 200, from 520 to 320, so it should
  // have lost 200 times the curve's value at 0.5.
  EXPECT_NEAR(height(), 520 - 200 * Curves::easeInOutCubic.transform(0.5), 1.0);
  t_.pump(125ms);
  EXPECT_EQ(height(), 320);
  // The height has arrived after 250 ms, but the focus is due at 260, so the field must still be
  // without it.
  EXPECT_EQ(FocusNode::primaryFocus(), nullptr);
  // Brings the time since the tap to 262 ms, just past the moment the field takes the focus.
  t_.pump(12ms);
  ASSERT_NE(FocusNode::primaryFocus(), nullptr);
  EXPECT_TRUE(t_.any(find::byKey(ValueKey("share_invite_email"))));

  // Back on the main page the field gives the focus up.
  t_.tap(find::descendant(find::byKey(ValueKey("share_invite_page")), find::byType<ReusableBackButton>()));
  t_.pump();
  // One pump is enough: the focus is given up at the start of the way back, not after the page has
  // slid out.
  EXPECT_EQ(FocusNode::primaryFocus(), nullptr);
}

TEST_F(ShareSheetTest, ShareThisNoteOpensTheSheetWithOnlyWhatTheNoteHas) {
  Note note = sharedNote(NoteInput::AudioRecording{"/docs/a.m4a", std::nullopt});
  note.isSampleNote = true;  // no live handle in this test: the sheet works on the note it was given
  showWith([note](BuildContext& at) { showShareWithOthersBottomSheet(at, note, NoteOutputType::summary).ignore(); });
  // The note has neither access requests nor people it is shared with, so those two sections are
  // left out instead of being shown empty.
  for (const char* text : {"Share This Note", "Anyone with the Link", "Only You", "Invite People", "Add Email Address"})
    EXPECT_TRUE(shows(text)) << text;
  for (const char* text : {"Access Requests", "Who Has Access"}) EXPECT_FALSE(shows(text)) << text;
  t_.tap(find::text("Add Email Address"));
  t_.pumpAndSettle();
  EXPECT_TRUE(shows("Invite"));
  // The list of invitees has no heading while no address has been added.
  EXPECT_FALSE(shows("Invitees"));
}


// A control around the download button (the player's "Download Recording" row) starts the button
// through its key: the button shows its progress while the share sheet is up, "Retry" after a
// failed download, and a second start while one runs does nothing.
TEST(DownloadButtonTest, ARowAroundTheButtonStartsItAndItShowsProgressAndRetry) {
  // Needs no navigator, theme or sign-in, so it sets up a small container by hand instead of using
  // the fixture above.
  WidgetTester t;
  FakeDevice device;
  device.temp = std::filesystem::path(::testing::TempDir()) / ("download_row_" + std::to_string(::getpid()));
  std::filesystem::create_directories(device.temp);
  auto services = device.services();
  auto sheet = std::make_shared<Completer<ShareOutcome>>();
  // Replaces the fake's share sheet with one that stays open until the test completes it;
  // otherwise the progress state would be over before it could be checked. It records the request
  // as the fake does, and has to be in place before the button is started.
  services->share = [&device, sheet](ShareRequest r) {
    device.shares.push_back(r);
    return sheet->future();
  };
  ProviderContainer c{std::vector<Override>{noteShareServicesProvider.overrideWithValue(std::shared_ptr<const NoteShareServices>(services))}};
  // The key links the two widgets: the row passes it to startDownloadAndShare, which reaches the
  // button mounted under the same key.
  GlobalKey<> key;
  t.pumpWidget(ProviderScope::withContainer(
      c, Column({.children = {GestureDetector({.onTap = [key] { startDownloadAndShare(key); },
                                               .child = Text("Download Recording", {.key = ValueKey("row")})}),
                              DownloadButton("", "https://files/a.m4a", std::string("Weekly"), Color(0xFF000000), 20, key)}})));
  // The first start fails at the download, so the button ends in its Retry state and no sheet was
  // opened.
  device.download = {404, "", ""};
  t.tap(find::byKey(ValueKey("row")));
  t.pumpAndSettle();
  EXPECT_TRUE(t.any(find::byKey(ValueKey("download_retry"))));
  EXPECT_TRUE(device.shares.empty());

  device.download = {200, "audio/mp4", "AUDIO"};
  t.tap(find::byKey(ValueKey("row")));
  // One pump and no settling, because the share is deliberately left unfinished and the progress
  // has to be seen while it runs.
  t.pump();
  EXPECT_TRUE(t.any(find::byKey(ValueKey("download_loading"))));
  t.tap(find::byKey(ValueKey("row")));
  t.pump();
  // The second tap came while the first share was still open, and one recorded share shows that it
  // was ignored. ASSERT protects the indexing that follows.
  ASSERT_EQ(device.shares.size(), 1u);
  EXPECT_EQ(std::filesystem::path(device.shares[0].files[0].path).extension(), ".m4a");
  // Closing the sheet lets the button return to its icon, show the banner and delete the copy.
  sheet->complete(ShareOutcome::success);
  t.pumpAndSettle();
  EXPECT_TRUE(t.any(find::byKey(ValueKey("download_icon"))));
  EXPECT_EQ(device.successes, std::vector<std::string>{"Audio file shared successfully"});
  EXPECT_FALSE(std::filesystem::exists(device.shares[0].files[0].path));
  // The same order as in the fixture's destructor: widgets first, then the container they use,
  // then the files.
  t.pumpWidget(SizedBox::shrink());
  c.dispose();
  std::filesystem::remove_all(device.temp);
}

}  // namespace
}  // namespace tess::app
