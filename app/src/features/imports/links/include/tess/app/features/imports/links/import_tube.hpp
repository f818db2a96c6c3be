#pragma once
// The page a link to a shared video note opens: the note's preview by its video id, and its copy
// into the signed-in user's notes.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "tess/app/core/network/firebase_function_response.hpp"
#include "tess/runtime/future.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

class LoggingEvent;

struct ImportTubeLoading {
  bool operator==(const ImportTubeLoading&) const = default;
};
struct ImportTubeLoaded {
  SharedNotePreview preview;
  bool operator==(const ImportTubeLoaded&) const = default;
};
struct ImportTubeImporting {
  SharedNotePreview preview;
  bool operator==(const ImportTubeImporting&) const = default;
};
struct ImportTubeSuccess {
  std::string noteId;
  SharedNotePreview preview;
  bool operator==(const ImportTubeSuccess&) const = default;
};
struct ImportTubeError {
  std::string message;
  std::optional<std::string> errorCode;
  bool operator==(const ImportTubeError&) const = default;
};
using ImportTubeState = std::variant<ImportTubeLoading, ImportTubeLoaded, ImportTubeImporting, ImportTubeSuccess, ImportTubeError>;

struct ImportTubePorts {
  std::function<Future<GetSharedNoteResponse>(std::string videoId)> getSharedNote;
  std::function<Future<ImportSharedNoteResponse>(std::string videoId)> importSharedNote;
  std::function<void(std::exception_ptr, const std::string& context)> recordError;
};

// One shared video note's preview and import; `changed` hears every new state.
class ImportTubeController {
 public:
  ImportTubeController(std::string videoId, ImportTubePorts ports, std::function<void(const ImportTubeState&)> changed);
  ~ImportTubeController() { *alive_ = false; }
  const ImportTubeState& state() const { return state_; }
  void retry();
  // The new note's id, or none (the state then tells why).
  Future<std::optional<std::string>> importTube();

  static std::string errorMessage(const std::optional<std::string>& error, const std::optional<std::string>& errorCode);

 private:
  Future<void> fetchPreview();
  void set(ImportTubeState s);

  std::string videoId_;
  ImportTubePorts ports_;
  std::function<void(const ImportTubeState&)> changed_;
  ImportTubeState state_ = ImportTubeLoading{};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

struct ImportTubePageHost {
  ImportTubePorts ports;
  std::function<void(const LoggingEvent&)> logEvent;
  std::function<void()> close;  // back when the router can go back, else home
};

ui::WidgetPtr ImportTubePage(std::string videoId, std::shared_ptr<ImportTubePageHost> host);

}  // namespace tess::app
