#pragma once
// Linking sign-in methods: the card of methods with its link and unlink rules, the sheet that
// shows it alone, what happens when the chosen credential belongs to another account (give the
// guest profile up, or ask support to merge), the user's stored e-mail, the web access drawer with
// its link gate, and the promotional-push consent.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/state/async_provider.hpp"
#include "tess/state/provider.hpp"
#include "tess/toolkit/style.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::cloud {
class DocumentStore;
struct User;
}  // namespace tess::cloud

namespace tess {
class ProviderContainer;
}

namespace tess::app {

// ---- The e-mail stored in the user's document.
struct UserEmail {
  std::optional<std::string> email;
  bool operator==(const UserEmail& o) const { return email == o.email; }
  nlohmann::json toMap() const;
  std::string toString() const;
};
// Reads the e-mail of users/{uid} as the document changes.
class UserEmailRepository {
 public:
  explicit UserEmailRepository(std::shared_ptr<cloud::DocumentStore> store) : store_(std::move(store)) {}
  // Live: a document without data gives the empty record. A failure of the stream is reported
  // (unless it is the store's sign-out race) and then passed on.
  Stream<UserEmail> watchUserEmail(const std::string& uid) const;

 private:
  std::shared_ptr<cloud::DocumentStore> store_;
};
extern const Provider<std::shared_ptr<const UserEmailRepository>> userEmailRepositoryProvider;
// Live; nobody signed in gives one empty record; a failed stream reaches the listeners (no e-mail).
extern const StreamProvider<UserEmail> userEmailProvider;

// ---- The card of sign-in methods.
// "Google", "Apple", "Microsoft", the catalogue's "Email" for "password"; any other id unchanged.
std::string providerDisplayName(const std::string& providerId, const std::string& emailName);
// Unlinking is offered when the flag is on and at least two of the four known methods are linked.
bool canUnlinkMethods(const cloud::User& user, bool unlinkFlag);
// A change of the signed-in user that counts as "linked": from nobody or a guest to a user who is
// not a guest.
bool isLinkedTransition(const std::optional<cloud::User>& previous, const std::optional<cloud::User>& next);

class LinkAccountSettingsTile : public ui::StatelessWidget {
 public:
  explicit LinkAccountSettingsTile(std::optional<ui::Color> background = std::nullopt, ui::Key key = {})
      : StatelessWidget(std::move(key)), background(background) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  std::optional<ui::Color> background;
};

enum class LinkAccountSheetSource { tessivaneForWeb, accountLinkingIntro, settings };

struct LinkAccountBottomSheet {
  // With the source tessivaneForWeb.
  static Future<void> show(ui::BuildContext& context, std::function<void()> onLinked = {});
  static Future<void> showWith(ui::BuildContext& context, LinkAccountSheetSource source, std::function<void()> onLinked = {});
};

// ---- Credential in use and the merge request.
struct AccountMergeRequestResult {
  std::string targetEmail;  // trimmed, not empty
  bool keepSignedInAccount = true;
  std::optional<std::string> notes;  // trimmed; none when empty
  bool operator==(const AccountMergeRequestResult&) const = default;
};
// The sheet's answer from what was typed and chosen; none while the trimmed address is empty.
std::optional<AccountMergeRequestResult> accountMergeResultFrom(const std::string& targetEmail, bool keepSignedInAccount,
                                                                const std::string& notes);

// What the linking failure offers: a guest without notes of their own gives the guest profile up;
// anyone else may also ask for a merge. A failed notes check counts as having notes.
Future<bool> signedInUserHasOwnNotes(ProviderContainer& container);
// Runs after a link failed with "credential-already-in-use" or "email-already-in-use".
Future<void> handleCredentialAlreadyInUse(ui::BuildContext& context, std::string providerId, std::optional<std::string> email);

// ---- Web access drawer and its link gate.
enum class MacDrawerSource { webAccessIntro };
struct MacAppDrawerSheet {
  // Logs the drawer's screen view and opens it; `onShare` runs first on every share tap.
  static Future<void> showWithContainer(ProviderContainer& container, std::function<void()> onShare = {});
  // Opens the drawer without logging its screen view, for a caller that logged it itself (the
  // web-access introduction).
  static Future<void> open(ProviderContainer& container, std::function<void()> onShare);
};
struct MacDrawerLinkGateSheet {
  static Future<void> showWithContainer(ProviderContainer& container, std::function<void()> onLinked);
};
// The product's page for desktops (a setting of the product).
std::string desktopPageLink();

// ---- Promotional push consent ("users/{uid}.promoPushOptIn", true unless false).
class PromoPushConsentRepository {
 public:
  explicit PromoPushConsentRepository(std::shared_ptr<cloud::DocumentStore> store) : store_(std::move(store)) {}
  Stream<bool> watch(const std::string& uid) const;
  Future<void> setOptIn(const std::string& uid, bool optIn) const;
  static bool consentOf(const nlohmann::json& userDoc);

 private:
  std::shared_ptr<cloud::DocumentStore> store_;
};
extern const Provider<std::shared_ptr<PromoPushConsentRepository>> promoPushConsentRepositoryProvider;

class PromoPushConsentController : public AsyncNotifier<bool> {
 public:
  Future<bool> build() override;
  // Flips the consent at once; a failed write puts it back, reports and shows the error banner.
  Future<void> toggle();
  ~PromoPushConsentController() override;

 private:
  std::shared_ptr<bool> disposed_ = std::make_shared<bool>(false);
};
extern const AsyncNotifierProvider<PromoPushConsentController> promoPushConsentControllerProvider;

ui::WidgetPtr PromoPushSettingsTile();

}  // namespace tess::app
