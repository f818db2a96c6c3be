/*
 * Turns a note into something the device can share, print or mail: text, PDF, Word document, audio
 * or the original document. A text export picks the output's text, stops if it is empty, logs the
 * click, makes a temporary file if one is needed and hands it to the share sheet. The actions
 * reach the device, network and messages through one NoteShareServices table, which the provider
 * at the end fills. They are coroutines, so contexts and services are taken by value to survive
 * suspension. Failures are mostly turned into a message and an event, not passed to the caller.
 */
#include "tess/app/features/notes/share/export_actions.hpp"

#include <stdexcept>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/events/note_detail_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/utils/mail_links.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/local_data_cleanup.hpp"
#include "tess/app/features/notes/export/docx_export.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/features/notes/share/share_menu.hpp"
#include "tess/app/features/notes/share/share_texts.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app {

namespace fs = std::filesystem;

namespace {
// The output whose text the context shares: the speaker segments for a transcript shown by speaker.
NoteOutputType sharedKind(const NoteShareContext& context) {
  // Speaker segments are chosen only when all three conditions hold. With transcriptBySpeaker set
  // but no diarization output on the note, the plain transcript is shared instead.
  if (context.selectedType == NoteOutputType::transcript && context.transcriptBySpeaker &&
      context.note.outputFor(NoteOutputType::diarization))
    return NoteOutputType::diarization;
  return context.selectedType;
}
}  // namespace

// Text and language both go through sharedKind, so they describe the same output. Callers treat a
// missing text and an empty one alike, as nothing to share.
std::optional<std::string> shareTextFor(const NoteShareContext& context, const AppLocalizations& l10n) {
  ShareTextOptions options{context.hideTimestamps, context.hideSpeakers, context.transcriptSegments, context.diarizationSegments};
  const NoteOutputType kind = sharedKind(context);
  return shareTextOf(context.note.outputFor(kind), kind, l10n, options);
}

std::optional<std::string> shareLanguageFor(const NoteShareContext& context) {
  const NoteOutputType kind = sharedKind(context);
  return shareLanguageCodeOf(context.note.outputFor(kind), kind);
}

namespace {

constexpr const char* kDocxMime = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

struct ExportIds {
  std::string noteId, noteType, outputType;
};
// Events carry the selected type, not the result of sharedKind: a transcript shared by speaker is
// still logged as a transcript.
ExportIds exportIds(const NoteShareContext& c) {
  return {c.note.id, std::string(c.note.input.type()), std::string(memberName(c.selectedType))};
}

// Rethrows the stored exception to reach its text. A null pointer, or something thrown that is not
// a std::exception, gives "unknown error".
std::string exportErrorText(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
  }
  return "unknown error";
}

std::string lowerAscii(std::string s) {
  // The character is taken as unsigned because std::tolower is undefined for negative values,
  // which bytes above 127 can be in a plain char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return s;
}

// A file name that stays one entry of the folder it is written into.
std::string singleEntryName(std::string name, const std::string& fallback) {
  // With the fallback "note", both ".." and "a/b" become "note", while "a..b" is kept, since the
  // dots are compared with the whole name only.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return fallback;
  return name;
}

// Creates missing parent folders and replaces an existing file. A failure is thrown, so callers
// run this inside the try block that also makes the bytes.
void writeExportFile(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + file.string());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing before the last check matters: buffered bytes may reach the disk only now, and the
  // stream's destructor would drop such an error silently.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// An empty path means no file was made and is skipped. The error code overload does not throw, so
// cleanup cannot replace the result of the export.
void removeQuietly(const fs::path& file) {
  std::error_code ec;
  if (!file.empty()) fs::remove(file, ec);
}

// The base name has no extension; callers append it. The second check holds whatever the
// sanitizing step returns, so the result has no slash and is neither "." nor "..".
std::string exportBaseName(const Note& note) {
  return singleEntryName(FileNameUtils::sanitizeFileName(note.title, "note"), "note");
}

// Language and rendering method are filled in by the PDF share alone; the other exports leave them
// out of the event.
void logShareClick(const NoteShareContext& c, const NoteShareServices& s, NoteExportType type,
                   const std::optional<std::string>& language = std::nullopt,
                   const std::optional<std::string>& renderingMethod = std::nullopt) {
  const ExportIds ids = exportIds(c);
  s.log(NoteDetailEvents::shareClick(ids.noteId, ids.noteType, ids.outputType, std::string(memberName(type)), language,
                                     renderingMethod));
}

