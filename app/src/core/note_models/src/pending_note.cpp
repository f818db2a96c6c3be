/*
 * Converts pending notes and their inputs to and from JSON, singly or as a whole list in text
 * form, and derives a title to show for a note. An input is a variant: the "type" key decides
 * which alternative is built, and the active alternative decides which keys are written. The
 * matched type text is stored beside the value, so writing gives back the text that was read.
 * Reading one note throws on bad data, while the list reader at the end turns an unreadable text
 * into a report and an empty list.
 */
#include "tess/app/core/note_models/pending_note.hpp"

#include <nlohmann/json.hpp>

#include "tess/app/core/records/json_fields.hpp"
#include "tess/app/core/records/record_errors.hpp"
#include "text_utils.hpp"

namespace tess::app {

namespace {
using Json = nlohmann::ordered_json;
}  // namespace

namespace {

// Indexed by value_.index(), so the entries must stay in the order of the variant's alternatives.
// Reordering one side alone would label inputs with the wrong type.
constexpr std::string_view kKindWire[] = {"text",       "audio_recording", "youtube_video_link",
                                          "video_link", "document",        "podcast_episode"};

// Spellings accepted when "source_platform" is read. Writing goes through wireString instead, so
// both must agree for a platform to survive a round trip.
constexpr EnumTable<VideoSourcePlatform, 5> kPlatforms{{
    {VideoSourcePlatform::instagram, "instagram"},
    {VideoSourcePlatform::tiktok, "tiktok"},
    {VideoSourcePlatform::twitter, "twitter"},
    {VideoSourcePlatform::facebook, "facebook"},
    {VideoSourcePlatform::directUrl, "direct_url"},
}};

// Counted in UTF-16 code units, not bytes. A cut title can reach 53 units, because displayTitle
// adds three dots after the first 50.
constexpr std::size_t kTitleLength = 50;

// An unset value leaves its key out altogether instead of writing null.
template <class T>
void putOptional(Json& out, const char* key, const std::optional<T>& v) {
  if (v) out[key] = *v;
}

// Reads a required date. A parse failure of any std::exception kind is turned into a
// RecordReadError that names the class and key, so callers have one error type to deal with.
DateTime strictDate(const Json& json, std::string_view key, std::string_view cls) {
  // Read outside the try block, so an error raised by readString passes through with its own
  // wording.
  std::string text = readString(json, key, cls);
  try {
    return parseIso8601(text);
  } catch (const std::exception& e) {
    throw RecordReadError(std::string(cls), std::string(key), e.what());
  }
}

}  // namespace

// Delegates to the constructor below, so that a default input, an empty Text, also gets its type
// text.
PendingNoteInput::PendingNoteInput() : PendingNoteInput(Value(Text{})) {}
// The index is taken from value_, since the parameter has been moved from by then. Members are
// initialised in the order of their declaration, so value_ must be declared before typeText_.
PendingNoteInput::PendingNoteInput(Value value) : value_(std::move(value)), typeText_(kKindWire[value_.index()]) {}
// Takes the type text as given and does not compare it with the value. fromJson passes the very
// text it matched on.
PendingNoteInput::PendingNoteInput(Value value, std::string typeText)
    : value_(std::move(value)), typeText_(std::move(typeText)) {}

// Derived from the active alternative, whereas toJson writes the stored type text.
std::string_view PendingNoteInput::type() const { return kKindWire[value_.index()]; }

// Audio recordings and documents are the two inputs with a local file; the other kinds give
// nullopt. The path is returned without checking that the file exists.
std::optional<std::string> PendingNoteInput::localFilePath() const {
  if (const auto* a = as<AudioRecording>()) return a->localPath;
  if (const auto* d = as<Document>()) return d->localPath;
  return std::nullopt;
}

// Matches the type text exactly, case included, and then reads the keys of that one alternative. A
// "type" that is missing or not a string becomes an empty text, matches no branch and reaches the
// throw at the end.
PendingNoteInput PendingNoteInput::fromJson(const Json& json) {
  requireObject(json, "PendingNoteInput");
  const Json* typeValue = findField(json, "type");
  std::string typeText = typeValue && typeValue->is_string() ? typeValue->get<std::string>() : std::string();
  if (typeText == "text") return PendingNoteInput(Text{readString(json, "content", "PendingNoteInput.text")}, typeText);
  if (typeText == "audio_recording") {
    // The class name passed to the readers includes the variant, so an error tells which kind of
    // input was being read.
    constexpr std::string_view cls = "PendingNoteInput.audioRecording";
    return PendingNoteInput(AudioRecording{readString(json, "local_path", cls), readOptionalString(json, "external_path", cls),
                                           readOptionalInt(json, "duration_seconds", cls)},
                            typeText);
  }
  if (typeText == "youtube_video_link") {
    constexpr std::string_view cls = "PendingNoteInput.youtubeVideoLink";
    return PendingNoteInput(YoutubeVideoLink{readString(json, "video_url", cls), readOptionalBool(json, "use_audio_only_streams", cls),
                                             readOptionalInt(json, "duration_seconds", cls)},
                            typeText);
  }
  if (typeText == "video_link") {
    constexpr std::string_view cls = "PendingNoteInput.videoLink";
    return PendingNoteInput(VideoLink{readString(json, "source_url", cls),
                                      readEnum(json, "source_platform", cls, kPlatforms, std::optional<VideoSourcePlatform>()),
                                      readOptionalInt(json, "duration_seconds", cls)},
                            typeText);
  }
  if (typeText == "document") {
    constexpr std::string_view cls = "PendingNoteInput.document";
    // The "contentType" key is camel case among snake case neighbours. toJson uses the same
    // spelling, and changing one side alone would lose the value.
    return PendingNoteInput(Document{readString(json, "local_path", cls), readOptionalString(json, "external_path", cls),
                                     readOptionalString(json, "contentType", cls), readOptionalInt(json, "size", cls),
                                     readOptionalString(json, "file_name", cls)},
                            typeText);
  }
  if (typeText == "podcast_episode") {
    constexpr std::string_view cls = "PendingNoteInput.podcastEpisode";
    PodcastEpisode p;
    p.audioUrl = readString(json, "audio_url", cls);
    p.title = readString(json, "title", cls);
    p.description = readOptionalString(json, "description", cls);
    p.podcastTitle = readOptionalString(json, "podcast_title", cls);
    p.durationSeconds = readOptionalInt(json, "duration_seconds", cls);
    p.imageUrl = readOptionalString(json, "image_url", cls);
    // strictDate needs the field to be there, so it is called just when findField finds it. An
    // absent date leaves publishDate unset; a malformed one fails the whole input.
    if (findField(json, "publish_date")) p.publishDate = strictDate(json, "publish_date", cls);
    return PendingNoteInput(std::move(p), typeText);
  }
  // A string is shown as it is, since dump() would add a second pair of quotes. A type of "memo"
  // gives Invalid union type "memo"!, the number 5 gives "5", and a field that was not found gives
  // "null".
  std::string shown = !typeValue ? "null" : typeValue->is_string() ? typeText : typeValue->dump();
  throw RecordReadError::withMessage("PendingNoteInput", "type", "Invalid union type \"" + shown + "\"!");
}

// The keys of the alternative come first and "type" last; ordered_json keeps this order in the
// written text.
Json PendingNoteInput::toJson() const {
  Json out = Json::object();
  // The branches are chosen at compile time. The final else has no type check and serves
  // PodcastEpisode, so a new alternative needs its own branch ahead of it.
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Text>) {
          out["content"] = k.content;
        } else if constexpr (std::is_same_v<K, AudioRecording>) {
          out["local_path"] = k.localPath;
          putOptional(out, "external_path", k.externalPath);
          putOptional(out, "duration_seconds", k.durationSeconds);
        } else if constexpr (std::is_same_v<K, YoutubeVideoLink>) {
          out["video_url"] = k.videoUrl;
          putOptional(out, "use_audio_only_streams", k.useAudioOnlyStreams);
          putOptional(out, "duration_seconds", k.durationSeconds);
        } else if constexpr (std::is_same_v<K, VideoLink>) {
          out["source_url"] = k.sourceUrl;
          out["source_platform"] = wireString(k.sourcePlatform);
          putOptional(out, "duration_seconds", k.durationSeconds);
        } else if constexpr (std::is_same_v<K, Document>) {
          out["local_path"] = k.localPath;
          putOptional(out, "external_path", k.externalPath);
          putOptional(out, "contentType", k.contentType);
          putOptional(out, "size", k.size);
          putOptional(out, "file_name", k.fileName);
        } else {
          out["audio_url"] = k.audioUrl;
          out["title"] = k.title;
          putOptional(out, "description", k.description);
          putOptional(out, "podcast_title", k.podcastTitle);
          putOptional(out, "duration_seconds", k.durationSeconds);
          putOptional(out, "image_url", k.imageUrl);
          // Dates need dateTimeToJson, so putOptional cannot be used here.
          if (k.publishDate) out["publish_date"] = dateTimeToJson(*k.publishDate);
        }
      },
      value_);
  out["type"] = typeText_;
  return out;
}

