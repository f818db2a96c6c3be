/*
 * Builds the options menu of a note, its rename and details sheets, and the flows behind the
 * menu's entries. A tap closes the menu and hands the entry to runEntry on the root navigator's
 * context, which starts a coroutine that talks to the repository and reports through banners and
 * events. Changes to the list or the page go through the caller's NoteOptionsHooks, and hooks that
 * are called here directly are tested first, since a caller may leave them unset. Several flows
 * change the list before the back end answers and put the old value back on failure. Retrying
 * combines the providers at the top: one checks for the file, one uploads it again, and one
 * prepares a replacement note that is created only after the failed one has gone to archiving.
 */
#include <algorithm>
#include <any>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/locale/output_languages.hpp"
#include "tess/app/core/logging/events/file_system_events.hpp"
#include "tess/app/core/logging/events/note_creation_events.hpp"
#include "tess/app/core/logging/events/note_detail_events.hpp"
#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/events/note_tool_events.hpp"
#include "tess/app/core/logging/events/recording_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/feature_intro/feature_intro_controller.hpp"
#include "tess/app/features/notes/providers/speaker_edits.hpp"
#include "tess/app/features/notes/editors/note_editors.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/features/notes/options/note_options.hpp"
#include "tess/app/features/notes/outputs/live_notes.hpp"
#include "tess/app/features/notes/providers/note_creation.hpp"
#include "tess/app/features/notes/providers/shared_notes.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/notes/share/share_menu.hpp"
#include "tess/app/features/notes/transcript/language_selector_sheet.hpp"
#include "tess/app/features/notes/transcript/translation_flows.hpp"
#include "tess/app/features/recording/upload/audio_file_notifier.hpp"
#include "tess/app/features/settings/title_format.hpp"
#include "tess/app/features/recording/upload/upload_environment.hpp"
#include "tess/app/features/recording/upload/upload_pipeline.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/shared/widgets/adaptive_dialog.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/components/sheet_header.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/scroll.hpp"
#include "tess/app/ui_kit/theme/page_palette.hpp"

namespace tess::app {

using namespace tess::ui;

// The logging service is read when an event is sent, not when the sink is made. The future it
// returns is dropped, so a flow neither waits for an event to be logged nor fails because of one.
const Provider<std::function<void(const LoggingEvent&)>> noteOptionsEventSinkProvider(
    [](Ref& ref) -> std::function<void(const LoggingEvent&)> {
      return [ref](const LoggingEvent& event) mutable { ref.read(loggingServiceProvider)->logEvent(event).ignore(); };
    },
    {.name = "noteOptionsEventSinkProvider"});

// A stored recording or document path is a bare name under the documents folder (or a path
// inside it); the retry looks there.
const Provider<std::function<bool(const std::string&)>> noteOptionsFileExistsProvider(
    [](Ref& ref) -> std::function<bool(const std::string&)> {
      // Either the pipeline or its environment may be absent. The check then has no documents
      // folder to resolve against and accepts a path just as it stands.
      std::shared_ptr<UploadPipeline> pipeline = ref.read(uploadPipelineProvider);
      std::shared_ptr<RecordingFiles> files = pipeline && pipeline->env ? pipeline->env->files : nullptr;
      return [files](const std::string& path) {
        std::error_code error;
        // The path is first tried as given, and where the documents folder is known it must also
        // lie inside it. The error_code overload makes a file system failure count as "no file"
        // instead of throwing into the retry.
        if (std::filesystem::is_regular_file(path, error) && (!files || files->isInsideDocuments(path))) return true;
        // Second try, for a stored bare name: "memo.m4a" is not found as it stands, so
        // toAbsolutePath turns it into a full path, and that one is checked.
        return files && std::filesystem::is_regular_file(files->toAbsolutePath(path), error);
      };
    },
    {.name = "noteOptionsFileExistsProvider"});

// A retried recording or document goes up again through the upload pipeline, as a manual retry.
const Provider<std::function<Future<void>(const Note&, NoteRetryRoute)>> noteRetryUploadProvider(
    [](Ref& ref) -> std::function<Future<void>(const Note&, NoteRetryRoute)> {
      std::shared_ptr<UploadPipeline> pipeline = ref.read(uploadPipelineProvider);
      // An empty function is the sign that uploading is not possible here. retryNote tests for it
      // and shows an error, so any other caller has to test it before calling too.
      if (!pipeline) return {};
      return [pipeline, ref](const Note& note, NoteRetryRoute route) mutable -> Future<void> {
        const AuthUser& user = ref.read(authNotifierProvider);
        // The user is looked up at the time of the call, so a sign-out since the provider was read
        // is noticed. The failure travels inside the future and surfaces where retryNote awaits
        // it.
        if (!user) return Future<void>::error(std::make_exception_ptr(std::runtime_error("User not authenticated")));
        // The kind of input and the route must agree before anything is uploaded. A pair that
        // matches neither branch ends in the already completed future at the bottom.
        if (const auto* audio = note.input.as<NoteInput::AudioRecording>(); audio && route == NoteRetryRoute::uploadAudio) {
          UploadOptions options;
          options.uploadSource = "manual_retry";
          // The UploadResult is discarded to fit the provider's Future<void>, so the caller learns
          // of a failure only when the upload ends in an error.
          return pipeline->audio->tryUploadAudioFile(audio->localPath, note.id, user->uid, options).then([](UploadResult) {});
        }
        // The content type and file name are worked out together by noteRetryDocumentFile, while
        // the path is made absolute separately, because the note may store just a bare name.
        if (const auto* doc = note.input.as<NoteInput::Document>(); doc && route == NoteRetryRoute::uploadDocument) {
          const NoteRetryDocumentFile file = noteRetryDocumentFile(doc->contentType, doc->fileName, doc->localPath);
          return pipeline->documents
              ->uploadDocumentWithRecovery(file.contentType, file.fileName,
                                           pipeline->env->files->toAbsolutePath(doc->localPath), note.id, user->uid)
              .then([](DocumentUploadOutcome outcome) {
                // A failed upload has already marked the note; the retry says so as well.
                if (outcome == DocumentUploadOutcome::failed) throw std::runtime_error(toString(outcome));
              });
        }
        return Future<void>::value();
      };
    },
    {.name = "noteRetryUploadProvider"});

// Without the app's creation paths the replacement goes straight to the back end.
const Provider<NoteRetryReplacement> noteRetryReplacementProvider(
    [](Ref& ref) -> NoteRetryReplacement {
      // Works in two steps. Awaiting the returned future yields a callable, and the note is
      // created only when that is called. This lets retryNote find out that a replacement can be
      // made before it archives the failed note.
      return [ref](const Note& note) mutable -> Future<NoteRetryCreation> {
        std::shared_ptr<const NotesRepository> repository = ref.read(notesRepositoryProvider);
        CreateNoteOptions options;
        options.source = "error_retry";
        std::string content;
        NoteType type = NoteType::text;
        // Each supported input fills in its own options: for text the content is the text itself,
        // for links it is the URL, which is also passed as an option. The old title is carried
        // over for a YouTube link only.
        if (const auto* text = note.input.as<NoteInput::Text>()) {
          content = text->content;
        } else if (const auto* yt = note.input.as<NoteInput::YoutubeVideoLink>()) {
          type = NoteType::youtubeVideoLink;
          content = yt->videoUrl;
          options.videoUrl = yt->videoUrl;
          options.durationSeconds = yt->durationSeconds;
          options.noteTitle = note.title;
        } else if (const auto* video = note.input.as<NoteInput::VideoLink>()) {
          type = NoteType::videoLink;
          content = video->sourceUrl;
          options.sourceUrl = video->sourceUrl;
          options.sourcePlatform = video->sourcePlatform;
          options.durationSeconds = video->durationSeconds;
        } else {
          // An audio or document note has no replacement and must take the upload routes. The
          // error makes retryNote stop before it archives anything.
          return Future<NoteRetryCreation>::error(std::make_exception_ptr(std::runtime_error("not a text or link note")));
        }
        // A note without a language is created again with "auto".
        const std::string lang = note.lang.value_or("auto");
        // The callable keeps its own copies of the content, the options and the repository
        // pointer, so it can be called after the note passed in has gone.
        return Future<NoteRetryCreation>::value(NoteRetryCreation([repository, content, type, lang, options] {
          return repository->createNote(content, type, lang, options);
        }));
      };
    },
    {.name = "noteRetryReplacementProvider"});

namespace {

// The sheets are drawn on the page palette, light or dark as the page under them.
const page_palette::ThemedColor& kOptionsInk = page_palette::ink;
const page_palette::ThemedColor& kOptionsMuted = page_palette::muted;
const page_palette::ThemedColor& kOptionsBorder = page_palette::line;
const Color kOptionsAccent(0xFF4B3FD8);
const Color kOptionsDanger(0xFFD92D20);
const Color kOptionsFavorite(0xFFF5A524);

using L10nPtr = std::shared_ptr<const AppLocalizations>;

// Returns the text as a shared object of its own, because flows go on using it after they suspend,
// when the context it came from may no longer exist. Where the context offers no localizations the
// English text is used.
L10nPtr optionsText(BuildContext& context) {
  if (const auto* l = Localizations::of<AppLocalizations>(context)) return std::make_shared<const AppLocalizations>(*l);
  return std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(LocaleTag("en")).release());
}

// The style picks the folder: "star" with fill set gives "assets/icons/phosphor/fill/star.svg",
// and without it "assets/icons/phosphor/regular/star.svg".
WidgetPtr optionsIcon(const std::string& name, Color color, double size = 20, bool fill = false) {
  return Icon(IconData{std::string("assets/icons/phosphor/") + (fill ? "fill/" : "regular/") + name + ".svg"},
              {.size = size, .color = color});
}

// The surface of a sheet, as wide as the screen.
WidgetPtr sheetSurface(BuildContext& context, WidgetPtr child, Key key = {}) {
  // Without a MediaQuery above it the surface gets no width of its own, and the parent's layout
  // decides.
  const auto* mq = MediaQuery::maybeOf(context);
  return Container({.key = std::move(key),
                    .decoration = BoxDecoration{.color = page_palette::card, .borderRadius = BorderRadius::vertical(20, 0)},
                    .width = mq ? std::optional<double>(mq->size.width) : std::nullopt,
                    .child = std::move(child)});
}

// Every action runs on the root navigator's context: the sheet (and, for a card, the card) may be
// gone by the time a flow goes on.
BuildContext& rootContext(BuildContext& context) { return Navigator::of(context, true).context(); }

// Gathers what a flow needs from the context in one go, while the context is known to be alive.
// After a co_await the flows use these members instead of looking things up again. The container
// is a plain pointer that this struct does not own, so it has to outlive the flow.
struct OptionsEnv {
  ProviderContainer* container;
  std::function<void(const LoggingEvent&)> log;
  std::shared_ptr<const NotesRepository> repository;
  std::shared_ptr<GlobalNotificationManager> banners;
  L10nPtr l;

