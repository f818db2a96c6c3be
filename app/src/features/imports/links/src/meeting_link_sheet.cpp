/*
 * Turns pasted or typed text into an online meeting link and drives the bottom sheet that sends a
 * bot to that meeting. The text helpers pick one line, give it an https scheme and test it against
 * the known hosts, and both the sheet and the dispatch coroutine rely on them. The sheet keeps its
 * view in a few flags, hands its text to the host's dispatch function and chooses the next view
 * from the returned outcome. The sheet's close value travels back to the function that opened it,
 * which logs a dismissal unless the bot was sent. Small link widgets that open a tutorial share
 * one row builder.
 */
#include "tess/app/features/imports/links/meeting_link_sheet.hpp"
#include "tess/app/features/imports/links/video_link_sheets.hpp"

#include <any>
#include <regex>

#include "tess/app/core/logging/events/note_creation_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/components/sheet_header.hpp"
#include "tess/app/ui_kit/extensions/build_context_extensions.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"

namespace tess::app::meeting_link {

using namespace tess::ui;

namespace {

// Case is ignored in hosts and also in the path words of the wrong-link pattern.
constexpr auto kMeetingIcase = std::regex::ECMAScript | std::regex::icase;
// Group 1 is the whole host, which meetingTitle reads, so its position must not shift. The closing
// slash belongs to the match: a bare host without a slash is no meeting link, and neither is a
// longer domain that merely starts with one of these names. Zoom allows at most one subdomain
// label, so us02.zoom.us matches and a.b.zoom.us does not.
const char* const kHosts = R"((meet\.google\.com|([A-Za-z0-9_-]+\.)?zoom\.us|teams\.microsoft\.com|teams\.live\.com)/)";

// The pattern is compiled once, on the first call, and then shared. The ^ ties it to the start of
// the text, so a link in the middle of a line does not count.
const std::regex& meetingRe() {
  static const std::regex re(std::string("^https://") + kHosts, kMeetingIcase);
  return re;
}
// Same hosts with no scheme in front, used by withScheme to recognise links typed without one.
const std::regex& bareMeetingRe() {
  static const std::regex re(std::string("^") + kHosts, kMeetingIcase);
  return re;
}
// Pages on a meeting host that are not a meeting to join. The Zoom words need a slash after them,
// while the Google Meet words match as a plain prefix of the path.
const std::regex& wrongLinkRe() {
  static const std::regex re(R"(^https://(meet\.google\.com/(getalink|lookup)|([A-Za-z0-9_-]+\.)?zoom\.us/(launch|rec)/))", kMeetingIcase);
  return re;
}

// Strips blanks and line breaks at both ends and keeps those inside: " a b " starts at 1 and ends
// at 3, which gives the 3 characters "a b".
std::string trimmedLine(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  // Text that is all blank must leave here, because the length computed below needs a first and a
  // last visible character.
  if (first == std::string_view::npos) return "";
  return std::string(s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1));
}

// Returns an https form for a known meeting host and leaves other text unchanged. For example,
// zoom.us/j/1 gains the scheme, and the same link with http in front has those 7 characters
// replaced.
std::string withScheme(const std::string& line) {
  if (std::regex_search(line, meetingRe())) return line;
  if (std::regex_search(line, bareMeetingRe())) return "https://" + line;
  if (line.size() > 7 && std::equal(line.begin(), line.begin() + 7, "http://", [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
      }) &&
      std::regex_search(line.substr(7), bareMeetingRe()))
    return "https://" + line.substr(7);
  return line;
}

std::string phosphorIcon(const std::string& name) { return "assets/icons/phosphor/regular/" + name + ".svg"; }

// Falls back to English texts when the context provides no localizations. The fallback is static,
// so the returned reference stays valid after the call.
const AppLocalizations& meetingL10n(BuildContext& context) {
  if (const auto* l = Localizations::of<AppLocalizations>(context)) return *l;
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  return *english;
}

}  // namespace

bool isMeetingUrl(std::string_view text) { return std::regex_search(std::string(text), meetingRe()); }

// Only a link that already passes as a meeting URL can be a wrong link. Text on another host gives
// false here, and validate catches it with its own isMeetingUrl test.
bool isWrongLink(std::string_view text) {
  const std::string t(text);
  return std::regex_search(t, meetingRe()) && std::regex_search(t, wrongLinkRe());
}

