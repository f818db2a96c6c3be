// Linking sign-in methods (the card, the sheet), the credential-in-use choices with the merge
// request, the user's stored e-mail, the web access drawer with its link gate, and the
// promotional-push consent.
#include "tess/app/features/settings/account_linking.hpp"

#include <nlohmann/json.hpp>

#include "settings_support.hpp"
#include "tess/app/core/analytics/device_info_service.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/logging/events/auth_events.hpp"
#include "tess/app/core/logging/events/screen_view_events.hpp"
#include "tess/app/core/logging/events/settings_events.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/core/utils/mail_links.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/sign_in_errors.hpp"
#include "tess/app/features/auth/views/email_sign_in_dialog.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/settings/settings_widgets.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/shared/widgets/adaptive_dialog.hpp"
#include "tess/app/shared/widgets/question_dialogs.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/components/sheet_header.hpp"
#include "tess/app/ui_kit/controls/toggles.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
namespace su = settings_ui;

namespace {

// Rethrows the held failure to reach its message, the one way to look inside an exception_ptr.
// Something thrown that is not a std::exception has no message to read and comes out as "error".
// The pointer must not be null, since rethrowing a null exception_ptr is undefined.
std::string failureText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
  }
  return "error";
}

// Picks the banner from two flags: `success` wins over `warning`, and with both false the message
// is shown as an error. A null manager, or a provider that throws a std::exception, means that no
// banner appears, so a caller's work goes on without it.
void banner(ProviderContainer& c, const std::string& message, bool success, bool warning = false) {
  try {
    auto banners = c.read(globalNotificationManagerProvider);
    if (!banners) return;
    if (success) banners->showSuccess(message);
    else if (warning) banners->showWarning(message);
    else banners->showError(message);
  } catch (const std::exception&) {
  }
}

// Gives the caller a catalogue of its own, taken from the locale notifier and not from a
// BuildContext. Coroutines can therefore keep using its texts after an await, when the widget that
// started them may be gone.
std::unique_ptr<AppLocalizations> catalogue(ProviderContainer& c) { return c.read(localeNotifierProvider.notifier()).getAppLocalizations(); }

// The ids that count towards unlinking. They are the same four that the link rows use as `id`; a
// method added to the rows but not here would not count in canUnlinkMethods.
const char* const kKnownMethods[] = {"google.com", "apple.com", "microsoft.com", "password"};