  // Members are initialised in the order they are declared, and the later ones read from
  // container, so container has to stay the first member.
  explicit OptionsEnv(BuildContext& context)
      : container(&ProviderScope::containerOf(context)),
        log(container->read(noteOptionsEventSinkProvider)),
        repository(container->read(notesRepositoryProvider)),
        banners(container->read(globalNotificationManagerProvider)),
        l(optionsText(context)) {}
};

std::string noteType(const Note& note) { return std::string(note.input.type()); }

// A text's length as the events count it: in UTF-16 units (a character beyond the basic plane
// counts twice), not in bytes.
std::int64_t textLength(std::string_view utf8) {
  // Counts lead bytes and skips continuation bytes. "aé😀" is 1 + 2 + 4 = 7 bytes in UTF-8 but
  // gives 1 + 1 + 2 = 4 here.
  std::int64_t n = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    // A byte of 0xF0 or more opens a four-byte sequence, which UTF-16 writes as a surrogate pair,
    // hence 2. Shorter sequences fit one unit.
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

// Maps each output's name to its state for the delete events. A note without outputs gives an
// empty object rather than null.
nlohmann::ordered_json outputsOf(const Note& note) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [kind, output] : note.outputs) out[std::string(memberName(kind))] = std::string(wireString(output.state));
  return out;
}

// A processing error takes precedence over a transcript that is too short. An error with no known
// type is reported as "unknown", so that an empty result stays reserved for a note with neither
// problem.
std::optional<std::string> deleteErrorType(const Note& note) {
  if (hasProcessingError(note)) {
    const auto type = effectiveProcessingErrorType(note);
    return type ? std::string(wireString(*type)) : std::string("unknown");
  }
  if (isTranscriptTooShort(note)) return std::string("transcript_too_short");
  return std::nullopt;
}

// The order of the labels differs from the dialog's: callers pass yes before no, the dialog takes
// no first. Both are plain strings, so the compiler would not catch a swap.
Future<bool> confirm(BuildContext& context, std::string title, std::string message, std::string yes, std::string no) {
  return AdaptiveDialog::showConfirmation(std::move(no), std::move(yes), std::move(message), context, std::move(title));
}

// ---- flows ----

Future<void> favoriteFlow(BuildContext& context, Note note, NoteOptionsHooks hooks) {
  // The context is used here only, before the first suspension. The note and the hooks are taken
  // by value, so the coroutine has its own copies to undo the change with.
  OptionsEnv env(context);
  const bool next = !note.isFavorite;
  // The star changes at once, in the list and in the note if it is open, and the back end is asked
  // afterwards.
  if (hooks.setListFavorite) hooks.setListFavorite(note, next);
  auto live = env.container->read(singleNoteFamilyProvider)->find(note.id);
  if (live) live->setFavoriteOptimistically(next);
  env.log(NoteEvents::noteFavoriteStatusChanged(note.id, next));
  const RepositoryResponse r = co_await env.repository->setNoteFavoriteStatus(next, note.id);
  // note.isFavorite still holds the value from before the tap, so true here means that the note
  // has just been removed from the favorites.
  if (r.success) {
    env.banners->showSuccess(note.isFavorite ? env.l->note_removedFromFavoriteSuccess() : env.l->note_favoriteSuccess());
    co_return;
  }
  // Undoes both early changes with the value from before. The live note is looked up a second
  // time, as the note may have been opened or closed while the call was running.
  Note back = note;
  if (hooks.setListFavorite) hooks.setListFavorite(back, note.isFavorite);
  if (auto again = env.container->read(singleNoteFamilyProvider)->find(note.id)) again->setFavoriteOptimistically(note.isFavorite);
  env.banners->showError(env.l->general_error());
}

