// The creator-program application, the feature request and its thank-you page. What they collect
// goes to the analytics pipeline as events; neither calls the back end of its own.
#include <regex>

#include <nlohmann/json.hpp>

#include "settings_support.hpp"
#include "tess/app/core/logging/events/settings_events.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/settings/account_linking.hpp"
#include "tess/app/features/settings/community.hpp"
#include "tess/app/features/settings/settings_page.hpp"
#include "tess/app/features/settings/settings_widgets.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/render_view.hpp"
#include "tess/toolkit/router.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
namespace su = settings_ui;

namespace {

// Shared by the dialog that follows a creator application and by the layer over the thank-you
// page.
constexpr const char* kConfetti = "assets/lottie/confetti_celebration.json";

// A filled field: no border at rest, the accent while focused, the error colour with the error
// text under it.
class FormField : public StatefulWidget {
 public:
  // A plain aggregate, so callers name just the settings they need. The controller is borrowed:
  // the page's state owns it and must outlive the field. A set error turns the border red and adds
  // the text below, while an empty optional shows neither.
  struct Args {
    Key key;
    TextEditingController* controller = nullptr;
    std::string hint;
    TextInputType keyboard = TextInputType::text;
    TextInputAction action = TextInputAction::next;
    std::optional<std::string> error;
    std::function<void(const std::string&)> onChanged;
    int maxLines = 1;
    std::optional<double> height;
    TextCapitalization capitalization = TextCapitalization::none;
  };
  // The base class is initialised before the members, so a.key is read while a is still whole and
  // the move into args comes after it.
  explicit FormField(Args a) : StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  Args args;
};

// Holds nothing but the focus flag. Text, error and callbacks are read from the widget on each
// build, so a page changes what the field shows by rebuilding it with new arguments.
class FormFieldState : public State<FormField> {
 public:
  WidgetPtr build(BuildContext& context) override {
    const auto& a = widget().args;
    const auto& p = su::palette(context);
    // The error outranks focus: a focused field with an error is red, not accent. At rest the
    // border is transparent rather than absent, so its 1.5 width stays in the layout and the
    // content does not shift when the colour appears.
    const Color border = a.error ? Color(0xFFD92D20) : focused_ ? su::accent : Colors::transparent;
    WidgetList column{Container(
        {.padding = EdgeInsets::symmetric(14, 12),
         .decoration = BoxDecoration{.color = p.backgroundSecondary, .border = Border::all(1.5, border), .borderRadius = BorderRadius::circular(12)},
         .height = a.height,
         .child = Focus({.child = TextField({.controller = a.controller,
                                             .decoration = {.hintText = a.hint, .hintStyle = TextStyle{.fontSize = 16, .color = p.textTertiary}},
                                             .style = TextStyle{.fontSize = 16, .color = p.textPrimary},
                                             .maxLines = a.maxLines,
                                             .keyboardType = a.keyboard,
                                             .textInputAction = a.action,
                                             .textCapitalization = a.capitalization,
                                             .onChanged = a.onChanged}),
                         .onFocusChange = [this](bool f) { setState([&] { focused_ = f; }); }})})};
    // The error line is added to the column only while there is an error, so a field without one
    // takes up no extra room and grows when the message appears.
    if (a.error) column.push_back(Text(*a.error, {.style = TextStyle{.fontSize = 13, .color = Color(0xFFD92D20)}}));
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 6, .children = column});
  }

 private:
  // Changed through setState in the Focus callback, because the border colour is worked out during
  // build.
  bool focused_ = false;
};
std::unique_ptr<StateBase> FormField::createState() const { return std::make_unique<FormFieldState>(); }

// The chip keeps no selection of its own. The caller passes the current choice in and changes it
// in onTap; the rebuild that follows lets the container animate to the new look over 200 ms.
WidgetPtr selectableChip(const std::string& label, bool selected, std::function<void()> onTap) {
  return su::tappable(std::move(onTap),
                      AnimatedContainer({.padding = EdgeInsets::symmetric(16, 10),
                                         .decoration = BoxDecoration{.color = selected ? Color(0xFFF1EDFF) : Colors::white,
                                                                     .border = Border::all(1.5, selected ? su::accent : su::line),
                                                                     .borderRadius = BorderRadius::circular(999)},
                                         .child = Text(label, {.style = TextStyle{.fontSize = 14,
                                                                                  .fontWeight = selected ? FontWeight::w600 : FontWeight::w400,
                                                                                  .color = selected ? su::accent : su::ink}})},
                                        {.duration = Duration(std::chrono::milliseconds(200))}),
                      label);
}

