/*
 * Builds a finished note and a set of fake share services, so that the export actions can run
 * without a real share sheet, printer, mail program or network. A test fills in the answer fields
 * of FakeDevice, passes the result of services() to the code under test and then reads the
 * recording fields. The service callbacks keep a pointer to the FakeDevice and not a copy of it,
 * so the device must stay at the same address and outlive them. Since most answers are read when a
 * callback runs, a test can change them between two calls.
 */
#pragma once
// Small notes and a recording stand-in for the device's facilities.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/records/shared_json.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/features/notes/share/export_actions.hpp"
#include "tess/app/l10n/app_localizations.hpp"

namespace tess::app::share_testing {

using Json = nlohmann::ordered_json;

// The static local is built on the first call, and later calls share that same object.
inline std::shared_ptr<const AppLocalizations> english() {
  static const std::shared_ptr<const AppLocalizations> l(lookupAppLocalizations(LocaleTag("en")));
  return l;
}

inline BaseOutputData done(Json data) {
  BaseOutputData e;
  e.state = NoteOutputState::completed;
  e.data = SharedJson(std::move(data));
  return e;
}

// A finished recording titled "Q3: plan/draft" with a Markdown summary and two transcript lines.
inline Note sharedNote(NoteInput input = NoteInput::AudioRecording{"", std::nullopt}) {
  Note n;
  n.id = "n1";
  n.userId = "u1";
  // The slash is a path separator, so this title can't serve unchanged as a single file name.
  n.title = "Q3: plan/draft";
  n.state = NoteState::completed;
  n.input = std::move(input);
  // Each inner pair starts with a string, which makes nlohmann build an object and not an array.
  // The language here is "de" while the transcript has "en", so a recorded language shows which
  // output it was taken from.
  n.outputs.set(NoteOutputType::summary, done(Json{{"summary", "# Plan\n\nShip **soon** & [review](x.html)"}, {"language", "de"}}));
  n.outputs.set(NoteOutputType::transcript,
                done(Json{{"segments", Json::array({Json{{"start", 65.7}, {"end", 70}, {"text", "Hello"}},
                                                    Json{{"start", 3725}, {"end", 3730}, {"text", "Bye"}}})},
                          {"language", "en"}}));
  return n;
}

// Records what the actions ask of the device and answers as told.
struct FakeDevice {
  std::filesystem::path temp;
  std::vector<ShareRequest> shares;
  std::vector<std::string> events;
  // Grows in step with events: eventParams[i] belongs to events[i].
  std::vector<Json> eventParams;
  std::vector<std::string> errors, successes;
  std::vector<std::string> pdfCalls;  // "text|markdown:<language>:<title>:<format>"
  std::vector<std::string> docxCalls;
  std::vector<std::string> mailLinks;
  std::vector<std::pair<std::string, bool>> sentToMe;
  int printLayouts = 0;
  int successfulShares = 0;
  std::vector<std::string> ratingAsks;

  std::optional<ShareOutcome> outcome = ShareOutcome::success;  // none: the share sheet fails
  std::optional<std::string> pdfBytes = std::string("%PDF-fake");  // none: conversion fails
  std::optional<std::string> docxBytes = std::string("PK-fake");
  bool mailOpens = true;
  std::optional<std::string> email = std::string("ann@example.com");
  // Null by default, which means the send doesn't fail.
  std::exception_ptr sendFailure;
  std::shared_ptr<Completer<void>> sendGate;  // holds the send until completed
  ShareHttpResponse download{200, "audio/mpeg", "ID3"};
  int printAsksFor = 2;  // how many times the print dialog asks for the A4 layout

  std::shared_ptr<NoteShareServices> services() {
    auto s = std::make_shared<NoteShareServices>();
    s->share = [this](ShareRequest r) {
      // Recorded before the checks, so a request that then fails still counts. The files must
      // exist at this moment; EXPECT_TRUE is non-fatal, so a missing one fails the test but the
      // call still gets its answer.
      shares.push_back(r);
      for (const auto& f : r.files) EXPECT_TRUE(std::filesystem::exists(f.path)) << f.path;
      if (!outcome) return Future<ShareOutcome>::error(std::make_exception_ptr(std::runtime_error("sheet broke")));
      return Future<ShareOutcome>::value(*outcome);
    };
    // Makes one converter per kind. The inner lambda copies the kind pointer, which stays valid
    // because the callers pass string literals.
    auto pdf = [this](const char* kind) {
      return [this, kind](std::optional<std::string> language, std::string, std::optional<std::string> title, PdfPageFormat f) {
        // A missing language or title is written as "-", so a text export in "de" without a title
        // on A4 gives "text:de:-:a4".
        pdfCalls.push_back(std::string(kind) + ":" + language.value_or("-") + ":" + title.value_or("-") + ":" +
                           (f == PdfPageFormat::a4 ? "a4" : "letter"));
        if (!pdfBytes) return Future<std::string>::error(std::make_exception_ptr(std::runtime_error("PDF export is not available")));
        return Future<std::string>::value(*pdfBytes);
      };
    };
    s->textToPdf = pdf("text");
    s->markdownToPdf = pdf("markdown");
    s->renderingMethod = [](const std::string&, const std::optional<std::string>&) { return std::string("widget"); };
    s->markdownToDocx = [this](std::string markdown, std::optional<std::string> title) {
      docxCalls.push_back(markdown + "|" + title.value_or("-"));
      if (!docxBytes) return Future<std::string>::error(std::make_exception_ptr(std::runtime_error("DOCX export is not available")));
      return Future<std::string>::value(*docxBytes);
    };
    s->print = [this](std::function<Future<std::string>(PdfPageFormat)> layout, std::string) -> Future<void> {
      // Starts out completed, so with printAsksFor at 0 the print succeeds without a layout.
      Future<std::string> last = Future<std::string>::value("");
      for (int i = 0; i < printAsksFor; ++i) {
        ++printLayouts;
        last = layout(PdfPageFormat::a4);
      }
      // Only the last layout's future decides how the print ends.
      return last.then([](const std::string&) {});
    };
    s->openMailLink = [this](std::string url) {
      mailLinks.push_back(url);
      return Future<bool>::value(mailOpens);
    };
    s->sendToMyEmail = [this](std::string id, bool transcript) {
      sentToMe.emplace_back(id, transcript);
      // The failure is checked first: with both fields set, the send fails at once and the gate
      // isn't used.
      if (sendFailure) return Future<void>::error(sendFailure);
      if (sendGate) return sendGate->future();
      return Future<void>::value();
    };
    s->userEmail = [this] { return email; };
    s->httpGet = [this](std::string) { return Future<ShareHttpResponse>::value(download); };
    s->temporaryDirectory = [this] { return temp; };
    // Only the path is formed here; the directory isn't created.
    s->documentsDirectory = [this] { return temp / "docs"; };
    // A fixed clock keeps anything derived from the time the same on every run.
    s->nowMillis = [] { return std::int64_t{1718000000000}; };
    s->log = [this](const LoggingEvent& e) {
      events.push_back(e.name());
      eventParams.push_back(e.parametersOrEmpty());
    };
    s->showError = [this](const std::string& m) { errors.push_back(m); };
    s->showSuccess = [this](const std::string& m) { successes.push_back(m); };
    s->recordSuccessfulShare = [this] {
      ++successfulShares;
      return Future<void>::value();
    };
    s->requestRatingAfterShare = [this](std::string source) { ratingAsks.push_back(source); };
    return s;
  }
};

}  // namespace tess::app::share_testing
