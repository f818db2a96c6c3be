/*
 * Turns failures of note creation into messages for the user and checks beforehand whether a note
 * limit is reached. The classifier reduces an error code or text to a category, and the category
 * selects an entry of the message catalogue. Limits are read from a payload with fallbacks and
 * bounds, then compared with the day's count and the count of a recent window. The pre-check
 * numbers its fetches so that a late answer cannot overwrite a newer one, and a failed count
 * leaves creation open. A small controller passes on the request to open a new note.
 */
#include "tess/app/features/notes/providers/note_creation.hpp"

#include <algorithm>
#include <cctype>
#include <map>

#include <nlohmann/json.hpp>

#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/cloud/cloud_error.hpp"

namespace tess::app {

namespace {

std::string upper(std::string s) {
  // The unsigned char parameter matters: std::toupper is undefined for negative values, which
  // bytes of non-ASCII text can have as plain char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

bool containsAny(const std::string& text, std::initializer_list<const char*> needles) {
  return std::any_of(needles.begin(), needles.end(), [&](const char* n) { return text.find(n) != std::string::npos; });
}

// Rethrowing is the way to learn the type behind an exception_ptr. Anything but a CloudException
// has no code.
std::optional<std::string> cloudCode(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const cloud::CloudException& x) {
    return x.code();
  } catch (...) {
    return std::nullopt;
  }
}

std::string textOf(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "";
  }
}

}  // namespace

NoteCreationMessages::NoteCreationMessages(std::shared_ptr<const AppLocalizations> catalogue)
    : catalogue_(std::move(catalogue)) {
  // Checked once here, so the other methods can use the catalogue without a null test.
  if (!catalogue_) throw std::invalid_argument("NoteCreationMessages: a catalogue is required");
}

NoteCreationMessages::NoteCreationMessages(const AppLocalizations& catalogue)
    : catalogue_(std::make_shared<const AppLocalizations>(catalogue)) {}

std::string NoteCreationMessages::text(const std::string& key) const {
  using Accessor = std::string (AppLocalizations::*)() const;
  static const std::map<std::string, Accessor> accessors{
      {"youtube_invalidUrl", &AppLocalizations::youtube_invalidUrl},
      {"error_createNote_rateLimit", &AppLocalizations::error_createNote_rateLimit},
      {"error_createNote_dailyLimit", &AppLocalizations::error_createNote_dailyLimit},
      {"error_createNote_serverError", &AppLocalizations::error_createNote_serverError},
      {"error_createNote_timeout", &AppLocalizations::error_createNote_timeout},
      {"error_createNote_networkError", &AppLocalizations::error_createNote_networkError},
      {"general_error_createNote", &AppLocalizations::general_error_createNote},
      {"noteLimit_reached_message", &AppLocalizations::noteLimit_reached_message},
      {"noteLimit_reached_title", &AppLocalizations::noteLimit_reached_title},
      {"action_ok", &AppLocalizations::action_ok},
  };
  auto it = accessors.find(key);
  // An unknown key is returned as it is, so a missing entry shows up as its key instead of
  // failing.
  return it == accessors.end() ? key : (*catalogue_.*(it->second))();
}

std::string NoteCreationMessages::dailyLimit(std::int64_t cap) const {
  return catalogue_->noteLimit_reachedDaily_message(cap);
}

const Provider<NoteCreationMessages> noteCreationMessagesProvider(
    [](Ref& ref) {
      return NoteCreationMessages(
          std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(ref.watch(localeNotifierProvider).appLocale)));
    },
    {.name = "noteCreationMessagesProvider"});

