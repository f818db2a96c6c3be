/*
 * Takes a user from a tap on a translate control to a note that holds the translation. The entry
 * points near the end choose between a summary flow and a transcript flow. Both open the same
 * language sheet, each with its own onConfirm, and may end in startTranslation, directly or after
 * the note's language has changed. startTranslation marks the note as running in a shared provider
 * state, calls the repository, then follows the note's snapshots until the translation is whole,
 * failed or gone. That state is keyed by note id and kept apart for the plain transcript and the
 * speaker view, so the two can run side by side.
 */
#include "tess/app/features/notes/transcript/translation_flows.hpp"

#include <algorithm>
#include <mutex>

#include "speakers_support.hpp"
#include "transcript_support.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/locale/output_languages.hpp"
#include "tess/app/core/logging/events/note_detail_events.hpp"
#include "tess/app/core/logging/events/note_tool_events.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/note_utils.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"
#include "tess/app/features/notes/providers/note_lookups.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/notes/transcript/transcript_logic.hpp"
#include "tess/app/features/notes/transcript/transcript_player_bar.hpp"
#include "tess/app/features/notes/transcript/transcript_tab.hpp"
#include "tess/app/features/settings/settings_widgets.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/draggable_sheet.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace transcript_style;

// ---- the languages ----

namespace {

// Passing this test is not enough to be offered in a list: the callers test for "auto" separately,
// so that code stays out whatever the table holds.
bool isTableCode(std::string_view code) { return outputLanguageName(code) != nullptr; }

// Works byte by byte. The cast to unsigned char is needed because bytes of multi-byte UTF-8
// characters are negative where char is signed, and std::tolower is undefined for such values.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// One row says which single language to suggest for a region. Both views point at string literals,
// so they stay valid for the life of the program.
struct RegionLanguage {
  std::string_view region;
  std::string_view language;
};
// Regions are upper case because regionLanguage compares them exactly after raising its argument.
// A region has one row even where several languages are spoken, such as CH with "de" and BE with
// "fr"; with two rows only the first would be found. A region without a row, such as US, simply
// adds no suggestion. The languages must be written as the output language table writes its codes
// ("pt_BR", "zh_TW"), or likelyLanguageCodes drops them.
constexpr RegionLanguage kRegionLanguages[] = {
    {"ZA", "af"}, {"ET", "am"}, {"SA", "ar"}, {"AE", "ar"}, {"EG", "ar"}, {"DZ", "ar"}, {"MA", "ar"}, {"LY", "ar"},
    {"TN", "ar"}, {"IQ", "ar"}, {"JO", "ar"}, {"KW", "ar"}, {"AZ", "az"}, {"BY", "be"}, {"BG", "bg"}, {"BD", "bn"},
    {"BA", "bs"}, {"ES", "es"}, {"MX", "es"}, {"AR", "es"}, {"CO", "es"}, {"CL", "es"}, {"PE", "es"}, {"VE", "es"},
    {"EC", "es"}, {"BO", "es"}, {"PY", "es"}, {"UY", "es"}, {"CU", "es"}, {"DO", "es"}, {"HN", "es"}, {"GT", "es"},
    {"SV", "es"}, {"NI", "es"}, {"CR", "es"}, {"PA", "es"}, {"EE", "et"}, {"IR", "fa"}, {"FI", "fi"}, {"FR", "fr"},
    {"BE", "fr"}, {"LU", "fr"}, {"MC", "fr"}, {"GE", "ka"}, {"DE", "de"}, {"AT", "de"}, {"CH", "de"}, {"GR", "el"},
    {"CY", "el"}, {"IN", "hi"}, {"HR", "hr"}, {"HU", "hu"}, {"AM", "hy"}, {"ID", "id"}, {"IS", "is"}, {"IT", "it"},
    {"JP", "ja"}, {"KZ", "kk"}, {"KR", "ko"}, {"LT", "lt"}, {"LV", "lv"}, {"MK", "mk"}, {"MN", "mn"}, {"MT", "mt"},
    {"MM", "my"}, {"NP", "ne"}, {"NL", "nl"}, {"NO", "no"}, {"PL", "pl"}, {"BR", "pt_BR"}, {"PT", "pt"}, {"RO", "ro"},
    {"MD", "ro"}, {"RU", "ru"}, {"SK", "sk"}, {"SI", "sl"}, {"AL", "sq"}, {"RS", "sr"}, {"SE", "sv"}, {"TZ", "sw"},
    {"KE", "sw"}, {"TH", "th"}, {"PH", "tl"}, {"TR", "tr"}, {"UA", "uk"}, {"PK", "ur"}, {"UZ", "uz"}, {"VN", "vi"},
    {"CN", "zh"}, {"TW", "zh_TW"}, {"HK", "yue"}};

}  // namespace

// Falls back to the code itself, so a language outside the table still gives a title or message
// something to show.
std::string languageDisplayName(std::string_view code) {
  if (const std::string_view* name = outputLanguageName(code)) return std::string(*name);
  return std::string(code);
}

// Upper and lower case both work: "br" becomes "BR" and gives "pt_BR". An empty or unlisted region
// gives nullopt.
std::optional<std::string_view> regionLanguage(std::string_view regionCode) {
  std::string upper(regionCode);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& r : kRegionLanguages)
    if (r.region == upper) return r.language;
  return std::nullopt;
}

// Empty as long as the provider has no value, so the sheet can open at once with fewer suggestions
// instead of waiting for the recent notes.
std::vector<std::string> watchRecentNoteLanguages(WidgetRef& ref) {
  const auto& recent = ref.watch(recentNoteLanguagesProvider);
  return recent.hasValue() ? *recent.valueOrNull() : std::vector<std::string>{};
}

// The order of the offers is the order in the result, and a repeated code keeps its first place.
// Say the app locale gives "de" with region CH, the output locale gives "fr", the recent notes are
// "fr", "it", "en" and the current language is "en". With all of them in the table the result is
// "de", "fr", "it": CH offers "de" again, the second "fr" is taken already, and "en" is the
// current one.
std::vector<std::string> likelyLanguageCodes(const std::string& current, const LocaleTag& appLocale,
                                             const LocaleTag& outputLocale, const std::vector<std::string>& recent) {
  std::vector<std::string> out;
  auto taken = [&](const std::string& code) { return std::find(out.begin(), out.end(), code) != out.end(); };
  // The one gate to the result. It drops the current language, "auto", codes the table does not
  // know and duplicates, so the calls below can offer anything they have.
  auto offer = [&](const std::string& code) {
    if (code != current && code != "auto" && isTableCode(code) && !taken(code)) out.push_back(code);
  };
  offer(outputLocaleCode(appLocale));
  offer(outputLocaleCode(outputLocale));
  if (!appLocale.countryCode().empty())
    if (auto region = regionLanguage(appLocale.countryCode())) offer(std::string(*region));
  for (const auto& code : recent) offer(code);
  return out;
}

