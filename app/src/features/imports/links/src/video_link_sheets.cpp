/*
 * Builds two bottom sheets: one lists the ways to import a video, the other takes a pasted or
 * typed link, checks it and turns it into a note. Text from the field or clipboard goes through
 * extractSupportedUrl, then to the YouTube validator or the one for other platforms, and the build
 * method draws the state of whichever fits the link. Submitting copies that state, looks for a
 * recent duplicate, asks for consent, closes the sheet and only then starts the creation, which
 * lives on the shared host. Asynchronous callbacks of the sheet test a shared alive flag before
 * they touch its state. The value a sheet is popped with tells the caller how it ended.
 */
#include "tess/app/features/imports/links/video_link_sheets.hpp"

#include <any>

#include "tess/app/core/locale/output_languages.hpp"
#include "tess/app/core/logging/events/note_creation_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/imports/links/link_note_controllers.hpp"
#include "tess/app/features/imports/links/video_source_detector.hpp"
#include "tess/app/features/notes/providers/note_creation.hpp"
#include "tess/app/features/notes/transcript/language_selector_sheet.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/components/sheet_header.hpp"
#include "tess/app/ui_kit/extensions/build_context_extensions.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {

using namespace tess::ui;

namespace {

// Pop result that marks a submitted link. It is popped as a std::string because
// showVideoLinkBottomSheet tests the std::any for exactly that type; a bare const char* would fail
// the test and be logged as a dismissal.
const char* const kSubmitted = "_submitted";

std::string linkIcon(const std::string& name) { return "assets/icons/phosphor/regular/" + name + ".svg"; }

// Falls back to English when the context carries no AppLocalizations. The fallback is a
// function-local static, built on first use, so the returned reference stays valid after the call.
const AppLocalizations& linkL10n(BuildContext& context) {
  if (const auto* l = Localizations::of<AppLocalizations>(context)) return *l;
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  return *english;
}

// The logEvent hook is optional: with none set, events are dropped silently.
void logLink(const LinkImportHost& host, const LoggingEvent& e) {
  if (host.base->logEvent) host.base->logEvent(e);
}


// What the sheet read of the validator of its link kind when the user submitted: the creation
// runs on this copy, as the validators are gone once the sheet closes.
struct SubmittedLink {
  bool isYoutube = false;
  std::string link;
  std::string lang;
  // One of the two states matters per submission: youtube when isYoutube is set, other when it is
  // not.
  YouTubeValidationState youtube;
  VideoLinkValidationState other;
};

// Creates the note of a submitted link after the sheet has closed; a failure shows its message.
Future<void> createSubmittedNote(std::shared_ptr<LinkImportHost> host, SubmittedLink s) {
  auto l = host->base->l10n();
  RepositoryResponse r;
  try {
    if (s.isYoutube) {
      auto creating = host->youtube->createYoutubeVideoLinkNote(YoutubeNoteRequest{.durationSeconds = s.youtube.durationSeconds,
                                                                                   .link = s.link,
                                                                                   .lang = s.lang,
                                                                                   .title = s.youtube.title,
                                                                                   .videoId = s.youtube.videoId});
      r = co_await creating;
    } else {
      // The request needs a platform, and dereferencing an empty one below would be undefined, so
      // the flow ends here with the invalid link message and no note.
      if (!s.other.sourcePlatform) {
        host->base->showError(l->videoLink_invalidUrl());
        co_return;
      }
      auto creating = host->videoLinks->createVideoLinkNote(
          VideoLinkNoteRequest{.platform = *s.other.sourcePlatform,
                               .link = s.other.url.value_or(s.link),
                               .durationSeconds = s.other.durationSec,
                               .lang = s.lang,
                               .title = s.other.title ? s.other.title : s.other.description});
      r = co_await creating;
    }
  } catch (const std::exception& e) {
    // A thrown error is turned into a failed response, so that both kinds of failure reach the
    // user through the one message below.
    r = RepositoryResponse{.success = false, .error = std::string(e.what())};
  }
  if (!r.success) host->base->showError(NoteCreationErrorClassifier::localizedMessageFor(NoteCreationMessages(l), r.errorCode, r.error));
}

class VideoLinkSheet : public StatefulWidget {
 public:
  explicit VideoLinkSheet(std::shared_ptr<LinkImportHost> host) : StatefulWidget(ValueKey("video-link-sheet")), host(std::move(host)) {}
  std::unique_ptr<StateBase> createState() const override;
  // Shared, since the coroutines started by the sheet copy it and go on using it after the widget
  // is gone.
  std::shared_ptr<LinkImportHost> host;
};

// State of the link sheet. urlText_ is what the build method and the validators work from, while
// submit reads field_ directly, so code that changes the field itself must set urlText_ too, as
// takeLink and clear do.
class VideoLinkSheetState : public ConsumerState<VideoLinkSheet> {
 public:
  void initState() override {
    // The note language starts as the user's output locale, or "en" when the host offers none;
    // chooseLanguage can change it until submission.
    language_ = widget().host->outputLocaleCode ? widget().host->outputLocaleCode() : std::string("en");
    // Runs on its own: the sheet opens without waiting for the clipboard, and a recognised link
    // fills the field when the read completes.
    autoPaste().ignore();
  }
  void dispose() override {
    *alive_ = false;
    rejectTimer_.cancel();
    ConsumerState<VideoLinkSheet>::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = linkL10n(context);
    const auto& c = color(context);
    // The link is derived anew from the raw text on each build, so the choice between the two
    // validators follows what is in the field.
    const std::string link = extractSupportedUrl(urlText_);
    const bool youtube = isYoutubeUrl(link);
    // Both validators are watched whichever kind the link is, so a change in either rebuilds the
    // sheet, and both stay subscribed when the user switches from one kind of link to the other.
    const YouTubeValidationState& yt = ref().watch(youTubeValidatorProvider);
    const VideoLinkValidationState& other = ref().watch(videoLinkValidatorProvider);
    // Whole minutes, rounded down: a limit of 5400 seconds gives 90. The same figure goes into the
    // hint and into the error text, so the two agree.
    const std::int64_t maxMinutes = ref().read(youTubeValidatorProvider.notifier()).maxDurationSeconds() / 60;
    const bool loading = youtube ? yt.isLoading : other.isLoading;
    const bool valid = youtube ? yt.isValid : other.isValid;
    const auto thumbnail = youtube ? yt.thumbnailUrl : other.thumbnailUrl;
    const auto title = youtube ? yt.title : other.title;
    const auto author = youtube ? yt.author : other.authorDisplayName;
    const auto seconds = youtube ? yt.durationSeconds : other.durationSec;
    // Being rate limited or hitting a temporary error says nothing about the video itself, so
    // these two errors leave the button enabled although the link was not confirmed. Other YouTube
    // errors block it.
    const bool passing = youtube && yt.error &&
                         (*yt.error == YouTubeValidationError::rateLimited || *yt.error == YouTubeValidationError::temporaryError);
    const bool canSubmit = valid || passing;
    // The limit hint stands for a YouTube link that is not confirmed yet. While loading without an
    // error it shows; with rateLimited it shows below the error; with videoNotFound it is left
    // out, as the length no longer matters.
    const bool limitHint = youtube && !valid && (!yt.error || passing);
    // The keyboard goes away once the link can be submitted, so that the preview shows.
    if (canSubmit && !couldSubmit_) {
      // The focus change is put off to a microtask because this code runs in the middle of a
      // build. The copied flag covers the sheet being disposed before the microtask runs.
      auto alive = alive_;
      EventLoop::current().scheduleMicrotask([this, alive] {
        if (*alive) focus_.unfocus();
      });
    }
    // Remembering the last value makes the unfocus happen on the change from false to true alone.
    // Without it each rebuild with a valid link would take the keyboard away from a user who
    // tapped the field again.
    couldSubmit_ = canSubmit;

    WidgetPtr trailing;
    // The order sets the priority: a running check hides the tick and the clear button, and the
    // clear button appears only for text that cannot be submitted. An empty field gets no icon.
    if (loading) trailing = SizedBox({.width = 20, .height = 20, .child = CircularProgressIndicator({.strokeWidth = 2})});
    else if (canSubmit)
      trailing = SvgPicture::asset(linkIcon("check-circle"), {.width = 20, .height = 20, .color = Color(0xFF1E9E5A)});
    else if (!field_.text().empty())
      trailing = GestureDetector({.key = ValueKey("video-link-clear"),
                                  .onTap = [this] { clear(); },
                                  .child = Semantics("Clear", SvgPicture::asset(linkIcon("x-circle"), {.width = 20, .height = 20,
                                                                                                      .color = c.textTertiary}))});

    WidgetList body{
        SheetHeader({.title = l.videoLink_enterUrl(),
                     .onClose = [this, youtube] {
                       // The popped string names the kind of link in the field, and
                       // showVideoLinkBottomSheet logs it as the dismissed option. During
                       // submission the tap does nothing, so the sheet cannot vanish between the
                       // duplicate lookup and the consent question.
                       if (!submitting_) widget().host->base->pop(std::any(std::string(youtube ? "youtube" : "video_link")));
                     },
                     .showDragHandle = true}),
        Row({.mainAxisAlignment = MainAxisAlignment::end,
             .children = {GestureDetector(
                 {.key = ValueKey("video-link-paste"),
                  .onTap = [this] { paste().ignore(); },
                  .child = Container({.padding = EdgeInsets::symmetric(6, 12),
                                      .decoration = BoxDecoration{.color = c.brandBackground, .borderRadius = BorderRadius::circular(20)},
                                      .child = Row({.mainAxisSize = MainAxisSize::min,
                                                    .spacing = 6,
                                                    .children = {SvgPicture::asset(linkIcon("clipboard"), {.width = 16, .height = 16,
                                                                                                          .color = c.brandText}),
                                                                 Text(l.general_paste(), {.style = TextStyle{.fontSize = 14,
                                                                                                             .fontWeight = FontWeight::w600,
                                                                                                             .color = c.brandText}})}})})})}}),
        Container({.padding = EdgeInsets::symmetric(10, 14),
                   .decoration = BoxDecoration{.color = c.backgroundSecondary,
                                               .border = Border::all(1, c.borderSubtle),
                                               .borderRadius = BorderRadius::circular(14)},
                   .child = Row({.spacing = 8,
                                 .children = {Expanded(TextField({.key = ValueKey("video-link-field"),
                                                                  .controller = &field_,
                                                                  .focusNode = &focus_,
                                                                  .decoration = InputDecoration{l.videoLink_hint()},
                                                                  .maxLines = 3,
                                                                  .minLines = 2,
                                                                  .autofocus = true,
                                                                  .keyboardType = TextInputType::url,
                                                                  .textInputAction = TextInputAction::done,
                                                                  .onChanged = [this](const std::string& text) { onUrlChanged(text); }})),
                                              trailing ? trailing : SizedBox({.width = 0})}})})};
    // Just the validator that matches the current link may supply an error, so a message about an
    // earlier link of the other kind cannot appear.
    std::optional<std::string> error;
    if (youtube && yt.error) error = youtubeErrorMessage(l, *yt.error, yt.durationSeconds, maxMinutes);
    else if (!youtube && other.error) error = videoLinkErrorMessage(l, *other.error);
    if (error)
      body.push_back(Text(*error, {.key = ValueKey("video-link-error"), .style = TextStyle{.fontSize = 13, .color = Color(0xFFB3261E)}}));
    if (limitHint)
      body.push_back(Text(l.youtube_durationLimitHint(maxMinutes), {.style = TextStyle{.fontSize = 13, .color = c.textTertiary}}));
    body.push_back(Row({.spacing = 12,
                        .children = {Expanded(Text(l.note_language(), {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                                          .color = c.textPrimary}})),
                                     GestureDetector({.key = ValueKey("video-link-language"),
                                                      .onTap = [this] {
                                                        // Locked during submission because submit has
                                                        // already copied language_; a later choice would
                                                        // show in the pill but not reach the note.
                                                        if (!submitting_) chooseLanguage();
                                                      },
                                                      .child = Container({.padding = EdgeInsets::symmetric(6, 12),
                                                                          .decoration = BoxDecoration{.color = c.backgroundSecondary,
                                                                                                      .border = Border::all(1, c.borderSubtle),
                                                                                                      .borderRadius = BorderRadius::circular(20)},
                                                                          .child = Text(languagePillText(language_),
                                                                                        {.style = TextStyle{.fontSize = 14,
                                                                                                            .color = c.textPrimary}})})})}}));
    // Needs a confirmed link, not merely one that can be submitted: after a rate limit there is no
    // card. A confirmed video without a thumbnail gets none either.
    if (valid && thumbnail) body.push_back(VideoPreviewCard(*thumbnail, seconds, title, author));
    const double keyboard = MediaQuery::of(context).viewInsets.bottom;
    // The sheet stops 16 below the top inset: on a screen 800 high with an inset of 40 it may grow
    // to 744. Taller content scrolls inside the Flexible, which keeps the button in view.
    const double maxHeight = MediaQuery::of(context).size.height - MediaQuery::of(context).padding.top - 16;
    // Back navigation is blocked while submitting_ is set, to match the guard on the close button.
    // The bottom padding grows with the keyboard: an inset of 300 gives 320, which lifts the
    // button above it.
    return PopScope({.canPop = !submitting_,
                     .child = Container({.padding = EdgeInsets::fromLTRB(20, 8, 20, 20 + keyboard),
                                         .width = MediaQuery::of(context).size.width,
                                         .maxHeight = maxHeight,
                                         .child = Column({.mainAxisSize = MainAxisSize::min,
                                                          .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                          .spacing = 12,
                                                          .children = {Flexible(SingleChildScrollView(Column(
                                                                           {.mainAxisSize = MainAxisSize::min,
                                                                            .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                            .spacing = 14,
                                                                            .children = body}))),
                                                                       Container({.color = c.borderSubtle, .height = 1}),
                                                                       ReusableElevatedButton(
                                                                           {.key = ValueKey("video-link-summarize"),
                                                                            .onPressed = [this] { submit().ignore(); },
                                                                            .label = l.recording_summarize(),
                                                                            .icon = SvgPicture::asset(linkIcon("article"), {.width = 18, .height = 18}),
                                                                            .isEnabled = canSubmit,
                                                                            .isLoading = submitting_,
                                                                            .isExpanded = true})}})})});
  }

