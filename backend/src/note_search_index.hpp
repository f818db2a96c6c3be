#pragma once
// The full-text index of the notes collections: one row per note with its owner, state, type,
// creation time and title key, and two FTS5 tables over its texts: the title, and the typed content,
// summary and transcript (case and accents folded; CJK runs also as overlapping bigrams). It is written in
// the transaction of every document commit, so it never disagrees with the documents.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tess/backend/document_db.hpp"

namespace tess::backend {

class Database;
class Statement;

class NoteSearchIndex {
 public:
  // Creates the tables and indexes the notes already stored when the index is new.
  explicit NoteSearchIndex(Database& db);

  // Inside the commit's transaction: the document at path held `before` and now holds `after`
  // (none: absent).
  void apply(const std::string& database, const std::string& path, const std::optional<Document>& before,
             const std::optional<Document>& after);
  NoteSearchResult search(const std::string& database, const NoteSearchQuery& query);
  // Rewrites the full-text tables whole, so that the words of removed rows, which stay in their
  // segments until a merge, leave them (and, with secure deletion on, the file).
  void dropRemovedWords();
  // The same on another connection (a snapshot read outside the store's lock).
  static NoteSearchResult search(const std::function<Statement(std::string_view)>& prepare, const std::string& database,
                                 const NoteSearchQuery& query);
  static std::vector<std::string> pathsInState(const std::function<Statement(std::string_view)>& prepare,
                                               const std::string& database, const std::string& state);
  // The most distinct words a search text may hold ("invalid-argument" beyond).
  static constexpr std::size_t kMaxSearchTerms = 64;

  // The FTS5 match terms of a user's query text, each to be found; none when it holds no
  // searchable word.
  static std::vector<std::string> matchTerms(const std::string& text);

 private:
  void backfill();
  Database& db_;
};

}  // namespace tess::backend
