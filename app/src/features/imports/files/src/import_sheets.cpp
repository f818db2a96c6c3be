/*
 * Builds the bottom sheets from which a user starts a note: a main sheet of import options,
 * follow-up sheets for audio, documents, image source and language, a processing dialog and a
 * text-note editor. The widgets reach the rest of the app through a shared ImportHost, many of
 * whose callbacks are optional and tested before use. A tap usually gives haptic feedback, logs
 * the choice, closes the sheet and only then starts the next step, so that two sheets do not
 * overlap. Follow-up sheets get a callback that reopens the sheet before them, which is how Back
 * works. The text-note editor differs: it stays open while it asks for consent, checks the limit
 * and creates the note.
 */
#include "tess/app/features/imports/files/import_sheets.hpp"

#include <algorithm>

#include "tess/app/core/logging/events/note_creation_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/notes/providers/note_creation.hpp"
#include "tess/app/features/notes/transcript/language_selector_sheet.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/components/sheet_header.hpp"
#include "tess/app/ui_kit/extensions/build_context_extensions.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/scroll.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"

namespace tess::app {

using namespace tess::ui;

namespace {

// Maps a bare icon name to its asset path: "folder" gives
// "assets/icons/phosphor/regular/folder.svg". A name with no matching asset is not detected here.
std::string phosphor(const std::string& name) { return "assets/icons/phosphor/regular/" + name + ".svg"; }

// Returns the strings for the context's locale, or English when the context has no localizations.
// The reference must not be kept beyond the build that asked for it, since in the usual case it
// points at an object owned by the widget tree.
const AppLocalizations& l10nOf(BuildContext& context) {
  if (const auto* l = Localizations::of<AppLocalizations>(context)) return *l;
  // Built on the first miss and kept until the program ends, so the returned reference stays valid
  // and later misses cost no new lookup.
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  return *english;
}

// Cuts spaces, tabs and line breaks from both ends and leaves inner ones alone. For "  hi \n",
// first is 2 and the last kept index is 3, so the length is 3 - 2 + 1 = 2 and the result is "hi".
std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\n\r");
  // Text made only of whitespace, or empty text, ends here. Past this point a non-blank character
  // exists, so find_last_not_of cannot return npos.
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\n\r") - first + 1);
}

// Logging is optional: with no logEvent callback the event is dropped and the caller carries on.
void log(ImportHost& host, const LoggingEvent& e) {
  if (host.logEvent) host.logEvent(e);
}

// The pre-check's dialog: "Note Limit Reached" with the limit text and "OK".
Future<void> showLimitDialog(std::shared_ptr<ImportHost> host, std::string message) {
  // Without a dialog callback the future completes at once, so a caller that awaits it moves on as
  // if the user had pressed OK. Host and message are taken by value because the coroutine outlives
  // the call that started it.
  if (!host->showDialog) co_return;
  auto l = host->l10n();
  auto shown = host->showDialog(
      GenericDialogRequest{.actionText = l->action_ok(), .title = l->noteLimit_reached_title(), .content = message, .isDestructive = false});
  co_await shown;
}

// The sheet frame: surface colour, the body in a column, at most 90 % of the screen high.
WidgetPtr sheetFrame(BuildContext& context, const std::string& key, WidgetList children) {
  // A screen 800 high gives a limit of 720. Content below the limit keeps its own height because
  // the column uses its minimum size; taller content scrolls.
  const double maxHeight = MediaQuery::of(context).size.height * 0.9;
  return Container({.key = ValueKey(key),
                    .padding = EdgeInsets::fromLTRB(20, 8, 20, 24),
                    .width = MediaQuery::of(context).size.width,
                    .maxHeight = maxHeight,
                    .child = SingleChildScrollView(Column({.mainAxisSize = MainAxisSize::min,
                                                                     .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                     .spacing = 16,
                                                                     .children = std::move(children)}))});
}

// Closes the sheet with `result`, then runs `next` once the sheet is gone.
void closeThen(std::shared_ptr<ImportHost> host, bool result, std::function<void()> next) {
  // With no canPop callback the pop is made without asking. When canPop says no, the pop is
  // skipped but `next` still runs, so the user's choice is not lost.
  if (!host->canPop || host->canPop()) host->pop(std::any(result));
  // The zero delay puts `next` on a later turn of the event loop instead of running it inside the
  // tap handler, after the pop has been requested. `next` must own what it captures, because the
  // sheet's widgets may be gone by then.
  if (next) Future<void>::delayed(std::chrono::milliseconds(0), std::move(next)).ignore();
}

}  // namespace

