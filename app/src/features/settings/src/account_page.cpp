// The account page (linked sign-in methods, the user id, sign-out, deletion) and the deletion
// flow with its survey and typed confirmation.
#include <nlohmann/json.hpp>

#include "settings_support.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/logging/events/auth_events.hpp"
#include "tess/app/core/logging/events/settings_events.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/auth/sign_in_errors.hpp"
#include "tess/app/features/auth/views/email_sign_in_dialog.hpp"
#include "tess/app/features/settings/account_linking.hpp"
#include "tess/app/features/settings/calendar_settings_entry.hpp"
#include "tess/app/features/settings/settings_page.hpp"
#include "tess/app/features/settings/settings_widgets.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/shared/widgets/adaptive_text_field.hpp"
#include "tess/app/shared/widgets/question_dialogs.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/router.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
namespace su = settings_ui;

// In account_linking.cpp.
Future<void> openSupportEmail(ProviderContainer* c);

// Ids of up to eight characters come back whole. Longer ones keep the first four and last two
// around three dots, so "abcdefghijkl" becomes "abcd...kl". The size check also guarantees that
// both substr calls stay in range. This form is for display only; the copy action uses the full
// id.
std::string truncateUserId(const std::string& id) {
  if (id.size() <= 8) return id;
  return id.substr(0, 4) + "..." + id.substr(id.size() - 2);
}

// Gives the text that the survey event carries for a reason, kept apart from the translated labels
// so that it does not vary with the app's language. technicalIssues leaves the switch and shares
// the final return, which also gives every path out of the function a value.
std::string storedValue(DeleteAccountSurveyReason reason) {
  switch (reason) {
    case DeleteAccountSurveyReason::tooExpensive: return "too_expensive";
    case DeleteAccountSurveyReason::noValue: return "no_value";
    case DeleteAccountSurveyReason::technicalIssues: break;
  }
  return "technical_issues";
}

namespace {

// Shows a message through the notification manager, and quietly does nothing when the manager is
// null or a std::exception is thrown, so a failed banner cannot interrupt the action that asked
// for it. The info flag is tested first and overrides success: banner(c, true, text, true) shows
// an info banner, not a success one.
void banner(ProviderContainer& c, bool success, const std::string& message, bool info = false) {
  try {
    auto banners = c.read(globalNotificationManagerProvider);
    if (!banners) return;
    if (info) banners->showInfo(message);
    else if (success) banners->showSuccess(message);
    else banners->showError(message);
  } catch (const std::exception&) {
  }
}

class AccountPageState : public State<AccountPage> {
 public:
  // The Consumer supplies the WidgetRef through which buildWith watches the user and the flags.
  // The context handed on is the Consumer's inner one, so the tap handlers below hold that context
  // rather than the page's own.
  WidgetPtr build(BuildContext&) override {
    return Consumer([this](BuildContext& inner, WidgetRef& ref, const WidgetPtr&) { return buildWith(inner, ref); });
  }

 private:
  WidgetPtr header(const std::string& title, const std::string& copy) {
    return Padding(EdgeInsets::fromLTRB(20, 8, 20, 0),
                   Column({.crossAxisAlignment = CrossAxisAlignment::start,
                           .spacing = 4,
                           .children = {Text(title, {.style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w700, .color = su::ink}}),
                                        Text(copy, {.style = TextStyle{.fontSize = 14, .color = su::muted}})}}));
  }