// The share sheet's outcome as events; a completed share is counted for the rating prompt.
Future<bool> handleShare(NoteShareContext c, ShareServicesPtr s, ShareRequest request, NoteExportType type) {
  // Logs exactly one of failed, dismissed or success for each request, and returns true only for
  // success.
  const ExportIds ids = exportIds(c);
  const std::string exportType(memberName(type));
  std::optional<ShareOutcome> outcome;
  std::string error;
  // The share is started inside the try block as well, so an error thrown before there is a future
  // to await is handled like a later one.
  try {
    auto sharing = s->share(std::move(request));
    outcome = co_await sharing;
  } catch (...) {
    error = exportErrorText(std::current_exception());
  }
  // No outcome means the share threw. The caller gets false and not the exception, which lets
  // shareNoteAudio go on to delete its copy.
  if (!outcome) {
    s->log(NoteDetailEvents::shareFailed(ids.noteId, ids.noteType, ids.outputType, error, exportType));
    co_return false;
  }
  // A dismissed sheet and an unavailable one are both logged as a dismissal here.
  if (*outcome != ShareOutcome::success) {
    s->log(NoteDetailEvents::shareDismiss(ids.noteId, ids.noteType, ids.outputType, exportType));
    co_return false;
  }
  s->log(NoteDetailEvents::shareSuccess(ids.noteId, ids.noteType, ids.outputType, exportType));
  // The hook may be unset. An error in it is dropped because the share has already happened and
  // must still be reported as true.
  if (s->recordSuccessfulShare) {
    try {
      auto counting = s->recordSuccessfulShare();
      co_await counting;
    } catch (...) {
    }
  }
  co_return true;
}

Future<bool> shareTextAs(NoteShareContext c, L10nPtr l, ShareServicesPtr s, NoteExportType type, bool strip) {
  auto text = shareTextFor(c, *l);
  // An export with nothing to share ends before the click is logged, so it leaves no event at all.
  if (!text || text->empty()) co_return false;
  logShareClick(c, *s, type);
  ShareRequest request;
  // Only the outgoing text is stripped of Markdown; the request has no file, so the sheet receives
  // text alone.
  request.text = strip ? markdownToPlainText(*text) : *text;
  auto sharing = handleShare(c, s, std::move(request), type);
  co_return co_await sharing;
}

Future<bool> shareAsPdf(NoteShareContext c, L10nPtr l, ShareServicesPtr s, bool markdown) {
  auto text = shareTextFor(c, *l);
  if (!text || text->empty()) co_return false;
  const auto language = shareLanguageFor(c);
  // The click is logged before the PDF is made, so an attempt whose generation fails still has a
  // click ahead of its failure event.
  logShareClick(c, *s, NoteExportType::pdf, language, s->renderingMethod(*text, c.note.title));
  s->showSuccess(l->generating_pdf());
  fs::path file;
  std::optional<std::string> error;
  try {
    // A shared PDF is laid out for A4 in either mode. The markdown flag picks the renderer here
    // and the matching failure event below.
    auto making = markdown ? s->markdownToPdf(language, *text, c.note.title, PdfPageFormat::a4)
                           : s->textToPdf(language, *text, c.note.title, PdfPageFormat::a4);
    const std::string bytes = co_await making;
    // The name has no time stamp, so another export with the same base name overwrites this file.
    // It is not deleted after the share.
    file = s->temporaryDirectory() / (exportBaseName(c.note) + ".pdf");
    writeExportFile(file, bytes);
  } catch (...) {
    error = exportErrorText(std::current_exception());
  }
  // Covers making and writing the PDF. A failure of the share sheet itself comes later and is
  // logged by handleShare.
  if (error) {
    const ExportIds ids = exportIds(c);
    s->showError(l->share_pdf_generation_error());
    s->log(markdown ? NoteDetailEvents::markdownToPdfFailed(ids.noteId, ids.noteType, ids.outputType, *error)
                    : NoteDetailEvents::textToPdfFailed(ids.noteId, ids.noteType, ids.outputType, *error));
    co_return false;
  }
  ShareRequest request;
  request.files.push_back({file.string(), "application/pdf"});
  auto sharing = handleShare(c, s, std::move(request), NoteExportType::pdf);
  co_return co_await sharing;
}

// The print dialog's documents: each page format is laid out once per job (a repeated request,
// even one made while the first is still being laid out, gets the same document).
struct PrintJob {
  NoteShareContext context;
  ShareServicesPtr services;
  bool markdown = false;
  std::string text;
  std::optional<std::string> language;
  // Holds futures and not finished bytes, so a request can join a layout still in progress. A
  // failed layout stays here too, and that format is not tried again within the job.
  std::map<PdfPageFormat, Future<std::string>> made;
};