// Builds one tappable row: round icon, title, optional subtitle and a caret. It attaches onTap as
// given, so callers wrap the action in tapped() when they want haptic feedback.
WidgetPtr importOptionRow(BuildContext& context, const std::string& key, const std::string& icon, const std::string& title,
                          const std::string& subtitle, std::function<void()> onTap) {
  const auto& c = color(context);
  WidgetList text{Text(title, {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = c.textPrimary}})};
  // An empty subtitle adds no widget at all, which avoids a blank line and its spacing. The main
  // import sheet relies on this by passing "" for its rows.
  if (!subtitle.empty()) text.push_back(Text(subtitle, {.style = TextStyle{.fontSize = 13, .color = c.textTertiary}}));
  return GestureDetector(
      {.key = ValueKey(key),
       .onTap = std::move(onTap),
       .child = Container(
           {.padding = EdgeInsets::symmetric(12, 14),
            .decoration = BoxDecoration{.color = c.backgroundElevated,
                                        .border = Border::all(1, c.borderSubtle),
                                        .borderRadius = BorderRadius::circular(16)},
            .child = Row({.spacing = 14,
                          .children = {Container({.alignment = Alignment::center(),
                                                  .decoration = BoxDecoration{.color = c.brandBackground, .shape = BoxShape::circle},
                                                  .width = 40,
                                                  .height = 40,
                                                  .child = SvgPicture::asset(icon, {.width = 20, .height = 20, .color = c.brandIcon})}),
                                       Expanded(Column({.mainAxisSize = MainAxisSize::min,
                                                        .crossAxisAlignment = CrossAxisAlignment::start,
                                                        .spacing = 2,
                                                        .children = text})),
                                       SvgPicture::asset(phosphor("caret-right"), {.width = 16, .height = 16, .color = c.textTertiary})}})})});
}

namespace {

// Wraps a row's action so that the haptic fires first, before the action closes the sheet. The
// action is called without a test and must not be empty; the haptic callback may be.
std::function<void()> tapped(std::shared_ptr<ImportHost> host, std::function<void()> action) {
  return [host, action] {
    if (host->haptic) host->haptic();
    action();
  };
}

// The podcast, image and online-meeting rows: the pre-check is read once at the tap; while
// creation is blocked the sheet closes and the limit dialog shows instead.
std::function<void()> checkedTile(std::shared_ptr<ImportHost> host, std::string type, std::function<void()> reopen) {
  return [host, type, reopen] {
    // Logged before the block is looked at, so a tap that ends in the limit dialog still counts as
    // a press.
    log(*host, NoteCreationEvents::importPress(type));
    // An absent callback means not blocked. The answer is read before the sheet closes and its
    // message is copied into the delayed step, so a later change on the host cannot alter what
    // this tap shows.
    auto blocked = host->blockedMessage ? host->blockedMessage() : std::nullopt;
    if (blocked) {
      closeThen(host, true, [host, message = *blocked] { showLimitDialog(host, message).ignore(); });
      return;
    }
    closeThen(host, true, [host, type, reopen] {
      // Only "image" goes to the import actions; a failure there is swallowed by the empty
      // handler. The other types go to openOtherFlow, where "podcast" keeps its name and
      // "meeting_bot" takes the fallback branch. A new type would also end up as "meeting_bot"
      // unless this choice is extended.
      if (type == "image") {
        host->actions->handleImageSelection(host->l10n(), reopen).catchError([](std::exception_ptr) {}).ignore();
      } else if (host->openOtherFlow) {
        host->openOtherFlow(type == "podcast" ? "podcast" : "meeting_bot", reopen);
      }
    });
  };
}

// The WhatsApp and Telegram rows (while their flags are on): each closes the sheet and opens the
// app's share tutorial.
void addShareTutorialRows(BuildContext& context, std::shared_ptr<ImportHost> host, WidgetList& rows, const std::string& keyPrefix,
                          const std::string& whatsappSubtitle, const std::string& telegramSubtitle) {
  // With no flag callback each flag counts as on, so both rows appear. The two rows are decided
  // independently, and the prefix keeps their keys distinct between sheets: "audio-row" gives
  // "audio-row-whatsapp".
  auto flag = [host](const char* key) { return host->flag ? host->flag(key) : true; };
  if (flag("share_from_whatsapp_enabled"))
    rows.push_back(importOptionRow(context, keyPrefix + "-whatsapp", phosphor("whatsapp-logo"), "WhatsApp", whatsappSubtitle,
                                   tapped(host, [host] {
                                     closeThen(host, true, [host] { host->pushRoute("shareFromWhatsappTutorial"); });
                                   })));
  if (flag("share_from_telegram_enabled"))
    rows.push_back(importOptionRow(context, keyPrefix + "-telegram", phosphor("telegram-logo"), "Telegram", telegramSubtitle,
                                   tapped(host, [host] {
                                     closeThen(host, true, [host] { host->pushRoute("shareFromTelegramTutorial"); });
                                   })));
}

}  // namespace

