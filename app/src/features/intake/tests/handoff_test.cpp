// Handoff on a fake host: the note activity follows the flag and the page, a failed start leaves
// it inactive, and notes handed over before and after start-up open through the app's own link.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tess/app/features/intake/handoff_service.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app {
namespace {

using json = nlohmann::json;

// Stands in for the platform channel: each call is stored in sent as the method name plus its JSON
// arguments, or the name alone when they are null. The ports capture this, so the rig must stay
// where it was built.
struct HandoffRig {
  FakeEventLoop loop;
  bool enabled = true;
  bool failStart = false;
  json pending = nullptr;
  std::vector<std::string> sent, opened;
  std::shared_ptr<HandoffService> service;
  HandoffRig() {
    HandoffPorts p;
    p.invoke = [this](std::string method, json args) -> Future<json> {
      sent.push_back(method + (args.is_null() ? "" : " " + args.dump()));
      // The call has already been recorded by now, so a failed start still shows up in sent.
      if (method == "startActivity" && failStart)
        return Future<json>::error(std::make_exception_ptr(std::runtime_error("no activity")));
      // The exchange hands the note over once and leaves null behind, so a second request finds
      // nothing.
      if (method == "takePendingNoteId") return Future<json>::value(std::exchange(pending, nullptr));
      return Future<json>::value(nullptr);
    };
    p.enabled = [this] { return enabled; };
    p.openLink = [this](const std::string& l) { opened.push_back(l); };
    p.webOrigin = [] { return std::string("https://app.example"); };
    service = std::make_shared<HandoffService>(p);
  }
};

TEST(HandoffNoteActivity, FollowsTheFlagAndThePage) {
  HandoffRig rig;
  rig.enabled = false;
  rig.service->startNoteActivity("n 1", "Plan");
  EXPECT_TRUE(rig.sent.empty());
  rig.enabled = true;
  rig.service->startNoteActivity("n 1", "Plan");
  // An empty title must not reach the platform; only "Plan B" appears in the list below.
  rig.service->updateNoteActivityTitle("");
  rig.service->updateNoteActivityTitle("Plan B");
  rig.service->stopNoteActivity();
  // Stopping twice sends one stopActivity, and the title update after it is dropped because no
  // activity is left.
  rig.service->stopNoteActivity();
  rig.service->updateNoteActivityTitle("late");
  rig.loop.runPending();
  // The id is passed raw as "n 1" but percent-encoded in the web address as "n%201".
  EXPECT_EQ(rig.sent, (std::vector<std::string>{
                          R"(startActivity {"noteId":"n 1","title":"Plan","webUrl":"https://app.example/note/n%201"})",
                          R"(updateActivityTitle {"title":"Plan B"})", "stopActivity"}));

  rig.failStart = true;
  rig.service->startNoteActivity("n2", std::nullopt);
  rig.loop.runPending();
  EXPECT_FALSE(rig.service->active());
}

TEST(HandoffNoteActivity, NotesHandedOverOpenColdAndWarm) {
  HandoffRig rig;
  rig.pending = "early";
  rig.service->initialize().ignore();
  rig.loop.runPending();
  // Handed over after start-up, so it opens directly. The empty id that follows must open nothing.
  rig.service->continueActivity(json{{"noteId", "later"}}).ignore();
  rig.service->continueActivity(json{{"noteId", ""}}).ignore();
  rig.loop.runPending();
  EXPECT_EQ(rig.opened, (std::vector<std::string>{"tessivane://navigate?route=note-detail&id=early",
                                                  "tessivane://navigate?route=note-detail&id=later"}));
}

}  // namespace
}  // namespace tess::app
