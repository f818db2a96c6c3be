// The note's header and the app-wide tool-ready toast.
#include <ctime>

#include <fmt/format.h>

#include "detail_support.hpp"
#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/events/note_tool_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/features/notes/detail/note_detail_page.hpp"
#include "tess/app/features/notes/detail/note_detail_widgets.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/features/notes/detail/shared_note_viewer_logic.hpp"
#include "tess/app/features/notes/outputs/live_notes.hpp"
#include "tess/app/features/notes/outputs/note_tool_ready.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/widgets/animated_overlay_toast.hpp"
#include "tess/app/ui_kit/theme/folder_hues.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/media_query.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace detail_style;

namespace {

// Shared look of the date and folder pills. The text is held to one line and cut with an ellipsis
// when the row has no room, so a long folder name doesn't wrap. Without an icon colour the muted
// one is used.
WidgetPtr pill(const std::string& iconName, std::string text, Key key = {}, std::optional<Color> iconColor = std::nullopt) {
  return Container({.key = std::move(key),
                    .padding = EdgeInsets::symmetric(10, 5),
                    .decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(14)},
                    .child = Row({.mainAxisSize = MainAxisSize::min,
                                  .spacing = 4,
                                  .children = {detailIcon("assets/icons/phosphor/regular/" + iconName + ".svg", 16,
                                                          iconColor.value_or(muted)),
                                               Flexible(Text(std::move(text), {.style = TextStyle{.fontSize = 13, .color = ink},
                                                                               .maxLines = 1,
                                                                               .overflow = TextOverflow::ellipsis}))}})});
}

// "dd/MM/yyyy" in local time: the date before the device's pattern is read.
std::string shortDate(std::int64_t micros) {
  // Drops the fraction of a second; time_t is taken as whole seconds since 1970.
  const std::time_t t = static_cast<std::time_t>(micros / 1'000'000);
  std::tm tm{};
  // localtime_r fills the caller's struct, unlike localtime, which shares one static buffer
  // between threads.
  localtime_r(&t, &tm);
  // tm counts months from 0 and years from 1900, hence the additions: day 5, month 2 and year 124
  // print as "05/03/2024".
  return fmt::format("{:02}/{:02}/{:04}", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
}

// The creation date's pill; a tap shows the full date and time under it for 3 seconds.
class DatePill : public StatefulWidget {
 public:
  // Both texts are formatted by the caller, so the widget knows nothing of dates or locales. The
  // fixed key means one such pill among the same siblings.
  DatePill(std::string shortText, std::string longText)
      : StatefulWidget(ValueKey("note_header_date_pill")), shortText(std::move(shortText)), longText(std::move(longText)) {}
  // Defined further down, after DatePillState, because the body needs the complete state class and
  // that class in turn needs this one.
  std::unique_ptr<StateBase> createState() const override;
  std::string shortText;
  std::string longText;
};

class DatePillState : public State<DatePill> {
 public:
  // Stops a pending hide when the pill leaves the tree, since its callback holds this state's
  // address.
  void dispose() override { timer_.cancel(); }
  WidgetPtr build(BuildContext&) override {
    WidgetList column{GestureDetector({.onTap = [this] { show(); }, .child = pill("calendar-blank", widget().shortText,
                                                                               ValueKey("note_header_date"))})};
    // The long text is a further child of the column, not an overlay, so it takes up room and the
    // header grows while it shows.
    if (showing_) {
      column.push_back(Container({.key = ValueKey("note_header_date_tooltip"),
                                  .padding = EdgeInsets::symmetric(10, 6),
                                  .decoration = BoxDecoration{.color = ink, .borderRadius = BorderRadius::circular(8)},
                                  .margin = EdgeInsets::fromLTRB(0, 6, 0, 0),
                                  .child = Text(widget().longText, {.style = TextStyle{.fontSize = 13, .color = page_palette::page}})}));
    }
    return Column({.mainAxisSize = MainAxisSize::min, .crossAxisAlignment = CrossAxisAlignment::start, .children = column});
  }

 private:
  // The old timer is cancelled first so that each tap gives the full time. With taps at 0 and 2
  // seconds the text goes away at 5; without the cancel the first timer would hide it at 3.
  void show() {
    timer_.cancel();
    setState([this] { showing_ = true; });
    timer_ = Timer::run(std::chrono::seconds(3), [this] {
      // setState is only valid on a mounted state, so the callback checks before it touches
      // anything.
      if (mounted()) setState([this] { showing_ = false; });
    });
  }
  bool showing_ = false;
  Timer timer_;
};

std::unique_ptr<StateBase> DatePill::createState() const { return std::make_unique<DatePillState>(); }

// The folder's hue in the theme's brightness; a neutral colour for an unknown hue.
Color folderIconColor(const std::optional<std::string>& key, BuildContext& context) {
  // A folder without a colour key and one with an unknown key both end up with the muted colour.
  if (auto hue = FolderHue::fromKey(key)) return hue->foreground(context);
  return muted;
}

}  // namespace

