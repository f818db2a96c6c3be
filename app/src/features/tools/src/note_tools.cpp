// The note tools sheet: the candidates of a note in the order of its variant, the tile rows, the
// generating tiles (start, spinner, then the tool page once the output is under way) and the
// translate, read-aloud and templates tiles.
#include "tess/app/features/tools/note_tools.hpp"

#include <algorithm>
#include <map>

#include "tools_support.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/flags/variants.hpp"
#include "tess/app/core/logging/events/note_detail_events.hpp"
#include "tess/app/core/logging/events/note_tool_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/notes/detail/note_detail_page.hpp"
#include "tess/app/features/notes/detail/note_detail_widgets.hpp"
#include "tess/app/features/notes/detail/read_aloud.hpp"
#include "tess/app/core/note_models/audio_payloads.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/core/note_models/note_utils.hpp"
#include "tess/app/features/notes/providers/speaker_edits.hpp"
#include "tess/app/features/notes/outputs/note_tool_ready.hpp"
#include "tess/app/features/notes/outputs/output_generation.hpp"
#include "tess/app/features/notes/transcript/speakers_page.hpp"
#include "tess/app/features/notes/transcript/translation_flows.hpp"
#include "tess/app/features/templates/summary_template.hpp"
#include "tess/app/features/templates/summary_templates_pages.hpp"
#include "tess/app/features/templates/summary_templates_store.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/ui_kit/components/sheet_header.hpp"
#include "tess/app/ui_kit/controls/toggles.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/toolkit/animation.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/draggable_sheet.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace tools;

// Decides which tools a note offers, in which order and with what trailing control, and builds the
// sheet that lists them. The sheet's state watches the note and the flags, gets the order from
// noteToolsLayout and makes a tile for each entry. A tap on a generating tile starts the output;
// when the watched note then shows a new output state, the tile is updated and opens the tool's
// page. Async callbacks check a shared alive flag before they touch a tile's state. The strings
// returned here go into tile keys and click logs, so changing one changes both.
std::string_view noteToolString(NoteToolItem item) {
  switch (item) {
    case NoteToolItem::email: return "email";
    case NoteToolItem::keynotes: return "keynotes";
    case NoteToolItem::todolist: return "todolist";
    case NoteToolItem::diarization: return "diarization";
    case NoteToolItem::translate: return "translate";
    case NoteToolItem::quiz: return "quiz";
    case NoteToolItem::flashcards: return "flashcards";
    case NoteToolItem::summaryPodcast: return "summary_podcast";
    case NoteToolItem::readAloud: return "read_aloud";
    case NoteToolItem::customizeSummary: return "customize_summary";
  }
  return "";
}

// The prefix and the tool's string make the key, for instance note_tool_summary_podcast.
std::string noteToolTileKey(NoteToolItem item) { return "note_tool_" + std::string(noteToolString(item)); }

// Gives only an order, not the set of tools shown. A list may leave out a tool, as the document
// list does with diarization; noteToolsLayout then puts such a tool after the listed ones if it is
// offered.
std::vector<NoteToolItem> resolveNoteToolsOrder(NoteToolsOrderVariant variant, const Note& note) {
  using I = NoteToolItem;
  static const std::vector<I> legacy{I::email, I::keynotes, I::todolist, I::diarization, I::translate,
                                     I::quiz,  I::flashcards, I::summaryPodcast, I::readAloud};
  static const std::vector<I> global{I::keynotes, I::diarization, I::email, I::todolist, I::translate,
                                     I::readAloud, I::quiz, I::flashcards, I::summaryPodcast};
  // The transparent std::less lets find take the input type as it comes, without building a
  // std::string for the lookup.
  static const std::map<std::string, std::vector<I>, std::less<>> byInput{
      {"audio_recording",
       {I::keynotes, I::diarization, I::email, I::todolist, I::translate, I::quiz, I::flashcards, I::readAloud,
        I::summaryPodcast}},
      {"document", {I::quiz, I::readAloud, I::keynotes, I::flashcards, I::summaryPodcast, I::translate, I::todolist, I::email}},
      {"text", {I::readAloud, I::keynotes, I::summaryPodcast, I::quiz, I::flashcards, I::todolist, I::email, I::translate}},
      {"meeting_recording",
       {I::diarization, I::keynotes, I::email, I::todolist, I::readAloud, I::quiz, I::translate, I::flashcards,
        I::summaryPodcast}},
      {"youtube_video_link",
       {I::keynotes, I::todolist, I::readAloud, I::quiz, I::flashcards, I::summaryPodcast, I::translate, I::email}},
      {"podcast_episode",
       {I::readAloud, I::summaryPodcast, I::flashcards, I::email, I::keynotes, I::diarization, I::translate, I::todolist,
        I::quiz}},
  };
  // A sample note keeps the legacy order whatever the variant says, so this test has to stand
  // before the switch.
  if (note.isSampleNote) return legacy;
  switch (variant) {
    case NoteToolsOrderVariant::globalSorted: return global;
    case NoteToolsOrderVariant::legacy: return legacy;
    // Leaves the switch for the lookup by input type below, where a type without a list of its own
    // gets the global order.
    case NoteToolsOrderVariant::contextualV1: break;
  }
  auto it = byInput.find(note.input.type());
  return it == byInput.end() ? global : it->second;
}

