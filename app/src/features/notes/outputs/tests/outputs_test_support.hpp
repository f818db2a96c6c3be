/*
 * Test doubles for output generation: `Recorder` builds hooks whose calls end up in its own
 * vectors, while requests go through a real service over its fake transport. The free functions
 * build the matching input, a note whose outputs carry chosen states. A test keeps the recorder,
 * passes on its hooks and afterwards reads what was collected.
 */
#pragma once
// A callable client over a fake transport and the hooks the output controllers report to.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/features/notes/outputs/output_generation.hpp"
#include "tess/cloud/functions.hpp"

namespace tess::app::outputs_testing {

struct Report {
  std::string what;
  std::string context;
  nlohmann::ordered_json extra;
};

struct Recorder {
  std::shared_ptr<cloud::FakeFunctions> transport = std::make_shared<cloud::FakeFunctions>();
  std::vector<std::string> invalidated;
  std::vector<LoggingEvent> events;
  std::vector<Report> reports;

  // The hooks capture `this`, so the recorder must outlive them and stay where it is; a copy of it
  // would not receive their calls.
  OutputGenerationHooks hooks() {
    OutputGenerationHooks h;
    auto service = std::make_shared<const FirebaseFunctionsService>(transport, FunctionsLocale{"en", ""}, [] { return "1.0.0"; },
                                                                    [](std::exception_ptr, const std::string&, nlohmann::ordered_json) {});
    h.functions = [service] { return service; };
    h.invalidateNote = [this](const std::string& id) { invalidated.push_back(id); };
    h.logEvent = [this](const LoggingEvent& e) { events.push_back(e); };
    h.report = [this](std::exception_ptr e, const std::string& context, const nlohmann::ordered_json& extra) {
      std::string what;
      // An `exception_ptr` gives up its message only by being rethrown.
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        what = x.what();
      }
      reports.push_back({what, context, extra});
    };
    return h;
  }
};

inline BaseOutputData envelope(NoteOutputState state, nlohmann::ordered_json data = nullptr) {
  BaseOutputData e;
  e.state = state;
  // Null data leaves `e.data` as it was, so an output without content differs from one holding
  // JSON null.
  if (!data.is_null()) e.data = SharedJson(data);
  return e;
}

// The note is `completed` whatever the outputs' states, so a test of an unfinished note sets
// `state` itself.
inline Note noteWith(std::initializer_list<std::pair<NoteOutputType, NoteOutputState>> outputs, std::string id = "n1") {
  Note n;
  n.id = std::move(id);
  n.userId = "u1";
  n.state = NoteState::completed;
  n.input = NoteInput::AudioRecording{"a.m4a"};
  for (const auto& [type, state] : outputs) n.outputs.set(type, envelope(state));
  return n;
}

}  // namespace tess::app::outputs_testing
