/*
 * Reads and writes what a note was made from, a tagged union whose "type" text selects one of
 * seven kinds. fromJson checks that text, reads the fields of the matching kind and stores both
 * the value and the text; toJson visits the value to write its fields and adds the stored text
 * back. The variant index is used to look up kKindWire, so that array and NoteInput::Value must
 * keep the same order. Attendees, shares and video metadata are nested records with their own
 * converters.
 */
#include "tess/app/core/note_models/note_input.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "tess/app/core/records/json_fields.hpp"

namespace tess::app {

namespace {
using Json = nlohmann::ordered_json;
}  // namespace

namespace {

constexpr EnumTable<VideoSourcePlatform, 5> kVideoSourcePlatforms{{
    {VideoSourcePlatform::instagram, "instagram"},
    {VideoSourcePlatform::tiktok, "tiktok"},
    {VideoSourcePlatform::twitter, "twitter"},
    {VideoSourcePlatform::facebook, "facebook"},
    {VideoSourcePlatform::directUrl, "direct_url"},
}};

constexpr EnumTable<AttendeeResponseStatus, 4> kResponseStatuses{{
    {AttendeeResponseStatus::accepted, "accepted"},
    {AttendeeResponseStatus::declined, "declined"},
    {AttendeeResponseStatus::tentative, "tentative"},
    {AttendeeResponseStatus::needsAction, "needsAction"},
}};

constexpr EnumTable<NoteShareSource, 2> kShareSources{{
    {NoteShareSource::auto_, "auto"},
    {NoteShareSource::manual, "manual"},
}};

// Lists the kinds in a different order from kKindWire (text is fifth here, second there), so a
// variant index must not be used to pick a row.
constexpr EnumTable<NoteType, 7> kNoteTypes{{
    {NoteType::audioRecording, "audio_recording"},
    {NoteType::youtubeVideoLink, "youtube_video_link"},
    {NoteType::videoLink, "video_link"},
    {NoteType::document, "document"},
    {NoteType::text, "text"},
    {NoteType::podcastEpisode, "podcast_episode"},
    {NoteType::meetingRecording, "meeting_recording"},
}};

// Wire strings of the union kinds, in the order of NoteInput::Value.
constexpr std::string_view kKindWire[] = {"audio_recording",  "text",     "youtube_video_link", "video_link",
                                          "document",         "podcast_episode", "meeting_recording"};

constexpr std::string_view kClass = "NoteInput";

// Leaves the key out when the value is unset, so no null is written for it; an empty string is
// still written.
void putOptional(Json& out, const char* key, const std::optional<std::string>& v) {
  if (v) out[key] = *v;
}
template <class T>
void putOptionalValue(Json& out, const char* key, const std::optional<T>& v) {
  if (v) out[key] = *v;
}

// "duration": whole seconds from an integer or a decimal integer text; other values give none.
std::optional<std::chrono::seconds> readDuration(const Json& map, std::string_view className) {
  const Json* v = findField(map, "duration");
  if (!v) return std::nullopt;
  // Floating-point numbers do not pass this test, so 90.0 falls through to none while 90 gives 90
  // seconds.
  if (v->is_number_integer() || v->is_number_unsigned()) {
    return std::chrono::seconds(readInt(map, "duration", className));
  }
  if (v->is_string()) {
    const std::string& text = v->get_ref<const std::string&>();
    std::string_view digits = text;
    // std::from_chars accepts a minus sign but no plus sign, so the plus is removed first: "+90"
    // is parsed as 90.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int64_t seconds = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    // The text must be used up completely: "90s" stops at the s and throws, as do "", "+" and a
    // number too large for 64 bits. So a value of another JSON type gives none, but bad text is an
    // error.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      throw RecordReadError(std::string(className), "duration", "is not a whole number of seconds");
    }
    return std::chrono::seconds(seconds);
  }
  return std::nullopt;
}

std::optional<DateTime> readPublishDate(const Json& map, std::string_view className) {
  auto text = readOptionalString(map, "publish_date", className);
  if (!text) return std::nullopt;
  // Parser errors are rethrown as RecordReadError so that they name the class and the field; the
  // parser's own message is kept as the reason.
  try {
    return parseIso8601(*text);
  } catch (const std::exception& e) {
    throw RecordReadError(std::string(className), "publish_date", e.what());
  }
}

}  // namespace

