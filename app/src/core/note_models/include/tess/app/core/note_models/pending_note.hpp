#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/note_models/note_input.hpp"

namespace tess::app {

// What a pending note was to be made from: the note input kinds but the meeting recording.
class PendingNoteInput {
 public:
  struct Text {
    std::string content;
    bool operator==(const Text&) const = default;
  };
  struct AudioRecording {
    std::string localPath;
    std::optional<std::string> externalPath;
    std::optional<std::int64_t> durationSeconds;
    bool operator==(const AudioRecording&) const = default;
  };
  struct YoutubeVideoLink {
    std::string videoUrl;
    std::optional<bool> useAudioOnlyStreams;
    std::optional<std::int64_t> durationSeconds;
    bool operator==(const YoutubeVideoLink&) const = default;
  };
  struct VideoLink {
    std::string sourceUrl;
    VideoSourcePlatform sourcePlatform = VideoSourcePlatform::directUrl;
    std::optional<std::int64_t> durationSeconds;
    bool operator==(const VideoLink&) const = default;
  };
  struct Document {
    std::string localPath;
    std::optional<std::string> externalPath;
    std::optional<std::string> contentType;
    std::optional<std::int64_t> size;
    std::optional<std::string> fileName;
    bool operator==(const Document&) const = default;
  };
  struct PodcastEpisode {
    std::string audioUrl;
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> podcastTitle;
    std::optional<std::int64_t> durationSeconds;
    std::optional<std::string> imageUrl;
    std::optional<DateTime> publishDate;
    bool operator==(const PodcastEpisode&) const = default;
  };
  using Value = std::variant<Text, AudioRecording, YoutubeVideoLink, VideoLink, Document, PodcastEpisode>;

  PendingNoteInput();  // an empty text
  template <class Kind>
    requires std::is_constructible_v<Value, Kind&&> && (!std::is_same_v<std::remove_cvref_t<Kind>, PendingNoteInput>)
  PendingNoteInput(Kind&& kind) : PendingNoteInput(Value(std::forward<Kind>(kind))) {}
  explicit PendingNoteInput(Value value);
  PendingNoteInput(Value value, std::string typeText);

  std::string_view type() const;
  const std::string& typeText() const { return typeText_; }
  std::optional<std::string> localFilePath() const;

  const Value& value() const { return value_; }
  template <class Kind>
  const Kind* as() const {
    return std::get_if<Kind>(&value_);
  }
  template <class F>
  decltype(auto) visit(F&& f) const {
    return std::visit(std::forward<F>(f), value_);
  }

  // Fails with RecordReadError (class "PendingNoteInput", key "type", message
  // Invalid union type "x"!) for an unlisted kind.
  static PendingNoteInput fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;

  friend bool operator==(const PendingNoteInput& a, const PendingNoteInput& b) { return a.value_ == b.value_; }

 private:
  Value value_;
  std::string typeText_;
};

// A note whose creation failed on the device, kept until it is retried or dismissed.
struct PendingNote {
  std::string id;
  PendingNoteInput input;
  DateTime createdAt;
  std::int64_t retryCount = 0;
  std::optional<std::string> errorMessage;
  std::optional<std::string> lang;
  std::optional<std::string> langSource;
  std::optional<std::string> sttLanguage;
  std::optional<bool> isRecording;
  std::optional<std::string> noteTitle;
  bool isMeetingRecording = false;
  std::optional<std::string> folderId;

  bool operator==(const PendingNote&) const = default;
  static PendingNote fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;

  std::string_view type() const { return input.type(); }
  // The title lists show: the note title, else one made from the input.
  std::string displayTitle() const;
};

// The stored list of pending notes (the JSON array text kept under "pending_notes"). An entry
// that cannot be read is skipped and reported ("PendingNote.fromJson failed", {"index": i});
// text that is no JSON array reads as empty and is reported. The others are kept, so that
// rewriting the list loses nothing readable.
std::vector<PendingNote> pendingNotesFromJsonText(std::string_view text);
std::string pendingNotesToJsonText(const std::vector<PendingNote>& notes);

}  // namespace tess::app