 private:
  YouTubeValidator& youtubeValidator() { return ref().read(youTubeValidatorProvider.notifier()); }
  VideoLinkValidator& otherValidator() { return ref().read(videoLinkValidatorProvider.notifier()); }

  // Resetting the validator that does not fit drops its old state and pending check, so that a
  // late answer for the previous link cannot come back. Links of no known kind go to the second
  // validator, which reports an unsupported platform.
  void startValidation(const std::string& link, const std::string& source) {
    if (isYoutubeUrl(link)) {
      otherValidator().reset();
      youtubeValidator().validateUrl(link);
    } else {
      youtubeValidator().reset();
      otherValidator().validateUrl(link, source);
    }
  }

  // Puts a recognised link into the field and validates it; an unrecognised one is only logged.
  void takeLink(const std::string& text, const std::string& source) {
    const std::string link = extractSupportedUrl(text);
    auto& host = *widget().host;
    if (!isYoutubeUrl(link) && !isVideoLinkUrl(link)) {
      // What the clipboard holds on opening was not offered by the user, so plain text found there
      // is not logged as a rejected link. An explicit paste is logged whatever the text is.
      if (source != "auto_paste" || looksLikeUrl(link))
        logLink(host, NoteCreationEvents::videoLinkUrlReject(sanitizeUrlForAnalytics(link), videoLinkHost(link), source));
      return;
    }
    field_.setValue(link, TextSelection::collapsed(static_cast<int>(link.size())));
    urlText_ = link;
    // Marks the link as logged before the typed path can see it, so that an edit which leaves the
    // same link does not log it a second time.
    lastLogged_ = link;
    startValidation(link, source);
    logLink(host, NoteCreationEvents::videoLinkUrlEnter(sanitizeUrlForAnalytics(link), videoLinkPlatformName(link), source));
    setState([] {});
  }

