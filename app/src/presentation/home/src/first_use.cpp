// The first-use state of the notes tab: its four layouts, the sample note card, the first-note
// section, the create options (card and "New Summary" sheet) and the use-case carousel.
#include "tess/app/presentation/home/first_use.hpp"

#include <algorithm>

#include <tess/app/core/flags/app_flags.hpp>
#include <tess/app/core/flags/feature_flag_cache.hpp>
#include <tess/app/core/logging/events/home_empty_state_events.hpp>
#include <tess/app/core/logging/events/note_creation_events.hpp>
#include <tess/app/core/logging/events/note_events.hpp>
#include <tess/app/l10n/app_localizations.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/scroll.hpp>

#include "home_sheets.hpp"
#include "home_support.hpp"
#include "tess/app/presentation/home/home_cards.hpp"
#include "tess/app/presentation/home/home_page.hpp"

namespace tess::app {

using namespace tess::ui;

// ---- decisions ----

std::vector<std::string> newSummaryOptionIds(bool podcastsEnabled, bool meetingBotEnabled) {
  // Only membership counts for the "New Summary" sheet, which walks its own option table and looks
  // each id up here. With both flags off the result is recording, audio, document, video, image.
  // With both on, podcast lands between video and image, and online_meeting comes last.
  std::vector<std::string> ids{"recording", "audio", "document", "video"};
  if (podcastsEnabled) ids.push_back("podcast");
  ids.push_back("image");
  if (meetingBotEnabled) ids.push_back("online_meeting");
  return ids;
}

namespace {
// The base order of the carousel. The list is written by hand, so a new enumerator stays out of
// the carousel until it is added here as well.
constexpr UseCase kAllUseCases[] = {UseCase::meeting,  UseCase::podcast, UseCase::video,         UseCase::coffee,
                                    UseCase::document, UseCase::lecture, UseCase::onlineMeeting, UseCase::phoneCall};
}  // namespace

// The id goes into analytics events, into widget keys ("use-case-" + id) and into the recording
// source ("use_case_" + id), so changing one string changes all three.
const char* useCaseId(UseCase u) {
  switch (u) {
    case UseCase::meeting: return "meeting";
    case UseCase::podcast: return "podcast";
    case UseCase::video: return "video";
    case UseCase::coffee: return "coffee";
    case UseCase::document: return "document";
    case UseCase::lecture: return "lecture";
    case UseCase::onlineMeeting: return "online_meeting";
    case UseCase::phoneCall: return "phone_call";
  }
  // Reached only for a value without a case above. The switch has no default, so a compiler that
  // checks enum switches can point out an enumerator that was forgotten.
  return "";
}

// Meeting, coffee, lecture and phoneCall share the default, which leads to the record-or-upload
// picker. A new use case lands there too, with no hint from the compiler, unless it gets a case of
// its own.
UseCaseAction useCaseAction(UseCase u) {
  switch (u) {
    case UseCase::podcast: return UseCaseAction::podcast;
    case UseCase::video: return UseCaseAction::video;
    case UseCase::document: return UseCaseAction::document;
    case UseCase::onlineMeeting: return UseCaseAction::onlineMeeting;
    default: return UseCaseAction::recordOrUpload;
  }
}

std::string useCaseTitle(const AppLocalizations& l, UseCase u) {
  switch (u) {
    case UseCase::meeting: return l.firstUx_useCase_meeting_title();
    case UseCase::podcast: return l.firstUx_useCase_podcast_title();
    case UseCase::video: return l.firstUx_useCase_video_title();
    case UseCase::coffee: return l.firstUx_useCase_coffee_title();
    case UseCase::document: return l.firstUx_useCase_document_title();
    case UseCase::lecture: return l.firstUx_useCase_lecture_title();
    case UseCase::onlineMeeting: return l.firstUx_useCase_onlineMeeting_title();
    case UseCase::phoneCall: return l.firstUx_useCase_phoneCall_title();
  }
  return "";
}

std::string useCaseDescription(const AppLocalizations& l, UseCase u) {
  switch (u) {
    case UseCase::meeting: return l.firstUx_useCase_meeting_description();
    case UseCase::podcast: return l.firstUx_useCase_podcast_description();
    case UseCase::video: return l.firstUx_useCase_video_description();
    case UseCase::coffee: return l.firstUx_useCase_coffee_description();
    case UseCase::document: return l.firstUx_useCase_document_description();
    case UseCase::lecture: return l.firstUx_useCase_lecture_description();
    case UseCase::onlineMeeting: return l.firstUx_useCase_onlineMeeting_description();
    case UseCase::phoneCall: return l.firstUx_useCase_phoneCall_description();
  }
  return "";
}

// The text serves twice: as the link at the foot of the card and as the title of the picker sheet
// which that link opens for recordOrUpload cases.
std::string useCaseCta(const AppLocalizations& l, UseCase u) {
  switch (u) {
    case UseCase::meeting: return l.firstUx_useCase_meeting_cta();
    case UseCase::podcast: return l.firstUx_useCase_podcast_cta();
    case UseCase::video: return l.firstUx_useCase_video_cta();
    case UseCase::coffee: return l.firstUx_useCase_coffee_cta();
    case UseCase::document: return l.firstUx_useCase_document_cta();
    case UseCase::lecture: return l.firstUx_useCase_lecture_cta();
    case UseCase::onlineMeeting: return l.firstUx_useCase_onlineMeeting_cta();
    case UseCase::phoneCall: return l.firstUx_useCase_phoneCall_cta();
  }
  return "";
}

// Filters by action rather than by use case, so another case mapped to the podcast or
// online-meeting action would be hidden by the same flag. With both flags off, six remain in base
// order: meeting, video, coffee, document, lecture, phoneCall.
std::vector<UseCase> availableUseCases(bool podcastsEnabled, bool meetingBotEnabled) {
  std::vector<UseCase> out;
  for (UseCase u : kAllUseCases) {
    if (useCaseAction(u) == UseCaseAction::podcast && !podcastsEnabled) continue;
    if (useCaseAction(u) == UseCaseAction::onlineMeeting && !meetingBotEnabled) continue;
    out.push_back(u);
  }
  return out;
}

// Moves the cases that match the user's landing page to the front. When both flags are set, the
// meeting group wins and video gets no priority. When neither is set, the input comes back
// unchanged.
std::vector<UseCase> orderUseCasesForCpp(const std::vector<UseCase>& useCases, bool meetingNotesCpp, bool transcribeVideoCpp) {
  std::vector<UseCase> priority;
  if (meetingNotesCpp) priority = {UseCase::meeting, UseCase::onlineMeeting, UseCase::phoneCall};
  else if (transcribeVideoCpp) priority = {UseCase::video};
  else return useCases;
  // The first pass takes the priority cases in priority order, but only those present in the
  // input, so a case hidden by a flag does not come back. For meeting, video, coffee, document,
  // lecture, phoneCall with meetingNotesCpp, onlineMeeting is skipped and the result is meeting,
  // phoneCall, video, coffee, document, lecture.
  std::vector<UseCase> out;
  for (UseCase u : priority)
    if (std::find(useCases.begin(), useCases.end(), u) != useCases.end()) out.push_back(u);
  // The second pass appends what is left in its input order. An input without duplicates therefore
  // comes out with the same elements, none lost and none repeated.
  for (UseCase u : useCases)
    if (std::find(priority.begin(), priority.end(), u) == priority.end()) out.push_back(u);
  return out;
}

// The experiment variant is looked at first and overrides the landing page. Any other string, a
// control value as well as an unknown one, falls through to the landing-page choice, so an
// unexpected variant still gives a usable layout.
FirstUseLayout firstUseLayout(const std::string& variant, bool landingPageUser) {
  if (variant == "with_use_cases") return FirstUseLayout::reducedWithUseCases;
  if (variant == "without_use_cases") return FirstUseLayout::reducedWithoutUseCases;
  return landingPageUser ? FirstUseLayout::illustration : FirstUseLayout::control;
}

// ---- shared actions ----

namespace first_ux {
// Hands the port's future on unchanged. The callers in the first-use widgets do not wait for it
// and call ignore() on it.
Future<void> startRecording(HomePort& port, const std::string& source) { return port.startRecording(source); }

// Logs the import press before the flow opens. The event type and the import kind are the same
// string here, while the use case itself is called "online_meeting" in its own events and keys.
void openMeetingLinkSheet(HomePort& port) {
  port.logEvent(NoteCreationEvents::importPress("meeting_bot"));
  port.openImport("meeting_bot");
}

void openPodcastSearch(HomePort& port) {
  port.logEvent(NoteCreationEvents::importPress("podcast"));
  port.openImport("podcast");
}
}  // namespace first_ux

namespace {

// Builds an asset path from weight and name: icon("fill", "play") gives
// "assets/icons/phosphor/fill/play.svg". Both parts must match a bundled file, since nothing
// checks them here.
std::string icon(const char* weight, const char* name) {
  return std::string("assets/icons/phosphor/") + weight + "/" + name + ".svg";
}

// One option of a create sheet: the icon, the title over the subtitle; the whole row taps.
WidgetPtr optionRow(const std::string& key, const std::string& iconPath, const std::string& title,
                    const std::string& subtitle, std::function<void()> onTap) {
  const auto& p = homePalette();
  WidgetList text{Text(title, {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = p.textPrimary}})};
  // An empty subtitle adds no widget, so the title stands alone without the 2-unit gap and blank
  // line that an empty Text would leave.
  if (!subtitle.empty()) text.push_back(Text(subtitle, {.style = TextStyle{.fontSize = 13, .color = p.textSecondary}}));
  return GestureDetector(
      {.key = ValueKey(key),
       .onTap = std::move(onTap),
       .child = Container({.padding = EdgeInsets::symmetric(4, 12),
                           .child = Row({.spacing = 14,
                                         .children = {Container({.alignment = Alignment::center(),
                                                                 .decoration = BoxDecoration{.color = p.surfaceMuted,
                                                                                             .shape = BoxShape::circle},
                                                                 .width = 40, .height = 40,
                                                                 .child = SvgPicture::asset(iconPath, {.width = 20, .height = 20,
                                                                                                       .color = p.textPrimary})}),
                                                      Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                                       .spacing = 2,
                                                                       .children = text}))}})})});
}

