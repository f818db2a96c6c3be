/*
 * Tells the host which note is open so that it can be continued elsewhere, and opens notes the
 * host hands back. Start, title and stop calls all go through send, and active_ decides whether a
 * title change or a stop is still worth sending. For arrivals, initialize installs the channel
 * handler first and then asks for a note id that was left waiting. Both routes end in openNote,
 * which turns the id into an app link.
 */
#include "tess/app/features/intake/handoff_service.hpp"

#include <stdexcept>

#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/uri.hpp"
#include "tess/runtime/zone.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app {

using json = nlohmann::json;

namespace {
void handoffLog(const std::string& line) { devLog("[Handoff] " + line, "HandoffService"); }
}  // namespace

HandoffService::~HandoffService() {
  if (active_) {
    active_ = false;
    // The object is past sharing here, so a weak pointer taken in send would already be expired;
    // the stop goes out directly and its result is dropped.
    if (ports_.invoke) ports_.invoke("stopActivity", nullptr).ignore();
  }
}

void HandoffService::send(const std::string& method, json args, const std::string& what) {
  if (!ports_.invoke) return;
  std::weak_ptr<HandoffService> weak = weak_from_this();
  ports_.invoke(method, std::move(args))
      .catchError([weak, method, what](std::exception_ptr e) {
        // A failed start clears the flag again, so later title changes and stops are not sent for
        // an activity the host never took. The weak pointer lets the service go while the call is
        // still running.
        if (auto s = weak.lock(); s && method == "startActivity") s->active_ = false;
        handoffLog(what + " error: " + exceptionMessage(e));
        return json(nullptr);
      })
      .ignore();
}

void HandoffService::startNoteActivity(const std::string& noteId, const std::optional<std::string>& title) {
  if (noteId.empty() || !ports_.enabled || !ports_.enabled()) return;
  // Set before the host answers, so that a title change or stop made right after the start is not
  // dropped.
  active_ = true;
  json args{{"noteId", noteId}};
  if (title && !title->empty()) args["title"] = *title;
  args["webUrl"] = (ports_.webOrigin ? ports_.webOrigin() : std::string()) + "/note/" + percentEncode(noteId);
  send("startActivity", std::move(args), "startActivity");
}

void HandoffService::updateNoteActivityTitle(const std::string& title) {
  if (!active_ || title.empty()) return;
  send("updateActivityTitle", json{{"title", title}}, "updateActivityTitle");
}

void HandoffService::stopNoteActivity() {
  if (!active_) return;
  active_ = false;
  send("stopActivity", nullptr, "stopActivity");
}

void HandoffService::openNote(const std::string& noteId, const std::string& mode) {
  handoffLog("continuing note " + noteId + " (" + mode + ")");
  if (ports_.openLink) ports_.openLink("tessivane://navigate?route=note-detail&id=" + percentEncode(noteId));
}

Future<void> HandoffService::initialize() {
  auto self = shared_from_this();
  if (self->initialised_) co_return;
  // Set before the first co_await, so an overlapping second call returns at once.
  self->initialised_ = true;
  std::weak_ptr<HandoffService> weak = self;
  try {
    ui::MethodChannel(kHandoffChannel).setMethodCallHandler([weak](const std::string& method, const json& args) -> Future<json> {
      auto s = weak.lock();
      if (!s || method != "continueActivity") throw ui::MissingPluginException("No method " + method + " on " + kHandoffChannel);
      auto continuing = s->continueActivity(args);
      co_await continuing;
      co_return json(nullptr);
    });
  } catch (...) {
    handoffLog("no channel to the host: " + exceptionMessage(std::current_exception()));
  }
  try {
    if (self->ports_.invoke) {
      auto taking = self->ports_.invoke("takePendingNoteId", nullptr);
      const json pending = co_await taking;
      if (pending.is_string() && !pending.get<std::string>().empty()) self->openNote(pending.get<std::string>(), "cold");
    }
  } catch (...) {
    handoffLog("pending drain failed: " + exceptionMessage(std::current_exception()));
  }
}

Future<void> HandoffService::continueActivity(json args) {
  auto self = shared_from_this();
  try {
    if (self->ports_.invoke) {
      auto taking = self->ports_.invoke("takePendingNoteId", nullptr);
      // The answer is dropped because the note to open comes from args; a failed take does not
      // keep it from opening.
      co_await taking;
    }
  } catch (...) {
  }
  if (args.is_object()) {
    auto id = args.find("noteId");
    if (id != args.end() && id->is_string() && !id->get<std::string>().empty()) self->openNote(id->get<std::string>(), "warm");
  }
}

// The app builds the service with its ports; a container that does not fails here.
const Provider<std::shared_ptr<HandoffService>> handoffServiceProvider(
    [](Ref&) -> std::shared_ptr<HandoffService> { throw std::logic_error("handoffServiceProvider has no binding in this container"); },
    {.name = "handoffServiceProvider"});

}  // namespace tess::app