WidgetPtr label(const std::string& text, BuildContext& context) {
  return Text(text, {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = su::palette(context).textPrimary}});
}

// Puts work off until the frame being built is finished, for callers inside build that need to
// change state. The callback owns fn, so whatever fn captures must stay valid until then. When
// there is no RenderView there is no frame to wait for, and fn runs at once.
void runAfterFrame(std::function<void()> fn) {
  if (RenderView* view = RenderView::maybeInstance()) view->addPostFrameCallback([fn = std::move(fn)](Duration) { fn(); });
  else fn();
}

// A full-screen confetti layer that closes at the end of its animation or on a tap.
Future<void> showConfettiDialog(BuildContext& context) {
  // The future completes when the dialog closes, whether by the timer or by a tap, so a caller
  // that awaits this function resumes once the confetti is gone.
  Future<std::optional<std::any>> shown = showDialog<std::any>(
      context,
      [](BuildContext& dialog) -> WidgetPtr {
        BuildContext* d = &dialog;
        Timer::run(std::chrono::milliseconds(2500), [d] {
          if (d->mounted()) Navigator::of(*d).maybePop();
        });
        // The child is sized to the whole screen, so that a tap anywhere closes the layer and not
        // just one on the drawing.
        return su::tappable([d] { Navigator::of(*d).maybePop(); },
                            SizedBox({.width = MediaQuery::of(dialog).size.width,
                                      .height = MediaQuery::of(dialog).size.height,
                                      .child = LottieAnimation(kConfetti, false)}));
      },
      {.barrierColor = Colors::transparent});
  // The dialog's result carries no meaning here and is dropped; the await serves only to wait for
  // the close.
  co_await shown;
}

// ---------------------------------------------------------------------------------------------
// Creator application

class CreatorApplicationState : public State<CreatorApplicationPage> {
 public:
  // Pending callbacks and the running coroutine hold their own pointer to this flag, so they can
  // still read it after the state is destroyed and see that they must not touch its members.
  void dispose() override { *alive_ = false; }

  WidgetPtr build(BuildContext&) override {
    return Consumer([this](BuildContext& context, WidgetRef& ref, const WidgetPtr&) -> WidgetPtr {
      const AsyncValue<UserEmail>& stored = ref.watch(userEmailProvider);
      // Fills in the account's address once. Someone who then deletes it is not overruled: the
      // field is empty again, but prefilled_ is true and the condition fails. Text typed before
      // the address arrives also blocks the prefill, and prefilled_ then stays false.
      if (stored.hasValue() && stored.value().email && !stored.value().email->empty() && email_.text().empty() && !prefilled_) {
        prefilled_ = true;
        // Setting the controller and calling setState would change the state in the middle of its
        // own build, so both wait for the end of the frame. The address is captured by value
        // because the provider's value may have been replaced by then.
        runAfterFrame([this, alive = alive_, address = *stored.value().email] {
          // The flag is tested first, since email_ belongs to the state and may be read only while
          // that exists. The text is tested again because something may have been typed since the
          // build that scheduled this.
          if (!*alive || !email_.text().empty()) return;
          email_.setText(address);
          // canSend() reads emailText_ and not the controller, so the copy is set along with it;
          // otherwise a prefilled address could leave the submit button disabled.
          setState([&] { emailText_ = address; });
        });
      }
      return page(context);
    });
  }

 private:
  // Name, email and social link must hold more than white space, and one of the two experience
  // chips must have been tapped. Location and links are optional and do not count. The email's
  // format is left to submit(), so a malformed address still enables the button. While submitting_
  // is set, a second submission is refused.
  bool canSend() const {
    return !su::trimmed(nameText_).empty() && !su::trimmed(emailText_).empty() && !su::trimmed(socialText_).empty() && experience_.has_value() &&
           !submitting_;
  }

