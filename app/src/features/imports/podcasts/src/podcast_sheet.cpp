/*
 * Lets the user search podcasts, browse a podcast's episodes and turn one episode into a note, and
 * also retries podcast notes kept after a failure. The sheet's state moves between three pages
 * held in one number: search leads to episodes, episodes to details, and the summarize button
 * there calls createPodcastNote. Requests go through a shared host whose optional callbacks are
 * tested before most uses. Replies arrive after a suspension, so the state guards them with a
 * shared alive flag and with request counters or a feed address check before it touches its
 * fields.
 */
#include "tess/app/features/imports/podcasts/podcast_sheet.hpp"

#include <algorithm>
#include <any>
#include <map>

#include "tess/app/core/logging/events/note_creation_events.hpp"
#include "tess/app/core/logging/events/podcast_search_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/notes/providers/note_creation.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/components/sheet_header.hpp"
#include "tess/app/ui_kit/extensions/build_context_extensions.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/toolkit/animation.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"

namespace tess::app {

using namespace tess::ui;

namespace {

std::string podcastIcon(const std::string& name) { return "assets/icons/phosphor/regular/" + name + ".svg"; }

// Falls back to English when the widget tree holds no localizations. The fallback is looked up on
// first need and kept in a static, so the returned reference stays valid for the rest of the
// program, and callers may hold it while they build.
const AppLocalizations& podcastL10n(BuildContext& context) {
  if (const auto* l = Localizations::of<AppLocalizations>(context)) return *l;
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  return *english;
}

// Logging is optional: with no logEvent callback on the host's base the event is dropped, so
// callers need no test of their own.
void logPodcast(const PodcastImportHost& host, const LoggingEvent& e) {
  if (host.base->logEvent) host.base->logEvent(e);
}

// Strips spaces, tabs and line breaks from both ends and keeps inner ones: " a b " has its first
// kept character at 1 and its last at 3, so 3 - 1 + 1 = 3 characters, "a b", remain. Blank input
// returns early, which is why the second search can't fail.
std::string trimmedTerm(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\n\r");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\n\r") - first + 1);
}

// Counts UTF-16 units in UTF-8 text, so that the minimum lengths of the search fields go by
// characters rather than bytes. The lead byte gives the sequence length; a four-byte sequence
// counts as two units because UTF-16 needs a surrogate pair for it. "né" is three bytes but counts
// 2, and a single emoji of four bytes also counts 2.
std::size_t utf16Length(const std::string& s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    n += len == 4 ? 2 : 1;
    i += len;
  }
  return n;
}

// Stores what retryPendingPodcastNote needs to rebuild the episode later, the duration as whole
// seconds and the folder chosen at the first attempt. Without an addPendingNote callback there is
// nowhere to keep it, so nothing happens. A missing id or clock callback gives an empty id or the
// current system time.
void keepPendingPodcast(const PodcastImportHost& host, const PodcastEpisode& episode, const std::optional<std::string>& podcastTitle,
                        const std::optional<std::string>& folder, std::string error) {
  if (!host.addPendingNote) return;
  PendingNote note{};
  note.id = host.newPendingId ? host.newPendingId() : std::string();
  note.input = PendingNoteInput(PendingNoteInput::PodcastEpisode{
      episode.audioUrl, episode.title, episode.description, podcastTitle,
      episode.duration ? std::optional<std::int64_t>(episode.duration->count()) : std::nullopt, episode.imageUrl, episode.publishDate});
  note.createdAt = host.now ? host.now() : DateTime::now();
  note.errorMessage = std::move(error);
  note.noteTitle = episode.title;
  note.folderId = folder;
  host.addPendingNote(std::move(note));
}

}  // namespace

// Asks the host for a note and reports the result as an outcome: noteId set on success, error set
// otherwise. Failures come in two forms, an exception or a reply without success or without an id,
// and they are handled separately because just the reply carries an error code and waiting time.
// Exceptions from the creation step are turned into an outcome instead of reaching the caller.
Future<PodcastNoteOutcome> createPodcastNote(std::shared_ptr<PodcastImportHost> host, PodcastEpisode episode,
                                             std::optional<std::string> podcastTitle, bool captureCurrentFolder,
                                             std::optional<std::string> folderId, bool savePendingOnFailure) {
  // The folder is settled before the creation request is awaited, so a user who opens another
  // folder meanwhile doesn't change where the note goes. A retry passes captureCurrentFolder as
  // false and supplies the folder stored with the pending note.
  const std::optional<std::string> folder =
      captureCurrentFolder ? (host->currentFolderId ? host->currentFolderId() : std::nullopt) : folderId;
  std::optional<std::int64_t> seconds;
  if (episode.duration) seconds = episode.duration->count();
  std::exception_ptr thrown;
  NoteCreationResponse r;
  try {
    logPodcast(*host, NoteCreationEvents::podcastNoteCreationStarted(episode.title, seconds));
    CreateNoteInputs inputs;
    inputs.audioUrl = episode.audioUrl;
    inputs.description = episode.description;
    inputs.podcastTitle = podcastTitle;
    // The request takes the duration as floating-point seconds, while the log event above takes
    // the integer count. An episode without a duration leaves the field unset instead of sending
    // zero.
    if (episode.duration) inputs.duration = std::chrono::duration<double>(static_cast<double>(episode.duration->count()));
    inputs.imageUrl = episode.imageUrl;
    // Converted to UTC before formatting, so the text names the same instant whatever time zone
    // the episode's date was held in.
    inputs.publishDate = episode.publishDate.toUtc().toIso8601String();
    auto creating = host->createNote(episode.title, inputs);
    r = co_await creating;
    // Success needs both the flag and an id. A reply that claims success without an id falls
    // through to the failure handling below, since there would be no note to file or open.
    if (r.success && r.noteId) {
      // The last argument tells the host which path made the note: "auto_podcast" when the current
      // folder was captured, "pending_retry" when the folder was handed in.
      if (host->fileNote) host->fileNote(folder, *r.noteId, captureCurrentFolder ? "auto_podcast" : "pending_retry");
      logPodcast(*host, NoteCreationEvents::podcastNoteCreationCompleted(*r.noteId, episode.title));
      if (host->refreshNoteLimit) host->refreshNoteLimit();
      if (host->afterCreation) host->afterCreation();
      if (host->reportMilestone) host->reportMilestone();
      co_return PodcastNoteOutcome{.noteId = r.noteId};
    }
  } catch (...) {
    // The handler just stores the exception. It is examined after the block, where the same
    // pointer can serve both the message text and recordError.
    thrown = std::current_exception();
  }
  if (thrown) {
    // Rethrowing is the way to read a message out of an exception_ptr. Something thrown that
    // doesn't derive from std::exception has no what(), so the text stays "Unknown error".
    std::string text = "Unknown error";
    try {
      std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
    }
    // An exception brings no error code, so the classifier gets nullopt and has just the message
    // to go by. The cooldown is not armed on this path for the same reason: there is no code or
    // waiting time to give it.
    logPodcast(*host, NoteCreationEvents::createFailure(NoteCreationErrorClassifier::classify(std::nullopt, text), "podcast", text));
    if (savePendingOnFailure) keepPendingPodcast(*host, episode, podcastTitle, folder, text);
    if (host->recordError) host->recordError(thrown, "PodcastNoteController.createPodcastNote");
    co_return PodcastNoteOutcome{.error = text};
  }
  logPodcast(*host, NoteCreationEvents::createFailure(NoteCreationErrorClassifier::classify(r.errorCode, r.error), "podcast",
                                                      r.error.value_or("Unknown error")));
  // The hold decides by itself whether the code starts one.
  if (host->armCooldown) host->armCooldown(r.errorCode, r.waitMinutes, "podcastEpisode");
  // A limit error is not kept as pending, unlike other refusals and exceptions, which are when the
  // caller asked for it. The stored message is empty when the reply had none, whereas the outcome
  // below gets a readable default.
  if (savePendingOnFailure && !NoteCreationErrorClassifier::isLimitError(r.errorCode))
    keepPendingPodcast(*host, episode, podcastTitle, folder, r.error.value_or(""));
  co_return PodcastNoteOutcome{.error = r.error.value_or("Failed to create podcast note")};
}

