// The attendees of a meeting note: the preview strip and the sheet that e-mails the summary.
#include <algorithm>
#include <cctype>
#include <set>

#include "detail_support.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/logging/events/attendees_share_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/calendar/manual_share_summary.hpp"
#include "tess/app/features/notes/outputs/live_notes.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/detail/note_detail_widgets.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace detail_style;

namespace {

// Strips spaces, tabs and line breaks at both ends. Blank input returns early, because
// find_first_not_of then gives npos and substr would throw on it.
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Used for comparison only; addresses are shown and sent in their own case. The parameter is
// unsigned char because tolower has undefined behaviour for negative values, which a plain char
// may hold for non-ASCII bytes.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

WidgetPtr userIcon(double size, Color color) { return detailIcon("assets/icons/phosphor/regular/user.svg", size, color); }

}  // namespace

// Turns the attendees of a meeting note into what the strip and the sheet display, in the note's
// order. Any other kind of note, or a meeting without an attendee list, gives an empty result.
// With sharing switched off both alreadyShared and canShare are false, so the rows only inform.
std::vector<AttendeeView> attendeeViews(const Note& note, const std::optional<std::string>& userEmail, bool shareOn) {
  std::vector<AttendeeView> out;
  const auto* meeting = note.input.as<NoteInput::MeetingRecording>();
  if (!meeting || !meeting->attendees) return out;
  for (const MeetingNoteAttendee& a : *meeting->attendees) {
    AttendeeView v;
    v.address = trim(a.email);
    // The attendee's own self mark is enough; failing that, the addresses are compared without
    // regard to case. The test for an empty address stops an attendee without one from matching a
    // user whose address is empty too.
    v.isUser = a.self.value_or(false) || (userEmail && !v.address.empty() && lower(*userEmail) == lower(v.address));
    const bool shared = a.shares && !a.shares->empty();
    v.alreadyShared = shareOn && shared;
    // Sharing needs an address, someone other than the user and no earlier share. Since shared
    // excludes it here and is required for alreadyShared, the two flags are never true together.
    v.canShare = shareOn && !v.address.empty() && !v.isUser && !shared;
    const std::string name = a.displayName ? trim(*a.displayName) : "";
    // Without a usable name the address becomes the title, and email is left unset so that the
    // address does not appear twice in a row. With a name, the address goes into email as the
    // second line.
    v.shownName = name.empty() ? v.address : name;
    if (!name.empty()) v.email = v.address;
    out.push_back(std::move(v));
  }
  return out;
}

// Offers sharing in the heading only if at least one attendee can still receive the summary. Once
// everybody is the user, already served or without an address, the wording returns to plain
// viewing.
std::string attendeesHeading(const std::vector<AttendeeView>& attendees, bool shareOn, const AppLocalizations& l) {
  const bool any = shareOn && std::any_of(attendees.begin(), attendees.end(), [](const AttendeeView& a) { return a.canShare; });
  return any ? l.noteDetail_attendeesViewAndShare() : l.noteDetail_attendeesView();
}

// Sorts a failure into an outcome the interface can explain; a null pointer means that nothing
// failed. An exception_ptr cannot be inspected directly, so it is rethrown and caught by type.
AttendeeShareResult attendeeShareResultOf(std::exception_ptr failure) {
  if (!failure) return {AttendeeShareOutcome::success};
  try {
    std::rethrow_exception(failure);
  } catch (const cloud::CloudException& e) {
    const auto& d = e.details();
    if (e.code() == "resource-exhausted") {
      AttendeeShareResult r{AttendeeShareOutcome::throttled};
      // The shape is checked step by step before the value is read, because the details may be
      // absent or of another type. With retryAfterSeconds at 90 the result is throttled with
      // waitSeconds 90; without a number it is still throttled, and waitSeconds keeps its initial
      // value.
      if (d.is_object() && d.contains("retryAfterSeconds") && d["retryAfterSeconds"].is_number())
        r.waitSeconds = d["retryAfterSeconds"].get<std::int64_t>();
      return r;
    }
    // Only the two reasons below have an outcome of their own. Another reason, or details without
    // a text reason, leaves the try block and ends as failed.
    if (e.code() == "failed-precondition" && d.is_object() && d.contains("reason") && d["reason"].is_string()) {
      if (d["reason"] == "summaryNotReady") return {AttendeeShareOutcome::summaryNotReady};
      if (d["reason"] == "noCalendarEvent") return {AttendeeShareOutcome::calendarEventMissing};
    }
  } catch (...) {
  }
  // The common end for unrecognised codes and for exceptions of any other type, so no exception
  // escapes from the classification.
  return {AttendeeShareOutcome::failed};
}