// Returns the first line that is a meeting link after trimming and adding a scheme, so an
// invitation of "Join us", a blank line and zoom.us/j/1 yields the third line with https in front.
// Without such a line it returns the first line, which lets the caller tell wrong text from empty
// text. The chosen line is returned whole.
std::string extractMeetingUrl(std::string_view text) {
  const std::string all = trimmedLine(text);
  std::optional<std::string> first;
  std::size_t at = 0;
  // With <= the loop also runs once for empty text, where it stores an empty first line and then
  // stops because at becomes 1.
  while (at <= all.size()) {
    auto end = all.find_first_of("\r\n", at);
    if (end == std::string::npos) end = all.size();
    const std::string line = withScheme(trimmedLine(std::string_view(all).substr(at, end - at)));
    if (!first) first = line;
    if (isMeetingUrl(line)) return line;
    // Skips one break character. A CR LF pair therefore produces an empty line in between, which
    // never matches.
    at = end + 1;
  }
  return first.value_or("");
}

// Builds the title sent along with the bot. Text that is no meeting URL gets the Google Meet
// prefix with nothing after it.
std::string meetingTitle(const std::string& link) {
  std::smatch m;
  if (!std::regex_search(link, m, meetingRe())) return "Google Meet - ";
  const std::string host = m[1].str();
  std::string lower;
  for (char c : host) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  // Zoom has to be tested before Teams: the host teams.zoom.us is accepted as a Zoom subdomain and
  // also begins with "teams.".
  if (lower.find("zoom.us") != std::string::npos) return "Zoom Meeting";
  if (lower.find("teams.") == 0) return "Teams Meeting";
  // The match covers scheme, host and slash, 24 characters for Google Meet, so rest begins at the
  // meeting code. Cutting at the next slash, question mark or hash turns abc-defg-hij?x=1 into
  // abc-defg-hij.
  std::string rest = link.substr(m.length(0));
  rest = rest.substr(0, rest.find_first_of("/?#"));
  return "Google Meet - " + rest;
}

// Runs the checks in order: running bot, consent, log, send. The ports and text are taken by value
// because the coroutine still uses them after it suspends. Send is the only port called without a
// null test; the others are skipped when unset.
Future<DispatchOutcome> dispatchMeetingLink(DispatchPorts ports, std::string text) {
  const std::string link = extractMeetingUrl(text);
  // Comes before consent, so the user is not asked about a meeting that already has a bot.
  if (ports.activeBotFor && ports.activeBotFor(link)) co_return DispatchOutcome::duplicate;
  if (ports.consent) {
    // Consent is awaited outside the try block, so an exception from it reaches the awaiting
    // caller instead of becoming a failed outcome.
    auto asking = ports.consent();
    if (!co_await asking) co_return DispatchOutcome::consentDenied;
  }
  // Logged only once consent is given or not required, so a refusal leaves no button press event.
  if (ports.logEvent) ports.logEvent(NoteCreationEvents::createButtonPress("meeting_bot"));
  try {
    auto sending = ports.send(link, meetingTitle(link));
    DispatchMeetingBotResponse r = co_await sending;
    if (r.succeeded()) co_return DispatchOutcome::success;
    if (r.errorCode == "TIER_LIMIT_REACHED") co_return DispatchOutcome::limitReached;
    // The reply to the send can also report a duplicate, one that the check before consent did not
    // find. Both paths give the same outcome; other error codes end as failed, like an exception.
    if (r.errorCode == "already-exists") co_return DispatchOutcome::duplicate;
  } catch (...) {
  }
  co_return DispatchOutcome::failed;
}