// Rebuilds the episode from the stored input and sends it through createPodcastNote again. The
// result's last field is true on success; otherwise the second field holds the reason. An input of
// another kind is refused before any request is made.
Future<PendingRetryResult> retryPendingPodcastNote(std::shared_ptr<PodcastImportHost> host, PendingNote note) {
  // This points into the coroutine's own copy of the note, so it stays valid for as long as the
  // coroutine runs.
  const auto* stored = note.input.as<PendingNoteInput::PodcastEpisode>();
  if (!stored) co_return PendingRetryResult{std::nullopt, std::string("Not a podcast note"), false};
  PodcastEpisode episode;
  episode.title = stored->title;
  episode.description = stored->description.value_or("");
  episode.audioUrl = stored->audioUrl;
  // The episode needs a date but the stored one is optional, so the present moment stands in when
  // it is absent.
  episode.publishDate = stored->publishDate ? *stored->publishDate : (host->now ? host->now() : DateTime::now());
  if (stored->durationSeconds) episode.duration = std::chrono::seconds(*stored->durationSeconds);
  episode.imageUrl = stored->imageUrl;
  // The two false arguments matter: the first makes the stored folder count instead of the one
  // open now, the second keeps a failed retry from adding another pending entry for the same
  // episode.
  auto creating = createPodcastNote(host, episode, stored->podcastTitle, false, note.folderId, false);
  const PodcastNoteOutcome outcome = co_await creating;
  if (outcome.noteId) co_return PendingRetryResult{std::nullopt, std::nullopt, true};
  co_return PendingRetryResult{std::nullopt, outcome.error, false};
}

// Shows the HTML as styled runs when it can be parsed into at least one, and otherwise the plain
// fallback. A parsing exception is treated like an empty result, so a malformed description costs
// its styling but doesn't break the page. With neither HTML runs nor fallback text the result is a
// box of zero size.
WidgetPtr HtmlDescriptionText(const std::optional<std::string>& html, const std::string& fallback, TextStyle style,
                              std::optional<int> maxLines, Color linkColor) {
  // An ellipsis needs a line limit to act on, so text without maxLines is clipped instead. List
  // tiles pass 2 lines, the detail page passes none.
  TextArgs args{.style = style, .maxLines = maxLines, .overflow = maxLines ? TextOverflow::ellipsis : TextOverflow::clip};
  if (html && !html->empty()) {
    std::vector<HtmlTextRun> runs;
    try {
      runs = htmlDescriptionRuns(*html);
    } catch (const std::exception&) {
      runs.clear();
    }
    if (!runs.empty()) {
      TextSpan root;
      for (const auto& r : runs) {
        // Each run starts from a fresh copy of the base style, so bold or link colour from one run
        // doesn't leak into the next. The tests are independent, which lets one run be bold,
        // italic and a link at once.
        TextStyle s = style;
        if (r.bold) s.fontWeight = FontWeight::w700;
        if (r.italic) s.fontStyle = FontStyle::italic;
        if (r.underline) s.decoration = TextDecoration::underline;
        if (r.link) s.color = linkColor;
        root.children.push_back(TextSpan{.text = r.text, .style = s});
      }
      return Text::rich(std::move(root), args);
    }
  }
  if (fallback.empty()) return SizedBox({.width = 0, .height = 0});
  return Text(fallback, args);
}

namespace {

// Carries the host and the close callback; what changes while the sheet is open lives in
// PodcastSheetState. The host is shared, so coroutines that copy the pointer can still log or
// finish a note after the sheet is gone.
class PodcastSheet : public StatefulWidget {
 public:
  PodcastSheet(std::shared_ptr<PodcastImportHost> host, std::function<void()> onClose)
      : StatefulWidget(ValueKey("podcast-search-sheet")), host(std::move(host)), onClose(std::move(onClose)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::shared_ptr<PodcastImportHost> host;
  std::function<void()> onClose;
};

// Holds the three pages and their data. Methods that suspend follow one pattern: copy alive_, the
// host and the inputs, mark the loading state, await, test whether the reply still applies, then
// store it in a setState. Keep that order when adding a request, because after the await the state
// object may no longer exist.
class PodcastSheetState : public State<PodcastSheet> {
 public:
  void initState() override {
    // Recents are read once, when the sheet opens. A podcast added by summarize therefore shows up
    // among them the next time a sheet is opened.
    if (widget().host->recentPodcasts) recent_ = widget().host->recentPodcasts();
    // An empty term is sent as no term at all, and fills the list shown before the user types.
    performSearch("").ignore();
  }
  // Clearing the flag tells suspended coroutines and timer callbacks that this object is going
  // away. They hold their own shared copy of it, so they can still read it afterwards. Cancelling
  // the timers stops searches that haven't started yet.
  void dispose() override {
    *alive_ = false;
    searchTimer_.cancel();
    episodeTimer_.cancel();
  }