// Opens the main sheet and returns at once. Rows are decided inside the builder, so a rebuild
// reads the flags again.
void showImportNoteBottomSheet(std::shared_ptr<ImportHost> host) {
  // Reopening is handed to host callbacks and to the follow-up sheets, which may hold it for a
  // long time. The weak pointer keeps that callback from extending the host's life; once the host
  // is gone, calling it does nothing.
  std::function<void()> reopen = [weak = std::weak_ptr<ImportHost>(host)] {
    if (auto h = weak.lock()) showImportNoteBottomSheet(h);
  };
  host->showSheet(
          [host, reopen](BuildContext& context) -> WidgetPtr {
            const auto& l = l10nOf(context);
            // A missing flag callback turns these flags on, whereas the two checks below count as
            // off when their callbacks are missing. A bare host therefore shows the podcast and
            // meeting rows, and video instead of record.
            auto flag = [host](const char* key) { return host->flag ? host->flag(key) : true; };
            const bool meetingNotes = host->isMeetingNotesCpp && host->isMeetingNotesCpp();
            const bool transcribeVideo = host->isTranscribeVideoCpp && host->isTranscribeVideoCpp();
            const bool adhoc = flag("adhoc_meeting_bot_store");
            // Captures by reference, which is fine only because it is called during this same
            // build. The tap handler it creates holds its own copies of host and reopen.
            auto meetingRow = [&] {
              return importOptionRow(context, "import-row-meeting", phosphor("video-camera"), l.import_liveMeeting(), "",
                                     tapped(host, checkedTile(host, "meeting_bot", reopen)));
            };
            WidgetList rows{SheetHeader({.title = l.import_createNewNote(),
                                         .onClose = [host] { host->pop(std::any()); },
                                         .showDragHandle = true})};
            // The meeting row appears at most once: first when both meetingNotes and adhoc are
            // true, last when only adhoc is true, and not at all when adhoc is false. The
            // condition near the end of the list must stay the complement of this one.
            if (meetingNotes && adhoc) rows.push_back(meetingRow());
            // Record and upload-video exclude each other: transcribeVideo shows the record row
            // here and hides the video row further down, and the reverse when it is false.
            if (transcribeVideo)
              rows.push_back(importOptionRow(context, "import-row-record", phosphor("microphone"), l.record_button_label(), "",
                                             tapped(host, [host] {
                                               log(*host, NoteCreationEvents::importPress("recording"));
                                               // Recording starts from the delayed step, after the
                                               // sheet has been told to close. Without a
                                               // startRecording callback the tap only logs and
                                               // closes.
                                               closeThen(host, true, [host] {
                                                 if (host->startRecording) host->startRecording("cpp_import_sheet");
                                               });
                                             })));
            rows.push_back(importOptionRow(context, "import-row-audio", phosphor("waveform"), l.import_uploadAudio(), "",
                                           tapped(host, [host, reopen] {
                                             // Passing reopen as onBack gives the audio sheet a
                                             // Back button that leads here again. This row logs no
                                             // press itself; the rows of the audio sheet log the
                                             // final choice.
                                             closeThen(host, true, [host, reopen] { showAudioOptionsBottomSheet(host, reopen); });
                                           })));
            if (!transcribeVideo)
              rows.push_back(importOptionRow(context, "import-row-video", phosphor("play"), l.import_uploadVideo(), "",
                                             tapped(host, [host, reopen] {
                                               closeThen(host, true, [host, reopen] {
                                                 // The video type goes straight to openOtherFlow,
                                                 // without the limit check that checkedTile makes for
                                                 // podcast, image and meeting.
                                                 if (host->openOtherFlow) host->openOtherFlow("video", reopen);
                                               });
                                             })));
            rows.push_back(importOptionRow(context, "import-row-document", phosphor("file-text"), l.import_documentAndText(), "",
                                           tapped(host, [host, reopen] {
                                             closeThen(host, true, [host, reopen] { showDocumentTextOptionsBottomSheet(host, reopen); });
                                           })));
            if (flag("podcasts_enabled"))
              rows.push_back(importOptionRow(context, "import-row-podcast", phosphor("broadcast"), l.import_podcastEpisode(), "",
                                             tapped(host, checkedTile(host, "podcast", reopen))));
            rows.push_back(importOptionRow(context, "import-row-image", phosphor("image"), l.import_image(), "",
                                           tapped(host, checkedTile(host, "image", reopen))));
            if (adhoc && !meetingNotes) rows.push_back(meetingRow());
            // Leaves room below the last row, on top of the device's bottom inset: an inset of 34
            // gives a spacer of 84.
            rows.push_back(SizedBox({.height = 50 + MediaQuery::of(context).padding.bottom}));
            return sheetFrame(context, "import-sheet", std::move(rows));
          },
          true)
      .then([host](const std::any& result) {
        // Every row closes the sheet with a result; only a plain close is "closed".
        if (!result.has_value()) log(*host, NoteCreationEvents::importBottomSheetClose());
      })
      .ignore();
}

