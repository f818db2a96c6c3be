#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/records/optional_change.hpp"
#include "tess/app/core/note_models/note_input.hpp"
#include "tess/app/core/note_models/note_output.hpp"

namespace tess::app {

enum class NoteState { processing, uploading, completed, error, archived, unknown };

enum class ProcessingErrorType {
  audioTooShort,
  audioTooLong,
  fileTooLarge,
  fileEmpty,
  noAudioTrack,
  noSpeechDetected,
  noReadableTextFound,
  corruptedFile,
  unsupportedFormat,
  videoUnavailable,
  videoTooLong,
  fileAccessDenied,
  passwordProtected,
  transcriptionFailed,
  uploadTimeout,
  unknown,
};

std::string_view wireString(NoteState value);
std::string_view wireString(ProcessingErrorType value);
// A text that matches no member gives unknown.
NoteState noteStateFromWire(std::string_view wire);
ProcessingErrorType processingErrorTypeFromWire(std::string_view wire);

// The numbers the back end attaches to a processing error; carried, not interpreted.
struct ProcessingErrorDetails {
  std::optional<double> actualDuration;
  std::optional<double> minDuration;
  std::optional<double> maxDuration;
  std::optional<std::int64_t> actualFileSize;
  std::optional<std::int64_t> maxFileSize;

  bool operator==(const ProcessingErrorDetails&) const = default;
  static ProcessingErrorDetails fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct NoteChanges;

// One note as the back end keeps it in the collection "notes".
struct Note {
  std::string id;
  std::string userId;
  NoteState state = NoteState::unknown;
  std::optional<std::string> title;
  NoteInput input;
  std::optional<std::string> error;
  DateTime createdAt;
  DateTime updatedAt;
  NoteOutputs outputs;
  TemplateOutputs templateOutputs;
  bool isSharedListPlaceholder = false;
  std::optional<std::string> summaryType;
  std::optional<std::string> lang;
  bool isFavorite = false;
  std::optional<std::string> folderId;
  bool isProcessingError = false;
  std::optional<ProcessingErrorType> processingErrorType;
  std::optional<ProcessingErrorDetails> processingErrorDetails;
  std::optional<std::string> sharedUrl;
  std::optional<bool> sharedUrlActive;
  std::optional<std::int64_t> pendingAccessRequestCount;
  std::vector<std::string> sharedWithEmails;
  std::optional<std::string> summaryLength;
  bool isSampleNote = false;
  std::optional<DateTime> archivedAt;
  std::optional<NoteState> preArchiveState;

  bool operator==(const Note&) const = default;

  // A document of "notes": data may be null (no document), which fails with
  // "Note document does not exist: <id>". An "id" inside the data replaces the document id.
  static Note fromFirestore(std::string_view documentId, const nlohmann::ordered_json* data);
  // Every reader of a stored note map: moves the "TEMPLATES" outputs into templateOutputs.
  static Note fromMap(const nlohmann::ordered_json& map);
  static Note fromMap(nlohmann::ordered_json&& map);
  // The plain reader: no special handling of "TEMPLATES".
  static Note fromJson(const nlohmann::ordered_json& map);
  static Note fromJson(nlohmann::ordered_json&& map);

  nlohmann::ordered_json toJson() const;
  // toJson() with "created_at" and "updated_at" moved to the end and set to serverTimestamp,
  // the document store's server-time marker.
  nlohmann::ordered_json toDocument(const nlohmann::ordered_json& serverTimestamp) const;

  Note copyWith(const NoteChanges& changes) const;

  // The envelope of a kind, or none; always none for templates (see templateOutputs).
  const BaseOutputData* outputFor(NoteOutputType type) const;
};

// The fields a copy may change. Unset fields stay as they are; the OptionalChange fields can
// also be set to absent.
struct NoteChanges {
  std::optional<NoteState> state;
  OptionalChange<std::string> title;
  std::optional<NoteOutputs> outputs;
  std::optional<TemplateOutputs> templateOutputs;
  std::optional<bool> isFavorite;
  OptionalChange<std::string> folderId;
  OptionalChange<std::string> sharedUrl;
  OptionalChange<bool> sharedUrlActive;
  std::optional<std::vector<std::string>> sharedWithEmails;
};

// The stored list of invitees: the text elements of a list, in order; anything else is empty.
std::vector<std::string> sharedWithEmailsFromJson(const nlohmann::ordered_json& stored);

}  // namespace tess::app