namespace {

// An output that does not exist has an empty state, which compares unequal to completed, so it
// counts as not done.
bool completed(const Note& note, NoteOutputType type) { return outputState(note, type) == NoteOutputState::completed; }

}  // namespace

// Works in four passes: collect the tools on offer, sort them by the variant's order, move the
// created ones to the front, then find the place of the templates tile. The passes depend on this
// sequence, as each later one works on the result of the one before.
NoteToolsLayout noteToolsLayout(const Note& note, NoteToolsOrderVariant variant, const NoteToolsFlags& flags,
                                std::optional<bool> audioReachable) {
  using I = NoteToolItem;
  std::vector<NoteToolEntry> candidates;
  if (flags.email) candidates.push_back({I::email, completed(note, NoteOutputType::email)});
  if (flags.keynotes) candidates.push_back({I::keynotes, completed(note, NoteOutputType::keynotes)});
  if (flags.todolist) candidates.push_back({I::todolist, completed(note, NoteOutputType::todolist)});
  const bool diarizationDone = completed(note, NoteOutputType::diarization);
  // Finished diarization stays on offer even if the audio can no longer be reached or the note has
  // a processing error. Unfinished diarization needs both to be in order, and an unknown
  // reachability counts as reachable, so the tile does not wait for the check.
  if (flags.diarization && isDiarizationEnabledForInput(note) &&
      (diarizationDone || (audioReachable.value_or(true) && !hasProcessingError(note))))
    candidates.push_back({I::diarization, diarizationDone});
  // Translation is entered as not created whatever the note holds, so it stays out of the front
  // group formed below. It depends on no flag, and neither do quiz and flashcards.
  candidates.push_back({I::translate, false});
  candidates.push_back({I::quiz, completed(note, NoteOutputType::quiz)});
  candidates.push_back({I::flashcards, completed(note, NoteOutputType::flashcards)});
  const bool summaryDone = completed(note, NoteOutputType::summary);
  // The podcast is offered only once the summary is completed, even if the flag is on.
  if (flags.summaryPodcast && summaryDone)
    candidates.push_back({I::summaryPodcast, completed(note, NoteOutputType::summaryPodcast)});
  const std::optional<std::string> track = readAloudAudioUrl(note);
  const bool hasTrack = track && !track->empty();
  // An existing track keeps the tile available with the flag off, so audio already made can still
  // be played; the flag decides only whether new audio is offered. An empty URL counts as no
  // track.
  if (summaryDone && (hasTrack || flags.readAloud)) candidates.push_back({I::readAloud, hasTrack});

  NoteToolsLayout layout;
  // Marks the candidates already placed, so none is placed twice and the loop after this one can
  // pick up those the order does not name.
  std::vector<bool> taken(candidates.size(), false);
  for (I item : resolveNoteToolsOrder(variant, note)) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (!taken[i] && candidates[i].item == item) {
        taken[i] = true;
        layout.tools.push_back(candidates[i]);
      }
    }
  }
  // Without this pass a tool missing from the chosen order would vanish from the sheet, such as
  // diarization on a note whose input type has a list without it.
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (!taken[i]) layout.tools.push_back(candidates[i]);
  // Must be stable to keep the variant's order inside both groups. Keynotes, email (created),
  // translate, quiz (created) becomes email, quiz, keynotes, translate.
  std::stable_partition(layout.tools.begin(), layout.tools.end(), [](const NoteToolEntry& e) { return e.isCreated; });
  if (!note.isSampleNote && flags.templates) {
    auto it = std::find_if(layout.tools.begin(), layout.tools.end(),
                           [](const NoteToolEntry& e) { return e.item == I::translate; });
    // The templates tile goes right after translate, so the place is taken only after the
    // partition, which can move translate. With translate at index 3 the value is 4, which means
    // before tool 4, or at the end if there are just four tools.
    layout.templatesAt = it == layout.tools.end() ? layout.tools.size()
                                                  : static_cast<std::size_t>(it - layout.tools.begin()) + 1;
  }
  return layout;
}

// Loading wins over everything else. After that, an offer to create wins over a ready output, so
// "view" needs ready without loading and without such an offer.
ToolTrailing toolTrailing(bool loading, bool ready, bool offersCreate) {
  if (loading) return ToolTrailing::spinner;
  if (offersCreate || !ready) return ToolTrailing::create;
  return ToolTrailing::view;
}

