// The notes attention banner and sheet, and the saved recordings page with its tiles and cards.
#include <fmt/format.h>

#include <tess/toolkit/animated_size.hpp>
#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/consumer.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/navigator.hpp>
#include <tess/toolkit/scroll.hpp>

#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/logging/events/note_creation_events.hpp"
#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/events/recording_events.hpp"
#include "tess/app/core/logging/events/saved_recording_events.hpp"
#include "tess/app/core/platform/data_protection_consent.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/features/notes/providers/note_creation.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/notes/providers/pending_notes_controller.hpp"
#include "tess/app/features/recording/audio_recording_config.hpp"
#include "tess/app/features/recording/playback_controller.hpp"
#include "tess/app/features/recording/playback_state.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/features/recording/views/playback_controls.hpp"
#include "tess/app/features/recording/views/recording_views.hpp"
#include "tess/app/features/recordings/interrupted_recordings.hpp"
#include "tess/app/features/recordings/notes_attention.hpp"
#include "tess/app/features/recordings/orphaned_recordings.hpp"
#include "tess/app/features/recordings/recordings_env.hpp"
#include "tess/app/features/recordings/saved_recordings.hpp"
#include "tess/app/features/recordings/views/recordings_views.hpp"
#include "recordings_view_model.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "tess/app/core/platform/app_actions.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/ui_kit/utils/app_haptics.hpp"
#include "tess/runtime/clock.hpp"

namespace tess::app::recordings {

using namespace tess::ui;
using recording::RecordingSession;
using recording::RecordingActionButton;

namespace {

// The palette that the views below share. A chip tone takes its background and text colour as a
// pair (kWarningBg with kWarningText, kSuccessBg with kSuccessText, kMuted with kSecondary), so a
// change to one half needs a look at the other. kWarningBg also fills the home banner, and kTrack
// draws both the idle player's line and the small bar on top of the sheet.
const Color kSurface{0xFFFFFFFF}, kMuted{0xFFF4F3F8}, kText{0xFF14121A}, kSecondary{0xFF5E5A6B}, kAccent{0xFF6D4AFF},
    kBorder{0xFFE4E1EC}, kError{0xFFD93025}, kWarningBg{0xFFFFF6E0}, kWarningText{0xFF9A6700}, kSuccessBg{0xFFE6F6EC},
    kSuccessText{0xFF1E7B45}, kTrack{0xFFDCD9E4};

// The catalogue of the interface locale (English when none is installed); it outlives the views.
struct Texts {
  // Borrowed, not owned. A default-made value holds null, which the arrow operator does not check,
  // so take one from textsOf.
  const AppLocalizations* l = nullptr;
  const AppLocalizations* operator->() const { return l; }
};
// The result is copied into tap callbacks and coroutines that run long after the build. That costs
// one pointer, but the catalogue behind it has to live until the last of them ends.
Texts textsOf(BuildContext& context) {
  // Made at the first call and kept until the program ends, so the pointer returned below stays
  // valid for callers that store it.
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  const AppLocalizations* found = Localizations::of<AppLocalizations>(context);
  return {found ? found : english.get()};
}

// Takes the bare file name, without folder or ending: icon("info", true) gives
// "assets/icons/phosphor/fill/info.svg" and icon("info") the file of that name under "regular/".
// Nothing here checks that the file exists.
IconData icon(const std::string& name, bool fill = false) {
  return IconData{std::string("assets/icons/phosphor/") + (fill ? "fill/" : "regular/") + name + ".svg"};
}

// Cuts at two lines with an ellipsis. Texts that have to be read in full, such as the disclaimers
// in notice() and sectionCard(), use Text directly instead.
WidgetPtr label(const std::string& text, double size, Color color, bool bold = false, Key key = {}) {
  return Text(text, {.key = std::move(key),
                     .style = TextStyle{.fontSize = size, .fontWeight = bold ? FontWeight::w600 : FontWeight::w400, .color = color},
                     .maxLines = 2,
                     .overflow = TextOverflow::ellipsis});
}

// The pill-shaped action of the recording feature, found by `key`; `cooldown` makes it read
// "Try later" and refuse taps while the recovery hold is in force.
WidgetPtr action(const std::string& key, const std::string& text, std::function<void()> onTap, bool primary,
                 bool destructive = false, bool loading = false, bool cooldown = false) {
  // Args is filled by position, and there `loading` comes before `destructive`, the reverse of
  // this function's own parameters. Both are bools, so a swap would compile without a word.
  // Callers pass an empty `onTap` for an item that is under recovery.
  return Container({.key = ValueKey(key),
                    .child = RecordingActionButton(RecordingActionButton::Args{std::move(onTap), text, primary, loading, destructive, cooldown})});
}

// Callers build `key` from an id or a path ("found-card-" plus the id), so a card keeps its
// identity when the list around it changes. The children are stretched to the card's width and set
// 10 apart, so a row passed in needs no outer gap of its own.
WidgetPtr card(const std::string& key, WidgetList children) {
  return Container({.key = ValueKey(key),
                    .padding = EdgeInsets::all(14),
                    .decoration = BoxDecoration{.color = kSurface, .border = Border::all(1, kBorder),
                                                .borderRadius = BorderRadius::circular(14)},
                    .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 10, .children = children})});
}

// The radius of 999 is far more than half the chip's height, which rounds the ends fully at
// whatever size the text has. Any tone other than success and warning gets the neutral colours.
WidgetPtr chip(const std::string& text, ChipTone tone) {
  Color bg = tone == ChipTone::success ? kSuccessBg : tone == ChipTone::warning ? kWarningBg : kMuted;
  Color fg = tone == ChipTone::success ? kSuccessText : tone == ChipTone::warning ? kWarningText : kSecondary;
  return Container({.padding = EdgeInsets::symmetric(10, 4),
                    .decoration = BoxDecoration{.color = bg, .borderRadius = BorderRadius::circular(999)},
                    .child = Text(text, {.style = TextStyle{.fontSize = 12, .fontWeight = FontWeight::w600, .color = fg},
                                         .maxLines = 1,
                                         .overflow = TextOverflow::ellipsis})});
}

WidgetPtr micTile() {
  return Container({.alignment = Alignment::center(),
                    .decoration = BoxDecoration{.color = kMuted, .borderRadius = BorderRadius::circular(10)},
                    .width = 36,
                    .height = 36,
                    .child = Icon(icon("microphone"), {.size = 18, .color = kAccent})});
}

// The box of 40 by 40 gives the 20 wide icon a larger area to tap. `tip` becomes the icon's
// semantic label and is not drawn. The app bar of the saved recordings page counts on the width of
// 40 to centre its title.
WidgetPtr iconButton(const std::string& key, const std::string& name, Color color, const std::string& tip, std::function<void()> onTap) {
  return GestureDetector({.onTap = std::move(onTap),
                          .child = Container({.key = ValueKey(key),
                                              .alignment = Alignment::center(),
                                              .width = 40,
                                              .height = 40,
                                              .child = Icon(icon(name), {.size = 20, .color = color, .semanticLabel = tip})})});
}

// The idle player row: a play button, a flat track and the duration ("--:--" without one).
WidgetPtr playbackPlaceholder(const std::string& key, const std::string& playLabel, const std::optional<std::string>& duration,
                              std::function<void()> onPlay) {
  // No player exists behind this row. The owner's `onPlay` records the wish to play and builds
  // again, and the real controls then take this place, so a long list does not open a player for
  // each entry.
  return Row({.spacing = 8,
              .children = {iconButton(key, "play", kAccent, playLabel, std::move(onPlay)),
                           Expanded(Container({.decoration = BoxDecoration{.color = kTrack, .borderRadius = BorderRadius::circular(1)},
                                               .height = 2})),
                           label(duration.value_or("--:--"), 12, kSecondary)}});
}

WidgetPtr spinner(double size = 18) {
  return SizedBox({.width = size, .height = size, .child = CircularProgressIndicator({.color = kAccent, .strokeWidth = 2})});
}

// Two decimals and no unit: 1572864 bytes divided by 1048576 is 1.5 and gives "1.50". The
// free-up-space texts take this number as their argument, while formatRecordingSize brings its own
// unit.
std::string sizeMb(std::int64_t bytes) { return fmt::format("{:.2f}", static_cast<double>(bytes) / 1048576.0); }

void notify(ProviderContainer& c, bool success, const std::string& message) {
  // Nothing may escape from here. The recoveries call this inside their try block and again inside
  // their handlers; an exception let out of a handler would skip the release of the busy id, and
  // one after a success would be told as a failure. A null manager shows nothing.
  try {
    if (auto banners = c.read(globalNotificationManagerProvider)) {
      if (success) banners->showSuccess(message);
      else banners->showError(message);
    }
  } catch (...) {
  }
}

// The texts come by value because this is a coroutine that stays suspended while the dialog is
// open. Callers keep the future in a local and await it in a later statement, by which time
// temporaries passed by reference would be gone.
Future<bool> confirm(ProviderContainer& c, std::string title, std::string message, std::string action, std::string cancel,
                     bool destructive = true) {
  auto nav = c.read(rootNavigationProvider);
  // Filled by position with the action's label first, then title and message, and the cancel label
  // last. That differs from the parameter order above, and as all four are strings a mix-up would
  // compile.
  auto asking = nav->showGenericDialog({action, title, message, destructive, false, cancel});
  auto answer = co_await asking;
  // A dialog that ends without an answer counts as a no, so dismissing it deletes nothing.
  co_return answer.value_or(false);
}