  // Assembles the page from the current user and two flags. Each block has its own condition, so a
  // missing user removes the linking, id and sign-out parts, while the deletion row and the
  // calendar section do not depend on the user.
  WidgetPtr buildWith(BuildContext& context, WidgetRef& ref) {
    const auto& l = su::text(context);
    const AuthUser& user = ref.watch(authNotifierProvider);
    auto* c = &ProviderScope::containerOf(context);
    WidgetList sections;
    // The user is tested before anything reads through it, since it can be null. A guest passes
    // this test too and gets the guest copy under the header.
    if (user && watchFlag(ref, AppFlags::accountLinkingStore)) {
      sections.push_back(header(l.account_connectedAccounts_header(), user->isAnonymous ? l.account_connectedAccounts_guestCopy()
                                                                                        : l.account_connectedAccounts_connectedCopy()));
      sections.push_back(LinkAccountSettingsTile());
    }
    if (watchFlag(ref, AppFlags::isCalendarEnabled)) sections.push_back(AccountCalendarSection());
    if (user && !user->uid.empty()) {
      // The id and the message are copied because the tap handler runs after this build has
      // returned; user and l are only references here.
      const std::string uid = user->uid;
      const std::string copied = l.settings_user_id_copied();
      sections.push_back(SettingsSection(
          {SettingsTile({.title = l.settings_user_id(),
                         .onTap =
                             [c, uid, copied] {
                               su::logEvent(*c, SettingsEvents::userIdCopyClicked());
                               MethodChannel("tessivane/clipboard").invokeMethod("setText", nlohmann::json{{"text", uid}}).ignore();
                               banner(*c, true, copied);
                             },
                         .trailing = Container({.padding = EdgeInsets::symmetric(8, 4),
                                                .decoration = BoxDecoration{.color = Color(0xFFF1F0F4), .borderRadius = BorderRadius::circular(8)},
                                                .child = Text(truncateUserId(uid), {.style = TextStyle{.fontSize = 13, .color = su::muted}})}),
                         .leadingIcon = "copy"})}));
    }
    WidgetList actions;
    // A guest gets no sign-out row, only the deletion row that follows.
    if (user && !user->isAnonymous) {
      actions.push_back(SettingsTile({.title = l.settings_sign_out(),
                                      .onTap = [this, c, &context] { signOut(context, c); },
                                      .trailing = SettingsChevronTrailing(),
                                      .leadingIcon = "sign-out",
                                      .iconVariant = SettingsTileIconVariant::destructive}));
    }
    // Added without checking the user, so handleDeleteAccountTap has to cope with there being
    // none.
    actions.push_back(SettingsTile({.title = l.settings_delete_account(),
                                    .onTap = [&context] { handleDeleteAccountTap(context).ignore(); },
                                    .trailing = SettingsChevronTrailing(),
                                    .leadingIcon = "trash",
                                    .iconVariant = SettingsTileIconVariant::destructive}));
    sections.push_back(SettingsSection(actions));
    sections.push_back(SizedBox({.height = 32}));
    return SettingsPageScaffold(
        context, l.account_pageTitle(),
        SingleChildScrollView(Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 16, .children = sections})));
  }

  // Tapping the row only logs the click and opens the dialog; the session is ended from onConfirm
  // alone. Click and confirmation are separate events, so dialogs that were opened and then
  // abandoned can be told apart from real sign-outs.
  void signOut(BuildContext& context, ProviderContainer* c) {
    const auto& l = su::text(context);
    su::logEvent(*c, SettingsEvents::signOutClicked());
    SignOutDialog::show(context, {.title = l.settings_sign_out(),
                                  .subtitle = l.settings_sign_out_dialog_subtitle(),
                                  .items = {l.settings_sign_out_data_recordings(), l.settings_sign_out_data_sessions(),
                                            l.settings_sign_out_data_pending()},
                                  .reassurance = l.settings_sign_out_reassurance(),
                                  .confirmText = l.settings_sign_out(),
                                  .cancelText = l.noteOptions_cancel(),
                                  .onConfirm = [c]() -> Future<void> {
                                    su::logEvent(*c, SettingsEvents::signOutConfirmed());
                                    // The future is returned rather than ignored, which hands the
                                    // dialog the outcome of the sign-out.
                                    return c->read(authNotifierProvider.notifier()).signOut();
                                  }})
        .ignore();
  }
};

// ---------------------------------------------------------------------------------------------
// Survey