// Takes the job by value: the shared pointer keeps the text and services alive until the layout
// finishes, even if the print call has already returned.
Future<std::string> layOutForPrint(std::shared_ptr<PrintJob> job, PdfPageFormat format) {
  const NoteShareServices& s = *job->services;
  std::optional<std::string> bytes;
  std::exception_ptr failure;
  try {
    auto making = job->markdown ? s.markdownToPdf(job->language, job->text, job->context.note.title, format)
                                : s.textToPdf(job->language, job->text, job->context.note.title, format);
    bytes = co_await making;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const ExportIds ids = exportIds(job->context);
    const std::string error = exportErrorText(failure);
    s.log(job->markdown ? NoteDetailEvents::markdownToPdfFailed(ids.noteId, ids.noteType, ids.outputType, error)
                        : NoteDetailEvents::textToPdfFailed(ids.noteId, ids.noteType, ids.outputType, error));
    // Passed on after logging so that the print call can fail as well. With the device's print
    // function the error reaches printAsPdf, which shows the message and logs printFailed, so one
    // failed layout gives two events.
    std::rethrow_exception(failure);
  }
  co_return *bytes;
}

Future<std::string> printLayout(const std::shared_ptr<PrintJob>& job, PdfPageFormat format) {
  // Asking for A4 twice runs layOutForPrint once; the second caller receives a copy of the stored
  // future and waits for the same document.
  if (auto it = job->made.find(format); it != job->made.end()) return it->second;
  Future<std::string> made = layOutForPrint(job, format);
  job->made.emplace(format, made);
  return made;
}

Future<void> printAsPdf(NoteShareContext c, L10nPtr l, ShareServicesPtr s, bool markdown) {
  auto text = shareTextFor(c, *l);
  if (!text || text->empty()) co_return;
  const ExportIds ids = exportIds(c);
  // Text and language are fixed when the job is created, so every page format of one job prints
  // the same content.
  auto job = std::make_shared<PrintJob>(PrintJob{c, s, markdown, *text, shareLanguageFor(c), {}});
  s->log(NoteDetailEvents::printClick(ids.noteId, ids.noteType, ids.outputType, s->renderingMethod(*text, c.note.title),
                                      job->language));
  s->showSuccess(l->generating_pdf());
  std::optional<std::string> error;
  try {
    // The callback holds its own reference to the job, as the print function may ask for a layout
    // after this call has returned its future.
    auto printing = s->print([job](PdfPageFormat format) { return printLayout(job, format); }, exportBaseName(c.note));
    co_await printing;
  } catch (...) {
    error = exportErrorText(std::current_exception());
  }
  if (error) {
    s->showError(l->note_printingFailed());
    s->log(NoteDetailEvents::printFailed(ids.noteId, ids.noteType, ids.outputType, *error));
    co_return;
  }
  // Reached when the print call finishes without throwing; its future carries no value that could
  // tell a cancelled dialog from a printed page.
  s->log(NoteDetailEvents::printSuccess(ids.noteId, ids.noteType, ids.outputType));
}

}  // namespace

Future<bool> sharePlainText(NoteShareContext context, L10nPtr l10n, ShareServicesPtr services) {
  return shareTextAs(std::move(context), std::move(l10n), std::move(services), NoteExportType::text, false);
}

// Sends the same unchanged text as sharePlainText; the two differ only in the export type that is
// logged.
Future<bool> shareMarkdownText(NoteShareContext context, L10nPtr l10n, ShareServicesPtr services) {
  return shareTextAs(std::move(context), std::move(l10n), std::move(services), NoteExportType::markdown, false);
}

// Logged as a text export, like sharePlainText, though the Markdown marks are removed first.
Future<bool> shareTextWithoutMarkdown(NoteShareContext context, L10nPtr l10n, ShareServicesPtr services) {
  return shareTextAs(std::move(context), std::move(l10n), std::move(services), NoteExportType::text, true);
}

Future<bool> shareTextAsPdf(NoteShareContext context, L10nPtr l10n, ShareServicesPtr services) {
  return shareAsPdf(std::move(context), std::move(l10n), std::move(services), false);
}

Future<bool> shareMarkdownAsPdf(NoteShareContext context, L10nPtr l10n, ShareServicesPtr services) {
  return shareAsPdf(std::move(context), std::move(l10n), std::move(services), true);
}