Future<void> deleteFlow(BuildContext& context, Note note, NoteOptionsMenuSource source, NoteOptionsHooks hooks) {
  OptionsEnv env(context);
  const std::string trigger = source == NoteOptionsMenuSource::noteCard ? "menu_note_card" : "menu_note_detail";
  // A note that failed or came out too short is deleted without asking. The same flag, negated,
  // goes into the event.
  const bool unusable = hasProcessingError(note) || isTranscriptTooShort(note);
  const std::string state(wireString(note.state));
  env.log(NoteEvents::noteDeleteInitiated(note.id, noteType(note), state, trigger, !unusable));
  if (!unusable) {
    // The dialog shows the title in quotes, so a note called Standup reads "Standup". Without a
    // title, or with an empty one, the general message is shown instead.
    const std::string content = note.title && !note.title->empty() ? "\"" + *note.title + "\"" : env.l->noteOptions_deleteConfirmMessage();
    const bool yes = co_await confirm(context, env.l->noteOptions_deleteConfirmTitle(), content, env.l->noteOptions_delete(),
                                      env.l->noteOptions_cancel());
    if (!yes) {
      env.log(NoteEvents::noteDeleteCancelled(note.id, noteType(note), trigger));
      co_return;
    }
  }
  // The row disappears before the back end answers, and its old position is kept for putting it
  // back. Without the hook the position is -1, which means that there is nothing to restore.
  const std::int64_t position = hooks.removeFromList ? hooks.removeFromList(note) : -1;
  // Only the notes list's menu asks for the recently-deleted feedback (the note page gives its own).
  const RepositoryResponse r = co_await env.container->read(notesControllerProvider)
                                   ->archiveNote(note, {.showRecentlyDeletedFeedback = source == NoteOptionsMenuSource::noteCard});
  if (r.success) {
    // Logged only once the archive has succeeded. State, outputs and error type come from the note
    // as it was when the entry was tapped.
    env.log(NoteEvents::noteDelete(note.id, noteType(note), std::string(noteOptionsSourceName(source)), state, outputsOf(note),
                                   trigger, deleteErrorType(note)));
    co_return;
  }
  // Returns the row to the place it had, provided it was removed from a valid position and the
  // caller can restore it.
  if (position >= 0 && hooks.restoreToList) hooks.restoreToList(note, position);
  env.banners->showError(env.l->note_somethingWentWrong());
}

Future<void> leaveFlow(BuildContext& context, Note note, NoteOptionsMenuSource source, NoteOptionsHooks hooks) {
  OptionsEnv env(context);
  // Unlike deleting, leaving asks in every case, whatever state the note is in.
  const bool yes = co_await confirm(context, env.l->shareLeave_confirmTitle(), env.l->shareLeave_confirmMessage(),
                                    env.l->shareLeave_confirmCta(), env.l->noteOptions_cancel());
  if (!yes) co_return;
  const RepositoryResponse r = co_await env.repository->leaveSharedNote(note.id);
  // Nothing has been changed on screen up to here, so a refusal needs a message but no undoing.
  if (!r.success) {
    env.banners->showError(env.l->shareLeave_failed());
    co_return;
  }
  if (hooks.reloadSharedList) hooks.reloadSharedList();
  // From the note page the page itself has to go, since the viewer has just left the note it
  // shows. From a card there is no page to close.
  if (source == NoteOptionsMenuSource::noteDetails && hooks.closePage) hooks.closePage();
  env.banners->showSuccess(env.l->shareLeave_success());
}

Future<void> shareFlow(BuildContext& context, Note note, std::optional<NoteOutputType> shown) {
  // noteOptionsShareKind picks the output to share from the note and the one on screen. If it
  // finds none, the flow ends before anything is logged or opened.
  const auto kind = noteOptionsShareKind(note, shown);
  if (!kind) co_return;
  OptionsEnv env(context);
  env.log(NoteDetailEvents::shareButtonPressed(note.id, noteType(note), "options_menu", std::string(memberName(*kind))));
  ProviderContainer* container = env.container;
  // The intro is offered only after the share sheet's future has completed, so the two do not
  // compete for the screen. An error from the intro is swallowed, because sharing is already over
  // by then.
  co_await openNoteShareSheet(context, note, *kind);
  co_await container->read(featureIntroControllerProvider.notifier())
      .maybeShowWebAccessIntro(note.isSampleNote, "options_menu")
      .catchError([](std::exception_ptr) {});
}

// Starts the action and returns without waiting. The coroutines take the note and hooks by value,
// so they may outlive the references passed here. Their futures are ignored, which means that a
// flow has to report its own failures to the user.
void runEntry(BuildContext& context, NoteOptionsEntry entry, const Note& note, NoteOptionsMenuSource source,
              std::optional<NoteOutputType> shown, const NoteOptionsHooks& hooks) {
  using E = NoteOptionsEntry;
  switch (entry) {
    case E::rename:
      showRenameNoteBottomSheet(context, note, "options_menu", hooks).ignore();
      break;
    case E::editSummary:
      // A caller that supplies its own summary editor replaces the standard one.
      if (hooks.editSummary) hooks.editSummary(note);
      else onEditNotePressed(context, note, NoteOutputType::summary);
      break;
    case E::translate: {
      OptionsEnv env(context);
      env.log(NoteToolEvents::logNoteToolsItemClicked(note.id, noteType(note), "note_options_menu", "translate"));
      onTranslateNotePressed(context, note, false, 0).ignore();
      break;
    }
    case E::fixLanguage:
      // The repair needs a detected language to start from. Without one the tap does nothing.
      if (auto detected = detectedTranscriptLanguage(note)) fixTranscriptLanguage(context, note, *detected).ignore();
      break;
    case E::retry:
      retryNote(context, note, hooks).ignore();
      break;
    case E::moveTo:
      if (hooks.moveToFolder) hooks.moveToFolder(note.id, note.folderId);
      break;
    case E::favorite:
      favoriteFlow(context, note, hooks).ignore();
      break;
    case E::share:
      shareFlow(context, note, shown).ignore();
      break;
    case E::details:
      // The sheet lives longer than this call and the note is only a reference here, so it gets a
      // shared copy.
      showNoteDetailsBottomSheet(context, std::make_shared<const Note>(note), hooks);
      break;
    case E::remove:
      deleteFlow(context, note, source, hooks).ignore();
      break;
    case E::leave:
      leaveFlow(context, note, source, hooks).ignore();
      break;
    // Dividers carry no action and are not tappable. They end up here together with any entry that
    // has no case above.
    default:
      break;
  }
}

