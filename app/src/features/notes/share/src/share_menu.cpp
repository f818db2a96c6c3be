/*
 * Decides what can be shared from a note, and builds the share button and the state behind the
 * sheet it opens. Plain functions turn a note, an output type and a set of facts into an ordered
 * list of tiles. The sheet's state gathers those facts on each build from watched providers, gives
 * each tile its title, icon and action, and passes the list to NoteShareBottomSheet for drawing.
 * Changing the kind or the timestamp setting goes through setState, so text, tiles and actions are
 * recomputed together. Actions capture copies of the share context, since many run after the sheet
 * is closed.
 */
#include "tess/app/features/notes/share/share_menu.hpp"

#include <any>
#include <memory>

#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/logging/events/note_detail_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/media_utils.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/feature_intro/feature_intro_controller.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/core/note_models/note_utils.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"
#include "tess/app/features/notes/share/export_actions.hpp"
#include "tess/app/features/notes/share/share_sheet.hpp"
#include "tess/app/features/notes/share/share_with_others.hpp"
#include "tess/app/features/notes/outputs/live_notes.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/providers/speaker_edits.hpp"
#include "tess/app/features/notes/transcript/speakers_page.hpp"
#include "tess/app/features/notes/transcript/translation_flows.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/app/ui_kit/components/layout_widgets.hpp"
#include "tess/app/ui_kit/theme/page_palette.hpp"

