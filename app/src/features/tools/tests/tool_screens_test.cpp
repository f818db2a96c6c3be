// The tools sheet on a live note (a start, its spinner, the page once the output is under way, a
// failed start), the loading scaffold, and the e-mail, key notes and podcast pages' states.
#include <gtest/gtest.h>

#include <algorithm>

#include "tools_test_support.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/features/notes/providers/speaker_edits.hpp"
#include "tess/app/features/notes/share/export_actions.hpp"
#include "tess/app/features/tools/note_tools.hpp"
#include "tess/app/features/tools/output_pages.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/toolkit/draggable_sheet.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;
using namespace std::chrono_literals;
using namespace tools_test;
using ScreensJson = nlohmann::json;

// Builds a completed text note around the passed outputs. SUMMARY is written last, into the
// function's own copy, so it replaces any SUMMARY the caller passed: toolNote({"QUIZ": ...}) gives
// QUIZ plus the fixed summary. A test that needs another summary has to edit the returned JSON, as
// the templates test does.
ScreensJson toolNote(ScreensJson outputs) {
  outputs["SUMMARY"] = ScreensJson{{"state", "COMPLETED"}, {"data", {{"summary", "The plan."}}}};
  return ScreensJson{{"user_id", "u1"},
              {"state", "COMPLETED"},
              {"title", "Planning"},
              {"input", {{"type", "text"}, {"content", "We plan."}}},
              {"outputs", outputs}};
}

// Mounts the sheet alone as the page's content and turns each navigation request into a string, so
// the tests check routes without building the target pages.
class ToolsSheetTest : public ::testing::Test {
 protected:
  void showSheet() {
    NoteDetailHooks hooks;
    hooks.pushNoteRoute = [this](const std::string& route, const std::string& id, const Note* note) {
      pushed.push_back(route + ":" + id + (note ? ":note" : ""));
    };
    h.show([hooks](BuildContext&) { return NoteToolsBottomSheet("n1", hooks); });
  }
  // The to-do flag is the single one switched on; the test that expects the to-do tile and no
  // e-mail tile depends on this set.
  ToolsHarness h{{"is_note_todolist_enabled"}};
  std::vector<std::string> pushed;
};

// The tap and the navigation are separate steps. The tap calls the back end and shows the spinner,
// and the page is pushed when the stored note shows the quiz as PROCESSING.
TEST_F(ToolsSheetTest, StartShowsASpinnerAndOpensThePageOnceTheOutputIsUnderWay) {
  h.store(toolNote(ScreensJson::object()));
  showSheet();
  EXPECT_TRUE(h.t.any(find::text("Note Tools")));
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("note_tool_quiz"))));
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("note_tool_todolist"))));
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("note_tool_summary_templates"))));
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("note_tool_email"))));  // its flag is off

  h.t.tap(find::byKey(ValueKey("note_tool_quiz")));
  h.t.pump();
  EXPECT_EQ(h.functions->count("startQuizGeneration"), 1u);
  EXPECT_TRUE(h.t.any(find::descendant(find::byKey(ValueKey("note_tool_quiz")), find::byKey(ValueKey("note_tool_spinner")))));
  EXPECT_TRUE(pushed.empty());  // not before the back end shows the quiz under way
  EXPECT_EQ(h.eventNames().front(), "note_tool_item_clicked");

  h.store(toolNote(ScreensJson{{"QUIZ", {{"state", "PROCESSING"}}}}));
  // store() has already pumped once; this second turn lets work queued by that rebuild finish
  // before the routes are read.
  h.t.pump();
  EXPECT_EQ(pushed, (std::vector<std::string>{"quiz:n1:note"}));

  // Being made: a tap only logs; the to-do tile opens its page even so.
  h.store(toolNote(ScreensJson{{"QUIZ", {{"state", "PROCESSING"}}}, {"TODOLIST", {{"state", "INITIAL"}}}}));
  h.t.tap(find::byKey(ValueKey("note_tool_quiz")));
  h.t.tap(find::byKey(ValueKey("note_tool_todolist")));
  // The quiz is still PROCESSING, so of the two taps just one may add a route, the to-do one.
  h.t.pump();
  EXPECT_EQ(pushed, (std::vector<std::string>{"quiz:n1:note", "todolist:n1"}));
  // The recorded calls are not cleared during a test, so a total of 1 here shows that the second
  // quiz tap started nothing.
  EXPECT_EQ(h.functions->count("startQuizGeneration"), 1u);
}