// Day and month names are English whatever the app's language, and the clock runs to 24 hours. The
// result looks like "Tuesday, March 5, 2024 at 09:07", with the day unpadded and the time padded.
std::string noteLongDate(std::int64_t micros) {
  static const char* const days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
  const std::time_t t = static_cast<std::time_t>(micros / 1'000'000);
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_wday counts from Sunday as 0 and tm_mon from January as 0, so both arrays must keep this
  // order and starting point.
  return fmt::format("{}, {} {}, {} at {:02}:{:02}", days[tm.tm_wday], months[tm.tm_mon], tm.tm_mday, tm.tm_year + 1900,
                     tm.tm_hour, tm.tm_min);
}

// Draws what noteHeaderModel decides: the title, then a row with the date pill and at most one
// folder chip. The args are copied into the builder, which runs after this function has returned;
// args.note must not be null.
WidgetPtr NoteTypeInfo(NoteTypeInfoArgs args) {
  return Builder([args](BuildContext& context) -> WidgetPtr {
    const Note& note = *args.note;
    const auto& l = detailText(context);
    const NoteHeaderModel m = noteHeaderModel(note, args.inputs, l);
    // The note's language, not the app's, sets the side on which the title and the pills line up.
    const bool rtl = RtlUtils::isRtlLanguage(note.lang);
    WidgetPtr title = Text(m.title.empty() ? l.note_untitledNote() : m.title,
                           {.key = ValueKey("note_header_title"),
                            .style = TextStyle{.fontSize = 24, .fontWeight = FontWeight::w700, .color = ink},
                            .textAlign = rtl ? TextAlign::right : TextAlign::left,
                            .maxLines = 3,
                            .overflow = TextOverflow::ellipsis});
    // Without edit rights the title stays a bare text, so double tap and long press do nothing
    // there.
    if (m.editable) title = GestureDetector({.onDoubleTap = args.onDoubleTap, .onLongPressStart = args.onLongPress, .child = title});
    WidgetList info;
    if (m.showDatePill) {
      // The device's short date pattern ("dd/MM/yyyy" until it is known).
      std::optional<std::string> date;
      // Reading the pattern or formatting with it may throw a std::exception. The date then stays
      // empty, and shortDate below supplies "dd/MM/yyyy" instead of the whole header failing.
      try {
        const std::string pattern = ProviderScope::containerOf(context).read(localeNotifierProvider.notifier()).datePattern;
        date = sharedPreviewDateLabel(note.createdAt.toIso8601String(), pattern);
      } catch (const std::exception&) {
      }
      info.push_back(DatePill(date.value_or(shortDate(note.createdAt.microsecondsSinceEpoch)),
                              noteLongDate(note.createdAt.microsecondsSinceEpoch)));
    }
    // The space belongs between two pills, so it is added only when the date pill came before; a
    // chip on its own starts at the edge.
    auto gap = [&] {
      if (m.showDatePill) info.push_back(SizedBox({.width = 8}));
    };
    if (m.chip == NoteHeaderChip::folder) {
      gap();
      // Dereferencing folderName is allowed because noteHeaderModel picks the folder chip only
      // when a name is present. Changing that condition would break this line.
      info.push_back(GestureDetector({.onTap = args.onFolderTap,
                                      .child = pill("folder", *args.inputs.folderName, ValueKey("note_header_folder"),
                                                    folderIconColor(args.inputs.folderColor, context))}));
    } else if (m.chip == NoteHeaderChip::addToFolder) {
      gap();
      info.push_back(GestureDetector(
          {.onTap = args.onFolderTap, .child = pill("folder-plus", l.folder_addToFolder(), ValueKey("note_header_add_folder"))}));
    }
    WidgetList column{title};
    // With no pills the row and its 8 units of space are left out, so the title has no gap under
    // it.
    if (!info.empty()) {
      column.push_back(SizedBox({.height = 8}));
      column.push_back(Row({.children = info}));
    }
    return Container({.key = ValueKey("note_type_info"),
                      .padding = EdgeInsets::fromLTRB(16, 4, 16, 8),
                      .child = Column({.crossAxisAlignment = rtl ? CrossAxisAlignment::end : CrossAxisAlignment::start,
                                       .children = column})});
  });
}

