// The profile page: the photo, the name, occupation, LinkedIn name and company edited in sheets,
// the role description that saves itself while the user types, and the preference questions.
#include <nlohmann/json.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/consumer.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/navigator.hpp>
#include <tess/toolkit/scroll.hpp>

#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/logging/events/profile_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/profile/profile.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/shared/widgets/adaptive_text_field.hpp"
#include "tess/app/ui_kit/theme/page_palette.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/components/sheet_header.hpp"
#include "tess/runtime/timer.hpp"

namespace tess::app {

using namespace tess::ui;

namespace {

// The profile page and its sheets are drawn on the page palette, light or dark as the app: each
// build follows the theme's brightness first. A chosen option's dot keeps the brand fill.
const page_palette::ThemedColor kText{Color(0xFF14121A), page_palette::ink.dark};
// In each pair the light colour comes first and the dark one second. Where the second is taken
// from page_palette, a change to the palette's dark side shows here too.
const page_palette::ThemedColor kHint{Color(0xFF9A96A6), Color(0xFF8A8896)};
const page_palette::ThemedColor kSecondary{Color(0xFF5E5A6B), page_palette::muted.dark};
const page_palette::ThemedColor kBorder{Color(0xFFE4E1EC), page_palette::line.dark};
const page_palette::ThemedColor kMuted{Color(0xFFF4F3F8), page_palette::surface.dark};
const page_palette::ThemedColor kAccent{Color(0xFF6D4AFF), page_palette::accent.dark};
// A reference to the palette's own pair, not a copy.
const page_palette::ThemedColor& kCard = page_palette::card;
const page_palette::ThemedColor kGround{Color(0xFFF7F6FA), page_palette::page.dark};
// A plain colour that stays the same in light and dark, unlike kAccent, which has a separate dark
// value.
const Color kAccentFill{0xFF6D4AFF};
// Shown in front of the LinkedIn name in the row and in the sheet. The sheet saves the text of its
// controller, to which this prefix is not added.
constexpr const char* kLinkedinPrefix = "linkedin.com/in/";

// Takes the bare file name: "user" becomes assets/icons/phosphor/regular/user.svg. A new name
// needs an icon file in that folder.
IconData glyph(const std::string& name) { return IconData{"assets/icons/phosphor/regular/" + name + ".svg"}; }

// Falls back to English when the context has no localizations. The fallback is built on the first
// call and kept for the whole run, so the returned reference stays valid in that case.
const AppLocalizations& texts(BuildContext& context) {
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  const AppLocalizations* found = Localizations::of<AppLocalizations>(context);
  return found ? *found : *english;
}

// Strips the same characters as trim in profile.cpp. The two must agree: if this one kept
// something that the save removes, a stored text would look like an unsaved edit when the two are
// compared.
std::string trimmedText(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Called from error handlers, so a missing manager or a provider that throws means no banner and
// not a second error.
void showBanner(ProviderContainer& c, const std::string& message) {
  try {
    if (auto banners = c.read(globalNotificationManagerProvider)) banners->showError(message);
  } catch (const std::exception&) {
  }
}

// The page's own variant of the logger, working from a container because it has no controller ref
// at hand. Errors thrown at once and errors arriving through the future are both dropped.
void logEvent(ProviderContainer& c, const LoggingEvent& event) {
  try {
    if (auto analytics = c.read(coreAnalyticsProvider)) analytics->logEvent(event).catchError([](std::exception_ptr) {}).ignore();
  } catch (const std::exception&) {
  }
}

// Looks the notifier up on every use, so the callbacks need to keep just the container pointer and
// no reference to a controller.
ProfileController& controller(ProviderContainer& c) { return c.read(profileControllerProvider.notifier()); }

// ---- the shared sheet parts ----

// Opens a profile sheet as a modal bottom sheet on a transparent background; completes with what
// it closed with (empty when dismissed).
Future<std::any> showProfileSheet(BuildContext& context, std::function<WidgetPtr(BuildContext&)> builder,
                                  bool isScrollControlled = false) {
  auto* nav = Navigator::maybeOf(context, true);
  // Without a navigator the future completes at once with an empty value, the same result as a
  // dismissed sheet, so callers need no extra case.
  if (!nav) return Future<std::any>::value(std::any{});
  SheetArgs sheet;
  sheet.isScrollControlled = isScrollControlled;
  // Fully transparent, so the rounded top corners drawn by ProfileSheetShell are not filled in by
  // the route's own background.
  sheet.backgroundColor = Color(0x00000000);
  return nav->push(std::make_shared<ModalBottomSheetRoute>(std::move(builder), std::move(sheet)));
}

// The frame of every profile sheet: rounded top corners, the header with its close button, the
// children, lifted above the keyboard.
WidgetPtr ProfileSheetShell(BuildContext& context, const std::string& title, WidgetList children) {
  // The bottom padding is 24 plus the keyboard's height plus the bottom safe area: with a 300 high
  // keyboard and no safe area it is 324. Without media data it is 24, and the width is left to the
  // layout.
  const auto* media = MediaQuery::maybeOf(context);
  // The close button pops without a value, so closing this way looks like a dismissal to whoever
  // awaits the sheet.
  WidgetList column = {SheetHeader({.title = title, .onClose = [&context] { Navigator::pop(context); }})};
  for (auto& c : children) column.push_back(std::move(c));
  return Container(
      {.padding = EdgeInsets::fromLTRB(20, 8, 20, 24 + (media ? media->viewInsets.bottom + media->padding.bottom : 0.0)),
       .decoration = BoxDecoration{.color = kCard, .borderRadius = BorderRadius::vertical(20, 0)},
       .width = media ? std::optional<double>(media->size.width) : std::nullopt,
       .child = Column({.mainAxisSize = MainAxisSize::min,
                        .crossAxisAlignment = CrossAxisAlignment::stretch,
                        .spacing = 16,
                        .children = column})});
}

// The sheets' save button: enabled when saving is allowed and no save runs; a successful save
// closes the sheet, a failed one leaves it open with a banner.
class ProfileSheetSaveButton : public StatefulWidget {
 public:
  // The parent passes a new closure at each build, already holding the text or option to be saved.
  // The button therefore does not have to know what kind of sheet it sits in.
  ProfileSheetSaveButton(bool enabled, std::function<Future<void>()> save) : enabled(enabled), save(std::move(save)) {}
  std::unique_ptr<StateBase> createState() const override;
  bool enabled;
  std::function<Future<void>()> save;
};

class ProfileSheetSaveButtonState : public State<ProfileSheetSaveButton> {
 public:
  // Callbacks of a running save hold this flag too. Clearing it tells them that neither the state
  // nor its context may be used any more.
  void dispose() override { *alive_ = false; }
  WidgetPtr build(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    return ReusableElevatedButton({.key = ValueKey("profile_sheet_save"),
                                   .onPressed = [this, &context] { run(context); },
                                   .label = texts(context).profile_saveChanges(),
                                   .isEnabled = widget().enabled && !saving_,
                                   .isLoading = saving_});
  }

 private:
  void run(BuildContext& context) {
    // Checked here as well as through isEnabled, because a second tap can arrive before the
    // rebuild has disabled the button, and would start the save twice.
    if (saving_ || !widget().enabled) return;
    setState([this] { saving_ = true; });
    auto alive = alive_;
    // Container and message are fetched before the save starts. The sheet may be gone when the
    // answer comes, and its context could not be asked then.
    ProviderContainer* c = &ProviderScope::containerOf(context);
    const std::string failed = texts(context).profile_saveFailed();
    BuildContext* ctx = &context;
    widget()
        .save()
        .then([alive, ctx] {
          // saving_ stays true on success, so the button cannot be pressed again while the sheet
          // closes. If the user has already closed the sheet, nothing is popped, since that would
          // close the page beneath it.
          if (*alive) Navigator::pop(*ctx);
        })
        .catchError([this, alive, c, failed](std::exception_ptr) {
          // The state is touched only while it is alive, but the banner is shown either way: a
          // user who closed the sheet early still learns that the save failed.
          if (*alive) setState([this] { saving_ = false; });
          showBanner(*c, failed);
        })
        .ignore();
  }
  bool saving_ = false;
  // Shared and not a plain bool, since the callbacks can outlive this object and have to be able
  // to read the flag afterwards.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> ProfileSheetSaveButton::createState() const { return std::make_unique<ProfileSheetSaveButtonState>(); }

// Puts a line of height 1 between rows but not before the first or after the last, so 3 rows give
// 5 children. The clip is needed because the rows paint their own background, which would cover
// the rounded corners.
WidgetPtr ProfileTable(WidgetList rows) {
  WidgetList children;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) children.push_back(Container({.color = kBorder, .height = 1}));
    children.push_back(rows[i]);
  }
  return Container({.decoration = BoxDecoration{.color = kCard, .border = Border::all(1, kBorder), .borderRadius = BorderRadius::circular(16)},
                    .clip = true,
                    .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = children})});
}