  Future<void> autoPaste() { return pasteFrom("auto_paste"); }
  Future<void> paste() { return pasteFrom("paste"); }

  // Shared path of the automatic and the tapped paste; source tells them apart in the log. Members
  // may be used before the await, but afterwards the sheet can be gone, hence the flag test before
  // takeLink.
  Future<void> pasteFrom(std::string source) {
    auto alive = alive_;
    auto reading = clipboardTextOrNone(widget().host->base);
    std::optional<std::string> text = co_await reading;
    if (*alive && text) takeLink(*text, source);
  }

  void onUrlChanged(const std::string& text) {
    urlText_ = text;
    // Each keystroke cancels the pending rejection, so the 1200 ms count from the last change and
    // half-typed addresses are not logged.
    rejectTimer_.cancel();
    if (text.empty()) {
      youtubeValidator().reset();
      otherValidator().reset();
      // Forgetting the logged link lets the same address be logged again when it is entered into
      // the emptied field.
      lastLogged_.reset();
      setState([] {});
      return;
    }
    const std::string link = extractSupportedUrl(text);
    const bool youtube = isYoutubeUrl(link);
    auto host = widget().host;
    if (!youtube && !isVideoLinkUrl(link)) {
      auto alive = alive_;
      rejectTimer_ = Timer::run(std::chrono::milliseconds(1200), [this, alive, host, link] {
        // The flag has to be tested first, since lastLogged_ belongs to the state object. The
        // second test drops a repeat of the link logged last.
        if (!*alive || (lastLogged_ && *lastLogged_ == link)) return;
        lastLogged_ = link;
        logLink(*host, NoteCreationEvents::videoLinkUrlReject(sanitizeUrlForAnalytics(link), videoLinkHost(link), "typed"));
      });
    } else if (!lastLogged_ || *lastLogged_ != link) {
      const auto id = youtube ? YouTubeValidator::extractVideoId(link) : std::nullopt;
      // A YouTube link counts as entered once its video id has the full 11 characters. Without
      // this, typing the id by hand would log one event for each longer prefix. Other platforms
      // have no such test and are logged as soon as they are recognised.
      if (!youtube || (id && id->size() == 11)) {
        lastLogged_ = link;
        logLink(*host, NoteCreationEvents::videoLinkUrlEnter(sanitizeUrlForAnalytics(link), videoLinkPlatformName(link), "typed"));
      }
    }
    // Runs for unrecognised text as well, which is how the user gets an error on screen while the
    // log entry still waits for its timer.
    startValidation(link, "typed");
    setState([] {});
  }

