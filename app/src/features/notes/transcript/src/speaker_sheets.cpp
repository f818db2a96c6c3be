// The speaker sheets: the list of a note's speakers with renaming (a name another speaker bears
// merges the two after a question), and one segment's speaker (move it to another speaker, or
// rename its speaker for this segment or for all of its segments).
#include <chrono>
#include <cmath>
#include <map>

#include "speakers_support.hpp"
#include "transcript_support.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/logging/events/diarization_events.hpp"
#include "tess/app/core/services/session_flags.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/notes/providers/find_in_note.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/providers/speaker_edits.hpp"
#include "tess/app/features/notes/transcript/speakers_page.hpp"
#include "tess/app/features/notes/transcript/transcript_logic.hpp"
#include "tess/app/features/recording/playback_controller.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/ui_kit/components/sheet_header.hpp"
#include "tess/app/ui_kit/controls/toggles.hpp"
#include "tess/toolkit/animated_size.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace transcript_style;

namespace {

// The speakers of the live note once it is loaded with them.
std::optional<DiarizationData> loadedDiarization(const SingleNote& note) {
  const auto& s = note.state();
  // A note that is reloading has no value in this sense even if an older copy is at hand, so
  // callers see no speakers until the load is done. knownDiarization is the lenient counterpart.
  if (!s.hasValue()) return std::nullopt;
  const BaseOutputData* out = s.note->outputFor(NoteOutputType::diarization);
  return out ? diarizationData(*out) : std::nullopt;
}

// An empty list stands both for a note not loaded yet and for one without speakers; callers that
// must tell them apart use loadedDiarization.
std::vector<DiarizationSegment> liveSegments(const SingleNote& note) {
  auto data = loadedDiarization(note);
  return data ? std::move(data->segments) : std::vector<DiarizationSegment>{};
}

// The speakers as the note's screen knew them when it opened a sheet (the live note may be
// reloading, or not have them yet).
std::optional<DiarizationData> knownDiarization(const SingleNote& note) {
  const auto& s = note.state();
  // Asks only for a note, not for a finished load, so an older copy still serves while a new one
  // is on its way. That makes it fit for the snapshot taken at the opening but not for checking
  // what is true now.
  if (!s.note) return std::nullopt;
  const BaseOutputData* out = s.note->outputFor(NoteOutputType::diarization);
  return out ? diarizationData(*out) : std::nullopt;
}

// The sheets' ground, its top corners rounded.
BoxDecoration sheetBackground() {
  return BoxDecoration{.color = page_palette::card, .borderRadius = BorderRadius::vertical(20, 0)};
}

// `heightCap`: the share of the screen's height the sheet takes at most (none: as tall as its
// content); its content scrolls under the header within it.
WidgetPtr sheetFrame(BuildContext& context, const std::string& title, const std::optional<std::string>& subtitle,
                     std::function<void()> onBack, WidgetList body, std::optional<double> heightCap = 0.85) {
  // The close button keeps a pointer to the context, so the caller must pass the context of the
  // sheet's own element, which lives as long as the button does.
  BuildContext* ctx = &context;
  WidgetList header;
  // A view without a way back passes an empty function and gets no back button; the title then
  // starts at the left edge.
  if (onBack) header.push_back(transcriptChip("speaker_sheet_back", "\u2039", std::move(onBack)));
  header.push_back(Expanded(Text(title, {.style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w700, .color = ink}})));
  header.push_back(transcriptChip("speaker_sheet_close", "\u2715", [ctx] { Navigator::of(*ctx).pop(); }));
  WidgetList children{DragHandle(), Row({.spacing = 8, .children = std::move(header)})};
  if (subtitle) children.push_back(Text(*subtitle, {.style = TextStyle{.fontSize = 13, .color = muted}}));
  // Flexible lets this part shrink once the height cap is reached, so that the content scrolls
  // while the handle, title and subtitle above it stay in place.
  children.push_back(Flexible(SingleChildScrollView(ScrollViewArgs{.key = ValueKey("speaker_sheet_content")},
                                                    Column({.mainAxisSize = MainAxisSize::min,
                                                            .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                            .spacing = 12,
                                                            .children = std::move(body)}))));
  // Lifted above the on-screen keyboard.
  const auto* media = MediaQuery::maybeOf(context);
  // Without media data the keyboard counts as closed, and the height cap below is dropped too,
  // since there is no screen height to take a share of.
  const double keyboard = media ? media->viewInsets.bottom : 0.0;
  // With a cap of 0.85 on a screen 800 high the sheet grows to at most 680. The keyboard's height
  // goes into the bottom padding, so the field and the button end up above it.
  return Semantics(title, Container({.padding = EdgeInsets::fromLTRB(16, 16, 16, 16 + keyboard),
                    .decoration = sheetBackground(),
                    .maxHeight = media && heightCap ? std::optional<double>(media->size.height * *heightCap) : std::nullopt,
                    .child = Column({.mainAxisSize = MainAxisSize::min,
                                     .crossAxisAlignment = CrossAxisAlignment::stretch,
                                     .spacing = 12,
                                     .children = std::move(children)})}));
}

// An empty handler makes a button that does nothing when tapped; the segment sheet passes one
// while the name cannot be saved. The dimming that goes with it is up to the caller.
WidgetPtr primaryButton(const std::string& key, const std::string& label, std::function<void()> onTap) {
  return GestureDetector({.onTap = std::move(onTap),
                          .child = Container({.key = ValueKey(key),
                                              .alignment = Alignment::center(),
                                              .padding = EdgeInsets::symmetric(16, 14),
                                              .decoration = BoxDecoration{.color = accent,
                                                                          .borderRadius = BorderRadius::circular(14)},
                                              .child = Text(label, {.style = TextStyle{.fontSize = 16,
                                                                                       .fontWeight = FontWeight::w600,
                                                                                       .color = Colors::white}})})});
}

