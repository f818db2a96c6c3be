/*
 * Builds the cards for notes still waiting to be created, keeps the landing-page name, and chooses
 * the home footer that belongs to that name. The pending list watches its provider, draws a card
 * per note, and sends retry and discard to the controller after asking through hooks that its
 * owner supplies. The name is loaded from the preferences, replaced by a setter that also stores
 * it, and can be extracted from a link. Footers are chosen from the name and a feature flag
 * together. Work that outlasts a widget checks a shared flag, cleared on dispose, before it
 * touches that widget's state.
 */
#include "tess/app/presentation/home/home_cards.hpp"

#include <chrono>
#include <memory>
#include <stdexcept>

#include <set>

#include <tess/app/core/flags/app_flags.hpp>
#include <tess/app/core/flags/feature_flag_cache.hpp>
#include <tess/app/core/logging/events/onboarding_name_events.hpp>
#include <tess/app/core/services/shared_prefs_service.hpp>
#include <tess/app/core/utils/text_utils.hpp>
#include <tess/app/l10n/app_localizations.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/runtime/uri.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/media_query.hpp>

#include "home_support.hpp"
#include "tess/app/features/notes/providers/note_creation.hpp"
#include "tess/app/features/notes/providers/pending_notes_controller.hpp"
#include "tess/app/presentation/home/home_page.hpp"

namespace tess::app {

using namespace tess::ui;

// ---- pending note card ----

std::string formatTimeAgo(DateTime createdAt, DateTime now) {
  // Divisions here drop the remainder, so ages are rounded down: 7250 seconds are "2 hours ago"
  // and 90 seconds "1 minute ago".
  const std::int64_t seconds = (now.millisecondsSinceEpoch() - createdAt.millisecondsSinceEpoch()) / 1000;
  const auto ago = [](std::int64_t n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s") + " ago";
  };
  // Tested from the largest unit down, so the first match is the coarsest that fits: 86400 seconds
  // read "1 day ago" and 86399 read "23 hours ago".
  if (seconds >= 86400) return ago(seconds / 86400, "day");
  if (seconds >= 3600) return ago(seconds / 3600, "hour");
  // Also catches negative ages, which occur when the clock was set back after the note was made.
  if (seconds < 60) return "Just now";
  return ago(seconds / 60, "minute");
}

// Each as<> test yields a null pointer for another kind of input. The play icon at the end serves
// whatever is not tested, video links among them.
std::string pendingNoteKindIcon(const PendingNoteInput& input) {
  if (input.as<PendingNoteInput::AudioRecording>()) return "assets/icons/phosphor/regular/microphone.svg";
  if (input.as<PendingNoteInput::Document>()) return "assets/icons/phosphor/regular/file.svg";
  if (input.as<PendingNoteInput::PodcastEpisode>()) return "assets/icons/phosphor/regular/broadcast.svg";
  if (input.as<PendingNoteInput::Text>()) return "assets/icons/phosphor/regular/file-text.svg";
  return "assets/icons/phosphor/fill/play.svg";
}

// Three kinds of input can carry a length; for the others, and when the length is not known, there
// is no value and the card leaves the badge out. A known length of 0 still gives a text.
std::optional<std::string> pendingNoteDurationText(const PendingNoteInput& input) {
  std::optional<std::int64_t> seconds;
  if (auto* a = input.as<PendingNoteInput::AudioRecording>()) seconds = a->durationSeconds;
  else if (auto* y = input.as<PendingNoteInput::YoutubeVideoLink>()) seconds = y->durationSeconds;
  else if (auto* p = input.as<PendingNoteInput::PodcastEpisode>()) seconds = p->durationSeconds;
  if (!seconds) return std::nullopt;
  return formatDuration(std::chrono::seconds(*seconds));
}

namespace {

// The pill of the recording screens: filled, or outlined (red when destructive); a spinner in
// place of the label while loading; faded and deaf to taps while disabled.
WidgetPtr actionPill(const std::string& key, const std::string& label, bool filled, bool loading, bool enabled,
                     std::function<void()> onTap) {
  const auto& p = homePalette();
  const Color fg = filled ? p.onAccent : p.error;
  WidgetPtr content = loading ? WidgetPtr(SizedBox({.width = 18, .height = 18,
                                                    .child = CircularProgressIndicator({.color = fg, .strokeWidth = 2})}))
                              : WidgetPtr(Text(label, {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                          .color = fg}}));
  WidgetPtr box = Container({.alignment = Alignment::center(),
                             .decoration = filled ? BoxDecoration{.color = p.accent, .borderRadius = BorderRadius::circular(22)}
                                                  : BoxDecoration{.border = Border::all(1, p.error),
                                                                  .borderRadius = BorderRadius::circular(22)},
                             .height = 44,
                             .child = content});
  // A disabled pill gets no gesture detector at all, so onTap cannot run. The key moves to the
  // Opacity widget, so the pill is found under the same key in both conditions.
  if (!enabled) return Opacity(0.5, box, ValueKey(key));
  return GestureDetector({.key = ValueKey(key), .onTap = std::move(onTap), .child = box});
}

}  // namespace