class SurveyState : public State<DeleteAccountSurveyPage> {
 public:
  // Builds the survey from reason_, and the page answers its opener by popping a
  // DeleteAccountSurveyResult. Submit pops the chosen reason with any text, while skip pops a
  // result with neither. handleDeleteAccountTap tells both apart from a page left without a
  // result.
  WidgetPtr build(BuildContext& context) override {
    const auto& l = su::text(context);
    WidgetList options;
    const std::pair<DeleteAccountSurveyReason, std::string> choices[] = {
        {DeleteAccountSurveyReason::tooExpensive, l.delete_account_survey_too_expensive()},
        {DeleteAccountSurveyReason::noValue, l.delete_account_survey_no_value()},
        {DeleteAccountSurveyReason::technicalIssues, l.delete_account_survey_technical_issues()}};
    for (const auto& [reason, label] : choices) {
      // An empty reason_ equals none of the reasons, so no option is highlighted until one is
      // tapped.
      const bool selected = reason_ == reason;
      // The reason is copied into the handler because the loop variable refers into choices, which
      // is gone once build returns. The setState call makes the highlight and the submit button
      // follow the new choice.
      options.push_back(su::tappable([this, r = reason] { setState([&] { reason_ = r; }); },
                                     Container({.padding = EdgeInsets::all(16),
                                                .decoration = BoxDecoration{.color = selected ? Color(0xFFF1EDFF) : Colors::white,
                                                                            .border = Border::all(1, selected ? su::accent : su::line),
                                                                            .borderRadius = BorderRadius::circular(14)},
                                                .child = Text(label, {.style = TextStyle{.fontSize = 16,
                                                                                         .fontWeight = selected ? FontWeight::w600 : FontWeight::w400,
                                                                                         .color = selected ? su::accent : su::ink}})}),
                                     label));
    }
    WidgetList column{Text(l.delete_account_survey_title(), {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700}})};
    for (auto& o : options) column.push_back(o);
    column.push_back(Text(l.delete_account_survey_free_text_label(), {.style = TextStyle{.fontSize = 14, .color = su::muted}}));
    column.push_back(AdaptiveTextField({.controller = &text_,
                                        .hintText = l.delete_account_survey_free_text_hint(),
                                        .textCapitalization = TextCapitalization::sentences,
                                        .maxLines = 4}));
    WidgetPtr body = SingleChildScrollView(
        Padding(EdgeInsets::all(16), Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 12, .children = column})));
    // Skipping pops an empty result instead of no result at all. The deletion flow takes that as a
    // finished survey and goes on, where a missing result would stop it.
    WidgetPtr skip = su::tappable(
        [&context] { Router::of(context).pop(std::any(DeleteAccountSurveyResult{})); },
        Padding(EdgeInsets::symmetric(8, 8), Text(l.cancelSurveySkipButton(), {.style = TextStyle{.fontSize = 15, .color = su::accent}})),
        l.cancelSurveySkipButton());
    return SettingsPageScaffold(context, l.settings_delete_account(), body,
                                ReusableElevatedButton({.onPressed =
                                                            [this, &context] {
                                                              su::clearFocus();
                                                              std::string t = text_.text();
                                                              // Trims whitespace at both ends. For "  too slow "
                                                              // the first kept index is 2 and the last is 9, so
                                                              // eight characters starting at 2 give "too slow".
                                                              // Blank text finds no such index, and freeText then
                                                              // stays unset.
                                                              const auto b = t.find_first_not_of(" \t\r\n");
                                                              const auto e = t.find_last_not_of(" \t\r\n");
                                                              DeleteAccountSurveyResult r{reason_, std::nullopt};
                                                              if (b != std::string::npos) r.freeText = t.substr(b, e - b + 1);
                                                              Router::of(context).pop(std::any(r));
                                                            },
                                                        .label = l.delete_account_survey_submit(),
                                                        .isEnabled = reason_.has_value(),
                                                        .isExpanded = true}),
                                skip);
  }

 private:
  // Empty until an option is tapped, which also keeps the submit button disabled. Tapping another
  // option replaces the choice, but nothing sets it back to empty.
  std::optional<DeleteAccountSurveyReason> reason_;
  // Held by the state because the text field is given its address; typed text therefore survives
  // the rebuild that choosing an option causes.
  TextEditingController text_;
};