// Opened over the note page as the app opens it, the sheet stays under the tool's page: coming
// back, the user finds it still open.
TEST_F(ToolsSheetTest, AToolPageOpensOverTheSheetWhichStaysOpen) {
  h.store(toolNote(ScreensJson{{"QUIZ", {{"state", "COMPLETED"}}}}));
  NoteDetailHooks hooks;
  hooks.pushNoteRoute = [this](const std::string& route, const std::string& id, const Note*) {
    pushed.push_back(route + ":" + id);
  };
  h.show([hooks](BuildContext& context) -> WidgetPtr {
    // The tap comes long after this builder has returned, so the handler keeps a pointer to the
    // page's context. The page stays mounted under the sheet, which keeps that pointer usable.
    BuildContext* page = &context;
    // The sheet's result would arrive when it closes, and this test leaves it open, so the future
    // is ignored.
    return GestureDetector({.onTap = [page, hooks] {
                              showModalBottomSheet<bool>(*page, [hooks](BuildContext&) { return NoteToolsBottomSheet("n1", hooks); })
                                  .ignore();
                            },
                            .child = Text("Open tools")});
  });
  h.t.tap(find::text("Open tools"));
  // The sheet arrives as a route of its own, so the pumping goes on until it has settled; a tap
  // before that could miss the tile.
  h.t.pumpAndSettle();
  ASSERT_TRUE(h.t.any(find::byKey(ValueKey("note_tool_quiz"))));
  h.t.tap(find::byKey(ValueKey("note_tool_quiz")));
  h.t.pumpAndSettle();
  EXPECT_EQ(pushed, (std::vector<std::string>{"quiz:n1"}));
  EXPECT_TRUE(h.t.any(find::text("Note Tools"))) << "the sheet is still open";
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("note_tool_quiz"))));
}

TEST_F(ToolsSheetTest, TheHeaderDragsTheSheetBetweenHalfTheScreenAnd95Hundredths) {
  h.store(toolNote(ScreensJson::object()));
  showSheet();
  const auto sheets = h.t.matches(find::byType<DraggableScrollableSheet>());
  // Stops the test when there is no match, because front() on an empty list below would be
  // undefined behaviour.
  ASSERT_EQ(sheets.size(), 1u);
  // The unchecked cast holds because the finder selected by this very widget type.
  const auto& a = static_cast<const DraggableScrollableSheet&>(*sheets.front()->widgetPtr()).args;
  EXPECT_EQ(std::vector<double>({a.initialChildSize, a.minChildSize, a.maxChildSize}), std::vector<double>({0.9, 0.5, 0.95}));
  EXPECT_TRUE(a.snap);
  EXPECT_EQ(a.snapSizes, std::vector<double>{0.9});
  // Looks the node up and parses its properties anew on each call, so the same lambda gives the
  // height before and after the fling.
  auto height = [&] {
    return ScreensJson::parse(h.t.nodeProps(find::byKey(ValueKey("draggable_sheet"))))["height"].get<double>();
  };
  const double opened = height();
  // Negative y is upward. The gesture starts on the header text and not on the tool list, so it
  // checks that the header itself moves the sheet.
  h.t.fling(find::text("Note Tools"), {0, -30}, 1200);
  h.t.pump(300ms);
  // The sheet opens at 0.9 of the available height, so opened / 0.9 is the full height and 0.95 of
  // that is the upper limit. An opening height of 900 would mean 1000 in full and 950 expected
  // here. The tolerance absorbs floating-point rounding.
  EXPECT_NEAR(height(), opened / 0.9 * 0.95, 0.01);
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("note_tool_quiz"))));
}