// ---- the text sheet ----

struct TextSheetArgs {
  std::string title;
  std::string initial;
  // When set, the field also stops capitalizing words, as a user name behind an address prefix
  // should stay as typed.
  std::optional<std::string> prefix;
  // Gets the trimmed text. The future it returns decides whether the sheet closes or stays open
  // with a banner.
  std::function<Future<void>(std::string)> save;
};

// Edits one line of text. What differs between the name, the LinkedIn name and the company comes
// in through the arguments, the save function included.
class ProfileTextEditSheet : public StatefulWidget {
 public:
  explicit ProfileTextEditSheet(TextSheetArgs a) : args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  TextSheetArgs args;
};

class ProfileTextEditSheetState : public State<ProfileTextEditSheet> {
 public:
  void initState() override {
    // Filled before the listener is attached, so setting the first text does not ask for a rebuild
    // during initState.
    controller_.setText(widget().args.initial);
    // Typed or cleared by the field's clear button: the save button follows the text.
    edits_ = ListenerHandle(controller_, [this] {
      if (mounted()) setState();
    });
  }
  // The listener captures this, so it is removed here, before the state goes away.
  void dispose() override { edits_.remove(); }
  WidgetPtr build(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const auto& a = widget().args;
    const std::string text = trimmedText(controller_.text());
    // Saving needs text that is not blank and differs from the start. With "Acme" stored, "Acme "
    // trims to the same text and keeps the button off, and so does an emptied field; a value can
    // be replaced here but not cleared.
    const bool allowed = !text.empty() && text != trimmedText(a.initial);
    // A copy, because the closure given to the button may run after this build and should not
    // depend on the reference to the widget's arguments.
    auto save = a.save;
    // The design system's field: its clear button, and the count against the 100 characters.
    return ProfileSheetShell(context, a.title,
                             {AdaptiveTextField({.key = ValueKey("profile_sheet_field"),
                                                 .controller = &controller_,
                                                 .autofocus = true,
                                                 .textCapitalization = a.prefix ? TextCapitalization::none : TextCapitalization::words,
                                                 .maxLength = 100,
                                                 .showCounter = true,
                                                 .prefixText = a.prefix}),
                              ProfileSheetSaveButton(allowed, [save, text] { return save(text); })});
  }