WidgetPtr PendingNoteItemCard::build(BuildContext& context) const {
  const auto& l = homeL10n(context);
  const auto& p = homePalette();
  const PendingNote& note = args.note;
  // A time passed in the arguments fixes the age shown; without it the clock is read at each
  // build, and the text moves on only when the card is rebuilt.
  const DateTime now = args.now ? *args.now : DateTime::now();

  WidgetList info{Text(note.displayTitle(), {.key = ValueKey("pending-note-title"),
                                             .style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                .color = p.textPrimary},
                                             .maxLines = 1,
                                             .overflow = TextOverflow::ellipsis}),
                  Text(formatTimeAgo(note.createdAt, now),
                       {.key = ValueKey("pending-note-age"),
                        .style = TextStyle{.fontSize = 13, .color = p.textSecondary}})};
  WidgetList top{Container({.alignment = Alignment::center(),
                            .decoration = BoxDecoration{.color = p.surfaceMuted, .borderRadius = BorderRadius::circular(8)},
                            .width = 36, .height = 36,
                            .child = SvgPicture::asset(pendingNoteKindIcon(note.input),
                                                       {.width = 20, .height = 20, .color = p.textPrimary})}),
                 Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start, .spacing = 2, .children = info}))};
  if (auto duration = pendingNoteDurationText(note.input)) {
    top.push_back(Container({.key = ValueKey("pending-note-duration"),
                             .padding = EdgeInsets::symmetric(8, 4),
                             .decoration = BoxDecoration{.color = p.surfaceMuted, .borderRadius = BorderRadius::circular(10)},
                             .child = Text(*duration, {.style = TextStyle{.fontSize = 12, .color = p.textSecondary}})}));
  }

  // While a retry runs, its pill shows the spinner and both pills are disabled, so the note cannot
  // be discarded under the running request. When retries are merely held, only the retry pill is
  // disabled and relabelled; discarding stays possible.
  const bool retrying = args.retrying;
  auto retry = actionPill("pending-note-retry-" + note.id, args.retryHeld ? l.interruptedRecording_limitHeldButton() : l.pendingNotes_retry(),
                          true, retrying, !retrying && !args.retryHeld, args.onRetry);
  auto discard = actionPill("pending-note-discard-" + note.id, l.general_discard(), false, false, !retrying, args.onDiscard);
  return Container(
      {.key = ValueKey("pending-note-" + note.id),
       .padding = EdgeInsets::all(12),
       .decoration = BoxDecoration{.color = p.surface, .border = Border::all(1, p.border), .borderRadius = BorderRadius::circular(16)},
       .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                        .spacing = 12,
                        .children = {Row({.spacing = 12, .children = top}),
                                     Row({.spacing = 13, .children = {Expanded(retry), Expanded(discard)}})}})});
}