// Follows the course of shareAsPdf, but shows no message while the document is being made and logs
// no language or rendering method.
Future<bool> shareMarkdownAsDocx(NoteShareContext c, L10nPtr l, ShareServicesPtr s) {
  auto text = shareTextFor(c, *l);
  if (!text || text->empty()) co_return false;
  logShareClick(c, *s, NoteExportType::docx);
  // Only the Markdown kinds are Markdown: a transcript line such as "1. item" or "*aside*" stays
  // as written.
  const std::string markdown = isMarkdownShareKind(c.selectedType) ? *text : plainTextAsMarkdown(*text);
  fs::path file;
  std::optional<std::string> error;
  // Converting, finding the folder and writing share one try block, so a failure at any of these
  // steps gives the same message and event.
  try {
    auto making = s->markdownToDocx(markdown, c.note.title);
    const std::string bytes = co_await making;
    file = s->temporaryDirectory() / (exportBaseName(c.note) + ".docx");
    writeExportFile(file, bytes);
  } catch (...) {
    error = exportErrorText(std::current_exception());
  }
  if (error) {
    const ExportIds ids = exportIds(c);
    s->showError(l->share_docx_generation_error());
    s->log(NoteDetailEvents::markdownToDocxFailed(ids.noteId, ids.noteType, ids.outputType, *error));
    co_return false;
  }
  ShareRequest request;
  request.files.push_back({file.string(), kDocxMime});
  auto sharing = handleShare(c, s, std::move(request), NoteExportType::docx);
  co_return co_await sharing;
}

Future<void> printTextAsPdf(NoteShareContext context, L10nPtr l10n, ShareServicesPtr services) {
  return printAsPdf(std::move(context), std::move(l10n), std::move(services), false);
}

Future<void> printMarkdownAsPdf(NoteShareContext context, L10nPtr l10n, ShareServicesPtr services) {
  return printAsPdf(std::move(context), std::move(l10n), std::move(services), true);
}

Future<void> sendAsEmail(NoteShareContext c, L10nPtr l, ShareServicesPtr s) {
  auto text = shareTextFor(c, *l);
  if (!text || text->empty()) co_return;
  logShareClick(c, *s, NoteExportType::email);
  // A missing title and an empty one both lead to the default subject.
  const std::string subject = c.note.title && !c.note.title->empty() ? *c.note.title : l->note_shareDefaultSubject();
  // The recipient is left empty for the user to fill in. The body is plain text with the Markdown
  // marks removed.
  const std::string url = EmailUtils::buildMailLink("", markdownToPlainText(*text), subject);
  bool opened = false;
  // This text is logged when the link call answers false without throwing; an exception replaces
  // it with its own message.
  std::string error = "no email app opened";
  try {
    auto opening = s->openMailLink(url);
    opened = co_await opening;
  } catch (...) {
    error = exportErrorText(std::current_exception());
  }
  const ExportIds ids = exportIds(c);
  // A mail app that did not open is a failure, not a share.
  if (!opened) {
    s->showError(l->share_email_no_app());
    s->log(NoteDetailEvents::shareFailed(ids.noteId, ids.noteType, ids.outputType, error, "email"));
    co_return;
  }
  s->log(NoteDetailEvents::shareSuccess(ids.noteId, ids.noteType, ids.outputType, "email"));
}

Future<void> sendToMyEmail(NoteShareContext c, L10nPtr l, ShareServicesPtr s) {
  // The hook may be unset, which counts as having no address. That case ends with a message before
  // the click is logged.
  const std::optional<std::string> email = s->userEmail ? s->userEmail() : std::nullopt;
  if (!email || email->empty()) {
    s->showError(l->share_send_to_email_no_email());
    co_return;
  }
  logShareClick(c, *s, NoteExportType::emailToSelf);
  const ExportIds ids = exportIds(c);
  std::optional<std::pair<std::string, std::string>> refused;  // code, message
  try {
    // Only the note's id and whether the transcript is meant are sent, not the text, so hidden
    // timestamps or speakers in the context have no effect here.
    auto sending = s->sendToMyEmail(c.note.id, c.selectedType == NoteOutputType::transcript);
    co_await sending;
  } catch (const cloud::CloudException& e) {
    // Code and message are copied out because the exception ends with the handler. Other exception
    // types are not caught and travel through the returned future.
    refused.emplace(e.code(), e.what());
  }
  if (refused) {
    // The limit is recognised by the code or by the message, so a differently coded error that
    // mentions "resource-exhausted" also gets the rate limit text.
    const bool limited = refused->first == "resource-exhausted" ||
                         refused->second.find("resource-exhausted") != std::string::npos;
    s->showError(limited ? l->share_send_to_email_rate_limited() : l->share_send_to_email_failed());
    s->log(NoteDetailEvents::shareFailed(ids.noteId, ids.noteType, ids.outputType, refused->second, "emailToSelf"));
    co_return;
  }
  s->showSuccess(l->share_send_to_email_success(*email));
  s->log(NoteDetailEvents::shareSuccess(ids.noteId, ids.noteType, ids.outputType, "emailToSelf"));
}