  WidgetPtr page(BuildContext& context) {
    const auto& l = su::text(context);
    const auto& p = su::palette(context);
    // Builds one row of the benefits list. Expanded gives the texts the width left beside the
    // icon, so that long translations wrap instead of running past the edge.
    auto benefit = [&](const char* icon, std::string title, std::string description) {
      return Row({.crossAxisAlignment = CrossAxisAlignment::start,
                  .spacing = 12,
                  .children = {su::icon(icon, 24, su::accent),
                               Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                .spacing = 2,
                                                .children = {Text(title, {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                                             .color = p.textPrimary}}),
                                                             Text(description, {.style = TextStyle{.fontSize = 14, .color = p.textSecondary}})}}))}});
    };
    // The first part of the page is fixed; the links field, the button and the bottom space are
    // appended below because the links field depends on the chosen chip.
    WidgetList column{
        Text(l.settings_creator_program_description(), {.style = TextStyle{.fontSize = 15, .color = p.textPrimary}}),
        benefit("coin", l.settings_creator_program_benefit_1_title(), l.settings_creator_program_benefit_1_description()),
        benefit("graduation-cap", l.settings_creator_program_benefit_2_title(), l.settings_creator_program_benefit_2_description()),
        benefit("trend-up", l.settings_creator_program_benefit_3_title(), l.settings_creator_program_benefit_3_description()),
        Text(l.settings_creator_program_cta(), {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = su::accent}}),
        Text(l.settings_creator_form_header(), {.style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w700, .color = p.textPrimary}}),
        FormField({.key = ValueKey("creator-name"),
                   .controller = &name_,
                   .hint = l.settings_creator_form_name_hint(),
                   .onChanged = [this](const std::string& s) { setState([&] { nameText_ = s; }); },
                   .capitalization = TextCapitalization::words}),
        FormField({.key = ValueKey("creator-email"),
                   .controller = &email_,
                   .hint = l.settings_creator_form_email_hint(),
                   .keyboard = TextInputType::emailAddress,
                   .error = emailError_,
                   .onChanged = [this](const std::string& s) { setState([&] { emailText_ = s; emailError_.reset(); }); }}),
        FormField({.key = ValueKey("creator-location"), .controller = &location_, .hint = l.settings_creator_form_location_hint()}),
        FormField({.key = ValueKey("creator-social"),
                   .controller = &social_,
                   .hint = l.settings_creator_form_social_hint(),
                   .keyboard = TextInputType::url,
                   .action = TextInputAction::done,
                   .onChanged = [this](const std::string& s) { setState([&] { socialText_ = s; }); }}),
        label(l.settings_creator_form_content_question(), context),
        Row({.spacing = 8,
              .children = {selectableChip(l.settings_creator_form_content_yes(), experience_ == true,
                                          [this] { setState([&] { experience_ = true; }); }),
                           selectableChip(l.settings_creator_form_content_no(), experience_ == false, [this] {
                             // Answering no also empties the links field, which disappears with
                             // this rebuild. Going back to yes therefore starts with an empty
                             // field rather than with old text.
                             setState([&] {
                               experience_ = false;
                               links_.clear();
                             });
                           })}})};
    // An unset optional equals neither true nor false, so before the first tap no chip is selected
    // and this field is hidden. It appears after a yes.
    if (experience_ == true)
      column.push_back(FormField({.key = ValueKey("creator-links"),
                                  .controller = &links_,
                                  .hint = l.settings_creator_form_content_links_hint(),
                                  .keyboard = TextInputType::multiline,
                                  .action = TextInputAction::newline,
                                  .maxLines = 3}));
    // Enabled state and spinner are computed anew at each build, which is why every input that
    // canSend() depends on goes through setState.
    column.push_back(ReusableElevatedButton({.onPressed = [this, &context] { submit(context); },
                                             .label = l.settings_creator_form_submit(),
                                             .isEnabled = canSend(),
                                             .isLoading = submitting_,
                                             .isExpanded = true}));
    // Adds the inset at the bottom of the screen to the usual 24, so the button can be scrolled
    // clear of it. With an inset of 34 the space is 58.
    column.push_back(SizedBox({.height = MediaQuery::of(context).padding.bottom + 24}));
    return SettingsPageScaffold(context, l.settings_creator_program_title(),
                                SingleChildScrollView(Padding(EdgeInsets::fromLTRB(20, 8, 20, 0),
                                                              Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                      .spacing = 16,
                                                                      .children = column}))));
  }

  // Runs the checks that need no waiting, then hands over to run(). A bad address sets emailError_
  // and leaves submitting_ false, so the form stays usable; the message goes away with the next
  // change to the field.
  void submit(BuildContext& context) {
    // The button is disabled on the same condition, but only from the next build on. This check
    // also stops a second tap that arrives before then.
    if (!canSend()) return;
    const std::string email = su::trimmed(email_.text());
    if (!isValidFormEmail(email)) {
      setState([&] { emailError_ = su::text(context).settings_verify_email_invalid_format(); });
      return;
    }
    // Set before run() starts, so that the button is locked for as long as the confetti is on
    // screen.
    setState([&] { submitting_ = true; });
    // Nobody waits for the result. run() catches its own exceptions and resets submitting_ itself.
    run(&context).ignore();
  }

  // Logs the application, waits for the confetti to close, then shows the banner and leaves the
  // page. The page may go away during that wait, so whatever is needed afterwards is either
  // fetched before it or used behind a check.
  Future<void> run(BuildContext* context) {
    // The coroutine needs its own copy of the pointer: alive_ is a member and could not be read
    // once the state is destroyed.
    auto alive = alive_;
    auto* c = &ProviderScope::containerOf(*context);
    // Copied out while the context is known to be usable, since the banner is shown after the
    // wait.
    const std::string success = su::text(*context).settings_creator_form_success();
    try {
      // Stays empty unless the answer is yes and the links field holds more than white space, so
      // the event tells no links apart from a blank text.
      std::optional<std::string> links;
      if (experience_ == true && !su::trimmed(links_.text()).empty()) links = su::trimmed(links_.text());
      // The event is logged before the confetti, so closing the page while it plays does not lose
      // the application. The values come from the controllers, which also cover location and
      // links, for which no copies are kept.
      su::logEvent(*c, SettingsEvents::creatorApplicationSubmitted(su::trimmed(name_.text()), su::trimmed(email_.text()), su::trimmed(social_.text()),
                                                                   su::trimmed(location_.text()), experience_.value_or(false), links));
      Future<void> confetti = showConfettiDialog(*context);
      co_await confetti;
      // The flag comes first and short-circuits the rest. If the page has gone meanwhile, there is
      // no banner and no pop, which could otherwise close some other page.
      if (*alive && context->mounted()) {
        // The manager may be null; the banner is then left out and the page still closes.
        if (auto banners = c->read(globalNotificationManagerProvider)) banners->showSuccess(success);
        Navigator::of(*context).maybePop();
      }
    } catch (...) {
      // The error is recorded and goes no further, so control reaches the reset below and the form
      // can be sent again after a failure.
      recordError(std::current_exception(), StackTrace{}, "Creator application submit failed");
    }
    // Reached after success and failure alike. The pop above may already have disposed of the
    // state, hence the check.
    if (*alive) setState([&] { submitting_ = false; });
  }

  TextEditingController name_, email_, location_, social_, links_;
  // Copies of the three required texts as of the last change. onChanged writes them inside
  // setState, and the prefill sets emailText_ too, so that canSend() follows the typing.
  std::string nameText_, emailText_, socialText_;
  // Has three states: unset until a chip is tapped, then true or false. Unset blocks submission.
  std::optional<bool> experience_;
  bool submitting_ = false;
  bool prefilled_ = false;
  std::optional<std::string> emailError_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// ---------------------------------------------------------------------------------------------
