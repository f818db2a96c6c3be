#pragma once
// What note creation shares with its callers: the error categories and their messages, the
// limit refusal, the creation pre-check (fails open) and the one-slot request to open a note
// that was just created.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tess/app/core/note_models/note.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

class AppLocalizations;

// The creation messages in the language of a catalogue (the interface language in the app:
// `noteCreationMessagesProvider`).
class NoteCreationMessages {
 public:
  explicit NoteCreationMessages(std::shared_ptr<const AppLocalizations> catalogue);
  explicit NoteCreationMessages(const AppLocalizations& catalogue);
  // The message of a creation message key ("error_createNote_rateLimit", ...); an unknown key is
  // given back as it is.
  std::string text(const std::string& key) const;
  // "Daily note limit (" + cap + ") reached — you can create more notes tomorrow."
  std::string dailyLimit(std::int64_t cap) const;
  const AppLocalizations& catalogue() const { return *catalogue_; }

 private:
  std::shared_ptr<const AppLocalizations> catalogue_;
};

// The creation messages in the interface language, replaced when it changes.
extern const Provider<NoteCreationMessages> noteCreationMessagesProvider;

struct NoteCreationErrorClassifier {
  static std::string classify(const std::optional<std::string>& errorCode = std::nullopt,
                              const std::optional<std::string>& errorMessage = std::nullopt);
  static std::string getLocalizedMessage(const NoteCreationMessages& messages, const std::string& category);
  static std::string localizedMessageFor(const NoteCreationMessages& messages, const std::optional<std::string>& errorCode,
                                         const std::optional<std::string>& errorMessage);
  static bool isLimitError(const std::optional<std::string>& errorCode);
  static bool isVelocityLimitError(const std::optional<std::string>& errorCode);
};

class NoteLimitReachedException : public std::runtime_error {
 public:
  explicit NoteLimitReachedException(std::optional<std::string> errorCode = std::nullopt);
  const std::optional<std::string>& errorCode() const { return errorCode_; }
  std::string localizedDescription(const NoteCreationMessages& messages) const;

 private:
  std::optional<std::string> errorCode_;
};

// The limits of the flag "note-creation-rate-limits", each clamped to [1, bound].
struct NoteCreationLimits {
  std::int64_t dailyMaxNotes = 20;          // bound 10000
  std::int64_t velocityMaxNotes = 5;        // bound 100
  std::int64_t velocityWindowMinutes = 10;  // bound 1440
  static NoteCreationLimits fromPayload(const nlohmann::ordered_json* payload);
  bool operator==(const NoteCreationLimits&) const = default;
};

// The two counts the check needs (the notes repository in the app).
struct NoteCountSource {
  std::function<Future<std::int64_t>(const std::string& userId)> todayCount;
  std::function<Future<std::int64_t>(const std::string& userId, std::int64_t minutes)> recentCount;
};

// True while note creation is blocked by a limit. Only the latest refresh may set the state;
// any failure leaves creation allowed.
class NoteLimitPreCheck {
 public:
  struct Dependencies {
    std::function<std::optional<std::string>()> currentUserId;
    std::function<NoteCreationLimits()> limits;
    NoteCountSource counts;
    // The failure report (recordError with its context by default).
    std::function<void(std::exception_ptr, const std::string& context)> report;
  };
  explicit NoteLimitPreCheck(Dependencies deps);

  bool state() const { return state_; }
  // The listener hears every change of the state.
  void onChange(std::function<void(bool)> listener) { listener_ = std::move(listener); }
  Future<void> fetchAndUpdate();
  std::string reachedMessage(const NoteCreationMessages& messages) const;
  int consecutiveDenials() const { return denials_; }

 private:
  void set(bool value, std::uint64_t generation);
  Dependencies deps_;
  bool state_ = false;
  std::uint64_t generation_ = 0;
  int denials_ = 0;
  std::optional<std::int64_t> dailyCap_;
  bool dailyReached_ = false;
  std::function<void(bool)> listener_;
};

// The one-shot form of the same check: any failure gives false.
Future<bool> isNoteLimitReached(const std::optional<std::string>& userId, const NoteCreationLimits& limits,
                                const NoteCountSource& counts);

struct NoteNavigationState {
  enum class Kind { idle, navigateToNote };
  Kind kind = Kind::idle;
  std::string noteId;
  std::optional<Note> initialNote;
  bool operator==(const NoteNavigationState&) const = default;
};

class NoteNavigationController {
 public:
  const NoteNavigationState& state() const { return state_; }
  void navigateToNewNote(const std::string& noteId, std::optional<Note> initialNote = std::nullopt);
  void resetNavigation();
  void onChange(std::function<void(const NoteNavigationState&)> listener) { listener_ = std::move(listener); }

 private:
  NoteNavigationState state_;
  std::function<void(const NoteNavigationState&)> listener_;
};

}  // namespace tess::app
