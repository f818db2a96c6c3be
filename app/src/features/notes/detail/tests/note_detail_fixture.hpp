/*
 * Builds ready-made notes and outputs in memory, so that a test states just the part it cares
 * about. The output and transcript helpers supply the pieces, completedRecording joins them into a
 * finished note, and inState gives a bare note in a chosen state. Tests then copy a note and
 * change single fields or replace single outputs.
 */
#pragma once
// Small notes for the note page's tests.
#include <initializer_list>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tess/app/core/records/shared_json.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/features/notes/detail/note_detail_page.hpp"

namespace tess::app::detail_testing {

using Json = nlohmann::ordered_json;

inline BaseOutputData output(NoteOutputState state, std::optional<Json> data = std::nullopt,
                             std::optional<std::string> error = std::nullopt) {
  BaseOutputData e;
  e.state = state;
  // Data stays unset when none is passed, which the summary tab tests tell apart from data holding
  // an empty summary.
  if (data) e.data = SharedJson(*data);
  e.error = std::move(error);
  return e;
}

inline Json transcriptOf(std::initializer_list<const char*> texts) {
  Json segments = Json::array();
  for (const char* t : texts) segments.push_back(Json{{"start", 0}, {"end", 1}, {"text", t}});
  return Json{{"segments", segments}};
}

// Every hook of the note page's handoff activity, doing nothing.
inline NoteActivityHooks fakeNoteActivityHooks() {
  return NoteActivityHooks{.start = [](const std::string&, const std::optional<std::string>&) {},
                           .stop = [] {},
                           .updateTitle = [](const std::string&) {}};
}

inline std::string words(int n) {
  std::string out;
  // Words are joined by single spaces, so words(3) is "word word word" and words(0) is empty.
  for (int i = 0; i < n; ++i) out += (i ? " word" : "word");
  return out;
}

// A finished recording with a sound transcript and the given summary.
inline Note completedRecording(std::string summary = words(40), NoteInput input = NoteInput::AudioRecording{"a.m4a"}) {
  Note n;
  n.id = "n1";
  n.userId = "u1";
  n.state = NoteState::completed;
  n.input = std::move(input);
  // The default of 40 words is well above the 20 at which a summary stops being short.
  n.outputs.set(NoteOutputType::summary, output(NoteOutputState::completed, Json{{"summary", summary}}));
  n.outputs.set(NoteOutputType::transcript,
                output(NoteOutputState::completed, transcriptOf({"We talked about the budget for the next quarter at length."})));
  return n;
}

inline Note inState(NoteState state, NoteInput input = NoteInput::AudioRecording{"a.m4a"}) {
  // No outputs are set, so a completed note made here has neither summary nor transcript.
  Note n;
  n.id = "n1";
  n.userId = "u1";
  n.state = state;
  n.input = std::move(input);
  return n;
}

}  // namespace tess::app::detail_testing