NotesAttentionState attentionOf(ProviderContainer& c) {
  // A snapshot of flags and counts at this moment; the judgement is left to computeNotesAttention.
  // The reads here subscribe to nothing, so the banner and the sheet watch the recordings revision
  // and the pending notes themselves before they call this.
  NotesAttentionInputs in;
  auto env = c.read(recordingsEnvProvider);
  // The pending notes ask for attention unless the store's payload says "enabled": false (a
  // value of another type leaves them on).
  const nlohmann::json pendingStore = readFlag(c, AppFlags::pendingNotesStore);
  // {"enabled": false} turns the pending notes off; {}, {"enabled": "no"} and a payload that is no
  // object leave them on. The tests run from left to right for a reason: operator[] on a const
  // json object requires that the key exists.
  in.pendingEnabled = !(pendingStore.is_object() && pendingStore.contains("enabled") && pendingStore["enabled"].is_boolean() &&
                        !pendingStore["enabled"].get<bool>());
  in.segmentedEnabled = env->flagOn("segmented_recording_store", true);
  in.orphanBannerEnabled = env->flagOn("orphaned_recording_banner_enabled", true);
  in.interruptedCount = static_cast<std::int64_t>(c.read(interruptedRecordingServiceProvider)->sessions().size());
  in.pendingCount = static_cast<std::int64_t>(c.read(pendingNotesProvider).notes.size());
  // A borrowed address, used within this call. Where the other inputs are counts, the found
  // recordings go in whole, together with the current time.
  in.orphans = &c.read(orphanedRecordingsProvider)->orphans();
  return computeNotesAttention(in, Clock::current().nowUtc());
}

std::string limitMessage(ProviderContainer& c, const NoteLimitReachedException& e) {
  // The wording comes from the catalogue of note creation messages at the moment of the refusal,
  // so both recoveries and the upload tell a reached limit in the same way.
  return e.localizedDescription(c.read(noteCreationMessagesProvider));
}

// ---- actions shared by the sheet and the page ----

// Ids under recovery on one screen: a second tap on the same item does nothing meanwhile.
using Busy = std::shared_ptr<std::set<std::string>>;

// The data-protection consent, asked over the root navigator when it was not given yet.
Future<bool> consented(ProviderContainer* c, std::string source) {
  // Recovering a session, recovering a found recording and uploading a saved one all pass through
  // here before they touch anything, and each stops without a message when the answer is no.
  // `source` names the place that asked.
  auto asking = c->read(dataProtectionConsentServiceProvider)->requestConsentOnRootNavigator(std::move(source));
  co_return co_await asking;
}

// The session, the texts and the callbacks come by value, as the coroutine outlives the tap and
// perhaps the screen. The shared `busy` set stays alive until the id is released at the end. `c`
// is borrowed and has to outlive the whole run. `changed` redraws the owner each time the set has
// changed.
Future<void> recoverSession(ProviderContainer* c, RecordingSession s, Texts t, Busy busy, std::function<void()> changed) {
  // Spares a second consent question when a recovery of this session is already running.
  if (busy->count(s.sessionId)) co_return;
  auto asking = consented(c, "interrupted_recording");
  if (!co_await asking) co_return;
  // Two taps can both pass the first check while the consent is being asked, since the id is not
  // in the set yet. The insertion decides between them: it reports true for the first run and
  // false for the second, which ends here.
  if (!busy->insert(s.sessionId).second) co_return;
  // After the insertion, so that the redraw finds the id in the set and takes the callbacks off
  // the card's buttons.
  changed();
  try {
    auto recovering = c->read(interruptedRecordingServiceProvider)->recoverSession(s);
    auto note = co_await recovering;
    // A recovery can also end without a note and without an exception; that is told as a failure
    // too.
    notify(*c, note.has_value(), note ? t->interruptedRecording_recoverySuccess() : t->interruptedRecording_recoveryFailed());
  } catch (const recording::NoteCreationRefusedException& e) {
    notify(*c, false, e.localizedMessage);
  } catch (const NoteLimitReachedException& e) {
    // A refusal is told to the user wherever the recovery started.
    notify(*c, false, limitMessage(*c, e));
  } catch (...) {
    // Catches what the two handlers above do not, with the general text. Swallowing it matters:
    // the release below has to be reached after every kind of failure, or the card would keep its
    // dead buttons.
    notify(*c, false, t->interruptedRecording_recoveryFailed());
  }
  // Erase first, redraw second. The other way round, the redraw would still find the id and leave
  // the card disabled.
  busy->erase(s.sessionId);
  changed();
  // The found recordings are scanned again after a success and after a failure alike. It comes
  // after the release, so the card does not wait for the scan.
  auto scanning = c->read(orphanedRecordingsProvider)->build();
  co_await scanning;
}

Future<void> discardSession(ProviderContainer* c, RecordingSession s, Texts t) {
  // The question names the length when the session knows it: 75 seconds read "01:15". Without a
  // duration the shorter message is used.
  auto asking = confirm(*c, t->interruptedRecording_discardConfirmTitle(),
                        s.totalDuration ? t->interruptedRecording_discardConfirmMessageWithDuration(formatRecordingDuration(*s.totalDuration))
                                        : t->interruptedRecording_discardConfirmMessage(),
                        t->interruptedRecording_discardButton(), t->recording_deleteCancel());
  // A refusal ends here, before the service has been asked for anything, so the session stays as
  // it was.
  if (!co_await asking) co_return;
  auto discarding = c->read(interruptedRecordingServiceProvider)->discardSession(s);
  co_await discarding;
}

Future<void> recoverOrphan(ProviderContainer* c, OrphanedRecording o, Texts t, Busy busy, std::function<void()> changed) {
  // The same order as in recoverSession: quick check, consent, claim by insertion, work, release.
  // Here the id is the recording's, and no new scan is asked for at the end.
  if (busy->count(o.id)) co_return;
  auto asking = consented(c, "orphaned_recording");
  if (!co_await asking) co_return;
  // Decides between two taps that were both waiting for the consent; the loser leaves without
  // having changed the set.
  if (!busy->insert(o.id).second) co_return;
  changed();
  try {
    auto recovering = c->read(orphanedRecordingsProvider)->recover(o);
    auto note = co_await recovering;
    // One call serves both outcomes, as an absent note means that the recovery failed without
    // throwing.
    notify(*c, note.has_value(),
           note ? t->savedRecordings_recoverableRecoverSuccess() : t->savedRecordings_recoverableRecoverFailed());
  } catch (const recording::NoteCreationRefusedException& e) {
    notify(*c, false, e.localizedMessage);
  } catch (const NoteLimitReachedException& e) {
    notify(*c, false, limitMessage(*c, e));
  } catch (...) {
    notify(*c, false, t->savedRecordings_recoverableRecoverFailed());
  }
  // Reached after success and after each handler above, so the id does not stay claimed and the
  // recording can be tried again.
  busy->erase(o.id);
  changed();
}

Future<void> discardOrphan(ProviderContainer* c, OrphanedRecording o, Texts t) {
  auto asking = confirm(*c, t->savedRecordings_recoverableDiscardConfirmTitle(), t->savedRecordings_recoverableDiscardConfirmMessage(),
                        t->recording_deleteConfirm(), t->recording_deleteCancel());
  if (!co_await asking) co_return;
  // Works on the copy taken when the card was built, which stays valid even if a scan has replaced
  // the service's list while the question was open.
  auto discarding = c->read(orphanedRecordingsProvider)->discard(o);
  co_await discarding;
}

// Shares the found recording's files that still exist, named "Tessivane_Recording" (with
// "_part<n>" when it has several files).
Future<void> exportOrphan(ProviderContainer* c, OrphanedRecording o, Texts t) {
  // Pairs of a file's path and the name it is shared under.
  std::vector<std::pair<std::string, std::string>> files;
  for (std::size_t i = 0; i < o.filePaths.size(); ++i) {
    // With an error code the test does not throw: a path that cannot be examined counts as
    // missing, and the remaining parts are still shared.
    std::error_code ec;
    if (!std::filesystem::exists(o.filePaths[i], ec)) continue;
    // The ending includes its dot: "a/b.wav" gives ".wav", and a path without one gets ".m4a" so
    // that the shared file still has a type.
    std::string ext = std::filesystem::path(o.filePaths[i]).extension().string();
    if (ext.empty()) ext = ".m4a";
    // The number is the file's place in the full list, and the suffix depends on the full count,
    // not on how many files are left. With three files of which the second is gone, the names end
    // in _part1 and _part3, so the gap remains visible.
    files.emplace_back(o.filePaths[i],
                       "Tessivane_Recording" + (o.filePaths.size() > 1 ? "_part" + std::to_string(i + 1) : std::string()) + ext);
  }
  // Also the case for a recording that lists no files at all. There is nothing to hand to the
  // share sheet, so the user gets a message instead.
  if (files.empty()) {
    notify(*c, false, t->savedRecordings_fileNoLongerAvailable());
    co_return;
  }
  try {
    auto sharing = c->read(recordingFileActionsProvider)->shareFiles(files);
    // Any other answer, such as a share that was dismissed, passes without a log entry and without
    // a message. Nothing is deleted here either way; the recording stays in the list.
    if (co_await sharing == "success") c->read(orphanedRecordingsProvider)->logExported(o);
  } catch (...) {
    notify(*c, false, t->savedRecordings_recoverableExportFailed());
  }
}

// The card of an interrupted session; `onContinue` only from the attention sheet.
WidgetPtr sessionCard(const RecordingSession& s, const Texts& t, bool recovering, std::function<void()> onRecover,
                      std::function<void()> onDiscard, std::function<void()> onContinue) {
  const auto now = Clock::current().nowUtc();
  WidgetList rows{Row({.spacing = 10,
                       .children = {micTile(),
                                    Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                     .spacing = 2,
                                                     .children = {label(t->interruptedRecording_recordingLabel(), 15, kText, true),
                                                                  label(formatRecordingAge(*t.l, s.startedAt, now), 12, kSecondary)}})),
                                    Container({.key = ValueKey("interrupted-duration-" + s.sessionId),
                                               .padding = EdgeInsets::symmetric(8, 4),
                                               .decoration = BoxDecoration{.color = kMuted, .borderRadius = BorderRadius::circular(8)},
                                               .child = label(s.totalDuration ? formatRecordingDuration(*s.totalDuration) : "--:--", 12,
                                                              kSecondary, true)})}})};
  // During a recovery each button of the card gets an empty callback, so the session cannot be
  // continued, discarded or recovered a second time meanwhile. `f` is a copy, which leaves the
  // caller's function usable for the next button.
  auto off = [recovering](std::function<void()> f) { return recovering ? std::function<void()>() : std::move(f); };
  const std::string id = s.sessionId;
  // Whether `onContinue` is set picks the layout. When it is, continuing is the primary action on
  // a row of its own and recovering drops to a secondary one; otherwise recovering is primary and
  // shows its progress on the button.
  if (onContinue) {
    rows.push_back(action("interrupted-continue-" + id, t->interruptedRecording_continueButton(), off(onContinue), true));
    rows.push_back(Row({.spacing = 8,
                        .children = {Expanded(action("interrupted-recover-" + id, t->interruptedRecording_summarizeButton(), off(onRecover),
                                                     false, false, false, true)),
                                     Expanded(action("interrupted-discard-" + id, t->general_discard(), off(onDiscard), false, true))}}));
  } else {
    rows.push_back(Row({.spacing = 8,
                        .children = {Expanded(action("interrupted-recover-" + id, t->interruptedRecording_summarizeButton(), off(onRecover),
                                                     true, false, recovering, true)),
                                     Expanded(action("interrupted-discard-" + id, t->general_discard(), off(onDiscard), false, true))}}));
  }
  return card("interrupted-" + id, rows);
}