namespace {

// The Builder supplies a context at build time, so callers need only pass the tap handler and the
// row looks up colours and texts itself.
WidgetPtr learnHowRow(std::function<void()> onTap) {
  return GestureDetector({.key = ValueKey("learn-how-it-works"),
                          .onTap = std::move(onTap),
                          .child = Builder([](BuildContext& context) -> WidgetPtr {
                            const auto& c = color(context);
                            return Row({.mainAxisAlignment = MainAxisAlignment::center,
                                        .spacing = 6,
                                        .children = {SvgPicture::asset(phosphorIcon("info"), {.width = 16, .height = 16, .color = c.brandText}),
                                                     Text(meetingL10n(context).online_meeting_tutorial_learn_how_it_works(),
                                                          {.style = TextStyle{.fontSize = 14, .fontWeight = FontWeight::w600,
                                                                              .color = c.brandText}})}});
                          })});
}

class MeetingLinkSheet : public StatefulWidget {
 public:
  MeetingLinkSheet(std::shared_ptr<MeetingLinkHost> host, bool hasParentSheet, std::optional<std::string> prefilledUrl)
      : StatefulWidget(ValueKey("meeting-link-sheet")), host(std::move(host)), hasParentSheet(hasParentSheet), prefilledUrl(std::move(prefilledUrl)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::shared_ptr<MeetingLinkHost> host;
  bool hasParentSheet;
  std::optional<std::string> prefilledUrl;
};

// Holds the state of the open sheet. The flags valid_ and wrongLink_ are never both true, and code
// that sets the field's text also brings them up to date. While duplicate_ is set, a notice
// replaces the field.
class MeetingLinkSheetState : public State<MeetingLinkSheet> {
 public:
  void initState() override {
    // The active-sessions banner follows the user's bots while the sheet is open.
    if (widget().host->watchActiveSessions) {
      // The callback holds its own share of the flag, so it can test it even after this object is
      // gone. The flag has to be read before mounted(), which needs a living object.
      auto alive = alive_;
      unwatch_ = widget().host->watchActiveSessions([this, alive] {
        // The empty update only forces a rebuild; build reads the session count afresh.
        if (*alive && mounted()) setState([] {});
      });
    }
    const std::string prefilled = trimmedLine(widget().prefilledUrl.value_or(""));
    field_.setValue(prefilled, TextSelection::collapsed(static_cast<int>(prefilled.size())));
    if (!prefilled.empty()) {
      auto alive = alive_;
      // Validation calls setState, so it is put off until initState has finished. The sheet may be
      // disposed by then, hence the flag test.
      EventLoop::current().scheduleMicrotask([this, alive, prefilled] {
        if (*alive) validate(prefilled);
      });
    }
  }
  void dispose() override {
    *alive_ = false;
    // The flag is already false here, so a callback arriving during or after the unsubscribe does
    // nothing.
    if (unwatch_) unwatch_();
  }