// Builds the sheet's list in three parts: the current language, the likely ones in the order
// given, then the rest of the table by name. With current "en" and likely "de", "fr" it starts en,
// de, fr and goes on alphabetically without these three. The query only filters, so matches keep
// this order.
std::vector<std::string> translateSheetCodes(const std::string& currentLanguage, const std::vector<std::string>& likely,
                                             std::string_view query) {
  // "auto" or a code outside the table cannot head the list, so English stands in for it.
  const std::string current = currentLanguage != "auto" && isTableCode(currentLanguage) ? currentLanguage : "en";
  std::vector<std::string> codes{current};
  // Checks the codes again although likelyLanguageCodes has filtered its own: this function takes
  // a list from any caller, and a duplicate would give two rows with the same key in the sheet.
  for (const auto& code : likely)
    if (code != "auto" && code != current && isTableCode(code) &&
        std::find(codes.begin(), codes.end(), code) == codes.end())
      codes.push_back(code);
  // Only this part is sorted. Sorting the whole list would lose the current and likely languages
  // at its top.
  std::vector<OutputLanguage> rest;
  for (const OutputLanguage& lang : outputLanguageNames()) {
    if (lang.code == "auto" || std::find(codes.begin(), codes.end(), lang.code) != codes.end()) continue;
    rest.push_back(lang);
  }
  // Code unit order of the UTF-8 names is that of their code points, as the table needs.
  std::stable_sort(rest.begin(), rest.end(), [](const OutputLanguage& a, const OutputLanguage& b) { return a.name < b.name; });
  for (const auto& lang : rest) codes.emplace_back(lang.code);
  // A query of nothing but white space counts as no query and gives the full list.
  const std::string q = lower(trimWhite(query));
  if (q.empty()) return codes;
  std::vector<std::string> found;
  for (const auto& code : codes) {
    const std::string_view* name = outputLanguageName(code);
    // Either the name or the code may match, anywhere in the text and without regard to ASCII
    // case. The query " PT " becomes "pt", which finds both "pt" and "pt_BR" by code, along with
    // any language whose name contains it.
    if ((name && lower(*name).find(q) != std::string::npos) || lower(code).find(q) != std::string::npos)
      found.push_back(code);
  }
  return found;
}

// ---- what runs ----

bool TranscriptTranslationState::running(const std::string& noteId, bool speakers) const {
  // The two forms have their own sets, so a running speaker translation does not block the plain
  // one of the same note.
  return (speakers ? speakersRunning : plainRunning).count(noteId) > 0;
}

// A note without an entry shows its original. The lookup uses find because operator[] would insert
// an entry and cannot be used on a const map.
bool TranscriptTranslationState::showsTranslation(const std::string& noteId, bool speakers) const {
  const auto& shows = speakers ? speakersShowTranslation : plainShowsTranslation;
  auto it = shows.find(noteId);
  return it != shows.end() && it->second;
}

const StateProvider<TranscriptTranslationState> transcriptTranslationStateProvider(
    [](Ref&) { return TranscriptTranslationState{}; }, {.name = "transcriptTranslationStateProvider"});

namespace {

// Copies the state, changes the copy and sets it as a whole. The change must not itself call
// anything that updates this state, since that inner update would be overwritten by the copy made
// before it.
void updateTranslationState(ProviderContainer& c, const std::function<void(TranscriptTranslationState&)>& change) {
  TranscriptTranslationState next = c.read(transcriptTranslationStateProvider);
  change(next);
  c.read(transcriptTranslationStateProvider.notifier()).setState(std::move(next));
}

// One map for the whole process, created on first use and held outside the provider state. Writing
// to it notifies nobody: readers get the value of the moment they ask, and a widget that must
// follow a change needs another trigger.
std::map<std::string, bool>& speakerViews() {
  static std::map<std::string, bool> views;
  return views;
}

}  // namespace

// Stores false as an entry of its own instead of removing it; showsTranslation reads both the same
// way.
void setShowsTranslation(ProviderContainer& container, const std::string& noteId, bool speakers, bool value) {
  updateTranslationState(container, [&](TranscriptTranslationState& s) {
    (speakers ? s.speakersShowTranslation : s.plainShowsTranslation)[noteId] = value;
  });
}

void setSpeakerViewShowing(const std::string& noteId, bool showing) { speakerViews()[noteId] = showing; }

// A note never recorded counts as not showing its speaker view. Use speakerViewShown where that
// differs from a recorded false.
bool speakerViewShowing(const std::string& noteId) {
  auto it = speakerViews().find(noteId);
  return it != speakerViews().end() && it->second;
}

// Keeps three cases apart: nullopt when nothing was recorded for the note, otherwise the last
// value set.
std::optional<bool> speakerViewShown(const std::string& noteId) {
  auto it = speakerViews().find(noteId);
  if (it == speakerViews().end()) return std::nullopt;
  return it->second;
}

// The error code alone is not enough: it counts only on a response that failed. The callers use
// this to name the unsupported language instead of giving a general error.
bool refusedLanguage(const RepositoryResponse& response) {
  return !response.success && response.errorCode == "unimplemented";
}

namespace {

// Where a translation asked for stands in a snapshot of its note.
enum class Arrival { notYet, arriving, whole, failed, gone };

// What the note's output says of the translation into `language`. `seen`: an earlier snapshot
// showed it arriving (a note that no longer does was withdrawn or replaced since, not yet begun).
Arrival arrivalIn(const Note& note, bool speakers, const std::string& language, bool seen, bool& partial) {
  // Reset first because most ways out leave it alone. It becomes true only when the translation is
  // still arriving and the note already holds segments in the requested language.
  partial = false;
  // These stay empty when the note lacks the output or its data cannot be read, and the checks
  // below then work on empty values.
  std::optional<TranslationProgress> progress;
  std::optional<std::string> translatedLanguage, own;
  bool has = false;
  if (const BaseOutputData* out = note.outputFor(speakers ? NoteOutputType::diarization : NoteOutputType::transcript)) {
    if (speakers) {
      // The two payloads keep the same facts in different types, so both branches copy them into
      // the shared locals and the decision below is written once.
      if (auto d = diarizationData(*out)) {
        progress = d->translationProgress, translatedLanguage = d->translatedLanguage, has = d->hasTranslation();
        own = d->language;
      }
    } else if (auto t = transcriptionData(*out)) {
      progress = t->translationProgress, translatedLanguage = t->translatedLanguage, own = t->language;
      has = t->translatedSegments && !t->translatedSegments->empty();
    }
  }
  // Back to the output's own language: done when the back end answers (nothing arrives).
  if (normalLanguageTag(own.value_or("en")) == normalLanguageTag(language) && !(progress && progress->language == language))
    return Arrival::whole;
  // Segments alone do not prove that the translation is complete, which is why progress is looked
  // at before this value is trusted as whole.
  const bool inLanguage = has && translatedLanguage == language;
  // Progress for the requested language outranks the segments. Asking for "fr" with progress "fr"
  // and "fr" segments present gives arriving with partial set; when a later snapshot has the same
  // segments and no progress, the result is whole.
  if (progress && progress->language == language) {
    // Tested ahead of arriving, so a failure ends the wait even when some slices have already come
    // in.
    if (progress->failed()) return Arrival::failed;
    partial = inLanguage;
    return Arrival::arriving;
  }
  // Another language is arriving. If ours was seen before, that one has replaced it; if not, ours
  // has yet to begin and the wait goes on.
  if (progress && progress->arriving()) return seen ? Arrival::gone : Arrival::notYet;
  if (inLanguage) return Arrival::whole;
  // Neither progress nor segments in the requested language. The same snapshot means "wait" at the
  // start and "withdrawn" once the translation had been seen arriving.
  return seen ? Arrival::gone : Arrival::notYet;
}

}  // namespace