// A speaker of the manage sheet: its sample's play button (dimmed and inert without audio), its
// label and a pencil; the rest of the card opens the renaming. The card's border is the accent
// while its sample plays.
WidgetPtr manageSpeakerCard(const std::string& speakerId, const std::string& label, bool playing,
                            std::function<void()> onPlay, std::function<void()> onTap) {
  // The presence of a play handler is the sole sign that there is audio. It is read here because
  // the handler itself is moved away below.
  const bool playable = static_cast<bool>(onPlay);
  WidgetPtr button = Container({.key = ValueKey("speaker_sample_" + speakerId),
                                .alignment = Alignment::center(),
                                .decoration = BoxDecoration{.color = playing ? accent : page_palette::card,
                                                            .border = Border::all(1, playing ? accent : Color(0xFFE3E1EA)),
                                                            .shape = BoxShape::circle},
                                .width = 36,
                                .height = 36,
                                .child = transcriptIcon(playing ? "pause" : "play", 16, playing ? Colors::white : accent)});
  // Without audio the dimmed button still takes its taps, so they do not reach the card.
  button = playable ? WidgetPtr(GestureDetector({.onTap = std::move(onPlay), .child = button}))
                    : WidgetPtr(GestureDetector({.onTap = [] {}, .child = Opacity(0.4, button)}));
  // The card's handler opens the renaming, while the play button inside has a handler of its own,
  // so a tap on the button does not also open the rename view.
  return GestureDetector(
      {.onTap = std::move(onTap),
       .child = Container({.key = ValueKey("speaker_card_" + speakerId),
                           .padding = EdgeInsets::symmetric(14, 10),
                           .decoration = BoxDecoration{.color = surface,
                                                       .border = Border::all(1, playing ? accent : surface),
                                                       .borderRadius = BorderRadius::circular(12)},
                           .child = Row({.crossAxisAlignment = CrossAxisAlignment::center,
                                         .spacing = 12,
                                         .children = {button,
                                                      Expanded(Text(label, {.style = TextStyle{.fontSize = 16, .color = ink},
                                                                            .maxLines = 1,
                                                                            .overflow = TextOverflow::ellipsis})),
                                                      transcriptIcon("pencil-simple", 18, muted)}})})});
}

// Asks before a rename that merges two speakers.
Future<bool> askMerge(BuildContext& context, const std::string& name) {
  // The message names the typed name, so the user sees which speaker the renamed one would join.
  // The caller goes on only when the answer is true.
  const auto& l = transcriptText(context);
  return askTranscriptQuestion(context, l.diarization_mergeOnRenameTitle(), l.diarization_mergeOnRenameMessage(name),
                               l.diarization_merge());
}

// Refreshes the tab at once (the edit is already shown) and tells the back end's answer;
// `afterSuccess` runs after the success banner.
void announce(const SpeakerSheetContext& sheet, Future<bool> call, std::string ok, std::string failed,
              std::function<void()> afterSuccess = {}) {
  // Expects a call that is already running, so that the refresh here finds the edit laid over the
  // note. The same refresh is repeated after the answer, when the note may have changed again, for
  // instance because a refused edit was withdrawn.
  if (sheet.changed) sheet.changed();
  // Everything the answer needs is copied or moved into the handler, since the sheet that made the
  // edit is often closed by then. It must not reach back to the sheet's state.
  call.then([sheet, ok = std::move(ok), failed = std::move(failed), afterSuccess = std::move(afterSuccess)](bool done) {
        if (done) sheet.banners->showSuccess(ok);
        else sheet.banners->showError(failed);
        if (done && afterSuccess) afterSuccess();
        if (sheet.changed) sheet.changed();
      })
      .ignore();
}

// A speaker name's length as the analytics count it (UTF-16 code units).
std::int64_t nameLength(const std::string& name) { return static_cast<std::int64_t>(toUtf16(name).size()); }

// ---- the speakers of a note ----

class ManageSpeakersSheet : public StatefulWidget {
 public:
  ManageSpeakersSheet(SpeakerSheetContext c, std::optional<DiarizationData> opened)
      : sheet(std::move(c)), opened(std::move(opened)) {}
  std::unique_ptr<StateBase> createState() const override;
  SpeakerSheetContext sheet;
  std::optional<DiarizationData> opened;  // the speakers as known when the sheet opened
};

// Shows two views in one sheet, the list and the rename field, and switches between them through
// one optional speaker id. Edits are sent without waiting for their answer: the view returns to
// the list at once and the banner follows later. At most one sample plays at a time, cut off at
// its end by the player's own updates.
class ManageSpeakersSheetState : public State<ManageSpeakersSheet> {
 public:
  using PlayerValue = AsyncValue<std::optional<recording::PlaybackState>>;

  void initState() override {
    State::initState();
    // Each listener gets a share of this flag and tests it before touching the object, in case a
    // notification still arrives after the sheet is disposed.
    auto alive = alive_;
    // Every snapshot of the live note and every edit laid over it, and the note's hide-speakers
    // setting, show at once.
    unlistenNote_ = widget().sheet.note->addListener([this, alive](const SingleNote::State&) {
      if (*alive && mounted()) setState();
    });
    hidden_ = ProviderScope::containerOf(context()).listen(
        diarizationHideSpeakersProvider(widget().sheet.note->id()), [this, alive](const bool*, const bool&) {
          if (*alive && mounted()) setState();
        });
    // The audio source is settled once, at the opening. If the note has none yet, or the caller
    // says that audio is unavailable, the play buttons stay inert for the life of the sheet.
    const auto& live = widget().sheet.note->state().note;
    if (live && widget().sheet.audioAvailable) audio_ = diarizationPlaybackSource(*live);
    if (!audio_) return;
    // The player's every state: the cards' play icons, and the end of the running sample.
    player_ = ProviderScope::containerOf(context()).listen(
        recording::playbackControllerProvider(*audio_), [this, alive](const PlayerValue*, const PlayerValue& next) {
          if (*alive && mounted()) playerMoved(next);
        });
  }

