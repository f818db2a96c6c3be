#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tess/app/core/records/json_fields.hpp"

namespace tess::app {

struct BaseOutputData;

// One timed piece of a transcript; numbers are kept as received (integer or floating point).
struct TranscriptionSegment {
  JsonNumber start;
  JsonNumber end;
  std::string text;

  bool operator==(const TranscriptionSegment&) const = default;
  // Through the segment converter: missing fields take defaults (0, 0, "").
  static TranscriptionSegment fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

// A segment with no timing holding text (a plain-text transcript saved as one block).
TranscriptionSegment plainTextTranscriptSegment(std::string text);

// Reads and writes transcript segments. The first segment of a run with a missing "start", "end"
// or "text" is reported ("TranscriptionSegment received null fields"); later ones are not tested.
struct TranscriptionSegmentConverter {
  static TranscriptionSegment fromJson(const nlohmann::ordered_json& json);
  static nlohmann::ordered_json toJson(const TranscriptionSegment& segment);
  // Forgets that a report was made (tests).
  static void resetReportedForTesting();
};

// A translation of a transcript or of its speaker segments that is still arriving, slice by
// slice ("translation_progress": {"language", "state"}): "PROCESSING" while its slices come (the
// translated segments so far are the first ones, in order), "ERROR" when it stopped.
struct TranslationProgress {
  std::string language;
  std::string state;

  bool operator==(const TranslationProgress&) const = default;
  bool arriving() const { return state == "PROCESSING"; }
  bool failed() const { return state == "ERROR"; }
  // None for a field that is missing or not of this form.
  static std::optional<TranslationProgress> fromJson(const nlohmann::ordered_json* json);
  nlohmann::ordered_json toJson() const;
};

// The data map of the "TRANSCRIPT" output.
struct TranscriptionData {
  std::optional<std::string> language;
  std::vector<TranscriptionSegment> segments;
  std::optional<std::vector<TranscriptionSegment>> translatedSegments;
  std::optional<std::string> translatedLanguage;
  std::optional<std::string> audioUrl;
  std::optional<double> audioDurationSeconds;
  std::optional<std::string> sttProvider;
  std::optional<std::string> sttModel;
  std::optional<bool> wasFallback;
  std::optional<TranslationProgress> translationProgress;

  bool operator==(const TranscriptionData&) const = default;
  static TranscriptionData fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct DiarizationSegment {
  std::string speaker;
  std::optional<std::string> speakerName;
  std::string text;
  double start = 0;
  double end = 0;

  bool operator==(const DiarizationSegment&) const = default;
  static DiarizationSegment fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

// The data map of the "DIARIZATION" output.
struct DiarizationData {
  std::vector<DiarizationSegment> segments;
  std::string language;
  std::optional<std::vector<DiarizationSegment>> translatedSegments;
  std::optional<std::string> translatedLanguage;
  std::optional<TranslationProgress> translationProgress;

  bool operator==(const DiarizationData&) const = default;
  static DiarizationData fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;

  bool hasTranslation() const { return translatedSegments && !translatedSegments->empty(); }
  const std::vector<DiarizationSegment>& displaySegments(bool showTranslation) const {
    return showTranslation && hasTranslation() ? *translatedSegments : segments;
  }
};

// None without a data map; an unreadable payload is reported ("TranscriptionData.fromJson failed")
// and gives none.
std::optional<TranscriptionData> transcriptionData(const BaseOutputData& output);
// None without a data map or for an unreadable payload, silently.
std::optional<DiarizationData> diarizationData(const BaseOutputData& output);

// Speaker ids: "SPEAKER_" and a decimal number counted from 0. An id without the prefix or
// with a rest that is no number counts as 0.
std::int64_t speakerNumber(std::string_view speakerId);
// The label of a speaker: the trimmed name, or speakerWord, a space and its number plus one.
std::string speakerDisplayName(std::string_view speakerId, const std::optional<std::string>& speakerName,
                               std::string_view speakerWord);
// The number a speaker is shown with: its number plus one, in decimal.
std::string speakerOrdinal(std::int64_t number);
// A new id: one more than the highest number among the ids that parse (0 when none does),
// with at least two digits.
std::string nextSpeakerId(const std::vector<std::string>& existingIds);

}  // namespace tess::app
