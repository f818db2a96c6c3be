#pragma once
// Handoff: the note open on the phone is advertised as an activity another of the user's devices
// can continue in the web app ("com.velmoro/handoff"), and a note another device hands to the
// phone is opened.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

inline constexpr const char* kHandoffChannel = "com.velmoro/handoff";

struct HandoffPorts {
  // A call to the host on the Handoff channel.
  std::function<Future<nlohmann::json>(std::string method, nlohmann::json args)> invoke;
  std::function<bool()> enabled;
  // Opens a note by the app's own link ("tessivane://navigate?route=note-detail&id=…").
  std::function<void(const std::string& link)> openLink;
  // The web app's origin.
  std::function<std::string()> webOrigin;
};

class HandoffService : public std::enable_shared_from_this<HandoffService> {
 public:
  explicit HandoffService(HandoffPorts ports) : ports_(std::move(ports)) {}
  ~HandoffService();
  // The ports it was built with (the wiring test walks them).
  const HandoffPorts& ports() const { return ports_; }

  // Installs the channel's handler and opens a note handed over before start-up. Once.
  Future<void> initialize();
  void startNoteActivity(const std::string& noteId, const std::optional<std::string>& title);
  void updateNoteActivityTitle(const std::string& title);
  void stopNoteActivity();
  // A continued activity from the host.
  Future<void> continueActivity(nlohmann::json args);
  bool active() const { return active_; }

 private:
  void send(const std::string& method, nlohmann::json args, const std::string& what);
  void openNote(const std::string& noteId, const std::string& mode);
  HandoffPorts ports_;
  bool initialised_ = false;
  bool active_ = false;
};

extern const Provider<std::shared_ptr<HandoffService>> handoffServiceProvider;

}  // namespace tess::app