namespace tess::app {

using namespace tess::ui;

// These kinds get the two Markdown-related text tiles in shareTilesFor and the Markdown variants
// of PDF and print when the sheet is built. Adding a kind here changes both places at once.
bool isMarkdownShareKind(NoteOutputType kind) {
  return kind == NoteOutputType::summary || kind == NoteOutputType::keynotes || kind == NoteOutputType::templates;
}

namespace {

// A missing output and one that is not yet completed both give false. A true result therefore also
// proves that outputFor(kind) is not null, which offersSpeakersInSwitcher relies on when it
// dereferences it.
bool outputCompleted(const Note& note, NoteOutputType kind) {
  const BaseOutputData* out = note.outputFor(kind);
  return out && out->state == NoteOutputState::completed;
}

// The kinds the switcher can move between. Summary is also a Markdown kind; transcript and
// diarization are not.
bool isTextKind(NoteOutputType kind) {
  return kind == NoteOutputType::summary || kind == NoteOutputType::transcript || kind == NoteOutputType::diarization;
}

}  // namespace

// Summary and transcript must both be completed because the switcher draws a segment for each of
// them unconditionally. The kind tested is the current selection, so the switcher stays in place
// while the user moves between its segments, and a sheet opened on, say, an email never has one.
bool showsShareKindSwitcher(const Note& note, NoteOutputType kind) {
  return isTextKind(kind) && !NoteUtils::isDocumentNote(note) && outputCompleted(note, NoteOutputType::summary) &&
         outputCompleted(note, NoteOutputType::transcript);
}

// A diarization that completed without finding any segments does not earn a speakers option. The
// completed check has to come first, as it guards the dereference below.
bool offersSpeakersInSwitcher(const Note& note) {
  if (!outputCompleted(note, NoteOutputType::diarization)) return false;
  auto data = diarizationData(*note.outputFor(NoteOutputType::diarization));
  return data && !data->segments.empty();
}

// A note whose input is neither an audio nor a meeting recording keeps the default facts. For an
// audio recording either a local file or an external path counts as a source.
NoteAudioFacts noteAudioFacts(const Note& note) {
  NoteAudioFacts f;
  if (const auto* audio = note.input.as<NoteInput::AudioRecording>()) {
    f.hasLocal = !audio->localPath.empty();
    f.hasSource = f.hasLocal || (audio->externalPath && !audio->externalPath->empty());
    f.isVideo = audio->externalPath && MediaUtils::isVideoFile(*audio->externalPath);
  } else if (const auto* meeting = note.input.as<NoteInput::MeetingRecording>()) {
    // A meeting recording is known only by its URL, so hasLocal is not set here and audioOffered
    // has to rely on the reachability answer, unless the note is a sample.
    f.hasSource = !meeting->audioUrl.empty();
    f.isVideo = f.hasSource && MediaUtils::isVideoFile(meeting->audioUrl);
  }
  return f;
}

// Example: a recording with an empty local path and a filled external path has a source but no
// local file. It is refused while remoteReachable is empty or false, and offered once it is true,
// provided audioSourceUrl yields an address. With a local file the answer is true at once,
// whatever the network check says.
bool audioOffered(const Note& note, std::optional<bool> remoteReachable) {
  const NoteAudioFacts f = noteAudioFacts(note);
  if (!f.hasSource) return false;
  if (f.hasLocal || note.isSampleNote) return true;
  return audioSourceUrl(note).has_value() && remoteReachable.value_or(false);
}

// The order of the pushes is the order on the sheet. Example: an owned transcript of a recording,
// with text, both flags on and audio offered, gives shareWithOthers, sendToMyEmail, pdfAndDocx,
// plainText, audio, print. The summary of the same note has plainTextWithoutMarkdown in place of
// plainText and ends with markdown.
std::vector<ShareTile> shareTilesFor(const Note& note, NoteOutputType kind, const ShareMenuFacts& facts) {
  std::vector<ShareTile> tiles;
  const bool markdownKind = isMarkdownShareKind(kind);
  // Diarization is left out here and at the email tile below, so switching the sheet to speakers
  // removes both.
  if (facts.ownsNote && facts.shareToWebOn && (kind == NoteOutputType::summary || kind == NoteOutputType::transcript))
    tiles.push_back(ShareTile::shareWithOthers);
  // The original file depends neither on ownership nor on there being text, so it can be offered
  // when the chosen output is empty. Image notes are excluded although their input is also a
  // document.
  if (const auto* doc = note.input.as<NoteInput::Document>();
      doc && !NoteUtils::isImageNote(note) && (!doc->localPath.empty() || (doc->externalPath && !doc->externalPath->empty())))
    tiles.push_back(ShareTile::originalDocument);
  if (facts.ownsNote && facts.sendToMyEmailOn && (kind == NoteOutputType::summary || kind == NoteOutputType::transcript) &&
      facts.hasText)
    tiles.push_back(ShareTile::sendToMyEmail);
  if (facts.hasText) tiles.push_back(ShareTile::pdfAndDocx);
  // Markdown kinds get this tile and the markdown tile at the end without looking at hasText; the
  // plain-text tile of the other kinds needs it. The two branches exclude each other, which lets
  // both tiles use the same widget key.
  if (markdownKind) {
    tiles.push_back(ShareTile::plainTextWithoutMarkdown);
  } else if (facts.hasText) {
    tiles.push_back(ShareTile::plainText);
  }
  if (facts.audioOffered && kind != NoteOutputType::todolist && kind != NoteOutputType::keynotes && kind != NoteOutputType::email)
    tiles.push_back(ShareTile::audio);
  if (kind == NoteOutputType::email && facts.hasText) tiles.push_back(ShareTile::mailApp);
  if (facts.hasText) tiles.push_back(ShareTile::print);
  if (markdownKind) tiles.push_back(ShareTile::markdown);
  return tiles;
}

// The button follows the state of the very kind on screen: a completed summary does not bring up a
// button on an unfinished transcript. Kinds that are not listed never show one, so a new kind has
// to be added here to become shareable.
bool showsShareButton(const Note& note, NoteOutputType kind) {
  switch (kind) {
    case NoteOutputType::summary:
    case NoteOutputType::transcript:
    case NoteOutputType::email:
    case NoteOutputType::keynotes:
    case NoteOutputType::diarization:
    case NoteOutputType::todolist:
    case NoteOutputType::templates:
      return outputCompleted(note, kind);
    default:
      return false;
  }
}

namespace {

// Falls back to English when the lookup throws for the current locale. The catalogue is returned
// with shared ownership because the tile actions keep it to word their messages after the sheet
// and its context are gone.
std::shared_ptr<const AppLocalizations> shareCatalogueOf(BuildContext& context) {
  const Locale locale = Localizations::localeOf(context);
  try {
    return std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(LocaleTag(locale.languageCode, locale.countryCode)));
  } catch (const std::exception&) {
    return std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(LocaleTag("en")));
  }
}

