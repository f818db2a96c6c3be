// The search of the notes tab: its state holder, the top bar with the search field and the
// results view.
#include <algorithm>

#include <tess/app/core/flags/app_flags.hpp>
#include <tess/app/core/flags/feature_flag_cache.hpp>
#include <tess/app/core/logging/events/folder_events.hpp>
#include <tess/app/core/logging/events/note_search_events.hpp>
#include <tess/app/l10n/app_localizations.hpp>
#include <tess/toolkit/animated_size.hpp>
#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/directionality.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/render_view.hpp>
#include <tess/toolkit/scroll.hpp>

#include "home_support.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/presentation/home/home_page.hpp"
#include "tess/app/features/notes/providers/shared_notes.hpp"
#include "tess/runtime/timer.hpp"

namespace tess::app {

using namespace tess::ui;

// Builds one callable that the home screen hands its analytics events to. The logging service is
// read again for each event instead of once at creation, so a service that becomes available later
// is picked up without rebuilding this provider.
const Provider<HomeEventSink> homeEventSinkProvider(
    [](Ref& ref) -> HomeEventSink {
      // The lambda owns its own copy of ref, because it outlives the call that creates it, and is
      // mutable so that it can read through that copy.
      return [ref](const LoggingEvent& event) mutable {
        // Analytics is best effort: neither a missing sink nor a failed send reaches the screen.
        try {
          // Two kinds of failure are absorbed in different places: catchError takes one that
          // arrives through the returned future, the surrounding try takes one thrown while
          // reading the provider or starting the send. A null service skips the event.
          if (auto logging = ref.read(loggingServiceProvider))
            logging->logEvent(event).catchError([](std::exception_ptr) {}).ignore();
        } catch (const std::exception&) {
        }
      };
    },
    {.name = "homeEventSinkProvider"});

const NotifierProvider<HomeSearch> notesSearchControllerProvider({.name = "notesSearchControllerProvider"});

// Creates a NotesSearchController and mirrors its state into this notifier, so widgets watch the
// provider while the controller does the work. Everything the controller needs is passed in as
// callbacks that resolve their provider at the moment of use.
NotesSearchState HomeSearch::build() {
  // Watched, not read: a change of user runs build again, which replaces the controller and with
  // it the query, filters and results of the previous user.
  ref().watch(homeUserProvider);
  // Preferences are optional for the search. A provider that throws is turned into a null pointer
  // here, so the two callbacks below have one case to test.
  auto prefs = [this]() -> std::shared_ptr<SharedPrefsService> {
    try {
      return ref().read(sharedPrefsServiceProvider);
    } catch (const std::exception&) {
      return nullptr;
    }
  };
  NotesSearchController::Dependencies deps;
  deps.repository = [this] { return ref().read(notesRepositoryProvider); };
  // Without preferences the history is an empty list, which the top bar shows as no recent
  // searches at all.
  deps.readRecentSearches = [prefs] {
    auto p = prefs();
    return p ? p->getRecentSearches() : std::vector<std::string>();
  };
  // The write is not awaited and its outcome is dropped; a history that could not be saved does
  // not hold up or fail a search.
  deps.storeRecentSearches = [prefs](std::vector<std::string> searches) {
    if (auto p = prefs()) p->setRecentSearches(std::move(searches)).ignore();
  };
  deps.logEvent = [this](const std::string& name, nlohmann::ordered_json params) {
    ref().read(homeEventSinkProvider)(LoggingEvent(name, std::move(params)));
  };
  deps.now = [] { return DateTime::now(); };
  // Assigning here destroys the controller of an earlier build, so no code may keep a reference to
  // it across a rebuild of this provider.
  controller_ = std::make_unique<NotesSearchController>(std::move(deps));
  NotesSearchController* raw = controller_.get();
  // The raw pointer identifies the controller this callback was made for. If a later build has
  // replaced it, a late notification no longer matches controller_ and is dropped, so an old
  // user's results cannot overwrite the new state. The mounted check does the same for a disposed
  // notifier.
  controller_->onChange([this, raw](const NotesSearchState& s) {
    if (controller_.get() == raw && mounted()) setState(s);
  });
  // Changes made after this point arrive through onChange; this return value supplies the state
  // before the first of them.
  return controller_->state();
}

namespace {

// The bar opens into the search field and closes back in this time; the active-filter chip fades
// in and out in this one, and the recent searches open and close in the last.
constexpr Duration kSearchOpenClose{std::chrono::milliseconds(280)};
constexpr Duration kActiveChipFade{std::chrono::milliseconds(200)};
constexpr Duration kRecentRowChange{std::chrono::milliseconds(220)};

// Reduces each selected category to the first of its backend types, in the order of the set, for
// the search event. Calling front() requires resolvedBackendTypes to give at least one entry for
// every category passed in; an empty set gives an empty vector.
std::vector<std::string> primaryTypes(const std::set<FilterCategory>& categories) {
  std::vector<std::string> out;
  for (FilterCategory c : categories) out.push_back(resolvedBackendTypes(c).front());
  return out;
}

// A 36 by 36 round icon button, as tall as the toolbar row it stands in. The label is not drawn:
// it goes to Semantics, since an icon alone gives a screen reader nothing to read.
WidgetPtr circleButton(const std::string& key, const std::string& icon, std::function<void()> onTap,
                       const std::string& label = "") {
  const auto& p = homePalette();
  // The key sits on the drawn box, where the page can find it too.
  return GestureDetector({.onTap = std::move(onTap),
                          .child = Container({.key = ValueKey(key),
                                              .alignment = Alignment::center(),
                                              .decoration = BoxDecoration{.color = p.surfaceMuted, .shape = BoxShape::circle},
                                              .width = 36,
                                              .height = 36,
                                              .child = Semantics(label, SvgPicture::asset(icon, {.width = 18, .height = 18,
                                                                                .color = p.textPrimary}))})});
}

// Keeps what belongs to the bar alone: whether it is open, how far the animation has come, and the
// text being typed. The submitted query, the filters and the recent searches live in the search
// provider and the list filter in its own; this class watches them and changes them through their
// notifiers, so the bar and the rest of the page stay in step.
class NotesTopBarState : public ConsumerState<NotesTopBar> {
 public:
  // Builds the row as overlapping layers, painted in the order they are added: chips, then the
  // search pill, then the close button. It runs again for each animation tick, each edit of the
  // field and each change of a watched provider, so it must stay free of direct provider changes.
  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = homeL10n(context);
    const auto& p = homePalette();
    const NotesSearchState& search = ref().watch(notesSearchControllerProvider);
    const HomeNotesFilter filter = ref().watch(notesFilterControllerProvider);
    // A query set elsewhere (the filter sheet, a recent search) shows in the field unless the user
    // is typing; the user's own edits stay until they are submitted.
    if (search.searchQuery != shownQuery_) {
      // Recorded even when the field has the focus and is left alone. Each change of query is thus
      // handled once, and a later rebuild without the focus does not replace text the user typed
      // in the meantime.
      shownQuery_ = search.searchQuery;
      if (!focus_.hasFocus()) field_.setText(search.searchQuery);
    }

