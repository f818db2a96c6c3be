/*
 * Reads and writes pages of shared note cards and turns a card into a placeholder Note. A page
 * enters through ListSharedNotesResponse::fromJson, which builds its cards with
 * SharedNoteCard::fromJson, and the two toJson methods lead back. toNote copies what the card
 * holds, picks the input kind from the card's input type and marks the result as a placeholder.
 * Optional values that are unset are left out on writing.
 */
#include "tess/app/core/note_models/shared_note_card.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

namespace tess::app {

namespace {
using Json = nlohmann::ordered_json;
}  // namespace

namespace {
constexpr std::string_view kClass = "SharedNoteCard";
}

SharedNoteCard SharedNoteCard::fromJson(const Json& json) {
  requireObject(json, kClass);
  SharedNoteCard c;
  c.id = readString(json, "id", kClass);
  c.userId = readString(json, "user_id", kClass);
  c.title = readOptionalString(json, "title", kClass);
  c.state = noteStateFromWire(readString(json, "state", kClass));
  c.inputType = readOptionalString(json, "input_type", kClass);
  c.createdAt = readNullableDateField(json, "created_at", kClass);
  c.updatedAt = readNullableDateField(json, "updated_at", kClass);
  c.isFavorite = readBoolOr(json, "is_favorite", kClass, false);
  c.isProcessingError = readBoolOr(json, "is_processing_error", kClass, false);
  if (auto type = readOptionalString(json, "processing_error_type", kClass)) {
    c.processingErrorType = processingErrorTypeFromWire(*type);
  }
  c.lang = readOptionalString(json, "lang", kClass);
  // A card without a role counts as "viewer". toJson writes the role unconditionally, so the
  // default becomes explicit after a round trip.
  c.role = readStringOr(json, "role", kClass, "viewer");
  c.duration = readOptionalNumber(json, "duration", kClass);
  c.contentType = readOptionalString(json, "content_type", kClass);
  c.thumbnailUrl = readOptionalString(json, "thumbnail_url", kClass);
  // Kept as plain text, unlike the two dates above, so it is written back just as it was received.
  c.publishDate = readOptionalString(json, "publish_date", kClass);
  return c;
}

Json SharedNoteCard::toJson() const {
  Json out = Json::object();
  out["id"] = id;
  out["user_id"] = userId;
  if (title) out["title"] = *title;
  out["state"] = wireString(state);
  if (inputType) out["input_type"] = *inputType;
  if (createdAt) out["created_at"] = dateTimeToJson(*createdAt);
  if (updatedAt) out["updated_at"] = dateTimeToJson(*updatedAt);
  out["is_favorite"] = isFavorite;
  out["is_processing_error"] = isProcessingError;
  if (processingErrorType) out["processing_error_type"] = wireString(*processingErrorType);
  if (lang) out["lang"] = *lang;
  out["role"] = role;
  if (duration) out["duration"] = duration->toJson();
  if (contentType) out["content_type"] = *contentType;
  if (thumbnailUrl) out["thumbnail_url"] = *thumbnailUrl;
  if (publishDate) out["publish_date"] = *publishDate;
  return out;
}

// The caller supplies the current time, which stands in for missing dates, so the result depends
// on the arguments and the card alone.
Note SharedNoteCard::toNote(DateTime now) const {
  std::optional<std::int64_t> seconds;
  // std::round takes halves away from zero: 90.5 becomes 91 and 89.4 becomes 89.
  if (duration) seconds = static_cast<std::int64_t>(std::round(duration->toDouble()));
  // The same duration in a second form: links and recordings take the plain integer, podcasts and
  // meetings take std::chrono::seconds.
  std::optional<std::chrono::seconds> wholeSeconds;
  if (seconds) wholeSeconds = std::chrono::seconds(*seconds);
  std::string type = inputType.value_or("");

  NoteInput input;
  if (type == "text") {
    input = NoteInput::Text{""};
  } else if (type == "youtube_video_link") {
    input = NoteInput::YoutubeVideoLink{"", std::nullopt, seconds};
  } else if (type == "video_link") {
    // A card carries no source platform, so directUrl is set for every video link, whatever its
    // real source.
    input = NoteInput::VideoLink{"", VideoSourcePlatform::directUrl, seconds, std::nullopt};
  } else if (type == "document") {
    NoteInput::Document d;
    d.contentType = contentType;
    input = d;
  } else if (type == "podcast_episode") {
    NoteInput::PodcastEpisode p;
    p.title = title.value_or("");
    p.duration = wholeSeconds;
    p.imageUrl = thumbnailUrl;
    input = p;
  } else if (type == "meeting_recording") {
    NoteInput::MeetingRecording m;
    m.title = title.value_or("");
    m.duration = wholeSeconds;
    input = m;
  } else {
    // Audio recordings have no branch of their own; they arrive here together with input types not
    // named above.
    input = NoteInput::AudioRecording{"", std::nullopt, seconds, false};
  }

  Note note;
  note.id = id;
  note.userId = userId;
  note.state = state;
  note.title = title;
  note.input = std::move(input);
  // If both dates are missing, both get the same instant.
  note.createdAt = createdAt.value_or(now);
  note.updatedAt = updatedAt.value_or(now);
  note.isSharedListPlaceholder = true;
  note.lang = lang;
  note.isFavorite = isFavorite;
  note.isProcessingError = isProcessingError;
  note.processingErrorType = processingErrorType;
  note.isSampleNote = false;
  return note;
}

// A missing "cards" list gives an empty page. Nothing is caught here, so an error from one card
// that reaches this method fails the whole page.
ListSharedNotesResponse ListSharedNotesResponse::fromJson(const Json& json) {
  constexpr std::string_view cls = "ListSharedNotesResponse";
  requireObject(json, cls);
  ListSharedNotesResponse r;
  if (const Json* cards = readOptionalList(json, "cards", cls)) {
    forEachMapEntryStrict(*cards, cls, "cards", [&](const Json& e) { r.cards.push_back(SharedNoteCard::fromJson(e)); });
  }
  r.nextCursor = readOptionalString(json, "nextCursor", cls);
  return r;
}

Json ListSharedNotesResponse::toJson() const {
  Json out = Json::object();
  Json list = Json::array();
  for (const auto& c : cards) list.push_back(c.toJson());
  // Written even when empty, whereas "nextCursor" appears just when there is one.
  out["cards"] = std::move(list);
  if (nextCursor) out["nextCursor"] = *nextCursor;
  return out;
}

}  // namespace tess::app
