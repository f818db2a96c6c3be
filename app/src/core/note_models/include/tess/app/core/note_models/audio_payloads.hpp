#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tess/app/core/records/date_time.hpp"

namespace tess::app {

struct BaseOutputData;
struct Note;

enum class ReadAloudSourceOutputType { summary, transcript };
enum class SummaryLength { short_, medium, long_ };

std::string_view wireString(ReadAloudSourceOutputType value);
std::string_view wireString(SummaryLength value);  // "short", "medium", "long"
std::optional<SummaryLength> summaryLengthFromWire(std::string_view wire);

// The payload of the "READ_ALOUD" output.
struct ReadAloudData {
  std::optional<std::string> audioUrl;
  std::optional<double> durationSeconds;
  ReadAloudSourceOutputType sourceOutputType = ReadAloudSourceOutputType::summary;
  std::optional<std::string> language;
  std::optional<std::string> voice;
  std::optional<std::string> wordTimestampsUrl;
  std::optional<std::string> model;
  std::optional<double> costUsd;

  bool operator==(const ReadAloudData&) const = default;
  // "source_output_type" missing or not one of the two wire strings fails the read.
  static ReadAloudData fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

// The payload of the "SUMMARY_PODCAST" output.
struct SummaryPodcastData {
  std::string audioUrl;
  std::optional<double> durationSeconds;
  std::optional<std::string> script;
  std::optional<std::string> language;

  bool operator==(const SummaryPodcastData&) const = default;
  static SummaryPodcastData fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

// None without a data map; an unreadable payload is reported ("ReadAloudData.fromJson failed")
// and gives none.
std::optional<ReadAloudData> readAloudData(const BaseOutputData& output);
// None without a data map or for an unreadable payload, silently.
std::optional<SummaryPodcastData> summaryPodcastData(const BaseOutputData& output);

// The audio to play when the note is read aloud: the read-aloud track, else the summary's audio.
std::optional<std::string> readAloudAudioUrl(const Note& note);
bool hasReadAloudAudio(const Note& note);
// The read-aloud envelope is INITIAL or PROCESSING and was updated less than 600 s before now.
bool isReadAloudDocGenerating(const Note& note, DateTime now = DateTime::now());

}  // namespace tess::app