    // A shared list with no shared notes, or a folder deleted elsewhere, goes back to all notes
    // after this frame (if nothing else chose a list meanwhile).
    const HomeFoldersState& folders = ref().watch(foldersProvider);
    // A shared list that has no value at this moment is treated like an empty one.
    if (filter.type == NotesFilterType::shared) {
      const auto& shared = ref().watch(sharedNotesProvider);
      if (!shared.hasValue() || shared.valueOrNull()->empty()) fallBackToAllAfterFrame(filter);
    } else if (filter.type == NotesFilterType::folder && filter.folderId && folders.value.data) {
      // The folder is looked up only once the folder list has data. Before that, an absent folder
      // could not be told from one that has not been loaded, and a valid selection would be thrown
      // away.
      bool found = false;
      for (const Folder& f : *folders.value.data) found = found || f.id == *filter.folderId;
      if (!found) fallBackToAllAfterFrame(filter);
    }

    // One progress value runs from closed (0) to open (1) and back: the chips give way to the
    // search field, which widens out of the magnifier, and the close button slides in.
    const double t = Curves::easeOutCubic.transform(progress_.value());
    // At rest just one of these is true; during the animation both are, so the two sets of widgets
    // can cross-fade. Testing open_ as well as t matters at the ends: on the first frame after
    // opening t is still 0, yet the field must already be built to receive the focus.
    const bool closedParts = !open_ || t < 1;
    const bool openParts = open_ || t > 0;
    // Until the first layout has reported a width, 350 stands in for it so that the pill's size
    // can be computed.
    const double width = rowWidth_ > 0 ? rowWidth_ : 350;
    // The row runs from its start edge: under a right-to-left language the chips are on the right.
    const bool rtl = Directionality::maybeOf(context) == ui::TextDirection::rtl;
    // Positions a layer by start and end instead of left and right, swapping them for
    // right-to-left text. The chips, placed with start 0 and end 48, get left 0 and right 48 in
    // one direction and left 48 and right 0 in the other. A layer with a fixed width leaves its
    // start unset.
    auto place = [rtl](std::optional<double> start, std::optional<double> end, std::optional<double> width, WidgetPtr child) {
      if (rtl) std::swap(start, end);
      return Positioned({.left = start, .top = 0, .right = end, .bottom = 0, .width = width, .child = std::move(child)});
    };
    WidgetList layers;
    if (closedParts) {
      const bool all = filter.type == NotesFilterType::all;
      const PinnedFoldersState& pinned = ref().watch(pinnedFoldersProvider);
      WidgetList chips;
      chips.push_back(chip("chip-all", l.filter_all(), "", all, [this] {
        // Handlers ask the state for its context when they run, since the context reference passed
        // to build is not meant to be kept for later.
        homePort(this->context()).haptic(HomeHaptic::tap);
        ref().read(notesFilterControllerProvider.notifier()).fetchAll();
      }));
      // Notes whether the selected folder already has a pinned chip, so that the block below does
      // not show the same folder a second time as the active filter.
      bool activeIsPinned = false;
      for (const Folder& f : pinned.folders) {
        const bool selected = filter.type == NotesFilterType::folder && filter.folderId == f.id;
        activeIsPinned = activeIsPinned || selected;
        chips.push_back(folderChip(f, selected, "assets/icons/phosphor/fill/push-pin.svg", true));
      }
      // The active filter, when it is not already a chip of its own. It comes and goes with a fade
      // and a change of width; another label is another chip.
      WidgetPtr active;
      // Serves as the visible text for favorites and shared, but above all as the identity of the
      // active chip: it becomes part of the key by which the switcher tells one chip from the
      // next.
      std::string activeLabel;
      if (filter.type == NotesFilterType::favorites) {
        activeLabel = l.filter_favorites();
        active = chip("chip-active", activeLabel, "assets/icons/phosphor/fill/heart.svg", true, nullptr);
      } else if (filter.type == NotesFilterType::shared) {
        activeLabel = l.filter_shared();
        active = chip("chip-active", activeLabel, "assets/icons/phosphor/fill/users.svg", true, nullptr);
      } else if (filter.type == NotesFilterType::folder && filter.folderId && !activeIsPinned && folders.value.data) {
        for (const Folder& f : *folders.value.data)
          if (f.id == *filter.folderId) {
            // Id and name both go into the key. A folder with id 7 named Work gives
            // active-chip-folder:7:Work, so selecting another folder with the same name, or
            // renaming this one, counts as a new chip and is cross-faded.
            activeLabel = "folder:" + f.id + ":" + f.name;
            active = folderChip(f, true, "assets/icons/phosphor/regular/folder.svg", false);
          }
      }
      // Stays in the row even without an active filter, with a null child, because the fade and
      // the width change need a widget that persists from one build to the next. Both use the same
      // duration and so end together.
      chips.push_back(AnimatedSize({.duration = kActiveChipFade,
                                    .alignment = Alignment::centerLeft(),
                                    .axis = Axis::horizontal,
                                    .child = TransitionSwitcher(
                                        {.duration = kActiveChipFade,
                                         .alignment = Alignment::centerLeft(),
                                         .child = active ? WidgetPtr(KeyedSubtree(active, ValueKey("active-chip-" + activeLabel)))
                                                         : WidgetPtr()})}));
      // The folders button sits outside the scroll view and keeps its place while the chips beside
      // it scroll.
      WidgetList left{circleButton("folders-open", "assets/icons/phosphor/regular/folders.svg", [this] {
                        homePort(this->context()).haptic(HomeHaptic::tap);
                        showFoldersSheet(homePortPtr(this->context()), ProviderScope::containerOf(this->context()), {}).ignore();
                      }, l.folder_folders()),
                      Expanded(SingleChildScrollView({.key = ValueKey("filter-chips"), .scrollDirection = Axis::horizontal},
                                                     Row({.spacing = 8, .children = chips})))};
      // The end inset of 48 leaves room for the closed pill: 36 for the button and 12 for the gap.
      // The chips are fully faded at t = 0.625 but ignore taps from just above 0.2, so a tap
      // during opening does not change the filter by accident.
      layers.push_back(place(0, 48, std::nullopt,
                             IgnorePointer(Opacity(fraction(1 - 1.6 * t), Row({.key = ValueKey("search-bar-chips"), .spacing = 12, .children = left})),
                                           t > 0.2)));
    }