// The last user who finished the survey in this run of the app.
std::optional<std::string>& surveyedUser() {
  static std::optional<std::string> id;
  return id;
}
// Set together with surveyedUser. While it is false the survey is shown whatever the stored id
// says. Both live in memory only, so a restart of the app asks again.
bool surveyedAnyone = false;

}  // namespace

// The state classes sit in the unnamed namespace, so both createState functions are defined here,
// where those types are visible.
std::unique_ptr<StateBase> AccountPage::createState() const { return std::make_unique<AccountPageState>(); }
std::unique_ptr<StateBase> DeleteAccountSurveyPage::createState() const { return std::make_unique<SurveyState>(); }

// Turns a failed deletion into the event to log. Cancellation is tested first, so backing out of
// the sign-in is not counted as a failure and carries just the method; other failures add the
// error's type name and code.
LoggingEvent deleteAccountFailureEvent(std::exception_ptr failure, const std::optional<cloud::User>& user) {
  // The method the re-authentication used, read from the user as it stands after the failure.
  const std::optional<std::string> method = attemptedReauthProviderId(user);
  if (isSignInCancellation(failure)) return SettingsEvents::deleteAccountCancelled(method);
  return SettingsEvents::deleteAccountFailed(errorTypeName(failure), extractSignInErrorCode(failure), method);
}