TEST_F(ToolsSheetTest, FailedStartShowsCreateAgainWithOneReport) {
  h.store(toolNote(ScreensJson{{"FLASHCARDS", {{"state", "ERROR"}}}}));
  // The refusal comes back as an ordinary answer with success false, not as a thrown exception, so
  // the start has to read the body to notice the failure. A handler that throws would give a
  // failed future instead.
  h.functions->handlers["startFlashcardGeneration"] = [](const nlohmann::ordered_json&) {
    return nlohmann::ordered_json{{"success", false}, {"error", "declined"}};
  };
  showSheet();
  // A stored ERROR offers "Create", the same label the tile must return to after the failed start
  // below.
  EXPECT_TRUE(h.t.any(find::descendant(find::byKey(ValueKey("note_tool_flashcards")), find::text("Create"))));
  h.t.tap(find::byKey(ValueKey("note_tool_flashcards")));
  // The pumps let the refusal travel back and the tile rebuild; checked too early, the tile could
  // still be in its starting state.
  h.t.pump();
  h.t.pump();
  EXPECT_TRUE(h.t.any(find::descendant(find::byKey(ValueKey("note_tool_flashcards")), find::text("Create"))));
  // The controller reports its own failure; the tile adds one report of its own.
  EXPECT_EQ(std::count(h.reports.begin(), h.reports.end(), "Flashcard generation failed from Note Tools"), 1);
  EXPECT_TRUE(pushed.empty());

  // A finished output opens its page at once.
  h.store(toolNote(ScreensJson{{"FLASHCARDS", {{"state", "COMPLETED"}, {"data", {{"flashcards", ScreensJson::array()}}}}}}));
  EXPECT_TRUE(h.t.any(find::descendant(find::byKey(ValueKey("note_tool_flashcards")), find::text("View"))));
  h.t.tap(find::byKey(ValueKey("note_tool_flashcards")));
  // No pump stands between the tap and this check, so the route must be pushed within the tap
  // itself.
  EXPECT_EQ(pushed, (std::vector<std::string>{"flashcards:n1:note"}));
}

// The templates row names the template applied to the summary as soon as the templates are known,
// also when they arrive while the sheet is open; "Auto Format" until then and without one.
TEST_F(ToolsSheetTest, TheTemplatesRowFollowsTheAppliedTemplate) {
  auto note = toolNote(ScreensJson::object());
  // Set after toolNote returns, since a SUMMARY passed as its argument would be overwritten.
  note["outputs"]["SUMMARY"]["data"]["applied_template_id"] = "soap";
  h.store(note);
  // The name must be held before the sheet is shown, because showing it sends the request.
  // Otherwise the default answer would come back at once and the waiting state could not be
  // observed.
  h.functions->held.insert("getSummaryTemplatesV2");
  showSheet();
  // The finder is a description that is searched again at each use, so one object serves before
  // and after the rebuilds.
  const auto row = find::byKey(ValueKey("note_tool_summary_templates"));
  EXPECT_TRUE(h.t.any(find::descendant(row, find::text("Auto Format"))));
  // release() takes the front of the waiting queue, so the test must stop here if no request was
  // made.
  ASSERT_EQ(h.functions->count("getSummaryTemplatesV2"), 1u);
  // The id "soap" matches the applied_template_id stored above, and that match is what turns the
  // row's text into this entry's name.
  h.functions->release(nlohmann::ordered_json{
      {"templates", {{{"id", "soap"}, {"name", "SOAP Note"}, {"segment", "healthcare"},
                      {"sections", {nlohmann::ordered_json{{"key", "k"}, {"title", "T"}, {"instructions", "I"}}}}}}}});
  h.t.pump();
  EXPECT_TRUE(h.t.any(find::descendant(row, find::text("SOAP Note"))));
  EXPECT_FALSE(h.t.any(find::descendant(row, find::text("Auto Format"))));

  // Applied no more: back to "Auto Format".
  h.store(toolNote(ScreensJson::object()));
  EXPECT_TRUE(h.t.any(find::descendant(row, find::text("Auto Format"))));
}

