#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/records/ordered_map.hpp"
#include "tess/app/core/records/shared_json.hpp"

namespace tess::app {

class AppLocalizations;

// The keys of a note's outputs map.
enum class NoteOutputType {
  summary,
  transcript,
  flashcards,
  quiz,
  email,
  keynotes,
  todolist,
  diarization,
  summaryPodcast,
  speakerId,
  readAloud,
  templates,
  unknown,
};

enum class NoteOutputState { initial, processing, completed, error, unknown };

std::string_view wireString(NoteOutputType value);  // "KEYNOTE" for keynotes
std::string_view wireString(NoteOutputState value);
std::optional<NoteOutputType> noteOutputTypeFromWire(std::string_view wire);
// The member name analytics events carry ("summary", "summaryPodcast", ...).
std::string_view memberName(NoteOutputType value);

// The display name of an output kind in the interface language; empty for speakerId and unknown.
std::string toLocalizedString(NoteOutputType type, const AppLocalizations& l10n);

// The envelope of one output.
struct BaseOutputData {
  std::optional<SharedJson> data;
  NoteOutputState state = NoteOutputState::initial;
  std::optional<std::string> error;
  DateTime createdAt;
  DateTime updatedAt;

  bool operator==(const BaseOutputData&) const = default;
  static BaseOutputData fromJson(const nlohmann::ordered_json& json);
  // The same, taking the stored map over (no copy of the payload).
  static BaseOutputData fromJson(nlohmann::ordered_json&& json);
  nlohmann::ordered_json toJson() const;
};

using NoteOutputs = OrderedMap<NoteOutputType, BaseOutputData>;
using TemplateOutputs = OrderedMap<std::string, BaseOutputData>;

// Reads a stored outputs map (null gives an empty map): keeps the known kinds, drops entries whose
// key matches no kind, "SPEAKER_ID", "unknown" and values that are not maps. An unreadable
// envelope fails the read.
NoteOutputs noteOutputsFromJson(const nlohmann::ordered_json& stored);
NoteOutputs noteOutputsFromJson(nlohmann::ordered_json&& stored);
nlohmann::ordered_json noteOutputsToJson(const NoteOutputs& outputs);

// The payload of the "SUMMARY" output.
struct SummaryData {
  std::optional<std::string> language;
  std::string summary;
  std::optional<std::string> audioUrl;
  std::optional<double> audioDurationSeconds;
  std::optional<std::string> llmProvider;
  std::optional<std::string> llmModel;

  bool operator==(const SummaryData&) const = default;
  static SummaryData fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

// None without a data map; an unreadable payload is reported ("SummaryData.fromJson failed")
// and gives none.
std::optional<SummaryData> summaryData(const BaseOutputData& output);

}  // namespace tess::app