WidgetPtr buildTrailingButton(BuildContext& context, bool loading, bool ready, bool offersCreate) {
  const auto& c = palette(context);
  const auto& l = toolText(context);
  switch (toolTrailing(loading, ready, offersCreate)) {
    // 36 times 0.4444 is 16, and the 10-point shift is half of the 20 points by which the drawn
    // spinner exceeds its box. The stroke of 4.5 shrinks to about 2 along with it, so size, shift
    // and stroke have to change together.
    case ToolTrailing::spinner:
      // The page draws a spinner at 36 points: scaled down into its 16-point box.
      return SizedBox({.key = ValueKey("note_tool_spinner"),
                       .width = 16,
                       .height = 16,
                       .child = Transform("translate(-10px, -10px) scale(0.4444)",
                                          CircularProgressIndicator({.color = c.textTertiary, .strokeWidth = 4.5}))});
    case ToolTrailing::create:
    case ToolTrailing::view: {
      // Matches the condition under which toolTrailing gives view, so the label and tint follow
      // the case chosen above. The two must be changed together.
      const bool view = !loading && !offersCreate && ready;
      const Color tint = view ? c.brandText : c.textSecondary;
      return Row({.mainAxisSize = MainAxisSize::min,
                  .spacing = 4,
                  .children = {Text(view ? l.general_view() : l.general_create(),
                                    {.style = TextStyle{.fontSize = 14, .fontWeight = FontWeight::w500, .color = tint}}),
                               toolIcon("caret-right", 12, tint)}});
    }
  }
  // Reached only for a value outside the enum, as each named case returns.
  return SizedBox::shrink();
}

namespace {

// The row's own icon circle: brand tint, light brand outline, the icon at 16 in the brand colour.
WidgetPtr toolIconCircle(BuildContext& context, const std::string& icon) {
  const auto& c = palette(context);
  return Container({.alignment = Alignment::center(),
                    .decoration = BoxDecoration{.color = c.brandBackground,
                                                .border = Border::all(1, c.brandBorder),
                                                .shape = BoxShape::circle},
                    .width = 36,
                    .height = 36,
                    .child = toolIcon(icon, 16, c.brandText)});
}

}  // namespace

WidgetPtr NoteToolsBottomSheetTile(NoteToolsBottomSheetTileArgs args) {
  // The arguments are copied into the builder, which runs after this function has returned.
  return Builder([args](BuildContext& context) -> WidgetPtr {
    const auto& c = palette(context);
    WidgetList texts{Text(args.title, {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w500, .color = c.textPrimary},
                                       .textAlign = TextAlign::start})};
    // A long subtitle ("Formatted document with conversation layout") wraps under the title
    // rather than running past the row's end.
    if (args.subtitle) texts.push_back(Text(*args.subtitle, {.style = TextStyle{.fontSize = 13, .color = c.textTertiary}}));
    WidgetList row{toolIconCircle(context, args.icon),
                   Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start, .spacing = 2, .children = texts}))};
    if (args.trailing) row.push_back(args.trailing);
    std::optional<BoxDecoration> decoration;
    // A grouped tile draws no border, fill or clipping of its own, because the container around
    // the group does that for all of its tiles. A tile standing alone gets its own card.
    if (!args.grouped)
      decoration = BoxDecoration{.color = c.backgroundElevated,
                                 .border = Border::all(1, c.borderDefault),
                                 .borderRadius = BorderRadius::circular(16)};
    return GestureDetector({.onTap = args.onTap,
                            .child = Container({.key = args.key,
                                                .padding = EdgeInsets::symmetric(16, 14),
                                                .decoration = decoration,
                                                .clip = !args.grouped,
                                                .child = Row({.spacing = 12, .children = row})})});
  });
}

// Shows an error text or a spinner under the same app bar, so the page keeps its frame while the
// body changes. The title is taken by value because the builder uses it later.
WidgetPtr NoteToolLoadingScaffold(std::string title, bool isError) {
  return Builder([title, isError](BuildContext& context) -> WidgetPtr {
    const auto& c = palette(context);
    WidgetPtr body;
    if (isError) {
      body = Center(Padding(EdgeInsets::all(24),
                            Column({.mainAxisSize = MainAxisSize::min,
                                    .children = {toolIcon("warning-circle", 64, c.errorIcon), SizedBox({.height = 16}),
                                                 Text(toolText(context).error_invalidNoteId(),
                                                      {.style = TextStyle{.fontSize = 16, .color = c.textPrimary},
                                                       .textAlign = TextAlign::center})}})),
                    ValueKey("tool_loading_error"));
    } else {
      body = Center(CircularProgressIndicator({.color = c.brandSolid}), ValueKey("tool_loading_spinner"));
    }
    return toolPage(context, ValueKey("note_tool_loading_scaffold"), toolAppBar(context, title), body);
  });
}

// ------------------------------------------------------------------------------ tiles