  // Leaves the sheet as if nothing had been entered. Both validators are reset because either may
  // hold the result being shown.
  void clear() {
    field_.setValue("", TextSelection::collapsed(0));
    urlText_.clear();
    lastLogged_.reset();
    youtubeValidator().reset();
    otherValidator().reset();
    setState([] {});
  }

  void chooseLanguage() {
    auto host = widget().host;
    auto alive = alive_;
    host->base
        ->showSheet(
            [host, current = language_](BuildContext&) -> WidgetPtr {
              // The current language is copied into the builder when the pill is tapped, so the
              // builder needs nothing from this object, which may be disposed while the selector
              // is open.
              return LanguageSelectorSheet({.currentLanguage = current,
                                            .pickerContext = LanguagePickerContext::youtube,
                                            .onLanguageSelected = [host](const std::string& code, const std::string&, const std::string&) {
                                              // The selector closes itself with the code as its
                                              // result; the continuation below picks it up from
                                              // there.
                                              host->base->pop(std::any(code));
                                              return Future<void>::value();
                                            }});
            },
            true)
        .then([this, alive](const std::any& chosen) {
          // Closing the selector without a choice yields an empty std::any, which keeps the old
          // language. The type test comes before the cast because std::any_cast throws on a
          // mismatch.
          if (!*alive || !chosen.has_value() || chosen.type() != typeid(std::string)) return;
          setState([&] { language_ = std::any_cast<std::string>(chosen); });
        })
        .ignore();
  }

