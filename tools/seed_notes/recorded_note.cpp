/*
 * Turns a list of timed text segments into one finished note document. Raw JSON is first checked
 * for shape by recordedSegments; recordedNote then checks the order of the times, ranks the
 * sentences and builds everything else from those two inputs. The transcript and the diarization
 * are two views of the same segments, while the summary and the title both come from the one
 * ranking. Bad input throws before any part of the note is built, so a caller gets a whole note or
 * none.
 */
#include "recorded_note.hpp"

#include "extractive.hpp"
#include "tess/backend/document_db.hpp"

#include <cmath>
#include <stdexcept>

namespace tess::bench {

using nlohmann::json;

namespace {

// The wrapper shared by all three outputs. An output counts as finished from the start, with no
// error and with equal creation and update times.
json envelope(json data, std::int64_t micros) {
  json e = json::object();
  e["data"] = std::move(data);
  e["state"] = "COMPLETED";
  e["error"] = nullptr;
  e["created_at"] = backend::timestampValue(micros);
  e["updated_at"] = backend::timestampValue(micros);
  return e;
}

// Rounds to two decimals, so 3.14159 becomes 3.14.
double hundredths(double seconds) { return std::round(seconds * 100) / 100; }

}  // namespace

// Checks only the shape of each entry; the order of the times is left to recordedNote. A missing
// "start" or "end" reads as null, which is not a number, so absent and mistyped times are refused
// by the same test. A missing speaker becomes an empty string.
std::vector<RecordedSegment> recordedSegments(const json& list) {
  if (!list.is_array()) throw std::invalid_argument("the segments are not a list");
  std::vector<RecordedSegment> out;
  for (const auto& s : list) {
    if (!s.is_object() || !s.contains("text") || !s["text"].is_string() || !s.value("start", json()).is_number() ||
        !s.value("end", json()).is_number())
      throw std::invalid_argument("a segment needs a start, an end and a text");
    out.push_back({s["start"].get<double>(), s["end"].get<double>(), s["text"].get<std::string>(), s.value("speaker", "")});
  }
  return out;
}

json recordedNote(const RecordedNoteOptions& o) {
  std::vector<std::string> texts;
  double last = 0;
  for (const auto& s : o.segments) {
    // A segment may begin exactly where the last one ended, but not earlier, and the first may not
    // begin below zero. Ends may overrun the audio by half a second: with 4.0 seconds of audio,
    // 4.5 passes and 4.6 throws. An audioSeconds of 0 switches the upper limit off.
    if (s.start < last || s.end < s.start || (o.audioSeconds > 0 && s.end > o.audioSeconds + 0.5))
      throw std::invalid_argument("the segments must follow one another within the recording");
    last = s.end;
    texts.push_back(s.text);
  }
  const auto sentences = backend::extractive::rankSentences(texts);
  // Catches both an empty list and segments whose texts yield no sentence; the title and the
  // summary below need at least one.
  if (sentences.empty()) throw std::invalid_argument("the transcript holds no words");

  json segments = json::array();
  json speakers = json::array();
  for (const auto& s : o.segments) {
    segments.push_back(json{{"start", hundredths(s.start)}, {"end", hundredths(s.end)}, {"text", s.text}});
    // The same segments again, now with their voice. Unnamed voices all become SPEAKER_00, so a
    // recording without speakers reads as one person talking.
    speakers.push_back(json{{"speaker", s.speaker.empty() ? std::string("SPEAKER_00") : s.speaker},
                            {"text", s.text},
                            {"start", hundredths(s.start)},
                            {"end", hundredths(s.end)}});
  }
  const std::int64_t at = o.createdMicros;
  json outputs = json::object();
  outputs["TRANSCRIPT"] = envelope(json{{"language", "en"},
                                        {"segments", std::move(segments)},
                                        {"audio_url", o.audioUrl},
                                        {"audio_duration_seconds", hundredths(o.audioSeconds)},
                                        {"stt_provider", "pocketsphinx"},
                                        {"stt_model", "en-us"},
                                        {"was_fallback", false}},
                                   at);
  outputs["DIARIZATION"] = envelope(json{{"segments", std::move(speakers)}, {"language", "en"}}, at);
  outputs["SUMMARY"] = envelope(json{{"language", "en"},
                                     {"summary", backend::extractive::summaryMarkdown(sentences, o.summaryLength)},
                                     {"llm_provider", "extractive"},
                                     {"llm_model", "textrank"}},
                                at);

  json input = json::object();
  input["type"] = "audio_recording";
  input["local_path"] = o.localPath;
  input["external_path"] = o.externalPath;
  // Whole seconds here, while the transcript keeps hundredths: 39.6 is stored as 40 in the input
  // and as 39.6 in the output.
  input["duration_seconds"] = static_cast<int>(std::lround(o.audioSeconds));
  input["is_recording"] = true;

  json note = json::object();
  note["id"] = o.noteId;
  note["user_id"] = o.uid;
  note["state"] = "COMPLETED";
  note["title"] = backend::extractive::title(sentences);
  note["input"] = std::move(input);
  note["outputs"] = std::move(outputs);
  note["error"] = nullptr;
  note["is_processing_error"] = false;
  note["lang"] = "en";
  note["is_meeting_recording"] = false;
  note["is_favorite"] = false;
  note["folder_id"] = nullptr;
  note["shared_with_emails"] = json::array();
  note["summary_length"] = o.summaryLength;
  note["created_at"] = backend::timestampValue(at);
  note["updated_at"] = backend::timestampValue(at);
  return note;
}

}  // namespace tess::bench