  void dispose() override {
    *alive_ = false;
    // Closing the sheet ends a sample it started; a player it never touched is left alone.
    if (audio_ && sampleStarted_)
      ProviderScope::containerOf(context()).read(recording::playbackControllerProvider(*audio_).notifier()).pauseIfPlaying().ignore();
    // Closed after the pause has been asked for, so the sheet still holds the player at that
    // moment. The base class is disposed last because the pause needs context().
    player_.close();
    hidden_.close();
    if (unlistenNote_) unlistenNote_();
    State::dispose();
  }

  // The list and the rename view cross-fade into each other, sliding by 30 % of their width in the
  // direction of travel, while the sheet eases to the new view's height; the views are clipped to
  // the sheet meanwhile.
  WidgetPtr build(BuildContext& context) override {
    const bool renaming = renaming_.has_value();
    // The two keys tell the switcher when the view has really changed. A rebuild of the same view,
    // such as after a new snapshot of the note, keeps its key and does not start the cross-fade.
    WidgetPtr view = KeyedSubtree(renaming ? buildRenameView(context) : buildListView(context),
                                  ValueKey(renaming ? "manage_speakers_rename" : "manage_speakers_list"));
    // As wide as the screen whichever view shows: only the height changes with the view.
    const double width = MediaQuery::of(context).size.width;
    // The fade takes 200 ms and the change of height 300 ms, so the new view is fully there while
    // the sheet is still settling.
    return SizedBox({.width = width, .child = AnimatedSize({.key = ValueKey("manage_speakers_size"),
                         .duration = std::chrono::milliseconds(300),
                         .curve = Curves::easeOutCubic,
                         .alignment = Alignment::topCenter(),
                         .child = TransitionSwitcher({.key = ValueKey("manage_speakers_views"),
                                                      .duration = std::chrono::milliseconds(200),
                                                      .switchInCurve = Curves::easeOut,
                                                      .switchOutCurve = Curves::easeIn,
                                                      .alignment = Alignment::topCenter(),
                                                      .fit = StackFit::expand,
                                                      .pose = slideFadePose(navigateForward_, 0.3),
                                                      .child = std::move(view)})})});
  }

 private:
  // The live note's speakers once it is loaded with them, else those known at the opening.
  std::vector<DiarizationSegment> currentSegments() const {
    // A loaded note wins even when its list of segments is empty; the older speakers fill in only
    // while there is no loaded answer.
    if (auto live = loadedDiarization(*widget().sheet.note)) return std::move(live->segments);
    return widget().opened ? widget().opened->segments : std::vector<DiarizationSegment>{};
  }

  // Shows the rename view for a speaker, or the list again (nullopt), sliding forward or back.
  void navigateTo(std::optional<std::string> renaming, bool forward) {
    // The direction and the target change in the same setState, because the next build reads both.
    // Set apart, a build in between could slide the view the wrong way.
    setState([&] {
      navigateForward_ = forward;
      renaming_ = std::move(renaming);
    });
  }

  // Must be called only while a speaker is being renamed, since the id is dereferenced without a
  // test; build makes that choice.
  WidgetPtr buildRenameView(BuildContext& context) {
    const auto& l = transcriptText(context);
    const std::string prefix = l.diarization_speakerPrefix();
    const auto speakers = aggregateSpeakers(currentSegments());
    // The general hint gives way to the speaker's present label, which shows who is being renamed
    // even when the field is empty. If the speaker has left the note meanwhile, no entry matches
    // and the general hint stays.
    std::string hint = l.diarization_speakerNameHint();
    for (const auto& s : speakers)
      if (s.speakerId == *renaming_) hint = speakerLabel(s, prefix);
    // Going back keeps the typed text in the controller, which does no harm: the next tap on a
    // card overwrites it before this view is shown again.
    return sheetFrame(context, l.diarization_renameSpeaker(), std::nullopt, [this] { navigateTo(std::nullopt, false); },
                      {TextField({.key = ValueKey("speaker_name_field"),
                                  .controller = &field_,
                                  .decoration = {.hintText = hint},
                                  .autofocus = true,
                                  .textCapitalization = TextCapitalization::words,
                                  .maxLength = 50,
                                  .onSubmitted = [this](const std::string&) { save(); }}),
                       primaryButton("rename_speaker_save", l.diarization_renameSpeaker(), [this] { save(); })});
  }