namespace {
// Shows the audio sheet once eligibility is settled. The value is fixed for the life of this
// sheet, so a rebuild cannot add or remove the phone-call row.
void showAudioOptions(std::shared_ptr<ImportHost> host, std::function<void()> onBack, bool phoneCallEligible) {
  auto phoneCall = std::make_shared<bool>(phoneCallEligible);
  auto shown = host->showSheet(
      [host, onBack, phoneCall](BuildContext& context) -> WidgetPtr {
        const auto& l = l10nOf(context);
        SheetHeader::Args header{.title = l.import_uploadAudio(), .onClose = [host] { host->pop(std::any()); }, .showDragHandle = true};
        // A Back button exists only when the caller supplied somewhere to go. The previous sheet
        // is opened by the delayed step, after this one has been popped; nothing here reads the
        // false result.
        if (onBack) header.onBack = [host, onBack] { closeThen(host, false, onBack); };
        WidgetList rows{SheetHeader(header)};
        rows.push_back(importOptionRow(context, "audio-row-files", phosphor("folder"), l.import_media_files(),
                                       l.import_audio_files_subtitle(), tapped(host, [host] {
                                         log(*host, NoteCreationEvents::importPress("audio"));
                                         closeThen(host, true, [host] {
                                           // The file picker flow starts only after the sheet is
                                           // closed. The empty handler ends a failed import
                                           // quietly at this call, so any message to the user has
                                           // to come from handleFileImport itself.
                                           host->actions->handleFileImport(host->l10n(), "audio").catchError([](std::exception_ptr) {}).ignore();
                                         });
                                       })));
        rows.push_back(importOptionRow(context, "audio-row-voice-memo", phosphor("microphone"), l.import_media_voice_memo(),
                                       l.import_media_voice_memo_subtitle(), tapped(host, [host] {
                                         log(*host, NoteCreationEvents::voiceMemoTutorialButtonPress());
                                         closeThen(host, true, [host] { host->pushRoute("voiceMemoTutorial"); });
                                       })));
        if (*phoneCall)
          rows.push_back(importOptionRow(context, "audio-row-phone-call", phosphor("phone"), l.import_phone_call_title(),
                                         l.import_audio_phoneCall_subtitle(), tapped(host, [host] {
                                           log(*host, NoteCreationEvents::phoneCallTutorialButtonPress());
                                           closeThen(host, true, [host] { host->pushRoute("phoneCallTutorial"); });
                                         })));
        addShareTutorialRows(context, host, rows, "audio-row", l.import_audio_whatsapp_subtitle(), l.import_audio_telegram_subtitle());
        return sheetFrame(context, "audio-options-sheet", std::move(rows));
      },
      true);
  shown.ignore();
}
}  // namespace

void showAudioOptionsBottomSheet(std::shared_ptr<ImportHost> host, std::function<void()> onBack) {
  // The phone-call row shows only once the device is known to record calls.
  if (!host->phoneCallEligible) return showAudioOptions(host, std::move(onBack), false);
  // The sheet opens only when the check has answered. catchError stands before then, so a failed
  // check turns into false and the sheet still opens, without the phone-call row; with the two
  // swapped, a failed check would skip opening it.
  host->phoneCallEligible()
      .catchError([](std::exception_ptr) { return false; })
      .then([host, onBack](bool eligible) { showAudioOptions(host, onBack, eligible); })
      .ignore();
}

