#pragma once
// Translating a note from its page: the note's language (the summary and the other outputs, and
// on request the transcript), the plain transcript, or the speaker view. The language sheet, the
// decisions, the questions, the back-end calls and the banners that say what happens; the result
// comes with the note's next snapshot.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tess/app/features/notes/repositories/repository_response.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/notifier.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess {
class ProviderContainer;
}

namespace tess::app {

class LocaleTag;
struct Note;

// ---- the languages ----

// The name the language table gives a code, or the code itself.
std::string languageDisplayName(std::string_view code);
// The codes the user is likely to want, in this order, each once: the interface language, the
// output language, the language of the interface locale's region, then the recent note languages;
// never "auto", the current code or a code the table lacks.
std::vector<std::string> likelyLanguageCodes(const std::string& current, const LocaleTag& appLocale,
                                             const LocaleTag& outputLocale, const std::vector<std::string>& recent);
// The language most likely spoken in a region ("IN" -> "hi"), or none.
std::optional<std::string_view> regionLanguage(std::string_view regionCode);
// The translate sheet's rows: the current code ("en" unless a table code other than "auto"), the
// likely ones, then the rest by name (code unit order); with a query (trimmed, lower-cased) only
// the codes whose name or code contains it.
std::vector<std::string> translateSheetCodes(const std::string& currentLanguage, const std::vector<std::string>& likely,
                                             std::string_view query);

// ---- the translations running and the views showing them, for the app's run ----

struct TranscriptTranslationState {
  std::set<std::string> plainRunning;
  std::set<std::string> speakersRunning;
  std::map<std::string, bool> plainShowsTranslation;
  std::map<std::string, bool> speakersShowTranslation;
  bool running(const std::string& noteId, bool speakers) const;
  bool showsTranslation(const std::string& noteId, bool speakers) const;
  bool operator==(const TranscriptTranslationState&) const = default;
};
extern const StateProvider<TranscriptTranslationState> transcriptTranslationStateProvider;

void setShowsTranslation(ProviderContainer& container, const std::string& noteId, bool speakers, bool value);

// One translation of a note's transcript (or speaker view) and the messages that tell it.
struct TranslationRequest {
  std::string noteId;
  std::string language;
  bool speakers = false;
  bool force = false;
  bool markViewTranslatedOnSuccess = true;
  std::string error;
  std::string inProgress;
  std::string fallback;  // speaker view: translated only through the back end's fallback
  std::string tooLong;   // speaker view: "resource-exhausted"
  std::string unsupported;  // the back end has no translator into the language; empty: the error message
  std::optional<std::string> success;
  std::optional<std::string> start;
  std::optional<std::string> alreadyInLanguage;
};
// Refused with the in-progress message while one of its kind runs for the note; otherwise asked
// of the back end without waiting, its outcome told by a banner.
void startTranslation(ProviderContainer& container, TranslationRequest request);
// Whether a failed answer is the back end's refusal of a language it cannot translate into
// ("unimplemented"), which the user is told as such.
bool refusedLanguage(const RepositoryResponse& response);

// The speaker view is what the transcript tab of the note shows now (the tab keeps it current).
void setSpeakerViewShowing(const std::string& noteId, bool showing);
bool speakerViewShowing(const std::string& noteId);
// Whether the note's transcript tab last showed the speaker view; none when it has not shown the note.
std::optional<bool> speakerViewShown(const std::string& noteId);

// The forms of a note's transcript that a change of the note's language with its transcript asks
// for: the one the flow translates (the plain transcript, or the speaker view), and the other as
// well when it holds a translation into another language. Left behind, that translation would
// keep showing the transcript in the language the note left, on the page and each time the note
// opens. From the summary's flow the speaker view, which the transcript tab shows of a note with
// speakers, is asked for whenever it does not read in the new language yet.
struct TranscriptForms {
  bool plain = false;
  bool speakers = false;
  bool operator==(const TranscriptForms&) const = default;
};
TranscriptForms transcriptFormsWithNoteLanguage(const Note& note, const std::string& code, bool speakerFlow);

// ---- the screens ----

struct TranslateLanguageSheetArgs {
  std::string title;
  std::string subtitle;
  std::string includeLabel;
  std::string includeCaption;
  std::string currentLanguage;
  // The chosen code and the include switch; true closes the sheet, false keeps it open.
  std::function<Future<bool>(const std::string& code, bool include)> onConfirm;
  ui::WidgetPtr footer;
};
ui::WidgetPtr TranslateLanguageSheet(TranslateLanguageSheetArgs args);
// Opens the sheet over the page; completes when it has closed.
Future<void> showTranslateLanguageSheet(ui::BuildContext& context, TranslateLanguageSheetArgs args);

// The row inviting the user to set the default summary language (nothing unless the output
// language flag is on).
ui::WidgetPtr SummaryLanguageHookRow();
// What a tap on that row does: the app binds it to the summary-language sheet. Unbound, the row
// only shows the current choice.
void setSummaryLanguagePickerOpener(std::function<void(ui::BuildContext&)> open);

// The row above a translated transcript: which language is on screen, and a tap to switch.
ui::WidgetPtr TranslationSwitchBanner(bool showingTranslation, std::string originalLanguage,
                                      std::string translatedLanguage, std::function<void(bool)> onToggle);

// The translate entry of the note page: the speaker-view flow when that view shows, the
// transcript flow on the transcript tab (when the transcript can be translated), else the note's
// language. Completes when the flow's sheet has closed.
Future<void> onTranslateNotePressed(ui::BuildContext& context, const Note& note, bool isDiarizationShowing = false,
                                    int selectedTabIndex = 0);
// The transcript tab's own translate actions for its plain and speaker views.
Future<void> translateFromTranscriptTab(ui::BuildContext& context, const Note& note, bool speakers);

// The app bar's translate button (nothing unless "show_translate_on_app_bar" is on).
ui::WidgetPtr NoteTranslateButton(std::shared_ptr<const Note> note, int selectedTabIndex);

}  // namespace tess::app