  // Runs in a fixed order: copy the state, look for a duplicate, ask for consent, close, then
  // create. After each await the sheet may be gone, so members are used only behind the alive
  // test, and the rest works on locals.
  Future<void> submit() {
    auto alive = alive_;
    auto host = widget().host;
    const std::string link = extractSupportedUrl(field_.text());
    const bool youtube = isYoutubeUrl(link);
    logLink(*host, NoteCreationEvents::createButtonPress(youtube ? "youtube" : "video_link"));
    // The press is logged above this test, so repeated taps are counted, yet just the first one
    // goes on to create a note.
    if (submitting_) co_return;
    setState([this] { submitting_ = true; });
    // The validators' states are read now: they are disposed with the sheet, which closes before
    // the note is created.
    SubmittedLink s{.isYoutube = youtube,
                    .link = link,
                    .lang = language_,
                    .youtube = ref().read(youTubeValidatorProvider),
                    .other = ref().read(videoLinkValidatorProvider)};
    // The duplicate lookup needs a video id, so links of other platforms, and YouTube states
    // without an id, go straight to consent.
    if (youtube && s.youtube.videoId) {
      auto looking = host->youtube->findRecentDuplicate("paste_sheet", *s.youtube.videoId);
      std::optional<Note> earlier = co_await looking;
      if (!*alive) co_return;
      if (earlier) {
        // For a recent duplicate the sheet closes as submitted, so no dismissal is logged, and the
        // earlier note is presented instead. Consent, the clipboard and the creation are all
        // skipped.
        host->base->pop(std::any(std::string(kSubmitted)));
        host->youtube->presentRecentDuplicate(*earlier);
        co_return;
      }
    }
    // A host without a consent hook counts as agreement.
    bool agreed = true;
    if (host->base->consent) {
      auto asking = host->base->consent(youtube ? "youtube" : "video_link");
      agreed = co_await asking;
    }
    if (!agreed) {
      // Refusal keeps the sheet open with the link in place; clearing submitting_ enables the
      // button, the language pill and closing again.
      if (*alive) setState([this] { submitting_ = false; });
      co_return;
    }
    // If the sheet disappeared during the consent question there is nothing to pop, and popping
    // anyway could close another route. The note is still created, since the user agreed.
    if (*alive) host->base->pop(std::any(std::string(kSubmitted)));
    // Emptying the clipboard keeps the next opening of the sheet from pasting the same link:
    // clipboardTextOrNone treats empty text as nothing.
    if (host->setClipboard) host->setClipboard("");
    auto l = host->base->l10n();
    if (host->showSuccess) host->showSuccess(youtube ? l->youtube_summarizing() : l->videoLink_summarizing());
    // Not awaited: the message above says that work has begun, and a later failure is reported by
    // createSubmittedNote itself. The copied state is moved, so s must not be used after this.
    createSubmittedNote(host, std::move(s)).ignore();
  }