// A known code decides alone; the message is searched only when the code is absent or not listed.
// Comparing an empty optional with a text is simply false, so no separate test is needed.
std::string NoteCreationErrorClassifier::classify(const std::optional<std::string>& errorCode,
                                                  const std::optional<std::string>& errorMessage) {
  if (errorCode == "invalid_youtube_url") return "invalid_youtube_url";
  if (errorCode == "rate_limit" || errorCode == "daily_limit") return *errorCode;
  if (errorCode == "resource-exhausted") return "resource_exhausted";
  if (errorCode == "unavailable") return "server_unavailable";
  if (errorCode == "deadline-exceeded") return "timeout";
  if (!errorMessage || errorMessage->empty()) return "unknown";
  const std::string m = upper(*errorMessage);
  if (m.find("UNAVAILABLE") != std::string::npos) return "server_unavailable";
  if (containsAny(m, {"DEADLINE_EXCEEDED", "DEADLINE EXCEEDED"})) return "timeout";
  // Tested before the internal errors, so "Internal error: socket closed" counts as a network
  // error although it also contains INTERNAL.
  if (containsAny(m, {"NETWORK ERROR", "CONNECTION WAS LOST", "TLS ERROR", "OFFLINE", "SOCKET", "NO INTERNET"})) {
    return "network_error";
  }
  if (containsAny(m, {"EXECUTIONEXCEPTION", "INTERNAL"})) return "internal_error";
  return "unknown";
}

std::string NoteCreationErrorClassifier::getLocalizedMessage(const NoteCreationMessages& messages,
                                                             const std::string& category) {
  if (category == "invalid_youtube_url") return messages.text("youtube_invalidUrl");
  if (category == "rate_limit") return messages.text("error_createNote_rateLimit");
  if (category == "daily_limit") return messages.text("error_createNote_dailyLimit");
  if (category == "server_unavailable" || category == "internal_error" || category == "resource_exhausted") {
    return messages.text("error_createNote_serverError");
  }
  if (category == "timeout") return messages.text("error_createNote_timeout");
  if (category == "network_error") return messages.text("error_createNote_networkError");
  // Categories without a branch, "unknown" among them, get the general message.
  return messages.text("general_error_createNote");
}

std::string NoteCreationErrorClassifier::localizedMessageFor(const NoteCreationMessages& messages,
                                                             const std::optional<std::string>& errorCode,
                                                             const std::optional<std::string>& errorMessage) {
  return getLocalizedMessage(messages, classify(errorCode, errorMessage));
}

bool NoteCreationErrorClassifier::isLimitError(const std::optional<std::string>& errorCode) {
  return errorCode == "rate_limit" || errorCode == "daily_limit";
}
bool NoteCreationErrorClassifier::isVelocityLimitError(const std::optional<std::string>& errorCode) {
  return isLimitError(errorCode);
}

// The base class is initialised before the member, so the text is built before errorCode is moved
// away.
NoteLimitReachedException::NoteLimitReachedException(std::optional<std::string> errorCode)
    : std::runtime_error("NoteLimitReachedException" + (errorCode ? ": " + *errorCode : std::string())),
      errorCode_(std::move(errorCode)) {}

std::string NoteLimitReachedException::localizedDescription(const NoteCreationMessages& messages) const {
  if (!errorCode_) return messages.text("noteLimit_reached_message");
  return NoteCreationErrorClassifier::localizedMessageFor(messages, errorCode_, std::nullopt);
}

// Every limit ends up between 1 and its bound, whatever the payload holds. A missing payload, key
// or number takes the fallback; a velocity_max_notes of 500 becomes 100, and 0 becomes 1.
NoteCreationLimits NoteCreationLimits::fromPayload(const nlohmann::ordered_json* payload) {
  NoteCreationLimits out;
  auto read = [payload](const char* key, std::int64_t fallback, std::int64_t bound) {
    std::int64_t v = fallback;
    if (payload && payload->is_object() && payload->contains(key) && (*payload)[key].is_number()) {
      // Read as a double so that whole and fractional numbers are both accepted; 7.9 is cut to 7.
      v = static_cast<std::int64_t>((*payload)[key].get<double>());
    }
    return std::clamp<std::int64_t>(v, 1, bound);
  };
  out.dailyMaxNotes = read("daily_max_notes", 20, 10000);
  out.velocityMaxNotes = read("velocity_max_notes", 5, 100);
  out.velocityWindowMinutes = read("velocity_window_minutes", 10, 1440);
  return out;
}

NoteLimitPreCheck::NoteLimitPreCheck(Dependencies deps) : deps_(std::move(deps)) {
  if (!deps_.report) {
    deps_.report = [](std::exception_ptr e, const std::string& context) { recordError(e, StackTrace{}, context); };
  }
}