  WidgetPtr buildListView(BuildContext& context) {
    const auto& l = transcriptText(context);
    const std::string prefix = l.diarization_speakerPrefix();
    const auto speakers = aggregateSpeakers(currentSegments());
    WidgetList body;
    // The note's choice to show its transcript without speaker labels.
    auto& container = ProviderScope::containerOf(context);
    const std::string noteId = widget().sheet.note->id();
    // Reads through the subscription while it is open, and straight from the container otherwise.
    const bool hidden = hidden_.isClosed() ? container.read(diarizationHideSpeakersProvider(noteId)) : hidden_.read();
    // Sets the opposite of the value this build has drawn, not of whatever is stored at the tap.
    // Two taps on the same drawing thus write the same value twice and do not cancel each other.
    auto flip = [this, c = &container, noteId, hidden] {
      setDiarizationHideSpeakers(*c, noteId, !hidden);
      if (widget().sheet.changed) widget().sheet.changed();
    };
    // The row and the switch inside it share one handler. The switch's own new value is ignored,
    // so there is one place that decides what is written.
    body.push_back(GestureDetector(
        {.onTap = flip,
         .child = Container({.key = ValueKey("hide_speakers_row"),
                             .padding = EdgeInsets::symmetric(14, 12),
                             .decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(12)},
                             .child = Row({.crossAxisAlignment = CrossAxisAlignment::center,
                                           .spacing = 10,
                                           .children = {Expanded(Column(
                                                            {.crossAxisAlignment = CrossAxisAlignment::start,
                                                             .spacing = 2,
                                                             .children = {Text(l.diarization_hideSpeakers(),
                                                                               {.style = TextStyle{.fontSize = 16, .color = ink}}),
                                                                          Text(l.diarization_hideSpeakersSubtitle(),
                                                                               {.style = TextStyle{.fontSize = 13, .color = muted}})}})),
                                                        ReusableSwitch({.key = ValueKey("hide_speakers_switch"),
                                                                        .value = hidden,
                                                                        .onChanged = [flip](bool) { flip(); }})}})})}));
    body.push_back(Container({.color = line, .height = 1}));
    // Asked once for all the cards, so that they agree on one state of the player within a build.
    const bool playerPlaying = isPlayerPlaying();
    for (const auto& s : speakers) {
      std::function<void()> play;
      // Left empty without audio, which is what makes the card dim its button.
      if (audio_) play = [this, id = s.speakerId] { togglePlaySpeaker(id); };
      // Both tests are needed: the remembered speaker stays set when the player is paused from
      // elsewhere, and the player may be running for a reason other than a sample.
      body.push_back(manageSpeakerCard(s.speakerId, speakerLabel(s, prefix), playerPlaying && playing_ == s.speakerId,
                                       std::move(play), [this, s] {
                                         // The field gets the stored name and not the default
                                         // label. A speaker without a name starts with an empty
                                         // field and sees the label as its hint, so the label is
                                         // not saved as a name by accident.
                                         field_.setText(s.name.value_or(""));
                                         navigateTo(s.speakerId, true);
                                       }));
    }
    BuildContext* ctx = &context;
    // Only closes the sheet. Each rename was already sent when it was saved, so there is nothing
    // left to apply here.
    body.push_back(primaryButton("manage_speakers_done", l.diarization_updateTranscript(), [ctx] { Navigator::of(*ctx).pop(); }));
    return sheetFrame(context, l.diarization_manageSpeakers(), l.manageSpeakers_subtitle(), nullptr, std::move(body));
  }

  // Turns the typed name into a rename or, when another speaker already bears it, into a merge
  // after a question. The steps run from cheap checks to the edit: an empty name is ignored
  // silently, an invalid one gets a banner, and both leave the rename view open.
  void save() {
    if (saving_ || !renaming_) return;
    const auto& l = transcriptText(context());
    const SpeakerSheetContext& sheet = widget().sheet;
    const std::string name = trimWhite(field_.text());
    if (name.empty()) return;
    if (!isValidSpeakerName(name)) {
      sheet.banners->showError(l.diarization_invalidSpeakerName());
      return;
    }
    // Gathered anew here, because the note may have changed since the view was drawn and both the
    // merge check and the log need the present speakers.
    const auto speakers = aggregateSpeakers(currentSegments());
    const std::string id = *renaming_;
    // An iterator into the local list, valid only within this method. The merge handler below
    // therefore takes a copy of the segment count and not the iterator.
    auto edited = std::find_if(speakers.begin(), speakers.end(), [&](const SpeakerInfo& s) { return s.speakerId == id; });
    if (edited == speakers.end()) {
      // The speaker is gone from the note (merged elsewhere meanwhile): nothing to rename.
      sheet.banners->showError(l.diarization_speakerNameUpdateFailed());
      navigateTo(std::nullopt, false);
      return;
    }
    struct Texts {
      std::string merged, mergeFailed, renamed, renameFailed;
    };
    // The texts are fetched while the context is certainly there and travel as plain strings,
    // since the answer may arrive after the sheet has closed.
    const Texts texts{l.diarization_mergeSpeakersSuccess(), l.diarization_mergeSpeakersFailed(),
                      l.diarization_speakerNameUpdated(), l.diarization_speakerNameUpdateFailed()};
    auto alive = alive_;
    // With "s1" named Ann and "s2" named Bob, renaming "s2" to Ann finds "s1" as the target. The
    // call then merges {"s2", "s1"} into "s1" under the name Ann, so the speaker who already had
    // the name keeps its id.
    if (auto target = mergeTargetFor(speakers, id, name)) {
      askMerge(context(), name)
          .then([this, alive, sheet, id, target = *target, name, texts, segmentCount = edited->segmentCount](bool yes) {
            // The sheet can be closed while the question is open, so the flag and mounted() are
            // checked before any member is used. A "no" leaves the rename view and the typed name
            // as they were.
            if (!yes || !*alive || !mounted()) return;
            saving_ = true;
            auto call = sheet.edits->mergeSpeakers({id, target.speakerId}, target.speakerId, name);
            // Logs two speakers, as this path joins exactly one pair, and the number of segments
            // the renamed speaker had before the merge.
            logTranscriptEvent(ProviderScope::containerOf(context()),
                               DiarizationEvents::logSpeakersMerged(sheet.note->id(), 2, segmentCount, target.speakerId));
            // The view changes before the answer is known; a failure is then told by a banner over
            // the list.
            backToList();
            announce(sheet, std::move(call), texts.merged, texts.mergeFailed);
          })
          .ignore();
      return;
    }
    saving_ = true;
    // Only tells the log whether an earlier name was replaced. An empty stored name counts as
    // none, and the value comes from the speakers gathered before the edit.
    const bool hadName = edited->name && !edited->name->empty();
    // The edit starts before the view goes back and the tab is refreshed, so that both already
    // draw the new name.
    auto call = sheet.edits->renameSpeaker(id, name);
    logTranscriptEvent(ProviderScope::containerOf(context()),
                       DiarizationEvents::logSpeakerNameUpdated(sheet.note->id(), id, hadName, nameLength(name)));
    backToList();
    announce(sheet, std::move(call), texts.renamed, texts.renameFailed);
  }

  void backToList() {
    // Released at once and not at the back end's answer, so another speaker can be renamed while
    // the first call is still running.
    saving_ = false;
    navigateTo(std::nullopt, false);
  }

  // Answers false for each stage at which there is no running player: no audio, a closed
  // subscription, a player still loading or failed, and a player without a state.
  bool isPlayerPlaying() const {
    if (!audio_ || player_.isClosed()) return false;
    const PlayerValue value = player_.read();
    const auto* state = value.valueOrNull();
    return state && *state && (*state)->isPlaying();
  }

  // Plays a speaker's earliest segment and stops at its end; the same speaker's button pauses it.
  void togglePlaySpeaker(const std::string& speakerId) {
    if (!audio_) return;
    auto& container = ProviderScope::containerOf(context());
    const auto provider = recording::playbackControllerProvider(*audio_);
    // Remembered for dispose, which pauses the player only if this sheet has used it. It stays set
    // after a pause, since a later pauseIfPlaying is then simply one more request.
    sampleStarted_ = true;
    // The remembered speaker alone is not enough: after the sample has been paused from elsewhere,
    // the same button has to start it again.
    if (playing_ == speakerId && isPlayerPlaying()) {
      container.read(provider.notifier()).pauseIfPlaying().ignore();
      setState([&] {
        playing_.reset();
        stopAt_.reset();
      });
      return;
    }
    // Points into the local list below, so it is used only within this call; the later step gets
    // the end time by value.
    const DiarizationSegment* sample = nullptr;
    const auto segments = currentSegments();
    // The strict comparison keeps the first of two segments with the same start. With starts at
    // 12.0 and 3.5 seconds the one at 3.5 is played, wherever it stands in the list.
    for (const auto& segment : segments)
      if (segment.speaker == speakerId && (!sample || segment.start < sample->start)) sample = &segment;
    if (!sample) return;
    // The old end is cleared before the seek. If one speaker's sample ended at 10 s and the next
    // begins at 30 s, playerMoved would otherwise see 30 past 10 and pause the new sample at once.
    setState([&] {
      playing_ = speakerId;
      stopAt_.reset();
    });
    // Whole milliseconds, to the nearest.
    const auto from = std::chrono::milliseconds(std::llround(sample->start * 1000));
    const auto to = std::chrono::milliseconds(std::llround(sample->end * 1000));
    auto alive = alive_;
    ProviderContainer* c = &container;
    container.read(provider.notifier())
        .seek(std::chrono::duration_cast<Duration>(from))
        .then([this, alive, c, provider, speakerId, to] {
          // A sheet closed meanwhile, or another speaker asked for since, starts nothing.
          if (!*alive || !mounted() || playing_ != speakerId) return Future<void>::value();
          // Set only after the seek is done. While the player still stands at 40 s, an end of 7 s
          // would count as passed and the sample would be paused before it began.
          stopAt_ = std::chrono::duration_cast<Duration>(to);
          return c->read(provider.notifier()).ensurePlaying();
        })
        .catchError([](std::exception_ptr) {})
        .ignore();
  }

  // Called for each state of the player and the place where a sample ends. It acts only while
  // playing, so a sample paused by hand keeps its end and still stops there if playback goes on.
  void playerMoved(const PlayerValue& next) {
    const auto* state = next.valueOrNull();
    if (playing_ && stopAt_ && state && *state && (*state)->isPlaying() && (*state)->position >= *stopAt_) {
      ProviderScope::containerOf(context()).read(recording::playbackControllerProvider(*audio_).notifier()).pauseIfPlaying().ignore();
      // Cleared with the end time so that the next updates, which may still report playing until
      // the pause takes effect, do not ask for it again. The setState below redraws the icons.
      playing_.reset();
      stopAt_.reset();
    }
    setState();
  }

  std::optional<std::string> renaming_;  // the speaker being renamed: the rename view shows
  bool navigateForward_ = true;          // the direction of the last change of view
  // Guards the short stretch in which an edit is started and the view goes back; it does not tell
  // whether a call to the back end is still running.
  bool saving_ = false;
  TextEditingController field_;
  std::optional<recording::AudioRecordingInput> audio_;  // the note's audio, as the sheet opened
  ProviderSubscription<PlayerValue> player_;
  ProviderSubscription<bool> hidden_;  // the note's hide-speakers setting
  std::function<void()> unlistenNote_;
  std::optional<std::string> playing_;  // the speaker whose sample was started last
  // Empty unless the sought position has been reached, which is how playerMoved knows that there
  // is an end to watch for.
  std::optional<Duration> stopAt_;
  bool sampleStarted_ = false;
  // Shared with the listeners and the pending steps, so it outlives this object and can tell them
  // that it is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
