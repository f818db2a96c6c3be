/*
 * Lets a test play the server for a chat session. send() makes the session open a stream, the
 * endpoint's HTTP function records it as a ScriptedRequest, and lines(), event() and end() write
 * to the newest one. Callable functions go to HeldFunctions, and note directives end up in the
 * runs list. Work queued on the fake loop waits until the loop is run: the helpers do that
 * themselves, but a test that completes a held reply or adds an error to a body has to run it
 * afterwards.
 */
#pragma once
// A provider container for the chat's logic: a signed-in fake sign-in, fake callables, a scripted
// chat stream, consent as the test says, and a recording executor of note actions.
#include <gtest/gtest.h>

#include <deque>

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/chat/cross_note_chat_session.hpp"
#include "tess/app/features/chat/cross_note_chat_sse_service.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/state/provider_container.hpp"

namespace tess::app::chat_testing {

// Callables whose answers the test completes when it likes.
class HeldFunctions : public cloud::Functions {
 public:
  struct Held {
    std::string name;
    nlohmann::ordered_json data;
    Completer<nlohmann::ordered_json> reply;
  };
  Future<nlohmann::ordered_json> call(const std::string& name, const nlohmann::ordered_json& data,
                                      cloud::CallableOptions = {}) override {
    // A ready answer is looked up at the time of the call, so a test may add one between two
    // calls. It is computed right here: an exception thrown by the answer leaves call() directly
    // and does not arrive through the future.
    if (auto it = answers.find(name); it != answers.end()) {
      calls.push_back({name, data});
      return Future<nlohmann::ordered_json>::value(it->second(data));
    }
    // Without a ready answer the call stays open until the test completes its reply. The newest is
    // held.back(), and an entry is shared, so a pointer to it stays good as the list grows.
    held.push_back(std::make_shared<Held>(Held{name, data, {}}));
    calls.push_back({name, data});
    return held.back()->reply.future();
  }
  std::map<std::string, std::function<nlohmann::ordered_json(const nlohmann::ordered_json&)>> answers;
  std::vector<std::shared_ptr<Held>> held;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> calls;
};

// The arguments of one run() call, with the note the runner was made for.
struct RecordedRun {
  std::vector<NoteChatDirective> directives;
  bool confirm;
  std::optional<NoteChatDirective> saveSummary;
  std::optional<std::string> rewrittenSummaryText;
  std::string noteId;
};

class RecordingRunner : public NoteChatDirectiveRunner {
 public:
  // Keeps a reference to the caller's list, which therefore has to outlive the runner; the
  // fixture's list does, since it serves the whole test.
  RecordingRunner(std::vector<RecordedRun>& runs, std::string noteId) : runs_(runs), noteId_(std::move(noteId)) {}
  Future<void> run(std::vector<NoteChatDirective> directives, bool confirm, std::optional<NoteChatDirective> saveSummary,
                   std::optional<std::string> text) override {
    runs_.push_back({std::move(directives), confirm, std::move(saveSummary), std::move(text), noteId_});
    // Already completed, so the session never waits for an action to finish.
    return Future<void>::value();
  }

 private:
  std::vector<RecordedRun>& runs_;
  std::string noteId_;
};

// One request the chat made, with the controller of its body.
struct ScriptedRequest {
  cloud::HttpStreamRequest request;
  std::shared_ptr<StreamController<std::string>> body;
  // Set by the body's cancel callback, which the fixture installs when the request is made.
  bool cancelled = false;
};

class ChatFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auth = std::make_shared<cloud::FakeAuth>();
    // Signing in completes on the loop, so the loop runs before the container exists and the chat
    // starts with a signed-in user.
    auth->signInAnonymously().ignore();
    loop.runPending();
    functions = std::make_shared<HeldFunctions>();
    prefs = std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current());
    ChatEndpoint endpoint;
    endpoint.functionsBaseUrl = "http://127.0.0.1:1/functions";
    endpoint.http = [this](cloud::HttpStreamRequest r) {
      auto req = std::make_shared<ScriptedRequest>();
      req->request = std::move(r);
      req->body = std::make_shared<StreamController<std::string>>();
      // The request owns its body and the body owns this callback. A strong pointer here would
      // close the circle and neither would ever be freed.
      std::weak_ptr<ScriptedRequest> weak = req;
      req->body->onCancel([weak] {
        if (auto q = weak.lock()) q->cancelled = true;
      });
      requests.push_back(req);
      return req->body->stream();
    };
    container = std::make_unique<ProviderContainer>(std::vector<Override>{
        firebaseAuthProvider.overrideWithValue(std::shared_ptr<cloud::Auth>(auth)),
        callableFunctionsProvider.overrideWithValue(std::shared_ptr<cloud::Functions>(functions)),
        chatEndpointProvider.overrideWithValue(endpoint),
        sharedPrefsServiceProvider.overrideWithValue(prefs),
        chatConsentGateProvider.overrideWithValue(ChatConsentGate([this](Ref&) { return Future<bool>::value(consent); })),
        noteChatDirectiveExecutorFactoryProvider.overrideWithValue(NoteChatDirectiveExecutorFactory(
            [this](Ref&, const std::string& noteId) { return std::make_shared<RecordingRunner>(runs, noteId); })),
    });
  }
  void TearDown() override {
    // Disposal may cancel streams and queue work, so it happens while the fakes and the lists they
    // write to are still alive.
    container.reset();
    loop.runPending();
  }

  CrossNoteChatSession& session(std::optional<std::string> key) {
    // The listener does nothing; the stored subscription keeps the provider in use for the whole
    // test, so its state does not depend on whether someone happens to be reading it.
    keep.push_back(container->listen(crossNoteChatSessionProvider(key), [](const CrossNoteChatState*, const CrossNoteChatState&) {}));
    return container->read(crossNoteChatSessionProvider(key).notifier());
  }
  CrossNoteChatState state(std::optional<std::string> key) { return container->read(crossNoteChatSessionProvider(key)); }

  bool send(CrossNoteChatSession& s, const std::string& text) {
    auto f = s.sendMessage(text);
    loop.runPending();
    // True means the turn was started, not that it is over: the future completes while the answer
    // is still streaming. A future still open after the loop has run counts as false.
    return f.isCompleted() && f.get();
  }
  // Writes lines ("data: {...}") into the latest request's body.
  void lines(const std::string& text) {
    // Needs at least one request, and writes to the latest, so an earlier turn's body can no
    // longer be reached this way. The text may stop in the middle of a line.
    requests.back()->body->add(text);
    loop.runPending();
  }
  // dump() without indentation escapes line breaks inside strings, so an event always fits on one
  // line. It also refuses invalid UTF-8, so malformed bytes have to go through lines().
  void event(const nlohmann::ordered_json& e) { lines("data: " + e.dump() + "\n"); }
  // Closes the body without a "done" event, as when the connection ends; after a "done" it is not
  // needed to end the turn.
  void end() {
    requests.back()->body->close().ignore();
    loop.runPending();
  }

  FakeEventLoop loop;
  std::shared_ptr<cloud::FakeAuth> auth;
  std::shared_ptr<HeldFunctions> functions;
  std::shared_ptr<SharedPrefsService> prefs;
  // Read each time the consent gate is asked, so a test can withdraw and restore it midway.
  bool consent = true;
  std::vector<RecordedRun> runs;
  std::vector<std::shared_ptr<ScriptedRequest>> requests;
  std::unique_ptr<ProviderContainer> container;
  std::vector<ProviderSubscription<CrossNoteChatState>> keep;
};

}  // namespace tess::app::chat_testing