// Reads the account once without subscribing; an empty result means nobody is signed in. The sheet
// itself watches the provider instead, because it must react to a sign-in while it is open.
std::optional<std::string> signedInUid(ProviderContainer& container) {
  const AuthUser& user = container.read(authNotifierProvider);
  return user ? std::optional<std::string>(user->uid) : std::nullopt;
}

// Carries the note as it was when the sheet opened. Later changes to the live note affect only the
// count of pending access requests, not the text that is shared.
class NoteShareSheetView : public StatefulWidget {
 public:
  NoteShareSheetView(Note note, NoteOutputType initialType)
      : StatefulWidget(ValueKey("note_share_sheet")), note(std::move(note)), initialType(initialType) {}
  std::unique_ptr<StateBase> createState() const override;
  Note note;
  NoteOutputType initialType;
};

class NoteShareSheetState : public ConsumerState<NoteShareSheetView> {
 public:
  void initState() override {
    ConsumerState::initState();
    const Note& note = widget().note;
    selected_ = widget().initialType;
    auto& container = ProviderScope::containerOf(context());
    // Without a preferences service the setting keeps its default of false, so timestamps are
    // shown.
    if (auto prefs = container.read(sharedPrefsServiceProvider)) hideTimestamps_ = prefs->getShareHideTimestamps();
    services_ = container.read(noteShareServicesProvider);
    services_->log(NoteDetailEvents::shareSheetOpened(note.id, std::string(note.input.type())));
    // The first tile counts the access requests of the live note.
    if (!note.isSampleNote && !isSampleNoteId(note.id)) {
      // For sample notes live_ stays null, which pendingRequests takes to mean that there is
      // nothing to count.
      live_ = container.read(singleNoteFamilyProvider)->watch(note.id);
      // The flag is captured by shared pointer so the callback can test it without touching this.
      // It must be tested before mounted(), which already needs a living state object.
      auto alive = alive_;
      unlisten_ = live_->addListener([this, alive](const SingleNote::State&) {
        // The empty change is enough: the rebuild calls pendingRequests again, and that reads the
        // new value from live_.
        if (*alive && mounted()) setState([] {});
      });
    }
  }

  void dispose() override {
    *alive_ = false;
    // There is no listener to remove for a sample note. The flag is cleared before this so that a
    // callback still on its way does nothing.
    if (unlisten_) unlisten_();
    ConsumerState::dispose();
  }