std::string_view wireString(VideoSourcePlatform value) { return kVideoSourcePlatforms.toWire(value); }
std::string_view wireString(AttendeeResponseStatus value) { return kResponseStatuses.toWire(value); }
std::string_view wireString(NoteShareSource value) { return kShareSources.toWire(value); }
std::string_view wireString(NoteType value) { return kNoteTypes.toWire(value); }
std::optional<VideoSourcePlatform> videoSourcePlatformFromWire(std::string_view wire) {
  return kVideoSourcePlatforms.fromWire(wire);
}
std::optional<NoteType> noteTypeFromWire(std::string_view wire) { return kNoteTypes.fromWire(wire); }

// Looks for each host name as a case-sensitive substring anywhere in the text, without parsing the
// URL. The first hit wins, and text with none of them, the empty string included, gives unknown.
MeetingProvider meetingProviderFromUrl(std::string_view url) {
  if (url.find("meet.google.com") != std::string_view::npos) return MeetingProvider::googleMeet;
  if (url.find("zoom.us") != std::string_view::npos) return MeetingProvider::zoom;
  if (url.find("teams.microsoft.com") != std::string_view::npos || url.find("teams.live.com") != std::string_view::npos) {
    return MeetingProvider::teams;
  }
  return MeetingProvider::unknown;
}

NoteShareEntry NoteShareEntry::fromJson(const Json& json) {
  constexpr std::string_view cls = "NoteShareEntry";
  requireObject(json, cls);
  NoteShareEntry e;
  e.sentAt = readDateField(json, "sent_at", cls);
  // The fallback handed over is manual, so an entry is not taken for an automatic share by
  // default.
  e.source = readEnum(json, "source", cls, kShareSources, std::optional(NoteShareSource::manual));
  return e;
}

Json NoteShareEntry::toJson() const {
  Json out = Json::object();
  out["sent_at"] = dateTimeToJson(sentAt);
  out["source"] = wireString(source);
  return out;
}

MeetingNoteAttendee MeetingNoteAttendee::fromJson(const Json& json) {
  constexpr std::string_view cls = "MeetingNoteAttendee";
  requireObject(json, cls);
  MeetingNoteAttendee a;
  a.email = readString(json, "email", cls);
  a.displayName = readOptionalString(json, "display_name", cls);
  // needsAction is the fallback, yet the field itself stays optional, and toJson writes it only
  // when it is set.
  a.responseStatus =
      readOptionalEnum(json, "response_status", cls, kResponseStatuses, std::optional(AttendeeResponseStatus::needsAction));
  a.self = readOptionalBool(json, "self", cls);
  a.shares = readOptionalMapList<NoteShareEntry>(json, "shares", cls, [](const Json& e) { return NoteShareEntry::fromJson(e); });
  return a;
}

Json MeetingNoteAttendee::toJson() const {
  Json out = Json::object();
  out["email"] = email;
  putOptional(out, "display_name", displayName);
  if (responseStatus) out["response_status"] = wireString(*responseStatus);
  putOptionalValue(out, "self", self);
  // An unset list and an empty one stay apart: the first leaves "shares" out, the second writes
  // [].
  if (shares) {
    Json list = Json::array();
    for (const auto& s : *shares) list.push_back(s.toJson());
    out["shares"] = std::move(list);
  }
  return out;
}

VideoLinkMetadata VideoLinkMetadata::fromJson(const Json& json) {
  constexpr std::string_view cls = "VideoLinkMetadata";
  requireObject(json, cls);
  VideoLinkMetadata m;
  m.title = readOptionalString(json, "title", cls);
  m.description = readOptionalString(json, "description", cls);
  m.thumbnailUrl = readOptionalString(json, "thumbnail_url", cls);
  m.authorUsername = readOptionalString(json, "author_username", cls);
  m.authorDisplayName = readOptionalString(json, "author_display_name", cls);
  return m;
}

Json VideoLinkMetadata::toJson() const {
  Json out = Json::object();
  putOptional(out, "title", title);
  putOptional(out, "description", description);
  putOptional(out, "thumbnail_url", thumbnailUrl);
  putOptional(out, "author_username", authorUsername);
  putOptional(out, "author_display_name", authorDisplayName);
  return out;
}

AudioRecordingInput AudioRecordingInput::fromJson(const Json& json) {
  constexpr std::string_view cls = "AudioRecordingInput";
  requireObject(json, cls);
  return {readString(json, "local_path", cls), readOptionalString(json, "external_path", cls)};
}