  WidgetPtr build(BuildContext& context) override {
    const auto& l = meetingL10n(context);
    const auto& c = color(context);
    auto host = widget().host;
    // Closing passes true, meaning the user left without sending. Only a successful submit passes
    // false.
    SheetHeader::Args header{.title = l.google_meet_enterUrl(), .onClose = [host] { host->base->pop(std::any(true)); }, .showDragHandle = true};
    // The back button appears when there is a sheet to return to, or when the duplicate notice has
    // to lead back to the field.
    if (widget().hasParentSheet || duplicate_) header.onBack = [this] { back(); };
    WidgetList body{SheetHeader(header),
                    Row({.mainAxisAlignment = MainAxisAlignment::end,
                         .children = {GestureDetector(
                             {.key = ValueKey("meeting-link-paste"),
                              .onTap = [this] { paste().ignore(); },
                              .child = Container({.padding = EdgeInsets::symmetric(6, 12),
                                                  .decoration = BoxDecoration{.color = c.brandBackground, .borderRadius = BorderRadius::circular(20)},
                                                  .child = Row({.mainAxisSize = MainAxisSize::min, .spacing = 6,
                                                                .children = {SvgPicture::asset(phosphorIcon("clipboard"), {.width = 16, .height = 16,
                                                                                                                        .color = c.brandText}),
                                                                             Text(l.general_paste(), {.style = TextStyle{.fontSize = 14,
                                                                                                                         .fontWeight = FontWeight::w600,
                                                                                                                         .color = c.brandText}})}})})})}})};
    auto warningCard = [&](const std::string& key, WidgetList lines) {
      return Container({.key = ValueKey(key),
                        .padding = EdgeInsets::all(14),
                        .decoration = BoxDecoration{.color = Color(0xFFFFF4E5), .borderRadius = BorderRadius::circular(14)},
                        .child = Row({.crossAxisAlignment = CrossAxisAlignment::start, .spacing = 10,
                                      .children = {SvgPicture::asset(phosphorIcon("warning"), {.width = 20, .height = 20, .color = Color(0xFFB26A00)}),
                                                   Expanded(Column({.mainAxisSize = MainAxisSize::min, .crossAxisAlignment = CrossAxisAlignment::start,
                                                                    .spacing = 4, .children = std::move(lines)}))}})});
    };
    if (duplicate_) {
      body.push_back(warningCard("meeting-link-duplicate",
                                 {Text(l.meeting_bot_duplicate_url_title(), {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                                                 .color = c.textPrimary}}),
                                  Text(l.meeting_bot_duplicate_url_body(), {.style = TextStyle{.fontSize = 14, .color = c.textSecondary}})}));
    } else {
      // A host without a counter counts as zero sessions, which hides the banner.
      const int active = host->activeSessionCount ? host->activeSessionCount() : 0;
      if (active > 0) {
        body.push_back(GestureDetector(
            {.key = ValueKey("meeting-link-active-sessions"),
             .onTap = [host] {
               if (host->openActiveSessions) host->openActiveSessions();
             },
             .child = Container({.padding = EdgeInsets::all(14),
                                 .decoration = BoxDecoration{.color = c.brandBackground, .borderRadius = BorderRadius::circular(14)},
                                 .child = Row({.children = {Expanded(Column({.mainAxisSize = MainAxisSize::min,
                                                                             .crossAxisAlignment = CrossAxisAlignment::start,
                                                                             .children = {Text(l.meeting_bot_active_sessions_count(active),
                                                                                               {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                                                                   .color = c.textPrimary}}),
                                                                                          Text(l.meeting_bot_active_session_banner_subtitle(),
                                                                                               {.style = TextStyle{.fontSize = 13, .color = c.textSecondary}})}})),
                                                            SvgPicture::asset(phosphorIcon("caret-right"), {.width = 16, .height = 16, .color = c.textTertiary})}})})}));
      }
      // This card also appears for text that is no meeting link at all, since validate sets the
      // same flag for both cases.
      if (wrongLink_)
        body.push_back(warningCard("meeting-link-wrong",
                                   {Text(l.meeting_bot_wrong_link_body(), {.style = TextStyle{.fontSize = 14, .color = c.textPrimary}})}));
      // The slot at the end of the field shows a check for a valid link, a clear button for other
      // text, and an empty box when there is no text.
      WidgetPtr trailing = SizedBox({.width = 0});
      if (valid_) trailing = SvgPicture::asset(phosphorIcon("check-circle"), {.width = 20, .height = 20, .color = Color(0xFF1E9E5A)});
      else if (!field_.text().empty())
        trailing = GestureDetector({.key = ValueKey("meeting-link-clear"),
                                    .onTap = [this] {
                                      field_.setValue("", TextSelection::collapsed(0));
                                      setState([this] { valid_ = wrongLink_ = false; });
                                    },
                                    .child = SvgPicture::asset(phosphorIcon("x"), {.width = 18, .height = 18, .color = c.textTertiary})});
      body.push_back(Container({.padding = EdgeInsets::symmetric(10, 14),
                                .decoration = BoxDecoration{.color = c.backgroundSecondary, .border = Border::all(1, c.borderSubtle),
                                                            .borderRadius = BorderRadius::circular(14)},
                                .child = Row({.spacing = 8,
                                              .children = {Expanded(Focus({.child = TextField({.key = ValueKey("meeting-link-field"),
                                                                               .controller = &field_,
                                                                               .decoration = InputDecoration{l.google_meet_hint()},
                                                                               .maxLines = 3,
                                                                               .minLines = 2,
                                                                               .enabled = !submitting_,
                                                                               .autofocus = true,
                                                                               .keyboardType = TextInputType::url,
                                                                               .textInputAction = TextInputAction::done,
                                                                               .onChanged = [this](const std::string& text) { changed(text); },
                                                                               .onSubmitted = [this](const std::string& text) {
                                                                                 // The keyboard's done action bypasses the send
                                                                                 // button, so the button's conditions are repeated
                                                                                 // here. duplicate_ can be left out because the field
                                                                                 // is not built while it is set.
                                                                                 if (valid_ && !submitting_ && !wrongLink_) submit(text).ignore();
                                                                               }}),
                                                                           // Control+V and Command+V paste as the paste pill does.
                                                                           .onKeyEvent = [this](FocusNode&, const KeyEvent& e) {
                                                                             // Only the key press counts, so releasing the key
                                                                             // does not paste a second time. The capital V covers
                                                                             // Shift or Caps Lock.
                                                                             if (!e.isDown() || !(e.ctrl || e.meta) || (e.key != "v" && e.key != "V"))
                                                                               return KeyEventResult::ignored;
                                                                             paste().ignore();
                                                                             return KeyEventResult::handled;
                                                                           }})),
                                                           trailing}})}));
    }
    // A missing tutorialEnabled function counts as enabled.
    if (!duplicate_ && (!host->tutorialEnabled || host->tutorialEnabled()))
      body.push_back(LearnHowItWorksLink([host] {
        if (host->openTutorial) host->openTutorial(std::nullopt);
      }));
    body.push_back(ReusableElevatedButton({.key = ValueKey("meeting-link-send"),
                                           .onPressed = [this] { submit(field_.text()).ignore(); },
                                           .label = l.google_meet_sendBot(),
                                           .icon = SvgPicture::asset(phosphorIcon("video-camera"), {.width = 18, .height = 18}),
                                           .isEnabled = valid_ && !submitting_ && !duplicate_ && !wrongLink_,
                                           .isLoading = submitting_,
                                           .isExpanded = true}));
    // The on-screen keyboard's height is added to the bottom padding, so a 300 high keyboard gives
    // 320 and the send button stays above it.
    const double keyboard = MediaQuery::of(context).viewInsets.bottom;
    return Container({.padding = EdgeInsets::fromLTRB(20, 8, 20, 20 + keyboard),
                      .width = MediaQuery::of(context).size.width,
                      .child = Column({.mainAxisSize = MainAxisSize::min, .crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 14,
                                       .children = body})});
  }