// ---- the menu sheet ----

WidgetPtr menuRow(const std::string& key, const std::string& label, WidgetPtr icon, Color color, std::function<void()> onTap) {
  return GestureDetector(
      {.onTap = std::move(onTap),
       .child = Container({.key = ValueKey(key),
                           .padding = EdgeInsets::symmetric(20, 14),
                           .child = Row({.spacing = 14,
                                         .children = {icon, Expanded(Text(label, {.style = TextStyle{.fontSize = 16, .color = color}}))}})})});
}

WidgetPtr menuDivider() { return Container({.color = kOptionsBorder, .height = 1, .margin = EdgeInsets::symmetric(0, 4)}); }

// What the menu offers for the note as it is now: the signed-in user, the output language and
// the check that the original audio can still be fetched are watched, so the entries follow them.
std::vector<NoteOptionsEntry> watchedEntries(WidgetRef& ref, const Note& note, NoteOptionsMenuSource source) {
  // Facts that are not filled in keep their defaults. A signed-out viewer, for instance, leaves
  // viewerId untouched.
  NoteOptionsFacts facts;
  if (const AuthUser& user = ref.watch(authNotifierProvider)) facts.viewerId = user->uid;
  facts.retryFlag = readFlag(ref, AppFlags::retryNoteOnError);
  facts.outputLanguage = outputLocaleCode(ref.watch(localeNotifierProvider).outputLocale);
  // Only an answer that the audio is gone hides the language repair; a pending or failed check
  // counts as reachable.
  if (source == NoteOptionsMenuSource::noteDetails && !note.isSampleNote)
    if (const auto url = reprocessAudioUrl(note)) {
      // Reached for the note page's menu only, and not for a sample note, so opening the menu on a
      // card does not bring this check into play.
      const auto check = ref.watch(noteOriginalReachableProvider(*url));
      if (const bool* reachable = check.valueOrNull()) facts.originalAudioReachable = *reachable;
    }
  return noteOptionsEntries(note, source, facts);
}

// The pull-down list of the note's options.
WidgetPtr NoteOptionsMenuList(std::shared_ptr<const Note> note, NoteOptionsMenuSource source, std::optional<NoteOutputType> shown,
                              NoteOptionsHooks hooks) {
  // The Consumer rebuilds the rows when one of the watched values changes, so an entry can appear
  // or vanish while the menu is open. The note itself is a snapshot and does not change with it.
  return Consumer([=](BuildContext& context, WidgetRef& ref, const WidgetPtr&) -> WidgetPtr {
    page_palette::followPageBrightness(context);
    const L10nPtr l = optionsText(context);
    BuildContext* menu = &context;
    // Resolved while the menu is still in the tree. Once the menu has been popped, its own context
    // is no longer a place to start an action from.
    BuildContext* root = &rootContext(context);
    WidgetList rows;
    for (NoteOptionsEntry entry : watchedEntries(ref, *note, source)) {
      using E = NoteOptionsEntry;
      auto tap = [menu, root, entry, note, source, shown, hooks] {
        // The menu is closed before the entry runs. The other way round, the pop could take away
        // the sheet that the entry has just opened.
        Navigator::pop(*menu);
        runEntry(*root, entry, *note, source, shown, hooks);
      };
      // Only draws the entries. Which ones appear, and in what order, has been settled by
      // noteOptionsEntries. The row keys are fixed names that do not depend on the language.
      switch (entry) {
        case E::rename: rows.push_back(menuRow("note_options_rename", l->noteOptions_rename(), optionsIcon("pencil-simple", kOptionsInk), kOptionsInk, tap)); break;
        case E::editSummary: rows.push_back(menuRow("note_options_edit_summary", l->noteOptions_editSummary(), optionsIcon("file-text", kOptionsInk), kOptionsInk, tap)); break;
        case E::translate: rows.push_back(menuRow("note_options_translate", l->noteOptions_translate(), optionsIcon("translate", kOptionsInk), kOptionsInk, tap)); break;
        case E::fixLanguage: rows.push_back(menuRow("note_options_fix_language", l->noteOptions_fixLanguage(), optionsIcon("globe", kOptionsInk), kOptionsInk, tap)); break;
        case E::retry: rows.push_back(menuRow("note_options_retry", l->download_retry(), optionsIcon("arrow-clockwise", kOptionsInk), kOptionsInk, tap)); break;
        case E::moveTo: rows.push_back(menuRow("note_options_move", l->action_moveTo(), optionsIcon("folder", kOptionsInk), kOptionsInk, tap)); break;
        case E::favorite: {
          // One entry with two looks: a favorite gets the filled star, the favorite color and the
          // "favorited" label, any other note the plain row.
          const bool fav = note->isFavorite;
          rows.push_back(menuRow("note_options_favorite", fav ? l->state_favorited() : l->action_favorite(),
                                 optionsIcon("star", fav ? kOptionsFavorite : kOptionsInk, 20, fav), fav ? kOptionsFavorite : kOptionsInk, tap));
          break;
        }
        case E::share: rows.push_back(menuRow("note_options_share", l->note_actions_share(), optionsIcon("share-network", kOptionsInk), kOptionsInk, tap)); break;
        case E::details: rows.push_back(menuRow("note_options_details", l->noteDetails_title(), optionsIcon("info", kOptionsInk), kOptionsInk, tap)); break;
        case E::remove: rows.push_back(menuRow("note_options_delete", l->noteOptions_delete(), optionsIcon("trash", kOptionsDanger), kOptionsDanger, tap)); break;
        case E::leave: rows.push_back(menuRow("note_options_leave", l->shareLeave_action(), optionsIcon("sign-out", kOptionsDanger), kOptionsDanger, tap)); break;
        // The three dividers look the same and differ only in where they stand in the list of
        // entries.
        case E::dividerAfterFavorite:
        case E::dividerBeforeDelete:
        case E::dividerBeforeLeave: rows.push_back(menuDivider()); break;
      }
    }
    return Container({.key = ValueKey("note_options_menu"),
                      .padding = EdgeInsets::symmetric(0, 6),
                      .decoration = BoxDecoration{.color = page_palette::card,
                                                  .border = Border::all(1, kOptionsBorder),
                                                  .borderRadius = BorderRadius::circular(14),
                                                  .boxShadow = {BoxShadow{.color = Color(0x29000000), .dy = 6, .blur = 24},
                                                                BoxShadow{.color = Color(0x14000000), .dy = 1, .blur = 4}}},
                      .child = Column({.mainAxisSize = MainAxisSize::min,
                                       .crossAxisAlignment = CrossAxisAlignment::stretch,
                                       .children = rows})});
  });
}

}  // namespace