// A sheet's content: the header with its close button over a list that scrolls within 90 % of
// the screen's height.
WidgetPtr sheetBody(BuildContext& context, const std::string& title, std::function<void()> onClose, WidgetList rows,
                    const std::string& key) {
  // On a screen 800 high the sheet grows to at most 720. The limit sits on the outer container, so
  // header and rows share it.
  const double maxHeight = MediaQuery::of(context).size.height * 0.9;
  const double bottomInset = MediaQuery::of(context).padding.bottom;
  // The bottom space is the last row of the list, not padding around the sheet. It scrolls with
  // the options, and the last one can be pulled clear of the system inset. An inset of 34 gives a
  // spacer of 74.
  rows.push_back(SizedBox({.height = bottomInset + 40}));
  // The column takes its minimum height, so a short list gives a short sheet. Once the limit is
  // reached, Flexible makes only the scroll view shrink, and the header with its close button
  // stays in place while the rows scroll under it.
  return Container({.key = ValueKey(key),
                    .padding = EdgeInsets::fromLTRB(20, 8, 20, 0),
                    .maxHeight = maxHeight,
                    .child = 
                                     Column({.mainAxisSize = MainAxisSize::min,
                                             .crossAxisAlignment = CrossAxisAlignment::stretch,
                                             .spacing = 8,
                                             .children = {sheetHeader(title, std::move(onClose)),
                                                          Flexible(SingleChildScrollView(Column(
                                                              {.mainAxisSize = MainAxisSize::min,
                                                               .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                               .children = std::move(rows)})))}})});
}