std::unique_ptr<StateBase> ManageSpeakersSheet::createState() const {
  return std::make_unique<ManageSpeakersSheetState>();
}

// ---- the speaker of one segment ----

class SegmentSpeakerSheet : public StatefulWidget {
 public:
  SegmentSpeakerSheet(SpeakerSheetContext c, std::int64_t index, std::optional<DiarizationSegment> segment, bool renameAll)
      : sheet(std::move(c)), index(index), segment(std::move(segment)), renameAll(renameAll) {}
  std::unique_ptr<StateBase> createState() const override;
  SpeakerSheetContext sheet;
  std::int64_t index;
  std::optional<DiarizationSegment> segment;  // the segment as shown when the sheet opened
  bool renameAll;  // open on the rename view with "apply to all" ticked
};

// Offers the note's speakers for one segment, or a field to rename the present one. Either edit is
// started first, then the sheet closes, and the banner comes afterwards from announce. The segment
// is kept as it looked at the opening, while the list of speakers follows the live note.
class SegmentSpeakerSheetState : public State<SegmentSpeakerSheet> {
 public:
  void initState() override {
    State::initState();
    // One argument sets both: a sheet asked to rename everywhere skips the list and has the box
    // ticked. The box can still be unticked.
    renaming_ = applyToAll_ = widget().renameAll;
    // The choice starts on the segment's own speaker, so the list's button means renaming until
    // another row is picked. If the segment is not known yet, build sets this once it is.
    if (widget().segment) selected_ = widget().segment->speaker;
    // The list follows every snapshot of the live note (it waits on a spinner until the note has
    // its speakers).
    auto alive = alive_;
    unlistenNote_ = widget().sheet.note->addListener([this, alive](const SingleNote::State&) {
      if (*alive && mounted()) setState();
    });
  }