  WidgetPtr build(BuildContext& context) override {
    const auto& l = podcastL10n(context);
    // The sheet takes nine tenths of the screen height: on a screen 800 high it is 720.
    const double height = MediaQuery::of(context).size.height * 0.9;
    WidgetPtr body = page_ == 0 ? searchPage(context, l) : page_ == 1 ? episodesPage(context, l) : detailPage(context, l);
    if (page_ == 0) {
      // A tap outside the field puts the keyboard away.
      body = GestureDetector({.onTap = [] { hideKeyboard(); }, .child = body});
    } else {
      // A fast swipe to the right goes one page back.
      body = GestureDetector({.onTap = [] { hideKeyboard(); },
                              .onHorizontalDragEnd =
                                  [this](const DragEndDetails& end) {
                                    // The velocity is signed, so leftward swipes are negative and
                                    // fail this test along with slow ones. Exactly 300 is still
                                    // too slow; 301 goes back.
                                    if (end.primaryVelocity <= 300) return;
                                    if (page_ == 1) backToSearch();
                                    else if (page_ == 2) setState([this] { page_ = 1; episode_.reset(); });
                                  },
                              .child = body});
    }
    // Each page change slides the new page in over 300 ms (from the right going on, from the left
    // going back); the user cannot swipe between pages.
    if (page_ != shownPage_) {
      slideFrom_ = page_ > shownPage_ ? 1 : -1;
      shownPage_ = page_;
      ++pageChanges_;
    }
    const double width = MediaQuery::of(context).size.width;
    // The counter in the key is what starts the slide: a new key makes a new animation, while an
    // ordinary rebuild keeps the key and doesn't replay it. On a width of 400 the page starts at
    // 400 going on or -400 going back and ends at 0. The first page starts at 0 because slideFrom_
    // is still 0, so opening the sheet adds no slide of its own.
    body = Container({.clip = true,
                      .child = TweenAnimationBuilder({.key = ValueKey("podcast-page-" + std::to_string(pageChanges_)),
                                                      .begin = slideFrom_ * width,
                                                      .end = 0,
                                                      .duration = std::chrono::milliseconds(300),
                                                      .curve = Curves::easeInOut,
                                                      .builder = [](BuildContext&, double dx, const WidgetPtr& child) -> WidgetPtr {
                                                        return Transform::translate(Offset{dx, 0}, child);
                                                      },
                                                      .child = body})});
    SheetHeader::Args header{.title = page_ == 0 ? l.podcast_searchPodcasts() : page_ == 1 ? l.podcast_episodes() : l.podcast_episodeDetails(),
                             .onClose = [this] { close(); },
                             .showDragHandle = true};
    if (page_ == 1) header.onBack = [this] { backToSearch(); };
    // Leaving the details clears just the episode. The podcast, its loaded episodes and a running
    // search stay as they were, so the list needs no new request.
    if (page_ == 2) header.onBack = [this] { setState([this] { page_ = 1; episode_.reset(); }); };
    return Container({.padding = EdgeInsets::fromLTRB(20, 8, 20, 16),
                      .width = MediaQuery::of(context).size.width,
                      .height = height,
                      .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                       .spacing = 12,
                                       .children = {SheetHeader(header), Expanded(body)}})});
  }

 private:
  PodcastImportHost& host() { return *widget().host; }

  // Pops the sheet, and calls onClose if it was closed from the search page. The page and the
  // callback are copied first because popping can end the widget they belong to. The zero delay
  // puts the callback after the current call has finished instead of inside the pop.
  void close() {
    const bool first = page_ == 0;
    auto onClose = widget().onClose;
    host().base->pop(std::any());
    if (first && onClose) Future<void>::delayed(std::chrono::milliseconds(0), onClose).ignore();
  }

  // The search box used by both the podcast and the episode page. The controller belongs to the
  // state and is passed as a pointer, so the typed text outlives the rebuilding of this widget.
  WidgetPtr field(BuildContext& context, const std::string& key, TextEditingController* controller, const std::string& hint,
                  std::function<void(const std::string&)> changed) {
    const auto& c = color(context);
    return Container({.padding = EdgeInsets::symmetric(10, 14),
                      .decoration = BoxDecoration{.color = c.backgroundSecondary,
                                                  .border = Border::all(1, c.borderSubtle),
                                                  .borderRadius = BorderRadius::circular(14)},
                      .child = Row({.spacing = 8,
                                    .children = {SvgPicture::asset(podcastIcon("magnifying-glass"), {.width = 18, .height = 18,
                                                                                                    .color = c.textTertiary}),
                                                 Expanded(TextField({.key = ValueKey(key),
                                                                     .controller = controller,
                                                                     .decoration = InputDecoration{hint},
                                                                     .textInputAction = TextInputAction::search,
                                                                     .onChanged = std::move(changed)}))}})});
  }

  // A podcast's artwork: the podcast icon on a tinted square when it cannot be loaded, a spinner
  // while it loads. An episode's own picture (`plain`) shows the icon on a plain square instead,
  // while it loads as well.
  WidgetPtr artwork(BuildContext& context, const std::string& url, double size, bool plain = false) {
    const auto& c = color(context);
    WidgetPtr icon = Container({.alignment = Alignment::center(),
                                .decoration = BoxDecoration{.color = plain ? c.backgroundSecondary : c.brandBackground,
                                                            .borderRadius = BorderRadius::circular(10)},
                                .width = size,
                                .height = size,
                                .child = SvgPicture::asset(podcastIcon("microphone-stage"), {.width = size / 2, .height = size / 2,
                                                                                              .color = plain ? c.textTertiary : c.brandIcon})});
    // With no address there is nothing to load, so the icon is the final picture and no request is
    // made.
    if (url.empty()) return icon;
    // Plain: the podcast icon while the picture loads; else a spinner. The icon when it cannot be loaded.
    const Color spinnerColor = c.brandIcon;
    // Starts as the icon builder, which is what a plain picture keeps; a podcast's artwork swaps
    // in the spinner. For a size of 64 the icon is 32 wide and the spinner about 21.
    std::function<WidgetPtr(BuildContext&)> loading = [icon](BuildContext&) { return icon; };
    if (!plain)
      loading = [size, spinnerColor](BuildContext&) -> WidgetPtr {
        return Center(SizedBox({.width = size / 3,
                                .height = size / 3,
                                .child = CircularProgressIndicator({.color = spinnerColor, .strokeWidth = 2})}));
      };
    return SizedBox({.width = size,
                     .height = size,
                     .child = Image::network(url, {.width = size,
                                                   .height = size,
                                                   .fit = BoxFit::cover,
                                                   .borderRadius = BorderRadius::circular(10),
                                                   .loadingBuilder = std::move(loading),
                                                   .errorBuilder = [icon](BuildContext&) { return icon; }})});
  }

  WidgetPtr card(BuildContext& context, const std::string& key, WidgetList children, std::function<void()> onTap) {
    const auto& c = color(context);
    return GestureDetector({.key = ValueKey(key),
                            .onTap = std::move(onTap),
                            .child = Container({.padding = EdgeInsets::all(10),
                                                .decoration = BoxDecoration{.color = c.backgroundElevated,
                                                                            .border = Border::all(1, c.borderSubtle),
                                                                            .borderRadius = BorderRadius::circular(14)},
                                                .child = Row({.spacing = 12, .children = std::move(children)})})});
  }

