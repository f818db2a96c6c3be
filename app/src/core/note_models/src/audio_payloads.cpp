/*
 * Converts two audio payloads, the read-aloud data and the summary podcast data, between JSON and
 * structs, and answers questions about a note's audio. Both envelope readers give none when an
 * output has no data map or its payload fails to parse, but just the read-aloud reader reports the
 * failure. The note-level lookups build on these readers: hasReadAloudAudio asks
 * readAloudAudioUrl, which tries the read-aloud output before the summary. Whether audio is being
 * generated is judged from the envelope alone, without parsing its payload.
 */
#include "tess/app/core/note_models/audio_payloads.hpp"

#include <nlohmann/json.hpp>

#include "tess/app/core/records/json_fields.hpp"
#include "tess/app/core/records/record_errors.hpp"
#include "tess/app/core/note_models/note.hpp"

namespace tess::app {

namespace {
using Json = nlohmann::ordered_json;
}  // namespace

namespace {

constexpr EnumTable<ReadAloudSourceOutputType, 2> kSourceTypes{{
    {ReadAloudSourceOutputType::summary, "SUMMARY"},
    {ReadAloudSourceOutputType::transcript, "TRANSCRIPT"},
}};

constexpr EnumTable<SummaryLength, 3> kSummaryLengths{{
    {SummaryLength::short_, "short"},
    {SummaryLength::medium, "medium"},
    {SummaryLength::long_, "long"},
}};

// Ten minutes in microseconds, to match DateTime: 600 * 1,000,000 = 600,000,000. The LL suffix
// makes the product 64-bit.
constexpr std::int64_t kGeneratingWindowMicros = 600LL * 1'000'000;

}  // namespace

std::string_view wireString(ReadAloudSourceOutputType value) { return kSourceTypes.toWire(value); }
std::string_view wireString(SummaryLength value) { return kSummaryLengths.toWire(value); }
std::optional<SummaryLength> summaryLengthFromWire(std::string_view wire) { return kSummaryLengths.fromWire(wire); }

ReadAloudData ReadAloudData::fromJson(const Json& json) {
  constexpr std::string_view cls = "ReadAloudData";
  requireObject(json, cls);
  ReadAloudData d;
  d.audioUrl = readOptionalString(json, "audio_url", cls);
  d.durationSeconds = readOptionalDouble(json, "duration_seconds", cls);
  // The empty optional hands over no fallback source type, unlike the note state, which is read
  // with unknown as its fallback.
  d.sourceOutputType = readEnum(json, "source_output_type", cls, kSourceTypes, std::optional<ReadAloudSourceOutputType>());
  d.language = readOptionalString(json, "language", cls);
  d.voice = readOptionalString(json, "voice", cls);
  d.wordTimestampsUrl = readOptionalString(json, "word_timestamps_url", cls);
  d.model = readOptionalString(json, "model", cls);
  d.costUsd = readOptionalDouble(json, "cost_usd", cls);
  return d;
}

Json ReadAloudData::toJson() const {
  Json out = Json::object();
  if (audioUrl) out["audio_url"] = *audioUrl;
  if (durationSeconds) out["duration_seconds"] = *durationSeconds;
  out["source_output_type"] = wireString(sourceOutputType);
  if (language) out["language"] = *language;
  if (voice) out["voice"] = *voice;
  if (wordTimestampsUrl) out["word_timestamps_url"] = *wordTimestampsUrl;
  if (model) out["model"] = *model;
  if (costUsd) out["cost_usd"] = *costUsd;
  return out;
}

SummaryPodcastData SummaryPodcastData::fromJson(const Json& json) {
  constexpr std::string_view cls = "SummaryPodcastData";
  requireObject(json, cls);
  // The values fill the struct by position, so this order must match the field declarations.
  return {readString(json, "audio_url", cls), readOptionalDouble(json, "duration_seconds", cls),
          readOptionalString(json, "script", cls), readOptionalString(json, "language", cls)};
}

Json SummaryPodcastData::toJson() const {
  Json out = Json::object();
  out["audio_url"] = audioUrl;
  if (durationSeconds) out["duration_seconds"] = *durationSeconds;
  if (script) out["script"] = *script;
  if (language) out["language"] = *language;
  return out;
}

std::optional<ReadAloudData> readAloudData(const BaseOutputData& output) {
  if (!output.data) return std::nullopt;
  try {
    return ReadAloudData::fromJson(output.data->get());
  } catch (...) {
    // Must run inside the handler, since std::current_exception holds an exception only while one
    // is being handled.
    reportRecordError(std::current_exception(), "ReadAloudData.fromJson failed");
    return std::nullopt;
  }
}

std::optional<SummaryPodcastData> summaryPodcastData(const BaseOutputData& output) {
  if (!output.data) return std::nullopt;
  try {
    return SummaryPodcastData::fromJson(output.data->get());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> readAloudAudioUrl(const Note& note) {
  if (const auto* envelope = note.outputFor(NoteOutputType::readAloud)) {
    auto data = readAloudData(*envelope);
    // Tests that a URL is set, not that it has text: an empty one still ends the search before the
    // summary, so callers have to check for emptiness as hasReadAloudAudio does.
    if (data && data->audioUrl) return data->audioUrl;
  }
  if (const auto* envelope = note.outputFor(NoteOutputType::summary)) {
    if (auto summary = summaryData(*envelope)) return summary->audioUrl;
  }
  return std::nullopt;
}

bool hasReadAloudAudio(const Note& note) {
  auto url = readAloudAudioUrl(note);
  return url && !url->empty();
}

bool isReadAloudDocGenerating(const Note& note, DateTime now) {
  const auto* envelope = note.outputFor(NoteOutputType::readAloud);
  if (!envelope) return false;
  if (envelope->state != NoteOutputState::initial && envelope->state != NoteOutputState::processing) return false;
  // The window keeps a stalled output from counting as generating forever. An envelope updated 599
  // seconds ago passes, one updated exactly 600 seconds ago does not, and an updatedAt later than
  // now gives a negative age, which passes.
  return now.microsecondsSinceEpoch - envelope->updatedAt.microsecondsSinceEpoch < kGeneratingWindowMicros;
}

}  // namespace tess::app