// ---- the use-case picker ----

void showUseCasePicker(std::shared_ptr<HomePort> port, UseCase useCase) {
  // One slot shared by the rows and the continuation below. While it is empty nothing has been
  // chosen, and it stays empty when the sheet is closed without a choice. Once filled it is both
  // the action to run and the mark that a choice was made.
  auto chosen = std::make_shared<std::function<void()>>();
  // The builder holds the port by shared pointer because it and its tap handlers run after this
  // function has returned.
  port->showSheet([port, useCase, chosen](BuildContext& context) -> WidgetPtr {
        const auto& l = homeL10n(context);
        const std::string id = useCaseId(useCase);
        // Makes the tap handler of one option. `option` is kept as a bare pointer, so callers must
        // pass a string literal or something else that outlives the sheet. The id is copied.
        auto choose = [port, chosen, id](const char* option, std::function<void()> run) {
          return [port, chosen, id, option, run] {
            // A second tap while the sheet is still closing is dropped. Without this check it
            // would log a second choice, replace the first one, and call closeSheet() again, which
            // acts on whatever sheet is then on top.
            if (*chosen) return;
            port->logEvent(HomeEmptyStateEvents::useCasePickerOptionPressed(id, option));
            *chosen = run;
            // The slot must be filled before this call, because the continuation on the sheet's
            // future reads it to decide whether there is anything to run.
            port->closeSheet();
          };
        };
        // The recording source carries the use case, for example "use_case_phone_call", so
        // recordings begun from different cards can be told apart. The audio option opens the
        // plain audio import without the id.
        WidgetList rows{
            optionRow("use-case-record", icon("regular", "microphone"), l.firstUx_recordLive(), l.firstUx_recordLive_subtitle(),
                      choose("record", [port, id] { first_ux::startRecording(*port, "use_case_" + id).ignore(); })),
            optionRow("use-case-audio", icon("regular", "waveform"), l.firstUx_option_audioFile(), l.firstUx_uploadAudio_subtitle(),
                      choose("audio", [port] { port->openImport("audio"); }))};
        // The close button closes the sheet without touching the slot, so the continuation finds
        // it empty and starts nothing.
        return sheetBody(context, useCaseCta(l, useCase), [port] { port->closeSheet(); }, std::move(rows), "use-case-picker");
      })
      .then([chosen] {
        // The chosen flow opens once the picker is gone.
        if (*chosen) (*chosen)();
      })
      .ignore();
}

// ---- the use-case carousel ----

std::string useCaseIcon(UseCase u) {
  switch (u) {
    case UseCase::meeting: return icon("regular", "users-three");
    case UseCase::podcast: return icon("regular", "broadcast");
    case UseCase::video: return icon("fill", "play");
    case UseCase::coffee: return icon("regular", "coffee");
    case UseCase::document: return icon("regular", "file-text");
    case UseCase::lecture: return icon("regular", "graduation-cap");
    case UseCase::onlineMeeting: return icon("regular", "video-camera");
    case UseCase::phoneCall: return icon("regular", "phone");
  }
  return "";
}