 private:
  TextEditingController controller_;
  // Declared after the controller and so destroyed before it, which means the handle does not
  // outlive the object it listens to.
  ListenerHandle edits_;
};

std::unique_ptr<StateBase> ProfileTextEditSheet::createState() const { return std::make_unique<ProfileTextEditSheetState>(); }

void showTextSheet(BuildContext& context, TextSheetArgs args) {
  // The builder keeps its own copy of the arguments, as it can be called again whenever the route
  // rebuilds. The sheet's result is ignored: the save function does the work, and the new value
  // reaches the page through its providers.
  showProfileSheet(context, [args](BuildContext&) -> WidgetPtr { return ProfileTextEditSheet(args); }, true).ignore();
}

// ---- the picker ----

class PreferencePickerSheet : public StatefulWidget {
 public:
  PreferencePickerSheet(ProfileQuestion question, std::optional<std::string> initial) : question(question), initial(std::move(initial)) {}
  std::unique_ptr<StateBase> createState() const override;
  ProfileQuestion question;
  // Empty when there is no stored answer or when showPicker found that the answer is not among the
  // options. It marks the starting choice and is what a new choice is compared with.
  std::optional<std::string> initial;
};

class PreferencePickerSheetState : public State<PreferencePickerSheet> {
 public:
  // The selection is copied into the state once, so a tap changes just this copy, and nothing is
  // stored until the save button is pressed.
  void initState() override { selected_ = widget().initial; }
  WidgetPtr build(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const auto& l = texts(context);
    const ProfileQuestion q = widget().question;
    WidgetList rows;
    for (const std::string& token : ProfileQuestions::optionTokens(q)) {
      // An empty selection equals no token, so all dots start hollow when there is no usable
      // answer.
      const bool on = selected_ == token;
      // A token without a translation still gets a readable label, for example "Team sync" for
      // "team_sync", so a new option cannot appear as a blank row.
      const std::string label = ProfileQuestions::knownTokenLabel(l, token).value_or(ProfileQuestions::prettifyToken(token));
      rows.push_back(GestureDetector(
          {.onTap = [this, token] { setState([this, token] { selected_ = token; }); },
           .child = Container({.key = ValueKey("profile_option_" + token),
                               .padding = EdgeInsets::symmetric(16, 14),
                               .color = kCard,
                               .child = Row({.spacing = 12,
                                             .children = {Expanded(Text(label, {.style = TextStyle{.fontSize = 15, .color = kText}})),
                                                          Container({.decoration = BoxDecoration{.color = on ? kAccentFill : kCard.value(),
                                                                                                 .border = Border::all(on ? 6 : 1.5, on ? kAccentFill : kHint.value()),
                                                                                                 .shape = BoxShape::circle},
                                                                     .width = 20,
                                                                     .height = 20,
                                                                     .child = on ? WidgetPtr(Center(Container({.decoration = BoxDecoration{.color = Colors::white, .shape = BoxShape::circle},
                                                                                                                .width = 8,
                                                                                                                .height = 8})))
                                                                                 : WidgetPtr(SizedBox())})}})})}));
    }
    // The list takes at most 55% of the screen height and scrolls beyond that: 440 on a screen 800
    // high. The same 800 is assumed when there is no media data. The title and the save button
    // stay outside the scrolling part.
    const auto* media = MediaQuery::maybeOf(context);
    // Choosing the stored answer again leaves the button off, so an unchanged answer is neither
    // written nor logged.
    const bool allowed = selected_.has_value() && selected_ != widget().initial;
    ProviderContainer* c = &ProviderScope::containerOf(context);
    // Copied per build, so the button saves the option that was marked when it was drawn. The
    // empty fallback in the closure is not reached, because the button is enabled only with a
    // selection.
    const std::optional<std::string> chosen = selected_;
    return ProfileSheetShell(
        context, ProfileQuestions::question(q, l),
        {Container({.maxHeight = (media ? media->size.height : 800) * 0.55,
                    .child = SingleChildScrollView(ProfileTable(std::move(rows)))}),
         ProfileSheetSaveButton(allowed, [c, q, chosen] { return controller(*c).savePreference(q, chosen.value_or("")); })});
  }

