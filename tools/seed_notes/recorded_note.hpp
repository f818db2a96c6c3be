#pragma once
// A finished recording's note from a known transcript, for tests that need a note whose
// transcript, speakers, summary and title do not depend on what the recogniser hears: the
// transcript is taken as given, and the summary and title are made from it by the note
// processor's own text functions, as a processed recording gets them.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tess::bench {

struct RecordedSegment {
  double start = 0;
  double end = 0;
  std::string text;
  std::string speaker;  // "SPEAKER_00", …; empty: the one voice of the recording
};

struct RecordedNoteOptions {
  std::string uid;
  std::string noteId;
  std::vector<RecordedSegment> segments;
  double audioSeconds = 0;
  // The uploaded file: its storage path ("raw-audio-uploads/<uid>/<noteId>/<name>") and address.
  std::string externalPath;
  std::string audioUrl;
  // The file's name in the recording device's documents folder.
  std::string localPath;
  std::string summaryLength = "medium";
  std::int64_t createdMicros = 0;
};

// The note document in the store's value form (timestamps as {"$ts": ...}). Throws
// std::invalid_argument for a transcript without words or with segments out of order.
nlohmann::json recordedNote(const RecordedNoteOptions& options);

// Segments from [{"start", "end", "text", "speaker"?}, ...].
std::vector<RecordedSegment> recordedSegments(const nlohmann::json& list);

}  // namespace tess::bench