namespace {

// Names this sheet as the source in click events, the diarization start event and failure reports.
constexpr const char* kSheetSource = "note_tools_bottom_sheet";

void logToolEvent(BuildContext& context, const LoggingEvent& event) {
  ProviderScope::containerOf(context).read(noteDetailEventSinkProvider)(event);
}

// What one generating tile needs to know about its tool.
struct GeneratingTool {
  NoteToolItem item;
  NoteOutputType output;
  NoteToolKind kind;
  std::string icon;
  std::string route;
  bool passNote;           // the page gets the note as the route's extra
  bool opensWhileMaking;   // the to-do tile opens its page while the list is being made
  // This and the operation go into the failure report of a start. Both are empty for diarization,
  // whose start leaves through its own path before that report.
  std::string failureContext;
  std::string operation;
};

// The table is built once and lives as long as the program, so the returned reference stays valid.
const GeneratingTool& generatingTool(NoteToolItem item) {
  using I = NoteToolItem;
  static const std::map<I, GeneratingTool> tools{
      {I::quiz, {I::quiz, NoteOutputType::quiz, NoteToolKind::quiz, "exam", "quiz", true, false,
                 "Quiz generation failed from Note Tools", "startQuizGeneration"}},
      {I::flashcards, {I::flashcards, NoteOutputType::flashcards, NoteToolKind::flashcards, "squares-four", "flashcards", true,
                       false, "Flashcard generation failed from Note Tools", "startFlashcardGeneration"}},
      {I::summaryPodcast, {I::summaryPodcast, NoteOutputType::summaryPodcast, NoteToolKind::summaryPodcast, "headphones",
                           "summary-podcast", true, false, "Summary podcast generation failed from Note Tools",
                           "startSummaryPodcastGeneration"}},
      {I::email, {I::email, NoteOutputType::email, NoteToolKind::email, "envelope", "email", false, false,
                  "Email generation failed from Note Tools", "startEmailGeneration"}},
      {I::keynotes, {I::keynotes, NoteOutputType::keynotes, NoteToolKind::keynotes, "presentation-chart", "keynotes", false,
                     false, "Keynotes generation failed from Note Tools", "startKeynotesGeneration"}},
      {I::todolist, {I::todolist, NoteOutputType::todolist, NoteToolKind::todolist, "list-checks", "todolist", false, true,
                     "Todolist generation failed from Note Tools", "startTodolistGeneration"}},
      {I::diarization, {I::diarization, NoteOutputType::diarization, NoteToolKind::diarization, "microphone-stage",
                        "diarization", false, false, "", ""}},
  };
  // at throws std::out_of_range for a tool without an entry: translate, readAloud and
  // customizeSummary. The sheet has to handle those before it falls back to a generating tile, and
  // a new generating tool needs an entry here.
  return tools.at(item);
}

std::string toolTitle(NoteToolItem item, const AppLocalizations& l) {
  switch (item) {
    case NoteToolItem::quiz: return l.quiz();
    case NoteToolItem::flashcards: return l.flashcards();
    case NoteToolItem::summaryPodcast: return l.summaryPodcast();
    case NoteToolItem::email: return l.email();
    case NoteToolItem::keynotes: return l.keynotes();
    case NoteToolItem::todolist: return l.todolist();
    case NoteToolItem::diarization: return l.diarization();
    case NoteToolItem::translate: return l.noteOptions_translate();
    case NoteToolItem::readAloud: return l.tts_read_summary_aloud();
    case NoteToolItem::customizeSummary: return l.summaryTemplates_noteToolsTile();
  }
  return "";
}

class GeneratingToolTile : public StatefulWidget {
 public:
  GeneratingToolTile(NoteToolItem item, Note note, std::string orderVariant, NoteDetailHooks hooks)
      : StatefulWidget(ValueKey(noteToolTileKey(item))),
        item(item),
        note(std::move(note)),
        orderVariant(std::move(orderVariant)),
        hooks(std::move(hooks)) {}
  std::unique_ptr<StateBase> createState() const override;
  NoteToolItem item;
  Note note;
  std::string orderVariant;
  NoteDetailHooks hooks;
};

// A request passes through three stages: start sets requesting_ and the spinner shows, the note
// then arrives with a new output state through didUpdate, and armEffect ends the request and opens
// the page. If the start fails instead, settle ends the request and the tile offers creation
// again.
class GeneratingToolTileState : public ConsumerState<GeneratingToolTile> {
 public:
  void initState() override {
    ConsumerState::initState();
    // Records the state the tile begins with, so an output that was already completed or under way
    // when the sheet opened does not count as a change.
    lastState_ = outputState(widget().note, tool().output);
  }

  // The frame callback and the start's callbacks hold a copy of this flag and may run after the
  // tile is gone.
  void dispose() override {
    *alive_ = false;
    ConsumerState::dispose();
  }

