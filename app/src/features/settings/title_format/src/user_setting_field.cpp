/*
 * Moves a single named text field between a user's document and the caller, as two coroutines that
 * take their arguments by value so these last across the wait. Both check the store for null
 * before they touch it, and a failed store call surfaces at the wait. A third function collects
 * the services a write needs.
 */
#include "user_setting_field.hpp"

#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/runtime/errors.hpp"

namespace tess::app {

namespace {

std::string userDocument(const std::string& uid) { return "users/" + uid; }

}  // namespace

Future<std::optional<std::string>> readUserSettingText(std::shared_ptr<cloud::DocumentStore> store, std::string uid,
                                                       std::string field) {
  if (!store) throw StateError("no document store");
  auto reading = store->get(userDocument(uid));
  const cloud::DocumentSnapshot doc = co_await reading;
  // A missing document becomes JSON null, so it leaves by the same exit as a null field.
  const nlohmann::json stored = doc.exists ? doc.get(field) : nlohmann::json();
  if (stored.is_null()) co_return std::nullopt;
  if (!stored.is_string()) throw std::runtime_error(field + " is not a text");
  co_return stored.get<std::string>();
}

Future<void> writeUserSettingText(std::shared_ptr<cloud::DocumentStore> store, std::string uid, std::string field,
                                  std::string text) {
  if (!store) throw StateError("no document store");
  auto writing = store->set(userDocument(uid), nlohmann::json{{field, std::move(text)}}, true);
  co_await writing;
}

UserSettingWriters userSettingWriters(Ref& ref) {
  UserSettingWriters out;
  // The store comes first: if its lookup throws, logging is never tried and both stay null.
  try {
    out.store = ref.read(notesDocumentStoreProvider);
    out.logging = ref.read(loggingServiceProvider);
  } catch (const std::exception&) {
  }
  return out;
}

}  // namespace tess::app
