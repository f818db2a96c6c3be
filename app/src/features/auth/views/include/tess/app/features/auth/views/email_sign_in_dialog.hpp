#pragma once
// Sign-in by e-mail link: the dialog that takes the address and sends the link (or completes the
// sign-in with a link the app already holds), and the dialog for a link that can no longer be used.

#include <memory>
#include <optional>
#include <string>

#include <tess/runtime/future.hpp>
#include <tess/toolkit/widget.hpp>

namespace tess {
class ProviderContainer;
}

namespace tess::app {

inline constexpr const char* kPendingMagicLinkEmailKey = "pending_magic_link_email";
inline constexpr const char* kPendingEmailLinkKey = "pending_email_link";

// The address check of the dialog, on the trimmed text.
bool isValidEmailAddress(const std::string& trimmed);
std::string trimAddress(const std::string& text);

struct EmailSignInDialogArgs {
  bool isLinking = false;
  std::optional<std::string> pendingLink;
};

class EmailSignInDialog : public tess::ui::StatefulWidget {
 public:
  using Args = EmailSignInDialogArgs;
  explicit EmailSignInDialog(Args a, tess::ui::Key key = {}) : StatefulWidget(std::move(key)), args(std::move(a)) {}
  std::unique_ptr<tess::ui::StateBase> createState() const override;
  // Opens the dialog (route "email_sign_in_dialog"); completes when it closes.
  static Future<void> show(tess::ui::BuildContext& context, Args args = Args());
  Args args;
};

class MagicLinkExpiredDialog {
 public:
  // Over the root navigator's current screen; nothing when there is none.
  static Future<void> show(tess::ui::BuildContext& rootContext, std::optional<std::string> email = std::nullopt);
};

}  // namespace tess::app
