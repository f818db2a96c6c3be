/*
 * Keeps chat sessions and their messages in two SQLite tables behind one Database handle. A
 * session is created first, append then adds messages numbered within it, and each append moves
 * the session's updated_at, the column list sorts by. Reads of sessions share one column list and
 * one row reader, which have to stay in step. Ownership is checked through the uid on
 * chat_sessions, since chat_messages carries only the session id. Writes that touch both tables
 * run in a transaction.
 */
#include "chat_store.hpp"

#include "function_support.hpp"
#include "sqlite.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

namespace tess::backend {

namespace {

// At most 60 bytes of the first question, cut at a character boundary, on one line.
std::string titleOf(const std::string& question) {
  std::string t;
  for (char c : question) t += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  if (t.size() > 60) {
    // t[60] is the first byte dropped. If it is a UTF-8 continuation byte, the cut moves back to
    // that character's lead byte: a two-byte character at bytes 59 and 60 gives cut 59 and is left
    // out whole. The three-byte ellipsis comes on top of the limit.
    std::size_t cut = 60;
    while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
    t = t.substr(0, cut) + "\xE2\x80\xA6";
  }
  return t;
}

// Reads by position, so the indexes must follow the column order of kSessionColumns.
ChatSessionRow rowOf(Statement& st) {
  ChatSessionRow r;
  r.id = st.text(0);
  r.uid = st.text(1);
  r.surface = st.text(2);
  r.scopeNoteId = st.text(3);
  r.title = st.text(4);
  r.createdMicros = st.integer(5);
  r.updatedMicros = st.integer(6);
  r.messageCount = st.integer(7);
  return r;
}

// The message count is computed per row and not stored, so appends have no counter to maintain.
// The trailing space lets callers add their WHERE clause directly.
constexpr const char* kSessionColumns =
    "SELECT s.id, s.uid, s.surface, s.scope_note_id, s.title, s.created_at, s.updated_at, "
    "(SELECT count(*) FROM chat_messages m WHERE m.session_id = s.id) FROM chat_sessions s ";

}  // namespace

std::int64_t chatNowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Both divisions drop the remainder: 1,500,250 gives second 1 and millisecond 500, printed as
// 1970-01-01T00:00:01.500Z.
std::string isoTimeOfMicros(std::int64_t micros) {
  std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, (micros / 1000) % 1000);
}

ChatStore::ChatStore(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  db_ = std::make_unique<Database>(file.string());
  // IF NOT EXISTS lets the same file be opened again with its rows kept. The index serves list,
  // and the key on (session_id, seq) refuses two messages with the same place in a session.
  db_->exec(
      "CREATE TABLE IF NOT EXISTS chat_sessions (id TEXT PRIMARY KEY, uid TEXT NOT NULL, surface TEXT NOT NULL, "
      "scope_note_id TEXT NOT NULL, title TEXT NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
      "CREATE INDEX IF NOT EXISTS chat_sessions_by_user ON chat_sessions (uid, updated_at);"
      "CREATE TABLE IF NOT EXISTS chat_messages (session_id TEXT NOT NULL, seq INTEGER NOT NULL, role TEXT NOT NULL, "
      "content TEXT NOT NULL, created_at INTEGER NOT NULL, PRIMARY KEY (session_id, seq));");
}

// Defined here because the header only forward-declares Database, and unique_ptr needs the
// complete type to delete it.
ChatStore::~ChatStore() = default;

std::optional<ChatSessionRow> ChatStore::session(const std::string& uid, const std::string& id) {
  auto st = db_->prepare(std::string(kSessionColumns) + "WHERE s.id = ?1 AND s.uid = ?2");
  st.bind(1, id).bind(2, uid);
  if (!st.step()) return std::nullopt;
  return rowOf(st);
}

