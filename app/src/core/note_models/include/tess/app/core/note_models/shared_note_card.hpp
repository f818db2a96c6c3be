#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/records/json_fields.hpp"
#include "tess/app/core/note_models/note.hpp"

namespace tess::app {

// One note another user shared with the signed-in user, as the shared-notes list gives it.
struct SharedNoteCard {
  std::string id;
  std::string userId;
  std::optional<std::string> title;
  NoteState state = NoteState::unknown;
  std::optional<std::string> inputType;
  std::optional<DateTime> createdAt;
  std::optional<DateTime> updatedAt;
  bool isFavorite = false;
  bool isProcessingError = false;
  std::optional<ProcessingErrorType> processingErrorType;
  std::optional<std::string> lang;
  std::string role = "viewer";
  std::optional<JsonNumber> duration;
  std::optional<std::string> contentType;
  std::optional<std::string> thumbnailUrl;
  std::optional<std::string> publishDate;

  bool operator==(const SharedNoteCard&) const = default;
  static SharedNoteCard fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;

  // The placeholder note the notes list shows for the card; missing dates become now.
  Note toNote(DateTime now = DateTime::now()) const;
};

struct ListSharedNotesResponse {
  std::vector<SharedNoteCard> cards;
  std::optional<std::string> nextCursor;

  bool operator==(const ListSharedNotesResponse&) const = default;
  // One unreadable card fails the whole response.
  static ListSharedNotesResponse fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

}  // namespace tess::app