// ---- the pending notes of the attention sheet ----

namespace {

class PendingNotesList : public StatefulWidget {
 public:
  explicit PendingNotesList(PendingNotesHooks hooks) : StatefulWidget(ValueKey("pending-notes-section")), hooks(std::move(hooks)) {}
  std::unique_ptr<StateBase> createState() const override;
  PendingNotesHooks hooks;
};

// The notes come from the provider, and the only local state is which of them are being retried. A
// note that leaves the provider's list loses its card with the next build.
class PendingNotesListState : public ConsumerState<PendingNotesList> {
 public:
  WidgetPtr buildWithRef(BuildContext& context) override {
    const PendingNotesState& pending = ref().watch(pendingNotesProvider);
    WidgetList cards;
    for (const PendingNote& n : pending.notes) {
      const std::string id = n.id;
      // Asked anew at each build; without the hook retries are not held. The hook is a plain call
      // and not a subscription, so a changed answer shows with the next rebuild.
      const bool held = widget().hooks.retryHeld && widget().hooks.retryHeld();
      // The callbacks carry the id rather than the note, so retry looks up the current entry when
      // it is tapped. The key by id keeps each card matched to its note when others come or go.
      cards.push_back(PendingNoteItemCard({.note = n,
                                           .retrying = retrying_.count(id) > 0,
                                           .retryHeld = held,
                                           .onRetry = [this, id] { retry(id).ignore(); },
                                           .onDiscard = [this, id] { discard(id).ignore(); }},
                                          ValueKey("pending-card-" + id)));
    }
    (void)context;
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 12, .children = cards});
  }
  void dispose() override {
    *alive_ = false;
    ConsumerState<PendingNotesList>::dispose();
  }

 private:
  // Checks everything that can end the retry quietly or with a message before the spinner is
  // shown, then calls the controller, clears the spinner and reports. The id is taken by value
  // because the coroutine outlives the tap.
  Future<void> retry(std::string id) {
    if (retrying_.count(id)) co_return;
    // A local copy of the shared flag, which can still be read after this state has been
    // destroyed; the member itself could not.
    auto alive = alive_;
    std::shared_ptr<PendingNotesController> controller = ref().read(pendingNotesControllerProvider);
    if (!controller) co_return;
    const auto& l = homeL10n(context());
    // Texts, messages and hooks are copied before the first await, since the context and the
    // widget may be gone when the coroutine resumes.
    const std::string missing = l.pendingNotes_fileNotFound(), done = l.pendingNotes_retrySucceeded();
    const NoteCreationMessages messages(l);
    const PendingNotesHooks hooks = widget().hooks;
    // The controller is asked rather than the list last drawn. If the note has been dealt with
    // since, there is nothing to retry and the flow ends without a message.
    std::optional<PendingNote> note;
    for (const PendingNote& n : controller->state())
      if (n.id == id) note = n;
    if (!note) co_return;
    // Comes before the consent question, so the user is not asked to agree to something that
    // cannot go ahead without its file.
    if (!controller->isFileAvailable(*note)) {
      if (hooks.showBanner) hooks.showBanner(false, missing);
      co_return;
    }
    if (!*alive) co_return;
    // Without this hook no question is asked and the retry goes on. The flag is tested again after
    // the answer because the sheet can be closed while the question is up.
    if (hooks.askConsent) {
      const bool agreed = co_await hooks.askConsent(context(), "pending_note");
      if (!agreed || !*alive) co_return;
    }
    setState([&] { retrying_.insert(id); });
    PendingRetryResult result;
    // Held back so that the spinner is cleared first. Rethrowing at once would leave the id in the
    // set and both pills of the card disabled.
    std::exception_ptr failure;
    try {
      result = co_await controller->retryPendingNote(id);
    } catch (...) {
      failure = std::current_exception();
    }
    // From here on the members are needed, so a disposed list ends the flow, with no banner and
    // with the stored exception dropped.
    if (!*alive) co_return;
    setState([&] { retrying_.erase(id); });
    if (failure) std::rethrow_exception(failure);
    if (!hooks.showBanner) co_return;
    // A result without success is an ordinary outcome, not an exception: its code and message are
    // turned into a localized text.
    if (result.success) hooks.showBanner(true, done);
    else hooks.showBanner(false, NoteCreationErrorClassifier::localizedMessageFor(messages, result.errorCode,
                                                                                  result.errorMessage));
  }

  // Requires the confirmation hook, so nothing is discarded unasked. After the dialog only the
  // local controller and id are used, which is why no check of the flag is needed here.
  Future<void> discard(std::string id) {
    const auto& l = homeL10n(context());
    const PendingNotesHooks hooks = widget().hooks;
    std::shared_ptr<PendingNotesController> controller = ref().read(pendingNotesControllerProvider);
    if (!hooks.confirm || !controller) co_return;
    const bool yes = co_await hooks.confirm(l.pendingNotes_dismissConfirmTitle(), l.pendingNotes_dismissConfirmMessage(),
                                            l.general_discard(), l.general_cancel());
    if (!yes) co_return;
    co_await controller->dismissPendingNote(id);
  }

  // A set and not a single id, because several cards can be retrying at the same time.
  std::set<std::string> retrying_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
