// The notes attention banner and sheet, and the saved recordings page.
#include <fmt/format.h>

#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/consumer.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/navigator.hpp>
#include <tess/toolkit/scroll.hpp>

#include "tess/app/core/logging/events/note_creation_events.hpp"
#include "tess/app/core/logging/events/saved_recording_events.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/features/notes/providers/note_creation.hpp"
#include "tess/app/features/recording/audio_recording_config.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/features/recordings/interrupted_recordings.hpp"
#include "tess/app/features/recordings/notes_attention.hpp"
#include "tess/app/features/recordings/orphaned_recordings.hpp"
#include "tess/app/features/recordings/recordings_env.hpp"
#include "tess/app/features/recordings/saved_recordings.hpp"
#include "tess/app/features/recordings/views/recordings_views.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/runtime/clock.hpp"

namespace tess::app::recordings {

using namespace tess::ui;
using recording::RecordingSession;

namespace {

const Color kSurface{0xFFFFFFFF}, kMuted{0xFFF4F3F8}, kText{0xFF14121A}, kSecondary{0xFF5E5A6B}, kAccent{0xFF6D4AFF},
    kOnAccent{0xFFFFFFFF}, kBorder{0xFFE4E1EC}, kError{0xFFD93025}, kWarning{0xFFFFF6E0};

// The catalogue of the interface locale (English when none is installed); it outlives the views.
struct Texts {
  const AppLocalizations* l = nullptr;
  const AppLocalizations* operator->() const { return l; }
};
Texts textsOf(BuildContext& context) {
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  const AppLocalizations* found = Localizations::of<AppLocalizations>(context);
  return {found ? found : english.get()};
}

WidgetPtr label(const std::string& text, double size, Color color, bool bold = false) {
  return Text(text, {.style = TextStyle{.fontSize = size, .fontWeight = bold ? FontWeight::w600 : FontWeight::w400, .color = color}});
}

WidgetPtr button(const std::string& key, const std::string& text, std::function<void()> onTap, bool filled, bool danger = false) {
  return GestureDetector(
      {.onTap = std::move(onTap),
       .child = Container({.alignment = Alignment::center(),
                           .padding = EdgeInsets::symmetric(14, 8),
                           .decoration = BoxDecoration{.color = filled ? kAccent : kSurface,
                                                       .border = Border::all(1, danger ? kError : kAccent),
                                                       .borderRadius = BorderRadius::circular(18)},
                           .child = Text(text, {.key = ValueKey(key),
                                                .style = TextStyle{.fontSize = 14, .fontWeight = FontWeight::w600,
                                                                   .color = filled ? kOnAccent : (danger ? kError : kAccent)}})})});
}

// Buttons two to a row, so four fit a phone's width.
WidgetPtr actionRows(WidgetList buttons) {
  WidgetList rows;
  for (std::size_t i = 0; i < buttons.size(); i += 2) {
    WidgetList row{buttons[i]};
    if (i + 1 < buttons.size()) row.push_back(buttons[i + 1]);
    rows.push_back(Row({.spacing = 8, .children = row}));
  }
  return Column({.crossAxisAlignment = CrossAxisAlignment::start, .spacing = 8, .children = rows});
}

WidgetPtr card(const std::string& key, WidgetList children) {
  return Container({.key = ValueKey(key),
                    .padding = EdgeInsets::all(14),
                    .decoration = BoxDecoration{.color = kSurface, .border = Border::all(1, kBorder),
                                                .borderRadius = BorderRadius::circular(14)},
                    .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 8, .children = children})});
}

std::string durationText(std::optional<Duration> d) {
  if (!d) return "";
  auto s = std::chrono::duration_cast<std::chrono::seconds>(*d).count();
  return fmt::format("{}:{:02}", s / 60, s % 60);
}

std::string sizeText(std::int64_t bytes) { return fmt::format("{:.1f} MB", bytes / 1048576.0); }

void notify(ProviderContainer& c, bool success, const std::string& message) {
  try {
    if (auto banners = c.read(globalNotificationManagerProvider)) {
      if (success) banners->showSuccess(message);
      else banners->showError(message);
    }
  } catch (...) {
  }
}