  void dispose() override {
    *alive_ = false;
    if (unlistenNote_) unlistenNote_();
    State::dispose();
  }

  WidgetPtr build(BuildContext& context) override {
    const auto& l = transcriptText(context);
    const std::string prefix = l.diarization_speakerPrefix();
    const auto segments = liveSegments(*widget().sheet.note);
    const std::optional<DiarizationSegment> segment = sheetSegment(segments);
    // Done once, on the first build that has the segment. Later snapshots of the note also cause
    // builds, and they must not overwrite what the user is typing.
    if (segment && !prefilled_) {
      // The field starts with the segment's name, or the speaker's default label when it has none.
      prefilled_ = true;
      // Empty only when the sheet opened before the segment was known; a choice already made is
      // kept.
      if (selected_.empty()) selected_ = segment->speaker;
      field_.setText(segment->speakerName && !segment->speakerName->empty()
                         ? *segment->speakerName
                         : SpeakerColors::displayName(segment->speaker, std::nullopt, prefix));
    }
    // Comes before the wait for the speakers, so a sheet opened for renaming shows its field at
    // once. A save made before the segment is known does nothing, as rename checks for that.
    if (renaming_) {
      // Each change of the text calls setState, so the button brightens with the first visible
      // character and dims again when only white space is left.
      const bool canSave = !saving_ && !trimWhite(field_.text()).empty();
      // A tap anywhere on the row flips the box; the box takes no taps of its own.
      WidgetPtr applyToAll = GestureDetector(
          {.onTap = [this] { setState([&] { applyToAll_ = !applyToAll_; }); },
           .child = Container({.key = ValueKey("segment_speaker_apply_all_row"),
                               .padding = EdgeInsets::symmetric(0, 6),
                               .child = Row({.crossAxisAlignment = CrossAxisAlignment::center,
                                             .spacing = 10,
                                             .children = {ReusableCheckbox({.key = ValueKey("segment_speaker_apply_all"),
                                                                            .value = applyToAll_}),
                                                          Expanded(Text(l.diarization_applyToAllSegments(),
                                                                        {.style = TextStyle{.fontSize = 14, .color = ink}}))}})})});
      // Leads to the list even if the sheet opened directly on this view. The height cap is turned
      // off here because the content is a field, one row and a button.
      return sheetFrame(context, l.diarization_renameSpeaker(), std::nullopt, [this] { setState([&] { renaming_ = false; }); },
                        {TextField({.key = ValueKey("segment_speaker_name_field"),
                                    .controller = &field_,
                                    .decoration = {.hintText = l.diarization_speakerNameHint()},
                                    .autofocus = true,
                                    .textCapitalization = TextCapitalization::words,
                                    .maxLength = 50,
                                    .onChanged = [this](const std::string&) { setState(); },
                                    .onSubmitted = [this](const std::string&) { rename(); }}),
                         std::move(applyToAll),
                         Opacity(canSave ? 1.0 : 0.4,
                                 primaryButton("segment_speaker_rename_save", l.diarization_renameAndSave(),
                                               canSave ? std::function<void()>([this] { rename(); }) : std::function<void()>()))},
                        std::nullopt);
    }
    // Both parts are needed: the segment may be known from the opening while the live list is
    // still empty, and a list without speakers would offer nothing to choose.
    if (segments.empty() || !segment)
      return Container({.key = ValueKey("segment_speaker_loading"),
                        .padding = EdgeInsets::fromLTRB(16, 16, 16, 16),
                        .decoration = sheetBackground(),
                        .height = 160,
                        .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                         .children = {DragHandle(), Expanded(Center(CircularProgressIndicator()))}})});
    // One row per speaker, in the order they first speak, between thin rules.
    WidgetList options;
    for (const auto& s : uniqueSpeakers(segments)) {
      // Compared with the segment as the sheet holds it, so the mark and the pencil stay on the
      // same row while the live note changes.
      const bool isCurrent = s.speakerId == segment->speaker;
      const std::string label = SpeakerColors::displayName(s.speakerId, s.name, prefix);
      // Added before each row but the first, so three speakers get two rules and none hangs below
      // the last.
      if (!options.empty()) options.push_back(Container({.color = line, .height = 1}));
      options.push_back(optionRow(s.speakerId, isCurrent ? label + " " + l.diarization_currentSpeaker() : label, isCurrent));
    }
    WidgetList body{Column({.key = ValueKey("segment_speaker_options"),
                            .mainAxisSize = MainAxisSize::min,
                            .crossAxisAlignment = CrossAxisAlignment::stretch,
                            .children = std::move(options)}),
                    primaryButton("segment_speaker_rename", l.diarization_rename(), [this] { confirmChoice(); })};
    // Capped lower than the other sheets: on a screen 800 high it takes at most 480, and a long
    // list of speakers scrolls within that.
    return sheetFrame(context, l.diarization_editSegmentSpeaker(), l.diarization_editSegmentSpeakerSubtitle(), nullptr,
                      std::move(body), 0.60);
  }

 private:
  // The sheet's segment: as it was shown when the sheet opened, else (opened before the note had
  // its speakers) the live one at its index.
  std::optional<DiarizationSegment> sheetSegment(const std::vector<DiarizationSegment>& segments) const {
    // The opening snapshot wins over the live segment at the same index, so what the user sees
    // named as current does not switch under them.
    if (widget().segment) return widget().segment;
    const auto index = widget().index;
    // The index is signed and comes from the caller, so it is tested for being negative before it
    // is compared with the size.
    if (index >= 0 && index < static_cast<std::int64_t>(segments.size())) return segments[index];
    return std::nullopt;
  }

  // The current speaker's row edits its name by its pencil; any other row is a choice that a
  // second tap takes back.
  WidgetPtr optionRow(const std::string& speakerId, const std::string& label, bool isCurrent) {
    WidgetList row{Container({.decoration = BoxDecoration{.color = Color(SpeakerColors::getColor(speakerId)),
                                                          .shape = BoxShape::circle},
                              .width = 12,
                              .height = 12}),
                   Expanded(Text(label, {.style = TextStyle{.fontSize = 16,
                                                            .fontWeight = isCurrent ? FontWeight::w600 : FontWeight::w400,
                                                            .color = ink},
                                         .maxLines = 1,
                                         .overflow = TextOverflow::ellipsis}))};
    const bool chosen = selected_ == speakerId;
    // The current row has no radio dot: it stands for keeping the speaker, and its pencil opens
    // the renaming.
    if (isCurrent) {
      row.push_back(GestureDetector({.onTap = [this] { setState([&] { renaming_ = true; }); },
                                     .child = Container({.key = ValueKey("segment_speaker_edit_current"),
                                                         .padding = EdgeInsets::all(4),
                                                         .child = transcriptIcon("pencil-simple", 18, muted)})}));
    } else {
      row.push_back(RadioDot(chosen, ValueKey("segment_speaker_radio_" + speakerId)));
    }
    WidgetPtr card = Container({.key = ValueKey("segment_speaker_option_" + speakerId),
                                .padding = EdgeInsets::symmetric(4, 14),
                                .color = page_palette::card,
                                .child = Row({.crossAxisAlignment = CrossAxisAlignment::center,
                                              .spacing = 10,
                                              .children = std::move(row)})});
    if (isCurrent) return card;
    // With current speaker "s1", a tap on "s2" selects "s2" and a second tap goes back to "s1".
    // The current row itself has no such handler.
    return GestureDetector({.onTap = [this, speakerId] {
                              setState([&] { selected_ = selected_ == speakerId ? currentSpeaker() : speakerId; });
                            },
                            .child = card});
  }

  // Gives an empty string when the segment is not known; the list is not shown in that case, so
  // its button cannot be tapped then.
  std::string currentSpeaker() const {
    const auto segment = sheetSegment(liveSegments(*widget().sheet.note));
    return segment ? segment->speaker : std::string();
  }

  // The list's button: the current speaker renames, another one takes the segment.
  void confirmChoice() {
    const std::string current = currentSpeaker();
    if (selected_ == current) {
      setState([&] { renaming_ = true; });
      return;
    }
    // Checked against the live note and not the drawn list, since a merge may have removed the
    // chosen speaker after the last build.
    const auto segments = liveSegments(*widget().sheet.note);
    const bool present =
        std::any_of(segments.begin(), segments.end(), [&](const DiarizationSegment& d) { return d.speaker == selected_; });
    if (present) {
      reassign(selected_);
      return;
    }
    // The chosen speaker left the note meanwhile.
    widget().sheet.banners->showError(transcriptText(context()).diarization_segmentReassignFailed());
    // The choice falls back to the segment's own speaker, because the selected row no longer
    // exists and a second tap would only fail again.
    setState([&] { selected_ = current; });
  }

  void reassign(const std::string& speakerId) {
    if (saving_) return;
    saving_ = true;
    const auto& l = transcriptText(context());
    // This copy and the two texts are taken before the sheet is popped; after the pop only local
    // values are used.
    const SpeakerSheetContext sheet = widget().sheet;
    const std::string ok = l.diarization_segmentReassigned();
    const std::string failed = l.diarization_segmentReassignFailed();
    // Goes by the index alone, while the text in the sheet comes from the opening snapshot. The
    // index must therefore still mean the same segment in the live note.
    auto call = sheet.edits->reassignSegmentSpeaker(widget().index, speakerId);
    Navigator::of(context()).pop();
    announce(sheet, std::move(call), ok, failed);
  }

  void rename() {
    const auto& l = transcriptText(context());
    const SpeakerSheetContext sheet = widget().sheet;
    const std::string name = trimWhite(field_.text());
    // Repeats the button's own condition, because the keyboard's submit key calls this method
    // directly and does not pass through the dimmed button.
    if (saving_ || name.empty()) return;
    if (!isValidSpeakerName(name)) {
      sheet.banners->showError(l.diarization_invalidSpeakerName());
      return;
    }
    const auto index = widget().index;
    const std::optional<DiarizationSegment> segment = sheetSegment(liveSegments(*sheet.note));
    // Without a segment there is no speaker to rename and no index known to be valid, so the sheet
    // just stays open.
    if (!segment) return;
    std::string ok, failed;
    Future<bool> call;
    // With the box ticked the edit is addressed by speaker id and reaches each of that speaker's
    // lines; without it, by index, and the speaker's other segments keep their name.
    if (applyToAll_) {
      ok = l.diarization_speakerNameUpdated();
      failed = l.diarization_speakerNameUpdateFailed();
      call = sheet.edits->renameSpeakerOfEveryLine(segment->speaker, name);
    } else {
      ok = l.diarization_segmentSpeakerUpdated();
      failed = l.diarization_segmentSpeakerUpdateFailed();
      call = sheet.edits->renameSegmentSpeaker(index, name);
    }
    // Logged once the back end took the new name.
    ProviderContainer* container = &ProviderScope::containerOf(context());
    // The event is built now, while the old name and the state of the box are at hand, and sent
    // only after success. The list of speakers in the other sheet logs its rename right away,
    // before the answer.
    auto logged = [container, event = DiarizationEvents::logSpeakerNameUpdated(
                                  sheet.note->id(), segment->speaker, segment->speakerName && !segment->speakerName->empty(),
                                  nameLength(name), applyToAll_ ? "all_segments" : "single_segment")] {
      logTranscriptEvent(*container, event);
    };
    // Stays set, as the sheet is closing: a second submit during the closing animation would
    // otherwise send the edit again and pop another route.
    saving_ = true;
    Navigator::of(context()).pop();
    announce(sheet, std::move(call), ok, failed, logged);
  }

  bool renaming_ = false;
  bool applyToAll_ = false;
  // Keeps the prefilled text from being written again by later builds.
  bool prefilled_ = false;
  bool saving_ = false;
  std::string selected_;  // the speaker the list's button gives the segment
  TextEditingController field_;
  std::function<void()> unlistenNote_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
