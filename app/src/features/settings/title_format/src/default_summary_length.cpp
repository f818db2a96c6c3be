/*
 * Keeps the default summary length as provider state backed by one text field of the user's
 * document. build() turns the stored text into a length, and setDefault() goes the other way,
 * showing the new value before the write has finished.
 */
#include "tess/app/features/settings/default_summary_length.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/events/settings_events.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/runtime/errors.hpp"
#include "user_setting_field.hpp"

namespace tess::app {

namespace {

constexpr const char* kLengthField = "default_summary_length";

}  // namespace

DefaultSummaryLengthNotifier::~DefaultSummaryLengthNotifier() { *disposed_ = true; }

Future<SummaryLength> DefaultSummaryLengthNotifier::build() {
  // Only the uid is watched, so other changes to the signed-in user do not cause another read.
  const std::optional<std::string> uid =
      ref().watch(authNotifierProvider.select([](const AuthUser& u) { return u ? std::optional(u->uid) : std::nullopt; }));
  if (!uid) co_return SummaryLength::medium;
  const std::optional<std::string> stored =
      co_await readUserSettingText(ref().read(notesDocumentStoreProvider), *uid, kLengthField);
  if (!stored) co_return SummaryLength::medium;
  co_return summaryLengthFromWire(*stored).value_or(SummaryLength::medium);
}

Future<void> DefaultSummaryLengthNotifier::setDefault(SummaryLength length, std::string source) {
  Ref r = ref();
  const AuthUser user = r.read(authNotifierProvider);
  if (!user) co_return;
  const SummaryLength previous = state().hasValue() ? state().value() : SummaryLength::medium;
  // The write may outlast the notifier. This copy of the shared flag can still be read then, when
  // the member cannot.
  auto disposed = disposed_;
  setState(AsyncValue<SummaryLength>::data(length));
  const auto [store, logging] = userSettingWriters(r);
  const std::string name(wireString(length));
  try {
    co_await writeUserSettingText(store, user->uid, kLengthField, name);
  } catch (...) {
    // A notifier that is gone has no state to restore, but the caller still gets the error.
    if (!*disposed) setState(AsyncValue<SummaryLength>::data(previous));
    throw;
  }
  // Reached only after a successful write. A logging error is dropped, so it cannot make a saved
  // change look failed.
  if (logging) logging->logEvent(SettingsEvents::defaultSummaryLengthChanged(name, source)).catchError([](std::exception_ptr) {}).ignore();
}

const AsyncNotifierProvider<DefaultSummaryLengthNotifier> defaultSummaryLengthNotifierProvider =
    AsyncNotifierProvider<DefaultSummaryLengthNotifier>::autoDispose({.name = "defaultSummaryLengthNotifierProvider"});

}  // namespace tess::app