    // The search pill: the magnifier while closed, the field with its filter button while open.
    WidgetList pill;
    // The magnifier and the field share the pill and cross-fade. The magnifier takes taps up to
    // and including t = 0.5 and the field only above it, so at no moment do both, or neither,
    // respond.
    if (closedParts) {
      pill.push_back(Positioned::fill(IgnorePointer(
          Opacity(fraction(1 - 1.8 * t),
                  GestureDetector({.onTap =
                                       [this] {
                                         homePort(this->context()).haptic(HomeHaptic::tap);
                                         // Only the opening happens here; setOpen starts the
                                         // animation and asks for the focus once the field exists.
                                         setOpen(true);
                                       },
                                   .child = Container({.key = ValueKey("search-open"),
                                                       .alignment = Alignment::center(),
                                                       .width = 36,
                                                       .height = 36,
                                                       .child = Semantics(l.search_placeholder(),
                                                                          SvgPicture::asset("assets/icons/phosphor/regular/magnifying-glass.svg",
                                                                                            {.width = 18, .height = 18,
                                                                                             .color = p.textPrimary}))})})),
          t > 0.5)));
    }
    if (openParts) {
      // The dot is laid over the funnel, inside its 32 by 32 box, and shows that filters are
      // active even though the sheet that sets them is closed.
      WidgetPtr filterButton = GestureDetector(
          {.onTap =
               [this] {
                 homePort(this->context()).haptic(HomeHaptic::tap);
                 homePort(this->context()).logEvent(NoteSearchEvents::filterSheetOpened());
                 showNotesFilterSheet(homePortPtr(this->context()), ProviderScope::containerOf(this->context()),
                                      homeL10n(this->context()));
               },
           .child = Stack({.clip = false,
                           .children = {Container({.key = ValueKey("search-filter"),
                                                   .alignment = Alignment::center(),
                                                   .width = 32,
                                                   .height = 32,
                                                   .child = Semantics(l.search_filter_title(),
                                                                      SvgPicture::asset("assets/icons/phosphor/regular/funnel.svg",
                                                                                        {.width = 18, .height = 18,
                                                                                         .color = p.textPrimary}))}),
                                        search.hasActiveFilters()
                                            ? WidgetPtr(Positioned({.top = 4, .right = 4,
                                                                    .child = Container({.key = ValueKey("search-filter-dot"),
                                                                                        .decoration = BoxDecoration{.color = p.accent,
                                                                                                                    .shape = BoxShape::circle},
                                                                                        .width = 8,
                                                                                        .height = 8})}))
                                            : WidgetPtr(SizedBox::shrink())}})});
      // Typing does not search: onChanged just rebuilds, so that the clear button and the recent
      // searches follow whether the field is empty. The query goes to the controller through
      // onSubmitted.
      WidgetPtr field = Container(
          {.key = ValueKey("search-bar-field"),
           .padding = EdgeInsets::fromLTRB(12, 0, 2, 0),
           .height = 36,
           .child = Row({.spacing = 8,
                         .children = {SvgPicture::asset("assets/icons/phosphor/regular/magnifying-glass.svg",
                                                        {.width = 16, .height = 16, .color = p.textTertiary}),
                                      Expanded(TextField({.key = ValueKey("search-field"),
                                                          .controller = &field_,
                                                          .focusNode = &focus_,
                                                          .decoration = InputDecoration{l.search_placeholder()},
                                                          .textInputAction = TextInputAction::search,
                                                          .onChanged = [this](const std::string&) { setState([] {}); },
                                                          .onSubmitted = [this](const std::string& text) { submit(text); }})),
                                      field_.text().empty()
                                          ? WidgetPtr(SizedBox::shrink())
                                          : WidgetPtr(GestureDetector({.key = ValueKey("search-clear"),
                                                                       .onTap = [this] { clearField(); },
                                                                       .child = SvgPicture::asset(
                                                                           "assets/icons/phosphor/fill/x-circle.svg",
                                                                           {.width = 16, .height = 16, .color = p.textTertiary})})),
                                      filterButton}})});
      // The field starts to appear at t = 0.45 and is fully opaque at about 0.9, late enough that
      // its contents are not seen squeezed into a pill that is still narrow.
      pill.push_back(Positioned::fill(IgnorePointer(Opacity(fraction((t - 0.45) * 2.2), field), t <= 0.5)));
    }
    // Interpolates between a round button and the full row less the close button. With a width of
    // 350, t = 0 gives end 0 and width 36, t = 0.5 gives end 24 and width 169, and t = 1 gives end
    // 48 and width 302, where 302 + 48 fills the row. The clip cuts off whatever of the field does
    // not fit yet.
    layers.push_back(place(std::nullopt, 48 * t, 36 + (width - 48 - 36) * t,
                           Container({.decoration = BoxDecoration{.color = p.surfaceMuted, .borderRadius = BorderRadius::circular(18)},
                                      .clip = true,
                                      .child = Stack({.children = pill})})));
    if (openParts) {
      // Slides in from beyond the end edge: the end inset is -48 at t = 0 and 0 at t = 1. The
      // pill's inset grows at the same rate, so the gap between the two stays at 12 throughout.
      // Taps count from t = 0.6, when the button is about a third opaque.
      layers.push_back(place(std::nullopt, 48 * t - 48, 36,
                             IgnorePointer(Opacity(fraction((t - 0.4) * 1.7),
                                                   circleButton("search-close", "assets/icons/phosphor/regular/x.svg",
                                                                [this] { close(); }, l.noteOptions_cancel())),
                                           t < 0.6)));
    }
    // The pill needs the row's width as a number, which is known only after layout, so it is
    // measured here and used by the next build. The clip hides the close button while it is
    // outside the row.
    WidgetPtr toolbar = LayoutListener(
        [this](Size size) {
          // The comparison with the stored width is what ends the cycle: setState leads to another
          // layout, which reports the same size and then stops here.
          if (size.width > 0 && size.width != rowWidth_) setState([&] { rowWidth_ = size.width; });
        },
        Container({.height = 36, .clip = true, .child = Stack({.children = std::move(layers)})}));