// Nobody signed in counts as a guest too, so callers that get false may read the user without
// another check for an empty optional.
bool isGuest(const std::optional<cloud::User>& user) { return !user || user->isAnonymous; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// User e-mail

nlohmann::json UserEmail::toMap() const {
  // An unknown e-mail leaves the key out instead of storing a null, so the map of an empty
  // UserEmail is an empty object.
  nlohmann::json m = nlohmann::json::object();
  if (email) m["email"] = *email;
  return m;
}

std::string UserEmail::toString() const { return "UserEmail(email: " + email.value_or("null") + ")"; }

// Turns each snapshot of the user document into a value. A missing document, a missing field and a
// field that is not a string all give a UserEmail without an address, so listeners have one
// "unknown" case to handle.
Stream<UserEmail> UserEmailRepository::watchUserEmail(const std::string& uid) const {
  return store_->watchDocument("users/" + uid)
      .map([](const cloud::DocumentSnapshot& s) {
        UserEmail e;
        if (!s.exists) return e;
        const nlohmann::json v = s.get("email");
        if (v.is_string()) e.email = v.get<std::string>();
        return e;
      })
      .handleError([uid](std::exception_ptr e) {
        // The uid is captured by value because the handler can run long after this method has
        // returned. The error is reported with it and then thrown again, so that the stream's
        // listener still learns of the failure.
        recordStreamErrorUnlessSignOutRace(e, StackTrace{}, std::string("UserEmailRepository.watchUserEmail"),
                                           nlohmann::ordered_json{{"User ID", uid}});
        std::rethrow_exception(e);
      });
}

const Provider<std::shared_ptr<const UserEmailRepository>> userEmailRepositoryProvider(
    [](Ref& ref) { return std::make_shared<const UserEmailRepository>(ref.read(notesDocumentStoreProvider)); },
    {.name = "userEmailRepositoryProvider"});

const StreamProvider<UserEmail> userEmailProvider = StreamProvider<UserEmail>::autoDispose(
    [](Ref ref) -> Stream<UserEmail> {
      // Watches the uid alone and not the whole user, so a change to the user's other fields does
      // not tear down the document stream and open a new one. Another uid, or a sign-out, does
      // rebuild it.
      const std::optional<std::string> uid =
          ref.watch(authNotifierProvider.select([](const AuthUser& u) { return u ? std::optional(u->uid) : std::nullopt; }));
      // With nobody signed in there is no document to follow. A single empty value is sent, so
      // that watchers get an answer instead of waiting in the loading state.
      if (!uid) return Stream<UserEmail>::value(UserEmail{});
      return ref.read(userEmailRepositoryProvider)->watchUserEmail(*uid);
    },
    {.name = "userEmailProvider"});

// ---------------------------------------------------------------------------------------------
// Rules

std::string providerDisplayName(const std::string& providerId, const std::string& emailName) {
  // The three brands read the same in every language; the name for "password" has to be
  // translated, which is why the caller passes it in. An id that is not known here is returned
  // unchanged.
  if (providerId == "google.com") return "Google";
  if (providerId == "apple.com") return "Apple";
  if (providerId == "microsoft.com") return "Microsoft";
  if (providerId == "password") return emailName;
  return providerId;
}

// Unlinking is offered while at least two known methods are linked, so that one way to sign in
// remains. Google plus a password gives 2 and true; Google plus a provider outside the list gives
// 1 and false.
bool canUnlinkMethods(const cloud::User& user, bool unlinkFlag) {
  if (!unlinkFlag) return false;
  int linked = 0;
  for (const char* id : kKnownMethods) {
    for (const auto& p : user.providerData)
      if (p.providerId == id) {
        // Stopping at the first match counts each method once: two "google.com" entries add 1 and
        // not 2, and so cannot pass for two ways to sign in.
        ++linked;
        break;
      }
  }
  return linked >= 2;
}

// True for the step from a guest, or from nobody, to a full user. A full user whose data changes,
// or who is replaced by another full user, does not count. When the result is true, `next` is
// known to hold a user.
bool isLinkedTransition(const std::optional<cloud::User>& previous, const std::optional<cloud::User>& next) {
  return isGuest(previous) && !isGuest(next);
}

std::optional<AccountMergeRequestResult> accountMergeResultFrom(const std::string& targetEmail, bool keepSignedInAccount,
                                                                const std::string& notes) {
  // The address is trimmed and must not be empty; its form is not checked. A blank target yields
  // no result at all, which is how the merge sheet knows that the request cannot be sent yet.
  const std::string target = su::trimmed(targetEmail);
  if (target.empty()) return std::nullopt;
  AccountMergeRequestResult r{target, keepSignedInAccount, std::nullopt};
  // Notes made of blanks alone stay absent, so readers of the result do not have to tell an empty
  // note from a missing one.
  if (std::string n = su::trimmed(notes); !n.empty()) r.notes = std::move(n);
  return r;
}

// ---------------------------------------------------------------------------------------------
// Linking

namespace {

// Runs one provider's linking from start to banner. `context` may belong to a row that is
// destroyed while the provider's own sign-in is open, so `alive`, which is shared with the row's
// state, has to be asked before the pointer is used.
Future<void> linkProvider(ProviderContainer* c, BuildContext* context, std::shared_ptr<bool> alive, std::string providerId) {
  const auto l = catalogue(*c);
  auto& auth = c->read(authNotifierProvider.notifier());
  // The failure is carried out of the try block because C++ does not allow co_await inside a catch
  // handler, and the credential-in-use path below has to await its dialog.
  std::exception_ptr failure;
  AccountLinkOutcome outcome = AccountLinkOutcome::linked;
  try {
    // An id other than Google's or Apple's goes to Microsoft. The password method must not be sent
    // here; its row opens the e-mail dialog instead.
    Future<AccountLinkOutcome> pending = providerId == "google.com"  ? auth.linkWithGoogle()
                                         : providerId == "apple.com" ? auth.linkWithApple()
                                                                     : auth.linkWithMicrosoft();
    outcome = co_await pending;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    // Finding the method already on this same account counts as success for the user: a different
    // event and text, but still the success banner.
    if (outcome == AccountLinkOutcome::alreadyLinked) {
      su::logEvent(*c, AuthEvents::linkAlreadyLinkedSelf(providerId));
      banner(*c, l->auth_alreadyLinkedToAccount(providerDisplayName(providerId, l->auth_emailProviderName())), true);
    } else {
      su::logEvent(*c, AuthEvents::link(providerId));
      banner(*c, l->auth_accountLinkingSuccess(), true);
    }
    co_return;
  }
  // A sign-in that the user cancelled is not an error: it leaves no event and no banner.
  if (isSignInCancellation(failure)) co_return;
  std::optional<std::string> email;
  std::string code;
  try {
    // Thrown once more to tell the authentication errors apart. Any other type leaves `code` empty
    // and `email` absent, so it is logged and then ends at the general warning at the bottom.
    std::rethrow_exception(failure);
  } catch (const cloud::AuthException& e) {
    email = e.email();
    code = e.code();
  } catch (...) {
  }
  su::logEvent(*c, AuthEvents::linkError(failureText(failure), providerId, email));
  if (code == "credential-already-in-use" || code == "email-already-in-use") {
    // The order of the two checks matters: `alive` is false once the row's state has been
    // disposed, and then the short-circuit keeps `context` from being touched at all.
    if (!*alive || !context->mounted()) co_return;
    Future<void> handled = handleCredentialAlreadyInUse(*context, providerId, email);
    co_await handled;
    co_return;
  }
  banner(*c, l->auth_accountLinkingFailed(), false, true);
}

// Asks first, then unlinks. Nothing here waits for the dialog: the work hangs on the futures'
// callbacks, which therefore hold the container pointer, the id and the texts, but not the
// context.
void confirmUnlink(BuildContext& context, ProviderContainer* c, std::string providerId) {
  const auto& l = su::text(context);
  // The catalogue's linking banners would tell of a link after an unlink; the neutral "Done" and
  // "Something went wrong" say what happened in every language.
  const std::string done = l.general_done(), failed = l.note_somethingWentWrong();
  ConfirmationDialog::show(context, {.title = l.auth_unlinkAccount(),
                                     .message = l.auth_unlinkAccountConfirmation(),
                                     .confirmText = l.auth_unlinkAccount(),
                                     .cancelText = l.noteOptions_cancel()})
      .then([c, providerId, done, failed](std::optional<bool> yes) {
        // A dialog closed without an answer gives an empty optional and is treated like "cancel".
        if (!yes.value_or(false)) return;
        c->read(authNotifierProvider.notifier())
            .unlink(providerId)
            .then([c, providerId, done] {
              su::logEvent(*c, AuthEvents::unlink(providerId));
              banner(*c, done, true);
            })
            .catchError([c, providerId, failed](std::exception_ptr e) {
              su::logEvent(*c, AuthEvents::unlinkError(failureText(e), providerId));
              banner(*c, failed, false);
            })
            .ignore();
      })
      .ignore();
}

// The link rows behind LinkAccountSettingsTile. It is stateful for the sake of one flag, which
// tells a linking still under way whether the rows that started it are there.
class LinkTileBody : public StatefulWidget {
 public:
  explicit LinkTileBody(std::optional<Color> background) : StatefulWidget(Key{}), background(background) {}
  std::unique_ptr<StateBase> createState() const override;
  std::optional<Color> background;
};

class LinkTileBodyState : public State<LinkTileBody> {
 public:
  // Reaches every linkProvider call that is still waiting, because each holds a copy of this
  // shared flag and not a pointer to the state.
  void dispose() override { *alive_ = false; }
  WidgetPtr build(BuildContext&) override {
    return Consumer([this](BuildContext& context, WidgetRef& ref, const WidgetPtr&) -> WidgetPtr {
      const AuthUser& user = ref.watch(authNotifierProvider);
      // The rows take no space when nobody is signed in or while the linking flag is off. A guest
      // does see them, since linking is how a guest becomes a full user.
      if (!user || !readFlag(ref, AppFlags::accountLinkingStore)) return SizedBox();
      const auto& l = su::text(context);
      const auto& palette = su::palette(context);
      auto* c = &ProviderScope::containerOf(context);
      struct Method {
        std::string id, brand, linkTitle, icon;
      };
      // Each method carries two titles: the brand for a linked row and the "link with" text for
      // one that can still be linked. The ids must match those in the user's provider data, as
      // they decide which of the two rows is built.
      const std::vector<Method> methods{{"google.com", "Google", l.auth_linkWithGoogle(), "google-logo"},
                                        {"apple.com", "Apple", l.auth_linkWithApple(), "apple-logo"},
                                        {"microsoft.com", "Microsoft", l.auth_linkWithMicrosoft(), "windows-logo"},
                                        {"password", l.auth_emailProviderName(), l.auth_linkWithEmail(), "envelope"}};
      const bool canUnlink = canUnlinkMethods(*user, readFlag(ref, AppFlags::accountUnlinkStore));
      WidgetList rows;
      for (const auto& m : methods) {
        // Points into the user's own provider list, so it is valid for this build and must not be
        // captured by a tap handler. If an id occurs twice, the later entry is the one shown.
        const cloud::UserInfo* entry = nullptr;
        for (const auto& p : user->providerData)
          if (p.providerId == m.id) entry = &p;
        if (entry) {
          std::optional<std::string> email = entry->email;
          // A password entry may come without an address of its own; the account's address is
          // shown in its place. For the other methods the subtitle then stays empty.
          if (m.id == "password" && !email) email = user->email;
          std::function<void()> tap;
          // Without permission to unlink, `tap` stays empty and the row does not react. A user
          // with Google alone thus sees the check mark but cannot remove the last method.
          if (canUnlink) tap = [c, id = m.id, &context] { confirmUnlink(context, c, id); };
          rows.push_back(SettingsTile({.key = ValueKey("link-" + m.id),
                                       .title = m.brand,
                                       .subtitle = email,
                                       .onTap = tap,
                                       .trailing = su::icon("check-circle", 20, Color(0xFF2E7D32), PhosphorWeight::fill),
                                       .leadingIcon = m.icon}));
        } else {
          std::function<void()> tap;
          // The password method needs an address and a password from the user, so it goes through
          // a dialog in linking mode. The others open their provider's sign-in and share
          // linkProvider.
          if (m.id == "password") tap = [&context] { EmailSignInDialog::show(context, {.isLinking = true}).ignore(); };
          else tap = [this, c, id = m.id, &context] { linkProvider(c, &context, alive_, id).ignore(); };
          rows.push_back(SettingsTile({.key = ValueKey("link-" + m.id),
                                       .title = m.linkTitle,
                                       .onTap = tap,
                                       .trailing = SettingsChevronTrailing(),
                                       .leadingIcon = m.icon}));
        }
      }
      WidgetPtr section = SettingsSection(rows);
      (void)palette;
      // A background was asked for: the section is set in a rounded card of that colour. Without
      // one it is returned as it is.
      if (widget().background)
        return Container({.decoration = BoxDecoration{.color = *widget().background, .borderRadius = BorderRadius::circular(16)}, .child = section});
      return section;
    });
  }

 private:
  // Shared and not a plain bool, because linkProvider reads it after this state may have been
  // destroyed.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
std::unique_ptr<StateBase> LinkTileBody::createState() const { return std::make_unique<LinkTileBodyState>(); }

// Follows the signed-in user while shown and runs `onLinked` on the change from a guest (or
// nobody) to a user who is not a guest.
class LinkedWatcher : public StatefulWidget {
 public:
  LinkedWatcher(std::function<void(const cloud::User&)> onLinked, WidgetPtr child)
      : StatefulWidget(Key{}), onLinked(std::move(onLinked)), child(std::move(child)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::function<void(const cloud::User&)> onLinked;
  WidgetPtr child;
};

class LinkedWatcherState : public State<LinkedWatcher> {
 public:
  // The current user is stored before listening starts, so the first change is compared with what
  // was true on opening. Opening the sheet as a full user therefore does not count as a fresh
  // link.
  void initState() override {
    auto& c = ProviderScope::containerOf(context());
    previous_ = c.read(authNotifierProvider);
    sub_ = c.listen(authNotifierProvider, [this](const AuthUser*, const AuthUser& next) {
      const AuthUser before = previous_;
      // Updated before `onLinked` runs, because the callback may close the sheet or cause another
      // change of user; the next comparison must not start from the old guest, or one link could
      // be told twice.
      previous_ = next;
      if (isLinkedTransition(before, next)) widget().onLinked(*next);
    });
  }
  // The listener captures `this`, so it has to end with the state; a later change of user would
  // otherwise reach a destroyed object.
  void dispose() override { sub_.close(); }
  WidgetPtr build(BuildContext&) override { return widget().child; }

 private:
  AuthUser previous_;
  ProviderSubscription<AuthUser> sub_;
};
std::unique_ptr<StateBase> LinkedWatcher::createState() const { return std::make_unique<LinkedWatcherState>(); }

// The common frame of this file's link and merge sheets: full width, as high as its children, with
// the top corners rounded. The bottom padding adds the screen's inset to 24, so an inset of 34
// gives 58 and keeps the last row clear of the system's bar.
WidgetPtr sheetBody(BuildContext& context, WidgetList children) {
  return Container({.padding = EdgeInsets::fromLTRB(16, 12, 16, MediaQuery::of(context).padding.bottom + 24),
                    .decoration = BoxDecoration{.color = su::palette(context).backgroundPrimary, .borderRadius = BorderRadius::vertical(24, 0)},
                    .width = MediaQuery::of(context).size.width,
                    .child = Column({.mainAxisSize = MainAxisSize::min,
                                     .crossAxisAlignment = CrossAxisAlignment::stretch,
                                     .spacing = 16,
                                     .children = std::move(children)})});
}

// The sheet's own background is transparent because the content paints its rounded card itself; a
// filled background would show in the corners.
SheetArgs sheetArgs() {
  SheetArgs a;
  a.isScrollControlled = true;
  a.backgroundColor = Colors::transparent;
  return a;
}

// The context above all pages, for sheets that are opened without a screen's context. It is null
// when there is no navigation object, when that object has no context, or when reading it throws a
// std::exception; the callers then open nothing.
BuildContext* rootContextOf(ProviderContainer& c) {
  try {
    auto nav = c.read(rootNavigationProvider);
    return nav ? nav->rootContext() : nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

WidgetPtr LinkAccountSettingsTile::build(BuildContext&) const { return LinkTileBody(background); }

// The short form fixes the source to the web one, with two effects in showWith: the linked event
// is logged, and `onLinked` is run.
Future<void> LinkAccountBottomSheet::show(BuildContext& context, std::function<void()> onLinked) {
  return showWith(context, LinkAccountSheetSource::tessivaneForWeb, std::move(onLinked));
}

// Completes when the sheet has closed, whatever the reason. Whether an account was linked is told
// through `onLinked` alone, so a caller must not take completion for success.
Future<void> LinkAccountBottomSheet::showWith(BuildContext& context, LinkAccountSheetSource source, std::function<void()> onLinked) {
  auto* c = &ProviderScope::containerOf(context);
  SheetArgs args = sheetArgs();
  args.settings = RouteSettings{"link_account_bottom_sheet", {}};
  Future<std::optional<std::any>> closed = showModalBottomSheet<std::any>(
      context,
      [c, source, onLinked](BuildContext& sheet) -> WidgetPtr {
        BuildContext* s = &sheet;
        return LinkedWatcher(
            [c, s, source, onLinked](const cloud::User& user) {
              // The provider is the first Google or Apple entry of the new user. A user with
              // neither leaves it "unknown": the callback returns, the sheet stays open, and
              // neither the event nor `onLinked` follows.
              std::string provider = "unknown";
              for (const auto& p : user.providerData)
                if (p.providerId == "google.com" || p.providerId == "apple.com") {
                  provider = p.providerId;
                  break;
                }
              if (provider == "unknown") return;
              if (source == LinkAccountSheetSource::tessivaneForWeb)
                su::logEvent(*c, SettingsEvents::tessivaneForWebLinkAccountLinkedEvent(provider));
              // The sheet is closed before `onLinked` is called, because that callback may open
              // something itself, and a later pop could then remove the wrong route.
              if (s->mounted()) Navigator::of(*s).maybePop();
              // A sheet opened from the settings does not run the callback, even if one was
              // passed.
              if (source != LinkAccountSheetSource::settings && onLinked) onLinked();
            },
            Consumer([s](BuildContext& inner, WidgetRef& ref, const WidgetPtr&) -> WidgetPtr {
              // The user is watched here, so the header turns from the "link" texts to the
              // "manage" texts if the guest becomes a full user while the sheet is still shown.
              const auto& l = su::text(inner);
              const AuthUser& user = ref.watch(authNotifierProvider);
              const bool linked = user && !user->isAnonymous;
              return sheetBody(inner, {SheetHeader({.title = linked ? l.linkAccount_manageTitle() : l.linkAccount_title(),
                                                    .subtitle = linked ? l.linkAccount_manageSubtitle() : l.linkAccount_subtitle(),
                                                    .onClose = [s] { Navigator::of(*s).maybePop(); }}),
                                       LinkAccountSettingsTile()});
            }));
      },
      args);
  co_await closed;
}

// ---------------------------------------------------------------------------------------------
// Credential in use

Future<bool> signedInUserHasOwnNotes(ProviderContainer& container) {
  const AuthUser user = container.read(authNotifierProvider);
  // "Yes" is the careful answer when the truth is not known, both here and after a failed check.
  // It leads to the dialog that also offers support and asks for a typed word before deleting,
  // whereas "no" leads to a plain confirmation.
  if (!user) co_return true;
  try {
    auto repository = container.read(notesRepositoryProvider);
    Future<bool> checking = repository->hasNonSampleNotes(user->uid);
    const bool has = co_await checking;
    co_return has;
  } catch (...) {
    // The failure is recorded because the caller cannot tell this fallback from a real "yes".
    recordError(std::current_exception(), StackTrace{}, "Credential-in-use notes check failed");
  }
  co_return true;
}

namespace {

// The form for a merge request. It closes with an AccountMergeRequestResult, or with nothing when
// the user leaves it; sending is left to sendMergeRequest. `initial` fills in the address that the
// failed linking reported, if there was one.
class MergeSheet : public StatefulWidget {
 public:
  explicit MergeSheet(std::optional<std::string> initial) : StatefulWidget(Key{}), initial(std::move(initial)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::optional<std::string> initial;
};

class MergeSheetState : public State<MergeSheet> {
 public:
  void initState() override {
    // The address is kept twice: in the controller for the field, and in `targetText_` for the
    // rules. The copy is set here too, so that a filled-in address enables the button before
    // anything is typed.
    target_.setText(widget().initial.value_or(""));
    targetText_ = target_.text();
  }
  WidgetPtr build(BuildContext& context) override {
    const auto& l = su::text(context);
    const auto& p = su::palette(context);
    // Builds both fields from the number of lines. One line gives a plain field whose key moves on
    // to the next; with 4 lines the field starts at two rows, may grow to four, and its key
    // inserts a line break.
    auto field = [&](TextEditingController* controller, std::string hint, TextInputType type, int lines, std::function<void(const std::string&)> changed,
                     std::optional<int> maxLength) {
      return Container({.padding = EdgeInsets::symmetric(12, 10),
                        .decoration = BoxDecoration{.border = Border::all(1, su::line), .borderRadius = BorderRadius::circular(12)},
                        .child = TextField({.controller = controller,
                                            .decoration = {.hintText = std::move(hint)},
                                            .style = TextStyle{.fontSize = 16, .color = p.textPrimary},
                                            .maxLines = lines,
                                            .minLines = lines > 1 ? std::optional(2) : std::nullopt,
                                            .keyboardType = type,
                                            .textInputAction = lines > 1 ? TextInputAction::newline : TextInputAction::next,
                                            .maxLength = maxLength,
                                            .onChanged = std::move(changed)})});
    };
    // One of the two answers. `keep_` starts as true and a tap sets it to the pill's own value
    // instead of flipping it, so exactly one pill is selected at any time and tapping the selected
    // one changes nothing.
    auto pill = [&](std::string text, bool keep) {
      const bool selected = keep_ == keep;
      return Expanded(su::tappable([this, keep] { setState([&] { keep_ = keep; }); },
                                   Container({.alignment = Alignment::center(),
                                              .padding = EdgeInsets::symmetric(10, 10),
                                              .decoration = BoxDecoration{.color = selected ? Color(0xFFF1EDFF) : Colors::white,
                                                                          .border = Border::all(1.5, selected ? su::accent : su::line),
                                                                          .borderRadius = BorderRadius::circular(999)},
                                              .child = Text(text, {.style = TextStyle{.fontSize = 14,
                                                                                      .fontWeight = selected ? FontWeight::w600 : FontWeight::w400,
                                                                                      .color = selected ? su::accent : p.textPrimary},
                                                                   .textAlign = TextAlign::center})}),
                                   text));
    };
    auto fieldLabel = [&](std::string text) {
      return Text(std::move(text), {.style = TextStyle{.fontSize = 14, .fontWeight = FontWeight::w600, .color = p.textPrimary}});
    };
    // Worked out again on each build: typing in the address field rebuilds the sheet, so the
    // button becomes active with the first character that is not a blank, and inactive again when
    // the field is cleared.
    const auto result = accountMergeResultFrom(targetText_, keep_, notes_.text());
    return SingleChildScrollView(sheetBody(
        context, {SheetHeader({.title = l.accountMerge_sheetTitle(),
                               .subtitle = l.accountMerge_sheetBody(),
                               .onClose = [&context] { Navigator::of(context).maybePop(); }}),
                  fieldLabel(l.accountMerge_targetEmailLabel()),
                  field(&target_, l.accountMerge_targetEmailHint(), TextInputType::emailAddress, 1,
                        [this](const std::string& s) { setState([&] { targetText_ = s; }); }, std::nullopt),
                  fieldLabel(l.accountMerge_keepQuestion()),
                  Row({.spacing = 8, .children = {pill(l.accountMerge_keepThis(), true), pill(l.accountMerge_keepOther(), false)}}),
                  fieldLabel(l.accountMerge_notesLabel()),
                  field(&notes_, l.accountMerge_notesHint(), TextInputType::multiline, 4, [](const std::string&) {}, 500),
                  ReusableElevatedButton({.onPressed =
                                              [&context, result] {
                                                // The value inside the std::any must be exactly an
                                                // AccountMergeRequestResult, because
                                                // sendMergeRequest asks for that type by cast;
                                                // another type would be read as if the user had
                                                // withdrawn.
                                                if (result) Navigator::of(context).pop(std::any(*result));
                                              },
                                          .label = l.accountMerge_sendButton(),
                                          .isEnabled = result.has_value(),
                                          .isExpanded = true})}));
  }

 private:
  TextEditingController target_, notes_;
  std::string targetText_;
  bool keep_ = true;
};
std::unique_ptr<StateBase> MergeSheet::createState() const { return std::make_unique<MergeSheetState>(); }

// Binds what the mail functions need to the platform channels, the log and the banners. The
// callbacks hold the bare container pointer, so the container has to outlive any mail still being
// sent.
SupportMailServices mailServices(ProviderContainer* c) {
  SupportMailServices s;
  // A reply that is not a boolean counts as opened; a plain false is what reports that the address
  // could not be opened.
  s.launchUrl = [](const std::string& url) {
    return MethodChannel("tessivane/url")
        .invokeMethod("open", nlohmann::json{{"url", url}, {"mode", "external"}})
        .then([](const nlohmann::json& r) { return r.is_boolean() ? r.get<bool>() : true; });
  };
  s.setClipboard = [](const std::string& text) {
    return MethodChannel("tessivane/clipboard").invokeMethod("setText", nlohmann::json{{"text", text}}).then([](const nlohmann::json&) {});
  };
  s.logEvent = [c](const LoggingEvent& e) { su::logEvent(*c, e); };
  s.showWarning = [c](const std::string& m) { banner(*c, m, false, true); };
  return s;
}

// Runs the whole merge request: the form, the event, the text with the account's facts, then the
// mail. Nothing is merged here. The page's context is used to open the form and not after the
// first await.
Future<void> sendMergeRequest(ProviderContainer* c, BuildContext* context, std::string providerId, std::optional<std::string> email) {
  Future<std::optional<std::any>> asked =
      showModalBottomSheet<std::any>(*context, [email](BuildContext&) -> WidgetPtr { return MergeSheet(email); }, sheetArgs());
  const std::optional<std::any> answer = co_await asked;
  // The pointer form of any_cast gives null for a wrong type instead of throwing. A sheet closed
  // without an answer, and one closed with some other value, both end the request quietly.
  const auto* result = answer ? std::any_cast<AccountMergeRequestResult>(&*answer) : nullptr;
  if (!result) co_return;
  const AccountMergeRequestResult r = *result;
  su::logEvent(*c, AuthEvents::credentialInUseContactSupport(providerId, r.targetEmail, email));
  // Read after the form has closed, so the mail describes the user as of sending, with the methods
  // linked at that moment.
  const AuthUser user = c->read(authNotifierProvider);
  std::vector<LinkedAuthProvider> linked;
  if (user)
    for (const auto& p : user->providerData) linked.push_back({p.providerId, p.email});
  const std::string intro =
      buildAccountMergeIntro(user ? user->email : std::nullopt, linked, r.keepSignedInAccount, r.targetEmail, providerId, r.notes);
  // The device's facts are an extra: without the service the pointer stays null, an empty object
  // takes their place, and the mail is still written.
  std::shared_ptr<DeviceInfoService> device;
  try {
    device = c->read(deviceInfoServiceProvider);
  } catch (const std::exception&) {
  }
  const std::optional<std::string> uid = user ? std::optional(user->uid) : std::nullopt;
  Future<std::string> building = buildSupportEmailBody(
      [device]() -> Future<nlohmann::ordered_json> {
        if (!device) return Future<nlohmann::ordered_json>::value(nlohmann::ordered_json::object());
        // The service is initialised first and asked for its parameters once that has finished.
        // The callback holds its own shared pointer, which keeps the service in being until then.
        return device->initialize().then([device] { return device->standardParameters(); });
      },
      uid, intro);
  const std::string body = co_await building;
  const auto l = catalogue(*c);
  // The subject joins the current uid and the wanted address. The three escaped bytes are the
  // UTF-8 form of U+2194, the arrow pointing both ways. Without a user, the part before the arrow
  // is empty.
  Future<void> sending =
      sendEmail(body, *l, mailServices(c), "Account Merge Request - " + uid.value_or("") + " \xE2\x86\x94 " + r.targetEmail);
  co_await sending;
}

// The guest profile is given up: its account and data go in the back end, and the app starts
// again signed out, so that the existing account can sign in.
Future<void> giveUpGuestProfile(ProviderContainer* c, std::string providerId) {
  su::logEvent(*c, AuthEvents::credentialInUseDeleteConfirmed(providerId));
  auto& auth = c->read(authNotifierProvider.notifier());
  const AuthUser user = c->read(authNotifierProvider);
  // Checked again at this point because the user may have changed while the dialogs were open.
  // Deletion is meant for a guest; a full account is not deleted here but merely signed out.
  if (user && user->isAnonymous) {
    try {
      // Logging is optional for the deletion: if its provider throws a std::exception, the pointer
      // stays null and the deletion goes ahead with what authAnalyticsOf makes of that.
      std::shared_ptr<LoggingService> logging;
      try {
        logging = c->read(loggingServiceProvider);
      } catch (const std::exception&) {
      }
      Future<DeleteAccountResult> deleting = auth.deleteAccount(authAnalyticsOf(logging));
      co_await deleting;
      // A deletion that went through ends here; the sign-out below is for the other cases.
      co_return;
    } catch (...) {
      recordError(std::current_exception(), StackTrace{}, "Guest profile deletion failed");
    }
  }
  // Reached when the deletion failed or the user is not a guest. It stands after the catch block
  // because a handler cannot await, and it still lets the user leave the profile when the back end
  // refused.
  Future<void> out = auth.signOut();
  co_await out;
}

}  // namespace

// The account-deletion flow's "Contact support": the support e-mail with the device's facts and
// the user's id; any failure is left unsaid (a missing mail app is handled by sendEmail).
Future<void> openSupportEmail(ProviderContainer* c) {
  // The try block spans the awaits too, so a failure while the text is built or the mail is sent
  // also ends here and does not reach the deletion flow.
  try {
    const AuthUser user = c->read(authNotifierProvider);
    const std::optional<std::string> uid = user ? std::optional(user->uid) : std::nullopt;
    std::shared_ptr<DeviceInfoService> device;
    try {
      device = c->read(deviceInfoServiceProvider);
    } catch (const std::exception&) {
    }
    Future<std::string> building = buildSupportEmailBody(
        [device]() -> Future<nlohmann::ordered_json> {
          if (!device) return Future<nlohmann::ordered_json>::value(nlohmann::ordered_json::object());
          return device->initialize().then([device] { return device->standardParameters(); });
        },
        uid);
    const std::string body = co_await building;
    const auto l = catalogue(*c);
    Future<void> sending = sendSupportEmail(body, *l, mailServices(c), uid);
    co_await sending;
  } catch (...) {
  }
}

// Decides what to offer when the chosen sign-in already belongs to another account. A user with
// notes gets three choices: cancel, contact support, or delete the profile after typing a word. A
// user without notes gets one yes-or-no question. Both ways of deleting end in giveUpGuestProfile.
Future<void> handleCredentialAlreadyInUse(BuildContext& context, std::string providerId, std::optional<std::string> email) {
  BuildContext* page = &context;
  auto* c = &ProviderScope::containerOf(context);
  Future<bool> checking = signedInUserHasOwnNotes(*c);
  const bool hasNotes = co_await checking;
  // The notes check takes time and the page may have closed meanwhile. The event below is logged
  // after this test, so it does not count dialogs that had no page to appear on.
  if (!page->mounted()) co_return;
  su::logEvent(*c, AuthEvents::credentialInUseDialogShown(providerId, hasNotes, email));
  const auto l = catalogue(*c);
  const std::string name = providerDisplayName(providerId, l->auth_emailProviderName());
  if (hasNotes) {
    // The address is named in the text when the provider reported one; an absent or empty address
    // falls back to the text that names the provider alone.
    const std::string message = email && !email->empty() ? l->auth_credentialInUseWithNotesNamed(name, *email)
                                                         : l->auth_credentialInUseWithNotesProvider(name);
    // These names stand for the numbers the three buttons pop with: cancel is 0, support 1, remove
    // 2. The order here and the numbers in the actions have to change together.
    enum { cancel, support, remove };
    BuildContext* dialog = nullptr;
    (void)dialog;
    Future<std::optional<int>> asked = AdaptiveDialog::show<int>(
        *page, l->auth_credentialInUseTitle(),
        {AdaptiveDialogAction{.label = l->noteOptions_cancel(), .onPressed = [page] { Navigator::of(*page, true).pop(std::any(0)); }, .isDefault = true},
         AdaptiveDialogAction{.label = l->auth_credentialInUseContactSupport(), .onPressed = [page] { Navigator::of(*page, true).pop(std::any(1)); }},
         AdaptiveDialogAction{.label = l->auth_credentialInUseDeleteProfile(),
                              .onPressed = [page] { Navigator::of(*page, true).pop(std::any(2)); },
                              .isDestructive = true}},
        message);
    const std::optional<int> choice = co_await asked;
    // A dialog dismissed without a button gives an empty optional, which equals none of the names,
    // so nothing happens. The request is started without waiting, and this function returns while
    // the form is still open.
    if (choice == support && page->mounted()) sendMergeRequest(c, page, providerId, email).ignore();
    if (choice == remove && page->mounted()) {
      // The same translated word goes into the hint and into the check, so what the user is told
      // to type is what the dialog compares with, in any language.
      const std::string word = l->destructive_confirmation_word_delete();
      DestructiveConfirmationDialog::show(*page, {.title = l->auth_credentialInUseDeleteProfile(),
                                                  .message = l->auth_credentialInUseDeleteMessage(),
                                                  .confirmationWord = word,
                                                  .hintText = l->destructive_confirmation_type_hint(word),
                                                  .confirmText = l->auth_credentialInUseDeleteProfile(),
                                                  .cancelText = l->noteOptions_cancel()})
          .then([c, providerId](std::optional<bool> yes) {
            // Anything but a clear yes keeps the profile. The callback holds the container and the
            // id but not the page, which may have gone by the time the answer comes.
            if (yes.value_or(false)) giveUpGuestProfile(c, providerId).ignore();
          })
          .ignore();
    }
    co_return;
  }
  // With no notes of the user's own to lose, one confirmation is enough and no word has to be
  // typed.
  Future<std::optional<bool>> asked = ConfirmationDialog::show(*page, {.title = l->auth_credentialInUseTitle(),
                                                                       .message = l->auth_credentialInUseNoNotes(),
                                                                       .confirmText = l->auth_credentialInUseDeleteProfile(),
                                                                       .cancelText = l->noteOptions_cancel(),
                                                                       .isDestructive = true});
  const std::optional<bool> yes = co_await asked;
  if (!yes.value_or(false)) co_return;
  // Awaited here, unlike in the branch above, so the caller's future completes after the profile
  // has been given up.
  Future<void> giving = giveUpGuestProfile(c, providerId);
  co_await giving;
}

// ---------------------------------------------------------------------------------------------
// Web access drawer and link gate

std::string desktopPageLink() { return "https://tessivane.app/desktop"; }

namespace {

// Hands the link to the platform's share channel. The origin is a fixed square of 1 by 1, as no
// button's position is passed in. An error is turned into an empty JSON value, so a failed share
// shows the user nothing.
void shareDesktopLink() {
  MethodChannel("tessivane/share")
      .invokeMethod("share", nlohmann::json{{"text", desktopPageLink()}, {"origin", {{"x", 1}, {"y", 1}, {"width", 1}, {"height", 1}}}})
      .catchError([](std::exception_ptr) { return nlohmann::json(); })
      .ignore();
}

// `onShare` runs first, for guests too, so it tells of the tap and not of a completed share. A
// full user goes straight to the share sheet; a guest has to link an account first.
Future<void> onDrawerShare(ProviderContainer* c, BuildContext* drawer, std::function<void()> onShare) {
  if (onShare) onShare();
  const AuthUser user = c->read(authNotifierProvider);
  if (isGuest(user)) {
    if (drawer->mounted()) Navigator::of(*drawer).maybePop();
    // The drawer was closed above so that the gate does not lie on top of it. Once the guest has
    // linked, the drawer is opened anew for a second tap on share; this time it comes without the
    // `onShare` callback.
    Future<void> gate = MacDrawerLinkGateSheet::showWithContainer(*c, [c] { MacAppDrawerSheet::showWithContainer(*c).ignore(); });
    co_await gate;
    co_return;
  }
  shareDesktopLink();
}

}  // namespace

// Logs the screen view and then opens the drawer. The logging lives here and not in open(), so
// calling open() directly shows the same drawer without the event.
Future<void> MacAppDrawerSheet::showWithContainer(ProviderContainer& container, std::function<void()> onShare) {
  const nlohmann::ordered_json properties{{"source", "webAccessIntro"}};
  su::logEvent(container, ScreenViewEvents::screenView("mac_app_drawer", &properties));
  return open(container, std::move(onShare));
}

Future<void> MacAppDrawerSheet::open(ProviderContainer& container, std::function<void()> onShare) {
  auto* c = &container;
  BuildContext* root = rootContextOf(*c);
  // With no root context there is nothing to show the sheet on; the future simply completes.
  if (!root) co_return;
  Future<std::optional<std::any>> closed = showModalBottomSheet<std::any>(
      *root,
      [c, onShare](BuildContext& sheet) -> WidgetPtr {
        const auto& l = su::text(sheet);
        const auto& p = su::palette(sheet);
        BuildContext* s = &sheet;
        // The picture's height is derived from this width by its own proportions, so that nothing
        // is cut off: a width of 400 gives 400 × 540 / 1200 = 180.
        const double heroWidth = MediaQuery::of(sheet).size.width;
        return Container(
            {.key = ValueKey("mac-app-drawer"),
             .decoration = BoxDecoration{.color = p.backgroundPrimary, .borderRadius = BorderRadius::vertical(24, 0)},
             .width = MediaQuery::of(sheet).size.width,
             .child = Column(
                 {.mainAxisSize = MainAxisSize::min,
                  .crossAxisAlignment = CrossAxisAlignment::stretch,
                  .children = {
                      // The hero across the full width (its picture is 1200 × 540), the drag
                      // handle over its top edge.
                      Stack({.alignment = Alignment::topCenter(),
                             .children = {Image::asset("assets/images/features/mac_app_drawer_hero.png",
                                                       {.key = ValueKey("mac-drawer-hero"),
                                                        .width = heroWidth,
                                                        .height = heroWidth * 540.0 / 1200.0,
                                                        .fit = BoxFit::cover,
                                                        .borderRadius = BorderRadius::vertical(24, 0)}),
                                          Padding(EdgeInsets::fromLTRB(0, 10, 0, 0),
                                                  SizedBox({.width = 48, .height = 5, .child = DragHandle(ValueKey("mac-drawer-handle"))}))}}),
                      Padding(EdgeInsets::fromLTRB(20, 16, 20, MediaQuery::of(sheet).padding.bottom + 24),
                              Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                      .spacing = 12,
                                      .children = {Container({.padding = EdgeInsets::symmetric(10, 4),
                                                              .decoration = BoxDecoration{.color = Color(0xFFF1EDFF), .borderRadius = BorderRadius::circular(999)},
                                                              .child = Text(l.macDrawer_betaChip(), {.style = TextStyle{.fontSize = 12,
                                                                                                                        .fontWeight = FontWeight::w600,
                                                                                                                        .color = su::accent}})}),
                                                   Text(l.macDrawer_title(), {.style = TextStyle{.fontSize = 22, .fontWeight = FontWeight::w700,
                                                                                                 .color = p.textPrimary}}),
                                                   Text(l.macDrawer_body(), {.style = TextStyle{.fontSize = 15, .color = p.textSecondary}}),
                                                   ReusableElevatedButton({.key = ValueKey("mac-drawer-share"),
                                                                           .onPressed = [c, s, onShare] { onDrawerShare(c, s, onShare).ignore(); },
                                                                           .label = l.macDrawer_shareLink(),
                                                                           .icon = su::icon("export", 18, Colors::white),
                                                                           .isExpanded = true})}}))}})});
      },
      sheetArgs());
  co_await closed;
}

// Shows a guest the link rows and waits for the link. The future completes when the sheet closes,
// with or without a link, so the way onward has to go through `onLinked`.
Future<void> MacDrawerLinkGateSheet::showWithContainer(ProviderContainer& container, std::function<void()> onLinked) {
  BuildContext* root = rootContextOf(container);
  if (!root) co_return;
  Future<std::optional<std::any>> closed = showModalBottomSheet<std::any>(
      *root,
      [onLinked](BuildContext& sheet) -> WidgetPtr {
        BuildContext* s = &sheet;
        const auto& l = su::text(sheet);
        return LinkedWatcher(
            [s, onLinked](const cloud::User&) {
              // Closing comes before the callback: onDrawerShare passes one that opens the drawer
              // again, and a pop after that could take away the new drawer instead of this gate.
              // Any method counts here, a password or Microsoft included.
              if (s->mounted()) Navigator::of(*s).maybePop();
              if (onLinked) onLinked();
            },
            sheetBody(sheet, {SheetHeader({.key = ValueKey("mac-link-gate"),
                                           .title = l.macGate_title(),
                                           .subtitle = l.macGate_body(),
                                           .onClose = [s] { Navigator::of(*s).maybePop(); }}),
                              LinkAccountSettingsTile()}));
      },
      sheetArgs());
  co_await closed;
}

// ---------------------------------------------------------------------------------------------
// Promotional push

bool PromoPushConsentRepository::consentOf(const nlohmann::json& userDoc) {
  // Consent holds unless it was withdrawn: an explicit false is the one value that gives false. A
  // missing document, a missing field, a null or a string such as "false" all give true.
  if (!userDoc.is_object()) return true;
  const auto it = userDoc.find("promoPushOptIn");
  return !(it != userDoc.end() && it->is_boolean() && !it->get<bool>());
}

Stream<bool> PromoPushConsentRepository::watch(const std::string& uid) const {
  // A document that does not exist is passed on as a JSON null, which consentOf reads as consent.
  return store_->watchDocument("users/" + uid).map([](const cloud::DocumentSnapshot& s) {
    return consentOf(s.exists ? s.data() : nlohmann::json());
  });
}

Future<void> PromoPushConsentRepository::setOptIn(const std::string& uid, bool optIn) const {
  // The choice and its time go out in one update, so neither is stored without the other. The time
  // is left to the server and does not depend on the device's clock.
  return store_->update("users/" + uid, nlohmann::json{{"promoPushOptIn", optIn}, {"promoPushOptInUpdatedAt", cloud::serverTimestamp()}});
}

const Provider<std::shared_ptr<PromoPushConsentRepository>> promoPushConsentRepositoryProvider =
    Provider<std::shared_ptr<PromoPushConsentRepository>>::autoDispose(
        [](Ref& ref) { return std::make_shared<PromoPushConsentRepository>(ref.read(notesDocumentStoreProvider)); },
        {.name = "promoPushConsentRepositoryProvider"});

// Tells a toggle() that is still waiting for its write that the controller is gone; the flag is
// shared, so it can be read after this object has been destroyed.
PromoPushConsentController::~PromoPushConsentController() { *disposed_ = true; }

// Joins a future and a stream: the first value from the document completes the future that this
// method returns, and each later one replaces the state directly. A change of uid runs it again
// with a new stream.
Future<bool> PromoPushConsentController::build() {
  const std::optional<std::string> uid =
      ref().watch(authNotifierProvider.select([](const AuthUser& u) { return u ? std::optional(u->uid) : std::nullopt; }));
  // Without a user the answer is the same default that consentOf gives for a missing document.
  if (!uid) return Future<bool>::value(true);
  auto repository = ref().read(promoPushConsentRepositoryProvider);
  auto first = std::make_shared<Completer<bool>>();
  // This build's stream; a rebuild (another user) or the holder's end stops it.
  auto live = std::make_shared<bool>(true);
  // A copy for the stream's callback, which runs after this method has returned.
  Ref r = ref();
  auto sub = std::make_shared<StreamSubscription<bool>>(repository->watch(*uid).listen(
      [this, first, live, r](bool consent) mutable {
        // An event already on its way can arrive after the subscription was given up. Dropping it
        // keeps one user's consent from being written into the state, or reported, for the next.
        if (!*live) return;
        try {
          // Each value is reported as a user property, the first one included. Logging that fails
          // or is missing must not hold back the consent itself, so its errors end here.
          if (auto logging = r.read(loggingServiceProvider))
            logging->setUserProperties(nlohmann::ordered_json{{"promo_push_opt_in", consent}}).catchError([](std::exception_ptr) {}).ignore();
        } catch (const std::exception&) {
        }
        if (!first->isCompleted()) first->complete(consent);
        else setState(AsyncValue<bool>::data(consent));
      },
      [first](std::exception_ptr e) {
        // An error before the first value becomes the result of the build. After that the future
        // is already complete, and a second completion is avoided; the state keeps its last value.
        if (!first->isCompleted()) first->completeError(e);
      }));
  // The flag is cleared before the cancel, because cancelling is asynchronous and values may still
  // arrive until it is done.
  ref().onDispose([sub, live] {
    *live = false;
    sub->cancel().ignore();
  });
  return first->future();
}

// Flips the consent on the screen at once, then writes it, and goes back if the write fails.
// Everything needed from the container is fetched before the await, since the controller may be
// disposed while the write runs.
Future<void> PromoPushConsentController::toggle() {
  auto& c = ref();
  const AuthUser user = c.read(authNotifierProvider);
  if (!user) co_return;
  // While nothing is loaded the consent counts as given, just as the row shows it, so a tap at
  // that moment turns it off: `current` is true and false is written.
  const bool current = state().hasValue() ? state().value() : true;
  // A copy of the shared pointer, kept in the coroutine. Reading the member after the await would
  // go through `this`, which may no longer exist.
  auto disposed = disposed_;
  setState(AsyncValue<bool>::data(!current));
  auto repository = c.read(promoPushConsentRepositoryProvider);
  std::shared_ptr<LoggingService> logging;
  std::shared_ptr<GlobalNotificationManager> banners;
  try {
    logging = c.read(loggingServiceProvider);
    banners = c.read(globalNotificationManagerProvider);
  } catch (const std::exception&) {
  }
  // The English text is a fallback for the case that the catalogue cannot be read; normally the
  // translated one replaces it. It is settled before the write, so the failure path has no more
  // lookups to do.
  std::string errorText = "Couldn't update this setting. Please try again.";
  try {
    errorText = c.read(localeNotifierProvider.notifier()).getAppLocalizations()->settings_promoPush_error();
  } catch (const std::exception&) {
  }
  try {
    Future<void> writing = repository->setOptIn(user->uid, !current);
    co_await writing;
    // Logged after the write has succeeded, so a refused change does not count as a toggle. It
    // carries the new value.
    if (logging) logging->logEvent(SettingsEvents::promoPushOptInToggled(!current)).catchError([](std::exception_ptr) {}).ignore();
  } catch (...) {
    // The old value returns if the controller still exists. The report and the banner below do not
    // depend on it, so the user hears of the failure even after leaving the page.
    if (!*disposed) setState(AsyncValue<bool>::data(current));
    recordError(std::current_exception(), StackTrace{}, "Failed to update promo push consent");
    if (banners) banners->showError(errorText);
  }
}

const AsyncNotifierProvider<PromoPushConsentController> promoPushConsentControllerProvider =
    AsyncNotifierProvider<PromoPushConsentController>::autoDispose({.name = "promoPushConsentControllerProvider"});

// The row for the promotional-push consent. While the value is loading, or has failed without a
// value, the switch stands at on, matching the default that toggle() starts from.
WidgetPtr PromoPushSettingsTile() {
  return Consumer([](BuildContext& context, WidgetRef& ref, const WidgetPtr&) -> WidgetPtr {
    const auto& l = su::text(context);
    const AsyncValue<bool>& consent = ref.watch(promoPushConsentControllerProvider);
    const bool on = consent.hasValue() ? consent.value() : true;
    auto* c = &ProviderScope::containerOf(context);
    // Both the row and its switch call this. The value the switch passes is ignored, because
    // toggle() works out the new one from the controller's state, so the two ways of tapping
    // cannot disagree.
    auto toggle = [c] { c->read(promoPushConsentControllerProvider.notifier()).toggle().ignore(); };
    return SettingsTile({.key = ValueKey("promo-push-tile"),
                         .title = l.settings_promoPush_title(),
                         .subtitle = l.settings_promoPush_subtitle(),
                         .onTap = toggle,
                         .trailing = ReusableSwitch({.key = ValueKey("promo-push-switch"), .value = on, .onChanged = [toggle](bool) { toggle(); }}),
                         .leadingIcon = "megaphone"});
  });
}

}  // namespace tess::app