// Feature request

class RequestFeatureState : public State<RequestFeaturePage> {
 public:
  WidgetPtr build(BuildContext&) override {
    return Consumer([this](BuildContext& context, WidgetRef& ref, const WidgetPtr&) -> WidgetPtr {
      const AsyncValue<UserEmail>& stored = ref.watch(userEmailProvider);
      // Worked out afresh at each build, so an address that is no longer there does not linger. An
      // empty address counts as none. Until the provider has a value the email field is shown, and
      // it goes away once an address arrives.
      storedEmail_.reset();
      if (stored.hasValue() && stored.value().email && !stored.value().email->empty()) storedEmail_ = stored.value().email;
      return page(context);
    });
  }

 private:
  // The minimum itself is enough. The length is that of the trimmed text, so padding with spaces
  // does not help. The email plays no part, as it is optional here.
  bool canSend() const { return featureRequestLength(requestText_) >= featureRequestMinLength && !submitting_; }

  WidgetPtr page(BuildContext& context) {
    const auto& l = su::text(context);
    const auto& p = su::palette(context);
    auto* c = &ProviderScope::containerOf(context);
    WidgetList column{Center(su::tappable(
        [c, &context] {
          su::logEvent(*c, SettingsEvents::requestFeatureFaqClicked());
          openSettingsRoute(context, "/support-faq").ignore();
        },
        Row({.mainAxisSize = MainAxisSize::min,
             .spacing = 6,
             .children = {su::icon("info", 16, p.textSecondary),
                          Text(l.settings_request_feature_see_faq(), {.style = TextStyle{.fontSize = 14, .color = p.textSecondary}})}}),
        l.settings_request_feature_see_faq()))};
    // The address is asked for only when none is known for the account. submit() tests the same
    // member to decide which address to send.
    if (!storedEmail_) {
      column.push_back(label(l.manageSubscription_featureRequestEmailLabel(), context));
      column.push_back(FormField({.key = ValueKey("feature-request-email"),
                                  .controller = &email_,
                                  .hint = l.manageSubscription_featureRequestEmailHint(),
                                  .keyboard = TextInputType::emailAddress,
                                  .action = TextInputAction::next,
                                  .error = emailError_ ? std::optional<std::string>(*emailError_) : std::nullopt,
                                  .onChanged = [this](const std::string&) {
                                    // The typed address affects neither the button nor the
                                    // counter, so a rebuild is needed only to take an error away.
                                    // The text itself stays in the controller.
                                    if (emailError_) setState([&] { emailError_.reset(); });
                                  },
                                  .height = 50}));
    }
    column.push_back(label(l.manageSubscription_featureRequestTextLabel(), context));
    column.push_back(FormField({.key = ValueKey("feature-request-text"),
                                .controller = &request_,
                                .hint = l.manageSubscription_featureRequestTextHint(),
                                .keyboard = TextInputType::multiline,
                                .action = TextInputAction::newline,
                                .onChanged = [this](const std::string& s) { setState([&] { requestText_ = s; }); },
                                .maxLines = 6,
                                .height = 150,
                                .capitalization = TextCapitalization::sentences}));
    const std::size_t length = featureRequestLength(requestText_);
    // Shows how many characters are still missing. If the minimum were 20, a text of 15 would show
    // 5. An empty or blank field has length 0 and shows nothing, so the page does not open with a
    // red line. The upper bound also keeps the unsigned subtraction from wrapping.
    if (length >= 1 && length < featureRequestMinLength)
      column.push_back(Text(l.cancelSurveyCharactersToGo(static_cast<std::int64_t>(featureRequestMinLength - length)),
                            {.style = TextStyle{.fontSize = 13, .color = Color(0xFFD92D20)}}));
    // A tap on the page outside its own controls takes the focus from the field being edited.
    return GestureDetector(
        {.onTap = [] { su::clearFocus(); },
         .child = SettingsPageScaffold(context, l.settings_request_feature(),
                                       SingleChildScrollView(Padding(EdgeInsets::fromLTRB(20, 8, 20, 16),
                                                                     Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                             .spacing = 12,
                                                                             .children = column}))),
                                       ReusableElevatedButton({.onPressed = [this, &context] { submit(context); },
                                                               .label = l.settings_request_feature_submit(),
                                                               .isEnabled = canSend(),
                                                               .isLoading = submitting_,
                                                               .isExpanded = true}))});
  }

  // Sends the request as an event and replaces the form with the thank-you page. An empty email is
  // accepted; one that is filled in must have a valid format.
  void submit(BuildContext& context) {
    if (!canSend()) return;
    // A hidden field must not block the request: text typed before the stored address arrived may
    // still be in the controller, and it is neither checked nor sent.
    const bool fieldShown = !storedEmail_;
    const std::string entered = su::trimmed(email_.text());
    if (fieldShown && !entered.empty() && !isValidFormEmail(entered)) {
      setState([&] { emailError_ = su::text(context).settings_verify_email_invalid_format(); });
      return;
    }
    // Nothing in this class sets the flag back, because the form is popped in this same call.
    setState([&] { submitting_ = true; });
    // With the field on screen the entered text counts, otherwise the stored address. A field left
    // blank gives an empty string, which the next line turns into no value, so that the event
    // never carries an empty address.
    std::optional<std::string> email = fieldShown ? std::optional(entered) : storedEmail_;
    if (email && email->empty()) email.reset();
    su::logEvent(ProviderScope::containerOf(context),
                 SettingsEvents::requestFeatureSubmitted(su::trimmed(request_.text()), widget().source, email));
    // The form gives way to the thank-you page, which opens over every sheet as the form did.
    Router::of(context).pop();
    openSettingsRoute(context, "/feature-request-thank-you").ignore();
  }

  TextEditingController email_, request_;
  // The request as last typed, kept for the length check and the counter, both of which are
  // computed during build.
  std::string requestText_;
  std::optional<std::string> storedEmail_;
  std::optional<std::string> emailError_;
  bool submitting_ = false;
};