namespace {

class AttendeesSheet : public StatefulWidget {
 public:
  explicit AttendeesSheet(std::shared_ptr<const Note> note) : note(std::move(note)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::shared_ptr<const Note> note;
};

// Keeps the sheet in step with the stored note: the stream updates live_, and each build derives
// the rows from it again. The shares recorded on the note decide which rows read as shared, while
// sending_ covers only requests still in progress.
class AttendeesSheetState : public LiveNoteSheetState<AttendeesSheet> {
 public:
  void initState() override {
    LiveNoteSheetState::initState();
    // The note that was handed over fills live_ before the first build, which dereferences it
    // without a test. It also has to come before follow, which takes its id from there.
    live_ = *widget().note;
    follow(live_->id);
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = detailText(context);
    // The flag and the user are watched, not just read, so a change to either rebuilds the rows
    // while the sheet is open.
    const bool shareOn = watchFlag(ref(), AppFlags::isMeetingNoteAttendeesShareEnabled);
    const AuthUser& user = ref().watch(authNotifierProvider);
    std::optional<std::string> email;
    if (user && user->email) email = *user->email;
    WidgetList rows;
    for (const AttendeeView& a : attendeeViews(*live_, email, shareOn)) rows.push_back(row(a, l));
    // Without media data the width is left unset and the container is sized by its parent and
    // content.
    const MediaQueryData* mq = MediaQuery::maybeOf(context);
    WidgetList column{Row({.children = {Expanded(Text(l.noteDetail_attendeesTitle(),
                                                      {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w600, .color = ink}})),
                                        GestureDetector({.onTap = [this] { Navigator::pop(this->context()); },
                                                         .child = Padding(EdgeInsets::all(6),
                                                                          detailIcon("assets/icons/phosphor/regular/x.svg", 20, muted))})}}),
                      Text(l.noteDetail_attendeesSubtitle(), {.style = TextStyle{.fontSize = 14, .color = muted}}),
                      SizedBox({.height = 16}),
                      Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 12, .children = rows})};
    return Container({.padding = EdgeInsets::fromLTRB(20, 16, 20, 24),
                      .decoration = BoxDecoration{.color = page_palette::card, .borderRadius = BorderRadius::vertical(20, 0)},
                      .width = mq ? std::optional<double>(mq->size.width) : std::nullopt,
                      .child = SafeArea({.top = false,
                                         .child = SingleChildScrollView(Column({.key = ValueKey("attendees_sheet"),
                                                                                .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                                .children = column}))})});
  }

 private:
  WidgetPtr row(const AttendeeView& a, const AppLocalizations& l) {
    WidgetList names{Text(a.shownName, {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = ink},
                                        .maxLines = 1,
                                        .overflow = TextOverflow::ellipsis})};
    if (a.email) names.push_back(Text(*a.email, {.style = TextStyle{.fontSize = 13, .color = muted}, .maxLines = 1}));
    WidgetPtr trailing;
    // The order of the branches sets the priority: the user's own row comes first, then a finished
    // share, then one in progress, then the button. An attendee matching none of them, such as one
    // without an address, gets no trailing widget.
    if (a.isUser) {
      trailing = Text(l.attendeesSheet_you(), {.style = TextStyle{.fontSize = 14, .color = muted}});
    } else if (a.alreadyShared) {
      trailing = Row({.mainAxisSize = MainAxisSize::min,
                      .spacing = 4,
                      .children = {detailIcon("assets/icons/phosphor/bold/check-bold.svg", 14, accent),
                                   Text(l.attendeesSheet_shared(), {.style = TextStyle{.fontSize = 14, .color = accent}})}});
    } else if (a.canShare && sending_.count(a.address)) {
      trailing = SizedBox({.width = 18, .height = 18, .child = CircularProgressIndicator()});
    } else if (a.canShare) {
      // Copied because a refers to an element of a list that exists only during the build, while
      // the tap comes later.
      const std::string address = a.address;
      trailing = GestureDetector(
          {.onTap = [this, address] { send(address); },
           .child = Row({.mainAxisSize = MainAxisSize::min,
                         .spacing = 4,
                         .children = {Text(l.attendeesSheet_share(), {.style = TextStyle{.fontSize = 14, .fontWeight = FontWeight::w600,
                                                                                        .color = accent}}),
                                      detailIcon("assets/icons/phosphor/regular/caret-right.svg", 14, accent)}})});
    }
    WidgetList children{Container({.alignment = Alignment::center(),
                                   .decoration = BoxDecoration{.color = surface, .shape = BoxShape::circle},
                                   .width = 36,
                                   .height = 36,
                                   .child = userIcon(18, accent)}),
                        Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start, .children = names}))};
    // A null trailing means that there is nothing to show, and it must not be added as a child.
    if (trailing) children.push_back(trailing);
    return Row({.spacing = 12, .children = children});
  }

  // The share of the summary with one attendee, through the note's and recipient's own sharer
  // (one share at a time each, its attempt and result logged, the note read again after it).
  ManualShareSummary& sharer(ProviderContainer& container, const std::string& address) {
    // Looking up a new address creates an empty slot, which is filled once and reused by later
    // taps. Reuse is what carries a sharer's state from one attempt to the next; a new one for
    // each tap would start without it.
    auto& slot = sharers_[address];
    if (!slot) {
      ManualShareSummary::Dependencies deps;
      deps.functions = container.read(firebaseFunctionsProvider);
      ProviderContainer* c = &container;
      // Logging is secondary to sharing: a missing sink is skipped, and a standard exception from
      // reading or calling it is swallowed so that the share goes on.
      deps.logEvent = [c](const LoggingEvent& event) {
        try {
          if (auto sink = c->read(noteDetailEventSinkProvider)) sink(event);
        } catch (const std::exception&) {
        }
      };
      auto alive = alive_;
      // Invalidates the cached note first and then follows it again, so that the sheet sees the
      // new share. The provider part needs only the container and runs even when the sheet has
      // closed; following needs a mounted state and is guarded by the flag.
      deps.reloadNote = [this, alive, c](const std::string& noteId) {
        try {
          if (auto family = c->read(singleNoteFamilyProvider))
            if (auto handle = family->find(noteId)) handle->invalidateSelf();
        } catch (const std::exception&) {
        }
        if (*alive && mounted()) follow(noteId);
      };
      slot = std::make_shared<ManualShareSummary>(std::move(deps), live_->id, address);
    }
    return *slot;
  }

  void send(const std::string& address) {
    // A second tap for an address already in progress is dropped. Other addresses are not held
    // back, so several attendees can be served at the same time.
    if (sending_.count(address)) return;
    auto& container = ProviderScope::containerOf(context());
    // The banner manager and the texts are fetched now, while the context is certainly usable.
    // That lets success and most errors be announced even if the sheet has been closed by the time
    // the answer arrives.
    auto banners = container.read(globalNotificationManagerProvider);
    const AppLocalizations& l = detailText(context());
    const std::string success = l.attendeesSheet_shareSuccess(), notReady = l.attendeesSheet_summaryNotReady(),
                      noEvent = l.attendeesSheet_calendarEventMissing(), failed = l.general_error();
    // Marked before the share starts, so the spinner replaces the button and the check at the top
    // already catches a repeated tap.
    setState([&] { sending_.insert(address); });
    auto alive = alive_;
    ManualShareSummary& share = sharer(container, address);
    share.share()
        .then([this, alive, address, banners, success, notReady, noEvent, failed](ManualShareOutcome outcome) {
          // Without a banner manager the outcome goes unannounced, but the address is still
          // released below. Outcomes without a branch of their own end in the general error.
          if (banners) {
            if (std::holds_alternative<ManualShareSuccess>(outcome)) {
              banners->showSuccess(success);
            } else if (const auto* t = std::get_if<ManualShareThrottled>(&outcome)) {
              // The wait the answer names, in the sheet's language (shown while the sheet is).
              if (*alive && mounted()) banners->showWarning(detailText(context()).attendeesSheet_shareThrottled(t->seconds));
            } else if (std::holds_alternative<ManualShareSummaryNotReady>(outcome)) {
              banners->showError(notReady);
            } else if (std::holds_alternative<ManualShareCalendarEventMissing>(outcome)) {
              banners->showError(noEvent);
            } else {
              banners->showError(failed);
            }
          }
          // Released for every delivered outcome, not just success, so that an attendee whose
          // share was refused or throttled can be tried again.
          if (*alive && mounted()) setState([&] { sending_.erase(address); });
        })
        .ignore();
  }

  // Keyed by the trimmed address, as is sending_. Two rows with the same address therefore use one
  // sharer and show the spinner together.
  std::map<std::string, std::shared_ptr<ManualShareSummary>> sharers_;
  std::set<std::string> sending_;
};

