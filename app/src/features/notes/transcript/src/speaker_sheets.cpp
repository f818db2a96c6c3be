// The speaker sheets: the list of a note's speakers with renaming (a name another speaker bears
// merges the two after a question), and one segment's speaker (move it to another speaker, or
// rename its speaker for this segment or for all of its segments).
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
#include "tess/app/features/notes/models/note.hpp"
#include "tess/app/features/notes/models/note_output.hpp"
#include "tess/app/features/notes/models/transcription_data.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/providers/speaker_edits.hpp"
#include "tess/app/features/notes/transcript/speakers_page.hpp"
#include "tess/app/features/notes/transcript/transcript_logic.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace transcript_style;

namespace {

std::vector<DiarizationSegment> liveSegments(const SingleNote& note) {
  const auto& s = note.state();
  if (!s.note) return {};
  const BaseOutputData* out = s.note->outputFor(NoteOutputType::diarization);
  if (!out) return {};
  auto data = diarizationData(*out);
  return data ? data->segments : std::vector<DiarizationSegment>{};
}

WidgetPtr sheetFrame(BuildContext& context, const std::string& title, const std::optional<std::string>& subtitle,
                     std::function<void()> onBack, WidgetList body) {
  BuildContext* ctx = &context;
  WidgetList header;
  if (onBack) header.push_back(transcriptChip("speaker_sheet_back", "\u2039", std::move(onBack)));
  header.push_back(Expanded(Text(title, {.style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w700, .color = ink}})));
  header.push_back(transcriptChip("speaker_sheet_close", "\u2715", [ctx] { Navigator::of(*ctx).pop(); }));
  WidgetList children{Row({.spacing = 8, .children = std::move(header)})};
  if (subtitle) children.push_back(Text(*subtitle, {.style = TextStyle{.fontSize = 13, .color = muted}}));
  for (auto& w : body) children.push_back(std::move(w));
  // Lifted above the on-screen keyboard.
  const double keyboard = MediaQuery::maybeOf(context) ? MediaQuery::of(context).viewInsets.bottom : 0.0;
  return Semantics(title, Container({.padding = EdgeInsets::fromLTRB(16, 16, 16, 16 + keyboard),
                    .color = Colors::white,
                    .child = Column({.mainAxisSize = MainAxisSize::min,
                                     .crossAxisAlignment = CrossAxisAlignment::stretch,
                                     .spacing = 12,
                                     .children = std::move(children)})}));
}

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

WidgetPtr speakerCard(const std::string& key, const std::string& speakerId, const std::string& label,
                      std::optional<std::string> note, std::function<void()> onTap) {
  WidgetList row{Container({.decoration = BoxDecoration{.color = Color(SpeakerColors::getColor(speakerId)),
                                                        .shape = BoxShape::circle},
                            .width = 12,
                            .height = 12}),
                 Expanded(Text(label, {.style = TextStyle{.fontSize = 16, .color = ink}, .maxLines = 1,
                                       .overflow = TextOverflow::ellipsis}))};
  if (note) row.push_back(Text(*note, {.style = TextStyle{.fontSize = 13, .color = muted}}));
  return GestureDetector({.onTap = std::move(onTap),
                          .child = Container({.key = ValueKey(key),
                                              .padding = EdgeInsets::symmetric(14, 12),
                                              .decoration = BoxDecoration{.color = surface,
                                                                          .borderRadius = BorderRadius::circular(12)},
                                              .child = Row({.spacing = 10, .children = std::move(row)})})});
}

// Asks before a rename that merges two speakers.
Future<bool> askMerge(BuildContext& context, const std::string& name) {
  const auto& l = transcriptText(context);
  return askTranscriptQuestion(context, l.diarization_mergeOnRenameTitle(), l.diarization_mergeOnRenameMessage(name),
                               l.diarization_merge());
}