  // Pending access requests: none for a sample note, else the live note's count, else the count
  // of the note as opened.
  std::int64_t pendingRequests() const {
    const Note& opened = widget().note;
    if (opened.isSampleNote || !live_) return 0;
    // A present count wins even when it is zero. Example: opened with 2 requests that are then all
    // answered, the live count 0 is returned and not the old 2; the old 2 is used only while the
    // live note or its count is missing.
    if (const auto& now = live_->state().note; now && now->pendingAccessRequestCount) return *now->pendingAccessRequestCount;
    return opened.pendingAccessRequestCount.value_or(0);
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const Note& note = widget().note;
    auto l10n = shareCatalogueOf(context);
    // Watched rather than read, so that signing in or out while the sheet is open decides
    // ownership, and with it the owner's tiles, again.
    const AuthUser& user = ref().watch(authNotifierProvider);
    const std::optional<std::string> uid = user ? std::optional<std::string>(user->uid) : std::nullopt;
    const TranscriptTranslationState& translation = ref().watch(transcriptTranslationStateProvider);
    const bool hideSpeakers = ref().watch(diarizationHideSpeakersProvider(note.id));

    // Everything an action needs to know about the content is collected here and copied into the
    // closures below. An action therefore shares what the sheet showed when its tile was built.
    NoteShareContext base;
    base.selectedType = selected_;
    base.note = note;
    base.hideTimestamps = hideTimestamps_;
    base.hideSpeakers = hideSpeakers;
    // A translation on screen is what is shared (unless the view was switched back).
    auto chosen = [](const std::map<std::string, bool>& views, const std::string& id) {
      auto it = views.find(id);
      // A note without an entry counts as showing its translation; only a stored false means that
      // the user switched back to the original.
      return it == views.end() || it->second;
    };
    if (const BaseOutputData* t = note.outputFor(NoteOutputType::transcript))
      if (auto data = transcriptionData(*t); data && data->translatedSegments && !data->translatedSegments->empty() &&
                                            chosen(translation.plainShowsTranslation, note.id))
        base.transcriptSegments = data->translatedSegments;
    // The speaker view has its own switch, separate from the plain one, so one view can be shared
    // translated while the other is shared in the original.
    if (const BaseOutputData* d = note.outputFor(NoteOutputType::diarization))
      if (auto data = diarizationData(*d);
          data && data->hasTranslation() && chosen(translation.speakersShowTranslation, note.id))
        base.diarizationSegments = data->translatedSegments;
    // The transcript as the note's tab shows it: by speaker, unless the tab shows the plain view.
    if (const BaseOutputData* d = note.outputFor(NoteOutputType::diarization))
      if (auto data = diarizationData(*d); data && !data->segments.empty())
        base.transcriptBySpeaker = speakerViewShown(note.id).value_or(true);

    // Has to follow the lines that fill base, since the text depends on the kind, the hide
    // settings and any translation set there. Missing and empty text both make hasText false,
    // which drops the PDF, print, email and non-Markdown plain-text tiles.
    const auto text = shareTextFor(base, *l10n);
    ShareMenuFacts facts;
    facts.ownsNote = !isReadOnlyFor(note, uid);
    facts.shareToWebOn = watchFlag(ref(), AppFlags::isShareToWebEnabled);
    facts.sendToMyEmailOn = watchFlag(ref(), AppFlags::isSendToMyEmailEnabled);
    facts.hasText = text && !text->empty();
    // Audio kept only on the server is offered once the check of its address has answered that it
    // is still there; while the check runs it is not.
    std::optional<bool> reachable;
    if (const auto url = audioSourceUrl(note)) {
      const auto reach = ref().watch(noteOriginalReachableProvider(*url));
      // Without a value the optional stays empty and audioOffered treats it as no. Because the
      // provider is watched, the audio tile appears by itself once the answer arrives.
      if (const bool* value = reach.valueOrNull()) reachable = *value;
    }
    facts.audioOffered = audioOffered(note, reachable);

    const bool markdownKind = isMarkdownShareKind(selected_);
    const NoteAudioFacts audio = noteAudioFacts(note);
    // A local copy lets the closures hold the services themselves instead of this, which may be
    // gone by the time they run.
    auto services = services_;
    // Tiles that close first run their action after the sheet is gone; a completed share may ask
    // for the rating prompt.
    using Action = Future<bool> (*)(NoteShareContext, L10nPtr, ShareServicesPtr);
    // Turns an export function into a tap handler. The bool tells whether the share was completed,
    // so a share that yields false does not ask for a rating. The rating callback is optional and
    // is tested before use.
    auto rated = [base, l10n, services](Action action) {
      return [base, l10n, services, action] {
        action(base, l10n, services)
            .then([services](bool shared) {
              if (shared && services->requestRatingAfterShare) services->requestRatingAfterShare("note_share");
            })
            .ignore();
      };
    };
    using VoidAction = Future<void> (*)(NoteShareContext, L10nPtr, ShareServicesPtr);
    // For actions that report no outcome, so there is nothing to tie a rating prompt to.
    auto plain = [base, l10n, services](VoidAction action) {
      return [base, l10n, services, action] { action(base, l10n, services).ignore(); };
    };

    const auto& l = *l10n;
    std::vector<NoteShareItem> items;
    for (ShareTile tile : shareTilesFor(note, selected_, facts)) {
      NoteShareItem item;
      switch (tile) {
        case ShareTile::shareWithOthers: {
          // Example: 3 pending requests give the subtitle that names the count and a badge of 3.
          // With 0 the general subtitle is used, and the badge is not drawn because its count is
          // not above zero.
          const std::int64_t pending = pendingRequests();
          item.key = ValueKey("share_tile_share_with_others");
          item.title = l.shareOthers_title();
          item.subtitle = pending < 1 ? l.shareOthers_tileSubtitle() : l.shareOthers_tilePendingRequests(pending);
          item.icon = "users";
          item.isPrimary = true;
          item.badgeCount = static_cast<int>(pending);
          // The tap handler pops the sheet itself. Were this false, tapAction would close the
          // sheet first and the handler would then pop a second time.
          item.keepSheetOpen = true;
          // The next sheet is opened from the root navigator's context, because the context of
          // this sheet is on its way out once it has been popped.
          BuildContext* root = &Navigator::of(context, true).context();
          BuildContext* sheet = &context;
          item.onTap = [root, sheet, note, kind = selected_] {
            Navigator::pop(*sheet);
            showShareWithOthersBottomSheet(*root, note, kind).ignore();
          };
          break;
        }
        case ShareTile::originalDocument:
          item.key = ValueKey("share_tile_original");
          // Documents that are neither PDF nor DOCX get the general title; they share the text
          // icon with DOCX.
          item.title = NoteUtils::isPdfNote(note)    ? l.share_original_pdf()
                       : NoteUtils::isDocxNote(note) ? l.share_original_docx()
                                                     : l.share_original_document();
          item.icon = NoteUtils::isPdfNote(note) ? "file-pdf" : "file-text";
          item.onTap = plain(shareOriginalDocument);
          break;
        case ShareTile::sendToMyEmail:
          item.key = ValueKey("share_tile_send_to_my_email");
          item.title = l.share_send_to_my_email();
          item.subtitle = l.share_send_to_my_email_desc();
          item.icon = "paper-plane-tilt";
          // The sheet stays so that the tile can show its spinner; sendToMe closes it when the
          // send has ended.
          item.keepSheetOpen = true;
          item.isLoading = sending_;
          item.onTap = [this, base, l10n] { sendToMe(base, l10n); };
          break;
        case ShareTile::pdfAndDocx: {
          item.key = ValueKey("share_tile_pdf");
          item.title = "PDF";
          item.icon = "file-pdf";
          // Kinds that are not Markdown are laid out as plain text for the PDF, while the DOCX
          // beside it goes through the same exporter for every kind.
          item.onTap = rated(markdownKind ? shareMarkdownAsPdf : shareTextAsPdf);
          // DOCX travels as the partner of the PDF item rather than as an entry of its own, which
          // makes shareRow draw the two as half-width buttons side by side.
          auto docx = std::make_shared<NoteShareItem>();
          docx->key = ValueKey("share_tile_docx");
          docx->title = "DOCX";
          docx->icon = "file-text";
          docx->onTap = rated(shareMarkdownAsDocx);
          item.pairedItem = docx;
          break;
        }
        case ShareTile::plainTextWithoutMarkdown:
          item.key = ValueKey("share_tile_plain_text");
          item.title = l.note_actions_sharePlainText();
          item.subtitle = l.note_actions_sharePlainTextDesc();
          item.icon = "file-text";
          item.onTap = rated(shareTextWithoutMarkdown);
          break;
        case ShareTile::plainText:
          item.key = ValueKey("share_tile_plain_text");
          item.title = l.note_actions_shareTextOnly();
          item.subtitle = l.note_actions_shareTextOnlyDesc();
          item.icon = "file-text";
          item.onTap = rated(sharePlainText);
          break;
        case ShareTile::audio:
          item.key = ValueKey("share_tile_audio");
          item.title = audio.isVideo ? l.share_video() : l.share_audio();
          item.icon = audio.isVideo ? "video-camera" : "music-note";
          item.onTap = rated(shareNoteAudio);
          break;
        case ShareTile::mailApp:
          item.key = ValueKey("share_tile_mail_app");
          item.title = l.share_send_as_email();
          item.subtitle = l.share_send_as_email_desc();
          item.icon = "envelope";
          item.onTap = plain(sendAsEmail);
          break;
        case ShareTile::print:
          item.key = ValueKey("share_tile_print");
          item.title = l.print_button();
          item.icon = "printer";
          item.onTap = plain(markdownKind ? printMarkdownAsPdf : printTextAsPdf);
          break;
        case ShareTile::markdown:
          item.key = ValueKey("share_tile_markdown");
          item.title = l.note_actions_shareWithMarkdown();
          item.icon = "text-t";
          item.onTap = rated(shareMarkdownText);
          break;
      }
      items.push_back(std::move(item));
    }

    BuildContext* sheet = &context;
    // The speakers option matters only while the switcher is shown, so it can be computed without
    // checking for that. The timestamps row belongs to the two transcript kinds; on other kinds
    // the saved setting stays in base but cannot be changed.
    return NoteShareBottomSheet({.items = std::move(items),
                                 .showContentTypeSwitcher = showsShareKindSwitcher(note, selected_),
                                 .showSpeakersOption = offersSpeakersInSwitcher(note),
                                 .selectedType = selected_,
                                 .onContentTypeChanged = [this](NoteOutputType kind) { setState([&] { selected_ = kind; }); },
                                 .showHideTimestamps =
                                     selected_ == NoteOutputType::transcript || selected_ == NoteOutputType::diarization,
                                 .hideTimestamps = hideTimestamps_,
                                 .onHideTimestampsChanged = [this](bool hide) { setHideTimestamps(hide); },
                                 .close = [sheet] { Navigator::pop(*sheet); }});
  }