// Shows the document and text choices with the same Back and close handling as the audio sheet,
// but needs no asynchronous check and so opens at once.
void showDocumentTextOptionsBottomSheet(std::shared_ptr<ImportHost> host, std::function<void()> onBack) {
  host->showSheet(
          [host, onBack](BuildContext& context) -> WidgetPtr {
            const auto& l = l10nOf(context);
            SheetHeader::Args header{.title = l.import_uploadDocumentAndText(),
                                     .onClose = [host] { host->pop(std::any()); },
                                     .showDragHandle = true};
            if (onBack) header.onBack = [host, onBack] { closeThen(host, false, onBack); };
            WidgetList rows{SheetHeader(header)};
            rows.push_back(importOptionRow(context, "document-row-document", phosphor("file-text"), l.import_documentFile(),
                                           l.import_documentSubtitle(), tapped(host, [host] {
                                             log(*host, NoteCreationEvents::importPress("document"));
                                             closeThen(host, true, [host] {
                                               // As with audio, an error from the upload stops at
                                               // the empty handler and is not reported by this
                                               // sheet.
                                               host->actions->handleDocumentFileUpload(host->l10n()).catchError([](std::exception_ptr) {}).ignore();
                                             });
                                           })));
            rows.push_back(importOptionRow(context, "document-row-text", phosphor("text-aa"), l.import_text(),
                                           l.import_textSubtitle(), tapped(host, [host] {
                                             log(*host, NoteCreationEvents::importPress("text"));
                                             // The text editor logs its own dismissal and has no
                                             // use for the answer here, so the returned future is
                                             // ignored.
                                             closeThen(host, true, [host] { showTextNoteBottomSheet(host).ignore(); });
                                           })));
            addShareTutorialRows(context, host, rows, "document-row", l.import_document_whatsapp_subtitle(),
                                 l.import_document_telegram_subtitle());
            return sheetFrame(context, "document-text-sheet", std::move(rows));
          },
          true)
      .ignore();
}

// Completes with the chosen source, or with nullopt when the sheet was closed or Back was pressed.
// A caller cannot tell those last two apart from the result; the difference shows only in onBack
// having run.
Future<std::optional<ImageSource>> showImageSourceSheet(std::shared_ptr<ImportHost> host, std::function<void()> onBack) {
  // The choice travels through this shared value and not through the pop result. Sharing lets the
  // tap handlers in the sheet and the waiting coroutine see the same object whichever is released
  // last.
  auto chosen = std::make_shared<std::optional<ImageSource>>();
  auto back = std::make_shared<bool>(false);
  auto shown = host->showSheet(
      [host, onBack, chosen, back](BuildContext& context) -> WidgetPtr {
        const auto& l = l10nOf(context);
        // Stores the source first and pops second, so the value is in place when the awaiting
        // coroutine resumes.
        auto pick = [host, chosen](ImageSource s) {
          return tapped(host, [host, chosen, s] {
            *chosen = s;
            host->pop(std::any(true));
          });
        };
        // The grab bar above the header: 36 x 5 in the secondary text colour at 30 %.
        WidgetPtr handle = Center(Container({.key = ValueKey("image-source-handle"),
                                             .decoration = BoxDecoration{.color = color(context).textSecondary.withOpacity(0.3),
                                                                         .borderRadius = BorderRadius::circular(2.5)},
                                             .width = 36,
                                             .height = 5}));
        // Back only sets its flag and pops; onBack runs later, from the coroutine. An empty
        // function is passed to the header when there is nowhere to go back to.
        return sheetFrame(context, "image-source-sheet",
                          {handle, CenteredSheetHeader(l.import_image(), onBack ? std::function<void()>([host, back] {
                                                 *back = true;
                                                 host->pop(std::any());
                                               })
                                                                       : std::function<void()>()),
                           importOptionRow(context, "image-row-gallery", phosphor("image"), l.import_image_gallery(),
                                           l.import_image_gallery_subtitle(), pick(ImageSource::gallery)),
                           importOptionRow(context, "image-row-camera", phosphor("camera"), l.import_image_camera(),
                                           l.import_image_camera_subtitle(), pick(ImageSource::camera))});
      },
      true);
  co_await shown;
  // Runs after the sheet's future has completed, so the earlier sheet does not open on top of this
  // one. Here `chosen` is still empty, and the caller receives nullopt as well.
  if (*back && onBack) onBack();
  co_return *chosen;
}

// Completes with the picked language code, or nullopt when the sheet closes without one. The
// selector starts on "auto".
Future<std::optional<std::string>> showImportLanguageSheet(std::shared_ptr<ImportHost> host) {
  auto shown = host->showSheet(
      [host](BuildContext&) -> WidgetPtr {
        return LanguageSelectorSheet({.currentLanguage = "auto",
                                      .pickerContext = LanguagePickerContext::import,
                                      .onLanguageSelected = [host](const std::string& code, const std::string&, const std::string&) {
                                        // std::any stores the decayed type, so the const reference
                                        // becomes an owned std::string. That is the exact type
                                        // tested after the await; popping a string literal here
                                        // would fail that test.
                                        host->pop(std::any(code));
                                        return Future<void>::value();
                                      }});
      },
      true);
  std::any result = co_await shown;
  // The type is compared before the cast because any_cast throws on a mismatch. An empty result or
  // one of another type is treated as no choice.
  if (result.has_value() && result.type() == typeid(std::string)) co_return std::any_cast<std::string>(result);
  co_return std::nullopt;
}