WidgetPtr useCaseCard(BuildContext& context, UseCase u) {
  const auto& l = homeL10n(context);
  const auto& p = homePalette();
  // The tap handler keeps a pointer to the context and looks the port up at the moment of the tap.
  // It may therefore run only while the element behind that context, the carousel's, is alive.
  BuildContext* ctx = &context;
  const std::string id = useCaseId(u);
  // Only the call to action reacts to taps.
  WidgetPtr cta = GestureDetector(
      {.key = ValueKey("use-case-cta-" + id),
       .onTap =
           [ctx, u, id] {
             HomePort& port = homePort(*ctx);
             port.haptic(HomeHaptic::tap);
             port.logEvent(HomeEmptyStateEvents::useCaseCardPressed(id));
             // Recording cases need one more question, so they open the picker, which gets the
             // shared pointer because its handlers outlive this tap. The other flows only need the
             // reference during the call. The podcast and online-meeting helpers log an import
             // press on top of the card event; video and document log only the card event here.
             switch (useCaseAction(u)) {
               case UseCaseAction::recordOrUpload: showUseCasePicker(homePortPtr(*ctx), u); break;
               case UseCaseAction::video: port.openImport("video"); break;
               case UseCaseAction::document: port.openImport("document"); break;
               case UseCaseAction::podcast: first_ux::openPodcastSearch(port); break;
               case UseCaseAction::onlineMeeting: first_ux::openMeetingLinkSheet(port); break;
             }
           },
       .child = Container({.padding = EdgeInsets::symmetric(0, 8),
                           .child = Row({.spacing = 6,
                                         .children = {Flexible(Text(useCaseCta(l, u),
                                                                    {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600,
                                                                                        .color = p.accent},
                                                                     .maxLines = 1,
                                                                     .overflow = TextOverflow::ellipsis})),
                                                      SvgPicture::asset(icon("regular", "arrow-right"),
                                                                        {.width = 18, .height = 18, .color = p.accent})}})})});
  // The size is fixed so that all cards in the horizontal row line up. The gradient band takes 200
  // of the 381, and its top radius of 20 repeats the card's own so that the corners match. In the
  // lower part the description sits in an Expanded, which pushes the call to action to the bottom
  // whatever the length of the text.
  return Container(
      {.key = ValueKey("use-case-" + id),
       .decoration = BoxDecoration{.color = p.surface, .border = Border::all(1, p.border), .borderRadius = BorderRadius::circular(20)},
       .width = 330,
       .height = 381,
       .child = Column(
           {.crossAxisAlignment = CrossAxisAlignment::stretch,
            .children = {Container({.alignment = Alignment::center(),
                                    .decoration = BoxDecoration{.borderRadius = BorderRadius::vertical(20, 0),
                                                                .gradient = homeBrandGradient()},
                                    .height = 200,
                                    .child = SvgPicture::asset(useCaseIcon(u), {.width = 96, .height = 96, .color = p.onAccent})}),
                         Expanded(Padding(
                             EdgeInsets::fromLTRB(16, 14, 16, 8),
                             Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                     .spacing = 6,
                                     .children = {Text(useCaseTitle(l, u),
                                                       {.style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w700,
                                                                           .color = p.textPrimary},
                                                        .maxLines = 1,
                                                        .overflow = TextOverflow::ellipsis}),
                                                  Expanded(Text(useCaseDescription(l, u),
                                                                {.style = TextStyle{.fontSize = 14, .color = p.textSecondary},
                                                                 .overflow = TextOverflow::ellipsis})),
                                                  cta}})))}})});
}

class UseCaseCarousel : public ConsumerWidget {
 public:
  UseCaseCarousel() : ConsumerWidget(ValueKey("use-case-carousel")) {}
  WidgetPtr build(BuildContext& context, WidgetRef& ref) const override {
    auto& name = ref.read(onboardingNameProvider.notifier());
    // Filtering comes before ordering, so the landing-page priority works on enabled cases only. A
    // user from the meeting-notes page with the meeting-bot flag off sees meeting, then phoneCall,
    // at the front, without an online-meeting card.
    const auto cases = orderUseCasesForCpp(
        availableUseCases(readFlag(ref, AppFlags::podcastsEnabled), readFlag(ref, AppFlags::adhocMeetingBotStore)),
        name.isMeetingNotesCpp(), name.isTranscribeVideoCpp());
    WidgetList cards;
    for (UseCase u : cases) cards.push_back(Padding(EdgeInsets::fromLTRB(0, 0, 12, 0), useCaseCard(context, u)));
    // A horizontal list needs a bounded height from outside. This 381 repeats the height in
    // useCaseCard, and the two have to change together or the cards are cut off or stretched.
    return SizedBox({.height = 381,
                     .child = ListView({.key = ValueKey("use-case-list"), .scrollDirection = Axis::horizontal}, cards)});
  }
};

// ---- the "New Summary" sheet ----

struct NewSummaryOption {
  // Must equal one of the ids from newSummaryOptionIds, otherwise the row is never shown. It is a
  // bare pointer to a literal, while the texts beside it are owned copies.
  const char* id;
  std::string icon, title, subtitle;
};

// Turns a sheet id into a flow. The container is passed as a bare pointer and kept in `reopen`, so
// it must outlive not only the sheet but also the import flow that may call back much later.
void runNewSummaryOption(std::shared_ptr<HomePort> port, ProviderContainer* c, const std::string& id) {
  // Going back from a flow opens a new sheet rather than restoring the old one: it starts with an
  // empty choice and reads the flags again.
  std::function<void()> reopen = [port, c] { showNewSummarySheet(port, *c); };
  // Recording takes no way back to the sheet; it goes straight to the port's recording start with
  // a source of its own.
  if (id == "recording") {
    first_ux::startRecording(*port, "new_summary_sheet").ignore();
    return;
  }
  if (id == "audio" || id == "document" || id == "video") {
    port->openImportFlow(id, reopen);
    return;
  }
  // Only online_meeting has a different name on the import side, "meeting_bot". Podcast and image
  // pass through unchanged, and so would any id added later, which the port would then have to
  // know as a kind.
  const std::string kind = id == "online_meeting" ? "meeting_bot" : id;
  port->openImportFlow(kind, reopen);
}

}  // namespace