void NoteLimitPreCheck::set(bool value, std::uint64_t generation) {
  // Drops the result of an outdated fetch and stays silent when nothing changes, so the listener
  // hears only real changes.
  if (generation != generation_ || value == state_) return;
  state_ = value;
  if (listener_) listener_(state_);
}

Future<void> NoteLimitPreCheck::fetchAndUpdate() {
  // Taking a new number makes fetches still under way outdated. If fetch 1 answers after fetch 2
  // has begun, its result is ignored.
  const std::uint64_t generation = ++generation_;
  std::optional<std::string> uid = deps_.currentUserId ? deps_.currentUserId() : std::nullopt;
  if (!uid) {
    set(false, generation);
    co_return;
  }
  std::exception_ptr failure;
  try {
    const NoteCreationLimits limits = deps_.limits ? deps_.limits() : NoteCreationLimits{};
    // Both counts are requested before either is awaited, so neither request has to wait for the
    // other's result.
    Future<std::int64_t> today = deps_.counts.todayCount(*uid);
    Future<std::int64_t> recent = deps_.counts.recentCount(*uid, limits.velocityWindowMinutes);
    const std::int64_t todayCount = co_await today;
    const std::int64_t recentCount = co_await recent;
    if (generation != generation_) co_return;
    denials_ = 0;
    dailyCap_ = limits.dailyMaxNotes;
    // Stored before set is called, since the listener may ask for reachedMessage at once. The
    // limit counts as reached at equality: with a cap of 20, the twentieth note closes it.
    dailyReached_ = todayCount >= limits.dailyMaxNotes;
    set(dailyReached_ || recentCount >= limits.velocityMaxNotes, generation);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  const auto code = cloudCode(failure);
  const bool denied = code == "permission-denied" || code == "unauthenticated";
  // Counts denials in a row; any other failure, or a successful fetch, starts again from zero.
  denials_ = denied ? denials_ + 1 : 0;
  const std::string text = textOf(failure);
  const bool transient = text.find("Channel shutdownNow") != std::string::npos || isRecoverableNetworkError(text) ||
                         code == "unavailable" || code == "unknown" || (denied && denials_ < 4);
  if (!transient) deps_.report(failure, "NoteLimitPreCheck fetch failed");
  set(false, generation);
}

// The daily limit comes first because its message can name the cap. If only state_ is set, the
// short-window limit was the cause.
std::string NoteLimitPreCheck::reachedMessage(const NoteCreationMessages& messages) const {
  if (dailyReached_ && dailyCap_) return messages.dailyLimit(*dailyCap_);
  if (state_) return messages.text("error_createNote_rateLimit");
  return messages.text("noteLimit_reached_message");
}

// A one-off check without stored state. The window count is queried only if the daily cap still
// has room, and a failed count answers false, so it does not block creation.
Future<bool> isNoteLimitReached(const std::optional<std::string>& userId, const NoteCreationLimits& limits,
                                const NoteCountSource& counts) {
  if (!userId) co_return false;
  // Copies for the coroutine to own, as the references may be gone once it resumes after a wait.
  std::string uid = *userId;
  NoteCreationLimits l = limits;
  NoteCountSource c = counts;
  try {
    if ((co_await c.todayCount(uid)) >= l.dailyMaxNotes) co_return true;
    co_return (co_await c.recentCount(uid, l.velocityWindowMinutes)) >= l.velocityMaxNotes;
  } catch (...) {
    co_return false;
  }
}

// Notifies even when the same note is requested again, so a repeated request still reaches the
// listener.
void NoteNavigationController::navigateToNewNote(const std::string& noteId, std::optional<Note> initialNote) {
  state_ = NoteNavigationState{NoteNavigationState::Kind::navigateToNote, noteId, std::move(initialNote)};
  if (listener_) listener_(state_);
}

// Returns to the default state, so that a handled request is no longer held as the current one.
void NoteNavigationController::resetNavigation() {
  state_ = NoteNavigationState{};
  if (listener_) listener_(state_);
}

}  // namespace tess::app