void showNoteOptionsMenu(BuildContext& context, std::shared_ptr<const Note> note, NoteOptionsMenuSource source,
                         std::optional<NoteOutputType> shownKind, NoteOptionsHooks hooks, std::optional<ScreenRect> anchor) {
  // Works out the entries once before opening, so that a note without options does not bring up an
  // empty menu. Values are read here instead of watched, because this is a one-off decision
  // outside a build. The list inside the menu computes them again and keeps watching.
  auto& container = ProviderScope::containerOf(context);
  NoteOptionsFacts facts;
  if (const AuthUser& user = container.read(authNotifierProvider)) facts.viewerId = user->uid;
  facts.retryFlag = readFlag(container, AppFlags::retryNoteOnError);
  facts.outputLanguage = outputLocaleCode(container.read(localeNotifierProvider).outputLocale);
  // The result for the original audio is not asked for at this point, so that fact has its
  // default. The open menu corrects the entry once an answer arrives.
  if (noteOptionsEntries(*note, source, facts).empty()) return;
  MenuArgs args;
  args.anchor = anchor;
  args.settings.name = "note_options_menu";
  // The menu's own result is not used, since the rows start their actions themselves.
  showAnchoredMenu<bool>(
      context,
      [note, source, shownKind, hooks](BuildContext&) -> WidgetPtr { return NoteOptionsMenuList(note, source, shownKind, hooks); },
      args)
      .ignore();
}

WidgetPtr NoteOptionsMenu(std::shared_ptr<const Note> note, NoteOptionsMenuSource source, std::optional<NoteOutputType> shownKind,
                          NoteOptionsHooks hooks, Key key) {
  // The Builder provides a context at the button's own place in the tree, from which the tap finds
  // the provider container and the navigator.
  return Builder([=](BuildContext& context) -> WidgetPtr {
    BuildContext* at = &context;
    // The menu opens under the button that was tapped.
    return GestureDetector({.onTapUp =
                                [at, note, source, shownKind, hooks](const TapDetails& tap) {
                                  showNoteOptionsMenu(*at, note, source, shownKind, hooks, tap.box);
                                },
                            .child = Semantics("Note options", Container({.key = key.isNull() ? ValueKey("note_options_button") : key,
                                                                          .padding = EdgeInsets::all(10),
                                                                          .child = optionsIcon("dots-three-vertical", page_palette::ink, 22)}))});
  });
}

// ---- rename ----

namespace {

// Asks for a new title and delivers it as the route's result. Logging, the list and the back end
// are left to showRenameNoteBottomSheet, so the sheet itself changes nothing. The note supplies
// the text to start with.
class RenameSheetView : public StatefulWidget {
 public:
  explicit RenameSheetView(std::shared_ptr<const Note> note) : StatefulWidget(ValueKey("rename_note_sheet")), note(std::move(note)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::shared_ptr<const Note> note;
};

// The text lives in the controller, and the build derives everything else from it. There are two
// ways to submit, the button and the keyboard, and both end in save().
class RenameSheetState : public ConsumerState<RenameSheetView> {
 public:
  void initState() override {
    controller_ = std::make_unique<TextEditingController>(widget().note->title.value_or(""));
    // An empty setState is enough: the text has already changed in the controller, and the rebuild
    // reads it again to decide whether saving is allowed.
    controller_->addListener([this] {
      if (mounted()) setState([] {});
    });
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const L10nPtr l = optionsText(context);
    const bool canSave = !trimNoteTitle(controller_->text()).empty();
    // Closing through the header pops without a value, which the awaiting flow takes as "no
    // rename".
    BuildContext* sheet = &context;
    WidgetList column{
        SheetHeader({.title = l->noteOptions_renameTitle(), .onClose = [sheet] { Navigator::pop(*sheet); }}),
        Padding(EdgeInsets::symmetric(20, 8),
                TextField({.key = ValueKey("rename_note_field"),
                           .controller = controller_.get(),
                           .decoration = {.hintText = l->noteOptions_renamePlaceholder(),
                                          .hintStyle = TextStyle{.color = page_palette::fieldHint}},
                           .style = TextStyle{.color = page_palette::fieldInk},
                           .maxLines = 0,
                           .minLines = 1,
                           .autofocus = true,
                           .textInputAction = TextInputAction::done,
                           .textCapitalization = TextCapitalization::words,
                           .onSubmitted = [this](const std::string&) { save(); }})),
        Padding(EdgeInsets::symmetric(20, 8),
                ReusableElevatedButton({.key = ValueKey("rename_note_save"),
                                        .onPressed = [this] { save(); },
                                        .label = l->noteOptions_save(),
                                        .isEnabled = canSave,
                                        .isExpanded = true}))};
    // The flag is watched, so the row comes and goes with it while the sheet is open.
    if (watchFlag(ref(), AppFlags::isTitleFormatEnabled)) {
      // How new notes are named: the current default (Smart Title until it is read), and a tap
      // opens its picker over this sheet, which stays open.
      const AsyncValue<TitleFormat>& format = ref().watch(defaultTitleFormatNotifierProvider);
      const TitleFormat current = format.hasValue() ? format.value() : TitleFormat::smart;
      column.push_back(GestureDetector(
          {.onTap = [sheet] { showTitleFormatSheet(*sheet, "rename_sheet"); },
           .child = Container({.key = ValueKey("rename_title_format_row"),
                               .padding = EdgeInsets::symmetric(20, 12),
                               .child = Row({.spacing = 12,
                                             .children = {optionsIcon("text-aa", kOptionsInk),
                                                          Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                                           .children = {Text(l->settings_titleFormat(), {.style = TextStyle{.color = page_palette::fieldInk}}),
                                                                                        Text(l->titleFormat_renameHook_subtitle(),
                                                                                             {.style = TextStyle{.fontSize = 13, .color = kOptionsMuted}})}})),
                                                          Text(titleFormatLabel(*l, current),
                                                               {.key = ValueKey("rename_title_format_value"),
                                                                .style = TextStyle{.color = kOptionsMuted}})}})})}));
    }
    // Above the keyboard while it is up, else clear of the screen's bottom edge.
    const auto& mq = MediaQuery::of(context);
    // Takes the larger inset, not the sum, as an open keyboard already covers the bottom edge.
    // With a keyboard of 336 and an edge of 34 the gap is 16 + 336 = 352, and without the keyboard
    // it is 16 + 34 = 50.
    column.push_back(SizedBox({.height = 16 + std::max(mq.viewInsets.bottom, mq.padding.bottom)}));
    return sheetSurface(context, Column({.mainAxisSize = MainAxisSize::min, .crossAxisAlignment = CrossAxisAlignment::stretch, .children = column}));
  }

 private:
  void save() {
    // The disabled button does not stop the keyboard's done key, which calls save() directly, so
    // the check is made again here.
    if (trimNoteTitle(controller_->text()).empty()) return;
    // Hands back the text as typed, and the caller trims it. The std::any has to hold a
    // std::string, the type that the sheet is awaited with.
    Navigator::pop(context(), std::any(controller_->text()));
  }
  std::unique_ptr<TextEditingController> controller_;
};

std::unique_ptr<StateBase> RenameSheetView::createState() const { return std::make_unique<RenameSheetState>(); }

}  // namespace

WidgetPtr RenameNoteBottomSheet(std::shared_ptr<const Note> note) { return RenameSheetView(std::move(note)); }