    WidgetList column{Padding(EdgeInsets::fromLTRB(20, 8, 20, 8), toolbar)};
    // The recent searches open and close under the bar, from its top.
    WidgetPtr recent = SizedBox::shrink();
    // Recent searches are offered only in an open bar with an empty field. The first typed
    // character replaces the row with an empty box, and clearing the field brings it back.
    if (open_ && field_.text().empty() && !search.recentSearches.empty()) {
      WidgetList chips{Text(l.search_recent(), {.style = TextStyle{.fontSize = 13, .fontWeight = FontWeight::w600,
                                                                   .color = p.textSecondary}})};
      for (const std::string& q : search.recentSearches) {
        // There is no padding at the end because the 32 wide remove button already gives that
        // space, and keeps a usable tap area around its 12 wide icon.
        chips.push_back(Container(
            {.padding = EdgeInsets::fromLTRB(10, 0, 0, 0),
             .decoration = BoxDecoration{.border = Border::all(1, p.border), .borderRadius = BorderRadius::circular(14)},
             .child = Row({.mainAxisSize = MainAxisSize::min,
                           .children = {GestureDetector({.key = ValueKey("recent-" + q),
                                                         .onTap =
                                                             [this, q] {
                                                               homePort(this->context()).haptic(HomeHaptic::tap);
                                                               // Set here because an open bar usually has the
                                                               // focus, and then the field does not take over a
                                                               // changed query by itself. With the text in place
                                                               // the field is no longer empty, so the recent row
                                                               // closes too.
                                                               field_.setText(q);
                                                               submit(q);
                                                             },
                                                         .child = Row({.mainAxisSize = MainAxisSize::min,
                                                                       .spacing = 6,
                                                                       .children = {SvgPicture::asset(
                                                                                        "assets/icons/phosphor/regular/clock-counter-clockwise.svg",
                                                                                        {.width = 14, .height = 14, .color = p.textTertiary}),
                                                                                    Container({.maxWidth = 200,
                                                                                               .child = Text(q, {.style = TextStyle{.fontSize = 14,
                                                                                                                                    .color = p.textPrimary},
                                                                                                                 .maxLines = 1,
                                                                                                                 .overflow = TextOverflow::ellipsis})})}})}),
                                        GestureDetector({.key = ValueKey("recent-remove-" + q),
                                                         .onTap =
                                                             [this, q] {
                                                               // Removing an entry is a separate gesture beside the
                                                               // one that runs it, so a tap on the cross does not
                                                               // start a search.
                                                               ref().read(notesSearchControllerProvider.notifier())
                                                                   .controller()
                                                                   .removeRecentSearch(q);
                                                             },
                                                         .child = Container({.alignment = Alignment::center(),
                                                                             .width = 32,
                                                                             .height = 32,
                                                                             .child = SvgPicture::asset("assets/icons/phosphor/regular/x.svg",
                                                                                                        {.width = 12, .height = 12,
                                                                                                         .color = p.textTertiary})})})}})}));
      }
      recent = SingleChildScrollView({.key = ValueKey("recent-searches"),
                                      .scrollDirection = Axis::horizontal,
                                      .padding = EdgeInsets::fromLTRB(20, 0, 20, 8)},
                                     Row({.spacing = 8, .children = chips}));
    }
    // Always part of the column, with an empty box when there is nothing to show. If it were added
    // only when needed, there would be no earlier size to animate from and the row would jump.
    column.push_back(AnimatedSize({.duration = kRecentRowChange,
                                   .curve = Curves::easeOut,
                                   .alignment = Alignment::topCenter(),
                                   .child = recent}));
    // Only as tall as its rows: the list below takes the rest of the tab.
    return Column({.mainAxisSize = MainAxisSize::min, .crossAxisAlignment = CrossAxisAlignment::stretch, .children = column});
  }