// ---- the found recording card ----

class FoundCard : public StatefulWidget {
 public:
  // The key comes from the recording's id, so the state, and with it a player already opened,
  // stays with the recording when a new scan changes its place in the list.
  FoundCard(OrphanedRecording o, bool recovering, std::function<void()> onRecover, std::function<void()> onExport,
            std::function<void()> onDiscard)
      : StatefulWidget(ValueKey("found-" + o.id)), orphan(std::move(o)), recovering(recovering), onRecover(std::move(onRecover)),
        onExport(std::move(onExport)), onDiscard(std::move(onDiscard)) {}
  std::unique_ptr<StateBase> createState() const override;
  OrphanedRecording orphan;
  // Handed in by the page from its busy set at each build; the card itself keeps no record of a
  // recovery.
  bool recovering;
  std::function<void()> onRecover, onExport, onDiscard;
};

// Holds nothing but the wish to play. All else is read from the widget at each build, so a page
// that builds again with a new scan or a changed `recovering` shows at once.
class FoundCardState : public ConsumerState<FoundCard> {
 public:
  WidgetPtr buildWithRef(BuildContext& context) override {
    Texts t = textsOf(context);
    const auto& w = widget();
    const auto& o = w.orphan;
    WidgetList rows{
        Row({.spacing = 10,
             .children = {micTile(),
                          Expanded(label(o.kind == OrphanedRecordingKind::segment ? t->savedRecordings_foundAudioTitle()
                                                                                  : t->savedRecordings_recoverableFileLabel(),
                                         15, kText, true)),
                          chip(t->savedRecordings_chipNotSaved(), ChipTone::warning)}}),
        label(formatRecordingAge(*t.l, o.modifiedAt, Clock::current().nowUtc()) + " · " + formatRecordingSize(o.sizeBytes), 12,
              kSecondary)};
    // The player takes a single path, so the row appears for exactly one file. A recording in
    // several parts, or without any, goes without it and can still be exported or discarded.
    if (o.filePaths.size() == 1) {
      const recording::AudioRecordingInput input{o.filePaths[0]};
      // A card built again while its file still plays (its controller lives on) shows the
      // controls at once.
      if (playbackRequested_ ||
          ProviderScope::containerOf(context).exists(recording::playbackControllerProvider(input))) {
        recording::listenPlaybackEvents(ref(), input, "found_audio");
        rows.push_back(recording::PlaybackControls(input));
      }
      else rows.push_back(playbackPlaceholder("found-play-" + o.id, t->savedRecordings_playButton(), std::nullopt, [this] { setState([this] { playbackRequested_ = true; }); }));
    }
    rows.push_back(label(t->savedRecordings_unlinkedHint(), 12, kWarningText));
    // A segment of exactly minimumRescueBytes still qualifies. The result also decides which
    // button leads: recovering when it is offered, otherwise saving the audio, so the card has one
    // primary action in both cases.
    const bool rescuable = o.kind == OrphanedRecordingKind::segment && o.sizeBytes >= OrphanedRecordings::minimumRescueBytes;
    // Empties the callbacks while the recording is being recovered. Holding `w` by reference is
    // fine here because the lambda is used during this build and not stored.
    auto off = [&w](const std::function<void()>& f) { return w.recovering ? std::function<void()>() : f; };
    if (rescuable)
      rows.push_back(action("found-recover-" + o.id, t->savedRecordings_recoverableRecoverButton(), off(w.onRecover), true, false,
                            w.recovering, true));
    rows.push_back(Row({.spacing = 8,
                        .children = {Expanded(action("found-export-" + o.id, t->savedRecordings_saveAudioButton(), off(w.onExport), !rescuable)),
                                     Expanded(action("found-discard-" + o.id, t->general_discard(), off(w.onDiscard), false, true))}}));
    return card("found-card-" + o.id, rows);
  }

 private:
  // Set by the tap on play and not taken back while the card lives, so the controls stay in place
  // after playback has ended.
  bool playbackRequested_ = false;
};

std::unique_ptr<StateBase> FoundCard::createState() const { return std::make_unique<FoundCardState>(); }

}  // namespace

WidgetPtr foundRecordingCard(OrphanedRecording orphan, bool recovering, std::function<void()> onRecover,
                             std::function<void()> onExport, std::function<void()> onDiscard) {
  // Gives the card a name outside the anonymous namespace that holds its classes.
  return FoundCard(std::move(orphan), recovering, std::move(onRecover), std::move(onExport), std::move(onDiscard));
}

namespace {

// ---- the saved recording tile ----

class SavedTile : public StatefulWidget {
 public:
  // Keyed by path, not by note: when a recording gets its note the path stays the same, so the
  // tile keeps its state and an open player, and didUpdate sees the new link.
  SavedTile(SavedRecording r, std::function<void()> onCreateNote, std::function<void()> onDelete, std::function<void()> onShare,
            std::function<void()> onNoteChanged)
      : StatefulWidget(ValueKey("saved-" + r.path)), recording(std::move(r)), onCreateNote(std::move(onCreateNote)),
        onDelete(std::move(onDelete)), onShare(std::move(onShare)), onNoteChanged(std::move(onNoteChanged)) {}
  std::unique_ptr<StateBase> createState() const override;
  SavedRecording recording;
  // `onNoteChanged`: the linked note's live value changed (the page judges its free-up space again).
  std::function<void()> onCreateNote, onDelete, onShare, onNoteChanged;
};

class SavedTileState : public ConsumerState<SavedTile> {
 public:
  // Follows the note before the first build, which can then already ask it for a state.
  void initState() override { follow(); }
  void didUpdate(const SavedTile& old) override {
    // The page makes a new widget with a fresh copy of the record at each of its builds. Without
    // this comparison every redraw would drop and reopen the note's subscription. Going from no
    // note to a note, or back, counts as a change as well.
    if (old.recording.noteId != widget().recording.noteId) follow();
  }
  void dispose() override {
    // Ends the updates before the state goes away, as the listener calls into this object.
    if (live_) live_->cancel();
    ConsumerState<SavedTile>::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    Texts t = textsOf(context);
    ProviderContainer* c = &ProviderScope::containerOf(context);
    const SavedRecording& r = widget().recording;
    // An unlinked recording has no live value and passes null, so its status comes from the record
    // alone.
    const auto status = tileStatus(r, live_ ? &live_->state() : nullptr, *t.l);
    // The tile shrinks to nothing but stays in the list. Its state therefore keeps following the
    // note and can show the recording again should the note leave the archive.
    if (status.archived) return SizedBox({.width = 0, .height = 0});
    // A build can run many times for the same status, so the last pair of note and reason is
    // remembered and not sent twice in a row. A new reason or another note is reported. The test
    // of noteId has to come first, because the comparison dereferences it.
    if (r.noteId && status.unavailable && logged_ != std::make_pair(*r.noteId, *status.unavailable)) {
      logged_ = std::make_pair(*r.noteId, *status.unavailable);
      c->read(recordingsEnvProvider)->emit(SavedRecordingEvents::savedRecordingNoteUnavailableShown(*r.noteId, *status.unavailable));
    }
    const std::string key = r.path;
    const std::string date = recordingDateText(*t.l, r.createdAt, Clock::current().nowLocal());

    WidgetList header;
    if (status.title) {
      // Relies on tileStatus giving a title just for a completed note, which means that the record
      // has a noteId. The copy is for the tap callback, which outlives this build's reference to
      // the record.
      const std::string id = *r.noteId;
      header.push_back(Expanded(GestureDetector(
          {.onTap =
               [c, id] {
                 c->read(recordingsEnvProvider)->emit(NoteEvents::noteDetailArrived(id, NoteDetailArrivalSource::savedRecordings));
                 c->read(rootNavigationProvider)->pushNamed("note-detail", {{"id", id}}, {});
               },
           .child = Row({.spacing = 4,
                         .children = {Flexible(label(*status.title, 15, kText, true, ValueKey("saved-title-" + key))),
                                      Icon(icon("caret-right"), {.size = 14, .color = kSecondary})}})})));
    } else {
      header.push_back(Expanded(Row({.spacing = 6,
                                     .children = {Icon(icon("calendar-blank"), {.size = 16, .color = kSecondary}),
                                                  Flexible(label(date, 15, kText, true))}})));
    }
    if (status.chip) header.push_back(chip(status.chip->first, status.chip->second));

    std::vector<std::string> meta;
    // The stored time is in milliseconds: 75000 gives "01:15". A record without one contributes no
    // part, and the joining loop below puts its separator between parts, so the size then stands
    // alone.
    if (r.elapsedTime) meta.push_back(formatRecordingDuration(std::chrono::milliseconds(*r.elapsedTime)));
    meta.push_back(formatRecordingSize(r.size));
    std::string details;
    for (const auto& m : meta) details += (details.empty() ? "" : " · ") + m;

    WidgetPtr player;
    // Empty until play was tapped for the first time. From then on the controls replace the idle
    // row at every build of this tile.
    if (input_) {
      recording::listenPlaybackEvents(ref(), *input_, "saved_recordings_row", r.noteId);
      player = recording::PlaybackControls(*input_);
    }
    else
      player = playbackPlaceholder("saved-play-" + key, t->savedRecordings_playButton(),
                                   r.elapsedTime ? std::optional(formatRecordingDuration(std::chrono::milliseconds(*r.elapsedTime)))
                                                 : std::nullopt,
                                   [this, c, key] {
                                     // The stored path identifies the recording, and the file is
                                     // opened through reroot, as share() does it. The widget keys
                                     // keep using the stored path, so they do not change when
                                     // playback starts.
                                     const std::string path = c->read(recordingsEnvProvider)->reroot(key);
                                     if (mounted()) setState([this, path] { input_ = recording::AudioRecordingInput{path}; });
                                   });
    WidgetList playerRow{Expanded(player)};
    // While the upload runs, a spinner stands in for the share and delete buttons, so the file
    // cannot be removed from under it by a tap here.
    if (r.uploading) playerRow.push_back(spinner());
    else {
      playerRow.push_back(iconButton("saved-share-" + key, "share-network", kSecondary, t->savedRecordings_shareTooltip(), widget().onShare));
      playerRow.push_back(iconButton("saved-delete-" + key, "trash", kError, t->savedRecordings_deleteTooltip(), widget().onDelete));
    }

    // Under a note's title the date leads the details, with its calendar icon.
    WidgetPtr detailsRow = label(details, 12, kSecondary);
    if (status.title)
      detailsRow = Row({.spacing = 4,
                        .children = {Icon(icon("calendar-blank"), {.size = 13, .color = kSecondary}),
                                     Flexible(label(date + " · " + details, 12, kSecondary))}});
    WidgetList rows{Row({.spacing = 8, .children = header}), detailsRow, Row({.spacing = 4, .children = playerRow})};
    // Three outcomes: without a note, a hint and a button to create one; with a note that is
    // unavailable, a button to create it again; with a usable note, neither. A running upload
    // suppresses both buttons, which keeps a second one from being started here.
    if (!r.uploading && !r.noteId) {
      rows.push_back(label(t->savedRecordings_unlinkedHint(), 12, kWarningText));
      rows.push_back(action("saved-upload-" + key, t->savedRecordings_recoverableRecoverButton(), widget().onCreateNote, false, false,
                            false, true));
    } else if (!r.uploading && status.unavailable) {
      rows.push_back(action("saved-upload-" + key, t->savedRecordings_createNoteAgainButton(), widget().onCreateNote, false, false,
                            false, true));
    }
    return card("saved-card-" + key, rows);
  }