 private:
  // The state changes first, so the text and the tile actions are rebuilt with the new setting
  // without waiting for storage. The saved value is what initState loads the next time a sheet
  // opens.
  void setHideTimestamps(bool hide) {
    setState([&] { hideTimestamps_ = hide; });
    if (auto prefs = ProviderScope::containerOf(context()).read(sharedPrefsServiceProvider))
      prefs->setShareHideTimestamps(hide).ignore();
  }

  // The email carries timestamps and speakers whatever the sheet's settings are. base is taken by
  // value, so these resets do not reach the copies held by the other tiles.
  void sendToMe(NoteShareContext base, L10nPtr l10n) {
    base.hideTimestamps = false;
    base.hideSpeakers = false;
    auto& container = ProviderScope::containerOf(context());
    auto services = services_;
    const AuthUser& user = container.read(authNotifierProvider);
    if (!user || user->isAnonymous) {
      // A guest links an account first; the send follows once it is linked.
      auto host = container.read(featureIntroHostProvider);
      // If the host offers no way to link an account, the tap ends here without sending.
      if (!host || !host->showLinkAccountForWeb) return;
      ProviderContainer* c = &container;
      host->showLinkAccountForWeb()
          .then([c, base, l10n, services] {
            // The account is read again because the one above dates from before linking. If the
            // user gave up, it is still missing or anonymous and nothing is sent.
            const AuthUser& now = c->read(authNotifierProvider);
            if (now && !now->isAnonymous) sendToMyEmail(base, l10n, services).ignore();
          })
          .ignore();
      return;
    }
    // The loading tile already ignores taps, but a second tap can arrive through a handler built
    // before the rebuild; this check stops it from sending twice.
    if (sending_) return;
    setState([&] { sending_ = true; });
    auto alive = alive_;
    // Whatever the outcome, the tile is freed and the sheet closes; a failure outside the back
    // end is said like a failed send rather than leaving the sheet stuck.
    sendToMyEmail(base, l10n, services)
        .catchError([services, l10n](std::exception_ptr) { services->showError(l10n->share_send_to_email_failed()); })
        .whenComplete([this, alive] {
          // The user may have closed the sheet during the send. The shared flag is tested first
          // because this may no longer exist; without the check the code would touch a dead state
          // and pop a sheet that is already gone.
          if (!*alive || !mounted()) return;
          setState([&] { sending_ = false; });
          Navigator::pop(context());
        })
        .ignore();
  }