  // Connects the animation to the build: every tick of progress_ requests a rebuild, which reads
  // the new value and recomputes positions and opacities.
  void initState() override {
    ConsumerState<NotesTopBar>::initState();
    progressListener_ = ListenerHandle(progress_, [this] {
      if (mounted()) setState();
    });
  }

  void dispose() override {
    *alive_ = false;
    // The listener goes before the animation is stopped, so that stopping cannot call back into a
    // state that is being torn down.
    progressListener_.remove();
    progress_.stop();
    ConsumerState<NotesTopBar>::dispose();
  }

 private:
  // Opacities are written as straight lines that overshoot their range, and this cuts them off. At
  // t = 1 the chips' 1 - 1.6t is -0.6 and becomes 0, while the field's (t - 0.45) * 2.2 is 1.21
  // and becomes 1.
  static double fraction(double v) { return std::clamp(v, 0.0, 1.0); }

  // Opens or closes the search; the field takes the focus once the open bar has been drawn.
  void setOpen(bool open) {
    // A repeated request does nothing: it neither restarts the animation nor asks for the focus
    // again.
    if (open == open_) return;
    setState([&] { open_ = open; });
    if (open) progress_.forward().ignore();
    else progress_.reverse().ignore();
    if (!open) return;
    // The flag is tested first, through its own shared pointer, because this state may be gone by
    // the time the frame ends. Testing open_ drops the request if the bar was closed again before
    // that.
    auto focus = [this, alive = alive_] {
      if (*alive && mounted() && open_) focus_.requestFocus();
    };
    // The wait is needed because a closed bar does not build the text field at all. Without a
    // widgets binding there is no frame to wait for, and the request is made directly.
    if (auto* binding = WidgetsBinding::maybeInstance()) binding->addPostFrameCallback([focus](Duration) { focus(); });
    else focus();
  }