// Tries podcast, YouTube and other video links in turn. Other inputs, and those lacking a picture,
// give an empty box of height 0, so the caller can always place the result.
WidgetPtr NoteMediaCard(const Note& note) {
  if (const auto* podcast = std::get_if<NoteInput::PodcastEpisode>(&note.input.value())) {
    // The artwork decides whether there is a podcast card at all: without it the date and the
    // duration aren't shown here either.
    if (!podcast->imageUrl || podcast->imageUrl->empty()) return SizedBox({.height = 0});
    // Plain numbers are taken out now because the builder runs later and must not hold on to the
    // note, which is only a reference here.
    const std::optional<std::int64_t> published =
        podcast->publishDate ? std::optional<std::int64_t>(podcast->publishDate->microsecondsSinceEpoch) : std::nullopt;
    const std::optional<std::int64_t> seconds =
        podcast->duration ? std::optional<std::int64_t>(podcast->duration->count()) : std::nullopt;
    return Builder([url = *podcast->imageUrl, published, seconds](BuildContext& context) -> WidgetPtr {
      const auto& l = detailText(context);
      std::string chip;
      // The current time is read at each build, so "today" can become "yesterday" on a rebuild.
      if (published) chip = podcastPublishedText(*published, DateTime::now().microsecondsSinceEpoch, l);
      // The bullet is set only between two parts. A date and a duration join as "date • duration",
      // while a duration without a date stands alone.
      if (seconds) chip += (chip.empty() ? "" : " \u2022 ") + podcastDurationText(*seconds, l);
      // Used for both loading and failure, with the artwork's height of 208, so the page doesn't
      // jump when the picture arrives or fails.
      auto placeholder = [](BuildContext&) -> WidgetPtr {
        return Container({.alignment = Alignment::center(),
                          .decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(16)},
                          .height = 208,
                          .child = detailIcon("assets/icons/phosphor/regular/broadcast.svg", 64, muted)});
      };
      WidgetList column{Image::network(url, {.key = ValueKey("podcast_artwork"),
                                             .height = 208,
                                             .fit = BoxFit::contain,
                                             .borderRadius = BorderRadius::circular(16),
                                             .loadingBuilder = placeholder,
                                             .errorBuilder = placeholder}),
                        SizedBox({.height = 8})};
      column.push_back(Row({.children = {Container({.key = ValueKey("podcast_episode_chip"),
                                                    .padding = EdgeInsets::symmetric(10, 5),
                                                    .decoration = BoxDecoration{.color = surface,
                                                                                .borderRadius = BorderRadius::circular(14)},
                                                    .child = Text(chip, {.style = TextStyle{.fontSize = 13, .color = ink},
                                                                         .maxLines = 1,
                                                                         .overflow = TextOverflow::ellipsis})})}}));
      return Padding(EdgeInsets::fromLTRB(0, 0, 0, 16),
                     Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column}));
    });
  }
  if (const auto* youtube = std::get_if<NoteInput::YoutubeVideoLink>(&note.input.value())) {
    return YoutubeThumbnailWidget(youtube->videoUrl);
  }
  if (const auto* video = std::get_if<NoteInput::VideoLink>(&note.input.value())) {
    // Missing metadata, a missing URL and an empty one all become an empty string, so one test
    // below covers the three.
    const std::string thumbnail = video->metadata ? video->metadata->thumbnailUrl.value_or("") : "";
    if (thumbnail.empty()) return SizedBox({.height = 0});
    return Builder([thumbnail](BuildContext& context) -> WidgetPtr {
      const MediaQueryData* mq = MediaQuery::maybeOf(context);
      // Takes the screen width less 32, or 390 when the screen size is unknown. In that case the
      // picture is 358 wide and, at 16 to 9, about 201 high.
      const double width = (mq ? mq->size.width : 390) - 32;
      return Padding(EdgeInsets::fromLTRB(0, 0, 0, 16),
                     Image::network(thumbnail, {.key = ValueKey("video_thumbnail"),
                                                .width = width,
                                                .height = width / (16.0 / 9.0),
                                                .fit = BoxFit::cover,
                                                .borderRadius = BorderRadius::circular(12)}));
    });
  }
  return SizedBox({.height = 0});
}

