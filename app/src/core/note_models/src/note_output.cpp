/*
 * Converts a note's generated outputs between stored JSON and typed values. noteOutputsFromJson
 * maps each key to a NoteOutputType and hands the value to BaseOutputData::fromJson, which reads
 * the envelope fields and keeps the data payload as shared JSON. The payload is parsed only on
 * request, as summaryData does through SummaryData::fromJson. The toJson functions go the other
 * way with the same enum tables, so changing a table row alters both reading and writing.
 */
#include "tess/app/core/note_models/note_output.hpp"

#include <nlohmann/json.hpp>

#include "tess/app/core/records/json_fields.hpp"
#include "tess/app/core/records/record_errors.hpp"
#include "tess/app/l10n/app_localizations.hpp"

namespace tess::app {

namespace {
using Json = nlohmann::ordered_json;
}  // namespace

namespace {

// These strings are the keys of stored outputs, so after changing one, outputs saved under the old
// key are skipped on load. They don't all follow the member names: keynotes is stored as the
// singular KEYNOTE.
constexpr EnumTable<NoteOutputType, 13> kOutputTypes{{
    {NoteOutputType::summary, "SUMMARY"},
    {NoteOutputType::transcript, "TRANSCRIPT"},
    {NoteOutputType::flashcards, "FLASHCARDS"},
    {NoteOutputType::quiz, "QUIZ"},
    {NoteOutputType::email, "EMAIL"},
    {NoteOutputType::keynotes, "KEYNOTE"},
    {NoteOutputType::todolist, "TODOLIST"},
    {NoteOutputType::diarization, "DIARIZATION"},
    {NoteOutputType::summaryPodcast, "SUMMARY_PODCAST"},
    {NoteOutputType::speakerId, "SPEAKER_ID"},
    {NoteOutputType::readAloud, "READ_ALOUD"},
    {NoteOutputType::templates, "TEMPLATES"},
    {NoteOutputType::unknown, "unknown"},
}};

constexpr EnumTable<NoteOutputType, 13> kOutputMemberNames{{
    {NoteOutputType::summary, "summary"},
    {NoteOutputType::transcript, "transcript"},
    {NoteOutputType::flashcards, "flashcards"},
    {NoteOutputType::quiz, "quiz"},
    {NoteOutputType::email, "email"},
    {NoteOutputType::keynotes, "keynotes"},
    {NoteOutputType::todolist, "todolist"},
    {NoteOutputType::diarization, "diarization"},
    {NoteOutputType::summaryPodcast, "summaryPodcast"},
    {NoteOutputType::speakerId, "speakerId"},
    {NoteOutputType::readAloud, "readAloud"},
    {NoteOutputType::templates, "templates"},
    {NoteOutputType::unknown, "unknown"},
}};

constexpr EnumTable<NoteOutputState, 5> kOutputStates{{
    {NoteOutputState::initial, "INITIAL"},
    {NoteOutputState::processing, "PROCESSING"},
    {NoteOutputState::completed, "COMPLETED"},
    {NoteOutputState::error, "ERROR"},
    {NoteOutputState::unknown, "unknown"},
}};

constexpr std::string_view kEnvelope = "BaseOutputData";

BaseOutputData readEnvelopeFields(const Json& json) {
  BaseOutputData out;
  // An envelope without a state counts as initial, while a state string outside kOutputStates has
  // unknown as its fallback, so the two cases stay distinguishable.
  out.state = NoteOutputState::initial;
  if (findField(json, "state")) {
    out.state = readEnum(json, "state", kEnvelope, kOutputStates, std::optional(NoteOutputState::unknown));
  }
  out.error = readOptionalString(json, "error", kEnvelope);
  out.createdAt = readDateField(json, "created_at", kEnvelope);
  out.updatedAt = readDateField(json, "updated_at", kEnvelope);
  return out;
}

// Rejects a key that matches no table row, the literal key unknown, and speakerId, which has a
// wire name but is not loaded from stored outputs.
bool keptKind(std::optional<NoteOutputType> kind) {
  return kind && *kind != NoteOutputType::unknown && *kind != NoteOutputType::speakerId;
}

}  // namespace

std::string_view wireString(NoteOutputType value) { return kOutputTypes.toWire(value); }
std::string_view wireString(NoteOutputState value) { return kOutputStates.toWire(value); }
std::optional<NoteOutputType> noteOutputTypeFromWire(std::string_view wire) { return kOutputTypes.fromWire(wire); }
std::string_view memberName(NoteOutputType value) { return kOutputMemberNames.toWire(value); }

// speakerId and unknown have no label and give an empty string, so callers have to cope with blank
// text. Without a default label, the compiler's switch warning can point at an enumerator added
// without a case.
std::string toLocalizedString(NoteOutputType type, const AppLocalizations& l10n) {
  switch (type) {
    case NoteOutputType::summary:
      return l10n.summary();
    case NoteOutputType::transcript:
      return l10n.transcript();
    case NoteOutputType::flashcards:
      return l10n.flashcards();
    case NoteOutputType::quiz:
      return l10n.quiz();
    case NoteOutputType::email:
      return l10n.email();
    case NoteOutputType::keynotes:
      return l10n.keynotes();
    case NoteOutputType::todolist:
      return l10n.todolist();
    case NoteOutputType::diarization:
      return l10n.diarization();
    case NoteOutputType::summaryPodcast:
      return l10n.summaryPodcast();
    case NoteOutputType::readAloud:
      return l10n.tts_read_aloud();
    case NoteOutputType::templates:
      return l10n.noteTools_templatesSection();
    case NoteOutputType::speakerId:
    case NoteOutputType::unknown:
      break;
  }
  return {};
}

BaseOutputData BaseOutputData::fromJson(const Json& json) {
  requireObject(json, kEnvelope);
  BaseOutputData out = readEnvelopeFields(json);
  if (const Json* data = readOptionalMap(json, "data", kEnvelope)) out.data = SharedJson(*data);
  return out;
}

BaseOutputData BaseOutputData::fromJson(Json&& json) {
  requireObject(json, kEnvelope);
  BaseOutputData out = readEnvelopeFields(json);
  // The check must come first: on a non-const object, json["data"] would insert a null entry for a
  // missing key. After the move the source no longer holds the payload, so nothing may read it
  // from json later.
  if (readOptionalMap(json, "data", kEnvelope)) out.data = SharedJson(std::move(json["data"]));
  return out;
}

// Absent data and error are left out rather than written as null, whereas state and both dates are
// written every time. An envelope read without a state therefore goes back out with INITIAL.
Json BaseOutputData::toJson() const {
  Json out = Json::object();
  if (data) out["data"] = data->get();
  out["state"] = wireString(state);
  if (error) out["error"] = *error;
  out["created_at"] = dateTimeToJson(createdAt);
  out["updated_at"] = dateTimeToJson(updatedAt);
  return out;
}

// Null gives an empty set. Entries of a rejected kind or with a non-object value are skipped one
// by one, but an exception from an envelope's fields ends the whole load, as nothing here catches
// it.
NoteOutputs noteOutputsFromJson(const Json& stored) {
  NoteOutputs outputs;
  if (stored.is_null()) return outputs;
  requireObject(stored, "NoteOutputs");
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    auto kind = noteOutputTypeFromWire(it.key());
    if (!keptKind(kind) || !it->is_object()) continue;
    outputs.set(*kind, BaseOutputData::fromJson(*it));
  }
  return outputs;
}