void showNewSummarySheet(std::shared_ptr<HomePort> port, ProviderContainer& container) {
  // The lambdas below outlive this call and carry the address. Capturing the reference by value
  // would try to copy the container itself.
  ProviderContainer* c = &container;
  // Created anew for each opening, so a sheet reopened through a flow's way back accepts a choice
  // again. It lives outside the builder, so a rebuild of the sheet does not forget a choice
  // already made.
  auto chosen = std::make_shared<std::function<void()>>();
  port->showSheet([port, c, chosen](BuildContext& context) -> WidgetPtr {
        const auto& l = homeL10n(context);
        // The order of this table is the order on screen. Each id has to appear in
        // newSummaryOptionIds too: an entry missing there is skipped, and an id missing here shows
        // no row.
        std::vector<NewSummaryOption> options{
            {"recording", icon("regular", "microphone"), l.firstUx_option_recording(), l.firstUx_option_recording_subtitle()},
            {"audio", icon("regular", "waveform"), l.firstUx_option_audioFile(), l.firstUx_option_audioFile_subtitle()},
            {"document", icon("regular", "file-text"), l.firstUx_option_documentAndText(), l.firstUx_option_document_subtitle()},
            {"video", icon("fill", "play"), l.firstUx_option_video(), l.firstUx_option_video_subtitle()},
            {"podcast", icon("regular", "broadcast"), l.firstUx_option_podcast(), l.firstUx_option_podcast_subtitle()},
            {"image", icon("regular", "image"), l.firstUx_option_image(), l.firstUx_option_image_subtitle()},
            {"online_meeting", icon("regular", "video-camera"), l.firstUx_option_onlineMeeting(),
             l.firstUx_option_onlineMeeting_subtitle()}};
        // The flags are read once per build of the sheet.
        const auto shown = newSummaryOptionIds(readFlag(*c, AppFlags::podcastsEnabled), readFlag(*c, AppFlags::adhocMeetingBotStore));
        WidgetList rows;
        for (const auto& o : options) {
          // `shown` holds std::string, so this compares the characters of the id and not the
          // pointer.
          if (std::find(shown.begin(), shown.end(), o.id) == shown.end()) continue;
          // The handler needs its own string, because `options` and the loop's `o` are gone by the
          // time a row is tapped.
          const std::string id = o.id;
          rows.push_back(optionRow("new-summary-" + id, o.icon, o.title, o.subtitle, [port, c, chosen, id] {
            // The same guard as in the use-case picker: the first tap decides, and taps during the
            // closing of the sheet neither log nor close anything further.
            if (*chosen) return;
            // Logged before the limit is looked at, so the event counts the press even when it
            // ends in the limit dialog.
            port->logEvent(HomeEmptyStateEvents::newSummaryOptionPressed(id));
            // Podcast, image and online meeting are held back while note creation is blocked:
            // the sheet closes and the limit dialog says why.
            std::optional<std::string> blocked;
            // Asked at the time of the tap, not when the sheet was built, so a limit refresh that
            // finished in between counts. For recording, audio, document and video the optional
            // stays empty and this sheet holds nothing back.
            if (id == "podcast" || id == "image" || id == "online_meeting") blocked = port->noteCreationBlocked();
            // Both branches fill the same slot, so the continuation does not need to know whether
            // it shows a dialog or opens a flow. The message is copied as it was at the tap, since
            // `blocked` ends with the handler.
            if (blocked) {
              *chosen = [port, message = *blocked] { port->showNoteLimitDialog(message); };
            } else {
              *chosen = [port, c, id] { runNewSummaryOption(port, c, id); };
            }
            port->closeSheet();
          }));
        }
        return sheetBody(context, l.firstUx_newSummary(), [port] { port->closeSheet(); }, std::move(rows), "new-summary-sheet");
      })
      .then([chosen] {
        // Each choice opens its flow once the sheet is gone, on the page's navigator.
        if (*chosen) (*chosen)();
      })
      .ignore();
}

namespace {

// ---- the compact create card ----

WidgetPtr createOptionRow(BuildContext& context, const std::string& id, const std::string& iconPath, const std::string& title,
                          const std::string& subtitle, bool emphasised) {
  const auto& p = homePalette();
  BuildContext* ctx = &context;
  // The id is used as widget key, as analytics value and, except for "recording", directly as the
  // import kind. A new row must therefore use an id that openImport accepts. `emphasised` only
  // changes the colours of the icon and its disc.
  return GestureDetector(
      {.key = ValueKey("create-option-" + id),
       .onTap = [ctx, id] {
         HomePort& port = homePort(*ctx);
         port.haptic(HomeHaptic::tap);
         port.logEvent(HomeEmptyStateEvents::createOptionPressed(id));
         // The source string sets recordings from this card apart from those of the full sheet
         // ("new_summary_sheet") and of the first-note list ("create_first_note").
         if (id == "recording") first_ux::startRecording(port, "home_empty_state_v2").ignore();
         else port.openImport(id);
       },
       .child = Container(
           {.padding = EdgeInsets::symmetric(16, 14),
            .child = Row({.spacing = 14,
                          .children = {Container({.alignment = Alignment::center(),
                                                  .decoration = BoxDecoration{.color = emphasised ? p.accentMuted : p.surfaceMuted,
                                                                              .shape = BoxShape::circle},
                                                  .width = 40, .height = 40,
                                                  .child = SvgPicture::asset(iconPath, {.width = 20, .height = 20,
                                                                                        .color = emphasised ? p.accent : p.textPrimary})}),
                                       Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                        .spacing = 2,
                                                        .children = {Text(title, {.style = TextStyle{.fontSize = 16,
                                                                                                     .fontWeight = FontWeight::w600,
                                                                                                     .color = p.textPrimary}}),
                                                                     Text(subtitle, {.style = TextStyle{.fontSize = 13,
                                                                                                        .color = p.textSecondary}})}})),
                                       SvgPicture::asset(icon("regular", "caret-right"),
                                                         {.width = 16, .height = 16, .color = p.textTertiary})}})})});
}