  NoteOutputType selected_ = NoteOutputType::summary;
  bool hideTimestamps_ = false;
  bool sending_ = false;
  ShareServicesPtr services_;
  // Null for sample notes. Holding it here keeps the watched note alive for as long as the sheet's
  // state exists.
  std::shared_ptr<SingleNote> live_;
  std::function<void()> unlisten_;
  // Callbacks copy the pointer, so the flag outlives the state and can still tell them that
  // dispose has run.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> NoteShareSheetView::createState() const { return std::make_unique<NoteShareSheetState>(); }

// Holds the note's access requests while the owner's share button is shown.
class AccessRequestsKeeper : public StatefulWidget {
 public:
  AccessRequestsKeeper(Note note, WidgetPtr child) : StatefulWidget(Key()), note(std::move(note)), child(std::move(child)) {}
  std::unique_ptr<StateBase> createState() const override;
  Note note;
  WidgetPtr child;
};

// Draws nothing of its own and passes the child through. The state exists only to own the handle,
// which is let go together with it.
class AccessRequestsKeeperState : public State<AccessRequestsKeeper> {
 public:
  void initState() override { held_ = watchNoteAccessRequests(context(), widget().note); }
  void didUpdate(const AccessRequestsKeeper& old) override {
    // A newer copy of the same note keeps the current handle; only another id replaces it. Without
    // the comparison each rebuild of the button would ask for the requests again.
    if (old.note.id != widget().note.id) held_ = watchNoteAccessRequests(context(), widget().note);
  }
  WidgetPtr build(BuildContext&) override { return widget().child; }