namespace {
// Made outside the coroutine below: a lambda built inside a co_await expression would live in the
// coroutine's frame, which the sheet's route outlives.
std::function<WidgetPtr(BuildContext&)> renameSheetBuilder(const Note& note) {
  // One copy is made up front and shared by every sheet that the builder produces, however often
  // it is run.
  auto shared = std::make_shared<const Note>(note);
  return [shared](BuildContext&) -> WidgetPtr { return RenameNoteBottomSheet(shared); };
}
}  // namespace

// Opens the sheet, waits for the new title, shows it in the list and then sends it. The menu and
// the details sheet both come through here, and trigger tells them apart in the events. The note
// is taken by value because the coroutine still needs the old title after the sheet has closed.
Future<void> showRenameNoteBottomSheet(BuildContext& context, Note note, std::string trigger, NoteOptionsHooks hooks) {
  BuildContext& root = rootContext(context);
  OptionsEnv env(root);
  env.log(NoteEvents::noteRenameSheetOpened(note.id, noteType(note), trigger));
  SheetArgs args;
  args.isScrollControlled = true;
  args.backgroundColor = Color(0x00000000);
  args.useRootNavigator = true;
  const std::optional<std::string> result = co_await showModalBottomSheet<std::string>(root, renameSheetBuilder(note), args);
  // Closed without saving. The opening has been logged, but no rename follows.
  if (!result) co_return;
  const std::string title = trimNoteTitle(*result);
  if (title.empty()) co_return;
  // The old title is trimmed in the same way as the new one, so the two lengths in the event can
  // be compared.
  const std::string before = trimNoteTitle(note.title.value_or(""));
  env.log(NoteEvents::noteRenamed(note.id, noteType(note), trigger, textLength(before), textLength(title)));
  if (hooks.setListTitle) hooks.setListTitle(note, title);
  // A refused rename takes the list's title back and says so, rather than leaving a title the
  // note does not have.
  RepositoryResponse r;
  // An exception is turned into a failed response, so that a thrown error and a refusal share the
  // same way back.
  try {
    r = co_await env.repository->updateNoteTitle(note.id, title);
  } catch (...) {
    r.success = false;
  }
  if (r.success) co_return;
  // Restores the title as the note had it, not the trimmed form used for the event. A note without
  // a title gets an empty string.
  if (hooks.setListTitle) hooks.setListTitle(note, note.title.value_or(""));
  env.banners->showError(env.l->general_error());
}

// ---- details ----

namespace {

// Shows the note's facts, some of which can be copied or lead on to the rename sheet or the
// folder. It holds the note as it was when the sheet opened, and its state adds the live version
// on top.
class DetailsSheetView : public StatefulWidget {
 public:
  DetailsSheetView(std::shared_ptr<const Note> note, NoteOptionsHooks hooks)
      : StatefulWidget(ValueKey("note_details_sheet")), note(std::move(note)), hooks(std::move(hooks)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::shared_ptr<const Note> note;
  NoteOptionsHooks hooks;
};

// Listens to the live note and rebuilds the sheet when it changes, so a rename made over this
// sheet shows up in it. A sample note has no live version and stays as it was opened.
class DetailsSheetState : public ConsumerState<DetailsSheetView> {
 public:
  void initState() override {
    if (widget().note->isSampleNote) return;
    live_ = ProviderScope::containerOf(context()).read(singleNoteFamilyProvider)->watch(widget().note->id);
    // The listener shares this flag with the state. It tests the flag before touching any member,
    // so a call that arrives after dispose() does not reach a state that is gone.
    auto alive = alive_;
    unlisten_ = live_->addListener([this, alive](const SingleNote::State&) {
      if (*alive && mounted()) setState([] {});
    });
  }
  // Lowers the flag first and detaches the listener second, so that a notification arriving in
  // between finds the flag already down.
  void dispose() override {
    *alive_ = false;
    // Empty for a sample note, for which no listener was ever added.
    if (unlisten_) unlisten_();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const L10nPtr l = optionsText(context);
    const Note& opened = *widget().note;
    // The opened note stands in until the live one has been loaded, and permanently for a sample
    // note.
    const Note& live = live_ && live_->state().note ? *live_->state().note : opened;
    const NoteOptionsHooks& hooks = widget().hooks;
    NoteDetailsFacts facts;
    if (hooks.watchFolders) hooks.watchFolders(ref());
    // The folder's name needs both a folder on the note and a caller that can look it up.
    // Otherwise the fact stays unset.
    if (live.folderId && hooks.folderName) facts.folderName = hooks.folderName(*live.folderId);
    const AuthUser& user = ref().watch(authNotifierProvider);
    // The sharer is looked up only for a viewer who can merely read the note. A signed-out viewer
    // is passed on as having no id.
    if (isReadOnlyFor(live, user ? std::optional<std::string>(user->uid) : std::nullopt) && hooks.ownerName) {
      // Built again once the owners are resolved.
      ref().watch(sharedNoteOwnersProvider);
      facts.sharedByName = hooks.ownerName(live.userId);
    }
    const auto items = noteDetailsItems(opened, live, facts, *l, DateTime::now());
    BuildContext* sheet = &context;
    // Actions get the root context because some of them go on after this sheet has closed.
    BuildContext* root = &rootContext(context);
    WidgetList column{SheetHeader({.title = l->noteDetails_title(), .onClose = [sheet] { Navigator::pop(*sheet); }}),
                      Container({.color = kOptionsBorder, .height = 1})};
    WidgetList grid;
    // Lays out narrow items two to a row. With three of them, the second one completes a row, and
    // the third waits until the forced flush after the loop, which adds an empty cell so that it
    // keeps to the left half.
    auto flushRow = [&](bool force) {
      if (grid.size() == 2 || (force && grid.size() == 1)) {
        // Without this filler the single cell would stretch over the full width of the row.
        if (grid.size() == 1) grid.push_back(Expanded(SizedBox({.height = 0})));
        column.push_back(Row({.crossAxisAlignment = CrossAxisAlignment::start, .children = grid}));
        grid.clear();
      }
    };
    for (const NoteDetailsItem& item : items) {
      std::function<void()> copy;
      if (item.copyField)
        copy = [root, id = opened.id, field = *item.copyField, value = item.value] { copyDetail(*root, id, field, value); };
      // What a tap on the item does. Copying is the basic case, opening the rename sheet replaces
      // it, and opening the folder replaces both.
      std::function<void()> action = copy;
      if (item.opensRename)
        action = [sheet, root, live, hooks] {
          showRenameNoteBottomSheet(*root, live, "note_details", hooks).ignore();
        };
      if (item.opensFolder)
        action = [sheet, hooks, folderId = live.folderId.value_or("")] {
          // The details are closed before the folder opens, so they are not left lying over it.
          // The rename sheet, in contrast, opens on top and leaves them in place.
          Navigator::pop(*sheet);
          if (hooks.openFolder) hooks.openFolder(folderId);
        };
      // The copy action is passed separately, so its icon still copies when a tap on the rest of
      // the item does something else.
      WidgetPtr view = detailItem(item, action, copy);
      if (item.fullWidth) {
        column.push_back(view);
      } else {
        grid.push_back(Expanded(view));
        flushRow(false);
      }
    }
    flushRow(true);
    column.push_back(SizedBox({.height = 24}));
    return sheetSurface(context, SafeArea({.top = false,
                                           .child = SingleChildScrollView(Column({.mainAxisSize = MainAxisSize::min,
                                                                                  .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                                  .children = column}))}));
  }