// The request is taken by value because the callbacks keep copies of it long after this function
// returns. Every path after the running mark is set must reach finish, the one place that removes
// the mark; a path that misses it would leave the note refusing further translations of that form.
void startTranslation(ProviderContainer& container, TranslationRequest r) {
  auto banners = container.read(globalNotificationManagerProvider);
  // One translation per note and form at a time. A second request is told so and dropped, not
  // queued.
  if (container.read(transcriptTranslationStateProvider).running(r.noteId, r.speakers)) {
    banners->showInfo(r.inProgress);
    return;
  }
  // Set before the repository is called, so a second tap made while the call is on its way is
  // turned down as well.
  updateTranslationState(container, [&](TranscriptTranslationState& s) {
    (r.speakers ? s.speakersRunning : s.plainRunning).insert(r.noteId);
  });
  // Optional because runNoteLanguageChange shows its own message for the whole change; a start
  // message here would repeat it.
  if (r.start) banners->showInfo(*r.start);
  auto repository = container.read(notesRepositoryProvider);
  auto call = r.speakers ? repository->translateDiarization(r.force, r.language, r.noteId)
                         : repository->translateTranscript(r.force, r.language, r.noteId);
  // The callbacks hold this plain pointer, so the container has to outlive both the call and the
  // subscription that follows it.
  ProviderContainer* c = &container;
  using Finish = std::function<void(std::optional<bool>)>;
  // The back end answers once the translation is taken; it reaches the note slice by slice. The
  // translation counts as running until the note holds it whole (or says it failed); the view turns
  // to it as soon as its first part is there.
  auto followTranslation = [](ProviderContainer* c, const TranslationRequest& r,
                              std::shared_ptr<GlobalNotificationManager> banners, Finish finish) {
    // seen means that a snapshot showed the translation arriving, shown that the view has been
    // turned to it, ended that no further snapshot may act.
    struct Following {
      StreamSubscription<Note> subscription;
      bool seen = false, shown = false, ended = false;
    };
    // The listener lives on after this lambda returns, so its flags are shared on the heap by both
    // callbacks and end.
    auto following = std::make_shared<Following>();
    auto end = [following] {
      // Set before the cancel, whose result is not awaited: a snapshot delivered in between finds
      // the flag and does nothing. Without it a translation could finish twice and show its
      // message twice.
      following->ended = true;
      following->subscription.cancel().ignore();
    };
    following->subscription = c->read(notesRepositoryProvider)
                                  ->watchNote(r.noteId)
                                  .listen(
                                      [c, r, banners, finish, following, end](const Note& note) {
                                        if (following->ended) return;
                                        bool partial = false;
                                        // Passes what earlier snapshots showed; seen is updated
                                        // only after this one has been judged.
                                        const Arrival a = arrivalIn(note, r.speakers, r.language, following->seen, partial);
                                        if (a == Arrival::arriving) {
                                          following->seen = true;
                                          // Turns the view once, at the first slice. A user who
                                          // goes back to the original while more slices come in is
                                          // not turned again by each of them; only the end of the
                                          // translation sets the view once more, through finish.
                                          if (partial && !following->shown && r.markViewTranslatedOnSuccess) {
                                            following->shown = true;
                                            setShowsTranslation(*c, r.noteId, r.speakers, true);
                                          }
                                        } else if (a == Arrival::whole) {
                                          end();
                                          if (r.success) banners->showSuccess(*r.success);
                                          // nullopt leaves the choice of view as it is. A request
                                          // that does not ask for the view to be turned therefore
                                          // ends without touching it.
                                          finish(r.markViewTranslatedOnSuccess ? std::optional<bool>(true) : std::nullopt);
                                        } else if (a == Arrival::failed) {
                                          end();
                                          banners->showError(r.error);
                                          // A failure clears the mark but not the view, even if
                                          // the first slices had already turned it.
                                          finish(std::nullopt);
                                        } else if (a == Arrival::gone) {
                                          end();
                                          // Withdrawn or replaced is not reported as an error;
                                          // only the running mark goes, so that the user can ask
                                          // again.
                                          finish(std::nullopt);
                                        }
                                      },
                                      [finish, following, end](std::exception_ptr) {
                                        // If the note's stream fails, nothing more can be learned
                                        // about the translation. Ending here keeps the running
                                        // mark from staying for good.
                                        if (following->ended) return;
                                        end();
                                        finish(std::nullopt);
                                      });
  };
  // Clears the mark and sets the view in one update, so nobody watching the state sees the
  // translation ended with the view not yet turned.
  auto finish = [c, r](std::optional<bool> show) {
    updateTranslationState(*c, [&](TranscriptTranslationState& s) {
      (r.speakers ? s.speakersRunning : s.plainRunning).erase(r.noteId);
      // An empty value means "leave the view alone", which is different from false, which would
      // turn it to the original.
      if (show) (r.speakers ? s.speakersShowTranslation : s.plainShowsTranslation)[r.noteId] = *show;
    });
  };
  call.then([c, banners, r, finish, followTranslation](const RepositoryResponse& response) {
        // Looked at before success, so this answer is handled the same way whatever the success
        // flag says. A response without the field counts as no.
        if (response.alreadyInTargetLanguage.value_or(false)) {
          // Without a text the answer is silent. Only offerForcedTranslation sets one.
          if (r.alreadyInLanguage) banners->showInfo(*r.alreadyInLanguage);
          finish(std::nullopt);
        } else if (!response.success) {
          // The most specific text wins. "resource-exhausted" reads as too long for the speaker
          // view only, so the plain transcript gets the general error for it. "unimplemented"
          // names the language if the request has a text for that, else it is the general error
          // too.
          banners->showError(r.speakers && response.errorCode == "resource-exhausted" ? r.tooLong
                             : refusedLanguage(response) && !r.unsupported.empty() ? r.unsupported
                                                                                   : r.error);
          finish(std::nullopt);
        } else if (r.speakers && response.usedFallback.value_or(false)) {
          // The call succeeded, but a speaker translation made by the fallback is not followed:
          // the user gets the message and the view stays.
          banners->showError(r.fallback);
          finish(std::nullopt);
        } else {
          // The one branch that does not call finish itself. The note keeps its running mark until
          // the follower ends.
          followTranslation(c, r, banners, finish);
        }
      })
      .catchError([banners, r, finish](std::exception_ptr) {
        // An exception ends like a failed response, with the general message and the mark removed.
        banners->showError(r.error);
        finish(std::nullopt);
      })
      .ignore();
}