// ---------------------------------------------------------------- tool-ready toast

namespace {

// Wraps the app's content without changing it and listens for finished tools. The controller
// announces an event, show() decides whether a toast is due, and a tap on the toast leads to the
// tool's page.
class ToastListenerState : public State<NoteToolReadyToastListener> {
 public:
  void initState() override {
    container_ = &ProviderScope::containerOf(context());
    controller_ = container_->read(noteToolReadyControllerProvider);
    // The callback holds this state's address, so the returned id is kept and the listener removed
    // in dispose.
    listener_ = controller_->listen([this](const std::shared_ptr<const NoteToolReadyEvent>& previous,
                                           const std::shared_ptr<const NoteToolReadyEvent>& next) {
      // Compares pointers, not contents: the same event object announced again is ignored, while a
      // new object for the same note and tool gives a new toast. A cleared event is null and shows
      // nothing.
      if (next && next != previous && mounted()) show(*next);
    });
  }
  void dispose() override {
    if (controller_) controller_->removeListener(listener_);
  }
  WidgetPtr build(BuildContext&) override { return widget().child; }

 private:
  // The checks come first and may end quietly: the user is already there, the note isn't loaded,
  // or there is no overlay. Only then come the haptic, the toast and the log entry, so an event
  // that shows nothing gives no buzz and isn't counted as shown.
  void show(const NoteToolReadyEvent& event) {
    const auto& hooks = widget().hooks;
    if (hooks.location) {
      // Without a location hook, or when it has no answer, the user is assumed to be elsewhere and
      // the toast goes on.
      if (auto where = hooks.location(); where && isOnToolDestination(event, *where)) return;
    }
    // The note as loaded on the device: a screen's live note, else the watch's latest delivery.
    std::optional<Note> note = loadedNote(*container_->read(singleNoteFamilyProvider), event.noteId);
    if (!note) note = controller_->watchedNote(event.noteId);
    // The toast needs the note's title and language and hands the note itself to the page it
    // opens, so without a loaded note there is none.
    if (!note) return;
    OverlayState* overlay = hooks.overlay ? hooks.overlay() : nullptr;
    if (!overlay) return;
    if (hooks.successHaptic) hooks.successHaptic();
    const auto& l = detailText(context());
    const std::string title = note->title && !note->title->empty() ? *note->title : l.note_untitledNote();
    const std::string message = l.noteToolToast_ready(localizedName(event.kind, l));
    WidgetPtr leading = Container({.alignment = Alignment::center(),
                                   .decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(8)},
                                   .width = 36,
                                   .height = 36,
                                   .clip = true,
                                   .child = detailIcon(toolIconAsset(event.kind), 20, accent)});
    // Fetched here so that the tap handler and the shown event below use the same sink, even if
    // the tap comes much later.
    const auto sink = container_->read(noteDetailEventSinkProvider);
    const std::string kindName(memberName(event.kind));
    const NoteToolKind kind = event.kind;
    auto* container = container_;
    auto push = hooks.push;
    AnimatedOverlayToast::show(
        leading,
        [sink, kindName, kind, note = *note, container, push] {
          sink(NoteToolEvents::logToolReadyToastTapped(note.id, kindName));
          // Read-aloud opens the note's detail page itself, so only this kind asks for a tab and
          // logs an arrival there. The tab is set before the push so that the request is in place
          // when the page is built.
          if (kind == NoteToolKind::readAloud) {
            container->read(noteDetailRequestedTabProvider.notifier()).setState(0);
            sink(NoteEvents::noteDetailArrived(note.id, NoteDetailArrivalSource::toolReadyToast));
          }
          if (push) push(toolRouteName(kind), note.id, note);
        },
        *overlay, message, title, RtlUtils::isRtlLanguage(note->lang) ? ui::TextDirection::rtl : ui::TextDirection::ltr);
    sink(NoteToolEvents::logToolReadyToastShown(event.noteId, kindName));
  }

  // Set in initState and not owned; show() and the tap handler read providers through it.
  ProviderContainer* container_ = nullptr;
  // Shared ownership keeps the controller alive until dispose has removed the listener from it.
  std::shared_ptr<NoteToolReadyController> controller_;
  std::int64_t listener_ = 0;
};

}  // namespace

// Defined below the state class, which has to be complete for make_unique and is visible only
// within this source file.
std::unique_ptr<StateBase> NoteToolReadyToastListener::createState() const { return std::make_unique<ToastListenerState>(); }

}  // namespace tess::app
