#pragma once
// The chat sessions and their messages, in a SQLite file of their own (chat.sqlite3). Every read
// and write names the owning user, so one user never reaches another's sessions.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tess::backend {

class Database;

struct ChatSessionRow {
  std::string id;
  std::string uid;
  std::string surface;      // "note" or "cross_note"
  std::string scopeNoteId;  // empty for the chat across notes
  std::string title;
  std::int64_t createdMicros = 0;
  std::int64_t updatedMicros = 0;
  std::int64_t messageCount = 0;
};

struct ChatMessageRow {
  std::string role;  // "user" or "assistant"
  std::string content;
  std::int64_t createdMicros = 0;
};

class ChatStore {
 public:
  explicit ChatStore(const std::filesystem::path& file);
  ~ChatStore();

  // The user's session, or none (absent or another user's).
  std::optional<ChatSessionRow> session(const std::string& uid, const std::string& id);
  // A new session whose title is taken from its first question.
  ChatSessionRow create(const std::string& uid, const std::string& scopeNoteId, const std::string& firstQuestion);
  // Appends a message to the user's session and stamps the session; false when it is not theirs.
  bool append(const std::string& uid, const std::string& sessionId, const std::string& role, const std::string& content);
  std::vector<ChatMessageRow> messages(const std::string& uid, const std::string& sessionId);
  // The user's sessions, latest change first; the sessions of one note only when includeScoped.
  std::vector<ChatSessionRow> list(const std::string& uid, bool includeScoped, std::int64_t limit = 100);
  // Deletes every session of the user with its messages (the account is gone).
  void deleteUser(const std::string& uid);

 private:
  std::unique_ptr<Database> db_;
};

std::int64_t chatNowMicros();
// "2026-12-18T04:25:10.123Z"
std::string isoTimeOfMicros(std::int64_t micros);

}  // namespace tess::backend