 private:
  // Follows the linked note's live value.
  void follow() {
    // The old subscription goes before the new id is looked at, so a record that has lost its note
    // ends up with no live value instead of that of its former note.
    if (live_) live_->cancel();
    live_.reset();
    const auto& id = widget().recording.noteId;
    if (!id) return;
    ProviderContainer* c = &ProviderScope::containerOf(context());
    auto env = c->read(recordingsEnvProvider);
    // The dependencies are functions, not values: the repository and the user id are looked up
    // when SingleNote asks for them. An environment without a userId function answers with no
    // user.
    live_ = std::make_shared<SingleNote>(*id, SingleNote::Dependencies{[c] { return c->read(notesRepositoryProvider); },
                                                                       [env] { return env->userId ? env->userId() : std::nullopt; }});
    // A handle of its own: the listener goes with it.
    live_->addListener([this](const SingleNote::State&) {
      // A value may still arrive when the tile is no longer in the tree; it is dropped then.
      // Otherwise the tile redraws from live_, and after that the page is told, since a note's new
      // state can change what may be freed.
      if (!mounted()) return;
      setState();
      if (widget().onNoteChanged) widget().onNoteChanged();
    });
    // Comes last, so that the listener is already in place when the first value arrives.
    live_->subscribe();
  }

  // Null when the recording has no note. Replaced by follow() whenever the link changes.
  std::shared_ptr<SingleNote> live_;
  // Set at the first tap on play. The tile's key is the recording's path, so the input cannot end
  // up with another recording.
  std::optional<recording::AudioRecordingInput> input_;
  // The note and the reason last reported as unavailable; it belongs to this state, so a tile
  // built anew reports again.
  std::optional<std::pair<std::string, std::string>> logged_;
};

std::unique_ptr<StateBase> SavedTile::createState() const { return std::make_unique<SavedTileState>(); }

// ---- the attention sheet ----

// A rounded, bordered box: an information icon, a title with its subtitle, a trailing arrow.
WidgetPtr sectionCard(const std::string& key, const std::string& title, const std::string& subtitle, WidgetPtr arrow,
                      std::function<void()> onTap) {
  // The arrow is a widget, so an accordion can pass one that turns. The subtitle goes through Text
  // rather than label because an open section puts its whole disclaimer there, which may need more
  // than two lines.
  return GestureDetector(
      {.onTap = std::move(onTap),
       .child = Container({.key = ValueKey(key),
                           .padding = EdgeInsets::all(14),
                           .decoration = BoxDecoration{.color = kSurface, .border = Border::all(1, kBorder),
                                                       .borderRadius = BorderRadius::circular(14)},
                           .child = Row({.spacing = 10,
                                         .children = {Icon(icon("info", true), {.size = 20, .color = kAccent}),
                                                      Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                                       .spacing = 2,
                                                                       .children = {label(title, 15, kText, true),
                                                                                    Text(subtitle, {.style = TextStyle{.fontSize = 13, .color = kSecondary}})}})),
                                                      arrow}})})});
}

WidgetPtr sectionCard(const std::string& key, const std::string& title, const std::string& subtitle, const std::string& arrow,
                      std::function<void()> onTap) {
  // For a section that leads elsewhere: a still arrow, given by its icon name.
  return sectionCard(key, title, subtitle, Icon(icon(arrow), {.size = 16, .color = kSecondary}), std::move(onTap));
}

// An accordion section: its card, whose down arrow turns half a turn when open, and its items,
// which appear and vanish with the size animated from the top (both 200 ms).
WidgetList accordion(const std::string& key, const std::string& title, const std::string& subtitle, bool expanded,
                     std::function<void()> toggle, WidgetList items) {
  // `begin` equals `end`, so a section that starts open is drawn with its arrow already turned
  // instead of turning on first sight. The value counts whole turns: 0.5 times 2 pi is pi, half a
  // circle, which makes the down arrow point up.
  WidgetPtr arrow = TweenAnimationBuilder(
      {.begin = expanded ? 0.5 : 0.0,
       .end = expanded ? 0.5 : 0.0,
       .duration = std::chrono::milliseconds(200),
       .curve = Curves::easeInOut,
       .builder = [](BuildContext&, double turns, const WidgetPtr&) -> WidgetPtr {
         return Transform::rotate(turns * 2 * 3.14159265358979323846, Icon(icon("caret-down"), {.size = 16, .color = kSecondary}));
       }});
  // Two entries, the card and the box with the items. The sheet puts them straight into its own
  // column, whose gap of 12 then lies between them.
  WidgetList out{sectionCard(key, title, subtitle, arrow, std::move(toggle))};
  // The box is there whether the section is open or closed, under a key that does not change. It
  // is this one widget seeing first an empty child and then the list, or the reverse, that gives
  // the animation two heights to move between.
  out.push_back(AnimatedSize({.key = ValueKey(key + "-items"),
                              .duration = std::chrono::milliseconds(200),
                              .curve = Curves::easeInOut,
                              .alignment = Alignment::topCenter(),
                              .child = expanded ? WidgetPtr(Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                    .spacing = 12,
                                                                    .children = std::move(items)}))
                                                : WidgetPtr(SizedBox({.height = 0}))}));
  return out;
}

WidgetPtr notice(const std::string& text) {
  return Container({.padding = EdgeInsets::all(12),
                    .decoration = BoxDecoration{.color = kMuted, .borderRadius = BorderRadius::circular(12)},
                    .child = Row({.crossAxisAlignment = CrossAxisAlignment::start,
                                  .spacing = 8,
                                  .children = {Icon(icon("info"), {.size = 18, .color = kSecondary}),
                                               Expanded(Text(text, {.style = TextStyle{.fontSize = 13, .color = kSecondary}}))}})});
}

void openSavedRecordingsForOrphans(ProviderContainer& c, std::int64_t count, const std::string& source) {
  // Shared by the banner and the sheet, with `source` telling them apart in the log ("home_banner"
  // or "attention_sheet").
  c.read(recordingsEnvProvider)->emit(NoteCreationEvents::notesAttentionOrphanedSectionTapped(count, source));
  c.read(rootNavigationProvider)->pushNamed("saved-recordings", {}, {});
}

class AttentionSheet : public StatefulWidget {
 public:
  AttentionSheet() : StatefulWidget(ValueKey("attention-sheet")) {}
  std::unique_ptr<StateBase> createState() const override;
};