// Refreshes the tab at once (the edit is already shown) and tells the back end's answer;
// `afterSuccess` runs after the success banner.
void announce(const SpeakerSheetContext& sheet, Future<bool> call, std::string ok, std::string failed,
              std::function<void()> afterSuccess = {}) {
  if (sheet.changed) sheet.changed();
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
  explicit ManageSpeakersSheet(SpeakerSheetContext c) : sheet(std::move(c)) {}
  std::unique_ptr<StateBase> createState() const override;
  SpeakerSheetContext sheet;
};

class ManageSpeakersSheetState : public State<ManageSpeakersSheet> {
 public:
  void dispose() override {
    *alive_ = false;
    State::dispose();
  }

  WidgetPtr build(BuildContext& context) override {
    const auto& l = transcriptText(context);
    const std::string prefix = l.diarization_speakerPrefix();
    const auto speakers = aggregateSpeakers(liveSegments(*widget().sheet.note));
    if (renaming_) {
      std::string hint = l.diarization_speakerNameHint();
      for (const auto& s : speakers)
        if (s.speakerId == *renaming_) hint = speakerLabel(s, prefix);
      return sheetFrame(context, l.diarization_renameSpeaker(), std::nullopt, [this] { setState([&] { renaming_.reset(); }); },
                        {TextField({.key = ValueKey("speaker_name_field"),
                                    .controller = &field_,
                                    .decoration = {.hintText = hint},
                                    .autofocus = true,
                                    .textCapitalization = TextCapitalization::words,
                                    .maxLength = 50,
                                    .onSubmitted = [this](const std::string&) { save(); }}),
                         primaryButton("rename_speaker_save", l.diarization_renameSpeaker(), [this] { save(); })});
    }
    WidgetList body;
    for (const auto& s : speakers) {
      body.push_back(speakerCard("speaker_card_" + s.speakerId, s.speakerId, speakerLabel(s, prefix), std::nullopt,
                                 [this, s] {
                                   setState([&] {
                                     renaming_ = s.speakerId;
                                     field_.setText(s.name.value_or(""));
                                   });
                                 }));
    }
    // The note's choice to show its transcript without speaker labels.
    auto& container = ProviderScope::containerOf(context);
    const std::string noteId = widget().sheet.note->id();
    const bool hidden = container.read(diarizationHideSpeakersProvider(noteId));
    auto flip = [this, c = &container, noteId, hidden] {
      setDiarizationHideSpeakers(*c, noteId, !hidden);
      setState();
      if (widget().sheet.changed) widget().sheet.changed();
    };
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
                                                        Switch({.key = ValueKey("hide_speakers_switch"),
                                                                .value = hidden,
                                                                .onChanged = [flip](bool) { flip(); }})}})})}));
    BuildContext* ctx = &context;
    body.push_back(primaryButton("manage_speakers_done", l.diarization_updateTranscript(), [ctx] { Navigator::of(*ctx).pop(); }));
    return sheetFrame(context, l.diarization_manageSpeakers(), l.manageSpeakers_subtitle(), nullptr, std::move(body));
  }

 private:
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
    const auto speakers = aggregateSpeakers(liveSegments(*sheet.note));
    const std::string id = *renaming_;
    auto edited = std::find_if(speakers.begin(), speakers.end(), [&](const SpeakerInfo& s) { return s.speakerId == id; });
    if (edited == speakers.end()) {
      // The speaker is gone from the note (merged elsewhere meanwhile): nothing to rename.
      sheet.banners->showError(l.diarization_speakerNameUpdateFailed());
      setState([&] { renaming_.reset(); });
      return;
    }
    struct Texts {
      std::string merged, mergeFailed, renamed, renameFailed;
    };
    const Texts texts{l.diarization_mergeSpeakersSuccess(), l.diarization_mergeSpeakersFailed(),
                      l.diarization_speakerNameUpdated(), l.diarization_speakerNameUpdateFailed()};
    auto alive = alive_;
    if (auto target = mergeTargetFor(speakers, id, name)) {
      askMerge(context(), name)
          .then([this, alive, sheet, id, target = *target, name, texts, segmentCount = edited->segmentCount](bool yes) {
            if (!yes || !*alive || !mounted()) return;
            saving_ = true;
            auto call = sheet.edits->mergeSpeakers({id, target.speakerId}, target.speakerId, name);
            logTranscriptEvent(ProviderScope::containerOf(context()),
                               DiarizationEvents::logSpeakersMerged(sheet.note->id(), 2, segmentCount, target.speakerId));
            backToList();
            announce(sheet, std::move(call), texts.merged, texts.mergeFailed);
          })
          .ignore();
      return;
    }
    saving_ = true;
    const bool hadName = edited->name && !edited->name->empty();
    auto call = sheet.edits->renameSpeaker(id, name);
    logTranscriptEvent(ProviderScope::containerOf(context()),
                       DiarizationEvents::logSpeakerNameUpdated(sheet.note->id(), id, hadName, nameLength(name)));
    backToList();
    announce(sheet, std::move(call), texts.renamed, texts.renameFailed);
  }

  void backToList() {
    setState([&] {
      saving_ = false;
      renaming_.reset();
    });
  }

  std::optional<std::string> renaming_;
  bool saving_ = false;
  TextEditingController field_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