// A missing id, input or creation date fails the note, while the retry count and the meeting flag
// have defaults.
PendingNote PendingNote::fromJson(const Json& json) {
  constexpr std::string_view cls = "PendingNote";
  requireObject(json, cls);
  PendingNote p;
  p.id = readString(json, "id", cls);
  // An error from the nested input is not caught, so an unknown input type rejects the whole note.
  p.input = PendingNoteInput::fromJson(readMap(json, "input", cls));
  p.createdAt = strictDate(json, "created_at", cls);
  p.retryCount = readIntOr(json, "retry_count", cls, 0);
  p.errorMessage = readOptionalString(json, "error_message", cls);
  p.lang = readOptionalString(json, "lang", cls);
  p.langSource = readOptionalString(json, "lang_source", cls);
  p.sttLanguage = readOptionalString(json, "stt_language", cls);
  // Stays optional, so "not given" remains distinct from false. isMeetingRecording below has no
  // such third state.
  p.isRecording = readOptionalBool(json, "is_recording", cls);
  p.noteTitle = readOptionalString(json, "note_title", cls);
  p.isMeetingRecording = readBoolOr(json, "is_meeting_recording", cls, false);
  p.folderId = readOptionalString(json, "folder_id", cls);
  return p;
}

Json PendingNote::toJson() const {
  Json out = Json::object();
  out["id"] = id;
  out["input"] = input.toJson();
  out["created_at"] = dateTimeToJson(createdAt);
  // Written even when it is 0, so a note read without "retry_count" gains the key once it is saved
  // again.
  out["retry_count"] = retryCount;
  putOptional(out, "error_message", errorMessage);
  putOptional(out, "lang", lang);
  putOptional(out, "lang_source", langSource);
  putOptional(out, "stt_language", sttLanguage);
  putOptional(out, "is_recording", isRecording);
  putOptional(out, "note_title", noteTitle);
  out["is_meeting_recording"] = isMeetingRecording;
  putOptional(out, "folder_id", folderId);
  return out;
}