 private:
  std::optional<std::string> selected_;
};

std::unique_ptr<StateBase> PreferencePickerSheet::createState() const { return std::make_unique<PreferencePickerSheetState>(); }

void showPicker(BuildContext& context, ProfileQuestion q, const std::map<std::string, std::string>& answers) {
  std::optional<std::string> initial;
  if (auto it = answers.find(ProfileQuestions::answerKey(q)); it != answers.end()) {
    const auto& options = ProfileQuestions::optionTokens(q);
    // A stored answer that is not offered, such as "skipped", starts the picker without a
    // selection. Any option then counts as a change and can be saved.
    if (std::find(options.begin(), options.end(), it->second) != options.end()) initial = it->second;
  }
  showProfileSheet(context, [q, initial](BuildContext&) -> WidgetPtr { return PreferencePickerSheet(q, initial); }, true).ignore();
}

// ---- the photo ----

WidgetPtr photoSourceRow(BuildContext& context, const std::string& key, const std::string& icon, const std::string& label,
                         PhotoSource source) {
  // The context has to be the sheet's own, since the pop closes the sheet and hands the source to
  // the future that showChangePhotoSheet is waiting on.
  return GestureDetector(
      {.onTap = [&context, source] { Navigator::pop(context, source); },
       .child = Container({.key = ValueKey(key),
                           .padding = EdgeInsets::symmetric(16, 12),
                           .color = kCard,
                           .child = Row({.spacing = 12,
                                         .children = {Container({.alignment = Alignment::center(),
                                                                 .decoration = BoxDecoration{.border = Border::all(1, kBorder), .shape = BoxShape::circle},
                                                                 .width = 36,
                                                                 .height = 36,
                                                                 .child = Icon(glyph(icon), {.size = 18, .color = kText})}),
                                                      Expanded(Text(label, {.style = TextStyle{.fontSize = 16, .color = kText}})),
                                                      Icon(glyph("caret-right"), {.size = 16, .color = kHint})}})})});
}

// Completes with the chosen source, or nothing when closed otherwise.
Future<std::optional<PhotoSource>> showChangePhotoSheet(BuildContext& context) {
  return showProfileSheet(context,
                          [](BuildContext& sheet) -> WidgetPtr {
                            const auto& l = texts(sheet);
                            return ProfileSheetShell(sheet, l.profile_photoSheetTitle(),
                                                     {ProfileTable({photoSourceRow(sheet, "profile_take_photo", "camera", l.profile_takePhoto(), PhotoSource::camera),
                                                                    photoSourceRow(sheet, "profile_choose_photo", "image", l.profile_choosePhoto(),
                                                                                   PhotoSource::gallery)})});
                          })
      .then([](const std::any& v) -> std::optional<PhotoSource> {
        // The pointer form of any_cast gives null on an empty value or another type instead of
        // throwing, so closing the sheet without a choice simply becomes "no source".
        if (const auto* s = std::any_cast<PhotoSource>(&v)) return *s;
        return std::nullopt;
      });
}

// Stands in for the photo in three cases: there is none, it is still loading, or it could not be
// loaded.
WidgetPtr emptyGlyph() { return Center(Icon(glyph("user"), {.size = 40, .color = kHint})); }