std::unique_ptr<StateBase> SegmentSpeakerSheet::createState() const {
  return std::make_unique<SegmentSpeakerSheetState>();
}

}  // namespace

void showManageSpeakersSheet(BuildContext& context, SpeakerSheetContext sheet) {
  // Taken before the sheet opens, so that it has speakers to show if the live note is reloading
  // during its first build.
  std::optional<DiarizationData> opened = knownDiarization(*sheet.note);
  // The builder holds its own copies, as it may be run again long after this function and its
  // arguments are gone.
  showModalBottomSheet<bool>(
      context, [sheet, opened](BuildContext&) { return WidgetPtr(ManageSpeakersSheet(sheet, opened)); },
      SheetArgs{.isScrollControlled = true})
      .ignore();
}

void showSegmentSpeakerSheet(BuildContext& context, SpeakerSheetContext sheet, std::int64_t segmentIndex, bool renameAll) {
  std::optional<DiarizationSegment> segment;
  // With no speakers known, or an index outside the list, the segment stays empty. The sheet then
  // looks it up in the live note by the index, and shows a spinner until it is there.
  if (auto known = knownDiarization(*sheet.note))
    if (segmentIndex >= 0 && segmentIndex < static_cast<std::int64_t>(known->segments.size()))
      segment = known->segments[segmentIndex];
  showModalBottomSheet<bool>(
      context,
      [sheet, segmentIndex, segment, renameAll](BuildContext&) {
        return WidgetPtr(SegmentSpeakerSheet(sheet, segmentIndex, segment, renameAll));
      },
      SheetArgs{.isScrollControlled = true})
      .ignore();
}

