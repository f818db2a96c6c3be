#pragma once
// The import sheets: the sheet of every import source, the audio and the document-and-text option
// sheets, the image source sheet, the text-note sheet and the processing dialog. What they need of
// the app (navigation, flags, the pre-check, note creation) comes through `ImportHost`.
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/features/imports/files/note_actions_controller.hpp"
#include "tess/runtime/future.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

class AppLocalizations;
class LoggingEvent;

struct ImportHost {
  // Opens a modal sheet on the root navigator; completes with its result (empty when dismissed).
  // `dismissible` false: neither a tap outside nor a drag closes it.
  std::function<Future<std::any>(std::function<ui::WidgetPtr(ui::BuildContext&)> builder, bool dismissible)> showSheet;
  std::function<void(std::any result)> pop;
  std::function<bool()> canPop;
  // Pushes a route by name ("voiceMemoTutorial", "phoneCallTutorial", "shareFromWhatsappTutorial",
  // "shareFromTelegramTutorial").
  std::function<void(const std::string& route)> pushRoute;
  std::function<Future<std::optional<bool>>(GenericDialogRequest)> showDialog;
  // The flows of other sources ("video", "podcast", "meeting_bot"), with the back action.
  std::function<void(const std::string& kind, std::function<void()> onBack)> openOtherFlow;
  // Starts a recording from the import sheet ("cpp_import_sheet").
  std::function<void(const std::string& source)> startRecording;
  std::function<void(const LoggingEvent&)> logEvent;
  std::function<void()> haptic;
  std::function<bool(const std::string& flagKey)> flag;
  std::function<bool()> isMeetingNotesCpp;
  std::function<bool()> isTranscribeVideoCpp;
  std::function<Future<bool>()> phoneCallEligible;
  // The creation pre-check: the limit message while creation is blocked; the refresh.
  std::function<std::optional<std::string>()> blockedMessage;
  std::function<void()> refreshPreCheck;
  std::shared_ptr<NoteActionsController> actions;
  // The text note.
  std::function<Future<bool>(std::string entryPoint)> consent;
  std::function<Future<RepositoryResponse>(TextNoteRequest)> createTextNote;
  std::function<void(const std::string& noteId)> openNote;
  std::function<void(const std::string& message)> showError;
  std::function<Future<std::optional<std::string>>()> clipboardText;
  // The catalogue of the interface language.
  std::function<std::shared_ptr<const AppLocalizations>()> l10n;
};

// The sheet of every import source ("Create New Note").
void showImportNoteBottomSheet(std::shared_ptr<ImportHost> host);
void showAudioOptionsBottomSheet(std::shared_ptr<ImportHost> host, std::function<void()> onBack);
void showDocumentTextOptionsBottomSheet(std::shared_ptr<ImportHost> host, std::function<void()> onBack);
// True when the user left without creating a note.
Future<bool> showTextNoteBottomSheet(std::shared_ptr<ImportHost> host);
Future<std::optional<ImageSource>> showImageSourceSheet(std::shared_ptr<ImportHost> host, std::function<void()> onBack);
// The spoken language of an imported file: a code, "auto", or nothing when dismissed.
Future<std::optional<std::string>> showImportLanguageSheet(std::shared_ptr<ImportHost> host);
// The processing dialog of an import; the result closes it.
std::function<void()> showImportProcessingDialog(std::shared_ptr<ImportHost> host);

// One option row of the import sheets: the icon in a circle, the title over the subtitle and a
// chevron; a tap plays the tap haptic and runs the action.
ui::WidgetPtr importOptionRow(ui::BuildContext& context, const std::string& key, const std::string& icon,
                              const std::string& title, const std::string& subtitle, std::function<void()> onTap);

}  // namespace tess::app