  TextEditingController field_;
  FocusNode focus_;
  // Value of canSubmit at the previous build, kept to detect the moment a link becomes acceptable.
  bool couldSubmit_ = false;
  std::string urlText_;
  std::string language_;
  // Link of the last logged enter or reject event, shared by the paste and typing paths to avoid
  // repeats. Empty means that the next link is logged.
  std::optional<std::string> lastLogged_;
  Timer rejectTimer_;
  bool submitting_ = false;
  // Copied by callbacks that can outlive this object. They hold the flag itself, not a pointer to
  // a member, so reading it stays valid after destruction.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Placed after the state class because make_unique needs its complete definition.
std::unique_ptr<StateBase> VideoLinkSheet::createState() const { return std::make_unique<VideoLinkSheetState>(); }

}  // namespace

std::string youtubeErrorMessage(const AppLocalizations& l, YouTubeValidationError error,
                                const std::optional<std::int64_t>& durationSeconds, std::int64_t maxMinutes) {
  switch (error) {
    case YouTubeValidationError::invalidUrl: return l.youtube_invalidUrl();
    case YouTubeValidationError::nonYoutubeUrl: return l.youtube_nonYoutubeUrl();
    // Seconds are cut to whole minutes, so a video of 7250 seconds is reported as 120; an unknown
    // length is reported as 0.
    case YouTubeValidationError::videoDurationExceedsLimit: return l.youtube_durationExceedsProLimit(durationSeconds.value_or(0) / 60, maxMinutes);
    case YouTubeValidationError::videoNotFound: return l.youtube_videoNotFound();
    case YouTubeValidationError::videoPrivacyUnlisted: return l.youtube_videoUnlisted();
    case YouTubeValidationError::videoIsLiveStream: return l.youtube_liveStreamNotSupported();
    case YouTubeValidationError::rateLimited: return l.youtube_rateLimited();
    case YouTubeValidationError::temporaryError: return l.youtube_temporaryError();
  }
  // Reached if error holds a value outside the cases above; the neutral "temporary" text then
  // stands in.
  return l.youtube_temporaryError();
}