 private:
  // Sorts text into three cases. Empty text clears both flags, so no warning shows; "hello" or a
  // Zoom recording link sets wrongLink_; a link to a meeting sets valid_. The field keeps what was
  // typed, so zoom.us/j/1 is valid there without a scheme.
  void validate(const std::string& text) {
    const std::string link = extractMeetingUrl(text);
    setState([&] {
      // New text ends the duplicate notice, which belonged to the previous link.
      duplicate_ = false;
      if (link.empty()) {
        valid_ = wrongLink_ = false;
      } else if (!isMeetingUrl(link) || isWrongLink(link)) {
        valid_ = false;
        wrongLink_ = true;
      } else {
        valid_ = true;
        wrongLink_ = false;
      }
    });
  }

  void changed(const std::string& text) {
    // A pasted invitation of several lines shrinks to its meeting link.
    if (text.find_first_of("\r\n") != std::string::npos) {
      const std::string link = extractMeetingUrl(text);
      field_.setValue(link, TextSelection::collapsed(static_cast<int>(link.size())));
      validate(link);
      return;
    }
    validate(text);
  }

  // Replaces the whole field with the link found in the clipboard. When the clipboard has no text
  // the field stays as it is, while text of blanks only empties it.
  Future<void> paste() {
    auto alive = alive_;
    auto reading = clipboardTextOrNone(widget().host->base);
    std::optional<std::string> text = co_await reading;
    // The sheet can close during the clipboard read, so the flag, copied into the coroutine
    // beforehand, is tested before any member is touched.
    if (!*alive || !text) co_return;
    const std::string link = extractMeetingUrl(*text);
    field_.setValue(link, TextSelection::collapsed(static_cast<int>(link.size())));
    validate(link);
  }

  // Has two meanings: from the duplicate notice it returns to an empty field in the same sheet,
  // otherwise it closes the sheet as left.
  void back() {
    if (duplicate_) {
      field_.setValue("", TextSelection::collapsed(0));
      setState([this] { duplicate_ = valid_ = wrongLink_ = false; });
      return;
    }
    widget().host->base->pop(std::any(true));
  }

