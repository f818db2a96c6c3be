// The export actions against a recording stand-in of the device: what reaches the share sheet,
// the files written, the banners and the share events.
#include "tess/app/features/notes/share/export_actions.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "share_test_support.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

using namespace share_testing;
namespace fs = std::filesystem;

// Gives each test its own event loop and fake device, since GoogleTest builds a new fixture object
// per test. The actions return futures, so a test starts one, lets run() drain the loop, and then
// reads what the device recorded. The temporary folder carries the process id and the test's name,
// which keeps tests running side by side out of each other's files.
class ExportActionsTest : public ::testing::Test {
 protected:
  // Clears what an earlier, aborted run may have left under the same name. The folder is not
  // created here: a test that needs files before the action starts makes its own subfolder.
  void SetUp() override {
    device.temp = fs::path(::testing::TempDir()) / ("share_" + std::to_string(::getpid()) + "_" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(device.temp);
  }
  void TearDown() override { fs::remove_all(device.temp); }

  // Sets just the kind and the note. A test that wants the view by speaker sets
  // transcriptBySpeaker on the result itself.
  NoteShareContext context(NoteOutputType kind, Note note = sharedNote()) {
    NoteShareContext c;
    c.selectedType = kind;
    c.note = std::move(note);
    return c;
  }
  // Drains the loop once and then expects the future to be done, so an action still waiting for
  // something shows up as a failure. It uses EXPECT because GoogleTest's ASSERT macros return
  // without a value and do not compile in a function that returns T.
  template <class T>
  T run(Future<T> f) {
    loop.runPending();
    EXPECT_TRUE(f.isCompleted());
    return f.get();
  }
  // Overload for actions without a result. ASSERT leaves this helper before get() is called on an
  // unfinished future, but the calling test goes on.
  void run(Future<void> f) {
    loop.runPending();
    ASSERT_TRUE(f.isCompleted());
    f.get();
  }

  // Declared before the device, so it is destroyed after it.
  FakeEventLoop loop;
  FakeDevice device;
};

TEST_F(ExportActionsTest, TextSharesAndTheirEvents) {
  struct Case {
    const char* name;
    // The three text actions share this signature, so the table can hold them as plain function
    // pointers and one loop can check them all.
    Future<bool> (*action)(NoteShareContext, L10nPtr, ShareServicesPtr);
    NoteOutputType kind;
    std::string text;
    std::string exportType;
  };
  // The summary loses its heading mark, the bold stars and the link target, and its blank line
  // shrinks to one line break: "# Plan\n\nShip **soon**..." becomes "Plan\nShip soon...". The
  // Markdown action passes the same source on unchanged. Transcript times count minutes past
  // sixty, hence 62:05 rather than an hour.
  const Case cases[] = {
      {"stripped summary", shareTextWithoutMarkdown, NoteOutputType::summary, "Plan\nShip soon & review\n", "text"},
      {"Markdown summary", shareMarkdownText, NoteOutputType::summary, "# Plan\n\nShip **soon** & [review](x.html)", "markdown"},
      {"transcript as written", sharePlainText, NoteOutputType::transcript, "[1:05] Hello\n\n[62:05] Bye", "text"},
  };
  // Each case gets a fresh device, so the counts and event indexes below start from zero and do
  // not depend on the order of the table.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevice d;
    EXPECT_TRUE(run(c.action(context(c.kind), english(), d.services())));
    // ASSERT, because the next lines index the first share.
    ASSERT_EQ(d.shares.size(), 1u);
    EXPECT_EQ(d.shares[0].text, c.text);
    EXPECT_EQ(d.shares[0].anchorLeft, 1);
    EXPECT_EQ(d.shares[0].anchorBottom, 2);
    // The click is logged before the outcome. Index 1 in the parameters below is therefore the
    // success event, which carries the export, output and note types.
    EXPECT_EQ(d.events, (std::vector<std::string>{"note_detail_action_share_click", "note_detail_action_share_success"}));
    EXPECT_EQ(d.eventParams[1]["export_type"], c.exportType);
    EXPECT_EQ(d.eventParams[1]["output_type"], std::string(memberName(c.kind)));
    EXPECT_EQ(d.eventParams[1]["note_type"], "audio_recording");
    EXPECT_EQ(d.successfulShares, 1);
  }
  // Dismissed and failed share sheets are no shares; an empty text shares nothing at all.
  device.outcome = ShareOutcome::dismissed;
  // From here on the fixture's device is used, and it keeps its records across the next three
  // calls.
  EXPECT_FALSE(run(sharePlainText(context(NoteOutputType::transcript), english(), device.services())));
  // Without an outcome the fake share sheet fails, with the message "sheet broke" that the fourth
  // event carries below.
  device.outcome = std::nullopt;
  EXPECT_FALSE(run(sharePlainText(context(NoteOutputType::transcript), english(), device.services())));
  EXPECT_EQ(device.events, (std::vector<std::string>{"note_detail_action_share_click", "note_detail_action_share_dismiss",
                                                     "note_detail_action_share_click", "note_detail_action_share_failed"}));
  EXPECT_EQ(device.eventParams[3]["error_message"], "sheet broke");
  EXPECT_EQ(device.successfulShares, 0);
  // A failed sheet is logged as an event but raises no error banner in the text share.
  EXPECT_TRUE(device.errors.empty());
  Note empty = sharedNote();
  empty.outputs.set(NoteOutputType::transcript, done(Json{{"segments", Json::array()}}));
  EXPECT_FALSE(run(sharePlainText(context(NoteOutputType::transcript, empty), english(), device.services())));
  // Still two: the dismissed and the failed sheet were both recorded, and the empty transcript
  // added none.
  EXPECT_EQ(device.shares.size(), 2u);
}