TEST(ToolsSheetAudioTest, TheSpeakerTileFollowsTheOriginalAudiosCheck) {
  const std::string gone = "https://files.example/gone.wav";
  // Declared before the harness because the override captures it by reference, and the harness is
  // then destroyed first.
  std::vector<std::string> asked;
  ToolsHarness h{{"speaker_diarization_enabled"},
                 {noteOriginalHeadRequestProvider.overrideWithValue(OriginalHeadRequest([&](std::string url, std::chrono::milliseconds) {
                   // Stands in for the network: it notes each address and answers 404 for the
                   // vanished file, 200 for others.
                   asked.push_back(url);
                   return Future<int>::value(url == "https://files.example/gone.wav" ? 404 : 200);
                 }))}};
  // Turns the text note into a recording; the cases differ in external_path alone, while the local
  // path stays the same.
  auto audioNote = [](ScreensJson externalPath) {
    ScreensJson note = toolNote(ScreensJson::object());
    note["input"] = {{"type", "audio_recording"}, {"local_path", "a.m4a"}, {"external_path", std::move(externalPath)}};
    return note;
  };
  const auto speakerTile = find::byKey(ValueKey("note_tool_diarization"));
  struct Case {
    const char* name;
    ScreensJson externalPath;
    bool tile;
  };
  const std::vector<Case> cases{
      {"answers", "https://files.example/kept.wav", true},
      {"gone", gone, false},
      {"no address", "", false},
  };
  for (const auto& c : cases) {
    h.store(audioNote(c.externalPath));
    h.show([](BuildContext&) { return NoteToolsBottomSheet("n1", NoteDetailHooks{}); });
    h.t.pump();
    EXPECT_EQ(h.t.any(speakerTile), c.tile) << c.name;
    // Removes the sheet so that the next case mounts a fresh one and makes its own check, with
    // nothing kept from the case before.
    h.t.pumpWidget(SizedBox::shrink());
  }
  // Three cases but two requests: the empty address is settled without asking.
  EXPECT_EQ(asked, (std::vector<std::string>{"https://files.example/kept.wav", gone}));
}