  // The text is taken by value because the caller's string may be gone once the coroutine
  // suspends. It is passed on as typed, and dispatchMeetingLink extracts the link itself.
  Future<void> submit(std::string text) {
    auto alive = alive_;
    auto host = widget().host;
    // Stops a second send while one is running. The flag is set before the await, so a quick
    // second tap ends here.
    if (submitting_) co_return;
    setState([this] { submitting_ = true; });
    DispatchOutcome outcome = DispatchOutcome::failed;
    try {
      auto sending = host->dispatch(text);
      outcome = co_await sending;
    } catch (...) {
      outcome = DispatchOutcome::failed;
    }
    // If the sheet was closed during the send, the outcome is dropped: no message is shown and
    // afterSent does not run.
    if (!*alive) co_return;
    auto l = host->base->l10n();
    switch (outcome) {
      case DispatchOutcome::success:
        // submitting_ stays true on success, so the button cannot become active again while the
        // sheet closes.
        host->base->pop(std::any(false));
        // The zero delay moves the follow-up to a later turn of the event loop, after this pop
        // call has returned.
        if (host->afterSent) Future<void>::delayed(std::chrono::milliseconds(0), host->afterSent).ignore();
        co_return;
      case DispatchOutcome::duplicate:
        setState([this] {
          duplicate_ = true;
          submitting_ = false;
        });
        break;
      case DispatchOutcome::consentDenied:
        // A refusal is the user's own choice, so no error is shown and the text stays ready for
        // another try.
        setState([this] { submitting_ = false; });
        break;
      case DispatchOutcome::limitReached:
        setState([this] { submitting_ = false; });
        host->base->showError(l->meetingBotLimit_errorSnackbar());
        break;
      case DispatchOutcome::failed:
        setState([this] { submitting_ = false; });
        host->base->showError(l->note_somethingWentWrong());
        break;
    }
  }

  TextEditingController field_;
  bool valid_ = false, submitting_ = false, duplicate_ = false, wrongLink_ = false;
  // Shared with the callbacks and coroutines that may outlive this object. dispose sets it to
  // false, and they must test it before using this.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::function<void()> unwatch_;
};

// Defined here because the state class must be complete before it can be created.
std::unique_ptr<StateBase> MeetingLinkSheet::createState() const { return std::make_unique<MeetingLinkSheetState>(); }

}  // namespace

// Opens the sheet, waits until it closes and returns true if the user left without sending a bot.
Future<bool> showMeetingLinkBottomSheet(std::shared_ptr<MeetingLinkHost> host, bool hasParentSheet, std::optional<std::string> prefilledUrl) {
  auto shown = host->base->showSheet(
      [host, hasParentSheet, prefilledUrl](BuildContext&) -> WidgetPtr { return MeetingLinkSheet(host, hasParentSheet, prefilledUrl); }, true);
  std::any result = co_await shown;
  // Only a bool of false means sent; no result or a result of another type counts as left. The
  // type is tested before the cast because any_cast throws on a mismatch.
  const bool left = !result.has_value() || result.type() != typeid(bool) || std::any_cast<bool>(result);
  if (left && host->base->logEvent) host->base->logEvent(NoteCreationEvents::importOptionDismiss("meeting_bot"));
  co_return left;
}

WidgetPtr LearnHowItWorksLink(std::function<void()> onTap) { return learnHowRow(std::move(onTap)); }

// When the tutorial is disabled it returns a box of zero size, so callers can place the widget
// without a test of their own.
WidgetPtr LearnHowItWorksPlainLink(bool tutorialEnabled, std::function<void(std::optional<int>)> openTutorial) {
  if (!tutorialEnabled) return SizedBox({.width = 0, .height = 0});
  return Padding(EdgeInsets::fromLTRB(0, 16, 0, 0), learnHowRow([openTutorial] {
                   if (openTutorial) openTutorial(std::nullopt);
                 }));
}

WidgetPtr LearnHowItWorksEventLink(std::string eventId, std::function<void(const std::string&)> logTap,
                                   std::function<void(std::optional<int>)> openTutorial) {
  // The handler keeps its own copies, since a tap comes long after this function has returned. The
  // tap is logged before the tutorial opens, and each step is skipped if its function is unset.
  return learnHowRow([eventId, logTap, openTutorial] {
    if (logTap) logTap(eventId);
    if (openTutorial) openTutorial(2);
  });
}

}  // namespace tess::app::meeting_link