  // Called during build, where changing a provider that the build is watching would be out of
  // place, so the change is deferred. Several builds may each schedule a check before one runs; as
  // each compares the current filter with the one it saw, those that follow a change of filter do
  // nothing.
  void fallBackToAllAfterFrame(const HomeNotesFilter& seen) {
    auto* binding = WidgetsBinding::maybeInstance();
    auto check = [this, alive = alive_, seen] {
      if (!*alive || !mounted()) return;
      if (ref().read(notesFilterControllerProvider) == seen) ref().read(notesFilterControllerProvider.notifier()).fetchAll();
    };
    // A zero timer still runs after the current build has returned, which keeps the change out of
    // it when no frame callback can be registered.
    if (binding) binding->addPostFrameCallback([check](Duration) { check(); });
    else Timer::run(std::chrono::milliseconds(0), check);
  }

  // The common look of all chips in the bar. An empty icon and null trailing widget are left out,
  // and a label wider than 160 ends in an ellipsis so that one long folder name cannot push the
  // others far away. Selected chips are filled and take the surface colour for their text; the
  // others have just a border.
  WidgetPtr chip(const std::string& key, const std::string& label, const std::string& icon, bool selected,
                 std::function<void()> onTap, WidgetPtr trailing = nullptr, std::function<void()> onLongPress = nullptr) {
    const auto& p = homePalette();
    const Color fg = selected ? p.surface : p.textSecondary;
    WidgetList content;
    if (!icon.empty()) content.push_back(SvgPicture::asset(icon, {.width = 14, .height = 14, .color = fg}));
    content.push_back(Container({.maxWidth = 160,
                                 .child = Text(label, {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w500, .color = fg},
                                                       .maxLines = 1,
                                                       .overflow = TextOverflow::ellipsis})}));
    if (trailing) content.push_back(trailing);
    // A chip without a tap action, such as the active filter, gets a handler that does nothing, so
    // the detector always has something to call.
    return GestureDetector(
        {.onTap = onTap ? std::move(onTap) : std::function<void()>([] {}),
         .onLongPress = std::move(onLongPress),
         .child = Container({.key = ValueKey(key),
                             .alignment = Alignment::center(),
                             .padding = EdgeInsets::symmetric(14, 0),
                             .decoration = selected ? BoxDecoration{.color = p.textPrimary, .borderRadius = BorderRadius::circular(18)}
                                                    : BoxDecoration{.border = Border::all(1, p.border),
                                                                    .borderRadius = BorderRadius::circular(18)},
                             .height = 36,
                             .child = Row({.mainAxisSize = MainAxisSize::min, .spacing = 6, .children = content})})});
  }

  // A folder chip: a tap selects the folder (or clears it when selected, for a pinned chip); the
  // caret and a long press open the folder's options.
  WidgetPtr folderChip(const Folder& f, bool selected, const std::string& icon, bool pinnedChip) {
    const auto& p = homePalette();
    // The folder is captured by value: the handlers run long after the loop that built the chip,
    // when the list it came from may have been replaced.
    auto openOptions = [this, f](HomeHaptic haptic) {
      homePort(this->context()).haptic(haptic);
      showFolderOptions(homePortPtr(this->context()), ProviderScope::containerOf(this->context()), f,
                        homeL10n(this->context()));
    };
    auto options = [openOptions] { openOptions(HomeHaptic::selection); };
    // A long press on the chip plays the medium pulse.
    auto longPress = [openOptions] { openOptions(HomeHaptic::action); };
    auto caret = GestureDetector({.onTap = options,
                                  .child = SvgPicture::asset("assets/icons/phosphor/regular/caret-down.svg",
                                                             {.width = 12, .height = 12, .color = selected ? p.surface : p.textSecondary})});
    // Stays empty for the active-filter chip, which therefore ignores a tap on its body; its caret
    // and a long press still work.
    std::function<void()> tap;
    if (pinnedChip) {
      // Acts on the selection as it was when the chip was drawn, so the tap does the opposite of
      // what the user saw. The event carries the new state: true when the folder was selected,
      // false when it was cleared.
      tap = [this, f, selected] {
        homePort(this->context()).haptic(HomeHaptic::tap);
        auto& filter = ref().read(notesFilterControllerProvider.notifier());
        if (selected) filter.fetchAll();
        else filter.fetchFolder(f.id);
        homePort(this->context()).logEvent(FolderEvents::pinnedFolderChipTapped(f.id, !selected));
      };
    }
    // The prefix keeps the keys of a pinned chip and an active-filter chip apart for the same
    // folder id.
    return chip((pinnedChip ? "chip-pinned-" : "chip-active-") + f.id, f.name, icon, selected, tap, caret, longPress);
  }