// ---------------------------------------------------------------------------------------------
// Thank-you page

class ThankYouState : public State<FeatureRequestThankYouPage> {
 public:
  // The confetti plays once; its layer then goes, so that nothing lies over the page's buttons.
  void initState() override {
    // After three seconds the flag drops and the rebuild leaves the confetti out of the stack. The
    // callback uses this, so the timer must not outlive the state.
    confettiTimer_ = Timer::run(std::chrono::milliseconds(3000), [this] { setState([&] { confettiShown_ = false; }); });
  }
  // If the page closes within the three seconds, the timer would otherwise call setState on a
  // state that is gone.
  void dispose() override { confettiTimer_.cancel(); }

  WidgetPtr build(BuildContext& context) override {
    const auto& l = su::text(context);
    const auto& p = su::palette(context);
    auto* c = &ProviderScope::containerOf(context);
    const auto size = MediaQuery::of(context).size;
    const Gradient gradient = Gradient::linear({Color(0xFF8B6CFF), su::accent});
    // The minimum height of one screen lets the column centre short content. Content taller than
    // that, as with large text or a small display, grows past it and scrolls.
    WidgetPtr content = SingleChildScrollView(Container(
        {.minHeight = size.height,
         .child = Padding(
             EdgeInsets::fromLTRB(24, 48, 24, 32),
             Column(
                 {.mainAxisAlignment = MainAxisAlignment::center,
                  .crossAxisAlignment = CrossAxisAlignment::stretch,
                  .spacing = 16,
                  .children = {
                      Center(Container({.alignment = Alignment::center(),
                                        .decoration = BoxDecoration{.gradient = gradient, .shape = BoxShape::circle},
                                        .width = 88,
                                        .height = 88,
                                        .child = su::icon("check", 44, Colors::white, PhosphorWeight::bold)})),
                      Text(l.featureRequestThankYouTitle(), {.style = TextStyle{.fontSize = 26, .fontWeight = FontWeight::w700, .color = p.textPrimary},
                                                             .textAlign = TextAlign::center}),
                      Text(l.featureRequestThankYouSubtitle(), {.style = TextStyle{.fontSize = 15, .color = p.textSecondary},
                                                                .textAlign = TextAlign::center}),
                      Container({.padding = EdgeInsets::all(14),
                                 .decoration = BoxDecoration{.color = Color(0xFFF1EDFF), .borderRadius = BorderRadius::circular(14)},
                                 .child = Row({.spacing = 10,
                                               .children = {su::icon("lightbulb", 22, su::accent),
                                                            Expanded(Text(l.featureRequestThankYouDiscoverHint(),
                                                                          {.style = TextStyle{.fontSize = 14, .color = su::accent}}))}})}),
                      su::tappable([&context] { FeatureTutorialsSheet::show(context).ignore(); },
                                   Container({.padding = EdgeInsets::all(16),
                                              .decoration = BoxDecoration{.borderRadius = BorderRadius::circular(16), .gradient = gradient},
                                              .child = Row({.spacing = 12,
                                                            .children = {su::icon("sparkle", 24, Colors::white, PhosphorWeight::fill),
                                                                         Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                                                          .spacing = 2,
                                                                                          .children = {Text(l.featureRequestThankYouDiscoverTitle(),
                                                                                                            {.style = TextStyle{.fontSize = 16,
                                                                                                                                .fontWeight = FontWeight::w600,
                                                                                                                                .color = Colors::white}}),
                                                                                                       Text(l.featureRequestThankYouDiscoverSubtitle(),
                                                                                                            {.style = TextStyle{.fontSize = 13,
                                                                                                                                .color = Color(0xE6FFFFFF)}})}})),
                                                                         su::icon("caret-right", 18, Colors::white)}})}),
                                   l.featureRequestThankYouDiscoverTitle()),
                      ReusableElevatedButton({.onPressed =
                                                  [c, &context] {
                                                    // The same event as the FAQ link on the request
                                                    // form, with nothing in it to say which of the two
                                                    // pages was used.
                                                    su::logEvent(*c, SettingsEvents::requestFeatureFaqClicked());
                                                    openSettingsRoute(context, "/support-faq").ignore();
                                                  },
                                              .label = l.featureRequestThankYouBrowseFaq(),
                                              .icon = su::icon("question", 18, su::accent),
                                              .isExpanded = true,
                                              .variant = CtaButtonVariant::secondary}),
                      Center(su::tappable([&context] { goHome(context); },
                                          Padding(EdgeInsets::all(10), Text(l.featureRequestThankYouGoHome(),
                                                                            {.style = TextStyle{.fontSize = 15, .color = p.textSecondary}})),
                                          l.featureRequestThankYouGoHome()))}}))}));
    // Going back from here means going home. The ordinary pop is refused, and the refused attempt
    // is turned into goHome().
    return PopScope({.canPop = false,
                     .onPopInvoked = [&context](bool didPop) {
                       // When didPop is true the page is already being removed, and a second
                       // navigation on top of that must not start.
                       if (!didPop) goHome(context);
                     },
                     .child = Container({.color = p.backgroundPrimary,
                                         .child = Stack({.fit = StackFit::expand,
                                                         .children = confettiShown_ ? WidgetList{content, IgnorePointer(LottieAnimation(kConfetti, false))}
                                                                                    : WidgetList{content}})})});
  }

 private:
  // Kept as a member so that dispose() can cancel it.
  Timer confettiTimer_;
  // Starts true, so the confetti is part of the first build. While it is up, IgnorePointer lets
  // taps through to the page beneath.
  bool confettiShown_ = true;

  static void goHome(BuildContext& context) {
    // The router is looked up first, because the pops below may remove this page and with it the
    // context used for the lookup.
    auto& router = Router::of(context);
    // Closes whatever lies above the first route, sheets and dialogs included, so that nothing is
    // left covering the home page.
    Navigator::of(context, true).popUntil([](Route& r) { return r.isFirst(); });
    router.go("/home");
  }
};

}  // namespace

