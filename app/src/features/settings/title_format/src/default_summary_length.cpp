#include "tess/app/features/settings/default_summary_length.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/events/settings_events.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/runtime/errors.hpp"

namespace tess::app {

namespace {

constexpr const char* kLengthField = "default_summary_length";

std::string lengthUserDocument(const std::string& uid) { return "users/" + uid; }

}  // namespace

DefaultSummaryLengthNotifier::~DefaultSummaryLengthNotifier() { *disposed_ = true; }

Future<SummaryLength> DefaultSummaryLengthNotifier::build() {
  const std::optional<std::string> uid =
      ref().watch(authNotifierProvider.select([](const AuthUser& u) { return u ? std::optional(u->uid) : std::nullopt; }));
  if (!uid) co_return SummaryLength::medium;
  std::shared_ptr<cloud::DocumentStore> store = ref().read(notesDocumentStoreProvider);
  if (!store) throw StateError("no document store");
  auto reading = store->get(lengthUserDocument(*uid));
  const cloud::DocumentSnapshot doc = co_await reading;
  const nlohmann::json stored = doc.exists ? doc.get(kLengthField) : nlohmann::json();
  if (stored.is_null()) co_return SummaryLength::medium;
  if (!stored.is_string()) throw std::runtime_error("default_summary_length is not a text");
  co_return summaryLengthFromWire(stored.get<std::string>()).value_or(SummaryLength::medium);
}

Future<void> DefaultSummaryLengthNotifier::setDefault(SummaryLength length, std::string source) {
  Ref r = ref();
  const AuthUser user = r.read(authNotifierProvider);
  if (!user) co_return;
  const SummaryLength previous = state().hasValue() ? state().value() : SummaryLength::medium;
  auto disposed = disposed_;
  setState(AsyncValue<SummaryLength>::data(length));
  std::shared_ptr<cloud::DocumentStore> store;
  std::shared_ptr<LoggingService> logging;
  try {
    store = r.read(notesDocumentStoreProvider);
    logging = r.read(loggingServiceProvider);
  } catch (const std::exception&) {
  }
  const std::string name(wireString(length));
  try {
    if (!store) throw StateError("no document store");
    // Merged: a guest's document may not exist yet, and the choice is still theirs to keep.
    auto writing = store->set(lengthUserDocument(user->uid), nlohmann::json{{kLengthField, name}}, true);
    co_await writing;
  } catch (...) {
    if (!*disposed) setState(AsyncValue<SummaryLength>::data(previous));
    throw;
  }
  if (logging) logging->logEvent(SettingsEvents::defaultSummaryLengthChanged(name, source)).catchError([](std::exception_ptr) {}).ignore();
}

const AsyncNotifierProvider<DefaultSummaryLengthNotifier> defaultSummaryLengthNotifierProvider =
    AsyncNotifierProvider<DefaultSummaryLengthNotifier>::autoDispose({.name = "defaultSummaryLengthNotifierProvider"});

}  // namespace tess::app