// Tells which forms of the transcript to translate when the note's language changes. The form the
// flow is about always goes; the other goes only if it would be left in another language. Take
// target "fr", a plain transcript translated into "es" and a speaker view untranslated in "en":
// both flows give both forms. If the speaker view reads in "fr" already, the summary's flow gives
// the plain form only; if the plain one has no translation, the speaker flow gives the speakers
// only.
TranscriptForms transcriptFormsWithNoteLanguage(const Note& note, const std::string& code, bool speakerFlow) {
  const auto target = normalLanguageTag(code);
  // True only for an existing translation into something other than the target. A plain transcript
  // without a translation is left as it is in the speaker flow.
  auto holdsOther = [&](bool hasTranslation, const std::optional<std::string>& language) {
    return hasTranslation && normalLanguageTag(language) != target;
  };
  // Both start as false, so a form the note does not have, or a speaker view without segments,
  // adds no extra work.
  bool plainOther = false;
  bool speakersElsewhere = false;
  if (const BaseOutputData* out = note.outputFor(NoteOutputType::transcript))
    if (auto data = transcriptionData(*out))
      plainOther = holdsOther(data->translatedSegments && !data->translatedSegments->empty(), data->translatedLanguage);
  // The speaker view is what the transcript tab shows of a note with speakers (and where the
  // user's edits of its lines are): from the summary's flow it goes to the new language too,
  // unless it reads in that language already.
  if (const BaseOutputData* out = note.outputFor(NoteOutputType::diarization))
    if (auto data = diarizationData(*out); data && !data->segments.empty())
      speakersElsewhere = normalLanguageTag(data->hasTranslation() ? data->translatedLanguage
                                                                   : std::optional<std::string>(data->language)) != target;
  return speakerFlow ? TranscriptForms{.plain = plainOther, .speakers = true}
                     : TranscriptForms{.plain = true, .speakers = speakersElsewhere};
}

// ---- the translate sheet ----