bool showsSpeakerRenameHint(WidgetRef& ref, bool editable, const std::vector<ShownSegment>& shown) {
  // Only the first shown segment counts, which is also the one the hint opens. If it already has a
  // name the hint stays away, even when later speakers have none.
  if (!editable || shown.empty() || (shown[0].speakerName && !shown[0].speakerName->empty())) return false;
  // The dismissal is watched only while the flag is on. Watching both makes the hint vanish
  // without a reload when either one changes.
  return watchFlag(ref, AppFlags::isSpeakerRenameHintEnabled) && !ref.watch(speakerRenameHintDismissedProvider);
}

void openSpeakerRenameHint(BuildContext& context, SpeakerSheetContext sheet) {
  auto& container = ProviderScope::containerOf(context);
  logTranscriptEvent(container, DiarizationEvents::logRenameHintTapped(sheet.note->id()));
  // Dismissed by the tap itself, whether or not a name is saved afterwards, and without waiting
  // for the dismissal to finish before the sheet opens.
  container.read(speakerRenameHintDismissedProvider.notifier()).dismiss().ignore();
  // Opens on the first segment with the rename view showing and the box for all segments ticked,
  // so that one name covers that speaker throughout the note.
  showSegmentSpeakerSheet(context, std::move(sheet), 0, true);
}

// As wide as its text needs and no wider than its place allows: Flexible lets a long text shrink
// to one line with an ellipsis, while the pencil keeps its size.
WidgetPtr speakerRenameHintChip(const std::string& text, std::function<void()> onTap) {
  return GestureDetector(
      {.onTap = std::move(onTap),
       .child = Container({.key = ValueKey("speaker_rename_hint"),
                           .padding = EdgeInsets::symmetric(10, 6),
                           .decoration = BoxDecoration{.color = accent.withOpacity(0.10), .borderRadius = BorderRadius::circular(16)},
                           .child = Row({.mainAxisSize = MainAxisSize::min,
                                         .spacing = 6,
                                         .children = {transcriptIcon("pencil-simple", 14, accent),
                                                      Flexible(Text(text, {.style = TextStyle{.fontSize = 13, .color = accent},
                                                                           .maxLines = 1,
                                                                           .overflow = TextOverflow::ellipsis}))}})})});
}

}  // namespace tess::app