WidgetPtr ProfileAvatar(const std::optional<std::string>& photoUrl, const std::string& caption, std::function<void()> onTap,
                        bool uploading) {
  WidgetPtr inside;
  // The upload is tested first, so the spinner also replaces a photo that is already there.
  if (uploading) {
    inside = Center(SizedBox({.width = 24, .height = 24, .child = CircularProgressIndicator({.color = kAccent})}));
  } else if (!photoUrl) {
    inside = emptyGlyph();
  } else {
    // Size and fit match the 88 by 88 circle around it: cover fills the circle and cuts off the
    // longer side, so the photo is not distorted.
    inside = Image::network(*photoUrl, {.key = ValueKey("profile_avatar_image"),
                                        .width = 88,
                                        .height = 88,
                                        .fit = BoxFit::cover,
                                        .loadingBuilder = [](BuildContext&) { return emptyGlyph(); },
                                        .errorBuilder = [](BuildContext&) { return emptyGlyph(); }});
  }
  // During an upload the tap handler is left empty, so neither the picture nor the caption below
  // it opens the photo sheet again.
  return GestureDetector(
      {.onTap = uploading ? std::function<void()>() : std::move(onTap),
       .child = Column({.key = ValueKey("profile_avatar"),
                        .crossAxisAlignment = CrossAxisAlignment::center,
                        .spacing = 8,
                        .children = {Container({.decoration = BoxDecoration{.color = kMuted, .border = Border::all(1, kBorder), .shape = BoxShape::circle},
                                                .width = 88,
                                                .height = 88,
                                                .clip = true,
                                                .child = inside}),
                                     Row({.mainAxisSize = MainAxisSize::min,
                                          .spacing = 4,
                                          .children = {Text(caption, {.style = TextStyle{.fontSize = 14, .fontWeight = FontWeight::w600, .color = kAccent}}),
                                                       Icon(glyph("arrow-right"), {.size = 14, .color = kAccent})}})}})});
}

// ---- the role editor ----

class RoleDescriptionInput : public StatefulWidget {
 public:
  explicit RoleDescriptionInput(std::string initial) : initial(std::move(initial)) {}
  std::unique_ptr<StateBase> createState() const override;
  // The stored text as of the latest build of the page. The state decides in didUpdate whether it
  // may replace what is in the field.
  std::string initial;
};

// Saves without a button at three moments: after a pause in typing, when the field loses focus,
// and when the page closes with a pause still running. All three end in save(), which skips
// unchanged text, so they can overlap without sending it twice.
class RoleDescriptionInputState : public State<RoleDescriptionInput> {
 public:
  void initState() override {
    // Container and failure text are stored now because save() also runs from dispose and from
    // later callbacks, where the context should no longer be asked.
    container_ = &ProviderScope::containerOf(context());
    failedText_ = texts(context()).profile_saveFailed();
    controller_.setText(widget().initial);
    lastSaved_ = widget().initial;
    focusToken_ = focus_.addListener([this] {
      if (!focus_.hasFocus()) {
        // The timer is stopped first, since the save on the next line already covers the edit it
        // was waiting for.
        cancelTimer();
        save();
      }
    });
  }
  void didUpdate(const RoleDescriptionInput&) override {
    // A new stored text replaces the field's only while the user is not editing it.
    if (!focus_.hasFocus() && trimmedText(widget().initial) != trimmedText(lastSaved_)) {
      controller_.setText(widget().initial);
      // Moves together with the field's text, otherwise the new text would look like an edit and
      // be written back at the next loss of focus.
      lastSaved_ = widget().initial;
    }
  }
  // Leaving the page with a save still waiting saves it now, so nothing typed is lost.
  void dispose() override {
    // Removed before anything else, so a change of focus during teardown cannot call back into
    // this state.
    focus_.removeListener(focusToken_);
    // A timer that is still set means an edit has not been sent yet. This relies on the timer
    // callback resetting timer_ when it fires.
    if (timer_) {
      cancelTimer();
      save();
    }
    *alive_ = false;
  }
  WidgetPtr build(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    return Container({.padding = EdgeInsets::all(14),
                      .decoration = BoxDecoration{.color = kCard,
                                                  .border = Border::all(1, kBorder),
                                                  .borderRadius = BorderRadius::circular(16)},
                      .minHeight = 110,
                      .child = TextField({.key = ValueKey("profile_role_field"),
                                          .controller = &controller_,
                                          .focusNode = &focus_,
                                          .decoration = {.hintText = texts(context).profile_roleHint(),
                                                         .hintStyle = TextStyle{.color = page_palette::fieldHint}},
                                          .style = TextStyle{.fontSize = 15, .color = kText},
                                          .maxLines = 0,
                                          .minLines = 3,
                                          .textCapitalization = TextCapitalization::sentences,
                                          .maxLength = 500,
                                          .onChanged = [this](const std::string&) {
                                            // Each change restarts the wait, so a save follows
                                            // 1200 ms after the last one: with changes at 0, 500
                                            // and 1000 ms it runs at 2200 ms.
                                            cancelTimer();
                                            timer_ = Timer::run(std::chrono::milliseconds(1200), [this] {
                                              // Cleared before saving, so that dispose does not
                                              // take a timer that has already fired for a waiting
                                              // edit.
                                              timer_.reset();
                                              save();
                                            });
                                          }})});
  }

