/*
 * Sends one note summary by e-mail and turns whatever the send does into a ManualShareOutcome, so
 * its failures reach the caller as values. A busy flag spans the call: a share() that finds it set
 * returns at once, with nothing sent or logged. The attempt is logged before the send and the
 * result after it, and the note is reloaded only on success.
 */
#include "tess/app/features/calendar/manual_share_summary.hpp"

#include <exception>

#include "tess/app/core/logging/events/attendees_share_events.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/cloud/cloud_error.hpp"

namespace tess::app {

Future<ManualShareOutcome> ManualShareSummary::share() {
  if (*busy_) co_return ManualShareGenericError{std::nullopt, std::string("in_progress")};
  auto busy = busy_;
  *busy = true;
  auto log = deps_.logEvent;
  const std::string noteId = noteId_;
  if (log) log(AttendeesShareEvents::attemptManualShare(noteId));
  // The failure is stored here and sorted out later, so one line after the try clears the busy
  // flag for success and failure alike.
  std::exception_ptr failure;
  try {
    auto sending = deps_.functions->sendNoteSummaryEmail(noteId, recipientEmail_);
    co_await sending;
  } catch (...) {
    failure = std::current_exception();
  }
  *busy = false;
  if (!failure) {
    if (log) log(AttendeesShareEvents::reportManualShareResult(noteId, true));
    if (deps_.reloadNote) deps_.reloadNote(noteId);
    co_return ManualShareSuccess{};
  }
  try {
    std::rethrow_exception(failure);
  } catch (const cloud::CloudException& e) {
    const std::string code = e.code();
    const nlohmann::json& details = e.details();
    std::optional<std::string> reason;
    std::optional<std::int64_t> wait;
    if (details.is_object()) {
      // A reason that is not text is kept in its JSON form, so the number 7 becomes "7"; null
      // counts as absent.
      if (auto r = details.find("reason"); r != details.end() && !r->is_null()) reason = r->is_string() ? r->get<std::string>() : r->dump();
      // A wait that is not a whole number is taken as absent (60 s), not as a failed share.
      if (auto w = details.find("retryAfterSeconds"); w != details.end() && w->is_number_integer()) wait = w->get<std::int64_t>();
    }
    if (log) log(AttendeesShareEvents::reportManualShareResult(noteId, false, reason.value_or(code), wait));
    if (code == "resource-exhausted") co_return ManualShareThrottled{wait.value_or(60)};
    // The code alone does not decide: failed-precondition with another reason, or with none, ends
    // as a generic error that carries both.
    if (code == "failed-precondition" && reason == "summaryNotReady") co_return ManualShareSummaryNotReady{};
    if (code == "failed-precondition" && reason == "noCalendarEvent") co_return ManualShareCalendarEventMissing{};
    co_return ManualShareGenericError{code, reason};
  } catch (...) {
  }
  if (log) log(AttendeesShareEvents::reportManualShareResult(noteId, false, std::string("unknown")));
  co_return ManualShareGenericError{std::nullopt, std::string("unknown")};
}

}  // namespace tess::app
