/*
 * Reads and writes transcripts and diarizations, including their segments and translation
 * progress, and builds speaker labels and ids. transcriptionData and diarizationData are the entry
 * points for note outputs: they call the throwing fromJson readers and turn a failure into
 * nullopt, the first with a report, the second silently. Transcript segments pass through
 * TranscriptionSegmentConverter, which tolerates missing fields and uses a flag shared by the
 * whole process to report them once. Speaker numbers are parsed from ids such as "SPEAKER_7" and
 * shown one higher.
 */
#include "tess/app/core/note_models/transcription_data.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tess/app/core/records/record_errors.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "text_utils.hpp"

namespace tess::app {

namespace {
using Json = nlohmann::ordered_json;
}  // namespace

namespace {

// Set by the first incomplete segment and left set for the rest of the process, unless
// resetReportedForTesting clears it.
std::atomic<bool> segmentReportMade{false};

// The segment map for a report, with every text replaced by its length: transcript text is the
// user's content and stays out of error reports.
std::string redactedForReport(const Json& json) {
  // Something other than an object is described by its JSON type name alone, such as "array", so
  // its content does not appear.
  if (!json.is_object()) return std::string(json.type_name());
  Json shown = Json::object();
  for (auto it = json.begin(); it != json.end(); ++it) {
    if (it->is_string()) {
      // The size is in bytes, not characters: "abc" becomes "<text, 3 bytes>". Keys are copied
      // unchanged.
      shown[it.key()] = "<text, " + std::to_string(it->get_ref<const std::string&>().size()) + " bytes>";
    } else if (it->is_structured()) {
      // Nested values may hold text further down, so just their kind is shown, such as "<array>".
      shown[it.key()] = std::string("<") + it->type_name() + ">";
    } else {
      shown[it.key()] = *it;
    }
  }
  return shown.dump();
}

// A missing field counts as the integer 0. One that is present goes to JsonNumber::fromJson, with
// the key for its errors.
JsonNumber numberOr0(const Json& json, std::string_view key) {
  const Json* v = findField(json, key);
  if (!v) return JsonNumber(std::int64_t{0});
  return JsonNumber::fromJson(*v, "TranscriptionSegment", key);
}

// The list has already been looked up by the caller; the key is passed along as a label.
std::vector<TranscriptionSegment> segmentList(const Json& list, std::string_view key) {
  std::vector<TranscriptionSegment> out;
  out.reserve(list.size());
  forEachMapEntryStrict(list, "TranscriptionData", key,
                        [&](const Json& e) { out.push_back(TranscriptionSegmentConverter::fromJson(e)); });
  return out;
}

Json segmentsToJson(const std::vector<TranscriptionSegment>& segments) {
  Json list = Json::array();
  for (const auto& s : segments) list.push_back(TranscriptionSegmentConverter::toJson(s));
  return list;
}

Json diarizationSegmentsToJson(const std::vector<DiarizationSegment>& segments) {
  Json list = Json::array();
  for (const auto& s : segments) list.push_back(s.toJson());
  return list;
}

constexpr std::string_view kSpeakerPrefix = "SPEAKER_";

// The whole remainder after the prefix must be one decimal number that fits 64 bits. "SPEAKER_07"
// gives 7 and "SPEAKER_-2" gives -2, while "SPEAKER_", "SPEAKER_7a" and "GUEST" give nullopt.
std::optional<std::int64_t> parsedSpeakerNumber(std::string_view id) {
  if (id.substr(0, kSpeakerPrefix.size()) != kSpeakerPrefix) return std::nullopt;
  std::string_view rest = id.substr(kSpeakerPrefix.size());
  // A leading "+" is accepted as "-" is; the digits must follow it.
  if (rest.size() > 1 && rest.front() == '+' && rest[1] != '-') rest.remove_prefix(1);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  // from_chars stops at the first character it cannot use, so the end pointer has to be compared
  // to turn down trailing text. A number out of range shows up in ec.
  if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return n;
}

}  // namespace

// Both directions forward to the converter, so segments read either way share its defaults and its
// single report.
TranscriptionSegment TranscriptionSegment::fromJson(const Json& json) { return TranscriptionSegmentConverter::fromJson(json); }
Json TranscriptionSegment::toJson() const { return TranscriptionSegmentConverter::toJson(*this); }

// Start and end are both the integer 0, as plain text has no timing.
TranscriptionSegment plainTextTranscriptSegment(std::string text) {
  return TranscriptionSegment{JsonNumber(std::int64_t{0}), JsonNumber(std::int64_t{0}), std::move(text)};
}

// Missing fields do not fail the segment: they are filled with defaults, and the first such
// segment in the process is reported.
TranscriptionSegment TranscriptionSegmentConverter::fromJson(const Json& json) {
  requireObject(json, "TranscriptionSegment");
  // This cheap load spares the three lookups once a report has been made. The exchange below makes
  // the actual decision, so two threads arriving together still produce one report.
  if (!segmentReportMade.load(std::memory_order_relaxed)) {
    bool missing = !findField(json, "start") || !findField(json, "end") || !findField(json, "text");
    if (missing && !segmentReportMade.exchange(true)) {
      // The exception is created without being thrown, because the reporter takes an exception
      // pointer and reading has to go on.
      reportRecordError(std::make_exception_ptr(std::runtime_error("TranscriptionSegment received null fields")),
                        "TranscriptionSegment.fromJson", nlohmann::json{{"json", redactedForReport(json)}});
    }
  }
  return TranscriptionSegment{numberOr0(json, "start"), numberOr0(json, "end"),
                              readStringOr(json, "text", "TranscriptionSegment", "")};
}

Json TranscriptionSegmentConverter::toJson(const TranscriptionSegment& segment) {
  Json out = Json::object();
  out["start"] = segment.start.toJson();
  out["end"] = segment.end.toJson();
  out["text"] = segment.text;
  return out;
}

// Lets each test start with the report still to be made, whatever ran before it.
void TranscriptionSegmentConverter::resetReportedForTesting() { segmentReportMade = false; }

// Takes a pointer so that an absent field can be passed as null. Anything but an object with both
// fields as strings gives nullopt instead of an error, so bad progress data does not cost the
// caller the transcript.
std::optional<TranslationProgress> TranslationProgress::fromJson(const Json* json) {
  if (!json || !json->is_object()) return std::nullopt;
  const auto language = json->find("language");
  const auto state = json->find("state");
  if (language == json->end() || !language->is_string() || state == json->end() || !state->is_string()) return std::nullopt;
  return TranslationProgress{language->get<std::string>(), state->get<std::string>()};
}

Json TranslationProgress::toJson() const {
  Json out = Json::object();
  out["language"] = language;
  out["state"] = state;
  return out;
}

namespace {

// The pointer refers into json and is valid as long as json is left unchanged. A field holding
// JSON null gives a non-null pointer, which TranslationProgress::fromJson then turns down as not
// being an object.
const Json* fieldOf(const Json& json, const char* key) {
  const auto it = json.find(key);
  return it == json.end() ? nullptr : &*it;
}

}  // namespace

TranscriptionData TranscriptionData::fromJson(const Json& json) {
  constexpr std::string_view cls = "TranscriptionData";
  requireObject(json, cls);
  TranscriptionData d;
  d.language = readOptionalString(json, "language", cls);
  // A missing "segments" leaves an empty vector, but a missing "translated_segments" leaves its
  // optional unset, so "no translation" stays distinct from an empty one.
  if (const Json* list = readOptionalList(json, "segments", cls)) d.segments = segmentList(*list, "segments");
  if (const Json* list = readOptionalList(json, "translated_segments", cls)) {
    d.translatedSegments = segmentList(*list, "translated_segments");
  }
  d.translatedLanguage = readOptionalString(json, "translated_language", cls);
  d.audioUrl = readOptionalString(json, "audio_url", cls);
  d.audioDurationSeconds = readOptionalDouble(json, "audio_duration_seconds", cls);
  d.sttProvider = readOptionalString(json, "stt_provider", cls);
  d.sttModel = readOptionalString(json, "stt_model", cls);
  d.wasFallback = readOptionalBool(json, "was_fallback", cls);
  d.translationProgress = TranslationProgress::fromJson(fieldOf(json, "translation_progress"));
  return d;
}

Json TranscriptionData::toJson() const {
  Json out = Json::object();
  if (language) out["language"] = *language;
  // Written even when empty, unlike the optional keys around it.
  out["segments"] = segmentsToJson(segments);
  if (translatedSegments) out["translated_segments"] = segmentsToJson(*translatedSegments);
  if (translatedLanguage) out["translated_language"] = *translatedLanguage;
  if (audioUrl) out["audio_url"] = *audioUrl;
  if (audioDurationSeconds) out["audio_duration_seconds"] = *audioDurationSeconds;
  if (sttProvider) out["stt_provider"] = *sttProvider;
  if (sttModel) out["stt_model"] = *sttModel;
  if (wasFallback) out["was_fallback"] = *wasFallback;
  if (translationProgress) out["translation_progress"] = translationProgress->toJson();
  return out;
}

// Stricter than a transcript segment: speaker, text, start and end have no defaults here. Times
// are held as doubles, so a 3 that was read is written as 3.0.
DiarizationSegment DiarizationSegment::fromJson(const Json& json) {
  constexpr std::string_view cls = "DiarizationSegment";
  requireObject(json, cls);
  DiarizationSegment s;
  s.speaker = readString(json, "speaker", cls);
  s.speakerName = readOptionalString(json, "speakerName", cls);
  s.text = readString(json, "text", cls);
  s.start = readDouble(json, "start", cls);
  s.end = readDouble(json, "end", cls);
  return s;
}

Json DiarizationSegment::toJson() const {
  Json out = Json::object();
  out["speaker"] = speaker;
  if (speakerName) out["speakerName"] = *speakerName;
  out["text"] = text;
  out["start"] = start;
  out["end"] = end;
  return out;
}

DiarizationData DiarizationData::fromJson(const Json& json) {
  constexpr std::string_view cls = "DiarizationData";
  requireObject(json, cls);
  DiarizationData d;
  d.segments = readMapList<DiarizationSegment>(json, "segments", cls, [](const Json& e) { return DiarizationSegment::fromJson(e); });
  // Required here, though optional in TranscriptionData: a diarization without a language is
  // unreadable.
  d.language = readString(json, "language", cls);
  d.translatedSegments = readOptionalMapList<DiarizationSegment>(json, "translated_segments", cls,
                                                                 [](const Json& e) { return DiarizationSegment::fromJson(e); });
  d.translatedLanguage = readOptionalString(json, "translated_language", cls);
  d.translationProgress = TranslationProgress::fromJson(fieldOf(json, "translation_progress"));
  return d;
}

Json DiarizationData::toJson() const {
  Json out = Json::object();
  out["segments"] = diarizationSegmentsToJson(segments);
  out["language"] = language;
  if (translatedSegments) out["translated_segments"] = diarizationSegmentsToJson(*translatedSegments);
  if (translatedLanguage) out["translated_language"] = *translatedLanguage;
  if (translationProgress) out["translation_progress"] = translationProgress->toJson();
  return out;
}

// An output without data gives nullopt with no report; data that cannot be read gives nullopt and
// one report for each call.
std::optional<TranscriptionData> transcriptionData(const BaseOutputData& output) {
  if (!output.data) return std::nullopt;
  try {
    return TranscriptionData::fromJson(output.data->get());
  } catch (...) {
    reportRecordError(std::current_exception(), "TranscriptionData.fromJson failed");
    return std::nullopt;
  }
}

// Gives nullopt both for absent and for unreadable data, without a report, so a caller cannot tell
// the two apart.
std::optional<DiarizationData> diarizationData(const BaseOutputData& output) {
  if (!output.data) return std::nullopt;
  try {
    return DiarizationData::fromJson(output.data->get());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// An id that does not parse yields 0, the same as "SPEAKER_0".
std::int64_t speakerNumber(std::string_view speakerId) { return parsedSpeakerNumber(speakerId).value_or(0); }

// A name is trimmed before use, and a blank one counts as none. With the word "Speaker",
// "SPEAKER_7" then becomes "Speaker 8" and an unparsable id "Speaker 1".
std::string speakerDisplayName(std::string_view speakerId, const std::optional<std::string>& speakerName,
                               std::string_view speakerWord) {
  if (speakerName) {
    std::string_view trimmed = notes_text::trim(*speakerName);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(speakerWord) + " " + speakerOrdinal(speakerNumber(speakerId));
}

// Ids count from 0 and labels from 1, so 0 gives "1".
std::string speakerOrdinal(std::int64_t number) {
  // The largest number's successor does not fit the signed type.
  if (number == std::numeric_limits<std::int64_t>::max()) return std::to_string(static_cast<std::uint64_t>(number) + 1);
  return std::to_string(number + 1);
}

// Goes one above the highest number found and does not fill gaps: 0 and 99 give "SPEAKER_100". Ids
// that do not parse are skipped, and an empty list gives "SPEAKER_01" because the search starts at
// 0.
std::string nextSpeakerId(const std::vector<std::string>& existingIds) {
  std::int64_t highest = 0;
  for (const auto& id : existingIds) {
    if (auto n = parsedSpeakerNumber(id)) highest = std::max(highest, *n);
  }
  // Never below 0, so its successor always fits the unsigned type (the largest id's does not fit the signed one).
  std::string digits = std::to_string(static_cast<std::uint64_t>(highest) + 1);
  // Pads to two digits, so 3 becomes "03" while 100 stays as it is. The padding does not matter on
  // reading, as "03" parses to 3.
  if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
  return std::string(kSpeakerPrefix) + digits;
}

}  // namespace tess::app