class AttentionSheetState : public ConsumerState<AttentionSheet> {
 public:
  void initState() override {
    // Decided once, at opening. With a single kind the sheet shows a flat list and ignores these
    // flags, but they matter when a second kind turns up while it is open: the sections appear,
    // and the kind the user was looking at stays unfolded. If several kinds are there at opening,
    // both start closed.
    const NotesAttentionState opened = attentionOf(ProviderScope::containerOf(context()));
    interruptedExpanded_ = opened.hasOnlyInterrupted();
    pendingExpanded_ = opened.hasOnlyPending();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    // These two watches are what makes the sheet follow a recovery or a discard, as attentionOf
    // and the reads below do not subscribe.
    ref().watch(recordingsRevisionProvider);
    ref().watch(pendingNotesProvider);
    ProviderContainer* c = &ProviderScope::containerOf(context);
    Texts t = textsOf(context);
    const NotesAttentionState state = attentionOf(*c);
    if (!state.hasAny()) {
      // Everything was handled: the sheet closes itself after the frame.
      if (!closeScheduled_) {
        // More than one build may run before the microtask does, and a pop from each would close
        // routes beneath the sheet as well. The flag lets one through.
        closeScheduled_ = true;
        BuildContext* ctx = &context;
        // A copy of the shared flag. The user may close the sheet before the microtask runs; the
        // context would then be gone, and another pop would hit the route below.
        auto alive = alive_;
        Future<void>::microtask([ctx, alive] {
          if (*alive) Navigator::pop(*ctx);
        }).ignore();
      }
      return SizedBox({.width = 0, .height = 0});
    }
    // Something is there again, so a later empty state may schedule a close once more.
    closeScheduled_ = false;

    std::string title;
    // The kinds standing alone are tested first, as each has a title of its own. What is left has
    // several kinds and takes its title from the composition, with the total over all of them.
    if (state.hasOnlyPending()) title = t->pendingNotes_bottomSheetTitle();
    else if (state.hasOnlyInterrupted()) title = t->interruptedRecording_sheetTitle();
    else if (state.hasOnlyOrphaned()) title = t->notesAttention_orphanedSection(state.orphanedRecordingsCount);
    else if (state.composition() == NotesAttentionComposition::mixed) title = t->notesAttention_bannerTitleMixed(state.total());
    else if (state.composition() == NotesAttentionComposition::recordings) title = t->notesAttention_bannerTitleRecordings(state.total());
    else title = t->notesAttention_sheetTitle(state.total());

    const auto& sessions = c->read(interruptedRecordingServiceProvider)->sessions();
    // Decides the cards' layout: when it is off, sessionCard gets an empty function in place of
    // the continue callback and leaves that button out.
    const bool resumeOn = c->read(recordingsEnvProvider)->flagOn("resume_interrupted_recording_enabled", false);
    auto changed = [this] {
      if (mounted()) setState();
    };
    WidgetList cards;
    for (const auto& s : sessions) {
      // The callbacks take copies of the session, because `sessions` refers to the service's own
      // list, which changes when a session is recovered or discarded.
      cards.push_back(sessionCard(
          s, t, recovering_->count(s.sessionId) > 0,
          [this, c, s, t, changed] {
            if (*alive_) recoverSession(c, s, t, recovering_, changed).ignore();
          },
          [c, s, t] { discardSession(c, s, t).ignore(); },
          resumeOn ? std::function<void()>([this, c, s, t] { continueSession(c, s, t); }) : std::function<void()>()));
    }

    // Without pausing the recorder keeps the audio up to the app's end, not up to a pause.
    const std::string disclaimer = c->read(recordingsEnvProvider)->flagOn("is_pause_enabled", false)
                                       ? t->interruptedRecording_sheetDisclaimer()
                                       : t->interruptedRecording_sheetDisclaimerNoPause();
    WidgetList content;
    const bool pendingListed = !c->read(pendingNotesProvider).notes.empty();
    // The list of pending notes comes from a builder function that another feature provides and
    // that may be unset. Null stands for no list; the caller then shows its empty text or an empty
    // section.
    auto pendingCards = [c, pendingListed]() -> WidgetPtr {
      auto cards = c->read(attentionPendingNotesProvider);
      return cards && pendingListed ? cards() : nullptr;
    };
    // A single kind of pending notes or interrupted sessions is shown flat, without anything to
    // unfold. Found recordings alone take the last branch, whose first two sections are skipped
    // when their counts are zero, leaving the link to the page.
    if (state.hasOnlyPending()) {
      content.push_back(notice(t->pendingNotes_disclaimer()));
      if (WidgetPtr list = pendingCards()) content.push_back(list);
      else content.push_back(Center(label(t->pendingNotes_empty(), 14, kSecondary)));
    } else if (state.hasOnlyInterrupted()) {
      content.push_back(notice(disclaimer));
      if (cards.empty()) content.push_back(Center(label(t->interruptedRecording_empty(), 14, kSecondary)));
      for (auto& w : cards) content.push_back(w);
    } else {
      if (state.interruptedRecordingsCount > 0) {
        for (auto& w : accordion("attention-interrupted-section", t->notesAttention_interruptedSection(state.interruptedRecordingsCount),
                                 interruptedExpanded_ ? disclaimer : t->notesAttention_interruptedSubtitle(), interruptedExpanded_,
                                 [this] { setState([this] { interruptedExpanded_ = !interruptedExpanded_; }); }, cards))
          content.push_back(w);
      }
      if (state.pendingNotesCount > 0) {
        WidgetList pendingItems;
        // The list is built for an open section alone, since a closed accordion would drop it.
        if (pendingExpanded_)
          if (WidgetPtr list = pendingCards()) pendingItems.push_back(list);
        for (auto& w : accordion("attention-pending-section", t->notesAttention_pendingSection(state.pendingNotesCount),
                                 pendingExpanded_ ? t->pendingNotes_disclaimer() : t->notesAttention_pendingSubtitle(), pendingExpanded_,
                                 [this] { setState([this] { pendingExpanded_ = !pendingExpanded_; }); }, pendingItems))
          content.push_back(w);
      }
      if (state.orphanedRecordingsCount > 0) {
        BuildContext* ctx = &context;
        const std::int64_t count = state.orphanedRecordingsCount;
        content.push_back(sectionCard("attention-orphaned-section", t->notesAttention_orphanedSection(count),
                                      t->notesAttention_orphanedSubtitle(), "caret-right", [ctx, c, count] {
                                        // The sheet closes first, so that coming back from the
                                        // page does not lead to it again. What follows uses the
                                        // captured pointer and count and nothing that belongs to
                                        // the sheet.
                                        Navigator::pop(*ctx);
                                        openSavedRecordingsForOrphans(*c, count, "attention_sheet");
                                      }));
      }
    }

    BuildContext* ctx = &context;
    WidgetPtr header = Row({.children = {Expanded(label(title, 18, kText, true, ValueKey("attention-sheet-title"))),
                                         iconButton("attention-sheet-close", "x", kSecondary, "close", [ctx] { Navigator::pop(*ctx); })}});
    // The minimum size together with Flexible around the scroll view makes the sheet as high as
    // its content while that fits; beyond that the content scrolls, and the title with its close
    // button stays in view.
    return Container({.padding = EdgeInsets::fromLTRB(20, 12, 20, 32),
                      .decoration = BoxDecoration{.color = kSurface, .borderRadius = BorderRadius::vertical(20, 0)},
                      .child = Column({.mainAxisSize = MainAxisSize::min,
                                       .crossAxisAlignment = CrossAxisAlignment::stretch,
                                       .spacing = 12,
                                       .children = {Center(Container({.decoration = BoxDecoration{.color = kTrack,
                                                                                                  .borderRadius = BorderRadius::circular(2)},
                                                                      .width = 36,
                                                                      .height = 4})),
                                                    header,
                                                    Flexible(SingleChildScrollView(Column({.mainAxisSize = MainAxisSize::min,
                                                                                           .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                                           .spacing = 12,
                                                                                           .children = content})))}})});
  }

  // Tells the closing microtask and a running continueSession, which both hold copies of the flag,
  // that the context is no longer to be used.
  void dispose() override {
    *alive_ = false;
    ConsumerState<AttentionSheet>::dispose();
  }

 private:
  void continueSession(ProviderContainer* c, RecordingSession s, Texts t) {
    auto alive = alive_;
    BuildContext* ctx = &context();
    // The lambda captures nothing and gets all it needs as arguments. It is a temporary that ends
    // with this statement while its coroutine may still be suspended: arguments are copied into
    // the coroutine's frame, but captures would vanish with the lambda.
    [](ProviderContainer* c, RecordingSession s, Texts t, std::shared_ptr<bool> alive, BuildContext* ctx) -> Future<void> {
      auto continuing = c->read(interruptedRecordingServiceProvider)->continueSession(s);
      const bool ok = co_await continuing;
      // The sheet was closed while the service was working. The context is gone then, so there is
      // no pop, no change of screen and no message.
      if (!*alive) co_return;
      if (ok) {
        // The sheet goes before the recording screen comes, or the pop would remove the new screen
        // instead.
        Navigator::pop(*ctx);
        c->read(rootNavigationProvider)->pushNamed("recording", {}, {});
      } else {
        notify(*c, false, t->interruptedRecording_continueFailed());
      }
    }(c, std::move(s), t, alive, ctx).ignore();
  }

  // Shared with the recoveries started here, which erase their id at the end even if the sheet has
  // closed by then.
  Busy recovering_ = std::make_shared<std::set<std::string>>();
  // Held in a shared pointer, so that code running after the sheet is gone can read a copy of it
  // without touching this object.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool interruptedExpanded_ = false;
  bool pendingExpanded_ = false;
  bool closeScheduled_ = false;
};

std::unique_ptr<StateBase> AttentionSheet::createState() const { return std::make_unique<AttentionSheetState>(); }

// ---- the banner ----

class AttentionBanner : public StatefulWidget {
 public:
  AttentionBanner() : StatefulWidget(ValueKey("notes-attention-banner-host")) {}
  std::unique_ptr<StateBase> createState() const override;
};