// Checks both the verdict and whether a request was made at all. A row with status 404, reachable
// true and asks false shows that the address was ruled out beforehand, so the 404 was never
// consulted.
TEST(OriginalAudioCheckTest, OnlyADefiniteGoneAnswerIsUnreachable) {
  FakeEventLoop loop;
  // The one plain http origin that is checked. The address with port 77621 starts with these same
  // characters yet is another origin, so comparing text prefixes alone would wrongly ask there and
  // report it gone.
  const std::string storage = "http://127.0.0.1:7762";
  struct Case {
    const char* url;
    std::optional<int> status;  // none: the request fails
    bool reachable;
    bool asks;
  };
  const std::vector<Case> cases{
      {"", 404, true, false},
      {"http://127.0.0.1/a.wav", 404, true, false},
      // The app's own storage is checked although it is plain http; only under its origin.
      {"http://127.0.0.1:7762/storage/v0/b/b/o/a.wav?alt=media", 404, false, true},
      {"http://127.0.0.1:7762/storage/v0/b/b/o/a.wav?alt=media", 200, true, true},
      {"http://127.0.0.1:77621/a.wav", 404, true, false},
      {"not an address", 404, true, false},
      {"https://", 404, true, false},
      {"https://files.example/a.wav", 404, false, true},
      {"HTTPS://files.example/a.wav", 410, false, true},
      {"https://files.example/a.wav", 403, true, true},
      {"https://files.example/a.wav", 500, true, true},
      {"https://files.example/a.wav", std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    bool asked = false;
    auto reach = originalAudioReachable(c.url, [&](std::string, std::chrono::milliseconds timeout) {
      asked = true;
      EXPECT_EQ(timeout, std::chrono::seconds(3));
      // A case without a status becomes a failed future, which must count as reachable just like
      // 403 and 500: being offline proves nothing about the file.
      return c.status ? Future<int>::value(*c.status) : Future<int>::error(std::make_exception_ptr(std::runtime_error("offline")));
    }, storage);
    // Runs the continuations that carry the answer to the result. The fake loop does not move
    // until it is told to.
    loop.runPending();
    // Asserted before get(), which needs a finished future.
    ASSERT_TRUE(reach.isCompleted()) << c.url;
    EXPECT_EQ(reach.get(), c.reachable) << c.url;
    EXPECT_EQ(asked, c.asks) << c.url;
  }
  // No answer within 3 s: reachable.
  Completer<int> never;
  auto late = originalAudioReachable("https://files.example/a.wav", [&](std::string, std::chrono::milliseconds) { return never.future(); });
  // At 2900 ms the 3000 ms limit has not passed, so the result must still be open. The next step
  // brings the clock to 3100 ms and the wait must have ended.
  loop.elapse(std::chrono::milliseconds(2900));
  EXPECT_FALSE(late.isCompleted());
  loop.elapse(std::chrono::milliseconds(200));
  ASSERT_TRUE(late.isCompleted());
  EXPECT_TRUE(late.get());
}

// The second argument marks the note id as invalid: true gives the message, false the spinner. The
// inner block destroys the first harness before the second is created, so the two never overlap.
TEST(ToolLoadingScaffoldTest, SpinnerOrInvalidNoteId) {
  {
    ToolsHarness h;
    h.show([](BuildContext&) { return NoteToolLoadingScaffold("Quiz", true); });
    EXPECT_TRUE(h.t.any(find::text("Quiz")));
    EXPECT_TRUE(h.t.any(find::text("Invalid note ID")));
  }
  ToolsHarness h;
  h.show([](BuildContext&) { return NoteToolLoadingScaffold("Quiz", false); });
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("tool_loading_spinner"))));
}

TEST(OutputPagesTest, EmailFollowsItsOutputAndSendsWithCrLf) {
  std::vector<std::string> links;
  // Only the mail link is replaced, as it is the one service whose effect this test reads.
  auto services = std::make_shared<NoteShareServices>();
  services->openMailLink = [&links](std::string url) {
    links.push_back(url);
    return Future<bool>::value(true);
  };
  // The pointer is converted to the const type by hand so that the override's value has the
  // provider's type.
  ToolsHarness h({}, {noteShareServicesProvider.overrideWithValue(std::shared_ptr<const NoteShareServices>(services))});
  h.store(toolNote(ScreensJson{{"EMAIL", {{"state", "INITIAL"}}}}));
  h.show([](BuildContext&) { return NoteEmailPage("n1"); });
  // INITIAL already counts as being made, so the page shows progress and offers neither sending
  // nor editing.
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("email_processing"))));
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("email_send"))));
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("note_edit_button"))));

  h.store(toolNote(ScreensJson{{"EMAIL", {{"state", "ERROR"}}}}));
  EXPECT_TRUE(h.t.any(find::text("No email data available")));

  // The body mixes the three line endings, a lone \n, a \r\n pair and a lone \r, so one message
  // covers each conversion.
  h.store(toolNote(ScreensJson{{"EMAIL", {{"state", "COMPLETED"},
                                   {"data", {{"subject", ""}, {"body", "Hi,\nall\r\ndone\rnow"}, {"recipients", ScreensJson::array()}}}}}}));
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("email_subject"))));  // an empty subject shows no line
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("note_edit_button"))));
  h.t.tap(find::byKey(ValueKey("email_send")));
  h.t.pump();
  ASSERT_EQ(links.size(), 1u);
  // Every break must become exactly one %0D%0A. The \r\n after "all" stays a single pair;
  // replacing \r and \n separately would double it. The comma is percent-encoded as %2C.
  EXPECT_NE(links[0].find("body=Hi%2C%0D%0Aall%0D%0Adone%0D%0Anow"), std::string::npos) << links[0];
  EXPECT_EQ(h.eventNames().back(), "note_detail_action_share_button_pressed");
}