namespace {

// Holds just the caller's arguments. The search text, the choice and the waiting state live in
// TranslateSheetState and so survive rebuilds of the sheet.
class TranslateSheetWidget : public StatefulWidget {
 public:
  explicit TranslateSheetWidget(TranslateLanguageSheetArgs a) : args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  TranslateLanguageSheetArgs args;
};

WidgetPtr radioDot(bool selected) {
  return Container({.decoration = BoxDecoration{.color = selected ? accent : page_palette::card,
                                                .border = Border::all(2, selected ? accent : Color(0xFFC4C3CE)),
                                                .shape = BoxShape::circle},
                    .width = 20,
                    .height = 20,
                    .child = selected ? Center(Container({.decoration = BoxDecoration{.color = page_palette::card,
                                                                                      .shape = BoxShape::circle},
                                                          .width = 8,
                                                          .height = 8}))
                                      : WidgetPtr()});
}

// Puts the keyboard away if a field has the focus, and does nothing otherwise. The sheet calls it
// when a row is tapped, when the list is scrolled and on a tap beside the controls.
void dropFocus() {
  if (FocusNode* focused = FocusNode::primaryFocus()) focused->unfocus();
}

// The name becomes part of an asset path, "x" giving "assets/icons/phosphor/regular/x.svg", so it
// must match the name of a bundled file.
WidgetPtr phosphorIcon(const std::string& name, double size, Color color) {
  return Icon(IconData{"assets/icons/phosphor/regular/" + name + ".svg"}, {.size = size, .color = color});
}

// The sheet's cycle is choose, confirm, wait, then close or be ready again. selected_ enables the
// button, confirm sets submitting_, and the answer of the caller's onConfirm decides how the wait
// ends.
class TranslateSheetState : public ConsumerState<TranslateSheetWidget> {
 public:
  // Runs anew on each key typed in the search field, since its onChanged calls setState, and the
  // list is then computed again from query_.
  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& a = widget().args;
    const auto& l = transcriptText(context);
    const LocaleNotifierState& locale = ref().watch(localeNotifierProvider);
    // The same fallback as in translateSheetCodes, applied earlier because likelyLanguageCodes
    // must leave out the same language. With "auto" both work with "en": it heads the list and is
    // not suggested a second time.
    const std::string current = a.currentLanguage != "auto" && isTableCode(a.currentLanguage) ? a.currentLanguage : "en";
    const auto codes = translateSheetCodes(current,
                                           likelyLanguageCodes(current, locale.appLocale, locale.outputLocale,
                                                               watchRecentNoteLanguages(ref())),
                                           query_.text());
    WidgetList rows;
    for (const auto& code : codes) {
      // The code is captured by copy, because the handler runs long after this loop's variable is
      // gone.
      rows.push_back(GestureDetector(
          {.onTap = [this, code] {
             dropFocus();
             setState([&] { selected_ = code; });
           },
           .child = Container({.key = ValueKey("translate_language_" + code),
                               .padding = EdgeInsets::symmetric(16, 12),
                               .child = Row({.crossAxisAlignment = CrossAxisAlignment::center,
                                             .children = {Expanded(Text(languageDisplayName(code),
                                                                        {.style = TextStyle{.fontSize = 16, .color = ink}})),
                                                          radioDot(selected_ == code)}})})}));
    }
    // Added to the 12 below the content so that the last row clears the system's bottom area: an
    // inset of 34 gives a padding of 46.
    const double bottom = MediaQuery::of(context).padding.bottom;
    // Needs a choice and no pending answer. The button dims to 0.4 only while nothing is chosen;
    // during the wait it stays at full opacity with a spinner, but its onTap is empty.
    const bool enabled = selected_.has_value() && !submitting_;
    WidgetList head{
        Center(Container({.decoration = BoxDecoration{.color = Color(0xFFD0CFD8), .borderRadius = BorderRadius::circular(3)},
                          .width = 36,
                          .height = 5,
                          .margin = EdgeInsets::fromLTRB(0, 8, 0, 8)})),
        Row({.crossAxisAlignment = CrossAxisAlignment::center,
             .children = {Expanded(Text(a.title, {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700, .color = ink}})),
                          GestureDetector({.onTap = [this] {
                                             // Uses this->context() because the plain name would
                                             // mean the parameter of buildWithRef, which the
                                             // lambda does not capture.
                                             auto& nav = Navigator::of(this->context());
                                             if (nav.canPop()) nav.pop();
                                           },
                                           .child = Container({.key = ValueKey("translate_sheet_close"),
                                                               .decoration = BoxDecoration{.color = surface, .shape = BoxShape::circle},
                                                               .width = 40,
                                                               .height = 40,
                                                               .child = Center(phosphorIcon("x", 18, ink))})})}})};
    // The list is the one expanded child. It takes the height the others leave, so the include
    // switch and the button stay in sight while the languages scroll.
    WidgetList column{
        Text(a.subtitle, {.style = TextStyle{.fontSize = 14, .color = muted}}),
        Container({.padding = EdgeInsets::symmetric(12, 0),
                   .decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(22)},
                   .height = 44,
                   .child = Row({.crossAxisAlignment = CrossAxisAlignment::center,
                                 .spacing = 8,
                                 .children = {phosphorIcon("magnifying-glass", 18, muted),
                                              Expanded(TextField({.key = ValueKey("translate_language_search"),
                                                                  .controller = &query_,
                                                                  .decoration = {.hintText = l.languagePicker_search()},
                                                                  .textInputAction = TextInputAction::search,
                                                                  .onChanged = [this](const std::string&) { setState(); }}))}})}),
        Container({.color = line, .height = 1}),
        Expanded(ListView(ScrollViewArgs{.key = ValueKey("translate_language_list"),
                                         .onUserScrollStart = [this] { dropFocus(); }},
                          std::move(rows))),
        Container({.padding = EdgeInsets::fromLTRB(0, 10, 0, 10),
                   .decoration = BoxDecoration{.border = Border{.top = BorderSide{1, line}}},
                   .child = Row({.crossAxisAlignment = CrossAxisAlignment::center,
                                 .children = {Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                               .spacing = 2,
                                                               .children = {Text(a.includeLabel, {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = ink}}),
                                                                            Text(a.includeCaption, {.style = TextStyle{.fontSize = 13, .color = muted}})}})),
                                              Switch({.key = ValueKey("translate_sheet_include"),
                                                      .value = include_,
                                                      .onChanged = [this](bool v) { setState([&] { include_ = v; }); },
                                                      .activeColor = accent})}})}),
        Opacity(enabled || submitting_ ? 1.0 : 0.4,
                GestureDetector({.onTap = enabled ? std::function<void()>([this] { confirm(); }) : std::function<void()>(),
                                 .child = Container({.key = ValueKey("translate_sheet_confirm"),
                                                     .padding = EdgeInsets::symmetric(16, 14),
                                                     .decoration = BoxDecoration{.color = accent, .borderRadius = BorderRadius::circular(14)},
                                                     .child = submitting_
                                                                  ? WidgetPtr(Center(SizedBox({.width = 22, .height = 22,
                                                                                     .child = CircularProgressIndicator({.color = Colors::white, .strokeWidth = 2})})))
                                                                  : Row({.mainAxisAlignment = MainAxisAlignment::center,
                                                                         .spacing = 8,
                                                                         .children = {phosphorIcon("globe", 20, Colors::white),
                                                                                      Text(l.note_language_confirm_action(),
                                                                                           {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = Colors::white}})}})})}))};
    // Optional: summaryFlow passes the summary language row here, the transcript flow passes
    // nothing.
    if (a.footer) column.push_back(a.footer);
    // Opens at 90 % of the screen; its header drags it down to half the screen.
    return Semantics(
        a.title,
        GestureDetector(
            {.onTap = [this] { dropFocus(); },
             .child = DraggableScrollableSheet(
                 {.key = ValueKey("translate_language_sheet"),
                  .initialChildSize = 0.9,
                  .minChildSize = 0.5,
                  .maxChildSize = 0.9,
                  .decoration = BoxDecoration{.color = page_palette::card, .borderRadius = BorderRadius::vertical(24, 0)},
                  .header = Padding(EdgeInsets::fromLTRB(16, 0, 16, 10),
                                    Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = std::move(head)})),
                  .body = Padding(EdgeInsets::fromLTRB(16, 0, 16, 12 + bottom),
                                  Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                          .spacing = 10,
                                          .children = std::move(column)}))})}));
  }

  // The flag is cleared before the base class cleans up. An answer that comes in later holds its
  // own share of the flag and sees that the sheet is gone.
  void dispose() override {
    *alive_ = false;
    ConsumerState::dispose();
  }

 private:
  // The answer decides: true closes the sheet, false readies it again. A failing callback also
  // readies it (and is told by whoever made it fail).
  void confirm() {
    // submitting_ is tested here as well as in the build, because a second tap can arrive before
    // the rebuild has taken the handler away. Without an onConfirm the button has no effect.
    if (submitting_ || !selected_ || !widget().args.onConfirm) return;
    setState([&] { submitting_ = true; });
    // A copy of the shared pointer, not access through this: the state may already be destroyed
    // when the answer comes.
    auto alive = alive_;
    auto done = [this, alive](bool close) {
      // The order matters. The flag must be read first, since mounted() is a call on this object
      // and may only be made while it exists.
      if (!*alive || !mounted()) return;
      if (close) {
        Navigator::of(context()).pop();
      } else {
        setState([&] { submitting_ = false; });
      }
    };
    // A response of true or false reaches done through then, an exception as false, so the spinner
    // ends in each case while the sheet is open.
    widget().args.onConfirm(*selected_, include_)
        .then([done](bool close) { done(close); })
        .catchError([done](std::exception_ptr) { done(false); })
        .ignore();
  }

  // The text field works on this object through its address, so it has to live as long as the
  // state, not as long as one build.
  TextEditingController query_;
  // Empty until a row is tapped: the current language heads the list but is not preselected. The
  // choice also outlasts a search that hides its row, and confirm then still applies to it.
  std::optional<std::string> selected_;
  bool include_ = false;
  bool submitting_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> TranslateSheetWidget::createState() const { return std::make_unique<TranslateSheetState>(); }

}  // namespace

WidgetPtr TranslateLanguageSheet(TranslateLanguageSheetArgs args) { return TranslateSheetWidget(std::move(args)); }

// The future completes when the sheet closes and carries no result; the choice reaches the caller
// through onConfirm. The sheet goes on the root navigator, the same one that backToPage clears.
// The builder keeps its own copy of the arguments because it runs after this function has
// returned.
Future<void> showTranslateLanguageSheet(BuildContext& context, TranslateLanguageSheetArgs args) {
  return showModalBottomSheet<std::any>(
             context, [args](BuildContext&) { return TranslateLanguageSheet(args); },
             SheetArgs{.isScrollControlled = true,
                       .backgroundColor = Colors::transparent,
                       .borderRadius = BorderRadius::vertical(24, 0),
                       .useRootNavigator = true})
      .then([](const std::optional<std::any>&) {});
}

// ---- the summary language row and the switch banner ----