// The short card offers three fixed options without reading any flag. The options that depend on
// flags are reached through "see all", whose sheet does the filtering.
WidgetPtr createOptionsCard(BuildContext& context) {
  const auto& l = homeL10n(context);
  const auto& p = homePalette();
  BuildContext* ctx = &context;
  // Captures the palette by reference, which is fine only because the lambda is called inside this
  // function. Each call makes a new widget, so the three dividers are separate instances.
  auto divider = [&p] { return Container({.color = p.border, .height = 1}); };
  WidgetPtr seeAll = GestureDetector(
      {.key = ValueKey("create-option-see_all"),
       .onTap =
           [ctx] {
             HomePort& port = homePort(*ctx);
             port.haptic(HomeHaptic::tap);
             port.logEvent(HomeEmptyStateEvents::createOptionPressed("see_all"));
             // Asks for fresh note counts before the sheet opens. The call does not wait, so the
             // sheet appears at once, and a later tap on podcast, image or online meeting checks
             // the limit as it is known by then.
             port.refreshLimits();
             // The sheet gets the port as a shared pointer because its handlers run after this
             // tap. The container is passed by reference and has to stay alive on its own.
             showNewSummarySheet(homePortPtr(*ctx), ProviderScope::containerOf(*ctx));
           },
       .child = Container({.alignment = Alignment::center(),
                           .padding = EdgeInsets::symmetric(16, 14),
                           .child = Row({.mainAxisSize = MainAxisSize::min,
                                         .spacing = 6,
                                         .children = {Text(l.firstUx_seeAll(), {.style = TextStyle{.fontSize = 15,
                                                                                                   .fontWeight = FontWeight::w600,
                                                                                                   .color = p.accent}}),
                                                      SvgPicture::asset(icon("regular", "caret-right"),
                                                                        {.width = 14, .height = 14, .color = p.accent})}})})});
  return Container(
      {.key = ValueKey("create-options-card"),
       .decoration = BoxDecoration{.color = p.surface, .border = Border::all(1, p.border), .borderRadius = BorderRadius::circular(16)},
       .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                        .children = {createOptionRow(context, "recording", icon("fill", "microphone"), l.firstUx_option_recording(),
                                                     l.firstUx_option_recording_subtitle(), true),
                                     divider(),
                                     createOptionRow(context, "audio", icon("regular", "waveform"), l.firstUx_option_audioFile(),
                                                     l.firstUx_option_audioFile_subtitle(), false),
                                     divider(),
                                     createOptionRow(context, "document", icon("regular", "file-text"), l.firstUx_option_document(),
                                                     l.firstUx_option_document_subtitle(), false),
                                     divider(), seeAll}})});
}

// ---- the layouts ----

class SampleNoteCard : public StatelessWidget {
 public:
  // `outlined` chooses between two looks that exclude each other: a border without shadow for the
  // illustration layout, or a shadow without border for the control layout.
  SampleNoteCard(Note note, bool outlined) : note(std::move(note)), outlined(outlined) {}
  WidgetPtr build(BuildContext& context) const override {
    const auto& l = homeL10n(context);
    const auto& p = homePalette();
    BuildContext* ctx = &context;
    // The tap handler takes its own copy of the note, so it does not depend on this widget object
    // still existing when the user taps.
    Note n = note;
    return GestureDetector(
        {.key = ValueKey("sample-note-card"),
         .onTap =
             [ctx, n] {
               HomePort& port = homePort(*ctx);
               port.haptic(HomeHaptic::tap);
               // Records that the note page is reached from the sample card, before the page
               // opens, so that these visits can be told from openings of the user's own notes.
               port.logEvent(NoteEvents::noteDetailArrived(n.id, NoteDetailArrivalSource::sampleNoteCard));
               port.openNote(n);
             },
         .child = Container(
             {.padding = EdgeInsets::all(16),
              .decoration = BoxDecoration{.color = p.surface,
                                          .border = outlined ? std::optional<Border>(Border::all(1, p.border)) : std::nullopt,
                                          .borderRadius = BorderRadius::circular(16),
                                          .boxShadow = outlined ? std::vector<BoxShadow>{}
                                                                : std::vector<BoxShadow>{BoxShadow{
                                                                      .color = Color::fromARGB(24, 0, 0, 0),
                                                                      .blur = 12}}},
              .child = Row({.spacing = 12,
                            .children = {Container({.alignment = Alignment::center(),
                                                    .decoration = BoxDecoration{.color = p.surfaceMuted,
                                                                                .shape = BoxShape::circle},
                                                    .width = 40, .height = 40,
                                                    .child = SvgPicture::asset("assets/svg_icons/gift.svg",
                                                                               {.width = 22, .height = 22})}),
                                         Expanded(Column(
                                             {.crossAxisAlignment = CrossAxisAlignment::start,
                                              .spacing = 2,
                                              .children = {Text(l.emptyState_discoverFeatures(),
                                                                {.style = TextStyle{.fontSize = 16,
                                                                                    .fontWeight = FontWeight::w600,
                                                                                    .color = p.textPrimary}}),
                                                           Text(l.emptyState_tapToStart(),
                                                                {.style = TextStyle{.fontSize = 14,
                                                                                    .color = p.textSecondary}})}})),
                                         SvgPicture::asset(icon("regular", "caret-right"),
                                                           {.width = 18, .height = 18, .color = p.textTertiary})}})})});
  }
  Note note;
  bool outlined;
};