Future<bool> confirm(ProviderContainer& c, std::string title, std::string message, std::string action, std::string cancel,
                     bool destructive = true) {
  auto nav = c.read(rootNavigationProvider);
  auto asking = nav->showGenericDialog({action, title, message, destructive, false, cancel});
  auto answer = co_await asking;
  co_return answer.value_or(false);
}

NotesAttentionState attentionOf(ProviderContainer& c) {
  NotesAttentionInputs in;
  auto env = c.read(recordingsEnvProvider);
  in.segmentedEnabled = env->flagOn("segmented_recording_store", true);
  in.orphanBannerEnabled = env->flagOn("orphaned_recording_banner_enabled", true);
  in.interruptedCount = static_cast<std::int64_t>(c.read(interruptedRecordingServiceProvider)->sessions().size());
  in.orphans = &c.read(orphanedRecordingsProvider)->orphans();
  return computeNotesAttention(in, Clock::current().nowUtc());
}

// ---- actions shared by the sheet and the page ----

Future<void> recoverSession(ProviderContainer* c, RecordingSession s, Texts t) {
  try {
    auto recovering = c->read(interruptedRecordingServiceProvider)->recoverSession(s);
    auto note = co_await recovering;
    notify(*c, note.has_value(), note ? t->interruptedRecording_recoverySuccess() : t->interruptedRecording_recoveryFailed());
  } catch (const recording::NoteCreationRefusedException& e) {
    notify(*c, false, e.localizedMessage);
  } catch (const NoteLimitReachedException& e) {
    // The refusal is told to the user here as on the page.
    notify(*c, false, e.localizedDescription(NoteCreationMessages{}));
  } catch (...) {
    notify(*c, false, t->interruptedRecording_recoveryFailed());
  }
  auto scanning = c->read(orphanedRecordingsProvider)->build();
  co_await scanning;
}

Future<void> discardSession(ProviderContainer* c, RecordingSession s, Texts t) {
  auto asking = confirm(*c, t->interruptedRecording_discardConfirmTitle(), t->interruptedRecording_discardConfirmMessage(),
                        t->interruptedRecording_discardButton(), t->noteOptions_cancel());
  if (!co_await asking) co_return;
  auto discarding = c->read(interruptedRecordingServiceProvider)->discardSession(s);
  co_await discarding;
}

Future<void> continueSession(ProviderContainer* c, RecordingSession s, Texts t) {
  auto continuing = c->read(interruptedRecordingServiceProvider)->continueSession(s);
  if (!co_await continuing) notify(*c, false, t->interruptedRecording_continueFailed());
}

Future<void> recoverOrphan(ProviderContainer* c, OrphanedRecording o, Texts t) {
  try {
    auto recovering = c->read(orphanedRecordingsProvider)->recover(o);
    auto note = co_await recovering;
    notify(*c, note.has_value(),
           note ? t->savedRecordings_recoverableRecoverSuccess() : t->savedRecordings_recoverableRecoverFailed());
  } catch (const recording::NoteCreationRefusedException& e) {
    notify(*c, false, e.localizedMessage);
  } catch (const NoteLimitReachedException& e) {
    notify(*c, false, e.localizedDescription(NoteCreationMessages{}));
  } catch (...) {
    notify(*c, false, t->savedRecordings_recoverableRecoverFailed());
  }
}

Future<void> discardOrphan(ProviderContainer* c, OrphanedRecording o, Texts t) {
  auto asking = confirm(*c, t->savedRecordings_recoverableDiscardConfirmTitle(), t->savedRecordings_recoverableDiscardConfirmMessage(),
                        t->interruptedRecording_discardButton(), t->noteOptions_cancel());
  if (!co_await asking) co_return;
  auto discarding = c->read(orphanedRecordingsProvider)->discard(o);
  co_await discarding;
}