// Folds a host without clipboard access, a failed read and empty text into one "nothing there"
// result, so callers need no error handling. The host is taken by value to keep it alive during
// the read.
Future<std::optional<std::string>> clipboardTextOrNone(std::shared_ptr<ImportHost> host) {
  if (!host->clipboardText) co_return std::nullopt;
  try {
    auto reading = host->clipboardText();
    std::optional<std::string> text = co_await reading;
    if (!text || text->empty()) co_return std::nullopt;
    co_return text;
  } catch (...) {
    co_return std::nullopt;
  }
}

// Gives 3725 seconds as 1:02:05 and 65 seconds as 01:05: hours appear only when there are some,
// and minutes are padded in both forms. Unknown, zero and negative lengths give no badge.
std::optional<std::string> previewLengthBadge(const std::optional<std::int64_t>& seconds) {
  if (!seconds || *seconds <= 0) return std::nullopt;
  const std::int64_t h = *seconds / 3600, m = (*seconds % 3600) / 60, s = *seconds % 60;
  char buffer[40];
  if (h > 0) std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", (long long)h, (long long)m, (long long)s);
  else std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", (long long)m, (long long)s);
  return std::string(buffer);
}

// A code missing from the language table is shown in capitals, so "xx" becomes "XX" and the pill
// is not left blank.
std::string languagePillText(const std::string& code) {
  if (const std::string_view* name = outputLanguageName(code)) return std::string(*name);
  std::string upper = code;
  // The cast to unsigned char is required: std::toupper has undefined behaviour for negative
  // values, which bytes above 127 can be where char is signed.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return upper;
}

WidgetPtr VideoPreviewCard(const std::string& thumbnailUrl, std::optional<std::int64_t> seconds, std::optional<std::string> title,
                           std::optional<std::string> author) {
  // Captures by value, because the builder runs after this function has returned and its reference
  // parameter may no longer exist.
  return Builder([=](BuildContext& context) -> WidgetPtr {
    const auto& c = color(context);
    // A "data:" address is decoded by the page's image element; any other is loaded through the
    // image cache. A progress indicator while it loads, a warning icon when it cannot be shown.
    const Color iconColor = c.textTertiary;
    // Layer order matters: the image fills the stack first and the length badge, added later, is
    // drawn over it.
    WidgetList layers{Positioned::fill(Image::network(
        thumbnailUrl, {.fit = BoxFit::cover,
                       .borderRadius = BorderRadius::circular(12),
                       .loadingBuilder = [](BuildContext&) -> WidgetPtr { return Center(CircularProgressIndicator({.strokeWidth = 2})); },
                       .errorBuilder = [iconColor](BuildContext&) -> WidgetPtr {
                         return Center(SvgPicture::asset(linkIcon("warning-circle"), {.width = 32, .height = 32, .color = iconColor}));
                       }}))};
    if (auto badge = previewLengthBadge(seconds)) {
      layers.push_back(Positioned({.right = 8,
                                   .bottom = 8,
                                   .child = Container({.padding = EdgeInsets::symmetric(2, 6),
                                                       .decoration = BoxDecoration{.color = Color(0xBF000000), .borderRadius = BorderRadius::circular(4)},
                                                       .child = Text(*badge, {.key = ValueKey("video-link-preview-length"),
                                                                              .style = TextStyle{.fontSize = 12, .color = Color(0xFFFFFFFF)}})})}));
    }
    WidgetList column{Container({.decoration = BoxDecoration{.color = c.backgroundSecondary, .borderRadius = BorderRadius::circular(12)},
                                 .height = 208,
                                 .child = Stack({.fit = StackFit::expand, .children = layers})})};
    if (title) column.push_back(Text(*title, {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = c.textPrimary}}));
    if (author && !author->empty())
      column.push_back(Text(*author, {.style = TextStyle{.fontSize = 13, .color = c.textTertiary}, .maxLines = 1, .overflow = TextOverflow::ellipsis}));
    return Column({.key = ValueKey("video-link-preview"), .crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 6, .children = column});
  });
}

std::string videoLinkErrorMessage(const AppLocalizations& l, VideoLinkValidationError error) {
  switch (error) {
    case VideoLinkValidationError::unsupportedPlatform: return l.videoLink_unsupportedPlatform();
    case VideoLinkValidationError::metadataFetchFailed: return l.videoLink_metadataFetchFailed();
    case VideoLinkValidationError::notFoundOrPrivate: return l.videoLink_notFoundOrPrivate();
  }
  return l.videoLink_metadataFetchFailed();
}