std::unique_ptr<StateBase> AttendeesSheet::createState() const { return std::make_unique<AttendeesSheetState>(); }

}  // namespace

// Draws a strip of names that opens the sheet when tapped. It works from the note it is given and
// does not follow the stream itself; watching the flag and the user rebuilds it when either
// changes.
WidgetPtr MeetingAttendeesPreview(MeetingAttendeesArgs args) {
  return Consumer([args](BuildContext& context, WidgetRef& ref, const WidgetPtr&) -> WidgetPtr {
    const bool shareOn = watchFlag(ref, AppFlags::isMeetingNoteAttendeesShareEnabled);
    const AuthUser& user = ref.watch(authNotifierProvider);
    std::optional<std::string> email;
    if (user && user->email) email = *user->email;
    const auto attendees = attendeeViews(*args.note, email, shareOn);
    // Takes up no room for notes without attendees, which includes every note that is not a
    // meeting recording.
    if (attendees.empty()) return SizedBox::shrink();
    const auto& l = detailText(context);
    WidgetList chips;
    for (std::size_t i = 0; i < attendees.size(); ++i) {
      // The separator goes before each chip except the first, so three attendees give five
      // children and no dot trails at the end.
      if (i) chips.push_back(Container({.decoration = BoxDecoration{.color = muted, .shape = BoxShape::circle}, .width = 4, .height = 4}));
      chips.push_back(Row({.mainAxisSize = MainAxisSize::min,
                           .spacing = 4,
                           .children = {userIcon(14, muted), Text(attendees[i].shownName, {.style = TextStyle{.fontSize = 13, .color = ink},
                                                                                           .maxLines = 1})}}));
    }
    // The tap comes after this build has returned, so the handler holds its own copies of the note
    // pointer and the hooks.
    auto note = args.note;
    auto hooks = args.hooks;
    auto* ctx = &context;
    return GestureDetector(
        {.onTap = [note, hooks, ctx] {
           ProviderScope::containerOf(*ctx).read(noteDetailEventSinkProvider)(AttendeesShareEvents::attendeesPreviewTapped(note->id));
           // The tap has been logged by now, so it is recorded even when no hook can open a sheet.
           // The sheet receives the note as its starting state and follows the live one from
           // there.
           if (hooks.showSheet) hooks.showSheet([note](BuildContext&) -> WidgetPtr { return AttendeesSheet(note); }).ignore();
         },
         .child = Container(
             {.key = ValueKey("attendees_preview"),
              .padding = EdgeInsets::symmetric(0, 8),
              .child = Column({.crossAxisAlignment = CrossAxisAlignment::start,
                               .spacing = 6,
                               .children = {Row({.spacing = 4,
                                                 .children = {Text(attendeesHeading(attendees, shareOn, l),
                                                                   {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                                       .color = ink}}),
                                                              detailIcon("assets/icons/phosphor/regular/caret-right.svg", 14, ink)}}),
                                            SingleChildScrollView(ScrollViewArgs{.scrollDirection = Axis::horizontal},
                                                                  Row({.spacing = 8, .children = chips}))}})})});
  });
}

}  // namespace tess::app