 private:
  void cancelTimer() {
    if (timer_) timer_->cancel();
    timer_.reset();
  }
  void save() {
    const std::string text = trimmedText(controller_.text());
    // Compared without surrounding blanks, so typing just a space at the end does not cause a
    // write. An emptied field does count as a change, which makes clearing the description
    // possible here.
    if (text == trimmedText(lastSaved_)) return;
    auto previous = std::make_shared<std::string>(lastSaved_);
    // Set before the write finishes, so a loss of focus right after the timer does not send the
    // same text again. The handler below puts the old value back on failure, so that a later
    // trigger sees a difference and tries again.
    lastSaved_ = text;
    auto alive = alive_;
    // Copied into a local because the handler may run after this state is gone. The banner needs
    // the container and the message, and neither may be read through this by then.
    ProviderContainer* c = container_;
    const std::string failed = failedText_;
    controller(*c)
        .saveProfileField("role_description", text)
        .catchError([this, alive, previous, c, failed](std::exception_ptr) {
          if (*alive) lastSaved_ = *previous;
          showBanner(*c, failed);
        })
        .ignore();
  }
  TextEditingController controller_;
  FocusNode focus_;
  int focusToken_ = 0;
  std::optional<Timer> timer_;
  // The text last sent or last taken over from the store. It is the reference for deciding both
  // whether to save and whether newly stored text may enter the field.
  std::string lastSaved_;
  std::string failedText_;
  // Not owned; the container has to outlive this widget and also any save still running when the
  // page closes.
  ProviderContainer* container_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> RoleDescriptionInput::createState() const { return std::make_unique<RoleDescriptionInputState>(); }

// ---- the page ----

WidgetPtr ProfileFormRow(const std::string& key, const std::string& label, WidgetPtr value, std::function<void()> onTap) {
  // The whole row is the tap target. The value comes as a finished widget because the LinkedIn row
  // is built from two texts while the others use one.
  return GestureDetector(
      {.onTap = std::move(onTap),
       .child = Container({.key = ValueKey(key),
                           .padding = EdgeInsets::symmetric(16, 12),
                           .color = kCard,
                           .child = Row({.spacing = 8,
                                         .children = {Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                                      .spacing = 4,
                                                                      .children = {Text(label, {.style = TextStyle{.fontSize = 12, .color = kSecondary}}),
                                                                                   value}})),
                                                      Icon(glyph("pencil-simple"), {.size = 18, .color = kSecondary})}})})});
}

WidgetPtr valueText(const std::optional<std::string>& value, const std::string& placeholder) {
  // An empty string counts as missing, as a cleared field is stored as "" and not removed. The
  // placeholder then appears in the hint colour.
  const bool present = value && !value->empty();
  return Text(present ? *value : placeholder, {.style = TextStyle{.fontSize = 16, .color = present ? kText : kHint}});
}

WidgetPtr sectionTitle(const std::string& text) {
  // A small label in the secondary text colour, 8 above and 12 below.
  return Padding(EdgeInsets::fromLTRB(4, 8, 4, 12), Text(text, {.style = TextStyle{.fontSize = 13, .fontWeight = FontWeight::w600, .color = kSecondary}}));
}

class ProfilePageWidget : public StatefulWidget {
 public:
  std::unique_ptr<StateBase> createState() const override;
};

// Builds the page from three separate sources: the account's name and photo, the stored profile
// fields and the answers. It keeps no copy of them; its own state is just the upload flag and the
// flag that tells callbacks the page is still there.
class ProfilePageState : public ConsumerState<ProfilePageWidget> {
 public:
  // Done here and not in the build, which runs again with every change of data and would log the
  // opening many times.
  void initState() override { logEvent(ProviderScope::containerOf(context()), ProfileEvents::profileOpened()); }
  void dispose() override { *alive_ = false; }