std::unique_ptr<StateBase> ManageSpeakersSheet::createState() const {
  return std::make_unique<ManageSpeakersSheetState>();
}

// ---- the speaker of one segment ----

class SegmentSpeakerSheet : public StatefulWidget {
 public:
  SegmentSpeakerSheet(SpeakerSheetContext c, std::int64_t index, bool renameAll)
      : sheet(std::move(c)), index(index), renameAll(renameAll) {}
  std::unique_ptr<StateBase> createState() const override;
  SpeakerSheetContext sheet;
  std::int64_t index;
  bool renameAll;  // open on the rename view with "apply to all" ticked
};

class SegmentSpeakerSheetState : public State<SegmentSpeakerSheet> {
 public:
  void initState() override {
    State::initState();
    renaming_ = applyToAll_ = widget().renameAll;
  }

  WidgetPtr build(BuildContext& context) override {
    const auto& l = transcriptText(context);
    const std::string prefix = l.diarization_speakerPrefix();
    const auto segments = liveSegments(*widget().sheet.note);
    const auto index = widget().index;
    if (index < 0 || index >= static_cast<std::int64_t>(segments.size())) return SizedBox();
    const DiarizationSegment& segment = segments[index];
    const std::string currentLabel = SpeakerColors::displayName(segment.speaker, segment.speakerName, prefix);
    if (renaming_) {
      return sheetFrame(context, l.diarization_renameSpeaker(), std::nullopt, [this] { setState([&] { renaming_ = false; }); },
                        {TextField({.key = ValueKey("segment_speaker_name_field"),
                                    .controller = &field_,
                                    .decoration = {.hintText = currentLabel},
                                    .autofocus = true,
                                    .textCapitalization = TextCapitalization::words,
                                    .maxLength = 50,
                                    .onSubmitted = [this](const std::string&) { rename(); }}),
                         Row({.spacing = 8,
                              .children = {Expanded(Text(l.diarization_applyToAllSegments(),
                                                         {.style = TextStyle{.fontSize = 14, .color = ink}})),
                                           Switch({.key = ValueKey("segment_speaker_apply_all"),
                                                   .value = applyToAll_,
                                                   .onChanged = [this](bool v) { setState([&] { applyToAll_ = v; }); }})}}),
                         primaryButton("segment_speaker_rename_save", l.diarization_renameAndSave(), [this] { rename(); })});
    }
    WidgetList body;
    for (const auto& s : uniqueSpeakers(segments)) {
      const bool isCurrent = s.speakerId == segment.speaker;
      const std::string label = SpeakerColors::displayName(s.speakerId, s.name, prefix);
      body.push_back(speakerCard("segment_speaker_option_" + s.speakerId, s.speakerId, label,
                                 isCurrent ? std::optional<std::string>(l.diarization_currentSpeaker()) : std::nullopt,
                                 isCurrent ? std::function<void()>() : [this, id = s.speakerId] { reassign(id); }));
    }
    body.push_back(primaryButton("segment_speaker_rename", l.diarization_rename(), [this, segment] {
      setState([&] {
        renaming_ = true;
        field_.setText(segment.speakerName.value_or(""));
      });
    }));
    return sheetFrame(context, l.diarization_editSegmentSpeaker(), l.diarization_editSegmentSpeakerSubtitle(), nullptr,
                      std::move(body));
  }