// The key is prefixed here: "record" becomes "first-note-record". It serves only as the widget
// key; what the row does is decided by the callback alone.
WidgetPtr firstNoteRow(const std::string& key, const std::string& iconPath, const std::string& label,
                       std::function<void()> onTap) {
  const auto& p = homePalette();
  return GestureDetector(
      {.key = ValueKey("first-note-" + key),
       .onTap = std::move(onTap),
       .child = Container({.padding = EdgeInsets::symmetric(16, 14),
                           .decoration = BoxDecoration{.color = p.surfaceMuted, .borderRadius = BorderRadius::circular(14)},
                           .child = Row({.spacing = 12,
                                         .children = {SvgPicture::asset(iconPath, {.width = 22, .height = 22, .color = p.accent}),
                                                      Expanded(Text(label, {.style = TextStyle{.fontSize = 16,
                                                                                               .fontWeight = FontWeight::w500,
                                                                                               .color = p.textPrimary}}))}})})});
}

// Returns a new style by value with the palette's colour at the time of the call, so a caller may
// change it, as sectionHeader does with the colour.
TextStyle headingStyle(double size) {
  return TextStyle{.fontSize = size, .fontWeight = FontWeight::w700, .color = homePalette().textPrimary};
}

WidgetPtr sectionHeader(const std::string& title, const std::optional<std::string>& subtitle) {
  const auto& p = homePalette();
  TextStyle heading = headingStyle(20);
  heading.color = p.textSecondary;
  WidgetList column{Text(title, {.style = heading})};
  // Only a missing subtitle is left out. An empty string that is present would still add an empty
  // line, unlike in optionRow, so callers pass nullopt for a title alone.
  if (subtitle) column.push_back(Text(*subtitle, {.style = TextStyle{.fontSize = 14, .color = p.textTertiary}}));
  return Column({.crossAxisAlignment = CrossAxisAlignment::start, .spacing = 4, .children = column});
}

// The full list of ways to create a first note.
WidgetList createFirstNoteSection(BuildContext& context, ProviderContainer& container) {
  // Fills the control layout's list: a heading and then the rows. With both flags off there are
  // five rows (record, audio, video, document, image), with both on seven. The handlers look up
  // the port when tapped and so rely on the context still being alive.
  const auto& l = homeL10n(context);
  BuildContext* ctx = &context;
  WidgetList column{Text(l.createFirstNote_sectionTitle(), {.style = headingStyle(18)})};
  // Returns a handler for one import kind. The string is copied into the inner lambda, because the
  // parameter is gone before the row is tapped.
  auto import = [ctx](std::string kind) { return [ctx, kind] { homePort(*ctx).openImport(kind); }; };
  // Like `import`, but logs an import press first. The event type and the import kind are separate
  // parameters although each call below passes the same word for both. Podcast, image and meeting
  // use it; audio, video and document open without this event.
  auto logged = [ctx](std::string type, std::string kind) {
    return [ctx, type, kind] {
      HomePort& port = homePort(*ctx);
      port.logEvent(NoteCreationEvents::importPress(type));
      port.openImport(kind);
    };
  };
  column.push_back(firstNoteRow("record", icon("regular", "microphone"), l.record_button_label(),
                                [ctx] { first_ux::startRecording(homePort(*ctx), "create_first_note").ignore(); }));
  column.push_back(firstNoteRow("audio", icon("regular", "waveform"), l.import_uploadAudio(), import("audio")));
  column.push_back(firstNoteRow("video", icon("fill", "play"), l.import_uploadVideo(), import("video")));
  if (readFlag(container, AppFlags::podcastsEnabled))
    column.push_back(firstNoteRow("podcast", icon("regular", "broadcast"), l.import_podcastEpisode(), logged("podcast", "podcast")));
  column.push_back(firstNoteRow("document", icon("regular", "file-text"), l.import_documentAndText(), import("document")));
  column.push_back(firstNoteRow("image", icon("regular", "image"), l.import_image(), logged("image", "image")));
  // The flag is read while the section is built, so the row is either there or absent, not
  // disabled. Its widget key ends in "meeting", while event and import kind are "meeting_bot".
  if (readFlag(container, AppFlags::adhocMeetingBotStore))
    column.push_back(firstNoteRow("meeting", icon("regular", "video-camera"), l.import_liveMeeting(),
                                  logged("meeting_bot", "meeting_bot")));
  return column;
}