std::unique_ptr<StateBase> PendingNotesList::createState() const { return std::make_unique<PendingNotesListState>(); }

}  // namespace

WidgetPtr PendingNotesSection(PendingNotesHooks hooks) { return PendingNotesList(std::move(hooks)); }

// ---- landing-page name ----

const NotifierProvider<OnboardingName> onboardingNameProvider({.name = "onboardingNameProvider"});

// Preferences that are unavailable and a name that was never stored both give "default". The name
// found is logged each time the provider is built.
std::string OnboardingName::build() {
  auto prefs = homePrefs(ref());
  std::string name = "default";
  if (prefs) name = prefs->getOnboardingName().value_or("default");
  ref().read(homeEventSinkProvider)(OnboardingNameEvents::onboardingNameProviderInitialized(name));
  return name;
}

// The state changes before the write, so a footer that watches it switches at once. If the store
// answers false, an exception reaches the caller and the change is not logged.
Future<void> OnboardingName::setOnboardingName(std::string name) {
  // Taken before the state is overwritten, since the event at the end reports the old name as well
  // as the new.
  const std::string old = state();
  setState(name);
  // Keeps the state holder alive across the write.
  auto self = shared_from_this();
  // Fetched before the write suspends, so the event needs no provider lookup afterwards. Without
  // preferences the write is skipped and the change is still logged.
  auto sink = ref().read(homeEventSinkProvider);
  if (auto prefs = homePrefs(ref())) {
    Future<bool> writing = prefs->setOnboardingName(name);
    if (!co_await writing) throw std::runtime_error("The landing-page name could not be stored");
  }
  sink(OnboardingNameEvents::onboardingNameChanged(name, old));
}

// Scans the query by hand and returns the first match. For "page?x=1&onboarding_name=a%20b#top"
// the query is cut to "x=1&onboarding_name=a%20b", the first pair is passed over, and the second
// gives "a b". A link without a query, or without this parameter, gives no value.
std::optional<std::string> onboardingNameOfLink(std::string_view url) {
  const auto q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(q + 1);
  // The fragment is not part of the query. Without a '#' the search returns npos, and substr then
  // keeps the whole rest.
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    // A parameter without '=' gives an empty string, which differs from the missing value of an
    // absent parameter. The name is decoded before it is compared, so an encoded spelling matches
    // too.
    if (percentDecode(pair.substr(0, eq), true) == "onboarding_name")
      return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
    // The last pair has no '&' after it. Leaving here matters, because npos + 1 wraps to 0 and the
    // view would never shrink.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

const Gradient& homeBrandGradient() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const Gradient g = Gradient::linear({Color(0xFF6D4AFF), Color(0xFFB04AFF)});
  return g;
}