namespace {

// Process-wide and empty until setSummaryLanguagePickerOpener is called, so an empty function has
// to be expected by whoever reads it.
std::function<void(BuildContext&)>& summaryLanguagePickerOpener() {
  static std::function<void(BuildContext&)> open;
  return open;
}

// The settings row that sets the summary language once, as the settings page shows it.
class SummaryLanguageHookRowWidget : public ConsumerWidget {
 public:
  WidgetPtr build(BuildContext& context, WidgetRef& ref) const override {
    // An empty box instead of a null widget, so the row can be put into a column without a check
    // when the feature is off.
    if (!watchFlag(ref, AppFlags::isOutputLanguageEnabled)) return SizedBox({.width = 0, .height = 0});
    const auto& l = transcriptText(context);
    const LocaleNotifierState& locale = ref.watch(localeNotifierProvider);
    // Null when the output locale's code is not in the table; the row then shows "Unknown".
    const std::string_view* name = outputLanguageName(outputLocaleCode(locale.outputLocale));
    BuildContext* c = &context;
    std::function<void()> onTap;
    // Without an opener at build time the tile gets an empty onTap.
    if (summaryLanguagePickerOpener())
      onTap = [c] {
        // Read again at the time of the tap, because the opener may have been replaced or emptied
        // since the row was built.
        if (auto& open = summaryLanguagePickerOpener()) open(*c);
      };
    return Padding(EdgeInsets::fromLTRB(0, 8, 0, 0),
                   SettingsTile({.key = ValueKey("summary_language_row"),
                                 .title = l.output_language_title(),
                                 .subtitle = l.outputLanguage_translateHook_subtitle(),
                                 .onTap = std::move(onTap),
                                 .trailing = SettingsValueTrailing(name ? std::string(*name) : std::string("Unknown")),
                                 .leadingIcon = "globe"}));
  }
};

}  // namespace

WidgetPtr SummaryLanguageHookRow() { return SummaryLanguageHookRowWidget(); }

// Replaces the previous opener. A row built earlier without one keeps its empty onTap until it is
// built again.
void setSummaryLanguagePickerOpener(std::function<void(BuildContext&)> open) { summaryLanguagePickerOpener() = std::move(open); }

// The title names what a tap will do, the subtitle what is shown now. With the translation on
// screen the title offers the original and the subtitle says which language it was translated
// from.
WidgetPtr TranslationSwitchBanner(bool showingTranslation, std::string originalLanguage, std::string translatedLanguage,
                                  std::function<void(bool)> onToggle) {
  return Builder([=](BuildContext& context) -> WidgetPtr {
    const auto& l = transcriptText(context);
    const std::string title = showingTranslation ? l.translationBanner_showOriginal() : l.translationBanner_showTranslation();
    const std::string subtitle = showingTranslation ? l.translationBanner_translatedFrom(extractNativeName(originalLanguage))
                                                    : l.translationBanner_translatedTo(extractNativeName(translatedLanguage));
    return TranscriptActionRow({.key = ValueKey("translation_banner"),
                                .icon = "globe",
                                .title = title,
                                .subtitle = subtitle,
                                .onTap = [onToggle, showingTranslation] {
                                  // Hands over the new state, not the present one: true asks for
                                  // the translation to be shown. The caller has to store it, since
                                  // the banner keeps no state.
                                  if (onToggle) onToggle(!showingTranslation);
                                }});
  });
}

// ---- the flows ----