TEST(OutputPagesTest, KeynotesShowMarkdownOrTheirPlaceholder) {
  ToolsHarness h;
  h.store(toolNote(ScreensJson::object()));
  // The note has no KEYNOTE output yet, so the page has nothing to share or edit and both buttons
  // stay away.
  h.show([](BuildContext&) { return NoteKeynotesPage("n1"); });
  EXPECT_TRUE(h.t.any(find::text("No keynotes data available")));
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("keynotes_share"))));
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("note_edit_button"))));
  h.store(toolNote(ScreensJson{{"KEYNOTE", {{"state", "COMPLETED"}, {"data", {{"content", "## Points\n\n- Ship it"}}}}}}));
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("keynotes_content"))));
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("keynotes_share"))));
  // The pencil opens the Markdown editor on the key notes.
  h.t.tap(find::byKey(ValueKey("note_edit_button")));
  h.t.pumpAndSettle();
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("markdown_editor"))));
  // eventNames() returns a new vector each time, so it is kept in a variable: begin() and end()
  // must come from the same one.
  const auto names = h.eventNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "edit_note_keynotes_pressed"), names.end());
}

// Blank lines separate the turns, and the first colon in a block divides the label from the text.
TEST(PodcastScriptTest, TurnsAndTheirLabels) {
  const auto turns = parsePodcastScript("Yarv: Hello there.\n\nHost: Welcome: to the show.\n\n"
                                        "A label far too long to be one: dropped\n\n: no label\n\nEmpty:   \n\n  yarv : Bye\nnow");
  // Six blocks go in and three come out. The overlong label, the missing label and the label with
  // only spaces after it are dropped without stopping the parse.
  ASSERT_EQ(turns.size(), 3u);
  EXPECT_EQ(turns[0], (PodcastScriptTurn{"Yarv", "Hello there."}));
  // Only the first colon splits, so the later one stays in the text.
  EXPECT_EQ(turns[1], (PodcastScriptTurn{"Host", "Welcome: to the show."}));
  // Spaces around the label are trimmed but its case is kept, and a single line break stays inside
  // the turn. Matching "yarv" to a voice is therefore left to isFirstPodcastVoice, which ignores
  // case.
  EXPECT_EQ(turns[2], (PodcastScriptTurn{"yarv", "Bye\nnow"}));
  EXPECT_TRUE(isFirstPodcastVoice("YARV"));
  EXPECT_FALSE(isFirstPodcastVoice("Host"));
  // Without a colon there is no label, so free text yields no turns rather than one unnamed turn.
  EXPECT_TRUE(parsePodcastScript("Just a line\nand another").empty());
}

TEST(OutputPagesTest, PodcastPageShowsBubblesAndItsShareButton) {
  ToolsHarness h;
  h.store(toolNote(ScreensJson{{"SUMMARY_PODCAST", {{"state", "PROCESSING"}}}}));
  h.show([](BuildContext&) { return SummaryPodcastPage("n1"); });
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("podcast_processing"))));
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("podcast_share"))));
  h.store(toolNote(ScreensJson{{"SUMMARY_PODCAST", {{"state", "ERROR"}}}}));
  EXPECT_TRUE(h.t.any(find::text("Generating podcast...")));
  // The finished output carries both parts the page needs: the address for the player and a script
  // of two turns for the bubbles.
  h.store(toolNote(ScreensJson{{"SUMMARY_PODCAST",
                         {{"state", "COMPLETED"},
                          {"data", {{"audio_url", "https://files.example/p.mp3"}, {"script", "Yarv: Hi.\n\nHost: Hello."}}}}}}));
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("podcast_player"))));
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("podcast_turn_1"))));
  EXPECT_TRUE(h.t.any(find::text("Hello.")));
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("podcast_share"))));
}