  // Re-armed on every change of the output's state or of the request: once the output is under
  // way after a request, the tool page opens (after the frame).
  void didUpdate(const GeneratingToolTile&) override {
    const auto state = outputState(widget().note, tool().output);
    // Updates also come for changes elsewhere in the note, so only a different state of this
    // tool's output goes further.
    if (state != lastState_) {
      lastState_ = state;
      armEffect();
    }
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const Note& note = widget().note;
    const auto state = outputState(note, tool().output);
    // A missing output and a failed one are treated alike: both can be started. For a missing one
    // the comparisons below are false, since an empty optional equals none of the states.
    const bool needs = !state || *state == NoteOutputState::error;
    const bool ready = state == NoteOutputState::completed;
    const bool generating = state == NoteOutputState::initial || state == NoteOutputState::processing;
    // requesting_ covers the gap between the tap and the first state the note reports, so the
    // spinner shows at once. For the same reason the offer to create is withdrawn while a request
    // is open.
    const bool loading = generating || requesting_;
    const bool offersCreate = needs && !requesting_;
    WidgetPtr trailing;
    // Once the diarization is completed, and if the flag allows it, a switch takes the place of
    // the "view" label. The rest of the row still opens the page.
    if (widget().item == NoteToolItem::diarization && ready &&
        watchFlag(ref(), AppFlags::isDiarizationVisibilityToggleEnabled)) {
      const bool hidden = ref().watch(diarizationHideSpeakersProvider(note.id));
      // The provider stores whether speakers are hidden, while the switch shows whether they are
      // visible, so the value is negated both when read and when written.
      trailing = ReusableSwitch({.key = ValueKey("note_tool_diarization_switch"),
                                 .value = !hidden,
                                 .onChanged = [this, id = note.id](bool shown) {
                                   setDiarizationHideSpeakers(ProviderScope::containerOf(this->context()), id, !shown);
                                 }});
    } else {
      trailing = buildTrailingButton(context, loading, ready, offersCreate);
    }
    // No key is passed here, since the surrounding GeneratingToolTile already carries the tile's
    // key. The three values captured by the tap are those of this build.
    return NoteToolsBottomSheetTile({.title = toolTitle(widget().item, toolText(context)),
                                     .icon = tool().icon,
                                     .trailing = trailing,
                                     .onTap = [this, needs, ready, generating] { tap(needs, ready, generating); },
                                     .grouped = true});
  }

 private:
  const GeneratingTool& tool() const { return generatingTool(widget().item); }

  void armEffect() {
    const auto state = lastState_;
    // Without a request from this tile nothing opens, so an output started elsewhere does not push
    // a page over the sheet.
    if (!requesting_) return;
    // A change to error or to no output leaves the request open; only a state that shows the
    // output under way or finished goes on.
    if (state != NoteOutputState::processing && state != NoteOutputState::initial && state != NoteOutputState::completed)
      return;
    // Cleared before the page opens, so the later step from processing to completed does not open
    // it a second time.
    requesting_ = false;
    auto alive = alive_;
    // The tile can be disposed before the frame ends, so the callback tests the shared flag first;
    // calling mounted() on a destroyed object would be invalid.
    afterToolFrame([this, alive] {
      if (*alive && mounted()) open();
    });
  }

  // The tool's page opens over the sheet: coming back, the user finds the sheet as they left it.
  void open() {
    const Note note = widget().note;
    const auto push = widget().hooks.pushNoteRoute;
    const GeneratingTool t = tool();
    // The pointer leads to the local copy above and is valid only during this call, so the hook
    // has to copy the note if it needs it longer. Tools with passNote false send just the id.
    if (push) push(t.route, note.id, t.passNote ? &note : nullptr);
  }

  // The click is logged first, even when nothing follows. A tool being generated does nothing more
  // on a tap, except the to-do list, which opensWhileMaking lets through.
  void tap(bool needs, bool ready, bool generating) {
    const Note note = widget().note;
    logToolEvent(context(), NoteToolEvents::logNoteToolsItemClicked(note.id, std::string(note.input.type()), kSheetSource,
                                                                    std::string(noteToolString(widget().item)), needs, ready,
                                                                    std::nullopt, widget().orderVariant));
    if (needs) {
      start(note);
    } else if (ready || (tool().opensWhileMaking && generating)) {
      open();
    }
  }