 private:
  std::shared_ptr<NoteAccessRequests> held_;
};

std::unique_ptr<StateBase> AccessRequestsKeeper::createState() const { return std::make_unique<AccessRequestsKeeperState>(); }

}  // namespace

Future<void> openNoteShareSheet(BuildContext& context, const Note& note, NoteOutputType kind) {
  SheetArgs args;
  args.isScrollControlled = true;
  // Fully transparent, because the share sheet paints its own background with rounded top corners.
  args.backgroundColor = Color(0x00000000);
  args.useRootNavigator = true;
  // The builder holds copies of the note and kind, as it may run after this call has returned. The
  // modal's bool result is dropped, so callers only learn that the sheet is done.
  return showModalBottomSheet<bool>(
             context, [note, kind](BuildContext&) -> WidgetPtr { return NoteShareSheetView(note, kind); }, args)
      .then([](const std::optional<bool>&) {});
}

WidgetPtr NoteShareButton(const Note& note, NoteOutputType kind, Key key) {
  // A hidden button is an empty box of zero size, so callers can place the result in a layout
  // without testing for null.
  if (!showsShareButton(note, kind)) return SizedBox({.width = 0, .height = 0});
  return Builder([note, kind, key](BuildContext& context) -> WidgetPtr {
    auto& container = ProviderScope::containerOf(context);
    const bool owner = !isReadOnlyFor(note, signedInUid(container));
    // Someone who does not own the note never sees the badge, even if the note carries a count.
    const std::int64_t pending = owner ? note.pendingAccessRequestCount.value_or(0) : 0;
    BuildContext* at = &context;
    WidgetList layers{Container({.key = key.isNull() ? ValueKey("note_share_button") : key,
                                 .padding = EdgeInsets::all(10),
                                 .child = Icon(IconData{"assets/icons/phosphor/regular/share-network.svg"},
                                               {.size = 22, .color = page_palette::ink})})};
    // The badge hangs 2 units over the top right corner, which is why the stack below turns
    // clipping off. IgnorePointer lets a tap on the badge reach the button.
    if (pending > 0)
      layers.push_back(Positioned({.top = -2,
                                   .right = -2,
                                   .child = IgnorePointer(CountBadge({.key = ValueKey("note_share_button_badge"),
                                                                      .count = pending,
                                                                      .backgroundColor = Color(0xFFE5484D),
                                                                      .textColor = Colors::white}))}));
    WidgetPtr button = GestureDetector({.onTap =
                                [at, note, kind] {
                                  auto& c = ProviderScope::containerOf(*at);
                                  c.read(noteShareServicesProvider)
                                      ->log(NoteDetailEvents::shareButtonPressed(note.id, std::string(note.input.type()),
                                                                                 "action_bar", std::string(memberName(kind))));
                                  // The container is kept by pointer so that the follow-up after
                                  // the sheet does not have to look it up through the button's
                                  // context, which may have been removed by then.
                                  ProviderContainer* pc = &c;
                                  openNoteShareSheet(*at, note, kind)
                                      .then([pc, sample = note.isSampleNote] {
                                        pc->read(featureIntroControllerProvider.notifier())
                                            .maybeShowWebAccessIntro(sample, "share_button")
                                            .catchError([](std::exception_ptr) {})
                                            .ignore();
                                      })
                                      .ignore();
                                },
                            .child = Semantics(shareCatalogueOf(context)->note_actions_share(),
                                               Stack({.clip = false, .children = layers}))});
    // The owner's button keeps the note's access requests loaded for the share-with-others sheet.
    if (owner && !note.isSampleNote) return AccessRequestsKeeper(note, std::move(button));
    return button;
  });
}

}  // namespace tess::app
