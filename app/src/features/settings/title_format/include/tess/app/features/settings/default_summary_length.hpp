#pragma once
// How long the back end makes the summaries of the user's new notes: the default summary length
// kept in the user's document ("default_summary_length"), changed from the settings and from the
// summary tip of a note.
#include <memory>
#include <string>

#include "tess/app/core/note_models/audio_payloads.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/async_provider.hpp"

namespace tess::app {

// The signed-in user's default length, read from the user's document once per build (medium with
// nobody signed in, when the field is absent or holds another text); a failed read or a field
// that is not a text is the error state. Built again when the user changes.
class DefaultSummaryLengthNotifier : public AsyncNotifier<SummaryLength> {
 public:
  Future<SummaryLength> build() override;
  // Shows `length` at once, writes it to the user's document, then logs the change with `source`
  // ("settings", "summary_feedback_tip"). A failed write puts the previous length back (medium
  // when there was none) and fails. Nothing with nobody signed in.
  Future<void> setDefault(SummaryLength length, std::string source);
  ~DefaultSummaryLengthNotifier() override;

 private:
  std::shared_ptr<bool> disposed_ = std::make_shared<bool>(false);
};
extern const AsyncNotifierProvider<DefaultSummaryLengthNotifier> defaultSummaryLengthNotifierProvider;

}  // namespace tess::app
