#pragma once
// A setting kept as one text field of the signed-in user's document ("users/<uid>"): the default
// title format and the default summary length are read and written the same way.

#include <memory>
#include <optional>
#include <string>

#include "tess/runtime/future.hpp"
#include "tess/state/ref.hpp"

namespace tess::cloud {
class DocumentStore;
}

namespace tess::app {

class LoggingService;

// The field's stored text; none when the document or the field is absent or null. A stored value
// that is not a text fails the read.
Future<std::optional<std::string>> readUserSettingText(std::shared_ptr<cloud::DocumentStore> store, std::string uid,
                                                       std::string field);

// Writes the field's text, merged into the document (a guest's document may not exist yet).
Future<void> writeUserSettingText(std::shared_ptr<cloud::DocumentStore> store, std::string uid, std::string field,
                                  std::string text);

// What a write needs, read before its first wait (either may be missing; the write then fails
// and the event is not logged).
struct UserSettingWriters {
  std::shared_ptr<cloud::DocumentStore> store;
  std::shared_ptr<LoggingService> logging;
};
UserSettingWriters userSettingWriters(Ref& ref);

}  // namespace tess::app