// Runs the deletion from tap to typed confirmation: survey, an extra question for technical
// issues, then the dialog whose onConfirm deletes the account. As a coroutine it can be suspended
// while pages and dialogs come and go, so mounted() is tested again before the context is used for
// the next dialog.
Future<void> handleDeleteAccountTap(BuildContext& context) {
  // The dialogs go on the root navigator, which outlives the account page while the survey covers
  // it; the flow stops when that navigator is gone.
  BuildContext* page = &context;
  ProviderContainer* c = &ProviderScope::containerOf(context);
  const AuthUser user = c->read(authNotifierProvider);
  // With no user the id is empty, which the test below treats as never surveyed.
  const std::optional<std::string> uid = user ? std::optional(user->uid) : std::nullopt;
  // The flow owns its own localizations, because it goes on reading texts after several
  // suspensions.
  const std::unique_ptr<AppLocalizations> l = c->read(localeNotifierProvider.notifier()).getAppLocalizations();
  if (!page->mounted()) co_return;
  su::logEvent(*c, SettingsEvents::deleteAccountClicked());

  // Someone who has finished the survey goes straight to the confirmation. After "u1" finishes,
  // another tap by "u1" skips it, a tap by "u2" shows it again, and a flow without a user shows it
  // each time.
  if (!uid || !surveyedAnyone || surveyedUser() != uid) {
    Future<std::any> survey = openSettingsRoute(*page, "/delete-account-survey");
    const std::any answer = co_await survey;
    // The pointer form of any_cast gives null instead of throwing when the page closed without a
    // result. The flow then ends with nothing recorded, so the next tap shows the survey again.
    const auto* result = std::any_cast<DeleteAccountSurveyResult>(&answer);
    if (!result) co_return;
    // The survey page is still leaving the navigator: what opens next waits until it has gone, so
    // that it is not taken along with it.
    Future<void> settled = Future<void>::delayed(Duration::zero());
    co_await settled;
    // Recorded before the later dialogs, so someone who backs out of those is not surveyed again
    // in this run, nor shown the technical-issues question, which sits inside this same block. A
    // skipped survey counts as well.
    surveyedAnyone = true;
    surveyedUser() = uid;
    // A skipped survey has no reason and logs no submission.
    if (result->reason) {
      std::optional<std::string> free = result->freeText;
      // Empty text is reported as absent, so the event does not carry an empty string.
      if (free && free->empty()) free.reset();
      su::logEvent(*c, SettingsEvents::deleteAccountSurveySubmitted(storedValue(*result->reason), free));
    }
    if (result->reason == DeleteAccountSurveyReason::technicalIssues) {
      if (!page->mounted()) co_return;
      // The cancel button here means contacting support, which gives three outcomes: true goes on
      // to the deletion, false opens the support mail and ends the flow, and an empty answer
      // simply ends it.
      Future<std::optional<bool>> asked = ConfirmationDialog::show(*page, {.title = l->settings_delete_account_tech_issue_title(),
                                                    .message = l->settings_delete_account_tech_issue_message(),
                                                    .confirmText = l->settings_delete_account_delete_anyway(),
                                                    .cancelText = l->general_contactSupport(),
                                                    .isDestructive = true});
      const std::optional<bool> go = co_await asked;
      if (!go) co_return;
      if (!*go) {
        if (page->mounted()) openSupportEmail(c).ignore();
        co_return;
      }
    }
  }
  if (!page->mounted()) co_return;
  // These texts are copied out because the callback below can run after this coroutine has
  // finished and destroyed l.
  const std::string checkEmail = l->settings_delete_account_check_email(), reauth = l->settings_delete_account_reauth_error(),
                    wrongAccount = l->settings_delete_account_wrong_account(), failedText = l->settings_delete_account_error();
  // The dialog is not awaited, so the flow itself ends here and the rest happens in onConfirm. The
  // confirmation word and the hint are built from the same translated string, so the hint names
  // the word that has to be typed.
  DestructiveConfirmationDialog::show(
      *page, {.title = l->settings_delete_account(),
              .message = l->settings_delete_account_confirm_message(),
              .confirmationWord = l->destructive_confirmation_word_delete(),
              .hintText = l->destructive_confirmation_type_hint(l->destructive_confirmation_word_delete()),
              .confirmText = l->noteOptions_delete(),
              .cancelText = l->noteOptions_cancel(),
              .onConfirm = [c, page, checkEmail, reauth, wrongAccount, failedText]() -> Future<void> {
                su::logEvent(*c, SettingsEvents::deleteAccountConfirmed());
                // The failure is stored rather than handled inside the catch, so the code after it
                // can classify, log and report it in one place.
                std::exception_ptr failure;
                DeleteAccountResult result = DeleteAccountResult::AccountDeleted;
                try {
                  std::shared_ptr<LoggingService> logging;
                  // Analytics are optional for the deletion: if reading the logging service
                  // throws, the pointer stays null and the deletion is still attempted.
                  try {
                    logging = c->read(loggingServiceProvider);
                  } catch (const std::exception&) {
                  }
                  Future<DeleteAccountResult> deleting = c->read(authNotifierProvider.notifier()).deleteAccount(authAnalyticsOf(logging));
                  result = co_await deleting;
                } catch (...) {
                  failure = std::current_exception();
                }
                if (!failure) {
                  // Only a deletion that still awaits an email step gets a banner here, shown as
                  // info; a completed one ends without a message from this callback.
                  if (result == DeleteAccountResult::AccountDeletionPendingEmail && page->mounted()) banner(*c, true, checkEmail, true);
                  co_return;
                }
                const bool cancelled = isSignInCancellation(failure);
                const bool mismatch = isReauthAccountMismatch(failure);
                // The user is read afresh instead of using the one from the start of the flow, as
                // the event wants the user as it stands after the failure.
                su::logEvent(*c, deleteAccountFailureEvent(failure, c->read(authNotifierProvider)));
                // A cancelled sign-in or one with the wrong account comes from the person's own
                // choice, so neither is recorded as an error, though both are still logged as
                // events.
                if (!cancelled && !mismatch) recordError(failure, StackTrace{}, "Account deletion failed");
                // Logging and error recording come before this test, so they happen even when the
                // page has gone; only the banner depends on it.
                if (!page->mounted()) co_return;
                // Cancellation is a mild info banner asking for nothing more than attention, while
                // the other cases are errors: a mismatch names the wrong account, and anything
                // else gets the general text.
                if (cancelled) banner(*c, true, reauth, true);
                else banner(*c, false, mismatch ? wrongAccount : failedText);
              }})
      .ignore();
}

}  // namespace tess::app