// Shows the processing dialog and returns a function that closes it. The caller must keep that
// function and call it when the work ends, since the dialog offers no button of its own.
std::function<void()> showImportProcessingDialog(std::shared_ptr<ImportHost> host) {
  // Shared between the dialog's completion handler and the returned closer. It is cleared when the
  // dialog goes away by other means, so a late call to the closer does not pop whatever is showing
  // by then.
  auto open = std::make_shared<bool>(true);
  host->showSheet(
          [](BuildContext& context) -> WidgetPtr {
            const auto& l = l10nOf(context);
            const auto& c = color(context);
            // canPop is false so that a back gesture cannot remove the dialog while work is
            // running.
            return PopScope({.canPop = false,
                             .child = Container({.key = ValueKey("import-processing-dialog"),
                                                 .padding = EdgeInsets::fromLTRB(24, 28, 24, 36),
                                                 .child = Column({.mainAxisSize = MainAxisSize::min,
                                                                  .spacing = 14,
                                                                  .children = {SizedBox({.width = 48, .height = 48,
                                                                                         .child = CircularProgressIndicator()}),
                                                                               Text(l.import_media_processing(),
                                                                                    {.style = TextStyle{.fontSize = 18,
                                                                                                        .fontWeight = FontWeight::w600,
                                                                                                        .color = c.textPrimary}}),
                                                                               Text(l.import_media_processing_subtitle(),
                                                                                    {.style = TextStyle{.fontSize = 14, .color = c.textTertiary},
                                                                                     .textAlign = TextAlign::center})}})})});
          },
          false)
      .then([open](const std::any&) { *open = false; })
      .ignore();
  return [host, open] {
    // The flag is cleared before the pop, which makes the closer harmless to call twice: the
    // second call finds false and does nothing.
    if (*open) {
      *open = false;
      host->pop(std::any());
    }
  };
}

// ---------------- the text-note sheet ----------------

namespace {

// Carries the host to the editor's state. The typed text lives in the state object, so it survives
// rebuilds of this widget.
class TextNoteSheet : public StatefulWidget {
 public:
  explicit TextNoteSheet(std::shared_ptr<ImportHost> host) : StatefulWidget(ValueKey("text-note-sheet")), host(std::move(host)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::shared_ptr<ImportHost> host;
};

// Holds the text and runs three coroutines, paste, discard and send, that may still be suspended
// when the sheet is removed. Each copies the host and alive_ into locals before its first await,
// and after an await checks the copy before it touches a member.
class TextNoteSheetState : public State<TextNoteSheet> {
 public:
  void initState() override {
    // Starts the host's pre-check refresh as the sheet opens, without waiting for it. send() asks
    // for the blocked message again later.
    if (widget().host->refreshPreCheck) widget().host->refreshPreCheck();
  }
  // Tells suspended coroutines that this object is about to go. They hold their own reference to
  // the flag, so they can still read it after the state is destroyed.
  void dispose() override { *alive_ = false; }