  WidgetPtr buildWithRef(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const auto& l = texts(context);
    // The page fills the screen: its bar starts below the status bar.
    const double topInset = MediaQuery::maybeOf(context) ? MediaQuery::of(context).padding.top : 0.0;
    WidgetPtr bar = Container(
        {.padding = EdgeInsets::fromLTRB(8, 8 + topInset, 8, 8),
         .child = Row({.children = {GestureDetector({.onTap = [&context] { Navigator::pop(context); },
                                                     .child = Container({.key = ValueKey("profile_back"),
                                                                         .alignment = Alignment::center(),
                                                                         .width = 40,
                                                                         .height = 40,
                                                                         .child = Icon(glyph("caret-left"), {.size = 22, .color = kText})})}),
                                    Expanded(Text(l.profile_title(), {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600, .color = kText},
                                                                      .textAlign = TextAlign::center})),
                                    SizedBox({.width = 40})}})});
    // With the flag off only the back button is drawn, so the user can still leave. The return
    // comes before the profile providers are watched, so this build starts none of their streams.
    if (!watchFlag(ref(), AppFlags::isProfileScreenEnabled)) {
      return Container({.padding = EdgeInsets::fromLTRB(0, topInset, 0, 0),
                        .color = kGround,
                        .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                         .children = {Row({.children = {GestureDetector({.onTap = [&context] { Navigator::pop(context); },
                                                                                         .child = Container({.key = ValueKey("profile_back"),
                                                                                                             .alignment = Alignment::center(),
                                                                                                             .width = 40,
                                                                                                             .height = 40,
                                                                                                             .margin = EdgeInsets::all(8),
                                                                                                             .child = Icon(glyph("caret-left"), {.size = 22, .color = kText})})})}}),
                                                      Expanded(SizedBox())}})});
    }
    const bool withPreferences = watchFlag(ref(), AppFlags::isProfilePreferencesEnabled);
    // Tap handlers and running saves use this pointer after the build has returned, so it points
    // to the container itself and not to a local of the build.
    ProviderContainer* c = &ref().container();
    const ProfileIdentityValue identity = ref().watch(profileIdentityProvider);
    const auto stored = ref().watch(userProfileProvider);
    // While loading and after an error the page shows an empty profile with its placeholders. An
    // error wins even if an earlier value is still held.
    const UserProfile profile = stored.valueOrNull() && !stored.hasError() ? *stored.valueOrNull() : UserProfile{};
    const auto answersValue = ref().watch(profileAnswersProvider);
    const std::map<std::string, std::string> answers =
        answersValue.valueOrNull() && !answersValue.hasError() ? *answersValue.valueOrNull() : std::map<std::string, std::string>{};
    // Refers to the local answers map, so it may be used only during this build. Handlers that run
    // later need their own copy.
    auto answerOf = [&answers](ProfileQuestion q) -> std::optional<std::string> {
      auto it = answers.find(ProfileQuestions::answerKey(q));
      if (it == answers.end()) return std::nullopt;
      return it->second;
    };

    // Returns the tap handler for a text row. Title, value, prefix and field name are copied into
    // it, because the locals they come from are gone when the user taps.
    auto fieldSheet = [c, &context](std::string title, std::optional<std::string> value, std::optional<std::string> prefix, std::string field) {
      return [c, &context, title, value, prefix, field] {
        showTextSheet(context, {title, value.value_or(""), prefix,
                                [c, field](std::string text) { return controller(*c).saveProfileField(field, std::move(text)); }});
      };
    };
    // This helper runs within the build and can borrow everything by reference. The tap handler it
    // creates runs later and so copies the question and the answers, keeping just the page's
    // context by reference.
    auto pickerRow = [&](ProfileQuestion q, const std::string& key, const std::string& label) {
      return ProfileFormRow(key, label,
                            valueText(ProfileQuestions::labelForToken(l, answerOf(q)), ProfileQuestions::question(q, l)),
                            [&context, q, answers] { showPicker(context, q, answers); });
    };
    const bool linkedinSet = profile.linkedinUsername && !profile.linkedinUsername->empty();
    // The prefix is drawn even when no name is stored and acts as the row's placeholder. Flexible
    // with one line and an ellipsis shortens a long name instead of letting it overflow the row.
    WidgetPtr linkedin = Row({.children = {Text(kLinkedinPrefix, {.style = TextStyle{.fontSize = 16, .color = kHint}}),
                                           linkedinSet ? WidgetPtr(Flexible(Text(*profile.linkedinUsername,
                                                                                 {.style = TextStyle{.fontSize = 16, .color = kText},
                                                                                  .maxLines = 1,
                                                                                  .overflow = TextOverflow::ellipsis})))
                                                       : WidgetPtr(SizedBox())}});
    const std::string namePlaceholder = l.profile_fieldNamePlaceholder();
    WidgetList column = {
        Text(l.profile_intro(), {.style = TextStyle{.fontSize = 15, .color = kSecondary}}),
        Padding(EdgeInsets::fromLTRB(0, 20, 0, 0),
                ProfileAvatar(identity.photoUrl, identity.photoUrl ? l.profile_editPicture() : l.profile_uploadPicture(),
                              [this, &context, c, hasPhoto = identity.photoUrl.has_value()] { changePhoto(context, *c, hasPhoto); },
                              uploading_)),
        sectionTitle(l.profile_sectionAboutYou()),
        ProfileTable({ProfileFormRow("profile_row_name", l.profile_fieldName(), valueText(identity.displayName, namePlaceholder),
                                     [c, &context, namePlaceholder, name = identity.displayName] {
                                       // The name is saved on the account and not in the profile
                                       // document, so this row has its own handler and does not go
                                       // through fieldSheet.
                                       showTextSheet(context, {namePlaceholder, name.value_or(""), std::nullopt,
                                                               [c](std::string text) { return controller(*c).saveDisplayName(std::move(text)); }});
                                     }),
                      pickerRow(ProfileQuestion::occupation, "profile_row_occupation", l.profile_fieldOccupation()),
                      ProfileFormRow("profile_row_linkedin", l.profile_fieldLinkedin(), linkedin,
                                     fieldSheet(l.profile_fieldLinkedin(), profile.linkedinUsername, std::string(kLinkedinPrefix), "linkedin_username")),
                      ProfileFormRow("profile_row_company", l.profile_fieldCompany(), valueText(profile.companyName, l.profile_fieldCompanyPlaceholder()),
                                     fieldSheet(l.profile_fieldCompanyPlaceholder(), profile.companyName, std::nullopt, "company_name"))}),
        sectionTitle(l.profile_sectionDescribeRole()),
        RoleDescriptionInput(profile.roleDescription.value_or("")),
    };
    // Only these four questions depend on the flag. Occupation is also a picker question but sits
    // in the table above and is always part of the page.
    if (withPreferences) {
      column.push_back(sectionTitle(l.profile_sectionPreferences()));
      column.push_back(ProfileTable({pickerRow(ProfileQuestion::mainGoal, "profile_row_main_goal", l.profile_prefMainGoalLabel()),
                                     pickerRow(ProfileQuestion::usecases, "profile_row_usecases", l.profile_prefUsecasesLabel()),
                                     pickerRow(ProfileQuestion::meetingFormat, "profile_row_meeting_format", l.profile_prefMeetingFormatLabel()),
                                     pickerRow(ProfileQuestion::struggles, "profile_row_struggles", l.profile_prefStrugglesLabel())}));
    }
    // A tap outside a field takes the focus away from it (the role editor then saves); so does
    // a drag of the column, which hides the keyboard.
    auto dropFocus = [] {
      // There is no focused node when nothing is being edited, and the tap or drag then does
      // nothing here.
      if (FocusNode* focused = FocusNode::primaryFocus()) focused->unfocus();
    };
    return GestureDetector(
        {.onTap = dropFocus,
         .child = Container({.color = kGround,
                             .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                              .children = {bar, Expanded(ListView({.padding = EdgeInsets::fromLTRB(16, 8, 16, 40), .onUserScrollStart = dropFocus},
                                                                                  {Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                                           .children = column})}))}})})});
  }

 private:
  void changePhoto(BuildContext& context, ProviderContainer& c, bool hasPhoto) {
    // The avatar already drops its tap handler during an upload; this check also stops a tap that
    // arrives before the rebuild.
    if (uploading_) return;
    logEvent(c, ProfileEvents::profilePhotoSheetOpened(hasPhoto));
    auto alive = alive_;
    ProviderContainer* container = &c;
    // Fetched while the context is known to be valid, as the upload can fail long after the page
    // has closed.
    const std::string failed = texts(context).profile_photoUploadFailed();
    showChangePhotoSheet(context)
        .then([this, alive, container, failed](std::optional<PhotoSource> source) {
          // Ends here when the sheet was closed without a choice or the page has gone in the
          // meantime. Nothing has been marked as uploading yet, so there is nothing to undo.
          if (!source || !*alive) return;
          // Set before the controller runs, so the spinner covers the time in the device's picker
          // as well as the upload itself.
          setState([this] { uploading_ = true; });
          controller(*container)
              .changePhoto(*source)
              .then([this, alive](bool) {
                // The result is ignored because true and false both just end the spinner. After a
                // real change the new photo arrives through the identity provider, which the
                // controller has refreshed by then.
                if (*alive) setState([this] { uploading_ = false; });
              })
              .catchError([this, alive, container, failed](std::exception_ptr) {
                // Shown even when the page is closed, since the failure still matters to the user.
                // The state, in contrast, is changed only while the page is alive.
                showBanner(*container, failed);
                if (*alive) setState([this] { uploading_ = false; });
              })
              .ignore();
        })
        .ignore();
  }
  bool uploading_ = false;
  // Shared with the callbacks of the sheet and the upload, which may run after this state has been
  // destroyed and must not touch it then.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> ProfilePageWidget::createState() const { return std::make_unique<ProfilePageState>(); }

}  // namespace

// The way in for the rest of the app; the page's widgets and helpers above have internal linkage
// and cannot be named from other sources.
WidgetPtr ProfilePage() { return ProfilePageWidget(); }

}  // namespace tess::app