TEST(PodcastShareTest, AudioDownloadFailureAndPdfWithoutTitle) {
  WidgetTester t;  // the event loop the actions run on
  std::vector<std::string> errors, successes, events;
  std::vector<ShareRequest> shared;
  auto s = std::make_shared<NoteShareServices>();
  // The fake download captures this by reference, so changing it later turns the same service from
  // failing to succeeding.
  int status = 404;
  s->httpGet = [&status](std::string) { return Future<ShareHttpResponse>::value(ShareHttpResponse{status, "audio/mpeg", "ID3"}); };
  s->share = [&shared](ShareRequest r) {
    shared.push_back(r);
    return Future<ShareOutcome>::value(ShareOutcome::success);
  };
  // Starts empty, so a title found here later must have been passed to the PDF service.
  std::optional<std::string> pdfTitle;
  s->textToPdf = [&pdfTitle](std::optional<std::string>, std::string, std::optional<std::string> title, PdfPageFormat) {
    pdfTitle = title;
    return Future<std::string>::value(std::string("%PDF"));
  };
  const auto dir = std::filesystem::temp_directory_path() / "tess_podcast_share_test";
  s->temporaryDirectory = [dir] { return dir; };
  // A fixed clock makes the generated file names predictable: 42 ends up in note_podcast_42.mp3.
  s->nowMillis = [] { return std::int64_t{42}; };
  s->log = [&events](const LoggingEvent& e) { events.push_back(e.name()); };
  s->showError = [&errors](const std::string& m) { errors.push_back(m); };
  s->showSuccess = [&successes](const std::string& m) { successes.push_back(m); };
  auto l10n = std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(LocaleTag("en")));
  // Deliberately has no title, which makes the PDF fall back to "Summary Podcast".
  Note note = Note::fromJson(
      nlohmann::ordered_json{{"id", "n1"}, {"user_id", "u1"}, {"state", "COMPLETED"}, {"input", {{"type", "text"}, {"content", "x"}}}});
  SummaryPodcastData podcast{.audioUrl = "https://files.example/p.mp3", .script = "Yarv: Hi."};

  // The action returns a future; the pump after it runs its steps, and the results are read from
  // the recording vectors.
  sharePodcastAudio(note, podcast, l10n, s).ignore();
  t.pump();
  EXPECT_EQ(errors, (std::vector<std::string>{"Failed to share audio file"}));
  EXPECT_EQ(events, (std::vector<std::string>{"note_detail_action_share_click"}));  // a non-200 is no failure event
  status = 200;
  sharePodcastAudio(note, podcast, l10n, s).ignore();
  t.pump();
  // Exactly one share after two attempts also proves that the 404 attempt shared nothing.
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(std::filesystem::path(shared[0].files[0].path).filename(), "note_podcast_42.mp3");
  EXPECT_EQ(shared[0].files[0].mimeType, "audio/mpeg");

  sharePodcastScriptAsPdf(note, podcast, l10n, s).ignore();
  t.pump();
  EXPECT_EQ(pdfTitle, "Summary Podcast");
  EXPECT_EQ(std::filesystem::path(shared.back().files[0].path).filename(), "note_podcast_script_42.pdf");
  EXPECT_EQ(successes, (std::vector<std::string>{"Generating PDF..."}));
  const std::size_t before = shared.size();
  // This data has no script, so neither the text nor an empty file may reach the share service.
  sharePodcastScriptAsText(note, SummaryPodcastData{.audioUrl = "x"}, l10n, s).ignore();  // no script: nothing
  t.pump();
  EXPECT_EQ(shared.size(), before);
  // The actions were given this directory for their temporary files. Removing it is no error if it
  // does not exist.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tess::app