namespace {

std::string noteType(const Note& note) { return std::string(note.input.type()); }

void logEvent(ProviderContainer& c, const LoggingEvent& event) { c.read(transcriptEventSinkProvider)(event); }

// Closes every sheet and dialog above the page.
void backToPage(BuildContext& context) {
  // Works on the root navigator and stops at the first route that is not a popup, so a question
  // lying above the sheet goes together with it and the page stays.
  Navigator::of(context, true).popUntil([](Route& route) { return !route.isPopup(); });
}

// What the flows keep of the page while a sheet or a question is open.
struct FlowContext {
  // Neither pointer is owned. They point to objects that must last until the flow's final
  // callback.
  BuildContext* context = nullptr;
  ProviderContainer* container = nullptr;
  std::shared_ptr<bool> alive;
  // The flow's own copy of the texts, so messages can still be made after the sheet's or page's
  // context is gone.
  std::shared_ptr<AppLocalizations> texts;
  bool mounted() const { return *alive; }
};

// The flows outlive the sheet's build context: they hold the root navigator's, which lasts.
FlowContext flowContext(BuildContext& context) {
  FlowContext f;
  auto& nav = Navigator::of(context, true);
  f.context = &nav.context();
  f.container = &ProviderScope::containerOf(context);
  f.alive = std::make_shared<bool>(true);
  // Loaded for the locale in use at the start. A flow keeps speaking that language even if the
  // app's locale changes while its sheet is open.
  f.texts = std::shared_ptr<AppLocalizations>(lookupAppLocalizations(LocaleTag(transcriptText(context).localeName())).release());
  return f;
}

// Fills in the texts for what can go wrong and leaves success, start, alreadyInLanguage and force
// to the caller. A request used as it is, as after a language change, therefore speaks up only
// when there is a problem.
TranslationRequest transcriptRequest(const FlowContext& f, const Note& note, const std::string& code, bool speakers) {
  const auto& l = *f.texts;
  TranslationRequest r;
  r.noteId = note.id;
  r.language = code;
  r.speakers = speakers;
  r.error = l.transcript_translation_error();
  r.inProgress = l.translation_already_in_progress();
  r.fallback = l.diarization_translation_fallback();
  r.tooLong = l.diarization_translation_too_long();
  r.unsupported = l.translation_unsupportedLanguage(languageDisplayName(code));
  return r;
}

Future<bool> confirmNoteLanguage(const FlowContext& f, const Note& note, const std::string& code, bool withTranscript) {
  // Answers no without asking, and the callers take that as a cancelled question.
  if (!f.mounted()) return Future<bool>::value(false);
  const auto& l = *f.texts;
  const std::string type = noteType(note);
  // Including the transcript decides first, whatever the note's type. Without it the two recording
  // types share one text and all other types get the document text.
  const std::string content = withTranscript ? l.note_language_confirm_message_with_transcript()
                              : type == "audio_recording" || type == "meeting_recording"
                                  ? l.note_language_confirm_message()
                                  : l.note_language_confirm_message_document();
  return askTranscriptQuestion(*f.context, l.note_language_confirm_title(languageDisplayName(code)), content,
                               l.note_language_confirm_action());
}

// Changes the note's language (the back end makes its outputs anew in it), with the forms of
// the transcript asked for translated into it. A refused change is said as such, not as under way.
Future<void> runNoteLanguageChange(const FlowContext& f, const Note& note, const std::string& code, TranscriptForms forms) {
  // Serves the events only; a note without a language is logged as "en".
  const std::string from = note.lang.value_or("en");
  // Logged before the request, so changes that are refused or fail are counted too.
  logEvent(*f.container, NoteDetailEvents::translate(note.id, noteType(note), from, code));
  auto repository = f.container->read(notesRepositoryProvider);
  auto banners = f.container->read(globalNotificationManagerProvider);
  return repository->updateTranscriptionLanguage(code, note.id)
      .then([f, note, code, from, forms, banners](const RepositoryResponse& response) {
        const auto& l = *f.texts;
        // Returns before any translation is started and before backToPage, so after a failure the
        // sheet stays open for another choice.
        if (!response.success) {
          banners->showError(refusedLanguage(response) ? l.translation_unsupportedLanguage(languageDisplayName(code))
                                                       : l.transcriptionLanguage_updateError());
          return;
        }
        // The forms start only after the note's language has been accepted. Each has its own
        // running mark, so both can be started here one after the other.
        if (forms.plain) {
          logEvent(*f.container, NoteDetailEvents::translateTranscript(note.id, from, code));
          startTranslation(*f.container, transcriptRequest(f, note, code, false));
        }
        if (forms.speakers) startTranslation(*f.container, transcriptRequest(f, note, code, true));
        // The sheets are closed first and the success message is shown afterwards. It says that
        // the change is under way, not that it is complete.
        if (f.mounted()) backToPage(*f.context);
        banners->showSuccess(l.noteOptions_translatingInto(languageDisplayName(code)));
      })
      .catchError([f, banners](std::exception_ptr) { banners->showError(f.texts->transcriptionLanguage_updateError()); });
}

// The summary flow: the note's language, the transcript with it on request. The sheet stays open
// after its callback; the change closes it.
Future<void> summaryFlow(const FlowContext& f, const Note& note) {
  const auto& l = *f.texts;
  TranslateLanguageSheetArgs a;
  a.title = l.translateSheet_summaryTitle();
  a.subtitle = l.translateSheet_summarySubtitle();
  a.includeLabel = l.translateSheet_includeTranscript();
  a.includeCaption = l.translateSheet_includeTranscriptCaption();
  a.currentLanguage = note.lang.value_or("en");
  a.footer = SummaryLanguageHookRow();
  // Copies the context and the note, because the callback runs after summaryFlow has returned.
  a.onConfirm = [f, note](const std::string& code, bool include) -> Future<bool> {
    return confirmNoteLanguage(f, note, code, include).then([f, note, code, include](bool yes) -> Future<bool> {
      // False leaves the sheet open and ready, so a user who says no to the question can pick
      // another language.
      if (!yes || !f.mounted()) return Future<bool>::value(false);
      // The payload is looked at only if the switch is on. As this is not the speaker flow, the
      // plain transcript is then always among the forms.
      const TranscriptForms forms = include ? transcriptFormsWithNoteLanguage(note, code, false) : TranscriptForms{};
      // False even when the change worked: backToPage has closed the sheet by then, and true would
      // ask for one more pop. After a failure the same false readies the sheet again.
      return runNoteLanguageChange(f, note, code, forms).then([] { return false; });
    });
  };
  return showTranslateLanguageSheet(*f.context, std::move(a));
}

// Asks whether to translate a transcript that seems to be in the chosen language already.
Future<void> offerForcedTranslation(const FlowContext& f, const Note& note, const std::optional<std::string>& detected,
                                    const std::string& code, bool speakers) {
  // With the flag off it completes at once without a question, and the caller goes on as if it had
  // been answered.
  if (!readFlag(*f.container, AppFlags::forceRetranslateEnabled)) return Future<void>::value();
  const auto& l = *f.texts;
  const std::string name = languageDisplayName(code);
  // The title names the language the transcript is stored as; if that is unknown, the chosen one
  // takes its place.
  return askTranscriptQuestion(*f.context, l.forceTranslate_confirmTitle(languageDisplayName(detected.value_or(code))),
                               l.forceTranslate_confirmBody(), l.forceTranslate_confirmCta())
      .then([f, note, detected, code, speakers, name](bool yes) {
        if (!yes) return;
        const auto& l = *f.texts;
        logEvent(*f.container, NoteDetailEvents::transcriptTranslateForced(note.id, detected.value_or(""), code,
                                                                            speakers ? "diarization" : "transcript",
                                                                            noteType(note)));
        TranslationRequest r = transcriptRequest(f, note, code, speakers);
        // Force alone does not rule out the answer that the text is already in the language, so
        // this request also carries a text for that case.
        r.force = true;
        r.success = l.transcript_translation_success();
        r.start = l.noteOptions_translatingInto(name);
        r.alreadyInLanguage = l.forceTranslate_alreadyInLanguage(name);
        startTranslation(*f.container, std::move(r));
      });
}

// The transcript and speaker-view flows: with the include switch, the note's language with the
// transcript; otherwise the decision on the stored payload.
Future<void> transcriptFlow(const FlowContext& f, const Note& note, bool speakers, bool fromTab = false) {
  const auto& l = *f.texts;
  // Copied when the sheet opens. The callback decides on this state of the note, not on what may
  // arrive while the user is choosing.
  std::optional<TranscriptionData> transcript;
  std::optional<DiarizationData> diarization;
  if (const BaseOutputData* out = note.outputFor(NoteOutputType::transcript)) transcript = transcriptionData(*out);
  if (const BaseOutputData* out = note.outputFor(NoteOutputType::diarization)) diarization = diarizationData(*out);
  // Without speaker data there is nothing to translate, and no sheet opens.
  if (speakers && !diarization) return Future<void>::value();
  // Checked before the sheet so that the user does not choose in vain. startTranslation checks
  // again, since another translation can begin while the sheet is open.
  if (f.container->read(transcriptTranslationStateProvider).running(note.id, speakers)) {
    f.container->read(globalNotificationManagerProvider)->showInfo(l.translation_already_in_progress());
    return Future<void>::value();
  }
  // The language the text reads in now: that of the translation if there is one, otherwise its
  // own, and "en" if neither is known. A transcript in "en" translated into "es" gives "es".
  std::string current = "en";
  if (speakers) {
    current = diarization->translatedLanguage.value_or(diarization->language);
  } else if (transcript) {
    current = transcript->translatedLanguage ? *transcript->translatedLanguage : transcript->language.value_or("en");
  }
  TranslateLanguageSheetArgs a;
  a.title = l.translateSheet_transcriptTitle();
  a.subtitle = l.translateSheet_transcriptSubtitle();
  a.includeLabel = l.translateSheet_includeSummary();
  a.includeCaption = l.translateSheet_includeSummaryCaption();
  a.currentLanguage = current;
  a.onConfirm = [f, note, speakers, transcript, diarization, current, fromTab](const std::string& code,
                                                                                bool include) -> Future<bool> {
    // Read when the choice is confirmed, so a change of the flag while the sheet is open counts.
    const bool unknownAllowed = readFlag(*f.container, AppFlags::translateOnUnknownSourceEnabled);
    const auto& l = *f.texts;
    // Taking the summary along goes through the note's language and its question. The decision on
    // the stored payload further down is not used in this case.
    if (include) {
      return confirmNoteLanguage(f, note, code, true).then([f, note, code, speakers, fromTab, current](bool yes) -> Future<bool> {
        if (!yes || !f.mounted()) return Future<bool>::value(false);
        // The speaker view's translation starts before the language change; so does the plain
        // one asked for from the transcript tab, from the transcript's own language. From the
        // app bar the plain one follows the change.
        TranscriptForms forms = transcriptFormsWithNoteLanguage(note, code, speakers);
        // A form started here is taken out of forms, otherwise runNoteLanguageChange would start
        // it a second time and the user would be told it is already in progress. For the speaker
        // view with target "fr" and a plain translation in "es", the speakers start now and the
        // plain one follows the change.
        if (speakers) {
          startTranslation(*f.container, transcriptRequest(f, note, code, true));
          forms.speakers = false;
        } else if (fromTab) {
          logEvent(*f.container, NoteDetailEvents::translateTranscript(note.id, current, code));
          startTranslation(*f.container, transcriptRequest(f, note, code, false));
          forms.plain = false;
        }
        // As in summaryFlow, the change closes the sheet itself, so the answer is false either
        // way.
        return runNoteLanguageChange(f, note, code, forms).then([] { return false; });
      });
    }
    // The text's own language, not that of its translation, which is passed on separately. Both
    // are needed to tell a return to the original from a new translation.
    const std::optional<std::string> source = speakers ? std::optional<std::string>(diarization->language)
                                                       : transcript ? transcript->language : std::nullopt;
    const bool hasTranslation = speakers ? diarization->hasTranslation()
                                         : transcript && transcript->translatedSegments && !transcript->translatedSegments->empty();
    const std::optional<std::string> translated = speakers ? diarization->translatedLanguage
                                                           : transcript ? transcript->translatedLanguage : std::nullopt;
    // Goes into the events only; the decision gets the source itself.
    const bool known = isKnownSourceLanguage(source);
    const auto action = resolveTranscriptTranslationDecision(hasTranslation, source, code, unknownAllowed, translated);
    const std::string type = noteType(note);
    // Records a choice that starts no translation. Nothing is logged for the speaker view.
    auto noop = [&](const char* reason) {
      if (!speakers)
        logEvent(*f.container, NoteDetailEvents::transcriptTranslateNoop(note.id, code, reason, type, known, source));
    };
    // The cases that break out all answer true and close the sheet. alreadyInLanguage returns by
    // itself because it may have a question to ask first.
    switch (action) {
      case TranscriptTranslationAction::translate: {
        if (!speakers)
          logEvent(*f.container, NoteDetailEvents::translateTranscript(note.id, current, code, type, known, source));
        TranslationRequest r = transcriptRequest(f, note, code, speakers);
        // Unlike after a language change, the request brings its own start and success messages,
        // as nothing else reports on it.
        r.success = l.transcript_translation_success();
        r.start = l.noteOptions_translatingInto(languageDisplayName(code));
        startTranslation(*f.container, std::move(r));
        break;
      }
      case TranscriptTranslationAction::revertToOriginal:
        noop("revert_to_original");
        // The tab shows the original and asks for the transcript in the chosen language.
        requestTranscriptOriginal(*f.container, note.id, speakers, code);
        break;
      case TranscriptTranslationAction::alreadyTranslated:
        // The stored translation is in the chosen language already, so the event is all that
        // happens before the sheet closes.
        noop("already_translated");
        break;
      case TranscriptTranslationAction::alreadyInLanguage:
        noop("already_in_language");
        if (!f.mounted()) return Future<bool>::value(false);
        // The question opens while the sheet is still waiting. Once it is answered, yes or no, the
        // sheet closes.
        return offerForcedTranslation(f, note, source, code, speakers).then([] { return true; });
    }
    return Future<bool>::value(true);
  };
  return showTranslateLanguageSheet(*f.context, std::move(a));
}

}  // namespace