Json AudioRecordingInput::toJson() const {
  Json out = Json::object();
  out["local_path"] = localPath;
  putOptional(out, "external_path", externalPath);
  return out;
}

// A default input is a default-constructed audio recording with the type text "audio_recording".
NoteInput::NoteInput() : NoteInput(Value(AudioRecording{})) {}

// The index is taken from value_, not from the moved parameter, so value_ has to be declared
// before typeText_: members are initialised in declaration order.
NoteInput::NoteInput(Value value) : value_(std::move(value)), typeText_(kKindWire[value_.index()]) {}

// Does not check that the text fits the value, so the caller must pass a matching pair.
NoteInput::NoteInput(Value value, std::string typeText) : value_(std::move(value)), typeText_(std::move(typeText)) {}

// Derived from the variant, while toJson writes typeText_. fromJson keeps the two equal, since
// each branch compares the text with the wire string of the kind it builds.
std::string_view NoteInput::type() const { return kKindWire[value_.index()]; }

std::optional<std::string> NoteInput::localFilePath() const {
  // Only these two kinds are asked for a local path; the others give none. A stored path that is
  // empty still comes back as a set value.
  if (const auto* a = as<AudioRecording>()) return a->localPath;
  if (const auto* d = as<Document>()) return d->localPath;
  return std::nullopt;
}

NoteInput NoteInput::fromJson(const Json& json) {
  requireObject(json, kClass);
  const Json* typeValue = findField(json, "type");
  // A type that is no string leaves typeText empty, and the check below rejects it before any kind
  // is compared.
  std::string typeText = typeValue && typeValue->is_string() ? typeValue->get<std::string>() : std::string();
  // Throws in every case; the NoteInput return type just lets the code below write return fail().
  // The message shows null for a missing type, the text itself for a string and the JSON dump for
  // other values, so a type of 7 gives: Invalid union type "7"!
  auto fail = [&]() -> NoteInput {
    std::string shown = !typeValue ? "null" : typeValue->is_string() ? typeText : typeValue->dump();
    throw RecordReadError::withMessage(std::string(kClass), "type", "Invalid union type \"" + shown + "\"!");
  };
  if (!typeValue || !typeValue->is_string()) return fail();

  if (typeText == "audio_recording") {
    // Handed to the field readers so that an error can name the kind and not just NoteInput.
    constexpr std::string_view cls = "NoteInput.audioRecording";
    return NoteInput(AudioRecording{readString(json, "local_path", cls), readOptionalString(json, "external_path", cls),
                                    readOptionalInt(json, "duration_seconds", cls), readOptionalBool(json, "is_recording", cls)},
                     typeText);
  }
  if (typeText == "text") {
    return NoteInput(Text{readString(json, "content", "NoteInput.text")}, typeText);
  }
  if (typeText == "youtube_video_link") {
    constexpr std::string_view cls = "NoteInput.youtubeVideoLink";
    return NoteInput(YoutubeVideoLink{readString(json, "video_url", cls), readOptionalBool(json, "use_audio_only_streams", cls),
                                      readOptionalInt(json, "duration_seconds", cls)},
                     typeText);
  }
  if (typeText == "video_link") {
    constexpr std::string_view cls = "NoteInput.videoLink";
    VideoLink v;
    v.sourceUrl = readString(json, "source_url", cls);
    v.sourcePlatform = readEnum(json, "source_platform", cls, kVideoSourcePlatforms, std::optional<VideoSourcePlatform>());
    v.durationSeconds = readOptionalInt(json, "duration_seconds", cls);
    if (const Json* m = readOptionalMap(json, "metadata", cls)) v.metadata = VideoLinkMetadata::fromJson(*m);
    return NoteInput(std::move(v), typeText);
  }
  if (typeText == "document") {
    constexpr std::string_view cls = "NoteInput.document";
    Document d;
    d.localPath = readString(json, "local_path", cls);
    d.externalPath = readOptionalString(json, "external_path", cls);
    d.contentType = readOptionalString(json, "contentType", cls);
    d.size = readOptionalInt(json, "size", cls);
    d.fileName = readOptionalString(json, "fileName", cls);
    // Two spellings of the file name are accepted, with "fileName" tried first. toJson writes just
    // that one, so a map holding "file_name": "a.pdf" is written back with "fileName": "a.pdf".
    if (!d.fileName) d.fileName = readOptionalString(json, "file_name", cls);
    return NoteInput(std::move(d), typeText);
  }
  if (typeText == "podcast_episode") {
    constexpr std::string_view cls = "NoteInput.podcastEpisode";
    PodcastEpisode p;
    // The audio URL is stored under "external_path", here and for meeting recordings, and toJson
    // uses the same key.
    p.audioUrl = readString(json, "external_path", cls);
    p.title = readString(json, "title", cls);
    p.description = readOptionalString(json, "description", cls);
    p.podcastTitle = readOptionalString(json, "podcast_title", cls);
    p.author = readOptionalString(json, "author", cls);
    // Accepts a number or text, but toJson writes a number, so "90" becomes 90 after one round
    // trip.
    p.duration = readDuration(json, cls);
    p.imageUrl = readOptionalString(json, "image_url", cls);
    p.publishDate = readPublishDate(json, cls);
    return NoteInput(std::move(p), typeText);
  }
  if (typeText == "meeting_recording") {
    constexpr std::string_view cls = "NoteInput.meetingRecording";
    MeetingRecording m;
    m.audioUrl = readString(json, "external_path", cls);
    m.title = readString(json, "title", cls);
    m.meetingUrl = readString(json, "meeting_url", cls);
    m.duration = readDuration(json, cls);
    m.calendarEventId = readOptionalString(json, "calendar_event_id", cls);
    m.attendees = readOptionalMapList<MeetingNoteAttendee>(json, "attendees", cls,
                                                           [](const Json& e) { return MeetingNoteAttendee::fromJson(e); });
    return NoteInput(std::move(m), typeText);
  }
  // Reached when the type is a string that matches no kind, an empty one included.
  return fail();
}