  // Fetched anew on each use and not stored, because the notifier creates another controller when
  // the user changes and a kept reference would then dangle.
  NotesSearchController& search() { return ref().read(notesSearchControllerProvider.notifier()).controller(); }

  // Trims the text and starts the search; shared by the keyboard action and the recent searches.
  // Text that is blank returns early, leaving the focus and the current results as they are.
  void submit(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n\r");
    if (first == std::string::npos) return;
    // The end is found from the right, so spaces inside the query survive. For two spaces, tea and
    // one space, first is 2 and the last match 4, giving a length of 4 - 2 + 1 = 3.
    const std::string query = text.substr(first, text.find_last_not_of(" \t\n\r") - first + 1);
    const NotesSearchState& s = search().state();
    // Logged before the search starts, so the event describes the filters as they stood when the
    // user submitted.
    homePort(this->context()).logEvent(
        NoteSearchEvents::searchPerformed(query, s.hasActiveFilters(), primaryTypes(s.selectedCategories)));
    // The future is not needed here: progress, results and errors reach the widgets through the
    // watched search state.
    search().search(query).ignore();
    focus_.unfocus();
  }

  // Empties the field but keeps the bar open. With active filters the search goes on without a
  // text, so the query is removed first and the filters are then applied on their own; without
  // them nothing is left to search for and the whole search is cleared.
  void clearField() {
    field_.clear();
    if (search().state().hasActiveFilters()) {
      search().clearSearchQuery();
      search().applyFilters().ignore();
    } else {
      search().clearSearch();
    }
    // The user is expected to type again, so the focus returns to the field, and the rebuild that
    // follows hides the clear button and lets the recent searches open.
    focus_.requestFocus();
    setState([] {});
  }

  // Leaves the search altogether: unlike clearField it gives up the focus and calls clearSearch
  // whether or not filters are active. A focus request still waiting for its frame is cancelled by
  // setOpen, since it finds open_ false.
  void close() {
    field_.clear();
    focus_.unfocus();
    setOpen(false);
    homePort(this->context()).logEvent(NoteSearchEvents::searchCleared());
    search().clearSearch();
  }

  // The state the bar is heading for; progress_ follows it over the length of the animation, so
  // the two differ while the bar moves.
  bool open_ = false;
  AnimationController progress_{{.duration = kSearchOpenClose}};
  ListenerHandle progressListener_;
  // The last measured width of the toolbar row; 0 means it has not been laid out yet.
  double rowWidth_ = 0;
  // The last query seen in the search state, which is not necessarily the text in the field: the
  // two differ while the user is typing.
  std::string shownQuery_;
  // The text field gets the address of this controller and of the focus node below, so both belong
  // to the state and live on while the field is built and removed as the bar opens and closes.
  TextEditingController field_;
  FocusNode focus_;
  // Set to false in dispose. Deferred callbacks hold their own copy of the pointer, so they can
  // read it even after this object is gone, which a plain member would not allow.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The layout shared by the error and the no-results view: a small column in the middle of the tab.
// The key names the column, which tells the two views apart.
WidgetPtr centred(WidgetList children, Key key) {
  return Center(Padding(EdgeInsets::all(16), Column({.key = std::move(key),
                                                     .mainAxisSize = MainAxisSize::min,
                                                     .crossAxisAlignment = CrossAxisAlignment::center,
                                                     .spacing = 8,
                                                     .children = std::move(children)})));
}

}  // namespace

std::unique_ptr<StateBase> NotesTopBar::createState() const { return std::make_unique<NotesTopBarState>(); }