  WidgetPtr build(BuildContext& context) override {
    const auto& l = l10nOf(context);
    const auto& c = color(context);
    // Whitespace alone does not enable the button, matching the test in send(). The field's
    // onChanged calls an empty setState so that this is worked out again after an edit.
    const bool hasText = !trimmed(field_.text()).empty();
    // Added to the bottom padding so the button stays above the keyboard: an inset of 300 gives
    // 320.
    const double keyboard = MediaQuery::of(context).viewInsets.bottom;
    // Blocking the automatic pop routes a back gesture through the discard question. didPop is
    // true when the route has already been popped, so nothing is asked then, and an attempt during
    // creation is ignored.
    return PopScope(
        {.canPop = false,
         .onPopInvoked = [this](bool didPop) {
           if (!didPop && !creating_) confirmDiscardAndPop().ignore();
         },
         .child = Container({.padding = EdgeInsets::fromLTRB(20, 8, 20, 20 + keyboard),
                             .width = MediaQuery::of(context).size.width,
                             .child =
             Column({.mainAxisSize = MainAxisSize::min,
                     .crossAxisAlignment = CrossAxisAlignment::stretch,
                     .spacing = 12,
                     .children = {
                         SheetHeader({.title = l.textNote_title(), .onClose = [this] { confirmDiscardAndPop().ignore(); }}),
                         Row({.mainAxisAlignment = MainAxisAlignment::end,
                              .children = {GestureDetector(
                                  {.key = ValueKey("text-note-paste"),
                                   .onTap = [this] { paste().ignore(); },
                                   .child = Container(
                                       {.padding = EdgeInsets::symmetric(6, 12),
                                        .decoration = BoxDecoration{.color = c.brandBackground,
                                                                    .borderRadius = BorderRadius::circular(20)},
                                        .child = Row({.mainAxisSize = MainAxisSize::min,
                                                      .spacing = 6,
                                                      .children = {SvgPicture::asset(phosphor("clipboard"),
                                                                                     {.width = 16, .height = 16, .color = c.brandText}),
                                                                   Text(l.general_paste(),
                                                                        {.style = TextStyle{.fontSize = 14,
                                                                                            .fontWeight = FontWeight::w600,
                                                                                            .color = c.brandText}})}})})})}}),
                         Container({.padding = EdgeInsets::symmetric(12, 14),
                                    .decoration = BoxDecoration{.color = c.backgroundSecondary,
                                                                .border = Border::all(1, c.borderSubtle),
                                                                .borderRadius = BorderRadius::circular(14)},
                                    .height = 200,
                                    .child = TextField({.key = ValueKey("text-note-field"),
                                                        .controller = &field_,
                                                        .decoration = InputDecoration{l.textNote_hint()},
                                                        .maxLines = 0,
                                                        .autofocus = true,
                                                        .keyboardType = TextInputType::multiline,
                                                        .textInputAction = TextInputAction::newline,
                                                        .textCapitalization = TextCapitalization::sentences,
                                                        .onChanged = [this](const std::string&) { setState([] {}); }})}),
                         Container({.color = c.borderSubtle, .height = 1}),
                         ReusableElevatedButton({.key = ValueKey("text-note-summarize"),
                                                 .onPressed = [this] { send().ignore(); },
                                                 .label = l.recording_summarize(),
                                                 .icon = SvgPicture::asset(phosphor("article"), {.width = 18, .height = 18}),
                                                 .isEnabled = hasText,
                                                 .isLoading = creating_,
                                                 .isExpanded = true})}})})});
  }

 private:
  // Inserts the clipboard text at the caret or over the selection. Nothing changes when the host
  // offers no clipboard, the clipboard is empty or the sheet closed during the read.
  Future<void> paste() {
    auto host = widget().host;
    auto alive = alive_;
    if (!host->clipboardText) co_return;
    auto reading = host->clipboardText();
    std::optional<std::string> text = co_await reading;
    if (!*alive || !text || text->empty()) co_return;
    const std::string& current = field_.text();
    const int size = static_cast<int>(current.size());
    // Read after the await, so text typed or a caret moved while the clipboard was being read is
    // respected.
    TextSelection sel = field_.selection();
    // A selection may be dragged backwards, so the smaller offset is the start. With no valid
    // selection both ends fall on the text's length and the paste is appended.
    int start = sel.isValid() ? std::min(sel.baseOffset, sel.extentOffset) : size;
    int end = sel.isValid() ? std::max(sel.baseOffset, sel.extentOffset) : size;
    // Clamping keeps substr from throwing on a start past the end, and keeps end from falling
    // before start. With size 3 and offsets 5 and 7, both become 3 and the text is appended.
    start = std::clamp(start, 0, size);
    end = std::clamp(end, start, size);
    const std::string next = current.substr(0, start) + *text + current.substr(end);
    // The caret lands just after the pasted part. With "abcdef", selection 2 to 4 and clipboard
    // "XY", the text becomes "abXYef" and the caret is at 2 + 2 = 4.
    field_.setValue(next, TextSelection::collapsed(start + static_cast<int>(text->size())));
    setState([] {});
  }

  // Shared by the header's close button and the back gesture. It pops true, which
  // showTextNoteBottomSheet reads as a dismissal.
  Future<void> confirmDiscardAndPop() {
    auto host = widget().host;
    auto alive = alive_;
    if (trimmed(field_.text()).empty()) {
      host->pop(std::any(true));
      co_return;
    }
    // A second back gesture or close tap while the question is showing would otherwise stack
    // another dialog.
    if (discardDialogOpen_) co_return;
    discardDialogOpen_ = true;
    auto l = host->l10n();
    auto asking = host->showDialog(GenericDialogRequest{.actionText = l->general_discard(),
                                                                               .title = l->note_summary_edit_back_dialog_title(),
                                                                               .content = l->note_summary_edit_back_dialog_subtitle(),
                                                                               .isDestructive = true,
                                                                               .secondaryActionText = l->noteOptions_cancel()});
    std::optional<bool> answer = co_await asking;
    // Must come before the flag is reset: that write goes to a member, which no longer exists once
    // the state has been destroyed.
    if (!*alive) co_return;
    discardDialogOpen_ = false;
    // A dialog closed without an answer yields nullopt and counts as cancel, so the text is kept.
    if (answer.value_or(false)) host->pop(std::any(true));
  }

