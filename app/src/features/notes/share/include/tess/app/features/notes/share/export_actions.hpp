#pragma once
// What leaves the app from the share menu: the text as written, as Markdown or stripped of it,
// PDF and DOCX files, a print job, a new message in the mail app, a copy sent to the user's own
// address, the note's audio and its original document. The actions run after the menu has closed
// and report through banners and analytics events only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tess/app/features/notes/export/pdf_service.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_utils.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"
#include "tess/runtime/future.hpp"
#include "tess/toolkit/widget.hpp"
#include "tess/toolkit/style.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

class AppLocalizations;
class LoggingEvent;

// The context of every action: the output kind shared, the note and the menu's choices.
struct NoteShareContext {
  NoteOutputType selectedType = NoteOutputType::summary;
  Note note;
  std::optional<std::vector<TranscriptionSegment>> transcriptSegments;
  std::optional<std::vector<DiarizationSegment>> diarizationSegments;
  bool hideTimestamps = false;
  bool hideSpeakers = false;
  // The note's transcript is shown split by speaker: the transcript hands on the speaker lines,
  // with their edits and speaker names, as the note shows them.
  bool transcriptBySpeaker = false;
};

// The text the context shares (none when the output has none) and its language.
std::optional<std::string> shareTextFor(const NoteShareContext& context, const AppLocalizations& l10n);
std::optional<std::string> shareLanguageFor(const NoteShareContext& context);

// One request to the system share sheet. Every share anchors at the rectangle (1, 1)-(2, 2).
struct ShareFile {
  std::string path;
  std::string mimeType;
};
struct ShareRequest {
  std::optional<std::string> text;
  std::vector<ShareFile> files;
  std::optional<std::string> subject;
  double anchorLeft = 1, anchorTop = 1, anchorRight = 2, anchorBottom = 2;
};
enum class ShareOutcome { success, dismissed, unavailable };

struct ShareHttpResponse {
  int status = 0;
  std::string contentType;  // the "content-type" header, empty when absent
  std::string body;
};

// Everything the actions reach outside themselves (the app binds the device's facilities; tests
// give fakes).
struct NoteShareServices {
  std::function<Future<ShareOutcome>(ShareRequest)> share;
  std::function<Future<std::string>(std::optional<std::string> language, std::string text, std::optional<std::string> title,
                                    PdfPageFormat format)>
      textToPdf;
  std::function<Future<std::string>(std::optional<std::string> language, std::string markdown,
                                    std::optional<std::string> title, PdfPageFormat format)>
      markdownToPdf;
  std::function<std::string(const std::string& content, const std::optional<std::string>& title)> renderingMethod;
  std::function<Future<std::string>(std::string markdown, std::optional<std::string> title)> markdownToDocx;
  // Opens the print dialog; it asks `layout` for the document of each page format it prints on
  // (perhaps more than once) and completes when the dialog closes, printed or not.
  std::function<Future<void>(std::function<Future<std::string>(PdfPageFormat)> layout, std::string jobName)> print;
  // Opens a "mailto:" address in the mail app; false when none opened.
  std::function<Future<bool>(std::string url)> openMailLink;
  // The back end's send of an output to the signed-in user's address ("transcript" or "summary").
  std::function<Future<void>(std::string noteId, bool transcript)> sendToMyEmail;
  std::function<std::optional<std::string>()> userEmail;
  std::function<Future<ShareHttpResponse>(std::string url)> httpGet;
  std::function<std::filesystem::path()> temporaryDirectory;
  // The app's documents folder, where a recording's stored local path (its file name) lives.
  std::function<std::filesystem::path()> documentsDirectory;
  std::function<std::int64_t()> nowMillis;
  std::function<void(const LoggingEvent&)> log;
  std::function<void(const std::string&)> showError;
  std::function<void(const std::string&)> showSuccess;
  // The rating prompt's share counter and its ask after a completed share ("note_share").
  std::function<Future<void>()> recordSuccessfulShare;
  std::function<void(std::string source)> requestRatingAfterShare;
};

// The rating prompt's side of a share; the app binds it to its rating controller.
struct ShareRatingHooks {
  std::function<Future<void>()> recordSuccessfulShare;
  std::function<void(std::string source)> requestRatingAfterShare;
};
extern const Provider<ShareRatingHooks> shareRatingHooksProvider;
// A GET that reports status, content type and body; the app binds its HTTP client.
extern const Provider<std::function<Future<ShareHttpResponse>(std::string url)>> shareHttpGetProvider;
extern const Provider<std::shared_ptr<const NoteShareServices>> noteShareServicesProvider;

// Each reports true when the share sheet reported a completed share.
using ShareServicesPtr = std::shared_ptr<const NoteShareServices>;
using L10nPtr = std::shared_ptr<const AppLocalizations>;
Future<bool> sharePlainText(NoteShareContext context, L10nPtr l10n, ShareServicesPtr services);
Future<bool> shareMarkdownText(NoteShareContext context, L10nPtr l10n, ShareServicesPtr services);
Future<bool> shareTextWithoutMarkdown(NoteShareContext context, L10nPtr l10n, ShareServicesPtr services);
Future<bool> shareTextAsPdf(NoteShareContext context, L10nPtr l10n, ShareServicesPtr services);
Future<bool> shareMarkdownAsPdf(NoteShareContext context, L10nPtr l10n, ShareServicesPtr services);
Future<bool> shareMarkdownAsDocx(NoteShareContext context, L10nPtr l10n, ShareServicesPtr services);
Future<void> printTextAsPdf(NoteShareContext context, L10nPtr l10n, ShareServicesPtr services);
Future<void> printMarkdownAsPdf(NoteShareContext context, L10nPtr l10n, ShareServicesPtr services);
Future<void> sendAsEmail(NoteShareContext context, L10nPtr l10n, ShareServicesPtr services);
// Fails with what is not a back-end failure.
Future<void> sendToMyEmail(NoteShareContext context, L10nPtr l10n, ShareServicesPtr services);
Future<bool> shareNoteAudio(NoteShareContext context, L10nPtr l10n, ShareServicesPtr services);
Future<void> shareOriginalDocument(NoteShareContext context, L10nPtr l10n, ShareServicesPtr services);

// The extension of a downloaded audio file from its content type, else its address; ".m4a".
std::string inferAudioExtension(const std::string& url, const std::string& contentType);

// The download button's operation: a copy of the audio in the temporary folder, named after the
// title ("note" when none), from the local file when it exists, else downloaded from `url`; the
// share sheet gets that one file and the copy is deleted afterwards. The answer is the failure's
// text (the button then offers a retry), none when the share sheet was reached. `shown` says
// whether the button is still shown: the outcome's banner appears only then.
Future<std::optional<std::string>> downloadAndShareAudio(std::string localPath, std::string url, std::optional<std::string> title,
                                                         L10nPtr l10n, ShareServicesPtr services,
                                                         std::function<bool()> shown = {});

// The audio's download icon; while the operation runs it turns into a progress ring and after a
// failure into "Retry".
ui::WidgetPtr DownloadButton(std::string localPath, std::string url, std::optional<std::string> title, ui::Color color,
                             double iconSize, ui::Key key = {});
// Starts the operation of the download button made with `key` (`DownloadButtonState.downloadAndShare`),
// as a tap on the button would; nothing when no such button is shown.
void startDownloadAndShare(const ui::GlobalKeyBase& key);
// The MIME type of a file by its extension; none when the table lacks it.
std::optional<std::string> lookupMimeType(const std::string& path);
// The download name of a note's original document ("Report.final.pdf").
std::string originalDocumentName(const Note& note);

}  // namespace tess::app
