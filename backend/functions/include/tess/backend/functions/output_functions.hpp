#pragma once
// The callables that ask for, change and translate a note's outputs: one start per output kind,
// the summary length and template summaries, the transcription language and translations, edits
// that replace an output's content, the speaker edits, read-aloud and more learning content.
// Starting an output marks its envelope "PROCESSING" in the note and hands the request to the
// output step; the step writes the result into the note when it is done.
#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace tess::backend {

class Server;
struct Caller;

struct OutputRequest {
  std::string noteId;
  // The outputs key: "SUMMARY", "QUIZ", …; "TEMPLATES" for a template summary.
  std::string outputKey;
  // What the call asked for beyond the note: "summaryLength", "templateId", "language",
  // "forceTranslate", "voiceId", "count" and the like.
  nlohmann::json options = nlohmann::json::object();
};

class OutputProcessor {
 public:
  virtual ~OutputProcessor() = default;
  virtual void outputRequested(const Caller& owner, const OutputRequest& request) = 0;
  // The request together with `markProcessing`, the write that shows its output "PROCESSING"
  // (see NoteProcessor::noteReadyWith).
  virtual void outputRequestedWith(const Caller& owner, const OutputRequest& request,
                                   const std::function<void()>& markProcessing) {
    markProcessing();
    outputRequested(owner, request);
  }
  // A request whose caller waits for it to be taken (a translation): `done` is called once, from
  // any thread, when the work is queued or done (null) or has failed (the error); a translation
  // is stored slice by slice after that. A request the processor cannot serve is refused by
  // throwing, before anything is written.
  virtual void outputAwaited(const Caller& owner, const OutputRequest& request,
                             std::function<void(std::exception_ptr)> done) {
    outputRequested(owner, request);
    done(nullptr);
  }
  // The user went back to the output's original: a translation of it still running ends.
  virtual void translationWithdrawn(const std::string& /*noteId*/, const std::string& /*outputKey*/) {}
  // What the processor can do with languages (asked before anything is written): transcribe
  // speech in `language` ("" or "auto": detected), and translate text from one to the other.
  virtual bool transcribes(const std::string& /*language*/) const { return true; }
  virtual bool translates(const std::string& /*from*/, const std::string& /*to*/) const { return true; }
};

// Until an output step is installed the envelope stays "PROCESSING", as while the real one runs.
class PendingOutputProcessor : public OutputProcessor {
 public:
  void outputRequested(const Caller& owner, const OutputRequest& request) override;
};

void registerOutputFunctions(Server& server, std::shared_ptr<OutputProcessor> processor = nullptr);

}  // namespace tess::backend