  // Everything the callbacks need from the context, such as hooks, controllers and texts, is
  // fetched before the start, because the tile may be gone when they run. What they capture by
  // value stays usable without it.
  void start(const Note& note) {
    auto& container = ProviderScope::containerOf(context());
    const OutputGenerationHooks hooks = container.read(outputGenerationHooksProvider);
    auto ready = container.read(noteToolReadyControllerProvider);
    auto alive = alive_;
    const GeneratingTool t = tool();
    const std::string id = note.id;
    setState([&] { requesting_ = true; });
    // Ends the request after a failed start. If the tile is gone there is no spinner left to end,
    // and setState must not be called.
    auto settle = [this, alive] {
      if (*alive && mounted()) setState([&] { requesting_ = false; });
    };
    // Diarization has its own start and its own handling of the result, so it returns before the
    // shared controller is used. A startDiarization hook, if set, replaces the default start.
    if (t.item == NoteToolItem::diarization) {
      logToolEvent(context(), NoteDetailEvents::diarizationGenerationStarted(id, kSheetSource));
      followDiarizationStart(hooks.startDiarization ? hooks.startDiarization(id) : startDiarizationGeneration(container, id),
                             container, id, toolText(context()), settle);
      return;
    }
    // The kind is dereferenced without a check, so outputStartKindFor must know each tool that
    // gets this far. That is every entry of the table except diarization, which has returned
    // above.
    const OutputStartController controller(*outputStartKindFor(t.output), hooks);
    // A start that fails is said as such: a request that could not go out asks for the
    // connection, any other failure says that it went wrong. The tile offers "Create" again.
    auto banners = container.read(globalNotificationManagerProvider);
    const std::string unreached = toolText(context()).error_createNote_networkError();
    const std::string failed = toolText(context()).note_somethingWentWrong();
    // On success the spinner stays: only the start has gone through, and armEffect ends the
    // request when the note reports the new state. Since catchError follows then, it also catches
    // an exception thrown by markInitiated.
    controller.start(id)
        .then([ready, id, kind = t.kind] { ready->markInitiated(id, kind); })
        .catchError([hooks, id, t, settle, banners, unreached, failed](std::exception_ptr error) {
          if (hooks.report)
            hooks.report(error, t.failureContext,
                         nlohmann::ordered_json{{"noteId", id}, {"source", kSheetSource}, {"operation", t.operation}});
          // The banner does not depend on the tile, so the failure is shown even if the sheet has
          // been closed meanwhile; only settle looks at the alive flag.
          if (banners) banners->showError(isUnreachedStart(error) ? unreached : failed);
          settle();
        })
        .ignore();
  }

  // True from the tap until the output's state moves on or the start fails.
  bool requesting_ = false;
  std::optional<NoteOutputState> lastState_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> GeneratingToolTile::createState() const { return std::make_unique<GeneratingToolTileState>(); }

// This tile has no output state of its own, so the three state fields of its click event stay
// empty. The sheet is not closed here; the translation flow gets this tile's context.
WidgetPtr translateTile(const Note& note, const std::string& orderVariant) {
  return Builder([note, orderVariant](BuildContext& context) -> WidgetPtr {
    BuildContext* ctx = &context;
    return NoteToolsBottomSheetTile(
        {.key = ValueKey(noteToolTileKey(NoteToolItem::translate)),
         .title = toolTitle(NoteToolItem::translate, toolText(context)),
         .icon = "translate",
         .onTap =
             [ctx, note, orderVariant] {
               logToolEvent(*ctx, NoteToolEvents::logNoteToolsItemClicked(note.id, std::string(note.input.type()), kSheetSource,
                                                                          "translate", std::nullopt, std::nullopt, std::nullopt,
                                                                          orderVariant));
               onTranslateNotePressed(*ctx, note).ignore();
             },
         .grouped = true});
  });
}

class ReadAloudTile : public StatefulWidget {
 public:
  ReadAloudTile(Note note, std::string orderVariant)
      : StatefulWidget(ValueKey(noteToolTileKey(NoteToolItem::readAloud))), note(std::move(note)), orderVariant(std::move(orderVariant)) {}
  std::unique_ptr<StateBase> createState() const override;
  Note note;
  std::string orderVariant;
};

// Follows two sources: the controller, which tells it through the listener when to rebuild, and
// the note, which arrives with each update of the widget.
class ReadAloudTileState : public ConsumerState<ReadAloudTile> {
 public:
  void initState() override {
    ConsumerState::initState();
    // Kept as a member so that dispose removes the listener from the same controller it was added
    // to.
    controller_ = ProviderScope::containerOf(context()).read(readAloudControllerProvider);
    token_ = controller_->addListener([this] {
      if (mounted()) setState();
    });
  }
  void dispose() override {
    // The listener captures this, so it has to be removed before the state is destroyed.
    controller_->removeListener(token_);
    ConsumerState::dispose();
  }
  WidgetPtr buildWithRef(BuildContext& context) override {
    const Note& note = widget().note;
    const bool hasAudio = hasReadAloudAudio(note);
    // Generation counts as running if either the controller or the note itself says so.
    const bool generating = controller_->isGenerating(note.id) || isReadAloudDocGenerating(note);
    // Existing audio wins over a running generation: the row then shows "view". Without audio it
    // shows the spinner while generating and the offer to create otherwise.
    return NoteToolsBottomSheetTile(
        {.title = toolTitle(NoteToolItem::readAloud, toolText(context)),
         .icon = "speaker-high",
         .trailing = buildTrailingButton(context, !hasAudio && generating, hasAudio, !hasAudio && !generating),
         .onTap = [this] { tap(); },
         .grouped = true});
  }