  WidgetPtr podcastTile(BuildContext& context, const PodcastSearchResult& p) {
    const auto& c = color(context);
    WidgetList lines{Text(p.title, {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = c.textPrimary},
                                    .maxLines = 2,
                                    .overflow = TextOverflow::ellipsis})};
    // Author and description are added when present, so an absent one leaves no blank line in the
    // tile.
    if (!p.itunesAuthor.empty())
      lines.push_back(Text(p.itunesAuthor, {.style = TextStyle{.fontSize = 13, .color = c.textTertiary}, .maxLines = 1,
                                            .overflow = TextOverflow::ellipsis}));
    if (!p.description.empty())
      lines.push_back(HtmlDescriptionText(p.description, p.description, TextStyle{.fontSize = 13, .color = c.textSecondary}, 2, c.brandText));
    // The tap handler captures the whole podcast by value. The vectors it came from can be
    // replaced by a new search while the tile is still on screen, so a reference or index could
    // point at something else.
    return card(context, "podcast-" + p.id,
                {artwork(context, p.imageUrl, 64),
                 Expanded(Column({.mainAxisSize = MainAxisSize::min, .crossAxisAlignment = CrossAxisAlignment::start, .spacing = 2,
                                  .children = lines})),
                 SvgPicture::asset(podcastIcon("caret-right"), {.width = 16, .height = 16, .color = c.textTertiary})},
                [this, p] { selectPodcast(p); });
  }

  // Puts the icon in front of the given lines. The list is taken by value, so the insertion
  // doesn't alter the caller's own list.
  WidgetPtr centred(BuildContext& context, const std::string& icon, WidgetList lines) {
    const auto& c = color(context);
    lines.insert(lines.begin(), SvgPicture::asset(podcastIcon(icon), {.width = 40, .height = 40, .color = c.textTertiary}));
    return Center(Column({.mainAxisSize = MainAxisSize::min, .spacing = 8, .children = std::move(lines)}));
  }

  WidgetPtr retry(BuildContext& context, const std::string& message, std::function<void()> action) {
    const auto& l = podcastL10n(context);
    const auto& c = color(context);
    return centred(context, "warning",
                   {Text(message, {.style = TextStyle{.fontSize = 15, .color = c.textPrimary}, .selectable = true}),
                    ReusableElevatedButton({.onPressed = std::move(action), .label = l.download_retry()})});
  }

  WidgetPtr searchPage(BuildContext& context, const AppLocalizations& l) {
    const auto& c = color(context);
    WidgetPtr area;
    // Recents show while the field is blank, spaces included. Once text is typed the next build
    // lists search results alone, even if the recents aren't empty.
    const bool showRecent = !recent_.empty() && trimmedTerm(searchField_.text()).empty();
    // The order of these branches decides what wins: a running search hides an earlier error and
    // earlier results, and an error hides results that are still stored from before. The empty
    // message is left for when there is nothing else to show.
    if (searching_) {
      area = Center(CircularProgressIndicator());
    } else if (searchError_) {
      // Retrying uses the term of the failed search, not the text now in the field, which may have
      // changed since.
      area = retry(context, *searchError_, [this] { performSearch(lastTerm_).ignore(); });
    } else if (showRecent || !results_.empty()) {
      WidgetList rows;
      auto section = [&](const std::string& t) {
        rows.push_back(Text(t, {.style = TextStyle{.fontSize = 13, .fontWeight = FontWeight::w600, .color = c.textTertiary}}));
      };
      if (showRecent) {
        section(l.podcast_recentSection());
        for (const auto& p : recent_) rows.push_back(podcastTile(context, p));
        bool anyPopular = false;
        for (const auto& r : results_) {
          // Podcasts are matched by feed address, so one that is already under the recents isn't
          // listed a second time below. If the recents are A and B and the results are B, C and A,
          // just C appears in the second section.
          const bool isRecent = std::any_of(recent_.begin(), recent_.end(), [&](const auto& p) { return p.feedUrl == r.feedUrl; });
          if (isRecent) continue;
          // The heading is added with the first podcast that isn't a recent one. If all results
          // are recents, the second section has no heading and no rows.
          if (!anyPopular) section(l.podcast_popularSection());
          anyPopular = true;
          rows.push_back(podcastTile(context, r));
        }
      } else {
        for (const auto& r : results_) rows.push_back(podcastTile(context, r));
      }
      area = SingleChildScrollView(Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 10, .children = rows}));
    } else {
      area = centred(context, "microphone-stage",
                     {Text(l.podcast_search_noPodcasts(),
                           {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = c.textPrimary}}),
                      Text(l.podcast_episodes_search_no_results(), {.style = TextStyle{.fontSize = 14, .color = c.textTertiary}})});
    }
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                   .spacing = 12,
                   .children = {field(context, "podcast-search-field", &searchField_, l.podcast_search_hint(),
                                      [this](const std::string&) { onSearchChanged(); }),
                                Expanded(area)}});
  }

  // Waits for a pause in typing before it searches. Each change cancels the waiting timer, so
  // typing "news" quickly sends one request 800 ms after the last letter.
  void onSearchChanged() {
    const std::string term = trimmedTerm(searchField_.text());
    searchTimer_.cancel();
    // One or two units are too few to search for: "ab" stops here, "abc" goes on. The old timer is
    // already cancelled by then, so shortening a term also drops a search that was still waiting.
    // An empty term goes on, because it brings back the starting list.
    if (!term.empty() && utf16Length(term) < 3) return;
    // Nothing is assigned here; the rebuild is needed because the search page reads the field's
    // text to decide whether the recents are shown.
    setState([] {});
    auto alive = alive_;
    // The timer is a member, so dispose can cancel it. The callback tests the alive flag as well
    // before it uses this object.
    searchTimer_ = Timer::run(std::chrono::milliseconds(800), [this, alive, term] {
      if (*alive) performSearch(term).ignore();
    });
  }

  // Searches podcasts and fills results_, or sets a general message on failure. A newer call
  // raises searchGeneration_, so if "cat" is request 2 and "cats" request 3, a late reply to 2
  // finds the counter at 3 and is ignored.
  Future<void> performSearch(std::string term) {
    auto alive = alive_;
    auto h = widget().host;
    const int generation = ++searchGeneration_;
    lastTerm_ = term;
    setState([this] {
      searching_ = true;
      searchError_.reset();
    });
    std::string failure;
    std::optional<PodcastSearchResponse> r;
    try {
      auto asking = h->search(term.empty() ? std::nullopt : std::optional<std::string>(term));
      r = co_await asking;
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // A reply of an older search, or one after the sheet closed, is dropped.
    if (!*alive || generation != searchGeneration_) co_return;
    if (r && r->success && r->results) {
      setState([&] {
        results_ = *r->results;
        searching_ = false;
      });
      logPodcast(*h, PodcastSearchEvents::searchSuccess(term, static_cast<std::int64_t>(r->results->size())));
      co_return;
    }
    // Reached both after an exception and after a reply without success or results. An exception's
    // message is kept; otherwise the reply's own error is taken. This text goes to the log, while
    // the user sees the localized general message.
    if (failure.empty()) failure = r && r->error ? *r->error : "Unknown error";
    auto l = h->base->l10n();
    setState([&] {
      searchError_ = l->general_error();
      searching_ = false;
    });
    logPodcast(*h, PodcastSearchEvents::searchFailure(term, failure));
  }

  static void hideKeyboard() {
    if (FocusNode* focused = FocusNode::primaryFocus()) focused->unfocus();
  }

  // Stores the podcast before it calls loadEpisodes, which reads podcast_ and does nothing without
  // it. The logged term is that of the latest search started, which can differ from the text in
  // the field.
  void selectPodcast(const PodcastSearchResult& p) {
    hideKeyboard();
    logPodcast(host(), PodcastSearchEvents::podcastSelected(lastTerm_, p.title, p.feedUrl));
    setState([&] {
      podcast_ = p;
      page_ = 1;
    });
    loadEpisodes().ignore();
  }

  // Returns the episode page to its starting state, so the next podcast doesn't inherit a filter,
  // a page offset or an error. The podcast results, the search field and feedCache_ are left
  // alone: the same list is shown again and reopening a podcast can skip the request.
  void backToSearch() {
    episodeTimer_.cancel();
    episodeField_.setValue("", TextSelection::collapsed(0));
    // Raising both counters makes replies still under way fail their check. Without this, a feed
    // that answers late could fill the fields cleared below.
    ++feedGeneration_;
    ++episodeSearchGeneration_;
    setState([this] {
      page_ = 0;
      podcast_.reset();
      episode_.reset();
      episodes_.clear();
      loaded_.clear();
      feed_.reset();
      feedError_.reset();
      loadingFeed_ = false;
      loadingMore_ = false;
      feedHasMore_ = searchHasMore_ = false;
      feedTotal_ = searchTotal_ = searchOffset_ = 0;
      searchTerm_.clear();
      searchingEpisodes_ = false;
      episodeSearchError_.reset();
    });
  }

  // The loaded episodes as the search field filters them.
  std::vector<PodcastEpisode> filtered() const {
    if (loaded_.empty()) return {};
    return podcastEpisodesMatching(loaded_, episodeField_.text());
  }

  // The first page of the podcast's episodes, from the cache when it is there.
  Future<void> loadEpisodes() {
    // Restores a cached feed together with the later pages already loaded, or fetches the page at
    // offset 0. Failures aren't put in the cache, so the retry button, which calls this method
    // again, sends a new request.
    auto alive = alive_;
    auto h = widget().host;
    if (!podcast_) co_return;
    // Copied because backToSearch can clear podcast_ while the request is out; the copy also gives
    // the cache key and the log title afterwards.
    const PodcastSearchResult podcast = *podcast_;
    if (auto it = feedCache_.find(podcast.feedUrl); it != feedCache_.end()) {
      setState([&] {
        feed_ = it->second.feed;
        loaded_ = it->second.episodes;
        feedTotal_ = it->second.total;
        feedHasMore_ = it->second.hasMore;
        loadingFeed_ = false;
        feedError_.reset();
        episodes_ = filtered();
      });
      co_return;
    }
    // Each request has its generation: a late reply for another podcast is dropped, so it never
    // fills the list shown.
    const int generation = ++feedGeneration_;
    setState([this] {
      loadingFeed_ = true;
      feedError_.reset();
      feed_.reset();
      loaded_.clear();
      feedHasMore_ = false;
      feedTotal_ = 0;
    });
    std::string failure;
    std::optional<PodcastFeed> feed;
    try {
      auto asking = h->fetchFeed(podcast.feedUrl, 0, std::nullopt);
      PodcastFeedResponse r = co_await asking;
      // A refused reply is turned into an exception so that it shares one path with network and
      // parsing errors: feed stays empty and failure holds the message.
      if (!r.success || !r.feed) throw std::runtime_error(r.error.value_or("Failed to fetch podcast feed"));
      feed = PodcastFeed::fromJson(*r.feed);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!*alive || generation != feedGeneration_) co_return;
    auto l = h->base->l10n();
    setState([&] {
      loadingFeed_ = false;
      if (feed) {
        feed_ = *feed;
        loaded_ = feed->episodes;
        feedTotal_ = feed->totalEpisodes;
        feedHasMore_ = feed->hasMore;
        feedCache_[podcast.feedUrl] = CachedFeed{*feed, loaded_, feedTotal_, feedHasMore_};
        // The user can start an episode search while the feed is loading. In that case episodes_
        // belongs to that search, and the feed just goes into loaded_ for later.
        if (searchTerm_.empty()) episodes_ = filtered();
      } else {
        feedError_ = l->general_error();
      }
    });
    if (feed) logPodcast(*h, PodcastSearchEvents::episodesLoadSuccess(podcast.title, feed->totalEpisodes));
    else logPodcast(*h, PodcastSearchEvents::episodesLoadFailure(podcast.title, failure));
  }

  // The whole feed searched on the back end; the episodes shown so far stay until it answers.
  Future<void> performEpisodeSearch(std::string term) {
    auto alive = alive_;
    auto h = widget().host;
    if (!podcast_) co_return;
    const PodcastSearchResult podcast = *podcast_;
    const int generation = ++episodeSearchGeneration_;
    setState([&] {
      searchingEpisodes_ = true;
      episodeSearchError_.reset();
      searchTerm_ = term;
      searchOffset_ = 0;
      searchHasMore_ = false;
    });
    std::string failure;
    std::optional<PodcastFeed> found;
    try {
      auto asking = h->fetchFeed(podcast.feedUrl, 0, term);
      PodcastFeedResponse r = co_await asking;
      if (!r.success || !r.feed) throw std::runtime_error(r.error.value_or("Search failed"));
      found = PodcastFeed::fromJson(*r.feed);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // A reply of an abandoned search, or one after the sheet closed, is dropped.
    if (!*alive || generation != episodeSearchGeneration_) co_return;
    auto l = h->base->l10n();
    setState([&] {
      searchingEpisodes_ = false;
      if (found) {
        episodes_ = found->episodes;
        searchHasMore_ = found->hasMore;
        searchTotal_ = found->totalEpisodes;
      } else {
        episodeSearchError_ = l->general_error();
      }
    });
    // The three log events separate a failed search, one with matches and one without. With
    // matches, both the size of this page and the total are logged: 50 received out of 120 gives
    // 50 and 120.
    if (!found) logPodcast(*h, PodcastSearchEvents::episodeSearchFailed(podcast.title, term, failure));
    else if (!found->episodes.empty())
      logPodcast(*h, PodcastSearchEvents::episodeSearchPerformed(podcast.title, term, static_cast<std::int64_t>(found->episodes.size()),
                                                                 found->totalEpisodes));
    else logPodcast(*h, PodcastSearchEvents::episodeSearchNoResults(podcast.title, term, found->totalEpisodes));
  }

  // Typing filters the loaded episodes at once; from two characters on, the back end searches
  // the whole feed 500 ms after the last keystroke.
  void onEpisodeSearchChanged() {
    const std::string term = trimmedTerm(episodeField_.text());
    setState([this] {
      // With no back-end search in force the local filter is applied straight away. With one in
      // force its matches stay on screen: going from "news" to "newsp" changes nothing until the
      // new reply arrives.
      if (searchTerm_.empty()) episodes_ = filtered();
      episodeSearchError_.reset();
    });
    episodeTimer_.cancel();
    if (term.empty()) {
      // Raising the counter here abandons a request that is already out; cancelling the timer just
      // stops one that hasn't been sent.
      ++episodeSearchGeneration_;
      setState([this] {
        searchTerm_.clear();
        searchingEpisodes_ = false;
        searchOffset_ = 0;
        searchHasMore_ = false;
        // Takes the loaded episodes directly instead of filtering, because the field may still
        // hold spaces, and the filter is given the untrimmed text.
        episodes_ = loaded_;
      });
      return;
    }
    if (utf16Length(term) < 2) {
      ++episodeSearchGeneration_;
      setState([this] {
        // Cutting "news" down to "n" ends the back-end search, so its matches are replaced by the
        // loaded episodes filtered by "n". If no search was in force, the filter at the top of
        // this method has already done that.
        if (!searchTerm_.empty()) {
          searchTerm_.clear();
          searchHasMore_ = false;
          episodes_ = filtered();
        }
        searchingEpisodes_ = false;
      });
      return;
    }
    auto alive = alive_;
    episodeTimer_ = Timer::run(std::chrono::milliseconds(500), [this, alive, term] {
      if (*alive) performEpisodeSearch(term).ignore();
    });
  }

  // An empty searchTerm_ means the list comes from the feed; this and totalInUse choose the
  // matching set of paging values. The one-character filter counts as the feed, since it leaves
  // searchTerm_ empty.
  bool moreInUse() const { return searchTerm_.empty() ? feedHasMore_ : searchHasMore_; }
  std::int64_t totalInUse() const { return searchTerm_.empty() ? feedTotal_ : searchTotal_; }

  // Near the end of the list (200 points from it), the next page of what is shown.
  void onEpisodesScrolled(const ScrollPosition& p) {
    // Scroll events can come many times near the end, so loadingMore_ keeps a second request from
    // starting while one is out. With an extent of 1000, position 799 does nothing and 800 loads.
    // A list with an extent below 200 meets the distance test at any position.
    if (loadingFeed_ || loadingMore_ || !moreInUse() || p.pixels < p.maxScrollExtent - 200) return;
    if (searchTerm_.empty()) {
      loadMoreEpisodes().ignore();
    } else {
      loadMoreSearchResults().ignore();
    }
  }

  // The feed's next page, at the number of episodes loaded so far.
  Future<void> loadMoreEpisodes() {
    if (!podcast_ || loadingMore_ || loadingFeed_ || !feedHasMore_) co_return;
    auto alive = alive_;
    auto h = widget().host;
    const PodcastSearchResult podcast = *podcast_;
    // Counted from loaded_, not from the rows shown: with 50 episodes loaded and 3 passing the
    // filter, the next page still starts at 50.
    const auto offset = static_cast<std::int64_t>(loaded_.size());
    setState([this] { loadingMore_ = true; });
    std::string failure;
    std::optional<PodcastFeed> page;
    try {
      auto asking = h->fetchFeed(podcast.feedUrl, offset, std::nullopt);
      PodcastFeedResponse r = co_await asking;
      if (!r.success || !r.feed) throw std::runtime_error(r.error.value_or("Failed to load more episodes"));
      page = PodcastFeed::fromJson(*r.feed);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // Dropped when the sheet closed or another podcast is shown meanwhile.
    if (!*alive || !podcast_ || podcast_->feedUrl != podcast.feedUrl) co_return;
    if (!page) {
      setState([this] { loadingMore_ = false; });
      logPodcast(*h, PodcastSearchEvents::episodesLoadFailure(podcast.title, failure));
      co_return;
    }
    setState([&] {
      // The page is added to loaded_ first and the filter is run after, so new episodes that don't
      // match the typed text are kept but not shown.
      loaded_.insert(loaded_.end(), page->episodes.begin(), page->episodes.end());
      feedHasMore_ = page->hasMore;
      feedTotal_ = page->totalEpisodes;
      loadingMore_ = false;
      if (searchTerm_.empty()) episodes_ = filtered();
    });
    // Overwrites the cached entry with the longer list, so a return to this podcast restores the
    // pages loaded so far along with the right offset for the next one.
    if (feed_) feedCache_[podcast.feedUrl] = CachedFeed{*feed_, loaded_, feedTotal_, feedHasMore_};
  }

  // The search's next page of matches, at the last page's offset plus 50.
  Future<void> loadMoreSearchResults() {
    if (!podcast_ || loadingMore_ || loadingFeed_ || !searchHasMore_ || searchTerm_.empty()) co_return;
    auto alive = alive_;
    auto h = widget().host;
    const PodcastSearchResult podcast = *podcast_;
    // Copied to recognise a change of term after the await, since typing can replace searchTerm_
    // while the page is being fetched.
    const std::string term = searchTerm_;
    // Offsets run 0, 50, 100. The new value is stored just when the page has been added, so after
    // a failure the next scroll asks for the same page again instead of leaving a gap.
    const std::int64_t next = searchOffset_ + 50;
    setState([this] { loadingMore_ = true; });
    std::string failure;
    std::optional<PodcastFeed> page;
    try {
      auto asking = h->fetchFeed(podcast.feedUrl, next, term);
      PodcastFeedResponse r = co_await asking;
      if (!r.success || !r.feed) throw std::runtime_error(r.error.value_or("Failed to load more results"));
      page = PodcastFeed::fromJson(*r.feed);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!*alive || !podcast_ || podcast_->feedUrl != podcast.feedUrl) co_return;
    auto l = h->base->l10n();
    if (!page) {
      setState([&] {
        loadingMore_ = false;
        episodeSearchError_ = l->general_error();
      });
      logPodcast(*h, PodcastSearchEvents::episodeSearchFailed(podcast.title, term, failure));
      co_return;
    }
    setState([&] {
      // Reset before the term is compared, because the request is over even when its page is
      // dropped; otherwise paging would stay blocked for the new term.
      loadingMore_ = false;
      // A page of a search that another term replaced meanwhile is dropped.
      if (searchTerm_ != term) return;
      episodes_.insert(episodes_.end(), page->episodes.begin(), page->episodes.end());
      searchOffset_ = next;
      searchHasMore_ = page->hasMore;
      searchTotal_ = page->totalEpisodes;
    });
  }

  // The date is worded relative to the host's clock when it has one, so the text follows the same
  // clock as the pending notes. Episodes without a duration show the date alone, with no
  // separator.
  std::string episodeMeta(const AppLocalizations& l, const PodcastEpisode& e) {
    std::string meta = podcastEpisodeDateText(l, e.publishDate, host().now ? host().now() : DateTime::now());
    if (e.duration) meta += " • " + podcastEpisodeDurationText(l, *e.duration);
    return meta;
  }

  // Builds the podcast's heading, the search field and one area below. The area's branches go from
  // the most basic state to the most specific: feed loading, feed failed, feed empty, search
  // running with nothing to show, no matches, and finally the list.
  WidgetPtr episodesPage(BuildContext& context, const AppLocalizations& l) {
    const auto& c = color(context);
    WidgetList head;
    if (podcast_) {
      WidgetList lines{Text(podcast_->title, {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = c.textPrimary},
                                              .maxLines = 2})};
      if (!podcast_->itunesAuthor.empty())
        lines.push_back(Text(podcast_->itunesAuthor, {.style = TextStyle{.fontSize = 13, .color = c.textTertiary}, .maxLines = 1}));
      head.push_back(Row({.spacing = 12,
                          .children = {artwork(context, podcast_->imageUrl, 56),
                                       Expanded(Column({.mainAxisSize = MainAxisSize::min,
                                                        .crossAxisAlignment = CrossAxisAlignment::start,
                                                        .children = lines}))}}));
    }
    head.push_back(field(context, "podcast-episode-search-field", &episodeField_, l.podcast_episode_search_hint(),
                         [this](const std::string&) { onEpisodeSearchChanged(); }));
    WidgetPtr area;
    auto spinner = [] {
      return SizedBox({.width = 20, .height = 20, .child = CircularProgressIndicator({.strokeWidth = 2})});
    };
    // The failed back-end search, above the list or the empty state.
    auto searchErrorBanner = [&]() -> WidgetPtr {
      return Container({.key = ValueKey("podcast-episode-search-error"),
                        .padding = EdgeInsets::all(12),
                        .decoration = BoxDecoration{.color = c.backgroundSecondary, .border = Border::all(1, c.borderSubtle),
                                                    .borderRadius = BorderRadius::circular(12)},
                        .child = Row({.spacing = 8,
                                      .children = {SvgPicture::asset(podcastIcon("warning"), {.width = 18, .height = 18, .color = c.textSecondary}),
                                                   Expanded(Text(*episodeSearchError_, {.style = TextStyle{.fontSize = 14, .color = c.textPrimary}}))}})});
    };
    if (loadingFeed_) {
      area = Center(Column({.mainAxisSize = MainAxisSize::min,
                            .spacing = 12,
                            .children = {CircularProgressIndicator(),
                                         Text(l.podcast_episodes_loading(), {.style = TextStyle{.fontSize = 14, .color = c.textTertiary}})}}));
    } else if (feedError_) {
      area = retry(context, *feedError_, [this] { loadEpisodes().ignore(); });
    } else if (!feed_ || feed_->episodes.empty()) {
      area = centred(context, "microphone-stage",
                     {Text(l.podcast_episodes_no_episodes(), {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = c.textPrimary}}),
                      Text(l.podcast_episodes_no_available(), {.style = TextStyle{.fontSize = 14, .color = c.textTertiary}})});
    } else if (episodes_.empty() && searchingEpisodes_) {
      area = Center(Column({.mainAxisSize = MainAxisSize::min,
                            .spacing = 12,
                            .children = {CircularProgressIndicator(),
                                         Text(l.podcast_episode_search_hint(), {.style = TextStyle{.fontSize = 14, .color = c.textTertiary}})}}));
    } else if (episodes_.empty()) {
      WidgetList lines{Text(l.podcast_episodes_no_episodes(),
                            {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = c.textPrimary}})};
      // After a failed search it isn't known whether matches exist, so the "no results" line is
      // left out and the banner explains the empty area.
      if (!episodeSearchError_)
        lines.push_back(Text(l.podcast_episodes_search_no_results(), {.style = TextStyle{.fontSize = 14, .color = c.textTertiary}}));
      WidgetPtr empty = centred(context, "prohibit", std::move(lines));
      area = episodeSearchError_ ? WidgetPtr(Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                     .spacing = 12,
                                                     .children = {searchErrorBanner(), Expanded(empty)}}))
                                 : empty;
    } else {
      WidgetList rows;
      if (episodeSearchError_) rows.push_back(searchErrorBanner());
      // While the back end searches, a progress row above the episodes shown so far.
      if (searchingEpisodes_) rows.push_back(Center(Container({.key = ValueKey("podcast-episodes-searching"), .child = spinner()})));
      for (std::size_t i = 0; i < episodes_.size(); ++i) {
        const PodcastEpisode& e = episodes_[i];
        WidgetList lines{Text(e.title, {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = c.textPrimary},
                                        .maxLines = 2,
                                        .overflow = TextOverflow::ellipsis}),
                         Text(episodeMeta(l, e), {.style = TextStyle{.fontSize = 12, .color = c.textTertiary}})};
        if (!e.description.empty())
          lines.push_back(HtmlDescriptionText(e.htmlDescription, e.description, TextStyle{.fontSize = 13, .color = c.textSecondary}, 2,
                                              c.brandText));
        // Keys go by position, so appending a page leaves the keys of earlier rows as they were.
        // The tap handler holds a copy of the episode because episodes_ can be replaced while the
        // row is visible.
        rows.push_back(card(context, "podcast-episode-" + std::to_string(i),
                            {artwork(context, e.imageUrl.value_or(""), 48, true),
                             Expanded(Column({.mainAxisSize = MainAxisSize::min, .crossAxisAlignment = CrossAxisAlignment::start,
                                              .spacing = 2, .children = lines}))},
                            [this, e] { selectEpisode(e); }));
      }
      // The footer, while more can be loaded: a spinner while a page loads, else the count.
      if (moreInUse()) {
        if (loadingMore_) {
          rows.push_back(Center(SizedBox({.key = ValueKey("podcast-episodes-loading-more"), .width = 20, .height = 20,
                                          .child = CircularProgressIndicator({.strokeWidth = 2})})));
        } else {
          // The total is raised to at least the number shown, so a feed that reports 40 while 45
          // rows are listed reads 45 of 45 and not 45 of 40.
          rows.push_back(Center(Text(l.podcast_episode_count(static_cast<std::int64_t>(episodes_.size()),
                                                             std::max<std::int64_t>(totalInUse(), static_cast<std::int64_t>(episodes_.size()))),
                                     {.key = ValueKey("podcast-episodes-count"), .style = TextStyle{.fontSize = 12, .color = c.textTertiary}})));
        }
      }
      area = SingleChildScrollView(ScrollViewArgs{.key = ValueKey("podcast-episodes-list"),
                                                  .onScroll = [this](const ScrollPosition& p) { onEpisodesScrolled(p); }},
                                   Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 10, .children = rows}));
    }
    head.push_back(Expanded(area));
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 12, .children = head});
  }

  void selectEpisode(const PodcastEpisode& e) {
    if (podcast_) logPodcast(host(), PodcastSearchEvents::episodeSelected(podcast_->title, e.title));
    // Clears creating_ so the summarize button starts out enabled for the newly opened episode.
    setState([&] {
      episode_ = e;
      page_ = 2;
      creating_ = false;
    });
    // Called on opening the details, ahead of the tap on summarize, which asks blockedMessage
    // before it creates a note.
    if (host().base->refreshPreCheck) host().base->refreshPreCheck();
  }

  // Shows the chosen episode in a scrolling column, with the button outside it so that a long
  // description can't push it off the sheet. Without an episode it returns an empty box, since the
  // code below dereferences it.
  WidgetPtr detailPage(BuildContext& context, const AppLocalizations& l) {
    const auto& c = color(context);
    if (!episode_) return SizedBox({.width = 0, .height = 0});
    const PodcastEpisode& e = *episode_;
    WidgetList column;
    // A picture is fitted inside a fixed height of 208, and the placeholder has the same height,
    // so the text below doesn't jump when loading ends. An absent or empty address gets the tinted
    // icon at that height too.
    if (e.imageUrl && !e.imageUrl->empty()) {
      // Rounded, with the podcast icon on a plain ground while it loads and when it fails.
      const Color ground = c.backgroundSecondary, iconColor = c.textTertiary;
      auto placeholder = [ground, iconColor](BuildContext&) -> WidgetPtr {
        return Container({.alignment = Alignment::center(),
                          .decoration = BoxDecoration{.color = ground, .borderRadius = BorderRadius::circular(16)},
                          .height = 208,
                          .child = SvgPicture::asset(podcastIcon("microphone-stage"), {.width = 72, .height = 72, .color = iconColor})});
      };
      column.push_back(SizedBox({.height = 208,
                                 .child = Image::network(*e.imageUrl, {.height = 208,
                                                                       .fit = BoxFit::contain,
                                                                       .borderRadius = BorderRadius::circular(16),
                                                                       .loadingBuilder = placeholder,
                                                                       .errorBuilder = placeholder})}));
    } else {
      column.push_back(Container({.alignment = Alignment::center(),
                                  .decoration = BoxDecoration{.color = c.brandBackground, .borderRadius = BorderRadius::circular(16)},
                                  .height = 208,
                                  .child = SvgPicture::asset(podcastIcon("microphone-stage"), {.width = 72, .height = 72, .color = c.brandIcon})}));
    }
    column.push_back(Text(e.title, {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700, .color = c.textPrimary}}));
    if (podcast_ && !podcast_->title.empty())
      column.push_back(Text(podcast_->title, {.style = TextStyle{.fontSize = 15, .color = c.textSecondary}}));
    column.push_back(Text(episodeMeta(l, e), {.style = TextStyle{.fontSize = 13, .color = c.textTertiary}}));
    if (!e.description.empty()) {
      column.push_back(Text(l.podcast_episodeDescription(), {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = c.textPrimary}}));
      column.push_back(HtmlDescriptionText(e.htmlDescription, e.description, TextStyle{.fontSize = 14, .color = c.textSecondary}, std::nullopt,
                                           c.brandText));
    }
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                   .spacing = 12,
                   .children = {Expanded(SingleChildScrollView(Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                       .spacing = 10,
                                                                       .children = column}))),
                                Container({.color = c.borderSubtle, .height = 1}),
                                ReusableElevatedButton({.key = ValueKey("podcast-summarize"),
                                                        .onPressed = [this] { summarize().ignore(); },
                                                        .label = l.recording_summarize(),
                                                        .icon = SvgPicture::asset(podcastIcon("article"), {.width = 18, .height = 18}),
                                                        .isEnabled = !creating_,
                                                        .isLoading = creating_,
                                                        .isExpanded = true})}});
  }

  // Runs the steps in order: consent, the block check, note creation, then opening the note or
  // showing an error, and last closing the sheet. Refusal and a block leave the sheet open and
  // enable the button again; after a creation attempt it closes whether or not the note was made.
  Future<void> summarize() {
    auto alive = alive_;
    auto h = widget().host;
    // The flag is set before the first await, so a second tap while consent or creation is pending
    // returns here and doesn't create another note.
    if (creating_ || !episode_) co_return;
    // Episode and podcast are copied so that going back during an await doesn't change what is
    // summarized.
    const PodcastEpisode episode = *episode_;
    const std::optional<PodcastSearchResult> podcast = podcast_;
    setState([this] { creating_ = true; });
    // A host without a consent callback counts as agreement.
    bool agreed = true;
    if (h->base->consent) {
      auto asking = h->base->consent("podcast");
      agreed = co_await asking;
    }
    if (!*alive) co_return;
    if (!agreed) {
      setState([this] { creating_ = false; });
      co_return;
    }
    // The check comes after consent and before any creation request, so a blocked user gets a
    // message instead of a failed attempt. Without a showDialog callback the attempt still ends
    // here, just with no message.
    if (auto blocked = h->base->blockedMessage ? h->base->blockedMessage() : std::nullopt) {
      auto l = h->base->l10n();
      if (h->base->showDialog) {
        auto shown = h->base->showDialog(GenericDialogRequest{.actionText = l->action_ok(), .title = l->noteLimit_reached_title(),
                                                              .content = *blocked, .isDestructive = false});
        co_await shown;
      }
      // Tested again because the sheet can be closed while the dialog is awaited.
      if (*alive) setState([this] { creating_ = false; });
      co_return;
    }
    auto creating = createPodcastNote(h, episode, podcast ? std::optional<std::string>(podcast->title) : std::nullopt);
    PodcastNoteOutcome outcome = co_await creating;
    // Closing the sheet doesn't cancel the creation, which has its own hold on the host. The
    // result is then neither opened nor followed by a pop, because that pop would no longer be
    // meant for this sheet.
    if (!*alive) co_return;
    if (outcome.noteId) {
      if (h->base->openNote) h->base->openNote(*outcome.noteId);
      // Remembered once a note was made, so just looking at a podcast doesn't put it among the
      // recents.
      if (podcast && h->addRecentPodcast) h->addRecentPodcast(*podcast);
    } else {
      h->base->showError(h->base->l10n()->podcast_createNoteDialogError());
    }
    h->base->pop(std::any());
  }

  // 0 is the search, 1 the episodes, 2 the details. The slide direction relies on deeper pages
  // having higher numbers.
  int page_ = 0;
  TextEditingController searchField_;
  TextEditingController episodeField_;
  std::vector<PodcastSearchResult> results_;
  std::vector<PodcastSearchResult> recent_;
  bool searching_ = false;
  std::optional<std::string> searchError_;
  // The term of the latest search started, empty for the starting list; used by the retry button
  // and in the log.
  std::string lastTerm_;
  Timer searchTimer_;
  Timer episodeTimer_;
  // Goes up with each podcast search; a reply counts just while its own number is still the
  // current one. The feed and the episode search have counters of their own, so one kind of
  // request doesn't invalidate another.
  int searchGeneration_ = 0;
  int shownPage_ = 0;
  int slideFrom_ = 0;
  int pageChanges_ = 0;
  int feedGeneration_ = 0;
  int episodeSearchGeneration_ = 0;
  bool searchingEpisodes_ = false;
  std::optional<std::string> episodeSearchError_;
  std::optional<PodcastSearchResult> podcast_;
  // The record of the first page. Later pages go into loaded_ and are not added here.
  std::optional<PodcastFeed> feed_;
  // A loaded feed of this sheet: its first page's record, every episode loaded so far, its total
  // and whether more episodes exist.
  struct CachedFeed {
    PodcastFeed feed;
    std::vector<PodcastEpisode> episodes;
    std::int64_t total = 0;
    bool hasMore = false;
  };
  // Keyed by feed address and held by this state, so it is lost when the sheet closes and a new
  // sheet fetches feeds afresh.
  std::map<std::string, CachedFeed> feedCache_;
  std::vector<PodcastEpisode> loaded_;    // the feed's episodes loaded so far
  std::vector<PodcastEpisode> episodes_;  // those shown: the loaded ones, or a search's matches
  std::int64_t feedTotal_ = 0;
  bool feedHasMore_ = false;
  std::string searchTerm_;  // the search on the back end whose matches are shown; empty for none
  // The offset of the last page of matches added, not the number of matches: 0 after the first
  // page, 50 after the second.
  std::int64_t searchOffset_ = 0;
  bool searchHasMore_ = false;
  std::int64_t searchTotal_ = 0;
  // Shared by feed paging and search paging, so one page at a time is loaded whichever list is
  // shown.
  bool loadingMore_ = false;
  bool loadingFeed_ = false;
  std::optional<std::string> feedError_;
  std::optional<PodcastEpisode> episode_;
  bool creating_ = false;
  // Held through a shared pointer so that coroutines and timer callbacks can keep a copy that
  // outlives this object. A plain bool member would be destroyed along with the state they need to
  // ask about.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> PodcastSheet::createState() const { return std::make_unique<PodcastSheetState>(); }

}  // namespace

// The builder captures the host and the callback by value, because it can run after this function
// has returned. The future of the sheet is ignored; closing is reported through onClose instead.
void showPodcastSearchBottomSheet(std::shared_ptr<PodcastImportHost> host, std::function<void()> onClose) {
  host->base->showSheet([host, onClose](BuildContext&) -> WidgetPtr { return PodcastSheet(host, onClose); }, true).ignore();
}

}  // namespace tess::app