class AttentionBannerState : public ConsumerState<AttentionBanner> {
 public:
  void initState() override {
    ProviderContainer* c = &ProviderScope::containerOf(context());
    // Starts once initState has returned. It captures the container and not the banner, so the
    // refresh can finish after the banner has left the screen.
    Future<void>::microtask([c] { refreshRecordings(*c).ignore(); }).ignore();
  }
  WidgetPtr buildWithRef(BuildContext& context) override {
    ref().watch(recordingsRevisionProvider);
    ref().watch(pendingNotesProvider);
    ProviderContainer* c = &ProviderScope::containerOf(context);
    const NotesAttentionState state = attentionOf(*c);
    // An empty box, while the watches above stay in force: the banner comes back by itself as soon
    // as a scan or a pending note gives it a reason.
    if (!state.hasAny()) return SizedBox({.width = 0, .height = 0});
    auto env = c->read(recordingsEnvProvider);
    // The build runs at each new revision, and without this test each run would log another sight.
    // Empty states have returned above and are not passed on, so a moment with nothing to show
    // does not make the log forget what it last recorded.
    if (presence_.shouldLog(state))
      env->emit(NoteCreationEvents::notesAttentionBannerShown(state.pendingNotesCount, state.interruptedRecordingsCount,
                                                              state.orphanedRecordingsCount));
    Texts t = textsOf(context);
    std::string title;
    // There is no default branch: a new composition needs its own case here, or the title stays
    // empty.
    switch (state.composition()) {
      case NotesAttentionComposition::notes: title = t->notesAttention_bannerTitle(state.total()); break;
      case NotesAttentionComposition::recordings: title = t->notesAttention_bannerTitleRecordings(state.total()); break;
      case NotesAttentionComposition::mixed: title = t->notesAttention_bannerTitleMixed(state.total()); break;
    }
    return GestureDetector(
        {.onTap =
             [c, env, state] {
               // The counts captured at the build, so the tap is logged with the numbers the user
               // saw.
               env->emit(NoteCreationEvents::notesAttentionBannerTapped(state.pendingNotesCount, state.interruptedRecordingsCount,
                                                                        state.orphanedRecordingsCount));
               // For found recordings alone the sheet would offer a single link to the page, so
               // the tap goes there directly.
               if (state.hasOnlyOrphaned()) {
                 openSavedRecordingsForOrphans(*c, state.orphanedRecordingsCount, "home_banner");
                 return;
               }
               // The sheet opens from the root navigator's context. When there is none, the tap
               // has been logged and nothing opens.
               BuildContext* root = c->read(rootNavigationProvider)->rootContext();
               if (root)
                 showModalBottomSheet<bool>(*root, [](BuildContext&) -> WidgetPtr { return AttentionSheet(); }).ignore();
             },
         .child = Container({.key = ValueKey("notes-attention-banner"),
                             .padding = EdgeInsets::all(14),
                             .decoration = BoxDecoration{.color = kWarningBg, .borderRadius = BorderRadius::circular(14)},
                             .margin = EdgeInsets::fromLTRB(16, 8, 16, 4),
                             .child = Row({.spacing = 10,
                                           .children = {Icon(icon("warning", true), {.size = 22, .color = kWarningText}),
                                                        Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                                         .spacing = 4,
                                                                         .children = {label(title, 15, kText, true),
                                                                                      label(t->notesAttention_bannerSubtitle(), 13,
                                                                                            kSecondary)}})),
                                                        Icon(icon("caret-right"), {.size = 16, .color = kSecondary})}})})});
  }

 private:
  // Lives as long as this state, so a banner that is built anew logs its first sight again.
  AttentionPresenceLog presence_;
};

std::unique_ptr<StateBase> AttentionBanner::createState() const { return std::make_unique<AttentionBannerState>(); }

// ---- the saved recordings page ----

class SavedPage : public StatefulWidget {
 public:
  SavedPage() : StatefulWidget(ValueKey("saved-recordings-page")) {}
  std::unique_ptr<StateBase> createState() const override;
};