NoteOutputs noteOutputsFromJson(Json&& stored) {
  NoteOutputs outputs;
  if (stored.is_null()) return outputs;
  requireObject(stored, "NoteOutputs");
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    auto kind = noteOutputTypeFromWire(it.key());
    if (!keptKind(kind) || !it->is_object()) continue;
    outputs.set(*kind, BaseOutputData::fromJson(std::move(*it)));
  }
  return outputs;
}

Json noteOutputsToJson(const NoteOutputs& outputs) {
  Json out = Json::object();
  for (const auto& [kind, envelope] : outputs) out[std::string(wireString(kind))] = envelope.toJson();
  return out;
}

SummaryData SummaryData::fromJson(const Json& json) {
  constexpr std::string_view cls = "SummaryData";
  requireObject(json, cls);
  SummaryData s;
  s.language = readOptionalString(json, "language", cls);
  s.summary = readStringOr(json, "summary", cls, "");
  s.audioUrl = readOptionalString(json, "audio_url", cls);
  s.audioDurationSeconds = readOptionalDouble(json, "audio_duration_seconds", cls);
  s.llmProvider = readOptionalString(json, "llm_provider", cls);
  s.llmModel = readOptionalString(json, "llm_model", cls);
  return s;
}

Json SummaryData::toJson() const {
  Json out = Json::object();
  if (language) out["language"] = *language;
  out["summary"] = summary;
  if (audioUrl) out["audio_url"] = *audioUrl;
  if (audioDurationSeconds) out["audio_duration_seconds"] = *audioDurationSeconds;
  if (llmProvider) out["llm_provider"] = *llmProvider;
  if (llmModel) out["llm_model"] = *llmModel;
  return out;
}

// Parsing failures stop here: they are reported and turned into nullopt, the same result as an
// envelope without data, so callers need no try block but can't tell the two apart.
std::optional<SummaryData> summaryData(const BaseOutputData& output) {
  if (!output.data) return std::nullopt;
  try {
    return SummaryData::fromJson(output.data->get());
  } catch (...) {
    reportRecordError(std::current_exception(), "SummaryData.fromJson failed");
    return std::nullopt;
  }
}

}  // namespace tess::app