WidgetPtr sessionCard(ProviderContainer* c, const RecordingSession& s, const Texts& t) {
  std::string meta = durationText(s.totalDuration);
  return card("interrupted-" + s.sessionId,
              {label(t->interruptedRecording_recordingLabel(), 16, kText, true),
               label(meta.empty() ? t->interruptedRecording_sheetDisclaimer() : meta, 13, kSecondary),
               actionRows(
                    {button("interrupted-recover-" + s.sessionId, t->interruptedRecording_summarizeButton(),
                            [c, s, t] { recoverSession(c, s, t).ignore(); }, true),
                     button("interrupted-continue-" + s.sessionId, t->interruptedRecording_continueButton(),
                            [c, s, t] { continueSession(c, s, t).ignore(); }, false),
                     button("interrupted-discard-" + s.sessionId, t->interruptedRecording_discardButton(),
                            [c, s, t] { discardSession(c, s, t).ignore(); }, false, true)})});
}

WidgetPtr orphanCard(ProviderContainer* c, const OrphanedRecording& o, const Texts& t) {
  WidgetList actions;
  if (o.kind == OrphanedRecordingKind::segment && o.sizeBytes >= OrphanedRecordings::minimumRescueBytes)
    actions.push_back(button("orphan-recover-" + o.id, t->savedRecordings_recoverableRecoverButton(),
                             [c, o, t] { recoverOrphan(c, o, t).ignore(); }, true));
  actions.push_back(button("orphan-discard-" + o.id, t->interruptedRecording_discardButton(),
                           [c, o, t] { discardOrphan(c, o, t).ignore(); }, false, true));
  return card("orphan-" + o.id, {label(o.kind == OrphanedRecordingKind::segment ? t->savedRecordings_recoverableFileLabel()
                                                                                 : t->savedRecordings_foundAudioTitle(),
                                       16, kText, true),
                                 label(sizeText(o.sizeBytes), 13, kSecondary),
                                 actionRows( actions)});
}

// ---- the attention sheet ----

// A section's title; a tap opens the saved recordings page, where every item can be handled.
WidgetPtr sectionHeader(BuildContext& context, ProviderContainer* c, const std::string& key, const std::string& title,
                        const std::string& subtitle, std::optional<std::int64_t> orphanedCount) {
  BuildContext* ctx = &context;
  return GestureDetector(
      {.onTap =
           [ctx, c, orphanedCount] {
             if (orphanedCount)
               c->read(recordingsEnvProvider)->emit(NoteCreationEvents::notesAttentionOrphanedSectionTapped(*orphanedCount, "attention_sheet"));
             Navigator::pop(*ctx);
             c->read(rootNavigationProvider)->pushNamed("saved-recordings", {}, {});
           },
       .child = Container({.key = ValueKey(key),
                           .padding = EdgeInsets::symmetric(0, 4),
                           .child = Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                            .spacing = 2,
                                            .children = {label(title, 15, kText, true), label(subtitle, 13, kSecondary)}})})});
}

class AttentionSheet : public ConsumerWidget {
 public:
  AttentionSheet() : ConsumerWidget(ValueKey("attention-sheet")) {}
  WidgetPtr build(BuildContext& context, WidgetRef& ref) const override {
    ref.watch(recordingsRevisionProvider);
    ProviderContainer* c = &ProviderScope::containerOf(context);
    Texts t = textsOf(context);
    const NotesAttentionState state = attentionOf(*c);
    if (!state.hasAny()) {
      // Everything was handled: the sheet closes itself.
      if (!*closed_) {
        *closed_ = true;
        BuildContext* ctx = &context;
        Future<void>::microtask([ctx] { Navigator::pop(*ctx); }).ignore();
      }
    }
    WidgetList items{label(t->notesAttention_sheetTitle(state.total()), 18, kText, true)};
    const auto& sessions = c->read(interruptedRecordingServiceProvider)->sessions();
    if (!sessions.empty()) {
      items.push_back(sectionHeader(context, c, "attention-interrupted-section",
                                    t->notesAttention_interruptedSection(state.interruptedRecordingsCount),
                                    t->notesAttention_interruptedSubtitle(), std::nullopt));
      for (const auto& s : sessions) items.push_back(sessionCard(c, s, t));
    }
    if (state.orphanedRecordingsCount > 0) {
      items.push_back(sectionHeader(context, c, "attention-orphaned-section",
                                    t->notesAttention_orphanedSection(state.orphanedRecordingsCount),
                                    t->notesAttention_orphanedSubtitle(), state.orphanedRecordingsCount));
      for (const auto& o : c->read(orphanedRecordingsProvider)->orphans())
        if (countsForAttention(o, Clock::current().nowUtc())) items.push_back(orphanCard(c, o, t));
    }
    return Container({.padding = EdgeInsets::fromLTRB(20, 20, 20, 32),
                      .color = kSurface,
                      .child = SingleChildScrollView(Column({.mainAxisSize = MainAxisSize::min,
                                                             .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                             .spacing = 12,
                                                             .children = items}))});
  }