bool OnboardingName::cppEnabled() { return readFlag(ref(), AppFlags::cppEmptyStateEnabled); }
// The flag is tested first: while it is off, neither landing footer is chosen, whatever name is
// stored.
bool OnboardingName::isMeetingNotesCpp() { return cppEnabled() && state() == kMeetingNotesLandingName; }
bool OnboardingName::isTranscribeVideoCpp() { return cppEnabled() && state() == kTranscribeVideoLandingName; }

namespace {

// The large gradient pill of a landing-page footer: a press scales it to 0.95 and back over
// 150 ms, fires the medium haptic, and runs the action unless loading.
class CppPrimaryButton : public StatefulWidget {
 public:
  struct Args {
    std::string key, icon, label;
    double height = 56;
    std::function<void()> onTap;
    bool loading = false;
  };
  // The base class is initialized before the member, so the key is copied out of the arguments
  // before they are moved.
  explicit CppPrimaryButton(Args a) : StatefulWidget(ValueKey(a.key)), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  Args args;
};

class CppPrimaryButtonState : public State<CppPrimaryButton> {
 public:
  WidgetPtr build(BuildContext& context) override {
    const auto& p = homePalette();
    const auto& a = widget().args;
    WidgetPtr content =
        a.loading ? WidgetPtr(SizedBox({.width = 16, .height = 16,
                                        .child = CircularProgressIndicator({.color = p.onAccent, .strokeWidth = 1})}))
                  : WidgetPtr(Row({.mainAxisSize = MainAxisSize::min,
                                   .spacing = 8,
                                   .children = {SvgPicture::asset(a.icon, {.width = 24, .height = 24, .color = p.onAccent}),
                                                Text(a.label, {.style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w600,
                                                                                  .color = p.onAccent}})}}));
    BuildContext* ctx = &context;
    // The pill stays tappable while loading; press decides whether the action runs. The corner
    // radius is half the height, so a pill 64 high gets 32 and keeps fully round ends.
    return GestureDetector(
        {.onTap = [this, ctx] { press(*ctx); },
         .child = Transform::scale(pressed_ ? 0.95 : 1.0,
                                   Container({.alignment = Alignment::center(),
                                              .decoration = BoxDecoration{.borderRadius = BorderRadius::circular(a.height / 2),
                                                                          .gradient = homeBrandGradient()},
                                              .height = a.height,
                                              .child = content}))});
  }
  void dispose() override { *alive_ = false; }