 private:
  void tap() {
    const Note note = widget().note;
    auto& container = ProviderScope::containerOf(context());
    // Worked out anew at the tap from the current note, not captured from the last build.
    const bool hasAudio = hasReadAloudAudio(note);
    logToolEvent(context(), NoteToolEvents::logNoteToolsItemClicked(note.id, std::string(note.input.type()), kSheetSource,
                                                                    "read_aloud", !hasAudio, hasAudio, std::nullopt,
                                                                    widget().orderVariant));
    // Asks the note page for its first tab in either case, before the sheet closes.
    container.read(noteDetailRequestedTabProvider.notifier()).setState(0);
    if (!hasAudio) {
      // The tool is marked as initiated before the request goes out, unlike the generating tiles,
      // which mark it only after a successful start.
      container.read(noteToolReadyControllerProvider)->markInitiated(note.id, NoteToolKind::readAloud);
      const std::optional<std::string> voice = container.read(selectedReadAloudVoiceProvider);
      controller_->requestGeneration(note.id, toolText(context()).tts_generation_failed(), ReadAloudTrigger::initial, voice)
          .ignore();
    }
    // Comes last because the steps above still need this context. The request belongs to the
    // controller, not to the tile, so it goes on after the sheet has closed.
    Navigator::of(context()).pop();
  }
  std::shared_ptr<ReadAloudController> controller_;
  int token_ = 0;
};

std::unique_ptr<StateBase> ReadAloudTile::createState() const { return std::make_unique<ReadAloudTileState>(); }

// The subtitle names the template applied to the note's summary, and follows the templates as
// they arrive or change while the sheet is open.
WidgetPtr summaryTemplatesTile(const Note& note) {
  return Builder([note](BuildContext& context) -> WidgetPtr {
    std::shared_ptr<SummaryTemplatesStore> store;
    // If the store cannot be read the tile is still shown, with the automatic name as its subtitle
    // and without following changes.
    try {
      store = ProviderScope::containerOf(context).read(summaryTemplatesStoreProvider);
    } catch (const std::exception&) {
    }
    auto tile = [note, store](BuildContext& context, const WidgetPtr&) -> WidgetPtr {
      const auto& l = toolText(context);
      std::string subtitle = l.summaryTemplates_autoName();
      // The automatic name stays when no template is applied, when there is no store, or when the
      // store does not know the id, for instance before the templates have arrived.
      if (auto id = appliedSummaryTemplateId(note))
        if (auto t = store ? store->byId(id) : std::nullopt) subtitle = displayName(*t, l);
      BuildContext* ctx = &context;
      return NoteToolsBottomSheetTile(
          {.key = ValueKey("note_tool_summary_templates"),
           .title = l.summaryTemplates_noteToolsTile(),
           .subtitle = subtitle,
           .icon = "users",
           .trailing = toolIcon("caret-right", 20, palette(context).textSecondary),
           .onTap =
               [ctx, note] {
                 // The sheet closes first, then the templates open. The second step uses only the
                 // captured note and the global navigator, not the context that has just been
                 // popped.
                 Navigator::of(*ctx).pop();
                 if (const auto& open = summaryTemplatesNavigator().openTemplates)
                   open({SummaryTemplatesEntry::noteTools, std::make_shared<const Note>(note)});
               },
           .grouped = true});
    };
    // An AnimatedBuilder needs something to listen to, so without a store the tile is built once,
    // directly.
    if (!store) return tile(context, nullptr);
    store->ensureStarted();
    // The builder gets a plain pointer; the tile function it also holds captures the shared
    // pointer and so keeps the store alive with it.
    return AnimatedBuilder(store.get(), tile);
  });
}

// ------------------------------------------------------------------------------ the sheet

class NoteToolsBottomSheetWidget : public StatefulWidget {
 public:
  NoteToolsBottomSheetWidget(std::string id, NoteDetailHooks hooks)
      : StatefulWidget(ValueKey("note_tools_bottom_sheet")), id(std::move(id)), hooks(std::move(hooks)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::string id;
  NoteDetailHooks hooks;
};

// The base class provides watch_, from which each build takes the current note; the tiles receive
// new states by being rebuilt from here.
class NoteToolsBottomSheetState : public ToolNoteState<NoteToolsBottomSheetWidget> {
 public:
  void initState() override {
    // The variant is read once when the sheet opens, so the order rule stays the same for as long
    // as it is shown, and layout and logs use the same value.
    variant_ = readFlag(ProviderScope::containerOf(context()), AppFlags::noteToolsOrderVariant);
    ToolNoteState::initState();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const std::optional<Note> note = watch_.note();
    // There may be no note for the id, at first or later on, and then the sheet draws nothing.
    if (!note) return SizedBox::shrink();
    auto& r = ref();
    NoteToolsFlags flags;
    flags.email = readFlag(r, AppFlags::isNoteEmailEnabled);
    flags.keynotes = readFlag(r, AppFlags::isNoteKeynotesEnabled);
    flags.todolist = readFlag(r, AppFlags::isNoteTodolistEnabled);
    flags.diarization = readFlag(r, AppFlags::speakerDiarizationEnabled);
    flags.summaryPodcast = readFlag(r, AppFlags::summaryPodcastStore);
    flags.readAloud = watchFlag(r, AppFlags::readAloudStore);
    flags.templates = watchFlag(r, AppFlags::isSummaryTemplatesV2Enabled);
    // Until the check of the original audio has answered, the audio counts as reachable.
    std::optional<bool> audioReachable;
    if (const auto url = audioSourceUrl(*note)) {
      const auto reach = r.watch(noteOriginalReachableProvider(*url));
      // No value yet, or a failed check, leaves the optional empty, which noteToolsLayout treats
      // as reachable.
      if (const bool* value = reach.valueOrNull()) audioReachable = *value;
    }
    const NoteToolsLayout layout = noteToolsLayout(*note, variant_, flags, audioReachable);
    const std::string order(variantWireValue(variant_));
    const auto& c = palette(context);

    WidgetList tiles;
    // The line goes in before each tile but the first, so the group neither starts nor ends with
    // one.
    auto addTile = [&](WidgetPtr tile) {
      if (!tiles.empty()) tiles.push_back(Container({.color = c.borderDefault, .height = 1}));
      tiles.push_back(std::move(tile));
    };
    // Runs one step past the last tool, so the templates tile can also stand at the end. With four
    // tools and the place 4 it is added at i = 4, and the break then keeps tools[4] from being
    // read.
    for (std::size_t i = 0; i <= layout.tools.size(); ++i) {
      if (layout.templatesAt == i) addTile(summaryTemplatesTile(*note));
      if (i == layout.tools.size()) break;
      const NoteToolItem item = layout.tools[i].item;
      switch (item) {
        case NoteToolItem::translate: addTile(translateTile(*note, order)); break;
        case NoteToolItem::readAloud: addTile(ReadAloudTile(*note, order)); break;
        // noteToolsLayout never enters this item; the templates tile is placed through templatesAt
        // instead.
        case NoteToolItem::customizeSummary: break;
        // The items left over are exactly those with an entry in generatingTool, which throws for
        // any other.
        default: addTile(GeneratingToolTile(item, *note, order, widget().hooks)); break;
      }
    }
    const MediaQueryData* mq = MediaQuery::maybeOf(context);
    const double bottom = mq ? mq->padding.bottom : 0;
    BuildContext* ctx = &context;
    // The clipping belongs to the group because its tiles have square corners and would otherwise
    // cover the rounded border.
    WidgetPtr group = Container({.key = ValueKey("note_tools_group"),
                                 .decoration = BoxDecoration{.color = c.backgroundElevated,
                                                             .border = Border::all(1, c.borderDefault),
                                                             .borderRadius = BorderRadius::circular(16)},
                                 .clip = true,
                                 .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = tiles})});
    // Opens at 0.9 of the screen; dragged by its header between half the screen and 0.95, it
    // settles on 0.5, 0.9 or 0.95.
    return DraggableScrollableSheet(
        {.initialChildSize = 0.9,
         .minChildSize = 0.5,
         .maxChildSize = 0.95,
         .snap = true,
         .snapSizes = {0.9},
         .decoration = BoxDecoration{.color = c.backgroundPrimary, .borderRadius = BorderRadius::vertical(20, 0)},
         .header = SheetHeader({.title = toolText(context).noteActions_tools(),
                                .onClose = [ctx] { Navigator::of(*ctx).pop(); },
                                .showDragHandle = true}),
         .body = SingleChildScrollView({.key = ValueKey("note_tools_scroll")},
                                       Padding(EdgeInsets::fromLTRB(16, 8, 16, 16 + bottom), group))});
  }

 private:
  NoteToolsOrderVariant variant_ = NoteToolsOrderVariant::legacy;
};

std::unique_ptr<StateBase> NoteToolsBottomSheetWidget::createState() const {
  return std::make_unique<NoteToolsBottomSheetState>();
}

}  // namespace

// Takes the id and not a note, because the sheet has to watch the note: the generating tiles
// notice progress only through new versions of it.
WidgetPtr NoteToolsBottomSheet(std::string noteId, const NoteDetailHooks& hooks) {
  return NoteToolsBottomSheetWidget(std::move(noteId), hooks);
}

}  // namespace tess::app