  // Creates the note in a fixed order: guard, consent, loading state, limit check, request, then
  // result. The early exits before the loading state is set have nothing to undo.
  Future<void> send() {
    auto host = widget().host;
    auto alive = alive_;
    if (creating_ || trimmed(field_.text()).empty()) co_return;
    if (host->haptic) host->haptic();
    if (host->consent) {
      auto asking = host->consent("text_note");
      // Refusing consent leaves the sheet open with its text. When the host has no consent
      // callback, this step is skipped entirely.
      if (!co_await asking) co_return;
    }
    // Checked again because creating_ is set only after the consent await. Two quick taps can both
    // pass the first guard; the first to resume sets the flag and the other stops here.
    if (!*alive || creating_) co_return;
    setState([this] { creating_ = true; });
    log(*host, NoteCreationEvents::createButtonPress("text"));
    auto l = host->l10n();
    // The limit is read at the moment of sending, not when the sheet was opened. The button press
    // has already been logged, so blocked attempts are counted too.
    if (auto blocked = host->blockedMessage ? host->blockedMessage() : std::nullopt) {
      auto shown = showLimitDialog(host, *blocked);
      co_await shown;
      // The sheet stays open with the text: nothing was created, and closing would lose it.
      if (*alive) setState([this] { creating_ = false; });
      co_return;
    }
    // No await lies between the last alive check and this line on the unblocked path, so reading
    // field_ is valid here. The request gets the trimmed text; the field itself is left as typed.
    const std::string content = trimmed(field_.text());
    RepositoryResponse r;
    // Keeps a thrown exception apart from a response that reports failure. Both are handled below,
    // after the alive check, and lead to different messages.
    bool failed = false;
    try {
      auto creating = host->createTextNote(TextNoteRequest{.content = content, .source = "text_note_sheet"});
      r = co_await creating;
    } catch (const std::exception&) {
      failed = true;
    }
    // If the sheet disappeared during the request, the outcome is dropped: no message, no pop and
    // no navigation. A pop at this point could close another screen.
    if (!*alive) co_return;
    // Set without setState because each branch below pops the sheet. They pop false, so
    // showTextNoteBottomSheet does not log a dismissal, even when creation failed.
    creating_ = false;
    if (failed) {
      host->showError(l->general_error_createNote());
      host->pop(std::any(false));
    } else if (r.success && r.noteId) {
      // The sheet is popped before the note opens; in the other order the pop would be requested
      // with the note already open.
      host->pop(std::any(false));
      // The id was tested in the branch condition, so dereferencing it is valid. Without an
      // openNote callback the note exists and the sheet simply closes.
      if (host->openNote) host->openNote(*r.noteId);
    } else if (r.success) {
      // Creation succeeded but there is no id to open, so the user gets a message of its own
      // instead of the general creation error.
      host->showError(l->general_error_noNoteId());
      host->pop(std::any(false));
    } else {
      // The response's error code and text are turned into a localized message by the classifier,
      // unlike the exception case, which uses one fixed message.
      host->showError(NoteCreationErrorClassifier::localizedMessageFor(NoteCreationMessages(l), r.errorCode, r.error));
      host->pop(std::any(false));
    }
  }

  // The text field holds a raw pointer to this controller, so it must live in the state and not be
  // a local of build().
  TextEditingController field_;
  // True from the point where consent is given until the request or the limit dialog ends. It
  // drives the button's loading look, blocks a second send and suppresses the back gesture.
  bool creating_ = false;
  bool discardDialogOpen_ = false;
  // A separate heap object, so that its lifetime does not depend on this state. Starts true and
  // turns false once, in dispose().
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> TextNoteSheet::createState() const { return std::make_unique<TextNoteSheetState>(); }

}  // namespace

// Completes with true when the user left without sending and false when a send ran to its end,
// whether or not it produced a note. Callers should not read false as proof of success.
Future<bool> showTextNoteBottomSheet(std::shared_ptr<ImportHost> host) {
  auto shown = host->showSheet([host](BuildContext&) -> WidgetPtr { return TextNoteSheet(host); }, false);
  std::any result = co_await shown;
  // An empty result and true both count as dismissed, and false does not. A value of any type
  // other than bool is also taken as not dismissed, and the type test keeps any_cast from
  // throwing.
  const bool dismissed = !result.has_value() || (result.type() == typeid(bool) && std::any_cast<bool>(result));
  if (dismissed) log(*host, NoteCreationEvents::importOptionDismiss("text"));
  co_return dismissed;
}

}  // namespace tess::app