ChatSessionRow ChatStore::create(const std::string& uid, const std::string& scopeNoteId, const std::string& firstQuestion) {
  ChatSessionRow r;
  r.id = fn::newDocumentId();
  r.uid = uid;
  r.surface = scopeNoteId.empty() ? "cross_note" : "note";
  r.scopeNoteId = scopeNoteId;
  r.title = titleOf(firstQuestion);
  r.createdMicros = r.updatedMicros = chatNowMicros();
  // ?6 fills both time columns, so a new session starts with equal times, as in the returned row,
  // whose messageCount stays 0.
  db_->prepare("INSERT INTO chat_sessions (id, uid, surface, scope_note_id, title, created_at, updated_at) "
               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)")
      .bind(1, r.id)
      .bind(2, uid)
      .bind(3, r.surface)
      .bind(4, scopeNoteId)
      .bind(5, r.title)
      .bind(6, r.createdMicros)
      .run();
  return r;
}

bool ChatStore::append(const std::string& uid, const std::string& sessionId, const std::string& role,
                       const std::string& content) {
  // The owner check, the new seq and the session's time belong to one transaction; a session that
  // is not the user's returns before anything is written.
  Transaction tx(*db_);
  {
    auto owner = db_->prepare("SELECT 1 FROM chat_sessions WHERE id = ?1 AND uid = ?2");
    owner.bind(1, sessionId).bind(2, uid);
    if (!owner.step()) return false;
  }
  const std::int64_t now = chatNowMicros();
  // max(seq) is NULL for a session without messages, so coalesce makes the first seq 1 and the
  // next 2.
  db_->prepare("INSERT INTO chat_messages (session_id, seq, role, content, created_at) VALUES (?1, "
               "(SELECT coalesce(max(seq), 0) + 1 FROM chat_messages WHERE session_id = ?1), ?2, ?3, ?4)")
      .bind(1, sessionId)
      .bind(2, role)
      .bind(3, content)
      .bind(4, now)
      .run();
  db_->prepare("UPDATE chat_sessions SET updated_at = ?2 WHERE id = ?1").bind(1, sessionId).bind(2, now).run();
  tx.commit();
  return true;
}

void ChatStore::deleteUser(const std::string& uid) {
  Transaction tx(*db_);
  // Messages go first: they are found through the user's session rows, and deleting those first
  // would leave the messages behind.
  db_->prepare("DELETE FROM chat_messages WHERE session_id IN (SELECT id FROM chat_sessions WHERE uid = ?1)").bind(1, uid).run();
  db_->prepare("DELETE FROM chat_sessions WHERE uid = ?1").bind(1, uid).run();
  tx.commit();
}

std::vector<ChatMessageRow> ChatStore::messages(const std::string& uid, const std::string& sessionId) {
  // The join applies the uid check, so another user's session gives the same empty result as one
  // that is absent or has no messages.
  auto st = db_->prepare(
      "SELECT m.role, m.content, m.created_at FROM chat_messages m JOIN chat_sessions s ON s.id = m.session_id "
      "WHERE m.session_id = ?1 AND s.uid = ?2 ORDER BY m.seq");
  st.bind(1, sessionId).bind(2, uid);
  std::vector<ChatMessageRow> out;
  while (st.step()) out.push_back(ChatMessageRow{st.text(0), st.text(1), st.integer(2)});
  return out;
}

std::vector<ChatSessionRow> ChatStore::list(const std::string& uid, bool includeScoped, std::int64_t limit) {
  // The id breaks ties between sessions with equal updated_at, which keeps the order and the cut
  // at the limit stable.
  auto st = db_->prepare(std::string(kSessionColumns) + "WHERE s.uid = ?1" +
                         (includeScoped ? "" : " AND s.surface = 'cross_note'") +
                         " ORDER BY s.updated_at DESC, s.id LIMIT ?2");
  st.bind(1, uid).bind(2, limit);
  std::vector<ChatSessionRow> out;
  while (st.step()) out.push_back(rowOf(st));
  return out;
}

}  // namespace tess::backend
