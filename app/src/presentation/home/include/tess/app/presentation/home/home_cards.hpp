#pragma once
// Two small parts of the home screen: the card of a pending note (a note whose creation failed on
// the device) and the landing-page name with the footers the record bar shows to users who came
// from the meeting-notes or video-transcription landing page.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tess/runtime/future.hpp>
#include <tess/state/notifier.hpp>
#include <tess/state/provider.hpp>
#include <tess/toolkit/consumer.hpp>
#include <tess/toolkit/widget.hpp>

#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/note_models/pending_note.hpp"

namespace tess::app {

// ---- pending note card ----

// "Just now", "1 minute ago", "5 hours ago", "2 days ago": always English.
std::string formatTimeAgo(DateTime createdAt, DateTime now);
// The icon of the input's kind.
std::string pendingNoteKindIcon(const PendingNoteInput& input);
// The duration chip ("01:05", "01:02:05") of a recording, YouTube link or podcast episode with a
// known duration; none for the other kinds.
std::optional<std::string> pendingNoteDurationText(const PendingNoteInput& input);

// One pending note with its Retry and Discard buttons. The card only reports the presses; while
// `retrying` both buttons are disabled, and while `retryHeld` (the note-creation cooldown) Retry
// is disabled and reads "Try later".
class PendingNoteItemCard : public ui::StatelessWidget {
 public:
  struct Args {
    PendingNote note;
    bool retrying = false;
    bool retryHeld = false;
    std::function<void()> onRetry;
    std::function<void()> onDiscard;
    // The age is measured against this time (now when absent).
    std::optional<DateTime> now;
  };
  explicit PendingNoteItemCard(Args args, ui::Key key = {}) : StatelessWidget(std::move(key)), args(std::move(args)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  Args args;
};

// The pending notes of the notes-attention sheet, one card each: Retry checks that the note's
// file is still there and retries its creation (a second press while it runs does nothing);
// Discard asks first, then removes the pending note. `Hooks` are the sheet's banners and dialog.
struct PendingNotesHooks {
  std::function<void(bool success, const std::string& message)> showBanner;
  // A destructive confirmation: true when the action was chosen.
  std::function<Future<bool>(const std::string& title, const std::string& message, const std::string& action,
                             const std::string& cancel)>
      confirm;
  // Whether the note-creation cooldown holds Retry back.
  std::function<bool()> retryHeld;
  // The data-protection consent, asked over the list before a retry sends the note's content
  // again: true when given (now or earlier).
  std::function<Future<bool>(ui::BuildContext& context, const std::string& source)> askConsent;
};
ui::WidgetPtr PendingNotesSection(PendingNotesHooks hooks);

// ---- landing-page name ----

inline constexpr const char* kMeetingNotesLandingName = "meeting_notes_app";
inline constexpr const char* kTranscribeVideoLandingName = "transcribevideo";

// The landing page a link came from, kept under the preference "onboarding_name"; "default"
// when none was ever stored. One for the whole app.
class OnboardingName : public Notifier<std::string> {
 public:
  std::string build() override;
  // Makes `name` the current value at once, then stores it and reports the change. A failed
  // write fails the call (the value stays changed, no change is reported).
  Future<void> setOnboardingName(std::string name);
  // The predicates read "cpp_empty_state_enabled" at each call and compare the name exactly.
  bool isMeetingNotesCpp();
  bool isTranscribeVideoCpp();
  bool isCppUser() { return isMeetingNotesCpp() || isTranscribeVideoCpp(); }

 private:
  bool cppEnabled();
};
extern const NotifierProvider<OnboardingName> onboardingNameProvider;

// The decoded value of the query parameter "onboarding_name" of a link, if it has one.
std::optional<std::string> onboardingNameOfLink(std::string_view url);

// The record bar's footer for a landing-page user (meeting notes: a large "Record" button;
// video transcription: a large "Upload Video" button; each with a "+" that opens the import
// sheet), or null for the usual controls. Needs the home page's port above it.
ui::WidgetPtr landingPageFooter(ui::WidgetRef& ref);

}  // namespace tess::app
