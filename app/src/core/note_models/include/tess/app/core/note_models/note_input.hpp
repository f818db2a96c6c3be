#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tess/app/core/records/date_time.hpp"

namespace tess::app {

enum class VideoSourcePlatform { instagram, tiktok, twitter, facebook, directUrl };
enum class AttendeeResponseStatus { accepted, declined, tentative, needsAction };
enum class NoteShareSource { auto_, manual };
enum class NoteType { audioRecording, youtubeVideoLink, videoLink, document, text, podcastEpisode, meetingRecording };
enum class MeetingProvider { googleMeet, zoom, teams, unknown };

std::string_view wireString(VideoSourcePlatform value);
std::string_view wireString(AttendeeResponseStatus value);
std::string_view wireString(NoteShareSource value);
std::string_view wireString(NoteType value);
std::optional<VideoSourcePlatform> videoSourcePlatformFromWire(std::string_view wire);
std::optional<NoteType> noteTypeFromWire(std::string_view wire);

// The provider of an online meeting, by the host names its address contains. This only labels a
// meeting; it does not check that the address is one.
MeetingProvider meetingProviderFromUrl(std::string_view url);

// One sending of a note to a meeting attendee.
struct NoteShareEntry {
  DateTime sentAt;
  NoteShareSource source = NoteShareSource::manual;

  bool operator==(const NoteShareEntry&) const = default;
  static NoteShareEntry fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct MeetingNoteAttendee {
  std::string email;
  std::optional<std::string> displayName;
  std::optional<AttendeeResponseStatus> responseStatus;
  std::optional<bool> self;
  std::optional<std::vector<NoteShareEntry>> shares;

  bool operator==(const MeetingNoteAttendee&) const = default;
  static MeetingNoteAttendee fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct VideoLinkMetadata {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> thumbnailUrl;
  std::optional<std::string> authorUsername;
  std::optional<std::string> authorDisplayName;

  bool operator==(const VideoLinkMetadata&) const = default;
  static VideoLinkMetadata fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

// The audio source handed to the audio player.
struct AudioRecordingInput {
  std::string localPath;
  std::optional<std::string> externalPath;

  bool operator==(const AudioRecordingInput&) const = default;
  static AudioRecordingInput fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

// What a note was made from: a tagged union on "type".
class NoteInput {
 public:
  struct AudioRecording {
    std::string localPath;
    std::optional<std::string> externalPath;
    std::optional<std::int64_t> durationSeconds;
    std::optional<bool> isRecording;
    bool operator==(const AudioRecording&) const = default;
  };
  struct Text {
    std::string content;
    bool operator==(const Text&) const = default;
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
    std::optional<VideoLinkMetadata> metadata;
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
    std::optional<std::string> author;
    std::optional<std::chrono::seconds> duration;
    std::optional<std::string> imageUrl;
    std::optional<DateTime> publishDate;
    bool operator==(const PodcastEpisode&) const = default;
  };
  struct MeetingRecording {
    std::string audioUrl;
    std::string title;
    std::string meetingUrl;
    std::optional<std::chrono::seconds> duration;
    std::optional<std::string> calendarEventId;
    std::optional<std::vector<MeetingNoteAttendee>> attendees;
    bool operator==(const MeetingRecording&) const = default;
  };
  using Value = std::variant<AudioRecording, Text, YoutubeVideoLink, VideoLink, Document, PodcastEpisode, MeetingRecording>;

  // An audio recording with an empty path.
  NoteInput();
  // A kind, holding its own wire string as "type".
  template <class Kind>
    requires std::is_constructible_v<Value, Kind&&> && (!std::is_same_v<std::remove_cvref_t<Kind>, NoteInput>)
  NoteInput(Kind&& kind) : NoteInput(Value(std::forward<Kind>(kind))) {}
  explicit NoteInput(Value value);
  // A kind with the "type" text it was stored with.
  NoteInput(Value value, std::string typeText);

  // The kind's wire string, from the kind itself.
  std::string_view type() const;
  // The "type" text held (written back as held; not part of equality).
  const std::string& typeText() const { return typeText_; }
  // The local file of an audio recording or a document; none for every other kind.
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

  // Fails with RecordReadError (class "NoteInput", key "type", message Invalid union type "x"!)
  // for an unlisted kind, and with a RecordReadError for a missing or mistyped field.
  static NoteInput fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;

  friend bool operator==(const NoteInput& a, const NoteInput& b) { return a.value_ == b.value_; }

 private:
  Value value_;
  std::string typeText_;
};

}  // namespace tess::app