class SavedPageState : public ConsumerState<SavedPage> {
 public:
  void initState() override {
    ProviderContainer* c = &ProviderScope::containerOf(context());
    auto alive = alive_;
    // Each opening scans afresh for found recordings; a spinner shows until the scan ends.
    Future<void>::microtask([this, c, alive] {
      // The page may have been closed before the microtask runs. This test has to precede any use
      // of the captured `this`.
      if (!*alive) return;
      // Started and not awaited, so that a slow check of the saved files holds back neither the
      // sessions nor the scan below.
      c->read(savedRecordingsServiceProvider)->validateAndCleanOrphanedRecordings().ignore();
      // The sessions of the start-up scan; without one (its switch off) the page asks for the first.
      c->read(interruptedRecordingServiceProvider)->ensureScanned();
      scan(this, c, alive).ignore();
    }).ignore();
  }
  // A static function with the page as a plain pointer: the one place that uses it stands out and
  // sits behind the test of `alive`, which is needed because the page can close during the scan.
  static Future<void> scan(SavedPageState* self, ProviderContainer* c, std::shared_ptr<bool> alive) {
    // Only the found recordings: the interrupted sessions follow their own scans (start-up, stops).
    auto refreshing = c->read(orphanedRecordingsProvider)->build();
    // A scan that fails ends quietly, and the line after it still runs. Without the handler the
    // page would go on loading for as long as it is open.
    try {
      co_await refreshing;
    } catch (...) {
    }
    if (*alive) self->setState([self] { self->scanning_ = false; });
  }
  // Ends what the running coroutines may do to the page; each holds its own copy of the flag.
  void dispose() override {
    *alive_ = false;
    ConsumerState<SavedPage>::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    // The lists below are plain reads from the services, and this watch is what redraws the page
    // when one of them changes.
    ref().watch(recordingsRevisionProvider);
    ProviderContainer* c = &ProviderScope::containerOf(context);
    Texts t = textsOf(context);
    auto saved = c->read(savedRecordingsServiceProvider);
    // The three references lead into lists that belong to the services. They serve this build;
    // whatever a callback needs later is copied for it.
    const auto& records = saved->records();
    const auto& sessions = c->read(interruptedRecordingServiceProvider)->sessions();
    const auto& orphans = c->read(orphanedRecordingsProvider)->orphans();
    refreshClearable(c, records);

    // A found list that grew collapses again.
    if (orphans.size() > lastFoundCount_) showAllFound_ = false;
    // Stored after the comparison. If 4 found recordings were unfolded and the next scan brings 6,
    // the list falls back to 3 with a link to the other 3; if 6 shrink to 4, it stays unfolded.
    lastFoundCount_ = orphans.size();

    auto changed = [this] {
      if (mounted()) setState();
    };
    auto alive = alive_;
    WidgetList items;
    const bool sessionsLoading = c->read(interruptedRecordingServiceProvider)->loading();
    const SavedPageLoading loading = savedPageLoading(sessionsLoading, scanning_, sessions.size(), orphans.size(), records.size());
    if (loading.spinner) items.push_back(Center(spinner(24)));
    // With nothing to show, either the empty state appears or, while something is still loading,
    // the spinner stands alone. This keeps the page from claiming that it is empty before the
    // scans have answered.
    if (records.empty() && sessions.empty() && orphans.empty()) {
      if (loading.emptyState) items.push_back(emptyState(c, t));
    } else {
      if (!records.empty()) items.push_back(label(t->savedRecordings_keptOnDevice(), 13, kSecondary));
      if (!sessions.empty() || !orphans.empty()) {
        items.push_back(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                .spacing = 2,
                                .children = {label(t->savedRecordings_attentionSection(), 16, kText, true),
                                             label(t->savedRecordings_attentionSectionSubtitle(), 13, kSecondary)}}));
        // The last argument is empty: sessions are not continued from this page, so summarizing
        // becomes the card's primary button.
        for (const auto& s : sessions)
          items.push_back(sessionCard(
              s, t, recoveringSessions_->count(s.sessionId) > 0,
              [this, c, s, t, changed] { recoverSession(c, s, t, recoveringSessions_, changed).ignore(); },
              [c, s, t] { discardSession(c, s, t).ignore(); }, {}));
        if (!orphans.empty()) {
          // Recordings under recovery are left out, so the number on the button is what would go:
          // 5 found with 1 being recovered offers to discard 4.
          const auto bulk = computeBulkDiscardable(orphans, *recoveringOrphans_);
          WidgetList head{Expanded(label(t->savedRecordings_foundAudioSectionTitle(), 15, kText, true))};
          // For a single recording the discard button on its own card is enough.
          if (bulk.size() >= 2)
            head.push_back(GestureDetector({.onTap = [this, c, bulk, t] { discardAll(c, bulk, t).ignore(); },
                                            .child = label(t->savedRecordings_discardAllButton(static_cast<std::int64_t>(bulk.size())), 14,
                                                           kError, true, ValueKey("foundAudioDiscardAll"))}));
          items.push_back(Row({.key = ValueKey("unifiedFoundAudioSliver"), .children = head}));
          // Collapsed, 5 found recordings show 3 and the link below offers the other 2. With 2
          // found both are shown, and as nothing is left over the link does not appear.
          const std::size_t shown = showAllFound_ ? orphans.size() : std::min<std::size_t>(3, orphans.size());
          for (std::size_t i = 0; i < shown; ++i) {
            // A copy for the three callbacks, since a later scan may replace the list that
            // `orphans` refers to.
            const OrphanedRecording o = orphans[i];
            items.push_back(FoundCard(
                o, recoveringOrphans_->count(o.id) > 0,
                [this, c, o, t, changed] { recoverOrphan(c, o, t, recoveringOrphans_, changed).ignore(); },
                [c, o, t] { exportOrphan(c, o, t).ignore(); }, [c, o, t] { discardOrphan(c, o, t).ignore(); }));
          }
          if (shown < orphans.size())
            items.push_back(GestureDetector(
                {.onTap = [this] { setState([this] { showAllFound_ = true; }); },
                 .child = label(t->savedRecordings_showMoreFound(static_cast<std::int64_t>(orphans.size() - shown)), 14, kAccent, true,
                                ValueKey("found-show-more"))}));
        }
        if (!records.empty()) items.push_back(Container({.color = kBorder, .height = 1}));
      }
      for (const auto& r : records) {
        // Copied, as the callbacks work on the record after the service may have changed its list.
        const SavedRecording rec = r;
        items.push_back(SavedTile(
            rec, [c, rec, t] { upload(c, rec, t).ignore(); }, [c, rec, t] { remove(c, rec, t).ignore(); },
            [c, rec, t] { share(c, rec, t).ignore(); },
            [this, alive] {
              if (!*alive) return;
              // The trigger is made of path, note id, uploading mark and size, so a note that
              // merely finishes its processing would leave it as it was. Overwriting the stored
              // text makes the next build find a difference, and setState brings that build about.
              clearableTrigger_ = "\x01";
              setState();
            }));
      }
      // Until the first summary has arrived, and whenever it finds nothing to free, the button is
      // left out.
      if (!records.empty() && clearable_ && clearable_->sizeBytes > 0) {
        items.push_back(Column(
            {.crossAxisAlignment = CrossAxisAlignment::stretch,
             .spacing = 6,
             .children = {GestureDetector({.onTap = [this, c, t] { clearProcessed(c, t).ignore(); },
                                           .child = Container({.key = ValueKey("saved-free-up-space"),
                                                               .alignment = Alignment::center(),
                                                               .padding = EdgeInsets::symmetric(14, 12),
                                                               .decoration = BoxDecoration{.color = kSurface,
                                                                                           .border = Border::all(1, kBorder),
                                                                                           .borderRadius = BorderRadius::circular(22)},
                                                               .child = Row({.mainAxisSize = MainAxisSize::min,
                                                                             .spacing = 8,
                                                                             .children = {Icon(icon("trash"), {.size = 18, .color = kText}),
                                                                                          label(t->savedRecordings_freeUpSpaceLabel(
                                                                                                    sizeMb(clearable_->sizeBytes)),
                                                                                                14, kText, true)}})})}),
                          Text(t->savedRecordings_freeUpSpaceCaption(),
                               {.style = TextStyle{.fontSize = 12, .color = kSecondary}, .textAlign = TextAlign::center})}}));
      }
    }
    WidgetList spaced;
    for (auto& w : items) spaced.push_back(Padding(EdgeInsets::fromLTRB(0, 0, 0, 12), w));

    BuildContext* ctx = &context;
    // The empty box at the end is as wide as the back button at the start, which puts the title in
    // the middle of the bar and not beside it.
    WidgetPtr appBar = Container(
        {.padding = EdgeInsets::symmetric(16, 12),
         .child = Row({.children = {iconButton("saved-back", "caret-left", kText, "back", [ctx] { Navigator::pop(*ctx); }),
                                    Expanded(Text(t->savedRecordings_titleUnified(),
                                                  {.style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w700, .color = kText},
                                                   .textAlign = TextAlign::center})),
                                    SizedBox({.width = 40, .height = 40})}})});
    return Container({.color = kMuted,
                      .child = SafeArea({.child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                          .children = {appBar, Expanded(ListView({.key = ValueKey("saved-list"),
                                                                                                  .padding = EdgeInsets::fromLTRB(16, 8, 16, 24)},
                                                                                                 spaced))}})})});
  }

 private:
  WidgetPtr emptyState(ProviderContainer* c, const Texts& t) {
    return Container({.key = ValueKey("saved-empty"),
                      .padding = EdgeInsets::all(32),
                      .child = Column({.crossAxisAlignment = CrossAxisAlignment::center,
                                       .spacing = 10,
                                       .children = {Icon(icon("microphone"), {.size = 40, .color = kSecondary}),
                                                    label(t->savedRecordings_empty(), 18, kText, true),
                                                    Text(t->savedRecordings_emptySubtitle(),
                                                         {.style = TextStyle{.fontSize = 14, .color = kSecondary}, .textAlign = TextAlign::center}),
                                                    GestureDetector({.onTap = [c] { goToNotes(*c); },
                                                                     .child = Row({.mainAxisSize = MainAxisSize::min,
                                                                                   .spacing = 4,
                                                                                   .children = {label(t->savedRecordings_goToNotes(), 14, kAccent, true),
                                                                                                Icon(icon("caret-right"), {.size = 14, .color = kAccent})}})})}})});
  }

  // The clearable set, recomputed when the linked records change.
  void refreshClearable(ProviderContainer* c, const std::vector<SavedRecording>& records) {
    // Builds are frequent and the summary is asynchronous work, so the text of the linked records
    // serves as a cheap test of whether anything relevant has changed.
    const std::string trigger = clearableTrigger(records);
    if (trigger == clearableTrigger_) return;
    // Stored before the work begins: builds that run while the summary is being computed find the
    // same text and do not start another.
    clearableTrigger_ = trigger;
    auto alive = alive_;
    // No captures here, for the same reason as in continueSession: the lambda is gone after this
    // statement, whereas its arguments live on in the coroutine.
    [](SavedPageState* self, ProviderContainer* c, std::shared_ptr<bool> alive, std::string trigger) -> Future<void> {
      auto computing = c->read(savedRecordingsServiceProvider)->clearableSummary();
      ClearableSummary summary;
      try {
        summary = co_await computing;
      } catch (...) {
        // The former summary stays in place, and the next attempt comes when the trigger changes.
        co_return;
      }
      // `alive` is tested first because `self` may no longer exist. A different trigger means that
      // the records changed during the computation; a newer run then owns the result, and this
      // outdated one is dropped.
      if (!*alive || self->clearableTrigger_ != trigger) co_return;
      self->setState([self, summary] { self->clearable_ = summary; });
    }(this, c, alive, trigger).ignore();
  }

  Future<void> clearProcessed(ProviderContainer* c, Texts t) {
    auto alive = alive_;
    // The environment and the service are fetched before the first wait, so the later steps do not
    // look them up again.
    auto env = c->read(recordingsEnvProvider);
    auto saved = c->read(savedRecordingsServiceProvider);
    auto computing = saved->clearableSummary();
    const ClearableSummary first = co_await computing;
    // The click is logged with the summary just computed, even when that shows there is nothing
    // left to free and the next line ends the action.
    env->emit(SavedRecordingEvents::savedRecordingClearCacheClicked(first.sizeBytes, first.excludedCount));
    if (first.sizeBytes == 0 || !*alive) co_return;
    auto asking = confirm(*c, t->savedRecordings_clearCacheDialogTitle(), t->savedRecordings_clearCacheDialogMessage(sizeMb(first.sizeBytes)),
                          t->savedRecordings_clearCacheConfirmButton(), t->recording_deleteCancel());
    if (!co_await asking) {
      // Carries the size that the dialog named, as that is what the user declined.
      env->emit(SavedRecordingEvents::savedRecordingClearCacheCancelled(first.sizeBytes));
      co_return;
    }
    if (!*alive) co_return;
    try {
      // Judged again: a note may have changed while the dialog was open.
      auto again = saved->clearableSummary();
      // Just the paths of this second summary are cleared, so a recording that stopped being
      // clearable while the dialog was open is kept. The logged size can therefore be smaller than
      // the one the dialog named.
      const ClearableSummary now = co_await again;
      auto clearing = saved->clearProcessedRecordings(now.paths);
      co_await clearing;
      env->emit(SavedRecordingEvents::savedRecordingClearCacheSucceeded(now.sizeBytes));
      notify(*c, true, t->savedRecordings_clearCacheSuccess());
    } catch (const std::exception& e) {
      // Reports the size from the first summary, as the second one may be the very step that
      // failed.
      env->emit(SavedRecordingEvents::savedRecordingClearCacheFailed(first.sizeBytes, e.what()));
      notify(*c, false, t->savedRecordings_clearCacheFailed());
    }
    if (*alive) setState([this] { clearableTrigger_.clear(); });
  }

  Future<void> discardAll(ProviderContainer* c, std::vector<OrphanedRecording> items, Texts t) {
    if (items.empty()) co_return;
    auto alive = alive_;
    std::int64_t total = 0, recoverable = 0;
    // Sums up what the question will say. Segments count as recoverable whatever their size. With
    // three recordings of 1, 2 and 3 MiB, one of them a segment, the total is 6 MiB and the
    // message warns of 1 recoverable among 3.
    for (const auto& o : items) {
      total += o.sizeBytes;
      if (o.kind == OrphanedRecordingKind::segment) ++recoverable;
    }
    const auto count = static_cast<std::int64_t>(items.size());
    const std::string size = formatRecordingSize(total);
    auto asking = confirm(*c, t->savedRecordings_discardAllConfirmTitle(count),
                          recoverable == 0 ? t->savedRecordings_discardAllConfirmMessage(count, size)
                                           : t->savedRecordings_discardAllConfirmMessageRecoverable(recoverable, count, size),
                          t->recording_deleteConfirm(), t->recording_deleteCancel());
    if (!co_await asking) {
      // The same three numbers as in the question, so the log shows what was declined.
      c->read(recordingsEnvProvider)->emit(RecordingEvents::orphanedRecordingsBulkDiscardCancelled(count, total, recoverable));
      co_return;
    }
    // If the page closed while the question was open, nothing is discarded, even after a yes.
    if (!*alive) co_return;
    // The list the user confirmed may be stale: only items of the latest scan that are not under
    // recovery go.
    auto orphans = c->read(orphanedRecordingsProvider);
    // build() scans again and also returns the fresh list, so no second read is needed.
    auto scanning = orphans->build();
    const auto latest = co_await scanning;
    // Despite its name this collects the recordings that will be discarded, not the ones to spare.
    std::vector<OrphanedRecording> keep;
    for (const auto& o : items) {
      // Compared by id, because the new scan has made new objects. A recording that was recovered
      // or deleted in the meantime is missing from the list and drops out here.
      bool present = std::any_of(latest.begin(), latest.end(), [&](const OrphanedRecording& l) { return l.id == o.id; });
      if (present && !recoveringOrphans_->count(o.id)) keep.push_back(o);
    }
    if (keep.empty()) co_return;
    auto discarding = orphans->discardMany(keep);
    co_await discarding;
    // The long list the user had unfolded is gone, so what remains starts collapsed again.
    if (*alive) setState([this] { showAllFound_ = false; });
  }

  // Static like upload() and remove(): none of them uses the page's own state, so each can run to
  // its end after the page has closed.
  static Future<void> share(ProviderContainer* c, SavedRecording r, Texts t) {
    auto env = c->read(recordingsEnvProvider);
    auto saved = c->read(savedRecordingsServiceProvider);
    std::error_code ec;
    // The error code keeps the test from throwing, and a file that cannot be examined counts as
    // gone. The saved list is cleaned before the message, so the stale entry can leave the list by
    // the time the user reads why.
    if (!std::filesystem::exists(env->reroot(r.path), ec)) {
      auto validating = saved->validateAndCleanOrphanedRecordings();
      co_await validating;
      notify(*c, false, t->savedRecordings_fileNoLongerAvailable());
      co_return;
    }
    const auto when = recordTimeOf(r.createdAt);
    // Declared outside the try block so that the outcome is logged after it; trouble while logging
    // is then not mistaken for a failed share.
    std::string status;
    try {
      auto sharing = c->read(recordingFileActionsProvider)->shareFiles({{env->reroot(r.path), recordingShareName(r.createdAt, r.path)}});
      status = co_await sharing;
    } catch (const std::exception& e) {
      // A failed share is logged but shows no banner.
      env->emit(SavedRecordingEvents::savedRecordingShareFailed(r.size, when, e.what(), r.elapsedTime));
      co_return;
    }
    // Every status other than "success" is logged as dismissed.
    if (status == "success") env->emit(SavedRecordingEvents::savedRecordingShareSuccess(r.size, when, r.elapsedTime));
    else env->emit(SavedRecordingEvents::savedRecordingShareDismiss(r.size, when, r.elapsedTime));
  }

  // The notes tab of the home screen, with everything the root navigator holds above its first
  // route (the settings sheets this page may have been opened from) closed.
  static void goToNotes(ProviderContainer& c) {
    // Without a host, or with no tab function set on it, the choice of the tab is skipped and the
    // navigation below still happens. The tab is chosen first, so the home screen already shows
    // the notes when the routes above it close.
    if (auto host = c.read(appActionHostProvider); host && host->selectHomeTab) host->selectHomeTab("notes");
    auto navigation = c.read(rootNavigationProvider);
    navigation->popToRoot();
    navigation->goHome();
  }

  static Future<void> upload(ProviderContainer* c, SavedRecording r, Texts t) {
    AppHaptics::tap();
    auto asking = consented(c, "saved_recording");
    // Asked before anything is read or logged, so a refusal leaves no trace of an upload.
    if (!co_await asking) co_return;
    auto env = c->read(recordingsEnvProvider);
    const auto when = recordTimeOf(r.createdAt);
    try {
      // The service gets the path alone. The copy of the record stays here for the events, which
      // need its size, date and length after the upload may have changed the stored one.
      auto uploading = c->read(savedRecordingsServiceProvider)->uploadRecording(r.path);
      auto note = co_await uploading;
      // Success is told only when a note came back (no signed-in user creates nothing).
      if (note) {
        env->emit(SavedRecordingEvents::savedRecordingUploaded(r.size, when, *note, r.elapsedTime));
        notify(*c, true, t->recording_uploadAndProcessSuccess());
      }
    } catch (const recording::NoteCreationRefusedException& e) {
      // The four handlers log the same event and differ in what they tell the user. Handlers are
      // tried in order, so the one for std::exception has to stay last or it would take the cases
      // that have a more exact message.
      env->emit(SavedRecordingEvents::savedRecordingUploadFailed(r.size, when, e.what(), r.path, r.elapsedTime));
      notify(*c, false, e.localizedMessage);
    } catch (const NoteLimitReachedException& e) {
      env->emit(SavedRecordingEvents::savedRecordingUploadFailed(r.size, when, e.what(), r.path, r.elapsedTime));
      notify(*c, false, limitMessage(*c, e));
    } catch (const FileDoesNotExistException& e) {
      env->emit(SavedRecordingEvents::savedRecordingUploadFailed(r.size, when, e.what(), r.path, r.elapsedTime));
      notify(*c, false, t->error_fileNotExist());
    } catch (const std::exception& e) {
      env->emit(SavedRecordingEvents::savedRecordingUploadFailed(r.size, when, e.what(), r.path, r.elapsedTime));
      notify(*c, false, t->recording_uploadFailed());
    }
  }

  static Future<void> remove(ProviderContainer* c, SavedRecording r, Texts t) {
    auto env = c->read(recordingsEnvProvider);
    // Safe only when the note holds the audio: an ERROR (or unknown) note may need this file.
    bool safe = false, uploading = false;
    // Without a note, or without a way to look one up, both flags stay false, and the question
    // below uses its warning text.
    if (r.noteId && env->getNote) {
      try {
        // The wait is limited to ten seconds so that a tap on delete gets an answer on a poor
        // connection too. Running out of time ends in the empty handler, like any other failed
        // lookup, and counts as not knowing.
        auto looking = env->getNote(*r.noteId).timeout(std::chrono::seconds(10));
        auto note = co_await looking;
        uploading = note && note->state == NoteSafety::uploading;
        // All three have to hold: the note was found, it has the audio, and its processing did not
        // fail. Otherwise this file may be the last usable copy.
        safe = note && noteHoldsAudio(*note) && !note->hasProcessingError;
      } catch (...) {
      }
    }
    // Either source is enough, since the note's state and the record's mark need not change at the
    // same moment. The dialog has no cancel label and its answer is ignored: it explains, and
    // nothing is deleted.
    if (uploading || r.uploading) {
      auto nav = c->read(rootNavigationProvider);
      auto telling = nav->showGenericDialog({t->action_ok(), t->savedRecordings_deleteBlockedTitle(),
                                            t->savedRecordings_deleteBlockedUploadingMessage(), false, false, std::nullopt});
      co_await telling;
      co_return;
    }
    // The same flag picks the message and the look: when the note holds the audio the button is
    // not shown as destructive.
    auto asking = confirm(*c, t->recording_deleteTitle(),
                          safe ? t->savedRecordings_deleteMessageSafe() : t->savedRecordings_deleteMessageWarning(),
                          t->recording_deleteConfirm(), t->recording_deleteCancel(), !safe);
    if (!co_await asking) co_return;
    const auto when = recordTimeOf(r.createdAt);
    try {
      auto deleting = c->read(savedRecordingsServiceProvider)->deleteRecording(r.path);
      co_await deleting;
      // Logged after the deletion has succeeded. A failure is logged by the handler below and
      // shows no banner.
      env->emit(SavedRecordingEvents::savedRecordingDeleted(r.size, when, r.elapsedTime));
    } catch (const std::exception& e) {
      env->emit(SavedRecordingEvents::savedRecordingDeletionFailed(r.size, when, e.what(), r.elapsedTime));
    }
  }

  // Session ids under recovery. Kept apart from the found recordings' ids, because each set is
  // asked about by its own kind of card.
  Busy recoveringSessions_ = std::make_shared<std::set<std::string>>();
  // Also consulted by the bulk discard, which leaves out the recordings listed here.
  Busy recoveringOrphans_ = std::make_shared<std::set<std::string>>();
  bool showAllFound_ = false;
  // True from the start, so the first build already counts as loading, before the microtask has
  // begun the scan.
  bool scanning_ = true;
  // The number of found recordings at the last build; a larger one collapses the list.
  std::size_t lastFoundCount_ = 0;
  // Empty until the first summary has arrived, and kept when a later one fails.
  std::optional<ClearableSummary> clearable_;
  // Begins as a marker that differs from the text of the records, even when no record is linked,
  // so the first build computes the summary.
  std::string clearableTrigger_ = "\x01";
  // Outlives the page through the copies held by its coroutines, which look here before they touch
  // the page again.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> SavedPage::createState() const { return std::make_unique<SavedPageState>(); }

}  // namespace

