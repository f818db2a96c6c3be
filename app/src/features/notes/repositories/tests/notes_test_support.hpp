/*
 * Runs the real repository against fakes and records what it sends out, so a test can check side
 * effects as well as results. The constructor wires the fakes together, installs the crash
 * reporter and passes the repository two callbacks that append to vectors. A test seeds documents
 * or callable answers, calls the repository, and passes the returned future to the settling
 * helper, which drains the event loop before reading the value. The reporter is installed outside
 * the fixture, so the destructor has to uninstall it.
 */
#pragma once
// The notes repository on the fake loop over the in-memory document store and callables, with
// the failure reports it made and helpers that store note documents.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app::test {

struct NotesReport {
  std::string context;
  std::string message;
  std::vector<std::string> information;
};

class CapturingCrashReporter : public CrashReporterPort {
 public:
  Future<void> recordNonFatal(const ReportedError& error, const StackTrace&, std::optional<std::string> reason,
                              std::vector<std::string> information) override {
    // A report without a reason gets an empty context, so it looks the same as one whose reason
    // was empty. The stack trace is dropped.
    reports.push_back({reason.value_or(""), error.message, std::move(information)});
    return Future<void>::value();
  }
  Future<void> setUserIdentifier(const std::string&) override { return Future<void>::value(); }
  std::vector<NotesReport> reports;
};

class NotesFixture : public ::testing::Test {
 protected:
  NotesFixture()
      : store_(std::make_shared<cloud::FakeDocumentStore>()),
        fake_(std::make_shared<cloud::FakeFunctions>()),
        service_(std::make_shared<const FirebaseFunctionsService>(fake_, FunctionsLocale{"en", ""},
                                                                  [] { return "1.0.0"; },
                                                                  [](std::exception_ptr, const std::string&, Json) {})),
        crash_(std::make_shared<CapturingCrashReporter>()) {
    setCrashReporter(crash_);
    // Both callbacks capture the fixture by address, so a copy of the repository must not fire
    // them after the test ends.
    repo_ = std::make_shared<const NotesRepository>(
        store_, service_, [this](const std::string& id, bool may) { editRights_.emplace_back(id, may); },
        [this](const std::optional<std::string>& code, std::optional<std::int64_t>, const std::string& type) {
          // Code "limit" with type "text" is recorded as "limit/text", and no code gives "/text";
          // the number between them is not kept.
          cooldowns_.push_back(code.value_or("") + "/" + type);
        });
  }
  ~NotesFixture() override { setCrashReporter(nullptr); }

  // A stored note of the user; seconds order the creation times.
  nlohmann::json noteDoc(const std::string& uid, const std::string& state, std::int64_t seconds,
                         nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json doc{{"user_id", uid},
                       {"state", state},
                       {"title", "Note " + std::to_string(seconds)},
                       {"input", {{"type", "text"}, {"content", "x"}}},
                       {"outputs", nlohmann::json::object()},
                       {"is_favorite", false},
                       {"folder_id", nullptr},
                       {"created_at", {{"$ts", {{"seconds", seconds}, {"nanos", 0}}}}},
                       {"updated_at", {{"$ts", {{"seconds", seconds}, {"nanos", 0}}}}}};
    // Top-level keys are replaced whole, not merged: an extra "input" holding only a "type" loses
    // the default "content".
    doc.update(extra);
    return doc;
  }
  // A note map as the back end returns it from a callable.
  static Json noteMap(const std::string& id, const std::string& uid, const std::string& title) {
    return Json{{"id", id},
                {"user_id", uid},
                {"state", "COMPLETED"},
                {"title", title},
                {"input", {{"type", "text"}, {"content", "x"}}},
                {"outputs", Json::object()},
                {"created_at", {{"_seconds", 1700000000}, {"_nanoseconds", 0}}},
                {"updated_at", {{"_seconds", 1700000000}, {"_nanoseconds", 0}}}};
  }
  void putNote(const std::string& id, nlohmann::json doc) { settle(store_->set("notes/" + id, doc)); }

  template <class T>
  T settle(const Future<T>& f) {
    // The loop must run first, because queued work completes the future only then.
    loop_.runPending();
    EXPECT_TRUE(f.isCompleted());
    if constexpr (std::is_void_v<T>) {
      f.get();
    } else {
      return f.get();
    }
  }
  void answer(const std::string& name, Json result) {
    // The answer is captured by value and ignores the arguments, so repeated calls get the same
    // result.
    fake_->on(name, [result](const Json&) { return result; });
  }
  std::vector<std::string> contexts() const {
    std::vector<std::string> out;
    for (const auto& r : crash_->reports) out.push_back(r.context);
    return out;
  }

  // Declared first, so it outlives the other members during destruction.
  FakeEventLoop loop_;
  std::shared_ptr<cloud::FakeDocumentStore> store_;
  std::shared_ptr<cloud::FakeFunctions> fake_;
  std::shared_ptr<const FirebaseFunctionsService> service_;
  std::shared_ptr<CapturingCrashReporter> crash_;
  std::shared_ptr<const NotesRepository> repo_;
  std::vector<std::pair<std::string, bool>> editRights_;
  std::vector<std::string> cooldowns_;
};

}  // namespace tess::app::test