// Picks one of four views, and the order of the tests matters. Loading comes first but only while
// there are no results, so a running search does not blank a list already on screen. An error then
// takes precedence over results still held, and the empty view is reached only when a search is
// neither running nor failed.
WidgetPtr SearchResultsView::build(BuildContext& context, WidgetRef& ref) const {
  const auto& l = homeL10n(context);
  const auto& p = homePalette();
  const NotesSearchState& s = ref.watch(notesSearchControllerProvider);
  // Watched before any early return, so each of the views is rebuilt when the flag changes, not
  // just the one that uses it.
  const bool chat = watchFlag(ref, AppFlags::crossNoteChat);
  if (s.isSearching && s.searchResults.empty())
    return Center(CircularProgressIndicator({.key = ValueKey("search-loading")}));
  if (s.error) {
    return centred({SvgPicture::asset("assets/icons/phosphor/regular/warning-circle.svg",
                                      {.width = 48, .height = 48, .color = p.error}),
                    Text(l.search_error_title(), {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600,
                                                                     .color = p.textPrimary}}),
                    Text(*s.error, {.style = TextStyle{.fontSize = 14, .color = p.textSecondary},
                                    .textAlign = TextAlign::center})},
                   ValueKey("search-error"));
  }
  // The hint depends on the type filters: with some set, the text can suggest that they may be
  // what hides the notes.
  if (s.searchResults.empty()) {
    WidgetList children{
        SvgPicture::asset("assets/icons/phosphor/regular/magnifying-glass.svg", {.width = 48, .height = 48, .color = p.textTertiary}),
        Text(l.search_noResults_title(), {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600,
                                                             .color = p.textPrimary}}),
        Text(s.hasTypeFilters() ? l.search_noResults_suggestionWithFilters() : l.search_noResults_suggestion(),
             {.style = TextStyle{.fontSize = 14, .color = p.textSecondary}, .textAlign = TextAlign::center})};
    // Handing the question to the chat needs both the feature flag and a text to ask; a search by
    // filters alone has no query to pass on.
    if (!s.searchQuery.empty() && chat) {
      BuildContext* ctx = &context;
      // Copied, because s refers to provider state that may have changed by the time of the tap.
      // The context is held by pointer and must still be alive then.
      const std::string query = s.searchQuery;
      children.push_back(GestureDetector(
          {.key = ValueKey("search-ask-ai"),
           .onTap =
               [ctx, query] {
                 HomePort& port = homePort(*ctx);
                 port.logEvent(NoteSearchEvents::emptyAskAiTapped(query));
                 port.openCrossNoteChat(query);
               },
           .child = Container({.padding = EdgeInsets::symmetric(16, 10),
                               .decoration = BoxDecoration{.color = p.surface, .border = Border::all(1, p.border),
                                                           .borderRadius = BorderRadius::circular(20)},
                               .child = Row({.mainAxisSize = MainAxisSize::min,
                                             .spacing = 8,
                                             .children = {SvgPicture::asset("assets/icons/phosphor/fill/sparkle.svg",
                                                                            {.width = 18, .height = 18, .color = p.accent}),
                                                          Flexible(Text(l.search_noResults_askAi(query),
                                                                        {.style = TextStyle{.fontSize = 15, .color = p.accent},
                                                                         .maxLines = 1,
                                                                         .overflow = TextOverflow::ellipsis}))}})})}));
    }
    return centred(std::move(children), ValueKey("search-empty"));
  }
  // Shows the total reported by the search, not the number of cards below it, which grows as
  // further results are loaded.
  WidgetList items{Padding(EdgeInsets::fromLTRB(16, 12, 16, 12),
                           Text(l.search_resultsCount(s.total), {.key = ValueKey("search-count"),
                                                                 .style = TextStyle{.fontSize = 13, .color = p.textTertiary}}))};
  // The note id in the key ties a card to its note, so that a card's own state stays with it when
  // the list grows or changes order.
  for (const Note& n : s.searchResults)
    items.push_back(Padding(EdgeInsets::fromLTRB(16, 0, 16, 12), SlidableNoteCard(n, ValueKey("result-" + n.id))));
  // With results present, a running search shows as a spinner after the last card.
  if (s.isSearching) items.push_back(Padding(EdgeInsets::all(16), Center(CircularProgressIndicator())));
  WidgetRef* r = &ref;
  // A scroll of the results closes an open swipe panel.
  auto swipes = std::make_shared<ChangeNotifier>();
  // The list and the scope around it share one notifier: the list fires it when the user starts to
  // scroll, and the scope passes that on to the cards.
  return NoteSwipeCloseScope(swipes, ListView({.key = ValueKey("search-results"),
                                               .physics = ScrollPhysics::always,
                                               .onScroll =
                                                   [r](const ScrollPosition& pos) {
                                                     // Asks for more once 80 percent of the way is
                                                     // covered: with an extent of 2000 that is from 1600
                                                     // on. If everything fits on the screen the extent is
                                                     // 0 and the test holds at once. Each scroll report
                                                     // beyond the mark calls loadMore again, so it must
                                                     // cope with repeated calls.
                                                     if (pos.pixels >= 0.8 * pos.maxScrollExtent)
                                                       r->read(notesSearchControllerProvider.notifier()).controller().loadMore().ignore();
                                                   },
                                               .onUserScrollStart = [swipes] { swipes->notifyListeners(); }},
                                              items));
}

}  // namespace tess::app