 private:
  void press(BuildContext& context) {
    setState([this] { pressed_ = true; });
    auto alive = alive_;
    // The timer cannot be called back, so it may fire after the button has been removed. The
    // captured flag is tested before `this` is touched.
    Future<void>::delayed(std::chrono::milliseconds(150), [this, alive] {
      if (*alive) setState([this] { pressed_ = false; });
    }).ignore();
    // Looked up before the action runs, because the action may open another page and the haptic
    // after it should not depend on this context.
    HomePort& port = homePort(context);
    // While loading, a press still scales the pill and gives the haptic, but does not start the
    // action again.
    if (!widget().args.loading && widget().args.onTap) widget().args.onTap();
    port.haptic(HomeHaptic::action);
  }
  bool pressed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
std::unique_ptr<StateBase> CppPrimaryButton::createState() const { return std::make_unique<CppPrimaryButtonState>(); }

// The round "+" beside the pill: opens the import sheet.
WidgetPtr cppCircleButton(BuildContext& context, double diameter) {
  const auto& p = homePalette();
  BuildContext* ctx = &context;
  return GestureDetector(
      {.key = ValueKey("landing-footer-import"),
       .onTap =
           [ctx] {
             HomePort& port = homePort(*ctx);
             port.haptic(HomeHaptic::tap);
             port.openImport("import_sheet");
           },
       .child = Container({.alignment = Alignment::center(),
                           .decoration = BoxDecoration{.gradient = homeBrandGradient(),
                                                       .boxShadow = {BoxShadow{.color = Color(0x33000000), .blur = 4}},
                                                       .shape = BoxShape::circle},
                           .width = diameter, .height = diameter,
                           .child = SvgPicture::asset("assets/icons/phosphor/regular/plus-circle.svg",
                                                      {.width = 20, .height = 20, .color = p.onAccent})})});
}

// The footer sits at the foot of the screen: it keeps clear of the home indicator.
WidgetPtr footerRow(WidgetPtr primary, WidgetPtr circle) {
  return SafeArea({.top = false,
                   .child = Container({.padding = EdgeInsets::fromLTRB(20, 10, 20, 10),
                                       .child = Row({.spacing = 12,
                                                     .children = {Expanded(std::move(primary)), std::move(circle)}})})});
}

class CppMeetingNotesFooter : public StatefulWidget {
 public:
  CppMeetingNotesFooter() : StatefulWidget(ValueKey("landing-footer-meeting-notes")) {}
  std::unique_ptr<StateBase> createState() const override;
};

class CppMeetingNotesFooterState : public State<CppMeetingNotesFooter> {
 public:
  WidgetPtr build(BuildContext& context) override {
    const auto& l = homeL10n(context);
    BuildContext* ctx = &context;
    return footerRow(CppPrimaryButton({.key = "landing-footer-record",
                                       .icon = "assets/icons/phosphor/fill/microphone.svg",
                                       .label = l.footer_record(),
                                       .height = 64,
                                       .onTap = [this, ctx] { start(*ctx); },
                                       .loading = starting_}),
                     cppCircleButton(context, 64));
  }
  void dispose() override { *alive_ = false; }

 private:
  // One start flow at a time: the recording gate asks for the microphone, checks the limits and
  // opens the recording page; the ring shows until it is over.
  void start(BuildContext& context) {
    // The setter goes through setState, so the pill is redrawn with or without its ring as the
    // start flow begins and ends. The shared flag goes along because the flow can last longer than
    // this footer.
    startRecordingOnce(context, "cpp_meeting_notes", starting_,
                       [this](bool v) { setState([this, v] { starting_ = v; }); }, alive_);
  }
  bool starting_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
std::unique_ptr<StateBase> CppMeetingNotesFooter::createState() const {
  return std::make_unique<CppMeetingNotesFooterState>();
}

class CppTranscribeVideoFooter : public StatelessWidget {
 public:
  CppTranscribeVideoFooter() : StatelessWidget(ValueKey("landing-footer-transcribe-video")) {}
  WidgetPtr build(BuildContext& context) const override {
    const auto& l = homeL10n(context);
    BuildContext* ctx = &context;
    // Opening the import sheet is done in one call with nothing to wait for, so this footer needs
    // no state and its pill is never loading. Pill and circle are both given 56, to line up in the
    // row.
    return footerRow(CppPrimaryButton({.key = "landing-footer-upload-video",
                                       .icon = "assets/icons/phosphor/regular/film-strip.svg",
                                       .label = l.footer_uploadVideo(),
                                       .height = 56,
                                       .onTap = [ctx] { homePort(*ctx).openImport("video"); }}),
                     cppCircleButton(context, 56));
  }
};

}  // namespace

WidgetPtr landingPageFooter(WidgetRef& ref) {
  // The value is dropped; the call subscribes the caller, so the footer is chosen again when the
  // name changes. The checks below read the name through the notifier.
  ref.watch(onboardingNameProvider);
  auto& name = ref.read(onboardingNameProvider.notifier());
  if (name.isMeetingNotesCpp()) return CppMeetingNotesFooter();
  if (name.isTranscribeVideoCpp()) return CppTranscribeVideoFooter();
  // With the flag off or another name there is no landing footer, and the caller has to expect a
  // null widget.
  return nullptr;
}

}  // namespace tess::app