 private:
  std::shared_ptr<bool> closed_ = std::make_shared<bool>(false);
};

// ---- the banner ----

class AttentionBanner : public StatefulWidget {
 public:
  AttentionBanner() : StatefulWidget(ValueKey("notes-attention-banner-host")) {}
  std::unique_ptr<StateBase> createState() const override;
};

bool bannerShownLogged = false;

class AttentionBannerState : public ConsumerState<AttentionBanner> {
 public:
  void initState() override {
    ProviderContainer* c = &ProviderScope::containerOf(context());
    Future<void>::microtask([c] { refreshRecordings(*c).ignore(); }).ignore();
  }
  WidgetPtr buildWithRef(BuildContext& context) override {
    ref().watch(recordingsRevisionProvider);
    ProviderContainer* c = &ProviderScope::containerOf(context);
    const NotesAttentionState state = attentionOf(*c);
    if (!state.hasAny()) return SizedBox({.width = 0, .height = 0});
    auto env = c->read(recordingsEnvProvider);
    if (!bannerShownLogged) {
      bannerShownLogged = true;
      env->emit(NoteCreationEvents::notesAttentionBannerShown(state.pendingNotesCount, state.interruptedRecordingsCount,
                                                              state.orphanedRecordingsCount));
    }
    Texts t = textsOf(context);
    std::string title;
    switch (state.composition()) {
      case NotesAttentionComposition::notes: title = t->notesAttention_bannerTitle(state.total()); break;
      case NotesAttentionComposition::recordings: title = t->notesAttention_bannerTitleRecordings(state.total()); break;
      case NotesAttentionComposition::mixed: title = t->notesAttention_bannerTitleMixed(state.total()); break;
    }
    return GestureDetector(
        {.onTap =
             [c, env, state] {
               env->emit(NoteCreationEvents::notesAttentionBannerTapped(state.pendingNotesCount, state.interruptedRecordingsCount,
                                                                        state.orphanedRecordingsCount));
               BuildContext* root = c->read(rootNavigationProvider)->rootContext();
               if (root) showModalBottomSheet<bool>(*root, [](BuildContext&) -> WidgetPtr { return AttentionSheet(); }).ignore();
             },
         .child = Container({.key = ValueKey("notes-attention-banner"),
                             .padding = EdgeInsets::all(14),
                             .decoration = BoxDecoration{.color = kWarning, .borderRadius = BorderRadius::circular(14)},
                             .margin = EdgeInsets::fromLTRB(16, 8, 16, 4),
                             .child = Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                              .spacing = 4,
                                              .children = {label(title, 15, kText, true),
                                                           label(t->notesAttention_bannerSubtitle(), 13, kSecondary)}})})});
  }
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
    Future<void>::microtask([c] {
      c->read(savedRecordingsServiceProvider)->validateAndCleanOrphanedRecordings().ignore();
      refreshRecordings(*c).ignore();
    }).ignore();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    ref().watch(recordingsRevisionProvider);
    ProviderContainer* c = &ProviderScope::containerOf(context);
    Texts t = textsOf(context);
    auto saved = c->read(savedRecordingsServiceProvider);
    const auto& sessions = c->read(interruptedRecordingServiceProvider)->sessions();
    const auto& orphans = c->read(orphanedRecordingsProvider)->orphans();

    WidgetList items;
    if (!sessions.empty() || !orphans.empty()) {
      items.push_back(label(t->savedRecordings_attentionSection(), 16, kText, true));
      items.push_back(label(t->savedRecordings_attentionSectionSubtitle(), 13, kSecondary));
      for (const auto& s : sessions) items.push_back(sessionCard(c, s, t));
      for (const auto& o : orphans) items.push_back(orphanCard(c, o, t));
    }
    if (saved->records().empty() && items.empty()) {
      items.push_back(Container({.key = ValueKey("saved-empty"),
                                 .padding = EdgeInsets::all(24),
                                 .child = Column({.spacing = 8,
                                                  .children = {label(t->savedRecordings_empty(), 18, kText, true),
                                                               label(t->savedRecordings_emptySubtitle(), 14, kSecondary)}})}));
    } else if (!saved->records().empty()) {
      items.push_back(label(t->savedRecordings_keptOnDevice(), 13, kSecondary));
    }
    for (const auto& r : saved->records()) items.push_back(recordTile(c, r, t));
    WidgetList spaced;
    for (auto& w : items) spaced.push_back(Padding(EdgeInsets::fromLTRB(0, 0, 0, 10), w));

    WidgetPtr appBar = Container(
        {.padding = EdgeInsets::symmetric(16, 12),
         .child = Row({.children = {GestureDetector({.onTap = [c] { c->read(rootNavigationProvider)->popToRoot(); },
                                                     .child = Container({.key = ValueKey("saved-back"),
                                                                         .alignment = Alignment::center(),
                                                                         .width = 36,
                                                                         .height = 36,
                                                                         .child = label("‹", 24, kText, true)})}),
                                    Expanded(Text(t->savedRecordings_titleUnified(),
                                                  {.style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w700, .color = kText},
                                                   .textAlign = TextAlign::center})),
                                    SizedBox({.width = 36, .height = 36})}})});
    return Container({.color = kMuted,
                      .child = SafeArea({.child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                          .children = {appBar, Expanded(ListView({.key = ValueKey("saved-list"),
                                                                                                  .padding = EdgeInsets::fromLTRB(16, 8, 16, 24)},
                                                                                                 spaced))}})})});
  }

 private:
  WidgetPtr recordTile(ProviderContainer* c, const SavedRecording& r, const Texts& t) {
    const std::string key = r.path;
    WidgetList actions{button("saved-play-" + key, t->savedRecordings_playButton(), [c, r] { play(c, r).ignore(); }, false),
                       button("saved-share-" + key, t->savedRecordings_shareTooltip(), [c, r, t] { share(c, r, t).ignore(); }, false)};
    if (!r.noteId)
      actions.push_back(button("saved-upload-" + key, t->savedRecordings_recoverableRecoverButton(),
                               [c, r, t] { upload(c, r, t).ignore(); }, true));
    actions.push_back(button("saved-delete-" + key, t->savedRecordings_deleteTooltip(), [c, r, t] { remove(c, r, t).ignore(); }, false, true));
    std::string when = r.createdAt.substr(0, std::min<std::size_t>(16, r.createdAt.size()));
    if (when.size() > 10) when[10] = ' ';
    std::string meta = when + " · " + sizeText(r.size);
    if (r.elapsedTime) meta += " · " + durationText(std::chrono::milliseconds(*r.elapsedTime));
    return card("saved-" + key, {Row({.spacing = 8,
                                      .children = {Expanded(label(when, 16, kText, true)),
                                                   label(r.noteId ? t->savedRecordings_chipSynced() : t->savedRecordings_chipNotSaved(), 12,
                                                         r.noteId ? kAccent : kError, true)}}),
                                 label(meta, 13, kSecondary), actionRows( actions)});
  }

  static Future<void> play(ProviderContainer* c, SavedRecording r) {
    auto env = c->read(recordingsEnvProvider);
    try {
      auto playing = c->read(recordingFileActionsProvider)->play(env->reroot(r.path));
      co_await playing;
    } catch (...) {
    }
  }

  static Future<void> share(ProviderContainer* c, SavedRecording r, Texts t) {
    auto env = c->read(recordingsEnvProvider);
    auto saved = c->read(savedRecordingsServiceProvider);
    auto validating = saved->validateAndCleanOrphanedRecordings();
    co_await validating;
    if (!saved->lists(r.path)) {
      notify(*c, false, t->savedRecordings_fileNoLongerAvailable());
      co_return;
    }
    const auto when = std::chrono::system_clock::now();
    std::string status;
    try {
      auto sharing = c->read(recordingFileActionsProvider)->share(env->reroot(r.path), r.path);
      status = co_await sharing;
    } catch (const std::exception& e) {
      env->emit(SavedRecordingEvents::savedRecordingShareFailed(r.size, when, e.what(), r.elapsedTime));
      notify(*c, false, t->savedRecordings_recoverableExportFailed());
      co_return;
    }
    if (status == "success") env->emit(SavedRecordingEvents::savedRecordingShareSuccess(r.size, when, r.elapsedTime));
    else env->emit(SavedRecordingEvents::savedRecordingShareDismiss(r.size, when, r.elapsedTime));
  }

  static Future<void> upload(ProviderContainer* c, SavedRecording r, Texts t) {
    auto env = c->read(recordingsEnvProvider);
    const auto when = std::chrono::system_clock::now();
    try {
      auto uploading = c->read(savedRecordingsServiceProvider)->uploadRecording(r.path);
      auto note = co_await uploading;
      // Success is told only when a note came back (no signed-in user creates nothing).
      if (note) {
        env->emit(SavedRecordingEvents::savedRecordingUploaded(r.size, when, *note, r.elapsedTime));
        notify(*c, true, t->recording_uploadAndProcessSuccess());
      }
    } catch (const recording::NoteCreationRefusedException& e) {
    notify(*c, false, e.localizedMessage);
  } catch (const NoteLimitReachedException& e) {
      notify(*c, false, e.localizedDescription(NoteCreationMessages{}));
    } catch (const FileDoesNotExistException&) {
      notify(*c, false, t->error_fileNotExist());
    } catch (const std::exception& e) {
      env->emit(SavedRecordingEvents::savedRecordingUploadFailed(r.size, when, e.what(), r.path, r.elapsedTime));
      notify(*c, false, t->savedRecordings_recoverableRecoverFailed());
    }
  }

  static Future<void> remove(ProviderContainer* c, SavedRecording r, Texts t) {
    auto env = c->read(recordingsEnvProvider);
    if (r.uploading) {
      auto asking = confirm(*c, t->savedRecordings_deleteBlockedTitle(), t->savedRecordings_deleteBlockedUploadingMessage(),
                            t->noteOptions_cancel(), t->noteOptions_cancel(), false);
      co_await asking;
      co_return;
    }
    // Safe only when the note holds the audio: an ERROR (or unknown) note may need this file.
    bool safe = false;
    if (r.noteId && env->getNote) {
      try {
        auto looking = env->getNote(*r.noteId).timeout(std::chrono::seconds(10));
        auto note = co_await looking;
        safe = note && noteHoldsAudio(*note) && !note->hasProcessingError;
      } catch (...) {
      }
    }
    auto asking = confirm(*c, t->savedRecordings_deleteTooltip(),
                          safe ? t->savedRecordings_deleteMessageSafe() : t->savedRecordings_deleteMessageWarning(),
                          t->savedRecordings_deleteTooltip(), t->noteOptions_cancel(), !safe);
    if (!co_await asking) co_return;
    const auto when = std::chrono::system_clock::now();
    try {
      auto deleting = c->read(savedRecordingsServiceProvider)->deleteRecording(r.path);
      co_await deleting;
      env->emit(SavedRecordingEvents::savedRecordingDeleted(r.size, when, r.elapsedTime));
    } catch (const std::exception& e) {
      env->emit(SavedRecordingEvents::savedRecordingDeletionFailed(r.size, when, e.what(), r.elapsedTime));
    }
  }
};

std::unique_ptr<StateBase> SavedPage::createState() const { return std::make_unique<SavedPageState>(); }

}  // namespace

WidgetPtr NotesAttentionBanner() { return AttentionBanner(); }
WidgetPtr SavedRecordingsPage() { return SavedPage(); }

}  // namespace tess::app::recordings