// The content type decides first and the address is only consulted if it is not recognised.
// "clip.MP3" served as "application/octet-stream" gives ".mp3", and with neither clue the result
// is ".m4a".
std::string inferAudioExtension(const std::string& url, const std::string& contentType) {
  const std::string type = lowerAscii(contentType);
  // Searching within the lowercased type lets a value with parameters match, such as "Audio/MP4;
  // codecs=x".
  if (type.find("audio/mp4") != std::string::npos || type.find("audio/x-m4a") != std::string::npos) return ".m4a";
  if (type.find("audio/mpeg") != std::string::npos) return ".mp3";
  if (type.find("audio/wav") != std::string::npos) return ".wav";
  const auto dot = url.rfind('.');
  if (dot != std::string::npos) {
    const std::string ext = lowerAscii(url.substr(dot + 1));
    if (ext == "m4a" || ext == "mp3" || ext == "wav") return "." + ext;
  }
  return ".m4a";
}

std::optional<std::string> lookupMimeType(const std::string& path) {
  static const std::map<std::string, std::string> table = {
      {"m4a", "audio/mp4"},   {"mp3", "audio/mpeg"},      {"wav", "audio/wav"},       {"aac", "audio/aac"},
      {"mp4", "video/mp4"},   {"mov", "video/quicktime"}, {"m4v", "video/x-m4v"},     {"webm", "video/webm"},
      {"pdf", "application/pdf"}, {"docx", kDocxMime},    {"txt", "text/plain"},      {"md", "text/markdown"},
      {"csv", "text/csv"},    {"png", "image/png"},       {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"}};
  // Only the last path component is searched, so a dot in a folder name is not taken for an
  // extension: "a.b/c" has no type.
  const std::string name = fs::path(path).filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  auto it = table.find(lowerAscii(name.substr(dot + 1)));
  return it == table.end() ? std::nullopt : std::optional(it->second);
}

std::string originalDocumentName(const Note& note) {
  const auto* doc = note.input.as<NoteInput::Document>();
  const std::string fileName = doc && doc->fileName ? *doc->fileName : "";
  const std::string contentType = doc && doc->contentType ? *doc->contentType : "";
  std::string ext;
  // "Report.PDF" gives ".pdf". The content type is consulted only when the name has no dot at all:
  // "scan" with "application/pdf" becomes "scan.pdf".
  if (const auto dot = fileName.rfind('.'); dot != std::string::npos) {
    // Only letters and digits: a name from another user never reaches outside the folder.
    for (char ch : lowerAscii(fileName.substr(dot + 1)))
      if (std::isalnum(static_cast<unsigned char>(ch))) ext += ch;
    if (!ext.empty()) ext = "." + ext;
  } else if (contentType.find("pdf") != std::string::npos) {
    ext = ".pdf";
  } else if (contentType.find("wordprocessingml") != std::string::npos) {
    ext = ".docx";
  }
  std::string base;
  if (!fileName.empty()) {
    const auto dot = fileName.rfind('.');
    // Cuts at the same last dot that gave the extension, so it is not doubled: "Q1.report.docx"
    // splits into "Q1.report" and ".docx".
    base = FileNameUtils::sanitizeFileName(dot == std::string::npos ? fileName : fileName.substr(0, dot), "note");
  } else {
    base = FileNameUtils::sanitizeFileName(note.title, "note");
  }
  // The fallback keeps the extension, so a rejected name still tells the receiving app the file's
  // type.
  return singleEntryName(base + ext, "note" + ext);
}

namespace {
// Where a recording's stored local path is on this device: notes keep the file's name, which lives
// in the documents folder; an absolute path from an earlier installation is looked up there by its
// name too. A name that climbs out of the folder is not followed.
std::string recordingFileOnDevice(const std::string& stored, const NoteShareServices& s) {
  // Without a documents folder hook there is nothing to resolve against, and the stored path is
  // returned as it is. The result is not promised to exist; callers test for a regular file.
  if (stored.empty() || !s.documentsDirectory) return stored;
  const fs::path path(stored);
  std::error_code ec;
  if (path.is_absolute() && fs::is_regular_file(path, ec)) return stored;
  // A ".." anywhere reduces the path to its last name: "a/../../b.m4a" is looked up as "b.m4a" in
  // the documents folder.
  for (const auto& part : path)
    if (part == "..") return (s.documentsDirectory() / path.filename()).string();
  // A relative "rec/a.m4a" keeps its subfolder, while an absolute path that is not a file here,
  // such as "/old/rec/a.m4a", is reduced to "a.m4a".
  return (s.documentsDirectory() / (path.is_absolute() ? path.filename() : path)).string();
}
}  // namespace

Future<bool> shareNoteAudio(NoteShareContext c, L10nPtr l, ShareServicesPtr s) {
  std::string localPath, externalPath;
  // A recording may have a local file and a remote address; a meeting has only the address. Any
  // other kind of note returns false before anything is logged.
  if (const auto* audio = c.note.input.as<NoteInput::AudioRecording>()) {
    localPath = recordingFileOnDevice(audio->localPath, *s);
    externalPath = audio->externalPath.value_or("");
  } else if (const auto* meeting = c.note.input.as<NoteInput::MeetingRecording>()) {
    externalPath = meeting->audioUrl;
  } else {
    co_return false;
  }
  logShareClick(c, *s, NoteExportType::audio);
  const std::string base = exportBaseName(c.note);
  fs::path copy;
  std::optional<std::string> error;
  try {
    std::error_code ec;
    // The error code overload makes an unreadable path count as absent, so the download is tried
    // and no exception is raised.
    if (!localPath.empty() && fs::is_regular_file(localPath, ec)) {
      const std::string ext = FileNameUtils::extractExtension(localPath);
      // The time in the name keeps repeated shares apart: base "Talk" at 1000 ms with ".m4a"
      // becomes "Talk_1000.m4a". The path is assigned before writing so that a partial copy can be
      // removed on failure.
      copy = s->temporaryDirectory() / (base + "_" + std::to_string(s->nowMillis()) + ext);
      fs::create_directories(copy.parent_path());
      fs::copy_file(localPath, copy, fs::copy_options::overwrite_existing);
    } else if (!externalPath.empty()) {
      auto fetching = s->httpGet(externalPath);
      const ShareHttpResponse response = co_await fetching;
      if (response.status == 200) {
        copy = s->temporaryDirectory() /
               (base + "_" + std::to_string(s->nowMillis()) + inferAudioExtension(externalPath, response.contentType));
        writeExportFile(copy, response.body);
      }
    }
  } catch (...) {
    error = exportErrorText(std::current_exception());
  }
  if (error) {
    removeQuietly(copy);
    const ExportIds ids = exportIds(c);
    s->showError(l->download_shareError());
    s->log(NoteDetailEvents::shareFailed(ids.noteId, ids.noteType, ids.outputType, *error, "audio"));
    co_return false;
  }
  // An empty path means there was neither a local file nor an address, or the response status was
  // not 200. The share sheet is not opened.
  if (copy.empty()) co_return false;
  ShareRequest request;
  request.files.push_back({copy.string(), lookupMimeType(copy.string()).value_or("application/octet-stream")});
  request.subject = l->note_shareRecording();
  auto sharing = handleShare(c, s, std::move(request), NoteExportType::audio);
  const bool shared = co_await sharing;
  // The copy may be deleted only after the sheet has answered, because the receiving side reads
  // the file until then.
  removeQuietly(copy);
  co_return shared;
}

// Returns the error text for the button's "Retry", or nothing when the sheet gave any outcome,
// including dismissed and unavailable.
Future<std::optional<std::string>> downloadAndShareAudio(std::string localPath, std::string url, std::optional<std::string> title,
                                                         L10nPtr l, ShareServicesPtr s, std::function<bool()> shown) {
  // Evaluated after the waiting is over, since the button can disappear meanwhile. An unset
  // function counts as still shown.
  auto stillShown = [&shown] { return !shown || shown(); };
  // A recording keeps its file's name; the file is in the documents folder.
  localPath = recordingFileOnDevice(localPath, *s);
  fs::path copy;
  std::optional<ShareOutcome> outcome;
  std::optional<std::string> error;
  try {
    const std::string base = singleEntryName(FileNameUtils::sanitizeFileName(title, "note"), "note");
    const std::string stamp = std::to_string(s->nowMillis());
    std::error_code ec;
    if (!localPath.empty() && fs::is_regular_file(localPath, ec)) {
      const std::string ext = FileNameUtils::extractExtension(localPath);
      // A local file without an extension is given ".m4a", so the copy's type can still be looked
      // up as "audio/mp4".
      copy = s->temporaryDirectory() / (base + "_" + stamp + (ext.empty() ? ".m4a" : ext));
      fs::create_directories(copy.parent_path());
      fs::copy_file(localPath, copy, fs::copy_options::overwrite_existing);
    } else {
      // A missing address and a bad status are thrown, not returned, so they join file and network
      // errors in the one handler and reach the button as text.
      if (url.empty()) throw std::runtime_error("Failed to download file");
      auto fetching = s->httpGet(url);
      const ShareHttpResponse response = co_await fetching;
      if (response.status != 200) throw std::runtime_error("Failed to download file");
      copy = s->temporaryDirectory() / (base + "_" + stamp + inferAudioExtension(url, response.contentType));
      writeExportFile(copy, response.body);
    }
    ShareRequest request;
    if (auto mime = lookupMimeType(copy.string())) request.files.push_back({copy.string(), *mime});
    else request.files.push_back({copy.string(), ""});
    request.subject = title ? *title : l->download_audioSubject();
    // Calls the share function directly and not through handleShare, so this path logs no share
    // events and does not count towards the rating prompt.
    auto sharing = s->share(std::move(request));
    outcome = co_await sharing;
  } catch (...) {
    error = exportErrorText(std::current_exception());
  }
  // Runs after success, dismissal and failure alike, and before any return, so the temporary copy
  // does not outlive the operation.
  removeQuietly(copy);
  if (error) co_return error;
  // Comparing the optional outcome with a value is false when it is empty. A dismissed sheet
  // matches neither line and stays silent.
  if (stillShown() && outcome == ShareOutcome::success) s->showSuccess(l->download_shareSuccess());
  if (stillShown() && outcome == ShareOutcome::unavailable) s->showError(l->download_shareError());
  co_return std::nullopt;
}

Future<void> shareOriginalDocument(NoteShareContext c, L10nPtr l, ShareServicesPtr s) {
  const auto* doc = c.note.input.as<NoteInput::Document>();
  if (!doc) co_return;
  const std::string localPath = doc->localPath;
  const std::string externalPath = doc->externalPath.value_or("");
  const std::string contentType = doc->contentType.value_or("");
  // Kept apart from the file to be shared: this is set only for a downloaded copy, so the cleanup
  // at the end cannot delete the note's own local document.
  fs::path download;
  bool failed = false;
  try {
    fs::path file;
    std::error_code ec;
    if (!localPath.empty() && fs::is_regular_file(localPath, ec)) {
      file = localPath;
    } else if (!externalPath.empty()) {
      auto fetching = s->httpGet(externalPath);
      const ShareHttpResponse response = co_await fetching;
      if (response.status == 200) {
        download = s->temporaryDirectory() / originalDocumentName(c.note);
        writeExportFile(download, response.body);
        file = download;
      }
    }
    if (file.empty()) {
      failed = true;
    } else {
      ShareRequest request;
      // The stored content type wins; the file extension is used only when it is empty, and an
      // unknown extension falls back to a generic binary type.
      request.files.push_back(
          {file.string(), !contentType.empty() ? contentType : lookupMimeType(file.string()).value_or("application/octet-stream")});
      auto sharing = s->share(std::move(request));
      // The outcome is not read, so closing the sheet is no failure. Only an exception or a
      // missing file leads to the message.
      co_await sharing;
    }
  } catch (...) {
    failed = true;
  }
  if (failed) s->showError(l->share_failed());
  removeQuietly(download);
}

// ---------------------------------------------------------------- the device's facilities

// The app binds these hooks; a container without that binding fails here.
const Provider<ShareRatingHooks> shareRatingHooksProvider(
    [](Ref&) -> ShareRatingHooks { throw std::logic_error("shareRatingHooksProvider has no binding in this container"); }, {.name = "shareRatingHooksProvider"});

// The default returns a failed future and does not throw at once, so building the services
// succeeds and the error appears only when a download is awaited.
const Provider<std::function<Future<ShareHttpResponse>(std::string url)>> shareHttpGetProvider(
    [](Ref&) -> std::function<Future<ShareHttpResponse>(std::string)> {
      return [](std::string url) {
        return Future<ShareHttpResponse>::error(std::make_exception_ptr(std::runtime_error("no HTTP client for " + url)));
      };
    },
    {.name = "shareHttpGetProvider"});

namespace {

// The share sheet of the device page: files are offered by their addresses.
Future<ShareOutcome> shareThroughDevice(ShareRequest request) {
  nlohmann::json files = nlohmann::json::array();
  for (const ShareFile& f : request.files) {
    // The page cannot use a local path, so each one is exchanged for an address first. This
    // happens one file at a time, which keeps the request's order.
    auto addressing = ui::MethodChannel("tessivane/player").invokeMethod("fileUrl", nlohmann::json{{"path", f.path}});
    nlohmann::json url = co_await addressing;
    files.push_back({{"url", url}, {"name", fs::path(f.path).filename().string()}, {"mimeType", f.mimeType}});
  }
  nlohmann::json args{{"anchor", {request.anchorLeft, request.anchorTop, request.anchorRight, request.anchorBottom}}};
  // Optional parts are left out entirely when unset, so the receiver sees no null text, subject or
  // empty file list.
  if (request.text) args["text"] = *request.text;
  if (request.subject) args["subject"] = *request.subject;
  if (!files.empty()) args["files"] = files;
  auto asking = ui::MethodChannel("tessivane/share").invokeMethod("share", args);
  const nlohmann::json answer = co_await asking;
  // The shape is checked before reading because a wrong type would throw. A null answer or a
  // numeric status becomes an empty string and ends as unavailable.
  const std::string status = answer.is_object() && answer.contains("status") && answer["status"].is_string()
                                 ? answer["status"].get<std::string>()
                                 : std::string();
  if (status == "success") co_return ShareOutcome::success;
  if (status == "dismissed") co_return ShareOutcome::dismissed;
  co_return ShareOutcome::unavailable;
}

// The device page's print dialog prints the document laid out for A4.
Future<void> printThroughDevice(std::function<Future<std::string>(PdfPageFormat)> layout, std::string jobName,
                                fs::path folder) {
  auto laying = layout(PdfPageFormat::a4);
  const std::string bytes = co_await laying;
  // The job name "Talk" gives "print/Talk.pdf" under the given folder; writeExportFile creates
  // "print" if needed. A later job of the same name replaces the file.
  const fs::path file = folder / "print" / (jobName + ".pdf");
  writeExportFile(file, bytes);
  auto addressing = ui::MethodChannel("tessivane/player").invokeMethod("fileUrl", nlohmann::json{{"path", file.string()}});
  nlohmann::json url = co_await addressing;
  auto printing =
      ui::MethodChannel("tessivane/print").invokeMethod("print", nlohmann::json{{"url", url}, {"name", file.filename().string()}});
  co_await printing;
}

}  // namespace

// Most entries capture the ref and read their provider when called, not when the table is built.
// The lambdas are mutable because reading needs a non-const ref.
const Provider<std::shared_ptr<const NoteShareServices>> noteShareServicesProvider(
    [](Ref& ref) -> std::shared_ptr<const NoteShareServices> {
      auto s = std::make_shared<NoteShareServices>();
      s->share = shareThroughDevice;
      s->textToPdf = [](std::optional<std::string> language, std::string text, std::optional<std::string> title,
                        PdfPageFormat format) { return PdfService::textToPdf(std::move(language), std::move(text), std::move(title), format); };
      s->markdownToPdf = [](std::optional<std::string> language, std::string text, std::optional<std::string> title,
                            PdfPageFormat format) {
        return PdfService::markdownToPdf(std::move(language), std::move(text), std::move(title), format);
      };
      s->renderingMethod = [](const std::string& content, const std::optional<std::string>& title) {
        return PdfService::getPreferredRenderingMethod(content, title);
      };
      s->markdownToDocx = [](std::string markdown, std::optional<std::string> title) {
        return markdownToDocx(std::move(markdown), std::move(title));
      };
      // Temporary copies live in "tmp" inside the documents folder. It may not exist yet, so code
      // that writes there creates the parent folders first.
      s->temporaryDirectory = [ref]() mutable { return ref.read(appDocumentsDirectoryProvider) / "tmp"; };
      s->documentsDirectory = [ref]() mutable { return ref.read(appDocumentsDirectoryProvider); };
      s->print = [ref](std::function<Future<std::string>(PdfPageFormat)> layout, std::string jobName) mutable {
        return printThroughDevice(std::move(layout), std::move(jobName), ref.read(appDocumentsDirectoryProvider) / "tmp");
      };
      // Only a boolean true counts as opened; any other answer becomes false, which sendAsEmail
      // reports as a missing mail app.
      s->openMailLink = [](std::string url) {
        return ui::MethodChannel("tessivane/url")
            .invokeMethod("open", nlohmann::json{{"url", url}, {"mode", "external"}})
            .then([](const nlohmann::json& answer) { return answer.is_boolean() && answer.get<bool>(); });
      };
      s->sendToMyEmail = [ref](std::string noteId, bool transcript) mutable {
        return ref.read(firebaseFunctionsProvider)->sendNoteContentToMyEmail(noteId, transcript);
      };
      // With nobody signed in there is no address, and sendToMyEmail stops with its message.
      s->userEmail = [ref]() mutable -> std::optional<std::string> {
        const AuthUser& user = ref.read(authNotifierProvider);
        return user ? user->email : std::nullopt;
      };
      // Read once while the table is built, unlike the entries above, so the table keeps this
      // function.
      s->httpGet = ref.read(shareHttpGetProvider);
      s->nowMillis = [] {
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::current().nowUtc().time_since_epoch()).count());
      };
      // Logging is not waited for and its failure is ignored, so it can neither delay nor break an
      // export.
      s->log = [ref](const LoggingEvent& event) mutable { ref.read(loggingServiceProvider)->logEvent(event).ignore(); };
      s->showError = [ref](const std::string& message) mutable { ref.read(globalNotificationManagerProvider)->showError(message); };
      s->showSuccess = [ref](const std::string& message) mutable {
        ref.read(globalNotificationManagerProvider)->showSuccess(message);
      };
      // Also read while building: a container that has not bound the rating hooks fails when this
      // provider is first read, not at the first share.
      const ShareRatingHooks rating = ref.read(shareRatingHooksProvider);
      s->recordSuccessfulShare = rating.recordSuccessfulShare;
      s->requestRatingAfterShare = rating.requestRatingAfterShare;
      return s;
    },
    {.name = "noteShareServicesProvider"});

}  // namespace tess::app