 private:
  // Static, so it depends on nothing in the sheet's state. The root context and the values
  // captured by the callback are all it needs.
  static void copyDetail(BuildContext& root, const std::string& noteId, const std::string& field, const std::string& value) {
    OptionsEnv env(root);
    MethodChannel("tessivane/clipboard").invokeMethod("setText", nlohmann::json{{"text", value}}).ignore();
    env.log(NoteEvents::noteDetailsFieldCopied(noteId, field));
    env.banners->showSuccess(env.l->crossNoteChat_copied());
  }

  static WidgetPtr detailItem(const NoteDetailsItem& item, std::function<void()> action, std::function<void()> copy) {
    // Guesses the reading direction from the first UTF-8 byte: Hebrew letters begin with 0xD7, and
    // the other three open Arabic-script characters. "שלום" is therefore set to the right, while a
    // value that begins with a digit is set to the left. The cast matters, as a signed char would
    // be negative and never equal to these numbers.
    const bool rtl = !item.value.empty() && (static_cast<unsigned char>(item.value[0]) == 0xD7 ||
                                             static_cast<unsigned char>(item.value[0]) == 0xD8 ||
                                             static_cast<unsigned char>(item.value[0]) == 0xD9 ||
                                             static_cast<unsigned char>(item.value[0]) == 0xDB);
    // The text takes the space that is left, so a long value is cut off with an ellipsis instead
    // of pushing the copy icon out of the row.
    WidgetList value{Expanded(Text(item.value, {.key = ValueKey("note_details_value_" + item.id),
                                                .style = TextStyle{.fontSize = 15, .color = kOptionsInk},
                                                .textAlign = rtl ? TextAlign::right : TextAlign::left,
                                                .maxLines = item.maxLines,
                                                .overflow = TextOverflow::ellipsis}))};
    if (item.copyField)
      value.push_back(GestureDetector({.onTap = copy,
                                       .child = Container({.key = ValueKey("note_details_copy_" + item.id),
                                                           .padding = EdgeInsets::all(4),
                                                           .child = optionsIcon("copy", kOptionsMuted, 16)})}));
    return GestureDetector(
        {.onTap = std::move(action),
         .child = Container({.key = ValueKey("note_details_item_" + item.id),
                             .padding = EdgeInsets::symmetric(20, 10),
                             .child = Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                              .spacing = 2,
                                              .children = {Text(item.label, {.style = TextStyle{.fontSize = 13, .color = kOptionsMuted}}),
                                                           Row({.spacing = 4, .children = value})}})})});
  }

  // Keeps hold of the live note while the sheet is open. Null for a sample note.
  std::shared_ptr<SingleNote> live_;
  std::function<void()> unlisten_;
  // Shared with the listener, so the flag can still be read after this state has been destroyed.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> DetailsSheetView::createState() const { return std::make_unique<DetailsSheetState>(); }

}  // namespace

void showNoteDetailsBottomSheet(BuildContext& context, std::shared_ptr<const Note> note, NoteOptionsHooks hooks) {
  BuildContext& root = rootContext(context);
  OptionsEnv env(root);
  // A missing output counts as not completed, just like one that is still running or has failed.
  auto done = [&](NoteOutputType kind) {
    const BaseOutputData* out = note->outputFor(kind);
    return out && out->state == NoteOutputState::completed;
  };
  env.log(NoteEvents::noteDetailsOpened(note->id, noteType(*note), done(NoteOutputType::summary), done(NoteOutputType::transcript),
                                        originalLanguageOf(*note)));
  SheetArgs args;
  args.isScrollControlled = true;
  args.backgroundColor = Color(0x00000000);
  args.useRootNavigator = true;
  // The builder holds the note and the hooks by value, because it runs after this function has
  // returned. The sheet gives no result that matters, so its future is dropped.
  showModalBottomSheet<bool>(root, [note, hooks](BuildContext&) -> WidgetPtr { return DetailsSheetView(note, hooks); }, args).ignore();
}

// ---- retry and language repair ----