namespace {

// ---- the recordings waiting for the network, on the home list ----

class WaitingRecordings : public ConsumerWidget {
 public:
  WaitingRecordings() : ConsumerWidget(ValueKey("waiting-recordings")) {}
  WidgetPtr build(BuildContext& context, WidgetRef& ref) const override {
    // Rebuilt at every change of the saved list: a stop marks a record, a pass links it.
    ref.watch(recordingsRevisionProvider);
    // The service decides what is waiting; this section merely draws it and vanishes when the list
    // is empty.
    const auto waiting = ref.read(savedRecordingsServiceProvider)->waitingRecords();
    if (waiting.empty()) return SizedBox({.width = 0, .height = 0});
    Texts t = textsOf(context);
    ProviderContainer* c = &ProviderScope::containerOf(context);
    WidgetList cards;
    for (const SavedRecording& r : waiting) {
      std::vector<std::string> meta;
      // Milliseconds once more. The details are put together as on the saved tile, so a recording
      // reads the same in both places.
      if (r.elapsedTime) meta.push_back(formatRecordingDuration(std::chrono::milliseconds(*r.elapsedTime)));
      meta.push_back(formatRecordingSize(r.size));
      std::string details;
      for (const auto& m : meta) details += (details.empty() ? "" : " · ") + m;
      WidgetList header{Expanded(label(recordingDateText(*t.l, r.createdAt, Clock::current().nowLocal()), 15, kText, true, ValueKey("waiting-recording-title-" + r.path)))};
      // A record can be on this list while its upload is already running; it then shows the
      // spinner and the matching text below instead of the mark that it is stored on this device
      // alone.
      header.push_back(r.uploading ? spinner() : chip(t->savedRecordings_localOnly(), ChipTone::warning));
      WidgetPtr body = Row({.spacing = 12,
                            .children = {micTile(),
                                         Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                          .spacing = 4,
                                                          .children = {Row({.spacing = 8, .children = header}),
                                                                       label(details, 12, kSecondary),
                                                                       label(r.uploading ? t->noteLoading_title_uploading()
                                                                                         : t->noteLoading_tip_offlineRecording(),
                                                                             13, r.uploading ? kSecondary : kWarningText,
                                                                             false, ValueKey("waiting-recording-state-" + r.path))}}))}});
      // The recording is in the recordings on this device until its note is made.
      cards.push_back(GestureDetector({.onTap = [c] { c->read(rootNavigationProvider)->pushNamed("saved-recordings", {}, {}); },
                                       .child = card("waiting-recording-" + r.path, {body})}));
    }
    return Padding(EdgeInsets::fromLTRB(20, 4, 20, 12), Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                               .spacing = 12,
                                                               .children = cards}));
  }
};

}  // namespace

// The three entry points that other screens use. The widget classes stay private to the anonymous
// namespaces above, and no arguments are needed because each view reads its data from the
// providers.
WidgetPtr WaitingRecordingsSection() { return WaitingRecordings(); }
WidgetPtr NotesAttentionBanner() { return AttentionBanner(); }
WidgetPtr SavedRecordingsPage() { return SavedPage(); }

}  // namespace tess::app::recordings