Json NoteInput::toJson() const {
  Json out = Json::object();
  // The lambda is compiled once for each kind, and if constexpr drops the branches that use fields
  // the kind lacks.
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, AudioRecording>) {
          out["local_path"] = k.localPath;
          putOptional(out, "external_path", k.externalPath);
          putOptionalValue(out, "duration_seconds", k.durationSeconds);
          putOptionalValue(out, "is_recording", k.isRecording);
        } else if constexpr (std::is_same_v<K, Text>) {
          out["content"] = k.content;
        } else if constexpr (std::is_same_v<K, YoutubeVideoLink>) {
          out["video_url"] = k.videoUrl;
          putOptionalValue(out, "use_audio_only_streams", k.useAudioOnlyStreams);
          putOptionalValue(out, "duration_seconds", k.durationSeconds);
        } else if constexpr (std::is_same_v<K, VideoLink>) {
          out["source_url"] = k.sourceUrl;
          out["source_platform"] = wireString(k.sourcePlatform);
          putOptionalValue(out, "duration_seconds", k.durationSeconds);
          if (k.metadata) out["metadata"] = k.metadata->toJson();
        } else if constexpr (std::is_same_v<K, Document>) {
          out["local_path"] = k.localPath;
          putOptional(out, "external_path", k.externalPath);
          putOptional(out, "contentType", k.contentType);
          putOptionalValue(out, "size", k.size);
          putOptional(out, "fileName", k.fileName);
        } else if constexpr (std::is_same_v<K, PodcastEpisode>) {
          out["external_path"] = k.audioUrl;
          out["title"] = k.title;
          putOptional(out, "description", k.description);
          putOptional(out, "podcast_title", k.podcastTitle);
          putOptional(out, "author", k.author);
          if (k.duration) out["duration"] = k.duration->count();
          putOptional(out, "image_url", k.imageUrl);
          if (k.publishDate) out["publish_date"] = dateTimeToJson(*k.publishDate);
        } else {
          // Handles MeetingRecording, the one kind left over. A kind added to the variant needs
          // its own branch above, an entry in kKindWire and a branch in fromJson, or it would land
          // here.
          out["external_path"] = k.audioUrl;
          out["title"] = k.title;
          out["meeting_url"] = k.meetingUrl;
          if (k.duration) out["duration"] = k.duration->count();
          putOptional(out, "calendar_event_id", k.calendarEventId);
          // As with shares, an empty list is written as [] and an unset one leaves the key out.
          if (k.attendees) {
            Json list = Json::array();
            for (const auto& a : *k.attendees) list.push_back(a.toJson());
            out["attendees"] = std::move(list);
          }
        }
      },
      value_);
  out["type"] = typeText_;
  return out;
}

}  // namespace tess::app