 private:
  void reassign(const std::string& speakerId) {
    const auto& l = transcriptText(context());
    const SpeakerSheetContext sheet = widget().sheet;
    const std::string ok = l.diarization_segmentReassigned();
    const std::string failed = l.diarization_segmentReassignFailed();
    auto call = sheet.edits->reassignSegmentSpeaker(widget().index, speakerId);
    Navigator::of(context()).pop();
    announce(sheet, std::move(call), ok, failed);
  }

  void rename() {
    const auto& l = transcriptText(context());
    const SpeakerSheetContext sheet = widget().sheet;
    const std::string name = trimWhite(field_.text());
    if (name.empty()) return;
    if (!isValidSpeakerName(name)) {
      sheet.banners->showError(l.diarization_invalidSpeakerName());
      return;
    }
    const auto segments = liveSegments(*sheet.note);
    const auto index = widget().index;
    if (index < 0 || index >= static_cast<std::int64_t>(segments.size())) return;
    std::string ok, failed;
    Future<bool> call;
    if (applyToAll_) {
      ok = l.diarization_speakerNameUpdated();
      failed = l.diarization_speakerNameUpdateFailed();
      call = sheet.edits->renameSpeaker(segments[index].speaker, name);
    } else {
      ok = l.diarization_segmentSpeakerUpdated();
      failed = l.diarization_segmentSpeakerUpdateFailed();
      call = sheet.edits->renameSegmentSpeaker(index, name);
    }
    // Logged once the back end took the new name.
    ProviderContainer* container = &ProviderScope::containerOf(context());
    const auto& segment = segments[index];
    auto logged = [container, event = DiarizationEvents::logSpeakerNameUpdated(
                                  sheet.note->id(), segment.speaker, segment.speakerName && !segment.speakerName->empty(),
                                  nameLength(name), applyToAll_ ? "all_segments" : "single_segment")] {
      logTranscriptEvent(*container, event);
    };
    Navigator::of(context()).pop();
    announce(sheet, std::move(call), ok, failed, logged);
  }

  bool renaming_ = false;
  bool applyToAll_ = false;
  TextEditingController field_;
};
std::unique_ptr<StateBase> SegmentSpeakerSheet::createState() const {
  return std::make_unique<SegmentSpeakerSheetState>();
}

}  // namespace

void showManageSpeakersSheet(BuildContext& context, SpeakerSheetContext sheet) {
  showModalBottomSheet<bool>(context, [sheet](BuildContext&) { return WidgetPtr(ManageSpeakersSheet(sheet)); },
                             SheetArgs{.isScrollControlled = true})
      .ignore();
}

void showSegmentSpeakerSheet(BuildContext& context, SpeakerSheetContext sheet, std::int64_t segmentIndex, bool renameAll) {
  showModalBottomSheet<bool>(
      context,
      [sheet, segmentIndex, renameAll](BuildContext&) { return WidgetPtr(SegmentSpeakerSheet(sheet, segmentIndex, renameAll)); },
      SheetArgs{.isScrollControlled = true})
      .ignore();
}

bool showsSpeakerRenameHint(WidgetRef& ref, bool editable, const std::vector<ShownSegment>& shown) {
  if (!editable || shown.empty() || (shown[0].speakerName && !shown[0].speakerName->empty())) return false;
  return watchFlag(ref, AppFlags::isSpeakerRenameHintEnabled) && !ref.watch(speakerRenameHintDismissedProvider);
}

void openSpeakerRenameHint(BuildContext& context, SpeakerSheetContext sheet) {
  auto& container = ProviderScope::containerOf(context);
  logTranscriptEvent(container, DiarizationEvents::logRenameHintTapped(sheet.note->id()));
  container.read(speakerRenameHintDismissedProvider.notifier()).dismiss().ignore();
  showSegmentSpeakerSheet(context, std::move(sheet), 0, true);
}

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