bool isValidFormEmail(const std::string& email) {
  // Static, so that the expression is compiled on the first call and reused after that.
  static const std::regex pattern("^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}$");
  return std::regex_match(su::trimmed(email), pattern);
}

// Counts code points in UTF-8 text rather than bytes, so that accented or non-Latin writing is not
// credited with extra length. It expects well-formed UTF-8. A letter followed by a separate
// combining accent counts as two.
std::size_t typedLength(const std::string& text) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped; every other byte starts a character
  // and adds one. For é, stored as C3 A9, C3 masks to C0 and counts, A9 masks to 80 and does not,
  // which gives 1.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Trims before counting, so white space at either end is left out while spaces between words
// count. The button and the counter both rely on this one measure and so cannot disagree.
std::size_t featureRequestLength(const std::string& text) { return typedLength(su::trimmed(text)); }

// The state classes sit in the unnamed namespace above, so these three definitions are what ties
// the publicly declared pages to them.
std::unique_ptr<StateBase> CreatorApplicationPage::createState() const { return std::make_unique<CreatorApplicationState>(); }
std::unique_ptr<StateBase> RequestFeaturePage::createState() const { return std::make_unique<RequestFeatureState>(); }
std::unique_ptr<StateBase> FeatureRequestThankYouPage::createState() const { return std::make_unique<ThankYouState>(); }

}  // namespace tess::app