// A transcript shown by speaker is handed on as shown: the edited line and the speaker's name,
// in the plain text, the PDF and the Word file alike; shown plain, it stays the plain transcript.
TEST_F(ExportActionsTest, ATranscriptShownBySpeakerHandsOnItsEditsAndNames) {
  Note note = sharedNote();
  // Seconds are cut, not rounded: 65.7 is shown as 1:05, and 3725 as 62:05. The second segment has
  // no speakerName, so its zero-based id SPEAKER_1 is shown as "Speaker 2".
  note.outputs.set(NoteOutputType::diarization,
                   done(Json{{"segments", Json::array({Json{{"speaker", "SPEAKER_0"}, {"speakerName", "Ann"}, {"text", "Hello, edited"},
                                                             {"start", 65.7}, {"end", 70}},
                                                        Json{{"speaker", "SPEAKER_1"}, {"text", "Bye"}, {"start", 3725}, {"end", 3730}}})},
                             {"language", "en"}}));
  // The kind stays transcript; the flag alone makes the action take its text from the diarization
  // output.
  NoteShareContext bySpeaker = context(NoteOutputType::transcript, note);
  bySpeaker.transcriptBySpeaker = true;
  const std::string shown = "Ann: Hello, edited (1:05 - 1:10)\n\nSpeaker 2: Bye (62:05 - 62:10)";
  EXPECT_EQ(shareTextFor(bySpeaker, *english()), shown);
  EXPECT_EQ(shareLanguageFor(bySpeaker), "en");
  EXPECT_TRUE(run(sharePlainText(bySpeaker, english(), device.services())));
  EXPECT_EQ(device.shares.back().text, shown);
  EXPECT_TRUE(run(shareMarkdownAsDocx(bySpeaker, english(), device.services())));
  // The text is escaped before it goes to the Word converter, so colons, commas and brackets gain
  // a backslash. rfind(..., 0) == 0 is a test for the beginning of the string.
  EXPECT_EQ(device.docxCalls.back().rfind("Ann\\: Hello\\, edited \\(1\\:05", 0), 0u) << device.docxCalls.back();
  // The event names the kind the user chose, not the output the text was taken from.
  EXPECT_EQ(device.eventParams.back()["output_type"], "transcript");
  // The same note without the flag: having a diarization is not enough to change what is shared.
  EXPECT_EQ(shareTextFor(context(NoteOutputType::transcript, note), *english()), "[1:05] Hello\n\n[62:05] Bye");
}