Future<void> retryNote(BuildContext& context, Note note, NoteOptionsHooks hooks) {
  // Everything after this works on the root context, since the sheet that started the retry has
  // already been closed.
  BuildContext& root = rootContext(context);
  OptionsEnv env(root);
  // Clears the stored number of upload attempts before anything is uploaded, so that the manual
  // retry does not start with the count of the earlier ones. Without the preferences service the
  // step is skipped.
  if (auto prefs = env.container->read(sharedPrefsServiceProvider)) co_await prefs->removeUploadRetryCount(note.id);
  env.log(NoteCreationEvents::retryNoteCreation(noteType(note), note.id));
  // The route is chosen once, from the note as it was passed in and from whether its file can be
  // found. The rest of the flow depends on this choice alone.
  const NoteRetryRoute route = noteRetryRoute(note, env.container->read(noteOptionsFileExistsProvider));
  using R = NoteRetryRoute;
  if (route == R::markCompleted) {
    // The outputs are there: only the state goes back to completed, and only a done call says so.
    const RepositoryResponse r = co_await env.repository->updateNoteState(note.id, NoteState::completed);
    if (r.success) env.banners->showSuccess(env.l->note_ready());
    else env.banners->showError(env.l->general_error());
    // The list is reloaded after a failure too, and the early return keeps the "summarizing again"
    // message away from a note that only needed its state put right.
    if (hooks.reloadList) hooks.reloadList();
    co_return;
  }
  env.banners->showSuccess(env.l->summarizingNoteAgain());
  // The list shows the note as processing before the work starts. The reload at the end replaces
  // this with the real state, which is why the failures below leave the switch with break instead
  // of returning.
  if (hooks.markListProcessing) hooks.markListProcessing(note);
  switch (route) {
    case R::resetToUploading:
      // Only the state is changed. This route does not upload anything itself.
      co_await env.repository->updateNoteState(note.id, NoteState::uploading);
      break;
    // The path was stored by another device, so there is nothing to send from this one. The note
    // keeps its state, the user is told, and the path goes into the event.
    case R::foreignPath: {
      env.banners->showInfo(env.l->uploadStartedOnAnotherDevice());
      const auto* audio = note.input.as<NoteInput::AudioRecording>();
      const auto* doc = note.input.as<NoteInput::Document>();
      env.log(RecordingEvents::recordingUploadSkippedForeignEvent(note.id, audio ? audio->localPath : doc ? doc->localPath : "",
                                                                   "manual_retry"));
      break;
    }
    // Differs from the case above in that the file should have been here: the user sees an error,
    // and the event goes to the file system group.
    case R::fileMissing: {
      env.banners->showError(env.l->fileNotFound());
      const auto* audio = note.input.as<NoteInput::AudioRecording>();
      const auto* doc = note.input.as<NoteInput::Document>();
      env.log(FileSystemEvents::fileNotFound(audio ? audio->localPath : doc ? doc->localPath : "", "noteRetry", noteType(note), note.id));
      break;
    }
    case R::uploadAudio:
    case R::uploadDocument: {
      auto upload = env.container->read(noteRetryUploadProvider);
      // The provider returns an empty function when there is no upload pipeline.
      if (!upload) {
        env.banners->showError(env.l->general_error());
        break;
      }
      // C++ does not allow co_await inside a catch block. The exception is therefore carried out
      // of it, and the note's state is updated further down.
      std::exception_ptr failed;
      try {
        co_await upload(note, route);
      } catch (...) {
        failed = std::current_exception();
      }
      // Only a failed document upload writes the error state here. If the user has signed out, for
      // example, the note's message becomes "Upload failed: User not authenticated".
      if (failed && route == R::uploadDocument) {
        std::string what = "unknown error";
        // Rethrowing is the way to get at the text of a stored exception. One that does not derive
        // from std::exception keeps "unknown error".
        try {
          std::rethrow_exception(failed);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        co_await env.repository->updateNoteState(note.id, NoteState::error, "Upload failed: " + what);
      }
      break;
    }
    case R::replaceText:
    case R::replaceYoutube:
    case R::replaceVideoLink: {
      const std::string typeName = route == R::replaceText ? "text" : route == R::replaceYoutube ? "youtube" : "video_link";
      // What the new note needs is read first: a video that cannot be looked up ends the retry
      // with the failed note untouched.
      NoteRetryCreation create;
      if (auto replacement = env.container->read(noteRetryReplacementProvider)) {
        try {
          auto preparing = replacement(note);
          create = co_await preparing;
        } catch (...) {
          create = nullptr;
        }
      }
      // One exit for three cases: no way to make replacements, an input that cannot be replaced,
      // and a lookup that failed. The old note has not been archived yet.
      if (!create) {
        env.banners->showError(env.l->general_error());
        break;
      }
      // The last argument is false because nobody is asked here. deleteFlow passes the same value
      // when it skips its dialog.
      env.log(NoteEvents::noteDeleteInitiated(note.id, noteType(note), std::string(wireString(note.state)), "error_retry", false));
      RepositoryResponse archived;
      // The old note is archived before the new one is created. A failure is recorded but does not
      // stop the creation, so both notes may then exist, and the later event reports which case it
      // was.
      try {
        archived = co_await env.container->read(notesControllerProvider)->archiveNote(note);
      } catch (...) {
        archived.success = false;
      }
      if (archived.success && route != R::replaceVideoLink)
        env.log(NoteEvents::noteDelete(note.id, noteType(note), "error_retry", std::string(wireString(note.state)), outputsOf(note),
                                       "error_retry", deleteErrorType(note)));
      RepositoryResponse created;
      // Only now is the prepared callable run. A thrown error is treated like a refused creation.
      try {
        created = co_await create();
      } catch (...) {
        created.success = false;
      }
      // The id is required as well, because the event links the old note to the new one.
      if (created.success && created.noteId) {
        env.log(NoteCreationEvents::retryReplacedNoteEvent(note.id, *created.noteId, typeName, archived.success));
        break;
      }
      // A failed creation is kept as a pending note, except when a limit refused it: then
      // nothing holds the input any more, and the failed note comes back from the trash.
      if (archived.success && NoteCreationErrorClassifier::isLimitError(created.errorCode)) {
        // Only a note that was really archived has to be brought back. Should the restore fail as
        // well, the retry still ends normally, with the error message and the reload.
        try {
          co_await env.repository->restoreNote(note.id);
        } catch (...) {
        }
        env.banners->showError(env.l->general_error());
      }
      break;
    }
    default:
      break;
  }
  // Reached by all routes except markCompleted, which reloads the list itself before returning.
  if (hooks.reloadList) hooks.reloadList();
}

Future<void> fixTranscriptLanguage(BuildContext& context, Note note, std::string detected) {
  BuildContext& root = rootContext(context);
  BuildContext* at = &root;
  // The sheet's callback writes the choice and this coroutine reads it afterwards. Both own the
  // holder, so it stays valid whichever of them ends first.
  auto chosen = std::make_shared<std::optional<std::pair<std::string, std::string>>>();
  LanguageSelectorSheetArgs args;
  // Only notes the choice and closes the sheet. The question that follows is asked after the
  // sheet's future has completed, not on top of the open sheet.
  args.currentLanguage = detected;
  args.pickerContext = LanguagePickerContext::audioRecording;
  args.onLanguageSelected = [at, chosen](const std::string& code, const std::string& name, const std::string&) -> Future<void> {
    *chosen = std::make_pair(code, name);
    Navigator::pop(*at);
    return Future<void>::value();
  };
  co_await showLanguageSelectorSheet(root, std::move(args));
  // Still empty when the sheet was closed without a choice, in which case nothing is asked, logged
  // or sent.
  if (!*chosen) co_return;
  OptionsEnv env(root);
  const auto [code, name] = **chosen;
  const bool yes = co_await confirm(root, env.l->wrongLanguage_confirmTitle(name), env.l->wrongLanguage_confirmMessage(name),
                                    env.l->wrongLanguage_confirmAction(), env.l->noteOptions_cancel());
  if (!yes) co_return;
  RepositoryResponse r;
  try {
    r = co_await env.repository->updateTranscriptionLanguage(code, note.id);
  } catch (...) {
    r.success = false;
  }
  // Logged for success and failure alike, with both the language chosen and the one detected
  // before.
  env.log(NoteDetailEvents::transcriptLanguageReprocessRequested(note.id, noteType(note), code, r.success, detected));
  // An exception leaves no error code behind, so it gets the general message. The special one
  // needs a response that carries the code "unimplemented".
  if (r.success) env.banners->showSuccess(env.l->transcriptionLanguage_updateSuccess());
  // A language the back end can neither transcribe nor translate into is said as such.
  else if (r.errorCode == "unimplemented") env.banners->showError(env.l->translation_unsupportedLanguage(name));
  else env.banners->showError(env.l->transcriptionLanguage_updateError());
}

// Builds the lookup that can serve as the ownerName hook. It keeps a plain pointer, so the
// container must outlive the returned function. The owners are read on each call: before they have
// loaded the answer is empty, and a later call can find the name.
std::function<std::optional<std::string>(const std::string&)> sharedNoteOwnerLookup(ProviderContainer& owner) {
  ProviderContainer* container = &owner;
  return [container](const std::string& ownerId) -> std::optional<std::string> {
    // Held by value, because names points into it and must remain valid until the function
    // returns.
    const AsyncValue<std::map<std::string, std::string>> owners = container->read(sharedNoteOwnersProvider);
    const auto* names = owners.valueOrNull();
    if (!names) return std::nullopt;
    auto it = names->find(ownerId);
    // An owner with an empty name is treated like an unknown one, so the caller never has to show
    // a blank.
    if (it == names->end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
}

}  // namespace tess::app