// The shared frame of the layouts. The key differs per layout, so switching from one to another
// replaces the scroll view instead of carrying its scroll position over.
WidgetPtr scrollingColumn(const std::string& key, WidgetList column, double spacing = 12) {
  return SingleChildScrollView({.key = ValueKey(key), .physics = ScrollPhysics::always},
                               Padding(EdgeInsets::fromLTRB(20, 8, 20, 24),
                                       Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = spacing,
                                               .children = std::move(column)})));
}

}  // namespace

// Chooses one of the four layouts on each build from the variant flag and the landing page. The
// only thing it remembers between builds is whether the view event has been sent.
class HomeEmptyStateState : public State<HomeEmptyState> {
 public:
  WidgetPtr build(BuildContext& context) override {
    const auto& l = homeL10n(context);
    const auto& p = homePalette();
    auto& container = ProviderScope::containerOf(context);
    auto& landing = container.read(onboardingNameProvider.notifier());
    // The same wire string is sent in the view event and used to choose the layout, so the
    // analytics value matches the variant the layout was chosen by.
    const std::string variant(variantWireValue(readFlag(container, AppFlags::homeEmptyStateVariantV2)));
    // One view event per state object: rebuilds do not log again, but a first-use state that is
    // removed and later created anew does. The flag is set before the port is called, so a build
    // that happens during that call cannot log twice.
    if (!logged_) {
      logged_ = true;
      homePort(context).logEvent(HomeEmptyStateEvents::emptyStateViewed(variant, container.read(onboardingNameProvider)));
    }
    const auto& samples = widget().sampleNotes;
    WidgetList column;
    // Each case fills `column` and returns by itself, so no case runs into the next and the column
    // is moved out exactly once.
    switch (firstUseLayout(variant, landing.isCppUser())) {
      case FirstUseLayout::control:
        column.push_back(Text(l.emptyNotes_welcome(), {.key = ValueKey("first-use-welcome"), .style = headingStyle(24)}));
        // Only the first sample is used, and the list may be empty: front() on an empty vector is
        // undefined behaviour, hence the check in each layout.
        if (!samples.empty()) column.push_back(SampleNoteCard(samples.front(), false));
        // The range-for keeps the returned list alive for the whole loop, so its widgets can be
        // moved out one by one.
        for (auto& w : createFirstNoteSection(context, container)) column.push_back(std::move(w));
        return scrollingColumn("home-empty-state", std::move(column));
      case FirstUseLayout::illustration:
        // The arrow points at the landing page's footer in the record bar below.
        column.push_back(Text(l.emptyNotes_welcome(), {.key = ValueKey("first-use-welcome"), .style = headingStyle(24)}));
        if (!samples.empty()) column.push_back(SampleNoteCard(samples.front(), true));
        column.push_back(SizedBox({.height = 24}));
        column.push_back(Center(Text(l.emptyState_createFirstSummaryExclamation(),
                                     {.key = ValueKey("first-use-illustration-title"), .style = headingStyle(22),
                                      .textAlign = TextAlign::center})));
        column.push_back(Center(SvgPicture::asset("assets/svg_icons/empty-notes.svg", {.width = 150, .height = 162})));
        column.push_back(Center(SvgPicture::asset(icon("regular", "arrow-down"), {.width = 64, .height = 64, .color = p.accent})));
        return scrollingColumn("home-empty-illustration", std::move(column));
      case FirstUseLayout::reducedWithUseCases:
      case FirstUseLayout::reducedWithoutUseCases: {
        column.push_back(sectionHeader(l.firstUx_whatToSummarize(), l.firstUx_whatToSummarize_subtitle()));
        column.push_back(createOptionsCard(context));
        column.push_back(Container({.color = p.border, .height = 1}));
        // Without a sample the section header goes as well, so no title is left standing over
        // nothing.
        if (!samples.empty()) {
          column.push_back(sectionHeader(l.firstUx_notSureWhereToStart(), l.firstUx_seeWhatANoteLooksLike()));
          // This layout shows the sample through the ordinary NoteCard instead of SampleNoteCard.
          // The note id in the key gives a different sample a new card state, so nothing
          // remembered for the previous note carries over.
          column.push_back(NoteCard(samples.front(), ValueKey("first-use-sample-" + samples.front().id)));
        }
        // The two reduced layouts share the code above and differ only in the carousel. Passing
        // false for the landing page does not matter, because this case is reached only for the
        // two variants that are decided before that argument is looked at.
        if (firstUseLayout(variant, false) == FirstUseLayout::reducedWithUseCases) {
          column.push_back(sectionHeader(l.firstUx_howPeopleUseTessivane(), std::nullopt));
          column.push_back(UseCaseCarousel());
        }
        // Uses a spacing of 16 instead of the default 12, since the children here are whole
        // sections and not single rows.
        return scrollingColumn("home-empty-reduced", std::move(column), 16);
      }
    }
    // Reached only if the layout is none of the enumerators, as each case above returns. The empty
    // box keeps the function returning a widget in that event.
    return SizedBox::shrink();
  }

 private:
  // Kept in the state, not in the widget, so it survives when the parent passes a new
  // HomeEmptyState with other sample notes.
  bool logged_ = false;
};

std::unique_ptr<StateBase> HomeEmptyState::createState() const { return std::make_unique<HomeEmptyStateState>(); }

}  // namespace tess::app