// The speaker view comes first, whatever the tab and the flag say. The plain transcript needs tab
// index 1, the flag and a transcript that can be translated; if one is missing, as with a document
// note on tab 1, the tap leads to the summary flow.
Future<void> onTranslateNotePressed(BuildContext& context, const Note& note, bool isDiarizationShowing,
                                    int selectedTabIndex) {
  FlowContext f = flowContext(context);
  if (isDiarizationShowing) return transcriptFlow(f, note, true);
  if (selectedTabIndex == 1 && readFlag(*f.container, AppFlags::transcriptTranslationStore) &&
      NoteUtils::hasTranslatableTranscript(note))
    return transcriptFlow(f, note, false);
  return summaryFlow(f, note);
}

// Marks the flow as coming from the tab. That matters only for the plain transcript with the
// include switch on, which then starts before the note's language changes; the speaker view starts
// first from either place.
Future<void> translateFromTranscriptTab(BuildContext& context, const Note& note, bool speakers) {
  return transcriptFlow(flowContext(context), note, speakers, true);
}

namespace {

class NoteTranslateButtonWidget : public ConsumerWidget {
 public:
  NoteTranslateButtonWidget(std::shared_ptr<const Note> note, int tab) : note(std::move(note)), tab(tab) {}
  WidgetPtr build(BuildContext& context, WidgetRef& ref) const override {
    // Takes up no room without a note or with the flag off. The flag is read, not watched, so a
    // change shows at the next build.
    if (!note || !readFlag(ref, AppFlags::showTranslateOnAppBar)) return SizedBox({.width = 0, .height = 0});
    BuildContext* ctx = &context;
    return GestureDetector(
        {.onTap = [ctx, n = note, tab = tab] {
           auto& container = ProviderScope::containerOf(*ctx);
           // Logged for each tap, before it is known which flow opens or whether one opens.
           container.read(transcriptEventSinkProvider)(
               NoteToolEvents::logNoteToolsItemClicked(n->id, noteType(*n), "note_detail_app_bar", "translate"));
           // The map keeps its last value while another tab is open, so a recorded speaker view
           // counts only together with tab 1. The flow goes on by itself and its future is
           // dropped.
           onTranslateNotePressed(*ctx, *n, tab == 1 && speakerViewShowing(n->id), tab).ignore();
         },
         .child = Container({.key = ValueKey("note_translate_button"),
                             .padding = EdgeInsets::all(10),
                             .child = phosphorIcon("translate", 22, ink)})});
  }
  // Shared ownership: the tap handler takes a share too, so the note stays valid for a tap even if
  // the page has moved on to a newer one.
  std::shared_ptr<const Note> note;
  int tab;
};

}  // namespace

WidgetPtr NoteTranslateButton(std::shared_ptr<const Note> note, int selectedTabIndex) {
  return NoteTranslateButtonWidget(std::move(note), selectedTabIndex);
}

}  // namespace tess::app