// A non-empty title of the note itself wins; otherwise the title comes from the input, by its
// kind.
std::string PendingNote::displayTitle() const {
  if (noteTitle && !noteTitle->empty()) return *noteTitle;
  return input.visit([](const auto& k) -> std::string {
    using K = std::decay_t<decltype(k)>;
    if constexpr (std::is_same_v<K, PendingNoteInput::Text>) {
      // 60 plain letters become the first 50 and "...", while exactly 50 stay whole. If an emoji
      // would take units 50 and 51, utf16Prefix stops after 49 rather than split it.
      if (notes_text::utf16Length(k.content) <= kTitleLength) return k.content;
      return std::string(notes_text::utf16Prefix(k.content, kTitleLength)) + "...";
    } else if constexpr (std::is_same_v<K, PendingNoteInput::AudioRecording>) {
      return "Audio Recording";
    } else if constexpr (std::is_same_v<K, PendingNoteInput::YoutubeVideoLink>) {
      return k.videoUrl;
    } else if constexpr (std::is_same_v<K, PendingNoteInput::VideoLink>) {
      return k.sourceUrl;
    } else if constexpr (std::is_same_v<K, PendingNoteInput::Document>) {
      return k.fileName.value_or("Document");
    } else {
      return k.title;
    }
  });
}

// Blank text means no notes and is not reported. Text that does not parse, or that parses to
// something other than an array, is reported and gives an empty list.
std::vector<PendingNote> pendingNotesFromJsonText(std::string_view text) {
  // Json::parse throws on empty input, so without this check a blank text would be reported as
  // unreadable.
  if (notes_text::trim(text).empty()) return {};
  Json list;
  try {
    list = Json::parse(text);
  } catch (...) {
    reportRecordError(std::current_exception(), "PendingNote list unreadable");
    return {};
  }
  if (!list.is_array()) {
    // Thrown and caught at once so that std::current_exception() has something to hand to the same
    // reporter as the parse failure.
    try {
      throw RecordReadError("PendingNote list", "", "expected a list");
    } catch (...) {
      reportRecordError(std::current_exception(), "PendingNote list unreadable");
    }
    return {};
  }
  return readListSkippingMalformed<PendingNote>(list, "PendingNote.fromJson failed",
                                                [](const Json& entry) { return PendingNote::fromJson(entry); });
}

// No notes give "[]", which reads back as an empty list. Strings must be valid UTF-8, because
// dump() throws on others.
std::string pendingNotesToJsonText(const std::vector<PendingNote>& notes) {
  Json list = Json::array();
  for (const auto& n : notes) list.push_back(n.toJson());
  return list.dump();
}

}  // namespace tess::app