TEST_F(ExportActionsTest, PdfAndDocxFilesAreNamedAfterTheTitleAndKept) {
  EXPECT_TRUE(run(shareMarkdownAsPdf(context(NoteOutputType::summary), english(), device.services())));
  // The converter gets the title as written, slash and colon included. Only the file name is
  // cleaned: in "Q3: plan/draft" the colon, the space and the slash each turn into an underscore,
  // giving "Q3__plan_draft".
  EXPECT_EQ(device.pdfCalls, std::vector<std::string>{"markdown:de:Q3: plan/draft:a4"});
  EXPECT_EQ(device.successes, std::vector<std::string>{"Generating PDF..."});
  ASSERT_EQ(device.shares.size(), 1u);
  EXPECT_EQ(device.shares[0].files[0].path, (device.temp / "Q3__plan_draft.pdf").string());
  EXPECT_EQ(device.shares[0].files[0].mimeType, "application/pdf");
  // Language and rendering method are already on the click event, so they are known even when the
  // export later fails.
  EXPECT_EQ(device.eventParams[0]["content_language_code"], "de");
  EXPECT_EQ(device.eventParams[0]["pdf_rendering_method"], "widget");

  // A dismissed sheet makes the action return false, yet the PDF stays on disk. This differs from
  // the audio and document shares, which delete their file afterwards.
  device.outcome = ShareOutcome::dismissed;
  Note untitled = sharedNote();
  untitled.title.reset();
  EXPECT_FALSE(run(shareTextAsPdf(context(NoteOutputType::transcript, untitled), english(), device.services())));
  // Without a title the converter call is recorded with "-" in the title's place, and the file
  // falls back to "note".
  EXPECT_EQ(device.pdfCalls.back(), "text:en:-:a4");
  EXPECT_TRUE(fs::exists(device.temp / "note.pdf"));
  EXPECT_EQ(device.events.back(), "note_detail_action_share_dismiss");
  EXPECT_EQ(device.eventParams.back()["export_type"], "pdf");

  device.outcome = ShareOutcome::success;
  EXPECT_TRUE(run(shareMarkdownAsDocx(context(NoteOutputType::transcript), english(), device.services())));
  // Brackets and colons are escaped so that the Markdown converter keeps "[1:05]" as literal
  // characters.
  EXPECT_EQ(device.docxCalls, std::vector<std::string>{"\\[1\\:05\\] Hello\n\n\\[62\\:05\\] Bye|Q3: plan/draft"})
      << "a transcript is plain text, not Markdown";
  EXPECT_EQ(device.shares.back().files[0].path, (device.temp / "Q3__plan_draft.docx").string());
  EXPECT_EQ(device.shares.back().files[0].mimeType,
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
}

TEST_F(ExportActionsTest, FailedConversionsSayItAndShareNothing) {
  // Without bytes to return, both fake converters fail, which stops each action before the share
  // sheet.
  device.pdfBytes.reset();
  device.docxBytes.reset();
  EXPECT_FALSE(run(shareMarkdownAsPdf(context(NoteOutputType::summary), english(), device.services())));
  EXPECT_FALSE(run(shareTextAsPdf(context(NoteOutputType::transcript), english(), device.services())));
  EXPECT_FALSE(run(shareMarkdownAsDocx(context(NoteOutputType::summary), english(), device.services())));
  EXPECT_TRUE(device.shares.empty());
  EXPECT_EQ(device.errors, (std::vector<std::string>{"Failed to generate PDF", "Failed to generate PDF", "Failed to generate DOCX"}));
  // A failed conversion is logged under the name of its own conversion, and no general
  // share_failed event follows it.
  EXPECT_EQ(device.events,
            (std::vector<std::string>{"note_detail_action_share_click", "note_detail_action_markdown_to_pdf_failed",
                                      "note_detail_action_share_click", "note_detail_action_text_to_pdf_failed",
                                      "note_detail_action_share_click", "note_detail_action_markdown_to_docx_failed"}));
  EXPECT_EQ(device.eventParams[1]["error_message"], "PDF export is not available");
}

TEST_F(ExportActionsTest, PrintLaysOutEachFormatOnceAndReportsFailures) {
  run(printMarkdownAsPdf(context(NoteOutputType::summary), english(), device.services()));
  // The printer asked for the layout twice but the PDF was made once, so the second request must
  // reuse the first result.
  EXPECT_EQ(device.printLayouts, 2);
  EXPECT_EQ(device.pdfCalls.size(), 1u);
  EXPECT_EQ(device.events, (std::vector<std::string>{"note_detail_action_print_click", "note_detail_action_print_success"}));
  EXPECT_EQ(device.eventParams[0]["content_language_code"], "de");

  // A second device keeps its records apart from the successful print above. It borrows the same
  // folder, so TearDown cleans up after both.
  FakeDevice broken;
  broken.temp = device.temp;
  broken.pdfBytes.reset();
  run(printTextAsPdf(context(NoteOutputType::transcript), english(), broken.services()));
  EXPECT_EQ(broken.errors, std::vector<std::string>{"Printing failed. Please try again later."});
  // When printing fails, the conversion's failure and the print's failure are both logged, while
  // the user sees a single banner.
  EXPECT_EQ(broken.events, (std::vector<std::string>{"note_detail_action_print_click", "note_detail_action_text_to_pdf_failed",
                                                     "note_detail_action_print_failed"}));
}

TEST_F(ExportActionsTest, MailAppGetsTheBodyWithoutMarkdownAndAFailureIsNoSuccess) {
  Note note = sharedNote();
  note.title = "Follow-up";
  // The output has a subject of its own, "S", which the link below does not use: the note's title
  // wins.
  note.outputs.set(NoteOutputType::email, done(Json{{"subject", "S"}, {"body", "Hi **all**\n\nThanks"}, {"recipients", Json::array()}}));
  run(sendAsEmail(context(NoteOutputType::email, note), english(), device.services()));
  ASSERT_EQ(device.mailLinks.size(), 1u);
  // The stars are gone, the blank line has become one line break, and each break is encoded as
  // %0D%0A, the CRLF that mailto bodies use. A space is %20, since a plus sign would be shown
  // literally by mail apps.
  EXPECT_EQ(device.mailLinks[0], "mailto:?subject=Follow-up&body=Hi%20all%0D%0AThanks%0D%0A");
  EXPECT_EQ(device.events.back(), "note_detail_action_share_success");

  // The link is still built and recorded when no app opens it, so index 1 below can be checked for
  // the default subject of an untitled note.
  device.mailOpens = false;
  note.title.reset();
  run(sendAsEmail(context(NoteOutputType::email, note), english(), device.services()));
  EXPECT_NE(device.mailLinks[1].find("subject=Note%20from%20Tessivane"), std::string::npos);
  EXPECT_EQ(device.errors, std::vector<std::string>{"No email app configured on this device"});
  EXPECT_EQ(device.events.back(), "note_detail_action_share_failed");
  EXPECT_EQ(device.eventParams.back()["export_type"], "email");
}

TEST_F(ExportActionsTest, SendToMyAddress) {
  run(sendToMyEmail(context(NoteOutputType::transcript), english(), device.services()));
  run(sendToMyEmail(context(NoteOutputType::diarization), english(), device.services()));
  // Both sends carry the note's id; the flag beside it is true for the transcript and false for
  // the speaker view.
  EXPECT_EQ(device.sentToMe, (std::vector<std::pair<std::string, bool>>{{"n1", true}, {"n1", false}}));
  EXPECT_EQ(device.successes.back(), "Summary sent to ann@example.com");
  EXPECT_EQ(device.eventParams.back()["export_type"], "emailToSelf");

  // The error's code picks the banner: "resource-exhausted" asks the user to wait, while
  // "internal" gets the general message. The exception's own text is not shown in either case.
  device.sendFailure = std::make_exception_ptr(cloud::FunctionsException("resource-exhausted", "slow down"));
  run(sendToMyEmail(context(NoteOutputType::summary), english(), device.services()));
  device.sendFailure = std::make_exception_ptr(cloud::FunctionsException("internal", "boom"));
  run(sendToMyEmail(context(NoteOutputType::summary), english(), device.services()));
  EXPECT_EQ(device.errors, (std::vector<std::string>{"Please wait before sending again", "Failed to send email. Please try again."}));
  EXPECT_EQ(device.events.back(), "note_detail_action_share_failed");

  // An empty address counts as no address. The number of sends is taken just before the call,
  // because earlier attempts are still in the list.
  device.email = std::string();
  const auto sends = device.sentToMe.size();
  run(sendToMyEmail(context(NoteOutputType::summary), english(), device.services()));
  EXPECT_EQ(device.sentToMe.size(), sends);
  EXPECT_EQ(device.errors.back(), "No email address found. Please link your account in Settings.");
}

TEST_F(ExportActionsTest, AudioIsSharedFromATemporaryCopyThatIsThenDeleted) {
  fs::create_directories(device.temp / "docs");
  const fs::path recording = device.temp / "docs" / "recording_1718000000000.m4a";
  // The unnamed stream closes at the end of this statement, so the bytes are on disk before the
  // action copies the file.
  std::ofstream(recording) << "audio";
  Note note = sharedNote(NoteInput::AudioRecording{recording.string(), std::nullopt});
  note.title = "Weekly sync";
  EXPECT_TRUE(run(shareNoteAudio(context(NoteOutputType::summary, note), english(), device.services())));
  ASSERT_EQ(device.shares.size(), 1u);
  // The path is kept because the copy itself is gone by now; the action deletes it after the sheet
  // has closed, and only its name can still be checked.
  const fs::path copy = device.shares[0].files[0].path;
  EXPECT_EQ(copy.filename(), "Weekly_sync_1718000000000.m4a");
  EXPECT_EQ(device.shares[0].files[0].mimeType, "audio/mp4");
  EXPECT_EQ(device.shares[0].subject, "Share Recording");
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(fs::exists(recording));
  // A recording's note keeps its file's name, found in the documents folder (its address in the
  // store is no download address).
  device.download = {404, "", ""};
  // The input holds a bare file name, and a download would answer 404, so this share can succeed
  // only through the local file.
  Note stored = sharedNote(NoteInput::AudioRecording{"recording_1718000000000.m4a", std::string("notes/u1/n1/a.m4a")});
  EXPECT_TRUE(run(shareNoteAudio(context(NoteOutputType::summary, stored), english(), device.services())));
  ASSERT_EQ(device.shares.size(), 2u);
  EXPECT_TRUE(device.errors.empty());
  // Leaves one share in the list. The remote share below makes it two, and the refused download
  // must keep it at two.
  device.shares.pop_back();
  device.download = ShareHttpResponse{200, "audio/mpeg", "ID3"};

  // Only on the server: the download's type names the extension; a refusal shares nothing.
  Note remote = sharedNote(NoteInput::AudioRecording{"", std::string("http://files/a.wav?token=x")});
  EXPECT_TRUE(run(shareNoteAudio(context(NoteOutputType::transcript, remote), english(), device.services())));
  // The address ends in .wav, but the answer's type audio/mpeg takes precedence and gives .mp3.
  EXPECT_EQ(fs::path(device.shares.back().files[0].path).extension(), ".mp3");
  device.download = {404, "", ""};
  EXPECT_FALSE(run(shareNoteAudio(context(NoteOutputType::transcript, remote), english(), device.services())));
  EXPECT_EQ(device.shares.size(), 2u);
  EXPECT_TRUE(device.errors.empty());
  // With no usable type the address decides, and ".wav?token=x" is not a known extension, so .m4a
  // is the fallback. A video address also becomes .m4a, and a known extension is matched
  // regardless of case.
  EXPECT_EQ(inferAudioExtension("http://f/a.wav?token=x", "application/octet-stream"), ".m4a");
  EXPECT_EQ(inferAudioExtension("http://f/meeting.mp4", "video/mp4"), ".m4a");
  EXPECT_EQ(inferAudioExtension("http://f/a.WAV", ""), ".wav");
}

TEST_F(ExportActionsTest, OriginalDocumentIsDownloadedUnderItsOwnNameAndDeleted) {
  // Builds a note titled "Q3 plan" around a document with a download address, so the cases differ
  // only in file name, type and local path.
  auto document = [](std::string fileName, std::string contentType, std::string local = "") {
    NoteInput::Document d;
    d.localPath = std::move(local);
    d.externalPath = "http://files/doc";
    d.fileName = std::move(fileName);
    d.contentType = std::move(contentType);
    Note n = sharedNote(d);
    n.title = "Q3 plan";
    return n;
  };
  // Only the last extension is put in lower case; the dot and the capitals before it stay. Without
  // a file name the title is used, with an extension taken from the content type, and a name with
  // neither extension nor type is left alone.
  EXPECT_EQ(originalDocumentName(document("Report.final.PDF", "application/pdf")), "Report.final.pdf");
  EXPECT_EQ(originalDocumentName(document("", "application/vnd.openxmlformats-officedocument.wordprocessingml.document")),
            "Q3_plan.docx");
  EXPECT_EQ(originalDocumentName(document("README", "")), "README");
  // Another user's file name cannot lead outside the temporary folder.
  const std::string escaped = originalDocumentName(document("x./../../evil", ""));
  EXPECT_EQ(escaped.find('/'), std::string::npos) << escaped;
  // What follows the last dot is "/evil"; it loses its slash and stays on as the extension.
  EXPECT_EQ(escaped.substr(escaped.size() - 5), ".evil");
  // A name of dots alone leaves nothing usable, and the result is "note" rather than the note's
  // title.
  EXPECT_EQ(originalDocumentName(document("...", "")), "note");

  device.download = {200, "application/pdf", "%PDF"};
  run(shareOriginalDocument(context(NoteOutputType::summary, document("Report.final.PDF", "application/pdf")), english(),
                            device.services()));
  ASSERT_EQ(device.shares.size(), 1u);
  EXPECT_EQ(device.shares[0].files[0].path, (device.temp / "Report.final.pdf").string());
  EXPECT_EQ(device.shares[0].files[0].mimeType, "application/pdf");
  // The downloaded file is removed once the sheet is done.
  EXPECT_FALSE(fs::exists(device.temp / "Report.final.pdf"));
  // Unlike the exports, sharing the original document logs no share events.
  EXPECT_TRUE(device.events.empty());

  // The local file does not exist and no download address is set, so there is nothing to fall back
  // on and the user gets a banner.
  NoteInput::Document missing;
  missing.localPath = (device.temp / "gone.pdf").string();
  run(shareOriginalDocument(context(NoteOutputType::summary, sharedNote(missing)), english(), device.services()));
  EXPECT_EQ(device.errors, std::vector<std::string>{"Failed to share note"});
}

TEST_F(ExportActionsTest, DownloadButtonCopiesSharesAndDeletesTheAudio) {
  const fs::path local = device.temp / "docs" / "rec";  // no extension: shared as .m4a
  fs::create_directories(local.parent_path());
  std::ofstream(local) << "AUDIO";
  // One press of the button: where the audio is, what the server answers, how the sheet ends, and
  // what must be left behind. A missing outcome makes the sheet fail.
  struct Case {
    const char* name;
    std::string localPath;
    std::string url;
    std::optional<std::string> title;
    ShareHttpResponse answer;
    std::optional<ShareOutcome> outcome;
    std::optional<std::string> error;  // the button's "Retry" state
    std::string file;                  // the shared copy's name, empty when nothing was shared
    std::string subject;
    std::vector<std::string> successes, errors;
  };
  // A title of slashes alone gives the file name "note" but stays as the subject, since only file
  // names are cleaned. The stale local path in that case falls through to the download. In
  // "a.mp3?sig=1" the text after the last dot is no known extension, so the copy is named .m4a.
  const Case cases[] = {
      {"local file", local.string(), "", std::string("Q3: plan"), {}, ShareOutcome::success, std::nullopt,
       "Q3__plan_1718000000000.m4a", "Q3: plan", {"Audio file shared successfully"}, {}},
      {"downloaded, type from the header", "", "https://x/a", std::nullopt, {200, "audio/mpeg; charset=x", "ID3"},
       ShareOutcome::dismissed, std::nullopt, "note_1718000000000.mp3", "Audio recording", {}, {}},
      {"upper-case address extension", (device.temp / "gone.m4a").string(), "https://x/A.MP3", std::string("///"), {200, "", "ID3"},
       ShareOutcome::unavailable, std::nullopt, "note_1718000000000.mp3", "///", {}, {"Failed to share audio file"}},
      {"query after the last dot", "", "https://x/a.mp3?sig=1", std::nullopt, {200, "", "ID3"}, ShareOutcome::success, std::nullopt,
       "note_1718000000000.m4a", "Audio recording", {"Audio file shared successfully"}, {}},
      {"not found", "", "https://x/a.m4a", std::nullopt, {404, "", ""}, ShareOutcome::success, std::string("Failed to download file"),
       "", "", {}, {}},
      {"no address at all", "", "", std::nullopt, {}, ShareOutcome::success, std::string("Failed to download file"), "", "", {}, {}},
      {"share sheet breaks", local.string(), "", std::nullopt, {}, std::nullopt, std::string("sheet broke"), "note_1718000000000.m4a",
       "Audio recording", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevice d;
    // The copies go to a folder of their own, apart from the recording in "docs" that must survive
    // the whole loop.
    d.temp = device.temp / "tmp";
    d.download = c.answer;
    d.outcome = c.outcome;
    // The result is the text for the Retry state, or nothing. A dismissed or unavailable sheet
    // returns nothing, so neither offers Retry, though the unavailable one does raise a banner.
    EXPECT_EQ(run(downloadAndShareAudio(c.localPath, c.url, c.title, english(), d.services())), c.error);
    if (c.file.empty()) {
      EXPECT_TRUE(d.shares.empty());
    } else {
      ASSERT_EQ(d.shares.size(), 1u);
      EXPECT_EQ(fs::path(d.shares[0].files[0].path).filename(), c.file);
      EXPECT_EQ(d.shares[0].subject, c.subject);
      // This also covers the sheet that breaks: the copy is deleted on the failing path too.
      EXPECT_FALSE(fs::exists(d.shares[0].files[0].path)) << "the copy is deleted";
    }
    EXPECT_EQ(d.successes, c.successes);
    EXPECT_EQ(d.errors, c.errors) << "failures show Retry, not a banner";
  }
  EXPECT_TRUE(fs::exists(local)) << "the recording itself stays";
}

}  // namespace
}  // namespace tess::app