// Completes when the sheet closes, not when the note exists. A sheet closed without a string
// result, for instance by dragging it down, is logged as a dismissed "video_link"; the submitted
// marker suppresses the event.
Future<void> showVideoLinkBottomSheet(std::shared_ptr<LinkImportHost> host) {
  auto shown = host->base->showSheet([host](BuildContext&) -> WidgetPtr { return VideoLinkSheet(host); }, true);
  std::any result = co_await shown;
  std::string type = "video_link";
  if (result.has_value() && result.type() == typeid(std::string)) type = std::any_cast<std::string>(result);
  if (type != kSubmitted) logLink(*host, NoteCreationEvents::importOptionDismiss(type));
}

void showVideoOptionsBottomSheet(std::shared_ptr<LinkImportHost> host, std::function<void()> onBack) {
  auto base = host->base;
  // Each row closes this sheet, then runs its flow once the sheet is gone.
  auto closeThen = [base](std::function<void()> next) {
    // A host without canPop is taken to be able to pop. The next step runs even when nothing was
    // popped; the zero delay moves it to a later turn of the event loop.
    if (!base->canPop || base->canPop()) base->pop(std::any());
    Future<void>::delayed(std::chrono::milliseconds(0), std::move(next)).ignore();
  };
  base->showSheet(
          [host, base, onBack, closeThen](BuildContext& context) -> WidgetPtr {
            const auto& l = linkL10n(context);
            SheetHeader::Args header{.title = l.import_uploadVideo(), .onClose = [base] { base->pop(std::any()); }, .showDragHandle = true};
            // The back button exists only if the caller passed onBack, and it too closes this
            // sheet before the previous one is opened.
            if (onBack) header.onBack = [closeThen, onBack] { closeThen(onBack); };
            // Makes the tap handler for a source. The captures are copies, since the import starts
            // after the sheet and its builder are gone.
            auto media = [base, closeThen](MediaSource source) {
              return [base, closeThen, source] {
                if (base->haptic) base->haptic();
                if (base->logEvent) base->logEvent(NoteCreationEvents::importPress("video"));
                closeThen([base, source] {
                  auto l10n = base->l10n();
                  // Gallery picks go through the media upload, and other sources through the file
                  // import restricted by the "video" argument.
                  auto run = source == MediaSource::gallery ? base->actions->handleMediaFileUpload(l10n, MediaSource::gallery)
                                                            : base->actions->handleFileImport(l10n, "video");
                  // Nothing awaits this run, so its errors are swallowed here and do not surface
                  // as unhandled ones.
                  run.catchError([](std::exception_ptr) {}).ignore();
                });
              };
            };
            WidgetList rows{SheetHeader(header),
                            importOptionRow(context, "video-row-files", linkIcon("folder"), l.import_media_files(),
                                            l.import_video_files_subtitle(), media(MediaSource::files)),
                            importOptionRow(context, "video-row-library", linkIcon("image"), l.import_image_gallery(),
                                            l.import_video_gallery_subtitle(), media(MediaSource::gallery))};
            // The link row is shown unless the host supplies the switch and it returns false.
            if (!host->youtubeNoteEnabled || host->youtubeNoteEnabled()) {
              rows.push_back(importOptionRow(context, "video-row-link", linkIcon("link"), l.import_youtube_video(), l.import_youtubeSubtitle(),
                                             [host, base, closeThen] {
                                               if (base->haptic) base->haptic();
                                               if (base->logEvent) base->logEvent(NoteCreationEvents::importPress("youtube"));
                                               closeThen([host] { showVideoLinkBottomSheet(host).ignore(); });
                                             }));
            }
            return Container({.key = ValueKey("video-options-sheet"),
                              .padding = EdgeInsets::fromLTRB(20, 8, 20, 24),
                              .width = MediaQuery::of(context).size.width,
                              .maxHeight = MediaQuery::of(context).size.height * 0.9,
                              .child = SingleChildScrollView(Column({.mainAxisSize = MainAxisSize::min,
                                                                     .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                     .spacing = 16,
                                                                     .children = std::move(rows)}))});
          },
          true)
      .ignore();
}

}  // namespace tess::app
